// Block loader and expander threads, the request queue and the read-buffer pool.
// Lock order: a thread's busy mutex, then the queue mutex, then a cache or the pool.
#include "engine/filesys/devices/blockloader.h"

#include <algorithm>

#include "engine/base/error/interface.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/timer/timer.h"
#include "engine/filesys/devices/blockcodec.h"
#include "engine/filesys/devices/compressedbigfilereader.h"
#include "keel/core/system.h"
#include "keel/thread/event.h"

namespace {

void DefaultSleep(u32 ms) { Keel::Sleep(ms); }

// A plain struct without a lock, read by the loader thread; replace it only while no loader runs.
BlockLoaderClock g_Clock{&TimerElapsedSeconds, &DefaultSleep};

std::atomic<PackRecoveryStep> g_RecoveryStep{nullptr};

std::mutex g_LoaderMutex;
BlockLoader* g_Loader = nullptr;

// Set by the expander thread when it runs; every Open waits for it.
thr::Event& ExpandThreadRunning() {
  // Allocated once and never deleted, so it serves each loader in turn. DetachReader resets it
  // when a loader goes away, which makes the next AttachReader wait for the new expander thread.
  static thr::Event* event = [] {
    auto* e = new thr::Event;
    e->Create("ExpandThreadRunning", true);
    return e;
  }();
  return *event;
}

// The record the user sees about a pack that cannot be read.
void PostBlockError(u32 code) {
  error::Interface* service = error::GetInterface();
  if (!service) return;
  error::ErrorRecord record;
  record.Init();
  record.second = 0;
  record.code = code;
  service->Post(record);
}

// A smaller priority number wins before anything else, so read-ahead at 0 precedes a demanded
// block at 2. At equal priority demanded blocks lead, then requests are grouped by reader and
// ordered by file position, so that each reader's pack is read forwards.
bool ComesFirst(const BlockRequest& a, const BlockRequest& b) {
  if (a.priority != b.priority) return a.priority < b.priority;
  if (a.demand != b.demand) return a.demand > b.demand;
  if (a.owner != b.owner) return std::less<const void*>()(a.owner, b.owner);
  return a.block.filePosition < b.block.filePosition;
}

}  // namespace

void SetBlockLoaderClock(const BlockLoaderClock& clock) { g_Clock = clock; }
const BlockLoaderClock& GetBlockLoaderClock() { return g_Clock; }

void SetPackRecoveryStep(PackRecoveryStep step) { g_RecoveryStep.store(step); }

// Blocks until the pack opens again, trying once a second. The stop callback is asked only after a
// failed Reopen; without a callback the loop ends only on success. On false the reader is left
// without a reopened handle.
bool RecoverFailedPack(CompressedBigFileReader* reader, bool (*stopRequested)(void*), void* context) {
  reader->CloseHandle();
  if (PackRecoveryStep step = g_RecoveryStep.load()) step(reader);
  while (!reader->Reopen()) {
    if (stopRequested && stopRequested(context)) return false;
    g_Clock.sleep(1000);
  }
  return true;
}

// ---- ReadBufferPool -----------------------------------------------------------

ReadBufferPool::~ReadBufferPool() {
  for (auto& [buffer, size] : m_Free) mem::AllocatorFree(buffer);
  for (auto& [buffer, size] : m_InUse) mem::AllocatorFree(buffer);
}

u8* ReadBufferPool::Acquire(u32* size) {
  std::lock_guard lock(m_Mutex);
  u8* buffer = nullptr;
  u32 have = 0;
  if (m_Free.empty()) {
    buffer = static_cast<u8*>(mem::AllocatorAlloc(m_Size, 64));
    have = m_Size;
  } else {
    auto lowest = m_Free.begin();
    buffer = lowest->first;
    have = lowest->second;
    m_Free.erase(lowest);
    // Buffers made before a Raise are smaller than m_Size and are enlarged here, when they are
    // next taken.
    if (have < m_Size) {
      u8* grown = static_cast<u8*>(mem::AllocatorRealloc(buffer, m_Size, 64));
      if (!grown) {
        // The old buffer goes back with its old size, so it stays owned by the pool and can be
        // tried again.
        m_Free.emplace(buffer, have);
        return nullptr;
      }
      buffer = grown;
      have = m_Size;
    }
  }
  if (!buffer) return nullptr;
  m_InUse.emplace(buffer, have);
  if (size) *size = have;
  return buffer;
}

