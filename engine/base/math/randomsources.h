// The particle code's random sources and table sine reads, over the process-wide tables: unit values and
// integer ranges from the quick 17-bit generator (QuickRandom), the four-lane 16-bit colour-key generator,
// and sine/cosine pairs from the 1024-entry sine table. None of them is synchronised: main thread, or the
// thread that owns the particle update.
#pragma once

#include "engine/base/math/tables.h"

namespace mth {

// One quick-generator draw r (0 to 131071) as r × 1/131071 in single precision: 0 to 1, both included.
f32 RandomUnit();
// a + (r mod |b − a|) for one quick-generator draw r. When a equals b the draw is still taken and the answer
// is a (there is no range to take a remainder by).
s32 RandomIntRange(s32 a, s32 b);

// The table sine of an angle (the same entry FastSin reads).
inline f32 SinLookup(f32 angle) { return SineTable[SineTableIndex(angle)]; }
// The table sine and cosine of an angle; the cosine is the entry 256 places (a quarter turn) further on.
void SinCosLookup(f32 angle, f32& sine, f32& cosine);

// The engine's four-lane 16-bit generator (colour keys and other four-value draws): each step sets every
// lane to (lane × multiplier + increment) AND mask and yields lane × scale.
struct ColorKeyGenerator {
  f32 scale;
  u32 multiplier;
  u32 increment;
  u32 mask;
  u32 lanes[4];

  // One step: four values in 0..1.
  void Step(f32 out[4]);
};

// Scale 1/65535, multiplier 241, increment 1997, mask 65535; lanes 42, 119, 2113 and 65535 at start.
extern ColorKeyGenerator g_ColorKeyGenerator;

}  // namespace mth
