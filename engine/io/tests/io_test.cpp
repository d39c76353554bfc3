#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/base/timer/timer.h"
#include "engine/io/input.h"
#include "engine/io/services.h"
#include "keel/core/initializer.h"
#include "keel/core/time.h"
#include "input/ms_pc/interactivedevicemanager_ps.h"
#include "keel/input/interactivedevicemanager.h"
#include "keel/input/timefiltered.h"
#include "platform/input/keyboardmouse.h"
#include "platform/input/virtualkeys.h"
#include "platform/input/virtualpads.h"

namespace vp = pinput::virtualpads;
namespace vk = pinput::virtualkeys;

namespace {

// The frame timer's clock: 16 ms a frame, never real time.
u64 g_Ticks = 0;
u64 FakeTicks() { return g_Ticks; }

// The library runs already (the engine's first static initialiser started it);
// each test starts the input layer over it and ends it again.
struct Layer : ::testing::Test {
  void SetUp() override {
    vk::Reset();
    g_Ticks = 0;
    Keel::SetTickSource(&FakeTicks);
    TimerStart();
    FrameTimer::Reset();
    io::Init();
  }
  void TearDown() override {
    io::Shutdown();
    vp::DetachAll();
    vk::Reset();
    Keel::SetTickSource(nullptr);
  }
  void Frame() {
    g_Ticks += Keel::GetTickFrequency() * 16 / 1000;
    FrameTimer::Update();
    io::Update();
  }
  // Waits (bounded) until the device-change thread has heard of an arrival, then runs a frame.
  void FrameAfterArrival() {
    Keel::DeviceChangeThread& thread = Keel::InteractiveDeviceManager::s_Instance->GetShadow()->GetDeviceChangeThread();
    for (int i = 0; i < 2000 && !thread.HasDeviceChange(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Frame();
  }
};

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
