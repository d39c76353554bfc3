// The library's thread pool: set-up from Initialize's worker arguments, the per-worker
// settings, the worker loop running an installed task, and shut-down joining the workers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "keel/core/initializer.h"
#include "keel/core/system.h"
#include "tovar/threadpool.h"
#include "tovar/tovar.h"

namespace threadpooltest {

using namespace Tovar;

// The library's shut-down comes before Keel's, so the workers, which are Keel threads, are joined
// while Keel is still up.
struct Pool : ::testing::Test {
  void SetUp() override { KeelStartUp(); }
  void TearDown() override {
    Shutdown();
    KeelShutdown();
  }
};

// Counts its runs and records the budget; done after the given number of runs.
struct CountingTask : ThreadTask {
  // Atomic because a worker writes it while the test thread polls it.
  std::atomic<int> runs{0};
  std::atomic<f32> budget{0.0f};
  // A plain int, so it must be set before the task is given to a worker.
  int doneAfter = 1;
  bool Run(f32 seconds) override {
    // Stored before the count goes up, so a test that has seen the run can read its budget.
    budget = seconds;
    return ++runs >= doneAfter;
  }
};

// Polls about once a millisecond and gives up after five seconds. The condition is tried first, so
// one that already holds costs no sleep.
template <class F>
bool Eventually(F&& condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// For n below 32 the mask is 2^n - 1, so 8 gives 0xFF. Shifting a 32-bit value by 32 is undefined
// in C++, so the upper counts need a case of their own.
TEST(ProcessorMask, BitsForEachProcessorAndAllFromThirtyTwoOn) {
  EXPECT_EQ(ProcessorMaskFor(1), 0x1u);
  EXPECT_EQ(ProcessorMaskFor(8), 0xFFu);
  EXPECT_EQ(ProcessorMaskFor(31), 0x7FFFFFFFu);
  EXPECT_EQ(ProcessorMaskFor(32), 0xFFFFFFFFu);
  EXPECT_EQ(ProcessorMaskFor(64), 0xFFFFFFFFu);
}

// The pool object exists even with no workers, and an index without a worker gives null or an
// empty name.
TEST_F(Pool, WithoutWorkersNothingIsMade) {
  Initialize(0, 0, 0, nullptr, 0, 0);
  TovarThreadPool* pool = GetThreadPool();
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->GetThreadCount(), 0u);
  EXPECT_EQ(pool->GetBusyThreadCount(), 0u);
  EXPECT_EQ(pool->GetFreeThreadCount(), 0u);
  EXPECT_EQ(pool->GetWorker(0), nullptr);
  EXPECT_EQ(pool->GetWorkerFlags(), nullptr);
  pool->SetWorkerName(0, "none");
  EXPECT_STREQ(pool->GetWorkerName(0), "");
}

TEST_F(Pool, WorkersTakeTheirSettingsAndEndQuicklyWhenThePoolGoes) {
  const std::string longName(70, 'n');
  const u32 present = Keel::GetSystemInfo().processorCount;
  // Processor 31 is present only on machines of 32 or more.
  const u32 absent = present >= 32 ? 0u : 0x80000000u;
  // Neither mask selects a present processor, so both workers must report kNoAffinity below.
  const ThreadSettings settings[2] = {{"", -1, 0u}, {longName.c_str(), 0, absent}};
  Initialize(0, 0, 9, settings, 2, 1234);
  TovarThreadPool* pool = GetThreadPool();
  ASSERT_NE(pool, nullptr);
  ASSERT_EQ(pool->GetThreadCount(), 2u);
  EXPECT_EQ(pool->GetFreeThreadCount(), 2u);
  ASSERT_NE(pool->GetWorkerFlags(), nullptr);
  EXPECT_EQ(pool->GetWorkerFlags()[0] + pool->GetWorkerFlags()[1], 0);
  EXPECT_STREQ(pool->GetWorkerName(0), "");
  // Of 70 characters 63 are kept.
  EXPECT_EQ(std::string(pool->GetWorkerName(1)), std::string(63, 'n'));
  EXPECT_EQ(pool->GetWorkerPriority(0), -1);
  for (u32 i = 0; i < 2; ++i) {
    EXPECT_EQ(pool->GetWorkerAffinity(i), Keel::ThreadBase::kNoAffinity) << i;
    EXPECT_EQ(pool->GetWorker(i)->GetThreadValue(), 1234u);
    EXPECT_EQ(pool->GetWorker(i)->GetThreadFlag(), 9u);
    EXPECT_FALSE(pool->GetWorker(i)->IsStopped()) << "started";
  }
  pool->SetWorkerAffinity(0, 0x1);
  EXPECT_EQ(pool->GetWorkerAffinity(0), 0x1u);
  pool->SetWorkerName(0, "tovar worker");
  EXPECT_STREQ(pool->GetWorkerName(0), "tovar worker");

  const auto start = std::chrono::steady_clock::now();
  Shutdown();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // Each idle worker wakes every millisecond; a generous bound for a loaded machine.
  EXPECT_LT(took.count(), 500);
  EXPECT_EQ(GetThreadPool(), nullptr);
}

TEST_F(Pool, AnInstalledTaskRunsWithAnUnlimitedBudgetUntilDone) {
  Initialize(0, 0, 0, nullptr, 1, 0);
  TovarThreadPool* pool = GetThreadPool();
  ASSERT_NE(pool, nullptr);
  CountingTask task;
  task.doneAfter = 3;
  pool->SetWorkerTask(0, &task);
  ASSERT_TRUE(Eventually([&] { return task.runs.load() >= 3; }));
  // Done: the worker leaves it alone.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(task.runs.load(), 3);
  // The largest finite float stands for no time limit.
  EXPECT_EQ(task.budget.load(), 3.4028235e38f);
  // The task is a local, so it is taken from the worker before it goes out of scope.
  pool->SetWorkerTask(0, nullptr);
  Shutdown();
  // Read after Shutdown has joined the worker, so nothing can be writing it.
  EXPECT_TRUE(task.done);
}

}  // namespace threadpooltest
