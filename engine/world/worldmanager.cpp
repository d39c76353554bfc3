/*
 * Holds the bookkeeping behind the running world: the object pools, the entry table, the views,
 * and the lists through which game objects are queued for later work. Objects enter a list when
 * something about them changes and leave it either singly or when the whole list is processed or
 * cleared. The moved and move-notify lists mirror membership in a status bit on the object, so
 * list and bit have to change together. The dirty, moved, old-transform and command containers
 * each have their own lock; the move-notify and hierarchy lists take none here.
 */
#include "engine/world/worldmanager.h"

#include <cmath>
#include <cstring>
#include <new>

#include "engine/base/memory/allocator.h"
#include "engine/world/cameraorienteffect.h"
#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"
#include "keel/thread/spinlock.h"

namespace {

// Clearing the object pool runs the destructor of each object still live; the slot is
// freed with its page.
constexpr u32 kGameObjectSlotSize = sizeof(GameObject);
void ReleaseGameObject(void* slot) { static_cast<GameObject*>(slot)->~GameObject(); }

// One row per pool, matched by index to m_Pools. Row 0 holds the game objects and is the one whose
// release action runs a destructor.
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

using Lock = Keel::ScopedLock<Keel::CriticalSection>;

// The locks come before InitServices, so they are ready for whatever the services call.
WorldManager::WorldManager() {
  m_ObjectPoolLock.Init();
  m_DirtyLock.Init();
  m_MovedLock.Init();
  m_OldTransformLock.Init();
  m_CommandLock.Init();
  InitServices();
}

WorldManager& WorldManager::Get() {
  static WorldManager manager;
  return manager;
}

void WorldManager::ResetViews() {
  for (u32 n = 0; n < kViewCount; ++n) {
    // Replaces the whole flag word: view 0 gets 1, view 1 gets 2 plus kFlagNotFirst.
    m_Views[n].viewFlags = n + 1 + (n >= 1 ? WorldView::kFlagNotFirst : 0);
    m_Views[n].renderMaskLow = WorldView::kDefaultMaskLow;
    m_Views[n].renderMaskHigh = WorldView::kDefaultMaskHigh;
  }
  extraViewCount = 0;
}

void WorldManager::SetWideScreen(bool on) {
  for (WorldView& view : m_Views) {
    const bool isSet = (view.viewFlags & WorldView::kFlagWideScreen) != 0;
    // Skipping views already in the wanted state keeps a repeated call from converting the field
    // of view twice.
    if (isSet == on) continue;
    view.SetFlags(on ? WorldView::kFlagWideScreen : 0, WorldView::kFlagWideScreen);
    view.fieldOfView = WorldView::ConvertFieldOfView(view.fieldOfView, on);
  }
  // Stored inverted: 0 means wide screen is on.
  m_WideScreenSetting = on ? 0 : 1;
}

bool WorldManager::CreatePools() {
  for (u32 i = 0; i < kPoolCount; ++i) {
    // Pools that exist are kept, so a repeated call fills in just the gaps.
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
    // The result goes to a local first: on failure the old table and its capacity stay valid.
    void* table = mem::AllocatorRealloc(m_Table, kTableEntryCount * kTableEntrySize, 4);
    if (!table) return false;
    m_Table = static_cast<u8*>(table);
    m_TableCapacity = kTableEntryCount;
  }
  // Runs even when nothing grew, so success means a fully zeroed table.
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


// Removes the first match and does nothing if there is none. It takes no lock; callers of a locked
// list hold that lock already.
void WorldManager::RemoveFrom(PointerArray& list, GameObject* object) {
  for (u32 i = 0; i < list.Count(); ++i) {
    if (list[i] == object) {
      list.RemoveSwap(i);
      return;
    }
  }
}

void WorldManager::MarkDirty(GameObject* object) {
  Lock lock(m_DirtyLock);
  dirtyObjects.Append(object);
}

void WorldManager::RemoveFromDirtyList(GameObject* object) {
  Lock lock(m_DirtyLock);
  RemoveFrom(dirtyObjects, object);
  object->dirtyMask = 0;
}

void WorldManager::AddToMoveNotifyList(GameObject* object) {
  if (moveNotifySuppressed || (object->statusFlags & GameObject::kStMoveNotify)) return;
  // The bit is set only if the append succeeded, so a failed one can be tried again later.
  if (moveNotifyObjects.Append(object)) object->statusFlags |= GameObject::kStMoveNotify;
}

void WorldManager::RemoveFromMoveNotifyList(GameObject* object) {
  RemoveFrom(moveNotifyObjects, object);
  object->statusFlags &= ~GameObject::kStMoveNotify;
}

void WorldManager::AddToMovedList(GameObject* object) {
  Lock lock(m_MovedLock);
  // Tested under the lock, so two threads cannot both add the same object.
  if (object->statusFlags & GameObject::kStMoved) return;
  if (movedObjects.Append(object)) object->statusFlags |= GameObject::kStMoved;
}

void WorldManager::RemoveFromMovedList(GameObject* object) {
  Lock lock(m_MovedLock);
  RemoveFrom(movedObjects, object);
  object->statusFlags &= ~GameObject::kStMoved;
}

void WorldManager::AddToOldTransformList(GameObject* object) {
  Lock lock(m_OldTransformLock);
  // No status bit tracks this list, hence the search for duplicates.
  for (u32 i = 0; i < oldTransformObjects.Count(); ++i)
    if (oldTransformObjects[i] == object) return;
  oldTransformObjects.Append(object);
}

void WorldManager::RemoveFromOldTransformList(GameObject* object) {
  Lock lock(m_OldTransformLock);
  RemoveFrom(oldTransformObjects, object);
}

// The lock is released on return, so the index holds only until the list next changes.
s32 WorldManager::FindInOldTransformList(GameObject* object) {
  Lock lock(m_OldTransformLock);
  for (u32 i = 0; i < oldTransformObjects.Count(); ++i)
    if (oldTransformObjects[i] == object) return static_cast<s32>(i);
  return -1;
}

void WorldManager::ProcessMovedObjects() {
  Lock lock(m_MovedLock);
  // The count is read afresh each pass, so an object added by a callback is handled in this same
  // loop. With A and B listed, B's OnMoved moving A appends A again at index 2, because A's bit is
  // already clear.
  for (u32 i = 0; i < movedObjects.Count(); ++i) {
    GameObject* object = static_cast<GameObject*>(movedObjects[i]);
    for (u32 m = 0; m < object->ModifierCount(); ++m) object->ModifierAt(m)->OnMoved();
    object->CheckWorldLimits();
    // Cleared after the object's own callbacks, so moving itself there adds no second entry.
    object->statusFlags &= ~GameObject::kStMoved;
  }
  movedObjects.Free();
}

// Entries come in pairs, new father then old father. If the second append fails the first is taken
// back: 4 entries become 5, then 4 again.
bool WorldManager::AddHierarchyChange(GameObject* newFather, GameObject* oldFather) {
  if (!hierarchyChanges.Append(newFather)) return false;
  if (hierarchyChanges.Append(oldFather)) return true;
  hierarchyChanges.RemoveSwap(hierarchyChanges.Count() - 1);
  return false;
}

bool WorldManager::PushCommand(const CommandRecord* record) {
  Lock lock(m_CommandLock);
  return commandBuffer.Append(record);
}

void WorldManager::ClearCameraEffects() {
  // The list owns its effects, so they are deleted before the entries go.
  for (u32 i = 0; i < cameraEffects.Count(); ++i) delete static_cast<CameraOrientEffect*>(cameraEffects[i]);
  cameraEffects.Truncate(0);
}

// Drops entries without deleting objects or clearing their status bits. An object that outlives
// this with kStMoved set is refused by AddToMovedList until RemoveFromMovedList clears the bit.
void WorldManager::ClearObjectLists() {
  dirtyObjects.Free();
  movedObjects.Free();
  moveNotifyObjects.Free();
  oldTransformObjects.Free();
  releasedObjects.Free();
  hierarchyChanges.Free();
  objects.Free();
  pendingChildren.Free();
  reinitObjects.Free();
  fixedStepModifiers.Free();
  list2000.Free();
  for (PointerArray& list : applyLists) list.Free();
  for (PointerArray& list : updateLists) list.Free();
  for (PointerArray& list : categoryLists) list.Free();
  activators.Free();
  disabledObjects.Free();
  removedObjects.Free();
  deferredRemovals.Free();
}
