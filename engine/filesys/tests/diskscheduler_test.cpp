// The disk request scheduler on files in temporary folders, with its clock held still.
#include "engine/filesys/diskscheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/filesys/devices/tests/fixtures.h"

namespace {

using DiskAccess::HeadPosition;

// An ordered scheduler that starts when told, reads at a fixed time and records what it does.
class RecordingScheduler : public DiskAccess::OrderedDiskScheduler {
 public:
  // The false leaves the worker stopped, so a test can queue several requests and only then let
  // the scheduler choose among them.
  explicit RecordingScheduler(DiskAccess::DiskCostModel* model = new DiskAccess::ThroughputCostModel)
      : OrderedDiskScheduler(model, kChunkSize, false) {}
  // The worker has to stop while the overrides and the records below still exist, because it calls
  // the first and writes to the second.
  ~RecordingScheduler() override { StopWorker(); }

  struct Read {
    u32 file;
    u64 offset;
    u32 size;
  };
  // Answers a copy made under the lock, since the worker may append meanwhile.
  std::vector<Read> Reads() {
    std::lock_guard lock(m_RecordMutex);
    return m_Reads;
  }
  // The states GetState gave for id before each selection.
  std::vector<u32> StatesSeen() {
    std::lock_guard lock(m_RecordMutex);
    return m_States;
  }
  // The id whose state is logged; 0 logs nothing. Set it before Start, as the worker reads it
  // without a lock.
  u32 watched = 0;

 protected:
  // With the clock fixed, lateness depends on the deadlines and the modelled costs alone and not
  // on the speed of the machine.
  f64 Now() override { return 100.0; }
  bool SelectNext(u32* id, f64* slack) override {
    if (watched) {
      const u32 state = GetState(watched);
      std::lock_guard lock(m_RecordMutex);
      m_States.push_back(state);
    }
    return OrderedDiskScheduler::SelectNext(id, slack);
  }
  bool ReadAt(void* destination, u32 size, u32 file, u64 offset) override {
    {
      // The lock is released before the disk is touched. The read is logged before its outcome is
      // known, so a failed one appears too.
      std::lock_guard lock(m_RecordMutex);
      m_Reads.push_back({file, offset, size});
    }
    return OrderedDiskScheduler::ReadAt(destination, size, file, offset);
  }

 private:
  std::mutex m_RecordMutex;
  std::vector<Read> m_Reads;
  std::vector<u32> m_States;
};

class DiskScheduler : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Bytes = fixtures::Pattern(200000, 3);
    fixtures::WriteBytes(m_Dir.File("disk.bin"), m_Bytes);
    m_Handle = FileOpenForRead(m_Dir.File("disk.bin").c_str());
    ASSERT_NE(m_Handle, kInvalidFileHandle);
  }
  void TearDown() override { FileClose(m_Handle); }

  // The default deadline of 10 leaves room for hundreds of small reads at about 0.012 each, so
  // only a test that passes its own deadline puts the order under pressure.
  DiskRequest Request(u64 offset, u64 size, void* destination, u32 priority = 10, f64 deadline = 10.0) {
    DiskRequest r;
    r.file = DiskAccess::FileWordOfHandle(m_Handle);
    r.offset = offset;
    r.size = size;
    r.destination = destination;
    r.priority = priority;
    r.deadline = deadline;
    return r;
  }
  // The offsets read, one per request (the first chunk of each).
  static std::vector<u64> FirstOffsets(RecordingScheduler& s, const std::vector<u64>& starts) {
    std::vector<u64> order;
    // Later chunks of a long request begin at offsets that are not in starts, so they drop out.
    for (const auto& read : s.Reads())
      for (u64 start : starts)
        if (read.offset == start) order.push_back(start);
    return order;
  }

  fixtures::TempDir m_Dir;
  std::vector<u8> m_Bytes;
  FileHandle m_Handle = kInvalidFileHandle;
};

