// The world manager's services: construction and destruction, sector apply counters and
// the sector activity of objects, world event callbacks, registered variables, the
// command buffer, the per-view render set-up and the version text.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/rx3_viewsettings.h"
#include "contrib/rx3/sources/rx3_visibility.h"
#include "engine/base/memory/allocator.h"
#include "engine/types/renderparamblender.h"
#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"
#include "engine/world/world.h"
#include "engine/world/worldmanager.h"
#include "keel/thread/spinlock.h"
#include "platform/win32/winver.h"

namespace {

using Lock = Keel::ScopedLock<Keel::CriticalSection>;

// The built-in stamp: start marker, suffix tag, major, minor, third and build numbers,
// end marker.
constexpr char kVersionStamp[] =
    "\x24\x80\x58\x24\x80\x40\x24\xB5"
    "QEX.0000000016.0000000001.0000000000.00000000976."
    "\x25\x7E\xA4\x2A\x21\xA7\x26\x3F";
// ReadVersionStamp uses fixed offsets into this text: 8 marker bytes, then the tag at 8 and the
// first number at 12. The check catches an edit that changes the total length.
static_assert(sizeof(kVersionStamp) == 66, "the stamp is 65 characters and its zero");

// Serves both as the ray length and as the starting best distance that a real hit must beat.
constexpr f32 kLargestRange = 3.402822e38f;
// Tried from smallest to largest, so a position well inside a sector does not pick up distant
// neighbours.
constexpr f32 kQueryRadii[3] = {0.1f, 1.0f, 10.0f};

}  // namespace

// --- Construction ------------------------------------------------------------------------

void WorldManager::InitServices() {
  // Puts the services into their empty starting state. The stamp must be read before the text is
  // built, since the text is composed from the version fields.
  worldLock.Init();
  loaderLock.Init();
  loadingEvent.Create("LoadingActionEvent", true);
  flags = kInitialFlags;
  frameParity = 1;
  fixedStepTime = 0.0f;
  fixedStepMaxSteps = 4;
  loadStepBatchSize = 50;
  for (s32& word : viewWords) word = -1;
  worldKey = GameObject::kNullKey;
  currentKey = GameObject::kNullKey;
  for (World*& owner : sectorTable) owner = nullptr;
  noSectorRender = 0;
  noSectorApply = 0;
  activeSectors.Clear();
  for (WorldCallback*& chain : callbackChains) chain = nullptr;
  handles.Reset();
  variableCount = 0;
  ReadVersionStamp(BuiltInVersionStamp());
  BuildVersionText();
}

// Callbacks and handles go first, while the object lists still exist; the locks are destroyed
// last, after the lists and tables are gone.
WorldManager::~WorldManager() {
  ClearCallbacks();
  handles.Reset();
  ClearObjectLists();
  ClearCameraEffects();
  cameraEffects.Free();
  objects.Free();
  FreeEntryTable();
  loadingEvent.Close();
  for (Keel::CriticalSection* lock : {&worldLock, &loaderLock, &m_ObjectPoolLock, &m_DirtyLock, &m_MovedLock,
                                      &m_OldTransformLock, &m_CommandLock})
    lock->Destroy();
}

// --- Sectors -----------------------------------------------------------------------------

namespace {

// Returns null for a number out of range or a sector without an owning world, so callers need only
// one test. Such a sector reads as counter 0.
SectorRecord* OwnedSector(World* const* table, u32 sector) {
  if (sector >= WorldManager::kSectorCount || !table[sector]) return nullptr;
  return table[sector]->GetSector(sector);
}

}  // namespace

s32 WorldManager::GetSectorApplyCounter(u32 sector) const {
  const SectorRecord* record = OwnedSector(sectorTable, sector);
  return record ? record->applyCounter : 0;
}

// Changes how many users keep a sector applied; a counter other than 0 means applied. Sector 0 and
// numbers above kAllSectors are ignored.
void WorldManager::AddSectorApply(u32 sector, s32 delta) {
  if (sector == 0 || sector > kAllSectors) return;
  if (sector == kAllSectors) {
    for (u32 s = 0; s < kSectorCount; ++s) {
      SectorRecord* record = OwnedSector(sectorTable, s);
      // An increment reaches each owned sector, but another delta skips counters already at 0.
      // With counters 2 and 0, a delta of -1 gives 1 and 0 rather than 1 and -1.
      if (record && (delta == 1 || record->applyCounter != 0)) record->applyCounter += delta;
    }
    return;
  }
  SectorRecord* record = OwnedSector(sectorTable, sector);
  if (!record) return;
  record->applyCounter += delta;
  // Linked sectors follow the change one level deep: their counters are altered directly, not
  // through this function, so two sectors that list each other cause no endless recursion.
  for (u32 entry : record->listB) {
    // 0 names no sector; numbers from the file beyond 255 name none either
    SectorRecord* linked = entry ? OwnedSector(sectorTable, entry) : nullptr;
    if (linked) linked->applyCounter += delta;
  }
}

