// OBJ_ position, orientation, matrix and scale functions.
#include <algorithm>
#include <cmath>

#include "engine/base/math/tables.h"
#include "engine/base/timer/timer.h"
#include "engine/world/enginetypes.h"
#include "engine/world/scriptlibs/scriptlibobj.h"
#include "engine/world/scriptlibs/scriptlibobj_internal.h"

namespace objlib {
namespace {

using mth::Matrix44;
using mth::Vector3;

// Reads and changes where an object is, how it is turned and how it is scaled. Reads of the world
// transform go through WorldOf, which updates it first; changes are built as a position, matrix or
// transform and handed to GameObject's setters. Vectors are rows and an object's axes are the rows
// of its rotation, so a local offset times the rotation plus the position gives a world point, and
// the transpose leads back. KeepLocalPosition guards several turns and scalings against shifting
// an object about its father. This zero vector is the answer where there is nothing to read.
constexpr Vector3 kZero = {0.0f, 0.0f, 0.0f};

// v times the transpose of the 3x3 part of m.
Vector3 TransformByTranspose(const Vector3& v, const Matrix44& m) {
  // For a pure rotation the transpose is the inverse, so this undoes TransformVector. With the
  // rows (0,1,0), (-1,0,0), (0,0,1), the vector (0,1,0) gives (1,0,0).
  return {mth::Dot(v, m.GetRow(0)), mth::Dot(v, m.GetRow(1)), mth::Dot(v, m.GetRow(2))};
}

// A zero vector stays zero.
Vector3 SafeNormalize(const Vector3& v) {
  const f32 length = mth::Length(v);
  // The test keeps a zero length out of the division.
  return length > 0.0f ? v * (1.0f / length) : kZero;
}

DynModifierBase* DynamicBody(GameObject* o) {
  // Null when the object has no such modifier with id 0; callers test for that. The cast relies on
  // the lookup being by this very type.
  return static_cast<DynModifierBase*>(o->GetModifierUncached(DynModifierBase::kType, 0));
}

// The world transform with the position replaced.
ObjectTransform MovedTo(GameObject* o, const Vector3& p) {
  // A copy, so the object's own transform is untouched and its rotation and scale carry over.
  ObjectTransform t = WorldOf(o);
  t.position = p;
  return t;
}

const ObjectTransform* InitialBlock(GameObject* o) {
  // The world matrix is updated before the initial transform is read. The result can be null, and
  // callers then fall back to zero.
  o->UpdateWorldMatrix(false, false);
  return o->GetInitMatrix();
}

Vector3 InitialAxis(GameObject* o, int row) {
  const ObjectTransform* init = InitialBlock(o);
  return init ? init->rotation.GetRow(row) : kZero;
}

// Row i becomes row i c + row j s, row j becomes row j c - row i s: the turn about the
// object's own Z axis that the matrix code has no helper for.
void RotatePreZ(Matrix44& m, f32 a) {
  const f32 c = std::cos(a), s = std::sin(a);
  for (int k = 0; k < 3; ++k) {
    // Both old values are saved first, because each new value needs the two of them. A quarter
    // turn of the identity makes row 0 (0,1,0) and row 1 (-1,0,0).
    const f32 x = m.m[0][k], y = m.m[1][k];
    m.m[0][k] = x * c + y * s;
    m.m[1][k] = y * c - x * s;
  }
}

// In each axis row, x' = x c + z s and z' = z c - x s: the turn about the world Y axis.
void RotatePostY(Matrix44& m, f32 a) {
  const f32 c = std::cos(a), s = std::sin(a);
  for (int r = 0; r < 3; ++r) {
    // Column 0 is overwritten before column 2 is worked out, hence the saved values. A quarter
    // turn of the identity makes row 0 (0,0,-1) and row 2 (1,0,0).
    const f32 x = m.m[r][0], z = m.m[r][2];
    m.m[r][0] = x * c + z * s;
    m.m[r][2] = z * c - x * s;
  }
}

// Turns the father-relative rotation when the object has one, else the world rotation;
// angles of 0 are skipped, the others run in the order x, y, z.
void Rotate(GameObject* o, f32 x, f32 y, f32 z, bool local) {
  // The factor goes in before the tests for 0 below, so a factor of 0 skips all three turns.
  const f32 factor = AngleFactor();
  x *= factor;
  y *= factor;
  z *= factor;
  ObjectTransform* relative = LocalBlock(o);
  // With a father-relative transform, the matrix turned here is relative to the father, so the
  // global variants then turn about the father's axes and not the world's.
  Matrix44 r = relative ? relative->rotation : WorldOf(o).rotation;
  if (local) {
    // The Pre helpers turn about the object's own axes. Each turn acts on the result of the one
    // before, so the order x, y, z affects the outcome.
    if (x != 0.0f) r.RotatePreX(x);
    if (y != 0.0f) r.RotatePreY(y);
    if (z != 0.0f) RotatePreZ(r, z);
  } else {
    if (x != 0.0f) r.RotatePostX(x);
    if (y != 0.0f) RotatePostY(r, y);
    if (z != 0.0f) r.RotatePostZ(z);
  }
  // Written back in the same space it was read from; mixing the two would apply the father's
  // rotation wrongly.
  if (relative)
    o->SetLocalRotation(r);
  else
    o->SetGlobalRotation(r, true, true);
}

// The rotation about the unit axis with the given sine and cosine (row vectors: v times
// the matrix turns v right-handedly about the axis).
Matrix44 AxisRotation(const Vector3& n, f32 s, f32 c) {
  // Takes the sine and cosine instead of an angle, so a caller can pass on the cross and dot
  // products it already has. The axis must have length 1. For n = (0,0,1), s = 1, c = 0, row 0 is
  // (0,1,0), so x turns onto y.
  Matrix44 m;
  // Fills the fourth row and column, which the assignments below do not write.
  m.SetIdentity();
  const f32 t = 1.0f - c;
  m.m[0][0] = c + t * n.x * n.x;
  m.m[0][1] = t * n.x * n.y + s * n.z;
  m.m[0][2] = t * n.x * n.z - s * n.y;
  m.m[1][0] = t * n.y * n.x - s * n.z;
  m.m[1][1] = c + t * n.y * n.y;
  m.m[1][2] = t * n.y * n.z + s * n.x;
  m.m[2][0] = t * n.z * n.x + s * n.y;
  m.m[2][1] = t * n.z * n.y - s * n.x;
  m.m[2][2] = c + t * n.z * n.z;
  return m;
}

// A transform whose matrix is the given 3x3 (rotation or scale times rotation), at no position.
ObjectTransform TransformOf(const Matrix44& rotation, const Matrix44* scale) {
  // Starting from the identity leaves the position at zero; a caller that needs one sets it
  // afterwards.
  ObjectTransform t = mth::IdentityTransform;
  t.rotation.FromRotationPart(rotation);
  t.world.Copy(t.rotation);
  // Comes last, once the rotation and the world matrix are both filled in.
  if (scale) t.SetScaleMatrix(*scale);
  return t;
}

}  // namespace
}  // namespace objlib


