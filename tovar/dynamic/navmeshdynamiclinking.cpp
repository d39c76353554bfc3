// Joining the triangles a patch made: to each other from the tessellator's neighbour
// output, to the triangles around the changed area by shared edges, the boundary of an
// unchanged group among itself; and removing the nearly flat triangles that a straight run
// of outline vertices leaves along open edges.
#include <cmath>

#include "tovar/dynamic/navmeshdynamichandler.h"
#include "tovar/dynamic/patchgeometry.h"
#include "tovar/geometry/vectormath.h"
#include "tovar/mesh/meshrecords.h"
#include "tovar/mesh/vertexpool.h"
#include "tovar/navmesh.h"

namespace Tovar {
namespace {

// Edge c of a triangle joins its corners c and (c + 1) mod 3; the searches take the edges
// in this order.
constexpr u32 kEdgeOrder[3] = {2, 0, 1};

void Link(NavTriangle& t, u32 edge, u16 meshIndex, u16 other) {
  t.neighbours[edge] = MakeTriangleId(meshIndex, other);
  t.flags = static_cast<u8>(t.flags & ~(1u << edge));
}

// The edge joining two corner positions (first < second): 0 for (0, 1), 1 for (1, 2), 2
// for (0, 2).
u32 EdgeOfCorners(u32 first, u32 second) { return first == 0 ? (second == 1 ? 0u : 2u) : 1u; }

}  // namespace

void NavMeshDynamicHandler::LinkNewTriangles(const Array<u16>& triangles, const Array<s32>& neighbourPositions) {
  const u16 mesh = MeshIndex();
  for (u32 i = 0; i < triangles.Count(); ++i) {
    const u16 index = triangles[i];
    if (index >= m_Triangles.Count()) continue;
    NavTriangle& t = Triangle(index);
    u32 linked = 0;
    for (u32 k = 0; k < 3; ++k) {
      const u32 at = 3 * i + k;
      const s32 position = at < neighbourPositions.Count() ? neighbourPositions[at] : -1;
      if (position < 0 || static_cast<u32>(position) >= triangles.Count()) continue;
      const u16 other = triangles[static_cast<u32>(position)];
      if (other == kNoIndex) continue;
      Link(t, k, mesh, other);
      ++linked;
    }
    if (linked < 3) FindMissingNeighbours(index);
  }
}

void NavMeshDynamicHandler::FindMissingNeighbours(u16 triangle) {
  // While a patch is being applied only the triangles around the changed area can be
  // neighbours; the new triangle joins them so that later ones can find it.
  const bool local = m_Busy;
  const u32 candidates = local ? m_BoundaryTriangles.Count() : m_Triangles.Count();
  const u16 mesh = MeshIndex();
  NavTriangle& t = Triangle(triangle);
  for (u32 c : kEdgeOrder) {
    if (t.neighbours[c] != kNoTriangle) continue;
    const s32 start = t.vertices[c];
    const s32 end = t.vertices[(c + 1) % 3];
    bool found = false;
    for (u32 n = 0; n < candidates && !found; ++n) {
      const u16 r = local ? m_BoundaryTriangles[n] : static_cast<u16>(n);
      if (r == triangle || r >= m_Triangles.Count()) continue;
      NavTriangle& other = Triangle(r);
      if (other.flags & NavTriangle::kFree) continue;
      for (u32 j : kEdgeOrder) {
        if (other.vertices[j] != end || other.vertices[(j + 1) % 3] != start) continue;
        Link(t, c, mesh, r);
        Link(other, j, mesh, triangle);
        found = true;
        break;
      }
    }
  }
  if (local) m_BoundaryTriangles.PushBack(triangle);
}

void NavMeshDynamicHandler::RelinkBoundaryTriangles() {
  const u16 mesh = MeshIndex();
  const u32 count = m_BoundaryTriangles.Count();
  for (u32 i = 0; i < count; ++i) {
    const u16 a = m_BoundaryTriangles[i];
    if (a >= m_Triangles.Count() || (Triangle(a).flags & NavTriangle::kFree)) continue;
    for (u32 j = i + 1; j < count; ++j) {
      const u16 b = m_BoundaryTriangles[j];
      if (b >= m_Triangles.Count() || b == a || (Triangle(b).flags & NavTriangle::kFree)) continue;
      NavTriangle& ta = Triangle(a);
      NavTriangle& tb = Triangle(b);
      u32 shared = 0, inA[3] = {}, inB[3] = {};
      for (u32 p = 0; p < 3; ++p)
        for (u32 q = 0; q < 3; ++q)
          if (ta.vertices[p] == tb.vertices[q] && shared < 3) {
            inA[shared] = p;
            inB[shared] = q;
            ++shared;
          }
      if (shared != 2) continue;
      // inA comes out ascending; inB follows A's order and may need sorting.
      const u32 lowB = inB[0] < inB[1] ? inB[0] : inB[1];
      const u32 highB = inB[0] < inB[1] ? inB[1] : inB[0];
      Link(ta, EdgeOfCorners(inA[0], inA[1]), mesh, b);
      Link(tb, EdgeOfCorners(lowB, highB), mesh, a);
    }
  }
}

void NavMeshDynamicHandler::CollectFan(u16 start, u32 edge, Array<u16>& out) const {
  const u16 mesh = MeshIndex();
  u16 previous = start;
  u32 across = edge;
  // A consistent ring comes back to the start or ends at an open edge; the limit keeps an
  // inconsistent one from looping, and listing each triangle once keeps it from being
  // re-centred into the partitioner twice.
  for (u32 steps = 0; steps < m_Triangles.Count(); ++steps) {
    const NavTriangle& from = Triangle(previous);
    const NavTriangleId word = from.neighbours[across];
    if (word == kNoTriangle || (from.flags & (1u << across)) || MeshIndexOf(word) != mesh) return;
    const u16 next = TriangleIndexOf(word);
    if (next == start || next >= m_Triangles.Count()) return;
    out.PushUnique(next);
    const NavTriangle& t = Triangle(next);
    const NavTriangleId back = MakeTriangleId(mesh, previous);
    u32 i = 0;
    while (i < 3 && t.neighbours[i] != back) ++i;
    if (i == 3) return;
    previous = next;
    across = (i + 1) % 3;
  }
}

void NavMeshDynamicHandler::StraightenApex(u16 sliver, u32 openEdge) {
  // The sliver keeps its centre for its deletion: the apex moves onto the segment between
  // the open edge's ends, inside the box the sliver was stored with, so that box still
  // leads to it in the partitioner.
  const NavTriangle& t = Triangle(sliver);
  const s32 apex = t.vertices[(openEdge + 2) % 3];
  Array<u16> fan{Category::StackContainer};
  CollectFan(sliver, (openEdge + 2) % 3, fan);
  m_Mesh->RemoveTrianglesFromPartitioner(fan);
  const Vector4 a = m_Mesh->GetVertex(t.vertices[openEdge]);
  const Vector4 b = m_Mesh->GetVertex(t.vertices[(openEdge + 1) % 3]);
  const Vector4 ab = Subtract(b, a);
  const Vector4 d = LengthSquared(ab) > 0.0f ? Normalize(ab) : Vector4();
  constexpr f32 kZero = 1e-6f;
  if (std::fabs(d.x) > kZero || std::fabs(d.y) > kZero || std::fabs(d.z) > kZero || std::fabs(d.w) > kZero) {
    VertexRecord& record = (*m_VertexPool)[static_cast<u32>(apex)];
    record.position = MultiplyAdd(a, d, Dot(Subtract(record.position, a), d));
  }
  for (u16 f : fan) Triangle(f).RecomputeCentre(*m_VertexPool);
  m_Mesh->InsertTrianglesInPartitioner(fan);
}

void NavMeshDynamicHandler::RemoveSlivers(Array<u16>& triangles) {
  if (!m_VertexPool) return;
  u32 i = 0;
  while (i < triangles.Count()) {
    const u16 index = triangles[i];
    if (index >= m_Triangles.Count() || (Triangle(index).flags & NavTriangle::kFree)) {
      ++i;
      continue;
    }
    const NavTriangle& t = Triangle(index);
    u32 open = 0, openEdge = 0;
    for (u32 k = 0; k < 3; ++k)
      if (t.neighbours[k] == kNoTriangle && !m_Mesh->IsOnTileBorder(index, k, nullptr)) {
        ++open;
        openEdge = k;
      }
    bool remove = open >= 2;
    if (open == 1) {
      const Vector4& a = m_Mesh->GetVertex(t.vertices[openEdge]);
      const Vector4& b = m_Mesh->GetVertex(t.vertices[(openEdge + 1) % 3]);
      const s32 apex = t.vertices[(openEdge + 2) % 3];
      const Vector4& c = m_Mesh->GetVertex(apex);
      if (AreNearlyOpposite(Subtract(a, c), Subtract(b, c), kSliverTolerance)) {
        if (m_Mesh->HasVertex(apex) && !((*m_VertexPool)[static_cast<u32>(apex)].flags & VertexRecord::kFixed))
          StraightenApex(index, openEdge);
        remove = true;
      }
    }
    if (!remove) {
      ++i;
      continue;
    }
    DeleteTriangle(index);
    triangles.Erase(i);
    i = 0;
  }
}

}  // namespace Tovar