// Casts straight down along -z in each world that has a collision modifier and takes the material
// id of the nearest hit as the sector number.
u32 WorldManager::FindSectorAtPosition(const mth::Vector3& position) {
  // The casts ignore the default filter and see material maps only (ray-cast type 1); both
  // are put back afterwards. A hit's value is the material id the map writes (its
  // triangle's channel-0 tag): 1 to 255 count.
  u32 savedCounts[ObjectFilter::kGroupCount];
  // Only the counts are saved, and both saved values are restored after the loop, which has no
  // early return.
  std::memcpy(savedCounts, defaultFilter.counts, sizeof(savedCounts));
  const u16 savedType = collisionRayCastType;
  ClearFilter(nullptr);
  u32 best = kNoSector;
  f32 bestDistance = kLargestRange;
  f32 origin[3] = {position.x, position.y, position.z};
  f32 direction[3] = {0.0f, 0.0f, -1.0f};
  for (u32 i = 0; i < worlds.Count(); ++i) {
    World* world = static_cast<World*>(worlds[i]);
    if (!world || !world->collisionModifier) continue;
    RayQuery query;
    InitRayQuery(&query, 0, nullptr, true);
    // Set after InitRayQuery, which writes length 0 when it is given no vector.
    query.length = kLargestRange;
    // InitRayQuery leaves this field alone. Starting at -1 means that a hit which writes no
    // material is rejected below.
    query.materialId = -1;
    collisionRayCastType = 1;
    const u32 hit = world->collisionModifier->RayCast(origin, direction, &query, nullptr);
    collisionRayCastType = 0;
    if (!hit || query.materialId < 1 || query.materialId > 255) continue;
    const f32 dx = query.position.x - origin[0];
    const f32 dy = query.position.y - origin[1];
    const f32 dz = query.position.z - origin[2];
    const f32 distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    // The strict comparison lets the earlier world win when two hits are equally far.
    if (distance < bestDistance) {
      best = static_cast<u32>(query.materialId);
      bestDistance = distance;
    }
  }
  std::memcpy(defaultFilter.counts, savedCounts, sizeof(savedCounts));
  collisionRayCastType = savedType;
  // The id must also name a sector that a world owns: a hit with id 12 yields kNoSector while
  // sectorTable[12] is empty. kNoSector is tested first so that it is not used as an index.
  return best != kNoSector && sectorTable[best] ? best : kNoSector;
}

// Only inserts, so a caller wanting an exact set clears it first.
void WorldManager::CollectActiveSectors(SectorSet& set) const {
  for (u32 s = 0; s < kSectorCount; ++s)
    if (GetSectorApplyCounter(s) != 0) set.Insert(s);
}

