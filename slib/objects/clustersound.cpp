/*
 * Groups the emitters of one sound into clusters, so that many close emitters can share a voice.
 * The cluster sound owns the emitter records and the cluster slots; a cluster points to its
 * members and keeps a count and a level for each variant row. Adding, moving and removing emitters
 * changes membership and sets dirty flags, while new voices start later, in the frame update. That
 * update first merges clusters that have come close, then refreshes centres, voices and gain. At
 * level 0 the members play their own voices, and above it the row plays one voice at the centre.
 */
#include "slib/objects/clustersound.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "engine/base/math/vector.h"
#include "slib/core/slibengine.h"
#include "slib/data/clusterdata.h"

namespace SLib {

namespace {

// The second constant is 1/180: it scales an angle of 0 to 180 degrees to 0 to 1.
constexpr f32 kDegreesPerRadian = 57.29578f;
constexpr f32 kInverseHalfTurn = 0.0055555557f;

ClusterSet* Clustering() {
  EngineBase* engine = GetEngine();
  return engine ? engine->GetClustering() : nullptr;
}

mth::Vector3 AsVector(const f32* v) { return {v[0], v[1], v[2]}; }

// The frames a cluster waits before its first voices: the set's minimum lifetime (a negative
// setting counts as none).
s32 StartCountdown() {
  const ClusterSet* set = Clustering();
  return set && set->minimumLifetime > 0 ? set->minimumLifetime : 0;
}

}  // namespace

// ---- One cluster.

bool SoundCluster::Init(const ClusterData* definition, s32 clusterSlot, u32 memberCapacity, u32 rowTotal) {
  Free();
  data = definition;
  slot = clusterSlot;
  // Members are stored at their emitter's index, so the capacity has to cover the owner's whole
  // emitter range. Both arrays start zeroed: no members, and rows at level 0 without a voice.
  members = new (std::nothrow) EmitterRecord*[memberCapacity ? memberCapacity : 1]();
  rows = new (std::nothrow) RowState[rowTotal ? rowTotal : 1]();
  if (!members || !rows) {
    Free();
    return false;
  }
  capacity = memberCapacity;
  rowCount = rowTotal;
  memberCount = 0;
  flags = 0;
  countdown = StartCountdown();
  return true;
}

// Frees the arrays without stopping a voice. Where voices may still play, Release has to be used
// instead, since they hold this cluster as their user data.
void SoundCluster::Free() {
  delete[] members;
  delete[] rows;
  members = nullptr;
  rows = nullptr;
  capacity = 0;
  rowCount = 0;
  memberCount = 0;
}

// Counts a member in and lifts the row by at most one level per call. With a rise of 3 for level
// 1, the first two members stay at level 0 and the third lifts the row to 1. A rise of 0 means the
// level is not entered. At level 0 the voices are marked dirty even without a lift, because the
// new member needs a voice of its own.
void SoundCluster::Raise(u32 variant) {
  if (!HasRow(variant)) return;
  RowState& row = rows[variant];
  ++row.count;
  const u32 next = row.level + 1;
  const s32 rise = data ? data->Rise(variant, next) : 0;
  if (data && next < data->EntryCount(variant) && rise != 0 && static_cast<s32>(row.count) >= rise) {
    row.level = next;
    flags |= kVoicesDirty;
  } else if (row.level == 0) {
    flags |= kVoicesDirty;
  }
}

// The counterpart of Raise, measured against the fall of the current level. With a rise of 3 and a
// fall of 2 at level 1, going from three members to two keeps the level and going to one drops it.
// Such a gap stops a count that hovers at the threshold from switching voices back and forth.
void SoundCluster::Lower(u32 variant) {
  if (!HasRow(variant)) return;
  RowState& row = rows[variant];
  if (row.count) --row.count;
  const s32 fall = data ? data->Fall(variant, row.level) : 0;
  if (static_cast<s32>(row.count) < fall) {
    if (row.level) --row.level;
    flags |= kVoicesDirty;
  } else if (row.level == 0) {
    flags |= kVoicesDirty;
  }
}

void SoundCluster::AddMember(EmitterRecord* emitter) {
  if (!emitter || emitter->index < 0 || static_cast<u32>(emitter->index) >= capacity) return;
  // Pending moves of the present members are settled before the new one joins. A first member
  // gives its position as the centre at once, because Nearest may measure against it before the
  // next update.
  if (memberCount) UpdateCentre();
  else std::memcpy(centre, emitter->position, sizeof(centre));
  members[emitter->index] = emitter;
  emitter->clusterSlot = slot;
  ++memberCount;
  // An emitter coming from another cluster can bring a playing voice along, so its end has to be
  // reported to this cluster from now on.
  if (emitter->voice) {
    emitter->voice->callback = &VoiceEndedCallback;
    emitter->voice->userData = this;
  }
  Raise(emitter->variant);
  // The centre takes the new member at the next update.
  flags |= kVoicesDirty | kCentreDirty;
}

// Takes the emitter out but leaves its voice playing, so that it can move to another cluster
// unbroken. The callback is detached because this cluster may be deleted next. The emitter's
// clusterSlot keeps its old value, which UpdateEmitter still uses afterwards; callers set the new
// one.
void SoundCluster::RemoveMember(EmitterRecord* emitter) {
  if (!emitter || emitter->index < 0 || static_cast<u32>(emitter->index) >= capacity ||
      members[emitter->index] != emitter)
    return;
  members[emitter->index] = nullptr;
  --memberCount;
  if (emitter->voice) {
    emitter->voice->callback = nullptr;
    emitter->voice->userData = nullptr;
  }
  Lower(emitter->variant);
  flags |= kCentreDirty;
  UpdateCentre();
}

void SoundCluster::Absorb(SoundCluster* other) {
  if (!other || other == this) return;
  for (u32 i = 0; i < other->capacity; ++i)
    if (EmitterRecord* emitter = other->members[i]) {
      // Removal comes first: it clears the voice's callback, which AddMember then sets to this
      // cluster. In the other order the voice would end unnoticed. Indices cannot collide, as both
      // clusters index the same emitter array.
      other->RemoveMember(emitter);
      AddMember(emitter);
    }
  // The merged cluster waits the minimum lifetime again before its voices change; those already
  // playing go on meanwhile.
  countdown = StartCountdown();
  UpdateCentre();
}

void SoundCluster::ChangeVariant(EmitterRecord* emitter, u8 value) {
  if (!emitter || emitter->variant == value) return;
  // Lower has to see the old variant and Raise the new one, so that both row counts stay true.
  Lower(emitter->variant);
  emitter->variant = value;
  Raise(value);
}

void SoundCluster::UpdateCentre() {
  if (!(flags & kCentreDirty)) return;
  // A single member is the centre itself, and an empty cluster keeps its last centre. Otherwise it
  // is the mean: members at x 0, 3 and 9 give 4.
  if (memberCount < 2) {
    for (u32 i = 0; i < capacity; ++i)
      if (members[i]) {
        std::memcpy(centre, members[i]->position, sizeof(centre));
        break;
      }
  } else {
    f32 sum[3] = {};
    for (u32 i = 0; i < capacity; ++i)
      if (members[i])
        for (u32 k = 0; k < 3; ++k) sum[k] += members[i]->position[k];
    for (u32 k = 0; k < 3; ++k) centre[k] = sum[k] / static_cast<f32>(memberCount);
  }
  // Playing voices follow here: row voices go to the centre, members' own voices to the positions
  // that UpdateEmitter stored.
  for (u32 r = 0; r < rowCount; ++r)
    if (rows[r].voice) rows[r].voice->SetPosition(AsVector(centre));
  for (u32 i = 0; i < capacity; ++i)
    if (members[i] && members[i]->voice) members[i]->voice->SetPosition(AsVector(members[i]->position));
  flags &= ~kCentreDirty;
}

void SoundCluster::Update(EngineBase* engine) {
  UpdateCentre();
  // With a countdown of 2, two updates pass and the third refreshes the voices. The dirty flag
  // stays set while waiting, so no change is lost.
  if (countdown != 0) --countdown;
  else RefreshVoices(engine);
  flags &= ~kUpdated;
}

void SoundCluster::StopVoice(SoundObject*& voice) {
  if (!voice) return;
  if (EngineBase* engine = GetEngine()) engine->StopInstance(voice, nullptr, 1);
  // Cleared through the reference, so the row or emitter does not keep a pointer to a stopped
  // voice, even when there is no engine.
  voice = nullptr;
}

SoundObject* SoundCluster::MakeVoice(EngineBase* engine, SoundData* sound, const f32* position) {
  if (!engine || !sound) return nullptr;
  // The voice gets this cluster as its user data, so the cluster has to stop it or detach it
  // before being deleted.
  SoundObject* voice = engine->CreateInstance(sound, kVoiceCreation, static_cast<u32>(sound->GetPriority()),
                                              &VoiceEndedCallback, this, nullptr);
  if (voice) voice->SetPosition(AsVector(position));
  return voice;
}

// Brings the voices in line with the row levels when they are dirty, then adds the gain, which
// runs on every call. A voice that ended by itself was cleared by VoiceEndedCallback and starts
// again only when a later change marks the voices dirty.
void SoundCluster::RefreshVoices(EngineBase* engine) {
  if (flags & kVoicesDirty) {
    // Below the first level every member plays its own voice of the row's first sound (a member
    // whose sound did not load plays nothing).
    for (u32 i = 0; i < capacity; ++i) {
      EmitterRecord* member = members[i];
      if (!member || !HasRow(member->variant)) continue;
      if (rows[member->variant].level > 0) {
        StopVoice(member->voice);
        continue;
      }
      SoundData* wanted = data ? data->Sound(member->variant, 0) : nullptr;
      // A voice that already plays the wanted sound goes on unbroken; after a change of variant
      // the sound differs and the voice is replaced.
      if (member->voice && member->voice->data != wanted) StopVoice(member->voice);
      if (!member->voice) member->voice = MakeVoice(engine, wanted, member->position);
    }
    for (u32 r = 0; r < rowCount; ++r) {
      RowState& row = rows[r];
      if (row.level == 0) {
        StopVoice(row.voice);
        continue;
      }
      SoundData* wanted = data ? data->Sound(r, row.level) : nullptr;
      if (row.voice && row.voice->data != wanted) StopVoice(row.voice);
      if (!row.voice) row.voice = MakeVoice(engine, wanted, centre);
    }
  }
  const ClusterSet* set = Clustering();
  // The step is the setting in hundredths. With a setting of 0.5 the step is 50, so five members
  // against a rise of 3 add 2 x 50 = 100 to the offset; fewer members than the rise give a
  // negative share.
  const s32 step = set ? static_cast<s32>(set->gainPerElement * 100.0f) : 0;
  for (u32 r = 0; r < rowCount; ++r)
    if (rows[r].voice) {
      // The rise comes from the file: the members past it and the offset they give are taken
      // in 64 bits (the count held to 32) and the voice's offset is held to its 32-bit range.
      constexpr s64 kS32Min = std::numeric_limits<s32>::min(), kS32Max = std::numeric_limits<s32>::max();
      const s64 base = data ? data->Rise(r, rows[r].level) : 0;
      const s64 past = std::clamp<s64>(static_cast<s64>(memberCount) - base, kS32Min, kS32Max);
      const s64 offset = static_cast<s64>(rows[r].voice->volumeOffset) + past * step;
      rows[r].voice->volumeOffset = static_cast<s32>(std::clamp<s64>(offset, kS32Min, kS32Max));
    }
  flags &= ~kVoicesDirty;
}

void SoundCluster::Release() {
  // The voices are stopped before the arrays go, since both the pointers to them and their
  // callbacks lead through this cluster. The emitter records belong to the cluster sound and live
  // on.
  for (u32 r = 0; rows && r < rowCount; ++r) StopVoice(rows[r].voice);
  for (u32 i = 0; members && i < capacity; ++i)
    if (members[i]) StopVoice(members[i]->voice);
  Free();
}

// Forgets a voice that has ended, so that it is not moved or stopped later. Rows are searched
// first, then members; a voice found in neither is ignored.
void SoundCluster::VoiceEndedCallback(SoundObject* voice, void* cluster) {
  auto* self = static_cast<SoundCluster*>(cluster);
  if (!self || !voice) return;
  for (u32 r = 0; r < self->rowCount; ++r)
    if (self->rows[r].voice == voice) {
      self->rows[r].voice = nullptr;
      return;
    }
  for (u32 i = 0; i < self->capacity; ++i)
    if (self->members[i] && self->members[i]->voice == voice) {
      self->members[i]->voice = nullptr;
      return;
    }
}

// ---- The cluster sound.

ClusterSound::~ClusterSound() {
  // The set has to let go of this sound before its arrays are freed. After a Release both steps
  // find nothing left to do.
  LeaveSet();
  Free();
}

const ClusterData* ClusterSound::Definition() const {
  return data && data->kind == 11 ? static_cast<const ClusterData*>(data) : nullptr;
}

u32 ClusterSound::ClusterCount() const {
  u32 count = 0;
  for (u32 i = 0; i < maximum && clusters; ++i) count += clusters[i] ? 1 : 0;
  return count;
}

// Weighs how far apart a position and a centre seem from the micro position; -1 means there is
// none to measure from. With angles of 30 and 90 degrees the angle term is (1 - 90/180) x 60 = 30.
// At half the maximum distance and 20 units apart, the distance term is 0.5 x 20 = 10. An angle
// proportion of 0.25 then gives 10 x 0.75 + 30 x 0.25 = 15. Swapping the arguments can change the
// result, as the falloffs use b's angle and a's distance.
f32 ClusterSound::Metric(const f32* a, const f32* b) {
  const ClusterSet* set = Clustering();
  const f32* now = set ? set->MicroPosition(GetEngine()) : nullptr;
  if (!now) return -1.0f;
  const mth::Vector3 c = AsVector(set->microPosition);
  const mth::Vector3 v = AsVector(set->microAxis);
  const mth::Vector3 n = AsVector(now);
  const mth::Vector3 va = AsVector(a) - c;
  const mth::Vector3 vb = AsVector(b) - c;
  const f32 angleA = mth::VectorSignedAngle(v, va, n) * kDegreesPerRadian;
  const f32 angleB = mth::VectorSignedAngle(v, vb, n) * kDegreesPerRadian;
  const f32 angleTerm = (1.0f - std::fabs(angleB) * kInverseHalfTurn) * std::fabs(angleA - angleB);
  // At a maximum distance of 0 every emitter is at or past it.
  const f32 dmax = static_cast<f32>(static_cast<u16>(set->maxDistance));
  // The minimum keeps the factor from going below 0. Past the maximum distance just the angle term
  // tells emitters apart.
  const f32 nearness = dmax > 0.0f ? 1.0f - std::min(mth::Length(va), dmax) / dmax : 0.0f;
  const f32 distanceTerm = nearness * mth::Length(AsVector(a) - AsVector(b));
  return distanceTerm * (1.0f - set->angleProportion) + set->angleProportion * angleTerm;
}

u32 ClusterSound::Init(EngineBase*, u32 parameter) {
  const ClusterData* definition = Definition();
  if (!definition) return 0;
  Free();
  maximum = std::min(definition->maximum, ClusterData::kMaximumLimit);
  emitters = new (std::nothrow) EmitterRecord[maximum ? maximum : 1];
  // There are as many cluster slots as emitters, so that each emitter can stand alone if none are
  // close.
  clusters = new (std::nothrow) SoundCluster*[maximum ? maximum : 1]();
  if (!emitters || !clusters) {
    Free();
    return 0;
  }
  // A slot equal to maximum, one past the last cluster, marks an emitter that is in no cluster.
  for (u32 i = 0; i < maximum; ++i) emitters[i].clusterSlot = static_cast<s32>(maximum);
  priority = static_cast<u16>(parameter);
  if (ClusterSet* set = Clustering()) m_InSet = set->Add(this);
  return 1;
}

void ClusterSound::Free() {
  // Clusters go first, because their release reads the emitter records to stop the members'
  // voices.
  for (u32 i = 0; clusters && i < maximum; ++i) DeleteCluster(i);
  // Voices of members in no cluster (none are left by the operations; kept safe anyway).
  for (u32 i = 0; emitters && i < maximum; ++i)
    if (emitters[i].voice) {
      if (EngineBase* engine = GetEngine()) engine->StopInstance(emitters[i].voice, nullptr, 1);
      emitters[i].voice = nullptr;
    }
  delete[] emitters;
  delete[] clusters;
  emitters = nullptr;
  clusters = nullptr;
  maximum = 0;
  firstFreeEmitter = 0;
  firstFreeCluster = 0;
}

void ClusterSound::LeaveSet() {
  if (!m_InSet) return;
  m_InSet = false;
  if (ClusterSet* set = Clustering()) set->Remove(this);
}

void ClusterSound::Release() {
  LeaveSet();
  Free();
  SoundObject::Release();
}

// Stops the voices of the rows and of any members still inside, so emitters that are to play on
// have to be moved out first. The minimum keeps firstFreeCluster at the lowest free slot.
void ClusterSound::DeleteCluster(u32 slot) {
  SoundCluster* cluster = Cluster(slot);
  if (!cluster) return;
  cluster->Release();
  delete cluster;
  clusters[slot] = nullptr;
  firstFreeCluster = std::min(firstFreeCluster, slot);
}

// Returns the slot with the smallest metric below the set's limit, the lower slot on a tie, or -1
// to ask for a new cluster. Without a micro position the metric is negative and the answer is -1.
s32 ClusterSound::Nearest(const f32* position) const {
  const ClusterSet* set = Clustering();
  const f32 limit = set ? static_cast<f32>(set->maxWeight) : 0.0f;
  s32 best = -1;
  f32 bestMetric = 0.0f;
  for (u32 i = 0; i < maximum; ++i) {
    const SoundCluster* cluster = clusters[i];
    if (!cluster) continue;
    const f32 metric = Metric(position, cluster->centre);
    if (metric < 0.0f) return -1;
    if (metric < limit && (best < 0 || metric < bestMetric)) {
      best = static_cast<s32>(i);
      bestMetric = metric;
    }
  }
  return best;
}

// Puts the emitter in the nearest cluster or opens one in the lowest free slot. Its index has to
// be set beforehand, since AddMember ignores a negative one. On false the emitter is in no
// cluster.
bool ClusterSound::Join(EmitterRecord* emitter) {
  const ClusterData* definition = Definition();
  s32 slot = Nearest(emitter->position);
  if (slot < 0) {
    if (firstFreeCluster >= maximum || !definition) return false;
    auto* cluster = new (std::nothrow) SoundCluster();
    if (!cluster || !cluster->Init(definition, static_cast<s32>(firstFreeCluster), maximum, definition->rowCount)) {
      delete cluster;
      return false;
    }
    slot = static_cast<s32>(firstFreeCluster);
    clusters[firstFreeCluster] = cluster;
    while (firstFreeCluster < maximum && clusters[firstFreeCluster]) ++firstFreeCluster;
  }
  clusters[slot]->AddMember(emitter);
  return true;
}

s32 ClusterSound::AddEmitter(const f32* position, u32 value) {
  const ClusterData* definition = Definition();
  if (!definition || !position || firstFreeEmitter >= maximum) return -1;
  const s32 variant = FindVariantIndex(definition->Variants(), definition->VariantCount(), value);
  if (variant < 0) return -1;
  const u32 index = firstFreeEmitter;
  EmitterRecord& emitter = emitters[index];
  std::memcpy(emitter.position, position, sizeof(emitter.position));
  emitter.variant = static_cast<u8>(variant);
  emitter.index = static_cast<s32>(index);
  if (!Join(&emitter)) {
    // firstFreeEmitter has not moved yet, so the next call hands out this same record.
    emitter = EmitterRecord();
    emitter.clusterSlot = static_cast<s32>(maximum);
    return -1;
  }
  while (firstFreeEmitter < maximum && emitters[firstFreeEmitter].index >= 0) ++firstFreeEmitter;
  dirty = 1;
  return static_cast<s32>(index);
}

void ClusterSound::UpdateEmitter(s32 index, const f32* position, u32 value) {
  const ClusterData* definition = Definition();
  if (!definition || !position || index < 0 || static_cast<u32>(index) >= maximum) return;
  EmitterRecord& emitter = emitters[index];
  if (emitter.index < 0) return;
  const s32 variant = FindVariantIndex(definition->Variants(), definition->VariantCount(), value);
  // An unknown variant value drops the whole update, the move included.
  if (variant < 0) return;
  bool moved = false;
  // Each axis is compared with the stored position, not with the last one passed in, so small
  // steps add up. At a threshold of 1, steps of 0.4 are ignored at 0.4 and 0.8 and taken at 1.2.
  for (u32 k = 0; k < 3; ++k) moved |= std::fabs(position[k] - emitter.position[k]) > definition->movementThreshold;
  if (moved) {
    std::memcpy(emitter.position, position, sizeof(emitter.position));
    SoundCluster* cluster = Cluster(static_cast<u32>(emitter.clusterSlot));
    const ClusterSet* set = Clustering();
    const f32 limit = set ? static_cast<f32>(set->maxWeight) : 0.0f;
    // Joining needs a metric below the limit and leaving one above it, so an emitter exactly at
    // the limit stays. The -1 of a missing micro position moves nobody.
    if (cluster && Metric(emitter.position, cluster->centre) > limit) {
      cluster->RemoveMember(&emitter);
      // An emptied cluster would hold its old centre and draw emitters to it.
      if (!cluster->memberCount) DeleteCluster(static_cast<u32>(emitter.clusterSlot));
      emitter.clusterSlot = static_cast<s32>(maximum);
      Join(&emitter);
    }
    if (SoundCluster* now = Cluster(static_cast<u32>(emitter.clusterSlot))) now->flags |= SoundCluster::kCentreDirty;
  }
  if (emitter.variant != static_cast<u8>(variant))
    if (SoundCluster* now = Cluster(static_cast<u32>(emitter.clusterSlot)))
      now->ChangeVariant(&emitter, static_cast<u8>(variant));
  dirty = 1;
}

void ClusterSound::RemoveEmitter(s32 index) {
  if (index < 0 || static_cast<u32>(index) >= maximum) return;
  EmitterRecord& emitter = emitters[index];
  if (emitter.index < 0) return;
  // Copied now because the record is reset below. Once removed, the emitter is unknown to the
  // cluster, so deleting that does not stop the emitter's voice.
  const u32 slot = static_cast<u32>(emitter.clusterSlot);
  if (SoundCluster* cluster = Cluster(slot)) {
    cluster->RemoveMember(&emitter);
    if (!cluster->memberCount) DeleteCluster(slot);
  }
  // Its own voice would play on with nobody to stop it.
  if (emitter.voice)
    if (EngineBase* engine = GetEngine()) engine->StopInstance(emitter.voice, nullptr, 1);
  emitter = EmitterRecord();
  emitter.clusterSlot = static_cast<s32>(maximum);
  firstFreeEmitter = std::min(firstFreeEmitter, static_cast<u32>(index));
  dirty = 1;
}

void ClusterSound::Update(EngineBase* engine) {
  // In the set, the frame's work is left to a direct call of ClusterUpdate, so that it does not
  // run twice.
  if (m_InSet) return;
  ClusterUpdate(engine);
}

void ClusterSound::ClusterUpdate(EngineBase* engine) {
  SoundObject::Update(engine);
  if (dirty) {
    const ClusterSet* set = Clustering();
    const f32 limit = set ? static_cast<f32>(set->maxWeight) : 0.0f;
    for (u32 i = 0; i < maximum; ++i) {
      if (!clusters[i]) continue;
      // Slot i is tested again on each pass because it may have been absorbed itself. The smaller
      // cluster goes into the larger, and on a tie the earlier goes into the later, which is
      // compared in turn when i reaches it.
      for (u32 k = i + 1; k < maximum && clusters[i]; ++k) {
        SoundCluster* later = clusters[k];
        if (!later || !later->memberCount) continue;
        const f32 metric = Metric(clusters[i]->centre, later->centre);
        if (!(metric >= 0.0f && metric < limit)) continue;
        if (clusters[i]->memberCount > later->memberCount) {
          // Absorb settles the merged centre, so the next comparisons already use it. The emptied
          // cluster is then deleted, which also stops its row voices.
          clusters[i]->Absorb(later);
          DeleteCluster(k);
        } else {
          later->Absorb(clusters[i]);
          DeleteCluster(i);
        }
      }
    }
    dirty = 0;
  }
  // The clusters run every frame: their voices' gain is a per-frame contribution and their
  // start countdown counts frames.
  for (u32 i = 0; i < maximum; ++i) {
    if (!clusters[i]) continue;
    if (clusters[i]->memberCount) clusters[i]->Update(engine);
    else DeleteCluster(i);
  }
}

}  // namespace SLib
