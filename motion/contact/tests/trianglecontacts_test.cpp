/*
 * Tests the Motion triangle routines for contacts, closest points and overlaps, along with
 * SmallIndexArray. Tables of hand-computed cases use simple triangles whose normals, points and
 * separations can be worked out on paper. Random rounds then compare the routines with a second
 * answer: NearestOracle in double precision for closest points, and the convex distance functions
 * for overlaps. Both random generators have fixed seeds, so a failing build fails again on the
 * same rounds.
 */
#include "motion/contact/trianglecontacts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "motion/contact/closestpoints.h"
#include "motion/contact/smallindexarray.h"
#include "motion/contact/triangleoverlap.h"
#include "motion/convex/convexdistance.h"
#include "motion/runtime/tests/countingallocator.h"

namespace trianglecontacts_test {

using Motion::ContactPoint;
using Motion::ContactTriangle;
using Motion::Transform;
using Motion::Vector4;

class MotionTriangleContacts : public RunningMotionLibrary {};

Vector4 P(f32 x, f32 y, f32 z) { return Vector4{x, y, z, 0.0f}; }
Vector4 S(f32 s) { return Vector4{s, s, s, s}; }

Transform Identity() {
  Transform t;
  t.rotation.r0 = P(1, 0, 0);
  t.rotation.r1 = P(0, 1, 0);
  t.rotation.r2 = P(0, 0, 1);
  t.translation = P(0, 0, 0);
  return t;
}

// Only x, y and z are compared; a test that cares about the fourth lane has to check it itself.
void ExpectVector(const Vector4& expected, const f32* actual, f32 tolerance = 1e-6f) {
  for (u32 k = 0; k < 3; ++k) EXPECT_NEAR(expected[k], actual[k], tolerance) << "component " << k;
}
void ExpectVector(const Vector4& expected, const Vector4& actual, f32 tolerance = 1e-6f) {
  ExpectVector(expected, &actual.x, tolerance);
}

// The tolerance l lets the segment pass slightly outside an edge. The value written to t is a
// signed length along the displacement's direction, not a fraction of it: from z = 1 with
// displacement (0, 0, -2) the plane is met at t = 1, where a fraction would be 0.5.
TEST_F(MotionTriangleContacts, SegmentThroughATriangle) {
  ContactTriangle triangle;
  triangle.a = P(0, 0, 0);
  triangle.b = P(1, 0, 0);
  triangle.c = P(0, 1, 0);
  triangle.tolerance = S(0.01f);
  struct Case {
    const char* name;
    Vector4 origin, displacement;
    bool hit;
    f32 t;  // NaN: not written
  };
  const f32 unwritten = std::nanf("");
  // A miss can still write t: a segment of length 0.999 stops before the plane at 1, and one
  // pointing away has the plane 1 behind it. Only the parallel row and the one 2 l outside leave t
  // untouched.
  const Case cases[] = {
      {"parallel to the plane", P(0.2f, 0.2f, 1), P(1, 0, 0), false, unwritten},
      {"0.5 l outside an edge", P(-0.005f, 0.3f, 1), P(0, 0, -2), true, 1.0f},
      {"2 l outside an edge", P(-0.02f, 0.3f, 1), P(0, 0, -2), false, unwritten},
      {"ending exactly on the triangle", P(0.2f, 0.2f, 1), P(0, 0, -1), true, 1.0f},
      {"ending just short of it", P(0.2f, 0.2f, 1), P(0, 0, -0.999f), false, 1.0f},
      {"pointing away", P(0.2f, 0.2f, 1), P(0, 0, 2), false, -1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from NaN makes an untouched t recognisable, where a start of 0 could pass for a
    // result.
    Vector4 t = S(unwritten);
    EXPECT_EQ(c.hit, Motion::SegmentTriangleIntersect(triangle, c.origin, c.displacement, &t));
    if (std::isnan(c.t)) {
      EXPECT_TRUE(std::isnan(t.x));
    } else {
      EXPECT_NEAR(c.t, t.x, 1e-6f);
      EXPECT_EQ(0.0f, t.w);
    }
  }
}

// Inline storage holds 64 values. The 65th Add moves them to a heap block of 128, keeping their
// order.
TEST_F(MotionTriangleContacts, SmallIndexArray) {
  Motion::SmallIndexArray array;
  for (u16 i = 0; i < 64; ++i) ASSERT_TRUE(array.Add(static_cast<u16>(1000 + i)));
  EXPECT_TRUE(array.IsInline());
  ASSERT_TRUE(array.Add(1064));
  EXPECT_FALSE(array.IsInline());
  EXPECT_EQ(128, array.capacity);
  EXPECT_EQ(65, array.count);
  for (u16 i = 0; i < 65; ++i) EXPECT_EQ(1000 + i, array.data[i]);
  // Counted while the heap block is still live. Shrinking to 64 must bring the first 64 values
  // back inline, drop the 65th and free exactly that one block.
  const size_t heap = m_Host.Live();
  array.SetCapacity(64);
  EXPECT_TRUE(array.IsInline());
  EXPECT_EQ(64, array.capacity);
  EXPECT_EQ(64, array.count);
  EXPECT_EQ(heap - 1, m_Host.Live());
  for (u16 i = 0; i < 64; ++i) EXPECT_EQ(1000 + i, array.data[i]);
  // Capacity never falls below the inline 64: asking for 10 cuts only the count.
  array.SetCapacity(10);
  EXPECT_EQ(10, array.count);
  EXPECT_EQ(64, array.capacity);

  // Growth stops at 65,535 values instead of wrapping the capacity.
  Motion::SmallIndexArray full;
  // Doubling from 64 would go from 32,768 to 65,536, which is 0 in 16 bits. The last step
  // therefore has to stop at 65,535, and the next Add must fail without changing the count.
  for (u32 i = 0; i < 0xFFFF; ++i) ASSERT_TRUE(full.Add(static_cast<u16>(i)));
  EXPECT_EQ(0xFFFF, full.capacity);
  EXPECT_FALSE(full.Add(7));
  EXPECT_EQ(0xFFFF, full.count);
  EXPECT_EQ(0xFFFE, full.data[0xFFFE]);
  EXPECT_EQ(12345, full.data[12345]);
}

// The nearest point of a triangle in double precision: the projection when it lies
// inside, else the nearest of the three edge points.
std::vector<f64> NearestOracle(const Vector4& p, const Vector4& a, const Vector4& b, const Vector4& c) {
  auto sub = [](const Vector4& x, const Vector4& y) {
    return std::vector<f64>{f64(x.x) - y.x, f64(x.y) - y.y, f64(x.z) - y.z};
  };
  auto dot = [](const std::vector<f64>& x, const std::vector<f64>& y) {
    return x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
  };
  auto cross = [](const std::vector<f64>& x, const std::vector<f64>& y) {
    return std::vector<f64>{x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
  };
  const Vector4* v[3] = {&a, &b, &c};
  // The normal is left unnormalised. Dividing by its squared length gives the height as a multiple
  // of n, so no square root is needed, but the triangle must have an area.
  const std::vector<f64> n = cross(sub(b, a), sub(c, a));
  const f64 height = dot(sub(p, a), n) / dot(n, n);
  const std::vector<f64> projection = {p.x - height * n[0], p.y - height * n[1], p.z - height * n[2]};
  bool inside = true;
  for (u32 k = 0; k < 3; ++k) {
    const Vector4& s = *v[k];
    const Vector4& e = *v[(k + 1) % 3];
    const std::vector<f64> toP = {projection[0] - s.x, projection[1] - s.y, projection[2] - s.z};
    // The normal comes from the same corner order as the edges, so the sign test holds for either
    // winding. A point exactly on an edge counts as inside.
    inside = inside && dot(cross(sub(e, s), toP), n) >= 0.0;
  }
  if (inside) return projection;
  std::vector<f64> best;
  f64 bestDistance = 1e300;
  for (u32 k = 0; k < 3; ++k) {
    const Vector4& s = *v[k];
    const std::vector<f64> edge = sub(*v[(k + 1) % 3], s);
    // Clamping covers the corners, so they need no case of their own. For p = (2, 2, 0) and the
    // edge (2, 0, 0) to (0, 2, 0), t = 4 / 8 = 0.5 and the point is (1, 1, 0).
    const f64 t = std::clamp(dot(sub(p, s), edge) / dot(edge, edge), 0.0, 1.0);
    const std::vector<f64> q = {s.x + t * edge[0], s.y + t * edge[1], s.z + t * edge[2]};
    const f64 d = (p.x - q[0]) * (p.x - q[0]) + (p.y - q[1]) * (p.y - q[1]) + (p.z - q[2]) * (p.z - q[2]);
    if (d < bestDistance) {
      bestDistance = d;
      best = q;
    }
  }
  return best;
}

TEST_F(MotionTriangleContacts, ClosestPointOnTriangle) {
  const Vector4 a = P(0, 0, 0), b = P(2, 0, 0), c = P(0, 2, 0);
  struct Case {
    const char* region;
    Vector4 p, expected;
  };
  const Case cases[] = {
      {"vertex a", P(-1, -1, 0.5f), a},
      {"vertex b, beyond it along both edges", P(3, -1, 0.3f), b},
      {"vertex c", P(-1, 3, 0), c},
      {"edge ab", P(1, -1, 0.5f), P(1, 0, 0)},
      {"edge bc", P(2, 2, 0), P(1, 1, 0)},
      {"edge ca", P(-1, 1, -2), P(0, 1, 0)},
      {"interior", P(0.5f, 0.5f, 3), P(0.5f, 0.5f, 0)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.region);
    Vector4 out;
    Motion::ClosestPointOnTriangle(&out, k.p, a, b, c);
    ExpectVector(k.expected, out);
  }
  std::mt19937 random(239);
  std::uniform_real_distribution<f32> unit(-1.0f, 1.0f);
  // Query points come from a cube twice as wide as the corners' cube, so vertex and edge regions
  // are reached as well as the interior.
  for (u32 round = 0; round < 500; ++round) {
    const Vector4 ta = P(unit(random), unit(random), unit(random));
    const Vector4 tb = P(unit(random), unit(random), unit(random));
    const Vector4 tc = P(unit(random), unit(random), unit(random));
    const Vector4 p = P(2 * unit(random), 2 * unit(random), 2 * unit(random));
    Vector4 out;
    Motion::ClosestPointOnTriangle(&out, p, ta, tb, tc);
    const std::vector<f64> expected = NearestOracle(p, ta, tb, tc);
    for (u32 k = 0; k < 3; ++k) EXPECT_NEAR(expected[k], out[k], 1e-5) << round;
  }
}

// The bound limits the squared distance and is separate from the radius. Point0 lies on the
// triangle and point1 at centre - r * normal. A centre 0.5 above with r = 1 gives separation 0.5 -
// 1 = -0.5 and point1 at z = -0.5.
TEST_F(MotionTriangleContacts, SphereAgainstATriangle) {
  const Vector4 a = P(-5, -5, 0), b = P(5, -5, 0), c = P(0, 5, 0);
  struct Case {
    const char* name;
    Vector4 centre;
    f32 radius, bound;
    u32 count;
    Vector4 normal;
    f32 separation;
    Vector4 point0, point1;
  };
  // The bounds 0.25 and 0.2499 show that the limit is inclusive, as 0.5 squared is exactly 0.25.
  // Beside vertex b the distance is sqrt(2), so the separation is sqrt(2) - 2.
  const Case cases[] = {
      {"0.5 above the interior", P(0, 0, 0.5f), 1, 1, 1, P(0, 0, 1), -0.5f, P(0, 0, 0), P(0, 0, -0.5f)},
      {"squared distance equal to the bound", P(0, 0, 0.5f), 1, 0.25f, 1, P(0, 0, 1), -0.5f, P(0, 0, 0),
       P(0, 0, -0.5f)},
      {"squared distance beyond the bound", P(0, 0, 0.5f), 1, 0.2499f, 0, {}, 0, {}, {}},
      {"beside vertex b", P(6, -6, 0), 2, 4, 1, P(std::sqrt(0.5f), -std::sqrt(0.5f), 0), -(2 - std::sqrt(2.0f)),
       P(5, -5, 0), P(6 - std::sqrt(2.0f), -6 + std::sqrt(2.0f), 0)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ContactPoint contact = {};
    ASSERT_EQ(k.count, Motion::CollideSphereTriangle(k.centre, S(k.radius), S(k.bound), a, b, c, Identity(), &contact,
                                                     0xABCD1234u));
    if (!k.count) continue;
    ExpectVector(k.normal, contact.normal);
    EXPECT_NEAR(k.separation, contact.separation, 1e-6f);
    ExpectVector(k.point0, contact.point0);
    ExpectVector(k.point1, contact.point1);
    EXPECT_EQ(0u, contact.reserved);
    EXPECT_EQ(0xABCD1234u, contact.tag);
  }
  // A centre on the triangle (where the closest point comes out exact): the normal of the
  // order a, b, c and a separation of -r.
  ContactPoint onIt;
  // At distance 0 the nearest point gives no direction, so the corners supply it: (0, 4, 0) x (4,
  // 0, 0) points along -z. Point1 is the centre minus that normal.
  ASSERT_EQ(1u, Motion::CollideSphereTriangle(P(1, 1, 0), S(1), S(1), P(0, 0, 0), P(0, 4, 0), P(4, 0, 0), Identity(),
                                              &onIt, 0));
  ExpectVector(P(0, 0, -1), onIt.normal);
  EXPECT_EQ(-1.0f, onIt.separation);
  ExpectVector(P(1, 1, 0), onIt.point0);
  ExpectVector(P(1, 1, 1), onIt.point1);
  // The output transform turns the normal and carries the points.
  Transform turned = Identity();
  // The rows are the images of the axes, so x goes to y. The local point (1, 0, 0) turns into (0,
  // 1, 0) and the translation carries it to (10, 1, 0).
  turned.rotation.r0 = P(0, 1, 0);
  turned.rotation.r1 = P(-1, 0, 0);
  turned.translation = P(10, 0, 0);
  ContactPoint contact;
  ASSERT_EQ(1u, Motion::CollideSphereTriangle(P(1, 0, 0.5f), S(1), S(1), a, b, c, turned, &contact, 0));
  ExpectVector(P(0, 0, 1), contact.normal);
  ExpectVector(P(10, 1, 0), contact.point0);
  ExpectVector(P(10, 1, -0.5f), contact.point1);
  // No area, no contact.
  EXPECT_EQ(
      0u, Motion::CollideSphereTriangle(P(0, 0, 0.5f), S(1), S(1), a, P(0, 0, 0), P(5, 5, 0), Identity(), &contact, 0));
}

TEST_F(MotionTriangleContacts, CapsuleAgainstATriangle) {
  const Vector4 a = P(-5, -5, 0), b = P(5, -5, 0), c = P(0, 5, 0);
  struct Expected {
    Vector4 normal;
    f32 separation;
    Vector4 point0, point1;
  };
  struct Case {
    const char* name;
    Vector4 p0, p1;
    f32 radius;
    u32 capacity;
    std::vector<Expected> contacts;
  };
  // Contacts are listed in the order the routine writes them. A core end at height h over the
  // interior gives separation h - r, so 0.3 with radius 0.5 gives -0.2. A core piercing the face
  // from z = -0.1 to 1.9 takes its contact at the lower end, with separation -0.1 - 0.5 = -0.6.
  const Case cases[] = {
      {"lying flat with both ends inside",
       P(-1, 0, 0.5f),
       P(1, 0, 0.5f),
       1,
       4,
       {{P(0, 0, 1), -0.5f, P(-1, 0, 0), P(-1, 0, -0.5f)}, {P(0, 0, 1), -0.5f, P(1, 0, 0), P(1, 0, -0.5f)}}},
      {"lying flat with room for one",
       P(-1, 0, 0.5f),
       P(1, 0, 0.5f),
       1,
       1,
       {{P(0, 0, 1), -0.5f, P(-1, 0, 0), P(-1, 0, -0.5f)}}},
      {"standing upright 0.2 above",
       P(0, 0, 0.2f),
       P(0, 0, 2.2f),
       0.5f,
       4,
       {{P(0, 0, 1), -0.3f, P(0, 0, 0), P(0, 0, -0.3f)}}},
      {"through the interior",
       P(0, 0, -0.1f),
       P(0, 0, 1.9f),
       0.5f,
       4,
       {{P(0, 0, 1), -0.6f, P(0, 0, 0), P(0, 0, -0.6f)}}},
      {"through the interior without room", P(0, 0, -0.1f), P(0, 0, 1.9f), 0.5f, 0, {}},
      {"crossing the plane far outside", P(20, 0, -1), P(20, 0, 1), 0.5f, 4, {}},
      {"crossing exactly through an edge",
       P(0, -6, -1),
       P(0, -4, 1),
       0.5f,
       4,
       {{P(0, 0, 1), -0.5f, P(0, -5, 0), P(0, -5, -0.5f)}}},
      {"shorter than 1e-6: a sphere",
       P(0, 0, 0.5f),
       P(0, 0, 0.5f),
       1,
       4,
       {{P(0, 0, 1), -0.5f, P(0, 0, 0), P(0, 0, -0.5f)}}},
      {"one end inside, one outside: its contact, then the nearest edge's",
       P(0, -4.5f, 0.3f),
       P(0, -7, 0.3f),
       0.5f,
       4,
       {{P(0, 0, 1), -0.2f, P(0, -4.5f, 0), P(0, -4.5f, -0.2f)}, {P(0, 0, 1), -0.2f, P(0, -5, 0), P(0, -5, -0.2f)}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Vector4 d = P(k.p1.x - k.p0.x, k.p1.y - k.p0.y, k.p1.z - k.p0.z);
    const f32 half = 0.5f * std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    ContactPoint contacts[4];
    const u32 n = Motion::CollideCapsuleTriangle(k.p0, k.p1, d, S(half), S(k.radius), a, b, c, Identity(), contacts,
                                                 k.capacity, 77);
    // This has to stop the test on a mismatch, because a larger n would make the loop read past
    // the expected list.
    ASSERT_EQ(k.contacts.size(), n);
    for (u32 i = 0; i < n; ++i) {
      ExpectVector(k.contacts[i].normal, contacts[i].normal, 1e-5f);
      EXPECT_NEAR(k.contacts[i].separation, contacts[i].separation, 1e-5f);
      ExpectVector(k.contacts[i].point0, contacts[i].point0, 1e-5f);
      ExpectVector(k.contacts[i].point1, contacts[i].point1, 1e-5f);
      EXPECT_EQ(0u, contacts[i].reserved);
      EXPECT_EQ(77u, contacts[i].tag);
    }
  }
  ContactPoint contacts[4];
  const Vector4 p0 = P(0, 0, 0.5f), p1 = P(1, 0, 0.5f);
  // These corners lie on one line, so there is no face normal and no contact, although the core
  // passes within its radius of that line.
  EXPECT_EQ(0u, Motion::CollideCapsuleTriangle(p0, p1, P(1, 0, 0), S(0.5f), S(1), a, P(0, 0, 0), P(5, 5, 0), Identity(),
                                               contacts, 4, 0));
}

TEST_F(MotionTriangleContacts, OverlapCases) {
  const Vector4 h = P(1, 1, 1);
  EXPECT_TRUE(Motion::TriangleBoxOverlapSimd(P(-0.5f, -0.5f, 1), P(0.5f, -0.5f, 1), P(0, 0.5f, 1), h));
  // Touching counts as overlap, but nothing beyond it does. Neighbouring f32 values just above 1
  // differ by about 1.2e-7, so 1 + 1e-6 is a distinct number and must already be outside.
  const f32 beyond = 1.0f + 1e-6f;
  EXPECT_FALSE(Motion::TriangleBoxOverlapSimd(P(-0.5f, -0.5f, beyond), P(0.5f, -0.5f, beyond), P(0, 0.5f, beyond), h));

  const Vector4 a = P(-5, -5, 0), b = P(5, -5, 0), c = P(0, 5, 0);
  struct Case {
    const char* name;
    Vector4 p0, D;
    f32 r;
    bool overlap;
  };
  const Case cases[] = {
      {"ending on the plane inside", P(0, 0, 1), P(0, 0, -1), 0.1f, true},
      {"ending 0.2 above the plane inside", P(0, 0, 1), P(0, 0, -0.8f), 0.1f, false},
      {"through the triangle", P(0, 0, 1), P(0, 0, -2), 0.1f, true},
      {"parallel to an edge at exactly r", P(-1, -5, 0.5f), P(2, 0, 0), 0.5f, true},
      {"parallel to an edge beyond r", P(-1, -5, 0.501f), P(2, 0, 0), 0.5f, false},
      {"parallel to the plane above the interior", P(-1, 0, 0.3f), P(2, 0, 0), 0.5f, true},
      {"parallel to the plane too high", P(-1, 0, 0.6f), P(2, 0, 0), 0.5f, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const f32 length = std::sqrt(k.D.x * k.D.x + k.D.y * k.D.y + k.D.z * k.D.z);
    const Vector4 u = P(k.D.x / length, k.D.y / length, k.D.z / length);
    EXPECT_EQ(k.overlap, Motion::TriangleCapsuleOverlapSimd(a, b, c, k.p0, k.D, u, S(k.r)));
  }
}

TEST_F(MotionTriangleContacts, OverlapsAgreeWithTheDistanceCore) {
  std::mt19937 random(2390);
  std::uniform_real_distribution<f32> unit(-1.0f, 1.0f);
  std::uniform_real_distribution<f32> size(0.2f, 1.0f);
  u32 boxOverlaps = 0, capsuleOverlaps = 0, decided = 0;
  for (u32 round = 0; round < 1500; ++round) {
    SCOPED_TRACE(round);
    auto near = [&](f32 spread) { return P(spread * unit(random), spread * unit(random), spread * unit(random)); };
    // Corners lie within 1 of this centre on each axis, which lets triangles fall both on and off
    // a box with half extents of 0.2 to 1.
    const Vector4 centre = near(1.5f);
    const Vector4 ta = P(centre.x + unit(random), centre.y + unit(random), centre.z + unit(random));
    const Vector4 tb = P(centre.x + unit(random), centre.y + unit(random), centre.z + unit(random));
    const Vector4 tc = P(centre.x + unit(random), centre.y + unit(random), centre.z + unit(random));
    const Motion::ConvexTriangle triangle = {ta, tb, tc};
    // A box at the origin along the axes.
    const Vector4 h = P(size(random), size(random), size(random));
    const Motion::ConvexBox box = {P(1, 0, 0), P(0, 1, 0), P(0, 0, 1), P(0, 0, 0), h};
    Motion::ConvexDistanceResult r;
    Motion::ConvexDistanceTriangleBox(&r, triangle, box, 64);
    const bool boxOverlap = Motion::TriangleBoxOverlapSimd(ta, tb, tc, h);
    // Zero means overlap and more than 1e-5 means apart. A value in between may be rounding left
    // over from a touching pair, so that round decides nothing.
    if (r.distance.x == 0.0f || r.distance.x > 1e-5f) {
      EXPECT_EQ(r.distance.x == 0.0f, boxOverlap) << "distance " << r.distance.x;
      ++decided;
    }
    boxOverlaps += boxOverlap;
    // A capsule near the triangle.
    const Vector4 p0 = P(centre.x + unit(random), centre.y + unit(random), centre.z + unit(random));
    const Vector4 D = near(1.5f);
    const f32 length = std::sqrt(D.x * D.x + D.y * D.y + D.z * D.z);
    const Vector4 u = P(D.x / length, D.y / length, D.z / length);
    const f32 radius = 0.5f * size(random);
    const Motion::ConvexSegment segment = {p0, P(p0.x + D.x, p0.y + D.y, p0.z + D.z)};
    Motion::ConvexDistanceTriangleSegment(&r, triangle, segment, 64);
    const bool capsuleOverlap = Motion::TriangleCapsuleOverlapSimd(ta, tb, tc, p0, D, u, S(radius));
    // The capsule overlaps when its core comes within the radius; near equality, rounding could
    // tip the answer either way.
    if (std::fabs(r.distance.x - radius) > 1e-5f) {
      EXPECT_EQ(r.distance.x <= radius, capsuleOverlap) << "distance " << r.distance.x << " radius " << radius;
    }
    capsuleOverlaps += capsuleOverlap;
  }
  // Both outcomes must each occur more than 200 times in 1,500 rounds, or agreement would prove
  // little. The last check allows fewer than 100 undecided box rounds.
  EXPECT_GT(boxOverlaps, 200u);
  EXPECT_LT(boxOverlaps, 1300u);
  EXPECT_GT(capsuleOverlaps, 200u);
  EXPECT_LT(capsuleOverlaps, 1300u);
  EXPECT_GT(decided, 1400u);
}

}  // namespace trianglecontacts_test