// Moves one caller's hold on sectors to those around the position. The list remembers what this
// caller has counted, so it must be passed back unchanged; otherwise the decrements below would
// not match the earlier increments.
u32 WorldManager::UpdateSectorApply(const mth::Vector3& position, SectorApplyList& list) {
  u16 found[kSectorCount];
  u32 count = 0;
  for (f32 radius : kQueryRadii) {
    RX3_SectorSystem::QuerySphere(position, radius, found, kSectorCount, &count);
    if (count) break;
  }
  // a caller's count beyond its room (or without a list) is cut to what it can hold
  const u32 capacity = list.sectors ? list.capacity : 0;
  if (list.count > capacity) list.count = capacity;
  const u32 kept = count < capacity ? count : capacity;
  // If the same sectors come back in the same order, no counter changes and the object refresh is
  // skipped.
  bool same = kept == list.count;
  for (u32 i = 0; same && i < kept; ++i) same = list.sectors[i] == found[i];
  if (same) return kept;

  // Old sectors are released before new ones are taken. Going from {3, 5} to {5, 8} lowers 3,
  // raises 8 and leaves 5 where it was. Its brief dip has no effect, because objects are refreshed
  // only after both loops.
  for (u32 i = 0; i < list.count; ++i) AddSectorApply(list.sectors[i], -1);
  for (u32 i = 0; i < kept; ++i) list.sectors[i] = found[i];
  list.count = kept;
  for (u32 i = 0; i < kept; ++i) AddSectorApply(list.sectors[i], 1);

  // Mirrors the counters into the sector system's table as one 0 or 1 per sector.
  u8* applied = RX3_SectorSystem::AppliedSectors();
  for (u32 s = 0; s < kSectorCount; ++s) applied[s] = GetSectorApplyCounter(s) != 0 ? 1 : 0;

  // The old set is kept so that only objects in sectors that switched on or off are visited. A
  // counter going from 1 to 2 triggers nothing.
  SectorSet previous = activeSectors;
  activeSectors.Clear();
  CollectActiveSectors(activeSectors);
  for (u32 s = 0; s < kSectorCount; ++s)
    if (previous.Contains(s) != activeSectors.Contains(s)) RefreshSectorObjects(s);
  return kept;
}

namespace {

constexpr u32 kPaused = WorldManager::kStPausedA | WorldManager::kStPausedB;

// Such objects are left out of the sector logic: paused by either bit, or under construction and
// not yet in the world.
bool IsPausedOrUnborn(const GameObject* object) {
  const u32 status = object->statusFlags;
  if (status & kPaused) return true;
  return (status & WorldManager::kStConstructing) && !(status & GameObject::kStInWorld);
}

// Steps after the pause test: resume or suspend the object by its sectors.
void ApplySectorActivity(const WorldManager& manager, GameObject* object) {
  const bool suspended = (object->statusFlags & GameObject::kStSuspended) != 0;
  // With sector activity switched off, or for an always-active object, sectors cannot suspend it,
  // and an earlier suspension is undone. The argument of SetSuspended says whether the object is
  // to run: true resumes, false suspends.
  if (manager.noSectorApply || (object->controlFlags & WorldManager::kCtlAlwaysActive)) {
    if (suspended) object->SetSuspended(true);
    return;
  }
  // Sector 0 is where an object outside every sector is placed: it counts as none.
  bool inSectors = false;
  // One applied sector is enough: sectors {4, 7} with counters 0 and 2 keep the object running,
  // and both at 0 suspend it.
  bool active = false;
  const u32 count = object->sectorCount < 8 ? object->sectorCount : 8;
  for (u32 i = 0; i < count; ++i) {
    if (object->sectors[i] == 0) continue;
    inSectors = true;
    if (manager.GetSectorApplyCounter(object->sectors[i]) != 0) active = true;
  }
  // An object listed only in sector 0 has inSectors false, so it is not suspended and is resumed
  // if it was.
  if (inSectors && !active) {
    if (!suspended) object->SetSuspended(false);
  } else if (suspended) {
    object->SetSuspended(true);
  }
}

}  // namespace

// Answers whether the object should be updated now, and may suspend or resume it on the way. The
// suspended bit is therefore read after the sector step, not before.
bool WorldManager::UpdateObjectSectorActivity(GameObject* object) {
  if (!object || IsPausedOrUnborn(object)) return false;
  ApplySectorActivity(*this, object);
  if (object->statusFlags & GameObject::kStSuspended) return false;
  return (object->controlFlags & GameObject::kCtlApplyState) && !(object->controlFlags & GameObject::kCtlApplyFrozen);
}

// Reapplies sector activity to the objects listed in one sector whose counter went to or from 0.
// Objects without the sector-tested control flag are passed over.
void WorldManager::RefreshSectorObjects(u32 sector) {
  for (u32 i = 0; i < objects.Count(); ++i) {
    GameObject* object = static_cast<GameObject*>(objects[i]);
    if (!object || !(object->controlFlags & kCtlSectorTested)) continue;
    bool listed = false;
    const u32 count = object->sectorCount < 8 ? object->sectorCount : 8;
    for (u32 k = 0; k < count && !listed; ++k) listed = object->sectors[k] == sector;
    if (listed && !IsPausedOrUnborn(object)) ApplySectorActivity(*this, object);
  }
}

// --- Callbacks ---------------------------------------------------------------------------

