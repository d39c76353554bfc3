// The interface of every input device of the library: game pads, keyboard, mouse
// and the hooks that stand in for them in the device manager's update list.
#pragma once

#include "keel/core/types.h"

namespace Keel {

class InteractiveDevice {
 public:
  static constexpr u8 UNREGISTERED_DEVICE = 255;

  // Event flags answered by UpdateConnection.
  static constexpr u32 CONNECTION_CONNECTED = 0x1;
  static constexpr u32 CONNECTION_JUST_CONNECTED = 0x4;
  static constexpr u32 CONNECTION_JUST_DISCONNECTED = 0x8;
  static constexpr u32 CONNECTION_COMPANION_CONNECTED = 0x10;
  static constexpr u32 CONNECTION_COMPANION_DISCONNECTED = 0x20;

  virtual const char* GetClassName() const { return "InteractiveDevice"; }
  virtual bool IsA(const char* name) const;
  virtual u8 GetID() const = 0;
  virtual bool IsConnected() const = 0;
  virtual void ResetState() = 0;
  virtual void* GetPlatformState() { return nullptr; }
  virtual bool GetVendorProductID(u16* vendor, u16* product) const;
  virtual InteractiveDevice* GetCompanionDevice(u32 eventFlags);
  virtual ~InteractiveDevice() = default;
  virtual void Update(u32 timeMs) = 0;
  virtual u32 UpdateConnection(u32 timeMs) = 0;
  virtual void SetID(u8 id) = 0;
};

// What every device hook is: an InteractiveDevice standing in front of another,
// named "InteractiveDeviceHook" in the IsA chain, with a twelfth operation that
// answers the device (or inner hook) it wraps.
class InteractiveDeviceHook : public InteractiveDevice {
 public:
  const char* GetClassName() const override { return "InteractiveDeviceHook"; }
  bool IsA(const char* name) const override;
  virtual InteractiveDevice* GetHookedDevice() = 0;
};

// True when two class names are the same text.
bool SameClassName(const char* a, const char* b);

}  // namespace Keel
