// The grid type's script library: GRID_ functions over the grids of the loaded worlds.
#include "engine/types/grid/gridlibrary.h"

#include <algorithm>

#include "engine/script/scriptadapter.h"
#include "engine/types/grid/gridmodifier.h"

// The natives here turn script calls into GridModifier calls. They answer null pointers with 0,
// null or the zero vector, narrow 64-bit script integers to the widths the grid takes, and pass
// array lengths through Fit so that the grid code receives a bound it can write up to. Path, cell
// and centring functions find their grid from a position, while the tagging, sampling and position
// functions need the grid the call is addressed to. The record table pairs each native with its
// number and target options, and RegisterGridLibrary hands that table to the script registry.
template <>
struct ScriptCheckedModifier<GridModifier> : std::true_type {};

namespace {

constexpr mth::Vector3 kNone = {0.0f, 0.0f, 0.0f};
// The points GRID_TagDyn writes at most: the script's array holds four.
constexpr u32 kTagDynPoints = 4;

// Saturates instead of truncating: -5 gives 0 and 0x100000002 gives 0x7FFFFFFF, where a plain cast
// would give 2. The ceiling also lets callers cast the result to s32 without it turning negative.
u32 Count(s64 count) { return count > 0 ? u32(std::min<s64>(count, 0x7FFFFFFF)) : 0u; }

// The count, at most the elements of T the script's array holds from its first element on
// (the whole count for a direct call).
template <class T>
u32 Fit(const T* array, s64 count) {
  const u32 n = Count(count);
  // The extent is in bytes and the division rounds down, so a partial element is never counted: 30
  // bytes of s32 leave room for 7.
  const u32 room = ScriptArgumentExtents::Of(array, 0xFFFFFFFFu) / u32(sizeof(T));
  return std::min(n, room);
}

}  // namespace

// Start and goal may lie on different grids, but both need one; otherwise the answer is 0 and out
// is left untouched.
s64 GRID_ShortWay(GameObject* me, mth::Vector3* out, const mth::Vector3* start, const mth::Vector3* goal, s64 noTurn,
                  s64 threshold, f32 maxDistance, s64 maxOffset, s64 capacity, f32 radius, s64 flags) {
  if (!me || !out || !start || !goal || capacity <= 0) return 0;
  GridModifier* a = GridModifier::FindBestGrid(*start);
  GridModifier* b = GridModifier::FindBestGrid(*goal);
  if (!a || !b) return 0;
  // The symmetric range leaves out the one s32 value whose negation overflows.
  const s32 offset = s32(std::clamp<s64>(maxOffset, -0x7FFFFFFF, 0x7FFFFFFF));
  return GridModifier::ShortWay(me, a, b, *start, *goal, out, u32(noTurn), f32(threshold), maxDistance, offset,
                                s32(Fit(out, capacity)), radius, u32(flags));
}

s64 GRID_SmoothWay(const mth::Vector3* points, s64 count, s64) {
  return points ? GridModifier::CountBlockedPrefix(points, Fit(points, count)) : 0;
}

// Writes out even when an input is missing, so the caller never reads a stale vector. ComputeDest
// also gives the zero vector when it finds no step.
void GRID_ComputeDest(GameObject* me, f32 distance, const mth::Vector3* target, mth::Vector3* out) {
  if (out) *out = me && target ? GridModifier::ComputeDest(me, distance, *target) : kNone;
}

GridModifier* GRID_GetBestGrid(const mth::Vector3* position) {
  return position ? GridModifier::FindBestGrid(*position) : nullptr;
}

void GRID_CenterSet(const mth::Vector3* position) {
  if (position) GridModifier::CenterAllWindows(*position);
}

// Stores the low eight bits of value as they are, whereas GRID_CapaAdd keeps seven: 0x85 is stored
// as 0x85 here and as 0x05 there.
void GRID_CapaSet(const mth::Vector3* position, s64 value) {
  if (position) GridModifier::SetCellRaw(*position, u32(value));
}

// An answer of 0 can mean an empty cell, a position outside the grid or a null position.
s64 GRID_CapaGet(const mth::Vector3* position) { return position ? GridModifier::GetCellValue(*position) : 0; }

// Replaces the cell's mark; nothing is summed with the value already there.
void GRID_CapaAdd(const mth::Vector3* position, s64 value) {
  if (position) GridModifier::SetCellMark(*position, u32(value));
}

s64 GRID_GetCapaGroup(GridModifier* me, f32 radius, const mth::Vector3* position, const mth::Vector3* offset,
                      s32* values, s64 count) {
  if (!me || !position || !offset) return 0;
  return me->SampleValues(radius, *position, *offset, values, Fit(values, count));
}

s64 GRID_Tag(GridModifier* me, const mth::Vector3* position, s64 kind, s64 value) {
  return me && position ? me->Tag(*position, s32(kind), u32(value)) : 0;
}

