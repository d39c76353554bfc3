// The engine's mix and micro state: the scene mix's group hierarchy (up to 64 groups indexed by
// id, with parent links, levels, modifiers and four aux sends each), what the playing mixes and
// micro configurations contribute to it in a frame, the exclusion and mix-file tables, and the
// 16 micros (the listeners) with their transforms, velocities, levels and pans. Every frame the
// first half resets it from the scene mix and the micro configuration, the mixes write into it,
// and the second half computes the micros' motion, the effective group levels along the parent
// chains, the playing counts, the effective aux sends and the inherited modifiers that the
// sounds read. Main thread only.
#pragma once

#include "engine/base/containers/array.h"
#include "engine/base/containers/dynarray.h"
#include "engine/base/containers/inthashmap.h"
#include "keel/core/types.h"

class GameObject;

namespace SLib {

class EngineBase;
class GroupAuxSend;
class GroupModifier;
class MicroInsert;
class MixData;
class MicroConfigData;
struct GroupDef;
struct MicroDef;

// One place of a two-place priority list; a priority of 0 marks the place inactive.
struct PriorityPlace {
  s32 priority = 0;
  s32 level = 0;  // mB
  f32 weight = 0.0f;
};

struct PriorityList {
  PriorityPlace places[2];
  bool Active() const { return places[0].priority != 0; }
  // An entry above the first place moves it to second and takes the first; else an entry above
  // the second replaces it. True when the list changed.
  bool Update(s32 priority, s32 level, f32 weight);
  // The level blended through the second place, then the first (rounded half away from zero),
  // clamped to -10000 ... 600.
  s32 Blend(s32 level) const;
  void Clear() { places[0] = places[1] = PriorityPlace{}; }
};

// A group of the current mix. parent: a group id, or a negative word for a root, whose bits 0-30
// select the micros that hear it.
struct MixGroup {
  static constexpr u32 kNotInUse = 4;
  u32 id = 0;
  s32 parent = -1;
  s32 level = 0;
  u32 state = kNotInUse;
  Array<GroupModifier*> modifiers;
  GroupAuxSend* auxSends[4] = {};
};

// A listener's transform: position, orientation rows and velocity.
struct MicroTransform {
  f32 position[3] = {};
  f32 rows[3][3] = {};
  f32 velocity[3] = {};
};

struct MicroRecord {
  u32 overridePriority = 0;
  s32 overrideLevel = 0;
  u32 additivePriority = 0;
  s32 additiveLevel = 0;
  u32 panPriority = 0;
  // The micro definition's values.
  u32 targetMicro = 0;
  u32 flags = 0;
  s32 level = 0;  // the micro's current level, mB
  f32 panCosInside[2] = {};
  f32 panCosOutside[2] = {};
  Array<MicroInsert*> inserts;
  s32 physicalOutput = 0;
  MicroTransform previous;
  MicroTransform current;
  GameObject* matrixSource = nullptr;
  GameObject* orientationSource = nullptr;
  GameObject* positionSource = nullptr;
  f32 previousPosition[3] = {};
  f32 panWeight = 0.0f;
};

// One file's levels from the mixes this frame.
struct MixFileRecord {
  u32 key = 0;
  s32 additiveLevel = 0;
  PriorityList overrides;
};

class MixState {
 public:
  static constexpr u32 kGroups = 64;
  static constexpr u32 kMicros = 16;
  static constexpr u32 kMixFiles = 64;
  static constexpr u32 kMaxChainSteps = 64;
  static constexpr s32 kSilence = -10000;
  static constexpr s32 kMaxLevel = 600;
  static constexpr s32 kNoOutputOverride = 6;
  // Dirty bits.
  static constexpr u32 kDirtyExclusionLevels = 0x1;
  static constexpr u32 kDirtyExclusionLists = 0x2;
  static constexpr u32 kDirtyGroupLists = 0x4;

  MixState();
  MixState(const MixState&) = delete;
  MixState& operator=(const MixState&) = delete;
  ~MixState();

  // The keys the settings name; Reload requests them.
  u32 sceneMixKey;
  u32 microConfigKey;

  // Releases and re-requests the scene mix (kind 5) and the micro configuration (kind 6) by
  // their keys, then rebuilds.
  void Reload(EngineBase* engine);
  // Uses the given data as scene mix and micro configuration (either may be null) and rebuilds;
  // the state does not hold a use of them (tests, and Reload after its requests).
  void Adopt(MixData* sceneMix, MicroConfigData* microConfig);
  // Releases both, frees the micros' inserts and empties the state.
  void Release(EngineBase* engine);
  // The group records from the scene mix, the root ids and the roots' base levels.
  void Rebuild();

  // The frame's two halves (nothing without both the scene mix and the micro configuration).
  void FrameFirstHalf(EngineBase* engine);
  void FrameSecondHalf(EngineBase* engine, f32 timeStep, f32 inverseTimeStep, f32 maxAcceleration);
  // Each listed micro's current transform into its previous one.
  void Snapshot();
  void ZeroVelocities();
  // Clears the sources of every listed micro whose matrix source is the object.
  void Unbind(GameObject* object);

  // ---- What the mixes and micro configurations write.
  void ApplyGroupEntry(const GroupDef& entry, u32 priority, f32 weight, const MixData* mix);
  void ApplyMixFiles(const MixData& mix, f32 weight);
  void ApplyMicroDefinition(const MicroDef& definition, f32 weight, u32 priority);
  bool ClaimExclusion(const MixData& mix);
  void AddExclusiveMix(MixData* mix);
  void RemoveExclusiveMix(MixData* mix);
  u32 ExclusiveMixCount() const { return m_ExclusiveMixes.Count(); }

