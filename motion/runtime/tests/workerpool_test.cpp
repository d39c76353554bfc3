#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "motion/runtime/motion.h"
#include "motion/runtime/services.h"
#include "motion/runtime/workerpool.h"

namespace {

using Motion::WorkerPool;

// Starts the library with a worker count and a fixed processor count.
class MotionWorkers : public ::testing::Test {
 protected:
  void SetUp() override {
    Motion::g_WorkerCount = 0xFFFF;
    Motion::g_ProcessorListCount = 0;
    Motion::g_SystemProcessorCount = 0xFFFF;
  }
  void TearDown() override { Motion::Shutdown(); }
  WorkerPool& StartWith(s32 workers, u32 processors) {
    if (workers >= 0) Motion::SetWorkerThreads(workers, nullptr);  // else one thread per processor
    Motion::g_SystemProcessorCount = processors;
    EXPECT_EQ(0, Motion::Initialize());
    return *Motion::g_WorkerPool;
  }
};

struct TaskRecord {
  std::atomic<int> runs{0};
  std::atomic<s32> flag{-1};
  std::atomic<bool> sawGroupTaken{false};
};

std::atomic<int> g_NullArguments{0};

void RecordTask(void* argument, s32 onCallingThread) {
  if (!argument) {
    ++g_NullArguments;
    return;
  }
  auto* record = static_cast<TaskRecord*>(argument);
  record->flag = onCallingThread;
  for (u32 g = 0; g < WorkerPool::kGroups; ++g)
    if (Motion::g_WorkerPool && Motion::g_WorkerPool->outstanding[g].load() != 0) record->sawGroupTaken = true;
  ++record->runs;
}

TEST_F(MotionWorkers, StartSizesThePoolFromTheWorkerAndProcessorCounts) {
  const struct {
    s32 workers;
    u32 processors;
    u32 threads;
  } cases[] = {{1, 1, 1}, {1, 4, 2}, {0, 4, 1}, {15, 4, 4}, {15, 64, 16}, {-1, 3, 3}, {-1, 64, 16}};
  for (const auto& c : cases) {
    WorkerPool& pool = StartWith(c.workers, c.processors);
    EXPECT_EQ(c.threads, pool.threadCount) << c.workers << " on " << c.processors;
    EXPECT_EQ(c.threads, pool.usableCount);
    // A missing list becomes {0, 1, ..., n - 1}.
    ASSERT_EQ(c.threads, Motion::g_ProcessorListCount);
    for (u32 i = 0; i < c.threads; ++i) EXPECT_EQ(static_cast<s32>(i), Motion::g_ProcessorList[i]);
    EXPECT_EQ(nullptr, pool.threads[0]);
    for (u32 i = 1; i < WorkerPool::kMaxThreads; ++i) EXPECT_EQ(i < c.threads, pool.threads[i] != nullptr) << i;
    if (c.threads == 2) {
      EXPECT_STREQ("Motion worker thread", Motion::WorkerThreadName(*pool.threads[1]));
      EXPECT_EQ(1, Motion::WorkerThreadIdealProcessor(*pool.threads[1]));
    }
    Motion::Shutdown();
    EXPECT_EQ(0xFFFFu, Motion::g_WorkerCount);
    EXPECT_EQ(0xFFFFu, Motion::g_SystemProcessorCount);
    EXPECT_EQ(0u, Motion::g_ProcessorListCount);
  }
  // A given list is kept: the thread prefers its entry.
  const s32 processors[] = {3};
  Motion::SetWorkerThreads(1, processors);
  Motion::g_SystemProcessorCount = 4;
  ASSERT_EQ(0, Motion::Initialize());
  EXPECT_EQ(3, Motion::WorkerThreadIdealProcessor(*Motion::g_WorkerPool->threads[1]));
}

TEST_F(MotionWorkers, RunSpreadsTasksOverTheUsableThreads) {
  // Usable count 1: inline, on the calling thread, no group, nothing pushed.
  {
    WorkerPool& pool = StartWith(1, 1);
    TaskRecord records[3];
    void* arguments[] = {&records[0], &records[1], &records[2]};
    pool.Run(3, &RecordTask, arguments);
    EXPECT_EQ(1, records[0].runs);
    EXPECT_EQ(1, records[0].flag);
    EXPECT_FALSE(records[0].sawGroupTaken);
    EXPECT_EQ(0, records[1].runs + records[2].runs);
    EXPECT_EQ(0u, pool.producerReserve.load());
    Motion::Shutdown();
  }
  // More tasks than usable threads: only the first usable-count arguments; null arguments.
  WorkerPool& pool = StartWith(2, 3);
  ASSERT_EQ(3u, pool.usableCount);
  for (int round = 0; round < 50; ++round) {
    TaskRecord records[5];
    void* arguments[] = {&records[0], &records[1], &records[2], &records[3], &records[4]};
    pool.Run(5, &RecordTask, arguments);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(i < 3 ? 1 : 0, records[i].runs.load()) << i;
    EXPECT_EQ(1, records[0].flag);
  }
  g_NullArguments = 0;
  pool.Run(3, &RecordTask, nullptr);
  EXPECT_EQ(3, g_NullArguments.load());
  for (u32 g = 0; g < WorkerPool::kGroups; ++g) EXPECT_EQ(0, pool.outstanding[g].load());
}

// The caller's own task waits until the workers have finished the others: it then finds
// nothing to help with.
std::atomic<int> g_FinishedOnWorkers{0};
void WaitForOthers(void* argument, s32 onCallingThread) {
  auto* record = static_cast<TaskRecord*>(argument);
  record->flag = onCallingThread;
  if (onCallingThread) {
    while (g_FinishedOnWorkers.load() < 3) std::this_thread::yield();
  } else {
    ++g_FinishedOnWorkers;
  }
  ++record->runs;
}

TEST_F(MotionWorkers, TasksThatEndFirstLeaveTheCallerNothingToHelpWith) {
  WorkerPool& pool = StartWith(3, 4);
  ASSERT_EQ(4u, pool.usableCount);
  g_FinishedOnWorkers = 0;
  TaskRecord records[4];
  void* arguments[] = {&records[0], &records[1], &records[2], &records[3]};
  pool.Run(4, &WaitForOthers, arguments);
  EXPECT_EQ(1, records[0].flag);
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(0, records[i].flag) << i;  // every other task ran on a worker
    EXPECT_EQ(1, records[i].runs) << i;
  }
}

