// The RAY_ script library: synchronous casts and their getters, asynchronous cast slots,
// the mesh reaper's casts and parameters, and the registration of its functions.
#include "engine/world/scriptlibs/scriptlibray.h"

#include <cstring>

#include "engine/script/scriptadapter.h"
#include "engine/world/cobmodifier.h"
#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"
#include "engine/world/scriptlibs/scriptlibray_reaper.h"
#include "engine/world/scriptlibs/worldscriptlibs.h"
#include "engine/world/shapeset.h"
#include "engine/world/worldmanager.h"
#include "keel/memory/ref32.h"

using mth::Vector3;

namespace raylib {
namespace {

// Update, cancel and state queries return this instead of a slot state when the handle no longer
// matches its slot.
constexpr s64 kInvalidHandleState = 5;
constexpr f32 kKeepPriority = 100.0f;   // done slots of this priority or more are never reused
// Generations run from 0 to 0xFFFFE. Leaving out 0xFFFFF means no handle has all 32 bits set,
// which would read as -1, the result of a refused request.
constexpr u32 kGenerationModulo = 0xFFFFF;

RayQuery FreshQuery() {
  RayQuery q{};
  WorldManager::Get().InitRayQuery(&q, 0, nullptr, true);
  // Set after InitRayQuery so that the call cannot overwrite it; the cast functions keep the same
  // order.
  q.materialId = -1;
  return q;
}

// The words of the game-material record of the hit: only a collision map's hit has one.
const u32* GameMaterialRecord(const RayQuery& q) {
  Modifier* hit = q.hitModifier.Get();
  // Callers get null for a miss, for a hit on another modifier type and for a hit without a
  // material reference, and turn each into 0.
  if (!hit || !hit->IsType(CobModifier::kType) || !q.gameMaterial) return nullptr;
  return static_cast<const u32*>(Keel::FromRef32(q.gameMaterial));
}

f32 GameMaterialFloat(const RayQuery& q, s64 kind) {
  const u32* record = GameMaterialRecord(q);
  if (!record || (kind != 1 && kind != 2)) return 0.0f;
  f32 value;
  // Words 5 and 6 hold float bits, so they are copied bitwise; a numeric cast of the u32 would
  // give a different value.
  std::memcpy(&value, &record[kind == 1 ? 5 : 6], sizeof(value));
  return value;
}

s64 GameMaterialInt(const RayQuery& q, s64 kind) {
  if (!q.hitModifier) return 0;
  // Answered before the record is looked up, so kind 6 works for a hit on any modifier type. It
  // still needs a hit.
  if (kind == 6) return q.materialId;
  const u32* record = GameMaterialRecord(q);
  if (!record) return 0;
  const auto* extra = static_cast<const u32*>(Keel::FromRef32(q.materialExtra));
  // The null test matters for the extra record, as the main one is already known to exist. Words
  // are read as signed, so 0xFFFFFFFF comes back as -1.
  const auto word = [](const u32* r, u32 i) -> s64 { return r ? static_cast<s32>(r[i]) : 0; };
  // Kinds do not follow word order: kind 1 reads word 7 of the main record, while kind 3 reads its
  // word 2. Kinds 2, 7, 8 and 9 read the extra record.
  switch (kind) {
    case 0: return word(record, 0);
    case 1: return word(record, 7);
    case 2: return word(extra, 1);
    case 3: return word(record, 2);
    case 4: return word(record, 3);
    case 5: return word(record, 4);
    case 7: return word(extra, 0);
    case 8: return word(extra, 2);
    case 9: return word(extra, 3);
    default: return 0;
  }
}

// Both synchronous casts run through here and overwrite the one shared record, so the getters
// describe the latest cast only. A null object without wholeWorld casts nothing, yet the record is
// still initialised and the default filter still cleared.
Modifier* SynchronousCast(GameObject* object, bool wholeWorld, const Vector3* origin, const Vector3* direction,
                          s64 flags) {
  WorldManager& manager = WorldManager::Get();
  RayQuery& q = RayLibrary::LastRayCastResult();
  manager.InitRayQuery(&q, static_cast<u32>(flags), direction, true);
  q.materialId = -1;
  // The direction is normalised here, so a script may pass one of any length; InitRayQuery above
  // gets it as passed.
  const Vector3 unit = mth::Normalize(*direction);
  if (wholeWorld) {
    manager.RayCastObjects(*origin, unit, &q, nullptr);
  } else if (object) {
    ShapeSet::RayCast(object, *origin, unit, &q, nullptr);
  }
  // The default filter was this cast's argument only.
  manager.ClearFilter(nullptr);
  return q.hitModifier.Get();
}

// A copy of the handle's slot, taken whole before any of it is read; false for an
// invalid handle (an index outside the table, or another generation in the copy).
bool ReadSlot(s64 handle, AsyncRayCastSlot* copy, AsyncRayCastSlot** live = nullptr) {
  AsyncRayCastSlot* slot = nullptr;
  WorldManager::Get().GetAsyncCast(static_cast<u32>(handle), &slot);
  if (!slot) return false;
  std::memcpy(copy, slot, sizeof(*copy));
  // The bits above the slot index must equal the slot's generation. Handle 0x3005 means slot 5,
  // generation 3; once that slot is reused at generation 4, the old handle fails here.
  if ((static_cast<u32>(handle) >> AsyncRayCastSlot::kGenerationShift) != static_cast<u32>(copy->generation))
    return false;
  // Set only for a matching handle. Callers that change a request write through it, since changes
  // to the copy would not reach the table.
  if (live) *live = slot;
  return true;
}

// The handle's slot copy when its cast is done.
bool ReadDoneSlot(s64 handle, AsyncRayCastSlot* copy) {
  // The copy may have been filled even when this returns false, so callers use it only on true.
  return ReadSlot(handle, copy) && copy->state == AsyncRayCastSlot::kDone;
}

// The reaper's float parameter of kind 0 to 4 and the word before it; false otherwise.
bool FloatParameter(s64 kind, u32** word, f32** value) {
  ReaperCastParams& p = WorldManager::Get().reaperCastParams;
  // For kinds 0 and 4 the paired word marks the limit as set; for kinds 1 to 3 it is the result
  // that decides how the walk ends at that limit. An unknown kind leaves both pointers unwritten.
  switch (kind) {
    case 0: *word = &p.zMaxSet, *value = &p.zMax; return true;
    case 1: *word = &p.creaseResult, *value = &p.creaseMinCos; return true;
    case 2: *word = &p.distanceResult, *value = &p.maxDistance; return true;
    case 3: *word = &p.heightResult, *value = &p.maxHeight; return true;
    case 4: *word = &p.zMinSet, *value = &p.zMin; return true;
    default: return false;
  }
}

// Kinds 0 to 2 set a switch (and with a result word its result), 3 the start index and 4
// the step limit.
void SetIntParameter(s64 kind, s64 value, const s64* result) {
  ReaperCastParams& p = WorldManager::Get().reaperCastParams;
  // The row is the kind; column 0 is the switch and column 1 its result word.
  u32* switches[3][2] = {{&p.switchA, &p.resultA}, {&p.switchB, &p.resultB}, {&p.switchC, &p.resultC}};
  if (kind >= 0 && kind <= 2) {
    *switches[kind][0] = value != 0;
    // Without a result the stored word keeps its value. This is the only difference between
    // RAY_MeshReaperParamSetI and RAY_ReaperParamSetI.
    if (result) *switches[kind][1] = *result != 0;
  } else if (kind == 3) {
    // ReaperCast treats a negative start index as 0.
    p.startIndex = static_cast<s32>(value);
  } else if (kind == 4) {
    // Stored as given; the walks clamp it to 1 to 256 when they run.
    p.maxSteps = static_cast<s32>(value);
  }
}

s64 RunReaper(GameObject* object, const Vector3* first, const Vector3* second, s64 kind) {
  WorldManager& manager = WorldManager::Get();
  // ReaperCast takes the parameters by value, so the zMax it may fill in never reaches the
  // manager's record. For kind 4 it copies the previous reaper result as its start before the walk
  // overwrites that same record.
  const u32 result = RayLibrary::ReaperCast(object, *first, *second, static_cast<s32>(kind), manager.reaperCastParams,
                                            &RayLibrary::MeshReaperResult());
  // Parameters hold for one cast only.
  manager.InitReaperCastParams();
  return result;
}

}  // namespace
}  // namespace raylib

