// The physics worker pool: the library's parallel loops run on up to 15 worker
// threads together with the thread that starts the loop. A run hands one task
// function and per-task arguments to the pool; the calling thread runs the first task
// itself, helps with queued records until its own have all been taken, and returns
// when every task of its run has finished. Records go through one lock-free ring of
// 32 records that any number of threads fill and empty; each run owns one of 16
// groups whose counts say how many of its records are not yet taken and not yet
// finished. The pool takes no lock and allocates nothing per run.
#pragma once

#include <atomic>

#include "keel/core/types.h"
#include "motion/runtime/service.h"

namespace Keel {
class Event;
}

namespace Motion {

// A parallel loop's task: its argument and whether it runs on the thread that started
// the loop (1) or on a worker thread (0).
using WorkerTask = void (*)(void* argument, s32 onCallingThread);

class WorkerThread;

class WorkerPool final : public Service {
 public:
  static constexpr u32 kMaxThreads = 16;
  static constexpr u32 kRingRecords = 32;
  static constexpr u32 kGroups = 16;
  static constexpr u32 kRunMarker = 0x1DE3F0C7;
  static constexpr u32 kStopMarker = 0x1DE3F0C9;

  // A ring record: 24 bytes with a 64-bit task and argument.
  struct Job {
    u32 marker;
    u32 group;
    WorkerTask task;
    void* argument;
  };
  static_assert(sizeof(Job) == 24, "marker, group, task and argument");

  // Reads the system processor count when it is not set yet.
  WorkerPool();
  // Stops and joins the worker threads, then resets the worker configuration (worker
  // count 0xFFFF, system processor count 0xFFFF, no processor list).
  ~WorkerPool() override;

  // Sizes the pool from the worker count and the processor count (at most 16 threads,
  // the calling thread included) and starts the worker threads; called by the
  // "ThreadManager" Start pass. Threads that cannot be created are left out.
  void Start();
  // Runs min(count, usable count) tasks, task i with arguments[i] (null arguments when
  // the array is null), and returns when all have finished. Any thread, also from
  // inside a task. When all 16 groups are busy the run's tasks execute one after
  // another on the calling thread.
  void Run(u32 count, WorkerTask task, void* const* arguments);
  // Run under the name the cast code uses: invocation i gets contexts[i].
  void ParallelFor(u32 count, WorkerTask task, void* const* contexts) { Run(count, task, contexts); }

  // Appends a record to the ring; a full ring makes the caller run one queued record
  // itself before it tries again. Any thread.
  void Push(const Job& job);
  // Takes the oldest complete record; false when none is there. Any thread.
  bool TakeJob(Job* job);
  // Claims a free group for k records; -1 when all 16 are busy.
  s32 AcquireGroup(s32 k);
  // Runs a taken record as a worker does; false for a stop record.
  bool Execute(const Job& job, s32 onCallingThread);

  u32 maxThreads = 0xFFFF;
  u32 threadCount = 0;  // threads that work on runs, the calling thread included
  u32 usableCount = 0;  // the most tasks one run spreads over threads
  WorkerThread* threads[kMaxThreads] = {};  // entry 0 stands for the calling thread
  Keel::Event* wakeEvents[kMaxThreads] = {};
  Job ring[kRingRecords];
  // Counted in records, only ever increased (wrapping modulo 2^32); a record's slot is
  // its counter modulo 32.
  std::atomic<u32> consumerReserve{0};
  std::atomic<u32> consumerCommit{0};
  std::atomic<u32> producerReserve{0};
  std::atomic<u32> producerCommit{0};
  std::atomic<s32> pending[kGroups] = {};      // records of the group not yet taken
  std::atomic<s32> outstanding[kGroups] = {};  // records of the group not yet finished; 0: free
  std::atomic<bool> reportedAllGroupsBusy{false};  // that all groups were busy is said once per pool

 private:
  bool AnyGroupBusy() const;
  void WorkerLoop(u32 index);
  friend class WorkerThread;
};

// A worker thread's name ("Motion worker thread", kept with the thread, not handed to
// the system) and the processor it prefers (its processor list entry).
const char* WorkerThreadName(const WorkerThread& thread);
s32 WorkerThreadIdealProcessor(const WorkerThread& thread);

// The system's processor count as the pool uses it (0xFFFF until a pool reads it; tests
// set it to fix the machine's size).
extern u32 g_SystemProcessorCount;

}  // namespace Motion
