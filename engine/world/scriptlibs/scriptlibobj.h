// The OBJ_ and LST_ script library: the script face of game objects. Each function's native
// takes the current object first, then its arguments in order (integers as 64-bit values,
// vectors, matrices and arrays by address); vector and matrix results are written through
// the last parameter. Object arrays hold 32-bit object references. The stack adapters are
// built from these natives (scriptadapter.h) and registered by RegisterObj.
#pragma once

#include "engine/base/math/matrix.h"
#include "keel/core/types.h"

// Declares the calls through which scripts place, turn, scale, copy and destroy a game object and
// work with its father, flags, lists, bounds, modifiers and keys. The placement functions work in
// world space unless they take a reference object or go through the father link. They use o
// without a null check, while a null second object gives zero or changes nothing. Horizon, Sight
// and Banking are rows 0, 1 and 2 of the rotation matrix.
class GameObject;
class Modifier;

using ObjVec = mth::Vector3;
using ObjMat = mth::Matrix44;

// Position.
void OBJ_PosGet(GameObject* o, ObjVec* out);
void OBJ_PosSet(GameObject* o, const ObjVec* p);
// For a jump: the old transform is overwritten with the new one, and a dynamic body is told of the
// cut.
void OBJ_PosSetCut(GameObject* o, const ObjVec* p);
// With a dynamic body and a positive frame time this sets only the body's velocity, so the
// position read straight afterwards is still the old one.
void OBJ_PosSetDyn(GameObject* o, const ObjVec* p);
void OBJ_PosInitGet(GameObject* o, ObjVec* out);
// Hands over the whole current world transform, not just the position.
void OBJ_StoreInitPos(GameObject* o);
void OBJ_RestoreInitPos(GameObject* o);
void OBJ_OldPosGet(GameObject* o, ObjVec* out);
// ref may be an object other than the father. Its scale is ignored, and a null ref gives the zero
// vector.
void OBJ_LocalPosGet(GameObject* o, GameObject* ref, ObjVec* out);
void OBJ_LocalPosSet(GameObject* o, GameObject* ref, const ObjVec* p);
// Reads the position held in the father link, unlike OBJ_LocalPosGet, which works one out from two
// world transforms. Without such a link the result is zero.
void OBJ_local_PosGet(GameObject* o, ObjVec* out);
void OBJ_local_PosSet(GameObject* o, const ObjVec* p);
void OBJ_Rejoin(GameObject* o, GameObject* target);
// Takes over the target's complete world transform, scale included.
void OBJ_RejoinAndOrient(GameObject* o, GameObject* target);
// A null other gives 0, so 0 does not prove that the two objects meet.
f32 OBJ_Dist(GameObject* o, GameObject* other);
f32 OBJ_SqrDist(GameObject* o, GameObject* other);
// Uses x and y only, so z counts as height: an offset of (3, 4, 12) gives 25, where OBJ_SqrDist
// gives 169.
f32 OBJ_SqrHorzDist(GameObject* o, GameObject* other);
void OBJ_VecLocalToGlobal(GameObject* o, const ObjVec* v, ObjVec* out);
void OBJ_VecGlobalToLocal(GameObject* o, const ObjVec* v, ObjVec* out);
// Goes through the rotation alone, so the object's scale leaves the length of v unchanged.
void OBJ_VecLocalToGlobalNoScale(GameObject* o, const ObjVec* v, ObjVec* out);
void OBJ_VecGlobalToLocalNoScale(GameObject* o, const ObjVec* v, ObjVec* out);

