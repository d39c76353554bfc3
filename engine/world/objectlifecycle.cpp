// The object life cycle: duplication, re-initialisation, killing with a frame delay,
// removal from the world, unloading with a world and the final release, which returns
// the pool slot or keeps a keyed placeholder. The world manager keeps the lists, the
// handle table and the activation.
#include <cstring>
#include <vector>

#include "engine/base/containers/dynarray.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/bounding/boundingvolume.h"
#include "engine/base/math/tables.h"
#include "engine/base/memory/allocator.h"
#include "engine/world/enginetypes.h"
#include "engine/world/gameobject.h"
#include "engine/world/mainactors.h"
#include "engine/world/modifier.h"
#include "engine/world/world.h"
#include "engine/world/worldfiles.h"
#include "engine/world/worldmanager.h"
#include "engine/world/worldseams.h"
#include "keel/memory/ref32.h"

namespace {

// controlFlags.
constexpr u32 kCtlApplyControl = 0x4;      // copied into 0x8 by re-initialisation
constexpr u32 kCtlRenderControl = 0x10;    // copied into 0x20
constexpr u32 kCtlHidden = 0x1000;
constexpr u32 kCtlPauseImmune0 = 0x4000;
constexpr u32 kCtlPauseImmune1 = 0x8000;
constexpr u32 kCtlInitialFlag = 0x20000;   // copied into 0x40000
constexpr u32 kCtlCurrentFlag = 0x40000;
constexpr u32 kCtlDeferRemoval = 0x80000;
constexpr u32 kCtlDuplicated = 0x800;
constexpr u32 kCtlKilled = 0x1000000;
constexpr u32 kCtlFresh = 0x4000000;       // a new copy not yet re-initialised
// statusFlags.
constexpr u32 kStKeepLoaded = 0x8;         // not released through the loading service
constexpr u32 kStRenderPaused = 0x4000 | 0x8000;
constexpr u32 kStSectorSuspended = 0x20000;
constexpr u32 kStForceApply = 0x40000;
constexpr u32 kStNewCopy = 0x80000;
constexpr u32 kStPaused0 = 0x100000;
constexpr u32 kStPaused1 = 0x200000;
constexpr u32 kStHiddenState = 0x800000;
constexpr u32 kStCopying = 0x4000000;
// The union of the four pause bits: 0x4000 | 0x8000 | 0x100000 | 0x200000 = 0x30C000. Clone passes
// them on from the source to the copy.
constexpr u32 kStPauseBits = 0x30C000;
// Status bits that describe the source alone; Duplicate masks them out of the copy.
constexpr u32 kStNotCopied = 0x40 | 0x80 | 0x100 | 0x200 | 0x400000 | 0x20000000;
// The world manager's flags.
constexpr u32 kMgrPause0 = 0x1000;
constexpr u32 kMgrPause1 = 0x2000;
constexpr u32 kMgrListsSuspended = 0x10000;
// dirtyMask after re-initialisation.
constexpr u32 kDirtyAllButDevice = 0xFFFFFF7Fu;
// The sound engine's notification of an object that goes.
constexpr u32 kSoundObjectGone = 14;
constexpr u32 kPlaceholderKeyTop = 0x02000000u;

void NotifySound(GameObject* object) {
  if (world::GetSeams().soundNotify) world::GetSeams().soundNotify(kSoundObjectGone, object, 1);
}

void SetListBits(GameObject* object, u32 bits) { WorldManager::Get().SetListBits(object, bits); }

void FreeObjectHandle(GameObject* object) { WorldManager::Get().FreeObjectHandle(object); }

// Modifiers without a handle are passed over, so objects whose modifiers were never given one cost
// nothing here.
void FreeModifierHandles(GameObject* object) {
  for (u32 i = 0; i < object->ModifierCount(); ++i) {
    Modifier* m = object->ModifierAt(i);
    if (m && m->worldHandle) WorldManager::Get().FreeModifierHandle(m);
  }
}

void Deactivate(GameObject* object) { WorldManager::Get().DeactivateObject(object); }

// Removes the first match only. The swap removal does not keep the order of the list, so use it
// just for lists where order has no meaning.
bool RemoveFromList(PointerArray& list, const void* object) {
  for (u32 i = 0; i < list.Count(); ++i) {
    if (list[i] != object) continue;
    list.RemoveSwap(i);
    return true;
  }
  return false;
}

// Makes the target bit equal to the source bit and leaves the rest alone. From 0x4 to 0x8, a word
// of 0x4 becomes 0xC and a word of 0x8 becomes 0.
void CopyBit(u32& word, u32 from, u32 to) { word = (word & from) ? (word | to) : (word & ~to); }

}  // namespace

