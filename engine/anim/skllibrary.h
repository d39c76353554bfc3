// The skeleton type's script library (SKL_): bone structure queries, a bone's matrix in local,
// local bind, owner and global space (whole, or its translation, rotation, scale or one axis),
// the whole local pose as an array, and the reset to the bind pose. Every native takes the
// skeleton modifier first; an id names a bone by its 32-bit id (SkeletonData::FindBoneIndex),
// an index by its rank. An id that names no bone (or a modifier without skeleton data, whose
// bone count is 0): matrix getters answer the identity, vector getters the zero vector (the
// global getters the owner's position, rotation and scale), structure queries -1 or 0, and
// setters change nothing. Reads of the local pose wait for a pending pose job; owner-space
// reads compute the owner pose when it is stale; writes go through the skeleton's setters.
// Main thread.
#pragma once

#include "engine/base/math/matrix.h"

class SklModifier;
struct ScriptFunctionRecord;

// Registers the 49 function pairs (ids (n << 16) + 6) in ascending function number.
void RegisterSklLibrary();
// The 49 function records in registration order.
const ScriptFunctionRecord* SklLibraryFunctions(u32* count);

// Translations (row 3).
void SKL_LocalTranslationGet(SklModifier* me, u32 id, mth::Vector3* out);
void SKL_LocalInitTranslationGet(SklModifier* me, u32 id, mth::Vector3* out);
void SKL_OwnerTranslationGet(SklModifier* me, u32 id, mth::Vector3* out);
void SKL_GlobalTranslationGet(SklModifier* me, u32 id, mth::Vector3* out);
void SKL_LocalTranslationSet(SklModifier* me, u32 id, const mth::Vector3* v);
void SKL_OwnerTranslationSet(SklModifier* me, u32 id, const mth::Vector3* v);
void SKL_GlobalTranslationSet(SklModifier* me, u32 id, const mth::Vector3* v);

// Rotations: the 3 x 3 part with zero translation.
void SKL_LocalRotationGet(SklModifier* me, u32 id, mth::Matrix44* out);
void SKL_LocalInitRotationGet(SklModifier* me, u32 id, mth::Matrix44* out);
void SKL_OwnerRotationGet(SklModifier* me, u32 id, mth::Matrix44* out);
void SKL_GlobalRotationGet(SklModifier* me, u32 id, mth::Matrix44* out);
void SKL_LocalRotationSet(SklModifier* me, u32 id, const mth::Matrix44* r);
void SKL_OwnerRotationSet(SklModifier* me, u32 id, const mth::Matrix44* r);
void SKL_GlobalRotationSet(SklModifier* me, u32 id, const mth::Matrix44* r);

// Scales: the scale matrix of the 3 x 3 part.
void SKL_LocalScaleGet(SklModifier* me, u32 id, mth::Matrix44* out);
void SKL_LocalInitScaleGet(SklModifier* me, u32 id, mth::Matrix44* out);
void SKL_OwnerScaleGet(SklModifier* me, u32 id, mth::Matrix44* out);
void SKL_GlobalScaleGet(SklModifier* me, u32 id, mth::Matrix44* out);
void SKL_LocalScaleSet(SklModifier* me, u32 id, const mth::Matrix44* s);
void SKL_OwnerScaleSet(SklModifier* me, u32 id, const mth::Matrix44* s);
void SKL_GlobalScaleSet(SklModifier* me, u32 id, const mth::Matrix44* s);

// Whole matrices.
void SKL_LocalRestoreInit(SklModifier* me, u32 id);
void SKL_LocalGet(SklModifier* me, u32 id, mth::Matrix44* out);
void SKL_LocalInitGet(SklModifier* me, u32 id, mth::Matrix44* out);
void SKL_OwnerGet(SklModifier* me, u32 id, mth::Matrix44* out);
void SKL_GlobalGet(SklModifier* me, u32 id, mth::Matrix44* out);
void SKL_LocalSet(SklModifier* me, u32 id, const mth::Matrix44* m);
void SKL_OwnerSet(SklModifier* me, u32 id, const mth::Matrix44* m);
void SKL_GlobalSet(SklModifier* me, u32 id, const mth::Matrix44* m);

// Structure.
s64 SKL_BoneExists(SklModifier* me, u32 id);
// The father's id, or -1 for a root or an id that names no bone.
s64 SKL_FatherGet(SklModifier* me, u32 id);
// The ids of the bone's children (bones after it whose father it is), in index order, at most
// count of them; the number written.
s64 SKL_ChildrenGet(SklModifier* me, u32 id, u32* ids, s64 count);
s64 SKL_NumBonesGet(SklModifier* me);
s64 SKL_RankByChannelGet(SklModifier* me, u32 id);
// The id of the bone of that index; -1 for an index outside the bones.
s64 SKL_ChannelByRankGet(SklModifier* me, s64 index);
// The ids (or father indices) of bones 0, 1, ... up to min(bone count, count); the number
// written (the stack adapters push nothing).
s64 SKL_ChannelBufferGet(SklModifier* me, u32* ids, s64 count);
s64 SKL_FatherBufferGet(SklModifier* me, s32* indices, s64 count);

// Axes: horizon row 0, sight row 1, banking row 2.
void SKL_LocalHorizonGet(SklModifier* me, u32 id, mth::Vector3* out);
void SKL_LocalSightGet(SklModifier* me, u32 id, mth::Vector3* out);
void SKL_LocalBankingGet(SklModifier* me, u32 id, mth::Vector3* out);
void SKL_OwnerHorizonGet(SklModifier* me, u32 id, mth::Vector3* out);
void SKL_OwnerSightGet(SklModifier* me, u32 id, mth::Vector3* out);
void SKL_OwnerBankingGet(SklModifier* me, u32 id, mth::Vector3* out);
void SKL_GlobalHorizonGet(SklModifier* me, u32 id, mth::Vector3* out);
void SKL_GlobalSightGet(SklModifier* me, u32 id, mth::Vector3* out);
void SKL_GlobalBankingGet(SklModifier* me, u32 id, mth::Vector3* out);

// Whole poses, m = min(bone count, count) matrices in bone order (none for a negative count).
void SKL_LocalBufferGet(SklModifier* me, mth::Matrix44* pose, s64 count);
void SKL_LocalBufferSet(SklModifier* me, const mth::Matrix44* pose, s64 count);
void SKL_LocalInitBufferGet(SklModifier* me, mth::Matrix44* pose, s64 count);