namespace RayLibrary {

RayQuery& LastRayCastResult() {
  // Built on the first call and not at program start, because FreshQuery needs the world manager.
  static RayQuery q = raylib::FreshQuery();
  return q;
}

RayQuery& MeshReaperResult() {
  static RayQuery q = raylib::FreshQuery();
  return q;
}

void Reset() {
  // Assigns into the existing records, so references handed out earlier stay valid and see the
  // reset values.
  LastRayCastResult() = raylib::FreshQuery();
  MeshReaperResult() = raylib::FreshQuery();
  WorldManager::Get().InitReaperCastParams();
}

}  // namespace RayLibrary

// --- Synchronous casts -------------------------------------------------------------------------

Modifier* RAY_CastWorld(const Vector3* origin, const Vector3* direction, s64 flags) {
  // With wholeWorld set the object is not looked at, so null is passed.
  return raylib::SynchronousCast(nullptr, true, origin, direction, flags);
}

Modifier* RAY_CastObject(GameObject* object, const Vector3* origin, const Vector3* direction, s64 flags) {
  return raylib::SynchronousCast(object, false, origin, direction, flags);
}

// Reads the record whether or not the last cast hit, so a script checks the cast's returned
// modifier first.
void RAY_PosGet(Vector3* out) { *out = RayLibrary::LastRayCastResult().position; }
void RAY_NormalGet(Vector3* out) { *out = RayLibrary::LastRayCastResult().normal; }
s64 RAY_ElementGet() { return RayLibrary::LastRayCastResult().element; }
f32 RAY_GMat_Getf(s64 kind) { return raylib::GameMaterialFloat(RayLibrary::LastRayCastResult(), kind); }
s64 RAY_GMat_Geti(s64 kind) { return raylib::GameMaterialInt(RayLibrary::LastRayCastResult(), kind); }
s64 RAY_TriangleGet() { return RayLibrary::LastRayCastResult().triangle; }

