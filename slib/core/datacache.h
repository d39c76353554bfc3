// Three engine-owned helpers between the sound objects and the engine's frame.
//
// The data cache keeps the first bytes (the head) of streamed waves in memory, so that a
// streamed sound starts at once while its stream opens. Heads are asked for in the background
// (RequestPrefetch: loaded one at a time, highest priority first, by the streaming thread) or
// loaded now as kept entries (Prefetch), within a byte budget (SND_MemorySize[Prefetch]).
// A wave links to at most one entry; voices read the linked head through ReadCached on the
// streaming thread, so the link is read and written only under the process-wide link mutex.
// The main thread hands a load to the streaming thread through the load state word (0 idle,
// 1 requested, 2 done), each change an atomic exchange; it waits for a running load by
// polling every 5 ms.
//
// The release queue holds objects (wave data) that cannot be deleted yet and deletes them in
// a later engine update once they can.
//
// The clustering set holds the cluster sounds with the clustering settings and asks them to
// re-cluster when the listening micro moves by more than 0.1 on any axis.
#pragma once

#include <atomic>
#include <set>

#include "engine/base/containers/dynarray.h"
#include "keel/core/types.h"
#include "keel/thread/criticalsection.h"

namespace SLib {

class EngineBase;
class SoundData;
class SoundObject;
class WaveData;

class DataCacheEntry {
 public:
  static constexpr u16 kKept = 0x1;
  static constexpr u16 kFinished = 0x2;
  static constexpr u16 kFailed = 0x4;

  u16 priority = 0;
  u16 flags = 0;
  u32 size = 0;
  u8* buffer = nullptr;
  WaveData* wave = nullptr;
};

// The process-wide link mutex: made with the engine's start, freed with its teardown.
void CreateLinkMutex();
void DestroyLinkMutex();
// Links the wave to the entry (or unlinks it with null), under the link mutex.
void SetLink(WaveData* wave, DataCacheEntry* entry);
// Bytes of the wave's data from offset copied from its linked head (0 when none is linked or
// the offset lies past it). Any thread.
u32 ReadCached(WaveData& wave, void* destination, u32 offset, u32 size);

class DataCache {
 public:
  static constexpr u32 kHeadBytesPerChannel = 19208;
  static constexpr u32 kDefaultBudget = 0x400000;
  static constexpr u32 kReservedEntries = 128;
  // Load states.
  static constexpr u32 kIdle = 0;
  static constexpr u32 kRequested = 1;
  static constexpr u32 kDone = 2;

  DataCache();
  DataCache(const DataCache&) = delete;
  DataCache& operator=(const DataCache&) = delete;
  virtual ~DataCache();

  // Bytes of head per channel: one decode buffer of a stream voice.
  virtual u32 HeadBytesPerChannel() const { return kHeadBytesPerChannel; }
  // min(channels x head bytes per channel, the wave's data size).
  u32 HeadSize(const WaveData& wave) const;

  // Queues the heads of every streamed wave under the data for the background load.
  void RequestPrefetch(SoundData* data);
  // Loads the heads now, on the calling thread, as kept entries.
  void Prefetch(SoundData* data);
  // Drops the heads under the data (kept ones only with force, which also forgets the data's
  // key among the pending ones).
  void Unprefetch(SoundData* data, bool force);
  // 1 when every streamed wave under the data has a finished head that did not fail.
  u32 IsPrefetched(SoundData* data);
  // Remembers a wave-file record whose descriptor asked for its head.
  void MarkPending(u32 key);
  // Prefetches every pending record the engine's registry holds, then forgets them all (main
  // thread, each engine update).
  void PrefetchPending(EngineBase* engine);
  // Takes effect only when bytes is not below the bytes in use.
  void SetBudget(u32 bytes);
  // Main thread, each engine update: finishes a load the streaming thread has done, or starts
  // the next waiting one.
  void FrameStep(EngineBase* engine);
  // Streaming thread, each pass: serves a requested load.
  void LoaderStep();
  // Drops every entry that is not kept; no background entry waits afterwards.
  void ReleaseUnkept();
  // Drops every entry and the pending keys.
  void Clear();
  // Drops the entry of a wave about to be destroyed, kept or not.
  void ForgetWave(const WaveData* wave);
  void FinishLoad(DataCacheEntry* entry, u32 bytes);

