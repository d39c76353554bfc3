// The mesh's loose quadtree of border edges in the ground plane: an edge, named by its
// position in the mesh's border-edge list, sits in the deepest node (depth 1 to 8) whose
// half size is more than twice its radius (half its x-y length), placed by its midpoint.
// It answers which border edges lie near a point and which cross a query volume.
#pragma once

#include "tovar/containers/array.h"
#include "tovar/mesh/nodepool.h"
#include "tovar/types/navtypes.h"

namespace Tovar {

class NavMesh;

struct alignas(16) BorderPartitionerNode {
  // The child index of a point: (x >= centre x) + 2 x (y >= centre y).
  u32 ChildIndexOf(f32 x, f32 y) const { return (x >= centre.x ? 1u : 0u) + (y >= centre.y ? 2u : 0u); }
  bool IsEmpty() const {
    return items.Count() == 0 && !children[0] && !children[1] && !children[2] && !children[3];
  }
  // Half extent of the node's loose box.
  f32 GetLooseHalfExtent() const { return 2.0f * halfSize + 1e-6f; }

  u32 depth = 0;
  Vector4 centre;  // x and y are used
  f32 halfSize = 0.0f;
  BorderPartitionerNode* children[4] = {};
  Array<u16> items{Category::Container};
};

// The name is the one the mesh's records know it by.
class NavMeshBorderPartioner {
 public:
  using Node = BorderPartitionerNode;
  static constexpr u32 kDepthLimit = 8;

  // The root at depth 1 over the mesh's local box: its centre, and the larger of its x
  // and y half extents.
  explicit NavMeshBorderPartioner(NavMesh* mesh);
  ~NavMeshBorderPartioner();
  NavMeshBorderPartioner(const NavMeshBorderPartioner&) = delete;
  NavMeshBorderPartioner& operator=(const NavMeshBorderPartioner&) = delete;
  // In the library's memory under "NavMeshBorderPartioner"; null when memory ran out.
  static NavMeshBorderPartioner* Create(NavMesh* mesh);
  static void Destroy(NavMeshBorderPartioner* partitioner);

  Node* GetRoot() const { return m_Root; }
  const NodePool<Node>& GetPool() const { return m_Pool; }

  // Indexes the edge by its midpoint and radius; false (not indexed) when its circle's box
  // misses the root's loose box.
  bool Insert(u16 edge, const Vector4& midpoint, f32 radius);
  // The same for the edge between two of the mesh's vertices.
  bool InsertEdge(u16 edge, s32 startVertex, s32 endVertex);
  // Takes the edge out of the subtree, releasing children it leaves empty; false when it
  // is not there.
  bool Remove(Node* node, u16 edge, const Vector4& midpoint, f32 radius);
  // Releases every node below the node (the root when null) and empties its list.
  void Clear(Node* node);
  // Border edges whose segment comes nearer the point than the radius (in three
  // dimensions). Answers whether out holds anything.
  bool FindEdgesNearPoint(f32 radius, const Vector4& point, Array<u16>& out) const;
  // Border edges whose segment meets the volume (its bounds for kind 0, else its box).
  bool FindEdgesInShape(const QueryVolume& volume, Array<u16>& out) const;

 private:
  // Appends the items of every node whose loose box the query box reaches.
  void QueryNodes(const Node* node, f32 x, f32 y, f32 hx, f32 hy, Array<u16>& out) const;
  // The two ends of the listed border edge; false when the edge is gone.
  bool GetEdgeSegment(u16 edge, Vector4* start, Vector4* end) const;
  void ReleaseChildren(Node* node);

  Node* m_Root = nullptr;
  u32 m_DepthLimit = kDepthLimit;
  NodePool<Node> m_Pool;
  NavMesh* m_Mesh;
};

}  // namespace Tovar
