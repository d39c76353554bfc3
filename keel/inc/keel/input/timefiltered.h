// Time-filtered hooks: each keeps the device's state of the previous frame and,
// per button, the time at which the current press began, so that game code can
// ask for presses, releases, hold times and changes once per frame.
#pragma once

#include "keel/input/devicehook.h"

namespace Keel {

// Wraps a pad, keyboard or mouse so that one frame can be compared with the one before. Each
// wrapper adds to its hook base a copy of earlier state, a press time per button or key, and the
// previous and current times. These start out as -1 for a press time and kNoTime for a time,
// meaning that nothing is recorded yet. The pad takes its records through Active, which lets
// LockableGamePad put a locked set in their place. Because the queries speak of frames, Update
// belongs once in each frame.
constexpr u32 kNoTime = 0xFFFFFFFFu;

class TimeFilteredGamePad : public GamePadHook {
 public:
  template <class Device>
  explicit TimeFilteredGamePad(Device* device) : GamePadHook(device) {
    // The array has no initializer, so without this loop the press times would be indeterminate.
    // m_Previous needs no such step, as PadState constructs itself.
    for (s32& t : m_PressTimes) t = -1;
  }

  const char* GetClassName() const override { return "TimeFilteredGamePad"; }
  bool IsA(const char* name) const override {
    return SameClassName(name, "TimeFilteredGamePad") || GamePadHook::IsA(name);
  }
  void ResetState() override;
  u32 UpdateConnection(u32 timeMs) override;
  void Update(u32 timeMs) override;

  virtual bool IsHeldFor(u32 b, u32 duration) const;
  virtual bool IsJustPressed(u32 b) const;
  virtual bool IsJustReleased(u32 b) const;
  virtual s32 GetHeldTime(u32 b) const;

  // The difference of two u8 values runs from -255 to 255, which needs a signed type wider than 8
  // bits.
  virtual s16 GetButtonValueDelta(u32 b) const;
  virtual PadVec2 GetStickDelta(u32 s) const;
  virtual PadVec3 GetAccelerationDelta(u32 a) const;
  virtual PadVec2 GetPair1Delta() const;
  virtual PadVec4 GetQuad1Delta() const;
  virtual PadVec2 GetPair0Delta() const;
  virtual f32 GetScalar1Delta() const;
  virtual PadVec4 GetQuad0Delta() const;
  virtual PadVec3 GetAngularSpeedDelta() const;
  virtual PadVec3 GetAngularSpeedAtDelta(u32 i) const;
  virtual PadVec3 GetMatrixOriginDelta() const;
  virtual PadMatrix33 GetMatrixDelta() const;
  virtual PadVec3 GetVectorADelta(u32 i) const;
  virtual PadVec3 GetVectorBDelta(u32 i) const;
  virtual bool HasScalar0Changed() const;
  virtual bool HasAngularSpeedChanged() const;
  virtual bool HasAngularSpeedAtChanged(u32 i) const;
  virtual bool HasMatrixOriginChanged() const;
  virtual bool HasMatrixChanged() const;
  virtual bool HasButtonValueChanged(u32 b) const;
  virtual bool HasStickChanged(u32 s) const;
  virtual bool HasAccelerationChanged(u32 a) const;
  virtual bool HasPair0Changed() const;
  virtual bool HasScalar1Changed() const;
  virtual bool HasQuad0Changed() const;
  virtual bool WasFlagAChanged() const;
  virtual bool WasFlagBChanged() const;

  const PadState& GetPreviousState() const { return m_Previous; }

 protected:
  // The record set the queries compare: live values, previous state, press times, times.
  struct Records {
    // Points at records owned by the hook, so a set is usable only while that object lives. Fetch
    // it afresh for each query rather than keeping it across an Update.
    const PadState* previous;
    const s32* pressTimes;
    u32 previousTime;
    u32 currentTime;
  };
  // Decides which records are compared. A query that read m_Previous or m_PressTimes directly
  // would miss the override in LockableGamePad.
  virtual Records Active() const { return {&m_Previous, m_PressTimes, m_PreviousTime, m_CurrentTime}; }
  u8 PreviousButton(const PadState& previous, u32 b) const;

  PadState m_Previous;
  // Holds one entry per button index, so an index has to be below 27 before it is used here.
  s32 m_PressTimes[PAD_BUTTON_COUNT];
  // Starts at 0xFFFFFFFF rather than 0, because 0 can be a real millisecond time.
  u32 m_PreviousTime = kNoTime;
  u32 m_CurrentTime = kNoTime;
};

class LockableGamePad : public TimeFilteredGamePad {
 public:
  template <class Device>
  explicit LockableGamePad(Device* device) : TimeFilteredGamePad(device) {
    // The locked set has press times of its own, which need the same start value as the live ones.
    for (s32& t : m_LockedPressTimes) t = -1;
  }

  const char* GetClassName() const override { return "LockableGamePad"; }
  bool IsA(const char* name) const override {
    // Asking a LockableGamePad for "TimeFilteredGamePad" fails the first comparison and succeeds
    // in the base call, so the object also passes for the classes it derives from.
    return SameClassName(name, "LockableGamePad") || TimeFilteredGamePad::IsA(name);
  }

  // The locked state while locked, else the live state.
  virtual const PadState& GetActiveState() const;
  bool IsLocked() const { return m_Lock != 0; }

