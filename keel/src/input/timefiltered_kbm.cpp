// Time-filtered keyboard and mouse hooks.
#include <cstring>

#include "keel/input/timefiltered.h"

namespace Keel {

namespace {

// True once per press, when the held time crosses the duration between two updates: pressed at 200
// with duration 100, updates at 290 and 310 give 90 and 110. A press newer than the previous
// update wraps to a huge difference and fails.
bool HeldFor(s32 pressTime, u32 previousTime, u32 currentTime, u32 duration) {
  if (pressTime == -1) return false;
  const u32 start = static_cast<u32>(pressTime);
  return previousTime - start < duration && currentTime - start >= duration;
}

// The subtraction is unsigned, so a clock that wraps during a press still gives the right length.
s32 HeldTime(s32 pressTime, u32 currentTime) {
  return pressTime == -1 ? -1 : static_cast<s32>(currentTime - static_cast<u32>(pressTime));
}

}  // namespace

// ---------------------------------------------------------------- keyboard

void TimeFilteredKeyboard::ResetState() {
  KeyboardHook::ResetState();
  // Otherwise a key held before the reset would read as just released afterwards.
  std::memset(m_Previous.keys, 0, sizeof m_Previous.keys);
}

u32 TimeFilteredKeyboard::UpdateConnection(u32 timeMs) {
  m_PreviousTime = m_CurrentTime;
  // Must be saved before Update brings in new keys, or no press or release could be seen.
  m_Previous = GetKeyStates();
  return KeyboardHook::UpdateConnection(timeMs);
}

// A key first seen down at 1000 and still down at 1016 gets the press time 1016. Until then its
// time is -1, so GetHeldTime gives -1 in the first update.
void TimeFilteredKeyboard::Update(u32 timeMs) {
  const KeyStates& states = GetKeyStates();
  KeyboardHook::Update(timeMs);
  m_CurrentTime = timeMs;
  for (u32 i = 0; i < 256; ++i) {
    if (!states.keys[i])
      m_PressTimes[i] = -1;
    else if (m_Previous.keys[i] && m_PressTimes[i] == -1)
      m_PressTimes[i] = static_cast<s32>(timeMs);  // taken in the second update of a press
  }
}

bool TimeFilteredKeyboard::IsHeldFor(u32 key, u32 duration) const {
  // Press times are stored by mapped code, so the key goes through MapKey before it is used as an
  // index.
  return HeldFor(m_PressTimes[Wrapped()->MapKey(key)], m_PreviousTime, m_CurrentTime, duration);
}

bool TimeFilteredKeyboard::IsJustPressed(u32 key) const {
  return IsKeyDown(key) && !m_Previous.keys[Wrapped()->MapKey(key)];
}

bool TimeFilteredKeyboard::IsJustReleased(u32 key) const {
  return m_Previous.keys[Wrapped()->MapKey(key)] && !IsKeyDown(key);
}

s32 TimeFilteredKeyboard::GetHeldTime(u32 key) const {
  return HeldTime(m_PressTimes[Wrapped()->MapKey(key)], m_CurrentTime);
}

// A press gives 1, a release -1 and an unchanged key 0.
s32 TimeFilteredKeyboard::GetTransition(u32 key) const {
  if (IsJustPressed(key)) return 1;
  return IsJustReleased(key) ? -1 : 0;
}

// ---------------------------------------------------------------- mouse

void TimeFilteredMouse::ResetState() {
  MouseHook::ResetState();
  std::memset(m_Previous, 0, sizeof m_Previous);
}

u32 TimeFilteredMouse::UpdateConnection(u32 timeMs) {
  m_PreviousTime = m_CurrentTime;
  // Copies as many bytes as m_Previous holds, before the new button states arrive.
  std::memcpy(m_Previous, GetButtonStates(), sizeof m_Previous);
  return MouseHook::UpdateConnection(timeMs);
}

void TimeFilteredMouse::Update(u32 timeMs) {
  MouseHook::Update(timeMs);
  m_CurrentTime = timeMs;
  // Unlike for the keyboard, the time is taken in the first update of a press, so the held time
  // starts at 0.
  for (u32 b = 0; b < NbMouseButtons; ++b) {
    const bool down = IsButtonDown(b);
    if (down && IsJustPressed(b))
      m_PressTimes[b] = static_cast<s32>(timeMs);
    else if (!down)
      m_PressTimes[b] = -1;
  }
}

bool TimeFilteredMouse::IsHeldFor(u32 b, u32 duration) const {
  return b < NbMouseButtons && HeldFor(m_PressTimes[b], m_PreviousTime, m_CurrentTime, duration);
}

// The range check stands before the array read, so a bad button number gives false without
// touching m_Previous.
bool TimeFilteredMouse::IsJustPressed(u32 b) const { return IsButtonDown(b) && b < NbMouseButtons && !m_Previous[b]; }

bool TimeFilteredMouse::IsJustReleased(u32 b) const {
  return b < NbMouseButtons && m_Previous[b] && !IsButtonDown(b);
}

s32 TimeFilteredMouse::GetHeldTime(u32 b) const { return b < NbMouseButtons ? HeldTime(m_PressTimes[b], m_CurrentTime) : -1; }

s32 TimeFilteredMouse::GetTransition(u32 b) const {
  if (IsJustPressed(b)) return 1;
  return IsJustReleased(b) ? -1 : 0;
}

}  // namespace Keel
