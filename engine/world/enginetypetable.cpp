/*
 * Keeps the engine types in one keyed array, a record per type index, each owning a prototype
 * modifier. Build turns the constant rows into records, making each prototype with the installed
 * override factory or else the row's own. SetPrototypeFactory works before Build, when the
 * override waits for it, and after, when the prototype is swapped at once. RegisterScriptLibraries
 * walks the built records, so it has to follow Build. Destroy deletes the prototypes and frees the
 * array but keeps the overrides, which a later Build uses again.
 */
#include "engine/world/enginetypetable.h"

#include "engine/base/containers/dynarray.h"
#include "engine/world/enginetypes.h"
#include "engine/world/mdflibrary.h"

namespace {

// Rows are brace-initialised by position, so a field added or moved here must change in every row
// of kRows. The factory does not reach the record: Build calls it and stores the prototype it
// returns.
struct TypeRow {
  u32 index;
  const char* longName;
  const char* code;
  const char* displayName;
  const char* category;
  u32 recordFlags;
  s32 marker;
  u32 dataFileType;
  EngineTypeFactory factory;
};

// Ignores the index, so unlike the plain modifiers of the type families this prototype keeps the
// typeIndex its constructor gave it.
Modifier* MakeBase(u32) { return new Modifier; }

constexpr EngineTypeFactory kScr = &ScriptTypePrototypes::Create;
constexpr EngineTypeFactory kGfx = &GraphicTypePrototypes::Create;
constexpr EngineTypeFactory kAni = &AnimationTypePrototypes::Create;
constexpr EngineTypeFactory kPhy = &PhysicsTypePrototypes::Create;
constexpr EngineTypeFactory kSnd = &SoundTypePrototypes::Create;
constexpr EngineTypeFactory kLog = &LogicTypePrototypes::Create;
constexpr EngineTypeFactory kUi = &UiTypePrototypes::Create;

// The types in the order of construction. The indices are stored by data files, world
// files and compiled scripts: they never change.
constexpr TypeRow kRows[EngineTypeTable::kTypeCount] = {
    {0, "ViD_ENGTYPE_SCRipt", "SCR", "Script", "!!!", 0xD, -1, 62, kScr},
    {1, "ViD_ENGTYPE_DesignStrucT", "DST", "Design Struct", "Data", 0x9, -1, 22, kLog},
    {2, "ViD_ENGTYPE_MeSSaGe", "MSSG", "Message", "Data", 0x8, -1, 80, kLog},
    {3, "ViD_ENGTYPE_VISual", "VIS", "Visual", "Graphic", 0x9, -1, 132, kGfx},
    {4, "ViD_ENGTYPE_GRouP", "GRP", "Group", "Data", 0x9, -1, 59, kLog},
    {5, "ViD_ENGTYPE_NETwork", "NET", "Network", "Data", 0x8, -1, 83, kLog},
    {6, "ViD_ENGTYPE_SKeLeton", "SKL", "Skeleton", "Animation", 0xD, -1, 102, kAni},
    {7, "ViD_ENGTYPE_TBL", "TBL", "Object Table", "Animation", 0x9, -1, 118, kAni},
    {8, "ViD_ENGTYPE_TeXTs", "TXT", "Text List", "Data", 0x1, -1, 129, kUi},
    {9, "ViD_ENGTYPE_LIGht", "LIG", "Light", "Gfx", 0x9, -1, 67, kGfx},
    {10, "ViD_ENGTYPE_PARticule", "PAR", "Particles", "Gfx", 0x9, -1, 88, kGfx},
    {11, "ViD_ENGTYPE_Flexi", "Flexi", "Flexi", "Physic", 0x9, -1, 125, kGfx},
    {13, "ViD_ENGTYPE_EVEnts", "EVE", "Events", "Animation", 0x9, -1, 30, kAni},
    {14, "ViD_ENGTYPE_ANImation", "ANI", "Animation", "Animation", 0x9, -1, 5, kAni},
    {15, "ViD_ENGTYPE_ACTions", "ACT", "Actions", "Animation", 0x9, -1, 0, kAni},
    {16, "ViD_ENGTYPE_LOOkat", "LOO", "LookAt", "Graphic", 0x9, -1, 72, kAni},
    {17, "ViD_ENGTYPE_DUMMY", "MDF", "---", "---", 0x800, -1, 162, &MakeBase},
    {18, "ViD_ENGTYPE_EFFects", "EFF", "Gfx Misc", "Gfx", 0x9, -1, 45, kGfx},
    {19, "ViD_ENGTYPE_ZDE", "ZDE", "Event Zone", "Data", 0x9, -1, 138, kPhy},
    {20, "ViD_ENGTYPE_COB", "COB", "Colmap", "Data", 0x9, -1, 16, kPhy},
    {21, "ViD_ENGTYPE_DYNamic", "DYN", "Dynamic", "Physic", 0x1009, -1, 23, kPhy},
    {22, "ViD_ENGTYPE_SoundBank", "SNK", "Sound", "Sound", 0x9, -1, 103, kSnd},
    {23, "ViD_ENGTYPE_SoundFx", "SNF", "Sound Area", "Sound", 0x8, -1, 110, kSnd},
    {24, "ViD_ENGTYPE_ViewPoint", "VP", "ViewPoint", "Graphic", 0x9, -1, 133, kGfx},
    {28, "ViD_ENGTYPE_GlobalGizmo", "GG", "Global Gizmo", "Graphic", 0x9, -1, 46, kGfx},
    {35, "ViD_ENGTYPE_OCCluder", "OCC", "Occluder", "Graphic", 0x9, -1, 85, kGfx},
    {36, "ViD_ENGTYPE_GZone", "GZ", "Global Zone", "Graphic", 0x9, -1, 51, kGfx},
    {39, "ViD_ENGTYPE_TRailGenerator", "TRG", "Trail Generator", "Gfx", 0x9, -1, 123, kGfx},
    {40, "ViD_ENGTYPE_RenDerParams", "RDP", "Render Parameters", "Gfx", 0x8, -1, 90, kGfx},
    {41, "ViD_ENGTYPE_SoundLinker", "SNL", "Sound Linker", "Sound", 0x8, -1, 112, kSnd},
    {42, "ViD_ENGTYPE_VIsualFarm", "VIF", "Visual Farm", "Graphic", 0x9, -1, 131, kGfx},
    {44, "ViD_ENGTYPE_GRId", "GRI", "Grid", "Data", 0x200A, -1, 49, kLog},
    {45, "ViD_ENGTYPE_REPlication", "REP", "Online replication", "Data", 0x9, 1, 94, kLog},
    {52, "ViD_ENGTYPE_CAMera", "CAM", "Camera", "Graphic", 0x9, -1, 8, kGfx},
    {53, "ViD_ENGTYPE_GraphicBV", "GBV", "Graphic BV", "Graphic", 0x9, -1, 43, kGfx},
    {56, "ViD_ENGTYPE_WIsp", "WSP", "Wisp", "Graphic", 0x8, -1, 37, kUi},
    {57, "ViD_ENGTYPE_SoundPrefetch", "SDP", "Sound Prefetch", "Sound", 0x9, -1, 98, kSnd},
    {68, "ViD_ENGTYPE_PHYsics", "PHY_Object", "Physics", "Physic", 0x9, -1, 82, kPhy},
    {69, "ViD_ENGTYPE_AINATIVE", "AI", "AInative", "AI", 0x8, -1, 4, kScr},
    {79, "ViD_ENGTYPE_State", "StateMdf", "State", "Animation", 0x9, -1, 144, kAni},
    {80, "ViD_ENGTYPE_NAVigation", "NAV", "Navmesh by Tovar", "Data", 0xA, 1, 147, kLog},
    {81, "ViD_ENGTYPE_NavmeshMOB", "NMOB", "Navmesh Mobile Obstacle", "Data", 0x9, 1, 148, kLog},
    {82, "ViD_ENGTYPE_StaticLightingProbe", "SLP", "Static Lighting Probe", "Graphic", 0x9, 1, 149, kGfx},
    {83, "ViD_ENGTYPE_LensFlare", "LNS", "Lens Flare", "Graphic", 0x9, 1, 150, kGfx},
    {84, "ViD_ENGTYPE_Projector", "PRJ", "Projector", "Graphic", 0x9, 1, 154, kGfx},
    {85, "ViD_ENGTYPE_LightmapLayer", "LML", "Lightmap layer", "Graphic", 0xA, 1, 155, kGfx},
    {86, "ViD_ENGTYPE_ShapeSpriteGen", "SSG", "Shape Sprite Generator", "Graphic", 0x9, 1, 156, kGfx},
    {87, "ViD_ENGTYPE_TRellis", "TRE", "Trellis Graph", "Data", 0xA, 1, 157, kLog},
};

// The one table: empty from static initialisation until Build.
KeyedArray& Table() {
  // A function-local static is constructed on first use, so a call made during another file's
  // static initialisation still finds a zeroed table, not raw memory.
  static KeyedArray table = [] {
    KeyedArray t;
    t.Zero();
    return t;
  }();
  return table;
}

struct FactoryOverride {
  u32 index;
  EngineTypeFactory factory;
};
// The first g_OverrideCount entries are in use, with at most one per type index because
// SetPrototypeFactory overwrites a match.
FactoryOverride g_Overrides[EngineTypeTable::kOverrideCount] = {};
u32 g_OverrideCount = 0;

EngineTypeFactory FactoryOf(const TypeRow& row) {
  for (u32 i = 0; i < g_OverrideCount; ++i)
    if (g_Overrides[i].index == row.index) return g_Overrides[i].factory;
  return row.factory;
}

}  // namespace

