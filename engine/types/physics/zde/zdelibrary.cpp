/*
 * Exposes a zone's placement, size, flags, layer and overlap queries to scripts as free functions.
 * Each native first turns its Modifier into a zone through ZdeCurrent; when that gives null,
 * setters do nothing and numeric getters return 0. Vector pointers are checked as well, so an out
 * vector keeps its old value when the call can't be served. The geometry work is left to
 * ZdeModifier, while this layer checks, masks and narrows the arguments. ZdeFunctions ties the
 * natives to their numbers, and RegisterZdeLibrary passes that table to the script registry.
 */
#include "engine/types/physics/zde/zdelibrary.h"

#include "engine/script/scriptadapter.h"
#include "engine/types/physics/zde/zdemodifier.h"
#include "engine/world/worldmanager.h"

namespace {

ZdeModifier* ZdeCurrent(Modifier* me) { return ZdeModifier::From(me); }

// Set is applied before clear, so a bit named in both ends up cleared: value 0x01 with set 0x06
// and clear 0x02 gives 0x07, then 0x05. Mask bits above the low eight are lost in the cast.
u8 ZdeMaskedByte(u8 value, s64 set, s64 clear) {
  return static_cast<u8>((value | static_cast<u32>(set)) & ~static_cast<u32>(clear));
}

// The overlap query, then the default filter is cleared whatever it found. The values go into
// the script's array: at most capacity of them and at most what the array holds from out on
// (the whole capacity for a direct call).
s64 ZdeOverlap(Modifier* me, u32* out, s64 capacity, bool positionInside, bool modifiers) {
  ZdeModifier* zone = ZdeCurrent(me);
  const s64 held = ScriptArgumentExtents::Of(out, 0xFFFFFFFFu) / sizeof(u32);
  const s64 room = capacity < held ? capacity : held;
  // A negative capacity becomes 0, for which CollectOverlapping returns at once; the upper clamp
  // keeps the value within s32.
  const s32 most = room > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<s32>(room < 0 ? 0 : room);
  const u32 count = zone ? zone->CollectOverlapping(out, most, positionInside, modifiers) : 0;
  WorldManager& manager = WorldManager::Get();
  // This also runs when there is no zone, so filter settings last for one overlap call and must be
  // made again before the next.
  manager.ClearFilter(&manager.defaultFilter);
  return count;
}

}  // namespace

void ZDE_LocalPosSet(Modifier* me, const mth::Vector3* point) {
  if (ZdeModifier* zone = ZdeCurrent(me); zone && point) zone->SetCentre(*point);
}

void ZDE_LocalPosGet(Modifier* me, mth::Vector3* out) {
  if (ZdeModifier* zone = ZdeCurrent(me); zone && out) zone->GetCentre(*out);
}

void ZDE_GlobalPosGet(Modifier* me, mth::Vector3* out) {
  if (ZdeModifier* zone = ZdeCurrent(me); zone && out) zone->GetGlobalPosition(*out);
}

void ZDE_SizeSet(Modifier* me, const mth::Vector3* size) {
  if (ZdeModifier* zone = ZdeCurrent(me); zone && size) zone->SetSize(*size);
}

f32 ZDE_SizeGet(Modifier* me) {
  ZdeModifier* zone = ZdeCurrent(me);
  return zone ? zone->GetSize() : 0.0f;
}

// Only the byte changes here; membership in the world follows at the next ApplyWorldState.
void ZDE_FlagsSet(Modifier* me, s64 set, s64 clear) {
  if (ZdeModifier* zone = ZdeCurrent(me)) zone->m_zoneFlags = ZdeMaskedByte(zone->m_zoneFlags, set, clear);
}

s64 ZDE_FlagsGet(Modifier* me) {
  ZdeModifier* zone = ZdeCurrent(me);
  return zone ? zone->m_zoneFlags : 0;
}

s64 ZDE_TypeGet(Modifier* me) {
  ZdeModifier* zone = ZdeCurrent(me);
  return zone ? zone->m_shapeType : 0;
}

void ZDE_CustomBitsSet(Modifier* me, s64 set, s64 clear) {
  if (ZdeModifier* zone = ZdeCurrent(me))
    zone->m_customBits = (zone->m_customBits | static_cast<u32>(set)) & ~static_cast<u32>(clear);
}

s64 ZDE_CustomBitsGet(Modifier* me) {
  ZdeModifier* zone = ZdeCurrent(me);
  return zone ? static_cast<s64>(zone->m_customBits) : 0;
}

void ZDE_SetMinMax(Modifier* me, const mth::Vector3* min, const mth::Vector3* max) {
  ZdeModifier* zone = ZdeCurrent(me);
  if (!zone || !min || !max) return;
  // On a sphere SetMin stores min.x as the radius and SetMax does nothing, so max matters for
  // boxes alone.
  zone->SetMin(*min);
  zone->SetMax(*max);
}

void ZDE_GetMin(Modifier* me, mth::Vector3* out) {
  if (ZdeModifier* zone = ZdeCurrent(me); zone && out) zone->GetMin(*out);
}

