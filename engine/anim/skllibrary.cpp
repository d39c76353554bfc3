/*
 * Implements the script functions that read and write the bones of a skeleton modifier, addressed
 * by bone id, in three spaces: local (relative to the father), owner and global. Each call first
 * turns the id into an index; with no such bone, getters hand out a default and setters do
 * nothing. Only local matrices are written, so owner and global setters multiply by the inverse of
 * the father's frame and then go through the write helpers, which release the pending pose job
 * before they call the modifier's setter. The table at the end gives each function its number and
 * script adapter.
 */
#include "engine/anim/skllibrary.h"

#include <cstring>

#include "engine/anim/skeletondata.h"
#include "engine/anim/sklmodifier.h"
#include "engine/script/scriptadapter.h"
#include "engine/world/gameobject.h"
#include "engine/base/math/transform.h"

namespace {

// The bone index of id, or -1 (no skeleton data, or no such bone within the pose).
s32 SklLibIndex(SklModifier* me, u32 id) {
  // The helpers below use me and the index without checking them, so a result of 0 or more from
  // here is their precondition.
  if (!me) return -1;
  const s32 i = me->FindBoneIndex(id);
  return i >= 0 && static_cast<u32>(i) < me->GetBoneCount() ? i : -1;
}

// The owner's world matrix with its scale, brought up to date first (identity without owner).
void SklLibOwnerWorld(SklModifier* me, mth::Matrix44& out) {
  // Set before the early returns, so the caller can invert the matrix even without an owner.
  out.SetIdentity();
  GameObject* owner = me ? me->OwnerObject() : nullptr;
  if (!owner || !owner->transforms) return;
  // The dirty flag marks a world matrix that is behind; it must be refreshed before the block is
  // read.
  if (owner->statusFlags & GameObject::kStWorldDirty) owner->UpdateWorldMatrix(false, false);
  owner->WorldBlock()->ToMatrix(out);
}

// Null without a modifier, an owner or its transforms; the global getters then use zero or the
// identity.
const ObjectTransform* SklLibOwnerTransform(SklModifier* me) {
  GameObject* owner = me ? me->OwnerObject() : nullptr;
  return owner && owner->transforms ? owner->GetWorldTransform() : nullptr;
}

const mth::Matrix44& SklLibLocal(SklModifier* me, s32 i) { return me->GetBoneLocalMatrix(i); }

const mth::Matrix44& SklLibBind(SklModifier* me, s32 i) { return me->GetSkeletonData()->GetLocalBindPose()[i]; }

const mth::Matrix44& SklLibOwner(SklModifier* me, s32 i) { return me->GetOwnerPose()[i]; }

void SklLibGlobal(SklModifier* me, s32 i, mth::Matrix44& out) { me->GetBoneGlobalMatrix(i, out); }

// Negative for a root.
s32 SklLibFather(SklModifier* me, s32 i) { return me->GetSkeletonData()->GetFather(static_cast<u32>(i)); }

// inverse(owner[f]) for a bone with a father; false for a root.
bool SklLibInverseOwnerFather(SklModifier* me, s32 i, mth::Matrix44& out) {
  const s32 f = SklLibFather(me, i);
  // For a root, out is left untouched. Its owner matrix equals its local one, so callers use their
  // value unconverted.
  if (f < 0) return false;
  out.InvertAffine(SklLibOwner(me, f));
  return true;
}

// inverse(G): G the global matrix of the father, or the owner's world matrix for a root.
void SklLibInverseFatherFrame(SklModifier* me, s32 i, mth::Matrix44& out) {
  mth::Matrix44 frame;
  // Unlike the owner-space variant this gives a frame for a root too, because the owner's world
  // matrix stands in for the father's.
  const s32 f = SklLibFather(me, i);
  if (f >= 0)
    SklLibGlobal(me, f, frame);
  else
    SklLibOwnerWorld(me, frame);
  out.InvertAffine(frame);
}

// A local write: the pending pose job is waited for, then the skeleton's setter.
void SklLibWrite(SklModifier* me, s32 i, const mth::Matrix44& m) {
  me->ReleasePoseJob();
  me->SetBoneMatrix(i, m);
}

// The local matrix with its translation replaced.
void SklLibWriteTranslation(SklModifier* me, s32 i, const mth::Vector3& t) {
  // The job is released before the local matrix is copied, so the copy belongs to the pose that is
  // then written.
  me->ReleasePoseJob();
  mth::Matrix44 m = SklLibLocal(me, i);
  // Only row 3 changes, and its last element is carried over; rotation and scale stay.
  m.SetRow(3, t, m.m[3][3]);
  me->SetBoneMatrix(i, m);
}

// The local matrix with its 3 x 3 part replaced by that of r.
void SklLibWriteRotation(SklModifier* me, s32 i, const mth::Matrix44& r) {
  me->ReleasePoseJob();
  mth::Matrix44 m = SklLibLocal(me, i);
  // The whole 3x3 part is replaced, so a scale held in the old matrix goes with it; the
  // translation stays.
  m.CopyRotation(r);
  me->SetBoneMatrix(i, m);
}

void SklLibScaleOf(const mth::Matrix44& m, mth::Matrix44& out) {
  // The extraction also delivers the axes, which are not needed here.
  mth::Vector3 axes;
  mth::Matrix44::ExtractStretch(out, axes, m);
}

// x with its 3 x 3 part replaced by that of s x (x without its scale).
void SklLibRescale(mth::Matrix44& x, const mth::Matrix44& s) {
  // The old stretch is split off and dropped, and s is applied in front of the pure rotation. A
  // matrix stretched by 2 and given a scale of 3 ends up stretched by 3, not 6. The translation of
  // x is kept.
  mth::Matrix44 stretch, rotation, scaled;
  mth::Vector3 axes;
  mth::Matrix44::ExtractRotationAndStretch(stretch, rotation, axes, x);
  scaled.Compose(s, rotation);
  x.CopyRotation(scaled);
}

mth::Vector3 SklLibZero() { return {0.0f, 0.0f, 0.0f}; }

}  // namespace

