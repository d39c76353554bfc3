/*
 * Checks that GetFocus follows SDL's focus events once a window is attached and ignores them
 * before that. The events are pushed by hand, so no real window is needed.
 */
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "platform/input/dinput.h"
#include "platform/input/keyboardmouse.h"
#include "platform/input/virtualkeys.h"

using namespace pinput;

namespace {

void SendFocus(Uint8 event) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = event;
  SDL_PushEvent(&e);
  // SDL_PushEvent calls the event watches before it returns, so the event has already had its
  // effect and can be dropped from the queue.
  SDL_FlushEvent(SDL_WINDOWEVENT);
}

TEST(InputWindow, FocusFollowsTheAttachedWindowsEvents) {
  // DirectInput holds the SDL host, whose event watch feeds the stand-in.
  void* out = nullptr;
  ASSERT_EQ(DI_OK, DirectInput8Create(GetModuleHandleA(nullptr), DIRECTINPUT_VERSION, IID_IDirectInput8A, &out,
                                      nullptr));
  auto* directInput = static_cast<IDirectInput8A*>(out);
  virtualkeys::Reset();
  HWND window = reinterpret_cast<HWND>(0x6060);

  SendFocus(SDL_WINDOWEVENT_FOCUS_GAINED);
  // The earlier gain is not remembered either as a window: GetFocus has nothing to return until
  // one is attached.
  EXPECT_EQ(nullptr, GetFocus()) << "no window attached: focus events change nothing";
  AttachInputWindow(window);
  EXPECT_EQ(window, GetFocus());
  SendFocus(SDL_WINDOWEVENT_FOCUS_LOST);
  EXPECT_EQ(nullptr, GetFocus());
  SendFocus(SDL_WINDOWEVENT_FOCUS_GAINED);
  EXPECT_EQ(window, GetFocus());

  virtualkeys::Reset();
  directInput->Release();
}

}  // namespace
