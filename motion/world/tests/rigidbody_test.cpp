/*
 * Checks a rigid body's mass properties, motion, sleep, impulses and cloning against values worked
 * out by hand. Each body is built from a list of shapes with local placements, and its mass,
 * centre and inertia are read straight after the shapes are added. Tests that write an entry's
 * mass or flags directly call RefreshMass before they rely on the body's totals. Several tests
 * carry one body through stages, so a later check depends on the velocities, timer or records the
 * earlier steps left behind.
 */
#include "motion/world/rigidbody.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "motion/shapes/primitives.h"
#include "motion/world/tests/bodyfixture.h"

namespace {

using Motion::RigidBody;
using Motion::Vector4;

class MotionRigidBodies : public MotionBodyTest {};

// The tests never set a density, so this is also the check that AddShape weighs a shape at 1000
// per unit of volume.
constexpr f32 kUnitSphereMass = 4188.7902f;  // 1000 x 4/3 pi

Motion::Transform At(f32 x, f32 y, f32 z) {
  Motion::Transform t{};
  t.SetIdentity();
  t.translation = Vector4{x, y, z, 0};
  return t;
}

Motion::Transform TurnedAboutZ(f32 angle) {
  Motion::Transform t{};
  t.SetIdentity();
  t.rotation.SetFromAxisAngle(Vector4{0, 0, 1, 0}, angle);
  return t;
}

// Deleted through their deleting destructors at the end of a test.
struct BodyDeleter {
  void operator()(RigidBody* body) const { delete body; }
};
using BodyPtr = std::unique_ptr<RigidBody, BodyDeleter>;

// Entries keep the order of the list, so Entry(i) in the tests is the i-th pair given here.
BodyPtr MakeBody(const std::vector<std::pair<Motion::Shape*, Motion::Transform>>& shapes) {
  BodyPtr body(RigidBody::Create(nullptr));
  for (const auto& [shape, local] : shapes) body->AddShape(shape, local);
  return body;
}

TEST_F(MotionRigidBodies, MassCentreAndInertiaFollowTheEntries) {
  const f32 m = kUnitSphereMass;
  // A solid sphere's moment is 2/5 m r^2; with r = 1 that is 0.4 x 4188.79 = 1675.5 about each
  // axis through its centre.
  const f32 own = 0.4f * m;  // a unit sphere's own moment
  // The unturned box's inertia serves as reference for the turned case below. The lambda returns a
  // copy, as the body is destroyed when it ends.
  const Motion::Matrix33 plainBox = [] {
    BodyPtr box = MakeBody({{new Motion::BoxShape(1.0f, 2.0f, 3.0f), At(0, 0, 0)}});
    return box->inertia;
  }();

  struct Case {
    const char* name;
    std::function<BodyPtr()> make;
    f32 mass;
    Vector4 centre;
    f32 inertia[3][3];
  };
  // Each case stores a function rather than a body, so a body exists only while its own case is
  // being checked.
  const std::vector<Case> cases = {
      {"unit sphere at the origin",
       [] {
         return MakeBody({{new Motion::SphereShape(1.0f), At(0, 0, 0)}});
       },
       m,
       Vector4{},
       {{own, 0, 0}, {0, own, 0}, {0, 0, own}}},
      {"spheres at +x and -x",
       [] {
         // Parallel axes: each sphere is 1 away from the y and z axes through the common centre,
         // adding m to those moments, and lies on the x axis, adding nothing there.
         return MakeBody({{new Motion::SphereShape(1.0f), At(1, 0, 0)}, {new Motion::SphereShape(1.0f), At(-1, 0, 0)}});
       },
       2 * m,
       Vector4{},
       {{2 * own, 0, 0}, {0, 2 * own + 2 * m, 0}, {0, 0, 2 * own + 2 * m}}},
      {"spheres at (1, 1, 0) and (-1, -1, 0)",
       [] {
         // Each sphere is 1 from the x and y axes and sqrt(2) from z, so the pair adds 2m, 2m and
         // 4m. The product x y is +1 for both, which makes the off-diagonal term -2m instead of
         // cancelling.
         return MakeBody(
             {{new Motion::SphereShape(1.0f), At(1, 1, 0)}, {new Motion::SphereShape(1.0f), At(-1, -1, 0)}});
       },
       2 * m,
       Vector4{},
       {{2 * own + 2 * m, -2 * m, 0}, {-2 * m, 2 * own + 2 * m, 0}, {0, 0, 2 * own + 4 * m}}},
      {"box turned 90 degrees about z",
       [] {
         // The box arguments are half extents: 2 x 4 x 6 = 48 units of volume, times 1000 gives
         // 48000. A quarter turn about z swaps the x and y moments and leaves z alone.
         return MakeBody({{new Motion::BoxShape(1.0f, 2.0f, 3.0f), TurnedAboutZ(1.5707963f)}});
       },
       48000.0f,
       Vector4{},
       {{plainBox.At(1, 1), 0, 0}, {0, plainBox.At(0, 0), 0}, {0, 0, plainBox.At(2, 2)}}},
      {"sphere off the origin: its centre is the body's",
       [] {
         // Inertia is taken about the body's centre of mass, not its origin, so the offset moves
         // the centre but adds no parallel-axis term.
         return MakeBody({{new Motion::SphereShape(1.0f), At(1, 1, 0)}});
       },
       m,
       Vector4{1, 1, 0, 0},
       {{own, 0, 0}, {0, own, 0}, {0, 0, own}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BodyPtr body = c.make();
    EXPECT_NEAR(c.mass, body->mass, c.mass * 1e-5f);
    EXPECT_NEAR(1.0f / c.mass, body->inverseMass, 1e-5f / c.mass);
    for (u32 k = 0; k < 3; ++k) EXPECT_NEAR(c.centre[k], body->centerOfMass[k], 1e-5f);
    for (u32 i = 0; i < 3; ++i)
      for (u32 j = 0; j < 3; ++j) EXPECT_NEAR(c.inertia[i][j], body->inertia.At(i, j), 1.0f) << i << j;
  }
  EXPECT_NEAR(1675.5f, own, 0.05f);

  // SetMass scales entries and inertia and keeps the centre; SetMass(0) clears it.
  BodyPtr body =
      MakeBody({{new Motion::SphereShape(1.0f), At(1, 0, 0)}, {new Motion::BoxShape(0.5f, 0.5f, 0.5f), At(-2, 1, 0)}});
  // Copies, because SetMass overwrites the values they are compared with.
  const f32 mass = body->mass;
  const Vector4 centre = body->centerOfMass;
  const Motion::Matrix33 inertia = body->inertia;
  const f32 entryMasses[2] = {body->Entry(0).entryMass, body->Entry(1).entryMass};
  body->SetMass(2 * mass);
  EXPECT_NEAR(2 * mass, body->mass, 1e-2f);
  EXPECT_NEAR(0.5f / mass, body->inverseMass, 1e-9f);
  for (u32 i = 0; i < 2; ++i) EXPECT_NEAR(2 * entryMasses[i], body->Entry(i).entryMass, 1e-2f);
  // Scaling every entry by the same factor leaves the weighted mean where it was, hence the exact
  // comparison.
  for (u32 k = 0; k < 3; ++k) EXPECT_EQ(centre[k], body->centerOfMass[k]);
  for (u32 i = 0; i < 3; ++i)
    for (u32 j = 0; j < 3; ++j) EXPECT_NEAR(2 * inertia.At(i, j), body->inertia.At(i, j), 2.0f);
  body->SetMass(0.0f);
  EXPECT_EQ(0.0f, body->mass);
  // The inverse of a zero mass is stored as 0, not infinity.
  EXPECT_EQ(0.0f, body->inverseMass);
}

TEST_F(MotionRigidBodies, MasslessAndSingularBodiesStayFinite) {
  // Setting the mass of a body whose entries weigh nothing shares it by volume.
  BodyPtr body =
      MakeBody({{new Motion::SphereShape(1.0f), At(2, 0, 0)}, {new Motion::SphereShape(2.0f), At(-1, 0, 0)}});
  for (u32 i = 0; i < 2; ++i) body->Entry(i).entryMass = 0.0f;
  // Entry masses were written directly, so the body's total is stale until this call.
  body->RefreshMass(true);
  ASSERT_EQ(0.0f, body->mass);
  body->SetMass(900.0f);
  // Volumes go with r^3, here 1 to 8, so 900 splits into 100 and 800. The centre then lies at (200
  // - 800) / 900 = -0.667.
  EXPECT_NEAR(100.0f, body->Entry(0).entryMass, 1e-3f);
  EXPECT_NEAR(800.0f, body->Entry(1).entryMass, 1e-3f);
  EXPECT_NEAR(900.0f, body->mass, 1e-3f);
  EXPECT_NEAR((100.0f * 2 - 800.0f) / 900.0f, body->centerOfMass.x, 1e-5f);
  // Volumes of 0 share it equally; a body with no mass-bearing entry only takes the mass.
  BodyPtr points =
      MakeBody({{new Motion::SphereShape(0.0f), At(1, 0, 0)}, {new Motion::SphereShape(0.0f), At(-1, 0, 0)}});
  points->SetMass(10.0f);
  EXPECT_EQ(5.0f, points->Entry(0).entryMass);
  EXPECT_EQ(5.0f, points->Entry(1).entryMass);
  BodyPtr none = MakeBody({{new Motion::SphereShape(1.0f), At(0, 0, 0)}});
  none->Entry(0).entryFlags &= static_cast<u8>(~Motion::EntryFlag::kMass);
  none->RefreshMass(true);
  // Read after the refresh, so that only SetMass could change it.
  const f32 untouched = none->Entry(0).entryMass;
  none->SetMass(3.0f);
  EXPECT_EQ(3.0f, none->mass);
  EXPECT_EQ(untouched, none->Entry(0).entryMass);

  // Two point masses on the x axis: no inertia about x, yet a finite inverse that
  // turns the body about every axis.
  ASSERT_EQ(0.0f, points->inertia.At(0, 0));
  for (u32 i = 0; i < 3; ++i)
    for (u32 j = 0; j < 3; ++j) EXPECT_TRUE(std::isfinite(points->inverseInertia.At(i, j))) << i << j;
  // Two masses of 5 at distance 1 from the y axis give a moment of 10.
  EXPECT_NEAR(1.0f / 10.0f, points->inverseInertia.At(1, 1), 1e-4f);
  points->ApplyAngularImpulse(Vector4{1, 1, 0, 0});
  EXPECT_TRUE(std::isfinite(points->angularVelocity.x));
  // Only the sign is checked about x, where the true moment is 0 and the inverse has no exact
  // expected value.
  EXPECT_GT(points->angularVelocity.x, 0.0f);
  EXPECT_NEAR(0.1f, points->angularVelocity.y, 1e-4f);
}

TEST_F(MotionRigidBodies, IntegrationTurnsAboutTheCentreOfMass) {
  // Below single-precision epsilon the rotation is kept exactly.
  BodyPtr slow = MakeBody({{new Motion::SphereShape(1.0f), At(0, 0, 0)}});
  // Over the 0.5 step this is a turn of 5e-9 rad, while single-precision epsilon is about 1.2e-7.
  slow->angularVelocity = Vector4{1e-8f, 0, 0, 0};
  slow->linearVelocity = Vector4{1, -2, 0.5f, 0};
  const Motion::Matrix33 before = slow->transform.rotation;
  slow->Integrate(0.5f);
  for (u32 i = 0; i < 3; ++i)
    for (u32 j = 0; j < 3; ++j) EXPECT_EQ(before.At(i, j), slow->transform.rotation.At(i, j));
  EXPECT_FLOAT_EQ(0.5f, slow->transform.translation.x);
  EXPECT_FLOAT_EQ(-1.0f, slow->transform.translation.y);
  EXPECT_FLOAT_EQ(0.25f, slow->transform.translation.z);

  // An off-centre body turning fast: its centre of mass moves on a straight line.
  BodyPtr body = MakeBody(
      {{new Motion::SphereShape(1.0f), At(1.5f, 0, 0)}, {new Motion::BoxShape(0.5f, 0.5f, 0.5f), At(0, 1, 0)}});
  // About 4.9 rad/s, so 120 steps of 1/60 s make more than one and a half turns.
  body->angularVelocity = Vector4{0.3f, 4.1f, -2.7f, 0};
  body->linearVelocity = Vector4{1, 2, 3, 0};
  // The centre of mass is stored in body space, so it is rotated first and then translated.
  auto worldCentre = [&body] {
    Vector4 c = body->centerOfMass;
    c.Rotate(body->transform.rotation);
    for (u32 k = 0; k < 3; ++k) c[k] += body->transform.translation[k];
    return c;
  };
  const Vector4 start = worldCentre();
  const f32 dt = 1.0f / 60.0f;
  for (u32 step = 1; step <= 120; ++step) {
    body->Integrate(dt);
    const Vector4 now = worldCentre();
    // If Integrate moved the body's origin by the linear velocity instead, the centre would circle
    // around it and leave this line.
    for (u32 k = 0; k < 3; ++k) ASSERT_NEAR(start[k] + body->linearVelocity[k] * dt * step, now[k], 1e-4f) << step;
  }
  const Motion::Matrix33& r = body->transform.rotation;
  for (u32 i = 0; i < 3; ++i)
    for (u32 j = 0; j < 3; ++j) {
      // Rows must stay unit length and perpendicular, so rounding over the 120 steps may not build
      // up into scale or skew.
      const f32 dot = r.At(i, 0) * r.At(j, 0) + r.At(i, 1) * r.At(j, 1) + r.At(i, 2) * r.At(j, 2);
      EXPECT_NEAR(i == j ? 1.0f : 0.0f, dot, 1e-6f) << i << j;
    }

  // One step about +z turns the x axis towards +y by w dt.
  BodyPtr spinning = MakeBody({{new Motion::SphereShape(1.0f), At(0, 0, 0)}});
  spinning->angularVelocity = Vector4{0, 0, 2.0f, 0};
  spinning->Integrate(0.1f);
  EXPECT_NEAR(std::cos(0.2f), spinning->transform.rotation.At(0, 0), 1e-6f);
  // Row 0 holds the image of the x axis, so its y component is +sin(2.0 x 0.1); a transposed
  // matrix would give the opposite sign.
  EXPECT_NEAR(std::sin(0.2f), spinning->transform.rotation.At(0, 1), 1e-6f);
  EXPECT_NEAR(1.0f, spinning->transform.rotation.At(2, 2), 1e-6f);
}

TEST_F(MotionRigidBodies, SleepTestAndImpulses) {
  BodyPtr body = MakeBody({{new Motion::SphereShape(1.0f), At(0, 0, 0)}});
  const f32 linear = 0.5f;
  const f32 angular = 0.25f;
  // Masks out the other bits of motionState, so the checks compare the motion value alone.
  auto motion = [&body] { return body->state->motionState & Motion::MotionState::kMask; };

  // Exactly at the threshold counts as moving.
  body->linearVelocity = Vector4{linear, 0, 0, 0};
  // Five tests of 1.0 would pass the limit of 2.0 if the timer were running.
  for (u32 i = 0; i < 5; ++i) body->UpdateSleep(1.0f, 2.0f, linear, angular);
  EXPECT_EQ(0.0f, body->sleepTimer);
  EXPECT_EQ(0u, motion());

  // Still: ready to sleep at the third test (3 > 2), not the second.
  body->linearVelocity = Vector4{};
  body->UpdateSleep(1.0f, 2.0f, linear, angular);
  body->UpdateSleep(1.0f, 2.0f, linear, angular);
  EXPECT_EQ(0u, motion());
  body->UpdateSleep(1.0f, 2.0f, linear, angular);
  EXPECT_EQ(Motion::MotionState::kReadyToSleep, motion());
  body->ResetSleep();
  EXPECT_EQ(0u, motion());
  EXPECT_EQ(0.0f, body->sleepTimer);

  // A per-body value replaces the world's for that threshold only: -1 elsewhere.
  body->SetSleepLinearSpeed(0.1f);
  ASSERT_NE(nullptr, body->sleepThresholds);
  EXPECT_EQ(-1.0f, body->sleepThresholds->angularSpeed);
  body->linearVelocity = Vector4{0.2f, 0, 0, 0};  // above 0.1, below the world's 0.5
  // Against the world's 0.5 this speed would count as still and the timer would reach 1.
  body->UpdateSleep(1.0f, 2.0f, linear, angular);
  EXPECT_EQ(0.0f, body->sleepTimer);
  body->linearVelocity = Vector4{};
  body->angularVelocity = Vector4{0, 0.2f, 0, 0};  // below the world's angular 0.25
  // The -1 must not be used as a threshold itself: 0.2 is above it, and the body would count as
  // moving.
  body->UpdateSleep(1.0f, 2.0f, linear, angular);
  EXPECT_EQ(1.0f, body->sleepTimer);
  body->SetSleepLinearSpeed(-1.0f);
  // With both speeds back at -1 the record holds no override and is dropped.
  EXPECT_EQ(nullptr, body->sleepThresholds);

  // Deactivation: asleep, velocities cleared.
  body->linearVelocity = Vector4{1, 2, 3, 0};
  // This also gives the impulse checks below a start from zero velocity.
  body->Deactivate();
  EXPECT_EQ(Motion::MotionState::kAsleep, motion());
  EXPECT_EQ(0.0f, body->linearVelocity.x + body->linearVelocity.y + body->linearVelocity.z);
  EXPECT_EQ(0.0f, body->angularVelocity.x + body->angularVelocity.y + body->angularVelocity.z);

  // Impulses: through the centre only linear; off the centre also angular; none on a
  // kinematic body.
  body->ApplyImpulseAtPoint(Vector4{0, kUnitSphereMass, 0, 0}, Vector4{1, 0, 0, 0});
  EXPECT_NEAR(1.0f, body->linearVelocity.y, 1e-5f);
  // r x J = (1, 0, 0) x (0, m, 0) = (0, 0, m); w = m / (0.4 m) = 2.5.
  EXPECT_NEAR(2.5f, body->angularVelocity.z, 1e-4f);
  body->SetKinematic(true);
  // Taken after SetKinematic and not zero (v.y is 1, w.z is 2.5), so the checks show that the
  // impulses leave velocities as they are, not that they clear them.
  const Vector4 v = body->linearVelocity;
  const Vector4 w = body->angularVelocity;
  body->ApplyLinearImpulse(Vector4{5, 5, 5, 0});
  body->ApplyAngularImpulse(Vector4{5, 5, 5, 0});
  body->ApplyImpulseAtLocalPoint(Vector4{5, 5, 5, 0}, Vector4{1, 1, 1, 0});
  for (u32 k = 0; k < 3; ++k) {
    EXPECT_EQ(v[k], body->linearVelocity[k]);
    EXPECT_EQ(w[k], body->angularVelocity[k]);
  }
}

TEST_F(MotionRigidBodies, ClonesKeepDensityMassStateAndDamping) {
  BodyPtr body =
      MakeBody({{new Motion::SphereShape(1.0f), At(1, 0, 0)}, {new Motion::BoxShape(0.5f, 1.0f, 0.5f), At(-1, 0, 0)}});
  // The box goes from 1000 x 1 x 2 x 1 = 2000 to 6000. A clone that weighed its shapes anew at the
  // default density would fail the mass and centre checks.
  body->Entry(1).entryMass *= 3.0f;  // a denser box
  body->RefreshMass(true);
  body->SetLinearDamping(Vector4{0.1f, 0.2f, 0.3f, 0});
  body->SetAngularDamping(0.4f);
  body->SetKinematic(true);
  // Clone returns a base pointer; the cast lets BodyPtr own and delete the copy.
  BodyPtr clone(static_cast<RigidBody*>(body->Clone(nullptr)));
  ASSERT_NE(nullptr, clone);
  EXPECT_NEAR(body->mass, clone->mass, 1e-2f);
  for (u32 i = 0; i < 2; ++i) EXPECT_NEAR(body->Entry(i).entryMass, clone->Entry(i).entryMass, 1e-2f);
  for (u32 k = 0; k < 3; ++k) EXPECT_EQ(body->centerOfMass[k], clone->centerOfMass[k]);
  for (u32 i = 0; i < 3; ++i)
    for (u32 j = 0; j < 3; ++j) EXPECT_EQ(body->inertia.At(i, j), clone->inertia.At(i, j));
  ASSERT_NE(nullptr, clone->damping);
  EXPECT_EQ(0.2f, clone->damping->linear[1]);
  EXPECT_EQ(0.4f, clone->damping->angular);
  EXPECT_TRUE(clone->state->IsKinematic());
  // Damping records go back when every value is 0 again.
  clone->SetLinearDamping(Vector4{});
  // The angular value of 0.4 still needs the record.
  EXPECT_NE(nullptr, clone->damping);
  clone->SetAngularDamping(0.0f);
  EXPECT_EQ(nullptr, clone->damping);
}

}  // namespace
