/*
 * Drives the motion library through its host-facing calls on handles, materials, bodies, groups
 * and worlds, and checks the values they return as well as the events they raise. The fixture
 * starts the library, then installs observer callbacks that append a short string per event to a
 * list owned by the running test. Several tests compare that whole list, so a missing, extra or
 * misplaced event fails them. Some tests also look past the calls into the objects themselves, to
 * check hold counts, flags and records that exist just while their values need them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "motion/interface/bodycalls.h"
#include "motion/interface/handlecalls.h"
#include "motion/interface/worldcalls.h"
#include "motion/joints/joints.h"
#include "motion/runtime/chunkreader.h"
#include "motion/runtime/chunkwriter.h"
#include "motion/runtime/motion.h"
#include "motion/runtime/observer.h"
#include "motion/runtime/tests/countingallocator.h"
#include "motion/shapes/material.h"
#include "motion/shapes/primitives.h"
#include "motion/world/bodygroup.h"
#include "motion/world/rigidbody.h"
#include "motion/world/world.h"

namespace {

using Motion::Body;
using Motion::BodyGroup;
using Motion::Material;

// The observer lambdas capture nothing, so they reach the running test's list through this
// pointer. It is valid from SetUp to TearDown and null otherwise.
std::vector<std::string>* g_Heard = nullptr;

// Derived from the fixture that runs the library, so the base SetUp has to come first and the base
// TearDown last.
class MotionInterface : public RunningMotionLibrary {
 protected:
  void SetUp() override {
    RunningMotionLibrary::SetUp();
    // Set before the callbacks are installed, because each of them dereferences it without a
    // check.
    g_Heard = &heard;
    Motion::ObserverCallbacks callbacks;
    callbacks.material = [](Motion::SharedObject*, s32 event, u32) {
      g_Heard->push_back("material " + std::to_string(event));
    };
    // The text is the event followed by the user data: event 1 on a body with user data 0 becomes
    // "body 1 0".
    callbacks.body = [](Body*, s32 event, u32 userData) {
      g_Heard->push_back("body " + std::to_string(event) + " " + std::to_string(userData));
    };
    // The text is the shape's index followed by the event, so "shape 2 1" is event 1 for the shape
    // at index 2.
    callbacks.bodyShape = [](Body*, u32 index, s32 event, u32) {
      g_Heard->push_back("shape " + std::to_string(index) + " " + std::to_string(event));
    };
    // The one callback here that returns a value, hence the explicit s32 result type; it answers 0
    // to every event.
    callbacks.bodyGroup = [](BodyGroup*, s32 event, u32) -> s32 {
      g_Heard->push_back("group " + std::to_string(event));
      return 0;
    };
    Motion::SetObserverCallbacks(callbacks);
  }
  void TearDown() override {
    // An empty set replaces the callbacks before the pointer is cleared, so an event raised during
    // the base TearDown cannot write through null.
    Motion::SetObserverCallbacks(Motion::ObserverCallbacks{});
    g_Heard = nullptr;
    RunningMotionLibrary::TearDown();
  }
  // A sphere holding the material, as the shape calls give one.
  static Motion::SphereShape* SphereOf(Material* material) {
    auto* sphere = new Motion::SphereShape(1.0f);
    // The new sphere already holds a material, and that hold is given back before the pointer is
    // overwritten; otherwise its count would stay one too high.
    sphere->material->Release();
    // Assigning the raw pointer counts nothing, so the shape's hold is added by hand. Deleting the
    // sphere gives it back.
    material->refCount.fetch_add(1);
    sphere->material = material;
    return sphere;
  }
  std::vector<std::string> heard;
};

// A material's refCount is the sum of the host's holds and the library's holds, and the handle
// calls report the two parts separately. The test moves two materials through different mixes of
// both and checks when each one is destroyed.
TEST_F(MotionInterface, HandlesCountTheHostsAndTheLibrarysHolds) {
  Material* defaultMaterial = nullptr;
  Motion::MaterialGetDefault(&defaultMaterial);
  ASSERT_NE(nullptr, defaultMaterial);
  EXPECT_EQ(0.25f, Motion::MaterialGetFriction(defaultMaterial));
  EXPECT_EQ(-1, defaultMaterial->tag);
  EXPECT_EQ(0.0f, Motion::MaterialGetRestitution(defaultMaterial));
  // The default material exists with a count of 0, so for this one a zero count does not mean
  // destruction.
  EXPECT_EQ(0, defaultMaterial->refCount.load());

  // Given to a shape without a host hold: the shape's hold alone, gone with the shape.
  Material* first = nullptr;
  Material* second = nullptr;
  Motion::MaterialCreate(&first, "same", 0.5f, 3, 0.1f);
  // The same name and values still make a second object; nothing is shared between equal
  // materials.
  Motion::MaterialCreate(&second, "same", 0.5f, 3, 0.1f);
  ASSERT_NE(nullptr, first);
  EXPECT_NE(first, second);
  auto* sphere = SphereOf(first);
  EXPECT_EQ(1, first->refCount.load());
  // With a total of 1 and no host hold, the whole count belongs to the library: 1 - 0 = 1.
  EXPECT_EQ(0, Motion::HandleGetUserCount(first));
  EXPECT_EQ(1, Motion::HandleGetLibraryRefCount(first));
  // Taken while both materials are registered. Deleting the sphere drops the last hold on the
  // first one, so the count falls by exactly one.
  const u32 registered = Motion::g_Root->materials.count;
  delete sphere;
  EXPECT_EQ(registered - 1, Motion::g_Root->materials.count);

  // Two host holds, one released: one hold left, the host's.
  EXPECT_EQ(0, Motion::HandleAddRef(second));
  // HandleAddRef returns the host's count from before the call: 0 the first time, 1 the second.
  EXPECT_EQ(1, Motion::HandleAddRef(second));
  Motion::HandleSetObject(second, 77);
  EXPECT_EQ(77u, second->userData);
  Motion::HandleRelease(second);
  EXPECT_EQ(1, Motion::HandleGetUserCount(second));
  EXPECT_EQ(1, second->refCount.load());
  EXPECT_EQ(0, Motion::HandleGetLibraryRefCount(second));
  // A friction change is seen by every shape holding the material.
  auto* a = SphereOf(second);
  // The total is now 3, one host hold and two from the shapes.
  auto* b = SphereOf(second);
  Motion::MaterialSetFriction(second, 0.9f);
  Motion::MaterialSetRestitution(second, 0.3f);
  Motion::MaterialSetTag(second, 12);
  EXPECT_EQ(0.9f, a->material->friction);
  EXPECT_EQ(0.3f, b->material->restitution);
  EXPECT_EQ(12, b->material->tag);
  // A release beyond the host's holds is refused while the shapes hold the material.
  Motion::HandleRelease(second);
  // Capturing stderr keeps whatever the refused release prints out of the test output; the text is
  // dropped and not compared.
  testing::internal::CaptureStderr();
  Motion::HandleRelease(second);
  testing::internal::GetCapturedStderr();
  // Still the two shapes' holds. Had the release gone through, the count would be 1 and deleting
  // the second sphere would touch a destroyed material.
  EXPECT_EQ(2, second->refCount.load());
  delete a;
  delete b;
  // Two creations, then two destructions: the first material went with its sphere, the second with
  // the last of its shapes. Fetching the default material raised no event.
  EXPECT_EQ((std::vector<std::string>{"material 0", "material 0", "material 1", "material 1"}), heard);
}

// Covers what a body reports before anything is set on it, and that calls meant for rigid bodies
// have no effect on a static one.
TEST_F(MotionInterface, NewBodiesReportTheirStartingState) {
  BodyGroup* group = nullptr;
  Motion::CreateBodyGroup(&group, "group");
  Body* rigid = nullptr;
  Body* still = nullptr;
  Motion::CreateRigidBody(&rigid, "rigid", group);
  Motion::CreateStaticBody(&still, "static", group);
  ASSERT_NE(nullptr, rigid);
  EXPECT_EQ((std::vector<std::string>{"group 0", "body 0 0", "body 0 0"}), heard);
  EXPECT_EQ(2, Motion::BodyGroupGetBodyCount(group));
  const f32 at[3] = {1, 2, 3};
  Motion::BodySetPosition(rigid, at);
  f32 v[9];
  // Mass starts at 0 while the inertia below starts as the identity matrix, so neither can be
  // derived from the other in a new body.
  EXPECT_EQ(0.0f, Motion::BodyGetMass(rigid));
  Motion::BodyGetLinearVelocity(rigid, v);
  EXPECT_EQ((std::vector<f32>{0, 0, 0}), std::vector<f32>(v, v + 3));
  Motion::BodyGetInertia(rigid, v);
  EXPECT_EQ((std::vector<f32>{1, 0, 0, 0, 1, 0, 0, 0, 1}), std::vector<f32>(v, v + 9));
  f32 bounds[6];
  Motion::BodyGetBounds(rigid, bounds);
  // Without shapes the bounds shrink to the position: minimum and maximum are both (1, 2, 3).
  EXPECT_EQ((std::vector<f32>{1, 2, 3, 1, 2, 3}), std::vector<f32>(bounds, bounds + 6));
  EXPECT_TRUE(Motion::BodyIsEnabled(rigid));
  EXPECT_FALSE(Motion::BodyIsStatic(rigid));
  EXPECT_FALSE(Motion::BodyIsSleeping(rigid));
  EXPECT_TRUE(Motion::BodyIsStatic(still));
  EXPECT_FALSE(Motion::BodyIsKinematic(still));
  // The rigid-body calls leave another kind alone.
  Motion::BodySetLinearVelocity(still, at, true);
  // The static body's mass still reads 0 afterwards, so the 5 was dropped and not stored for
  // later.
  Motion::BodySetMass(still, 5.0f);
  EXPECT_EQ(0.0f, Motion::BodyGetMass(still));
  // The destroy calls take the address of the host's slot and null it. The body also leaves its
  // group, whose count goes from 2 to 1.
  Motion::DestroyBody(&still);
  EXPECT_EQ(nullptr, still);
  EXPECT_EQ(1, Motion::BodyGroupGetBodyCount(group));
  Motion::DestroyBodyGroup(&group);
  EXPECT_EQ(nullptr, group);
}

// Sleep thresholds and damping live in records that are allocated when a value differs from its
// default and freed when all values are back at it. Code that reads the record pointers directly
// must expect null.
TEST_F(MotionInterface, OptionalRecordsComeAndGoWithTheirValues) {
  BodyGroup* group = nullptr;
  Motion::CreateBodyGroup(&group, nullptr);
  Body* body = nullptr;
  Motion::CreateRigidBody(&body, nullptr, group);
  auto* rigid = static_cast<Motion::RigidBody*>(body);
  Motion::BodySetSleepLinearSpeed(body, 0.5f);
  EXPECT_NE(nullptr, rigid->sleepThresholds);
  EXPECT_EQ(0.5f, Motion::BodyGetSleepLinearSpeed(body));
  // -1 is the unset value. Writing it removes the record, and the getter answers -1 when there is
  // none.
  Motion::BodySetSleepLinearSpeed(body, -1.0f);
  EXPECT_EQ(nullptr, rigid->sleepThresholds);
  EXPECT_EQ(-1.0f, Motion::BodyGetSleepLinearSpeed(body));
  Motion::BodySetLinearDamping(body, 0.1f);
  Motion::BodySetAngularDamping(body, 0.2f);
  ASSERT_NE(nullptr, rigid->damping);
  // The single linear value is spread over the axes, so the third component reads 0.1 as well.
  EXPECT_EQ(0.1f, rigid->damping->linear[2]);
  EXPECT_EQ(0.2f, rigid->damping->angular);
  // The record survives this call because the angular value is still 0.2; it goes once that is
  // zero too.
  Motion::BodySetLinearDamping(body, 0.0f);
  EXPECT_NE(nullptr, rigid->damping);
  Motion::BodySetAngularDamping(body, 0.0f);
  EXPECT_EQ(nullptr, rigid->damping);

  // The chunk reader applies its records through the same setters.
  struct Case {
    f32 damping[4];
    f32 sleep[3];
    bool dampingRecord;
    bool sleepRecord;
  };
  // The first case holds nothing but defaults and must leave both records null. In the second, one
  // differing value per record, 0.3 and 2, is enough to create it.
  for (const Case& c : {Case{{0, 0, 0, 0}, {-1, -1, -1}, false, false}, Case{{0.3f, 0, 0, 0}, {-1, 2, -1}, true, true}}) {
    Motion::ChunkWriter w;
    w.BeginChunk(0x0C02);
    w.U16(0xFFFF);
    w.EndChunk();
    w.BeginChunk(0x0C05);
    for (u32 i = 0; i < 6; ++i) w.F32(0.0f);
    // Six floats, eight words with all bits set and two bytes make a chunk of 24 + 32 + 2 = 58
    // bytes.
    for (u32 i = 0; i < 8; ++i) w.U32(0xFFFFFFFF);
    w.U8(0);
    w.U8(0);
    w.EndChunk();
    w.BeginChunk(0x0C06);
    w.U8(0);
    w.EndChunk();
    w.BeginChunk(0x1001);
    w.F32(2.0f);
    w.F32(0.5f);
    // With the two floats before it this chunk holds 23 values; the first of them is read back
    // below as the mass.
    for (u32 i = 0; i < 21; ++i) w.F32(0.0f);
    w.EndChunk();
    w.BeginChunk(0x1002);
    for (u32 i = 0; i < 6; ++i) w.F32(1.0f);
    w.EndChunk();
    w.BeginChunk(0x1003);
    for (f32 f : c.damping) w.F32(f);
    w.EndChunk();
    w.BeginChunk(0x1004);
    for (f32 f : c.sleep) w.F32(f);
    w.EndChunk();
    // Created without a group, so no group destroys it and the test deletes it itself.
    Motion::RigidBody* read = Motion::RigidBody::Create(nullptr);
    Motion::ChunkReader reader(w.Data(), w.Size());
    EXPECT_TRUE(read->Read(reader));
    EXPECT_EQ(2.0f, read->mass);
    EXPECT_EQ(1.0f, read->angularVelocity.z);
    EXPECT_EQ(c.dampingRecord, read->damping != nullptr);
    EXPECT_EQ(c.sleepRecord, read->sleepThresholds != nullptr);
    // The middle value of the sleep chunk is the angular speed. Without a record the getter falls
    // back to -1.
    EXPECT_EQ(c.sleepRecord ? 2.0f : -1.0f, Motion::BodyGetSleepAngularSpeed(read));
    delete read;
  }
  Motion::DestroyBodyGroup(&group);
}

// Follows one body through sleep, disabling, moves and leaving its world, where the same call can
// act at once, be delayed or be ignored depending on that state.
TEST_F(MotionInterface, SettersWakeTheBodyAsTheirCallsSay) {
  Motion::World* world = nullptr;
  Motion::CreateWorld(&world, nullptr);
  BodyGroup* group = nullptr;
  Motion::CreateBodyGroup(&group, nullptr);
  Body* body = nullptr;
  Motion::CreateRigidBody(&body, nullptr, group);
  EXPECT_FALSE(Motion::BodyGroupIsInWorld(group));
  // Passing true brings the group in asleep, which the checks below rely on.
  Motion::WorldAddBodyGroup(world, group, true);
  EXPECT_TRUE(Motion::BodyGroupIsInWorld(group));
  ASSERT_TRUE(Motion::BodyIsSleeping(body));
  const f32 velocity[3] = {1, 0, 0};
  f32 read[3];
  Motion::BodySetLinearVelocity(body, velocity, false);  // asleep, no wake: ignored
  Motion::BodyGetLinearVelocity(body, read);
  EXPECT_EQ(0.0f, read[0]);
  EXPECT_TRUE(Motion::BodyIsSleeping(body));
  Motion::BodySetLinearVelocity(body, velocity, true);
  Motion::BodyGetLinearVelocity(body, read);
  EXPECT_EQ(1.0f, read[0]);
  EXPECT_FALSE(Motion::BodyIsSleeping(body));
  // The call returns the previous setting: false the first time, then the true just stored.
  EXPECT_FALSE(Motion::BodySetIgnoreGravity(body, true));
  EXPECT_TRUE(Motion::BodySetIgnoreGravity(body, true));
  // Disabling zeroes the velocities; enabling does not bring them back.
  Motion::BodySetEnabled(body, false);
  Motion::BodySetEnabled(body, true);
  Motion::BodyGetLinearVelocity(body, read);
  EXPECT_EQ(0.0f, read[0]);
  // A null buffer with room for 0 entries is accepted and gives a count of 0.
  EXPECT_EQ(0u, Motion::BodyGetTriggerPairs(body, nullptr, 0));
  // A move of an isolated body takes one step; the group leaves its world first when
  // destroyed.
  const f32 target[3] = {4, 5, 6};
  Motion::BodyMoveTo(body, target);
  Motion::StepWorld(world, 1.0f / 60.0f);
  f32 at[3];
  Motion::BodyGetPosition(body, at);
  EXPECT_EQ((std::vector<f32>{4, 5, 6}), std::vector<f32>(at, at + 3));
  Motion::WorldRemoveBodyGroup(group);
  EXPECT_FALSE(Motion::BodyGroupIsInWorld(group));
  // The velocity array is reused as a position, so x = 1 is expected without a step.
  Motion::BodyMoveTo(body, velocity);  // in no world: placed at once
  Motion::BodyGetPosition(body, at);
  EXPECT_EQ(1.0f, at[0]);
  Motion::WorldAddBodyGroup(world, group, false);
  // Drops everything heard so far, so the list below holds the events of the destruction alone.
  heard.clear();
  Motion::DestroyBodyGroup(&group);
  // Leaving the world is reported first, then the body's end, and the group's own end last, after
  // its contents.
  EXPECT_EQ((std::vector<std::string>{"group 3", "body 1 0", "group 1"}), heard);
  EXPECT_EQ(0u, Motion::WorldGetBodyGroupCount(world));
  Motion::DestroyWorld(&world);
}

// Each setter wakes a sleeping body in a world, or leaves it asleep, as its call says.
TEST_F(MotionInterface, TheWakeColumnHoldsForEverySetter) {
  Motion::World* world = nullptr;
  Motion::CreateWorld(&world, nullptr);
  const f32 three[3] = {0.5f, 0.25f, 0.125f};
  // One row per setter. The call is a plain function pointer, which the lambdas convert to because
  // they capture nothing; setters that need no vector ignore the second argument.
  struct Case {
    const char* name;
    void (*call)(Body* body, const f32* v);
    bool wakes;
  };
  const Case cases[] = {
      {"can sleep", [](Body* b, const f32*) { Motion::BodySetCanSleep(b, true); }, true},
      {"kinematic", [](Body* b, const f32*) { Motion::BodySetKinematic(b, true); }, true},
      {"mass", [](Body* b, const f32*) { Motion::BodySetMass(b, 2.0f); }, true},
      {"centre of mass", [](Body* b, const f32* v) { Motion::BodySetCenterOfMass(b, v); }, true},
      {"centre of mass update", [](Body* b, const f32*) { Motion::BodyUpdateCenterOfMass(b); }, true},
      {"linear velocity, wake", [](Body* b, const f32* v) { Motion::BodySetLinearVelocity(b, v, true); }, true},
      {"impulse, wake", [](Body* b, const f32* v) { Motion::BodyApplyLinearImpulse(b, v, true); }, true},
      {"impulse, no wake", [](Body* b, const f32* v) { Motion::BodyApplyLinearImpulse(b, v, false); }, false},
      {"trigger", [](Body* b, const f32*) { Motion::BodySetTrigger(b, true); }, false},
      {"ignore gravity", [](Body* b, const f32*) { Motion::BodySetIgnoreGravity(b, true); }, false},
      {"report contacts", [](Body* b, const f32*) { Motion::BodySetReportContacts(b, true); }, false},
      {"damping", [](Body* b, const f32* v) { Motion::BodySetLinearDampingVector(b, v); }, false},
      {"angular damping", [](Body* b, const f32*) { Motion::BodySetAngularDamping(b, 0.5f); }, false},
      {"sleep time", [](Body* b, const f32*) { Motion::BodySetSleepTime(b, 2.0f); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own group and body, so a setting or wake-up from one row cannot carry over
    // to the next.
    BodyGroup* group = nullptr;
    Motion::CreateBodyGroup(&group, nullptr);
    Body* body = nullptr;
    Motion::CreateRigidBody(&body, nullptr, group);
    Motion::WorldAddBodyGroup(world, group, true);
    // Without this check a body that was awake from the start would let every waking row pass.
    ASSERT_TRUE(Motion::BodyIsSleeping(body));
    c.call(body, three);
    EXPECT_EQ(!c.wakes, Motion::BodyIsSleeping(body));
    Motion::DestroyBodyGroup(&group);
  }
  Motion::DestroyWorld(&world);
}

// A move can be carried out by giving the body a velocity for one step. The test shows that a
// jointed body is moved that way and is at rest again after the next step.
TEST_F(MotionInterface, MovesTakeOneStepAloneAndTwoWhenTied) {
  Motion::World* world = nullptr;
  Motion::CreateWorld(&world, nullptr);
  const f32 zero[3] = {0, 0, 0};
  // With gravity off, any velocity read below comes from the move or the joint.
  Motion::WorldSetGravity(world, zero);
  BodyGroup* group = nullptr;
  Motion::CreateBodyGroup(&group, nullptr);
  Body* tied = nullptr;
  Body* anchor = nullptr;
  Motion::CreateRigidBody(&tied, nullptr, group);
  Motion::CreateRigidBody(&anchor, nullptr, group);
  // The joint is handed to the group, and the test does not delete it.
  group->AddJoint(new Motion::PointToPointJoint(tied, anchor, Motion::Vector4{}, Motion::Vector4{}));
  Motion::WorldAddBodyGroup(world, group, false);
  const f32 target[3] = {0.5f, 0, 0};
  Motion::BodyMoveTo(tied, target);
  f32 at[3], velocity[3];
  Motion::StepWorld(world, 1.0f / 60.0f);
  Motion::BodyGetPosition(tied, at);
  Motion::BodyGetLinearVelocity(tied, velocity);
  EXPECT_NEAR(0.5f, at[0], 1e-6f);
  // Half a unit in one step of 1/60 second needs a speed of 0.5 * 60 = 30.
  EXPECT_NEAR(30.0f, velocity[0], 1e-4f);  // reached by its velocity, not placed
  Motion::StepWorld(world, 1.0f / 60.0f);
  Motion::BodyGetLinearVelocity(tied, velocity);
  EXPECT_EQ(0.0f, velocity[0]);
  // The second step also removes the controller that carried the move, so it leaves nothing behind
  // in the world.
  EXPECT_EQ(0u, world->data->controllers.Count());
  Motion::DestroyWorld(&world);
}

TEST_F(MotionInterface, ShapesGoLastFirstBeforeTheBodyAndMassWaitsForItsRead) {
  BodyGroup* group = nullptr;
  Motion::CreateBodyGroup(&group, nullptr);
  Body* body = nullptr;
  Motion::CreateRigidBody(&body, nullptr, group);
  auto* rigid = static_cast<Motion::RigidBody*>(body);
  // Adding shapes to a kinematic body marks its mass as pending, which is the state this test
  // needs.
  Motion::BodySetKinematic(body, true);
  Motion::Transform offset = *Motion::g_IdentityTransform;
  offset.translation.x = 2.0f;
  // Three equal spheres at the same offset, so the centre of mass must come out at x = 2 whichever
  // way they are weighted.
  for (u32 i = 0; i < 3; ++i) rigid->AddShape(new Motion::SphereShape(1.0f), offset);
  EXPECT_NE(0, rigid->bodyFlags & Motion::BodyFlag::kMassPending);
  Motion::BodySetKinematic(body, false);  // in no world: the refresh waits
  f32 centre[3];
  // This read performs the delayed refresh, and the flag is therefore gone two lines further down.
  Motion::BodyGetCenterOfMass(body, centre);
  EXPECT_NEAR(2.0f, centre[0], 1e-6f);
  EXPECT_EQ(0, rigid->bodyFlags & Motion::BodyFlag::kMassPending);
  heard.clear();
  Motion::DestroyBody(&body);
  // Shapes go from the highest index to the lowest, so the index in each event is still right when
  // it is reported, and the body follows.
  EXPECT_EQ((std::vector<std::string>{"shape 2 1", "shape 1 1", "shape 0 1", "body 1 0"}), heard);
  Motion::DestroyBodyGroup(&group);
}

TEST_F(MotionInterface, ACreationWithoutMemoryLeavesANullSlotAndTellsNoOne) {
  BodyGroup* group = nullptr;
  Motion::CreateBodyGroup(&group, nullptr);
  heard.clear();
  // Set to the number of allocations made so far, so the next request is the one refused.
  m_Host.refuseAt = m_Host.allocations;  // the rigid-body pool cannot grow
  // Any non-null value would do: it shows that the failed call writes null to the slot and does
  // not just leave it alone.
  Body* body = reinterpret_cast<Body*>(group);
  Motion::CreateRigidBody(&body, nullptr, group);
  // Refusal is switched off before anything else needs memory.
  m_Host.refuseAt = -1;
  EXPECT_EQ(nullptr, body);
  EXPECT_TRUE(heard.empty());
  EXPECT_EQ(0, Motion::BodyGroupGetBodyCount(group));
  Motion::DestroyBodyGroup(&group);
}

}  // namespace