// --- Translations ------------------------------------------------------------------------------

void SKL_LocalTranslationGet(SklModifier* me, u32 id, mth::Vector3* out) {
  const s32 i = SklLibIndex(me, id);
  *out = i >= 0 ? SklLibLocal(me, i).GetRow(3) : SklLibZero();
}

// The init getters read the skeleton data's local bind pose, which writes to the modifier's pose
// do not change.
void SKL_LocalInitTranslationGet(SklModifier* me, u32 id, mth::Vector3* out) {
  const s32 i = SklLibIndex(me, id);
  *out = i >= 0 ? SklLibBind(me, i).GetRow(3) : SklLibZero();
}

void SKL_OwnerTranslationGet(SklModifier* me, u32 id, mth::Vector3* out) {
  const s32 i = SklLibIndex(me, id);
  *out = i >= 0 ? SklLibOwner(me, i).GetRow(3) : SklLibZero();
}

void SKL_GlobalTranslationGet(SklModifier* me, u32 id, mth::Vector3* out) {
  const s32 i = SklLibIndex(me, id);
  if (i >= 0) {
    mth::Matrix44 global;
    SklLibGlobal(me, i, global);
    *out = global.GetRow(3);
    return;
  }
  // A missing bone answers with the owner's own position, so an unknown id yields the object
  // itself; zero remains only when there is no owner transform. The global rotation and scale
  // getters do likewise.
  const ObjectTransform* t = SklLibOwnerTransform(me);
  *out = t ? t->position : SklLibZero();
}

void SKL_LocalTranslationSet(SklModifier* me, u32 id, const mth::Vector3* v) {
  const s32 i = SklLibIndex(me, id);
  if (i >= 0) SklLibWriteTranslation(me, i, *v);
}