void ReadBufferPool::Release(u8* buffer) {
  std::lock_guard lock(m_Mutex);
  auto it = m_InUse.find(buffer);
  // A pointer the pool has not lent out is ignored, which also makes a second Release of the same
  // buffer harmless.
  if (it == m_InUse.end()) return;
  m_Free.emplace(it->first, it->second);
  m_InUse.erase(it);
}

void ReadBufferPool::Raise(u32 size) {
  std::lock_guard lock(m_Mutex);
  m_Size = std::max(m_Size, size);
}

u32 ReadBufferPool::Size() {
  std::lock_guard lock(m_Mutex);
  return m_Size;
}

// ---- BlockExpander ------------------------------------------------------------

BlockExpander::BlockExpander(BlockLoader& loader) : m_Loader(loader) {
  m_ProcessedEvent.Create("BlockExpandingProcessedWakeUpEvent", false);
  m_RequestEvent.Create("BlockExpandingRequestWakeUpEvent", false);
}

// The flag goes first so that the thread starts no further expansion, the event wakes it if it
// waits, and taking m_Busy waits for an expansion in progress. m_Busy stays held until Resume, so
// the two calls must be paired.
void BlockExpander::Pause() {
  m_Paused.store(true);
  m_RequestEvent.Set();
  m_Busy.lock();
}

void BlockExpander::Resume() {
  m_Paused.store(false);
  m_Busy.unlock();
  m_RequestEvent.Set();
}

// The stop state is stored before the event is set; the woken thread then finds it at its next
// loop test instead of waiting again.
void BlockExpander::StopThread() {
  m_State.store(STATE_STOP_REQUESTED, std::memory_order_release);
  m_Paused.store(true);
  m_RequestEvent.Set();
  Stop();
}

u32 BlockExpander::Run() {
  ExpandThreadRunning().Set();
  while (!IsStopRequested()) {
    if (m_Paused.load()) {
      Keel::Sleep(1);
      continue;
    }
    // The endless wait is entered only when no request has a loaded buffer. ExpandOne also returns
    // true when it merely lacked a slot, so that case is retried.
    if (!ExpandOne()) m_RequestEvent.Wait(Keel::KEEL_INFINITE);
  }
  return 0;
}

// Expands the first loaded request; false when there was none.
bool BlockExpander::ExpandOne() {
  std::unique_lock busy(m_Busy);
  BlockRequest request;
  {
    std::lock_guard lock(m_Loader.m_QueueMutex);
    // The queue is kept sorted, so the first entry with a buffer is the most urgent one that can
    // be expanded.
    const auto it = std::find_if(m_Loader.m_Queue.begin(), m_Loader.m_Queue.end(),
                                 [](const BlockRequest& r) { return r.buffer != nullptr; });
    if (it == m_Loader.m_Queue.end()) return false;
    // A copy is taken and the entry stays queued during the expansion, so that a reader can still
    // mark it as demanded meanwhile.
    request = *it;
  }
  BlockCache* cache = request.owner->Cache();
  BlockCacheSlot* slot = cache->SlotForExpansion();
  if (!slot) {
    // Every slot is pinned, demanded or reserved: wait for a reader to finish its copy.
    busy.unlock();
    // The busy mutex is released first, since Pause would otherwise have to sit out this wait.
    m_RequestEvent.Wait(1);
    return true;
  }
  const BlockDescriptor& block = request.block;
  const bool expanded =
      cache->GrowSlot(slot, block.uncompressedSize) &&
      ExpandBlock(cache->Method(), request.buffer, block.storedSize, slot->buffer, slot->capacity,
                  block.uncompressedSize);
  if (expanded) cache->FillSlot(slot, request.owner, block);
  // The queued entry still names this buffer until it is erased below. RemoveReader cannot release
  // it a second time in between, because it must first get m_Busy through Pause.
  m_Loader.m_Pool.Release(request.buffer);
  bool processed = false;
  {
    std::lock_guard lock(m_Loader.m_QueueMutex);
    // The queue was unlocked during the expansion and may have been sorted or changed, so the
    // entry is looked up again by owner and file position.
    const s32 index = m_Loader.FindQueued(request.owner, block.filePosition);
    if (index >= 0) {
      const BlockRequest queued = m_Loader.m_Queue[index];
      m_Loader.m_Queue.erase(m_Loader.m_Queue.begin() + index);
      if (expanded) {
        // The demand flag is read from the queue entry, not from the earlier copy, to catch a
        // demand made during the expansion. A demanded slot cannot be reused by SlotForExpansion
        // before its reader has pinned and unpinned it.
        cache->SetSlotState(slot, queued.demand ? kSlotDemanded : kSlotReady);
      } else {
        cache->FreeSlot(slot);
        m_Loader.RecordFailure(queued);
      }
      processed = true;
    } else {
      cache->FreeSlot(slot);
    }
  }
  // Set once the queue is free: the woken reader asks for its next block under it.
  if (processed) m_ProcessedEvent.Set();
  return true;
}

