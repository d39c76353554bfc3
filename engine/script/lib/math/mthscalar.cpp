// MTH_ natives over scalars: floats, integers, the two random generators, curves,
// running averages, array resets and bit sets.
#include <cmath>
#include <cstring>

#include "engine/base/math/constants.h"
#include "engine/base/math/curve.h"
#include "engine/base/math/randomseed.h"
#include "engine/base/math/tables.h"
#include "engine/script/lib/math/mth.h"
#include "engine/script/scriptadapter.h"

namespace {

constexpr f32 kNullEpsilon = 0.0001f;
// 1 / (2 pi). An angle times this is a number of turns, whose whole part MTH_AvgAngleUpdate takes
// off.
constexpr f32 kInvTwoPi = 0.15915494f;

// Script integers are 32-bit: natives take them sign-extended and answer them so.
s32 Int(s64 v) { return static_cast<s32>(v); }
s64 Wide(s32 v) { return v; }

// x clamped to [-1, 1]; not a number counts as 1.
f32 UnitClamp(f32 x) {
  // The test is negated because comparisons with not a number are false: x > 1.0f would let such a
  // value through to the arc functions.
  if (!(x <= 1.0f)) return 1.0f;
  return x < -1.0f ? -1.0f : x;
}

// The scalar running-average step of one component; W is not 0.
f32 AverageStep(f32 avg, f32 last, f32 lastStep, f32 step, f32 value, f32 w) {
  // The new interval counts as a trapezium, (last + value) / 2 x step, the previous one adds half
  // its step times the last sample's distance from the average, and the rest of the window is
  // weighted with the old average. A constant input is kept: with avg, last and value all c, the
  // sum is w x c.
  return (((last - avg) * lastStep + (last + value) * step) * 0.5f + (w - step) * avg) / w;
}

// Widens a window shorter than the step to the step, so that the old average's weight, w - step,
// does not turn negative. A step of 0.1 with a window of 0 gives 0.1; both at 0 give 0, which
// callers must test before dividing.
f32 AverageWindow(f32 step, f32 window) { return window - step < 0.0f ? step : window; }

}  // namespace

// ---- Floats ---------------------------------------------------------------------------

f32 MthTrunc(f32 q) {
  // Converting a float outside the s32 range is undefined in C++, so the range is tested first.
  // The upper bound is exclusive because 2147483648 does not fit, and the negated form also
  // catches not a number.
  if (!(q >= -2147483648.0f && q < 2147483648.0f)) return -2147483648.0f;
  return static_cast<f32>(static_cast<s32>(q));
}

f32 MthRoundQuotient(f32 q) { return MthTrunc(q > 0.0f ? q + 0.5f : q - 0.5f); }

f32 MthBlendFactor(f32 t) {
  if (!(t <= 1.0f)) return 1.0f;
  return t < 0.0f ? 0.0f : t;
}

f32 MTH_FloatAbs(f32 x) { return std::fabs(x); }
// Not a number fails the comparison and so answers -1.
f32 MTH_FloatSign(f32 x) { return x >= 0.0f ? 1.0f : -1.0f; }
f32 MTH_FloatSqrt(f32 x) { return std::sqrt(x); }
f32 MTH_FloatSin(f32 angle) { return std::sin(angle); }
f32 MTH_FloatCos(f32 angle) { return std::cos(angle); }
f32 MTH_FloatTan(f32 angle) { return std::tan(angle); }
// Without the clamp, a cosine or sine that rounding has pushed slightly past 1 would give not a
// number instead of the end of the range.
f32 MTH_FloatASin(f32 x) { return std::asin(UnitClamp(x)); }
f32 MTH_FloatACos(f32 x) { return std::acos(UnitClamp(x)); }
f32 MTH_FloatATan(f32 x) { return std::atan(x); }
f32 MTH_FloatATan2(f32 y, f32 x) { return static_cast<f32>(std::atan2(static_cast<f64>(y), static_cast<f64>(x))); }
f32 MTH_FloatTanH(f32 x) { return static_cast<f32>(std::tanh(static_cast<f64>(x))); }
f32 MTH_FloatExp(f32 x) { return std::exp(x); }
f32 MTH_FloatLn(f32 x) { return std::log(x); }
f32 MTH_FloatPow(f32 base, f32 exponent) { return std::pow(base, exponent); }
// When either argument is not a number the difference is too, the test fails and b is returned, so
// the order of arguments matters; MTH_FloatMax behaves the same way.
f32 MTH_FloatMin(f32 a, f32 b) { return b - a >= 0.0f ? a : b; }
f32 MTH_FloatMax(f32 a, f32 b) { return a - b >= 0.0f ? a : b; }

