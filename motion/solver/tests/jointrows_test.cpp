/*
 * Turns joints into solver rows and checks them two ways: by reading the rows straight after they
 * are built, or by stepping bodies and measuring where they end up. Tests create bodies and joints
 * through a shared fixture, which keeps the joints for cleanup. Counting must come first, because
 * the counts size the frame's lists that the build pass then fills. A step goes on to run the row
 * passes over that frame, copies the solved velocities back and integrates the bodies. The ellipse
 * test stands apart and needs no bodies.
 */
#include "motion/solver/jointrows.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "motion/interface/bodycalls.h"
#include "motion/joints/castcontactjoint.h"
#include "motion/joints/customjoint.h"
#include "motion/joints/joints.h"
#include "motion/runtime/chunkreader.h"
#include "motion/runtime/ellipse.h"
#include "motion/solver/rowpasses.h"
#include "motion/solver/tests/testframe.h"
#include "motion/world/rigidbody.h"
#include "motion/world/tests/bodyfixture.h"

namespace {

using namespace Motion;
using Motion::SolverTest::TestFrame;

using RowCounts = std::array<u32, kRowListCount>;

// Lists that are not named stay at zero, so comparing against the result also catches rows that
// landed in an unexpected list. A list named twice adds up.
RowCounts ListCounts(std::initializer_list<std::pair<u32, u32>> entries) {
  RowCounts counts{};
  for (const auto& [list, n] : entries) counts[list] += n;
  return counts;
}

// Only x, y and z take part, so whatever sits in w cannot disturb a length or an angle.
f32 JointDot(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// The matrix rows are the images of the axes: turning (1, 0, 0) gives r0. The tests rely on this
// when they read a body's angle from its turned x axis.
Vector4 JointTurned(const Matrix33& r, const Vector4& p) {
  return Vector4{p.x * r.r0.x + p.y * r.r1.x + p.z * r.r2.x, p.x * r.r0.y + p.y * r.r1.y + p.z * r.r2.y,
                 p.x * r.r0.z + p.y * r.r1.z + p.z * r.r2.z, 0.0f};
}
// The axis is passed with unit length by the callers here. The w parts are zeroed so that the rows
// are plain directions.
Matrix33 AxisAngle(const Vector4& axis, f32 angle) {
  Matrix33 m{};
  m.SetFromAxisAngle(axis, angle);
  m.r0.w = m.r1.w = m.r2.w = 0.0f;
  return m;
}

// ---------------------------------------------------------------- ellipse

TEST(MotionEllipse, ClosestPointsAgreeWithADenseSearchAndTheNormalPointsOutwards) {
  struct Case {
    f32 px, py, a, b;
  };
  // The cases cover points outside, inside, on an axis and at the centre. For (0.5, 0) inside
  // half-axes 1 and 0.5 the nearest point is not the tip (1, 0), 0.5 away, but about (0.667,
  // 0.373), 0.408 away. At the centre two opposite points are equally near, which is why distances
  // are compared below and not points.
  const Case cases[] = {
      {2.0f, 1.5f, 1.0f, 0.5f},   {0.3f, 0.1f, 1.0f, 0.5f},   {-0.2f, 0.4f, 0.4f, 1.0f},
      {0.5f, 0.0f, 1.0f, 0.5f},   {1.5f, 0.0f, 1.0f, 0.5f},   {0.0f, 0.2f, 0.4f, 1.0f},
      {0.0f, -3.0f, 0.4f, 1.0f},  {0.0f, 0.0f, 0.7f, 0.3f},   {-0.9f, -0.05f, 1.2f, 0.3f},
  };
  for (const Case& c : cases) {
    f32 x = 0, y = 0;
    ClosestPointOnEllipse(c.px, c.py, c.a, c.b, &x, &y);
    // The result must lie on the curve itself, otherwise a point short of the ellipse could pass
    // as a nearer one.
    EXPECT_NEAR(1.0f, x * x / (c.a * c.a) + y * y / (c.b * c.b), 1e-3f) << c.px << " " << c.py;
    f32 best = FLT_MAX;
    // The angle step is about 0.00003 rad and the longest half-axis 1.2, so neighbouring samples
    // are less than 0.00004 apart, far below the tolerance of 0.001.
    for (u32 i = 0; i < 200000; ++i) {
      const f64 t = 2.0 * M_PI * i / 200000.0;
      best = std::min(best, static_cast<f32>(std::hypot(c.a * std::cos(t) - c.px, c.b * std::sin(t) - c.py)));
    }
    EXPECT_NEAR(best, std::hypot(x - c.px, y - c.py), 1e-3f) << c.px << " " << c.py;
    f32 nx = 0, ny = 0;
    EllipseNormal(c.a, c.b, x, y, &nx, &ny);
    EXPECT_NEAR(1.0f, nx * nx + ny * ny, 1e-5f);
    // The ellipse is centred on the origin, so an outward normal has a positive dot product with
    // the point it belongs to.
    EXPECT_GT(nx * x + ny * y, 0.0f);  // outwards
  }
}

// ---------------------------------------------------------------- joints over a hand-laid frame

class MotionJointRows : public MotionBodyTest {
 protected:
  void SetUp() override {
    MotionBodyTest::SetUp();
    CreateBodyGroup(&group, nullptr);
  }
  // Joints go first because they refer to bodies of the group, and the base fixture goes last
  // because it was set up first. A test that destroys a joint itself must take it out of the list
  // beforehand, or it would be destroyed twice here.
  void TearDown() override {
    for (Constraint* joint : joints) joint->Destroy(Constraint::kReleaseMemory);
    DestroyBodyGroup(&group);
    MotionBodyTest::TearDown();
  }

  // A moving body of mass 1 and unit inverse inertia at the point; its solver index is
  // its place among the moving bodies.
  RigidBody* Moving(const Vector4& at) {
    Body* body = nullptr;
    CreateRigidBody(&body, nullptr, group);
    auto* rigid = static_cast<RigidBody*>(body);
    rigid->mass = rigid->inverseMass = 1.0f;
    rigid->inverseInertia = SolverTest::Diagonal(1, 1, 1);
    rigid->SetTranslation(at);
    // The index is taken before the push, so the first body gets 0. Step writes and reads the
    // frame's velocities by the same position, so reordering or erasing entries of the list would
    // hand a body another one's velocity.
    rigid->indexInIsland = static_cast<u16>(moving.size());
    moving.push_back(rigid);
    return rigid;
  }
  // A fixed body gets no place among the moving ones, so Step neither gives it a velocity slot nor
  // integrates it.
  Body* Fixed(const Vector4& at = Vector4{}) {
    Body* body = nullptr;
    CreateStaticBody(&body, nullptr, group);
    body->SetTranslation(at);
    return body;
  }
  // Hands the joint to the fixture for destruction and returns it with its own type, so a test can
  // still reach members such as a hinge's descriptor.
  template <class J>
  J* Keep(J* joint) {
    joints.push_back(joint);
    return joint;
  }

  // CountJointRows adds to the counts it is given, so they have to start at zero. Build and Step
  // use the same adding to sum over several joints.
  static RowCounts CountOf(const Constraint& joint) {
    RowCounts counts{};
    CountJointRows(joint, counts.data());
    return counts;
  }

  // A frame laid out by the joints' counts, its lists written by the build pass.
  std::unique_ptr<TestFrame> Build(const std::vector<Constraint*>& built, f32 penetrationSlop = 0.0f,
                                   u32 iterations = 8, u32 mode = SolverFrame::kPassModeVelocity) {
    RowCounts counts{};
    for (Constraint* joint : built) CountJointRows(*joint, counts.data());
    // The body count is raised to at least 1, so a frame can be laid out even when a test has no
    // moving body.
    auto frame = std::make_unique<TestFrame>(counts, std::max<u32>(1, static_cast<u32>(moving.size())));
    // Pass mode and iteration count share one settings word, each shifted to its own place. No
    // body velocities are set here, since the callers read the rows without solving them.
    frame->Frame().settings = mode << SolverFrame::kPassModeShift | iterations << SolverFrame::kIterationShift;
    for (Constraint* joint : built) BuildJointRows(*joint, frame->Frame(), penetrationSlop);
    return frame;
  }

  // One step of 1/60 s: gravity, the joints' rows solved, the velocities back and the
  // bodies moved.
  void Step(f32 gravityZ = -9.81f, u32 iterations = 8) {
    // The same step shows up in the row tests as a factor of 60: a distance or angle still open,
    // divided by 1/60 s, is the speed that closes it in one step.
    constexpr f32 dt = 1.0f / 60.0f;
    RowCounts counts{};
    for (Constraint* joint : joints) CountJointRows(*joint, counts.data());
    TestFrame frame(counts, static_cast<u32>(moving.size()));
    frame.Frame().settings =
        SolverFrame::kPassModeVelocity << SolverFrame::kPassModeShift | iterations << SolverFrame::kIterationShift;
    for (u32 i = 0; i < moving.size(); ++i) {
      RigidBody* body = moving[i];
      Matrix33 inertia;
      // The inertia is fetched anew in each step because it depends on the rotation that the last
      // Integrate left behind.
      body->GetWorldInverseInertia(&inertia);
      Vector4 linear = body->linearVelocity;
      // Gravity enters before the solve, so the rows can cancel it within the same step: 9.81 / 60
      // adds about 0.16 m/s. Added afterwards, it would move a held body before any row saw it.
      linear.z += gravityZ * dt;
      frame.SetBody(i, body->inverseMass, inertia, linear, body->angularVelocity);
    }
    for (Constraint* joint : joints) BuildJointRows(*joint, frame.Frame(), 0.0f);
    RowPasses::Run(frame.Frame(), frame.State(), iterations);
    // The solved velocities are stored first and then integrated, so positions move with speeds
    // that already obey the joints.
    for (u32 i = 0; i < moving.size(); ++i) {
      moving[i]->linearVelocity = frame.Velocity(i).linear;
      moving[i]->angularVelocity = frame.Velocity(i).angular;
      moving[i]->Integrate(dt);
    }
  }

  BodyGroup* group = nullptr;
  // In solver index order; bodies are only appended during a test.
  std::vector<RigidBody*> moving;
  // Owned by the fixture and destroyed in TearDown. Step solves every joint in this list, while
  // Build takes only those it is passed.
  std::vector<Constraint*> joints;
};

HingeDesc HingeAbout(const Vector4& axis, const Vector4& secondary, const Vector4& anchorA,
                     const Vector4& anchorB) {
  // Both bodies get the same axes, so the hinge angle is zero while their rotations are equal.
  HingeDesc d = HingeDesc::Defaults();
  d.axisA = d.axisB = axis;
  d.secondaryAxisA = d.secondaryAxisB = secondary;
  d.anchorA = anchorA;
  d.anchorB = anchorB;
  return d;
}

// A second body that is fixed, or absent because the joint holds to the world, puts the rows into
// the one-body lists. Only a moving second body calls for the two-body form.
TEST_F(MotionJointRows, EachKindCountsItsRowsInTheFormOfItsSecondBody) {
  RigidBody* a = Moving(Vector4{});
  RigidBody* b = Moving(Vector4{1, 0, 0, 0});
  Body* rock = Fixed();

  SixDofDesc locked = SixDofDesc::Defaults();
  SixDofDesc angularFree = locked;
  // Axes 0 to 2 are linear and 3 to 5 angular. With the last three free, only the point row
  // remains.
  for (u32 i = 3; i < 6; ++i) angularFree.axes[i].freedom = SixDofFreedom::kFree;
  SixDofDesc mixed = locked;
  // The rigid point row needs three locked, rigid linear axes, so here the axes are counted one by
  // one: one soft linear row, two limits on axis 1, nothing for axis 2, one soft angular row, two
  // limits on axis 4 and one rigid row for axis 5, which stays locked. That makes four limit rows
  // in all.
  mixed.axes[0].stiffness = 100.0f;                      // soft linear
  mixed.axes[1].freedom = SixDofFreedom::kLimited;       // two limit rows
  mixed.axes[2].freedom = SixDofFreedom::kFree;
  mixed.axes[3].stiffness = 50.0f;                       // soft angular
  mixed.axes[4].freedom = SixDofFreedom::kLimited;
  HingeDesc hinge = HingeDesc::Defaults();
  HingeDesc motor = hinge;
  motor.motorMode = 1;
  SphericalDesc sphere = SphericalDesc::Defaults();
  SphericalDesc noTwist = sphere;
  // Without the twist range four of the five limit rows fall away and the single swing row stays;
  // the motor then adds one row of its own.
  noTwist.useTwistLimit = 0;
  noTwist.motorEnabled = 1;

  struct Case {
    const char* what;
    Constraint* joint;
    RowCounts want;
  };
  const Case cases[] = {
      {"point-to-point, two bodies", Keep(new PointToPointJoint(a, b, Vector4{}, Vector4{})),
       ListCounts({{kListPointTwoBodies, 1}})},
      {"point-to-point, to the world", Keep(new PointToPointJoint(a, nullptr, Vector4{}, Vector4{})),
       ListCounts({{kListPointOneBody, 1}})},
      {"six-dof locked and rigid", Keep(new SixDofJoint(a, b, locked)),
       ListCounts({{kListPointTwoBodies, 1}, {kListAngularRigidTwoBodies, 3}})},
      {"six-dof angular free", Keep(new SixDofJoint(a, rock, angularFree)), ListCounts({{kListPointOneBody, 1}})},
      {"six-dof mixed", Keep(new SixDofJoint(a, rock, mixed)),
       ListCounts({{kListLinearSoftOneBody, 1}, {kListJointLimitOneBody, 4}, {kListAngularSoftOneBody, 1},
                 {kListAngularRigidOneBody, 1}})},
      {"hinge", Keep(new HingeJoint(a, b, hinge)),
       ListCounts({{kListHingeTwoBodies, 1}, {kListJointLimitTwoBodies, 2}})},
      {"hinge with motor", Keep(new HingeJoint(a, rock, motor)),
       ListCounts({{kListHingeOneBody, 1}, {kListJointLimitOneBody, 2}, {kListLinearRigidOneBody, 1}})},
      {"spherical", Keep(new SphericalJoint(a, b, sphere)),
       ListCounts({{kListPointTwoBodies, 1}, {kListJointLimitTwoBodies, 5}})},
      {"spherical without twist, with motor", Keep(new SphericalJoint(a, rock, noTwist)),
       ListCounts({{kListPointOneBody, 1}, {kListJointLimitOneBody, 1}, {kListAngularMotorOneBody, 1}})},
      {"custom", Keep(new CustomJoint(a, b, nullptr, 0)), ListCounts({{kListCustomBlock, 1}})},
      {"cast contact, two bodies", CastContactJoint::Create(a, b, Vector4{}, Vector4{0, 0, 1, 0}, 0.1f),
       ListCounts({{kListCastContactTwoBodies, 1}})},
      {"cast contact, fixed", CastContactJoint::Create(a, rock, Vector4{}, Vector4{0, 0, 1, 0}, 0.1f),
       ListCounts({{kListCastContactOneBody, 1}})},
  };
  std::vector<Constraint*> all;
  for (const Case& c : cases) {
    ASSERT_NE(nullptr, c.joint) << c.what;
    // The other joints were already kept while the table was filled. Create can return null, so
    // its joints are kept only after the check; keeping the others again would destroy them twice.
    if (c.joint->GetKind() == JointKind::kCastContact) joints.push_back(c.joint);
    EXPECT_EQ(c.want, CountOf(*c.joint)) << c.what;
    // Built alone, the joint fills exactly what it counted.
    auto frame = Build({c.joint});
    for (u32 list = 0; list < kRowListCount; ++list)
      EXPECT_EQ(c.want[list], frame->Frame().listCount[list]) << c.what << " list " << list;
    all.push_back(c.joint);
  }
}

TEST_F(MotionJointRows, RandomJointsWriteTheRowsTheyCount) {
  // The fixed seed gives the same sequence of picks on every run, so a failure can be repeated.
  std::mt19937 random(7);
  std::uniform_int_distribution<u32> pick(0, 1000);
  RigidBody* a = Moving(Vector4{});
  RigidBody* b = Moving(Vector4{0.5f, 0.2f, 0, 0});
  b->transform.rotation = AxisAngle(Vector4{0.6f, 0.8f, 0, 0}, 0.7f);
  Body* rock = Fixed(Vector4{0, 0, 1, 0});
  std::vector<Constraint*> built;
  for (u32 n = 0; n < 60; ++n) {
    // Sixty joints split evenly: 20 to the fixed body, 20 to the second moving one and 20 to the
    // world.
    Body* second = (n % 3 == 0) ? rock : (n % 3 == 1 ? static_cast<Body*>(b) : nullptr);
    Body* first = a;
    // Joints to the world are not swapped, so the first body is never null.
    if (second && pick(random) % 2) std::swap(first, second);  // some reversed
    switch (pick(random) % 5) {
      case 0: {
        SixDofDesc d = SixDofDesc::Defaults();
        for (SixDofAxis& axis : d.axes) {
          axis.freedom = pick(random) % 4;  // 3: outside the range, counted and built as free
          // The large value makes the axis rigid and the small one soft, so both kinds of row turn
          // up for locked axes.
          axis.stiffness = pick(random) % 2 ? 1e12f : 200.0f;
          axis.limitMin = -0.3f;
          axis.limitMax = 0.4f;
        }
        built.push_back(Keep(new SixDofJoint(first, second, d)));
        break;
      }
      case 1: {
        HingeDesc d = HingeDesc::Defaults();
        d.motorMode = pick(random) % 3;
        built.push_back(Keep(new HingeJoint(first, second, d)));
        break;
      }
      case 2: {
        SphericalDesc d = SphericalDesc::Defaults();
        d.useTwistLimit = pick(random) % 2;
        d.motorEnabled = pick(random) % 2;
        // The first cone limit keeps its default of 0.5, so this picks between a circular cone and
        // an elliptical one.
        d.coneLimit2 = pick(random) % 2 ? 0.5f : 0.3f;
        built.push_back(Keep(new SphericalJoint(first, second, d)));
        break;
      }
      case 3:
        built.push_back(Keep(new PointToPointJoint(first, second, Vector4{}, Vector4{})));
        break;
      default:
        built.push_back(Keep(new CustomJoint(first, second, nullptr, 0)));
        break;
    }
  }
  RowCounts counts{};
  for (Constraint* joint : built) CountJointRows(*joint, counts.data());
  auto frame = Build(built);
  u32 rows = 0;
  for (u32 list = 0; list < kRowListCount; ++list) {
    EXPECT_EQ(counts[list], frame->Frame().listCount[list]) << "list " << list;
    rows += counts[list];
  }
  // The frame's running total must match the sum over the lists, so no row is counted twice or
  // left out of it.
  EXPECT_EQ(rows, frame->Frame().rowCounter);
}

// The limit rows (list 8 or 9) of a frame, in order.
template <RowBodies kBodies>
std::vector<UnilateralRow<kBodies>> LimitRows(TestFrame& frame) {
  // The list must match the row type, because ListRows reads the list's memory as the type it is
  // given.
  const u32 list = kBodies == kTwoBodyRow ? kListJointLimitTwoBodies : kListJointLimitOneBody;
  const auto* rows = frame.Frame().ListRows<UnilateralRow<kBodies>>(list);
  return std::vector<UnilateralRow<kBodies>>(rows, rows + frame.Frame().listCount[list]);
}

TEST_F(MotionJointRows, HingeLimitsAndMotor) {
  RigidBody* door = Moving(Vector4{});
  Body* frameBody = Fixed();
  door->transform.rotation = AxisAngle(Vector4{0, 1, 0, 0}, 0.8f);  // the hinge angle 0.8
  const HingeDesc about = HingeAbout(Vector4{0, 1, 0, 0}, Vector4{1, 0, 0, 0}, Vector4{}, Vector4{});

  // Default limits: both rows allow an approach of 100000 rad per step; they never push.
  auto* free = Keep(new HingeJoint(door, frameBody, about));
  auto built = Build({free});
  // The limits lie about 100000 rad away, so the bias is near 6000000 rad/s; the bound of 5940000
  // leaves room for the hinge angle of 0.8 and for rounding.
  for (const auto& row : LimitRows<kOneBodyRow>(*built)) EXPECT_GT(row.bias.x, 99000.0f * 60.0f);

  // Mode 1 asks at most motorMaxSpeed, towards the target; mode 2 the target as a speed.
  struct MotorCase {
    u32 mode;
    f32 target;
    f32 wanted;  // the asked (wA - wB) . axis
  };
  // From the angle 0.8 a target of 40 is 39.2 away, so the request is cut to the default top speed
  // of 0.04. At a target of 0.8 nothing is left to do and the request is 0. Mode 2 passes 3
  // through uncut.
  for (const MotorCase& m : {MotorCase{1, 40.0f, 0.04f}, MotorCase{1, -40.0f, -0.04f}, MotorCase{1, 0.8f, 0.0f},
                             MotorCase{2, 3.0f, 3.0f}}) {
    HingeDesc d = about;
    d.motorMode = m.mode;
    d.motorTarget = m.target;
    // The range is widened so that the targets of 40 and -40 lie inside the limits.
    d.minAngle = -50.0f;
    d.maxAngle = 50.0f;
    auto* motor = Keep(new HingeJoint(door, frameBody, d));
    auto frame = Build({motor});
    const auto& row = frame->Frame().ListRows<LinearRow<kOneBodyRow, kRigidRow>>(kListLinearRigidOneBody)[0];
    // The row stores the wanted speed with its sign turned, so 0.04 appears as -0.04.
    EXPECT_NEAR(-m.wanted, row.bias.x, 1e-5f) << m.mode << " " << m.target;
    EXPECT_FLOAT_EQ(FLT_MAX / 60.0f, row.bias.w);
  }
}

TEST_F(MotionJointRows, AReversedHingeHoldsTheCreatorsAngleInItsLimits) {
  // The creator names the fixed frame first: the joint is stored reversed.
  Body* frameBody = Fixed();
  // The door's centre sits 0.5 from the hinge, and its anchor at -0.5 brings the hinge point back
  // to the origin.
  RigidBody* door = Moving(Vector4{0.5f, 0, 0, 0});
  HingeDesc d = HingeAbout(Vector4{0, 1, 0, 0}, Vector4{1, 0, 0, 0}, Vector4{}, Vector4{-0.5f, 0, 0, 0});
  d.minAngle = -0.5f;
  d.maxAngle = 1.0f;
  auto* hinge = Keep(new HingeJoint(frameBody, door, d));
  ASSERT_EQ(1, hinge->reversed);
  // Gravity turns the door about +y (the stored angle grows, the creator's falls) until
  // the creator's lower limit holds it; turned the other way it stops at the upper one.
  f32 low = 10.0f;
  for (u32 step = 0; step < 240; ++step) {
    Step();
    // Turning x by an angle t about +y gives (cos t, 0, -sin t), so atan2(-z, x) returns t. The
    // outer minus turns the stored angle into the creator's.
    const Vector4 x = JointTurned(door->transform.rotation, Vector4{1, 0, 0, 0});
    const f32 creatorAngle = -std::atan2(-x.z, x.x);
    low = std::min(low, creatorAngle);
  }
  // The lowest angle of the whole run catches overshoot past the limit; the check after it catches
  // a door that did not come to rest there.
  EXPECT_NEAR(-0.5f, low, 0.03f);
  const Vector4 x = JointTurned(door->transform.rotation, Vector4{1, 0, 0, 0});
  EXPECT_NEAR(-0.5f, -std::atan2(-x.z, x.x), 0.03f);
  f32 high = -10.0f;
  for (u32 step = 0; step < 240; ++step) {
    // Gravity now points up and drives the door to the other limit.
    Step(9.81f);
    const Vector4 turned = JointTurned(door->transform.rotation, Vector4{1, 0, 0, 0});
    high = std::max(high, -std::atan2(-turned.z, turned.x));
  }
  EXPECT_NEAR(1.0f, high, 0.03f);
}

TEST_F(MotionJointRows, TheSwingRowOfCircularAndEllipticalCones) {
  RigidBody* arm = Moving(Vector4{});
  Body* rock = Fixed();
  arm->transform.rotation = AxisAngle(Vector4{0, 1, 0, 0}, 0.3f);  // main axis x swung by 0.3
  struct ConeCase {
    f32 a, b;
    f32 turn;  // the swing
    f32 value;
  };
  // Circular: value a - sigma; elliptical at no swing: 0.
  for (const ConeCase& c : {ConeCase{0.5f, 0.5f, 0.3f, 0.2f}, ConeCase{0.5f, 0.50001f, 0.3f, 0.2f},
                            ConeCase{0.5f, 0.3f, 0.0f, 0.0f}, ConeCase{0.5f, 0.3f, 0.000001f, 0.0f}}) {
    // A circular cone of 0.5 swung by 0.3 leaves 0.2, so the bias is 12. Half-axes of 0.5 and
    // 0.50001 must give the same result as equal ones. With an elliptical cone and next to no
    // swing there is no direction of lean, and the row is expected to read 0 and not the 0.3 to
    // the nearer side.
    arm->transform.rotation = AxisAngle(Vector4{0, 1, 0, 0}, c.turn);
    SphericalDesc d = SphericalDesc::Defaults();
    d.coneLimit1 = c.a;
    d.coneLimit2 = c.b;
    // With the twist range off the swing row is the only limit row, so it can be read at index 0.
    d.useTwistLimit = 0;
    auto frame = Build({Keep(new SphericalJoint(arm, rock, d))});
    const auto rows = LimitRows<kOneBodyRow>(*frame);
    ASSERT_EQ(1u, rows.size());
    EXPECT_NEAR(c.value * 60.0f, rows[0].bias.x, 1e-3f) << c.a << " " << c.b;
  }
  // Elliptical and swung: the value is the distance to the ellipse along its normal.
  // Swung about y the main axis leans along the cone's first half-axis, about z along
  // its second.
  struct SwingCase {
    Vector4 about;
    f32 swing;
    f32 value;
  };
  for (const SwingCase& c :
       {SwingCase{Vector4{0, 1, 0, 0}, 0.5f, 0.1f}, SwingCase{Vector4{0, 0, 1, 0}, 0.35f, 0.05f}}) {
    // Half-axes 0.6 and 0.4 with a lean of 0.5 along the first leave 0.1, a bias of 6. The tip is
    // really the nearest point, because the lean is beyond (0.36 - 0.16) / 0.6 = 0.33; closer to
    // the centre the nearest point would move off the axis. Along the second, 0.4 - 0.35 leaves
    // 0.05, a bias of 3.
    arm->transform.rotation = AxisAngle(c.about, c.swing);
    SphericalDesc d = SphericalDesc::Defaults();
    d.coneLimit1 = 0.6f;
    d.coneLimit2 = 0.4f;
    d.useTwistLimit = 0;
    auto frame = Build({Keep(new SphericalJoint(arm, rock, d))});
    const auto rows = LimitRows<kOneBodyRow>(*frame);
    ASSERT_EQ(1u, rows.size());
    EXPECT_NEAR(c.value * 60.0f, rows[0].bias.x, 1e-2f) << c.swing;
  }
}

TEST_F(MotionJointRows, AReversedSixDofTurnsItsBodyBackLikeAnUnreversedOne) {
  RigidBody* body = Moving(Vector4{});
  Body* rock = Fixed();
  SixDofDesc d = SixDofDesc::Defaults();
  // Freeing the linear axes leaves just the three rigid angular rows to look at.
  for (u32 i = 0; i < 3; ++i) d.axes[i].freedom = SixDofFreedom::kFree;
  const Vector4 tilt{0.03f, -0.02f, 0.05f, 0.0f};
  // The tilt is about 0.062 rad, small enough for its three components to be compared directly
  // with the errors about the three axes.
  const f32 angle = std::sqrt(JointDot(tilt, tilt));
  body->transform.rotation = AxisAngle(Vector4{tilt.x / angle, tilt.y / angle, tilt.z / angle, 0}, angle);
  for (Constraint* joint : {static_cast<Constraint*>(Keep(new SixDofJoint(body, rock, d))),
                            static_cast<Constraint*>(Keep(new SixDofJoint(rock, body, d)))}) {
    auto frame = Build({joint});
    ASSERT_EQ(3u, frame->Frame().listCount[kListAngularRigidOneBody]);
    // Each row asks (w . axis) = -bias; together they ask -0.4 h times the tilt.
    Vector4 asked{};
    const auto* rows = frame->Frame().ListRows<AngularRow<kOneBodyRow, kRigidRow>>(kListAngularRigidOneBody);
    for (u32 i = 0; i < 3; ++i)
      for (u32 k = 0; k < 3; ++k) asked[k] -= rows[i].bias.x * rows[i].angularA[k];
    // With h = 60, a tilt of 0.03 about x asks for -0.72 rad/s, and the other two components for
    // 0.48 and -1.2. Swapping the bodies must not change the sign, or the joint would drive its
    // body away from the locked pose.
    for (u32 k = 0; k < 3; ++k) EXPECT_NEAR(-0.4f * 60.0f * tilt[k], asked[k], 0.02f) << joint->reversed << k;
  }
}

// ---------------------------------------------------------------- scenarios at 1/60 s

TEST_F(MotionJointRows, APendulumOnAPointJointKeepsItsLength) {
  // Let go 25 degrees from the vertical, the bob swings through the bottom at 1.4 m/s.
  const f32 start = 0.436f;
  RigidBody* bob = Moving(Vector4{std::sin(start), 0, -std::cos(start), 0});
  // The anchor on the bob is its own position negated, so it falls on the origin, exactly 1 from
  // the centre.
  Keep(new PointToPointJoint(bob, Fixed(), Vector4{-std::sin(start), 0, std::cos(start), 0}, Vector4{}));
  f32 worst = 0.0f;
  f32 lowestX = 1.0f;
  for (u32 step = 0; step < 600; ++step) {
    Step();
    const Vector4& p = bob->transform.translation;
    // The worst error over all 600 steps is kept, so a stretch that later recovers still counts.
    worst = std::max(worst, std::fabs(std::sqrt(JointDot(p, p)) - 1.0f));
    lowestX = std::min(lowestX, p.x);
  }
  EXPECT_LT(worst, 1e-3f);
  // The bob starts at x = 0.42; reaching only -0.3 leaves room for the energy lost over the swing.
  EXPECT_LT(lowestX, -0.3f);  // it swung to the other side
}

TEST_F(MotionJointRows, AHingeDoorStaysInItsLimitsAndItsMotorReachesTheTarget) {
  RigidBody* door = Moving(Vector4{0.5f, 0, 0, 0});
  HingeDesc d = HingeAbout(Vector4{0, 1, 0, 0}, Vector4{1, 0, 0, 0}, Vector4{-0.5f, 0, 0, 0}, Vector4{});
  d.minAngle = 0.0f;
  d.maxAngle = 1.5f;
  // There is no second body, so anchorB is a point of the world and the door hangs on the origin.
  auto* hinge = Keep(new HingeJoint(door, nullptr, d));
  auto angle = [&] {
    const Vector4 x = JointTurned(door->transform.rotation, Vector4{1, 0, 0, 0});
    return std::atan2(-x.z, x.x);
  };
  for (u32 step = 0; step < 300; ++step) {
    Step();
    EXPECT_GT(angle(), -0.02f);
    EXPECT_LT(angle(), 1.52f);
  }
  // The upper limit lies just short of hanging straight down at 1.57, so gravity still presses the
  // door against it at the end.
  EXPECT_NEAR(1.5f, angle(), 0.02f);
  hinge->SetMotorMode(1);
  hinge->SetMotorTarget(1.0f);
  // Rows are rebuilt in each Step, so the changed descriptor takes effect at the next one. Going
  // from 1.5 to 1.0 at 2 rad/s takes at least 15 of the 120 steps, and the motor must then hold
  // the door up against gravity.
  hinge->descriptor.motorMaxSpeed = 2.0f;
  for (u32 step = 0; step < 120; ++step) Step();
  EXPECT_NEAR(1.0f, angle(), 0.02f);
}

TEST_F(MotionJointRows, ASphericalJointKeepsItsMainAxisInsideTheCone) {
  RigidBody* arm = Moving(Vector4{1, 0, 0, 0});
  SphericalDesc d = SphericalDesc::Defaults();  // cones 0.5, twist 1.05
  // The arm's centre is 1 from the pivot, so gravity tips its main axis downwards until the cone
  // stops it.
  d.anchorA = Vector4{-1, 0, 0, 0};
  Keep(new SphericalJoint(arm, Fixed(), d));
  arm->angularVelocity = Vector4{2.0f, 0, 0, 0};  // some twist too
  f32 widest = 0.0f;
  for (u32 step = 0; step < 300; ++step) {
    Step();
    const Vector4 main = JointTurned(arm->transform.rotation, Vector4{1, 0, 0, 0});
    // Checked in each step, since std::max would keep the old value when given a NaN and so hide
    // it.
    ASSERT_FALSE(std::isnan(main.x)) << step;
    // Both main axes start along x, so main.x is the cosine of the swing. Rounding can lift it
    // slightly above 1, where acos has no result, hence the clamp.
    widest = std::max(widest, std::acos(std::clamp(main.x, -1.0f, 1.0f)));
  }
  EXPECT_LT(widest, 0.52f);
  EXPECT_GT(widest, 0.45f);  // it reached the cone
}

TEST_F(MotionJointRows, ASoftSixDofAxisSagsMoreThanARigidOneAndLessWhenStiffer) {
  // Each call adds a body and a joint of its own, and the earlier ones keep stepping along. They
  // do not affect each other, as each hangs on its own fixed body.
  auto sag = [&](f32 stiffness) {
    RigidBody* body = Moving(Vector4{0, 0, -1, 0});
    SixDofDesc d = SixDofDesc::Defaults();
    d.anchorA = Vector4{0, 0, 1, 0};
    d.axes[2].stiffness = stiffness;
    d.axes[2].damping = 1.0f;
    Keep(new SixDofJoint(body, Fixed(), d));
    for (u32 step = 0; step < 120; ++step) Step();
    // Positive when the body has sunk below its starting height of -1.
    return -1.0f - body->transform.translation.z;
  };
  const f32 rigid = sag(1e12f);
  const f32 soft = sag(50.0f);
  const f32 stiffer = sag(5000.0f);
  EXPECT_GT(soft, rigid + 1e-3f);
  EXPECT_LT(stiffer, soft);
  EXPECT_LT(std::fabs(rigid), 1e-3f);
}

TEST_F(MotionJointRows, ACustomRowDrivesItsBodyToTheTargetSpeed) {
  RigidBody* body = Moving(Vector4{});
  auto callback = [](Body*, Body*, CustomJointRow* rows, u32* count, f32, s32, u32) {
    // One row along x at 1 m/s. Gravity is off in the steps below, so the row alone sets the body
    // moving.
    rows[0].linearA[0] = 1.0f;
    rows[0].targetSpeed = 1.0f;
    *count = 1;
  };
  Keep(new CustomJoint(body, Fixed(), callback, 0));
  for (u32 step = 0; step < 3; ++step) Step(0.0f);
  EXPECT_NEAR(1.0f, body->linearVelocity.x, 0.01f);
}

TEST_F(MotionJointRows, ACastContactRowKeepsTheSlop) {
  RigidBody* caster = Moving(Vector4{});
  auto* joint = CastContactJoint::Create(caster, Fixed(), Vector4{0, 0, -1, 0}, Vector4{0, 0, 1, 0}, 0.1f);
  // The joint is kept only after this check, because TearDown calls Destroy on every entry.
  ASSERT_NE(nullptr, joint);
  joints.push_back(joint);
  // The stored points lie 0.1 apart along the normal: the row lets the caster close
  // 0.1 - slop in one step, along the hit normal.
  auto frame = Build({joint}, 0.02f);
  const auto& row = frame->Frame().ListRows<UnilateralRow<kOneBodyRow>>(kListCastContactOneBody)[0];
  // 0.1 - 0.02 leaves 0.08 to close, which is 4.8 m/s over one step.
  EXPECT_NEAR((0.1f - 0.02f) * 60.0f, row.bias.x, 1e-4f);
  EXPECT_FLOAT_EQ(1.0f, row.direction.z);
  EXPECT_EQ(0u, row.link.link);
}

TEST_F(MotionJointRows, MotorsWakeTheirFirstBody) {
  RigidBody* body = Moving(Vector4{});
  HingeDesc d = HingeDesc::Defaults();
  d.motorMode = 1;
  SphericalDesc s = SphericalDesc::Defaults();
  s.motorEnabled = 1;
  for (Constraint* joint : {static_cast<Constraint*>(Keep(new HingeJoint(body, Fixed(), d))),
                            static_cast<Constraint*>(Keep(new SphericalJoint(body, nullptr, s)))}) {
    // Clearing first leaves only the calls made while the rows are counted and built, and exactly
    // one wake request is expected from these.
    calls.clear();
    Build({joint});
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(body, calls[0].body);
    EXPECT_EQ(BodyEvent::kWakeRequest, calls[0].event);
  }
}

TEST_F(MotionJointRows, TheSphericalTargetIsHeldInsideTheConeAndTheTwistRange) {
  SphericalDesc d = SphericalDesc::Defaults();  // cones 0.5, twist 1.05
  auto swing = [&](const Matrix33& t) {
    // The dot product of the turned main axis of A with that of B is the cosine of the swing.
    return std::acos(std::clamp(JointDot(JointTurned(t, d.mainAxisA), d.mainAxisB), -1.0f, 1.0f));
  };
  auto twist = [&](const Matrix33& t) {
    const Vector4 s = JointTurned(t, d.secondaryAxisA);
    // A turn by t about x takes y to (0, cos t, sin t), so this gives t. A pure swing about y or z
    // leaves z at 0 and reads as no twist, which lets the cases check both parts separately.
    return std::atan2(s.z, s.y);
  };
  struct TargetCase {
    Vector4 axis;
    f32 angle;
    f32 swing;
    f32 twist;
  };
  const TargetCase cases[] = {
      {Vector4{0, 0, 1, 0}, 0.3f, 0.3f, 0.0f},    // inside: kept
      {Vector4{0, 0, 1, 0}, 1.2f, 0.5f, 0.0f},    // swung too far: onto the cone
      {Vector4{0, 1, 0, 0}, -0.9f, 0.5f, 0.0f},
      {Vector4{1, 0, 0, 0}, 2.0f, 0.0f, 1.05f},   // twisted too far: to the range
      {Vector4{1, 0, 0, 0}, -1.5f, 0.0f, -1.05f},
      {Vector4{1, 0, 0, 0}, 0.7f, 0.0f, 0.7f},
  };
  for (const TargetCase& c : cases) {
    Matrix33 clamped;
    ClampSphericalTargetToLimits(d, AxisAngle(c.axis, c.angle), &clamped);
    EXPECT_NEAR(c.swing, swing(clamped), 1e-3f) << c.angle;
    // Holding one part inside its range must not leak into the other: a swing cut from 1.2 to 0.5
    // keeps a twist of 0, and a twist cut from 2.0 to 1.05 keeps a swing of 0.
    EXPECT_NEAR(c.twist, twist(clamped), 1e-3f) << c.angle;
  }
}

TEST_F(MotionJointRows, TheSphericalMotorTurnsItsBodyToTheCreatorsTarget) {
  // Unreversed the body's rotation becomes the target; with the fixed body named first
  // the target turns the body's frame into the fixed one, so the body ends at its inverse.
  for (const bool fixedFirst : {false, true}) {
    // The body of the second pass is set 3 away from that of the first, which stays in the list
    // and is still stepped.
    RigidBody* body = Moving(Vector4{3.0f * static_cast<f32>(moving.size()), 0, 0, 0});
    Body* rock = Fixed(body->transform.translation);
    SphericalDesc d = SphericalDesc::Defaults();
    d.motorEnabled = 1;
    // A swing of 0.3 lies inside the default cone of 0.5, so holding the target inside the limits
    // does not alter it.
    d.motorTarget = AxisAngle(Vector4{0, 0, 1, 0}, 0.3f);
    auto* joint = Keep(fixedFirst ? new SphericalJoint(rock, body, d) : new SphericalJoint(body, rock, d));
    for (u32 step = 0; step < 180; ++step) Step(0.0f);
    const Vector4 x = JointTurned(body->transform.rotation, Vector4{1, 0, 0, 0});
    EXPECT_NEAR(fixedFirst ? -0.3f : 0.3f, std::atan2(x.y, x.x), 0.02f) << fixedFirst;
    EXPECT_NEAR(0.0f, x.z, 0.02f);
    // The joint was the last one kept, so popping the back removes exactly this one, and TearDown
    // will not destroy it again.
    joints.pop_back();
    joint->Destroy(Constraint::kReleaseMemory);
  }
}

}  // namespace
