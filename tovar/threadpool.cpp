/*
 * Runs a fixed set of polling workers built in one raw block of storage. Set-up constructs the
 * workers, applies their settings and starts them; each then looks for its task under a spin lock,
 * runs it outside the lock and sleeps. The destructor joins every worker before it destroys any.
 * Calls by index go through GetWorker, so an index past the workers does nothing or answers a
 * default.
 */
#include "tovar/threadpool.h"

#include <new>

#include "keel/core/system.h"
#include "tovar/memory/tovarmemory.h"
#include "tovar/tovar.h"

namespace Tovar {

// For 4 processors 1 << 4 is 16, less 1 is 0xF; for 0 the mask is 0.
u32 ProcessorMaskFor(u32 processorCount) {
  // A shift by 32 or more is no mask at all: from 32 processors on every bit is present.
  return processorCount >= 32 ? 0xFFFFFFFFu : (1u << processorCount) - 1u;
}

u32 TovarThread::GetProcessorMask() { return ProcessorMaskFor(Keel::GetSystemInfo().processorCount); }

// The lock covers only the exchange of the pointer. A run already begun goes on after this
// returns, so the old task must outlive it.
void TovarThread::SetTask(ThreadTask* task) {
  m_TaskLock.Lock();
  m_Task = task;
  m_TaskLock.Unlock();
}

void TovarThread::Run() {
  while (m_Stop.load(std::memory_order_acquire) == 0) {
    m_TaskLock.Lock();
    // A finished task stays installed but is passed over until its done flag is cleared or another
    // task is set.
    ThreadTask* task = m_Task && !m_Task->done ? m_Task : nullptr;
    m_TaskLock.Unlock();
    if (task) {
      task->done = false;
      // A false answer leaves the task eligible, so the next pass runs it again after the sleep.
      task->done = task->Run(kUnlimitedBudget);
    }
    Keel::Sleep(1);
  }
}

TovarThreadPool::TovarThreadPool() { m_Lock.Init(); }

TovarThreadPool::~TovarThreadPool() {
  for (u32 i = 0; i < m_ThreadCount; ++i) {
    m_Workers[i].RequestStop();
    m_Workers[i].BlockUntilStopped(Keel::KEEL_INFINITE);
  }
  if (m_Workers) {
    // The workers were built by placement new, so their destructors are called by hand before the
    // block is freed.
    for (u32 i = 0; i < m_ThreadCount; ++i) m_Workers[i].~TovarThread();
    Free(m_Workers);
    m_Workers = nullptr;
  }
  Free(m_WorkerFlags);
  m_WorkerFlags = nullptr;
  m_ThreadCount = 0;
  m_Lock.Destroy();
}

void TovarThreadPool::ApplySettings(TovarThread& worker, const ThreadSettings& settings) {
  // The core thread applies each to a running thread and checks the mask against the
  // processors present (the worker's own mask).
  worker.SetPriority(settings.priority);
  worker.SetAffinity(settings.affinity);
  worker.SetName(settings.name);
}

void TovarThreadPool::SetUp(u8 threadFlag, u32 threadCount, const ThreadSettings* settings, u32 threadValue) {
  if (threadCount == 0 || m_Workers) return;
  void* block = Alloc(threadCount * static_cast<u32>(sizeof(TovarThread)), alignof(TovarThread), Category::Pool,
                      "TovarThread");
  // Nothing has been recorded yet, so the pool stays empty and a later call may try again.
  if (!block) return;
  m_Workers = static_cast<TovarThread*>(block);
  for (u32 i = 0; i < threadCount; ++i) new (&m_Workers[i]) TovarThread();
  m_WorkerFlags = static_cast<u8*>(Alloc(threadCount, 1, Category::Pool, "tovarBool"));
  m_ThreadCount = threadCount;
  for (u32 i = 0; i < threadCount; ++i) {
    TovarThread& worker = m_Workers[i];
    // Settings go in before Start, so the worker begins with them; a non-null array needs
    // threadCount records.
    if (settings) ApplySettings(worker, settings[i]);
    worker.SetThreadFlag(threadFlag);
    worker.SetThreadValue(threadValue);
    worker.SetWaitOnDestroy(true);
    worker.Start();
    if (m_WorkerFlags) m_WorkerFlags[i] = 0;
  }
}

void TovarThreadPool::SetWorkerName(u32 index, const char* name) {
  if (TovarThread* worker = GetWorker(index)) worker->SetName(name);
}

void TovarThreadPool::SetWorkerAffinity(u32 index, u32 mask) {
  if (TovarThread* worker = GetWorker(index)) worker->SetAffinity(mask);
}

const char* TovarThreadPool::GetWorkerName(u32 index) const {
  const TovarThread* worker = GetWorker(index);
  return worker ? worker->GetName() : "";
}

s32 TovarThreadPool::GetWorkerPriority(u32 index) const {
  const TovarThread* worker = GetWorker(index);
  return worker ? worker->GetPriority() : 0;
}

u32 TovarThreadPool::GetWorkerAffinity(u32 index) const {
  const TovarThread* worker = GetWorker(index);
  return worker ? worker->GetAffinity() : Keel::ThreadBase::kNoAffinity;
}

void TovarThreadPool::SetWorkerTask(u32 index, ThreadTask* task) {
  if (TovarThread* worker = GetWorker(index)) worker->SetTask(task);
}

}  // namespace Tovar
