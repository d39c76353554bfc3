// The game-pad interface that every pad offers, the pad state record with its
// change bits, the capability record, the button-alias table and the shared pad
// classes GamePad, HardwareGamePad and VibrationEnabledGamePad.
#pragma once

#include "keel/core/basenotifier.h"
#include "keel/core/types.h"
#include "keel/input/interactivedevice.h"
#include "keel/input/inputarray.h"

namespace Keel {

// Gives game code one view of any pad and gives concrete pads the shared parts to build on.
// Callers read through GamePadInterface, and GamePad answers from its single PadState, which a
// derived class fills in ReadHardware. GamePad is also an InteractiveDevice; from that second base
// come its identifier, its connection answer and the timed Update. HardwareGamePad adds button
// pairs to copy, and VibrationEnabledGamePad adds motor speeds, stop times and the pure
// ApplyVibration. A class derived from the last of these still has to supply GetCapabilities and
// ApplyVibration before it can be created.
class ControllerScheme;
class GamePadInterface;

struct PadVec2 {
  f32 x, y;
};
struct PadVec3 {
  f32 x, y, z;
};
// The 16-byte alignment spreads to whatever holds a PadVec4 by value, so PadState, GamePad and the
// hooks that store a PadState need storage aligned to 16 as well.
struct alignas(16) PadVec4 {
  f32 v[4];
};
struct PadMatrix33 {
  f32 m[9];
};

// Counts fixed by the interface.
enum : u32 {
  // These counts size the arrays of PadState and PadCapabilities and the press-time arrays of the
  // time-filtered pads. Raising the button count to 28 would make PadCapabilities 38 bytes and
  // stop the build at its size check.
  PAD_BUTTON_COUNT = 27,
  PAD_STICK_COUNT = 2,
  PAD_ACCELEROMETER_COUNT = 3,
  PAD_ACCELERATION_UNIT_COUNT = 2,
  PAD_ANGULAR_SPEED_UNIT_COUNT = 3,
};

struct alignas(16) PadState {
  enum Flags : u32 {
    // A condition rather than a change, so it sits below CHANGE_MASK and outlives ClearChanges.
    ALL_BUTTONS_RELEASED = 0x1,
    CHANGED_FLAG_B = 0x200,
    CHANGED_FLAG_A = 0x400,
    CHANGED_MOTION = 0x800,
    CHANGED_QUAD0 = 0x1000,
    CHANGED_ACCELERATION = 0x2000,
    CHANGED_STICK = 0x4000,
    CHANGED_BUTTON = 0x8000,
    CHANGED_SCALAR0 = 0x10000,
    CHANGED_PAIR0 = 0x20000,
    CHANGED_PAIR1 = 0x40000,
    CHANGED_QUAD1 = 0x80000,
    CHANGED_VECTOR_A = 0x100000,
    CHANGED_VECTOR_B = 0x200000,
    CHANGED_ANGULAR_SPEED_AT = 0x400000,
    // Covers bits 9 to 21, from CHANGED_FLAG_B up to CHANGED_VECTOR_B. HasChanges sees a bit, and
    // ClearChanges removes it, only when it lies inside this range.
    CHANGE_MASK = 0x3FFE00,
    // The bitwise complement of CHANGE_MASK: 0x3FFE00 + 0xFFC001FF = 0xFFFFFFFF. The two must stay
    // complements, or ClearChanges would leave bits that HasChanges still reports, or wipe bits
    // that are not changes.
    CLEAR_CHANGES_MASK = 0xFFC001FF,
  };

  u32 flags = 0;
  PadVec2 sticks[PAD_STICK_COUNT] = {};
  PadVec2 rawSticks[PAD_STICK_COUNT] = {};
  PadVec3 accelerations[PAD_ACCELEROMETER_COUNT] = {};
  PadVec2 pair0 = {};
  PadVec4 quad0 = {};
  f32 scalar0 = 0;
  f32 scalar1 = 0;
  PadVec2 pair1 = {};
  PadVec3 vectorsA[2] = {};
  PadVec3 vectorsB[2] = {};
  // These per-stick settings lie in the same record as the readings, so copying a whole PadState
  // carries them along.
  PadVec2 axisDeadZones[PAD_STICK_COUNT] = {};
  f32 radialDeadZones[PAD_STICK_COUNT] = {};
  PadVec2 axisSaturations[PAD_STICK_COUNT] = {{1.0f, 1.0f}, {1.0f, 1.0f}};
  PadVec4 quad1 = {};
  u8 buttons[PAD_BUTTON_COUNT] = {};
  u8 aliasedButtons[PAD_BUTTON_COUNT] = {};
  bool flagA = false;
  bool flagB = false;
  // Slot 0 is the one that GamePad reads for the calls without an index.
  PadVec3 angularSpeeds[2] = {};
  PadVec3 matrixOrigin = {};
  PadMatrix33 matrix = {};

