// The effect visual (kind byte 0) and its effect-code side: the geometry counts of its four effect types
// (lines, lightning, flares, lasso), the parameter ids every type shares and the
// rebuild of the geometry when a type's flare or segment count changes. The effect's
// vertices are written by the type's writer; here only the counts and the rebuild rule
// are kept. Threads: the thread that draws, or under the renderer lock.
#pragma once

#include "contrib/rx3/sources/visuals/rx3_visualkinds.h"
#include "engine/base/math/vector.h"
#include "keel/core/types.h"

class RX3_EFFects : public RX3_PlainVisualKind {
 public:
  static constexpr u16 kTypeNone = 0, kTypeLines = 2, kTypeLightning = 3, kTypeFlares = 4, kTypeLasso = 6;
  static constexpr u32 kParamEffectType = 1, kParamMaterialWord = 2;
  static constexpr u32 kParamBoundsMin = 150, kParamBoundsMax = 151;

  // The counts of one geometry.
  struct Counts {
    u32 vertices;
    u32 indices;
    u32 triangles;
  };

  RX3_EFFects() : RX3_PlainVisualKind(RX3_VisualKindId::kEFFects, kKindPlain, true) {}

  // Stores the type and gives it fresh type data; types other than 2, 3, 4 and 6 keep none.
  void SetEffectType(u16 type);
  u16 GetEffectType() const { return m_EffectType; }
  // Id 1: the effect type; id 2: the material word. Other ids belong to the types.
  void SetIntParam(u32 id, s32 value);
  // Ids 150 and 151: the bounds minimum and maximum.
  void SetVectorParam(u32 id, const mth::Vector3& value);
  const mth::Vector3& GetBoundsMin() const { return m_BoundsMin; }
  const mth::Vector3& GetBoundsMax() const { return m_BoundsMax; }

  // The type data the counts read.
  void SetLightningSegments(u32 n) { m_LightningSegments = n; }
  void SetFlareCount(u32 n) { m_FlareCount = n; }
  void SetLassoSegments(u32 n) { m_LassoSegments = n; }
  void SetLassoStrips(u32 s) { m_LassoStrips = s; }
  // The lasso's strip switch: 1 draws two strips, anything else one.
  void SetLassoStripSwitch(u32 value) { m_LassoStrips = value == 1 ? 2 : 1; }

  // The counts of each geometry type: lines 4, 6, 2; lightning with n segments 2n + 4,
  // 6n + 6, 2n + 2; flares with n flares n + 4, 9n, 3n, at least 6, 12, 4; lasso with n
  // segments and s strips 2s(n + 2), 6s(n + 1), 2s(n + 1). Zero for no type.
  static Counts CountsOf(u16 type, u32 n, u32 strips);

  // Element count 1 and the counts of the type; when the flare or segment count differs
  // from the cached one, invalidates, frees and rebuilds the geometry and caches it.
  void ComputeCounts();

  u32 GetElementCount() const override { return m_ElementCount; }
  u32 GetVertexCount() const { return m_VertexCount; }
  u32 GetIndexCount() const { return m_IndexCount; }
  u32 GetTriangleCount() const { return m_TriangleCount; }
  u32 HasDynamicIndices() const { return m_DynamicIndices; }
  u32 GetBuildCount() const { return m_BuildCount; }
  bool HasGeometry() const { return m_GeometryBuilt; }

  // Marks the geometry stale, drops it, and builds it from the current counts (nothing
  // while the vertex count is 0).
  virtual void InvalidateGeometry() { m_GeometryStale = true; }
  virtual void FreeGeometry() { m_GeometryBuilt = false; }
  virtual u32 BuildGeometry();

 private:
  u32 TypeCount() const;
  u32* CachedCount();

  mth::Vector3 m_BoundsMin = {-1.0f, -1.0f, -1.0f};
  mth::Vector3 m_BoundsMax = {1.0f, 1.0f, 1.0f};
  u32 m_ElementCount = 0;
  u32 m_VertexCount = 0;
  u32 m_IndexCount = 0;
  u32 m_TriangleCount = 0;
  u32 m_CachedFlareCount = 0;
  u32 m_CachedLightningSegments = 0;
  u32 m_CachedLassoSegments = 0;
  u32 m_DynamicIndices = 0;
  u16 m_GeometryType = kTypeNone;
  u16 m_EffectType = kTypeNone;
  u16 m_MaterialWord = 0;
  u32 m_LightningSegments = 0;
  u32 m_FlareCount = 0;
  u32 m_LassoSegments = 0;
  u32 m_LassoStrips = 1;
  u32 m_BuildCount = 0;
  bool m_GeometryBuilt = false;
  bool m_GeometryStale = false;
};