void SKL_OwnerTranslationSet(SklModifier* me, u32 id, const mth::Vector3* v) {
  const s32 i = SklLibIndex(me, id);
  if (i < 0) return;
  mth::Matrix44 inverse;
  // The point is taken from owner space into the father's frame. With an unrotated father at (10,
  // 0, 0), a request for (12, 0, 0) writes the local translation (2, 0, 0).
  SklLibWriteTranslation(me, i, SklLibInverseOwnerFather(me, i, inverse) ? mth::TransformPoint(*v, inverse) : *v);
}

void SKL_GlobalTranslationSet(SklModifier* me, u32 id, const mth::Vector3* v) {
  const s32 i = SklLibIndex(me, id);
  if (i < 0) return;
  mth::Matrix44 inverse;
  // For a root under an unrotated, unscaled owner at (100, 0, 0), the world point (103, 0, 0)
  // becomes the local (3, 0, 0).
  SklLibInverseFatherFrame(me, i, inverse);
  SklLibWriteTranslation(me, i, mth::TransformPoint(*v, inverse));
}

// --- Rotations ---------------------------------------------------------------------------------

void SKL_LocalRotationGet(SklModifier* me, u32 id, mth::Matrix44* out) {
  const s32 i = SklLibIndex(me, id);
  if (i >= 0)
    out->FromRotationPart(SklLibLocal(me, i));
  else
    out->SetIdentity();
}

void SKL_LocalInitRotationGet(SklModifier* me, u32 id, mth::Matrix44* out) {
  const s32 i = SklLibIndex(me, id);
  if (i >= 0)
    out->FromRotationPart(SklLibBind(me, i));
  else
    out->SetIdentity();
}

void SKL_OwnerRotationGet(SklModifier* me, u32 id, mth::Matrix44* out) {
  const s32 i = SklLibIndex(me, id);
  if (i >= 0)
    out->FromRotationPart(SklLibOwner(me, i));
  else
    out->SetIdentity();
}

void SKL_GlobalRotationGet(SklModifier* me, u32 id, mth::Matrix44* out) {
  const s32 i = SklLibIndex(me, id);
  if (i >= 0) {
    // The global matrix keeps the owner's scale: it is not orthonormalised.
    mth::Matrix44 global;
    SklLibGlobal(me, i, global);
    out->FromRotationPart(global);
    return;
  }
  // Without the bone, the owner's world rotation is returned.
  const ObjectTransform* t = SklLibOwnerTransform(me);
  if (t)
    out->FromRotationPart(t->rotation);
  else
    out->SetIdentity();
}

void SKL_LocalRotationSet(SklModifier* me, u32 id, const mth::Matrix44* r) {
  const s32 i = SklLibIndex(me, id);
  if (i >= 0) SklLibWriteRotation(me, i, *r);
}

void SKL_OwnerRotationSet(SklModifier* me, u32 id, const mth::Matrix44* r) {
  const s32 i = SklLibIndex(me, id);
  if (i < 0) return;
  // The copy of r is what a root writes; a bone with a father has it overwritten by r times the
  // father's inverse. The inverse's translation has no effect, as only the 3x3 part is written.
  mth::Matrix44 inverse, rotation = *r;
  if (SklLibInverseOwnerFather(me, i, inverse)) rotation.Compose(*r, inverse);
  SklLibWriteRotation(me, i, rotation);
}

void SKL_GlobalRotationSet(SklModifier* me, u32 id, const mth::Matrix44* r) {
  const s32 i = SklLibIndex(me, id);
  if (i < 0) return;
  mth::Matrix44 inverse, rotation;
  SklLibInverseFatherFrame(me, i, inverse);
  // The inverse also holds the inverse of the frame's scale. Under an owner scaled by 2, a root
  // given a pure rotation gets a local 3x3 part scaled by 0.5, so that the product with the
  // owner's matrix gives r again.
  rotation.Compose(*r, inverse);
  SklLibWriteRotation(me, i, rotation);
}

// --- Scales ------------------------------------------------------------------------------------

