#include "engine/base/thread/thread.h"

#include <cstring>
#include <new>

#include "keel/thread/event.h"
#include "keel/thread/threadbase.h"

namespace thr {

s32 PriorityForKind(u32 kind) {
  switch (kind) {
    case 0: return -15;
    case 1: return -2;
    case 2: return -1;
    case 4: return 1;
    case 5: return 2;
    case 6: return 15;
    default: return 0;
  }
}

// The platform thread under an engine thread: runs the routine once the
// engine thread lets it go, and keeps the exit code.
class ThreadRunner : public Keel::Thread {
 public:
  ThreadRunner(ThreadRoutine routine, thr::Thread* owner, bool released)
      : m_Routine(routine), m_Owner(owner), m_Released(released, false) {}
  ~ThreadRunner() override {
    // A thread that was never let go ends without running its routine.
    m_Cancelled.store(true, std::memory_order_release);
    m_Released.Set();
    BlockUntilStopped(Keel::KEEL_INFINITE);
  }

  void Run() override {
    m_Released.Wait();
    if (!m_Cancelled.load(std::memory_order_acquire)) m_ExitCode = m_Routine(m_Owner);
  }
  void Release() { m_Released.Set(); }
  u32 GetExitCode() const { return m_ExitCode; }

 private:
  ThreadRoutine m_Routine;
  thr::Thread* m_Owner;
  Keel::Event m_Released;
  std::atomic<bool> m_Cancelled{false};
  u32 m_ExitCode = 0;
};

namespace {
std::atomic<Thread::CreationRefusal> g_CreationRefusal{nullptr};
}  // namespace

void Thread::SetCreationRefusal(CreationRefusal refusal) { g_CreationRefusal.store(refusal); }

Thread* Thread::Create(ThreadRoutine routine, const char* name, void* userArgument, u32 idealProcessor,
                       u32 priorityKind, u32 stackSize, bool startSuspended) {
  Thread* thread = new (std::nothrow) Thread();
  if (!thread) return nullptr;
  thread->m_UserArgument = userArgument;
  thread->m_State.store(0, std::memory_order_relaxed);
  thread->m_Priority = PriorityForKind(priorityKind);
  thread->m_IdealProcessor = idealProcessor;
  if (name) std::strncpy(thread->m_Name, name, sizeof(thread->m_Name) - 1);
  if (const CreationRefusal refuse = g_CreationRefusal.load(); refuse && refuse(thread->m_Name)) return thread;
  auto* runner = new (std::nothrow) ThreadRunner(routine, thread, !startSuspended);
  if (!runner) return thread;
  runner->SetName(thread->m_Name);
  if (stackSize) runner->SetStackSize(stackSize);
  runner->SetPriority(thread->m_Priority);
  if (!runner->Start()) {
    delete runner;
    return thread;
  }
  thread->m_Handle = runner;
  thread->m_ThreadId = runner->GetThreadId();
  return thread;
}

Thread::~Thread() { CloseHandle(); }

void Thread::Resume() {
  if (m_Handle) m_Handle->Release();
}

u32 Thread::Join() {
  if (!m_Handle) return 0;
  m_Handle->BlockUntilStopped(Keel::KEEL_INFINITE);
  return m_Handle->GetExitCode();
}

void Thread::CloseHandle() {
  ThreadRunner* runner = m_Handle;
  m_Handle = nullptr;
  delete runner;
}

bool Event::Create(const char*, bool manualReset) {
  Close();
  m_Handle = new (std::nothrow) Keel::Event(false, !manualReset);
  return m_Handle != nullptr;
}

void Event::Set() {
  if (m_Handle) m_Handle->Set();
}

void Event::Reset() {
  if (m_Handle) m_Handle->Reset();
}

void Event::Close() {
  delete m_Handle;
  m_Handle = nullptr;
}

bool Event::IsSet() { return m_Handle && m_Handle->TryWait(); }

bool Event::Wait(u32 milliseconds) { return m_Handle && m_Handle->Wait(milliseconds); }

namespace {
u32 WorkerRoutine(Thread* thread) { return static_cast<WorkerThreadBase*>(thread->GetUserArgument())->Run(); }
}  // namespace

WorkerThreadBase::~WorkerThreadBase() {
  if (m_Thread) Stop();
}

bool WorkerThreadBase::Start(const char* name, u32 idealProcessor, u32 priorityKind, u32 stackSize) {
  if (m_Thread) return false;
  m_State.store(STATE_STARTED, std::memory_order_release);
  m_Thread = Thread::Create(&WorkerRoutine, name, this, idealProcessor, priorityKind, stackSize, false);
  return true;
}

u32 WorkerThreadBase::Stop() {
  if (!m_Thread) {
    m_State.store(STATE_IDLE, std::memory_order_release);
    return 0;
  }
  m_State.store(STATE_STOP_REQUESTED, std::memory_order_release);
  const u32 exitCode = m_Thread->Join();
  m_Thread->CloseHandle();
  delete m_Thread;
  m_Thread = nullptr;
  m_State.store(STATE_IDLE, std::memory_order_release);
  return exitCode;
}

}  // namespace thr