// ---- BlockLoader --------------------------------------------------------------

BlockLoader::BlockLoader(u32 readBufferSize) : m_Pool(readBufferSize + 64), m_Expander(*this) {
  m_WakeEvent.Create("BlockLoadingRequestWakeUpEvent", false);
  m_ExpanderStarted.Create("ExpanderStarted", true);
}

BlockLoader::~BlockLoader() {
  // Both threads must have ended before the queue is walked without its mutex.
  Stop();
  for (auto& request : m_Queue)
    if (request.buffer) m_Pool.Release(request.buffer);
}

BlockLoader* BlockLoader::Instance() {
  std::lock_guard lock(g_LoaderMutex);
  return g_Loader;
}

// The first reader creates the loader, whose thread in turn starts the expander; later readers
// only raise the buffer size. Each call adds one to m_OpenReaders and must be matched by one
// DetachReader.
BlockLoader* BlockLoader::AttachReader(u32 readBufferSize) {
  BlockLoader* loader;
  {
    std::lock_guard lock(g_LoaderMutex);
    if (!g_Loader) {
      g_Loader = new BlockLoader(readBufferSize);
      g_Loader->Start("Compression block loader", 2, 3, 16384);
      // Both threads are known before anyone may stop them.
      g_Loader->m_ExpanderStarted.Wait(Keel::KEEL_INFINITE);
    } else {
      g_Loader->RaiseBufferSize(readBufferSize);
    }
    std::lock_guard queue(g_Loader->m_QueueMutex);
    ++g_Loader->m_OpenReaders;
    loader = g_Loader;
  }
  ExpandThreadRunning().Wait(Keel::KEEL_INFINITE);
  return loader;
}

// The last reader to leave stops and deletes the loader. g_LoaderMutex is held throughout, so an
// AttachReader at the same time waits and then builds a new loader.
void BlockLoader::DetachReader(CompressedBigFileReader* reader) {
  std::lock_guard lock(g_LoaderMutex);
  if (!g_Loader || g_Loader->RemoveReader(reader) != 0) return;
  g_Loader->Stop();
  delete g_Loader;
  g_Loader = nullptr;
  ExpandThreadRunning().Reset();
}

void BlockLoader::Stop() {
  m_Expander.StopThread();
  m_State.store(STATE_STOP_REQUESTED, std::memory_order_release);
  m_Paused.store(true);
  m_WakeEvent.Set();
  WorkerThreadBase::Stop();
}

// Stops the expander before the loader and returns with both busy mutexes held, after any load or
// expansion in progress has ended. Resume releases them in the opposite order.
void BlockLoader::Pause() {
  m_Expander.Pause();
  m_Paused.store(true);
  m_WakeEvent.Set();
  m_Busy.lock();
}

void BlockLoader::Resume() {
  m_Paused.store(false);
  m_Busy.unlock();
  m_WakeEvent.Set();
  m_Expander.Resume();
}

std::vector<BlockRequest> BlockLoader::QueueCopy() {
  std::lock_guard lock(m_QueueMutex);
  return m_Queue;
}

// The caller holds m_QueueMutex. The sort is stable, so requests that compare equal keep their
// order of arrival.
void BlockLoader::Sort() { std::stable_sort(m_Queue.begin(), m_Queue.end(), ComesFirst); }

