// Joint rows: what each joint kind adds to the frame's 25 row lists (the counting pass
// that sizes the frame), and the build pass that writes those rows from the joint's
// stored descriptor and the bodies' current transforms. The row writers that all kinds
// share are exposed for the builders and the tests.
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/math.h"
#include "motion/solver/rows.h"
#include "motion/solver/solverframe.h"

namespace Motion {

class Body;
class Constraint;
struct SphericalDesc;

// The signed angle about axis that carries b onto a: atan2(a . (axis x b), a . b).
f32 AngleAbout(const Vector4& axis, const Vector4& a, const Vector4& b);

// Adds the joint's rows to the list counts. The one-body or two-body lists are chosen as
// the build pass chooses them (the stored bodyB exists and is simulated).
void CountJointRows(const Constraint& joint, u32 counts[kRowListCount]);

// Writes the joint's rows into the frame's lists (each list's fill count grows, every
// row takes the next row index). penetrationSlop is read by cast contacts only.
void BuildJointRows(Constraint& joint, SolverFrame& frame, f32 penetrationSlop);

// The target orientation (rows of the rotation from A's frame to B's) moved into the
// joint's swing cone and twist range.
void ClampSphericalTargetToLimits(const SphericalDesc& desc, const Matrix33& target, Matrix33* clamped);

// The solver index of a body in the rows: its place in the island when it is
// simulated, else 0.
u16 JointSolverIndex(const Body* body);

// What every row writer needs: the frame, the two solver indices, the choice of form
// and the step's factors.
struct JointRowContext {
  SolverFrame* frame;
  u16 bodyA;
  u16 bodyB;
  bool twoBody;
  f32 h;       // 1/dt
  f32 dt;
  f32 beta;    // 0.4 in the velocity pass, else 0
  u32 iterations;

  static JointRowContext Make(SolverFrame& frame, u16 bodyA, u16 bodyB, bool twoBody);
};

// The shared row writers; each fills the header and answers the written row.
namespace JointRowWriters {
// Lists 8 / 9: d = offset + sign x; angular part sign u (B: -sign u).
Vector4* LimitRow(const JointRowContext& c, const Vector4& u, f32 x, f32 sign, f32 offset);
// Lists 18 / 19 and 20 / 21: about u, the angle AngleAbout(u, a, b).
Vector4* AngularRigidRow(const JointRowContext& c, const Vector4& u, const Vector4& a, const Vector4& b);
Vector4* AngularSoftRow(const JointRowContext& c, const Vector4& u, const Vector4& a, const Vector4& b,
                        f32 stiffness, f32 damping);
// Lists 14 / 15 and 16 / 17: along u between the anchors pA and pB with levers rA, rB.
Vector4* LinearRigidRow(const JointRowContext& c, const Vector4& u, const Vector4& pA, const Vector4& pB,
                        const Vector4& rA, const Vector4& rB);
Vector4* LinearSoftRow(const JointRowContext& c, const Vector4& u, const Vector4& pA, const Vector4& pB,
                       const Vector4& rA, const Vector4& rB, f32 stiffness, f32 damping);
// Two rows in lists 8 / 9 that keep u . (pA - pB) within [min, max].
void LinearLimitPair(const JointRowContext& c, const Vector4& u, const Vector4& pA, const Vector4& pB,
                     const Vector4& rA, const Vector4& rB, f32 min, f32 max);
// Lists 14 / 15: drives (wA - wB) . u towards speed with at most maxImpulse per iteration.
Vector4* HingeMotorRow(const JointRowContext& c, const Vector4& u, f32 speed, f32 maxImpulse);
// Lists 12 / 13: drives the relative rotation current (rows) towards target at most
// speedLimit fast; rowsA turns the asked speed into the world.
Vector4* AngularMotorRow(const JointRowContext& c, f32 speedLimit, f32 maxForce, const Matrix33& target,
                         const Matrix33& current, const Matrix33& rowsA);
// Lists 10 / 11: the anchors pA and pB held together.
Vector4* PointRowFor(const JointRowContext& c, const Vector4& pA, const Vector4& pB, const Vector4& rA,
                     const Vector4& rB);
}  // namespace JointRowWriters

}  // namespace Motion
