/*
 * Runs small jobs that producer threads queue in rings, on a worker thread and on the threads that
 * wait for results. A producer pushes entries behind a closed counter, opens it to publish the
 * frame, then jumps back to the ring's fixed head, whose barrier and signal report that the frame
 * is done. Consumers pick a list under the scheduler's lock, read a batch under that list's lock
 * and run it with neither held. Kicks and the allowed thread count decide whether a list is worth
 * selecting. Initialize must come before lists are registered, and RemoveList before a registered
 * list is deleted.
 */
#include "engine/base/jobs/jobscheduler.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/base/memory/allocator.h"
#include "engine/base/str/strutil.h"
#include "keel/core/system.h"
#include "keel/thread/spinlock.h"
#include "keel/thread/threadid.h"

namespace {

using Lock = Keel::ScopedLock<Keel::CriticalSection>;

JobScheduler* g_Scheduler = nullptr;
u32 g_RequestedWorkers = 1;
std::atomic<bool> g_Quitting{false};
thread_local ThreadJobContext* t_Context = nullptr;

// Thread-slot values of the workers, in order of creation.
constexpr u32 kWorkerSlots[8] = {2, 3, 4, 5, 6, 7, 0, 1};
// Indexed by thread slot. SelectList skips a list whose value is 0 for the slot and favours the
// lowest of the others, so slot 1 does not run the main list.
constexpr u8 kMainPreference[8] = {14, 0, 14, 13, 14, 13, 14, 13};

// Counters lie 128 bytes apart in a 128-aligned block, which leaves the low seven bits free for
// the tag 15. RunJobs has to test this before the three-bit tags, because 15 & 7 is 7 and the
// entry would be skipped as unknown.
bool IsCounterWord(u64 w) { return w > 127 && (w & 0x7F) == 15; }

// The descriptor's user word holds the event to set, stored there by CreateSignalSlot.
void SignalJob(JobFrame* frame) {
  reinterpret_cast<thr::Event*>(frame->desc->userWord)->Set();
  frame->result = 1;
}

void RunJob(JobDesc* desc, WorkerContext* worker) {
  // The scratch block only grows, and its old contents are dropped. When the allocation fails the
  // size goes back to 0, so the job gets a null scratch pointer and the next job that needs
  // scratch tries again.
  if (desc->scratchSize > worker->scratchSize) {
    if (worker->scratch) mem::AllocatorFree(worker->scratch);
    worker->scratch = mem::AllocatorAlloc(desc->scratchSize, 16);
    worker->scratchSize = worker->scratch ? desc->scratchSize : 0;
  }
  JobFrame frame{desc, worker, worker->scratch, &desc->result, 0, 1};
  desc->function(&frame);
  frame.running = 0;
  // Release pairs with the acquire load in WaitJobDone, so a waiter that reads 1 also sees what
  // the job wrote. This store replaces anything the job put in the result word itself.
  desc->result.store(frame.result, std::memory_order_release);
}

// Opens the frame's counter of the context's list i, once per frame. A second flush in the
// same frame must leave it alone: the consumer may have passed it already, closing it for the
// next lap, and opening it again would let the wait at the frame's end run past the head into
// the frame's old entries (running its jobs and signals twice) while they are being emptied,
// which leaves the consumer stranded in the middle of the ring, behind the next frame's first
// entries: their jobs never run and a thread waiting for their signal waits forever.
void OpenFrameCounter(ThreadJobContext* context, u32 i) {
  if (context->opened[i]) return;
  context->opened[i] = true;
  CounterDesc* counter = context->counters[i];
  s32 value = counter->counter.load(std::memory_order_acquire);
  // A failed exchange reloads the value, and the test against 0 keeps the counter from going
  // negative when it is already open. After success the variable still holds the old value, so 1
  // means that this call opened it.
  while (value > 0 && !counter->counter.compare_exchange_weak(value, value - 1, std::memory_order_acq_rel)) {
  }
  // The counter is open now. A consumer that read it closed stopped there and spent the
  // list's kick: kick again, or the jobs behind the counter wait for an unrelated kick and
  // a thread waiting for one of them (WaitJobDone) finds nothing it may run, forever.
  if (value == 1) context->lists[i]->Kick();
}

}  // namespace

