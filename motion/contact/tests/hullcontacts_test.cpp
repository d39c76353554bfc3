/*
 * Checks how contact points are made from two convex hulls and the separation found between them.
 * Most cases rest a unit cube on a wide slab, or tilt two cubes until edges cross, hand a
 * HullSeparation to the builders and compare the normal, the separation and both points with
 * values worked out by hand. Clipping, point selection, box against triangle and the box edge
 * lists are tested alone. The last test runs the whole path on random boxes: find where they
 * touch, push them together, query the separation, build contacts and measure the points against
 * both boxes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "motion/contact/boxtriangle.h"
#include "motion/contact/polygonclip.h"
#include "motion/convex/convexdistance.h"
#include "motion/runtime/tests/countingallocator.h"
#include "motion/shapes/hullbuilder.h"

namespace hullcontacts_test {

using Motion::BoxHull;
using Motion::ContactPoint;
using Motion::ConvexHull;
using Motion::HullSeparation;
using Motion::Transform;
using Motion::Vector4;

class MotionHullContacts : public RunningMotionLibrary {};

Vector4 P(f32 x, f32 y, f32 z, f32 w = 0.0f) { return Vector4{x, y, z, w}; }

// The axis must have unit length; callers with a random axis divide by its length first.
Transform Pose(Vector4 axis, f32 angle, Vector4 at) {
  Transform t;
  t.rotation.SetFromAxisAngle(axis, angle);
  // Clears the fourth lane of each row, so that the rows are plain xyz directions whatever
  // SetFromAxisAngle leaves there.
  for (u32 i = 0; i < 3; ++i) t.rotation.Row(i).w = 0.0f;
  t.translation = at;
  return t;
}
Transform At(f32 x, f32 y, f32 z) { return Pose(P(1, 0, 0), 0.0f, P(x, y, z)); }

// The normal points from A to B, point0 lies on A and point1 on B. Exchanging the hulls therefore
// flips the normal and swaps the points but leaves the separation as it is.
struct Expected {
  f32 normal[3];
  f32 separation;
  f32 point0[3];
  f32 point1[3];
};

void ExpectContact(const Expected& e, const ContactPoint& c, f32 tolerance = 1e-5f) {
  for (u32 k = 0; k < 3; ++k) {
    EXPECT_NEAR(e.normal[k], c.normal[k], tolerance) << "normal " << k;
    EXPECT_NEAR(e.point0[k], c.point0[k], tolerance) << "point0 " << k;
    EXPECT_NEAR(e.point1[k], c.point1[k], tolerance) << "point1 " << k;
  }
  EXPECT_NEAR(e.separation, c.separation, tolerance);
  // These two fields are the same for contacts of every kind, so they are checked here and not
  // listed in Expected.
  EXPECT_EQ(0u, c.reserved);
  EXPECT_EQ(Motion::kHullContactTag, c.tag);
}

// Fills a contact with a byte pattern that no builder would write, so a later memcmp shows whether
// the slot was touched. Zeros would not do: a contact that was cleared would look the same as one
// left alone.
ContactPoint Poison() {
  ContactPoint c;
  std::memset(&c, 0x5A, sizeof c);
  return c;
}

// An n-sided prism of radius r and half height h about the y axis, as a feature block.
ConvexHull* Prism(u32 sides, f32 r, f32 h) {
  // Each side adds one point at -h and one at +h, so there are 2 * sides points. The triangles of
  // each cap are joined into one face with as many corners as the prism has sides. The result is
  // null when the hull can't be built; otherwise the caller frees it with FreeHullFeatures.
  std::vector<f32> points;
  for (u32 i = 0; i < sides; ++i) {
    const f32 angle = 2.0f * 3.14159265f * static_cast<f32>(i) / static_cast<f32>(sides);
    for (f32 y : {-h, h}) {
      points.push_back(r * std::cos(angle));
      points.push_back(y);
      points.push_back(r * std::sin(angle));
    }
  }
  Motion::HullResult built;
  if (Motion::BuildConvexHull(points.data(), 2 * sides, 1e-5f, &built) != Motion::HullBuild::kBuilt) return nullptr;
  return Motion::BuildHullFeatures(&built.vertices[0].x, built.vertices.count, built.triangles[0].v,
                                   built.triangles.count);
}

TEST_F(MotionHullContacts, BuilderCases) {
  // The slab's top lies at y = 1 and the resting cube's bottom at 1.49 - 0.5 = 0.99, which gives
  // the separation of -0.01 used below. Face 5 of a box hull is its +y face and face 4 its -y
  // face.
  const f32 large[3] = {10.0f, 1.0f, 10.0f};
  const f32 unit[3] = {0.5f, 0.5f, 0.5f};
  const BoxHull slab(large), cube(unit);
  const Transform ground = At(0, 0, 0);
  const Transform resting = At(0, 1.49f, 0);
  // The cube's bottom face (face 4) lists its corners 2, 1, 0, 3.
  const f32 corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
  ContactPoint contacts[8];

  {
    SCOPED_TRACE("kind 3 writes nothing");
    std::fill(contacts, contacts + 8, Poison());
    // The record names a face and a distance, yet the kind alone decides that no contact is made.
    const HullSeparation apart = {HullSeparation::kSeparated, 5, -1, 0.5f};
    EXPECT_EQ(0u, Motion::BuildHullContacts(contacts, 8, ground, slab.hull, resting, cube.hull, apart, 0));
    const ContactPoint poison = Poison();
    EXPECT_EQ(0, std::memcmp(&contacts[0], &poison, sizeof poison));
  }
  {
    SCOPED_TRACE("kind 0: the slab's top face as reference");
    const HullSeparation s = {HullSeparation::kFaceA, 5, -1, -0.01f};
    ASSERT_EQ(4u, Motion::BuildHullContacts(contacts, 8, ground, slab.hull, resting, cube.hull, s, 0));
    for (u32 i = 0; i < 4; ++i)
      ExpectContact({{0, 1, 0}, -0.01f, {corners[i][0], 1.0f, corners[i][1]}, {corners[i][0], 0.99f, corners[i][1]}},
                    contacts[i]);
  }
  {
    SCOPED_TRACE("kind 1: the same pair with A and B exchanged");
    // B's face 5 is now the reference. The normal still runs from A to B, so it turns to -y, and
    // point0 stays with A, which is now the cube with its bottom at 0.99.
    const HullSeparation s = {HullSeparation::kFaceB, -1, 5, -0.01f};
    ASSERT_EQ(4u, Motion::BuildHullContacts(contacts, 8, resting, cube.hull, ground, slab.hull, s, 0));
    for (u32 i = 0; i < 4; ++i)
      ExpectContact({{0, -1, 0}, -0.01f, {corners[i][0], 0.99f, corners[i][1]}, {corners[i][0], 1.0f, corners[i][1]}},
                    contacts[i]);
  }
  {
    SCOPED_TRACE("room for 2 of 4");
    // With too little room the first contacts in order are kept, not the deepest or the widest
    // apart: the two match corners[0] and corners[1].
    const HullSeparation s = {HullSeparation::kFaceA, 5, -1, -0.01f};
    ASSERT_EQ(2u, Motion::BuildHullContacts(contacts, 2, ground, slab.hull, resting, cube.hull, s, 0));
    ExpectContact({{0, 1, 0}, -0.01f, {-0.5f, 1.0f, -0.5f}, {-0.5f, 0.99f, -0.5f}}, contacts[0]);
    ExpectContact({{0, 1, 0}, -0.01f, {0.5f, 1.0f, -0.5f}, {0.5f, 0.99f, -0.5f}}, contacts[1]);
  }
  {
    SCOPED_TRACE("an overhanging face is cut at the border");
    // The cube spans x from 9.3 to 10.3 while the slab ends at 10. The two corners at 10.3 are cut
    // back to 10 and the two at 9.3 stay, so the count remains 4 with two points on the border.
    const HullSeparation s = {HullSeparation::kFaceA, 5, -1, -0.01f};
    ASSERT_EQ(4u, Motion::BuildHullContacts(contacts, 8, ground, slab.hull, At(9.8f, 1.49f, 0), cube.hull, s, 0));
    u32 onBorder = 0;
    for (u32 i = 0; i < 4; ++i) {
      EXPECT_LE(contacts[i].point1[0], 10.0f + 1e-5f);
      onBorder += std::fabs(contacts[i].point1[0] - 10.0f) < 1e-5f;
    }
    EXPECT_EQ(2u, onBorder);
  }
  {
    SCOPED_TRACE("an incident face outside the prism");
    const BoxHull small(unit);
    // The separation is written by hand and the builder takes it as given. The reference face
    // spans x from -0.5 to 0.5 and the incident one 2.5 to 3.5, so the clip against the side
    // planes leaves nothing.
    const HullSeparation s = {HullSeparation::kFaceA, 5, -1, -0.01f};
    EXPECT_EQ(0u, Motion::BuildHullContacts(contacts, 8, At(0, 0, 0), small.hull, At(3.0f, 0.99f, 0), cube.hull, s, 0));
  }
  {
    SCOPED_TRACE("an octagon inside: 8, or 4 with reduceToFour");
    ConvexHull* octagon = Prism(8, 0.4f, 0.5f);
    ASSERT_NE(nullptr, octagon);
    // The octagon has half height 0.5 like the cube, so its bottom also lies at 0.99. Its radius
    // of 0.4 keeps it inside the slab's border, and all eight corners pass the clip unchanged.
    const HullSeparation s = {HullSeparation::kFaceA, 5, -1, -0.01f};
    EXPECT_EQ(8u, Motion::BuildHullContacts(contacts, 8, ground, slab.hull, resting, *octagon, s, 0));
    EXPECT_EQ(4u, Motion::BuildHullContacts(contacts, 8, ground, slab.hull, resting, *octagon, s, 0x301));
    Motion::FreeHullFeatures(octagon);
  }
  {
    SCOPED_TRACE("edges crossing at right angles, 0.1 deep");
    // Turned by 45 degrees, each cube reaches root2 / 2 from its centre along y. A's top edge lies
    // at 0.7071 and B's lowest edge at 1.4142 - 0.1 - 0.7071 = 0.6071.
    const f32 pi = 3.14159265f, root2 = std::sqrt(2.0f);
    const Transform a = Pose(P(0, 0, 1), pi / 4, P(0, 0, 0));
    const Transform b = Pose(P(1, 0, 0), pi / 4, P(0, root2 - 0.1f, 0));
    HullSeparation s;
    Motion::QueryHullSeparation(&s, a, cube.hull, b, cube.hull, 1);
    ASSERT_EQ(HullSeparation::kEdges, s.kind);
    ASSERT_EQ(1u, Motion::BuildHullContacts(contacts, 8, a, cube.hull, b, cube.hull, s, 0));
    const f32 top = root2 / 2;
    // For an edge pair the separation is not the depth but minus the squared distance between the
    // two points: 0.1 deep gives -0.01.
    ExpectContact({{0, 1, 0}, -0.01f, {0, top, 0}, {0, top - 0.1f, 0}}, contacts[0]);
    EXPECT_EQ(0u, Motion::BuildHullContacts(contacts, 0, a, cube.hull, b, cube.hull, s, 0));
  }
  {
    SCOPED_TRACE("the closest point on B's line lies before b0");
    // A's edge 4 runs along z at x = y = 0.5; B's edge 11 runs along +x from x = 1.5.
    const HullSeparation s = {HullSeparation::kEdges, 4, 11, -0.5f};
    // The lines come closest at x = 0.5, but B's edge starts at x = 1.5, so point1 is held at that
    // end. The points then differ by (1, -0.1, 0), whose squared length gives the separation
    // -1.01; the -0.5 in the record plays no part.
    ASSERT_EQ(1u,
              Motion::BuildHullEdgeContact(contacts, 8, At(0, 0, 0), cube.hull, At(2.0f, 0.9f, -0.3f), cube.hull, s));
    ExpectContact({{0, 1, 0}, -1.01f, {0.5f, 0.5f, 0.2f}, {1.5f, 0.4f, 0.2f}}, contacts[0]);
  }
  {
    SCOPED_TRACE("a triangle face's first side plane runs from its third vertex to its first");
    // The sides come in the order c to a, a to b, b to c, which gives -x, -y and the diagonal.
    // Each plane's w is its offset along the outward normal, sqrt(0.5) for the diagonal. Moving
    // the triangle by 5 along z changes no offset, since none of the normals has a z part.
    const f32 a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0};
    const Motion::TriangleHull triangle(a, b, c);
    Vector4 planes[3];
    u32 count = 0;
    triangle.hull.GetFaceSidePlanes(planes, &count, At(0, 0, 5), 0);
    ASSERT_EQ(3u, count);
    EXPECT_NEAR(-1.0f, planes[0].x, 1e-6f);
    EXPECT_NEAR(0.0f, planes[0].y, 1e-6f);
    EXPECT_NEAR(0.0f, planes[0].w, 1e-6f);
    EXPECT_NEAR(-1.0f, planes[1].y, 1e-6f);
    const f32 half = std::sqrt(0.5f);
    EXPECT_NEAR(half, planes[2].x, 1e-6f);
    EXPECT_NEAR(half, planes[2].w, 1e-6f);
  }
}

TEST_F(MotionHullContacts, FacesBeyondTheBuffersAndHullsWithoutFaces) {
  const f32 large[3] = {10.0f, 1.0f, 10.0f};
  const BoxHull slab(large);
  // Each cap has 130 corners, two more than the 128 points the clip is given room for in
  // ClipAndSelect. Such a face yields no contacts at all, not a shortened list.
  ConvexHull* wide = Prism(130, 5.0f, 0.5f);
  ASSERT_NE(nullptr, wide);
  s32 top = -1;
  for (u32 f = 0; f < wide->faceCount; ++f)
    if (wide->faces[f].normal[1] > 0.999f) top = static_cast<s32>(f);
  ASSERT_GE(top, 0);
  // Makes sure the cap is one face. Were it split into smaller ones, the calls below would not
  // reach the limit they are meant to test.
  ASSERT_EQ(130, wide->faces[top].vertexCount);
  ContactPoint contacts[8];
  // As reference face and as incident face.
  EXPECT_EQ(0u, Motion::BuildHullFaceContacts(contacts, 8, At(0, 0, 0), *wide, At(0, 0.99f, 0), slab.hull,
                                              static_cast<u32>(top), 0, 0));
  EXPECT_EQ(0u, Motion::BuildHullFaceContacts(contacts, 8, At(0, 0, 0), slab.hull, At(0, 1.49f, 0), *wide, 5, 0, 0));
  // An incident hull without faces, and a separation that names no face.
  ConvexHull faceless = slab.hull;
  // Only the counts in the copy are cleared, so slab keeps its faces and can still serve as the
  // reference hull.
  faceless.faceCount = 0;
  faceless.edgeCount = 0;
  EXPECT_EQ(0u, Motion::BuildHullFaceContacts(contacts, 8, At(0, 0, 0), slab.hull, At(0, 1.49f, 0), faceless, 5, 0, 0));
  HullSeparation s;
  Motion::QueryHullSeparation(&s, At(0, 0, 0), faceless, At(0, 0.5f, 0), faceless, 1);
  EXPECT_EQ(0u, Motion::BuildHullContacts(contacts, 8, At(0, 0, 0), faceless, At(0, 0.5f, 0), faceless, s, 0));
  Motion::FreeHullFeatures(wide);
}

TEST_F(MotionHullContacts, ClipAndSelect) {
  const Vector4 planes[2] = {P(1, 0, 0, 1.0f), P(0, 1, 0, 1.5f)};  // x <= 1, then y <= 1.5
  Vector4 square[4] = {P(0, 0, 0, 10), P(2, 0, 0, 11), P(2, 2, 0, 12), P(0, 2, 0, 13)};
  // The clip works in place, and its output order is part of what is checked. A cut point takes
  // the w of the outside vertex it replaces: between (0, 0) with w 10 and (2, 0) with w 11, the
  // point at x = 1 carries 11. The result starts with the cut on the side from the last vertex to
  // the first.
  ASSERT_EQ(4u, Motion::ClipPolygonToPlanes(square, 4, 128, planes, 2));
  const Vector4 expected[4] = {P(0, 1.5f, 0, 13), P(0, 0, 0, 10), P(1, 0, 0, 11), P(1, 1.5f, 0, 12)};
  for (u32 i = 0; i < 4; ++i)
    for (u32 k = 0; k < 4; ++k) EXPECT_EQ(expected[i][k], square[i][k]) << i << " " << k;

  // Within 1e-5 beyond the plane: kept as it is.
  Vector4 near[4] = {P(0, 0, 0), P(1.000005f, 0, 0), P(1.000005f, 1, 0), P(0, 1, 0)};
  ASSERT_EQ(4u, Motion::ClipPolygonToPlanes(near, 4, 128, planes, 1));
  EXPECT_EQ(1.000005f, near[1].x);
  // Fewer than three left after a plane.
  Vector4 beyond[3] = {P(2, 0, 0), P(3, 0, 0), P(2, 1, 0)};
  EXPECT_EQ(0u, Motion::ClipPolygonToPlanes(beyond, 3, 128, planes, 1));
  // A corner cut off needs a fifth point: with room for 4 the clip ends with four kept.
  Vector4 corner[4] = {P(0, 0, 0), P(1.5f, 0, 0), P(1.5f, 0.5f, 0), P(0, 0.5f, 0)};
  // The plane keeps x + y <= 1.8. Only (1.5, 0.5) with its sum of 2 lies beyond, and cutting it
  // off puts two points in the place of one.
  const Vector4 diagonal = P(std::sqrt(0.5f), std::sqrt(0.5f), 0, std::sqrt(0.5f) * 1.8f);
  EXPECT_EQ(4u, Motion::ClipPolygonToPlanes(corner, 4, 4, &diagonal, 1));
  Vector4 corner5[5] = {P(0, 0, 0), P(1.5f, 0, 0), P(1.5f, 0.5f, 0), P(0, 0.5f, 0)};
  EXPECT_EQ(5u, Motion::ClipPolygonToPlanes(corner5, 4, 128, &diagonal, 1));
  // A 128-gon with one vertex cut off would need 129 points: the clip stops at 128.
  std::vector<Vector4> gon(128);
  // Vertex 0 has x = 1, beyond the cut at 0.9999, while its neighbours have x of about 0.9988. So
  // 127 vertices stay and two cut points would join them.
  for (u32 i = 0; i < 128; ++i) {
    const f32 angle = 2.0f * 3.14159265f * static_cast<f32>(i) / 128.0f;
    gon[i] = P(std::cos(angle), std::sin(angle), 0);
  }
  const Vector4 cut = P(1, 0, 0, 0.9999f);
  EXPECT_EQ(128u, Motion::ClipPolygonToPlanes(gon.data(), 128, 128, &cut, 1));
  std::vector<Vector4> tooMany(129, P(0, 0, 0));
  // More points than the capacity on entry are refused outright with 0, unlike a clip that runs
  // out of room on the way and keeps what fits.
  EXPECT_EQ(0u, Motion::ClipPolygonToPlanes(tooMany.data(), 129, 128, &cut, 1));

  // Selection: the points on or below the plane y = 1 first, repeats within 1e-4 dropped.
  Vector4 points[6] = {P(0, 2, 0), P(0, 1, 0), P(1, 0.5f, 0), P(0.00005f, 1, 0), P(2, 0, 0), P(3, 0.9f, 0)};
  f32 depths[6];
  // The point (0, 2) lies 1 above the plane and drops out, which leaves x = 0, 1, 0.00005, 2, 3.
  // The third repeats the first, so the last point moves into its slot: 0, 1, 3, 2. The depths are
  // moved along with the points.
  ASSERT_EQ(4u, Motion::SelectFaceContactPoints(depths, points, 6, P(0, 1, 0, 1.0f), 0));
  const f32 xs[4] = {0, 1, 3, 2};  // the repeat of (0, 1) gave way to the last point
  const f32 ds[4] = {0, -0.5f, -0.1f, -1.0f};
  for (u32 i = 0; i < 4; ++i) {
    EXPECT_EQ(xs[i], points[i].x);
    EXPECT_NEAR(ds[i], depths[i], 1e-6f);
  }
}

TEST_F(MotionHullContacts, BoxAgainstTriangle) {
  Motion::BoxShape box(0.5f, 0.5f, 0.5f);
  const Transform identity = At(0, 0, 0);
  // kind and featureB are what the hull query must find, count is what CollideBoxTriangle must
  // write.
  struct Case {
    const char* name;
    f32 y;
    bool reversed;
    u32 capacity;
    u32 kind;
    s32 featureB;
    u32 count;
  };
  // The box's bottom is at -0.5, so a triangle at -0.49 is 0.01 deep and one at -0.6 is 0.1 apart.
  // In the corner order a, b, v the triangle's face 0 points up; with a and v swapped face 0
  // points down, and face 1 is the one towards the box.
  const Case cases[] = {
      {"0.01 deep", -0.49f, false, 8, HullSeparation::kFaceB, 0, 4},
      {"reversed", -0.49f, true, 8, HullSeparation::kFaceB, 1, 4},
      {"0.1 apart", -0.6f, false, 8, HullSeparation::kSeparated, -1, 0},
      {"no room", -0.49f, false, 0, HullSeparation::kFaceB, 0, 0},
  };
  std::vector<std::vector<f32>> firstPoints;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f32 a[3] = {-10, c.y, -10}, b[3] = {0, c.y, 10}, v[3] = {10, c.y, -10};
    if (c.reversed) std::swap(a, v);
    const BoxHull boxHull(box.halfExtents);
    const Motion::TriangleHull triangle(a, b, v);
    HullSeparation s;
    Motion::QueryHullSeparation(&s, identity, boxHull.hull, identity, triangle.hull, 1);
    EXPECT_EQ(c.kind, s.kind);
    EXPECT_EQ(c.featureB, s.featureB);
    ContactPoint contacts[8];
    const u32 n = Motion::CollideBoxTriangle(box, identity, a, b, v, contacts, c.capacity, 0, 1);
    ASSERT_EQ(c.count, n);
    std::vector<f32> points;
    for (u32 i = 0; i < n; ++i) {
      EXPECT_NEAR(-1.0f, contacts[i].normal[1], 1e-6f);
      EXPECT_NEAR(-0.01f, contacts[i].separation, 1e-6f);
      EXPECT_NEAR(-0.5f, contacts[i].point0[1], 1e-6f);
      EXPECT_NEAR(-0.49f, contacts[i].point1[1], 1e-6f);
      EXPECT_EQ(0u, contacts[i].reserved);
      EXPECT_EQ(Motion::kHullContactTag, contacts[i].tag);
      // Packs x and z into one number that differs for each corner at ±0.5: -4, -3, 3 and 4.
      // Sorting these lets the contacts of both windings be compared without regard to their
      // order.
      points.push_back(contacts[i].point0[0] * 7.0f + contacts[i].point0[2]);
    }
    std::sort(points.begin(), points.end());
    if (n == 4) firstPoints.push_back(points);
  }
  ASSERT_EQ(2u, firstPoints.size());
  EXPECT_EQ(firstPoints[0], firstPoints[1]);
  // A triangle of zero area writes nothing.
  const f32 a[3] = {0, -0.49f, 0}, b[3] = {1, -0.49f, 0}, c[3] = {2, -0.49f, 0};
  ContactPoint contacts[8];
  EXPECT_EQ(0u, Motion::CollideBoxTriangle(box, identity, a, b, c, contacts, 8, 0, 1));
}

TEST_F(MotionHullContacts, BoxEdgeLists) {
  Motion::ConvexBox box;
  box.Set(At(0, 0, 0), P(0.5f, 0.5f, 0.5f));
  // The corner numbers used in the edge lists, as signs of the half sizes. Corner 0 is the support
  // for the direction (1, 1, 1).
  const f32 signs[8][3] = {{1, 1, 1},   {-1, 1, 1},  {1, -1, 1},  {1, 1, -1},
                           {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}, {-1, -1, -1}};
  struct Case {
    Vector4 direction;
    std::vector<std::pair<u32, u32>> edges;
  };
  // Seven of the twelve edges are listed. The first two cases leave out the five that touch corner
  // 0 or 1, the third the five that touch corner 0 or 2. A zero direction gives the same list as
  // (1, 1, 1).
  const Case cases[] = {
      {P(1, 1, 1), {{7, 6}, {7, 5}, {7, 4}, {2, 4}, {2, 6}, {3, 4}, {3, 5}}},
      {P(0, 0, 0), {{7, 6}, {7, 5}, {7, 4}, {2, 4}, {2, 6}, {3, 4}, {3, 5}}},
      {P(1, 0, 0), {{7, 6}, {7, 5}, {7, 4}, {1, 5}, {1, 6}, {3, 4}, {3, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.direction.x);
    // Room for all twelve edges at two points each; edge i is stored at 2 * i and 2 * i + 1.
    Vector4 out[24];
    ASSERT_EQ(c.edges.size(), box.CollectEdgesAvoidingSupport(out, c.direction));
    for (u32 i = 0; i < c.edges.size(); ++i)
      for (u32 k = 0; k < 3; ++k) {
        EXPECT_EQ(0.5f * signs[c.edges[i].first][k], out[2 * i][k]);
        EXPECT_EQ(0.5f * signs[c.edges[i].second][k], out[2 * i + 1][k]);
      }
  }
  // Placed and turned: the points are world corners.
  box.Set(Pose(P(0, 0, 1), 3.14159265f / 2, P(5, 0, 0)), P(1, 2, 3));
  Vector4 out[24];
  // A turn about z leaves the z extent alone, so each of the 14 end points must lie at z = 3 or
  // -3.
  ASSERT_EQ(7u, box.CollectEdgesAvoidingSupport(out, P(0, 0, 1)));
  for (u32 i = 0; i < 14; ++i) EXPECT_NEAR(3.0f, std::fabs(out[i].z), 1e-6f);
}

// The cube [-0.5, 0.5]^3 with outward triangles.
const f32 kCube[24] = {-0.5f, -0.5f, -0.5f, 0.5f, -0.5f, -0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f,
                       -0.5f, -0.5f, 0.5f,  0.5f, -0.5f, 0.5f,  -0.5f, 0.5f, 0.5f,  0.5f, 0.5f, 0.5f};
const u16 kCubeTriangles[36] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};

// Signed distance of a world point outside a box hull (negative inside).
f32 BoxOutside(const Transform& t, const f32 h[3], const f32 p[3]) {
  Vector4 local;
  local.SetInverseTransformPoint(t, P(p[0], p[1], p[2]));
  // The largest excess over the three axes. It is 0 on the surface, but beyond an edge or corner
  // it is less than the true distance: excesses of 1 and 2 give 2, not the square root of 5.
  f32 outside = -1e30f;
  for (u32 k = 0; k < 3; ++k) outside = std::max(outside, std::fabs(local[k]) - h[k]);
  return outside;
}

TEST_F(MotionHullContacts, RandomOverlappingBoxes) {
  // A fixed seed repeats the same boxes on each run, so a failing round can be found again by its
  // number.
  std::mt19937 random(238);
  std::uniform_real_distribution<f32> size(0.3f, 1.0f);
  std::uniform_real_distribution<f32> unit(-1.0f, 1.0f);
  std::normal_distribution<f32> gauss(0.0f, 1.0f);
  auto randomPose = [&](Vector4 at) {
    Vector4 axis = P(gauss(random), gauss(random), gauss(random));
    const f32 l = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    return Pose(P(axis.x / l, axis.y / l, axis.z / l), 3.0f * gauss(random), at);
  };
  u32 withContacts = 0;
  u32 kinds[4] = {};
  for (u32 round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const f32 ha[3] = {size(random), size(random), size(random)};
    const f32 hb[3] = {size(random), size(random), size(random)};
    // A takes the box hull of the tables; B, whose edges must run counter-clockwise around
    // their first face, the feature block of the same box.
    const BoxHull a(ha);
    f32 corners[24];
    // kCube holds ±0.5, so twice its value times the half size gives corners at ±hb; i % 3 picks
    // the axis.
    for (u32 i = 0; i < 24; ++i) corners[i] = 2.0f * kCube[i] * hb[i % 3];
    ConvexHull* features = Motion::BuildHullFeatures(corners, 8, kCubeTriangles, 12);
    ASSERT_NE(nullptr, features);
    // ASSERT leaves the test function at once, so the feature block is released by a destructor
    // and not by a call at the end of the round.
    struct Owner {
      ConvexHull* hull;
      ~Owner() { Motion::FreeHullFeatures(hull); }
    } owner{features};
    struct {
      const ConvexHull& hull;
    } b{*features};
    const Transform ta = randomPose(P(0, 0, 0));
    Vector4 d = P(gauss(random), gauss(random), gauss(random));
    const f32 l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    d = P(d.x / l, d.y / l, d.z / l);
    // Along d, where the boxes first touch (bisection on their distance), then 0.005 to
    // 0.05 deeper.
    Transform tb = randomPose(P(0, 0, 0));
    Motion::ConvexBox coreA, coreB;
    coreA.Set(ta, P(ha[0], ha[1], ha[2]));
    coreB.Set(tb, P(hb[0], hb[1], hb[2]));
    // At 0 the centres coincide and the boxes overlap. At 5 they are apart, since two half
    // diagonals come to at most 2 * sqrt(3), about 3.46. After 30 halvings the bracket is about
    // 5e-9 wide, far below the depth of 0.005 and more applied next.
    f32 lo = 0.0f, hi = 5.0f;
    for (u32 i = 0; i < 30; ++i) {
      const f32 mid = 0.5f * (lo + hi);
      coreB.position = P(d.x * mid, d.y * mid, d.z * mid);
      Motion::ConvexDistanceResult r;
      Motion::ConvexDistanceBoxBox(&r, coreA, coreB, 64);
      (r.distance.x > 0.0f ? hi : lo) = mid;
    }
    const f32 reach = hi - 0.005f - 0.045f * (0.5f + 0.5f * unit(random));
    tb.translation = P(d.x * reach, d.y * reach, d.z * reach);
    HullSeparation s;
    Motion::QueryHullSeparation(&s, ta, a.hull, tb, b.hull, 1);
    ASSERT_NE(HullSeparation::kSeparated, s.kind);
    // A four-sided face clipped by four side planes gains at most one point per plane, so 8 is the
    // most a box pair can give.
    ContactPoint contacts[16];
    const u32 n = Motion::BuildHullContacts(contacts, 16, ta, a.hull, tb, b.hull, s, 0);
    withContacts += n > 0;
    for (u32 i = 0; i < n; ++i) {
      const ContactPoint& c = contacts[i];
      // point0 lies on A's surface and point1 on B's. A face contact's point on the
      // incident hull lies inside the reference hull, and its depth is the separation
      // along the normal. (The projected point on the reference face may lie outside the
      // incident hull by up to the depth where that face is tilted.)
      EXPECT_NEAR(0.0f, BoxOutside(ta, ha, c.point0), 1e-4f);
      EXPECT_NEAR(0.0f, BoxOutside(tb, hb, c.point1), 1e-4f);
      if (s.kind == HullSeparation::kFaceA) {
        EXPECT_LE(BoxOutside(ta, ha, c.point1), 1e-4f);
      }
      if (s.kind == HullSeparation::kFaceB) {
        EXPECT_LE(BoxOutside(tb, hb, c.point0), 1e-4f);
      }
      // Edge contacts are left out because their separation is minus a squared distance, not a
      // length along the normal.
      if (s.kind != HullSeparation::kEdges) {
        f32 along = 0.0f;
        for (u32 k = 0; k < 3; ++k) along += c.normal[k] * (c.point1[k] - c.point0[k]);
        EXPECT_NEAR(c.separation, along, 1e-5f);
      }
      EXPECT_NEAR(1.0f, std::sqrt(c.normal[0] * c.normal[0] + c.normal[1] * c.normal[1] + c.normal[2] * c.normal[2]),
                  1e-5f);
      // A is centred at the origin, so a normal from A to B must have a positive part along B's
      // translation.
      EXPECT_GT(c.normal[0] * tb.translation.x + c.normal[1] * tb.translation.y + c.normal[2] * tb.translation.z, 0.0f);
      EXPECT_LE(c.separation, 0.0f);
    }
    // Counts a kind only in rounds that made contacts, so the checks at the end show that each
    // kind's points were really measured above.
    kinds[s.kind] += n > 0;
  }
  // Every kind that makes contacts turns up.
  EXPECT_GT(kinds[0], 0u);
  EXPECT_GT(kinds[1], 0u);
  EXPECT_GT(kinds[2], 0u);
  EXPECT_GT(withContacts, 250u);
}

}  // namespace hullcontacts_test
