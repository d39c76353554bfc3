/*
 * Runs a particle effect on a game object: a ParModifier owns an array of sub-effects, each
 * wrapping a particle system and holding a use of its model. After loading, PostLoadResolve binds
 * the models through SetModel, and RebuildSlots enters the bound systems into the visual's slot
 * table, from which they are drawn. SyncRender then carries material, transform and visibility
 * changes to the scene objects. The array and its count must stay in step with the visual's slots,
 * so resizing goes through SetSubEffectCount. Restart resets a system and looks up its transfer
 * targets, which may sit in other modifiers of the same owner.
 */
#include "engine/types/par/parmodifier.h"

#include <cstring>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_vertexformat.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/visuals/rx3_visual.h"
#include "engine/base/math/bounding/boundingkinds.h"
#include "engine/base/math/tables.h"
#include "engine/base/math/transform.h"
#include "engine/base/memory/allocator.h"
#include "engine/types/par/parlibrary.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"

namespace {

// The PAR modifier of an object with the given id; null when there is none.
ParModifier* ParModifierOfObject(GameObject* object, u32 id) {
  if (!object) return nullptr;
  // The lookup takes a 16-bit id, so the upper half of the argument is dropped. The type is tested
  // again below because the downcast depends on it.
  Modifier* found = object->FindModifierById(ParModifier::kType, static_cast<s16>(id));
  return found && found->IsType(ParModifier::kType) ? static_cast<ParModifier*>(found) : nullptr;
}

void ParReleaseModel(ParticleAnimationModel* model) {
  if (model) model->Release();
}

}  // namespace

// ---------------------------------------------------------------- sub-effects

ParSubEffect::ParSubEffect(ParModifier* owner) : m_Owner(owner), m_System(owner ? &owner->Visual() : nullptr) {}

// A sub-effect can hold two uses, one for a delivered but unbound model and one for the bound
// model. Destroy clears both fields, so deleting after it releases nothing twice.
ParSubEffect::~ParSubEffect() {
  ReleasePendingModel();
  ParReleaseModel(m_Model);
}

// Zeroing the reference after the release makes a second call harmless, which matters because both
// Destroy and the destructor come here.
void ParSubEffect::ReleasePendingModel() {
  if (!m_PendingModel) return;
  ParReleaseModel(static_cast<ParticleAnimationModel*>(Keel::FromRef32(m_PendingModel)));
  m_PendingModel = 0;
}

// Binds a model and settles who owns its use: with takeUse the sub-effect adds one of its own,
// without it the caller's use passes over. The system lets go of the old model before that model's
// use is dropped. Setting the same model again still rebinds and restarts. Null is ignored, so
// this cannot unbind.
void ParSubEffect::SetModel(ParticleAnimationModel* model, bool takeUse) {
  if (!model) return;
  if (model != m_Model) {
    m_System.ReleaseModel();
    ParReleaseModel(m_Model);
    if (takeUse)
      if (loa::Interface* service = loa::GetInterface()) service->AddRef(model);
    m_Model = model;
  } else if (!takeUse) {
    ParReleaseModel(model);  // the use handed over is one too many
  }
  // Model pointer, multi-material, texture, binding words and the per-record counts, then
  // the buffers sized for the model.
  m_System.BindGenerator(model);
  m_System.RebuildModelBuffers();
  if (m_Owner) AttachDrawParts();
  Restart();
}

// Puts the system back to its initial state and resolves the transfer targets anew. With
// transferMdfId 7 and transferSubEffect 2, the owner's PAR modifier 7 is looked up, then the
// sub-effect with id 2 inside it. A missing modifier clears the target. Without a model the reset
// still happens, but the targets stay as they were.
void ParSubEffect::Restart() {
  m_System.generator = m_Model;
  m_System.ResetToInitial();
  if (!m_Model) return;
  GameObject* object = m_Owner ? m_Owner->OwnerObject() : nullptr;
  for (u32 i = 0; i < ParticleAnimationModel::kTransferSlots; ++i) {
    ParModifier* target = ParModifierOfObject(object, m_Model->transferMdfId[i]);
    m_TransferTargets[i] = target;
    if (!target) {
      m_System.SetTransferTarget(i, nullptr);
      continue;
    }
    // A modifier without that sub-effect leaves the previous target.
    if (ParSubEffect* sub = target->FindSubEffectById(m_Model->transferSubEffect[i]))
      m_System.SetTransferTarget(i, &sub->System());
  }
}

