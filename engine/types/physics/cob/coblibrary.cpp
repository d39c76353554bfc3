/*
 * Exposes collision maps to scripts and supplies the loaders, release and look-up through which a
 * map gets its geometry and game materials. A script call lands on a COB_ function, which tests
 * its map for null, finds the map's geometry or material library, and answers 0 or leaves its
 * outputs alone when something is absent. Functions taking a triangle id split it into element and
 * triangle, and TrianglePoints range-checks both before any point is read. The file holds no state
 * of its own: writes go to the map, to its geometry's adjacency, or to the world manager's
 * ray-cast type. The loaders have to be installed before a map is loaded.
 */
#include "engine/types/physics/cob/coblibrary.h"

#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/rx3_visualfile.h"
#include "engine/base/loa/interface.h"
#include "engine/script/scriptadapter.h"
#include "engine/script/scriptkeywords.h"
#include "engine/script/scriptvaluetypes.h"
#include "engine/types/physics/gmat/gmatlibrary.h"
#include "engine/world/cobmodifier.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"

// The functions below test their map only for null, so a target of another modifier type has to be
// turned away by the adapter. The specialization must stand ahead of the COB_PAIR uses that
// instantiate the adapter for this type.
template <>
struct ScriptCheckedModifier<CobModifier> : std::true_type {};

namespace {

constexpr u32 kGmatTypeEntry = 1000;
constexpr u32 kGmatFieldFirst = 1001;
constexpr u32 kGmatFieldCount = 5;
// Field identifiers belong to no modifier type, so the low half of their id holds this value where
// the functions hold the map type: field 1001 becomes 0x03E9FFFF.
constexpr u32 kFieldOwner = 0xFFFF;

// The record of the id in a map's library; the default record (values 0) without one.
const GmatRecord& Material(u32 libraryRef, s64 id) {
  // The dereference relies on Find answering its default record, not null, for an id the library
  // lacks.
  return *GmatLibrary::Find(static_cast<const GmatLibrary*>(Keel::FromRef32(libraryRef)), static_cast<u32>(id));
}

// Turns the default record into null so that the caller can tell a missing material from a present
// one. The test is by address, so a stored record whose values are all 0 still counts as found.
const void* FindCobMaterial(const void* library, u32 id) {
  const GmatRecord* record = GmatLibrary::Find(static_cast<const GmatLibrary*>(library), id);
  return record == &GmatLibrary::DefaultRecord() ? nullptr : record;
}

// The material test reads a record's sound value, as it reads a visual material's sound type.
u16 CobSurfaceWord(const void* record) { return static_cast<u16>(static_cast<const GmatRecord*>(record)->soundValue); }

void FreeCobMaterials(void* library) { physics::FreeMaterialLibrary(static_cast<GmatLibrary*>(library)); }

void* LoadCobMaterials(loa::RequestSlot* slot) { return LoadGmatLibrary(slot); }

// The sign is tested before the unsigned comparison, and the comparison is made in 64 bits before
// narrowing; otherwise 0x100000000 would pass as element 0.
const RX3_GeometricElement* ElementOf(const RX3_geometric* g, s64 element) {
  if (!g || element < 0 || static_cast<u64>(element) >= g->GetElementCount()) return nullptr;
  return g->GetElement(static_cast<u32>(element));
}

// The triangle's three points when every index lies inside the geometry.
bool TrianglePoints(const CobModifier* me, s64 element, s64 triangle, const u16** corners) {
  // A null map gives a null geometry, which gives a null element, so the test on e also guards the
  // later uses of g.
  const RX3_geometric* g = me ? me->Geometry() : nullptr;
  const RX3_GeometricElement* e = ElementOf(g, element);
  if (!e || !e->triangles || triangle < 0 || static_cast<u64>(triangle) >= e->triangleCount || !g->GetPoints())
    return false;
  const u16* c = e->triangles[triangle].points;
  // The corner indices come from the geometry's data, and callers index the point array with them
  // unchecked. With 8 points, an index of 8 is refused here.
  if (c[0] >= g->GetPointCount() || c[1] >= g->GetPointCount() || c[2] >= g->GetPointCount()) return false;
  *corners = c;
  return true;
}

// Only the low 32 bits of an id count: 0x201 is element 1, triangle 2. The unsigned shift in
// TriangleOfId keeps the triangle from being negative.
s64 ElementOfId(s64 id) { return static_cast<s64>(static_cast<u32>(id) & 0xFF); }
s64 TriangleOfId(s64 id) { return static_cast<s64>(static_cast<u32>(id) >> 8); }

}  // namespace

