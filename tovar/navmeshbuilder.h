// Builds a mesh from plain vertices and triangles (three vertex indices and an area byte
// each), for tests, benchmarks and the data tool: centres, use counts, fixed vertices and
// the neighbour words of shared edges. An edge shared by more than two triangles stays open.
#pragma once

#include <vector>

#include "tovar/navmesh.h"

namespace Tovar {

class NavMeshBuilder {
 public:
  static constexpr u32 kMaxTriangles = 0xFFFF;  // 0xFFFF itself stands for none

  // Answers the vertex's index.
  u32 AddVertex(const Vector4& position);
  void AddTriangle(s32 v0, s32 v1, s32 v2, u8 area = 0xFF);
  u32 GetVertexCount() const { return static_cast<u32>(m_Vertices.size()); }
  u32 GetTriangleCount() const { return static_cast<u32>(m_Triangles.size()); }

  // A new unregistered mesh with the id, its local bounds and its triangle partitioner
  // (every triangle inserted), as a loaded mesh has them; null when a triangle
  // names a vertex that does not exist, there are more than 65,535 triangles, or memory
  // ran out. The caller owns the mesh.
  NavMesh* Build(u64 id) const;

 private:
  struct Triangle {
    s32 vertices[3];
    u8 area;
  };
  std::vector<Vector4> m_Vertices;
  std::vector<Triangle> m_Triangles;
};

}  // namespace Tovar
