// DirectInput pads: device set-up, connection polls, scheme translation, vibration.
#include "input/ms_pc/gamepadwin.h"

namespace Keel {

using namespace pinput;

namespace {

// Reads a DirectInput joystick and turns its record into pad controls through a scheme that the
// pad clones and owns. The constructor sets the data format, the cooperative level and the axis
// ranges. UpdateConnection then polls the device and stores its record in m_JoyState, and
// ReadHardware translates that stored record without touching the device. Vibration takes another
// path, through an optional actuator delegate.
BOOL SetAxisRange(const DIDEVICEOBJECTINSTANCEA* object, LPVOID ref) {
  // A range applies to axes alone, so buttons and POV hats are passed over without ending the
  // enumeration.
  if (!(object->dwType & (DIDFT_RELAXIS | DIDFT_ABSAXIS))) return DIENUM_CONTINUE;
  DIPROPRANGE range{};
  range.diph.dwSize = sizeof(DIPROPRANGE);
  range.diph.dwHeaderSize = sizeof(DIPROPHEADER);
  range.diph.dwObj = object->dwType;
  range.diph.dwHow = DIPH_BYID;
  range.lMin = -32768;
  range.lMax = 32768;
  auto* device = static_cast<IDirectInputDevice8A*>(ref);
  return FAILED(device->SetProperty(DIPROP_RANGE, &range.diph)) ? DIENUM_STOP : DIENUM_CONTINUE;
}

}  // namespace

JoystickState ToJoystickState(const pinput::DIJOYSTATE& js) {
  JoystickState out;
  out.lX = js.lX;
  out.lY = js.lY;
  out.lZ = js.lZ;
  out.lRx = js.lRx;
  out.lRy = js.lRy;
  out.lRz = js.lRz;
  for (u32 i = 0; i < 2; ++i) out.rglSlider[i] = js.rglSlider[i];
  for (u32 i = 0; i < 4; ++i) out.rgdwPOV[i] = js.rgdwPOV[i];
  static_assert(sizeof out.rgbButtons == sizeof js.rgbButtons);
  for (u32 i = 0; i < sizeof out.rgbButtons; ++i) out.rgbButtons[i] = js.rgbButtons[i];
  return out;
}

GamePadWin::GamePadWin(const GUID& instance, IDirectInputDevice8A* device, const ControllerScheme* scheme)
    : m_Instance(instance), m_Device(device) {
  if (scheme) m_Scheme = scheme->Clone();
  SetAxisDeadZoneAll({0.15f, 0.15f});
  SetAxisSaturationAll({0.95f, 0.95f});
  // DirectInput reports a centred hat as 0xFFFFFFFF; a zero would read as a hat held up until the
  // first successful poll.
  for (auto& pov : m_JoyState.rgdwPOV) pov = 0xFFFFFFFF;
  if (!m_Device) return;
  if (FAILED(m_Device->SetDataFormat(&c_dfDIJoystick))) return;
  if (SUCCEEDED(m_Device->SetCooperativeLevel(nullptr, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND)))
    m_Device->EnumObjects(&SetAxisRange, m_Device, DIDFT_ALL);
}

GamePadWin::~GamePadWin() {
  // The constructor adds no reference, so the pad has taken over the caller's and gives it up
  // here.
  if (m_Device) {
    m_Device->Unacquire();
    m_Device->Release();
    m_Device = nullptr;
  }
  ControllerScheme::Destroy(m_Scheme);
  m_Scheme = nullptr;
}

const PadCapabilities& GamePadWin::GetCapabilities() const {
  static const PadCapabilities kNone;
  return m_Scheme ? m_Scheme->GetCapabilities() : kNone;
}

void GamePadWin::SetControllerScheme(const ControllerScheme* scheme) {
  ControllerScheme::Destroy(m_Scheme);
  m_Scheme = scheme ? scheme->Clone() : nullptr;
}

bool GamePadWin::IsA(const char* name) const {
  return SameClassName(name, "GamePadWin") || VibrationEnabledGamePad::IsA(name);
}

bool GamePadWin::GetVendorProductID(u16* vendor, u16* product) const {
  if (vendor) *vendor = m_Vendor;
  if (product) *product = m_Product;
  return true;
}

u32 GamePadWin::UpdateConnection(u32) {
  if (!m_Device) return 0xFFFFFFFF;
  const bool was = m_Connected;
  bool read = false;
  // A failed poll only reacquires the device; data is read on a later call. A connected pad thus
  // reports JUST_DISCONNECTED now, and JUST_CONNECTED with CONNECTED once a poll and read succeed.
  if (FAILED(m_Device->Poll())) {
    HRESULT hr;
    do {
      hr = m_Device->Acquire();
    } while (hr == DIERR_INPUTLOST);
  } else {
    read = SUCCEEDED(m_Device->GetDeviceState(sizeof m_JoyState, &m_JoyState));
  }
  m_Connected = read;
  if (!was && read) return CONNECTION_JUST_CONNECTED | CONNECTION_CONNECTED;
  if (was && !read) return CONNECTION_JUST_DISCONNECTED;
  return read ? CONNECTION_CONNECTED : 0;
}

void GamePadWin::ReadHardware(u32) {
  if (m_Scheme) m_Scheme->Translate(ToJoystickState(m_JoyState), m_State);
  CopyMirroredButtons();
}

void GamePadWin::ApplyVibration() {
  if (m_Actuator.IsEmpty()) return;
  // The small motor is just on or off, while the large one keeps the high byte of its speed: 32768
  // becomes 128.
  if (m_VibrationEnabled)
    m_Actuator(m_Speed0 > 0 ? 1 : 0, static_cast<u8>(m_Speed1 / 256));
  else
    m_Actuator(0, 0);
}

}  // namespace Keel
