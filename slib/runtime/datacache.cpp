/*
 * Keeps the first bytes of streamed waves in memory, and also holds a queue for objects that
 * cannot be deleted yet and a fixed-slot set of clusters. Heads enter the cache at once through
 * Prefetch or as waiting entries from RequestPrefetch. FrameStep hands the waiting ones over one
 * at a time, LoaderStep reads the bytes, and a later FrameStep or AwaitLoad settles the entry. A
 * complete head is published through the wave's cacheLink, which ReadCached follows under the link
 * mutex.
 */
#include "slib/core/datacache.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/base/big/interface.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "keel/core/system.h"
#include "keel/memory/ref32.h"
#include "slib/core/slibengine.h"
#include "slib/data/containerdata.h"
#include "slib/data/sounddata.h"
#include "slib/data/sounddescriptor.h"
#include "slib/mix/mixstate.h"
#include "slib/objects/soundobject.h"

namespace SLib {

namespace {

// Keyed payloads follow a 4-byte key: pointers in them are copied, never read in place.
template <class T>
T* PointerAt(const void* payload) {
  T* pointer = nullptr;
  if (payload) std::memcpy(&pointer, payload, sizeof(pointer));
  return pointer;
}

// Guards the waves' cacheLink and, while ReadCached copies, the buffer behind it. It is separate
// from the cache's own mutex, so a reader never waits for a whole cache operation.
Keel::CriticalSection* s_LinkMutex = nullptr;
// Containers within containers are walked this deep at most.
constexpr u32 kMaxWalkDepth = 16;
constexpr u32 kLoadPollMs = 5;
constexpr u32 kHeadAlignment = 16;

// Reads the head through a stream of its own, so that a voice reading the wave's stream at the
// same time is not disturbed: the bytes read (0 when the file does not open).
u32 ReadHead(const WaveData& wave, u8* buffer, u32 size) {
  big::Interface* files = big::GetInterface();
  DataStream* stream = nullptr;
  if (!files || !files->OpenFile(wave.fileKey, &stream, WaveData::kOpenMode) || !stream) return 0;
  // dataOffset counts from the end of the file header. A failed seek gives 0 bytes, which
  // FinishLoad treats as a failed load.
  const u32 read = stream->Seek(DataFileHeader::kSize + wave.dataOffset) ? stream->Read(buffer, size) : 0;
  if (!files->ReleaseFile(stream)) delete stream;
  return read;
}

// The cache's operations hold its (recursive) mutex throughout: the main thread and the
// loading thread (which prefetches the pending records after a batch of loads) both use it.
// The streaming thread never takes it.
class CacheLock {
 public:
  explicit CacheLock(Keel::CriticalSection& mutex) : m_Mutex(mutex) { m_Mutex.Enter(); }
  ~CacheLock() { m_Mutex.Leave(); }
  CacheLock(const CacheLock&) = delete;
  CacheLock& operator=(const CacheLock&) = delete;

