/*
 * Checks the maths library's two random generators, its sine table lookups and two scalar helpers
 * against exact values. The generators keep their state in globals, so the fixture and the colour
 * key test save that state and put it back, which keeps one test from changing what another draws.
 * Expected draws come from a local copy of the recurrence stepped alongside the real one, so the
 * order of the calls matters. The table tests do not use the fixture and must fill the tables
 * themselves before any lookup.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "engine/base/math/randomsources.h"
#include "engine/base/math/scalar.h"
#include "helpers.h"

namespace {

// Runs each test from the generator's start state and puts the process-wide state back afterwards.
struct RandomSources : ::testing::Test {
  u32 savedState = 0;
  void SetUp() override {
    mth::InitTables();
    savedState = mth::QuickRandom::state;
    mth::QuickRandom::state = mth::QuickRandom::kInitialState;
  }
  // GoogleTest calls this even when an ASSERT ends the test early, so the shared state is restored
  // on failure too.
  void TearDown() override { mth::QuickRandom::state = savedState; }
};

// Only the returned value is folded; the stored state stays unfolded. From 42 the state becomes
// 192407 AND 131071 = 61335, and the draw is 61335 XOR 239 = 61304, so the range 10 to 20 answers
// 14.
u32 RandomSourcesStep(u32& state) {
  state = (state * 3877u + 29573u) & 0x1FFFFu;
  return state ^ (state >> 8);
}

TEST_F(RandomSources, UnitAndRangeDrawFromTheSeventeenBitGenerator) {
  u32 state = 42;
  const u32 r1 = RandomSourcesStep(state);
  EXPECT_EQ(mth::RandomIntRange(10, 20), static_cast<s32>(10 + r1 % 10));
  // b below a: the span is |b - a| and the base stays a.
  const u32 r2 = RandomSourcesStep(state);
  EXPECT_EQ(mth::RandomIntRange(20, 13), static_cast<s32>(20 + r2 % 7));
  const u32 r3 = RandomSourcesStep(state);
  EXPECT_EQ(mth::RandomUnit(), static_cast<f32>(r3) * 7.6294527e-6f);
  // Matching states show that the three calls made exactly one draw each.
  EXPECT_EQ(mth::QuickRandom::state, state);
}

TEST_F(RandomSources, EmptyRangeAnswersItsStartAndStillDraws) {
  EXPECT_EQ(mth::RandomIntRange(7, 7), 7);
  EXPECT_EQ(mth::RandomIntRange(-3, -3), -3);
  u32 state = 42;
  RandomSourcesStep(state);
  RandomSourcesStep(state);
  EXPECT_EQ(mth::QuickRandom::state, state);
}

// The recurrence visits all 131072 states before repeating, so 200000 draws cover every possible
// value. The upper bound is inclusive because the largest draw, 131071, scales to about 1.
TEST_F(RandomSources, UnitValuesStayWithinZeroAndOne) {
  for (int i = 0; i < 200000; ++i) {
    const f32 u = mth::RandomUnit();
    ASSERT_GE(u, 0.0f);
    ASSERT_LE(u, 1.0f);
  }
}

TEST(RandomSourcesTables, SineReadsWrapNegativeIndicesAndCosineIsAQuarterOn) {
  mth::InitTables();
  const f32 step = 6.2831853f / 1024.0f;
  // The index is the nearest step modulo 1024: 1.6 steps round to 2, and -1.4 steps round to -1,
  // which wraps to 1023.
  const struct {
    f32 angle;
    u32 index;
  } cases[] = {{0.0f, 0},          {5 * step, 5},      {-step, 1023},       {-5 * step, 1019},
               {-1024 * step, 0}, {1030 * step, 6}, {-1.4f * step, 1023}, {1.6f * step, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.angle);
    EXPECT_EQ(mth::SineTableIndex(c.angle), c.index);
    EXPECT_EQ(mth::SinLookup(c.angle), mth::SineTable[c.index]);
    EXPECT_EQ(mth::SinLookup(c.angle), FastSin(c.angle));
    f32 s = 0, co = 0;
    mth::SinCosLookup(c.angle, s, co);
    EXPECT_EQ(s, mth::SineTable[c.index]);
    EXPECT_EQ(co, mth::SineTable[(c.index + 256) & 1023]);
  }
  f32 s = 0, c = 0;
  mth::SinCosLookup(0.0f, s, c);
  EXPECT_EQ(s, 0.0f);
  EXPECT_EQ(c, 1.0f);
}

TEST(RandomSourcesTables, ColorKeyGeneratorStepsItsFourLanes) {
  // The start values checked next hold only if nothing in the process has stepped this global
  // before.
  const mth::ColorKeyGenerator saved = mth::g_ColorKeyGenerator;
  EXPECT_EQ(mth::g_ColorKeyGenerator.lanes[0], 42u);
  EXPECT_EQ(mth::g_ColorKeyGenerator.lanes[3], 65535u);
  // The first step's first lane: (42 x 241 + 1997) AND 65535 = 12119.
  u32 expected[4] = {42, 119, 2113, 65535};
  for (int step = 0; step < 3; ++step) {
    f32 values[4];
    mth::g_ColorKeyGenerator.Step(values);
    for (int i = 0; i < 4; ++i) {
      expected[i] = (expected[i] * 241u + 1997u) & 65535u;
      EXPECT_EQ(mth::g_ColorKeyGenerator.lanes[i], expected[i]);
      EXPECT_EQ(values[i], static_cast<f32>(expected[i]) * (1.0f / 65535.0f));
    }
    if (step == 0) {
      EXPECT_EQ(expected[0], 12119u);
    }
  }
  mth::g_ColorKeyGenerator = saved;
}

// A NaN in second or third place never replaces the running maximum, but a NaN in first place
// stays, since every comparison with it is false.
TEST(ScalarHelpers, FloatMax3PassesOverNaNCandidates) {
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  EXPECT_EQ(FloatMax3(1, 5, 3), 5.0f);
  EXPECT_EQ(FloatMax3(7, 5, 3), 7.0f);
  EXPECT_EQ(FloatMax3(-1, -5, -0.5f), -0.5f);
  EXPECT_EQ(FloatMax3(1, nan, 3), 3.0f);
  EXPECT_EQ(FloatMax3(4, 2, nan), 4.0f);
  EXPECT_TRUE(std::isnan(FloatMax3(nan, 9, 10)));
}

TEST(ScalarHelpers, CompareU16SortsWithQsort) {
  // 40000 and 65535 would sort first if read as signed 16-bit values, and the repeated 3 exercises
  // the equal case.
  u16 values[] = {500, 3, 65535, 0, 3, 40000, 7};
  std::qsort(values, 7, sizeof(u16), CompareU16);
  const u16 sorted[] = {0, 3, 3, 7, 500, 40000, 65535};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(values[i], sorted[i]);
  const u16 a = 1, b = 2;
  EXPECT_EQ(CompareU16(&a, &b), -1);
  EXPECT_EQ(CompareU16(&b, &a), 1);
  EXPECT_EQ(CompareU16(&a, &a), 0);
}

}  // namespace