// --- Duplication -----------------------------------------------------------------------------

GameObject* GameObject::Duplicate(u32 mode, const ObjectTransform* target, bool activate, u32 newKey) {
  WorldManager& manager = WorldManager::Get();
  loa::Interface* service = loa::GetInterface();
  GameObject* copy = nullptr;
  // A named copy is made at most once: a live object under the key is returned as it is, with none
  // of the arguments applied. An empty shell kept by Release is filled again, so references to it
  // stay good; otherwise a new object is registered under the key.
  if (newKey != kNullKey) {
    auto* named = static_cast<GameObject*>(service ? service->ObjectOf(newKey) : nullptr);
    if (named && !named->IsEmptyShell()) return named;
    if (named) {
      // The shell is about to be in use again, so it must leave the list of released objects that
      // Release put it on.
      RemoveFromList(manager.releasedObjects, named);
      copy = named;
    } else {
      copy = new GameObject;
      if (service) service->Register(newKey, copy);
    }
  } else {
    copy = new GameObject;
  }
  if (!copy) return nullptr;
  // Pairs the copy with its source for ProcessHierarchyChanges, which the next re-initialisation
  // runs before it restores any father.
  manager.AddHierarchyChange(copy, this);

  copy->controlFlags = controlFlags | kCtlDuplicated;
  copy->initialStateBits = initialStateBits;
  // A queued source's 0x10 is not copied: the copy is not in the queue.
  copy->statusFlags = (statusFlags & ~(kStNotCopied | kStReinitQueued)) | kStForceApply | kStNewCopy;
  copy->initialCustomBits = initialCustomBits;
  copy->customBits = customBits;
  copy->sectorQueryMask = sectorQueryMask;
  copy->renderClass = renderClass;
  copy->initialListBits = initialListBits;
  SetListBits(copy, listBits);
  copy->applyRank = applyRank;
  copy->renderRank = renderRank;
  // A source without transforms still gives the copy a block, filled with the identity.
  const ObjectTransform current = transforms ? *GetWorldTransform() : mth::IdentityTransform;
  copy->ReallocTransforms(&current);
  if (link) copy->CopyLink(*link);

  if (copy->transforms) {
    if (target) {
      GameObject* father = copy->GetFather();
      // With kCtlKeepInitial and a placed father, the initial transform is stored relative to the
      // father. For pure translations, a father at x = 10 and a target at x = 13 store x = 3.
      if (father && father->transforms && (copy->controlFlags & kCtlKeepInitial)) {
        ObjectTransform inverse, relative;
        ObjectTransform::Invert(inverse, *father->GetWorldTransform());
        ObjectTransform::Mul(relative, *target, inverse);
        copy->SetInitTransformRaw(relative);
      } else {
        copy->SetInitTransformRaw(*target);
      }
      ObjectTransform* old = copy->GetOldTransform();
      *(old ? old : copy->transforms) = *target;
    } else {
      if (const ObjectTransform* init = GetInitMatrix()) copy->SetInitTransformRaw(*init);
      copy->transforms[0] = current;
    }
  }

  copy->world = manager.currentWorld;
  copy->sourceKey = key;
  copy->key = newKey;

  if (modifierCount && !copy->modifiers) {
    copy->modifiers = static_cast<Modifier**>(mem::AllocatorAlloc(modifierCount * sizeof(Modifier*), 8));
    copy->modifierCapacity = copy->modifiers ? modifierCount : 0;
  }
  // Each modifier duplicates itself for the new owner and may answer null, which is skipped. One
  // that the list does not accept is destroyed here, since nothing else would hold it.
  for (u32 i = 0; i < modifierCount; ++i) {
    Modifier* m = modifiers[i] ? modifiers[i]->Duplicate(copy, mode & 1, nullptr) : nullptr;
    if (m && !copy->InsertModifier(m)) m->Destroy(1);
  }

  if (mode & 1) {
    copy->statusFlags |= kStDuplicate;
    copy->sourceKey = key;
    copy->world = world;
  }
  // Tells the copy's first Reinit to leave its pause bits alone; that call then clears the mark,
  // so later ones set them from the manager's flags.
  copy->controlFlags |= kCtlFresh;

  // Mode 3 leaves the queueing to the caller, while mode 1 queues like a plain copy. A group
  // brings its members into the queue too, so they are re-initialised in the same pass.
  if (mode != 3 && !(copy->statusFlags & kStReinitQueued)) {
    PointerArray& queue = manager.reinitObjects;
    queue.Append(copy);
    copy->statusFlags |= kStReinitQueued;
    if (copy->FindModifierIndex(Modifier::kGroupType, -1) >= 0) CollectGroupMembers(copy, queue, 1);
  }

  // Bit 1 of the mode keeps the copy out of the world's own object list, yet it is still
  // activated.
  if (activate && !(manager.flags & kMgrListsSuspended)) {
    if (!(mode & 1) && manager.currentWorld) manager.currentWorld->objects.Append(&copy);
    manager.ActivateObject(copy);
  }
  copy->statusFlags &= ~kStCopying;
  return copy;
}

