#include <gtest/gtest.h>

#include "engine/base/math/intersect.h"
#include "helpers.h"

using mth::Bounds;
using mth::Vector3;
using mthtest::Near;

namespace {

Bounds Unit() {
  Bounds b;
  b.SetUnit();
  return b;
}

TEST(Bounds, Records) {
  Bounds a = Unit(), b = Unit();
  b.min = {1, -1, -1};
  b.max = {3, 1, 1};
  EXPECT_TRUE(a.Overlaps(b));  // touching at a face
  b.min.x = 1.001f;
  EXPECT_FALSE(a.Overlaps(b));
  EXPECT_FALSE(b.Overlaps(a));
  b.center = {9, 9, 9};
  a.Merge(b);
  EXPECT_TRUE(Near(a.min, {-1, -1, -1}, 0.0f));
  EXPECT_TRUE(Near(a.max, {3, 1, 1}, 0.0f));
  EXPECT_TRUE(Near(a.center, {0, 0, 0}, 0.0f));
  EXPECT_TRUE(a.Contains({3, 1, -1}));
  EXPECT_FALSE(a.Contains({3, 1.01f, -1}));

  mth::SphereShape s;
  s.SetUnit();
  EXPECT_EQ(s.radius, 1.0f);
  mth::TwoParamShape t;
  t.SetDefault();
  EXPECT_EQ(t.param0, 1.0f);
  EXPECT_EQ(t.param1, 2.0f);
}

TEST(PointTests, SphereAndCone) {
  EXPECT_FALSE(mth::PointInSphere({0, 0, 0}, 1, {1, 0, 0}));  // on the sphere: outside
  EXPECT_TRUE(mth::PointInSphere({0, 0, 0}, 1, {0.99f, 0, 0}));

  // Apex at the origin, axis +x, 45 degrees: the points seen within it from the apex.
  const Vector3 apex = {0, 0, 0}, axis = {1, 0, 0};
  EXPECT_TRUE(mth::PointInCone(apex, axis, 10, 0.7854f, {5, 1, 0}));
  EXPECT_FALSE(mth::PointInCone(apex, axis, 10, 0.7854f, {5, 6, 0}));
  EXPECT_FALSE(mth::PointInCone(apex, axis, 10, 0.7854f, {-5, 1, 0}));
  EXPECT_FALSE(mth::PointInCone(apex, axis, 4, 0.7854f, {5, 0, 0}));  // beyond the length
}

TEST(PointTests, TriangleAndPolygon) {
  const Vector3 a = {0, 0, 0}, b = {2, 0, 0}, c = {0, 2, 0};
  const struct {
    Vector3 p, n;
    bool inside;
    u8 reason;
  } cases[] = {
      {{0.5f, 0.5f, 3}, {0, 0, 1}, true, 9},
      {{0, 0, 0}, {0, 0, 1}, true, 9},  // a corner counts (zero is positive)
      {{1, -1, 0}, {0, 0, 1}, false, 0},
      {{2, 2, 0}, {0, 0, 1}, false, 1},
      {{-1, 1, 0}, {0, 0, 1}, false, 2},
      {{0.5f, 0.5f, 0}, {0, 0, -1}, false, 0},  // wrong winding for the normal
      {{0.5f, 0.5f, 0}, {0, 0, 0}, false, 9},   // zero normal: false, no reason written
  };
  for (const auto& k : cases) {
    u8 reason = 9;
    EXPECT_EQ(mth::PointInTriangle(k.p, a, b, c, k.n, &reason), k.inside) << k.p.x << "," << k.p.y;
    EXPECT_EQ(reason, k.reason);
  }
  // Projection on the dominant axis x.
  EXPECT_TRUE(mth::PointInTriangle({5, 0.2f, 0.2f}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}, nullptr));

  const Vector3 square[4] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
  EXPECT_TRUE(mth::PointInConvexPolygon({1, 1, 5}, 4, square, {0, 0, 1}));
  EXPECT_TRUE(mth::PointInConvexPolygon({2, 1, 0}, 4, square, {0, 0, 1}));
  EXPECT_FALSE(mth::PointInConvexPolygon({3, 1, 0}, 4, square, {0, 0, 1}));
  EXPECT_FLOAT_EQ(mth::DistanceToConvexPolygon({1, 1, 3}, 4, square), 3.0f);
  EXPECT_FLOAT_EQ(mth::DistanceToConvexPolygon({5, 6, 0}, 4, square), 5.0f);  // to the corner (2, 2)

  Vector3 out;
  mth::ClosestPointOnTriangle(a, b, c, {0, 0, 1}, {0.5f, 0.5f, 4}, out);
  EXPECT_TRUE(Near(out, {0.5f, 0.5f, 0}, 0.0f));
  mth::ClosestPointOnTriangle(a, b, c, {0, 0, 1}, {3, -1, 4}, out);
  EXPECT_TRUE(Near(out, {2, 0, 0}, 1e-6f));
  mth::ClosestPointOnTriangle(a, b, c, {0, 0, 1}, {2, 2, 0}, out);
  EXPECT_TRUE(Near(out, {1, 1, 0}, 1e-6f));
}