void SKL_LocalScaleGet(SklModifier* me, u32 id, mth::Matrix44* out) {
  const s32 i = SklLibIndex(me, id);
  if (i >= 0)
    SklLibScaleOf(SklLibLocal(me, i), *out);
  else
    out->SetIdentity();
}

void SKL_LocalInitScaleGet(SklModifier* me, u32 id, mth::Matrix44* out) {
  const s32 i = SklLibIndex(me, id);
  if (i >= 0)
    SklLibScaleOf(SklLibBind(me, i), *out);
  else
    out->SetIdentity();
}

void SKL_OwnerScaleGet(SklModifier* me, u32 id, mth::Matrix44* out) {
  const s32 i = SklLibIndex(me, id);
  if (i >= 0)
    SklLibScaleOf(SklLibOwner(me, i), *out);
  else
    out->SetIdentity();
}

void SKL_GlobalScaleGet(SklModifier* me, u32 id, mth::Matrix44* out) {
  const s32 i = SklLibIndex(me, id);
  if (i >= 0) {
    mth::Matrix44 global;
    SklLibGlobal(me, i, global);
    SklLibScaleOf(global, *out);
    return;
  }
  // Without the bone, the owner's scale matrix is returned.
  const ObjectTransform* t = SklLibOwnerTransform(me);
  if (t)
    t->GetScaleMatrix(*out);
  else
    out->SetIdentity();
}

void SKL_LocalScaleSet(SklModifier* me, u32 id, const mth::Matrix44* s) {
  const s32 i = SklLibIndex(me, id);
  if (i < 0) return;
  me->ReleasePoseJob();
  // The local scale has a setter of its own in the modifier; the owner and global versions rebuild
  // the whole matrix instead.
  me->SetBoneLocalScale(i, *s);
}

void SKL_OwnerScaleSet(SklModifier* me, u32 id, const mth::Matrix44* s) {
  const s32 i = SklLibIndex(me, id);
  if (i < 0) return;
  // The bone's owner matrix is rescaled first and then brought back into the father's frame. With
  // a father stretched by 2 and a requested scale of 3, the local stretch becomes 1.5, and the
  // bone keeps its position in owner space.
  mth::Matrix44 x = SklLibOwner(me, i), inverse;
  SklLibRescale(x, *s);
  if (SklLibInverseOwnerFather(me, i, inverse)) x.Compose(x, inverse);
  SklLibWrite(me, i, x);
}

void SKL_GlobalScaleSet(SklModifier* me, u32 id, const mth::Matrix44* s) {
  const s32 i = SklLibIndex(me, id);
  if (i < 0) return;
  mth::Matrix44 x, inverse;
  SklLibGlobal(me, i, x);
  SklLibRescale(x, *s);
  // The frame is inverted after the rescaling but does not depend on it, since it belongs to the
  // father or the owner and not to this bone.
  SklLibInverseFatherFrame(me, i, inverse);
  x.Compose(x, inverse);
  SklLibWrite(me, i, x);
}

// --- Whole matrices ------------------------------------------------------------------------------

void SKL_LocalRestoreInit(SklModifier* me, u32 id) {
  const s32 i = SklLibIndex(me, id);
  // Restores this bone alone. Its children keep their local matrices and so follow it.
  if (i >= 0) SklLibWrite(me, i, SklLibBind(me, i));
}

void SKL_LocalGet(SklModifier* me, u32 id, mth::Matrix44* out) {
  const s32 i = SklLibIndex(me, id);
  if (i >= 0)
    *out = SklLibLocal(me, i);
  else
    out->SetIdentity();
}

void SKL_LocalInitGet(SklModifier* me, u32 id, mth::Matrix44* out) {
  const s32 i = SklLibIndex(me, id);
  if (i >= 0)
    *out = SklLibBind(me, i);
  else
    out->SetIdentity();
}

void SKL_OwnerGet(SklModifier* me, u32 id, mth::Matrix44* out) {
  const s32 i = SklLibIndex(me, id);
  if (i >= 0)
    *out = SklLibOwner(me, i);
  else
    out->SetIdentity();
}

