#include <gtest/gtest.h>

#include <cmath>

#include "engine/types/flexi/tests/flexitestsupport.h"

using mth::Matrix44;
using mth::Vector3;

namespace {

::testing::AssertionResult StepNear(const Vector3& a, const Vector3& b, f32 tolerance = 1e-5f) {
  if (std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", " << b.y
                                       << ", " << b.z << ")";
}

Matrix44 StepRotation(const Vector3& axis, f32 angle) {
  Matrix44 r;
  r.FromAxisAngle(axis, angle);
  return r;
}

Matrix44 StepScale(const ObjectTransform& t) {
  Matrix44 s;
  t.GetScaleMatrix(s);
  return s;
}

bool StepRowsNear(const Matrix44& a, const Matrix44& b, f32 tolerance) {
  for (int r = 0; r < 3; ++r)
    if (!StepNear(a.GetRow(r), b.GetRow(r), tolerance)) return false;
  return true;
}

class FlexiSteps : public FlexiFixture {
 protected:
  // A rope anchored on owner over the nodes, limits far below, no stiffness.
  FlexiRopeData& MakeRope(GameObject* owner, const std::vector<GameObject*>& nodes) {
    m_Rope = MakeFlexi(owner, FlexiModifier::kRope, nodes);
    FlexiRopeData& r = *m_Rope->Rope();
    r.gravity = {0, 0, -9.8f};
    r.segmentLength = 1.0f;
    r.damping = 1.0f;
    r.limitX = r.limitY = r.limitZ = -1000.0f;
    r.frictionX = r.frictionY = r.frictionZ = 1.0f;
    m_Rope->Reinit();
    return r;
  }
  FlexiModifier* m_Rope = nullptr;
};

// --- Snake -----------------------------------------------------------------------------------

TEST_F(FlexiSteps, SnakeResetMeasuresRestLengthsUpToAMissingObject) {
  GameObject* owner = MakeObject();
  GameObject* a = MakeObject({0, 2, 0});
  GameObject* b = MakeObject({0, 2, 3});
  FlexiModifier* snake = MakeFlexi(owner, FlexiModifier::kSnake, {nullptr, a, b});
  snake->Reinit();
  EXPECT_EQ(snake->Nodes()[0].Object(), owner);
  EXPECT_EQ(snake->Snake()->restLengths[1], 2.0f);
  EXPECT_EQ(snake->Snake()->restLengths[2], 3.0f);
  EXPECT_TRUE(StepNear(snake->Nodes()[2].transform.position, {0, 2, 3}, 0.0f));

  FlexiModifier* gap = MakeFlexi(owner, FlexiModifier::kSnake, {nullptr, a, nullptr, b});
  gap->Reinit();
  EXPECT_EQ(gap->Nodes()[0].Object(), owner);
  EXPECT_EQ(gap->Snake()->restLengths[1], 0.0f);
  EXPECT_EQ(gap->Snake()->restLengths[3], 0.0f);
  gap->SetFloatProperty(1, 1000.0f);
  gap->Step(kStep);  // a node without an object stops the step
  EXPECT_TRUE(StepNear(Position(a), {0, 2, 0}, 0.0f));
}

// Axis 1 with equal bends: both bend terms lie along the previous node's Z axis, the second
// segment is not bent and the weight grows by BendGrowth from the third on.
TEST_F(FlexiSteps, SnakeBendsAlongThePreviousZAxis) {
  GameObject* owner = MakeObject();
  owner->SetGlobalRotation(StepRotation({0, 0, 1}, 0.3f), true, true);
  const Vector3 ownerY = owner->GetWorldTransform()->rotation.GetRow(1);
  std::vector<GameObject*> chain = {owner};
  for (int i = 1; i <= 4; ++i) chain.push_back(MakeObject(ownerY * static_cast<f32>(i)));
  FlexiModifier* snake = MakeFlexi(owner, FlexiModifier::kSnake, chain);
  snake->Reinit();
  const f32 bend = 0.5f, growth = 0.25f;
  snake->SetIntProperty(10, 1, 0);
  for (u64 code : {1, 2, 3}) snake->SetFloatProperty(code, 1000.0f);  // rates that reach their targets
  snake->SetFloatProperty(7, bend);
  snake->SetFloatProperty(8, bend);
  snake->SetFloatProperty(9, growth);
  snake->Step(kStep);

  const f32 weights[] = {0.0f, 1.0f, 0.0f, growth, 2.0f * growth};
  for (int i = 1; i <= 4; ++i) {
    SCOPED_TRACE(i);
    const ObjectTransform& prev = *chain[i - 1]->GetWorldTransform();
    const Vector3 q = i == 1 ? prev.rotation.GetRow(1) : prev.position - Position(chain[i - 2]);
    const Vector3 expected = mth::Normalize(q + prev.rotation.GetRow(2) * (2.0f * bend * weights[i]));
    const Vector3 offset = Position(chain[i]) - prev.position;
    EXPECT_NEAR(mth::Length(offset), 1.0f, 1e-5f);
    EXPECT_TRUE(StepNear(offset, expected, 1e-5f));
    if (i == 1) {
      EXPECT_NEAR(mth::Dot(offset, prev.rotation.GetRow(0)), 0.0f, 1e-6f);
    }
    // The element's Y axis runs along the chain.
    EXPECT_TRUE(StepNear(chain[i]->GetWorldTransform()->rotation.GetRow(1), expected, 1e-5f));
  }
}

// --- Rope ------------------------------------------------------------------------------------

// A node on a limit plane (equality included) stays on it; flags 0x10000 to 0x40000 make the
// X, Y and Z limits ceilings.
TEST_F(FlexiSteps, RopeNodesOnAPlaneStayOnIt) {
  struct Case {
    int axis;
    bool ceiling;
  };
  for (const Case c : {Case{2, false}, Case{0, true}, Case{1, true}, Case{2, true}}) {
    SCOPED_TRACE(c.axis * 2 + c.ceiling);
    Vector3 along = {0, 0, 0}, side = {0, 0, 0};
    (c.axis == 0 ? along.x : c.axis == 1 ? along.y : along.z) = 1.0f;
    const int s = (c.axis + 1) % 3;
    (s == 0 ? side.x : s == 1 ? side.y : side.z) = 1.0f;
    GameObject* owner = MakeObject();
    GameObject* node = MakeObject(side);
    FlexiRopeData& r = MakeRope(owner, {owner, node});
    r.gravity = along * (c.ceiling ? 9.8f : -9.8f);
    (c.axis == 0 ? r.limitX : c.axis == 1 ? r.limitY : r.limitZ) = 0.0f;
    if (c.ceiling) m_Rope->flags |= FlexiModifier::kFlagX << c.axis;
    for (int frame = 0; frame < 5; ++frame) m_Rope->Step(kStep);
    EXPECT_EQ(mth::Dot(Position(node), along), 0.0f);
    EXPECT_TRUE(StepNear(r.velocities[1], {0, 0, 0}, 1e-6f));
  }
}

TEST_F(FlexiSteps, RopeFloorContactKeepsTheFrictionShareOfTheOtherComponents) {
  for (f32 friction : {1.0f, 0.5f}) {
    GameObject* owner = MakeObject();
    GameObject* node = MakeObject({1, 0, 0});
    FlexiRopeData& r = MakeRope(owner, {owner, node});
    r.limitZ = 0.0f;
    r.frictionZ = friction;
    r.velocities[1] = {0, 1, -1};
    const f32 dt = 0.1f;
    m_Rope->Step(dt);
    // The node slides by the rubbed velocity, then the segment pulls it back to length 1.
    const Vector3 slid = {1, friction * dt, 0};
    EXPECT_TRUE(StepNear(Position(node), mth::Normalize(slid), 1e-6f));
  }
}

TEST_F(FlexiSteps, RopeOfOneNodeKeepsItsSegmentLength) {
  GameObject* owner = MakeObject({0, 0, 5});
  GameObject* node = MakeObject({0.6f, 0, 5});
  FlexiRopeData& r = MakeRope(owner, {owner, node});
  r.damping = 0.98f;
  r.stiffness = 2.0f;
  r.stiffnessFalloff = 0.5f;
  for (int frame = 0; frame < 40; ++frame) {
    m_Rope->Step(kStep);
    EXPECT_NEAR(mth::Length(Position(node) - Position(owner)), 1.0f, 1e-5f) << frame;
  }
  // The node's X axis points back at the anchor (rope axis 0).
  r.axis = 0;
  m_Rope->Step(kStep);
  EXPECT_TRUE(StepNear(node->GetWorldTransform()->rotation.GetRow(0),
                       mth::Normalize(Position(owner) - Position(node)), 1e-5f));
  // Without damping (files before version 5) no velocity carries over to the next frame.
  r.damping = 0.0f;
  m_Rope->Step(kStep);
  EXPECT_TRUE(StepNear(r.velocities[1], {0, 0, 0}, 0.0f));
}

TEST_F(FlexiSteps, RopeSimulatesNodesWithoutObjectsButWritesOnlyObjects) {
  GameObject* owner = MakeObject();
  GameObject* first = MakeObject({0, 0, -1});
  GameObject* last = MakeObject({1, 0, -2});
  FlexiRopeData& r = MakeRope(owner, {owner, first, nullptr, last});
  // The node without an object starts too close to both neighbours: the constraints push it out.
  r.transforms[2] = FlexiFixture::Placement({0.5f, 0, -1.5f}, mth::IdentityTransform.rotation);
  for (int frame = 0; frame < 3; ++frame) m_Rope->Step(kStep);
  EXPECT_TRUE(StepNear(Position(first), r.transforms[1].position, 0.0f));
  EXPECT_TRUE(StepNear(Position(last), r.transforms[3].position, 0.0f));
  EXPECT_FALSE(StepNear(r.transforms[2].position, {0.5f, 0, -1.5f}, 0.05f));
  EXPECT_GT(mth::Length(r.transforms[3].position - r.transforms[2].position), 0.9f);
}

// --- Snap ------------------------------------------------------------------------------------

TEST_F(FlexiSteps, SnapTakesWhatItsFlagsSelect) {
  const Vector3 ownScale = {2, 2, 2}, otherScale = {1, 3, 1};
  const ObjectTransform own = Placement({1, 2, 3}, StepRotation({0, 0, 1}, 0.5f), &ownScale);
  const ObjectTransform other = Placement({4, 5, 6}, StepRotation({1, 0, 0}, 0.3f), &otherScale);
  struct Case {
    u32 flags;
    bool position, rotation, scale;
  };
  const Case cases[] = {{0, false, false, false},
                        {0x10000, true, false, false},
                        {0x20000, false, true, false},
                        {0x40000, false, false, true},
                        {0x80000 | 0x10000 | 0x40000, true, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    GameObject* owner = MakeObject();
    GameObject* source = MakeObject();
    owner->SetGlobalMatrix(own, true, true);
    source->SetGlobalMatrix(other, true, true);
    FlexiModifier* snap = MakeFlexi(owner, FlexiModifier::kSnap, {source});
    snap->flags |= c.flags;
    snap->Snap()->offset = {0, 0, 10};
    snap->Step(kStep);
    const ObjectTransform& t = *owner->GetWorldTransform();
    Vector3 position = (c.position ? other : own).position;
    if (c.flags & 0x80000) position = position + Vector3{0, 0, 10};
    EXPECT_TRUE(StepNear(t.position, position, 0.0f));
    EXPECT_TRUE(StepRowsNear(t.rotation, (c.rotation ? other : own).rotation, 1e-6f));
    EXPECT_TRUE(StepRowsNear(StepScale(t), StepScale(c.scale ? other : own), 1e-5f));
    if (c.flags == 0) {
      EXPECT_TRUE(ObjectTransform::NearlyEqual(t, own, 1e-5f));
    }
  }
}

// --- Blend -----------------------------------------------------------------------------------

TEST_F(FlexiSteps, BlendWeighsItsEntriesPerChannel) {
  const Vector3 tiny = {1.00016f, 1.00016f, 1.00016f}, triple = {3, 3, 3};
  struct Case {
    const char* what;
    FlexiBlendEntry a, b;
    const Vector3* scaleB;
    Vector3 position;
    f32 angle;  // of the blended rotation about Z
    bool scaled;
  };
  const Case cases[] = {
      {"no position bit: the origin", {6, 1, 1, 1}, {6, 3, 1, 1}, nullptr, {0, 0, 0}, 0.5f, false},
      {"weights 1 and 3", {7, 1, 1, 1}, {7, 3, 1, 1}, nullptr, {3, 0, 0}, 0.5f, false},
      {"rotation weight 3 of 4", {2, 1, 1, 1}, {2, 1, 3, 1}, nullptr, {0, 0, 0}, 0.75f, false},
      {"a blended scale within 1e-4 of none", {4, 1, 1, 1}, {4, 1, 1, 1}, &tiny, {0, 0, 0}, 0.0f, false},
      {"a scale of 2", {5, 1, 1, 1}, {4, 1, 1, 1}, &triple, {0, 0, 0}, 0.0f, true},
      {"a negative weight is skipped", {1, 1, 1, 1}, {1, -1, 1, 1}, nullptr, {0, 0, 0}, 0.0f, false},
      {"a zero sum is skipped", {1, 0, 1, 1}, {1, 0, 1, 1}, nullptr, {0, 0, 0}, 0.0f, false},
  };
  const f32 quarter = 1.5707964f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameObject* owner = MakeObject({7, 7, 7});
    GameObject* a = MakeObject();
    GameObject* b = MakeObject();
    b->SetGlobalMatrix(Placement({4, 0, 0}, StepRotation({0, 0, 1}, quarter), c.scaleB), true, true);
    FlexiModifier* blend = MakeFlexi(owner, FlexiModifier::kBlend, {a, b});
    blend->Blend()->entries[0] = c.a;
    blend->Blend()->entries[1] = c.b;
    blend->Step(kStep);
    const ObjectTransform& t = *owner->GetWorldTransform();
    EXPECT_TRUE(StepNear(t.position, c.position, 1e-6f));
    EXPECT_TRUE(StepRowsNear(t.rotation, StepRotation({0, 0, 1}, quarter * c.angle), 1e-5f));
    EXPECT_EQ(t.IsScaled(), c.scaled);
    if (c.scaled) {
      EXPECT_NEAR(t.GetUniformScale(), 2.0f, 1e-5f);
    }
  }
}

TEST_F(FlexiSteps, BlendLooksAtItsNodeAndNeedsTwoObjects) {
  GameObject* owner = MakeObject({7, 7, 7});
  GameObject* a = MakeObject();
  GameObject* b = MakeObject({0, 4, 0});
  FlexiModifier* blend = MakeFlexi(owner, FlexiModifier::kBlend, {a, b});
  blend->Blend()->entries[1].mask = 0;
  blend->Blend()->lookAtNode = 1;
  blend->Blend()->lookAtAxis = 0;
  blend->Step(kStep);
  EXPECT_TRUE(StepNear(owner->GetWorldTransform()->rotation.GetRow(0), {1, 0, 0}, 0.0f));  // flag clear
  blend->flags |= FlexiModifier::kFlagX;
  blend->Step(kStep);
  EXPECT_TRUE(StepNear(owner->GetWorldTransform()->rotation.GetRow(0), {0, 1, 0}, 1e-6f));

  GameObject* still = MakeObject({1, 1, 1});
  MakeFlexi(still, FlexiModifier::kBlend, {a, nullptr})->Step(kStep);
  MakeFlexi(still, FlexiModifier::kBlend, {a})->Step(kStep);
  EXPECT_TRUE(StepNear(Position(still), {1, 1, 1}, 0.0f));
}

// --- Aim -------------------------------------------------------------------------------------

TEST_F(FlexiSteps, AimTurnsTheChosenAxisTowardTheTarget) {
  GameObject* target = MakeObject({3, 4, 0});
  target->SetGlobalRotation(StepRotation({0, 1, 0}, 0.3f), true, true);
  const Vector3 targetZ = target->GetWorldTransform()->rotation.GetRow(2);

  // Mode 0, Y: the Z row is kept, Y turns about it toward the target.
  GameObject* owner = MakeObject();
  owner->SetGlobalRotation(StepRotation({0, 0, 1}, 1.0f), true, true);
  const Vector3 z = owner->GetWorldTransform()->rotation.GetRow(2);
  FlexiModifier* aim = MakeFlexi(owner, FlexiModifier::kAim, {target});
  aim->Aim()->aimAxis = 1;
  aim->Step(kStep);
  const Matrix44& r = owner->GetWorldTransform()->rotation;
  EXPECT_TRUE(StepNear(r.GetRow(2), z, 0.0f));
  EXPECT_TRUE(StepNear(r.GetRow(1), {0.6f, 0.8f, 0}, 1e-6f));
  EXPECT_TRUE(StepNear(r.GetRow(0), {0.8f, -0.6f, 0}, 1e-6f));

  // Mode 1, -Z: the basis is rebuilt from the negated direction and the target's Z row.
  aim->Aim()->aimMode = 1;
  aim->Aim()->aimAxis = 5;
  aim->Step(kStep);
  Matrix44 expected;
  expected.FromSightAndUp({-3, -4, 0}, targetZ);
  EXPECT_TRUE(StepRowsNear(owner->GetWorldTransform()->rotation, expected, 1e-6f));

  // With a father the local rotation is set: the world X axis ends on the target.
  GameObject* father = MakeObject({10, 0, 0});
  father->SetGlobalRotation(StepRotation({0, 0, 1}, 1.5707964f), true, true);
  GameObject* child = MakeObject({10, 0, 0});
  ASSERT_TRUE(child->CreateLink(father, father));
  FlexiModifier* local = MakeFlexi(child, FlexiModifier::kAim, {target});
  local->Step(kStep);
  EXPECT_TRUE(StepNear(child->GetWorldTransform()->rotation.GetRow(0), mth::Normalize(Vector3{-7, 4, 0}), 1e-5f));
  EXPECT_TRUE(StepNear(child->link->local->rotation.GetRow(0), mth::Normalize(Vector3{4, 7, 0}), 1e-5f));

  // Aiming at itself does nothing.
  GameObject* self = MakeObject();
  MakeFlexi(self, FlexiModifier::kAim, {self})->Step(kStep);
  EXPECT_TRUE(StepRowsNear(self->GetWorldTransform()->rotation, mth::IdentityTransform.rotation, 0.0f));
}

// --- Lag -------------------------------------------------------------------------------------

class FlexiLag : public FlexiSteps {
 protected:
  // The owner is the father of one node object two units below it.
  void SetUp() override {
    FlexiSteps::SetUp();
    owner = MakeObject();
    node = MakeObject({0, 0, -2});
    ASSERT_TRUE(node->CreateLink(owner, owner));
    lag = MakeFlexi(owner, FlexiModifier::kLag, {node});
    FlexiLagEntry& e = lag->Lag()->entries[0];
    e.rateX = e.rateY = e.rateZ = 0.5f;
    lag->Reinit();
  }
  Vector3 Local() const { return node->link->local->position; }

  GameObject* owner = nullptr;
  GameObject* node = nullptr;
  FlexiModifier* lag = nullptr;
};

TEST_F(FlexiLag, TrailsBehindItsRestPoseAtItsLength) {
  owner->SetGlobalPosition({1, 0, 0}, true, true);
  lag->Step(kStep);  // one frame of 1/60 s: half the way along each axis
  const Vector3 expected = mth::Normalize(Vector3{-0.5f, 0, -2}) * 2.0f;
  EXPECT_TRUE(StepNear(Local(), expected, 1e-5f));
  EXPECT_TRUE(StepNear(lag->Nodes()[0].transform.position, Vector3{1, 0, 0} + expected, 1e-5f));
  // The drift of vector parameter 100 moves every node; Reinit zeroes it.
  const Vector3 drift = {0, 60, 0};
  lag->SetVectorProperty(FlexiModifier::kParamDrift, &drift);
  lag->Step(kStep);
  EXPECT_GT(Local().y, 0.5f);
  lag->Reinit();
  EXPECT_TRUE(StepNear(*lag->GetVectorProperty(FlexiModifier::kParamDrift), {0, 0, 0}, 0.0f));
}

TEST_F(FlexiLag, FollowBitCopiesTheObject) {
  lag->Lag()->entries[0].lagFlags = FlexiLagEntry::kFollow;
  owner->SetGlobalPosition({5, 0, 0}, true, true);
  lag->Step(kStep);
  EXPECT_TRUE(StepNear(Local(), {0, 0, -2}, 0.0f));
  EXPECT_TRUE(StepNear(lag->Nodes()[0].transform.position, {5, 0, -2}, 0.0f));
}

TEST_F(FlexiLag, LimitsHoldTheObjectInItsBox) {
  struct Case {
    s32 reference;
    f32 x;
  };
  const f32 free = (mth::Normalize(Vector3{-0.5f, 0, -2}) * 2.0f).x;
  // The owner's frame bounds X to 0.1 either side of the rest pose; a reference that is not
  // below the entry's index leaves it free.
  for (const Case c : {Case{-1, -0.1f}, Case{0, free}}) {
    SCOPED_TRACE(c.reference);
    lag->Reinit();
    node->SetLocalTransform(*node->GetInitMatrix());
    owner->SetGlobalPosition({0, 0, 0}, true, true);
    lag->Reinit();
    FlexiLagEntry& e = lag->Lag()->entries[0];
    e.lagFlags = 0x10 | 0x20;
    e.referenceNode = c.reference;
    e.lowerX = e.upperX = 0.1f;
    owner->SetGlobalPosition({1, 0, 0}, true, true);
    lag->Step(kStep);
    EXPECT_NEAR(Local().x, c.x, 1e-5f);
  }
}

// A loaded modifier is never re-initialised by its world's load: its first step runs the
// kind's reset, so a snake keeps the lengths its nodes stand apart (not rest lengths of 0 and
// stored transforms at the origin) and a lag trails from where its node stands. New nodes need
// a new reset.
TEST_F(FlexiSteps, AModifierNeverReinitialisedIsResetByItsFirstStep) {
  GameObject* owner = MakeObject({0, 0, 0});
  GameObject* a = MakeObject({1, 0, 0});
  GameObject* b = MakeObject({2, 0, 0});
  FlexiModifier* snake = MakeFlexi(owner, FlexiModifier::kSnake, {owner, a, b});
  for (u64 code : {1, 2, 3}) snake->SetFloatProperty(code, 6.0f);
  EXPECT_FALSE(snake->IsReset());
  owner->SetGlobalRotation(StepRotation({0, 0, 1}, 0.5f), true, true);
  snake->Step(kStep);
  EXPECT_TRUE(snake->IsReset());
  EXPECT_EQ(snake->Snake()->restLengths[2], 1.0f);
  EXPECT_NEAR(mth::Length(Position(a) - Position(owner)), 1.0f, 1e-5f);
  EXPECT_NEAR(mth::Length(Position(b) - Position(a)), 1.0f, 0.01f);  // closing on its rest length
  EXPECT_GT(Position(a).y, 0.0f);  // turning after the owner's X axis, a tenth of the way
  EXPECT_LT(std::atan2(Position(a).y, Position(a).x), 0.5f);
  ASSERT_TRUE(snake->SetNodeCount(2));
  EXPECT_FALSE(snake->IsReset());

  GameObject* father = MakeObject();
  GameObject* node = MakeObject({0, 0, -2});
  ASSERT_TRUE(node->CreateLink(father, father));
  FlexiModifier* lag = MakeFlexi(father, FlexiModifier::kLag, {node});
  lag->Lag()->entries[0].rateX = lag->Lag()->entries[0].rateY = lag->Lag()->entries[0].rateZ = 0.5f;
  lag->Step(kStep);  // the father has not moved: the node stays on its rest pose
  EXPECT_TRUE(StepNear(node->link->local->position, {0, 0, -2}, 1e-5f));
}

}  // namespace