  // ---- Queries.
  MixGroup* Group(u32 id) { return id < kGroups && m_Groups[id].state != MixGroup::kNotInUse ? &m_Groups[id] : nullptr; }
  const MixGroup& GroupRecord(u32 id) const { return m_Groups[id]; }
  // The index of the group of that id in the group order, or -1.
  s32 FindGroup(u32 id) const;
  u32 GroupCount() const { return m_GroupCount; }
  u32 GroupAt(u32 index) const { return m_GroupOrder[index]; }
  // The first modifier of the kind in the group, and the topmost ancestor's.
  GroupModifier* FindModifier(u32 group, u32 kind) const;
  GroupModifier* FindAncestorModifier(u32 group, u32 kind) const;
  GroupModifier* EffectiveModifier(u32 group, u32 kind) const {
    return group < kGroups && kind < 4 ? m_EffectiveModifiers[group][kind] : nullptr;
  }
  // The group's level plus offset summed up its chain, ending in its root's base level.
  s32 ChainLevel(u32 group) const;
  u32 RootId(u32 group) const { return group < kGroups ? m_RootIds[group] : 0; }
  s32 RootBaseLevel(u32 group) const { return group < kGroups ? m_RootBaseLevels[group] : kSilence; }
  s32 ExclusionLevel(u32 group) const { return group < kGroups ? m_ExclusionLevels[group] : 0; }
  PriorityList& GroupPriorities(u32 group) { return m_GroupLists[group]; }
  PriorityList& ExclusionPriorities(u32 group) { return m_ExclusionLists[group]; }
  // The group volume a sound of that key hears in group g (0 for g of 64 or more).
  s32 GroupVolume(u32 group, u32 key) const;
  // One more sound playing in the group this frame; the counts of the last frame.
  void CountPlaying(u32 group);
  s16 PlayingCount(u32 group) const { return group < kGroups ? m_PublishedCounts[group] : 0; }
  // The additive offsets of the groups (the interface service's).
  void SetGroupOffset(u32 group, s32 millibels);
  s32 GetGroupOffset(u32 group) const { return group < kGroups ? m_GroupOffsets[group] : 0; }
  u32 DirtyBits() const { return m_Dirty; }
  bool ChainCycleFound() const { return m_CycleFound; }

  // ---- Micros.
  u32 ListedMicroCount() const { return m_ListedCount; }
  u32 ListedMicro(u32 n) const { return m_Listed[n]; }
  bool IsListed(u32 micro) const;
  MicroRecord& Micro(u32 index) { return m_Micros[index]; }
  const MicroRecord& Micro(u32 index) const { return m_Micros[index]; }
  // The transform storage of the interface service.
  void SetMicroPosition(u32 micro, const f32* position);
  void SetMicroRow(u32 micro, u32 row, const f32* value);
  void SetMicroMatrixSource(u32 micro, GameObject* object);

  MixData* SceneMix() const { return m_SceneMix; }
  MicroConfigData* MicroConfig() const { return m_MicroConfig; }

 private:
  void CopyGroupEntry(const GroupDef& entry);
  void ClearMicroInserts();
  void ReleaseData(EngineBase* engine);
  void ComputeMicros(f32 inverseTimeStep, f32 maxChange);
  void ComputeGroupLevels();
  void ComputeEffectiveLevels();
  void SumPlayingCounts();
  void ComputeAuxSends();
  void ComputeModifiers();
  template <typename Step>
  static void ForEachAuxBus(EngineBase* engine, Step step);
  // The parent's id of a group, or -1 for a root or a walk that went on too long.
  s32 ParentOf(u32 group) const;

  u32 m_Dirty = 0;
  u32 m_GroupCount = 0;
  u32 m_GroupOrder[kGroups] = {};
  u32 m_LevelsChanged = 0;
  u32 m_ModifiersChanged = 0;
  u32 m_SendsChanged = 0;
  PriorityList m_GroupLists[kGroups];
  MixGroup m_Groups[kGroups];
  s32 m_ModifierPriorities[kGroups][4] = {};
  GroupModifier* m_EffectiveModifiers[kGroups][4] = {};
  u32 m_SendPriorities[kGroups][4] = {};
  s32 m_GroupOffsets[kGroups] = {};
  s32 m_RootBaseLevels[kGroups] = {};
  u32 m_RootIds[kGroups] = {};
  s32 m_ExclusionLevels[kGroups] = {};
  PriorityList m_ExclusionLists[kGroups];
  u32 m_ExcludedCount = 0;
  KeyedArray m_ExcludedFiles;
  const MixData* m_ExclusionClaimant = nullptr;
  MixFileRecord m_MixFiles[kMixFiles];
  u8 m_MixFileFlags[kMixFiles] = {};
  u8 m_MixFileRotation = 0;
  u32 m_MixFileCount = 0;
  IntHashMap m_MixFileMap;
  s16 m_SummingCounts[kGroups] = {};
  s16 m_PublishedCounts[kGroups] = {};
  MixData* m_SceneMix = nullptr;
  Array<MixData*> m_ExclusiveMixes;
  MicroConfigData* m_MicroConfig = nullptr;
  bool m_HoldsData = false;  // the data came through Reload and is released with it
  u32 m_ListedCount = 0;
  u32 m_Listed[kMicros] = {};
  MicroRecord m_Micros[kMicros];
  s32 m_PhysicalOutputOverride = 0;
  bool m_CycleFound = false;
};

// The engine's mix state, or null.
MixState* GetMixState();

}  // namespace SLib