s64 GRID_TagVec(GridModifier* me, const mth::Vector3* position, s64 single, s64 value, const mth::Vector3* direction) {
  return me && position && direction ? me->TagVec(*position, s32(single), u32(value), *direction) : 0;
}

// A null points array is allowed: the cells are still marked, only the list of them is not
// written.
s64 GRID_TagDyn(GridModifier* me, const mth::Vector3* position, mth::Vector3* points, f32 radius, s64 value) {
  return me && position ? me->TagDyn(*position, points, Fit(points, kTagDynPoints), radius, u32(value)) : 0;
}

s64 GRID_TagBox(GridModifier* me, const mth::Vector3* p1, const mth::Vector3* p2, s64 value) {
  return me && p1 && p2 ? me->TagBox(*p1, *p2, u32(value)) : 0;
}

s64 GRID_IsIn(GridModifier* me, const mth::Vector3* position) {
  return me && position ? me->IsInWindow(*position) : 0;
}

void GRID_PosGet(GridModifier* me, const mth::Vector3* position, mth::Vector3* out) {
  if (out) *out = me && position ? me->CellCentre(*position) : kNone;
}

s64 GRID_Surround(GameObject* me) { return GridModifier::IsSurrounded(me); }

void GRID_ValidatePosition(GridModifier* me, f32 radius, s64, const mth::Vector3* position, mth::Vector3* out) {
  if (out) *out = me && position ? me->ValidatePosition(radius, *position) : kNone;
}

void GRID_ResetCapacityFilters() { GridModifier::ResetCapacityFilters(); }

// Only the low byte counts, so 0x1FF adds the filter 0xFF.
void GRID_AddCapacityFilter(s64 filter) { GridModifier::AddCapacityFilter(u8(filter & 0xFF)); }

// --- Registration -----------------------------------------------------------------------------

namespace {

constexpr u32 kGridO = GridModifier::kType;
constexpr u32 kGrid = kScriptAdapterTargetInstance;
// The out-result option goes with the natives that return nothing and write one vector through
// their last parameter. GRID_ShortWay also fills an out array but returns a number, so it takes
// the plain object option.
constexpr u32 kGridOut = kScriptAdapterTargetInstance | kScriptAdapterOutResult;
constexpr u32 kObject = kScriptAdapterTargetObject;
constexpr u32 kObjectOut = kScriptAdapterTargetObject | kScriptAdapterOutResult;

// The native is both the template argument and the source of the registered name, so renaming a
// function also changes the name in its record.
#define GRID_PAIR(number, native, options) ScriptFunctionPair<&native, options>(number, kGridO, #native)

// The table is static because callers keep using the returned pointer after the call. Numbers run
// without a gap from 0x28A to 0x29C, nineteen entries; with type number 44 the first id is
// 0x028A002C.
const ScriptFunctionRecord* GridFunctions(u32* count) {
  static const ScriptFunctionRecord kRecords[] = {
      GRID_PAIR(0x28A, GRID_ShortWay, kObject),
      GRID_PAIR(0x28B, GRID_SmoothWay, 0),
      GRID_PAIR(0x28C, GRID_ComputeDest, kObjectOut),
      GRID_PAIR(0x28D, GRID_GetBestGrid, 0),
      GRID_PAIR(0x28E, GRID_CenterSet, 0),
      GRID_PAIR(0x28F, GRID_CapaSet, 0),
      GRID_PAIR(0x290, GRID_CapaGet, 0),
      GRID_PAIR(0x291, GRID_CapaAdd, 0),
      GRID_PAIR(0x292, GRID_GetCapaGroup, kGrid),
      GRID_PAIR(0x293, GRID_Tag, kGrid),
      GRID_PAIR(0x294, GRID_TagVec, kGrid),
      GRID_PAIR(0x295, GRID_TagDyn, kGrid),
      GRID_PAIR(0x296, GRID_TagBox, kGrid),
      GRID_PAIR(0x297, GRID_IsIn, kGrid),
      GRID_PAIR(0x298, GRID_PosGet, kGridOut),
      GRID_PAIR(0x299, GRID_Surround, kObject),
      GRID_PAIR(0x29A, GRID_ValidatePosition, kGridOut),
      GRID_PAIR(0x29B, GRID_ResetCapacityFilters, 0),
      GRID_PAIR(0x29C, GRID_AddCapacityFilter, 0),
  };
  return ScriptPairTable(kRecords, count);
}

#undef GRID_PAIR

}  // namespace

const ScriptFunctionRecord* GridLibraryFunctions(u32* count) { return GridFunctions(count); }

void RegisterGridLibrary() {
  u32 count = 0;
  const ScriptFunctionRecord* records = GridFunctions(&count);
  ScriptRegistry::RegisterAll(records, count);
}
