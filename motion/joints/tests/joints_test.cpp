/*
 * Tests the joints both directly and through the interface calls: body order, descriptor
 * conversion, cloning, teardown, custom rows, cast contacts and stream records. The fixture starts
 * the library, makes a body group and notes joint events as strings. StoredValues flattens a
 * joint's descriptor into floats, so that two joints can be compared whole, and the sample
 * descriptors differ between their A and B halves, so that a missed exchange shows. The stream
 * tests write a record, in some cases cut or drop one chunk, and read it back over a table that
 * holds two bodies.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "motion/interface/bodycalls.h"
#include "motion/interface/jointcalls.h"
#include "motion/joints/castcontactjoint.h"
#include "motion/joints/customjoint.h"
#include "motion/joints/joints.h"
#include "motion/joints/jointwriter.h"
#include "motion/runtime/blockpool.h"
#include "motion/runtime/chunkreader.h"
#include "motion/runtime/chunkwriter.h"
#include "motion/runtime/collisionfilter.h"
#include "motion/runtime/observer.h"
#include "motion/runtime/services.h"
#include "motion/runtime/tests/countingallocator.h"
#include "motion/world/body.h"
#include "motion/world/bodygroup.h"
#include "motion/world/rigidbody.h"

namespace {

using Motion::Body;
using Motion::BodyGroup;
using Motion::ChunkReader;
using Motion::ChunkWriter;
using Motion::Constraint;
using Motion::CustomJoint;
using Motion::CustomJointRow;
using Motion::HingeDesc;
using Motion::HingeJoint;
using Motion::PointToPointJoint;
using Motion::SixDofDesc;
using Motion::SixDofJoint;
using Motion::SphericalDesc;
using Motion::SphericalJoint;
using Motion::Vector4;

// The observer callback is a lambda without captures, so it can reach the running test's list only
// through this pointer. It is null outside a test.
std::vector<std::string>* g_Heard = nullptr;

// Every value of a vector's x, y and z lanes, then w, so that a cleared fourth lane is
// part of what compares equal.
void AppendVector(std::vector<f32>& out, const Vector4& v) { out.insert(out.end(), {v.x, v.y, v.z, v.w}); }

// The order of the values matters as well: index 0 is anchorA.x, and the short-payload test relies
// on that. The motor mode becomes a float, which is exact for the small modes used here.
std::vector<f32> Values(const HingeDesc& d) {
  std::vector<f32> out;
  for (const Vector4* v : {&d.anchorA, &d.anchorB, &d.axisA, &d.axisB, &d.secondaryAxisA, &d.secondaryAxisB})
    AppendVector(out, *v);
  out.insert(out.end(), {d.minAngle, d.maxAngle, static_cast<f32>(d.motorMode), d.motorTarget, d.motorMaxSpeed,
                         d.motorMaxForce});
  return out;
}

// Gives 43 values: six vectors of four lanes, seven scalars with the two byte switches widened to
// floats, and three target rows of four lanes.
std::vector<f32> Values(const SphericalDesc& d) {
  std::vector<f32> out;
  for (const Vector4* v : {&d.anchorA, &d.anchorB, &d.mainAxisA, &d.mainAxisB, &d.secondaryAxisA, &d.secondaryAxisB})
    AppendVector(out, *v);
  out.insert(out.end(), {d.coneLimit1, d.coneLimit2, static_cast<f32>(d.useTwistLimit), d.twistLimit,
                         static_cast<f32>(d.motorEnabled), d.motorMaxSpeed, d.motorMaxForce});
  for (u32 row = 0; row < 3; ++row) AppendVector(out, d.motorTarget.Row(row));
  return out;
}

std::vector<f32> Values(const SixDofDesc& d) {
  std::vector<f32> out;
  for (const Vector4* v : {&d.anchorA, &d.axisXA, &d.axisYA, &d.axisZA, &d.anchorB, &d.axisXB, &d.axisYB, &d.axisZB})
    AppendVector(out, *v);
  for (const Motion::SixDofAxis& a : d.axes)
    out.insert(out.end(), {static_cast<f32>(a.freedom), a.limitMin, a.limitMax, a.stiffness, a.damping});
  return out;
}

// The stored descriptor of any kind with a descriptor, as values.
std::vector<f32> StoredValues(const Constraint* joint) {
  // The kind decides the cast, so each static_cast names the type the joint reports for itself.
  switch (joint->GetKind()) {
    case PointToPointJoint::kKind: {
      std::vector<f32> out;
      AppendVector(out, static_cast<const PointToPointJoint*>(joint)->pivotA);
      AppendVector(out, static_cast<const PointToPointJoint*>(joint)->pivotB);
      return out;
    }
    case SixDofJoint::kKind: return Values(static_cast<const SixDofJoint*>(joint)->descriptor);
    case HingeJoint::kKind: return Values(static_cast<const HingeJoint*>(joint)->descriptor);
    case SphericalJoint::kKind: return Values(static_cast<const SphericalJoint*>(joint)->descriptor);
    case CustomJoint::kKind: {
      const auto* custom = static_cast<const CustomJoint*>(joint);
      std::vector<f32> out = {static_cast<f32>(custom->rowCount), static_cast<f32>(custom->bodyBStatic)};
      // Reads the rows as one flat run of floats, which relies on a row being exactly sixteen of
      // them. All six slots are taken, not just rowCount, so a difference in an unused slot shows
      // too.
      const f32* words = reinterpret_cast<const f32*>(custom->rows);
      out.insert(out.end(), words, words + 16 * CustomJoint::kMaxRows);
      return out;
    }
    // Two joints of a kind not listed above would both give an empty list and so compare equal.
    default: return {};
  }
}

// Descriptors whose every field differs from its default and from its A/B partner.
HingeDesc SampleHinge() {
  HingeDesc d = HingeDesc::Defaults();
  d.anchorA = Vector4{1, 2, 3, 0};
  d.anchorB = Vector4{4, 5, 6, 0};
  d.axisA = Vector4{0, 0, 1, 0};
  d.axisB = Vector4{0, 1, 0, 0};
  d.secondaryAxisA = Vector4{1, 0, 0, 0};
  d.secondaryAxisB = Vector4{0, 0, -1, 0};
  // Limits of unequal size, so that a pair swapped or negated on the way would not pass for the
  // original.
  d.minAngle = -0.5f;
  d.maxAngle = 0.75f;
  d.motorMode = 2;
  d.motorTarget = 0.25f;
  d.motorMaxSpeed = 3.0f;
  d.motorMaxForce = 40.0f;
  return d;
}

SphericalDesc SampleSpherical() {
  SphericalDesc d = SphericalDesc::Defaults();
  d.anchorA = Vector4{1, 0, 0, 0};
  d.anchorB = Vector4{0, 7, 0, 0};
  d.mainAxisA = Vector4{0, 0, 1, 0};
  d.mainAxisB = Vector4{0, 1, 0, 0};
  d.secondaryAxisA = Vector4{1, 0, 0, 0};
  d.secondaryAxisB = Vector4{-1, 0, 0, 0};
  d.coneLimit1 = 0.3f;
  d.coneLimit2 = 0.2f;
  d.useTwistLimit = 0;
  d.twistLimit = 0.9f;
  d.motorEnabled = 1;
  d.motorMaxSpeed = 2.5f;
  d.motorMaxForce = 60.0f;
  // A quarter turn about z. The matrix differs from its transpose, so rows mistaken for columns
  // would be noticed.
  const f32 rows[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
  d.SetMotorTarget(rows);
  return d;
}

SixDofDesc SampleSixDof() {
  SixDofDesc d = SixDofDesc::Defaults();
  d.anchorA = Vector4{1, 1, 0, 0};
  d.anchorB = Vector4{-2, 0, 3, 0};
  d.axisXB = Vector4{0, 1, 0, 0};
  d.axisYB = Vector4{-1, 0, 0, 0};
  // Numbers each axis by its index, so that a mix-up between axes shows. Axis 4, for example, gets
  // freedom 1, limits -0.4 and 0.8, stiffness 1000004 and damping 4.5. The freedoms stay within 0
  // to 2, the values that are stored unchanged.
  for (u32 i = 0; i < 6; ++i)
    d.axes[i] = Motion::SixDofAxis{i % 3, -0.1f * static_cast<f32>(i), 0.2f * static_cast<f32>(i),
                                   1e6f + static_cast<f32>(i), 0.5f + static_cast<f32>(i)};
  return d;
}

// Gives each test a running library, one body group and its own list of heard events. Bodies come
// from Rigid and Static and are left to the teardown, while the tests delete the joints they make.
class MotionJoints : public RunningMotionLibrary {
 protected:
  void SetUp() override {
    RunningMotionLibrary::SetUp();
    // Set before the callbacks are installed, because the callback uses the pointer without a
    // test.
    g_Heard = &heard;
    Motion::ObserverCallbacks callbacks;
    callbacks.joint = [](Constraint*, s32 event, u32 value) {
      // An event becomes text such as "joint 1 31": the event number, then the value that came
      // with it.
      g_Heard->push_back("joint " + std::to_string(event) + " " + std::to_string(value));
    };
    Motion::SetObserverCallbacks(callbacks);
    Motion::CreateBodyGroup(&group, nullptr);
  }
  void TearDown() override {
    // The group goes first, while the observer and the list are still in place, so an event raised
    // on the way out still has somewhere to go. The library is shut down last.
    Motion::DestroyBodyGroup(&group);
    Motion::SetObserverCallbacks(Motion::ObserverCallbacks{});
    g_Heard = nullptr;
    RunningMotionLibrary::TearDown();
  }
  Body* Rigid() {
    Body* body = nullptr;
    Motion::CreateRigidBody(&body, nullptr, group);
    return body;
  }
  Body* Static() {
    Body* body = nullptr;
    Motion::CreateStaticBody(&body, nullptr, group);
    return body;
  }
  // A joint of the kind between a and b with the sample descriptors (a custom joint
  // with no callback).
  static Constraint* Make(u32 kind, Body* a, Body* b) {
    switch (kind) {
      // The fourth lanes of 9 are there to be cleared. If the constructor kept them, the stream
      // round trip would fail, since the reader sets those lanes to 0.
      case PointToPointJoint::kKind: return new PointToPointJoint(a, b, Vector4{1, 2, 3, 9}, Vector4{4, 5, 6, 9});
      case SixDofJoint::kKind: return new SixDofJoint(a, b, SampleSixDof());
      case HingeJoint::kKind: return new HingeJoint(a, b, SampleHinge());
      // With no callback the joint starts with no rows in use and default values in every slot,
      // until a test fills them by hand.
      case CustomJoint::kKind: return new CustomJoint(a, b, nullptr, 5);
      case SphericalJoint::kKind: return new SphericalJoint(a, b, SampleSpherical());
      default: return nullptr;
    }
  }

  BodyGroup* group = nullptr;
  std::vector<std::string> heard;
};

// ---------------------------------------------------------------- body order

TEST_F(MotionJoints, TheSimulatedBodyIsStoredFirstAndTheInterfaceAnswersInTheCreatorsOrder) {
  Body* moving = Rigid();
  Body* still = Static();
  // Made after moving, so it has the higher id; naming it first is what makes the pair of two
  // simulated bodies swap.
  Body* other = Rigid();
  struct Case {
    const char* name;
    Body* a;
    Body* b;
    Body* first;
    u8 reversed;
  };
  // The cases settle the order rule: a simulated body goes before a static one, and of two
  // simulated bodies the lower id goes first. A missing second body stays second even when the
  // first one is static.
  const Case cases[] = {
      {"simulated named first", moving, still, moving, 0},
      {"simulated named second", still, moving, moving, 1},
      {"two simulated, higher id first", other, moving, moving, 1},
      {"null second body", still, nullptr, still, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Motion::HingeDescriptor host;
    Motion::HingeDescriptorInit(&host);
    // Each half is marked in a different lane, 11 in x for the first body and 22 in y for the
    // second. Looking at one stored lane is then enough to tell which half ended up in anchorA.
    host.anchorPointOnAttached[0] = 11.0f;
    host.anchorPointOnBase[1] = 22.0f;
    Constraint* joint = nullptr;
    Motion::CreateHingeJoint(&joint, nullptr, c.a, c.b, &host);
    ASSERT_NE(nullptr, joint);
    EXPECT_EQ(c.first, joint->key.first);
    EXPECT_EQ(c.reversed, joint->reversed);
    // The creator's second body is stored first in a reversed joint, so its id is looked up on
    // that side. A null body counts as id 0.
    EXPECT_EQ(c.b ? c.b->state->id : 0u, c.reversed ? joint->key.firstId : joint->key.secondId);
    if (!c.b) {
      EXPECT_EQ(nullptr, joint->key.second);
      EXPECT_EQ(0u, joint->key.secondId);
    }
    EXPECT_EQ(-1, joint->listIndex);
    EXPECT_EQ(-1, joint->islandIndex);
    // The stored descriptor follows the stored bodies.
    const HingeDesc& stored = static_cast<HingeJoint*>(joint)->descriptor;
    EXPECT_EQ(c.reversed ? 22.0f : 11.0f, c.reversed ? stored.anchorA.y : stored.anchorA.x);
    Motion::HingeDescriptor read{};
    // The getter has to undo the exchange: the answer must be the same for all four cases,
    // although the stored halves differ.
    Motion::JointGetDescriptor(joint, &read);
    EXPECT_EQ(11.0f, read.anchorPointOnAttached[0]);
    EXPECT_EQ(22.0f, read.anchorPointOnBase[1]);
    Motion::DestroyJoint(&joint);
  }
}

TEST_F(MotionJoints, AJointBetweenTwoSimulatedBodiesWakesBoth) {
  Body* a = Rigid();
  Body* b = Rigid();
  Body* still = Static();
  for (Body* body : {a, b}) {
    // Puts both bodies to rest and gives the timer a value other than 0, so that the reset done by
    // waking can be seen.
    body->Deactivate();
    body->sleepTimer = 3.0f;
  }
  // A static partner leaves the moving body at rest.
  PointToPointJoint* toStill = new PointToPointJoint(a, still, Vector4{}, Vector4{});
  EXPECT_EQ(3.0f, a->sleepTimer);
  delete toStill;
  // Constructing the joint is enough to wake the two; it is neither linked nor stepped here.
  PointToPointJoint* joint = new PointToPointJoint(a, b, Vector4{}, Vector4{});
  for (Body* body : {a, b}) {
    EXPECT_EQ(0.0f, body->sleepTimer);
    EXPECT_EQ(0, body->state->motionState & Motion::MotionState::kMask);
  }
  delete joint;
}

// ---------------------------------------------------------------- descriptors

TEST_F(MotionJoints, PackedToStoredToPackedIsTheIdentityAndClearsTheFourthLanes) {
  // Packed records filled with distinct values word by word.
  Motion::HingeDescriptor hinge;
  f32* hingeWords = reinterpret_cast<f32*>(&hinge);
  // Word i holds i + 0.5, so two fields that trade places would make the final comparison fail.
  for (u32 i = 0; i < sizeof(hinge) / 4; ++i) hingeWords[i] = static_cast<f32>(i) + 0.5f;
  // This field is an integer, word 20 of the record, so the float pattern 20.5 just written over
  // it gives way to a real mode.
  hinge.useLimits = 2;
  HingeDesc hingeStored;
  // Bytes of 0xFF make each float a NaN. A lane that FromPacked forgot to write could then not
  // compare equal to 0.
  std::memset(static_cast<void*>(&hingeStored), 0xFF, sizeof(hingeStored));
  hingeStored.FromPacked(hinge);
  EXPECT_EQ(0.0f, hingeStored.secondaryAxisB.w);
  EXPECT_EQ(0.0f, hingeStored.anchorA.w);
  Motion::HingeDescriptor hingeBack{};
  hingeStored.ToPacked(&hingeBack);
  EXPECT_EQ(0, std::memcmp(&hinge, &hingeBack, sizeof(hinge)));

  // The byte fields are followed by padding, which the memcmp below also covers, so both packed
  // records start from the same empty initializer.
  Motion::SphericalDescriptor spherical{};
  f32* vectorWords = spherical.anchorPointOnAttached;
  // Runs on from the first array through the six vectors that lie one after another, giving them
  // the values -4 to 13.
  for (u32 i = 0; i < 18; ++i) vectorWords[i] = static_cast<f32>(i) - 4.0f;
  spherical.coneLimit1 = 0.1f;
  spherical.coneLimit2 = 0.2f;
  spherical.useTwistLimit = 1;
  spherical.twistLimit = 0.3f;
  spherical.useTargetOrientation = 1;
  for (u32 i = 0; i < 9; ++i) spherical.targetOrientation[i] = static_cast<f32>(i) * 0.25f;
  spherical.sphericalFactor = 0.6f;
  spherical.stiffness = 70.0f;
  SphericalDesc sphericalStored;
  std::memset(static_cast<void*>(&sphericalStored), 0xFF, sizeof(sphericalStored));
  sphericalStored.FromPacked(spherical);
  EXPECT_EQ(0.0f, sphericalStored.motorTarget.r2.w);
  EXPECT_EQ(0.0f, sphericalStored.mainAxisB.w);
  Motion::SphericalDescriptor sphericalBack{};
  sphericalStored.ToPacked(&sphericalBack);
  EXPECT_EQ(0, std::memcmp(&spherical, &sphericalBack, sizeof(spherical)));

  Motion::SixDofDescriptor sixDof{};
  f32* sixDofWords = sixDof.anchorA;
  for (u32 i = 0; i < 24; ++i) sixDofWords[i] = static_cast<f32>(i) * 1.5f;
  // The freedoms stay at 0, 1 and 2 because a larger one would come back as free, and the record
  // would no longer match.
  for (u32 i = 0; i < 6; ++i) sixDof.axes[i] = Motion::SixDofAxis{i % 3, -1.0f, 1.0f, 5.0f, static_cast<f32>(i)};
  SixDofDesc sixDofStored;
  std::memset(static_cast<void*>(&sixDofStored), 0xFF, sizeof(sixDofStored));
  sixDofStored.FromPacked(sixDof);
  EXPECT_EQ(0.0f, sixDofStored.axisZB.w);
  Motion::SixDofDescriptor sixDofBack{};
  sixDofStored.ToPacked(&sixDofBack);
  EXPECT_EQ(0, std::memcmp(&sixDof, &sixDofBack, sizeof(sixDof)));

  // A freedom the solver does not know is stored as free.
  sixDof.axes[4].freedom = 7;
  sixDofStored.FromPacked(sixDof);
  EXPECT_EQ(Motion::SixDofFreedom::kFree, sixDofStored.axes[4].freedom);
}

TEST_F(MotionJoints, DefaultsHaveTheirBitPatterns) {
  // Copies the float's bytes into an integer, so that a default is compared bit for bit.
  auto bits = [](f32 v) {
    u32 b;
    std::memcpy(&b, &v, 4);
    return b;
  };
  const SixDofDesc sixDof = SixDofDesc::Defaults();
  // The bits of 1e12f, equal to kRigidStiffness. A default axis therefore counts as rigid and not
  // as a spring.
  EXPECT_EQ(0x5368D4A5u, bits(sixDof.axes[5].stiffness));
  EXPECT_EQ(0u, sixDof.axes[0].freedom);
  const SphericalDesc spherical = SphericalDesc::Defaults();
  // The bits of 1.05f, and on the next line those of 0.4f.
  EXPECT_EQ(0x3F866666u, bits(spherical.twistLimit));
  EXPECT_EQ(0x3ECCCCCDu, bits(spherical.motorMaxSpeed));
  EXPECT_EQ(FLT_MAX, spherical.motorMaxForce);
  const HingeDesc hinge = HingeDesc::Defaults();
  EXPECT_EQ(FLT_MAX, hinge.motorMaxForce);
  EXPECT_EQ(-100000.0f, hinge.minAngle);
  const CustomJointRow row = CustomJointRow::Defaults();
  EXPECT_EQ(-FLT_MAX, row.lowerLimit);
  EXPECT_EQ(FLT_MAX, row.upperLimit);
  EXPECT_EQ(0.0f, row.initialImpulse);
}

TEST_F(MotionJoints, SettersOfAReversedJointExchangeTheHalves) {
  Body* still = Static();
  Body* moving = Rigid();
  Motion::SphericalDescriptor s;
  Motion::SphericalDescriptorInit(&s);
  Constraint* joint = nullptr;
  // The static body is named first, so the simulated one takes its place and the joint is
  // reversed. The rest of the test depends on that.
  Motion::CreateSphericalJoint(&joint, nullptr, still, moving, &s);
  ASSERT_EQ(1, joint->reversed);
  // The attached half belongs to the static body, which is stored second, so this 5 has to arrive
  // in anchorB. The base half below goes to mainAxisA in the same way.
  s.anchorPointOnAttached[2] = 5.0f;
  s.mainAxisOnBase[0] = -1.0f;
  Motion::JointSetSphericalDescriptor(joint, &s);
  // A reference into the joint itself, so the checks after the later setters see the new values
  // without fetching the descriptor again.
  const SphericalDesc& stored = static_cast<SphericalJoint*>(joint)->descriptor;
  EXPECT_EQ(5.0f, stored.anchorB.z);
  EXPECT_EQ(-1.0f, stored.mainAxisA.x);
  // The target has no A and B half, so it is stored as given even in a reversed joint: the third
  // row still starts with -1.
  const f32 rows[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
  Motion::JointSphericalSetTargetOrientation(joint, rows);
  // Despite its name, this call is checked through motorEnabled, the motor switch.
  Motion::JointSphericalSetTwistFlag(joint, 1);
  EXPECT_EQ(-1.0f, stored.motorTarget.r2.x);
  EXPECT_EQ(1, stored.motorEnabled);
  Motion::SphericalDescriptor read{};
  Motion::JointGetSphericalDescriptor(joint, &read);
  EXPECT_EQ(5.0f, read.anchorPointOnAttached[2]);
  EXPECT_EQ(-1.0f, read.mainAxisOnBase[0]);
  Motion::DestroyJoint(&joint);
}

TEST_F(MotionJoints, TheClampedMotorTarget) {
  struct Case {
    f32 minAngle, maxAngle, target, clamped;
  };
  // In the last two cases the limits cross. A target of 0 is raised to 2 and then lowered to -2,
  // and 5 is lowered straight to -2, so the upper limit decides.
  const Case cases[] = {{-1, 1, 0.5f, 0.5f}, {-1, 1, -3, -1}, {-1, 1, 3, 1}, {2, -2, 0, -2}, {2, -2, 5, -2}};
  // A default joint without bodies will do, because the clamp looks at nothing but the descriptor.
  HingeJoint hinge;
  for (const Case& c : cases) {
    hinge.descriptor.minAngle = c.minAngle;
    hinge.descriptor.maxAngle = c.maxAngle;
    hinge.SetMotorTarget(c.target);
    EXPECT_EQ(c.clamped, hinge.GetClampedMotorTarget()) << c.minAngle << " " << c.maxAngle << " " << c.target;
  }
  hinge.SetMotorMode(2);
  EXPECT_EQ(2u, hinge.descriptor.motorMode);
}

// ---------------------------------------------------------------- cloning and teardown

TEST_F(MotionJoints, CloningAReversedJointInStoredOrderKeepsItsStoredDescriptor) {
  Body* still = Static();
  Body* moving = Rigid();
  for (u32 kind = 1; kind <= 5; ++kind) {
    SCOPED_TRACE(kind);
    Constraint* joint = Make(kind, still, moving);
    ASSERT_NE(nullptr, joint);
    ASSERT_EQ(1, joint->reversed);
    EXPECT_EQ(kind, joint->GetKind());
    // Given in stored order, the bodies need no swap, so the stored halves go over as they are and
    // the copy is not reversed although its source is.
    Constraint* copy = joint->Clone(joint->key.first, joint->key.second);
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(kind, copy->GetKind());
    EXPECT_EQ(0, copy->reversed);
    EXPECT_EQ(moving, copy->key.first);
    EXPECT_EQ(StoredValues(joint), StoredValues(copy));
    // The stored halves named the other way round are exchanged again.
    Constraint* again = joint->Clone(still, moving);
    EXPECT_EQ(1, again->reversed);
    // Custom rows stay in the creator's body order and are not exchanged, so without a callback
    // both copies hold the same values.
    if (kind != CustomJoint::kKind) {
      EXPECT_NE(StoredValues(joint), StoredValues(again));
    }
    delete again;
    delete copy;
    delete joint;
  }
  // No memory: no copy.
  Constraint* hinge = Make(HingeJoint::kKind, moving, still);
  // Refuses the very next allocation, which is the clone's own. It is switched off again before
  // the teardown needs memory.
  m_Host.refuseAt = m_Host.allocations;
  EXPECT_EQ(nullptr, hinge->Clone(moving, still));
  m_Host.refuseAt = -1;
  delete hinge;
}

TEST_F(MotionJoints, DestroyUnlinksTellsTheObserverAndGivesTheMemoryBack) {
  Body* a = Rigid();
  Body* b = Rigid();
  // Taken after the bodies exist and before the joint does, so an equal count at the end means
  // that the joint's memory alone came and went.
  const size_t live = m_Host.Live();
  Constraint* joint = Make(HingeJoint::kKind, a, b);
  joint->userValue = 31;
  joint->Link(Motion::PairList::kConstraint);
  EXPECT_EQ(joint, a->constraintList);
  // Drops whatever was heard while the bodies and the joint were made, leaving only the events of
  // Destroy.
  heard.clear();
  // This also frees the joint, so from here on only the bodies, the heard events and the
  // allocation count may be looked at.
  joint->Destroy(Constraint::kReleaseMemory);
  EXPECT_EQ((std::vector<std::string>{"joint 1 31"}), heard);
  EXPECT_EQ(nullptr, a->constraintList);
  EXPECT_EQ(nullptr, b->constraintList);
  EXPECT_EQ(live, m_Host.Live());
}

// ---------------------------------------------------------------- custom joints

struct CustomCall {
  Body* a;
  Body* b;
  // The count as the callback found it, before it wrote a new one.
  u32 rowCount;
  f32 value;
  s32 integer;
  u32 userValue;
};
// Has to point at a list before a joint with CustomRows is built, since the callback adds to it
// without a test and the constructor already calls it.
std::vector<CustomCall>* g_CustomCalls = nullptr;
// How many rows the callback fills; with 0 it leaves both the rows and the count as they were.
u32 g_CustomRows = 0;

// Notes the call first, then gives row i a target speed of i + 1. The loop does not check the
// count against the six slots, so g_CustomRows must not go above 6.
void CustomRows(Body* a, Body* b, CustomJointRow* rows, u32* rowCount, f32 value, s32 integer, u32 userValue) {
  g_CustomCalls->push_back({a, b, *rowCount, value, integer, userValue});
  for (u32 i = 0; i < g_CustomRows; ++i) rows[i].targetSpeed = static_cast<f32>(i + 1);
  if (g_CustomRows) *rowCount = g_CustomRows;
}

TEST_F(MotionJoints, ACustomJointCallsItsCallbackOnceInTheCreatorsOrder) {
  std::vector<CustomCall> calls;
  g_CustomCalls = &calls;
  Body* still = Static();
  Body* moving = Rigid();
  g_CustomRows = 0;
  CustomJoint* joint = new CustomJoint(still, moving, &CustomRows, 12);
  ASSERT_EQ(1u, calls.size());
  // The callback sees the static body first, as the creator named it, although the joint stores
  // the moving one first.
  EXPECT_EQ(still, calls[0].a);
  EXPECT_EQ(moving, calls[0].b);
  EXPECT_EQ(0u, calls[0].rowCount);
  EXPECT_EQ(0.0f, calls[0].value);
  EXPECT_EQ(0, calls[0].integer);
  EXPECT_EQ(12u, calls[0].userValue);
  EXPECT_EQ(1, joint->reversed);
  EXPECT_EQ(0u, joint->rowCount);
  // bodyBStatic: the stored second body is the static one.
  EXPECT_TRUE(joint->IsBodyBStatic());
  // The callback wrote nothing this time, so the limit can only come from the defaults the
  // constructor set before calling it.
  EXPECT_EQ(-FLT_MAX, joint->GetRows()[0].lowerLimit);

  // Cloning runs the callback again for the new bodies.
  g_CustomRows = 2;
  // The bodies are named in the other order here, and the callback must follow the new creator's
  // order and not that of the source.
  Constraint* copy = joint->Clone(moving, still);
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ(moving, calls[1].a);
  EXPECT_EQ(2u, static_cast<CustomJoint*>(copy)->rowCount);
  EXPECT_EQ(12u, copy->userValue);

  // A joint without a callback (one read from a stream) copies its rows.
  CustomJoint* bare = new CustomJoint(moving, nullptr, nullptr, 4);
  // Filled in by hand, as a stream would do it, because no callback is there to set the count.
  bare->rowCount = 1;
  bare->rows[0].targetSpeed = 9.0f;
  Constraint* bareCopy = bare->Clone(moving, nullptr);
  EXPECT_EQ(StoredValues(bare), StoredValues(bareCopy));
  // Still two calls: neither the bare joint nor its copy has a callback to run.
  EXPECT_EQ(2u, calls.size());
  for (Constraint* c : std::initializer_list<Constraint*>{joint, copy, bare, bareCopy}) delete c;
  // The list is a local of this test, so the global must not outlive it.
  g_CustomCalls = nullptr;
}

// ---------------------------------------------------------------- cast-contact joints

TEST_F(MotionJoints, CastContactJointsStoreTheirPointsInTheBodiesFrames) {
  Body* caster = Rigid();
  Body* hit = Static();
  // One unit along x and not turned, so going to the caster's frame only takes 1 off x: (2, 3,
  // 5.5) becomes (1, 3, 5.5).
  const f32 casterAt[3] = {1, 0, 0};
  Motion::BodySetPosition(caster, casterAt);
  // The hit body turned a quarter about z and moved to (0, 0, 5).
  const f32 hitTransform[12] = {0, 1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 5};
  Motion::BodySetTransform(hit, hitTransform);
  const Vector4 point{2, 3, 5, 0};
  const Vector4 normal{0, 0, 1, 0};
  const f32 separation = 0.5f;
  // Point on the caster's side P + N d = (2, 3, 5.5); local to the caster (1, 3, 5.5).
  // P local to the hit body: rows . (P - t) = (3, -2, 0).
  struct Case {
    const char* name;
    bool casterFirst;
  };
  for (const Case& c : {Case{"caster stored first", true}, Case{"hit body stored first", false}}) {
    SCOPED_TRACE(c.name);
    // Used for the Clone call only; the joint works out its own order from the two bodies.
    Body* first = c.casterFirst ? caster : hit;
    Body* second = c.casterFirst ? hit : caster;
    // The order of the two bodies comes from the pair key; name them so that the caster
    // is the creator's first body either way.
    Motion::CastContactJoint* joint = nullptr;
    if (c.casterFirst) {
      joint = Motion::CastContactJoint::Create(caster, hit, point, normal, separation);
    } else {
      // A static caster against a moving body stores the moving body first.
      joint = Motion::CastContactJoint::Create(hit, caster, point, normal, separation);
    }
    ASSERT_NE(nullptr, joint);
    EXPECT_EQ(c.casterFirst ? 0 : 1, joint->reversed);
    EXPECT_EQ(6u, joint->GetKind());
    // A cast contact is not copied: its Clone answers null, though memory is available.
    EXPECT_EQ(nullptr, joint->Clone(first, second));
    if (c.casterFirst) {
      // With the caster stored first the hit normal is turned round, from (0, 0, 1) to (0, 0, -1).
      EXPECT_EQ(-1.0f, joint->normal.z);
      EXPECT_FLOAT_EQ(1.0f, joint->pivotA.x);
      EXPECT_FLOAT_EQ(5.5f, joint->pivotA.z);
      // P less the body's position is (2, 3, 0). The row (0, 1, 0) takes 3 from it, the row (-1,
      // 0, 0) takes -2, and the last row leaves 0.
      EXPECT_FLOAT_EQ(3.0f, joint->pivotB.x);
      EXPECT_FLOAT_EQ(-2.0f, joint->pivotB.y);
      EXPECT_FLOAT_EQ(0.0f, joint->pivotB.z);
    } else {
      // Caster = the static body: the moving body is stored first and takes P; the
      // static caster takes P + N d.
      EXPECT_EQ(1.0f, joint->normal.z);
      EXPECT_FLOAT_EQ(1.0f, joint->pivotA.x);  // P local to the moving body: (1, 3, 5)
      EXPECT_FLOAT_EQ(5.0f, joint->pivotA.z);
      EXPECT_FLOAT_EQ(3.0f, joint->pivotB.x);  // (2, 3, 5.5) local to the turned body
      // The separation is what remains along z: 5.5 less the body's own 5.
      EXPECT_FLOAT_EQ(0.5f, joint->pivotB.z);
    }
    EXPECT_EQ(0.0f, joint->pivotA.w);
    delete joint;
  }
}

TEST_F(MotionJoints, TheCastContactPoolReusesAndCountsItsRecords) {
  Body* caster = Rigid();
  Body* hit = Rigid();
  Motion::BlockPool* pool = Motion::g_BlockPools[Motion::CastContactJoint::kPool];
  ASSERT_NE(nullptr, pool);
  // The counts below are relative to this one, so records already living in the pool do not
  // matter.
  const u32 before = pool->liveCount;
  std::vector<Constraint*> joints;
  std::set<void*> first;
  for (u32 i = 0; i < 100; ++i) {
    joints.push_back(Motion::CastContactJoint::Create(caster, hit, Vector4{}, Vector4{0, 1, 0, 0}, 0.1f));
    ASSERT_NE(nullptr, joints.back());
    // Keeps the addresses only. They are compared after the joints are gone and must not be
    // followed then.
    first.insert(joints.back());
  }
  EXPECT_EQ(before + 100, pool->liveCount);
  // The number of blocks at the peak of a hundred joints; the second round has to manage with the
  // same number.
  const u32 blocks = pool->blocks.count;
  heard.clear();
  for (Constraint* joint : joints) joint->Destroy(Constraint::kReleaseMemory);
  // Each joint destroyed is heard exactly once.
  EXPECT_EQ(100u, heard.size());
  EXPECT_EQ(before, pool->liveCount);
  // The pointers are dead after Destroy and must leave the list before it is filled again, or the
  // final loop would delete them twice.
  joints.clear();
  for (u32 i = 0; i < 100; ++i) {
    joints.push_back(Motion::CastContactJoint::Create(caster, hit, Vector4{}, Vector4{0, 1, 0, 0}, 0.1f));
    // Each new record sits at an address from the first round, which shows that freed places are
    // used again before the pool grows.
    EXPECT_EQ(1u, first.count(joints.back()));
  }
  EXPECT_EQ(blocks, pool->blocks.count);
  // A pool that needs a block and cannot have one answers null, unchanged.
  m_Host.refuseAt = m_Host.allocations;
  Constraint* refused = nullptr;
  // Allows for a whole block of free places and one more request, which then needs a new block.
  // The first refusal ends the loop.
  for (u32 i = 0; i <= Motion::BlockPoolSet::kSpecs[Motion::CastContactJoint::kPool].objectsPerBlock; ++i) {
    refused = Motion::CastContactJoint::Create(caster, hit, Vector4{}, Vector4{0, 1, 0, 0}, 0.1f);
    if (!refused) break;
    joints.push_back(refused);
  }
  m_Host.refuseAt = -1;
  EXPECT_EQ(nullptr, refused);
  // The refused request must not have been counted: the live records are just those in the list.
  EXPECT_EQ(before + joints.size(), pool->liveCount);
  // A plain delete gives the place back to the pool as Destroy did, through the class's own
  // operator delete.
  for (Constraint* joint : joints) delete joint;
  EXPECT_EQ(before, pool->liveCount);
}

// ---------------------------------------------------------------- stream records

// A reader over the bytes with the bodies in its object table (0 a, 1 b), as the scene
// reader has them when joints come.
struct JointStream {
  // The order of registration fixes the references: a becomes 0 and b becomes 1, and a joint read
  // afterwards gets the next number. The reader is built on the writer's bytes, so the tests keep
  // the writer in scope while they read.
  JointStream(const ChunkWriter& writer, Body* a, Body* b) : reader(writer.Data(), writer.Size()) {
    reader.Register(a, Motion::TypeCode::kBody);
    reader.Register(b, Motion::TypeCode::kBody);
  }
  ChunkReader reader;
};

TEST_F(MotionJoints, EveryKindWrittenAndReadBackIsEqual) {
  Body* still = Static();
  Body* moving = Rigid();
  for (u32 kind = 1; kind <= 5; ++kind) {
    SCOPED_TRACE(kind);
    // Reversed: the record carries the stored descriptor and the flag.
    Constraint* joint = Make(kind, still, moving);
    joint->userValue = 77;
    joint->islandIndex = 3;
    if (kind == CustomJoint::kKind) {
      auto* custom = static_cast<CustomJoint*>(joint);
      // Set by hand, since a joint without a callback has no rows in use and no row chunk would be
      // written. The marked fields lie in the second row, so a reader that stopped after one would
      // be caught.
      custom->rowCount = 2;
      custom->rows[1].linearB[2] = 4.0f;
      custom->rows[1].initialImpulse = 0.5f;
    }
    ChunkWriter writer;
    Motion::JointStreamReferences refs;
    refs.bodyA = 1;  // the stored first body, the moving one
    refs.bodyB = 0;
    Motion::WriteJoint(writer, *joint, refs);
    JointStream stream(writer, still, moving);
    Constraint* read = Motion::ReadJoint(stream.reader);
    ASSERT_NE(nullptr, read);
    EXPECT_FALSE(stream.reader.failed);
    EXPECT_EQ(kind, read->GetKind());
    EXPECT_EQ(moving, read->key.first);
    EXPECT_EQ(still, read->key.second);
    EXPECT_EQ(moving->state->id, read->key.firstId);
    EXPECT_EQ(still->state->id, read->key.secondId);
    // The flag has to come from the record. Worked out again from the stored bodies, with the
    // moving one already first, it would be 0.
    EXPECT_EQ(1, read->reversed);
    EXPECT_EQ(77u, read->userValue);
    EXPECT_EQ(3, read->islandIndex);
    EXPECT_EQ(StoredValues(joint), StoredValues(read));
    // The two bodies and the joint, which entered itself in the table while it was read and so is
    // object 2.
    ASSERT_EQ(3u, stream.reader.objects.count);
    EXPECT_EQ(Motion::TypeCode::kJoint, stream.reader.objects[2].typeCode);
    if (kind == HingeJoint::kKind) {
      // The interface answers in the creator's order again.
      Motion::HingeDescriptor original{};
      Motion::HingeDescriptor again{};
      Motion::JointGetDescriptor(joint, &original);
      Motion::JointGetDescriptor(read, &again);
      EXPECT_EQ(0, std::memcmp(&original, &again, sizeof(original)));
    }
    delete read;
    delete joint;
  }
}

// The record's chunks copied one by one; the chunk with the key is left out (keep < 0)
// or cut to its first keep payload bytes.
ChunkWriter CopyChunks(const ChunkWriter& whole, u16 dropped, s32 keep) {
  ChunkWriter writer;
  // Steps from chunk to chunk. The key is at byte 0 and the size at byte 4 of an 8-byte header,
  // and the size includes that header: the payload is size - 8 bytes and the next chunk starts
  // size bytes further on.
  for (u32 at = 0; at < whole.Size();) {
    u16 key;
    u32 size;
    std::memcpy(&key, whole.Data() + at, 2);
    std::memcpy(&size, whole.Data() + at + 4, 4);
    if (key != dropped || keep >= 0) {
      writer.BeginChunk(key);
      // For the chunk being cut, keep must not exceed its payload, or the copy would run into the
      // bytes after it.
      writer.Bytes(whole.Data() + at + 8, key == dropped ? static_cast<u32>(keep) : size - 8);
      writer.EndChunk();
    }
    at += size;
  }
  return writer;
}

TEST_F(MotionJoints, ShortAndMissingPayloadsKeepTheirDefaults) {
  Body* a = Rigid();
  Body* b = Rigid();
  const HingeDesc hingeDefaults = HingeDesc::Defaults();
  const SixDofDesc sixDofDefaults = SixDofDesc::Defaults();

  // A hinge payload of exactly 68 bytes: the largest force stays FLT_MAX.
  {
    HingeJoint hinge(a, b, SampleHinge());
    ChunkWriter writer;
    Motion::JointStreamReferences refs;
    refs.bodyA = 0;
    refs.bodyB = 1;
    Motion::WriteJoint(writer, hinge, refs);
    // The full payload is 72 bytes, so this takes off the last word, the sample's largest force of
    // 40. FLT_MAX must then stand in for it.
    writer = CopyChunks(writer, 0x2604, 68);
    JointStream stream(writer, a, b);
    Constraint* read = Motion::ReadJoint(stream.reader);
    ASSERT_NE(nullptr, read);
    EXPECT_FALSE(stream.reader.failed);
    EXPECT_EQ(FLT_MAX, static_cast<HingeJoint*>(read)->descriptor.motorMaxForce);
    EXPECT_EQ(0.25f, static_cast<HingeJoint*>(read)->descriptor.motorTarget);
    delete read;
  }
  // A six-dof payload of exactly 192 bytes: angular stiffness 1e12, damping 0.
  {
    SixDofJoint sixDof(a, b, SampleSixDof());
    ChunkWriter writer;
    Motion::JointStreamReferences refs;
    // Only the first body is given, so the record says there is no second one, although the joint
    // written has one. That is why the joint read back has a null second body.
    refs.bodyA = 0;
    Motion::WriteJoint(writer, sixDof, refs);
    // Cuts the 216 bytes to 192, which drops just the six words of angular stiffness and damping.
    writer = CopyChunks(writer, 0x2606, 192);
    JointStream stream(writer, a, b);
    Constraint* read = Motion::ReadJoint(stream.reader);
    ASSERT_NE(nullptr, read);
    EXPECT_FALSE(stream.reader.failed);
    const SixDofDesc& d = static_cast<SixDofJoint*>(read)->descriptor;
    for (u32 i = 3; i < 6; ++i) {
      EXPECT_EQ(1e12f, d.axes[i].stiffness);
      EXPECT_EQ(0.0f, d.axes[i].damping);
    }
    // The linear stiffness lies within the first 192 bytes, so it still has the sample's value,
    // 1000002 for this axis.
    EXPECT_EQ(SampleSixDof().axes[2].stiffness, d.axes[2].stiffness);
    EXPECT_EQ(nullptr, read->key.second);
    delete read;
  }
  // Required payloads missing or short: failed, the defaults kept, the rest still read.
  struct Case {
    const char* name;
    u32 kind;
    u16 dropped;  // the chunk key left out or cut short
    bool cut;     // cut to one byte instead of left out
  };
  // Each case harms one required chunk and leaves the others whole, so the checks can tell a field
  // that kept its default from one that was read.
  const Case cases[] = {
      {"hinge without its axes", HingeJoint::kKind, 0x2604, false},
      {"hinge with a short anchor chunk", HingeJoint::kKind, 0x2603, true},
      {"six-dof without its payload", SixDofJoint::kKind, 0x2606, false},
      {"spherical with a short payload", SphericalJoint::kKind, 0x2605, true},
      {"point-to-point without pivots", PointToPointJoint::kKind, 0x2603, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Constraint* joint = Make(c.kind, a, b);
    ChunkWriter whole;
    Motion::JointStreamReferences refs;
    refs.bodyA = 0;
    refs.bodyB = 1;
    Motion::WriteJoint(whole, *joint, refs);
    // Cutting leaves one byte, less than the payload needs; -1 leaves the chunk out altogether.
    const ChunkWriter writer = CopyChunks(whole, c.dropped, c.cut ? 1 : -1);
    JointStream stream(writer, a, b);
    Constraint* read = Motion::ReadJoint(stream.reader);
    // Damage does not cost the caller the joint: it still comes back, with the failed flag set,
    // and has to be deleted.
    ASSERT_NE(nullptr, read);
    EXPECT_TRUE(stream.reader.failed);
    EXPECT_EQ(a, read->key.first);
    if (c.kind == HingeJoint::kKind) {
      const HingeDesc& d = static_cast<HingeJoint*>(read)->descriptor;
      if (c.dropped == 0x2604) {
        EXPECT_EQ(Values(SampleHinge())[0], d.anchorA.x);  // the anchors were read
        EXPECT_EQ(hingeDefaults.axisA.x, d.axisA.x);
        EXPECT_EQ(hingeDefaults.motorMaxForce, d.motorMaxForce);
      } else {
        EXPECT_EQ(0.0f, d.anchorA.x);
        EXPECT_EQ(SampleHinge().motorMaxForce, d.motorMaxForce);  // the axes chunk still read
      }
    }
    if (c.kind == SixDofJoint::kKind) {
      // Here the payload is a single chunk, so without it the whole descriptor keeps its defaults.
      EXPECT_EQ(Values(sixDofDefaults), StoredValues(read));
    }
    if (c.kind == SphericalJoint::kKind) {
      const SphericalDesc& d = static_cast<SphericalJoint*>(read)->descriptor;
      EXPECT_EQ(SampleSpherical().anchorB.y, d.anchorB.y);
      EXPECT_EQ(SphericalDesc::Defaults().coneLimit1, d.coneLimit1);
    }
    if (c.kind == PointToPointJoint::kKind) {
      // Two pivots of four lanes each, all still 0.
      EXPECT_EQ(std::vector<f32>(8, 0.0f), StoredValues(read));
    }
    delete read;
    delete joint;
  }
}

TEST_F(MotionJoints, RecordsThatCannotBeTrusted) {
  Body* a = Rigid();
  Body* b = Rigid();
  // A custom joint claiming seven rows: failed, six read.
  {
    ChunkWriter writer;
    writer.BeginChunk(0x2601);
    writer.U16(CustomJoint::kKind);
    writer.EndChunk();
    writer.BeginChunk(0x2607);
    writer.U32(7);
    writer.U8(5);  // any value other than 0 reads as 1
    writer.EndChunk();
    // Writes all seven claimed rows, each marked with its own index. Only six are taken, so the
    // last one kept is row 5 with a target speed of 5.
    for (u32 i = 0; i < 7; ++i) {
      CustomJointRow row = CustomJointRow::Defaults();
      row.targetSpeed = static_cast<f32>(i);
      writer.BeginChunk(0x2608);
      writer.Bytes(&row, sizeof(row));
      writer.EndChunk();
    }
    JointStream stream(writer, a, b);
    Constraint* read = Motion::ReadJoint(stream.reader);
    ASSERT_NE(nullptr, read);
    EXPECT_TRUE(stream.reader.failed);
    const auto* custom = static_cast<CustomJoint*>(read);
    EXPECT_EQ(6u, custom->rowCount);
    EXPECT_EQ(5.0f, custom->rows[5].targetSpeed);
    EXPECT_EQ(1, custom->bodyBStatic);
    // Without a callback, a clone copies the rows; bodyBStatic follows its own bodies.
    Constraint* copy = read->Clone(a, b);
    // The clone works the flag out from a and b, both simulated, and gets 0, while the joint it
    // came from had 1 from its record.
    EXPECT_EQ(0, static_cast<CustomJoint*>(copy)->bodyBStatic);
    EXPECT_EQ(6u, static_cast<CustomJoint*>(copy)->rowCount);
    EXPECT_EQ(0, std::memcmp(custom->rows, static_cast<CustomJoint*>(copy)->rows, sizeof(custom->rows)));
    delete copy;
    delete read;
  }
  // A six-dof freedom above 2 reads as free; a body reference of another type fails.
  {
    SixDofDesc d = SampleSixDof();
    // Set in the stored descriptor directly. Going through FromPacked would turn the 9 into free
    // before it reached the stream, and the reader's own check would not be tested.
    d.axes[1].freedom = 9;
    SixDofJoint sixDof(a, b, d);
    ChunkWriter writer;
    Motion::JointStreamReferences refs;
    refs.bodyA = 0;
    refs.bodyB = 1;
    Motion::WriteJoint(writer, sixDof, refs);
    JointStream stream(writer, a, b);
    Constraint* read = Motion::ReadJoint(stream.reader);
    ASSERT_NE(nullptr, read);
    EXPECT_FALSE(stream.reader.failed);
    EXPECT_EQ(Motion::SixDofFreedom::kFree, static_cast<SixDofJoint*>(read)->descriptor.axes[1].freedom);
    delete read;
  }
  {
    ChunkWriter writer;
    writer.BeginChunk(0x2601);
    writer.U16(PointToPointJoint::kKind);
    writer.EndChunk();
    writer.BeginChunk(0x2602);
    // Object 0 of the table is a body, so a reference that asks for a shape there does not fit.
    writer.Reference(Motion::TypeCode::kShape, 0);
    writer.U8(0);
    writer.EndChunk();
    JointStream stream(writer, a, b);
    Constraint* read = Motion::ReadJoint(stream.reader);
    ASSERT_NE(nullptr, read);
    EXPECT_TRUE(stream.reader.failed);
    // This is the check on the reference itself: the record has no pivot chunk either, which would
    // set the failed flag on its own.
    EXPECT_EQ(nullptr, read->key.first);
    delete read;
  }
  // Kind 6 and unknown kinds make no joint.
  for (u16 kind : {u16{0}, u16{6}, u16{9}}) {
    ChunkWriter writer;
    writer.BeginChunk(0x2601);
    writer.U16(kind);
    writer.EndChunk();
    // No bodies are needed in the table, because ReadJoint gives up on the kind before it comes to
    // a reference.
    ChunkReader reader(writer.Data(), writer.Size());
    EXPECT_EQ(nullptr, Motion::ReadJoint(reader)) << kind;
  }
}

// The ring links come back through the reader's fix-ups, for joints read later.
TEST_F(MotionJoints, RingLinksResolveThroughTheObjectTable) {
  Body* a = Rigid();
  Body* b = Rigid();
  // These two only serve as something to write; the joints whose links are checked are the ones
  // read back.
  PointToPointJoint one(a, b, Vector4{}, Vector4{});
  PointToPointJoint two(a, b, Vector4{}, Vector4{});
  ChunkWriter writer;
  Motion::JointStreamReferences refs;
  refs.bodyA = 0;
  refs.bodyB = 1;
  refs.withLinks = true;
  // The bodies take 0 and 1 in the table and the joints 2 and 3 in reading order. Object 3 does
  // not exist yet when the first joint is read, so its links have to wait.
  refs.links[0] = 3;  // next in A's ring: the second joint
  refs.links[1] = 3;
  refs.links[2] = 3;
  refs.links[3] = 3;
  Motion::WriteJoint(writer, one, refs);
  refs.links[0] = refs.links[1] = refs.links[2] = refs.links[3] = 2;
  Motion::WriteJoint(writer, two, refs);
  JointStream stream(writer, a, b);
  Constraint* first = Motion::ReadJoint(stream.reader);
  Constraint* second = Motion::ReadJoint(stream.reader);
  ASSERT_TRUE(first && second);
  // Only now, with both joints in the table, can the noted references become pointers.
  EXPECT_TRUE(stream.reader.ResolveFixups());
  EXPECT_EQ(second, first->nextFirst);
  EXPECT_EQ(second, first->previousSecond);
  EXPECT_EQ(first, second->nextSecond);
  // Not linked into the bodies themselves: clear the links before they go.
  for (Constraint* joint : {first, second}) {
    joint->nextFirst = joint->nextSecond = joint->previousFirst = joint->previousSecond = nullptr;
    delete joint;
  }
}

TEST_F(MotionJoints, ThePartialFilterReaderKeepsWhatAShortPayloadLacks) {
  struct Case {
    u32 bytes;
    Motion::CollisionFilter expected;
  };
  const Motion::CollisionFilter before{1, 2, 3, 4};
  // The four fields take 8, 8, 4 and 4 bytes, and one is replaced only when all its bytes are
  // there. With 15 bytes only the first changes, with 20 the first three, and the rest keep the
  // values from before.
  const Case cases[] = {
      {0, {1, 2, 3, 4}},
      {7, {1, 2, 3, 4}},
      {8, {0x0000000B0000000Aull, 2, 3, 4}},
      {15, {0x0000000B0000000Aull, 2, 3, 4}},
      {20, {0x0000000B0000000Aull, 0x0000000D0000000Cull, 0xE, 4}},
      {24, {0x0000000B0000000Aull, 0x0000000D0000000Cull, 0xE, 0xF}},
  };
  for (const Case& c : cases) {
    ChunkWriter writer;
    writer.BeginChunk(0x2201);
    // Makes the four-byte words 0xA, 0xB, 0xC and so on, low byte first. The first two together
    // read as the 64-bit value 0x0000000B0000000A.
    for (u32 i = 0; i < c.bytes; ++i) writer.U8(i % 4 == 0 ? static_cast<u8>(0xA + i / 4) : 0);
    writer.EndChunk();
    ChunkReader reader(writer.Data(), writer.Size());
    // Asks for a minimum of 0 bytes, so that even the empty payload is found and reaches
    // ReadPartial.
    ASSERT_TRUE(reader.FindChunk(0x2201, 0, 3, true));
    Motion::CollisionFilter filter = before;
    filter.ReadPartial(reader);
    EXPECT_EQ(c.expected.collisionFlags, filter.collisionFlags) << c.bytes;
    EXPECT_EQ(c.expected.responseFlags, filter.responseFlags) << c.bytes;
    EXPECT_EQ(c.expected.localCollisionFlags, filter.localCollisionFlags) << c.bytes;
    EXPECT_EQ(c.expected.localResponseFlags, filter.localResponseFlags) << c.bytes;
    // Unlike in the joint records, a payload that ends early is no failure here.
    EXPECT_FALSE(reader.failed);
  }
}

}  // namespace
