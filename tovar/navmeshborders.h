// Border edges across meshes: the walk around a vertex to the next edge without
// neighbour, the table of each mesh's edges on tile-cell sides and stitch segments, and the
// updater that links border-edge chains between meshes. All of it runs inside the
// manager's write lock; the updater is a short-lived object of one operation.
#pragma once

#include "tovar/containers/array.h"
#include "tovar/containers/sachashmap.h"
#include "tovar/navmesh.h"

namespace Tovar {

// An edge of a mesh on a side of its tile cell or on a stitch segment. pass is 1 for a
// side facing a cell with meshes or the outside of the grid, 0 otherwise.
struct NavMeshExternalEdge {
  u16 triangle = 0;
  u8 edge = 0;
  u8 zero = 0;
  u8 pass = 0;
};
using NavMeshExternalEdges = Array<NavMeshExternalEdge>;

// From a mesh index to that mesh's listed edges (null for a mesh without any).
class ExternalEdgeTable {
 public:
  ExternalEdgeTable() = default;
  virtual ~ExternalEdgeTable();
  ExternalEdgeTable(const ExternalEdgeTable&) = delete;
  ExternalEdgeTable& operator=(const ExternalEdgeTable&) = delete;

  // Lists each mesh not yet in the table.
  void AddNavMeshes(const Array<NavMesh*>& meshes);
  void AddNavMesh(NavMesh* mesh);
  // The mesh's listed edges, or null when it is no tile cell without stitch segments, has
  // none or memory ran out. The caller owns the array (FreeExternalEdges).
  static NavMeshExternalEdges* BuildExternalEdges(NavMesh* mesh);
  static void FreeExternalEdges(NavMeshExternalEdges* edges);
  // Whether (mesh, triangle, edge) is listed; pass its flag.
  bool FindEdgeKind(u16 meshIndex, u16 triangle, u8 edge, u8* pass) const;
  bool HasMesh(u16 meshIndex) const { return m_Edges.Find(meshIndex) != nullptr; }
  void Clear();

 private:
  Keel::SacHashMap<u32, NavMeshExternalEdges*> m_Edges{37, Category::Container};
};

// Walks around one end of the edge (its start for direction 1, its end for direction 0)
// from triangle to triangle, into other meshes too, to the next edge without neighbour.
// With stopAtPatchChange it also stops at an edge whose two sides differ in being covered.
// False when the walk comes back to its start, meets a missing mesh or triangle, or takes
// more steps than the meshes it crossed have triangles (neighbour words that do not lead
// back).
bool FindNextOpenEdge(const MeshEdge& from, MeshEdge* out, u32 direction, bool stopAtPatchChange);

// The grid a mesh's tile cell lies in: its registered tile set's, else the one it was
// loaded with. cell gets the mesh's (column, row); false when it is in no cell of the grid.
bool GetCellOfMesh(const NavMesh& mesh, const TileGrid** grid, s32* column, s32* row);

// Drops the foreign links of the open border edges of every mesh with external edges.
void ResetExternalLinks(const Array<NavMesh*>& meshes);

class NavMeshBorderUpdater : public ExternalEdgeTable {
 public:
  // Links border edge i of the mesh to the next boundary edge around its start (direction
  // 1, link 0) or end (direction 0, link 1), creating and linking records onward until it
  // meets an existing one. The index reached, or 0xFFFF.
  u16 LinkBorderEdge(NavMesh* mesh, u16 index, u32 direction);
  void LinkOpenBorderEdges(const Array<NavMesh*>& meshes, u8 layer);
  void LinkAllBorderEdges(NavMesh* mesh);
  void LinkNavMesh(NavMesh* mesh);
  void LinkNavMeshes(const Array<NavMesh*>& meshes);
  bool NeedsBorderEdges(u16 triangle, u32 edge, NavMesh* mesh, bool* patchSide, bool* openSide);
  void CreateAndLinkBorderEdge(NavMesh* mesh, u16 triangle, u32 edge, u8 kind);
  void AddBorderEdgesForTriangles(NavMesh* mesh, const Array<u16>& triangles);
};

}  // namespace Tovar
