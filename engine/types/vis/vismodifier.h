// Engine type 3 ("VIS"): one visual (geometric or level-of-detail) with its materials placed
// at its object. The modifier owns a scene object that it loads from a ".vii" file
// (LoadVisObject), keeps registered with the visibility manager while (flags & 0x1008) ==
// 0x8 and the owner is in its sectors, and answers bounds, ray casts and parameter access
// for it. Every change the render thread may read goes through deferred property records
// or Modifier::SyncRenderObject. Main thread; the loader runs before the modifier is shared.
#pragma once

#include "engine/base/loa/interface.h"
#include "engine/world/modifier.h"
#include "engine/world/modifierrenderobject.h"

class RX3_MultiMaterial;
class RX3_VertexFormat;
class RX3_Visual;

// The scene object of a visual modifier: the visual is its geometry, a refresh rebuilds it.
class VisSceneObject final : public ModifierRenderObject {
 public:
  VisSceneObject() : ModifierRenderObject(kVisual) {}
  void Refresh() override { Rebuild(); }
  bool HasGeometry() override { return GetVisual() != nullptr; }
  // Lod -1: the visual drawn (the visual itself until a level is chosen); n: level n of a
  // level-of-detail visual; null otherwise.
  void* GetGeometry(s32 lod) override;
  void OnUnregistered() override;
  bool GetCurrentBox(mth::Vector3& min, mth::Vector3& max) override;
};

class VisModifier : public Modifier {
 public:
  static constexpr u32 kType = 3;
  static constexpr u32 kTypeFlags = 2;
  static constexpr u32 kNoRayCast = 0x10000;
  static constexpr u32 kDrawMaskKept = 0xCFCFFB3Fu;
  static constexpr u32 kObjectFlagsCleared = 0x00EBD008u;
  static constexpr u32 kKind2FormatBits = 0x3000;
  static constexpr u32 kParamInstanceColor = 8;
  static constexpr u32 kTargetGeometryModifier = 1;  // bits 24 and up of a parameter code
  static constexpr u32 kSkinLegacyFlag = 0x10000000;

  // Constructs the scene object (none when memory ran out: the modifier then acts as one
  // without a visual).
  VisModifier();
  ~VisModifier() override;
  static Modifier* CreatePrototype(u32 index);

  void Destroy(u32 flag) override;
  void Reinit() override;
  u32 TypeFlags() override { return kTypeFlags; }
  bool TestMask(u32, u32, u32) override { return true; }
  void SyncRender(u32 mask) override;
  void BindSkeleton(u32 boneCount, mth::Matrix44* pose, const mth::Matrix44* inverseBind, const u32* boneIds) override;
  void SetSkeletonPose(const mth::Matrix44* matrix, const mth::Vector3* point, mth::Matrix44* pose) override;
  void* GetCullingData() override;
  // Whether the geometry it shows has a skinning part (object tables bind such objects).
  bool HasSkinPart();
  void RefreshMaterial() override;
  ModifierRenderObject* GetRenderObject() override { return m_SceneObject; }
  void SetViewportVisibility(u32 value, u32 mask) override;
  // RegisterVisLibrary.
  void RegisterScriptLibrary() override;
  Modifier* Create(void* owner, Modifier* existing) override;
  Modifier* Duplicate(void* newOwner, u32 flags, Modifier* existing) override;
  // origin and direction (world vectors), a RayQuery and an ObjectFilter.
  u32 RayCast(void* origin, void* direction, void* query, void* filter) override;
  void SetIntProperty(u64 code, s64 value, u32 extra) override;
  void SetFloatProperty(u64 code, f32 value) override;
  void SetVectorProperty(u64 code, const mth::Vector3* value) override;
  void* GetGom() override;
  bool GetLocalBoundingVolume(mth::Bounds& out) override;
  bool GetGlobalBoundingBox(mth::Bounds& out, u32 flag) override;
  // Reads the ".vii" file of key at once (LoadVisObject) and writes the modifier to the
  // slot; false, with a null slot, when the file is missing or refused.
  bool RequestLoad(void* owner, u32 key, void** slot, void* context) override;
  void PostLoadResolve() override;

  // The multi-material at index 0 (the scene object's own, else its visual's); null for
  // any other index.
  RX3_MultiMaterial* GetMultiMaterial(u32 index) const;
  // The visual's boxes in object and world space under the owner's current matrix.
  bool GetBounds(mth::Vector3* localMin, mth::Vector3* localMax, mth::Vector3* worldMin,
                 mth::Vector3* worldMax) override;

  VisSceneObject* SceneObject() const { return m_SceneObject; }
  RX3_Visual* Visual() const;
  RX3_VertexFormat* VertexFormat() const { return m_VertexFormat; }
  // Where the loader's requests deliver the visual and the multi-material (32-bit
  // references); PostLoadResolve moves them into the scene object.
  u32* PendingVisualSlot() { return &m_PendingVisual; }
  u32* PendingMaterialSlot() { return &m_PendingMaterial; }
  // Takes what the requests delivered into the scene object (the object then holds the
  // uses the loader counted).
  void AdoptDelivered();

  u8 m_FileByte = 0;

 private:
  VisSceneObject* m_SceneObject = nullptr;
  RX3_VertexFormat* m_VertexFormat = nullptr;
  u32 m_PendingVisual = 0;
  u32 m_PendingMaterial = 0;
};

// The loader of ".vii" files (the slot's user value is the owner's 32-bit reference).
void* LoadVisObject(loa::RequestSlot* slot);
