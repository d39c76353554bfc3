// Objects' render visibility, culling volumes and sectors, and the once-a-frame
// processing of dirty objects that brings them up to date under one renderer lock.
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"
#include "engine/world/world.h"
#include "engine/world/worldmanager.h"
#include "engine/world/worldrenderer.h"

namespace {

// Brings objects up to date in two connected passes. The dirty loop takes the renderer lock, then
// the dirty lock, and runs each queued object through render refresh, sector refresh and register
// pass in that order. The render refresh derives the visibility bits in statusFlags and rebuilds
// the culling volume, which the sector refresh then uses to query the renderer. A changed sector
// list feeds back into another render refresh. The remaining functions run the per-object modifier
// and view updates, which read the flags but do not touch the dirty queue.
constexpr u32 kSyncInWorldOnly = 0x200;  // mask bit: refresh even outside the world
constexpr u32 kSectorsChanged = 0x101;
constexpr u32 kDirtySectorBits = 0x1 | 0x2 | 0x4;

void SetBit(u32& word, u32 bit, bool on) { word = on ? (word | bit) : (word & ~bit); }

}  // namespace

// Both locks are held for the whole loop, so the list is freed only after each queued entry has
// been handled. Null entries are skipped.
void WorldManager::ProcessDirtyObjects() {
  WorldRenderer& renderer = WorldRenderer::Get();
  renderer.Lock();
  m_DirtyLock.Enter();
  // The count is read on every step: refreshes may queue more objects.
  for (u32 i = 0; i < dirtyObjects.Count(); ++i) {
    auto* object = static_cast<GameObject*>(dirtyObjects[i]);
    if (!object) continue;
    // The mask is copied before the refreshes, so the three tests below work on the bits as they
    // stood on entry.
    const u32 mask = object->dirtyMask;
    // A mask of exactly 1 carries just a sector bit and needs no render refresh here. The register
    // bit is held back so that registration runs last, with the culling volume and sectors already
    // current.
    if (mask > 1) object->UpdateRenderObjects(mask & ~Modifier::kSyncRegister);
    if (mask & kDirtySectorBits) object->UpdateSectors();
    if (mask & Modifier::kSyncRegister) object->UpdateRenderObjects(Modifier::kSyncRegister);
    object->dirtyMask = 0;
  }
  dirtyObjects.Free();
  renderer.Unlock();
  m_DirtyLock.Leave();
}

void GameObject::UpdateRenderObjects(u32 mask) {
  if (!(statusFlags & kStInWorld) && !(mask & kSyncInWorldOnly)) return;
  if (mask & Modifier::kSyncRegister) {
    // An object without an owner group starts out visible in both kinds; the tests below can only
    // take visibility away.
    bool visible = true, visibleKind0 = true, special = false;
    if (ownerGroup) {
      const GameObject* owner = ownerGroup->OwnerObject();
      const bool active = (ownerGroup->flags & Modifier::kActiveRender) != 0;
      // An inactive group or a missing owner object hides the object in both kinds; otherwise each
      // kind follows the owner's own bit.
      visible = active && owner && (owner->statusFlags & kStVisible);
      visibleKind0 = active && owner && (owner->statusFlags & kStVisibleKind0);
    }
    if (!(controlFlags & kCtlRender) && !(WorldManager::Get().flags & WorldManager::kFlagRenderWithoutControl))
      visible = visibleKind0 = false;
    if (statusFlags & (kStRenderPaused0 | kStRenderPaused1)) visible = visibleKind0 = false;
    // Special rendering takes over the result of kind 0 and switches both ordinary kinds off. This
    // follows the pause test, so a paused object gets no special visibility either.
    if (controlFlags & kCtlSpecialRender) {
      special = visibleKind0;
      visible = visibleKind0 = false;
    }
    // An attached child is never more visible than its carrier, and an attachment modifier that is
    // not render-active hides it altogether.
    if ((statusFlags & kStAttachedChild) && attachment && attachment->carrier) {
      const GameObject* carrier = attachment->carrier;
      visible = visible && (carrier->statusFlags & kStVisible);
      visibleKind0 = visibleKind0 && (carrier->statusFlags & kStVisibleKind0);
      if (attachment->modifier && !(attachment->modifier->flags & Modifier::kActiveRender))
        visible = visibleKind0 = false;
    }
    if (world && (world->flags & ::World::kFlagHidden)) {
      visibleKind0 = false;
      statusFlags &= ~kStVisible;
    } else {
      SetBit(statusFlags, kStVisible, visible);
    }
    SetBit(statusFlags, kStVisibleKind0, visibleKind0);
    SetBit(statusFlags, kStSpecialVisible, special);
  }
  // A modifier may change the list while it synchronises: the count is read each step.
  for (u32 i = 0; i < modifierCount; ++i) modifiers[i]->SyncRender(mask);
  // Without the refresh bit the existing culling volume is kept, reference included.
  if (!(mask & Modifier::kSyncRefresh)) return;

  // The culling volume: the first modifier volume is borrowed; later finite ones are
  // merged into one box of the union of their local bounds; an infinite one wins.
  if (cullingVolume) cullingVolume->Release();
  cullingVolume = nullptr;
  // True while cullingVolume is a box made here. Only such a box may be rewritten in place; a
  // borrowed volume still belongs to a modifier, and changing it would alter that modifier's
  // bounds.
  bool merged = false;
  for (u32 i = 0; i < modifierCount; ++i) {
    auto* volume = static_cast<BoundingVolume*>(modifiers[i]->GetCullingData());
    if (!volume) continue;
    if (!cullingVolume) {
      // The object holds its own reference, which balances the Release at the next rebuild.
      volume->AddRef();
      cullingVolume = volume;
      continue;
    }
    if (cullingVolume->GetKind() == BoundingVolume::kInfinite) continue;
    if (volume->GetKind() == BoundingVolume::kInfinite) {
      cullingVolume->Release();
      volume->AddRef();
      cullingVolume = volume;
      merged = false;
      continue;
    }
    // For example, local x ranges 0 to 2 and 1 to 5 merge into 0 to 5.
    mth::Bounds current, added;
    cullingVolume->GetLocalBounds(current);
    volume->GetLocalBounds(added);
    current.Merge(added);
    if (merged) {
      cullingVolume->SetFromBounds(current);
      continue;
    }
    // Without a box from the pool the borrowed volume stays.
    if (OOBox* box = NewPooledVolume<OOBox>(current)) {
      cullingVolume->Release();
      // Stored without AddRef: the reference that comes with the new box becomes the object's.
      cullingVolume = box;
      merged = true;
    }
  }
}