void JobDesc::Init(JobFunction f, u8 c2, u8 c1, u8 c4, u8 c3, u32 scratch, Keel::uptr user) {
  // With c1 = 1, c2 = 2, c3 = 3 and c4 = 4 the layout becomes 1, 1, 3, 4, 2, 6, 4, 10. Note that
  // the parameters arrive in the order c2, c1, c4, c3. The params array is left untouched.
  function = f;
  userWord = user;
  scratchSize = scratch;
  layout[0] = c1;
  layout[1] = c1;
  layout[2] = c3;
  layout[3] = static_cast<u8>(c1 + c3);
  layout[4] = c2;
  layout[5] = static_cast<u8>(c1 + c3 + c2);
  layout[6] = c4;
  layout[7] = static_cast<u8>(c1 + c2 + c3 + c4);
  result.store(0, std::memory_order_relaxed);
}

// --- job lists ---

JobList::JobList(JobScheduler* scheduler, u32 entryCount, u32 config1, u32 config2, u32 batchSize, u32 maxThreads,
                 bool automaticThreads, const u8 preference[8], u8 priority)
    : m_Priority(priority), m_MaxThreads(maxThreads), m_Scheduler(scheduler), m_BatchSize(batchSize),
      m_Automatic(automaticThreads) {
  std::memcpy(m_Preference, preference, 8);
  m_Config[0] = config1;
  m_Config[1] = config2;
  // The 128-byte alignment keeps the low bits of the start address clear for the jump tag that
  // WrapTo adds. If this allocation fails, all ring pointers are null and Push refuses every
  // entry.
  m_Start = static_cast<std::atomic<u64>*>(mem::AllocatorAlloc(entryCount * sizeof(u64), 128));
  for (u32 i = 0; i < entryCount && m_Start; ++i) new (&m_Start[i]) std::atomic<u64>(JOB_ENTRY_EMPTY);
  m_End = m_Start ? m_Start + entryCount : nullptr;
  m_Write = m_Read = m_Start;
  m_Counters = static_cast<CounterDesc*>(mem::AllocatorAlloc(1024, 128));
  if (m_Counters) std::memset(static_cast<void*>(m_Counters), 0, 1024);
  m_Lock.Init(2560);
}

JobList::~JobList() {
  m_Lock.Destroy();
  if (m_Start) mem::AllocatorFree(m_Start);
  if (m_Counters) mem::AllocatorFree(m_Counters);
}

u32 JobList::GetReadEntry() {
  Lock lock(m_Lock);
  return static_cast<u32>(m_Read - m_Start);
}
u32 JobList::GetWriteEntry() const { return static_cast<u32>(m_Write - m_Start); }
u64 JobList::GetEntry(u32 index) const { return m_Start[index].load(std::memory_order_acquire); }
u32 JobList::GetEntryCount() const { return static_cast<u32>(m_End - m_Start); }

bool JobList::Kick() {
  if (!m_Registered) return false;
  {
    Lock lock(m_Scheduler->m_Lock);
    // SelectList reads and clears this flag under the same lock. It has to be set before the
    // event, or a woken worker could find nothing to select and go back to sleep.
    m_Kicked = true;
  }
  m_Scheduler->m_Event.Set();
  return true;
}

bool JobList::Push(u64 word) {
  // A full ring takes nothing more: the producer wraps before its end.
  if (!m_Write || m_Write >= m_End) return false;
  // The release store publishes the entry and everything written before it (the
  // job's descriptor): a consumer reads entries with acquire loads. The full
  // barrier comes with the counter's compare-and-swap that releases the frame.
  m_Write->store(word, std::memory_order_release);
  ++m_Write;
  return true;
}

// In a ring of 1,024 entries, write index 1018 still passes (1018 + 5 < 1024) and 1019 does not.
bool JobList::HasRoomForJob() const { return m_Write && m_Write + kEntriesKeptFree < m_End; }

bool JobList::PushJob(JobDesc* desc) { return Push(reinterpret_cast<u64>(desc)); }

bool JobList::PushSignal(u32 slot) {
  // The signal must leave at least one entry after it, because WrapTo needs a place to write its
  // jump.
  if (m_End - m_Write < 2 || slot >= JobScheduler::kSignalSlots || !m_Scheduler->m_SignalJobs[slot]) return false;
  const bool pushed = Push(reinterpret_cast<u64>(m_Scheduler->m_SignalJobs[slot]));
  Kick();
  return pushed;
}

bool JobList::PushMarker(bool flag) { return Push(flag ? JOB_ENTRY_BARRIER : JOB_ENTRY_BARRIER_NOFLAG); }

bool JobList::PushCounter(CounterDesc* counter) { return Push(reinterpret_cast<u64>(counter) | 15); }

