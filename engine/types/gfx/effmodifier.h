// Engine type 18 ("EFF"): one renderer effect (lines, lightning, flares, lasso) on a world
// object. The modifier embeds the effect visual, whose scene object is its render object,
// loads the ".gfx" file (LoadEffObject) and forwards the generic parameters to the effect,
// whose setters queue render commands. While the owner is in the world and the modifier
// applies, the scene object is on the renderer's visual-update list. Main thread.
#pragma once

#include "contrib/rx3/sources/effects/rx3_effects.h"
#include "engine/types/gfx/gfxlistedmodifier.h"

class EffModifier : public GfxListedModifier {
 public:
  static constexpr u32 kType = 18;
  static constexpr u32 kTypeFlags = 2;
  static constexpr u16 kFollowOwner = 0x1;  // EffectFlags: the effect moves with its owner

  EffModifier();
  ~EffModifier() override;
  static Modifier* CreatePrototype(u32 index);

  void Destroy(u32 flag) override;
  void Reinit() override;
  u32 TypeFlags() override { return kTypeFlags; }
  void SyncRender(u32 mask) override;
  void* GetCullingData() override;
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, u32 flags, Modifier* existing) override;
  // Forwarded to the effect: the setters post render commands, the getters read it.
  void SetIntProperty(u64 code, s64 value, u32 extra) override;
  void SetFloatProperty(u64 code, f32 value) override;
  void SetVectorProperty(u64 code, const mth::Vector3* value) override;
  s64 GetIntProperty(u64 code) override;
  f32 GetFloatProperty(u64 code) override;
  // MDF_Setmat: the object its reference names is the multi-material the effect takes.
  void SetMatrixProperty(u64 code, const mth::Matrix44* value) override;
  const mth::Vector3* GetVectorProperty(u64 code) override;
  // Reads the ".gfx" file of key at once and writes the modifier to the slot; true.
  bool RequestLoad(void* owner, u32 key, void** slot, void* context) override;
  void PostLoadResolve() override;
  RX3_SceneObject* ListedObject() override { return &m_Effect.GetDrawObject(); }

  RX3_EFFects& Effect() { return m_Effect; }
  RX3_SceneObject& SceneObject() { return m_Effect.GetDrawObject(); }

  u16 m_MaterialIndex = 0;
  u16 m_EffectFlags = 0;
  // The effect type and material index as the last Reinit saw them.
  u16 m_TypeCopy = 0;
  u16 m_MaterialIndexCopy = 0;

 private:
  // Identity matrix and the effect's bounds on its scene object, its geometry when it has
  // none.
  void ResetEffect();

  alignas(16) RX3_EFFects m_Effect;
};

// The loader of ".gfx" files (the slot's user value is the owner's 32-bit reference).
void* LoadEffObject(loa::RequestSlot* slot);
