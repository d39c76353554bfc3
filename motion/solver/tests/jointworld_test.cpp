// Joints in stepped worlds: bodies and joints made through the flat interface, each step's
// island solve counting and building the joints' rows (1 and 4 worker threads).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "motion/interface/bodycalls.h"
#include "motion/interface/jointcalls.h"
#include "motion/interface/shapecalls.h"
#include "motion/interface/worldcalls.h"
#include "motion/joints/customjoint.h"
#include "motion/world/tests/worldfixture.h"

namespace {

using namespace Motion;

const f32 kJointWorldIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

// A body-local vector turned into the world by a transform of the flat interface.
void JointWorldTurn(const f32* transform, const f32* v, f32* out) {
  for (u32 k = 0; k < 3; ++k) out[k] = v[0] * transform[k] + v[1] * transform[3 + k] + v[2] * transform[6 + k];
}

class JointWorld : public MotionWorldTest {
 protected:
  void SetUp() override {
    MotionWorldTest::SetUp();
    // The library's own collision agents.
    DestroyWorld(&world);
    CreateWorld(&world, "joint world");
    ASSERT_NE(nullptr, world);
    CreateBodyGroup(&group, "joint bodies");
    ASSERT_NE(nullptr, group);
  }
  void TearDown() override {
    DestroyWorld(&world);
    MotionWorldTest::TearDown();
  }

  // A sphere of radius 0.25 at the point.
  Body* Sphere(f32 x, f32 y, f32 z) {
    Body* body = nullptr;
    CreateRigidBody(&body, "joint body", group);
    const f32 at[3] = {x, y, z};
    BodySetPosition(body, at);
    ShapeHandle shape{};
    BodyAddSphereShape(&shape, "joint sphere", 0.25f, body, kJointWorldIdentity);
    return body;
  }
  void Add() { WorldAddBodyGroup(world, group, false); }
  // A unit cube centred at the point. A door or an arm of one (its own inertia large
  // against its lever) settles at its limits within 0.02 at the default 8 iterations; a
  // small sphere on a long lever needs many more, the limit and point rows undoing each
  // other's work.
  Body* Cube(f32 x, f32 y, f32 z) {
    Body* body = nullptr;
    CreateRigidBody(&body, "joint body", group);
    const f32 at[3] = {x, y, z};
    BodySetPosition(body, at);
    const f32 half[3] = {0.5f, 0.5f, 0.5f};
    ShapeHandle shape{};
    BodyAddBoxShape(&shape, "joint cube", half, body, kJointWorldIdentity);
    return body;
  }
  static void Axis(const Body* body, f32 x, f32 y, f32 z, f32* out) {
    f32 transform[12];
    BodyGetTransform(body, transform);
    const f32 v[3] = {x, y, z};
    JointWorldTurn(transform, v, out);
  }
  static void Position(const Body* body, f32* out) { BodyGetPosition(body, out); }

  BodyGroup* group = nullptr;
};

TEST_P(JointWorld, APendulumOnAPointJointKeepsItsLength) {
  // Let go 25 degrees from the vertical, below a pivot on the world at the origin.
  const f32 start = 0.436f;
  Body* bob = Sphere(std::sin(start), 0, -std::cos(start));
  const f32 onBob[3] = {-std::sin(start), 0, std::cos(start)};
  const f32 onWorld[3] = {0, 0, 0};
  Constraint* joint = nullptr;
  CreatePointToPointJoint(&joint, "pendulum", bob, nullptr, onBob, onWorld);
  ASSERT_NE(nullptr, joint);
  Add();
  f32 worst = 0.0f;
  f32 lowestX = 1.0f;
  for (u32 step = 0; step < 600; ++step) {
    Step();
    f32 p[3];
    Position(bob, p);
    worst = std::max(worst, std::fabs(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) - 1.0f));
    lowestX = std::min(lowestX, p[0]);
  }
  EXPECT_LT(worst, 1e-3f);
  EXPECT_LT(lowestX, -0.3f);  // it swung to the other side
}

TEST_P(JointWorld, AHingeDoorStaysInItsLimitsAndItsMotorReachesTheTarget) {
  // A door hanging out along x from a hinge about y at the origin; gravity turns it down
  // to its 1.5 limit, its motor then back to 1.0.
  Body* door = Cube(0.5f, 0, 0);
  HingeDescriptor d;
  HingeDescriptorInit(&d);
  const f32 anchor[3] = {-0.5f, 0, 0};
  const f32 y[3] = {0, 1, 0};
  const f32 x[3] = {1, 0, 0};
  std::memcpy(d.anchorPointOnAttached, anchor, sizeof(anchor));
  std::memset(d.anchorPointOnBase, 0, sizeof(d.anchorPointOnBase));
  std::memcpy(d.rotationAxisOnAttached, y, sizeof(y));
  std::memcpy(d.rotationAxisOnBase, y, sizeof(y));
  std::memcpy(d.secondaryAxisOnAttached, x, sizeof(x));
  std::memcpy(d.secondaryAxisOnBase, x, sizeof(x));
  d.minLimit = 0.0f;
  d.maxLimit = 1.5f;
  d.hingeFactor = 2.0f;  // the motor's largest speed
  Constraint* hinge = nullptr;
  CreateHingeJoint(&hinge, "door", door, nullptr, &d);
  ASSERT_NE(nullptr, hinge);
  Add();
  auto angle = [&] {
    f32 along[3];
    Axis(door, 1, 0, 0, along);
    return std::atan2(-along[2], along[0]);
  };
  for (u32 step = 0; step < 300; ++step) {
    Step();
    ASSERT_GT(angle(), -0.02f) << step;
    ASSERT_LT(angle(), 1.52f) << step;
  }
  EXPECT_NEAR(1.5f, angle(), 0.02f);
  JointHingeSetUseLimits(hinge, 1);
  JointHingeSetAngle(hinge, 1.0f);
  Step(120);
  EXPECT_NEAR(1.0f, angle(), 0.02f);
}