void ZDE_GetMax(Modifier* me, mth::Vector3* out) {
  if (ZdeModifier* zone = ZdeCurrent(me); zone && out) zone->GetMax(*out);
}

s64 ZDE_LayerGet(Modifier* me) {
  ZdeModifier* zone = ZdeCurrent(me);
  return zone ? zone->m_layer : 0;
}

void ZDE_LayerSet(Modifier* me, s64 layer) {
  ZdeModifier* zone = ZdeCurrent(me);
  if (!zone) return;
  // Only the low eight bits are kept, so 258 is stored as layer 2. UpdateLayer must follow, since
  // it carries the field over to the physics shape.
  zone->m_layer = static_cast<u8>(layer);
  zone->UpdateLayer();
}

s64 ZDE_OverlapSnPBvPosGetAllObj(Modifier* me, u32* out, s64 capacity) { return ZdeOverlap(me, out, capacity, true, false); }

s64 ZDE_OverlapSnPBvBvGetAllObj(Modifier* me, u32* out, s64 capacity) { return ZdeOverlap(me, out, capacity, false, false); }

s64 ZDE_OverlapSnPBvBvGetAllMdf(Modifier* me, u32* out, s64 capacity) { return ZdeOverlap(me, out, capacity, false, true); }

s64 ZDE_OverlapBvPos(Modifier* me, const mth::Vector3* point) {
  ZdeModifier* zone = ZdeCurrent(me);
  return zone && point && zone->ContainsPoint(*point) ? 1 : 0;
}

void ZDE_FreeBoxSightSet(Modifier* me, const mth::Vector3* a, const mth::Vector3* b) {
  ZdeModifier* zone = ZdeCurrent(me);
  if (!zone || !a || !b) return;
  // The rotation is built for any zone, but SetFreeRotation keeps it only when the zone is a free
  // box.
  mth::Matrix44 rotation;
  rotation.FromAxesYZ(*a, *b);
  zone->SetFreeRotation(rotation);
}

void ZDE_FreeBoxBankingSet(Modifier* me, const mth::Vector3* sight, const mth::Vector3* up) {
  ZdeModifier* zone = ZdeCurrent(me);
  if (!zone || !sight || !up) return;
  mth::Matrix44 rotation;
  rotation.FromSightAndUp(*sight, *up);
  zone->SetFreeRotation(rotation);
}

// The native's address is a template argument, so each entry gets its own adapter, and the
// stringized name is stored beside it. The instance option is added here for all entries.
#define ZDE_PAIR(number, native, options) \
  ScriptFunctionPair<&native, kScriptAdapterTargetInstance | (options)>(number, ZdeModifier::kType, #native)

const ScriptFunctionRecord* ZdeFunctions(u32* count) {
  // Marks the natives that deliver their result through an out vector. The overlap functions go
  // without it, as they return a count and fill an array passed by the script.
  constexpr u32 kOut = kScriptAdapterOutResult;
  static const ScriptFunctionRecord kPairs[] = {
      ZDE_PAIR(1, ZDE_LocalPosSet, 0),
      ZDE_PAIR(2, ZDE_LocalPosGet, kOut),
      ZDE_PAIR(3, ZDE_GlobalPosGet, kOut),
      ZDE_PAIR(4, ZDE_SizeSet, 0),
      ZDE_PAIR(5, ZDE_SizeGet, 0),
      ZDE_PAIR(6, ZDE_FlagsSet, 0),
      ZDE_PAIR(7, ZDE_FlagsGet, 0),
      ZDE_PAIR(8, ZDE_TypeGet, 0),
      ZDE_PAIR(9, ZDE_CustomBitsSet, 0),
      ZDE_PAIR(10, ZDE_CustomBitsGet, 0),
      ZDE_PAIR(11, ZDE_SetMinMax, 0),
      ZDE_PAIR(12, ZDE_GetMin, kOut),
      ZDE_PAIR(13, ZDE_GetMax, kOut),
      ZDE_PAIR(14, ZDE_LayerGet, 0),
      ZDE_PAIR(15, ZDE_LayerSet, 0),
      ZDE_PAIR(16, ZDE_OverlapSnPBvPosGetAllObj, 0),
      ZDE_PAIR(17, ZDE_OverlapSnPBvBvGetAllObj, 0),
      ZDE_PAIR(18, ZDE_OverlapSnPBvBvGetAllMdf, 0),
      ZDE_PAIR(19, ZDE_OverlapBvPos, 0),
      ZDE_PAIR(20, ZDE_FreeBoxSightSet, 0),
      ZDE_PAIR(21, ZDE_FreeBoxBankingSet, 0),
  };
  // Adding a native means adding a row and raising kZdeFunctionCount together, or the build stops
  // here.
  static_assert(sizeof(kPairs) / sizeof(kPairs[0]) == kZdeFunctionCount, "one record per function");
  return ScriptPairTable(kPairs, count);
}

#undef ZDE_PAIR

void RegisterZdeLibrary(u32 typeIndex) {
  u32 count = 0;
  const ScriptFunctionRecord* functions = ZdeFunctions(&count);
  ScriptRegistry::RegisterAll(functions, count, typeIndex);
}
