// The deformable triangle mesh of a collider-mesh body: vertex positions (and, when kept,
// those of the previous step), triangles of three u16 vertex indices and a triangle tree
// over them, refitted before collision. Its vertices
// stay in a frame that turns with the body: a new body rotation turns them, a
// translation never moves them (the collision code adds the translation itself).
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/arrays.h"
#include "motion/runtime/math.h"

namespace Motion {

class ClothBoundingHierarchy;

class ColliderMesh : public LibraryObject {
 public:
  // Every field zero, for reading.
  ColliderMesh() = default;
  // Vertices for n vectors, previous vertices for n when asked (else none, count 0), t
  // triangles and a triangle tree for t items (not yet fitted). IsComplete() is false when
  // an allocation failed or t is past what a tree holds.
  ColliderMesh(u32 n, u32 t, bool withPrevious);
  ~ColliderMesh() { Release(); }
  ColliderMesh(const ColliderMesh&) = delete;
  ColliderMesh& operator=(const ColliderMesh&) = delete;

  // Forgets every field without freeing (the mesh is about to be read into).
  void Clear();
  // Destroys the hierarchy, then frees the triangles, the previous vertices and the
  // vertices.
  void Release();
  // A mesh of the same counts and previous-vertex presence with the same contents (and,
  // when this one's hierarchy is fitted, the same fitted hierarchy); null when an
  // allocation failed.
  ColliderMesh* Clone() const;
  // Minimum x, y, z then maximum x, y, z: the hierarchy's root box once it is fitted, else
  // the box of the vertices.
  void GetBounds(f32 out[6]) const;
  // Refits the triangle hierarchy to the vertices and marks it fitted.
  void FitHierarchy();
  // Turns every vertex by Oᵀ N (rotations only, w 0) unless each of the nine rotation
  // elements of the two transforms differ by at most 1e-4.
  void RotateVertices(const Transform& from, const Transform& to);
  bool IsComplete() const { return m_Complete; }

  ExactArray<Vector4> m_Vertices;
  ExactArray<Vector4> m_PreviousVertices;  // count 0: none, the vertices serve
  TriangleArray m_Triangles;
  ClothBoundingHierarchy* m_Hierarchy = nullptr;  // owned
  u8 m_HierarchyReady = 0;

 private:
  bool m_Complete = true;
};

}  // namespace Motion
