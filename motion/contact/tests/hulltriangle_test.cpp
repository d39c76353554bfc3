/*
 * Checks contact generation between convex hulls and single triangles, and between capsules and
 * boxes or hulls, along with the yes-or-no overlap query. Small helpers build hulls from point
 * lists and poses from rows. The first three tests compare results with values worked out by hand,
 * while the last draws seeded random placements and tests geometric properties against separate
 * distance routines. Output slots are filled with a poison pattern before a call, so a slot that
 * still matches it afterwards was not written. The hull builders return null on failure, so their
 * results must be tested before use.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "motion/contact/boxpolyhedron.h"
#include "motion/contact/capsulepolyhedron.h"
#include "motion/contact/closestpoints.h"
#include "motion/contact/hulltriangle.h"
#include "motion/contact/polyhedronsat.h"
#include "motion/convex/convexdistance.h"
#include "motion/contact/tests/posefixture.h"
#include "motion/runtime/tests/countingallocator.h"
#include "motion/shapes/convexhull.h"

namespace hulltriangle_test {

using contact_poses::At;
using contact_poses::Pose;
using contact_poses::V;
using contact_poses::World;

using Motion::CollisionPair;
using Motion::Contact;
using Motion::ConvexHullShape;
using Motion::Transform;
using Motion::Vector4;

// Adds nothing to its base and only gives these tests their own suite name.
class MotionHullTriangle : public RunningMotionLibrary {};

// The vector helpers build their results through V from x, y and z alone, so whatever an operand
// carries in w is not passed on.
Vector4 Plus(Vector4 a, Vector4 b) { return V(a.x + b.x, a.y + b.y, a.z + b.z); }
Vector4 Minus(Vector4 a, Vector4 b) { return V(a.x - b.x, a.y - b.y, a.z - b.z); }
Vector4 Scaled(Vector4 v, f32 s) { return V(v.x * s, v.y * s, v.z * s); }
f32 Dot(Vector4 a, Vector4 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// A pose from its rows: the capsule's core runs along the second.
Transform Rows(Vector4 r0, Vector4 r1, Vector4 r2, Vector4 at) {
  // The rows are stored as given, so the caller must pass unit vectors at right angles, in
  // right-handed order, for the result to be a rotation.
  Transform t;
  t.rotation.r0 = r0;
  t.rotation.r1 = r1;
  t.rotation.r2 = r2;
  t.translation = at;
  return t;
}
// Takes a world point into the frame of t. The plane checks need this because face normals and
// offsets are stored in the hull's own frame.
Vector4 Local(const Transform& t, Vector4 p) {
  Vector4 out;
  out.SetInverseTransformPoint(t, p);
  return out;
}

// Takes a flat list of x, y, z triples, so 24 floats make 8 points. Returns null when the builder
// reports anything but kBuilt, for the calling test to assert on.
std::unique_ptr<ConvexHullShape> HullOf(const std::vector<f32>& points) {
  Motion::HullResult built;
  if (Motion::BuildConvexHull(points.data(), static_cast<u32>(points.size() / 3), 1e-5f, &built) !=
      Motion::HullBuild::kBuilt)
    return nullptr;
  // Indices are counted one by one, three per triangle, so the 12 triangles of a box give a count
  // of 36.
  return std::make_unique<ConvexHullShape>(&built.vertices[0].x, built.vertices.count, built.triangles[0].v,
                                           3 * built.triangles.count);
}
std::unique_ptr<ConvexHullShape> BoxHullShape(f32 hx, f32 hy, f32 hz) {
  std::vector<f32> points;
  // The low three bits of i pick the sign on each axis, which visits each corner once: i = 5
  // (binary 101) gives (hx, -hy, hz).
  for (u32 i = 0; i < 8; ++i) {
    points.push_back(i & 1 ? hx : -hx);
    points.push_back(i & 2 ? hy : -hy);
    points.push_back(i & 4 ? hz : -hz);
  }
  return HullOf(points);
}
// An n-sided prism of radius r about the z axis from z = 0 to z = height.
std::unique_ptr<ConvexHullShape> PrismShape(u32 sides, f32 r, f32 height) {
  std::vector<f32> points;
  for (u32 i = 0; i < sides; ++i) {
    // Corners start on the +x axis and go round in equal steps, 45 degrees for eight sides. Each
    // angle adds one point to the lower cap and one to the upper, so an octagon passes in 16
    // points.
    const f32 angle = 2.0f * 3.14159265f * static_cast<f32>(i) / static_cast<f32>(sides);
    for (f32 z : {0.0f, height}) {
      points.push_back(r * std::cos(angle));
      points.push_back(r * std::sin(angle));
      points.push_back(z);
    }
  }
  return HullOf(points);
}
// The face of the hull's polyhedron with the given local normal.
s32 FaceWithNormal(const ConvexHullShape& hull, Vector4 n) {
  // Returns the first face whose summed component differences stay below 1e-5, or -1 if there is
  // none. The normal must have unit length and be given in the hull's frame. Looking the index up
  // keeps the tests independent of the order in which the builder numbers faces.
  for (u32 i = 0; i < hull.features->faceCount; ++i) {
    const f32* m = hull.features->faces[i].normal;
    if (std::fabs(m[0] - n.x) + std::fabs(m[1] - n.y) + std::fabs(m[2] - n.z) < 1e-5f) return static_cast<s32>(i);
  }
  return -1;
}

// Sets each byte to 0x5A, so that a write into the slot shows up in a bytewise comparison.
Contact Poison() {
  Contact c;
  std::memset(&c, 0x5A, sizeof c);
  return c;
}

// The reference copy for the memcmp checks on slots that must stay untouched.
const Contact kPoison = Poison();

// pointA is compared with point0 and pointB with point1, so A means the first body of the call. A
// negative distance means the surfaces overlap by that much.
struct Expected {
  Vector4 normal;
  f32 distance;
  Vector4 pointA, pointB;
  u32 featureId;
};

// The tolerance is absolute and applies to each component by itself. The feature id, held in the
// contact's reserved field, and the tag must match exactly.
void ExpectContact(const Expected& e, const Contact& c, const char* name, f32 tolerance = 2e-5f) {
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
}

// Collides the hull (placed by pose) with the world triangle.
u32 Collide(const ConvexHullShape& hull, const Transform& pose, Vector4 a, Vector4 b, Vector4 c, Contact* out,
            u32 capacity, u32 reduce, u32 edgeAxes) {
  // The hull is the first body: point0 lies on it, point1 on the triangle, and the normal leaves
  // the hull. The triangle has no pose, its corners already being in world space.
  const f32 t0[3] = {a.x, a.y, a.z}, t1[3] = {b.x, b.y, b.z}, t2[3] = {c.x, c.y, c.z};
  return Motion::CollideHullTriangle(hull, pose, t0, t1, t2, out, capacity, reduce, edgeAxes);
}

TEST_F(MotionHullTriangle, ContactCases) {
  auto octagon = PrismShape(8, 1.0f, 1.0f);
  auto cube = BoxHullShape(0.5f, 0.5f, 0.5f);
  ASSERT_TRUE(octagon && cube);
  // A ground triangle in the plane z = 0, wide enough that the unit octagon at the origin lies
  // wholly inside its outline and no side of the triangle clips it.
  const Vector4 g0 = V(-10, -10, 0), g1 = V(10, -10, 0), g2 = V(0, 10, 0);

  // Resting flat 0.01 deep: the triangle's face is the reference, the octagon the
  // incident face; all eight corners, or four of them with reduce.
  Contact contacts[10];
  for (Contact& c : contacts) c = Poison();
  ASSERT_EQ(8u, Collide(*octagon, At(0, 0, -0.01f), g0, g1, g2, contacts, 10, 0, 1));
  // The expected x and y come from the contact itself, so the corners may arrive in any order. The
  // radius test ties them to the prism: a corner is 1 from the axis, while the middle of a side is
  // only cos 22.5 degrees = 0.924 away.
  for (u32 i = 0; i < 8; ++i) {
    const Vector4 p = V(contacts[i].point0[0], contacts[i].point0[1], -0.01f);
    EXPECT_NEAR(1.0f, std::sqrt(p.x * p.x + p.y * p.y), 1e-5f);
    ExpectContact({V(0, 0, -1), -0.01f, p, V(p.x, p.y, 0), 0}, contacts[i], "flat");
  }
  EXPECT_EQ(4u, Collide(*octagon, At(0, 0, -0.01f), g0, g1, g2, contacts, 10, 1, 1));
  // With room for three, the same pose returns three contacts: the count is what was written, not
  // what was found.
  EXPECT_EQ(3u, Collide(*octagon, At(0, 0, -0.01f), g0, g1, g2, contacts, 3, 0, 1));
  // 0.5 above: a face separates.
  EXPECT_EQ(0u, Collide(*octagon, At(0, 0, 0.5f), g0, g1, g2, contacts, 10, 1, 1));

  // A cube turned 45 degrees about x: its lowest edge runs along x, 0.1 below the top
  // edge (along y) of a standing triangle.
  const f32 lift = 0.5f * std::sqrt(2.0f) - 0.1f;
  const Transform crossing = Pose(V(1, 0, 0), 0.78539816f, V(0, 0, lift));
  const Vector4 s0 = V(0, -2, 0), s1 = V(0, 2, 0), s2 = V(0, 0, -3);
  // The flat case above wrote this slot, so it must be poisoned again before it can show that the
  // edge pair yields a single contact.
  contacts[1] = Poison();
  ASSERT_EQ(1u, Collide(*cube, crossing, s0, s1, s2, contacts, 10, 1, 1));
  ExpectContact({V(0, 0, -1), -0.01f, V(0, 0, -0.1f), V(0, 0, 0), 0}, contacts[0], "edge pair");
  EXPECT_EQ(0, std::memcmp(&contacts[1], &kPoison, sizeof(Contact)));
  // Without edge axes the triangle's face is the reference.
  const u32 faceCount = Collide(*cube, crossing, s0, s1, s2, contacts, 10, 1, 0);
  ASSERT_GT(faceCount, 0u);
  // The standing triangle lies in the plane x = 0, so a normal taken from its face is +x or -x.
  // The sign is left open.
  for (u32 i = 0; i < faceCount; ++i) EXPECT_NEAR(1.0f, std::fabs(contacts[i].normal[0]), 1e-5f);
  // The same edges 0.1 apart: their axis would separate, the edge query ignores it and
  // the faces give nothing.
  const Transform apart = Pose(V(1, 0, 0), 0.78539816f, V(0, 0, lift + 0.2f));
  EXPECT_EQ(0u, Collide(*cube, apart, s0, s1, s2, contacts, 10, 1, 1));
  Motion::HullEdgeQuery edges;
  const Motion::TriangleHull standing(&s0.x, &s1.x, &s2.x);
  // The triangle's corners are in world space already, so it goes in with the identity pose while
  // the cube keeps its own.
  Motion::QueryEdgeDirections(&edges, apart, *cube->features, At(0, 0, 0), standing.hull);
  EXPECT_LE(edges.separation, 0.0f);

  // A triangle corner equally deep behind the cube's +x and +y faces: the lower face
  // index is the reference.
  const Vector4 c0 = V(0.4f, 0.4f, 0), c1 = V(3, 3, 1), c2 = V(3, 3, -1);
  const u32 cornerCount = Collide(*cube, At(0, 0, 0), c0, c1, c2, contacts, 10, 1, 0);
  ASSERT_GE(cornerCount, 1u);
  // Which of the two faces has the lower index depends on the hull builder, so both are looked up
  // and the smaller one is taken as the expected reference.
  const s32 px = FaceWithNormal(*cube, V(1, 0, 0)), py = FaceWithNormal(*cube, V(0, 1, 0));
  ASSERT_TRUE(px >= 0 && py >= 0);
  const f32* lower = cube->features->faces[px < py ? px : py].normal;
  f32 deepest = 0.0f;
  for (u32 i = 0; i < cornerCount; ++i) {
    // Exact equality works here because the cube has the identity pose, so the face normal should
    // come through unchanged.
    for (u32 k = 0; k < 3; ++k) EXPECT_EQ(lower[k], contacts[i].normal[k]);
    deepest = std::fmin(deepest, contacts[i].separation);
  }
  EXPECT_NEAR(-0.1f, deepest, 1e-6f);

  // Capacity 0 writes nothing for any kind; a triangle of zero area gives no contact.
  contacts[0] = Poison();
  EXPECT_EQ(0u, Collide(*octagon, At(0, 0, -0.01f), g0, g1, g2, contacts, 0, 1, 1));
  EXPECT_EQ(0u, Collide(*cube, crossing, s0, s1, s2, contacts, 0, 1, 1));
  EXPECT_EQ(0u, Collide(*cube, At(0, 0, 0), c0, c1, c2, contacts, 0, 1, 0));
  // The three corners lie on one line inside the cube. Even with the points well within the hull,
  // a triangle without a normal must give nothing.
  EXPECT_EQ(0u, Collide(*cube, At(0, 0, 0), V(0, 0, 0), V(0.1f, 0, 0), V(0.2f, 0, 0), contacts, 10, 1, 1));
  EXPECT_EQ(0, std::memcmp(&contacts[0], &kPoison, sizeof(Contact)));

  // The incident polygon's points carry their vertex, incident and reference faces.
  Vector4 points[4];
  u32 count = 0;
  Motion::BuildIncidentPolygon(points, &count, At(0, 0, 0), *cube->features, 0x1234, 3);
  ASSERT_EQ(4u, count);
  for (u32 j = 0; j < 4; ++j) {
    u32 tag;
    // The tag sits in w as raw bits, not as a number, so it is copied out bytewise; converting the
    // float would give a different value. With these inputs, j = 0 expects 0x80003234 and j = 3
    // expects 0x83003234.
    std::memcpy(&tag, &points[j].w, sizeof tag);
    EXPECT_EQ((0x80u | j) << 24 | 3u << 12 | 0x234u, tag);
  }
}

TEST_F(MotionHullTriangle, OverlapCases) {
  auto cube = BoxHullShape(0.5f, 0.5f, 0.5f);
  ASSERT_TRUE(cube);
  // A triangle in the plane x + y + z = 1.4 around the cube's corner (0.5, 0.5, 0.5).
  const Vector4 centre = V(1.4f / 3, 1.4f / 3, 1.4f / 3);
  // The components of u and of w each add up to zero, so both directions lie in the plane, and
  // they are at right angles to each other.
  Vector4 u = V(1, -1, 0), w = V(1, 1, -2);
  u.Normalize3();
  w.Normalize3();
  // An equilateral triangle with corners 5 from the centre, since 2.5 squared plus 4.33 squared is
  // about 25. Its corners are far outside the cube, so testing corners alone would miss the
  // overlap; the cube's corner, with sum 1.5, sticks through the plane at sum 1.4.
  const Vector4 big[3] = {Plus(centre, Scaled(u, 5)), Plus(centre, Plus(Scaled(u, -2.5f), Scaled(w, 4.33f))),
                          Plus(centre, Plus(Scaled(u, -2.5f), Scaled(w, -4.33f)))};
  struct Case {
    const char* name;
    Vector4 t0, t1, t2;
    bool overlaps;
  };
  const Case cases[] = {
      {"inside", V(-0.1f, -0.1f, 0), V(0.2f, -0.1f, 0.1f), V(0, 0.3f, -0.2f), true},
      {"a corner through the interior", big[0], big[1], big[2], true},
      {"in the top face's plane", V(-0.2f, -0.2f, 0.5f), V(2, 0, 0.5f), V(0, 2, 0.5f), true},
      {"0.001 above the top face", V(-0.2f, -0.2f, 0.501f), V(2, 0, 0.501f), V(0, 2, 0.501f), false},
      {"beside", V(0.6f, -1, 0), V(0.6f, 1, 0), V(2, 0, 1), false},
      {"zero area", V(0, 0, 0), V(0.1f, 0, 0), V(0.2f, 0, 0), false},
  };
  // Touching counts as overlap: the triangle in the plane z = 0.5 is a hit, and the one raised by
  // 0.001 is not. Zero area gives false even though the points are inside the cube.
  for (const Case& c : cases)
    EXPECT_EQ(c.overlaps, Motion::HullOverlapsTriangle(*cube, &c.t0.x, &c.t1.x, &c.t2.x)) << c.name;
  // A hull without triangles has no planes to be inside of.
  ConvexHullShape empty(ConvexHullShape::kForReading);
  EXPECT_FALSE(Motion::HullOverlapsTriangle(empty, &cases[0].t0.x, &cases[0].t1.x, &cases[0].t2.x));
}

TEST_F(MotionHullTriangle, CapsuleCases) {
  Motion::BoxShape box(1.0f, 1.0f, 1.0f);
  auto hull = BoxHullShape(1.0f, 1.0f, 1.0f);
  ASSERT_TRUE(hull);
  // The arguments are half the core's length and the radius, so the first capsule reaches 0.75 +
  // 0.5 = 1.25 from its centre along the core. The second has a core of length zero and acts as a
  // sphere.
  Motion::CapsuleShape capsule(0.75f, 0.5f), point(0.0f, 0.5f);
  const u32 top = 4;  // the box's +z face
  const u32 hullTop = static_cast<u32>(FaceWithNormal(*hull, V(0, 0, 1)));
  // Core along x, along z, and along (1, 0, -1).
  const Vector4 x = V(1, 0, 0), y = V(0, 1, 0), z = V(0, 0, 1);
  // The core direction goes in the second row. The first or third row carries a minus sign where
  // needed to keep the rows right-handed, for example -y cross x = z.
  const auto alongX = [&](Vector4 at) { return Rows(Scaled(y, -1), x, z, at); };
  const auto alongZ = [&](Vector4 at) { return Rows(x, z, Scaled(y, -1), at); };
  Vector4 slant = V(1, 0, -1);
  slant.Normalize3();
  slant.w = 0.0f;
  Vector4 slantSide = V(1, 0, 1);
  slantSide.Normalize3();
  slantSide.w = 0.0f;
  // The rows stay right-handed here too: slantSide cross slant gives y. The core's centre is just
  // inside the edge where the +x and +z faces meet.
  const Transform slanted = Rows(slantSide, slant, y, V(0.95f, 0.25f, 0.95f));
  const Vector4 edgeNormal = slantSide;

  // The expected contacts first and second are read only as far as count reaches, so cases with
  // fewer contacts leave them empty.
  struct Case {
    const char* name;
    bool boxFirst;  // box-capsule, else capsule-hull
    const Motion::Shape* capsule;
    Transform capsulePose;
    s32 count;
    Expected first, second;
  };
  // In the flat case the core is at z = 1.49, so the capsule's underside is at 0.99, 0.01 below
  // the face at 1. Over the edge, the core spans x from -0.25 to 1.25 and the second contact is
  // cut back to x = 1. Contacts made while the core is clear of the face carry 0x80 or 0x81 in the
  // top byte with the face index below; the deep and corner cases expect 0.
  const Case cases[] = {
      {"flat on a face", true, &capsule, alongX(V(0, 0.25f, 1.49f)), 2,
       {z, -0.01f, V(-0.75f, 0.25f, 1), V(-0.75f, 0.25f, 0.99f), 0x80000000u | top},
       {z, -0.01f, V(0.75f, 0.25f, 1), V(0.75f, 0.25f, 0.99f), 0x81000000u | top}},
      {"hanging over the edge", true, &capsule, alongX(V(0.5f, 0.25f, 1.49f)), 2,
       {z, -0.01f, V(-0.25f, 0.25f, 1), V(-0.25f, 0.25f, 0.99f), 0x80000000u | top},
       {z, -0.01f, V(1, 0.25f, 1), V(1, 0.25f, 0.99f), 0x81000000u | top}},
      {"standing upright", true, &capsule, alongZ(V(0.25f, 0.5f, 2.24f)), 1,
       {z, -0.01f, V(0.25f, 0.5f, 1), V(0.25f, 0.5f, 0.99f), 0x80000000u | top}, {}},
      {"above a corner", true, &capsule, alongZ(V(1.25f, 1.25f, 2)), 1,
       {Scaled(V(1, 1, 1), 1.0f / std::sqrt(3.0f)), 0.4330127f - 0.5f, V(1, 1, 1),
        Plus(V(1.25f, 1.25f, 1.25f), Scaled(V(1, 1, 1), -0.5f / std::sqrt(3.0f))), 0},
       {}},
      {"touching: the deep branch", true, &capsule, alongX(V(0, 0.25f, 1)), 2,
       {z, -0.5f, V(-0.75f, 0.25f, 1), V(-0.75f, 0.25f, 0.5f), 0},
       {z, -0.5f, V(0.75f, 0.25f, 1), V(0.75f, 0.25f, 0.5f), 0}},
      {"a box and a capsule without a core", true, &point, At(0.25f, 0.25f, 1.25f), 1,
       {z, -0.25f, V(0.25f, 0.25f, 1), V(0.25f, 0.25f, 0.75f), 0}, {}},
      {"piercing a hull's face", false, &capsule, alongZ(V(0.25f, 0.5f, 1.5f)), 1,
       {Scaled(z, -1), -0.75f, V(0.25f, 0.5f, 0.25f), V(0.25f, 0.5f, 1), 0}, {}},
      {"piercing a hull's edge", false, &capsule, slanted, 1,
       {Scaled(edgeNormal, -1), -(0.005f + 0.5f), Plus(V(0.95f, 0.25f, 0.95f), Scaled(edgeNormal, -0.5f)),
        V(1, 0.25f, 1), 0},
       {}},
      {"exactly r from a hull", false, &capsule, alongZ(V(0.25f, 0.5f, 2.25f)), 1,
       {Scaled(z, -1), 0.0f, V(0.25f, 0.5f, 1), V(0.25f, 0.5f, 1), 0x80000000u | hullTop}, {}},
      {"apart from a hull", false, &capsule, alongZ(V(0.25f, 0.5f, 2.25f + 1e-3f)), 0, {}, {}},
      {"a hull and a capsule without a core", false, &point, At(0.25f, 0.25f, 1.25f), 1,
       {Scaled(z, -1), -0.25f, V(0.25f, 0.25f, 0.75f), V(0.25f, 0.25f, 1), 0}, {}},
  };
  for (const Case& k : cases) {
    // The order in the pair decides which body is A. With the capsule first, the normals leave the
    // capsule, which is why the hull cases expect -z where the box cases expect z.
    const CollisionPair pair = k.boxFirst ? CollisionPair{At(0, 0, 0), k.capsulePose, &box, k.capsule, 0, 0}
                                          : CollisionPair{k.capsulePose, At(0, 0, 0), k.capsule, hull.get(), 0, 0};
    // One slot more than the capacity of 2, so contacts[count] is a valid slot even when both are
    // used, and shows that nothing was written past the count.
    Contact contacts[3] = {Poison(), Poison(), Poison()};
    const s32 count = k.boxFirst ? Motion::BoxCapsuleCollide(pair, contacts, 2)
                                 : Motion::CapsuleHullCollide(pair, contacts, 2);
    ASSERT_EQ(k.count, count) << k.name;
    if (count > 0) ExpectContact(k.first, contacts[0], k.name);
    if (count > 1) ExpectContact(k.second, contacts[1], k.name);
    EXPECT_EQ(0, std::memcmp(&contacts[count], &kPoison, sizeof(Contact))) << k.name;
  }
}

// How far a local point lies outside the hull's polyhedron (negative inside).
f32 OutsideHull(const ConvexHullShape& hull, Vector4 p) {
  // Starts near the lowest float so that the first face replaces it. The result is the largest
  // plane distance, which is zero on the surface. Beyond an edge it is less than the true
  // distance: for a cube of half extent 1, the point (1.3, 1.4, 0) gives 0.4, not 0.5.
  f32 outside = -3.4e38f;
  for (u32 i = 0; i < hull.features->faceCount; ++i) {
    const Motion::HullFace& f = hull.features->faces[i];
    outside = std::fmax(outside, f.normal[0] * p.x + f.normal[1] * p.y + f.normal[2] * p.z - f.offset);
  }
  return outside;
}
// The distance of a point to the segment from p0 to p1.
f32 SegmentDistance(Vector4 p, Vector4 p0, Vector4 p1) {
  const Vector4 d = Minus(p1, p0);
  // Projects p onto the line as a fraction of its length, then clamps to the ends. The ends must
  // differ, or this divides zero by zero; the random capsules have half heights of at least 0.2.
  f32 t = Dot(Minus(p, p0), d) / Dot(d, d);
  t = std::fmin(std::fmax(t, 0.0f), 1.0f);
  const Vector4 gap = Minus(p, Plus(p0, Scaled(d, t)));
  return std::sqrt(Dot(gap, gap));
}
Vector4 PointA(const Contact& c) { return V(c.point0[0], c.point0[1], c.point0[2]); }
Vector4 PointB(const Contact& c) { return V(c.point1[0], c.point1[1], c.point1[2]); }
Vector4 Normal(const Contact& c) { return V(c.normal[0], c.normal[1], c.normal[2]); }

TEST_F(MotionHullTriangle, RandomPlacements) {
  // The fixed seed lets one build repeat the same placements. Each draw moves the sequence on, so
  // adding or removing one changes whatever comes after it.
  std::mt19937 random(251);
  std::uniform_real_distribution<f32> unit(-1.0f, 1.0f);
  const auto point = [&](f32 scale) { return V(scale * unit(random), scale * unit(random), scale * unit(random)); };
  const auto pose = [&](f32 reach) {
    // The axis has z = 1, so it can't have zero length whatever the other two draws are.
    return Pose(V(unit(random), unit(random), 1.0f), 3.0f * unit(random), point(reach));
  };
  u32 overlapping = 0, separate = 0, contactsSeen = 0, deep = 0;
  for (u32 round = 0; round < 300; ++round) {
    // A random box as a hull in its own frame against a triangle near it: the overlap
    // answer against the distance core.
    const Vector4 h = V(0.2f + 0.5f * (1 + unit(random)), 0.2f + 0.5f * (1 + unit(random)),
                        0.2f + 0.5f * (1 + unit(random)));
    auto boxHull = BoxHullShape(h.x, h.y, h.z);
    ASSERT_TRUE(boxHull);
    Motion::ConvexTriangle triangle;
    triangle.vertex0 = point(1.5f);
    triangle.vertex1 = Plus(triangle.vertex0, point(1.5f));
    triangle.vertex2 = Plus(triangle.vertex0, point(1.5f));
    Motion::ConvexBox core;
    core.Set(At(0, 0, 0), h);
    core.halfExtents.w = 0.0f;
    Motion::ConvexDistanceResult distance;
    Motion::ConvexDistanceTriangleBox(&distance, triangle, core, 16);
    // A tiny positive distance is too close to call, as the two methods may round to different
    // sides. The whole round is dropped, including its contact and capsule checks; an exact zero
    // is kept and means overlap.
    if (distance.distance.x > 0.0f && distance.distance.x < 1e-5f) continue;
    const bool overlaps = Motion::HullOverlapsTriangle(*boxHull, &triangle.vertex0.x, &triangle.vertex1.x,
                                                       &triangle.vertex2.x);
    EXPECT_EQ(distance.distance.x == 0.0f, overlaps) << round;
    overlapping += overlaps;
    separate += !overlaps;

    // A random hull placed at random against a world triangle: every contact lies on
    // both surfaces and its normal leaves the hull.
    std::vector<f32> cloud;
    for (u32 i = 0; i < 12; ++i) {
      const Vector4 p = point(0.8f);
      cloud.insert(cloud.end(), {p.x, p.y, p.z});
    }
    auto hull = HullOf(cloud);
    ASSERT_TRUE(hull);
    const Transform hullPose = pose(0.6f);
    Contact contacts[16];
    // The low two bits of round switch reduction and edge axes, so four rounds in a row cover the
    // four combinations. The second flag arrives as 0 or 2, nonzero meaning on.
    const u32 count = Collide(*hull, hullPose, triangle.vertex0, triangle.vertex1, triangle.vertex2, contacts, 16,
                              round & 1, round & 2);
    Vector4 centre = V(0, 0, 0);
    // The average of the vertices lies inside a convex hull, so a vector from it to a surface
    // point must have a positive dot product with the outward normal there. The checks below use
    // this to catch a flipped normal.
    for (u32 i = 0; i < hull->VertexCount(); ++i) {
      const Motion::HullPoint& v = hull->vertices.data[i];
      centre = Plus(centre, Scaled(V(v.x, v.y, v.z), 1.0f / static_cast<f32>(hull->VertexCount())));
    }
    for (u32 i = 0; i < count; ++i) {
      const Contact& c = contacts[i];
      // Faces merged within 5e-4 of their planes carry the point up to that far off.
      EXPECT_NEAR(0.0f, OutsideHull(*hull, Local(hullPose, PointA(c))), 5e-4f) << round;
      Vector4 nearest;
      // If the contact point is on the triangle, its closest point there is itself, so the gap is
      // only rounding error.
      Motion::ClosestPointOnTriangle(&nearest, PointB(c), triangle.vertex0, triangle.vertex1, triangle.vertex2);
      const Vector4 gap = Minus(nearest, PointB(c));
      EXPECT_LE(std::sqrt(Dot(gap, gap)), 1e-4f) << round;
      EXPECT_GT(Dot(Normal(c), Minus(PointA(c), World(hullPose, centre))), 0.0f) << round;
      EXPECT_LE(c.separation, 1e-4f) << round;
    }
    contactsSeen += count;

    // A capsule at random against a box and against the hull: the contacts exist when
    // the core comes within the radius, the polyhedron point lies on its surface, the
    // capsule point within the capsule, and the normal leaves the box or the hull.
    Motion::BoxShape box(h.x, h.y, h.z);
    // Half heights run from 0.2 to 1.0 and radii from 0.1 to 0.5.
    Motion::CapsuleShape capsule(0.2f + 0.4f * (1 + unit(random)), 0.1f + 0.2f * (1 + unit(random)));
    const Transform boxPose = pose(0.3f), capsulePose = pose(1.6f);
    // The core's ends in world space, along the capsule's local y axis. The reference distance is
    // measured from this segment, without the radius.
    const Vector4 ends[2] = {World(capsulePose, V(0, -capsule.halfHeight, 0)),
                             World(capsulePose, V(0, capsule.halfHeight, 0))};
    for (bool againstBox : {true, false}) {
      const CollisionPair pair = againstBox ? CollisionPair{boxPose, capsulePose, &box, &capsule, 0, 0}
                                            : CollisionPair{capsulePose, hullPose, &capsule, hull.get(), 0, 0};
      Motion::ConvexDistanceResult closest;
      if (againstBox)
        Motion::ClosestPointsSegmentBox(&closest, boxPose, h, ends, 16);
      else
        Motion::ClosestPointsSegmentHull(&closest, hullPose, *hull, ends, 16);
      const f32 d = closest.distance.x;
      Contact out[3];
      const s32 n = againstBox ? Motion::BoxCapsuleCollide(pair, out, 2) : Motion::CapsuleHullCollide(pair, out, 2);
      ASSERT_LE(n, 2);
      // Within 1e-4 of the radius either answer is accepted, since rounding may decide it. For a
      // radius of 0.3, contacts are forbidden above 0.3001 and required between 0.0001 and 0.2999.
      if (d > capsule.radius + 1e-4f) {
        EXPECT_EQ(0, n) << round;
      }
      if (d > 1e-4f && d < capsule.radius - 1e-4f) {
        EXPECT_GT(n, 0) << round;
      }
      // Counts placements where the core itself touches or enters the box or hull, which need a
      // way to find the normal other than the closest points.
      deep += d == 0.0f;
      for (s32 i = 0; i < n; ++i) {
        const Contact& c = out[i];
        // The box comes first in its pair and the hull second, so points and normal swap roles.
        // After this step outward points away from the polyhedron in both cases.
        const Vector4 onPolyhedron = againstBox ? PointA(c) : PointB(c);
        const Vector4 onCapsule = againstBox ? PointB(c) : PointA(c);
        const Vector4 outward = againstBox ? Normal(c) : Scaled(Normal(c), -1.0f);
        if (againstBox) {
          const Vector4 local = Local(boxPose, onPolyhedron);
          // The same largest-plane-distance measure as OutsideHull, written out for a box: zero on
          // the surface and negative inside.
          const f32 outside = std::fmax(std::fmax(std::fabs(local.x) - h.x, std::fabs(local.y) - h.y),
                                        std::fabs(local.z) - h.z);
          EXPECT_NEAR(0.0f, outside, 1e-4f) << round;
          EXPECT_GT(Dot(outward, Minus(onPolyhedron, World(boxPose, V(0, 0, 0)))), 0.0f) << round;
        } else {
          EXPECT_NEAR(0.0f, OutsideHull(*hull, Local(hullPose, onPolyhedron)), 5e-4f) << round;
          EXPECT_GT(Dot(outward, Minus(onPolyhedron, World(hullPose, centre))), 0.0f) << round;
        }
        // An upper bound only, since the capsule's point may lie within it and not just on its
        // skin.
        EXPECT_LE(SegmentDistance(onCapsule, ends[0], ends[1]), capsule.radius + 1e-4f) << round;
        EXPECT_NEAR(1.0f, Dot(Normal(c), Normal(c)), 1e-5f);
      }
    }
  }
  // These minimums make sure the random rounds reached each situation often enough; without them
  // the loops could pass while checking almost nothing.
  EXPECT_GT(overlapping, 30u);
  EXPECT_GT(separate, 30u);
  EXPECT_GT(contactsSeen, 30u);
  EXPECT_GT(deep, 10u);
}

}  // namespace hulltriangle_test
