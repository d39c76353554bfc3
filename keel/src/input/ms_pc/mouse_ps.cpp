// The mouse: shared queries and the DirectInput reads.
#include "input/ms_pc/mouse_ps.h"

#include <cmath>
#include <cstring>

#include "input/ms_pc/systemdevice_ps.h"
#include "keel/core/assert.h"

namespace Keel {

using namespace pinput;

namespace {

constexpr const char* kMouseFile = "src\\input\\mouse";

// Reports a bad index and answers false, so the callers return a neutral value instead of indexing
// m_Buttons. A negative number arrives as a large unsigned one and fails the same test.
bool CheckButton(u32 b) {
  if (b < NbMouseButtons) return true;
  AssertFailed("(int) b >= 0 && (int)b < NbMouseButtons", "Invalid Mouse button Code", kMouseFile, __LINE__);
  return false;
}

}  // namespace

bool Mouse::IsButtonDown(u32 b) const { return CheckButton(b) && m_Buttons[b] != 0; }

u8 Mouse::GetButtonValue(u32 b) const { return CheckButton(b) ? m_Buttons[b] : 0; }

// The movement belongs to the last read alone and is not summed over frames.
void Mouse::GetMovement(f32& x, f32& y) const {
  x = static_cast<f32>(LastRead().lX);
  y = static_cast<f32>(LastRead().lY);
}

s32 Mouse::GetWheel() const { return LastRead().lZ; }

void Mouse::GetPosition(f32& x, f32& y) const {
  POINT cursor{0, 0};
  if (!GetCursorPos(&cursor)) {
    x = y = 0.0f;
    return;
  }
  // Only top and bottom decide whether a rectangle is in use; left and right of 50 and 150 with
  // both others 0 are ignored. With left 50 and top 100, a cursor at (300, 200) gives (250, 100).
  if (m_Top != 0.0f || m_Bottom != 0.0f) {
    x = static_cast<f32>(cursor.x) - m_Left;
    y = static_cast<f32>(cursor.y) - m_Top;
    return;
  }
  // Without a rectangle the position is relative to the window's client area, or to the screen
  // when no window is set.
  if (m_Window) ScreenToClient(m_Window, &cursor);
  x = static_cast<f32>(cursor.x);
  y = static_cast<f32>(cursor.y);
}

void Mouse::SetRectangle(f32 top, f32 bottom, f32 left, f32 right) {
  m_Top = top;
  m_Bottom = bottom;
  m_Left = left;
  m_Right = right;
  // The absolute value makes the order of the edges irrelevant: 100 and 500 give 200 either way.
  m_HalfHeight = std::fabs(bottom - top) * 0.5f;
  m_HalfWidth = std::fabs(right - left) * 0.5f;
}

void Mouse::GetRectangle(f32& top, f32& bottom, f32& left, f32& right) const {
  top = m_Top;
  bottom = m_Bottom;
  left = m_Left;
  right = m_Right;
}

bool Mouse::OnDisconnected() {
  if (!m_Connected) return false;
  m_Connected = false;
  return true;
}

bool Mouse::IsA(const char* name) const { return SameClassName(name, "Mouse") || InteractiveDevice::IsA(name); }

// Clears the copied buttons but not the last read, so the next Update copies that read's buttons
// back in.
void Mouse::ResetState() { std::memset(m_Buttons, 0, sizeof m_Buttons); }

MouseWin::MouseWin() {
  OpenSystemDevice(GUID_SysMouse, c_dfDIMouse2, m_DirectInput, m_Device);
}

MouseWin::~MouseWin() {
  CloseSystemDevice(m_DirectInput, m_Device);
}

bool MouseWin::IsA(const char* name) const { return SameClassName(name, "MouseWin") || Mouse::IsA(name); }

bool MouseWin::OnConnected() {
  if (!m_Device) return false;
  m_Connected = true;
  return true;
}

// Same recovery as the keyboard's Read: acquire after a failed Poll, then try once more.
bool MouseWin::Read() {
  if (!m_Device) return false;
  if (FAILED(m_Device->Poll())) {
    HRESULT hr;
    do {
      hr = m_Device->Acquire();
    } while (hr == DIERR_INPUTLOST);
    if (FAILED(m_Device->Poll())) return false;
  }
  return SUCCEEDED(m_Device->GetDeviceState(sizeof m_State, &m_State));
}

u32 MouseWin::UpdateConnection(u32) {
  // While the window lacks the focus m_State is not refreshed, so movement and wheel keep the
  // values of the last read.
  if (m_Window && GetFocus() != m_Window) return 0;
  const bool read = Read();
  if (!m_Connected) {
    if (!read) return 0;
    OnConnected();
    return CONNECTION_JUST_CONNECTED;
  }
  if (read) return 0;
  OnDisconnected();
  return CONNECTION_JUST_DISCONNECTED;
}

// Copies from the last read and reads nothing itself, so UpdateConnection has to run first for the
// buttons to be current.
void MouseWin::Update(u32) { std::memcpy(m_Buttons, m_State.rgbButtons, sizeof m_Buttons); }

}  // namespace Keel
