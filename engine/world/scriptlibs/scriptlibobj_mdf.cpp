// OBJ_ modifier, duplication, destruction and key functions.
#include "engine/base/loa/interface.h"
#include "engine/world/enginetypes.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/scriptlibs/scriptlibobj.h"
#include "engine/world/scriptlibs/scriptlibobj_internal.h"
#include "engine/world/world.h"
#include "engine/world/worldmanager.h"

namespace objlib {
namespace {

// Adds, merges and removes an object's modifiers, copies or destroys the object, and finds objects
// by key. A new modifier is duplicated for its object and passed to InsertCopy, which puts it in
// the object's list or destroys it; the object's type flags are refreshed at the end. The plain
// merge calls go straight to GameObject. Object copies share DuplicateObject, and key lookups ask
// the loa service, giving null when there is none.
constexpr u32 kActionsType = 15;
constexpr u32 kDuplicateFlags = 1;
// The skeleton copy has to start active for both apply and render, because OBJ_SklMerge switches
// the object's own skeleton off.
constexpr u32 kSkeletonCopyFlags = Modifier::kMerged | Modifier::kActiveApply | Modifier::kActiveRender;
// These are bits 14, 15, 20 and 21 of the status flags.
constexpr u32 kPauseBits = 0x30C000;  // the pause bits a copy takes from its source
constexpr u32 kDynamicKeyTop = 0x2000000;
// Every bit except bit 7 (0x80).
constexpr u32 kRenderRefreshAll = 0xFFFFFF7F;

// Keeps the low 24 bits and sets bit 25, so keys run from 0x2000000 to 0x2FFFFFF. Ids 5 and
// 0x1000005 both become 0x2000005.
u32 DynamicKey(s64 id) { return (static_cast<u32>(id) & 0xFFFFFF) | kDynamicKeyTop; }

// The cast is unchecked, so the key has to name a game object and not another kind of resource.
GameObject* LoadedObject(u32 key) {
  loa::Interface* service = loa::GetInterface();
  return service ? static_cast<GameObject*>(service->ObjectOf(key)) : nullptr;
}

// A copy of the object (an activated instance copy under key, placed at target or where the
// object is), re-initialised at once, with the object's pause bits.
GameObject* DuplicateObject(GameObject* o, const ObjectTransform* target, u32 key) {
  GameObject* copy = o->Duplicate(1, target, true, key);
  // Run before returning, so that the script gets a copy it can use at once. The call names no
  // object and so is not limited to this copy.
  WorldManager::Get().ReinitPendingObjects();
  if (copy) copy->SetStatusFlags(o->statusFlags & kPauseBits, 0);
  return copy;
}

// The prototype's copy for the object inserted by rank; null (the copy destroyed) when the
// list cannot take it.
Modifier* InsertCopy(GameObject* o, Modifier* copy) {
  // Accepting null lets callers pass the result of Duplicate straight in.
  if (!copy) return nullptr;
  if (!o->InsertModifier(copy)) {
    // A refused copy belongs to no list, so it is destroyed here. After a null answer the caller
    // must not touch its own pointer to it.
    copy->Destroy(1);
    return nullptr;
  }
  return copy;
}

// The skeleton index of a modifier that carries one.
void SetSkeletonIndex(Modifier* m, u32 n) {
  // The cast is checked at run time, so a modifier without a skeleton index is left alone.
  if (auto* holder = dynamic_cast<SkeletonUserModifier*>(m)) holder->skeletonIndex = n;
}

}  // namespace
}  // namespace objlib

// ---- Modifiers -------------------------------------------------------------------------

Modifier* OBJ_MdfCreate(GameObject* o, s64 type) {
  Modifier* prototype = EngineTypeTable::GetPrototype(static_cast<u32>(type) & 0xFFFF);
  Modifier* copy = prototype ? prototype->Duplicate(o, objlib::kDuplicateFlags, nullptr) : nullptr;
  if (!copy) return nullptr;
  // Set ahead of the insertion, so the flag is already there when the list receives the copy.
  copy->flags |= Modifier::kRunTime;
  if (!objlib::InsertCopy(o, copy)) return nullptr;
  copy->ForwardSyncRender();
  o->UpdateTypeFlags();
  return copy;
}