void InstallCobResourceLoaders() {
  CobModifier::SetResourceLoaders(
      {&RX3_LoadVisualSlot, &LoadCobMaterials, &FreeCobMaterials, &FindCobMaterial, &CobSurfaceWord});
}

// --- Game materials and the map's words --------------------------------------------------------

s64 COB_GMATGetCrossable(CobModifier* me, s64 id) { return me ? Material(me->gameMaterials, id).crossableMask : 0; }
s64 COB_GMATGetParam1(CobModifier* me, s64 id) { return me ? Material(me->gameMaterials, id).parameter1 : 0; }
s64 COB_GMATGetParam2(CobModifier* me, s64 id) { return me ? Material(me->gameMaterials, id).parameter2 : 0; }
// Reads the second library, unlike the three getters above, so an id found only in the first
// library answers 0 here.
s64 COB_GMATGetSound(CobModifier* me, s64 id) { return me ? Material(me->secondMaterials, id).soundValue : 0; }
s64 COB_TypeGet(CobModifier* me) { return me ? me->mapType : 0; }

// One setting for all maps, kept in the world manager; 0x10003 selects type 3.
void COB_RayCastTypeSet(s64 type) { WorldManager::Get().collisionRayCastType = static_cast<u16>(type); }

s64 COB_CrossableGet(CobModifier* me) { return me ? me->crossable : 0; }

void COB_CrossableSet(CobModifier* me, s64 set, s64 clear) {
  // Bits are set first and cleared after, so a bit named in both masks ends up clear: 0x3 with set
  // 0x10 and clear 0x1 goes through 0x13 to 0x12.
  if (me) me->crossable = (me->crossable | static_cast<u32>(set)) & ~static_cast<u32>(clear);
}

void COB_FlagsSet(CobModifier* me, s64 set, s64 clear) {
  if (me) me->flags = (me->flags | static_cast<u32>(set)) & ~static_cast<u32>(clear);
}

// --- Geometry ----------------------------------------------------------------------------------

void COB_TriGetVertices(CobModifier* me, s64 triangleId, mth::Vector3* a, mth::Vector3* b, mth::Vector3* c) {
  const u16* corners = nullptr;
  if (!TrianglePoints(me, ElementOfId(triangleId), TriangleOfId(triangleId), &corners)) return;
  const mth::Vector3* points = me->Geometry()->GetPoints();
  *a = points[corners[0]];
  *b = points[corners[1]];
  *c = points[corners[2]];
}

void COB_TriGetGlobalVertices(CobModifier* me, s64 triangleId, mth::Vector3* a, mth::Vector3* b, mth::Vector3* c) {
  GameObject* object = me ? me->OwnerObject() : nullptr;
  const u16* corners = nullptr;
  // Without an owner there is no transform to apply, so the outputs stay unwritten just as for a
  // bad triangle id.
  if (!object || !TrianglePoints(me, ElementOfId(triangleId), TriangleOfId(triangleId), &corners)) return;
  const mth::Vector3* points = me->Geometry()->GetPoints();
  const ObjectTransform& transform = *object->GetWorldTransform();
  transform.TransformPoint(*a, points[corners[0]]);
  transform.TransformPoint(*b, points[corners[1]]);
  transform.TransformPoint(*c, points[corners[2]]);
}

s64 COB_TriProximityGet(CobModifier* me, s64 triangleId, s32* first, s32* second, s32* third) {
  const u16* corners = nullptr;
  const s64 element = ElementOfId(triangleId), triangle = TriangleOfId(triangleId);
  if (!TrianglePoints(me, element, triangle, &corners)) return 0;
  RX3_geometric* g = me->Geometry();
  // The adjacency is built on the first request and kept by the geometry, so later calls only read
  // it.
  if (!g->GetAdjacency()) g->BuildTriangleAdjacency();
  const RX3_ElementAdjacency* adjacency = g->GetAdjacency();
  if (!adjacency || static_cast<u64>(triangle) >= adjacency[element].count || !adjacency[element].records) return 0;
  const RX3_TriangleAdjacency& record = adjacency[element].records[triangle];
  s32* out[3] = {first, second, third};
  s64 found = 0;
  for (u32 k = 0; k < 3; ++k) {
    // A neighbour is packed as the same kind of id the function takes, so a script can walk from
    // triangle to triangle: triangle 4 of element 0 is 0x400. Past the checks above all three
    // outputs are written, -1 for an open edge.
    const bool exists = record.neighbours[k] != RX3_TriangleAdjacency::kNone;
    *out[k] = exists ? static_cast<s32>(record.neighbours[k] << 8 | (record.neighbourElements[k] & 0xFFu)) : -1;
    if (exists) ++found;
  }
  return found;
}

