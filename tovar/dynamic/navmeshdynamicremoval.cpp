// Taking an actor's patch out of a mesh: each vertex the patch added goes by deleting the
// ring of triangles around it and triangulating the polygon they leave (its link, built by
// walking from triangle to triangle around the vertex). Vertices on a straight mesh border
// or on a straight line between two areas go the same way when the line stays straight;
// any other vertex stays with its triangles, so the mesh always stays valid.
#include <cmath>

#include "tovar/actor.h"
#include "tovar/dynamic/navmeshdynamichandler.h"
#include "tovar/dynamic/triangulationcleanup.h"
#include "tovar/mesh/vertexpool.h"
#include "tovar/navmesh.h"
#include "tovar/navmeshmanager.h"
#include "tovar/tessellator/tessellator.h"
#include "tovar/tovar.h"

namespace Tovar {
namespace {

constexpr u32 kNoStartTriangle = 0x46000001;
constexpr u32 kColinear = 0x26000005;
constexpr u32 kWalkError = 0x46000003;
constexpr u32 kWalkDump = 0x06000000;
// Largest difference in x or y at which IsAxisLine still treats two coordinates as equal.
constexpr f32 kAxisTolerance = 1e-6f;

using ContourRecord = NavMeshDynamicHandler::ContourRecord;

// The triangle across edge k inside the mesh, or kNoIndex for none or an external edge.
u16 InnerNeighbour(const NavTriangle& t, u32 k) {
  // Behind an external edge the stored index counts triangles of another mesh, so using it here
  // would pick an unrelated triangle.
  if (t.neighbours[k] == kNoTriangle || (t.flags & (1u << k))) return NavMeshDynamicHandler::kNoIndex;
  return TriangleIndexOf(t.neighbours[k]);
}

// Gives the corner number of the vertex, or -1 if the triangle does not have it; the walks use -1
// to notice that they have left the vertex.
s32 PositionOf(const NavTriangle& t, s32 vertex) {
  for (s32 k = 0; k < 3; ++k)
    if (t.vertices[k] == vertex) return k;
  return -1;
}

// Describes the edge facing the corner, reversed against the triangle's own order so that records
// of a forward walk chain end to start. For position 0, d is 1: the record runs from vertices[2]
// to vertices[1] and holds the neighbour across edge 1.
ContourRecord OppositeRecord(const NavTriangle& t, u16 index, s32 position) {
  const u32 d = static_cast<u32>(position + 1) % 3;
  return {t.vertices[(d + 1) % 3], t.vertices[d], index, InnerNeighbour(t, d), 0};
}

// Whether the polygon collapses onto a line parallel to the x or the y axis.
bool IsAxisLine(const Array<Vector4>& points) {
  // Each step compares two successive points with the first one. Points (3,0), (3,1), (3,5) share
  // x = 3 and count as a line; a slanted line does not. Two points or fewer bound no area and
  // count as a line too.
  if (points.Count() <= 2) return true;
  const Vector4& first = points[0];
  for (u32 i = 2; i < points.Count(); ++i) {
    const bool x = std::fabs(points[i].x - first.x) <= kAxisTolerance &&
                   std::fabs(points[i - 1].x - first.x) <= kAxisTolerance;
    const bool y = std::fabs(points[i].y - first.y) <= kAxisTolerance &&
                   std::fabs(points[i - 1].y - first.y) <= kAxisTolerance;
    if (!x && !y) return false;
  }
  return true;
}

// B followed by A (B walked backward, so read in reverse), closed back to its start.
void JoinPieces(const Array<ContourRecord>& backward, const Array<ContourRecord>& forward,
                Array<ContourRecord>& out) {
  out.Resize(0);
  for (u32 i = backward.Count(); i-- > 0;) out.PushBack(backward[i]);
  out.Append(forward);
  // The closing record belongs to no triangle, yet it is needed: PolygonOf reads only the start of
  // each record, so without it the last end point would be lost. Records 5 to 7 and 7 to 9 gain 9
  // to 5, and the polygon becomes 5, 7, 9.
  if (out.Count())
    out.PushBack({out[out.Count() - 1].to, out[0].from, NavMeshDynamicHandler::kNoIndex,
                  NavMeshDynamicHandler::kNoIndex, 0});
}

void PolygonOf(const Array<ContourRecord>& contour, Array<s32>& polygon) {
  polygon.Resize(0);
  for (const ContourRecord& record : contour) polygon.PushBack(record.from);
}

// Leaves w out, so whatever a vertex stores there cannot affect the straightness test.
f32 Dot3(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Vector4 Offset3(const Vector4& a, const Vector4& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, 0.0f}; }

}  // namespace

// Walks around the vertex from start, adding one record and one touched triangle per step. True
// means the walk stopped at an open end: a border, or a triangle that may not merge with start.
// Coming back to start returns false, which the caller takes as a closed ring. The caller enters
// start in touched beforehand.
bool NavMeshDynamicHandler::MakeContourPiece(Array<ContourRecord>& piece, Array<u16>& touched, u16 start,
                                             s32 vertex, bool forward, s32 actorId, s32 call) {
  u16 current = start;
  s32 p = PositionOf(Triangle(current), vertex);
  // A ring has at most as many triangles as the mesh: a walk longer than that is lost.
  for (u32 steps = 0; p >= 0 && steps <= m_Triangles.Count(); ++steps) {
    const NavTriangle& t = Triangle(current);
    // Both edges contain the vertex: edge p leaves it and edge p + 2 arrives at it. Choosing one
    // of them throughout keeps the walk turning the same way.
    const u16 h = InnerNeighbour(t, forward ? static_cast<u32>(p) : static_cast<u32>(p + 2) % 3);
    if (h == start) return false;
    if (h == kNoIndex || h >= m_Triangles.Count()) return true;
    const NavTriangle& next = Triangle(h);
    // The comparison is with start, not with the previous triangle, so the whole fan has to match
    // the one triangle whose area and actors the new triangles take over.
    if (!CanMergeTriangles(next, Triangle(start), h, start, actorId)) return true;
    p = PositionOf(next, vertex);
    if (p < 0) return true;
    piece.PushBack(OppositeRecord(next, h, p));
    // A triangle met twice before start is reached means the links do not form a simple ring, so
    // the walk is logged and ended.
    if (touched.Find(h)) {
      DumpContourWalks(call, actorId, touched);
      return false;
    }
    // The counts divide the shared touched list by call, which is how the end of each walk and the
    // log sections are found.
    ++m_FanCounts[call];
    touched.PushBack(h);
    current = h;
  }
  return false;
}

void NavMeshDynamicHandler::DumpContourWalks(s32 call, s32 actorId, const Array<u16>& touched) const {
  TovarLog(kWalkError, "MakeContourPiece Error in call #%d\n", call);
  ActorManager* actors = GetActorManager();
  if (Actor* actor = actors ? actors->FindActor(static_cast<u32>(actorId)) : nullptr) {
    const Vector4& at = actor->GetTransform().rows[3];
    TovarLog(kWalkDump, "Actor being removed: %s, Location: %.2f, %.2f, %.2f\n", actor->GetName(),
             static_cast<double>(at.x), static_cast<double>(at.y), static_cast<double>(at.z));
  }
  // The calls lie one after another in touched, so each section starts at the sum of the counts
  // before it: with counts 3 and 2, call 1 starts at index 3.
  u32 first = 0;
  for (s32 n = 0; n <= call && n < 3; ++n) {
    TovarLog(kWalkDump, "  TrisTouched in call %d:\n", n);
    for (s32 i = 0; i < m_FanCounts[n] && first + static_cast<u32>(i) < touched.Count(); ++i) {
      const u16 t = touched[first + static_cast<u32>(i)];
      TovarLog(kWalkDump, "    Tri: %d", t);
      for (s32 k = 0; k < 3; ++k) {
        const Vector4& v = m_Mesh->GetVertex(Triangle(t).vertices[k]);
        TovarLog(kWalkDump, "      V%d: %.2f, %.2f, %.2f\n", k, static_cast<double>(v.x), static_cast<double>(v.y),
                 static_cast<double>(v.z));
      }
    }
    first += static_cast<u32>(m_FanCounts[n]);
  }
}

// Gathers the vertices to remove, each with a triangle to start from where one is available.
// Triangles covered by the actor contribute their corners that are not fixed; other triangles
// contribute only corners listed for this actor in m_ActorVertices.
void NavMeshDynamicHandler::BuildRemovalList(s32 actorId) {
  m_RemovalVertices.Resize(0);
  m_RemovalStartTriangles.Resize(0);
  m_NextRemovalVertex = 0;
  m_RemovalListBuilt = true;
  // One triangle serves as the start for at most one vertex, because removing that vertex deletes
  // the triangle. If triangle 12 has corners 4, 5 and 6, vertex 4 gets 12 while 5 and 6 wait with
  // kNoIndex. If triangle 13 with corners 5, 6 and 8 follows, vertex 5 gets 13.
  const auto add = [this](s32 v, u16 t, bool& started) {
    u32 at = 0;
    if (m_RemovalVertices.Find(v, &at)) {
      if (!started && m_RemovalStartTriangles[at] == kNoIndex) {
        m_RemovalStartTriangles[at] = t;
        started = true;
      }
      return;
    }
    m_RemovalVertices.PushBack(v);
    m_RemovalStartTriangles.PushBack(started ? kNoIndex : t);
    started = true;
  };
  for (u32 i = 0; i < m_Triangles.Count(); ++i) {
    const NavTriangle& t = m_Triangles[i];
    if (t.flags & NavTriangle::kFree) continue;
    const u16 index = static_cast<u16>(i);
    bool started = false;
    if (m_TriangleActors.Contains(index, static_cast<u32>(actorId))) {
      for (s32 v : t.vertices)
        if (v >= 0 && m_VertexPool && !((*m_VertexPool)[static_cast<u32>(v)].flags & VertexRecord::kFixed))
          add(v, index, started);
    } else if (m_ActorVertices.Count()) {
      for (s32 v : t.vertices)
        for (const ActorVertex& listed : m_ActorVertices)
          if (listed.actorId == actorId && listed.vertex == v) {
            add(v, index, started);
            break;
          }
    }
  }
}

void NavMeshDynamicHandler::RemovePatchOfActorInNavmesh(s32 actorId) {
  // If m_Busy is already set, the list is neither rebuilt nor reset and the loop goes on at
  // m_NextRemovalVertex.
  if (!m_Busy) {
    m_Busy = true;
    // The list must be built before the actor's entries are erased, since it reads them.
    if (!m_RemovalListBuilt) BuildRemovalList(actorId);
    // Going from the back keeps the indices still to be visited valid after an erase.
    for (u32 i = m_ActorVertices.Count(); i-- > 0;)
      if (m_ActorVertices[i].actorId == actorId) m_ActorVertices.Erase(i);
  }
  for (u32 i = m_NextRemovalVertex < 0 ? 0 : static_cast<u32>(m_NextRemovalVertex); i < m_RemovalVertices.Count();
       ++i) {
    // The position is advanced before the removal, so a vertex that could not be removed is not
    // tried again.
    m_NextRemovalVertex = static_cast<s32>(i + 1);
    m_BoundaryTriangles.Resize(0);
    const u16 hint = m_RemovalStartTriangles[i];
    RemovePatchVertex(m_RemovalVertices[i], hint == kNoIndex ? -1 : hint, actorId);
  }
  // Vertices that had to stay keep their triangles, which are now only detached from the actor.
  TakeActorOutOfTriangles(actorId);
  m_RemovalListBuilt = false;
  m_Busy = false;
  m_BoundaryTriangles.Resize(0);
  if (m_VertexPool) m_VertexPool->ReleaseUnreferenced();
}

// Fills triangles and neighbours for the polygon and creates nothing itself, so the caller can
// still back out. Fails for fewer than three points, without a tessellator, when tessellation
// fails, or when no triangle is left after the cleanup.
bool NavMeshDynamicHandler::TriangulateRing(const Array<s32>& polygon, Array<s32>& triangles,
                                            Array<s32>& neighbours) {
  triangles.Resize(0);
  neighbours.Resize(0);
  if (polygon.Count() < 3) return false;
  Array<Vector4> points{Category::StackContainer};
  for (s32 v : polygon) points.PushBack(m_Mesh->GetVertex(v));
  NavMeshManager* manager = GetNavMeshManager();
  DynamicOpManager* operations = manager ? manager->GetDynamicOpManager() : nullptr;
  Tessellator* tessellator = operations ? operations->GetTessellator() : nullptr;
  if (!tessellator || !tessellator->TessellateContour(points, polygon, triangles, neighbours, m_Mesh)) return false;
  TriangulationCleanup cleanup(m_PatchMesh);
  cleanup.CollapseShortEdges(triangles, neighbours, m_OutlineVertices);
  // Flipping and collapsing alternate because each can open work for the other; the loop stops as
  // soon as one of them reports no change.
  while (cleanup.FlipEdges(triangles, neighbours, m_Mesh->GetRefinement()) &&
         cleanup.CollapseShortEdges(triangles, neighbours, m_OutlineVertices)) {
  }
  return triangles.Count() != 0;
}

// Notes the triangles around the hole in m_BoundaryTriangles before deleting, since the links
// leading to them go with the deleted records. Neighbours that are themselves in touched are left
// out.
void NavMeshDynamicHandler::DeleteTouched(const Array<u16>& touched) {
  for (u16 t : touched) {
    const NavTriangle& record = Triangle(t);
    for (u32 k = 0; k < 3; ++k) {
      const u16 n = InnerNeighbour(record, k);
      if (n != kNoIndex && !touched.Find(n)) m_BoundaryTriangles.PushUnique(n);
    }
    DeleteTriangle(t);
  }
}

void NavMeshDynamicHandler::CreateRingTriangles(const Array<s32>& triangles, const Array<s32>& neighbours,
                                                const Array<u32>& actors, u8 area) {
  Array<u16> made{Category::StackContainer};
  // Each triangle takes four entries, of which the first three are its corners. The order of made
  // matches the triangulation, so the neighbour list can be applied to it by position.
  for (u32 i = 0; i + 3 < triangles.Count(); i += 4)
    made.PushBack(CreateTriangle(triangles[i], triangles[i + 1], triangles[i + 2], &actors, area));
  LinkNewTriangles(made, neighbours);
}

// Each early return comes before DeleteTouched, so a vertex that cannot go leaves its triangles as
// they were. New triangulations and the room for them are checked first.
void NavMeshDynamicHandler::RemovePatchVertex(s32 vertex, s32 hint, s32 actorId) {
  u16 start = kNoIndex;
  const auto live = [this](u32 t) { return t < m_Triangles.Count() && !(m_Triangles[t].flags & NavTriangle::kFree); };
  // The hint may be out of date, because an earlier vertex can have deleted the triangle or its
  // slot may have been reused. It counts only if the triangle is live and still has the vertex;
  // otherwise the whole mesh is searched.
  if (hint >= 0 && live(static_cast<u32>(hint)) && PositionOf(Triangle(static_cast<u16>(hint)), vertex) >= 0)
    start = static_cast<u16>(hint);
  for (u32 t = 0; start == kNoIndex && t < m_Triangles.Count(); ++t)
    if (live(t) && PositionOf(m_Triangles[t], vertex) >= 0) start = static_cast<u16>(t);
  if (start == kNoIndex) {
    TovarLog(kNoStartTriangle, "NavMeshDynamicHandler::RemovePatchOfActorInNavmesh : StartTriNdx == -1\n");
    return;
  }

  // Copied, not referenced: its area is still needed after the triangle has been deleted and new
  // ones have been created.
  const NavTriangle startRecord = Triangle(start);
  const Vector4 at = m_Mesh->GetVertex(vertex);
  Array<ContourRecord> pieceA{Category::StackContainer};
  Array<ContourRecord> pieceB{Category::StackContainer};
  Array<ContourRecord> contour{Category::StackContainer};
  Array<u16> touched{Category::StackContainer};
  Array<s32> polygon{Category::StackContainer};
  Array<s32> triangles{Category::StackContainer};
  Array<s32> neighbours{Category::StackContainer};
  Array<u32> actors{Category::StackContainer};
  const s32 e = PositionOf(startRecord, vertex);
  pieceA.PushBack(OppositeRecord(startRecord, start, e));
  touched.PushBack(start);
  // The start triangle is already in touched and counts for the forward walk.
  m_FanCounts[0] = 1;
  m_FanCounts[1] = m_FanCounts[2] = 0;
  // The other actors covering the start triangle are carried over to the new triangles.
  m_TriangleActors.CollectOtherActors(start, startRecord, actors, static_cast<u32>(actorId));

  // The mesh must take every new triangle before any old one goes.
  const auto room = [this](const Array<s32>& made, u32 freed) {
    // Slots come from the free list, from unused indices below kNoIndex and from the triangles
    // about to be deleted. Twelve entries are three triangles, which fit a full mesh if the ring
    // frees at least three.
    const u32 fresh = m_Triangles.Count() < kNoIndex ? kNoIndex - m_Triangles.Count() : 0;
    return made.Count() / 4 <= m_FreeTriangles.Count() + fresh + freed;
  };

  // The ring is closed, so the last record ends where the first begins and no closing record is
  // needed.
  if (!MakeContourPiece(pieceA, touched, start, vertex, true, actorId, 0)) {
    PolygonOf(pieceA, polygon);
    if (!TriangulateRing(polygon, triangles, neighbours) || !room(triangles, touched.Count())) return;
    DeleteTouched(touched);
    CreateRingTriangles(triangles, neighbours, actors, startRecord.area);
    return;
  }
  MakeContourPiece(pieceB, touched, start, vertex, false, actorId, 1);
  // Finds the last triangle of each walk, or start if the walk added none. With counts 3 and 2
  // these are touched[2] and touched[4].
  const u16 end1 = m_FanCounts[0] > 1 ? touched[static_cast<u32>(m_FanCounts[0]) - 1] : start;
  const u16 end2 = m_FanCounts[1] > 0 ? touched[touched.Count() - 1] : start;
  const NavTriangle& first = Triangle(end1);
  const NavTriangle& second = Triangle(end2);
  const s32 p1 = PositionOf(first, vertex);
  const s32 p2 = PositionOf(second, vertex);
  // b1 and b2 run from the vertex along the two outer edges of the fan, which would become one
  // edge if the vertex went.
  const Vector4 b1 = Offset3(m_Mesh->GetVertex(first.vertices[(p1 + 1) % 3]), at);
  const Vector4 b2 = Offset3(m_Mesh->GetVertex(second.vertices[(p2 + 2) % 3]), at);
  const f32 d = Dot3(b1, b2);
  const f32 lengths = Dot3(b1, b1) * Dot3(b2, b2);
  // The edges must point in opposite directions (d below 0), and the squared cosine must be close
  // to 1. For (2,0) and (-3,0), d is -6 and 36 / 36 = 1, a straight line; (-3,3) gives 36 / 72 =
  // 0.5. The negated comparisons also reject values that are not numbers.
  if (!(d < 0.0f) || !(lengths > 0.0f) || std::fabs(d * d / lengths - 1.0f) > kSliverTolerance) return;
  const u16 n1 = InnerNeighbour(first, static_cast<u32>(p1));
  const u16 n2 = InnerNeighbour(second, static_cast<u32>(p2 + 2) % 3);

  Array<Vector4> points{Category::StackContainer};
  const auto pointsOf = [&](const Array<s32>& indices) {
    points.Resize(0);
    for (s32 v : indices) points.PushBack(m_Mesh->GetVertex(v));
    return !IsAxisLine(points);
  };

  if (n1 == kNoIndex && n2 == kNoIndex) {
    // On a straight mesh border.
    if (pieceA.Count() && pieceB.Count() && pieceB[0].to != pieceA[0].from) return;
    JoinPieces(pieceB, pieceA, contour);
    PolygonOf(contour, polygon);
    // A polygon collapsed onto an axis line has no area to fill: its triangles are deleted and
    // none are created.
    const bool fill = pointsOf(polygon);
    if (fill && (!TriangulateRing(polygon, triangles, neighbours) || !room(triangles, touched.Count()))) return;
    DeleteTouched(touched);
    if (fill) CreateRingTriangles(triangles, neighbours, actors, startRecord.area);
    return;
  }
  // With a neighbour on only one side, the line does not continue on the far side and the vertex
  // stays.
  if (n1 == kNoIndex || n2 == kNoIndex) return;

  // On a straight line between two areas: the far side's ring must close as well.
  touched.PushBack(n1);
  const NavTriangle farRecord = Triangle(n1);
  Array<ContourRecord> pieceC{Category::StackContainer};
  pieceC.PushBack(OppositeRecord(farRecord, n1, PositionOf(farRecord, vertex)));
  MakeContourPiece(pieceC, touched, n1, vertex, true, actorId, 2);
  // The far walk must end at the triangle across the other outer edge. If it stops earlier,
  // something else lies between and removing the vertex would leave part of its ring behind. A
  // single far triangle passes as well, being n1 and n2 at once.
  if (touched[touched.Count() - 1] != n2) return;
  // The far side keeps its own actors and area, so its ring is rebuilt separately.
  Array<u32> farActors{Category::StackContainer};
  m_TriangleActors.CollectOtherActors(n1, farRecord, farActors, static_cast<u32>(actorId));

  Array<s32> polygon2{Category::StackContainer};
  Array<s32> triangles2{Category::StackContainer};
  Array<s32> neighbours2{Category::StackContainer};
  JoinPieces(pieceB, pieceA, contour);
  PolygonOf(contour, polygon);
  // The far side was walked in one direction only, so an empty backward piece is joined just to
  // get the closing record.
  Array<ContourRecord> open{Category::StackContainer};
  JoinPieces(open, pieceC, contour);
  PolygonOf(contour, polygon2);
  const bool fill1 = pointsOf(polygon);
  if (!fill1) TovarLog(kColinear, "Colinear points in RemovePatchOfActor, might cause T-Junctions");
  const bool fill2 = pointsOf(polygon2);
  if (!fill2) TovarLog(kColinear, "Colinear points in RemovePatchOfActor, might cause T-Junctions");
  if (fill1 && !TriangulateRing(polygon, triangles, neighbours)) return;
  if (fill2 && !TriangulateRing(polygon2, triangles2, neighbours2)) return;
  // Both rings are counted together: each alone might fit while the two do not, and the deletion
  // below removes both sides at once.
  Array<s32> both{Category::StackContainer};
  both.Append(triangles);
  both.Append(triangles2);
  if (!room(both, touched.Count())) return;
  DeleteTouched(touched);
  if (fill1) CreateRingTriangles(triangles, neighbours, actors, startRecord.area);
  if (fill2) CreateRingTriangles(triangles2, neighbours2, farActors, farRecord.area);
}

void NavMeshDynamicHandler::TakeActorOutOfTriangles(s32 actorId) {
  // The triangles are gathered into a list of their own first, because RemoveActor changes the
  // records they are read from.
  Array<u16> covered{Category::StackContainer};
  m_TriangleActors.CollectTrianglesOf(static_cast<u32>(actorId), covered);
  Array<u16> edges{Category::StackContainer};
  for (u16 t : covered) {
    if (t >= m_Triangles.Count() || (m_Triangles[t].flags & NavTriangle::kFree)) continue;
    for (u32 k = 0; k < 3; ++k) {
      edges.Resize(0);
      // Border edges lying on the triangle's edges are given up with the actor, each one released
      // and then taken out of the triangle's index.
      if (!m_Mesh->CollectBorderEdgesOnEdge(t, k, edges)) continue;
      for (u16 edge : edges) {
        m_Mesh->ReleaseBorderEdge(edge);
        m_Mesh->UnindexBorderEdge(edge, t);
      }
    }
    m_Mesh->GetSecondChangedTriangles().PushUnique(t);
    // The result is the number of actors left on the triangle, so the covered flag is cleared only
    // when the last one has gone; with overlapping actors it stays set.
    if (m_TriangleActors.RemoveActor(t, static_cast<u32>(actorId)) == 0)
      m_Triangles[t].flags = static_cast<u8>(m_Triangles[t].flags & ~NavTriangle::kCovered);
  }
}

}  // namespace Tovar
