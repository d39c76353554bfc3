// The process-wide button-alias table shared by every pad.
#include <cstring>

#include "keel/core/assert.h"
#include "keel/input/gamepad.h"

namespace Keel::GamePadAlias {

namespace {

constexpr const char* kAliasFile = "src\\input\\gamepadalias";

// Two views of one relation: forward maps a button to its alias, backward maps an alias to its
// button. SetAlias(3, 7) stores forward[3] = 7 and backward[7] = 3.
struct Tables {
  u8 forward[PAD_BUTTON_COUNT];
  u8 backward[PAD_BUTTON_COUNT];
};

// Both tables start at 255 (no alias), filled on first use.
Tables& Get() {
  // A function-local static is initialised once, on the first call, so there is no dependence on
  // the start-up order of other files.
  static Tables tables = [] {
    Tables t;
    std::memset(t.forward, 255, sizeof t.forward);
    std::memset(t.backward, 255, sizeof t.backward);
    return t;
  }();
  return tables;
}

bool InRange(u32 code) { return code < PAD_BUTTON_COUNT; }

}  // namespace

void SetAlias(u32 button, u32 alias) {
  // Both codes are tested up front so that two bad arguments give two reports; nothing is written
  // unless both are valid.
  const bool buttonOk = InRange(button), aliasOk = InRange(alias);
  if (!buttonOk) AssertFailed("button < GamePadInterface::NbButtons", "", kAliasFile, __LINE__);
  if (!aliasOk) AssertFailed("alias < GamePadInterface::NbButtons", "", kAliasFile, __LINE__);
  if (!buttonOk || !aliasOk) return;
  Tables& t = Get();
  t.forward[button] = static_cast<u8>(alias);
  t.backward[alias] = static_cast<u8>(button);
}

void ClearAlias(u32 button) {
  if (!InRange(button)) return;
  Tables& t = Get();
  const u8 alias = t.forward[button];
  t.forward[button] = 255;
  // A button without an alias yields 255 here, and the range test keeps that from being used as an
  // index.
  if (InRange(alias)) t.backward[alias] = 255;
}

u8 GetAliasedButton(u32 alias) { return InRange(alias) ? Get().backward[alias] : 255; }
u8 GetAlias(u32 button) { return InRange(button) ? Get().forward[button] : 255; }
bool HasButton(u32 alias) { return GetAliasedButton(alias) != 255; }
bool HasAlias(u32 button) { return GetAlias(button) != 255; }

}  // namespace Keel::GamePadAlias