TEST_F(DiskScheduler, RequestsThatAllMeetTheirDeadlinesAreServedNearestFirstWhateverTheirPriorities) {
  RecordingScheduler s;
  u8 a[1000], b[1000];
  // This request is posted first and has the better priority, as smaller values win, yet the
  // nearer one is read first because both meet their deadlines in either order.
  s.Post(Request(50000, sizeof(a), a, 1), 1);
  s.Post(Request(100, sizeof(b), b, 9), 2);
  s.Start();
  ASSERT_TRUE(s.Wait(1));
  ASSERT_TRUE(s.Wait(2));
  EXPECT_EQ(FirstOffsets(s, {50000, 100}), (std::vector<u64>{100, 50000}));
  EXPECT_EQ(0, std::memcmp(a, m_Bytes.data() + 50000, sizeof(a)));
  EXPECT_EQ(0, std::memcmp(b, m_Bytes.data() + 100, sizeof(b)));
}

TEST_F(DiskScheduler, ARequestThatWouldMakeAPlannedOneLateWaitsForALaterSelection) {
  RecordingScheduler s;
  u8 a[1000], b[1000];
  // Each read costs about 0.0121 s: the urgent far request makes its deadline only when read first.
  s.Post(Request(50000, sizeof(a), a, 1, 0.02), 1);
  // Read first, this request would end at 0.0121 and push the other to 0.0242, past its deadline
  // of 0.02.
  s.Post(Request(100, sizeof(b), b, 9), 2);
  s.Start();
  ASSERT_TRUE(s.Wait(1));
  ASSERT_TRUE(s.Wait(2));
  EXPECT_EQ(FirstOffsets(s, {50000, 100}), (std::vector<u64>{50000, 100}));
}

TEST_F(DiskScheduler, LongRequestsAreReadInChunksAndReportPartlyReadBetweenThem) {
  RecordingScheduler s;
  std::vector<u8> out(100000);
  s.watched = 7;
  s.Post(Request(1234, out.size(), out.data()), 7);
  s.Start();
  ASSERT_TRUE(s.Wait(7));
  std::vector<u32> sizes;
  for (const auto& read : s.Reads()) sizes.push_back(read.size);
  // 100,000 bytes make three chunks of 32,768 and a rest of 1,696.
  EXPECT_EQ(sizes, (std::vector<u32>{32768, 32768, 32768, 1696}));
  // One selection precedes each chunk: nothing is read before the first, and part of the request
  // before the other three. A long request thus goes back to selection after every chunk instead
  // of holding the disk.
  EXPECT_EQ(s.StatesSeen(), (std::vector<u32>{kRequestQueued, kRequestPartlyRead, kRequestPartlyRead,
                                              kRequestPartlyRead}));
  EXPECT_EQ(0, std::memcmp(out.data(), m_Bytes.data() + 1234, out.size()));
  EXPECT_EQ(s.GetState(7), kRequestUnknown) << "collected";
}

TEST_F(DiskScheduler, CancellingAQueuedRequestEndsItsWait) {
  RecordingScheduler s;
  u8 out[100];
  // The worker is not running yet, so the request is certain to be still queued when it is
  // cancelled.
  s.Post(Request(0, sizeof(out), out), 5);
  EXPECT_EQ(s.GetState(5), kRequestQueued);
  std::atomic<int> waited{-1};
  // The thread may reach Wait before the cancel, after it, or after the worker has dropped the
  // request; the answer has to be false each time.
  std::thread waiter([&] { waited = s.Wait(5) ? 1 : 0; });
  EXPECT_TRUE(s.Cancel(5));
  s.Start();  // the worker drops it
  waiter.join();
  EXPECT_EQ(waited.load(), 0);
  EXPECT_TRUE(s.Reads().empty());
  EXPECT_EQ(s.GetState(5), kRequestUnknown);
  EXPECT_FALSE(s.Cancel(5));
  EXPECT_FALSE(s.Wait(99)) << "never posted";
}

