// Point, ray, segment and triangle tests, and the small bounds and shape records.
#pragma once

#include "engine/base/math/vector.h"

struct ObjectTransform;

namespace mth {

struct Bounds {
  Vector3 center;
  Vector3 min;
  Vector3 max;

  void SetUnit();
  Bounds& Merge(const Bounds& other);  // the centre is not changed
  bool Overlaps(const Bounds& other) const;  // touching counts as overlapping
  bool Contains(const Vector3& p) const;
};

struct SphereShape {
  Vector3 center;
  f32 radius;

  void SetUnit();
};

struct TwoParamShape {
  Vector3 center;
  f32 param0;
  f32 param1;

  void SetDefault();
};

// Point tests.
bool PointInSphere(const Vector3& center, f32 radius, const Vector3& p);  // strict: a point on the sphere is out
bool PointInCone(const Vector3& apex, const Vector3& axis, f32 length, f32 halfAngle, const Vector3& p);
// reason (when not null) is written with 0, 1 or 2 on failure: the edge test that failed.
bool PointInTriangle(const Vector3& p, const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& n,
                     u8* reason);
bool PointInConvexPolygon(const Vector3& p, u32 count, const Vector3* points, const Vector3& n);
void ClosestPointOnTriangle(const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& n,
                            const Vector3& p, Vector3& out);
f32 DistanceToConvexPolygon(const Vector3& p, u32 count, const Vector3* points);

// Ray and segment tests.
bool IntersectSegmentTriangle(const Vector3& origin, const Vector3& direction, const Vector3& q0, const Vector3& q1,
                              const Vector3& q2, f32* t, Vector3* point);
// True when the segment from the origin along the direction for the given length meets the box (only min and
// max are read); touching counts. A zero direction component needs the origin inside that slab.
bool IntersectSegmentBox(const Vector3& origin, const Vector3& direction, const Bounds& box, f32 length);
// 1, 2 or 3 for a hit on an x, y or z face, 0 for none, insideAnswer when the origin is inside.
int IntersectRayBounds(const Vector3& origin, const Vector3& direction, const Bounds& bounds, f32 maxT, f32* t,
                       Vector3* point, int insideAnswer);
bool IntersectTriangleAABox(const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& boxMin,
                            const Vector3& boxMax);

}  // namespace mth
