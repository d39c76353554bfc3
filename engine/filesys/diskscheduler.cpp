/*
 * Serves posted reads on a worker thread, one chunk at a time. Post and Cancel leave their work in
 * lists under the mutex; each turn of Run applies those lists to the pending set, picks a request
 * with the cost model and has Process read its next chunk. A finished request moves to the
 * completed table, where Wait collects it, while a failed one leaves through the cancel list. The
 * subclasses change which request is picked and how its bytes are read.
 */
#include "engine/filesys/diskscheduler.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "engine/base/timer/timer.h"
#include "engine/filesys/devices/filesysdevice.h"
#include "engine/filesys/implementationlinfszda.h"
#include "engine/filesys/plainpacks.h"

namespace DiskAccess {

// ---- Cost models ----

void DiskCostModel::SortCandidates(const HeadPosition& head, std::vector<Candidate>& candidates) {
  // The preferred candidate ends up at the back, where PlanOrder pops it: of priorities 5 and 1,
  // the 1 sorts last.
  std::sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
    if (a.priority != b.priority) return a.priority > b.priority;
    return Distance({a.file, a.offset}, head) > Distance({b.file, b.offset}, head);
  });
}

void DiskCostModel::SimulatePlan(const HeadPosition& head, std::vector<PlanEntry>& plan) {
  // Distances are unsigned, so a position behind the head wraps to a huge value and sorts after
  // those ahead of it. With the head at 200 in the same file, offset 300 gives 100, while offset
  // 100 gives 0xFFFFFF9C in the low word.
  std::stable_sort(plan.begin(), plan.end(), [&](const PlanEntry& a, const PlanEntry& b) {
    return Distance({a.file, a.offset}, head) < Distance({b.file, b.offset}, head);
  });
  HeadPosition previous = head;
  f64 time = 0.0;
  for (PlanEntry& entry : plan) {
    const HeadPosition at{entry.file, entry.offset};
    time += Cost(Distance(at, previous), entry.remaining);
    entry.completion = time;
    previous = at;
  }
}

namespace {
u32 High(u64 v) { return static_cast<u32>(v >> 32); }
u32 Low(u64 v) { return static_cast<u32>(v); }
u64 Words(u32 high, u32 low) { return (static_cast<u64>(high) << 32) | low; }
}  // namespace

u64 ThroughputCostModel::Distance(const HeadPosition& to, const HeadPosition& from) {
  if (High(to.offset) == High(from.offset)) return to.offset - from.offset;
  return Words(Low(to.file) - Low(from.file), Low(to.offset) - Low(from.offset));
}

f64 ThroughputCostModel::Cost(u64, u64 size) { return m_PerRequest + static_cast<f64>(size) / m_Rate; }

u64 SeekCostModel::Distance(const HeadPosition& to, const HeadPosition& from) {
  // The file difference fills the high word, so another file is farther away than any offset in
  // the same one.
  return Words(Low(to.file) - Low(from.file), Low(to.offset) - Low(from.offset));
}

f64 SeekCostModel::Cost(u64 d, u64 size) {
  // With the defaults a distance of 1 costs 0.01 seconds; a distance of 2 would cost 0.02 and is
  // capped at 0.015.
  const f64 seek = High(d) != 0 ? m_MaxSeek : std::min(m_MaxSeek, static_cast<f64>(Low(d)) / m_SeekRate);
  return static_cast<f64>(size) / m_Rate + seek;
}

// ---- GenericScheduler: public operations ----

GenericScheduler::GenericScheduler(DiskCostModel* model, u32 chunkSize, bool start)
    : m_Model(model), m_ChunkSize(chunkSize ? chunkSize : kChunkSize) {
  m_Completed.Init_8(2, 0);
  m_PendingIndex.Init(2, 0);
  if (start) Start();
}

GenericScheduler::~GenericScheduler() {
  // The worker uses the model while planning, so it must be gone before the model is deleted.
  StopWorker();
  delete m_Model;
}

bool GenericScheduler::Start() {
  return thr::WorkerThreadBase::Start("DiskAccess::GenericScheduler", 6, 3, 16 * 1024);
}

void GenericScheduler::StopWorker() {
  {
    // Setting the flag under the mutex keeps the worker from testing it and then sleeping through
    // the notification. The lock ends before Stop because Run needs the mutex to return.
    Lock lock(m_Mutex);
    m_Stop = true;
  }
  m_Work.notify_all();
  Stop();
}

