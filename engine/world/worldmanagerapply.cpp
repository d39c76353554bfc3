// The world manager's per-frame lists and the apply pass. Objects enter the lists by
// activation and by changes of their modifiers' type flags; removals swap the last entry
// into the gap, so list order is not stable. The apply pass walks the 64 apply lists in
// rank order; a parity bit per object (compared with frameParity) marks the objects done
// in this frame, so group owners and fathers can be applied first without a visited set.
#include <cmath>

#include "engine/base/jobs/jobscheduler.h"
#include "engine/base/services/qexusermanager.h"
#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"
#include "engine/world/world.h"
#include "engine/world/worldmanager.h"
#include "engine/world/worldseams.h"
#include "keel/thread/spinlock.h"

namespace {

using Lock = Keel::ScopedLock<Keel::CriticalSection>;

constexpr u32 kApplyTypeFlag = 0x1;
constexpr u32 kApplyTypeMask = 0x10000001;  // in the apply lists unless 0x10000000 keeps it out
constexpr u32 kActivationTypeBits = 0x12000001;
constexpr u32 kActivationCleared = 0x1 | 0x2000 | 0x400000 | 0x2000000 | 0x10000000;
constexpr u32 kApplyDoneSignal = 5;  // job event the apply pass waits for
// A chain longer than any pool could hold means a cycle: stop climbing.
constexpr u32 kMaxClimb = 1u << 20;

// Ranks are bytes in object files: anything past the last list goes to the last list.
u32 RankIndex(u8 rank) { return rank < WorldManager::kRankCount ? rank : WorldManager::kRankCount - 1; }

bool RemoveEntry(PointerArray& list, const void* entry) {
  for (u32 i = 0; i < list.Count(); ++i) {
    if (list[i] == entry) {
      list.RemoveSwap(i);
      return true;
    }
  }
  return false;
}

bool Contains(const PointerArray& list, const void* entry) {
  for (u32 i = 0; i < list.Count(); ++i)
    if (list[i] == entry) return true;
  return false;
}

QexUserManagerImplementation* Notifier() { return static_cast<QexUserManagerImplementation*>(QexUserManager::Get()); }

// Before-callbacks, Apply, and after-callbacks while the modifier stays active. False when
// the modifier left its object during Apply (it may be gone: it is not touched again).
bool RunApply(Modifier* m, GameObject* object, u32 countBefore) {
  if (m->Callbacks()) m->CallCallbacks(Modifier::kEventBeforeApply, nullptr);
  m->Apply();
  if (object && object->ModifierCount() != countBefore) {
    bool present = false;
    for (u32 i = 0; i < object->ModifierCount() && !present; ++i) present = object->ModifierAt(i) == m;
    if (!present) return false;
  }
  if (m->Callbacks() && (m->flags & Modifier::kActiveApply)) m->CallCallbacks(Modifier::kEventAfterApply, nullptr);
  return true;
}

}  // namespace

// --- Activation and the lists ------------------------------------------------------------

bool WorldManager::ActivateObject(GameObject* object) {
  if (!object || (object->statusFlags & GameObject::kStInWorld)) return false;
  object->statusFlags |= GameObject::kStInWorld;
  if (object->statusFlags & GameObject::kStAttachedChild) {
    pendingChildren.Append(object);
    return true;
  }
  objects.Append(object);
  if ((flags & kFlagPauseApply0) && !(object->controlFlags & GameObject::kCtlImmuneApplyPause0))
    object->statusFlags |= GameObject::kStApplyPaused0;
  if ((flags & kFlagPauseApply1) && !(object->controlFlags & GameObject::kCtlImmuneApplyPause1))
    object->statusFlags |= GameObject::kStApplyPaused1;
  object->controlFlags &= ~kActivationCleared;
  const u32 f = object->CollectModifierTypeFlags();
  if ((f & kApplyTypeMask) == kApplyTypeFlag) AddToApplyList(object);
  if (f & GameObject::kCtlInUpdateLists) AddToUpdateList(object);
  if (f & GameObject::kCtlInList2000) AddToList2000(object);
  object->controlFlags |= f & kActivationTypeBits;
  if ((object->controlFlags & GameObject::kCtlKeepOld) && FindInOldTransformList(object) < 0)
    AddToOldTransformList(object);
  SetListBits(object, object->initialListBits);
  // Its render objects take its state and register at the next locked step, as after a
  // re-initialisation.
  if (object->dirtyMask == 0) MarkDirty(object);
  object->dirtyMask |= ~Modifier::kSyncDeviceData;
  return true;
}