void ParSubEffect::AttachDrawParts() {
  RX3_SceneObject* object = m_Owner ? &m_Owner->SceneObject() : nullptr;
  for (u32 i = 0; i < m_System.meshSlotCount; ++i) m_System.AttachDrawPart(i, object);
}

// The owner's world transform goes to the particle system, while the mesh parts get the identity,
// so they add no placement of their own.
void ParSubEffect::SyncTransform() {
  GameObject* object = m_Owner ? m_Owner->OwnerObject() : nullptr;
  if (const ObjectTransform* world = object ? object->GetWorldTransform() : nullptr) m_System.SetWorldTransform(*world);
  for (u32 i = 0; i < m_System.meshSlotCount; ++i)
    if (RX3_SceneObject* part = m_System.meshSlotObjects ? m_System.meshSlotObjects[i] : nullptr)
      part->SetMatrixFromTransform(mth::IdentityTransform);
}

// Keeps m_PartFormats parallel to the mesh slots, with null where a part has no visual or no
// format table exists. The flags accumulate along the loop: parts with flags 1 and 4 look up
// formats for 1 and then 5.
void ParSubEffect::RefreshMaterial() {
  if (!m_Model) return;
  m_PartFormats.assign(m_System.meshSlotCount, nullptr);
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_VertexFormatCache* table = renderer ? renderer->GetVertexFormats() : nullptr;
  u32 bits = 0;
  for (u32 i = 0; i < m_System.meshSlotCount; ++i) {
    RX3_SceneObject* part = m_System.meshSlotObjects ? m_System.meshSlotObjects[i] : nullptr;
    RX3_Visual* visual = part ? part->GetVisual() : nullptr;
    if (!visual) continue;
    bits |= visual->GetMaterialFlags(part->GetMultiMaterial(), part);
    m_PartFormats[i] = table ? table->FindOrCreate(bits) : nullptr;
  }
}

// The system is reset while the model is still held, and the use is dropped afterwards. With
// deleteSelf false the emptied object remains and the caller still owns it.
void ParSubEffect::Destroy(bool deleteSelf) {
  m_System.Reset();
  ReleasePendingModel();
  ParReleaseModel(m_Model);
  m_Model = nullptr;
  if (deleteSelf) delete this;
}

// Switches the drawn flag in the live flags, and with alsoInitial in the initial ones too, so that
// the choice outlasts a Restart. Nothing happens when the live flag already has the wanted value.
void ParSubEffect::SetEnabled(bool on, bool alsoInitial) {
  if (((m_System.flags & kFlagDrawn) != 0) == on) return;
  if (on) {
    m_System.flags |= kFlagDrawn;
    if (alsoInitial) m_System.initialFlags |= kFlagDrawn;
  } else {
    m_System.flags &= ~kFlagDrawn;
    if (alsoInitial) m_System.initialFlags &= ~kFlagDrawn;
  }
  // Mesh particles draw through scene objects of their own: the owner refreshes them.
  if (!m_Model || m_Model->renderFamily != 2) return;
  GameObject* object = m_Owner ? m_Owner->OwnerObject() : nullptr;
  if (!object || (object->dirtyMask & Modifier::kSyncRegister)) return;
  // A zero mask means the object is not queued yet, so this test has to precede setting the bit;
  // otherwise the object would be marked but never pushed.
  if (object->dirtyMask == 0) WorldManager::Get().PushDeferred(object);
  object->dirtyMask |= Modifier::kSyncRegister;
}

