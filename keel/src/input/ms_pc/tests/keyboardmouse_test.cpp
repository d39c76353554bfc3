/*
 * Drives the real Keyboard and MouseWin through virtual keys and a virtual mouse. Each test starts
 * the library, changes the virtual state and calls the manager's Update with a made-up time in
 * milliseconds; that call is what makes the change visible to the queries. The last two tests put
 * a time filter over a device and follow its press and release stamps.
 */
#include <gtest/gtest.h>

#include "../../../core/tests/capture.h"
#include "input/ms_pc/keyboard_ps.h"
#include "input/ms_pc/mouse_ps.h"
#include "keel/core/initializer.h"
#include "keel/input/interactivedevicemanager.h"
#include "keel/input/timefiltered.h"
#include "platform/input/keyboardmouse.h"
#include "platform/input/virtualkeys.h"

using namespace Keel;
namespace vk = pinput::virtualkeys;

namespace {

pinput::HWND FakeWindow() { return reinterpret_cast<pinput::HWND>(0x4242); }

struct KeyboardMouse : ::testing::Test {
  // The virtual state is reset before the library starts, so no key or focus window from an
  // earlier test is seen.
  void SetUp() override {
    vk::Reset();
    KeelStartUp();
    manager = KEEL_GOBJ(InteractiveDeviceManager);
    keyboard = manager->GetKeyboard();
    mouse = manager->GetMouse();
  }
  void TearDown() override {
    KeelShutdown();
    vk::Reset();
  }
  InteractiveDeviceManager* manager = nullptr;
  Keyboard* keyboard = nullptr;
  MouseWin* mouse = nullptr;
};

}  // namespace

// No window is set here, so the first update reads without a focus test and both devices become
// connected.
TEST_F(KeyboardMouse, RegisteredAtStartAndConnectedByTheFirstRead) {
  ASSERT_NE(nullptr, keyboard);
  ASSERT_NE(nullptr, mouse);
  EXPECT_EQ(0, keyboard->GetID());
  EXPECT_EQ(1, mouse->GetID());
  EXPECT_FALSE(keyboard->IsConnected());
  manager->Update(0);
  EXPECT_TRUE(keyboard->IsConnected());
  EXPECT_TRUE(mouse->IsConnected());
  EXPECT_TRUE(mouse->IsA("Mouse"));
  EXPECT_STREQ("MouseWin", mouse->GetClassName());
}

TEST_F(KeyboardMouse, TypedTextKeepsTheFirstTenUnits) {
  keyboard->SetWindow(FakeWindow());
  pinput::SetFocusWindow(FakeWindow());
  // Eleven characters for a queue of ten: the "k" is dropped, and the second fetch below finds the
  // queue empty.
  vk::Type(u"abcdefghijk");
  WString text;
  keyboard->GetText(text, 0xFFFFFFFF);
  EXPECT_TRUE(text == WString(u"abcdefghij"));
  keyboard->GetText(text, 0xFFFFFFFF);
  EXPECT_TRUE(text == WString(u""));
}

TEST_F(KeyboardMouse, AnUnfocusedWindowKeepsKeysDown) {
  keyboard->SetWindow(FakeWindow());
  pinput::SetFocusWindow(FakeWindow());
  vk::SetKey(0x1E, true);  // DirectInput A
  manager->Update(0);
  EXPECT_TRUE(keyboard->IsKeyDown(0x04));
  pinput::SetFocusWindow(nullptr);
  // The key is released while the window is inactive, so the keyboard learns of it only at the
  // update after the focus returns.
  vk::SetKey(0x1E, false);
  manager->Update(16);
  EXPECT_TRUE(keyboard->IsKeyDown(0x04)) << "nothing is read while the window is inactive";
  pinput::SetFocusWindow(FakeWindow());
  manager->Update(32);
  EXPECT_FALSE(keyboard->IsKeyDown(0x04));
}

