/*
 * Checks that the presence manager turns each request into a task, runs the tasks in posting order
 * and keeps them listed until an Update finds them done. The scheduler is published but not
 * started, so requests stay queued and can be inspected before a test lets them run. The last test
 * has no scheduler at all, and there a request runs inside the call that makes it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "engine/app/services/presence.h"
#include "engine/app/services/steamplatform.h"

namespace {

// The presence manager with the engine's scheduler set but stopped until a test starts it,
// and a platform object to run the requests against.
struct Presence : ::testing::Test {
  void SetUp() override {
    platform::SetSteamPlatform(&steamPlatform);
    task::SetScheduler(&scheduler);
  }
  // The scheduler stops first, so no task is still running when the platform object it may use is
  // withdrawn.
  void TearDown() override {
    scheduler.Shutdown();
    task::SetScheduler(nullptr);
    platform::SetSteamPlatform(nullptr);
  }
  // The index must name a value request. A failed cast is reported by the check but does not stop
  // the function before the pointer is used.
  const Array<u8>& DataOf(u32 index) {
    auto* task = dynamic_cast<presence::SetParamValueTask*>(manager.Tasks().At(index));
    EXPECT_NE(task, nullptr);
    return task->GetData();
  }

  platform::SteamPlatform steamPlatform;
  task::Scheduler scheduler;
  presence::Manager manager;
};

// A size of 0 with null data is a valid, empty value and is posted. Freeing the buffer straight
// after the call shows that the task holds its own five bytes.
TEST_F(Presence, ValueRequestsKeepTheirOwnCopy) {
  EXPECT_EQ(manager.GetInterfaceVersion(), 1u);
  EXPECT_STREQ(manager.GetClassRecord()->className, "presence::Manager");
  manager.SetPresenceParamValue(1, 2, 0, nullptr);
  auto bytes = std::make_unique<u8[]>(5);
  std::memcpy(bytes.get(), "abcde", 5);
  manager.SetPresenceParamValue(1, 2, 5, bytes.get());
  bytes.reset();  // the caller's buffer goes at once
  ASSERT_EQ(manager.Tasks().Count(), 2u);
  EXPECT_STREQ(manager.Tasks().At(0)->GetName(), "presence::SetParamValueTask");
  EXPECT_EQ(DataOf(0).Count(), 0u);
  ASSERT_EQ(DataOf(1).Count(), 5u);
  EXPECT_EQ(std::memcmp(DataOf(1).Data(), "abcde", 5), 0);
  manager.SetPresenceParamValue(1, 2, 3, nullptr);  // bytes promised, none given: not posted
  EXPECT_EQ(manager.Tasks().Count(), 2u);
}

TEST_F(Presence, TasksRunInPostingOrderAndGoAtTheNextUpdate) {
  manager.SetPresence(1, 2);
  manager.SetPresenceParamString(1, 2, 3);
  manager.SetPresenceParamValue(1, 2, 1, "x");
  ASSERT_EQ(manager.Tasks().Count(), 3u);
  EXPECT_STREQ(manager.Tasks().At(0)->GetName(), "presence::SetPresenceTask");
  EXPECT_STREQ(manager.Tasks().At(1)->GetName(), "presence::SetParamStringTask");
  EXPECT_STREQ(manager.Tasks().At(2)->GetName(), "presence::SetParamValueTask");
  // Update removes finished tasks only, so with the scheduler stopped all three stay.
  manager.Update();  // none has run
  EXPECT_EQ(manager.Tasks().Count(), 3u);

  ASSERT_TRUE(scheduler.Start());
  // This pointer holds good through the wait because Update, which removes the tasks, is not
  // called until afterwards.
  task::Task* last = manager.Tasks().At(2);
  // Waits for the last task for up to 5000 sleeps of at least 1 ms, then gives up and lets the
  // next check fail.
  for (int i = 0; i < 5000 && last->GetState() != task::Task::STATE_DONE; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(last->GetState(), task::Task::STATE_DONE);
  // First in, first out: the earlier requests are done too, and all stay until Update.
  EXPECT_EQ(manager.Tasks().At(0)->GetState(), task::Task::STATE_DONE);
  EXPECT_EQ(manager.Tasks().At(1)->GetState(), task::Task::STATE_DONE);
  EXPECT_EQ(manager.Tasks().Count(), 3u);
  manager.Update();
  EXPECT_EQ(manager.Tasks().Count(), 0u);
}

// Even a request that is done on return stays listed until Update collects it, just as a scheduled
// one does.
TEST(PresenceWithoutScheduler, RequestsRunAtOnceAndAreCollected) {
  presence::Manager manager;
  manager.SetPresence(4, 5);
  ASSERT_EQ(manager.Tasks().Count(), 1u);
  EXPECT_EQ(manager.Tasks().At(0)->GetState(), task::Task::STATE_DONE);
  manager.Update();
  EXPECT_EQ(manager.Tasks().Count(), 0u);
}

}  // namespace
