// The particle code's random sources and table sine reads.
#include "engine/base/math/randomsources.h"

#include <cmath>
#include <cstdlib>

namespace mth {

namespace {

constexpr f32 kRandomSourcesUnitScale = 7.6294527e-6f;  // 1 / 131071

}  // namespace

ColorKeyGenerator g_ColorKeyGenerator = {1.0f / 65535.0f, 241u, 1997u, 65535u, {42u, 119u, 2113u, 65535u}};

f32 RandomUnit() { return static_cast<f32>(QuickRandom::Draw()) * kRandomSourcesUnitScale; }

s32 RandomIntRange(s32 a, s32 b) {
  const u32 value = QuickRandom::Draw();
  // The 64-bit difference cannot overflow, even across the full s32 range. Results run upward from
  // a even when b is smaller: a = 10 and b = 4 give 10 to 15.
  const s64 span = std::llabs(static_cast<s64>(b) - static_cast<s64>(a));
  if (span == 0) return a;
  return static_cast<s32>(static_cast<s64>(a) + static_cast<s64>(value % static_cast<u64>(span)));
}

void SinCosLookup(f32 angle, f32& sine, f32& cosine) {
  const u32 i = SineTableIndex(angle);
  sine = SineTable[i];
  // The mask wraps past the table's end: index 900 reads entry 132.
  cosine = SineTable[(i + kSineTableSize / 4) & (kSineTableSize - 1)];
}

void ColorKeyGenerator::Step(f32 out[4]) {
  for (u32 i = 0; i < 4; ++i) {
    // Lane 0 goes from 42 to 42 * 241 + 1997 = 12119, which yields about 0.185.
    lanes[i] = (lanes[i] * multiplier + increment) & mask;
    out[i] = static_cast<f32>(lanes[i]) * scale;
  }
}

}  // namespace mth