bool JobList::PushNothing() { return Push(JOB_ENTRY_NOTHING); }

bool JobList::PushRange(JobRange* range) { return Push(reinterpret_cast<u64>(range) | 6); }

// The jump sends the consumer to the start of the ring, while the producer goes on writing at the
// given entry. The consumer therefore passes the fixed head again before it reaches the next
// frame's entries. The jump's position is kept so that WaitThreadJobs knows how far to clear.
void JobList::WrapTo(u32 entry) {
  if (!m_Write || m_Write >= m_End) return;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  m_LastJump = m_Write;
  m_Write->store(reinterpret_cast<u64>(m_Start) | 1, std::memory_order_release);
  m_Write = m_Start + entry;
  Kick();
}

CounterDesc* JobList::AllocCounter(s32 count, bool rearm) {
  // Counters are not given back one by one; a list has eight for its whole life.
  if (m_CounterCount >= kCounters || !m_Counters) return nullptr;
  auto* counter = reinterpret_cast<CounterDesc*>(reinterpret_cast<u8*>(m_Counters) + 128 * m_CounterCount++);
  counter->counter.store(count, std::memory_order_release);
  counter->resetValue = count;
  counter->list = this;
  counter->word = 0;
  counter->rearm = rearm ? 1 : 0;
  counter->waitedOn.store(0, std::memory_order_relaxed);
  counter->threadLimit = 0;
  return counter;
}

// Collects up to a batch of jobs under the list's lock, works out how many threads the list can
// use next, then runs the jobs unlocked. The read position is shared by all consumers, so an entry
// is passed once per lap whichever thread reads it. The result is false when no job was taken.
bool JobList::RunJobs(JobList* list, WorkerContext* worker) {
  if (g_Quitting.load(std::memory_order_acquire)) return false;
  JobDesc* batch[64];
  const u32 batchLimit = list->m_BatchSize < 64 ? list->m_BatchSize : 64;
  u32 count = 0;
  const u8 mine = static_cast<u8>(1u << worker->slot);
  {
    Lock lock(list->m_Lock);
    list->m_RereadMask &= static_cast<u8>(~mine);
    // This thread's previous batch is over by now, so its own bit must not hold it back at a
    // barrier.
    list->m_BusyMask.fetch_and(static_cast<u8>(~mine), std::memory_order_relaxed);
    enum { READ_ON, STOP_EMPTY, STOP_COUNTER, STOP_BARRIER, BATCH_DONE } reason = READ_ON;
    while (reason == READ_ON) {
      if (count >= batchLimit) {
        reason = BATCH_DONE;
        break;
      }
      // Progress through a range is stored in the list, so a range longer than the batch goes on
      // in the next call, on whichever thread makes it. With a limit of 4, a range of 10 gives 4,
      // 4 and 2 jobs, and the third call then reads on behind it.
      if (list->m_PendingRange) {
        JobRange* range = list->m_PendingRange;
        if (list->m_PendingIndex < range->count) {
          batch[count++] = reinterpret_cast<JobDesc*>(reinterpret_cast<u8*>(range->base) +
                                                      static_cast<u64>(list->m_PendingIndex++) * range->stride);
          continue;
        }
        list->m_PendingRange = nullptr;
        ++list->m_Read;
        continue;
      }
      const u64 w = list->m_Read->load(std::memory_order_acquire);
      if (w == JOB_ENTRY_NOTHING) {
        ++list->m_Read;
      } else if (w == JOB_ENTRY_EMPTY) {
        // The read position stays on the empty entry, so a job written there later is the next
        // thing read.
        reason = STOP_EMPTY;
      } else if (w == JOB_ENTRY_END_OF_BATCH) {
        ++list->m_Read;
        reason = BATCH_DONE;
      } else if (IsCounterWord(w)) {
        auto* counter = reinterpret_cast<CounterDesc*>(w & ~u64(0x7F));
        if (counter->counter.load(std::memory_order_acquire) != 0) {
          // The counter is not passed either, and later calls test it again. OpenFrameCounter
          // kicks the list when it opens the counter, which brings a consumer back.
          counter->waitedOn.store(1, std::memory_order_release);
          reason = STOP_COUNTER;
        } else {
          // Closing the counter while passing it stops the next lap here until the producer opens
          // it again. That gives the producer time to clear the old frame and write a new one.
          if (counter->rearm) counter->counter.store(counter->resetValue, std::memory_order_release);
          list->m_ThreadLimit = counter->threadLimit;
          ++list->m_Read;
        }
      } else if ((w & 7) == 0) {
        batch[count++] = reinterpret_cast<JobDesc*>(w);
        ++list->m_Read;
      } else if ((w & 7) == 2) {
        // A barrier is passed only with an empty batch and no other thread busy, so all jobs
        // before it have finished. Jobs already collected in this call are run first, and the
        // barrier is tested again later. The acquire load pairs with the release that clears a
        // busy bit.
        if ((list->m_BusyMask.load(std::memory_order_acquire) & static_cast<u8>(~mine)) != 0 || count > 0)
          reason = STOP_BARRIER;
        else
          ++list->m_Read;
      } else if ((w & 7) == 1 || (w & 7) == 3) {
        list->m_Read = reinterpret_cast<std::atomic<u64>*>(w & ~u64(7));
      } else if ((w & 7) == 6) {
        // The read position stays on the range's entry until its last element is taken; the branch
        // for pending ranges then moves it on.
        list->m_PendingRange = reinterpret_cast<JobRange*>(w & ~u64(7));
        list->m_PendingIndex = 0;
      } else {
        ++list->m_Read;  // not a word this ring uses
      }
    }
    // The bit is set before the lock is released, so the next thread to read the ring cannot reach
    // a barrier without seeing this batch.
    if (count > 0) list->m_BusyMask.fetch_or(mine, std::memory_order_relaxed);
    // An empty entry or a closed counter allows no thread, and the list then needs a kick to be
    // selected. A barrier allows one: a thread leaving its batch finds 0 running below 1 allowed
    // and comes back to test it again. Otherwise an automatic list allows one more than are busy,
    // so two busy threads give 3.
    u32 allowed;
    if (reason == STOP_EMPTY || reason == STOP_COUNTER)
      allowed = 0;
    else if (reason == STOP_BARRIER)
      allowed = 1;
    else
      allowed = list->m_Automatic ? static_cast<u32>(std::popcount(list->m_BusyMask.load(std::memory_order_relaxed))) + 1
                                  : list->m_ThreadLimit;
    const u32 old = list->m_Allowed.load(std::memory_order_acquire);
    if (allowed != old) {
      list->m_Allowed.exchange(allowed, std::memory_order_acq_rel);
      if (allowed < old) list->m_RereadMask |= static_cast<u8>(~mine);
    }
  }
  // The lock is free here, so other threads can read the next batch while this one runs.
  for (u32 i = 0; i < count; ++i) RunJob(batch[i], worker);
  // Done with the batch: a barrier may let the others pass now.
  if (count > 0) list->m_BusyMask.fetch_and(static_cast<u8>(~mine), std::memory_order_release);
  return count > 0;
}

