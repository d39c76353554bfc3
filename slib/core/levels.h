// Level conversions and small numeric helpers of the sound engine. Levels are millibels
// (hundredths of a decibel, -10000 silence); gains are linear and never above 2.0. Both
// conversions interpolate in a 256-entry table of gain k/128 against its level, built once
// from its rule; the amplitude logarithm interpolates in a 512-entry table of amplitudes
// from 1.0 down to 0.0076314984. Any thread once the tables exist (they are built on first
// use, thread-safely).
#pragma once

#include "keel/core/types.h"

namespace SLib {

// 2.0 at 598.66 millibels and above, 0.0 at -8000 and below, else interpolated.
f32 MillibelsToGain(s32 millibels);
// 600 for a gain of 1.99218 and above, -10000 for a gain that rounds to 0 in units of
// 0.00001, else interpolated and rounded half away from zero. Gives m back for every level
// m from -4000 to 598.
s32 GainToMillibels(f32 gain);
// 0.0 at 1.0 and above, -1000.0 at 0.0076314984 and below, else interpolated.
f32 Log10Amplitude(f32 amplitude);
// base to the power exponent for a positive base, within about 1 %.
f32 FastPow(f32 base, f32 exponent);
// Writes byteCount / 2 samples: destination[i] = source[first + i * step].
void ExtractChannel(s16* destination, const s16* source, u32 byteCount, u32 first, u32 step);

// The level table's entries (k below 256): gain k / 128 in units of 0.00001, truncated, and
// its level in units of 0.001 millibel, truncated toward zero (-8000000 at k = 0).
s32 LevelTableGain(u32 k);
s32 LevelTableLevel(u32 k);

}  // namespace SLib
