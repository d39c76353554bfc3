#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/app/services/award.h"
#include "engine/app/services/steamplatform.h"
#include "engine/app/services/tests/platformdoubles.h"
#include "platform/steam/steamfake.h"

namespace {

using servicetest::RecordingServices;

// Holds the scheduler thread until released, so that later tasks stay queued.
struct GateTask final : task::Task {
  GateTask() : Task("gate") { open.Create("gate", true); }
  void Execute() override { open.Wait(0xFFFFFFFFu); }
  thr::Event open;
};

bool WaitDone(task::Task* task) {
  for (int i = 0; i < 5000; ++i) {
    if (task->GetState() == task::Task::STATE_DONE) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The award manager over a started platform object, the store fake and a recording
// online-services client; the scheduler is set but runs only when a test starts it.
struct Awards : ::testing::Test {
  void SetUp() override {
    steam::SetBackend(&store);
    qexutils::SetCorvServices(&services);
    platform::SetSteamPlatform(&steamPlatform);
    steamPlatform.Start();
    task::SetScheduler(&scheduler);
  }
  void TearDown() override {
    scheduler.Shutdown();
    task::SetScheduler(nullptr);
    steamPlatform.Shutdown();
    platform::SetSteamPlatform(nullptr);
    qexutils::SetCorvServices(nullptr);
    steam::SetBackend(nullptr);
  }
  // Unlocks the award and runs frames until its task is gone.
  void UnlockAndSettle(u32 award) {
    manager.Unlock(7, award);
    ASSERT_EQ(manager.Tasks().Count(), 1u);
    ASSERT_TRUE(WaitDone(manager.Tasks().At(0)));
    manager.Update();
    ASSERT_EQ(manager.Tasks().Count(), 0u);
  }

  steam::Fake store;
  RecordingServices services;
  platform::SteamPlatform steamPlatform;
  task::Scheduler scheduler;
  award::Manager manager;
};

TEST_F(Awards, InitPostsOneInitTask) {
  EXPECT_EQ(manager.GetInterfaceVersion(), 2u);
  EXPECT_STREQ(manager.GetClassRecord()->className, "award::Manager");
  EXPECT_FALSE(manager.IsInitialised());
  manager.Init();
  manager.Init();
  EXPECT_TRUE(manager.IsInitialised());
  ASSERT_EQ(manager.Tasks().Count(), 1u);
  EXPECT_STREQ(manager.Tasks().At(0)->GetName(), "award::InitTask");
  manager.AvatarInit();
  manager.AvatarUnlock(1, 2);
  manager.AvatarShutdown();
  ASSERT_EQ(manager.Tasks().Count(), 4u);
  EXPECT_STREQ(manager.Tasks().At(1)->GetName(), "award::AvatarInitTask");
  EXPECT_STREQ(manager.Tasks().At(2)->GetName(), "award::AvatarUnlockTask");
  EXPECT_STREQ(manager.Tasks().At(3)->GetName(), "award::AvatarShutdownTask");
  ASSERT_TRUE(scheduler.Start());
  ASSERT_TRUE(WaitDone(manager.Tasks().At(3)));
  manager.Update();
  EXPECT_EQ(manager.Tasks().Count(), 0u);
}

TEST_F(Awards, OneTaskPerAwardWhileItIsListed) {
  manager.Unlock(0, 5);
  manager.Unlock(1, 5);
  EXPECT_EQ(manager.Tasks().Count(), 1u);
  manager.Unlock(0, 6);  // another award
  ASSERT_EQ(manager.Tasks().Count(), 2u);
  EXPECT_STREQ(manager.Tasks().At(0)->GetName(), "UnlockTask");
  ASSERT_TRUE(scheduler.Start());
  ASSERT_TRUE(WaitDone(manager.Tasks().At(1)));
  manager.Unlock(0, 5);  // done but not yet deleted: still listed
  EXPECT_EQ(manager.Tasks().Count(), 2u);
  EXPECT_EQ(services.Earned(), (std::vector<u32>{5, 6}));
}

TEST_F(Awards, AnAchievedAwardIsNotSetAgainButTheLauncherIsAskedEachTime) {
  ASSERT_TRUE(scheduler.Start());
  UnlockAndSettle(4);
  EXPECT_TRUE(store.IsAchieved("AWARD_04"));
  EXPECT_EQ(store.CallCount(steam::Fake::kSetAchievement), 1u);
  EXPECT_EQ(store.CallCount(steam::Fake::kStoreStats), 1u);
  EXPECT_EQ(services.Telemetry(), (std::vector<std::pair<u32, u32>>{{4, 1}}));

  UnlockAndSettle(4);  // a new task after the first was deleted
  EXPECT_EQ(store.CallCount(steam::Fake::kGetAchievement), 2u);
  EXPECT_EQ(store.CallCount(steam::Fake::kSetAchievement), 1u);
  EXPECT_EQ(services.Telemetry().size(), 1u);
  EXPECT_EQ(services.Earned(), (std::vector<u32>{4, 4}));
}

TEST_F(Awards, WithoutTheStoreOnlyTheLauncherHearsOfTheAward) {
  ASSERT_TRUE(scheduler.Start());
  store.SetRunning(false);
  UnlockAndSettle(1);
  store.SetRunning(true);
  UnlockAndSettle(21);  // no achievement beyond index 20
  EXPECT_EQ(store.CallCount(steam::Fake::kGetAchievement), 0u);
  EXPECT_EQ(services.Earned(), (std::vector<u32>{1, 21}));
  EXPECT_TRUE(services.Telemetry().empty());

  // A platform object whose store did not start: achievements reach only the launcher.
  steamPlatform.Shutdown();
  store.SetAvailable(false);
  steamPlatform.Start();
  UnlockAndSettle(2);
  EXPECT_FALSE(store.IsAchieved("AWARD_02"));
  EXPECT_EQ(services.Earned().back(), 2u);
}

TEST_F(Awards, TasksAreDeletedOnlyByTheFirstUpdateAfterTheyAreDone) {
  GateTask gate;
  ASSERT_TRUE(scheduler.Start());
  scheduler.Post(&gate);
  manager.Unlock(0, 3);
  manager.Update();  // queued behind the gate
  ASSERT_EQ(manager.Tasks().Count(), 1u);
  task::Task* unlock = manager.Tasks().At(0);
  EXPECT_EQ(unlock->GetState(), task::Task::STATE_QUEUED);
  gate.open.Set();
  ASSERT_TRUE(WaitDone(unlock));
  EXPECT_EQ(manager.Tasks().Count(), 1u);  // done, still listed until the next Update
  manager.Update();
  EXPECT_EQ(manager.Tasks().Count(), 0u);
  EXPECT_TRUE(WaitDone(&gate));
}

TEST(AchievementNames, OnePerAward) {
  EXPECT_STREQ(platform::AchievementName(0), "AWARD_00");
  EXPECT_STREQ(platform::AchievementName(20), "AWARD_20");
  EXPECT_EQ(platform::AchievementName(21), nullptr);
}

}  // namespace