// --- the scheduler ---

void JobScheduler::SetWorkerCount(u32 count) {
  const u32 processors = Keel::GetSystemInfo().processorCount;
  g_RequestedWorkers = count < processors ? count : processors;
}

JobScheduler* JobScheduler::Get() { return g_Scheduler; }
void JobScheduler::SetQuitting(bool quitting) { g_Quitting.store(quitting, std::memory_order_release); }
bool JobScheduler::IsQuitting() { return g_Quitting.load(std::memory_order_acquire); }
JobList* JobScheduler::GetMainList() { return g_Scheduler ? g_Scheduler->m_MainList : nullptr; }

u32 JobScheduler::WorkerRoutine(thr::Thread* thread) {
  auto* worker = static_cast<WorkerContext*>(thread->GetUserArgument());
  JobScheduler* scheduler = worker->scheduler;
  while (thread->StateWord().load(std::memory_order_acquire) == 0) {
    // A wait that times out goes back to the state word, so the thread notices a stop request even
    // without a wake-up.
    if (!scheduler->m_Event.Wait(100)) continue;
    while (thread->StateWord().load(std::memory_order_acquire) == 0 && !IsQuitting()) {
      JobList* list = scheduler->SelectList(worker);
      if (!list) break;
      list->m_Function(list, worker);
    }
    // Stopping or quitting leaves the inner loop with a list still held. Without this call its
    // running count would stay up and RemoveList would wait forever.
    scheduler->FinishList(worker);
  }
  if (worker->scratch) mem::AllocatorFree(worker->scratch);
  worker->scratch = nullptr;
  worker->scratchSize = 0;
  return 0;
}