  bool IsButtonDownAlt(u32 b) const override;
  bool IsButtonDown(u32 b) const override;
  u8 GetButtonValue(u32 b) const override;
  PadVec2 GetStick(u32 s) const override;
  // Reads from GetActiveState instead of the wrapped pad, so values taken while locked come from
  // one and the same record.
  PadVec2 GetPair0() const override { return GetActiveState().pair0; }
  f32 GetScalar1() const override { return GetActiveState().scalar1; }
  PadVec3 GetAcceleration(u32 a, u32 unit) const override;
  PadVec3 GetAccelerationRaw(u32 a) const override;
  PadVec2 GetPair1() const override { return GetActiveState().pair1; }
  PadVec4 GetQuad0() const override { return GetActiveState().quad0; }
  f32 GetScalar0() const override { return GetActiveState().scalar0; }
  bool GetFlagA() const override { return GetActiveState().flagA; }
  bool GetFlagB() const override { return GetActiveState().flagB; }
  PadVec3 GetAngularSpeed(u32 unit) const override;
  PadVec3 GetAngularSpeedRaw() const override { return GetActiveState().angularSpeeds[0]; }
  // An index of 2 or more gives a zero vector instead of reading past the two-element array. As i
  // is unsigned, the upper check is enough.
  PadVec3 GetVectorA(u32 i) const override { return i < 2 ? GetActiveState().vectorsA[i] : PadVec3{}; }
  PadVec3 GetVectorB(u32 i) const override { return i < 2 ? GetActiveState().vectorsB[i] : PadVec3{}; }
  PadVec3 GetMatrixOrigin() const override { return GetActiveState().matrixOrigin; }
  PadMatrix33 GetMatrix() const override { return GetActiveState().matrix; }

  PadVec4 GetQuad1Delta() const override;
  PadVec3 GetAngularSpeedAtDelta(u32 i) const override;
  bool HasAngularSpeedAtChanged(u32 i) const override;

 protected:
  // Has to choose by the same lock test as GetActiveState, or live values would be compared with a
  // locked previous state.
  Records Active() const override;

 private:
  // Begins a second set of records, kept apart so that the live set in the base class need not be
  // overwritten.
  PadState m_LockedState;
  PadState m_LockedPrevious;
  s32 m_LockedPressTimes[PAD_BUTTON_COUNT];
  u32 m_LockedPreviousTime = kNoTime;
  u32 m_LockedCurrentTime = kNoTime;
  u32 m_Lock = 0;  // nothing in this system sets the lock
};

class TimeFilteredKeyboard : public KeyboardHook {
 public:
  template <class Device>
  explicit TimeFilteredKeyboard(Device* device) : KeyboardHook(device) {
    // KeyStates is a plain struct without initializers, so the tag and the 256 key bytes are set
    // by hand. Zero keys mean that nothing counts as down before the first frame.
    m_Previous.tag = 19;
    for (u8& k : m_Previous.keys) k = 0;
    for (s32& t : m_PressTimes) t = -1;
  }

  const char* GetClassName() const override { return "TimeFilteredKeyboard"; }
  bool IsA(const char* name) const override {
    return SameClassName(name, "TimeFilteredKeyboard") || KeyboardHook::IsA(name);
  }
  // Not forwarded: the time-filter queries ask the wrapped keyboard.
  u8 MapKey(u32) const override { return 0; }
  // Asks the wrapped keyboard at the time of the call; lock states have no previous-frame record
  // here.
  bool IsCapsLockOn() const override { return Wrapped()->IsCapsLockOn(); }
  bool IsScrollLockOn() const override { return Wrapped()->IsScrollLockOn(); }
  bool IsNumLockOn() const override { return Wrapped()->IsNumLockOn(); }
  void ResetState() override;
  u32 UpdateConnection(u32 timeMs) override;
  void Update(u32 timeMs) override;

  virtual bool IsHeldFor(u32 key, u32 duration) const;
  virtual bool IsJustPressed(u32 key) const;
  virtual bool IsJustReleased(u32 key) const;
  virtual s32 GetHeldTime(u32 key) const;
  virtual s32 GetTransition(u32 key) const;

 protected:
  // The keys inside are in DirectInput order while callers use the engine's key codes, so a code
  // has to be mapped before it indexes this record.
  KeyStates m_Previous;
  s32 m_PressTimes[256];
  u32 m_PreviousTime = kNoTime;
  u32 m_CurrentTime = kNoTime;
};

// The engine's keyboard hook: also forwards MapKey to the keyboard.
class EngineKeyboard : public TimeFilteredKeyboard {
 public:
  template <class Device>
  explicit EngineKeyboard(Device* device) : TimeFilteredKeyboard(device) {}
  u8 MapKey(u32 key) const override { return Wrapped()->MapKey(key); }
};

class TimeFilteredMouse : public MouseHook {
 public:
  template <class Device>
  explicit TimeFilteredMouse(Device* device) : MouseHook(device) {
    // Neither array has an initializer: 0 marks a button as up, and -1 in the next loop marks it
    // as having no press time.
    for (u8& b : m_Previous) b = 0;
    for (s32& t : m_PressTimes) t = -1;
  }

  const char* GetClassName() const override { return "TimeFilteredMouse"; }
  bool IsA(const char* name) const override { return SameClassName(name, "TimeFilteredMouse") || MouseHook::IsA(name); }
  void ResetState() override;
  u32 UpdateConnection(u32 timeMs) override;
  void Update(u32 timeMs) override;

  virtual bool IsHeldFor(u32 b, u32 duration) const;
  virtual bool IsJustPressed(u32 b) const;
  virtual bool IsJustReleased(u32 b) const;
  virtual s32 GetHeldTime(u32 b) const;
  virtual s32 GetTransition(u32 b) const;

 protected:
  // Keeps the eight button bytes alone. Movement and wheel have no earlier copy in this class, so
  // it has nothing to compare them with.
  u8 m_Previous[NbMouseButtons];
  s32 m_PressTimes[NbMouseButtons];
  u32 m_PreviousTime = kNoTime;
  u32 m_CurrentTime = kNoTime;
};

}  // namespace Keel
