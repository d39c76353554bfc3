// The effect visual (kind byte 0): the renderer-side container of a procedural effect
// (lines, lightning, flares, lasso). It owns the geometry the effect type fills each frame
// (a vertex chunk, an index set with one range and one chunk slot, a one-entry element
// table), a bounds record, the type's parameter block and an embedded draw object whose
// visual is the effect and through which it is culled and drawn.
// The effect code's own work (vertex filling, the per-frame updates, the lightning's
// animation, the draw item) runs through the installed effect routines (RX3_SetEffectRoutines);
// a missing routine does nothing.
// Threads: the thread that draws, or under the renderer lock; game-side parameter changes
// arrive as command records.
#pragma once

#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "contrib/rx3/sources/visuals/rx3_visualkinds.h"
#include "engine/base/math/intersect.h"
#include "engine/base/math/vector.h"
#include "keel/core/types.h"

class GRD_VertexDeclaration;
class RX3_RangeList;
class RX3_EFFects;

// The effect code's routines that work on an effect; null entries do nothing.
struct RX3_EffectRoutines {
  // The lightning's animation advance by the time step.
  void (*advanceLightning)(RX3_EFFects* effect, f32 step);
  // The per-frame update of lightning, flares and lasso (lines have none).
  void (*update)(RX3_EFFects* effect);
  // Writes the frame's vertices (and the flares' indices into the slice bound for the
  // frame) once the geometry exists.
  void (*fillVertices)(RX3_EFFects* effect, RX3_SceneObject* object);
};
// Installs a copy of the routines; null installs none.
void RX3_SetEffectRoutines(const RX3_EffectRoutines* routines);

// One element of an effect's or a trail's element table.
struct RX3_EffectElement {
  u16 first;
  u16 material;
};

// A type's parameter block: the counts its geometry follows, its strip switch, and the
// type's own words after them.
struct RX3_EffectTypeData {
  u32 count;        // lightning and lasso segments, flares
  u32 stripSwitch;  // lasso: 1 draws two strips
  u32 words[14];
};

class RX3_EFFects : public RX3_Visual {
 public:
  static constexpr u16 kTypeNone = 0, kTypeLines = 2, kTypeLightning = 3, kTypeFlares = 4, kTypeLasso = 6;
  static constexpr u32 kParamEffectType = 1, kParamMaterialWord = 2, kParamDrawOrder = 3;
  static constexpr u32 kParamBoundsMin = 150, kParamBoundsMax = 151;
  static constexpr u32 kVertexFormat = 11;
  static constexpr u32 kRenderMask = 0x014E4231u;
  static constexpr u32 kStaleStamp = 0x3FFFFFFFu;
  // Command record ids: vector, float, integer parameter, multi-material.
  static constexpr u32 kCommandVector = 1, kCommandFloat = 2, kCommandInt = 3, kCommandMultiMaterial = 4;

  // The counts of one geometry.
  struct Counts {
    u32 vertices;
    u32 indices;
    u32 triangles;
  };

  RX3_EFFects();
  ~RX3_EFFects() override;

  // ---- visual operations ----
  u32 Execute(CommandRecord* record) override;
  void SetDirty(RX3_SceneObject* object) override;
  RX3_VisualTemplate* GetTemplate() const override { return RX3_GetVisualKindTemplate(RX3_VisualKindId::kEFFects); }
  u32 ComputeVertexFormat() override;
  // Drops one loader reference; the last one frees the effect.
  void Release() override;
  void Simulate(RX3_SceneObject* object, f32 step) override;
  void PrepareDraw(RX3_SceneObject* object, u32 argument) override;
  bool NeedsUpdate() const override { return true; }
  u32 GetMaterialFlags(RX3_MultiMaterial* multiMaterial, RX3_SceneObject* object) override;
  u32 GetElementCount() const override { return m_ElementCount; }

  // Frees the previous type's data and gives the new type (2, 3, 4, 6) a zeroed block with
  // its defaults; other values leave no type data.
  void SetEffectType(u16 type);
  u16 GetEffectType() const { return m_EffectType; }
  RX3_EffectTypeData* GetTypeData() const { return m_TypeData; }
  // Id 1: the effect type; id 2: the material word; id 3: the draw object's draw order
  // (queued).
  void SetIntParam(u32 id, s32 value);
  void SetFloatParam(u32 id, f32 value);
  // Ids 150 and 151: the bounds minimum and maximum.
  void SetVectorParam(u32 id, const mth::Vector3& value);
  // Gives the draw object the multi-material with one reference of its own.
  void SetObjectMultiMaterial(RX3_MultiMaterial* multiMaterial);
  const mth::Vector3& GetBoundsMin() const { return m_Bounds3.min; }
  const mth::Vector3& GetBoundsMax() const { return m_Bounds3.max; }

