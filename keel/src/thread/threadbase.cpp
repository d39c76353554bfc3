/*
 * Holds the platform-neutral part of a thread object: its state, its start and stop waits, and its
 * priority, affinity and name. Setters store the value first and call the matching Apply hook only
 * when the state is not STATE_STOPPED. The hooks do nothing here.
 */
#include "keel/thread/threadbase.h"

#include "keel/core/config.h"
#include "keel/core/system.h"
#include "keel/thread/raceannotations.h"
#include "keel/thread/threadid.h"

namespace Keel {

namespace {
constexpr const char* kThreadBaseFile = "src\\thread\\threadbase";
}

ThreadBase::ThreadBase()
    : StopEvent(false, false), m_StartedEvent(false, false), m_StackSize(Config().ThreadDefaultStackSize) {}

ThreadBase::~ThreadBase() {
  // The tree in Tls points at m_Storage, so the record must be detached before this object goes
  // away.
  if (m_Storage.IsLinked()) AssertFailed("!IsLinked()", "", kThreadBaseFile, __LINE__);
  KEEL_RACE_FORGET(&m_StateLock, sizeof(m_StateLock));
  KEEL_RACE_FORGET(&m_ControlLock, sizeof(m_ControlLock));
  KEEL_RACE_FORGET(&m_NameLock, sizeof(m_NameLock));
}

void ThreadBase::SetState(s32 state) {
  ScopedLock<SpinLock> lock(m_StateLock);
  m_State.store(state, std::memory_order_release);
}

u32 ThreadBase::GetProcessorMask() {
  const u32 count = GetSystemInfo().processorCount;
  // Shifting a 32-bit value by 32 is undefined, hence the separate case. Four processors give (1
  // << 4) - 1 = 0xF.
  return count >= 32 ? 0xFFFFFFFFu : (1u << count) - 1;
}

bool ThreadBase::WaitUntilStarted(u32 milliseconds) { return m_StartedEvent.Wait(milliseconds); }

// The time limit applies to StopEvent alone; the yielding loop after it runs until the thread has
// ended.
bool ThreadBase::BlockUntilStopped(u32 milliseconds) {
  if (!IsThreadAlive(GetThreadId())) {
    OnStopped();
    return true;
  }
  if (!StopEvent.Wait(milliseconds)) return false;
  OnStopped();
  while (IsThreadAlive(GetThreadId())) YieldThread();
  return true;
}

bool ThreadBase::OnStopped() { return false; }
bool ThreadBase::IsPlatformThread() { return false; }
void ThreadBase::ApplyPriority() {}
void ThreadBase::ApplyPriorityBoost() {}
bool ThreadBase::ApplyAffinity() { return true; }
void ThreadBase::ApplyName() {}

void ThreadBase::SetPriority(s32 priority) {
  m_Priority = priority;
  if (GetState() != STATE_STOPPED) ApplyPriority();
}

void ThreadBase::SetAffinity(u32 mask) {
  // With four processors, 0x30 & 0xF is 0, so that mask is ignored and the previous one stays.
  if ((mask & GetProcessorMask()) == 0) return;
  m_AffinityMask = mask;
  if (GetState() != STATE_STOPPED) ApplyAffinity();
}

void ThreadBase::SetName(const char* name) {
  {
    // The lock ends with this block, before ApplyName runs. A null name is stored as an empty one.
    ScopedLock<SpinLock> lock(m_NameLock);
    u32 i = 0;
    if (name)
      for (; i + 1 < kNameSize && name[i]; ++i) m_Name[i] = name[i];
    m_Name[i] = 0;
  }
  if (GetState() != STATE_STOPPED) ApplyName();
}

}  // namespace Keel