s32 BlockLoader::FindQueued(const CompressedBigFileReader* reader, u64 filePosition) const {
  for (size_t i = 0; i < m_Queue.size(); ++i)
    if (m_Queue[i].Is(reader, filePosition)) return static_cast<s32>(i);
  return -1;
}

u32 BlockLoader::Prefetch(u32 count, const BlockDescriptor& block, CompressedBigFileReader* reader, bool demandMode) {
  u32 added;
  {
    std::lock_guard lock(m_QueueMutex);
    added = PrefetchLocked(count, block, reader, demandMode);
  }
  // Set once the queue is free, so that the loader does not wake only to wait for the mutex.
  if (added) m_WakeEvent.Set();
  return added;
}

// The caller holds m_QueueMutex. Walks up to count blocks along the chain, each found from the end
// of the one before, and returns how many requests were added. Blocks that already have a slot or
// a request are not queued twice.
u32 BlockLoader::PrefetchLocked(u32 count, BlockDescriptor block, CompressedBigFileReader* reader, bool demandMode) {
  u32 added = 0;
  bool changed = false;
  bool raise = false;
  const u32 priority = reader->Priority();
  BlockCache* cache = reader->Cache();
  for (u32 j = 0; j < count; ++j) {
    const BlockDescriptor next = reader->FindBlock(block.End());
    if (next.IsNull()) break;  // end of the chain: what was queued is still sorted
    if (cache->StateOf(next, reader) == kSlotNone) {
      BlockRequest* queued = nullptr;
      for (auto& r : m_Queue)
        if (r.owner == reader && r.block.SameRange(next)) {
          queued = &r;
          break;
        }
      if (queued && demandMode && queued->priority != priority) {
        queued->priority = priority;
        queued->stamp = g_Clock.now();
        raise |= priority < 2;
        changed = true;
      } else if (queued) {
        // Read-ahead gets less urgent with distance: a reader at priority 1 queues its next three
        // blocks at 1, 3 and 5. An entry that is already more urgent keeps its priority.
        const u32 p = priority + 2 * j;
        if (queued->priority > p) {
          queued->priority = p;
          queued->stamp = g_Clock.now();
        }
        if (j == 0) raise |= priority < 2;
        changed = true;
      } else {
        BlockRequest request;
        request.owner = reader;
        request.block = next;
        request.priority = demandMode ? priority : priority + 2 * j;
        request.stamp = g_Clock.now();
        m_Queue.push_back(request);
        ++added;
      }
    } else {
      cache->Touch(block.start, reader);
    }
    block = next;
  }
  // For a reader below priority 2, Run loads only requests whose priority equals the reader's own,
  // so entries queued at 3 or 5 would stay waiting. Once the reader's next block turns out to be
  // queued already, all its requests are lifted to its priority.
  if (raise)
    for (auto& r : m_Queue)
      if (r.owner == reader && r.priority != priority) {
        r.priority = priority;
        r.stamp = g_Clock.now();
      }
  // In demand mode the sort is needed even if nothing was added here, because DemandLocked has
  // just appended its own request at the end.
  if (added || demandMode || changed) Sort();
  return added;
}

void BlockLoader::Demand(CompressedBigFileReader* reader, const BlockDescriptor& block) {
  bool wake;
  {
    std::lock_guard lock(m_QueueMutex);
    wake = DemandLocked(reader, block);
  }
  if (wake) m_WakeEvent.Set();
}