  // The member initializers have already run when Reset is called, so Reset starts from defined
  // values and has the last word on what a new record holds.
  PadState() { Reset(); }

  void Reset();
  void ResetButtons();
  // With flags at 0xC001 (button and stick changed, all buttons released) the AND leaves 0x1: the
  // two change bits go and ALL_BUTTONS_RELEASED stays. The readings themselves are untouched.
  void ClearChanges() { flags &= CLEAR_CHANGES_MASK; }
  bool HasChanges() const { return (flags & CHANGE_MASK) != 0; }
  bool HasButtonChanged() const { return (flags & CHANGED_BUTTON) != 0; }
  bool HasStickChanged() const { return (flags & CHANGED_STICK) != 0; }
  bool HasAccelerationChanged() const { return (flags & CHANGED_ACCELERATION) != 0; }
  bool HasQuad0Changed() const { return (flags & CHANGED_QUAD0) != 0; }
  bool HasMotionChanged() const { return (flags & CHANGED_MOTION) != 0; }
  bool HasFlagAChanged() const { return (flags & CHANGED_FLAG_A) != 0; }
  bool HasFlagBChanged() const { return (flags & CHANGED_FLAG_B) != 0; }
  bool HasScalar0Changed() const { return (flags & CHANGED_SCALAR0) != 0; }
  bool HasPair0Changed() const { return (flags & CHANGED_PAIR0) != 0; }
  bool HasPair1Changed() const { return (flags & CHANGED_PAIR1) != 0; }

  void SetButton(u32 b, u8 value);
  u8 GetButtonValue(u32 b) const;
  void SetStickAxis(u32 s, u32 axis, f32 value);
  void SetStick(u32 s, f32 x, f32 y);
  void SetAcceleration(u32 a, const PadVec3& value);
  void SetScalar1(f32 value);
  void SetPair0(f32 x, f32 y);
  void SetPair1(f32 x, f32 y);
  void SetQuad0(const PadVec4& value);
  void SetQuad1(const PadVec4& value);
  void SetScalar0(f32 value);
  void SetVectorA(u32 i, const PadVec3& value);
  void SetVectorB(u32 i, const PadVec3& value);
  void SetFlagA(bool value);
  void SetFlagB(bool value);
  void SetAngularSpeed(const PadVec3& value);
  void SetAngularSpeedAt(u32 i, const PadVec3& value);
  void SetMatrixOrigin(const PadVec3& value);
  void SetMatrix(const PadMatrix33& value);
};

// Which controls a pad has: per button bit 0 present, bit 1 analog.
struct PadCapabilities {
  // A byte of 1 is a present button without analog values, and 3 is one with them. The bits are
  // separate, so presence has to be tested on bit 0 and not as non-zero.
  u8 buttons[PAD_BUTTON_COUNT] = {};
  u8 sticks[PAD_STICK_COUNT] = {};
  u8 accelerometers[PAD_ACCELEROMETER_COUNT] = {};
  u8 featureFlag0 = 0;
  u8 canVibrate = 0;
  u8 featureFlag1 = 0;
  u8 featureFlag2 = 0;
  u8 featureFlag3 = 0;

