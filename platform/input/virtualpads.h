// Virtual controllers for tests: SDL virtual joysticks, attached and driven by
// hand, that the DirectInput, XInput and WMI stand-ins see like real devices.
// They work without a display or any joystick hardware.
#pragma once

#include <cstdint>

namespace pinput::virtualpads {

// Buttons and axes of a virtual game pad, in SDL's game-controller order.
enum PadButton : int {
  kA, kB, kX, kY, kBack, kGuide, kStart, kLeftStick, kRightStick,
  kLeftShoulder, kRightShoulder, kDpadUp, kDpadDown, kDpadLeft, kDpadRight, kPadButtonCount
};
enum PadAxis : int { kLeftX, kLeftY, kRightX, kRightY, kLeftTrigger, kRightTrigger, kPadAxisCount };
// Axes span -32768 to 32767; a trigger rests at -32768 and is pulled all the way at 32767.
// Hat bits: up 1, right 2, down 4, left 8; 0 centred.

// A game pad that the XInput stand-in serves (and that the WMI query marks "IG_").
// Returns a handle (> 0), or 0 on failure.
int AttachGamePad(std::uint16_t vendor, std::uint16_t product);
// A plain joystick that only DirectInput serves.
int AttachJoystick(std::uint16_t vendor, std::uint16_t product, int axes, int buttons, int hats);
bool Detach(int handle);
// Detaches every virtual controller still attached.
void DetachAll();

bool SetButton(int handle, int button, bool down);
bool SetAxis(int handle, int axis, std::int16_t value);
bool SetHat(int handle, int hat, std::uint8_t bits);

// Last rumble speeds sent to a virtual game pad, and the number of rumble requests.
struct Rumble {
  std::uint16_t low, high;
  int count;
};
Rumble LastRumble(int handle);

}  // namespace pinput::virtualpads
