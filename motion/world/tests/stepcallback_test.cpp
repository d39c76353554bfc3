#include <gtest/gtest.h>

#include <cmath>
#include <string>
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
using Motion::BodyController;
using Motion::ControllerMap;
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
  ControllerMap moves;
  ASSERT_TRUE(moves.Set(BodyMoveAction::Create(free, Vector4{4, 0, 0, 0})));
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
  ASSERT_TRUE(moves.Set(BodyMoveAction::Create(held, Vector4{9, 9, 9, 0})));
  ASSERT_TRUE(moves.Set(BodyMoveAction::Create(held, Vector4{1, 2, 0, 0})));
  EXPECT_EQ(1u, moves.Count());
  moves.StepAll(0.0f, nullptr, nullptr);
  EXPECT_EQ(BodyController::kPending, moves.Get(held)->state);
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
    ASSERT_TRUE(moves.Set(turn));
    moves.StepAll(dt, nullptr, nullptr);
    EXPECT_NEAR(6.0f, held->linearVelocity.x, 1e-5f);
    EXPECT_NEAR(0.8f, std::fabs(held->angularVelocity.z), 1e-4f) << startAngle;
    EXPECT_NEAR(0.0f, held->angularVelocity.x, 1e-5f);
    moves.StepAll(dt, nullptr, nullptr);
    EXPECT_EQ(0.0f, held->angularVelocity.z);
  }
  // Without the constraint the rotating move is a teleport.
  delete joint;
  ASSERT_TRUE(moves.Set(BodyMoveRotateAction::Create(held, RotationZ(1.0f, 5.0f))));
  moves.Remove(other);  // no move of its own: nothing happens
  moves.StepAll(dt, nullptr, nullptr);
  EXPECT_EQ(5.0f, held->transform.translation.x);
  EXPECT_EQ(0u, moves.Count());
  // Pending moves go with the map.
  ASSERT_TRUE(moves.Set(BodyMoveAction::Create(other, Vector4{1, 0, 0, 0})));
}

// A rotating move's angular velocity is the world-frame turn from the start to the
// target over dt, signed by the right-hand rule: a target turned by angle about axis
// (applied after the start orientation) gives axis x angle / dt, whatever the start,
// and across the half turn it takes the shorter way.
TEST_F(StepCallbackTest, RotatingMoveTurnsTheRightWay) {
  constexpr f32 dt = 0.5f;
  constexpr f32 kHalfTurn = 3.14159265f;
  RigidBody* held = Rigid();
  RigidBody* other = Rigid();
  CustomJoint* joint = new CustomJoint(held, other, nullptr, 0);  // not isolated: moved by velocity
  joint->Link(Motion::PairList::kConstraint);
  const auto turned = [](const Vector4& axis, f32 angle, const Motion::Transform& from) {
    Motion::Matrix33 turn;
    turn.SetFromAxisAngle(axis, angle);
    Motion::Transform to = from;
    for (u32 r = 0; r < 3; ++r) {
      const Vector4& row = from.rotation.Row(r);
      for (u32 c = 0; c < 3; ++c)
        to.rotation.Row(r)[c] = row.x * turn.At(0, c) + row.y * turn.At(1, c) + row.z * turn.At(2, c);
    }
    return to;
  };
  const f32 third = 1.0f / std::sqrt(3.0f);
  const f32 half = 1.0f / std::sqrt(2.0f);
  // Off the axes each component is 2 asin(sin(angle / 2) axis_c) / dt, not angle axis_c / dt.
  const f32 diagonal = -2.0f * std::asin(std::sin(0.25f) * third) / dt;
  struct TurnCase {
    const char* name;
    Vector4 startAxis;
    f32 startAngle;
    Vector4 axis;
    f32 angle;
    Vector4 expected;  // the angular velocity
  };
  const std::vector<TurnCase> cases = {
      {"+x from rest", {0, 0, 1, 0}, 0.0f, {1, 0, 0, 0}, 0.4f, {0.8f, 0, 0, 0}},
      {"-y from rest", {0, 0, 1, 0}, 0.0f, {0, 1, 0, 0}, -0.3f, {0, -0.6f, 0, 0}},
      {"+z from a tilted start", {half, half, 0, 0}, 0.7f, {0, 0, 1, 0}, 0.4f, {0, 0, 0.8f, 0}},
      {"about a diagonal from a tilted start", {0, half, half, 0}, -1.2f, {third, third, third, 0}, -0.5f,
       {diagonal, diagonal, diagonal, 0}},
      // 4 rad about +z is 2.28 rad about -z: the quaternions lie on opposite sides.
      {"past the half turn", {0, 0, 1, 0}, 0.0f, {0, 0, 1, 0}, 4.0f, {0, 0, (4.0f - 2.0f * kHalfTurn) / dt, 0}},
  };
  for (const TurnCase& k : cases) {
    SCOPED_TRACE(k.name);
    Motion::Transform start = RotationZ(0.0f, 1.0f);
    start.rotation.SetFromAxisAngle(k.startAxis, k.startAngle);
    held->SetTransform(start);
    held->angularVelocity.SetZero();
    BodyMoveRotateAction* turn = BodyMoveRotateAction::Create(held, turned(k.axis, k.angle, start));
    ASSERT_NE(nullptr, turn);
    turn->Update(dt);
    EXPECT_EQ(BodyController::kMoving, turn->state);
    for (u32 c = 0; c < 3; ++c) EXPECT_NEAR(k.expected[c], held->angularVelocity[c], 2e-4f) << c;
    EXPECT_NEAR(0.0f, held->linearVelocity.x, 1e-5f);  // the start and target places are the same
    delete turn;
  }
  delete joint;
}

