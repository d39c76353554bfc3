#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/base/jobs/jobscheduler.h"
#include "keel/thread/threadid.h"

namespace {

struct Scheduler : ::testing::Test {
  void SetUp() override {
    JobScheduler::SetQuitting(false);
    JobScheduler::SetWorkerCount(8);
    ASSERT_TRUE(JobScheduler::Initialize());
  }
  void TearDown() override {
    JobScheduler::Shutdown();
    for (JobList* l : owned) delete l;
  }
  JobList* NewList(const u8 preference[8], u32 batchSize = 4) {
    auto* l = new JobList(JobScheduler::Get(), 64, 0, 0, batchSize, 8, true, preference, 0);
    owned.push_back(l);
    return l;
  }
  std::vector<JobList*> owned;
};

template <class F>
bool Eventually(F&& condition, int milliseconds = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

std::atomic<int> g_Count{0};
std::atomic<u32> g_LastThread{0};

void CountJob(JobFrame* frame) {
  ++g_Count;
  g_LastThread = Keel::CurrentThreadId();
  frame->result = 1;
}

// Blocks until the event named by its user word is set.
void BlockingJob(JobFrame* frame) {
  ++g_Count;
  reinterpret_cast<thr::Event*>(frame->desc->userWord)->Wait(0xFFFFFFFFu);
  frame->result = 1;
}

JobDesc* NewJob(JobFunction f, Keel::uptr user = 0) {
  JobDesc* d = JobScheduler::AllocJobDesc();
  d->Init(f, 0, 0, 0, 0, 0, user);
  return d;
}

TEST_F(Scheduler, ExactlyOneWorkerWhateverTheCount) {
  JobScheduler* s = JobScheduler::Get();
  ASSERT_EQ(s->GetWorkerCount(), 1u);
  EXPECT_STREQ(s->GetWorker(0)->GetName(), "JOB_WorkerThread_2");
  EXPECT_EQ(s->GetWorker(0)->GetIdealProcessor(), 2u);
  JobList* main = JobScheduler::GetMainList();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->GetIndex(), 0);
  // The head written at registration: barrier, signal job, counter; the consumer waits at the counter.
  EXPECT_EQ(main->GetEntry(0), u64(JOB_ENTRY_BARRIER));
  EXPECT_EQ(main->GetReadEntry(), 2u);
  EXPECT_EQ(main->GetWriteEntry(), 3u);
  for (u32 slot = 5; slot <= 8; ++slot) EXPECT_NE(s->GetSignalEvent(slot), nullptr);
}

TEST_F(Scheduler, FrameProtocolRunsEveryJobOfConsecutiveFrames) {
  JobList* main = JobScheduler::GetMainList();
  g_Count = 0;
  for (int frame = 0; frame < 5; ++frame) {
    for (int i = 0; i < 40; ++i) {
      JobDesc* d = JobScheduler::AllocFrameJobDesc();
      ASSERT_NE(d, nullptr);
      d->Init(&CountJob, 0, 0, 0, 0, 0, 0);
      EXPECT_TRUE(main->PushJob(d));
    }
    JobScheduler::FlushThreadJobs();
    JobScheduler::WaitThreadJobs();
    ASSERT_EQ(g_Count.load(), 40 * (frame + 1));
    // The frame's entries are empty again; the consumer waits at the head's counter.
    for (u32 e = 3; e < 3 + 41; ++e) ASSERT_EQ(main->GetEntry(e), u64(JOB_ENTRY_EMPTY)) << e;
    EXPECT_EQ(main->GetReadEntry(), 2u);
    EXPECT_EQ(main->GetWriteEntry(), 3u);
  }
}

// The engine's frame on the main list, many times over: the frame's flush, a job queued and
// flushed again in mid-frame (the user-interface advance), two passes that each wait for their
// signal, and the wait at the frame's end. On odd frames the first job is waited for before
// the second flush, so a consumer has passed the frame's counter when it is flushed again;
// on even frames the worker races the main thread for it. Every job runs once per frame, no
// signal is left set for a later wait, and the consumer ends each frame parked at the counter.
TEST_F(Scheduler, FramesWithTwoFlushesRunEachJobOnceAndKeepTheirSignals) {
  constexpr int kFrames = 500;
  constexpr u32 kApplySignal = 5, kUpdateSignal = 6;
  JobScheduler* s = JobScheduler::Get();
  JobList* main = JobScheduler::GetMainList();
  alignas(128) static JobDesc midFrame;
  for (int frame = 0; frame < kFrames; ++frame) {
    g_Count = 0;
    JobScheduler::FlushThreadJobs();
    midFrame.Init(&CountJob, 0, 0, 0, 0, 0, 0);
    EXPECT_TRUE(main->PushJob(&midFrame));
    main->Kick();
    if (frame & 1) JobScheduler::WaitJobDone(&midFrame);
    JobScheduler::FlushThreadJobs();
    EXPECT_TRUE(main->PushMarker(true));
    EXPECT_TRUE(main->PushSignal(kApplySignal));
    JobScheduler::WaitJobEvent(kApplySignal);
    JobDesc* late = JobScheduler::AllocFrameJobDesc();
    ASSERT_NE(late, nullptr);
    late->Init(&CountJob, 0, 0, 0, 0, 0, 0);
    EXPECT_TRUE(main->PushJob(late));
    main->Kick();
    EXPECT_TRUE(main->PushMarker(true));
    EXPECT_TRUE(main->PushSignal(kUpdateSignal));
    JobScheduler::WaitJobEvent(kUpdateSignal);
    JobScheduler::WaitThreadJobs();
    ASSERT_EQ(g_Count.load(), 2) << "frame " << frame;
    ASSERT_EQ(main->GetReadEntry(), 2u) << "frame " << frame;
    for (u32 slot : {0u, kApplySignal, kUpdateSignal}) ASSERT_FALSE(s->GetSignalEvent(slot)->IsSet()) << frame;
  }
}

TEST_F(Scheduler, ConsumerStopsAtAnEmptySlotAndResumesOnTheNextKick) {
  const u8 workerOnly[8] = {0, 0, 1, 0, 0, 0, 0, 0};
  JobList* list = NewList(workerOnly);
  ASSERT_TRUE(JobScheduler::AddList(list));
  g_Count = 0;
  JobDesc* a = NewJob(&CountJob);
  EXPECT_TRUE(list->PushJob(a));
  ASSERT_TRUE(list->Kick());
  ASSERT_TRUE(Eventually([&] { return a->result.load() == 1; }));
  EXPECT_EQ(list->GetReadEntry(), 1u);
  EXPECT_EQ(list->GetEntry(1), u64(JOB_ENTRY_EMPTY));  // not consumed
  JobDesc* b = NewJob(&CountJob);
  EXPECT_TRUE(list->PushJob(b));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(b->result.load(), 0u);  // written, not kicked
  ASSERT_TRUE(list->Kick());
  ASSERT_TRUE(Eventually([&] { return b->result.load() == 1; }));
  EXPECT_EQ(g_Count.load(), 2);
  JobScheduler::ReleaseJobDesc(a);
  JobScheduler::ReleaseJobDesc(b);
}

TEST_F(Scheduler, TheFlushWakesAConsumerThatStoppedAtItsCounter) {
  // A list of this thread's that only slot 0 takes (the worker never does): its head ends in
  // the frame's counter, which holds the consumer until the flush. The context frees it.
  const u8 mainOnly[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  auto* list = new JobList(JobScheduler::Get(), 64, 0, 0, 4, 8, true, mainOnly, 0);
  JobScheduler::RegisterThreadList(list);
  ASSERT_TRUE(list->IsRegistered());
  JobDesc* d = NewJob(&CountJob);
  EXPECT_TRUE(list->PushJob(d));
  ASSERT_TRUE(list->Kick());
  WorkerContext consumer;
  consumer.scheduler = JobScheduler::Get();
  // The kick is spent at the closed counter.
  EXPECT_FALSE(JobScheduler::Get()->RunAvailable(&consumer));
  EXPECT_EQ(d->result.load(), 0u);
  // Opening it makes the list runnable again with no other kick.
  JobScheduler::FlushThreadJobs();
  EXPECT_TRUE(JobScheduler::Get()->RunAvailable(&consumer));
  EXPECT_EQ(d->result.load(), 1u);
  JobScheduler::ReleaseJobDesc(d);
}

TEST_F(Scheduler, PreferenceZeroKeepsThatSlotsThreadAway) {
  const u8 mainOnly[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  JobList* list = NewList(mainOnly);
  ASSERT_TRUE(JobScheduler::AddList(list));
  JobDesc* d = NewJob(&CountJob);
  EXPECT_TRUE(list->PushJob(d));
  list->Kick();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(d->result.load(), 0u);  // the worker never takes it
  JobScheduler::WaitJobDone(d);
  EXPECT_EQ(g_LastThread.load(), Keel::CurrentThreadId());
  JobScheduler::ReleaseJobDesc(d);
}

TEST_F(Scheduler, TheWaitingThreadHelpsWhileTheWorkerIsBlocked) {
  const u8 both[8] = {1, 0, 1, 0, 0, 0, 0, 0};
  JobList* list = NewList(both, 1);
  ASSERT_TRUE(JobScheduler::AddList(list));
  thr::Event release;
  release.Create("release", true);
  g_Count = 0;
  JobDesc* blocker = NewJob(&BlockingJob, reinterpret_cast<Keel::uptr>(&release));
  EXPECT_TRUE(list->PushJob(blocker));
  list->Kick();
  ASSERT_TRUE(Eventually([] { return g_Count.load() == 1; }));  // the worker is inside the blocker
  JobDesc* next = NewJob(&CountJob);
  EXPECT_TRUE(list->PushJob(next));
  JobScheduler::WaitJobDone(next);
  EXPECT_EQ(g_LastThread.load(), Keel::CurrentThreadId());
  EXPECT_EQ(blocker->result.load(), 0u);
  release.Set();
  JobScheduler::WaitJobDone(blocker);
  JobScheduler::ReleaseJobDesc(blocker);
  JobScheduler::ReleaseJobDesc(next);
}

TEST_F(Scheduler, SeventeenthListAndNinthCounterAreRefused) {
  const u8 any[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  for (int i = 1; i < 16; ++i) ASSERT_TRUE(JobScheduler::AddList(NewList(any))) << i;
  JobList* extra = NewList(any);
  EXPECT_FALSE(JobScheduler::AddList(extra));
  EXPECT_EQ(extra->GetIndex(), -1);
  EXPECT_FALSE(extra->IsRegistered());
  EXPECT_FALSE(extra->Kick());
  for (u32 i = 0; i < JobList::kCounters; ++i) EXPECT_NE(extra->AllocCounter(1, false), nullptr);
  EXPECT_EQ(extra->AllocCounter(1, false), nullptr);
}

TEST_F(Scheduler, CountersHoldTheConsumerAndRangesExpand) {
  const u8 workerOnly[8] = {0, 0, 1, 0, 0, 0, 0, 0};
  JobList* list = NewList(workerOnly, 2);
  ASSERT_TRUE(JobScheduler::AddList(list));
  g_Count = 0;
  CounterDesc* gate = list->AllocCounter(1, false);
  JobDesc* jobs[4];
  for (auto*& j : jobs) {
    j = JobScheduler::AllocFrameJobDesc();  // consecutive descriptors of this thread's storage
    j->Init(&CountJob, 0, 0, 0, 0, 0, 0);
  }
  JobRange range{jobs[0], sizeof(JobDesc), 3};
  EXPECT_TRUE(list->PushNothing());
  EXPECT_TRUE(list->PushCounter(gate));
  EXPECT_TRUE(list->PushRange(&range));
  EXPECT_TRUE(list->PushJob(jobs[3]));
  list->Kick();
  ASSERT_TRUE(Eventually([&] { return gate->waitedOn.load() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(g_Count.load(), 0);
  EXPECT_EQ(list->GetReadEntry(), 1u);
  gate->counter.store(0);
  list->Kick();
  ASSERT_TRUE(Eventually([&] { return g_Count.load() == 4; }));
  for (JobDesc* j : jobs) EXPECT_EQ(j->result.load(), 1u);
  EXPECT_EQ(gate->counter.load(), 0);  // not re-armed
  EXPECT_EQ(list->GetReadEntry(), 4u);
}

TEST_F(Scheduler, AFullRingRefusesEntriesAndKeepsRoomForWhatFollowsTheJobs) {
  const u8 workerOnly[8] = {0, 0, 1, 0, 0, 0, 0, 0};
  auto* list = new JobList(JobScheduler::Get(), 8, 0, 0, 4, 8, true, workerOnly, 0);
  owned.push_back(list);
  // Room for a job while more than five of the eight entries are free.
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_TRUE(list->HasRoomForJob()) << i;
    EXPECT_TRUE(list->PushNothing()) << i;
  }
  EXPECT_FALSE(list->HasRoomForJob()) << "five free";
  EXPECT_EQ(list->GetWriteEntry(), 3u);
  for (u32 i = 3; i < 8; ++i) EXPECT_TRUE(list->PushNothing()) << i;
  JobDesc job{};
  job.Init(&CountJob, 0, 0, 0, 0, 0, 0);
  EXPECT_FALSE(list->PushJob(&job)) << "the ring is full";
  EXPECT_FALSE(list->PushMarker(true));
  EXPECT_FALSE(list->PushSignal(0));
  EXPECT_EQ(list->GetWriteEntry(), 8u);
}

TEST_F(Scheduler, AThreadListTooSmallForItsHeadIsNotKept) {
  const u8 preference[8] = {0, 2, 2, 2, 1, 2, 1, 2};
  std::thread other([&] {
    // Two entries hold no barrier, signal and counter: registering returns instead of
    // waiting for a signal that was never queued.
    auto* tiny = new JobList(JobScheduler::Get(), 2, 0, 0, 4, 8, true, preference, 0);
    JobScheduler::RegisterThreadList(tiny);
    EXPECT_FALSE(tiny->IsRegistered());
    JobScheduler::DestroyThreadContext();
    delete tiny;
  });
  other.join();
}

TEST(FixedPool128, AllocatesReleasesAndSorts) {
  FixedPool128 pool{};
  ASSERT_TRUE(pool.Create(4));
  void* e[4];
  for (auto& p : e) ASSERT_NE(p = pool.Allocate(), nullptr);
  EXPECT_EQ(pool.Allocate(), nullptr);
  EXPECT_EQ(pool.IndexOf(e[2]), 2u);
  pool.Release(e[1]);
  pool.Release(e[3]);
  EXPECT_EQ(pool.sorted, 0u);
  EXPECT_EQ(pool.Allocate(), e[3]);  // the head of the free list
  pool.Release(e[3]);
  pool.SortFreeList();
  EXPECT_EQ(pool.sorted, 1u);
  EXPECT_EQ(pool.Allocate(), e[1]);  // lowest index first after sorting
  EXPECT_EQ(pool.Allocate(), e[3]);
  pool.Destroy();
}

TEST(FixedPool128, CapacityTwoHandsOutTheReleasedHeadFirst) {
  FixedPool128 pool{};
  ASSERT_TRUE(pool.Create(2));
  void* first = pool.Allocate();
  void* second = pool.Allocate();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(pool.Allocate(), nullptr);
  pool.Release(first);
  pool.Release(second);
  EXPECT_EQ(pool.Allocate(), second);
  EXPECT_EQ(pool.Allocate(), first);
  EXPECT_EQ(pool.Allocate(), nullptr);
  pool.Destroy();
  EXPECT_FALSE(pool.Create(FixedPool128::kMaxCapacity + 1));
}

// Releases in ascending order unsort the list; each release after which (high-water - used) is a
// multiple of 50 sorts it, and allocations then come back in ascending address order.
TEST(FixedPool128, EveryFiftiethFreeElementSortsTheList) {
  for (const u32 freed : {50u, 100u}) {
    SCOPED_TRACE(freed);
    FixedPool128 pool{};
    ASSERT_TRUE(pool.Create(160));
    std::vector<void*> elements;
    for (u32 i = 0; i < 150; ++i) elements.push_back(pool.Allocate());
    // Every other element from the bottom up, then the odd ones.
    std::vector<u32> order;
    for (u32 i = 0; order.size() < freed && i < 150; i += 2) order.push_back(i);
    for (u32 i = 1; order.size() < freed && i < 150; i += 2) order.push_back(i);
    for (u32 k = 0; k < order.size(); ++k) {
      pool.Release(elements[order[k]]);
      if (k > 0) {
        EXPECT_EQ(pool.sorted, (k + 1) % 50 == 0 ? 1u : 0u) << k;
      }
    }
    std::vector<u32> sortedOrder = order;
    std::sort(sortedOrder.begin(), sortedOrder.end());
    for (u32 index : sortedOrder) EXPECT_EQ(pool.Allocate(), elements[index]);
    EXPECT_EQ(pool.IndexOf(pool.Allocate()), 150u);  // then the untouched end
    pool.Destroy();
  }
}

}  // namespace

// A producing thread's own list: registered, used for a frame, then removed with its
// context; the next thread takes the freed index and the worker keeps running.
TEST_F(Scheduler, AThreadsContextIsRemovedAndItsIndexReused) {
  const u8 preference[8] = {0, 2, 2, 2, 1, 2, 1, 2};
  s32 indices[2] = {-1, -1};
  for (int round = 0; round < 2; ++round) {
    std::thread producer([&] {
      auto* list = new JobList(JobScheduler::Get(), 1024, 10, 26, 3, 8, true, preference, 0);
      JobScheduler::RegisterThreadList(list);
      indices[round] = list->GetIndex();
      g_Count = 0;
      for (int i = 0; i < 10; ++i) {
        JobDesc* d = JobScheduler::AllocFrameJobDesc();
        d->Init(&CountJob, 0, 0, 0, 0, 0, 0);
        EXPECT_TRUE(list->PushJob(d));
      }
      JobScheduler::FlushThreadJobs();
      JobScheduler::WaitThreadJobs();
      EXPECT_EQ(g_Count.load(), 10);
      JobScheduler::DestroyThreadContext();  // frees the list
    });
    producer.join();
  }
  EXPECT_EQ(indices[0], 1);
  EXPECT_EQ(indices[1], 1);
  // The main list still runs on the worker and the main thread.
  JobList* main = JobScheduler::GetMainList();
  g_Count = 0;
  JobDesc* d = JobScheduler::AllocFrameJobDesc();
  d->Init(&CountJob, 0, 0, 0, 0, 0, 0);
  EXPECT_TRUE(main->PushJob(d));
  JobScheduler::FlushThreadJobs();
  JobScheduler::WaitThreadJobs();
  EXPECT_EQ(g_Count.load(), 1);
}

// Threads that register their lists take their signal descriptors from the shared pool while
// another thread takes and gives back job descriptors: no descriptor is handed out twice, so
// every thread's frame ends on its own signal and every job runs once.
TEST_F(Scheduler, ListsRegisteredWhileDescriptorsComeAndGoKeepTheirSignals) {
  const u8 preference[8] = {0, 2, 2, 2, 1, 2, 1, 2};
  for (int round = 0; round < 4; ++round) {
    if (round > 0) {
      JobScheduler::Shutdown();
      ASSERT_TRUE(JobScheduler::Initialize());
    }
    std::atomic<bool> stop{false};
    std::thread churn([&] {
      std::vector<JobDesc*> held;
      while (!stop.load(std::memory_order_relaxed)) {
        for (int i = 0; i < 8; ++i)
          if (JobDesc* d = JobScheduler::AllocJobDesc()) {
            d->Init(&CountJob, 0, 0, 0, 0, 0, 0);
            held.push_back(d);
          }
        for (JobDesc* d : held) JobScheduler::ReleaseJobDesc(d);
        held.clear();
      }
    });
    g_Count = 0;
    std::vector<std::thread> producers;
    for (int t = 0; t < 14; ++t)
      producers.emplace_back([&] {
        auto* list = new JobList(JobScheduler::Get(), 64, 10, 26, 3, 8, true, preference, 0);
        JobScheduler::RegisterThreadList(list);
        JobDesc* d = JobScheduler::AllocFrameJobDesc();
        d->Init(&CountJob, 0, 0, 0, 0, 0, 0);
        EXPECT_TRUE(list->PushJob(d));
        JobScheduler::FlushThreadJobs();
        JobScheduler::WaitThreadJobs();
        JobScheduler::DestroyThreadContext();
      });
    for (std::thread& p : producers) p.join();
    stop = true;
    churn.join();
    EXPECT_EQ(g_Count.load(), 14) << "round " << round;
  }
}