// The caller holds m_QueueMutex. Returns true when the loader has something new to read and must
// be woken. The cases are tried in order: block already expanded, being read right now, still
// queued, and finally unknown, which adds a request.
bool BlockLoader::DemandLocked(CompressedBigFileReader* reader, const BlockDescriptor& block) {
  const u32 priority = reader->Priority();
  // Already expanded: only keep the read-ahead going (the caller pins it itself).
  if (reader->Cache()->FindAndTouch(block.start, reader)) return PrefetchLocked(2, block, reader, false) != 0;
  if (!m_Queue.empty()) {
    if (m_Loading.Is(reader, block.filePosition)) {
      const s32 index = FindQueued(reader, block.filePosition);
      if (index >= 0) {
        BlockRequest& queued = m_Queue[index];
        // The read in progress goes on; the flag makes the expander keep the finished slot for
        // this reader.
        queued.demand = 1;
        queued.priority = priority;
        queued.stamp = g_Clock.now();
        return PrefetchLocked(2, queued.block, reader, false) != 0;
      }
    }
    // The reader's read-ahead that has not been loaded yet is cancelled.
    std::erase_if(m_Queue, [&](const BlockRequest& r) {
      // Entries with a buffer are kept because their read is already done, and the block being
      // read is kept because Run looks its entry up to attach the buffer.
      return r.owner == reader && r.demand == 0 && !r.buffer && !r.Is(m_Loading.owner, m_Loading.block.filePosition);
    });
  }
  const s32 index = FindQueued(reader, block.filePosition);
  if (index >= 0) {
    BlockRequest& queued = m_Queue[index];
    if (queued.demand == 0) {
      queued.demand = 1;
      queued.priority = priority;
      queued.stamp = g_Clock.now();
      Sort();
    }
    // The loader needs no wake-up, as no request was added.
    return false;
  }
  BlockRequest request;
  request.owner = reader;
  request.block = block;
  request.demand = 1;
  request.priority = priority;
  request.stamp = g_Clock.now();
  m_Queue.push_back(request);
  // In demand mode the two following blocks get the same priority as the demanded one, whose
  // demand flag still sorts it ahead of them.
  PrefetchLocked(2, block, reader, true);
  return true;
}

u32 BlockLoader::RemoveReader(CompressedBigFileReader* reader) {
  // A recovery of this reader's pack in progress gives up, so that the close does not wait on it.
  m_Removing.store(reader);
  m_Expander.Pause();
  m_Paused.store(true);
  m_WakeEvent.Set();
  // With both busy mutexes held, neither thread is working on a request of this reader, so its
  // entries and buffers can be dropped. The busy mutexes come before the queue mutex, as the lock
  // order demands.
  std::lock_guard busy(m_Busy);
  u32 left;
  {
    std::lock_guard lock(m_QueueMutex);
    std::erase_if(m_Queue, [&](const BlockRequest& r) {
      if (r.owner != reader) return false;
      // A loaded entry owns its pool buffer, which would stay marked as in use if the entry were
      // simply erased.
      if (r.buffer) m_Pool.Release(r.buffer);
      return true;
    });
    std::erase_if(m_Failures, [&](const BlockRequest& r) { return r.owner == reader; });
    if (m_Loading.owner == reader) m_Loading = BlockRequest{};
    if (m_OpenReaders) --m_OpenReaders;
    left = m_OpenReaders;
    m_Paused.store(false);
  }
  m_Removing.store(nullptr);
  m_Expander.Resume();
  return left;
}

void BlockLoader::RecordFailure(const BlockRequest& request) {
  // Failed read-ahead is dropped silently, since no reader waits for it; a later demand queues the
  // block afresh. The caller holds m_QueueMutex.
  if (request.demand) m_Failures.push_back(request);
}

// A recorded failure is removed when it is reported, so each one is delivered once and the reader
// may demand the block again.
bool BlockLoader::TakeFailure(const CompressedBigFileReader* reader, const BlockDescriptor& block) {
  std::lock_guard lock(m_QueueMutex);
  if (HasStopped()) {
    // Blocks already loaded are still expanded; anything else will never come.
    const s32 index = FindQueued(reader, block.filePosition);
    // An expanded block has left the queue as well and gives true here, so the cache has to be
    // checked before this answer is relied on.
    return index < 0 || !m_Queue[index].buffer;
  }
  for (size_t i = 0; i < m_Failures.size(); ++i)
    if (m_Failures[i].Is(reader, block.filePosition)) {
      m_Failures.erase(m_Failures.begin() + i);
      return true;
    }
  return false;
}

