/*
 * Converts between millibels, linear gains and base-10 logarithms by finding two neighbouring
 * entries of a precomputed table and interpolating between them. Each conversion settles
 * out-of-range input first, so the lookup starts with the value bracketed by the table's ends.
 * FastPow works on the float's bit pattern instead, and ExtractChannel only copies samples.
 */
#include "slib/core/levels.h"

#include <cmath>
#include <cstring>

namespace SLib {

namespace {

constexpr u32 kLevelEntries = 256;
constexpr u32 kAmplitudeEntries = 512;
constexpr f32 kLowestAmplitude = 0.0076314984f;

struct LevelTable {
  s32 gain[kLevelEntries];
  s32 level[kLevelEntries];
  LevelTable() {
    for (u32 k = 0; k < kLevelEntries; ++k) {
      gain[k] = static_cast<s32>(k * 100000u / 128u);
      // The logarithm of 0 is minus infinity, which has no integer conversion, so k = 0 gets a
      // fixed floor.
      level[k] = k == 0 ? -8000000 : static_cast<s32>(std::trunc(2000000.0 * std::log10(k / 128.0)));
    }
  }
};

struct AmplitudeTable {
  f32 amplitude[kAmplitudeEntries];
  f32 logarithm[kAmplitudeEntries];
  AmplitudeTable() {
    for (u32 i = 0; i < kAmplitudeEntries; ++i) {
      // Linear from 1.0 to 0.1, then each entry is 1 % below the last, which keeps the relative
      // spacing fine at low amplitudes.
      const double a = i < 256 ? 1.0 - i * (0.9 / 255.0) : 0.099 * std::pow(0.99, static_cast<double>(i - 256));
      amplitude[i] = static_cast<f32>(a);
      logarithm[i] = static_cast<f32>(std::log10(a));
    }
  }
};

const LevelTable& Levels() {
  static const LevelTable table;
  return table;
}

const AmplitudeTable& Amplitudes() {
  static const AmplitudeTable table;
  return table;
}

s32 RoundHalfAway(f32 value) { return static_cast<s32>(value < 0.0f ? value - 0.5f : value + 0.5f); }

}  // namespace

s32 LevelTableGain(u32 k) { return k < kLevelEntries ? Levels().gain[k] : 0; }
s32 LevelTableLevel(u32 k) { return k < kLevelEntries ? Levels().level[k] : 0; }

f32 MillibelsToGain(s32 millibels) {
  const LevelTable& t = Levels();
  const s64 x = static_cast<s64>(millibels) * 1000;
  if (x >= t.level[kLevelEntries - 1]) return 2.0f;
  if (x <= t.level[0]) return 0.0f;
  // Keeps level[lo] < x <= level[hi]: -600 millibels gives x = -600000 and ends at entries 64 and
  // 65, a gain of about 0.5012.
  u32 lo = 0, hi = kLevelEntries - 1;
  while (hi - lo > 1) {
    const u32 mid = (lo + hi) / 2;
    if (t.level[mid] < x) lo = mid;
    else hi = mid;
  }
  const f32 gLo = static_cast<f32>(t.gain[lo]) * 0.00001f;
  const f32 gHi = static_cast<f32>(t.gain[hi]) * 0.00001f;
  const f32 lLo = static_cast<f32>(t.level[lo]) * 0.001f;
  const f32 lHi = static_cast<f32>(t.level[hi]) * 0.001f;
  return gLo + (gHi - gLo) / (lHi - lLo) * (static_cast<f32>(millibels) - lLo);
}

s32 GainToMillibels(f32 gain) {
  const LevelTable& t = Levels();
  const f32 c = gain * 100000.0f;
  // Huge gains and NaN are settled before any conversion to an integer.
  if (!(c > 0.0f)) return -10000;
  if (c >= static_cast<f32>(t.gain[kLevelEntries - 1])) return 600;
  const s32 rounded = RoundHalfAway(c);
  if (rounded <= 0) return -10000;
  if (rounded >= t.gain[kLevelEntries - 1]) return 600;
  const s32 k = RoundHalfAway(gain * 128.0f);
  // The gain may equal the segment's upper end: 0.5 gives k = 64 and rounded = 50000, equal to
  // gain[64], hence i = 63 and a result of -602.
  const u32 i = static_cast<u32>(t.gain[k] < rounded ? k : k - 1);
  const f32 gI = static_cast<f32>(t.gain[i]) * 0.00001f;
  const f32 gNext = static_cast<f32>(t.gain[i + 1]) * 0.00001f;
  const f32 lI = static_cast<f32>(t.level[i]) * 0.001f;
  const f32 lNext = static_cast<f32>(t.level[i + 1]) * 0.001f;
  return RoundHalfAway(lI + (lI - lNext) / (gI - gNext) * (gain - gI));
}

f32 Log10Amplitude(f32 amplitude) {
  if (amplitude >= 1.0f) return 0.0f;
  if (!(amplitude > kLowestAmplitude)) return -1000.0f;
  const AmplitudeTable& t = Amplitudes();
  u32 lo = 0, hi = kAmplitudeEntries - 1;
  while (hi - lo > 1) {
    const u32 mid = (lo + hi) / 2;
    if (amplitude - t.amplitude[mid] >= 0.0f) hi = mid;
    else lo = mid;
  }
  return t.logarithm[lo] + (t.logarithm[lo] - t.logarithm[hi]) / (t.amplitude[lo] - t.amplitude[hi]) *
                               (amplitude - t.amplitude[lo]);
}

// The bits scaled by 2^-23, less 127, approximate log2 of the base, and a parabola in the fraction
// corrects the error; the second half reverses this. Nothing clamps y, which must stay within
// about -126 to 128.
f32 FastPow(f32 base, f32 exponent) {
  u32 bits;
  std::memcpy(&bits, &base, sizeof(bits));
  const f32 x = static_cast<f32>(bits) * (1.0f / 8388608.0f) - 127.0f;
  // A whole x at or below 0 gives f = 1 rather than 0; the correction f - f * f is 0 for both.
  const s32 n = static_cast<s32>(x) - (x > 0.0f ? 0 : 1);
  const f32 f = x - static_cast<f32>(n);
  const f32 l = x + (f - f * f) * 0.346607f;
  const f32 y = l * exponent;
  const s32 m = static_cast<s32>(y) - (y > 0.0f ? 0 : 1);
  const f32 f2 = y - static_cast<f32>(m);
  const u32 result = static_cast<u32>(static_cast<s32>((y + 127.0f - (f2 - f2 * f2) * 0.33971f) * 8388608.0f));
  f32 out;
  std::memcpy(&out, &result, sizeof(out));
  return out;
}

// With first = 1 and step = 2 it reads samples 1, 3, 5 and so on; source must reach index first +
// (count - 1) * step.
void ExtractChannel(s16* destination, const s16* source, u32 byteCount, u32 first, u32 step) {
  const u32 count = byteCount / 2;
  for (u32 i = 0; i < count; ++i) destination[i] = source[first + i * step];
}

}  // namespace SLib
