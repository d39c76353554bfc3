/*
 * Indexes a mesh's border edges by their xy position in a quadtree of pooled nodes, so that
 * searches near a point or inside a volume test few segments. An edge is filed as a circle,
 * midpoint and radius, in a single node whose size suits the radius; wide edges therefore stay
 * near the root. Searches first gather the edge indices of overlapping nodes, then fetch each
 * segment from the mesh for the exact test. Removal must be given the circle used at insertion,
 * since it retraces the same path.
 */
#include "tovar/mesh/borderpartitioner.h"

#include <cmath>

#include "tovar/geometry/predicates.h"
#include "tovar/navmesh.h"

namespace Tovar {

namespace {
constexpr u32 kBorderFirstBlockNodes = 20;
constexpr u32 kBorderFurtherBlockNodes = 10;
}  // namespace

NavMeshBorderPartioner::NavMeshBorderPartioner(NavMesh* mesh)
    : m_Pool(kBorderFirstBlockNodes, kBorderFurtherBlockNodes, 16), m_Mesh(mesh) {
  m_Root = m_Pool.Take();
  // A constructor cannot answer failure, so a null root is the sign that Create checks.
  if (!m_Root) return;
  m_Root->depth = 1;
  if (!mesh) return;
  const AxisAlignedBox& box = mesh->GetLocalBox();
  m_Root->centre = Scale(Add(box.minimum, box.maximum), 0.5f);
  m_Root->centre.w = 0.0f;
  // Nodes are square, so the longer side decides: a box of 40 by 24 gives 20. Height plays no part
  // in the tree.
  m_Root->halfSize = std::fmax(box.maximum.x - box.minimum.x, box.maximum.y - box.minimum.y) / 2.0f;
}

NavMeshBorderPartioner::~NavMeshBorderPartioner() {
  if (m_Root) {
    ReleaseChildren(m_Root);
    m_Pool.Release(m_Root);
    m_Root = nullptr;
  }
}

NavMeshBorderPartioner* NavMeshBorderPartioner::Create(NavMesh* mesh) {
  void* block = Alloc(sizeof(NavMeshBorderPartioner), alignof(NavMeshBorderPartioner), Category::NavMesh,
                      "NavMeshBorderPartioner");
  if (!block) return nullptr;
  auto* partitioner = new (block) NavMeshBorderPartioner(mesh);
  if (!partitioner->m_Root) {
    Destroy(partitioner);
    return nullptr;
  }
  return partitioner;
}

void NavMeshBorderPartioner::Destroy(NavMeshBorderPartioner* partitioner) {
  if (!partitioner) return;
  // The object was built by placement new in an Alloc block, so destruction and freeing are
  // separate steps.
  partitioner->~NavMeshBorderPartioner();
  Free(partitioner);
}

bool NavMeshBorderPartioner::Insert(u16 edge, const Vector4& midpoint, f32 radius) {
  Node* node = m_Root;
  if (!node) return false;
  const f32 x = midpoint.x, y = midpoint.y;
  const f32 loose = node->GetLooseHalfExtent();
  if (x + radius < node->centre.x - loose || x - radius > node->centre.x + loose ||
      y + radius < node->centre.y - loose || y - radius > node->centre.y + loose)
    return false;
  // Goes down while the radius is under half the node's half size. With a root of 16 and a radius
  // of 3, it passes 8 and stops at the node of 4, as 3 is not below 2, provided the depth limit
  // allows it.
  while (node->depth < m_DepthLimit && radius < node->halfSize / 2.0f) {
    Node*& child = node->children[node->ChildIndexOf(x, y)];
    if (!child) {
      Node* made = m_Pool.Take();
      if (!made) break;  // no memory for the child: the edge stays here
      const f32 quarter = node->halfSize / 2.0f;
      // The signs must pick the same quadrant as ChildIndexOf; a midpoint exactly on the centre
      // line goes to the positive side.
      made->centre = {node->centre.x + (x >= node->centre.x ? quarter : -quarter),
                      node->centre.y + (y >= node->centre.y ? quarter : -quarter), node->centre.z, 0.0f};
      made->halfSize = quarter;
      made->depth = node->depth + 1;
      child = made;
    }
    node = child;
  }
  return node->items.PushBack(edge);
}

bool NavMeshBorderPartioner::InsertEdge(u16 edge, s32 startVertex, s32 endVertex) {
  if (!m_Mesh) return false;
  const Vector4& a = m_Mesh->GetVertex(startVertex);
  const Vector4 half = Scale(Subtract(m_Mesh->GetVertex(endVertex), a), 0.5f);
  // The radius is half the edge's xy length: from (0,0) to (6,8), half is (3,4) and the radius 5.
  return Insert(edge, Add(a, half), std::sqrt(half.x * half.x + half.y * half.y));
}

bool NavMeshBorderPartioner::Remove(Node* node, u16 edge, const Vector4& midpoint, f32 radius) {
  if (!node) return false;
  // No depth test is needed, because a missing child ends the descent. If the child lacks the
  // edge, this node is searched, which covers edges that stopped early.
  if (radius < node->halfSize / 2.0f) {
    Node*& child = node->children[node->ChildIndexOf(midpoint.x, midpoint.y)];
    if (child && Remove(child, edge, midpoint, radius)) {
      // Runs as the recursion unwinds, so a chain of emptied nodes goes from the bottom up; the
      // root stays.
      if (child->IsEmpty()) {
        m_Pool.Release(child);
        child = nullptr;
      }
      return true;
    }
  }
  u32 at = 0;
  if (!node->items.Find(edge, &at)) return false;
  // The last item fills the hole, so the order of items is not kept.
  node->items[at] = node->items[node->items.Count() - 1];
  node->items.Erase(node->items.Count() - 1);
  return true;
}

void NavMeshBorderPartioner::ReleaseChildren(Node* node) {
  for (Node*& child : node->children) {
    if (!child) continue;
    ReleaseChildren(child);
    m_Pool.Release(child);
    child = nullptr;
  }
}

void NavMeshBorderPartioner::Clear(Node* node) {
  // Null means the whole tree. The given node itself survives, without items or children.
  if (!node) node = m_Root;
  if (!node) return;
  ReleaseChildren(node);
  node->items.ClearAndFree();
}

void NavMeshBorderPartioner::QueryNodes(const Node* node, f32 x, f32 y, f32 hx, f32 hy, Array<u16>& out) const {
  const f32 loose = node->GetLooseHalfExtent();
  if (x + hx < node->centre.x - loose || x - hx > node->centre.x + loose || y + hy < node->centre.y - loose ||
      y - hy > node->centre.y + loose)
    return;
  // Items are taken untested, so the callers must check each one.
  out.Append(node->items);
  for (const Node* child : node->children)
    if (child) QueryNodes(child, x, y, hx, hy, out);
}

bool NavMeshBorderPartioner::GetEdgeSegment(u16 edge, Vector4* start, Vector4* end) const {
  const BorderEdge* record = m_Mesh ? m_Mesh->GetBorderEdge(edge) : nullptr;
  if (!record) return false;
  *start = m_Mesh->GetVertex(record->startVertex);
  *end = m_Mesh->GetVertex(record->endVertex);
  return true;
}

bool NavMeshBorderPartioner::FindEdgesNearPoint(f32 radius, const Vector4& point, Array<u16>& out) const {
  if (m_Root) {
    Array<u16> candidates{Category::StackContainer};
    QueryNodes(m_Root, point.x, point.y, radius, radius, candidates);
    for (u16 edge : candidates) {
      Vector4 a, b;
      if (!GetEdgeSegment(edge, &a, &b)) continue;
      const Vector4 d = Subtract(ClosestPointOnSegment(point, a, b), point);
      // Distance here includes z, and the limit is exclusive: an offset of (3,4,0) with radius 5
      // is left out.
      if (d.x * d.x + d.y * d.y + d.z * d.z < radius * radius) out.PushBack(edge);
    }
  }
  // Results are appended without clearing out, so entries already there also make the answer true.
  return out.Count() != 0;
}

bool NavMeshBorderPartioner::FindEdgesInShape(const QueryVolume& volume, Array<u16>& out) const {
  if (m_Root) {
    const Vector4& lo = volume.bounds.minimum;
    const Vector4& hi = volume.bounds.maximum;
    Array<u16> candidates{Category::StackContainer};
    // The bounds choose the candidates even for an oriented box, so they must enclose it.
    QueryNodes(m_Root, (lo.x + hi.x) / 2.0f, (lo.y + hi.y) / 2.0f, (hi.x - lo.x) / 2.0f, (hi.y - lo.y) / 2.0f,
               candidates);
    for (u16 edge : candidates) {
      Vector4 a, b;
      if (!GetEdgeSegment(edge, &a, &b)) continue;
      const bool meets = volume.kind == 0 ? SegmentOverlapsAxisAlignedBox(a, b, lo, hi)
                                          : SegmentOverlapsOrientedBox(a, b, volume.box);
      if (meets) out.PushBack(edge);
    }
  }
  return out.Count() != 0;
}

}  // namespace Tovar
