// The world manager: the one static object that holds the world's views, the engine's
// object pools and the per-world settings engine creation fills in. The world items
// add their members and operations here. Main thread only.
//
// CreateEngine and AttachWindow are defined by the application shell (engine/app),
// their only caller, so that this library does not depend on it.
#pragma once

#include "engine/base/command/commandbuffer.h"
#include "engine/base/containers/pointerarray.h"
#include "keel/thread/criticalsection.h"
#include "engine/world/objectpool.h"
#include "engine/world/worldview.h"

class GameObject;
class World;
class RenderParamsHolder;
class PointerTrailOverlay;

class WorldManager {
 public:
  static constexpr u32 kViewCount = 4;
  static constexpr u32 kPoolCount = 6;
  static constexpr u32 kTableEntryCount = 128;
  static constexpr u32 kTableEntrySize = 1848;  // bytes per entry of the 128-entry table
  static constexpr u32 kFlagUniverse = 0x1;      // flags bit 0
  static constexpr u32 kSectorCount = 256;       // sector numbers 0 to 255; 256 means all / none

  // The world manager.
  static WorldManager& Get();

  // Engine creation: 1 on success, 0 on failure (start-up then ends the process).
  static s32 CreateEngine();
  // The second initialisation, with the main window (an opaque window handle).
  static void AttachWindow(void* window);
  // One engine frame, once per pass of the main loop (defined by the application shell).
  void RunFrame();

  WorldView* GetView(u32 index) { return &m_Views[index]; }  // index 0 to 3
  WorldView* GetViews() { return m_Views; }

  // Numbers the four views 1 to 4 (0x80 added on views 2 to 4), sets the default masks
  // and empties the extra-view queue.
  void ResetViews();
  // Puts each view whose wide-screen bit differs from on into the other convention:
  // the field of view f becomes 2 atan(tan(f / 2) k), k = 16/9 when the bit becomes set
  // and 9/16 when it becomes clear, clamped to [0.05, 2.8]. The engine-wide setting
  // becomes the inverse of on.
  void SetWideScreen(bool on);
  u32 GetWideScreenSetting() const { return m_WideScreenSetting; }

  // The six object pools, empty, in the table's order; false when memory ran out (the
  // pools made stay). ClearPools clears and frees them in the same order.
  bool CreatePools();
  void ClearPools();
  ObjectPool* GetPool(u32 index) const { return m_Pools[index]; }

  // Grows the 128-entry table to 128 entries when it has less room, then clears all
  // 128. False when memory ran out.
  bool PrepareEntryTable();
  u32 GetEntryTableCapacity() const { return m_TableCapacity; }
  void FreeEntryTable();

  // Sets each view's renderer viewport from its screen rectangle.
  void UpdateViewports();

  // Operations the world items fill; they do nothing yet.
  void InitReaperCastParams();      // the mesh reaper's default cast parameters
  void RegisterScriptLibraries();   // the world manager's script libraries
  void ResetListCapacities();       // the per-frame list capacities
  void Start();                     // the world manager's own start operation

  // --- Object lists (objects append themselves through these) -----------------------
  // The object pool (pool 0) and the mutex that guards taking and returning its slots.
  ObjectPool* GetObjectPool() const { return m_Pools[0]; }
  Keel::CriticalSection& ObjectPoolLock() { return m_ObjectPoolLock; }
  // Queues an object whose dirty mask became non-zero (dirty-list mutex).
  void MarkDirty(GameObject* object);
  void RemoveFromDirtyList(GameObject* object);
  // Queues an object in the move-notify list (status 0x40) unless suppressed.
  void AddToMoveNotifyList(GameObject* object);
  void RemoveFromMoveNotifyList(GameObject* object);
  // Queues an object in the moved list (status 0x80) under its mutex.
  void AddToMovedList(GameObject* object);
  void RemoveFromMovedList(GameObject* object);
  // Old-transform list (control 0x100) under its mutex.
  void AddToOldTransformList(GameObject* object);
  void RemoveFromOldTransformList(GameObject* object);
  s32 FindInOldTransformList(GameObject* object);
  // Every moved object: its modifiers' OnMoved, the world-limit check, status 0x80 cleared.
  void ProcessMovedObjects();
  // Appends a (new father, old father) pair; false when memory ran out.
  bool AddHierarchyChange(GameObject* newFather, GameObject* oldFather);
  // Copies a record into the command buffer (any thread, under the buffer's lock).
  bool PushCommand(const CommandRecord* record);
  // The registered variables of that event for a target (world seam; nothing yet).
  void ReleaseVariables(u32 event, void* target);
  // Empties every object list (tests and world resets).
  void ClearObjectLists();

  PointerArray dirtyObjects;
  PointerArray movedObjects;
  PointerArray moveNotifyObjects;
  PointerArray oldTransformObjects;
  PointerArray releasedObjects;
  PointerArray hierarchyChanges;  // pairs: new father, old father
  u32 moveNotifySuppressed = 0;
  u32 frameParity = 0;
  u32 secondParity = 0;

  // Fixed-step time (seconds; 0: once per frame with the frame time) and step limit.
  f32 fixedStepTime = 0.0f;
  s32 fixedStepMaxSteps = 4;
  u32 noSectorRender = 0;
  u32 noSectorApply = 0;
  u32 flags = kFlagUniverse;
  u32 extraViewCount = 0;  // 0 to 10 queued extra views
  RenderParamsHolder* renderParams = nullptr;
  PointerTrailOverlay* pointerTrail = nullptr;
  CommandBuffer commandBuffer;
  // The world that owns each sector number (its SectorRecord of that number holds the
  // sector), or null when no loaded world owns it.
  World* sectorTable[kSectorCount] = {};

 private:
  WorldManager();
  static void RemoveFrom(PointerArray& list, GameObject* object);

  WorldView m_Views[kViewCount];
  u32 m_WideScreenSetting = 0;
  ObjectPool* m_Pools[kPoolCount] = {};
  u8* m_Table = nullptr;
  u32 m_TableCapacity = 0;  // entries of room
  Keel::CriticalSection m_ObjectPoolLock;
  Keel::CriticalSection m_DirtyLock;
  Keel::CriticalSection m_MovedLock;
  Keel::CriticalSection m_OldTransformLock;
  Keel::CriticalSection m_CommandLock;
};