// A controller that writes what happens to it into a log and finishes after a number
// of updates.
class ScriptedController final : public BodyController {
 public:
  ScriptedController(Body* controlled, const char* controllerName, u32 updates, std::vector<std::string>* events)
      : BodyController(controlled), name(controllerName), left(updates), log(events) {
    state = kPending;
  }
  ~ScriptedController() override { log->push_back(std::string("destroy ") + name); }
  void Update(f32) override {
    log->push_back(std::string("update ") + name);
    if (--left == 0) state = kFinished;
  }
  const char* name;
  u32 left;
  std::vector<std::string>* log;
};

TEST_F(StepCallbackTest, ControllersStepInUnsignedKeyOrderAndFinishedOnesGoInTheSameWalk) {
  std::vector<std::string> log;
  RigidBody* high = Rigid();
  RigidBody* middle = Rigid();
  RigidBody* low = Rigid();
  high->state->id = 0x80000000u;
  middle->state->id = 0x7FFFFFFFu;
  low->state->id = 5;
  ControllerMap map;
  ASSERT_TRUE(map.Set(new ScriptedController(high, "high", 2, &log)));
  ASSERT_TRUE(map.Set(new ScriptedController(middle, "middle", 2, &log)));
  ASSERT_TRUE(map.Set(new ScriptedController(low, "low", 1, &log)));
  // A second controller for a body destroys the first at once.
  ASSERT_TRUE(map.Set(new ScriptedController(middle, "middle again", 2, &log)));
  EXPECT_EQ((std::vector<std::string>{"destroy middle"}), log);
  log.clear();
  const auto wake = [](Body* body, void* context) {
    auto* events = static_cast<std::vector<std::string>*>(context);
    events->push_back("wake " + std::to_string(body->state->id));
  };
  map.StepAll(1.0f / 60.0f, wake, &log);
  EXPECT_EQ((std::vector<std::string>{"update low", "wake 5", "destroy low", "update middle again",
                                      "wake 2147483647", "update high", "wake 2147483648"}),
            log);
  EXPECT_EQ(2u, map.Count());
  log.clear();
  map.StepAll(1.0f / 60.0f, nullptr, nullptr);
  EXPECT_EQ((std::vector<std::string>{"update middle again", "destroy middle again", "update high", "destroy high"}),
            log);
  EXPECT_EQ(0u, map.Count());
  // Clear destroys in key order.
  log.clear();
  ASSERT_TRUE(map.Set(new ScriptedController(high, "high", 9, &log)));
  ASSERT_TRUE(map.Set(new ScriptedController(low, "low", 9, &log)));
  map.Clear();
  EXPECT_EQ((std::vector<std::string>{"destroy low", "destroy high"}), log);
}

// A map whose node array cannot grow destroys the controller it was given instead of
// losing it, and keeps what it holds.
TEST_F(StepCallbackTest, AControllerTheMapCannotHoldIsDestroyed) {
  std::vector<std::string> log;
  ControllerMap map;
  std::vector<RigidBody*> controlled;
  for (u32 i = 0; i < 5; ++i) controlled.push_back(Rigid());
  for (u32 i = 0; i < 4; ++i) ASSERT_TRUE(map.Set(new ScriptedController(controlled[i], "kept", 9, &log)));
  m_Host.refuseAt = m_Host.allocations;  // the growth from 4 to 8 nodes
  EXPECT_FALSE(map.Set(new ScriptedController(controlled[4], "refused", 9, &log)));
  m_Host.refuseAt = -1;
  EXPECT_EQ((std::vector<std::string>{"destroy refused"}), log);
  EXPECT_EQ(4u, map.Count());
  EXPECT_EQ(nullptr, map.Get(controlled[4]));
}

}  // namespace
