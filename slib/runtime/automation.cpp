/*
 * Evaluates curves over elapsed time or an input value and turns the result into a mix's volume
 * offset or a field of an effect's parameter block. LevelAutomation advances on every Update,
 * while ParameterControl is moved between states by events and does its work in Apply. Both keep
 * their state, input and value from frame to frame and share the helpers for reading inputs,
 * ramping and wrapping. While a ramp runs, the member that held the curve position holds the
 * ramp's rate instead. Without an engine the frame time is 0, so timed parts stand still.
 */
#include "slib/mix/automation.h"

#include <cmath>
#include <cstring>

#include "engine/base/math/curve.h"
#include "keel/memory/ref32.h"
#include "slib/core/slibengine.h"
#include "slib/data/effectparams.h"
#include "slib/data/mixrecords.h"
#include "slib/objects/soundobject.h"

namespace SLib {
namespace {

// The result can be null, and each user tests it before evaluating.
const mth::Curve* ControlCurveOf(u32 reference) {
  return static_cast<const mth::Curve*>(Keel::FromRef32(reference));
}

// Copying the bits reads the word as a float without breaking the aliasing rules, which a pointer
// cast would.
f32 WordAsReal(u32 word) {
  f32 real;
  std::memcpy(&real, &word, sizeof(real));
  return real;
}

// Selectors 1 to 16: the sound's variables; 17 to 48: the global parameters. False for others.
bool ReadInput(u32 selector, const SoundObject& sound, const EngineBase* engine, f32* input) {
  if (selector >= 1 && selector <= SoundObject::kVariableCount) {
    *input = sound.variables[selector - 1];
    return true;
  }
  if (selector >= 17 && selector <= 48) {
    *input = engine ? engine->GetGlobalParameter(selector - 17) : 0.0f;
    return true;
  }
  // The input is left untouched here, so a caller keeps the value of an earlier frame.
  return false;
}

f32 FrameTimeOf(const EngineBase* engine) { return engine ? engine->GetFrameTimeStep() : 0.0f; }

// A ramp's step; true when the value reached the target (a rate of 0 is there already).
bool RampStep(f32& current, f32 rate, f32 target, f32 dt) {
  current += dt * rate;
  // The sign of the rate decides which side of the target counts as past it, and the result then
  // lands exactly on the target. From 0.9 at a rate of 1 towards 1.0, a step of 0.2 s reaches 1.1
  // and is set to 1.0.
  if ((rate > 0.0f && current >= target) || (rate < 0.0f && current <= target) || rate == 0.0f) {
    current = target;
    return true;
  }
  return false;
}

// Moves a time past either end of the span back inside it by whole spans.
f32 WrapInto(f32 time, f32 t0, f32 t1) {
  const f32 span = t1 - t0;
  // Written as a negation so that an empty, reversed or NaN span ends here, before anything is
  // divided by it.
  if (!(span > 0.0f)) return t1;
  // For a span of 0 to 2 and a time of 5, ceil(3 / 2) = 2 spans are taken off, which leaves 1.
  if (time > t1) time -= std::ceil((time - t1) / span) * span;
  if (time < t0) time += std::ceil((t0 - time) / span) * span;
  // Rounding in the steps above can leave the time just outside the span, so it is clamped as
  // well.
  return time < t0 ? t0 : time > t1 ? t1 : time;
}

}  // namespace

// A type not listed gives 0, and with that size Write refuses any field.
u32 ParameterBlockBytes(const EffectParams& set) {
  if (const auto* echo = dynamic_cast<const EchoParams*>(&set)) return sizeof(echo->block);
  if (const auto* reverb = dynamic_cast<const ReverbParams*>(&set)) return sizeof(reverb->block);
  if (const auto* eq = dynamic_cast<const EqParams*>(&set)) return sizeof(eq->block);
  if (const auto* flanger = dynamic_cast<const FlangerParams*>(&set)) return sizeof(flanger->block);
  if (const auto* distortion = dynamic_cast<const DistortionParams*>(&set)) return sizeof(distortion->block);
  if (const auto* compressor = dynamic_cast<const CompressorParams*>(&set)) return sizeof(compressor->block);
  return 0;
}

// ---- The level automation.

LevelAutomation::LevelAutomation(const DuckingDef& ducking) : m_Ducking(&ducking) {
  // Starts at the curve's left edge, so the value is already valid before the first Update.
  if (const mth::Curve* curve = ControlCurveOf(ducking.curve)) {
    input = curveTime = curve->minX;
    value = curve->Evaluate(curve->minX);
  }
}

void LevelAutomation::Update(SoundObject& mix, const EngineBase* engine) {
  const DuckingDef& ducking = *m_Ducking;
  const f32 dt = FrameTimeOf(engine);
  // A case that breaks still adds the held level at the end; one that returns adds nothing in this
  // frame.
  switch (state) {
    case kFollowing: {
      const mth::Curve* curve = ControlCurveOf(ducking.curve);
      if (!curve) return;
      if (ducking.inputSelector == 0) input += dt;
      else ReadInput(ducking.inputSelector, mix, engine, &input);
      // Closes a fixed fraction of the gap per call: with a smoothing of 0.25, an input of 2 moves
      // the curve time from 0 to 0.5. A smoothing of 1 follows the input exactly.
      curveTime += (input - curveTime) * ducking.inputSmoothing;
      const f32 t0 = curve->minX, t1 = curve->maxX;
      if (curveTime > t1 || curveTime < t0) {
        const f32 end = curveTime > t1 ? t1 : t0;
        if (ducking.endRule == kWrap) {
          curveTime = WrapInto(curveTime, t0, t1);
        } else if (ducking.endRule == kHold) {
          curveTime = end;
          value = curve->Evaluate(end);
          state = kHolding;
          break;
        } else if (ducking.endRule == kRamp) {
          // A ramp of no time is at its target at once.
          if (ducking.rampTime > 0.0f) {
            state = kRamping;
            // From here until the ramp ends, curveTime is the rate per second: going from 1 to 0
            // in 2 s gives -0.5. The first step is taken by the next Update.
            curveTime = (ducking.rampTarget - value) / ducking.rampTime;
          } else {
            value = ducking.rampTarget;
            state = kHolding;
          }
          break;
        } else {
          // Any other rule clamps but stays in kFollowing, so the level moves again once the input
          // returns to the span.
          curveTime = end;
        }
      }
      value = curve->Evaluate(curveTime);
      break;
    }
    case kHolding:
      break;
    case kRamping:
      if (RampStep(value, curveTime, ducking.rampTarget, dt)) state = kHolding;
      break;
    default:
      return;
  }
  // Added to the offset rather than assigned, so several automations on one mix sum up; a value of
  // -3.5 adds -350. With silentFlag set the state still advances but nothing is added.
  if (!ducking.silentFlag) mix.volumeOffset += static_cast<s32>(std::lround(value * 100.0f));
}

// ---- The run-time controls.

u32 ParameterControl::Key() const { return m_Record->words[0]; }
u32 ParameterControl::Flags() const { return m_Record->words[1]; }

bool ParameterControl::IsLevel(const ParameterControlDef& record) {
  const u32 kind = record.words[1] & kClassMask;
  return kind == 0x300 || kind == 0x500;
}

// Events 0 to 2 only move the state; event 3 evaluates the curve and writes the result.
void ParameterControl::OnEvent(u32 event, const SoundObject& sound, EffectParams* set, const EngineBase* engine) {
  const u32 flags = Flags();
  const bool elapsed = (flags & kSelectorMask) == kElapsedTime;
  switch (event) {
    case 0: state = kIdle; break;
    case 1:
      // A control already running is left alone, so a repeated start does not set its elapsed time
      // back to 0.
      if ((flags & kStartOnPlay) && state != kRunning) {
        if (elapsed) input = 0.0f;
        state = kRunning;
      }
      break;
    case 2:
      // kStartDisabled takes precedence over kRestartOnStop when a record has both.
      if (flags & kStartDisabled) {
        state = kDisabled;
      } else if (flags & kRestartOnStop) {
        if (elapsed) input = 0.0f;
        state = kRunning;
      }
      break;
    case 3: Apply(sound, set, engine); break;
    default: break;
  }
}

// Returns the state from before the change. Switching on does not lift kDisabled, while event 1
// can.
u32 ParameterControl::Activate(bool on) {
  const u32 before = state;
  if (on) {
    if (state == kIdle || state == kRamping || state == kFinished) state = kRunning;
  } else {
    state = (Flags() & kStartDisabled) ? kDisabled : kIdle;
  }
  return before;
}

void ParameterControl::Apply(const SoundObject& sound, EffectParams* set, const EngineBase* engine) {
  if (state == kIdle || state == kDisabled) return;
  // Without a curve the value stays as it is and is still written below.
  const mth::Curve* curve = ControlCurveOf(m_Record->words[ParameterControlDef::kCurveWord]);
  if (curve) {
    const u32 flags = Flags();
    const f32 divisor = WordAsReal(m_Record->words[5]);
    const f32 rampTime = WordAsReal(m_Record->words[3]);
    const f32 target = WordAsReal(m_Record->words[4]);
    const f32 dt = FrameTimeOf(engine);
    if (state == kRunning) {
      const u32 selector = flags & kSelectorMask;
      if (selector == kElapsedTime) {
        // A divisor of 0 means no scaling. With a divisor of 4 the input reaches 1 after 4 s.
        input += divisor != 0.0f ? dt / divisor : dt;
      } else if (ReadInput(selector, sound, engine, &input) && divisor != 0.0f) {
        // Done only after a fresh read; dividing a kept input again in each frame would shrink it
        // towards 0.
        input /= divisor;
      }
      const f32 t0 = curve->minX, t1 = curve->maxX;
      if (input > t1 || input < t0) {
        const f32 end = input > t1 ? t1 : t0;
        // The end flags are tested in a fixed order and the first one set wins. With none set, the
        // value stays as last evaluated while the input is outside the span.
        if (flags & kHoldAtEnd) {
          input = end;
          value = curve->Evaluate(end);
        } else if (flags & kHoldAndFinish) {
          input = end;
          value = curve->Evaluate(end);
          state = kFinished;
        } else if (flags & kRampAtEnd) {
          // A ramp of no time is at its target at once.
          if (rampTime > 0.0f) {
            state = kRamping;
            // While the state is kRamping, input holds the rate per second and no longer a curve
            // position.
            input = (target - value) / rampTime;
          } else {
            value = target;
            state = kFinished;
          }
        } else if (flags & kWrapAtEnd) {
          input = WrapInto(input, t0, t1);
          value = curve->Evaluate(input);
        }
      } else {
        value = curve->Evaluate(input);
      }
    }
    // Also reached in the call that started the ramp, so its first step happens in the same frame.
    if (state == kRamping && RampStep(value, input, target, dt)) state = kFinished;
  }
  Write(set);
}

void ParameterControl::Write(EffectParams* set) const {
  void* block = set ? set->GetBlock() : nullptr;
  if (!block) return;
  const u32 offset = m_Record->words[6];
  const u32 bytes = ParameterBlockBytes(*set);
  u32 width = 0;
  // All members begin at the union's first byte, so copying the first width bytes picks out the
  // member that was set.
  union {
    s32 integer;
    f32 real;
    s16 half;
    u8 byte;
  } field{};
  switch (Flags() & kTypeMask) {
    case 0x1000:
    case 0x2000:
      field.integer = static_cast<s32>(std::lround(value));
      width = 4;
      break;
    case 0x3000:
      field.real = value;
      width = 4;
      break;
    case 0x4000:
      field.integer = static_cast<s32>(std::lround(value * 100.0f));
      width = 4;
      break;
    case 0x5000:
    case 0x6000:
      field.half = static_cast<s16>(std::lround(value));
      width = 2;
      break;
    case 0x7000:
    case 0x8000:
      field.byte = static_cast<u8>(std::lround(value));
      width = 1;
      break;
    default:
      return;
  }
  // A field that would end past the block is not written.
  if (offset > bytes || width > bytes - offset) return;
  std::memcpy(static_cast<u8*>(block) + offset, &field, width);
}

}  // namespace SLib
