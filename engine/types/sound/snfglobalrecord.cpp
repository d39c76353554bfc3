#include "engine/types/sound/snfglobalrecord.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/base/memory/allocator.h"
#include "engine/base/memory/globalservices.h"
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
  std::vsnprintf(g_SnfLastDiagnostic, sizeof(g_SnfLastDiagnostic), format, args);
  va_end(args);
  ++g_SnfDiagnostics;
}

// Two arrays of count areas from the allocator's temporary pool (the global allocator's
// general blocks when there is no such pool), or null.
Modifier** SnfScratch(u32 count) {
  const u32 bytes = count * static_cast<u32>(sizeof(Modifier*));
  if (mem::AllocatorInterface* allocator = mem::GetGlobalAllocator())
    return static_cast<Modifier**>(allocator->AllocateTempPlain(bytes));
  return static_cast<Modifier**>(::operator new(bytes, std::nothrow));
}

void SnfFreeScratch(Modifier** block) {
  if (!block) return;
  if (mem::AllocatorInterface* allocator = mem::GetGlobalAllocator()) {
    allocator->FreeTemp(block);
  } else {
    ::operator delete(block);
  }
}

}  // namespace

SnfGlobalRecord::SnfGlobalRecord() {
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
  const u32 index = m_Areas.Find(&area);
  if (index != 0xFFFFFFFFu) m_Areas.RemoveSwap(index);
}

void SnfGlobalRecord::UnregisterAll(Modifier* area) {
  if (!IsAllocated()) return;
  for (u32 index = m_Areas.Find(&area); index != 0xFFFFFFFFu; index = m_Areas.Find(&area)) m_Areas.RemoveSwap(index);
}

void SnfGlobalRecord::ClearSelected(u32 layer, Modifier* area) {
  if (layer < kLayers && m_Selected[layer] == area) m_Selected[layer] = nullptr;
}

u32 SnfGlobalRecord::CollectActive(Modifier** out) {
  u32 count = 0;
  WorldManager& manager = WorldManager::Get();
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
  ResetResults();
  m_CollectedCount = 0;
  if (!IsAllocated() || m_Areas.Count() == 0) return;
  const u32 registered = m_Areas.Count();
  Modifier** first = SnfScratch(registered);
  Modifier** second = first ? SnfScratch(registered) : nullptr;
  if (!second) {
    // Without scratch room nothing is evaluated this frame; the list still empties.
    SnfFreeScratch(first);
    m_Areas.Clear();
    return;
  }
  const u32 count = CollectActive(first);
  std::memcpy(second, first, count * sizeof(Modifier*));
  m_CollectedCount = count;
  Evaluate(first, second, count);
  SnfFreeScratch(second);
  SnfFreeScratch(first);
}

void SnfGlobalRecord::Evaluate(Modifier**, Modifier**, u32) {}

const char* SnfGlobalRecord::LastDiagnostic() { return g_SnfLastDiagnostic; }
u32 SnfGlobalRecord::DiagnosticCount() { return g_SnfDiagnostics; }

void InitSoundAreaGlobals() {
  if (g_SnfRecord) return;
  auto* record = new (std::nothrow) SnfGlobalRecord;
  // A record whose list storage could not be had is no record.
  if (record && !record->IsAllocated()) {
    delete record;
    record = nullptr;
  }
  g_SnfRecord = record;
}

void ShutdownSoundAreaGlobals() {
  delete g_SnfRecord;
  g_SnfRecord = nullptr;
}
