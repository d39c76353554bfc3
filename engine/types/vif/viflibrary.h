// The visual-farm type's script library (VIF_): the natives that compiled scripts and engine
// code call directly. Functions taking a Modifier* act on it as the current visual farm
// (none, or another type: getters answer 0 or their default vector, setters do nothing).
// A (row, slot) pair that names no existing slot behaves the same. Directions: horizon,
// sight and banking are the instance rotation's rows 0, 1 and 2. Multi-materials travel as
// their 32-bit references. Main thread.
#pragma once

#include "engine/base/math/matrix.h"

class Modifier;
struct ScriptFunctionRecord;

// Registers the thirty function pairs (ids (n << 16) + 42).
void RegisterVifLibrary();
// The thirty function records in registration order.
const ScriptFunctionRecord* VifLibraryFunctions(u32* count);

s64 VIF_AddMatrix(Modifier* me, s64 row, const mth::Vector3* position, const mth::Vector3* sight,
                  const mth::Vector3* banking);
s64 VIF_Add(Modifier* me, s64 row);
s64 VIF_AddPos(Modifier* me, s64 row, const mth::Vector3* position);
void VIF_Del(Modifier* me, s64 row, s64 slot);
void VIF_PosSet(Modifier* me, s64 row, s64 slot, const mth::Vector3* position);
void VIF_MatrixSet(Modifier* me, s64 row, s64 slot, const mth::Vector3* position, const mth::Vector3* sight,
                   const mth::Vector3* banking);
void VIF_Clean(Modifier* me, s64 row);
s64 VIF_AddMatrixScale(Modifier* me, s64 row, const mth::Vector3* position, const mth::Vector3* sight,
                       const mth::Vector3* banking, const mth::Vector3* scale);
void VIF_MatrixScaleSet(Modifier* me, s64 row, s64 slot, const mth::Vector3* position, const mth::Vector3* sight,
                        const mth::Vector3* banking, const mth::Vector3* scale);
void VIF_ScaleSet(Modifier* me, s64 row, s64 slot, const mth::Vector3* scale);
void VIF_HorizonGet(Modifier* me, s64 row, s64 slot, mth::Vector3* out);
void VIF_SightGet(Modifier* me, s64 row, s64 slot, mth::Vector3* out);
void VIF_BankingGet(Modifier* me, s64 row, s64 slot, mth::Vector3* out);
void VIF_PosGet(Modifier* me, s64 row, s64 slot, mth::Vector3* out);
void VIF_ScaleGet(Modifier* me, s64 row, s64 slot, mth::Matrix44* out);
s64 VIF_NumberVisualsGet(Modifier* me);
u32 VIF_Visual_GeoKeyGet(Modifier* me, s64 row);
s64 VIF_Visual_InstanceNumberGet(Modifier* me, s64 row);
s64 VIF_Visual_GeoKeySet(Modifier* me, s64 row, u32 key);
s64 VIF_Visual_MaterialSet(Modifier* me, s64 row, u32 multiMaterial);
u32 VIF_Visual_MaterialGet(Modifier* me, s64 row);
s64 VIF_Visual_Search(Modifier* me, Modifier* visual);
s64 VIF_Visual_Add(Modifier* me, Modifier* visual);
s64 VIF_Visual_Del(Modifier* me, s64 row);
void VIF_ChangeGeneratedToStatic(Modifier* me, s64 unused);
f32 VIF_NoRenderingTimeGet(Modifier* me, s64 row, s64 slot);
void VIF_DrawMaskSet(Modifier* me, s64 row, s64 set, s64 clear);
s64 VIF_DrawMaskGet(Modifier* me, s64 row);
void VIF_InstanceVisibilitySet(Modifier* me, s64 row, s64 slot, s64 value, s64 mask);
s64 VIF_IsUsed(Modifier* me, s64 row, s64 slot);
