// The mesh's loose quadtree of triangles in the ground plane (x, y). A node at depth d is
// root size / 2^d wide and its loose box reaches looseness x its width / 2 from its
// centre, so a triangle sinks to the level of its size wherever it straddles a split
// line. Removed items are only flagged and their positions reused, so lists never shift.
// Heights play no part. No lock: the mesh's owner (the manager's lock) serialises use.
#pragma once

#include "tovar/containers/array.h"
#include "tovar/mesh/nodepool.h"

namespace Tovar {

struct TrianglePartitionerNode {
  struct Item {
    u16 triangle;
    u8 removed;
    u8 spare;
  };
  // The child index of a point: (y > centre y) + 2 x (x > centre x).
  u32 ChildIndexOf(f32 x, f32 y) const { return (y > centreY ? 1u : 0u) + (x > centreX ? 2u : 0u); }
  // Items that are not flagged removed.
  u32 GetLiveCount() const { return items.Count() - freeSlots.Count(); }

  TrianglePartitionerNode* parent = nullptr;
  TrianglePartitionerNode* children[4] = {};
  Array<Item> items{Category::Container};
  Array<u16> freeSlots{Category::Container};  // positions of removed items
  f32 centreX = 0.0f;
  f32 centreY = 0.0f;
  s32 depth = 0;
};

class TrianglePartitioner {
 public:
  using Node = TrianglePartitionerNode;
  static constexpr f32 kLooseness = 2.0f;
  static constexpr s32 kDepthLimit = 6;  // depths 0 (root) to 5

  // The root (from the pool) centred on the given point; rootSize is the full width.
  TrianglePartitioner(f32 centreX, f32 centreY, f32 rootSize, f32 looseness = kLooseness,
                      s32 depthLimit = kDepthLimit);
  ~TrianglePartitioner();
  TrianglePartitioner(const TrianglePartitioner&) = delete;
  TrianglePartitioner& operator=(const TrianglePartitioner&) = delete;
  // In the library's memory under "TrianglePartitioner"; null when memory ran out.
  static TrianglePartitioner* Create(f32 centreX, f32 centreY, f32 rootSize);
  static void Destroy(TrianglePartitioner* partitioner);

  Node* GetRoot() const { return m_Root; }
  f32 GetRootSize() const { return m_RootSize; }
  f32 GetLooseness() const { return m_Looseness; }
  s32 GetDepthLimit() const { return m_DepthLimit; }
  // The loose half extent a query starts with at the root.
  f32 GetRootLooseHalfExtent() const { return m_Looseness * m_RootSize / 2.0f; }
  // Width of a node at the depth: root size / 2^depth.
  f32 GetWidth(s32 depth) const;
  const NodePool<Node>& GetPool() const { return m_Pool; }

  // Stores the triangle of box (x +- hx, y +- hy) in the deepest node below the start
  // whose loose box holds it (the start accepts every box).
  void Insert(f32 x, f32 y, f32 hx, f32 hy, u16 triangle, Node* node);
  // Flags the first live item of the triangle in the node the box leads to (or the
  // nodes above it); false when there is none.
  bool Remove(f32 x, f32 y, f32 hx, f32 hy, u16 triangle, Node* node);
  // Appends the live items of every node within reach of the box; looseHalfExtent is
  // the node's. Answers whether out holds anything.
  bool Query(f32 x, f32 y, f32 hx, f32 hy, const Node* node, f32 looseHalfExtent, Array<u16>& out) const;
  // The deepest existing node below the start on the way to (x, y) whose loose box holds
  // the box.
  Node* FindDeepestNode(f32 x, f32 y, f32 hx, f32 hy, Node* node) const;
  // Releases, bottom-up, the nodes of the subtree with no live item and no child left;
  // answers whether the node itself went. The root is never released.
  bool PruneEmptyNodes(Node* node);
  // Releases the node and every descendant without unlinking them.
  void ReleaseSubtree(Node* node);

 private:
  // Whether the box lies in the loose box of half extent h around (cx, cy).
  static bool Inside(f32 x, f32 y, f32 hx, f32 hy, f32 cx, f32 cy, f32 h) {
    return x - hx >= cx - h && x + hx <= cx + h && y - hy >= cy - h && y + hy <= cy + h;
  }

  NodePool<Node> m_Pool;
  Node* m_Root = nullptr;
  f32 m_RootSize;
  f32 m_Looseness;
  s32 m_DepthLimit;
};

}  // namespace Tovar
