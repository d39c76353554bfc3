// The world manager: the one static object that holds the world's views, the engine's
// object pools and the per-world settings engine creation fills in. The world items
// add their members and operations here. Main thread only.
//
// CreateEngine and AttachWindow are defined by the application shell (engine/app),
// their only caller, so that this library does not depend on it.
#pragma once

#include "contrib/rx3/sources/core/rx3_viewrecord.h"
#include "engine/base/command/commandbuffer.h"
#include "engine/base/containers/array.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/base/math/vector.h"
#include "engine/base/thread/thread.h"
#include "engine/world/handletable.h"
#include "engine/world/objectfilter.h"
#include "engine/world/objectpool.h"
#include "engine/world/worldservices.h"
#include "engine/world/worldview.h"
#include "keel/thread/criticalsection.h"

class GameObject;
class Modifier;
class BoundingVolume;
class World;
class LoadSet;
class RenderParamBlender;
class PointerTrailOverlay;
class RX3_Viewport;
struct RenderViewRecord;
struct ObjectTransform;
namespace mth {
struct Vector3;
}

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

  WorldView* GetView(u32 index) { return index < kViewCount ? &m_Views[index] : nullptr; }  // 0 to 3, else null
  WorldView* GetViews() { return m_Views; }
  // The position of the current camera: view 0's camera matrix.
  mth::Vector3 GetCameraPosition();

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
  void ResetListCapacities();       // the per-frame list capacities
  // The world manager's own start operation: reads the version block of the program's
  // file (versionPresent is 1 when it has one) and builds the version text again.
  void Start();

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
  // Clears and removes the registered variables of that event for a target, and drops
  // the entries the target owns.
  void ReleaseVariables(u32 event, void* target);
  // Empties every object list (tests and world resets).
  void ClearObjectLists();

  PointerArray dirtyObjects;
  PointerArray movedObjects;
  PointerArray moveNotifyObjects;
  PointerArray oldTransformObjects;
  PointerArray releasedObjects;
  PointerArray hierarchyChanges;  // pairs: new father, old father

  // The camera effects scripts made (CameraOrientEffect*, owned; a script's handle is
  // an index). ClearCameraEffects deletes each one and empties the list.
  static constexpr u32 kFlagCameraMatrixSet = 0x1000000;  // a script set a view's matrix
  void ClearCameraEffects();
  PointerArray cameraEffects;

  u32 moveNotifySuppressed = 0;
  u32 frameParity = 0;
  u32 secondParity = 0;

  // --- Per-frame lists, activation and the apply pass
  static constexpr u32 kRankCount = 64;      // apply and update lists, by rank
  static constexpr u32 kCategoryCount = 16;  // category lists, one per list bit
  static constexpr u32 kFlagRenderWithoutControl = 0x4;
  static constexpr u32 kFlagPauseApply0 = 0x1000;
  static constexpr u32 kFlagPauseApply1 = 0x2000;
  static constexpr u32 kFlagListsSuspended = 0x10000;  // nothing joins the per-frame lists

  // Puts an object into the world (status 0x400000) and, by its modifiers' type flags,
  // into the apply, update and 0x2000 lists; an attached child only joins the pending
  // children. False for null or an object already in the world. Main thread.
  bool ActivateObject(GameObject* object);
  // Takes the object out of every list it is in and out of the world.
  void DeactivateObject(GameObject* object);
  // Joins or leaves the category list of each of the 16 bits that changes; stores bits.
  void SetListBits(GameObject* object, u32 bits);
  // Each add sets the object's matching control bit (0x1, 0x400000, 0x2000) first and adds
  // nothing while flags has 0x10000; each removal clears it. Lists by applyRank/renderRank.
  void AddToApplyList(GameObject* object);
  void RemoveFromApplyList(GameObject* object);
  void AddToUpdateList(GameObject* object);
  void RemoveFromUpdateList(GameObject* object);
  void AddToList2000(GameObject* object);
  void RemoveFromList2000(GameObject* object);
  void PushDeferred(GameObject* object) { MarkDirty(object); }
  void RemoveFromReinitList(GameObject* object);
  // True when the object is in the world's object list or among the pending children.
  bool IsObjectValid(const GameObject* object) const;

  // The apply pass: the universe (flag 0x1), the begin broadcast, the worlds' modifiers,
  // then the 64 apply lists in rank order with group owners and fathers first, each
  // object once; the main job list is closed with job event 5 and waited for; the end
  // broadcast; frameParity flips. Main thread.
  void ApplyPass();
  // The modifiers of one object, in order, while its control 0x400 stays set: distance
  // activation against activators, flag 0x800 modifiers queued in fixedStepModifiers,
  // the others applied between their callbacks. Stops when the modifier count changes.
  void ApplyObjectModifiers(GameObject* object);
  // The old transform block of every object in oldTransformObjects follows its current
  // transform; null entries leave the list (old-transform mutex).
  void RefreshOldTransforms();
  // Every dirty object's render objects and sectors, under the renderer lock and then the
  // dirty-list mutex (the renderer is unlocked first); the list is emptied.
  void ProcessDirtyObjects();
  Keel::CriticalSection& DirtyListLock() { return m_DirtyLock; }
  // Whether a modifier's volume (or its geometry's) is seen from view viewIndex (0 to 3,
  // or 10 to 13 for views 0 to 3): visible 1 or 0 and the distance to the camera
  // (3.402822e38 when untested). False for a null modifier, an index naming no view or
  // nothing to test.
  bool TestModifierInView(s32 viewIndex, Modifier* modifier, const BoundingVolume* volume, u32* visible,
                          f32* distance);

  // A modifier's size and distance in view viewIndex (0 to 3, or 10 to 13 for views 0 to 3)
  // from the box of volume (the visual's culling volume when null) under the owner's world
  // matrix: ratio = round(255 x |d| / |o - e| / tan(f / 2)) in 1 to 255 (255 with the eye at
  // o or a zero field of view), distance = max(0, |o - e| - |d|) x f, with d the box's
  // diagonal through the matrix's 3 x 3 part, o its translation, e the view's eye and f its
  // field of view. False with ratio 0 and distance 3.402822e38 (bits 0x7F7FFFF8) for a
  // negative index, a missing modifier or view, or no volume.
  bool BoxInViewport(s32 viewIndex, Modifier* modifier, const BoundingVolume* volume, u8* ratio, f32* distance);

  World* currentWorld = nullptr;  // the world new duplicates join
  PointerArray worlds;            // World pointers in load order (slots may be null)
  PointerArray objects;           // every object in the world but attached children
  PointerArray pendingChildren;   // activated attached children (status 0x200)
  PointerArray reinitObjects;     // objects queued for re-initialisation (status 0x10)
  PointerArray fixedStepModifiers;
  PointerArray list2000;                    // objects with control 0x2000
  PointerArray applyLists[kRankCount];      // objects with control 0x1, by applyRank
  PointerArray updateLists[kRankCount];     // objects with control 0x400000, by renderRank
  PointerArray categoryLists[kCategoryCount];
  PointerArray activators;  // distance-activation objects, registered anew every frame

  // Fixed-step time (seconds; 0: once per frame with the frame time) and step limit.
  f32 fixedStepTime = 0.0f;
  s32 fixedStepMaxSteps = 4;
  u32 noSectorRender = 0;
  u32 noSectorApply = 0;
  u32 flags = kFlagUniverse;
  u32 extraViewCount = 0;  // 0 to 10 queued extra views
  RenderParamBlender* renderParams = nullptr;
  PointerTrailOverlay* pointerTrail = nullptr;
  CommandBuffer commandBuffer;
  // The world that owns each sector number (its SectorRecord of that number holds the
  // sector), or null when no loaded world owns it.
  World* sectorTable[kSectorCount] = {};

  // --- Services: sector activity, callbacks, handles, variables, commands
  static constexpr u32 kInitialFlags = 0x1000003;
  static constexpr u32 kAllSectors = 256;  // AddSectorApply: every sector
  static constexpr u32 kNoSector = 256;    // FindSectorAtPosition: none
  static constexpr u32 kCallbackChains = 64;
  static constexpr u32 kMaxVariables = 256;
  static constexpr u32 kViewWordCount = 8;
  static constexpr u32 kStPausedA = 0x100000;      // object status: paused by a world pause
  static constexpr u32 kStPausedB = 0x200000;
  static constexpr u32 kStConstructing = 0x4000000;  // without 0x400000: not yet in the world
  static constexpr u32 kCtlAlwaysActive = 0x40000;   // object control: sectors are not tested
  static constexpr u32 kCtlSectorTested = 0x10000000;
  // Record flag bits SetupViewRender sets.
  static constexpr u8 kViewSectorRendering = 0x2;
  static constexpr u8 kViewSectorModes = 0xC;
  static constexpr u8 kViewPlain = 0x10;

  // Frees the handle pages, the callbacks it owns and closes its mutexes and event.
  ~WorldManager();

  // Sector 0 does nothing; 256: every owned sector, a delta other than 1 only moving
  // counters that are not 0; any other owned sector: it and its owned listB sectors.
  void AddSectorApply(u32 sector, s32 delta);
  // The sector of the nearest surface below the position that an owned sector holds
  // (casting down through each world's collision map), or 256.
  u32 FindSectorAtPosition(const mth::Vector3& position);
  // Moves the list to the sectors around the position (spheres of 0.1, 1 and 10); the
  // new count.
  u32 UpdateSectorApply(const mth::Vector3& position, SectorApplyList& list);
  // Suspends or resumes the object by the activity of its sectors; true when it is
  // applied this frame.
  bool UpdateObjectSectorActivity(GameObject* object);
  // Re-evaluates the sector-tested objects that lie in the sector.
  void RefreshSectorObjects(u32 sector);
  void CollectActiveSectors(SectorSet& set) const;
  // The sector's apply counter; 0 for a sector no world owns.
  s32 GetSectorApplyCounter(u32 sector) const;

  // Appends a record to a chain (0 to 63, the registrar's); false for another chain.
  bool RegisterCallback(u32 chain, WorldCallback* record);
  // A record allocated with the caller's words (next aside) made the head of the chain;
  // null for a chain outside 0 to 63 or without memory.
  WorldCallback* AddGlobalCallback(u32 chain, const WorldCallback& words);
  // A callback may remove records (its own or others) and broadcast again: records removed
  // meanwhile are no longer called and are freed once the outermost broadcast ends.
  void BroadcastCallback(u32 kind, void* argument);
  void RemoveCallbacksOfKind(u32 kind);
  void RemoveCallback(WorldCallback* record);
  void UnregisterCallbacksOf(Modifier* modifier);
  void ClearCallbacks();
  WorldCallback* CallbackChain(u32 chain) const { return chain < kCallbackChains ? callbackChains[chain] : nullptr; }

  // Fixed registrations answer 0, or the kind that holds the index.
  u32 RegisterFixedModifier(Modifier* modifier, u32 index);
  u32 RegisterFixedObject(GameObject* object, u32 index);
  // Write the new handle (0 when the table is full) into the object and answer it.
  u32 AllocModifierHandle(Modifier* modifier);
  u32 AllocObjectHandle(GameObject* object);
  void FreeModifierHandle(Modifier* modifier);
  void FreeObjectHandle(GameObject* object);
  Modifier* ModifierFromHandle(u32 handle) const;
  GameObject* ObjectFromHandle(u32 handle) const;

  // False when the table holds 256 entries.
  bool RegisterVariable(void* owner, u32* variable, u32 event, void* target);
  // Removes the first entry equal in all four fields; false when none is.
  bool UnregisterVariable(void* owner, u32* variable, u32 event, void* target);
  void ClearVariables() { variableCount = 0; }

  void CancelCommandsOf(CommandTarget* target);
  // Runs the queued records under the renderer lock, then empties the buffer.
  void ExecuteCommands();
  // The view's settings block to the renderer and the record's sector and view bits.
  void SetupViewRender(WorldView* view, RX3_Viewport* rendererView, RenderViewRecord* record);

  // Reads the tag and the four numbers of a version stamp (the built-in one at
  // construction); BuildVersionText then writes version.text.
  void ReadVersionStamp(const char* stamp);
  void BuildVersionText();
  static const char* BuiltInVersionStamp();

  Keel::CriticalSection worldLock;
  Keel::CriticalSection loaderLock;
  thr::Event loadingEvent;  // "LoadingActionEvent", manual reset
  u32 loadStepBatchSize = 50;
  s32 viewWords[kViewWordCount];
  u32 worldKey = 0;    // the null key
  u32 currentKey = 0;  // the null key
  SectorSet activeSectors;
  WorldCallback* callbackChains[kCallbackChains] = {};
  HandleTable handles;
  RegisteredVariable variables[kMaxVariables] = {};
  u32 variableCount = 0;
  VersionData version = {};
  u32 versionPresent = 0;  // 1 when the program file has a version block

  // --- Object filters, ray queries and the object life cycle --------------------------
  // A filter argument that is null means the default filter. Queries that read the
  // default filter clear it after use, so conditions added right before a query apply
  // to that query only.
  // The condition goes into the next free slot of group kind & 0xFFFF; a group of 5 or
  // more, or a full group (16 conditions), takes nothing.
  void AddFilterCondition(u32 kind, u32 p1, u32 p2, u32 p3, u32 p4, ObjectFilter* filter);
  // Empties the filter's five groups and resets the collision ray-cast type; returns 0.
  u32 ClearFilter(ObjectFilter* filter);
  // Copies each group's count and conditions (nothing when both are the same filter).
  void CopyFilter(ObjectFilter* destination, const ObjectFilter* source);
  // Whether the subject passes every condition of its group, in slot order.
  bool TestFilter(GameObject* object, const ObjectFilter* filter);        // group 0
  bool TestModifierFilter(Modifier* modifier, const ObjectFilter* filter);  // group 1
  bool TestSurfaceFilter(const u16* flagWord, const ObjectFilter* filter);  // group 2
  // Group 3 of the collision filter, with the element's mask word (filter is not read).
  bool TestElementFilter(u32 elementMask, const ObjectFilter* filter);
  // Sets the record's initial words; the length is the vector's (0 without one). Without
  // resetCache the cached hit (words 18 to 20) stays.
  void InitRayQuery(RayQuery* query, u32 flags, const mth::Vector3* vector, bool resetCache);
  // The reaper's defaults (words 6 to 9 stay); the record, or null for null.
  ReaperCastParams* InitReaperCastParams(ReaperCastParams* params);
  // The slot of the handle's index through outSlot; true when the handle's generation is
  // the slot's. False without outSlot or for an index outside the table.
  bool GetAsyncCast(u32 handle, AsyncRayCastSlot** outSlot);
  AsyncRayCastSlot* GetAsyncCastSlots() { return reinterpret_cast<AsyncRayCastSlot*>(m_Table); }
  // Casts from origin along direction against every object in the world that passes the
  // filter, the query's cached modifier first; true when anything was hit.
  bool RayCastObjects(const mth::Vector3& origin, const mth::Vector3& direction, RayQuery* query,
                      ObjectFilter* filter);
  // Re-initialises every queued object (hierarchy changes first), then runs the post-load
  // finish of their modifiers.
  void ReinitPendingObjects();
  // The frame's walk over the killed objects: counts each one's delay down and removes
  // those whose delay ran out and whose modifiers are ready; after a removal the walk
  // stops once budget seconds have passed (now gives the time in seconds).
  void ProcessDelayedDeletions(f64 (*now)(), f64 budget);
  // Clears the object out of the current-object slots.
  void ForgetCurrentObject(GameObject* object);

  ObjectFilter defaultFilter = {};
  ObjectFilter collisionFilter = {};  // read by the element test and the collision-map cast
  u16 collisionRayCastType = 0;       // the collision-map cast considers only this type
  ReaperCastParams reaperCastParams = {};
  u32 reinitialising = 0;             // set while ReinitPendingObjects runs
  PointerArray disabledObjects;       // killed objects waiting for their delay to run out
  PointerArray removedObjects;        // taken out of the world with deletion requested
  PointerArray deferredRemovals;      // control 0x80000 objects whose removal was requested
  GameObject* currentObjects[4] = {};  // the engine's current objects

  // --- Loading thread, world life cycle, update pass and draw stage --------------------
  // The engine mutex (see loadingthread.h): null until the loading thread's first start,
  // and each of these is a no-op while it is null. Lock waits without time-out; TryLock
  // takes it only when free at once (true when taken); Unlock releases it and gives up
  // the time slice. The Yield calls act only while the loading thread holds the engine
  // mutex through its lock callback: release, give up the time slice, take again.
  void LockEngine();
  bool TryLockEngine();
  void UnlockEngine();
  void YieldEngine();
  void LockLoader();
  void UnlockLoader();
  void YieldLoader();
  // The first world-level modifier of the type with the 16-bit id, searching the loaded
  // worlds from the last slot to the first; null when none has one.
  Modifier* FindModifierById(u32 type, s16 id);

  static constexpr u32 kMaxExtraViews = 10;
  static constexpr u32 kUpdateDoneSignal = 6;  // job event the update pass waits for
  // The update pass: the 64 update lists in rank order (group owners and fathers first,
  // each object once), then the worlds' modifiers while the job worker runs the queued
  // jobs, between the render-pass notifications. Main thread.
  void UpdatePass();
  void WalkUpdateLists();
  // The draw stage under the world mutex: the update pass when rendering is not threaded;
  // unless drawSuspended, the dirty objects, the commands, the views and the renderer's
  // frame. Main thread; target goes to the renderer's frame.
  void DrawFrame(u32 target, u32 notify);
  // One record per view without view flag 0x80, and the queued extra views. Main thread,
  // or the video module's update under LockWorld.
  void BuildViews(u32 target);
  void BuildView(WorldView* view, u32 target, u32 index);
  void BuildExtraView(ExtraViewRecord* extra, const RenderViewRecord& base);
  void PrepareRendererView(WorldView* view, RenderViewRecord* record);
  // Queues an extra view for this frame (ignored when 10 are queued or the renderer
  // refuses extra views); cameraTransform: the camera object's up-to-date world transform.
  void AddExtraView(const ExtraViewRecord& record, const ObjectTransform& cameraTransform);
  void UpdateObjectViews();
  // The world mutex, without time-out; the caller releases it with UnlockWorld.
  void LockWorld();
  void UnlockWorld();
  // Whole-world refreshes of the load steps (counts taken at the start).
  void UpdateAllRenderObjects(u32 mask);
  void UpdateAllSectors();

  ExtraViewRecord extraViews[kMaxExtraViews] = {};
  u32 drawSuspended = 0;  // while non-zero the draw stage draws nothing
  // The world loader's load state (0: no load runs; 2: World::Unlink takes no locks) and
  // its synchronous-load word.
  u32 loadState = 0;
  u32 synchronousLoad = 0;
  // What the loading thread runs each time it wakes: the world loader's step, or its
  // alternative step while synchronousLoad is set. Null runs nothing.
  void (*loadStep)() = nullptr;
  void (*alternativeLoadStep)() = nullptr;
  // The loading thread's objects: null (not created) until its first start.
  void* engineMutex = nullptr;  // the engine mutex record's mutex
  void* loaderMutex = nullptr;
  thr::Event loadingSynchro;    // "Loading thread synchro", auto reset
  thr::Thread* loadingThread = nullptr;
  std::atomic<u32> loadingStop{0};  // set before the thread is woken to end
  // --- end of the loading thread and draw stage block ----------------------------------
  // --- World files: sector ownership (worldfiles.h) ----------------------------------------
  // Set when a world claims or releases its sectors: a visibility refresh is pending
  // (RefreshVisibility clears it).
  u32 sectorTableChanged = 0;
  // ===== Engine frame: world-level steps, requests and re-initialisation ===============
  // (engine/world/worldframe.cpp, worldreinit.cpp, worldsectorregistration.cpp). Main thread.
  static constexpr f64 kFrameStepBudget = 0.005;  // seconds of deletions or re-initialisations per call

  // Runs the listed modifiers in fixed steps of fixedStepTime (the frame time when below
  // 0.0001), carrying the rest in fixedStepAccumulator; at most fixedStepMaxSteps steps,
  // after which the accumulator is dropped. The global frame time is the step during each
  // call and is put back after it. Empties the list.
  void RunFixedSteps(PointerArray& list);
  // The frame's deletion step: ProcessDelayedDeletions on the frame clock with the budget.
  void ProcessDelayedDeletions();
  // The world re-initialisation; keep 1 keeps the game clock, the input devices and the
  // world's sounds.
  void Reinitialise(u32 keep);
  // Mode 2 moves the deferred list back into reinitObjects; other modes remove the flagged
  // objects, queue the others and re-initialise the queue in order, stopping after
  // kFrameStepBudget seconds (not in mode 0) with the rest deferred in order.
  void ProcessReinitList(u32 mode);
  // Re-initialises a queued object (status 0x10), its queued father first; modes other
  // than 0 also update its sectors and the moved objects and list it as re-initialised.
  void ReinitObject(u32 mode, GameObject* object);
  // Removes the objects without owning group whose status has 0x10000000 and not 4.
  void RemoveFlaggedObjects();
  // Clears status 4 and the sign bit where either is set, else queues the object (not
  // attached children) for re-initialisation; objects without owning group only.
  void MarkObjectsForReinit();
  // Hands the owned sectors (shapes, neighbours, bounds, group masks, enabled and view
  // flags) and the worlds' occluders to the renderer, commits, and clears the sectors'
  // apply counters; then broadcasts callback kind 7.
  void RegisterSectorsWithRenderer();
  // The pending visibility refresh: registers the sectors, updates all sectors and every
  // render object, and clears sectorTableChanged.
  void RefreshVisibility();

  // Apply pause of channel 0 or 1 (any non-zero value is 1): sets the channel's flag and
  // the status bit of every object not immune; sound and physics hear event 0 or 2.
  // Nothing when the channel is paused already. Resume undoes it (events 1 or 3).
  void Pause(u32 channel);
  void Resume(u32 channel);
  // Requests: each clears the opposite pending request; now acts at once (clearing its own
  // request), otherwise channel + 1 waits for the end of the frame.
  void PauseApply(u32 channel, bool now);
  void UnPauseApply(u32 channel, bool now);
  // Render pause of channel 0 or 1 over the objects of every world (worldKey 0) or of the
  // worlds with that key; immune objects (control 0x100000 / 0x200000) are skipped.
  void SetObjectsHidden(u32 channel, u32 worldKey);
  void ClearObjectsHidden(u32 channel, u32 worldKey);

  // The clock of the time budgets, in seconds; null: the engine timer.
  using FrameClock = f64 (*)();
  FrameClock frameClock = nullptr;
  f64 FrameNow() const;

  PointerArray renderStateObjects;     // render state recomputed at the end of the frame
  PointerArray deferredReinitObjects;  // queued objects left over by a budgeted batch
  PointerArray reinitialisedObjects;   // objects the budgeted batches re-initialised
  f32 fixedStepAccumulator = 0.0f;     // seconds carried to the next frame
  s32 pendingPause = 0;                // 0 none, else channel + 1
  s32 pendingResume = 0;
  u32 reinitRequested = 0;             // acted on at the end of the frame
  u32 cancelRequested = 0;             // a load was cancelled or finished synchronously
  u32 inFrame = 0;                     // 1 from the frame timer to the end of the frame

  // Operations of the loading thread, streaming and draw items the frame calls; until
  // their items land they do nothing (and no load ever runs).
  u32 GetLoadState();          // 0: no world load running
  void StreamStep();           // the streaming step
  void ForceCancelLoad();      // cancels a running load and runs its steps to the end
  void RunStep();              // the world loader's main-thread step
  // DrawFrame, UpdatePass and the engine mutex's LockEngine, TryLockEngine and
  // UnlockEngine are declared with the loading thread and draw stage above.
  // ===== End of the engine frame's block =================================================
  // ===== World load requests, load lists, streaming and the load steps ====================
  // (engine/world/worldload*.cpp). A request names load sets by group key; the loading
  // thread reads the worlds (LoadStep / ReloadStep) and the main thread links and activates
  // them through a chain of steps, one current at a time, run once per frame by RunStep
  // under loaderLock (the load mutex) and meeting the loading thread through loadingEvent.
  using LoadChainStep = void (WorldManager::*)();
  struct WorldLoadRecord {
    u32 key;
    mth::Vector3 offset;
  };
  static constexpr f64 kActivationBudget = 0.005;   // seconds of activation per step call
  static constexpr f64 kObjectPostLoadBudget = 0.0025;  // seconds for one object in post-load

  // Requests (main thread): refused (false) while a load is active (state not 0); the
  // keys list refuses a null or empty list. async: the loading thread reads and the frame's
  // steps link; otherwise everything happens before the call returns. keepCurrent keeps the
  // previous request's worlds until the new ones are ready; worldKey (0: none) is a load
  // set started once the worlds are read.
  bool RequestWorldLoad(const u32* keys, u32 count, u32 async, u32 keepCurrent, u32 worldKey);
  bool RequestWorldLoadOne(u32 key, u32 async, u32 keepCurrent, u32 worldKey);
  // 0 no request; 1 reading (or reload mode, or the boot image not shown yet); 2 StepUnload;
  // 3 activation steps; 4 StepFinish. Read under loaderLock.
  bool IsLoadStepRunning();
  // Sets cancelRequested while a load runs; answers the load state.
  u32 CancelLoad();
  // Cache keys (WOR_CacheFetch / WOR_CacheFlush): true when any key was added.
  bool AddCacheKeys(const u32* keys, u32 count);
  bool RemoveCacheKeys(const u32* keys, u32 count);
  // Inserts the key after the entries of its priority or less (lower first); a key listed
  // at a priority not above the new one stays as it is.
  void AddToLoadList(u32 key, u32 priority);
  bool RemoveFromKeepList(u32 key);
  u32 GetRequestKey(u32 index) const;  // the null key beyond the list
  // The loading thread's steps (installed in loadStep / alternativeLoadStep by
  // InstallLoadSteps); ReloadStep runs while synchronousLoad (the single-reload word) is set.
  void LoadStep();
  void ReloadStep();
  static void InstallLoadSteps();
  // The main-thread half of a selection: unload, park or keep the loaded worlds, then list
  // the worlds to read. True when both succeed.
  bool SelectWorlds(bool force);
  bool UnloadUnwantedWorlds(bool force, LoadSet* wanted, LoadSet* previous);
  bool PrepareWorldLoad(LoadSet* set);
  void ResetStreaming();
  void SetNextStep(LoadChainStep step);
  bool IsCurrentStep(LoadChainStep step);
  // Worlds read for the request: load requests to the preloader, then the new worlds'
  // registration and adoption.
  void RequestWorldFiles();
  void RegisterNewWorlds();
  void AdoptLoadedWorlds();
  void SweepObjects(bool mark);
  void RemoveDeferred();
  void ReleaseReleased();
  void DeleteOwnedObjects();
  void FreeLists();
  // Shutdown: ends any load, destroys every world and frees the lists. At once when no
  // world is loaded and no load runs.
  void UnloadAll();
  void FinishLoadSynchronously(bool activate);
  // The main-thread chain.
  void StepUnloadRenderer();
  void StepRemoveObjects();
  void StepUnload();
  void StepMergeNewWorlds();
  void StepActivateWorldObjects();
  void StepActivatePending();
  void StepSettle();
  void StepPostLoadObjects();
  void StepFinish();
  // Budgeted activation (kActivationBudget on frameClock); the number activated.
  u32 ActivateWorldObjects(f64 budget);
  u32 ActivatePending(f64 budget);

  LoadChainStep currentStep = nullptr;  // guarded by loaderLock
  u32 firstPriorityCount = 0;
  u32 restartCount = 0;
  u32 loadCounts[4] = {};              // words 1 to 3 used
  PointerArray newWorlds;              // World*, by position in worldsToLoad
  Array<u32> extraKeys;
  LoadSet* extraKeySet = nullptr;
  u32 loadRequestActive = 0;
  LoadSet* previousSet = nullptr;
  Array<u32> previousRequestKeys;
  Array<u32> requestKeys;
  u32 keepCurrentWorlds = 0;
  u32 listFlushRequest = 0;
  u32 reloadMode = 0;
  u32 restartPending = 0;
  Array<WorldLoadRecord> worldsToLoad;
  LoadSet* currentSet = nullptr;
  Array<u32> cacheKeys;
  LoadSet* cacheSet = nullptr;
  PointerArray parkedWorlds;
  PointerArray relinkWorlds;
  Array<u32> keepKeys;
  LoadSet* keepSet = nullptr;
  Array<u32> loadList;
  Array<u8> loadPriorities;
  Array<WorldLoadRecord> pendingWorlds;
  PointerArray reloadWorlds;
  u32 nextLoadIndex = 0;
  PointerArray activationQueue;        // objects ActivatePending activates
  PointerArray ownedObjects;           // deleted by DeleteOwnedObjects
  u32 postLoadCursor = 0;
  u32 postLoadStarted = 0;
  s32 activationCounter = 0;           // shown to scripts
  s32 removalQuota = 50;               // removed objects per StepRemoveObjects call; <= 0: no limit
  Array<u32> pendingWorldSlots;        // the preloader's output words of the world reads
  PointerArray loadOffsets;            // arena copies of the reads' loading offsets
  u32 lastReadThread = 0;              // id of the thread that read the last worlds
  u32 makeNewWorldCurrent = 0;         // the last new world becomes current
  // True once the boot image is fully shown (installed by the shell); null: shown.
  bool (*bootImageShown)() = nullptr;
  // Run for each world read for a request with its pack mounted (textures, text lists, the
  // sound engine's registered objects); null: nothing.
  static inline void (*newWorldHook)(World*) = nullptr;
  // Recorded load states (tests): when non-null each state change is appended.
  Array<u32>* loadStateLog = nullptr;

 private:
  void NoteLoadState();
  void SetLoadRequest(const u32* keys, u32 count, u32 async, u32 keepCurrent, u32 requestWorldKey);
  bool StartAsyncLoad();
  bool LoadNow();
  void RebuildLoadList();
  void AddNestedToLoadList(const LoadSet* set, u32 depth);
  bool CollectWorldsFromSet(LoadSet* set, PointerArray* loadedList);
  void RequestAgain(u32 key);
  void ReleaseOffsets();
  void EndLoad();
  bool IsBootImageShownNow() const;
  void MergeNewWorlds();
  void ClearLoadMarks();
  void RemoveSwept(GameObject* object);
  PointerArray* const* PerFrameLists(u32* count);
  static void ReleaseSet(LoadSet*& set);

 public:
  // ===== End of the world load block ======================================================

  // ===== World visibility (the WOR_ script library's Show and Hide) ========================
  // Shows (clears World::kFlagHidden) or hides the first loaded world with the key, then
  // refreshes the render objects (mask 0x101) of every object of that world. A key that
  // names no loaded world changes nothing. Main thread.
  void SetWorldVisible(u32 key, bool visible);
  // ===== End of the world visibility block =================================================

 private:
  void InitServices();
  void RemoveCallbackAt(WorldCallback** link);
  // During a broadcast a removed record is only marked (the walk may stand on it or on
  // the record before it) and freed when the outermost broadcast ends; answers whether
  // it was marked.
  bool DeferCallbackRemoval(WorldCallback* record);
  void SweepRemovedCallbacks();
  u32 m_BroadcastDepth = 0;
  bool m_CallbackRemovalPending = false;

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
