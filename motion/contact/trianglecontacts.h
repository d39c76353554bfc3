// Contacts of a sphere or a capsule against one triangle, everything given in the
// triangle's frame and the results carried by an output transform into the frame where
// contacts are wanted. Each contact's normal points from the triangle toward the sphere
// or capsule, point0 lies on the triangle and point1 on the sphere's or capsule's
// surface, reserved is 0 and tag the caller's. A triangle of zero area gives no contact.
// Pure functions: any thread, no allocation.
#pragma once

#include "motion/contact/segmenttriangle.h"
#include "motion/shapes/contactpoint.h"

namespace Motion {

// The triangle's edges as (start, vector): (a, b - a), (b, c - b), (c, a - c).
struct ContactTriangleEdges {
  Vector4 start[3];
  Vector4 vector[3];
};

// At most one contact: the triangle's point nearest the centre, made when its squared
// distance is at most bound (the contact generation passes radius squared). Normal from
// that point toward the centre, or the triangle's normal (order a, b, c) when the centre
// lies on it; separation -|deepest point of the sphere - triangle point|. Returns 0 or 1.
u32 CollideSphereTriangle(const Vector4& centre, const Vector4& radius, const Vector4& bound, const Vector4& a,
                          const Vector4& b, const Vector4& c, const Transform& output, ContactPoint* contact, u32 tag);

// The capsule of the segment p0 to p1 (also given as p0 and d = p1 - p0), half height and
// radius in all lanes, against triangle a, b, c: end points on one side of the plane go to
// the one-side routine, a segment crossing it to the crossing routine. At most capacity
// contacts (0 writes none); a segment shorter than 1e-6 is collided as a sphere of the
// radius at its middle. Returns the number written (0 to 2).
u32 CollideCapsuleTriangle(const Vector4& p0, const Vector4& p1, const Vector4& d, const Vector4& halfHeight,
                           const Vector4& radius, const Vector4& a, const Vector4& b, const Vector4& c,
                           const Transform& output, ContactPoint* contacts, u32 capacity, u32 tag);
// A segment whose end points lie on opposite sides of the plane (signed distances dist0,
// dist1 in all lanes): the closest edge pair, or, when the segment passes through the
// triangle, the end point nearest the plane if it is closer. Writes one contact (room for
// one required) or none when apart.
u32 CollideCapsuleTriangleCrossing(const Vector4& p0, const Vector4& p1, const Vector4& d, const Vector4& radius,
                                   const Vector4& dist0, const Vector4& dist1, const ContactTriangle& triangle,
                                   const ContactTriangleEdges& edges, const Transform& output, ContactPoint* contact,
                                   u32 tag);
// A segment on one side of the plane: a contact under each end point inside the
// triangle's prism (p0 first), then, for end points outside it, contacts at the closest
// points of the segment and the nearest one or two edges. At most capacity contacts.
u32 CollideCapsuleTriangleOneSide(const Vector4& p0, const Vector4& p1, const Vector4& d, const Vector4& halfHeight,
                                  const Vector4& radius, const Vector4& dist0, const Vector4& dist1,
                                  const ContactTriangle& triangle, const ContactTriangleEdges& edges,
                                  const Transform& output, ContactPoint* contacts, u32 capacity, u32 tag);

}  // namespace Motion