// Only the value 1 switches on; 0, 2 or anything else switches off. Changes are posted to the
// system instead of being written into its flags as SetEnabled does, and nothing is posted if the
// flag already matches. When switching on, the draw part refresh is posted ahead of the flag.
void ParSubEffect::SetEmitting(u32 on) {
  if (on == 1) {
    if (m_System.flags & kFlagEmitting) return;
    m_System.PostRefreshDrawParts();
    m_System.PostFlags(kFlagEmitting, 0);
  } else if (m_System.flags & kFlagEmitting) {
    m_System.PostFlags(0, kFlagEmitting);
  }
}

// Follows the same on and off rule as SetEmitting, without the draw part refresh.
void ParSubEffect::SetOption400(u32 on) {
  if (on == 1) {
    if (!(m_System.flags & kFlag400)) m_System.PostFlags(kFlag400, 0);
  } else if (m_System.flags & kFlag400) {
    m_System.PostFlags(0, kFlag400);
  }
}

// ---------------------------------------------------------------- the modifier

ParModifier::ParModifier() {
  typeIndex = kType;
  // The scene object's defaults, which the files' fields replace.
  RX3_SceneObject& object = SceneObject();
  object.SetDrawOrder(kDefaultDrawOrder);
  object.SetByteParameter(1);
  object.SetRenderMask(kDefaultRenderMask);
}

// After Destroy the count is 0 and this loop is idle. It does the work for modifiers that end
// without Destroy, such as the prototype on the stack in LoadParObject.
ParModifier::~ParModifier() {
  for (u32 i = 0; i < m_SubEffectCount; ++i)
    if (m_SubEffects[i]) m_SubEffects[i]->Destroy(true);
  mem::AllocatorFree(m_SubEffects);
}

Modifier* ParModifier::CreatePrototype(u32) { return new ParModifier; }

void ParModifier::RegisterScriptLibrary() { RegisterParLibrary(); }

// Reuses existing when given, which must already be a ParModifier since the cast is unchecked.
// Nothing of this object's own state is copied; Duplicate adds that.
Modifier* ParModifier::Create(void* newOwner, Modifier* existing) {
  auto* instance = static_cast<ParModifier*>(existing);
  if (!instance) instance = new ParModifier;
  if (!instance) return nullptr;
  instance->owner = newOwner;
  instance->AttachDrawParts();
  return instance;
}

// Caps the count at kMaxSubEffects and keeps the surviving entries at their indices. Growing from
// 3 to 5 copies entries 0 to 2 and leaves 3 and 4 null; shrinking from 5 to 2 destroys 4, 3 and 2
// in that order and keeps the array. If the allocation fails, the old array and count stay as they
// are.
void ParModifier::SetSubEffectCount(u32 n) {
  if (n > kMaxSubEffects) n = kMaxSubEffects;
  if (n == m_SubEffectCount) return;
  if (n > m_SubEffectCount) {
    auto* grown = static_cast<ParSubEffect**>(mem::AllocatorAlloc(n * sizeof(ParSubEffect*), 16));
    if (!grown) return;
    std::memset(static_cast<void*>(grown), 0, n * sizeof(ParSubEffect*));
    if (m_SubEffects) std::memcpy(static_cast<void*>(grown), m_SubEffects, m_SubEffectCount * sizeof(ParSubEffect*));
    mem::AllocatorFree(m_SubEffects);
    m_SubEffects = grown;
  } else {
    for (u32 i = m_SubEffectCount; i-- > n;) {
      ParSubEffect* sub = m_SubEffects[i];
      // The slot and the current pointer are cleared before the sub-effect is destroyed, so
      // neither is left pointing at freed memory.
      m_SubEffects[i] = nullptr;
      if (sub == m_CurrentSubEffect) m_CurrentSubEffect = nullptr;
      if (sub) sub->Destroy(true);
    }
    if (n == 0) {
      mem::AllocatorFree(m_SubEffects);
      m_SubEffects = nullptr;
    }
  }
  m_SubEffectCount = n;
  m_Visual.SetSlotCount(n);
}

