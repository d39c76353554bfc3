// Swept collision geometry: a sphere or an oriented box moving against a triangle, the contact points at first
// contact, the bounds of the dynamics shapes in an object's frame, and flat point tests.
#pragma once

#include "engine/base/math/intersect.h"
#include "engine/base/math/matrix.h"

struct ObjectTransform;

// Plain caller-owned records.
struct CollisionTriangle {
  mth::Vector3 a;
  mth::Vector3 e1;  // B - A
  mth::Vector3 e2;  // C - A
};

struct CollisionSphere {
  mth::Vector3 center = {0.0f, 0.0f, 0.0f};
  f32 radius = 0.0f;
};

struct CollisionSegment {
  mth::Vector3 start;
  mth::Vector3 direction;  // end - start
};

struct CollisionBox {
  mth::Vector3 center;
  mth::Vector3 axes[3];  // unit axes
  f32 extents[3];        // half extents

  const mth::Vector3& Axis(int i) const { return axes[i]; }
  f32 Extent(int i) const { return extents[i]; }
};

struct CollisionCapsule {
  mth::Vector3 start = {0.0f, 0.0f, 0.0f};
  mth::Vector3 axis = {0.0f, 0.0f, 0.0f};  // end - start
  f32 radius = 0.0f;
};

// Shape records of the dynamics object's shape table.
struct DynamicsSphereShape {
  mth::Vector3 center;
  f32 radius;
};
struct DynamicsBoxShape {
  mth::Vector3 center;
  mth::Vector3 minOffset;
  mth::Vector3 maxOffset;
};
struct DynamicsEllipsoidShape {
  mth::Vector3 center;
  mth::Vector3 halfSize;
};

namespace mth {

// Result codes of the sphere sweeps.
constexpr u32 kSweepContact = 1;       // contact found by the sweep
constexpr u32 kSweepFaceOverlap = 666;  // already overlapping the face at the start (time -1)
constexpr u32 kSweepEdgeOverlap = 667;  // already on an edge at the start (time -1), or a steeply downward surface
// Callers pass it as the maximum time of contact when they want no limit.
constexpr f32 kSweepNoLimit = 3.402822e38f;
// Room the caller gives for box contact points.
constexpr u32 kMaxBoxContacts = 8;

// Helpers.
Vector3& VectorDivide(const Vector3& v, Vector3& out, f32 s);  // every component 3.402822e38 when s is 0
void BasisFromDirection(Vector3 out[2], Vector3& d, bool alreadyUnit);
f32 InverseSqrt(f32 x);
Vector3& ClosestPointOnSegment(const CollisionSegment& segment, const Vector3& point, Vector3& out);
bool SegmentSphereContact(const CollisionSegment& segment, const CollisionSphere& sphere, Vector3& point);
bool PointInExpandedBox(const Vector3& point, f32 margin, const Vector3& boxMin, const Vector3& boxMax);
Vector3 BoxCornerFromBits(const CollisionBox& box, u32 bits);  // bit i: the positive side of axis i

// Flat tests (x and y only).
bool PointInQuad2D(const Vector3& p, const Vector3& q0, const Vector3& q1, const Vector3& q2, const Vector3& q3);
bool PointInSector2D(const Vector3& p, const Vector3& center, const Vector3& directionPoint, f32 radius, f32 angle);

// Capsules: ray parameters (in units of the direction) where the ray meets the capsule; at most two.
u32 RayCapsuleRoots(const Vector3& origin, const Vector3& direction, const CollisionCapsule& capsule, f32 roots[2]);
// The hits within the segment (parameters 0..1); true when there is one.
bool SegmentCapsuleHits(const CollisionSegment& segment, const CollisionCapsule& capsule, u32& count,
                        Vector3 points[2], f32 params[2]);

// Keeps the points with n . p - d + |d| * 1e-7 >= 0; at most 8 points.
void ClipPolygonByPlaneRelative(const Vector3& n, f32 d, u32& count, Vector3* points);

// Sweeps. The sphere's centre moves by end - start.
bool SweepSphereTriangle(const CollisionTriangle& triangle, const Vector3& startOffset, const CollisionSphere& sphere,
                         const Vector3& endOffset, f32* t, f32 maxT, u32* code, Vector3* point);
bool SweepSphereSegment(const CollisionSegment& edge, const Vector3& startOffset, const CollisionSphere& sphere,
                        const Vector3& endOffset, f32* t, f32 maxT, u32* code, Vector3* point,
                        const Vector3& triangleNormal);
// The box moves by the velocity; contacts holds kMaxBoxContacts points.
bool SweepBoxTriangle(const CollisionTriangle& triangle, const Vector3& startOffset, const CollisionBox& box,
                      const Vector3& velocity, f32* t, f32 maxT, u32* contactCount, Vector3* contacts);

// Bounds of a dynamics shape placed by an object's block, relative to the object's position: the centre is
// the shape's centre; the minimum and maximum enclose the shape turned by the block's full 3x3 (useScale)
// or by its rotation without scale. Sphere: the turned centre plus and minus the radius; box: the box
// around the eight turned corners centre + minimum or maximum offsets; ellipsoid: the turned centre plus
// and minus its largest radius. Radii are multiplied by the largest scale factor when the scale is used.
void SphereShapeBounds(const DynamicsSphereShape& shape, const ObjectTransform& object, bool useScale, Bounds& out);
void BoxShapeBounds(const DynamicsBoxShape& shape, const ObjectTransform& object, bool useScale, Bounds& out);
void EllipsoidShapeBounds(const DynamicsEllipsoidShape& shape, const ObjectTransform& object, bool useScale,
                          Bounds& out);

// Interval projections of the box sweep.
struct TriangleProjection {
  f32 min, max;
  u32 feature;   // 2 all equal, 3 the two lowest equal, 4 the two highest equal, 5 distinct
  u32 order[3];  // corner indices by increasing projection
};
struct BoxProjection {
  f32 min, max;
  u32 feature;        // 6 face, 7 edge, 8 corner
  u32 minCorners[4];  // corner bits of the feature at each end (1, 2 or 4 corners, a face in cyclic order)
  u32 maxCorners[4];
  u32 cornerCount;
};
void ProjectTriangleOnAxis(const Vector3 corners[3], const Vector3& axis, TriangleProjection& out);
void ProjectBoxOnAxis(const CollisionBox& box, const Vector3& axis, BoxProjection& out);

// Running state of the interval sweep over all axes.
struct SweepState {
  f32 entry = 0.0f;
  f32 exit = kSweepNoLimit;
  int side = -1;  // 0: the box's upper end meets the triangle's lower end; 1 the reverse; -1 undecided
  TriangleProjection triangle = {};
  BoxProjection box = {};
};
// One axis: false when the intervals never meet within the maximum time.
bool SweepAxisIntervals(const TriangleProjection& a, const BoxProjection& b, f32 speed, f32 maxT, SweepState& state);

}  // namespace mth
