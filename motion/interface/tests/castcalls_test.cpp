/*
 * Tests the cast and overlap calls on a world with one rigid body that carries a sphere, a
 * capsule, a box and a hull, all at the same turned placement. The fixture builds this scene for
 * each test, and each test registers its casts in a manager slot of its own and then reads
 * entries, handles and counts straight from that slot. Covered are refused geometry, the stored
 * bounds and option words, casts taken from a body's shapes, casts on listed groups, and the way
 * from registration through CastExecuteAll to results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "motion/interface/bodycalls.h"
#include "motion/interface/castcalls.h"
#include "motion/interface/shapecalls.h"
#include "motion/interface/worldcalls.h"
#include "motion/query/castmanager.h"
#include "motion/runtime/services.h"
#include "motion/runtime/tests/countingallocator.h"
#include "motion/world/bodygroup.h"
#include "motion/world/dynamictreebroadphase.h"
#include "motion/world/world.h"

namespace {

using Motion::Body;
using Motion::BodyGroup;
using Motion::CastHandle;
using Motion::CastList;

// A descriptor of a kind no call knows.
struct UnknownDescriptor final : Motion::CastDescriptor {
  u32 Kind() const override { return 7; }
};

// A quarter turn about x: rows (1, 0, 0), (0, 0, 1), (0, -1, 0).
const f32 kTurnedAboutX[12] = {1, 0, 0, 0, 0, 1, 0, -1, 0, 5, 6, 7};

// Set-up goes from library to world, groups, body and shapes; tear-down destroys the groups before
// the world and stops the library last, since the destroy calls still need it.
class MotionCastCalls : public RunningMotionLibrary {
 protected:
  void SetUp() override {
    RunningMotionLibrary::SetUp();
    Motion::CreateWorld(&world, nullptr);
    Motion::CreateBodyGroup(&group, nullptr);
    Motion::CreateBodyGroup(&otherGroup, nullptr);
    // The body is created in group and has no destroy call of its own; tear-down destroys only the
    // groups and the world.
    Motion::CreateRigidBody(&body, nullptr, group);
    Motion::ShapeHandle shape;
    Motion::BodyAddSphereShape(&shape, nullptr, 0.5f, body, kTurnedAboutX);
    Motion::BodyAddCapsuleShape(&shape, nullptr, 2.0f, 0.25f, body, kTurnedAboutX);
    const f32 half[3] = {1, 2, 3};
    Motion::BodyAddBoxShape(&shape, nullptr, half, body, kTurnedAboutX);
    // Four points that do not share a plane, the fewest that give a hull.
    const f32 points[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    Motion::BodyAddConvexHullShape(&shape, nullptr, points, 4, body, kTurnedAboutX, 0.0f);
    // The tests name shapes by entry index in the order added: 0 sphere, 1 capsule, 2 box, 3 hull.
    // If one add failed, those indices would mean other shapes, so set-up stops here.
    ASSERT_EQ(4u, Motion::BodyGetShapeCount(body));
    Motion::WorldAddBodyGroup(world, group, false);
    Motion::WorldAddBodyGroup(world, otherGroup, false);
  }
  void TearDown() override {
    Motion::DestroyBodyGroup(&group);
    Motion::DestroyBodyGroup(&otherGroup);
    Motion::DestroyWorld(&world);
    RunningMotionLibrary::TearDown();
  }
  static CastList& Slot(u32 index) { return *Motion::g_CastManager->Slot(index); }
  // Valid as it stands, with a unit direction along z and a positive length, so a test can spoil
  // one field and know what caused the refusal.
  static Motion::RayDescriptor Ray() {
    Motion::RayDescriptor ray;
    ray.direction[2] = 1.0f;
    ray.length = 10.0f;
    return ray;
  }
  // Centre (1, 0, 0) and radius 0.5 give the x bounds 0.5 to 1.5 that are checked later.
  static Motion::SphereSweepDescriptor Sphere() {
    Motion::SphereSweepDescriptor sphere;
    sphere.centre[0] = 1.0f;
    sphere.radius = 0.5f;
    sphere.direction[1] = -1.0f;
    sphere.length = 2.0f;
    return sphere;
  }
  CastHandle Sweep(u32 index, const Motion::CastDescriptor& d, u32 flags = 4,
                   const Motion::CastQuery* query = nullptr) {
    // A start value other than 0 makes a returned 0 prove that the call wrote the refusal itself.
    CastHandle handle = 0xDEAD;
    Motion::CastCreate(&handle, index, world, &d, flags, query);
    return handle;
  }
  CastHandle Overlap(u32 index, const Motion::CastDescriptor& d) {
    CastHandle handle = 0xDEAD;
    Motion::OverlapCreate(&handle, index, world, &d, 4, nullptr);
    return handle;
  }
  static void ExpectBounds(const std::vector<f32>& expected, const Motion::CastBounds& b) {
    // Flattened to lower x, y, z and then upper x, y, z, the order in which the expected lists are
    // written.
    const f32 got[6] = {b.lower[0], b.lower[1], b.lower[2], b.upper[0], b.upper[1], b.upper[2]};
    for (u32 i = 0; i < 6; ++i) EXPECT_NEAR(expected[i], got[i], 1e-5f) << i;
  }

  Motion::World* world = nullptr;
  BodyGroup* group = nullptr;
  // Has no bodies. It serves as the excluded group in one test and as the second listed group in
  // another.
  BodyGroup* otherGroup = nullptr;
  Body* body = nullptr;
};

// Geometry that its validity test refuses registers nothing and is counted.
TEST_F(MotionCastCalls, InvalidGeometryGivesHandleZero) {
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  struct Case {
    const char* name;
    // A plain function pointer, which works because the lambdas capture nothing; the NaN is
    // therefore passed in as an argument.
    void (*change)(Motion::RayDescriptor& ray, Motion::SphereSweepDescriptor& sphere,
                   Motion::BoxSweepDescriptor& box, f32 nan);
    bool valid;
  };
  // Each case changes one field of one descriptor and leaves the other two valid. The first two
  // rows bracket the tolerance on a unit direction: 1.00004 passes and 1.0001 does not. Negating
  // transform[8], row 2 column 2, mirrors the box's axes.
  const Case cases[] = {
      {"ray direction 1.00004", [](auto& r, auto&, auto&, f32) { r.direction[2] = 1.00004f; }, true},
      {"ray direction 1.0001", [](auto& r, auto&, auto&, f32) { r.direction[2] = 1.0001f; }, false},
      {"ray length 0", [](auto& r, auto&, auto&, f32) { r.length = 0.0f; }, false},
      {"ray origin NaN", [](auto& r, auto&, auto&, f32 n) { r.origin[1] = n; }, false},
      {"sphere radius 0", [](auto&, auto& s, auto&, f32) { s.radius = 0.0f; }, false},
      {"sphere centre NaN", [](auto&, auto& s, auto&, f32 n) { s.centre[0] = n; }, false},
      {"sphere direction NaN", [](auto&, auto& s, auto&, f32 n) { s.direction[1] = n; }, false},
      {"box left-handed", [](auto&, auto&, auto& b, f32) { b.transform[8] = -1.0f; }, false},
      {"box half extent NaN", [](auto&, auto&, auto& b, f32 n) { b.halfExtents[1] = n; }, false},
      {"box rotation NaN", [](auto&, auto&, auto& b, f32 n) { b.transform[4] = n; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Motion::RayDescriptor ray = Ray();
    Motion::SphereSweepDescriptor sphere = Sphere();
    Motion::BoxSweepDescriptor box;
    // The transform stays at its default, which has to be a valid placement: the ray and sphere
    // cases expect this box to register.
    box.halfExtents[0] = box.halfExtents[1] = box.halfExtents[2] = 1.0f;
    box.direction[0] = 1.0f;
    box.length = 1.0f;
    c.change(ray, sphere, box, nan);
    // The cases share one slot and one counter, so the checks compare differences, not totals.
    const u32 before = Motion::CastGetInvalidCount();
    const u32 entries = Motion::g_CastManager->Slot(0)->rayCast.entries.count +
                        Slot(0).sphereCast.entries.count + Slot(0).boxCast.entries.count;
    const CastHandle handles[3] = {Sweep(0, ray), Sweep(0, sphere), Sweep(0, box)};
    const u32 refused = (handles[0] == 0) + (handles[1] == 0) + (handles[2] == 0);
    EXPECT_EQ(c.valid ? 0u : 1u, refused);
    EXPECT_EQ(refused, Motion::CastGetInvalidCount() - before);
    // The three lists together grow by one for each accepted descriptor: by 3 in the valid case
    // and by 2 in the others.
    EXPECT_EQ(entries + 3 - refused,
              Slot(0).rayCast.entries.count + Slot(0).sphereCast.entries.count + Slot(0).boxCast.entries.count);
  }
}

TEST_F(MotionCastCalls, RegistrationWritesTheEntryAndTheHandle) {
  // The first cast of each list has index 0 and its kind; the handle carries the next
  // generation (modulo 512) and the world slot.
  Slot(3).generation = 511;
  Motion::CapsuleSweepDescriptor capsule;
  capsule.centre[2] = 1.0f;
  // (0.6, 0.8, 0) has length 1, as 0.36 + 0.64 = 1, and reaches along two axes, so the bounds
  // check covers a slanted capsule.
  capsule.axis[0] = 0.6f;
  capsule.axis[1] = 0.8f;
  capsule.halfHeight = 2.0f;
  capsule.radius = 0.5f;
  capsule.direction[0] = 1.0f;
  capsule.length = 3.0f;
  Motion::BoxSweepDescriptor box;
  for (u32 i = 0; i < 12; ++i) box.transform[i] = kTurnedAboutX[i];
  box.halfExtents[0] = 1.0f;
  box.halfExtents[1] = 2.0f;
  box.halfExtents[2] = 3.0f;
  box.direction[2] = 1.0f;
  box.length = 1.0f;
  Motion::SphereOverlapDescriptor sphereOverlap;
  sphereOverlap.position[1] = 2.0f;
  sphereOverlap.radius = 1.5f;
  const struct {
    const Motion::CastDescriptor* descriptor;
    bool overlap;
    u32 kind;
  } firsts[] = {{nullptr, false, 1}, {nullptr, false, 2}, {&capsule, false, 3}, {&box, false, 4},
                {&sphereOverlap, true, 5}};
  const Motion::RayDescriptor ray = Ray();
  const Motion::SphereSweepDescriptor sphere = Sphere();
  for (const auto& f : firsts) {
    SCOPED_TRACE(f.kind);
    // The null descriptors in the table stand for the ray and the sphere, which are declared after
    // it; the kind tells which one is meant.
    const Motion::CastDescriptor& d = f.descriptor ? *f.descriptor : f.kind == 1
                                                                         ? static_cast<const Motion::CastDescriptor&>(ray)
                                                                         : sphere;
    const CastHandle handle = f.overlap ? Overlap(3, d) : Sweep(3, d);
    // Generation 511 plus 1 wraps to 0. As each list also starts at index 0, the five handles
    // differ in their kind alone.
    EXPECT_EQ(Motion::MakeCastHandle(0, 3, f.kind, 0), handle);
    EXPECT_EQ(f.kind, Motion::CastGetKind(handle));
    EXPECT_FALSE(Motion::CastHasBeenExecuted(handle));
  }
  // The bounds of the start positions.
  ExpectBounds({0.5f, -0.5f, -0.5f, 1.5f, 0.5f, 0.5f}, Slot(3).sphereCast.entries[0].Shape().bounds);
  // Half height times axis plus radius: x reaches 2 * 0.6 + 0.5 = 1.7 and y reaches 2 * 0.8 + 0.5
  // = 2.1. In z only the radius counts, around centre 1.
  ExpectBounds({-1.7f, -2.1f, 0.5f, 1.7f, 2.1f, 1.5f}, Slot(3).capsuleCast.entries[0].Shape().bounds);
  // Rows (1, 0, 0), (0, 0, 1), (0, -1, 0) with half extents (1, 2, 3): reach (1, 3, 2).
  ExpectBounds({4, 3, 5, 6, 9, 9}, Slot(3).boxCast.entries[0].Shape().bounds);
  // Position (0, 2, 0) with radius 1.5, so y runs from 0.5 to 3.5.
  ExpectBounds({-1.5f, 0.5f, -1.5f, 1.5f, 3.5f, 1.5f}, Slot(3).shapeOverlap.entries[0].Shape().bounds);

  // The query record and the flags value: options {flags, dependency, filter}, the most
  // hits with the active bit, world mode without attachments.
  Motion::CastQuery query;
  query.flags = 0x10;
  query.dependency = 0x1234;
  query.filter[3] = 9;
  BodyGroup* excluded[1] = {otherGroup};
  Motion::CastQuery excluding;
  excluding.attachmentCount = 1;
  excluding.attachments = excluded;
  // The loop above left a ray at index 0, so these two become entries 1 and 2.
  EXPECT_NE(0u, Sweep(3, ray, 7, &query));
  EXPECT_NE(0u, Sweep(3, ray, 7, &excluding));
  const Motion::CastEntry& entry = Slot(3).rayCast.entries[1].entry;
  // Word 0 holds the flags, word 1 the dependency and words 2 to 5 the filter, so filter[3] lands
  // in word 5. Word 2 was not set here and shows the filter's default of all ones.
  EXPECT_EQ(0x10u, entry.options.words[0]);
  EXPECT_EQ(0x1234u, entry.options.words[1]);
  EXPECT_EQ(0xFFFFFFFFu, entry.options.words[2]);
  EXPECT_EQ(9u, entry.options.words[5]);
  // The limit 7 with the top bit, 0x80000000, marking the entry as active.
  EXPECT_EQ(0x80000007u, entry.limitWord);
  // The entry keeps the interface pointer, so the world's broad phase is cast to that type before
  // the two are compared.
  EXPECT_EQ(static_cast<Motion::BroadPhaseInterface*>(world->broadPhase), entry.broadPhase);
  EXPECT_EQ(Motion::CastMode::kWorld, entry.Mode());
  EXPECT_EQ(Motion::CastForm::kWorld, entry.Form());
  // An attached group alone changes the form; entry 1, without attachments, stayed a plain world
  // cast.
  EXPECT_EQ(Motion::CastForm::kWorldExcluding, Slot(3).rayCast.entries[2].entry.Form());

  // Refused: world slots past 7, an unknown descriptor kind.
  const UnknownDescriptor unknown;
  EXPECT_EQ(0u, Sweep(8, ray));
  EXPECT_EQ(0u, Sweep(9, ray));
  EXPECT_EQ(0u, Overlap(8, sphereOverlap));
  EXPECT_EQ(0u, Sweep(3, unknown));
  EXPECT_EQ(0u, Overlap(3, unknown));
  // Slot 8 does exist in the manager, so its list can be read to show that the refused sweep left
  // nothing behind.
  EXPECT_EQ(0u, Slot(8).rayCast.entries.count);
}

TEST_F(MotionCastCalls, CastsFromTheShapesOfABody) {
  // Entries: 0 sphere, 1 capsule, 2 box, 3 convex hull, all at kTurnedAboutX.
  Motion::ShapeSweepDescriptor sweep;
  sweep.body = body;
  sweep.direction[0] = 1.0f;
  sweep.length = 1.0f;
  Motion::ShapeOverlapDescriptor overlap;
  overlap.body = body;
  // Expected kinds by entry: sphere 2, capsule 3, box 4, and 0 for the hull, whose handle is 0.
  const u32 sweepKinds[4] = {2, 3, 4, 0};
  for (u32 i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    sweep.shapeIndex = i;
    overlap.shapeIndex = i;
    const CastHandle swept = Sweep(1, sweep);
    const CastHandle placed = Overlap(1, overlap);
    EXPECT_EQ(sweepKinds[i], Motion::CastGetKind(swept));
    // A hull is neither sphere, box nor capsule: neither query registers.
    EXPECT_EQ(i == 3, swept == 0);
    EXPECT_EQ(i == 3, placed == 0);
  }
  const Motion::CastSphere& sphere = Slot(1).sphereCast.entries[0].Shape();
  EXPECT_EQ(0.5f, sphere.radius);
  // The body has not been moved, so the shape's world position equals its local translation (5, 6,
  // 7).
  EXPECT_EQ((std::vector<f32>{5, 6, 7}), std::vector<f32>(sphere.centre, sphere.centre + 3));
  const Motion::CastCapsule& capsule = Slot(1).capsuleCast.entries[0].Shape();
  // The capsule runs along its local y axis. The rows of the rotation are the turned axes, so y
  // becomes row 1, (0, 0, 1).
  EXPECT_EQ((std::vector<f32>{0, 0, 1}), std::vector<f32>(capsule.axis, capsule.axis + 3));
  EXPECT_EQ(2.0f, capsule.halfHeight);
  EXPECT_EQ(0.25f, capsule.radius);
  const Motion::CastBox& box = Slot(1).boxCast.entries[0].Shape();
  EXPECT_EQ(-1.0f, box.rotation[2].y);
  EXPECT_EQ(3.0f, box.halfExtents[2]);
  // Overlaps take the selector of the shape's kind and its own bounds.
  const u32 selectors[3] = {1, 3, 2};
  // The entries follow the order of registration, sphere, capsule, box, which makes the selectors
  // read 1, 3, 2. The hull left no fourth entry.
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(selectors[i], Slot(1).shapeOverlap.entries[i].Shape().selector) << i;
  ExpectBounds({4.5f, 5.5f, 6.5f, 5.5f, 6.5f, 7.5f}, Slot(1).shapeOverlap.entries[0].Shape().bounds);
}

TEST_F(MotionCastCalls, CastsForGroupsCountOnTheirGroups) {
  BodyGroup* groups[2] = {group, otherGroup};
  const Motion::RayDescriptor ray = Ray();
  Motion::SphereOverlapDescriptor sphere;
  sphere.radius = 1.0f;
  CastHandle swept = 0;
  CastHandle placed = 0;
  Motion::CastCreateForGroups(&swept, 2, groups, 2, &ray, 4, nullptr);
  Motion::OverlapCreateForGroups(&placed, 2, groups, 2, &sphere, 4, nullptr);
  // The slot has not run yet, so its next generation is 1. Ray and overlap go to different lists,
  // hence index 0 for both.
  EXPECT_EQ(Motion::MakeCastHandle(1, 2, 1, 0), swept);
  EXPECT_EQ(Motion::MakeCastHandle(1, 2, 5, 0), placed);
  // The ray and the overlap each name both groups, so each group counts 2 pending casts.
  EXPECT_EQ(2u, group->pendingCasts);
  EXPECT_EQ(2u, otherGroup->pendingCasts);
  // A flag and not a count: it is 1 although two casts with listed groups are waiting.
  EXPECT_EQ(1, Slot(2).pendingListedTargets);
  const Motion::CastEntry& entry = Slot(2).rayCast.entries[0].entry;
  EXPECT_EQ(Motion::CastMode::kListed, entry.Mode());
  EXPECT_EQ(Motion::CastForm::kListed, entry.Form());
  EXPECT_EQ(2u, entry.listedCount);
  // The run clears the slot's flag; removing a listed group from its world takes it out
  // of the lists.
  Motion::CastExecuteAll(2, 0);
  EXPECT_EQ(0, Slot(2).pendingListedTargets);
  // Registered again because the run above has used up the earlier casts, and the removal below
  // needs one that is still pending.
  Motion::CastCreateForGroups(&swept, 2, groups, 2, &ray, 4, nullptr);
  Motion::WorldRemoveBodyGroup(otherGroup);
  // The removed group's place is set to null and the list is not closed up, so the other group
  // keeps its position.
  EXPECT_EQ(nullptr, Slot(2).rayCast.listedGroups[1]);
  EXPECT_EQ(group, Slot(2).rayCast.listedGroups[0]);
}

TEST_F(MotionCastCalls, ExecutionHandlesHostObjectsAndHits) {
  const Motion::RayDescriptor ray = Ray();
  const Motion::SphereSweepDescriptor sphere = Sphere();
  Motion::SphereOverlapDescriptor overlap;
  overlap.radius = 1.0f;
  const CastHandle first = Sweep(4, ray);
  const CastHandle second = Sweep(4, sphere);
  const CastHandle third = Overlap(4, overlap);
  Motion::CastOperation(first, 0x1234);
  EXPECT_EQ(0x1234u, Motion::CastGetUserObject(first));
  EXPECT_EQ(0u, Motion::CastGetUserObject(second));

  Motion::CastExecuteAll(4, 1);
  // Same slot and kind as first but registered after the run, so the checks show that the two are
  // told apart.
  const CastHandle later = Sweep(4, ray);
  EXPECT_TRUE(Motion::CastHasBeenExecuted(first));
  EXPECT_TRUE(Motion::CastHasBeenExecuted(third));
  EXPECT_FALSE(Motion::CastHasBeenExecuted(later));
  // Set before the run, read from the result after it; a later cast's object is its own.
  EXPECT_EQ(0x1234u, Motion::CastGetUserObject(first));
  Motion::CastOperation(second, 0x99);
  Motion::CastOperation(later, 0x77);
  EXPECT_EQ(0x99u, Motion::CastGetUserObject(second));
  EXPECT_EQ(0x77u, Motion::CastGetUserObject(later));
  // Only one ray was registered in this generation, so index 5 names no cast and the answer must
  // be 0.
  EXPECT_EQ(0u, Motion::CastGetUserObject(Motion::MakeCastHandle(Slot(4).generation, 4, 1, 5)));

  // The host's walk: kinds 1 to 6 in order, then 0.
  EXPECT_EQ(3u, Motion::CastGetCount(4));
  CastHandle walked[4];
  // Asks for one more than there are, because the 0 in the last place is how the host finds the
  // end.
  for (u32 i = 0; i < 4; ++i) Motion::CastGetHandle(&walked[i], 4, i);
  EXPECT_EQ(first, walked[0]);
  EXPECT_EQ(second, walked[1]);
  EXPECT_EQ(third, walked[2]);
  EXPECT_EQ(0u, walked[3]);

  // Hits are empty until shapes are tested; a call for the other family writes nothing.
  Motion::CastHit* hits = reinterpret_cast<Motion::CastHit*>(8);
  // The pointer value 8 and the count 5 are markers that show whether a call wrote its outputs;
  // the pointer is never followed.
  u32 count = 5;
  EXPECT_FALSE(Motion::CastGetHits(first, &hits, &count));
  EXPECT_EQ(0u, count);
  EXPECT_EQ(nullptr, hits);
  Motion::OverlapHit* overlapHits = reinterpret_cast<Motion::OverlapHit*>(8);
  count = 5;
  // A ray handle given to the overlap call, then an overlap handle given to the cast call: both
  // must leave the markers alone, so one check of count covers the pair.
  EXPECT_FALSE(Motion::OverlapGetHits(first, &overlapHits, &count));
  EXPECT_FALSE(Motion::CastGetHits(third, &hits, &count));
  EXPECT_EQ(5u, count);
  EXPECT_EQ(reinterpret_cast<Motion::OverlapHit*>(8), overlapHits);
  // With the matching family the call does write, and the count goes from 5 to 0.
  EXPECT_FALSE(Motion::OverlapGetHits(third, &overlapHits, &count));
  EXPECT_EQ(0u, count);

  // Detached by the host.
  Motion::CastOperation(first, 0);
  // After detaching, the cast reads like one that was never given an object.
  EXPECT_EQ(0u, Motion::CastGetUserObject(first));
}

}  // namespace
