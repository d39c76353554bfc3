// The twelve registered visual kinds, in registration order, with their kind bytes. A kind
// whose own behaviour is not built yet is a plain kind: it carries its kind byte, is made
// with its alignment, answers its registrar and the plain material flags, and is shared
// through the resource loader like every kind but the light shafts and the shape sprite
// generator.
#pragma once

#include "contrib/rx3/sources/visuals/rx3_visual.h"

class GRD_VertexBuffer;
class RX3_geometric;
class RX3_VertexFormat;
struct ObjectTransform;

// Rows of the kinds table: each kind's registrar position in the static list.
enum class RX3_VisualKindId : u32 {
  kShaftVisual,
  kGeometric,
  kEFFects,
  kOcean,
  kLod,
  kMeshList,
  kPARticule,
  kTRG,
  kSpritePack,
  kSHProbe,
  kLensFlare,
  kShapeSpriteGen,
  kCount
};

// The registrar of a kind of the table.
RX3_VisualTemplate* RX3_GetVisualKindTemplate(RX3_VisualKindId id);

class RX3_PlainVisualKind : public RX3_Visual {
 public:
  // Material flags of a visual that draws with no material of its own.
  static constexpr u32 kPlainMaterialFlags = 0x60;

  RX3_VisualTemplate* GetTemplate() const override { return RX3_GetVisualKindTemplate(m_Id); }
  u32 ComputeVertexFormat() override { return m_VertexFormat; }
  u32 GetMaterialFlags(RX3_MultiMaterial*, RX3_SceneObject*) override { return kPlainMaterialFlags; }
  // Shared kinds drop one loader reference first and are freed at the last one.
  void Release() override;

 protected:
  RX3_PlainVisualKind(RX3_VisualKindId id, u8 kind, bool shared) : m_Id(id), m_Shared(shared) { m_Kind = kind; }

 private:
  RX3_VisualKindId m_Id;
  bool m_Shared;
};

// The visual of the light shafts' composite object: its frame update lays the frame's
// shaft target over the scene (pipeline/rx3_lightshafts.cpp).
class RX3_ShaftVisual final : public RX3_PlainVisualKind {
 public:
  static constexpr u32 kShaftMaterialFlags = 0x8;

  RX3_ShaftVisual() : RX3_PlainVisualKind(RX3_VisualKindId::kShaftVisual, kKindShaft, false) {}
  void FrameUpdate(u32 argument) override;
  u32 GetMaterialFlags(RX3_MultiMaterial*, RX3_SceneObject*) override { return kShaftMaterialFlags; }
};

// Up to six geometric visuals, one per level of detail (level 0 the finest); before each
// draw the level is picked from the object's distance to the camera and the child draws.
// Children come from visual files through the resource loader and are released with the
// lod's last reference.
class RX3_lod final : public RX3_Visual {
 public:
  static constexpr u32 kLevelCount = 6;
  // Render-mask bit of an object always drawn at level 0 by distance.
  static constexpr u32 kMaskFullDetail = 0x100000;

  RX3_lod() { m_Kind = kKindLod; }

  void SetDirty(RX3_SceneObject* object) override;
  RX3_VisualTemplate* GetTemplate() const override { return RX3_GetVisualKindTemplate(RX3_VisualKindId::kLod); }
  const RX3_geometric* GetGeometric(s32 index) const override;
  RX3_geometric* GetGeometric(s32 index) override;
  const RX3_geometric* GetGeometricFor(const RX3_SceneObject* object) const override;
  RX3_geometric* GetGeometricFor(const RX3_SceneObject* object) override;
  u32 ComputeVertexFormat() override;
  void Release() override;
  void Prepare() override;
  u32 MarkUsedMaterials(RX3_MultiMaterial* multiMaterial) override;
  void DiscardSourceData() override;
  bool Load(StreamReader& reader, const DataFileHeader& header) override;
  void PrepareDraw(RX3_SceneObject* object, u32 argument) override;
  bool NeedsUpdate() const override;
  u32 GetMaterialFlags(RX3_MultiMaterial* multiMaterial, RX3_SceneObject* object) override;
  u32 GetElementCount() const override;
  RX3_GeometricElement* GetElement(u32 index) const override;

  // The level drawn at the detail distance: the distance walk (skipped with fullDetail),
  // one level more when coarser, then the offset, lowered to a level with a child but never
  // below the distance's level.
  u32 ChooseLevel(f32 distance, bool fullDetail, bool coarser, u32 offset) const;

  u8 GetCurrentLevel() const { return m_CurrentLevel; }
  u8 GetChildCount() const { return m_ChildCount; }
  f32 GetDistance(u32 level) const { return level < kLevelCount ? m_Distances[level] : 0.0f; }
  void SetDistance(u32 level, f32 distance) {
    if (level < kLevelCount) m_Distances[level] = distance;
  }
  RX3_Visual* GetChild(u32 level) const { return level < kLevelCount ? m_Children[level].Get() : nullptr; }
  // Installs a child (no reference taken: the lod releases it with its last reference).
  void SetChild(u32 level, RX3_Visual* child) {
    if (level < kLevelCount) m_Children[level] = child;
  }
  // The level's slot as the resource loader's request destination.
  u32* GetChildSlot(u32 level) { return reinterpret_cast<u32*>(&m_Children[level]); }

