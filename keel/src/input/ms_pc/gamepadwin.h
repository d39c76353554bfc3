// Game pads read through DirectInput and turned into pad controls by their own
// copy of a controller scheme.
#pragma once

#include "keel/core/basenotifier.h"
#include "keel/input/controllerscheme.h"
#include "keel/input/gamepad.h"
#include "platform/input/dinput.h"

namespace Keel {

// (small motor on, large motor speed) -> accepted
using PadActuator = Delegate<bool(u8, u8)>;

// The device's joystick record as the controller schemes read it.
JoystickState ToJoystickState(const pinput::DIJOYSTATE& js);

class GamePadWin : public VibrationEnabledGamePad {
 public:
  GamePadWin(const pinput::GUID& instance, pinput::IDirectInputDevice8A* device, const ControllerScheme* scheme);
  ~GamePadWin() override;

  const PadCapabilities& GetCapabilities() const override;
  ControllerScheme* GetControllerScheme() override { return m_Scheme; }
  void SetControllerScheme(const ControllerScheme* scheme) override;
  void ReadHardware(u32 timeMs) override;
  void ApplyVibration() override;
  const char* GetClassName() const override { return "GamePadWin"; }
  bool IsA(const char* name) const override;
  void* GetPlatformState() override { return &m_JoyState; }
  bool GetVendorProductID(u16* vendor, u16* product) const override;
  u32 UpdateConnection(u32 timeMs) override;

  void SetVendorProductID(u16 vendor, u16 product) {
    m_Vendor = vendor;
    m_Product = product;
  }
  void SetActuator(const PadActuator& actuator) { m_Actuator = actuator; }
  // The scan marks a pad connected once its connected sinks have run.
  void MarkConnected(bool connected) { m_Connected = connected; }
  const pinput::GUID& GetInstanceGuid() const { return m_Instance; }

 private:
  ControllerScheme* m_Scheme = nullptr;
  PadActuator m_Actuator;
  pinput::DIJOYSTATE m_JoyState{};
  pinput::GUID m_Instance;
  pinput::IDirectInputDevice8A* m_Device;
  u16 m_Vendor = 0;
  u16 m_Product = 0;
};

}  // namespace Keel