void GenericScheduler::Post(const DiskRequest& request, u32 id) {
  // The id 0 marks empty slots of the tables: such a request could never be found again.
  if (id == 0) return;
  m_PostCount.fetch_add(1, std::memory_order_relaxed);
  Lock lock(m_Mutex);
  Incoming incoming{request, id};
  // A deadline of 0.5 posted when the timer reads 12.0 is stored as 12.5, so time spent queued
  // counts against it.
  incoming.request.deadline = Now() + request.deadline;
  m_Incoming.push_back(incoming);
  m_Work.notify_one();
}

u32 GenericScheduler::StateLocked(u32 id) {
  if (id == 0) return kRequestUnknown;
  if (m_Completed.FindIndex(id) >= 0) return kRequestComplete;
  if (const PendingRequest* pending = FindPending(id)) return pending->state;
  for (const Incoming& incoming : m_Incoming)
    if (incoming.id == id) return kRequestQueued;
  return kRequestUnknown;
}

u32 GenericScheduler::GetState(u32 id) {
  Lock lock(m_Mutex);
  return StateLocked(id);
}

bool GenericScheduler::Wait(u32 id) {
  Lock lock(m_Mutex);
  for (;;) {
    const s32 slot = m_Completed.FindIndex(id);
    if (slot >= 0) {
      m_Completed.EraseAt(static_cast<u32>(slot));
      return true;
    }
    // One condition variable serves all requests, so each wake looks the id up again; a request
    // dropped by PurgeCancelled shows up here as unknown.
    if (StateLocked(id) == kRequestUnknown) return false;
    m_Completion.wait(lock);
  }
}

bool GenericScheduler::CancelLocked(u32 id) {
  const u32 state = StateLocked(id);
  if (state == kRequestComplete || state == kRequestUnknown) return false;
  // Only the worker changes the pending set, so the id is just noted here. A read under way can
  // still write to the destination after Cancel returns; the buffer must stay valid until the
  // request is unknown.
  m_CancelList.push_back(id);
  m_Work.notify_one();
  return true;
}

bool GenericScheduler::Cancel(u32 id) {
  Lock lock(m_Mutex);
  return CancelLocked(id);
}

// ---- The worker ----

u32 GenericScheduler::Run() {
  Lock lock(m_Mutex);
  while (!m_Stop) {
    // Cancels go first, so a request cancelled while still incoming never becomes pending.
    PurgeCancelled();
    AcceptIncoming();
    if (!m_Pending.empty()) {
      lock.unlock();
      u32 id = 0;
      f64 slack = 0.0;
      const bool selected = SelectNext(&id, &slack);
      lock.lock();
      if (m_Stop) break;
      // A request that cannot be read goes on the cancel list; the next turn removes it and wakes
      // its waiters, who get false.
      if (selected && !Process(lock, id, slack)) CancelLocked(id);
    } else {
      m_Work.wait(lock, [this] { return m_Stop || !m_Incoming.empty() || !m_CancelList.empty(); });
    }
  }
  return 0;
}

bool GenericScheduler::InCancelList(u32 id) const {
  return std::find(m_CancelList.begin(), m_CancelList.end(), id) != m_CancelList.end();
}

PendingRequest* GenericScheduler::FindPending(u32 id) {
  const s32 slot = m_PendingIndex.FindIndex(id);
  return slot < 0 ? nullptr : &m_Pending[m_PendingIndex.At(static_cast<u32>(slot)).value];
}

// Fills the gap with the last record instead of shifting: removing id 7 from 7, 8, 9 leaves 9, 8
// and sets the index entry of 9 to 0. Pointers from FindPending do not survive this.
void GenericScheduler::RemovePending(u32 id) {
  const s32 slot = m_PendingIndex.FindIndex(id);
  if (slot < 0) return;
  const u32 index = m_PendingIndex.At(static_cast<u32>(slot)).value;
  m_PendingIndex.EraseAt(static_cast<u32>(slot));
  if (index + 1 != m_Pending.size()) {
    m_Pending[index] = m_Pending.back();
    *m_PendingIndex.Get(m_Pending[index].id) = index;
  }
  m_Pending.pop_back();
}

void GenericScheduler::PurgeCancelled() {
  if (m_CancelList.empty()) return;
  for (const u32 id : m_CancelList) {
    // Incoming requests keep their posting order: the in-order ones are served in it.
    auto incoming = std::find_if(m_Incoming.begin(), m_Incoming.end(), [id](const Incoming& i) { return i.id == id; });
    if (incoming != m_Incoming.end()) {
      m_Incoming.erase(incoming);
    } else if (FindPending(id)) {
      RemovePending(id);
      m_Plan.clear();
    }
  }
  m_CancelList.clear();
  m_Completion.notify_all();
}

