// The pathfinder's straight walks and path clearance: the horizontal line from a source
// to a destination followed from triangle to triangle through shared edges, and the
// sideways limits of smoothed path points found by walking across the path.
#include <cmath>

#include "tovar/geometry/predicates.h"
#include "tovar/geometry/vectormath.h"
#include "tovar/mesh/meshrecords.h"
#include "tovar/navmesh.h"
#include "tovar/navmeshmanager.h"
#include "tovar/pathfinder.h"
#include "tovar/tovar.h"

namespace Tovar {

namespace {

constexpr u32 kWalkLimit = 655350;
constexpr f32 kOnEdge = 1e-6f;
constexpr f32 kSame = 2e-6f;
// How far past an edge's ends (in parts of the edge and of the segment) a crossing still
// counts when the exact test finds none.
constexpr f32 kCornerMargin = 1e-5f;

bool IsValid(NavTriangleId id) { return MeshIndexOf(id) != kNoMeshIndex && TriangleIndexOf(id) != 0xFFFF; }

bool Near(const Vector4& a, const Vector4& b) {
  return std::fabs(a.x - b.x) <= kSame && std::fabs(a.y - b.y) <= kSame && std::fabs(a.z - b.z) <= kSame &&
         std::fabs(a.w - b.w) <= kSame;
}

bool NearZero(const Vector4& a) { return Near(a, Vector4()); }

// The live record of a triangle, or null.
const NavTriangle* LiveTriangle(NavMeshManager* manager, NavTriangleId id) {
  if (!IsValid(id)) return nullptr;
  const NavTriangle* t = manager->GetTriangle(id);
  return t && !(t->flags & NavTriangle::kFree) ? t : nullptr;
}

// The search's patch and area rules for stepping from one triangle to the next.
bool PassesMasks(const NavTriangle& current, const NavTriangle& next, u8 patch, u8 area) {
  const bool leavingPatch = (current.flags & NavTriangle::kCovered) && (current.blocked & ~patch);
  if (!leavingPatch && (next.flags & NavTriangle::kCovered) && (next.blocked & ~patch)) return false;
  return !((current.area & area) && !(next.area & area));
}

// The edge test of the mesh (horizontal plane) with the edge and the segment both taken a
// margin longer at their ends; t, the parameter along a-b, is held to [0, 1].
bool CrossesEdgeNearly(const NavMesh& mesh, const NavTriangle& triangle, u32 edge, const Vector4& a, const Vector4& b,
                       f32* t) {
  const Vector4& end0 = mesh.GetVertex(triangle.vertices[edge]);
  const Vector4& end1 = mesh.GetVertex(triangle.vertices[(edge + 1) % 3]);
  const f32 ex = end1.x - end0.x, ey = end1.y - end0.y;
  const f32 qx = b.x - a.x, qy = b.y - a.y;
  const f32 den = ex * qy - ey * qx;
  if (std::fabs(den) < 1e-6f) return false;
  const f32 wx = end0.x - a.x, wy = end0.y - a.y;
  const f32 along = (wy * qx - wx * qy) / den, at = (wy * ex - wx * ey) / den;
  if (!(along >= -kCornerMargin && along <= 1.0f + kCornerMargin && at >= -kCornerMargin && at <= 1.0f + kCornerMargin))
    return false;
  *t = std::fmin(std::fmax(at, 0.0f), 1.0f);
  return true;
}

Vector4 MeshTransformPoint(const NavMesh* mesh, const Vector4& p, bool inverse) {
  if (!mesh || !mesh->IsPlaced()) return p;
  Matrix44 m;
  mesh->GetTransform(&m);
  if (!inverse) return TransformPoint(m, p);
  Matrix44 inv;
  return Inverse(m, &inv) ? TransformPoint(inv, p) : p;
}

}  // namespace

bool Pathfinder::CanWalkStraight(const PathRequest& request) {
  StraightWalkResult scratch;
  return Walk(request, &scratch, false);
}

bool Pathfinder::WalkStraight(const PathRequest& request, StraightWalkResult* result) {
  StraightWalkResult scratch;
  return Walk(request, result ? result : &scratch, result != nullptr);
}

bool Pathfinder::Walk(const PathRequest& request, StraightWalkResult* result, bool wantStops) {
  if (!request.CheckEndpoints()) return false;
  NavMeshManager* manager = GetNavMeshManager();
  LocateResult source;
  const bool placed = manager && manager->FindNearestTriangle(request.start, &source, false);
  result->position = source.localPoint;
  if (!placed || !IsValid(source.triangle) || request.avoidTriangles.Find(source.triangle)) {
    result->position = request.start.position;
    result->lastTriangle = kNoTriangle;
    result->edge = -1;
    return false;
  }
  result->sourceTriangle = source.triangle;
  LocateResult destination;
  const NavTriangleId goal =
      manager->FindNearestTriangle(request.end, &destination, false) ? destination.triangle : kNoTriangle;
  result->destinationTriangle = goal;

  // The walk runs in the source mesh's space.
  const NavMesh* sourceMesh = manager->GetNavMeshByIndex(MeshIndexOf(source.triangle));
  const Vector4 s = MeshTransformPoint(sourceMesh, request.start.position, true);
  const Vector4 e = MeshTransformPoint(sourceMesh, request.end.position, true);
  const Vector4 direction = Subtract(e, s);
  const u8 patch = request.start.patchType, area = request.start.areaType;

  NavTriangleId current = source.triangle, previous = source.triangle;
  s32 edge = -1;
  f32 t = 0.0f;
  bool blocked = false, exhausted = false;
  if (current != goal) {
    u32 steps = 0;
    bool moved = true;
    while (moved && current != goal) {
      if (steps++ == kWalkLimit) {
        exhausted = true;
        break;
      }
      moved = false;
      const NavTriangle* triangle = LiveTriangle(manager, current);
      NavMesh* mesh = manager->GetNavMeshByIndex(MeshIndexOf(current));
      if (!triangle || !mesh) break;
      s32 taken = -1;
      NavTriangleId across = kNoTriangle;
      f32 farthest = 0.0f;
      // The edge crossed farthest along the segment is the one it leaves by (the first of
      // those crossed equally far, where it leaves through a corner): a line entering
      // through a corner also meets the edges at that corner, behind it. A line through a
      // corner meets the edges there at their ends, where rounding may put it just outside
      // each (after entering a triangle it only touches at that corner): when no edge is
      // crossed exactly, one crossed within the margin is taken.
      for (u32 pass = 0; pass < 2 && taken < 0; ++pass) {
        for (u32 i = 0; i < 3; ++i) {
          const NavTriangleId neighbour = manager->GetNeighbourTriangle(&current, i);
          if (neighbour == previous) continue;
          f32 along = 0.0f, at = 0.0f;
          if (pass == 0 ? !manager->IntersectTriangleEdge(current, i, s, e, &along, &at)
                        : !CrossesEdgeNearly(*mesh, *triangle, i, s, e, &at))
            continue;
          if (std::fabs(at) <= kOnEdge) {
            // Starting on the edge, the segment leaves through it only when it points out.
            Vector4 n;
            mesh->GetTriangleNormal(&n, TriangleIndexOf(current));
            const Vector4 edgeBack =
                Subtract(mesh->GetVertex(triangle->vertices[i]), mesh->GetVertex(triangle->vertices[(i + 1) % 3]));
            if (Dot(Cross(n, edgeBack), direction) < 0.0f) continue;
          }
          if (taken >= 0 && !(at > farthest)) continue;
          taken = static_cast<s32>(i);
          across = neighbour;
          farthest = at;
        }
      }
      if (taken >= 0) t = farthest;
      if (taken < 0) break;
      const NavTriangle* next = LiveTriangle(manager, across);
      if (next && !request.avoidTriangles.Find(across) && PassesMasks(*triangle, *next, patch, area)) {
        previous = current;
        current = across;
        moved = true;
        continue;
      }
      previous = current;
      edge = taken;
      blocked = true;
      if (wantStops) {
        const Vector4& a = mesh->GetVertex(triangle->vertices[taken]);
        const Vector4& b = mesh->GetVertex(triangle->vertices[(taken + 1) % 3]);
        LineIntersect2D(a, b, s, e, 1.0f, &result->position);
      }
      break;
    }
  }

  if (!blocked) {
    if (exhausted) {
      TovarLog(0x4A000006u,
               "Infinite loop detected. lastTri:(%d,%d) curTri:(%d,%d) source:%f %f %f dest:%f %f %f srcIdx:(%d,%d) "
               "dstIdx:(%d,%d)",
               MeshIndexOf(previous), TriangleIndexOf(previous), MeshIndexOf(current), TriangleIndexOf(current),
               static_cast<double>(s.x), static_cast<double>(s.y), static_cast<double>(s.z), static_cast<double>(e.x),
               static_cast<double>(e.y), static_cast<double>(e.z), MeshIndexOf(source.triangle),
               TriangleIndexOf(source.triangle), MeshIndexOf(goal), TriangleIndexOf(goal));
      previous = current;
      if (wantStops) result->position = MultiplyAdd(s, direction, t);
    } else if (current == goal) {
      if (wantStops) result->position = e;
      result->lastTriangle = goal;
      result->edge = -1;
      return true;
    } else {
      // No edge is crossed: the destination lies beyond no edge of a triangle that is not its own.
      previous = current;
      if (wantStops) {
        const NavMesh* mesh = manager->GetNavMeshByIndex(MeshIndexOf(current));
        const NavTriangle* triangle = LiveTriangle(manager, current);
        if (mesh && triangle) {
          Vector4 n;
          mesh->GetTriangleNormal(&n, TriangleIndexOf(current));
          RayPlane(e, Vector4{0.0f, 0.0f, 1.0f, 0.0f}, mesh->GetVertex(triangle->vertices[0]), n, &result->position);
        }
      }
    }
  }

  // A destination just past the border, beside a corner of the triangle reached, counts.
  const NavMesh* mesh = manager->GetNavMeshByIndex(MeshIndexOf(current));
  const NavTriangle* triangle = LiveTriangle(manager, current);
  if (mesh && triangle) {
    for (s32 corner : triangle->vertices) {
      const Vector4& v = mesh->GetVertex(corner);
      const f32 dx = e.x - v.x, dy = e.y - v.y;
      if (dx * dx + dy * dy < 0.01f && std::fabs(e.z - v.z) <= 1.5f) {
        triangle->SnapTowardCentre(result->position, &result->position);
        result->lastTriangle = current;
        result->edge = -1;
        return true;
      }
    }
  }
  result->lastTriangle = previous;
  result->edge = edge;
  return false;
}

f32 Pathfinder::SmoothPathWithClearance(const Path* path, Array<ClearancePoint>& out, f32 halfWidth) {
  out.Resize(0);
  Array<PathPoint> points{Category::StackContainer};
  f32 length = 0.0f;
  SmoothPath(path, points, &length);
  for (u32 i = 0; i < points.Count(); ++i) {
    ClearancePoint point;
    static_cast<PathPoint&>(point) = points[i];
    point.left = point.right = points[i].position;
    if (!out.PushBack(point)) break;
    if (i > 0 && i + 1 < points.Count()) ComputePointClearance(out[i - 1], out[i], &points[i + 1], halfWidth, 255);
  }
  return length;
}

void Pathfinder::ComputePointClearance(const ClearancePoint& previous, ClearancePoint& point, const PathPoint* next,
                                       f32 halfWidth, u8 areaMask) {
  if (point.link != kNoLinkId || previous.link != kNoLinkId || (next && next->link != kNoLinkId)) return;
  NavMeshManager* manager = GetNavMeshManager();
  if (!manager || point.triangle == kNoTriangle) return;
  NavMesh* mesh = manager->GetNavMeshByIndex(MeshIndexOf(point.triangle));
  if (!mesh || !mesh->GetTriangle(TriangleIndexOf(point.triangle))) return;

  Vector4 n;
  mesh->GetTriangleNormal(&n, TriangleIndexOf(point.triangle));
  const Vector4 g = Subtract(point.position, previous.position);
  Vector4 side;
  if (next) side = Add(NormalizeSafe(Cross(g, n)), NormalizeSafe(Cross(Subtract(next->position, point.position), n)));
  if (!next || NearZero(side)) side = Cross(g, n);
  if (NearZero(side)) return;
  side = Normalize(side);

  Matrix44 w = Matrix44::Identity();
  if (mesh->IsPlaced()) mesh->GetTransform(&w);
  const Vector4 worldSide = TransformDirection(w, side);
  const Vector4 p = TransformPoint(w, point.position);
  const Vector4 down = Scale(TransformDirection(w, n), -1.0f);

  Vector4 raw[2];
  for (u32 k = 0; k < 2; ++k) {
    PathRequest request;
    request.start.position = p;
    request.start.hint = point.triangle;
    request.start.areaType = areaMask;
    request.end.areaType = areaMask;
    request.end.direction = down;
    request.end.position = MultiplyAdd(p, worldSide, k == 0 ? halfWidth : -halfWidth);
    StraightWalkResult result;
    WalkStraight(request, &result);
    raw[k] = result.position;
  }
  // The walks answer in the point's mesh space, where the limits are kept.
  Vector4* limits[2] = {&point.left, &point.right};
  for (u32 k = 0; k < 2; ++k) {
    Vector4 q = raw[k];
    if (next) q = ClampClearance(point.position, q, next->position, next->triangle, nullptr, kNoTriangle, areaMask);
    q = ClampClearance(point.position, q, previous.left, previous.triangle, &previous.right, previous.triangle,
                       areaMask);
    *limits[k] = q;
  }
}

Vector4 Pathfinder::ClampClearance(const Vector4& p, const Vector4& q, const Vector4& a, NavTriangleId tA,
                                   const Vector4* b, NavTriangleId tB, u8 areaMask) {
  NavMeshManager* manager = GetNavMeshManager();
  if (!manager || !LiveTriangle(manager, tA) || Near(q, p)) return q;
  const bool twoPoints = b && LiveTriangle(manager, tB) && !Near(*b, a);
  Vector4 limit = q;

  Array<NavTriangleId> stack{Category::StackContainer};
  Array<NavTriangleId> visited{Category::StackContainer};
  if (!stack.PushBack(tA)) return limit;
  while (stack.Count()) {
    const NavTriangleId id = stack[stack.Count() - 1];
    stack.Resize(stack.Count() - 1);
    if (!visited.PushBack(id)) break;
    const NavTriangle* triangle = LiveTriangle(manager, id);
    const NavMesh* mesh = manager->GetNavMeshByIndex(MeshIndexOf(id));
    if (!triangle || !mesh) continue;
    for (u32 i = 0; i < 3; ++i) {
      const Vector4& v = mesh->GetVertex(triangle->vertices[i]);
      const u32 edges[2] = {i, (i + 2) % 3};
      NavTriangleId across[2];
      bool enterable[2];
      for (u32 k = 0; k < 2; ++k) {
        across[k] = manager->GetNeighbourTriangle(&id, edges[k]);
        const NavTriangle* next = LiveTriangle(manager, across[k]);
        enterable[k] = next && (!(triangle->area & areaMask) || (next->area & areaMask));
      }
      const bool isA = Near(v, a);
      const bool throughA = isA || PointInTriangle(p, limit, a, v, 0.0f);
      const bool throughB = !throughA && twoPoints && PointInTriangle(p, limit, *b, v, 0.0f);
      const bool counts = throughA || throughB;
      for (u32 k = 0; k < 2; ++k) {
        if (!enterable[k] || visited.Find(across[k]) || stack.Find(across[k])) continue;
        if (!counts) {
          const bool crossed = mesh->IntersectEdge(edges[k], id, limit, a, nullptr, nullptr) ||
                               (twoPoints && mesh->IntersectEdge(edges[k], id, limit, *b, nullptr, nullptr));
          if (!crossed) continue;
        }
        stack.PushBack(across[k]);
      }
      if (counts && !isA && (!enterable[0] || !enterable[1])) {
        // An obstacle corner inside the strip: the limit stops short of the line through it.
        Vector4 moved;
        if (LineIntersect2D(p, limit, throughA ? a : *b, v, 0.95f, &moved)) limit = moved;
      }
    }
  }
  return limit;
}

}  // namespace Tovar
