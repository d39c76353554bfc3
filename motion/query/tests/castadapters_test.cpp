/*
 * Tests the adapters between cast queries and hit records: choosing a routine from a shape's kind
 * code, testing swept bounds, filling overlap hits, skipping bodies behind kept hits and running
 * rays against cloth. A Cast stores a query in an entry and points a context at it; the tests call
 * the adapters through that context. Placed shapes need the query moved into their frame first,
 * after which the collect calls report in world space. MakeTarget gives shapes a common top at z =
 * 1, so expected distances are simple geometry. ScriptedAgent and FakeCloth give fixed answers and
 * record how they were asked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "motion/convex/convexdistance.h"
#include "motion/interface/worldcalls.h"
#include "motion/query/castlist.h"
#include "motion/runtime/motion.h"
#include "motion/runtime/tests/countingallocator.h"
#include "motion/shapes/contactpoint.h"
#include "motion/shapes/convexhull.h"
#include "motion/shapes/heightfield.h"
#include "motion/shapes/material.h"
#include "motion/shapes/meshshape.h"
#include "motion/shapes/primitives.h"
#include "motion/shapes/trianglemesh.h"
#include "motion/world/bodygroup.h"
#include "motion/world/broadphase.h"
#include "motion/world/clothcollidable.h"
#include "motion/world/clothrayquery.h"
#include "motion/contact/collisionagent.h"
#include "motion/world/dynamictreebroadphase.h"
#include "motion/world/staticbody.h"
#include "motion/world/world.h"

namespace {

using namespace Motion;

// A cast entry holding its query shape, and the query context naming it. Every material
// flag passes words 6 and 7.
template <class Q>
struct Cast {
  // The query is copied into the entry's raw storage with placement new. The context points into
  // this same object, so a Cast must stay where it was built: a copy's context would still name
  // the first object's entry.
  explicit Cast(const Q& shape, u32 maxHits = 30, u32 flags = 0) {
    ::new (static_cast<void*>(typed.shape)) Q(shape);
    typed.entry.options.words[0] = flags;
    typed.entry.options.words[6] = ~0u;
    // One word carries both the hit limit and the active bit, so maxHits must stay clear of that
    // bit. Word 7 is left at the zero that typed{} gives it.
    typed.entry.limitWord = maxHits | CastEntry::kActive;
    context.entry = &typed.entry;
  }
  // Gives the stored copy, which the Move calls and the early-out test rewrite, not the shape
  // handed to the constructor.
  Q& Query() { return typed.Shape(); }
  TypedCastEntry<Q> typed{};
  ShapeQuery context{};
};

// Builds a sphere query with the bounds of its starting position alone; the travel is not
// included. A centre at x = 0.2 with radius 0.5 gives -0.3 to 0.7. The direction is taken as
// given, so callers pass unit vectors.
CastSphere SphereQuery(f32 x, f32 y, f32 z, f32 radius, f32 dx, f32 dy, f32 dz, f32 length) {
  CastSphere s;
  s.centre[0] = x;
  s.centre[1] = y;
  s.centre[2] = z;
  s.radius = radius;
  s.direction[0] = dx;
  s.direction[1] = dy;
  s.direction[2] = dz;
  s.length = length;
  for (u32 i = 0; i < 3; ++i) {
    s.bounds.lower[i] = s.centre[i] - radius;
    s.bounds.upper[i] = s.centre[i] + radius;
  }
  return s;
}

Transform TurnedAboutZ(f32 angle, f32 tx, f32 ty, f32 tz) {
  const f32 c = std::cos(angle), s = std::sin(angle);
  Transform t;
  t.rotation.r0 = {c, s, 0, 0};
  t.rotation.r1 = {-s, c, 0, 0};
  t.rotation.r2 = {0, 0, 1, 0};
  t.translation = {tx, ty, tz, 0};
  return t;
}

// Lets the unique_ptr hold any target through its base pointer, so MakeTarget can return different
// shape classes as one type.
struct ShapeDeleter {
  void operator()(Shape* shape) const { delete shape; }
};
using ShapePtr = std::unique_ptr<Shape, ShapeDeleter>;

// Corner i takes the sign of x from bit 0 of i, of y from bit 1 and of z from bit 2: corner 5 is
// (1, -1, 1).
const f32 kCube[24] = {-1, -1, -1, 1, -1, -1, -1, 1, -1, 1, 1, -1, -1, -1, 1, 1, -1, 1, -1, 1, 1, 1, 1, 1};
// Two triangles to a face, wound so that the cross product of their edges points out of the cube.
// Triangle 0, 2, 1 gives -z, the outside of the bottom face.
const u16 kCubeTriangles[36] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};

// One target of every kind, each with its top at z = 1 over the origin: a unit sphere, a
// cube of half size 1, a capsule of radius 1 along y, the hull of that cube, a mesh of a
// large triangle at z = 1 over one at z = -1, and a flat heightfield at height 1.
enum TargetKind { kSphereTarget, kBoxTarget, kCapsuleTarget, kHullTarget, kMeshTarget, kFieldTarget, kTargetKinds };
// Must keep the order of TargetKind, since the kind indexes this table for the trace messages.
const char* const kTargetNames[kTargetKinds] = {"sphere", "box", "capsule", "hull", "mesh", "heightfield"};

// Makes a new shape that the caller owns. The mesh case gives null when the mesh can't be created,
// so callers check the result before using it.
ShapePtr MakeTarget(u32 kind) {
  switch (kind) {
    case kSphereTarget: return ShapePtr(new SphereShape(1.0f));
    case kBoxTarget: return ShapePtr(new BoxShape(1.0f, 1.0f, 1.0f));
    case kCapsuleTarget: return ShapePtr(new CapsuleShape(1.0f, 1.0f));
    case kHullTarget: {
      // The cube's six face planes, which the ray casts clip against.
      auto* hull = new ConvexHullShape(kCube, 8, kCubeTriangles, 36);
      // Room for the planes is made first, because the loop writes past the current count and
      // raises it by hand. If that fails the hull is returned without planes.
      if (!hull->planes.SetCapacity(6)) return ShapePtr(hull);
      for (u32 axis = 0; axis < 3; ++axis)
        for (f32 side : {-1.0f, 1.0f}) {
          // Axis 2 with side 1 gives the plane through (0, 0, 1) with normal (0, 0, 1); the six
          // passes cover both sides of the three axes.
          HullPlane plane = {{0, 0, 0}, {0, 0, 0}};
          plane.normal[axis] = side;
          plane.point[axis] = side;
          hull->planes[hull->planes.count++] = plane;
        }
      return ShapePtr(hull);
    }
    case kMeshTarget: {
      // Both triangles have the same outline in x and y, so a sphere falling near the origin meets
      // the upper one after 3.5 and the lower one after 5.5. The every-hit checks depend on this.
      const f32 vertices[18] = {-3, -3, 1, 3, -3, 1, 0, 4, 1, -3, -3, -1, 3, -3, -1, 0, 4, -1};
      const u16 indices[6] = {0, 1, 2, 3, 4, 5};
      TriangleMesh* mesh = TriangleMesh::Create(vertices, 6, indices, 6, 1, 0);
      return mesh ? ShapePtr(new MeshShape(mesh)) : nullptr;
    }
    default: {
      // The grid is 4 by 3 samples, hence 12 heights, all equal so that the field is flat.
      const std::vector<f32> heights(12, 1.0f);
      const HeightField::Sizes sizes{3.0f, 2.0f, 1.0f};
      return ShapePtr(new HeightField(4, 3, heights.data(), sizes, 0));
    }
  }
}

// The travel of a sphere of radius 0.5 from (0.2, 0.1, 5) straight down until it touches
// the target, and its gap to the target from (0.2, 0.1, 3).
f32 DownTravel(u32 kind) {
  // The spheres touch when their centres are 1.5 apart. The sideways offset squared is 0.04 + 0.01
  // = 0.05, so the centre stops at z = sqrt(2.25 - 0.05), about 1.483, after travelling about
  // 3.517.
  if (kind == kSphereTarget) return 5.0f - std::sqrt(2.25f - 0.05f);
  // The capsule runs along y, so the 0.1 offset in y makes no difference and just 0.2 squared =
  // 0.04 counts: about 3.513.
  if (kind == kCapsuleTarget) return 5.0f - std::sqrt(2.25f - 0.04f);
  // A flat top at 1 meets the sphere's lowest point when its centre is at 1.5: 5 - 1.5 = 3.5.
  return 3.5f;
}
// The distance between centres, or from centre to capsule axis, less both radii. For the sphere
// that is sqrt(9 + 0.05) - 1.5, about 1.508; over a flat top it is 3 - 1 - 0.5 = 1.5.
f32 GapFromThree(u32 kind) {
  if (kind == kSphereTarget) return std::sqrt(9.05f) - 1.5f;
  if (kind == kCapsuleTarget) return std::sqrt(9.04f) - 1.5f;
  return 1.5f;
}

// A cast entry's placed primitive overlapping a target through scripted agents.
class ScriptedAgent final : public CollisionAgent {
 public:
  // Gives the scripted answer whatever the pair looks like, so a test that expects no hit despite
  // it shows a decision made by the adapter.
  bool OverlapsFiltered(const AgentPair& pair, u32 mask, u32 required) override {
    Note(pair, mask, required);
    return overlap;
  }
  // Writes the smaller of capacity and contactCount contacts, with separations -0.1, -0.2 and so
  // on. The capacity is noted before it is clipped, which lets a test see how much room the
  // adapter offered.
  s32 CollideFiltered(const AgentPair& pair, ContactPoint* contacts, s32 capacity, u32 mask, u32 required) override {
    Note(pair, mask, required);
    lastCapacity = static_cast<u32>(capacity);
    const s32 n = std::min(capacity, static_cast<s32>(contactCount));
    for (s32 k = 0; k < n; ++k)
      contacts[k] = ContactPoint{{0, 0, 1}, -0.1f * static_cast<f32>(k + 1), {1, 2, 3}, 0, {4, 5, 6}, 0};
    return n;
  }
  // Keeps just the latest call: each call overwrites the fields. The query is expected as shape A
  // and the target as shape B.
  void Note(const AgentPair& pair, u32 mask, u32 required) {
    lastMask = mask;
    lastRequired = required;
    lastMerge = pair.optionA;
    lastQueryKind = pair.shapeA->kind;
    lastQueryX = pair.transformA.translation.x;
    lastTargetX = pair.transformB.translation.x;
  }

  bool overlap = true;
  u32 contactCount = 2;
  // A capacity of 0 stands for "contacts were not asked for"; the tests reset it before a case to
  // rely on that.
  u32 lastCapacity = 0, lastMask = 0, lastRequired = 0;
  // Starts at a value that is neither 0 nor 1, the two settings the tests expect, so a setting
  // that was not passed on can't look right.
  u8 lastMerge = 0xFF;
  u16 lastQueryKind = 0;
  f32 lastQueryX = 0, lastTargetX = 0;
};

// The library over a counting allocator, without worker threads, and one static body
// in a group.
class MotionCastAdapters : public RunningMotionLibrary {
 protected:
  // The thread count is set before the base class starts the library. The body joins the group
  // here, and hits are later checked to carry this same group.
  void SetUp() override {
    SetWorkerThreads(0, nullptr);
    RunningMotionLibrary::SetUp();
    group = BodyGroup::Create("adapters");
    ASSERT_NE(nullptr, group);
    body = StaticBody::Create("body");
    ASSERT_NE(nullptr, body);
    ASSERT_TRUE(group->AddBody(body));
  }
  // Runs after a failed SetUp too, when group may still be null, which delete accepts. The group
  // goes before the library it was created under is shut down.
  void TearDown() override {
    delete group;
    RunningMotionLibrary::TearDown();
  }

  BodyGroup* group = nullptr;
  // Reached through the group once added; no test deletes it. Tests change its transform, bounds
  // and cloth pointer in place.
  StaticBody* body = nullptr;
};

// Runs one query against each kind of target and compares it with the geometry, so a kind sent to
// the wrong routine shows up as a wrong distance. The later blocks change the kind code by hand
// and compare the closest and every-hit routines.
TEST_F(MotionCastAdapters, DispatchPicksTheRoutineByKindCode) {
  for (u32 kind = 0; kind < kTargetKinds; ++kind) {
    SCOPED_TRACE(kTargetNames[kind]);
    ShapePtr target = MakeTarget(kind);
    ASSERT_NE(nullptr, target);
    const ConvexPoint down = {{0.2f, 0.1f, 5.0f, 0.0f}};
    Cast<CastSphere> cast(SphereQuery(0.2f, 0.1f, 5.0f, 0.5f, 0, 0, -1, 10.0f));
    // A list holding an item from an earlier call starts again from 0.
    SweepHitList hits;
    hits.Append(SweepHit{{0, 0, 0}, {0, 0, 1}, 99.0f, nullptr, 7});
    ASSERT_TRUE(cast.context.SweepSphere(*target, down, 0.5f, &hits));
    ASSERT_GE(hits.count, 1u);
    // The leftover item had distance 99, so this also fails if the old item is still first in the
    // list.
    EXPECT_NEAR(DownTravel(kind), hits[0].distance, 2e-3f);
    // With no list the call answers just whether there is a hit; the answer must agree with the
    // form that fills one.
    EXPECT_TRUE(cast.context.SweepSphere(*target, down, 0.5f, nullptr));
    // Starting far beside the target: a miss empties the list all the same.
    const ConvexPoint beside = {{20.0f, 0.0f, 5.0f, 0.0f}};
    hits.Append(SweepHit{{0, 0, 0}, {0, 0, 1}, 99.0f, nullptr, 7});
    EXPECT_FALSE(cast.context.SweepSphere(*target, beside, 0.5f, &hits));
    EXPECT_EQ(0u, hits.count);
    EXPECT_FALSE(cast.context.SweepSphere(*target, beside, 0.5f, nullptr));

    // The three query forms reach the flat tops and the round ones alike.
    const ConvexSegment capsule = {{-0.3f, 0.1f, 5.0f, 0.0f}, {0.7f, 0.1f, 5.0f, 0.0f}};
    // Three axes, the centre and the half extents. The underside is at 5 - 0.5 = 4.5, so a flat
    // top at 1 is reached after 3.5. The box calls pass a radius of 0.
    const ConvexBox box = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0.2f, 0.1f, 5.0f, 0}, {0.5f, 0.5f, 0.5f, 0}};
    EXPECT_TRUE(cast.context.SweepCapsule(*target, capsule, 0.5f, &hits));
    EXPECT_TRUE(cast.context.SweepBox(*target, box, 0.0f, &hits));
    if (kind != kSphereTarget && kind != kCapsuleTarget) {
      EXPECT_NEAR(3.5f, hits[0].distance, 2e-3f);
    }

    // Proximity from 3 up: the gap to the top. A query whose reach already overlaps a
    // sphere finds nothing and leaves the array as it was.
    ContactPoint contacts[30];
    const ConvexPoint above = {{0.2f, 0.1f, 3.0f, 0.0f}};
    const u32 found = cast.context.ProximitySphere(*target, above, 0.5f, contacts);
    ASSERT_GE(found, 1u);
    f32 nearest = contacts[0].separation;
    // The smallest separation is searched for because a target may give several contacts and
    // nothing here relies on their order.
    for (u32 k = 1; k < found; ++k) nearest = std::min(nearest, contacts[k].separation);
    EXPECT_NEAR(GapFromThree(kind), nearest, 2e-3f);
    // These two queries are still at z = 5, well above the tops, and must report at least one
    // contact there.
    EXPECT_GE(cast.context.ProximityCapsule(*target, capsule, 0.5f, contacts), 1u);
    EXPECT_GE(cast.context.ProximityBox(*target, box, 0.0f, contacts), 1u);
  }

  {
    SCOPED_TRACE("the convex bit does not count; codes outside 2 to 7 find nothing");
    ShapePtr box = MakeTarget(kBoxTarget);
    const ConvexPoint down = {{0.2f, 0.1f, 5.0f, 0.0f}};
    const ConvexPoint inside = {{0.0f, 0.0f, 0.5f, 0.0f}};
    Cast<CastSphere> cast(SphereQuery(0.2f, 0.1f, 5.0f, 0.5f, 0, 0, -1, 10.0f));
    // Both codes are 3 once the top bit is ignored, so both must reach the box routine and give
    // the same 3.5.
    for (u16 code : {u16{0x8003}, u16{3}}) {
      box->kind = code;
      SweepHitList hits;
      ASSERT_TRUE(cast.context.SweepSphere(*box, down, 0.5f, &hits)) << code;
      EXPECT_NEAR(3.5f, hits[0].distance, 2e-3f) << code;
    }
    // Without the top bit these are 0, 1 and 8, just outside the range on either side. The sweep
    // must still empty the list, even though no routine is chosen.
    for (u16 code : {u16{0}, u16{1}, u16{8}, u16{0x8000}, u16{0x8008}}) {
      box->kind = code;
      SweepHitList hits;
      hits.Append(SweepHit{{0, 0, 0}, {0, 0, 1}, 99.0f, nullptr, 7});
      EXPECT_FALSE(cast.context.SweepSphere(*box, down, 0.5f, &hits)) << code;
      EXPECT_EQ(0u, hits.count) << code;
      // The 42 and the tag of all ones are markers: if they survive, the call wrote nothing into
      // the caller's array.
      ContactPoint contact = {{0, 0, 0}, 42.0f, {0, 0, 0}, 0, {0, 0, 0}, 0xFFFFFFFF};
      EXPECT_EQ(0u, cast.context.ProximitySphere(*box, down, 0.5f, &contact)) << code;
      EXPECT_EQ(42.0f, contact.separation);
    }
    // The box gets its real kind back before it is destroyed at the end of the block.
    box->kind = ShapeKind::kBox;
    ShapePtr sphere = MakeTarget(kSphereTarget);
    ContactPoint contact = {{0, 0, 0}, 42.0f, {0, 0, 0}, 0, {0, 0, 0}, 0xFFFFFFFF};
    // The query centre is 0.5 from the sphere's centre, less than the 1.5 of both radii together,
    // so the two already overlap.
    EXPECT_EQ(0u, cast.context.ProximitySphere(*sphere, inside, 0.5f, &contact));
    EXPECT_EQ(42.0f, contact.separation);
    EXPECT_EQ(0xFFFFFFFFu, contact.tag);
  }

  {
    SCOPED_TRACE("meshes and heightfields: every hit only with bit value 4");
    ShapePtr mesh = MakeTarget(kMeshTarget);
    ShapePtr field = MakeTarget(kFieldTarget);
    const HeightField& grid = static_cast<const HeightField&>(*field);
    const ConvexPoint down = {{0.2f, 0.1f, 5.0f, 0.0f}};
    // Slot 0 holds the count without flags and slot 1 the count with the every-hit flag, to be
    // compared after both passes.
    u32 proximityCounts[2] = {};
    for (u32 flags : {0u, CastOptions::kAllHits}) {
      Cast<CastSphere> cast(SphereQuery(0.2f, 0.1f, 5.0f, 0.5f, 0, 0, -1, 10.0f), 30, flags);
      SweepHitList hits;
      ASSERT_TRUE(cast.context.SweepSphere(*mesh, down, 0.5f, &hits)) << flags;
      EXPECT_EQ(flags ? 2u : 1u, hits.count) << "two layers under the sphere";
      SweepHitList direct;
      // The list still holds the mesh hits at this point. The sweep starts it again from 0, so its
      // count can be compared with the one from a fresh list.
      ASSERT_TRUE(cast.context.SweepSphere(*field, down, 0.5f, &hits));
      // The routine the dispatcher should have picked is called directly. Both run the same
      // arithmetic on the same input, so the results are compared exactly rather than within a
      // tolerance.
      if (flags)
        cast.context.SweepSphereVsHeightFieldAll(grid, down, 0.5f, &direct);
      else
        cast.context.SweepSphereVsHeightFieldClosest(grid, down, 0.5f, &direct);
      ASSERT_EQ(direct.count, hits.count) << flags;
      for (u32 k = 0; k < hits.count; ++k) {
        EXPECT_EQ(direct[k].distance, hits[k].distance);
        EXPECT_EQ(direct[k].index, hits[k].index);
      }
      // Proximity has no every-hit choice.
      ContactPoint contacts[30];
      // The sphere's lowest point is at 1.3, which is 0.3 above the upper triangle and 2.3 above
      // the lower one, so it overlaps neither.
      const ConvexPoint above = {{0.2f, 0.1f, 1.8f, 0.0f}};
      proximityCounts[flags ? 1 : 0] = cast.context.ProximitySphere(*mesh, above, 0.5f, contacts);
    }
    EXPECT_NE(0u, proximityCounts[0]);
    EXPECT_EQ(proximityCounts[0], proximityCounts[1]);
  }
}

// Checks whether starting bounds swept along a direction reach a fixed box. The cases lie close to
// each limit on purpose: contact, length 0, a direction between the axes and a length that is not
// a number.
TEST_F(MotionCastAdapters, SweptBoxTest) {
  const Aabb unit = {{-1, -1, -1}, {1, 1, 1}};
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  struct Case {
    const char* what;
    // Selects the query type that the loop builds, and so which overload of the test is called.
    u32 form;
    f32 start[3];
    f32 direction[3];
    f32 length;
    f32 size;  // sphere radius, box half extent, capsule radius (half height 1 along z)
    bool reaches;
  };
  // The x and y part of a unit vector at 45 degrees, so that the length of 10 is a real distance,
  // about 7.07 along each axis.
  const f32 diagonal = std::sqrt(0.5f);
  // Touching counts as reaching: at x = 1.5 the sphere's side is exactly at 1, at 1.5002 it is
  // 0.0002 clear. Stopping short ends with the front at -5 + 0.5 + 3 = -1.5, still 0.5 away. The
  // diagonal from (-5, -2) overlaps the box's range on x and on y, yet its path passes about 0.71
  // from the corner (-1, 1) while the moving box reaches about 0.14 sideways, so separate tests on
  // x, y and z are not enough.
  const Case cases[] = {
      {"radius 0.5 up through the box", CastCode::kSphere, {0, -5, 0}, {0, 1, 0}, 10, 0.5f, true},
      {"the same 3 to the side", CastCode::kSphere, {3, -5, 0}, {0, 1, 0}, 10, 0.5f, false},
      {"touching the side", CastCode::kSphere, {1.5f, -5, 0}, {0, 1, 0}, 10, 0.5f, true},
      {"just past the side", CastCode::kSphere, {1.5002f, -5, 0}, {0, 1, 0}, 10, 0.5f, false},
      {"stopping short", CastCode::kSphere, {0, -5, 0}, {0, 1, 0}, 3, 0.5f, false},
      {"length 0 overlapping", CastCode::kBox, {1.4f, 0, 0}, {1, 0, 0}, 0, 0.5f, true},
      {"length 0 apart", CastCode::kBox, {1.6f, 0, 0}, {1, 0, 0}, 0, 0.5f, false},
      {"diagonal past the corner (a cross axis separates)", CastCode::kBox, {-5, -2, 0}, {diagonal, diagonal, 0}, 10,
       0.1f, false},
      {"diagonal through the box", CastCode::kBox, {-5, -5, 0}, {diagonal, diagonal, 0}, 10, 0.1f, true},
      {"capsule down onto the top", CastCode::kCapsule, {0, 0, 5}, {0, 0, -1}, 10, 0.5f, true},
      {"capsule beside it", CastCode::kCapsule, {2, 0, 5}, {0, 0, -1}, 10, 0.5f, false},
      {"a NaN length", CastCode::kSphere, {0, -5, 0}, {0, 1, 0}, nan, 0.5f, false},
  };
  for (const Case& c : cases) {
    CastBounds bounds;
    for (u32 i = 0; i < 3; ++i) {
      // The capsule stands along z, so its half size there is the half height plus the radius: 1 +
      // 0.5 = 1.5.
      const f32 half = c.form == CastCode::kCapsule && i == 2 ? 1.0f + c.size : c.size;
      bounds.lower[i] = c.start[i] - half;
      bounds.upper[i] = c.start[i] + half;
    }
    bool reaches;
    if (c.form == CastCode::kSphere) {
      CastSphere q = SphereQuery(c.start[0], c.start[1], c.start[2], c.size, c.direction[0], c.direction[1],
                                 c.direction[2], c.length);
      reaches = CastSweptBoxTest(q, unit);
    } else if (c.form == CastCode::kCapsule) {
      CastCapsule q;
      // The capsule and box queries get their size through bounds alone; the radius, half height
      // and half extents keep their defaults.
      std::copy(c.start, c.start + 3, q.centre);
      std::copy(c.direction, c.direction + 3, q.direction);
      q.length = c.length;
      q.bounds = bounds;
      reaches = CastSweptBoxTest(q, unit);
    } else {
      CastBox q;
      q.centre = {c.start[0], c.start[1], c.start[2], 0};
      std::copy(c.direction, c.direction + 3, q.direction);
      q.length = c.length;
      q.bounds = bounds;
      reaches = CastSweptBoxTest(q, unit);
    }
    EXPECT_EQ(c.reaches, reaches) << c.what;
  }
}

// Fills overlap hits from one contact against a mesh, a heightfield and a convex shape, then from
// no contact. The tag is read differently in each case, which decides the feature number, the
// material and the valid bits.
TEST_F(MotionCastAdapters, OverlapHitFillers) {
  ShapePtr meshTarget = MakeTarget(kMeshTarget);
  MeshShape& mesh = static_cast<MeshShape&>(*meshTarget);
  // Eight stored triangles' worth of caller numbers (r[t] = 100 + t) and bytes: triangle
  // 5 names table entry 1, triangle 6 a byte past the table, triangle 7 has none.
  TriangleMesh& data = *mesh.mesh;
  ASSERT_TRUE(data.inputIndex.SetCapacity(8));
  // Numbers starting at 100 can't be confused with the triangle's own index, so 105 proves the
  // lookup was made.
  for (u32 t = 0; t < 8; ++t) data.inputIndex[t] = static_cast<u16>(100 + t);
  data.inputIndex.count = 8;
  Material* table[2] = {MaterialCreate("zero", 0.5f, 1, 0.0f), MaterialCreate("one", 0.5f, 2, 0.0f)};
  ASSERT_TRUE(table[0] && table[1]);
  // Seven bytes for eight triangles: triangle 7 has no byte of its own, which is one of the
  // fallback cases below.
  ASSERT_TRUE(mesh.materials.SetCapacity(2) && mesh.materialIndices.SetCapacity(7));
  for (Material* m : table) {
    // The materials are put straight into the shape's table, so the reference for each entry is
    // counted here by hand.
    m->refCount.fetch_add(1);
    mesh.materials[mesh.materials.count++] = m;
  }
  mesh.materialIndices.count = 7;
  for (u32 t = 0; t < 7; ++t) mesh.materialIndices[t] = t == 5 ? 1 : t == 6 ? 9 : 0;

  // For a mesh the triangle is in the upper 16 bits of the tag. Here it is 5, giving feature 100 +
  // 5 = 105 and, through byte 1, the second material. The low part, 3, has no effect on the
  // expected results.
  const ContactPoint contact = {{0, 0, 1}, -0.25f, {1, 2, 3}, 0, {4, 5, 6}, 5u << 16 | 3u};
  OverlapHit hit;
  hit.SetFromContact(contact, body, 4, mesh);
  EXPECT_EQ(105, hit.featureIndex);
  EXPECT_EQ(table[1], hit.material);
  // 2047 is the eleven lowest bits set.
  EXPECT_EQ(2047u, hit.validMask);
  EXPECT_EQ(body, hit.body);
  EXPECT_EQ(body, hit.body2);
  EXPECT_EQ(group, hit.group);
  EXPECT_EQ(4u, hit.shapeIndex);
  // The contact's first point is on the query and its second on the target. The separation runs
  // from target to query: 1 - 4, 2 - 5 and 3 - 6 are all -3.
  const f32 expectedOnTarget[3] = {4, 5, 6}, expectedOnQuery[3] = {1, 2, 3}, separation[3] = {-3, -3, -3};
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_EQ(expectedOnTarget[i], hit.pointOnTarget[i]);
    EXPECT_EQ(expectedOnQuery[i], hit.pointOnQuery[i]);
    EXPECT_EQ(separation[i], hit.separation[i]);
    EXPECT_EQ(i == 2 ? 1.0f : 0.0f, hit.normalToTarget[i]);
    EXPECT_EQ(i == 2 ? -1.0f : -0.0f, hit.normalToQuery[i]);
    // Negating the normal (0, 0, 1) gives -0 in x and y. Comparison treats -0 and 0 as equal, so
    // the sign bit is what shows that each component was negated.
    EXPECT_TRUE(std::signbit(hit.normalToQuery[i]));
  }
  EXPECT_EQ(-0.25f, hit.distance);
  // A byte past the table, or past the stored bytes: the shape's material. Without caller
  // numbers the stored triangle itself.
  for (u32 t : {6u, 7u}) {
    ContactPoint other = contact;
    other.tag = t << 16;
    hit.SetFromContact(other, body, 0, mesh);
    EXPECT_EQ(mesh.material, hit.material) << t;
    EXPECT_EQ(static_cast<s32>(100 + t), hit.featureIndex);
  }
  // After this the same contact must give 5, the stored triangle, instead of 105.
  data.inputIndex.Free();
  hit.SetFromContact(contact, body, 0, mesh);
  EXPECT_EQ(5, hit.featureIndex);

  // A heightfield: the whole tag, the material of its cell.
  ShapePtr fieldTarget = MakeTarget(kFieldTarget);
  HeightField& field = static_cast<HeightField&>(*fieldTarget);
  Material* cellTable[1] = {MaterialCreate("cell", 0.5f, 4, 0.0f)};
  ASSERT_TRUE(field.SetMaterials(cellTable, 1));
  ASSERT_TRUE(field.cellMaterials.SetCapacity(4));
  field.cellMaterials.count = 4;
  // Cells 0 to 2 name entry 5, past the one-entry table, and cell 3 names entry 0.
  for (u32 c = 0; c < 4; ++c) field.cellMaterials[c] = c == 3 ? 0 : 5;
  ContactPoint onField = contact;
  // A cell has two triangles, so tag 7 belongs to cell 7 / 2 = 3 and finds the table's material.
  // The feature stays 7, the whole tag.
  onField.tag = 7;
  hit.SetFromContact(onField, body, 1, field);
  EXPECT_EQ(7, hit.featureIndex);
  EXPECT_EQ(cellTable[0], hit.material);
  EXPECT_EQ(2047u, hit.validMask);
  onField.tag = 4;  // cell 2: its byte is past the table
  hit.SetFromContact(onField, body, 1, field);
  EXPECT_EQ(field.material, hit.material);

  // A convex target: no feature, the shape's material, bit 3 clear.
  ShapePtr sphere = MakeTarget(kSphereTarget);
  // The contact still has its mesh tag, but a convex shape has no features, so the tag must be
  // ignored. 2039 is 2047 less 8, the bit for the feature.
  hit.SetFromContact(contact, body, 2, *sphere);
  EXPECT_EQ(-1, hit.featureIndex);
  EXPECT_EQ(sphere->material, hit.material);
  EXPECT_EQ(2039u, hit.validMask);

  // A bare hit: the body, its shape and group, the material, nothing else.
  OverlapHit bare;
  // Filling the hit with a nonzero pattern first means that a zero read below was written by
  // InitForBody and was not there by chance.
  std::memset(static_cast<void*>(&bare), 0xCD, sizeof(bare));
  bare.InitForBody(body, 3, *sphere);
  // The three lowest bits alone: no point, normal, separation or distance is claimed, although
  // those fields are still cleared.
  EXPECT_EQ(7u, bare.validMask);
  EXPECT_EQ(-1, bare.featureIndex);
  EXPECT_EQ(body, bare.body);
  EXPECT_EQ(body, bare.body2);
  EXPECT_EQ(group, bare.group);
  EXPECT_EQ(3u, bare.shapeIndex);
  EXPECT_EQ(sphere->material, bare.material);
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_EQ(0.0f, bare.pointOnTarget[i]);
    EXPECT_EQ(0.0f, bare.pointOnQuery[i]);
    EXPECT_EQ(0.0f, bare.normalToQuery[i]);
    EXPECT_EQ(0.0f, bare.normalToTarget[i]);
    EXPECT_EQ(0.0f, bare.separation[i]);
  }
  EXPECT_EQ(0.0f, bare.distance);
}

// Covers two steps that come before a shape is tested: dropping bodies no nearer than the farthest
// kept hit, and rewriting a world query in the shape's frame along with its bounds.
TEST_F(MotionCastAdapters, EarlyOutAndFrames) {
  // Kept hits at 1 and 6 of a box cast with a maximum of 2 (half sizes 0.5 at the origin).
  CastHitArray hits;
  IndexArray order;
  ASSERT_TRUE(hits.SetCapacity(2) && order.SetCapacity(2));
  // Hits stay where they were stored and the order array ranks them by distance. Here the order is
  // 1, 0, so the last ranked hit, at 6, is the one a new body has to beat.
  hits.count = order.count = 2;
  hits.data[0].distance = 6.0f;
  hits.data[1].distance = 1.0f;
  order.data[0] = 1;
  order.data[1] = 0;
  // A hit bit and a count equal to the maximum of 2: both are needed before a body may be skipped,
  // as the last two cases show.
  CastResult full = {CastResult::State(false, true, 0, 2), 0, 0};
  CastBox query;
  query.halfExtents[0] = query.halfExtents[1] = query.halfExtents[2] = 0.5f;
  query.bounds = {{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};
  query.length = 20.0f;
  struct Case {
    const char* what;
    f32 near;  // the body box's lower x, 1 wide
    CastResult result;
    bool beyond;
    // The query's length after the call. A full list cuts it to the farthest kept distance, which
    // also shortens the later shape tests.
    f32 length;
  };
  // The body box is grown by the query's half size: 6.5 - 0.5 = 6.0 is no nearer than the hit at 6
  // and is skipped, while 6.4 gives 5.9 and must be tested. The last two cases put the body at
  // 100, beyond the length of 20, to show that this test looks just at kept hits.
  const Case cases[] = {
      {"grown box 6 away: skipped", 6.5f, full, true, 6.0f},
      {"5.9 away: tested, the length cut to 6", 6.4f, full, false, 6.0f},
      {"not full: tested, the length kept", 100.0f, {CastResult::State(false, true, 0, 1), 0, 0}, false, 20.0f},
      {"no hit bit: tested", 100.0f, {CastResult::State(false, false, 0, 2), 0, 0}, false, 20.0f},
  };
  for (const Case& c : cases) {
    // A new Cast for each case, because the call may shorten the stored query.
    Cast<CastBox> cast(query, 2);
    body->state->bounds = {{c.near, -0.5f, -0.5f}, {c.near + 1.0f, 0.5f, 0.5f}};
    EXPECT_EQ(c.beyond, cast.context.BodyBeyondKeptHits(*body, c.result, hits, order)) << c.what;
    EXPECT_EQ(c.length, cast.Query().length) << c.what;
  }
  {
    // A ray from inside the body's box: distance 0, tested unless the farthest kept hit
    // lies at 0 too.
    CastRay ray;
    ray.origin[0] = 0.5f;
    ray.length = 20.0f;
    Cast<CastRay> cast(ray, 2);
    body->state->bounds = {{0, -1, -1}, {1, 1, 1}};
    // The distance 0 is less than the farthest kept hit at 6, so the body must still be tested.
    EXPECT_FALSE(cast.context.BodyBeyondKeptHits(*body, full, hits, order));
    // With both hits at 0 the body can't be nearer than the farthest one, so the equal distance is
    // enough to skip it.
    hits.data[0].distance = 0.0f;
    hits.data[1].distance = 0.0f;
    EXPECT_TRUE(cast.context.BodyBeyondKeptHits(*body, full, hits, order));
  }
  hits.Free();
  order.Free();

  // A capsule (axis y, half height 2, radius 0.5) under a shape turned a quarter about z.
  const Transform turned = TurnedAboutZ(1.5707964f, 1, 0, 0);
  CastCapsule capsule;
  capsule.centre[0] = 1;
  capsule.centre[1] = 2;
  capsule.centre[2] = 3;
  capsule.halfHeight = 2.0f;
  capsule.radius = 0.5f;
  capsule.length = 7.0f;
  Cast<CastCapsule> capsuleCast(capsule);
  capsuleCast.context.MoveCapsuleToShapeFrame(turned, capsule);
  const CastCapsule& local = capsuleCast.Query();
  // Traced back through the turn: the centre (1, 2, 3) less the translation is (0, 2, 3), and its
  // products with the rows give (2, 0, 3). The capsule's y axis becomes x, so the half size there
  // is 2 + 0.5 = 2.5 and 0.5 elsewhere. The bounds have to be rebuilt, not carried over.
  const f32 axis[3] = {1, 0, 0}, centre[3] = {2, 0, 3}, direction[3] = {0, -1, 0}, half[3] = {2.5f, 0.5f, 0.5f};
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_NEAR(axis[i], local.axis[i], 1e-6f);
    EXPECT_NEAR(centre[i], local.centre[i], 1e-6f);
    EXPECT_NEAR(direction[i], local.direction[i], 1e-6f);
    EXPECT_NEAR(centre[i] - half[i], local.bounds.lower[i], 1e-6f);
    EXPECT_NEAR(centre[i] + half[i], local.bounds.upper[i], 1e-6f);
  }
  // A turn and a shift keep distances, so the travel length and the half height must come through
  // exactly.
  EXPECT_EQ(7.0f, local.length);
  EXPECT_EQ(2.0f, local.halfHeight);

  // A box of half extents (1, 2, 3), itself turned a quarter about z, under the same
  // shape: turned back, its axes are the shape's and its box the plain one.
  CastBox box;
  box.rotation[0] = turned.rotation.r0;
  box.rotation[1] = turned.rotation.r1;
  box.rotation[2] = turned.rotation.r2;
  // The same point as the shape's translation, so the box is centred on the origin in the shape's
  // frame and its bounds are plus and minus the half extents.
  box.centre = {1, 0, 0, 0};
  box.halfExtents[0] = 1;
  box.halfExtents[1] = 2;
  box.halfExtents[2] = 3;
  Cast<CastBox> boxCast(box);
  boxCast.context.MoveBoxToShapeFrame(turned, box);
  const CastBox& localBox = boxCast.Query();
  for (u32 j = 0; j < 3; ++j)
    for (u32 i = 0; i < 3; ++i) EXPECT_NEAR(i == j ? 1.0f : 0.0f, localBox.rotation[j][i], 1e-6f);
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_NEAR(-box.halfExtents[i], localBox.bounds.lower[i], 1e-6f);
    EXPECT_NEAR(box.halfExtents[i], localBox.bounds.upper[i], 1e-6f);
  }
}

// The three swept forms from the origin along +x against a box of half extents (1, 2, 1)
// turned a quarter about z and placed at x = 10 (its world box reaches back to x = 8):
// each front reaches it after 7.5, on the face at x = 8 facing -x.
TEST_F(MotionCastAdapters, CollectAdaptersRecordWorldHits) {
  const Transform placed = TurnedAboutZ(1.5707964f, 10, 0, 0);
  BoxShape target(1.0f, 2.0f, 1.0f);
  for (u32 form : {CastCode::kSphere, CastCode::kCapsule, CastCode::kBox}) {
    SCOPED_TRACE(form);
    CastHit first[4] = {};
    // Takes the ranking of the kept hits, as indices into first; with a single hit expected,
    // first[0] can be read directly below.
    u16 order[4] = {};
    u32 count = 0;
    bool hit = false, any = false;
    if (form == CastCode::kSphere) {
      const CastSphere world = SphereQuery(0, 0, 0, 0.5f, 1, 0, 0, 20);
      Cast<CastSphere> cast(world, 4);
      // Must come before collecting: the collect call tests the stored query against the unplaced
      // shape and uses the transform to carry the results back to world space.
      cast.context.MoveSphereToShapeFrame(placed, world);
      hit = cast.context.CollectSphereHits(body, 2, target, placed, nullptr, nullptr, first, order, &count);
      any = cast.context.AnySphereHit(target, placed, nullptr);
    } else if (form == CastCode::kCapsule) {
      CastCapsule world;
      // The capsule lies along y, across its travel, so the half height doesn't move its front: 8
      // - 0.5 = 7.5, as for the sphere.
      world.halfHeight = 1.0f;
      world.radius = 0.5f;
      world.length = 20.0f;
      Cast<CastCapsule> cast(world, 4);
      cast.context.MoveCapsuleToShapeFrame(placed, world);
      hit = cast.context.CollectCapsuleHits(body, 2, target, placed, nullptr, nullptr, first, order, &count);
      any = cast.context.AnyCapsuleHit(target, placed, nullptr);
    } else {
      CastBox world;
      world.halfExtents[0] = world.halfExtents[1] = world.halfExtents[2] = 0.5f;
      world.length = 20.0f;
      Cast<CastBox> cast(world, 4);
      cast.context.MoveBoxToShapeFrame(placed, world);
      hit = cast.context.CollectBoxHits(body, 2, target, placed, nullptr, nullptr, first, order, &count);
      any = cast.context.AnyBoxHit(target, placed, nullptr);
    }
    ASSERT_TRUE(hit);
    EXPECT_TRUE(any);
    ASSERT_EQ(1u, count);
    EXPECT_NEAR(7.5f, first[0].distance, 2e-3f);
    EXPECT_NEAR(8.0f, first[0].point[0], 2e-3f);
    // In the shape's own frame the face that is hit points along y; -x is correct just after the
    // turn back to world space.
    EXPECT_NEAR(-1.0f, first[0].normal[0], 1e-3f);
    EXPECT_EQ(body, first[0].body);
    EXPECT_EQ(group, first[0].group);
    EXPECT_EQ(2u, first[0].shapeIndex);
    // A box is convex and has no feature to name.
    EXPECT_EQ(-1, first[0].featureIndex);
    EXPECT_EQ(target.material, first[0].material);
  }
}

// Hits through RayCastHits, kept as cast hits, are the shape's own RayCast carried into
// world space, for every kind; RayCastAny answers whether there is one.
TEST_F(MotionCastAdapters, RayAdapterMatchesTheShapesOwnRayCast) {
  const Transform placed = TurnedAboutZ(0.6f, 3, -2, 1);
  struct Ray {
    f32 origin[3];
    f32 direction[3];
  };
  const f32 s = std::sqrt(1.0f / 3.0f);
  // The first ray goes straight down. The second reaches (3, -2, 1), the shape's origin, after 4
  // units along each axis. The third passes at z = 8, above the tops at 1 + 1 = 2, so the miss is
  // compared as well.
  const Ray rays[] = {{{3.2f, -1.9f, 8}, {0, 0, -1}}, {{-1, -6, 5}, {s, s, -s}}, {{3, -2, 8}, {1, 0, 0}}};
  for (u32 kind = 0; kind < kTargetKinds; ++kind) {
    ShapePtr target = MakeTarget(kind);
    ASSERT_NE(nullptr, target);
    u32 total = 0;
    for (const Ray& r : rays) {
      // The exit flag of the cast corresponds to the two-sided flag of the shape's own query; the
      // two must be switched together or the counts differ.
      for (u32 flags : {0u, CastOptions::kExitHits}) {
        SCOPED_TRACE(testing::Message() << kTargetNames[kind] << " flags " << flags << " ray " << r.origin[0]);
        CastRay world;
        std::copy(r.origin, r.origin + 3, world.origin);
        std::copy(r.direction, r.direction + 3, world.direction);
        world.length = 30.0f;
        Cast<CastRay> cast(world, 8, flags);
        cast.context.MoveRayToShapeFrame(placed, world);

        RayQuery query;
        query.flags = flags ? RayQuery::kTwoSided : 0;
        query.ray.length = 30.0f;
        // The ray is read back from the cast, where it is already in the shape's frame, so both
        // paths start from identical numbers.
        std::copy(cast.Query().origin, cast.Query().origin + 3, query.ray.origin);
        std::copy(cast.Query().direction, cast.Query().direction + 3, query.ray.direction);
        RayHitList own;
        const bool hitsOwn = target->RayCast(query, own);
        // The cast ranks its hits by distance, while no order is assumed for the shape's own list,
        // so that list is sorted before they are paired.
        std::sort(own.data, own.data + own.count,
                  [](const RayHit& a, const RayHit& b) { return a.distance < b.distance; });

        CastHit first[8] = {};
        u16 order[8] = {};
        u32 count = 0;
        EXPECT_EQ(hitsOwn, cast.context.CollectRayHits(body, 1, *target, placed, nullptr, nullptr, first, order,
                                                       &count));
        EXPECT_EQ(hitsOwn, cast.context.AnyRayHit(*target, placed, nullptr));
        // Stops here on a difference, since the loop below reads both lists up to the same count.
        ASSERT_EQ(own.count, count);
        total += count;
        for (u32 k = 0; k < count; ++k) {
          const CastHit& h = first[order[k]];
          const RayHit& o = own[k];
          // Moving the ray into the shape's frame keeps lengths, so the distance passes through
          // unchanged and is compared exactly. Points and normals are turned, and get a tolerance.
          EXPECT_EQ(o.distance, h.distance);
          EXPECT_EQ(o.feature, h.featureIndex);
          EXPECT_EQ(o.material, h.material);
          const Matrix33& m = placed.rotation;
          for (u32 i = 0; i < 3; ++i) {
            // The local point carried to world space by hand, as the weighted sum of the rows plus
            // the translation. The normal on the next line is turned but not shifted.
            const f32 point = o.point[0] * m.r0[i] + o.point[1] * m.r1[i] + o.point[2] * m.r2[i] + placed.translation[i];
            const f32 normal = o.normal[0] * m.r0[i] + o.normal[1] * m.r1[i] + o.normal[2] * m.r2[i];
            EXPECT_NEAR(point, h.point[i], 1e-5f);
            EXPECT_NEAR(normal, h.normal[i], 1e-5f);
            // The world point lies on the world ray at the distance.
            EXPECT_NEAR(r.origin[i] + r.direction[i] * h.distance, h.point[i], 1e-3f);
          }
        }
      }
    }
    // Two rays through the top, each once plain and once with exits.
    EXPECT_GE(total, 4u) << kTargetNames[kind];
  }
}

// Checks the limit on overlap hits in three settings: contacts already found by a proximity query,
// contacts or a plain yes from an agent, and pairs for which no agent answers.
TEST_F(MotionCastAdapters, ProximityAndPrimitiveAdapters) {
  // A sphere over an interior corner of a flat heightfield meets several triangles; with
  // room for 3 more hits only the first 3 become overlap hits, in world space.
  ShapePtr field = MakeTarget(kFieldTarget);
  const Transform placed = TurnedAboutZ(0.0f, 0, 0, 10);
  const f32 cornerX = -0.5f;
  CastSphere world = SphereQuery(cornerX, 0.0f, 13.0f, 0.5f, 0, 0, -1, 5);
  Cast<CastSphere> cast(world, 30);
  cast.context.MoveSphereToShapeFrame(placed, world);
  ContactPoint contacts[30];
  // The same sphere in the field's frame: 13 - 10 = 3. Its gap to the top is 3 - 1 - 0.5 = 1.5,
  // the distance expected below.
  const ConvexPoint local = {{cornerX, 0.0f, 3.0f, 0.0f}};
  const u32 found = cast.context.ProximitySphere(*field, local, 0.5f, contacts);
  // At least four contacts are needed, or the room for three would not cut anything off.
  ASSERT_GE(found, 4u);
  std::vector<OverlapHit> hits(30);
  // The count is where the next hit goes. Starting at 27 with a maximum of 30 leaves slots 27, 28
  // and 29.
  u32 count = 27;
  EXPECT_TRUE(cast.context.CollectSphereOverlaps(body, 0, *field, placed, nullptr, contacts, hits.data(), nullptr,
                                                 &count));
  EXPECT_EQ(30u, count);
  for (u32 k = 27; k < 30; ++k) {
    EXPECT_EQ(2047u, hits[k].validMask);
    EXPECT_NEAR(11.0f, hits[k].pointOnTarget[2], 1e-4f);  // the field's top carried up by 10
    EXPECT_NEAR(1.5f, hits[k].distance, 1e-4f);
  }
  // The count is now at the maximum, so no hit is added and the answer is false although the
  // contacts are there.
  EXPECT_FALSE(cast.context.CollectSphereOverlaps(body, 0, *field, placed, nullptr, contacts, hits.data(), nullptr,
                                                  &count));
  EXPECT_FALSE(cast.context.CollectSphereOverlaps(body, 0, *field, placed, nullptr, nullptr, hits.data(), nullptr,
                                                  &count));

  // ShapeOverlap through a scripted sphere-sphere agent.
  CollisionAgentMatrix matrix;
  ScriptedAgent* agent = new ScriptedAgent();
  // Kind 2 is the sphere, and a pair's cell is its first kind times the row size plus its second.
  // The cell is written directly and the matrix is not built, so the scripted agent is what
  // answers this pair.
  matrix.cells[2 * CollisionAgentMatrix::kTypes + 2] = agent;
  ShapePtr sphere = MakeTarget(kSphereTarget);
  CastPrimitive primitive;
  primitive.selector = CastPrimitive::kSphere;
  // The two centres are 1 apart and the target's radius is 1, so the pair overlaps in the real
  // test at the end as well.
  primitive.transform = TurnedAboutZ(0.0f, 4, 0, 0);
  const Transform target = TurnedAboutZ(0.0f, 5, 0, 0);
  struct Case {
    const char* what;
    u32 flags;
    u32 maximum;
    u32 count;  // the working count before
    bool found;
    u32 after;
    u32 capacity;  // handed to CollectContacts (0: not called)
  };
  // In the first case there is room for one hit, yet the agent is offered 2; its second contact is
  // then dropped and the count stops at 3. In the second case there is room for three, the agent
  // gives its two contacts and the count goes from 2 to 4. A bare query adds one hit and doesn't
  // ask for contacts.
  const Case cases[] = {
      {"contacts, room for 1 of 2", CastOptions::kCollectContacts, 3, 2, true, 3, 2},
      {"contacts, room for 3", CastOptions::kCollectContacts | CastOptions::kNoMerge, 5, 2, true, 4, 3},
      {"bare, room", 0, 3, 1, true, 2, 0},
      {"bare, full", 0, 3, 3, false, 3, 0},
  };
  for (const Case& c : cases) {
    Cast<CastPrimitive> shapeCast(primitive, c.maximum, c.flags);
    // These two words must reach the agent as its mask and its required bits; the values differ so
    // that a swap would show.
    shapeCast.typed.entry.options.words[6] = 0x30;
    shapeCast.typed.entry.options.words[7] = 0x10;
    agent->lastCapacity = 0;
    std::vector<OverlapHit> out(8);
    u32 n = c.count;
    ContactPoint buffer[8];
    EXPECT_EQ(c.found, shapeCast.context.CollectPrimitiveOverlaps(body, 6, *sphere, target, &matrix, buffer,
                                                                   out.data(), nullptr, &n))
        << c.what;
    EXPECT_EQ(c.after, n) << c.what;
    EXPECT_EQ(c.capacity, agent->lastCapacity) << c.what;
    EXPECT_EQ(0x30u, agent->lastMask);
    EXPECT_EQ(0x10u, agent->lastRequired);
    EXPECT_EQ(ShapeKind::kSphere, agent->lastQueryKind);
    EXPECT_EQ(4.0f, agent->lastQueryX);
    EXPECT_EQ(5.0f, agent->lastTargetX);
    if (c.flags & CastOptions::kCollectContacts) {
      // The merge setting handed to the agent is the opposite of the cast's flag.
      EXPECT_EQ(c.flags & CastOptions::kNoMerge ? 0 : 1, agent->lastMerge) << c.what;
      EXPECT_EQ(2039u, out[c.count].validMask);
      // The agent's 4 comes through unchanged although the target is at x = 5: applying the
      // transform again would give 9.
      EXPECT_EQ(4.0f, out[c.count].pointOnTarget[0]);  // the agent's contacts are in world space
    } else if (c.found) {
      EXPECT_EQ(7u, out[c.count].validMask);
      EXPECT_EQ(6u, out[c.count].shapeIndex);
    }
    // There is no list to fill here, so the answer is yes even in the case where collecting finds
    // the list full.
    EXPECT_TRUE(shapeCast.context.AnyPrimitiveOverlap(*sphere, target, &matrix));
  }

  // No matrix, an empty entry, or an agent that answers nothing: nothing found.
  {
    Cast<CastPrimitive> shapeCast(primitive, 3, CastOptions::kCollectContacts);
    std::vector<OverlapHit> out(3);
    ContactPoint buffer[3];
    u32 n = 0;
    EXPECT_FALSE(shapeCast.context.CollectPrimitiveOverlaps(body, 0, *sphere, target, nullptr, buffer, out.data(),
                                                            nullptr, &n));
    EXPECT_FALSE(shapeCast.context.AnyPrimitiveOverlap(*sphere, target, nullptr));
    CollisionAgentMatrix empty;
    EXPECT_FALSE(shapeCast.context.CollectPrimitiveOverlaps(body, 0, *sphere, target, &empty, buffer, out.data(),
                                                            nullptr, &n));
    EXPECT_FALSE(shapeCast.context.AnyPrimitiveOverlap(*sphere, target, &empty));
    empty.Build();
    // Replaces one pair of a built matrix with a plain base agent, so the lookup succeeds but the
    // agent reports nothing.
    ASSERT_TRUE(empty.SetAgent(2, 2, new CollisionAgent()));
    EXPECT_FALSE(shapeCast.context.CollectPrimitiveOverlaps(body, 0, *sphere, target, &empty, buffer, out.data(),
                                                            nullptr, &n));
    EXPECT_FALSE(shapeCast.context.AnyPrimitiveOverlap(*sphere, target, &empty));
    // The same count went through the three attempts above, so none of them added a hit.
    EXPECT_EQ(0u, n);
  }
  // The built matrix's own sphere pair finds the overlap.
  {
    Cast<CastPrimitive> shapeCast(primitive, 3, CastOptions::kCollectContacts);
    std::vector<OverlapHit> out(3);
    ContactPoint buffer[3];
    u32 n = 0;
    CollisionAgentMatrix built;
    built.Build();
    EXPECT_TRUE(shapeCast.context.CollectPrimitiveOverlaps(body, 0, *sphere, target, &built, buffer, out.data(),
                                                           nullptr, &n));
    EXPECT_TRUE(shapeCast.context.AnyPrimitiveOverlap(*sphere, target, &built));
    // Two spheres meet in one contact, so a real agent adds exactly one hit.
    EXPECT_EQ(1u, n);
  }
}

// The ray's gather: the world's broad phase with a zero query box and the cast's filter
// words; the least cloth query finds nothing.
TEST_F(MotionCastAdapters, RayGatherAndClothQuery) {
  World* world = nullptr;
  ASSERT_NE(nullptr, *CreateWorld(&world, "gather"));
  StaticBody* off = StaticBody::Create("off");
  ASSERT_NE(nullptr, off);
  ASSERT_TRUE(group->AddBody(off));
  const Transform at = TurnedAboutZ(0.0f, 0, 0, 0);
  ASSERT_GE(body->AddShape(new SphereShape(1.0f), at), 0);
  ASSERT_GE(off->AddShape(new SphereShape(1.0f), at), 0);
  body->SetTransform(TurnedAboutZ(0.0f, 5, 0, 0));
  // This sphere covers y from 2 to 4 and the ray runs along y = 0, so it must not become a
  // candidate. The other covers x from 4 to 6, within the ray's length of 10.
  off->SetTransform(TurnedAboutZ(0.0f, 5, 3, 0));
  WorldAddBodyGroup(world, group, false);

  CastRay ray;
  ray.direction[0] = 1.0f;
  ray.length = 10.0f;
  // The same ray is registered with filter words that pass everything and then nothing, which
  // shows that the entry's words reach the broad phase.
  for (u32 words : {~0u, 0u}) {
    CastList list;
    CastRegistration registration;
    registration.broadPhase = world->broadPhase;
    registration.options.words[2] = registration.options.words[3] = words;
    registration.maxHits = 1;
    ASSERT_NE(0u, list.rayCast.AddEntry(list, registration, ray));
    // The gather reads the broad phase, so it is enclosed in a begin and end pair.
    world->broadPhase->BeginQueries(true);
    PtrArray<BodyState> candidates;
    CastBatch::GatherRayCandidates(list.rayCast.entries.data[0], candidates);
    world->broadPhase->EndQueries();
    if (words) {
      ASSERT_EQ(1u, candidates.count);
      // Candidates are the bodies' states, not the bodies themselves.
      EXPECT_EQ(body->state, candidates.data[0]);
    } else {
      EXPECT_EQ(0u, candidates.count);
    }
    candidates.Free();
    list.Destroy();
  }
  // An entry that was not registered has no broad phase to ask, and gathering with it must simply
  // find nothing.
  TypedCastEntry<CastRay> detached{};
  ::new (static_cast<void*>(detached.shape)) CastRay(ray);
  PtrArray<BodyState> none;
  CastBatch::GatherRayCandidates(detached, none);
  EXPECT_EQ(0u, none.count);

  Cast<CastRay> cast(ray, 4);
  ClothRayQuery cloth(cast.typed.entry, *body);
  // The query holds the ray in the body's frame: the body is at x = 5, so the origin 0 becomes -5.
  EXPECT_EQ(-5.0f, cloth.origin[0]);
  // The limit is read from the entry without the active bit that shares its word.
  EXPECT_EQ(4u, cloth.maxHits);
  CastHit first[4];
  u16 order[4];
  u32 count = 0;
  EXPECT_FALSE(cloth.CollectHits(first, order, &count));  // no triangle source
  EXPECT_EQ(0u, count);
  EXPECT_FALSE(cloth.AnyHit());

  // The group leaves the world before the world is destroyed; it belongs to the fixture, which
  // deletes it in TearDown.
  WorldRemoveBodyGroup(group);
  DestroyWorld(&world);
}

// A triangle source over a list of triangles, each a square's half at a given height
// across the ray's path (x = 0 plane crossing), that answers its candidates in list order
// and counts how it was asked.
class FakeCloth final : public ClothCollidable {
 public:
  explicit FakeCloth(const std::vector<f32>& heights) {
    for (f32 x : heights) {
      const u32 base = static_cast<u32>(points.size());
      // The corners (-1, -1), (1, -1) and (0, 1) in y and z surround the x axis, so a ray along it
      // hits at a distance equal to the height.
      points.push_back({x, -1, -1, 0});
      points.push_back({x, 1, -1, 0});
      points.push_back({x, 0, 1, 0});
      for (u32 k = 0; k < 3; ++k) indices.push_back(static_cast<u16>(base + k));
      groups.push_back(0);
    }
    // Taken after the loop, since adding points can move the vector's storage. For the same reason
    // no test adds points later, and the moved ones are changed in place.
    vertices = points.data();
  }
  u32 TriangleCount() const override { return static_cast<u32>(groups.size()); }
  // Counts the triangles actually looked at and returns the triangle's group, which the skip table
  // is checked against.
  u32 GetTriangle(u32 t, u32* i0, u32* i1, u32* i2) const override {
    ++fetched;
    *i0 = indices[3 * t];
    *i1 = indices[3 * t + 1];
    *i2 = indices[3 * t + 2];
    return groups[t];
  }
  // Ignores the ray and offers the triangles from 0 up to the capacity, so sorting out misses and
  // distances is left to the query under test.
  u32 TrianglesCrossingRay(const f32*, const f32*, f32, u16* out, u32 capacity) const override {
    capacities.push_back(capacity);
    const u32 n = std::min(TriangleCount(), capacity);
    for (u32 t = 0; t < n; ++t) out[t] = static_cast<u16>(t);
    return n;
  }
  std::vector<Vector4> points;
  std::vector<u16> indices;
  std::vector<u8> groups;
  // Mutable, like the list below it, because the overridden methods that record into them are
  // const.
  mutable u32 fetched = 0;
  mutable std::vector<u32> capacities;
};

// The cloth ray query over fake triangle sources: a ray from the origin along +x, whose
// triangles stand across it at the given distances.
TEST_F(MotionCastAdapters, ClothRayHits) {
  CastRay ray;
  ray.direction[0] = 1.0f;
  ray.length = 100.0f;
  body->SetTransform(TurnedAboutZ(0.0f, 0, 0, 0));
  // Runs one collection and returns the hits in ranked order, reading the results through the
  // order array since they are not stored by distance.
  auto hitsOf = [&](FakeCloth& source, u32 capacity, std::vector<f32>* distances, std::vector<s32>* features) {
    Cast<CastRay> cast(ray, capacity);
    body->cloth = &source;
    ClothRayQuery query(cast.typed.entry, *body);
    std::vector<CastHit> results(std::max(capacity, 1u));
    std::vector<u16> order(std::max(capacity, 1u));
    u32 count = 0;
    const bool hit = query.CollectHits(results.data(), order.data(), &count);
    for (u32 j = 0; j < count; ++j) {
      distances->push_back(results[order[j]].distance);
      features->push_back(results[order[j]].featureIndex);
    }
    // The source is a local of the calling block and the body outlives it, so the pointer is
    // cleared before that block ends.
    body->cloth = nullptr;
    return hit;
  };
  {
    SCOPED_TRACE("capacity 2 with hits at 5, 3, 4 keeps 3 and 4, nearest first");
    // 5 and 3 fill the list, then 4 pushes out the 5, leaving triangles 1 and 2.
    FakeCloth source({5, 3, 4});
    std::vector<f32> d;
    std::vector<s32> f;
    EXPECT_TRUE(hitsOf(source, 2, &d, &f));
    EXPECT_EQ((std::vector<f32>{3, 4}), d);
    EXPECT_EQ((std::vector<s32>{1, 2}), f);
  }
  {
    SCOPED_TRACE("a full list: a farther hit is dropped, an equal one goes first");
    // Triangles 0 and 1 fill the list with 2 and 6, and 9 is too far. The last triangle, again at
    // 2, is placed before its equal and pushes out the 6, hence the features 3, 0.
    FakeCloth source({2, 6, 9, 2});
    std::vector<f32> d;
    std::vector<s32> f;
    EXPECT_TRUE(hitsOf(source, 2, &d, &f));
    EXPECT_EQ((std::vector<f32>{2, 2}), d);
    EXPECT_EQ((std::vector<s32>{3, 0}), f);
  }
  {
    SCOPED_TRACE("a group marked in the skip table is never reported; beyond the length no hit");
    FakeCloth source({3, 4, 200});
    // Group 2 is the one set in the skip table, so the triangle at 3 is left out although it is
    // nearest. The one at 200 is beyond the ray's length of 100.
    source.groups[0] = 2;
    const u8 skip[3] = {0, 0, 1};
    source.skipTable = skip;
    source.hasSkipTable = 1;
    std::vector<f32> d;
    std::vector<s32> f;
    EXPECT_TRUE(hitsOf(source, 4, &d, &f));
    EXPECT_EQ((std::vector<f32>{4}), d);
  }
  {
    SCOPED_TRACE("a first-hit query stops at the first triangle tested that the ray hits");
    FakeCloth source({8, 5, 2});
    // Its y values become 5 to 7, clear of the ray, while it still comes first among the
    // candidates. The query therefore has to go past a miss before it finds a hit.
    source.points[0].y = 5.0f;  // triangle 0 moved off the ray
    source.points[1].y = 6.0f;
    source.points[2].y = 7.0f;
    Cast<CastRay> cast(ray, 0);
    body->cloth = &source;
    ClothRayQuery query(cast.typed.entry, *body);
    EXPECT_TRUE(query.AnyHit());
    EXPECT_EQ(2u, source.fetched);  // triangle 1 answered, though triangle 2 is nearer
    body->cloth = nullptr;
  }
  {
    SCOPED_TRACE("exactly 64 candidates make the second, unbounded collection");
    std::vector<f32> heights(70, 50.0f);
    // The nearest triangle is the last one, outside the first 64 candidates, so the right answer
    // depends on the second collection.
    heights[69] = 1.0f;
    FakeCloth source(heights);
    std::vector<f32> d;
    std::vector<s32> f;
    EXPECT_TRUE(hitsOf(source, 1, &d, &f));
    // A first answer that fills its 64 places may have been cut off, so the query asks again with
    // room for the full triangle count, 70.
    EXPECT_EQ((std::vector<u32>{64, 70}), source.capacities);
    EXPECT_EQ((std::vector<s32>{69}), f);
    FakeCloth few(std::vector<f32>(63, 50.0f));
    EXPECT_TRUE(hitsOf(few, 1, &d, &f));
    // 63 candidates leave a place free, which proves the first answer complete, and no second call
    // is made.
    EXPECT_EQ((std::vector<u32>{64}), few.capacities);
  }
}

}  // namespace
