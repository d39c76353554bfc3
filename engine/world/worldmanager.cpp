#include "engine/world/worldmanager.h"

#include <cmath>
#include <cstring>
#include <new>

#include "engine/base/memory/allocator.h"

namespace {

// Game objects leave the pool without their destructor until the object model lands:
// its item gives the slot size and the release (destructor without freeing).
constexpr u32 kGameObjectSlotSize = 16;
void ReleaseGameObject(void*) {}

struct PoolShape {
  u32 slotsPerBlock;
  u32 slotSize;
  ObjectPool::ReleaseAction release;
};
constexpr PoolShape kPoolShapes[WorldManager::kPoolCount] = {
    {200, kGameObjectSlotSize, ReleaseGameObject},   {32, 48, ObjectPool::ReleaseElement},
    {8, 16, ObjectPool::ReleaseElement},            {32, 48, ObjectPool::ReleaseElement},
    {8, 36, ObjectPool::ReleaseElement},            {8, 36, ObjectPool::ReleaseElement},
};

}  // namespace

WorldManager& WorldManager::Get() {
  static WorldManager manager;
  return manager;
}

void WorldManager::ResetViews() {
  for (u32 n = 0; n < kViewCount; ++n) {
    m_Views[n].viewFlags = n + 1 + (n >= 1 ? WorldView::kFlagNotFirst : 0);
    m_Views[n].renderMaskLow = WorldView::kDefaultMaskLow;
    m_Views[n].renderMaskHigh = WorldView::kDefaultMaskHigh;
  }
  extraViewCount = 0;
}

void WorldManager::SetWideScreen(bool on) {
  for (WorldView& view : m_Views) {
    const bool isSet = (view.viewFlags & WorldView::kFlagWideScreen) != 0;
    if (isSet == on) continue;
    view.SetFlags(on ? WorldView::kFlagWideScreen : 0, WorldView::kFlagWideScreen);
    const f32 ratio = on ? 1.7777778f : 0.5625f;
    f32 fov = 2.0f * std::atan(std::tan(view.fieldOfView * 0.5f) * ratio);
    if (fov < WorldView::kMinFieldOfView) fov = WorldView::kMinFieldOfView;
    if (fov > WorldView::kMaxFieldOfView) fov = WorldView::kMaxFieldOfView;
    view.fieldOfView = fov;
  }
  m_WideScreenSetting = on ? 0 : 1;
}

bool WorldManager::CreatePools() {
  for (u32 i = 0; i < kPoolCount; ++i) {
    if (m_Pools[i]) continue;
    const PoolShape& shape = kPoolShapes[i];
    m_Pools[i] = new ObjectPool(shape.slotsPerBlock, shape.slotSize, shape.release);
    if (!m_Pools[i]) return false;
  }
  return true;
}

void WorldManager::ClearPools() {
  for (ObjectPool*& pool : m_Pools) {
    if (!pool) continue;
    pool->Clear();
    delete pool;
    pool = nullptr;
  }
}

bool WorldManager::PrepareEntryTable() {
  if (m_TableCapacity < kTableEntryCount) {
    void* table = mem::AllocatorRealloc(m_Table, kTableEntryCount * kTableEntrySize, 4);
    if (!table) return false;
    m_Table = static_cast<u8*>(table);
    m_TableCapacity = kTableEntryCount;
  }
  std::memset(m_Table, 0, kTableEntryCount * kTableEntrySize);
  return true;
}

void WorldManager::FreeEntryTable() {
  if (m_Table) mem::AllocatorFree(m_Table);
  m_Table = nullptr;
  m_TableCapacity = 0;
}

void WorldManager::UpdateViewports() {
  for (WorldView& view : m_Views) {
    view.viewport.SetFromScreenFractions(view.screenRect[0], view.screenRect[1], view.screenRect[2],
                                         view.screenRect[3]);
  }
}

void WorldManager::InitReaperCastParams() {}
void WorldManager::RegisterScriptLibraries() {}
void WorldManager::ResetListCapacities() {}
void WorldManager::Start() {}
