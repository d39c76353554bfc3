// Triangle adjacency of the geometric visual's source form.
#include <cstring>
#include <vector>

#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "engine/base/memory/allocator.h"

// Succeeds at once when the adjacency is already there, leaving its contents as they are, and
// returns false when there are no elements. The value-initialised element array gives an element
// without triangles a count of zero and null records, which the freeing loops rely on.
bool RX3_geometric::AllocateAdjacency() {
  if (m_Adjacency || !m_ElementCount) return m_Adjacency != nullptr;
  m_Adjacency = new RX3_ElementAdjacency[m_ElementCount]();
  m_AdjacencyCount = m_ElementCount;
  for (u32 e = 0; e < m_ElementCount; ++e) {
    const u32 n = m_Elements[e].triangleCount;
    m_Adjacency[e].count = n;
    if (!n) continue;
    m_Adjacency[e].records = new RX3_TriangleAdjacency[n];
    // An edge for which the build finds no neighbour keeps this all-ones pattern, so it is the
    // mark of an open edge.
    std::memset(static_cast<void*>(m_Adjacency[e].records), 0xFF, n * sizeof(RX3_TriangleAdjacency));
    // The block pointer starts empty: freeing one must never meet the fill pattern.
    for (u32 t = 0; t < n; ++t) m_Adjacency[e].records[t].userBlock = nullptr;
  }
  return true;
}

// Frees only the blocks and keeps the records. Each pointer is nulled, so a second call finds
// nothing to free.
void RX3_geometric::FreeAdjacencyBlocks() {
  if (!m_Adjacency) return;
  for (u32 e = 0; e < m_AdjacencyCount; ++e) {
    RX3_ElementAdjacency& element = m_Adjacency[e];
    for (u32 t = 0; element.records && t < element.count; ++t) {
      RX3_TriangleAdjacency& record = element.records[t];
      if (record.userBlock) mem::AllocatorFree(record.userBlock);
      record.userBlock = nullptr;
    }
  }
}

void RX3_geometric::FreeAdjacency() {
  if (!m_Adjacency) return;
  // The blocks go first, because the records hold the pointers to them.
  FreeAdjacencyBlocks();
  for (u32 e = 0; e < m_AdjacencyCount; ++e) delete[] m_Adjacency[e].records;
  delete[] m_Adjacency;
  m_Adjacency = nullptr;
  m_AdjacencyCount = 0;
}

void RX3_geometric::BuildTriangleAdjacency() {
  FreeAdjacency();
  if (!m_ElementCount || !AllocateAdjacency()) return;
  // For every point, the (element, triangle) pairs that use it, in element, triangle and
  // corner order (a compact table: counts, then offsets).
  std::vector<u32> start(m_PointCount + 1, 0);
  // A triangle with a corner past the points is left out of the table, where it would index out of
  // range; its record keeps open edges.
  auto usable = [&](const RX3_GeometricTriangle& tri) {
    return tri.points[0] < m_PointCount && tri.points[1] < m_PointCount && tri.points[2] < m_PointCount;
  };
  for (u32 e = 0; e < m_ElementCount; ++e) {
    const RX3_GeometricElement& element = m_Elements[e];
    for (u32 t = 0; element.triangles && t < element.triangleCount; ++t)
      if (usable(element.triangles[t]))
        for (u16 p : element.triangles[t].points) ++start[p + 1];
  }
  // Counts of 2, 0 and 3 for points 0 to 2 become the offsets 0, 2, 2, 5, so point 2 owns entries
  // 2 to 4.
  for (u32 p = 0; p < m_PointCount; ++p) start[p + 1] += start[p];
  struct Incidence {
    u32 element;
    u32 triangle;
  };
  std::vector<Incidence> incidence(start[m_PointCount]);
  // A moving write position per point; start itself must stay intact for the lookups below.
  std::vector<u32> fill(start.begin(), start.end() - 1);
  for (u32 e = 0; e < m_ElementCount; ++e) {
    const RX3_GeometricElement& element = m_Elements[e];
    for (u32 t = 0; element.triangles && t < element.triangleCount; ++t)
      if (usable(element.triangles[t]))
        for (u16 p : element.triangles[t].points) incidence[fill[p]++] = {e, t};
  }
  for (u32 e = 0; e < m_ElementCount; ++e) {
    const RX3_GeometricElement& element = m_Elements[e];
    for (u32 t = 0; t < element.triangleCount; ++t) {
      RX3_TriangleAdjacency& record = m_Adjacency[e].records[t];
      record.userWord = 0;
      record.userBlock = nullptr;
      if (!element.triangles || !usable(element.triangles[t])) continue;
      const u16* corners = element.triangles[t].points;
      for (u32 k = 0; k < 3; ++k) {
        // Edge k runs from corner k to the next one, so edge 2 joins corners 2 and 0.
        const u16 a = corners[k], b = corners[(k + 1) % 3];
        for (u32 i = start[a]; i < start[a + 1]; ++i) {
          const Incidence& other = incidence[i];
          if (other.element == e && other.triangle == t) continue;
          const u16* oc = m_Elements[other.element].triangles[other.triangle].points;
          // The other triangle is known to use a; using b as well makes it a neighbour, whatever
          // its winding.
          if (oc[0] != b && oc[1] != b && oc[2] != b) continue;
          // The scan goes on after a hit, so when several triangles share the edge the last one in
          // table order stays.
          record.neighbours[k] = other.triangle;
          record.neighbourElements[k] = static_cast<u16>(other.element);
        }
      }
    }
  }
}
