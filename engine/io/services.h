// The input service "io::Interface" over the input layer, and what the input layer
// uses of the application shell's services: the input listener registry and the
// display size.
#pragma once

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"
#include "keel/core/types.h"
#include "keel/thread/criticalsection.h"
#include "keel/thread/spinlock.h"

namespace Keel {
class InteractiveDevice;
class KeyboardInterface;
}  // namespace Keel

namespace io {

struct Vector2 {
  f32 x, y;
};

// The service's radial dead zone over a raw stick vector of length L: (0, 0) when L is
// 0 or at most the dead zone, the unit vector when L is above 1, else the vector scaled
// by (L - deadZone) / ((1 - deadZone) * L).
Vector2 ApplyStickDeadZone(Vector2 raw, f32 deadZone);

// One device behind the input service. This base is the inert device (indices 7 and
// up): every query answers 0, false or a zero vector and every command does nothing.
class InputDevice {
 public:
  virtual ~InputDevice() = default;
  virtual s32 GetKind() const { return 3; }
  virtual bool IsHere(u32) { return false; }
  virtual bool IsStickHere(u32, u32) { return false; }
  virtual void Enable(u32, u32) {}
  virtual void EnableAll(u32) {}
  virtual bool IsEnabled(u32) { return false; }
  virtual Vector2 GetRawStick(u32, u32) { return Vector2{0, 0}; }
  virtual bool ButtonPressed(u32, u32) { return false; }
  virtual bool ButtonJustPressed(u32, u32) { return false; }
  virtual bool ButtonJustReleased(u32, u32) { return false; }
  virtual void SetRumble(u32, u32, f32, f32) {}
  virtual void Update() {}
};

// The pad device (indices 0 to 6): forwards to the input layer's pad queries.
class PadDevice final : public InputDevice {
 public:
  s32 GetKind() const override { return 2; }
  bool IsHere(u32 index) override;
  bool IsStickHere(u32 index, u32 stick) override;
  void Enable(u32 index, u32 flag) override;
  // All ten pad slots.
  void EnableAll(u32 flag) override;
  bool IsEnabled(u32 index) override;
  // Stick 0 or 1; any other stick is asked for as -1 and reads (0, 0).
  Vector2 GetRawStick(u32 index, u32 stick) override;
  bool ButtonPressed(u32 index, u32 button) override;
  bool ButtonJustPressed(u32 index, u32 button) override;
  bool ButtonJustReleased(u32 index, u32 button) override;
  void SetRumble(u32 index, u32 motor, f32 speed, f32 duration) override;
};

// The input service, published as "io::Interface": pad input by device index (0 to 6
// the pad device, 7 and up the inert device), pad rumble, the mouse buttons, and a
// queue of up to 64 typed characters collected while text input is on. Device calls
// and Update hold the service lock, the text queue its own lock. Main thread.
class Implementation : public com::Interface {
 public:
  static constexpr u32 kTextCapacity = 64;
  static constexpr u32 kPadDeviceIndices = 7;
  static com::ClassRecord s_ClassRecord;
  static com::Interface* Create(void* memory);
  // The published service (null before start-up and after shutdown).
  static Implementation* Get();

  // Dead zone 0.1, text input off; runs one Update.
  Implementation();
  ~Implementation() override;