// ---- Position --------------------------------------------------------------------------

void OBJ_PosGet(GameObject* o, ObjVec* out) { *out = objlib::PositionOf(o); }

void OBJ_PosSet(GameObject* o, const ObjVec* p) { o->SetGlobalPosition(*p, true, true); }

void OBJ_PosSetCut(GameObject* o, const ObjVec* p) {
  // Position is the only part replaced; the rotation and scale are those the object already has.
  o->SetGlobalMatrix(objlib::MovedTo(o, *p), true, true);
  // Nothing interpolates across the jump.
  o->SetOldTransform(objlib::WorldOf(o));
  // The other state bits of the body are kept.
  if (DynModifierBase* body = objlib::DynamicBody(o)) body->state |= DynModifierBase::kStateCut;
}

void OBJ_PosSetDyn(GameObject* o, const ObjVec* p) {
  DynModifierBase* body = objlib::DynamicBody(o);
  const f32 step = FrameTimer::GetDeltaTime();
  // Without a body, or with a frame time of 0 that could not be divided by, the object is placed
  // directly instead.
  if (body && step > 0.0f) {
    // The speed that covers the gap in one frame: a gap of 2 with a step of 0.02 gives 100.
    body->velocity = (*p - objlib::PositionOf(o)) * (1.0f / step);
    return;
  }
  o->SetGlobalMatrix(objlib::MovedTo(o, *p), true, true);
}

void OBJ_PosInitGet(GameObject* o, ObjVec* out) {
  const ObjectTransform* init = objlib::InitialBlock(o);
  *out = init ? init->position : objlib::kZero;
}

void OBJ_StoreInitPos(GameObject* o) {
  // A copy, so the object is not handed a reference into its own world transform.
  const ObjectTransform t = objlib::WorldOf(o);
  o->SetInitTransform(t);
}

