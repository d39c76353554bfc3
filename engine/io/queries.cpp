// The engine's input queries: pads by slot, keys by the caller's key codes, mouse
// buttons by bits, and the mouse's per-frame step.
#include <cmath>

#include "engine/io/input.h"
#include "engine/io/inputstate.h"
#include "engine/io/services.h"
#include "keel/input/timefiltered.h"

namespace io {

using namespace Keel;

namespace {

constexpr f32 kStickDeadZone = 0.0010698596f;
constexpr f32 kTriggerScale = 0.003921569f;

// Caller's key code (low 8 bits) -> keyboard key code (USB HID usage).
struct KeyTable {
  // Entries not filled below stay 0, so 0 means that the caller's code has no key here.
  u32 code[256] = {};
  constexpr KeyTable() {
    // Maps an inclusive range to consecutive keys: run(65, 90, 4) sends 65 to 4 and 90 to 29, the
    // letters A to Z.
    auto run = [this](u32 from, u32 to, u32 first) {
      for (u32 k = from; k <= to; ++k) code[k] = first + (k - from);
    };
    auto list = [this](u32 from, std::initializer_list<u32> values) {
      for (u32 v : values) code[from++] = v;
    };
    list(8, {42, 43});
    list(12, {156, 40, 88, 45, 49});
    list(19, {72, 57});
    list(26, {52, 41, 47, 48});
    list(32, {44, 75, 78, 77, 74, 80, 82, 79, 81});
    // Caller codes 42 and 44 both give key 70, as 58 and 59 both give 51, so the table can't be
    // inverted to find a caller's code from a key.
    list(41, {119, 70, 116, 70, 73, 76});
    // In the HID usages the digit 0 comes after 9 (1 to 9 are 30 to 38, 0 is 39), so it can't be
    // part of the run that follows.
    code[48] = 39;
    run(49, 57, 30);
    list(58, {51, 51, 54, 46, 55, 56, 53});
    run(65, 90, 4);
    list(91, {227, 231});
    code[96] = 98;
    run(97, 105, 89);
    list(106, {85, 87});
    list(109, {86, 99, 84});
    run(112, 123, 58);
    run(124, 135, 104);
    list(144, {83, 71, 100});
    code[148] = 137;
    code[151] = 148;
    list(160, {225, 229, 224, 228, 226, 230});
  }
};
constexpr KeyTable kKeyTable;

// Null covers both an index out of range and an empty slot. Once Pad(n) is non-null, n is below
// kPadSlots and may index the per-slot arrays of g_State.
LockableGamePad* Pad(u32 n) { return n < kPadSlots ? g_State.pads[n] : nullptr; }

void Zero(Vector3* out) {
  if (out) *out = Vector3{0, 0, 0};
}

}  // namespace

// ---------------------------------------------------------------- pads

u32 JoystickButtonCode(u32 slot, u32 bits) {
  // Matches one whole bit value: 0 or a mix such as 0x3 gives 255, which the button queries take
  // as no button.
  switch (bits) {
    case 0x1: return 0;
    case 0x2: return 1;
    case 0x4: return 2;
    case 0x8: return 3;
    case 0x10: return 11;
    case 0x20: return 13;
    case 0x40: return 12;
    case 0x80: return 14;
    case 0x100: return slot < kPadSlots && g_State.kind[slot] == PAD_KIND_XINPUT ? 20 : 8;
    case 0x200: return 10;
    case 0x400: return 15;
    case 0x800: return 16;
    case 0x1000: return 6;
    case 0x2000: return 7;
    case 0x4000: return 4;
    case 0x8000: return 5;
    case 0x10000: return 9;
    default: return 255;
  }
}

bool JoystickHere(u32 n, u32 s) { return g_State.inputEnabled && n <= 9 && g_State.pads[n] && s <= 2; }

s32 JoystickTypeGet(u32 n) { return n < kPadSlots ? g_State.kind[n] : 0; }

bool JoystickEnabled(u32 n) { return Pad(n) && g_State.enabled[n] != 0; }

void JoystickEnableSet(u32 n, u32 value) {
  if (n < kPadSlots) g_State.enabled[n] = value;
}

bool JoystickStickEnabled(u32 n, u32 s) { return Pad(n) && s < 2 && g_State.stickEnabled[n][s] != 0; }

bool JoystickStickHere(u32 n, u32 s) {
  LockableGamePad* pad = Pad(n);
  return pad && s < 2 && pad->GetCapabilities().sticks[s] != 0;
}

void JoystickStickEnableSet(u32 n, u32 s, u32 value) {
  if (n < kPadSlots && s < 3) g_State.stickEnabled[n][s] = value;
}

void JoystickButtonMaskSet(u32 n, u32 mask) {
  if (n < kPadSlots) g_State.buttonMask[n] = mask;
}

bool JoystickButtonJustPressed(u32 n, u32 bits) {
  LockableGamePad* pad = Pad(n);
  if (!pad) return false;
  // The mask is applied before the lookup. A masked button becomes 0, then 255, and answers false;
  // asking for 0x3 with a mask of 0x1 leaves 0x1 and reads button 0.
  const u32 code = JoystickButtonCode(n, bits & g_State.buttonMask[n]);
  return code != 255 && pad->IsJustPressed(code);
}

bool JoystickButtonJustReleased(u32 n, u32 bits) {
  LockableGamePad* pad = Pad(n);
  if (!pad) return false;
  const u32 code = JoystickButtonCode(n, bits & g_State.buttonMask[n]);
  return code != 255 && pad->IsJustReleased(code);
}

bool JoystickButtonPressed(u32 n, u32 bits) {
  LockableGamePad* pad = Pad(n);
  if (!pad) return false;
  const u32 code = JoystickButtonCode(n, bits & g_State.buttonMask[n]);
  return code != 255 && pad->IsButtonDown(code);
}

void JoystickStickGet(u32 n, s32 s, Vector3* out) {
  LockableGamePad* pad = Pad(n);
  if (!out) return;
  if (pad && s >= 0 && s < 2) {
    const PadVec2 v = pad->GetStick(static_cast<u32>(s));
    const f32 len = std::sqrt(v.x * v.x + v.y * v.y);
    // A length of 0 ends here too, which keeps the division below from being 0 / 0. Just past the
    // dead zone the factor starts near 0, and at length 1 it is 1, so the output has no step.
    if (kStickDeadZone >= len) {
      Zero(out);
    } else if (len > 1.0f) {
      const f32 k = 1.0f / len;
      *out = Vector3{v.x * k, v.y * k, 0};
    } else {
      const f32 f = (len - kStickDeadZone) / ((1.0f - kStickDeadZone) * len);
      *out = Vector3{v.x * f, v.y * f, 0};
    }
    return;
  }
  // Stick 2 is the trigger pair: x comes from button code 14 and y from 12, the codes of bits 0x80
  // and 0x40. The scale turns a value of 255 into 1.
  if (pad && s == 2) {
    *out = Vector3{pad->GetButtonValue(14) * kTriggerScale, pad->GetButtonValue(12) * kTriggerScale, 0};
    return;
  }
  Zero(out);
}

void JoystickStickSampleGet(u32, s32, Vector3* out) { Zero(out); }

void JoystickAccelGet(u32 n, s32 a, Vector3* out) {
  LockableGamePad* pad = Pad(n);
  if (!out) return;
  if (pad && a < 3) {
    const PadVec3 v = pad->GetAccelerationRaw(static_cast<u32>(a));
    *out = Vector3{v.x, v.y, v.z};
    return;
  }
  Zero(out);
}

void JoystickAccelMaxGet(u32 n, s32 a, Vector3* out) {
  if (!out) return;
  if (Pad(n) && a < 3)
    *out = Vector3{1, 1, 1};
  else
    Zero(out);
}

bool JoystickIsAccelEnabled(u32 n, s32 a) {
  LockableGamePad* pad = Pad(n);
  return pad && a >= 0 && a < 3 && pad->GetCapabilities().accelerometers[a] == 1;
}

void JoystickRumbleSet(u32 n, u32 motor, f32 speed, f32 duration) {
  LockableGamePad* pad = Pad(n);
  if (!pad) return;
  // Scales 0 to 1 onto 0 to 65535 and drops the fraction: 0.5 becomes 32767. The next line turns
  // seconds into whole milliseconds, 1.5 into 1500.
  const u32 s = static_cast<u32>(static_cast<s64>(speed * 65535.0f));
  const u32 d = static_cast<u32>(static_cast<s64>(duration * 1000.0f));
  if (motor == 0) pad->SetMotor0(s, d);
  if (motor == 1) pad->SetMotor1(s, d);
}

// Returns from the enclosing function when the service exists; otherwise control runs on to the
// fallback. Where there is only an out parameter, it then stays unwritten, so callers should set
// it beforehand.
#define IO_PASS(call) \
  if (Implementation* service = Implementation::Get()) return service->call

s32 JoystickGetParameterI(u32 n, u32 id) {
  IO_PASS(JoystickGetParameterI(n, id));
  return 0;
}
f32 JoystickGetParameterF(u32 n, u32 id) {
  IO_PASS(JoystickGetParameterF(n, id));
  return 0.0f;
}
void JoystickGetParameterF2(u32 n, u32 id, f32* out) { IO_PASS(JoystickGetParameterF2(n, id, out)); }
void JoystickGetParameterF3(u32 n, u32 id, f32* out) { IO_PASS(JoystickGetParameterF3(n, id, out)); }
void JoystickSetParameterI(u32 n, u32 id, s32 value) { IO_PASS(JoystickSetParameterI(n, id, value)); }
void JoystickSetParameterF(u32 n, u32 id, f32 value) { IO_PASS(JoystickSetParameterF(n, id, value)); }
void JoystickSetParameterF2(u32 n, u32 id, const f32* value) { IO_PASS(JoystickSetParameterF2(n, id, value)); }
void JoystickSetParameterF3(u32 n, u32 id, const f32* value) { IO_PASS(JoystickSetParameterF3(n, id, value)); }
void JoystickSetGyroAngles(u32 n, const f32* angles) { IO_PASS(JoystickSetGyroAngles(n, angles)); }
void JoystickSetGyroBase(u32 n) { IO_PASS(JoystickSetGyroBase(n)); }

#undef IO_PASS

// ---------------------------------------------------------------- keyboard

u32 KeyboardKeyCode(u32 k) { return kKeyTable.code[k & 0xFF]; }

// Key codes keep only their low 8 bits, so 0x141 is looked up as 0x41 and gives key 4.
bool KeyboardKeyJustPressed(u32 k) { return g_State.keyboard && g_State.keyboard->IsJustPressed(KeyboardKeyCode(k)); }

bool KeyboardKeyJustReleased(u32 k) {
  return g_State.keyboard && g_State.keyboard->IsJustReleased(KeyboardKeyCode(k));
}

bool KeyboardKeyPressed(u32 k) { return g_State.keyboard && g_State.keyboard->IsKeyDown(KeyboardKeyCode(k)); }

// ---------------------------------------------------------------- mouse

u32 MouseButtonCode(u32 bits) {
  switch (bits) {
    case 0x1: return 0;
    case 0x2: return 1;
    case 0x4: return 2;
    case 0x8: return 3;
    case 0x10: return 4;
    default: return 255;
  }
}

void MouseReset() {
  g_State.mouseEnabled = 1;
  g_State.mouseSensitivity = 1.0f;
  g_State.mouseButtonMask = 0xFFFFFFFF;
}

// Gates movement and position only; the button and wheel queries don't look at it.
void MouseEnable(u32 value) { g_State.mouseEnabled = value; }
void MouseDisable() { g_State.mouseEnabled = 0; }
void MouseSensitivitySet(f32 value) { g_State.mouseSensitivity = value; }
f32 MouseSensitivityGet() { return g_State.mouseSensitivity; }
void MouseButtonMaskSet(u32 mask) { g_State.mouseButtonMask = mask; }
u32 MouseButtonMaskGet() { return g_State.mouseButtonMask; }
u32 MouseSafeWidth() { return g_State.safeWidth; }
u32 MouseSafeHeight() { return g_State.safeHeight; }

void MouseMoveGet(Vector3* out) {
  if (!out) return;
  if (!g_State.mouseEnabled || !g_State.mouse) {
    Zero(out);
    return;
  }
  f32 x, y;
  g_State.mouse->GetMovement(x, y);
  // Sensitivity divides the movement, so 2 halves it, and it must not be 0.
  const f32 k = 1.0f / g_State.mouseSensitivity;
  *out = Vector3{x * k, y * k, 0};
}

void MouseCursorGet(Vector3* out) {
  if (!out) return;
  if (!g_State.mouseEnabled || !g_State.mouse) {
    Zero(out);
    return;
  }
  f32 x, y;
  g_State.mouse->GetPosition(x, y);
  *out = Vector3{x, y, 0};
}

void MousePosGet(Vector3* out) {
  if (!out) return;
  if (!g_State.mouseEnabled || !g_State.mouse) {
    Zero(out);
    return;
  }
  // The cursor position is already in client coordinates: this platform's windows
  // have no frame whose border and caption would have to come off.
  Vector3 cursor;
  MouseCursorGet(&cursor);
  const u32 w = g_State.displayWidth, h = g_State.displayHeight;
  const u32 sw = g_State.safeWidth, sh = g_State.safeHeight;
  // Takes off the border beside the centred safe area. A 1920 x 1200 display has a safe area of
  // 1920 x 1080 with 60 above it, so y 600 gives 0.5 and y 0 about -0.056, outside 0 to 1.
  // MouseUpdate keeps sw and sh no larger than w and h, so the unsigned differences don't wrap.
  out->x = sw ? (cursor.x - static_cast<f32>((w - sw) / 2)) / static_cast<f32>(sw) : 0.0f;
  out->y = sh ? (cursor.y - static_cast<f32>((h - sh) / 2)) / static_cast<f32>(sh) : 0.0f;
  out->z = 0;
}

bool MouseButtonJustPressed(u32 bits) {
  if (!g_State.mouse) return false;
  // wheelChange is the old value minus the new, so a rise is negative: 0 to 1 gives -1 and answers
  // true, as does 1 to 2, but a steady 1 doesn't. The button mask isn't applied to the wheel bits.
  if (bits == 0x8) return g_State.wheel > 0 && g_State.wheelChange < 0;
  if (bits == 0x10) return g_State.wheel < 0 && g_State.wheelChange > 0;
  const u32 code = MouseButtonCode(bits & g_State.mouseButtonMask);
  return code != 255 && g_State.mouse->IsJustPressed(code);
}

bool MouseButtonJustReleased(u32 bits) {
  if (!g_State.mouse) return false;
  // Release needs the wheel back at exactly 0: 1 to 0 counts, 1 straight to -1 doesn't.
  if (bits == 0x8) return g_State.wheel == 0 && g_State.wheelChange > 0;
  if (bits == 0x10) return g_State.wheel == 0 && g_State.wheelChange < 0;
  const u32 code = MouseButtonCode(bits & g_State.mouseButtonMask);
  return code != 255 && g_State.mouse->IsJustReleased(code);
}

bool MouseButtonPressed(u32 bits) {
  if (!g_State.mouse) return false;
  if (bits == 0x8) return g_State.wheel > 0;
  if (bits == 0x10) return g_State.wheel < 0;
  const u32 code = MouseButtonCode(bits & g_State.mouseButtonMask);
  return code != 255 && g_State.mouse->IsButtonDown(code);
}

void MouseUpdate() {
  if (!g_State.mouse) return;
  const app::DisplaySize size = app::GetDisplaySize();
  const u32 w = size.width, h = size.height;
  g_State.displayWidth = w;
  g_State.displayHeight = h;
  // Finds a 16:9 area, dividing first so that it moves in whole steps: 1366 x 768 gives 85 * 9 =
  // 765 high and 85 * 16 = 1360 wide.
  const u32 byWidth = (w / 16) * 9, byHeight = (h / 9) * 16;
  g_State.safeHeight = h < byWidth ? h : byWidth;
  g_State.safeWidth = w < byHeight ? w : byHeight;
  const s32 r = g_State.mouse->GetWheel();
  // Must come before wheel is overwritten. The wheel's just-pressed and just-released answers hold
  // until the next call, so this belongs once in a frame.
  g_State.wheelChange = g_State.wheel - r;
  g_State.wheel = r;
}

void MouseClipSet(s32 left, s32 top, s32 right, s32 bottom) {
  // SetRectangle gets top and bottom first, then left and right, unlike this function's own
  // parameters.
  if (g_State.mouse)
    g_State.mouse->SetRectangle(static_cast<f32>(top), static_cast<f32>(bottom), static_cast<f32>(left),
                                static_cast<f32>(right));
}

}  // namespace io
