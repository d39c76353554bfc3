/*
 * Drives the shape calls of the flat interface and checks the result through the matching getters,
 * falling back on the body's own entries, flags and reference counts where no getter shows enough.
 * The fixture starts the library, records observer and hook events as strings in one list, and
 * supplies a body group and helpers that make rigid bodies and spheres. A table of small cases
 * runs against fresh bodies, and longer tests cover event order, contact pairs, world placement,
 * waking and materials. Hooks and observers reach the list through a global pointer, so that
 * pointer must be set before they are installed and cleared only after they are removed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "motion/contact/collisionagent.h"
#include "motion/interface/bodycalls.h"
#include "motion/interface/handlecalls.h"
#include "motion/interface/shapecalls.h"
#include "motion/interface/trianglemeshcalls.h"
#include "motion/interface/worldcalls.h"
#include "motion/runtime/observer.h"
#include "motion/runtime/tests/countingallocator.h"
#include "motion/scene/narrowphase.h"
#include "motion/shapes/convexhull.h"
#include "motion/shapes/heightfield.h"
#include "motion/shapes/material.h"
#include "motion/shapes/meshshape.h"
#include "motion/shapes/trianglemesh.h"
#include "motion/world/bodygroup.h"
#include "motion/world/contactpair.h"
#include "motion/world/rigidbody.h"
#include "motion/world/world.h"

namespace {

using Motion::Body;
using Motion::BodyGroup;
using Motion::ShapeHandle;

// Points at the running fixture's list. The body hook is a static function and the observer
// lambdas capture nothing, so neither can reach the fixture by itself.
std::vector<std::string>* g_ShapeHeard = nullptr;

// Transforms are twelve floats: three rotation rows, then the translation at 9, 10 and 11. Setting
// element 11 to 2 therefore moves a shape 2 along z.
const f32 kShapeIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

// Two spheres always touch (one point) and overlap, wherever they are.
class TouchingSphereAgent final : public Motion::CollisionAgent {
 public:
  // Ignores the pair entirely, so a test that installs this agent depends on which pairs are
  // formed and not on sphere geometry. With a capacity of 0 it must return before writing, since
  // there is no slot 0 to fill.
  s32 Collide(const Motion::CollisionPair&, Motion::Contact* points, s32 capacity) override {
    if (capacity == 0) return 0;
    points[0] = Motion::ContactPoint{{0, 1, 0}, -0.01f, {0, 0, 0}, 0, {0, 0, 0}, 0};
    return 1;
  }
  bool Overlaps(const Motion::CollisionPair&) override { return true; }
};

// Headless, through the flat interface: a recording observer and a recording body hook.
class MotionShapeCalls : public RunningMotionLibrary {
 protected:
  // The base SetUp comes first because the later calls need a running library. The list is
  // published before the callbacks are installed, since the observer lambdas use the pointer
  // without a null check.
  void SetUp() override {
    RunningMotionLibrary::SetUp();
    g_ShapeHeard = &heard;
    Motion::ObserverCallbacks callbacks;
    callbacks.body = [](Body*, s32 event, u32) { g_ShapeHeard->push_back("body " + std::to_string(event)); };
    callbacks.bodyShape = [](Body*, u32 index, s32 event, u32) {
      g_ShapeHeard->push_back("shape " + std::to_string(index) + " " + std::to_string(event));
    };
    Motion::SetObserverCallbacks(callbacks);
    ASSERT_TRUE(Motion::AddBodyHook(&RecordHook));
    Motion::CreateBodyGroup(&group, nullptr);
  }
  // Undoes SetUp in reverse. The group goes while the hook and observer are still installed, so
  // events from its destruction still land in a live list; the pointer is cleared only once both
  // are gone, and the library stops last.
  void TearDown() override {
    Motion::DestroyBodyGroup(&group);
    Motion::RemoveBodyHook(&RecordHook);
    Motion::SetObserverCallbacks(Motion::ObserverCallbacks{});
    g_ShapeHeard = nullptr;
    RunningMotionLibrary::TearDown();
  }
  static void RecordHook(Body*, u32 event) {
    if (g_ShapeHeard) g_ShapeHeard->push_back("hook " + std::to_string(event));
  }
  // The body joins the fixture's group. The result stays null if creation fails, which callers
  // that care must check.
  Body* NewRigid() {
    Body* body = nullptr;
    Motion::CreateRigidBody(&body, nullptr, group);
    return body;
  }
  // Gives access to the entry table behind the flat calls. The cast is unchecked, so the argument
  // must be a rigid or static body as made in these tests.
  static Motion::StaticBody& Shaped(Body* body) { return *static_cast<Motion::StaticBody*>(body); }
  // Returns the handle exactly as the call filled it, so index and body can be checked directly.
  // The null second argument leaves the mass to the default density, which the expected values put
  // at 1000.
  static ShapeHandle Sphere(Body* body, f32 radius, const f32* at = kShapeIdentity) {
    ShapeHandle handle{};
    Motion::BodyAddSphereShape(&handle, nullptr, radius, body, at);
    return handle;
  }

  BodyGroup* group = nullptr;
  std::vector<std::string> heard;
};

// Runs independent cases, each on its own new rigid body. An ASSERT inside a case leaves only that
// case's lambda, so the loop still destroys the body and goes on to the next one.
TEST_F(MotionShapeCalls, ShapeCases) {
  struct Case {
    const char* name;
    std::function<void(Body*)> run;
  };
  const Case cases[] = {
      {"a sphere of radius 1 on a new rigid body",
       [](Body* body) {
         const ShapeHandle sphere = Sphere(body, 1.0f);
         ASSERT_EQ(body, sphere.body);
         ASSERT_EQ(0, sphere.index);
         // The volume is 4/3 pi r^3 = 4.18879 for radius 1, and times density 1000 that gives
         // 4188.79. As the only shape, it also makes up the whole body mass.
         EXPECT_NEAR(4188.79f, Motion::BodyGetShapeMass(body, 0), 0.01f);
         EXPECT_EQ(Motion::BodyGetShapeMass(body, 0), Motion::BodyGetMass(body));
         EXPECT_EQ(Motion::EntryFlag::kReset, Shaped(body).Entry(0).entryFlags);
         // A new entry starts with all filter bits set. The plain filters and the ray-cast flags
         // are 64 bits wide, the local ones 32.
         EXPECT_EQ(~0ull, Motion::BodyGetShapeFilter(body, 0));
         EXPECT_EQ(~0ull, Motion::BodyGetShapeResponseFilter(body, 0));
         EXPECT_EQ(~0u, Motion::BodyGetShapeLocalFilter(body, 0));
         EXPECT_EQ(~0u, Motion::BodyGetShapeLocalResponseFilter(body, 0));
         EXPECT_EQ(~0ull, Motion::BodyGetShapeRayCastFlags(body, 0));
         EXPECT_EQ(1u, Motion::BodyGetShapeType(body, 0));
         EXPECT_TRUE(Motion::BodyGetShapeCollides(body, 0));
       }},
      {"removing the middle of three shapes leaves a hole the next shape fills",
       [](Body* body) {
         for (u32 i = 0; i < 3; ++i) Sphere(body, 1.0f);
         ShapeHandle middle{body, 1};
         // Removal keeps the indices of the other shapes: entries 0 and 2 stay where they are and
         // entry 1 becomes a hole. So the live count falls to 2 while the entry count stays 3.
         Motion::BodyRemoveShape(&middle);
         EXPECT_EQ(nullptr, middle.body);
         EXPECT_EQ(2u, Motion::BodyGetShapeCount(body));
         EXPECT_EQ(3u, Shaped(body).EntryCount());
         ShapeHandle ranked{};
         // This lookup takes a rank among live shapes, not an entry index. Rank 1 skips the hole
         // and finds entry 2; rank 2 is past the two live shapes and yields -1.
         Motion::BodyGetShape(&ranked, body, 1);
         EXPECT_EQ(2, ranked.index);
         Motion::BodyGetShape(&ranked, body, 2);
         EXPECT_EQ(-1, ranked.index);
         EXPECT_NEAR(2.0f * 4188.79f, Motion::BodyGetMass(body), 0.1f);
         EXPECT_EQ(1, Sphere(body, 0.5f).index);
       }},
      {"removing the last live shape empties the entries",
       [](Body* body) {
         for (u32 i = 0; i < 3; ++i) Sphere(body, 1.0f);
         // Takes the ends first and the middle last, so the final removal happens at index 1. The
         // entry count must then drop to 0 instead of leaving a table made only of holes.
         for (s32 i : {0, 2, 1}) {
           ShapeHandle handle{body, i};
           Motion::BodyRemoveShape(&handle);
         }
         EXPECT_EQ(0u, Shaped(body).EntryCount());
         EXPECT_EQ(0.0f, Motion::BodyGetMass(body));
       }},
      {"the identity returns the entry to the shared record",
       [](Body* body) {
         f32 moved[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 2};
         Sphere(body, 1.0f, moved);
         // Entries without an offset all point at one shared identity record, so comparing
         // pointers tells whether this entry has a transform of its own.
         EXPECT_NE(Motion::g_IdentityTransform, Shaped(body).Entry(0).localTransform);
         // The offset of 5e-7 is not exactly zero but is small enough to count as the identity, so
         // the entry goes back to the shared record.
         moved[11] = 5e-7f;
         Motion::BodySetShapeLocalTransform(body, 0, moved, true);
         EXPECT_EQ(Motion::g_IdentityTransform, Shaped(body).Entry(0).localTransform);
       }},
      {"a box keeps its mass when resized until its density is set",
       [](Body* body) {
         const f32 half[3] = {0.5f, 0.5f, 0.5f};
         ShapeHandle box{};
         Motion::BodyAddBoxShape(&box, nullptr, half, body, kShapeIdentity);
         // Half extents of 0.5 make a unit cube: volume 1 times density 1000 is 1000.
         EXPECT_NEAR(1000.0f, Motion::BodyGetMass(body), 1e-3f);
         f32 inertia[9];
         Motion::BodyGetInertia(body, inertia);
         const f32 before = inertia[0];
         const f32 doubled[3] = {1.0f, 1.0f, 1.0f};
         // The volume grows from 1 to 8 but the entry's mass stays at 1000. For a fixed mass, a
         // cube's inertia goes with the square of its side, so doubling the side multiplies it by
         // 4, from about 166.7 to 666.7.
         Motion::BodySetShapeBoxHalfExtents(body, 0, doubled);
         f32 read[3];
         Motion::BodyGetShapeBoxHalfExtents(body, 0, read);
         EXPECT_EQ(1.0f, read[0]);
         EXPECT_NEAR(1000.0f, Motion::BodyGetMass(body), 1e-3f);
         Motion::BodyGetInertia(body, inertia);
         EXPECT_NEAR(4.0f * before, inertia[0], 1e-2f);  // the refresh ran on the new size
         // Setting the density works the mass out again from the present volume, 8 times 1000,
         // even though the density value itself is the same as before.
         Motion::BodySetShapeDensity(body, 0, 1000.0f);
         EXPECT_NEAR(8000.0f, Motion::BodyGetMass(body), 1e-2f);
       }},
      {"collision off and on for the only colliding shape",
       [](Body* body) {
         Sphere(body, 1.0f);
         EXPECT_EQ(0, body->state->flags & Motion::BodyStateFlag::kNoCollidingShape);
         // With the only shape switched off, nothing on the body collides, and the body-wide flag
         // in its state must say so. Switching the shape on again has to clear it.
         Motion::BodySetShapeCollides(body, 0, false);
         EXPECT_NE(0, body->state->flags & Motion::BodyStateFlag::kNoCollidingShape);
         EXPECT_FALSE(Motion::BodyGetShapeCollides(body, 0));
         Motion::BodySetShapeCollides(body, 0, true);
         EXPECT_EQ(0, body->state->flags & Motion::BodyStateFlag::kNoCollidingShape);
         // The matching flag for responding shapes is kept in the body's own flags, not in its
         // state.
         Motion::BodySetShapeResponds(body, 0, false);
         EXPECT_NE(0, body->bodyFlags & Motion::BodyFlag::kNoRespondingShape);
       }},
      {"a mesh shape on a moving body does not collide and has no mass",
       [](Body* body) {
         const f32 points[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
         const u16 triangle[3] = {0, 1, 2};
         Motion::TriangleMesh* mesh = Motion::CreateTriangleMesh(nullptr, points, 3, 12, triangle, 1, 0, 0);
         ASSERT_NE(nullptr, mesh);
         ShapeHandle handle{};
         Motion::BodyAddMeshShape(&handle, nullptr, mesh, body, kShapeIdentity);
         ASSERT_EQ(0, handle.index);
         // Creating a mesh counts no reference, so the single one here is the shape's hold.
         EXPECT_EQ(1, mesh->refCount.load());
         // Neither flag is set on a moving body, which is why the collides getter says no and the
         // mass reads 0. The shape is still added and still reports its type.
         EXPECT_EQ(0, Shaped(body).Entry(0).entryFlags & (Motion::EntryFlag::kValid | Motion::EntryFlag::kMass));
         EXPECT_FALSE(Motion::BodyGetShapeCollides(body, 0));
         EXPECT_EQ(0.0f, Motion::BodyGetShapeMass(body, 0));
         EXPECT_EQ(5u, Motion::BodyGetShapeType(body, 0));
       }},
      {"host shape types",
       [](Body* body) {
         ShapeHandle capsule{};
         Motion::BodyAddCapsuleShape(&capsule, nullptr, 1.0f, 0.25f, body, kShapeIdentity);
         EXPECT_EQ(3u, Motion::BodyGetShapeType(body, 0));
         EXPECT_EQ(1.0f, Motion::BodyGetShapeSphereRadius(body, 0));  // the half height's place
         EXPECT_EQ(0.25f, Motion::BodyGetShapeCapsuleRadius(body, 0));
         const f32 heights[4] = {0, 0, 0, 0};
         // The height field is put in directly through the body's entry table, then read back
         // through the flat type call like the others.
         Shaped(body).AddShape(new Motion::HeightField(2, 2, heights, {1.0f, 1.0f, 1.0f}, 0),
                               *Motion::g_IdentityTransform);
         EXPECT_EQ(6u, Motion::BodyGetShapeType(body, 1));
       }},
      {"a hull of three points on a line is no shape",
       [](Body* body) {
         const f32 line[9] = {0, 0, 0, 1, 1, 1, 2, 2, 2};
         // The handle starts with a real body and index 7, so the checks show that a refused call
         // overwrites both fields and does not merely leave them alone.
         ShapeHandle hull{body, 7};
         Motion::BodyAddConvexHullShape(&hull, nullptr, line, 3, body, kShapeIdentity, 0.0f);
         EXPECT_EQ(nullptr, hull.body);
         EXPECT_EQ(0, hull.index);
         EXPECT_EQ(0u, Shaped(body).EntryCount());
       }},
      {"a hull of points is prepared and placed",
       [](Body* body) {
         std::vector<f32> cloud;
         // The three low bits of i choose the signs of x, y and z, giving the eight corners of a
         // cube with side 2. For example, i = 5 gives (1, -1, 1).
         for (u32 i = 0; i < 8; ++i) cloud.insert(cloud.end(), {i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1.0f : -1.0f});
         cloud.insert(cloud.end(), {0.0f, 0.0f, 0.5f});  // inside
         const f32 at[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 3, 0, 0};
         ShapeHandle hull{};
         // Nine points go in, but the inner one adds nothing: the volume stays 8, the mass 8000,
         // and the hull has the cube's six planes. The placement moves the cube to x from 2 to 4,
         // which is why x = 3.5 is inside and x = 1.5 is not.
         Motion::BodyAddConvexHullShape(&hull, nullptr, cloud.data(), 9, body, at, 0.0f);
         ASSERT_EQ(0, hull.index);
         EXPECT_EQ(4u, Motion::BodyGetShapeType(body, 0));
         EXPECT_NEAR(8.0f, Motion::BodyGetShapeVolume(body, 0), 1e-4f);
         EXPECT_NEAR(8000.0f, Motion::BodyGetMass(body), 0.1f);
         f32 centre[3];
         Motion::BodyGetCenterOfMass(body, centre);
         EXPECT_NEAR(3.0f, centre[0], 1e-5f);
         const auto* shape = static_cast<const Motion::ConvexHullShape*>(Shaped(body).Entry(0).shape);
         EXPECT_EQ(6u, shape->planes.count);
         EXPECT_EQ(1u, shape->gridWords.count);
         const f32 inside[3] = {3.5f, 0.5f, 0.5f};
         const f32 outside[3] = {1.5f, 0.0f, 0.0f};
         EXPECT_TRUE(Motion::BodyShapeContainsPoint(body, 0, inside));
         EXPECT_FALSE(Motion::BodyShapeContainsPoint(body, 0, outside));
       }},
      {"the hull call refuses at 0x7FFF entries like the others",
       [](Body* body) {
         Sphere(body, 1.0f);
         const f32 cube[24] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1};
         auto& shaped = Shaped(body);
         // The true count is saved because the table really holds one entry. It has to be restored
         // before the live count is read and before the loop destroys the body, or both would work
         // from a false count.
         const u16 entries = shaped.entryCount;
         shaped.entryCount = Motion::StaticBody::kMaxEntries;  // only the count is read before refusing
         ShapeHandle hull{body, 3}, sphere{body, 3};
         Motion::BodyAddConvexHullShape(&hull, nullptr, cube, 8, body, kShapeIdentity, 0.0f);
         Motion::BodyAddSphereShape(&sphere, nullptr, 1.0f, body, kShapeIdentity);
         shaped.entryCount = entries;
         EXPECT_EQ(nullptr, hull.body);
         EXPECT_EQ(nullptr, sphere.body);
         EXPECT_EQ(1u, Motion::BodyGetShapeCount(body));
       }},
      {"indices past the entries or naming a hole do nothing",
       [](Body* body) {
         Sphere(body, 1.0f);
         Sphere(body, 1.0f);
         ShapeHandle first{body, 0};
         Motion::BodyRemoveShape(&first);
         // Covers three kinds of bad index: 0 is the hole just made, 2 equals the entry count, and
         // the largest u32 turns into -1 when stored in a handle. The live sphere sits at index 1
         // and must come through untouched.
         for (u32 index : {0u, 2u, 0xFFFFFFFFu}) {
           EXPECT_EQ(0u, Motion::BodyGetShapeType(body, index));
           EXPECT_EQ(0.0f, Motion::BodyGetShapeMass(body, index));
           EXPECT_EQ(0ull, Motion::BodyGetShapeFilter(body, index));
           // Starts from a non-null pointer so that the null check proves the getter wrote its
           // output. The pointer is never followed.
           Motion::Material* material = reinterpret_cast<Motion::Material*>(body);
           Motion::BodyGetShapeMaterial(&material, body, index);
           EXPECT_EQ(nullptr, material);
           Motion::BodySetShapeMass(body, index, 5.0f);
           Motion::BodySetShapeCollides(body, index, false);
           Motion::BodySetShapeSphereRadius(body, index, 3.0f);
           ShapeHandle handle{body, static_cast<s32>(index)};
           Motion::BodyRemoveShape(&handle);
           // The handle is cleared even though there was no shape to remove.
           EXPECT_EQ(nullptr, handle.body);
         }
         EXPECT_EQ(1u, Motion::BodyGetShapeCount(body));
         EXPECT_EQ(0, body->state->flags & Motion::BodyStateFlag::kNoCollidingShape);
         EXPECT_NEAR(4188.79f, Motion::BodyGetMass(body), 0.01f);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Body* body = NewRigid();
    ASSERT_NE(nullptr, body);
    c.run(body);
    Motion::DestroyBody(&body);
  }
}

TEST_F(MotionShapeCalls, RemovalTellsTheHostAndForgetsThePairs) {
  Body* body = NewRigid();
  for (u32 i = 0; i < 3; ++i) Sphere(body, 1.0f);
  // Flagging one shape sets bit 0 of the body's mask. Entry 1 is the only flagged one, so removing
  // it must clear the bit again.
  Motion::BodySetShapeFlagged(body, 1, true);
  EXPECT_EQ(1, body->flaggedSetMask & 1);
  heard.clear();
  ShapeHandle middle{body, 1};
  Motion::BodyRemoveShape(&middle);
  // The flagged entry left: hook 5 and the mask cleared, then hook 1.
  EXPECT_EQ((std::vector<std::string>{"shape 1 1", "hook 5", "hook 1"}), heard);
  EXPECT_EQ(0, body->flaggedSetMask & 1);
  heard.clear();
  // The new sphere takes the hole at index 1, which accounts for hook 0 and the first shape event.
  // Destroying the body then reports its shapes from the highest index down, followed by the body
  // itself and hook 10.
  Sphere(body, 1.0f);
  Motion::DestroyBody(&body);
  EXPECT_EQ((std::vector<std::string>{"hook 0", "shape 1 0", "shape 2 1", "shape 1 1", "shape 0 1", "body 1",
                                      "hook 10"}),
            heard);
}

// Builds real contact and trigger pairs with one world step, then switches single shapes off and
// checks that exactly their records are dropped without another step.
TEST_F(MotionShapeCalls, TurningCollisionOffForgetsTheShapesPairs) {
  Motion::World* world = nullptr;
  Motion::CreateWorld(&world, nullptr);
  const f32 zero[3] = {0, 0, 0};
  Motion::WorldSetGravity(world, zero);
  // Agents sit in rows of eight by the two shape kinds, and spheres use row 2 and column 2, cell
  // 18. That is not the type number 1 the flat interface reports for a sphere. Binding a reference
  // lets the old agent be deleted and the new one stored in the same cell.
  Motion::CollisionAgent*& spheres = world->narrowPhase->agents->cells[2 * 8 + 2];
  delete spheres;
  spheres = new TouchingSphereAgent();
  Body* a = NewRigid();
  Body* b = NewRigid();
  Body* trigger = NewRigid();
  Sphere(a, 1.0f);
  Sphere(a, 1.0f);
  // The centres are 1.5 apart and the radii add up to 2, so the spheres of the two bodies overlap.
  const f32 near[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1.5f, 0, 0};
  Sphere(b, 1.0f, near);
  Sphere(trigger, 1.0f);
  Motion::BodySetTrigger(trigger, true);
  Motion::WorldAddBodyGroup(world, group, false);
  Motion::StepWorld(world, 1.0f / 60.0f);
  // Counts the manifolds that name one shape of the given body. A pair stores its bodies in key
  // order, so the body may be on either side, and the shape index has to be read from the matching
  // side.
  auto manifoldsOf = [](const Body* body, u16 shape) {
    u32 n = 0;
    body->ForEachPair(Motion::PairList::kContact, [&](Motion::ListedPair* p) {
      auto* pair = static_cast<Motion::ContactPair*>(p);
      const bool first = pair->key.first == body;
      for (u32 i = 0; i < pair->ManifoldCount(); ++i)
        if ((first ? pair->Entry(i).shapeA : pair->Entry(i).shapeB) == shape) ++n;
    });
    return n;
  };
  // Sums the overlapping shape pairs over the body's trigger list, which is kept apart from its
  // contact list.
  auto overlapsOf = [](const Body* body) {
    u32 n = 0;
    body->ForEachPair(Motion::PairList::kTrigger,
                      [&](Motion::ListedPair* p) { n += static_cast<Motion::TriggerPair*>(p)->shapePairs.count; });
    return n;
  };
  EXPECT_GT(manifoldsOf(a, 1), 0u);
  EXPECT_GT(overlapsOf(trigger), 0u);
  Motion::BodySetShapeCollides(a, 1, false);
  EXPECT_EQ(0u, manifoldsOf(a, 1));
  // The other sphere of the same body keeps its manifolds, so only the records of shape 1 were
  // dropped and not the whole body pair.
  EXPECT_GT(manifoldsOf(a, 0), 0u);
  Motion::BodySetShapeCollides(trigger, 0, false);
  EXPECT_EQ(0u, overlapsOf(trigger));
  Motion::DestroyWorld(&world);  // with the group in it
  // The group goes with the world, so the member is cleared to keep TearDown from handing over the
  // old pointer.
  group = nullptr;
}

// Places a shape by world coordinates on a turned body and reads it back in both spaces. The last
// argument of the setters decides whether bounds and mass data are refreshed at once or left
// stale.
TEST_F(MotionShapeCalls, PlacementFromTheWorldRoundTripsAndTheUpdateFlagDecidesTheBounds) {
  Body* body = NewRigid();
  // The body turned a quarter about z and moved.
  const f32 bodyAt[12] = {0, 1, 0, -1, 0, 0, 0, 0, 1, 2, 3, 4};
  Motion::BodySetTransform(body, bodyAt);
  Sphere(body, 0.5f);
  const f32 point[3] = {1.0f, 5.0f, 4.5f};
  heard.clear();
  // The local position is found by undoing the body's placement. The point minus the translation
  // is (-1, 2, 0.5), and its dot products with the rotation rows (0, 1, 0), (-1, 0, 0) and (0, 0,
  // 1) give (2, 1, 0.5).
  Motion::BodySetShapeWorldPosition(body, 0, point, false);
  // Without the update the move only marks the bounds stale and no hook fires.
  EXPECT_EQ(1, Shaped(body).boundsStale);
  EXPECT_TRUE(heard.empty());
  f32 world[12];
  Motion::BodyGetShapeWorldTransform(body, 0, world);
  for (u32 k = 0; k < 3; ++k) EXPECT_NEAR(point[k], world[9 + k], 1e-5f);
  f32 local[3];
  Motion::BodyGetShapeLocalPosition(body, 0, local);
  EXPECT_NEAR(2.0f, local[0], 1e-5f);  // (point - t) R^T
  EXPECT_NEAR(1.0f, local[1], 1e-5f);
  EXPECT_NEAR(0.5f, local[2], 1e-5f);

  // A whole world transform, turned about x.
  const f32 target[12] = {1, 0, 0, 0, 0, 1, 0, -1, 0, -1, 2, 6};
  // With the update the bounds are brought up to date and hook 0 fires once. The list was not
  // cleared in between, so this also shows that the earlier call stayed silent.
  Motion::BodySetShapeWorldTransform(body, 0, target, true);
  EXPECT_EQ(0, Shaped(body).boundsStale);
  EXPECT_EQ((std::vector<std::string>{"hook 0"}), heard);
  Motion::BodyGetShapeWorldTransform(body, 0, world);
  for (u32 k = 0; k < 12; ++k) EXPECT_NEAR(target[k], world[k], 1e-5f) << k;
  f32 position[3];
  Motion::BodyGetShapeWorldPosition(body, 0, position);
  EXPECT_NEAR(6.0f, position[2], 1e-5f);
  f32 bounds[6];
  Motion::BodyGetBounds(body, bounds);
  // Bounds hold the three minima, then the three maxima. The radius 0.5 sphere at (-1, 2, 6)
  // reaches from -1.5 in x up to 6.5 in z.
  EXPECT_NEAR(-1.5f, bounds[0], 1e-5f);
  EXPECT_NEAR(6.5f, bounds[5], 1e-5f);
  // The centre of mass followed the shape.
  f32 centre[3];
  Motion::BodyGetCenterOfMass(body, centre);
  EXPECT_NEAR(-1.0f, centre[0], 1e-5f);
  Motion::DestroyBody(&body);
}

// Each setter wakes a sleeping body in a world or leaves it asleep, and refreshes the mass
// (entry masses summed again), or only the centre and inertia, as its row says.
TEST_F(MotionShapeCalls, TheWakeAndRefreshColumnsHold) {
  Motion::World* world = nullptr;
  Motion::CreateWorld(&world, nullptr);
  const f32 three[3] = {0.25f, 0.5f, 0.75f};
  const f32 moved[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0};
  // A mass refresh also brings the inertia up to date, so kMass expects both values to change,
  // while kCentre expects only the inertia to change.
  enum Refresh { kNone, kMass, kCentre };
  struct Case {
    const char* name;
    std::function<void(Body*)> call;
    bool wakes;
    Refresh refresh;
  };
  const Case cases[] = {
      {"density", [](Body* b) { Motion::BodySetShapeDensity(b, 0, 2.0f); }, true, kMass},
      {"mass", [](Body* b) { Motion::BodySetShapeMass(b, 0, 2.0f); }, true, kMass},
      {"filter", [](Body* b) { Motion::BodySetShapeFilter(b, 0, 3); }, true, kNone},
      {"response filter", [](Body* b) { Motion::BodySetShapeResponseFilter(b, 0, 3); }, true, kNone},
      {"local filter", [](Body* b) { Motion::BodySetShapeLocalFilter(b, 0, 3); }, true, kNone},
      {"local response filter", [](Body* b) { Motion::BodySetShapeLocalResponseFilter(b, 0, 3); }, true, kNone},
      {"ray-cast flags", [](Body* b) { Motion::BodySetShapeRayCastFlags(b, 0, 3); }, false, kNone},
      {"collides", [](Body* b) { Motion::BodySetShapeCollides(b, 0, false); }, true, kNone},
      {"responds", [](Body* b) { Motion::BodySetShapeResponds(b, 0, false); }, true, kNone},
      {"flagged", [](Body* b) { Motion::BodySetShapeFlagged(b, 0, true); }, false, kNone},
      {"user data", [](Body* b) { Motion::BodySetShapeUserData(b, 0, 5); }, false, kNone},
      {"local position", [&](Body* b) { Motion::BodySetShapeLocalPosition(b, 0, three, true); }, true, kCentre},
      {"local transform", [&](Body* b) { Motion::BodySetShapeLocalTransform(b, 0, moved, true); }, true, kCentre},
      {"local transform, no update", [&](Body* b) { Motion::BodySetShapeLocalTransform(b, 0, moved, false); }, true,
       kNone},
      {"world position", [&](Body* b) { Motion::BodySetShapeWorldPosition(b, 0, three, true); }, true, kCentre},
      {"world transform", [&](Body* b) { Motion::BodySetShapeWorldTransform(b, 0, moved, true); }, true, kCentre},
      // No wake of its own; the world's handler of hook 0 wakes a moving body.
      {"sphere radius", [](Body* b) { Motion::BodySetShapeSphereRadius(b, 0, 2.0f); }, true, kCentre},
  };
  // Every row gets a new group and body, since a call may wake the body or change its entry and
  // would spoil the next row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BodyGroup* sleeping = nullptr;
    Motion::CreateBodyGroup(&sleeping, nullptr);
    Body* body = nullptr;
    Motion::CreateRigidBody(&body, nullptr, sleeping);
    Sphere(body, 1.0f);
    // The last argument adds the group asleep. The check after it matters, because a body already
    // awake would make every waking row pass for nothing.
    Motion::WorldAddBodyGroup(world, sleeping, true);
    ASSERT_TRUE(Motion::BodyIsSleeping(body));
    auto* rigid = static_cast<Motion::RigidBody*>(body);
    // The value 1 must differ from what the mass rows produce: mass 2 gives 2, and density 2 gives
    // about 8.38 for the unit sphere.
    rigid->mass = 1.0f;  // a stale total shows whether UpdateMass ran
    rigid->inertia.r0.x = 0.0f;  // and a stale inertia whether the refresh did
    c.call(body);
    EXPECT_EQ(!c.wakes, Motion::BodyIsSleeping(body));
    // These two comparisons read the planted values. After a centre refresh the total is still the
    // planted 1, because the entry masses were not summed, while the inertia is no longer 0.
    EXPECT_EQ(c.refresh == kMass, rigid->mass != 1.0f);
    EXPECT_EQ(c.refresh != kNone, rigid->inertia.r0.x != 0.0f);
    Motion::DestroyBodyGroup(&sleeping);
  }
  Motion::DestroyWorld(&world);
}

// Follows material references through a mesh shape's per-triangle table: filling it, replacing it
// with a shorter one, and emptying it by setting a single material for the shape.
TEST_F(MotionShapeCalls, MaterialsOfShapesAndMeshTriangles) {
  Body* still = nullptr;
  Motion::CreateStaticBody(&still, nullptr, group);
  // Three triangles, the middle one degenerate: the mesh keeps the first and the last.
  const f32 points[15] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 2, 2, 0};
  // The middle triangle uses points 0, 3 and 4, which lie on the line x = y and enclose no area.
  const u16 triangles[9] = {0, 1, 2, 0, 3, 4, 1, 3, 2};
  Motion::TriangleMesh* mesh = Motion::CreateTriangleMesh(nullptr, points, 5, 12, triangles, 3, 0, 0);
  ASSERT_NE(nullptr, mesh);
  ASSERT_EQ(2u, mesh->triangles.count);
  ShapeHandle handle{};
  Motion::BodyAddMeshShape(&handle, nullptr, mesh, still, kShapeIdentity);
  ASSERT_EQ(0, handle.index);
  EXPECT_TRUE(Motion::BodyGetShapeCollides(still, 0));  // valid on a static body
  auto* shape = static_cast<Motion::MeshShape*>(Shaped(still).Entry(0).shape);

  // 256 materials, each held by the host: the first 255 are kept, each held once more.
  std::vector<Motion::Material*> materials(256);
  for (auto& m : materials) {
    Motion::MaterialCreate(&m, nullptr, 0.5f, 1, 0.0f);
    // A created material starts with no reference counted, so this adds the host's own. A count of
    // 1 below means the host alone, and 2 means the shape holds it too.
    Motion::HandleAddRef(m);
  }
  // Only the low byte of each entry is used, and there is one entry per triangle the caller
  // supplied, including the one the mesh dropped.
  const u32 source[3] = {0x101, 0x2FF, 0x302};  // low bytes 1, 255, 2
  Motion::BodySetShapeMeshMaterials(still, 0, source, 0, materials.data(), 256);
  // With 255 materials kept, table indices run from 0 to 254, so the byte 255 can never name one.
  ASSERT_EQ(255u, shape->materials.count);
  EXPECT_EQ(2, materials[254]->refCount.load());
  EXPECT_EQ(1, materials[255]->refCount.load());
  // Triangle 1 was the caller's triangle 2.
  ASSERT_EQ(2u, shape->materialIndices.count);
  // The entry for the dropped triangle is skipped, so the stored bytes are 1 and 2 and mesh
  // triangle 1 finds materials[2].
  EXPECT_EQ(1, shape->materialIndices[0]);
  EXPECT_EQ(2, shape->materialIndices[1]);
  EXPECT_EQ(materials[2], shape->GetTriangleMaterial(1));
  // A shorter table: the old holds go; a byte past the table names the shape's own
  // material.
  const u32 far[3] = {1, 0, 0xFF};
  // The new table has two materials. Mesh triangle 0 takes byte 1, which is in range, and mesh
  // triangle 1 takes the caller's third entry, 0xFF, which is not.
  Motion::BodySetShapeMeshMaterials(still, 0, far, 0, materials.data(), 2);
  EXPECT_EQ(1, materials[254]->refCount.load());
  EXPECT_EQ(2, materials[1]->refCount.load());
  EXPECT_EQ(shape->material, shape->GetTriangleMaterial(1));
  EXPECT_EQ(materials[1], shape->GetTriangleMaterial(0));
  // A shape material empties the triangle table.
  Motion::Material* own = nullptr;
  Motion::MaterialCreate(&own, nullptr, 0.1f, 2, 0.0f);
  Motion::HandleAddRef(own);
  Motion::BodySetShapeMaterial(still, 0, own);
  EXPECT_EQ(2, own->refCount.load());
  EXPECT_EQ(0u, shape->materials.count);
  EXPECT_EQ(0u, shape->materialIndices.count);
  Motion::Material* read = nullptr;
  // The getter adds no reference: after the body is destroyed, the count of this material is back
  // to the host's single hold.
  Motion::BodyGetShapeMaterial(&read, still, 0);
  EXPECT_EQ(own, read);
  EXPECT_EQ(1, materials[1]->refCount.load());
  Motion::DestroyBody(&still);
  EXPECT_EQ(1, own->refCount.load());
  // The host's references go last, after the checks that read the counts, since the materials must
  // still exist for those.
  Motion::HandleRelease(own);
  for (Motion::Material* m : materials) Motion::HandleRelease(m);
}

}  // namespace
