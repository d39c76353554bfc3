// The system keyboard read through DirectInput while the game window has the focus.
#pragma once

#include "keel/input/keyboard.h"
#include "platform/input/dinput.h"
#include "platform/input/keyboardmouse.h"

namespace Keel {

// The key states are refreshed by UpdateConnection, where one DirectInput read serves both as the
// connection test and as the source of the keys. Queries such as IsKeyDown translate the engine
// key through MapKey and look into that stored array, so between two updates they give the same
// answer.
class Keyboard : public KeyboardInterface, public InteractiveDevice {
 public:
  static constexpr u32 kTag = 19;
  static constexpr u32 kTextQueueSize = 10;

  Keyboard();
  ~Keyboard() override;

  // KeyboardInterface
  bool IsKeyDown(u32 key) const override { return GetKeyValue(key) != 0; }
  // A key without a scan code reads entry 0 rather than running outside the array.
  u8 GetKeyValue(u32 key) const override { return m_KeyStates.keys[MapKey(key)]; }
  String& GetKeyNameAlt(String& out, u32 key) override { return GetKeyName(out, key); }
  String& GetKeyName(String& out, u32 key) override;
  WString& GetTextInput(WString& out, u32 key) override { return GetText(out, key); }
  bool Placeholder5(u32) override { return false; }
  u32 GetTag() const override { return m_KeyStates.tag; }
  u8 MapKey(u32 key) const override;
  bool IsCapsLockOn() const override { return GetLockState(0x39); }
  bool IsScrollLockOn() const override { return GetLockState(0x47); }
  bool IsNumLockOn() const override { return GetLockState(0x53); }
  const KeyStates& GetKeyStates() const override { return m_KeyStates; }

  virtual bool OnConnected();
  virtual bool OnDisconnected();
  virtual bool Placeholder15() { return false; }
  virtual void SetWindow(pinput::HWND window);
  virtual pinput::HWND GetWindow() const { return m_Window; }
  // key 0xFFFFFFFF: the queued typed characters (the queue empties); else the key's text.
  virtual WString& GetText(WString& out, u32 key);
  virtual bool GetLockState(u32 key) const;

  // InteractiveDevice
  const char* GetClassName() const override { return "Keyboard"; }
  bool IsA(const char* name) const override;
  u8 GetID() const override { return m_Id; }
  bool IsConnected() const override { return m_Connected; }
  void ResetState() override;
  // Nothing is left to do here, since UpdateConnection has already read the keys.
  void Update(u32) override {}
  u32 UpdateConnection(u32 timeMs) override;
  void SetID(u8 id) override { m_Id = id; }

 private:
  bool Read();
  static pinput::LRESULT TextProcedure(pinput::HWND window, pinput::UINT message, pinput::WPARAM wParam,
                                       pinput::LPARAM lParam);

  bool m_Connected = false;
  u8 m_Id = UNREGISTERED_DEVICE;
  KeyStates m_KeyStates;
  // Null means no focus test: UpdateConnection then reads regardless of which window is active.
  pinput::HWND m_Window = nullptr;
  pinput::IDirectInput8A* m_DirectInput = nullptr;
  // Null when opening failed. The destructor releases it together with m_DirectInput.
  pinput::IDirectInputDevice8A* m_Device = nullptr;
};

}  // namespace Keel