// Works out the sector list from a renderer query, applies the object's exceptions, and stores it
// only when it differs. Attached children and objects outside the world keep the list they have.
void GameObject::UpdateSectors() {
  if (!(statusFlags & kStInWorld) || (statusFlags & kStAttachedChild)) return;
  constexpr u32 kMax = WorldRenderer::kMaxSectors;
  u16 list[kMax] = {};
  u32 count = 0;
  // With no query mask, or with an infinite volume, no query runs and count stays 0, so only
  // exceptions can add sectors.
  if (sectorQueryMask) {
    WorldRenderer& renderer = WorldRenderer::Get();
    if (!cullingVolume) {
      count = renderer.QueryPoint(sectorQueryMask, *GetPosition(), list, kMax);
    } else if (cullingVolume->GetKind() != BoundingVolume::kInfinite) {
      const ObjectTransform& transform = *GetWorldTransform();
      if (controlFlags & kCtlQueryTransformedVolume) {
        mth::Matrix44 matrix;
        transform.ToMatrix(matrix);
        AABox worldBox;
        cullingVolume->TransformToBox(matrix, worldBox);
        count = renderer.QueryVolume(sectorQueryMask, worldBox, list, kMax);
      } else {
        count = renderer.QueryVolumeWithTransform(sectorQueryMask, transform, *cullingVolume, list, kMax);
      }
    }
    if (count > kMax) count = kMax;
  }
  const WorldManager& manager = WorldManager::Get();
  for (u32 e = 0; sectorExceptions && e < sectorExceptionCount; ++e) {
    // A positive entry adds its sector and a negative one removes it, in list order: -5 followed
    // by 5 leaves sector 5 at the end.
    const s32 entry = sectorExceptions[e];
    const u32 sector = static_cast<u32>(entry < 0 ? -entry : entry);
    // Entries come from object files: only sector numbers 1 to 255 mean anything.
    if (sector == 0 || sector >= WorldManager::kSectorCount) continue;
    if (entry < 0) {
      // Compacts in place and keeps the order: {3, 5, 7} with entry -5 becomes {3, 7}.
      u32 kept = 0;
      for (u32 i = 0; i < count; ++i)
        if (list[i] != sector) list[kept++] = list[i];
      count = kept;
      continue;
    }
    bool present = false;
    for (u32 i = 0; i < count && !present; ++i) present = list[i] == sector;
    // A sector is added only if there is room, it is not listed yet and some world owns it.
    if (count < kMax && !present && manager.sectorTable[sector]) list[count++] = static_cast<u16>(sector);
  }
  // An object in no sector is stored as being in sector 0, so the list is never empty.
  if (count == 0) {
    list[0] = 0;
    count = 1;
  }
  // The comparison depends on order, so {3, 5} against {5, 3} counts as a change.
  bool same = count == sectorCount;
  for (u32 i = 0; i < count && same; ++i) same = sectors[i] == list[i];
  if (same) return;
  SetSectors(list, count);
  UpdateRenderObjects(kSectorsChanged);
}

void GameObject::SetSectors(const u16* list, u32 count) {
  constexpr u32 kMax = sizeof(sectors) / sizeof(sectors[0]);
  if (count > kMax) count = kMax;
  // Unused places are zeroed, so no sector of a longer earlier list lingers behind the count.
  for (u32 i = 0; i < kMax; ++i) sectors[i] = i < count ? list[i] : 0;
  sectorCount = static_cast<u8>(count);
}

void GameObject::UpdateModifiers(bool checkActivity) {
  // The matrix is refreshed before the activity test, so it is current even for an object whose
  // modifiers are then skipped.
  UpdateWorldMatrix(false, false);
  if (checkActivity && !WorldManager::Get().UpdateObjectSectorActivity(this)) return;
  constexpr u32 kUpdated = Modifier::kActiveApply | Modifier::kHasUpdate;
  for (u32 i = 0; i < modifierCount; ++i) {
    Modifier* m = modifiers[i];
    // Both bits are required; a modifier with only one of them is passed over.
    if ((m->flags & kUpdated) != kUpdated) continue;
    m->owner = this;
    m->Update();
  }
}

void GameObject::UpdateViews() {
  // The control flag is read again on each step, so a view update that clears it ends the loop.
  for (u32 i = 0; i < modifierCount && (controlFlags & kCtlApplyState); ++i)
    if (modifiers[i]->flags & Modifier::kActiveApply) modifiers[i]->UpdateView();
}
