/*
 * Checks that pad values are filtered on the way in and that updates turn changes into callbacks.
 * The PadState tests call the setters directly and look at stored values, raw values and change
 * bits. The GamePad tests use a pad whose reads run a script: Update clears the old change bits,
 * reads, and calls the sinks only if the read changed something. Motor stop times count from the
 * time of the latest Update, so the motor test updates once before it sets a speed.
 */
#include <gtest/gtest.h>

#include <vector>

#include "../../core/tests/capture.h"
#include "keel/input/gamepad.h"

using namespace Keel;

namespace {

// A pad whose hardware is a script: each read runs the given step.
class ScriptedPad : public VibrationEnabledGamePad {
 public:
  const PadCapabilities& GetCapabilities() const override { return m_Caps; }
  // The base read runs first, so what the script writes is the final state of that read.
  void ReadHardware(u32 timeMs) override {
    VibrationEnabledGamePad::ReadHardware(timeMs);
    if (step) step(m_State);
  }
  // Keeps a log in place of a real motor; its length counts how often speeds were applied.
  void ApplyVibration() override { applied.push_back({m_Speed0, m_Speed1}); }

  void (*step)(PadState&) = nullptr;
  std::vector<std::pair<u32, u32>> applied;
  PadCapabilities m_Caps;
};

int g_SinkCalls = 0;
u8 g_SinkId = 0;
void CountSink(GamePadInterface*, u8 id) {
  ++g_SinkCalls;
  g_SinkId = id;
}

}  // namespace

TEST(PadState, RadialDeadZoneScalesOutsideTheCircle) {
  PadState s;
  // The length of (0.2, 0.1) is about 0.224, inside the 0.25 circle, so both axes become 0.
  // Outside it the length is rescaled: (0.5 - 0.25) / (1 - 0.25) = 0.333, and 1 stays 1.
  s.radialDeadZones[0] = 0.25f;
  s.SetStick(0, 0.2f, 0.1f);
  EXPECT_EQ(0.0f, s.sticks[0].x);
  EXPECT_EQ(0.0f, s.sticks[0].y);
  s.SetStick(0, 0.5f, 0.0f);
  EXPECT_NEAR(0.33333f, s.sticks[0].x, 1e-5);
  EXPECT_EQ(0.0f, s.sticks[0].y);
  s.SetStick(0, 1.0f, 0.0f);
  EXPECT_FLOAT_EQ(1.0f, s.sticks[0].x);
  EXPECT_EQ(1.0f, s.rawSticks[0].x);
}

TEST(PadState, AxisDeadZoneAndSaturation) {
  // Unlike the radial zone, the axis zone does not rescale: 0.5 stays 0.5. The zone's edge, 0.15,
  // passes unchanged, and 0.96 is past the 0.95 saturation, so it becomes 1.
  struct Case {
    f32 in, out;
  } cases[] = {{0.1f, 0.0f}, {0.5f, 0.5f}, {0.96f, 1.0f}, {-0.97f, -1.0f}, {0.15f, 0.15f}};
  for (const Case& c : cases) {
    PadState s;
    s.axisDeadZones[1] = {0.15f, 0.15f};
    s.axisSaturations[1] = {0.95f, 0.95f};
    s.SetStickAxis(1, 0, c.in);
    EXPECT_EQ(c.out, s.sticks[1].x) << c.in;
    EXPECT_EQ(c.out != 0.0f, s.HasStickChanged()) << c.in;
  }
}

TEST(PadState, ButtonsChangeBitsAndResets) {
  PadState s;
  s.ClearChanges();
  EXPECT_TRUE(s.flags & PadState::ALL_BUTTONS_RELEASED);
  s.SetButton(3, 0);
  EXPECT_FALSE(s.HasChanges()) << "an unchanged value stores nothing";
  s.SetButton(3, 200);
  EXPECT_TRUE(s.HasButtonChanged());
  EXPECT_FALSE(s.flags & PadState::ALL_BUTTONS_RELEASED);
  s.flagB = true;
  s.Reset();
  EXPECT_EQ(0, s.buttons[3]);
  EXPECT_TRUE(s.flagB) << "flagB survives a reset";
  s.ClearChanges();
  s.Reset();
  EXPECT_FALSE(s.HasChanges()) << "a second reset finds every button released";

  s.SetScalar1(0.000001f);
  EXPECT_FALSE(s.HasChanges());
  s.SetAngularSpeed({0, 0, 0});
  EXPECT_TRUE(s.HasMotionChanged()) << "angular speed always stores";
  EXPECT_TRUE(s.flags & PadState::CHANGED_ANGULAR_SPEED_AT);
  s.ClearChanges();
  EXPECT_TRUE(s.flags & PadState::CHANGED_ANGULAR_SPEED_AT) << "bit 22 is never cleared";
  // HasChanges must ignore the lasting bit, otherwise every later update would look like a change.
  EXPECT_FALSE(s.HasChanges());
}

