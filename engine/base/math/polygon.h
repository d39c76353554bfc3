// Planes, polygon and segment clipping, and convex polygons built from point sets.
#pragma once

#include <algorithm>

#include "engine/base/math/vector.h"

namespace mth {

// A point p lies on the positive side when a * p.x + b * p.y + c * p.z + d > 0.
struct Plane {
  f32 a, b, c, d;

  Vector3 Normal() const { return {a, b, c}; }
  f32 Distance(const Vector3& p) const { return a * p.x + b * p.y + c * p.z + d; }

  void FromPoints(const Vector3& p0, const Vector3& p1, const Vector3& p2);
  // The plane through the edge p0-p1 that contains the direction.
  void FromEdgeAndDirection(const Vector3& p0, const Vector3& p1, const Vector3& direction);
};

// Size of the clipper's working buffers; no clipper output ever holds more points than its capacity.
constexpr u16 kClipBufferPoints = 200;

// One clipping pass keeping the non-positive side; answers the number of points written to out.
u16 ClipPolygonByPlane(const Plane& plane, const Vector3* points, u16 count, Vector3* out,
                       u16 outCapacity = kClipBufferPoints);
// Clips against every plane in order (a plane count of 0 or 1 makes one pass against the first plane).
u16 ClipPolygonByPlanes(const Vector3* points, u16 count, const Plane* planes, u32 planeCount, Vector3* out,
                        u16* outCount, u16 outCapacity = kClipBufferPoints);
// Keeps the part of the segment on the non-positive side: 0 with out written, 1 when wholly outside.
int ClipSegmentByPlane(const Plane& plane, const Vector3 segment[2], Vector3 out[2]);

// Welds, flattens, orders and trims the points into a convex polygon; out must hold count points.
void BuildConvexPolygon(Vector3* out, u16* outCount, const Vector3* points, u16 count, f32 weldDistance);

// Distance from the point to a convex polygon: to its plane when the point's projection
// falls inside, else to the nearest edge. One point gives the distance to it; none gives 0.
f32 PointToPolygonDistance(const Vector3& point, u32 count, const Vector3* polygon);

// A point with its sort key (16 bytes), as sorted for polygon and hull-face ordering.
struct PolygonKeyEntry {
  Vector3 point;
  f32 key;
};
// The order of polygon and hull-face keys: b comes first when its key is greater.
constexpr bool PolygonKeyAfter(f32 a, f32 b) { return b > a; }
// 1 when b's key is greater than a's, else -1: sorting with it lists entries by descending key.
int ComparePolygonKeys(const void* a, const void* b);
// Sorts entries with a key field by descending key, the order ComparePolygonKeys gives.
template <class Entry>
void SortPolygonKeys(Entry* entries, u32 count) {
  std::stable_sort(entries, entries + count,
                   [](const Entry& a, const Entry& b) { return PolygonKeyAfter(b.key, a.key); });
}

}  // namespace mth
