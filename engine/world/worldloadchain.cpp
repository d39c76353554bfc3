// The main thread's share of a world load: a chain of steps, one current at a time, each
// run once per frame by RunStep under the load mutex and naming its successor when its
// work is done. Activation and post-load work keep to a time budget per call so that a
// load never stalls a frame for long. Also the synchronous finish, the unloading of
// everything at shutdown and the start capacities of the per-frame lists.
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "engine/base/loa/interface.h"
#include "engine/base/services/qexusermanager.h"
#include "engine/world/gameobject.h"
#include "engine/world/loadingthread.h"
#include "engine/world/world.h"
#include "engine/world/worldfiles.h"
#include "engine/world/worldmanager.h"
#include "engine/world/worldrenderer.h"
#include "keel/core/system.h"

namespace {

constexpr u32 kTemporaryKeyFirst = 0x02000000;
constexpr u32 kTemporaryKeyLast = 0x02FFFFFF;
constexpr u32 kRenderRefreshAll = 257;
constexpr u32 kStatusMark = 0x4;  // the object was taken care of by this load

World* WorldAt(const PointerArray& list, u32 i) { return static_cast<World*>(list[i]); }
GameObject* ObjectIn(const PointerArray& list, u32 i) { return static_cast<GameObject*>(list[i]); }

void RemovePointer(PointerArray& list, void* pointer) {
  const s32 at = list.Find(pointer);
  if (at >= 0) list.RemoveOrdered(static_cast<u32>(at));
}

bool IsRegistered(u32 key) {
  loa::Interface* loader = loa::GetInterface();
  return loader && key && loader->ObjectOf(key);
}

QexUserManagerImplementation* LoadNotifier() {
  return static_cast<QexUserManagerImplementation*>(QexUserManager::Get());
}

}  // namespace

// --- The chain's driver -----------------------------------------------------------------------

void WorldManager::SetNextStep(LoadChainStep step) {
  {
    Keel::CriticalSection& lock = loaderLock;
    lock.Enter();
    currentStep = step;
    if (step)
      loadingEvent.Reset();
    else
      loadingEvent.Set();
    lock.Leave();
  }
  NoteLoadState();
}

bool WorldManager::IsCurrentStep(LoadChainStep step) {
  loaderLock.Enter();
  const bool current = currentStep == step;
  loaderLock.Leave();
  return current;
}

void WorldManager::RunStep() {
  if (IsCurrentStep(&WorldManager::StepFinish) && bootImageShown && !bootImageShown()) return;
  loaderLock.Enter();
  if (LoadChainStep step = currentStep) (this->*step)();
  loaderLock.Leave();
}

void WorldManager::ForceCancelLoad() {
  cancelRequested = 1;
  UnlockEngine();
  while (GetLoadState() != 0) {
    // The boot image does not hold a cancelled load back.
    if (IsCurrentStep(&WorldManager::StepFinish)) {
      loaderLock.Enter();
      StepFinish();
      loaderLock.Leave();
    } else {
      RunStep();
    }
    if (GetLoadState() != 0) Keel::Sleep(1);
  }
  LockEngine();
}

void WorldManager::EndLoad() {
  loaderLock.Enter();
  loadRequestActive = 0;
  reloadMode = 0;
  synchronousLoad = 0;
  currentStep = nullptr;
  loadingEvent.Set();
  loaderLock.Leave();
  NoteLoadState();
}

// --- Selection and read completion ------------------------------------------------------------

// The sector owners changed (a world linked or unlinked): the renderer gets the new sector
// table, the sectors and every render object are brought up to date.
void WorldManager::RefreshVisibility() {
  RegisterSectorsWithRenderer();
  UpdateAllSectors();
  UpdateAllRenderObjects(kRenderRefreshAll);
  sectorTableChanged = 0;
}

void WorldManager::StepUnloadRenderer() {
  SelectWorlds(true);
  RX3_TextureTable::SetMode(1);
  if (!synchronousLoad && sectorTableChanged) RefreshVisibility();
  SetNextStep(&WorldManager::StepRemoveObjects);
}