void OBJ_RestoreInitPos(GameObject* o) { o->RestoreInitialTransform(); }

void OBJ_OldPosGet(GameObject* o, ObjVec* out) {
  o->UpdateWorldMatrix(false, false);
  const ObjectTransform* old = o->GetOldTransform();
  *out = old ? old->position : objlib::kZero;
}

void OBJ_LocalPosGet(GameObject* o, GameObject* ref, ObjVec* out) {
  if (!ref) {
    *out = objlib::kZero;
    return;
  }
  // The offset between the two positions is expressed in ref's axes. With ref at (10,0,0) after a
  // quarter turn about z and o at (10,2,0), the offset (0,2,0) becomes (2,0,0).
  const ObjectTransform& frame = objlib::WorldOf(ref);
  *out = objlib::TransformByTranspose(objlib::PositionOf(o) - frame.position, frame.rotation);
}

void OBJ_LocalPosSet(GameObject* o, GameObject* ref, const ObjVec* p) {
  if (!ref) return;
  const ObjectTransform& frame = objlib::WorldOf(ref);
  // The reverse of OBJ_LocalPosGet: in that example, (2,0,0) turns into (0,2,0), and adding ref's
  // position gives (10,2,0) again.
  o->SetGlobalPosition(mth::TransformVector(*p, frame.rotation) + frame.position, true, true);
}

void OBJ_local_PosGet(GameObject* o, ObjVec* out) {
  // Reads the stored father-relative value directly, with no update of the world transform.
  const ObjectTransform* local = objlib::LocalBlock(o);
  *out = local ? local->position : objlib::kZero;
}

void OBJ_local_PosSet(GameObject* o, const ObjVec* p) { o->SetLocalPosition(*p); }

void OBJ_Rejoin(GameObject* o, GameObject* target) {
  if (target) o->SetGlobalPosition(objlib::PositionOf(target), true, true);
}

void OBJ_RejoinAndOrient(GameObject* o, GameObject* target) {
  if (!target) return;
  // Copied before o is changed, so the values cannot shift while they are being applied.
  const ObjectTransform t = objlib::WorldOf(target);
  o->SetGlobalMatrix(t, true, true);
}

f32 OBJ_SqrDist(GameObject* o, GameObject* other) {
  return other ? mth::LengthSquared(objlib::PositionOf(other) - objlib::PositionOf(o)) : 0.0f;
}

// A null other gives a squared distance of 0 and therefore 0 here as well.
f32 OBJ_Dist(GameObject* o, GameObject* other) { return std::sqrt(OBJ_SqrDist(o, other)); }

f32 OBJ_SqrHorzDist(GameObject* o, GameObject* other) {
  if (!other) return 0.0f;
  const mth::Vector3 d = objlib::PositionOf(other) - objlib::PositionOf(o);
  return d.x * d.x + d.y * d.y;
}

void OBJ_VecLocalToGlobal(GameObject* o, const ObjVec* v, ObjVec* out) {
  *out = mth::TransformVector(*v, objlib::WorldOf(o).world);
}
void OBJ_VecGlobalToLocal(GameObject* o, const ObjVec* v, ObjVec* out) {
  *out = objlib::TransformByTranspose(*v, objlib::WorldOf(o).world);
}
void OBJ_VecLocalToGlobalNoScale(GameObject* o, const ObjVec* v, ObjVec* out) {
  *out = mth::TransformVector(*v, objlib::WorldOf(o).rotation);
}
void OBJ_VecGlobalToLocalNoScale(GameObject* o, const ObjVec* v, ObjVec* out) {
  *out = objlib::TransformByTranspose(*v, objlib::WorldOf(o).rotation);
}

// ---- Orientation -----------------------------------------------------------------------

void OBJ_HorizonGet(GameObject* o, ObjVec* out) { *out = objlib::WorldOf(o).rotation.GetRow(0); }
void OBJ_SightGet(GameObject* o, ObjVec* out) { *out = objlib::WorldOf(o).rotation.GetRow(1); }
void OBJ_BankingGet(GameObject* o, ObjVec* out) { *out = objlib::WorldOf(o).rotation.GetRow(2); }
// The three initial axes give the zero vector, not a unit axis, when the object has no initial
// transform.
void OBJ_HorizonInitGet(GameObject* o, ObjVec* out) { *out = objlib::InitialAxis(o, 0); }
void OBJ_SightInitGet(GameObject* o, ObjVec* out) { *out = objlib::InitialAxis(o, 1); }
void OBJ_BankingInitGet(GameObject* o, ObjVec* out) { *out = objlib::InitialAxis(o, 2); }

