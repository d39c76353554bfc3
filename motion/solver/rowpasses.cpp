#include "motion/solver/rowpasses.h"

#include <emmintrin.h>

#include <cmath>

#include "motion/solver/rowlanes.h"

namespace Motion::RowPasses {

namespace {

using RowLanes::AddSandwich;
using RowLanes::AddScaledGram;
using RowLanes::ClampSymmetric;
using RowLanes::ClearLane3;
using RowLanes::Dot3;
using RowLanes::Lane0;
using RowLanes::MulRows;
using RowLanes::MulTransposed;
using RowLanes::SplatLane0;
using RowLanes::SplatLane3;

// An effective mass at or below this makes a row apply nothing: -1/K would be
// infinite (both bodies fixed or kinematic, or a row without direction and angular
// parts) and turn the velocities into NaN.
constexpr f32 kRowPassMinEffectiveMass = 1e-12f;

f32 NegativeInverseOrZero(f32 k) { return k > kRowPassMinEffectiveMass ? -1.0f / k : 0.0f; }
f32 InverseOrZero(f32 k) { return k > kRowPassMinEffectiveMass ? 1.0f / k : 0.0f; }

__m128 Negated(__m128 v) { return _mm_sub_ps(_mm_setzero_ps(), v); }

// v += inverse mass x linear; w += inverse inertia x angular.
void ApplyToBody(SolverBodyVelocity& velocity, const SolverBodyMass& mass, __m128 linear, __m128 angular) {
  velocity.linear.Store(_mm_add_ps(velocity.linear.Load(), _mm_mul_ps(mass.inverseMass.Load(), linear)));
  velocity.angular.Store(_mm_add_ps(velocity.angular.Load(), MulRows(mass.inverseInertia, angular)));
}

void ApplyAngularToBody(SolverBodyVelocity& velocity, const SolverBodyMass& mass, __m128 angular) {
  velocity.angular.Store(_mm_add_ps(velocity.angular.Load(), MulRows(mass.inverseInertia, angular)));
}

// Writes the inverse of the effective mass rows k into out (pad lanes 0); a singular
// matrix gives the zero matrix.
void StoreInverse(const __m128 k[3], Matrix33& out) {
  Matrix33 effective;
  effective.r0.Store(k[0]);
  effective.r1.Store(k[1]);
  effective.r2.Store(k[2]);
  out.r0.SetZero();
  out.r1.SetZero();
  out.r2.SetZero();
  out.SetInverse(effective);
}

// --- One-dimensional rows: unilateral, linear, angular and point friction ----------

// The row velocity: d . vA + aA . wA, and -d . vB + aB . wB with a second body.
template <class Row>
__m128 OneDimensionalVelocity(const Row& row, const SolverState& state) {
  const SolverBodyVelocity& a = state.velocities[row.header.bodyA];
  __m128 u = Dot3(row.angularA.Load(), a.angular.Load());
  if constexpr (Row::kHasDirection) u = _mm_add_ps(u, Dot3(row.direction.Load(), a.linear.Load()));
  if constexpr (Row::kTwoBody) {
    const SolverBodyVelocity& b = state.velocities[row.header.bodyB];
    u = _mm_add_ps(u, Dot3(row.angularB.Load(), b.angular.Load()));
    if constexpr (Row::kHasDirection) u = _mm_sub_ps(u, Dot3(row.direction.Load(), b.linear.Load()));
  }
  return u;
}

// Applies an impulse (lane by lane) along the row: A along d and aA, B along -d and aB.
template <class Row>
void ApplyOneDimensional(const Row& row, const SolverState& state, __m128 impulse) {
  const SolverBodyMass& massA = state.masses[row.header.bodyA];
  SolverBodyVelocity& a = state.velocities[row.header.bodyA];
  if constexpr (Row::kHasDirection) {
    ApplyToBody(a, massA, _mm_mul_ps(impulse, row.direction.Load()), _mm_mul_ps(impulse, row.angularA.Load()));
  } else {
    ApplyAngularToBody(a, massA, _mm_mul_ps(impulse, row.angularA.Load()));
  }
  if constexpr (Row::kTwoBody) {
    const SolverBodyMass& massB = state.masses[row.header.bodyB];
    SolverBodyVelocity& b = state.velocities[row.header.bodyB];
    if constexpr (Row::kHasDirection) {
      ApplyToBody(b, massB, Negated(_mm_mul_ps(impulse, row.direction.Load())),
                  _mm_mul_ps(impulse, row.angularB.Load()));
    } else {
      ApplyAngularToBody(b, massB, _mm_mul_ps(impulse, row.angularB.Load()));
    }
  }
}

// K = |d|^2 mA + aA . (IA aA) (+ the same for B) (+ softness); negInvMass = -1/K; then
// the warm start with the carried impulse, which stays in the impulse array.
template <class Row>
void PrepareOneDimensional(Row& row, const SolverState& state) {
  const SolverBodyMass& massA = state.masses[row.header.bodyA];
  const __m128 angularA = row.angularA.Load();
  __m128 k = Dot3(angularA, MulRows(massA.inverseInertia, angularA));
  if constexpr (Row::kHasDirection) {
    const __m128 direction = row.direction.Load();
    const __m128 lengthSquared = Dot3(direction, direction);
    k = _mm_add_ps(k, _mm_mul_ps(lengthSquared, massA.inverseMass.Load()));
    if constexpr (Row::kTwoBody)
      k = _mm_add_ps(k, _mm_mul_ps(lengthSquared, state.masses[row.header.bodyB].inverseMass.Load()));
  }
  if constexpr (Row::kTwoBody) {
    const SolverBodyMass& massB = state.masses[row.header.bodyB];
    const __m128 angularB = row.angularB.Load();
    k = _mm_add_ps(k, Dot3(angularB, MulRows(massB.inverseInertia, angularB)));
  }
  if constexpr (Row::kHasSoftness) k = _mm_add_ps(k, SplatLane0(row.softness.Load()));
  const __m128 negInvMass = _mm_set1_ps(NegativeInverseOrZero(Lane0(k)));
  row.negInvMass.Store(Row::kNegInvMassLane3Cleared ? ClearLane3(negInvMass) : negInvMass);
  ApplyOneDimensional(row, state, SplatLane0(state.impulses[row.header.rowIndex].Load()));
}

// lambda' = max(lambda + n (u + bias), 0); applies the change and, through a set link,
// adds the new impulse to the slot `link` slots after the row's start.
template <RowBodies kBodies>
void IterateRow(UnilateralRow<kBodies>& row, const SolverState& state) {
  Vector4& impulse = state.impulses[row.header.rowIndex];
  const __m128 lambda = SplatLane0(impulse.Load());
  const __m128 error = _mm_add_ps(OneDimensionalVelocity(row, state), row.bias.Load());
  const __m128 next = _mm_max_ps(_mm_add_ps(lambda, _mm_mul_ps(row.negInvMass.Load(), error)), _mm_setzero_ps());
  ApplyOneDimensional(row, state, _mm_sub_ps(next, lambda));
  impulse.Store(next);
  // Only the offset word counts: with it 0 the target would be the row's own header.
  if (row.link.link != 0) {
    Vector4& target = reinterpret_cast<Vector4*>(&row)[row.link.link];
    target.Store(_mm_add_ps(target.Load(), next));
  }
}

// delta = n (u + bias), each lane clamped to [-maxImpulse, +maxImpulse]: the clamp
// bounds one iteration's change, not the accumulated impulse.
template <RowBodies kBodies, RowStiffness kStiffness>
void IterateRow(LinearRow<kBodies, kStiffness>& row, const SolverState& state) {
  Vector4& impulse = state.impulses[row.header.rowIndex];
  const __m128 bias = row.bias.Load();
  // Lanes 0 to 2 of the bias, lane 3 (maxImpulse) replaced by lane 0.
  const __m128 biasXyzx = _mm_shuffle_ps(bias, bias, _MM_SHUFFLE(0, 2, 1, 0));
  const __m128 error = _mm_add_ps(OneDimensionalVelocity(row, state), biasXyzx);
  const __m128 delta = ClampSymmetric(_mm_mul_ps(row.negInvMass.Load(), error), SplatLane3(bias));
  impulse.Store(_mm_add_ps(impulse.Load(), delta));
  ApplyOneDimensional(row, state, delta);
}

// delta = n (aA . wA (+ aB . wB) + bias), unclamped.
template <RowBodies kBodies, RowStiffness kStiffness>
void IterateRow(AngularRow<kBodies, kStiffness>& row, const SolverState& state) {
  Vector4& impulse = state.impulses[row.header.rowIndex];
  const __m128 error = _mm_add_ps(OneDimensionalVelocity(row, state), row.bias.Load());
  const __m128 delta = _mm_mul_ps(row.negInvMass.Load(), error);
  impulse.Store(_mm_add_ps(impulse.Load(), delta));
  ApplyOneDimensional(row, state, delta);
}

// lambda' = clamp(lambda - n u, -bound, +bound) with bound = mu x the normal row's
// impulse as this iteration left it; applies lambda - lambda' along the row.
template <RowBodies kBodies>
void IterateRow(PointFrictionRow<kBodies>& row, const SolverState& state) {
  Vector4& impulse = state.impulses[row.header.rowIndex];
  const __m128 lambda = SplatLane0(impulse.Load());
  const __m128 bound = _mm_mul_ps(row.mu.Load(), SplatLane0(state.impulses[row.normalRow.rowIndex].Load()));
  const __m128 u = OneDimensionalVelocity(row, state);
  const __m128 next = ClampSymmetric(_mm_sub_ps(lambda, _mm_mul_ps(row.negInvMass.Load(), u)), bound);
  ApplyOneDimensional(row, state, _mm_sub_ps(lambda, next));
  impulse.Store(next);
}

template <class Row>
void PrepareRow(Row& row, const SolverState& state) {
  PrepareOneDimensional(row, state);
}

// --- Point rows and angular motors ------------------------------------------------

// vA + CA^T wA (- vB + CB^T wB).
template <class Row>
__m128 PointVelocity(const Row& row, const SolverState& state) {
  const SolverBodyVelocity& a = state.velocities[row.header.bodyA];
  __m128 velocity = _mm_add_ps(a.linear.Load(), MulTransposed(row.leverA, a.angular.Load()));
  if constexpr (Row::kTwoBody) {
    const SolverBodyVelocity& b = state.velocities[row.header.bodyB];
    velocity = _mm_add_ps(_mm_sub_ps(velocity, b.linear.Load()), MulTransposed(row.leverB, b.angular.Load()));
  }
  return velocity;
}

// vA += mA P, wA += IA (CA.P) (vB -= mB P, wB += IB (CB.P)).
template <class Row>
void ApplyPoint(const Row& row, const SolverState& state, __m128 impulse) {
  ApplyToBody(state.velocities[row.header.bodyA], state.masses[row.header.bodyA], impulse,
              MulRows(row.leverA, impulse));
  if constexpr (Row::kTwoBody) {
    ApplyToBody(state.velocities[row.header.bodyB], state.masses[row.header.bodyB], Negated(impulse),
                MulRows(row.leverB, impulse));
  }
}

// K = (mA + mB) I3 + CA^T IA CA (+ CB^T IB CB), inverted into out.
template <class Row>
void PreparePointMass(const Row& row, const SolverState& state, Matrix33& out) {
  const SolverBodyMass& massA = state.masses[row.header.bodyA];
  f32 linearMass = massA.inverseMass.x;
  if constexpr (Row::kTwoBody) linearMass += state.masses[row.header.bodyB].inverseMass.x;
  __m128 k[3] = {_mm_set_ps(0, 0, 0, linearMass), _mm_set_ps(0, 0, linearMass, 0), _mm_set_ps(0, linearMass, 0, 0)};
  AddSandwich(row.leverA, massA.inverseInertia, k);
  if constexpr (Row::kTwoBody) AddSandwich(row.leverB, state.masses[row.header.bodyB].inverseInertia, k);
  StoreInverse(k, out);
}

template <RowBodies kBodies>
void PrepareRow(PointRow<kBodies>& row, const SolverState& state) {
  PreparePointMass(row, state, row.inverseMass);
  ApplyPoint(row, state, ClearLane3(state.impulses[row.header.rowIndex].Load()));
}

// delta = -(inverse K).(row velocity + bias), each lane clamped to maxImpulse.
template <RowBodies kBodies>
void IterateRow(PointRow<kBodies>& row, const SolverState& state) {
  Vector4& impulse = state.impulses[row.header.rowIndex];
  const __m128 bias = row.bias.Load();
  const __m128 error = ClearLane3(_mm_add_ps(PointVelocity(row, state), bias));
  const __m128 delta = ClampSymmetric(Negated(MulRows(row.inverseMass, error)), SplatLane3(bias));
  ApplyPoint(row, state, delta);
  impulse.Store(_mm_add_ps(impulse.Load(), delta));
}

// --- Hinge blocks ----------------------------------------------------------------

// The hinge's point part uses the point-row routines over its lever matrices.
template <RowBodies kBodies>
struct HingePointView {
  static constexpr bool kTwoBody = kBodies == kTwoBodyRow;
  const RowHeader& header;
  const Matrix33& leverA;
  const Matrix33& leverB;