 private:
  RX3_Visual* CurrentChild() const { return GetChild(m_CurrentLevel); }

  u8 m_CurrentLevel = 0;
  u8 m_ChildCount = 0;
  f32 m_Distances[kLevelCount] = {};
  // Held as 32-bit references so that the resource loader can deliver into them.
  Keel::Ref32<RX3_Visual> m_Children[kLevelCount];
};

// One geometric visual drawn many times from a table of per-instance transforms,
// parameters and colours. The instanced visual and its binding are borrowed, never freed.
class RX3_MeshList final : public RX3_Visual {
 public:
  // One instance: the transposed 3x4 transform rows, parameters and colour (64 bytes, the
  // layout of the instance stream's per-instance data).
  struct InstanceRecord {
    f32 rows[3][4];
    f32 params[3];
    u32 colour;
  };
  static_assert(sizeof(InstanceRecord) == 64, "an instance record is 64 bytes");
  static constexpr u32 kStateUpload = 0x1;
  static constexpr u32 kStateRebuild = 0x2;
  static constexpr u32 kStatePerFrame = 0x4;
  static constexpr u32 kPlainMaterialFlags = 0x60;
  // Size of the queued transform record: header, index and transform.
  static constexpr u32 kTransformRecordSize = 160;

  RX3_MeshList();

  u32 Execute(CommandRecord* record) override;
  RX3_VisualTemplate* GetTemplate() const override {
    return RX3_GetVisualKindTemplate(RX3_VisualKindId::kMeshList);
  }
  const RX3_geometric* GetGeometric(s32) const override { return m_Instanced; }
  RX3_geometric* GetGeometric(s32) override { return m_Instanced; }
  const RX3_geometric* GetGeometricFor(const RX3_SceneObject*) const override { return m_Instanced; }
  RX3_geometric* GetGeometricFor(const RX3_SceneObject*) override { return m_Instanced; }
  u32 ComputeVertexFormat() override;
  void Release() override;
  void DiscardSourceData() override;
  bool Load(StreamReader& reader, const DataFileHeader& header) override;
  // Builds (when stale) the object's instanced render element over the borrowed binding and
  // uploads the records when they changed; with bit 0x4 into the per-frame buffer.
  void PrepareDraw(RX3_SceneObject* object, u32 argument) override;
  u32 GetMaterialFlags(RX3_MultiMaterial* multiMaterial, RX3_SceneObject* object) override;
  u32 GetElementCount() const override;
  RX3_GeometricElement* GetElement(u32 index) const override;

  void SetInstanceCount(u32 capacity, bool perFrame, u32 mode);
  void EnsureCapacity(u32 n);
  void SetInstancedVisual(RX3_geometric* visual);
  void SetInstanceTransform(u32 index, const ObjectTransform& transform);
  void PushInstanceTransform(u32 index, const ObjectTransform& transform);
  void ComputeBounds(const RX3_SceneObject* object);

  u32 GetMode() const { return m_Mode; }
  u32 GetCapacity() const { return m_Capacity; }
  u32 GetActiveCount() const { return m_ActiveCount; }
  // Cut to the capacity.
  void SetActiveCount(u32 count) { m_ActiveCount = count < m_Capacity ? count : m_Capacity; }
  u32 GetState() const { return m_State; }
  void SetState(u32 state) { m_State = state; }
  InstanceRecord* GetRecords() const { return m_Records; }
  RX3_geometric* GetInstancedVisual() const { return m_Instanced; }
  RX3_VertexFormat* GetDeclarationFormat() const { return m_Format; }
  // The list's own instance buffer (capacity x 64 bytes), shared through its use count.
  GRD_VertexBuffer* GetInstanceBuffer() const { return m_InstanceBuffer; }

 private:
  void FreeRecords();
  void BuildElement(RX3_SceneObject* object);
  void DropInstanceBuffer();

  u32 m_Mode = 0;
  u32 m_Capacity = 0;
  u32 m_ActiveCount = 0;
  u32 m_State = kStateUpload | kStateRebuild;
  InstanceRecord* m_Records = nullptr;
  RX3_VertexFormat* m_Format = nullptr;
  RX3_geometric* m_Instanced = nullptr;
  GRD_VertexBuffer* m_InstanceBuffer = nullptr;
};

// The sprite pack (kind 18), the shape sprite generator (kind 15), the SH probe (kind 16)
// and the lens flare (kind 17) have headers of their own: rx3_spritepack.h,
// rx3_shapespritegen.h, rx3_shprobe.h and rx3_lensflare.h.
