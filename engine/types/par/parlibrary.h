// The particle script library (PAR_): the first seven functions and
// PAR_SetViewportVisibility act on the calling script's current particle modifier; the
// PAR_SubFX_ functions take a sub-effect's address (its 32-bit reference, as MDF_Geti ids
// 51 to 53 answer it) as their first argument. A modifier of another type, or a null
// sub-effect, makes a function do nothing and answer 0, 0.0 or null.
#pragma once

#include "engine/base/math/vector.h"

class GameObject;
class Modifier;
class RX3_MaterialSet;
class RX3_MultiMaterial;
struct ScriptFunctionRecord;

// Registers the sixteen pairs (ids (entry << 16) | 10).
void RegisterParLibrary();
// The function records in registration order.
const ScriptFunctionRecord* ParLibraryFunctions(u32* count);

RX3_MultiMaterial* PAR_MaterialGet(Modifier* me);
s64 PAR_NumActiveGet(Modifier* me);
void PAR_RayCastObjSet(Modifier* me, GameObject* object);
void PAR_ResetOldMatrix(Modifier* me);
s64 PAR_IsAnySubSystemStarted(Modifier* me);
s64 PAR_IsSubFXDead(Modifier* me, s64 index);
s64 PAR_AreAllSubFXDead(Modifier* me);
void PAR_SubFX_Seti(u32 sub, s64 id, s64 index, s64 value);
s64 PAR_SubFX_Geti(u32 sub, s64 id, s64 index);
void PAR_SubFX_Setf(u32 sub, s64 id, s64 index, f32 value);
f32 PAR_SubFX_Getf(u32 sub, s64 id, s64 index);
void PAR_SubFX_Setv(u32 sub, s64 id, s64 index, const mth::Vector3* value);
void PAR_SubFX_Getv(u32 sub, s64 id, s64 index, mth::Vector3* out);
void PAR_SubFX_Setmat(u32 sub, s64 key, u32 material);
RX3_MaterialSet* PAR_SubFX_CreateInstanceAnim(u32 sub, s64 materialIndex);
void PAR_SetViewportVisibility(Modifier* me, s64 value, s64 mask);
