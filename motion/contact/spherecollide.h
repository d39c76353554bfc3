// The contact routines of the convex pairs whose shape A is a sphere: against a sphere,
// a box, a capsule and a convex hull, each writing at most one contact (the capacity is
// not read: callers pass room for at least two), with the overlap tests of the first
// three (the hull pair uses PortalOverlapTest). Normals point from the sphere toward B;
// the distance is negative when they penetrate; feature id 0, key 0xFFFF0000. Also the
// closest point of a box to a point and the lane-wise clamp of a vector. Pure functions:
// any thread, no allocation.
#pragma once

#include "motion/contact/collisionagent.h"

namespace Motion {

class BoxShape;
class ConvexHullShape;

bool SphereSphereOverlaps(const CollisionPair& pair);
s32 SphereSphereCollide(const CollisionPair& pair, Contact* contacts, s32 capacity);
bool SphereBoxOverlaps(const CollisionPair& pair);
s32 SphereBoxCollide(const CollisionPair& pair, Contact* contacts, s32 capacity);
// A capsule whose half height is below 1e-6 is collided as a sphere of its radius.
bool SphereCapsuleOverlaps(const CollisionPair& pair);
s32 SphereCapsuleCollide(const CollisionPair& pair, Contact* contacts, s32 capacity);
// A hull without a feature block has no faces to leave by: a centre inside it gives no
// contact.
s32 SphereHullCollide(const CollisionPair& pair, Contact* contacts, s32 capacity);

// The point of the box (half extents in x, y and z, placed by the transform) nearest to
// the world point: each local coordinate clamped into [-h, +h] of its axis.
Vector4 ClosestPointOnBox(const Transform& transform, const Vector4& halfExtents, const Vector4& point);
// Per lane max(min(value, upper), lower).
Vector4 ClampVector(const Vector4& value, const Vector4& lower, const Vector4& upper);

// The sphere-sphere and sphere-segment contacts on world centres, shared with the
// capsule routines (a capsule of a vanishing core is a sphere). Each writes one record
// and answers 1, or 0 when the shapes are apart.
s32 SphereSphereContact(__m128 centreA, f32 radiusA, __m128 centreB, f32 radiusB, Contact* contact);
s32 SphereSegmentContact(__m128 centre, f32 radius, __m128 start, __m128 vector, f32 radiusB, Contact* contact);
// The sphere (world centre, radius) against a placed box or hull, as SphereBoxCollide and
// SphereHullCollide; shared with the capsule routines for a capsule of a vanishing core.
s32 SphereBoxContact(__m128 centre, f32 radius, const Transform& boxTransform, const BoxShape& box, Contact* contact);
s32 SphereHullContact(__m128 centre, f32 radius, const Transform& hullTransform, const ConvexHullShape& hull,
                      Contact* contact);

}  // namespace Motion