s64 RAY_NodeGet() {
  const RayQuery& q = RayLibrary::LastRayCastResult();
  // Packs the element into the low 8 bits and the triangle above it: element 3 and triangle 5 give
  // 0x503, or 1283. Only the low 8 bits of the element and the low 24 of the triangle fit.
  return static_cast<s32>((static_cast<u32>(q.element) & 0xFF) | static_cast<u32>(q.triangle) << 8);
}

s64 RAY_ShapeGet() { return RayLibrary::LastRayCastResult().shape; }
s64 RAY_MatIdGet() { return RayLibrary::LastRayCastResult().materialId; }

// --- The mesh reaper ---------------------------------------------------------------------------

void RAY_MeshReaperCast(GameObject* object, const Vector3* first, const Vector3* second, s64 kind, Vector3* out) {
  // The walk's result is dropped and the position is copied either way. A walk that cannot start
  // has zeroed the position, so out is then the origin.
  raylib::RunReaper(object, first, second, kind);
  *out = RayLibrary::MeshReaperResult().position;
}

s64 RAY_ReaperCast(GameObject* object, const Vector3* first, const Vector3* second, s64 kind) {
  // Returns 0 or 1; the end point and normals are read afterwards through the RAY_MeshReaper
  // getters.
  return raylib::RunReaper(object, first, second, kind);
}

// Passes a result of 1, so a distance, height or crease limit set this way ends the walk with 1
// and not 0.
void RAY_MeshReaperParamSetF(s64 kind, f32 value) { RAY_ReaperParamSetF(kind, value, 1); }

void RAY_MeshReaperParamSetI(s64 kind, s64 value) { raylib::SetIntParameter(kind, value, nullptr); }

void RAY_ReaperParamSetF(s64 kind, f32 value, s64 result) {
  u32* word = nullptr;
  f32* target = nullptr;
  // An unknown kind changes nothing; otherwise the value and its word are written together.
  if (!raylib::FloatParameter(kind, &word, &target)) return;
  *target = value;
  *word = result != 0;
}

void RAY_ReaperParamSetI(s64 kind, s64 value, s64 result) { raylib::SetIntParameter(kind, value, &result); }

