#include <gtest/gtest.h>

#include <vector>

#include "engine/base/math/polygon.h"
#include "helpers.h"

using mth::Plane;
using mth::Vector3;
using mthtest::Near;

namespace {

TEST(Plane, FromPoints) {
  Plane p;
  p.FromPoints({0, 0, 2}, {1, 0, 2}, {0, 1, 2});
  EXPECT_TRUE(Near(p.Normal(), {0, 0, 1}, 0.0f));
  EXPECT_EQ(p.d, -2.0f);
  p.FromPoints({1, 1, 1}, {2, 2, 2}, {3, 3, 3});  // degenerate: zero normal
  EXPECT_TRUE(Near(p.Normal(), {0, 0, 0}, 0.0f));
  p.FromEdgeAndDirection({0, 0, 0}, {1, 0, 0}, {0, 0, 1});
  EXPECT_TRUE(Near(p.Normal(), {0, -1, 0}, 0.0f));
}

TEST(Clipper, PolygonByPlanes) {
  const Vector3 tri[3] = {{-1, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const Plane x0 = {1, 0, 0, 0};
  Vector3 out[8];
  ASSERT_EQ(mth::ClipPolygonByPlane(x0, tri, 3, out), 3);
  EXPECT_TRUE(Near(out[0], {-1, 0, 0}, 0.0f));
  EXPECT_TRUE(Near(out[1], {0, 0, 0}, 0.0f));
  EXPECT_TRUE(Near(out[2], {0, 1, 0}, 0.0f));

  const Plane outside = {0, 0, 1, 5};  // everything lies on the positive side
  EXPECT_EQ(mth::ClipPolygonByPlane(outside, tri, 3, out), 0);
  EXPECT_EQ(mth::ClipPolygonByPlane(x0, tri, 0, out), 0);

  // A square clipped to the box |x|, |y| <= 0.5 by four planes.
  const Vector3 square[4] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  const Plane box[4] = {{1, 0, 0, -0.5f}, {-1, 0, 0, -0.5f}, {0, 1, 0, -0.5f}, {0, -1, 0, -0.5f}};
  u16 count = 0;
  EXPECT_EQ(mth::ClipPolygonByPlanes(square, 4, box, 4, out, &count), 4);
  EXPECT_EQ(count, 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(std::fabs(out[i].x), 0.5f);
    EXPECT_FLOAT_EQ(std::fabs(out[i].y), 0.5f);
  }
  EXPECT_EQ(mth::ClipPolygonByPlanes(square, 4, box, 1, out, &count), 4);  // one plane: one pass
  EXPECT_EQ(mth::ClipPolygonByPlanes(square, 4, box, 0, out, &count), 4);
}

TEST(Clipper, OutputStaysWithinItsCapacity) {
  // A zigzag that crosses the plane on every edge emits far more points than its buffers hold.
  std::vector<Vector3> zigzag;
  for (int i = 0; i < 180; ++i) zigzag.push_back({i % 2 ? 1.0f : -1.0f, static_cast<f32>(i), 0});
  const Plane x0 = {1, 0, 0, 0};
  std::vector<Vector3> out(400, Vector3{9, 9, 9});
  EXPECT_EQ(mth::ClipPolygonByPlane(x0, zigzag.data(), 180, out.data(), 100), 100);
  EXPECT_TRUE(Near(out[100], {9, 9, 9}, 0.0f));
  const Plane twice[2] = {x0, x0};
  u16 count = 0;
  EXPECT_EQ(mth::ClipPolygonByPlanes(zigzag.data(), 180, twice, 2, out.data(), &count), mth::kClipBufferPoints);
  EXPECT_TRUE(Near(out[mth::kClipBufferPoints], {9, 9, 9}, 0.0f));
}

TEST(Clipper, Segment) {
  const Plane x0 = {1, 0, 0, 0};
  const struct {
    Vector3 s, e;
    int result;
    Vector3 os, oe;
  } cases[] = {
      {{-2, 0, 0}, {-1, 0, 0}, 0, {-2, 0, 0}, {-1, 0, 0}},
      {{-2, 0, 0}, {2, 4, 0}, 0, {-2, 0, 0}, {0, 2, 0}},
      {{2, 4, 0}, {-2, 0, 0}, 0, {0, 2, 0}, {-2, 0, 0}},
      {{1, 0, 0}, {2, 0, 0}, 1, {7, 7, 7}, {7, 7, 7}},  // wholly outside: output untouched
  };
  for (const auto& c : cases) {
    const Vector3 seg[2] = {c.s, c.e};
    Vector3 out[2] = {{7, 7, 7}, {7, 7, 7}};
    EXPECT_EQ(mth::ClipSegmentByPlane(x0, seg, out), c.result);
    EXPECT_TRUE(Near(out[0], c.os, 1e-6f));
    EXPECT_TRUE(Near(out[1], c.oe, 1e-6f));
  }
}

TEST(ConvexPolygon, Build) {
  const Vector3 a = {0, 0, 0}, b = {2, 0, 0}, c = {2, 2, 0}, d = {0, 2, 0};
  const struct {
    std::vector<Vector3> in;
    u16 count;
  } cases[] = {
      {{a, b, c, d, {2.001f, 2, 0}}, 4},  // welded
      {{a, c, b, d, {1, 1, 0}}, 4},       // the centre is reflex
      {{a, {1, 0, 0}, b, c, d}, 4},       // the middle of an edge is collinear
      {{a, b}, 0},
      {{a, b, {2.001f, 0, 0}}, 0},
      {{a, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}}, 0},  // collinear: empty, never below three
      {{d, c, b, a}, 4},
  };
  for (const auto& k : cases) {
    std::vector<Vector3> out(k.in.size());
    u16 count = 99;
    mth::BuildConvexPolygon(out.data(), &count, k.in.data(), static_cast<u16>(k.in.size()), 0.01f);
    ASSERT_EQ(count, k.count);
    if (count != 4) continue;
    // The corners, each once, in a consistent winding about the plane normal.
    Vector3 n = mth::Cross(out[1] - out[0], out[2] - out[1]);
    for (int i = 0; i < 4; ++i) {
      const Vector3& p = out[i];
      EXPECT_TRUE((p.x == 0 || p.x == 2) && (p.y == 0 || p.y == 2) && p.z == 0) << p.x << "," << p.y;
      Vector3 turn = mth::Cross(out[(i + 1) % 4] - p, out[(i + 2) % 4] - out[(i + 1) % 4]);
      EXPECT_GT(mth::Dot(turn, n), 0.0f);
    }
  }

  // Many noisy points on a circle use the heap path and give a convex polygon on the best-fit plane.
  std::vector<Vector3> ring;
  for (int i = 0; i < 100; ++i) {
    f32 ang = static_cast<f32>(i) * 0.0628318f * 7.0f;  // out of order around the circle
    ring.push_back({std::cos(ang) * 5, std::sin(ang) * 5, (i % 3) * 0.001f});
  }
  std::vector<Vector3> out(ring.size());
  u16 count = 0;
  mth::BuildConvexPolygon(out.data(), &count, ring.data(), 100, 0.001f);
  ASSERT_GE(count, 3);
  for (u16 i = 0; i < count; ++i) {
    Vector3 e0 = out[(i + 1) % count] - out[i], e1 = out[(i + 2) % count] - out[(i + 1) % count];
    EXPECT_GT(mth::Cross(e0, e1).z * mth::Cross(out[1] - out[0], out[2] - out[1]).z, 0.0f);
  }
}

TEST(ConvexPolygon, KeyComparison) {
  mth::PolygonKeyEntry e[4] = {{{0, 0, 0}, 0.5f}, {{1, 0, 0}, -1.0f}, {{2, 0, 0}, 1.5f}, {{3, 0, 0}, 0.5f}};
  EXPECT_EQ(mth::ComparePolygonKeys(&e[0], &e[2]), 1);
  EXPECT_EQ(mth::ComparePolygonKeys(&e[2], &e[0]), -1);
  EXPECT_EQ(mth::ComparePolygonKeys(&e[0], &e[3]), -1);  // equal keys
  mth::SortPolygonKeys(e, 4);
  EXPECT_EQ(e[0].key, 1.5f);
  EXPECT_EQ(e[3].key, -1.0f);
}

}  // namespace

TEST(PointToPolygonDistance, PlaneInsideEdgeOutsideAndDegenerateInputs) {
  // The unit square in the plane z = 0, in either winding.
  const mth::Vector3 square[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const mth::Vector3 reversed[4] = {{0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 0}};
  struct Case {
    mth::Vector3 point;
    f32 distance;
  };
  const Case cases[] = {
      {{0.5f, 0.5f, 2.0f}, 2.0f},   // above the inside: the plane
      {{0.5f, 0.5f, -3.0f}, 3.0f},  // below it
      {{2.0f, 0.5f, 0.0f}, 1.0f},   // beside an edge
      {{4.0f, 5.0f, 0.0f}, 5.0f},   // nearest to the corner (1, 1)
      {{1.0f, 0.5f, 1.0f}, 1.0f},   // over the edge itself
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(mth::PointToPolygonDistance(c.point, 4, square), c.distance, 1e-5f);
    EXPECT_NEAR(mth::PointToPolygonDistance(c.point, 4, reversed), c.distance, 1e-5f);
  }
  const mth::Vector3 p = {3.0f, 4.0f, 0.0f};
  EXPECT_FLOAT_EQ(mth::PointToPolygonDistance(p, 1, square), 5.0f);
  EXPECT_FLOAT_EQ(mth::PointToPolygonDistance(p, 0, square), 0.0f);
  const mth::Vector3 segment[2] = {{0, 0, 0}, {0, 2, 0}};
  EXPECT_FLOAT_EQ(mth::PointToPolygonDistance({1.0f, 1.0f, 0.0f}, 2, segment), 1.0f);
}
