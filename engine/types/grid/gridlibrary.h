// The grid type's script library (GRID_): the natives that compiled scripts and engine code
// call directly. "Current grid" functions act on the grid the call is addressed to (none, or
// another type: they do nothing and answer 0 or the zero vector); "current object" functions
// on the calling script's object, whose grid is the one FindBestGrid gives for a position;
// the rest on the grid of the position they are given. Arrays come as the script array's
// storage, the first element's address; each native reads or writes no more than its count
// or capacity, GRID_TagDyn no more than four points, and called by a script no more than the
// script's array holds (ScriptArgumentExtents). Main thread.
#pragma once

#include "engine/base/math/vector.h"

class GameObject;
class GridModifier;
struct ScriptFunctionRecord;

// Registers the nineteen function pairs (ids (entry << 16) + 44; no value type).
void RegisterGridLibrary();
// The records in registration order.
const ScriptFunctionRecord* GridLibraryFunctions(u32* count);

s64 GRID_ShortWay(GameObject* me, mth::Vector3* out, const mth::Vector3* start, const mth::Vector3* goal, s64 noTurn,
                  s64 threshold, f32 maxDistance, s64 maxOffset, s64 capacity, f32 radius, s64 flags);
s64 GRID_SmoothWay(const mth::Vector3* points, s64 count, s64 unused);
void GRID_ComputeDest(GameObject* me, f32 distance, const mth::Vector3* target, mth::Vector3* out);
GridModifier* GRID_GetBestGrid(const mth::Vector3* position);
void GRID_CenterSet(const mth::Vector3* position);
void GRID_CapaSet(const mth::Vector3* position, s64 value);
s64 GRID_CapaGet(const mth::Vector3* position);
void GRID_CapaAdd(const mth::Vector3* position, s64 value);
s64 GRID_GetCapaGroup(GridModifier* me, f32 radius, const mth::Vector3* position, const mth::Vector3* offset,
                      s32* values, s64 count);
s64 GRID_Tag(GridModifier* me, const mth::Vector3* position, s64 kind, s64 value);
s64 GRID_TagVec(GridModifier* me, const mth::Vector3* position, s64 single, s64 value, const mth::Vector3* direction);
s64 GRID_TagDyn(GridModifier* me, const mth::Vector3* position, mth::Vector3* points, f32 radius, s64 value);
s64 GRID_TagBox(GridModifier* me, const mth::Vector3* p1, const mth::Vector3* p2, s64 value);
s64 GRID_IsIn(GridModifier* me, const mth::Vector3* position);
void GRID_PosGet(GridModifier* me, const mth::Vector3* position, mth::Vector3* out);
s64 GRID_Surround(GameObject* me);
void GRID_ValidatePosition(GridModifier* me, f32 radius, s64 unused, const mth::Vector3* position, mth::Vector3* out);
void GRID_ResetCapacityFilters();
void GRID_AddCapacityFilter(s64 filter);