void WorldManager::StepRemoveObjects() {
  u32 removed = 0;
  bool waiting = false;
  for (u32 i = 0; i < removedObjects.Count(); ++i) {
    GameObject* object = ObjectIn(removedObjects, i);
    if (!object) continue;
    // The frame's deletion step may have removed it already; then only the entry goes.
    const bool disabled = disabledObjects.Find(object) >= 0;
    if (disabled && object->disableCountdown) {
      --object->disableCountdown;
      waiting = true;
      continue;
    }
    if (removalQuota > 0 && removed >= static_cast<u32>(removalQuota)) {
      waiting = true;
      break;
    }
    removedObjects.Data()[i] = nullptr;
    if (!disabled) continue;
    RemovePointer(disabledObjects, object);
    object->RemoveFromWorld(false, false);
    ++removed;
  }
  if (waiting) return;
  removedObjects.Free();
  SweepObjects(true);
  SetNextStep(nullptr);
}

void WorldManager::StepUnload() {
  if (!IsBootImageShownNow()) return;
  const bool cancelled = cancelRequested != 0;
  if (cancelled && !synchronousLoad) {
    for (u32 i = 0; i < newWorlds.Count(); ++i)
      if (World* world = WorldAt(newWorlds, i)) world->Destroy(false);
    newWorlds.Free();
    // Parked worlds stay parked: the cancelled request relinks nothing.
    for (u32 i = 0; i < relinkWorlds.Count(); ++i) parkedWorlds.Append(relinkWorlds[i]);
    relinkWorlds.Free();
    SweepObjects(keepCurrentWorlds != 0);
    activationQueue.Free();
  } else if (!synchronousLoad) {
    // The sweep marks the objects of the worlds that stay: the merge and activation steps
    // then leave them as they are instead of putting them into the world a second time.
    UnloadUnwantedWorlds(true, currentSet, nullptr);
  }
  RX3_TextureTable::SetMode(0);
  if (cancelled) {
    for (u32 i = 0; i < objects.Count(); ++i)
      if (GameObject* object = ObjectIn(objects, i))
        if (!object->ownerGroup) object->statusFlags &= ~kStatusMark;
    if (!synchronousLoad) UpdateAllRenderObjects(kRenderRefreshAll);
    EndLoad();
    return;
  }
  if (synchronousLoad) {
    EndLoad();
    return;
  }
  // The merge has no budget: it runs in this frame and names the activation step.
  StepMergeNewWorlds();
}

bool WorldManager::IsBootImageShownNow() const { return !bootImageShown || bootImageShown(); }

// --- The load chain -----------------------------------------------------------------------

void WorldManager::MergeNewWorlds() {
  u32 write = 0;
  for (u32 i = 0; i < worlds.Count(); ++i)
    if (worlds[i]) worlds.Data()[write++] = worlds[i];
  while (worlds.Count() > write) worlds.RemoveSwap(worlds.Count() - 1);
  World* last = nullptr;
  for (u32 i = 0; i < newWorlds.Count(); ++i) {
    World* world = WorldAt(newWorlds, i);
    if (!world) continue;
    world->flags |= World::kFlagNotApplied;
    worlds.Append(world);
    world->ClaimSectors();  // marks the owner table changed: visibility is refreshed below
    last = world;
  }
  for (u32 i = 0; i < relinkWorlds.Count(); ++i) {
    World* world = WorldAt(relinkWorlds, i);
    world->Link(worlds.Count());
    last = world;
  }
  relinkWorlds.Free();
  if (last && (!currentWorld || makeNewWorldCurrent)) currentWorld = last;
  RemoveDeferred();
  if (sectorTableChanged) RefreshVisibility();
  for (u32 w = 0; w < worlds.Count(); ++w) {
    World* world = WorldAt(worlds, w);
    for (u32 i = 0; world && i < world->ObjectCount(); ++i)
      if (GameObject* object = world->ObjectAt(i))
        if (!(object->statusFlags & kStatusMark)) object->statusFlags &= ~GameObject::kStInWorld;
  }
}