TEST_P(JointWorld, ASphericalJointKeepsItsMainAxisInsideTheCone) {
  Body* arm = Cube(1, 0, 0);
  SphericalDescriptor d;
  SphericalDescriptorInit(&d);  // cones 0.5 and 0.5, twist 1.05, main axes x
  const f32 anchor[3] = {-1, 0, 0};
  std::memcpy(d.anchorPointOnAttached, anchor, sizeof(anchor));
  Constraint* joint = nullptr;
  CreateSphericalJoint(&joint, "shoulder", arm, nullptr, &d);
  ASSERT_NE(nullptr, joint);
  Add();
  const f32 spin[3] = {2.0f, 0, 0};  // some twist too
  BodySetAngularVelocity(arm, spin, true);
  f32 widest = 0.0f;
  for (u32 step = 0; step < 300; ++step) {
    Step();
    f32 main[3];
    Axis(arm, 1, 0, 0, main);
    ASSERT_FALSE(std::isnan(main[0])) << step;
    widest = std::max(widest, std::acos(std::clamp(main[0], -1.0f, 1.0f)));
  }
  EXPECT_LT(widest, 0.52f);
  EXPECT_GT(widest, 0.45f);  // it reached the cone
}

TEST_P(JointWorld, ASoftSixDofAxisSagsMoreThanARigidOneAndLessWhenStiffer) {
  // Three bodies side by side, each hanging 1 below its own pivot on the world, its z
  // axis locked with the stiffness given.
  const f32 stiffness[3] = {1e12f, 50.0f, 5000.0f};
  Body* bodies[3];
  for (u32 i = 0; i < 3; ++i) {
    bodies[i] = Sphere(3.0f * static_cast<f32>(i), 0, -1);
    SixDofDesc desc;
    SixDofDescriptorInit(&desc);
    desc.anchorA = Vector4{0, 0, 1, 0};
    desc.anchorB = Vector4{3.0f * static_cast<f32>(i), 0, 0, 0};
    desc.axes[2].stiffness = stiffness[i];
    desc.axes[2].damping = 1.0f;
    SixDofDescriptor packed;
    desc.ToPacked(&packed);
    Constraint* joint = nullptr;
    CreateSixDofJoint(&joint, "hanger", bodies[i], nullptr, &packed);
    ASSERT_NE(nullptr, joint);
  }
  Add();
  Step(120);
  f32 sag[3];
  for (u32 i = 0; i < 3; ++i) {
    f32 p[3];
    Position(bodies[i], p);
    sag[i] = -1.0f - p[2];
  }
  EXPECT_LT(std::fabs(sag[0]), 1e-3f);
  EXPECT_GT(sag[1], sag[0] + 1e-3f);
  EXPECT_LT(sag[2], sag[1]);
}

// The custom joint's callback runs before every solve with 1/dt and 1; the rows it
// writes then are the rows solved: its target speed, changed between steps, is the
// body's speed after the step.
struct CustomCalls {
  u32 steps = 0;
  f32 inverseDt = 0.0f;
  f32 speed = 1.0f;
};
CustomCalls g_CustomCalls;

TEST_P(JointWorld, ACustomJointsRowsAreWrittenBeforeEachSolveAndDriveItsBody) {
  g_CustomCalls = CustomCalls{};
  Body* body = Sphere(0, 0, 0);
  Body* anchor = nullptr;
  CreateStaticBody(&anchor, "anchor", group);
  auto callback = [](Body*, Body*, CustomJointRow* rows, u32* count, f32 value, s32 integer, u32) {
    if (integer == 1) {
      ++g_CustomCalls.steps;
      g_CustomCalls.inverseDt = value;
    }
    rows[0].linearA[0] = 1.0f;
    rows[0].targetSpeed = g_CustomCalls.speed;
    *count = 1;
  };
  ASSERT_TRUE(group->AddJoint(new CustomJoint(body, anchor, callback, 0)));
  const f32 none[3] = {0, 0, 0};
  WorldSetGravity(world, none);
  Add();
  Step(3);
  EXPECT_EQ(3u, g_CustomCalls.steps);
  EXPECT_FLOAT_EQ(60.0f, g_CustomCalls.inverseDt);
  f32 velocity[3];
  BodyGetLinearVelocity(body, velocity);
  EXPECT_NEAR(1.0f, velocity[0], 0.01f);
  g_CustomCalls.speed = -2.0f;
  Step();
  BodyGetLinearVelocity(body, velocity);
  EXPECT_NEAR(-2.0f, velocity[0], 0.02f);
}