TEST_F(DiskScheduler, ACompletedRequestCannotBeCancelledAndIsCollectedOnce) {
  RecordingScheduler s;
  s.Start();
  u8 out[64];
  // Static because a lambda passed as a plain function pointer cannot capture locals, and set to 0
  // by hand so that a repeated run starts afresh.
  static std::atomic<u32> s_Called;
  s_Called = 0;
  DiskRequest r = Request(10, sizeof(out), out);
  r.callbackFirst = 3;
  r.callbackSecond = 4;
  r.callback = [](u32 first, u32 second) { s_Called = first * 10 + second; };
  s.Post(r, 8);
  while (s.GetState(8) != kRequestComplete) std::this_thread::yield();
  // 3 * 10 + 4 shows that both arguments arrive in order, and that the callback has run by the
  // time the state reads complete.
  EXPECT_EQ(s_Called.load(), 34u);
  EXPECT_FALSE(s.Cancel(8));
  EXPECT_EQ(s.GetState(8), kRequestComplete);
  std::atomic<int> collected{0};
  // Only one Wait may answer true. Whichever thread comes second finds the id already collected,
  // so the sum is 1 in either order.
  std::thread other([&] { collected += s.Wait(8); });
  collected += s.Wait(8);
  other.join();
  EXPECT_EQ(collected.load(), 1);
  EXPECT_EQ(0, std::memcmp(out, m_Bytes.data() + 10, sizeof(out)));
}

TEST_F(DiskScheduler, AFailedReadCancelsTheRequestWithoutItsCallback) {
  RecordingScheduler s;
  s.Start();
  static std::atomic<u32> s_Called;
  s_Called = 0;
  u8 out[100];
  // The first case asks for 100 bytes where 10 are left. The second gets the file word of an
  // invalid handle below.
  struct Case {
    const char* what;
    DiskRequest request;
  } cases[] = {
      {"short read past the end", Request(m_Bytes.size() - 10, sizeof(out), out)},
      {"no such handle", Request(0, sizeof(out), out)},
  };
  cases[1].request.file = DiskAccess::FileWordOfHandle(kInvalidFileHandle);
  u32 id = 20;
  for (Case& c : cases) {
    c.request.callback = [](u32, u32) { ++s_Called; };
    s.Post(c.request, ++id);
    EXPECT_FALSE(s.Wait(id)) << c.what;
    EXPECT_EQ(s.GetState(id), kRequestUnknown) << c.what;
  }
  EXPECT_EQ(s_Called.load(), 0u);
}

TEST_F(DiskScheduler, InOrderRequestsComeInPostingOrderAfterEverythingElse) {
  RecordingScheduler s;
  u8 out[4][100];
  s.Post(Request(9000, 100, out[0], DiskAccess::GenericScheduler::kInOrder), 1);
  s.Post(Request(10, 100, out[1], DiskAccess::GenericScheduler::kInOrder), 2);
  // Posted third but read first, as it has an ordinary priority. The in-order requests then follow
  // as posted, 9000, 10 and 7000, although 10 lies nearest to the start.
  s.Post(Request(5000, 100, out[2], 50), 3);
  s.Post(Request(7000, 100, out[3], DiskAccess::GenericScheduler::kInOrder), 4);
  s.Start();
  for (u32 id = 1; id <= 4; ++id) ASSERT_TRUE(s.Wait(id));
  EXPECT_EQ(FirstOffsets(s, {9000, 10, 5000, 7000}), (std::vector<u64>{5000, 9000, 10, 7000}));
}

