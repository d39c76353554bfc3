// The mouse (shared part) and the system mouse read through DirectInput.
#pragma once

#include "keel/input/mouse.h"
#include "platform/input/dinput.h"
#include "platform/input/keyboardmouse.h"

namespace Keel {

// Answers the queries that need no device access of their own: buttons come from m_Buttons,
// movement and wheel from whatever LastRead returns, and the position from the system cursor. A
// derived class supplies the read and copies its buttons into m_Buttons.
class Mouse : public MouseInterface, public InteractiveDevice {
 public:
  bool IsButtonDownAlt(u32 b) const override { return IsButtonDown(b); }
  bool IsButtonDown(u32 b) const override;
  void GetMovement(f32& x, f32& y) const override;
  void GetPosition(f32& x, f32& y) const override;
  s32 GetWheel() const override;
  void SetRectangle(f32 top, f32 bottom, f32 left, f32 right) override;
  void GetRectangle(f32& top, f32& bottom, f32& left, f32& right) const override;
  const u8* GetButtonStates() const override { return m_Buttons; }
  virtual u8 GetButtonValue(u32 b) const;
  virtual bool OnConnected() = 0;
  virtual bool OnDisconnected();
  virtual bool Placeholder12() { return false; }

  // Affects both the focus test in MouseWin and the coordinates GetPosition gives.
  void SetWindow(pinput::HWND window) { m_Window = window; }
  pinput::HWND GetWindow() const { return m_Window; }

  const char* GetClassName() const override { return "Mouse"; }
  bool IsA(const char* name) const override;
  u8 GetID() const override { return m_Id; }
  bool IsConnected() const override { return m_Connected; }
  void ResetState() override;
  void SetID(u8 id) override { m_Id = id; }

 protected:
  // The last read: movement, wheel and buttons.
  virtual const pinput::DIMOUSESTATE2& LastRead() const = 0;

  bool m_Connected = false;
  u8 m_Id = UNREGISTERED_DEVICE;
  // Top and bottom both 0 mean that no rectangle is set.
  f32 m_Top = 0, m_Bottom = 0, m_Left = 0, m_Right = 0, m_HalfWidth = 0, m_HalfHeight = 0;
  pinput::HWND m_Window = nullptr;
  u8 m_Buttons[NbMouseButtons] = {};
};

// UpdateConnection fills m_State and derives the connection from the result; Update then publishes
// the buttons. Called the other way round, the buttons would lag one read behind the movement.
class MouseWin : public Mouse {
 public:
  MouseWin();
  ~MouseWin() override;
  bool OnConnected() override;
  const char* GetClassName() const override { return "MouseWin"; }
  bool IsA(const char* name) const override;
  void Update(u32 timeMs) override;
  u32 UpdateConnection(u32 timeMs) override;

 protected:
  const pinput::DIMOUSESTATE2& LastRead() const override { return m_State; }

 private:
  bool Read();
  pinput::IDirectInput8A* m_DirectInput = nullptr;
  pinput::IDirectInputDevice8A* m_Device = nullptr;
  // Starts zeroed, so movement and wheel are 0 before the first successful read.
  pinput::DIMOUSESTATE2 m_State{};
};

}  // namespace Keel
