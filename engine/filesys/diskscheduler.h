// The disk request scheduler: one worker thread per scheduler serves posted read requests in chunks of
// at most 32 KiB. Before every chunk it plans the pending requests with a cost model: requests that
// can all meet their deadlines are served nearest to the head first; a request that would make a
// planned one late waits for a later selection. The drive table keeps one scheduler per drive prefix.
//
// Threads: Post, GetState, Wait and Cancel from any thread; the worker alone reads, plans and changes
// the pending set. Everything is guarded by one mutex, released around every file read. Completion
// callbacks run on the worker under that mutex: they may post, cancel or ask states, never wait.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "engine/base/containers/inthashmap.h"
#include "engine/base/file/fileutil.h"
#include "engine/base/thread/thread.h"
#include "engine/filesys/diskrequest.h"
#include "keel/core/types.h"

namespace DiskAccess {

// Where the head is: the file last read and the offset after the last byte read.
struct HeadPosition {
  u64 file;
  u64 offset;
};

struct Candidate {
  u32 id;
  u64 file;
  u64 offset;
  u32 priority;
};

struct PlanEntry {
  u32 id;
  u64 file;
  u64 offset;
  u64 remaining;  // bytes
  f64 slack;      // seconds until the deadline
  f64 completion;  // predicted seconds until the entry is read
};

// Estimates how long reads take from a head position.
class DiskCostModel {
 public:
  virtual ~DiskCostModel() = default;
  // Most preferred last: larger priority values first, then the larger distance from the head first.
  virtual void SortCandidates(const HeadPosition& head, std::vector<Candidate>& candidates);
  // Orders the plan by distance from the head (smallest first) and predicts each entry's completion
  // walking them in that order.
  virtual void SimulatePlan(const HeadPosition& head, std::vector<PlanEntry>& plan);
  virtual u64 Distance(const HeadPosition& to, const HeadPosition& from) = 0;
  // Seconds to read size bytes at a distance d from the head.
  virtual f64 Cost(u64 d, u64 size) = 0;
};

// A fixed cost per request plus the bytes at a constant rate; the distance only orders candidates.
class ThroughputCostModel : public DiskCostModel {
 public:
  ThroughputCostModel(f64 bytesPerSecond = 10000000.0, f64 secondsPerRequest = 0.012)
      : m_Rate(bytesPerSecond), m_PerRequest(secondsPerRequest) {}
  u64 Distance(const HeadPosition& to, const HeadPosition& from) override;
  f64 Cost(u64 d, u64 size) override;

 private:
  f64 m_Rate;
  f64 m_PerRequest;
};

// The bytes at a rate plus a seek: the offset distance over a seek rate, at most maxSeek, and
// maxSeek whenever the file changes.
class SeekCostModel : public DiskCostModel {
 public:
  SeekCostModel(f64 seekRate = 100.0, f64 rate = 20.0, f64 maxSeek = 0.015)
      : m_SeekRate(seekRate), m_Rate(rate), m_MaxSeek(maxSeek) {}
  u64 Distance(const HeadPosition& to, const HeadPosition& from) override;
  f64 Cost(u64 d, u64 size) override;

 private:
  f64 m_SeekRate;
  f64 m_Rate;
  f64 m_MaxSeek;
};

// The file word of a request for an operating-system handle, and back.
inline u32 FileWordOfHandle(FileHandle handle) { return static_cast<u32>(reinterpret_cast<Keel::uptr>(handle)); }
inline FileHandle HandleOfFileWord(u32 file) {
  return reinterpret_cast<FileHandle>(static_cast<std::intptr_t>(static_cast<s32>(file)));
}

class GenericScheduler : public DiskSchedulerInterface, public thr::WorkerThreadBase {
 public:
  static constexpr u32 kChunkSize = 0x8000;
  static constexpr u32 kInOrder = 0xFFFFFFFFu;

  // Takes the cost model. With start the worker starts at once; a subclass that overrides worker
  // steps passes false, calls Start at the end of its own constructor and StopWorker at the start of
  // its destructor, so the worker never sees a half-built or half-destroyed object.
  GenericScheduler(DiskCostModel* model, u32 chunkSize, bool start = true);
  ~GenericScheduler() override;
  GenericScheduler(const GenericScheduler&) = delete;
  GenericScheduler& operator=(const GenericScheduler&) = delete;

