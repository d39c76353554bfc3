// The cluster sound (data kind 11): game code registers many emitters (every torch of a room, say)
// and the cluster sound groups them into a bounded number of clusters by a distance and angle
// metric seen from the clustering set's micro, so that they are heard through a few voices. Each
// cluster (SoundCluster) holds its members, its centre and, per emitter variant, a level on the
// row of its cluster data: below the first rise a member plays its own voice of the row's first
// sound; from there one voice of the level's sound plays at the centre, louder by the gain per
// element for each member past the level's rise count. A cluster sound joins the engine's
// clustering set at Init and leaves it when released; the set updates it each frame (without a
// set it updates itself). Main thread only.
#pragma once

#include "keel/core/types.h"
#include "slib/core/datacache.h"
#include "slib/objects/soundobject.h"

namespace SLib {

class ClusterData;
class ClusterSound;

// One registered emitter.
struct EmitterRecord {
  s32 index = -1;  // -1 while free
  f32 position[3] = {};
  u8 variant = 255;  // the index of its value in the variant list; 255 while free
  s32 clusterSlot = 0;  // the cluster sound's maximum while in no cluster
  s32 reserved = 0;
  SoundObject* voice = nullptr;  // its own voice, while its row plays per member
};

class SoundCluster {
 public:
  // flags
  static constexpr u32 kCentreDirty = 0x1;
  static constexpr u32 kUpdated = 0x2;
  static constexpr u32 kVoicesDirty = 0x4;
  // The creation flags of a voice: kept after it stops, started by its table.
  static constexpr u32 kVoiceCreation = 0x22;

  struct RowState {
    u32 count = 0;
    u32 level = 0;
    SoundObject* voice = nullptr;
  };

  SoundCluster() = default;
  SoundCluster(const SoundCluster&) = delete;
  SoundCluster& operator=(const SoundCluster&) = delete;
  ~SoundCluster() { Free(); }

  // capacity member entries and rowCount row states, all empty; the start countdown is the
  // clustering set's minimum lifetime (0 without a set). False without memory.
  bool Init(const ClusterData* data, s32 slot, u32 capacity, u32 rowCount);
  void AddMember(EmitterRecord* emitter);
  void RemoveMember(EmitterRecord* emitter);
  // Takes every member of the other cluster; the start countdown begins again.
  void Absorb(SoundCluster* other);
  // The emitter's variant becomes the value (a variant index): its rows are lowered and raised.
  void ChangeVariant(EmitterRecord* emitter, u8 value);
  // Each frame: the centre, then the start countdown or the voice refresh.
  void Update(EngineBase* engine);
  // Stops the row voices and the members' own voices, frees the tables.
  void Release();
  // The end callback of the voices: the voice is forgotten by the row or member that had it.
  static void VoiceEndedCallback(SoundObject* voice, void* cluster);

  // A variant index that has a row of the data (the others are ignored).
  bool HasRow(u32 variant) const { return variant < rowCount; }
  const RowState* Row(u32 variant) const { return HasRow(variant) ? &rows[variant] : nullptr; }

  f32 centre[3] = {};
  EmitterRecord** members = nullptr;
  u32 capacity = 0;
  u32 memberCount = 0;
  u32 flags = 0;
  s32 slot = -1;
  const ClusterData* data = nullptr;
  u32 rowCount = 0;
  RowState* rows = nullptr;
  s32 countdown = 0;

 private:
  void Raise(u32 variant);
  void Lower(u32 variant);
  void UpdateCentre();
  void RefreshVoices(EngineBase* engine);
  // Stops a voice through the engine (released when stopped, its callback forgotten).
  static void StopVoice(SoundObject*& voice);
  SoundObject* MakeVoice(EngineBase* engine, SoundData* sound, const f32* position);
  void Free();
};

class ClusterSound final : public SoundObject, public ClusterMember {
 public:
  ClusterSound() = default;
  ~ClusterSound() override;

  // Emitter records and cluster slots for the data's maximum; joins the clustering set's first
  // free slot. Fails for data that is not a cluster definition.
  u32 Init(EngineBase* engine, u32 parameter) override;
  // The table's update: nothing while the clustering set updates the cluster sound.
  void Update(EngineBase* engine) override;
  void SetRecluster() override { dirty = 1; }
  // When dirty, clusters closer than the set's maximum weight merge (the one with more members
  // absorbs the other; the later one on a tie); then every cluster runs its update.
  void ClusterUpdate(EngineBase* engine) override;
  void SeekSeconds(f32) override {}
  s32 GetPlayedSamples(bool) override { return 0; }
  void DetachChild(SoundObject*) override {}
  WaveData* GetWaveData() override { return nullptr; }
  u32 GetActivity() override { return 0; }
  void Pause(u32) override {}
  void Resume() override {}
  // Leaves the clustering set and releases every cluster with its voices.
  void Release() override;

  // Registers an emitter of a value of the variant list at the position: the emitter's index,
  // or -1 when every record is used or the value is not in the list.
  s32 AddEmitter(const f32* position, u32 value);
  // Moves an emitter (a move past the data's threshold on some axis may take it to another
  // cluster) and changes its variant; ignored for a free or unknown index or a value not listed.
  void UpdateEmitter(s32 index, const f32* position, u32 value);
  // The emitter leaves its cluster (an emptied cluster goes) and its own voice stops.
  void RemoveEmitter(s32 index);

  // The grouping distance between two positions from the clustering set's micro; -1 without a
  // set or a micro position.
  static f32 Metric(const f32* a, const f32* b);

  const ClusterData* Definition() const;
  u32 Maximum() const { return maximum; }
  u32 ClusterCount() const;
  SoundCluster* Cluster(u32 slot) const { return slot < maximum && clusters ? clusters[slot] : nullptr; }
  const EmitterRecord* Emitter(u32 index) const { return index < maximum && emitters ? &emitters[index] : nullptr; }

  EmitterRecord* emitters = nullptr;
  u32 firstFreeEmitter = 0;
  SoundCluster** clusters = nullptr;
  u32 firstFreeCluster = 0;
  u32 dirty = 0;
  u32 maximum = 0;

 private:
  // The cluster nearest the position under the maximum weight, or -1.
  s32 Nearest(const f32* position) const;
  // Puts the emitter into the nearest cluster, or into a new one; false when none can be made.
  bool Join(EmitterRecord* emitter);
  void DeleteCluster(u32 slot);
  void LeaveSet();
  void Free();

  bool m_InSet = false;
};

}  // namespace SLib