void OBJ_HorizonSet(GameObject* o, const ObjVec* x, const ObjVec* z) {
  mth::Matrix44 m;
  m.FromAxesXZ(*x, *z);
  // Unlike OBJ_OrientTo, this does not put the father-relative position back after the turn.
  o->SetGlobalRotation(m, true, true);
}

void OBJ_SightSet(GameObject* o, const ObjVec* y, const ObjVec* z) {
  mth::Matrix44 m;
  m.FromAxesYZ(*y, *z);
  o->SetGlobalRotation(m, true, true);
}

void OBJ_BankingSet(GameObject* o, const ObjVec* z, const ObjVec* y) {
  mth::Matrix44 m;
  m.FromSightAndUp(*z, *y);
  o->SetGlobalRotation(m, true, true);
}

void OBJ_OrientTo(GameObject* o, GameObject* target, s64 kind, s64 invert, const ObjVec* v) {
  // Kinds other than 0, 1 and 2 name no axis: nothing changes.
  if (!target || kind < 0 || kind > 2) return;
  // Points from o to the target and is not brought to length 1 here. With o at (4,0,0) and the
  // target at (10,0,0) it is (6,0,0), or (-6,0,0) when inverted.
  mth::Vector3 d = objlib::PositionOf(target) - objlib::PositionOf(o);
  if (invert) d = -d;
  mth::Matrix44 m;
  if (kind == 0)
    m.FromAxesXZ(d, *v);
  else if (kind == 1)
    m.FromAxesYZ(d, *v);
  else
    m.FromSightAndUp(d, *v);
  // Must be created before the rotation is set: it saves the father-relative position now and
  // restores it when it goes out of scope at the end of the function.
  objlib::KeepLocalPosition keep(o);
  o->SetGlobalRotation(m, true, true);
}

void OBJ_RotateLocal(GameObject* o, f32 x, f32 y, f32 z) { objlib::Rotate(o, x, y, z, true); }
// The single-axis forms pass 0 for the other two angles, and Rotate skips those.
void OBJ_RotateLocalX(GameObject* o, f32 a) { objlib::Rotate(o, a, 0.0f, 0.0f, true); }
void OBJ_RotateLocalY(GameObject* o, f32 a) { objlib::Rotate(o, 0.0f, a, 0.0f, true); }
void OBJ_RotateLocalZ(GameObject* o, f32 a) { objlib::Rotate(o, 0.0f, 0.0f, a, true); }
void OBJ_RotateGlobal(GameObject* o, f32 x, f32 y, f32 z) { objlib::Rotate(o, x, y, z, false); }
void OBJ_RotateGlobalX(GameObject* o, f32 a) { objlib::Rotate(o, a, 0.0f, 0.0f, false); }
void OBJ_RotateGlobalY(GameObject* o, f32 a) { objlib::Rotate(o, 0.0f, a, 0.0f, false); }
void OBJ_RotateGlobalZ(GameObject* o, f32 a) { objlib::Rotate(o, 0.0f, 0.0f, a, false); }

void OBJ_RotateAroundLocalAxis(GameObject* o, const ObjVec* axis, f32 a) {
  mth::Matrix44 turn, m;
  turn.FromAxisAngle(*axis, a * objlib::AngleFactor());
  // Turns the world rotation even when the object has a father, where OBJ_RotateLocal would turn
  // the father-relative one.
  m.Compose(turn, objlib::WorldOf(o).rotation);
  objlib::KeepLocalPosition keep(o);
  o->SetGlobalRotation(m, true, true);
}

void OBJ_Rotate_FromTo(GameObject* o, const ObjVec* from, const ObjVec* to) { OBJ_Rotate_FromToBlend(o, from, to, 1.0f); }

