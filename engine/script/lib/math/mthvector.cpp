// MTH_ natives over vectors and matrices: thin forms of the engine's vector and matrix
// operations (engine/base/math), with the script's degenerate-input rules.
#include <cmath>

#include "engine/base/math/constants.h"
#include "engine/base/math/intersect.h"
#include "engine/base/timer/timer.h"
#include "engine/script/lib/math/mth.h"

namespace {

// The tolerance MTH_VecRotate uses to treat its input as null. It is a thousand times tighter than
// kVecSmall, so a vector that MTH_VecNullEpsilon calls null can still be rotated.
constexpr f32 kVecNullEpsilon = 1e-7f;
constexpr f32 kVecSmall = 0.0001f;

// The frame's blend factor: frame time x speed, clamped to [0, 1].
f32 FrameFactor(f32 speed) { return MthBlendFactor(FrameTimer::GetDeltaTime() * speed); }

// Writes columns 0 to 2 and leaves column 3 of the row as it was. The axis and translation setters
// rely on this: replacing row 3 keeps whatever m[3][3] held.
void SetFirstThree(MthMat* m, int row, const MthVec& v) {
  m->m[row][0] = v.x;
  m->m[row][1] = v.y;
  m->m[row][2] = v.z;
}

}  // namespace

// ---- Vectors --------------------------------------------------------------------------

f32 MTH_VecDotProduct(const MthVec* a, const MthVec* b) { return mth::Dot(*a, *b); }
void MTH_VecCrossProduct(const MthVec* a, const MthVec* b, MthVec* out) { *out = mth::Cross(*a, *b); }
f32 MTH_VecNorm(const MthVec* v) { return mth::Length(*v); }
f32 MTH_VecSqrNorm(const MthVec* v) { return mth::LengthSquared(*v); }
f32 MTH_VecDistance(const MthVec* a, const MthVec* b) { return mth::Length(*a - *b); }
f32 MTH_VecSqrDistance(const MthVec* a, const MthVec* b) { return mth::LengthSquared(*a - *b); }
void MTH_VecNormalize(const MthVec* v, MthVec* out) { *out = mth::Normalize(*v); }
void MTH_VecSetNormalize(MthVec* v) { *v = mth::Normalize(*v); }

void MTH_VecSetHorzNormalize(MthVec* v) {
  // Clearing z before the normalization makes the horizontal part alone reach unit length: {3, 4,
  // 12} becomes {0.6, 0.8, 0}. Clearing it afterwards would leave a shorter vector.
  v->z = 0.0f;
  *v = mth::Normalize(*v);
}

// The old length drops out, so {3, 4, 0} with length 10 becomes {6, 8, 0}. A negative length turns
// the vector round.
void MTH_VecSetNorm(MthVec* v, f32 length) { *v = mth::Normalize(*v) * length; }
void MTH_VecSetNull(MthVec* v) { *v = {0.0f, 0.0f, 0.0f}; }

// Each component is counted in steps, rounded to a whole number and scaled back: with step 0.5,
// 0.7 is 1.4 steps, rounds to 1 and gives 0.5.
void MTH_VecSetRound(MthVec* v, f32 step) {
  if (step == 0.0f) return;  // no grid to round to
  const f32 inv = 1.0f / step;
  *v = {MthRoundQuotient(v->x * inv) * step, MthRoundQuotient(v->y * inv) * step, MthRoundQuotient(v->z * inv) * step};
}

// An exact comparison: -0.0 counts as null, a tiny component or a NaN does not.
s64 MTH_VecNull(const MthVec* v) { return v->x == 0.0f && v->y == 0.0f && v->z == 0.0f ? 1 : 0; }
s64 MTH_VecNullEpsilon(const MthVec* v) { return mth::IsNearZero(*v, kVecSmall) ? 1 : 0; }
s64 MTH_VecNullToler(const MthVec* v, f32 tolerance) { return mth::IsNearZero(*v, tolerance) ? 1 : 0; }
s64 MTH_VecIsValid(const MthVec* v) {
  return std::isfinite(v->x) && std::isfinite(v->y) && std::isfinite(v->z) ? 1 : 0;
}

// Changes its argument as well as measuring it: {3, 4, 9} is left as {3, 4, 0} and the answer is
// 25.
f32 MTH_VecHorzSet_SqrNormGet(MthVec* v) {
  v->z = 0.0f;
  return v->x * v->x + v->y * v->y;
}

void MTH_VecBlend(const MthVec* a, const MthVec* b, f32 t, MthVec* out) {
  const f32 k = MthBlendFactor(t);
  *out = *a + (*b - *a) * k;
}

// Covers a share of the remaining distance per call: a frame of 0.02 at speed 5 moves a tenth of
// the way to b. The clamp in FrameFactor keeps a long frame from overshooting b.
void MTH_VecDtBlendSet(MthVec* a, const MthVec* b, f32 speed) { *a = *a + (*b - *a) * FrameFactor(speed); }

void MTH_VecBlendRotate(const MthVec* from, const MthVec* to, f32 t, MthVec* out) {
  mth::VectorBlendRotate(*out, *from, *to, MthBlendFactor(t), 1);
}

void MTH_VecDtBlendRotateSet(MthVec* from, const MthVec* to, f32 speed) {
  // The start vector is also the output, so the next frame continues from this frame's direction.
  mth::VectorBlendRotate(*from, *from, *to, FrameFactor(speed), 1);
}

