/*
 * Checks swept collision of spheres and boxes against triangles, together with the segment,
 * capsule, clipping, projection and bounds helpers around them. Shapes are placed so that the
 * contact time and points can be worked out by hand. Sweep times are fractions of the move vector,
 * with -1 meaning that the sphere already overlaps at the start. Small builders make the triangles
 * and boxes, and output values are often seeded with odd numbers so that a missing write shows up.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/base/math/swept.h"
#include "engine/base/math/tables.h"
#include "engine/base/math/transform.h"
#include "helpers.h"

using mth::Vector3;
using mthtest::Near;

namespace {

// A triangle is held as one corner and two edge vectors from it, so swapping b and c flips the
// normal.
CollisionTriangle Triangle(const Vector3& a, const Vector3& b, const Vector3& c) { return {a, b - a, c - a}; }

// The edges are (2, 0, 0) and (1, 2, 0), whose cross product (0, 0, 4) makes this triangle face
// up.
const CollisionTriangle kFloor = Triangle({-1, -1, 0}, {1, -1, 0}, {0, 1, 0});
const Vector3 kZero = {0, 0, 0};

struct SweepResult {
  bool hit;
  f32 t;
  u32 code;
  Vector3 point;
};

SweepResult Sweep(const CollisionTriangle& tri, const Vector3& center, f32 radius, const Vector3& move,
                  f32 maxT = mth::kSweepNoLimit) {
  CollisionSphere s;
  s.center = center;
  s.radius = radius;
  // The seeds are values no case here expects, so an output left unwritten on a hit fails the
  // checks.
  SweepResult r = {false, 99, 0, {9, 9, 9}};
  r.hit = mth::SweepSphereTriangle(tri, kZero, s, move, &r.t, maxT, &r.code, &r.point);
  return r;
}

TEST(SweepSphere, AgainstTheFace) {
  // The centre is 0.5 above the face with radius 1, so the sphere overlaps before it moves and the
  // point is the centre dropped onto the plane.
  SweepResult r = Sweep(kFloor, {0, 0, 0.5f}, 1, {0, 0, -1});
  EXPECT_TRUE(r.hit);
  EXPECT_EQ(r.t, -1.0f);
  EXPECT_EQ(r.code, mth::kSweepFaceOverlap);
  EXPECT_TRUE(Near(r.point, {0, 0, 0}, 0.0f));

  r = Sweep(kFloor, {0, 0, 3}, 1, {0, 0, -4});
  EXPECT_TRUE(r.hit);
  // The sphere touches when its centre reaches z = 1, after 2 of the 4 units of travel.
  EXPECT_FLOAT_EQ(r.t, 0.5f);
  EXPECT_EQ(r.code, mth::kSweepContact);
  EXPECT_TRUE(Near(r.point, {0, 0, 0}, 1e-6f));

  EXPECT_FALSE(Sweep(kFloor, {0, 0, 3}, 1, {0, 0, 4}).hit);       // moving away
  EXPECT_FALSE(Sweep(kFloor, {0, 0, 3}, 1, {5, 0, 0}).hit);       // parallel to the plane, above it
  // The contact time would be 0.5, past the limit of 0.4.
  EXPECT_FALSE(Sweep(kFloor, {0, 0, 3}, 1, {0, 0, -4}, 0.4f).hit);  // beyond the maximum time
  // The face stops spheres from its back side too: the centre goes from -3 to -1, again 2 of 4
  // units.
  r = Sweep(kFloor, {0, 0, -3}, 1, {0, 0, 4});  // from below
  EXPECT_TRUE(r.hit);
  EXPECT_FLOAT_EQ(r.t, 0.5f);
}

TEST(SweepSphere, AgainstEdgesAndCorners) {
  // The centre comes down beside the edge y = -1: the edge is hit where |(y + 1, z)| = 1.
  SweepResult r = Sweep(kFloor, {0, -1.5f, 3}, 1, {0, 0, -4});
  EXPECT_TRUE(r.hit);
  // The centre stays 0.5 outside the edge, so contact comes at height sqrt(1 - 0.25) = 0.866,
  // giving t = (3 - 0.866) / 4, about 0.533.
  EXPECT_NEAR(r.t, (3 - std::sqrt(0.75f)) / 4, 1e-5f);
  EXPECT_EQ(r.code, mth::kSweepContact);
  EXPECT_TRUE(Near(r.point, {0, -1, 0}, 1e-5f));

  // The same over a triangle facing down: the contact is reported as 667.
  const CollisionTriangle ceiling = Triangle({-1, -1, 0}, {0, 1, 0}, {1, -1, 0});
  r = Sweep(ceiling, {0, -1.5f, 3}, 1, {0, 0, -4});
  EXPECT_TRUE(r.hit);
  // This sphere starts well clear of the triangle, so the edge code alone does not prove an
  // overlap at the start; the -1 time does that.
  EXPECT_EQ(r.code, mth::kSweepEdgeOverlap);

  // Already touching an edge at the start.
  r = Sweep(kFloor, {0, -1.5f, 0.2f}, 1, {0, 0, -4});
  EXPECT_TRUE(r.hit);
  // The centre is sqrt(0.25 + 0.04), about 0.54, from the edge, which is inside the radius. Its
  // projection falls outside the triangle, so the edge is reported and not the face.
  EXPECT_EQ(r.t, -1.0f);
  EXPECT_EQ(r.code, mth::kSweepEdgeOverlap);
  EXPECT_TRUE(Near(r.point, {0, -1, 0}, 1e-5f));

  // Coming down past the corner (0, 1, 0) from beyond both of its edges.
  r = Sweep(kFloor, {0, 1.5f, 3}, 1, {0, 0, -4});
  EXPECT_TRUE(r.hit);
  // The corner is 0.5 away sideways, the same offset as in the edge case, so the time is the same.
  EXPECT_NEAR(r.t, (3 - std::sqrt(0.75f)) / 4, 1e-5f);
  EXPECT_TRUE(Near(r.point, {0, 1, 0}, 1e-5f));

  EXPECT_FALSE(Sweep(kFloor, {0, 5, 3}, 1, {0, 0, -4}).hit);  // misses everything
}

TEST(SweepSphere, SegmentContactAndCapsules) {
  CollisionSphere s;
  s.center = {0, 0, 0};
  s.radius = 1;
  Vector3 p;
  // Starting inside: the closest point of the segment to the centre.
  EXPECT_TRUE(mth::SegmentSphereContact({{0, 0.5f, 0}, {4, 0, 0}}, s, p));
  EXPECT_TRUE(Near(p, {0, 0.5f, 0}, 0.0f));
  EXPECT_TRUE(mth::SegmentSphereContact({{-4, 0.5f, 0}, {8, 0, 0}}, s, p));  // through: the chord's middle
  EXPECT_TRUE(Near(p, {0, 0.5f, 0}, 1e-6f));
  EXPECT_TRUE(mth::SegmentSphereContact({{-4, 1, 0}, {8, 0, 0}}, s, p));  // tangent
  EXPECT_TRUE(Near(p, {0, 1, 0}, 1e-6f));
  EXPECT_FALSE(mth::SegmentSphereContact({{-4, 2, 0}, {8, 0, 0}}, s, p));
  EXPECT_FALSE(mth::SegmentSphereContact({{2, 0, 0}, {4, 0, 0}}, s, p));  // beyond the sphere

  CollisionCapsule c;
  c.start = {0, 0, 0};
  c.axis = {4, 0, 0};
  c.radius = 1;
  f32 roots[2];
  // Across the side.
  ASSERT_EQ(mth::RayCapsuleRoots({2, -3, 0}, {0, 2, 0}, c, roots), 2u);
  // Roots count in lengths of the direction vector, not in distance: at 2 units per step the ray
  // enters at y = -1 after 1 step and leaves at y = 1 after 2.
  EXPECT_FLOAT_EQ(roots[0], 1.0f);
  EXPECT_FLOAT_EQ(roots[1], 2.0f);
  // Along the axis, toward the end and toward the start.
  ASSERT_EQ(mth::RayCapsuleRoots({-5, 0, 0}, {1, 0, 0}, c, roots), 2u);
  EXPECT_FLOAT_EQ(roots[0], 4.0f);
  EXPECT_FLOAT_EQ(roots[1], 10.0f);
  ASSERT_EQ(mth::RayCapsuleRoots({10, 0, 0}, {-2, 0, 0}, c, roots), 2u);
  EXPECT_FLOAT_EQ(roots[0], 5.5f);  // the far cap first
  // The roots are not sorted. The ray meets x = 5 at (10 - 5) / 2 = 2.5 and x = -1 at (10 + 1) / 2
  // = 5.5, so a caller that wants the entry must take the smaller one.
  EXPECT_FLOAT_EQ(roots[1], 2.5f);
  // Through a cap at an angle: one side root and one cap root.
  ASSERT_EQ(mth::RayCapsuleRoots({-3, -3, 0}, {1, 1, 0}, c, roots), 2u);
  EXPECT_EQ(mth::RayCapsuleRoots({0, 5, 0}, {1, 0, 0}, c, roots), 0u);

  u32 count = 0;
  Vector3 pts[2];
  f32 params[2];
  // The side is met at parameters 2/3 and 4/3, and the second lies past the segment's end, so it
  // is dropped.
  EXPECT_TRUE(mth::SegmentCapsuleHits({{2, -3, 0}, {0, 3, 0}}, c, count, pts, params));  // only the entry
  EXPECT_EQ(count, 1u);
  EXPECT_TRUE(Near(pts[0], {2, -1, 0}, 1e-6f));
  // This segment stops at y = -2, short of the side at y = -1.
  EXPECT_FALSE(mth::SegmentCapsuleHits({{2, -3, 0}, {0, 1, 0}}, c, count, pts, params));
}

TEST(SweepSphere, Helpers) {
  Vector3 out;
  // A zero divisor gives a huge finite value in each component instead of infinity or NaN.
  EXPECT_TRUE(Near(mth::VectorDivide({1, 2, 3}, out, 0), {3.402822e38f, 3.402822e38f, 3.402822e38f}, 0.0f));
  EXPECT_TRUE(Near(mth::VectorDivide({1, 2, 3}, out, 2), {0.5f, 1, 1.5f}, 0.0f));

  Vector3 basis[2];
  // The loop takes each direction by value because the call normalises it in place, which the
  // length check below relies on.
  for (Vector3 d : {Vector3{0, 0, 3}, Vector3{1, 2, 3}, Vector3{-4, 1, 0}}) {
    mth::BasisFromDirection(basis, d, false);
    EXPECT_NEAR(mth::Length(d), 1.0f, 1e-6f);
    EXPECT_NEAR(mth::Dot(basis[0], d), 0.0f, 1e-6f);
    EXPECT_NEAR(mth::Dot(basis[1], d), 0.0f, 1e-6f);
    EXPECT_NEAR(mth::Dot(basis[0], basis[1]), 0.0f, 1e-6f);
    EXPECT_NEAR(mth::Length(basis[1]), 1.0f, 1e-6f);
  }
  EXPECT_FLOAT_EQ(mth::InverseSqrt(4), 0.5f);
  // The projection falls at 2.5 segment lengths and is clamped to the end.
  EXPECT_TRUE(Near(mth::ClosestPointOnSegment({{0, 0, 0}, {2, 0, 0}}, {5, 1, 0}, out), {2, 0, 0}, 0.0f));
  EXPECT_TRUE(Near(mth::ClosestPointOnSegment({{0, 0, 0}, {2, 0, 0}}, {1, 1, 0}, out), {1, 0, 0}, 0.0f));
  // A segment of zero length answers its start, so the division by its squared length must not
  // spoil the result.
  EXPECT_TRUE(Near(mth::ClosestPointOnSegment({{1, 1, 1}, {0, 0, 0}}, {1, 5, 0}, out), {1, 1, 1}, 0.0f));

  // The box grows by 0.5 on each side and its boundary counts as inside, so 1.5 passes and 1.6
  // does not.
  EXPECT_TRUE(mth::PointInExpandedBox({1.5f, 0, 0}, 0.5f, {-1, -1, -1}, {1, 1, 1}));
  EXPECT_FALSE(mth::PointInExpandedBox({1.6f, 0, 0}, 0.5f, {-1, -1, -1}, {1, 1, 1}));
  EXPECT_FALSE(mth::PointInExpandedBox({0, -1.6f, 0}, 0.5f, {-1, -1, -1}, {1, 1, 1}));
}

TEST(FlatTests, QuadAndSector) {
  // The first corner's z of 5 shows that the test looks only at x and y.
  const Vector3 q0 = {0, 0, 5}, q1 = {2, 0, 0}, q2 = {2, 2, 0}, q3 = {0, 2, 0};
  EXPECT_TRUE(mth::PointInQuad2D({1, 1, 0}, q0, q1, q2, q3));
  EXPECT_TRUE(mth::PointInQuad2D({1, 1, 0}, q3, q2, q1, q0));  // either winding
  EXPECT_TRUE(mth::PointInQuad2D({2, 1, 0}, q0, q1, q2, q3));  // on an edge
  EXPECT_FALSE(mth::PointInQuad2D({3, 1, 0}, q0, q1, q2, q3));

  // The sector starts at dir and sweeps counter-clockwise by the angle; it is not centred on dir.
  // The point (1, -0.5) lies at about 333 degrees, so it is outside both a 90 and a 270 degree
  // sweep, while (-1, -0.5), at about 207 degrees, is inside the latter.
  const Vector3 c = {0, 0, 0}, dir = {1, 0, 0};
  const struct {
    Vector3 p;
    f32 radius, angle;
    bool inside;
  } cases[] = {
      {{1, 0.5f, 0}, 2, 1.5707964f, true},
      {{1, -0.5f, 0}, 2, 1.5707964f, false},
      {{1, -0.5f, 0}, 2, -1.5707964f, true},   // a negative angle turns the other way
      {{-1, -0.5f, 0}, 2, 4.712389f, true},    // three quarters of a turn
      {{1, -0.5f, 0}, 2, 4.712389f, false},
      {{3, 0.5f, 0}, 2, 1.5707964f, false},    // beyond the radius
      {{0.1f, 0.01f, 0}, 0, 1.5707964f, false},  // no radius
  };
  for (const auto& k : cases)
    EXPECT_EQ(mth::PointInSector2D(k.p, c, dir, k.radius, k.angle), k.inside) << k.p.x << "," << k.p.y << " " << k.angle;
}

TEST(Clipping, RelativePlane) {
  // Points and count are updated in place, so the array needs room for the corners that clipping
  // can add.
  Vector3 pts[8] = {{-1, 0, 0}, {1, 0, 0}};
  u32 count = 2;
  mth::ClipPolygonByPlaneRelative({1, 0, 0}, 0, count, pts);  // keep x >= 0
  ASSERT_EQ(count, 2u);
  EXPECT_TRUE(Near(pts[0], {0, 0, 0}, 0.0f));
  EXPECT_TRUE(Near(pts[1], {1, 0, 0}, 0.0f));

  Vector3 square[8] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  count = 4;
  // The limit is compared with the dot product of the normal as given, not scaled to unit length.
  // The crossings are (1, 0) and (0, 1), where x + y is exactly 1.
  mth::ClipPolygonByPlaneRelative({1, 1, 0}, 1, count, square);  // keep x + y >= 1: a corner triangle
  ASSERT_EQ(count, 3u);
  EXPECT_TRUE(Near(square[0], {1, 1, 0}, 1e-6f));  // from the first kept point
  EXPECT_TRUE(Near(square[1], {0, 1, 0}, 1e-6f));
  EXPECT_TRUE(Near(square[2], {1, 0, 0}, 1e-6f));
  count = 3;
  mth::ClipPolygonByPlaneRelative({0, 0, 1}, 5, count, square);
  EXPECT_EQ(count, 0u);
}

CollisionBox Box(const Vector3& center, f32 tiltAboutX) {
  // Builds a unit cube: the extents are half sizes, and the axes stay orthonormal because the tilt
  // only turns Y and Z about X.
  CollisionBox b;
  b.center = center;
  f32 c = std::cos(tiltAboutX), s = std::sin(tiltAboutX);
  b.axes[0] = {1, 0, 0};
  b.axes[1] = {0, c, s};
  b.axes[2] = {0, -s, c};
  b.extents[0] = b.extents[1] = b.extents[2] = 0.5f;
  return b;
}

TEST(SweepBox, FirstContactAndContactPoints) {
  const CollisionTriangle floor = Triangle({-5, -5, 0}, {5, -5, 0}, {0, 5, 0});
  f32 t = -9;
  u32 count = 0;
  Vector3 contacts[mth::kMaxBoxContacts];

  // Face down onto the face: the box's bottom face.
  ASSERT_TRUE(mth::SweepBoxTriangle(floor, kZero, Box({0, 0, 2}, 0), {0, 0, -4}, &t, 1, &count, contacts));
  // The bottom face starts at z = 1.5 and moves 4 units, so t = 1.5 / 4.
  EXPECT_FLOAT_EQ(t, 0.375f);
  ASSERT_EQ(count, 4u);
  for (u32 i = 0; i < count; ++i) {
    EXPECT_NEAR(std::fabs(contacts[i].x), 0.5f, 1e-5f);
    EXPECT_NEAR(std::fabs(contacts[i].y), 0.5f, 1e-5f);
    EXPECT_NEAR(contacts[i].z, 0.0f, 1e-5f);
  }

  // Edge down: the two ends of the lowest edge.
  const f32 tilt = 0.78539816f;
  ASSERT_TRUE(mth::SweepBoxTriangle(floor, kZero, Box({0, 0, 2}, tilt), {0, 0, -4}, &t, 1, &count, contacts));
  // Turned by 45 degrees, the cube's lowest edge is half a diagonal, sqrt(0.5), below the centre,
  // so t is about 0.323.
  EXPECT_NEAR(t, (2 - std::sqrt(0.5f)) / 4, 1e-5f);
  ASSERT_EQ(count, 2u);
  // The order of the two ends is left open: they must cancel out, and the first may lie on either
  // side.
  EXPECT_TRUE(Near(contacts[0] + contacts[1], {0, 0, 0}, 1e-5f));
  EXPECT_TRUE(Near(contacts[0], {contacts[0].x < 0 ? -0.5f : 0.5f, 0, 0}, 1e-5f));

  // A box beside the triangle, moving away, or too slow to arrive.
  EXPECT_FALSE(mth::SweepBoxTriangle(floor, kZero, Box({20, 0, 2}, 0), {0, 0, -4}, &t, 1, &count, contacts));
  EXPECT_FALSE(mth::SweepBoxTriangle(floor, kZero, Box({0, 0, 2}, 0), {0, 0, 4}, &t, 1, &count, contacts));
  // The box needs 1.5 units to arrive but moves only 1.
  EXPECT_FALSE(mth::SweepBoxTriangle(floor, kZero, Box({0, 0, 2}, 0), {0, 0, -1}, &t, 1, &count, contacts));

  // Sliding sideways into a triangle standing upright: face against face.
  const CollisionTriangle wall = Triangle({3, -1, -1}, {3, 1, -1}, {3, 0, 1});
  ASSERT_TRUE(mth::SweepBoxTriangle(wall, kZero, Box({0, 0, 0}, 0), {5, 0, 0}, &t, 1, &count, contacts));
  EXPECT_FLOAT_EQ(t, 0.5f);
  // The triangle narrows towards its top, so the box's upper corners overhang it. The test
  // therefore fixes only where the contacts lie, not how many there are.
  ASSERT_GE(count, 1u);
  for (u32 i = 0; i < count; ++i) {
    EXPECT_NEAR(contacts[i].x, 3.0f, 1e-5f);
    EXPECT_LE(std::fabs(contacts[i].y), 0.5f + 1e-5f);
    EXPECT_LE(std::fabs(contacts[i].z), 0.5f + 1e-5f);
  }
}

TEST(SweepBox, Projections) {
  const Vector3 corners[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  mth::TriangleProjection tp;
  mth::ProjectTriangleOnAxis(corners, {0, 0, 1}, tp);
  // The feature tells which corners tie along the axis: 2 when all three are level, 3 when two
  // share the lowest value, 4 when two share the highest and 5 when all differ. The contact points
  // depend on this choice.
  EXPECT_EQ(tp.feature, 2u);
  mth::ProjectTriangleOnAxis(corners, {1, 0, 0}, tp);
  EXPECT_EQ(tp.feature, 3u);  // corners 0 and 2 lowest
  EXPECT_EQ(tp.order[2], 1u);
  mth::ProjectTriangleOnAxis(corners, {-1, 0, 0}, tp);
  EXPECT_EQ(tp.feature, 4u);
  mth::ProjectTriangleOnAxis(corners, {1, 2, 0}, tp);
  EXPECT_EQ(tp.feature, 5u);
  EXPECT_EQ(tp.min, 0.0f);
  EXPECT_EQ(tp.max, 2.0f);

  CollisionBox box = Box({1, 2, 3}, 0);
  box.extents[0] = 2;
  mth::BoxProjection bp;
  mth::ProjectBoxOnAxis(box, {0, 0, 1}, bp);
  // Box features go by how many axes are perpendicular to the direction: two give a face (6) with
  // four corners, one gives an edge (7) and none gives a single corner (8).
  EXPECT_EQ(bp.feature, 6u);
  EXPECT_EQ(bp.cornerCount, 4u);
  EXPECT_FLOAT_EQ(bp.min, 2.5f);
  EXPECT_TRUE(Near(mth::BoxCornerFromBits(box, bp.maxCorners[0]), {-1, 1.5f, 3.5f}, 0.0f));
  mth::ProjectBoxOnAxis(box, mth::Normalize({1, 1, 0}), bp);
  EXPECT_EQ(bp.feature, 7u);
  mth::ProjectBoxOnAxis(box, mth::Normalize({1, 1, 1}), bp);
  EXPECT_EQ(bp.feature, 8u);
  // Each coordinate is the centre minus the extent: 1 - 2, 2 - 0.5 and 3 - 0.5.
  EXPECT_TRUE(Near(mth::BoxCornerFromBits(box, bp.minCorners[0]), {-1, 1.5f, 2.5f}, 0.0f));
}

TEST(ShapeBounds, InTheObjectFrame) {
  ObjectTransform o = mth::IdentityTransform;
  mth::Matrix44 m;
  m.FromEulerAngles(0, 0, 1.5707964f);  // X turns to Y
  m.SetRow(3, {100, 100, 100}, 1);     // the position is not applied
  o.SetFromMatrix(m);
  mth::Matrix44 s;
  s.SetScale({2, 3, 1});
  o.SetScaleMatrix(s);

  mth::Bounds b;
  mth::SphereShapeBounds({{1, 0, 0}, 0.5f}, o, false, b);
  // The stored centre stays in the shape's own frame, while min and max surround the turned centre
  // (0, 1, 0), so it is not their midpoint.
  EXPECT_TRUE(Near(b.center, {1, 0, 0}, 0.0f));
  EXPECT_TRUE(Near(b.min, {-0.5f, 0.5f, -0.5f}, 1e-6f));
  EXPECT_TRUE(Near(b.max, {0.5f, 1.5f, 0.5f}, 1e-6f));
  mth::SphereShapeBounds({{1, 0, 0}, 0.5f}, o, true, b);  // scale 2 along the local X: centre (0, 2, 0), radius 1.5
  // Scale acts before rotation, and the radius grows by the largest factor: 0.5 x 3 = 1.5.
  EXPECT_TRUE(Near(b.min, {-1.5f, 0.5f, -1.5f}, 1e-5f));
  EXPECT_TRUE(Near(b.max, {1.5f, 3.5f, 1.5f}, 1e-5f));

  mth::BoxShapeBounds({{0, 0, 0}, {-1, -2, -3}, {1, 2, 3}}, o, false, b);
  // The quarter turn exchanges the X and Y half sizes, 1 and 2.
  EXPECT_TRUE(Near(b.min, {-2, -1, -3}, 1e-6f));
  EXPECT_TRUE(Near(b.max, {2, 1, 3}, 1e-6f));

  mth::EllipsoidShapeBounds({{0, 0, 1}, {0.5f, 2, 1}}, o, false, b);
  // The bounds use the largest radius, 2, in every direction, so they hold at any rotation but are
  // looser than the ellipsoid: z runs from 1 - 2 to 1 + 2.
  EXPECT_TRUE(Near(b.min, {-2, -2, -1}, 1e-6f));
  EXPECT_TRUE(Near(b.max, {2, 2, 3}, 1e-6f));
}

}  // namespace