  u32 GetInterfaceVersion() const override { return 19; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }
  virtual u32 GetDeviceLimit();                        // 7
  // 2 for a present pad below index 7, else 3.
  virtual s32 GetDeviceState(u32 index);
  virtual u32 GetDeviceIndex(u32 index);               // 0
  virtual s32 GetFirstTouchId(u32 index);              // -1: no touch contact
  virtual s32 GetSecondTouchId(u32 index);             // -1
  // -1 when no device is here at index 0 (through IsDeviceHere), else 0.
  virtual s32 GetPrimaryDeviceState();
  virtual f32 GetStickDeadZone();
  virtual void SetStickDeadZone(f32 value);
  virtual bool IsDeviceHere(u32 index);
  // The device's stick under the service's dead zone (ApplyStickDeadZone).
  virtual Vector2 GetStick(u32 index, u32 stick);
  virtual bool IsStickHere(u32 index, u32 stick);
  virtual bool HasPadInput();                          // true
  virtual u32 InertQuery15(u32 index);                 // 15-22: 0
  virtual u32 InertQuery16(u32 index);
  virtual u32 InertQuery17(u32 index);
  virtual u32 InertQuery18(u32 index);
  virtual u32 InertQuery19(u32 index);
  virtual u32 InertQuery20(u32 index);
  virtual u32 InertQuery21(u32 index);
  virtual u32 InertQuery22(u32 index);
  virtual void EnablePad(u32 index, u32 flag);
  virtual void EnableAllPads(u32 flag);
  virtual bool IsPadEnabled(u32 index);
  // No device has touch samples: writes nothing and answers 0.
  virtual u32 ReadTouchSamples(s32 contact, void* samples, u32 capacity);
  virtual u32 InertQuery27(u32 index);                 // 27-39: 0
  virtual u32 InertQuery28(u32 index);
  virtual u32 InertQuery29(u32 index);
  virtual u32 InertQuery30(u32 index);
  virtual u32 InertQuery31(u32 index);
  virtual u32 InertQuery32(u32 index);
  virtual u32 InertQuery33(u32 index);
  virtual u32 InertQuery34(u32 index);
  virtual u32 InertQuery35(u32 index);
  virtual u32 InertQuery36(u32 index);
  virtual u32 InertQuery37(u32 index);
  virtual u32 InertQuery38(u32 index);
  virtual u32 InertQuery39(u32 index);
  virtual bool ButtonPressed(u32 index, u32 button);
  virtual bool ButtonJustPressed(u32 index, u32 button);
  virtual bool ButtonJustReleased(u32 index, u32 button);
  // Mouse buttons by the input layer's button bits.
  virtual bool MouseButtonPressed(u32 button);
  virtual bool MouseButtonJustPressed(u32 button);
  virtual bool MouseButtonJustReleased(u32 button);
  // The cursor in the render area (0 to 1 across the safe area); no lock.
  virtual Vector2 GetMousePosition();
  // Motor 0 or 1 at speed 0-1 for duration seconds.
  virtual void SetRumble(u32 index, u32 motor, f32 speed, f32 duration);
  virtual void InertCommand48(u32 index);              // 48, 49: no effect
  virtual void InertCommand49(u32 index);
  virtual bool InertFlag50(u32 index);                 // 50-58: false
  virtual bool InertFlag51(u32 index);
  virtual bool InertFlag52(u32 index);
  virtual bool InertFlag53(u32 index);
  virtual bool InertFlag54(u32 index);
  virtual bool InertFlag55(u32 index);
  virtual bool InertFlag56(u32 index);
  virtual bool InertFlag57(u32 index);
  virtual bool InertFlag58(u32 index);
  // Turns text input on and empties the queue.
  virtual void EnableTextInput();
  // Turns text input off; queued characters stay until read or input is enabled again.
  virtual void DisableTextInput();
  // Moves up to maximum queued characters, oldest first, to destination (no terminator
  // is written); the rest move to the front. Answers the number moved.
  virtual u32 ReadText(char16_t* destination, u32 maximum);
  // Backspace 0, tab 1, return 2, escape 3, other control codes (below 32) 15, else 14.
  virtual u32 GetCharacterClass(u16 code);
  virtual bool HasTextInput();                         // true
  virtual u32 GetTextInputKind();                      // 4

  // The frame's step: the pad device's update, then the characters typed since the
  // last step from the keyboard; while text input is on, as many as fit are queued
  // (the rest are dropped), while it is off they are discarded.
  void Update();

  u32 QueuedTextCount() const;
  bool IsTextInputOn() const { return m_TextInput != 0; }

  // Joystick parameters and gyro settings that the input layer passes through. No pad
  // of this system has any: reads answer zero and writes change nothing.
  s32 JoystickGetParameterI(u32 pad, u32 id);
  f32 JoystickGetParameterF(u32 pad, u32 id);
  void JoystickGetParameterF2(u32 pad, u32 id, f32* out);
  void JoystickGetParameterF3(u32 pad, u32 id, f32* out);
  void JoystickSetParameterI(u32 pad, u32 id, s32 value);
  void JoystickSetParameterF(u32 pad, u32 id, f32 value);
  void JoystickSetParameterF2(u32 pad, u32 id, const f32* value);
  void JoystickSetParameterF3(u32 pad, u32 id, const f32* value);
  void JoystickSetGyroAngles(u32 pad, const f32* angles);
  void JoystickSetGyroBase(u32 pad);

 private:
  InputDevice& DeviceFor(u32 index) { return index < kPadDeviceIndices ? static_cast<InputDevice&>(m_Pads) : m_Inert; }

  f32 m_StickDeadZone = 0.1f;
  mutable Keel::CriticalSection m_Lock;
  InputDevice m_Inert;
  PadDevice m_Pads;
  mutable Keel::CriticalSection m_TextLock;
  char16_t m_Text[kTextCapacity] = {};
  u32 m_TextCount = 0;
  u8 m_TextInput = 0;
};

// The input listener registry: device entries {device, handler} and keyboard handlers.
class ListenerRegistry {
 public:
  // A handler's two operations: the keyboard notice and the end notice.
  class Handler {
   public:
    virtual ~Handler() = default;
    virtual void OnKeyboard(Keel::KeyboardInterface* keyboard) = 0;
    virtual void OnEnd() = 0;
  };
  using DeviceHandler = void (*)(Keel::InteractiveDevice* device);

  ListenerRegistry();
  // Calls every handler's end notice, in list order, then frees the lists.
  ~ListenerRegistry();
  static ListenerRegistry* Get();

  void RemoveDeviceEntries();
  void NotifyKeyboard(Keel::KeyboardInterface* keyboard);
  void DispatchConnected();

 private:
  struct Entry {
    Keel::InteractiveDevice* device;
    DeviceHandler handler;
    Entry* next;
  };
  struct HandlerNode {
    Handler* handler;
    HandlerNode* next;
  };
  Entry* m_Entries = nullptr;
  HandlerNode* m_Handlers = nullptr;
};

}  // namespace io

namespace app {
// The engine's display size (the window's client area; 1280 x 720 unless a resolution is set).
struct DisplaySize {
  u32 width, height;
};
DisplaySize GetDisplaySize();
void SetDisplaySize(u32 width, u32 height);
}  // namespace app