// A missing bone gives the identity here, not the owner's matrix, unlike the separate global
// translation, rotation and scale getters.
void SKL_GlobalGet(SklModifier* me, u32 id, mth::Matrix44* out) {
  const s32 i = SklLibIndex(me, id);
  if (i >= 0)
    SklLibGlobal(me, i, *out);
  else
    out->SetIdentity();
}

void SKL_LocalSet(SklModifier* me, u32 id, const mth::Matrix44* m) {
  const s32 i = SklLibIndex(me, id);
  if (i >= 0) SklLibWrite(me, i, *m);
}

void SKL_OwnerSet(SklModifier* me, u32 id, const mth::Matrix44* m) {
  const s32 i = SklLibIndex(me, id);
  if (i < 0) return;
  // Starts as m, which is already the local matrix of a root.
  mth::Matrix44 inverse, local = *m;
  if (SklLibInverseOwnerFather(me, i, inverse)) local.Compose(*m, inverse);
  SklLibWrite(me, i, local);
}

void SKL_GlobalSet(SklModifier* me, u32 id, const mth::Matrix44* m) {
  const s32 i = SklLibIndex(me, id);
  if (i < 0) return;
  mth::Matrix44 inverse, local;
  // m is taken as a world matrix, so a root is divided by the owner's world matrix and any other
  // bone by its father's global one.
  SklLibInverseFatherFrame(me, i, inverse);
  local.Compose(*m, inverse);
  SklLibWrite(me, i, local);
}

// --- Structure -----------------------------------------------------------------------------------

s64 SKL_BoneExists(SklModifier* me, u32 id) { return SklLibIndex(me, id) >= 0 ? 1 : 0; }

s64 SKL_FatherGet(SklModifier* me, u32 id) {
  const s32 i = SklLibIndex(me, id);
  // The result is the father's id, not its index; a root and an unknown bone both give -1. The id
  // passes through s32, so one of 0x80000000 or more arrives as a negative number.
  const s32 f = i >= 0 ? SklLibFather(me, i) : -1;
  return f >= 0 ? static_cast<s32>(me->GetSkeletonData()->GetBone(static_cast<u32>(f)).id) : -1;
}

s64 SKL_ChildrenGet(SklModifier* me, u32 id, u32* ids, s64 count) {
  const s32 i = SklLibIndex(me, id);
  // The count is limited by what the script argument can hold before anything is written.
  count = ScriptArgumentExtents::Elements(ids, count);
  if (i < 0 || count <= 0) return 0;
  const SkeletonData* data = me->GetSkeletonData();
  const u32 n = me->GetBoneCount();
  s64 written = 0;
  // Children lie above their father, so the search starts at i + 1. Only direct children are
  // listed: with fathers -1, 0, 0, 1 the children of bone 0 are bones 1 and 2, and a count of 1
  // returns bone 1 alone.
  for (u32 c = static_cast<u32>(i) + 1; c < n && written < count; ++c)
    if (data->GetFather(c) == i) ids[written++] = data->GetBone(c).id;
  return written;
}

s64 SKL_NumBonesGet(SklModifier* me) { return me ? me->GetBoneCount() : 0; }

// The rank is the bone's index in the skeleton, or -1. SKL_ChannelByRankGet goes the other way;
// for an id that occurs twice, the way back leads to the first bone.
s64 SKL_RankByChannelGet(SklModifier* me, u32 id) { return SklLibIndex(me, id); }

s64 SKL_ChannelByRankGet(SklModifier* me, s64 index) {
  // An index outside the bones answers -1 rather than reading past the bone array.
  if (!me || index < 0 || index >= static_cast<s64>(me->GetBoneCount())) return -1;
  return static_cast<s32>(me->GetSkeletonData()->GetBone(static_cast<u32>(index)).id);
}

