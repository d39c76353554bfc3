// The task scheduler: one worker thread, "task::Scheduler", that runs posted
// tasks one after another in the order of posting.
#pragma once

#include <deque>

#include "engine/base/thread/thread.h"
#include "keel/thread/criticalsection.h"

namespace task {

class Task {
 public:
  enum State : u32 { STATE_QUEUED = 0, STATE_RUNNING = 1, STATE_DONE = 2 };

  // name: the task's class name, kept in an allocator-owned copy.
  explicit Task(const char* name);
  virtual ~Task();
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  virtual void Execute() = 0;
  // A request to stop early.
  virtual void Cancel() {}

  u32 GetState();
  void SetState(u32 state);
  bool GetKeepAtShutdown() const { return m_KeepAtShutdown; }
  void SetKeepAtShutdown(bool keep) { m_KeepAtShutdown = keep; }
  const char* GetName() const { return m_Name; }

 private:
  Keel::CriticalSection m_Mutex;
  u32 m_State = STATE_QUEUED;
  u32 m_Reserved = 0;
  bool m_KeepAtShutdown = false;
  char* m_Name = nullptr;
};

class Scheduler : public thr::WorkerThreadBase {
 public:
  Scheduler();
  ~Scheduler() override;

  bool Start();
  void Post(Task* task);
  void OnStop();
  // Stops the thread (queued tasks are cancelled; those kept at shutdown still run).
  bool Shutdown();
  u32 Run() override;

  // Takes a queued task out of the queue; false when it is running or not queued.
  bool RemoveTask(Task* task);
  // Lets the scheduler thread make one pass: wakes it and gives up the calling thread's time slice.
  void RunOnce();

  bool IsStopped();
  Task* GetCurrentTask();

 private:
  using WorkerThreadBase::Start;
  void RunTask(Task* task);

  thr::Event m_LoopEvent;
  Keel::CriticalSection m_Mutex;
  std::deque<Task*> m_Queue;
  Task* m_Current = nullptr;
  bool m_Quit = false;
  bool m_Stopped = true;
};

// The engine's scheduler, set by engine creation; null before and after.
Scheduler* GetScheduler();
void SetScheduler(Scheduler* scheduler);

// Posts the task to the engine's scheduler; without one the task runs at once on the calling
// thread (state running, Execute, state done).
void Submit(Task* task);

// Takes a task back so that its owner may delete it: a queued task is removed from the
// engine's scheduler. True when the scheduler no longer holds it (removed, done, or never
// queued there); false while it runs.
bool TryWithdraw(Task* task);

}  // namespace task