// Fills a slot that SetSubEffectCount has already made and destroys any occupant. Passing kFreeId
// asks for the lowest unused id from 1 up: with 1, 2 and 4 taken it picks 3. The occupant still
// counts as taken during the search, and if no id is free the new sub-effect keeps kFreeId.
ParSubEffect* ParModifier::CreateSubEffect(u32 index, u8 id) {
  if (index >= m_SubEffectCount) return nullptr;
  if (id == ParSubEffect::kFreeId) {
    id = ParSubEffect::kFreeId;
    for (u32 candidate = 1; candidate < ParSubEffect::kFreeId; ++candidate) {
      if (!FindSubEffectById(candidate)) {
        id = static_cast<u8>(candidate);
        break;
      }
    }
  }
  auto* sub = new ParSubEffect(this);
  sub->m_Id = id;
  if (m_SubEffects[index]) m_SubEffects[index]->Destroy(true);
  m_SubEffects[index] = sub;
  RefreshMaterial();
  // This mask has every bit set except 0x80.
  SyncRender(0xFFFFFF7Fu);
  return sub;
}

// Compares the low 8 bits, so 0x102 finds id 2. With duplicate ids the lowest index wins.
ParSubEffect* ParModifier::FindSubEffectById(u32 id) const {
  const u8 wanted = static_cast<u8>(id);
  for (u32 i = 0; i < m_SubEffectCount; ++i)
    if (m_SubEffects[i] && m_SubEffects[i]->m_Id == wanted) return m_SubEffects[i];
  return nullptr;
}

// Slot indices match sub-effect indices, and a sub-effect without a model leaves a null slot.
// Three sub-effects with the middle one unbound give system, null, system and an active count of
// 2. Call it again whenever a model is bound or a sub-effect replaced, or the table goes stale.
void ParModifier::RebuildSlots() {
  m_Visual.SetSlotCount(m_SubEffectCount);
  u32 active = 0;
  for (u32 i = 0; i < m_SubEffectCount; ++i) {
    ParSubEffect* sub = m_SubEffects[i];
    RX3_ParticleSystem* system = sub && sub->GetModel() ? &sub->System() : nullptr;
    m_Visual.SetSystem(i, system);
    if (system) ++active;
  }
  m_Visual.SetActiveSlotCount(active);
  SceneObject().RefreshMaterials();
}

void ParModifier::AttachDrawParts() {
  for (u32 i = 0; i < m_SubEffectCount; ++i)
    if (m_SubEffects[i]) m_SubEffects[i]->AttachDrawParts();
  m_Visual.InitDrawObject();
}

// Each tested bit triggers its own step, so callers can combine them freely. Mesh particles have
// scene objects of their own, so material refreshes must visit those parts as well as the
// modifier's object.
void ParModifier::SyncRender(u32 mask) {
  RX3_SceneObject& object = SceneObject();
  if (mask & kSyncRefreshThird) {
    for (u32 i = 0; i < m_SubEffectCount; ++i) {
      ParSubEffect* sub = m_SubEffects[i];
      if (!sub) continue;
      RX3_ParticleSystem& system = sub->System();
      for (u32 p = 0; p < system.meshSlotCount; ++p)
        if (RX3_SceneObject* part = system.meshSlotObjects ? system.meshSlotObjects[p] : nullptr) part->RefreshMaterials();
    }
    object.RefreshMaterials();
  }
  GameObject* ownerObject = OwnerObject();
  if (mask & kSyncTransform) {
    for (u32 i = 0; i < m_SubEffectCount; ++i)
      if (m_SubEffects[i]) m_SubEffects[i]->SyncTransform();
    if (const ObjectTransform* world = ownerObject ? ownerObject->GetWorldTransform() : nullptr)
      object.SetMatrixFromTransform(*world);
  }
  if (mask & kSyncRegister) {
    // Visible needs kActiveRender plus either the world-level flag or an owner whose status says
    // it is visible. Without an owner the result goes unused and the volumes are cleared.
    const bool visible = (flags & kActiveRender) &&
                         ((flags & kWorldLevel) || (ownerObject && (ownerObject->statusFlags & GameObject::kStVisibleKind0)));
    if (ownerObject) {
      m_Visual.SetVolumes(visible, ownerObject->sectors, ownerObject->sectorCount);
    } else {
      m_Visual.SetVolumes(false, nullptr, 0);
    }
    // Objects entering a world register here without a Reinit: the list follows the same
    // rule, and the scene object takes its per-frame flag, so that the visual prepares its
    // draw every frame and not once.
    if (!(object.GetFlags() & RX3_Object::kFlagPerFrame)) object.UpdatePerFrameFlag();
    UpdateListMembership();
  }
}

