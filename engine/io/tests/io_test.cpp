#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "engine/base/timer/timer.h"
#include "engine/io/input.h"
#include "engine/io/inputstate.h"
#include "engine/io/services.h"
#include "engine/io/tests/layerfixture.h"
#include "keel/core/initializer.h"
#include "keel/core/time.h"
#include "input/ms_pc/interactivedevicemanager_ps.h"
#include "keel/input/controllerscheme.h"
#include "keel/input/interactivedevicemanager.h"
#include "keel/input/timefiltered.h"
#include "platform/input/keyboardmouse.h"
#include "platform/input/virtualkeys.h"
#include "platform/input/virtualpads.h"

namespace vp = pinput::virtualpads;
namespace vk = pinput::virtualkeys;

namespace {

// Each test starts the input layer over the running library and ends it again.
using Layer = InputLayerFixture;

}  // namespace

TEST_F(Layer, KeyboardAndMouseGetHooksAndKeyCodesUseTheirLowByte) {
  Frame();
  ASSERT_NE(nullptr, io::GetKeyboardHook());
  ASSERT_NE(nullptr, io::GetMouseHook());
  EXPECT_EQ(4u, io::KeyboardKeyCode(0x41));
  EXPECT_EQ(4u, io::KeyboardKeyCode(0x141));
  vk::SetKey(0x1E, true);
  Frame();
  EXPECT_TRUE(io::KeyboardKeyPressed(0x141));
  EXPECT_TRUE(io::KeyboardKeyJustPressed(0x41));
  Frame();
  EXPECT_FALSE(io::KeyboardKeyJustPressed(0x41));
  // The hooks' times are the frame timer's: the press time is taken in its
  // second frame, and one 16 ms frame later the key has been held 16 ms.
  EXPECT_EQ(0, io::GetKeyboardHook()->GetHeldTime(io::KeyboardKeyCode(0x41)));
  Frame();
  EXPECT_EQ(16, io::GetKeyboardHook()->GetHeldTime(io::KeyboardKeyCode(0x41)));
  vk::SetKey(0x1E, false);
  Frame();
  EXPECT_TRUE(io::KeyboardKeyJustReleased(0x41));
}

TEST_F(Layer, WheelReadingsAsButtonsAndTheSafeArea) {
  Frame();
  app::SetDisplaySize(1600, 1200);
  const int steps[] = {0, 1, 1, 0};  // each read is a delta: readings 0, 120, 120, 0
  bool justPressed[4], pressed[4], justReleased[4];
  for (int f = 0; f < 4; ++f) {
    vk::TurnWheel(steps[f]);
    Frame();
    justPressed[f] = io::MouseButtonJustPressed(0x8);
    pressed[f] = io::MouseButtonPressed(0x8);
    justReleased[f] = io::MouseButtonJustReleased(0x8);
  }
  EXPECT_FALSE(justPressed[0]);
  EXPECT_TRUE(justPressed[1]);
  EXPECT_FALSE(justPressed[2]);
  EXPECT_TRUE(pressed[1]);
  EXPECT_TRUE(pressed[2]);
  EXPECT_FALSE(pressed[3]);
  EXPECT_TRUE(justReleased[3]);
  EXPECT_EQ(1600u, io::MouseSafeWidth());
  EXPECT_EQ(900u, io::MouseSafeHeight());

  vk::SetCursor(800, 600);
  io::Vector3 pos;
  io::MousePosGet(&pos);
  EXPECT_FLOAT_EQ(0.5f, pos.x);
  EXPECT_FLOAT_EQ(0.5f, pos.y);
  // The same cursor in the window's client pixels (what the UI's input forwarder scales).
  io::Vector3 cursor;
  io::MouseCursorGet(&cursor);
  EXPECT_FLOAT_EQ(800.0f, cursor.x);
  EXPECT_FLOAT_EQ(600.0f, cursor.y);
  app::SetDisplaySize(1280, 720);
}

