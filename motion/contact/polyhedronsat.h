// The polyhedron separating-axis search and its contact construction under the names the
// pair routines use: one implementation, the hull query and the hull contact builder.
#pragma once

#include "motion/contact/hullcontacts.h"

namespace Motion {

// The feature pair of least penetration of two placed polyhedra, or their separation
// (QueryHullSeparation; edgeAxes' low byte adds the edge-pair axes).
inline void FindSeparatingFeature(HullSeparation* out, const Transform& transformA, const ConvexHull& polyhedronA,
                                  const Transform& transformB, const ConvexHull& polyhedronB, u32 edgeAxes) {
  QueryHullSeparation(out, transformA, polyhedronA, transformB, polyhedronB, edgeAxes);
}

// The contacts of a search result (BuildHullContacts; reduce's low byte keeps four face
// contacts at most).
inline u32 BuildSatContacts(ContactPoint* contacts, u32 capacity, const Transform& transformA,
                            const ConvexHull& polyhedronA, const Transform& transformB, const ConvexHull& polyhedronB,
                            const HullSeparation& result, u32 reduce) {
  return BuildHullContacts(contacts, capacity, transformA, polyhedronA, transformB, polyhedronB, result, reduce);
}

}  // namespace Motion
