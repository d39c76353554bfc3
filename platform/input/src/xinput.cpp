// XInput user slots over SDL game controllers.
#include "platform/input/xinput.h"

#include <cstdlib>
#include <cstring>
#include <pthread.h>

#include "sdlhost.h"

namespace pinput {
namespace {

// A non-null controller marks the slot as taken. The last pad state is kept to tell whether a new
// reading differs from the one reported before.
struct Slot {
  SDL_GameController* controller = nullptr;
  SDL_JoystickID id = -1;
  XINPUT_GAMEPAD last{};
};

struct Slots {
  bool started = false;  // holds one host reference until the process exits
  bool hostOk = false;
  DWORD packet = 0;      // packet numbers grow across all slots and never repeat
  Slot slots[XUSER_MAX_COUNT];
};

// Static storage only: the slots are used while the core library starts.
Slots g_Slots;
pthread_mutex_t g_SlotsLock = PTHREAD_MUTEX_INITIALIZER;

struct SlotsGuard {
  SlotsGuard() { pthread_mutex_lock(&g_SlotsLock); }
  ~SlotsGuard() { pthread_mutex_unlock(&g_SlotsLock); }
};

Slots& Get() { return g_Slots; }

// Works on an empty slot too, and resets the id to -1 and the last state to zero.
void CloseSlot(Slot& slot) {
  if (slot.controller) SDL_GameControllerClose(slot.controller);
  slot = Slot{};
}

// Controllers are closed before the host reference is given back, since closing needs SDL still
// running. With hostOk cleared and started left set, a later XInput call reports a missing device
// instead of starting SDL again.
void ShutdownAtExit() {
  Slots& s = Get();
  SlotsGuard guard;
  if (!s.hostOk) return;
  for (Slot& slot : s.slots) CloseSlot(slot);
  s.hostOk = false;
  sdlhost::Release();
}

// Tries the host once and remembers the outcome, so a failed start is not repeated on later calls.
// The caller must hold the slots lock.
bool Start(Slots& s) {
  if (!s.started) {
    s.started = true;
    s.hostOk = sdlhost::Acquire();
    if (s.hostOk) std::atexit(&ShutdownAtExit);
  }
  return s.hostOk;
}

bool InOtherSlot(const Slots& s, SDL_JoystickID id) {
  for (const Slot& slot : s.slots)
    if (slot.controller && slot.id == id) return true;
  return false;
}

// Keeps the slot's controller while it stays attached; an empty slot takes the
// first game controller that no other slot holds.
bool Bind(Slots& s, DWORD index) {
  Slot& slot = s.slots[index];
  // A vanished controller is closed first, so its slot can take a replacement in the same call.
  if (slot.controller && !SDL_GameControllerGetAttached(slot.controller)) CloseSlot(slot);
  if (slot.controller) return true;
  const int count = SDL_NumJoysticks();
  // Binding happens on demand, not by device order: if user 1 is asked for first, it gets the
  // first free controller and user 0 the next one.
  for (int i = 0; i < count; ++i) {
    if (!sdlhost::IsXInputDevice(i)) continue;
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
    // Compares instance ids, because a device index can come to mean another device once something
    // is unplugged.
    if (InOtherSlot(s, id)) continue;
    SDL_GameController* controller = SDL_GameControllerOpen(i);
    if (!controller) continue;
    slot.controller = controller;
    slot.id = id;
    slot.last = XINPUT_GAMEPAD{};
    ++s.packet;  // a new controller always shows as a change
    return true;
  }
  return false;
}

// Flips with ~v rather than -v, because the negative of -32768 does not fit 16 bits. ~v maps
// -32768 to 32767 and 32767 to -32768, and turns 0 into -1.
std::int16_t Thumb(SDL_GameController* c, SDL_GameControllerAxis axis, bool flip) {
  const Sint16 v = SDL_GameControllerGetAxis(c, axis);
  // SDL's y axes grow downwards; XInput's grow upwards.
  return flip ? static_cast<std::int16_t>(~v) : v;
}

BYTE Trigger(SDL_GameController* c, SDL_GameControllerAxis axis) {
  const int v = SDL_GameControllerGetAxis(c, axis);
  // Scales 0..32767 to 0..255 in int arithmetic, rounding down: 32767 gives 255 and 16384 gives
  // 127. Negative readings count as released.
  return static_cast<BYTE>(v <= 0 ? 0 : (v * 255) / 32767);
}

XINPUT_GAMEPAD Read(SDL_GameController* c) {
  struct Bit {
    SDL_GameControllerButton button;
    WORD bit;
  };
  static const Bit bits[] = {
      {SDL_CONTROLLER_BUTTON_DPAD_UP, XINPUT_GAMEPAD_DPAD_UP},
      {SDL_CONTROLLER_BUTTON_DPAD_DOWN, XINPUT_GAMEPAD_DPAD_DOWN},
      {SDL_CONTROLLER_BUTTON_DPAD_LEFT, XINPUT_GAMEPAD_DPAD_LEFT},
      {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, XINPUT_GAMEPAD_DPAD_RIGHT},
      {SDL_CONTROLLER_BUTTON_START, XINPUT_GAMEPAD_START},
      {SDL_CONTROLLER_BUTTON_BACK, XINPUT_GAMEPAD_BACK},
      {SDL_CONTROLLER_BUTTON_LEFTSTICK, XINPUT_GAMEPAD_LEFT_THUMB},
      {SDL_CONTROLLER_BUTTON_RIGHTSTICK, XINPUT_GAMEPAD_RIGHT_THUMB},
      {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, XINPUT_GAMEPAD_LEFT_SHOULDER},
      {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, XINPUT_GAMEPAD_RIGHT_SHOULDER},
      {SDL_CONTROLLER_BUTTON_A, XINPUT_GAMEPAD_A},
      {SDL_CONTROLLER_BUTTON_B, XINPUT_GAMEPAD_B},
      {SDL_CONTROLLER_BUTTON_X, XINPUT_GAMEPAD_X},
      {SDL_CONTROLLER_BUTTON_Y, XINPUT_GAMEPAD_Y},
  };
  XINPUT_GAMEPAD pad{};
  for (const Bit& b : bits)
    if (SDL_GameControllerGetButton(c, b.button)) pad.wButtons |= b.bit;
  pad.bLeftTrigger = Trigger(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
  pad.bRightTrigger = Trigger(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
  pad.sThumbLX = Thumb(c, SDL_CONTROLLER_AXIS_LEFTX, false);
  pad.sThumbLY = Thumb(c, SDL_CONTROLLER_AXIS_LEFTY, true);
  pad.sThumbRX = Thumb(c, SDL_CONTROLLER_AXIS_RIGHTX, false);
  pad.sThumbRY = Thumb(c, SDL_CONTROLLER_AXIS_RIGHTY, true);
  return pad;
}

}  // namespace

// One lock spans the whole call, so binding, reading and the packet number stay consistent between
// threads.
DWORD XInputGetState(DWORD userIndex, XINPUT_STATE* state) {
  if (userIndex >= XUSER_MAX_COUNT || !state) return ERROR_BAD_ARGUMENTS;
  Slots& s = Get();
  SlotsGuard guard;
  if (!Start(s)) return ERROR_DEVICE_NOT_CONNECTED;
  // Must come before Bind and Read: it lets SDL notice arrivals and removals and brings the axis
  // and button values up to date.
  sdlhost::Refresh();
  if (!Bind(s, userIndex)) return ERROR_DEVICE_NOT_CONNECTED;
  Slot& slot = s.slots[userIndex];
  const XINPUT_GAMEPAD pad = Read(slot.controller);
  // The number rises only when this reading differs from the last, so a caller that sees the same
  // number twice can take the state as unchanged.
  if (std::memcmp(&pad, &slot.last, sizeof pad) != 0) {
    slot.last = pad;
    ++s.packet;
  }
  state->dwPacketNumber = s.packet;
  state->Gamepad = slot.last;
  return ERROR_SUCCESS;
}

DWORD XInputSetState(DWORD userIndex, XINPUT_VIBRATION* vibration) {
  if (userIndex >= XUSER_MAX_COUNT || !vibration) return ERROR_BAD_ARGUMENTS;
  Slots& s = Get();
  SlotsGuard guard;
  // The order matters: Bind uses SDL and is skipped when the host did not start.
  if (!Start(s) || !Bind(s, userIndex)) return ERROR_DEVICE_NOT_CONNECTED;
  // XInput keeps a speed until it is changed; SDL takes a duration, so ask for its longest.
  SDL_GameControllerRumble(s.slots[userIndex].controller, vibration->wLeftMotorSpeed, vibration->wRightMotorSpeed,
                           0xFFFF);
  return ERROR_SUCCESS;
}

DWORD XInputGetCapabilities(DWORD userIndex, DWORD flags, XINPUT_CAPABILITIES* capabilities) {
  // Accepts flags of zero or XINPUT_FLAG_GAMEPAD; any other bit is a bad argument.
  if (userIndex >= XUSER_MAX_COUNT || !capabilities || (flags & ~XINPUT_FLAG_GAMEPAD)) return ERROR_BAD_ARGUMENTS;
  Slots& s = Get();
  SlotsGuard guard;
  if (!Start(s) || !Bind(s, userIndex)) return ERROR_DEVICE_NOT_CONNECTED;
  SDL_GameController* c = s.slots[userIndex].controller;
  // The same values are reported for any controller, except for the motors, which stay zero when
  // SDL finds no rumble support. The result is built locally, so the caller's struct is untouched
  // on the error paths.
  XINPUT_CAPABILITIES caps{};
  caps.Type = XINPUT_DEVTYPE_GAMEPAD;
  caps.SubType = XINPUT_DEVSUBTYPE_GAMEPAD;
  caps.Gamepad.wButtons = 0xF3FF;
  caps.Gamepad.bLeftTrigger = caps.Gamepad.bRightTrigger = 0xFF;
  caps.Gamepad.sThumbLX = caps.Gamepad.sThumbLY = caps.Gamepad.sThumbRX = caps.Gamepad.sThumbRY =
      static_cast<std::int16_t>(0xFFC0);
  if (SDL_GameControllerHasRumble(c)) caps.Vibration = XINPUT_VIBRATION{0xFFFF, 0xFFFF};
  *capabilities = caps;
  return ERROR_SUCCESS;
}

}  // namespace pinput