void GenericScheduler::AcceptIncoming() {
  if (m_Incoming.empty()) return;
  for (const Incoming& incoming : m_Incoming) {
    // A second request under an id still in use would make both unfindable: it is dropped.
    if (FindPending(incoming.id) || m_Completed.FindIndex(incoming.id) >= 0) continue;
    const DiskRequest& r = incoming.request;
    PendingRequest pending;
    pending.callbackFirst = r.callbackFirst;
    pending.callbackSecond = r.callbackSecond;
    pending.deadline = r.deadline;
    pending.file = r.file;
    pending.offset = r.offset;
    pending.size = r.size;
    pending.priority = r.priority;
    pending.callback = r.callback;
    pending.destination = r.destination;
    pending.id = incoming.id;
    // When the index cannot grow, the request is dropped and its waiters find it unknown.
    if (!m_PendingIndex.GrowIfNeeded()) continue;
    m_PendingIndex.Insert(incoming.id, static_cast<u32>(m_Pending.size()));
    m_Pending.push_back(pending);
    Accepted(pending);
  }
  m_Plan.clear();
  m_Incoming.clear();
  // Requests that never made it into the pending set are now unknown to their waiters.
  m_Completion.notify_all();
}

bool GenericScheduler::SelectNext(u32* id, f64* slack) {
  m_Candidates.clear();
  for (const PendingRequest& p : m_Pending) m_Candidates.push_back({p.id, p.file, p.offset + p.done, p.priority});
  return SelectFromCandidates(id, slack);
}

bool GenericScheduler::SelectFromCandidates(u32* id, f64* slack) {
  if (m_Candidates.empty()) return false;
  m_Model->SortCandidates(m_Head, m_Candidates);
  PlanOrder();
  if (!m_Plan.empty()) {
    std::reverse(m_Plan.begin(), m_Plan.end());
    *id = m_Plan.back().id;
    *slack = m_Plan.back().slack;
    m_Plan.pop_back();
    return true;
  }
  // An empty plan means the best candidate is late even on its own. PlanOrder put it back, so it
  // is still last here and is served anyway.
  const Candidate& best = m_Candidates.back();
  *id = best.id;
  *slack = FindPending(best.id)->deadline - Now();
  return true;
}

// Adds candidates, most preferred first, until one would make a planned entry late. With the
// throughput defaults, take A and B of 100000 bytes and 0.03 seconds of slack each: A alone ends
// at 0.022 and is planned; if B is nearer, A slips to 0.044, so B is put back and planning stops.
void GenericScheduler::PlanOrder() {
  m_Plan.clear();
  const f64 now = Now();
  while (!m_Candidates.empty()) {
    const Candidate candidate = m_Candidates.back();
    m_Candidates.pop_back();
    const PendingRequest* p = FindPending(candidate.id);
    const f64 slack = p->deadline - now;
    m_Scratch = m_Plan;
    m_Scratch.push_back({candidate.id, candidate.file, p->offset + p->done, p->size - p->done, slack, slack});
    m_Model->SimulatePlan(m_Head, m_Scratch);
    bool otherLate = false;
    PlanEntry* lateCandidate = nullptr;
    for (PlanEntry& entry : m_Scratch) {
      if (entry.completion <= entry.slack) continue;
      if (entry.id == candidate.id) {
        lateCandidate = &entry;
      } else {
        otherLate = true;
      }
    }
    if (otherLate || (lateCandidate && m_Scratch.size() == 1)) {
      m_Candidates.push_back(candidate);
      break;
    }
    // A candidate that is late itself without delaying others stays in the plan. Its slack rises
    // to its predicted completion, so only a further delay counts as late in later rounds.
    if (lateCandidate) lateCandidate->slack = lateCandidate->completion;
    m_Plan.swap(m_Scratch);
  }
}

bool GenericScheduler::Process(Lock& lock, u32 id, f64) {
  if (InCancelList(id)) return false;
  PendingRequest* request = FindPending(id);
  // A size beyond 32 bits or no destination cannot be read.
  if (!request || request->size > 0xFFFFFFFFull || !request->destination) return false;
  request->state = kRequestReading;
  // One chunk per selection lets a more urgent request in between: with the 0x8000 chunk, 70000
  // bytes are read as 32768, 32768 and 4464.
  const u32 n = static_cast<u32>(std::min<u64>(request->size - request->done, m_ChunkSize));
  void* destination = static_cast<u8*>(request->destination) + request->done;
  const u32 file = request->file;
  const u64 offset = request->offset + request->done;
  lock.unlock();
  const bool ok = ReadAt(destination, n, file, offset);
  lock.lock();
  if (!ok) return false;
  // The head now sits at this request's next byte, so continuing it has distance 0.
  m_Head = {file, offset + n};
  request = FindPending(id);
  request->done += n;
  request->state = kRequestPartlyRead;
  // A cancel that came in during the read wins, even if that was the last chunk.
  if (InCancelList(id)) return false;
  if (request->done == request->size) Complete(id);
  return true;
}