namespace {

// The number of entries a buffer function copies: min(bone count, count), none when negative.
u32 SklLibSpan(SklModifier* me, s64 count, u32 bones) {
  // The comparison is made in 64 bits before narrowing, so a count of 2^32 with 50 bones gives 50
  // instead of wrapping to 0.
  if (!me || count <= 0) return 0;
  return count < static_cast<s64>(bones) ? static_cast<u32>(count) : bones;
}

}  // namespace

s64 SKL_ChannelBufferGet(SklModifier* me, u32* ids, s64 count) {
  // The bone count is an argument, evaluated before SklLibSpan can test me, so null is handled
  // here as well.
  const u32 m = SklLibSpan(me, ScriptArgumentExtents::Elements(ids, count), me ? me->GetBoneCount() : 0);
  for (u32 i = 0; i < m; ++i) ids[i] = me->GetSkeletonData()->GetBone(i).id;
  return m;
}

s64 SKL_FatherBufferGet(SklModifier* me, s32* indices, s64 count) {
  const u32 m = SklLibSpan(me, ScriptArgumentExtents::Elements(indices, count), me ? me->GetBoneCount() : 0);
  // Writes father indices, where SKL_FatherGet returns an id; roots are written as -1.
  for (u32 i = 0; i < m; ++i) indices[i] = me->GetSkeletonData()->GetFather(i);
  return m;
}

// --- Axes ------------------------------------------------------------------------------------------

namespace {

// The row is returned as it stands, without normalising, so a scaled bone gives an axis whose
// length is not 1.
void SklLibLocalAxis(SklModifier* me, u32 id, int row, mth::Vector3* out) {
  const s32 i = SklLibIndex(me, id);
  *out = i >= 0 ? SklLibLocal(me, i).GetRow(row) : SklLibZero();
}

void SklLibOwnerAxis(SklModifier* me, u32 id, int row, mth::Vector3* out) {
  const s32 i = SklLibIndex(me, id);
  *out = i >= 0 ? SklLibOwner(me, i).GetRow(row) : SklLibZero();
}

void SklLibGlobalAxis(SklModifier* me, u32 id, int row, mth::Vector3* out) {
  const s32 i = SklLibIndex(me, id);
  // A missing bone gives zero; the owner's axes are not used in its place.
  if (i < 0) {
    *out = SklLibZero();
    return;
  }
  mth::Matrix44 global;
  SklLibGlobal(me, i, global);
  *out = global.GetRow(row);
}

}  // namespace

// In each space, Horizon is row 0, Sight is row 1 and Banking is row 2 of the matrix.
void SKL_LocalHorizonGet(SklModifier* me, u32 id, mth::Vector3* out) { SklLibLocalAxis(me, id, 0, out); }
void SKL_LocalSightGet(SklModifier* me, u32 id, mth::Vector3* out) { SklLibLocalAxis(me, id, 1, out); }
void SKL_LocalBankingGet(SklModifier* me, u32 id, mth::Vector3* out) { SklLibLocalAxis(me, id, 2, out); }
void SKL_OwnerHorizonGet(SklModifier* me, u32 id, mth::Vector3* out) { SklLibOwnerAxis(me, id, 0, out); }
void SKL_OwnerSightGet(SklModifier* me, u32 id, mth::Vector3* out) { SklLibOwnerAxis(me, id, 1, out); }
void SKL_OwnerBankingGet(SklModifier* me, u32 id, mth::Vector3* out) { SklLibOwnerAxis(me, id, 2, out); }
void SKL_GlobalHorizonGet(SklModifier* me, u32 id, mth::Vector3* out) { SklLibGlobalAxis(me, id, 0, out); }
void SKL_GlobalSightGet(SklModifier* me, u32 id, mth::Vector3* out) { SklLibGlobalAxis(me, id, 1, out); }
void SKL_GlobalBankingGet(SklModifier* me, u32 id, mth::Vector3* out) { SklLibGlobalAxis(me, id, 2, out); }

// --- Whole poses -------------------------------------------------------------------------------------