void WorldManager::DeactivateObject(GameObject* object) {
  if (!object) return;
  object->statusFlags &= ~GameObject::kStInWorld;
  SetListBits(object, 0);
  if (object->dirtyMask) RemoveFromDirtyList(object);
  if (object->statusFlags & GameObject::kStMoveNotify) RemoveFromMoveNotifyList(object);
  if (object->statusFlags & GameObject::kStMoved) RemoveFromMovedList(object);
  if (object->statusFlags & GameObject::kStReinitQueued) RemoveFromReinitList(object);
  if (object->statusFlags & GameObject::kStAttachedChild) {
    RemoveEntry(pendingChildren, object);
    return;
  }
  RemoveEntry(objects, object);
  if (object->controlFlags & GameObject::kCtlInApplyLists) RemoveFromApplyList(object);
  if (object->controlFlags & GameObject::kCtlInUpdateLists) RemoveFromUpdateList(object);
  // Control 0x100 also says the object keeps an old transform block: it stays set.
  if (object->controlFlags & GameObject::kCtlKeepOld) RemoveFromOldTransformList(object);
  if (object->controlFlags & GameObject::kCtlInList2000) RemoveFromList2000(object);
}

void WorldManager::SetListBits(GameObject* object, u32 bits) {
  const u32 changed = (object->listBits ^ bits) & 0xFFFF;
  for (u32 bit = 0; bit < kCategoryCount; ++bit) {
    if (!(changed & (1u << bit))) continue;
    if (bits & (1u << bit))
      categoryLists[bit].Append(object);
    else
      RemoveEntry(categoryLists[bit], object);
  }
  object->listBits = static_cast<u16>(bits);
}

void WorldManager::AddToApplyList(GameObject* object) {
  object->controlFlags |= GameObject::kCtlInApplyLists;
  if (!(flags & kFlagListsSuspended)) applyLists[RankIndex(object->applyRank)].Append(object);
}

void WorldManager::RemoveFromApplyList(GameObject* object) {
  RemoveEntry(applyLists[RankIndex(object->applyRank)], object);
  object->controlFlags &= ~GameObject::kCtlInApplyLists;
}

void WorldManager::AddToUpdateList(GameObject* object) {
  object->controlFlags |= GameObject::kCtlInUpdateLists;
  if (!(flags & kFlagListsSuspended)) updateLists[RankIndex(object->renderRank)].Append(object);
}

void WorldManager::RemoveFromUpdateList(GameObject* object) {
  RemoveEntry(updateLists[RankIndex(object->renderRank)], object);
  object->controlFlags &= ~GameObject::kCtlInUpdateLists;
}

void WorldManager::AddToList2000(GameObject* object) {
  object->controlFlags |= GameObject::kCtlInList2000;
  if (!(flags & kFlagListsSuspended)) list2000.Append(object);
}

void WorldManager::RemoveFromList2000(GameObject* object) {
  RemoveEntry(list2000, object);
  object->controlFlags &= ~GameObject::kCtlInList2000;
}

void WorldManager::RemoveFromReinitList(GameObject* object) {
  RemoveEntry(reinitObjects, object);
  object->statusFlags &= ~GameObject::kStReinitQueued;
}

bool WorldManager::IsObjectValid(const GameObject* object) const {
  return object && (Contains(objects, object) || Contains(pendingChildren, object));
}

u32 CompactValidObjects(GameObject** objects, u32 count) {
  const WorldManager& manager = WorldManager::Get();
  for (u32 i = 0; i < count;) {
    if (objects[i] && manager.IsObjectValid(objects[i])) {
      ++i;
      continue;
    }
    objects[i] = objects[--count];
  }
  return count;
}

// --- The apply pass ----------------------------------------------------------------------

void World::ApplyWorldModifiers() {
  for (u32 i = 0; i < WorldModifierCount(); ++i) {
    Modifier* m = WorldModifierAt(i);
    if (!m || !(m->flags & Modifier::kActiveApply)) continue;
    m->owner = this;
    RunApply(m, nullptr, 0);
  }
}

namespace {

bool DoneThisFrame(const GameObject* o, u32 parityBit) {
  return !(o->statusFlags & GameObject::kStForceApply) && (o->statusFlags & GameObject::kStApplyParity) == parityBit;
}

}  // namespace

