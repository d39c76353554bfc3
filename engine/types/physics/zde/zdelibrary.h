// The event-zone script library (ZDE_): 21 functions, entries 1 to 21 of the zone type, each a
// stack adapter and a native whose first argument is the current zone (the target instance).
// The overlap functions clear the world manager's default object filter after their query.
#pragma once

#include "engine/base/math/vector.h"
#include "engine/script/scriptregistry.h"
#include "keel/core/types.h"

class Modifier;

constexpr u32 kZdeFunctionCount = 21;

void ZDE_LocalPosSet(Modifier* me, const mth::Vector3* point);
void ZDE_LocalPosGet(Modifier* me, mth::Vector3* out);
void ZDE_GlobalPosGet(Modifier* me, mth::Vector3* out);
void ZDE_SizeSet(Modifier* me, const mth::Vector3* size);
f32 ZDE_SizeGet(Modifier* me);
void ZDE_FlagsSet(Modifier* me, s64 set, s64 clear);
s64 ZDE_FlagsGet(Modifier* me);
s64 ZDE_TypeGet(Modifier* me);
void ZDE_CustomBitsSet(Modifier* me, s64 set, s64 clear);
s64 ZDE_CustomBitsGet(Modifier* me);
void ZDE_SetMinMax(Modifier* me, const mth::Vector3* min, const mth::Vector3* max);
void ZDE_GetMin(Modifier* me, mth::Vector3* out);
void ZDE_GetMax(Modifier* me, mth::Vector3* out);
s64 ZDE_LayerGet(Modifier* me);
void ZDE_LayerSet(Modifier* me, s64 layer);
// out: an array of 32-bit object (or zone) references, filled up to capacity and up to what
// the script's array holds (ScriptArgumentExtents).
s64 ZDE_OverlapSnPBvPosGetAllObj(Modifier* me, u32* out, s64 capacity);
s64 ZDE_OverlapSnPBvBvGetAllObj(Modifier* me, u32* out, s64 capacity);
s64 ZDE_OverlapSnPBvBvGetAllMdf(Modifier* me, u32* out, s64 capacity);
s64 ZDE_OverlapBvPos(Modifier* me, const mth::Vector3* point);
void ZDE_FreeBoxSightSet(Modifier* me, const mth::Vector3* a, const mth::Vector3* b);
void ZDE_FreeBoxBankingSet(Modifier* me, const mth::Vector3* sight, const mth::Vector3* up);

// The library's records in registration order (ids (k << 16) + typeIndex), and their registration.
const ScriptFunctionRecord* ZdeFunctions(u32* count);
void RegisterZdeLibrary(u32 typeIndex);
