// What moves a mix's levels and effect parameters over time: the level automation, made from the
// mix's ducking, which follows a curve along an input (elapsed time, one of the mix's sound
// variables or a global sound parameter) and adds its level to the mix's volume every frame;
// and the run-time controls, one per level-class control record of an effect parameter set,
// each driving one field of the set's block from its curve. Both handle an input that leaves
// the curve's span by wrapping, holding, finishing or ramping to a target. Main thread.
#pragma once

#include "keel/core/types.h"

namespace mth {
struct Curve;
}

namespace SLib {

class EffectParams;
class EngineBase;
class SoundObject;
struct DuckingDef;
struct ParameterControlDef;

// The bytes of a parameter set's block (0 for a set without one).
u32 ParameterBlockBytes(const EffectParams& set);

class LevelAutomation {
 public:
  enum State : u32 { kFollowing = 0, kHolding = 1, kRamping = 2 };
  // End rules of the ducking.
  static constexpr u32 kWrap = 0;
  static constexpr u32 kHold = 1;
  static constexpr u32 kRamp = 3;

  // Starts at the curve's start time and its value there (0 without a curve). The ducking
  // outlives the automation (both belong to the mix).
  explicit LevelAutomation(const DuckingDef& ducking);

  // The frame step: follows the curve (only with one), holds or ramps, then, unless the
  // ducking is silent, adds the value (dB, in hundredths) to the mix's volume offset. The
  // engine gives the frame time and the global parameters (none without it).
  void Update(SoundObject& mix, const EngineBase* engine);

  u32 state = kFollowing;
  f32 input = 0.0f;
  f32 curveTime = 0.0f;  // while ramping: the ramp rate, dB a second
  f32 value = 0.0f;      // dB

 private:
  const DuckingDef* m_Ducking;
};

// A run-time control of one control record. The record's words: 0 the key, 1 the flags, 2 the
// curve, 3 the ramp time, 4 the ramp target, 5 the input divisor, 6 the block offset.
class ParameterControl {
 public:
  enum State : u32 { kIdle = 0, kRunning = 1, kRamping = 2, kFinished = 3, kDisabled = 4 };
  static constexpr u32 kSelectorMask = 0xFF;
  static constexpr u32 kClassMask = 0xF00;
  static constexpr u32 kTypeMask = 0xF000;
  static constexpr u32 kRestartOnStop = 0x100000;
  static constexpr u32 kStartOnPlay = 0x1000000;
  static constexpr u32 kStartDisabled = 0x2000000;
  static constexpr u32 kWrapAtEnd = 0x10000000;
  static constexpr u32 kHoldAndFinish = 0x20000000;
  static constexpr u32 kRampAtEnd = 0x40000000;
  static constexpr u32 kHoldAtEnd = 0x80000000;
  static constexpr u32 kElapsedTime = 49;

  // The record stays the set's (it outlives the control).
  explicit ParameterControl(const ParameterControlDef& record) : m_Record(&record) {}

  // The level classes (3 and 5), the only records a mix runs.
  static bool IsLevel(const ParameterControlDef& record);
  // Events of the mix: 0 made, 1 played, 2 stopped, 3 the frame (Apply).
  void OnEvent(u32 event, const SoundObject& sound, EffectParams* set, const EngineBase* engine);
  // Switched on (an idle, ramping or finished control runs again) or off (idle, or disabled
  // when the record says it starts disabled). Answers the state before.
  u32 Activate(bool on);
  // Moves the value along the input and writes it into the set's block at the record's offset,
  // as the record's field type says; nothing while idle or disabled, and nothing for a field
  // that would end past the block.
  void Apply(const SoundObject& sound, EffectParams* set, const EngineBase* engine);

  u32 Key() const;
  u32 Flags() const;

  f32 input = 0.0f;  // while ramping: the ramp rate a second
  f32 value = 0.0f;
  u32 state = kIdle;

 private:
  void Write(EffectParams* set) const;
  const ParameterControlDef* m_Record;
};

}  // namespace SLib