// Two runs at once, on a pool whose records only their callers take: each run has its
// group, and the caller that helps first takes the other run's records too.
std::atomic<int> g_Stage{0};
void FirstRunTask(void* argument, s32 onCallingThread) {
  if (argument == nullptr) return;
  auto* record = static_cast<TaskRecord*>(argument);
  record->flag = onCallingThread;
  ++record->runs;
  if (record->sawGroupTaken) {  // marks the first run's own task
    g_Stage = 1;
    while (g_Stage.load() < 2) std::this_thread::yield();
  }
}

TEST_F(MotionWorkers, TwoRunsAtOnceTakeTwoGroupsAndEitherCallerRunsTheOthersRecords) {
  WorkerPool pool;  // no worker threads: only the two callers take records
  pool.threadCount = 3;
  pool.usableCount = 3;
  g_Stage = 0;
  TaskRecord first[3];
  first[0].sawGroupTaken = true;
  TaskRecord second[3];
  void* firstArguments[] = {&first[0], &first[1], &first[2]};
  void* secondArguments[] = {&second[0], &second[1], &second[2]};
  std::thread firstCaller([&] { pool.Run(3, &FirstRunTask, firstArguments); });
  while (g_Stage.load() < 1) std::this_thread::yield();
  EXPECT_EQ(2, pool.outstanding[0].load());
  pool.Run(3, &FirstRunTask, secondArguments);  // group 1; its caller first takes the first run's records
  EXPECT_EQ(0, pool.outstanding[1].load());
  g_Stage = 2;
  firstCaller.join();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(1, first[i].runs) << i;
    EXPECT_EQ(1, second[i].runs) << i;
    EXPECT_EQ(1, first[i].flag) << i;  // the first run's records ran on the second caller
  }
  EXPECT_EQ(0, pool.outstanding[0].load());
  Motion::g_WorkerCount = 0xFFFF;
}