void WorldManager::ApplyPass() {
  const world::Seams& seams = world::GetSeams();
  if ((flags & kFlagUniverse) && seams.applyUniverse) seams.applyUniverse();
  if (QexUserManagerImplementation* users = Notifier()) users->NotifyApplyPassBegin();
  if (!(seams.appQuitting && seams.appQuitting())) {
    for (u32 w = 0; w < worlds.Count(); ++w) {
      World* world = static_cast<World*>(worlds[w]);
      if (world && !(world->flags & World::kFlagNotApplied)) world->ApplyWorldModifiers();
    }
    const u32 parityBit = frameParity ? GameObject::kStApplyParity : 0;
    for (PointerArray& list : applyLists) {
      // The count is read on every step: an Apply may remove objects from this list.
      for (u32 i = 0; i < list.Count();) {
        GameObject* o = static_cast<GameObject*>(list[i]);
        if (!o || DoneThisFrame(o, parityBit)) {
          ++i;
          continue;
        }
        bool climbed = false;
        for (u32 steps = 0; o->ownerGroup && steps < kMaxClimb; ++steps) {
          GameObject* owner = o->ownerGroup->OwnerObject();
          if (!owner || DoneThisFrame(owner, parityBit)) break;
          o = owner;
          climbed = true;
        }
        for (u32 steps = 0; steps < kMaxClimb; ++steps) {
          GameObject* father = o->GetFather();
          if (!father || DoneThisFrame(father, parityBit) || father->ownerGroup != o->ownerGroup) break;
          o = father;
          climbed = true;
        }
        o->statusFlags = (o->statusFlags & ~(GameObject::kStForceApply | GameObject::kStApplyParity)) | parityBit;
        if (UpdateObjectSectorActivity(o)) {
          const u8 rank = o->applyRank;
          ApplyObjectModifiers(o);
          if (climbed || o->applyRank != rank) continue;
        } else if (climbed) {
          continue;
        }
        ++i;
      }
    }
  }
  // A signal the ring did not take is not waited for (it would never come).
  if (JobList* jobs = JobScheduler::GetMainList())
    if (jobs->PushMarker(true) && jobs->PushSignal(kApplyDoneSignal)) JobScheduler::WaitJobEvent(kApplyDoneSignal);
  if (QexUserManagerImplementation* users = Notifier()) users->NotifyApplyPassEnd();
  frameParity ^= 1;
}

void WorldManager::ApplyObjectModifiers(GameObject* object) {
  const u32 count = object->ModifierCount();
  for (u32 i = 0; i < count && (object->controlFlags & GameObject::kCtlApplyState); ++i) {
    Modifier* m = object->ModifierAt(i);
    if (!(m->flags & Modifier::kActiveApply)) continue;
    m->flags &= ~Modifier::kBeyondHysteresis;
    if (activators.Count() && m->applyDistance) {
      // Squares of 16-bit radii fit 32 unsigned bits; compared as floats.
      const u32 a = m->applyDistance, h = m->applyHysteresis;
      const f32 a2 = static_cast<f32>(a * a), h2 = static_cast<f32>(h * h);
      const mth::Vector3 position = *object->GetPosition();
      bool inRange = false;
      for (u32 k = 0; k < activators.Count() && !inRange; ++k) {
        auto* activator = static_cast<GameObject*>(activators[k]);
        if (!activator) continue;
        const f32 d2 = mth::LengthSquared(*activator->GetPosition() - position);
        if (d2 > h2) {
          m->flags |= Modifier::kBeyondHysteresis;
          continue;
        }
        inRange = d2 < a2 || ((m->flags & Modifier::kBeyondHysteresis) && d2 < h2);
      }
      if (!inRange) continue;
      m->flags &= ~Modifier::kBeyondHysteresis;
    }
    m->owner = object;
    if (m->flags & Modifier::kFixedStep) {
      fixedStepModifiers.Append(m);
    } else if (!RunApply(m, object, count)) {
      return;
    }
    if (object->ModifierCount() != count) return;
  }
}

void WorldManager::RefreshOldTransforms() {
  Lock lock(m_OldTransformLock);
  for (u32 i = 0; i < oldTransformObjects.Count();) {
    auto* object = static_cast<GameObject*>(oldTransformObjects[i]);
    if (!object) {
      oldTransformObjects.RemoveSwap(i);
      continue;
    }
    const ObjectTransform current = *object->GetWorldTransform();
    object->SetOldTransform(current);
    ++i;
  }
}
