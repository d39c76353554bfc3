#include "engine/types/gfx/trgmodifier.h"

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/trails/rx3_trails.h"
#include "engine/base/math/transform.h"
#include "engine/types/gfx/trglibrary.h"
#include "engine/world/gameobject.h"

TrgModifier::TrgModifier() {
  typeIndex = kType;
  if (RX3_Renderer::Get() && RX3_Renderer::Get()->GetDevice()) m_Trail.InitDrawObject();
}

TrgModifier::~TrgModifier() = default;

Modifier* TrgModifier::CreatePrototype(u32) { return new TrgModifier; }

Modifier* TrgModifier::Create(void* newOwner, Modifier* existing) {
  auto* instance = static_cast<TrgModifier*>(existing);
  if (!instance) instance = new TrgModifier;
  if (!instance) return nullptr;
  instance->owner = newOwner;
  instance->m_Trail.InitDrawObject();
  return instance;
}

void TrgModifier::SetKind(u32 kind) { RX3_TrailSetKind(m_Trail, kind); }

void TrgModifier::Destroy(u32 flag) {
  if (!DestroyLastUse(flag)) return;
  // The kind's buffers and block, the geometry and the multi-material's use.
  m_Trail.Clear();
  ReleasePendingMaterial();
  if (flag) delete this;
}

void TrgModifier::Reinit() {
  Modifier::Reinit();
  RX3_SceneObject& object = SceneObject();
  object.SetVisual(&m_Trail);
  if (GameObject* owner = OwnerObject()) {
    mth::Matrix44 world;
    m_Trail.SetWorldMatrix(owner->GetWorldTransform()->ToMatrix(world));
  }
  m_Trail.SetElementMaterialIndex(m_Trail.GetMaterialIndex());
  object.Rebuild();
  // The trail's dirty step does not rebuild: its reset makes the geometry for the kind.
  m_Trail.Reset();
  TakeSetPasses(object, SetForIndex(object.GetMultiMaterial(), m_Trail.GetMaterialIndex()));
  UpdateListMembership();
}

void TrgModifier::RegisterScriptLibrary() { RegisterTrgLibrary(); }

void TrgModifier::SyncRender(u32 mask) {
  if (mask & kSyncTransform) {
    if (GameObject* owner = OwnerObject()) {
      mth::Matrix44 world;
      m_Trail.SetWorldMatrix(owner->GetWorldTransform()->ToMatrix(world));
    }
    // Trails lie in world space: the scene object keeps its identity matrix.
    mask &= ~kSyncTransform;
  }
  SyncSceneObject(mask, &SceneObject());
  // Objects entering the world register here without a Reinit: the list follows the same rule.
  if (mask & kSyncRegister) UpdateListMembership();
}

void* TrgModifier::GetCullingData() { return SceneObject().GetBoundingVolume(); }

Modifier* TrgModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<TrgModifier*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  CopyBaseTo(copy, newOwner);
  // The kind with its block copied whole and completed by the kind's copy rule.
  RX3_TrailCopy(copy->m_Trail, m_Trail);
  copy->m_Trail.SetIntParam(RX3_TRG::kParamMaterialIndex, m_Trail.GetMaterialIndex());
  m_Trail.CopyTo(copy->m_Trail);
  return copy;
}

void TrgModifier::SetIntProperty(u64 code, s64 value, u32) {
  RX3_TRG::PushIntParam(&m_Trail, static_cast<u32>(code), static_cast<s32>(value));
}

void TrgModifier::SetFloatProperty(u64 code, f32 value) {
  RX3_TRG::PushFloatParam(&m_Trail, static_cast<u32>(code), value);
}

void TrgModifier::SetVectorProperty(u64 code, const mth::Vector3* value) {
  if (value) RX3_TRG::PushVectorParam(&m_Trail, static_cast<u32>(code), *value);
}

s64 TrgModifier::GetIntProperty(u64 code) { return m_Trail.GetIntParam(static_cast<u32>(code)); }

f32 TrgModifier::GetFloatProperty(u64 code) { return m_Trail.GetFloatParam(static_cast<u32>(code)); }

const mth::Vector3* TrgModifier::GetVectorProperty(u64 code) {
  return RX3_TrailGetVector(m_Trail, static_cast<u32>(code));
}

bool TrgModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  return LoadAtOnce(newOwner, key, slot, &LoadTrgObject);
}

void TrgModifier::PostLoadResolve() {
  ResolvePendingMaterial(SceneObject());
  m_Trail.InitDrawObject();
  // A trail placed in the world as loaded is drawn without a Reinit: its geometry and the
  // kind's buffers (a ribbon's samples) follow the block just read, as a Reinit makes them.
  if (!m_Trail.GetVertexCount()) {
    m_Trail.SetElementMaterialIndex(m_Trail.GetMaterialIndex());
    m_Trail.Reset();
  }
}
