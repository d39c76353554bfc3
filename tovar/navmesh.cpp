/*
 * Stores triangles stamped with their mesh's index, which also forms the ids given to visitors.
 */
#include "tovar/navmesh.h"

namespace Tovar {

NavMesh::NavMesh(u64 id) : m_Id(id) {}

NavMesh::~NavMesh() = default;

void NavMesh::Visit(NavMeshVisitor* visitor) {
  if (!visitor) return;
  for (u32 i = 0; i < m_Triangles.Count(); ++i) visitor->OnItem(MakeTriangleId(m_Index, static_cast<u16>(i)));
}

bool NavMesh::AddTriangle(const NavTriangle& t) {
  // The last index is thus 0xFFFE, leaving 0xFFFF free to mean no triangle.
  if (m_Triangles.Count() >= 0xFFFF) return false;
  NavTriangle copy = t;
  copy.meshIndex = m_Index;
  return m_Triangles.PushBack(copy);
}

void NavMesh::SetIndex(u16 index) {
  m_Index = index;
  // Triangles added earlier still carry the old index.
  for (u32 i = 0; i < m_Triangles.Count(); ++i) m_Triangles[i].meshIndex = index;
}

}  // namespace Tovar
