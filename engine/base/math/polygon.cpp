// Plane construction, clipping and convex polygon building.
#include "engine/base/math/polygon.h"

#include <cmath>
#include <new>

namespace mth {

// The normal is the unit cross product of p1 - p0 and p2 - p0, so swapping p1 and p2 turns the
// plane over. Setting d to -Dot(n, p0) puts p0 at distance 0.
void Plane::FromPoints(const Vector3& p0, const Vector3& p1, const Vector3& p2) {
  Vector3 n = Normalize(Cross(p1 - p0, p2 - p0));
  a = n.x;
  b = n.y;
  c = n.z;
  d = -Dot(n, p0);
}

void Plane::FromEdgeAndDirection(const Vector3& p0, const Vector3& p1, const Vector3& direction) {
  Vector3 n = Normalize(Cross(p1 - p0, direction));
  a = n.x;
  b = n.y;
  c = n.z;
  d = -Dot(n, p0);
}

u16 ClipPolygonByPlane(const Plane& plane, const Vector3* points, u16 count, Vector3* out, u16 outCapacity) {
  if (count == 0) return 0;
  u16 n = 0;
  // Starting from the last point makes the first pass of the loop handle the closing edge.
  Vector3 prev = points[count - 1];
  f32 dPrev = plane.Distance(prev);
  for (u16 i = 0; i < count; ++i) {
    Vector3 cur = points[i];
    f32 dCur = plane.Distance(cur);
    // The test is strict, so a vertex lying on the plane yields no crossing and is written once,
    // by the next line. With dPrev = 2 and dCur = -1 the crossing lies 2/3 of the way from prev to
    // cur. Points beyond outCapacity are dropped.
    if (dCur * dPrev < 0.0f && n < outCapacity) out[n++] = prev + (cur - prev) * (dPrev / (dPrev - dCur));
    if (dCur <= 0.0f && n < outCapacity) out[n++] = cur;
    prev = cur;
    dPrev = dCur;
  }
  return n;
}

u16 ClipPolygonByPlanes(const Vector3* points, u16 count, const Plane* planes, u32 planeCount, Vector3* out,
                        u16* outCount, u16 outCapacity) {
  Vector3 buffers[2][kClipBufferPoints];
  const Vector3* src = points;
  u16 n = count;
  u32 passes = planeCount > 1 ? planeCount : 1;
  // All passes but the last alternate between the two buffers, because ClipPolygonByPlane writes
  // out while it still reads points and so must not work in place. With three planes the path is
  // points, buffer 0, buffer 1, out.
  for (u32 i = 0; i + 1 < passes; ++i) {
    Vector3* dst = buffers[i & 1];
    n = ClipPolygonByPlane(planes[i], src, n, dst, kClipBufferPoints);
    src = dst;
  }
  n = ClipPolygonByPlane(planes[passes - 1], src, n, out, outCapacity);
  if (outCount) *outCount = n;
  return n;
}

int ClipSegmentByPlane(const Plane& plane, const Vector3 segment[2], Vector3 out[2]) {
  // Both ends are copied first, so out may be the same array as segment.
  Vector3 s = segment[0], e = segment[1];
  f32 d0 = plane.Distance(s), d1 = plane.Distance(e);
  if (d0 <= 0.0f) {
    out[0] = s;
    // Here d0 <= 0 < d1, so the divisor is never zero. With d0 = -1 and d1 = 3 the cut lies at
    // 0.25. A start exactly on the plane gives a segment of zero length, still answered with 0.
    out[1] = d1 <= 0.0f ? e : s + (e - s) * (d0 / (d0 - d1));
    return 0;
  }
  if (d1 <= 0.0f) {
    out[0] = s + (e - s) * (d0 / (d0 - d1));
    out[1] = e;
    return 0;
  }
  return 1;
}

int ComparePolygonKeys(const void* a, const void* b) {
  return PolygonKeyAfter(static_cast<const PolygonKeyEntry*>(a)->key, static_cast<const PolygonKeyEntry*>(b)->key)
             ? 1
             : -1;
}

namespace {

void RemoveAt(Vector3* points, u16& count, u16 index) {
  // Shifting the tail down keeps the order of the remaining points. The index must be below count.
  for (u16 k = index; k + 1 < count; ++k) points[k] = points[k + 1];
  --count;
}

// Pseudo-angle in -2..2 of e about the centre, growing from u toward v.
f32 PseudoAngleKey(const Vector3& e, const Vector3& u, const Vector3& v) {
  f32 eu = Dot(e, u);
  // For unit e the key is -2 at u, -1 at v, 0 at -u and 1 at -v, and it nears 2 on the way back to
  // u. This orders directions like an angle without an arc tangent.
  return Dot(e, v) >= 0.0f ? -1.0f - eu : eu + 1.0f;
}

constexpr u16 kStackEntries = 63;

}  // namespace

// Every early return leaves *outCount at 0, although out has already been overwritten as working
// space.
void BuildConvexPolygon(Vector3* out, u16* outCount, const Vector3* points, u16 count, f32 weldDistance) {
  u16 n = count;
  for (u16 i = 0; i < n; ++i) out[i] = points[i];
  for (u16 i = 0; i < n; ++i) {
    for (u16 j = i + 1; j < n;) {
      // The earliest point of a cluster survives. After a removal j stays put, because the next
      // point has moved into its place. The test is strict, so a weldDistance of 0 keeps even
      // exact duplicates.
      if (Length(out[j] - out[i]) < weldDistance)
        RemoveAt(out, n, j);
      else
        ++j;
    }
  }
  *outCount = 0;
  if (n < 3) return;

  Vector3 c = {0.0f, 0.0f, 0.0f};
  for (u16 i = 0; i < n; ++i) c = c + out[i];
  c = c * (1.0f / static_cast<f32>(n));

  Vector3 sum = {0.0f, 0.0f, 0.0f};
  for (u16 j = 0; j < n; ++j) {
    Plane p;
    p.FromPoints(c, out[j], out[(j + 1) % n]);
    // The points are not yet in order, so the triangles around the centre may wind either way.
    // Each unit normal is flipped to agree with the running sum, or opposite windings would cancel
    // out. The first is added as it is, since its dot product with zero is 0.
    sum = Dot(p.Normal(), sum) >= 0.0f ? sum + p.Normal() : sum - p.Normal();
  }
  Vector3 normal = Normalize(sum);
  f32 d = -Dot(normal, c);
  // Moves each point along the normal onto the plane through the centre. With normal (0, 0, 1) and
  // centre height 2, a point at height 5 moves down by 3.
  for (u16 i = 0; i < n; ++i) out[i] = out[i] - normal * (Dot(normal, out[i]) + d);

  Vector3 u = Normalize(out[0] - c);
  Vector3 v = Normalize(Cross(u, normal));

  PolygonKeyEntry stackEntries[kStackEntries];
  // Up to 63 points are sorted on the stack and larger sets on the heap. A failed allocation ends
  // in an empty polygon.
  PolygonKeyEntry* entries = n <= kStackEntries ? stackEntries : new (std::nothrow) PolygonKeyEntry[n];
  if (!entries) return;
  for (u16 i = 0; i < n; ++i) entries[i] = {out[i], PseudoAngleKey(Normalize(out[i] - c), u, v)};
  // Keys grow from u toward v = u x normal, so descending order runs counter-clockwise about the
  // normal. The trimming test below depends on that direction.
  SortPolygonKeys(entries, n);
  for (u16 i = 0; i < n; ++i) out[i] = entries[i].point;
  if (entries != stackEntries) delete[] entries;

  u16 start = 0;
  f32 bestU = Dot(u, out[0]), bestV = Dot(v, out[0]);
  for (u16 i = 1; i < n; ++i) {
    f32 pu = Dot(u, out[i]), pv = Dot(v, out[i]);
    // The point farthest along u, with ties settled along v, is an extreme point of the set, so
    // the trimming starts from a true corner.
    if (pu > bestU || (pu == bestU && pv > bestV)) {
      start = i;
      bestU = pu;
      bestV = pv;
    }
  }

  // Remove reflex and collinear vertices. Degenerate input would remove every point: stop, empty, before fewer
  // than three remain.
  for (u32 i = start; i < static_cast<u32>(start) + n;) {
    const Vector3& a = out[i % n];
    const Vector3& b = out[(i + 1) % n];
    const Vector3& c2 = out[(i + 2) % n];
    Vector3 m = Normalize(Cross(c2 - a, normal));
    // m points outward from the chord a-c2, so b stays only when it lies strictly outside that
    // chord. With normal (0, 0, 1), a = (0, 0, 0) and c2 = (2, 0, 0), m is (0, -1, 0): b = (1, -1,
    // 0) gives 1 and stays, b = (1, 0, 0) gives 0 and goes.
    if (Dot(m, b) - Dot(m, a) <= 0.0f) {
      if (n == 3) return;
      RemoveAt(out, n, static_cast<u16>((i + 1) % n));
      i = 1;
    } else {
      ++i;
    }
  }
  *outCount = n;
}

namespace {

f32 PointToSegmentDistance(const Vector3& p, const Vector3& a, const Vector3& b) {
  const Vector3 ab = b - a;
  const f32 lengthSq = LengthSquared(ab);
  // A segment of zero length takes t = 0, which gives the distance to a instead of a division by
  // zero. For a segment from 0 to 4 on one axis and a point at 6, t is 1.5, clamped to 1, and the
  // distance is 2.
  f32 t = lengthSq > 0.0f ? Dot(p - a, ab) / lengthSq : 0.0f;
  t = std::clamp(t, 0.0f, 1.0f);
  return Length(p - (a + ab * t));
}

}  // namespace

f32 PointToPolygonDistance(const Vector3& point, u32 count, const Vector3* polygon) {
  if (!count || !polygon) return 0.0f;
  if (count == 1) return Length(point - polygon[0]);
  // The plane normal from the polygon's own winding (sum of the fan's cross products).
  Vector3 normal = {0.0f, 0.0f, 0.0f};
  for (u32 i = 1; i + 1 < count; ++i) normal = normal + Cross(polygon[i] - polygon[0], polygon[i + 1] - polygon[0]);
  const f32 normalLength = Length(normal);
  // Two points, or points all on one line, give a zero normal and go straight to the edge
  // distances.
  if (normalLength > 0.0f) {
    normal = normal * (1.0f / normalLength);
    const f32 height = Dot(point - polygon[0], normal);
    const Vector3 projected = point - normal * height;
    bool inside = true;
    for (u32 i = 0; i < count && inside; ++i) {
      const Vector3& a = polygon[i];
      const Vector3& b = polygon[(i + 1) % count];
      // The normal comes from the same winding as the edges, so the test works for clockwise and
      // counter-clockwise polygons alike. A projection exactly on an edge counts as inside.
      inside = Dot(Cross(b - a, projected - a), normal) >= 0.0f;
    }
    if (inside) return std::fabs(height);
  }
  f32 nearest = PointToSegmentDistance(point, polygon[count - 1], polygon[0]);
  for (u32 i = 0; i + 1 < count; ++i) nearest = std::min(nearest, PointToSegmentDistance(point, polygon[i], polygon[i + 1]));
  return nearest;
}

}  // namespace mth