void* ParModifier::GetCullingData() { return SceneObject().GetBoundingVolume(); }

void ParModifier::RefreshMaterial() {
  for (u32 i = 0; i < m_SubEffectCount; ++i)
    if (m_SubEffects[i]) m_SubEffects[i]->RefreshMaterial();
}

// Here n counts the multi-materials found, not the sub-effects. If sub-effect 0 has no model and 1
// and 2 have materials, n = 1 returns that of sub-effect 2.
RX3_MultiMaterial* ParModifier::GetMultiMaterial(u32 n) const {
  for (u32 i = 0; i < m_SubEffectCount; ++i) {
    const ParSubEffect* sub = m_SubEffects[i];
    RX3_MultiMaterial* multiMaterial = sub && sub->GetModel() ? sub->GetModel()->GetMultiMaterial() : nullptr;
    if (!multiMaterial) continue;
    if (n == 0) return multiMaterial;
    --n;
  }
  return nullptr;
}

void ParModifier::Update() {
  // The box of the systems' models, handed to the volumes when it changed.
  m_Visual.UpdateBounds();
  m_Visual.PushBounds();
}

// Refreshes the bounds itself, so the answer does not depend on Update having run. The local box
// is turned into world space through the owner; without an owner the identity leaves it where it
// is. A non-zero flag is refused and out stays untouched.
bool ParModifier::GetGlobalBoundingBox(mth::Bounds& out, u32 flag) {
  if (flag) return false;
  m_Visual.UpdateBounds();
  OOBox box(m_Visual.GetBounds());
  mth::Matrix44 world;
  world.SetIdentity();
  if (GameObject* object = OwnerObject()) object->GetWorldTransform()->ToMatrix(world);
  box.GetWorldBounds(world, out);
  return true;
}

// The sub-effects restart before the slot table is rebuilt from them, and list membership is
// settled last.
void ParModifier::Reinit() {
  Modifier::Reinit();
  m_Visual.ResetPreviousPosition();
  m_Visual.SetBoundsChangedFlag(1);
  for (u32 i = 0; i < m_SubEffectCount; ++i)
    if (m_SubEffects[i]) m_SubEffects[i]->Restart();
  RX3_SceneObject& object = SceneObject();
  object.Rebuild();
  m_Visual.SetDirty(&object);
  RebuildSlots();
  m_Visual.SetBoundsUpdateFlag(1);
  UpdateListMembership();
}

// Makes a copy with sub-effects and systems of its own that share the source's models. The count
// is set first because CreateSubEffect refuses an index beyond it, and empty slots stay empty.
Modifier* ParModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<ParModifier*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  CopyBaseTo(copy, newOwner);
  if (m_SubEffectCount) {
    copy->SetSubEffectCount(m_SubEffectCount);
    for (u32 i = 0; i < m_SubEffectCount; ++i) {
      const ParSubEffect* source = m_SubEffects[i];
      if (!source) continue;
      ParSubEffect* sub = copy->CreateSubEffect(i, source->m_Id);
      if (!sub) continue;
      // State is copied before the model is bound; the offset and flags follow SetModel so that
      // its restart cannot override them.
      sub->System().CopyStateFrom(source->System());
      sub->SetModel(source->GetModel());
      sub->m_RayCastObject = source->m_RayCastObject;
      sub->System().offsetTransform = source->System().offsetTransform;
      // Binding restarted the copy from its initial flags.
      sub->System().flags = source->System().flags;
    }
  }
  copy->m_Visual.CopyFrom(m_Visual);
  copy->m_GlobalScale = m_GlobalScale;
  // Runs after the visual has been copied, so that the slots refer to the copy's own systems and
  // not to those of the source.
  copy->RebuildSlots();
  return copy;
}

