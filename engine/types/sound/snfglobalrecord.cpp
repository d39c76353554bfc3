/*
 * Decides once a frame, for all registered sound areas together, which area each layer is in.
 * Register fills the list during the frame; Update moves the active areas into two scratch arrays,
 * empties the list, and hands the arrays to Evaluate. That picks the highest candidate per layer,
 * lets ComputeTargets fill the hits when a bind won, and only then sets the channels, since
 * followers are found through those hits. The list and results hold plain pointers, so an area
 * must be taken out of them before it goes away.
 */
#include "engine/types/sound/snfglobalrecord.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "engine/base/memory/allocator.h"
#include "engine/base/memory/globalservices.h"
#include "engine/types/sound/snfmodifier.h"
#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"
#include "engine/world/worldmanager.h"

namespace {

SnfGlobalRecord* g_SnfRecord = nullptr;
char g_SnfLastDiagnostic[128] = {};
u32 g_SnfDiagnostics = 0;

// The engine's diagnostic routine as the release build has it: the text is formatted and
// kept, nothing is printed.
void SnfDiagnostic(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Longer texts are cut to 127 characters and the terminator; each new text replaces the last.
  std::vsnprintf(g_SnfLastDiagnostic, sizeof(g_SnfLastDiagnostic), format, args);
  va_end(args);
  ++g_SnfDiagnostics;
}

// Two arrays of count areas from the allocator's temporary pool (the global allocator's
// general blocks when there is no such pool), or null.
Modifier** SnfScratch(u32 count) {
  // One call gives one array; Update calls twice, for one array per layer.
  const u32 bytes = count * static_cast<u32>(sizeof(Modifier*));
  if (mem::AllocatorInterface* allocator = mem::GetGlobalAllocator())
    return static_cast<Modifier**>(allocator->AllocateTempPlain(bytes));
  return static_cast<Modifier**>(::operator new(bytes, std::nothrow));
}

void SnfFreeScratch(Modifier** block) {
  if (!block) return;
  // The way back is chosen by asking for the global allocator again, so that must not change
  // between taking and freeing a block. Update does both within one call.
  if (mem::AllocatorInterface* allocator = mem::GetGlobalAllocator()) {
    allocator->FreeTemp(block);
  } else {
    ::operator delete(block);
  }
}

}  // namespace

SnfGlobalRecord::SnfGlobalRecord() {
  // The elements are the pointers themselves, which is why Append and Find are given the address
  // of a pointer.
  m_Areas.Zero();
  m_Areas.Init(sizeof(Modifier*), kGrowStep, true);
  ResetResults();
}

SnfGlobalRecord::~SnfGlobalRecord() { m_Areas.Free(); }

SnfGlobalRecord* SnfGlobalRecord::Get() { return g_SnfRecord; }

void SnfGlobalRecord::ResetResults() {
  for (u32 layer = 0; layer < kLayers; ++layer) {
    m_Selected[layer] = nullptr;
    for (SnfHit& hit : m_Hits[layer]) hit = kEmptyHit;
  }
}

Modifier* SnfGlobalRecord::RegisteredAt(u32 index) const {
  if (index >= m_Areas.Count()) return nullptr;
  Modifier* area;
  std::memcpy(&area, m_Areas.At(index), sizeof(area));
  return area;
}

void SnfGlobalRecord::Register(Modifier* area) {
  if (!IsAllocated() || !area) return;
  if (area->flags & Modifier::kWorldLevel) SnfDiagnostic("[SNF]ERR1006: Global SNF is not enabled on WORLD !n");
  m_Areas.Append(&area);
}

void SnfGlobalRecord::Unregister(Modifier* area) {
  if (!IsAllocated()) return;
  // 0xFFFFFFFF is the answer for an area that is not listed, and nothing is removed then.
  const u32 index = m_Areas.Find(&area);
  if (index != 0xFFFFFFFFu) m_Areas.RemoveSwap(index);
}

void SnfGlobalRecord::UnregisterAll(Modifier* area) {
  if (!IsAllocated()) return;
  // The search starts anew after each removal, because the last entry moves into the gap and may
  // be the same area. A, B, A becomes A, B and then B.
  for (u32 index = m_Areas.Find(&area); index != 0xFFFFFFFFu; index = m_Areas.Find(&area)) m_Areas.RemoveSwap(index);
}

void SnfGlobalRecord::ClearSelected(u32 layer, Modifier* area) {
  if (layer < kLayers && m_Selected[layer] == area) m_Selected[layer] = nullptr;
}

