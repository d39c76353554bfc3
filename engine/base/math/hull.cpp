// Gift-wrapping convex hull.
#include "engine/base/math/hull.h"

#include <cmath>
#include <new>

#include "engine/base/containers/array.h"
#include "engine/base/math/polygon.h"

namespace mth {

namespace {

constexpr f32 kWeld = 1e-4f;
constexpr f32 kKeyTolerance = 1e-4f;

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

// Pseudo-angle in -2..2 of a point about the edge, smaller for a smaller turn from the inside direction.
f32 TurnKey(const Vector3& d, const OpenEdge& edge) {
  f32 u = Dot(d, edge.u), v = Dot(d, edge.w);
  f32 key = v / std::sqrt(u * u + v * v);
  if (u < 0.0f) key = v >= 0.0f ? 2.0f - key : -2.0f - key;
  return key;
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

  // The first edge: from the lexicographically smallest point, toward the direction with the smallest x.
  u32 a = 0;
  for (u32 i = 1; i < n; ++i) {
    const Vector3 &p = work.points[i], &q = work.points[a];
    if (p.x < q.x || (p.x == q.x && (p.y < q.y || (p.y == q.y && p.z < q.z)))) a = i;
  }
  u32 b = n;
  Vector3 bestDir = {0.0f, 0.0f, 0.0f};
  for (u32 k = 0; k < n; ++k) {
    if (k == a) continue;
    Vector3 d = Normalize(work.points[k] - work.points[a]);
    bool take = b == n || d.x < bestDir.x - kWeld;
    if (!take && std::fabs(d.x - bestDir.x) <= kWeld && Dot(d, bestDir) > 0.9999f)
      take = LengthSquared(work.points[k] - work.points[a]) > LengthSquared(work.points[b] - work.points[a]);
    if (take) {
      b = k;
      bestDir = d;
    }
  }

  Array<OpenEdge> open;
  Array<HullFace*> faces;
  if (!open.Append(MakeEdge(work, a, b))) return;
  while (faces.Count() < maxFaces && open.Count() > 0) {
    OpenEdge edge = open[0];
    open.RemoveN(0, 1);
    HullFace* face = new (std::nothrow) HullFace;
    if (!face) break;
    f32 best = 2.0f;
    bool ok = true;
    for (u32 k = 0; k < n && ok; ++k) {
      if (k == edge.start || k == edge.end) continue;
      f32 key = TurnKey(Normalize(work.points[k] - work.points[edge.start]), edge);
      if (key < best - kKeyTolerance) {
        face->indices.Clear();
        face->keys.Clear();
        ok = face->indices.Append(k) && face->keys.Append(key);
      } else if (std::fabs(key - best) < kKeyTolerance) {
        ok = face->indices.Append(k) && face->keys.Append(key);
      }
      if (key < best) best = key;
    }
    if (ok && face->indices.Count() > 2) {
      for (u32 i = face->indices.Count(); i-- > 0;) {
        if (std::fabs(face->keys[i] - best) >= kKeyTolerance) {
          face->indices.RemoveN(i, 1);
          face->keys.RemoveN(i, 1);
        }
      }
    }
    ok = ok && face->indices.Append(edge.start) && face->indices.Append(edge.end);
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