// Orders a and b first, then places c against them: for (1, 5, c), a c of 9 gives 5, a c of 3
// gives 3 and a c of 0 gives 1.
f32 MTH_FloatMid(f32 a, f32 b, f32 c) {
  if (b > a) return c > b ? b : (c > a ? c : a);
  return c < b ? b : (c < a ? c : a);
}

f32 MTH_FloatLimit(f32 value, f32 min, f32 max) {
  // The order shows when min exceeds max: with min 10 and max 3, a value of 5 gives 3 while a
  // value of 2 passes this test and gives 10. Not a number fails both tests and is returned as it
  // is.
  if (max - value < 0.0f) return max;
  if (value - min < 0.0f) return min;
  return value;
}

f32 MTH_FloatBlend(f32 a, f32 b, f32 t) { return a + (b - a) * MthBlendFactor(t); }

f32 MTH_FloatRatioGet(f32 min, f32 max, f32 value) {
  const f32 range = max - min;
  // An empty or reversed range answers 0 instead of dividing by it. The ratio is not clamped: 15
  // in the range 0 to 10 gives 1.5.
  return range > 0.0f ? (value - min) / range : 0.0f;
}

// Truncation toward zero gives the result the sign of a: for -7 and 3 the quotient becomes -2,
// leaving -1. With b at 0 the product is zero, so a finite a comes back unchanged.
f32 MTH_FloatModulo(f32 a, f32 b) { return a - MthTrunc(a / b) * b; }
f32 MTH_FloatTrunc(f32 value, f32 step) { return MthTrunc(value / step) * step; }

f32 MTH_FloatRound(f32 value, f32 step) {
  // For 7.3 and a step of 0.5 the quotient 14.6 rounds to 15, giving 7.5. A step of 0 gives zero,
  // not the value.
  return MthRoundQuotient(value / step) * step;
}

s64 MTH_FloatNullEpsilon(f32 x) { return std::fabs(x) <= kNullEpsilon ? 1 : 0; }
// The tolerance's sign is ignored and the bound is inclusive, so -0.5 accepts values from -0.5 to
// 0.5.
s64 MTH_FloatNullToler(f32 value, f32 tolerance) { return std::fabs(tolerance) >= std::fabs(value) ? 1 : 0; }
s64 MTH_FloatIsValid(f32 x) { return std::isfinite(x) ? 1 : 0; }

// ---- Integers -------------------------------------------------------------------------

s64 MTH_IntAbs(s64 x) {
  const s32 v = Int(x);
  // Negated as unsigned because the most negative integer has no positive counterpart and signed
  // negation would overflow; here 0x80000000 wraps to itself.
  return Wide(v < 0 ? static_cast<s32>(0u - static_cast<u32>(v)) : v);
}
s64 MTH_IntSign(s64 x) { return Int(x) < 0 ? -1 : 1; }
s64 MTH_IntMin(s64 a, s64 b) { return Int(a) < Int(b) ? Wide(Int(a)) : Wide(Int(b)); }
s64 MTH_IntMax(s64 a, s64 b) { return Int(a) > Int(b) ? Wide(Int(a)) : Wide(Int(b)); }

s64 MTH_IntModulo(s64 a, s64 b) {
  const s32 x = Int(a), y = Int(b);
  if (y == 0 || y == -1) return 0;  // -1 also covers the most negative integer's overflow
  return Wide(x % y);
}

s64 MTH_UIntShiftL(s64 value, s64 count) {
  // Only the low five bits of the count are used, since shifting a 32-bit value by 32 or more is
  // undefined: a count of 32 leaves the value alone and 33 shifts by one.
  return Wide(static_cast<s32>(static_cast<u32>(value) << (static_cast<u32>(count) & 31u)));
}
s64 MTH_UIntShiftR(s64 value, s64 count) {
  // The shift is done unsigned, so zeros enter from the left: -1 shifted by 28 gives 15. The
  // 32-bit result is then sign-extended, so a count of 0 still answers -1.
  return Wide(static_cast<s32>(static_cast<u32>(value) >> (static_cast<u32>(count) & 31u)));
}

// ---- Random numbers -------------------------------------------------------------------

f32 MTH_FloatRand(f32 min, f32 max) { return min + (max - min) * mth::QuickRandom::TableNext(); }

