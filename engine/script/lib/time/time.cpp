/*
 * Lets scripts read and steer the frame clock, read the real clock and run countdowns. No time is
 * stored here: the natives go straight to FrameTimer and the timer functions, so a change made
 * through one is seen by every other user of that clock. Both countdown natives share Diminish and
 * differ only in the step they pass.
 */
#include "engine/script/lib/time/time.h"

#include "engine/base/timer/timer.h"
#include "engine/script/scriptadapter.h"

namespace {

// value is left at 0 once the step covers it, else reduced by the step.
void Diminish(f32* value, f32 step) {
  // With a step of 0.016, a value of 0.01 becomes exactly 0 and 1.0 becomes 0.984. A negative
  // value also becomes 0, since 0.016 + 3 is not below 0. The pointer has to be valid.
  if (step - *value >= 0.0f) {
    *value = 0.0f;
  } else {
    *value -= step;
  }
}

}  // namespace

f32 TIME_Get() { return FrameTimer::GetGameTime(); }
void TIME_Set(f32 seconds) { FrameTimer::SetGameTime(seconds); }
f32 TIME_GetDT() { return FrameTimer::GetDeltaTime(); }

s64 TIME_Elapsed(f32 start, f32 duration) { return FrameTimer::GetGameTime() - start >= duration ? 1 : 0; }

void TIME_Suspend(s64 suspend) { FrameTimer::SetPaused(suspend != 0); }

void TIME_SetFactor(f32 factor) {
  if (factor != FrameTimer::GetTimeScale()) FrameTimer::SetTimeScale(factor);
}
f32 TIME_GetFactor() { return FrameTimer::GetTimeScale(); }

void TIME_FloatDtDiminution(f32* value) { Diminish(value, FrameTimer::GetDeltaTime()); }
void TIME_FloatDtCoefDiminution(f32* value, f32 coefficient) {
  Diminish(value, FrameTimer::GetDeltaTime() * coefficient);
}

f32 TIME_RealGet() { return TimerElapsedSeconds(); }
s64 TIME_RealElapsed(f32 start, f32 duration) { return TimerElapsedSeconds() - start >= duration ? 1 : 0; }

void TIME_SetForceDT(u32) {}

#define TIME_PAIR(number, native) ScriptFunctionPair<&native>(number, ScriptRegistry::kOwnerScript, #native)

const ScriptFunctionRecord* TimePairs(u32* count) {
  // Static, because the records are used after this returns; keep the numbers ascending.
  static const ScriptFunctionRecord kPairs[] = {
      TIME_PAIR(7150, TIME_Get),
      TIME_PAIR(7151, TIME_GetDT),
      TIME_PAIR(7152, TIME_Elapsed),
      TIME_PAIR(7153, TIME_Suspend),
      TIME_PAIR(7154, TIME_Set),
      TIME_PAIR(7155, TIME_SetFactor),
      TIME_PAIR(7156, TIME_GetFactor),
      TIME_PAIR(7157, TIME_FloatDtDiminution),
      TIME_PAIR(7158, TIME_FloatDtCoefDiminution),
      TIME_PAIR(7159, TIME_RealGet),
      TIME_PAIR(7160, TIME_RealElapsed),
      // Inert: the empty native.
      ScriptFunctionPairEmptyNative<&TIME_SetForceDT>(7161, ScriptRegistry::kOwnerScript, "TIME_SetForceDT"),
  };
  return ScriptPairTable(kPairs, count);
}

#undef TIME_PAIR
