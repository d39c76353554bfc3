/*
 * Checks the prepare and iterate passes of one-dimensional solver rows on small hand-built frames
 * whose results can be worked out on paper. A case builds a frame with bodies 0 to 3, adds rows to
 * its lists, fills in directions, biases and carried impulses, then runs the passes and reads
 * velocities, impulses and negInvMass back. Prepare has to come before Iterate, since it computes
 * negInvMass and applies the carried impulse; Run does both for a number of iterations. The cases
 * sit in a table of functions that one test walks, and they share nothing but the helpers.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "motion/solver/rowpasses.h"
#include "motion/solver/tests/testframe.h"

namespace {

using namespace Motion;
using namespace Motion::SolverTest;

// Bodies 0 and 1 move (inverse masses 1 and 0.5, inverse inertia 0.5 and 2); bodies 2
// and 3 are fixed (zero records).
TestFrame OneDimensionalFrame(const std::array<u32, kRowListCount>& counts) {
  TestFrame frame(counts, 4);
  frame.SetBody(0, 1.0f, Diagonal(0.5f, 0.5f, 0.5f));
  frame.SetBody(1, 0.5f, Diagonal(2, 2, 2));
  return frame;
}

// Lane 3 is not compared, so a case that cares about it checks it separately. A tolerance of 0
// demands equal values.
void ExpectVector(const Vector4& want, const Vector4& got, f32 tolerance, const char* what) {
  for (u32 lane = 0; lane < 3; ++lane) EXPECT_NEAR(want[lane], got[lane], tolerance) << what << " lane " << lane;
}

// The snapshot decides how many bodies are checked, so a body left out of it can change unnoticed.
// Take it after the velocities are set and before the passes run.
void ExpectUnchanged(TestFrame& frame, const std::vector<SolverBodyVelocity>& before) {
  for (u32 body = 0; body < before.size(); ++body) {
    ExpectVector(before[body].linear, frame.Velocity(body).linear, 0.0f, "linear velocity");
    ExpectVector(before[body].angular, frame.Velocity(body).angular, 0.0f, "angular velocity");
  }
}

std::vector<SolverBodyVelocity> Velocities(TestFrame& frame, u32 bodies) {
  std::vector<SolverBodyVelocity> out;
  for (u32 body = 0; body < bodies; ++body) out.push_back(frame.Velocity(body));
  return out;
}

// The lambdas capture nothing, which lets them convert to plain function pointers; a case
// therefore has to build its own frame.
const struct {
  const char* what;
  void (*run)();
} kOneDimensionalCases[] = {
    {"a unilateral row whose bodies separate faster than -bias keeps its impulse at 0",
     [] {
       TestFrame frame = OneDimensionalFrame(Counts({kListContactNormalTwoBodies}));
       auto& row = frame.Add<UnilateralRow<kTwoBodyRow>>(kListContactNormalTwoBodies, 0, 1);
       row.direction = V(0, 0, 1);
       row.angularA = V(0.5f, 0, 0);
       row.angularB = V(0, -0.5f, 0);
       // The row asks for an impulse of -(3 - 1) / K. K = 1 + 0.5 + 0.5 * 0.25 + 2 * 0.25 = 2.125,
       // so that is about -0.94, and the clamp at 0 discards it.
       row.bias = Splat(-1.0f);
       frame.Velocity(0).linear = V(0, 0, 3);  // u = 3 > -bias = 1
       const auto before = Velocities(frame, 2);
       RowPasses::Run(frame.Frame(), frame.State(), 3);
       EXPECT_EQ(0.0f, frame.Impulse(row.header.rowIndex).x);
       ExpectUnchanged(frame, before);
     }},
    {"a link adds the new impulse to its slot; link 0 writes nothing",
     [] {
       TestFrame frame = OneDimensionalFrame(Counts({kListContactNormalOneBody}, 2));
       auto& linked = frame.Add<UnilateralRow<kOneBodyRow>>(kListContactNormalOneBody, 0);
       linked.direction = V(0, 0, 1);  // K = 1
       linked.link.link = frame.SlotsFromRowToSpare(&linked, 0);
       frame.SpareSlot(0) = Splat(1.0f);
       frame.Impulse(linked.header.rowIndex) = Splat(0.25f);
       frame.Velocity(0).linear = V(0, 0, -2.0f);
       RowPasses::Prepare(frame.Frame(), frame.State());  // warm start: vz = -1.75
       RowPasses::Iterate(frame.Frame(), frame.State());  // lambda' = 0.25 + 1.75 = 2, a change of 1.75
       EXPECT_FLOAT_EQ(2.0f, frame.Impulse(linked.header.rowIndex).x);
       // The slot started at 1 and receives the whole new impulse 2, giving 3; adding the change
       // of 1.75 would give 2.75.
       for (u32 lane = 0; lane < 4; ++lane) EXPECT_FLOAT_EQ(3.0f, frame.SpareSlot(0)[lane]) << lane;

       // The second row: link 0, and a non-zero second word must not make it write
       // into its own header.
       auto& unlinked = frame.Add<UnilateralRow<kOneBodyRow>>(kListContactNormalOneBody, 0);
       unlinked.direction = V(0, 0, 1);
       unlinked.link.linkHigh = 1;
       // The first row still carries impulse 2, so its warm start cancels this -2 and neither row
       // finds anything left to correct. The first row's slot still grows by 2 in this pass.
       frame.Velocity(0).linear = V(0, 0, -2.0f);
       RowPasses::Prepare(frame.Frame(), frame.State());
       // The copy is taken after Prepare, which writes negInvMass into the records, so that a
       // difference can come from Iterate alone.
       const std::vector<Vector4> rows = frame.RowStorage();
       RowPasses::Iterate(frame.Frame(), frame.State());
       std::vector<Vector4> expected = rows;
       // The spare slots are the tail of the row storage, so slot 0 lies kSpareSlots before the
       // end.
       const u32 spare = static_cast<u32>(expected.size()) - TestFrame::kSpareSlots;
       expected[spare] = frame.SpareSlot(0);  // only the first row's link target moved
       EXPECT_TRUE(SameBytes(expected, frame.RowStorage()));
     }},
    {"a linear row with maxImpulse FLT_MAX is an unbounded equality row",
     [] {
       TestFrame frame = OneDimensionalFrame(Counts({kListLinearRigidOneBody}));
       auto& row = frame.Add<LinearRow<kOneBodyRow, kRigidRow>>(kListLinearRigidOneBody, 0);
       row.direction = V(1, 0, 0);
       // K = 1 and the velocity is 2, so the wanted change is -(2 + 0.5) = -2.5, which FLT_MAX
       // leaves uncut.
       row.bias = V(0.5f, 0.5f, 0.5f, FLT_MAX);
       frame.Velocity(0).linear = V(2, 0, 0);
       RowPasses::Run(frame.Frame(), frame.State(), 1);
       EXPECT_FLOAT_EQ(-0.5f, frame.Velocity(0).linear.x);  // -bias after one iteration
       // Lane 3 of the bias slot is maxImpulse, not bias: every lane took -2.5.
       for (u32 lane = 0; lane < 4; ++lane) EXPECT_FLOAT_EQ(-2.5f, frame.Impulse(row.header.rowIndex)[lane]) << lane;
     }},
    {"a finite maxImpulse bounds each iteration's change, not the accumulated impulse",
     [] {
       TestFrame frame = OneDimensionalFrame(Counts({kListLinearRigidTwoBodies}));
       // Body 2 has inverse mass 0, so K is 1 from body 0 alone.
       auto& row = frame.Add<LinearRow<kTwoBodyRow, kRigidRow>>(kListLinearRigidTwoBodies, 0, 2);
       row.direction = V(1, 0, 0);
       row.bias = V(0, 0, 0, 0.5f);
       frame.Velocity(0).linear = V(2, 0, 0);
       // The iterations want -2, then -1.5, then -1, and get -0.5 each time: the sum is -1.5 and
       // the speed falls from 2 to 0.5. A bound on the sum would have stopped at -0.5 and left the
       // speed at 1.5.
       RowPasses::Run(frame.Frame(), frame.State(), 3);
       EXPECT_FLOAT_EQ(0.5f, frame.Velocity(0).linear.x);
       for (u32 lane = 0; lane < 4; ++lane) EXPECT_FLOAT_EQ(-1.5f, frame.Impulse(row.header.rowIndex)[lane]) << lane;
     }},
    {"a direction of length 2 puts |d|^2 = 4 into the effective mass",
     [] {
       TestFrame frame = OneDimensionalFrame(Counts({kListLinearRigidTwoBodies, kListCastContactTwoBodies}));
       auto& linear = frame.Add<LinearRow<kTwoBodyRow, kRigidRow>>(kListLinearRigidTwoBodies, 0, 1);
       // K = 4 * (1 + 0.5) = 6, with no angular parts.
       linear.direction = V(0, 2, 0);
       auto& unilateral = frame.Add<UnilateralRow<kTwoBodyRow>>(kListCastContactTwoBodies, 0, 1);
       unilateral.direction = V(0, 0, -2);
       // K = 4 * (1 + 0.5) + 0.5 = 6.5; the sign of the direction drops out because it enters
       // squared.
       unilateral.angularA = V(1, 0, 0);  // + 0.5
       RowPasses::Prepare(frame.Frame(), frame.State());
       for (u32 lane = 0; lane < 4; ++lane) {  // rigid linear and unilateral rows: splat
         EXPECT_FLOAT_EQ(-1.0f / 6.0f, linear.negInvMass[lane]) << lane;
         EXPECT_FLOAT_EQ(-1.0f / 6.5f, unilateral.negInvMass[lane]) << lane;
       }
     }},
    {"soft rows add their softness to K and clear lane 3",
     [] {
       TestFrame frame =
           OneDimensionalFrame(Counts({kListLinearSoftOneBody, kListLinearSoftTwoBodies, kListAngularSoftOneBody,
                                       kListAngularSoftTwoBodies, kListAngularRigidTwoBodies}));
       auto& linear = frame.Add<LinearRow<kOneBodyRow, kSoftRow>>(kListLinearSoftOneBody, 0);
       linear.direction = V(1, 0, 0);
       linear.softness = Splat(0.25f);  // K = 1 + 0.25
       auto& linearTwo = frame.Add<LinearRow<kTwoBodyRow, kSoftRow>>(kListLinearSoftTwoBodies, 0, 1);
       linearTwo.direction = V(1, 0, 0);
       linearTwo.softness = Splat(0.5f);  // K = 1 + 0.5 + 0.5
       auto& angular = frame.Add<AngularRow<kOneBodyRow, kSoftRow>>(kListAngularSoftOneBody, 0);
       angular.angularA = V(0, 0, 1);
       angular.softness = Splat(0.5f);  // K = 0.5 + 0.5
       auto& angularTwo = frame.Add<AngularRow<kTwoBodyRow, kSoftRow>>(kListAngularSoftTwoBodies, 0, 1);
       angularTwo.angularA = V(0, 0, 1);
       angularTwo.angularB = V(0, 0, -1);
       angularTwo.softness = Splat(1.5f);  // K = 0.5 + 2 + 1.5
       auto& rigid = frame.Add<AngularRow<kTwoBodyRow, kRigidRow>>(kListAngularRigidTwoBodies, 0, 1);
       rigid.angularA = V(0, 0, 1);
       rigid.angularB = V(0, 0, -1);  // K = 2.5
       RowPasses::Prepare(frame.Frame(), frame.State());
       // The references point into the records, so they show what Prepare wrote. The wanted values
       // are -1 / K, for example -1 / 1.25 = -0.8.
       const struct {
         const Vector4& negInvMass;
         f32 want;
       } rows[] = {{linear.negInvMass, -0.8f},
                   {linearTwo.negInvMass, -0.5f},
                   {angular.negInvMass, -1.0f},
                   {angularTwo.negInvMass, -0.25f},
                   {rigid.negInvMass, -0.4f}};
       for (const auto& r : rows) {
         ExpectVector(Splat(r.want), r.negInvMass, 1e-6f, "negInvMass");
         // The rigid angular row is checked along with the soft ones because its lane 3 is cleared
         // too.
         EXPECT_EQ(0.0f, r.negInvMass.w);
       }
     }},
    {"warm start applies the carried impulse and leaves the impulse array alone",
     [] {
       TestFrame frame = OneDimensionalFrame(
           Counts({kListJointLimitTwoBodies, kListLinearRigidTwoBodies, kListAngularRigidTwoBodies}));
       auto& limit = frame.Add<UnilateralRow<kTwoBodyRow>>(kListJointLimitTwoBodies, 0, 1);
       limit.direction = V(0, 0, 1);
       limit.angularA = V(1, 0, 0);
       limit.angularB = V(0, 1, 0);
       auto& linear = frame.Add<LinearRow<kTwoBodyRow, kRigidRow>>(kListLinearRigidTwoBodies, 0, 1);
       linear.direction = V(1, 0, 0);
       auto& angular = frame.Add<AngularRow<kTwoBodyRow, kRigidRow>>(kListAngularRigidTwoBodies, 0, 1);
       angular.angularA = V(0, 0, 1);
       angular.angularB = V(0, 0, -1);
       // The velocities are still zero, so what Prepare leaves in the bodies is the warm start
       // alone.
       frame.Impulse(limit.header.rowIndex) = Splat(0.5f);
       frame.Impulse(linear.header.rowIndex) = Splat(-1.0f);
       frame.Impulse(angular.header.rowIndex) = Splat(2.0f);
       RowPasses::Prepare(frame.Frame(), frame.State());
       // A: v += lambda mA d, w += IA lambda aA; B: v -= lambda mB d, w += IB lambda aB.
       ExpectVector(V(-1.0f, 0, 0.5f), frame.Velocity(0).linear, 1e-6f, "A linear");
       // x is 0.5 * 0.5 from the limit row and z is 0.5 * 2 from the angular row, the first factor
       // being A's inverse inertia.
       ExpectVector(V(0.25f, 0, 1.0f), frame.Velocity(0).angular, 1e-6f, "A angular");
       // B takes the opposite linear impulse: x = -(-1) * 0.5 and z = -0.5 * 0.5. Its angular
       // change is not negated, as angularB carries its own sign.
       ExpectVector(V(0.5f, 0, -0.25f), frame.Velocity(1).linear, 1e-6f, "B linear");
       ExpectVector(V(0, 1.0f, -4.0f), frame.Velocity(1).angular, 1e-6f, "B angular");
       EXPECT_EQ(0.5f, frame.Impulse(limit.header.rowIndex).y);
       EXPECT_EQ(-1.0f, frame.Impulse(linear.header.rowIndex).z);
       EXPECT_EQ(2.0f, frame.Impulse(angular.header.rowIndex).w);
     }},
    {"K not above 1e-12 gives negInvMass 0 and the row applies nothing",
     [] {
       TestFrame frame = OneDimensionalFrame(Counts({kListContactNormalTwoBodies, kListLinearRigidTwoBodies,
                                                     kListAngularSoftTwoBodies, kListCastContactOneBody}));
       // Both bodies fixed.
       auto& fixed = frame.Add<UnilateralRow<kTwoBodyRow>>(kListContactNormalTwoBodies, 2, 3);
       fixed.direction = V(0, 0, 1);
       fixed.angularA = V(1, 0, 0);
       fixed.bias = Splat(-1.0f);
       // No direction and no angular parts between moving bodies (a hinge motor row's form).
       auto& empty = frame.Add<LinearRow<kTwoBodyRow, kRigidRow>>(kListLinearRigidTwoBodies, 0, 1);
       // Both bodies can move, but with no direction and no angular parts K is still 0. The bias
       // of 3 is then multiplied by 0 and not by an infinite 1 / K.
       empty.bias = V(3, 3, 3, FLT_MAX);
       auto& emptySoft = frame.Add<AngularRow<kTwoBodyRow, kSoftRow>>(kListAngularSoftTwoBodies, 0, 1);
       emptySoft.bias = Splat(3);
       auto& fixedOne = frame.Add<UnilateralRow<kOneBodyRow>>(kListCastContactOneBody, 3);
       fixedOne.direction = V(1, 0, 0);
       // With a non-zero negInvMass this bias would ask for a push, so here the zero mass is
       // tested and not the clamp at 0.
       fixedOne.bias = Splat(-1.0f);
       frame.Velocity(0).linear = V(1, 2, 3);
       frame.Velocity(3).linear = V(0, 0, -5);  // a kinematic body moving: still never changed
       const auto before = Velocities(frame, 4);
       RowPasses::Run(frame.Frame(), frame.State(), 4);
       for (const Vector4* n : {&fixed.negInvMass, &empty.negInvMass, &emptySoft.negInvMass, &fixedOne.negInvMass})
         for (u32 lane = 0; lane < 4; ++lane) EXPECT_EQ(0.0f, (*n)[lane]) << lane;
       ExpectUnchanged(frame, before);
       // Four lists with one row each take the impulse indices 0 to 3.
       for (u32 index = 0; index < 4; ++index) EXPECT_EQ(0.0f, frame.Impulse(index).x) << index;
     }},
};

TEST(OneDimensionalRows, Cases) {
  for (const auto& c : kOneDimensionalCases) {
    // A failed expectation does not end the loop, so the trace names the case it belongs to.
    SCOPED_TRACE(c.what);
    c.run();
  }
}

}  // namespace