void OBJ_Rotate_FromToBlend(GameObject* o, const ObjVec* from, const ObjVec* to, f32 blend) {
  // At length 1, the length of the cross product is the sine of the angle between the two and
  // their dot product is the cosine.
  const mth::Vector3 f = objlib::SafeNormalize(*from), t = objlib::SafeNormalize(*to);
  // The turn takes f onto t: its axis is f x t.
  const mth::Vector3 k = mth::Cross(f, t);
  f32 sine = mth::Length(k);
  // With a sine this small the cross product gives no usable axis, and the division below would
  // blow up.
  if (sine < 1e-7f) return;  // parallel, opposite or null directions
  const mth::Vector3 axis = k * (1.0f / sine);
  // Rounding can push the sine just above 1, where asin has no result.
  sine = std::min(sine, 1.0f);
  f32 cosine = mth::Dot(f, t);
  // From 0.98 up, the sine and cosine found above are used as they are, with no trip through the
  // angle.
  if (blend < 0.98f) {
    // The sine gives the acute angle: the part blend of it.
    const f32 angle = std::asin(sine) * blend;
    // For directions at a right angle and a blend of 0.5, the angle is about 0.785 and both values
    // come to about 0.707.
    sine = std::sin(angle);
    cosine = std::cos(angle);
  }
  const ObjectTransform turn = objlib::TransformOf(objlib::AxisRotation(axis, sine, cosine), nullptr);
  ObjectTransform result;
  // The product goes into a separate transform, so the object's own is not overwritten while it is
  // being read.
  ObjectTransform::Mul(result, turn, objlib::WorldOf(o));
  o->SetGlobalMatrix(result, true, true);
}

void OBJ_RotationGetM44(GameObject* o, ObjMat* out) { *out = objlib::WorldOf(o).rotation; }
void OBJ_RotationSetM44(GameObject* o, const ObjMat* m) { o->SetGlobalRotation(*m, true, true); }
void OBJ_MatrixGetM44(GameObject* o, ObjMat* out) { objlib::WorldOf(o).ToMatrix(*out); }

void OBJ_MatrixSetM44(GameObject* o, const ObjMat* m) {
  ObjectTransform t;
  t.SetFromMatrix(*m);  // a scale within 1e-4 of 1 counts as none
  o->SetGlobalMatrix(t, true, true);
}

void OBJ_ScaleGetM44(GameObject* o, ObjMat* out) { objlib::WorldOf(o).GetScaleMatrix(*out); }
void OBJ_ScaleSetM44(GameObject* o, const ObjMat* m) { o->SetGlobalScale(*m, true, true); }

void OBJ_ScaleSet(GameObject* o, f32 sx, f32 sy, f32 sz) {
  const bool allZero = sx == 0.0f && sy == 0.0f && sz == 0.0f;
  const bool allOne = sx == 1.0f && sy == 1.0f && sz == 1.0f;
  // An unscaled object given all ones or all zeros is left alone, which saves a matrix update. A
  // scaled one goes on, so 1, 1, 1 takes its scale off.
  if (!objlib::WorldOf(o).IsScaled() && (allZero || allOne)) return;
  mth::Matrix44 scale;
  scale.SetScale({sx, sy, sz});
  // Here the position is kept only while the link is attached; a detached object gets no such
  // correction.
  objlib::KeepLocalPosition keep(o, true);
  o->SetGlobalScale(scale, true, true);
}

void OBJ_ZoomSet(GameObject* o, f32 s) { OBJ_ScaleSet(o, s, s, s); }

void OBJ_ScaleGlobalSet(GameObject* o, const ObjVec* axis, f32 f) {
  const ObjectTransform& current = objlib::WorldOf(o);
  // The axis comes in world space and is brought into the object's own, because the scale is
  // applied ahead of the rotation.
  const mth::Vector3 d = objlib::TransformByTranspose(objlib::SafeNormalize(*axis), current.rotation);
  const f32 d2 = mth::LengthSquared(d);
  mth::Matrix44 scale;
  scale.SetIdentity();
  // A zero axis leaves the identity, so the call then only removes the scale the object had.
  if (d2 > 0.0f) {
    // Adds f - 1 along d and nothing across it; dividing by the squared length allows for a d that
    // is not quite of length 1. For d = (0,0,1) and f = 3, only the last diagonal entry changes,
    // from 1 to 3.
    const f32 k = (f - 1.0f) / d2;
    const f32 v[3] = {d.x, d.y, d.z};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) scale.m[i][j] += k * v[i] * v[j];
  }
  // The previous scale is dropped; a scale within 1e-4 of the identity is none.
  ObjectTransform t = objlib::TransformOf(current.rotation, &scale);
  // TransformOf leaves the position at zero, so without this line the object would jump to the
  // origin.
  t.position = current.position;
  objlib::KeepLocalPosition keep(o);
  o->SetGlobalMatrix(t, true, true);
}

void OBJ_ResetLocalScale(GameObject* o) {
  // Without a father link there is no local scale to reset.
  if (o->link) o->ResetLocalScale();
}