GameObject* GameObject::Clone(bool now) {
  GameObject* copy = Duplicate(now ? 1 : 3, nullptr, true, kNullKey);
  // The queue is shared, so this re-initialises every object waiting in it, not just the new copy.
  if (now) WorldManager::Get().ReinitPendingObjects();
  if (copy) copy->SetStatusFlags(statusFlags & kStPauseBits, 0);
  return copy;
}

// --- Re-initialisation --------------------------------------------------------------------

void GameObject::MarkForReinit() {
  // The status bit mirrors membership of the queue, which keeps an object from being entered
  // twice.
  if (statusFlags & kStReinitQueued) return;
  PointerArray& queue = WorldManager::Get().reinitObjects;
  queue.Append(this);
  statusFlags |= kStReinitQueued;
  CollectGroupMembers(this, queue, 1);
}

void GameObject::Reinit() {
  MarkForReinit();
  WorldManager::Get().ReinitPendingObjects();
}

void WorldManager::ReinitPendingObjects() {
  reinitialising = 1;
  GameObject::ProcessHierarchyChanges();
  // Works on a snapshot, because modifiers may queue objects again while they are re-initialised;
  // those wait for the next call. The second loop starts only when the first is done, so
  // PostLoadFinish finds every object of the batch restored.
  std::vector<GameObject*> pending;
  pending.reserve(reinitObjects.Count());
  for (u32 i = 0; i < reinitObjects.Count(); ++i) pending.push_back(static_cast<GameObject*>(reinitObjects[i]));
  reinitObjects.Free();
  for (GameObject* o : pending) GameObject::Reinit(o);
  for (GameObject* o : pending)
    for (u32 m = 0; m < o->ModifierCount(); ++m) o->ModifierAt(m)->PostLoadFinish();
  reinitialising = 0;
}