void SKL_LocalBufferGet(SklModifier* me, mth::Matrix44* pose, s64 count) {
  const u32 m = SklLibSpan(me, count, me ? me->GetBoneCount() : 0);
  if (!m) return;
  // The pose job is released before the copy, so the pose is not read while a job is still
  // pending. The copy is in bone index order.
  me->ReleasePoseJob();
  std::memcpy(static_cast<void*>(pose), me->GetLocalPose(), m * sizeof(mth::Matrix44));
}

void SKL_LocalBufferSet(SklModifier* me, const mth::Matrix44* pose, s64 count) {
  const u32 m = SklLibSpan(me, count, me ? me->GetBoneCount() : 0);
  // Each matrix goes through the single-bone write, in index order from bone 0; bones at or beyond
  // count keep their local matrices.
  for (u32 i = 0; i < m; ++i) SklLibWrite(me, static_cast<s32>(i), pose[i]);
}

void SKL_LocalInitBufferGet(SklModifier* me, mth::Matrix44* pose, s64 count) {
  const SkeletonData* data = me ? me->GetSkeletonData() : nullptr;
  // The limit is the skeleton data's own bone count, as the bind pose and not the modifier's pose
  // is read. Without data it is 0, and nothing is copied.
  const u32 m = SklLibSpan(me, count, data ? data->GetBoneCount() : 0);
  if (m) std::memcpy(static_cast<void*>(pose), data->GetLocalBindPose(), m * sizeof(mth::Matrix44));
}

// --- Registration --------------------------------------------------------------------------------------

