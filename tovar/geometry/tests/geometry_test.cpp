/*
 * Checks the geometric predicates, and the matrix and box helpers beside them, in two ways. Fixed
 * cases pin down the edges of each rule, such as parallel segments, zero lengths, snapping and
 * degenerate triangles. Random cases compare the f32 results with slower double-precision
 * references, or with facts that sampled points and bounding boxes can prove. Where rounding could
 * decide the answer the random tests skip the case, and they count what they did check so that a
 * run which skipped nearly everything fails.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "tovar/geometry/predicates.h"

namespace {

using namespace Tovar;

// A w of 0 keeps the fourth component out of sums and differences of these points.
Vector4 V(f32 x, f32 y, f32 z) { return {x, y, z, 0.0f}; }

::testing::AssertionResult Near(const Vector4& a, const Vector4& b, f32 tolerance = 1e-5f) {
  if (std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance &&
      std::fabs(a.w - b.w) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ", " << a.w << ") vs (" << b.x
                                       << ", " << b.y << ", " << b.z << ", " << b.w << ")";
}

// The references work in double and in x, y and z only, so their rounding is tiny beside that of
// the f32 code under test.
struct D3 {
  double x, y, z;
};
D3 Of(const Vector4& v) { return {v.x, v.y, v.z}; }
D3 Sub(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 Mad(D3 a, D3 b, double s) { return {a.x + b.x * s, a.y + b.y * s, a.z + b.z * s}; }
double Dt(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 Cr(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

double RefPointSegment(D3 p, D3 a, D3 b) {
  const D3 ab = Sub(b, a);
  const double l = Dt(ab, ab);
  // A zero-length segment takes t = 0 and so measures to a, with no division by 0.
  const double t = l > 0 ? std::clamp(Dt(Sub(p, a), ab) / l, 0.0, 1.0) : 0.0;
  const D3 d = Sub(p, Mad(a, ab, t));
  return Dt(d, d);
}

// The distance along the first segment is convex: a ternary search over it.
double RefSegmentSegment(D3 a, D3 b, D3 c, D3 d) {
  double lo = 0, hi = 1;
  auto f = [&](double s) { return RefPointSegment(Mad(a, Sub(b, a), s), c, d); };
  // Each pass keeps two thirds of the interval, so 200 passes shrink it by about 10 to the power
  // 35, far beyond what a double can resolve near 1.
  for (int i = 0; i < 200; ++i) {
    // Whichever probe gives the larger distance becomes the new end on its side; convexity
    // guarantees that the minimum is not in the third cut off.
    const double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
    (f(m1) < f(m2) ? hi : lo) = f(m1) < f(m2) ? m2 : m1;
  }
  return f((lo + hi) / 2);
}

// Takes the smallest of the three edge distances and, when p projects inside the triangle, the
// distance to the plane. It divides by the squared length of the normal, so the corners must not
// lie in line.
double RefPointTriangle(D3 p, D3 a, D3 b, D3 c) {
  const D3 n = Cr(Sub(b, a), Sub(c, a));
  const double nn = Dt(n, n);
  double best = std::min({RefPointSegment(p, a, b), RefPointSegment(p, b, c), RefPointSegment(p, c, a)});
  // h counts in lengths of n, not in units of distance, hence h * h * nn below. With |n| = 2 and p
  // 3 above the plane, h is 6 / 4 = 1.5 and the squared distance 2.25 * 4 = 9.
  const double h = Dt(Sub(p, a), n) / nn;
  const D3 q = Mad(p, n, -h);
  // q is inside when it lies on the inner side of all three edges, taken in the same turning order
  // that gave n.
  const bool inside = Dt(Cr(Sub(b, a), Sub(q, a)), n) >= 0 && Dt(Cr(Sub(c, b), Sub(q, b)), n) >= 0 &&
                      Dt(Cr(Sub(a, c), Sub(q, c)), n) >= 0;
  if (inside) best = std::min(best, h * h * nn);
  return best;
}

// The fixed seed makes each test start from the same engine sequence. The distribution and the
// order in which V's arguments are evaluated are up to the implementation, so expectations must
// not depend on particular points.
struct Random {
  std::mt19937 engine{20261217};
  f32 Next(f32 range = 10.0f) { return std::uniform_real_distribution<f32>(-range, range)(engine); }
  Vector4 Point(f32 range = 10.0f) { return V(Next(range), Next(range), Next(range)); }
};

TEST(NavGeometry, BuildFrameIsOrthonormalAndTakesATiltedUpAlongZ) {
  const Matrix44 down = BuildFrame(V(0, 0, -1));
  // Row 1 of the frame carries the direction; rows 0 and 2 complete it.
  EXPECT_NEAR(down.rows[1].z, -1.0f, 1e-6f);
  EXPECT_NEAR(down.rows[0].x, 1.0f, 1e-6f);
  EXPECT_NEAR(down.rows[2].y, 1.0f, 1e-6f);  // from the up (0, 0.70710677, 0.70710677)
  const Matrix44 up = BuildFrame(V(0, 0, 1));
  EXPECT_NEAR(up.rows[2].y, -1.0f, 1e-6f);   // from the up (0, -0.70710677, 0.70710677)
  // A longer vertical direction is tested for being vertical once normalised.
  EXPECT_TRUE(Near(BuildFrame(V(0, 0, -2)).rows[2], down.rows[2]));
  // A zero direction has no frame of its own: it is taken as straight down.
  const Matrix44 zero = BuildFrame(V(0, 0, 0));
  for (u32 i = 0; i < 3; ++i) EXPECT_TRUE(NearlyEqual(zero.rows[i], down.rows[i])) << i;
  Random random;
  for (int n = 0; n < 200; ++n) {
    const Vector4 d = random.Point();
    const Matrix44 m = BuildFrame(d);
    // Every pair of the first three rows is checked: a row with itself must give 1, with another
    // 0.
    for (u32 i = 0; i < 3; ++i)
      for (u32 j = 0; j < 3; ++j) EXPECT_NEAR(Dot(m.rows[i], m.rows[j]), i == j ? 1.0f : 0.0f, 2e-5f);
    EXPECT_NEAR(Dot(m.rows[1], Normalize(d)), 1.0f, 1e-5f);
    EXPECT_TRUE(NearlyEqual(m.rows[3], V(0, 0, 0)) || m.rows[3].w == 1.0f);
  }
}

TEST(NavGeometry, EdgeCasesOfThePredicates) {
  f32 t = -1.0f, s = -1.0f;
  // The projection falls at 6 / 4 of the segment, so it is clamped to the end (2, 0, 0), from
  // which (3, 1, 0) is 1 + 1 away.
  EXPECT_FLOAT_EQ(PointSegmentDistanceSq(V(3, 1, 0), V(0, 0, 0), V(2, 0, 0), &t), 2.0f);
  EXPECT_EQ(t, 1.0f);
  // Parallel segments have many closest pairs; the one that starts at the first segment's
  // beginning is expected.
  EXPECT_FLOAT_EQ(SegmentSegmentDistanceSq(V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), V(1, 1, 0), &s, &t), 1.0f);
  EXPECT_EQ(s, 0.0f);
  // A second segment of zero length is measured from the first segment's nearest point, and
  // two points from each other.
  EXPECT_FLOAT_EQ(SegmentSegmentDistanceSq(V(0, 2, 0), V(4, 2, 0), V(2, 1, 1), V(2, 1, 1), &s, &t), 2.0f);
  EXPECT_FLOAT_EQ(s, 0.5f);
  EXPECT_EQ(t, 0.0f);
  // The point lies 5 past the end at x = 4, so s must clamp to 1 and the squared distance is 25.
  EXPECT_FLOAT_EQ(SegmentSegmentDistanceSq(V(0, 2, 0), V(4, 2, 0), V(9, 2, 0), V(9, 2, 0), &s, &t), 25.0f);
  EXPECT_EQ(s, 1.0f);
  EXPECT_FLOAT_EQ(SegmentSegmentDistanceSq(V(1, 1, 1), V(1, 1, 1), V(1, 1, 3), V(1, 1, 3), &s, &t), 4.0f);
  // Touching at an end: an intersection at parameter 1 along the first, 0 along the second.
  ASSERT_TRUE(SegmentIntersect2D(V(0, 0, 0), V(1, 0, 0), V(1, 0, 0), V(1, 1, 0), &s, &t));
  EXPECT_EQ(s, 1.0f);
  EXPECT_EQ(t, 0.0f);
  // These two overlap along one line, yet both functions report no crossing, because parallel
  // segments have no single crossing point.
  EXPECT_FALSE(SegmentIntersect2D(V(0, 0, 0), V(2, 0, 0), V(1, 0, 0), V(3, 0, 0)));
  EXPECT_FALSE(SegmentIntersectPoint2D(V(0, 0, 0), V(2, 0, 0), V(1, 0, 0), V(3, 0, 0), nullptr));
  // A ray along the normal is a back face.
  const Vector4 a = V(0, 0, 0), b = V(1, 0, 0), c = V(0, 1, 0), n = V(0, 0, 1);
  EXPECT_FALSE(RayTriangle(V(0.2f, 0.2f, -1), V(0, 0, 1), a, b, c, n, true, &t));
  ASSERT_TRUE(RayTriangle(V(0.2f, 0.2f, -1), V(0, 0, 1), a, b, c, n, false, &t));
  EXPECT_FLOAT_EQ(t, 1.0f);
  ASSERT_TRUE(RayTriangle(V(0.2f, 0.2f, 1), V(0, 0, -1), a, b, c, n, true, &t));
  // The ray meets the plane at (0.8, 0.8), where the two weights add up to 1.6 and so exceed 1.
  EXPECT_FALSE(RayTriangle(V(0.8f, 0.8f, 1), V(0, 0, -1), a, b, c, n, false, &t));
  // The plane is 0.00005 short of the end, within the snapping distance, so exact equality with 1
  // can be asked for.
  ASSERT_TRUE(SegmentPlaneParameter(V(0, 0, 0), V(0, 0, 1), V(0, 0, 0.99995f), n, &t));
  EXPECT_EQ(t, 1.0f);
  EXPECT_FALSE(SegmentPlaneParameter(V(0, 0, 0), V(0, 0, 1), V(0, 0, 1.01f), n, &t));
  EXPECT_FALSE(SegmentPlaneParameter(V(0, 0, 0), V(1, 0, 0), V(0, 0, 0.5f), n, &t));  // parallel
  EXPECT_EQ(PointTriangleDistanceSq(V(5, 5, 5), a, a, c, true), 999900032.0f);
  // The first two corners coincide, which leaves the edge from (0, 0, 0) to (0, 1, 0); (0, 3, 0)
  // is 2 from its end.
  EXPECT_FLOAT_EQ(PointTriangleDistanceSq(V(0, 3, 0), a, a, c, false), 4.0f);  // to the edge V2-V0
  // The corners are at x = 0, 1 and 2, so the longest edge ends at 2, one unit from the point.
  EXPECT_FLOAT_EQ(PointTriangleDistanceSq(V(3, 0, 0), a, b, V(2, 0, 0), false), 1.0f);  // collinear
  Matrix44 m = kIdentityMatrix;
  m.rows[3] = {10, 20, 30, 1};
  // The 7 in w must have no influence: the translation is added once and the result has w = 0.
  const Vector4 p = TransformPoint(m, {1, 2, 3, 7});
  EXPECT_EQ(p.w, 0.0f);
  EXPECT_TRUE(NearlyEqual(p, V(11, 22, 33)));
  EXPECT_TRUE(NearlyEqual(TransformDirection(m, V(1, 2, 3)), V(1, 2, 3)));
}

TEST(NavGeometry, PredicatesAgreeWithADoublePrecisionReference) {
  Random random;
  int rayChecked = 0, crossChecked = 0, insideChecked = 0;
  for (int n = 0; n < 2000; ++n) {
    const Vector4 p = random.Point(), a = random.Point(), b = random.Point(), c = random.Point(),
                  d = random.Point();
    // Squared distances grow with the square of the coordinates and their rounding error with
    // them, so the tolerances are scaled up by the squared length of p.
    const double scale = 1.0 + Dt(Of(p), Of(p));
    EXPECT_NEAR(PointSegmentDistanceSq(p, a, b), RefPointSegment(Of(p), Of(a), Of(b)), 1e-4 * scale);
    EXPECT_NEAR(SegmentSegmentDistanceSq(a, b, c, d), RefSegmentSegment(Of(a), Of(b), Of(c), Of(d)), 1e-3 * scale);
    EXPECT_NEAR(PointTriangleDistanceSq(p, a, b, c, true), RefPointTriangle(Of(p), Of(a), Of(b), Of(c)), 1e-3 * scale);

    // Ray against triangle, away from the edges where rounding decides.
    const D3 e1 = Sub(Of(b), Of(a)), e2 = Sub(Of(c), Of(a)), dir = Of(d), o = Of(p);
    // Solves for u, v and t with cross products and a determinant, a different route from the
    // plane hit and two-axis projection in RayTriangle, so the two are unlikely to share an error.
    const D3 h = Cr(dir, e2);
    const double det = Dt(e1, h);
    const D3 normal = Cr(e1, e2);
    if (std::fabs(det) > 1e-2) {
      const D3 sv = Sub(o, Of(a));
      const double u = Dt(sv, h) / det;
      const D3 q = Cr(sv, e1);
      const double v = Dt(dir, q) / det, t = Dt(e2, q) / det;
      // The distance to the nearest deciding boundary. Below 0.001 the f32 and double answers
      // could differ through rounding alone, so such rays are left out.
      const double margin = std::min({std::fabs(u), std::fabs(v), std::fabs(1 - u - v), std::fabs(t)});
      if (margin > 1e-3) {
        const bool expected = u >= 0 && v >= 0 && u + v <= 1 && t >= 0;
        // The normal is passed at its full length, not normalised.
        const Vector4 nv = V(f32(normal.x), f32(normal.y), f32(normal.z));
        f32 got = 0.0f;
        EXPECT_EQ(RayTriangle(p, d, a, b, c, nv, false, &got), expected) << n;
        if (expected) {
          EXPECT_NEAR(got, t, 1e-3 * (1 + t));
        }
        // The backface flag refuses exactly the rays travelling along the normal.
        if (expected) {
          // Only real hits are tried: dir against the normal must still hit, dir along it must now
          // be refused.
          EXPECT_EQ(RayTriangle(p, d, a, b, c, nv, true, &got), Dt(normal, dir) < 0) << n;
        }
        ++rayChecked;
        // The same triangle and point seen along the normal: the barycentric test.
        const Vector4 inPlane = V(f32(o.x + dir.x * t), f32(o.y + dir.y * t), f32(o.z + dir.z * t));
        if (std::fabs(std::min({u, v, 1 - u - v})) > 1e-3) {
          EXPECT_EQ(PointInTriangle(a, b, c, inPlane, 0.0f), u >= 0 && v >= 0 && u + v <= 1) << n;
          ++insideChecked;
        }
      }
    }

    // Segments in the plane.
    const double bx = b.x - a.x, by = b.y - a.y, cx = d.x - c.x, cy = d.y - c.y;
    const double f = bx * cy - by * cx;
    if (std::fabs(f) > 1e-2) {
      // s runs along a-b and t along c-d, both over the same cross product f, which the check
      // above keeps away from 0.
      const double s = ((double(a.y) - c.y) * cx - (double(a.x) - c.x) * cy) / f;
      const double t = ((double(a.y) - c.y) * bx - (double(a.x) - c.x) * by) / f;
      if (std::min({std::fabs(s), std::fabs(1 - s), std::fabs(t), std::fabs(1 - t)}) > 1e-3) {
        const bool expected = s >= 0 && s <= 1 && t >= 0 && t <= 1;
        f32 gs = 0, gt = 0;
        EXPECT_EQ(SegmentIntersect2D(a, b, c, d, &gs, &gt), expected) << n;
        if (expected) {
          EXPECT_NEAR(gs, s, 1e-3);
          EXPECT_NEAR(gt, t, 1e-3);
          Vector4 at;
          ASSERT_TRUE(SegmentIntersectPoint2D(a, b, c, d, &at));
          EXPECT_NEAR(at.x, a.x + bx * s, 1e-3 * (1 + std::fabs(at.x)));
        }
        Vector4 line;
        // Needs no expected hit: the lines cross even when the segments do not.
        ASSERT_TRUE(LineIntersect2D(a, b, c, d, 1.0f, &line));
        EXPECT_NEAR(line.y, a.y + by * s, 1e-3 * (1 + std::fabs(line.y)));
        // The ray from A through B meets C-D when the crossing lies ahead of A.
        EXPECT_EQ(RaySegment2D(a, Subtract(b, a), c, d), s >= 0 && t >= 0 && t <= 1) << n;
        ++crossChecked;
      }
    }
  }
  // Guards against the margins above filtering out so many cases that the comparisons prove
  // nothing.
  EXPECT_GT(rayChecked, 100);
  EXPECT_GT(crossChecked, 100);
  EXPECT_GT(insideChecked, 50);
}

// Overlap tests: a shared point proves an overlap, disjoint bounds prove none.
TEST(NavGeometry, OverlapTestsAgreeWithSampledPointsAndBounds) {
  Random random;
  std::uniform_real_distribution<f32> unit(0.0f, 1.0f);
  int overlapping = 0, apart = 0;
  for (int n = 0; n < 1000; ++n) {
    const Vector4 centre = random.Point(4.0f);
    // Half-extents run from 0.5 to 3.5, so no box is flat.
    const Vector4 extents = V(0.5f + unit(random.engine) * 3, 0.5f + unit(random.engine) * 3,
                              0.5f + unit(random.engine) * 3);
    OrientedBox box;
    const Matrix44 turn = AxisAngle(Normalize(random.Point()), random.Next(3.0f));
    const Vector4 axes[3] = {turn.rows[0], turn.rows[1], turn.rows[2]};
    box.Set(centre, axes, extents);
    OrientedBox aligned;
    aligned.FromAxisAligned(Subtract(centre, extents), Add(centre, extents));
    const Vector4 v0 = random.Point(), v1 = random.Point(), v2 = random.Point();
    AxisAlignedBox bounds;
    bounds.FromOrientedBox(box);
    AxisAlignedBox triangle;
    for (const Vector4& v : {v0, v1, v2}) triangle.Add(v);
    // Strict comparisons: boxes that merely touch are not called disjoint, and so nothing is
    // expected of them.
    auto disjoint = [](const AxisAlignedBox& x, const AxisAlignedBox& y) {
      return x.maximum.x < y.minimum.x || y.maximum.x < x.minimum.x || x.maximum.y < y.minimum.y ||
             y.maximum.y < x.minimum.y || x.maximum.z < y.minimum.z || y.maximum.z < x.minimum.z;
    };
    // The box is shrunk by a thousandth so that a sample on its surface, where rounding decides,
    // does not count as a proof of overlap.
    auto inside = [](const OrientedBox& b, const Vector4& q) {
      const Vector4 r = Subtract(q, b.centre);
      return std::fabs(Dot(r, b.axes[0])) < b.halfExtents.x * 0.999f &&
             std::fabs(Dot(r, b.axes[1])) < b.halfExtents.y * 0.999f &&
             std::fabs(Dot(r, b.axes[2])) < b.halfExtents.z * 0.999f;
    };
    bool shared = false, sharedAligned = false, segmentShared = false, segmentSharedAligned = false;
    for (int k = 0; k < 64; ++k) {
      f32 u = unit(random.engine), v = unit(random.engine);
      // Folds the unit square onto the triangle, keeping the samples in it: (0.9, 0.4) sums to 1.3
      // and becomes (0.1, 0.6).
      if (u + v > 1) u = 1 - u, v = 1 - v;
      const Vector4 q = MultiplyAdd(MultiplyAdd(v0, Subtract(v1, v0), u), Subtract(v2, v0), v);
      shared |= inside(box, q);
      sharedAligned |= inside(aligned, q);
      const Vector4 onSegment = MultiplyAdd(v0, Subtract(v1, v0), unit(random.engine));
      segmentShared |= inside(box, onSegment);
      segmentSharedAligned |= inside(aligned, onSegment);
    }
    AxisAlignedBox segment;
    segment.Add(v0);
    segment.Add(v1);
    AxisAlignedBox alignedBounds;
    alignedBounds.FromOrientedBox(aligned);
    // The proof works one way only. Samples that all miss the box say nothing, since a triangle
    // can clip a corner between them.
    if (shared) {
      EXPECT_TRUE(TriangleOverlapsOrientedBox(v0, v1, v2, box)) << n;
    }
    if (sharedAligned) {
      EXPECT_TRUE(TriangleOverlapsAxisAlignedBox(v0, v1, v2, aligned.Corner(0), aligned.Corner(7)));
    }
    if (segmentShared) {
      EXPECT_TRUE(SegmentOverlapsOrientedBox(v0, v1, box)) << n;
    }
    if (segmentSharedAligned) {
      EXPECT_TRUE(SegmentOverlapsAxisAlignedBox(v0, v1, aligned.Corner(0), aligned.Corner(7)));
    }
    // Shapes lie within their bounds, so disjoint bounds prove them apart; bounds that meet leave
    // the case open.
    if (disjoint(bounds, triangle)) {
      EXPECT_FALSE(TriangleOverlapsOrientedBox(v0, v1, v2, box)) << n;
    }
    if (disjoint(alignedBounds, triangle)) {
      EXPECT_FALSE(TriangleOverlapsAxisAlignedBox(v0, v1, v2, alignedBounds.minimum, alignedBounds.maximum));
    }
    if (disjoint(bounds, segment)) {
      EXPECT_FALSE(SegmentOverlapsOrientedBox(v0, v1, box)) << n;
    }
    if (disjoint(alignedBounds, segment)) {
      EXPECT_FALSE(SegmentOverlapsAxisAlignedBox(v0, v1, alignedBounds.minimum, alignedBounds.maximum));
    }
    // Two boxes: the centre of one inside the other overlaps; disjoint bounds do not.
    if (inside(box, aligned.centre)) {
      EXPECT_TRUE(OrientedBoxesOverlap(box, aligned)) << n;
    }
    if (disjoint(bounds, alignedBounds)) {
      EXPECT_FALSE(OrientedBoxesOverlap(box, aligned)) << n;
    }
    // Each bool adds 0 or 1, which lets the checks at the end demand enough cases of both kinds.
    overlapping += shared;
    apart += disjoint(bounds, triangle);
  }
  EXPECT_GT(overlapping, 50);
  EXPECT_GT(apart, 50);
}

TEST(NavGeometry, MatricesAndBoxes) {
  Random random;
  // A rotation with a translation in row 3, so the inverse has to undo both.
  Matrix44 m = AxisAngle(Normalize(V(1, 2, 3)), 0.7f);
  m.rows[3] = {4, -5, 6, 1};
  Matrix44 inverse;
  ASSERT_TRUE(Inverse(m, &inverse));
  for (int n = 0; n < 50; ++n) {
    const Vector4 p = random.Point();
    // Scaling both sides by 0.01 shrinks their difference a hundredfold before NearlyEqual sees
    // it, which allows for the rounding of two transforms.
    EXPECT_TRUE(NearlyEqual(Scale(TransformPoint(inverse, TransformPoint(m, p)), 1e-2f), Scale(p, 1e-2f)));
  }
  Matrix44 product = m;
  Multiply(product, inverse);  // the inverse applied first, then m
  for (u32 i = 0; i < 4; ++i)
    for (u32 j = 0; j < 4; ++j) EXPECT_NEAR((&product.rows[i].x)[j], i == j ? 1.0f : 0.0f, 1e-5f);
  // A determinant of 0 or not finite is reported and the output is left alone.
  Matrix44 untouched = kIdentityMatrix;
  EXPECT_FALSE(Inverse(kZeroMatrix, &untouched));
  Matrix44 flat = kIdentityMatrix;
  flat.rows[2] = {0, 0, 0, 0};
  EXPECT_FALSE(Inverse(flat, &untouched));
  Matrix44 infinite = kIdentityMatrix;
  infinite.rows[0].x = INFINITY;
  EXPECT_FALSE(Inverse(infinite, &untouched));
  // Still the identity's 1 after three refused inversions.
  EXPECT_EQ(untouched.rows[0].x, 1.0f);

  // A quarter turn about z carries x to y.
  EXPECT_TRUE(NearlyEqual(TransformDirection(AxisAngle(V(0, 0, 1), 1.5707964f), V(1, 0, 0)), V(0, 1, 0)));

  OrientedBox box;
  // The second half-extent lies along the direction: around (1, 2, 3), z spans 3 - 1.5 to 3 + 1.5
  // while x and y span 0.5 either way. The direction's length of 2 must not stretch the box.
  box.FromDirection(V(1, 2, 3), V(0, 0, -2), V(0.5f, 1.5f, 0.5f));
  AxisAlignedBox bounds;
  bounds.FromOrientedBox(box);
  EXPECT_TRUE(bounds.valid);
  EXPECT_TRUE(Near(bounds.minimum, V(0.5f, 1.5f, 1.5f)));
  EXPECT_TRUE(Near(bounds.maximum, V(1.5f, 2.5f, 4.5f)));
  // Index 8 stands for the centre.
  EXPECT_TRUE(NearlyEqual(box.Corner(8), box.centre));
  // The centre must move as a point, with the translation, and the axes as directions, without it.
  const OrientedBox moved = box.Transformed(m);
  EXPECT_TRUE(NearlyEqual(Scale(moved.centre, 0.1f), Scale(TransformPoint(m, box.centre), 0.1f)));
  for (u32 i = 0; i < 3; ++i)
    EXPECT_TRUE(Near(moved.axes[i], Normalize(TransformDirection(m, box.axes[i])))) << i;
  // A zero direction takes the default probe's frame.
  OrientedBox zero;
  zero.FromDirection(V(0, 0, 0), V(0, 0, 0), V(1, 1, 1));
  EXPECT_TRUE(NearlyEqual(zero.axes[1], V(0, 0, -1)));
  // A zero vector must come back as 0, not as the NaN that 0 / 0 would give.
  const Vector4 z = NormalizeSafe(V(0, 0, 0));
  EXPECT_EQ(z.x, 0.0f);
}

}  // namespace
