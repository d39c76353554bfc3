/*
 * Works out, frame by frame, the level, aux sends, modifiers and playing counts of a tree of mix
 * groups, and the state of the micros the tree's roots feed. Reload or Adopt brings in a scene mix
 * and a micro configuration, and Rebuild derives the group order, the roots and their base levels.
 * FrameFirstHalf then puts the working state back to that data, the Apply methods add weighted
 * contributions, and FrameSecondHalf resolves them down the parent links. Contributions have to
 * come between the halves: the first half wipes earlier ones, and the second overwrites the group
 * levels with their resolved sums.
 */
#include "slib/mix/mixstate.h"

#include <cmath>
#include <new>

#include "engine/base/loa/interface.h"
#include "keel/core/debugoutput.h"
#include "keel/memory/ref32.h"
#include "slib/core/host.h"
#include "slib/core/levels.h"
#include "slib/core/settings.h"
#include "slib/core/slibengine.h"
#include "slib/data/groupauxsend.h"
#include "slib/data/mixdata.h"
#include "slib/data/mixrecords.h"
#include "slib/mix/auxbus.h"

namespace SLib {
namespace {

// Halves round away from zero, so -2.5 becomes -3 and 2.5 becomes 3.
s32 MixRound(f32 value) { return static_cast<s32>(std::lround(value)); }

s32 ClampLevel(s32 level) {
  return level < MixState::kSilence ? MixState::kSilence : level > MixState::kMaxLevel ? MixState::kMaxLevel : level;
}

// A parent word with its top bit set marks a root. Its low 31 bits are then no group id but a mask
// of the micros the root feeds, as Rebuild reads them.
bool IsRootWord(s32 parent) { return parent < 0; }

}  // namespace

// ---- Priority lists.

bool PriorityList::Update(s32 priority, s32 level, f32 weight) {
  // The comparisons are strict, so among equal priorities the earlier one keeps its place. With
  // both places at 0, a first offer of priority 5 takes place 0, a second 5 takes place 1, and a
  // third is refused. The result tells the caller whether the list has to be marked for clearing.
  if (priority > places[0].priority) {
    places[1] = places[0];
    places[0] = {priority, level, weight};
    return true;
  }
  if (priority > places[1].priority) {
    places[1] = {priority, level, weight};
    return true;
  }
  return false;
}

// The lower priority is blended in first, so the higher one has the last word. From level 0, a
// second place of -1000 at weight 0.5 gives -500; a first place of -2000 at 0.25 then gives -875.
// Place 0 is used without a test, so callers check Active() before.
s32 PriorityList::Blend(s32 level) const {
  s32 v = level;
  if (places[1].priority != 0)
    v = MixRound(static_cast<f32>(places[1].level - v) * places[1].weight + static_cast<f32>(v));
  v = MixRound(static_cast<f32>(places[0].level - v) * places[0].weight + static_cast<f32>(v));
  return ClampLevel(v);
}

// ---- The state.

MixState::MixState() : sceneMixKey(kInvalidKey), microConfigKey(kInvalidKey) {
  m_ExcludedFiles.Init(0, 16, true);
  m_ExclusiveMixes.Reserve(16);
  for (MicroRecord& micro : m_Micros)
    for (u32 r = 0; r < 3; ++r) micro.previous.rows[r][r] = 1.0f;
}

MixState::~MixState() {
  // Drops the data pointers and rebuilds an empty tree. Adopt also initialises the mix file map,
  // which is why the map is freed at the end and not before this call.
  Adopt(nullptr, nullptr);
  for (MixGroup& group : m_Groups) {
    for (u32 i = 0; i < group.modifiers.Count(); ++i) delete group.modifiers[i];
    group.modifiers.Free();
    for (GroupAuxSend*& send : group.auxSends) {
      delete send;
      send = nullptr;
    }
  }
  ClearMicroInserts();
  m_ExcludedFiles.Free();
  m_MixFileMap.Free();
}

void MixState::ClearMicroInserts() {
  for (MicroRecord& micro : m_Micros) {
    for (u32 i = 0; i < micro.inserts.Count(); ++i) delete micro.inserts[i];
    micro.inserts.Free();
  }
}

// Only references taken by Reload (m_HoldsData) go back to the engine; data handed in through
// Adopt stays the caller's. The keys are left alone, so that Reload can ask for the same resources
// again.
void MixState::ReleaseData(EngineBase* engine) {
  if (m_HoldsData && engine) {
    if (m_SceneMix) engine->ReleaseResource(m_SceneMix);
    if (m_MicroConfig) engine->ReleaseResource(m_MicroConfig);
  }
  m_SceneMix = nullptr;
  m_MicroConfig = nullptr;
  m_HoldsData = false;
}

void MixState::Reload(EngineBase* engine) {
  if (m_SceneMix || m_MicroConfig) {
    const u32 mixKey = sceneMixKey, configKey = microConfigKey;
    ReleaseData(engine);
    sceneMixKey = mixKey;
    microConfigKey = configKey;
    ClearMicroInserts();
    m_MixFileMap.Free();
  }
  // Both requests go out before a single Flush, and the two references are read only after it. A
  // key that is kInvalidKey is not requested, and its data ends up null.
  u32 mixReference = 0, configReference = 0;
  if (sceneMixKey != kInvalidKey) RequestSoundResource(&sceneMixKey, &mixReference, 5);
  if (microConfigKey != kInvalidKey) RequestSoundResource(&microConfigKey, &configReference, 6);
  if (loa::Interface* loading = loa::GetInterface()) loading->Flush();
  auto* mix = static_cast<SoundData*>(Keel::FromRef32(mixReference));
  auto* config = static_cast<SoundData*>(Keel::FromRef32(configReference));
  // The kind is checked because the casts to MixData and MicroConfigData below are unchecked; an
  // object of another kind counts as not loaded.
  if (mix && mix->kind != 5) mix = nullptr;
  if (config && config->kind != 6) config = nullptr;
  if (mix) mix->Resolve();
  if (config) config->Resolve();
  if (sceneMixKey != kInvalidKey && !mix) Keel::DebugPrintDefault("[Sound] scene mix $k%08X could not be loaded\n", sceneMixKey);
  if (microConfigKey != kInvalidKey && !config)
    Keel::DebugPrintDefault("[Sound] micro configuration $k%08X could not be loaded\n", microConfigKey);
  Adopt(static_cast<MixData*>(mix), static_cast<MicroConfigData*>(config));
  // Has to follow Adopt, which clears the flag; set earlier it would be lost, and ReleaseData
  // would not give the references back.
  m_HoldsData = true;
}

// Takes no reference on the data. The pointers are set before Rebuild because it reads both of
// them.
void MixState::Adopt(MixData* sceneMix, MicroConfigData* microConfig) {
  m_SceneMix = sceneMix;
  m_MicroConfig = microConfig;
  m_HoldsData = false;
  Rebuild();
  m_MixFileMap.Init();
  m_MixFileCount = 0;
}

void MixState::Release(EngineBase* engine) {
  ReleaseData(engine);
  // With the keys invalid, a later Reload requests nothing until new keys are set. The Rebuild
  // below runs on null data and leaves no group in use.
  sceneMixKey = kInvalidKey;
  microConfigKey = kInvalidKey;
  ClearMicroInserts();
  Rebuild();
  m_MixFileMap.Free();
  m_MixFileCount = 0;
}

// The id indexes m_Groups without a check here: Rebuild skips ids past the table, and
// FrameFirstHalf only passes entries whose id is already in m_GroupOrder.
void MixState::CopyGroupEntry(const GroupDef& entry) {
  MixGroup& group = m_Groups[entry.mu_GroupId];
  group.id = entry.mu_GroupId;
  group.parent = static_cast<s32>(entry.mu_OutputId);
  group.level = entry.mi_GroupLevel;
  group.state = entry.state;
  // Modifiers: the entry's copied over the group's own of the same position, new ones cloned,
  // extra old ones deleted.
  u32 n = 0;
  for (u32 i = 0; i < entry.mi_InsertCount; ++i) {
    const GroupModifier* source = entry.modifiers ? entry.modifiers[i] : nullptr;
    if (!source) continue;
    if (n < group.modifiers.Count() && group.modifiers[n]->kind == source->kind) {
      group.modifiers[n]->CopyFrom(*source);
      group.modifiers[n]->amount = source->amount;
    } else if (n < group.modifiers.Count()) {
      delete group.modifiers[n];
      group.modifiers[n] = CloneGroupModifier(source);
    } else {
      GroupModifier* copy = CloneGroupModifier(source);
      if (copy && !group.modifiers.Append(copy)) {
        delete copy;
        continue;
      }
      if (!copy) continue;
    }
    if (group.modifiers[n]) ++n;
  }
  // Leftovers are deleted before their pointers are removed. With three old modifiers and one in
  // the entry, n is 1, so places 1 and 2 are deleted and then RemoveN(1, 2) shortens the array.
  for (u32 i = n; i < group.modifiers.Count(); ++i) delete group.modifiers[i];
  group.modifiers.RemoveN(n, group.modifiers.Count() - n);
  for (u32 k = 0; k < 4; ++k) {
    const GroupAuxSend* source = entry.auxSends[k];
    // A send the entry lacks is deleted, which also takes away what ApplyGroupEntry or
    // ComputeAuxSends gave the group in the last frame.
    if (!source) {
      delete group.auxSends[k];
      group.auxSends[k] = nullptr;
      continue;
    }
    if (!group.auxSends[k]) group.auxSends[k] = new (std::nothrow) GroupAuxSend();
    if (group.auxSends[k]) group.auxSends[k]->CopyFrom(*source);
  }
}

// Gives -1 for a root and also for a parent id past the table, so a walk up the links cannot index
// outside m_Groups. The two still differ in Rebuild: only a true root word gets a base level from
// the micros, the other keeps 0.
s32 MixState::ParentOf(u32 group) const {
  const s32 parent = m_Groups[group].parent;
  if (IsRootWord(parent) || static_cast<u32>(parent) >= kGroups) return -1;
  return parent;
}

void MixState::Rebuild() {
  for (u32& id : m_RootIds) id = 0;
  m_GroupCount = 0;
  for (s16& count : m_SummingCounts) count = 0;
  for (s16& count : m_PublishedCounts) count = 0;
  // Marks every record as unused first, since groups of the previous scene mix may not occur in
  // the new one; CopyGroupEntry then sets the state of those that do.
  for (MixGroup& group : m_Groups) group.state = MixGroup::kNotInUse;
  m_CycleFound = false;
  if (m_SceneMix) {
    for (u32 i = 0; i < m_SceneMix->groupCount; ++i) {
      const GroupDef* entry = m_SceneMix->Group(i);
      if (!entry) continue;
      // An entry whose group id equals its output id ends the list; nothing after it is read here.
      if (entry->mu_GroupId == entry->mu_OutputId) break;
      // The records are indexed by id: a group id past the table has no record.
      if (entry->mu_GroupId >= kGroups) {
        Keel::DebugPrintDefault("[Sound] scene mix $k%08X group id %u is past the %u groups; skipped\n", m_SceneMix->key,
                         entry->mu_GroupId, kGroups);
        continue;
      }
      m_GroupOrder[m_GroupCount++] = entry->mu_GroupId;
      CopyGroupEntry(*entry);
    }
    // Root ids, walking the parent links; a walk that does not end marks a cycle, whose groups
    // are then treated as roots.
    for (u32 n = 0; n < m_GroupCount; ++n) {
      const u32 id = m_GroupOrder[n];
      u32 at = id;
      u32 steps = 0;
      // The step limit is what ends the walk on a cycle. A group that only leads into a cycle hits
      // it too, and also becomes its own root.
      while (steps < kMaxChainSteps) {
        const s32 parent = ParentOf(at);
        if (parent < 0) break;
        at = static_cast<u32>(parent);
        ++steps;
      }
      if (steps == kMaxChainSteps) {
        m_CycleFound = true;
        at = id;
      }
      m_RootIds[id] = at;
    }
    // The links are cut only after all the walks are done. With A under B and B under A, cutting A
    // at once would let B's walk end at A, and B would not be found as part of the cycle.
    if (m_CycleFound) {
      Keel::DebugPrintDefault("[Sound] scene mix $k%08X has groups whose parents form a cycle; they are taken as roots\n",
                       m_SceneMix->key);
      for (u32 n = 0; n < m_GroupCount; ++n) {
        const u32 id = m_GroupOrder[n];
        // The new parent word has just the root bit and no micro bits. Such a root matches no
        // micro, so with a micro configuration its base level becomes kSilence.
        if (m_RootIds[id] == id && !IsRootWord(m_Groups[id].parent)) m_Groups[id].parent = static_cast<s32>(0x80000000u);
      }
    }
  }
  // A root's base level is the mean gain of the micros it feeds, not the mean of their millibels:
  // 0 and -600 mB are gains of about 1 and 0.5, whose mean is about -250 mB rather than -300. It
  // uses the configured micro levels, so it changes only with a Rebuild. Without a micro
  // configuration it is 0.
  for (u32 g = 0; g < kGroups; ++g) {
    m_RootBaseLevels[g] = 0;
    if (!m_MicroConfig) continue;
    const MixGroup& group = m_Groups[g];
    if (group.state == MixGroup::kNotInUse || !IsRootWord(group.parent)) continue;
    f32 sum = 0.0f;
    u32 matches = 0;
    for (u32 m = 0; m < m_MicroConfig->microCount; ++m) {
      const MicroDef& micro = m_MicroConfig->micros[m];
      // Bit 31 is the root mark, so only micros 0 to 30 can be addressed. A parent word of
      // 0x80000005 feeds micros 0 and 2.
      if (micro.targetMicro < 31 && (static_cast<u32>(group.parent) & (1u << micro.targetMicro))) {
        sum += MillibelsToGain(micro.m_microLevel);
        ++matches;
      }
    }
    m_RootBaseLevels[g] = matches ? GainToMillibels(sum / static_cast<f32>(matches)) : kSilence;
  }
}

// Returns the place in m_GroupOrder, not an index into m_Groups; -1 when the scene mix has no such
// group.
s32 MixState::FindGroup(u32 id) const {
  for (u32 n = 0; n < m_GroupCount; ++n)
    if (m_GroupOrder[n] == id) return static_cast<s32>(n);
  return -1;
}

// The group keeps ownership of the modifier returned. CopyGroupEntry may delete or overwrite it in
// the next frame, so the pointer is not one to keep.
GroupModifier* MixState::FindModifier(u32 group, u32 kind) const {
  if (group >= kGroups) return nullptr;
  const MixGroup& record = m_Groups[group];
  for (u32 i = 0; i < record.modifiers.Count(); ++i)
    if (record.modifiers[i] && record.modifiers[i]->kind == kind) return record.modifiers[i];
  return nullptr;
}

GroupModifier* MixState::FindAncestorModifier(u32 group, u32 kind) const {
  if (group >= kGroups) return nullptr;
  GroupModifier* found = nullptr;
  s32 at = ParentOf(group);
  for (u32 steps = 0; at >= 0 && steps < kMaxChainSteps; ++steps) {
    // A later find replaces an earlier one, so the ancestor nearest the root wins. The walk starts
    // at the parent, which leaves the group's own modifier out.
    if (GroupModifier* modifier = FindModifier(static_cast<u32>(at), kind)) found = modifier;
    at = ParentOf(static_cast<u32>(at));
  }
  return found;
}

// Sums level and offset from the group up to its root, then adds the root's base level; the sum is
// not clamped. It expects levels that are still the groups' own: once ComputeEffectiveLevels has
// stored its sums, the ancestors would be counted twice.
s32 MixState::ChainLevel(u32 group) const {
  if (group >= kGroups) return kSilence;
  s32 sum = 0;
  u32 at = group;
  for (u32 steps = 0; steps < kMaxChainSteps; ++steps) {
    sum += m_Groups[at].level + m_GroupOffsets[at];
    const s32 parent = ParentOf(at);
    if (parent < 0) return sum + m_RootBaseLevels[at];
    at = static_cast<u32>(parent);
  }
  return sum + m_RootBaseLevels[at];
}

s32 MixState::GroupVolume(u32 group, u32 key) const {
  if (group >= kGroups) return 0;
  s32 v = m_Groups[group].level;
  // While a mix excludes files, the group's level includes that mix's effect, and the excluded
  // files read the level without it from m_ExclusionLevels.
  if (m_ExcludedCount && m_ExcludedFiles.Get(key, nullptr)) v = m_ExclusionLevels[group];
  if (m_MixFileCount && key != 0) {
    if (const u32* index = const_cast<IntHashMap&>(m_MixFileMap).Get(key)) {
      const MixFileRecord& record = m_MixFiles[*index];
      // An active override list makes the additive level of the file irrelevant. The override
      // result is clamped by Blend, the additive sum is not.
      if (!record.overrides.Active()) return v + record.additiveLevel;
      return record.overrides.Blend(v);
    }
  }
  return v;
}

void MixState::CountPlaying(u32 group) {
  if (group < kGroups) ++m_SummingCounts[group];
}

// The offset lasts until it is set again: neither Rebuild nor the frame halves reset it.
// ComputeEffectiveLevels adds it whether or not m_LevelsChanged is set.
void MixState::SetGroupOffset(u32 group, s32 millibels) {
  if (group >= kGroups) return;
  m_GroupOffsets[group] = millibels;
  m_LevelsChanged = 1;
}

bool MixState::IsListed(u32 micro) const {
  for (u32 n = 0; n < m_ListedCount; ++n)
    if (m_Listed[n] == micro) return true;
  return false;
}

// Holds only while the micro has no position source; otherwise ComputeMicros overwrites it with
// the object's position whenever the host supplies the matrix.
void MixState::SetMicroPosition(u32 micro, const f32* position) {
  if (micro >= kMicros || !position) return;
  for (u32 i = 0; i < 3; ++i) m_Micros[micro].current.position[i] = position[i];
}

void MixState::SetMicroRow(u32 micro, u32 row, const f32* value) {
  if (micro >= kMicros || row >= 3 || !value) return;
  for (u32 i = 0; i < 3; ++i) m_Micros[micro].current.rows[row][i] = value[i];
}

void MixState::SetMicroMatrixSource(u32 micro, GameObject* object) {
  if (micro >= kMicros) return;
  MicroRecord& record = m_Micros[micro];
  if (EngineBase* engine = GetEngine()) {
    // The new object is referenced before the old one is let go, so setting the same object again
    // cannot drop its last reference in between. One reference stands for all three source
    // pointers.
    engine->EngineObjectRefCount(object);
    engine->EngineObjectUnref(record.matrixSource);
  }
  record.matrixSource = record.orientationSource = record.positionSource = object;
}

// Copies the whole current state, velocity included. previousPosition, from which ComputeMicros
// derives the velocity, is a separate field and stays as it is.
void MixState::Snapshot() {
  for (u32 n = 0; n < m_ListedCount; ++n) {
    MicroRecord& micro = m_Micros[m_Listed[n]];
    micro.previous = micro.current;
  }
}

void MixState::ZeroVelocities() {
  if (!m_MicroConfig) return;
  for (u32 n = 0; n < m_ListedCount; ++n)
    for (f32& v : m_Micros[m_Listed[n]].current.velocity) v = 0.0f;
}

void MixState::Unbind(GameObject* object) {
  if (!object) return;
  for (u32 n = 0; n < m_ListedCount; ++n) {
    MicroRecord& micro = m_Micros[m_Listed[n]];
    // The search goes on after a match because several micros may follow the same object, each
    // with a reference of its own to give back.
    if (micro.matrixSource != object) continue;
    if (EngineBase* engine = GetEngine()) engine->EngineObjectUnref(object);
    micro.matrixSource = micro.orientationSource = micro.positionSource = nullptr;
  }
}

// ---- The frame's first half.

void MixState::FrameFirstHalf(EngineBase* engine) {
  // Without both pieces of data the frame is skipped and the old state stays. Otherwise the
  // working state returns to what the data says, ready for this frame's contributions.
  if (!m_SceneMix || !m_MicroConfig) return;
  m_ListedCount = 0;
  for (u32 n = 0; n < m_MicroConfig->microCount && m_ListedCount < kMicros; ++n) {
    const MicroDef& definition = m_MicroConfig->micros[n];
    if (definition.targetMicro >= kMicros) continue;
    m_Listed[m_ListedCount++] = definition.targetMicro;
    MicroRecord& micro = m_Micros[definition.targetMicro];
    // ApplyMicroDefinition compares with these priorities and adds to these levels, so they have
    // to start from 0 in each frame.
    micro.overridePriority = micro.additivePriority = micro.panPriority = 0;
    micro.overrideLevel = micro.additiveLevel = 0;
    micro.targetMicro = definition.targetMicro;
    micro.flags = definition.m_microFlags;
    micro.level = definition.m_microLevel;
    for (u32 i = 0; i < 2; ++i) {
      micro.panCosInside[i] = definition.m_panCosInside[i];
      micro.panCosOutside[i] = definition.m_panCosOutside[i];
    }
    micro.physicalOutput = definition.i32_PhysicalOutput;
    // Inserts by kind: an existing one overwritten, a missing one cloned, leftovers deleted.
    u32 kept = 0;
    for (u32 i = 0; i < definition.insertCount; ++i) {
      const MicroInsert* source = definition.inserts[i];
      if (!source) continue;
      if (kept < micro.inserts.Count() && micro.inserts[kept]->kind == source->kind) {
        micro.inserts[kept]->CopyFrom(*source);
      } else {
        MicroInsert* copy = CloneMicroInsert(source);
        if (!copy) continue;
        if (kept < micro.inserts.Count()) {
          delete micro.inserts[kept];
          micro.inserts[kept] = copy;
        } else if (!micro.inserts.Append(copy)) {
          delete copy;
          continue;
        }
      }
      ++kept;
    }
    for (u32 i = kept; i < micro.inserts.Count(); ++i) delete micro.inserts[i];
    // Removes the places whose inserts were just deleted, including clones that
    // ApplyMicroDefinition appended in the last frame.
    micro.inserts.RemoveN(kept, micro.inserts.Count() - kept);
    if (m_PhysicalOutputOverride != kNoOutputOverride) micro.physicalOutput = m_PhysicalOutputOverride;
    // A weight of 0 tells ComputeMicros to leave the configured cones as they are, without
    // dividing, when no mix contributes any.
    micro.panWeight = 0.0f;
  }

  // The dirty bits spare the clearing of lists that took no entry since the last frame.
  if (m_Dirty & kDirtyGroupLists)
    for (PriorityList& list : m_GroupLists) list.Clear();
  if (m_Dirty & kDirtyExclusionLists)
    for (PriorityList& list : m_ExclusionLists) list.Clear();
  // After the second half these hold resolved levels, while ApplyGroupEntry and ComputeGroupLevels
  // treat them as differences to the group level. Left uncleared, last frame's result would be
  // added as a difference.
  if (m_Dirty & kDirtyExclusionLevels)
    for (s32& level : m_ExclusionLevels) level = 0;
  m_ExcludedFiles.Clear();
  m_ExcludedCount = 0;
  // Frees the claim, so the first mix with excluded files to contribute in this frame takes it.
  m_ExclusionClaimant = nullptr;
  if (m_MixFileCount) {
    for (MixFileRecord& record : m_MixFiles) record = MixFileRecord{};
    for (u8& flag : m_MixFileFlags) flag = 0;
    m_MixFileRotation = 0;
    m_MixFileMap.Init(m_MixFileMap.Bits(), 0);
    m_MixFileCount = 0;
  }
  m_LevelsChanged = m_ModifiersChanged = m_SendsChanged = 0;
  const s32 priority = static_cast<s32>(m_SceneMix->mu_Priority);
  for (u32 n = 0; n < m_GroupCount; ++n) {
    const u32 id = m_GroupOrder[n];
    const bool cycleRoot = m_CycleFound && m_RootIds[id] == id;
    // The entry is copied again in each frame because the last one wrote resolved levels,
    // contributed modifiers and summed sends into the group.
    for (u32 i = 0; i < m_SceneMix->groupCount; ++i) {
      const GroupDef* entry = m_SceneMix->Group(i);
      if (entry && entry->mu_GroupId == id) {
        CopyGroupEntry(*entry);
        break;
      }
    }
    // CopyGroupEntry has just brought back the parent from the data, so the cut Rebuild made in a
    // cycle has to be made again.
    if (cycleRoot && !IsRootWord(m_Groups[id].parent)) m_Groups[id].parent = static_cast<s32>(0x80000000u);
    for (u32 i = 0; i < m_Groups[id].modifiers.Count(); ++i) m_Groups[id].modifiers[i]->amount = 1.0f;
    for (u32 k = 0; k < 4; ++k) {
      // The scene mix's own priority is the one to beat: a contribution replaces an existing
      // modifier or overriding send only with a higher one.
      m_ModifierPriorities[id][k] = priority;
      m_SendPriorities[id][k] = static_cast<u32>(priority);
    }
  }
  for (u32 i = 0; i < m_ExclusiveMixes.Count(); ++i) m_ExclusiveMixes[i]->exclusiveLevel = 0.0f;
  m_Dirty = 0;
  // The playing mixes offer their aux effect sets afresh each frame.
  ForEachAuxBus(engine, [](AuxBus& bus) { bus.ClearFrame(); });
}

// The four aux buses and the fifth, those the engine has.
template <typename Step>
void MixState::ForEachAuxBus(EngineBase* engine, Step step) {
  if (!engine) return;
  for (u32 i = 0; i < EngineBase::kAuxBusCount; ++i)
    if (AuxBus* bus = engine->GetAuxBus(i)) step(*bus);
  if (AuxBus* bus = engine->GetAuxBus(EngineBase::kFifthAuxBus)) step(*bus);
}

// ---- The frame's second half.

void MixState::FrameSecondHalf(EngineBase* engine, f32 timeStep, f32 inverseTimeStep, f32 maxAcceleration) {
  if (!m_SceneMix || !m_MicroConfig) return;
  // The time step times the acceleration limit is the largest velocity change allowed in this
  // frame. The order of the steps below matters: the override lists have to be blended into the
  // group levels before those are summed along the chains.
  ComputeMicros(inverseTimeStep, timeStep * maxAcceleration);
  ComputeGroupLevels();
  ComputeEffectiveLevels();
  SumPlayingCounts();
  ComputeAuxSends();
  ComputeModifiers();
  ForEachAuxBus(engine, [engine](AuxBus& bus) { bus.FrameUpdate(engine); });
}

void MixState::ComputeMicros(f32 inverseTimeStep, f32 maxChange) {
  const Host& host = GetHost();
  for (u32 n = 0; n < m_ListedCount; ++n) {
    MicroRecord& micro = m_Micros[m_Listed[n]];
    f32 matrix[12];
    // When the host cannot give the matrix, the rows of the last frame stay. Of its twelve values
    // the first nine are the rows and the last three the position.
    if (micro.orientationSource && host.objectMatrix && host.objectMatrix(micro.orientationSource, matrix))
      for (u32 r = 0; r < 3; ++r)
        for (u32 c = 0; c < 3; ++c) micro.current.rows[r][c] = matrix[r * 3 + c];
    if (micro.positionSource && host.objectMatrix && host.objectMatrix(micro.positionSource, matrix))
      for (u32 c = 0; c < 3; ++c) micro.current.position[c] = matrix[9 + c];
    for (u32 c = 0; c < 3; ++c) {
      const f32 wanted = (micro.current.position[c] - micro.previousPosition[c]) * inverseTimeStep;
      const f32 old = micro.current.velocity[c];
      // Limits the change on each axis separately. With maxChange 2, an old velocity of 0 and a
      // wanted one of 10, the result is 2 in this frame and 4 in the next, so a jump in position
      // does not show as a sudden speed.
      micro.current.velocity[c] = wanted > old + maxChange ? old + maxChange : wanted < old - maxChange ? old - maxChange : wanted;
      micro.previousPosition[c] = micro.current.position[c];
    }
    // Turns the weighted sums into a mean. Cosines of 0.8 at weight 0.5 and 0.4 at weight 0.25 sum
    // to 0.5, and 0.5 / 0.75 is about 0.67. The test avoids dividing by a weight of about 0.
    if (micro.panWeight - 0.0000001f >= 0.0f && micro.panWeight != 0.0f) {
      for (u32 i = 0; i < 2; ++i) {
        micro.panCosInside[i] /= micro.panWeight;
        micro.panCosOutside[i] /= micro.panWeight;
      }
    }
    // The override needs a strictly higher priority; on a tie the additive sum stands. With no
    // contribution both priorities are 0, and the level is 0.
    micro.level = micro.overridePriority > micro.additivePriority ? micro.overrideLevel : micro.additiveLevel;
  }
}

void MixState::ComputeGroupLevels() {
  if (!m_LevelsChanged) return;
  for (u32 n = 0; n < m_GroupCount; ++n) {
    const u32 g = m_GroupOrder[n];
    // The level blended over already contains this frame's additive contributions, so an override
    // of weight 1 in the first place replaces them completely.
    if (m_GroupLists[g].Active()) m_Groups[g].level = m_GroupLists[g].Blend(m_Groups[g].level);
  }
  if (!m_ExcludedCount) return;
  for (u32 n = 0; n < m_GroupCount; ++n) {
    const u32 g = m_GroupOrder[n];
    if (!m_ExclusionLists[g].Active()) continue;
    // From here the entry is a full level for groups with an active exclusion list and still a
    // difference for the others. ownLevel in ComputeEffectiveLevels tells the two apart by the
    // same Active() test.
    m_ExclusionLevels[g] = m_ExclusionLists[g].Blend(m_Groups[g].level + m_ExclusionLevels[g]);
    m_Dirty |= kDirtyExclusionLevels;
  }
}

void MixState::ComputeEffectiveLevels() {
  // Results are collected in local arrays and stored only at the end, because ChainLevel reads the
  // groups' own levels. Written in place, a parent's finished sum would be added again for its
  // children.
  s32 effective[kGroups];
  s32 excluded[kGroups];
  for (u32 n = 0; n < m_GroupCount; ++n) {
    const u32 g = m_GroupOrder[n];
    const s32 parent = ParentOf(g);
    // A group at -300 with no offset, under a root at -200 with base level -100, comes to -600.
    // Only the final sum is clamped, so a boost further up can still make up for a cut below.
    const s32 above = parent < 0 ? m_RootBaseLevels[g] : ChainLevel(static_cast<u32>(parent));
    effective[g] = ClampLevel(m_GroupOffsets[g] + m_Groups[g].level + above);
  }
  if (m_ExcludedCount) {
    // The same sum with each level replaced by what the sounds outside the excluded set hear.
    auto ownLevel = [this](u32 g) {
      return m_ExclusionLists[g].Active() ? m_ExclusionLevels[g] : m_Groups[g].level + m_ExclusionLevels[g];
    };
    for (u32 n = 0; n < m_GroupCount; ++n) {
      const u32 g = m_GroupOrder[n];
      s32 sum = m_GroupOffsets[g] + ownLevel(g);
      u32 at = g;
      for (u32 steps = 0; steps < kMaxChainSteps; ++steps) {
        const s32 parent = ParentOf(at);
        if (parent < 0) break;
        at = static_cast<u32>(parent);
        sum += m_GroupOffsets[at] + ownLevel(at);
      }
      excluded[g] = ClampLevel(sum + m_RootBaseLevels[at]);
    }
  }
  for (u32 n = 0; n < m_GroupCount; ++n) {
    const u32 g = m_GroupOrder[n];
    if (!m_ExcludedCount) {
      m_Groups[g].level = effective[g];
      m_ExclusionLevels[g] = 0;
    } else {
      // The two results swap places: the group level, which ordinary sounds read, takes the sum
      // with the excluding mix in it, and m_ExclusionLevels keeps the plain sum for the excluded
      // files.
      m_Groups[g].level = excluded[g];
      m_ExclusionLevels[g] = effective[g];
    }
    m_Dirty |= kDirtyExclusionLevels;
  }
}

void MixState::SumPlayingCounts() {
  for (u32 n = 0; n < m_GroupCount; ++n) {
    const u32 g = m_GroupOrder[n];
    const s16 count = m_SummingCounts[g];
    if (!count) continue;
    s32 at = ParentOf(g);
    for (u32 steps = 0; at >= 0 && steps < kMaxChainSteps; ++steps) {
      m_SummingCounts[at] = static_cast<s16>(m_SummingCounts[at] + count);
      at = ParentOf(static_cast<u32>(at));
    }
  }
  // Publishing a copy lets readers see finished counts while CountPlaying gathers the next ones
  // from 0. It covers the whole table, so groups not in the scene mix are reset too.
  for (u32 g = 0; g < kGroups; ++g) {
    m_PublishedCounts[g] = m_SummingCounts[g];
    m_SummingCounts[g] = 0;
  }
}

void MixState::ComputeAuxSends() {
  // When no mix contributed a send, the groups keep the sends copied from their scene mix entries,
  // and nothing is summed along the chain.
  if (!m_SendsChanged) return;
  constexpr u32 kNothingFound = 16;
  for (u32 n = 0; n < m_GroupCount; ++n) {
    const u32 g = m_GroupOrder[n];
    for (u32 k = 0; k < 4; ++k) {
      u32 flags = kNothingFound;
      s32 level = 0;
      u32 best = 0;
      bool overridden = false;
      const GroupAuxSend* chosen = nullptr;
      s32 at = static_cast<s32>(g);
      for (u32 steps = 0; at >= 0 && steps < kMaxChainSteps; ++steps) {
        if (const GroupAuxSend* send = m_Groups[at].auxSends[k]) {
          if (send->flags & GroupAuxSend::kOverridesSound) {
            // Among overriding sends the highest priority wins, and on a tie the one nearest the
            // group, as it is met first. The first overriding send also replaces the additive sum
            // gathered so far.
            if (m_SendPriorities[at][k] > best || !overridden) {
              best = m_SendPriorities[at][k];
              flags = send->flags;
              level = send->level;
              chosen = send;
              overridden = true;
            }
          } else if (!overridden) {
            // Additive sends count only until an overriding one is met. A send of -200 on a group
            // and -300 on its root parent gives -500.
            level += send->level;
            flags = 0;
            chosen = send;
          }
        }
        at = ParentOf(static_cast<u32>(at));
      }
      GroupAuxSend*& record = m_Groups[g].auxSends[k];
      if (flags == kNothingFound) {
        delete record;
        record = nullptr;
        continue;
      }
      if (!record) record = new (std::nothrow) GroupAuxSend();
      if (!record) continue;
      // The chosen send may be the group's own record, which needs no copy. Flags and level are
      // set after the copy, since it may bring values of a single send instead of the chain's
      // result.
      if (chosen != record) record->CopyFrom(*chosen);
      record->flags = flags;
      record->level = ClampLevel(level);
    }
  }
}

void MixState::ComputeModifiers() {
  // The table borrows pointers from the groups, whose modifiers may be deleted in the next frame.
  // It is cleared before the early return so that no old pointer stays when nothing changed.
  for (auto& row : m_EffectiveModifiers)
    for (GroupModifier*& modifier : row) modifier = nullptr;
  if (!m_ModifiersChanged) return;
  for (u32 n = 0; n < m_GroupCount; ++n) {
    const u32 g = m_GroupOrder[n];
    for (u32 kind = 0; kind < 4; ++kind) {
      GroupModifier* above = FindAncestorModifier(g, kind);
      // An ancestor's modifier beats the group's own, which is used only when there is none above
      // it.
      m_EffectiveModifiers[g][kind] = above ? above : FindModifier(g, kind);
    }
  }
}

// ---- Contributions.

bool MixState::ClaimExclusion(const MixData& mix) {
  // One mix in a frame can own the excluded set. The owner may call again for its further entries
  // without inserting the keys twice; any other mix is refused and contributes like an ordinary
  // one.
  if (m_ExclusionClaimant) return m_ExclusionClaimant == &mix;
  m_ExclusionClaimant = &mix;
  for (u32 i = 0; i < mix.mu_ExcludedFileCount; ++i)
    if (mix.excludedKeys && mix.excludedKeys[i] && m_ExcludedFiles.Insert(mix.excludedKeys[i], nullptr)) ++m_ExcludedCount;
  return true;
}

void MixState::ApplyGroupEntry(const GroupDef& entry, u32 priority, f32 weight, const MixData* mix) {
  const u32 g = entry.mu_GroupId;
  if (g >= kGroups) return;
  const s32 p = static_cast<s32>(priority);
  // Used for additive entries only. An override passes its unscaled level and the weight to the
  // lists, as Blend applies the weight later; scaling here too would count it twice.
  const s32 level = ClampLevel(MixRound(static_cast<f32>(entry.mi_GroupLevel) * weight));
  const bool overriding = (entry.state & 0x1) != 0;
  m_LevelsChanged = 1;
  if (mix && mix->mu_ExcludedFileCount && ClaimExclusion(*mix)) {
    if (overriding) {
      // The group list is left out on purpose of the claim: m_GroupLists feeds the level that the
      // excluded files hear, and this mix must not reach them.
      if (m_ExclusionLists[g].Update(p, entry.mi_GroupLevel, weight)) m_Dirty |= kDirtyExclusionLists;
    } else {
      m_ExclusionLevels[g] = level;
      m_Dirty |= kDirtyExclusionLevels;
    }
  } else if (overriding) {
    // An ordinary override concerns all sounds, so it goes into both lists. Missing from the
    // exclusion list, it could be outranked there by an excluding mix of lower priority.
    if (m_GroupLists[g].Update(p, entry.mi_GroupLevel, weight)) m_Dirty |= kDirtyGroupLists;
    if (m_ExclusionLists[g].Update(p, entry.mi_GroupLevel, weight)) m_Dirty |= kDirtyExclusionLists;
  } else {
    m_Groups[g].level += level;
  }
  MixGroup& group = m_Groups[g];
  for (u32 i = 0; i < entry.mi_InsertCount; ++i) {
    const GroupModifier* source = entry.modifiers ? entry.modifiers[i] : nullptr;
    if (!source || source->kind >= 4) continue;
    m_ModifiersChanged = 1;
    if (GroupModifier* own = FindModifier(g, source->kind)) {
      // Of equal priorities the earlier contribution stays. A kind the group does not have yet is
      // added below whatever the priority, and the next CopyGroupEntry drops or overwrites it.
      if (p > m_ModifierPriorities[g][source->kind]) {
        own->CopyFrom(*source);
        own->amount = source->amount;
        m_ModifierPriorities[g][source->kind] = p;
      }
    } else if (GroupModifier* copy = CloneGroupModifier(source)) {
      copy->amount = source->amount;
      if (group.modifiers.Append(copy)) m_ModifierPriorities[g][source->kind] = p;
      else delete copy;
    }
  }
  for (u32 k = 0; k < 4; ++k) {
    const GroupAuxSend* source = entry.auxSends[k];
    if (!source) continue;
    m_SendsChanged = 1;
    GroupAuxSend*& own = group.auxSends[k];
    if (!own) {
      own = new (std::nothrow) GroupAuxSend();
      if (!own) continue;
      own->CopyFrom(*source);
      own->level = MixRound(static_cast<f32>(source->level) * weight);
      m_SendPriorities[g][k] = priority;
      continue;
    }
    // For a send meeting one already there, the entry's group level is added unless the send
    // carries kSendFlag: -300 with a group level of -200 at weight 0.5 gives -250.
    const s32 base = (source->flags & GroupAuxSend::kSendFlag) ? source->level : source->level + entry.mi_GroupLevel;
    const s32 scaled = MixRound(static_cast<f32>(base) * weight);
    const bool sourceOverrides = (source->flags & GroupAuxSend::kOverridesSound) != 0;
    // An overriding send replaces an additive one whatever the priorities, and two additive ones
    // sum. An existing override gives way only to another override of higher priority; additive
    // sends against it are dropped.
    if (!(own->flags & GroupAuxSend::kOverridesSound)) {
      if (sourceOverrides) {
        own->CopyFrom(*source);
        own->level = scaled;
        m_SendPriorities[g][k] = priority;
      } else {
        own->level += scaled;
        own->flags = 0;
      }
    } else if (sourceOverrides && priority > m_SendPriorities[g][k]) {
      own->CopyFrom(*source);
      own->level = scaled;
      m_SendPriorities[g][k] = priority;
    }
  }
}

void MixState::ApplyMixFiles(const MixData& mix, f32 weight) {
  if (!mix.mixFileKeys || !mix.mixFileLevels) return;
  // Release frees the map, so it is set up again here on first use.
  if (!m_MixFileMap.SlotCount() && !m_MixFileMap.Init()) return;
  for (u32 i = 0; i < mix.mu_MixFileCount && m_MixFileCount < kMixFiles; ++i) {
    const u32 key = mix.mixFileKeys[i];
    if (key == 0) continue;
    u32 index;
    if (const u32* found = m_MixFileMap.Get(key)) {
      index = *found;
    } else {
      index = m_MixFileRotation;
      m_MixFileRotation = static_cast<u8>((m_MixFileRotation + 1) % kMixFiles);
      if (m_MixFileMap.Insert(key, index) == IntHashMap::kRefused) continue;
      // Clears the slot before use, because the additive level below is added to what the record
      // holds.
      m_MixFiles[index] = MixFileRecord{};
      m_MixFiles[index].key = key;
      ++m_MixFileCount;
    }
    MixFileRecord& record = m_MixFiles[index];
    // The override keeps its raw level and weight for GroupVolume to blend over the group's level.
    // The additive part is scaled now: -400 at weight 0.25 adds -100.
    if (mix.mb_MixIsOverriding) record.overrides.Update(static_cast<s32>(mix.mu_Priority), mix.mixFileLevels[i], weight);
    else record.additiveLevel += MixRound(static_cast<f32>(mix.mixFileLevels[i]) * weight);
  }
}

void MixState::ApplyMicroDefinition(const MicroDef& definition, f32 weight, u32 priority) {
  if (definition.targetMicro >= kMicros) return;
  MicroRecord& micro = m_Micros[definition.targetMicro];
  const s32 x = ClampLevel(MixRound(static_cast<f32>(definition.m_microLevel) * weight));
  // An overriding level is kept only from the highest priority, the first of equals. Additive
  // levels sum over all priorities and remember the highest, which ComputeMicros compares with the
  // override's.
  if (definition.m_microFlags & 0x1) {
    if (priority > micro.overridePriority) {
      micro.overrideLevel = x;
      micro.overridePriority = priority;
    }
  } else {
    micro.additiveLevel += x;
    if (priority > micro.additivePriority) micro.additivePriority = priority;
  }
  // A higher priority starts the cone sums anew and brings its inserts, an equal one adds its
  // weighted cones, and a lower one is ignored. panWeight follows the same steps, as ComputeMicros
  // divides by it.
  if (priority > micro.panPriority) {
    micro.panPriority = priority;
    for (u32 i = 0; i < 2; ++i) {
      micro.panCosInside[i] = definition.m_panCosInside[i] * weight;
      micro.panCosOutside[i] = definition.m_panCosOutside[i] * weight;
    }
    for (u32 i = 0; i < definition.insertCount; ++i) {
      const MicroInsert* source = definition.inserts[i];
      if (!source) continue;
      bool replaced = false;
      for (u32 j = 0; j < micro.inserts.Count() && !replaced; ++j)
        if (micro.inserts[j]->kind == source->kind) {
          micro.inserts[j]->CopyFrom(*source);
          replaced = true;
        }
      if (replaced) continue;
      if (MicroInsert* copy = CloneMicroInsert(source))
        if (!micro.inserts.Append(copy)) delete copy;
    }
    micro.panWeight = weight;
  } else if (priority == micro.panPriority) {
    for (u32 i = 0; i < 2; ++i) {
      micro.panCosInside[i] += definition.m_panCosInside[i] * weight;
      micro.panCosOutside[i] += definition.m_panCosOutside[i] * weight;
    }
    micro.panWeight += weight;
  }
}

// Stores the pointer without taking ownership, once per mix. FrameFirstHalf writes to each listed
// mix, so a mix has to be removed before it is destroyed.
void MixState::AddExclusiveMix(MixData* mix) {
  if (mix && m_ExclusiveMixes.Find(mix) < 0) m_ExclusiveMixes.Append(mix);
}

void MixState::RemoveExclusiveMix(MixData* mix) {
  const s32 at = m_ExclusiveMixes.Find(mix);
  if (at >= 0) m_ExclusiveMixes.RemoveN(static_cast<u32>(at), 1);
}

// Null while there is no engine, so callers have to check the result.
MixState* GetMixState() {
  Engine* engine = GetEngine();
  return engine ? engine->GetMixState() : nullptr;
}

}  // namespace SLib
