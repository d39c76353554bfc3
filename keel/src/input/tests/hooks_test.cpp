/*
 * Runs hooks over a registered, scripted pad and checks that they take over its update entry and
 * derive presses, hold times and deltas from it. Values set in the script reach the pad only when
 * manager->Update reads it, and the hook then compares the new state with the one from the frame
 * before. A press or delta check therefore needs an update before and after the value changes.
 * Hooks are locals of the test body, so they are gone before TearDown unregisters the pad.
 */
#include <gtest/gtest.h>

#include "keel/core/initializer.h"
#include "keel/input/interactivedevicemanager.h"
#include "keel/input/timefiltered.h"

using namespace Keel;

namespace {

// A connected pad whose hardware is a script: each read copies the script's values.
class HookTestPad : public VibrationEnabledGamePad {
 public:
  HookTestPad() { m_Connected = true; }
  const PadCapabilities& GetCapabilities() const override { return m_Caps; }
  void ReadHardware(u32 timeMs) override {
    VibrationEnabledGamePad::ReadHardware(timeMs);
    m_State.SetButton(0, button0);
    m_State.SetScalar0(scalar0);
  }
  void ApplyVibration() override {}
  // Succeeds with fixed IDs, so a false from a hook shows that the hook did not pass the call on.
  bool GetVendorProductID(u16* v, u16* p) const override {
    *v = 1;
    *p = 2;
    return true;
  }
  u8 button0 = 0;
  f32 scalar0 = 0;
  PadCapabilities m_Caps;
};

struct Hooks : ::testing::Test {
  void SetUp() override {
    // Start-up comes before the manager is fetched, and TearDown mirrors it by unregistering the
    // pad before shutdown.
    KeelStartUp();
    manager = KEEL_GOBJ(InteractiveDeviceManager);
    manager->RegisterDevice(&pad);
  }
  void TearDown() override {
    manager->UnregisterDevice(&pad);
    KeelShutdown();
  }
  InteractiveDeviceManager* manager = nullptr;
  HookTestPad pad;
};

}  // namespace

TEST_F(Hooks, HookTakesAndGivesBackTheUpdateEntry) {
  const u8 id = pad.GetID();
  {
    GamePadHook hook(&pad);
    EXPECT_EQ(static_cast<InteractiveDevice*>(&hook), manager->GetUpdateEntry(id));
    // Only the update entry changes hands; looking the device up by ID still gives the pad itself.
    EXPECT_EQ(static_cast<InteractiveDevice*>(&pad), manager->GetDevice(id));
    EXPECT_STREQ("GamePadHook", hook.GetClassName());
    EXPECT_TRUE(hook.IsA("InteractiveDeviceHook"));
    EXPECT_TRUE(hook.IsA("InteractiveDevice"));
    EXPECT_FALSE(hook.IsA("GamePad"));
    u16 v = 0, p = 0;
    EXPECT_FALSE(hook.GetVendorProductID(&v, &p)) << "not forwarded";
    EXPECT_EQ(id, hook.GetID());
    EXPECT_EQ(&pad.GetState(), &hook.GetState());
  }
  EXPECT_EQ(static_cast<InteractiveDevice*>(&pad), manager->GetUpdateEntry(id));
}

TEST_F(Hooks, StackedHooksHandTheEntryInwardWhenDetached) {
  const u8 id = pad.GetID();
  GamePadHook inner(&pad);
  GamePadHook outer(&inner);
  EXPECT_EQ(static_cast<InteractiveDevice*>(&outer), manager->GetUpdateEntry(id));
  EXPECT_EQ(static_cast<InteractiveDevice*>(&inner), outer.GetHookedDevice());
  // Detaching the outermost hook hands the entry to the next one in, not straight to the pad.
  outer.Detach();
  EXPECT_EQ(static_cast<InteractiveDevice*>(&inner), manager->GetUpdateEntry(id));

  GamePadHook again(&inner);  // outermost once more
  inner.Detach();             // the inner one leaves first: the outer links straight to the pad
  EXPECT_EQ(static_cast<InteractiveDevice*>(&pad), again.GetHookedDevice());
  EXPECT_EQ(static_cast<InteractiveDevice*>(&again), manager->GetUpdateEntry(id));
  again.Detach();
  EXPECT_EQ(static_cast<InteractiveDevice*>(&pad), manager->GetUpdateEntry(id));
}

