// Pad state, capabilities and the shared pad classes.
#include <cmath>
#include <cstring>

#include "keel/core/assert.h"
#include "keel/input/gamepad.h"

namespace Keel {

namespace {

constexpr const char* kGamePadHeader = "inc\\keel/input/gamepad";
constexpr const char* kGamePadFile = "src\\input\\gamepadinterface";
// Largest difference still treated as no change by SetStickAxis (per-axis path) and SetScalar1, so
// tiny jitter neither updates the value nor raises a flag.
constexpr f32 kStickEpsilon = 0.000002f;

// Like the other Check helpers below, reports a bad code and returns false, so the caller must
// still bail out or return a default. The codes are unsigned, so one upper-bound test also catches
// a negative number that was converted.
bool CheckButton(u32 b) {
  if (b < PAD_BUTTON_COUNT) return true;
  AssertFailed("(int) b >= 0 && (int)b < NbButtons", "Invalid Button Code", kGamePadHeader, __LINE__);
  return false;
}

bool CheckStick(u32 s) {
  if (s < PAD_STICK_COUNT) return true;
  AssertFailed("(U32)s < NbSticks", "Invalid Stick Code", kGamePadHeader, __LINE__);
  return false;
}

bool CheckAccelerometer(u32 a) {
  if (a < PAD_ACCELEROMETER_COUNT) return true;
  AssertFailed("(U32)a < NbAccelerometers", "Invalid Accelerometer Code", kGamePadHeader, __LINE__);
  return false;
}

// The limit does double duty: it bounds the unit and also selects which assertion text is
// reported.
bool CheckUnit(u32 u, u32 count) {
  if (u < count) return true;
  AssertFailed(count == PAD_ACCELERATION_UNIT_COUNT ? "(U32)u < AccelerationCount" : "(U32)u < AngularSpeedCount",
               "Invalid Units Code", kGamePadHeader, __LINE__);
  return false;
}

bool CheckPair(u32 i) {
  if (i < 2) return true;
  AssertFailed("i < 2", "Invalid Index", kGamePadHeader, __LINE__);
  return false;
}

bool Same(const PadVec3& a, const PadVec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

PadVec3 Scale(const PadVec3& v, f32 f) { return PadVec3{v.x * f, v.y * f, v.z * f}; }

}  // namespace

// ---------------------------------------------------------------- PadState

void PadState::ResetButtons() {
  // The flag means both button arrays are already zero, so a repeated reset raises no new change.
  // SetButton drops the flag on any non-zero value but doesn't set it again on release, so the
  // next reset clears the arrays once more.
  if (flags & ALL_BUTTONS_RELEASED) return;
  std::memset(buttons, 0, sizeof buttons);
  std::memset(aliasedButtons, 0, sizeof aliasedButtons);
  flags |= CHANGED_BUTTON | ALL_BUTTONS_RELEASED;
}

// Clears the readings only. The dead zones and saturations are configuration and survive, so a pad
// needs no new setup after a reset.
void PadState::Reset() {
  ResetButtons();
  for (auto& s : sticks) s = {};
  for (auto& s : rawSticks) s = {};
  for (auto& a : accelerations) a = {};
  pair0 = {};
  quad0 = {};
  scalar0 = 0;
  scalar1 = 0;
  pair1 = {};
  for (auto& v : vectorsA) v = {};
  for (auto& v : vectorsB) v = {};
  quad1 = {};
  flagA = false;
  for (auto& v : angularSpeeds) v = {};
  matrixOrigin = {};
  matrix = {};
}

// Stores the value under the button's own code and, if the button has an alias, a second copy
// under the alias code. With button 3 aliased to 7, SetButton(3, 200) writes buttons[3] and
// aliasedButtons[7], while buttons[7] keeps its own reading.
void PadState::SetButton(u32 b, u8 value) {
  if (!CheckButton(b)) return;
  if (buttons[b] == value) return;
  buttons[b] = value;
  flags |= CHANGED_BUTTON;
  if (value) flags &= ~ALL_BUTTONS_RELEASED;
  const u8 alias = GamePadAlias::GetAlias(b);
  // GetAlias answers 255 for a button without an alias; the range test filters that out before it
  // can index the array.
  if (alias < PAD_BUTTON_COUNT) aliasedButtons[alias] = value;
}

u8 PadState::GetButtonValue(u32 b) const {
  if (!CheckButton(b)) return 0;
  // Here b is looked up as an alias code. A non-zero copy from the button behind it wins;
  // otherwise b's own value is returned, so the code reads as pressed from either source.
  if (GamePadAlias::GetAliasedButton(b) != 255 && aliasedButtons[b] != 0) return aliasedButtons[b];
  return buttons[b];
}

// Stores the raw axis first, then derives the processed stick in one of two ways. A positive
// radial dead zone works on both axes together and bypasses the per-axis dead zone and saturation;
// otherwise just the given axis is processed.
void PadState::SetStickAxis(u32 s, u32 axis, f32 value) {
  if (!CheckStick(s)) return;
  if (axis > 1) {
    AssertFailed("axis < 2", "Invalid Axis Code", kGamePadHeader, __LINE__);
    return;
  }
  // The raw value is kept apart from the processed one because the radial path needs the
  // unfiltered reading of the other axis to work out the length.
  f32* raw = axis == 0 ? &rawSticks[s].x : &rawSticks[s].y;
  *raw = value;
  const f32 dz = radialDeadZones[s];
  if (dz > 0.0f) {
    const f64 rx = rawSticks[s].x, ry = rawSticks[s].y;
    const f32 len = static_cast<f32>(std::sqrt(rx * rx + ry * ry));
    // Inside the circle both axes go to zero, not just the one being set. Returning here also
    // keeps a zero length away from the division below.
    if (len <= dz) {
      sticks[s] = {0.0f, 0.0f};
      return;
    }
    // Rescales so that output starts at 0 on the edge of the dead zone and reaches 1 at length 1.
    // With dz 0.2 and raw (0.6, 0), scale is 0.4 / (0.8 * 0.6) = 0.833 and x becomes 0.5. The
    // divisor stays positive as long as dz is below 1, which SetRadialDeadZone enforces.
    const f32 scale = (len - dz) / ((1.0f - dz) * len);
    // The clamp matters for corners longer than 1: raw (1, 1) with dz 0.2 gives a scale of about
    // 1.07, which would push both axes past 1.
    sticks[s].x = std::fmin(1.0f, std::fmax(-1.0f, rawSticks[s].x * scale));
    sticks[s].y = std::fmin(1.0f, std::fmax(-1.0f, rawSticks[s].y * scale));
    flags |= CHANGED_STICK;
    return;
  }
  const f32 deadZone = axis == 0 ? axisDeadZones[s].x : axisDeadZones[s].y;
  const f32 saturation = axis == 0 ? axisSaturations[s].x : axisSaturations[s].y;
  const f32 m = std::fabs(value);
  f32 result;
  // Values between the two limits pass through without rescaling. With dead zone 0.25 and
  // saturation 0.9, an input of 0.2 gives 0, 0.5 stays 0.5, and -0.95 snaps to -1.
  if (deadZone > m)
    result = 0.0f;
  else if (m > saturation)
    result = value > 0.0f ? 1.0f : (value < 0.0f ? -1.0f : 0.0f);
  else
    result = value;
  f32* processed = axis == 0 ? &sticks[s].x : &sticks[s].y;
  if (std::fabs(*processed - result) <= kStickEpsilon) return;
  *processed = result;
  flags |= CHANGED_STICK;
}

// With a radial dead zone the first call still combines the new x with the previous y; the second
// call recomputes both axes from the complete pair, so the final result is right.
void PadState::SetStick(u32 s, f32 x, f32 y) {
  SetStickAxis(s, 0, x);
  SetStickAxis(s, 1, y);
}

void PadState::SetAcceleration(u32 a, const PadVec3& value) {
  if (!CheckAccelerometer(a) || Same(accelerations[a], value)) return;
  accelerations[a] = value;
  flags |= CHANGED_ACCELERATION;
}

void PadState::SetScalar1(f32 value) {
  if (std::fabs(scalar1 - value) <= kStickEpsilon) return;
  scalar1 = value;
  flags |= CHANGED_ACCELERATION;
}

void PadState::SetPair0(f32 x, f32 y) {
  if (pair0.x == x && pair0.y == y) return;
  pair0 = {x, y};
  flags |= CHANGED_PAIR0;
}

void PadState::SetPair1(f32 x, f32 y) {
  if (pair1.x == x && pair1.y == y) return;
  pair1 = {x, y};
  flags |= CHANGED_PAIR1;
}

void PadState::SetQuad0(const PadVec4& value) {
  // Compares bytes rather than numbers, so 0.0 and -0.0 count as different, unlike in the pair and
  // vector setters.
  if (std::memcmp(quad0.v, value.v, sizeof value.v) == 0) return;
  quad0 = value;
  flags |= CHANGED_QUAD0;
}

void PadState::SetQuad1(const PadVec4& value) {
  if (std::memcmp(quad1.v, value.v, sizeof value.v) == 0) return;
  quad1 = value;
  flags |= CHANGED_QUAD1;
}

void PadState::SetScalar0(f32 value) {
  if (scalar0 == value) return;
  scalar0 = value;
  flags |= CHANGED_SCALAR0;
}

void PadState::SetVectorA(u32 i, const PadVec3& value) {
  if (!CheckPair(i) || Same(vectorsA[i], value)) return;
  vectorsA[i] = value;
  flags |= CHANGED_VECTOR_A;
}

void PadState::SetVectorB(u32 i, const PadVec3& value) {
  if (!CheckPair(i) || Same(vectorsB[i], value)) return;
  vectorsB[i] = value;
  flags |= CHANGED_VECTOR_B;
}

void PadState::SetFlagA(bool value) {
  if (flagA == value) return;
  flagA = value;
  flags |= CHANGED_FLAG_A;
}

void PadState::SetFlagB(bool value) {
  if (flagB == value) return;
  flagB = value;
  flags |= CHANGED_FLAG_B;
}

void PadState::SetAngularSpeed(const PadVec3& value) { SetAngularSpeedAt(0, value); }

// Unlike most setters here it doesn't compare with the stored value, so each call with a valid
// index raises the motion flags, even for an identical reading. SetMatrixOrigin and SetMatrix do
// the same.
void PadState::SetAngularSpeedAt(u32 i, const PadVec3& value) {
  if (!CheckPair(i)) return;
  angularSpeeds[i] = value;
  flags |= CHANGED_MOTION | CHANGED_ANGULAR_SPEED_AT;
}

void PadState::SetMatrixOrigin(const PadVec3& value) {
  matrixOrigin = value;
  flags |= CHANGED_MOTION;
}

void PadState::SetMatrix(const PadMatrix33& value) {
  matrix = value;
  flags |= CHANGED_MOTION;
}

// ---------------------------------------------------------------- PadCapabilities

void PadCapabilities::SetAllButtons(bool present, bool analog) {
  // Bit 0 means present and bit 1 means analog, the same layout that SetButtonPresent and
  // SetButtonAnalog edit one bit at a time. Present and analog together give 3.
  const u8 value = present ? (analog ? 3 : 1) : (analog ? 2 : 0);
  std::memset(buttons, value, sizeof buttons);
}

void PadCapabilities::SetButtonPresent(u32 b, bool present) {
  if (b >= PAD_BUTTON_COUNT) {
    AssertFailed("(U32)b < (U32)NbButtons", "", kGamePadHeader, __LINE__);
    return;
  }
  buttons[b] = static_cast<u8>(present ? (buttons[b] | 1) : (buttons[b] & ~1));
}

void PadCapabilities::SetButtonAnalog(u32 b, bool analog) {
  if (b >= PAD_BUTTON_COUNT) {
    AssertFailed("(U32)b < (U32)NbButtons", "", kGamePadHeader, __LINE__);
    return;
  }
  buttons[b] = static_cast<u8>(analog ? (buttons[b] | 2) : (buttons[b] & ~2));
}

void PadCapabilities::SetStickPresent(u32 s, bool present) {
  if (s >= PAD_STICK_COUNT) {
    AssertFailed("(U32)s < (U32)NbSticks", "", kGamePadHeader, __LINE__);
    return;
  }
  sticks[s] = present;
}

void PadCapabilities::SetAllSticksPresent(bool present) {
  for (auto& s : sticks) s = present;
}

void PadCapabilities::SetAccelerometerPresent(u32 a, bool present) {
  if (a >= PAD_ACCELEROMETER_COUNT) {
    AssertFailed("(U32)a < (U32)NbAccelerometers", "", kGamePadHeader, __LINE__);
    return;
  }
  accelerometers[a] = present;
}

void PadCapabilities::SetAllAccelerometersPresent(bool present) {
  for (auto& a : accelerometers) a = present;
}

// ---------------------------------------------------------------- GamePad

GamePad::GamePad() {
  for (u32 s = 0; s < PAD_STICK_COUNT; ++s) {
    m_State.radialDeadZones[s] = 0.0f;
    m_State.axisDeadZones[s] = {0.0f, 0.0f};
    m_State.axisSaturations[s] = {1.0f, 1.0f};
  }
}

GamePad::~GamePad() = default;

// Tests its own name, then defers to the base, so a pad answers true for every class name up its
// chain.
bool GamePad::IsA(const char* name) const {
  return SameClassName(name, "GamePad") || InteractiveDevice::IsA(name);
}

bool GamePad::IsButtonDown(u32 b) const { return GetButtonValue(b) >= m_PressThreshold; }

u8 GamePad::GetButtonValue(u32 b) const { return m_State.GetButtonValue(b); }

// Returns the stick after dead zones and saturation, not the raw reading.
PadVec2 GamePad::GetStick(u32 s) const { return CheckStick(s) ? m_State.sticks[s] : PadVec2{}; }

PadVec3 GamePad::GetAcceleration(u32 a, u32 unit) const {
  // Indexed by unit. Unit 0 returns the stored value as it is; unit 1 multiplies it, so a stored 2
  // comes back as about 203.94.
  static const f32 kFactors[PAD_ACCELERATION_UNIT_COUNT] = {1.0f, 101.97161865234375f};
  if (!CheckAccelerometer(a) || !CheckUnit(unit, PAD_ACCELERATION_UNIT_COUNT)) return PadVec3{};
  return Scale(m_State.accelerations[a], kFactors[unit]);
}

PadVec3 GamePad::GetAccelerationRaw(u32 a) const {
  return CheckAccelerometer(a) ? m_State.accelerations[a] : PadVec3{};
}

PadVec3 GamePad::GetAngularSpeedAt(u32 i, u32 unit) const {
  if (!CheckPair(i) || !CheckUnit(unit, PAD_ANGULAR_SPEED_UNIT_COUNT)) return PadVec3{};
  return m_State.angularSpeeds[i];  // every unit's factor is 1
}

PadVec3 GamePad::GetAngularSpeedAtRaw(u32 i) const { return CheckPair(i) ? m_State.angularSpeeds[i] : PadVec3{}; }
PadVec3 GamePad::GetVectorA(u32 i) const { return CheckPair(i) ? m_State.vectorsA[i] : PadVec3{}; }
PadVec3 GamePad::GetVectorB(u32 i) const { return CheckPair(i) ? m_State.vectorsB[i] : PadVec3{}; }

// Takes effect at the next SetStickAxis call; the stick value already stored is not reprocessed.
// The same holds for the radial dead zone and the saturation.
void GamePad::SetAxisDeadZone(u32 s, const PadVec2& deadZone) {
  if (CheckStick(s)) m_State.axisDeadZones[s] = deadZone;
}

void GamePad::SetAxisDeadZoneAll(const PadVec2& deadZone) {
  for (u32 s = 0; s < PAD_STICK_COUNT; ++s) SetAxisDeadZone(s, deadZone);
}

bool GamePad::SetRadialDeadZone(u32 s, f32 value) {
  // A value of 1 is refused because SetStickAxis divides by 1 - dz. Writing the range test in
  // negated form also rejects NaN, for which both comparisons are false.
  if (!CheckStick(s) || !(value >= 0.0f && value < 1.0f)) return false;
  m_State.radialDeadZones[s] = value;
  return true;
}

bool GamePad::SetRadialDeadZoneAll(f32 value) {
  // Both results are taken before they are combined; a direct && would skip the second stick if
  // the first failed.
  const bool first = SetRadialDeadZone(0, value);
  const bool second = SetRadialDeadZone(1, value);
  return first && second;
}

void GamePad::SetAxisSaturation(u32 s, const PadVec2& saturation) {
  if (CheckStick(s)) m_State.axisSaturations[s] = saturation;
}

void GamePad::SetAxisSaturationAll(const PadVec2& saturation) {
  for (u32 s = 0; s < PAD_STICK_COUNT; ++s) SetAxisSaturation(s, saturation);
}

void GamePad::Update(u32 timeMs) {
  // Old change flags must go before the read, so that the test below sees just what this read
  // changed. Sinks are not called on a frame without changes.
  m_State.ClearChanges();
  ReadHardware(timeMs);
  if (!m_State.HasChanges()) return;
  for (u32 i = 0; i < m_ChangeSinks.Count(); ++i) m_ChangeSinks[i](this, m_Id);
}

// ---------------------------------------------------------------- HardwareGamePad

bool HardwareGamePad::IsA(const char* name) const {
  return SameClassName(name, "HardwareGamePad") || GamePad::IsA(name);
}

// Goes through SetButton so that alias copies and change flags follow the mirrored press.
void HardwareGamePad::CopyMirroredButtons() {
  for (const MirroredButton& m : m_Mirrored) {
    if (m.source >= PAD_BUTTON_COUNT || m.target >= PAD_BUTTON_COUNT) continue;
    const u8 value = m_State.buttons[m.source];
    // A released source is not copied, so it can't wipe out a press the target has of its own.
    if (value) m_State.SetButton(m.target, value);
  }
}

// ---------------------------------------------------------------- VibrationEnabledGamePad

bool VibrationEnabledGamePad::IsA(const char* name) const {
  return SameClassName(name, "VibrationEnabledGamePad") || HardwareGamePad::IsA(name);
}

// Stop times count from the last ReadHardware time, not from the moment of the call, and 0 means
// no automatic stop. If the last read was at 12000, a duration of 500 stops that motor at the
// first read at or after 12500.
void VibrationEnabledGamePad::SetVibration(u32 speed0, u32 speed1, u32 duration0, u32 duration1) {
  m_Speed0 = speed0;
  m_Speed1 = speed1;
  m_StopTime0 = duration0 ? m_LastReadTime + duration0 : 0;
  m_StopTime1 = duration1 ? m_LastReadTime + duration1 : 0;
  ApplyVibration();
}

void VibrationEnabledGamePad::SetMotor0(u32 speed, u32 duration) {
  m_Speed0 = speed;
  m_StopTime0 = duration ? m_LastReadTime + duration : 0;
  ApplyVibration();
}

void VibrationEnabledGamePad::SetMotor1(u32 speed, u32 duration) {
  m_Speed1 = speed;
  m_StopTime1 = duration ? m_LastReadTime + duration : 0;
  ApplyVibration();
}

void VibrationEnabledGamePad::EnableVibration(bool enable) {
  // Speeds and stop times are left alone by the switch, so a running deadline still expires in
  // ReadHardware while vibration is disabled.
  if (enable == m_VibrationEnabled) return;
  m_VibrationEnabled = enable;
  ApplyVibration();
}

// Each motor has its own deadline. Stopping goes through SetMotor0 or SetMotor1 with duration 0,
// which also leaves the stop time at 0, so the stop happens once.
void VibrationEnabledGamePad::ReadHardware(u32 timeMs) {
  if (m_StopTime0 && timeMs >= m_StopTime0) {
    m_StopTime0 = 0;
    SetMotor0(0, 0);
  }
  if (m_StopTime1 && timeMs >= m_StopTime1) {
    m_StopTime1 = 0;
    SetMotor1(0, 0);
  }
  m_LastReadTime = timeMs;
}

}  // namespace Keel