TEST_F(KeyboardMouse, KeyTableNamesAndLockLights) {
  EXPECT_EQ(0x1E, keyboard->MapKey(0x04));
  // Usage 0x32 is entry 10 of the list that starts at 0x28.
  EXPECT_EQ(0x29, keyboard->MapKey(0x32));
  EXPECT_EQ(0xC8, keyboard->MapKey(0x52));
  EXPECT_EQ(0xDC, keyboard->MapKey(0xE7));
  // 0x70 falls in the gap between the list's end at 0x6A and the single entry at 0x7F.
  EXPECT_EQ(0, keyboard->MapKey(0x70));
  String name;
  keyboard->GetKeyName(name, 0x04);
  EXPECT_STREQ("a", name.CStr());
  keyboard->GetKeyName(name, 0x3A);  // F1 has no text
  EXPECT_STREQ("", name.CStr());
  vk::SetLockKeys(true, false, true);
  EXPECT_TRUE(keyboard->IsCapsLockOn());
  EXPECT_FALSE(keyboard->IsNumLockOn());
  EXPECT_TRUE(keyboard->IsScrollLockOn());
  // A key that is no lock key answers false whatever the lights show.
  EXPECT_FALSE(keyboard->GetLockState(0x04));
}

TEST_F(KeyboardMouse, MouseWheelIsAPerReadDeltaAndBadButtonsAreReported) {
  vk::TurnWheel(1);
  vk::MoveMouse(5, -3);
  vk::SetMouseButton(1, true);
  manager->Update(0);
  // One notch is 120, the Windows wheel unit. The next update, with no turning in between, gives
  // 0.
  EXPECT_EQ(120, mouse->GetWheel());
  f32 x, y;
  mouse->GetMovement(x, y);
  EXPECT_EQ(5.0f, x);
  EXPECT_EQ(-3.0f, y);
  EXPECT_TRUE(mouse->IsButtonDown(1));
  manager->Update(16);
  EXPECT_EQ(0, mouse->GetWheel());

  vk::SetCursor(300, 200);
  mouse->SetRectangle(0, 0, 50, 150);
  mouse->GetPosition(x, y);
  EXPECT_EQ(300.0f, x) << "a rectangle with top = bottom = 0 still gives plain coordinates";
  mouse->SetRectangle(100, 500, 50, 150);
  mouse->GetPosition(x, y);
  // 300 minus the left edge 50, and 200 minus the top edge 100.
  EXPECT_EQ(250.0f, x);
  EXPECT_EQ(100.0f, y);

  // Created this late so that it counts just the report of the bad button below.
  KeelTest::AssertCapture capture;
  EXPECT_FALSE(mouse->IsButtonDown(8));
  ASSERT_EQ(1u, capture.reports().size());
  EXPECT_EQ("Invalid Mouse button Code", capture.reports()[0].message);
}

// The press is seen at 16 but its time is stamped at 32. The held time is therefore -1 in the
// press frame, 0 at 32 and 16 at 48.
TEST_F(KeyboardMouse, TimeFilteredKeyboardStampsPressesOneFrameLate) {
  TimeFilteredKeyboard hook(keyboard);
  manager->Update(0);
  vk::SetKey(0x1E, true);
  manager->Update(16);  // frame n
  EXPECT_TRUE(hook.IsJustPressed(0x04)) << "the hook asks the keyboard for the key's index";
  EXPECT_EQ(1, hook.GetTransition(0x04));
  EXPECT_EQ(-1, hook.GetHeldTime(0x04));
  manager->Update(32);
  EXPECT_EQ(0, hook.GetHeldTime(0x04));
  manager->Update(48);
  EXPECT_EQ(16, hook.GetHeldTime(0x04));
  vk::SetKey(0x1E, false);
  manager->Update(64);
  EXPECT_EQ(-1, hook.GetTransition(0x04));
  // The filter does not pass MapKey on: it gives 0 where the keyboard itself gives 0x1E.
  EXPECT_EQ(0, hook.MapKey(0x04));
}

// Unlike the keyboard filter, this one stamps a press in the frame that sees it, so the held time
// is 0 at once.
TEST_F(KeyboardMouse, TimeFilteredMouseEdges) {
  TimeFilteredMouse hook(mouse);
  manager->Update(0);
  vk::SetMouseButton(0, true);
  manager->Update(16);
  EXPECT_TRUE(hook.IsJustPressed(0));
  EXPECT_EQ(0, hook.GetHeldTime(0));
  manager->Update(600);
  // Pressed at 16 and asked at 600, the button has been held for 584 ms, more than the 500 asked
  // for.
  EXPECT_TRUE(hook.IsHeldFor(0, 500));
  EXPECT_FALSE(hook.IsJustPressed(0));
  vk::SetMouseButton(0, false);
  manager->Update(616);
  EXPECT_TRUE(hook.IsJustReleased(0));
  EXPECT_EQ(-1, hook.GetTransition(0));
  // The filter does not take over the class name of the mouse it wraps.
  EXPECT_FALSE(hook.IsA("Mouse"));
}
