#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "motion/joints/customjoint.h"
#include "motion/runtime/services.h"
#include "motion/world/bodymove.h"
#include "motion/world/jointdefaults.h"
#include "motion/world/rigidbody.h"
#include "motion/world/tests/bodyfixture.h"

namespace {

using Motion::Body;
using Motion::BodyMoveAction;
using Motion::BodyMoveRotateAction;
using Motion::MoveAction;
using Motion::MoveMap;
using Motion::RigidBody;
using Motion::CustomJoint;
using Motion::Vector4;

struct Call {
  Body* one;
  Body* two;
  Motion::CustomJointRow* rows;
  f32 value;
  s32 integer;
  u32 userWord;
};
std::vector<Call>* g_Calls = nullptr;
u32 g_WriteRowCount = 0;

void RecordStep(Body* one, Body* two, Motion::CustomJointRow* rows, u32* rowCount, f32 value, s32 integer,
                u32 userWord) {
  g_Calls->push_back({one, two, rows, value, integer, userWord});
  if (integer) *rowCount = g_WriteRowCount;
}

class StepCallbackTest : public MotionBodyTest {
 protected:
  void SetUp() override {
    MotionBodyTest::SetUp();
    g_Calls = &stepCalls;
  }
  void TearDown() override {
    for (Body* body : bodies) delete body;
    g_Calls = nullptr;
    MotionBodyTest::TearDown();
  }
  RigidBody* Rigid() {
    bodies.push_back(RigidBody::Create(nullptr));
    return static_cast<RigidBody*>(bodies.back());
  }
  std::vector<Body*> bodies;
  std::vector<Call> stepCalls;
};

TEST_F(StepCallbackTest, CallbacksSeeTheHostsOrder) {
  RigidBody* low = Rigid();
  RigidBody* high = Rigid();
  // Created with the higher id first: the key swaps them, the callback does not.
  CustomJoint* c = new CustomJoint(high, low, &RecordStep, 77);
  EXPECT_EQ(low, c->key.first);
  EXPECT_EQ(1, c->reversed);
  ASSERT_EQ(1u, stepCalls.size());
  EXPECT_EQ(high, stepCalls[0].one);
  EXPECT_EQ(0.0f, stepCalls[0].value);
  EXPECT_EQ(0, stepCalls[0].integer);
  EXPECT_EQ(77u, stepCalls[0].userWord);
  EXPECT_EQ(c->rows, stepCalls[0].rows);

  struct RowCountCase {
    u32 written;
    u32 kept;
  };
  for (const RowCountCase& s : {RowCountCase{3, 3}, RowCountCase{6, 6}, RowCountCase{7, 0}, RowCountCase{~0u, 0}}) {
    g_WriteRowCount = s.written;
    c->Step(60.0f);
    EXPECT_EQ(s.kept, c->rowCount) << s.written;
  }
  EXPECT_EQ(high, stepCalls.back().one);
  EXPECT_EQ(low, stepCalls.back().two);
  EXPECT_EQ(60.0f, stepCalls.back().value);
  EXPECT_EQ(1, stepCalls.back().integer);

  // Disabled first body, or disabled existing second body: no call.
  const size_t before = stepCalls.size();
  low->state->flags |= Motion::BodyStateFlag::kDisabled;
  c->Step(60.0f);
  low->state->flags &= static_cast<u8>(~Motion::BodyStateFlag::kDisabled);
  high->state->flags |= Motion::BodyStateFlag::kDisabled;
  c->Step(60.0f);
  EXPECT_EQ(before, stepCalls.size());
  delete c;
  // One body: the second is null and never disabled.
  CustomJoint* single = new CustomJoint(low, nullptr, &RecordStep, 0);
  single->Step(30.0f);
  EXPECT_EQ(nullptr, stepCalls.back().two);
  delete single;
}

TEST_F(StepCallbackTest, JointDefaultsReset) {
  Motion::JointDefaults* defaults = Motion::GetJointDefaults();
  ASSERT_NE(nullptr, defaults);
  defaults->current.lowerLimit = 5.0f;
  defaults->Reset();
  EXPECT_EQ(-100000.0f, defaults->current.lowerLimit);
  EXPECT_EQ(100000.0f, defaults->current.upperLimit);
  EXPECT_EQ(1e10f, defaults->current.maximumA);
  EXPECT_EQ(1e10f, defaults->current.maximumB);
}

Motion::Transform RotationZ(f32 angle, f32 x) {
  Motion::Transform t{};
  t.SetIdentity();
  const Vector4 axis{0, 0, 1, 0};
  t.rotation.SetFromAxisAngle(axis, angle);
  t.translation = Vector4{x, 0, 0, 0};
  return t;
}

TEST_F(StepCallbackTest, Moves) {
  constexpr f32 dt = 0.5f;
  // An isolated body is placed at once, with zero velocities.
  RigidBody* free = Rigid();
  free->angularVelocity = Vector4{1, 1, 1, 0};
  MoveMap moves;
  ASSERT_TRUE(moves.Replace(BodyMoveAction::Create(free, Vector4{4, 0, 0, 0})));
  moves.StepAll(dt, nullptr, nullptr);
  EXPECT_EQ(4.0f, free->transform.translation.x);
  EXPECT_EQ(0.0f, free->angularVelocity.x);
  EXPECT_EQ(0u, moves.Count());

  // A touching body (here: one with a constraint) moves by velocity, then stops; a
  // position move keeps its angular velocity.
  RigidBody* held = Rigid();
  RigidBody* other = Rigid();
  CustomJoint* joint = new CustomJoint(held, other, nullptr, 0);
  joint->Link(Motion::PairList::kConstraint);
  held->angularVelocity = Vector4{0, 2, 0, 0};
  // A second move replaces the first; a step with dt 0 changes nothing.
  ASSERT_TRUE(moves.Replace(BodyMoveAction::Create(held, Vector4{9, 9, 9, 0})));
  ASSERT_TRUE(moves.Replace(BodyMoveAction::Create(held, Vector4{1, 2, 0, 0})));
  EXPECT_EQ(1u, moves.Count());
  moves.StepAll(0.0f, nullptr, nullptr);
  EXPECT_EQ(MoveAction::kPending, moves.Find(held)->state);
  std::vector<Body*> stepped;
  const auto note = [](Body* body, void* context) { static_cast<std::vector<Body*>*>(context)->push_back(body); };
  moves.StepAll(dt, note, &stepped);
  EXPECT_EQ(2.0f, held->linearVelocity.x);
  EXPECT_EQ(4.0f, held->linearVelocity.y);
  EXPECT_EQ(0.0f, held->transform.translation.x);
  moves.StepAll(dt, note, &stepped);
  EXPECT_EQ(0.0f, held->linearVelocity.x);
  EXPECT_EQ(2.0f, held->angularVelocity.y);
  EXPECT_EQ(0u, moves.Count());
  EXPECT_EQ((std::vector<Body*>{held, held}), stepped);

  // A rotating move: 2 asin of the quaternion difference over dt; the same turn from
  // any start orientation.
  for (f32 startAngle : {0.0f, 0.7f}) {
    held->SetTransform(RotationZ(startAngle, 0.0f));
    held->angularVelocity.SetZero();
    BodyMoveRotateAction* turn = BodyMoveRotateAction::Create(held, RotationZ(startAngle + 0.4f, 3.0f));
    ASSERT_TRUE(moves.Replace(turn));
    moves.StepAll(dt, nullptr, nullptr);
    EXPECT_NEAR(6.0f, held->linearVelocity.x, 1e-5f);
    EXPECT_NEAR(0.8f, std::fabs(held->angularVelocity.z), 1e-4f) << startAngle;
    EXPECT_NEAR(0.0f, held->angularVelocity.x, 1e-5f);
    moves.StepAll(dt, nullptr, nullptr);
    EXPECT_EQ(0.0f, held->angularVelocity.z);
  }
  // Without the constraint the rotating move is a teleport.
  delete joint;
  ASSERT_TRUE(moves.Replace(BodyMoveRotateAction::Create(held, RotationZ(1.0f, 5.0f))));
  moves.Remove(other);  // no move of its own: nothing happens
  moves.StepAll(dt, nullptr, nullptr);
  EXPECT_EQ(5.0f, held->transform.translation.x);
  EXPECT_EQ(0u, moves.Count());
  // Pending moves go with the map.
  ASSERT_TRUE(moves.Replace(BodyMoveAction::Create(other, Vector4{1, 0, 0, 0})));
}

}  // namespace
