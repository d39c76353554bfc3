// A world's life in the world manager: linking into the world table, the post-load
// phases of its modifiers and objects, the world-level update and re-initialisation,
// unlinking (out of the running world, still loaded) and destruction once its last user
// lets it go. Failed loads are null slots, which every phase skips.
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/vid/sources/common/videoplayer/videomodule.h"
#include "engine/base/loa/interface.h"
#include "engine/base/services/qexusermanager.h"
#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"
#include "engine/world/world.h"
#include "engine/world/worldmanager.h"
#include "engine/world/worldrenderer.h"
#include "engine/world/worldseams.h"
#include "keel/core/system.h"

namespace {

constexpr u32 kStLoaded = 0x4;            // cleared when the object leaves the running world
constexpr u32 kStInitialDone = 0x100;      // the initial transform needs no restoring
constexpr u32 kStRestorePending = GameObject::kStForceApply;  // 0x40000
constexpr u32 kUnlinkYieldEvery = 100;
constexpr u32 kDestroyVideoEvery = 300;
constexpr u32 kLoadStateUnlocked = 2;
// A father chain longer than any pool could hold means a cycle: stop climbing.
constexpr u32 kMaxFatherClimb = 1u << 20;

QexUserManagerImplementation* LifeCycleNotifier() {
  return static_cast<QexUserManagerImplementation*>(QexUserManager::Get());
}

// What every phase does to a world-level modifier before calling it.
Modifier* PrepareWorldModifier(World* world, u32 index) {
  Modifier* m = world->WorldModifierAt(index);
  if (m) {
    m->flags |= Modifier::kWorldLevel;
    m->owner = world;
  }
  return m;
}

void RunVideoUpdate() {
  if (vip::Manager* video = vip::Manager::Get()) video->Update();
}

}  // namespace

// --- Linking -----------------------------------------------------------------------------

void World::Link(u32 slot) {
  for (u32 i = 0; i < WorldModifierCount(); ++i)
    if (Modifier* m = WorldModifierAt(i)) m->OnObjectInit();
  for (u32 i = 0; i < ObjectCount(); ++i)
    if (GameObject* o = ObjectAt(i)) o->OnObjectInit();
  PointerArray& table = WorldManager::Get().worlds;
  while (table.Count() <= slot)
    if (!table.Append(nullptr)) return;
  table.Data()[slot] = this;
  flags &= ~kFlagUnlinked;
  // The world owns its sectors while linked; the changed owner table makes the load's next
  // step hand the sectors to the renderer.
  ClaimSectors();
}

void World::CompactWorldModifiers() {
  for (u32 i = 0; i < worldModifiers.Count();) {
    if (WorldModifierAt(i))
      ++i;
    else
      worldModifiers.RemoveOrdered(i);
  }
}

// --- World-level passes ------------------------------------------------------------------

void World::UpdateWorldModifiers() {
  for (u32 i = 0; i < WorldModifierCount(); ++i) {
    Modifier* m = WorldModifierAt(i);
    if (!m || !(m->flags & Modifier::kActiveApply)) continue;
    m->owner = this;
    m->Update();
  }
}

void World::ReinitWorldModifiers() {
  for (u32 i = 0; i < WorldModifierCount(); ++i) {
    Modifier* m = WorldModifierAt(i);
    if (!m) continue;
    m->owner = this;
    m->Reinit();
  }
}

// --- Post-load phases --------------------------------------------------------------------

void World::PostLoadResolve() {
  if (postLoadDone) return;
  postLoadDone = 1;
  CompactWorldModifiers();
  for (u32 i = 0; i < WorldModifierCount(); ++i)
    if (Modifier* m = PrepareWorldModifier(this, i)) {
      GameObject::ReferringFile file(key);
      m->PostLoadResolve();
    }
  for (u32 i = 0; i < ObjectCount(); ++i)
    if (GameObject* o = ObjectAt(i)) o->PostLoadResolve();
  for (u32 i = 0; i < ObjectCount(); ++i)
    if (GameObject* o = ObjectAt(i)) o->RefreshModifierGeometry();
  // Group members live through their group, not in the world's array.
  for (u32 i = 0; i < ObjectCount();) {
    GameObject* o = ObjectAt(i);
    if (!o || !o->ownerGroup) {
      ++i;
      continue;
    }
    objects.RemoveOrdered(i);
    o->RemoveFromWorld(false, false);
  }
  RestoreInitialTransforms();
  WorldManager& manager = WorldManager::Get();
  for (u32 i = 0; i < ObjectCount(); ++i) {
    GameObject* o = ObjectAt(i);
    if (o && (o->statusFlags & GameObject::kStMoved)) manager.RemoveFromMovedList(o);
  }
}