void GameObject::Reinit(GameObject* o) {
  WorldManager& manager = WorldManager::Get();
  // During a batch, an object whose bit is already clear has been handled, usually early because a
  // child needed it as father. Outside a batch the call goes through without the bit.
  if (manager.reinitialising && !(o->statusFlags & kStReinitQueued)) return;
  // Cleared before the father is visited below, so during a batch a chain of fathers that leads
  // back here stops instead of recursing without end.
  o->statusFlags &= ~kStReinitQueued;
  CopyBit(o->controlFlags, kCtlApplyControl, kCtlApply);
  CopyBit(o->controlFlags, kCtlRenderControl, kCtlRender);
  CopyBit(o->controlFlags, kCtlInitialFlag, kCtlCurrentFlag);
  o->controlFlags &= ~kCtlHidden;
  o->statusFlags &= ~kStHiddenState;

  if (!(o->controlFlags & kCtlFresh)) {
    o->statusFlags &= ~(kStRenderPaused | kStPaused0 | kStPaused1 | kStHiddenState);
    if ((manager.flags & kMgrPause0) && !(o->controlFlags & kCtlPauseImmune0)) o->statusFlags |= kStPaused0;
    if ((manager.flags & kMgrPause1) && !(o->controlFlags & kCtlPauseImmune1)) o->statusFlags |= kStPaused1;
  }
  o->controlFlags &= ~kCtlFresh;
  if (o->statusFlags & kStSuspended) {
    o->statusFlags &= ~kStSuspended;
    o->OnApplyStateChanged(true, true);
  }
  o->statusFlags &= ~kStSectorSuspended;
  // Back to a single sector entry, number 0; the stored sector numbers are not kept across a
  // re-initialisation.
  std::memset(o->sectors, 0, sizeof(o->sectors));
  o->sectorCount = 1;

  // A father still waiting goes first, so that its own transform is restored before this object is
  // linked to it again and placed.
  GameObject* initialFather = o->GetInitialFather();
  if (initialFather && (initialFather->statusFlags & kStReinitQueued)) Reinit(initialFather);
  o->RestoreFather();
  if (o->transforms) o->RestoreInitialTransform();
  o->customBits = o->initialCustomBits;
  SetListBits(o, o->initialListBits);
  o->UpdateApplyState();
  o->UpdateRenderState();

  // Asks for every refresh except the device data, unless that is already pending. A mask of 0x2
  // becomes 0xFFFFFF7F; one of 0x80 becomes 0xFFFFFFFF, as an earlier device request is kept. A
  // clean object goes through MarkDirty before its mask is set.
  if (o->dirtyMask != kDirtyAllButDevice && o->dirtyMask != 0xFFFFFFFFu) {
    if (o->dirtyMask == 0) manager.MarkDirty(o);
    o->dirtyMask |= kDirtyAllButDevice;
  }

  // Modifiers added at run time are not part of the initial state and are destroyed; the others
  // restart. After a removal the index stays, so that the modifier now at this position is not
  // passed over.
  for (u32 i = 0; i < o->modifierCount;) {
    Modifier* m = o->modifiers[i];
    if (!m) {
      ++i;
      continue;
    }
    if (m->flags & Modifier::kRunTime) {
      o->RemoveModifier(m);
      m->Destroy(1);
      continue;
    }
    m->Reinit();
    ++i;
  }
  o->UpdateTypeFlags();
}

// --- Killing ---------------------------------------------------------------------------------

void GameObject::KillAfter(u32 frames) {
  if (statusFlags & kStDisabled) return;
  NotifySound(this);
  // The control bit is cleared before the update call, which works out the new state from it.
  // Objects already switched off skip the call.
  if (controlFlags & kCtlApply) {
    controlFlags &= ~kCtlApply;
    UpdateApplyState();
  }
  if (controlFlags & kCtlRender) {
    controlFlags &= ~kCtlRender;
    UpdateRenderState();
  }
  for (u32 i = 0; i < modifierCount; ++i)
    if (modifiers[i]) modifiers[i]->CallCallbacks(Modifier::kEventKilled, nullptr);
  // Remembered until removal, when SendRemovalCallbacks sends the additional event to killed
  // objects only.
  controlFlags |= kCtlKilled;
  // Objects from world files are only switched off; duplicates leave the world.
  if ((statusFlags & kStDuplicate) && !(statusFlags & kStAttachedChild)) DisableObject(frames);
}

void GameObject::DisableObject(u32 frames) {
  // The bit makes this a one-time step, so a second kill neither frees the handles again nor
  // restarts the countdown.
  if (statusFlags & kStDisabled) return;
  WorldManager::Get().ReleaseVariables(1, this);
  FreeObjectHandle(this);
  FreeModifierHandles(this);
  statusFlags |= kStDisabled;
  // Kept within 1 to 65535 to fit the 16-bit counter: 0 becomes 1 and 70000 becomes 65535.
  disableCountdown = static_cast<u16>(frames == 0 ? 1 : (frames > 0xFFFF ? 0xFFFF : frames));
  // A member of a group is not entered in the manager's list, so ProcessDelayedDeletions does not
  // remove it on its own.
  if (!ownerGroup) WorldManager::Get().disabledObjects.Append(this);
}

void WorldManager::ProcessDelayedDeletions(f64 (*now)(), f64 budget) {
  const f64 start = now ? now() : 0.0;
  for (u32 i = 0; i < disabledObjects.Count();) {
    auto* o = static_cast<GameObject*>(disabledObjects[i]);
    o->world = nullptr;
    o->UpdateRenderState();
    // The pass that brings the counter to zero still waits. With a countdown of 1, the first pass
    // lowers it to 0 and the second removes the object, if its modifiers are ready.
    if (o->disableCountdown) {
      --o->disableCountdown;
      ++i;
      continue;
    }
    // An object whose modifiers are not ready yet waits for a later frame.
    if (!o->AreModifiersReady()) {
      ++i;
      continue;
    }
    disabledObjects.RemoveSwap(i);  // the last entry moves in: this position is examined again
    o->RemoveFromWorld(false, false);
    // The time is looked at only after a removal, so even a tiny budget lets one due object go per
    // call. Without a clock there is no limit.
    if (now && now() - start > budget) return;
  }
}