bool WorldManager::RegisterCallback(u32 chain, WorldCallback* record) {
  // The caller's record itself is linked at the end of the chain, not a copy, so it must stay
  // alive until removed and must not already be in a chain. Unless it is marked kNotOwned, removal
  // frees it.
  if (chain >= kCallbackChains || !record) return false;
  record->next = nullptr;
  WorldCallback** link = &callbackChains[chain];
  while (*link) link = &(*link)->next;
  *link = record;
  return true;
}

// Copies the words into an allocated record and puts it at the head of the chain, so it runs
// before those already there. Returns null for a bad chain number or failed allocation.
WorldCallback* WorldManager::AddGlobalCallback(u32 chain, const WorldCallback& words) {
  if (chain >= kCallbackChains) return nullptr;
  auto* record = static_cast<WorldCallback*>(mem::AllocatorAlloc(sizeof(WorldCallback), 16));
  if (!record) return nullptr;
  *record = words;
  record->next = callbackChains[chain];
  callbackChains[chain] = record;
  return record;
}

// Unlinks and disposes of one record. Afterwards the link holds the following record, which is why
// the sweeping loops do not advance after a removal.
void WorldManager::RemoveCallbackAt(WorldCallback** link) {
  WorldCallback* record = *link;
  *link = record->next;
  record->flags &= static_cast<u8>(~WorldCallback::kRemoved);  // a record not owned may be registered again
  // Flag bits 0 to 3 say which of the four blocks belong to the record: flags 5 free blocks 0 and
  // 2.
  for (u32 b = 0; b < 4; ++b)
    if ((record->flags & (1u << b)) && record->blocks[b]) mem::AllocatorFree(record->blocks[b]);
  if (!(record->flags & WorldCallback::kNotOwned)) mem::AllocatorFree(record);
}

// Calls the matching records of each chain in turn. The depth counter lets a callback broadcast
// again or remove records without freeing any that a walk still stands on.
void WorldManager::BroadcastCallback(u32 kind, void* argument) {
  ++m_BroadcastDepth;
  for (WorldCallback* head : callbackChains) {
    for (WorldCallback* record = head; record;) {
      // Removals during the walk only mark records, so next stays valid.
      WorldCallback* next = record->next;
      bool call = record->kind == kind && !(record->flags & WorldCallback::kRemoved);
      // These kinds run only for an apply-active modifier that is world-level or whose object is
      // currently active. Records without a modifier are skipped for them.
      if (call && (kind == 1 || kind == 2 || kind == 6)) {
        const Modifier* modifier = record->modifier;
        call = modifier && (modifier->flags & Modifier::kActiveApply) &&
               ((modifier->flags & Modifier::kWorldLevel) || UpdateObjectSectorActivity(modifier->OwnerObject()));
      }
      if (call && record->function) record->function(record, argument);
      record = next;
    }
  }
  --m_BroadcastDepth;
  // Records of kinds 3 and 4 are used up by one broadcast. The depth is lowered first, so the
  // outermost call can remove them at once, while a nested one only marks them.
  if (kind == 3 || kind == 4) RemoveCallbacksOfKind(kind);
  // Only the outermost broadcast sweeps, when no walk holds a pointer into the chains.
  if (m_BroadcastDepth == 0 && m_CallbackRemovalPending) SweepRemovedCallbacks();
}

// Returns false outside a broadcast, telling the caller to unlink the record itself. Otherwise it
// marks the record, which stays in its chain but is no longer called.
bool WorldManager::DeferCallbackRemoval(WorldCallback* record) {
  if (m_BroadcastDepth == 0) return false;
  record->flags |= WorldCallback::kRemoved;
  m_CallbackRemovalPending = true;
  return true;
}

void WorldManager::SweepRemovedCallbacks() {
  m_CallbackRemovalPending = false;
  for (WorldCallback*& head : callbackChains) {
    for (WorldCallback** link = &head; *link;) {
      if ((*link)->flags & WorldCallback::kRemoved)
        RemoveCallbackAt(link);
      else
        link = &(*link)->next;
    }
  }
}

// When removal is deferred, the loop steps past the marked record; otherwise the removal has
// already moved the link on.
void WorldManager::RemoveCallbacksOfKind(u32 kind) {
  for (WorldCallback*& head : callbackChains) {
    for (WorldCallback** link = &head; *link;) {
      if ((*link)->kind == kind && !DeferCallbackRemoval(*link))
        RemoveCallbackAt(link);
      else
        link = &(*link)->next;
    }
  }
}