void World::PostLoadInit() {
  for (u32 i = 0; i < WorldModifierCount(); ++i)
    if (Modifier* m = PrepareWorldModifier(this, i)) m->PostLoadInit();
  for (u32 i = 0; i < ObjectCount(); ++i)
    if (GameObject* o = ObjectAt(i)) o->PostLoadInit();
}

void World::PostLoadLink() {
  QexUserManagerImplementation* users = LifeCycleNotifier();
  for (u32 i = 0; i < WorldModifierCount(); ++i) {
    Modifier* m = PrepareWorldModifier(this, i);
    if (!m) continue;
    m->PostLoadLink();
    if (users) users->NotifyWorldObjectAdded(m);
  }
  for (u32 i = 0; i < ObjectCount(); ++i)
    if (GameObject* o = ObjectAt(i)) o->PostLoadLink();
  if (users) users->NotifyWorldAdded(this);
}

void World::PostLoadFinishModifiers() {
  for (u32 i = 0; i < WorldModifierCount(); ++i)
    if (Modifier* m = PrepareWorldModifier(this, i)) m->PostLoadFinish();
}

void World::PostLoadFinishObjects() {
  for (u32 i = 0; i < ObjectCount(); ++i)
    if (GameObject* o = ObjectAt(i)) o->PostLoadFinish();
}

void World::RestoreInitialTransforms() {
  const u32 parityBit = WorldManager::Get().frameParity ? GameObject::kStApplyParity : 0;
  const auto isDue = [parityBit](const GameObject* o) {
    return (o->statusFlags & GameObject::kStApplyParity) != parityBit;
  };
  const auto markDone = [parityBit](GameObject* o) {
    o->statusFlags = (o->statusFlags & ~GameObject::kStApplyParity) | parityBit;
  };
  for (u32 i = 0; i < ObjectCount(); ++i) {
    if (GameObject* o = ObjectAt(i))
      o->statusFlags = (o->statusFlags & ~GameObject::kStApplyParity) | (parityBit ^ GameObject::kStApplyParity);
  }
  for (u32 i = 0; i < ObjectCount();) {
    GameObject* o = ObjectAt(i);
    if (!o) {
      ++i;
      continue;
    }
    if (o->statusFlags & kStInitialDone) {
      markDone(o);
      ++i;
      continue;
    }
    if (!isDue(o) && !(o->statusFlags & kStRestorePending)) {
      ++i;
      continue;
    }
    GameObject* top = o;
    for (u32 steps = 0; steps < kMaxFatherClimb; ++steps) {
      GameObject* father = top->GetInitialFather();
      if (!father || !(father->statusFlags & GameObject::kStPostLoadResolved)) break;
      if (!isDue(father) && !(father->statusFlags & kStRestorePending)) break;
      top = father;
    }
    top->statusFlags &= ~kStRestorePending;
    markDone(top);
    top->RestoreInitialTransform();
    if (top == o) ++i;
  }
  for (u32 i = 0; i < ObjectCount(); ++i)
    if (GameObject* o = ObjectAt(i)) o->statusFlags |= kStRestorePending;
}

void GameObject::PostLoadResolve() {
  if (statusFlags & kStPostLoadResolved) return;
  statusFlags |= kStPostLoadResolved;
  // Failed loads and modifiers that resolve to nothing leave null slots: they go, the
  // order of the others kept.
  const auto dropNullSlots = [this] {
    u32 kept = 0;
    for (u32 i = 0; i < modifierCount; ++i)
      if (modifiers[i]) modifiers[kept++] = modifiers[i];
    modifierCount = kept;
    ClearTypeCache();
  };
  dropNullSlots();
  InitFather();
  // The loading offset moves the objects placed in the world. A child attached to a
  // father keeps its transform relative to it and moves along with it; a detached child,
  // a child of an empty shell and one whose father names nothing are placed in the world.
  if (world && transforms && !HasAttachedFather()) {
    const mth::Vector3 offset = world->loadingOffset;
    for (u32 i = 0; i < TransformBlockCount(); ++i) transforms[i].position = transforms[i].position + offset;
    loadingOffsetApplied = true;
  }
  for (u32 i = 0; i < modifierCount; ++i)
    if (modifiers[i]) {
      GameObject::ReferringFile file(key);
      modifiers[i]->PostLoadResolve();
    }
  dropNullSlots();
}