BlockLoader::LoadResult BlockLoader::Load(const BlockRequest& request, u8* buffer, u32 bufferSize) {
  const BlockDescriptor& block = request.block;
  // Only this request fails; the loader carries on, unlike after kUnreadable.
  if (block.storedSize > bufferSize) return LoadResult::kTooBig;
  CompressedBigFileReader* reader = request.owner;
  // The first attempt reads directly; each later one first closes and reopens the pack through
  // RecoverFailedPack.
  for (u32 attempt = 0; attempt < kLoadAttempts; ++attempt) {
    if (attempt > 0) {
      struct Context {
        BlockLoader* loader;
        const CompressedBigFileReader* owner;
      } context{this, reader};
      const bool reopened = RecoverFailedPack(
          reader,
          [](void* c) {
            const auto* context = static_cast<const Context*>(c);
            return context->loader->IsStopRequested() || context->loader->m_Removing.load() == context->owner;
          },
          &context);
      if (!reopened) return LoadResult::kAbandoned;
    }
    // The checksum covers the stored bytes, so damage is found before any decoder sees them. A
    // short read, a mismatch or a nonzero high word all lead to the next attempt.
    if (reader->Seek(block.filePosition) && reader->ReadRaw(buffer, block.storedSize) &&
        BlockCrc32(buffer, block.storedSize, 0) == block.checksum && block.checksumHigh == 0)
      return LoadResult::kLoaded;
  }
  return LoadResult::kUnreadable;
}

u32 BlockLoader::Run() {
  m_Expander.Start("Compression block expand", 2, 3, 16384);
  m_ExpanderStarted.Set();
  while (!IsStopRequested()) {
    if (m_Paused.load()) {
      Keel::Sleep(1);
      continue;
    }
    if (HasStopped()) {
      // A block stayed unreadable: nothing more is loaded until the last reader closes.
      m_WakeEvent.Wait(1000);
      continue;
    }
    std::unique_lock busy(m_Busy);
    BlockRequest chosen;
    {
      std::lock_guard lock(m_QueueMutex);
      const f32 now = g_Clock.now();
      for (size_t i = 0; i < m_Queue.size();) {
        const BlockRequest& r = m_Queue[i];
        const u32 ownerPriority = r.owner->Priority();
        // Readers at priority 2 or above get any of their requests loaded. Below that the
        // priorities must match: with a reader at 1, an entry at 3 is passed over until
        // PrefetchLocked raises it.
        if (!r.buffer && (r.priority == ownerPriority || ownerPriority >= 2)) {
          chosen = r;
          break;
        }
        // Only entries passed over before the chosen one are checked for age. Demanded and loaded
        // entries do not go stale.
        if (r.demand == 0 && !r.buffer && now - r.stamp > kStaleSeconds) {
          m_Queue.erase(m_Queue.begin() + i);
        } else {
          ++i;
        }
      }
      // Published under the queue mutex so that DemandLocked can recognise the block being read
      // and leave its entry alone.
      m_Loading = chosen;
    }
    if (!chosen.owner) {
      // Released before the endless wait, or Pause and RemoveReader would block on m_Busy until
      // the next request came.
      busy.unlock();
      m_WakeEvent.Wait(Keel::KEEL_INFINITE);
      continue;
    }
    u32 bufferSize = 0;
    u8* buffer = m_Pool.Acquire(&bufferSize);
    // A missing buffer is treated like an abandoned load: the request is removed and, if demanded,
    // recorded as failed, but the loader does not stop.
    const LoadResult result = buffer ? Load(chosen, buffer, bufferSize) : LoadResult::kAbandoned;
    if (result == LoadResult::kUnreadable && !IsStopRequested()) {
      PostBlockError(kBlockUnreadableError);
      m_Stopped.store(true, std::memory_order_release);
    }
    bool handedOver = false;
    {
      std::lock_guard lock(m_QueueMutex);
      // The entry may have moved or gone while the queue was unlocked during the read, hence the
      // new lookup.
      const s32 index = FindQueued(chosen.owner, chosen.block.filePosition);
      if (result == LoadResult::kLoaded && index >= 0) {
        // From here the queue entry owns the buffer, and the expander or RemoveReader returns it
        // to the pool.
        m_Queue[index].buffer = buffer;
        handedOver = true;
      } else {
        if (buffer) m_Pool.Release(buffer);
        if (index >= 0 && result != LoadResult::kLoaded) {
          RecordFailure(m_Queue[index]);
          m_Queue.erase(m_Queue.begin() + index);
        }
      }
      m_Loading = BlockRequest{};
    }
    // The events are set once the queue is free. Waiting readers look again and find a failure.
    if (handedOver) {
      m_Expander.WakeUp();
    } else if (result != LoadResult::kLoaded) {
      m_Expander.ProcessedEvent().Set();
    }
  }
  return 0;
}