f32 MTH_VecAbsAngle(const MthVec* a, const MthVec* b) {
  // Multiplying the squared lengths first needs one square root instead of two. For {1, 0, 0} and
  // {1, 1, 0}, p is 2, c is 1 / 1.4142 = 0.7071 and the angle is pi / 4.
  const f32 p = mth::LengthSquared(*a) * mth::LengthSquared(*b);
  // A null vector has no direction. It answers acos(0), a right angle, and the division by zero
  // below is avoided.
  if (p <= 0.0f) return std::acos(0.0f);
  const f32 c = mth::Dot(*a, *b) / std::sqrt(p);
  // Rounding can carry c slightly past 1 or -1 for parallel vectors, where acos would give NaN.
  if (c >= 1.0f) return 0.0f;
  if (c <= -1.0f) return mth::Pi;
  return std::acos(c);
}

f32 MTH_VecAngle(const MthVec* a, const MthVec* b, const MthVec* axis) { return mth::VectorSignedAngle(*a, *b, *axis); }

void MTH_VecRotate(const MthVec* v, f32 angle, const MthVec* axis, MthVec* out) {
  // A null vector is answered before the axis is looked at.
  if (mth::IsNearZero(*v, kVecNullEpsilon)) {
    *out = {0.0f, 0.0f, 0.0f};
    return;
  }
  mth::VectorRotateAboutAxis(*out, *v, angle, *axis);
}

// The axis is not const because the call may change it: {0, 0, 5} comes back as {0, 0, 1}.
void MTH_VecInCone(const MthVec* v, MthVec* axis, f32 halfAngle, MthVec* out) {
  mth::VectorClampToCone(*out, *v, *axis, halfAngle);
}

void MTH_VecProjSegmentOnPlan(const MthVec* v, const MthVec* normal, MthVec* out) {
  mth::VectorProjectOnPlane(*out, *v, *normal);
}

void MTH_VecProjSegmentOnSegment(const MthVec* v, const MthVec* direction, MthVec* out) {
  mth::VectorProjectOnAxis(*out, *v, *direction);
}

// ---- Matrices -------------------------------------------------------------------------

void MTH_M44SetIdentity(MthMat* m) { m->SetIdentity(); }
void MTH_M44Mul(const MthMat* a, const MthMat* b, MthMat* out) { out->Compose(*a, *b); }
void MTH_M44Invert(const MthMat* m, MthMat* out) { out->InvertAffine(*m); }
void MTH_M44InvertOrtho(const MthMat* m, MthMat* out) { out->InvertRigid(*m); }
void MTH_M44TransformVector(const MthMat* m, const MthVec* v, MthVec* out) { *out = mth::TransformVector(*v, *m); }
void MTH_M44TransformVertex(const MthMat* m, const MthVec* p, MthVec* out) { *out = mth::TransformPoint(*p, *m); }
// Row 3 is the translation; rows 0, 1 and 2 are the horizon, sight and banking axes. The getters
// and setters here share this layout.
void MTH_M44TranslationGet(const MthMat* m, MthVec* out) { *out = m->GetRow(3); }
void MTH_M44TranslationSet(MthMat* m, const MthVec* v) { SetFirstThree(m, 3, *v); }
void MTH_M44HorizonGet(const MthMat* m, MthVec* out) { *out = m->GetRow(0); }
void MTH_M44SightGet(const MthMat* m, MthVec* out) { *out = m->GetRow(1); }
void MTH_M44BankingGet(const MthMat* m, MthVec* out) { *out = m->GetRow(2); }
void MTH_M44HorizonSet(MthMat* m, const MthVec* v) { SetFirstThree(m, 0, *v); }
void MTH_M44SightSet(MthMat* m, const MthVec* v) { SetFirstThree(m, 1, *v); }
void MTH_M44BankingSet(MthMat* m, const MthVec* v) { SetFirstThree(m, 2, *v); }

void MTH_M44RotationGet(const MthMat* m, MthMat* out) {
  out->Copy(*m);
  // Must follow the copy, which would otherwise bring the translation back.
  SetFirstThree(out, 3, {0.0f, 0.0f, 0.0f});
}

void MTH_M44RotationSet(MthMat* m, const MthMat* r) { m->SetRotationPart(*r); }
void MTH_M44FromEulerAngles(const MthVec* angles, MthMat* out) { out->FromEulerAngles(angles->x, angles->y, angles->z); }
void MTH_M44EulerAnglesGet(const MthMat* m, MthVec* out) { m->GetEulerAngles(*out); }
void MTH_M44FromRotation(const MthVec* axis, f32 angle, MthMat* out) { out->FromAxisAngle(*axis, angle); }
void MTH_M44TargetGeneral(const MthVec* sight, const MthVec* up, MthMat* out) { out->FromAxesYZ(*sight, *up); }

void MTH_M44Blend(const MthMat* a, const MthMat* b, f32 t, MthMat* out) {
  // Both translations are read before Blend writes out, so they stay right even when out is a or
  // b.
  const MthVec ta = a->GetRow(3), tb = b->GetRow(3);
  out->Blend(*a, *b, t);
  // Replaces the blended row 3 with a point on the straight line between the translations: from
  // {0, 0, 0} to {10, 0, 0} at t 0.25 it is {2.5, 0, 0}.
  out->SetRow(3, ta + (tb - ta) * MthBlendFactor(t), 1.0f);
}

s64 MTH_INT_PointInTriangle(const MthVec* p, const MthVec* a, const MthVec* b, const MthVec* c,
                            const MthVec* normal) {
  return mth::PointInTriangle(*p, *a, *b, *c, *normal, nullptr) ? 1 : 0;
}

s64 MTH_INT_TriangleAABBox(const MthVec* a, const MthVec* b, const MthVec* c, const MthVec* boxMin,
                           const MthVec* boxMax) {
  return mth::IntersectTriangleAABox(*a, *b, *c, *boxMin, *boxMax) ? 1 : 0;
}
