// Test feeds for the keyboard and mouse stand-in: what a person would do.
#pragma once

#include <cstdint>

#include "platform/input/wintypes.h"

namespace pinput::virtualkeys {

// Presses or releases a key by its DirectInput scan code.
void SetKey(std::uint8_t dik, bool down);
// Types UTF-16 units: each reaches the focused window's procedure as WM_CHAR.
void Type(const char16_t* text);
void SetLockKeys(bool caps, bool num, bool scroll);
void MoveMouse(std::int32_t dx, std::int32_t dy);
void TurnWheel(std::int32_t steps);  // 120 per step
void SetMouseButton(int button, bool down);
void SetCursor(std::int32_t x, std::int32_t y);
// Releases every key and button, clears motion, locks, cursor and focus.
void Reset();

}  // namespace pinput::virtualkeys