void WorldManager::StepMergeNewWorlds() {
  MergeNewWorlds();
  postLoadStarted = 0;
  postLoadCursor = 0;
  SetNextStep(&WorldManager::StepActivateWorldObjects);
}

u32 WorldManager::ActivateWorldObjects(f64 budget) {
  const f64 start = FrameNow();
  u32 activated = 0;
  for (u32 w = 0; w < worlds.Count(); ++w) {
    World* world = WorldAt(worlds, w);
    for (u32 i = 0; world && i < world->ObjectCount(); ++i) {
      GameObject* object = world->ObjectAt(i);
      if (!object || (object->statusFlags & kStatusMark)) continue;
      object->statusFlags |= kStatusMark;
      if (ActivateObject(object)) ++activated;
      if (FrameNow() - start > budget) return activated;
    }
  }
  return activated;
}

void WorldManager::StepActivateWorldObjects() {
  if (ActivateWorldObjects(kActivationBudget)) return;
  activationCounter = static_cast<s32>(activationQueue.Count());
  SetNextStep(&WorldManager::StepActivatePending);
}

u32 WorldManager::ActivatePending(f64 budget) {
  const f64 start = FrameNow();
  u32 done = 0;
  while (done < activationQueue.Count()) {
    GameObject* object = ObjectIn(activationQueue, done++);
    if (object) {
      object->statusFlags |= kStatusMark;
      ActivateObject(object);
    }
    if (FrameNow() - start > budget) break;
  }
  const u32 rest = activationQueue.Count() - done;
  for (u32 i = 0; i < rest; ++i) activationQueue.Data()[i] = activationQueue[done + i];
  while (activationQueue.Count() > rest) activationQueue.RemoveSwap(activationQueue.Count() - 1);
  if (rest == 0) activationQueue.Free();
  return done;
}

void WorldManager::StepActivatePending() {
  const u32 done = ActivatePending(kActivationBudget);
  activationCounter -= static_cast<s32>(done);
  if (activationCounter < 0) activationCounter = 0;
  if (done) return;
  SetNextStep(&WorldManager::StepSettle);
}

void WorldManager::StepSettle() {
  u32 mode = 2;
  if (reinitialisedObjects.Count() == 0) {
    RX3_TextureTable::ForEachTexture(1);
    mode = 1;
  }
  ProcessReinitList(mode);
  if (reinitObjects.Count() || deferredReinitObjects.Count()) return;
  SetNextStep(&WorldManager::StepPostLoadObjects);
}

void WorldManager::StepPostLoadObjects() {
  const f64 start = FrameNow();
  if (!postLoadStarted) {
    postLoadStarted = 1;
    for (u32 i = 0; i < newWorlds.Count(); ++i) {
      World* world = WorldAt(newWorlds, i);
      if (!world) continue;
      world->flags &= ~World::kFlagNotApplied;
      world->PostLoadFinishModifiers();
    }
  }
  while (postLoadCursor < objects.Count()) {
    const f64 objectStart = FrameNow();
    if (GameObject* object = ObjectIn(objects, postLoadCursor)) object->PostLoadFinish();
    ++postLoadCursor;
    const f64 now = FrameNow();
    if (now - start > kActivationBudget || now - objectStart > kObjectPostLoadBudget) return;
  }
  postLoadCursor = 0;
  SetNextStep(&WorldManager::StepFinish);
}

void WorldManager::ClearLoadMarks() {
  for (u32 i = 0; i < objects.Count(); ++i)
    if (GameObject* object = ObjectIn(objects, i)) object->statusFlags &= ~kStatusMark;
  for (u32 i = 0; i < activationQueue.Count(); ++i)
    if (GameObject* object = ObjectIn(activationQueue, i)) object->statusFlags &= ~kStatusMark;
}

