// Convex hull: a triangulated hull built point by point in double precision (each point replaces the
// triangles it sees by a fan to their horizon, so the surface stays closed whatever the rounding), then
// triangles whose corners lie within a distance tolerance of one plane merged into convex faces, and points
// on the straight edge between two faces dropped.
#include "engine/base/math/hull.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/base/containers/array.h"
#include "engine/base/math/polygon.h"

namespace mth {

namespace {

constexpr f32 kWeld = 1e-4f;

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

struct D3 {
  double x, y, z;
};

D3 ToD3(const Vector3& v) { return {v.x, v.y, v.z}; }
D3 Sub(const D3& a, const D3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 CrossD(const D3& a, const D3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double DotD(const D3& a, const D3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double LengthD(const D3& a) { return std::sqrt(DotD(a, a)); }

// A triangle of the hull, wound counter-clockwise seen from outside, with its outward unit normal and offset.
struct Triangle {
  u32 v[3];
  D3 normal;
  double offset;
  double area;
  bool alive;
};

struct Surface {
  Array<D3> points;
  Array<Triangle> triangles;
  D3 inside;  // a point strictly inside the first tetrahedron, so inside the hull for good
};

bool AddTriangle(Surface& s, u32 a, u32 b, u32 c) {
  const D3 n = CrossD(Sub(s.points[b], s.points[a]), Sub(s.points[c], s.points[a]));
  const double length = LengthD(n);
  Triangle t = {{a, b, c}, {0.0, 0.0, 0.0}, 0.0, length / 2, true};
  if (length > 0.0) t.normal = {n.x / length, n.y / length, n.z / length};
  t.offset = DotD(t.normal, s.points[a]);
  return s.triangles.Append(t);
}

double PlaneDistance(const Triangle& t, const D3& p) { return DotD(t.normal, p) - t.offset; }

// The live triangle holding the directed edge a -> b, or -1.
s32 TriangleWithEdge(const Surface& s, u32 a, u32 b) {
  for (u32 i = 0; i < s.triangles.Count(); ++i) {
    const Triangle& t = s.triangles[i];
    if (!t.alive) continue;
    for (u32 k = 0; k < 3; ++k)
      if (t.v[k] == a && t.v[(k + 1) % 3] == b) return static_cast<s32>(i);
  }
  return -1;
}

// Distance tolerance for "on a line" and "in a plane", measured against the size of the cloud: well above the
// rounding of float coordinates, well below any real feature.
double DistanceTolerance(const Array<D3>& points, double* extent) {
  D3 lo = points[0], hi = points[0];
  for (u32 i = 1; i < points.Count(); ++i) {
    const D3& p = points[i];
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  *extent = LengthD(Sub(hi, lo));
  return std::max(2e-6 * *extent, 1e-7);
}

// The first tetrahedron: the lexicographically smallest point, the point farthest from it, the point farthest
// from their line, the point farthest from their plane. False when the points are flat within the tolerance.
bool FirstTetrahedron(Surface& s, double tolerance) {
  const Array<D3>& p = s.points;
  const u32 n = p.Count();
  u32 a = 0;
  for (u32 i = 1; i < n; ++i)
    if (p[i].x < p[a].x || (p[i].x == p[a].x && (p[i].y < p[a].y || (p[i].y == p[a].y && p[i].z < p[a].z)))) a = i;
  u32 b = a, c = a, d = a;
  double best = 0.0;
  for (u32 i = 0; i < n; ++i)
    if (const double l = LengthD(Sub(p[i], p[a])); l > best) best = l, b = i;
  const D3 ab = Sub(p[b], p[a]);
  best = 0.0;
  for (u32 i = 0; i < n; ++i)
    if (const double l = LengthD(CrossD(ab, Sub(p[i], p[a]))); l > best) best = l, c = i;
  if (best <= tolerance * LengthD(ab)) return false;
  const D3 normal = CrossD(ab, Sub(p[c], p[a]));
  const double normalLength = LengthD(normal);
  double signedBest = 0.0;
  for (u32 i = 0; i < n; ++i)
    if (const double l = DotD(normal, Sub(p[i], p[a])); std::fabs(l) > std::fabs(signedBest)) signedBest = l, d = i;
  if (std::fabs(signedBest) <= tolerance * normalLength) return false;
  // d lies on the side of the normal of (a, b, c): that triangle faces away from it when turned.
  if (signedBest > 0.0) std::swap(b, c);
  s.inside = {(p[a].x + p[b].x + p[c].x + p[d].x) / 4, (p[a].y + p[b].y + p[c].y + p[d].y) / 4,
              (p[a].z + p[b].z + p[c].z + p[d].z) / 4};
  return AddTriangle(s, a, b, c) && AddTriangle(s, a, d, b) && AddTriangle(s, b, d, c) && AddTriangle(s, c, d, a);
}

// Adds a point outside the hull: the triangles that see it go, and a fan from the point to the horizon (the edges
// between a triangle that sees it and one that does not) closes the surface again. Each horizon edge keeps its
// direction, so every new edge meets its reverse in the fan, as long as the horizon passes each corner once. The
// seen triangles are grown from the one the point is farthest beyond, so they make one patch. A triangle beside
// the patch that the point lies nearly in the plane of can still spoil the fan: the fan triangle over their common
// edge would face inward, or the horizon pass a corner twice. Such a triangle goes as well when the point lies
// within the margin of its plane, and the horizon is found again; otherwise the point stays out of the hull
// (within the margin of it) rather than break it.
bool AddPoint(Surface& s, u32 index, double visible, double margin) {
  const D3& p = s.points[index];
  const u32 count = s.triangles.Count();
  u32 first = count;
  double farthest = visible;
  for (u32 i = 0; i < count; ++i)
    if (s.triangles[i].alive && PlaneDistance(s.triangles[i], p) > farthest)
      first = i, farthest = PlaneDistance(s.triangles[i], p);
  if (first == count) return true;
  Array<u8> sees;
  Array<u32> seen, horizon;  // horizon: start, end and the triangle beyond, per edge
  if (!sees.Resize(count)) return false;
  for (u32 i = 0; i < count; ++i) sees[i] = 0;
  sees[first] = 1;
  if (!seen.Append(first)) return false;
  for (u32 g = 0; g < seen.Count(); ++g) {
    for (u32 k = 0; k < 3; ++k) {
      const Triangle& t = s.triangles[seen[g]];
      const s32 other = TriangleWithEdge(s, t.v[(k + 1) % 3], t.v[k]);
      if (other < 0 || sees[static_cast<u32>(other)] || PlaneDistance(s.triangles[static_cast<u32>(other)], p) <= visible)
        continue;
      sees[static_cast<u32>(other)] = 1;
      if (!seen.Append(static_cast<u32>(other))) return false;
    }
  }
  for (u32 round = 0;; ++round) {
    if (round > count) return true;
    horizon.Clear();
    for (u32 g = 0; g < seen.Count(); ++g) {
      const Triangle& t = s.triangles[seen[g]];
      for (u32 k = 0; k < 3; ++k) {
        const u32 a = t.v[k], b = t.v[(k + 1) % 3];
        const s32 other = TriangleWithEdge(s, b, a);
        if (other < 0 || sees[static_cast<u32>(other)]) continue;
        if (!horizon.Append(a) || !horizon.Append(b) || !horizon.Append(static_cast<u32>(other))) return false;
      }
    }
    bool grew = false;
    for (u32 i = 0; i < horizon.Count(); i += 3) {
      const D3& pa = s.points[horizon[i]];
      const D3 normal = CrossD(Sub(s.points[horizon[i + 1]], pa), Sub(p, pa));
      bool spoils = DotD(normal, Sub(s.inside, pa)) >= 0.0;
      for (u32 j = 0; j < horizon.Count() && !spoils; j += 3) spoils = j != i && horizon[j] == horizon[i];
      const u32 other = horizon[i + 2];
      if (!spoils || sees[other]) continue;
      // Only a triangle the point lies nearly in the plane of can go this way.
      if (PlaneDistance(s.triangles[other], p) < -margin) return true;
      sees[other] = 1;
      grew = true;
      if (!seen.Append(other)) return false;
    }
    if (!grew) break;
  }
  for (u32 g = 0; g < seen.Count(); ++g) s.triangles[seen[g]].alive = false;
  for (u32 i = 0; i < horizon.Count(); i += 3)
    if (!AddTriangle(s, horizon[i], horizon[i + 1], index)) return false;
  return true;
}

// Distance of p from the line through a and b.
double LineDistanceD(const D3& p, const D3& a, const D3& b) {
  const D3 e = Sub(b, a);
  const double length = LengthD(e);
  return length > 0.0 ? LengthD(CrossD(e, Sub(p, a))) / length : LengthD(Sub(p, a));
}

// Grows a face from a seed triangle over neighbours whose corners all lie within the tolerance of the seed's
// plane, and answers its outline (counter-clockwise seen from outside) in `loop`. A face whose triangles do not
// make one simple outline stays the seed alone.
bool GrowFace(const Surface& s, u32 seed, double tolerance, Array<s32>& faceOf, s32 face, Array<u32>& loop) {
  const Triangle& plane = s.triangles[seed];
  Array<u32> group;
  if (!group.Append(seed)) return false;
  faceOf[seed] = face;
  for (u32 g = 0; g < group.Count(); ++g) {
    const Triangle& t = s.triangles[group[g]];
    for (u32 k = 0; k < 3; ++k) {
      const s32 other = TriangleWithEdge(s, t.v[(k + 1) % 3], t.v[k]);
      if (other < 0 || faceOf[static_cast<u32>(other)] >= 0) continue;
      const Triangle& o = s.triangles[static_cast<u32>(other)];
      bool flat = DotD(o.normal, plane.normal) > 0.0;
      for (u32 m = 0; m < 3 && flat; ++m) flat = std::fabs(PlaneDistance(plane, s.points[o.v[m]])) <= tolerance;
      if (!flat) continue;
      if (!group.Append(static_cast<u32>(other))) return false;
      faceOf[static_cast<u32>(other)] = face;
    }
  }
  // The outline: the group's edges whose reverse lies outside it, chained end to start.
  Array<u32> edges;
  for (u32 g = 0; g < group.Count(); ++g) {
    const Triangle& t = s.triangles[group[g]];
    for (u32 k = 0; k < 3; ++k) {
      const s32 other = TriangleWithEdge(s, t.v[(k + 1) % 3], t.v[k]);
      if ((other < 0 || faceOf[static_cast<u32>(other)] != face) &&
          (!edges.Append(t.v[k]) || !edges.Append(t.v[(k + 1) % 3])))
        return false;
    }
  }
  loop.Clear();
  bool simple = edges.Count() >= 6;
  u32 at = 0;
  for (u32 step = 0; simple && step < edges.Count() / 2; ++step) {
    if (!loop.Append(edges[at])) return false;
    const u32 end = edges[at + 1];
    u32 next = edges.Count(), starts = 0;
    for (u32 i = 0; i < edges.Count(); i += 2)
      if (edges[i] == end) next = i, ++starts;
    simple = starts == 1 && (step + 1 < edges.Count() / 2 ? next != 0 : next == 0);
    at = next;
  }
  if (simple) return true;
  for (u32 g = 1; g < group.Count(); ++g) faceOf[group[g]] = -1;
  loop.Clear();
  const Triangle& t = s.triangles[seed];
  return loop.Append(t.v[0]) && loop.Append(t.v[1]) && loop.Append(t.v[2]);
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

  Array<Vector3> unique;
  for (u16 i = 0; i < pointCount; ++i) {
    bool near = false;
    for (u32 k = 0; k < unique.Count() && !near; ++k) near = Length(points[i] - unique[k]) < kWeld;
    if (!near && !unique.Append(points[i])) return;
  }
  const u32 n = unique.Count();
  if (n < 4) return;
  Surface s;
  for (u32 i = 0; i < n; ++i)
    if (!s.points.Append(ToD3(unique[i]))) return;
  double extent = 0.0;
  const double tolerance = DistanceTolerance(s.points, &extent);
  // A point sees a triangle only when clearly beyond its plane; one within rounding of it lies on the hull.
  const double visible = 1e-9 * extent;
  // The points go in in their order. One that the surface could not take without breaking it stays out; when
  // it lies beyond the finished surface by more than the tolerance (a corner that came after points on the
  // faces beside it, whose nearly flat triangles spoiled its fan), the surface is built again with the points
  // left out going in first, before those faces fill in.
  Array<u32> insertion, outside;
  for (u32 i = 0; i < n; ++i)
    if (!insertion.Append(i)) return;
  for (u32 attempt = 0;; ++attempt) {
    s.triangles.Clear();
    if (!FirstTetrahedron(s, tolerance)) return;  // flat: no volume
    for (u32 k = 0; k < n; ++k) {
      const u32 i = insertion[k];
      bool corner = false;
      for (u32 t = 0; t < 4 && !corner; ++t)
        for (u32 c = 0; c < 3; ++c) corner |= s.triangles[t].v[c] == i;
      if (!corner && !AddPoint(s, i, visible, tolerance)) return;
    }
    outside.Clear();
    for (u32 i = 0; i < n; ++i) {
      bool out = false;
      for (u32 t = 0; t < s.triangles.Count() && !out; ++t)
        out = s.triangles[t].alive && PlaneDistance(s.triangles[t], s.points[i]) > tolerance;
      if (out && !outside.Append(i)) return;
    }
    if (outside.Count() == 0 || attempt == 2) break;
    Array<u32> next;
    for (u32 k = 0; k < outside.Count(); ++k)
      if (!next.Append(outside[k])) return;
    for (u32 k = 0; k < n; ++k)
      if (std::find(outside.Data(), outside.Data() + outside.Count(), insertion[k]) == outside.Data() + outside.Count() &&
          !next.Append(insertion[k]))
        return;
    insertion.Clear();
    for (u32 k = 0; k < n; ++k)
      if (!insertion.Append(next[k])) return;
  }

  // Faces: seeded by the largest triangles first, as they fix their plane best.
  Array<u32> order;
  for (u32 i = 0; i < s.triangles.Count(); ++i)
    if (s.triangles[i].alive && !order.Append(i)) return;
  std::stable_sort(order.Data(), order.Data() + order.Count(),
                   [&](u32 a, u32 b) { return s.triangles[a].area > s.triangles[b].area; });
  Array<s32> faceOf;
  if (!faceOf.Resize(s.triangles.Count())) return;
  for (u32 i = 0; i < faceOf.Count(); ++i) faceOf[i] = -1;
  Array<u32> loops;  // each face: its size, then its outline
  Array<u32> loop;
  u32 faces = 0;
  for (u32 i = 0; i < order.Count(); ++i) {
    if (faceOf[order[i]] >= 0) continue;
    if (!GrowFace(s, order[i], tolerance, faceOf, static_cast<s32>(faces), loop)) return;
    if (!loops.Append(loop.Count())) return;
    for (u32 k = 0; k < loop.Count(); ++k)
      if (!loops.Append(loop[k])) return;
    ++faces;
  }

  // A point on the straight edge between exactly two faces is no corner of either: it goes from both, so they
  // still share the edge. A face keeps at least three points.
  Array<u8> uses, straight, drop;
  if (!uses.Resize(n) || !straight.Resize(n) || !drop.Resize(n)) return;
  for (u32 i = 0; i < n; ++i) uses[i] = straight[i] = drop[i] = 0;
  for (u32 at = 0; at < loops.Count(); at += loops[at] + 1) {
    const u32 m = loops[at];
    const u32* f = &loops[at + 1];
    for (u32 k = 0; k < m; ++k) {
      const u32 v = f[k];
      uses[v] = static_cast<u8>(std::min(uses[v] + 1, 255));
      if (LineDistanceD(s.points[v], s.points[f[(k + m - 1) % m]], s.points[f[(k + 1) % m]]) <= tolerance)
        straight[v] = static_cast<u8>(std::min(straight[v] + 1, 255));
    }
  }
  for (u32 i = 0; i < n; ++i) drop[i] = uses[i] == 2 && straight[i] == 2;
  for (bool changed = true; changed;) {
    changed = false;
    for (u32 at = 0; at < loops.Count(); at += loops[at] + 1) {
      u32 kept = 0;
      for (u32 k = 0; k < loops[at]; ++k) kept += drop[loops[at + 1 + k]] ? 0 : 1;
      if (kept >= 3) continue;
      for (u32 k = 0; k < loops[at]; ++k) {
        changed |= drop[loops[at + 1 + k]] != 0;
        drop[loops[at + 1 + k]] = 0;
      }
    }
  }

  // Output: each face reversed (so that the plane of its first three vertices has the inside on its positive
  // side) and started where those three points span the most area; indices renumbered by first use of a point.
  u32 total = 0, vertexTotal = 0, written = 0;
  for (u32 at = 0; at < loops.Count() && written < maxFaces; at += loops[at] + 1) {
    loop.Clear();
    for (u32 k = loops[at]; k-- > 0;)
      if (!drop[loops[at + 1 + k]] && !loop.Append(loops[at + 1 + k])) return;
    const u32 m = loop.Count();
    if (total + m > indexCapacity) break;
    // The outline's own normal (Newell's sum), so that a corner turning the wrong way (a sliver merged in can
    // make one, within the tolerance) never starts the face.
    D3 normal = {0.0, 0.0, 0.0};
    for (u32 k = 0; k < m; ++k) {
      const D3 &a = s.points[loop[k]], &b = s.points[loop[(k + 1) % m]];
      normal = {normal.x + (a.y - b.y) * (a.z + b.z), normal.y + (a.z - b.z) * (a.x + b.x),
                normal.z + (a.x - b.x) * (a.y + b.y)};
    }
    u32 first = 0;
    double bestArea = -1e300;
    for (u32 k = 0; k < m; ++k) {
      const D3& p0 = s.points[loop[k]];
      const double area =
          DotD(CrossD(Sub(s.points[loop[(k + 1) % m]], p0), Sub(s.points[loop[(k + 2) % m]], p0)), normal);
      if (area > bestArea) bestArea = area, first = k;
    }
    for (u32 k = 0; k < m; ++k) {
      const Vector3& p = unique[loop[(first + k) % m]];
      u32 v = 0;
      while (v < vertexTotal && !(vertices[v] == p)) ++v;
      if (v == vertexTotal) vertices[vertexTotal++] = p;
      indices[total++] = static_cast<u16>(v);
    }
    faceSizes[written++] = static_cast<u16>(m);
  }
  *faceCount = static_cast<u16>(written);
  *vertexCount = static_cast<u16>(vertexTotal);
  *totalIndexCount = static_cast<u16>(total);
}

}  // namespace mth
