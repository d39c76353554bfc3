/*
 * Checks the conversions between gains, millibels and logarithms against fixed values, at their
 * limits and by round trips, then the picking of one channel out of interleaved samples. The
 * functions are called without any setup, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "slib/core/levels.h"

namespace {

TEST(SoundLevels, TablesFollowTheirRules) {
  EXPECT_EQ(0, SLib::LevelTableGain(0));
  // The gains checked here fit k * 781.25 cut to a whole number, in units of 0.00001: 3 gives
  // 2343, and 128 would give 100000, a gain of 1. That is why the level of 128 is 0.
  EXPECT_EQ(781, SLib::LevelTableGain(1));
  EXPECT_EQ(2343, SLib::LevelTableGain(3));
  EXPECT_EQ(199218, SLib::LevelTableGain(255));
  EXPECT_EQ(-8000000, SLib::LevelTableLevel(0));
  EXPECT_EQ(0, SLib::LevelTableLevel(128));
  EXPECT_EQ(598660, SLib::LevelTableLevel(255));
  for (u32 k = 1; k < 256; ++k) {
    EXPECT_LT(SLib::LevelTableGain(k - 1), SLib::LevelTableGain(k)) << k;
    EXPECT_LT(SLib::LevelTableLevel(k - 1), SLib::LevelTableLevel(k)) << k;
  }
}

TEST(SoundLevels, ConversionsAtTheirEdges) {
  EXPECT_NEAR(1.0f, SLib::MillibelsToGain(0), 1e-4f);
  // From 600 up the gain is exactly 2, and from -8000 down exactly 0.
  EXPECT_EQ(2.0f, SLib::MillibelsToGain(600));
  EXPECT_EQ(2.0f, SLib::MillibelsToGain(0x7FFFFFFF));
  EXPECT_LT(SLib::MillibelsToGain(598), 2.0f);
  EXPECT_EQ(0.0f, SLib::MillibelsToGain(-8000));
  EXPECT_EQ(0.0f, SLib::MillibelsToGain(-0x7FFFFFFF));
  EXPECT_GT(SLib::MillibelsToGain(-7999), 0.0f);

  // Silence comes back as -10000, below the -8000 where the other direction already gives 0. NAN
  // counts as silence too.
  const struct {
    f32 gain;
    s32 millibels;
  } gains[] = {{1.0f, 0}, {1.99218f, 600}, {0.000004f, -10000}, {0.0f, -10000}, {-1.0f, -10000},
               {4.0f, 600}, {1e30f, 600}, {NAN, -10000}};
  for (const auto& g : gains) EXPECT_EQ(g.millibels, SLib::GainToMillibels(g.gain)) << g.gain;

  for (s32 m = -4000; m <= 598; ++m) ASSERT_EQ(m, SLib::GainToMillibels(SLib::MillibelsToGain(m))) << m;
  // Below -4000 the coarse steps of the table drift, by at most about 2000 millibels.
  for (s32 m = -8000; m < -4000; m += 7) EXPECT_NEAR(m, SLib::GainToMillibels(SLib::MillibelsToGain(m)), 2100) << m;
}

TEST(SoundLevels, AmplitudeLogarithmPowerAndChannels) {
  EXPECT_NEAR(-0.30103f, SLib::Log10Amplitude(0.5f), 1e-4f);
  EXPECT_NEAR(-1.5f, SLib::Log10Amplitude(std::pow(10.0f, -1.5f)), 1e-3f);
  EXPECT_EQ(0.0f, SLib::Log10Amplitude(1.0f));
  EXPECT_EQ(0.0f, SLib::Log10Amplitude(3.0f));
  // log10(0.005) is about -2.3, but so small an amplitude already gives the value for silence.
  EXPECT_EQ(-1000.0f, SLib::Log10Amplitude(0.005f));
  EXPECT_EQ(-1000.0f, SLib::Log10Amplitude(0.0f));

  EXPECT_NEAR(8.0f, SLib::FastPow(2.0f, 3.0f), 0.08f);
  EXPECT_NEAR(std::pow(0.3f, 1.7f), SLib::FastPow(0.3f, 1.7f), std::pow(0.3f, 1.7f) * 0.01f);
  EXPECT_NEAR(std::pow(10.0f, -0.5f), SLib::FastPow(10.0f, -0.5f), std::pow(10.0f, -0.5f) * 0.01f);

  const s16 interleaved[8] = {10, 20, 11, 21, 12, 22, 13, 23};
  s16 right[4] = {};
  // The 8 counts output bytes, so four samples are written, taken from indexes 1, 3, 5 and 7.
  SLib::ExtractChannel(right, interleaved, 8, 1, 2);
  EXPECT_EQ(20, right[0]);
  EXPECT_EQ(21, right[1]);
  EXPECT_EQ(23, right[3]);
  s16 two[4] = {-1, -1, -1, -1};
  SLib::ExtractChannel(two, interleaved, 5, 2, 3);  // 5 bytes: two samples
  EXPECT_EQ(11, two[0]);
  EXPECT_EQ(22, two[1]);
  EXPECT_EQ(-1, two[2]);
}

}  // namespace