// Gives up one use and stops if the loading service reports others. Otherwise the sub-effects go
// first, then the base state, the renderer entry and the visual. Fields are zeroed so that the
// destructor finds nothing left, and the delete must stay last.
void ParModifier::Destroy(u32 flag) {
  if (loa::Interface* service = loa::GetInterface())
    if (!service->Release(this)) return;  // still used elsewhere
  for (u32 i = 0; i < m_SubEffectCount; ++i)
    if (m_SubEffects[i]) m_SubEffects[i]->Destroy(true);
  mem::AllocatorFree(m_SubEffects);
  m_SubEffects = nullptr;
  m_SubEffectCount = 0;
  m_CurrentSubEffect = nullptr;
  Modifier::Destroy(flag);
  LeaveRenderer();
  m_Visual.Clear();
  if (flag) delete this;
}

// LoadParObject builds the modifier and reads its fields; models it requests by key stay pending
// until PostLoadResolve binds them.
bool ParModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  return LoadAtOnce(newOwner, key, slot, &LoadParObject);
}

// Finishes what the loader left open: the owner link, the ray-cast reference, which is resolved in
// place, and the models. A delivered model has its pending slot zeroed before binding, so that its
// use cannot be released a second time from there.
void ParModifier::PostLoadResolve() {
  for (u32 i = 0; i < m_SubEffectCount; ++i) {
    ParSubEffect* sub = m_SubEffects[i];
    if (!sub) continue;
    sub->SetOwner(this);
    if (sub->m_RayCastObject) GameObject::ResolveReference(&sub->m_RayCastObject, "PAR ray-cast object");
    if (u32* pending = sub->PendingModelSlot(); *pending) {
      // The delivery carries the loading service's use, which the sub-effect keeps.
      auto* model = static_cast<ParticleAnimationModel*>(Keel::FromRef32(*pending));
      *pending = 0;
      model->Prepare();
      sub->SetModel(model, false);
    } else if (ParticleAnimationModel* model = sub->GetModel()) {
      model->Prepare();
      // An embedded model is already held, so this call leaves its use count alone and serves to
      // bind the system and restart it.
      sub->SetModel(model);
    }
  }
  AttachDrawParts();
  // The slot table at once: objects entering a world get no Reinit before they draw.
  RebuildSlots();
  RX3_SceneObject& object = SceneObject();
  if (RX3_MultiMaterial* multiMaterial = object.GetOverride()) {
    multiMaterial->Prepare(&m_Visual);
    m_Visual.SetDirty(&object);
    object.SetBoundingVolume(m_Visual.GetBoundingVolume());
  }
}

// Mesh parts are separate scene objects, so the command is pushed to each one besides the
// modifier's own. The walk goes through the visual's slot table, so it reaches the systems entered
// by the last RebuildSlots.
void ParModifier::PushViewportVisibility(u32 value, u32 mask) {
  RX3_PushObjectCommand(&SceneObject(), value, mask);
  for (u32 i = 0; i < m_Visual.GetSystemCount(); ++i) {
    RX3_ParticleSystem* system = m_Visual.GetSystem(i);
    if (!system) continue;
    for (u32 p = 0; p < system->meshSlotCount; ++p)
      if (RX3_SceneObject* part = system->meshSlotObjects ? system->meshSlotObjects[p] : nullptr)
        RX3_PushObjectCommand(part, value, mask);
  }
}
