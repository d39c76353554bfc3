// Gift-wrapping convex hull.
#include "engine/base/math/hull.h"

#include <cmath>
#include <new>

#include "engine/base/containers/array.h"
#include "engine/base/math/polygon.h"

namespace mth {

namespace {

constexpr f32 kWeld = 1e-4f;

// An edge still missing the face on one side, with its frame: u from the edge toward the inside, w = u x e.
struct OpenEdge {
  u32 start, end;
  Vector3 u, w;
};
static_assert(sizeof(OpenEdge) == 32, "an open edge is 32 bytes");

struct IndexKey {
  u32 index;
  f32 key;
};

}  // namespace

struct HullFace {
  Array<u32> indices;
  Array<f32> keys;
};

struct HullWork {
  Array<Vector3> points;  // the unique points
  Vector3 centroid;
};

namespace {

OpenEdge MakeEdge(const HullWork& work, u32 a, u32 b) {
  const Vector3& pa = work.points[a];
  Vector3 e = Normalize(work.points[b] - pa);
  Vector3 g = work.centroid - pa;
  Vector3 u = Normalize(g - e * Dot(g, e));
  return {a, b, u, Normalize(Cross(u, e))};
}

// Distance tolerance for "on a line" and "in a plane", measured against the size of the cloud: well above the
// rounding of float coordinates, well below any real feature.
f32 DistanceTolerance(const HullWork& work) {
  Vector3 lo = work.points[0], hi = work.points[0];
  for (u32 i = 1; i < work.points.Count(); ++i) {
    const Vector3& p = work.points[i];
    lo = {p.x < lo.x ? p.x : lo.x, p.y < lo.y ? p.y : lo.y, p.z < lo.z ? p.z : lo.z};
    hi = {p.x > hi.x ? p.x : hi.x, p.y > hi.y ? p.y : hi.y, p.z > hi.z ? p.z : hi.z};
  }
  const f32 tolerance = 2e-6f * Length(hi - lo);
  return tolerance > 1e-7f ? tolerance : 1e-7f;
}

struct PlanePoint {
  u32 index;
  f32 x, y;
};

// 2D cross product of (a - o) and (b - o).
f32 Cross2(const PlanePoint& o, const PlanePoint& a, const PlanePoint& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// The corners of the points of a plane (given by a point and its unit normal) that lie within the tolerance of
// it: their convex outline with every point that lies on a side or within the outline dropped. A point on the
// edge between two corners is no vertex of the hull, so the faces on both sides of that edge agree on it.
bool PlaneCorners(const HullWork& work, const Vector3& origin, const Vector3& normal, f32 tolerance,
                  Array<u32>& corners) {
  corners.Clear();
  Vector3 axis = std::fabs(normal.x) < 0.6f ? Vector3{1.0f, 0.0f, 0.0f} : Vector3{0.0f, 1.0f, 0.0f};
  const Vector3 s = Normalize(Cross(normal, axis));
  const Vector3 t = Cross(normal, s);
  Array<PlanePoint> in;
  for (u32 k = 0; k < work.points.Count(); ++k) {
    const Vector3 d = work.points[k] - origin;
    if (std::fabs(Dot(d, normal)) > tolerance) continue;
    const PlanePoint point{k, Dot(d, s), Dot(d, t)};
    // Sorted by x, then y (insertion: a face holds few points).
    u32 at = in.Count();
    while (at > 0 && (in[at - 1].x > point.x || (in[at - 1].x == point.x && in[at - 1].y > point.y))) --at;
    if (!in.InsertN(at, 1, point)) return false;
  }
  if (in.Count() < 2) return false;
  // Monotone chain, lower then upper half; a point within the tolerance of the line through its neighbours is
  // no corner.
  Array<PlanePoint> chain;
  auto keep = [&](const PlanePoint& p, u32 minCount) {
    while (chain.Count() >= minCount) {
      const PlanePoint& o = chain[chain.Count() - 2];
      const f32 dx = p.x - o.x, dy = p.y - o.y;
      if (Cross2(o, chain[chain.Count() - 1], p) > tolerance * std::sqrt(dx * dx + dy * dy)) break;
      chain.RemoveN(chain.Count() - 1, 1);
    }
    return chain.Append(p);
  };
  for (u32 i = 0; i < in.Count(); ++i)
    if (!keep(in[i], 2)) return false;
  const u32 upperStart = chain.Count() + 1;
  for (u32 i = in.Count() - 1; i-- > 0;)
    if (!keep(in[i], upperStart)) return false;
  chain.RemoveN(chain.Count() - 1, 1);  // the first point again
  for (u32 i = 0; i < chain.Count(); ++i)
    if (!corners.Append(chain[i].index)) return false;
  return true;
}

// The distance of a point from the line through a along the unit direction e.
f32 LineDistance(const Vector3& p, const Vector3& a, const Vector3& e) {
  const Vector3 d = p - a;
  return Length(d - e * Dot(d, e));
}

// Gift wrapping about the line through point `origin` along the unit direction e, turning from the side of the
// frame's -u and -w: the point met first, of those off the line. A point beyond the plane through the line and the
// current choice (by more than the tolerance) turns less and replaces it; among points in that plane the one
// farthest from the line wins, as it fixes the plane best. Answers the point count when every point is on the line.
u32 ClosingPoint(const HullWork& work, u32 origin, u32 end, const Vector3& e, f32 tolerance) {
  const u32 n = work.points.Count();
  const Vector3& o = work.points[origin];
  u32 best = n;
  f32 bestDistance = 0.0f;
  Vector3 normal = {0.0f, 0.0f, 0.0f};
  for (u32 k = 0; k < n; ++k) {
    if (k == origin || k == end) continue;
    const f32 distance = LineDistance(work.points[k], o, e);
    if (distance <= tolerance) continue;
    bool take = best == n;
    if (!take) {
      const f32 side = Dot(normal, work.points[k] - o);
      take = side > tolerance || (side >= -tolerance && distance > bestDistance);
    }
    if (take) {
      best = k;
      bestDistance = distance;
      normal = Normalize(Cross(e, work.points[k] - o));
    }
  }
  return best;
}

s32 FindEdge(const Array<OpenEdge>& edges, u32 start, u32 end) {
  for (u32 i = 0; i < edges.Count(); ++i)
    if (edges[i].start == start && edges[i].end == end) return static_cast<s32>(i);
  return -1;
}

void FreeFaces(Array<HullFace*>& faces) {
  for (u32 i = 0; i < faces.Count(); ++i) delete faces[i];
  faces.Free();
}

}  // namespace

void OrderHullFace(HullFace& face, const HullWork& work) {
  u32 n = face.indices.Count();
  if (n < 3) return;
  const Vector3& p0 = work.points[face.indices[0]];
  Plane plane;
  plane.FromPoints(p0, work.points[face.indices[1]], work.points[face.indices[2]]);
  bool centroidBehind = plane.Distance(work.centroid) < 0.0f;
  if (n == 3) {
    if (centroidBehind) {
      u32 t = face.indices[1];
      face.indices[1] = face.indices[2];
      face.indices[2] = t;
    }
    return;
  }
  Vector3 normal = centroidBehind ? -plane.Normal() : plane.Normal();
  Vector3 c = {0.0f, 0.0f, 0.0f};
  for (u32 i = 0; i < n; ++i) c = c + work.points[face.indices[i]];
  c = c * (1.0f / static_cast<f32>(n));
  Vector3 u = Normalize(p0 - c);
  Vector3 v = Normalize(Cross(u, normal));
  Array<IndexKey> entries;
  for (u32 i = 0; i < n; ++i) {
    Vector3 e = Normalize(work.points[face.indices[i]] - c);
    f32 eu = Dot(e, u);
    if (!entries.Append({face.indices[i], Dot(e, v) >= 0.0f ? -1.0f - eu : eu + 1.0f})) return;
  }
  SortPolygonKeys(entries.Data(), n);
  for (u32 i = 0; i < n; ++i) face.indices[i] = entries[i].index;
}

void BuildConvexHull(Vector3* vertices, u16* vertexCount, u16* indices, u16* totalIndexCount, u16* faceSizes,
                     u16* faceCount, const Vector3* points, u16 pointCount, u32 maxFaces, u32 indexCapacity) {
  *vertexCount = 0;
  *totalIndexCount = 0;
  *faceCount = 0;

  HullWork work;
  for (u16 i = 0; i < pointCount; ++i) {
    bool near = false;
    for (u32 k = 0; k < work.points.Count() && !near; ++k) near = Length(points[i] - work.points[k]) < kWeld;
    if (!near && !work.points.Append(points[i])) return;
  }
  const u32 n = work.points.Count();
  if (n < 4) return;
  work.centroid = {0.0f, 0.0f, 0.0f};
  for (u32 i = 0; i < n; ++i) work.centroid = work.centroid + work.points[i];
  work.centroid = work.centroid * (1.0f / static_cast<f32>(n));

  const f32 tolerance = DistanceTolerance(work);

  // The first edge: from the lexicographically smallest point a, a corner of the hull. The plane x = a.x touches
  // the hull at a; turned about the line through a along z until it meets the other points, it holds a face (or
  // an edge) of the hull, and a's neighbour among that plane's corners closes a true edge.
  u32 a = 0;
  for (u32 i = 1; i < n; ++i) {
    const Vector3 &p = work.points[i], &q = work.points[a];
    if (p.x < q.x || (p.x == q.x && (p.y < q.y || (p.y == q.y && p.z < q.z)))) a = i;
  }
  u32 b = n;
  {
    const Vector3 axis = {0.0f, 0.0f, 1.0f};
    const u32 best = ClosingPoint(work, a, a, axis, tolerance);
    if (best == n) return;  // every point on one line
    const Vector3 normal = Normalize(Cross(axis, work.points[best] - work.points[a]));
    Array<u32> corners;
    if (!PlaneCorners(work, work.points[a], normal, tolerance, corners)) return;
    for (u32 i = 0; i < corners.Count(); ++i)
      if (corners[i] == a) b = corners[(i + 1) % corners.Count()];
  }
  if (b == n) return;

  Array<OpenEdge> open;
  Array<HullFace*> faces;
  if (!open.Append(MakeEdge(work, a, b))) return;
  while (faces.Count() < maxFaces && open.Count() > 0) {
    OpenEdge edge = open[0];
    open.RemoveN(0, 1);
    HullFace* face = new (std::nothrow) HullFace;
    if (!face) break;
    // The smallest turn about the edge finds the face's plane; every point within the distance tolerance of that
    // plane belongs to the face, whose corners then make it. Points on the edge's line lie on the edge.
    const Vector3& origin = work.points[edge.start];
    const Vector3 e = Normalize(work.points[edge.end] - origin);
    const u32 closing = ClosingPoint(work, edge.start, edge.end, e, tolerance);
    bool ok = closing != n;
    if (ok) {
      const Vector3 normal = Normalize(Cross(e, work.points[closing] - origin));
      ok = PlaneCorners(work, origin, normal, tolerance, face->indices) && face->indices.Count() >= 3;
    }
    if (!ok || !faces.Append(face)) {
      delete face;
      break;
    }
    OrderHullFace(*face, work);
    u32 m = face->indices.Count();
    for (u32 i = 0; i < m && ok; ++i) {
      u32 p = face->indices[i], q = face->indices[(i + 1) % m];
      if (faces.Count() > 1 && p == edge.end && q == edge.start) continue;
      s32 reversed = FindEdge(open, q, p);
      if (reversed >= 0)
        open.RemoveN(static_cast<u32>(reversed), 1);
      else
        ok = open.Append(MakeEdge(work, p, q));
    }
    if (!ok) break;
  }

  // Faces in the order made; indices renumbered by first use of each point.
  u32 total = 0, vertexTotal = 0, written = 0;
  for (u32 f = 0; f < faces.Count(); ++f) {
    const HullFace& face = *faces[f];
    if (total + face.indices.Count() > indexCapacity) break;
    for (u32 i = 0; i < face.indices.Count(); ++i) {
      const Vector3& p = work.points[face.indices[i]];
      u32 v = 0;
      while (v < vertexTotal && !(vertices[v] == p)) ++v;
      if (v == vertexTotal) vertices[vertexTotal++] = p;
      indices[total++] = static_cast<u16>(v);
    }
    faceSizes[written++] = static_cast<u16>(face.indices.Count());
  }
  *faceCount = static_cast<u16>(written);
  *vertexCount = static_cast<u16>(vertexTotal);
  *totalIndexCount = static_cast<u16>(total);
  FreeFaces(faces);
}

}  // namespace mth
