/*
 * Wraps an RX3 effect as a world modifier and carries it from creation or loading to its place in
 * the scene. Create prepares the effect, the loader fills in its type and fields, and
 * PostLoadResolve takes the requested material and prepares the effect again. Reinit then connects
 * effect and scene object, limits the material index and runs a first update. Afterwards
 * SyncRender keeps the matrix and the list membership current, while the property calls pass
 * straight through to the effect.
 */
#include "engine/types/gfx/effmodifier.h"

#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "engine/base/math/tables.h"
#include "engine/base/math/transform.h"
#include "engine/world/gameobject.h"

EffModifier::EffModifier() { typeIndex = kType; }

EffModifier::~EffModifier() = default;

Modifier* EffModifier::CreatePrototype(u32) { return new EffModifier; }

void EffModifier::ResetEffect() {
  m_Effect.InitDrawObject();
  // Geometry that already exists is kept; otherwise the counts are computed before the build.
  if (!m_Effect.HasGeometry()) {
    m_Effect.ComputeCounts();
    m_Effect.BuildGeometry();
  }
}

Modifier* EffModifier::Create(void* newOwner, Modifier* existing) {
  auto* instance = static_cast<EffModifier*>(existing);
  if (!instance) instance = new EffModifier;
  if (!instance) return nullptr;
  instance->owner = newOwner;
  instance->ResetEffect();
  return instance;
}

void EffModifier::Destroy(u32 flag) {
  // While others still use the modifier, its pending material must stay.
  if (!DestroyLastUse(flag)) return;
  ReleasePendingMaterial();
  if (flag) delete this;
}

void EffModifier::Reinit() {
  Modifier::Reinit();
  RX3_SceneObject& object = SceneObject();
  object.SetVisual(&m_Effect);
  m_TypeCopy = m_Effect.GetEffectType();
  // Copied before the limit below is applied, so it keeps the index that was asked for.
  m_MaterialIndexCopy = m_MaterialIndex;
  object.Rebuild();
  RX3_MultiMaterial* multiMaterial = object.GetMultiMaterial();
  if (multiMaterial && multiMaterial->GetCount()) {
    // The count is not 0 here, so the subtraction cannot wrap. With 3 sets the last index is 2,
    // and an index of 7 becomes 2.
    const u16 last = static_cast<u16>(multiMaterial->GetCount() - 1u);
    if (m_MaterialIndex > last) m_MaterialIndex = last;
  }
  m_Effect.SetMaterialIndex(m_MaterialIndex);
  // A step of zero seconds updates the effect without moving it on in time.
  m_Effect.Simulate(&object, 0.0f);
  // After the update: a changed point count rebuilds the geometry and the pass mask with it.
  if (multiMaterial && multiMaterial->GetCount()) TakeSetPasses(object, multiMaterial->GetSet(m_MaterialIndex));
  UpdateListMembership();
}

void EffModifier::SyncRender(u32 mask) {
  if (mask & kSyncTransform) {
    GameObject* owner = OwnerObject();
    const ObjectTransform* transform = owner ? owner->GetWorldTransform() : nullptr;
    if (transform) {
      mth::Matrix44 world;
      m_Effect.SetReferenceMatrix(transform->ToMatrix(world));
    }
    // Without the follow flag the effect's points are world coordinates.
    SceneObject().SetMatrixFromTransform(transform && (m_EffectFlags & kFollowOwner) ? *transform
                                                                                      : mth::IdentityTransform);
    // The matrix is already set, so the bit is removed to keep SyncSceneObject from handling the
    // transform a second time.
    mask &= ~kSyncTransform;
  }
  SyncSceneObject(mask, &SceneObject());
  // Objects entering the world register here without a Reinit: the list follows the same rule.
  if (mask & kSyncRegister) UpdateListMembership();
}

void* EffModifier::GetCullingData() { return SceneObject().GetBoundingVolume(); }

Modifier* EffModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<EffModifier*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  CopyBaseTo(copy, newOwner);
  // The type with its block copied whole (lightning and lasso make their derived data again).
  copy->m_Effect.CopyTypeData(m_Effect);
  copy->m_MaterialIndex = m_MaterialIndex;
  copy->m_EffectFlags = m_EffectFlags;
  copy->m_Effect.SetMaterialIndex(m_MaterialIndex);
  // The multi-material with one more use, the bounds, identity matrix and draw settings.
  m_Effect.CopyTo(copy->m_Effect);
  return copy;
}

void EffModifier::SetIntProperty(u64 code, s64 value, u32) {
  // Only the low 32 bits of the code and of the value reach the effect.
  m_Effect.PostIntParam(static_cast<u32>(code), static_cast<s32>(value));
}

void EffModifier::SetFloatProperty(u64 code, f32 value) { m_Effect.PostFloatParam(static_cast<u32>(code), value); }

void EffModifier::SetVectorProperty(u64 code, const mth::Vector3* value) {
  if (value) m_Effect.PostVectorParam(static_cast<u32>(code), *value);
}

s64 EffModifier::GetIntProperty(u64 code) { return m_Effect.GetIntParam(static_cast<u32>(code)); }

f32 EffModifier::GetFloatProperty(u64 code) { return m_Effect.GetFloatParam(static_cast<u32>(code)); }

void EffModifier::SetMatrixProperty(u64 code, const mth::Matrix44* value) {
  // The argument is not a matrix: this property carries a multi-material through the matrix
  // signature, so callers must pass a pointer to one.
  auto* multiMaterial = reinterpret_cast<RX3_MultiMaterial*>(const_cast<mth::Matrix44*>(value));
  m_Effect.PostParam4(static_cast<u32>(code), multiMaterial);
}

const mth::Vector3* EffModifier::GetVectorProperty(u64 code) {
  return m_Effect.GetVectorParam(static_cast<u32>(code));
}

bool EffModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  return LoadAtOnce(newOwner, key, slot, &LoadEffObject);
}

void EffModifier::PostLoadResolve() {
  ResolvePendingMaterial(SceneObject());
  // Create did this before the file's type and fields were known, so the draw object is prepared
  // again, and geometry is built if the effect has none.
  ResetEffect();
}