void GameObject::PostLoadInit() {
  for (u32 i = 0; i < modifierCount; ++i)
    if (modifiers[i]) modifiers[i]->PostLoadInit();
}

void GameObject::PostLoadLink() {
  for (u32 i = 0; i < modifierCount; ++i)
    if (modifiers[i]) modifiers[i]->PostLoadLink();
}

void GameObject::PostLoadFinish() {
  for (u32 i = 0; i < modifierCount; ++i)
    if (modifiers[i]) modifiers[i]->PostLoadFinish();
}

// --- Searching the loaded worlds ---------------------------------------------------------

Modifier* WorldManager::FindModifierById(u32 type, s16 id) {
  for (u32 w = worlds.Count(); w-- > 0;) {
    const World* world = static_cast<const World*>(worlds[w]);
    if (!world) continue;
    if (Modifier* m = world->FindModifierById(type, id)) return m;
  }
  return nullptr;
}

// --- Unlinking and destruction -----------------------------------------------------------

void World::Unlink() {
  WorldManager& manager = WorldManager::Get();
  WorldRenderer& renderer = WorldRenderer::Get();
  const bool locking = manager.GetLoadState() != kLoadStateUnlocked;
  if (locking) {
    manager.LockEngine();
    renderer.Lock();
  }
  for (u32 i = 0; i < ObjectCount(); ++i) {
    if (locking && i && i % kUnlinkYieldEvery == 0) {
      renderer.Unlock();
      manager.UnlockEngine();
      Keel::Sleep(0);
      manager.LockEngine();
      manager.YieldLoader();
      renderer.Lock();
    }
    GameObject* o = ObjectAt(i);
    if (!o) continue;
    o->Unload();
    o->statusFlags &= ~kStLoaded;
  }
  CompactWorldModifiers();
  for (u32 i = 0; i < WorldModifierCount(); ++i) WorldModifierAt(i)->Unlink();
  ReleaseSectors();
  flags |= kFlagUnlinked;
  if (locking) {
    renderer.Unlock();
    manager.UnlockEngine();
  }
}

bool World::ReleaseObjects(bool removeFlag) {
  loa::Interface* preloader = loa::GetInterface();
  WorldRenderer& renderer = WorldRenderer::Get();
  const bool loading = WorldManager::Get().GetLoadState() != 0;
  bool videoUpdated = false;
  // While a load runs the walk holds the renderer lock, dropped around the video
  // module's update every 300 objects so that videos keep playing.
  if (loading) renderer.Lock();
  for (u32 i = 0; i < ObjectCount(); ++i) {
    if (GameObject* o = ObjectAt(i)) {
      *static_cast<GameObject**>(objects.At(i)) = nullptr;
      if (flags & kFlagUnlinked) {
        if (!preloader || preloader->Release(o)) o->Release(false);
      } else {
        o->RemoveFromWorld(removeFlag, false);
      }
    }
    if (loading && (i + 1) % kDestroyVideoEvery == 0) {
      renderer.Unlock();
      RunVideoUpdate();
      videoUpdated = true;
      renderer.Lock();
    }
  }
  if (loading) renderer.Unlock();
  return videoUpdated;
}

bool World::Destroy(bool removeFlag) {
  loa::Interface* preloader = loa::GetInterface();
  if (preloader && !preloader->Release(this)) return false;
  if (QexUserManagerImplementation* users = LifeCycleNotifier()) users->NotifyWorldDestroy(this);
  for (u32 i = 0; i < WorldModifierCount(); ++i)
    if (Modifier* m = WorldModifierAt(i)) m->Destroy(1);
  worldModifiers.Free();

  WorldManager& manager = WorldManager::Get();
  const bool loading = manager.GetLoadState() != 0;
  const bool videoUpdated = ReleaseObjects(removeFlag);
  objects.Free();
  objectRefs.Free();
  extra.Free();
  for (u32 i = 0; i < manager.objects.Count(); ++i) {
    auto* o = static_cast<GameObject*>(manager.objects[i]);
    if (o && (o->statusFlags & GameObject::kStDuplicate) && o->world == this) o->world = nullptr;
  }
  ReleaseSectors();
  const world::Seams& seams = world::GetSeams();
  const bool quitting = seams.appQuitting && seams.appQuitting();
  delete this;
  if (loading && !videoUpdated && !quitting) RunVideoUpdate();
  return true;
}
