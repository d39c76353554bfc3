/*
 * Runs the solver's row passes over small hand-built frames and compares the velocities and
 * impulses that come out with worked figures. A case reserves its row lists, adds rows for chosen
 * bodies, seeds velocities or impulses, then calls RowPasses::Run, or Prepare and Iterate apart
 * where the state between them matters. Rows and velocities are references into the frame, so
 * results are read back through the same names. The cases sit in a table walked by one test; a
 * second test checks that a coupled point row converges.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "motion/solver/rowpasses.h"
#include "motion/solver/tests/testframe.h"

namespace {

using namespace Motion;
using namespace Motion::SolverTest;

// Bodies 0 and 1 move (inverse masses 1 and 0.5, inverse inertia 0.5 and 2); bodies 2
// and 3 are fixed (zero records).
TestFrame BlockFrame(const std::array<u32, kRowListCount>& counts) {
  TestFrame frame(counts, 4);
  frame.SetBody(0, 1.0f, Diagonal(0.5f, 0.5f, 0.5f));
  frame.SetBody(1, 0.5f, Diagonal(2, 2, 2));
  return frame;
}

// Lane w is left out, since only x, y and z carry the vector compared. A tolerance of 0 demands
// equal values, which some cases use to show that nothing at all was applied.
void ExpectXyz(const Vector4& want, const Vector4& got, f32 tolerance, const char* what) {
  for (u32 lane = 0; lane < 3; ++lane) EXPECT_NEAR(want[lane], got[lane], tolerance) << what << " lane " << lane;
}

f32 Length(const Vector4& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

bool AllFinite(TestFrame& frame, u32 bodies) {
  for (u32 body = 0; body < bodies; ++body)
    for (u32 lane = 0; lane < 3; ++lane)
      if (!std::isfinite(frame.Velocity(body).linear[lane]) || !std::isfinite(frame.Velocity(body).angular[lane]))
        return false;
  return true;
}

// All four lanes of a row count, w included. A NaN differs from 0 as well, so a failed inversion
// cannot pass for a zero matrix.
bool IsZero(const Matrix33& m) {
  for (u32 i = 0; i < 3; ++i)
    for (u32 j = 0; j < 4; ++j)
      if (m.Row(i)[j] != 0.0f) return false;
  return true;
}

// The entries are lambdas without captures, which is what lets them convert to plain function
// pointers. Each builds its own frame, so no case depends on the order of the table.
const struct {
  const char* what;
  void (*run)();
} kBlockCases[] = {
    {"a point row whose bodies already move together at the anchor applies nothing",
     [] {
       TestFrame frame = BlockFrame(Counts({kListPointTwoBodies}));
       auto& row = frame.Add<PointRow<kTwoBodyRow>>(kListPointTwoBodies, 0, 1);
       row.leverA = LeverRows(V(1, 0, 0));  // rA
       row.leverB = LeverRows(V(1, 0, 0));  // -rB, rB = (-1, 0, 0)
       // A's anchor speed minus B's is (-0.1, 0, 0). The bias of 0.1 cancels that, so the row's
       // error is 0 and its impulse must be too.
       row.bias = V(0.1f, 0, 0, FLT_MAX);
       frame.SetBody(0, 1.0f, Diagonal(0.5f, 0.5f, 0.5f), V(0, 1, 0), V(0, 0, 1));  // anchor: (0, 2, 0)
       frame.SetBody(1, 0.5f, Diagonal(2, 2, 2), V(0.1f, 2.5f, 0), V(0, 0, 0.5f));  // anchor: (0.1, 2, 0)
       // Copies, because Velocity hands out the record that the passes write; a reference would
       // compare the result with itself.
       const SolverBodyVelocity a = frame.Velocity(0);
       const SolverBodyVelocity b = frame.Velocity(1);
       RowPasses::Run(frame.Frame(), frame.State(), 2);
       ExpectXyz(a.linear, frame.Velocity(0).linear, 1e-6f, "A linear");
       ExpectXyz(a.angular, frame.Velocity(0).angular, 1e-6f, "A angular");
       ExpectXyz(b.linear, frame.Velocity(1).linear, 1e-6f, "B linear");
       ExpectXyz(b.angular, frame.Velocity(1).angular, 1e-6f, "B angular");
       ExpectXyz(V(0, 0, 0), frame.Impulse(row.header.rowIndex), 1e-6f, "impulse");
     }},
    {"point friction is bounded by mu times the normal impulse of the same iteration; mu 0 stays at 0",
     [] {
       for (const f32 mu : {0.5f, 0.0f}) {
         TestFrame frame = BlockFrame(Counts({kListContactNormalOneBody, kListPointFrictionOneBody}));
         auto& normal = frame.Add<UnilateralRow<kOneBodyRow>>(kListContactNormalOneBody, 0);
         normal.direction = V(0, 0, 1);
         auto& friction = frame.Add<PointFrictionRow<kOneBodyRow>>(kListPointFrictionOneBody, 0);
         friction.direction = V(1, 0, 0);
         // Friction finds its bound through this index into the impulse array, where the normal
         // row's accumulated impulse stands.
         friction.normalRow.rowIndex = normal.header.rowIndex;
         friction.mu = Splat(mu);
         frame.Velocity(0).linear = V(5, 0, -2);
         // A single iteration suffices only if the normal row is solved before friction reads its
         // impulse; the other order would still see 0. With mu 0.5 the bound is 1, so the x speed
         // falls from 5 to 4, and the impulse is stored as +1 although it works against the row's
         // direction.
         RowPasses::Run(frame.Frame(), frame.State(), 1);
         // The normal row took 2 in this iteration (starting from 0), so the bound is 2 mu.
         EXPECT_FLOAT_EQ(2.0f, frame.Impulse(normal.header.rowIndex).x);
         EXPECT_FLOAT_EQ(2.0f * mu, frame.Impulse(friction.header.rowIndex).x) << "mu " << mu;
         EXPECT_FLOAT_EQ(5.0f - 2.0f * mu, frame.Velocity(0).linear.x) << "mu " << mu;
       }
     }},
    {"manifold friction without normal impulse stays at zero length; with it, at mu times the sum",
     [] {
       for (const bool withNormal : {false, true}) {
         TestFrame frame = BlockFrame(Counts({kListContactNormalOneBody, kListManifoldFrictionOneBody}));
         auto& friction = frame.Add<ManifoldFrictionRow<kOneBodyRow>>(kListManifoldFrictionOneBody, 0);
         friction.tangents = Diagonal(1, 1, 0);  // t0 = x, t1 = y, no linear twist part
         friction.angularA = Diagonal(0, 0, 1);  // twist about z
         friction.mu = Splat(0.5f);
         if (withNormal) {
           auto& normal = frame.Add<UnilateralRow<kOneBodyRow>>(kListContactNormalOneBody, 0);
           normal.direction = V(0, 0, 1);
           // The link is the distance from the start of the normal row to the friction block's sum
           // slot, counted in vectors of 16 bytes. It needs the block's address, hence the
           // friction row is added first.
           normal.link.link = static_cast<u32>(&friction.normalImpulseSum - reinterpret_cast<Vector4*>(&normal));
         }
         // Stopping everything would take 3 and 1 along the tangents and 2 / 0.5 = 4 about z, a
         // length of about 5.1. The bound applies to the three lanes together, so a normal impulse
         // of 2 leaves a length of 1.
         frame.SetBody(0, 1.0f, Diagonal(0.5f, 0.5f, 0.5f), V(3, 1, -2), V(0, 0, 2));
         const SolverBodyVelocity before = frame.Velocity(0);
         RowPasses::Run(frame.Frame(), frame.State(), 2);
         const Vector4& impulse = frame.Impulse(friction.header.rowIndex);
         if (withNormal) {
           EXPECT_NEAR(0.5f * 2.0f, Length(impulse), 1e-5f);  // the normal row holds 2
           EXPECT_LT(frame.Velocity(0).linear.x, before.linear.x);
         } else {
           EXPECT_EQ(0.0f, Length(impulse));
           ExpectXyz(before.linear, frame.Velocity(0).linear, 0.0f, "linear");
           ExpectXyz(before.angular, frame.Velocity(0).angular, 0.0f, "angular");
         }
       }
     }},
    {"a custom row is one-sided with limits 0 and FLT_MAX, an equality with -FLT_MAX and FLT_MAX",
     [] {
       const struct {
         f32 lower, upper, target, vx, wantVx;
       } rows[] = {
           {0, FLT_MAX, 0, -2, 0},               // pushed: lambda 2
           {0, FLT_MAX, 0, 2, 2},                // would pull: stays at 0
           {-FLT_MAX, FLT_MAX, 1.5f, -2, 1.5f},  // equality towards the target speed
           {-FLT_MAX, FLT_MAX, 1.5f, 2, 1.5f},
       };
       // With inverse mass 1 the impulse wanted is target minus speed, then held within the
       // limits: 0 - 2 = -2 is raised to 0 in the second entry, while the last two pass freely
       // with 3.5 and -0.5.
       for (const auto& r : rows) {
         TestFrame frame = BlockFrame(Counts({kListCustomBlock}));
         auto& block = frame.Add<CustomRowBlock>(kListCustomBlock, 0, 2);
         block.bodyBStatic = 1;
         block.rowCount = 1;
         block.rows[0].linearA = V(1, 0, 0);
         block.rows[0].linearB = V(1, 0, 0);  // ignored: B is static
         block.rows[0].lowerLimit = Splat(r.lower);
         block.rows[0].upperLimit = Splat(r.upper);
         block.rows[0].targetSpeed = Splat(r.target);
         frame.Velocity(0).linear = V(r.vx, 0, 0);
         // B's speed would enter the row through linearB if it were counted: with vx -2 the row
         // would then read 5 and not push at all, instead of applying 2.
         frame.Velocity(2).linear = V(7, 0, 0);
         RowPasses::Run(frame.Frame(), frame.State(), 1);
         EXPECT_FLOAT_EQ(r.wantVx, frame.Velocity(0).linear.x) << r.lower << " " << r.upper << " " << r.vx;
         EXPECT_EQ(7.0f, frame.Velocity(2).linear.x);
       }
       // B's parts are taken as given: linB = +x ties vA.x + vB.x to the target.
       TestFrame frame = BlockFrame(Counts({kListCustomBlock}));
       auto& block = frame.Add<CustomRowBlock>(kListCustomBlock, 0, 1);
       block.rowCount = 1;
       block.rows[0].linearA = V(1, 0, 0);
       block.rows[0].linearB = V(1, 0, 0);
       block.rows[0].lowerLimit = Splat(-FLT_MAX);
       block.rows[0].upperLimit = Splat(FLT_MAX);
       frame.Velocity(0).linear = V(1, 0, 0);
       frame.Velocity(1).linear = V(1, 0, 0);
       // The row starts at speed 1 + 1 = 2 against inverse masses 1 + 0.5, so the impulse is -2 /
       // 1.5 = -4/3. A ends at 1 - 4/3 = -1/3 and B at 1 - 2/3 = 1/3.
       RowPasses::Run(frame.Frame(), frame.State(), 1);
       EXPECT_NEAR(0.0f, frame.Velocity(0).linear.x + frame.Velocity(1).linear.x, 1e-6f);
       EXPECT_NEAR(-4.0f / 3.0f, block.rows[0].impulse.x, 1e-6f);
     }},
    {"the hinge's angular impulse is the row's own: prepare applies only the point impulse",
     [] {
       TestFrame frame = BlockFrame(Counts({kListHingeTwoBodies}));
       auto& row = frame.Add<HingeRow<kTwoBodyRow>>(kListHingeTwoBodies, 0, 1);
       row.leverA = LeverRows(V(0, 0, 1));  // rA = (0, 0, 1)
       row.leverB = LeverRows(V(0, 0, 1));  // rB = (0, 0, -1)
       // Axis z: p = x, q = y; row i of the basis is (0, p_i, q_i).
       row.basisA.r0 = V(0, 1, 0);
       row.basisA.r1 = V(0, 0, 1);
       row.basisA.r2 = V(0, 0, 0);
       // B's basis carries the opposite signs, so one angular impulse turns the two bodies against
       // each other and the row measures wA - wB.
       row.basisB.r0 = V(0, -1, 0);
       row.basisB.r1 = V(0, 0, -1);
       row.basisB.r2 = V(0, 0, 0);
       row.angularBias = V(0, 0.1f, -0.2f, 0);
       frame.Impulse(row.header.rowIndex) = V(0.5f, 0.3f, 0);
       RowPasses::Prepare(frame.Frame(), frame.State());
       // Only the point impulse P: vA = mA P, wA = IA (rA x P), vB = -mB P, wB = IB (-rB x P).
       ExpectXyz(V(0.5f, 0.3f, 0), frame.Velocity(0).linear, 1e-6f, "A linear");
       // rA x P is (-0.3, 0.5, 0); A's inverse inertia of 0.5 halves it, and B's of 2 doubles the
       // same product.
       ExpectXyz(V(-0.15f, 0.25f, 0), frame.Velocity(0).angular, 1e-6f, "A angular");
       ExpectXyz(V(-0.25f, -0.15f, 0), frame.Velocity(1).linear, 1e-6f, "B linear");
       ExpectXyz(V(-0.6f, 1.0f, 0), frame.Velocity(1).angular, 1e-6f, "B angular");
       ExpectXyz(V(0.5f, 0.3f, 0), frame.Impulse(row.header.rowIndex), 0.0f, "impulse array");

       // One iteration already has to meet the angular targets, so nothing within it may disturb
       // the relative spin after the angular part is solved.
       RowPasses::Iterate(frame.Frame(), frame.State());
       const Vector4& wA = frame.Velocity(0).angular;
       const Vector4& wB = frame.Velocity(1).angular;
       EXPECT_NEAR(-0.1f, wA.x - wB.x, 1e-6f);  // p . (wA - wB) = -bp
       EXPECT_NEAR(0.2f, wA.y - wB.y, 1e-6f);   // q . (wA - wB) = -bq
       // Lanes y and z belong to p and q, matching the columns of the basis; x and w have no axis
       // and must stay 0.
       EXPECT_EQ(0.0f, row.angularImpulse.x);
       EXPECT_NE(0.0f, row.angularImpulse.y);
       EXPECT_NE(0.0f, row.angularImpulse.z);
       EXPECT_EQ(0.0f, row.angularImpulse.w);
     }},
    {"singular blocks invert to zero and apply nothing",
     [] {
       // Bodies 2 and 3 have no inverse mass or inertia, so the effective mass of every row here
       // is 0. Dividing by it would put infinities or NaN into the impulses and, through them,
       // into the velocities.
       TestFrame frame = BlockFrame(Counts({kListPointTwoBodies, kListAngularMotorOneBody, kListHingeTwoBodies,
                                            kListManifoldFrictionTwoBodies, kListContactNormalTwoBodies}));
       auto& point = frame.Add<PointRow<kTwoBodyRow>>(kListPointTwoBodies, 2, 3);
       point.leverA = LeverRows(V(1, 2, 3));
       point.leverB = LeverRows(V(-1, 0, 1));
       point.bias = V(1, 1, 1, FLT_MAX);
       auto& motor = frame.Add<PointRow<kOneBodyRow>>(kListAngularMotorOneBody, 3);
       motor.leverA = Diagonal(1, 1, 1);
       motor.bias = V(1, 1, 1, FLT_MAX);
       auto& hinge = frame.Add<HingeRow<kTwoBodyRow>>(kListHingeTwoBodies, 2, 3);
       hinge.leverA = LeverRows(V(0, 0, 1));
       hinge.basisA.r0 = V(0, 1, 0);
       hinge.basisA.r1 = V(0, 0, 1);
       hinge.pointBias = V(1, 1, 1);
       hinge.angularBias = V(0, 1, 1);
       auto& friction = frame.Add<ManifoldFrictionRow<kTwoBodyRow>>(kListManifoldFrictionTwoBodies, 2, 3);
       friction.tangents = Diagonal(1, 1, 0);
       friction.angularA = Diagonal(0, 0, 1);
       friction.mu = Splat(1);
       auto& normal = frame.Add<UnilateralRow<kTwoBodyRow>>(kListContactNormalTwoBodies, 2, 3);
       normal.link.link = static_cast<u32>(&friction.normalImpulseSum - reinterpret_cast<Vector4*>(&normal));
       // A bias of -5 asks for a push, as the biases above ask for corrections, so the zero
       // results cannot come from rows that had nothing to do.
       normal.bias = Splat(-5);
       frame.Velocity(2).linear = V(1, 2, 3);  // kinematic bodies in motion
       frame.Velocity(3).angular = V(0, 0, 4);
       const SolverBodyVelocity two = frame.Velocity(2);
       const SolverBodyVelocity three = frame.Velocity(3);
       RowPasses::Run(frame.Frame(), frame.State(), 3);
       EXPECT_TRUE(IsZero(point.inverseMass));
       EXPECT_TRUE(IsZero(motor.inverseMass));
       EXPECT_TRUE(IsZero(hinge.pointInverseMass));
       EXPECT_TRUE(IsZero(hinge.angularInverseMass));
       EXPECT_TRUE(IsZero(friction.inverseMass));
       ExpectXyz(two.linear, frame.Velocity(2).linear, 0.0f, "body 2");
       ExpectXyz(three.angular, frame.Velocity(3).angular, 0.0f, "body 3");
       EXPECT_TRUE(AllFinite(frame, 4));
     }},
    {"a manifold friction twist entry of 0 inverts to 0, the tangential block still inverted",
     [] {
       TestFrame frame = BlockFrame(Counts({kListContactNormalOneBody, kListManifoldFrictionOneBody}));
       auto& friction = frame.Add<ManifoldFrictionRow<kOneBodyRow>>(kListManifoldFrictionOneBody, 0);
       friction.tangents = Diagonal(1, 1, 0);  // no angular parts at all: K_twist = 0
       friction.mu = Splat(1);
       auto& normal = frame.Add<UnilateralRow<kOneBodyRow>>(kListContactNormalOneBody, 0);
       normal.direction = V(0, 0, 1);
       normal.link.link = static_cast<u32>(&friction.normalImpulseSum - reinterpret_cast<Vector4*>(&normal));
       // With inverse mass 0.5 the tangential entries are 0.5 and invert to 2. Stopping the slide
       // takes an impulse of size 2 x (0.5, 0.25) = (1, 0.5), while the spin of 3 has no inverse
       // mass to act through.
       frame.SetBody(0, 0.5f, Diagonal(0.5f, 0.5f, 0.5f), V(0.5f, -0.25f, -10), V(0, 0, 3));
       RowPasses::Run(frame.Frame(), frame.State(), 1);
       EXPECT_FLOAT_EQ(2.0f, friction.inverseMass.r0.x);
       EXPECT_FLOAT_EQ(2.0f, friction.inverseMass.r1.y);
       // The twist entry is handled on its own: treating the whole matrix as singular would lose
       // the two tangents as well.
       EXPECT_EQ(0.0f, friction.inverseMass.r2.z);
       // The sliding stops (the bound, 10, is far away); the spin is left alone.
       ExpectXyz(V(0, 0, 0), frame.Velocity(0).linear, 1e-6f, "linear");
       ExpectXyz(V(0, 0, 3), frame.Velocity(0).angular, 0.0f, "angular");
       EXPECT_EQ(0.0f, frame.Impulse(friction.header.rowIndex).z);
     }},
};

TEST(BlockRows, Cases) {
  for (const auto& c : kBlockCases) {
    SCOPED_TRACE(c.what);
    c.run();
  }
}

// A rigid point row between two free bodies with full inverse inertia tensors reaches
// row velocity = -bias.
TEST(BlockRows, PointRowConverges) {
  TestFrame frame(Counts({kListPointTwoBodies}), 2);
  Matrix33 inertiaA = Diagonal(0.8f, 1.2f, 0.6f);
  // Off-diagonal entries are set in pairs, because an inverse inertia tensor is symmetric.
  inertiaA.r0.y = inertiaA.r1.x = 0.1f;
  inertiaA.r1.z = inertiaA.r2.y = -0.15f;
  Matrix33 inertiaB = Diagonal(2.0f, 1.5f, 2.5f);
  inertiaB.r0.z = inertiaB.r2.x = 0.3f;
  frame.SetBody(0, 0.7f, inertiaA, V(1, -2, 0.5f), V(0.3f, 1.1f, -0.4f));
  frame.SetBody(1, 0.4f, inertiaB, V(-0.5f, 0.2f, 1.5f), V(-1, 0.2f, 0.7f));
  const Vector4 rA = V(0.4f, -0.3f, 0.9f);
  const Vector4 rB = V(-0.6f, 0.5f, -0.2f);
  auto& row = frame.Add<PointRow<kTwoBodyRow>>(kListPointTwoBodies, 0, 1);
  row.leverA = LeverRows(rA);
  // The lever of B goes in negated, which gives B's part of the row the opposite sign to A's.
  row.leverB = LeverRows(V(-rB.x, -rB.y, -rB.z));
  row.bias = V(0.1f, -0.2f, 0.05f, FLT_MAX);
  frame.Impulse(row.header.rowIndex) = V(0.2f, 0.1f, -0.3f);

  RowPasses::Run(frame.Frame(), frame.State(), 20);
  const SolverBodyVelocity& a = frame.Velocity(0);
  const SolverBodyVelocity& b = frame.Velocity(1);
  const Vector4 atA = Cross(a.angular, rA);
  const Vector4 atB = Cross(b.angular, rB);
  for (u32 lane = 0; lane < 3; ++lane) {
    // The anchor speeds are rebuilt from cross products, not from the row's matrices, so a wrong
    // sign in LeverRows would show. The targets are -0.1, 0.2 and -0.05.
    const f32 velocity = a.linear[lane] + atA[lane] - b.linear[lane] - atB[lane];
    EXPECT_NEAR(-row.bias[lane], velocity, 1e-4f) << lane;
  }
}

}  // namespace