TEST_F(MotionWorkers, WithAllGroupsBusyARunExecutesOnItsCallingThread) {
  WorkerPool pool;
  pool.threadCount = 3;
  pool.usableCount = 3;
  for (u32 g = 0; g < WorkerPool::kGroups; ++g) pool.outstanding[g] = 1;
  EXPECT_EQ(-1, pool.AcquireGroup(2));
  TaskRecord records[3];
  void* arguments[] = {&records[0], &records[1], &records[2]};
  testing::internal::CaptureStderr();
  pool.Run(3, &RecordTask, arguments);
  pool.Run(3, &RecordTask, arguments);
  const std::string said = testing::internal::GetCapturedStderr();
  for (const TaskRecord& record : records) {
    EXPECT_EQ(2, record.runs);
    EXPECT_EQ(1, record.flag);
  }
  EXPECT_EQ(0u, pool.producerReserve.load());
  EXPECT_NE(std::string::npos, said.find("more than 16 parallel loops")) << said;
  EXPECT_EQ(said.find("parallel loops"), said.rfind("parallel loops"));  // said once
  for (u32 g = 0; g < WorkerPool::kGroups; ++g) pool.outstanding[g] = 0;
}

TEST_F(MotionWorkers, DestroyingAOneThreadPoolPushesNothingAndResetsTheSetting) {
  Motion::SetWorkerThreads(1, nullptr);
  Motion::g_SystemProcessorCount = 1;
  {
    WorkerPool pool;
    pool.Start();
    EXPECT_EQ(1u, pool.threadCount);
    EXPECT_EQ(1u, Motion::g_ProcessorListCount);
  }
  EXPECT_EQ(0xFFFFu, Motion::g_WorkerCount);
  EXPECT_EQ(0xFFFFu, Motion::g_SystemProcessorCount);
  EXPECT_EQ(0u, Motion::g_ProcessorListCount);
}

TEST_F(MotionWorkers, ARecordAtTheLastSlotWrapsToTheFirst) {
  WorkerPool pool;
  // Counters just below the wrap of 2^32: the next records go to slots 31 and 0.
  for (auto* counter : {&pool.consumerReserve, &pool.consumerCommit, &pool.producerReserve, &pool.producerCommit})
    counter->store(0xFFFFFFFFu);
  int a = 0, b = 0;
  pool.Push(WorkerPool::Job{WorkerPool::kRunMarker, 3, &RecordTask, &a});
  pool.Push(WorkerPool::Job{WorkerPool::kRunMarker, 4, &RecordTask, &b});
  EXPECT_EQ(&a, pool.ring[31].argument);
  EXPECT_EQ(&b, pool.ring[0].argument);
  WorkerPool::Job job;
  ASSERT_TRUE(pool.TakeJob(&job));
  EXPECT_EQ(WorkerPool::kRunMarker, job.marker);
  EXPECT_EQ(3u, job.group);
  EXPECT_EQ(&RecordTask, job.task);
  EXPECT_EQ(&a, job.argument);
  ASSERT_TRUE(pool.TakeJob(&job));
  EXPECT_EQ(4u, job.group);
  EXPECT_EQ(&b, job.argument);
  EXPECT_FALSE(pool.TakeJob(&job));
  EXPECT_EQ(1u, pool.producerCommit.load());
  Motion::g_WorkerCount = 0xFFFF;
}

std::atomic<int> g_Counts[10000];
void CountTask(void* argument, s32) { ++*static_cast<std::atomic<int>*>(argument); }

// Four producers and four consumers through the ring: every record runs once, also when
// the ring is full and producers run records themselves.
TEST_F(MotionWorkers, TenThousandRecordsFromFourThreadsRunOnceEach) {
  WorkerPool pool;
  for (auto& count : g_Counts) count = 0;
  constexpr int kRecords = 10000;
  pool.pending[0] = kRecords;
  pool.outstanding[0] = kRecords;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&pool, t] {
      for (int i = t; i < kRecords; i += 4) pool.Push(WorkerPool::Job{WorkerPool::kRunMarker, 0, &CountTask, &g_Counts[i]});
    });
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&pool] {
      while (pool.outstanding[0].load() > 0) {
        WorkerPool::Job job;
        if (pool.TakeJob(&job)) pool.Execute(job, 0);
        else std::this_thread::yield();
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kRecords; ++i) ASSERT_EQ(1, g_Counts[i].load()) << i;
  EXPECT_EQ(0, pool.pending[0].load());
  Motion::g_WorkerCount = 0xFFFF;
}

}  // namespace
