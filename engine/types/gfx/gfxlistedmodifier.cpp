/*
 * Keeps a modifier's scene object on or off the renderer's list of simulated objects and hands
 * over the multi-material a load delivers. An apply-state change and the membership update each
 * end in SetListed, which does nothing without a renderer, a list or an object. A material goes
 * from RequestMultiMaterial into the pending slot and from there, in ResolvePendingMaterial, to
 * the scene object, which takes over the use the slot stood for.
 */
#include "engine/types/gfx/gfxlistedmodifier.h"

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/rendering2d/rx3_pointerlist.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "engine/base/big/refserializer.h"
#include "engine/world/gameobject.h"
#include "keel/memory/ref32.h"

void GfxListedModifier::SetListed(RX3_SceneObject* object, bool listed) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_PointerList* list = renderer ? renderer->GetSimulatedObjects() : nullptr;
  if (!list || !object) return;
  renderer->LockRenderer();
  if (listed) {
    list->FindOrAppend(object);
  } else {
    list->Remove(object);
  }
  renderer->UnlockRenderer();
}

bool GfxListedModifier::IsListed(const RX3_SceneObject* object) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_PointerList* list = renderer ? renderer->GetSimulatedObjects() : nullptr;
  if (!list || !object) return false;
  renderer->LockRenderer();
  bool found = false;
  // The scan stays under the lock so that the list can't change while it is being indexed.
  for (u32 i = 0; i < list->Count() && !found; ++i) found = (*list)[i] == object;
  renderer->UnlockRenderer();
  return found;
}

void GfxListedModifier::OnApplyStateChanged(bool state, bool check) {
  GameObject* object = OwnerObject();
  if (check && (!object || !(object->controlFlags & GameObject::kCtlApplyState))) return;
  // Without an owner an unchecked change still goes through, while a checked one has already
  // returned above.
  if (!check && object && (object->statusFlags & GameObject::kStSuspended)) return;
  SetListed(ListedObject(), state);
}

void GfxListedModifier::UpdateListMembership() {
  GameObject* object = OwnerObject();
  const bool listed = object && (object->controlFlags & GameObject::kCtlApplyState) && (flags & kActiveApply);
  SetListed(ListedObject(), listed);
}

void GfxListedModifier::LeaveRenderer() {
  RX3_SceneObject* object = ListedObject();
  if (!object) return;
  if (RX3_VisibilityManager* manager = RX3_VisibilityManager::Current()) {
    manager->SetObjectVolumes(object, nullptr, 0);
    manager->RemoveFrameObject(object);
  }
  SetListed(object, false);
}

void GfxListedModifier::RequestMultiMaterial(u32 key, u32* slot) {
  if (key == NullResourceKey || !slot) return;
  if (loa::Interface* service = loa::GetInterface()) {
    // The service may fill the slot after this call has returned, so the slot must outlive the
    // request.
    service->Request(key, slot, &RX3_LoadMultiMaterialSlot, NullResourceKey, 1);
  } else {
    *slot = Keel::ToRef32(LoadMultiMaterialReference(key));
  }
}

RX3_MaterialSet* GfxListedModifier::SetForIndex(RX3_MultiMaterial* multiMaterial, u16 index) {
  // A count of 0 has to return here, since count - 1 would wrap. With 4 sets last is 3: index 2
  // gives set 2, index 9 gives set 3.
  if (!multiMaterial || index == 0xFFFF || !multiMaterial->GetCount()) return nullptr;
  const u32 last = multiMaterial->GetCount() - 1u;
  return multiMaterial->GetSet(index < last ? index : last);
}

void GfxListedModifier::TakeSetPasses(RX3_SceneObject& object, const RX3_MaterialSet* set) {
  if (set) object.SetPassMask(set->m_BatchWord);
}

bool GfxListedModifier::DestroyLastUse(u32 flag) {
  // Without a loading service no uses are counted and the first call already tears down.
  if (loa::Interface* service = loa::GetInterface())
    if (!service->Release(this)) return false;  // still used elsewhere
  LeaveRenderer();
  Modifier::Destroy(flag);
  return true;
}

void GfxListedModifier::ReleasePendingMaterial() {
  if (!m_PendingMaterial) return;
  RX3_MultiMaterial::Release(static_cast<RX3_MultiMaterial*>(Keel::FromRef32(m_PendingMaterial)));
  m_PendingMaterial = 0;
}

void GfxListedModifier::ResolvePendingMaterial(RX3_SceneObject& object) {
  if (m_PendingMaterial) {
    auto* delivered = static_cast<RX3_MultiMaterial*>(Keel::FromRef32(m_PendingMaterial));
    // Emptying the slot makes a second resolve keep the override and stops ReleasePendingMaterial
    // from dropping the same use again.
    m_PendingMaterial = 0;
    if (RX3_MultiMaterial* previous = object.GetOverride()) RX3_MultiMaterial::Release(previous);
    object.SetMultiMaterial(delivered);
  }
  if (RX3_MultiMaterial* multiMaterial = object.GetOverride()) multiMaterial->Prepare(nullptr);
}

bool GfxListedModifier::LoadAtOnce(void* newOwner, u32 key, void** slot, loa::Loader loader) {
  // Whether anything was loaded shows in the slot alone; the result is true either way.
  LoadInPlace(newOwner, key, slot, loader);
  return true;
}
