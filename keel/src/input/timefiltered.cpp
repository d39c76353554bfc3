// Time-filtered pad hook and the lockable pad.
#include <cmath>
#include <cstring>

#include "keel/input/timefiltered.h"

namespace Keel {

namespace {

PadVec2 Sub(const PadVec2& a, const PadVec2& b) { return {a.x - b.x, a.y - b.y}; }
PadVec3 Sub(const PadVec3& a, const PadVec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
PadVec4 Sub(const PadVec4& a, const PadVec4& b) {
  PadVec4 r;
  for (int i = 0; i < 4; ++i) r.v[i] = a.v[i] - b.v[i];
  return r;
}
// The limit itself does not count as beyond it, and one axis is enough. A NaN difference compares
// false and so counts as no change.
bool Beyond(const PadVec3& d, f32 limit) {
  return std::fabs(d.x) > limit || std::fabs(d.y) > limit || std::fabs(d.z) > limit;
}
// Guards the members that hold two entries, before an index reaches the previous state's arrays.
bool InPair(u32 i) { return i < 2; }

}  // namespace

// ---------------------------------------------------------------- TimeFilteredGamePad

u8 TimeFilteredGamePad::PreviousButton(const PadState& previous, u32 b) const {
  // An out-of-range code reads as 0, so callers such as GetButtonValueDelta need no check of their
  // own before reading the previous state.
  if (b >= PAD_BUTTON_COUNT) return 0;
  // A non-zero aliased value wins over the plain one; an alias at 0 falls through to the plain
  // button.
  if (GamePadAlias::HasButton(b) && previous.aliasedButtons[b] != 0) return previous.aliasedButtons[b];
  return previous.buttons[b];
}

void TimeFilteredGamePad::ResetState() {
  GamePadHook::ResetState();
  // Without this the first comparison after a reset would be made against input from before it.
  m_Previous.Reset();
}

// Has to run before Update in each round, because it saves the old time and state that Update's
// press detection compares with.
u32 TimeFilteredGamePad::UpdateConnection(u32 timeMs) {
  m_PreviousTime = m_CurrentTime;
  // Taken before the base hook runs, while the state is still that of the last round.
  m_Previous = GetState();
  return GamePadHook::UpdateConnection(timeMs);
}

// Refreshes the state through the base hook, then notes when each button went down. The times feed
// IsHeldFor and GetHeldTime.
void TimeFilteredGamePad::Update(u32 timeMs) {
  const PadState& state = GetState();
  GamePadHook::Update(timeMs);
  m_CurrentTime = timeMs;
  // With no button changed, the recorded press times still hold and the scan can be skipped.
  if (!(state.flags & PadState::CHANGED_BUTTON)) return;
  const u8 threshold = GetPressThreshold();
  for (u32 b = 0; b < PAD_BUTTON_COUNT; ++b) {
    const u8 value = GetButtonValue(b);
    // The time is taken only in the round where the value reaches the threshold. While the button
    // stays down neither branch applies and the time is kept; once it falls below, -1 marks it as
    // not held.
    if (value >= threshold && IsJustPressed(b))
      m_PressTimes[b] = static_cast<s32>(timeMs);
    else if (value < threshold)
      m_PressTimes[b] = -1;
  }
}

// True only in the round in which the held time reaches the duration, not in later ones. Pressed
// at 1000 with a duration of 500, and updated at 1490 then 1510: 490 is below 500 and 510 is not,
// so it fires. At the next update, 1530, the previous held time is already 510 and it does not.
bool TimeFilteredGamePad::IsHeldFor(u32 b, u32 duration) const {
  if (b >= PAD_BUTTON_COUNT) return false;
  const Records r = Active();
  const s32 t = r.pressTimes[b];
  if (t == -1) return false;
  const u32 start = static_cast<u32>(t);
  // In the round of the press itself the previous time lies before the start, so the unsigned
  // difference wraps to a huge number and the test fails. A duration of 0 never fires, since no
  // unsigned value is below 0.
  return r.previousTime - start < duration && r.currentTime - start >= duration;
}

bool TimeFilteredGamePad::IsJustPressed(u32 b) const {
  if (b >= PAD_BUTTON_COUNT) return false;
  // The old value is judged by the current threshold.
  return IsButtonDown(b) && !(PreviousButton(*Active().previous, b) >= GetPressThreshold());
}

bool TimeFilteredGamePad::IsJustReleased(u32 b) const {
  if (b >= PAD_BUTTON_COUNT) return false;
  return PreviousButton(*Active().previous, b) >= GetPressThreshold() && !IsButtonDown(b);
}

// Gives -1 for a button that is not held. The unsigned subtraction stays right when the clock
// wraps: from 0xFFFFFFF0 to 0x10 gives 32.
s32 TimeFilteredGamePad::GetHeldTime(u32 b) const {
  if (b >= PAD_BUTTON_COUNT) return -1;
  const Records r = Active();
  const s32 t = r.pressTimes[b];
  return t == -1 ? -1 : static_cast<s32>(r.currentTime - static_cast<u32>(t));
}

s16 TimeFilteredGamePad::GetButtonValueDelta(u32 b) const {
  // Widened first because the difference runs from -255 to 255, which a u8 cannot hold.
  return static_cast<s16>(static_cast<s32>(GetButtonValue(b)) - PreviousButton(*Active().previous, b));
}

PadVec2 TimeFilteredGamePad::GetStickDelta(u32 s) const {
  return s < PAD_STICK_COUNT ? Sub(GetStick(s), Active().previous->sticks[s]) : PadVec2{};
}

PadVec3 TimeFilteredGamePad::GetAccelerationDelta(u32 a) const {
  // The index is checked before the previous state's array is read; a bad one gives a default
  // vector.
  return a < PAD_ACCELEROMETER_COUNT ? Sub(GetAccelerationRaw(a), Active().previous->accelerations[a]) : PadVec3{};
}

PadVec2 TimeFilteredGamePad::GetPair1Delta() const { return Sub(GetPair1(), Active().previous->pair1); }
PadVec4 TimeFilteredGamePad::GetQuad1Delta() const { return Sub(GetQuad1(), Active().previous->quad1); }
PadVec2 TimeFilteredGamePad::GetPair0Delta() const { return Sub(GetPair0(), Active().previous->pair0); }
f32 TimeFilteredGamePad::GetScalar1Delta() const { return GetScalar1() - Active().previous->scalar1; }
PadVec4 TimeFilteredGamePad::GetQuad0Delta() const { return Sub(GetQuad0(), Active().previous->quad0); }

PadVec3 TimeFilteredGamePad::GetAngularSpeedDelta() const {
  // The reading without an index is compared with entry 0 of the previous pair.
  return Sub(GetAngularSpeedRaw(), Active().previous->angularSpeeds[0]);
}

PadVec3 TimeFilteredGamePad::GetAngularSpeedAtDelta(u32 i) const {
  return InPair(i) ? Sub(GetAngularSpeedAtRaw(i), Active().previous->angularSpeeds[i]) : PadVec3{};
}

PadVec3 TimeFilteredGamePad::GetMatrixOriginDelta() const {
  return Sub(GetMatrixOrigin(), Active().previous->matrixOrigin);
}

// Subtracts element by element; the result is not the rotation that leads from the old matrix to
// the new one.
PadMatrix33 TimeFilteredGamePad::GetMatrixDelta() const {
  const PadMatrix33 now = GetMatrix();
  PadMatrix33 d;
  for (int i = 0; i < 9; ++i) d.m[i] = now.m[i] - Active().previous->matrix.m[i];
  return d;
}

PadVec3 TimeFilteredGamePad::GetVectorADelta(u32 i) const {
  return InPair(i) ? Sub(GetVectorA(i), Active().previous->vectorsA[i]) : PadVec3{};
}

PadVec3 TimeFilteredGamePad::GetVectorBDelta(u32 i) const {
  return InPair(i) ? Sub(GetVectorB(i), Active().previous->vectorsB[i]) : PadVec3{};
}

bool TimeFilteredGamePad::HasScalar0Changed() const {
  // A small tolerance keeps rounding noise in this float from counting as a change.
  return std::fabs(GetScalar0() - Active().previous->scalar0) > 0.000002f;
}

bool TimeFilteredGamePad::HasAngularSpeedChanged() const { return Beyond(GetAngularSpeedDelta(), 0.000002f); }

bool TimeFilteredGamePad::HasAngularSpeedAtChanged(u32 i) const {
  // A bad index yields a default delta from the call, so no separate range check is made here.
  return Beyond(GetAngularSpeedAtDelta(i), 0.000002f);
}

bool TimeFilteredGamePad::HasMatrixOriginChanged() const { return Beyond(GetMatrixOriginDelta(), 0.000002f); }

bool TimeFilteredGamePad::HasMatrixChanged() const {
  const PadMatrix33 d = GetMatrixDelta();
  for (f32 v : d.m)
    if (std::fabs(v) > 0.000004f) return true;
  return false;
}

bool TimeFilteredGamePad::HasButtonValueChanged(u32 b) const {
  return GetButtonValue(b) != PreviousButton(*Active().previous, b);
}

// Compares exactly, with no tolerance: the smallest movement on either axis counts.
bool TimeFilteredGamePad::HasStickChanged(u32 s) const {
  if (s >= PAD_STICK_COUNT) return false;
  const PadVec2 now = GetStick(s), before = Active().previous->sticks[s];
  return now.x != before.x || now.y != before.y;
}

bool TimeFilteredGamePad::HasAccelerationChanged(u32 a) const {
  if (a >= PAD_ACCELEROMETER_COUNT) return false;
  const PadVec3 now = GetAccelerationRaw(a), before = Active().previous->accelerations[a];
  return now.x != before.x || now.y != before.y || now.z != before.z;
}

bool TimeFilteredGamePad::HasPair0Changed() const {
  const PadVec2 now = GetPair0(), before = Active().previous->pair0;
  return now.x != before.x || now.y != before.y;
}

bool TimeFilteredGamePad::HasScalar1Changed() const { return std::fabs(GetScalar1Delta()) > 0.000002f; }

bool TimeFilteredGamePad::HasQuad0Changed() const {
  const PadVec4 d = GetQuad0Delta();
  for (f32 v : d.v)
    if (std::fabs(v) > 0.000001f) return true;
  return false;
}

// Reads the flags of the previous state, so it tells of a change in the round before the current
// one.
bool TimeFilteredGamePad::WasFlagAChanged() const { return (Active().previous->flags & PadState::CHANGED_FLAG_A) != 0; }
bool TimeFilteredGamePad::WasFlagBChanged() const { return (Active().previous->flags & PadState::CHANGED_FLAG_B) != 0; }

// ---------------------------------------------------------------- LockableGamePad

const PadState& LockableGamePad::GetActiveState() const {
  // GetState is not const, hence the cast; a non-zero lock answers from the frozen copy instead.
  return m_Lock ? m_LockedState : const_cast<LockableGamePad*>(this)->GetState();
}

// The base class's queries take their previous state and times from here, so swapping the records
// freezes them together. The pointers lead into this object and last only as long as it does.
TimeFilteredGamePad::Records LockableGamePad::Active() const {
  if (!m_Lock) return TimeFilteredGamePad::Active();
  return {&m_LockedPrevious, m_LockedPressTimes, m_LockedPreviousTime, m_LockedCurrentTime};
}

u8 LockableGamePad::GetButtonValue(u32 b) const {
  if (b >= PAD_BUTTON_COUNT) return Wrapped()->GetButtonValue(b);  // the pad reports the bad code
  return GetActiveState().GetButtonValue(b);
}

// While the lock is on, no button reads as down, although GetButtonValue still reports the locked
// value.
bool LockableGamePad::IsButtonDownAlt(u32 b) const { return GetButtonValue(b) >= GetPressThreshold() && m_Lock == 0; }

bool LockableGamePad::IsButtonDown(u32 b) const { return IsButtonDownAlt(b) && m_Lock == 0; }

PadVec2 LockableGamePad::GetStick(u32 s) const {
  if (s >= PAD_STICK_COUNT) return Wrapped()->GetStick(s);
  return GetActiveState().sticks[s];
}

PadVec3 LockableGamePad::GetAccelerationRaw(u32 a) const {
  if (a >= PAD_ACCELEROMETER_COUNT) return Wrapped()->GetAccelerationRaw(a);
  return GetActiveState().accelerations[a];
}

// The wrapped pad can only convert its own live reading, so the unit factor is taken from that and
// applied to the active value. A converted x of 19.6 over a raw x of 2 gives 9.8, and an active y
// of 0.5 then becomes 4.9. One factor for the three axes is right only for units that scale them
// alike.
PadVec3 LockableGamePad::GetAcceleration(u32 a, u32 unit) const {
  const PadVec3 converted = Wrapped()->GetAcceleration(a, unit);
  const PadVec3 raw = Wrapped()->GetAccelerationRaw(a);
  // The unit factor is the wrapped pad's converted x over its raw x (1 when that is 0/0).
  const f32 factor = raw.x != 0.0f ? converted.x / raw.x : 1.0f;
  const PadVec3 active = GetAccelerationRaw(a);
  return {active.x * factor, active.y * factor, active.z * factor};
}

// Works as GetAcceleration does: the factor comes from the live reading, the value from the active
// one.
PadVec3 LockableGamePad::GetAngularSpeed(u32 unit) const {
  const PadVec3 converted = Wrapped()->GetAngularSpeed(unit);
  const PadVec3 raw = Wrapped()->GetAngularSpeedRaw();
  const f32 factor = raw.x != 0.0f ? converted.x / raw.x : 1.0f;
  const PadVec3 active = GetAngularSpeedRaw();
  return {active.x * factor, active.y * factor, active.z * factor};
}

// Uses the wrapped pad and m_Previous directly instead of Active, so this delta stays live while
// the lock is on.
PadVec4 LockableGamePad::GetQuad1Delta() const { return Sub(Wrapped()->GetQuad1(), m_Previous.quad1); }

PadVec3 LockableGamePad::GetAngularSpeedAtDelta(u32 i) const {
  return InPair(i) ? Sub(Wrapped()->GetAngularSpeedAtRaw(i), m_Previous.angularSpeeds[i]) : PadVec3{};
}

// Tests this class's own delta, which follows the wrapped pad whatever the lock.
bool LockableGamePad::HasAngularSpeedAtChanged(u32 i) const { return Beyond(GetAngularSpeedAtDelta(i), 0.000002f); }

}  // namespace Keel
