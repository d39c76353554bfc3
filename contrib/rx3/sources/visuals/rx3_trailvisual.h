// The trail visual (kind byte 0): the geometry buffers of one trail of kind 1 (profile),
// 2 (bone), 3 (vector) or 4 (strip), drawn through an embedded draw object, with the
// command and parameter routing to the trail code. The trail code's own work (simulation,
// the frame's vertices and indices, the kind resets, the bone and profile routines) runs
// through the installed trail routines (RX3_SetTrailRoutines); a missing one does nothing.
// Threads: the thread that draws, or under the renderer lock; game-side changes arrive as
// command records.
#pragma once

#include "contrib/rx3/sources/effects/rx3_effects.h"

class RX3_TRG;

// One point of a strip trail.
struct RX3_TrailPoint {
  mth::Vector3 first;
  mth::Vector3 second;
  u32 word;
  u32 state;
};

// A trail kind's data block (the part this visual reads and writes).
struct RX3_TrailData {
  static constexpr u32 kProfileWords = 8, kBoneWords = 8, kVectorSlots = 9;
  static constexpr u32 kFirstStripProperty = 13, kStripProperties = 9;  // 13 to 21
  u32 quadCount = 0;  // kind 1: independent quads (four vertices, six indices each)
  u32 vertexCount = 0, indexCount = 0;  // kinds 2 to 4: the counts the kind asks for
  u32 profile[kProfileWords] = {};
  u32 boneWords[kBoneWords] = {};
  mth::Vector3 vectors[kVectorSlots] = {};  // kind 3: parameters 100 to 108
  // Kind 4: the strip.
  RX3_TrailPoint* points = nullptr;
  u32 pointCount = 0;
  u32 updateMode = 0;
  u32 stripFields[kStripProperties] = {};  // properties 13 to 21 (17 and 18 live in the flags)
  u32 stripFlags = 0;
  f32 derived[2] = {0.0f, 0.0f};  // byte value / 255, and that divided by property 13
  f32 reciprocal14 = 0.0f;
  u32 resetCount = 0;
};

struct RX3_TrailRoutines {
  // The frame's simulation and draw preparation.
  void (*simulate)(RX3_TRG* trail, RX3_SceneObject* object, f32 step);
  void (*prepareDraw)(RX3_TRG* trail, RX3_SceneObject* object, u32 argument);
  // The kind's reset, run at the end of Reset.
  void (*resetKind)(RX3_TRG* trail);
  // Commands 1 to 4 of the bone (1, 2) and profile (3, 4) trails with the record's data.
  void (*kindCommand)(RX3_TRG* trail, u32 command, const u8* data, u32 size);
};
void RX3_SetTrailRoutines(const RX3_TrailRoutines* routines);

class RX3_TRG final : public RX3_Visual {
 public:
  static constexpr u32 kRenderMask = 0x014E4231u;
  static constexpr u32 kVertexFormat = 59;
  static constexpr u32 kVertexBytes = 32;
  static constexpr u16 kNoMaterial = 0xFFFF;
  static constexpr u32 kCommandVector = 22, kCommandFloat = 23, kCommandInt = 24;
  static constexpr u32 kParamMaterialIndex = 2, kParamDrawOrder = 3;
  static constexpr u32 kStripFlag17 = 0x40, kStripFlag18 = 0x80;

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
  // Element count 1 and the vertex and index counts of the geometry kind.
  void ComputeCounts();
  u32 BuildGeometry();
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
  void SetTrailKind(u32 kind) { m_TrailKind = kind; }
  u32 GetTrailKind() const { return m_TrailKind; }
  void SetGeometryKind(u32 kind) { m_GeometryKind = kind; }
  void SetBufferMode(u8 mode) { m_BufferMode = mode; }
  u8 GetBufferMode() const { return m_BufferMode; }
  void SetTrailData(RX3_TrailData* data) { m_Data = data; }
  RX3_TrailData* GetTrailData() const { return m_Data; }
  u16 GetMaterialIndex() const { return m_MaterialIndex; }
  void SetElementMaterialIndex(u16 index) { m_ElementMaterial = index; }
  u32 GetVertexCount() const { return m_VertexCount; }
  u32 GetIndexCount() const { return m_IndexCount; }
  RX3_GeometryChunk* GetVertexChunk() const { return m_VertexChunk; }
  RX3_RangeList* GetIndexSet() const { return m_IndexSet; }
  RX3_EffectElement* GetElementTable() const { return m_Elements; }
  RX3_SceneObject& GetDrawObject() { return m_DrawObject; }

 private:
  u32 ExecuteCommand(u32 command, const u8* data, u32 size);
  u32 ExecuteStripProperty(u8 kind, u32 id, u8* data, u32 size);
  void SetStripProperty(u32 id, u32 value);
  u32 GetStripProperty(u32 id) const;
  void FetchDeclaration();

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
  u32 m_GeometryKind = 0;
  RX3_TrailData* m_Data = nullptr;
};