s64 COB_GeomElemNbGet(CobModifier* me) {
  const RX3_geometric* g = me ? me->Geometry() : nullptr;
  return g ? g->GetElementCount() : 0;
}

s64 COB_GeomElemTriangleNbGet(CobModifier* me, s64 element) {
  const RX3_GeometricElement* e = ElementOf(me ? me->Geometry() : nullptr, element);
  return e ? e->triangleCount : 0;
}

s64 COB_GeomVertexNbGet(CobModifier* me) {
  const RX3_geometric* g = me ? me->Geometry() : nullptr;
  // Answers 0 when the point array is absent, so the count agrees with COB_GeomVertexGet, which
  // then refuses every index.
  return g && g->GetPoints() ? g->GetPointCount() : 0;
}

void COB_GeomVertexGet(CobModifier* me, s64 index, mth::Vector3* out) {
  const RX3_geometric* g = me ? me->Geometry() : nullptr;
  if (!g || !g->GetPoints() || index < 0 || static_cast<u64>(index) >= g->GetPointCount()) return;
  *out = g->GetPoints()[index];
}

void COB_GeomTriangleVertexIndexGet(CobModifier* me, s64 element, s64 triangle, s32* first, s32* second,
                                    s32* third) {
  const RX3_GeometricElement* e = ElementOf(me ? me->Geometry() : nullptr, element);
  // Only the element and triangle are checked, since the point indices are handed out and not
  // followed here.
  if (!e || !e->triangles || triangle < 0 || static_cast<u64>(triangle) >= e->triangleCount) return;
  const u16* c = e->triangles[triangle].points;
  *first = c[0];
  *second = c[1];
  *third = c[2];
}

// --- Registration ------------------------------------------------------------------------------

void RegisterCobLibrary() {
  constexpr u32 kO = CobModifier::kType;
  constexpr u32 kT = kScriptAdapterTargetInstance;
  // Adds the result output to the target instance; only COB_GeomVertexGet uses it.
  // COB_RayCastTypeSet takes neither option, having no map parameter.
  constexpr u32 kTOut = kScriptAdapterTargetInstance | kScriptAdapterOutResult;
  ScriptFunctionRecord type{};
  type.evaluate = &ScriptEvalStructured<sizeof(GmatRecord)>;
  type.id = ScriptRegistry::MakeId(kGmatTypeEntry, kO);
  type.flags = kScriptTypeStructured;
  type.kind = kScriptKindType;
  type.name = "SCR_eval_TYPE_gmat";
  type.valueSize = sizeof(GmatRecord);
  ScriptRegistry::Register(type);
  for (u32 i = 0; i < kGmatFieldCount; ++i)
    ScriptRegistry::Register(ScriptKeyword::FieldRecord(ScriptRegistry::MakeId(kGmatFieldFirst + i, kFieldOwner)));
// The registered name is the spelling of the C++ function, so renaming a function renames it for
// scripts too. The number is the entry half of its id.
#define COB_PAIR(number, native, options) ScriptFunctionPair<&native, options>(number, kO, #native)
  const ScriptFunctionRecord functions[] = {
      COB_PAIR(1, COB_GMATGetCrossable, kT),
      COB_PAIR(3, COB_GMATGetParam1, kT),
      COB_PAIR(4, COB_GMATGetParam2, kT),
      COB_PAIR(5, COB_GMATGetSound, kT),
      COB_PAIR(6, COB_TypeGet, kT),
      COB_PAIR(10, COB_RayCastTypeSet, 0),
      COB_PAIR(11, COB_CrossableGet, kT),
      COB_PAIR(12, COB_CrossableSet, kT),
      COB_PAIR(13, COB_FlagsSet, kT),
      COB_PAIR(120, COB_TriGetVertices, kT),
      COB_PAIR(121, COB_TriGetGlobalVertices, kT),
      COB_PAIR(122, COB_TriProximityGet, kT),
      COB_PAIR(148, COB_GeomElemNbGet, kT),
      COB_PAIR(149, COB_GeomElemTriangleNbGet, kT),
      COB_PAIR(150, COB_GeomVertexNbGet, kT),
      COB_PAIR(151, COB_GeomVertexGet, kTOut),
      COB_PAIR(152, COB_GeomTriangleVertexIndexGet, kT),
  };
#undef COB_PAIR
  ScriptRegistry::RegisterAll(functions);
}
