/*
 * Tests the clocks, the uniform and Ziggurat generators, and the random service that lives and
 * ends with the library. FakeClock swaps the tick source for g_FakeTicks, which makes time
 * conversions and counter-based seeding repeatable, and its destructor brings back the real
 * counter. The generators are checked by comparing whole state tables, equal sequences and the
 * averages of many draws.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ctime>

#include "capture.h"
#include "keel/core/initializer.h"
#include "keel/math/randomservice.h"
#include "keel/core/time.h"
#include "keel/math/uniformrandomgenerator.h"

using namespace Keel;

namespace {

// A global, because a tick source is a plain function without a context argument.
u64 g_FakeTicks = 0;
u64 FakeTicks() { return g_FakeTicks; }

struct FakeClock {
  FakeClock() { SetTickSource(&FakeTicks); }
  ~FakeClock() { SetTickSource(nullptr); }
};

TEST(Clock, MicrosecondsFromTicks) {
  FakeClock clock;
  EXPECT_EQ(GetTickFrequency(), 10000000u);
  g_FakeTicks = 123456789012ull;
  const u64 first = GetTimeUs();
  g_FakeTicks += GetTickFrequency();  // one second later
  // At 10,000,000 ticks per second, ten ticks make a microsecond, so one second of ticks gives
  // 1,000,000.
  EXPECT_EQ(GetTimeUs() - first, 1000000u);
  EXPECT_EQ(TicksToMicroseconds(10), 1u);
  // Large counter values stay exact (no overflow for centuries of uptime).
  EXPECT_EQ(TicksToMicroseconds(10000000ull * 3600 * 24 * 365 * 50), 1000000ull * 3600 * 24 * 365 * 50);
}

TEST(Clock, RealCounterAndCalendar) {
  const u64 a = GetTicks(), b = GetTicks();
  EXPECT_LE(a, b);
  s64 stored = 0;
  const s64 now = GetCalendarTime64(&stored);
  EXPECT_EQ(now, stored);
  // The two clocks are read one after the other, so a small difference is accepted.
  EXPECT_LE(std::llabs(now - static_cast<s64>(std::time(nullptr))), 2);
  EXPECT_EQ(GetCalendarTime(), static_cast<s32>(static_cast<u32>(GetCalendarTime64(nullptr))));
  LocalTime t{};
  ASSERT_TRUE(GetLocalTime(&t));
  EXPECT_EQ(t.daylight, 0xFFFFFFFFu);
  EXPECT_GE(t.year, 2020u);
  EXPECT_TRUE(t.month >= 1 && t.month <= 12);
  EXPECT_LT(t.dayOfWeek, 7u);
  EXPECT_LT(t.milliseconds, 1000u);
}

TEST(UniformGenerator, SignOfSeedDoesNotMatterAndZeroTakesTheCounter) {
  UniformRandomGenerator a, b, c;
  a.Seed(5);
  b.Seed(-5);
  EXPECT_EQ(std::memcmp(a.GetTable(), b.GetTable(), sizeof(s32) * 56), 0);
  // The seed is kept as a negative number: 5 and -5 both read back as -5, which is why their
  // tables are equal.
  EXPECT_EQ(a.GetSeed(), -5);
  EXPECT_EQ(a.GetNext(), 0);
  EXPECT_EQ(a.GetNextP(), 31);
  for (int i = 1; i <= 55; ++i) {
    EXPECT_GE(a.GetTable()[i], 0);
    EXPECT_LT(a.GetTable()[i], UniformRandomGenerator::kModulus);
  }
  FakeClock clock;
  // The upper part, 0x12345, must be dropped; otherwise the table would differ from the one for
  // seed 5.
  g_FakeTicks = 0x1234500000005ull;  // low 32 bits: 5
  c.Seed(0);
  EXPECT_EQ(std::memcmp(a.GetTable(), c.GetTable(), sizeof(s32) * 56), 0);
  UniformRandomGenerator d;
  d.Seed(6);
  EXPECT_NE(std::memcmp(a.GetTable(), d.GetTable(), sizeof(s32) * 56), 0);
}

TEST(UniformGenerator, ExtremeSeeds) {
  KeelTest::AssertCapture capture;
  UniformRandomGenerator a, b;
  // The lowest 32-bit value has no positive counterpart, so it can only be held in negative form.
  // It is written as a subtraction because 2147483648 does not fit in an int.
  a.Seed(-2147483647 - 1);
  b.Seed(2147483647);
  EXPECT_EQ(a.GetSeed(), -2147483647 - 1);
  EXPECT_EQ(b.GetSeed(), -2147483647);
  EXPECT_TRUE(capture.reports().empty());
}

TEST(Ziggurat, SameSeedSameSequence) {
  ZigguratGenerator a, b;
  a.Seed(12345);
  b.Seed(12345);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(a.DrawNormal(), b.DrawNormal());
  ZigguratGenerator c;
  c.Seed(54321);
  a.Seed(0);  // reseeding mixes into the current state
  int same = 0;
  for (int i = 0; i < 100; ++i) same += a.DrawNormal() == c.DrawNormal();
  // A few equal draws may happen by chance, so the test allows up to four in 100.
  EXPECT_LT(same, 5);
}

TEST(Ziggurat, DistributionsHaveTheirMoments) {
  ZigguratGenerator g;
  // A fixed seed on a fresh generator repeats the same draws, so the tolerances below give the
  // same verdict on each run.
  g.Seed(2024);
  const int n = 200000;
  f64 sum = 0, squares = 0, tail = 0;
  for (int i = 0; i < n; ++i) {
    const f64 x = g.DrawNormal();
    sum += x;
    // As the mean is 0, the average of the squares is the variance, which should be 1.
    squares += x * x;
    if (std::fabs(x) > 3.44262) tail += 1;
  }
  EXPECT_NEAR(sum / n, 0.0, 0.02);
  EXPECT_NEAR(squares / n, 1.0, 0.03);
  EXPECT_GT(tail, 0);  // the tail routine is reached
  // Of 200,000 normal draws about 115 should lie beyond 3.44262 on either side; the tolerance is
  // 80 draws.
  EXPECT_NEAR(tail / n, 0.000576, 0.0004);
  f64 esum = 0;
  for (int i = 0; i < n; ++i) {
    const f64 x = g.DrawExponential();
    ASSERT_GE(x, 0.0);
    esum += x;
  }
  EXPECT_NEAR(esum / n, 1.0, 0.02);
}

TEST(RandomService, LiveWithTheLibrary) {
  KeelTest::AssertCapture capture;
  KeelStartUp();
  RandomService* service = KEEL_GOBJ(RandomService);
  // With a spread of 0 the result is exactly the mean, whatever was drawn.
  EXPECT_EQ(service->Normal(10.0f, 0.0f), 10.0f);
  service->SeedUniform(5);
  UniformRandomGenerator reference;
  reference.Seed(5);
  EXPECT_EQ(std::memcmp(service->GetUniform().GetTable(), reference.GetTable(), sizeof(s32) * 56), 0);
  EXPECT_GE(service->Exponential(), 0.0f);
  KeelShutdown();
  // After shutdown the pointer holds the retired mark and not null, so late use can be told from
  // use before the start.
  EXPECT_EQ(RandomService::s_Instance, RetiredPointer<RandomService>());
  EXPECT_TRUE(capture.reports().empty());
}

}  // namespace
