#include "engine/base/math/constants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {
bool SameBits(f32 a, f32 b) { return std::memcmp(&a, &b, sizeof(f32)) == 0; }
}  // namespace

TEST(MathConstants, DerivedFromPiInSinglePrecision) {
  volatile f32 one = 1.0f;
  const f32 pi = 4.0f * std::atan(static_cast<f32>(one));
  EXPECT_TRUE(SameBits(mth::Pi, pi));
  EXPECT_TRUE(SameBits(mth::Pi, 3.14159274f));
  EXPECT_TRUE(SameBits(mth::TwoPi, 2.0f * pi));
  EXPECT_TRUE(SameBits(mth::HalfPi, pi / 2.0f));
  EXPECT_TRUE(SameBits(mth::InvPi, 1.0f / pi));
  EXPECT_TRUE(SameBits(mth::InvTwoPi, 1.0f / (2.0f * pi)));
  EXPECT_TRUE(SameBits(mth::RadToDeg, 180.0f / pi));
  // One 180th is a rounded factor: the product differs from the quotient in the last bit.
  EXPECT_TRUE(SameBits(mth::DegToRad, pi * 0.0055555557f));
  EXPECT_FALSE(SameBits(mth::DegToRad, pi / 180.0f));
}