// Orientation, matrices and scale.
void OBJ_HorizonGet(GameObject* o, ObjVec* out);
void OBJ_SightGet(GameObject* o, ObjVec* out);
void OBJ_BankingGet(GameObject* o, ObjVec* out);
void OBJ_HorizonInitGet(GameObject* o, ObjVec* out);
void OBJ_SightInitGet(GameObject* o, ObjVec* out);
void OBJ_BankingInitGet(GameObject* o, ObjVec* out);
void OBJ_HorizonSet(GameObject* o, const ObjVec* x, const ObjVec* z);
void OBJ_SightSet(GameObject* o, const ObjVec* y, const ObjVec* z);
void OBJ_BankingSet(GameObject* o, const ObjVec* z, const ObjVec* y);
// kind picks the axis that is aimed at the target: 0 Horizon, 1 Sight, 2 Banking. A nonzero invert
// aims it the opposite way, and v supplies the second axis.
void OBJ_OrientTo(GameObject* o, GameObject* target, s64 kind, s64 invert, const ObjVec* v);
// Angles are in radians and are multiplied by the event tracks' angle factor before use.
void OBJ_RotateLocal(GameObject* o, f32 x, f32 y, f32 z);
void OBJ_RotateLocalX(GameObject* o, f32 a);
void OBJ_RotateLocalY(GameObject* o, f32 a);
void OBJ_RotateLocalZ(GameObject* o, f32 a);
void OBJ_RotateGlobal(GameObject* o, f32 x, f32 y, f32 z);
void OBJ_RotateGlobalX(GameObject* o, f32 a);
void OBJ_RotateGlobalY(GameObject* o, f32 a);
void OBJ_RotateGlobalZ(GameObject* o, f32 a);
void OBJ_RotateAroundLocalAxis(GameObject* o, const ObjVec* axis, f32 a);
void OBJ_Rotate_FromTo(GameObject* o, const ObjVec* from, const ObjVec* to);
// A blend of 0.98 or more makes the whole turn. Parallel, opposite or zero directions leave the
// object as it is.
void OBJ_Rotate_FromToBlend(GameObject* o, const ObjVec* from, const ObjVec* to, f32 blend);
void OBJ_RotationGetM44(GameObject* o, ObjMat* out);
void OBJ_RotationSetM44(GameObject* o, const ObjMat* m);
void OBJ_MatrixGetM44(GameObject* o, ObjMat* out);
void OBJ_MatrixSetM44(GameObject* o, const ObjMat* m);
void OBJ_ScaleGetM44(GameObject* o, ObjMat* out);
void OBJ_ScaleSetM44(GameObject* o, const ObjMat* m);
void OBJ_ScaleSet(GameObject* o, f32 sx, f32 sy, f32 sz);
void OBJ_ZoomSet(GameObject* o, f32 s);
void OBJ_ScaleGlobalSet(GameObject* o, const ObjVec* axis, f32 f);
void OBJ_ResetLocalScale(GameObject* o);

// Hierarchy.
void OBJ_HieSetFather(GameObject* o, GameObject* father);
void OBJ_HieResetFather(GameObject* o);
GameObject* OBJ_HieGetFather(GameObject* o);
GameObject* OBJ_HieGetFatherInit(GameObject* o);
s64 OBJ_ChildrenGet(GameObject* o, u32* dst, s64 n);
GameObject* OBJ_OwnerGet(GameObject* o);

// Flags, ranks and state.
s64 OBJ_StatusGet(GameObject* o);
s64 OBJ_ControlGet(GameObject* o);
s64 OBJ_ControlTest(GameObject* o, s64 mask);
void OBJ_ControlSet(GameObject* o, s64 set, s64 clear);
void OBJ_ControlApplySet(GameObject* o, s64 on);
void OBJ_ControlRenderSet(GameObject* o, s64 on);
void OBJ_ControlOldPosSet(GameObject* o, s64 on);
s64 OBJ_IsApply(GameObject* o);
s64 OBJ_IsRender(GameObject* o);
s64 OBJ_IsDying(GameObject* o);
s64 OBJ_IsDuplicated(GameObject* o);
void OBJ_Resurrect(GameObject* o);
s64 OBJ_CustomBitsGet(GameObject* o);
void OBJ_CustomBitsSet(GameObject* o, s64 set, s64 clear);
void OBJ_CustomBitsNot(GameObject* o, s64 mask);
s64 OBJ_CustomBitsTest(GameObject* o, s64 mask);
s64 OBJ_ApplyRankGet(GameObject* o);
void OBJ_ApplyRankSet(GameObject* o, s64 r);
s64 OBJ_RenderRankGet(GameObject* o);
void OBJ_RenderRankSet(GameObject* o, s64 r);
void OBJ_SetWorldPause(GameObject* o, s64 channel, s64 on);
void OBJ_WakeUpSet(GameObject* o);
void OBJ_UpdateCullingDistance(GameObject* o);
void OBJ_SetViewportVisibility(GameObject* o, s64 a, GameObject* b);

