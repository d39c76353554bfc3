// The library's thread pool, one of its singletons: a fixed set of worker threads, each a
// TovarThread that polls once a millisecond for its task and runs it with an unlimited
// budget. Start-up creates the pool with the host's worker count and settings and
// shut-down destroys it; the engine passes no workers, so the pool holds no thread. The
// pool offers per-worker settings but no way to hand out work (tests install a task
// through SetWorkerTask).
#pragma once

#include <atomic>

#include "keel/thread/criticalsection.h"
#include "keel/thread/spinlock.h"
#include "keel/thread/threadbase.h"
#include "tovar/types/navtypes.h"

namespace Tovar {

struct ThreadSettings;

// Work for a worker: run until done, within the budget in seconds.
class ThreadTask {
 public:
  virtual ~ThreadTask() = default;
  // The new done flag.
  virtual bool Run(f32 budget) = 0;

  bool done = false;
};

// Bits 0 to n - 1 for n processors; every bit from 32 processors on.
u32 ProcessorMaskFor(u32 processorCount);

class TovarThread : public Keel::Thread {
 public:
  // The budget a task runs with: the largest float.
  static constexpr f32 kUnlimitedBudget = 3.4028235e38f;

  TovarThread() = default;
  ~TovarThread() override = default;

  // The processors present, from the core library's system information.
  u32 GetProcessorMask() override;
  // Until stopped: runs the task when there is one that is not done, then sleeps 1 ms.
  void Run() override;

  void SetThreadValue(u32 value) { m_ThreadValue = value; }
  void SetThreadFlag(u8 flag) { m_ThreadFlag = flag; }
  u32 GetThreadValue() const { return m_ThreadValue; }
  u8 GetThreadFlag() const { return m_ThreadFlag; }
  // Any thread: the loop ends within one task run and 1 ms.
  void RequestStop() { m_Stop.store(1, std::memory_order_release); }
  // Any thread, under the task lock; null takes the task away.
  void SetTask(ThreadTask* task);

 private:
  u32 m_ThreadValue = 0;
  Keel::SpinLock m_TaskLock;
  ThreadTask* m_Task = nullptr;
  u8 m_ThreadFlag = 0;
  std::atomic<u8> m_Stop{0};
};

class TovarThreadPool {
 public:
  TovarThreadPool();
  // Stops and joins every worker in index order, then frees them.
  virtual ~TovarThreadPool();
  TovarThreadPool(const TovarThreadPool&) = delete;
  TovarThreadPool& operator=(const TovarThreadPool&) = delete;

  // Makes and starts threadCount workers with the settings (one record each, or null),
  // the flag and the value; 0 makes nothing. Called once, by start-up, on the host's thread.
  void SetUp(u8 threadFlag, u32 threadCount, const ThreadSettings* settings, u32 threadValue);

  virtual u32 GetThreadCount() const { return m_ThreadCount; }
  virtual u32 GetBusyThreadCount() const { return m_BusyCount; }
  virtual u32 GetFreeThreadCount() const { return m_ThreadCount - m_BusyCount; }
  // The setters apply at once to a running worker; an index past the workers does nothing.
  // The name is cut to 63 characters (null: empty).
  virtual void SetWorkerName(u32 index, const char* name);
  // Kept only when the mask shares a bit with the processors present.
  virtual void SetWorkerAffinity(u32 index, u32 mask);
  // "" , 0 and no affinity (all ones) for an index past the workers.
  virtual const char* GetWorkerName(u32 index) const;
  virtual s32 GetWorkerPriority(u32 index) const;
  virtual u32 GetWorkerAffinity(u32 index) const;

  // Test hook: the pool has no operation that hands out work.
  void SetWorkerTask(u32 index, ThreadTask* task);
  TovarThread* GetWorker(u32 index) const { return index < m_ThreadCount ? &m_Workers[index] : nullptr; }
  const u8* GetWorkerFlags() const { return m_WorkerFlags; }

 private:
  void ApplySettings(TovarThread& worker, const ThreadSettings& settings);

  Keel::CriticalSection m_Lock;
  u32 m_ThreadCount = 0;
  u32 m_BusyCount = 0;
  u8* m_WorkerFlags = nullptr;
  TovarThread* m_Workers = nullptr;
};

}  // namespace Tovar