  // Assigning a fresh object puts back each field's default initializer, so a field added later is
  // cleared too without a change here.
  void Clear() { *this = PadCapabilities{}; }
  void SetAllButtons(bool present, bool analog);
  void SetButtonPresent(u32 b, bool present);
  void SetButtonAnalog(u32 b, bool analog);
  void SetStickPresent(u32 s, bool present);
  void SetAllSticksPresent(bool present);
  void SetAccelerometerPresent(u32 a, bool present);
  void SetAllAccelerometersPresent(bool present);
  void SetFeatureFlag0(bool on) { featureFlag0 = on; }
  void SetCanVibrate(bool on) { canVibrate = on; }
  void SetFeatureFlag1(bool on) { featureFlag1 = on; }
  void SetFeatureFlag2(bool on) { featureFlag2 = on; }
  void SetFeatureFlag3(bool on) { featureFlag3 = on; }
};
// 27 buttons + 2 sticks + 3 accelerometers + 5 single flags = 37. The members are all bytes, so
// there is no padding, and a new field or a changed count has to be matched here.
static_assert(sizeof(PadCapabilities) == 37);

// The process-wide button-alias table: forward (button -> alias) and backward.
namespace GamePadAlias {
void SetAlias(u32 button, u32 alias);
void ClearAlias(u32 button);
// Goes backward, from alias to button, while GetAlias goes forward. Both directions use plain
// numbers, so a swapped argument still compiles.
u8 GetAliasedButton(u32 alias);
u8 GetAlias(u32 button);
bool HasButton(u32 alias);
bool HasAlias(u32 button);
}  // namespace GamePadAlias

using PadChangeDelegate = Delegate<void(GamePadInterface*, u8)>;
using PadChangeCallback = Delegate<void(GamePadInterface*)>;

class GamePadInterface {
 public:
  static constexpr u32 NbButtons = PAD_BUTTON_COUNT;
  static constexpr u32 NbSticks = PAD_STICK_COUNT;
  static constexpr u32 NbAccelerometers = PAD_ACCELEROMETER_COUNT;
  static constexpr u32 AccelerationCount = PAD_ACCELERATION_UNIT_COUNT;
  static constexpr u32 AngularSpeedCount = PAD_ANGULAR_SPEED_UNIT_COUNT;

  // The order of the virtual functions fixes their table slots, so inserting or moving one means
  // rebuilding everything that implements or calls this interface.
  virtual const PadCapabilities& GetCapabilities() const = 0;
  virtual void SetChangeCallback(const PadChangeCallback& callback) = 0;
  virtual bool IsButtonDownAlt(u32 b) const = 0;
  virtual bool IsButtonDown(u32 b) const = 0;
  virtual u8 GetButtonValue(u32 b) const = 0;
  virtual PadVec2 GetStick(u32 s) const = 0;
  virtual PadVec2 GetPair0() const = 0;
  virtual f32 GetScalar1() const = 0;
  // The unit range depends on the quantity: AccelerationCount allows 2 units here, while
  // AngularSpeedCount allows 3 for the angular speeds.
  virtual PadVec3 GetAcceleration(u32 a, u32 unit) const = 0;
  virtual PadVec3 GetAccelerationRaw(u32 a) const = 0;
  virtual PadVec2 GetPair1() const = 0;
  virtual PadVec4 GetQuad1() const = 0;
  virtual PadVec4 GetQuad0() const = 0;
  virtual f32 GetScalar0() const = 0;
  virtual bool GetFlagA() const = 0;
  virtual bool GetFlagB() const = 0;
  virtual PadVec3 GetAngularSpeed(u32 unit) const = 0;
  virtual PadVec3 GetAngularSpeedRaw() const = 0;
  virtual PadVec3 GetAngularSpeedAt(u32 i, u32 unit) const = 0;
  virtual PadVec3 GetAngularSpeedAtRaw(u32 i) const = 0;
  virtual PadVec3 GetVectorA(u32 i) const = 0;
  virtual PadVec3 GetVectorB(u32 i) const = 0;
  virtual PadVec3 GetMatrixOrigin() const = 0;
  virtual PadMatrix33 GetMatrix() const = 0;
  virtual bool Placeholder24() const = 0;
  virtual bool Placeholder25(bool value) const = 0;
  virtual bool Placeholder26() const = 0;
  virtual void SetPressThreshold(u8 threshold) = 0;
  virtual u8 GetPressThreshold() const = 0;
  virtual void SetAxisDeadZone(u32 s, const PadVec2& deadZone) = 0;
  virtual void SetAxisDeadZoneAll(const PadVec2& deadZone) = 0;
  virtual bool SetRadialDeadZone(u32 s, f32 value) = 0;
  virtual bool SetRadialDeadZoneAll(f32 value) = 0;
  virtual void SetAxisSaturation(u32 s, const PadVec2& saturation) = 0;
  virtual void SetAxisSaturationAll(const PadVec2& saturation) = 0;
  virtual void Placeholder35() = 0;
  virtual void Placeholder36() = 0;
  // Both speeds come first, then both durations, whereas SetMotor0 and SetMotor1 take speed and
  // duration side by side. All are u32, so a mixed-up order compiles without complaint.
  virtual void SetVibration(u32 speed0, u32 speed1, u32 duration0, u32 duration1) = 0;
  virtual void SetMotor0(u32 speed, u32 duration) = 0;
  virtual void SetMotor1(u32 speed, u32 duration) = 0;
  virtual void EnableVibration(bool enable) = 0;
  virtual void StopVibration() = 0;
  virtual ControllerScheme* GetControllerScheme() = 0;
  virtual void SetControllerScheme(const ControllerScheme* scheme) = 0;
  virtual void AddChangeSink(const PadChangeDelegate& sink) = 0;
  virtual bool RemoveChangeSink(const PadChangeDelegate& sink) = 0;
  virtual void ClearChangeSinks() = 0;
  virtual u8 GetPortIndex() const = 0;
  virtual bool Placeholder48() const = 0;
  virtual void* Placeholder49() const = 0;
  virtual void Placeholder50() = 0;
  virtual bool Placeholder51() const = 0;
  virtual bool Placeholder52() const = 0;
  virtual void* Placeholder53() const = 0;
  virtual bool Placeholder54() const = 0;
  virtual ~GamePadInterface() = default;
  // Hands out a reference that can be written through. Writing a field directly leaves the change
  // bits in flags as they were.
  virtual PadState& GetState() = 0;
};

// The shared pad: state, thresholds, dead zones and change sinks.
class GamePad : public GamePadInterface, public InteractiveDevice {
 public:
  // Runs only as part of a derived pad: GetCapabilities and ReadHardware stay pure here, so
  // GamePad cannot be created by itself.
  GamePad();
  ~GamePad() override;

