#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/base/thread/thread.h"
#include "keel/core/initializer.h"

namespace {

std::atomic<int> g_Runs{0};
u32 CountAndAnswer(thr::Thread* t) {
  ++g_Runs;
  return static_cast<u32>(reinterpret_cast<uintptr_t>(t->GetUserArgument()));
}

TEST(EngineThread, RunsTheRoutineAndAnswersItsExitCode) {
  ASSERT_TRUE(Keel::IsStarted());  // the engine's first static initialiser started the library
  g_Runs = 0;
  thr::Thread* t = thr::Thread::Create(&CountAndAnswer, "Worker", reinterpret_cast<void*>(uintptr_t(42)), 1, 9, 0,
                                       false);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(t->HasHandle());
  EXPECT_EQ(t->GetPriority(), 0);  // kind 9 is normal
  EXPECT_EQ(t->GetIdealProcessor(), 1u);
  EXPECT_STREQ(t->GetName(), "Worker");
  EXPECT_EQ(t->Join(), 42u);
  EXPECT_EQ(t->Join(), 42u);
  t->CloseHandle();
  EXPECT_FALSE(t->HasHandle());
  t->CloseHandle();  // once only
  delete t;
  EXPECT_EQ(g_Runs.load(), 1);
}

TEST(EngineThread, PriorityKinds) {
  const s32 expected[] = {-15, -2, -1, 0, 1, 2, 15, 0, 0, 0};
  for (u32 kind = 0; kind < 10; ++kind) EXPECT_EQ(thr::PriorityForKind(kind), expected[kind]) << kind;
}

TEST(EngineThread, StartSuspendedWaitsForResume) {
  g_Runs = 0;
  thr::Thread* t = thr::Thread::Create(&CountAndAnswer, "Held", nullptr, 0, 3, 0x10000, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(g_Runs.load(), 0);
  t->Resume();
  EXPECT_EQ(t->Join(), 0u);
  EXPECT_EQ(g_Runs.load(), 1);
  delete t;
  // Closing a thread that was never let go ends it without running the routine.
  thr::Thread* never = thr::Thread::Create(&CountAndAnswer, "Never", nullptr, 0, 3, 0, true);
  delete never;
  EXPECT_EQ(g_Runs.load(), 1);
}

class Worker : public thr::WorkerThreadBase {
 public:
  // A worker stops in its own destructor, while its Run still exists.
  ~Worker() override { Stop(); }
  std::atomic<int> loops{0};
  u32 Run() override {
    while (!IsStopRequested()) {
      ++loops;
      std::this_thread::yield();
    }
    return 7;
  }
};

TEST(WorkerThreadBase, StartStopAndRestart) {
  Worker w;
  EXPECT_EQ(w.Stop(), 0u);  // never started
  EXPECT_EQ(w.GetState(), 0u);
  ASSERT_TRUE(w.Start("Worker", 1, 3, 0));
  EXPECT_EQ(w.GetState(), 1u);
  thr::Thread* first = w.GetThread();
  EXPECT_FALSE(w.Start("Again", 1, 3, 0));
  EXPECT_EQ(w.GetThread(), first);
  while (w.loops.load() == 0) std::this_thread::yield();
  EXPECT_EQ(w.Stop(), 7u);
  EXPECT_EQ(w.GetState(), 0u);
  EXPECT_EQ(w.GetThread(), nullptr);
  ASSERT_TRUE(w.Start("Worker", 1, 3, 0));
  // The destructor stops the running worker.
}

TEST(EngineEvent, WaitsAndResets) {
  thr::Event manual, automatic;
  EXPECT_FALSE(manual.Wait(0));  // not created
  ASSERT_TRUE(manual.Create("Manual", true));
  ASSERT_TRUE(automatic.Create("Auto", false));
  EXPECT_FALSE(manual.Wait(0));
  EXPECT_FALSE(automatic.IsSet());
  manual.Set();
  automatic.Set();
  EXPECT_TRUE(manual.IsSet());
  EXPECT_TRUE(manual.Wait(0));
  EXPECT_TRUE(automatic.IsSet());
  EXPECT_FALSE(automatic.IsSet());  // consumed
  manual.Reset();
  EXPECT_FALSE(manual.Wait(5));
  std::thread setter([&] { automatic.Set(); });
  EXPECT_TRUE(automatic.Wait(0xFFFFFFFFu));
  setter.join();
  manual.Close();
  EXPECT_FALSE(manual.IsCreated());
}

}  // namespace
