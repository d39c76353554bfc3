// The job scheduler: small jobs written into job lists (rings of 8-byte
// entries: jobs, barriers, counters, jumps, empty slots) run on one worker
// thread and on the threads that wait for them.
#pragma once

#include <atomic>

#include "engine/base/jobs/fixedpool128.h"
#include "engine/base/thread/thread.h"
#include "keel/thread/criticalsection.h"

class JobScheduler;
class JobList;
struct WorkerContext;
struct JobFrame;

using JobFunction = void (*)(JobFrame* frame);

// A job: 128 bytes, from the descriptor pool (128-aligned) or a thread's own storage.
struct JobDesc {
  JobFunction function;
  Keel::uptr userWord;
  u32 scratchSize;
  // Parameter slot layout: c1, c1, c3, c1 + c3, c2, c1 + c3 + c2, c4, total.
  u8 layout[8];
  std::atomic<u32> result;
  u8 reserved[16];
  u64 params[10];  // from byte 48 on

  void Init(JobFunction f, u8 c2, u8 c1, u8 c4, u8 c3, u32 scratch, Keel::uptr user);
};
static_assert(sizeof(JobDesc) == 128, "a job descriptor is 128 bytes");

// What a job function is handed.
struct JobFrame {
  JobDesc* desc;
  WorkerContext* worker;
  void* scratch;
  std::atomic<u32>* resultWord;
  u32 result;  // a job reports completion by setting 1
  u32 running;
};

// Expands into one job per element: base + index x stride.
struct JobRange {
  JobDesc* base;
  u32 stride;
  u32 count;
};

// One of a list's eight counters: the consumer stops at it while it is not 0.
struct CounterDesc {
  std::atomic<s32> counter;
  s32 resetValue;
  JobList* list;
  u32 word;
  u8 rearm;
  std::atomic<u8> waitedOn;
  u8 threadLimit;
};

// The context of a thread that runs jobs (the worker, or a thread that waits).
struct WorkerContext {
  u32 slot = 0;  // thread slot 0 to 7
  void* scratch = nullptr;
  u32 scratchSize = 0;
  JobList* current = nullptr;
  JobList* last = nullptr;  // compared by address only: the list may be gone
  bool (*lastFunction)(JobList* list, WorkerContext* worker) = nullptr;  // the last list's runner
  JobScheduler* scheduler = nullptr;
};

// Entry words of a ring.
enum : u64 {
  JOB_ENTRY_NOTHING = 0,
  JOB_ENTRY_BARRIER = 2,
  JOB_ENTRY_BARRIER_NOFLAG = 18,
  JOB_ENTRY_END_OF_BATCH = 7,
  JOB_ENTRY_EMPTY = 127,
};

class JobList {
 public:
  static constexpr u32 kCounters = 8;
  using ListFunction = bool (*)(JobList* list, WorkerContext* worker);

  JobList(JobScheduler* scheduler, u32 entryCount, u32 config1, u32 config2, u32 batchSize, u32 maxThreads,
          bool automaticThreads, const u8 preference[8], u8 priority);
  ~JobList();
  JobList(const JobList&) = delete;
  JobList& operator=(const JobList&) = delete;

  bool Kick();
  // Each Push appends one entry at the write position (producer thread only) and answers
  // whether it did: a full ring takes nothing. A job that was not queued never runs, so its
  // producer runs it itself or gives it up; PushSignal also refuses with fewer than two
  // entries left.
  [[nodiscard]] bool PushJob(JobDesc* desc);
  [[nodiscard]] bool PushSignal(u32 slot);
  [[nodiscard]] bool PushMarker(bool flag);
  [[nodiscard]] bool PushCounter(CounterDesc* counter);
  [[nodiscard]] bool PushNothing();
  [[nodiscard]] bool PushRange(JobRange* range);
  // Room for one more job: more than five entries free, so that what the producer writes
  // after its jobs (a marker, a signal, the jump back to the head) still fits.
  static constexpr u32 kEntriesKeptFree = 5;
  bool HasRoomForJob() const;
  void WrapTo(u32 entry);
  CounterDesc* AllocCounter(s32 count, bool rearm);

  // The job runner: reads a batch under the list's lock and runs it.
  static bool RunJobs(JobList* list, WorkerContext* worker);

  bool IsRegistered() const { return m_Registered; }
  s32 GetIndex() const { return m_Index; }
  u32 GetReadEntry();
  u32 GetWriteEntry() const;
  u64 GetEntry(u32 index) const;
  u32 GetEntryCount() const;
  u32 GetAllowedThreads() const { return m_Allowed.load(); }

 private:
  friend class JobScheduler;
  bool Push(u64 word);