void WorldManager::StepFinish() {
  if (!(flags & kFlagPauseApply1))
    if (QexUserManagerImplementation* users = LoadNotifier()) users->NotifyWorldListsUpdated();
  // The worlds changed: the dynamic textures' sources start their players and draw their
  // noise, now that the new worlds' textures have device textures. The step runs under the
  // renderer lock, which a video source gives up around the video module's step.
  if (newWorlds.Count()) RX3_TextureTable::NotifyDynamicTextures(1);
  ClearLoadMarks();
  newWorlds.Free();
  loadCounts[1] = loadCounts[2] = loadCounts[3] = 0;
  activationCounter = 0;
  postLoadStarted = 0;
  postLoadCursor = 0;
  EndLoad();  // no step, the load event set and the request over, in one change of state
}

void WorldManager::FinishLoadSynchronously(bool activate) {
  MergeNewWorlds();
  if (activate) {
    RemoveDeferred();
    ClearLoadMarks();
  } else {
    for (u32 i = 0; i < newWorlds.Count(); ++i) WorldAt(newWorlds, i)->PostLoadResolve();
    for (u32 i = 0; i < newWorlds.Count(); ++i) WorldAt(newWorlds, i)->PostLoadInit();
    for (u32 i = 0; i < newWorlds.Count(); ++i) WorldAt(newWorlds, i)->PostLoadLink();
  }
  // Both forms put the worlds' objects into the world at once: without it a synchronous
  // load would leave every object it read outside the running world.
  ActivateWorldObjects(1.0e30);
  ActivatePending(1.0e30);
  activationCounter = 0;
  UpdateAllSectors();
  ProcessReinitList(0);
  for (u32 i = 0; i < newWorlds.Count(); ++i) {
    World* world = WorldAt(newWorlds, i);
    world->flags &= ~World::kFlagNotApplied;
    world->PostLoadFinishModifiers();
    world->PostLoadFinishObjects();
  }
  ClearLoadMarks();
  newWorlds.Free();
}

// --- Object sweeps and lists --------------------------------------------------------------

void WorldManager::RemoveSwept(GameObject* object) {
  if (object->key >= kTemporaryKeyFirst && object->key <= kTemporaryKeyLast) object->key = currentKey;
  RemovePointer(disabledObjects, object);
  object->RemoveFromWorld(false, false);
}

void WorldManager::SweepObjects(bool mark) {
  PointerArray swept;
  for (u32 i = 0; i < objects.Count(); ++i) {
    GameObject* object = ObjectIn(objects, i);
    if (!object) continue;
    if (mark) {
      object->statusFlags |= kStatusMark;
      if ((object->statusFlags & GameObject::kStDuplicate) && !IsRegistered(object->key)) swept.Append(object);
    } else {
      object->statusFlags &= ~kStatusMark;
      if (object->statusFlags & GameObject::kStDuplicate) swept.Append(object);
    }
  }
  for (u32 i = 0; i < swept.Count(); ++i) RemoveSwept(ObjectIn(swept, i));
  if (!mark) {
    ReleaseReleased();
    return;
  }
  for (u32 i = 0; i < releasedObjects.Count();) {
    GameObject* object = ObjectIn(releasedObjects, i);
    if (object && IsRegistered(object->key)) {
      ++i;
      continue;
    }
    RemovePointer(releasedObjects, object);
    delete object;
  }
}

void WorldManager::RemoveDeferred() {
  while (deferredRemovals.Count()) {
    GameObject* object = ObjectIn(deferredRemovals, deferredRemovals.Count() - 1);
    deferredRemovals.RemoveSwap(deferredRemovals.Count() - 1);
    if (!object) continue;
    if (object->key >= kTemporaryKeyFirst && object->key <= kTemporaryKeyLast) object->key = currentKey;
    object->RemoveFromWorld(false, false);
  }
  deferredRemovals.Free();
}

void WorldManager::ReleaseReleased() {
  loa::Interface* loader = loa::GetInterface();
  for (u32 i = 0; i < releasedObjects.Count(); ++i) {
    GameObject* object = ObjectIn(releasedObjects, i);
    if (!object) continue;
    if (loader) loader->SetUseCount(object, 1), loader->Release(object);
    delete object;
  }
  releasedObjects.Free();
}