void JobScheduler::FinishList(WorkerContext* worker) {
  Lock lock(m_Lock);
  if (worker->current) {
    --worker->current->m_Running;
    worker->last = worker->current;
    // The runner is copied because the list may be deleted after this, and the last pointer must
    // not be followed.
    worker->lastFunction = worker->current->m_Function;
    worker->current = nullptr;
  }
}

// Gives back the context's previous list and picks the next one, all under the scheduler's lock. A
// list is a candidate when its preference for the slot is not 0, it is below its thread limit, and
// it was kicked or allows more threads than it has. The filters then apply in order of importance,
// and an earlier one outweighs those after it.
JobList* JobScheduler::SelectList(WorkerContext* worker) {
  Lock lock(m_Lock);
  if (worker->current) {
    --worker->current->m_Running;
    worker->last = worker->current;
    worker->lastFunction = worker->current->m_Function;
    worker->current = nullptr;
  }
  const u32 slot = worker->slot;
  JobList* candidates[kMaxLists];
  u32 n = 0;
  for (u32 i = 0; i < m_ListCount; ++i) {
    JobList* l = m_Lists[i];
    if (!l || l->m_Preference[slot] == 0 || l->m_Running >= l->m_MaxThreads) continue;
    if (l->m_Kicked || l->m_Allowed.load(std::memory_order_acquire) > l->m_Running) candidates[n++] = l;
  }
  if (n == 0) return nullptr;
  // Each filter keeps the candidates that pass it, when at least one does.
  auto filter = [&](auto keep) {
    if (n <= 1) return;
    JobList* kept[kMaxLists];
    u32 k = 0;
    for (u32 i = 0; i < n; ++i)
      if (keep(candidates[i])) kept[k++] = candidates[i];
    if (k == 0) return;
    std::memcpy(candidates, kept, k * sizeof(JobList*));
    n = k;
  };
  filter([](JobList* l) { return l->m_Kicked || l->m_Running < l->m_Allowed.load(std::memory_order_acquire); });
  u8 lowestPreference = 0xFF;
  for (u32 i = 0; i < n; ++i)
    if (candidates[i]->m_Preference[slot] < lowestPreference) lowestPreference = candidates[i]->m_Preference[slot];
  filter([&](JobList* l) { return l->m_Preference[slot] == lowestPreference; });
  // Staying on the same list comes before spreading threads out. If the last list is still a
  // candidate it is the only one left, and the later filters do nothing.
  filter([&](JobList* l) { return l == worker->last; });
  // A list with priority 2 is favoured here until two threads run it; the main list has priority 0
  // and gains nothing.
  filter([](JobList* l) { return l->m_Running < l->m_Priority; });
  u32 lowestRunning = 0xFFFFFFFFu;
  for (u32 i = 0; i < n; ++i)
    if (candidates[i]->m_Running < lowestRunning) lowestRunning = candidates[i]->m_Running;
  filter([&](JobList* l) { return l->m_Running == lowestRunning; });
  filter([&](JobList* l) { return worker->lastFunction && l->m_Function == worker->lastFunction; });
  // Registered lists have different indices, so this last filter leaves exactly one.
  s32 lowestIndex = 0x7FFFFFFF;
  for (u32 i = 0; i < n; ++i)
    if (candidates[i]->m_Index < lowestIndex) lowestIndex = candidates[i]->m_Index;
  filter([&](JobList* l) { return l->m_Index == lowestIndex; });
  JobList* chosen = candidates[0];
  // Counting the thread before the lock is released keeps the list within its thread limit and
  // makes RemoveList wait for it.
  ++chosen->m_Running;
  // One kick brings in one thread. Further threads come only if the allowed count, set by RunJobs,
  // exceeds the running count.
  chosen->m_Kicked = false;
  worker->current = chosen;
  return chosen;
}

bool JobScheduler::RunAvailable(WorkerContext* worker, bool (*stop)(void*), void* context) {
  bool ran = false;
  // The stop test runs between batches, so a condition met in the middle of a batch is noticed
  // only when that batch ends.
  while (!IsQuitting() && !(stop && stop(context))) {
    JobList* list = SelectList(worker);
    if (!list) break;
    ran |= list->m_Function(list, worker);
  }
  // Leaving through the stop test or on quitting still holds a list, which has to be given back.
  FinishList(worker);
  return ran;
}

