// Physics-object constraints over the real physics library: their file records of the
// versions that differ, the joints that come and go with the objects' life cycle, links
// between two objects, duplicates, and a hinge that swings in the stepped world.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/types/physics/body.h"
#include "engine/types/physics/phy/phymodifier.h"
#include "engine/types/physics/phy/tests/phytypefixture.h"
#include "motion/interface/jointcalls.h"
#include "tools/pack/physhapewriter.h"

namespace {

pack::PhyBodySourceRecord ConstraintTestBox(u32 kind, f32 half, f32 x = 0.0f) {
  pack::PhyBodySourceRecord body;
  body.kind = kind;
  pack::PhyShapeSourceRecord box;
  box.kind = 1;
  box.halfExtents[0] = box.halfExtents[1] = box.halfExtents[2] = half;
  box.transformInBody[12] = x;
  box.collisionGroup = 1;
  box.flags = 0x18;
  body.shapes = {box};
  return body;
}

pack::PhyConstraintSourceRecord ConstraintTestRecord(u32 kind, u32 key, u32 attached, u32 base) {
  pack::PhyConstraintSourceRecord record;
  record.kind = kind;
  record.attachedKey = key;
  record.attachedBody = attached;
  record.baseBody = base;
  return record;
}

class PhyConstraints : public PhyType {
 protected:
  // An object registered under its key, as the world's load leaves it.
  GameObject* KeyedObject(u32 key, const mth::Vector3& position = {0.0f, 0.0f, 0.0f}) {
    GameObject* object = MakeObject(position);
    object->key = key;
    m_Loading.Register(key, object);
    return object;
  }
  static Motion::HingeDescriptor LibraryHinge(physics::Constraint* joint) {
    Motion::HingeDescriptor d{};
    Motion::JointGetDescriptor(joint->GetLibraryJoint(), &d);
    return d;
  }
};

constexpr u32 kPairKey = 0x00200080;

TEST_F(PhyConstraints, RecordsOfTheVersionsThatDiffer) {
  pack::PhyObjectSource source;
  source.version = 13;
  source.bodies = {ConstraintTestBox(0, 0.5f), ConstraintTestBox(1, 0.5f)};
  pack::PhyConstraintSourceRecord sixDof = ConstraintTestRecord(0, kPairKey, 1, 0);
  sixDof.dof[0].stiffness = 500.0f;
  sixDof.dof[1].stiffness = 7.0f;  // not stored at this version
  sixDof.dof[4] = {2, -0.25f, 0.5f, 1.0f, 1.0f};
  sixDof.axesOnAttached[0] = {0.0f, 0.0f, 1.0f};  // not stored either
  sixDof.anchorOnAttached = {1.0f, 2.0f, 3.0f};
  source.constraints = {sixDof};
  PhyModifier* phy = Load(MakeObject(), source);
  ASSERT_NE(nullptr, phy);
  ASSERT_EQ(1u, phy->m_constraints.Count());
  PhyConstraint* record = phy->m_constraints[0];
  EXPECT_EQ(phy, record->m_baseModifier);
  EXPECT_EQ(0, record->m_baseBodyIndex);
  EXPECT_EQ(1, record->m_attachedBodyIndex);
  EXPECT_EQ(kPairKey, record->m_attachedObjectKey);
  EXPECT_EQ(0, record->m_attachedModifierIndex);  // not stored before version 22
  EXPECT_EQ(nullptr, record->m_attachedModifier);
  auto* info = static_cast<sixDofInfo*>(record->m_info);
  EXPECT_EQ(500.0f, info->m_xLinearStiffness);
  EXPECT_EQ(500.0f, info->m_yLinearStiffness);
  EXPECT_EQ(500.0f, info->m_zLinearStiffness);
  EXPECT_EQ(0.0f, info->m_xLinearDamping);
  EXPECT_EQ(0.0f, info->m_zLinearDamping);
  EXPECT_EQ(1.0f, info->m_axisXOnAttached.x);
  EXPECT_EQ(1.0f, info->m_axisYOnAttached.y);
  EXPECT_EQ(1.0f, info->m_axisZOnAttached.z);
  EXPECT_EQ(3.0f, info->m_anchorPointOnAttached.z);
  EXPECT_EQ(2u, info->m_yAngularFreedom);
  EXPECT_EQ(-0.25f, info->m_yAngularLimitMin);

  // Spherical records keep one cone limit before version 16; from version 22 the attached
  // modifier index is stored; an unknown kind has no descriptor and reads nothing more.
  struct Case {
    u32 version;
    f32 cone2;
    s32 modifier;
  };
  for (const Case& c : {Case{15, 0.3f, 0}, Case{16, 0.6f, 0}, Case{22, 0.6f, 2}}) {
    SCOPED_TRACE(c.version);
    for (bool big : {false, true}) {
      pack::PhyObjectSource later;
      later.version = c.version;
      later.bigEndian = big;
      later.bodies = source.bodies;
      pack::PhyConstraintSourceRecord spherical = ConstraintTestRecord(3, kPairKey, 1, 0);
      spherical.attachedModifier = 2;
      spherical.coneLimit1 = 0.3f;
      spherical.coneLimit2 = 0.6f;
      spherical.twistLimit = 0.1f;
      spherical.useTwistLimit = 0;
      later.constraints = {spherical, ConstraintTestRecord(9, 0, 0, 1)};
      PhyModifier* read = Load(MakeObject(), later);
      ASSERT_NE(nullptr, read);
      ASSERT_EQ(2u, read->m_constraints.Count());
      auto* cone = static_cast<sphericalInfo*>(read->m_constraints[0]->m_info);
      EXPECT_EQ(0.3f, cone->m_coneLimit1);
      EXPECT_EQ(c.cone2, cone->m_coneLimit2);
      EXPECT_EQ(0.1f, cone->m_twistLimit);
      EXPECT_EQ(0u, cone->m_useTwistLimit);
      EXPECT_EQ(c.modifier, read->m_constraints[0]->m_attachedModifierIndex);
      EXPECT_EQ(nullptr, read->m_constraints[1]->m_info);
      EXPECT_EQ(1, read->m_constraints[1]->m_baseBodyIndex);
    }
  }

  // A count that the bytes left cannot hold, and a record cut short, refuse the file.
  std::vector<u8> file = pack::WritePhyObjectFile(source);
  file.resize(file.size() - 12);
  m_Files.files[kPhyFileKey] = file;
  loa::RequestSlot slot = {kPhyFileKey, Keel::ToRef32(MakeObject()), nullptr, &LoadPhyObject};
  EXPECT_EQ(nullptr, LoadPhyObject(&slot));
}

TEST_F(PhyConstraints, JointsComeAndGoWithTheObject) {
  GameObject* object = KeyedObject(kPairKey);
  pack::PhyObjectSource source;
  source.bodies = {ConstraintTestBox(0, 0.25f), ConstraintTestBox(1, 0.25f, 1.5f), ConstraintTestBox(0, 0.25f, -3.0f)};
  pack::PhyConstraintSourceRecord hinge = ConstraintTestRecord(1, kPairKey, 1, 0);
  hinge.useLimits = 0;
  hinge.minLimit = -1.0f;
  hinge.maxLimit = 1.0f;
  source.constraints = {hinge,
                        ConstraintTestRecord(2, kPairKey, 2, 0),      // two static bodies
                        ConstraintTestRecord(2, kPairKey, 0, 2),      // the same two again
                        ConstraintTestRecord(2, kPairKey, 1, 7),      // a base body past the list
                        ConstraintTestRecord(2, 0x00200099, 1, 0)};  // an object never loaded
  PhyModifier* phy = Place(object, source);
  ASSERT_NE(nullptr, phy);
  ASSERT_EQ(5u, phy->m_constraints.Count());
  PhyConstraint* joined = phy->m_constraints[0];
  EXPECT_EQ(phy, joined->m_attachedModifier);
  EXPECT_EQ(object, joined->m_attachedObject);
  ASSERT_NE(nullptr, joined->m_joint);
  EXPECT_EQ(phy->GetBody(0)->GetPhysicsBody(), joined->m_joint->GetBodyA());
  EXPECT_EQ(phy->GetBody(1)->GetPhysicsBody(), joined->m_joint->GetBodyB());
  // Without limits the library hinge turns within +-10000.
  EXPECT_EQ(-10000.0f, LibraryHinge(joined->m_joint).minLimit);
  EXPECT_EQ(10000.0f, LibraryHinge(joined->m_joint).maxLimit);
  for (u32 i = 1; i < 5; ++i) EXPECT_EQ(nullptr, phy->m_constraints[i]->m_joint) << i;
  EXPECT_EQ(nullptr, phy->m_constraints[4]->m_attachedModifier);
  EXPECT_EQ(0u, phy->m_constraints[4]->m_attachedObjectKey);
  // The object's attached list holds the four records attached to it.
  EXPECT_EQ(4u, phy->m_attachedConstraints.Count());

  phy->Unlink();
  EXPECT_EQ(nullptr, joined->m_joint);
  EXPECT_EQ(0u, phy->GetBodyGroup()->GetConstraintCount());
  phy->Activate();
  EXPECT_NE(nullptr, joined->m_joint);
  // A rebuild leaves the old joint to the old group and makes a new one.
  phy->Rebuild(false);
  ASSERT_NE(nullptr, joined->m_joint);
  EXPECT_EQ(phy->GetBody(1)->GetPhysicsBody(), joined->m_joint->GetBodyB());
  EXPECT_EQ(1u, phy->GetBodyGroup()->GetConstraintCount());

  // Deleting a constraint takes it off both lists; removing a body takes its constraints
  // along and renumbers the others.
  phy->DeleteConstraint(1);
  EXPECT_EQ(4u, phy->m_constraints.Count());
  EXPECT_EQ(3u, phy->m_attachedConstraints.Count());
  phy->RemoveBody(0);
  ASSERT_EQ(2u, phy->m_constraints.Count());
  EXPECT_EQ(1, phy->m_constraints[0]->m_baseBodyIndex);  // the one from body 2
  EXPECT_EQ(-1, phy->m_constraints[0]->m_attachedBodyIndex);  // its attached body went
  EXPECT_EQ(6, phy->m_constraints[1]->m_baseBodyIndex);
  EXPECT_EQ(0, phy->m_constraints[1]->m_attachedBodyIndex);
}

TEST_F(PhyConstraints, ObjectsJoinedToOthersAndDuplicated) {
  GameObject* base = KeyedObject(kPairKey);
  GameObject* other = KeyedObject(0x00200081, {1.5f, 0.0f, 0.0f});
  GameObject* third = KeyedObject(0x00200082, {0.0f, 1.5f, 0.0f});
  pack::PhyObjectSource one;
  one.bodies = {ConstraintTestBox(1, 0.25f)};
  PhyModifier* attached = Place(other, one);
  PhyModifier* replacement = Place(third, one);
  pack::PhyObjectSource source;
  source.bodies = {ConstraintTestBox(1, 0.25f), ConstraintTestBox(1, 0.25f, -1.5f)};
  source.constraints = {ConstraintTestRecord(2, 0x00200081, 0, 0), ConstraintTestRecord(1, kPairKey, 1, 0)};
  PhyModifier* phy = Place(base, source);
  ASSERT_TRUE(attached && replacement && phy);
  PhyConstraint* link = phy->m_constraints[0];
  EXPECT_EQ(attached, link->m_attachedModifier);
  ASSERT_EQ(1u, attached->m_attachedConstraints.Count());
  ASSERT_NE(nullptr, link->m_joint);
  EXPECT_EQ(attached->GetBody(0)->GetPhysicsBody(), link->m_joint->GetBodyB());

  // The other object is replaced in the hierarchy: the link moves to the replacement.
  phy->OnHierarchyChanged(other, third);
  EXPECT_EQ(replacement, link->m_attachedModifier);
  EXPECT_EQ(0u, attached->m_attachedConstraints.Count());
  ASSERT_NE(nullptr, link->m_joint);
  EXPECT_EQ(replacement->GetBody(0)->GetPhysicsBody(), link->m_joint->GetBodyB());

  // A duplicate joins its own two bodies and links the same other object.
  auto* copy = static_cast<PhyModifier*>(phy->Duplicate(MakeObject(), 0, nullptr));
  ASSERT_NE(nullptr, copy);
  m_Made.push_back(copy);
  ASSERT_EQ(2u, copy->m_constraints.Count());
  PhyConstraint* own = copy->m_constraints[1];
  EXPECT_EQ(copy, own->m_attachedModifier);
  ASSERT_NE(nullptr, own->m_joint);
  EXPECT_EQ(copy->GetBody(0)->GetPhysicsBody(), own->m_joint->GetBodyA());
  EXPECT_EQ(copy->GetBody(1)->GetPhysicsBody(), own->m_joint->GetBodyB());
  EXPECT_NE(phy->m_constraints[1]->m_info, own->m_info);
  EXPECT_EQ(own, own->m_info->m_record);
  EXPECT_EQ(replacement, copy->m_constraints[0]->m_attachedModifier);
  EXPECT_EQ(2u, replacement->m_attachedConstraints.Count());
}

TEST_F(PhyConstraints, ResettingFramesPlacesTheAttachedFrameOnTheBase) {
  GameObject* object = KeyedObject(kPairKey, {0.0f, 0.0f, 2.0f});
  pack::PhyObjectSource source;
  source.bodies = {ConstraintTestBox(0, 0.25f), ConstraintTestBox(1, 0.25f, 1.5f)};
  source.constraints = {ConstraintTestRecord(1, kPairKey, 1, 0)};
  PhyModifier* phy = Place(object, source);
  ASSERT_NE(nullptr, phy);
  auto* hinge = static_cast<hingeInfo*>(phy->m_constraints[0]->m_info);
  hinge->m_anchorPointOnBase = {5.0f, 5.0f, 5.0f};
  hinge->m_rotationAxisOnBase = {0.0f, 0.0f, 1.0f};
  hinge->ResetFrames();
  // Both bodies follow the object: their frames coincide.
  EXPECT_NEAR(0.0f, hinge->m_anchorPointOnAttached.x, 1e-5f);
  EXPECT_NEAR(0.0f, hinge->m_anchorPointOnAttached.z, 1e-5f);
  EXPECT_EQ(1.0f, hinge->m_rotationAxisOnBase.x);
  EXPECT_NEAR(1.0f, hinge->m_rotationAxisOnAttached.x, 1e-5f);
  EXPECT_NEAR(1.0f, hinge->m_secondaryAxisOnAttached.y, 1e-5f);
}

TEST_F(PhyConstraints, AHingedBoxSwingsAboutTheStoredAxis) {
  GameObject* object = KeyedObject(kPairKey, {0.0f, 0.0f, 5.0f});
  pack::PhyObjectSource source;
  source.bodies = {ConstraintTestBox(0, 0.25f), ConstraintTestBox(1, 0.25f, 1.5f)};
  pack::PhyConstraintSourceRecord hinge = ConstraintTestRecord(1, kPairKey, 1, 0);
  hinge.anchorOnBase = {0.75f, 0.0f, 0.0f};
  hinge.anchorOnAttached = {0.75f, 0.0f, 0.0f};
  hinge.axesOnBase[0] = hinge.axesOnAttached[0] = {0.0f, 1.0f, 0.0f};
  hinge.axesOnBase[1] = hinge.axesOnAttached[1] = {1.0f, 0.0f, 0.0f};
  hinge.useLimits = 0;
  source.constraints = {hinge};
  PhyModifier* phy = Place(object, source);
  ASSERT_NE(nullptr, phy);
  ASSERT_NE(nullptr, phy->m_constraints[0]->m_joint);
  physics::Body* swinging = phy->GetBody(1)->GetPhysicsBody();
  Step(15);
  const mth::Vector3 centre = swinging->GetWorldCenterOfMass();
  const mth::Vector3 anchor = {0.75f, 0.0f, 5.0f};
  const mth::Vector3 arm = centre - anchor;
  EXPECT_NEAR(0.75f, std::sqrt(arm.x * arm.x + arm.y * arm.y + arm.z * arm.z), 0.02f);
  EXPECT_LT(centre.z, 4.8f);  // it swung down
  EXPECT_NEAR(0.0f, centre.y, 0.01f);
  EXPECT_NEAR(1.0f, swinging->GetTransform().m[1][1], 1e-3f);  // turned about y only
}

TEST_F(PhyConstraints, AMotorBlendMovesTheLinkingHingesTarget) {
  GameObject* object = KeyedObject(kPairKey);
  pack::PhyObjectSource source;
  source.bodies = {ConstraintTestBox(0, 0.25f), ConstraintTestBox(1, 0.25f, 1.5f)};
  source.constraints = {ConstraintTestRecord(1, kPairKey, 1, 0)};
  PhyModifier* phy = Place(object, source);
  ASSERT_NE(nullptr, phy);
  auto* hinge = static_cast<hingeInfo*>(phy->m_constraints[0]->m_info);
  PhyBody* body = phy->GetBody(1);
  body->StartMotorBlend(1.0f, -0.5f);
  body->UpdateBlend(0.25f);
  EXPECT_FLOAT_EQ(-0.25f, hinge->m_motorTarget);
  EXPECT_EQ(1, body->m_blendMode);
  body->UpdateBlend(0.5f);  // overshoots: the target is kept
  EXPECT_EQ(-0.5f, hinge->m_motorTarget);
  EXPECT_EQ(-1, body->m_blendMode);
}

}  // namespace