u32 SnfGlobalRecord::CollectActive(Modifier** out) {
  u32 count = 0;
  WorldManager& manager = WorldManager::Get();
  // The output needs room for every registered area. Those skipped here leave the list as well, so
  // an area has to register again to be looked at next frame.
  for (u32 i = 0; i < m_Areas.Count(); ++i) {
    Modifier* area = RegisteredAt(i);
    if (!area || (area->flags & Modifier::kWorldLevel)) continue;
    GameObject* object = area->OwnerObject();
    if (object && manager.UpdateObjectSectorActivity(object)) out[count++] = area;
  }
  m_Areas.Clear();
  return count;
}

void SnfGlobalRecord::Update() {
  // Cleared ahead of the early returns, so a frame with no areas does not keep the last frame's
  // selection or hits.
  ResetResults();
  m_CollectedCount = 0;
  if (!IsAllocated() || m_Areas.Count() == 0) return;
  const u32 registered = m_Areas.Count();
  Modifier** first = SnfScratch(registered);
  // The second array is tried only after the first succeeded, so a null second covers both
  // failures.
  Modifier** second = first ? SnfScratch(registered) : nullptr;
  if (!second) {
    // Without scratch room nothing is evaluated this frame; the list still empties.
    SnfFreeScratch(first);
    m_Areas.Clear();
    return;
  }
  const u32 count = CollectActive(first);
  // Both layers start with the same order but need their own array, since Evaluate moves each
  // layer's winner to the front.
  std::memcpy(second, first, count * sizeof(Modifier*));
  m_CollectedCount = count;
  Evaluate(first, second, count);
  SnfFreeScratch(second);
  SnfFreeScratch(first);
}

void SnfGlobalRecord::Evaluate(Modifier** layer0, Modifier** layer1, u32 count) {
  Modifier** lists[kLayers] = {layer0, layer1};
  SnfHit choice[kLayers] = {kEmptyHit, kEmptyHit};
  for (u32 i = 0; i < count; ++i) {
    SnfModifier* area = SnfModifier::AsArea(layer0[i]);
    if (!area || !area->data) continue;
    area->UpdateListeningPoint();
    mth::Vector3 start;
    // The listening point is in the area's data space and the floor ray needs it in the world.
    // FindBindAt below takes the untransformed point.
    area->data->placement.TransformPoint(start, area->listeningPoint);
    f32 hitZ = 0.0f;
    s32 floors[2];
    const bool hit = area->CastFloorRay(start, &hitZ, floors);
    for (u32 layer = 0; layer < kLayers; ++layer) {
      SnfHit candidate = {area, 0.0f, SnfHit::kNone, -1};
      if (const SnfBindEntry* entry = area->FindBindAt(layer, area->listeningPoint, -1.0f, nullptr)) {
        const f32 top = area->WorldTop(*entry, area->listeningPoint);
        // Within one area a bind counts only when its top lies above the floor that was hit: top 3
        // over floor 2 gives the bind, but a floor at 3 takes its place.
        if (!(hit && hitZ >= top)) candidate = {area, top, SnfHit::kBind, static_cast<s32>(entry->id)};
      }
      if (candidate.kind == SnfHit::kNone && hit) candidate = {area, hitZ, SnfHit::kSurface, floors[layer]};
      // On equal heights the earlier area keeps the choice.
      if (choice[layer].kind == SnfHit::kNone || (candidate.kind != SnfHit::kNone && candidate.height > choice[layer].height))
        choice[layer] = candidate;
    }
  }
  for (u32 layer = 0; layer < kLayers; ++layer) {
    // A floor as the choice selects no area and leaves the layer's hits empty.
    if (choice[layer].kind != SnfHit::kBind) continue;
    m_Selected[layer] = choice[layer].area;
    Modifier** list = lists[layer];
    // ComputeTargets expects the winner at index 0: A, B, C with C chosen becomes C, B, A. An area
    // listed twice does no harm, as a later match swaps equal pointers.
    for (u32 i = 0; i < count; ++i)
      if (list[i] == choice[layer].area) std::swap(list[0], list[i]);
    ComputeTargets(layer, list, count, static_cast<u32>(choice[layer].id));
  }
  for (u32 layer = 0; layer < kLayers; ++layer) {
    // If no area had a bind or floor, the choice may still name an area, with kind none and id -1.
    // That area ends in mode 0 like the others.
    const SnfHit& chosen = choice[layer];
    for (u32 i = 0; i < count; ++i) {
      SnfModifier* area = SnfModifier::AsArea(lists[layer][i]);
      if (!area || !area->data) continue;
      SnfChannel& channel = area->channels[layer];
      if (area == chosen.area) {
        // A floor area and a bind of the same number are two places (see the local update).
        if (chosen.id != channel.areaId || static_cast<s32>(chosen.kind) != channel.mode) {
          // Mode and id are written before EnterArea, which is called only when one of them
          // changed; UpdateChannel follows every frame either way.
          channel.mode = static_cast<s32>(chosen.kind);  // kinds 0, 1 and 2 are modes 0, 1 and 2
          channel.areaId = chosen.id;
          area->EnterArea(layer);
        }
      } else if (chosen.kind == SnfHit::kBind && (m_Hits[layer][0].area == area || m_Hits[layer][1].area == area)) {
        // A follower takes the id of the selected area's bind, not of one of its own. Only the
        // first two hits make followers, although up to four are computed.
        if (channel.mode != SnfChannel::kModeFollower || channel.areaId != chosen.id) {
          channel.mode = SnfChannel::kModeFollower;
          channel.areaId = chosen.id;
          area->EnterArea(layer);
        }
      } else if (channel.mode != SnfChannel::kModeNone) {
        channel.mode = SnfChannel::kModeNone;
        channel.areaId = -1;
        area->EnterArea(layer);
      }
      area->UpdateChannel(layer);
    }
  }
}