Modifier* OBJ_MdfByRankGet(GameObject* o, s64 i) {
  // The range is tested on the 64-bit value before narrowing; otherwise 0x100000000 would turn
  // into rank 0.
  return (i >= 0 && i < static_cast<s64>(o->ModifierCount())) ? o->ModifierAt(static_cast<u32>(i)) : nullptr;
}

s64 OBJ_MdfCountGet(GameObject* o) { return o->ModifierCount(); }
s64 OBJ_MdfCountGetByType(GameObject* o, s64 type) { return o->CountModifiersOfType(static_cast<u32>(type)); }
void OBJ_MdfMerge(GameObject* o, GameObject* source) { o->MergeModifiersFrom(source, false); }

void OBJ_MdfMergeReplace(GameObject* o, GameObject* source) {
  // Has to come first, or the modifiers merged on the next line would be removed again.
  o->RemoveMergedModifiers();
  o->MergeModifiersFrom(source, false);
}

void OBJ_MdfMergeReset(GameObject* o) { o->RemoveMergedModifiers(); }
void OBJ_MdfMergeById(GameObject* o, GameObject* source, s64 type, s64 id) {
  // The id is narrowed to a signed 16-bit value, so 65535 becomes -1. OBJ_MdfMergeRemoveById
  // narrows in the same way, so both calls name the same modifier.
  o->AddModifierFrom(source, static_cast<u32>(type), static_cast<s16>(id));
}
void OBJ_MdfMergeMdf(GameObject* o, Modifier* m) { o->AddModifierCopy(m, false); }
void OBJ_MdfMergeRemoveById(GameObject* o, s64 type, s64 id) {
  o->RemoveMergedModifier(static_cast<u32>(type), static_cast<s16>(id));
}

s64 OBJ_ActMerge(GameObject* o, Modifier* m) {
  // A null m, a failed duplicate and a refused insertion all end as null here and give the answer
  // 0.
  Modifier* copy = objlib::InsertCopy(o, m ? m->Duplicate(o, objlib::kDuplicateFlags, nullptr) : nullptr);
  if (!copy) return 0;
  copy->flags |= Modifier::kMerged;
  copy->Reinit();
  copy->ForwardSyncRender();
  o->UpdateTypeFlags();
  return 1;
}

// Both copies are made before anything changes: when either cannot be made the object
// keeps its skeleton and the answer is 0.
s64 OBJ_SklMerge(GameObject* o, Modifier* skeleton, Modifier* second) {
  Modifier* skeletonCopy = skeleton ? skeleton->Duplicate(o, objlib::kDuplicateFlags, nullptr) : nullptr;
  Modifier* secondCopy = second ? second->Duplicate(o, objlib::kDuplicateFlags, nullptr) : nullptr;
  if (!skeletonCopy || !secondCopy) {
    // Neither copy is in a list yet, so whichever was made has to be destroyed here.
    if (skeletonCopy) skeletonCopy->Destroy(1);
    if (secondCopy) secondCopy->Destroy(1);
    return 0;
  }
  // Done before the new copies go in, since they are flagged as merged too and would be taken out
  // with the old ones.
  o->RemoveMergedModifiers();
  if (Modifier* own = o->FindModifierById(SklModifierBase::kType, 0)) {
    // The object's own skeleton stays in the list and is only switched off. The flags are cleared
    // before the two notifications, so those already see the new state.
    own->flags &= ~(Modifier::kActiveApply | Modifier::kActiveRender);
    own->OnApplyStateChanged(false, false);
    own->OnRenderStateChanged(false);
  }
  skeletonCopy->flags |= objlib::kSkeletonCopyFlags;
  if (!objlib::InsertCopy(o, skeletonCopy)) {
    // InsertCopy has destroyed the skeleton copy by now; the second one was never inserted and is
    // still held here.
    secondCopy->Destroy(1);
    return 0;
  }
  skeletonCopy->Reinit();
  u32 n = 0;
  // The index exists only once the copy is in the list, so it is read after the insertion.
  o->GetModifierIndex(skeletonCopy, &n);
  secondCopy->flags |= Modifier::kMerged;
  if (objlib::InsertCopy(o, secondCopy)) {
    // Stored before Reinit, so that the modifier starts up with the new skeleton.
    objlib::SetSkeletonIndex(secondCopy, n);
    secondCopy->Reinit();
  }
  // A modifier of this type with id 0 is pointed at the new skeleton as well; otherwise it would
  // keep its earlier index.
  if (Modifier* actions = o->FindModifierById(objlib::kActionsType, 0)) {
    objlib::SetSkeletonIndex(actions, n);
    actions->Reinit();
  }
  o->UpdateTypeFlags();
  o->UpdateRenderObjects(objlib::kRenderRefreshAll);
  return 1;
}

