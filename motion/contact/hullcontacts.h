// The hull contact builder: turns the answer of the separating-axis query into contacts.
// A face answer clips the other hull's most opposed face (the incident face) against the
// side planes of the named face (the reference face) and keeps the clipped points on or
// below the reference plane; an edge answer writes one contact at the closest points of
// the two edges. Every record's normal points from hull A toward hull B, point0 lies on
// A and point1 on B, reserved is 0 and tag 0xFFFF0000. Faces of up to 128 vertices; all
// buffers on the stack. Pure functions: any thread, no allocation.
#pragma once

#include "motion/contact/hullquery.h"
#include "motion/shapes/contactpoint.h"

namespace Motion {

// The tag of every contact the builder writes.
inline constexpr u32 kHullContactTag = 0xFFFF0000u;

// By the separation's kind: 0 face contacts on A's face featureA, 1 on B's face featureB
// (records flipped back so that they still read from A to B), 2 the edge contact of
// edges featureA and featureB, anything else none. Returns the number written (at most
// capacity). reduceToFour's low byte asks for at most four face contacts.
u32 BuildHullContacts(ContactPoint* contacts, u32 capacity, const Transform& transformA, const ConvexHull& hullA,
                      const Transform& transformB, const ConvexHull& hullB, const HullSeparation& separation,
                      u32 reduceToFour);
// Clips the incident hull's face most opposed to the reference face's world normal n
// against the reference face's side planes; each kept point X of depth w (n . X - d <= 0)
// gives a contact with its projection P = X - w n: normal n, point0 P, point1 X, or when
// flipped's low byte is set normal -n, point0 X, point1 P. No contacts when either face
// has more than 128 vertices or the incident hull has no faces.
u32 BuildHullFaceContacts(ContactPoint* contacts, u32 capacity, const Transform& referenceTransform,
                          const ConvexHull& referenceHull, const Transform& incidentTransform,
                          const ConvexHull& incidentHull, u32 referenceFace, u32 reduceToFour, u32 flipped);
// One contact at the closest points of A's edge featureA and B's edge featureB (each
// clamped to its segment): normal along the cross product of the edges, out of A at its
// edge; separation the negated squared distance of the points. 0 without room.
u32 BuildHullEdgeContact(ContactPoint* contacts, u32 capacity, const Transform& transformA, const ConvexHull& hullA,
                         const Transform& transformB, const ConvexHull& hullB, const HullSeparation& separation);

}  // namespace Motion