void RAY_MeshReaperPosGet(Vector3* out) { *out = RayLibrary::MeshReaperResult().position; }
void RAY_MeshReaperNormalGet(Vector3* out) { *out = RayLibrary::MeshReaperResult().normal; }
// Stays zero when the walk recorded no next face. If the start face already met a band condition,
// it repeats the normal.
void RAY_MeshReaperNextNormalGet(Vector3* out) { *out = RayLibrary::MeshReaperResult().nextNormal; }

// --- Asynchronous casts ------------------------------------------------------------------------

s64 RAY_AsyncWorldCast(const Vector3* origin, const Vector3* direction, s64 flags, const RayAsyncParameters* parameters,
                       f32 priority) {
  WorldManager& manager = WorldManager::Get();
  // The request is built completely in a local image and goes into the table with one copy at the
  // end, once a slot has been found.
  AsyncRayCastSlot image{};
  image.origin = *origin;
  image.direction = *direction;
  // Replaced below when the slot, and with it the real handle, is known.
  image.handle = -1;
  image.state = AsyncRayCastSlot::kPending;
  image.flags = static_cast<u32>(flags);
  image.rayCastType = manager.collisionRayCastType;
  image.priority = priority;
  // The slot needs its own copy of the filter, because the default filter is cleared below while
  // the request is still waiting.
  manager.CopyFilter(&image.filter, &manager.defaultFilter);
  // The words are copied, so the script's block need not outlive the call; parameters must not be
  // null.
  std::memcpy(image.parameters, parameters->words, sizeof(image.parameters));
  manager.InitRayQuery(&image.query, image.flags, direction, true);
  image.query.materialId = -1;
  // Happens before the slot search, so a request that ends in -1 has used up the default filter
  // too.
  manager.ClearFilter(nullptr);

  AsyncRayCastSlot* slots = manager.GetAsyncCastSlots();
  if (!slots) return -1;
  // The scan stops at the smaller of the table's capacity and the fixed entry count.
  const u32 count = manager.GetEntryTableCapacity() < WorldManager::kTableEntryCount ? manager.GetEntryTableCapacity()
                                                                                      : WorldManager::kTableEntryCount;
  s32 chosen = -1;
  s32 recycled = -1;
  // The strict comparison against this start value keeps out done slots of priority 100 or more,
  // and among equals the first one stays. Done slots with priorities 5, 2 and 2 give index 1.
  f32 lowest = raylib::kKeepPriority;
  AsyncRayCastSlot copy;
  for (u32 i = 0; i < count; ++i) {
    std::memcpy(&copy, &slots[i], sizeof(copy));
    // The first free slot ends the search and wins over any done slot seen before it.
    if (copy.state == AsyncRayCastSlot::kFree) {
      chosen = static_cast<s32>(i);
      break;
    }
    // Pending requests are never displaced, and the new request's own priority plays no part in
    // the choice.
    if (copy.state == AsyncRayCastSlot::kDone && copy.priority < lowest) {
      lowest = copy.priority;
      recycled = static_cast<s32>(i);
    }
  }
  if (chosen < 0) chosen = recycled;
  // Neither a free nor a reusable slot exists, so the request is refused.
  if (chosen < 0) return -1;
  // Read again because copy holds the last slot scanned, which need not be the chosen one, and the
  // generation must come from the chosen slot.
  std::memcpy(&copy, &slots[chosen], sizeof(copy));
  // Raising the generation makes every handle from the slot's previous use fail in ReadSlot: 7
  // becomes 8, and 0xFFFFE wraps to 0.
  image.generation = static_cast<s32>((static_cast<u32>(copy.generation) + 1) % raylib::kGenerationModulo);
  // Generation 8 in slot 5 gives 0x8005. Generations from 0x80000 up set the sign bit, so valid
  // handles can be negative and a failed request is recognised by -1 alone.
  image.handle = static_cast<s32>(static_cast<u32>(image.generation) << AsyncRayCastSlot::kGenerationShift |
                                  static_cast<u32>(chosen));
  std::memcpy(&slots[chosen], &image, sizeof(image));
  return image.handle;
}

