/*
 * Checks that attaching a window through the manager reaches both keyboard and mouse, and that
 * typed text arrives once however often the window is attached.
 */
#include <gtest/gtest.h>

#include "input/ms_pc/keyboard_ps.h"
#include "input/ms_pc/mouse_ps.h"
#include "keel/core/initializer.h"
#include "keel/input/interactivedevicemanager.h"
#include "platform/input/keyboardmouse.h"
#include "platform/input/virtualkeys.h"

using namespace Keel;
namespace vk = pinput::virtualkeys;

namespace {

// An arbitrary handle value for the virtual input layer; no real window stands behind it.
pinput::HWND Window() { return reinterpret_cast<pinput::HWND>(0x7070); }

// Empties the queue, so successive calls see separate typing.
std::u16string Take(Keyboard* keyboard) {
  WString text;
  keyboard->GetText(text, 0xFFFFFFFF);
  return text.CStr() ? std::u16string(text.CStr()) : std::u16string();
}

TEST(AttachWindow, KeyboardAndMouseTakeTheWindowAndItHasTheFocus) {
  vk::Reset();
  for (int round = 0; round < 2; ++round) {  // a second library start attaches the same window again
    // The virtual state is not reset between rounds, so this start meets the window as the last
    // shutdown left it.
    KeelStartUp();
    InteractiveDeviceManager* manager = KEEL_GOBJ(InteractiveDeviceManager);
    manager->AttachWindow(Window());
    EXPECT_EQ(Window(), manager->GetKeyboard()->GetWindow());
    EXPECT_EQ(Window(), manager->GetMouse()->GetWindow());
    EXPECT_EQ(Window(), pinput::GetFocus());
    vk::Type(u"ab");
    EXPECT_EQ(u"ab", Take(manager->GetKeyboard()));

    // Attached again, or detached and attached again: each character still arrives once.
    manager->AttachWindow(Window());
    manager->AttachWindow(nullptr);
    // Typed while detached: the text procedure is gone, so nothing is queued.
    vk::Type(u"x");
    EXPECT_EQ(u"", Take(manager->GetKeyboard()));
    manager->AttachWindow(Window());
    vk::Type(u"c");
    EXPECT_EQ(u"c", Take(manager->GetKeyboard()));
    KeelShutdown();
  }
  vk::Reset();
}

}  // namespace