  ListFunction m_Function = &JobList::RunJobs;
  u8 m_Preference[8];
  u8 m_Priority;
  u32 m_MaxThreads;
  JobScheduler* m_Scheduler;
  std::atomic<u32> m_Allowed{0};
  u32 m_Running = 0;
  bool m_Kicked = false;
  bool m_Registered = false;
  s32 m_Index = -1;
  std::atomic<u64>* m_Start;
  std::atomic<u64>* m_End;
  std::atomic<u64>* m_Write;
  std::atomic<u64>* m_LastJump = nullptr;
  u32 m_Config[2];
  CounterDesc* m_Counters;  // 1,024-byte block: eight counters 128 bytes apart
  u32 m_CounterCount = 0;
  // Consumer side.
  std::atomic<u64>* m_Read;
  u32 m_BatchSize;
  u32 m_ThreadLimit = 0;
  u8 m_RereadMask = 0;
  // Written under the list's lock, except that a thread clears its own bit
  // after running its batch with one atomic operation.
  std::atomic<u8> m_BusyMask{0};
  bool m_Automatic;
  JobRange* m_PendingRange = nullptr;
  u32 m_PendingIndex = 0;
  Keel::CriticalSection m_Lock;
};

// A producing thread's jobs: its lists, their counters and signal slots, and descriptor storage.
struct ThreadJobContext {
  static constexpr u32 kMaxLists = 2;
  static constexpr u32 kOwnDescriptors = 256;
  s32 slotIndex = -1;
  JobList* lists[kMaxLists] = {};
  CounterDesc* counters[kMaxLists] = {};
  u32 signalSlots[kMaxLists] = {};
  // The list's counter was opened since its last wait: a frame opens it once, however often
  // it flushes, because a consumer that passes the counter closes it again for the next lap.
  bool opened[kMaxLists] = {};
  u32 listCount = 0;
  JobDesc* ownDescriptors = nullptr;  // reset by FlushThreadJobs
  u32 ownUsed = 0;
  JobScheduler* scheduler = nullptr;
  u32 slotValue = 0;
  WorkerContext worker;
};

class JobScheduler {
 public:
  static constexpr u32 kMaxLists = 16;
  static constexpr u32 kMaxWorkers = 8;
  static constexpr u32 kSignalSlots = 16;

  // The worker count asked for, before initialisation (at most the processors).
  static void SetWorkerCount(u32 count);
  static bool Initialize();
  static void Shutdown();
  static JobScheduler* Get();
  // The application is quitting: consumers stop taking jobs.
  static void SetQuitting(bool quitting);
  static bool IsQuitting();

  static JobList* GetMainList();
  // Adds a list to the table (refused beyond 16: index -1).
  static bool AddList(JobList* list);
  static void RegisterThreadList(JobList* list);
  // Takes a list out of the table, waiting until no thread runs it; its index is free for
  // the next AddList. Jobs still in the list are not run.
  static void RemoveList(JobList* list);
  // The calling thread's context with its lists: removed from the table and freed (a thread
  // that produced jobs calls it before it ends). Not for the main thread's context.
  static void DestroyThreadContext();
  static void FlushThreadJobs();
  static void WaitThreadJobs();
  static void WaitJobEvent(u32 slot);
  static void WaitJobDone(JobDesc* desc);
  // Descriptors from the shared pool.
  static JobDesc* AllocJobDesc();
  static void ReleaseJobDesc(JobDesc* desc);
  // A descriptor from the calling thread's own storage, valid until its next flush.
  static JobDesc* AllocFrameJobDesc();

  u32 GetWorkerCount() const { return m_WorkerCount; }
  thr::Thread* GetWorker(u32 i) const { return i < m_WorkerCount ? m_Workers[i] : nullptr; }
  thr::Event* GetSignalEvent(u32 slot) const { return slot < kSignalSlots ? m_SignalEvents[slot] : nullptr; }
  FixedPool128& GetPool() { return m_Pool; }

  // Selects a list for the worker context (finishing its previous one); null when none can run.
  JobList* SelectList(WorkerContext* worker);
  void FinishList(WorkerContext* worker);
  // Runs lists with this context until none can be selected; answers whether a job ran.
  bool RunAvailable(WorkerContext* worker, bool (*stop)(void*) = nullptr, void* context = nullptr);

 private:
  friend class JobList;
  static u32 WorkerRoutine(thr::Thread* thread);
  static ThreadJobContext* CurrentContext();
  bool CreateSignalSlot(u32 slot);
  void ReleaseSignalSlot(u32 slot);
  static void DestroyContext(ThreadJobContext* context);

  JobList* m_Lists[kMaxLists] = {};
  u32 m_ListCount = 0;
  thr::Thread* m_Workers[kMaxWorkers] = {};
  WorkerContext m_WorkerContexts[kMaxWorkers];
  u32 m_WorkerCount = 0;
  JobDesc* m_SignalJobs[kSignalSlots] = {};
  thr::Event* m_SignalEvents[kSignalSlots] = {};
  Keel::CriticalSection m_Lock;
  thr::Event m_Event;  // "JobSchedulerEvent"
  FixedPool128 m_Pool{};
  JobList* m_MainList = nullptr;
  ThreadJobContext* m_MainContext = nullptr;
};
