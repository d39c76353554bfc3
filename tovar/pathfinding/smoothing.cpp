// Path smoothing: a found corridor of triangles and links turned into the shortest
// sequence of points that stays inside it. Point links split the corridor into sections;
// each section's portals (start point, shared edges, edge-link ends, end point) are
// unfolded across tilted edge links into one plane and string-pulled by a funnel pass,
// and link portals the funnel did not turn at get the point where the path crosses them.
#include <bit>
#include <cmath>
#include <cstring>

#include <xmmintrin.h>

#include "tovar/geometry/predicates.h"
#include "tovar/geometry/vectormath.h"
#include "tovar/memory/tovarmemory.h"
#include "tovar/mesh/meshrecords.h"
#include "tovar/navmesh.h"
#include "tovar/navmeshmanager.h"
#include "tovar/pathfinder.h"
#include "tovar/tovar.h"

namespace Tovar {

// A line the path crosses within one section, in world space after unfolding, with its
// mesh-space companions. The normal the funnel turns about is that of the surface
// triangle, made only for the portals the funnel's apex reaches.
// Every field is set where the portal is made (SetPortal, SetEdgePortal).
struct alignas(16) PathPortal {
  Vector4 first;
  Vector4 second;
  Vector4 firstLocal;
  Vector4 secondLocal;
  NavTriangleId triangle;
  NavTriangleId surface;
  u64 link;         // set on the near end of an edge link
  u32 outputIndex;  // all ones until the portal gives an output point
  u32 unfolding;    // 0 none, else 1 + the index of its matrix in the section's unfoldings
  u8 farEnd;        // 1 on the far end of an edge link
};

// Resize leaves new portals unset: each is written whole where it is made.
template <>
struct ArrayRules<PathPortal> {
  static constexpr ArrayGrowth kGrowth = ArrayGrowth::kByHalf;
  static constexpr bool kFillOnResize = false;
};

// What one smoothing works on: the corridor, the output points with the unfolding
// matrix each was made under, and the apex the next section starts from.
struct PathSmoothing {
  const Path* path = nullptr;
  NavMeshManager* manager = nullptr;
  Array<PathPoint>* points = nullptr;
  Array<Matrix44> matrices{Category::StackContainer};
  // The section's unfolding matrices, each the turns met so far; and whether the section
  // has link portals at all (without them nothing is unfolded and no crossing is added).
  Array<Matrix44> unfoldings{Category::StackContainer};
  bool sectionHasLinks = false;
  Vector4 apexWorld;
  Vector4 apexLocal;
  // The mesh last asked for, with its placement (most portals lie in one mesh).
  u16 cachedIndex = 0xFFFF;
  NavMesh* cachedMesh = nullptr;
  bool cachedPlaced = false;
  Matrix44 cachedTransform;
};

namespace {

constexpr u32 kNone = 0xFFFFFFFFu;
constexpr f32 kSideTolerance = 1e-6f;
constexpr f32 kApexDistanceSq = 1.0000001e-6f;
constexpr f32 kEndTolerance = 1e-6f;
constexpr f32 kLeastUnfoldAngle = 0.08726646f;  // 5 degrees
constexpr u64 kReversedAxisBit = 1ull << 60;

bool IsLiveId(NavTriangleId id) { return MeshIndexOf(id) != 0xFFFF && TriangleIndexOf(id) != 0xFFFF; }
bool IsLinkEntry(const PathCorridorEntry& entry) { return entry.linkFlag != 0; }

NavMesh* MeshOf(NavMeshManager* manager, NavTriangleId id) {
  return manager && IsLiveId(id) ? manager->GetNavMeshOfTriangle(&id) : nullptr;
}

bool Placement(const NavMesh* mesh, Matrix44* out) {
  if (!mesh || !mesh->IsPlaced()) return false;
  mesh->GetTransform(out);
  return true;
}

Vector4 WorldOf(NavMeshManager* manager, const PathPoint& point) {
  Matrix44 m;
  return Placement(MeshOf(manager, point.triangle), &m) ? TransformPoint(m, point.position) : point.position;
}

bool IsIdentity(const Matrix44& m) { return std::memcmp(&m, &kIdentityMatrix, sizeof(Matrix44)) == 0; }

bool SameExactly(const Vector4& a, const Vector4& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

bool Within(const Vector4& a, const Vector4& b, f32 tolerance) {
  return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance &&
         std::fabs(a.z - b.z) <= tolerance && std::fabs(a.w - b.w) <= tolerance;
}

// Which end of the link lies on the triangle: 0 the source end (tried first), 1 the
// destination end, -1 neither.
s32 EndOn(const NavLink& link, NavTriangleId triangle) {
  if (link.source.triangle == triangle) return 0;
  if (link.destination.triangle == triangle) return 1;
  return -1;
}

const NavLinkEnd& End(const NavLink& link, s32 which) { return which == 0 ? link.source : link.destination; }

// The mesh of a triangle through the smoothing's cache; null when it has none.
NavMesh* CachedMesh(PathSmoothing& s, NavTriangleId id) {
  if (!IsLiveId(id)) return nullptr;
  const u16 index = MeshIndexOf(id);
  if (index != s.cachedIndex) {
    s.cachedIndex = index;
    s.cachedMesh = s.manager->GetNavMeshOfTriangle(&id);
    s.cachedPlaced = Placement(s.cachedMesh, &s.cachedTransform);
  }
  return s.cachedMesh;
}

// WorldOf through the smoothing's cache.
Vector4 CachedWorldOf(PathSmoothing& s, const PathPoint& point) {
  return CachedMesh(s, point.triangle) && s.cachedPlaced ? TransformPoint(s.cachedTransform, point.position)
                                                         : point.position;
}

// The live triangle record of an id, or null.
const NavTriangle* LiveTriangle(PathSmoothing& s, NavTriangleId id) {
  NavMesh* mesh = CachedMesh(s, id);
  const NavTriangle* t = mesh ? mesh->GetTriangle(TriangleIndexOf(id)) : nullptr;
  return t && !(t->flags & NavTriangle::kFree) ? t : nullptr;
}

// The portal's mesh-space and world points on the surface triangle, whose mesh the
// cache holds already.
void FillPortal(PathSmoothing& s, PathPortal& portal, NavTriangleId surface, const Vector4& first,
                const Vector4& second) {
  portal.firstLocal = first;
  portal.secondLocal = second;
  portal.triangle = surface;
  portal.surface = surface;
  portal.link = kNoLinkId;
  portal.outputIndex = 0xFFFFFFFFu;
  portal.unfolding = 0;
  portal.farEnd = 0;
  if (s.cachedPlaced) {
    const Matrix44& m = s.cachedTransform;
    portal.first = TransformPoint(m, first);
    portal.second = TransformPoint(m, second);
  } else {
    portal.first = first;
    portal.second = second;
  }
}

// The portal's points in the mesh of the triangle; false when the triangle is not a live one.
bool SetPortal(PathSmoothing& s, PathPortal& portal, NavTriangleId triangle, const Vector4& first,
               const Vector4& second) {
  if (!LiveTriangle(s, triangle)) return false;
  FillPortal(s, portal, triangle, first, second);
  return true;
}

// The portal on the edge of a that b lies across, in a's mesh space, from vertex k to
// vertex k + 1; false when a is not live or b is not its neighbour.
bool SetEdgePortal(PathSmoothing& s, PathPortal& portal, NavTriangleId a, NavTriangleId b) {
  const NavTriangle* t = LiveTriangle(s, a);
  if (!t) return false;
  // The first edge facing b, found without a branch per edge (which edge it is does not
  // repeat from one triangle to the next).
  const u32 facing = static_cast<u32>(t->neighbours[0] == b) | static_cast<u32>(t->neighbours[1] == b) << 1 |
                     static_cast<u32>(t->neighbours[2] == b) << 2;
  if (!facing) return false;
  const u32 k = static_cast<u32>(std::countr_zero(facing));
  constexpr u32 kNext[3] = {1, 2, 0};
  FillPortal(s, portal, a, s.cachedMesh->GetVertex(t->vertices[k]), s.cachedMesh->GetVertex(t->vertices[kNext[k]]));
  return true;
}

const Matrix44& Unfolding(const PathSmoothing& s, const PathPortal& portal) {
  return portal.unfolding ? s.unfoldings[portal.unfolding - 1] : kIdentityMatrix;
}

void TakeMatrix(const PathSmoothing& s, PathPortal& portal, u32 unfolding) {
  if (!unfolding) return;
  const Matrix44& m = s.unfoldings[unfolding - 1];
  portal.first = TransformPoint(m, portal.first);
  portal.second = TransformPoint(m, portal.second);
  portal.unfolding = unfolding;
}

// The normal of the portal's surface triangle in world space, unfolded with the portal.
Vector4 FunnelNormal(PathSmoothing& s, const PathPortal& portal) {
  Vector4 normal;
  NavMesh* mesh = CachedMesh(s, portal.surface);
  if (mesh) mesh->GetTriangleNormal(&normal, TriangleIndexOf(portal.surface));
  if (s.cachedPlaced) normal = TransformDirection(s.cachedTransform, normal);
  if (portal.unfolding) normal = TransformDirection(s.unfoldings[portal.unfolding - 1], normal);
  return normal;
}

// Where X lies against the funnel from apex P between the sides through L and R, seen
// along n: 1 on or beyond the first side, 2 on or beyond the second, 0 strictly inside.
// ((A - P) x (X - P)) . n, the triple product in plain arithmetic.
inline f32 Turn(const Vector4& p, const Vector4& a, const Vector4& x, const Vector4& n) {
  const f32 ax = a.x - p.x, ay = a.y - p.y, az = a.z - p.z;
  const f32 xx = x.x - p.x, xy = x.y - p.y, xz = x.z - p.z;
  return (ay * xz - az * xy) * n.x + (az * xx - ax * xz) * n.y + (ax * xy - ay * xx) * n.z;
}

// A side of the funnel: its end, the end less the apex (what Turn takes from it every
// time), and whether the end is too close to the apex to test against.
struct FunnelSide {
  Vector4 end;
  f32 dx = 0.0f, dy = 0.0f, dz = 0.0f;
  bool atApex = true;

  void Set(const Vector4& to, const Vector4& apex) {
    end = to;
    dx = to.x - apex.x;
    dy = to.y - apex.y;
    dz = to.z - apex.z;
    atApex = LengthSquared(Subtract(to, apex)) <= kApexDistanceSq;
  }
  // Turn(apex, end, x, n). Flat: n.x and n.y are zero and the products finite, so the
  // first two terms are zeros and the sum is the third term (a zero's sign aside, which
  // no comparison sees).
  template <bool kFlat>
  f32 Turn(const Vector4& apex, const Vector4& x, const Vector4& n) const {
    const f32 xx = x.x - apex.x, xy = x.y - apex.y;
    if constexpr (kFlat) return (dx * xy - dy * xx) * n.z;
    const f32 xz = x.z - apex.z;
    return (dy * xz - dz * xy) * n.x + (dz * xx - dx * xz) * n.y + (dx * xy - dy * xx) * n.z;
  }
};

// Whether every coordinate of the portals' world points is finite and below 10^18: the
// funnel's differences then stay below 2 x 10^18 and their products finite.
bool PortalsBounded(const Array<PathPortal>& portals) {
  const __m128 sign = _mm_set1_ps(-0.0f);
  const __m128 limit = _mm_set1_ps(1e18f);
  __m128 outside = _mm_setzero_ps();
  for (const PathPortal& portal : portals) {
    outside = _mm_or_ps(outside, _mm_cmpnlt_ps(_mm_andnot_ps(sign, _mm_load_ps(&portal.first.x)), limit));
    outside = _mm_or_ps(outside, _mm_cmpnlt_ps(_mm_andnot_ps(sign, _mm_load_ps(&portal.second.x)), limit));
  }
  return (_mm_movemask_ps(outside) & 7) == 0;
}

// On or beyond a side: within the tolerance of it or past it, one comparison each
// (|d| <= t or d < 0 is d <= t; |d| <= t or d > 0 is d >= -t; NaN is neither).
template <bool kFlat>
u32 SideOf(const Vector4& p, const FunnelSide& l, const FunnelSide& r, const Vector4& x, const Vector4& n) {
  const f32 d1 = l.Turn<kFlat>(p, x, n);
  if (d1 <= kSideTolerance) return 1;
  const f32 d2 = r.Turn<kFlat>(p, x, n);
  if (d2 >= -kSideTolerance) return 2;
  return 0;
}

inline u32 Side(const Vector4& p, const FunnelSide& l, const FunnelSide& r, const Vector4& x, const Vector4& n,
                bool flat) {
  return flat ? SideOf<true>(p, l, r, x, n) : SideOf<false>(p, l, r, x, n);
}

PathPoint MakePoint(const Vector4& position, NavTriangleId triangle, u64 link) {
  PathPoint point;
  point.position = position;
  point.triangle = triangle;
  point.link = link;
  return point;
}

}  // namespace

bool Pathfinder::SmoothPath(const Path* path, Array<PathPoint>& out, f32* length) {
  out.Erase(0, out.Count());  // the storage is kept for the points to come
  if (length) *length = 0.0f;
  if (!path) return false;
  if (path->corridor.Count() == 0) return true;
  NavMeshManager* manager = GetNavMeshManager();
  if (!manager) return false;
  if (!out.Reserve(8, 0, false) || !out.PushBack(MakePoint(path->sourceLocal, path->corridor[0].triangle, kNoLinkId)))
    return false;
  PathSmoothing smoothing;
  smoothing.path = path;
  smoothing.manager = manager;
  smoothing.points = &out;
  f32 total = 0.0f;
  if (!SmoothCorridor(smoothing, &total)) {
    out.Resize(0);
    return false;
  }
  for (PathPoint& point : out) {
    const NavMesh* mesh = CachedMesh(smoothing, point.triangle);
    if (!mesh || !mesh->IsPlaced()) continue;
    point.actorId = mesh->GetActorId();
    point.surfaceType = mesh->GetSurfaceType();
  }
  if (length) *length = total;
  return true;
}

bool Pathfinder::SmoothCorridor(PathSmoothing& s, f32* length) {
  const Array<PathCorridorEntry>& corridor = s.path->corridor;
  Array<PathPoint>& points = *s.points;
  const u32 count = corridor.Count();
  s.apexWorld = s.path->sourceWorld;
  s.apexLocal = s.path->sourceLocal;
  // Room for a usual path's points at once rather than growing one by one.
  if (!s.matrices.Reserve(8, 0, false) || !s.matrices.PushBack(kIdentityMatrix)) return false;
  Array<PathPortal> portals{Category::StackContainer};
  for (u32 d = 0; d < count;) {
    if (IsLinkEntry(corridor[d])) {
      if (!AddPointLinkExit(s, d)) return false;
      ++d;
    } else {
      // The section runs up to the triangle before the first point link, or to the end.
      u32 end = count - 1;
      Vector4 endPoint = s.path->destinationLocal;
      u64 endLink = kNoLinkId;
      for (u32 i = d + 1; i < count; ++i) {
        if (!IsLinkEntry(corridor[i])) continue;
        const NavLink* link = s.manager->FindNavLink(corridor[i].link);
        if (!link) return false;
        if (link->kind == kNavLinkEdge) continue;
        const s32 near = EndOn(*link, corridor[i - 1].triangle);
        if (near < 0) return false;
        end = i - 1;
        endPoint = End(*link, near).pointA;
        endLink = link->id;
        break;
      }
      if (!BuildPortals(s, d, end, endPoint, portals)) return false;
      if (s.sectionHasLinks && !UnfoldPortals(s, portals)) return false;
      if (!RunFunnel(s, portals, end, endPoint, endLink)) return false;
      if (s.sectionHasLinks && !AddLinkCrossings(s, portals)) return false;
      d = end + 1;
    }
    const PathPoint& last = points[points.Count() - 1];
    s.apexLocal = last.position;
    s.apexWorld = CachedWorldOf(s, last);
  }
  *length = ComputePathLength(s);
  return true;
}

bool Pathfinder::AddPointLinkExit(PathSmoothing& s, u32 k) {
  const Array<PathCorridorEntry>& corridor = s.path->corridor;
  // A link entry needs the triangle it is taken from before it.
  if (k == 0) return false;
  const u64 id = corridor[k].link;
  const NavLink* link = s.manager->FindNavLink(id);
  if (!link) {
    TovarLog(0x4A000008u, "Navlink [0x%016llX] not found", static_cast<unsigned long long>(id));
    return true;
  }
  const s32 near = EndOn(*link, corridor[k - 1].triangle);
  if (near < 0) return false;
  const NavLinkEnd& exit = End(*link, 1 - near);
  return s.points->PushBack(MakePoint(exit.pointA, exit.triangle, kNoLinkId)) &&
         s.matrices.PushBack(kIdentityMatrix);
}

bool Pathfinder::BuildPortals(PathSmoothing& s, u32 a, u32 b, const Vector4& endPoint, Array<PathPortal>& portals) {
  const Array<PathCorridorEntry>& corridor = s.path->corridor;
  NavMeshManager* manager = s.manager;
  // Every portal is written in place.
  portals.Resize(0);
  if (!portals.Resize(b - a + 2)) return false;
  s.sectionHasLinks = false;
  PathPortal& start = portals[0];
  if (!SetPortal(s, start, corridor[a].triangle, s.apexLocal, s.apexLocal)) return false;
  start.triangle = corridor[a].triangle;
  start.outputIndex = s.points->Count() - 1;
  for (u32 c = a; c < b; ++c) {
    const PathCorridorEntry& here = corridor[c];
    const PathCorridorEntry& next = corridor[c + 1];
    PathPortal& portal = portals[c - a + 1];
    if (IsLinkEntry(here)) {
      // The far end of the link taken from the triangle before it.
      const NavLink* link = c > 0 ? manager->FindNavLink(here.link) : nullptr;
      const s32 near = link ? EndOn(*link, corridor[c - 1].triangle) : -1;
      if (near < 0) return false;
      const NavLinkEnd& far = End(*link, 1 - near);
      const bool farIsSource = near == 1;
      if (!SetPortal(s, portal, next.triangle, farIsSource ? far.pointB : far.pointA,
                     farIsSource ? far.pointA : far.pointB))
        return false;
      portal.triangle = next.triangle;
      portal.farEnd = 1;
      s.sectionHasLinks = true;
    } else if (IsLinkEntry(next)) {
      const NavLink* link = manager->FindNavLink(next.link);
      const s32 near = link ? EndOn(*link, here.triangle) : -1;
      if (near < 0) return false;
      const NavLinkEnd& end = End(*link, near);
      if (!SetPortal(s, portal, here.triangle, near == 0 ? end.pointA : end.pointB,
                     near == 0 ? end.pointB : end.pointA))
        return false;
      portal.triangle = here.triangle;
      portal.link = link->id;
      s.sectionHasLinks = true;
    } else {
      if (!SetEdgePortal(s, portal, here.triangle, next.triangle)) return false;
      portal.triangle = next.triangle;
    }
  }
  PathPortal& end = portals[b - a + 1];
  if (!SetPortal(s, end, corridor[b].triangle, endPoint, endPoint)) return false;
  end.triangle = corridor[b].triangle;
  return true;
}

bool Pathfinder::UnfoldPortals(PathSmoothing& s, Array<PathPortal>& portals) {
  s.unfoldings.Resize(0);
  Matrix44 accumulated = kIdentityMatrix;
  u32 unfolding = 0;
  for (PathPortal& portal : portals) {
    if (portal.link == kNoLinkId) {
      TakeMatrix(s, portal, unfolding);
      continue;
    }
    NavMesh* mesh = MeshOf(s.manager, portal.triangle);
    const NavLink* link = mesh ? mesh->FindNavLink(portal.link) : nullptr;
    if (!link) link = s.manager->FindNavLink(portal.link);
    const Vector4 pivot = portal.second;
    const Vector4 edge = Subtract(portal.second, portal.first);
    TakeMatrix(s, portal, unfolding);
    // Coinciding ends give no axis to turn about.
    if (!link || !mesh || !(LengthSquared(edge) > 0.0f)) continue;
    const s32 near = EndOn(*link, portal.triangle);
    const NavMesh* other = MeshOf(s.manager, End(*link, near == 1 ? 0 : 1).triangle);
    if (!other || other == mesh) continue;
    Vector4 axis = Normalize(edge);
    if (link->type & kReversedAxisBit) axis = Scale(axis, -1.0f);
    Matrix44 here = kIdentityMatrix, there = kIdentityMatrix;
    Placement(mesh, &here);
    Placement(other, &there);
    const Vector4 up = here.rows[2];
    Vector4 otherUp = there.rows[2];
    otherUp.w = 0.0f;
    otherUp = NormalizeSafe(MultiplyAdd(otherUp, axis, -Dot(otherUp, axis)));
    const f32 cosine = std::fmin(1.0f, std::fmax(-1.0f, Dot(up, otherUp)));
    f32 angle = std::acos(cosine);
    if (!(angle >= kLeastUnfoldAngle)) continue;
    // Turn the far mesh's up axis onto this one's.
    if (Dot(Cross(otherUp, up), axis) < 0.0f) angle = -angle;
    Matrix44 turn = AxisAngle(axis, angle);
    const Vector4 moved = TransformDirection(turn, pivot);
    turn.rows[3] = Subtract(pivot, moved);
    turn.rows[3].w = 1.0f;
    Multiply(accumulated, turn);  // the turn first, then what came before
    if (!s.unfoldings.PushBack(accumulated)) return false;
    unfolding = s.unfoldings.Count();
  }
  return true;
}

bool Pathfinder::RunFunnel(PathSmoothing& s, Array<PathPortal>& portals, u32 b, const Vector4& endPoint,
                           u64 endLink) {
  Array<PathPoint>& points = *s.points;
  const NavTriangleId endTriangle = s.path->corridor[b].triangle;
  const u32 count = portals.Count();
  Vector4 apex = portals[0].first;
  FunnelSide left, right;
  left.Set(apex, apex);
  right.Set(apex, apex);
  u32 apexPortal = 0, leftPortal = 0, rightPortal = 0;
  Vector4 lastCorner = s.apexWorld;
  auto addCorner = [&](u32 at, bool firstSide) {
    PathPortal& portal = portals[at];
    if (!points.PushBack(MakePoint(firstSide ? portal.firstLocal : portal.secondLocal, portal.triangle, portal.link)) ||
        !s.matrices.PushBack(Unfolding(s, portal)))
      return false;
    portal.outputIndex = points.Count() - 1;
    lastCorner = firstSide ? portal.first : portal.second;
    return true;
  };
  // Most ground is level: its normal has no x and y, and the side tests take the one term.
  const bool bounded = PortalsBounded(portals);
  auto isFlat = [bounded](const Vector4& n) { return bounded && n.x == 0.0f && n.y == 0.0f; };
  Vector4 normal = FunnelNormal(s, portals[0]);
  bool flat = isFlat(normal);
  for (u32 i = 1; i < count; ++i) {
    const PathPortal& portal = portals[i];
    // The second side.
    const u32 second = right.atApex ? 0 : Side(apex, left, right, portal.second, normal, flat);
    if (second == 0) {
      right.Set(portal.second, apex);
      rightPortal = i;
    } else if (second == 1) {
      if (!SameExactly(left.end, lastCorner) && !addCorner(leftPortal, true)) return false;
      apex = left.end;
      left.Set(apex, apex);
      right = left;
      if (apexPortal != leftPortal) {
        normal = FunnelNormal(s, portals[leftPortal]);
        flat = isFlat(normal);
      }
      apexPortal = rightPortal = leftPortal;
      i = leftPortal;
      continue;
    }
    // The first side.
    const u32 first = left.atApex ? 0 : Side(apex, left, right, portal.first, normal, flat);
    if (first == 0) {
      left.Set(portal.first, apex);
      leftPortal = i;
    } else if (first == 2) {
      if (!SameExactly(right.end, lastCorner) && !addCorner(rightPortal, false)) return false;
      apex = right.end;
      right.Set(apex, apex);
      left = right;
      if (apexPortal != rightPortal) {
        normal = FunnelNormal(s, portals[rightPortal]);
        flat = isFlat(normal);
      }
      apexPortal = leftPortal = rightPortal;
      i = rightPortal;
    }
  }
  PathPoint& last = points[points.Count() - 1];
  if (Within(last.position, endPoint, kEndTolerance) && last.triangle == endTriangle) {
    if (last.link != endLink) last = MakePoint(endPoint, endTriangle, endLink);
    return true;
  }
  PathPortal& end = portals[count - 1];
  if (!points.PushBack(MakePoint(endPoint, endTriangle, endLink)) || !s.matrices.PushBack(Unfolding(s, end))) return false;
  end.outputIndex = points.Count() - 1;
  return true;
}

bool Pathfinder::AddLinkCrossings(PathSmoothing& s, Array<PathPortal>& portals) {
  Array<PathPoint>& points = *s.points;
  u32 inserted = 0;
  u32 k = kNone;
  for (PathPortal& portal : portals) {
    if (portal.outputIndex != kNone) {
      portal.outputIndex += inserted;
      k = portal.outputIndex;
      continue;
    }
    if (portal.link == kNoLinkId && !portal.farEnd) continue;
    if (k == kNone || k + 1 >= points.Count()) continue;
    const Vector4 a = TransformPoint(s.matrices[k], WorldOf(s.manager, points[k]));
    const Vector4 b = TransformPoint(s.matrices[k + 1], WorldOf(s.manager, points[k + 1]));
    Vector4 normal{0.0f, 0.0f, 1.0f, 0.0f};
    if (const NavMesh* mesh = MeshOf(s.manager, portal.triangle))
      mesh->GetWorldTriangleNormal(&normal, TriangleIndexOf(portal.triangle));
    const Matrix44& unfolding = Unfolding(s, portal);
    if (!IsIdentity(unfolding)) normal = TransformDirection(unfolding, normal);
    const Vector4 across = Cross(normal, Subtract(b, a));
    f32 t = 0.0f;
    if (LengthSquared(across) > 0.0f) SegmentPlaneParameter(portal.first, portal.second, a, Normalize(across), &t);
    if (!(t >= 0.0f)) t = 0.0f;
    if (t > 1.0f) t = 1.0f;
    const Vector4 position = MultiplyAdd(portal.firstLocal, Subtract(portal.secondLocal, portal.firstLocal), t);
    const PathPoint point = MakePoint(position, portal.triangle, portal.farEnd ? kNoLinkId : portal.link);
    if (points.InsertRange(k + 1, &point, &point + 1) == kNone) return false;
    if (s.matrices.InsertRange(k + 1, &unfolding, &unfolding + 1) == kNone) return false;
    portal.outputIndex = ++k;
    ++inserted;
  }
  return true;
}

f32 Pathfinder::ComputePathLength(PathSmoothing& s) {
  const Array<PathPoint>& points = *s.points;
  f32 total = 0.0f;
  Vector4 previous = points.Count() ? CachedWorldOf(s, points[0]) : Vector4{};
  for (u32 i = 1; i < points.Count(); ++i) {
    const Vector4 here = CachedWorldOf(s, points[i]);
    total += std::sqrt(LengthSquared(Subtract(here, previous)));
    previous = here;
  }
  return total;
}

}  // namespace Tovar
