// The RAY_ script library: synchronous ray casts into the world or against one object and
// the getters of their last hit, asynchronous cast requests in the world manager's slot
// table, and the mesh reaper (a walk over a collision mesh from a hit point). Its records
// are globals of the library: the last synchronous cast, the reaper's last result; the
// reaper's parameters are the world manager's record, put back to their defaults after
// every reaper cast. Main thread.
#pragma once

#include "engine/base/math/vector.h"
#include "engine/world/objectfilter.h"

class GameObject;
class Modifier;
class DynModifierBase;
class PhyModifierBase;
struct DynContact;
struct PhyShapeView;

namespace RayLibrary {

// The record of the synchronous casts, which the getters read.
RayQuery& LastRayCastResult();
// The reaper's last result.
RayQuery& MeshReaperResult();
// Both records back to their initial values and the reaper's parameters to their defaults.
void Reset();

// Where the reaper finds contacts of dynamic bodies and shapes of physics bodies; the
// physics types answer them. Null functions (or SetReaperSources(nullptr)) go back to them.
struct ReaperSources {
  const DynContact* (*contact)(DynModifierBase* body, u32 n, u32 kindMask) = nullptr;
  const PhyShapeView* (*shape)(PhyModifierBase* body, u32 n) = nullptr;
};
void SetReaperSources(const ReaperSources* sources);

}  // namespace RayLibrary

// The 88-byte block a script gives with an asynchronous request; kept in the slot.
struct RayAsyncParameters {
  u32 words[22];
};
static_assert(sizeof(RayAsyncParameters) == 88, "the request block is 88 bytes");

// Synchronous casts and the getters of their last hit.
Modifier* RAY_CastWorld(const mth::Vector3* origin, const mth::Vector3* direction, s64 flags);
Modifier* RAY_CastObject(GameObject* object, const mth::Vector3* origin, const mth::Vector3* direction, s64 flags);
void RAY_PosGet(mth::Vector3* out);
void RAY_NormalGet(mth::Vector3* out);
s64 RAY_ElementGet();
f32 RAY_GMat_Getf(s64 kind);
s64 RAY_GMat_Geti(s64 kind);
s64 RAY_TriangleGet();
s64 RAY_NodeGet();
s64 RAY_ShapeGet();
s64 RAY_MatIdGet();

// The mesh reaper.
void RAY_MeshReaperCast(GameObject* object, const mth::Vector3* first, const mth::Vector3* second, s64 kind,
                        mth::Vector3* out);
s64 RAY_ReaperCast(GameObject* object, const mth::Vector3* first, const mth::Vector3* second, s64 kind);
void RAY_MeshReaperParamSetF(s64 kind, f32 value);
void RAY_MeshReaperParamSetI(s64 kind, s64 value);
void RAY_ReaperParamSetF(s64 kind, f32 value, s64 result);
void RAY_ReaperParamSetI(s64 kind, s64 value, s64 result);
void RAY_MeshReaperPosGet(mth::Vector3* out);
void RAY_MeshReaperNormalGet(mth::Vector3* out);
void RAY_MeshReaperNextNormalGet(mth::Vector3* out);

// Asynchronous casts; a handle is generation << 12 | slot index, state 5 means invalid.
s64 RAY_AsyncWorldCast(const mth::Vector3* origin, const mth::Vector3* direction, s64 flags,
                       const RayAsyncParameters* parameters, f32 priority);
s64 RAY_AsyncUpdate(s64 handle, const mth::Vector3* origin, const mth::Vector3* direction);
s64 RAY_AsyncCancel(s64 handle);
s64 RAY_AsyncStateGet(s64 handle);
void RAY_AsyncPosGet(s64 handle, mth::Vector3* out);
void RAY_AsyncNormalGet(s64 handle, mth::Vector3* out);
s64 RAY_AsyncElementGet(s64 handle);
f32 RAY_AsyncGMat_Getf(s64 handle, s64 kind);
s64 RAY_AsyncGMat_Geti(s64 handle, s64 kind);
s64 RAY_AsyncTriangleGet(s64 handle);
s64 RAY_AsyncShapeGet(s64 handle);
Modifier* RAY_AsyncMdfGet(s64 handle);