  // GamePadInterface
  void SetChangeCallback(const PadChangeCallback& callback) override { m_ChangeCallback = callback; }
  // Goes through the virtual IsButtonDown, so a derived pad that overrides that one changes both
  // answers.
  bool IsButtonDownAlt(u32 b) const override { return IsButtonDown(b); }
  bool IsButtonDown(u32 b) const override;
  u8 GetButtonValue(u32 b) const override;
  PadVec2 GetStick(u32 s) const override;
  PadVec2 GetPair0() const override { return m_State.pair0; }
  f32 GetScalar1() const override { return m_State.scalar1; }
  PadVec3 GetAcceleration(u32 a, u32 unit) const override;
  PadVec3 GetAccelerationRaw(u32 a) const override;
  PadVec2 GetPair1() const override { return m_State.pair1; }
  PadVec4 GetQuad1() const override { return m_State.quad1; }
  PadVec4 GetQuad0() const override { return m_State.quad0; }
  f32 GetScalar0() const override { return m_State.scalar0; }
  bool GetFlagA() const override { return m_State.flagA; }
  bool GetFlagB() const override { return m_State.flagB; }
  PadVec3 GetAngularSpeed(u32 unit) const override { return GetAngularSpeedAt(0, unit); }
  PadVec3 GetAngularSpeedRaw() const override { return m_State.angularSpeeds[0]; }
  PadVec3 GetAngularSpeedAt(u32 i, u32 unit) const override;
  PadVec3 GetAngularSpeedAtRaw(u32 i) const override;
  PadVec3 GetVectorA(u32 i) const override;
  PadVec3 GetVectorB(u32 i) const override;
  PadVec3 GetMatrixOrigin() const override { return m_State.matrixOrigin; }
  PadMatrix33 GetMatrix() const override { return m_State.matrix; }
  bool Placeholder24() const override { return true; }
  bool Placeholder25(bool value) const override { return !value; }
  bool Placeholder26() const override { return false; }
  void SetPressThreshold(u8 threshold) override { m_PressThreshold = threshold; }
  u8 GetPressThreshold() const override { return m_PressThreshold; }
  void SetAxisDeadZone(u32 s, const PadVec2& deadZone) override;
  void SetAxisDeadZoneAll(const PadVec2& deadZone) override;
  bool SetRadialDeadZone(u32 s, f32 value) override;
  bool SetRadialDeadZoneAll(f32 value) override;
  void SetAxisSaturation(u32 s, const PadVec2& saturation) override;
  void SetAxisSaturationAll(const PadVec2& saturation) override;
  void Placeholder35() override {}
  void Placeholder36() override {}
  // The empty body lets a pad without motors accept the call and do nothing.
  // VibrationEnabledGamePad overrides it, together with the two motor calls and EnableVibration.
  void SetVibration(u32, u32, u32, u32) override {}
  void SetMotor0(u32, u32) override {}
  void SetMotor1(u32, u32) override {}
  void EnableVibration(bool) override {}
  // Calls the virtual SetVibration, so VibrationEnabledGamePad needs no override of this method:
  // its SetVibration receives the four zeros.
  void StopVibration() override { SetVibration(0, 0, 0, 0); }
  // Null is the shared answer, so a caller has to test the result before using it.
  ControllerScheme* GetControllerScheme() override { return nullptr; }
  void SetControllerScheme(const ControllerScheme*) override {}
  void AddChangeSink(const PadChangeDelegate& sink) override { m_ChangeSinks.Append(sink); }
  // Takes out every equal sink, so one call undoes repeated adds of the same delegate. The answer
  // is false when none matched.
  bool RemoveChangeSink(const PadChangeDelegate& sink) override { return m_ChangeSinks.RemoveAll(sink); }
  void ClearChangeSinks() override { m_ChangeSinks.Clear(); }
  u8 GetPortIndex() const override { return 255; }
  bool Placeholder48() const override { return true; }
  void* Placeholder49() const override { return nullptr; }
  void Placeholder50() override {}
  bool Placeholder51() const override { return false; }
  bool Placeholder52() const override { return false; }
  void* Placeholder53() const override { return nullptr; }
  bool Placeholder54() const override { return false; }
  PadState& GetState() override { return m_State; }
  // Reads the device into the state.
  virtual void ReadHardware(u32 timeMs) = 0;