  // The type data the counts read (nothing without type data).
  void SetLightningSegments(u32 n) { SetTypeCount(kTypeLightning, n); }
  void SetFlareCount(u32 n) { SetTypeCount(kTypeFlares, n); }
  void SetLassoSegments(u32 n) { SetTypeCount(kTypeLasso, n); }
  // The lasso's strip switch: 1 draws two strips, anything else one.
  void SetLassoStripSwitch(u32 value) {
    if (m_TypeData && m_EffectType == kTypeLasso) m_TypeData->stripSwitch = value;
  }

  // The counts of each geometry type: lines 4, 6, 2; lightning with n segments 2n + 4,
  // 6n + 6, 2n + 2; flares with n flares n + 4, 9n, 3n, at least 6, 12, 4; lasso with n
  // segments and s strips 2s(n + 2), 6s(n + 1), 2s(n + 1). Zero for no type.
  static Counts CountsOf(u16 type, u32 n, u32 strips);

  // Element count 1 and the counts of the type; when the flare or segment count differs
  // from the cached one, invalidates, frees and rebuilds the geometry and caches it.
  void ComputeCounts();

  u32 GetVertexCount() const { return m_VertexCount; }
  u32 GetIndexCount() const { return m_IndexCount; }
  u32 GetTriangleCount() const { return m_TriangleCount; }
  u32 HasDynamicIndices() const { return m_DynamicIndices; }
  u32 GetBuildCount() const { return m_BuildCount; }
  bool HasGeometry() const { return m_IndexSet != nullptr; }
  RX3_GeometryChunk* GetVertexChunk() const { return m_VertexChunk; }
  RX3_RangeList* GetIndexSet() const { return m_IndexSet; }
  RX3_EffectElement* GetElementTable() const { return m_Elements; }
  GRD_VertexDeclaration* GetDeclaration() const { return m_Declaration; }
  RX3_SceneObject& GetDrawObject() { return m_DrawObject; }
  const mth::Matrix44& GetReferenceMatrix() const { return m_Reference; }
  void SetMaterialIndex(u16 index) { m_MaterialIndex = index; }
  u16 GetMaterialWord() const { return m_MaterialWord; }
  u16 GetOptionFlags() const { return m_OptionFlags; }
  void SetOptionFlags(u16 flags) { m_OptionFlags = flags; }

  // Builds the geometry from the counts: 1 when built, 0 while the vertex count is 0 or
  // the geometry exists.
  u32 BuildGeometry();
  // Releases the index chunks and marks the vertex chunk stale.
  void InvalidateGeometry();
  // Destroys the index set, releases the vertex chunk, frees the element table.
  void FreeGeometry();
  // Frees type and geometry, the declaration, the draw object's multi-material and both
  // volumes.
  void Clear();
  // Identity matrix, the visual's volume, the format-11 declaration when missing.
  void InitDrawObject();
  // Used by duplication after the destination's type and type data were set.
  void CopyTo(RX3_EFFects& destination) const;

  // The index patterns, as BuildGeometry writes them (exposed for the trail's quads).
  static void WriteIndex(void* data, u32 indexSize, u32 at, u32 value);

 private:
  void SetTypeCount(u16 type, u32 n) {
    if (m_TypeData && m_EffectType == type) m_TypeData->count = n;
  }
  void FreeTypeData();
  void FillIndices();
  u32 TypeCount() const;
  u32* CachedCount();
  void FetchDeclaration();

  RX3_GeometryChunk* m_VertexChunk = nullptr;
  mth::Bounds m_Bounds3;
  GRD_VertexDeclaration* m_Declaration = nullptr;
  RX3_SceneObject m_DrawObject;
  mth::Matrix44 m_Reference;
  RX3_RangeList* m_IndexSet = nullptr;
  RX3_EffectElement* m_Elements = nullptr;
  RX3_EffectTypeData* m_TypeData = nullptr;
  u8 m_BufferMode = 2;
  u32 m_ElementCount = 0;
  u32 m_VertexCount = 0;
  u32 m_IndexCount = 0;
  u32 m_TriangleCount = 0;
  u16 m_MaterialIndex = 0;
  u16 m_GeometryType = kTypeNone;
  u32 m_CachedFlareCount = 0;
  u32 m_CachedLightningSegments = 0;
  u32 m_CachedLassoSegments = 0;
  u32 m_DynamicIndices = 0;
  u16 m_EffectType = kTypeNone;
  u16 m_MaterialWord = 0;
  u16 m_OptionFlags = 0;
  u32 m_BuildCount = 0;
};