  u32 Budget() const { return m_Budget; }
  u32 Used() const { return m_Used; }
  u32 Waiting() const { return m_Waiting; }
  u32 EntryCount() const;
  u32 PendingCount() const;
  bool IsPending(u32 key) const;
  // A copy of the entry of a key (false without one).
  bool GetEntry(u32 key, DataCacheEntry* out) const;
  u32 LoadState() const { return m_LoadState.load(std::memory_order_acquire); }
  // The number of loads started and the heads finished (loaded or failed) so far.
  u32 LoadsStarted() const { return m_LoadsStarted; }

 private:
  template <class Visit>
  void ForEachStreamedWave(SoundData* data, Visit visit, u32 depth = 0);
  DataCacheEntry* FindLocked(u32 key) const;
  // Waits for the running load and finishes it (main thread).
  void AwaitLoad();
  // Unlinks, gives back its bytes and deletes the entry (its load awaited first).
  void Drop(DataCacheEntry* entry);
  // Allocates the entry's head within the budget; false (entry finished and failed) when it
  // does not fit or no memory is left.
  bool Reserve(DataCacheEntry* entry);

  mutable Keel::CriticalSection m_Mutex;
  KeyedArray m_Entries;  // key -> DataCacheEntry*
  std::set<u32> m_Pending;
  u32 m_Budget = kDefaultBudget;
  u32 m_Used = 0;
  u32 m_Waiting = 0;
  // The load handed to the streaming thread.
  WaveData* m_RequestWave = nullptr;
  u8* m_RequestBuffer = nullptr;
  u32 m_RequestSize = 0;
  u32 m_BytesRead = 0;
  std::atomic<u32> m_LoadState{kIdle};
  DataCacheEntry* m_Loading = nullptr;
  u32 m_LoadsStarted = 0;
};

// An object the release queue can hold: it says when it can go, and goes with delete.
class Releasable {
 public:
  virtual ~Releasable() = default;
  virtual u32 CanDelete() = 0;
  u32 queued = 0;
};

class ReleaseQueue {
 public:
  ReleaseQueue();
  ReleaseQueue(const ReleaseQueue&) = delete;
  ReleaseQueue& operator=(const ReleaseQueue&) = delete;
  ~ReleaseQueue();

  // Deletes the object now when it can go, else queues it (once).
  void DeferRelease(Releasable* object);
  // Each engine update: deletes the queued objects that can go now.
  void ProcessReleases();
  // Engine destruction: deletes every queued object.
  void DrainReleases();
  u32 Count() const;

 private:
  mutable Keel::CriticalSection m_Mutex;
  DynArray m_Objects;  // Releasable*
};

// A cluster sound as the clustering set drives it. The set updates its clusters in its frame step
// (their tables' pass leaves them to it) and never deletes them: the engine's tables own them,
// and a cluster leaves the set when released.
class ClusterMember {
 public:
  virtual ~ClusterMember() = default;
  // The listening micro moved: the members are grouped again at the next update.
  virtual void SetRecluster() = 0;
  // The set's update of the cluster.
  virtual void ClusterUpdate(EngineBase* engine) = 0;
};

class ClusterSet {
 public:
  static constexpr u32 kClusters = 32;
  static constexpr f32 kMoveThreshold = 0.1f;

  // The five clustering settings; the proportion is a percentage limited to 100.
  void Configure(s32 minimumLifetime, s16 maxWeight, s16 maxDistance, u32 angleProportionPercent,
                 f32 gainPerElement);
  // Each engine update: notices a moved micro and updates the clusters but those asked to stop.
  void FrameStep(EngineBase* engine, f32 frameTime);
  // The current position of the set's micro, or null.
  const f32* MicroPosition(EngineBase* engine) const;
  // Puts a cluster into the lowest free slot; false when all 32 are taken.
  bool Add(SoundObject* cluster);
  // Takes a cluster out of its slot; false when it has none.
  bool Remove(const SoundObject* cluster);

  s32 minimumLifetime = 0;
  s16 maxWeight = 0;
  s16 maxDistance = 0;
  f32 angleProportion = 0.0f;
  f32 gainPerElement = 0.0f;
  s32 micro = -1;
  f32 microPosition[3] = {};
  f32 microAxis[3] = {};
  SoundObject* clusters[kClusters] = {};
  s32 firstFree = 0;
  s32 count = 0;
  u32 movedFrames = 0;  // frames in which the micro moved
};

}  // namespace SLib