s64 MTH_IntRand(s64 min, s64 max) {
  // Drawn before the width is known, so the generator advances even when min equals max and the
  // draw is not used.
  const u32 draw = mth::QuickRandom::Draw();
  const s32 lo = Int(min);
  // The subtraction is done unsigned so that far-apart bounds wrap instead of overflowing. For 2
  // and 5 the width is 3 and the results are 2 to 4, max itself left out; for 5 and 2 the width is
  // also 3, counted up from 5.
  const s32 span = static_cast<s32>(static_cast<u32>(Int(max)) - static_cast<u32>(lo));
  const u32 width = span < 0 ? 0u - static_cast<u32>(span) : static_cast<u32>(span);
  if (width == 0) return Wide(lo);
  return Wide(static_cast<s32>(static_cast<u32>(lo) + draw % width));
}

void MTH_RandSeedSet(s64 seed) {
  if (mth::RandomSeedImplementation* random = mth::GetRandomSeed()) random->Seed(static_cast<u32>(seed));
}

f32 MTH_FloatRandSeed(f32 min, f32 max) {
  mth::RandomSeedImplementation* random = mth::GetRandomSeed();
  return random ? random->RandomFloat(min, max) : min;
}

s64 MTH_IntRandSeed(s64 min, s64 max) {
  mth::RandomSeedImplementation* random = mth::GetRandomSeed();
  if (!random) return Wide(Int(min));
  return Wide(static_cast<s32>(random->RandomInt(static_cast<u32>(min), static_cast<u32>(max))));
}

// ---- Curves ---------------------------------------------------------------------------

f32 MTH_FloatCurve(const mth::Curve* c, f32 t) { return c ? c->Evaluate(t) : 0.0f; }
u32 MTH_ColorCurve(const mth::Curve* c, f32 t) { return c ? c->EvaluateColor(t) : 0u; }
f32 MTH_FloatCurveMinXGet(const mth::Curve* c) { return c ? c->minX : 0.0f; }
f32 MTH_FloatCurveMaxXGet(const mth::Curve* c) { return c ? c->maxX : 0.0f; }
f32 MTH_FloatCurveMinYGet(const mth::Curve* c) { return c ? c->minY : 0.0f; }
f32 MTH_FloatCurveMaxYGet(const mth::Curve* c) { return c ? c->maxY : 0.0f; }

// The key count is widened to s64 before the subtraction, so counts of 0 and 1 give limits of -2
// and -1 and every index is refused.
void MTH_FloatCurvePointGet(const mth::Curve* c, s64 index, MthVec* out) {
  // The last key is not reachable: indices run from 0 to key count - 2.
  if (!c || !c->keys || index < 0 || index > static_cast<s64>(c->keyCount) - 2) {
    *out = {0.0f, 0.0f, 0.0f};
    return;
  }
  // Keys hold fractions of the curve's ranges, which are scaled back here: with minX 10 and maxX
  // 20, a time of 0.25 gives x = 12.5.
  const mth::CurveKey& key = c->keys[index];
  *out = {c->minX + (c->maxX - c->minX) * key.time, c->minY + (c->maxY - c->minY) * key.value, 0.0f};
}

void MTH_FloatCurveMarkerSet(mth::Curve* c, f32 marker) {
  if (!c) return;
  c->flags |= mth::Curve::kMarker;
  c->marker = marker;
}

// ---- Running averages -----------------------------------------------------------------

void MTH_AvgInit(MthVec* state, f32 value) { *state = {value, value, 0.0f}; }
void MTH_AvgAngleInit(MthVec* state, f32 angle) { MTH_AvgInit(state, angle); }

// After an init at 0, a step of 1 with value 4 and window 4 gives (0 + 4) x 1 / 2 / 4 = 0.5 and
// leaves the state (0.5, 4, 1). The average is worked out before the state is replaced, as it
// needs the previous sample and step.
f32 MTH_AvgUpdate(MthVec* state, f32 step, f32 value, f32 window) {
  const f32 w = AverageWindow(step, window);
  const f32 avg = w != 0.0f ? AverageStep(state->x, state->y, state->z, step, value, w) : state->x;
  *state = {avg, value, step};
  return avg;
}

