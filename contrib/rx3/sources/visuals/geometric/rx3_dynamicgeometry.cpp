// The dynamic-geometry builder.
#include "contrib/rx3/sources/visuals/geometric/rx3_dynamicgeometry.h"

#include <cstring>

#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "engine/base/memory/allocator.h"

RX3_DynamicGeometry::~RX3_DynamicGeometry() {
  if (m_ElementCapacities) mem::AllocatorFree(m_ElementCapacities);
}

bool RX3_DynamicGeometry::Reserve(u32 elements, u32 points, u32 uvEntries) {
  if (!m_Visual) m_Visual = new RX3_geometric();
  RX3_geometric& visual = *m_Visual;
  if (elements > m_ElementCount) {
    // At the limit the capacity array takes 0x3FFFFFFF * 4 = 0xFFFFFFFC bytes; one element more
    // would wrap the 32-bit size to 0.
    if (elements > 0x3FFFFFFFu) return false;
    auto* capacities = static_cast<u32*>(mem::AllocatorRealloc(m_ElementCapacities, elements * 4u, 16));
    if (!capacities) return false;
    // Stored at once because the old block may have moved. If the table below cannot grow,
    // m_ElementCount still has its old value, so the new entries, not yet cleared, are not read.
    m_ElementCapacities = capacities;
    if (!visual.GrowElementTable(m_ElementCount, elements)) return false;
    std::memset(m_ElementCapacities + m_ElementCount, 0, (elements - m_ElementCount) * 4u);
    m_ElementCount = elements;
  }
  RX3_VertexColorLayers& layers = *visual.GetVertexColorLayers();
  RX3_VertexColorLayer* layer = layers.Find(0);
  // On first use the layer starts with the current capacity of 0 points; the growth step below
  // then sizes and colours it.
  if (!layer && !(layer = layers.AddLayer(m_PointCapacity, 0, kDefaultColor))) return false;
  if (points > m_PointCapacity) {
    // m_PointCapacity moves only after both the arrays and the colours have grown, so a call after
    // a failure starts again from the old capacity.
    if (!visual.GrowPointArrays(m_PointCapacity, points)) return false;
    const u32 had = layer->colorCount;
    if (!layer->SetColorCount(points)) return false;
    for (u32 i = had; i < points; ++i) layer->colors[i] = kDefaultColor;
    m_PointCapacity = points;
  }
  if (uvEntries > m_UVCapacity) {
    if (!visual.GrowUV0(m_UVCapacity, uvEntries)) return false;
    m_UVCapacity = uvEntries;
  }
  return true;
}

bool RX3_DynamicGeometry::ReserveElement(u32 element, u32 triangles) {
  // An element out of range or a request that already fits counts as success, so false means only
  // that the growth failed.
  if (element >= m_ElementCount || triangles <= m_ElementCapacities[element]) return true;
  if (!m_Visual->GrowElementTriangles(element, m_ElementCapacities[element], triangles)) return false;
  m_ElementCapacities[element] = triangles;
  return true;
}

void RX3_DynamicGeometry::Commit() {
  if (!m_Visual) return;
  m_Visual->SetSourceCounts(m_PointCapacity, m_UVCapacity);
  for (u32 e = 0; e < m_ElementCount; ++e) {
    if (RX3_GeometricElement* element = m_Visual->GetElement(e)) element->triangleCount = m_ElementCapacities[e];
  }
}

void RX3_DynamicGeometry::Release(bool deleteVisual) {
  if (!m_Visual) return;
  Commit();
  // Destroy empties the visual but leaves the object, so with deleteVisual false whoever else
  // holds the pointer keeps an empty visual.
  m_Visual->Destroy();
  if (deleteVisual) delete m_Visual;
  if (m_ElementCapacities) mem::AllocatorFree(m_ElementCapacities);
  m_ElementCapacities = nullptr;
  m_Visual = nullptr;
  m_ElementCount = m_PointCapacity = m_UVCapacity = 0;
}