  // InteractiveDevice
  const char* GetClassName() const override { return "GamePad"; }
  bool IsA(const char* name) const override;
  u8 GetID() const override { return m_Id; }
  bool IsConnected() const override { return m_Connected; }
  // Resets the state record only; sinks, callback, press threshold, identifier and connection flag
  // stay as they are.
  void ResetState() override { m_State.Reset(); }
  void Update(u32 timeMs) override;
  // Reports the steady state from m_Connected: 1 is CONNECTION_CONNECTED, and 2 is the answer for
  // a pad that is not connected. The just-connected and just-disconnected bits have to come from
  // an override.
  u32 UpdateConnection(u32) override { return m_Connected ? 1 : 2; }
  void SetID(u8 id) override { m_Id = id; }

 protected:
  PadState m_State;
  // A single slot, so setting a callback drops the previous one. It is passed the pad alone, while
  // the sinks also receive a u8.
  PadChangeCallback m_ChangeCallback;
  InputArray<PadChangeDelegate> m_ChangeSinks;
  u8 m_PressThreshold = 128;
  u8 m_Id = UNREGISTERED_DEVICE;
  bool m_Connected = false;
};

// A pad read from hardware: adds the mirrored-button pairs that a DirectInput
// pad copies after each read.
class HardwareGamePad : public GamePad {
 public:
  // Must stay trivially copyable, since InputArray rejects other types at compile time. It has no
  // operator==, which RemoveAll would need, so a pair is taken out with RemoveAt.
  struct MirroredButton {
    u32 target;
    u32 source;
  };
  const char* GetClassName() const override { return "HardwareGamePad"; }
  bool IsA(const char* name) const override;
  // Callers edit the list in place. Append and Insert may move the storage, so a reference to a
  // pair must not be kept across them.
  InputArray<MirroredButton>& MirroredButtons() { return m_Mirrored; }

 protected:
  // Copies each non-zero source button onto its target.
  void CopyMirroredButtons();
  InputArray<MirroredButton> m_Mirrored;
};

// A pad with two motors: speeds, stop times and the vibration switch.
class VibrationEnabledGamePad : public HardwareGamePad {
 public:
  const char* GetClassName() const override { return "VibrationEnabledGamePad"; }
  bool IsA(const char* name) const override;
  void SetVibration(u32 speed0, u32 speed1, u32 duration0, u32 duration1) override;
  void SetMotor0(u32 speed, u32 duration) override;
  void SetMotor1(u32 speed, u32 duration) override;
  void EnableVibration(bool enable) override;
  // A further derived pad that overrides this replaces it, and must call
  // VibrationEnabledGamePad::ReadHardware itself to keep what it does.
  void ReadHardware(u32 timeMs) override;
  virtual void ApplyVibration() = 0;

  // 0 selects the first motor and any other number the second, so motor 7 reads m_Speed1 rather
  // than failing.
  u32 GetMotorSpeed(u32 motor) const { return motor == 0 ? m_Speed0 : m_Speed1; }
  u32 GetMotorStopTime(u32 motor) const { return motor == 0 ? m_StopTime0 : m_StopTime1; }
  bool IsVibrationEnabled() const { return m_VibrationEnabled; }

 protected:
  bool m_ApplyFailed = false;
  bool m_VibrationEnabled = true;
  u32 m_StopTime0 = 0;
  u32 m_StopTime1 = 0;
  u32 m_Speed0 = 0;
  u32 m_Speed1 = 0;
  u32 m_LastReadTime = 0;
};

}  // namespace Keel
