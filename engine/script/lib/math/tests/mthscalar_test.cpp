/*
 * Checks the scalar, integer, random, curve, average, array and bit natives by calling them
 * directly, without the script stack. Tables of inputs and expected answers drive the stateless
 * functions, and ExpectFloat chooses between exact bits and a tolerance. The random and average
 * tests follow state from call to call, so the order of their steps matters: the seed, cursor or
 * average left by one call decides what the next must answer. Several array and bit tests keep
 * guard elements beside the data, and the last test also declares extents, which limit the natives
 * as they would in a script call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/base/modules/classmanager.h"
#include "engine/base/math/constants.h"
#include "engine/base/math/curve.h"
#include "engine/base/math/randomseed.h"
#include "engine/base/math/tables.h"
#include "engine/script/lib/math/mth.h"
#include "engine/script/scriptadapter.h"

namespace {

constexpr f32 kPi = 3.14159265f;
const f32 kNaN = std::numeric_limits<f32>::quiet_NaN();
const f32 kInf = std::numeric_limits<f32>::infinity();

// Copies the representation, because == would call -0 and 0 equal and a NaN unequal to itself.
u32 Bits(f32 v) {
  u32 b;
  std::memcpy(&b, &v, 4);
  return b;
}

// A tolerance of 0 asks for the exact bits.
void ExpectFloat(f32 expected, f32 actual, f32 tolerance, const char* what) {
  // Exact mode tells 0 from -0, which several table rows depend on.
  if (tolerance == 0.0f)
    EXPECT_EQ(Bits(expected), Bits(actual)) << what << ": expected " << expected << ", got " << actual;
  else
    EXPECT_NEAR(expected, actual, tolerance) << what;
}

// Besides plain values, the rows fix the edge rules: both zeros have sign 1, the absolute value of
// -0 is +0, and asin and acos pull arguments beyond 1 or -1 back to the limit. A NaN given to asin
// answers as 1 does, pi / 2.
TEST(MthFloats, OneArgument) {
  const struct {
    const char* what;
    f32 (*fn)(f32);
    f32 x, expected, tolerance;
  } cases[] = {
      {"abs -3", MTH_FloatAbs, -3.0f, 3.0f, 0},
      {"abs -0", MTH_FloatAbs, -0.0f, 0.0f, 0},
      {"sign -0", MTH_FloatSign, -0.0f, 1.0f, 0},
      {"sign 0", MTH_FloatSign, 0.0f, 1.0f, 0},
      {"sign -2", MTH_FloatSign, -2.0f, -1.0f, 0},
      {"sqrt 9", MTH_FloatSqrt, 9.0f, 3.0f, 0},
      {"sin pi/2", MTH_FloatSin, kPi / 2, 1.0f, 1e-6f},
      {"cos pi", MTH_FloatCos, kPi, -1.0f, 1e-6f},
      {"tan pi/4", MTH_FloatTan, kPi / 4, 1.0f, 1e-6f},
      {"asin 2", MTH_FloatASin, 2.0f, kPi / 2, 1e-6f},
      {"asin nan", MTH_FloatASin, kNaN, kPi / 2, 1e-6f},
      {"asin -5", MTH_FloatASin, -5.0f, -kPi / 2, 1e-6f},
      {"acos -3", MTH_FloatACos, -3.0f, kPi, 1e-6f},
      {"acos 1.5", MTH_FloatACos, 1.5f, 0.0f, 0},
      {"atan 1", MTH_FloatATan, 1.0f, kPi / 4, 1e-6f},
      {"tanh 1", MTH_FloatTanH, 1.0f, static_cast<f32>(std::tanh(1.0)), 0},
      {"exp 1", MTH_FloatExp, 1.0f, 2.7182817f, 1e-6f},
      {"ln e", MTH_FloatLn, 2.7182817f, 1.0f, 1e-6f},
  };
  for (const auto& c : cases) ExpectFloat(c.expected, c.fn(c.x), c.tolerance, c.what);
}

// Trunc and round work on the quotient and scale back: -7.9 / 2 = -3.95 truncates to -3 and gives
// -6, and 0.4 / 0.5 = 0.8 rounds to 1 and gives 0.5. Halves round away from zero, so 2.5 gives 3
// and -2.5 gives -3. The row for -0.2 also demands +0 rather than -0.
TEST(MthFloats, TwoAndThreeArguments) {
  const struct {
    const char* what;
    f32 (*fn)(f32, f32);
    f32 a, b, expected, tolerance;
  } two[] = {
      {"atan2 (1, -1)", MTH_FloatATan2, 1.0f, -1.0f, 3 * kPi / 4, 1e-6f},
      {"atan2 (-0, -1)", MTH_FloatATan2, -0.0f, -1.0f, -kPi, 1e-6f},
      {"pow 2^10", MTH_FloatPow, 2.0f, 10.0f, 1024.0f, 0},
      {"min", MTH_FloatMin, 3.0f, -2.0f, -2.0f, 0},
      {"min nan b", MTH_FloatMin, 3.0f, kNaN, kNaN, 0},  // b - a >= 0 fails: b
      {"max", MTH_FloatMax, 3.0f, -2.0f, 3.0f, 0},
      {"modulo -7 3", MTH_FloatModulo, -7.0f, 3.0f, -1.0f, 0},
      {"modulo 7.5 2", MTH_FloatModulo, 7.5f, 2.0f, 1.5f, 0},
      {"trunc -7.9 2", MTH_FloatTrunc, -7.9f, 2.0f, -6.0f, 0},
      {"trunc out of range", MTH_FloatTrunc, 1e20f, 1.0f, -2147483648.0f, 0},
      {"trunc by 0", MTH_FloatTrunc, 1.0f, 0.0f, -0.0f, 0},  // an infinite quotient: -2^31 x 0
      {"round 2.5 1", MTH_FloatRound, 2.5f, 1.0f, 3.0f, 0},
      {"round -2.5 1", MTH_FloatRound, -2.5f, 1.0f, -3.0f, 0},
      {"round 0.4 0.5", MTH_FloatRound, 0.4f, 0.5f, 0.5f, 0},
      {"round -0.2 0.5", MTH_FloatRound, -0.2f, 0.5f, 0.0f, 0},
  };
  for (const auto& c : two) {
    // A NaN has many bit patterns, so it is tested by kind instead of going through ExpectFloat.
    if (std::isnan(c.expected))
      EXPECT_TRUE(std::isnan(c.fn(c.a, c.b))) << c.what;
    else
      ExpectFloat(c.expected, c.fn(c.a, c.b), c.tolerance, c.what);
  }

  // Mid answers the middle value in whatever order the three come. Blend clamps t, with NaN taken
  // as 1. Ratio does not clamp, so 15 in the range 0 to 10 is 1.5, and it answers 0 when the range
  // is empty or reversed.
  const struct {
    const char* what;
    f32 (*fn)(f32, f32, f32);
    f32 a, b, c, expected;
  } three[] = {
      {"mid 1 2 3", MTH_FloatMid, 1, 2, 3, 2},       {"mid 1 3 2", MTH_FloatMid, 1, 3, 2, 2},
      {"mid 3 1 2", MTH_FloatMid, 3, 1, 2, 2},       {"mid 2 2 5", MTH_FloatMid, 2, 2, 5, 2},
      {"mid 3 2 1", MTH_FloatMid, 3, 2, 1, 2},       {"limit 5 10 0", MTH_FloatLimit, 5, 10, 0, 0},
      {"limit -1 0 4", MTH_FloatLimit, -1, 0, 4, 0}, {"limit 2 0 4", MTH_FloatLimit, 2, 0, 4, 2},
      {"blend t 2", MTH_FloatBlend, 1, 3, 2, 3},     {"blend t nan", MTH_FloatBlend, 1, 3, kNaN, 3},
      {"blend t -1", MTH_FloatBlend, 1, 3, -1, 1},   {"blend t .25", MTH_FloatBlend, 1, 3, 0.25f, 1.5f},
      {"ratio 2 2 9", MTH_FloatRatioGet, 2, 2, 9, 0}, {"ratio 0 10 15", MTH_FloatRatioGet, 0, 10, 15, 1.5f},
      {"ratio 10 0 5", MTH_FloatRatioGet, 10, 0, 5, 0},
  };
  for (const auto& c : three) ExpectFloat(c.expected, c.fn(c.a, c.b, c.c), 0, c.what);
}

// MthTrunc goes through the 32-bit integer range: a quotient outside it, an infinity or a NaN
// gives -2^31. 2147483520 is the largest float below 2^31 and still passes unchanged.
TEST(MthFloats, TruncAndTests) {
  const struct {
    f32 q, expected;
  } truncs[] = {{2.9f, 2.0f},           {-2.9f, -2.0f},         {2147483520.0f, 2147483520.0f}, {2147483648.0f, -2147483648.0f},
                {-2147483648.0f, -2147483648.0f}, {-3e9f, -2147483648.0f}, {kNaN, -2147483648.0f},   {kInf, -2147483648.0f}};
  for (const auto& t : truncs) EXPECT_EQ(t.expected, MthTrunc(t.q)) << t.q;

  // The limit itself still counts as null; the next line is just beyond it.
  EXPECT_EQ(1, MTH_FloatNullEpsilon(-0.0001f));
  EXPECT_EQ(0, MTH_FloatNullEpsilon(0.00011f));
  // A negative tolerance is not an empty range: -2 against -2 still passes.
  EXPECT_EQ(1, MTH_FloatNullToler(-2.0f, -2.0f));
  EXPECT_EQ(0, MTH_FloatNullToler(2.5f, 2.0f));
  EXPECT_EQ(1, MTH_FloatIsValid(-1e30f));
  EXPECT_EQ(0, MTH_FloatIsValid(kInf));
  EXPECT_EQ(0, MTH_FloatIsValid(kNaN));
}

// Shift counts use their low five bits: 33 shifts by 1, 32 by 0 and -1 by 31. Modulo by 0, and the
// smallest integer modulo -1, both answer 0, where the plain 32-bit C++ operation would be
// undefined.
TEST(MthIntegers, TableOfCases) {
  const s64 kMinInt = -2147483648LL;
  const struct {
    const char* what;
    s64 (*fn)(s64, s64);
    s64 a, b, expected;
  } cases[] = {
      {"min", MTH_IntMin, -5, 3, -5},
      {"max", MTH_IntMax, -5, 3, 3},
      {"modulo -7 3", MTH_IntModulo, -7, 3, -1},
      {"modulo 7 -3", MTH_IntModulo, 7, -3, 1},
      {"modulo by 0", MTH_IntModulo, 7, 0, 0},
      {"modulo min by -1", MTH_IntModulo, kMinInt, -1, 0},
      {"shiftr -1 28", MTH_UIntShiftR, -1, 28, 15},
      {"shiftr count 33", MTH_UIntShiftR, 8, 33, 4},
      {"shiftr count -1", MTH_UIntShiftR, kMinInt, -1, 1},
      {"shiftl 1 31", MTH_UIntShiftL, 1, 31, kMinInt},
      {"shiftl count 33", MTH_UIntShiftL, 3, 33, 6},
      {"shiftl count 32", MTH_UIntShiftL, 3, 32, 3},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, c.fn(c.a, c.b)) << c.what;

  EXPECT_EQ(5, MTH_IntAbs(-5));
  // Its positive counterpart does not fit in 32 bits, so the value stays as it is.
  EXPECT_EQ(kMinInt, MTH_IntAbs(kMinInt));
  EXPECT_EQ(1, MTH_IntSign(0));
  EXPECT_EQ(-1, MTH_IntSign(-7));
  EXPECT_EQ(1, MTH_IntSign(0x100000000LL));  // only the 32 bits of a script integer count
}

// The seeded generator published the way the engine does, for one test.
class MthSeeded : public testing::Test {
 protected:
  void SetUp() override {
    // A class manager left by another test would make the rest meaningless, so the fixture insists
    // on starting without one. The manager is then published before the seed service.
    ASSERT_EQ(nullptr, com::GetClassManager());
    com::PublishService(com::ClassManager::s_ClassRecord, "com::ClassManagerInterface");
    ASSERT_NE(nullptr, com::PublishService(mth::RandomSeedImplementation::s_ClassRecord, "mth::RandomSeedInterface"));
  }
  // Releases in reverse order, so the class manager outlives the service published after it.
  // Nothing is left for the tests that expect no service.
  void TearDown() override {
    com::ReleaseService(mth::RandomSeedImplementation::s_ClassRecord);
    com::ReleaseService(com::ClassManager::s_ClassRecord);
  }
};

TEST(MthRandom, FloatRandReadsTheTableAndIntRandStepsTheState) {
  mth::InitTables();
  // The table holds the generator's first 2048 draws from state 42.
  u32 state = 42;
  for (u32 i = 0; i < mth::kRandomTableSize; ++i) {
    // One generator step, kept to 17 bits. From 42 the first state is 42 * 3877 + 29573 = 192407,
    // masked to 61335.
    state = (state * 3877u + 29573u) & 0x1FFFFu;
    // The state is mixed with its own upper bits and scaled. The largest value, 131071, comes out
    // at about 1, so the table spans 0 to 1.
    ASSERT_EQ(static_cast<f32>(state ^ (state >> 8)) * 7.6294527e-6f, mth::RandomTable[i]) << i;
  }

  const u32 stateBefore = mth::QuickRandom::state;
  // The low 11 bits select the entry: this cursor reads entry 2046, then 2047, then overflows to 0
  // and reads entry 0. It ends at 1 after the third draw.
  mth::QuickRandom::cursor = 0xFFFFFFFEu;  // the cursor wraps through the table
  EXPECT_EQ(2.0f + 4.0f * mth::RandomTable[2046], MTH_FloatRand(2.0f, 6.0f));
  EXPECT_EQ(2.0f + 4.0f * mth::RandomTable[2047], MTH_FloatRand(2.0f, 6.0f));
  EXPECT_EQ(2.0f + 4.0f * mth::RandomTable[0], MTH_FloatRand(2.0f, 6.0f));
  EXPECT_EQ(1u, mth::QuickRandom::cursor);
  // Float draws move the cursor and leave the state alone; the integer draws below do the
  // opposite.
  EXPECT_EQ(stateBefore, mth::QuickRandom::state);

  // IntRand(5, 2): width |2 - 5| = 3 from 5, one state step per call, the table untouched.
  for (int i = 0; i < 50; ++i) {
    // Worked out before the call, because MTH_IntRand replaces the state it is computed from.
    u32 next = (mth::QuickRandom::state * 3877u + 29573u) & 0x1FFFFu;
    const s64 r = MTH_IntRand(5, 2);
    EXPECT_EQ(next, mth::QuickRandom::state);
    // The draw counts up from the first argument even when the second is smaller, so IntRand(5, 2)
    // answers 5, 6 or 7.
    EXPECT_EQ(5 + static_cast<s64>((next ^ (next >> 8)) % 3), r);
  }
  EXPECT_EQ(1u, mth::QuickRandom::cursor);
  const u32 before = mth::QuickRandom::state;
  EXPECT_EQ(9, MTH_IntRand(9, 9));  // an empty range answers min, still one step
  EXPECT_NE(before, mth::QuickRandom::state);
}

// Uses a plain TEST, not MthSeeded, so no service is published. Seeding must then be harmless and
// both draws must fall back to their first argument.
TEST(MthRandom, SeededWithoutTheServiceAnswersMin) {
  ASSERT_EQ(nullptr, mth::GetRandomSeed());
  MTH_RandSeedSet(3);
  EXPECT_EQ(4, MTH_IntRandSeed(4, 10));
  EXPECT_EQ(1.5f, MTH_FloatRandSeed(1.5f, 2.0f));
}

// The second pass has to repeat the calls in the same order, integer then float, since a draw
// depends on how many were made since the seed.
TEST_F(MthSeeded, SeedRepeatsTheSequence) {
  mth::RandomSeedImplementation* random = mth::GetRandomSeed();
  ASSERT_NE(nullptr, random);
  MTH_RandSeedSet(1234);
  std::vector<s64> first;
  std::vector<f32> floats;
  for (int i = 0; i < 20; ++i) {
    first.push_back(MTH_IntRandSeed(-10, 10));
    floats.push_back(MTH_FloatRandSeed(1.0f, 3.0f));
  }
  MTH_RandSeedSet(1234);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(first[i], MTH_IntRandSeed(-10, 10));
    EXPECT_EQ(floats[i], MTH_FloatRandSeed(1.0f, 3.0f));
    EXPECT_GE(first[i], -10);
    // The upper bound is excluded for integers, while a float draw may reach it.
    EXPECT_LT(first[i], 10);
    EXPECT_GE(floats[i], 1.0f);
    EXPECT_LE(floats[i], 3.0f);
  }
  // The draw is min + (y mod (max - min)) in unsigned arithmetic.
  MTH_RandSeedSet(77);
  // A separate generator with the same seed predicts the raw number without using up a draw of the
  // published one.
  mth::RandomSeedImplementation reference;
  reference.Seed(77);
  const u32 y = reference.Next();
  // The width is 107 - 100 = 7, so the answers run from 100 to 106.
  EXPECT_EQ(static_cast<s64>(static_cast<s32>(100u + y % 7u)), MTH_IntRandSeed(100, 107));
  EXPECT_EQ(6, MTH_IntRandSeed(6, 6));  // an empty range answers min
}

// A curve of three keys over times 10..20 and values -1..3.
struct CurveFixture {
  // Key positions and values are fractions of the curve's time and value ranges, not times and
  // values themselves.
  mth::CurveKey keys[3] = {{0.0f, 0.0f, 0, 0, mth::Curve::kLinear},
                           {0.5f, 1.0f, 0, 0, mth::Curve::kLinear},
                           {1.0f, 0.25f, 0, 0, mth::Curve::kLinear}};
  u32 colors[3] = {0xFF000000u, 0xFF0000FFu, 0xFFFFFFFFu};
  // The curve points into this object's own keys and colors, so a copied fixture would still refer
  // to the arrays of the first one.
  mth::Curve curve{10.0f, 20.0f, -1.0f, 3.0f, 3, keys, mth::Curve::kColors, -1.0f, colors};
};

TEST(MthCurves, ReadTheRecordAndNullGivesZero) {
  CurveFixture f;
  const mth::Curve* c = &f.curve;
  // Compares with the curve's own evaluation, so this checks the forwarding and not the
  // interpolation.
  EXPECT_EQ(c->Evaluate(12.5f), MTH_FloatCurve(c, 12.5f));
  EXPECT_EQ(c->EvaluateColor(12.5f), MTH_ColorCurve(c, 12.5f));
  EXPECT_EQ(10.0f, MTH_FloatCurveMinXGet(c));
  EXPECT_EQ(20.0f, MTH_FloatCurveMaxXGet(c));
  EXPECT_EQ(-1.0f, MTH_FloatCurveMinYGet(c));
  EXPECT_EQ(3.0f, MTH_FloatCurveMaxYGet(c));

  // Filled with nines so that an output the function leaves unwritten is noticed.
  MthVec p{9, 9, 9};
  MTH_FloatCurvePointGet(c, 1, &p);
  // Key 1 is at fractions (0.5, 1): time 10 + 0.5 * 10 = 15 and value -1 + 1 * 4 = 3.
  EXPECT_EQ((MthVec{15.0f, 3.0f, 0.0f}), p);
  // 0x100000000 would become the valid index 0 if it were cut to 32 bits before the range check.
  for (s64 index : {-1LL, 2LL, 3LL, 0x100000000LL, 0x7FFFFFFFFFFFFFFFLL}) {
    p = {9, 9, 9};
    MTH_FloatCurvePointGet(c, index, &p);
    EXPECT_EQ((MthVec{0, 0, 0}), p) << index;  // key count - 1 and beyond are out
  }

  MTH_FloatCurveMarkerSet(&f.curve, 0.75f);
  // Setting the marker adds its flag and must keep the color flag.
  EXPECT_EQ(mth::Curve::kColors | mth::Curve::kMarker, f.curve.flags);
  EXPECT_EQ(0.75f, f.curve.marker);

  EXPECT_EQ(0.0f, MTH_FloatCurve(nullptr, 1.0f));
  EXPECT_EQ(0u, MTH_ColorCurve(nullptr, 1.0f));
  EXPECT_EQ(0.0f, MTH_FloatCurveMinXGet(nullptr));
  EXPECT_EQ(0.0f, MTH_FloatCurveMaxYGet(nullptr));
  p = {9, 9, 9};
  MTH_FloatCurvePointGet(nullptr, 0, &p);
  EXPECT_EQ((MthVec{0, 0, 0}), p);
  MTH_FloatCurveMarkerSet(nullptr, 1.0f);  // nothing happens
}

// The state vector holds the average in x, the last sample in y and the last step in z. Each
// update reads all that the previous one left, so these calls cannot be reordered.
TEST(MthAverages, ScalarUpdates) {
  MthVec s{9, 9, 9};
  MTH_AvgInit(&s, 0.0f);
  EXPECT_EQ((MthVec{0, 0, 0}), s);
  // A window smaller than the step uses the step.
  EXPECT_EQ(1.0f, MTH_AvgUpdate(&s, 1.0f, 2.0f, 0.5f));
  EXPECT_EQ((MthVec{1, 2, 1}), s);
  // ((2 - 1)·1 + (2 + 4)·1)·0.5 + (4 - 1)·1) / 4 = 1.625
  EXPECT_EQ(1.625f, MTH_AvgUpdate(&s, 1.0f, 4.0f, 4.0f));
  EXPECT_EQ((MthVec{1.625f, 4, 1}), s);
  EXPECT_EQ(1.625f, MTH_AvgValueGet(&s));
  // Window and step 0: the average stays, the sample is kept.
  EXPECT_EQ(1.625f, MTH_AvgUpdate(&s, 0.0f, 8.0f, 0.0f));
  // The recorded step is now 0, so z changes although the average does not.
  EXPECT_EQ((MthVec{1.625f, 8, 0}), s);
}

// Angles are averaged along the shorter way round the circle, and the result is brought back into
// one turn.
TEST(MthAverages, AngleUpdatesWrapAcrossTwoPi) {
  MthVec s;
  MTH_AvgAngleInit(&s, 6.2f);
  EXPECT_EQ((MthVec{6.2f, 6.2f, 0}), s);
  const f32 r = MTH_AvgAngleUpdate(&s, 1.0f, 0.1f, 1.0f);
  // 0.1 is 6.3832 one turn on; its mean with 6.2 is 6.2916, which less 2 pi is 0.0084. A plain
  // mean would give 3.15.
  EXPECT_NEAR(0.0084f, r, 1e-4f);
  EXPECT_EQ((MthVec{r, 0.1f, 1.0f}), s);
  EXPECT_EQ(r, MTH_AvgAngleValueGet(&s));

  // From 0.1 toward 6.2 the average goes below 0 and wraps to just under 2 pi.
  MTH_AvgAngleInit(&s, 0.1f);
  // The sample 6.0 is -0.2832 one turn back. Its mean with 0.1 is -0.0916, which wraps to about
  // 6.19.
  const f32 back = MTH_AvgAngleUpdate(&s, 1.0f, 6.0f, 1.0f);
  EXPECT_GT(back, 6.0f);
  EXPECT_LT(back, mth::TwoPi);
  // Half a window moves half way toward the mean direction.
  MTH_AvgAngleInit(&s, 1.0f);
  // The mean direction is 1.25, and a step of 1 in a window of 2 covers half of the way from 1:
  // 1.125.
  EXPECT_NEAR(1.125f, MTH_AvgAngleUpdate(&s, 1.0f, 1.5f, 2.0f), 1e-5f);
  // A zero window keeps the average and stays finite.
  MTH_AvgAngleInit(&s, 1.0f);
  EXPECT_EQ(1.0f, MTH_AvgAngleUpdate(&s, 0.0f, 2.0f, 0.0f));
}

TEST(MthAverages, VectorStateInAMatrix) {
  MthMat m;
  // Fills the matrix with sevens so that the comparisons below show which elements a call writes.
  for (auto& row : m.m)
    for (f32& v : row) v = 7.0f;
  const MthVec v0{1, 2, 3};
  MTH_AvgVecInit(&m, &v0);
  // Row 0 holds the average and, in its last element, the step; row 1 starts with the last sample.
  // The other elements are not part of the state and keep their sevens.
  const f32 expected[16] = {1, 2, 3, 0, 1, 2, 3, 7, 7, 7, 7, 7, 7, 7, 7, 7};
  EXPECT_EQ(0, std::memcmp(expected, m.m, sizeof(expected)));

  MthVec out;
  const MthVec v1{3, 2, 1};
  MTH_AvgVecUpdate(&m, 1.0f, &v1, 0.5f, &out);  // window 1: (last + value) / 2 per component
  EXPECT_EQ((MthVec{2, 2, 2}), out);
  const f32 after[16] = {2, 2, 2, 1, 3, 2, 1, 7, 7, 7, 7, 7, 7, 7, 7, 7};
  EXPECT_EQ(0, std::memcmp(after, m.m, sizeof(after)));
  MthVec got;
  MTH_AvgVecValueGet(&m, &got);
  EXPECT_EQ(out, got);

  // Differs from the scalar average, which keeps its value when window and step are 0.
  MTH_AvgVecUpdate(&m, 0.0f, &v0, 0.0f, &out);  // W = 0: the zero vector
  EXPECT_EQ((MthVec{0, 0, 0}), out);
  // The sample is recorded even though the average was cleared.
  const f32 zero[16] = {0, 0, 0, 0, 1, 2, 3, 7, 7, 7, 7, 7, 7, 7, 7, 7};
  EXPECT_EQ(0, std::memcmp(zero, m.m, sizeof(zero)));
}

TEST(MthArrays, ResetsStopAtTheCount) {
  s32 ints[4] = {1, 2, 3, 4};
  MTH_ArrayIntReset(ints, 3);
  EXPECT_EQ(4, ints[3]);
  EXPECT_EQ(0, ints[0] | ints[1] | ints[2]);
  MTH_ArrayIntReset(ints + 3, -1);  // a negative count does nothing
  EXPECT_EQ(4, ints[3]);

  // Starts from -0 so that the bit comparison proves +0 is really written.
  f32 floats[3] = {-0.0f, 2, 3};
  MTH_ArrayFloatReset(floats, 2);
  EXPECT_EQ(Bits(0.0f), Bits(floats[0]));
  EXPECT_EQ(3.0f, floats[2]);

  u32 objects[3] = {5, 6, 7}, modifiers[3] = {5, 6, 7};
  MTH_ArrayObjectReset(objects, 2);
  MTH_ArrayModifierReset(modifiers, 1);
  EXPECT_EQ((std::vector<u32>{0, 0, 7}), std::vector<u32>(objects, objects + 3));
  EXPECT_EQ((std::vector<u32>{0, 6, 7}), std::vector<u32>(modifiers, modifiers + 3));

  MthVec vectors[3] = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
  MTH_ArrayVectorReset(vectors, 2);
  EXPECT_EQ((MthVec{0, 0, 0}), vectors[1]);
  EXPECT_EQ((MthVec{3, 3, 3}), vectors[2]);
}

// Bit n lives in word n / 32 at position n % 32, so bit 33 is the value 2 in the second word.
TEST(MthBits, SingleBits) {
  s32 words[3] = {0, 0, 0};
  MTH_ArrayIntBitSet(words, 0);
  MTH_ArrayIntBitSet(words, 31);
  MTH_ArrayIntBitSet(words, 33);
  EXPECT_EQ(static_cast<s32>(0x80000001u), words[0]);
  EXPECT_EQ(2, words[1]);
  EXPECT_EQ(1, MTH_ArrayIntBitTest(words, 31));
  EXPECT_EQ(0, MTH_ArrayIntBitTest(words, 32));
  MTH_ArrayIntBitChange(words, 32);
  MTH_ArrayIntBitChange(words, 33);
  // Changing bit 32 turned it on and changing bit 33 turned it off, so 2 became 1.
  EXPECT_EQ(1, words[1]);
  MTH_ArrayIntBitClear(words, 31);
  EXPECT_EQ(1, words[0]);

  // Negative bit numbers never reach the words before the array.
  s32 guarded[3] = {0x55, 0, 0};
  // The array passed starts at the second word. Bit -1 would fall in the guard before it, and -33
  // in front of even that.
  for (s64 n : {-1LL, -32LL, -33LL}) {
    MTH_ArrayIntBitSet(guarded + 1, n);
    MTH_ArrayIntBitClear(guarded + 1, n);
    MTH_ArrayIntBitChange(guarded + 1, n);
    EXPECT_EQ(0, MTH_ArrayIntBitTest(guarded + 1, n));
  }
  EXPECT_EQ(0x55, guarded[0]);
}

// Both ends of a range are included: 3 to 5 sets three bits, 0x38. The row 4 to 64 covers a
// partial first word, a full middle word and a single bit in the last.
TEST(MthBits, Ranges) {
  const struct {
    s64 from, to;
    u32 expected[3];
  } cases[] = {
      {3, 5, {0x38u, 0, 0}},
      {0, 31, {0xFFFFFFFFu, 0, 0}},
      {30, 33, {0xC0000000u, 0x3u, 0}},
      {4, 64, {0xFFFFFFF0u, 0xFFFFFFFFu, 0x1u}},
      {-5, 1, {0x3u, 0, 0}},  // the negative part is ignored
      {40, 35, {0, 0, 0}},    // from beyond to
      {-9, -2, {0, 0, 0}},
      {64, 64, {0, 0, 1u}},
  };
  for (const auto& c : cases) {
    s32 words[5] = {0x11, 0, 0, 0, 0x22};  // guards on both sides
    MTH_ArrayIntBitSetRange(words + 1, c.from, c.to);
    EXPECT_EQ(0x11, words[0]);
    EXPECT_EQ(0x22, words[4]);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.expected[i], static_cast<u32>(words[1 + i])) << c.from << ".." << c.to << " word " << i;
    // Clearing the same range on all ones leaves the complement.
    s32 ones[5] = {0x11, -1, -1, -1, 0x22};
    // The words start as all ones, so a bit cleared outside the range shows up just as a missed
    // one does.
    MTH_ArrayIntBitClearRange(ones + 1, c.from, c.to);
    EXPECT_EQ(0x11, ones[0]);
    EXPECT_EQ(0x22, ones[4]);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(~c.expected[i], static_cast<u32>(ones[1 + i])) << c.from << ".." << c.to;
  }
}

// The And form answers 1 when all the compared bits are as wanted, the Or form when at least one
// is. Skipped and negative numbers are not compared, and with nothing compared both answer 0, so
// And is not true for an empty list.
TEST(MthBits, AllOfAndAnyOf) {
  const s32 bits[2] = {0x5, 0x1};  // bits 0, 2 and 32 set
  const struct {
    std::vector<s32> numbers, wanted;
    s64 skip, all, any;
  } cases[] = {
      {{}, {}, -1, 0, 0},                          // nothing compared
      {{7, 7}, {1, 0}, 7, 0, 0},                   // every number is skip
      {{0, 2, 32}, {1, 1, 1}, -1, 1, 1},           // all set as wanted
      {{0, 1}, {1, 1}, -1, 0, 1},                  // bit 1 is clear: one mismatch
      {{1, 3}, {0, 0}, -1, 1, 1},                  // clear where wanted clear
      {{1, 3}, {1, 5}, -1, 0, 0},                  // none matches
      {{0, 1, 2}, {1, 1, 1}, 1, 1, 1},             // the mismatching bit is skipped
      {{-3, 2}, {1, 1}, 99, 1, 1},                 // negative numbers are left out
      {{-3}, {1}, 99, 0, 0},
  };
  for (const auto& c : cases) {
    const s64 count = static_cast<s64>(c.numbers.size());
    EXPECT_EQ(c.all, MTH_ArrayIntBitAnd(bits, c.numbers.data(), c.wanted.data(), count, c.skip));
    EXPECT_EQ(c.any, MTH_ArrayIntBitOr(bits, c.numbers.data(), c.wanted.data(), count, c.skip));
  }
  const s32 n[1] = {0}, w[1] = {1};
  // A negative count compares nothing, like a count of 0.
  EXPECT_EQ(0, MTH_ArrayIntBitAnd(bits, n, w, -4, -1));
  EXPECT_EQ(0, MTH_ArrayIntBitOr(bits, n, w, 0, -1));
}

// Called for a script, the array functions touch no element past the script's array, whatever
// count or bit number they are given: here the arrays hold two elements each.
TEST(MthArrays, TheScriptsArraysBoundCountsAndBits) {
  // The arrays really have three elements while the extents below declare two. An access too far
  // therefore lands in memory the test owns, where it can be detected.
  s32 bits[3] = {0, 0, 7};
  s32 numbers[3] = {1, 2, 70}, wanted[3] = {1, 1, 1};
  s32 ints[3] = {1, 2, 3};
  f32 floats[3] = {1, 2, 3};
  u32 objects[3] = {1, 2, 3};
  MthVec vectors[3] = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
  void* addresses[] = {bits, numbers, wanted, ints, floats, objects, vectors};
  // Bytes, not elements: two 4-byte elements make 8 and two vectors of 12 make 24.
  const u32 extents[] = {8, 8, 8, 8, 8, 8, 24};
  // The extents apply while this object lives, here to the end of the test, so the direct calls
  // below are limited as a script's would be.
  const ScriptArgumentExtents::Scope scope(addresses, extents, 7);
  struct Case {
    const char* what;
    void (*run)(s32* bits);
  };
  const Case cases[] = {
      {"MTH_ArrayIntBitSet", [](s32* b) { MTH_ArrayIntBitSet(b, 64); }},
      {"MTH_ArrayIntBitChange", [](s32* b) { MTH_ArrayIntBitChange(b, 65); }},
      {"MTH_ArrayIntBitSetRange", [](s32* b) { MTH_ArrayIntBitSetRange(b, 60, 200); }},
      {"MTH_ArrayIntBitClearRange", [](s32* b) { MTH_ArrayIntBitClearRange(b, 64, 90); }},
      {"MTH_ArrayIntBitClear", [](s32* b) { MTH_ArrayIntBitClear(b, 66); }},
  };
  // The cases share one array and build on each other. The third word must stay 7 throughout:
  // changing bit 65 would make it 5, and clearing bits 64 to 90 would empty it.
  for (const Case& c : cases) {
    c.run(bits);
    EXPECT_EQ(7, bits[2]) << c.what;
  }
  // Of the range 60 to 200, bits 60 to 63 fit: the top four of the second word.
  EXPECT_EQ(static_cast<s32>(0xF0000000u), bits[1]) << "the range ends with the array";
  // Bit 65 is in fact set in the third word, so a 0 shows that the word was not read.
  EXPECT_EQ(0, MTH_ArrayIntBitTest(bits, 65)) << "a bit past the array reads 0";
  // The third bit number (70, past the bits) lies past the number array: it is not compared.
  bits[0] = 0x6;
  // Bits 1 and 2 are set as wanted. If bit 70 were compared, it would read 0 against a wanted 1
  // and the answer would be 0.
  EXPECT_EQ(1, MTH_ArrayIntBitAnd(bits, numbers, wanted, 3, -1));
  EXPECT_EQ(1, MTH_ArrayIntBitOr(bits, numbers, wanted, 3, -1));
  MTH_ArrayIntReset(ints, 3);
  MTH_ArrayFloatReset(floats, 3);
  MTH_ArrayObjectReset(objects, 3);
  MTH_ArrayVectorReset(vectors, 3);
  // Three elements were asked for and two were reset.
  EXPECT_EQ(3, ints[2]);
  EXPECT_EQ(3.0f, floats[2]);
  EXPECT_EQ(3u, objects[2]);
  EXPECT_EQ((MthVec{3, 3, 3}), vectors[2]);
  EXPECT_EQ(0, ints[1]);
}

}  // namespace