// ---- Duplication and destruction -------------------------------------------------------

GameObject* OBJ_Duplicate(GameObject* o) { return objlib::DuplicateObject(o, nullptr, GameObject::kNullKey); }
GameObject* OBJ_DuplicateID(GameObject* o, s64 id) { return objlib::DuplicateObject(o, nullptr, objlib::DynamicKey(id)); }

GameObject* OBJ_DuplicatePosSet(GameObject* o, const ObjVec* p) {
  // Works on a copy of the transform, so the original object does not move.
  ObjectTransform t = objlib::WorldOf(o);
  t.position = *p;
  return objlib::DuplicateObject(o, &t, GameObject::kNullKey);
}

void OBJ_DestroyRequest(GameObject* o) { o->KillAfter(1); }
void OBJ_DestroyWithDelay(GameObject* o, s64 frames) { o->KillAfter(static_cast<u32>(frames) & 0xFFFF); }

// ---- Keys and identity -----------------------------------------------------------------

u32 OBJ_KeyGet(GameObject* o) { return o->key; }
u32 OBJ_GetWorldKey(GameObject* o) { return o->world ? o->world->key : 0; }

// Searches the manager's list in order, skipping empty entries, and takes the first world with the
// key. Only the object's world pointer is changed here.
void OBJ_WorldAssign(GameObject* o, u32 key) {
  WorldManager& manager = WorldManager::Get();
  for (u32 i = 0; i < manager.worlds.Count(); ++i) {
    auto* w = static_cast<World*>(manager.worlds[i]);
    if (w && w->key == key) {
      o->world = w;
      return;
    }
  }
}

// The current object is ignored; the answer depends on the key alone.
s64 OBJ_IsLoaded(GameObject*, u32 key) {
  loa::Interface* service = loa::GetInterface();
  return (service && service->ObjectOf(key)) ? 1 : 0;
}

GameObject* OBJ_DynIDGet(GameObject*, s64 id) { return objlib::LoadedObject(objlib::DynamicKey(id)); }
s64 OBJ_DynIDIsValid(GameObject* o) { return o->transforms != nullptr; }
// A source key of 0 gives null without asking the service, while OBJ_DuplicatedRefGet passes the
// key on as it is.
GameObject* OBJ_OriginalObjGet(GameObject* o) {
  return o->sourceKey ? objlib::LoadedObject(o->sourceKey) : nullptr;
}
GameObject* OBJ_DuplicatedRefGet(GameObject* o) { return objlib::LoadedObject(o->sourceKey); }
u32 OBJ_PrefabGetKey(GameObject*) { return GameObject::kNullKey; }
u32 OBJ_PrefabGetKeyObj(GameObject*) { return GameObject::kNullKey; }
u32 OBJ_GetName(GameObject*) { return 0; }
void DBG_ObjSetType(GameObject*, s64) {}
