// Engine type 39 ("TRG"): a trail on a world object. The modifier embeds the renderer's
// trail visual, whose scene object is its render object, loads the ".trg" file
// (LoadTrgObject) and hands parameter writes and the TRG_ script functions to the trail as
// command records; only parameter reads and the bone-mode query read the trail directly.
// Main thread; the trail itself is written where the renderer executes its commands.
#pragma once

#include "contrib/rx3/sources/visuals/rx3_trailvisual.h"
#include "engine/types/gfx/gfxlistedmodifier.h"

class TrgModifier : public GfxListedModifier {
 public:
  static constexpr u32 kType = 39;
  static constexpr u32 kTypeFlags = 2;

  TrgModifier();
  ~TrgModifier() override;
  static Modifier* CreatePrototype(u32 index);

  void Destroy(u32 flag) override;
  void Reinit() override;
  u32 TypeFlags() override { return kTypeFlags; }
  // RegisterTrgLibrary.
  void RegisterScriptLibrary() override;
  void SyncRender(u32 mask) override;
  void* GetCullingData() override;
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, u32 flags, Modifier* existing) override;
  // Writes queue commands 24, 23 and 22 {id, value}; reads answer from the trail's
  // channels (integers sign-extended, vectors by the stored vector's address or null).
  void SetIntProperty(u64 code, s64 value, u32 extra) override;
  void SetFloatProperty(u64 code, f32 value) override;
  void SetVectorProperty(u64 code, const mth::Vector3* value) override;
  s64 GetIntProperty(u64 code) override;
  f32 GetFloatProperty(u64 code) override;
  const mth::Vector3* GetVectorProperty(u64 code) override;
  // Reads the ".trg" file of key at once and writes the modifier to the slot; true.
  bool RequestLoad(void* owner, u32 key, void** slot, void* context) override;
  void PostLoadResolve() override;
  RX3_SceneObject* ListedObject() override { return &m_Trail.GetDrawObject(); }

  // Releases the current kind's buffers and block and sets up the kind with its defaults.
  void SetKind(u32 kind);
  RX3_TRG& Trail() { return m_Trail; }
  RX3_SceneObject& SceneObject() { return m_Trail.GetDrawObject(); }

 private:
  alignas(16) RX3_TRG m_Trail;
};

// The loader of ".trg" files (the slot's user value is the owner's 32-bit reference).
void* LoadTrgObject(loa::RequestSlot* slot);
