// A capsule against a box (box as shape A) and against a convex hull (capsule as shape
// A). The capsule is its core segment P0 = centre - e y, P1 = centre + e y with radius r,
// the other shape a convex polyhedron. When the segment stays clear of the polyhedron
// (distance by the convex distance core above 1.1920929e-7), the segment is clipped to
// the side planes of the polyhedron face that faces it (if that face's normal lies within
// a cosine of 0.997 of the contact normal) for up to two contacts whose feature ids are
// the clipped ends' codes (0x80000000 | face for P0, 0x81000000 | face for P1; a crossing
// point takes the outer end's code), else one contact at the closest points. When the
// segment touches or enters the polyhedron, a separating-axis search over its faces and
// its edges against the segment gives face contacts (segment points below the face) or
// one edge contact. A capsule whose half height is below 1e-6 is collided as a sphere.
// Pure functions: any thread; a hull face of more than 8 edges grows a plane list
// through the library allocator, released before returning.
#pragma once

#include "motion/contact/collisionagent.h"
#include "motion/contact/faceclip.h"
#include "motion/contact/hullcontacts.h"
#include "motion/contact/polygonclip.h"
#include "motion/convex/convexdistance.h"

namespace Motion {

// The answer of the deep search: the face (kind 0, second index -1) or the edge (kind 2,
// second index 0) of least penetration of the polyhedron against the segment, or the
// first that separates them.
struct SegmentSatResult {
  enum Kind : u32 { kFace = 0, kEdge = 2 };
  u32 kind;
  s32 index;        // face or edge of the polyhedron; -1 when it has none
  s32 secondIndex;  // -1 for a face, 0 for an edge
  f32 separation;
};

// The best face of HullFaceTowards: its normal's dot product with the direction.
struct HullFaceChoice {
  f32 dot;
  s32 face;  // -1 for a polyhedron without faces
};

// The closest points of the segment (two world points) and the box (half extents, placed
// by the transform), by the distance core with the given iteration limit: distance,
// pointA on the box, pointB on the segment.
void ClosestPointsSegmentBox(ConvexDistanceResult* out, const Transform& boxTransform, const Vector4& halfExtents,
                             const Vector4 segment[2], s32 iterations);
// The same for a convex hull shape: pointA on the hull, pointB on the segment.
void ClosestPointsSegmentHull(ConvexDistanceResult* out, const Transform& hullTransform,
                              const ConvexHullShape& hull, const Vector4 segment[2], s32 iterations);

// The side planes of a hull face from the polyhedron's edges that border it, in edge
// order, into a plane list of 8 inline planes that grows (CollectFaceSidePlanes).
inline void PolyhedronFaceSidePlanes(PlaneList<8>& list, const ConvexHullShape& hull, u32 face,
                                     const Transform& hullTransform) {
  CollectFaceSidePlanes(list, hull, face, hullTransform);
}

// The box face whose axis carries the largest magnitude of the direction's local
// components (earlier axes win ties), on the side of that component's sign: 0 +x, 1 -x,
// 2 +y, 3 -y, 4 +z, 5 -z.
u32 BoxFaceTowards(const Transform& boxTransform, const Vector4& direction);
// The world plane of a box face: normal the signed world axis, offset h + normal . T.
Plane BoxFacePlane(const Transform& boxTransform, const f32 halfExtents[3], u32 face);
// The four side planes of a box face, for the other two axes u, v in x, y, z order:
// (-u, h_u - u . T), (+u, h_u + u . T), (-v, h_v - v . T), (+v, h_v + v . T).
void BoxFaceSidePlanes(const Transform& boxTransform, const f32 halfExtents[3], u32 face, Plane out[4]);
// The face whose world normal has the largest dot product with the direction (a later
// face only when strictly larger).
HullFaceChoice HullFaceTowards(const Transform& transform, const ConvexHull& polyhedron, const Vector4& direction);

// The deep search of the segment P0, P1 against the placed polyhedron: faces by the
// deeper end, then, when no face separates, the edges whose Gauss-map arc the segment's
// direction crosses; an edge wins when it separates or beats 0.98 x the face separation
// + 0.01.
SegmentSatResult SegmentPolyhedronSeparation(const Transform& transform, const ConvexHull& polyhedron,
                                             const Vector4& p0, const Vector4& p1);
// The segment clipped to the side planes of the result's face; a contact for every point
// left below the face plane, at distance h - r. The polyhedron is A (normal the face's)
// unless flip, when the capsule is A (normal negated, points exchanged). None for a face
// of more than 128 vertices or a result without a face.
u32 SegmentFaceContacts(Contact* contacts, const Transform& transform, const ConvexHull& polyhedron,
                        const Vector4& p0, const Vector4& p1, f32 radius, const SegmentSatResult& result, bool flip);
// One contact at the closest points of the result's edge and the segment, the normal
// along their cross product out of the polyhedron, distance -(squared distance + r). None
// for a result without an edge.
u32 SegmentEdgeContact(Contact* contacts, const Transform& transform, const ConvexHull& polyhedron,
                       const Vector4& p0, const Vector4& p1, f32 radius, const SegmentSatResult& result, bool flip);

// The pair routines: 0 to 2 contacts; the capacity is not read (callers pass room for
// two).
s32 BoxCapsuleCollide(const CollisionPair& pair, Contact* contacts, s32 capacity);
s32 CapsuleHullCollide(const CollisionPair& pair, Contact* contacts, s32 capacity);

}  // namespace Motion