s64 RAY_AsyncUpdate(s64 handle, const Vector3* origin, const Vector3* direction) {
  AsyncRayCastSlot copy;
  AsyncRayCastSlot* live = nullptr;
  if (!raylib::ReadSlot(handle, &copy, &live)) return raylib::kInvalidHandleState;
  // Only a pending request can still be moved. In any other state the new ray is ignored, and the
  // returned state tells the script so.
  if (copy.state == AsyncRayCastSlot::kPending) {
    live->origin = *origin;
    live->direction = *direction;
  }
  return copy.state;
}

s64 RAY_AsyncCancel(s64 handle) {
  AsyncRayCastSlot copy;
  AsyncRayCastSlot* live = nullptr;
  if (!raylib::ReadSlot(handle, &copy, &live)) return raylib::kInvalidHandleState;
  if (copy.state != AsyncRayCastSlot::kPending) return copy.state;
  // The generation stays as it is, so the cancelled handle still matches and reports kFree until
  // another request takes the slot.
  live->state = AsyncRayCastSlot::kFree;
  return AsyncRayCastSlot::kFree;
}

s64 RAY_AsyncStateGet(s64 handle) {
  AsyncRayCastSlot copy;
  return raylib::ReadSlot(handle, &copy) ? copy.state : raylib::kInvalidHandleState;
}

// Gives a zero vector until the cast is done, which looks like a hit at the origin;
// RAY_AsyncStateGet tells the two apart.
void RAY_AsyncPosGet(s64 handle, Vector3* out) {
  AsyncRayCastSlot copy;
  *out = raylib::ReadDoneSlot(handle, &copy) ? copy.query.position : Vector3{0.0f, 0.0f, 0.0f};
}

void RAY_AsyncNormalGet(s64 handle, Vector3* out) {
  AsyncRayCastSlot copy;
  *out = raylib::ReadDoneSlot(handle, &copy) ? copy.query.normal : Vector3{0.0f, 0.0f, 0.0f};
}

s64 RAY_AsyncElementGet(s64 handle) {
  AsyncRayCastSlot copy;
  // -1 covers an invalid handle and a cast that is not done yet.
  return raylib::ReadDoneSlot(handle, &copy) ? copy.query.element : -1;
}

f32 RAY_AsyncGMat_Getf(s64 handle, s64 kind) {
  AsyncRayCastSlot copy;
  // -1 means no answer: a kind above 4, an unfinished cast or a miss. A hit without a material
  // record, or a kind other than 1 and 2 that passes this test, gives 0 instead.
  if (kind > 4 || !raylib::ReadDoneSlot(handle, &copy) || !copy.query.hitModifier) return -1.0f;
  return raylib::GameMaterialFloat(copy.query, kind);
}

s64 RAY_AsyncGMat_Geti(s64 handle, s64 kind) {
  AsyncRayCastSlot copy;
  // For kind 6 a -1 can also be the materialId itself, which starts at that value.
  if (!raylib::ReadDoneSlot(handle, &copy) || !copy.query.hitModifier) return -1;
  return raylib::GameMaterialInt(copy.query, kind);
}

s64 RAY_AsyncTriangleGet(s64 handle) {
  AsyncRayCastSlot copy;
  return raylib::ReadDoneSlot(handle, &copy) ? copy.query.triangle : -1;
}

s64 RAY_AsyncShapeGet(s64 handle) {
  AsyncRayCastSlot copy;
  return raylib::ReadDoneSlot(handle, &copy) ? copy.query.shape : -1;
}

Modifier* RAY_AsyncMdfGet(s64 handle) {
  AsyncRayCastSlot copy;
  // Null stands both for a cast that is not done and for a finished one that hit nothing.
  return raylib::ReadDoneSlot(handle, &copy) ? copy.query.hitModifier.Get() : nullptr;
}

// --- Registration ------------------------------------------------------------------------------

