// The TIME_ script library: the frame clock's game time, frame time, suspension and time
// factor (FrameTimer's process-wide words), the high-resolution clock's real time and
// countdowns over both. Each function is a registry pair: the native declared here and
// the stack adapter built from it (TimePairs). Main thread.
#pragma once

#include "keel/core/types.h"

struct ScriptFunctionRecord;

f32 TIME_Get();
void TIME_Set(f32 seconds);
f32 TIME_GetDT();
// 1 when game time - start >= duration, else 0 (0 when either value is not a number).
s64 TIME_Elapsed(f32 start, f32 duration);
// Non-zero stops game time from advancing; 0 resumes it from where it stood.
void TIME_Suspend(s64 suspend);
// Stores the factor when it differs from the stored one (a factor that is not a number
// never compares equal, so it is always stored).
void TIME_SetFactor(f32 factor);
f32 TIME_GetFactor();
// With step = frame time: *value becomes 0 when step - *value >= 0, else *value - step.
void TIME_FloatDtDiminution(f32* value);
// The same with step = frame time x coefficient.
void TIME_FloatDtCoefDiminution(f32* value, f32 coefficient);
f32 TIME_RealGet();
s64 TIME_RealElapsed(f32 start, f32 duration);
// No effect: the adapter only pops its 4-byte argument.
void TIME_SetForceDT(u32 value);

// The library's pairs (owner 0, the script type) by ascending number.
const ScriptFunctionRecord* TimePairs(u32* count);