bool GenericScheduler::ReadAt(void* destination, u32 size, u32 file, u64 offset) {
  return big::ReadHandleAt(HandleOfFileWord(file), offset, destination, size);
}

void GenericScheduler::Complete(u32 id) {
  PendingRequest* pending = FindPending(id);
  if (!pending) return;
  // The record is copied before RemovePending, which overwrites or drops the one that pending
  // points to.
  PendingRequestEntry entry{};
  entry.request = *pending;
  entry.request.state = kRequestComplete;
  entry.key = id;
  RemovePending(id);
  if (m_Completed.GrowIfNeeded()) m_Completed.Insert(entry);
  if (entry.request.callback) entry.request.callback(entry.request.callbackFirst, entry.request.callbackSecond);
  m_Completion.notify_all();
}

f64 GenericScheduler::Now() { return TimerElapsedSecondsF64(); }

// ---- OrderedDiskScheduler ----

void OrderedDiskScheduler::PurgeCancelled() {
  // The base call clears the cancel list, so the ids have to leave the in-order queue before it.
  for (const u32 id : m_CancelList) {
    auto it = std::find(m_InOrder.begin(), m_InOrder.end(), id);
    if (it != m_InOrder.end()) m_InOrder.erase(it);
  }
  GenericScheduler::PurgeCancelled();
}

void OrderedDiskScheduler::Accepted(const PendingRequest& request) {
  // RemovePending shuffles the pending set, so posting order has to be kept separately.
  if (request.priority == kInOrder) m_InOrder.push_back(request.id);
}

bool OrderedDiskScheduler::SelectNext(u32* id, f64* slack) {
  m_Candidates.clear();
  // An in-order request already partly read can be interrupted here between chunks; it stays at
  // the front of the queue until Complete.
  for (const PendingRequest& p : m_Pending)
    if (p.priority != kInOrder) m_Candidates.push_back({p.id, p.file, p.offset + p.done, p.priority});
  if (!m_Candidates.empty()) return SelectFromCandidates(id, slack);
  if (m_Pending.empty()) return false;
  // Every pending request is in-order: the queue holds them all, so its front is one of them.
  *id = m_InOrder.empty() ? m_Pending.front().id : m_InOrder.front();
  *slack = 1000.0;
  return true;
}

void OrderedDiskScheduler::Complete(u32 id) {
  if (!m_InOrder.empty() && m_InOrder.front() == id) m_InOrder.pop_front();
  GenericScheduler::Complete(id);
}

// ---- DriveScheduler ----

bool DriveScheduler::ReadAt(void* destination, u32 size, u32 file, u64 offset) {
  big::ImplementationLinFSZDA* files = big::ImplementationLinFSZDA::GetPublished();
  if (!files) return GenericScheduler::ReadAt(destination, size, file, offset);
  CompressedBigFile* device = files->GetPackDeviceOfKey(file);
  // A key that no pack device holds fails the request, as does a short read below.
  if (!device) return false;
  const bool ok = device->Read(device->FileOfKey(file), offset, destination, size) == size;
  device->Release();
  return ok;
}

// ---- DriveSchedulerTable ----

DriveSchedulerTable::~DriveSchedulerTable() {
  for (Drive& drive : m_Drives) delete drive.scheduler;
  delete m_Default;
}

DriveScheduler* DriveSchedulerTable::GetDriveScheduler(const char* path) {
  const char* colon = path ? std::strchr(path, ':') : nullptr;
  if (!colon) return nullptr;
  const std::string prefix(path, static_cast<size_t>(colon - path) + 1);
  // Held across search and creation, so two threads asking for a new drive get the same scheduler.
  std::lock_guard lock(m_Mutex);
  for (const Drive& drive : m_Drives)
    if (::strcasecmp(drive.prefix.c_str(), prefix.c_str()) == 0) return drive.scheduler;
  auto* scheduler = new DriveScheduler;
  m_Drives.push_back({prefix, scheduler});
  return scheduler;
}

DriveScheduler* DriveSchedulerTable::GetDefaultScheduler() {
  std::lock_guard lock(m_Mutex);
  if (!m_Default) m_Default = new DriveScheduler;
  return m_Default;
}

// The default scheduler is not counted.
u32 DriveSchedulerTable::Count() {
  std::lock_guard lock(m_Mutex);
  return static_cast<u32>(m_Drives.size());
}

}  // namespace DiskAccess
