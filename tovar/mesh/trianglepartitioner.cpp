/*
 * Files triangles by their bounding boxes in a tree of square cells, each split in four, and finds
 * those near a box. Insert walks from a start node towards the box's centre, making nodes on
 * demand from the pool, while Remove and FindDeepestNode retrace that walk and so need the same
 * box. Query instead visits each child whose loose box the query box reaches. Removing only flags
 * items; PruneEmptyNodes is the separate step that hands empty nodes back to the pool.
 */
#include "tovar/mesh/trianglepartitioner.h"

#include <cmath>

namespace Tovar {

namespace {
constexpr u32 kFirstBlockNodes = 65;
constexpr u32 kFurtherBlockNodes = 8;
}  // namespace

// The root stays null when the pool cannot supply it; Create turns that into a null answer.
TrianglePartitioner::TrianglePartitioner(f32 centreX, f32 centreY, f32 rootSize, f32 looseness, s32 depthLimit)
    : m_Pool(kFirstBlockNodes, kFurtherBlockNodes, 4),
      m_RootSize(rootSize),
      m_Looseness(looseness),
      m_DepthLimit(depthLimit) {
  m_Root = m_Pool.Take();
  if (m_Root) {
    m_Root->centreX = centreX;
    m_Root->centreY = centreY;
  }
}

TrianglePartitioner::~TrianglePartitioner() {
  // Runs in the body because the nodes must go back while m_Pool, a member, still exists.
  ReleaseSubtree(m_Root);
  m_Root = nullptr;
}

TrianglePartitioner* TrianglePartitioner::Create(f32 centreX, f32 centreY, f32 rootSize) {
  void* block = Alloc(sizeof(TrianglePartitioner), 4 > alignof(TrianglePartitioner) ? 4 : alignof(TrianglePartitioner),
                      Category::NavMesh, "TrianglePartitioner");
  if (!block) return nullptr;
  auto* partitioner = new (block) TrianglePartitioner(centreX, centreY, rootSize);
  if (!partitioner->m_Root) {
    Destroy(partitioner);
    return nullptr;
  }
  return partitioner;
}

void TrianglePartitioner::Destroy(TrianglePartitioner* partitioner) {
  if (!partitioner) return;
  partitioner->~TrianglePartitioner();
  Free(partitioner);
}

f32 TrianglePartitioner::GetWidth(s32 depth) const {
  return depth <= 0 ? m_RootSize : m_RootSize / static_cast<f32>(1u << depth);
}

void TrianglePartitioner::Insert(f32 x, f32 y, f32 hx, f32 hy, u16 triangle, Node* node) {
  if (!node) return;
  // Each turn tries one level deeper. With root size 64 at the origin and looseness 2, a box at
  // (10, 10) with half extents 5 fits the children of width 32, 16 and 8; the next, of width 4
  // around (10, 10), reaches only from 6 to 14, so the box from 5 to 15 stays at depth 3.
  while (node->depth + 1 < m_DepthLimit) {
    const f32 w = m_RootSize / static_cast<f32>(2u << node->depth);  // the child's width
    const f32 cx = node->centreX + (x > node->centreX ? w / 2.0f : -w / 2.0f);
    const f32 cy = node->centreY + (y > node->centreY ? w / 2.0f : -w / 2.0f);
    if (!Inside(x, y, hx, hy, cx, cy, m_Looseness * w / 2.0f)) break;
    Node*& child = node->children[node->ChildIndexOf(x, y)];
    if (!child) {
      Node* made = m_Pool.Take();
      if (!made) break;  // no memory for the child: the box stays here
      made->parent = node;
      made->centreX = cx;
      made->centreY = cy;
      made->depth = node->depth + 1;
      child = made;
    }
    node = child;
  }
  const Node::Item item{triangle, 0, 0};
  // A freed position is filled before the list grows, which keeps the live count equal to items
  // less free slots.
  if (node->freeSlots.Count()) {
    const u16 at = node->freeSlots[node->freeSlots.Count() - 1];
    node->freeSlots.Erase(node->freeSlots.Count() - 1);
    node->items[at] = item;
    return;
  }
  node->items.PushBack(item);
}

bool TrianglePartitioner::Remove(f32 x, f32 y, f32 hx, f32 hy, u16 triangle, Node* node) {
  if (!node) return false;
  // The child is tried first, but a miss there falls back to this node: Insert leaves a box higher
  // up when the pool had no node for the child.
  if (Node* child = node->children[node->ChildIndexOf(x, y)]) {
    const f32 w = GetWidth(child->depth);
    if (Inside(x, y, hx, hy, child->centreX, child->centreY, m_Looseness * w / 2.0f) &&
        Remove(x, y, hx, hy, triangle, child))
      return true;
  }
  for (u32 i = 0; i < node->items.Count(); ++i) {
    Node::Item& item = node->items[i];
    if (item.triangle != triangle || item.removed) continue;
    // The slot is recorded before the item is flagged, so the flagged items and the free slots
    // always match in number.
    if (!node->freeSlots.PushBack(static_cast<u16>(i))) return false;  // keep it rather than lose the slot
    item.removed = 1;
    return true;
  }
  return false;
}

// The reach halves with each level, as the node widths do, so the caller passes the value that
// belongs to its start node. The answer looks at the whole of out, including anything it held
// before the call.
bool TrianglePartitioner::Query(f32 x, f32 y, f32 hx, f32 hy, const Node* node, f32 looseHalfExtent,
                                Array<u16>& out) const {
  if (node && std::fabs(x - node->centreX) <= hx + looseHalfExtent &&
      std::fabs(y - node->centreY) <= hy + looseHalfExtent) {
    for (const Node::Item& item : node->items)
      if (!item.removed) out.PushBack(item.triangle);
    for (const Node* child : node->children)
      if (child) Query(x, y, hx, hy, child, looseHalfExtent / 2.0f, out);
  }
  return out.Count() != 0;
}

TrianglePartitioner::Node* TrianglePartitioner::FindDeepestNode(f32 x, f32 y, f32 hx, f32 hy, Node* node) const {
  while (node && node->depth < m_DepthLimit - 1) {
    Node* child = node->children[node->ChildIndexOf(x, y)];
    if (!child || !Inside(x, y, hx, hy, child->centreX, child->centreY, m_Looseness * GetWidth(child->depth) / 2.0f))
      break;
    node = child;
  }
  return node;
}

// The loop clears the links to released children. When the start node itself is released, the link
// in its parent is left for the caller to clear.
bool TrianglePartitioner::PruneEmptyNodes(Node* node) {
  if (!node) return false;
  bool childLeft = false;
  for (Node*& child : node->children) {
    if (!child) continue;
    if (PruneEmptyNodes(child))
      child = nullptr;
    else
      childLeft = true;
  }
  // The root stays however empty it is: the partitioner keeps pointing at it.
  if (childLeft || node->GetLiveCount() != 0 || node == m_Root || !m_Pool.Owns(node)) return false;
  m_Pool.Release(node);
  return true;
}

void TrianglePartitioner::ReleaseSubtree(Node* node) {
  if (!node) return;
  // Children go first, since their links are read from a node that is still held.
  for (Node* child : node->children) ReleaseSubtree(child);
  m_Pool.Release(node);
}

}  // namespace Tovar
