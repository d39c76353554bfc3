/*
 * Checks polygon clipping, face-point reduction, four-point selection and the perpendicular
 * helpers against fixed inputs with known answers. A point can carry an integer tag in the bits of
 * its w, which shows afterwards which input point an output came from. Clipped points are compared
 * bit for bit, so a changed tag fails as surely as a changed coordinate. Some calls rewrite their
 * arrays in place, so a test copies the input first where it needs it again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "motion/contact/polygonclip.h"

namespace polygonclip_test {

using Motion::ClipPoint;
using Motion::Plane;
using Motion::Vector4;

// The tag's bits are copied into w, not converted: tag 10 makes w a tiny float near 0, so read it
// back with Tag.
ClipPoint P(f32 x, f32 y, f32 z, u32 tag = 0) {
  ClipPoint p{x, y, z, 0.0f};
  std::memcpy(&p.w, &tag, sizeof tag);
  return p;
}
u32 Tag(const ClipPoint& p) {
  u32 tag;
  std::memcpy(&tag, &p.w, sizeof tag);
  return tag;
}
// Unlike ==, this tells 0.0f from -0.0f, which the expected perpendiculars rely on.
bool SameBits(const Vector4& a, const Vector4& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(MotionPolygonClip, ClipCases) {
  const f32 h = std::sqrt(0.5f);
  // The unit square cut through its diagonal P1 P3, P0 inside and P2 outside.
  const ClipPoint square[4] = {P(0, 0, 0, 10), P(1, 0, 0, 11), P(1, 1, 0, 12), P(0, 1, 0, 13)};
  // Points with n.p <= w are kept, here x + y <= 1: P0 is h inside, P2 is h outside, P1 and P3 lie
  // on the plane.
  const Plane diagonal{h, h, 0.0f, h};
  ClipPoint out[8];
  ASSERT_EQ(5u, Motion::ClipPolygonByPlane(out, 8, square, 4, diagonal));
  // P1 and P3 stay, and the two cut edges add them again as crossings, both with tag 12 from the
  // outside corner P2.
  const ClipPoint expected[5] = {P(0, 0, 0, 10), P(1, 0, 0, 11), P(1, 0, 0, 12), P(0, 1, 0, 12), P(0, 1, 0, 13)};
  for (u32 i = 0; i < 5; ++i) EXPECT_TRUE(SameBits(expected[i], out[i])) << i;

  // A capacity of 2 ends the clip with two points; nothing is written past them.
  ClipPoint small[3] = {P(9, 9, 9), P(9, 9, 9), P(9, 9, 9)};
  EXPECT_EQ(2u, Motion::ClipPolygonByPlane(small, 2, square, 4, diagonal));
  EXPECT_EQ(9.0f, small[2].x);

  struct Case {
    const char* name;
    std::vector<ClipPoint> points;
    std::vector<Plane> planes;
    u32 capacity;
    u32 count;  // ClipPolygon's answer
  };
  // In the last row the diagonal leaves five points with y 0, 0, 0, 1, 1. Cutting at y = 0.5 keeps
  // three and adds (0.5, 0.5) and (0, 0.5), so 5; without the repeats it would be 4.
  const Case cases[] = {
      {"a point 0.5e-5 outside stays", {P(0, 0, 0), P(1.000005f, 0, 0), P(0, 1, 0)}, {{1, 0, 0, 1}, {0, 1, 0, 1}}, 128, 3},
      {"wholly outside", {P(2, 0, 0), P(3, 0, 0), P(2, 1, 0)}, {{1, 0, 0, 1}, {0, 1, 0, 1}}, 128, 0},
      {"a triangle cut down to two points", {P(0, 0, 0), P(2, 0, 0), P(0, 2, 0)}, {{1, 0, 0, 1}, {0, 1, 0, 1}}, 2, 0},
      {"the repeats of a diagonal cut carry into the next plane", {square[0], square[1], square[2], square[3]},
       {diagonal, {0, 1, 0, 0.5f}}, 128, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ClipPoint> points = c.points;
    points.resize(8);
    const std::vector<ClipPoint> before = points;
    const u32 n = Motion::ClipPolygon(points.data(), static_cast<u32>(c.points.size()), c.capacity, c.planes.data(),
                                      static_cast<u32>(c.planes.size()));
    EXPECT_EQ(c.count, n);
    // Runs only for the row with capacity 2, where slots 2 to 7, the third input point included,
    // must be untouched.
    for (u32 i = std::max(n, c.capacity); i < 8; ++i) EXPECT_TRUE(SameBits(before[i], points[i])) << i;
  }
  ClipPoint near[3] = {P(0, 0, 0), P(1.000005f, 0, 0), P(0, 1, 0)};
  const Plane xy[2] = {{1, 0, 0, 1}, {0, 1, 0, 1}};
  ASSERT_EQ(3u, Motion::ClipPolygon(near, 3, 128, xy, 2));
  EXPECT_EQ(1.000005f, near[1].x);
}

TEST(MotionPolygonClip, FacePointReduction) {
  // Five points below y = 1, two of them 5e-5 apart: merged, 4 left, no selection (the
  // last point took the repeat's place).
  ClipPoint points[6] = {P(0, 0, 0, 0), P(1, 0, 1, 1), P(1.00005f, 0, 1, 2), P(2, 0, 2, 3), P(3, 0, 0, 4),
                         P(0, 5, 0, 5)};
  f32 depths[6];
  const Plane up{0, 1, 0, 1};
  ASSERT_EQ(4u, Motion::ReduceFacePoints(depths, points, 6, up, 1));
  // The point at y = 5 is above the plane and gone before the merge, so point 4 is last and fills
  // slot 2.
  const u32 tags[4] = {0, 1, 4, 3};
  for (u32 i = 0; i < 4; ++i) {
    EXPECT_EQ(tags[i], Tag(points[i])) << i;
    EXPECT_EQ(-1.0f, depths[i]);
  }
  // Eight points of an octagon at depths by index: four chosen, depths moving with them.
  ClipPoint ring[8];
  f32 ringDepths[8];
  for (u32 i = 0; i < 8; ++i) {
    const f32 angle = 0.785398f * static_cast<f32>(i);
    ring[i] = P(std::cos(angle), -0.1f * static_cast<f32>(i), std::sin(angle), i);
  }
  ClipPoint kept[8];
  // The first reduction reorders ring, so the call with a last argument of 0, which keeps all
  // eight, needs its own copy.
  std::memcpy(kept, ring, sizeof ring);
  ASSERT_EQ(4u, Motion::ReduceFacePoints(ringDepths, ring, 8, Plane{0, 1, 0, 0}, 1));
  for (u32 i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(-0.1f * static_cast<f32>(Tag(ring[i])), ringDepths[i]) << i;
  EXPECT_EQ(8u, Motion::ReduceFacePoints(ringDepths, kept, 8, Plane{0, 1, 0, 0}, 0));
}

TEST(MotionPolygonClip, FourPointSelection) {
  // Ties keep the later point: 4 repeats 0 and 5 repeats 2.
  const f32 xyz[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {1, 0, 0}, {0, 1, 0}};
  u32 chosen[4];
  u32 n = 6;
  Motion::SelectFourPoints(chosen, xyz, &n, sizeof xyz[0], Vector4{0, 0, 1, 0});
  EXPECT_EQ(4u, n);
  const u32 expected[4] = {5, 3, 1, 4};
  for (u32 k = 0; k < 4; ++k) EXPECT_EQ(expected[k], chosen[k]) << k;
  n = 0;
  // Nonzero filler, so the zeros checked below must have been written by the call.
  chosen[0] = chosen[1] = chosen[2] = chosen[3] = 7;
  Motion::SelectFourPoints(chosen, xyz, &n, sizeof xyz[0], Vector4{0, 0, 1, 0});
  for (u32 k = 0; k < 4; ++k) EXPECT_EQ(0u, chosen[k]);
}

TEST(MotionPolygonClip, Perpendiculars) {
  struct Case {
    Vector4 v, any;
  };
  const Case cases[] = {
      {{0, 0, 1, 5}, {0, 1, -0.0f, 0}},
      {{1, 0, 0, 5}, {0, -1, 0, 0}},
      {{0, 1, 0, 5}, {1, -0.0f, 0, 0}},
      {{3, 1, 2, 5}, {2, 0, -3, 0}},
  };
  for (const Case& c : cases) {
    Vector4 out;
    Vector4::AnyPerpendicular(c.v, &out);
    EXPECT_TRUE(SameBits(c.any, out)) << c.v.x << " " << c.v.y << " " << c.v.z;
    Vector4::UnitPerpendicular(c.v, &out);
    EXPECT_NEAR(1.0f, out.x * out.x + out.y * out.y + out.z * out.z, 1e-6f);
    EXPECT_NEAR(0.0f, out.x * c.v.x + out.y * c.v.y + out.z * c.v.z, 1e-6f);
  }
  Vector4 w;
  Vector4::SplatW(Vector4{1, 2, 3, 4}, &w);
  EXPECT_TRUE(SameBits(Vector4{4, 4, 4, 4}, w));
}

}  // namespace polygonclip_test
