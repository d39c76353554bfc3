// The polyhedron separating-axis search and its contact construction under the names the
// pair and triangle routines use: one implementation, the hull query and the hull contact
// builder (a box or a triangle takes part as its stack-built hull).
#pragma once

#include "motion/contact/hullcontacts.h"

namespace Motion {

// The convex polyhedron view of hulls, boxes and triangles, and its search result: kind 0
// a face of A is the reference, 1 a face of B, 2 an edge pair, 3 separated.
using Polyhedron = ConvexHull;
using SatResult = HullSeparation;

// The feature pair of least penetration of two placed polyhedra, or their separation
// (QueryHullSeparation; edgeAxes' low byte adds the edge-pair axes).
inline void FindSeparatingFeature(HullSeparation* out, const Transform& transformA, const ConvexHull& polyhedronA,
                                  const Transform& transformB, const ConvexHull& polyhedronB, u32 edgeAxes) {
  QueryHullSeparation(out, transformA, polyhedronA, transformB, polyhedronB, edgeAxes);
}

// The faces of A against B's support vertices (QueryHullFaceSeparation).
inline void QueryFaceDirections(HullFaceQuery* out, const Transform& transformA, const ConvexHull& polyhedronA,
                                const Transform& transformB, const ConvexHull& polyhedronB) {
  QueryHullFaceSeparation(out, transformA, polyhedronA, transformB, polyhedronB);
}

// Every edge pair that can form a face of the Minkowski difference
// (QueryHullEdgeSeparation).
inline void QueryEdgeDirections(HullEdgeQuery* out, const Transform& transformA, const ConvexHull& polyhedronA,
                                const Transform& transformB, const ConvexHull& polyhedronB) {
  QueryHullEdgeSeparation(out, transformA, polyhedronA, transformB, polyhedronB);
}

// The contacts of a search result (BuildHullContacts; reduce's low byte keeps four face
// contacts at most).
inline u32 BuildSatContacts(ContactPoint* contacts, u32 capacity, const Transform& transformA,
                            const ConvexHull& polyhedronA, const Transform& transformB, const ConvexHull& polyhedronB,
                            const HullSeparation& result, u32 reduce) {
  return BuildHullContacts(contacts, capacity, transformA, polyhedronA, transformB, polyhedronB, result, reduce);
}

// The incident face clipped against a reference face (BuildHullFaceContacts).
inline u32 BuildFaceContacts(ContactPoint* contacts, u32 capacity, const Transform& referenceTransform,
                             const ConvexHull& reference, const Transform& incidentTransform,
                             const ConvexHull& incident, u32 referenceFace, u32 reduce, u32 flip) {
  return BuildHullFaceContacts(contacts, capacity, referenceTransform, reference, incidentTransform, incident,
                               referenceFace, reduce, flip);
}

// One contact at the closest points of an edge pair (BuildHullEdgeContact).
inline u32 BuildEdgeContact(ContactPoint* contacts, u32 capacity, const Transform& transformA,
                            const ConvexHull& polyhedronA, const Transform& transformB, const ConvexHull& polyhedronB,
                            const HullSeparation& result) {
  return BuildHullEdgeContact(contacts, capacity, transformA, polyhedronA, transformB, polyhedronB, result);
}

// One world side plane per vertex of the reference face (ConvexHull::GetFaceSidePlanes).
inline void BuildSidePlanes(Vector4* planes, u32* count, const Transform& transform, const ConvexHull& polyhedron,
                            u32 face) {
  polyhedron.GetFaceSidePlanes(planes, count, transform, face);
}

// The incident face's vertices in world space as tagged clip points
// (ConvexHull::GetFaceVertices).
inline void BuildIncidentPolygon(Vector4* points, u32* count, const Transform& transform,
                                 const ConvexHull& polyhedron, u32 referenceFace, u32 incidentFace) {
  polyhedron.GetFaceVertices(points, count, transform, incidentFace, referenceFace);
}

}  // namespace Motion