namespace {

// The buffer getters' adapters pop their arguments and push nothing.
void SklLibChannelBufferFill(SklModifier* me, u32* ids, s64 count) { SKL_ChannelBufferGet(me, ids, count); }
void SklLibFatherBufferFill(SklModifier* me, s32* indices, s64 count) { SKL_FatherBufferGet(me, indices, count); }

constexpr u32 kSklT = kScriptAdapterTargetInstance;
// Used in the table for the functions that deliver their result through a trailing out pointer;
// setters, functions with a return value and the matrix buffer functions take kSklT.
constexpr u32 kSklTOut = kScriptAdapterTargetInstance | kScriptAdapterOutResult;
constexpr u32 kSklO = SklModifier::kType;

// The record pairs two different functions: the adapter calls the void wrapper, while the native
// pointer is the original that returns the count. That pointer is stored under a general type and
// has to be cast back to its real signature before a call.
template <auto Native, auto Adapted>
ScriptFunctionRecord SklLibSilentPair(u32 entry, const char* name) {
  return {&ScriptAdapter<Adapted, kSklT>, reinterpret_cast<ScriptNative>(Native),
          ScriptRegistry::MakeId(entry, kSklO), 0, kScriptKindFunction, name, 0};
}

// The script name is the function's own name turned into a string, so renaming a function here
// also renames it for scripts.
#define SKL_PAIR(number, native, options) ScriptFunctionPair<&native, options>(number, kSklO, #native)

const ScriptFunctionRecord* SklFunctions(u32* count) {
  // The numbers are written out and have gaps (25 is followed by 28), so a new row needs a number
  // of its own and does not take one from its position. The array is static, so pointers into it
  // stay valid after the return.
  static const ScriptFunctionRecord kPairs[] = {
      SKL_PAIR(23, SKL_LocalTranslationGet, kSklTOut),
      SKL_PAIR(24, SKL_LocalRotationGet, kSklTOut),
      SKL_PAIR(25, SKL_LocalScaleGet, kSklTOut),
      SKL_PAIR(28, SKL_LocalInitTranslationGet, kSklTOut),
      SKL_PAIR(29, SKL_LocalInitRotationGet, kSklTOut),
      SKL_PAIR(30, SKL_LocalInitScaleGet, kSklTOut),
      SKL_PAIR(32, SKL_OwnerTranslationGet, kSklTOut),
      SKL_PAIR(33, SKL_OwnerRotationGet, kSklTOut),
      SKL_PAIR(34, SKL_OwnerScaleGet, kSklTOut),
      SKL_PAIR(36, SKL_GlobalTranslationGet, kSklTOut),
      SKL_PAIR(37, SKL_GlobalRotationGet, kSklTOut),
      SKL_PAIR(38, SKL_GlobalScaleGet, kSklTOut),
      SKL_PAIR(51, SKL_LocalTranslationSet, kSklT),
      SKL_PAIR(52, SKL_LocalRotationSet, kSklT),
      SKL_PAIR(53, SKL_LocalScaleSet, kSklT),
      SKL_PAIR(61, SKL_OwnerTranslationSet, kSklT),
      SKL_PAIR(62, SKL_OwnerRotationSet, kSklT),
      SKL_PAIR(63, SKL_OwnerScaleSet, kSklT),
      SKL_PAIR(65, SKL_GlobalTranslationSet, kSklT),
      SKL_PAIR(66, SKL_GlobalRotationSet, kSklT),
      SKL_PAIR(67, SKL_GlobalScaleSet, kSklT),
      SKL_PAIR(70, SKL_LocalRestoreInit, kSklT),
      SKL_PAIR(71, SKL_BoneExists, kSklT),
      SKL_PAIR(72, SKL_LocalGet, kSklTOut),
      SKL_PAIR(73, SKL_LocalInitGet, kSklTOut),
      SKL_PAIR(74, SKL_OwnerGet, kSklTOut),
      SKL_PAIR(75, SKL_GlobalGet, kSklTOut),
      SKL_PAIR(76, SKL_LocalSet, kSklT),
      SKL_PAIR(77, SKL_OwnerSet, kSklT),
      SKL_PAIR(78, SKL_GlobalSet, kSklT),
      SKL_PAIR(79, SKL_FatherGet, kSklT),
      SKL_PAIR(80, SKL_ChildrenGet, kSklT),
      SKL_PAIR(81, SKL_LocalHorizonGet, kSklTOut),
      SKL_PAIR(82, SKL_LocalSightGet, kSklTOut),
      SKL_PAIR(83, SKL_LocalBankingGet, kSklTOut),
      SKL_PAIR(84, SKL_OwnerHorizonGet, kSklTOut),
      SKL_PAIR(85, SKL_OwnerSightGet, kSklTOut),
      SKL_PAIR(86, SKL_OwnerBankingGet, kSklTOut),
      SKL_PAIR(87, SKL_GlobalHorizonGet, kSklTOut),
      SKL_PAIR(88, SKL_GlobalSightGet, kSklTOut),
      SKL_PAIR(89, SKL_GlobalBankingGet, kSklTOut),
      SKL_PAIR(90, SKL_LocalBufferGet, kSklT),
      SKL_PAIR(91, SKL_LocalBufferSet, kSklT),
      SklLibSilentPair<&SKL_FatherBufferGet, &SklLibFatherBufferFill>(92, "SKL_FatherBufferGet"),
      SklLibSilentPair<&SKL_ChannelBufferGet, &SklLibChannelBufferFill>(93, "SKL_ChannelBufferGet"),
      SKL_PAIR(94, SKL_NumBonesGet, kSklT),
      SKL_PAIR(95, SKL_LocalInitBufferGet, kSklT),
      SKL_PAIR(96, SKL_RankByChannelGet, kSklT),
      SKL_PAIR(97, SKL_ChannelByRankGet, kSklT),
  };
  return ScriptPairTable(kPairs, count);
}

#undef SKL_PAIR

}  // namespace

// Gives code outside this file access to the table, which sits in an unnamed namespace.
const ScriptFunctionRecord* SklLibraryFunctions(u32* count) { return SklFunctions(count); }

void RegisterSklLibrary() {
  u32 count = 0;
  // The same table as SklLibraryFunctions returns, so both routes see identical records.
  const ScriptFunctionRecord* functions = SklFunctions(&count);
  ScriptRegistry::RegisterAll(functions, count);
}