f32 MTH_AvgAngleUpdate(MthVec* state, f32 step, f32 angle, f32 window) {
  const f32 w = AverageWindow(step, window);
  // Averaging the angles as plain numbers fails across the wrap: 0.1 and 6.2 would give 3.15,
  // nearly the opposite direction, while their unit vectors give about 0.01.
  const f64 last = state->y;
  // The direction of the mean of the two unit vectors.
  f32 m = static_cast<f32>(std::atan2((std::sin(static_cast<f64>(angle)) - std::sin(last)) * 0.5 + std::sin(last),
                                      (std::cos(static_cast<f64>(angle)) - std::cos(last)) * 0.5 + std::cos(last)));
  // Adds a turn to the smaller of the two when they lie more than pi apart, so the average takes
  // the short way round: from 0.1 toward 6.2 it starts at about 6.38 and moves down by 0.18 at
  // most, not up by 6.1.
  f32 a = state->x;
  if (a - m > mth::Pi)
    m += mth::TwoPi;
  else if (a - m < -mth::Pi)
    a += mth::TwoPi;
  // A zero window (with a zero step) keeps the average where it was.
  f32 r = w != 0.0f ? (m - a) * (step / w) + a : a;
  // Takes off whole turns; the remainder keeps the sign of r, so a negative one needs one more
  // turn to land in the range.
  r -= MthTrunc(r * kInvTwoPi) * mth::TwoPi;
  if (r < 0.0f) r += mth::TwoPi;
  *state = {r, angle, step};
  return r;
}

f32 MTH_AvgValueGet(const MthVec* state) { return state->x; }
f32 MTH_AvgAngleValueGet(const MthVec* state) { return state->x; }

// The vector state in the matrix's first seven floats: average, last step, last sample.
void MTH_AvgVecInit(MthMat* state, const MthVec* value) {
  // Copied before the first write, so value may point into the state itself.
  const MthVec v = *value;
  state->m[0][0] = v.x;
  state->m[0][1] = v.y;
  state->m[0][2] = v.z;
  state->m[0][3] = 0.0f;
  state->m[1][0] = v.x;
  state->m[1][1] = v.y;
  state->m[1][2] = v.z;
}

void MTH_AvgVecUpdate(MthMat* state, f32 step, const MthVec* value, f32 window, MthVec* out) {
  const MthVec v = *value;
  const f32 w = AverageWindow(step, window);
  // Kept aside because all three components need the previous step, and the state takes the new
  // one at the end.
  const f32 lastStep = state->m[0][3];
  const f32 sample[3] = {v.x, v.y, v.z};
  f32 avg[3] = {0.0f, 0.0f, 0.0f};
  if (w != 0.0f)
    for (int i = 0; i < 3; ++i) avg[i] = AverageStep(state->m[0][i], state->m[1][i], lastStep, step, sample[i], w);
  for (int i = 0; i < 3; ++i) {
    state->m[0][i] = avg[i];
    state->m[1][i] = sample[i];
  }
  state->m[0][3] = step;
  *out = {avg[0], avg[1], avg[2]};
}

void MTH_AvgVecValueGet(const MthMat* state, MthVec* out) { *out = state->GetRow(0); }

// ---- Arrays ---------------------------------------------------------------------------

void MTH_ArrayIntReset(s32* array, s64 count) {
  count = ScriptArgumentExtents::Elements(array, count);
  // The test also guards the conversion: a negative count cast to size_t would become an enormous
  // length.
  if (count > 0) std::memset(array, 0, static_cast<size_t>(count) * sizeof(s32));
}
void MTH_ArrayFloatReset(f32* array, s64 count) {
  count = ScriptArgumentExtents::Elements(array, count);
  for (s64 i = 0; i < count; ++i) array[i] = 0.0f;
}
void MTH_ArrayObjectReset(u32* array, s64 count) {
  count = ScriptArgumentExtents::Elements(array, count);
  if (count > 0) std::memset(array, 0, static_cast<size_t>(count) * sizeof(u32));
}
void MTH_ArrayModifierReset(u32* array, s64 count) { MTH_ArrayObjectReset(array, count); }
void MTH_ArrayVectorReset(MthVec* array, s64 count) {
  count = ScriptArgumentExtents::Elements(array, count);
  for (s64 i = 0; i < count; ++i) array[i] = {0.0f, 0.0f, 0.0f};
}

