// The keyboard: key states by the engine's key codes (USB HID keyboard usages),
// lock-key states, key names and the characters typed into the game window.
#pragma once

#include "keel/input/interactivedevice.h"
#include "keel/string/keelbasicstring.h"

namespace Keel {

// The key-state record: a tag, then the 256 key bytes in DirectInput order (0x80 down).
struct KeyStates {
  u32 tag;
  u8 keys[256];
};

class KeyboardInterface {
 public:
  virtual bool IsKeyDown(u32 key) const = 0;
  virtual u8 GetKeyValue(u32 key) const = 0;
  virtual String& GetKeyNameAlt(String& out, u32 key) = 0;
  virtual String& GetKeyName(String& out, u32 key) = 0;
  virtual WString& GetTextInput(WString& out, u32 key) = 0;
  virtual bool Placeholder5(u32 value) = 0;
  virtual u32 GetTag() const = 0;
  virtual ~KeyboardInterface() = default;
  virtual u8 MapKey(u32 key) const = 0;
  virtual bool IsCapsLockOn() const = 0;
  virtual bool IsScrollLockOn() const = 0;
  virtual bool IsNumLockOn() const = 0;
  virtual const KeyStates& GetKeyStates() const = 0;
};

}  // namespace Keel
