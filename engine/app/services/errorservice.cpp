/*
 * Handles errors in two separate ways. Raise runs on the failing thread and walks that thread's
 * own handlers, sleeping between walks, until one deals with the error. Post only queues a record;
 * Update later moves the most urgent one into m_Current and takes it through pause, answer, resume
 * and close, one state per call. m_QueueLock covers the queue and the moves between it and
 * m_Current, while m_MapLock covers just the lookup of a thread's handler list.
 */
#include "engine/app/services/errorservice.h"

#include <new>

#include "engine/app/services/bootenvironment.h"
#include "engine/world/scriptlibs/scriptlibwor_natives.h"
#include "keel/core/system.h"
#include "keel/thread/spinlock.h"
#include "keel/thread/threadid.h"

namespace error {

namespace {

using Guard = Keel::ScopedLock<Keel::CriticalSection>;

constexpr u32 kRaiseSleepMs = 10;
constexpr u32 kListIndexBits = 4;
// Thread ids are never 0, so 0 marks a free slot of the index.
constexpr u32 kNoThreadKey = 0;

Implementation::BootFinishedQuery g_BootFinished = nullptr;

void SystemSleep(u32 milliseconds) { Keel::Sleep(milliseconds); }

// The start-up logos hold the queue back until they end.
bool BootSequenceFinished() {
  bootEnvironment::Implementation* boot = bootEnvironment::Get();
  return !boot || boot->IsBootSequenceFinished();
}

// The default pause and resume of a presented error: the world's apply pause of
// channel 1, at once.
void PauseWorld() { WOR_PauseApply(1, 1); }
void ResumeWorld() { WOR_UnPauseApply(1, 1); }

}  // namespace

com::ClassRecord Implementation::s_ClassRecord = {"error::Implementation", &Implementation::Create,
                                                  sizeof(Implementation), nullptr, nullptr, nullptr};
namespace {
com::ClassRecordLink s_Link(Implementation::s_ClassRecord);
}  // namespace


// Constructs in the caller's memory when given some, which must hold sizeof(Implementation) bytes;
// null means a heap allocation.
com::Interface* Implementation::Create(void* memory) {
  return memory ? new (memory) Implementation() : new Implementation();
}

Implementation::Implementation()
    : m_PauseCallback(&PauseWorld), m_ResumeCallback(&ResumeWorld), m_Sleep(&SystemSleep) {
  m_MapLock.Init();
  m_QueueLock.Init();
  m_ListIndex.Init(kListIndexBits, kNoThreadKey);
  m_Current.Init();
}

Implementation::~Implementation() {
  // Unpublishes first, so that GetInterface no longer hands out an object whose lists and locks
  // are going away. Another instance that has been published in its place is left alone.
  if (GetInterface() == this) SetInterface(nullptr);
  m_Queue.Free();
  m_QueueLock.Destroy();
  for (u32 i = 0; i < m_Lists.Count(); ++i) delete m_Lists[i];
  m_Lists.Free();
  m_ListIndex.Free();
  m_MapLock.Destroy();
}

void Implementation::SetSleepFunction(SleepFunction sleep) { m_Sleep = sleep ? sleep : &SystemSleep; }

void Implementation::SetBootFinishedQuery(BootFinishedQuery query) { g_BootFinished = query; }

// The lock ends with this call, yet the caller goes on using the list. That works because m_Lists
// holds pointers: when the array grows, the lists themselves stay where they are.
Implementation::HandlerList* Implementation::ListOf(u32 threadId) {
  Guard guard(m_MapLock);
  if (const u32* index = m_ListIndex.Get(threadId)) return m_Lists[*index];
  // Makes room in the index before anything is allocated, so a failure here leaves nothing to
  // undo.
  if (!m_ListIndex.GrowIfNeeded()) return nullptr;
  HandlerList* list = new HandlerList();
  if (!list) return nullptr;
  if (!m_Lists.Append(list)) {
    delete list;
    return nullptr;
  }
  // The list is already appended, so its index is the count less one: the first thread gets 0, the
  // second 1.
  m_ListIndex.Insert(threadId, m_Lists.Count() - 1);
  return list;
}

bool Implementation::AddHandler(ErrorHandler* handler) {
  const u32 thread = Keel::CurrentThreadId();
  HandlerList* list = ListOf(thread);
  if (!list || !handler) return false;
  for (u32 i = 0; i < list->Count(); ++i)
    if ((*list)[i].handler == handler) return false;
  // RemoveHandler finds the list through this id, so a handler can be removed by a call that does
  // not look up the current thread.
  handler->threadId = thread;
  return list->Append(HandlerEntry{handler, kCallAgain});
}

bool Implementation::RemoveHandler(ErrorHandler* handler) {
  if (!handler || handler->threadId == ErrorHandler::kNoThread) return false;
  HandlerList* list = ListOf(handler->threadId);
  if (!list) return false;
  for (u32 i = 0; i < list->Count(); ++i) {
    if ((*list)[i].handler == handler) {
      list->RemoveN(i, 1);
      return true;
    }
  }
  return false;
}

// Every handler starts the raise as kCallAgain, and its answer replaces that state. One that
// answers neither kCallAgain nor kHandled is skipped on later walks of this raise, but is asked
// again by the next raise. The count is read afresh on each step because a handler may change the
// list.
u32 Implementation::Raise(u32 code, u32 argument) {
  HandlerList* list = ListOf(Keel::CurrentThreadId());
  if (!list) return 0;
  for (u32 i = 0; i < list->Count(); ++i) (*list)[i].state = kCallAgain;
  for (;;) {
    for (u32 i = 0; i < list->Count(); ++i) {
      if ((*list)[i].state != kCallAgain) continue;
      const u32 answer = (*list)[i].handler->OnError(code, argument);
      if (answer == kHandled) return kHandled;
      // The handler may have left the list during its call.
      if (i < list->Count()) (*list)[i].state = answer;
    }
    m_Sleep(kRaiseSleepMs);
    // The walks go on, even with no handler left asking to be called, until one deals with the
    // error or the service stops; a stopped service or an empty list gives no answer.
    if (m_Stop.load(std::memory_order_acquire) || list->Count() == 0) return 0;
  }
}

void Implementation::Stop() {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  // The flag stays set. Raise tests it only after a walk and a sleep, so later raises still call
  // their handlers once before giving up with 0.
  m_Stop.store(1, std::memory_order_release);
}

bool Implementation::Post(const ErrorRecord& record) {
  Guard guard(m_QueueLock);
  if (m_Queue.Append(record)) {
    ErrorRecord& queued = m_Queue[m_Queue.Count() - 1];
    // The code doubles as the priority, replacing whatever the caller put there: a record with
    // code 9 goes before one with code 5.
    queued.priority = queued.code;
  }
  return true;
}

u32 Implementation::QueuedCount() {
  Guard guard(m_QueueLock);
  return m_Queue.Count();
}

// m_Current keeps the last record after it closes, so the state decides whether its code still
// counts.
u32 Implementation::GetCurrentCode() { return m_State != kIdle ? m_Current.code : kNoCode; }

bool Implementation::CurrentIsValid() const {
  return !m_Current.stillValidCallback || m_Current.stillValidCallback(m_Current.userData);
}

// Calls the record's own resume; the service's m_ResumeCallback is only handed out by
// GetResumeCallback.
void Implementation::CallResume() const {
  if (m_Current.resumeCallback) m_Current.resumeCallback();
}

void Implementation::RequeueCurrent() {
  Guard guard(m_QueueLock);
  // When idle, m_Current is a leftover or empty record and must not enter the queue.
  if (m_State == kIdle) return;
  // Appends directly instead of through Post, which would reset the priority. No result callback
  // runs, as the record will be presented again.
  m_Queue.Append(m_Current);
  CallResume();
  m_State = kIdle;
}

bool Implementation::TakeMostUrgent() {
  Guard guard(m_QueueLock);
  const u32 count = m_Queue.Count();
  if (count == 0) return false;
  // Equal priorities have no defined order: the last of the most urgent is taken.
  u32 best = 0;
  // With priorities 5, 9, 9, best moves from 0 to 1 to 2, so the second 9 is taken.
  for (u32 i = 1; i < count; ++i)
    if (m_Queue[i].priority >= m_Queue[best].priority) best = i;
  m_Current = m_Queue[best];
  m_Queue.RemoveN(best, 1);
  return true;
}

bool Implementation::PreemptCurrent() {
  Guard guard(m_QueueLock);
  bool moreUrgent = false;
  // The comparison is strict on purpose: TakeMostUrgent prefers the later of equals, so if a tie
  // displaced the current record, two equal ones could keep pushing each other out.
  for (u32 i = 0; i < m_Queue.Count() && !moreUrgent; ++i) moreUrgent = m_Queue[i].priority > m_Current.priority;
  if (!moreUrgent) return false;
  if (CurrentIsValid()) m_Queue.Append(m_Current);
  return true;
}

// A record answered at its first poll needs seven calls: taken, shown, paused, polled, resumed,
// answered, closed. While the service is disabled or the logos run, the state and the queue stay
// as they are.
void Implementation::Update() {
  if (!m_Enabled) return;
  BeginUpdate();
  if (!(g_BootFinished ? g_BootFinished() : BootSequenceFinished())) return;
  switch (m_State) {
    case kIdle:
      if (TakeMostUrgent()) m_State = CurrentIsValid() ? kShowing : kWithdrawing;
      break;
    case kShowing:
      // A Show that answers false is tried again on the next call.
      if (Show(m_Current)) m_State = kPausing;
      break;
    case kPausing:
      if (m_Current.pauseCallback) m_Current.pauseCallback();
      m_State = kWaiting;
      break;
    case kWaiting:
      if (const u32 answer = PollAnswer()) {
        m_Answer = answer;
        m_State = kResuming;
      } else if (!CurrentIsValid()) {
        // Answer 0 marks a record that became invalid while waiting; its result callback still
        // runs and receives the 0.
        m_Answer = 0;
        m_State = kResuming;
      } else if (PreemptCurrent()) {
        m_State = kWithdrawing;
      }
      break;
    case kResuming:
      // The resume comes a step before the result callback, so the callback runs after the pause
      // has been lifted.
      CallResume();
      m_State = kAnswering;
      break;
    case kAnswering:
      if (m_Current.resultCallback) m_Current.resultCallback(m_Answer, m_Current.userData);
      m_State = kClosing;
      break;
    case kClosing:
      Close();
      m_State = kIdle;
      break;
    case kWithdrawing:
      // Reached by a record already invalid when taken, or by one displaced by PreemptCurrent. It
      // skips the result callback, and the next idle step takes the most urgent record.
      CallResume();
      m_State = kClosing;
      break;
    default:
      m_State = kIdle;
      break;
  }
}

}  // namespace error
