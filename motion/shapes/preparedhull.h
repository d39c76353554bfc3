// A convex hull built at run time and prepared for queries: the hull shape made from a
// hull builder's vertices and triangles, with the working data that computes what a
// stored hull brings along: one plane per face direction (at construction), then, in
// Prepare, the diameter, the mass properties and the support grid. The grid is made by
// rasterising each vertex's normal cone (the directions it is the support for) onto the
// cells of the direction cube; cells with equal vertex lists share one list.
#pragma once

#include "motion/shapes/convexhull.h"
#include "motion/shapes/nodepool.h"

namespace Motion {

class PreparedHullShape final : public ConvexHullShape {
 public:
  // The hull shape of the vertices and triangles with the default material, and its
  // planes: a triangle whose unit normal is within 1e-5 (per component) of a plane's
  // adds none (a triangle without area neither).
  PreparedHullShape(const f32* vertices, u32 vertexCount, const u16* indices, u32 indexCount);
  // Frees whatever working data is left, then the hull's arrays.
  ~PreparedHullShape() override;

  // Diameter, volume, centre, unit inertia and the support grid of cellsPerAxis cells on
  // each axis (0 counts as 1, more than 1024 as 1024), then the working data is released.
  // A grid whose storage cannot be had is left out: support then scans every vertex.
  void Prepare(u32 cellsPerAxis);

  u32 cellsPerAxis = 0;
  f32 halfCells = 0.0f;
  f32 cellWidth = 0.0f;
  f32 smallArc = 0.0f;
  f32 nearBorder = 0.0f;
  u32 currentVertex = 0;
  s32 neighbourOffset[6] = {};
  f32 averagePoint[3] = {};
  Array<HullPoint, u32> faceNormals;
  NodePool* triangleNodes = nullptr;
  PtrArray<ListNode> vertexTriangles;
  NodePool* cellNodes = nullptr;
  PtrArray<ListNode> cellVertices;
  f32 basisU[3] = {};
  f32 basisW[3] = {};

 private:
  struct Direction {
    f32 v[3];
  };
  void BuildPlanes();
  void ComputeDiameter();
  void ComputeFaceNormals();
  bool LinkVertexTriangles();
  bool BuildGrid();
  void RasteriseVertex(u32 vertex);
  void RasteriseTriangle(const Direction& p, const Direction& q, const Direction& r, u32 depth);
  void Subdivide(const Direction& p, const Direction& q, const Direction& r, u32 depth);
  // Whether the arc from p to q may leave cell (coordinates) k through a face of an axis
  // whose bit is set in axes (bit 0 x, 1 y, 2 z).
  bool ArcMayLeave(const Direction& p, const Direction& q, const u32 k[3], u32 axes) const;
  void CellOf(const Direction& v, u32 c[3]) const;
  u32 IndexOf(const u32 c[3]) const { return (c[2] * cellsPerAxis + c[1]) * cellsPerAxis + c[0]; }
  // Distance of v from the lower face of its cell on the axis, in direction units.
  f32 LowerDistance(const Direction& v, u32 axis) const;
  void MarkCell(u32 cell);
  void MarkWithNeighbours(const Direction& v);
  void FinaliseGrid();
  void ReleaseWorkingData();

  bool m_NodesFailed = false;  // a list node could not be had: the grid is left out
};

}  // namespace Motion