TEST_F(Layer, PadSlotsEventsSticksAndRumble) {
  // Window stand-in: the pads arrive after the thread's window exists.
  Keel::DeviceChangeThread& thread = Keel::InteractiveDeviceManager::s_Instance->GetShadow()->GetDeviceChangeThread();
  for (int i = 0; i < 2000 && !thread.GetWindow(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Frame();
  const int first = vp::AttachGamePad(0x045E, 0x028E);
  FrameAfterArrival();
  const int second = vp::AttachGamePad(0x045E, 0x028E);
  FrameAfterArrival();
  ASSERT_NE(nullptr, io::GetPad(0));
  ASSERT_NE(nullptr, io::GetPad(1));
  EXPECT_EQ(io::PAD_KIND_XINPUT, io::JoystickTypeGet(0));
  EXPECT_TRUE(io::JoystickHere(1, 2));
  EXPECT_FALSE(io::JoystickHere(1, 3));
  EXPECT_FALSE(io::JoystickHere(10, 0));
  (void)second;

  vp::Detach(first);
  Frame();
  EXPECT_EQ(nullptr, io::GetPad(0));
  EXPECT_EQ(io::PAD_KIND_GONE, io::JoystickTypeGet(0));
  EXPECT_EQ(io::PAD_EVENT_DISCONNECTED, io::JoystickPopLastConnectionEvent(0));
  vp::AttachGamePad(0x045E, 0x028E);
  Frame();  // the pad object of user slot 0 polls and finds a controller again
  ASSERT_NE(nullptr, io::GetPad(0)) << "back in the first empty slot";
  EXPECT_EQ(io::PAD_EVENT_CONNECTED, io::JoystickPeekLastConnectionEvent(0));

  // Buttons through bits and the mask.
  Keel::LockableGamePad* pad = io::GetPad(1);
  pad->GetState().SetButton(0, 255);
  EXPECT_TRUE(io::JoystickButtonPressed(1, 0x1));
  EXPECT_FALSE(io::JoystickButtonPressed(1, 0x3)) << "two bits map to no button";
  io::JoystickButtonMaskSet(1, 0xFFFFFFFE);
  EXPECT_FALSE(io::JoystickButtonPressed(1, 0x1));
  io::JoystickButtonMaskSet(1, 0xFFFFFFFF);
  EXPECT_EQ(20u, io::JoystickButtonCode(1, 0x100)) << "BACK on an XInput pad";

  struct Case {
    f32 x, y, ox, oy;
  } cases[] = {{3, 4, 0.6f, 0.8f}, {0.6f, 0.8f, 0.6f, 0.8f}, {0.0005f, 0, 0, 0}, {0.5f, 0, 0.4994647f, 0}};
  for (const Case& c : cases) {
    pad->GetState().sticks[0] = {c.x, c.y};
    io::Vector3 out;
    io::JoystickStickGet(1, 0, &out);
    EXPECT_NEAR(c.ox, out.x, 1e-5) << c.x;
    EXPECT_NEAR(c.oy, out.y, 1e-5) << c.y;
    EXPECT_EQ(0.0f, out.z);
  }

  io::JoystickRumbleSet(1, 0, 0.5f, 0.25f);
  auto* xpad = dynamic_cast<Keel::VibrationEnabledGamePad*>(pad->GetHookedDevice());
  ASSERT_NE(nullptr, xpad);
  EXPECT_EQ(32767u, xpad->GetMotorSpeed(0));

  io::Shutdown();
  EXPECT_EQ(nullptr, io::GetPad(1));
  EXPECT_FALSE(io::JoystickButtonPressed(1, 0x1));
  EXPECT_FALSE(io::JoystickEnabled(1));
  io::Vector3 out{9, 9, 9};
  io::JoystickStickGet(1, 0, &out);
  EXPECT_EQ(0.0f, out.x);
  EXPECT_FALSE(io::KeyboardKeyPressed(0x41));
  io::Init();  // for the fixture's own shutdown
}

// The default scheme of DirectInput pads, read through a scheme built from a
// slot's parts as the layer applies them: each source button and hat direction
// drives one pad button.
TEST_F(Layer, DirectInputDefaultScheme) {
  const io::DefaultScheme& parts = io::g_State.schemes[3];
  Keel::ControllerScheme* scheme = Keel::ControllerScheme::Create();
  ASSERT_NE(nullptr, scheme);
  for (u32 b = 0; b < Keel::PAD_BUTTON_COUNT; ++b)
    if (parts.buttonCodes[b] >= 0) scheme->SetTranslator(static_cast<u32>(parts.buttonCodes[b]), parts.buttons[b]);
  scheme->SetTranslator(static_cast<u32>(parts.hatCode), parts.hat);
  for (u32 i = 0; i < 4; ++i) scheme->SetTranslator(static_cast<u32>(parts.stickCodes[i]), parts.sticks[i]);

  auto buttonsDown = [&](const Keel::JoystickState& js) {
    Keel::PadState ps;
    scheme->Translate(js, ps);
    std::vector<u32> down;
    for (u32 b = 0; b < Keel::PAD_BUTTON_COUNT; ++b)
      if (ps.buttons[b]) down.push_back(b);
    return down;
  };
  Keel::JoystickState idle{};
  for (u32& pov : idle.rgdwPOV) pov = 0xFFFFFFFF;
  EXPECT_TRUE(buttonsDown(idle).empty());
  // Source button -> pad button: 17 pad buttons, 4 to 7 from the hat, 9 from nothing.
  const u32 fromButton[12] = {3, 1, 0, 2, 11, 13, 12, 14, 10, 8, 15, 16};
  for (u32 source = 0; source < 12; ++source) {
    Keel::JoystickState js = idle;
    js.rgbButtons[source] = 0x80;
    EXPECT_EQ(buttonsDown(js), std::vector<u32>{fromButton[source]}) << "source button " << source;
  }
  for (u32 source = 12; source < 32; ++source) {
    Keel::JoystickState js = idle;
    js.rgbButtons[source] = 0x80;
    EXPECT_TRUE(buttonsDown(js).empty()) << "source button " << source;
  }
  struct HatRow {
    u32 angle;  // hundredths of a degree, clockwise from up
    u32 button;
  } hat[] = {{0, 6}, {9000, 7}, {18000, 4}, {27000, 5}};
  for (const HatRow& row : hat) {
    Keel::JoystickState js = idle;
    js.rgdwPOV[0] = row.angle;
    EXPECT_EQ(buttonsDown(js), std::vector<u32>{row.button}) << "hat " << row.angle;
  }
  EXPECT_EQ(static_cast<u32>(Keel::JoySource::lX), static_cast<u32>(parts.stickCodes[0]));
  EXPECT_EQ(static_cast<u32>(Keel::JoySource::lY), static_cast<u32>(parts.stickCodes[1]));
  EXPECT_EQ(static_cast<u32>(Keel::JoySource::lZ), static_cast<u32>(parts.stickCodes[2]));
  EXPECT_EQ(static_cast<u32>(Keel::JoySource::lRz), static_cast<u32>(parts.stickCodes[3]));
  Keel::ControllerScheme::Destroy(scheme);
}

TEST_F(Layer, ResetRestoresTheSettingsAndBadSlotsReadNothing) {
  Frame();
  io::MouseSensitivitySet(4.0f);
  io::MouseButtonMaskSet(0x2);
  io::MouseDisable();
  io::JoystickEnableSet(3, 0);
  io::InputDisable();
  EXPECT_FALSE(io::JoystickHere(0, 0));
  io::Reset();
  EXPECT_EQ(1.0f, io::MouseSensitivityGet());
  EXPECT_EQ(0xFFFFFFFFu, io::MouseButtonMaskGet());
  io::Vector3 move{9, 9, 9};
  vk::MoveMouse(8, -4);
  Frame();
  io::MouseMoveGet(&move);
  EXPECT_EQ(8.0f, move.x) << "the mouse is enabled again";
  EXPECT_EQ(-4.0f, move.y);
  // Movement is divided by the sensitivity; a disabled mouse moves nowhere.
  io::MouseSensitivitySet(2.0f);
  EXPECT_EQ(2.0f, io::MouseSensitivityGet());
  io::MouseMoveGet(&move);
  EXPECT_EQ(4.0f, move.x);
  EXPECT_EQ(-2.0f, move.y);
  io::MouseEnable(0);
  io::MouseMoveGet(&move);
  EXPECT_EQ(0.0f, move.x);
  io::MouseEnable(1);

  // The clip rectangle goes to the mouse as top, bottom, left, right. The mouse keeps it after the
  // layer ends: the one found is put back.
  f32 top = 0, bottom = 0, leftEdge = 0, rightEdge = 0;
  io::GetMouseHook()->GetRectangle(top, bottom, leftEdge, rightEdge);
  const f32 found[4] = {top, bottom, leftEdge, rightEdge};
  io::MouseClipSet(10, 20, 300, 400);
  io::GetMouseHook()->GetRectangle(top, bottom, leftEdge, rightEdge);
  EXPECT_EQ(20.0f, top);
  EXPECT_EQ(400.0f, bottom);
  EXPECT_EQ(10.0f, leftEdge);
  EXPECT_EQ(300.0f, rightEdge);
  io::MouseClipSet(s32(found[2]), s32(found[0]), s32(found[3]), s32(found[1]));

  // Slots outside 0..9 report nothing and change nothing.
  for (u32 n : {10u, 11u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(io::JoystickHere(n, 0));
    EXPECT_EQ(0, io::JoystickTypeGet(n));
    EXPECT_FALSE(io::JoystickEnabled(n));
    EXPECT_FALSE(io::JoystickStickEnabled(n, 0));
    EXPECT_EQ(0, io::JoystickPeekLastConnectionEvent(n));
    EXPECT_EQ(0, io::JoystickPopLastConnectionEvent(n));
    EXPECT_FALSE(io::JoystickButtonPressed(n, 0x1));
    EXPECT_FALSE(io::JoystickIsAccelEnabled(n, 0));
    io::JoystickEnableSet(n, 1);
    io::JoystickStickEnableSet(n, 0, 1);
    io::JoystickButtonMaskSet(n, 0);
    io::JoystickRumbleSet(n, 0, 1.0f, 1.0f);
    io::Vector3 out{9, 9, 9};
    io::JoystickStickGet(n, 0, &out);
    EXPECT_EQ(0.0f, out.x);
    out = {9, 9, 9};
    io::JoystickAccelGet(n, 0, &out);
    EXPECT_EQ(0.0f, out.x);
    out = {9, 9, 9};
    io::JoystickAccelMaxGet(n, 0, &out);
    EXPECT_EQ(0.0f, out.x);
  }
}

TEST_F(Layer, TriggersAccelerationStickSwitchesAndRumbleDuration) {
  Keel::DeviceChangeThread& thread = Keel::InteractiveDeviceManager::s_Instance->GetShadow()->GetDeviceChangeThread();
  for (int i = 0; i < 2000 && !thread.GetWindow(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Frame();
  vp::AttachGamePad(0x045E, 0x028E);
  FrameAfterArrival();
  Keel::LockableGamePad* pad = io::GetPad(0);
  ASSERT_NE(nullptr, pad);

  // s = 2: the triggers, pad buttons 14 (x) and 12 (y), scaled from 0..255 to 0..1.
  pad->GetState().SetButton(14, 255);
  pad->GetState().SetButton(12, 51);
  io::Vector3 out{9, 9, 9};
  io::JoystickStickGet(0, 2, &out);
  EXPECT_NEAR(1.0f, out.x, 1e-6);
  EXPECT_NEAR(0.2f, out.y, 1e-6);
  EXPECT_EQ(0.0f, out.z);
  out = {9, 9, 9};
  io::JoystickStickGet(0, 3, &out);
  EXPECT_EQ(0.0f, out.x) << "no fourth stick";

  // Acceleration: the raw reading of accelerometers 0..2, with a maximum of 1 on each axis.
  pad->GetState().accelerations[1] = {0.25f, -0.5f, 1.5f};
  io::JoystickAccelGet(0, 1, &out);
  EXPECT_EQ(0.25f, out.x);
  EXPECT_EQ(-0.5f, out.y);
  EXPECT_EQ(1.5f, out.z);
  io::JoystickAccelMaxGet(0, 2, &out);
  EXPECT_EQ(1.0f, out.x);
  EXPECT_EQ(1.0f, out.z);
  out = {9, 9, 9};
  io::JoystickAccelGet(0, 3, &out);
  EXPECT_EQ(0.0f, out.x);
  EXPECT_FALSE(io::JoystickIsAccelEnabled(0, 0)) << "an XInput pad has no accelerometer";
  EXPECT_FALSE(io::JoystickIsAccelEnabled(0, -1));

  // Stick switches: two readable, the third (the triggers) settable only.
  EXPECT_TRUE(io::JoystickStickEnabled(0, 0));
  io::JoystickStickEnableSet(0, 1, 0);
  EXPECT_FALSE(io::JoystickStickEnabled(0, 1));
  EXPECT_TRUE(io::JoystickStickEnabled(0, 0));
  io::JoystickStickEnableSet(0, 2, 0);
  EXPECT_FALSE(io::JoystickStickEnabled(0, 2));
  io::JoystickEnableSet(0, 0);
  EXPECT_FALSE(io::JoystickEnabled(0));
  io::JoystickEnableSet(0, 1);
  EXPECT_TRUE(io::JoystickEnabled(0));

  // Rumble: speed 0..1 to 0..65535 and the duration in seconds to milliseconds after the last read.
  auto* xpad = dynamic_cast<Keel::VibrationEnabledGamePad*>(pad->GetHookedDevice());
  ASSERT_NE(nullptr, xpad);
  const u32 now = static_cast<u32>(static_cast<s64>(FrameTimer::GetLastUpdateTime() * 1000.0f));
  io::JoystickRumbleSet(0, 0, 0.5f, 0.25f);
  EXPECT_EQ(32767u, xpad->GetMotorSpeed(0));
  EXPECT_EQ(now + 250, xpad->GetMotorStopTime(0));
  io::JoystickRumbleSet(0, 1, 1.0f, 0.0f);
  EXPECT_EQ(65535u, xpad->GetMotorSpeed(1));
  EXPECT_EQ(0u, xpad->GetMotorStopTime(1)) << "no duration: runs until changed";
  io::JoystickRumbleSet(0, 2, 1.0f, 1.0f);  // no third motor
  EXPECT_EQ(32767u, xpad->GetMotorSpeed(0));
}
