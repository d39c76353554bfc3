/*
 * Checks the overlap and contact routines for pairs of spheres, boxes, capsules and convex hulls,
 * each called with a pair of shapes and poses. The portal overlap test is compared with an
 * independent distance computation, the segment solver with a brute-force search, and the box's
 * polyhedron form with a written-out table. Sphere and capsule contacts are compared with values
 * worked out by hand, where the normal points from A toward B and a negative separation means
 * overlap. The last test runs the agents of a built matrix against the direct routines, which is
 * also where the box and hull contact routines are covered. Poison-filled records show whether a
 * routine wrote past the count it returned.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "motion/contact/boxpolyhedron.h"
#include "motion/contact/agentcells.h"
#include "motion/contact/boxbox.h"
#include "motion/contact/capsulecollide.h"
#include "motion/contact/capsulepolyhedron.h"
#include "motion/contact/hullpairs.h"
#include "motion/contact/portaloverlap.h"
#include "motion/contact/spherecollide.h"
#include "motion/contact/segmentclosest.h"
#include "motion/convex/convexdistance.h"
#include "motion/contact/tests/posefixture.h"
#include "motion/runtime/tests/countingallocator.h"
#include "motion/shapes/convexhull.h"

namespace convexpairs_test {

using contact_poses::At;
using contact_poses::Pose;
using contact_poses::V;
using contact_poses::World;

using Motion::CollisionPair;
using Motion::CollisionAgent;
using Motion::Contact;
using Motion::Shape;
using Motion::Transform;
using Motion::Vector4;

class MotionConvexPairs : public RunningMotionLibrary {};



// The pair holds the addresses of the shapes, so both must outlive it; the transforms are copied
// in.
CollisionPair Pair(const Shape& a, const Transform& ta, const Shape& b, const Transform& tb) {
  CollisionPair pair;
  pair.transformA = ta;
  pair.transformB = tb;
  pair.shapeA = &a;
  pair.shapeB = &b;
  pair.optionA = 0;
  pair.optionB = 0;
  return pair;
}

// World point of a local point.
Vector4 Axis(const Transform& t, u32 i) {
  // Row i of the rotation is local axis i in world space, and clearing w leaves a plain direction
  // for sums and products.
  Vector4 a = t.rotation.Row(i);
  a.w = 0.0f;
  return a;
}
// These three helpers work on x, y and z and ignore the w of their inputs.
Vector4 Scaled(Vector4 v, f32 s) { return V(v.x * s, v.y * s, v.z * s); }
Vector4 Plus(Vector4 a, Vector4 b) { return V(a.x + b.x, a.y + b.y, a.z + b.z); }
f32 Dot(Vector4 a, Vector4 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// A record that still equals this pattern byte for byte has not been written; the tests compare
// with memcmp, so every field takes part.
Contact Poison() {
  Contact c;
  std::memset(&c, 0x5A, sizeof c);
  return c;
}

// A convex hull shape from a point cloud (built hull, mass properties for its centre).
std::unique_ptr<Motion::ConvexHullShape> HullOf(const std::vector<f32>& points) {
  // The cloud is flat x, y, z triples, hence the division by 3. A failed build returns null, so
  // callers assert the pointer before using it.
  Motion::HullResult built;
  if (Motion::BuildConvexHull(points.data(), static_cast<u32>(points.size() / 3), 1e-5f, &built) !=
      Motion::HullBuild::kBuilt)
    return nullptr;
  auto shape = std::make_unique<Motion::ConvexHullShape>(&built.vertices[0].x, built.vertices.count,
                                                         built.triangles[0].v, 3 * built.triangles.count);
  shape->ComputeMassProperties();
  return shape;
}
std::unique_ptr<Motion::ConvexHullShape> BoxHullShape(f32 hx, f32 hy, f32 hz) {
  std::vector<f32> points;
  // The three low bits of i choose the signs: i = 5 (binary 101) gives the corner (hx, -hy, hz).
  for (u32 i = 0; i < 8; ++i) {
    points.push_back(i & 1 ? hx : -hx);
    points.push_back(i & 2 ? hy : -hy);
    points.push_back(i & 4 ? hz : -hz);
  }
  return HullOf(points);
}

// A sphere that counts its support queries; a NaN radius makes its support points NaN.
class CountingSphere final : public Motion::ConvexShape {
 public:
  explicit CountingSphere(f32 r) : ConvexShape(Motion::ShapeKind::kSphere, false), radius(r) {}
  void ComputeAabb(const Transform&, Motion::Aabb*) const override {}
  bool RayCast(const Motion::RayQuery&, Motion::RayHitList&) const override { return false; }
  bool RayTest(const Motion::RayQuery&) const override { return false; }
  bool Read(Motion::ChunkReader&) override { return false; }
  Shape* Clone() const override { return nullptr; }
  // Forwards to the scalar version so that a query through either entry is counted once.
  void SupportSimd(const Vector4& d, Vector4* p) const override { Support(d, p); }
  void Support(const Vector4& d, Vector4* p) const override {
    ++supports;
    // The direction need not be of unit length: d = (2, 0, 0) with radius 0.5 scales by 0.25 to
    // the point (0.5, 0, 0). A zero direction would give NaN.
    const f32 length = std::sqrt(Dot(d, d));
    *p = Scaled(d, radius / length);
  }
  bool ContainsSimd(const Vector4&) const override { return false; }
  bool Contains(const Vector4&) const override { return false; }
  f32 GetVolume() const override { return 0.0f; }
  void GetCenter(Vector4* c) const override { *c = V(0, 0, 0); }
  void GetUnitInertia(Motion::Matrix33*) const override {}
  f32 GetDiameter() const override { return 2.0f * radius; }
  f32 GetMaxDimension() const override { return radius; }
  void GetMaxDimensionSimd(Vector4* out) const override { out->Splat(radius); }

  f32 radius;
  // Mutable because the support queries are const; it is never reset, so a fresh sphere is needed
  // for each count.
  mutable u32 supports = 0;
};

TEST_F(MotionConvexPairs, PortalTestCases) {
  auto cube = BoxHullShape(1.0f, 1.0f, 1.0f);
  ASSERT_TRUE(cube);
  Motion::SphereShape sphere(1.0f);
  const Transform turned = Pose(V(1, 2, 3), 0.7f, V(0, 0, 0));
  struct Case {
    const char* name;
    f32 radiusA, radiusB;
    Transform poseA, poseB;
    bool overlaps;
    // The expected counts pin how early the test decides: 0 means it answered from the centres
    // alone, 2 that it stopped after its first queries.
    u32 supports;  // of both counting spheres; ~0u: not checked
  };
  // In the first case the centres differ by 6e-5 on each axis, just under 2^-14 (about 6.1e-5),
  // though the length of that offset is about 1.04e-4, so the limit applies per component. The
  // spheres on the x axis have radii adding up to 2, so a distance of 1.5 overlaps and 2.5 does
  // not. The NaN case must end with the answer false and not keep searching.
  const Case counted[] = {
      {"centres within 2^-14 need no support point", 1.0f, 0.25f, At(5, 5, 5), At(5.00006f, 4.99994f, 5.00006f), true,
       0},
      {"P1 on the line through P0 and the origin", 1.0f, 1.0f, At(0, 0, 0), At(1.5f, 0, 0), true, 2},
      {"apart along the line", 1.0f, 1.0f, At(0, 0, 0), At(2.5f, 0, 0), false, 2},
      {"overlapping off the axes", 1.0f, 0.5f, At(0.3f, 0.2f, 0.1f), At(1.0f, 0.9f, 0.8f), true, ~0u},
      {"a NaN support point", std::numeric_limits<f32>::quiet_NaN(), 1.0f, At(0, 0, 0), At(1, 0.5f, 0), false, 2},
  };
  for (const Case& c : counted) {
    // Built anew for each case so that both counters start at 0.
    CountingSphere a(c.radiusA), b(c.radiusB);
    EXPECT_EQ(c.overlaps, Motion::PortalOverlapTest(Pair(a, c.poseA, b, c.poseB))) << c.name;
    if (c.supports != ~0u) {
      EXPECT_EQ(c.supports, a.supports + b.supports) << c.name;
    }
  }
  // A unit sphere against a cube hull of half extent 1 along a face axis of the cube,
  // turned as a whole.
  for (const auto& [distance, overlaps] : {std::pair{1.9999f, true}, std::pair{2.0001f, false}}) {
    // The surfaces touch at 1 + 1 = 2 along the face axis, so the two distances lie 1e-4 to either
    // side of touching. Both orders of the pair are tried because the answer must not depend on
    // which shape is A.
    const Vector4 offset = Scaled(Axis(turned, 0), distance);
    const Transform cubePose = Pose(V(1, 2, 3), 0.7f, offset);
    EXPECT_EQ(overlaps, Motion::PortalOverlapTest(Pair(sphere, At(0, 0, 0), *cube, cubePose))) << distance;
    EXPECT_EQ(overlaps, Motion::PortalOverlapTest(Pair(*cube, cubePose, sphere, At(0, 0, 0)))) << distance;
  }
}

// Random pairs of every convex kind: the portal answer agrees with the convex distance
// core's distance (minus the radii) being 0, pairs within 1e-4 of touching left out.
TEST_F(MotionConvexPairs, PortalTestAgreesWithTheDistance) {
  // The fixed seed repeats the same sequence of draws on each run, so a failing round number can
  // be found again.
  std::mt19937 random(249);
  std::uniform_real_distribution<f32> unit(-1.0f, 1.0f), size(0.2f, 1.0f);
  std::vector<f32> cloud;
  // Each point is put on the unit sphere and then stretched to an ellipsoid with half axes 0.8,
  // 0.6 and 0.9. Points on such a surface are all corners of their hull, so none of the 14 is
  // hidden inside.
  for (u32 i = 0; i < 14; ++i) {
    Vector4 p = V(unit(random), unit(random), unit(random));
    p.Normalize3();
    for (f32 k : {p.x * 0.8f, p.y * 0.6f, p.z * 0.9f}) cloud.push_back(k);
  }
  auto hull = HullOf(cloud);
  ASSERT_TRUE(hull);
  // Shape B of the hull-hull pair is a box-shaped hull, so that the distance core's
  // polyhedron-box member measures it.
  const f32 boxHalf[3] = {0.5f, 0.3f, 0.7f};
  auto boxHull = BoxHullShape(boxHalf[0], boxHalf[1], boxHalf[2]);
  ASSERT_TRUE(boxHull);
  Motion::SphereShape sphere(0.6f);
  Motion::BoxShape box(0.4f, 0.8f, 0.5f);
  Motion::CapsuleShape capsule(0.7f, 0.3f);

  struct Placed {
    u32 kind;  // 2 sphere, 3 box, 4 capsule, 5 hull, 6 the box-shaped hull
    Transform pose;
  };
  // Splits a placed shape into a core and a radius around it: a sphere is a point, a capsule a
  // segment, and boxes and hulls are their own core with radius 0. Only the output that belongs to
  // the kind is filled; the others must not be read.
  auto core = [&](const Placed& s, Motion::ConvexPoint* point, Motion::ConvexBox* b, Motion::ConvexSegment* seg,
                  Motion::ConvexPolyhedron* poly) -> f32 {
    const Transform& t = s.pose;
    switch (s.kind) {
      case 2: point->point = t.translation; return sphere.radius;
      case 3: b->Set(t, V(box.halfExtents[0], box.halfExtents[1], box.halfExtents[2])); return 0.0f;
      case 4:
        seg->point0 = World(t, V(0, -capsule.halfHeight, 0));
        seg->point1 = World(t, V(0, capsule.halfHeight, 0));
        return capsule.radius;
      case 6: b->Set(t, V(boxHalf[0], boxHalf[1], boxHalf[2])); return 0.0f;
      default: *poly = {Axis(t, 0), Axis(t, 1), Axis(t, 2), t.translation, hull.get()}; return 0.0f;
    }
  };
  // Expects the kinds in ascending order, as the table of pairs lists them, because the switch has
  // no case for the reverse.
  auto distance = [&](const Placed& a, const Placed& b) {
    Motion::ConvexPoint pa, pb;
    Motion::ConvexBox ba, bb;
    Motion::ConvexSegment sa, sb;
    Motion::ConvexPolyhedron ha, hb;
    const f32 radii = core(a, &pa, &ba, &sa, &ha) + core(b, &pb, &bb, &sb, &hb);
    Motion::ConvexDistanceResult r;
    // One number for the two kinds: sphere and hull give 2 * 8 + 5 = 21. The polyhedron functions
    // take the hull first, so some calls exchange the arguments, which does not change a distance.
    const u32 key = a.kind * 8 + b.kind;
    switch (key) {
      case 2 * 8 + 2: Motion::ConvexDistancePointPoint(&r, pa, pb, 16); break;
      case 2 * 8 + 3: Motion::ConvexDistancePointBox(&r, pa, bb, 16); break;
      case 2 * 8 + 4: Motion::ConvexDistancePointSegment(&r, pa, sb, 16); break;
      case 2 * 8 + 5: Motion::ConvexDistancePolyhedronPoint(&r, hb, pa, 16); break;
      case 3 * 8 + 3: Motion::ConvexDistanceBoxBox(&r, ba, bb, 16); break;
      case 3 * 8 + 4: Motion::ConvexDistanceBoxSegment(&r, ba, sb, 16); break;
      case 3 * 8 + 5: Motion::ConvexDistancePolyhedronBox(&r, hb, ba, 16); break;
      case 4 * 8 + 4: Motion::ConvexDistanceSegmentSegment(&r, sa, sb, 16); break;
      case 4 * 8 + 5: Motion::ConvexDistancePolyhedronSegment(&r, hb, sa, 16); break;
      default: Motion::ConvexDistancePolyhedronBox(&r, ha, bb, 16); break;  // hull against the box-shaped hull
    }
    // The radii are taken off the core distance and overlap is clamped to exactly 0: two spheres
    // of radius 0.6 with centres 1.0 apart give 1.0 - 1.2 = -0.2, hence 0.
    return std::fmax(r.distance.x - radii, 0.0f);
  };
  // The return type is written out because the branches return different shape classes, which must
  // all come back as references to the common base.
  auto shapeOf = [&](u32 kind) -> const Shape& {
    switch (kind) {
      case 2: return sphere;
      case 3: return box;
      case 4: return capsule;
      case 5: return *hull;
      default: return *boxHull;
    }
  };
  // Four kinds make ten unordered pairs; hull against hull appears as {5, 6}, with the box-shaped
  // hull as its second shape.
  const u32 pairs[10][2] = {{2, 2}, {2, 3}, {2, 4}, {2, 5}, {3, 3}, {3, 4}, {3, 5}, {4, 4}, {4, 5}, {5, 6}};
  for (const auto& kinds : pairs) {
    u32 overlapping = 0, apart = 0;
    for (u32 round = 0; round < 300; ++round) {
      const Placed a{kinds[0], Pose(V(unit(random), unit(random), unit(random) + 0.01f), 3.0f * unit(random),
                                   V(unit(random), unit(random), unit(random)))};
      const Placed b{kinds[1], Pose(V(unit(random) + 0.01f, unit(random), unit(random)), 3.0f * unit(random),
                                   V(1.5f * unit(random), 1.5f * unit(random), 1.5f * unit(random)))};
      const f32 d = distance(a, b);
      // Near-touching pairs can be recognised on the separated side only, since the clamp to 0
      // hides how deep an overlap is.
      if (d > 0.0f && d < 1e-4f) continue;
      // An exact comparison is right here because the clamp returns a true 0 for overlapping
      // pairs.
      const bool expected = d == 0.0f;
      (expected ? overlapping : apart) += 1;
      ASSERT_EQ(expected, Motion::PortalOverlapTest(Pair(shapeOf(a.kind), a.pose, shapeOf(b.kind), b.pose)))
          << "kinds " << kinds[0] << " " << kinds[1] << " round " << round << " distance " << d;
    }
    // Enough rounds must fall on each side, or agreement could come from a routine that gives one
    // constant answer.
    EXPECT_GT(overlapping, 20u) << kinds[0] << " " << kinds[1];
    EXPECT_GT(apart, 20u) << kinds[0] << " " << kinds[1];
  }
}

TEST_F(MotionConvexPairs, SegmentClosestPointsAgainstBruteForce) {
  auto brute = [](Vector4 q1, Vector4 d1, Vector4 q2, Vector4 d2) {
    // Over a fine grid of s, the best t of each s is the clamped projection.
    f32 best = 1e30f;
    // The squared length of the second segment; when it is 0 the segment is a point and t stays 0,
    // which avoids dividing by zero.
    const f32 e = Dot(d2, d2);
    // 4001 samples, so that both ends s = 0 and s = 1 are tried exactly.
    for (u32 i = 0; i <= 4000; ++i) {
      const Vector4 p = Plus(q1, Scaled(d1, static_cast<f32>(i) / 4000.0f));
      // Projects p onto the second segment's line; the clamp after it keeps the result between the
      // segment's ends.
      f32 t = e > 0.0f ? Dot(Plus(p, Scaled(q2, -1.0f)), d2) / e : 0.0f;
      t = std::fmin(std::fmax(t, 0.0f), 1.0f);
      const Vector4 g = Plus(p, Scaled(Plus(q2, Scaled(d2, t)), -1.0f));
      best = std::fmin(best, Dot(g, g));
    }
    return std::sqrt(best);
  };
  struct Case {
    const char* name;
    Vector4 q1, d1, q2, d2;
  };
  // Each segment is a start and an extent, q + s * d with s from 0 to 1, so the d vectors need not
  // have unit length. In "t clamped to 1" the squared distance over t is (t - 3)^2 + t^2, smallest
  // at t = 1.5, which lies past the end and becomes 1.
  std::vector<Case> cases = {
      {"parallel, overlapping", V(0, 0, 0), V(2, 0, 0), V(-1, 1, 0), V(3, 0, 0)},
      {"parallel, apart along the line", V(0, 0, 0), V(1, 0, 0), V(3, 1, 0), V(2, 0, 0)},
      {"antiparallel", V(0, 0, 0), V(1, 1, 0), V(3, 3, 1), V(-1, -1, 0)},
      {"crossing", V(-1, 0, 0), V(2, 0, 0), V(0, -1, 0), V(0, 2, 0)},
      {"crossing above", V(-1, 0, 0), V(2, 0, 0), V(0, -1, 0.5f), V(0, 2, 0)},
      {"both clamped", V(0, 0, 0), V(1, 0, 0), V(2, 1, 0), V(0, 1, 1)},
      {"s clamped to 0", V(0, 0, 0), V(1, 0, 0), V(-2, -1, 0), V(0, 2, 0)},
      {"t clamped to 1", V(0, 0, 0), V(1, 0, 0), V(0.5f, -3, 0), V(0, 1, 1)},
  };
  std::mt19937 random(7);
  std::uniform_real_distribution<f32> unit(-2.0f, 2.0f);
  for (u32 i = 0; i < 200; ++i)
    cases.push_back({"random", V(unit(random), unit(random), unit(random)), V(unit(random), unit(random), unit(random)),
                     V(unit(random), unit(random), unit(random)), V(unit(random), unit(random), unit(random))});
  for (const Case& c : cases) {
    // Starting at -1 makes an output the solver left unwritten fail the range checks.
    f32 s = -1.0f, t = -1.0f;
    Motion::ClosestPointsSegmentSegment(c.q1, c.d1, c.q2, c.d2, &s, &t);
    EXPECT_GE(s, 0.0f) << c.name;
    EXPECT_LE(s, 1.0f) << c.name;
    EXPECT_GE(t, 0.0f) << c.name;
    EXPECT_LE(t, 1.0f) << c.name;
    // Distances are compared instead of s and t because parallel segments have many equally close
    // pairs of points. The longest first segment is about 3.5, so half a grid step is about
    // 4.3e-4, well under the tolerance of 2e-3.
    const Vector4 g = Plus(Plus(c.q1, Scaled(c.d1, s)), Scaled(Plus(c.q2, Scaled(c.d2, t)), -1.0f));
    EXPECT_NEAR(brute(c.q1, c.d1, c.q2, c.d2), std::sqrt(Dot(g, g)), 2e-3f) << c.name;
  }
  // The crossing's exact parameters, and the parallel case starting at s = 0.
  f32 s, t;
  // The first segment reaches x = 0 at -1 + 2s, so s = 0.5, and the second reaches y = 0 at -1 +
  // 2t, so t = 0.5; the height of 0.5 between them plays no part.
  Motion::ClosestPointsSegmentSegment(V(-1, 0, 0), V(2, 0, 0), V(0, -1, 0.5f), V(0, 2, 0), &s, &t);
  EXPECT_FLOAT_EQ(0.5f, s);
  EXPECT_FLOAT_EQ(0.5f, t);
  // Here a whole range of answers is equally close, and the test fixes which one comes back: s = 0
  // is the point x = 0, which the second segment reaches where -1 + 3t = 0.
  Motion::ClosestPointsSegmentSegment(V(0, 0, 0), V(2, 0, 0), V(-1, 1, 0), V(3, 0, 0), &s, &t);
  EXPECT_EQ(0.0f, s);
  EXPECT_FLOAT_EQ(1.0f / 3.0f, t);
}

TEST_F(MotionConvexPairs, BoxPolyhedronLayout) {
  // Three different half extents, so that a swapped axis cannot pass unnoticed.
  const f32 h[3] = {1.0f, 2.0f, 3.0f};
  const Motion::BoxPolyhedron box(h);
  const Motion::ConvexHull& poly = box.hull;
  ASSERT_EQ(8u, poly.vertexCount);
  ASSERT_EQ(6u, poly.faceCount);
  ASSERT_EQ(12u, poly.edgeCount);
  // Corners 0 to 3 lie on the side y = -2 and corners 4 to 7 repeat them at y = +2, so corner v +
  // 4 is directly above corner v.
  const f32 vertices[8][3] = {{1, -2, 3}, {1, -2, -3}, {-1, -2, -3}, {-1, -2, 3},
                              {1, 2, 3},  {1, 2, -3},  {-1, 2, -3},  {-1, 2, 3}};
  for (u32 v = 0; v < 8; ++v)
    for (u32 k = 0; k < 3; ++k) EXPECT_EQ(vertices[v][k], poly.vertices[3 * v + k]) << v;
  // Each row is an outward normal and the offset of its plane, with dot(normal, p) = offset for
  // points on the face. The order is +x, -z, -x, +z, -y, +y.
  const f32 faces[6][4] = {{1, 0, 0, 1}, {0, 0, -1, 3}, {-1, 0, 0, 1}, {0, 0, 1, 3}, {0, -1, 0, 2}, {0, 1, 0, 2}};
  const u16 indices[24] = {0, 1, 5, 4, 1, 2, 6, 5, 2, 3, 7, 6, 3, 0, 4, 7, 2, 1, 0, 3, 7, 4, 5, 6};
  for (u32 f = 0; f < 6; ++f) {
    const Motion::PolyFace& face = poly.faces[f];
    for (u32 k = 0; k < 3; ++k) EXPECT_EQ(faces[f][k], face.normal[k]) << f;
    EXPECT_EQ(faces[f][3], face.offset) << f;
    EXPECT_EQ(4u, face.vertexCount);
    EXPECT_EQ(4u * f, face.firstIndex);
    // Every corner on the face plane, wound counter-clockwise seen from outside.
    const Vector4 n = V(face.normal[0], face.normal[1], face.normal[2]);
    for (u32 i = 0; i < 4; ++i) {
      EXPECT_EQ(indices[4 * f + i], poly.faceVertexIndices[4 * f + i]);
      // The index wraps at 4, so the edges leading from the last corner back to the first are
      // tested as well.
      auto at = [&](u32 j) {
        const u16 v = poly.faceVertexIndices[4 * f + (j % 4)];
        return V(poly.vertices[3 * v], poly.vertices[3 * v + 1], poly.vertices[3 * v + 2]);
      };
      EXPECT_EQ(face.offset, Dot(n, at(i)));
      // Two successive edges must turn in the direction of the normal. For face 0 the corners 0,
      // 1, 5 give e1 = (0, 0, -6) and e2 = (0, 4, 0), whose cross product (24, 0, 0) points along
      // +x.
      Vector4 e1 = Plus(at(i + 1), Scaled(at(i), -1.0f)), e2 = Plus(at(i + 2), Scaled(at(i + 1), -1.0f)), c;
      Vector4::Cross(&c, e1, e2);
      EXPECT_GT(Dot(c, n), 0.0f) << "face " << f;
    }
  }
  // Each row is two corners and the two faces that share them. In the first eight edges the second
  // face walks from vertex0 to vertex1, in the last four the first face does, so the order of the
  // faces says nothing fixed about the winding.
  const u16 edges[12][4] = {{4, 0, 3, 0}, {5, 1, 0, 1}, {6, 2, 1, 2}, {7, 3, 2, 3}, {4, 5, 0, 5}, {5, 6, 1, 5},
                            {6, 7, 2, 5}, {7, 4, 3, 5}, {0, 1, 0, 4}, {1, 2, 1, 4}, {2, 3, 2, 4}, {3, 0, 3, 4}};
  for (u32 e = 0; e < 12; ++e) {
    const Motion::PolyEdge& edge = poly.edges[e];
    EXPECT_EQ(edges[e][0], edge.vertex0);
    EXPECT_EQ(edges[e][1], edge.vertex1);
    EXPECT_EQ(edges[e][2], edge.face0);
    EXPECT_EQ(edges[e][3], edge.face1);
  }
}

// The fields are compared with a contact under other names: distance with separation, pointA and
// pointB with point0 and point1, and featureId with reserved.
struct Expected {
  s32 count;
  Vector4 normal;
  f32 distance;
  Vector4 pointA, pointB;
  u32 featureId;
};

// Positions, normal and separation are compared within the tolerance, while the feature id and the
// tag must match exactly. The tag is the same constant for every contact checked here.
void ExpectContact(const Expected& e, const Contact& c, const char* name, f32 tolerance = 2e-6f) {
  const f32 normal[3] = {e.normal.x, e.normal.y, e.normal.z};
  const f32 a[3] = {e.pointA.x, e.pointA.y, e.pointA.z};
  const f32 b[3] = {e.pointB.x, e.pointB.y, e.pointB.z};
  for (u32 k = 0; k < 3; ++k) {
    EXPECT_NEAR(normal[k], c.normal[k], tolerance) << name << " normal " << k;
    EXPECT_NEAR(a[k], c.point0[k], tolerance) << name << " pointA " << k;
    EXPECT_NEAR(b[k], c.point1[k], tolerance) << name << " pointB " << k;
  }
  EXPECT_NEAR(e.distance, c.separation, tolerance) << name;
  EXPECT_EQ(e.featureId, c.reserved) << name;
  EXPECT_EQ(0xFFFF0000u, c.tag) << name;
  // Checked with its own tight limit, because three components that are each within a looser
  // tolerance could still add up to a normal that is not of unit length.
  EXPECT_NEAR(1.0f, c.normal[0] * c.normal[0] + c.normal[1] * c.normal[1] + c.normal[2] * c.normal[2], 1e-6f)
      << name;
}

TEST_F(MotionConvexPairs, SpherePairCases) {
  Motion::SphereShape one(1.0f), half(0.5f);
  Motion::BoxShape box(1.0f, 2.0f, 3.0f), cube(1.5f, 1.5f, 1.5f);
  Motion::CapsuleShape capsule(1.0f, 0.5f), point(0.0f, 0.5f);
  auto hull = BoxHullShape(1.0f, 2.0f, 3.0f);
  ASSERT_TRUE(hull);
  const Transform turned = Pose(V(1, -2, 0.5f), 0.9f, V(3, -1, 2));
  const Vector4 c0 = V(3, -1, 2);
  // The box's world axes.
  const Vector4 bx = Axis(turned, 0), by = Axis(turned, 1), bz = Axis(turned, 2);
  // In the box with half extents 1, 2, 3 this point is 0.8, 1.7 and 0.5 from the nearest x, y and
  // z faces, so +z wins and the separation is -(0.5 + 0.5) = -1.
  const Vector4 nearZFace = World(turned, V(0.2f, 0.3f, 2.5f));
  // The +x face is nearest at 0.3, so with the sphere's radius of 0.5 the separation is -0.8.
  const Vector4 insideHull = World(turned, V(0.7f, 0.1f, -0.2f));
  // Only x lies outside, by 0.3, so the nearest box point is straight across the +x face and the
  // separation is 0.3 - 0.5 = -0.2.
  const Vector4 outsideBox = World(turned, V(1.3f, 0.5f, -1.0f));
  const Vector4 onCore = World(turned, V(0, 0.3f, 0));
  // The unit perpendicular of the core's direction (by the rule of the perpendicular
  // helper: the larger of |x|, |y| against |z| picks the zeroed component).
  const Vector4 core = Axis(turned, 1);
  // The component smallest in size is set to zero and the other two are swapped with one negated,
  // so the product with the core cancels, as in (z, 0, -x) with (x, y, z). Dropping the smallest
  // keeps the result well away from zero length before it is normalised. A core along (0, 1, 0)
  // gives (1, 0, 0).
  Vector4 perpendicular = std::fmin(std::fabs(core.x), std::fabs(core.y)) < std::fabs(core.z)
                              ? (std::fabs(core.y) < std::fabs(core.x) ? V(core.z, 0, -core.x) : V(0, core.z, -core.y))
                              : V(core.y, -core.x, 0);
  perpendicular.Normalize3();
  perpendicular.w = 0.0f;
  EXPECT_NEAR(0.0f, Dot(perpendicular, core), 1e-6f);

  struct Case {
    const char* name;
    s32 (*collide)(const CollisionPair&, Contact*, s32);
    bool (*overlaps)(const CollisionPair&);
    const Shape* a;
    Transform poseA;
    const Shape* b;
    Transform poseB;
    // Kept apart from the contact count because the two can differ: a sphere at exactly r + rc
    // from a capsule's core is expected to overlap and yet yield no contact.
    bool overlapping;
    Expected expected;
  };
  // At the cube's centre all six faces are 1.5 away, and the expected values fix the choice on +z
  // with a separation of -(1.5 + 0.5) = -2. Two spheres with one centre have no direction between
  // them, so (0, 0, 1) is expected and both points are the centre itself. Beside the capsule's end
  // the core stops at y = 1, so a centre at 1.8 gives 0.8 - (0.5 + 0.5) = -0.2.
  const Case cases[] = {
      {"spheres touching", Motion::SphereSphereCollide, Motion::SphereSphereOverlaps, &one, At(0, 0, 0), &one,
       At(2, 0, 0), true, {1, V(1, 0, 0), 0.0f, V(1, 0, 0), V(1, 0, 0), 0}},
      {"spheres apart", Motion::SphereSphereCollide, Motion::SphereSphereOverlaps, &one, At(0, 0, 0), &one,
       At(2.0001f, 0, 0), false, {0, {}, 0, {}, {}, 0}},
      {"spheres overlapping", Motion::SphereSphereCollide, Motion::SphereSphereOverlaps, &one, At(1, 1, 1), &half,
       At(1, 2.2f, 1), true, {1, V(0, 1, 0), -0.3f, V(1, 2, 1), V(1, 1.7f, 1), 0}},
      {"one common centre", Motion::SphereSphereCollide, Motion::SphereSphereOverlaps, &one, At(1, 2, 3), &one,
       At(1, 2, 3), true, {1, V(0, 0, 1), -2.0f, V(1, 2, 3), V(1, 2, 3), 0}},
      {"centre at the cube's centre", Motion::SphereBoxCollide, Motion::SphereBoxOverlaps, &half, At(3, -1, 2), &cube,
       turned, true, {1, Scaled(bz, -1.0f), -2.0f, Plus(c0, Scaled(bz, -0.5f)), Plus(c0, Scaled(bz, 1.5f)), 0}},
      {"centre inside near +z", Motion::SphereBoxCollide, Motion::SphereBoxOverlaps, &half,
       Pose(V(0, 1, 0), 1.0f, nearZFace), &box, turned, true,
       {1, Scaled(bz, -1.0f), -1.0f, Plus(nearZFace, Scaled(bz, -0.5f)), Plus(nearZFace, Scaled(bz, 0.5f)), 0}},
      {"outside the box", Motion::SphereBoxCollide, Motion::SphereBoxOverlaps, &half, At(outsideBox.x, outsideBox.y,
       outsideBox.z), &box, turned, true,
       {1, Scaled(bx, -1.0f), -0.2f, Plus(outsideBox, Scaled(bx, -0.5f)), Plus(outsideBox, Scaled(bx, -0.3f)), 0}},
      {"exactly r + rc from the core", Motion::SphereCapsuleCollide, Motion::SphereCapsuleOverlaps, &half,
       At(1, 0, 0), &capsule, At(0, 0, 0), true, {0, {}, 0, {}, {}, 0}},
      {"centre on the core", Motion::SphereCapsuleCollide, Motion::SphereCapsuleOverlaps, &half,
       At(onCore.x, onCore.y, onCore.z), &capsule, turned, true,
       {1, perpendicular, 0.0f, Plus(onCore, Scaled(perpendicular, 0.5f)), Plus(onCore, Scaled(perpendicular, -0.5f)),
        0}},
      {"beside the capsule's end", Motion::SphereCapsuleCollide, Motion::SphereCapsuleOverlaps, &half, At(0, 1.8f, 0),
       &capsule, At(0, 0, 0), true, {1, V(0, -1, 0), -0.2f, V(0, 1.3f, 0), V(0, 1.5f, 0), 0}},
      {"a capsule without a core is a sphere", Motion::SphereCapsuleCollide, Motion::SphereCapsuleOverlaps, &half,
       At(0.8f, 0, 0), &point, At(0, 0, 0), true, {1, V(-1, 0, 0), -0.2f, V(0.3f, 0, 0), V(0.5f, 0, 0), 0}},
      {"centre inside the hull", Motion::SphereHullCollide, Motion::PortalOverlapTest, &half,
       At(insideHull.x, insideHull.y, insideHull.z), hull.get(), turned, true,
       {1, Scaled(bx, -1.0f), -0.8f, Plus(insideHull, Scaled(bx, -0.5f)), Plus(insideHull, Scaled(bx, 0.3f)), 0}},
      {"outside the hull", Motion::SphereHullCollide, Motion::PortalOverlapTest, &half,
       At(outsideBox.x, outsideBox.y, outsideBox.z), hull.get(), turned, true,
       {1, Scaled(bx, -1.0f), -0.2f, Plus(outsideBox, Scaled(bx, -0.5f)), Plus(outsideBox, Scaled(bx, -0.3f)), 0}},
      {"apart from the hull", Motion::SphereHullCollide, Motion::PortalOverlapTest, &half, At(0, 0, 0), hull.get(),
       turned, false, {0, {}, 0, {}, {}, 0}},
  };
  (void)by;
  const Contact poison = Poison();
  for (const Case& c : cases) {
    const CollisionPair pair = Pair(*c.a, c.poseA, *c.b, c.poseB);
    Contact contacts[2] = {Poison(), Poison()};
    // The count must match before it is used as an index below. A capacity of 2 leaves room for an
    // unwanted second contact to show up.
    ASSERT_EQ(c.expected.count, c.collide(pair, contacts, 2)) << c.name;
    EXPECT_EQ(c.overlapping, c.overlaps(pair)) << c.name;
    if (c.expected.count) ExpectContact(c.expected, contacts[0], c.name, 2e-5f);
    EXPECT_EQ(0, std::memcmp(&contacts[c.expected.count], &poison, sizeof(Contact)))
        << c.name << ": a record past the count was written";
  }
}

TEST_F(MotionConvexPairs, CapsulePairCases) {
  // The first argument is half the length of the core and the second the radius around it, so the
  // last capsule has no core and behaves as a sphere.
  Motion::CapsuleShape shortOne(1.0f, 0.5f), longOne(2.0f, 0.5f), point(0.0f, 0.5f);
  const Transform alongX = Pose(V(0, 0, 1), 1.57079633f, V(0, 0, 0));  // B's +y runs along -x
  struct Case {
    const char* name;
    const Shape* b;
    Transform poseA, poseB;
    bool overlapping;
    s32 count;
    // Parallel cores that run side by side give two contacts, one at each end of the stretch they
    // share; in the other cases with contacts only the first is used. The count inside these
    // records stays 0, since the case has its own.
    Expected first, second;
  };
  const Transform crossed = Pose(V(0, 0, 1), 1.57079633f, V(0, 0, 0.9f));
  // With an end sticking out, A's core covers y from -1 to 1 and B's from -0.5 to 1.5, so the
  // contacts sit at 1 and -0.5. In the cases with two contacts the upper end has id 0x81000000
  // whichever record comes first, so the id follows the end and not the position in the array.
  // Collinear cores that meet share a point and a direction, so the expected normal is a
  // perpendicular of the core.
  const Case cases[] = {
      {"side by side", &longOne, At(0, 0, 0), At(0.9f, 0, 0), true, 2,
       {0, V(1, 0, 0), -0.1f, V(0.5f, -1, 0), V(0.4f, -1, 0), 0x80000000u},
       {0, V(1, 0, 0), -0.1f, V(0.5f, 1, 0), V(0.4f, 1, 0), 0x81000000u}},
      {"an end sticking out", &shortOne, At(0, 0, 0), At(0.9f, 0.5f, 0), true, 2,
       {0, V(1, 0, 0), -0.1f, V(0.5f, 1, 0), V(0.4f, 1, 0), 0x81000000u},
       {0, V(1, 0, 0), -0.1f, V(0.5f, -0.5f, 0), V(0.4f, -0.5f, 0), 0x80000000u}},
      {"end to end", &shortOne, At(0, 0, 0), At(0, 2.8f, 0), true, 1,
       {0, V(0, 1, 0), -0.2f, V(0, 1.5f, 0), V(0, 1.3f, 0), 0}, {}},
      {"crossed", &shortOne, At(0, 0, 0), crossed, true, 1,
       {0, V(0, 0, 1), -0.1f, V(0, 0, 0.5f), V(0, 0, 0.4f), 0}, {}},
      {"intersecting cores", &shortOne, At(0, 0, 0), alongX, true, 1,
       {0, V(0, 0, -1), -1.0f, V(0, 0, -0.5f), V(0, 0, 0.5f), 0}, {}},
      {"collinear cores meeting", &shortOne, At(0, 0, 0), At(0, 2, 0), true, 1,
       {0, V(1, 0, 0), -1.0f, V(0.5f, 1, 0), V(-0.5f, 1, 0), 0}, {}},
      {"exactly rA + rB apart", &longOne, At(0, 0, 0), At(1, 0, 0), true, 2,
       {0, V(1, 0, 0), 0.0f, V(0.5f, -1, 0), V(0.5f, -1, 0), 0x80000000u},
       {0, V(1, 0, 0), 0.0f, V(0.5f, 1, 0), V(0.5f, 1, 0), 0x81000000u}},
      {"parallel apart", &longOne, At(0, 0, 0), At(1.01f, 0, 0), false, 0, {}, {}},
      {"crossed apart", &shortOne, At(0, 0, 0), Pose(V(0, 0, 1), 1.57079633f, V(0, 0, 1.01f)), false, 0, {}, {}},
      {"B without a core", &point, At(0, 0, 0), At(0.8f, 0.5f, 0), true, 1,
       {0, V(1, 0, 0), -0.2f, V(0.5f, 0.5f, 0), V(0.3f, 0.5f, 0), 0}, {}},
  };
  const Contact poison = Poison();
  for (const Case& c : cases) {
    for (bool mirrored : {false, true}) {
      // Each case also with A and B exchanged where A keeps its role: the B without a
      // core case as A without one (the contact turned around).
      if (mirrored && c.b != &point) continue;
      const CollisionPair pair =
          mirrored ? Pair(*c.b, c.poseB, shortOne, c.poseA) : Pair(shortOne, c.poseA, *c.b, c.poseB);
      // One record more than the capacity passed, so that the record after a full result of 2 can
      // be checked too.
      Contact contacts[3] = {Poison(), Poison(), Poison()};
      ASSERT_EQ(c.count, Motion::CapsuleCapsuleCollide(pair, contacts, 2)) << c.name;
      EXPECT_EQ(c.overlapping, Motion::CapsuleCapsuleOverlaps(pair)) << c.name;
      if (mirrored) {
        // Exchanging A and B reverses the normal and swaps the two points, while the separation
        // and the feature id stay the same.
        Expected e = c.first;
        e.normal = Scaled(e.normal, -1.0f);
        std::swap(e.pointA, e.pointB);
        ExpectContact(e, contacts[0], c.name, 2e-5f);
        continue;
      }
      if (c.count > 0) ExpectContact(c.first, contacts[0], c.name, 2e-5f);
      if (c.count > 1) ExpectContact(c.second, contacts[1], c.name, 2e-5f);
      EXPECT_EQ(0, std::memcmp(&contacts[c.count], &poison, sizeof(Contact))) << c.name;
    }
  }
  // Two capsules without cores are two spheres.
  const CollisionPair spheres = Pair(point, At(0, 0, 0), point, At(0, 0.9f, 0));
  Contact contact = Poison();
  ASSERT_EQ(1, Motion::CapsuleCapsuleCollide(spheres, &contact, 2));
  EXPECT_TRUE(Motion::CapsuleCapsuleOverlaps(spheres));
  ExpectContact({1, V(0, 1, 0), -0.1f, V(0, 0.5f, 0), V(0, 0.4f, 0), 0}, contact, "two points");
}

// The ten direct agents of the matrix: the filtered operations give the unfiltered
// answers for any masks, Overlaps and Collide are the pair's routines, and every contact
// has a unit normal and the convex key.
TEST_F(MotionConvexPairs, AgentsFilteredAndUnfilteredAgree) {
  Motion::SphereShape sphere(0.6f);
  Motion::BoxShape box(0.4f, 0.8f, 0.5f);
  Motion::CapsuleShape capsule(0.7f, 0.3f);
  auto hull = BoxHullShape(0.5f, 0.4f, 0.6f);
  ASSERT_TRUE(hull);
  // Position i holds the shape of kind i + 2, which is why the loops below index with a - 2 and b
  // - 2.
  const Shape* shapes[4] = {&sphere, &box, &capsule, hull.get()};
  using Collide = s32 (*)(const CollisionPair&, Contact*, s32);
  using Overlaps = bool (*)(const CollisionPair&);
  struct Routines {
    Overlaps overlaps;
    Collide collide;
  };
  // Indexed by [a - 2][b - 2] for a <= b.
  const Routines routines[4][4] = {
      {{Motion::SphereSphereOverlaps, Motion::SphereSphereCollide},
       {Motion::SphereBoxOverlaps, Motion::SphereBoxCollide},
       {Motion::SphereCapsuleOverlaps, Motion::SphereCapsuleCollide},
       {Motion::PortalOverlapTest, Motion::SphereHullCollide}},
      {{},
       {Motion::BoxBoxOverlaps, Motion::BoxBoxCollide},
       {Motion::PortalOverlapTest, Motion::BoxCapsuleCollide},
       {Motion::PortalOverlapTest, Motion::BoxHullCollide}},
      {{},
       {},
       {Motion::CapsuleCapsuleOverlaps, Motion::CapsuleCapsuleCollide},
       {Motion::PortalOverlapTest, Motion::CapsuleHullCollide}},
      {{}, {}, {}, {Motion::PortalOverlapTest, Motion::HullHullCollide}},
  };
  Motion::CollisionAgentMatrix matrix;
  matrix.Build();
  std::mt19937 random(11);
  std::uniform_real_distribution<f32> unit(-1.0f, 1.0f);
  // Without arguments the distribution covers every u32 value, so the masks are arbitrary bit
  // patterns.
  std::uniform_int_distribution<u32> mask;
  for (u32 a = 2; a <= 5; ++a) {
    // Starts at a because the table of routines is filled only where the first kind is not above
    // the second.
    for (u32 b = a; b <= 5; ++b) {
      // Looked up through the shapes, so the kind words that the shapes really carry are tested
      // along with the table.
      CollisionAgent* agent = matrix.GetAgent(*shapes[a - 2], *shapes[b - 2]);
      ASSERT_NE(nullptr, agent) << a << " " << b;
      const Routines& r = routines[a - 2][b - 2];
      u32 touching = 0, overlapping = 0;
      for (u32 round = 0; round < 100; ++round) {
        // A turns in place at the origin while B is placed within 1 of it on each axis, close
        // enough for many of the pairs to touch.
        const CollisionPair pair =
            Pair(*shapes[a - 2], Pose(V(unit(random), unit(random), 1.0f), 3.0f * unit(random), V(0, 0, 0)),
                 *shapes[b - 2],
                 Pose(V(1.0f, unit(random), unit(random)), 3.0f * unit(random),
                      V(unit(random), unit(random), unit(random))));
        const bool overlaps = agent->Overlaps(pair);
        EXPECT_EQ(r.overlaps(pair), overlaps);
        // Each argument draws a new mask, and the answer must still equal the unfiltered one.
        EXPECT_EQ(overlaps, agent->OverlapsFiltered(pair, mask(random), mask(random)));
        overlapping += overlaps;
        // All three buffers are zeroed first so that whole arrays can be compared: records past
        // the count then match only if no routine wrote there something the others did not.
        Contact plain[8], filtered[8], direct[8];
        std::memset(plain, 0, sizeof plain);
        std::memset(filtered, 0, sizeof filtered);
        std::memset(direct, 0, sizeof direct);
        const s32 count = agent->Collide(pair, plain, 8);
        // Asserted and not merely expected, since the comparisons and the loop below rely on one
        // common count.
        ASSERT_EQ(count, agent->CollideFiltered(pair, filtered, 8, mask(random), mask(random)));
        ASSERT_EQ(count, r.collide(pair, direct, 8));
        EXPECT_EQ(0, std::memcmp(plain, filtered, sizeof plain));
        EXPECT_EQ(0, std::memcmp(plain, direct, sizeof plain));
        // Adds up contacts, not pairs, so one round can contribute more than 1.
        touching += static_cast<u32>(count);
        for (s32 i = 0; i < count; ++i) {
          const Contact& c = plain[i];
          EXPECT_NEAR(1.0f, c.normal[0] * c.normal[0] + c.normal[1] * c.normal[1] + c.normal[2] * c.normal[2], 1e-5f);
          EXPECT_EQ(0xFFFF0000u, c.tag);
        }
      }
      // Guards against a pair of kinds that never met in 100 rounds, for which the comparisons
      // above would have proved nothing about contacts.
      EXPECT_GT(overlapping, 0u) << a << " " << b;
      EXPECT_GT(touching, 0u) << a << " " << b;
    }
  }
}

}  // namespace convexpairs_test
