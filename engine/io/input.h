// The engine's input layer: a time-filtered hook in front of every device that
// the core library's device manager reports (a lockable pad hook per pad, in ten
// numbered slots; one keyboard and one mouse hook), the default controller scheme
// of DirectInput pads, the per-frame step, and the queries of scripts and the UI.
#pragma once

#include "keel/core/types.h"

namespace Keel {
class InteractiveDevice;
class LockableGamePad;
class TimeFilteredKeyboard;
class TimeFilteredMouse;
}  // namespace Keel

namespace io {

constexpr u32 kPadSlots = 10;

struct Vector3 {
  f32 x, y, z;
};

// Kinds of a pad slot.
enum : s32 { PAD_KIND_UNUSED = 0, PAD_KIND_DIRECTINPUT = 1, PAD_KIND_XINPUT = 3, PAD_KIND_GONE = -1 };
// Last connection events of a pad slot.
enum : s32 { PAD_EVENT_NONE = 0, PAD_EVENT_CONNECTED = 2, PAD_EVENT_DISCONNECTED = 3 };

// ---- start, reset, end and the frame step
// Creates the input listener registry when there is none and adds the device
// manager's connected and disconnected sinks (once, whatever the number of calls).
void Init();
void Reset();
void Shutdown();
void ResetPads();
void InputEnable();
void InputDisable();
void BuildDefaultTranslators();
void ApplyDefaultScheme(u32 slot);
void OnDeviceConnected(Keel::InteractiveDevice* device);
void OnDeviceDisconnected(Keel::InteractiveDevice* device);
// The per-frame step; the devices see the frame timer's last update time.
void Update();
void ClearListeners();
void NotifyKeyboardListeners();
void DispatchListeners();

// ---- state of the slots (read by the script library)
Keel::LockableGamePad* GetPad(u32 slot);
Keel::TimeFilteredKeyboard* GetKeyboardHook();
Keel::TimeFilteredMouse* GetMouseHook();
s32 JoystickPeekLastConnectionEvent(u32 slot);
s32 JoystickPopLastConnectionEvent(u32 slot);

// ---- pad queries
u32 JoystickButtonCode(u32 slot, u32 bits);
bool JoystickHere(u32 n, u32 s);
s32 JoystickTypeGet(u32 n);
bool JoystickEnabled(u32 n);
void JoystickEnableSet(u32 n, u32 value);
bool JoystickStickEnabled(u32 n, u32 s);
// The pad is connected, s is 0 or 1 and the pad reports that stick.
bool JoystickStickHere(u32 n, u32 s);
void JoystickStickEnableSet(u32 n, u32 s, u32 value);
void JoystickButtonMaskSet(u32 n, u32 mask);
bool JoystickButtonJustPressed(u32 n, u32 bits);
bool JoystickButtonJustReleased(u32 n, u32 bits);
bool JoystickButtonPressed(u32 n, u32 bits);
void JoystickStickGet(u32 n, s32 s, Vector3* out);
void JoystickStickSampleGet(u32 n, s32 s, Vector3* out);
void JoystickAccelGet(u32 n, s32 a, Vector3* out);
void JoystickAccelMaxGet(u32 n, s32 a, Vector3* out);
bool JoystickIsAccelEnabled(u32 n, s32 a);
void JoystickRumbleSet(u32 n, u32 motor, f32 speed, f32 duration);
s32 JoystickGetParameterI(u32 n, u32 id);
f32 JoystickGetParameterF(u32 n, u32 id);
void JoystickGetParameterF2(u32 n, u32 id, f32* out);
void JoystickGetParameterF3(u32 n, u32 id, f32* out);
void JoystickSetParameterI(u32 n, u32 id, s32 value);
void JoystickSetParameterF(u32 n, u32 id, f32 value);
void JoystickSetParameterF2(u32 n, u32 id, const f32* value);
void JoystickSetParameterF3(u32 n, u32 id, const f32* value);
void JoystickSetGyroAngles(u32 n, const f32* angles);
void JoystickSetGyroBase(u32 n);

// ---- keyboard queries (k: the caller's key code, low 8 bits used)
u32 KeyboardKeyCode(u32 k);
bool KeyboardKeyJustPressed(u32 k);
bool KeyboardKeyJustReleased(u32 k);
bool KeyboardKeyPressed(u32 k);

// ---- mouse queries and settings
u32 MouseButtonCode(u32 bits);
void MouseReset();
void MouseEnable(u32 value);
void MouseDisable();
void MouseSensitivitySet(f32 value);
f32 MouseSensitivityGet();
void MouseButtonMaskSet(u32 mask);
u32 MouseButtonMaskGet();
void MouseMoveGet(Vector3* out);
void MousePosGet(Vector3* out);
// The cursor in the main window's client pixels (zero while the mouse is off or absent).
void MouseCursorGet(Vector3* out);
bool MouseButtonJustPressed(u32 bits);
bool MouseButtonJustReleased(u32 bits);
bool MouseButtonPressed(u32 bits);
void MouseUpdate();
void MouseClipSet(s32 left, s32 top, s32 right, s32 bottom);
// The safe area of the last mouse step (16:9 inside the display).
u32 MouseSafeWidth();
u32 MouseSafeHeight();

}  // namespace io

// The core library's window services: the engine's second initialisation hands them the
// main window, which starts the input layer (io::Init).
namespace CoreWindowServices {
void Attach(void* window);
}  // namespace CoreWindowServices
