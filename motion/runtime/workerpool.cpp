#include "motion/runtime/workerpool.h"

#include <emmintrin.h>

#include <cstdio>
#include <new>
#include <thread>

#include "keel/core/system.h"
#include "keel/thread/event.h"
#include "keel/thread/threadbase.h"
#include "motion/runtime/allocator.h"
#include "motion/runtime/services.h"

namespace Motion {

u32 g_SystemProcessorCount = 0xFFFF;

// A worker thread: created suspended, resumed once its settings are in. Its ideal
// processor is kept, not enforced (Linux has no soft affinity), and its name stays with
// the object, not the system.
class WorkerThread final : public Keel::Thread {
 public:
  static constexpr u32 kStackSize = 0xC000;
  static constexpr const char* kName = "Motion worker thread";

  WorkerThread(WorkerPool* pool, u32 index, s32 idealProcessor)
      : pool(pool), index(index), idealProcessor(idealProcessor) {
    SetStackSize(kStackSize);
  }
  void Run() override { pool->WorkerLoop(index); }

  WorkerPool* pool;
  u32 index;
  s32 idealProcessor;
  const char* name = kName;
};

const char* WorkerThreadName(const WorkerThread& thread) { return thread.name; }
s32 WorkerThreadIdealProcessor(const WorkerThread& thread) { return thread.idealProcessor; }

namespace {

// Lets another thread on: a few pause instructions first, then the processor.
void Backoff(u32& spins) {
  if (++spins < 64) {
    _mm_pause();
  } else {
    std::this_thread::yield();
  }
}

}  // namespace

WorkerPool::WorkerPool() {
  if (g_SystemProcessorCount == 0xFFFF) g_SystemProcessorCount = Keel::GetSystemInfo().processorCount;
}

WorkerPool::~WorkerPool() {
  // Group 0 carries one stop record for each worker thread.
  u32 workers = 0;
  for (u32 i = 1; i < threadCount; ++i)
    if (threads[i]) ++workers;
  pending[0] = static_cast<s32>(workers);
  outstanding[0] = static_cast<s32>(workers);
  for (u32 i = 1; i < threadCount; ++i) {
    if (!threads[i]) continue;
    Push(Job{kStopMarker, 0, nullptr, nullptr});
    wakeEvents[i]->Set();
  }
  for (u32 i = 1; i < kMaxThreads; ++i) {
    if (threads[i]) {
      threads[i]->BlockUntilStopped(Keel::KEEL_INFINITE);
      threads[i]->~WorkerThread();
      LibraryFree(threads[i]);
      threads[i] = nullptr;
    }
    if (wakeEvents[i]) {
      wakeEvents[i]->~Event();
      LibraryFree(wakeEvents[i]);
      wakeEvents[i] = nullptr;
    }
  }
  g_WorkerCount = 0xFFFF;
  g_SystemProcessorCount = 0xFFFF;
  g_ProcessorListCount = 0;
}

void WorkerPool::Start() {
  u32 n = g_WorkerCount < g_SystemProcessorCount ? g_WorkerCount : g_SystemProcessorCount;
  // The handle, event and processor tables have 16 entries.
  if (n > kMaxThreads) n = kMaxThreads;
  if (n == 0) n = 1;
  if (g_ProcessorListCount == 0) {
    for (u32 i = 0; i < n; ++i) g_ProcessorList[i] = static_cast<s32>(i);
    g_ProcessorListCount = n;
  }
  threadCount = 1;
  for (u32 i = 1; i < n; ++i) {
    void* eventStorage = LibraryAlloc(sizeof(Keel::Event));
    void* threadStorage = LibraryAlloc(sizeof(WorkerThread));
    if (!eventStorage || !threadStorage) {
      LibraryFree(eventStorage);
      LibraryFree(threadStorage);
      break;
    }
    wakeEvents[i] = new (eventStorage) Keel::Event(false, true);
    const s32 ideal = i < g_ProcessorListCount ? g_ProcessorList[i] : static_cast<s32>(i);
    threads[i] = new (threadStorage) WorkerThread(this, i, ideal);
    if (!threads[i]->Start()) {
      threads[i]->~WorkerThread();
      LibraryFree(threads[i]);
      threads[i] = nullptr;
      break;
    }
    threadCount = i + 1;
  }
  if (threadCount < n)
    std::fprintf(stderr, "Motion: %u of %u worker threads could not be started; parallel loops use fewer threads\n",
                 n - threadCount, n - 1);
  usableCount = threadCount < maxThreads ? threadCount : maxThreads;
}

void WorkerPool::Push(const Job& job) {
  u32 spins = 0;
  for (;;) {
    const u32 committed = consumerCommit.load();
    const u32 reserved = producerReserve.load();
    const u32 used = reserved - committed;
    if (used > kRingRecords) {  // read while others moved on
      Backoff(spins);
      continue;
    }
    if (used == kRingRecords) {
      // Full: run one queued record here, so that threads that all push at once
      // cannot wait for each other for ever.
      Job queued;
      if (TakeJob(&queued)) Execute(queued, 1);
      else Backoff(spins);
      continue;
    }
    u32 expected = reserved;
    if (!producerReserve.compare_exchange_strong(expected, reserved + 1)) continue;
    ring[reserved % kRingRecords] = job;
    // Records become visible in the order in which they were reserved.
    for (u32 wait = 0;;) {
      expected = reserved;
      if (producerCommit.compare_exchange_weak(expected, reserved + 1)) break;
      Backoff(wait);
    }
    return;
  }
}

bool WorkerPool::TakeJob(Job* job) {
  for (;;) {
    const u32 reserved = consumerReserve.load();
    const u32 available = producerCommit.load() - reserved;
    if (available > kRingRecords || available == 0) return false;
    u32 expected = reserved;
    if (!consumerReserve.compare_exchange_strong(expected, reserved + 1)) continue;
    *job = ring[reserved % kRingRecords];
    // Slots are released in reservation order; Push reuses a slot only after its release.
    for (u32 wait = 0;;) {
      expected = reserved;
      if (consumerCommit.compare_exchange_weak(expected, reserved + 1)) break;
      Backoff(wait);
    }
    return true;
  }
}

s32 WorkerPool::AcquireGroup(s32 k) {
  for (u32 g = 0; g < kGroups; ++g) {
    s32 expected = 0;
    if (outstanding[g].compare_exchange_strong(expected, k)) {
      pending[g] = k;
      return static_cast<s32>(g);
    }
  }
  return -1;
}

bool WorkerPool::Execute(const Job& job, s32 onCallingThread) {
  if (job.marker == kRunMarker) {
    pending[job.group].fetch_sub(1);
    job.task(job.argument, onCallingThread);
    outstanding[job.group].fetch_sub(1);
    return true;
  }
  if (job.marker == kStopMarker) {
    pending[job.group].fetch_sub(1);
    outstanding[job.group].fetch_sub(1);
    return false;
  }
  return true;
}

bool WorkerPool::AnyGroupBusy() const {
  for (u32 g = 0; g < kGroups; ++g)
    if (outstanding[g].load() != 0) return true;
  return false;
}

void WorkerPool::Run(u32 count, WorkerTask task, void* const* arguments) {
  if (count == 0) return;
  u32 n = count < usableCount ? count : usableCount;
  if (n == 0) n = 1;  // a pool not started yet runs on the calling thread
  if (n == 1) {
    task(arguments ? arguments[0] : nullptr, 1);
    return;
  }
  const s32 g = AcquireGroup(static_cast<s32>(n - 1));
  if (g < 0) {
    // All 16 groups busy: the same tasks, one after another, on this thread.
    if (!reportedAllGroupsBusy.exchange(true))
      std::fprintf(stderr, "Motion: more than 16 parallel loops at once; the extra ones run on their calling threads\n");
    for (u32 i = 0; i < n; ++i) task(arguments ? arguments[i] : nullptr, 1);
    return;
  }
  for (u32 i = 1; i < n; ++i) {
    Push(Job{kRunMarker, static_cast<u32>(g), task, arguments ? arguments[i] : nullptr});
    if (wakeEvents[i]) wakeEvents[i]->Set();
  }
  task(arguments ? arguments[0] : nullptr, 1);
  // Help while the run's records are queued; the records taken may be another run's.
  while (pending[g].load() > 0) {
    Job job;
    if (!TakeJob(&job)) break;
    Execute(job, 1);
  }
  u32 spins = 0;
  while (outstanding[g].load() > 0) Backoff(spins);
}

void WorkerPool::WorkerLoop(u32 index) {
  for (;;) {
    wakeEvents[index]->Wait();
    for (u32 spins = 0;;) {
      Job job;
      if (!TakeJob(&job)) {
        // Between the jobs of a busy step, stay awake.
        if (!AnyGroupBusy()) break;
        Backoff(spins);
        continue;
      }
      if (!Execute(job, 0)) return;
      if (outstanding[job.group].load() == 0) break;
      spins = 0;
    }
  }
}

}  // namespace Motion
