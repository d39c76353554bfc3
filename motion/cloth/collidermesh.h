// The deformable triangle mesh of a collider-mesh body: vertex positions (and, when kept,
// those of the previous step) and triangles of three u16 vertex indices. Its vertices
// stay in a frame that turns with the body: a new body rotation turns them, a
// translation never moves them (the collision code adds the translation itself).
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/arrays.h"
#include "motion/runtime/math.h"

namespace Motion {

class ColliderMesh : public LibraryObject {
 public:
  // Every field zero, for reading.
  ColliderMesh() = default;
  // Vertices for n vectors, previous vertices for n when asked (else none, count 0) and
  // t triangles. IsComplete() is false when an allocation failed.
  ColliderMesh(u32 n, u32 t, bool withPrevious);
  ~ColliderMesh() { Release(); }
  ColliderMesh(const ColliderMesh&) = delete;
  ColliderMesh& operator=(const ColliderMesh&) = delete;

  // Forgets every field without freeing (the mesh is about to be read into).
  void Clear();
  // Frees the triangles, the previous vertices and the vertices.
  void Release();
  // A mesh of the same counts and previous-vertex presence with the same contents; null
  // when an allocation failed.
  ColliderMesh* Clone() const;
  // Minimum x, y, z then maximum x, y, z of the vertices.
  void GetBounds(f32 out[6]) const;
  // Turns every vertex by Oᵀ N (rotations only, w 0) unless each of the nine rotation
  // elements of the two transforms differ by at most 1e-4.
  void RotateVertices(const Transform& from, const Transform& to);
  bool IsComplete() const { return m_Complete; }

  ExactArray<Vector4> m_Vertices;
  ExactArray<Vector4> m_PreviousVertices;  // count 0: none, the vertices serve
  TriangleArray m_Triangles;
  u8 m_HierarchyReady = 0;

 private:
  bool m_Complete = true;
};

}  // namespace Motion