  // Queues a copy of the request under id (not 0) with its deadline made absolute; wakes the worker.
  void Post(const DiskRequest& request, u32 id) override;
  // 3 complete and not collected, else the pending state (0, 1 or 2), else 0 while incoming, else 4.
  u32 GetState(u32 id) override;
  // Sleeps until the request completes and collects it; false when it is (or becomes) unknown.
  bool Wait(u32 id) override;
  // False for a complete or unknown request; otherwise the worker drops it (no callback).
  bool Cancel(u32 id) override;
  // Starts the worker ("DiskAccess::GenericScheduler", normal priority, 16 KiB stack, processor 6);
  // false when it runs already.
  bool Start();
  // Stops and joins the worker; pending requests are dropped without callbacks. Idempotent.
  void StopWorker();
  // Requests posted so far.
  u32 PostCount() const { return m_PostCount.load(std::memory_order_relaxed); }

  u32 Run() override;

 protected:
  // Recursive, as completion callbacks run under it and may post or cancel.
  using Lock = std::unique_lock<std::recursive_mutex>;

  // Worker steps, called with the mutex held (lock) unless said otherwise.
  virtual void PurgeCancelled();
  virtual void AcceptIncoming();
  // Called by AcceptIncoming for every request it accepts.
  virtual void Accepted(const PendingRequest&) {}
  // Without the mutex: works on the pending set, which only the worker changes.
  virtual bool SelectNext(u32* id, f64* slack);
  virtual void PlanOrder();
  // SelectNext's steps after the candidates are filled: sort, plan, answer.
  bool SelectFromCandidates(u32* id, f64* slack);
  // Reads the next chunk of the request; false when it is to be cancelled.
  virtual bool Process(Lock& lock, u32 id, f64 slack);
  // Without the mutex: size bytes of the file at offset into destination; true when all were read.
  virtual bool ReadAt(void* destination, u32 size, u32 file, u64 offset);
  virtual void Complete(u32 id);
  // Seconds of the engine's timer.
  virtual f64 Now();

  bool InCancelList(u32 id) const;
  PendingRequest* FindPending(u32 id);
  void RemovePending(u32 id);
  u32 StateLocked(u32 id);
  bool CancelLocked(u32 id);
  void SetHead(u64 file, u64 offset) { m_Head = {file, offset}; }

  struct Incoming {
    DiskRequest request;
    u32 id;
  };

  DiskCostModel* m_Model;
  u32 m_ChunkSize;
  std::recursive_mutex m_Mutex;
  std::condition_variable_any m_Work;
  std::condition_variable_any m_Completion;
  std::vector<Incoming> m_Incoming;
  bool m_Stop = false;
  OpenHashTable<PendingRequestEntry> m_Completed;
  std::vector<u32> m_CancelList;
  std::vector<PendingRequest> m_Pending;
  IntHashMap m_PendingIndex;
  HeadPosition m_Head{~0ull, 0};
  std::vector<Candidate> m_Candidates;
  std::vector<PlanEntry> m_Plan;
  std::vector<PlanEntry> m_Scratch;
  std::atomic<u32> m_PostCount{0};
};

// Serves requests of priority kInOrder in posting order, only when nothing else is pending.
class OrderedDiskScheduler : public GenericScheduler {
 public:
  OrderedDiskScheduler(DiskCostModel* model, u32 chunkSize, bool start = true)
      : GenericScheduler(model, chunkSize, start) {}

 protected:
  void PurgeCancelled() override;
  void Accepted(const PendingRequest& request) override;
  bool SelectNext(u32* id, f64* slack) override;
  void Complete(u32 id) override;

  std::deque<u32> m_InOrder;
};

// One drive's scheduler. While a big::ImplementationLinFSZDA is published, the file word of a request
// is a file key read through the pack device that holds it; otherwise it is a file handle.
class DriveScheduler : public OrderedDiskScheduler {
 public:
  explicit DriveScheduler(bool start = true) : OrderedDiskScheduler(new SeekCostModel, kChunkSize, false) {
    if (start) Start();
  }
  ~DriveScheduler() override { StopWorker(); }

 protected:
  bool ReadAt(void* destination, u32 size, u32 file, u64 offset) override;
};

// One DriveScheduler per drive prefix (the path up to and including its first ":"), made on first use.
class DriveSchedulerTable {
 public:
  DriveSchedulerTable() = default;
  ~DriveSchedulerTable();
  DriveSchedulerTable(const DriveSchedulerTable&) = delete;
  DriveSchedulerTable& operator=(const DriveSchedulerTable&) = delete;

  // The scheduler of the path's drive (prefixes compare without regard to case); null for a path
  // without ":". Safe from any thread.
  DriveScheduler* GetDriveScheduler(const char* path);
  // The scheduler kept for paths without a drive (made on first use).
  DriveScheduler* GetDefaultScheduler();
  u32 Count();

 private:
  DriveScheduler* Get(const std::string& prefix);

  struct Drive {
    std::string prefix;
    DriveScheduler* scheduler;
  };
  std::mutex m_Mutex;
  std::vector<Drive> m_Drives;
  DriveScheduler* m_Default = nullptr;
};

}  // namespace DiskAccess