bool JobScheduler::CreateSignalSlot(u32 slot) {
  if (slot >= kSignalSlots) return false;
  // A slot that already exists is kept, so registering a list whose index matches a prepared slot
  // reuses its event and descriptor.
  if (m_SignalEvents[slot]) return true;
  auto* event = new (std::nothrow) thr::Event();
  if (!event) return false;
  event->Create("JobEvent", false);
  // A thread registering its list takes the signal's descriptor while others take theirs:
  // the pool is only ever changed under the scheduler's lock.
  JobDesc* desc = nullptr;
  {
    Lock lock(m_Lock);
    desc = static_cast<JobDesc*>(m_Pool.Allocate());
  }
  if (!desc) {
    delete event;
    return false;
  }
  // Init has to follow the allocation, since a pool element comes without contents of its own and
  // may still carry a free-list link.
  desc->Init(&SignalJob, 0, 0, 0, 0, 0, reinterpret_cast<Keel::uptr>(event));
  m_SignalEvents[slot] = event;
  m_SignalJobs[slot] = desc;
  return true;
}

void JobScheduler::ReleaseSignalSlot(u32 slot) {
  if (slot >= kSignalSlots || !m_SignalEvents[slot]) return;
  m_SignalEvents[slot]->Close();
  delete m_SignalEvents[slot];
  m_SignalEvents[slot] = nullptr;
  {
    Lock lock(m_Lock);
    m_Pool.Release(m_SignalJobs[slot]);
  }
  m_SignalJobs[slot] = nullptr;
}

ThreadJobContext* JobScheduler::CurrentContext() {
  // The context is made on a thread's first use and cached for that thread. It is null when there
  // is no scheduler or no memory.
  if (!t_Context && g_Scheduler) {
    // A producing thread other than the main thread takes slot 1.
    auto* context = new (std::nothrow) ThreadJobContext();
    if (!context) return nullptr;
    context->scheduler = g_Scheduler;
    context->slotValue = 1;
    context->worker.slot = 1;
    context->worker.scheduler = g_Scheduler;
    t_Context = context;
  }
  return t_Context;
}

void JobScheduler::DestroyContext(ThreadJobContext* context) {
  if (!context) return;
  // The lists must be out of the scheduler's table by now, or no thread may be left that could
  // select them.
  for (u32 i = 0; i < context->listCount; ++i) delete context->lists[i];
  if (context->ownDescriptors) mem::AllocatorFree(context->ownDescriptors);
  if (context->worker.scratch) mem::AllocatorFree(context->worker.scratch);
  if (t_Context == context) t_Context = nullptr;
  delete context;
}

bool JobScheduler::Initialize() {
  if (g_Scheduler) return true;
  void* memory = mem::AllocatorAlloc(sizeof(JobScheduler), 16);
  if (!memory) return false;
  JobScheduler* s = new (memory) JobScheduler();
  // Set this early because CurrentContext, AddList and RegisterThreadList all go through the
  // global pointer.
  g_Scheduler = s;
  s->m_Lock.Init(0xFF00);
  s->m_Event.Create("JobSchedulerEvent", false);

  // One worker in every configuration, whatever count was asked for.
  u32 workers = g_RequestedWorkers > 1 ? g_RequestedWorkers - 1 : 1;
  if (workers > 1) workers = 1;
  for (u32 i = 0; i < workers; ++i) {
    WorkerContext& worker = s->m_WorkerContexts[i];
    worker.slot = kWorkerSlots[i];
    worker.scheduler = s;
    char name[32];
    PortableSprintf32(name, "JOB_WorkerThread_%d", static_cast<int>(kWorkerSlots[i]));
    s->m_Workers[i] = thr::Thread::Create(&WorkerRoutine, name, &worker, kWorkerSlots[i], 3, 0x10000, false);
    if (s->m_Workers[i]) ++s->m_WorkerCount;
  }

  auto* main = new (std::nothrow) ThreadJobContext();
  main->scheduler = s;
  main->slotValue = 0;
  main->worker.slot = 0;
  main->worker.scheduler = s;
  s->m_MainContext = main;
  // This must precede the registration below. Otherwise CurrentContext would create a context with
  // slot 1, for which the main list's preference is 0.
  t_Context = main;

  s->m_MainList = new (std::nothrow) JobList(s, 1024, 10, 26, 4, 8, true, kMainPreference, 0);

  // The pool comes before the signal slots, as each slot takes one descriptor from it.
  s->m_Pool.Create(1024);
  for (u32 slot = 5; slot <= 8; ++slot) s->CreateSignalSlot(slot);
  // This returns only after the list's first signal has fired, run by the worker or by this
  // thread.
  RegisterThreadList(s->m_MainList);
  return true;
}

