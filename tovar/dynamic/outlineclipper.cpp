/*
 * Walks an actor's outline edge by edge against a set of polygons and makes both share vertices
 * where they touch or cross. Clip drives it: Setup copies the input, Advance picks an edge, Snap
 * pulls its ends onto nearby polygon vertices and edges, the merge steps settle stretches along a
 * polygon edge, and CollectCrossings handles the crossings. Merges send the walk back over changed
 * edges through m_Extend, m_StepBack and m_Resume. The caller's lists are written only after a
 * successful walk, but vertex positions already change in the mesh's pool on the way.
 */
#include "tovar/dynamic/outlineclipper.h"

#include <new>

#include "tovar/dynamic/navmeshdynamichandler.h"
#include "tovar/dynamic/patchgeometry.h"
#include "tovar/geometry/predicates.h"
#include "tovar/memory/tovarmemory.h"
#include "tovar/mesh/vertexpool.h"
#include "tovar/navmesh.h"

namespace Tovar {
namespace {

constexpr f32 kSnapToVertex = 0.009f;   // squared: 0.095 units
constexpr f32 kSnapToEdge = 1e-4f;      // squared: 0.01 units
constexpr f32 kSameEnd = 1e-6f;         // squared
constexpr f32 kJoinFar = 1e-4f;         // squared
constexpr f32 kFarLimit = 900.0f;       // squared: 30 units
constexpr f32 kShortEdge = 0.01f;       // squared: 0.1 units
constexpr f32 kSameSense = 0.25f;       // within 30 degrees
// A walk of any real outline ends long before this; an inconsistent one fails.
constexpr u32 kWalkLimit = 1u << 20;

Vector4 XY(const Vector4& v) { return {v.x, v.y, 0.0f, 0.0f}; }
Vector4 DeltaXY(const Vector4& to, const Vector4& from) { return {to.x - from.x, to.y - from.y, 0.0f, 0.0f}; }
f32 Distance2XY(const Vector4& a, const Vector4& b) {
  const f32 x = b.x - a.x, y = b.y - a.y;
  return x * x + y * y;
}

}  // namespace

OutlineClipper::OutlineClipper(NavMesh* mesh, Array<SplitEdge>& splitEdges) : m_Mesh(mesh), m_SplitEdges(splitEdges) {}

OutlineClipper::~OutlineClipper() {
  Release();
  m_Ring.ClearAndFree();
  m_Pending.ClearAndFree();
  m_Crossings.ClearAndFree();
}

// Reads the pool each time, so a vertex moved by Snap or Resolve is seen at its new place.
const Vector4& OutlineClipper::Position(s32 vertex) const {
  return (*m_Mesh->GetVertexPool())[static_cast<u32>(vertex)].position;
}

// Relies on m_PolygonCount being zero on entry, as Release leaves it; otherwise the construction
// loop would skip polygons.
bool OutlineClipper::Setup(Array<Vector4>* const* polygonPoints, Array<s32>* const* polygonIndices, u32 polygonCount,
                           const Array<s32>& outlineVertices) {
  m_Ring.Resize(0);
  for (s32 v : outlineVertices)
    if (!m_Ring.PushBack({v, v, 0})) return false;
  if (polygonCount) {
    void* block = Alloc(sizeof(Polygon) * polygonCount, alignof(Polygon), Category::Container, nullptr);
    if (!block) return false;
    m_Polygons = static_cast<Polygon*>(block);
    // The count rises with each construction, so Release destroys exactly the polygons that were
    // built.
    for (; m_PolygonCount < polygonCount; ++m_PolygonCount) new (m_Polygons + m_PolygonCount) Polygon();
    for (u32 p = 0; p < polygonCount; ++p) {
      const u32 n = polygonPoints[p]->Count() < polygonIndices[p]->Count() ? polygonPoints[p]->Count()
                                                                             : polygonIndices[p]->Count();
      if (!m_Polygons[p].points.Assign(*polygonPoints[p]) || !m_Polygons[p].vertices.Assign(*polygonIndices[p]))
        return false;
      // Points and indices go together; a longer list's tail has no partner.
      m_Polygons[p].points.Resize(n);
      m_Polygons[p].vertices.Resize(n);
    }
  }
  m_Extend = m_StepBack = m_Started = false;
  // -1 stands for no position; the first Advance turns it into item 0.
  m_Current = m_End = m_Resume = -1;
  return true;
}

void OutlineClipper::Release() {
  for (u32 p = 0; p < m_PolygonCount; ++p) m_Polygons[p].~Polygon();
  Free(m_Polygons);
  m_Polygons = nullptr;
  m_PolygonCount = 0;
  m_Ring.Resize(0);
  m_Pending.Resize(0);
  m_Crossings.Resize(0);
  m_Current = m_End = m_Resume = -1;
}

// Moves to the next edge, the one starting at m_Current, and returns false when the walk is
// complete. m_End becomes 0 only once item 1 is reached, so the first visit to item 0 does not end
// the walk: a ring of 4 gives 0, 1, 2, 3 and stops on coming back to 0.
bool OutlineClipper::Advance() {
  const s32 length = static_cast<s32>(m_Ring.Count());
  m_Current = (m_Current + 1) % length;
  if (m_Current == m_End) {
    // A merge that moved the far item of the last edge puts the end off by two items. A step back
    // or an open resume position also keeps the walk going.
    if (m_Extend)
      m_End = (m_End + 2) % length;
    else if (!m_StepBack && m_Resume == -1)
      return false;
  }
  if (!m_Started && m_Current >= 1) {
    m_Started = true;
    m_End = 0;
  }
  // The start of the current edge was moved, which changed the edge before it too, so the walk
  // goes back one item. m_Resume keeps the position it came from, and the walk cannot end before
  // reaching it again.
  if (m_StepBack) {
    const s32 previous = (m_Current - 1 + length) % length;
    if (m_Ring[static_cast<u32>(previous)].flags != 0) {
      if (m_Resume == -1) m_Resume = m_Current;
      m_Current = previous;
    }
    m_StepBack = false;
  }
  if (m_Current == m_Resume) m_Resume = -1;
  m_Extend = false;
  return true;
}

// Walk positions at or after the insertion move with their items: after 2 items go in at 5,
// m_Current 4 stays and m_End 5 becomes 7.
bool OutlineClipper::InsertItems(u32 at, const Item* items, u32 count) {
  if (count == 0) return true;
  if (m_Ring.InsertRange(at, items, items + count) == 0xFFFFFFFFu) return false;
  for (s32* position : {&m_Current, &m_End, &m_Resume})
    if (*position >= 0 && static_cast<u32>(*position) >= at) *position += static_cast<s32>(count);
  return true;
}

// Points and vertices have to stay in step, so a failed second insertion undoes the first.
// Registers at or after the new vertex shift with it, which lets Resolve hold on to its vertices.
bool OutlineClipper::InsertInPolygon(Polygon& polygon, u32 at, s32 vertex, const Vector4& point) {
  if (polygon.points.InsertRange(at, &point, &point + 1) == 0xFFFFFFFFu) return false;
  if (polygon.vertices.InsertRange(at, &vertex, &vertex + 1) == 0xFFFFFFFFu) {
    polygon.points.Erase(at);
    return false;
  }
  for (s32& position : polygon.registers)
    if (position >= 0 && static_cast<u32>(position) >= at) ++position;
  return true;
}

// A register on the removed vertex falls back to the one before it. If vertex 0 of five goes, four
// remain and the register becomes 3, formerly the last vertex.
void OutlineClipper::RemoveFromPolygon(Polygon& polygon, u32 at) {
  polygon.points.Erase(at);
  polygon.vertices.Erase(at);
  const s32 k = static_cast<s32>(at);
  const s32 count = static_cast<s32>(polygon.vertices.Count());
  for (s32& position : polygon.registers) {
    if (position > k)
      --position;
    else if (position == k)
      position = k > 0 ? k - 1 : count - 1;  // the vertex before it, cyclically
  }
}

void OutlineClipper::RemoveEverywhere(s32 vertex) {
  for (u32 p = 0; p < m_PolygonCount; ++p) {
    Polygon& polygon = m_Polygons[p];
    // Backwards, so that a removal does not shift the indices still to be checked.
    for (u32 i = polygon.vertices.Count(); i-- > 0;)
      if (polygon.vertices[i] == vertex) RemoveFromPolygon(polygon, i);
  }
}

// Returns false if the vertex stood somewhere without neighbour next to it. It is removed either
// way, so after false the polygon copies are spoilt and Resolve fails the clip.
bool OutlineClipper::RemoveEverywhereBeside(s32 vertex, s32 neighbour) {
  bool clean = true;
  for (u32 p = 0; p < m_PolygonCount; ++p) {
    Polygon& polygon = m_Polygons[p];
    for (u32 i = polygon.vertices.Count(); i-- > 0;) {
      const u32 n = polygon.vertices.Count();
      if (polygon.vertices[i] != vertex) continue;
      if (polygon.vertices[(i + 1) % n] != neighbour && polygon.vertices[(i + n - 1) % n] != neighbour) clean = false;
      RemoveFromPolygon(polygon, i);
    }
  }
  return clean;
}

// Puts the vertex on the same edge of the polygon across it, so that the two borders keep
// matching. Finding no such edge is no error: an edge on the group's border has no polygon on its
// other side.
bool OutlineClipper::InsertInOtherPolygon(const Polygon* skip, s32 a, s32 b, s32 vertex, const Vector4& point) {
  for (u32 p = 0; p < m_PolygonCount; ++p) {
    Polygon& polygon = m_Polygons[p];
    if (&polygon == skip) continue;
    const u32 n = polygon.vertices.Count();
    for (u32 i = 0; i < n; ++i) {
      const s32 from = polygon.vertices[i];
      const s32 to = polygon.vertices[(i + 1) % n];
      // For the closing edge i + 1 equals n, and appending puts the vertex between the last and
      // the first.
      if ((from == a && to == b) || (from == b && to == a)) return InsertInPolygon(polygon, i + 1, vertex, point);
    }
  }
  return true;
}

SplitEdge* OutlineClipper::FindSplitEdge(s32 a, s32 b) const {
  for (SplitEdge& edge : m_SplitEdges)
    if ((edge.a == a && edge.b == b) || (edge.a == b && edge.b == a)) return &edge;
  return nullptr;
}

// Pulls an item onto the nearest polygon vertex in reach, otherwise onto the nearest edge. An item
// that has flags is left alone, so each is snapped at most once and a merge is not undone. False
// means that an insertion failed.
bool OutlineClipper::Snap(u32 position) {
  if (m_Ring[position].flags != 0) return true;
  Item& item = m_Ring[position];
  item.flags = kSnapped;
  const Vector4 p = XY(Position(item.vertex));

  s32 nearest = -1;
  f32 best = kSnapToVertex;
  for (u32 k = 0; k < m_PolygonCount; ++k) {
    const Polygon& polygon = m_Polygons[k];
    for (u32 i = 0; i < polygon.vertices.Count(); ++i) {
      // An item whose vertex is already in a polygon would otherwise find itself at distance 0.
      if (polygon.vertices[i] == item.vertex) continue;
      const f32 d = Distance2XY(p, polygon.points[i]);
      if (d <= best && (nearest < 0 || d < best)) {
        best = d;
        nearest = polygon.vertices[i];
      }
    }
  }
  if (nearest >= 0) {
    item.vertex = nearest;
    item.flags = kSnapped | kOnPolygon;
    return true;
  }

  Polygon* on = nullptr;
  u32 at = 0;
  f32 along = 0.0f;
  best = kSnapToEdge;
  for (u32 k = 0; k < m_PolygonCount; ++k) {
    Polygon& polygon = m_Polygons[k];
    const u32 n = polygon.vertices.Count();
    for (u32 i = 0; i < n; ++i) {
      f32 t = 0.0f;
      const f32 d = PointSegmentDistanceSq(p, XY(polygon.points[i]), XY(polygon.points[(i + 1) % n]), &t);
      // The ends of an edge are vertices, which the first search has dealt with, so only its inner
      // part counts.
      if (t > 0.0f && t < 1.0f && d < best) {
        best = d;
        on = &polygon;
        at = i;
        along = t;
      }
    }
  }
  if (!on) return true;

  item.flags |= kOnPolygon;
  const u32 n = on->vertices.Count();
  const s32 a = on->vertices[at];
  const s32 b = on->vertices[(at + 1) % n];
  const Vector4 pa = on->points[at];
  const Vector4 pb = on->points[(at + 1) % n];
  // The point is taken on the edge itself, height included. For ends (0, 0, 0) and (10, 0, 2) and
  // p = (5, 0.005), along is 0.5 and q is (5, 0, 1).
  const Vector4 q = MultiplyAdd(pa, Subtract(pb, pa), along);
  if (Distance2XY(q, pa) <= kSameEnd) {
    item.vertex = a;
  } else if (Distance2XY(q, pb) <= kSameEnd) {
    item.vertex = b;
  } else {
    const s32 vertex = item.vertex;
    (*m_Mesh->GetVertexPool())[static_cast<u32>(vertex)].position = q;
    if (!InsertInPolygon(*on, at + 1, vertex, q) || !InsertInOtherPolygon(on, a, b, vertex, q)) return false;
  }
  return true;
}

// Settles an outline edge e and a polygon edge f that leave the shared vertex in nearly the same
// direction, by projecting the far item onto f. With f = (10, 0) and e = (4, 0.01) the projection
// is (4, 0), so the item moves onto the polygon edge. With e = (12, 0.01) it falls past F, which
// goes back through insert to split the outline edge. flag is set when the far item moves, because
// its other edge then has to be walked again.
OutlineClipper::Overlap OutlineClipper::Resolve(s32 sharedVertex, u32 far, const Vector4& e, const Vector4& f,
                                                Polygon& polygon, u32 sharedAt, u32 farAt, bool previous, bool* flag,
                                                s32* insert) {
  // The removals and insertions below shift positions, so both are held as registers until done
  // drops them.
  const u32 base = polygon.registers.Count();
  if (!polygon.registers.PushBack(static_cast<s32>(sharedAt)) || !polygon.registers.PushBack(static_cast<s32>(farAt))) {
    polygon.registers.Resize(base);
    return Overlap::Failed;
  }
  const auto done = [&](Overlap result) {
    polygon.registers.Resize(base);
    return result;
  };
  const s32 farVertex = polygon.vertices[farAt];
  const Vector4 farPoint = polygon.points[farAt];
  const f32 length = Dot(f, f);
  const Vector4 q = Scale(f, Dot(e, f) / length);
  const Vector4 u = Add(Position(sharedVertex), q);
  Item& b = m_Ring[far];

  // A far item made by an earlier merge leaves the polygons it was put into and joins F.
  const auto joinMerged = [&]() {
    if (!(b.flags & kSnapped) || !RemoveEverywhereBeside(b.vertex, farVertex)) return done(Overlap::Failed);
    b.vertex = farVertex;
    *flag = true;
    return done(Overlap::Merged);
  };

  if (length > Dot(q, q)) {
    // The far item projects inside the polygon edge: it moves onto the edge.
    if (b.flags & kMerged) return joinMerged();
    // The item's own vertex, put into the polygons by Snap, has to leave them before it moves. If
    // vertex differs from initial, it belongs to the polygons and stays.
    if ((b.flags & kOnPolygon) && b.vertex == b.initial) RemoveEverywhere(b.vertex);
    *flag = true;
    if (Distance2XY(u, farPoint) <= kJoinFar) {
      b.vertex = farVertex;
      return done(Overlap::Merged);
    }
    // Back to the item's own vertex, so that the position written next does not move a polygon
    // vertex it was snapped to.
    b.vertex = b.initial;
    (*m_Mesh->GetVertexPool())[static_cast<u32>(b.vertex)].position = u;
    if (!InsertInOtherPolygon(&polygon, sharedVertex, farVertex, b.vertex, u)) return done(Overlap::Failed);
    // The new vertex goes after whichever end comes first in the polygon: F if it precedes the
    // shared vertex, otherwise the shared vertex.
    const s32 after = polygon.registers[previous ? base + 1 : base];
    if (!InsertInPolygon(polygon, static_cast<u32>(after) + 1, b.vertex, u)) return done(Overlap::Failed);
    return done(Overlap::Merged);
  }

  // F lies within the outline edge's span.
  const Vector4 farItem = Position(b.vertex);
  const f32 gap = Distance2XY(farItem, farPoint);
  if (gap > kJoinFar) {
    // F splits the outline edge if the far item lies beyond it along f; for a polygon edge of at
    // most 1 unit the direction is not tested. In the remaining cases the item itself moves to F.
    if (length <= 1.0f || AreNearlyOpposite(Scale(f, -1.0f), DeltaXY(farItem, farPoint), kSameSense)) {
      *insert = farVertex;
      return done(Overlap::Insert);
    }
  }
  // Moving the item to F over more than 30 units would distort the outline, so the clip fails
  // instead.
  if (gap > kFarLimit) return done(Overlap::Failed);
  if (b.flags & kMerged) return joinMerged();
  if ((b.flags & kOnPolygon) && b.vertex == b.initial) RemoveEverywhere(b.vertex);
  *flag = true;
  b.vertex = farVertex;
  return done(Overlap::Merged);
}

// Looks at both edges at each occurrence of the shared vertex and gives Resolve the longest one
// that runs the outline edge's way. An edge in the opposite sense has a negative SignedCos2 and
// does not count.
OutlineClipper::Overlap OutlineClipper::FindOverlap(u32 shared, u32 far, bool* flag, s32* insert) {
  const s32 a = m_Ring[shared].vertex;
  const s32 b = m_Ring[far].vertex;
  const Vector4 e = DeltaXY(Position(b), Position(a));
  Polygon* best = nullptr;
  u32 bestAt = 0, bestFar = 0;
  bool bestPrevious = false;
  f32 bestLength = -1.0f;
  Vector4 bestEdge;
  for (u32 k = 0; k < m_PolygonCount; ++k) {
    Polygon& polygon = m_Polygons[k];
    const u32 n = polygon.vertices.Count();
    for (u32 i = 0; i < n; ++i) {
      if (polygon.vertices[i] != a) continue;
      for (const bool previous : {true, false}) {
        const u32 j = previous ? (i + n - 1) % n : (i + 1) % n;
        // This polygon edge already joins the same two vertices as the outline edge, so nothing is
        // left to merge.
        if (polygon.vertices[j] == b) continue;
        const Vector4 f = DeltaXY(polygon.points[j], polygon.points[i]);
        const f32 length = Dot(f, f);
        if (SignedCos2(e, f) > kParallelCos2 && length > bestLength) {
          best = &polygon;
          bestAt = i;
          bestFar = j;
          bestPrevious = previous;
          bestLength = length;
          bestEdge = f;
        }
      }
    }
  }
  if (!best) return Overlap::None;
  return Resolve(a, far, e, bestEdge, *best, bestAt, bestFar, bestPrevious, flag, insert);
}

// Returns 1 after a merge, 0 if there is none and -1 on failure. The edge is tried from its start,
// then from its end. kSkip marks the item where a stretch lying on a polygon edge begins, and Clip
// passes over that stretch.
s32 OutlineClipper::MergeAtSharedVertices() {
  const u32 cur = static_cast<u32>(m_Current);
  s32 insert = -1;
  if (m_Ring[cur].flags > kSnapped) {
    const Overlap found = FindOverlap(cur, Next(cur), &m_Extend, &insert);
    if (found == Overlap::Failed) return -1;
    if (found != Overlap::None) {
      m_Ring[cur].flags |= kMerged | kSkip;
      const Item item{insert, insert, 0};
      if (found == Overlap::Insert && !InsertItems(cur + 1, &item, 1)) return -1;
      m_Ring[Next(cur)].flags |= kMerged;
      // Advance adds one again, so the walk returns to cur before going on.
      --m_Current;
      return 1;
    }
  }
  const u32 next = Next(cur);
  if (m_Ring[next].flags <= kSnapped) return 0;
  const Overlap found = FindOverlap(next, cur, &m_StepBack, &insert);
  if (found == Overlap::Failed) return -1;
  if (found == Overlap::None) return 0;
  m_Ring[next].flags |= kMerged;
  if (found == Overlap::Insert) {
    // Here the overlap runs from the inserted vertex to next, so only the part from cur to the
    // inserted vertex is still to be walked.
    const Item item{insert, insert, kMerged | kSkip};
    if (!InsertItems(cur + 1, &item, 1)) return -1;
  } else {
    m_Ring[cur].flags |= kMerged | kSkip;
  }
  --m_Current;
  return 1;
}

// Puts a vertex into each polygon edge the outline edge crosses and leaves the matching items in
// m_Pending, ordered along the outline edge. Polygon edges sharing a vertex with the outline edge
// are passed over, as they already meet it there.
bool OutlineClipper::CollectCrossings(u32 cur, u32 next, Array<s32>& result) {
  m_Crossings.Resize(0);
  const s32 c = m_Ring[cur].vertex;
  const s32 d = m_Ring[next].vertex;
  if (c == d) return true;
  const Vector4 a = XY(Position(c));
  const Vector4 b = XY(Position(d));
  const auto sameEdge = [](const Crossing& x, s32 from, s32 to) {
    return (x.edgeStart == from && x.edgeEnd == to) || (x.edgeStart == to && x.edgeEnd == from);
  };
  for (u32 k = 0; k < m_PolygonCount; ++k) {
    Polygon& polygon = m_Polygons[k];
    for (u32 j = 0; j < polygon.vertices.Count();) {
      const u32 n = polygon.vertices.Count();
      const s32 from = polygon.vertices[j];
      const s32 to = polygon.vertices[(j + 1) % n];
      f32 s = 0.0f, t = 0.0f;
      if (from == c || from == d || to == c || to == d ||
          !SegmentIntersect2D(a, b, XY(polygon.points[j]), XY(polygon.points[(j + 1) % n]), &s, &t)) {
        ++j;
        continue;
      }
      const Vector4& start = polygon.points[j];
      const Vector4& end = polygon.points[(j + 1) % n];
      // s runs along the outline edge and t along the polygon edge; the height comes from the
      // polygon edge, so the new vertex lies on it.
      const Vector4 point{a.x + (b.x - a.x) * s, a.y + (b.y - a.y) * s, start.z + (end.z - start.z) * t, 0.0f};

      // One vertex per crossed polygon edge: the polygon across it finds the crossing
      // already listed beside its place.
      u32 place = 0;
      while (place < m_Crossings.Count() && m_Crossings[place].s < s) ++place;
      // The s computed from the other polygon may differ slightly, so the earlier crossing can
      // stand on either side of place.
      s32 vertex = -1;
      if (place < m_Crossings.Count() && sameEdge(m_Crossings[place], from, to))
        vertex = m_Crossings[place].vertex;
      else if (place > 0 && sameEdge(m_Crossings[place - 1], from, to))
        vertex = m_Crossings[place - 1].vertex;
      if (vertex < 0) {
        // A split edge with overlap set offers the vertex of the slot stored in this direction, or
        // else that of the second slot; a negative one means that a new vertex is made.
        SplitEdge* split = FindSplitEdge(from, to);
        if (split && split->overlap) {
          const SplitEdge::Slot& slot =
              split->slots[0].start == from && split->slots[0].end == to ? split->slots[0] : split->slots[1];
          vertex = slot.crossing;
        }
        if (vertex < 0) {
          vertex = m_Handler ? m_Handler->AddPatchVertex(point) : -1;
          if (vertex < 0) return false;
          if (split)
            for (SplitEdge::Slot& slot : split->slots)
              if (slot.crossing < 0) {
                slot = {from, to, vertex};
                break;
              }
        }
        const Crossing crossing{vertex, vertex, 0, s, from, to};
        if (!result.PushBack(vertex) || m_Crossings.InsertRange(place, &crossing, &crossing + 1) == 0xFFFFFFFFu)
          return false;
      }
      if (!InsertInPolygon(polygon, j + 1, vertex, Position(vertex))) return false;
      // Steps over both halves of the edge just split; a straight outline edge crosses it only
      // once.
      j += 2;
    }
  }
  m_Pending.Resize(0);
  for (const Crossing& crossing : m_Crossings)
    if (!m_Pending.PushBack({crossing.vertex, crossing.vertex, 0})) return false;
  return true;
}

// Handles a crossing on a polygon edge nearly parallel to the outline edge. Instead of cutting
// there, it resolves both outline ends against the polygon vertices on either side of the
// crossing. Returns 1, 0 or -1 like MergeAtSharedVertices.
s32 OutlineClipper::MergeCollinearCrossing() {
  const u32 cur = static_cast<u32>(m_Current);
  const Vector4 a = Position(m_Ring[cur].vertex);
  Polygon* polygon = nullptr;
  u32 at = 0;
  s32 crossing = -1;
  f32 cos2 = 0.0f;
  for (const Item& pending : m_Pending) {
    for (u32 k = 0; k < m_PolygonCount && !polygon; ++k) {
      Polygon& candidate = m_Polygons[k];
      u32 i = 0;
      if (!candidate.vertices.Find(pending.vertex, &i)) continue;
      // The first polygon holding the crossing decides, whatever it answers.
      const Vector4 x = Position(pending.vertex);
      const Vector4& y = candidate.points[(i + 1) % candidate.vertices.Count()];
      cos2 = SignedCos2(DeltaXY(a, x), DeltaXY(y, x));
      // Either sense will do, since the polygon may run with the outline or against it, but its
      // next vertex has to be at least 0.1 units from the crossing.
      if (Distance2XY(y, x) >= kShortEdge && (cos2 > kParallelCos2 || -cos2 > kParallelCos2)) {
        polygon = &candidate;
        at = i;
        crossing = pending.vertex;
      }
      break;
    }
    if (polygon) break;
  }
  if (!polygon) return 0;

  const u32 base = polygon->registers.Count();
  const u32 n = polygon->vertices.Count();
  for (const u32 position : {at, (at + 1) % n, (at + n - 1) % n})
    if (!polygon->registers.PushBack(static_cast<s32>(position))) {
      polygon->registers.Resize(base);
      return -1;
    }
  // Registered: the crossing X, the vertex after it Y and the one before it Z.
  const auto resolve = [&](u32 far, bool towardY, bool* flag, s32* insert) {
    const u32 xAt = static_cast<u32>(polygon->registers[base]);
    const u32 farAt = static_cast<u32>(polygon->registers[base + (towardY ? 1 : 2)]);
    const Vector4 x = Position(crossing);
    return Resolve(crossing, far, DeltaXY(Position(m_Ring[far].vertex), x), DeltaXY(polygon->points[farAt], x),
                   *polygon, xAt, farAt, !towardY, flag, insert);
  };
  s32 first = -1, second = -1;
  // If Y lies toward cur, cur is resolved against Y and the next item against Z; otherwise the
  // other way round.
  const bool towardCur = cos2 > 0.0f;  // the polygon runs from X toward cur
  const Overlap r1 = resolve(cur, towardCur, &m_StepBack, &first);
  Overlap r2 = Overlap::Failed;
  if (r1 != Overlap::Failed) {
    m_Extend = false;
    r2 = resolve(Next(cur), !towardCur, &m_Extend, &second);
  }
  polygon->registers.Resize(base);
  if (r1 == Overlap::Failed || r2 == Overlap::Failed) return -1;

  // The stretch on the polygon edge begins at the inserted vertex, or at cur if cur was moved, and
  // ends at the item at place. With cur last in the ring and nothing inserted, that is item 0,
  // hence the modulo below.
  u32 place = cur + 1;
  if (r1 == Overlap::Insert) {
    const Item item{first, first, kMerged | kSkip};
    if (!InsertItems(place, &item, 1)) return -1;
    ++place;
  } else {
    m_Ring[cur].flags |= kMerged | kSkip;
  }
  if (r2 == Overlap::Insert) {
    const Item item{second, second, 0};
    if (!InsertItems(place, &item, 1)) return -1;
  }
  m_Ring[place % m_Ring.Count()].flags |= kMerged;
  --m_Current;
  // Clip does not insert m_Pending after a merge, so crossings left in the polygons would have no
  // partner in the outline.
  for (const Item& pending : m_Pending) RemoveEverywhere(pending.vertex);
  return 1;
}

// Returns 1 on success and -1 on failure. result receives the crossing vertices, and the outline
// may come back longer than it went in, with crossings and polygon vertices added.
s32 OutlineClipper::Clip(Array<Vector4>* const* polygonPoints, Array<s32>* const* polygonIndices, u32 polygonCount,
                         Array<Vector4>& outlinePoints, Array<s32>& outlineVertices, Array<s32>& result,
                         Array<s32>& outsideVertices) {
  Array<s32> made{Category::StackContainer};
  bool ok = Setup(polygonPoints, polygonIndices, polygonCount, outlineVertices);
  // A single vertex has no edge to walk.
  for (u32 steps = 0; ok && m_Ring.Count() >= 2 && Advance(); ++steps) {
    // Skipped and repeated edges count as steps too, so a walk that keeps stepping back also ends
    // here.
    if (steps >= kWalkLimit) {
      ok = false;
      break;
    }
    const u32 cur = static_cast<u32>(m_Current);
    if (m_Ring[cur].flags & kSkip) continue;
    if (!Snap(cur) || !Snap(Next(cur))) {
      ok = false;
      break;
    }
    const s32 merged = MergeAtSharedVertices();
    if (merged != 0) {
      ok = merged > 0;
      continue;
    }
    if (!CollectCrossings(cur, Next(cur), made)) {
      ok = false;
      break;
    }
    if (m_Pending.Count()) {
      const s32 collinear = MergeCollinearCrossing();
      if (collinear != 0) {
        ok = collinear > 0;
        continue;
      }
    }
    // The crossings join the outline after cur; the walk goes on from the last of them.
    if (!InsertItems(cur + 1, m_Pending.Data(), m_Pending.Count())) {
      ok = false;
      break;
    }
    // With cur at 2 and crossings placed at 3 to 5, m_Current becomes 5 and Advance goes on to 6,
    // the old next item.
    m_Current += static_cast<s32>(m_Pending.Count());
  }

  if (ok) ok = outlineVertices.Resize(m_Ring.Count()) && outlinePoints.Resize(m_Ring.Count());
  if (ok) {
    for (u32 i = 0; i < m_Ring.Count(); ++i) {
      outlineVertices[i] = m_Ring[i].vertex;
      outlinePoints[i] = Position(m_Ring[i].vertex);
    }
    for (u32 p = 0; p < m_PolygonCount; ++p) {
      polygonPoints[p]->Assign(m_Polygons[p].points);
      polygonIndices[p]->Assign(m_Polygons[p].vertices);
      // An outline vertex beyond the group may have been snapped or merged into a polygon. Left in
      // this list, it would make CreatePatchTriangles skip its triangles.
      for (s32 v : m_Polygons[p].vertices) outsideVertices.RemoveAll(v);
    }
    result.Append(made);
  }
  // Needed after a failure as well: the next Setup expects no polygons left over.
  Release();
  return ok ? 1 : -1;
}

}  // namespace Tovar
