// The dynamic-geometry builder: grows a geometric visual that is filled at run time (text
// display strings, particle and trail meshes). It keeps the capacities it has reserved (elements,
// points, UV entries and each element's triangles); the caller fills the visual's arrays up to
// them, and Commit hands the counts to the visual. Capacities only grow.
// Threads: used by the one thread that builds the visual (under the renderer lock or on the
// drawing thread).
#pragma once

#include "keel/core/types.h"

class RX3_geometric;

class RX3_DynamicGeometry {
 public:
  // Colour of the points of vertex-colour layer 0 that the builder adds.
  static constexpr u32 kDefaultColor = 0xFF000000u;

  RX3_DynamicGeometry() = default;
  // Frees the capacity array; the visual is left alone (Release ends it).
  ~RX3_DynamicGeometry();
  RX3_DynamicGeometry(const RX3_DynamicGeometry&) = delete;
  RX3_DynamicGeometry& operator=(const RX3_DynamicGeometry&) = delete;

  // Makes room for `elements` elements, `points` points (positions, normals, tangents,
  // binormals and vertex-colour layer 0) and `uvEntries` UV0 entries, creating the visual on
  // first use; smaller numbers change nothing. False when memory runs out: what could be grown
  // stays grown and the capacities name what is there.
  bool Reserve(u32 elements, u32 points, u32 uvEntries);
  // Makes room for `triangles` triangles in the element; an element at or past the element
  // count is ignored. False when memory runs out.
  bool ReserveElement(u32 element, u32 triangles);
  // Hands the counts to the visual: the point capacity as its point and normal counts, the UV
  // capacity as its UV0 count and each element's capacity as its triangle count.
  void Commit();
  // When there is a visual: commits, frees the visual's data and, with deleteVisual, the visual;
  // then frees the capacity array and clears every field. Without a visual nothing changes.
  void Release(bool deleteVisual);

  RX3_geometric* GetVisual() const { return m_Visual; }
  u32 GetElementCount() const { return m_ElementCount; }
  u32 GetPointCapacity() const { return m_PointCapacity; }
  u32 GetUVCapacity() const { return m_UVCapacity; }
  // The element's triangle capacity, 0 past the element count.
  u32 GetElementCapacity(u32 element) const {
    return element < m_ElementCount ? m_ElementCapacities[element] : 0;
  }

 private:
  u32 m_ElementCount = 0;
  u32 m_PointCapacity = 0;
  u32 m_UVCapacity = 0;
  u32* m_ElementCapacities = nullptr;
  RX3_geometric* m_Visual = nullptr;
};
