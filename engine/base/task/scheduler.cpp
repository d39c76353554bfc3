#include "engine/base/task/scheduler.h"

#include "engine/base/str/strutil.h"
#include "keel/thread/spinlock.h"
#include "keel/thread/threadid.h"

namespace task {

using Lock = Keel::ScopedLock<Keel::CriticalSection>;

namespace {
Scheduler* g_Scheduler = nullptr;
}  // namespace

Scheduler* GetScheduler() { return g_Scheduler; }
void SetScheduler(Scheduler* scheduler) { g_Scheduler = scheduler; }

void Submit(Task* task) {
  if (g_Scheduler) {
    g_Scheduler->Post(task);
    return;
  }
  task->SetState(Task::STATE_RUNNING);
  task->Execute();
  task->SetState(Task::STATE_DONE);
}

// Under the scheduler's mutex a task is queued (state 0, in the queue), current (1) or done
// (2); a task in state 0 that is not in the queue was never posted or was dropped by a
// scheduler that stopped, and nothing will run it.
bool TryWithdraw(Task* task) {
  if (g_Scheduler && g_Scheduler->RemoveTask(task)) return true;
  return task->GetState() != Task::STATE_RUNNING;
}

Task::Task(const char* name) {
  m_Mutex.Init();
  m_Name = StrDup(name);
}

Task::~Task() {
  FreeAndClear(&m_Name);
  m_Mutex.Destroy();
}

u32 Task::GetState() {
  Lock lock(m_Mutex);
  return m_State;
}

void Task::SetState(u32 state) {
  Lock lock(m_Mutex);
  m_State = state;
}

Scheduler::Scheduler() {
  m_LoopEvent.Create("Scheduler loop event", false);
  m_Mutex.Init();
}

Scheduler::~Scheduler() {
  if (GetThread()) Shutdown();
  m_Mutex.Destroy();
}

bool Scheduler::Start() {
  {
    Lock lock(m_Mutex);
    m_Quit = false;
    m_Stopped = false;
  }
  if (!WorkerThreadBase::Start("task::Scheduler", 1, 3, 0x40000)) {
    Lock lock(m_Mutex);
    m_Stopped = true;
    return false;
  }
  return true;
}

void Scheduler::Post(Task* task) {
  Lock lock(m_Mutex);
  task->SetState(Task::STATE_QUEUED);
  m_Queue.push_back(task);
  m_LoopEvent.Set();
}

void Scheduler::OnStop() {
  Lock lock(m_Mutex);
  if (m_Current) m_Current->Cancel();
  for (Task* task : m_Queue) task->Cancel();
  m_Quit = true;
  m_LoopEvent.Set();
}

bool Scheduler::Shutdown() {
  OnStop();
  return Stop() == 0;
}

bool Scheduler::RemoveTask(Task* task) {
  Lock lock(m_Mutex);
  if (task == m_Current) return false;
  for (auto it = m_Queue.begin(); it != m_Queue.end(); ++it) {
    if (*it == task) {
      m_Queue.erase(it);
      return true;
    }
  }
  return false;
}

void Scheduler::RunOnce() {
  m_LoopEvent.Set();
  Keel::YieldThread();
}

bool Scheduler::IsStopped() {
  Lock lock(m_Mutex);
  return m_Stopped;
}

Task* Scheduler::GetCurrentTask() {
  Lock lock(m_Mutex);
  return m_Current;
}

// Runs one task with the scheduler mutex held on entry and on return.
void Scheduler::RunTask(Task* task) {
  m_Current = task;
  task->SetState(Task::STATE_RUNNING);
  m_Mutex.Leave();
  task->Execute();
  m_Mutex.Enter();
  task->SetState(Task::STATE_DONE);
  m_Current = nullptr;
}

u32 Scheduler::Run() {
  m_Mutex.Enter();
  while (!m_Quit) {
    if (m_Queue.empty()) {
      m_Mutex.Leave();
      m_LoopEvent.Wait(0xFFFFFFFFu);
      m_Mutex.Enter();
      continue;
    }
    Task* task = m_Queue.front();
    m_Queue.pop_front();
    RunTask(task);
  }
  // Quitting: only the tasks kept at shutdown still run; the others stay queued (state 0).
  while (!m_Queue.empty()) {
    Task* task = m_Queue.front();
    m_Queue.pop_front();
    if (task->GetKeepAtShutdown()) RunTask(task);
  }
  m_Stopped = true;
  m_Mutex.Leave();
  return 0;
}

}  // namespace task