void WorldManager::DeleteOwnedObjects() {
  for (u32 i = 0; i < ownedObjects.Count(); ++i) delete ObjectIn(ownedObjects, i);
  ownedObjects.Free();
}

PointerArray* const* WorldManager::PerFrameLists(u32* count) {
  static PointerArray* lists[256];
  u32 n = 0;
  WorldManager& m = *this;
  for (PointerArray* list : {&m.objects, &m.pendingChildren, &m.reinitObjects, &m.movedObjects, &m.dirtyObjects,
                             &m.moveNotifyObjects, &m.ownedObjects, &m.oldTransformObjects, &m.releasedObjects,
                             &m.hierarchyChanges, &m.fixedStepModifiers, &m.list2000, &m.activators,
                             &m.disabledObjects, &m.removedObjects, &m.deferredRemovals, &m.renderStateObjects,
                             &m.deferredReinitObjects, &m.reinitialisedObjects, &m.activationQueue})
    lists[n++] = list;
  for (PointerArray& list : m.applyLists) lists[n++] = &list;
  for (PointerArray& list : m.updateLists) lists[n++] = &list;
  for (PointerArray& list : m.categoryLists) lists[n++] = &list;
  *count = n;
  return lists;
}

void WorldManager::ResetListCapacities() {
  const auto give = [](PointerArray& list, u32 capacity) {
    if (list.Count() == 0) list.Free();
    // A list holding more than its capacity keeps its entries: cutting it would drop
    // objects from the per-frame lists.
    list.SetCapacity(capacity);
  };
  u32 count = 0;
  PointerArray* const* lists = PerFrameLists(&count);
  for (u32 i = 0; i < count; ++i) give(*lists[i], 50);
  give(objects, 200);
  give(pendingChildren, 64);
  give(reinitObjects, 64);
  give(movedObjects, 100);
  give(dirtyObjects, 100);
  give(moveNotifyObjects, 100);
  give(ownedObjects, 5);
  for (PointerArray& list : applyLists) give(list, 200);
  for (PointerArray& list : updateLists) give(list, 200);
}

void WorldManager::FreeLists() {
  DeleteOwnedObjects();
  u32 count = 0;
  PointerArray* const* lists = PerFrameLists(&count);
  for (u32 i = 0; i < count; ++i) lists[i]->Free();
}

void WorldManager::UnloadAll() {
  if (GetLoadState() != 0) ForceCancelLoad();
  bool any = newWorlds.Count() || parkedWorlds.Count() || reloadWorlds.Count();
  for (u32 i = 0; i < worlds.Count(); ++i) any = any || worlds[i];
  ReleaseSet(currentSet);
  ReleaseSet(previousSet);
  ReleaseSet(cacheSet);
  ReleaseSet(keepSet);
  ReleaseSet(extraKeySet);
  if (!any && objects.Count() == 0) {
    worlds.Free();
    return;
  }
  WorldRenderer& renderer = WorldRenderer::Get();
  renderer.Lock();
  for (PointerArray* list : {&newWorlds, &worlds, &parkedWorlds}) {
    for (u32 i = 0; i < list->Count(); ++i)
      if (World* world = WorldAt(*list, i)) world->Destroy(false);
    list->Free();
  }
  reloadWorlds.Free();
  relinkWorlds.Free();
  currentWorld = nullptr;
  for (bool again = true; again;) {
    again = false;
    for (u32 i = 0; i < objects.Count(); ++i) {
      GameObject* object = ObjectIn(objects, i);
      if (!object || !(object->statusFlags & GameObject::kStDuplicate)) continue;
      RemoveSwept(object);
      again = true;
      break;
    }
  }
  renderer.Unlock();
  ReleaseReleased();
  FreeLists();
}

void WorldManager::ReleaseSet(LoadSet*& set) {
  delete set;
  set = nullptr;
}
