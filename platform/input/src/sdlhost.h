// The shared SDL joystick host of the input stand-ins: a counted start of SDL's
// game-controller subsystem (no display needed) and its device-change watch.
#pragma once

#include <SDL2/SDL.h>

#include "platform/input/wintypes.h"

namespace pinput::sdlhost {

// Starts SDL's game-controller subsystem on the first reference; false when SDL
// cannot start it (then no reference is taken).
bool Acquire();
void Release();
// Lets SDL read its devices: refreshes joystick states and detects arrivals.
void Refresh();

// Identity helpers shared by DirectInput and WMI.
GUID InstanceGuid(SDL_JoystickID id);
bool InstanceIdFromGuid(const GUID& guid, SDL_JoystickID* id);
GUID ProductGuid(Uint16 vendor, Uint16 product);
// Whether the device at a device index is served by the XInput stand-in.
bool IsXInputDevice(int deviceIndex);

}  // namespace pinput::sdlhost

namespace pinput::windows {
// Posts WM_DEVICECHANGE / DBT_DEVNODES_CHANGED to every window.
void BroadcastDeviceChange();
}  // namespace pinput::windows
