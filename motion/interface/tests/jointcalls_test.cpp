/*
 * Tests joints from the host's calls down to the stream. Joints are created between bodies in each
 * placement of groups and worlds, and the tests check which list holds them, how the library
 * reorders the two bodies, and which setters act on which kind. The later tests write scenes to
 * memory, load them through the root and check which joints survive and how their links are
 * rebuilt. The fixture supplies two worlds and a list of joint events; groups are made per test
 * and destroyed there, before the worlds go in TearDown.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <string>
#include <vector>

#include "motion/interface/bodycalls.h"
#include "motion/interface/jointcalls.h"
#include "motion/interface/shapecalls.h"
#include "motion/interface/worldcalls.h"
#include "motion/joints/joints.h"
#include "motion/joints/jointwriter.h"
#include "motion/runtime/chunkreader.h"
#include "motion/runtime/chunkwriter.h"
#include "motion/runtime/observer.h"
#include "motion/runtime/root.h"
#include "motion/runtime/services.h"
#include "motion/runtime/tests/countingallocator.h"
#include "motion/scene/scenewriter.h"
#include "motion/world/body.h"
#include "motion/world/bodygroup.h"
#include "motion/world/world.h"

namespace {

using Motion::Body;
using Motion::BodyGroup;
using Motion::Constraint;

// Lets the captureless joint callback reach the running test's list; null outside a test.
std::vector<std::string>* g_JointHeard = nullptr;

// Keeps two worlds so that a test can put the two bodies of a joint in different ones.
class MotionJointCalls : public RunningMotionLibrary {
 protected:
  void SetUp() override {
    RunningMotionLibrary::SetUp();
    g_JointHeard = &heard;
    Motion::ObserverCallbacks callbacks;
    callbacks.joint = [](Constraint*, s32 event, u32 userData) {
      g_JointHeard->push_back("joint " + std::to_string(event) + " " + std::to_string(userData));
    };
    // Only the joint callback is filled in, so events of bodies, groups and worlds do not appear
    // in the list.
    Motion::SetObserverCallbacks(callbacks);
    Motion::CreateWorld(&world, nullptr);
    Motion::CreateWorld(&otherWorld, nullptr);
  }
  void TearDown() override {
    // The worlds go while the library still runs and the observer is still installed; the
    // callbacks are removed after that and the list pointer last.
    Motion::DestroyWorld(&world);
    Motion::DestroyWorld(&otherWorld);
    Motion::SetObserverCallbacks(Motion::ObserverCallbacks{});
    g_JointHeard = nullptr;
    RunningMotionLibrary::TearDown();
  }
  // The group starts in no world, and the caller has to destroy it.
  BodyGroup* Group() {
    BodyGroup* group = nullptr;
    Motion::CreateBodyGroup(&group, nullptr);
    return group;
  }
  static Body* Rigid(BodyGroup* group) {
    Body* body = nullptr;
    Motion::CreateRigidBody(&body, nullptr, group);
    return body;
  }
  static Body* Static(BodyGroup* group) {
    Body* body = nullptr;
    Motion::CreateStaticBody(&body, nullptr, group);
    return body;
  }
  // A hinge description whose six vectors all differ, so that an exchange of the two sides, or one
  // that was missed, shows up in a comparison.
  static Motion::HingeDescriptor Hinge() {
    Motion::HingeDescriptor d;
    Motion::HingeDescriptorInit(&d);
    // The rows follow the order of the pointer array below: row 0 is the anchor on the attached
    // body, row 1 the anchor on the base, then the two rotation axes and the two secondary axes.
    // Changing one order means changing the other.
    const f32 values[6][3] = {{1, 2, 3}, {4, 5, 6}, {0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {0, 0, -1}};
    f32* vectors[6] = {d.anchorPointOnAttached,   d.anchorPointOnBase,       d.rotationAxisOnAttached,
                       d.rotationAxisOnBase,      d.secondaryAxisOnAttached, d.secondaryAxisOnBase};
    for (u32 v = 0; v < 6; ++v)
      for (u32 k = 0; k < 3; ++k) vectors[v][k] = values[v][k];
    d.angleSetting = 0.5f;
    return d;
  }
  // Copies three floats into a vector so that they compare by value and are printed when they
  // differ.
  static std::vector<f32> Vec(const f32* v) { return std::vector<f32>(v, v + 3); }

  Motion::World* world = nullptr;
  Motion::World* otherWorld = nullptr;
  std::vector<std::string> heard;
};

// Where a joint goes, and what destroying it leaves, for every placement of its bodies.
TEST_F(MotionJointCalls, AJointGoesToTheGroupOrTheWorldAndLeavesFromThere) {
  // Each row gives a placement and the outcome expected. Two bodies in one group need no world,
  // while bodies of different groups need one world in common, whose list then holds the joint.
  struct Case {
    const char* name;
    bool twoGroups;
    u32 worlds;  // 0 none, 1 both in world, 2 one in each world
    bool secondNull;
    bool made;
    bool inWorldList;
  };
  const Case cases[] = {
      {"one group, no world", false, 0, false, true, false},
      {"one group in a world", false, 1, false, true, false},
      {"no second body", false, 1, true, true, false},
      {"two groups of one world", true, 1, false, true, true},
      {"two groups in no world", true, 0, false, false, false},
      {"two groups of two worlds", true, 2, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BodyGroup* a = Group();
    // With a single group both names refer to the same object, which is why the clean-up destroys
    // b only when there are two.
    BodyGroup* b = c.twoGroups ? Group() : a;
    Body* first = Rigid(a);
    Body* second = c.secondNull ? nullptr : Rigid(b);
    if (c.worlds >= 1) Motion::WorldAddBodyGroup(world, a, false);
    if (c.twoGroups && c.worlds == 1) Motion::WorldAddBodyGroup(world, b, false);
    if (c.twoGroups && c.worlds == 2) Motion::WorldAddBodyGroup(otherWorld, b, false);
    // Clears the events left by the previous row, since its joint's destruction may be in the
    // list.
    heard.clear();
    // A non-null value that is not dereferenced; a refused creation has to replace it with null.
    Constraint* joint = reinterpret_cast<Constraint*>(1);
    const Motion::HingeDescriptor d = Hinge();
    // The call returns the address of the slot it was given, whether or not a joint was made.
    EXPECT_EQ(&joint, Motion::CreateHingeJoint(&joint, "hinge", first, second, &d));
    if (!c.made) {
      EXPECT_EQ(nullptr, joint);
      // A refused creation raises no event and, as the next checks show, leaves no entry in either
      // list.
      EXPECT_TRUE(heard.empty());
      EXPECT_EQ(0u, a->JointCount());
      EXPECT_EQ(0u, Motion::WorldGetConstraintCount(world));
    } else {
      ASSERT_NE(nullptr, joint);
      EXPECT_EQ((std::vector<std::string>{"joint 0 0"}), heard);
      Constraint* found = nullptr;
      if (c.inWorldList) {
        EXPECT_EQ(0u, a->JointCount());
        // The getter returns the address of its out slot, hence the dereference.
        EXPECT_EQ(joint, *Motion::WorldGetConstraint(&found, world, 0));
      } else {
        EXPECT_EQ(0u, Motion::WorldGetConstraintCount(world));
        EXPECT_EQ(joint, *Motion::BodyGroupGetJoint(&found, a, 0));
      }
      // A joint with one body is not linked into body lists; linking takes two bodies.
      EXPECT_EQ(!c.secondNull, joint->IsLinked());
      // An island is assigned as soon as the joint is in a world, even for the row without a
      // second body. In no world there is none.
      EXPECT_EQ(c.worlds == 1, joint->island != nullptr);
      // The same call serves both owners: the joint is taken off the group's list or the world's
      // without the host saying which.
      Motion::DestroyJoint(&joint);
      EXPECT_EQ(nullptr, joint);
      EXPECT_EQ(0u, a->JointCount());
      EXPECT_EQ(0u, Motion::WorldGetConstraintCount(world));
      // Both bodies must be left without a list head, or a later walk over their joints would
      // reach the destroyed one.
      EXPECT_EQ(nullptr, first->constraintList);
      if (second) {
        EXPECT_EQ(nullptr, second->constraintList);
      }
    }
    Motion::DestroyBodyGroup(&a);
    // Skipped for a single group, where b is still the old address of the group just destroyed.
    if (c.twoGroups) Motion::DestroyBodyGroup(&b);
  }
}

// The library may store the two bodies in the other order than the host gave them. The host must
// not notice: descriptors are exchanged on the way in and back again on the way out.
TEST_F(MotionJointCalls, AReversedHingeReadsAndWritesInTheHostsOrder) {
  BodyGroup* group = Group();
  Body* still = Static(group);
  Body* moving = Rigid(group);
  const Motion::HingeDescriptor d = Hinge();
  Constraint* joint = nullptr;
  Motion::CreateHingeJoint(&joint, nullptr, still, moving, &d);
  ASSERT_NE(nullptr, joint);
  // The moving body comes first in the pair key: the order the host gave is swapped.
  EXPECT_EQ(moving, joint->key.first);
  EXPECT_EQ(1, joint->reversed);
  // A reference into the live joint and not a copy, so it also shows what the setter writes
  // further down.
  const auto& stored = static_cast<Motion::HingeJoint*>(joint)->descriptor;
  // The host gave the moving body as the base, with anchor (4, 5, 6). That body is now first, so
  // its anchor is stored as A and x reads 4.
  EXPECT_EQ(4.0f, stored.anchorA.x);
  EXPECT_EQ(0.0f, stored.anchorA.w);

  // Zeroed first, so matching values can only come from the call.
  Motion::HingeDescriptor read{};
  Motion::JointGetDescriptor(joint, &read);
  EXPECT_EQ(Vec(d.anchorPointOnAttached), Vec(read.anchorPointOnAttached));
  EXPECT_EQ(Vec(d.anchorPointOnBase), Vec(read.anchorPointOnBase));
  EXPECT_EQ(Vec(d.rotationAxisOnAttached), Vec(read.rotationAxisOnAttached));
  EXPECT_EQ(Vec(d.secondaryAxisOnBase), Vec(read.secondaryAxisOnBase));
  // The angle belongs to neither body and comes back as given, with no change of sign.
  EXPECT_EQ(0.5f, read.angleSetting);
  // Not set by the helper; this is the value HingeDescriptorInit filled in.
  EXPECT_EQ(0.01f, read.hingeFactor);

  // The setter applies the same exchange.
  Motion::HingeDescriptor changed = d;
  changed.anchorPointOnAttached[0] = 9.0f;
  Motion::JointSetDescriptor(joint, &changed);
  // The attached body is stored second, so its changed anchor lands in B.
  EXPECT_EQ(9.0f, stored.anchorB.x);
  Motion::JointGetDescriptor(joint, &read);
  EXPECT_EQ(Vec(changed.anchorPointOnAttached), Vec(read.anchorPointOnAttached));

  // The same for a spherical joint and a point-to-point joint.
  Motion::SphericalDescriptor s;
  Motion::SphericalDescriptorInit(&s);
  s.anchorPointOnAttached[1] = 7.0f;
  Constraint* spherical = nullptr;
  Motion::CreateSphericalJoint(&spherical, nullptr, still, moving, &s);
  Motion::SphericalDescriptor sphericalRead{};
  Motion::JointGetSphericalDescriptor(spherical, &sphericalRead);
  EXPECT_EQ(7.0f, sphericalRead.anchorPointOnAttached[1]);
  EXPECT_EQ(7.0f, static_cast<Motion::SphericalJoint*>(spherical)->descriptor.anchorB.y);
  const f32 onStill[3] = {1, 0, 0};
  const f32 onMoving[3] = {0, 2, 0};
  Constraint* point = nullptr;
  Motion::CreatePointToPointJoint(&point, nullptr, still, moving, onStill, onMoving);
  // The pivot on the moving body, (0, 2, 0), was passed second and is stored first.
  EXPECT_EQ(2.0f, static_cast<Motion::PointToPointJoint*>(point)->pivotA.y);
  // Three joints between the same two bodies are allowed, and the group holds each of them.
  EXPECT_EQ(3u, group->JointCount());
  Motion::DestroyBodyGroup(&group);
}

// Checks the defaults given to the host, the kind number of each joint, and that a call made for
// one kind leaves a joint of another kind unchanged.
TEST_F(MotionJointCalls, KindsDefaultsAndKindChecks) {
  BodyGroup* group = Group();
  Body* a = Rigid(group);
  Body* b = Rigid(group);
  Motion::HingeDescriptor hingeDefaults;
  Motion::HingeDescriptorInit(&hingeDefaults);
  EXPECT_EQ(-100000.0f, hingeDefaults.minLimit);
  EXPECT_EQ(100000.0f, hingeDefaults.maxLimit);
  EXPECT_EQ(0u, hingeDefaults.useLimits);
  EXPECT_EQ(1e10f, hingeDefaults.stiffness);
  EXPECT_EQ((std::vector<f32>{1, 0, 0}), Vec(hingeDefaults.rotationAxisOnBase));
  Motion::SphericalDescriptor sphericalDefaults;
  // Filled with a non-zero pattern so that a field the initialiser skipped would not pass as a
  // zero default.
  std::memset(&sphericalDefaults, 0xCD, sizeof(sphericalDefaults));
  Motion::SphericalDescriptorInit(&sphericalDefaults);
  EXPECT_EQ((std::vector<f32>(std::begin(sphericalDefaults.targetOrientation),
                              std::end(sphericalDefaults.targetOrientation))),
            (std::vector<f32>{1, 0, 0, 0, 1, 0, 0, 0, 1}))
      << "the identity target, whatever the memory held";
  EXPECT_EQ(0.5f, sphericalDefaults.coneLimit2);
  EXPECT_EQ(1, sphericalDefaults.useTwistLimit);
  EXPECT_EQ(1.05f, sphericalDefaults.twistLimit);
  EXPECT_EQ(0, sphericalDefaults.useTargetOrientation);
  EXPECT_EQ(0.4f, sphericalDefaults.sphericalFactor);
  EXPECT_EQ(1e10f, sphericalDefaults.stiffness);
  Motion::SixDofDesc sixDofDefaults;
  Motion::SixDofDescriptorInit(&sixDofDefaults);
  // Tested in the library's own form of the descriptor; it is packed into the host's form further
  // down.
  EXPECT_EQ(1.0f, sixDofDefaults.axisZB.z);
  EXPECT_EQ(1e12f, sixDofDefaults.axes[5].stiffness);
  EXPECT_EQ(0u, sixDofDefaults.axes[3].freedom);
  // The library's own hinge defaults, which the host's record replaces.
  EXPECT_EQ(FLT_MAX, Motion::HingeDesc::Defaults().motorMaxForce);
  EXPECT_EQ(0.04f, Motion::HingeDesc::Defaults().motorMaxSpeed);

  Constraint* hinge = nullptr;
  Constraint* spherical = nullptr;
  Constraint* sixDof = nullptr;
  Constraint* point = nullptr;
  Motion::CreateHingeJoint(&hinge, nullptr, a, b, &hingeDefaults);
  Motion::CreateSphericalJoint(&spherical, nullptr, a, b, &sphericalDefaults);
  Motion::SixDofDescriptor sixDofHost;
  // The creation call takes the packed form. The stiffness of 1e12 checked below shows that the
  // value survives being packed and unpacked.
  sixDofDefaults.ToPacked(&sixDofHost);
  Motion::CreateSixDofJoint(&sixDof, nullptr, a, b, &sixDofHost);
  Motion::CreatePointToPointJoint(&point, nullptr, a, b, hingeDefaults.anchorPointOnBase,
                                  hingeDefaults.anchorPointOnBase);
  EXPECT_EQ(3u, Motion::JointGetType(hinge));
  EXPECT_EQ(5u, Motion::JointGetType(spherical));
  EXPECT_EQ(2u, Motion::JointGetType(sixDof));
  EXPECT_EQ(1u, Motion::JointGetType(point));
  EXPECT_EQ(1e12f, static_cast<Motion::SixDofJoint*>(sixDof)->descriptor.axes[0].stiffness);
  // The setter returns the joint it was given.
  EXPECT_EQ(spherical, Motion::JointSetUserData(spherical, 77));
  EXPECT_EQ(77u, Motion::JointGetUserData(spherical));

  // Hinge calls on a spherical joint and spherical calls on a hinge change nothing.
  const auto before = static_cast<Motion::SphericalJoint*>(spherical)->descriptor;
  Motion::JointHingeSetAngle(spherical, 3.0f);
  Motion::JointHingeSetUseLimits(spherical, 1);
  Motion::JointSetDescriptor(spherical, &hingeDefaults);
  Motion::HingeDescriptor untouched{};
  // A marker value: a getter called on the wrong kind must leave the host's record as it was, and
  // 123 must still be there.
  untouched.minLimit = 123.0f;
  Motion::JointGetDescriptor(spherical, &untouched);
  EXPECT_EQ(123.0f, untouched.minLimit);
  const auto after = static_cast<Motion::SphericalJoint*>(spherical)->descriptor;
  EXPECT_EQ(before.coneLimit1, after.coneLimit1);
  EXPECT_EQ(before.motorMaxForce, after.motorMaxForce);
  // A quarter turn about z, in rows. It differs from the identity default, and the -1 at index 3
  // tells rows from columns, since the transposed matrix would have 1 there.
  const f32 rows[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
  Motion::JointSphericalSetTargetOrientation(hinge, rows);
  Motion::JointSphericalSetTwistFlag(hinge, 0);
  EXPECT_EQ(0.0f, static_cast<Motion::HingeJoint*>(hinge)->descriptor.motorTarget);

  // Their own calls do.
  Motion::JointHingeSetAngle(hinge, 0.25f);
  Motion::JointHingeSetUseLimits(hinge, 1);
  EXPECT_EQ(0.25f, static_cast<Motion::HingeJoint*>(hinge)->descriptor.motorTarget);
  EXPECT_EQ(1u, static_cast<Motion::HingeJoint*>(hinge)->descriptor.motorMode);
  Motion::JointSphericalSetTargetOrientation(spherical, rows);
  Motion::JointSphericalSetTwistFlag(spherical, 0);
  Motion::SphericalDescriptor read{};
  Motion::JointGetSphericalDescriptor(spherical, &read);
  // Index 3 is the first element of the second row, so the rows come back in the order they were
  // given.
  EXPECT_EQ(-1.0f, read.targetOrientation[3]);
  // Storing a target orientation does not switch its use on; the flag keeps its default of 0.
  EXPECT_EQ(0, read.useTargetOrientation);
  Motion::DestroyBodyGroup(&group);
}

// Every setter wakes the joint's first body in its world (a one-body joint, since
// joining two bodies wakes their islands).
TEST_F(MotionJointCalls, SettersWakeTheFirstBodysWorld) {
  // One row per setter, with a flag that says which kind of joint the call needs. On the wrong
  // kind the call would do nothing and the body would stay asleep.
  struct Case {
    const char* name;
    bool spherical;
    void (*call)(Constraint* joint);
  };
  const Case cases[] = {
      {"descriptor", false,
       [](Constraint* j) {
         Motion::HingeDescriptor d;
         // The initialiser returns the pointer it was given, so it can be nested in the call.
         Motion::JointSetDescriptor(j, Motion::HingeDescriptorInit(&d));
       }},
      {"use limits", false, [](Constraint* j) { Motion::JointHingeSetUseLimits(j, 1); }},
      {"angle", false, [](Constraint* j) { Motion::JointHingeSetAngle(j, 0.5f); }},
      {"spherical descriptor", true,
       [](Constraint* j) {
         Motion::SphericalDescriptor d;
         Motion::JointSetSphericalDescriptor(j, Motion::SphericalDescriptorInit(&d));
       }},
      {"target orientation", true,
       [](Constraint* j) {
         const f32 rows[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
         Motion::JointSphericalSetTargetOrientation(j, rows);
       }},
      {"twist flag", true, [](Constraint* j) { Motion::JointSphericalSetTwistFlag(j, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BodyGroup* group = Group();
    Body* a = Rigid(group);
    // Left null for every row, so the joint ties the one body to the world.
    Body* b = nullptr;
    Constraint* joint = nullptr;
    // Both records are declared outside the branch; only the one for the row's kind is initialised
    // and passed.
    Motion::HingeDescriptor h;
    Motion::SphericalDescriptor s;
    if (c.spherical)
      Motion::CreateSphericalJoint(&joint, nullptr, a, b, Motion::SphericalDescriptorInit(&s));
    else
      Motion::CreateHingeJoint(&joint, nullptr, a, b, Motion::HingeDescriptorInit(&h));
    // The joint is made before the group enters the world asleep, so that nothing but the setter
    // can wake the body.
    Motion::WorldAddBodyGroup(world, group, true);
    // If the body were awake already, the check after the call would prove nothing.
    ASSERT_TRUE(Motion::BodyIsSleeping(joint->key.first));
    c.call(joint);
    EXPECT_FALSE(Motion::BodyIsSleeping(joint->key.first));
    Motion::DestroyBodyGroup(&group);
  }
}

// The joint kind chunk makes kinds 1 to 5, registered for references; a group naming a
// joint that has no bodies keeps none.
TEST_F(MotionJointCalls, JointsReadFromAStream) {
  using Motion::ChunkReader;
  using Motion::ChunkWriter;
  // Runs one past each end of the valid range, so kinds 0 and 6 must give null.
  for (u32 kind = 0; kind <= 6; ++kind) {
    SCOPED_TRACE(kind);
    ChunkWriter writer;
    writer.BeginChunk(0x2601);
    writer.U16(static_cast<u16>(kind));
    writer.EndChunk();
    ChunkReader reader(writer.Data(), writer.Size());
    Constraint* joint = Motion::ReadJoint(reader);
    if (kind < 1 || kind > 5) {
      EXPECT_EQ(nullptr, joint);
      continue;
    }
    ASSERT_NE(nullptr, joint);
    EXPECT_EQ(kind, joint->GetKind());
    EXPECT_EQ(nullptr, joint->key.first);
    // The joint is entered in the reader's object table, which is how later records refer to it by
    // index.
    ASSERT_EQ(1u, reader.objects.count);
    EXPECT_EQ(Motion::TypeCode::kJoint, reader.objects[0].typeCode);
    // Nothing else owns a joint read on its own, so the test deletes it.
    delete joint;
  }

  // A group naming a joint without bodies (object table: 0 root, 1 group, 2 joint): the
  // load fails and the group keeps no joint; nothing is left behind (the allocator
  // checks at the end).
  ChunkWriter scene;
  // Nine object counts. In this list the second is the number of groups and the sixth the number
  // of joints, here one of each.
  scene.BeginChunk(0x0601);
  for (u32 count : {0u, 1u, 0u, 0u, 0u, 1u, 0u, 0u, 0u}) scene.U32(count);
  scene.EndChunk();
  scene.BeginChunk(0x0A01);
  scene.U32(0);  // bodies
  scene.U32(1);  // joints
  scene.EndChunk();
  // The group declares 0 bodies, so its body list is written empty.
  scene.BeginChunk(0x0A03);
  scene.EndChunk();
  scene.BeginChunk(0x0A02);
  scene.Reference(Motion::TypeCode::kJoint, 2);
  scene.EndChunk();
  // The hinge's record names itself in its rings: destroyed after the stopped load, it
  // must not unlink itself through them.
  Motion::HingeJoint hinge;
  Motion::JointStreamReferences refs;
  refs.withLinks = true;
  // Index 2 is the joint's own place in the object table.
  for (u32& link : refs.links) link = 2;
  Motion::WriteJoint(scene, hinge, refs);
  const u8 broadPhase = 1;
  // Objects are appended, so the old count is also the index of the group about to be loaded.
  const u32 groupsBefore = Motion::g_Root->bodyGroups.count;
  {
    // The reader lives in its own block, so it is closed before the groups are inspected and
    // anything it does on closing is covered by the checks.
    ChunkReader reader(scene.Data(), scene.Size());
    Motion::g_Root->LoadScene(reader, &broadPhase);
    EXPECT_TRUE(reader.failed);
    // Root, group and joint: the joint was read and registered although the load failed
    // afterwards.
    ASSERT_EQ(3u, reader.objects.count);
    EXPECT_EQ(Motion::TypeCode::kJoint, reader.objects[2].typeCode);
  }
  // A failed load still leaves its group with the root, so the test has to find it and destroy it.
  ASSERT_EQ(groupsBefore + 1, Motion::g_Root->bodyGroups.count);
  auto* group = static_cast<BodyGroup*>(Motion::g_Root->bodyGroups[groupsBefore]);
  EXPECT_EQ(0u, group->JointCount());
  Motion::DestroyBodyGroup(&group);
}

// A scene of one group: a static body and a rigid ball hanging one unit below it on a
// hinge (pin at the static body, axis x), written from built objects.
Motion::ChunkWriter HingeScene() {
  BodyGroup* group = nullptr;
  Motion::CreateBodyGroup(&group, nullptr);
  Body* pin = nullptr;
  Body* ball = nullptr;
  Motion::CreateStaticBody(&pin, nullptr, group);
  Motion::CreateRigidBody(&ball, nullptr, group);
  // Three rows of an identity rotation followed by a zero translation, twelve floats in all.
  const f32 identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  const f32 pinAt[3] = {0, 0, 5};
  const f32 ballAt[3] = {0, 0, 4};
  Motion::BodySetPosition(pin, pinAt);
  // The ball's centre is at z = 4 and its anchor one unit above, at 4 + 1 = 5, the same point as
  // the pin's anchor. The hinge therefore starts without any error to correct.
  Motion::BodySetPosition(ball, ballAt);
  Motion::ShapeHandle shape{};
  Motion::BodyAddSphereShape(&shape, nullptr, 0.1f, pin, identity);
  Motion::BodyAddSphereShape(&shape, nullptr, 0.25f, ball, identity);
  Motion::BodySetMass(ball, 2.0f);
  Motion::HingeDescriptor d;
  Motion::HingeDescriptorInit(&d);
  const f32 up[3] = {0, 0, 1};
  const f32 x[3] = {1, 0, 0};
  for (u32 k = 0; k < 3; ++k) {
    d.anchorPointOnAttached[k] = up[k];
    d.anchorPointOnBase[k] = 0.0f;
    d.rotationAxisOnAttached[k] = d.rotationAxisOnBase[k] = x[k];
    // The secondary axis points along z, at right angles to the hinge axis x.
    d.secondaryAxisOnAttached[k] = d.secondaryAxisOnBase[k] = up[k];
  }
  Constraint* joint = nullptr;
  // The ball is given first and is the moving body, so the pair is not reversed and the descriptor
  // reads back in the order written.
  Motion::CreateHingeJoint(&joint, nullptr, ball, pin, &d);
  Motion::ChunkWriter scene;
  EXPECT_TRUE(Motion::WriteScene(scene, &group, 1));
  // The writer holds its own bytes, so the objects can go before the scene is returned.
  Motion::DestroyBodyGroup(&group);
  return scene;
}

// A scene with a joint is read whole: the group holds the hinge, both bodies' rings hold
// it, and added to a world with gravity the ball hangs from the pin for 60 steps, its
// anchor on the pin's.
TEST_F(MotionJointCalls, AHingeSceneLoadsAndHolds) {
  const Motion::ChunkWriter scene = HingeScene();
  const u32 groupsBefore = Motion::g_Root->bodyGroups.count;
  const u8 broadPhase = 1;
  {
    Motion::ChunkReader reader(scene.Data(), scene.Size());
    Motion::g_Root->LoadScene(reader, &broadPhase);
    EXPECT_EQ(0, reader.failed);
  }
  ASSERT_EQ(groupsBefore + 1, Motion::g_Root->bodyGroups.count);
  auto* group = static_cast<BodyGroup*>(Motion::g_Root->bodyGroups[groupsBefore]);
  ASSERT_EQ(2u, group->BodyCount());
  ASSERT_EQ(1u, group->JointCount());
  Constraint* joint = group->GetJoint(0);
  EXPECT_EQ(Motion::HingeJoint::kKind, joint->GetKind());
  // Bodies keep the order in which they were created: the pin at index 0, the ball at 1. The
  // joint's own order is the other way round.
  Body* ball = group->GetBody(1);
  Body* pin = group->GetBody(0);
  EXPECT_EQ(ball, joint->key.first);
  EXPECT_EQ(pin, joint->key.second);
  // The cast is needed because the body's list holds the pair base of a joint. With a single
  // joint, both bodies have the same list head.
  EXPECT_EQ(static_cast<Motion::ListedPair*>(joint), ball->constraintList);
  EXPECT_EQ(static_cast<Motion::ListedPair*>(joint), pin->constraintList);
  Motion::HingeDescriptor read;
  Motion::JointGetDescriptor(joint, &read);
  EXPECT_EQ(Vec(read.anchorPointOnAttached), std::vector<f32>({0, 0, 1}));

  const f32 gravity[3] = {0, 0, -10};
  Motion::WorldSetGravity(world, gravity);
  Motion::WorldAddBodyGroup(world, group, false);
  // The island is given when the loaded group enters the world, not by the load.
  ASSERT_NE(nullptr, joint->island);
  for (u32 i = 0; i < 60; ++i) Motion::StepWorld(world, 1.0f / 60.0f);
  f32 at[3];
  Motion::BodyGetPosition(ball, at);
  // Without the hinge the ball falls 5 units in the second; on it, it stays one unit
  // below the pin.
  EXPECT_NEAR(0.0f, at[0], 1e-3f);
  // y is the direction in which the ball can swing about the x axis, so it gets a wider tolerance
  // than x.
  EXPECT_NEAR(0.0f, at[1], 1e-2f);
  EXPECT_NEAR(4.0f, at[2], 1e-2f);
  Motion::DestroyBodyGroup(&group);
}

// Who holds a joint read from a scene: each list entry is checked against the joint's
// bodies and against the entries before it; a joint no list holds is destroyed.
TEST_F(MotionJointCalls, SceneJointsHeldOnceByAListThatFitsThem) {
  using Motion::ChunkWriter;
  // Each row describes a scene by table indices and gives the outcome: whether the load fails, and
  // how many joints each group ends up with. A failed load can still keep a joint, as when a group
  // names it twice and the first entry stands.
  struct Case {
    const char* name;
    u32 groupLists[2][2];  // joint entries of the two groups' lists (table indices, 0 none)
    u32 bodyA, bodyB;      // the joint's bodies (table indices)
    bool failed;
    u32 held[2];
  };
  // Object table: 0 root, 1 and 2 groups, 3 and 4 bodies of group 1, 5 body of group 2,
  // 6 the joint.
  const Case cases[] = {
      {"held by its group", {{6, 0}, {0, 0}}, 3, 4, false, {1, 0}},
      {"named twice by its group", {{6, 6}, {0, 0}}, 3, 4, true, {1, 0}},
      {"by a group that is not its bodies'", {{0, 0}, {6, 0}}, 3, 4, true, {0, 0}},
      {"across two groups", {{6, 0}, {0, 0}}, 3, 5, true, {0, 0}},
      {"on one body twice", {{6, 0}, {0, 0}}, 3, 3, true, {0, 0}},
      {"held by no list", {{0, 0}, {0, 0}}, 3, 4, true, {0, 0}},
      {"a body and the world", {{6, 0}, {0, 0}}, 3, Motion::kNullReference, false, {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkWriter w;
    w.BeginChunk(0x0601);
    // Same layout as in the test above, now with two groups and one joint. The bodies are not
    // counted here.
    for (u32 count : {0u, 2u, 0u, 0u, 0u, 1u, 0u, 0u, 0u}) w.U32(count);
    w.EndChunk();
    // Records are written in the order of the object table, since their indices follow from it:
    // both groups first, then the three bodies, then the joint.
    for (u32 g = 0; g < 2; ++g) {
      // The declared number must match the references written below. Zero entries are skipped, so
      // {6, 6} declares two joints and {6, 0} one.
      u32 joints = 0;
      for (u32 entry : c.groupLists[g]) joints += entry ? 1 : 0;
      w.BeginChunk(0x0A01);
      // Two bodies for the first group and one for the second, matching the references 3, 4 and 5.
      w.U32(g == 0 ? 2 : 1);
      w.U32(joints);
      w.EndChunk();
      w.BeginChunk(0x0A03);
      for (u32 body : g == 0 ? std::vector<u32>{3, 4} : std::vector<u32>{5}) w.Reference(Motion::TypeCode::kBody, body);
      w.EndChunk();
      w.BeginChunk(0x0A02);
      for (u32 entry : c.groupLists[g])
        if (entry) w.Reference(Motion::TypeCode::kJoint, entry);
      w.EndChunk();
    }
    for (u32 b = 0; b < 3; ++b) {
      w.BeginChunk(0x0C01);
      w.U16(Motion::BodyKind::kStatic);
      w.U16(0);
      w.EndChunk();
      w.BeginChunk(0x0C02);
      w.U16(0xFFFF);
      w.EndChunk();
      w.BeginChunk(0x0C05);
      // 58 bytes: 24 zeros, 32 with all bits set, then 2 zeros.
      for (u32 i = 0; i < 58; ++i) w.U8(i >= 24 && i < 56 ? 0xFF : 0);
      w.EndChunk();
      w.BeginChunk(0x0C06);
      w.U8(0);
      w.EndChunk();
    }
    // Used for its kind and contents alone; the bodies come from the reference record filled in
    // below.
    Motion::PointToPointJoint p2p;
    Motion::JointStreamReferences refs;
    refs.bodyA = c.bodyA;
    refs.bodyB = c.bodyB;
    refs.withLinks = true;
    // Ring links that never resolve: the rings are built again, and closing the reader
    // writes neither into them nor into a joint that was destroyed.
    for (u32& link : refs.links) link = 99;
    Motion::WriteJoint(w, p2p, refs);
    const u32 groupsBefore = Motion::g_Root->bodyGroups.count;
    const u8 broadPhase = 1;
    {
      Motion::ChunkReader reader(w.Data(), w.Size());
      Motion::g_Root->LoadScene(reader, &broadPhase);
      // The reader's flag is a number, so it is turned into a bool before the comparison.
      EXPECT_EQ(c.failed, reader.failed != 0);
    }
    // Both groups exist after every row, including those whose load failed.
    ASSERT_EQ(groupsBefore + 2, Motion::g_Root->bodyGroups.count);
    BodyGroup* groups[2];
    for (u32 g = 0; g < 2; ++g) {
      groups[g] = static_cast<BodyGroup*>(Motion::g_Root->bodyGroups[groupsBefore + g]);
      EXPECT_EQ(c.held[g], groups[g]->JointCount());
    }
    if (groups[0]->JointCount() == 1) {
      const Constraint* joint = groups[0]->GetJoint(0);
      Body* first = groups[0]->GetBody(0);
      EXPECT_EQ(first, joint->key.first);
      // The stored id must be that of the body just loaded, so the pair key was filled from the
      // new object.
      EXPECT_EQ(first->state->id, joint->key.firstId);
      const bool twoBodies = c.bodyB != Motion::kNullReference;
      // A joint to the world is held by its group but linked into no body's list, so the head
      // stays null.
      EXPECT_EQ(twoBodies ? static_cast<const Motion::ListedPair*>(joint) : nullptr, first->constraintList);
      if (twoBodies) {
        // A ring with one member points to itself. This also shows that the link 99 from the
        // stream was replaced.
        EXPECT_EQ(joint, joint->nextFirst);
      }
    }
    // The loop variable is a copy of the pointer, so the destroy call nulls the copy; the array is
    // not read again.
    for (BodyGroup* group : groups) Motion::DestroyBodyGroup(&group);
  }
}

}  // namespace