namespace {

// The words the script's array holds from its first element (no bound for a direct call):
// a bit beyond them reads 0 and is not written.
u64 WordsHeld(const s32* array) { return ScriptArgumentExtents::Of(array, 0xFFFFFFFFu) / 4; }

// Bit words are read and written as unsigned so that bit 31 is an ordinary bit.
u32 LoadWord(const s32* array, u64 word) {
  if (word >= WordsHeld(array)) return 0;
  u32 v;
  std::memcpy(&v, &array[word], 4);
  return v;
}
void StoreWord(s32* array, u64 word, u32 v) {
  if (word < WordsHeld(array)) std::memcpy(&array[word], &v, 4);
}

// n must not be negative, as the cast would turn it into a huge word number; callers filter that
// first. Bit 70 is bit 6 of word 2.
bool BitIsSet(const s32* array, s64 n) { return (LoadWord(array, static_cast<u64>(n) >> 5) >> (n & 31)) & 1u; }

// Applies "or mask" (set) or "and not mask" (clear) to one word.
void ChangeBits(s32* array, u64 word, u32 mask, bool set) {
  const u32 v = LoadWord(array, word);
  StoreWord(array, word, set ? v | mask : v & ~mask);
}

void BitRange(s32* array, s64 from, s64 to, bool set) {
  // Checked before from is raised to 0, so a range wholly below zero changes nothing, while -5 to
  // 3 acts on bits 0 to 3.
  if (to < 0 || from > to) return;
  if (from < 0) from = 0;
  const u64 held = WordsHeld(array);
  const u64 wf = static_cast<u64>(from) >> 5;
  if (wf >= held) return;
  // A range past the array ends with its last word.
  const bool past = (static_cast<u64>(to) >> 5) >= held;
  // held - 1 cannot wrap: the return above has established that at least one word is held.
  const u64 wt = past ? held - 1 : static_cast<u64>(to) >> 5;
  // For bits 30 to 65, low is 0xC0000000 in word 0 and high is 3 in word 2, with word 1 filled
  // whole between them.
  const u32 low = ~0u << (from & 31);                     // bits from mod 32 .. 31
  const u32 high = past ? ~0u : ~0u >> (31 - (to & 31));  // bits 0 .. to mod 32
  // Within one word both masks apply at once: bits 3 to 5 give 0xFFFFFFF8 and 0x3F, together 0x38.
  // Applying them in turn would change bits outside the range.
  if (wf == wt) {
    ChangeBits(array, wf, low & high, set);
    return;
  }
  ChangeBits(array, wf, low, set);
  for (u64 w = wf + 1; w < wt; ++w) StoreWord(array, w, set ? ~0u : 0u);
  ChangeBits(array, wt, high, set);
}

}  // namespace

void MTH_ArrayIntBitSet(s32* array, s64 n) {
  if (n >= 0) ChangeBits(array, static_cast<u64>(n) >> 5, 1u << (n & 31), true);
}
void MTH_ArrayIntBitClear(s32* array, s64 n) {
  if (n >= 0) ChangeBits(array, static_cast<u64>(n) >> 5, 1u << (n & 31), false);
}
void MTH_ArrayIntBitChange(s32* array, s64 n) {
  if (n < 0) return;
  const u64 word = static_cast<u64>(n) >> 5;
  StoreWord(array, word, LoadWord(array, word) ^ (1u << (n & 31)));
}
s64 MTH_ArrayIntBitTest(const s32* array, s64 n) { return n >= 0 && BitIsSet(array, n) ? 1 : 0; }
void MTH_ArrayIntBitSetRange(s32* array, s64 from, s64 to) { BitRange(array, from, to, true); }
void MTH_ArrayIntBitClearRange(s32* array, s64 from, s64 to) { BitRange(array, from, to, false); }

s64 MTH_ArrayIntBitAnd(const s32* bits, const s32* numbers, const s32* wanted, s64 count, s64 skip) {
  // The count passes through the extents of both arrays because i indexes both; bits has its own
  // bound in LoadWord.
  count = ScriptArgumentExtents::Elements(wanted, ScriptArgumentExtents::Elements(numbers, count));
  bool compared = false;
  for (s64 i = 0; i < count; ++i) {
    const s32 b = numbers[i];
    // skip is narrowed to 32 bits to compare like with like, and negative numbers are left out
    // before BitIsSet, which cannot take them.
    if (b == Int(skip) || b < 0) continue;
    if (BitIsSet(bits, b) != (wanted[i] != 0)) return 0;
    compared = true;
  }
  // When every entry was left out nothing was contradicted, yet the answer is 0.
  return compared ? 1 : 0;
}

s64 MTH_ArrayIntBitOr(const s32* bits, const s32* numbers, const s32* wanted, s64 count, s64 skip) {
  count = ScriptArgumentExtents::Elements(wanted, ScriptArgumentExtents::Elements(numbers, count));
  for (s64 i = 0; i < count; ++i) {
    const s32 b = numbers[i];
    if (b == Int(skip) || b < 0) continue;
    // A wanted value of 0 is matched by a clear bit, so this can answer 1 with no bit set at all,
    // including for a bit beyond the array, which reads 0.
    if (BitIsSet(bits, b) == (wanted[i] != 0)) return 1;
  }
  return 0;
}
