#include "contrib/rx3/sources/effects/rx3_effects.h"

void RX3_EFFects::SetEffectType(u16 type) {
  m_EffectType = type;
  m_LightningSegments = m_FlareCount = m_LassoSegments = 0;
  m_LassoStrips = 1;
}

void RX3_EFFects::SetIntParam(u32 id, s32 value) {
  if (id == kParamEffectType) SetEffectType(static_cast<u16>(value));
  if (id == kParamMaterialWord) m_MaterialWord = static_cast<u16>(value);
}

void RX3_EFFects::SetVectorParam(u32 id, const mth::Vector3& value) {
  if (id == kParamBoundsMin) m_BoundsMin = value;
  if (id == kParamBoundsMax) m_BoundsMax = value;
}

RX3_EFFects::Counts RX3_EFFects::CountsOf(u16 type, u32 n, u32 strips) {
  switch (type) {
    case kTypeLines:
      return {4, 6, 2};
    case kTypeLightning:
      return {2 * n + 4, 6 * n + 6, 2 * n + 2};
    case kTypeFlares:
      if (n + 4 < 6) return {6, 12, 4};
      return {n + 4, 9 * n, 3 * n};
    case kTypeLasso:
      return {2 * strips * (n + 2), 6 * strips * (n + 1), 2 * strips * (n + 1)};
    default:
      return {0, 0, 0};
  }
}

u32 RX3_EFFects::TypeCount() const {
  switch (m_EffectType) {
    case kTypeLightning:
      return m_LightningSegments;
    case kTypeFlares:
      return m_FlareCount;
    case kTypeLasso:
      return m_LassoSegments;
    default:
      return 0;
  }
}

u32* RX3_EFFects::CachedCount() {
  switch (m_EffectType) {
    case kTypeLightning:
      return &m_CachedLightningSegments;
    case kTypeFlares:
      return &m_CachedFlareCount;
    case kTypeLasso:
      return &m_CachedLassoSegments;
    default:
      return nullptr;
  }
}

void RX3_EFFects::ComputeCounts() {
  const u32 n = TypeCount();
  const Counts counts = CountsOf(m_EffectType, n, m_LassoStrips);
  m_ElementCount = 1;
  m_VertexCount = counts.vertices;
  m_IndexCount = counts.indices;
  m_TriangleCount = counts.triangles;
  m_DynamicIndices = m_EffectType == kTypeFlares ? 1 : 0;
  m_GeometryType = m_EffectType;
  u32* cached = CachedCount();
  if (!cached || *cached == n) return;
  InvalidateGeometry();
  FreeGeometry();
  BuildGeometry();
  *cached = n;
}

u32 RX3_EFFects::BuildGeometry() {
  if (m_VertexCount == 0 || m_GeometryBuilt) return 0;
  m_GeometryBuilt = true;
  m_GeometryStale = false;
  ++m_BuildCount;
  return 1;
}