// A joint whose body is disabled takes no rows: the other body falls freely; enabled
// again, the joint holds it once more.
TEST_P(JointWorld, AJointWithADisabledBodyTakesNoRows) {
  Body* hanging = Sphere(0, 0, -1);
  Body* top = Sphere(0, 0, 0);
  const f32 onHanging[3] = {0, 0, 1};
  const f32 onTop[3] = {0, 0, 0};
  Constraint* joint = nullptr;
  CreatePointToPointJoint(&joint, "link", hanging, top, onHanging, onTop);
  ASSERT_NE(nullptr, joint);
  const f32 onPin[3] = {0, 0, 0};
  Constraint* pin = nullptr;
  CreatePointToPointJoint(&pin, "pin", top, nullptr, onPin, onPin);
  ASSERT_NE(nullptr, pin);
  Add();
  Step(30);
  f32 p[3];
  Position(hanging, p);
  EXPECT_NEAR(-1.0f, p[2], 0.01f) << "held by the link";
  BodySetEnabled(top, false);
  Step(30);
  Position(hanging, p);
  EXPECT_LT(p[2], -1.5f) << "falls freely";
  f32 q[3];
  Position(top, q);
  EXPECT_NEAR(0.0f, q[2], 1e-6f) << "a disabled body stays";
}

// Many islands, each a door on a hinge to the world, solved in parallel batches. The
// doors with a motor ask for their bodies' wake while their islands are solved: those
// islands stay awake, held at the motor's target, while the doors without one come to
// rest on their limit and fall asleep.
TEST_P(JointWorld, HingeMotorsKeepTheirIslandsAwakeWhileOtherIslandsSleep) {
  constexpr u32 kDoors = 96;  // four batches of islands at least
  std::vector<Body*> doors;
  for (u32 i = 0; i < kDoors; ++i) {
    const f32 x = 4.0f * static_cast<f32>(i % 12);
    const f32 y = 4.0f * static_cast<f32>(i / 12);
    Body* door = Cube(x + 0.5f, y, 0);
    HingeDescriptor d;
    HingeDescriptorInit(&d);
    const f32 anchor[3] = {-0.5f, 0, 0};
    const f32 base[3] = {x, y, 0};
    const f32 axis[3] = {0, 1, 0};
    const f32 along[3] = {1, 0, 0};
    std::memcpy(d.anchorPointOnAttached, anchor, sizeof(anchor));
    std::memcpy(d.anchorPointOnBase, base, sizeof(base));
    std::memcpy(d.rotationAxisOnAttached, axis, sizeof(axis));
    std::memcpy(d.rotationAxisOnBase, axis, sizeof(axis));
    std::memcpy(d.secondaryAxisOnAttached, along, sizeof(along));
    std::memcpy(d.secondaryAxisOnBase, along, sizeof(along));
    d.minLimit = 0.0f;
    d.maxLimit = 1.5f;
    d.hingeFactor = 2.0f;
    if (i % 2 == 0) {
      d.useLimits = 1;  // the motor, towards the angle
      d.angleSetting = 1.0f;
    }
    Constraint* hinge = nullptr;
    CreateHingeJoint(&hinge, "door", door, nullptr, &d);
    ASSERT_NE(nullptr, hinge);
    doors.push_back(door);
  }
  Add();
  ASSERT_EQ(kDoors, world->islands->active.count);
  Step(240);
  std::vector<bool> slept(kDoors, false);
  for (const std::vector<Body*>& list : record.slept)
    for (Body* body : list) {
      const auto at = std::find(doors.begin(), doors.end(), body);
      if (at != doors.end()) slept[static_cast<size_t>(at - doors.begin())] = true;
    }
  for (u32 i = 0; i < kDoors; ++i) {
    SCOPED_TRACE(i);
    f32 along[3];
    Axis(doors[i], 1, 0, 0, along);
    const f32 angle = std::atan2(-along[2], along[0]);
    if (i % 2 == 0) {
      EXPECT_FALSE(slept[i]);
      EXPECT_FALSE(Asleep(doors[i]));
      EXPECT_NEAR(1.0f, angle, 0.02f);
    } else {
      EXPECT_TRUE(Asleep(doors[i]));
      EXPECT_NEAR(1.5f, angle, 0.02f);
    }
  }
  EXPECT_EQ(0u, world->islands->wakeRequests.count);
}

INSTANTIATE_TEST_SUITE_P(Threads, JointWorld, ::testing::Values(1u, 4u));

}  // namespace