TEST(DiskCostModels, GiveTheirCosts) {
  DiskAccess::ThroughputCostModel throughput;
  DiskAccess::SeekCostModel seek;
  const HeadPosition head{1, 1000};
  EXPECT_EQ(throughput.Distance({1, 1500}, head), 500u);
  // 500 - 1000 wraps to 2^64 - 500, so a place just behind the head counts as very far and reads
  // ahead of it are preferred.
  EXPECT_EQ(throughput.Distance({1, 500}, head), ~0ull - 499) << "64-bit difference";
  // In another file the file difference of 2 fills the high word, and only the low 32 bits of the
  // offset difference are kept.
  EXPECT_EQ(throughput.Distance({3, (1ull << 32) + 1500}, head), (2ull << 32) | 500);
  // 1,000,000 bytes take 0.1 and the request itself 0.012; the distance of 12345 adds nothing.
  EXPECT_DOUBLE_EQ(throughput.Cost(12345, 1000000), 0.112);
  EXPECT_DOUBLE_EQ(throughput.Cost(0, 0), 0.012);
  EXPECT_EQ(seek.Distance({1, 1500}, head), 500u);
  EXPECT_EQ(seek.Distance({2, 1500}, head), (1ull << 32) | 500);
  EXPECT_DOUBLE_EQ(seek.Cost(500, 40), 2.0 + 0.015) << "seek capped at 0.015";
  EXPECT_DOUBLE_EQ(seek.Cost(1, 40), 2.0 + 0.01);
  EXPECT_DOUBLE_EQ(seek.Cost(1ull << 32, 0), 0.015) << "another file";
}

TEST(DiskCostModels, SortAndSimulate) {
  DiskAccess::ThroughputCostModel model;
  const HeadPosition head{0, 1000};
  // Id 3 is nearest to the head but has the worse priority 9, so it goes to the front. Ids 1 and 2
  // share priority 5 at distances 100 and 4000, which puts id 1 last, where the best candidate
  // belongs.
  std::vector<DiskAccess::Candidate> candidates = {{1, 0, 1100, 5}, {2, 0, 5000, 5}, {3, 0, 1001, 9}};
  model.SortCandidates(head, candidates);
  EXPECT_EQ(candidates[0].id, 3u) << "larger priority values first";
  EXPECT_EQ(candidates[2].id, 1u) << "the nearest of the best priority last";
  // The simulation also puts the plan in order of distance: id 2 at 100 comes before id 1 at 4000,
  // and each completion adds to the one before it.
  std::vector<DiskAccess::PlanEntry> plan = {{1, 0, 5000, 1000000, 9, 0}, {2, 0, 1100, 0, 9, 0}};
  model.SimulatePlan(head, plan);
  EXPECT_EQ(plan[0].id, 2u);
  EXPECT_DOUBLE_EQ(plan[0].completion, 0.012);
  EXPECT_DOUBLE_EQ(plan[1].completion, 0.012 + 0.112);
}

TEST(DriveSchedulerTable, OneSchedulerPerDrivePrefix) {
  DiskAccess::DriveSchedulerTable table;
  EXPECT_EQ(table.GetDriveScheduler("/tmp/data/Gen_Common.lin.bf"), nullptr);
  EXPECT_EQ(table.GetDriveScheduler(nullptr), nullptr);
  DiskAccess::DriveScheduler* x = table.GetDriveScheduler("X:\\Data\\a.lin.bf");
  ASSERT_NE(x, nullptr);
  // Neither the case of the letter nor the kind of slash makes a different drive.
  EXPECT_EQ(table.GetDriveScheduler("x:/other"), x);
  EXPECT_NE(table.GetDriveScheduler("Y:/other"), x);
  // The whole text before the colon counts, so XY is a third drive beside X and Y.
  EXPECT_NE(table.GetDriveScheduler("XY:/other"), x);
  EXPECT_EQ(table.Count(), 3u);
  // The default scheduler is the same at each call and is not counted among the drives.
  EXPECT_EQ(table.GetDefaultScheduler(), table.GetDefaultScheduler());
  EXPECT_EQ(table.Count(), 3u);
}

}  // namespace