void JobScheduler::Shutdown() {
  JobScheduler* s = g_Scheduler;
  if (!s) return;
  for (u32 slot = 5; slot <= 8; ++slot) s->ReleaseSignalSlot(slot);
  for (u32 i = 0; i < kMaxWorkers; ++i) {
    if (!s->m_Workers[i]) continue;
    // The stop state is stored before the event is set, so a worker woken by it finds the request.
    s->m_Workers[i]->StateWord().store(1, std::memory_order_release);
  }
  s->m_Event.Set();
  for (u32 i = 0; i < kMaxWorkers; ++i) {
    if (!s->m_Workers[i]) continue;
    s->m_Workers[i]->Join();
    delete s->m_Workers[i];
    s->m_Workers[i] = nullptr;
  }
  // With the workers joined, no thread of the scheduler can still run a signal job. The slots go
  // before the pool, because releasing a descriptor writes a link into the pool's block. Slots
  // already released are skipped.
  for (u32 slot = 0; slot < kSignalSlots; ++slot) s->ReleaseSignalSlot(slot);
  DestroyContext(s->m_MainContext);
  s->m_Pool.Destroy();
  s->m_Event.Close();
  s->m_Lock.Destroy();
  g_Scheduler = nullptr;
  // The object was built in allocator memory, so its destructor is called by hand before the
  // memory is freed.
  s->~JobScheduler();
  mem::AllocatorFree(s);
}

bool JobScheduler::AddList(JobList* list) {
  JobScheduler* s = g_Scheduler;
  if (!s || !list) return false;
  Lock lock(s->m_Lock);
  // A removed list's index is taken again first.
  u32 index = 0;
  while (index < s->m_ListCount && s->m_Lists[index]) ++index;
  if (index >= kMaxLists) {
    list->m_Index = -1;
    return false;
  }
  list->m_Index = static_cast<s32>(index);
  s->m_Lists[index] = list;
  // The count is the end of the used part of the table, not the number of lists, so filling a gap
  // leaves it alone.
  if (index == s->m_ListCount) ++s->m_ListCount;
  list->m_Registered = true;
  return true;
}

void JobScheduler::RemoveList(JobList* list) {
  JobScheduler* s = g_Scheduler;
  if (!s || !list || !list->m_Registered) return;
  // The lock is dropped between rounds, since the running thread needs it to give the list back. A
  // job must not remove the list it runs from: the running count would never reach 0.
  for (;;) {
    {
      Lock lock(s->m_Lock);
      if (list->m_Running == 0) {
        // Only trailing gaps shrink the count. With lists at 0, 1 and 2, removing 1 leaves it at
        // 3, and removing 2 then lowers it to 1.
        const s32 index = list->m_Index;
        if (index >= 0 && static_cast<u32>(index) < s->m_ListCount && s->m_Lists[index] == list)
          s->m_Lists[index] = nullptr;
        while (s->m_ListCount > 0 && !s->m_Lists[s->m_ListCount - 1]) --s->m_ListCount;
        list->m_Registered = false;
        list->m_Kicked = false;
        return;
      }
    }
    // A thread is inside the list's batch: it lets go when the batch is done.
    Keel::YieldThread();
  }
}

void JobScheduler::DestroyThreadContext() {
  ThreadJobContext* context = t_Context;
  if (!context || (g_Scheduler && context == g_Scheduler->m_MainContext)) return;
  // Removal waits for running batches, so it has to come before DestroyContext deletes the lists.
  for (u32 i = 0; i < context->listCount; ++i) RemoveList(context->lists[i]);
  DestroyContext(context);
}

void JobScheduler::RegisterThreadList(JobList* list) {
  JobScheduler* s = g_Scheduler;
  ThreadJobContext* context = CurrentContext();
  if (!s || !context || context->listCount >= ThreadJobContext::kMaxLists) return;
  if (!AddList(list)) return;
  const u32 slot = static_cast<u32>(list->m_Index);
  if (!s->CreateSignalSlot(slot)) return;
  // A reused index may keep a signal its former list was not waited for.
  s->m_SignalEvents[slot]->Reset();
  // The fixed head of the ring: barrier, signal, counter. A ring too small for its head (or
  // without entries) is not kept: its signal would be waited for below and never come.
  CounterDesc* counter = list->AllocCounter(1, true);
  // The head fills entries 0 to 2, and frames start at entry 3. The barrier before the signal
  // means that, on each later lap, the signal fires only when the previous frame's jobs are done.
  // The counter starts at 1, so the consumer stops there until the first flush.
  if (!counter || !list->PushMarker(true) || !list->PushSignal(slot) || !list->PushCounter(counter)) {
    RemoveList(list);
    return;
  }
  const u32 at = context->listCount++;
  context->lists[at] = list;
  context->counters[at] = counter;
  context->signalSlots[at] = slot;
  list->Kick();
  WaitJobEvent(slot);
}

