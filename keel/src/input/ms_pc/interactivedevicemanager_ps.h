// The platform part of the device manager: DirectInput, the controller scan,
// the XInput slots, the host pad library and the "DeviceChangeThread".
#pragma once

#include <atomic>

#include "input/ms_pc/gamepadwin.h"
#include "input/ms_pc/keyboard_ps.h"
#include "input/ms_pc/mouse_ps.h"
#include "keel/input/inputarray.h"
#include "keel/thread/threadbase.h"
#include "platform/input/devicewindow.h"
#include "platform/input/dinput.h"

namespace Keel {

class GamePadXInput;
class HostPadLibrary;
class InteractiveDeviceManager;
class MemInterface;

// Owns a hidden window and raises a flag whenever the system reports that its
// devices changed.
class DeviceChangeThread : public Thread {
 public:
  DeviceChangeThread();
  ~DeviceChangeThread() override;
  void Run() override;
  // Ends the message loop and waits for the thread's end.
  void Stop();

  // The main thread tests and clears the flag; the thread only sets it.
  bool TakeDeviceChange() { return m_DeviceChange.exchange(false); }
  bool HasDeviceChange() const { return m_DeviceChange.load(); }
  pinput::HWND GetWindow() const { return m_hWndDeviceChange.load(); }

  static pinput::LRESULT WindowProcedure(pinput::HWND window, pinput::UINT message, pinput::WPARAM wParam,
                                         pinput::LPARAM lParam);

 private:
  std::atomic<pinput::HWND> m_hWndDeviceChange{nullptr};
  std::atomic<bool> m_Stop{false};
  std::atomic<bool> m_DeviceChange{true};
};

class InteractiveDeviceManagerShadow {
 public:
  static constexpr u32 kXInputSlots = 4;

  InteractiveDeviceManagerShadow(InteractiveDeviceManager* owner, MemInterface* allocator);
  InteractiveDeviceManagerShadow(const InteractiveDeviceManagerShadow&) = delete;
  InteractiveDeviceManagerShadow& operator=(const InteractiveDeviceManagerShadow&) = delete;
  ~InteractiveDeviceManagerShadow();

  // The platform half of the manager's Init.
  void Init();
  // The platform step of the manager's Update: the one controller scan, then the
  // XInput probe after a device change.
  void Update();

  // Gives the keyboard and the mouse the window and lets the stand-in follow its focus.
  void AttachWindow(pinput::HWND window);

  pinput::IDirectInput8A* GetDirectInput() const { return m_DirectInput; }
  GamePadXInput* GetXInputPad(u32 slot) const;
  u32 GetDirectInputPadCount() const { return m_DirectInputPads.Count(); }
  GamePadWin* GetDirectInputPad(u32 i) const { return i < m_DirectInputPads.Count() ? m_DirectInputPads[i] : nullptr; }
  DeviceChangeThread& GetDeviceChangeThread() { return m_DeviceChangeThread; }
  HostPadLibrary* GetHostPadLibrary() const { return m_HostPadLibrary; }
  Keyboard* GetKeyboard() { return &m_Keyboard; }
  MouseWin* GetMouse() { return &m_Mouse; }

  // Whether XInput serves the controller of a DirectInput product GUID (the plug-and-play query).
  static bool IsXInputDevice(const pinput::GUID& product);

 private:
  void ScanDirectInput();
  void ProbeXInput();
  void OnUnknownController(u16 vendor, u16 product);
  bool Actuate(u8 small, u8 large);

  InteractiveDeviceManager* m_Owner;
  pinput::IDirectInput8A* m_DirectInput = nullptr;
  bool m_ScanPending = true;
  InputArray<GamePadWin*> m_DirectInputPads;
  InputArray<pinput::DIDEVICEINSTANCEA> m_DeviceInstances;
  HostPadLibrary* m_HostPadLibrary = nullptr;
  PadActuator m_Actuator;
  GamePadXInput* m_XInputPads[kXInputSlots] = {};
  DeviceChangeThread m_DeviceChangeThread;
  Keyboard m_Keyboard;
  MouseWin m_Mouse;
  MemInterface* m_Allocator;
};

}  // namespace Keel