// Category lists, filters and sectors.
s64 OBJ_ListGet(GameObject* o);
void OBJ_ListSet(GameObject* o, s64 bits);
s64 LST_ObjectNbGet(GameObject* o, s64 list);
GameObject* LST_ObjectGet(GameObject* o, s64 list, s64 i);
s64 LST_ObjectSearch(GameObject* o, s64 list, GameObject* object);
s64 OBJ_ArrayFilter(GameObject* o, u32* objects, s64 n);
s64 OBJ_SectoGet(GameObject* o, s64 i);
s64 OBJ_SectoGetMask(GameObject* o);
void OBJ_SectoSetMask(GameObject* o, s64 m);

// Bounding volumes (object space).
void OBJ_BVGet(GameObject* o, ObjVec* min, ObjVec* max, ObjVec* centre);
void OBJ_BVMinGet(GameObject* o, ObjVec* out);
void OBJ_BVMaxGet(GameObject* o, ObjVec* out);
void OBJ_BVCenterGet(GameObject* o, ObjVec* out);
s64 OBJ_BVView3Dto2DRect(GameObject* o, s64 view, ObjVec* a, ObjVec* b);

// Modifiers.
Modifier* OBJ_MdfCreate(GameObject* o, s64 type);
Modifier* OBJ_MdfByRankGet(GameObject* o, s64 i);
s64 OBJ_MdfCountGet(GameObject* o);
s64 OBJ_MdfCountGetByType(GameObject* o, s64 type);
void OBJ_MdfMerge(GameObject* o, GameObject* source);
// Drops what was merged earlier before merging, where OBJ_MdfMerge adds to it.
void OBJ_MdfMergeReplace(GameObject* o, GameObject* source);
void OBJ_MdfMergeReset(GameObject* o);
void OBJ_MdfMergeById(GameObject* o, GameObject* source, s64 type, s64 id);
void OBJ_MdfMergeMdf(GameObject* o, Modifier* m);
void OBJ_MdfMergeRemoveById(GameObject* o, s64 type, s64 id);
s64 OBJ_ActMerge(GameObject* o, Modifier* m);
// The answer is 1 once the skeleton copy is in the list, whether or not the list also took the
// second copy.
s64 OBJ_SklMerge(GameObject* o, Modifier* skeleton, Modifier* second);

// Duplication and destruction.
GameObject* OBJ_Duplicate(GameObject* o);
// Only the low 24 bits of id count. OBJ_DynIDGet finds the copy again by the same id.
GameObject* OBJ_DuplicateID(GameObject* o, s64 id);
GameObject* OBJ_DuplicatePosSet(GameObject* o, const ObjVec* p);
void OBJ_DestroyRequest(GameObject* o);
// Only the low 16 bits of frames count, so 65537 acts as 1.
void OBJ_DestroyWithDelay(GameObject* o, s64 frames);

// Keys and identity.
u32 OBJ_KeyGet(GameObject* o);
u32 OBJ_GetWorldKey(GameObject* o);
// A key that matches no world leaves the object in its present one.
void OBJ_WorldAssign(GameObject* o, u32 key);
s64 OBJ_IsLoaded(GameObject* o, u32 key);
GameObject* OBJ_DynIDGet(GameObject* o, s64 id);
// Tests whether the object has transforms. It does not look up an id.
s64 OBJ_DynIDIsValid(GameObject* o);
GameObject* OBJ_OriginalObjGet(GameObject* o);
GameObject* OBJ_DuplicatedRefGet(GameObject* o);
// Answers with the null key whatever the object is.
u32 OBJ_PrefabGetKey(GameObject* o);
u32 OBJ_PrefabGetKeyObj(GameObject* o);
u32 OBJ_GetName(GameObject* o);
void DBG_ObjSetType(GameObject* o, s64 type);

// The library's registry records, by function number (count entries).
struct ScriptFunctionRecord;
const ScriptFunctionRecord* ObjLibraryRecords(u32* count);
