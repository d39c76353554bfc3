/*
 * Collects vertices and triangles in plain vectors and turns them into a mesh in one pass. Build
 * checks the input, fills the vertex pool, makes the triangle records from it, pairs shared edges,
 * and computes bounds and partitioner last. It is const, so one builder can build several meshes.
 */
#include "tovar/navmeshbuilder.h"

#include <algorithm>
#include <memory>

namespace Tovar {

u32 NavMeshBuilder::AddVertex(const Vector4& position) {
  m_Vertices.push_back({position.x, position.y, position.z, 0.0f});
  return static_cast<u32>(m_Vertices.size() - 1);
}

void NavMeshBuilder::AddTriangle(s32 v0, s32 v1, s32 v2, u8 area) { m_Triangles.push_back({{v0, v1, v2}, area}); }

NavMesh* NavMeshBuilder::Build(u64 id) const {
  if (m_Triangles.size() > kMaxTriangles) return nullptr;
  for (const Triangle& t : m_Triangles)
    for (s32 v : t.vertices)
      if (v < 0 || static_cast<size_t>(v) >= m_Vertices.size()) return nullptr;

  // Held by unique_ptr so that the early returns below free the half-built mesh.
  std::unique_ptr<NavMesh> mesh(new NavMesh(id));
  VertexPool* pool = mesh->GetVertexPool();
  if (!pool || !pool->Reserve(static_cast<u32>(m_Vertices.size()), 0, true)) return nullptr;
  for (const Vector4& v : m_Vertices)
    if (pool->AddVertex(v, 0, true) == 0xFFFFFFFFu) return nullptr;

  Array<NavTriangle>& triangles = mesh->GetTriangles();
  if (!triangles.Reserve(static_cast<u32>(m_Triangles.size()), 0, true)) return nullptr;
  for (const Triangle& t : m_Triangles) {
    NavTriangle record;
    // Init reads the pool, so all vertices must be in it by now.
    record.Init(*pool, t.vertices[0], t.vertices[1], t.vertices[2], 0, t.area);
    triangles.PushBack(record);
  }

  // Every edge under its unordered vertex pair; runs of exactly two are neighbours.
  struct EdgeKey {
    s32 low, high;
    u16 triangle;
    u8 edge;
  };
  std::vector<EdgeKey> edges;
  edges.reserve(m_Triangles.size() * 3);
  for (u32 i = 0; i < m_Triangles.size(); ++i) {
    for (u8 k = 0; k < 3; ++k) {
      const s32 a = m_Triangles[i].vertices[k], b = m_Triangles[i].vertices[(k + 1) % 3];
      // Triangles (0, 1, 2) and (2, 1, 3) run their shared edge as 1-2 and 2-1; both get the key
      // (1, 2) and sort next to each other.
      edges.push_back({std::min(a, b), std::max(a, b), static_cast<u16>(i), k});
    }
  }
  std::sort(edges.begin(), edges.end(), [](const EdgeKey& x, const EdgeKey& y) {
    return x.low != y.low ? x.low < y.low : x.high != y.high ? x.high < y.high : x.triangle < y.triangle;
  });
  const u16 own = mesh->GetIndex();
  for (size_t i = 0; i < edges.size();) {
    size_t j = i + 1;
    while (j < edges.size() && edges[j].low == edges[i].low && edges[j].high == edges[i].high) ++j;
    // A run of one is a border edge.
    if (j - i == 2) {
      // The words carry the unregistered mesh's index; RegisterNavMesh has them bound again once
      // the real index is set.
      mesh->SetNeighbour(edges[i].triangle, edges[i].edge, own, edges[i + 1].triangle);
      mesh->SetNeighbour(edges[i + 1].triangle, edges[i + 1].edge, own, edges[i].triangle);
    }
    i = j;
  }
  mesh->UpdateLocalBounds();
  if (!mesh->CreateTrianglePartitioner()) return nullptr;
  mesh->FillTrianglePartitioner();
  return mesh.release();
}

}  // namespace Tovar
