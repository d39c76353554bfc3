/*
 * Turns each joint of an island into solver rows in two passes that must agree. CountJointRows
 * tallies how many rows of which list a joint needs; BuildJointRows then appends those rows to the
 * frame's lists. The builder takes both bodies' transforms into a JointSetup, works out anchors,
 * levers and angles in world space, and hands them to the row writers, which choose the one-body
 * or two-body form. AppendRow is the step they share: it advances the list's count and takes the
 * next row index. A joint's state and descriptor must stay unchanged between the passes.
 */
#include "motion/solver/jointrows.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "motion/joints/castcontactjoint.h"
#include "motion/joints/customjoint.h"
#include "motion/joints/joints.h"
#include "motion/runtime/ellipse.h"
#include "motion/world/body.h"
#include "motion/world/rigidbody.h"

namespace Motion {

// Scalar three-lane helpers of the joint builders (fourth lanes kept 0). A named
// namespace keeps them apart from the other files of the folder's unity build.
namespace JointMath {

Vector4 Vec(f32 x, f32 y, f32 z) { return Vector4{x, y, z, 0.0f}; }
// Fills the fourth lane too, unlike Vec and the helpers built on it. The row writers use it to
// spread one scalar over all lanes of a bias or softness.
Vector4 Splat(f32 s) { return Vector4{s, s, s, s}; }
Vector4 Add(const Vector4& a, const Vector4& b) { return Vec(a.x + b.x, a.y + b.y, a.z + b.z); }
Vector4 Sub(const Vector4& a, const Vector4& b) { return Vec(a.x - b.x, a.y - b.y, a.z - b.z); }
Vector4 Scale(const Vector4& a, f32 s) { return Vec(a.x * s, a.y * s, a.z * s); }
Vector4 Neg(const Vector4& a) { return Vec(-a.x, -a.y, -a.z); }
f32 Dot(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector4 Cross(const Vector4& a, const Vector4& b) {
  return Vec(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
f32 Length(const Vector4& a) { return std::sqrt(Dot(a, a)); }
// The vector scaled to unit length; a zero vector stays zero.
Vector4 Normalize(const Vector4& a) {
  const f32 length = Length(a);
  return length > 0.0f ? Scale(a, 1.0f / length) : Vec(0, 0, 0);
}
// A body-local vector in the world: p.x r0 + p.y r1 + p.z r2.
Vector4 Rotate(const Matrix33& r, const Vector4& p) {
  return Add(Add(Scale(r.r0, p.x), Scale(r.r1, p.y)), Scale(r.r2, p.z));
}
// The right-handed turn of v about the unit axis by angle.
Vector4 Turn(const Vector4& axis, f32 angle, const Vector4& v) {
  // Rodrigues' formula: v cos + (axis x v) sin + axis (axis . v)(1 - cos). It holds for a unit
  // axis alone; for axis z, v = x and a quarter turn, the first and last terms vanish and the
  // result is y.
  const f32 c = std::cos(angle);
  const f32 s = std::sin(angle);
  return Add(Add(Scale(v, c), Scale(Cross(axis, v), s)), Scale(axis, Dot(axis, v) * (1.0f - c)));
}
// The rotation m followed by a turn about the axis.
Matrix33 TurnRows(const Vector4& axis, f32 angle, const Matrix33& m) {
  Matrix33 out;
  // The rows of a matrix are the images of the body axes (see Rotate), so turning each row applies
  // the turn after m.
  out.r0 = Turn(axis, angle, m.r0);
  out.r1 = Turn(axis, angle, m.r1);
  out.r2 = Turn(axis, angle, m.r2);
  return out;
}
// For a rotation the transpose is the inverse, which is how BuildSpherical turns a reversed
// joint's motor target round.
Matrix33 TransposedRows(const Matrix33& m) {
  Matrix33 out;
  out.r0 = Vec(m.r0.x, m.r1.x, m.r2.x);
  out.r1 = Vec(m.r0.y, m.r1.y, m.r2.y);
  out.r2 = Vec(m.r0.z, m.r1.z, m.r2.z);
  return out;
}
// Rows e_i x r: the lever matrix of a point row.
Matrix33 LeverRows(const Vector4& r) {
  // Combined the way Rotate combines rows, these give w.x r0 + w.y r1 + w.z r2 = w x r, the
  // velocity that an angular velocity w adds at lever r. Negating r therefore gives the opposite
  // body's part.
  Matrix33 m;
  m.r0 = Cross(Vec(1, 0, 0), r);
  m.r1 = Cross(Vec(0, 1, 0), r);
  m.r2 = Cross(Vec(0, 0, 1), r);
  return m;
}
Matrix33 ScaledIdentity(f32 s) {
  Matrix33 m;
  m.r0 = Vec(s, 0, 0);
  m.r1 = Vec(0, s, 0);
  m.r2 = Vec(0, 0, s);
  return m;
}
Matrix33 NegRows(const Matrix33& m) {
  Matrix33 out;
  out.r0 = Neg(m.r0);
  out.r1 = Neg(m.r1);
  out.r2 = Neg(m.r2);
  return out;
}
Vector4 QuatMul(const Vector4& a, const Vector4& b) {
  // Vector parts: a.w b + b.w a + a x b. Add leaves w at 0, so the scalar part has to be written
  // afterwards.
  Vector4 q = Add(Add(Scale(b, a.w), Scale(a, b.w)), Cross(a, b));
  q.w = a.w * b.w - Dot(a, b);
  return q;
}

}  // namespace JointMath

using namespace JointMath;

f32 AngleAbout(const Vector4& axis, const Vector4& a, const Vector4& b) {
  // The signed angle in [-pi, pi] of the right-handed turn about the axis that carries b onto a,
  // not a onto b: with axis z, a = y and b = x the result is +pi/2. Swapping a and b negates it,
  // which the builders use for reversed joints. The axis must be unit length, because it scales
  // the sine argument but not the cosine one; a and b may share any common scale.
  return std::atan2(Dot(a, Cross(axis, b)), Dot(a, b));
}

u16 JointSolverIndex(const Body* body) {
  // Index 0 stands for a null body and for one that does not move, so neither is addressed by its
  // indexInIsland.
  return body && body->state->IsMoving() ? body->indexInIsland : u16{0};
}

namespace {

// Both the counting pass and SetUp decide between one-body and two-body rows with this test, which
// keeps them on the same lists.
bool JointBodySimulated(const Body* body) { return body && body->state->IsMoving(); }

// One side of a joint as its builder reads it: a null body is the fixed world frame.
struct JointSide {
  Body* body = nullptr;
  // The defaults are the world frame itself: with identity rotation and zero origin a local anchor
  // is already a world point, so builders need no null check for the geometry.
  Matrix33 rotation = ScaledIdentity(1.0f);
  Vector4 origin = Vec(0, 0, 0);
  Vector4 localCentre = Vec(0, 0, 0);

  // The anchor in the world and the lever from the centre of mass to it.
  Vector4 Anchor(const Vector4& local) const { return Add(Rotate(rotation, local), origin); }
  // Equals Anchor(local) - WorldCentre(), but without the origin, so no precision is lost by
  // subtracting two large world positions.
  Vector4 Lever(const Vector4& local) const { return Rotate(rotation, Sub(local, localCentre)); }
  Vector4 Axis(const Vector4& local) const { return Rotate(rotation, local); }
  Vector4 WorldCentre() const { return Anchor(localCentre); }
};

// Reads a body's pose once. The centre of mass stays zero unless it is asked for and the body is
// rigid; the kind test must come before the cast, since other kinds are not RigidBody objects.
JointSide JointSideOf(Body* body, bool takeCentre) {
  JointSide side;
  side.body = body;
  if (!body) return side;
  side.rotation = body->transform.rotation;
  side.origin = Vec(body->transform.translation.x, body->transform.translation.y, body->transform.translation.z);
  if (takeCentre && body->state->kind == BodyKind::kRigid) {
    const Vector4& c = static_cast<const RigidBody*>(body)->centerOfMass;
    side.localCentre = Vec(c.x, c.y, c.z);
  }
  return side;
}

// Both sides and the row context of one joint.
struct JointSetup {
  JointSide a;
  JointSide b;
  JointRowContext context;
};

JointSetup SetUp(Constraint& joint, SolverFrame& frame) {
  // The key holds the bodies in stored order, which can differ from the creator's order. Builders
  // of joints with a reversed flag have to undo that themselves.
  Body* bodyA = joint.key.first;
  Body* bodyB = joint.key.second;
  const bool twoBody = JointBodySimulated(bodyB);
  JointSetup s;
  s.a = JointSideOf(bodyA, true);
  // A one-body row takes B's centre of mass as zero.
  s.b = JointSideOf(bodyB, twoBody);
  // The choice of row form is made here once, and all writers follow context.twoBody.
  s.context = JointRowContext::Make(frame, JointSolverIndex(bodyA), JointSolverIndex(bodyB), twoBody);
  return s;
}

// Claims the next slot of a list and returns it zeroed with its header filled. The two-body list
// directly follows its one-body list, hence the + 1; the custom block has a single list for both
// cases. The list must already have room, so every call here needs a matching count in
// CountJointRows.
template <class Row>
Row& AppendRow(const JointRowContext& c, u32 oneBodyList) {
  SolverFrame& frame = *c.frame;
  const u32 list = oneBodyList + (c.twoBody && oneBodyList != kListCustomBlock ? 1u : 0u);
  Row& row = frame.ListRows<Row>(list)[frame.listCount[list]++];
  // Writers leave out the fields they do not use, such as the direction of an angle limit row, and
  // rely on these being zero.
  std::memset(static_cast<void*>(&row), 0, sizeof(Row));
  row.header.bodyA = c.bodyA;
  row.header.bodyB = c.bodyB;
  row.header.rowIndex = frame.TakeRowIndex();
  return row;
}

// The limit on the impulse travels in the fourth lane of the bias, so a three-lane bias and its
// cap share one vector.
Vector4 BiasWithMax(const Vector4& bias, f32 maxImpulse) {
  Vector4 v = bias;
  v.w = maxImpulse;
  return v;
}

// The soft-row terms: softness = h / (c + k / (n h)) and the error factor f / (f + c)
// with f = k / (n h); at a vanishing step the stiffness itself and 0.4.
struct SoftTerms {
  f32 softness;
  f32 factor;
};
SoftTerms SoftFor(const JointRowContext& c, f32 stiffness, f32 damping) {
  // c.h is the inverse step, so a value near zero would make the division by n h below blow up.
  if (std::fabs(c.h) <= 1e-6f) return {stiffness, 0.4f};
  // For example k = 600, c = 10, n = 10 and h = 60 give f = 600 / 600 = 1 and sum = 11, so the
  // softness is 60 / 11 = 5.45 and the error factor 1 / 11 = 0.09. An iteration count of 0 is
  // taken as 1 to keep the divisor nonzero.
  const f32 f = stiffness / (static_cast<f32>(std::max(c.iterations, 1u)) * c.h);
  const f32 sum = f + damping;
  // A spring of no stiffness and no damping pushes nothing (its softness is infinite).
  return {c.h / sum, sum > 0.0f ? f / sum : 0.0f};
}

// One side of an angle limit. With sign -1 and offset max, d is max - x; with sign +1 and offset
// -min, d is x - min. In both cases d is the room left and turns negative past the limit.
template <RowBodies kBodies>
Vector4* LimitRowOf(const JointRowContext& c, const Vector4& u, f32 x, f32 sign, f32 offset) {
  auto& row = AppendRow<UnilateralRow<kBodies>>(c, kListJointLimitOneBody);
  const f32 d = offset + sign * x;
  // Inside the limit the whole remaining room may be used up in one step; past it a share beta of
  // the error is corrected. With h = 60, d = 0.2 gives 12, and d = -0.1 with beta 0.4 gives -2.4.
  row.bias = Splat(d >= 0.0f ? d * c.h : c.beta * d * c.h);
  row.angularA = Scale(u, sign);
  if constexpr (kBodies == kTwoBodyRow) row.angularB = Scale(u, -sign);
  return reinterpret_cast<Vector4*>(&row);
}

// Writes the scalar bias to all four lanes, so this kind of row carries no impulse cap; a capped
// angular row goes through LinearRowOf instead (see HingeMotorRow).
template <RowBodies kBodies, RowStiffness kStiffness>
Vector4* AngularRowOf(const JointRowContext& c, const Vector4& u, f32 bias, f32 softness) {
  auto& row = AppendRow<AngularRow<kBodies, kStiffness>>(
      c, kStiffness == kSoftRow ? kListAngularSoftOneBody : kListAngularRigidOneBody);
  row.bias = Splat(bias);
  row.angularA = u;
  if constexpr (kBodies == kTwoBodyRow) row.angularB = Neg(u);
  // The rigid form is written without a softness, so the branch has to be resolved at compile
  // time. The same holds for the B fields of the one-body forms.
  if constexpr (kStiffness == kSoftRow) row.softness = Splat(softness);
  return reinterpret_cast<Vector4*>(&row);
}

template <RowBodies kBodies, RowStiffness kStiffness>
Vector4* LinearRowOf(const JointRowContext& c, const Vector4& direction, const Vector4& bias, f32 maxImpulse,
                     const Vector4& angularA, const Vector4& angularB, f32 softness) {
  auto& row = AppendRow<LinearRow<kBodies, kStiffness>>(
      c, kStiffness == kSoftRow ? kListLinearSoftOneBody : kListLinearRigidOneBody);
  row.bias = BiasWithMax(bias, maxImpulse);
  row.direction = direction;
  row.angularA = angularA;
  if constexpr (kBodies == kTwoBodyRow) row.angularB = angularB;
  if constexpr (kStiffness == kSoftRow) row.softness = Splat(softness);
  return reinterpret_cast<Vector4*>(&row);
}

// Takes the list as a parameter because linear limits and cast contacts share this row layout but
// live in different lists.
template <RowBodies kBodies>
Vector4* UnilateralOf(const JointRowContext& c, u32 oneBodyList, f32 bias, const Vector4& direction,
                      const Vector4& angularA, const Vector4& angularB) {
  auto& row = AppendRow<UnilateralRow<kBodies>>(c, oneBodyList);
  row.bias = Splat(bias);
  row.direction = direction;
  row.angularA = angularA;
  if constexpr (kBodies == kTwoBodyRow) row.angularB = angularB;
  return reinterpret_cast<Vector4*>(&row);
}

// Shared by point rows and the spherical motor: three scalar rows in one, with a lever matrix per
// body.
template <RowBodies kBodies>
Vector4* PointRowOf(const JointRowContext& c, u32 oneBodyList, const Vector4& bias, f32 maxImpulse,
                    const Matrix33& leverA, const Matrix33& leverB) {
  auto& row = AppendRow<PointRow<kBodies>>(c, oneBodyList);
  row.bias = BiasWithMax(bias, maxImpulse);
  row.leverA = leverA;
  if constexpr (kBodies == kTwoBodyRow) row.leverB = leverB;
  return reinterpret_cast<Vector4*>(&row);
}

Vector4* Unilateral(const JointRowContext& c, u32 oneBodyList, f32 bias, const Vector4& direction,
                    const Vector4& angularA, const Vector4& angularB) {
  return c.twoBody ? UnilateralOf<kTwoBodyRow>(c, oneBodyList, bias, direction, angularA, angularB)
                   : UnilateralOf<kOneBodyRow>(c, oneBodyList, bias, direction, angularA, angularB);
}

}  // namespace

JointRowContext JointRowContext::Make(SolverFrame& frame, u16 bodyA, u16 bodyB, bool twoBody) {
  JointRowContext c;
  c.frame = &frame;
  c.bodyA = bodyA;
  c.bodyB = bodyB;
  c.twoBody = twoBody;
  c.h = frame.inverseDt;
  c.dt = frame.dt;
  // Rows scaled by beta correct position error only in the velocity pass mode; in the others their
  // bias from such error is zero. Writers that use 0.4 or a soft factor directly keep their
  // correction in each mode.
  c.beta = frame.PassMode() == SolverFrame::kPassModeVelocity ? 0.4f : 0.0f;
  c.iterations = frame.IterationCount();
  return c;
}

namespace JointRowWriters {

Vector4* LimitRow(const JointRowContext& c, const Vector4& u, f32 x, f32 sign, f32 offset) {
  return c.twoBody ? LimitRowOf<kTwoBodyRow>(c, u, x, sign, offset) : LimitRowOf<kOneBodyRow>(c, u, x, sign, offset);
}

// Holds direction a onto b about u. The bias is zero once they line up; at h = 60 and beta 0.4 an
// error of 0.1 rad gives 2.4.
Vector4* AngularRigidRow(const JointRowContext& c, const Vector4& u, const Vector4& a, const Vector4& b) {
  const f32 bias = c.beta * c.h * AngleAbout(u, a, b);
  return c.twoBody ? AngularRowOf<kTwoBodyRow, kRigidRow>(c, u, bias, 0.0f)
                   : AngularRowOf<kOneBodyRow, kRigidRow>(c, u, bias, 0.0f);
}

Vector4* AngularSoftRow(const JointRowContext& c, const Vector4& u, const Vector4& a, const Vector4& b,
                        f32 stiffness, f32 damping) {
  const SoftTerms soft = SoftFor(c, stiffness, damping);
  // The share of the error comes from the spring terms instead of beta, so a softer spring pulls
  // back more slowly.
  const f32 bias = soft.factor * c.h * AngleAbout(u, a, b);
  return c.twoBody ? AngularRowOf<kTwoBodyRow, kSoftRow>(c, u, bias, soft.softness)
                   : AngularRowOf<kOneBodyRow, kSoftRow>(c, u, bias, soft.softness);
}

Vector4* LinearRigidRow(const JointRowContext& c, const Vector4& u, const Vector4& pA, const Vector4& pB,
                        const Vector4& rA, const Vector4& rB) {
  // Equal to 0.4 h times the offset of pA from pB along u. An offset of 0.01 at h = 60 gives 0.24.
  // The factor is fixed and does not follow the pass mode, unlike in PointRowFor.
  const Vector4 bias = Splat(-0.4f * c.h * Dot(u, Sub(pB, pA)));
  // The velocity of A's anchor along u is u . (w x rA) = w . (rA x u), which gives this angular
  // part; B's part has the opposite sign because the row measures A relative to B.
  const Vector4 angA = Cross(rA, u);
  const Vector4 angB = Neg(Cross(rB, u));
  return c.twoBody ? LinearRowOf<kTwoBodyRow, kRigidRow>(c, u, bias, FLT_MAX, angA, angB, 0.0f)
                   : LinearRowOf<kOneBodyRow, kRigidRow>(c, u, bias, FLT_MAX, angA, angB, 0.0f);
}

// Same geometry as LinearRigidRow, with error share and softness taken from stiffness and damping.
// The impulse is not capped.
Vector4* LinearSoftRow(const JointRowContext& c, const Vector4& u, const Vector4& pA, const Vector4& pB,
                       const Vector4& rA, const Vector4& rB, f32 stiffness, f32 damping) {
  const SoftTerms soft = SoftFor(c, stiffness, damping);
  const Vector4 bias = Splat(-soft.factor * c.h * Dot(u, Sub(pB, pA)));
  const Vector4 angA = Cross(rA, u);
  const Vector4 angB = Neg(Cross(rB, u));
  return c.twoBody ? LinearRowOf<kTwoBodyRow, kSoftRow>(c, u, bias, FLT_MAX, angA, angB, soft.softness)
                   : LinearRowOf<kOneBodyRow, kSoftRow>(c, u, bias, FLT_MAX, angA, angB, soft.softness);
}

// Keeps x, the offset of pA from pB along u, between min and max. Both rows are appended even when
// x is well inside the range, because the counting pass reserves two for each limited axis.
void LinearLimitPair(const JointRowContext& c, const Vector4& u, const Vector4& pA, const Vector4& pB,
                     const Vector4& rA, const Vector4& rB, f32 min, f32 max) {
  // The levers meet at the midpoint of the two anchors.
  const Vector4 half = Scale(Sub(pB, pA), 0.5f);
  // rA + half runs from A's centre to the midpoint and rB - half from B's centre to the same
  // point. Both bodies are then pushed at one place, so opposite impulses add no turning moment
  // when the anchors are apart.
  const Vector4 leverA = Add(rA, half);
  const Vector4 leverB = Sub(rB, half);
  const f32 x = Dot(u, Sub(pA, pB));
  // Here o is the overshoot, positive outside the limit, the reverse of d in LimitRowOf. With min
  // = -0.5 and h = 60, x = 0 gives o = -0.5 and bias 30, while x = -0.6 gives o = 0.1 and bias
  // -2.4 at beta 0.4.
  auto biasOf = [&](f32 o) { return o > 0.0f ? -c.beta * c.h * o : -c.h * o; };
  const Vector4 down = Neg(u);
  Unilateral(c, kListJointLimitOneBody, biasOf(min - x), u, Cross(leverA, u), Neg(Cross(leverB, u)));
  Unilateral(c, kListJointLimitOneBody, biasOf(x - max), down, Cross(leverA, down), Neg(Cross(leverB, down)));
}

// An angular motor in the shape of a linear row: the direction is zero and the axis fills the
// angular parts. The linear row is used because its bias carries an impulse cap in w.
// CountJointRows therefore counts the hinge motor under the linear rigid lists.
Vector4* HingeMotorRow(const JointRowContext& c, const Vector4& u, f32 speed, f32 maxImpulse) {
  const Vector4 bias = Splat(-speed);
  const Vector4 zero = Vec(0, 0, 0);
  return c.twoBody ? LinearRowOf<kTwoBodyRow, kRigidRow>(c, zero, bias, maxImpulse, u, Neg(u), 0.0f)
                   : LinearRowOf<kOneBodyRow, kRigidRow>(c, zero, bias, maxImpulse, u, Neg(u), 0.0f);
}

// Drives all three angular axes towards a target orientation. The error is taken as a quaternion,
// turned into a speed in A's frame, limited in length, and rotated into the world by rowsA.
Vector4* AngularMotorRow(const JointRowContext& c, f32 speedLimit, f32 maxForce, const Matrix33& target,
                         const Matrix33& current, const Matrix33& rowsA) {
  Quaternion qt;
  Quaternion qc;
  qt.SetFromMatrix33(target);
  qc.SetFromMatrix33(current);
  Vector4 t = qt.v;
  // q and -q are the same rotation; taking the target's sign nearer to the current one makes the
  // motor go the short way round.
  if (Dot(t, qc.v) + t.w * qc.v.w < 0.0f) t = Vector4{-t.x, -t.y, -t.z, -t.w};
  const Vector4 conjugate{-qc.v.x, -qc.v.y, -qc.v.z, qc.v.w};
  Vector4 e = QuatMul(conjugate, t);
  const f32 norm = std::sqrt(Dot(e, e) + e.w * e.w);
  // Skipped for a zero quaternion, which would otherwise divide by zero.
  if (norm > 0.0f) e = Vector4{e.x / norm, e.y / norm, e.z / norm, e.w / norm};
  // Rounding can push a component slightly past 1, where asin would return NaN.
  auto asinClamped = [](f32 v) { return std::asin(std::clamp(v, -1.0f, 1.0f)); };
  // A component is the sine of half the angle, hence the factor 2. An error of 0.1 rad about x
  // gives asin(e.x) = 0.05 and, at h = 60, -0.4 * 2 * 60 * 0.05 = -2.4. The sign is negative
  // because the bias holds the wanted speed negated, as in HingeMotorRow.
  const f32 k = -0.4f * 2.0f * c.h;
  Vector4 speed = Vec(k * asinClamped(e.x), k * asinClamped(e.y), k * asinClamped(e.z));
  const f32 length = Length(speed);
  // No division for a motor already at its target.
  if (length > 0.0f && speedLimit < length) speed = Scale(speed, speedLimit / length);
  const Vector4 bias = Rotate(rowsA, speed);
  const f32 maxImpulse = c.dt * maxForce;
  // Identity and negated identity in place of levers make the point row act on the relative
  // angular velocity itself.
  return c.twoBody ? PointRowOf<kTwoBodyRow>(c, kListAngularMotorOneBody, bias, maxImpulse, ScaledIdentity(1.0f),
                                             ScaledIdentity(-1.0f))
                   : PointRowOf<kOneBodyRow>(c, kListAngularMotorOneBody, bias, maxImpulse, ScaledIdentity(1.0f),
                                             ScaledIdentity(-1.0f));
}

// Holds two anchors together in all three directions with a single row. Passing -rB gives B's
// lever matrix the opposite sign, so the row sees the anchors' relative velocity.
Vector4* PointRowFor(const JointRowContext& c, const Vector4& pA, const Vector4& pB, const Vector4& rA,
                     const Vector4& rB) {
  const Vector4 bias = Scale(Sub(pA, pB), c.beta * c.h);
  return c.twoBody
             ? PointRowOf<kTwoBodyRow>(c, kListPointOneBody, bias, FLT_MAX, LeverRows(rA), LeverRows(Neg(rB)))
             : PointRowOf<kOneBodyRow>(c, kListPointOneBody, bias, FLT_MAX, LeverRows(rA), LeverRows(Neg(rB)));
}

}  // namespace JointRowWriters


// ---------------------------------------------------------------- counting

namespace {

bool AxisRigid(const SixDofAxis& axis) { return axis.stiffness >= kRigidStiffness; }
// Decides whether three linear rows collapse into one point row. Counting and building both ask
// this function, so a change here reaches both passes at once.
bool LinearAxesAllLockedRigid(const SixDofDesc& d) {
  for (u32 i = 0; i < 3; ++i)
    if (d.axes[i].freedom != SixDofFreedom::kLocked || !AxisRigid(d.axes[i])) return false;
  return true;
}
// A freedom outside 0 to 2 counts and builds as free, so that the build pass writes
// exactly the rows the counting pass counted.
bool AxisActive(const SixDofAxis& axis) {
  return axis.freedom == SixDofFreedom::kLocked || axis.freedom == SixDofFreedom::kLimited;
}

}  // namespace

// Adds one joint's needs to the running counts without clearing them. Each case must mirror the
// matching Build function: a row appended without being counted would run past its list's room.
void CountJointRows(const Constraint& joint, u32 counts[kRowListCount]) {
  const u32 two = JointBodySimulated(joint.key.second) ? 1u : 0u;
  switch (joint.GetKind()) {
    case JointKind::kPointToPoint:
      counts[kListPointOneBody + two] += 1;
      break;
    case JointKind::kSixDof: {
      const SixDofDesc& d = static_cast<const SixDofJoint&>(joint).descriptor;
      if (LinearAxesAllLockedRigid(d)) {
        counts[kListPointOneBody + two] += 1;
      } else {
        // A locked axis takes one row, a limited one takes two (one per side), and a free one
        // none.
        for (u32 i = 0; i < 3; ++i) {
          const SixDofAxis& axis = d.axes[i];
          if (axis.freedom == SixDofFreedom::kLocked)
            counts[(AxisRigid(axis) ? kListLinearRigidOneBody : kListLinearSoftOneBody) + two] += 1;
          else if (axis.freedom == SixDofFreedom::kLimited)
            counts[kListJointLimitOneBody + two] += 2;
        }
      }
      for (u32 i = 3; i < 6; ++i) {
        const SixDofAxis& axis = d.axes[i];
        if (axis.freedom == SixDofFreedom::kLocked)
          counts[(AxisRigid(axis) ? kListAngularRigidOneBody : kListAngularSoftOneBody) + two] += 1;
        else if (axis.freedom == SixDofFreedom::kLimited)
          counts[kListJointLimitOneBody + two] += 2;
      }
      break;
    }
    case JointKind::kHinge:
      counts[kListHingeOneBody + two] += 1;
      counts[kListJointLimitOneBody + two] += 2;
      // The motor row is counted here under the linear rigid lists, where HingeMotorRow puts it.
      if (static_cast<const HingeJoint&>(joint).descriptor.motorMode != 0) counts[kListLinearRigidOneBody + two] += 1;
      break;
    case JointKind::kCustom:
      // No + two: the custom block has one list, and whether B is static is stored in the block.
      counts[kListCustomBlock] += 1;
      break;
    case JointKind::kSpherical: {
      const SphericalDesc& d = static_cast<const SphericalJoint&>(joint).descriptor;
      counts[kListPointOneBody + two] += 1;
      // One row for the swing cone, plus four for the twist: two limits about each of the two main
      // axes.
      counts[kListJointLimitOneBody + two] += d.useTwistLimit ? 5 : 1;
      if (d.motorEnabled) counts[kListAngularMotorOneBody + two] += 1;
      break;
    }
    case JointKind::kCastContact:
      counts[kListCastContactOneBody + two] += 1;
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------- builders

namespace {

using namespace JointRowWriters;

void BuildPointToPoint(PointToPointJoint& joint, const JointSetup& s) {
  PointRowFor(s.context, s.a.Anchor(joint.pivotA), s.b.Anchor(joint.pivotB), s.a.Lever(joint.pivotA),
              s.b.Lever(joint.pivotB));
}

void BuildHinge(HingeJoint& joint, const JointSetup& s) {
  const HingeDesc& d = joint.descriptor;
  const JointRowContext& c = s.context;
  const Vector4 pA = s.a.Anchor(d.anchorA);
  const Vector4 pB = s.b.Anchor(d.anchorB);
  const Vector4 rA = s.a.Lever(d.anchorA);
  const Vector4 rB = s.b.Lever(d.anchorB);
  const Vector4 aA = s.a.Axis(d.axisA);
  const Vector4 aB = s.b.Axis(d.axisB);
  const Vector4 sA = s.a.Axis(d.secondaryAxisA);
  const Vector4 sB = s.b.Axis(d.secondaryAxisB);
  // The hinge angle is the turn about B's axis that carries B's secondary axis onto A's, so it is
  // zero when the two coincide.
  const f32 theta = AngleAbout(aB, sA, sB);

  // The block: the anchors held together and the axes kept parallel about p and q.
  const Vector4 pointBias = Scale(Sub(pA, pB), c.beta * c.h);
  const Vector4 p = sA;
  const Vector4 q = Cross(aA, sA);
  Matrix33 basis;
  // Rotate(basis, w) gives (0, p . w, q . w): the turning about the two directions across the
  // hinge axis. The x lane stays 0, which leaves turning about the axis itself free, and
  // angularBias uses the same lanes.
  basis.r0 = Vec(0, p.x, q.x);
  basis.r1 = Vec(0, p.y, q.y);
  basis.r2 = Vec(0, p.z, q.z);
  // The cross product vanishes when the axes are parallel and otherwise points along the turn that
  // separates them.
  const Vector4 e = Scale(Cross(aB, aA), c.beta * c.h);
  const Vector4 angularBias = Vec(0, Dot(p, e), Dot(q, e));
  // Generic over the row type because the one-body and two-body rows are distinct types; B's
  // fields are set outside it, where they exist.
  auto fill = [&](auto& row) {
    row.pointBias = pointBias;
    row.leverA = LeverRows(rA);
    row.basisA = basis;
    row.angularBias = angularBias;
    row.angularImpulse = Vec(0, 0, 0);
  };
  if (c.twoBody) {
    auto& row = AppendRow<HingeRow<kTwoBodyRow>>(c, kListHingeOneBody);
    fill(row);
    row.leverB = LeverRows(Neg(rB));
    row.basisB = NegRows(basis);
  } else {
    fill(AppendRow<HingeRow<kOneBodyRow>>(c, kListHingeOneBody));
  }

  // The limits; a reversed joint limits the creator's angle, -theta.
  if (!joint.reversed) {
    // The rooms are max - theta and theta - min.
    LimitRow(c, aB, theta, -1.0f, d.maxAngle);
    LimitRow(c, aB, theta, 1.0f, -d.minAngle);
  } else {
    // With -theta between min and max, theta lies between -max and -min. For min = -0.5, max = 1
    // and theta = 0.2 the rooms are 0.5 - 0.2 = 0.3 and 0.2 + 1 = 1.2.
    LimitRow(c, aB, theta, -1.0f, -d.minAngle);
    LimitRow(c, aB, theta, 1.0f, d.maxAngle);
  }

  if (d.motorMode != 0) {
    f32 target = joint.GetClampedMotorTarget();
    if (joint.reversed) target = -target;
    // Mode 2 takes the target as a speed; any other nonzero mode takes it as an angle to be
    // reached within one step, up to the maximum speed. A target of 1.0 at theta = 0.9 and h = 60
    // asks for 6 rad/s before the clamp. motorMaxSpeed must not be negative, as std::clamp needs
    // ordered bounds.
    const f32 speed =
        d.motorMode == 2 ? target : std::clamp((target - theta) * c.h, -d.motorMaxSpeed, d.motorMaxSpeed);
    HingeMotorRow(c, aB, speed, c.dt * d.motorMaxForce);
    if (s.a.body) s.a.body->NotifyHooks(BodyEvent::kWakeRequest);
  }
}

void BuildCustom(CustomJoint& joint, const JointSetup& s) {
  auto& block = AppendRow<CustomRowBlock>(s.context, kListCustomBlock);
  block.bodyBStatic = joint.bodyBStatic;
  // The block holds a fixed number of rows; rows of the joint beyond that are left out.
  block.rowCount = std::min(joint.rowCount, kCustomBlockRows);
  for (u32 i = 0; i < block.rowCount; ++i) {
    const CustomJointRow& in = joint.rows[i];
    CustomRow& out = block.rows[i];
    const Vector4 linearA = Vec(in.linearA[0], in.linearA[1], in.linearA[2]);
    const Vector4 angularA = Vec(in.angularA[0], in.angularA[1], in.angularA[2]);
    const Vector4 linearB = Vec(in.linearB[0], in.linearB[1], in.linearB[2]);
    const Vector4 angularB = Vec(in.angularB[0], in.angularB[1], in.angularB[2]);
    // The rows are in the creator's order; the block follows the stored one.
    out.linearA = joint.reversed ? linearB : linearA;
    out.angularA = joint.reversed ? angularB : angularA;
    out.linearB = joint.reversed ? linearA : linearB;
    out.angularB = joint.reversed ? angularA : angularB;
    out.targetSpeed = Splat(in.targetSpeed);
    out.lowerLimit = Splat(in.lowerLimit);
    out.upperLimit = Splat(in.upperLimit);
    // The solve starts from the impulse the joint supplies, not from zero.
    out.impulse = Splat(in.initialImpulse);
  }
}

void BuildCastContact(CastContactJoint& joint, const JointSetup& s, f32 penetrationSlop) {
  const JointRowContext& c = s.context;
  const Vector4 pA = s.a.Anchor(joint.pivotA);
  const Vector4 pB = s.b.Anchor(joint.pivotB);
  const Vector4 normal = Vec(joint.normal.x, joint.normal.y, joint.normal.z);
  // Positive when pA lies beyond pB along the normal. With separation -0.03, slop 0.01 and h = 60
  // the bias is 0.02 * 60 = 1.2; by the sign rule of the limit rows, that is room left.
  const f32 separation = Dot(normal, Sub(pA, pB));
  const Vector4 direction = Neg(normal);
  const Vector4 middle = Scale(Add(pA, pB), 0.5f);
  // Both levers run to the midpoint of the two anchors, as in LinearLimitPair. When B does not
  // move its local centre is zero, so WorldCentre is B's origin.
  const Vector4 leverA = Sub(middle, s.a.WorldCentre());
  const Vector4 leverB = Sub(middle, s.b.WorldCentre());
  Unilateral(c, kListCastContactOneBody, -(separation + penetrationSlop) * c.h, direction, Cross(leverA, direction),
             Neg(Cross(leverB, direction)));
}

void BuildSixDof(SixDofJoint& joint, const JointSetup& s) {
  const SixDofDesc& d = joint.descriptor;
  const JointRowContext& c = s.context;
  const Vector4 pA = s.a.Anchor(d.anchorA);
  const Vector4 pB = s.b.Anchor(d.anchorB);
  const Vector4 rA = s.a.Lever(d.anchorA);
  const Vector4 rB = s.b.Lever(d.anchorB);

  if (LinearAxesAllLockedRigid(d)) {
    PointRowFor(c, pA, pB, rA, rB);
  } else {
    // The linear axes belong to the creator's bodyA, which is the stored B when the joint is
    // reversed.
    const Vector4 axes[3] = {
        joint.reversed ? s.b.Axis(d.axisXB) : s.a.Axis(d.axisXA),
        joint.reversed ? s.b.Axis(d.axisYB) : s.a.Axis(d.axisYA),
        joint.reversed ? s.b.Axis(d.axisZB) : s.a.Axis(d.axisZA),
    };
    for (u32 i = 0; i < 3; ++i) {
      const SixDofAxis& axis = d.axes[i];
      if (axis.freedom == SixDofFreedom::kLocked) {
        if (AxisRigid(axis))
          LinearRigidRow(c, axes[i], pA, pB, rA, rB);
        else
          LinearSoftRow(c, axes[i], pA, pB, rA, rB, axis.stiffness, axis.damping);
      } else if (axis.freedom == SixDofFreedom::kLimited) {
        LinearLimitPair(c, axes[i], pA, pB, rA, rB, axis.limitMin, axis.limitMax);
      }
    }
  }

  bool angular = false;
  for (u32 i = 3; i < 6; ++i) angular = angular || AxisActive(d.axes[i]);
  // With all three angular axes free the frames below would go unused.
  if (!angular) return;
  // X1 and Y1 from the frame of the creator's bodyB, Z2 and Y2 from the creator's bodyA.
  const bool r = joint.reversed != 0;
  const Vector4 x1 = r ? s.a.Axis(d.axisXA) : s.b.Axis(d.axisXB);
  const Vector4 y1 = r ? s.a.Axis(d.axisYA) : s.b.Axis(d.axisYB);
  const Vector4 z2 = r ? s.b.Axis(d.axisZB) : s.a.Axis(d.axisZA);
  const Vector4 y2 = r ? s.b.Axis(d.axisYB) : s.a.Axis(d.axisYA);
  Vector4 m;
  Vector4 k;
  // Builds m across x1 and z2, and k across m and z2. When the two frames coincide, k = x1 and m =
  // y1 = y2, so all three angles are zero. Within about 0.8 degrees of parallel, z2 x x1 is too
  // short to give a reliable direction, and y1 supplies it instead.
  if (std::fabs(Dot(x1, z2)) < 0.9999f) {
    m = Normalize(Cross(z2, x1));
    k = Normalize(Cross(m, z2));
  } else {
    k = Normalize(Cross(y1, z2));
    m = Normalize(Cross(z2, k));
  }
  struct AngularAxis {
    Vector4 axis, a, b;
  };
  // Rows 0 to 2 match axes 3 to 5: turns about x1, m and z2. In each, a is fixed to the stored A's
  // side and b to B's. Swapping them for a reversed joint keeps the angle as A's turn relative to
  // B, which is the sense the rows act in.
  const AngularAxis rows[3] = {
      r ? AngularAxis{x1, y1, m} : AngularAxis{x1, m, y1},
      r ? AngularAxis{m, x1, k} : AngularAxis{m, k, x1},
      r ? AngularAxis{z2, m, y2} : AngularAxis{z2, y2, m},
  };
  for (u32 i = 0; i < 3; ++i) {
    const SixDofAxis& axis = d.axes[3 + i];
    const AngularAxis& row = rows[i];
    if (axis.freedom == SixDofFreedom::kLimited) {
      const f32 angle = AngleAbout(row.axis, row.a, row.b);
      LimitRow(c, row.axis, angle, -1.0f, axis.limitMax);
      LimitRow(c, row.axis, angle, 1.0f, -axis.limitMin);
    } else if (axis.freedom == SixDofFreedom::kLocked) {
      if (AxisRigid(axis))
        AngularRigidRow(c, row.axis, row.a, row.b);
      else
        AngularSoftRow(c, row.axis, row.a, row.b, axis.stiffness, axis.damping);
    }
  }
}

// The rotation from A's frame into B's: rows RB^T (row i of RA).
Matrix33 RelativeRotation(const Matrix33& ra, const Matrix33& rb) {
  Matrix33 out;
  // Steps from r0 to r1 and r2 by pointer, so the three rows must lie next to each other in this
  // order.
  const Vector4* a = &ra.r0;
  Vector4* o = &out.r0;
  for (u32 i = 0; i < 3; ++i) o[i] = Vec(Dot(rb.r0, a[i]), Dot(rb.r1, a[i]), Dot(rb.r2, a[i]));
  return out;
}

void BuildSpherical(SphericalJoint& joint, const JointSetup& s) {
  const SphericalDesc& d = joint.descriptor;
  const JointRowContext& c = s.context;
  const bool reversed = joint.reversed != 0;
  PointRowFor(c, s.a.Anchor(d.anchorA), s.b.Anchor(d.anchorB), s.a.Lever(d.anchorA), s.b.Lever(d.anchorB));

  // Swing: the axis that turns the main axes apart, with fallbacks before normalising.
  const Vector4 cA = s.a.Axis(d.mainAxisA);
  const Vector4 cB = s.b.Axis(d.mainAxisB);
  const Vector4 sA = s.a.Axis(d.secondaryAxisA);
  const Vector4 sB = s.b.Axis(d.secondaryAxisB);
  Vector4 swingAxis = Cross(cA, cB);
  // With the main axes nearly parallel their cross product has no usable direction, so any axis
  // across cB will do. World x is tried first; if cB itself lies along x, that product vanishes as
  // well and y takes over.
  if (Length(swingAxis) < 1e-4f) swingAxis = Cross(cB, Vec(1, 0, 0));
  if (Length(swingAxis) < 1e-4f) swingAxis = Cross(cB, Vec(0, 1, 0));
  const Vector4 p = Normalize(swingAxis);
  // AngleAbout gives the turn from cB to cA, which is negative about cA x cB; the minus sign makes
  // sigma the swing angle, from 0 to pi.
  const f32 sigma = -AngleAbout(p, cA, cB);
  const f32 a = d.coneLimit1;
  const f32 b = d.coneLimit2;
  // The positivity test comes first so that a / b is not evaluated with a zero b. With half-angles
  // 0.5 and swing 0.3, the row below has 0.2 left.
  if (!(a > 0.0f && b > 0.0f) || std::fabs(a / b - 1.0f) <= 1e-4f) {
    // A circular cone (or a degenerate one, held at its smaller half-angle).
    LimitRow(c, p, std::min(a, b) - sigma, 1.0f, 0.0f);
  } else if (sigma < 1e-5f) {
    // Without a swing there is no direction to look up on the ellipse. A row is still written,
    // with zero bias, since the counting pass reserves one for the swing in each case.
    LimitRow(c, p, 0.0f, 1.0f, 0.0f);
  } else {
    // The swing becomes a 2D point: its length is sigma and its angle is that of the swing axis
    // against the secondary axis in the creator's bodyB frame.
    const f32 phi = reversed ? AngleAbout(cA, sA, p) : AngleAbout(cB, sB, p);
    const f32 px = sigma * std::cos(phi);
    const f32 py = sigma * std::sin(phi);
    f32 ex = 0.0f;
    f32 ey = 0.0f;
    f32 nx = 0.0f;
    f32 ny = 0.0f;
    ClosestPointOnEllipse(px, py, a, b, &ex, &ey);
    EllipseNormal(a, b, ex, ey, &nx, &ny);
    // The offset from the swing point to the ellipse, measured along the normal. For a swing point
    // (0.9, 0), ellipse point (0.8, 0) and normal (1, 0) it is -0.1: past the limit by 0.1.
    const f32 value = (ex - px) * nx + (ey - py) * ny;
    // The sine of the angle between the swing direction and the ellipse normal. On an ellipse's
    // main axes they agree and the turn is 0; elsewhere the row's axis is turned so that it pushes
    // along the normal, not straight back to the centre.
    const f32 turn = std::asin(std::clamp(std::sin(phi) * nx - std::cos(phi) * ny, -1.0f, 1.0f));
    LimitRow(c, Turn(reversed ? cB : cA, turn, p), value, 1.0f, 0.0f);
  }

  if (d.useTwistLimit) {
    // B's secondary axis is carried along by the turn that takes cB onto cA. What angle remains
    // against sA is twist alone, free of swing.
    const Vector4 unswung = Turn(p, AngleAbout(p, cA, cB), sB);
    const f32 tau = AngleAbout(cA, sA, unswung);
    // The rooms are tau + limit and limit - tau: for tau = 0.1 and limit 0.3 they are 0.4 and 0.2.
    // The pair is repeated about cB because the two main axes differ as soon as the joint swings.
    LimitRow(c, cA, tau, 1.0f, d.twistLimit);
    LimitRow(c, cA, tau, -1.0f, d.twistLimit);
    LimitRow(c, cB, tau, 1.0f, d.twistLimit);
    LimitRow(c, cB, tau, -1.0f, d.twistLimit);
  }

  if (d.motorEnabled) {
    // The creator's target turns the creator's bodyA into its bodyB's frame; a reversed
    // joint's stored target is its inverse, and is then held inside the limits.
    const Matrix33 wanted = reversed ? TransposedRows(d.motorTarget) : d.motorTarget;
    Matrix33 target;
    ClampSphericalTargetToLimits(d, wanted, &target);
    // Expressed like the target, as A's frame seen from B, so that the motor compares two
    // rotations of the same kind.
    const Matrix33 current = RelativeRotation(s.a.rotation, s.b.rotation);
    AngularMotorRow(c, d.motorMaxSpeed, d.motorMaxForce, target, current, s.a.rotation);
    if (s.a.body) s.a.body->NotifyHooks(BodyEvent::kWakeRequest);
  }
}

}  // namespace

// Works in B's frame: the target carries A's axes into it. First the swing is pulled back to the
// cone, then the twist into its range; a target inside both is copied unchanged.
void ClampSphericalTargetToLimits(const SphericalDesc& d, const Matrix33& target, Matrix33* clamped) {
  Matrix33 t = target;
  const Vector4 mainB = Vec(d.mainAxisB.x, d.mainAxisB.y, d.mainAxisB.z);
  const Vector4 secondB = Vec(d.secondaryAxisB.x, d.secondaryAxisB.y, d.secondaryAxisB.z);
  const Vector4 main = Rotate(t, d.mainAxisA);
  const Vector4 cross = Cross(main, mainB);
  // Aligned main axes give no swing axis, so B's secondary axis stands in for it.
  const Vector4 w = Length(cross) < 1e-4f ? secondB : Normalize(cross);
  const f32 sigma = AngleAbout(w, mainB, main);  // the turn about w that carries main onto mainB
  const f32 a = d.coneLimit1;
  const f32 b = d.coneLimit2;
  // The smaller half-angle fits inside the cone in every direction, so a swing up to it needs no
  // further test.
  if (sigma > std::min(a, b)) {
    // A direction in the plane of the swing, a quarter turn from the axis w. BuildSpherical
    // measures its angle from the swing axis instead, which is why cosine and sine change places
    // in the radius below.
    const Vector4 quarter = Turn(w, 1.5707964f, mainB);
    const f32 phi = AngleAbout(mainB, secondB, quarter);
    const f32 ca = a * std::cos(phi);
    const f32 sb = b * std::sin(phi);
    // The ellipse's radius at angle phi. With a = 0.4 and b = 0.8 it is 0.32 / 0.4 = 0.8 at phi =
    // 0 and 0.32 / 0.8 = 0.4 at a quarter turn.
    const f32 radius = a * b / std::sqrt(ca * ca + sb * sb);
    // Turned towards mainB until the swing is the cone's radius in that direction.
    if (sigma > radius) t = TurnRows(w, sigma - radius, t);
  }
  if (d.useTwistLimit) {
    // Uses the unclamped target, because sigma is that target's swing; undoing it on the already
    // clamped t would turn too far.
    const Vector4 unswung = Turn(w, sigma, Rotate(target, d.secondaryAxisA));
    const f32 tau = AngleAbout(mainB, secondB, unswung);
    // A turn about the (clamped) main axis changes the twist alone.
    const Vector4 axis = Normalize(Rotate(t, d.mainAxisA));
    // Removes just the excess: tau = 0.5 with limit 0.3 turns by 0.2 and leaves 0.3. For tau =
    // -0.5 the next line turns by -0.2.
    if (tau > d.twistLimit) t = TurnRows(axis, tau - d.twistLimit, t);
    if (tau < -d.twistLimit) t = TurnRows(axis, tau + d.twistLimit, t);
  }
  *clamped = t;
}

// Appends one joint's rows after CountJointRows has counted them. A kind unknown to both switches
// adds nothing in either; a new kind needs a case in both. Of the builders, only the cast contact
// uses penetrationSlop.
void BuildJointRows(Constraint& joint, SolverFrame& frame, f32 penetrationSlop) {
  const JointSetup setup = SetUp(joint, frame);
  switch (joint.GetKind()) {
    case JointKind::kPointToPoint:
      BuildPointToPoint(static_cast<PointToPointJoint&>(joint), setup);
      break;
    case JointKind::kSixDof:
      BuildSixDof(static_cast<SixDofJoint&>(joint), setup);
      break;
    case JointKind::kHinge:
      BuildHinge(static_cast<HingeJoint&>(joint), setup);
      break;
    case JointKind::kCustom:
      BuildCustom(static_cast<CustomJoint&>(joint), setup);
      break;
    case JointKind::kSpherical:
      BuildSpherical(static_cast<SphericalJoint&>(joint), setup);
      break;
    case JointKind::kCastContact:
      BuildCastContact(static_cast<CastContactJoint&>(joint), setup, penetrationSlop);
      break;
    default:
      break;
  }
}

}  // namespace Motion
