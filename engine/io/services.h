// What the input layer uses of the application shell's services: the input
// service's text step and joystick parameters, the input listener registry and the
// display size. Each belongs to its own service; only what the input layer calls is here.
#pragma once

#include "keel/core/types.h"
#include "keel/thread/criticalsection.h"
#include "keel/thread/spinlock.h"

namespace Keel {
class InteractiveDevice;
class KeyboardInterface;
}  // namespace Keel

namespace io {

class Interface {
 public:
  static constexpr u32 kTextCapacity = 64;

  Interface();
  virtual ~Interface();
  // The process-wide input service (null before it is created).
  static Interface* Get();

  // Under the service's lock: while text collection is on, appends the characters
  // typed this frame (from the device manager's keyboard) to the text buffer.
  void TextInputStep();
  void SetTextCollection(bool on);
  // The collected text (terminated) and its length.
  const char16_t* GetText(u32* length) const;
  void ClearText();

  // Joystick parameters and gyro settings: the input layer passes them through.
  // Their meaning belongs to the input service; no pad of this system has any,
  // so reads answer zero and writes change nothing.
  virtual s32 JoystickGetParameterI(u32 pad, u32 id);
  virtual f32 JoystickGetParameterF(u32 pad, u32 id);
  virtual void JoystickGetParameterF2(u32 pad, u32 id, f32* out);
  virtual void JoystickGetParameterF3(u32 pad, u32 id, f32* out);
  virtual void JoystickSetParameterI(u32 pad, u32 id, s32 value);
  virtual void JoystickSetParameterF(u32 pad, u32 id, f32 value);
  virtual void JoystickSetParameterF2(u32 pad, u32 id, const f32* value);
  virtual void JoystickSetParameterF3(u32 pad, u32 id, const f32* value);
  virtual void JoystickSetGyroAngles(u32 pad, const f32* angles);
  virtual void JoystickSetGyroBase(u32 pad);

 private:
  mutable Keel::CriticalSection m_Lock;
  bool m_Collecting = false;
  u32 m_Length = 0;
  char16_t m_Text[kTextCapacity + 1] = {};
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
