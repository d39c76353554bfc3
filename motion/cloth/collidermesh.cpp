/*
 * Holds a triangle mesh with optional previous vertex positions and a bounding hierarchy over its
 * triangles. The hierarchy is allocated on construction but has no valid boxes until FitHierarchy
 * runs, which m_HierarchyReady records; cloning and bounds queries check it. Changing vertices
 * does not refit the boxes, so FitHierarchy must follow.
 */
#include "motion/cloth/collidermesh.h"

#include <cmath>
#include <cstring>

#include "motion/cloth/boundinghierarchy.h"
#include "motion/cloth/frameattachment.h"

namespace Motion {

ColliderMesh::ColliderMesh(u32 n, u32 t, bool withPrevious) {
  m_Complete = m_Vertices.Resize(n, 16) && (!withPrevious || m_PreviousVertices.Resize(n, 16)) &&
               m_Triangles.Resize(t, 16);
  // The mesh also counts as incomplete when it has more triangles than a hierarchy can index.
  if (m_Complete && t <= ClothBoundingHierarchy::kMaxItems) {
    m_Hierarchy = new ClothTriangleTree(t);
    m_Complete = m_Hierarchy && m_Hierarchy->IsComplete();
  } else {
    m_Complete = false;
  }
}

void ColliderMesh::Clear() {
  // Drops the pointers without freeing them, unlike Release; the storage must have another owner.
  m_Vertices = {};
  m_PreviousVertices = {};
  m_Triangles = {};
  m_Hierarchy = nullptr;
  m_HierarchyReady = 0;
}

void ColliderMesh::Release() {
  delete m_Hierarchy;
  m_Hierarchy = nullptr;
  m_Triangles.Free();
  m_PreviousVertices.Free();
  m_Vertices.Free();
  m_HierarchyReady = 0;
}

ColliderMesh* ColliderMesh::Clone() const {
  auto* copy = new ColliderMesh(m_Vertices.count, m_Triangles.count, m_PreviousVertices.count != 0);
  if (!copy) return nullptr;
  if (!copy->IsComplete()) {
    delete copy;
    return nullptr;
  }
  if (m_Vertices.count) std::memcpy(static_cast<void*>(copy->m_Vertices.data), m_Vertices.data, 16u * m_Vertices.count);
  if (m_PreviousVertices.count)
    std::memcpy(static_cast<void*>(copy->m_PreviousVertices.data), m_PreviousVertices.data,
                16u * m_PreviousVertices.count);
  if (m_Triangles.count) std::memcpy(copy->m_Triangles.data, m_Triangles.data, 6u * m_Triangles.count);
  // An unfitted hierarchy is not copied, so the clone then needs its own FitHierarchy.
  if (m_HierarchyReady && m_Hierarchy) {
    m_Hierarchy->CopyTo(*copy->m_Hierarchy);
    copy->m_HierarchyReady = 1;
  }
  return copy;
}

void ColliderMesh::GetBounds(f32 out[6]) const {
  Vector4 box[2];
  if (m_HierarchyReady && m_Hierarchy) {
    box[0] = m_Hierarchy->m_Root.min;
    box[1] = m_Hierarchy->m_Root.max;
  } else {
    // Without fitted boxes the bounds come from a pass over all vertices.
    ComputePointBounds(box, m_Vertices.data, m_Vertices.count);
  }
  for (u32 axis = 0; axis < 3; ++axis) {
    out[axis] = box[0][axis];
    out[3 + axis] = box[1][axis];
  }
}

void ColliderMesh::FitHierarchy() {
  if (!m_Hierarchy) return;
  m_Hierarchy->Refit(m_Vertices.data, m_Vertices.count, &m_Triangles);
  m_HierarchyReady = 1;
}

void ColliderMesh::RotateVertices(const Transform& from, const Transform& to) {
  bool turned = false;
  // Differences up to 1e-4 in each matrix element count as no turn, and the vertices stay
  // untouched.
  for (u32 i = 0; i < 3 && !turned; ++i)
    for (u32 j = 0; j < 3; ++j)
      if (std::fabs(from.rotation.At(i, j) - to.rotation.At(i, j)) > 1e-4f) turned = true;
  if (!turned) return;
  Matrix33 d{};
  d.SetTransposeMul(to.rotation, from.rotation);  // Oᵀ N
  const __m128 xyz = g_XyzMask.Load();
  const __m128 r0 = _mm_and_ps(d.r0.Load(), xyz), r1 = _mm_and_ps(d.r1.Load(), xyz), r2 = _mm_and_ps(d.r2.Load(), xyz);
  // Only the current vertices turn; the previous ones keep their orientation.
  for (u32 i = 0; i < m_Vertices.count; ++i)
    m_Vertices.data[i].Store(RotateRowsLanes(m_Vertices.data[i].Load(), r0, r1, r2));
}

}  // namespace Motion