  explicit HingePointView(const HingeRow<kBodies>& row) : header(row.header), leverA(row.leverA), leverB(LeverB(row)) {}
  static const Matrix33& LeverB(const HingeRow<kBodies>& row) {
    if constexpr (kTwoBody) {
      return row.leverB;
    } else {
      return row.leverA;  // not read by the one-body form
    }
  }
};

// wA += IA (MA.angular) (wB += IB (MB.angular)).
template <RowBodies kBodies>
void ApplyHingeAngular(const HingeRow<kBodies>& row, const SolverState& state, __m128 angular) {
  ApplyAngularToBody(state.velocities[row.header.bodyA], state.masses[row.header.bodyA], MulRows(row.basisA, angular));
  if constexpr (kBodies == kTwoBodyRow) {
    ApplyAngularToBody(state.velocities[row.header.bodyB], state.masses[row.header.bodyB],
                       MulRows(row.basisB, angular));
  }
}

template <RowBodies kBodies>
void PrepareRow(HingeRow<kBodies>& row, const SolverState& state) {
  const HingePointView<kBodies> point(row);
  PreparePointMass(point, state, row.pointInverseMass);
  // kp = p . (IA p) (+ p . (IB p)), kq likewise: the diagonal of MA^T IA MA (+ MB^T IB MB).
  __m128 k[3] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
  AddSandwich(row.basisA, state.masses[row.header.bodyA].inverseInertia, k);
  if constexpr (kBodies == kTwoBodyRow) AddSandwich(row.basisB, state.masses[row.header.bodyB].inverseInertia, k);
  Vector4 kp;
  Vector4 kq;
  kp.Store(k[1]);
  kq.Store(k[2]);
  row.angularInverseMass.r0.SetZero();
  row.angularInverseMass.r1.Store(_mm_set_ps(0, 0, InverseOrZero(kp.y), 0));
  row.angularInverseMass.r2.Store(_mm_set_ps(0, InverseOrZero(kq.z), 0, 0));
  ApplyPoint(point, state, ClearLane3(state.impulses[row.header.rowIndex].Load()));
  // The angular impulse is the row's own, zero as built: no warm start across solves.
  ApplyHingeAngular(row, state, row.angularImpulse.Load());
}

template <RowBodies kBodies>
void IterateRow(HingeRow<kBodies>& row, const SolverState& state) {
  const HingePointView<kBodies> point(row);
  Vector4& impulse = state.impulses[row.header.rowIndex];
  const __m128 error = ClearLane3(_mm_add_ps(PointVelocity(point, state), row.pointBias.Load()));
  const __m128 delta = Negated(MulRows(row.pointInverseMass, error));
  ApplyPoint(point, state, delta);
  impulse.Store(_mm_add_ps(impulse.Load(), delta));

  __m128 u = MulTransposed(row.basisA, state.velocities[row.header.bodyA].angular.Load());
  if constexpr (kBodies == kTwoBodyRow)
    u = _mm_add_ps(u, MulTransposed(row.basisB, state.velocities[row.header.bodyB].angular.Load()));
  u = _mm_add_ps(u, row.angularBias.Load());
  const __m128 angularDelta = Negated(MulRows(row.angularInverseMass, u));
  ApplyHingeAngular(row, state, angularDelta);
  row.angularImpulse.Store(_mm_add_ps(row.angularImpulse.Load(), angularDelta));
}

// --- Manifold friction -------------------------------------------------------------

// vA += mA (T.P), wA += IA (GA.P) (vB -= mB (T.P), wB += IB (GB.P)).
template <RowBodies kBodies>
void ApplyManifoldFriction(const ManifoldFrictionRow<kBodies>& row, const SolverState& state, __m128 impulse) {
  const __m128 linear = MulRows(row.tangents, impulse);
  ApplyToBody(state.velocities[row.header.bodyA], state.masses[row.header.bodyA], linear,
              MulRows(row.angularA, impulse));
  if constexpr (kBodies == kTwoBodyRow) {
    ApplyToBody(state.velocities[row.header.bodyB], state.masses[row.header.bodyB], Negated(linear),
                MulRows(row.angularB, impulse));
  }
}

// K = T^T (mA + mB) T + GA^T IA GA (+ GB^T IB GB), keeping the tangential 2 x 2 block
// and the twist entry. The block is inverted within a 3 x 3 whose twist entry is the
// linear mass with the twist's sign; the twist entry of the inverse is 1/|K_twist|,
// or 0 when K_twist is 0.
template <RowBodies kBodies>
void PrepareRow(ManifoldFrictionRow<kBodies>& row, const SolverState& state) {
  const SolverBodyMass& massA = state.masses[row.header.bodyA];
  f32 linearMass = massA.inverseMass.x;
  if constexpr (kBodies == kTwoBodyRow) linearMass += state.masses[row.header.bodyB].inverseMass.x;
  __m128 k[3] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
  AddScaledGram(row.tangents, _mm_set1_ps(linearMass), k);
  AddSandwich(row.angularA, massA.inverseInertia, k);
  if constexpr (kBodies == kTwoBodyRow) AddSandwich(row.angularB, state.masses[row.header.bodyB].inverseInertia, k);
  Vector4 k0;
  Vector4 k1;
  Vector4 k2;
  k0.Store(k[0]);
  k1.Store(k[1]);
  k2.Store(k[2]);
  const f32 twist = k2.z;
  const __m128 block[3] = {_mm_set_ps(0, 0, k0.y, k0.x), _mm_set_ps(0, 0, k1.y, k1.x),
                           _mm_set_ps(0, std::copysign(linearMass, twist), 0, 0)};
  StoreInverse(block, row.inverseMass);
  row.inverseMass.r2.z = InverseOrZero(std::fabs(twist));
  row.normalImpulseSum.SetZero();
  ApplyManifoldFriction(row, state, ClearLane3(state.impulses[row.header.rowIndex].Load()));
}

// P' = P - (inverse K).u, shortened to mu x the normal impulse sum the manifold's
// normal rows left this iteration (the sum is cleared once read).
template <RowBodies kBodies>
void IterateRow(ManifoldFrictionRow<kBodies>& row, const SolverState& state) {
  const SolverBodyVelocity& a = state.velocities[row.header.bodyA];
  __m128 u = _mm_add_ps(MulTransposed(row.tangents, a.linear.Load()), MulTransposed(row.angularA, a.angular.Load()));
  if constexpr (kBodies == kTwoBodyRow) {
    const SolverBodyVelocity& b = state.velocities[row.header.bodyB];
    u = _mm_add_ps(_mm_sub_ps(u, MulTransposed(row.tangents, b.linear.Load())),
                   MulTransposed(row.angularB, b.angular.Load()));
  }
  Vector4& impulse = state.impulses[row.header.rowIndex];
  const __m128 previous = ClearLane3(impulse.Load());
  __m128 next = ClearLane3(_mm_sub_ps(previous, MulRows(row.inverseMass, u)));
  const f32 limit = row.mu.x * row.normalImpulseSum.x;
  row.normalImpulseSum.SetZero();
  const f32 length = std::sqrt(Lane0(Dot3(next, next)));
  if (limit < length) next = _mm_mul_ps(next, _mm_set1_ps(limit / length));
  ApplyManifoldFriction(row, state, _mm_sub_ps(next, previous));
  impulse.Store(next);
}

// --- Custom-joint blocks -------------------------------------------------------------

u32 CustomRowsUsed(const CustomRowBlock& block) {
  // A count beyond the block's six rows would read past the record.
  return block.rowCount < kCustomBlockRows ? block.rowCount : kCustomBlockRows;
}

// vA += mA lambda linA, wA += IA (lambda angA), and B with its own parts as given.
void ApplyCustomRow(const CustomRowBlock& block, const CustomRow& row, const SolverState& state, __m128 impulse) {
  ApplyToBody(state.velocities[block.header.bodyA], state.masses[block.header.bodyA],
              _mm_mul_ps(impulse, row.linearA.Load()), _mm_mul_ps(impulse, row.angularA.Load()));
  if (!block.bodyBStatic) {
    ApplyToBody(state.velocities[block.header.bodyB], state.masses[block.header.bodyB],
                _mm_mul_ps(impulse, row.linearB.Load()), _mm_mul_ps(impulse, row.angularB.Load()));
  }
}

void PrepareRow(CustomRowBlock& block, const SolverState& state) {
  const SolverBodyMass& massA = state.masses[block.header.bodyA];
  for (u32 i = 0, used = CustomRowsUsed(block); i < used; ++i) {
    const CustomRow& row = block.rows[i];
    const __m128 linearA = row.linearA.Load();
    const __m128 angularA = row.angularA.Load();
    __m128 k = _mm_add_ps(_mm_mul_ps(Dot3(linearA, linearA), massA.inverseMass.Load()),
                          Dot3(angularA, MulRows(massA.inverseInertia, angularA)));
    if (!block.bodyBStatic) {
      const SolverBodyMass& massB = state.masses[block.header.bodyB];
      const __m128 linearB = row.linearB.Load();
      const __m128 angularB = row.angularB.Load();
      k = _mm_add_ps(k, _mm_add_ps(_mm_mul_ps(Dot3(linearB, linearB), massB.inverseMass.Load()),
                                   Dot3(angularB, MulRows(massB.inverseInertia, angularB))));
    }
    block.negInvMass[i].Store(ClearLane3(_mm_set1_ps(NegativeInverseOrZero(Lane0(k)))));
    ApplyCustomRow(block, row, state, SplatLane0(row.impulse.Load()));
  }
}

// lambda' = clamp(lambda + (-1/K) (J.v - targetSpeed), lower, upper), row by row.
void IterateRow(CustomRowBlock& block, const SolverState& state) {
  const SolverBodyVelocity& a = state.velocities[block.header.bodyA];
  for (u32 i = 0, used = CustomRowsUsed(block); i < used; ++i) {
    CustomRow& row = block.rows[i];
    __m128 c = _mm_add_ps(Dot3(row.linearA.Load(), a.linear.Load()), Dot3(row.angularA.Load(), a.angular.Load()));
    if (!block.bodyBStatic) {
      const SolverBodyVelocity& b = state.velocities[block.header.bodyB];
      c = _mm_add_ps(
          c, _mm_add_ps(Dot3(row.linearB.Load(), b.linear.Load()), Dot3(row.angularB.Load(), b.angular.Load())));
    }
    c = _mm_sub_ps(c, SplatLane0(row.targetSpeed.Load()));
    const __m128 lambda = SplatLane0(row.impulse.Load());
    const __m128 unclamped = _mm_add_ps(lambda, _mm_mul_ps(SplatLane0(block.negInvMass[i].Load()), c));
    const __m128 next =
        _mm_min_ps(_mm_max_ps(unclamped, SplatLane0(row.lowerLimit.Load())), SplatLane0(row.upperLimit.Load()));
    ApplyCustomRow(block, row, state, _mm_sub_ps(next, lambda));
    row.impulse.Store(next);
  }
}

// --- The passes --------------------------------------------------------------------

enum class PassKind { kPrepare, kIterate };

template <PassKind kPass, class Row>
void PassOverRows(SolverFrame& frame, u32 list, const SolverState& state) {
  Row* rows = frame.ListRows<Row>(list);
  for (u32 i = 0, count = frame.listCount[list]; i < count; ++i) {
    if constexpr (kPass == PassKind::kPrepare) {
      PrepareRow(rows[i], state);
    } else {
      IterateRow(rows[i], state);
    }
  }
}

template <PassKind kPass>
void PassOverList(SolverFrame& frame, u32 list, const SolverState& state) {
  switch (list) {
    case kListContactNormalOneBody:
    case kListCastContactOneBody:
    case kListJointLimitOneBody:
      return PassOverRows<kPass, UnilateralRow<kOneBodyRow>>(frame, list, state);
    case kListContactNormalTwoBodies:
    case kListCastContactTwoBodies:
    case kListJointLimitTwoBodies:
      return PassOverRows<kPass, UnilateralRow<kTwoBodyRow>>(frame, list, state);
    case kListManifoldFrictionOneBody:
      return PassOverRows<kPass, ManifoldFrictionRow<kOneBodyRow>>(frame, list, state);
    case kListManifoldFrictionTwoBodies:
      return PassOverRows<kPass, ManifoldFrictionRow<kTwoBodyRow>>(frame, list, state);
    case kListPointFrictionOneBody:
      return PassOverRows<kPass, PointFrictionRow<kOneBodyRow>>(frame, list, state);
    case kListPointFrictionTwoBodies:
      return PassOverRows<kPass, PointFrictionRow<kTwoBodyRow>>(frame, list, state);
    case kListPointOneBody:
    case kListAngularMotorOneBody:
      return PassOverRows<kPass, PointRow<kOneBodyRow>>(frame, list, state);
    case kListPointTwoBodies:
    case kListAngularMotorTwoBodies:
      return PassOverRows<kPass, PointRow<kTwoBodyRow>>(frame, list, state);
    case kListLinearRigidOneBody:
      return PassOverRows<kPass, LinearRow<kOneBodyRow, kRigidRow>>(frame, list, state);
    case kListLinearRigidTwoBodies:
      return PassOverRows<kPass, LinearRow<kTwoBodyRow, kRigidRow>>(frame, list, state);
    case kListLinearSoftOneBody:
      return PassOverRows<kPass, LinearRow<kOneBodyRow, kSoftRow>>(frame, list, state);
    case kListLinearSoftTwoBodies:
      return PassOverRows<kPass, LinearRow<kTwoBodyRow, kSoftRow>>(frame, list, state);
    case kListAngularRigidOneBody:
      return PassOverRows<kPass, AngularRow<kOneBodyRow, kRigidRow>>(frame, list, state);
    case kListAngularRigidTwoBodies:
      return PassOverRows<kPass, AngularRow<kTwoBodyRow, kRigidRow>>(frame, list, state);
    case kListAngularSoftOneBody:
      return PassOverRows<kPass, AngularRow<kOneBodyRow, kSoftRow>>(frame, list, state);
    case kListAngularSoftTwoBodies:
      return PassOverRows<kPass, AngularRow<kTwoBodyRow, kSoftRow>>(frame, list, state);
    case kListHingeOneBody:
      return PassOverRows<kPass, HingeRow<kOneBodyRow>>(frame, list, state);
    case kListHingeTwoBodies:
      return PassOverRows<kPass, HingeRow<kTwoBodyRow>>(frame, list, state);
    case kListCustomBlock:
      return PassOverRows<kPass, CustomRowBlock>(frame, list, state);
    default:
      return;
  }
}

}  // namespace

// Lists without rows are passed over before the dispatch on their kind, and a frame
// without any row runs no pass (an island of one body falling freely has none).
void Prepare(SolverFrame& frame, const SolverState& state) {
  VisitLists(frame, [&](u32 list) {
    if (frame.listCount[list] != 0) PassOverList<PassKind::kPrepare>(frame, list, state);
  });
}

void Iterate(SolverFrame& frame, const SolverState& state) {
  VisitLists(frame, [&](u32 list) {
    if (frame.listCount[list] != 0) PassOverList<PassKind::kIterate>(frame, list, state);
  });
}

void Run(SolverFrame& frame, const SolverState& state, u32 iterations) {
  u32 rows = 0;
  for (u32 list = 0; list < kRowListCount; ++list) rows |= frame.listCount[list];
  if (rows == 0) return;
  Prepare(frame, state);
  for (u32 i = 0; i < iterations; ++i) Iterate(frame, state);
}

}  // namespace Motion::RowPasses
