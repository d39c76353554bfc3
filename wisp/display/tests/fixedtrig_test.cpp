/*
 * Compares the 16.16 fixed-point trigonometry and the interpolation helpers with exact values at
 * marked angles and with the double functions in between. Angles are degrees times 0x10000, and
 * interpolation positions use the same scale, so 0x8000 is half way. The functions share no state,
 * and the cases can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "wisp/core/fixedtrig.h"
#include "wisp/core/geometry.h"

namespace Wisp {
namespace {

constexpr s32 Degrees(s32 d) { return d * 0x10000; }

TEST(WispFixedTrig, ArctangentAndCosineAtTheirMarks) {
  // Arguments are y, then x. The origin has no direction; the function gives 45 there, the same as
  // for any equal positive pair.
  const struct {
    s32 y, x, degrees;
  } kAngles[] = {{0, 0, 45}, {1, 0, 90}, {0, -1, 180}, {-1, -1, -135}, {0, 5, 0}, {-3, 0, -90}, {7, 7, 45}};
  for (const auto& c : kAngles) EXPECT_EQ(FixedAtan2(c.y, c.x), Degrees(c.degrees)) << c.y << ", " << c.x;
  EXPECT_NEAR(FixedAtan2(1, 2) / 65536.0, std::atan2(1.0, 2.0) * 180 / M_PI, 0.01);

  const struct {
    s32 angle, cosine;
  } kCosines[] = {{0, 0x10000}, {Degrees(90), 0}, {Degrees(360), 0x10000}, {Degrees(-90), 0}, {Degrees(180), -0x10000}};
  for (const auto& c : kCosines) EXPECT_EQ(FixedCos(c.angle), c.cosine) << c.angle;
  EXPECT_EQ(FixedSin(Degrees(-90)), -0x10000);
  EXPECT_EQ(FixedSin(Degrees(720 + 30)), 0x8000);
}

TEST(WispFixedTrig, SineAndCosineFollowTheDoubleFunctionsOverATurn) {
  double worst = 0;
  // The step of 977 is odd, so the samples fall on fractions of a degree and not just on whole
  // ones.
  for (s32 angle = Degrees(-360); angle <= Degrees(360); angle += 977) {
    const double radians = angle / 65536.0 * M_PI / 180;
    worst = std::max(worst, std::fabs(FixedSin(angle) / 65536.0 - std::sin(radians)));
    worst = std::max(worst, std::fabs(FixedCos(angle) / 65536.0 - std::cos(radians)));
  }
  // 1/16384 is 4 units of the 16.16 result.
  EXPECT_LE(worst, 1.0 / 16384);
  Matrix rotation;
  rotation.SetRotation(Degrees(90));
  EXPECT_EQ(rotation, (Matrix{0, 0x10000, -0x10000, 0, 0, 0}));
}

TEST(WispFixedTrig, InterpolationClampsOnlyColours) {
  const u8 from[4] = {0, 100, 200, 255}, to[4] = {255, 0, 100, 55};
  u8 out[4];
  LerpColor(from, to, -5, out);
  EXPECT_EQ(std::vector<u8>(out, out + 4), std::vector<u8>(from, from + 4));
  LerpColor(from, to, 0x20000, out);
  EXPECT_EQ(std::vector<u8>(out, out + 4), std::vector<u8>(to, to + 4));
  // The first channel is 127.5 and rounds up to 128; the others come out whole, such as 255 - 200
  // / 2 = 155.
  LerpColor(from, to, 0x8000, out);
  EXPECT_EQ(std::vector<u8>(out, out + 4), (std::vector<u8>{128, 50, 150, 155}));
  Matrix m;
  LerpMatrix(Matrix(), Matrix{0, 0, 0, 0, 100, 0}, 0x20000, m);
  EXPECT_EQ(m.tx, 200) << "no clamping";
  // The last pair differs by -64000, which does not fit 16 bits, so the difference has to be taken
  // in a wider type to land on 0.
  const s16 a[4] = {0, 0, 0, 32000}, b[4] = {10, -10, 0, -32000};
  s16 s[4];
  LerpShort4(a, b, 0x8000, s);
  EXPECT_EQ(s[0], 5);
  EXPECT_EQ(s[1], -5);
  EXPECT_EQ(s[3], 0);
  Rect r;
  LerpRect(Rect::FromCorners(0, 0, 10, 10), Rect::FromCorners(10, 10, 30, 30), 0x10000, r);
  EXPECT_EQ(r.xmax, 30);
}

}  // namespace
}  // namespace Wisp