void SnfGlobalRecord::ComputeTargets(u32 layer, Modifier** list, u32 count, u32 bindId) {
  SnfModifier* winner = SnfModifier::AsArea(list[0]);
  // The first entry must be the winner chosen by Evaluate, which considers only areas that have
  // data; that is why data is used without a test here.
  SnfBindEntry* entry = winner ? winner->data->FindBind(bindId, layer) : nullptr;
  if (!entry || !entry->bind) return;
  mth::Vector3 points[4];
  const u32 pointCount = entry->bind->GetPoints(points);
  // Bounded by the hits per layer as well as by the point count, since the points array and the
  // hits both hold four.
  for (u32 k = 0; k < pointCount && k < kHitsPerLayer; ++k) {
    mth::Vector3 world;
    winner->data->placement.TransformPoint(world, points[k]);
    SnfHit& target = m_Hits[layer][k];
    target = kEmptyHit;
    for (u32 i = 0; i < count; ++i) {
      SnfModifier* area = SnfModifier::AsArea(list[i]);
      if (!area || !area->data) continue;
      f32 hitZ = 0.0f;
      s32 floors[2];
      const bool hit = area->CastFloorRay(world, &hitZ, floors);
      if (entry->bind->flags & SnfBind::kFlagTargetsInBinds) {
        ObjectTransform toData;
        // The target point is in the world, while each area's binds are tested in its own data
        // space, hence the inverse of that area's placement.
        ObjectTransform::Invert(toData, area->data->placement);
        mth::Vector3 local;
        toData.TransformPoint(local, world);
        if (const SnfBindEntry* other = area->FindBindAt(layer, local, -1.0f, entry)) {
          const f32 top = area->WorldTop(*other, local);
          if (!(hit && hitZ >= top)) target = {area, top, SnfHit::kBind, static_cast<s32>(other->id)};
        }
      }
      // A floor takes the target only when there is none yet or it lies strictly higher, so a
      // floor at 3 leaves a target at 3 as it is.
      if (hit && (target.kind == SnfHit::kNone || target.height < hitZ))
        target = {area, hitZ, SnfHit::kSurface, floors[layer]};
    }
  }
}

const char* SnfGlobalRecord::LastDiagnostic() { return g_SnfLastDiagnostic; }
u32 SnfGlobalRecord::DiagnosticCount() { return g_SnfDiagnostics; }

void InitSoundAreaGlobals() {
  // A second call keeps the existing record and its registered areas.
  if (g_SnfRecord) return;
  auto* record = new (std::nothrow) SnfGlobalRecord;
  // A record whose list storage could not be had is no record.
  if (record && !record->IsAllocated()) {
    // Thus a record from Get had its list storage when it was made.
    delete record;
    record = nullptr;
  }
  g_SnfRecord = record;
}

void ShutdownSoundAreaGlobals() {
  delete g_SnfRecord;
  // Reset so that Get answers null from here on and a later InitSoundAreaGlobals can make a new
  // record.
  g_SnfRecord = nullptr;
}