TEST(GamePad, ThresholdDeadZoneLimitsAndBadCodes) {
  KeelTest::AssertCapture capture;
  ScriptedPad pad;
  pad.SetPressThreshold(30);
  pad.GetState().SetButton(5, 29);
  EXPECT_FALSE(pad.IsButtonDown(5));
  pad.GetState().SetButton(5, 30);
  EXPECT_TRUE(pad.IsButtonDown(5));
  EXPECT_TRUE(capture.reports().empty());

  EXPECT_TRUE(pad.SetRadialDeadZone(0, 0.5f));
  // The range is 0 up to but not including 1, where the rescaling would divide by zero. A refused
  // value leaves the earlier 0.5 in place.
  EXPECT_FALSE(pad.SetRadialDeadZone(0, 1.0f));
  EXPECT_FALSE(pad.SetRadialDeadZone(0, -0.1f));
  EXPECT_EQ(0.5f, pad.GetState().radialDeadZones[0]);
  EXPECT_FALSE(pad.SetRadialDeadZoneAll(2.0f));

  // Reads with a bad code give 0 or false. These five calls add one report each, so the indexes
  // below follow the call order.
  EXPECT_EQ(0, pad.GetButtonValue(27));
  EXPECT_FALSE(pad.IsButtonDown(200));
  EXPECT_EQ(0.0f, pad.GetStick(2).x);
  EXPECT_EQ(0.0f, pad.GetAcceleration(0, 2).x);
  pad.GetState().SetButton(40, 255);
  ASSERT_EQ(5u, capture.reports().size());
  EXPECT_EQ("Invalid Button Code", capture.reports()[0].message);
  EXPECT_EQ("(int) b >= 0 && (int)b < NbButtons", capture.reports()[0].condition);
  EXPECT_EQ("Invalid Stick Code", capture.reports()[2].message);
  EXPECT_EQ("Invalid Units Code", capture.reports()[3].message);
}

TEST(GamePad, UpdateCallsChangeSinksOnlyAfterAChange) {
  ScriptedPad pad;
  pad.SetID(7);
  pad.AddChangeSink(PadChangeDelegate::FromFunction(&CountSink));
  // Equal delegates are not merged, so one change makes two calls.
  pad.AddChangeSink(PadChangeDelegate::FromFunction(&CountSink));
  g_SinkCalls = 0;
  pad.Update(0);  // the construction's reset left change bits, but Update clears them first
  EXPECT_EQ(0, g_SinkCalls);
  pad.step = [](PadState& s) { s.SetButton(0, 255); };
  pad.Update(16);
  EXPECT_EQ(2, g_SinkCalls);
  EXPECT_EQ(7, g_SinkId);
  pad.Update(32);
  EXPECT_EQ(2, g_SinkCalls) << "the same value again is no change";
  EXPECT_TRUE(pad.RemoveChangeSink(PadChangeDelegate::FromFunction(&CountSink)));
  pad.step = [](PadState& s) { s.SetButton(0, 0); };
  pad.Update(48);
  EXPECT_EQ(2, g_SinkCalls) << "removing once removed both entries";
}

TEST(GamePad, MotorsStopAtTheFirstReadAtOrAfterTheirStopTime) {
  ScriptedPad pad;
  pad.Update(1000);
  pad.SetMotor0(40000, 500);
  pad.SetMotor1(1000, 0);
  EXPECT_EQ(1500u, pad.GetMotorStopTime(0));
  pad.Update(1499);
  EXPECT_EQ(40000u, pad.GetMotorSpeed(0));
  pad.Update(1500);
  EXPECT_EQ(0u, pad.GetMotorSpeed(0));
  EXPECT_EQ(1000u, pad.GetMotorSpeed(1)) << "duration 0 runs until changed";
  pad.Update(100000);
  EXPECT_EQ(1000u, pad.GetMotorSpeed(1));
  // One apply for each SetMotor call and one for the stop at 1500. Updates that change no speed
  // add none.
  ASSERT_EQ(3u, pad.applied.size());
  EXPECT_EQ(0u, pad.applied[2].first);

  pad.EnableVibration(true);
  EXPECT_EQ(3u, pad.applied.size()) << "unchanged switch applies nothing";
  pad.EnableVibration(false);
  EXPECT_EQ(4u, pad.applied.size());
  pad.StopVibration();
  EXPECT_EQ(0u, pad.GetMotorSpeed(1));
}

TEST(GamePad, ClassChainAndAliases) {
  ScriptedPad pad;
  for (const char* name : {"VibrationEnabledGamePad", "HardwareGamePad", "GamePad", "InteractiveDevice"})
    EXPECT_TRUE(pad.IsA(name)) << name;
  EXPECT_FALSE(pad.IsA("GamePadXInput"));
  EXPECT_EQ(255, pad.GetPortIndex());
  EXPECT_EQ(2u, pad.UpdateConnection(0));

  GamePadAlias::SetAlias(2, 20);
  pad.GetState().SetButton(2, 99);
  EXPECT_EQ(99, pad.GetButtonValue(20)) << "an alias code reads its button's value";
  EXPECT_EQ(0, pad.GetButtonValue(21));
  // The alias table is not tied to one pad, so a leftover entry would carry over into later tests.
  GamePadAlias::ClearAlias(2);
  EXPECT_FALSE(GamePadAlias::HasButton(20));
  EXPECT_EQ(0, pad.GetButtonValue(20));
}
