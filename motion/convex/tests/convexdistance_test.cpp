/*
 * Checks the convex distance searches in two ways. Hand-worked cases pin down exact answers: the
 * start points, ties between features, overlapping cores and the tetrahedron reduction on coplanar
 * points. Random cores then go through all fifteen searches and are compared with an oracle that
 * shares no code with them: it lists the corners of both cores, forms every difference B - A, and
 * measures the origin's distance to the hull of those points in double precision. The same hull
 * distance also confirms that the returned points lie on their cores.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "motion/convex/convexdistance.h"
#include "motion/runtime/tests/countingallocator.h"
#include "motion/shapes/convexhull.h"

namespace {

using Motion::ConvexBox;
using Motion::ConvexDistanceResult;
using Motion::ConvexPoint;
using Motion::ConvexPolyhedron;
using Motion::ConvexSegment;
using Motion::ConvexTriangle;
using Motion::Vector4;

class MotionConvexDistance : public RunningMotionLibrary {};

// w is 0 throughout the tests; the comparisons of points look at x, y and z alone.
Vector4 P(f32 x, f32 y, f32 z) { return Vector4{x, y, z, 0.0f}; }

ConvexBox AxisBox(f32 x, f32 y, f32 z, f32 hx, f32 hy, f32 hz) {
  return {P(1, 0, 0), P(0, 1, 0), P(0, 0, 1), P(x, y, z), P(hx, hy, hz)};
}

void ExpectPoint(const Vector4& expected, const Vector4& actual, f32 tolerance) {
  EXPECT_NEAR(expected.x, actual.x, tolerance);
  EXPECT_NEAR(expected.y, actual.y, tolerance);
  EXPECT_NEAR(expected.z, actual.z, tolerance);
}

// The lanes must be bit-equal because the search writes one splatted value. The second check ties
// the distance to the two returned points, so neither can be wrong alone.
void ExpectDistanceFields(const ConvexDistanceResult& r) {
  EXPECT_EQ(r.distance.x, r.distance.y);
  EXPECT_EQ(r.distance.x, r.distance.z);
  EXPECT_EQ(r.distance.x, r.distance.w);
  const f32 dx = r.pointB.x - r.pointA.x, dy = r.pointB.y - r.pointA.y, dz = r.pointB.z - r.pointA.z;
  EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), r.distance.x, 1e-6f);
}

// The unit cube [-1, 1]^3 as a hull shape with its box: 8 vertices, 12 triangles.
const f32 kCubeVertices[24] = {-1, -1, -1, 1, -1, -1, -1, 1, -1, 1, 1, -1, -1, -1, 1, 1, -1, 1, -1, 1, 1, 1, 1, 1};
// The index of a cube vertex spells its signs: bit 0 set is +x, bit 1 +y, bit 2 +z, so vertex 5 is
// (1, -1, 1). The winding faces outwards: triangle 0, 2, 1 has its normal along -z.
const u16 kCubeTriangles[36] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};

// Cases small enough to follow by hand. For the boxes at 0 and 3 the search starts from corners
// (1, 1, 1) and (4, 1, 1), difference (3, 0, 0). Support along -x brings B's corner (2, 1, 1), the
// segment reduces to that one point at distance 1, and the next support repeats the pair. Many
// other pairs on the two faces are as close; this one follows from zero components taking the
// positive half.
TEST_F(MotionConvexDistance, PartCases) {
  Motion::ConvexHullShape cube(kCubeVertices, 8, kCubeTriangles, 36);
  // Placed at x = 5, so its vertex 0 is at (4, -1, -1), the answer expected when no iteration
  // runs.
  const ConvexPolyhedron polyhedron = {P(1, 0, 0), P(0, 1, 0), P(0, 0, 1), P(5, 0, 0), &cube};
  const ConvexBox unit = AxisBox(0, 0, 0, 1, 1, 1);
  const ConvexSegment segment = {P(0, 4, 0), P(0, 6, 0)};
  const ConvexTriangle triangle = {P(-1, -1, 3), P(1, -1, 3), P(0, 1, 3)};
  struct Case {
    const char* name;
    std::function<void(ConvexDistanceResult*)> run;
    Vector4 pointA;
    Vector4 pointB;
    f32 distance;
    f32 tolerance;
  };
  // The square root of 11, from box corner (1, 1, 1) to segment end (0, 4, 0).
  const f32 six = std::sqrt(1.0f + 9.0f + 1.0f);
  // The boxes at 0 and 1 overlap, yet end with two points: the differences (1, 0, 0) and (-1, 0,
  // 0) get weight 0.5 each, the origin lies on their edge and the next direction is zero. B's
  // corners (2, 1, 1) and (0, 1, 1) average to (1, 1, 1).
  const std::vector<Case> cases = {
      {"no iterations: box corner and segment point0",
       [&](ConvexDistanceResult* r) { Motion::ConvexDistanceBoxSegment(r, unit, segment, 0); }, P(1, 1, 1), P(0, 4, 0),
       six, 1e-6f},
      {"no iterations: triangle vertex0 and a point",
       [&](ConvexDistanceResult* r) { Motion::ConvexDistanceTrianglePoint(r, triangle, ConvexPoint{P(0, 0, 0)}, -3); },
       P(-1, -1, 3), P(0, 0, 0), std::sqrt(11.0f), 1e-6f},
      {"no iterations: polyhedron vertex 0 and box corner",
       [&](ConvexDistanceResult* r) { Motion::ConvexDistancePolyhedronBox(r, polyhedron, unit, 0); }, P(4, -1, -1),
       P(1, 1, 1), std::sqrt(9.0f + 4.0f + 4.0f), 1e-6f},
      {"two points at one place",
       [&](ConvexDistanceResult* r) { Motion::ConvexDistancePointPoint(r, {P(1, 2, 3)}, {P(1, 2, 3)}, 16); },
       P(1, 2, 3), P(1, 2, 3), 0.0f, 0.0f},
      {"two distinct points answer themselves",
       [&](ConvexDistanceResult* r) { Motion::ConvexDistancePointPoint(r, {P(1, 2, 3)}, {P(1, 2, 5)}, 16); },
       P(1, 2, 3), P(1, 2, 5), 2.0f, 0.0f},
      {"a point inside a box",
       [&](ConvexDistanceResult* r) { Motion::ConvexDistanceBoxPoint(r, unit, {P(0.2f, 0.1f, -0.3f)}, 16); },
       P(0.2f, 0.1f, -0.3f), P(0.2f, 0.1f, -0.3f), 0.0f, 1e-6f},
      {"boxes at x = 0 and x = 1",
       [&](ConvexDistanceResult* r) { Motion::ConvexDistanceBoxBox(r, unit, AxisBox(1, 0, 0, 1, 1, 1), 16); },
       P(1, 1, 1), P(1, 1, 1), 0.0f, 1e-6f},
      {"boxes at x = 0 and x = 3",
       [&](ConvexDistanceResult* r) { Motion::ConvexDistanceBoxBox(r, unit, AxisBox(3, 0, 0, 1, 1, 1), 16); },
       P(1, 1, 1), P(2, 1, 1), 1.0f, 1e-6f},
      {"a sphere centre on a triangle",
       [&](ConvexDistanceResult* r) {
         Motion::ConvexDistanceTrianglePoint(r, triangle, ConvexPoint{P(0.1f, -0.2f, 3)}, 16);
       },
       P(0.1f, -0.2f, 3), P(0.1f, -0.2f, 3), 0.0f, 1e-5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConvexDistanceResult r;
    // All-ones bytes read as NaN, which fails each of the comparisons below.
    std::memset(&r, 0xFF, sizeof(r));  // every field must be written
    c.run(&r);
    ExpectPoint(c.pointA, r.pointA, c.tolerance);
    ExpectPoint(c.pointB, r.pointB, c.tolerance);
    EXPECT_NEAR(c.distance, r.distance.x, c.tolerance);
    ExpectDistanceFields(r);
  }
  // The point inside the box ends with four points: exactly 0, the same point twice.
  ConvexDistanceResult inside;
  Motion::ConvexDistanceBoxPoint(&inside, unit, {P(0.2f, 0.1f, -0.3f)}, 16);
  // Exact comparisons are justified here because the search copies pointA into pointB when four
  // vertices remain; weighted sums of their own would agree just to rounding.
  EXPECT_EQ(0.0f, inside.distance.x);
  EXPECT_EQ(0, std::memcmp(&inside.pointA, &inside.pointB, sizeof(Vector4)));
}

// Four coplanar points: a region of the newest point may still hold the origin (here the
// edge to it, through which the origin's foot on the plane passes), but when the foot lies
// on the diagonal between the older points, no region does and no interior weights
// exist: the reduction declines and leaves the simplex as it was, with nothing divided by
// the zero volume. Off the plane the same points reduce as usual.
TEST_F(MotionConvexDistance, ACoplanarTetrahedronIsDeclinedWhenNoRegionHoldsTheOrigin) {
  struct Case {
    const char* name;
    Vector4 w[4];  // the differences, the newest last
    bool reduced;
    u32 count;
  };
  // In the declined case the foot (0, 0, 1) has weight 0 for w2 in face 123 and for w4 in face
  // 143, and the strict tests refuse both. Face 124 does contain the foot, but its partial volume
  // is 6, above 0, so it is not considered. In the second case the edge from w2 to w4 takes
  // weights of 4/8 each.
  const std::vector<Case> cases = {
      {"the foot on the old diagonal w1 w3", {P(-1, -1, 1), P(2, -1, 1), P(1, 1, 1), P(-1, 1, 1)}, false, 4},
      {"the foot on the edge w2 w4", {P(-1, -1, 1), P(1, -1, 1), P(1, 1, 1), P(-1, 1, 1)}, true, 2},
      {"the newest point off the plane", {P(-1, -1, 1), P(2, -1, 1), P(1, 1, 1), P(-1, 1, -3)}, true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Motion::ConvexSimplex s;
    // supportA and featureA are not set below, and the byte comparison of a declined simplex
    // covers them, so they need known values.
    std::memset(&s, 0, sizeof(s));
    s.count = 4;
    for (u32 i = 0; i < 4; ++i) {
      // Numbers the points; the reduction reads the differences, not the features or supports.
      s.vertex[i].featureB = i;
      s.vertex[i].supportB = c.w[i];
      s.vertex[i].difference = c.w[i];
      s.vertex[i].weight = Vector4{1.0f, 1.0f, 1.0f, 1.0f};
    }
    Motion::ConvexSimplex before = s;
    EXPECT_EQ(c.reduced, Motion::ConvexReduceTetrahedron(s));
    ASSERT_EQ(c.count, s.count);
    if (!c.reduced) {
      // A declined reduction must not have moved a vertex or written a weight, since the decision
      // falls after all the region tests.
      EXPECT_EQ(0, std::memcmp(&before, &s, sizeof(s)));
      continue;
    }
    Vector4 closest = P(0, 0, 0);
    f32 sum = 0.0f;
    for (u32 i = 0; i < s.count; ++i) {
      // A division by a zero volume or length would show up here as an infinite or NaN weight.
      ASSERT_TRUE(std::isfinite(s.vertex[i].weight.x)) << i;
      sum += s.vertex[i].weight.x;
      // Rebuilds the closest point the way the search does, from weights and differences, so a
      // weight stored with the wrong vertex is noticed even when the sum is 1.
      for (u32 k = 0; k < 3; ++k) closest[k] += s.vertex[i].weight.x * s.vertex[i].difference[k];
    }
    EXPECT_NEAR(1.0f, sum, 1e-6f);
    // The edge keeps the foot (0, 0, 1); the tetrahedron holds the origin itself.
    ExpectPoint(c.count == 2 ? P(0, 0, 1) : P(0, 0, 0), closest, 1e-6f);
  }
}

// Fixes the tie rules and feature ids of the mappings. The search stops on repeated ids, so an id
// that does not match its point would end it early or let it go round again.
TEST_F(MotionConvexDistance, SupportMappings) {
  Motion::ConvexHullShape cube(kCubeVertices, 8, kCubeTriangles, 36);
  struct Case {
    const char* name;
    std::function<u32(Vector4*)> support;
    u32 feature;
    Vector4 point;
  };
  const ConvexBox box = AxisBox(0, 0, 0, 1, 2, 3);
  // A quarter turn about z, moved to x = 10. The world direction (0, 1, -1) becomes (1, 0, -1)
  // locally, which picks the local corner (1, 2, -3) and the world point (8, 1, -3).
  const ConvexBox turned = {P(0, 1, 0), P(-1, 0, 0), P(0, 0, 1), P(10, 0, 0), P(1, 2, 3)};
  const ConvexSegment segment = {P(0, 0, 0), P(0, 2, 0)};
  const ConvexTriangle flat = {P(1, 0, 0), P(0, 1, 0), P(-1, -1, 0)};
  // Along +z the three vertices score 1, 1 and -1: vertex 0 is not strictly ahead of vertex 1, so
  // vertex 1 answers.
  const ConvexTriangle ahead = {P(1, 0, 1), P(-1, 0, 1), P(0, 0, -1)};
  const ConvexPolyhedron polyhedron = {P(0, 1, 0), P(-1, 0, 0), P(0, 0, 1), P(0, 0, 5), &cube};
  const std::vector<Case> cases = {
      {"box: a zero local component takes the positive half",
       [&](Vector4* p) { return Motion::ConvexSupport(box, P(-1, 0, 0), p); }, 0x100, P(-1, 2, 3)},
      {"box: all negative", [&](Vector4* p) { return Motion::ConvexSupport(box, P(-1, -1, -1), p); }, 0x111,
       P(-1, -2, -3)},
      {"turned box: local axes", [&](Vector4* p) { return Motion::ConvexSupport(turned, P(0, 1, -1), p); }, 0x001,
       P(8, 1, -3)},
      {"segment perpendicular answers point0",
       [&](Vector4* p) { return Motion::ConvexSupport(segment, P(1, 0, 0), p); }, 0, P(0, 0, 0)},
      {"segment along", [&](Vector4* p) { return Motion::ConvexSupport(segment, P(0, 1, 0), p); }, 1, P(0, 2, 0)},
      {"triangle: three equal answers vertex2",
       [&](Vector4* p) { return Motion::ConvexSupport(flat, P(0, 0, 1), p); }, 2, P(-1, -1, 0)},
      {"triangle: vertex0 and vertex1 tied ahead answer vertex1",
       [&](Vector4* p) { return Motion::ConvexSupport(ahead, P(0, 0, 1), p); }, 1, P(-1, 0, 1)},
      {"triangle: vertex0 strictly ahead", [&](Vector4* p) { return Motion::ConvexSupport(ahead, P(1, 0, 0), p); }, 0,
       P(1, 0, 1)},
      {"point", [&](Vector4* p) { return Motion::ConvexSupport(ConvexPoint{P(4, 5, 6)}, P(1, 0, 0), p); }, 0,
       P(4, 5, 6)},
      // Local direction (1, -0.1, 0.2): the local corner (1, -1, 1).
      {"polyhedron: the vertex of the local direction",
       [&](Vector4* p) { return Motion::ConvexSupport(polyhedron, P(0.1f, 1.0f, 0.2f), p); }, 5, P(1, 1, 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vector4 point;
    EXPECT_EQ(c.feature, c.support(&point));
    ExpectPoint(c.point, point, 1e-6f);
  }
  // A polyhedron's first point is vertex 0 whatever the other shape.
  const ConvexPolyhedron placed = {P(1, 0, 0), P(0, 1, 0), P(0, 0, 1), P(0, 0, 0), &cube};
  // Two opposite places with no iterations: a start that looked at the other shape would answer
  // differently for one of them.
  for (const Vector4& other : {P(-5, -5, -5), P(5, 5, 5)}) {
    ConvexDistanceResult r;
    Motion::ConvexDistancePolyhedronPoint(&r, placed, {other}, 0);
    ExpectPoint(P(-1, -1, -1), r.pointA, 0.0f);
  }
}

// ---- The oracle: the distance between the two cores computed without the search.

struct Cloud3 {
  // Kept in double precision so that the oracle's own rounding stays well below the tolerances.
  std::vector<f64> p;  // x, y, z per point
  u32 Count() const { return static_cast<u32>(p.size() / 3); }
};

void Add3(Cloud3& c, const Vector4& v) {
  c.p.push_back(v.x);
  c.p.push_back(v.y);
  c.p.push_back(v.z);
}

// Closest point to q on the triangle (a, b, c), by its Voronoi regions.
void ClosestOnTriangle(const f64 q[3], const f64 a[3], const f64 b[3], const f64 c[3], f64 out[3]) {
  auto sub = [](const f64* x, const f64* y, f64* o) {
    for (u32 i = 0; i < 3; ++i) o[i] = x[i] - y[i];
  };
  auto dot = [](const f64* x, const f64* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
  f64 ab[3], ac[3], ap[3], bp[3], cp[3];
  sub(b, a, ab);
  sub(c, a, ac);
  sub(q, a, ap);
  // Projections of q - a on the two edges from a. Together with the same products taken at b and c
  // below, they decide each region without a square root.
  const f64 d1 = dot(ab, ap), d2 = dot(ac, ap);
  auto set = [&](const f64* base, const f64* e1, f64 s, const f64* e2, f64 t) {
    for (u32 i = 0; i < 3; ++i) out[i] = base[i] + s * (e1 ? e1[i] : 0) + t * (e2 ? e2[i] : 0);
  };
  if (d1 <= 0 && d2 <= 0) return set(a, nullptr, 0, nullptr, 0);
  sub(q, b, bp);
  const f64 d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return set(b, nullptr, 0, nullptr, 0);
  const f64 vc = d1 * d4 - d3 * d2;
  // d1 - d3 is the squared length of ab, so the quotient is the position along the edge. For a =
  // (0, 0, 0), b = (4, 0, 0), c = (0, 3, 0) and q = (1, -2, 0), d1 is 4, d3 is -12 and vc is -96,
  // which gives 4/16 and the point (1, 0, 0).
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return set(a, ab, d1 / (d1 - d3), nullptr, 0);
  sub(q, c, cp);
  const f64 d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return set(c, nullptr, 0, nullptr, 0);
  const f64 vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return set(a, ac, d2 / (d2 - d6), nullptr, 0);
  const f64 va = d3 * d6 - d5 * d4;
  // d4 - d3 is the projection of q - b on bc, and d5 - d6 that of q - c on cb. Both being 0 or
  // more puts the foot between b and c.
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
    f64 bc[3];
    sub(c, b, bc);
    return set(b, bc, (d4 - d3) / ((d4 - d3) + (d5 - d6)), nullptr, 0);
  }
  // No vertex or edge claimed q, so the foot is on the face; vb and vc are the unscaled weights of
  // b and c.
  const f64 denominator = 1.0 / (va + vb + vc);
  set(a, ab, vb * denominator, ac, vc * denominator);
}

f64 Distance3(const f64* a, const f64* b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// Distance from q to the convex hull of a cloud: the point, the segment, the triangle,
// the hull that the hull builder makes of it (0 inside), or for a flat cloud the nearest
// of the triangles of its point triples.
f64 DistanceToHull(const Cloud3& cloud, const f64 q[3]) {
  const u32 n = cloud.Count();
  const f64* p = cloud.p.data();
  if (n == 1) return Distance3(p, q);
  if (n == 2) {
    const f64 e[3] = {p[3] - p[0], p[4] - p[1], p[5] - p[2]};
    const f64 ee = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
    // Two equal points have no direction; t = 0 then measures to the first of them.
    f64 t = ee > 0 ? (e[0] * (q[0] - p[0]) + e[1] * (q[1] - p[1]) + e[2] * (q[2] - p[2])) / ee : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const f64 c[3] = {p[0] + t * e[0], p[1] + t * e[1], p[2] + t * e[2]};
    return Distance3(c, q);
  }
  // Any point of a flat hull lies in a triangle of three of its points, so the nearest triple
  // gives the exact distance. The cost is cubic in n, which is fine for clouds this small.
  auto triples = [&] {
    f64 best = 1e30;
    for (u32 i = 0; i < n; ++i)
      for (u32 j = i + 1; j < n; ++j)
        for (u32 k = j + 1; k < n; ++k) {
          f64 c[3];
          ClosestOnTriangle(q, p + 3 * i, p + 3 * j, p + 3 * k, c);
          best = std::min(best, Distance3(c, q));
        }
    return best;
  };
  if (n == 3) return triples();
  std::vector<f32> points(cloud.p.begin(), cloud.p.end());
  Motion::HullResult hull;
  const s32 code = Motion::BuildConvexHull(points.data(), n, 0.0f, &hull);
  // The differences of two segments form a parallelogram, so a flat cloud is an ordinary case here
  // and not an error.
  if (code == Motion::HullBuild::kDegenerate) return triples();
  if (code != Motion::HullBuild::kBuilt) {
    // The failure must be recorded at this point: the -1 returned next would pass the upper-bound
    // checks on the returned points.
    ADD_FAILURE() << "no hull for the oracle";
    return -1.0;
  }
  f64 best = 1e30;
  bool inside = true;
  for (u32 t = 0; t < hull.triangles.count; ++t) {
    f64 v[3][3];
    for (u32 k = 0; k < 3; ++k) {
      const Motion::HullPoint& h = hull.vertices[hull.triangles[t].v[k]];
      v[k][0] = h.x;
      v[k][1] = h.y;
      v[k][2] = h.z;
    }
    const f64 e1[3] = {v[1][0] - v[0][0], v[1][1] - v[0][1], v[1][2] - v[0][2]};
    const f64 e2[3] = {v[2][0] - v[0][0], v[2][1] - v[0][1], v[2][2] - v[0][2]};
    const f64 m[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    // With outward normals, q in front of a single face is enough to be outside. A point exactly
    // on a face counts as inside and gives 0.
    if (m[0] * (q[0] - v[0][0]) + m[1] * (q[1] - v[0][1]) + m[2] * (q[2] - v[0][2]) > 0) inside = false;
    f64 c[3];
    ClosestOnTriangle(q, v[0], v[1], v[2], c);
    best = std::min(best, Distance3(c, q));
  }
  // best is the distance to the surface, which is above 0 for a point inside as well, so the flag
  // has to override it.
  return inside ? 0.0 : best;
}

// The Minkowski difference B - A of two clouds.
Cloud3 Difference(const Cloud3& a, const Cloud3& b) {
  Cloud3 d;
  for (u32 j = 0; j < b.Count(); ++j)
    for (u32 i = 0; i < a.Count(); ++i)
      for (u32 k = 0; k < 3; ++k) d.p.push_back(b.p[3 * j + k] - a.p[3 * i + k]);
  return d;
}

Cloud3 BoxCloud(const ConvexBox& box) {
  Cloud3 c;
  for (u32 i = 0; i < 8; ++i) {
    // Three bits of i choose the three signs, which covers all eight corners. The order does not
    // matter to the hull.
    const f32 sx = i & 1 ? 1.0f : -1.0f, sy = i & 2 ? 1.0f : -1.0f, sz = i & 4 ? 1.0f : -1.0f;
    Vector4 v;
    for (u32 k = 0; k < 3; ++k)
      v[k] = box.position[k] + sx * box.halfExtents.x * box.axisX[k] + sy * box.halfExtents.y * box.axisY[k] +
             sz * box.halfExtents.z * box.axisZ[k];
    Add3(c, v);
  }
  return c;
}

Cloud3 PolyhedronCloud(const ConvexPolyhedron& poly) {
  Cloud3 c;
  for (u32 i = 0; i < poly.shape->VertexCount(); ++i) {
    const Motion::HullPoint& h = poly.shape->vertices[i];
    Vector4 v;
    // The same sum of position and scaled axes as in the search, written out separately so that an
    // error there is not repeated here.
    for (u32 k = 0; k < 3; ++k) v[k] = poly.position[k] + h.x * poly.axisX[k] + h.y * poly.axisY[k] + h.z * poly.axisZ[k];
    Add3(c, v);
  }
  return c;
}

// A random rotation's three axes.
void RandomAxes(std::mt19937& random, Vector4* x, Vector4* y, Vector4* z) {
  // Three normal deviates, once normalised, give an axis with no preferred direction, which
  // uniform coordinates in a cube would not.
  std::normal_distribution<f32> gauss(0.0f, 1.0f);
  Vector4 axis = P(gauss(random), gauss(random), gauss(random));
  const f32 length = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
  for (u32 k = 0; k < 3; ++k) axis[k] /= length;
  Motion::Matrix33 m;
  m.SetFromAxisAngle(axis, gauss(random) * 3.0f);
  *x = P(m.r0.x, m.r0.y, m.r0.z);
  *y = P(m.r1.x, m.r1.y, m.r1.z);
  *z = P(m.r2.x, m.r2.y, m.r2.z);
}

TEST_F(MotionConvexDistance, AllMembersAgreeWithTheOracle) {
  // A fixed seed, so a failing round comes back on the next run. All makers draw from this one
  // generator: adding or reordering a draw changes the shapes of every later round.
  std::mt19937 random(236);
  std::uniform_real_distribution<f32> unit(-1.0f, 1.0f);
  std::uniform_real_distribution<f32> size(0.2f, 1.0f);
  std::uniform_real_distribution<f32> apart(0.1f, 2.0f);
  // A hull of 30 random points for the polyhedron members.
  std::vector<f32> cloud;
  for (u32 i = 0; i < 30; ++i)
    for (u32 k = 0; k < 3; ++k) cloud.push_back(0.8f * unit(random));
  Motion::HullResult built;
  ASSERT_EQ(Motion::HullBuild::kBuilt, Motion::BuildConvexHull(cloud.data(), 30, 1e-4f, &built));
  // The index count is three per triangle, as with the 36 of the cube above.
  Motion::ConvexHullShape hull(&built.vertices[0].x, built.vertices.count, built.triangles[0].v,
                               3 * built.triangles.count);

  auto place = [&](Vector4 centre) {
    return P(centre.x + 0.3f * unit(random), centre.y + 0.3f * unit(random), centre.z + 0.3f * unit(random));
  };
  auto makeBox = [&](Vector4 centre) {
    ConvexBox b;
    RandomAxes(random, &b.axisX, &b.axisY, &b.axisZ);
    b.position = centre;
    b.halfExtents = P(size(random), size(random), size(random));
    return b;
  };
  auto makePoly = [&](Vector4 centre) {
    ConvexPolyhedron p;
    RandomAxes(random, &p.axisX, &p.axisY, &p.axisZ);
    p.position = centre;
    p.shape = &hull;
    return p;
  };
  auto makeSegment = [&](Vector4 centre) {
    const Vector4 d = P(unit(random), unit(random), unit(random));
    return ConvexSegment{P(centre.x - d.x, centre.y - d.y, centre.z - d.z), P(centre.x + d.x, centre.y + d.y, centre.z + d.z)};
  };
  auto makeTriangle = [&](Vector4 centre) {
    // Each corner is moved from the centre by up to 0.3 per axis, so the triangles are small and
    // can be thin.
    return ConvexTriangle{place(centre), place(centre), place(centre)};
  };
  auto segCloud = [](const ConvexSegment& s) {
    Cloud3 c;
    Add3(c, s.point0);
    Add3(c, s.point1);
    return c;
  };
  auto triCloud = [](const ConvexTriangle& t) {
    Cloud3 c;
    Add3(c, t.vertex0);
    Add3(c, t.vertex1);
    Add3(c, t.vertex2);
    return c;
  };
  auto pointCloud = [](const ConvexPoint& p) {
    Cloud3 c;
    Add3(c, p.point);
    return c;
  };

  // One round of a member: the search, the oracle's distance, and the witnesses on the cores.
  struct Round {
    // The clouds are kept apart from each other because the witness checks need A and B separately
    // and the distance check needs their difference.
    ConvexDistanceResult result;
    Cloud3 a, b;
  };
  using Member = std::function<Round(Vector4 centreA, Vector4 centreB)>;
  // Each entry makes fresh random cores at the two centres, runs its search and lists the same
  // cores as clouds, A first. A core kind that is a single point uses the centre itself.
  const std::vector<std::pair<const char*, Member>> members = {
      {"BoxBox", [&](Vector4 ca, Vector4 cb) { Round r; auto a = makeBox(ca); auto b = makeBox(cb); Motion::ConvexDistanceBoxBox(&r.result, a, b, 16); r.a = BoxCloud(a); r.b = BoxCloud(b); return r; }},
      {"BoxPoint", [&](Vector4 ca, Vector4 cb) { Round r; auto a = makeBox(ca); ConvexPoint b{cb}; Motion::ConvexDistanceBoxPoint(&r.result, a, b, 16); r.a = BoxCloud(a); r.b = pointCloud(b); return r; }},
      {"BoxSegment", [&](Vector4 ca, Vector4 cb) { Round r; auto a = makeBox(ca); auto b = makeSegment(cb); Motion::ConvexDistanceBoxSegment(&r.result, a, b, 16); r.a = BoxCloud(a); r.b = segCloud(b); return r; }},
      {"PolyhedronBox", [&](Vector4 ca, Vector4 cb) { Round r; auto a = makePoly(ca); auto b = makeBox(cb); Motion::ConvexDistancePolyhedronBox(&r.result, a, b, 16); r.a = PolyhedronCloud(a); r.b = BoxCloud(b); return r; }},
      {"PolyhedronPoint", [&](Vector4 ca, Vector4 cb) { Round r; auto a = makePoly(ca); ConvexPoint b{cb}; Motion::ConvexDistancePolyhedronPoint(&r.result, a, b, 16); r.a = PolyhedronCloud(a); r.b = pointCloud(b); return r; }},
      {"PolyhedronSegment", [&](Vector4 ca, Vector4 cb) { Round r; auto a = makePoly(ca); auto b = makeSegment(cb); Motion::ConvexDistancePolyhedronSegment(&r.result, a, b, 16); r.a = PolyhedronCloud(a); r.b = segCloud(b); return r; }},
      {"PointPoint", [&](Vector4 ca, Vector4 cb) { Round r; ConvexPoint a{ca}, b{cb}; Motion::ConvexDistancePointPoint(&r.result, a, b, 16); r.a = pointCloud(a); r.b = pointCloud(b); return r; }},
      {"PointBox", [&](Vector4 ca, Vector4 cb) { Round r; ConvexPoint a{ca}; auto b = makeBox(cb); Motion::ConvexDistancePointBox(&r.result, a, b, 16); r.a = pointCloud(a); r.b = BoxCloud(b); return r; }},
      {"PointSegment", [&](Vector4 ca, Vector4 cb) { Round r; ConvexPoint a{ca}; auto b = makeSegment(cb); Motion::ConvexDistancePointSegment(&r.result, a, b, 16); r.a = pointCloud(a); r.b = segCloud(b); return r; }},
      {"SegmentSegment", [&](Vector4 ca, Vector4 cb) { Round r; auto a = makeSegment(ca); auto b = makeSegment(cb); Motion::ConvexDistanceSegmentSegment(&r.result, a, b, 16); r.a = segCloud(a); r.b = segCloud(b); return r; }},
      {"SegmentBox", [&](Vector4 ca, Vector4 cb) { Round r; auto a = makeSegment(ca); auto b = makeBox(cb); Motion::ConvexDistanceSegmentBox(&r.result, a, b, 16); r.a = segCloud(a); r.b = BoxCloud(b); return r; }},
      {"SegmentPoint", [&](Vector4 ca, Vector4 cb) { Round r; auto a = makeSegment(ca); ConvexPoint b{cb}; Motion::ConvexDistanceSegmentPoint(&r.result, a, b, 16); r.a = segCloud(a); r.b = pointCloud(b); return r; }},
      {"TriangleBox", [&](Vector4 ca, Vector4 cb) { Round r; auto a = makeTriangle(ca); auto b = makeBox(cb); Motion::ConvexDistanceTriangleBox(&r.result, a, b, 16); r.a = triCloud(a); r.b = BoxCloud(b); return r; }},
      {"TrianglePoint", [&](Vector4 ca, Vector4 cb) { Round r; auto a = makeTriangle(ca); ConvexPoint b{cb}; Motion::ConvexDistanceTrianglePoint(&r.result, a, b, 16); r.a = triCloud(a); r.b = pointCloud(b); return r; }},
      {"TriangleSegment", [&](Vector4 ca, Vector4 cb) { Round r; auto a = makeTriangle(ca); auto b = makeSegment(cb); Motion::ConvexDistanceTriangleSegment(&r.result, a, b, 16); r.a = triCloud(a); r.b = segCloud(b); return r; }},
  };
  const f64 origin[3] = {0, 0, 0};
  for (const auto& [name, member] : members) {
    SCOPED_TRACE(name);
    u32 separated = 0;
    for (u32 round = 0; round < 60; ++round) {
      SCOPED_TRACE(round);
      // Centres 2.5 to 6.5 apart in a random direction, or on top of each other.
      Vector4 direction = P(unit(random), unit(random), unit(random));
      const f32 length = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
      // Dividing by the length here also normalises the direction. Rounds 4, 9 and so on up to 59,
      // twelve of the sixty, put both centres on one spot, which covers overlap and, for two
      // points, coincidence.
      const f32 gap = round % 5 == 4 ? 0.0f : (2.5f + 2.0f * apart(random)) / length;
      const Round r = member(P(0, 0, 0), P(gap * direction.x, gap * direction.y, gap * direction.z));
      const f64 expected = DistanceToHull(Difference(r.a, r.b), origin);
      const f32 got = r.result.distance.x;
      // Absolute up to a distance of 1 and relative beyond it: at distance 5 the search may be off
      // by 0.0005.
      EXPECT_NEAR(expected, got, 1e-4 * std::max(1.0, expected)) << "expected " << expected;
      separated += expected > 1e-3;
      f64 pa[3] = {r.result.pointA.x, r.result.pointA.y, r.result.pointA.z};
      f64 pb[3] = {r.result.pointB.x, r.result.pointB.y, r.result.pointB.z};
      // The right distance could come with points off the cores. Both points on their cores and a
      // gap equal to the smallest distance together make them a closest pair, within the
      // tolerances.
      EXPECT_LE(DistanceToHull(r.a, pa), 1e-4);
      EXPECT_LE(DistanceToHull(r.b, pb), 1e-4);
      ExpectDistanceFields(r.result);
    }
    // Guards the test itself: with too few separated rounds, a search that answered 0 could agree
    // with the oracle most of the time.
    EXPECT_GT(separated, 20u);
  }

  // Swapping two cores of one kind gives the same distance.
  for (u32 round = 0; round < 40; ++round) {
    const ConvexBox a = makeBox(P(0, 0, 0)), b = makeBox(P(2.5f, unit(random), unit(random)));
    const ConvexSegment s = makeSegment(P(0, 0, 0)), t = makeSegment(P(unit(random), 2.5f, 0));
    ConvexDistanceResult ab, ba;
    Motion::ConvexDistanceBoxBox(&ab, a, b, 16);
    // The swapped call starts from the negated difference and may meet ties in another order, so
    // the returned points can differ. The distance alone is compared.
    Motion::ConvexDistanceBoxBox(&ba, b, a, 16);
    EXPECT_NEAR(ab.distance.x, ba.distance.x, 1e-5f * std::max(1.0f, ab.distance.x)) << round;
    Motion::ConvexDistanceSegmentSegment(&ab, s, t, 16);
    Motion::ConvexDistanceSegmentSegment(&ba, t, s, 16);
    EXPECT_NEAR(ab.distance.x, ba.distance.x, 1e-5f * std::max(1.0f, ab.distance.x)) << round;
  }
}

}  // namespace
