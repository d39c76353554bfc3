// Game pads that XInput serves, one per user index 0 to 3.
#pragma once

#include "keel/input/gamepad.h"
#include "platform/input/xinput.h"

namespace Keel {

class GamePadXInput : public VibrationEnabledGamePad {
 public:
  // The XInput record of one pad: capabilities, last state, vibration, slot.
  struct Block {
    pinput::XINPUT_CAPABILITIES capabilities;
    pinput::XINPUT_STATE state;
    pinput::XINPUT_VIBRATION vibration;
    u32 userIndex;
    u32 lastPacket;
  };

  explicit GamePadXInput(u32 userIndex);

  // The capability record shared by every XInput pad, filled by the device manager.
  static PadCapabilities& SharedCapabilities();
  static void FillSharedCapabilities();

  const PadCapabilities& GetCapabilities() const override { return SharedCapabilities(); }
  u8 GetPortIndex() const override { return static_cast<u8>(m_Block.userIndex); }
  void ReadHardware(u32 timeMs) override;
  void ApplyVibration() override;
  const char* GetClassName() const override { return "GamePadXInput"; }
  bool IsA(const char* name) const override;
  void* GetPlatformState() override { return &m_Block; }
  u32 UpdateConnection(u32 timeMs) override;

 private:
  Block m_Block;
};

}  // namespace Keel
