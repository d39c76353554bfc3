// The trail visual (kind byte 0): the geometry buffers of one trail of kind 1 (rectangles),
// 2 (skid), 3 (profile) or 4 (bone ribbons), drawn through an embedded draw object, with the
// command and parameter routing to the trail's kind block (trails/rx3_trails.h). The per-frame
// simulation, the kind commands and the frame's vertices and indices are in trails/rx3_trailsim.h;
// here the frame's buffers are locked and the draw item is queued.
// Threads: the thread that draws, or under the renderer lock; game-side changes arrive as
// command records.
#pragma once

#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "contrib/rx3/sources/visuals/rx3_visualkinds.h"
#include "engine/base/math/intersect.h"
#include "engine/base/math/vector.h"
#include "keel/core/types.h"

class GRD_VertexDeclaration;
class RX3_RangeList;
class RX3_TRG;
struct RX3_EffectElement;

struct TrailRectData;
struct TrailSkidData;
struct TrailProfilerData;
struct TrailXMenData;

class RX3_TRG final : public RX3_Visual {
 public:
  static constexpr u32 kRenderMask = 0x014E4231u;
  static constexpr u32 kVertexFormat = 59;
  static constexpr u32 kVertexBytes = 32;
  static constexpr u16 kNoMaterial = 0xFFFF;
  static constexpr u32 kCommandVector = 22, kCommandFloat = 23, kCommandInt = 24;
  static constexpr u32 kParamMaterialIndex = 2, kParamDrawOrder = 3;
  static constexpr u32 kFirstBoneProperty = 13, kLastBoneProperty = 21;

  RX3_TRG();
  ~RX3_TRG() override;

  // ---- visual operations ----
  u32 Execute(CommandRecord* record) override;
  RX3_VisualTemplate* GetTemplate() const override { return RX3_GetVisualKindTemplate(RX3_VisualKindId::kTRG); }
  u32 ComputeVertexFormat() override;
  void Release() override;
  u32 MarkUsedMaterials(RX3_MultiMaterial* multiMaterial) override;
  void Simulate(RX3_SceneObject* object, f32 step) override;
  void PrepareDraw(RX3_SceneObject* object, u32 argument) override;
  bool NeedsUpdate() const override { return true; }
  u32 GetMaterialFlags(RX3_MultiMaterial* multiMaterial, RX3_SceneObject* object) override;
  u32 GetElementCount() const override { return m_ElementCount; }

  void InitDrawObject();
  // Element count 1 and the kind's vertex and index capacities.
  void ComputeCounts();
  u32 BuildGeometry();
  // Writes the frame's vertices and indices once per frame; false when nothing could be locked.
  bool BuildFrameGeometry();
  u32 GetFrameVertexCount() const { return m_FrameVertexCount; }
  u32 GetFrameIndexCount() const { return m_FrameIndexCount; }
  u32 GetFrameBuildCount() const { return m_FrameBuildCount; }
  u16 GetMaterialIndex() const { return m_MaterialIndex; }
  void FillQuadIndices();
  void InvalidateGeometry();
  void FreeGeometry();
  void Reset();
  void Clear();
  void CopyTo(RX3_TRG& destination) const;

  void SetFloatParam(u32 id, f32 value);
  void SetIntParam(u32 id, s32 value);
  void SetVectorParam(u32 id, const mth::Vector3& value);
  f32 GetFloatParam(u32 id) const;
  s32 GetIntParam(u32 id) const;
  mth::Vector3 GetVectorParam(u32 id) const;
  // Queue command records 22, 23 and 24 {parameter id, value} for the trail.
  static void PushVectorParam(RX3_TRG* trail, u32 id, const mth::Vector3& value);
  static void PushFloatParam(RX3_TRG* trail, u32 id, f32 value);
  static void PushIntParam(RX3_TRG* trail, u32 id, s32 value);

  // ---- fields ----
  // The kind and its block are set together by RX3_TrailSetKind, RX3_TrailCopy and RX3_TrailRelease.
  void SetTrailBlock(u32 kind, void* block) {
    m_TrailKind = kind;
    m_Block = block;
  }
  u32 GetTrailKind() const { return m_TrailKind; }
  void* GetTrailBlock() const { return m_Block; }
  // The block as the kind's type: null when the trail has another kind or no block.
  TrailRectData* RectData() const { return Block<TrailRectData>(1); }
  TrailSkidData* SkidData() const { return Block<TrailSkidData>(2); }
  TrailProfilerData* mpt_Profiler() const { return Block<TrailProfilerData>(3); }
  TrailXMenData* mpt_XMen() const { return Block<TrailXMenData>(4); }
  void SetBufferMode(u8 mode) { m_BufferMode = mode; }
  u8 GetBufferMode() const { return m_BufferMode; }
  // The world matrix rows and position: the emitter frame of blocks that say "local".
  const mth::Matrix44& GetWorldMatrix() const { return m_Reference; }
  // The local box the bounding volume is fitted to (placed at the visual's position).
  const mth::Bounds& GetLocalBounds() const { return m_Bounds3; }
  void SetLocalBounds(const mth::Bounds& bounds) { m_Bounds3 = bounds; }
  void SetWorldMatrix(const mth::Matrix44& matrix) { m_Reference = matrix; }
  void SetElementMaterialIndex(u16 index) { m_ElementMaterial = index; }
  u32 GetVertexCount() const { return m_VertexCount; }
  u32 GetIndexCount() const { return m_IndexCount; }
  RX3_GeometryChunk* GetVertexChunk() const { return m_VertexChunk; }
  RX3_RangeList* GetIndexSet() const { return m_IndexSet; }
  RX3_EffectElement* GetElementTable() const { return m_Elements; }
  RX3_SceneObject& GetDrawObject() { return m_DrawObject; }

 private:
  u32 ExecuteCommand(u32 command, const u8* data, u32 size);
  u32 ExecuteBoneProperty(u8 kind, u32 id, u8* data, u32 size);
  void SetBoneProperty(u32 id, u32 value);
  u32 GetBoneProperty(u32 id) const;
  void FetchDeclaration();
  template <typename T>
  T* Block(u32 kind) const {
    return m_TrailKind == kind ? static_cast<T*>(m_Block) : nullptr;
  }

  RX3_GeometryChunk* m_VertexChunk = nullptr;
  mth::Bounds m_Bounds3;
  GRD_VertexDeclaration* m_Declaration = nullptr;
  RX3_SceneObject m_DrawObject;
  mth::Matrix44 m_Reference;
  RX3_RangeList* m_IndexSet = nullptr;
  RX3_EffectElement* m_Elements = nullptr;
  u32 m_TrailKind = 0;
  u8 m_BufferMode = 2;
  u16 m_MaterialIndex = 0;
  u32 m_ElementCount = 0;
  u32 m_VertexCount = 0;
  u32 m_IndexCount = 0;
  u32 m_FrameVertexCount = 0;
  u32 m_FrameIndexCount = 0;
  u16 m_ElementMaterial = 0;
  u32 m_FrameBuildCount = 0;
  void* m_Block = nullptr;
};