// A null factory is ignored, so an override can be replaced but not removed. An index without a
// row, such as 12, takes a slot but makes no prototype.
void EngineTypeTable::SetPrototypeFactory(u32 index, EngineTypeFactory factory) {
  if (!factory) return;
  u32 slot = 0;
  while (slot < g_OverrideCount && g_Overrides[slot].index != index) ++slot;
  // Reached only when the index is new and every slot is taken, since a match stops the search
  // earlier. The call then changes nothing, and a prototype already in the table stays.
  if (slot == kOverrideCount) return;
  // With three overrides, a new index stops at slot 3 and the count becomes 4; an index found at
  // slot 1 is overwritten and the count stays 3.
  if (slot == g_OverrideCount) ++g_OverrideCount;
  g_Overrides[slot] = {index, factory};
  // After Build the prototype is replaced in place, so pointers taken earlier from GetPrototype no
  // longer hold. The record still has the deleted pointer while the factory runs, so the factory
  // must not look up its own index.
  if (EngineTypeRecord* record = Find(index)) {
    delete record->prototype;
    record->prototype = factory(index);
  }
}

void EngineTypeTable::Build() {
  KeyedArray& table = Table();
  // A second Build keeps the storage it finds and goes on to replace the records' prototypes.
  if (!table.Data()) table.Init(sizeof(EngineTypeRecord), kCapacity, true);
  for (const TypeRow& row : kRows) {
    // The factory runs here, before the old record is looked up, so the new prototype exists
    // before the previous one is deleted.
    const EngineTypeRecord record = {row.index, row.longName,  row.code,       row.displayName,
                                     row.category, FactoryOf(row)(row.index), kSortRank, row.recordFlags,
                                     row.marker, row.dataFileType, 0, 0};
    // A record already under the index (Build run twice) gives its prototype up first.
    if (EngineTypeRecord* old = Find(row.index)) delete old->prototype;
    // The record holds a raw pointer; when the insert is refused nothing else owns the new
    // prototype, so it is deleted here.
    if (!table.Insert(row.index, &record)) delete record.prototype;
  }
}