TEST_F(Hooks, PressReleaseAndHoldAreFrameEdges) {
  LockableGamePad hook(&pad);
  u32 t = 1000;
  // A first frame with the button up gives the press something to be compared with.
  manager->Update(t);
  EXPECT_FALSE(hook.IsJustPressed(0));
  EXPECT_EQ(-1, hook.GetHeldTime(0));

  pad.button0 = 255;
  t += 16;
  manager->Update(t);  // frame n
  const u32 pressed = t;
  EXPECT_TRUE(hook.IsJustPressed(0));
  EXPECT_EQ(0, hook.GetHeldTime(0));
  int heldFrames = 0;
  u32 heldAt = 0;
  for (int frame = 0; frame < 60; ++frame) {
    t += 16;
    manager->Update(t);
    EXPECT_FALSE(hook.IsJustPressed(0));
    EXPECT_EQ(static_cast<s32>(t - pressed), hook.GetHeldTime(0));
    // True only in the frame where the held time reaches 500: after 31 frames of 16 it is 496,
    // after 32 it is 512, and later frames no longer count.
    if (hook.IsHeldFor(0, 500)) {
      ++heldFrames;
      heldAt = t;
    }
  }
  EXPECT_EQ(1, heldFrames);
  EXPECT_GE(heldAt - pressed, 500u);
  EXPECT_LT(heldAt - 16 - pressed, 500u);
  EXPECT_FALSE(hook.IsHeldFor(0, 0));

  // 10 is below the press threshold, so the button counts as released though its value is not 0.
  pad.button0 = 10;
  manager->Update(t += 16);
  EXPECT_TRUE(hook.IsJustReleased(0));
  EXPECT_EQ(-1, hook.GetHeldTime(0));
  EXPECT_EQ(10 - 255, hook.GetButtonValueDelta(0));
}

TEST_F(Hooks, DeltasAndChangeTolerances) {
  TimeFilteredGamePad hook(&pad);
  pad.button0 = 200;
  manager->Update(0);
  pad.button0 = 10;
  manager->Update(16);
  EXPECT_EQ(-190, hook.GetButtonValueDelta(0));
  EXPECT_TRUE(hook.HasButtonValueChanged(0));

  pad.scalar0 = 0.000001f;
  manager->Update(32);
  EXPECT_FALSE(hook.HasScalar0Changed());
  pad.scalar0 = 0.000011f;
  manager->Update(48);
  EXPECT_TRUE(hook.HasScalar0Changed());

  // Right after a reset a held button reads as just pressed until the next copy.
  pad.button0 = 255;
  manager->Update(64);
  // A second frame at 255 makes the previous and current values equal, so the press edge is gone.
  manager->Update(80);
  EXPECT_FALSE(hook.IsJustPressed(0));
  hook.ResetState();
  // Written straight into the pad's state, which the hook sees without an update.
  pad.GetState().SetButton(0, 255);
  EXPECT_TRUE(hook.IsJustPressed(0));
}

TEST_F(Hooks, UnlockedLockablePadAnswersLikeTheTimeFilteredOne) {
  LockableGamePad hook(&pad);
  EXPECT_FALSE(hook.IsLocked());
  // While unlocked, the active state is the pad's own object and not a copy.
  EXPECT_EQ(&hook.GetActiveState(), &pad.GetState());
  pad.button0 = 255;
  manager->Update(0);
  EXPECT_TRUE(hook.IsButtonDown(0));
  EXPECT_EQ(255, hook.GetButtonValue(0));
  const PadVec3 acceleration = hook.GetAcceleration(0, 1);
  EXPECT_EQ(0.0f, acceleration.x) << "a zero raw value converts to zero, not to a division by zero";
  EXPECT_TRUE(hook.IsA("TimeFilteredGamePad"));
  EXPECT_TRUE(hook.IsA("GamePadHook"));
}
