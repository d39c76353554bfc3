#include <gtest/gtest.h>

#include "engine/base/com/classmanager.h"
#include "engine/types/physics/physicsmodule.h"

namespace {

f32 SixtiethSecond() { return 1.0f / 60.0f; }
f32 QuarterSecond() { return 0.25f; }

TEST(PhysicsModule, StepsByTheFrameTimeCutToAPositiveMaximum) {
  PhysicsModule module;
  EXPECT_STREQ("Implementation", module.GetClassRecord()->className);
  module.Start();
  EXPECT_TRUE(module.IsStarted());
  const struct {
    f32 (*frame)();
    f32 maxStep;
    f32 want;
  } cases[] = {
      {&SixtiethSecond, 0.0f, 1.0f / 60.0f},   // no maximum
      {&QuarterSecond, 0.1f, 0.1f},            // cut to the maximum
      {&SixtiethSecond, 0.1f, 1.0f / 60.0f},   // a larger maximum changes nothing
      {&QuarterSecond, -1.0f, 0.25f},          // a negative maximum is none
  };
  f64 total = 0.0;
  for (const auto& c : cases) {
    module.SetFrameTimeSource(c.frame);
    module.SetMaxStep(c.maxStep);
    module.Step(1);
    EXPECT_FLOAT_EQ(c.want, module.LastStep()) << c.maxStep;
    total += c.want;
  }
  EXPECT_EQ(4u, module.StepCount());
  EXPECT_NEAR(total, module.SteppedTime(), 1e-6);

  module.SetSuspended(true);
  module.Step(1);
  EXPECT_EQ(4u, module.StepCount());  // suspended: no step, nothing counted
  module.SetSuspended(false);
  module.ResetCounters();
  EXPECT_EQ(0u, module.StepCount());
  EXPECT_EQ(0.0, module.SteppedTime());
  module.Stop();
  EXPECT_FALSE(module.IsStarted());
}

TEST(PhysicsModule, PauseEventsReachThePublishedModule) {
  PhysicsModule::NotifyPause(0);  // nothing published: ignored
  auto* module = static_cast<PhysicsModule*>(com::PublishService(PhysicsModule::s_ClassRecord, "physics::Interface"));
  ASSERT_NE(nullptr, module);
  EXPECT_EQ(1u, module->GetInterfaceVersion());
  const struct {
    u32 event;
    u32 paused;
  } steps[] = {{0, 1}, {2, 3}, {1, 2}, {3, 0}, {9, 0}};
  for (const auto& s : steps) {
    PhysicsModule::NotifyPause(s.event);
    EXPECT_EQ(s.paused, module->PausedChannels()) << s.event;
  }
  com::ReleaseService(PhysicsModule::s_ClassRecord);
  EXPECT_EQ(nullptr, PhysicsModule::s_ClassRecord.singleton);
}

TEST(PhysicsModule, RagdollLimitFollowsTheOption) {
  EXPECT_EQ(5, PhysicsModule::RagdollMaxCount());
  s32 option = 5;
  PhysicsModule::SetRagdollMaxCountOption(&option);
  option = 0;  // "/RagdollMaxCount" without a value
  EXPECT_EQ(0, PhysicsModule::RagdollMaxCount());
  PhysicsModule::SetRagdollMaxCountOption(nullptr);
}

}  // namespace
