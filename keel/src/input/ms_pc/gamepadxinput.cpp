// XInput pads: connection polls, packet-numbered reads and motor speeds.
#include "input/ms_pc/gamepadxinput.h"

#include <cstring>

namespace Keel {

using namespace pinput;

// Reads one XInput user index per pad and sends its motor speeds. UpdateConnection fetches the
// state into m_Block, and ReadHardware decodes it from there, so the poll has to come first for
// fresh input. A failed ApplyVibration leaves a flag that makes the next UpdateConnection try
// again. The capability record is one static object for all these pads, filled by
// FillSharedCapabilities.
PadCapabilities& GamePadXInput::SharedCapabilities() {
  static PadCapabilities capabilities;
  return capabilities;
}

void GamePadXInput::FillSharedCapabilities() {
  PadCapabilities& caps = SharedCapabilities();
  caps.SetAllButtons(true, false);
  // ReadHardware has no source for button 9, while 12 and 14 take the trigger values and are
  // therefore analog.
  caps.SetButtonPresent(9, false);
  caps.SetButtonAnalog(12, true);
  caps.SetButtonAnalog(14, true);
  caps.SetAllSticksPresent(true);
  caps.SetCanVibrate(true);
}

GamePadXInput::GamePadXInput(u32 userIndex) {
  std::memset(&m_Block, 0, sizeof m_Block);
  m_Block.userIndex = userIndex;
  m_Block.lastPacket = 0;
  m_PressThreshold = 30;
  // Dividing by 32768 puts the dead zones on the scale of the stick values set in ReadHardware:
  // 7849 becomes about 0.24 and 8689 about 0.27.
  m_State.axisDeadZones[0] = {7849.0f / 32768.0f, 7849.0f / 32768.0f};
  m_State.axisDeadZones[1] = {8689.0f / 32768.0f, 8689.0f / 32768.0f};
}

bool GamePadXInput::IsA(const char* name) const {
  return SameClassName(name, "GamePadXInput") || VibrationEnabledGamePad::IsA(name);
}

u32 GamePadXInput::UpdateConnection(u32) {
  const bool was = m_Connected;
  m_Connected = XInputGetState(m_Block.userIndex, &m_Block.state) == ERROR_SUCCESS;
  const bool justConnected = !was && m_Connected;
  const bool justDisconnected = was && !m_Connected;
  if (justConnected) XInputGetCapabilities(m_Block.userIndex, XINPUT_FLAG_GAMEPAD, &m_Block.capabilities);
  if (m_ApplyFailed) ApplyVibration();
  return (justDisconnected ? CONNECTION_JUST_DISCONNECTED : 0) | (justConnected ? CONNECTION_JUST_CONNECTED : 0) |
         (m_Connected ? CONNECTION_CONNECTED : 0);
}

void GamePadXInput::ReadHardware(u32 timeMs) {
  VibrationEnabledGamePad::ReadHardware(timeMs);
  // An unchanged packet number means unchanged input, so the controls already in m_State still
  // hold.
  if (m_Block.state.dwPacketNumber == m_Block.lastPacket) return;
  m_Block.lastPacket = m_Block.state.dwPacketNumber;
  const XINPUT_GAMEPAD& pad = m_Block.state.Gamepad;
  struct Bit {
    u32 button;
    WORD mask;
  };
  // BACK is listed twice on purpose of the mapping: one press sets both button 8 and button 20.
  static const Bit kBits[] = {
      {6, XINPUT_GAMEPAD_DPAD_UP},        {4, XINPUT_GAMEPAD_DPAD_DOWN},       {5, XINPUT_GAMEPAD_DPAD_LEFT},
      {7, XINPUT_GAMEPAD_DPAD_RIGHT},     {10, XINPUT_GAMEPAD_START},          {8, XINPUT_GAMEPAD_BACK},
      {20, XINPUT_GAMEPAD_BACK},          {15, XINPUT_GAMEPAD_LEFT_THUMB},     {16, XINPUT_GAMEPAD_RIGHT_THUMB},
      {11, XINPUT_GAMEPAD_LEFT_SHOULDER}, {13, XINPUT_GAMEPAD_RIGHT_SHOULDER}, {0, XINPUT_GAMEPAD_A},
      {1, XINPUT_GAMEPAD_B},              {2, XINPUT_GAMEPAD_X},               {3, XINPUT_GAMEPAD_Y},
  };
  for (const Bit& b : kBits) m_State.SetButton(b.button, (pad.wButtons & b.mask) ? 255 : 0);
  m_State.SetButton(12, pad.bLeftTrigger);
  m_State.SetButton(14, pad.bRightTrigger);
  // A raw -32768 becomes exactly -1, and 32767 ends just below 1.
  constexpr f32 kScale = 1.0f / 32768.0f;
  m_State.SetStickAxis(0, 0, pad.sThumbLX * kScale);
  m_State.SetStickAxis(0, 1, pad.sThumbLY * kScale);
  m_State.SetStickAxis(1, 0, pad.sThumbRX * kScale);
  m_State.SetStickAxis(1, 1, pad.sThumbRY * kScale);
}

void GamePadXInput::ApplyVibration() {
  // Cleared before the attempt, so one success ends the retries. When vibration is disabled, zero
  // speeds are still sent, which stops running motors.
  m_ApplyFailed = false;
  if (m_VibrationEnabled) {
    m_Block.vibration.wLeftMotorSpeed = static_cast<WORD>(m_Speed0);
    m_Block.vibration.wRightMotorSpeed = static_cast<WORD>(m_Speed1);
  } else {
    m_Block.vibration = XINPUT_VIBRATION{0, 0};
  }
  if (XInputSetState(m_Block.userIndex, &m_Block.vibration) != ERROR_SUCCESS) m_ApplyFailed = true;
}

}  // namespace Keel
