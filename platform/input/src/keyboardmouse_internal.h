// Shared between the DirectInput stand-in, the SDL host and the keyboard/mouse state.
#pragma once

#include <SDL2/SDL.h>

#include "platform/input/dinput.h"

namespace pinput::keyboardmouse {
// A new system keyboard (true) or mouse (false) device.
IDirectInputDevice8A* CreateDevice(bool keyboard);
// Key, text, mouse-motion, wheel and button events of SDL's stream.
void OnSdlEvent(const SDL_Event& event);
}  // namespace pinput::keyboardmouse