// Looks the record up by address without reading it, so a pointer that is in no chain changes
// nothing.
void WorldManager::RemoveCallback(WorldCallback* record) {
  for (WorldCallback*& head : callbackChains) {
    for (WorldCallback** link = &head; *link; link = &(*link)->next) {
      if (*link == record) {
        if (!DeferCallbackRemoval(record)) RemoveCallbackAt(link);
        return;
      }
    }
  }
}

// Drops each record that refers to the modifier. It must run before the modifier goes away,
// because a broadcast reads the modifier's flags through the record.
void WorldManager::UnregisterCallbacksOf(Modifier* modifier) {
  for (WorldCallback*& head : callbackChains) {
    for (WorldCallback** link = &head; *link;) {
      if ((*link)->modifier == modifier && !DeferCallbackRemoval(*link))
        RemoveCallbackAt(link);
      else
        link = &(*link)->next;
    }
  }
}

void WorldManager::ClearCallbacks() {
  for (WorldCallback*& head : callbackChains) {
    // During a broadcast the records are only marked and remain linked until the outermost call
    // sweeps them.
    if (m_BroadcastDepth) {
      for (WorldCallback* record = head; record; record = record->next) DeferCallbackRemoval(record);
      continue;
    }
    while (head) RemoveCallbackAt(&head);
  }
}

// --- Registered variables ----------------------------------------------------------------

bool WorldManager::RegisterVariable(void* owner, u32* variable, u32 event, void* target) {
  // The table has a fixed size and a full one refuses the entry. Duplicates are not checked:
  // registering twice takes two entries, and UnregisterVariable removes one per call.
  if (variableCount >= kMaxVariables) return false;
  variables[variableCount++] = {owner, variable, event, target};
  return true;
}

bool WorldManager::UnregisterVariable(void* owner, u32* variable, u32 event, void* target) {
  for (u32 i = 0; i < variableCount; ++i) {
    const RegisteredVariable& entry = variables[i];
    if (entry.owner == owner && entry.variable == variable && entry.event == event && entry.target == target) {
      // The last entry fills the gap, so the order of the table is not kept.
      variables[i] = variables[--variableCount];
      return true;
    }
  }
  return false;
}

// Drops the entries tied to the target. A match on event and target also zeroes the registered
// variable; an entry merely owned by the target goes without touching its variable. Null is
// refused because it would match entries registered without a target.
void WorldManager::ReleaseVariables(u32 event, void* target) {
  if (!target) return;
  for (u32 i = 0; i < variableCount;) {
    RegisteredVariable& entry = variables[i];
    if (entry.event == event && entry.target == target) {
      if (entry.variable) *entry.variable = 0;
    } else if (entry.owner != target) {
      ++i;
      continue;
    }
    // the last entry moves into the place, which is examined again
    entry = variables[--variableCount];
  }
}

// --- Commands and views ------------------------------------------------------------------

void WorldManager::CancelCommandsOf(CommandTarget* target) {
  // Takes the same lock as ExecuteCommands, so a cancel from another thread waits until a running
  // batch is finished and reset.
  Lock lock(m_CommandLock);
  commandBuffer.CancelTarget(target);
}

void WorldManager::ExecuteCommands() {
  // The buffer's mutex is held across the run and the reset, so that a record pushed
  // by another thread meanwhile is neither lost nor written into storage being read.
  Lock lock(m_CommandLock);
  RX3_Renderer* renderer = RX3_Renderer::Get();
  // The renderer lock is taken inside the command lock; other code needing both must keep that
  // order. Without a renderer the commands still run.
  if (renderer) renderer->LockRenderer();
  commandBuffer.ExecuteAll();
  if (renderer) renderer->UnlockRenderer();
  commandBuffer.Reset(false);
}

void WorldManager::SetupViewRender(WorldView* view, RX3_Viewport*, RenderViewRecord* record) {
  if (!view || !record) return;
  PrepareRendererView(view, record);
  if (renderParams) {
    // The view's blend of the render-parameter sets, from the camera's position, and the
    // chosen block to the renderer.
    const u32 index = record->viewIndex;
    renderParams->BlendView(index, view->camera.GetMatrix().GetRow(3), true);
    if (const RX3_RenderParams* params = renderParams->ParamsForView(index)) {
      RX3_SetViewRenderParams(*params);
      if (RX3_Renderer* renderer = RX3_Renderer::Get()) renderer->SetRenderParams(index, *params);
    }
  }
  // The three view bits are cleared before being decided anew, so none survives from an earlier
  // set-up; the other flags pass through. The sector-modes bit is not set again here.
  u8 bits = record->flags & static_cast<u8>(~(kViewSectorRendering | kViewSectorModes | kViewPlain));
  if (!noSectorRender) bits |= kViewSectorRendering;
  // Plain holds only if neither view flag is set; either one is enough to leave it off.
  if (!(view->viewFlags & (0x10 | 0x20000))) bits |= kViewPlain;
  record->flags = bits;
}