// --- Removal, unloading and release ----------------------------------------------------------

void WorldManager::ForgetCurrentObject(GameObject* object) {
  for (GameObject*& slot : currentObjects)
    if (slot == object) slot = nullptr;
}

void GameObject::SendRemovalCallbacks(u32 kind) {
  u32 record[kRemovalRecordWords];
  for (u32 i = 0; i < modifierCount; ++i) {
    Modifier* m = modifiers[i];
    if (!m) continue;
    // Cleared for each modifier, since callbacks get a writable pointer and could leave changes
    // for the next one.
    std::memset(record, 0, sizeof(record));
    record[0] = kind;
    record[10] = Keel::ToRef32(this);
    m->CallCallbacks(Modifier::kEventRemoved, record);
  }
  if (!(controlFlags & kCtlKilled)) return;
  for (u32 i = 0; i < modifierCount; ++i)
    if (modifiers[i]) modifiers[i]->CallCallbacks(Modifier::kEventRemovedExtra, nullptr);
}

void GameObject::RemoveFromWorld(bool deleteLater, bool keepInWorld) {
  WorldManager& manager = WorldManager::Get();
  // Queued changes hold plain object pointers, so they are worked off before this object can be
  // freed.
  ProcessHierarchyChanges();
  // Only postpones: nothing has been detached yet, and the object stays as it was until a later
  // call takes it from the list or passes deleteLater as false.
  if (deleteLater && !keepInWorld && (controlFlags & kCtlDeferRemoval)) {
    manager.deferredRemovals.Append(this);
    return;
  }
  manager.ForgetCurrentObject(this);
  MainActors::Forget(this);
  FreeObjectHandle(this);
  NotifySound(this);
  SetListBits(this, 0);
  if (!keepInWorld) {
    if (!(statusFlags & kStKeepLoaded)) {
      loa::Interface* service = loa::GetInterface();
      // A false answer ends the removal with the object still alive, but its handle and list bits
      // are already gone by then.
      if (service && !service->Release(this)) return;  // other uses remain
    }
    // Switches the object off at once and leaves the freeing for later. Modifiers stop before the
    // handles go, and the removal callbacks are not sent on this path.
    if (deleteLater) {
      SwitchOffModifiers(false);
      DisableObject(1);
      world = nullptr;
      Deactivate(this);
      manager.removedObjects.Append(this);
      return;
    }
    Deactivate(this);
  }
  SendRemovalCallbacks(kRemovedFromWorld);
  Release(deleteLater);
}

void GameObject::Unload() {
  for (u32 i = 0; i < modifierCount;) {
    if (modifiers[i]) {
      ++i;
      continue;
    }
    // Closes gaps in the list, keeping its order; with five entries and a gap at 1, three pointers
    // move down. The loops below use each entry without a null test and rely on this.
    std::memmove(&modifiers[i], &modifiers[i + 1], (modifierCount - i - 1) * sizeof(Modifier*));
    --modifierCount;
  }
  ClearTypeCache();
  SendRemovalCallbacks(kUnloadedWithWorld);
  WorldManager& manager = WorldManager::Get();
  manager.ForgetCurrentObject(this);
  if (transforms) {
    const ObjectTransform* source = (controlFlags & kCtlKeepInitial) ? GetInitMatrix() : &transforms[0];
    // A copy is needed because the loop below overwrites the block the source points into. The
    // loading offset is taken off again: a position of 130 with an offset of 100 returns to 30.
    // The flag keeps it from being subtracted twice.
    ObjectTransform fileSpace = *source;
    if (world && loadingOffsetApplied) fileSpace.position = fileSpace.position - world->loadingOffset;
    loadingOffsetApplied = false;
    for (u32 i = 0; i < TransformBlockCount(); ++i) transforms[i] = fileSpace;
  }
  initialStateBits = 0;
  FreeObjectHandle(this);
  FreeModifierHandles(this);
  for (u32 i = 0; i < modifierCount; ++i) modifiers[i]->worldHandle = 0;
  worldHandle = 0;
  for (u32 i = 0; i < modifierCount; ++i) modifiers[i]->Unlink();
  NotifySound(this);
  SetListBits(this, 0);
  manager.ReleaseVariables(1, this);
  SwitchOffModifiers(false);
  Deactivate(this);
}