void WorldScriptLibraries::RegisterRay() {
  constexpr u32 kOwner = ScriptRegistry::kOwnerNone;
  constexpr u32 kObject = kScriptAdapterTargetObject;
  constexpr u32 kOut = kScriptAdapterOutResult;
  // The adapter flags have to match each signature: kObject where the first parameter is the
  // GameObject, kOut where the last one is the Vector3 to fill. Each number is used once, and the
  // sequence has gaps, such as 1708 and 1735.
  const ScriptFunctionRecord records[] = {
      ScriptFunctionPair<&RAY_CastWorld>(1700, kOwner, "RAY_CastWorld"),
      ScriptFunctionPair<&RAY_CastObject, kObject>(1701, kOwner, "RAY_CastObject"),
      ScriptFunctionPair<&RAY_PosGet, kOut>(1702, kOwner, "RAY_PosGet"),
      ScriptFunctionPair<&RAY_NormalGet, kOut>(1703, kOwner, "RAY_NormalGet"),
      ScriptFunctionPair<&RAY_ElementGet>(1704, kOwner, "RAY_ElementGet"),
      ScriptFunctionPair<&RAY_GMat_Getf>(1705, kOwner, "RAY_GMat_Getf"),
      ScriptFunctionPair<&RAY_GMat_Geti>(1706, kOwner, "RAY_GMat_Geti"),
      ScriptFunctionPair<&RAY_TriangleGet>(1707, kOwner, "RAY_TriangleGet"),
      ScriptFunctionPair<&RAY_NodeGet>(1709, kOwner, "RAY_NodeGet"),
      ScriptFunctionPair<&RAY_ShapeGet>(1710, kOwner, "RAY_ShapeGet"),
      ScriptFunctionPair<&RAY_MeshReaperCast, kObject | kOut>(1711, kOwner, "RAY_MeshReaperCast"),
      ScriptFunctionPair<&RAY_MeshReaperParamSetF>(1712, kOwner, "RAY_MeshReaperParamSetF"),
      ScriptFunctionPair<&RAY_MeshReaperParamSetI>(1713, kOwner, "RAY_MeshReaperParamSetI"),
      ScriptFunctionPair<&RAY_ReaperCast, kObject>(1714, kOwner, "RAY_ReaperCast"),
      ScriptFunctionPair<&RAY_ReaperParamSetF>(1715, kOwner, "RAY_ReaperParamSetF"),
      ScriptFunctionPair<&RAY_ReaperParamSetI>(1716, kOwner, "RAY_ReaperParamSetI"),
      ScriptFunctionPair<&RAY_MatIdGet>(1717, kOwner, "RAY_MatIdGet"),
      ScriptFunctionPair<&RAY_AsyncWorldCast>(1725, kOwner, "RAY_AsyncWorldCast"),
      ScriptFunctionPair<&RAY_AsyncUpdate>(1726, kOwner, "RAY_AsyncUpdate"),
      ScriptFunctionPair<&RAY_AsyncCancel>(1727, kOwner, "RAY_AsyncCancel"),
      ScriptFunctionPair<&RAY_AsyncStateGet>(1728, kOwner, "RAY_AsyncStateGet"),
      ScriptFunctionPair<&RAY_AsyncPosGet, kOut>(1729, kOwner, "RAY_AsyncPosGet"),
      ScriptFunctionPair<&RAY_AsyncNormalGet, kOut>(1730, kOwner, "RAY_AsyncNormalGet"),
      ScriptFunctionPair<&RAY_AsyncElementGet>(1731, kOwner, "RAY_AsyncElementGet"),
      ScriptFunctionPair<&RAY_AsyncGMat_Getf>(1732, kOwner, "RAY_AsyncGMat_Getf"),
      ScriptFunctionPair<&RAY_AsyncGMat_Geti>(1733, kOwner, "RAY_AsyncGMat_Geti"),
      ScriptFunctionPair<&RAY_AsyncTriangleGet>(1734, kOwner, "RAY_AsyncTriangleGet"),
      ScriptFunctionPair<&RAY_AsyncShapeGet>(1736, kOwner, "RAY_AsyncShapeGet"),
      ScriptFunctionPair<&RAY_AsyncMdfGet>(1737, kOwner, "RAY_AsyncMdfGet"),
      ScriptFunctionPair<&RAY_MeshReaperPosGet, kOut>(1750, kOwner, "RAY_MeshReaperPosGet"),
      ScriptFunctionPair<&RAY_MeshReaperNormalGet, kOut>(1751, kOwner, "RAY_MeshReaperNormalGet"),
      ScriptFunctionPair<&RAY_MeshReaperNextNormalGet, kOut>(1752, kOwner, "RAY_MeshReaperNextNormalGet"),
  };
  ScriptRegistry::RegisterAll(records);
}
