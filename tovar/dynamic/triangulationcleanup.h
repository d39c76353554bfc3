// The clean-up of a patch's tessellated triangles before they become mesh triangles: pairs
// of nearly coincident vertices on a triangle edge are merged, and diagonals are flipped
// away from nearly straight corners and, when the mesh asks for it, out of circumcircles.
// The lists are those the tessellator appends: four words per triangle (three pool vertex
// indices and a code, compared by absolute value) and three neighbour positions (-1:
// none). A triangle marked for the sliver check carries the complement of its code.
#pragma once

#include "keel/core/types.h"

namespace Tovar {

class NavMesh;
template <class T>
class Array;

class TriangulationCleanup {
 public:
  // The mesh whose vertex pool gives the positions and takes the freed vertices.
  explicit TriangulationCleanup(NavMesh* mesh = nullptr) : m_Mesh(mesh) {}
  void SetMesh(NavMesh* mesh) { m_Mesh = mesh; }
  NavMesh* GetMesh() const { return m_Mesh; }

  // Merges vertices closer than 0.005 in x and y and 0.001 in z that share a triangle
  // edge, sweeping until nothing merges; the triangles on the edge go, their outer
  // neighbours become each other's, the removed vertex is freed and replaced in the
  // outline. A fixed vertex is never removed, and a vertex that mesh triangles still
  // use (use count above 0) is never freed: such pairs are left alone. Answers whether
  // anything changed.
  bool CollapseShortEdges(Array<s32>& triangles, Array<s32>& neighbours, Array<s32>& outlineVertices);
  // Up to three sweeps of diagonal flips: a triangle with a corner within about 0.7
  // degrees of straight is marked (code complemented) and flipped with the neighbour
  // across the opposite edge when that one has code 1 or -1; with circumcircle set, a
  // diagonal whose opposite vertex lies inside the triangle's circumcircle is flipped
  // when the two triangles are of one kind and form a convex quadrilateral. Answers
  // whether anything flipped.
  bool FlipEdges(Array<s32>& triangles, Array<s32>& neighbours, bool circumcircle);

 private:
  NavMesh* m_Mesh;
};

}  // namespace Tovar