void GameObject::Release(bool detachChildrenOnly) {
  WorldManager& manager = WorldManager::Get();
  // Whatever path got here, no per-frame list may keep the object once it is released.
  if (statusFlags & kStInWorld)
    manager.DeactivateObject(this);
  else if (statusFlags & kStReinitQueued)
    manager.RemoveFromReinitList(this);
  manager.RemoveFromDirtyList(this);
  // Must come before DestroyModifiers, so that no queued command still refers to a modifier that
  // is gone.
  manager.CancelCommandsOf(this);
  if (cullingVolume) {
    cullingVolume->Release();
    cullingVolume = nullptr;
  }
  if (attachment) {
    // A link known to the table modifier is destroyed through it; an attachment it does not list
    // is freed directly.
    const s32 linkIndex = TblModifier::FindLink(attachment->tableModifier, this);
    if (linkIndex >= 0) {
      TblModifier::DestroyLink(attachment->tableModifier, linkIndex);
    } else {
      mem::AllocatorFree(attachment);
      attachment = nullptr;
    }
  }
  DestroyLink(false, true);
  ReleaseChildren(detachChildrenOnly);
  DestroyModifiers();
  FreeTransforms();
  if (sectorExceptions) mem::AllocatorFree(sectorExceptions);
  sectorExceptions = nullptr;
  sectorExceptionCount = 0;
  // Decides the end of the object: a dynamic key deletes it here, so callers must not touch the
  // object after Release. Other keys go on to the placeholder steps below.
  if (!IsDynamicKey(key)) {
    delete this;  // the destructor drops the handle's strong reference; the slot returns
    return;
  }
  // Keys 0x02xxxxxx stay registered: references to the object stay valid and a later
  // duplicate with this key reuses it. It leaves the lists its destructor would leave.
  if (statusFlags & kStMoveNotify) manager.RemoveFromMoveNotifyList(this);
  if (statusFlags & kStMoved) manager.RemoveFromMovedList(this);
  if (controlFlags & kCtlKeepOld) manager.RemoveFromOldTransformList(this);
  // The owned blocks were released above; this only drops the pointers, so the shell kept under
  // the key has none that dangle.
  ClearLinks();
  if (loa::Interface* service = loa::GetInterface()) service->RegisterAs(key, this, &LoadObjectFile);
  manager.releasedObjects.Append(this);
}

// Frees nothing. Calling it on an object that still owns its transforms, link or volume would lose
// them.
void GameObject::ClearLinks() {
  transforms = nullptr;
  link = nullptr;
  children = nullptr;
  world = nullptr;
  attachment = nullptr;
  ownerGroup = nullptr;
  cullingVolume = nullptr;
  moveNotify = 0;
}

bool GameObject::ResetWithKey(u32 newKey) {
  ReallocTransforms(nullptr);
  key = newKey;
  return true;
}

// --- Hierarchy changes -----------------------------------------------------------------------

void GameObject::ProcessHierarchyChanges() {
  PointerArray& list = WorldManager::Get().hierarchyChanges;
  // Entries come in twos, so a list shorter than that holds no complete change and is simply
  // emptied.
  if (list.Count() < 2) {
    list.Free();
    return;
  }
  // Taken out first: the modifiers told below may queue further changes.
  std::vector<GameObject*> pairs;
  pairs.reserve(list.Count());
  // Stops before an unpaired last entry: five entries give two pairs.
  for (u32 i = 0; i + 1 < list.Count(); i += 2) {
    pairs.push_back(static_cast<GameObject*>(list[i]));
    pairs.push_back(static_cast<GameObject*>(list[i + 1]));
  }
  list.Free();
  for (size_t i = 0; i < pairs.size(); i += 2) {
    GameObject* object = pairs[i];
    if (!object) continue;
    // Every recorded object is tried against every pair, not just its own, since a father and
    // child duplicated together sit in different pairs. Three pairs make nine tries, and the
    // modifiers are told of each one.
    for (size_t j = 0; j < pairs.size(); j += 2) {
      GameObject* newFather = pairs[j];
      GameObject* oldFather = pairs[j + 1];
      object->ReplaceFather(oldFather, newFather);
      for (u32 m = 0; m < object->modifierCount; ++m)
        if (object->modifiers[m]) object->modifiers[m]->OnHierarchyChanged(oldFather, newFather);
    }
  }
}