 private:
  Keel::CriticalSection& m_Mutex;
};

}  // namespace

// ---- The link.

void CreateLinkMutex() {
  if (s_LinkMutex) return;
  s_LinkMutex = new Keel::CriticalSection();
  s_LinkMutex->Init();
}

// Without the mutex SetLink and ReadCached still run but take no lock, so no other thread may be
// using the links by then.
void DestroyLinkMutex() {
  if (!s_LinkMutex) return;
  s_LinkMutex->Destroy();
  delete s_LinkMutex;
  s_LinkMutex = nullptr;
}

// Publishes an entry or, with null, withdraws it. ReadCached holds the same mutex for its whole
// copy, so once this returns no reader is still in the old entry's buffer; Drop relies on that
// before it frees.
void SetLink(WaveData* wave, DataCacheEntry* entry) {
  if (!wave) return;
  if (s_LinkMutex) s_LinkMutex->Enter();
  wave->cacheLink = entry;
  if (s_LinkMutex) s_LinkMutex->Leave();
}

// Returns the bytes copied, which may be fewer than asked. With a head of 1000 bytes in a wave of
// 5000, offset 900 and size 300 copy 100 bytes, and offset 1000 copies none.
u32 ReadCached(WaveData& wave, void* destination, u32 offset, u32 size) {
  if (!destination || !size || offset >= wave.dataSize) return 0;
  size = std::min(size, wave.dataSize - offset);
  u32 copied = 0;
  if (s_LinkMutex) s_LinkMutex->Enter();
  if (const DataCacheEntry* entry = wave.cacheLink; entry && entry->buffer && offset < entry->size) {
    copied = std::min(size, entry->size - offset);
    std::memcpy(destination, entry->buffer + offset, copied);
  }
  if (s_LinkMutex) s_LinkMutex->Leave();
  return copied;
}

// ---- The data cache.

DataCache::DataCache() {
  m_Mutex.Init();
  m_Entries.Init(sizeof(DataCacheEntry*), kReservedEntries, true);
}

// Clear comes first because it needs the mutex and waits for a load that may still be writing into
// a buffer.
DataCache::~DataCache() {
  Clear();
  m_Entries.Free();
  m_Mutex.Destroy();
}

// Multiplied in 64 bits so that the product cannot wrap before the cap. With 2 channels and 1000
// bytes per channel, a wave of 1500 bytes is cached whole.
u32 DataCache::HeadSize(const WaveData& wave) const {
  const u64 head = static_cast<u64>(wave.channels) * HeadBytesPerChannel();
  return static_cast<u32>(std::min<u64>(head, wave.dataSize));
}

u32 DataCache::EntryCount() const {
  m_Mutex.Enter();
  const u32 n = m_Entries.Count();
  m_Mutex.Leave();
  return n;
}

DataCacheEntry* DataCache::FindLocked(u32 key) const {
  return PointerAt<DataCacheEntry>(m_Entries.Get(key, nullptr));
}

// The copy is made under the lock, but its buffer pointer still refers to the cache's memory. A
// null out only tests for presence.
bool DataCache::GetEntry(u32 key, DataCacheEntry* out) const {
  m_Mutex.Enter();
  const DataCacheEntry* entry = FindLocked(key);
  if (entry && out) *out = *entry;
  m_Mutex.Leave();
  return entry != nullptr;
}

template <class Visit>
void DataCache::ForEachStreamedWave(SoundData* data, Visit visit, u32 depth) {
  // Null children end here, and the depth bound ends the recursion for records that contain
  // themselves. A wave reached by two paths is visited twice, so visitors must cope with a key
  // they have already seen.
  if (!data || depth > kMaxWalkDepth) return;
  if (data->kind == 3) {
    auto* descriptor = static_cast<SoundDescriptor*>(data);
    for (u32 i = 0; i < descriptor->mu_FileCount; ++i) ForEachStreamedWave(descriptor->File(i), visit, depth + 1);
  } else if (data->kind == 7) {
    auto* container = static_cast<ContainerData*>(data);
    for (u32 i = 0; i < container->childCount; ++i) ForEachStreamedWave(container->Child(i), visit, depth + 1);
  } else if (data->data && (data->data->Flags() & WaveData::kStreamed)) {
    visit(data->key, data->data);
  }
}

// Queues heads for FrameStep without reading anything here. The entries take the priority of the
// record passed in, not that of the waves beneath it.
void DataCache::RequestPrefetch(SoundData* data) {
  CacheLock lock(m_Mutex);
  const s32 priority = data ? data->GetPriority() : 0;
  ForEachStreamedWave(data, [&](u32 key, WaveData* wave) {
    m_Mutex.Enter();
    if (!FindLocked(key)) {
      if (auto* entry = new (std::nothrow) DataCacheEntry()) {
        // Clamped to the 16-bit field: -5 becomes 0 and 70000 becomes 65535, where a plain cast
        // would make it 4464 and lose its rank.
        entry->priority = static_cast<u16>(priority < 0 ? 0 : priority > 0xFFFF ? 0xFFFF : priority);
        entry->size = HeadSize(*wave);
        entry->wave = wave;
        if (m_Entries.Insert(key, &entry)) ++m_Waiting;
        else delete entry;
      }
    }
    m_Mutex.Leave();
  });
}

// Takes the entry's bytes from the budget and allocates its buffer. On failure the size becomes 0,
// so a later Drop gives back nothing that was never taken, and the flags keep the entry from being
// tried again.
bool DataCache::Reserve(DataCacheEntry* entry) {
  if (static_cast<u64>(m_Used) + entry->size > m_Budget) {
    entry->flags |= DataCacheEntry::kFinished | DataCacheEntry::kFailed;
    entry->size = 0;
    return false;
  }
  entry->buffer = entry->size ? static_cast<u8*>(mem::AllocatorAlloc(entry->size, kHeadAlignment)) : nullptr;
  if (entry->size && !entry->buffer) {
    entry->flags |= DataCacheEntry::kFinished | DataCacheEntry::kFailed;
    entry->size = 0;
    return false;
  }
  m_Used += entry->size;
  return true;
}

// Reads the files on the calling thread and so blocks for them. Its new entries are marked kept:
// ReleaseUnkept and an unforced Unprefetch pass over them, and they do not count in m_Waiting.
void DataCache::Prefetch(SoundData* data) {
  CacheLock lock(m_Mutex);
  ForEachStreamedWave(data, [&](u32 key, WaveData* wave) {
    m_Mutex.Enter();
    DataCacheEntry* entry = FindLocked(key);
    if (!entry) {
      entry = new (std::nothrow) DataCacheEntry();
      if (entry) {
        entry->priority = 0x80;
        entry->flags = DataCacheEntry::kKept;
        entry->size = HeadSize(*wave);
        entry->wave = wave;
        if (!m_Entries.Insert(key, &entry)) {
          delete entry;
          entry = nullptr;
        }
      }
    }
    m_Mutex.Leave();
    // Only a kept entry that was never loaded loads here.
    if (!entry || entry->flags != DataCacheEntry::kKept) return;
    if (!Reserve(entry)) return;
    FinishLoad(entry, ReadHead(*wave, entry->buffer, entry->size));
  });
}

// Settles a load from Prefetch or from the loader. The link is set only after the full head has
// arrived, so ReadCached cannot see a buffer that is still being filled.
void DataCache::FinishLoad(DataCacheEntry* entry, u32 bytes) {
  if (!entry) return;
  if (!(entry->flags & DataCacheEntry::kKept) && m_Waiting) --m_Waiting;
  entry->flags |= DataCacheEntry::kFinished;
  if (bytes == entry->size && entry->size) {
    SetLink(entry->wave, entry);
    return;
  }
  // A head read short is no head: its bytes go back.
  entry->flags |= DataCacheEntry::kFailed;
  m_Used -= entry->size;
  mem::AllocatorFree(entry->buffer);
  entry->buffer = nullptr;
  // Cleared along with the buffer, so that Drop does not subtract the size from m_Used a second
  // time.
  entry->size = 0;
}

// Blocks until the loader has answered. LoaderStep takes no mutex, so it can finish while this
// thread holds the cache's, but it must run on another thread or the wait never ends.
void DataCache::AwaitLoad() {
  if (!m_Loading) return;
  while (m_LoadState.load(std::memory_order_acquire) == kRequested) Keel::Sleep(kLoadPollMs);
  FinishLoad(m_Loading, m_BytesRead);
  m_LoadState.exchange(kIdle, std::memory_order_acq_rel);
  m_Loading = nullptr;
  m_RequestWave = nullptr;
}

// Leaves removal from the table to the caller. The order matters: the loader must have finished
// writing, then the wave is unlinked so that no reader is copying, and only then is the buffer
// freed.
void DataCache::Drop(DataCacheEntry* entry) {
  if (!entry) return;
  if (entry == m_Loading) AwaitLoad();
  SetLink(entry->wave, nullptr);
  m_Used -= entry->size;
  mem::AllocatorFree(entry->buffer);
  // Finished entries have already left the count, including one that AwaitLoad settled just above,
  // so only an entry still waiting is taken off here.
  if (!(entry->flags & (DataCacheEntry::kKept | DataCacheEntry::kFinished)) && m_Waiting) --m_Waiting;
  delete entry;
}

// Without force, kept entries stay. Force removes them too and drops the record's own pending
// mark, so that PrefetchPending does not load it again.
void DataCache::Unprefetch(SoundData* data, bool force) {
  CacheLock lock(m_Mutex);
  ForEachStreamedWave(data, [&](u32 key, WaveData*) {
    m_Mutex.Enter();
    DataCacheEntry* entry = FindLocked(key);
    if (entry && (force || !(entry->flags & DataCacheEntry::kKept))) {
      m_Entries.Remove(key);
      m_Mutex.Leave();
      Drop(entry);
      return;
    }
    m_Mutex.Leave();
  });
  if (force && data) {
    m_Mutex.Enter();
    m_Pending.erase(data->key);
    m_Mutex.Leave();
  }
}

// Null children are skipped, so a descriptor or container without children reports 1. A null
// record, or a wave whose entry is absent, unfinished or failed, reports 0.
u32 DataCache::IsPrefetched(SoundData* data) {
  CacheLock lock(m_Mutex);
  if (!data) return 0;
  if (data->kind == 3) {
    auto* descriptor = static_cast<SoundDescriptor*>(data);
    for (u32 i = 0; i < descriptor->mu_FileCount; ++i)
      if (SoundData* file = descriptor->File(i); file && !IsPrefetched(file)) return 0;
    return 1;
  }
  if (data->kind == 7) {
    auto* container = static_cast<ContainerData*>(data);
    for (u32 i = 0; i < container->childCount; ++i)
      if (SoundData* child = container->Child(i); child && !IsPrefetched(child)) return 0;
    return 1;
  }
  if (!data->data) return 0;
  DataCacheEntry entry;
  if (!GetEntry(data->key, &entry)) return 0;
  return (entry.flags & DataCacheEntry::kFinished) && !(entry.flags & DataCacheEntry::kFailed) ? 1 : 0;
}

void DataCache::MarkPending(u32 key) {
  // The descriptor loader marks on the loading thread.
  m_Mutex.Enter();
  m_Pending.insert(key);
  m_Mutex.Leave();
}

u32 DataCache::PendingCount() const {
  m_Mutex.Enter();
  const u32 n = static_cast<u32>(m_Pending.size());
  m_Mutex.Leave();
  return n;
}

bool DataCache::IsPending(u32 key) const {
  m_Mutex.Enter();
  const bool pending = m_Pending.count(key) != 0;
  m_Mutex.Leave();
  return pending;
}

void DataCache::PrefetchPending(EngineBase* engine) {
  CacheLock lock(m_Mutex);
  m_Mutex.Enter();
  std::set<u32> keys;
  // Marks whose record is not found are dropped, as are all of them without an engine. The set
  // runs in ascending key order, so lower keys try for the budget first.
  keys.swap(m_Pending);
  m_Mutex.Leave();
  if (engine)
    for (u32 key : keys)
      if (SoundData* data = engine->FindResource(key)) Prefetch(data);
}

// A budget below what is in use is ignored, which keeps m_Used within m_Budget: with 300 bytes
// used, 200 changes nothing.
void DataCache::SetBudget(u32 bytes) {
  CacheLock lock(m_Mutex);
  if (bytes >= m_Used) m_Budget = bytes;
}

// At most one load is in flight. A step that finds one outstanding settles it if it is done and
// returns, so the next load starts on a later step.
void DataCache::FrameStep(EngineBase* engine) {
  CacheLock lock(m_Mutex);
  if (m_Loading) {
    if (m_LoadState.load(std::memory_order_acquire) == kDone) {
      FinishLoad(m_Loading, m_BytesRead);
      m_LoadState.exchange(kIdle, std::memory_order_acq_rel);
      m_Loading = nullptr;
      m_RequestWave = nullptr;
    }
    return;
  }
  if (!m_Waiting) return;
  m_Mutex.Enter();
  DataCacheEntry* next = nullptr;
  u32 nextKey = 0;
  for (u32 i = 0; i < m_Entries.Count(); ++i) {
    DataCacheEntry* entry = PointerAt<DataCacheEntry>(m_Entries.PayloadAt(i));
    // Flags of 0 mark an entry still waiting. The comparison is strict, so of priorities 5, 9 and
    // 9 the first 9 wins.
    if (entry->flags == 0 && (!next || entry->priority > next->priority)) {
      next = entry;
      nextKey = m_Entries.KeyAt(i);
    }
  }
  m_Mutex.Leave();
  if (!next) return;
  SoundData* record = engine ? engine->FindResource(nextKey) : nullptr;
  WaveData* wave = record && record->kind == 10 ? record->data : nullptr;
  if (!wave || !(wave->Flags() & WaveData::kStreamed)) {
    // The record has gone (or no longer streams): its entry goes too.
    m_Mutex.Enter();
    m_Entries.Remove(nextKey);
    m_Mutex.Leave();
    Drop(next);
    return;
  }
  // The key may name a different wave than when it was queued, so size and wave are taken afresh.
  next->size = HeadSize(*wave);
  next->wave = wave;
  if (!Reserve(next)) {
    if (m_Waiting) --m_Waiting;
    return;
  }
  m_RequestWave = wave;
  m_RequestBuffer = next->buffer;
  m_RequestSize = next->size;
  m_BytesRead = 0;
  m_Loading = next;
  ++m_LoadsStarted;
  // Must come last: the loader reads the request fields only after it sees kRequested, and the
  // exchange makes the writes above visible to it.
  m_LoadState.exchange(kRequested, std::memory_order_acq_rel);
}

// Runs without the cache mutex and touches only the request fields and the buffer. m_BytesRead is
// written before kDone, so whoever sees that state also sees the count.
void DataCache::LoaderStep() {
  if (m_LoadState.load(std::memory_order_acquire) != kRequested) return;
  m_BytesRead = m_RequestWave ? ReadHead(*m_RequestWave, m_RequestBuffer, m_RequestSize) : 0;
  m_LoadState.exchange(kDone, std::memory_order_acq_rel);
}

void DataCache::ReleaseUnkept() {
  CacheLock lock(m_Mutex);
  AwaitLoad();
  m_Waiting = 0;
  m_Mutex.Enter();
  const u32 n = m_Entries.Count();
  DataCacheEntry** taken = n ? new (std::nothrow) DataCacheEntry*[n] : nullptr;
  u32* keys = n ? new (std::nothrow) u32[n] : nullptr;
  if (n && (!taken || !keys)) {
    // Without memory for the sort the entries are walked in place.
    for (u32 i = m_Entries.Count(); i-- > 0;) {
      DataCacheEntry* entry = PointerAt<DataCacheEntry>(m_Entries.PayloadAt(i));
      if (entry->flags & DataCacheEntry::kKept) continue;
      // Walking from the end means that a removal shifts only entries already visited.
      m_Entries.RemoveOrdered(i);
      Drop(entry);
    }
  } else {
    for (u32 i = 0; i < n; ++i) {
      taken[i] = PointerAt<DataCacheEntry>(m_Entries.PayloadAt(i));
      keys[i] = m_Entries.KeyAt(i);
    }
    m_Entries.Clear();
    m_Entries.SetDeferredSort(true);
    for (u32 i = 0; i < n; ++i) {
      if (taken[i]->flags & DataCacheEntry::kKept) m_Entries.Insert(keys[i], &taken[i]);
      else Drop(taken[i]);
    }
    m_Entries.SetDeferredSort(false);
  }
  m_Mutex.Leave();
  delete[] taken;
  delete[] keys;
  m_Waiting = 0;
}

// Has to run while the wave is alive, because Drop writes its cacheLink. The walk is needed since
// the caller has the wave but not its key.
void DataCache::ForgetWave(const WaveData* wave) {
  CacheLock lock(m_Mutex);
  if (!wave) return;
  m_Mutex.Enter();
  for (u32 i = 0; i < m_Entries.Count(); ++i) {
    DataCacheEntry* entry = PointerAt<DataCacheEntry>(m_Entries.PayloadAt(i));
    if (entry->wave != wave) continue;
    m_Entries.RemoveOrdered(i);
    m_Mutex.Leave();
    Drop(entry);
    return;
  }
  m_Mutex.Leave();
}

void DataCache::Clear() {
  CacheLock lock(m_Mutex);
  AwaitLoad();
  m_Mutex.Enter();
  // Drop does not touch the table, so the index stays good; the table is then emptied of the dead
  // pointers.
  for (u32 i = 0; i < m_Entries.Count(); ++i) Drop(PointerAt<DataCacheEntry>(m_Entries.PayloadAt(i)));
  m_Entries.Clear();
  m_Pending.clear();
  m_Mutex.Leave();
  m_Waiting = 0;
}

// ---- The release queue.

ReleaseQueue::ReleaseQueue() {
  m_Mutex.Init();
  m_Objects.Init(sizeof(Releasable*), 16, false);
}

ReleaseQueue::~ReleaseQueue() {
  DrainReleases();
  m_Mutex.Destroy();
}

void ReleaseQueue::DeferRelease(Releasable* object) {
  if (!object) return;
  if (object->CanDelete()) {
    delete object;
    return;
  }
  if (object->queued) return;
  m_Mutex.Enter();
  // Set only when the append worked, so that after a failure a later call can try again.
  if (m_Objects.Append(&object) >= 0) object->queued = 1;
  m_Mutex.Leave();
}

void ReleaseQueue::ProcessReleases() {
  m_Mutex.Enter();
  for (u32 i = 0; i < m_Objects.Count();) {
    Releasable* object = PointerAt<Releasable>(m_Objects.At(i));
    if (object->CanDelete()) {
      // The next object moves into slot i, so i stays put: with A, B, C and A removed, B is looked
      // at next.
      m_Objects.RemoveOrdered(i);
      delete object;
    } else {
      ++i;
    }
  }
  m_Mutex.Leave();
}

// Deletes without asking CanDelete, so whatever made the objects wait must be over by now.
void ReleaseQueue::DrainReleases() {
  m_Mutex.Enter();
  for (u32 i = 0; i < m_Objects.Count(); ++i) delete PointerAt<Releasable>(m_Objects.At(i));
  m_Objects.Free();
  m_Mutex.Leave();
}

u32 ReleaseQueue::Count() const {
  m_Mutex.Enter();
  const u32 n = m_Objects.Count();
  m_Mutex.Leave();
  return n;
}

// ---- The clustering set.

void ClusterSet::Configure(s32 lifetime, s16 weight, s16 distance, u32 angleProportionPercent, f32 gain) {
  minimumLifetime = lifetime;
  maxWeight = weight;
  maxDistance = distance;
  angleProportion = static_cast<f32>(std::min(angleProportionPercent, 100u)) * 0.01f;
  gainPerElement = gain;
}

const f32* ClusterSet::MicroPosition(EngineBase* engine) const {
  const MixState* mix = engine ? engine->GetMixState() : nullptr;
  if (!mix || micro < 0 || micro >= static_cast<s32>(MixState::kMicros)) return nullptr;
  return mix->Micro(static_cast<u32>(micro)).current.position;
}

// firstFree is never above the lowest empty slot, so the search can start there. With slots 0, 1
// and 3 taken, the cluster goes into 2 and firstFree skips 3 to become 4.
bool ClusterSet::Add(SoundObject* cluster) {
  if (!cluster || count >= static_cast<s32>(kClusters)) return false;
  s32 slot = firstFree;
  while (slot < static_cast<s32>(kClusters) && clusters[slot]) ++slot;
  if (slot >= static_cast<s32>(kClusters)) return false;
  clusters[slot] = cluster;
  ++count;
  firstFree = slot + 1;
  while (firstFree < static_cast<s32>(kClusters) && clusters[firstFree]) ++firstFree;
  return true;
}

void ClusterSet::FrameStep(EngineBase* engine, f32) {
  bool moved = false;
  const MixState* mix = engine ? engine->GetMixState() : nullptr;
  if (mix && micro >= 0 && micro < static_cast<s32>(MixState::kMicros)) {
    const MicroTransform& now = mix->Micro(static_cast<u32>(micro)).current;
    // Compared with the values stored at the last detected move, not with the previous frame, so
    // slow drift adds up: at 0.4 of the threshold per frame, the third frame triggers at 1.2.
    for (u32 i = 0; i < 3 && !moved; ++i)
      moved = std::fabs(now.position[i] - microPosition[i]) > kMoveThreshold ||
              std::fabs(now.rows[2][i] - microAxis[i]) > kMoveThreshold;
    if (moved) {
      std::memcpy(microPosition, now.position, sizeof(microPosition));
      std::memcpy(microAxis, now.rows[2], sizeof(microAxis));
      ++movedFrames;
    }
  }
  for (u32 slot = 0; slot < kClusters; ++slot) {
    SoundObject* cluster = clusters[slot];
    // A cluster asked to stop is left to its table, which stops and releases it.
    if (!cluster || cluster->request == SoundObject::kRequestStop) continue;
    auto* member = dynamic_cast<ClusterMember*>(cluster);
    if (moved && member) member->SetRecluster();
    if (member) member->ClusterUpdate(engine);
    else cluster->Update(engine);
  }
}

// Compares addresses only and does not delete the cluster. Lowering firstFree keeps Add's starting
// point right: freeing slot 1 while it is 4 sets it to 1.
bool ClusterSet::Remove(const SoundObject* cluster) {
  for (u32 slot = 0; cluster && slot < kClusters; ++slot)
    if (clusters[slot] == cluster) {
      clusters[slot] = nullptr;
      --count;
      firstFree = std::min(firstFree, static_cast<s32>(slot));
      return true;
    }
  return false;
}

}  // namespace SLib