// Each prototype registers its type's functions through its virtual method. SetPrototypeFactory
// makes no such call, so a factory installed after this point does not get its library registered
// by the table.
void EngineTypeTable::RegisterScriptLibraries() {
  RegisterMdfLibrary();
  for (u32 i = 0; i < Count(); ++i)
    if (Modifier* prototype = RecordAt(i)->prototype) prototype->RegisterScriptLibrary();
}

void EngineTypeTable::Destroy() {
  KeyedArray& table = Table();
  for (u32 i = 0; i < table.Count(); ++i) {
    auto* record = static_cast<EngineTypeRecord*>(table.PayloadAt(i));
    // Freeing the array does not delete what the records point to, so each prototype goes first.
    delete record->prototype;
    // Cleared so that a GetPrototype call made while later prototypes are being destroyed falls
    // through to the fallback type, or to null, and not to a deleted object.
    record->prototype = nullptr;
  }
  table.Free();
}

// An unknown index yields the fallback type's record, whose index differs from the one asked for;
// Find is the call that tells whether a type exists. Null comes back only when the fallback record
// is absent too, as before Build.
const EngineTypeRecord* EngineTypeTable::Get(u32 index) {
  if (const EngineTypeRecord* record = Find(index)) return record;
  return Find(kFallbackType);
}

EngineTypeRecord* EngineTypeTable::Find(u32 index) {
  return static_cast<EngineTypeRecord*>(Table().Get(index, nullptr));
}

// Goes further than Get: a known type whose factory returned null also falls back. The table keeps
// ownership of the result.
Modifier* EngineTypeTable::GetPrototype(u32 index) {
  const EngineTypeRecord* record = Find(index);
  if (record && record->prototype) return record->prototype;
  record = Find(kFallbackType);
  return record ? record->prototype : nullptr;
}

u32 EngineTypeTable::Count() { return Table().Count(); }

u32 EngineTypeTable::Capacity() { return Table().Capacity(); }

// Takes a position from 0 to Count() - 1, not a type index; the two differ because the indices
// have gaps, 12 for one.
const EngineTypeRecord* EngineTypeTable::RecordAt(u32 position) {
  return static_cast<const EngineTypeRecord*>(Table().PayloadAt(position));
}