// --- Version -----------------------------------------------------------------------------

const char* WorldManager::BuiltInVersionStamp() { return kVersionStamp; }

void WorldManager::ReadVersionStamp(const char* stamp) {
  std::memcpy(version.tag, stamp + 8, 3);
  // The three copied characters bring no terminator, and the tag is later printed as a string.
  version.tag[3] = 0;
  // the fields carry leading zeros: they are decimal, not octal
  const char* cursor = stamp + 12;
  u32* fields[4] = {&version.major, &version.minor, &version.third, &version.build};
  for (u32* field : fields) {
    // Base 10 is forced: 0000000016 reads as 16, where automatic base detection would take the
    // leading zero as octal and give 14.
    char* end = nullptr;
    *field = static_cast<u32>(std::strtoul(cursor, &end, 10));
    // Steps over the dot to the next field. A field without digits reads as 0 and leaves the
    // cursor where it was.
    cursor = *end == '.' ? end + 1 : end;
  }
}

// Records whether the running executable carries a version resource. Only its presence is kept;
// the numbers in the text still come from the stamp. Failure at any step leaves versionPresent at
// 0.
void WorldManager::Start() {
  versionPresent = 0;
  char file[260];
  if (pwin32::GetModuleFileNameA(nullptr, file, sizeof(file))) {
    pwin32::DWORD handle = 0;
    const pwin32::DWORD size = pwin32::GetFileVersionInfoSizeA(file, &handle);
    if (size) {
      void* block = mem::AllocatorAlloc(size * 4, 4);
      void* root = nullptr;
      unsigned length = 0;
      if (block && pwin32::GetFileVersionInfoA(file, handle, size, block) &&
          pwin32::VerQueryValueA(block, "\\", &root, &length))
        versionPresent = 1;
      // Reached whether or not the query succeeded, so the block is released on both paths.
      if (block) mem::AllocatorFree(block);
    }
  }
  BuildVersionText();
}

void WorldManager::BuildVersionText() {
  char* text = version.text;
  const int size = static_cast<int>(sizeof(version.text));
  // The third number packs three values: the printed one from bit 16 up, a pre-release number in
  // bits 8 to 15 and a beta mark in bits 0 to 7. 0x00020100 gives version part 2 and "-pre1".
  const u32 suffix = version.third >> 16;
  const u32 preRelease = (version.third >> 8) & 0xFF;
  const u32 beta = version.third & 0xFF;
  // The built-in stamp alone yields "Qex v16.1.0 (Optimized) - CL Eng 976". The result of snprintf
  // is the length it wanted, so used can pass size after a cut, and room() then gives 0.
  int used = std::snprintf(text, size, "Qex v%d.%d.%d", static_cast<int>(version.major),
                           static_cast<int>(version.minor), static_cast<int>(suffix));
  // each piece goes after the last; a text that reached the end stays cut there
  auto room = [&] { return used < size ? size - used : 0; };
  auto at = [&] { return text + (used < size ? used : size - 1); };
  if (suffix && room()) used += std::snprintf(at(), room(), "-%s", version.tag);
  // A pre-release number hides the beta mark when both are set.
  if (preRelease && room())
    used += std::snprintf(at(), room(), "-pre%d", static_cast<int>(preRelease));
  else if (beta && room())
    used += std::snprintf(at(), room(), "%s", "-beta");
  if (room()) used += std::snprintf(at(), room(), " (%s)", "Optimized");
  if (version.build && room()) used += std::snprintf(at(), room(), " - CL Eng %d", static_cast<int>(version.build));
  if (version.aiChange && room()) used += std::snprintf(at(), room(), " - CL Ai %d", static_cast<int>(version.aiChange));
  if (version.bigFileChange && room())
    used += std::snprintf(at(), room(), " - CL Bf %d", static_cast<int>(version.bigFileChange));
}