TEST(RayTests, SegmentTriangle) {
  const Vector3 q0 = {0, 0, 0}, q1 = {2, 0, 0}, q2 = {0, 2, 0};
  f32 t = -9;
  Vector3 p;
  EXPECT_TRUE(mth::IntersectSegmentTriangle({0.5f, 0.5f, 4}, {0, 0, -2}, q0, q1, q2, &t, &p));
  EXPECT_FLOAT_EQ(t, 2.0f);
  EXPECT_TRUE(Near(p, {0.5f, 0.5f, 0}, 1e-6f));
  EXPECT_FALSE(mth::IntersectSegmentTriangle({0.5f, 0.5f, -4}, {0, 0, -1}, q0, q1, q2, &t, &p));  // behind
  EXPECT_FLOAT_EQ(t, -4.0f);
  EXPECT_FALSE(mth::IntersectSegmentTriangle({0.5f, 0.5f, 0}, {1, 0, 0}, q0, q1, q2, &t, &p));  // in the plane
  EXPECT_FALSE(mth::IntersectSegmentTriangle({3, 3, 4}, {0, 0, -1}, q0, q1, q2, &t, &p));      // beside it
}

TEST(RayTests, SegmentBox) {
  const Bounds b = Unit();
  const struct {
    Vector3 o, d;
    f32 length;
    bool hit;
  } cases[] = {
      {{-3, 0.5f, 0.5f}, {1, 0, 0}, 10, true},     // through
      {{-3, 0.5f, 0.5f}, {1, 0, 0}, 1.9f, false},  // ends short of it
      {{-3, 0.5f, 0.5f}, {1, 0, 0}, 2.0f, true},   // ends on its face
      {{3, 0.5f, 0.5f}, {1, 0, 0}, 10, false},     // points away
      {{0.5f, 0.5f, 0.5f}, {0, 0, 0}, 0, true},    // a point inside
      {{-3, 2, 0.5f}, {1, 0, 0}, 10, false},       // parallel slab missed
      {{-2, -2, 0.5f}, {1, 1, 0}, 10, true},       // diagonal
      {{-2, 0.5f, 0.5f}, {1, 3, 0}, 10, false},    // leaves y before entering x
  };
  for (const auto& c : cases)
    EXPECT_EQ(mth::IntersectSegmentBox(c.o, c.d, b, c.length), c.hit) << c.o.x << "," << c.o.y;
}

TEST(RayTests, RayBounds) {
  const Bounds b = Unit();
  const struct {
    Vector3 o, d;
    f32 maxT;
    int answer;
    f32 t;
  } cases[] = {
      {{-5, 0, 0}, {1, 0, 0}, 10, 1, 4},
      {{-5, 0, 0}, {1, 0, 0}, 4, 1, 4},
      {{-5, 0, 0}, {1, 0, 0}, 3, 0, -9},
      {{0, 0, 0}, {1, 0, 0}, 3, 77, -9},    // inside: the caller's answer
      {{0, 5, 0}, {0, -2, 0}, 10, 2, 2},
      {{0, 0, -3}, {0, 0.1f, 1}, 10, 3, 2},
      {{-5, 3, 0}, {1, 0, 0}, 10, 0, 4},    // misses: t is still written
      {{-5, 0, 0}, {-1, 0, 0}, 10, 0, -9},  // moving away
      {{-5, 0, 0}, {0, 1, 0}, 10, 0, -9},   // no candidate plane
  };
  for (const auto& c : cases) {
    f32 t = -9;
    Vector3 p;
    EXPECT_EQ(mth::IntersectRayBounds(c.o, c.d, b, c.maxT, &t, &p, 77), c.answer) << c.o.x << "," << c.o.y;
    EXPECT_FLOAT_EQ(t, c.t);
  }
  Vector3 p;
  mth::IntersectRayBounds({-5, 0.5f, 0}, {1, 0, 0}, b, 10, nullptr, &p, 0);
  EXPECT_TRUE(Near(p, {-1, 0.5f, 0}, 0.0f));
}

TEST(RayTests, TriangleBox) {
  const Vector3 mn = {-1, -1, -1}, mx = {1, 1, 1};
  const struct {
    Vector3 a, b, c;
    bool hit;
  } cases[] = {
      {{0, 0, 0}, {5, 5, 5}, {5, 0, 5}, true},           // a vertex inside
      {{-10, -10, 0}, {10, -10, 0}, {0, 10, 0}, true},   // large, through the centre
      {{-10, 0.5f, -10}, {10, 0.5f, -10}, {0, 0.5f, 10}, true},
      {{2, -5, -5}, {2, 5, -5}, {2, 0, 5}, false},       // beyond x = max
      {{-3, 0, 0}, {3, 0.2f, 0.1f}, {-3, 0.1f, 3}, true},  // an edge through a face
      {{1.5f, 1.5f, -5}, {1.5f, 1.5f, 5}, {5, 5, 0}, false},
      {{3.3f, 0, 0}, {0, 3.3f, 0}, {0, 0, 3.3f}, false},  // beyond the corner plane x + y + z = 3
      {{3, 0, 0}, {0, 3, 0}, {0, 0, 3}, true},           // touches the corner (1, 1, 1)
      {{2.5f, 0, 0}, {0, 2.5f, 0}, {0, 0, 2.5f}, true},  // cuts the corner
      {{-10, -10, 1.2f}, {10, -10, 1.2f}, {0, 10, 1.2f}, false},
  };
  for (const auto& k : cases) EXPECT_EQ(mth::IntersectTriangleAABox(k.a, k.b, k.c, mn, mx), k.hit) << k.a.x;
}

}  // namespace