void JobScheduler::FlushThreadJobs() {
  ThreadJobContext* context = CurrentContext();
  if (!context) return;
  for (u32 i = 0; i < context->listCount; ++i) OpenFrameCounter(context, i);
  // The thread's descriptor storage starts again at its first element, so pointers obtained before
  // this flush must not be filled in again as if they were still reserved.
  context->ownUsed = 0;
}

void JobScheduler::WaitThreadJobs() {
  ThreadJobContext* context = CurrentContext();
  if (!context) return;
  for (u32 i = 0; i < context->listCount; ++i) {
    JobList* list = context->lists[i];
    // A frame that never flushed still publishes its jobs: behind a closed counter the
    // consumer would never reach the signal waited for here.
    OpenFrameCounter(context, i);
    // Entry 3 is the first one behind the fixed head. The consumer follows the jump, waits at the
    // barrier for the frame's jobs and then runs the signal.
    list->WrapTo(3);
    // When quitting, RunJobs takes no more jobs, so the signal may never come.
    if (!IsQuitting()) WaitJobEvent(context->signalSlots[i]);
    // The frame's entries, from the head to the jump, are empty again.
    if (list->m_LastJump) {
      // Two jobs fill entries 3 and 4 with the jump at 5, and all three are cleared. Left in
      // place, they would be read again after a shorter next frame. The consumer is held at the
      // closed counter meanwhile.
      for (std::atomic<u64>* e = list->m_Start + 3; e <= list->m_LastJump; ++e)
        e->store(JOB_ENTRY_EMPTY, std::memory_order_release);
    }
    context->opened[i] = false;
  }
}

void JobScheduler::WaitJobEvent(u32 slot) {
  JobScheduler* s = g_Scheduler;
  if (!s || slot >= kSignalSlots || !s->m_SignalEvents[slot]) return;
  thr::Event* event = s->m_SignalEvents[slot];
  if (event->IsSet()) return;
  // The thread helps before it blocks, with any list its slot may run and not just its own.
  if (ThreadJobContext* context = CurrentContext()) s->RunAvailable(&context->worker);
  event->Wait(0xFFFFFFFFu);
}

void JobScheduler::WaitJobDone(JobDesc* desc) {
  JobScheduler* s = g_Scheduler;
  ThreadJobContext* context = CurrentContext();
  // The job has to set its frame's result to 1, or this loop does not end. The thread runs other
  // jobs meanwhile and yields only when it found none to run.
  while (desc->result.load(std::memory_order_acquire) != 1) {
    auto done = [](void* d) { return static_cast<JobDesc*>(d)->result.load(std::memory_order_acquire) == 1; };
    if (!s || !context || !s->RunAvailable(&context->worker, done, desc)) Keel::YieldThread();
  }
}

JobDesc* JobScheduler::AllocJobDesc() {
  if (!g_Scheduler) return nullptr;
  Lock lock(g_Scheduler->m_Lock);
  return static_cast<JobDesc*>(g_Scheduler->m_Pool.Allocate());
}

void JobScheduler::ReleaseJobDesc(JobDesc* desc) {
  if (!g_Scheduler || !desc) return;
  Lock lock(g_Scheduler->m_Lock);
  // The free-list link overwrites the start of the descriptor, where the function pointer is, so a
  // job must have finished before its descriptor is released.
  g_Scheduler->m_Pool.Release(desc);
}

JobDesc* JobScheduler::AllocFrameJobDesc() {
  ThreadJobContext* context = CurrentContext();
  if (!context) return nullptr;
  // The storage, 256 descriptors of 128 bytes or 32,768 bytes, is allocated on first use. It
  // belongs to one thread and needs no lock.
  if (!context->ownDescriptors) {
    context->ownDescriptors = static_cast<JobDesc*>(
        mem::AllocatorAlloc(ThreadJobContext::kOwnDescriptors * sizeof(JobDesc), 128));
    if (!context->ownDescriptors) return nullptr;
  }
  // After 256 descriptors the answer is null until a flush resets the count.
  if (context->ownUsed >= ThreadJobContext::kOwnDescriptors) return nullptr;
  return &context->ownDescriptors[context->ownUsed++];
}
