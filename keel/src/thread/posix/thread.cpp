// Threads over pthreads: created suspended behind a start gate; pausing another
// thread sends it a real-time signal whose handler waits on the thread's own
// semaphore until its suspend count is back to zero.
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <linux/futex.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "keel/core/assert.h"
#include "keel/core/config.h"
#include "keel/thread/threadbase.h"
#include "keel/thread/threadid.h"
#include "keel/thread/raceannotations.h"
#include "keel/thread/threadregistry.h"

namespace Keel {

struct PlatformThread {
  pthread_t thread{};
  sem_t born;                       // posted once the new thread knows its id
  std::atomic<s32> suspendCount{0};
  std::atomic<bool> parked{false};  // the thread waits in the pause handler
  std::atomic<bool> finished{false};  // the thread function is returning
  Event exited{false, false};       // set as the thread's very last act
  u32 threadId = 0;
  bool adopted = false;             // a thread the library did not create
  bool joined = false;
};

struct ThreadEntryAccess {
  static void* Entry(void* argument);
  static PlatformThread* Record(Thread* t) { return static_cast<PlatformThread*>(t->m_handle); }
};

namespace {

constexpr const char* kThreadFile = "src\\thread\\ms\\thread";
// The OS floor under a thread's stack: glibc also places static thread-local data there.
constexpr u32 kMinimumOsStack = 256 * 1024;

thread_local PlatformThread* t_Current = nullptr;

int PauseSignal() { return SIGRTMIN + 3; }

// Waits until the suspend count is back at zero. The futex compares the count
// itself, so a wake-up can never be lost between the test and the wait, whether
// the waiter is the start gate, the pause handler, or both nested.
static_assert(sizeof(std::atomic<s32>) == sizeof(int), "the suspend count is waited on as a futex word");
void WaitForZeroCount(std::atomic<s32>& count) {
  for (;;) {
    const s32 value = count.load(std::memory_order_acquire);
    if (value <= 0) {
      KEEL_RACE_HAPPENS_AFTER(&count);
      return;
    }
    ::syscall(SYS_futex, reinterpret_cast<int*>(&count), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
  }
}

void WakeCountWaiters(std::atomic<s32>& count) {
  ::syscall(SYS_futex, reinterpret_cast<int*>(&count), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void PauseHandler(int) {
  PlatformThread* p = t_Current;
  if (!p) return;
  const int savedErrno = errno;
  p->parked.store(true, std::memory_order_release);
  WaitForZeroCount(p->suspendCount);
  p->parked.store(false, std::memory_order_release);
  errno = savedErrno;
}

pthread_once_t g_HandlerOnce = PTHREAD_ONCE_INIT;
void InstallPauseHandler() {
  struct sigaction action {};
  action.sa_handler = &PauseHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(PauseSignal(), &action, nullptr);
}

void UnblockPauseSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, PauseSignal());
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void InitRecord(PlatformThread* p) {
  sem_init(&p->born, 0, 0);
  KEEL_RACE_ATOMIC(&p->suspendCount, sizeof(p->suspendCount));
}

void DestroyRecord(PlatformThread* p) {
  sem_destroy(&p->born);
  p->~PlatformThread();
}

void SemWait(sem_t* s) {
  while (sem_wait(s) != 0 && errno == EINTR) {
  }
}

// The system's niceness for a priority value of the platform's scale
// (-15 idle ... 0 normal ... 15 time critical).
int NiceForPriority(s32 priority) {
  if (priority <= -15) return 19;
  if (priority <= -2) return 10;
  if (priority == -1) return 5;
  if (priority == 0) return 0;
  if (priority == 1) return -5;
  if (priority == 2) return -10;
  return -20;
}

}  // namespace

void* ThreadEntryAccess::Entry(void* argument) {
  Thread* t = static_cast<Thread*>(argument);
  PlatformThread* p = Record(t);
  t_Current = p;
  UnblockPauseSignal();
  p->threadId = CurrentThreadId();
  sem_post(&p->born);
  // The start gate: created suspended until the suspend count reaches zero.
  WaitForZeroCount(p->suspendCount);

  t->ApplyName();
  // Without a live registry the accessor reports; the thread then runs unregistered.
  ThreadRegistry* registry = KEEL_GOBJ(ThreadRegistry);
  const bool registered = KEEL_IS_LIVE(ThreadRegistry);
  if (registered) registry->Register(t, &t->m_Storage);
  t->m_StartedEvent.Set();
  bool run = true;
  {
    ScopedLock<SpinLock> lock(t->m_StateLock);
    if (t->m_State.load() == ThreadBase::STATE_STOPPING) {
      run = false;
    } else {
      t->m_State.store(ThreadBase::STATE_RUNNING, std::memory_order_release);
    }
  }
  if (run)
    t->Run();
  else
    AssertFailed("", "Your Thread destructor was called before waiting for StopEvent (using BlockUntilStopped).",
                 kThreadFile, __LINE__);
  t->SetState(ThreadBase::STATE_STOPPED);
  if (registered && KEEL_IS_LIVE(ThreadRegistry)) ThreadRegistry::s_Instance->Unregister(t->GetThreadId());
  t->StopEvent.Set();
  t_Current = nullptr;
  p->finished.store(true, std::memory_order_release);
  p->exited.Set();
  return nullptr;
}

Thread::Thread() {
  static_assert(sizeof(PlatformThread) <= sizeof(m_Platform), "thread record storage too small");
}

Thread::~Thread() {
  if (m_WaitOnDestroy) {
    {
      ScopedLock<SpinLock> lock(m_StateLock);
      if (m_State.load() != STATE_STOPPED) m_State.store(STATE_STOPPING, std::memory_order_release);
    }
    Thread::BlockUntilStopped(KEEL_INFINITE);
  }
  CloseStep();
}

void Thread::CloseStep() {
  if (!IsStopped()) AssertFailed("IsStopped()", "", kThreadFile, __LINE__);
  PlatformThread* p = ThreadEntryAccess::Record(this);
  if (p) {
    if (p->adopted) {
      DestroyRecord(p);
    } else if (IsStopped()) {
      // The body has returned; the thread only finishes its last steps.
      if (!p->joined) pthread_join(p->thread, nullptr);
      DestroyRecord(p);
    } else {
      // Still running: let it go; its record stays behind for it.
      pthread_detach(p->thread);
    }
  }
  m_State.store(STATE_STOPPED, std::memory_order_release);
  m_handle = nullptr;
}

bool Thread::Start(u32) {
  ScopedLock<SpinLock> control(m_ControlLock);
  if (GetState() != STATE_STOPPED) return false;
  if (m_handle) CloseStep();

  pthread_once(&g_HandlerOnce, &InstallPauseHandler);
  auto* p = new (m_Platform) PlatformThread();
  InitRecord(p);
  // Pause and resume change the state word atomically without the state lock.
  KEEL_RACE_ATOMIC(&m_State, sizeof(m_State));
  p->suspendCount.store(1, std::memory_order_release);
  m_handle = p;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  const u32 stack = m_StackSize > kMinimumOsStack ? m_StackSize : kMinimumOsStack;
  pthread_attr_setstacksize(&attr, stack);
  const int rc = pthread_create(&p->thread, &attr, &ThreadEntryAccess::Entry, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    DestroyRecord(p);
    m_handle = nullptr;
    CloseStep();
    return false;
  }
  SemWait(&p->born);
  m_Storage.m_ThreadId = p->threadId;
  SetState(STATE_PAUSED);

  ApplyAffinity();
  ApplyPriority();
  ApplyPriorityBoost();
  ApplyName();
  Resume(true);
  return true;
}

void Thread::Pause() {
  if (CurrentThreadId() == GetThreadId()) {
    AssertFailed("", "A thread cannot pause itself", kThreadFile, __LINE__);
    return;
  }
  ScopedLock<SpinLock> control(m_ControlLock);
  const s32 state = GetState();
  if (state != STATE_RUNNING && state != STATE_PAUSED) return;
  PlatformThread* p = ThreadEntryAccess::Record(this);
  if (!p) {
    AssertFailed("m_handle != 0", "", kThreadFile, __LINE__);
    return;
  }
  if (p->suspendCount.fetch_add(1, std::memory_order_acq_rel) == 0 && !p->finished.load(std::memory_order_acquire)) {
    // Stop the thread wherever it is, and return once it has stopped.
    if (pthread_kill(p->thread, PauseSignal()) == 0) {
      while (!p->parked.load(std::memory_order_acquire) && !p->finished.load(std::memory_order_acquire))
        YieldThread();
    }
  }
  // No state lock here: the stopped thread may hold its own state lock.
  s32 expected = STATE_RUNNING;
  m_State.compare_exchange_strong(expected, STATE_PAUSED, std::memory_order_acq_rel);
}

bool Thread::Resume(bool all) {
  if (CurrentThreadId() == GetThreadId())
    AssertFailed("GetCurrentThreadId() != m_ThreadId", "", kThreadFile, __LINE__);
  ScopedLock<SpinLock> control(m_ControlLock);
  PlatformThread* p = ThreadEntryAccess::Record(this);
  if (!p) {
    if (GetState() == STATE_PAUSED) AssertFailed("m_handle != 0", "", kThreadFile, __LINE__);
    return false;
  }
  // The suspend count, not the state word, tells whether the thread is held: a
  // thread stopped right after writing its own state still needs waking.
  if (p->suspendCount.load(std::memory_order_acquire) <= 0) return false;
  for (;;) {
    s32 previous = p->suspendCount.load(std::memory_order_acquire);
    if (previous > 0) {
      KEEL_RACE_HAPPENS_BEFORE(&p->suspendCount);
      previous = p->suspendCount.fetch_sub(1, std::memory_order_acq_rel);
      if (previous == 1) WakeCountWaiters(p->suspendCount);
    }
    if (previous > 1 && !all) return false;
    if (previous <= 1) break;
  }
  s32 expected = STATE_PAUSED;
  m_State.compare_exchange_strong(expected, STATE_RUNNING, std::memory_order_acq_rel);
  return true;
}

bool Thread::BlockUntilStopped(u32 milliseconds) {
  PlatformThread* p = ThreadEntryAccess::Record(this);
  if (!p || p->adopted) return true;
  return p->exited.Wait(milliseconds);
}

void Thread::ApplyPriority() {
  PlatformThread* p = ThreadEntryAccess::Record(this);
  if (!p) return;
  // Raising a thread above normal needs privileges and is only kept; a lower
  // priority is applied to the thread's own niceness.
  const int nice = NiceForPriority(m_Priority);
  if (nice >= 0) setpriority(PRIO_PROCESS, static_cast<id_t>(GetThreadId()), nice);
}

void Thread::ApplyPriorityBoost() {
  // The system has no per-thread priority boost; the setting is kept.
}

bool Thread::ApplyAffinity() {
  if (m_AffinityMask == kNoAffinity) return false;
  PlatformThread* p = ThreadEntryAccess::Record(this);
  if (!p) return true;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (u32 i = 0; i < 32; ++i)
    if (m_AffinityMask & (1u << i)) CPU_SET(i, &set);
  return pthread_setaffinity_np(p->thread, sizeof(set), &set) == 0;
}

void Thread::ApplyName() {
  if (Config().ThreadNamingMode != 2) return;
  PlatformThread* p = ThreadEntryAccess::Record(this);
  if (!p) return;
  // The name is read and handed to the system under the name lock, so that a rename
  // made meanwhile is applied after it and never overwritten by the old name. The
  // pause signal waits until the lock is released: no thread stops while holding it.
  sigset_t pause, previous;
  sigemptyset(&pause);
  sigaddset(&pause, PauseSignal());
  pthread_sigmask(SIG_BLOCK, &pause, &previous);
  {
    ScopedLock<SpinLock> lock(m_NameLock);
    if (m_Name[0] != 0) {
      // The system keeps 15 characters; the object keeps the whole name.
      char shortName[16];
      u32 length = 0;
      while (length < 15 && m_Name[length] != 0) ++length;
      std::memcpy(shortName, m_Name, length);
      shortName[length] = 0;
      pthread_setname_np(p->thread, shortName);
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

bool Thread::GetPlatformName(char* buffer, u32 size) const {
  auto* p = static_cast<PlatformThread*>(m_handle);
  return p && pthread_getname_np(p->thread, buffer, size) == 0;
}

void Thread::AdoptCallingThread() {
  pthread_once(&g_HandlerOnce, &InstallPauseHandler);
  auto* p = new (m_Platform) PlatformThread();
  InitRecord(p);
  p->thread = pthread_self();
  p->adopted = true;
  p->threadId = CurrentThreadId();
  m_handle = p;
  t_Current = p;
  UnblockPauseSignal();
  m_Storage.m_ThreadId = p->threadId;
  m_State.store(STATE_RUNNING, std::memory_order_release);
}

void Thread::ReleaseCallingThread() {
  if (t_Current == m_handle) t_Current = nullptr;
}

LeechThread::LeechThread() {
  AdoptCallingThread();
  if (GetProcessorMask() & 1) {
    m_AffinityMask = 1;
    ApplyAffinity();
  }
  ThreadRegistry* registry = KEEL_GOBJ(ThreadRegistry);
  if (KEEL_IS_LIVE(ThreadRegistry)) registry->Register(this, &m_Storage);
  SetName("Keel::LeechThread");
}

LeechThread::~LeechThread() {
  m_State.store(STATE_STOPPED, std::memory_order_release);
  ThreadRegistry* registry = KEEL_GOBJ(ThreadRegistry);
  if (KEEL_IS_LIVE(ThreadRegistry)) registry->Unregister(GetThreadId());
  ReleaseCallingThread();
}

}  // namespace Keel
