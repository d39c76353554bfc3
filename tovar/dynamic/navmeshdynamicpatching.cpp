// Applying an actor's patch to a mesh: the actor's outline becomes a convex contour in the
// mesh's frame grown by the agent radius, the triangles it may touch are found (through
// the partitioner when the mesh has one), split into connected regions the actor really
// reaches and, in groups that do not overlap in x-y, re-triangulated around the contour.
#include <cmath>

#include "tovar/actor.h"
#include "tovar/dynamic/navmeshdynamichandler.h"
#include "tovar/geometry/predicates.h"
#include "tovar/geometry/vectormath.h"
#include "tovar/mesh/trianglepartitioner.h"
#include "tovar/mesh/vertexpool.h"
#include "tovar/navmesh.h"
#include "tovar/navmeshmanager.h"
#include "tovar/navmeshtileset.h"
#include "tovar/tovar.h"

namespace Tovar {
namespace {

constexpr u32 kInvalidContour = 0x46000002;
// An actor polygon with more points than this is not used; the corners of the actor's box stand in
// for it.
constexpr u32 kMaxPolygonPoints = 32;
// Widens the patch box in z. FindTriangleUnder compares heights strictly, so a flat actor whose
// bottom equals its top would otherwise give it an empty range.
constexpr f32 kPatchBoxMargin = 0.01f;
// Vertical slack that Touches allows between a triangle's heights and the box before it rules the
// triangle out.
constexpr f32 kTouchReach = 0.5f;
// Up to this height difference between its corners a triangle counts as level, and Touches decides
// by height alone without testing the plane.
constexpr f32 kFlatTouchTriangle = 0.1f;

// Outline points can carry a value in w that is not a coordinate, so it is cleared before
// differences and lengths are taken.
Vector4 WithoutW(const Vector4& v) { return {v.x, v.y, v.z, 0.0f}; }

// The outline grown by the radius: each convex corner moves out along its bisector by
// radius / sin(half corner angle); straight and reflex corners (clockwise order) go.
void OffsetOutline(const Array<Vector4>& outline, f32 radius, f32 top, Array<Vector4>& out) {
  // The sum o of the two unit edge vectors points along the bisector into the corner, so moving
  // against it goes outward. Example: corner (0,0), previous point (1,0), next (0,1) and radius
  // 0.5 give o = (1,1) and s = 0.707, and the corner moves to (-0.5,-0.5), half a unit from both
  // edges.
  const u32 n = outline.Count();
  for (u32 i = 0; i < n; ++i) {
    const Vector4 p = WithoutW(outline[i]);
    const Vector4 toA = Subtract(WithoutW(outline[(i + n - 1) % n]), p);
    const Vector4 toB = Subtract(WithoutW(outline[(i + 1) % n]), p);
    const f32 lengthA = std::sqrt(LengthSquared(toA)), lengthB = std::sqrt(LengthSquared(toB));
    // A repeated point has an edge of length zero, which has no direction to normalise.
    if (lengthA <= 0.0f || lengthB <= 0.0f) continue;
    const Vector4 o = Add(Scale(toA, 1.0f / lengthA), Scale(toB, 1.0f / lengthB));
    const f32 o2 = LengthSquared(o);
    // The length of o is twice the cosine of half the corner angle, so it nears zero as the corner
    // straightens. The limit drops corners within about 6 degrees of straight, where o no longer
    // gives a reliable direction.
    if (o2 <= 0.01f) continue;
    const Vector4 c = Cross(toB, o);
    const f32 c2 = LengthSquared(c);
    // With clockwise points a convex corner gives a cross product with z at or below zero. The
    // second test keeps the division by sqrt(c2) away from zero.
    if (c.z > 0.0f || c2 <= 0.01f) continue;
    const f32 length = std::sqrt(o2);
    // The cross product's length is lengthB * length * sin(half angle), so this quotient equals
    // radius / sin(half angle) without calling a trigonometric function.
    const f32 s = lengthB * radius * length / std::sqrt(c2);
    Vector4 moved = Subtract(p, Scale(o, s / length));
    moved.z = top;
    moved.w = 0.0f;
    out.PushBack(moved);
  }
}

// Inserts the crossings of the outline's edges with the segment in front of each edge's
// end: accept decides from the parameter along the edge and the edge's squared length.
template <class Accept>
void SplitOutlineAt(Array<Vector4>& outline, const Vector4& a, const Vector4& b, Accept accept) {
  // Edge i runs from point i - 1 to point i, and edge 0 closes the outline. After an insertion at
  // i the next pass tests the remainder of the same edge, from the new point to the old end. It
  // meets the segment again at s near 0, so accept must refuse small s or the loop would keep
  // inserting the same point.
  for (u32 i = 0; i < outline.Count(); ++i) {
    // Both ends are copied because InsertRange shifts the elements and may move the storage.
    const Vector4 from = outline[i == 0 ? outline.Count() - 1 : i - 1];
    const Vector4 to = outline[i];
    f32 s = 0.0f, t = 0.0f;
    if (!SegmentIntersect2D(from, to, a, b, &s, &t)) continue;
    const Vector4 edge = Subtract(to, from);
    if (!accept(s, LengthSquared(edge))) continue;
    const Vector4 point = MultiplyAdd(from, edge, s);
    outline.InsertRange(i, &point, &point + 1);
  }
}

// Compares the triangle's bounding rectangle with the box, so it can accept a triangle that only
// comes near the box but does not reject one that meets it. Shared borders count as overlap and z
// is ignored; Touches judges the height.
bool PatchBoxesOverlapXY(const Vector4 corners[3], const Vector4& minimum, const Vector4& maximum) {
  f32 loX = corners[0].x, hiX = loX, loY = corners[0].y, hiY = loY;
  for (u32 k = 1; k < 3; ++k) {
    loX = corners[k].x < loX ? corners[k].x : loX;
    hiX = corners[k].x > hiX ? corners[k].x : hiX;
    loY = corners[k].y < loY ? corners[k].y : loY;
    hiY = corners[k].y > hiY ? corners[k].y : hiY;
  }
  return loX <= maximum.x && hiX >= minimum.x && loY <= maximum.y && hiY >= minimum.y;
}

void PatchCorners(const NavMesh& mesh, u16 triangle, Vector4 out[3]) {
  const NavTriangle& t = *mesh.GetTriangle(triangle);
  for (u32 k = 0; k < 3; ++k) out[k] = mesh.GetVertex(t.vertices[k]);
}

}  // namespace

// Returns true only if the actor reached at least one region of the mesh. The steps depend on
// their order: bring the outline into the mesh's frame, reduce it to a hull, grow it, split it at
// borders, register it as vertices, then patch.
bool NavMeshDynamicHandler::ApplyPatchOfActorInNavmesh(Actor& actor) {
  m_PatchVertices.Resize(0);
  if (actor.IsTooSmall() || !m_VertexPool) return false;
  Matrix44 meshTransform, toMesh;
  m_Mesh->GetTransform(&meshTransform);
  // A mesh placed by a singular transform has no frame the outline could be brought into.
  if (!Inverse(meshTransform, &toMesh)) return false;

  // An actor already marked as patched is outlined by its applied transform, not by its current
  // one.
  const Matrix44& placement = actor.IsPatched() ? actor.GetAppliedTransform() : actor.GetTransform();
  Array<Vector4> outline{Category::StackContainer};
  if (actor.HasPolygon() && actor.GetPolygonPointCount() <= kMaxPolygonPoints)
    actor.GetTransformedPolygon(outline, placement);
  else
    actor.GetTransformedBoxCorners(outline, placement);
  for (Vector4& p : outline) {
    // The transform needs w = 1 for its translation to take effect, so the point's own w is set
    // aside and put back.
    const f32 w = p.w;
    p = TransformPoint(toMesh, {p.x, p.y, p.z, 1.0f});
    p.w = w;
  }
  // Both heights are read before the hull step, which may discard the highest or lowest point, and
  // before z is flattened to top.
  const f32 top = MaxPointZ(outline);
  const f32 bottom = MinPointZ(outline);
  ConvexHullXY(outline);
  for (Vector4& p : outline) p.z = top;
  if (outline.Count() == 2) {
    // A thin actor: a strip of half-width 1 around its segment.
    const Vector4 p0 = outline[0], p1 = outline[1];
    // The direction is turned by 90 degrees and scaled to length 1; the second line for r is a
    // Newton step that refines the reciprocal root. For p0 = (0,0) and p1 = (4,0), r is 0.25 and d
    // is (0,-1), giving (0,-1), (0,1), (4,1), (4,-1): clockwise, as OffsetOutline expects.
    const f32 dx = p1.x - p0.x, dy = p1.y - p0.y;
    const f32 length2 = dx * dx + dy * dy;
    f32 r = 1.0f / std::sqrt(length2);
    r = r * (1.5f - 0.5f * length2 * r * r);
    const Vector4 d{dy * r, -dx * r, 0.0f, 0.0f};
    outline.Resize(0);
    outline.PushBack(Add(p0, d));
    outline.PushBack(Subtract(p0, d));
    outline.PushBack(Subtract(p1, d));
    outline.PushBack(Add(p1, d));
  }

  Array<Vector4> offset{Category::StackContainer};
  if (outline.Count() >= 3) OffsetOutline(outline, m_Mesh->GetAgentRadius(), top, offset);
  // Fewer than three points bound no area: tessellating them would make a degenerate
  // contour, so the mesh is left as it is.
  if (offset.Count() < 3) {
    TovarLog(kInvalidContour, "   \nINVALID CONTOUR DETECTED!!!!!!\n   \n");
    // Leaves no vertex indices of an earlier outline behind for later users of the list.
    m_OutlineVertices.Resize(0);
    return false;
  }

  NavMeshManager* manager = GetNavMeshManager();
  if (m_Mesh->GetTileCell() != -1 && manager)
    if (NavMeshTileSet* tiles = manager->GetTileSet(static_cast<u32>(m_Mesh->GetTileSetId()))) {
      const TileGrid& grid = tiles->GetGrid();
      s32 column = -1, row = -1;
      grid.GetTileCoordinates(m_Mesh->GetTileCell(), &column, &row);
      // The grown outline gets a point of its own wherever it crosses a side of the tile. This has
      // to follow the growing, because it is the grown edges that are cut.
      for (u32 side = 0; side < 4; ++side) {
        Vector4 a, b;
        grid.GetTileSide(column, row, side, &a, &b);
        // Refusing s near 0 ends the repeated test of an edge that has just been split here.
        SplitOutlineAt(offset, a, b, [](f32 s, f32) { return s > 1e-4f; });
      }
    }
  Array<u32> keys{Category::StackContainer};
  m_Mesh->CollectStitchBorderKeys(keys);
  for (u32 key : keys)
    if (const Array<NavMesh::BorderSegment>* segments = m_Mesh->GetStitchSegments(key))
      for (const NavMesh::BorderSegment& segment : *segments)
        SplitOutlineAt(offset, segment.start, segment.end, [](f32 s, f32 length2) {
          // Measures the squared distance from the crossing to the nearer end of the edge and asks
          // for more than 0.01 units, so no tiny edge arises. On an edge of length 2, s = 0.004
          // lies 0.008 from the start and is refused, while s = 0.01 lies 0.02 away and is
          // inserted.
          const f32 nearer = s < 1.0f - s ? s : 1.0f - s;
          return nearer * nearer * length2 > 1e-4f;
        });

  RegisterOutline(offset);
  return ApplyOutline(actor, bottom, top);
}

// Replaces m_OutlineVertices with pool indices for the given points, in the same order. It is
// called again whenever PatchRegion has used up the list and more triangles are waiting.
void NavMeshDynamicHandler::RegisterOutline(const Array<Vector4>& points) {
  m_OutlineVertices.Resize(0);
  for (const Vector4& p : points) m_OutlineVertices.PushBack(AddPatchVertex(p));
}

// Needs at least one registered outline vertex, since the box starts from points[0]. The positions
// are read back from the pool, so the box and later registrations use the points as stored there.
bool NavMeshDynamicHandler::ApplyOutline(Actor& actor, f32 bottom, f32 top) {
  Array<Vector4> points{Category::StackContainer};
  for (s32 v : m_OutlineVertices) points.PushBack((*m_VertexPool)[static_cast<u32>(v)].position);
  PatchBox box;
  box.minimum = points[0];
  box.maximum = points[0];
  for (const Vector4& p : points) {
    box.minimum.x = p.x < box.minimum.x ? p.x : box.minimum.x;
    box.minimum.y = p.y < box.minimum.y ? p.y : box.minimum.y;
    box.maximum.x = p.x > box.maximum.x ? p.x : box.maximum.x;
    box.maximum.y = p.y > box.maximum.y ? p.y : box.maximum.y;
  }
  // The outline points all lie at top, so the vertical range has to come from the heights the
  // caller measured.
  box.minimum.z = bottom - kPatchBoxMargin;
  box.maximum.z = top + kPatchBoxMargin;

  Array<u16> candidates{Category::StackContainer};
  CollectCandidates(box, candidates);
  if (candidates.Count() == 0) {
    const u16 under = FindTriangleUnder(points[0], box.minimum.z, box.maximum.z);
    if (under != kNoIndex) candidates.PushBack(under);
  }

  bool reached = false;
  Array<u16> region{Category::StackContainer};
  // The loop ends because each FloodRegion call takes at least candidates[0] out of the list,
  // whether or not the region is touched.
  while (candidates.Count() != 0) {
    region.Resize(0);
    if (FloodRegion(box, candidates, region)) {
      reached = true;
      PatchRegion(actor, region, points);
    }
    // PatchRegion leaves m_OutlineVertices empty, so the outline is registered anew for the next
    // region.
    if (candidates.Count() != 0) RegisterOutline(points);
  }
  // Split edges are kept across the regions of one actor and dropped only here. Outline vertices
  // that no triangle took up are released once the last region is done.
  m_SplitEdges.Resize(0);
  m_VertexPool->ReleaseUnreferenced();
  m_BoundaryTriangles.Resize(0);
  m_Busy = false;
  return reached;
}

void NavMeshDynamicHandler::CollectCandidates(const PatchBox& box, Array<u16>& out) const {
  PatchBox lowered = box;
  lowered.minimum.z -= m_Mesh->GetAgentHeight();
  const auto test = [&](u16 t) {
    if (t >= m_Triangles.Count() || (m_Triangles[t].flags & NavTriangle::kFree)) return;
    Vector4 corners[3];
    PatchCorners(*m_Mesh, t, corners);
    if (PatchBoxesOverlapXY(corners, lowered.minimum, lowered.maximum)) out.PushBack(t);
  };
  // With a partitioner, its hits still pass through the same test, which drops freed or
  // out-of-range indices and triangles outside the rectangle.
  const TrianglePartitioner* partitioner = m_Mesh->GetTrianglePartitioner();
  if (!partitioner) {
    for (u32 t = 0; t < m_Triangles.Count(); ++t) test(static_cast<u16>(t));
    return;
  }
  Array<u16> found{Category::StackContainer};
  found.Reserve(32, 0, false);
  // The query takes a centre and half extents: x from 2 to 6 gives hx = 2 and centre 4.
  const f32 hx = (lowered.maximum.x - lowered.minimum.x) * 0.5f, hy = (lowered.maximum.y - lowered.minimum.y) * 0.5f;
  partitioner->Query(lowered.minimum.x + hx, lowered.minimum.y + hy, hx, hy, partitioner->GetRoot(),
                     partitioner->GetRootLooseHalfExtent(), found);
  for (u16 t : found) test(t);
}

// Casts a ray from the point along x and counts the triangle edges it crosses; an odd count means
// the point is inside. Only triangles with a corner strictly between lo and hi qualify, and the
// first match wins.
u16 NavMeshDynamicHandler::FindTriangleUnder(const Vector4& point, f32 lo, f32 hi) const {
  const Vector4 ray{1.0f, 0.0f, 0.0f, 0.0f};
  for (u32 t = 0; t < m_Triangles.Count(); ++t) {
    if (m_Triangles[t].flags & NavTriangle::kFree) continue;
    Vector4 corners[3];
    PatchCorners(*m_Mesh, static_cast<u16>(t), corners);
    bool within = false;
    for (const Vector4& c : corners) within = within || (lo < c.z && c.z < hi);
    if (!within) continue;
    u32 crossings = 0;
    for (u32 k = 0; k < 3; ++k) {
      const Vector4& a = corners[k];
      const Vector4& b = corners[(k + 1) % 3];
      // A corner exactly at the point's y counts as above it. A ray through a corner joining an
      // edge from below to an edge going up therefore counts one crossing, not two.
      if ((a.y < point.y && b.y < point.y) || (a.y >= point.y && b.y >= point.y)) continue;
      crossings += RaySegment2D(point, ray, a, b) ? 1u : 0u;
    }
    if (crossings & 1) return static_cast<u16>(t);
  }
  return kNoIndex;
}

// Tests height and plane only; callers check the x-y overlap separately. The agent height comes
// from m_Mesh even when the triangle belongs to a neighbouring mesh.
bool NavMeshDynamicHandler::Touches(const NavMesh& mesh, u16 triangle, const PatchBox& box) const {
  Vector4 corners[3];
  PatchCorners(mesh, triangle, corners);
  f32 lowest = corners[0].z, highest = lowest;
  for (const Vector4& c : corners) {
    lowest = c.z < lowest ? c.z : lowest;
    highest = c.z > highest ? c.z : highest;
  }
  // The box is extended down by the agent height, so an actor hanging too low to walk under still
  // touches the floor. With height 2 and a floor at 0, a box bottom at 2.4 gives 0.4, within the
  // reach of 0.5, while 2.6 gives 0.6 and misses.
  const f32 bottom = box.minimum.z - m_Mesh->GetAgentHeight();
  if (bottom > highest + kTouchReach || box.maximum.z < lowest - kTouchReach) return false;
  if (highest - lowest <= kFlatTouchTriangle) return true;
  const Vector4 normal =
      Normalize(WithoutW(Cross(Subtract(corners[1], corners[0]), Subtract(corners[2], corners[0]))));
  const Vector4 centre = Scale(WithoutW(Add(Add(corners[0], corners[1]), corners[2])), 1.0f / 3.0f);
  f32 sign = 0.0f;
  // The bits of k select the eight box corners. Corners on both sides of the triangle's plane, or
  // a later corner on it, mean the plane cuts the box.
  for (u32 k = 0; k < 8; ++k) {
    const Vector4 corner{(k & 4) ? box.maximum.x : box.minimum.x, (k & 2) ? box.maximum.y : box.minimum.y,
                         (k & 1) ? box.maximum.z : bottom, 0.0f};
    const f32 distance = Dot(Subtract(corner, centre), normal);
    if (k == 0)
      sign = distance >= 0.0f ? 1.0f : -1.0f;
    else if (distance * sign <= 0.0f)
      return true;
  }
  return false;
}

// Moves the connected candidates around candidates[0] into region and returns whether the actor
// was found to touch it. Triangles of neighbouring meshes are visited only while no touch is
// known, since contact across a border also counts; they never enter region.
bool NavMeshDynamicHandler::FloodRegion(const PatchBox& box, Array<u16>& candidates, Array<u16>& region) {
  NavMeshManager* manager = GetNavMeshManager();
  const u16 self = MeshIndex();
  PatchBox lowered = box;
  lowered.minimum.z -= m_Mesh->GetAgentHeight();
  Array<NavTriangleId> stack{Category::StackContainer};
  Array<NavTriangleId> visited{Category::StackContainer};
  stack.PushBack(MakeTriangleId(self, candidates[0]));
  bool touched = Touches(*m_Mesh, candidates[0], box);
  const auto overlaps = [&](const NavMesh& mesh, u16 t) {
    Vector4 corners[3];
    PatchCorners(mesh, t, corners);
    return PatchBoxesOverlapXY(corners, lowered.minimum, lowered.maximum);
  };

  while (stack.Count() != 0) {
    const NavTriangleId entry = stack[stack.Count() - 1];
    stack.Erase(stack.Count() - 1);
    visited.PushBack(entry);
    const u16 meshIndex = MeshIndexOf(entry), t = TriangleIndexOf(entry);
    NavMesh* mesh = meshIndex == self ? m_Mesh : (manager ? manager->GetMeshAt(meshIndex) : nullptr);
    if (!mesh || t >= mesh->GetTriangleCount()) {
      // An unusable index must still leave the candidates, or the caller's loop would not end.
      if (meshIndex == self) candidates.RemoveAll(t);
      continue;
    }
    const NavTriangle& triangle = *mesh->GetTriangle(t);
    if (mesh == m_Mesh) {
      region.PushBack(t);
      // Removal also marks the triangle as done, because neighbours are followed only while they
      // are still candidates.
      candidates.RemoveAll(t);
      for (u32 k = 0; k < 3; ++k) {
        if (triangle.neighbours[k] == kNoTriangle) continue;
        if (triangle.flags & (1u << k)) {
          u16 otherIndex = kNoMeshIndex, otherTriangle = 0xFFFF;
          m_Mesh->GetNeighbour(t, k, &otherIndex, &otherTriangle);
          NavMesh* other = manager ? manager->GetMeshAt(otherIndex) : nullptr;
          if (!other || otherTriangle >= other->GetTriangleCount()) continue;
          const NavTriangle& far = *other->GetTriangle(otherTriangle);
          bool facing = false;
          // The link across the border is followed only if the far triangle has an external edge
          // pointing back at this one.
          for (u32 j = 0; j < 3 && !facing; ++j)
            facing = (far.flags & (1u << j)) && far.neighbours[j] == MakeTriangleId(self, t);
          if (!facing) continue;
          if (!touched && overlaps(*other, otherTriangle)) touched = Touches(*other, otherTriangle, box);
          const NavTriangleId id = MakeTriangleId(otherIndex, otherTriangle);
          if (!touched && !visited.Find(id) && !stack.Find(id)) stack.PushBack(id);
        } else {
          const u16 neighbour = TriangleIndexOf(triangle.neighbours[k]);
          const NavTriangleId id = MakeTriangleId(self, neighbour);
          if (!candidates.Find(neighbour) || stack.Find(id)) continue;
          if (!touched) touched = Touches(*m_Mesh, t, box);
          stack.PushBack(id);
        }
      }
    } else if (!touched) {
      for (u32 k = 0; k < 3 && !touched; ++k) {
        u16 otherIndex = kNoMeshIndex, otherTriangle = 0xFFFF;
        mesh->GetNeighbour(t, k, &otherIndex, &otherTriangle);
        // Links back into this mesh are skipped; its triangles are reached through the candidates
        // alone.
        if (otherIndex == self) continue;
        NavMesh* other = otherIndex == meshIndex ? mesh : (manager ? manager->GetMeshAt(otherIndex) : nullptr);
        if (!other || otherTriangle >= other->GetTriangleCount() || !overlaps(*other, otherTriangle)) continue;
        touched = Touches(*other, otherTriangle, box);
        const NavTriangleId id = MakeTriangleId(otherIndex, otherTriangle);
        if (!touched && !visited.Find(id) && !stack.Find(id)) stack.PushBack(id);
      }
    }
  }
  return touched;
}

// Consumes region. Each group grows from its first remaining triangle over inner edges, and is
// re-triangulated before the next one is formed.
void NavMeshDynamicHandler::PatchRegion(Actor& actor, Array<u16>& region, const Array<Vector4>& outlinePoints) {
  bool overlapping = false;
  Array<u16> group{Category::StackContainer};
  Array<u16> work{Category::StackContainer};
  while (region.Count() != 0) {
    group.Resize(0);
    work.Resize(0);
    work.PushBack(region[0]);
    bool external = false;
    while (work.Count() != 0) {
      const u16 t = work[work.Count() - 1];
      work.Erase(work.Count() - 1);
      group.PushBack(t);
      region.RemoveAll(t);
      const NavTriangle& current = m_Triangles[t];
      for (u32 k = 0; k < 3; ++k) {
        if (current.neighbours[k] == kNoTriangle) continue;
        if (current.flags & (1u << k)) {
          external = true;
          continue;
        }
        const u16 neighbour = TriangleIndexOf(current.neighbours[k]);
        if (!region.Find(neighbour) || work.Find(neighbour)) continue;
        // A neighbour lying over a triangle of the group (stacked floors) starts a group of
        // its own; the edge between them is cut by both.
        Vector4 mine[3];
        PatchCorners(*m_Mesh, neighbour, mine);
        const NavTriangle& next = m_Triangles[neighbour];
        bool overlap = false;
        for (u32 g = 0; g < group.Count() && !overlap; ++g) {
          const NavTriangle& other = m_Triangles[group[g]];
          bool shares = false;
          for (s32 a : next.vertices)
            for (s32 b : other.vertices) shares = shares || a == b;
          // Triangles with a common vertex meet there anyway, so they are not tested for crossing.
          if (shares) continue;
          Vector4 theirs[3];
          PatchCorners(*m_Mesh, group[g], theirs);
          for (u32 i = 0; i < 3 && !overlap; ++i)
            for (u32 j = 0; j < 3 && !overlap; ++j) {
              f32 s = 0.0f;
              overlap = SegmentIntersect2D(mine[i], mine[(i + 1) % 3], theirs[j], theirs[(j + 1) % 3], &s) &&
                        s > 1e-4f && s < 0.9999f;
            }
        }
        if (!overlap) {
          work.PushBack(neighbour);
          // The refused neighbour stays in region, so a later group picks it up.
          continue;
        }
        const s32 a = current.vertices[k], b = current.vertices[(k + 1) % 3];
        bool known = false;
        // The edge may already be listed from its other side with its ends swapped, so both
        // directions are compared.
        for (const SplitEdge& edge : m_SplitEdges)
          known = known || (edge.a == a && edge.b == b) || (edge.a == b && edge.b == a);
        if (!known) {
          SplitEdge edge;
          edge.a = a;
          edge.b = b;
          m_SplitEdges.PushBack(edge);
        }
        overlapping = true;
      }
    }
    Array<Vector4> points{Category::StackContainer};
    points.Assign(outlinePoints);
    RetriangulateGroup(actor, group, external, points);
    // Marking follows the re-triangulation, so a newly found split edge is marked only after the
    // group that found it has been handled. The flag stays set for the remaining groups of this
    // region.
    if (overlapping)
      for (SplitEdge& edge : m_SplitEdges) edge.overlap = 1;
    m_OutlineVertices.Resize(0);
    if (region.Count() != 0) RegisterOutline(outlinePoints);
  }
}

}  // namespace Tovar
