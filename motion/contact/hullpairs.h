// The contact routines of box against convex hull (the box as shape A) and of two convex
// hulls: both are solved as two polyhedra (the box as its stack polyhedron) by the
// separating-axis search and its contact construction. Contacts follow that builder:
// normal from A toward B, feature id 0, key 0xFFFF0000, one edge contact whose distance is
// minus the squared distance of the closest edge points. Pure functions: any thread, no
// allocation.
#pragma once

#include "motion/contact/collisionagent.h"
#include "motion/contact/polyhedronsat.h"

namespace Motion {

// The box (half extents, placed by transformA) against the polyhedron placed by
// transformB; edgeAxes' low byte adds the edge-pair axes, reduceToFour's keeps at most
// four face contacts. Never more than capacity (none for 0 or less).
s32 BoxHullContacts(ContactPoint* contacts, s32 capacity, const Transform& transformA, const f32 halfA[3],
                    const Transform& transformB, const ConvexHull& hullB, u32 reduceToFour, u32 edgeAxes);
// Two polyhedra, likewise.
s32 HullHullContacts(ContactPoint* contacts, s32 capacity, const Transform& transformA, const ConvexHull& hullA,
                     const Transform& transformB, const ConvexHull& hullB, u32 reduceToFour, u32 edgeAxes);

// The agents' contacts, box (shape A) or hull A against hull B: optionA reduces to four,
// optionB adds the edge-pair axes. A hull without a feature block gives none.
s32 BoxHullCollide(const CollisionPair& pair, Contact* contacts, s32 capacity);
s32 HullHullCollide(const CollisionPair& pair, Contact* contacts, s32 capacity);

}  // namespace Motion
