// A convex hull against one triangle: the contacts, by the separating-axis search of the
// hull's polyhedron against the triangle made a thin two-sided polyhedron (hull first:
// normal from the hull toward the triangle, point0 on the hull), and the yes-or-no overlap
// test over the hull's triangulated surface (triangle edges clipped by the hull's planes,
// then the hull's edges through the triangle). These are the per-triangle tests of the
// mesh and heightfield hull agents. Pure functions: any thread, no allocation.
#pragma once

#include "motion/contact/hullcontacts.h"

namespace Motion {

class ConvexHullShape;

// The polyhedron (placed by polyhedronTransform) against the triangle a, b, c given in
// the frame the transform places it in: the search with the polyhedron as A (edge-pair
// axes when edgeAxes' low byte is set), then the face or edge contacts (at most four face
// contacts when reduce's low byte is set). Returns the number written (at most capacity);
// none for a triangle of zero area, whose normal is undefined.
u32 CollidePolyhedronTriangle(const ConvexHull& polyhedron, const Transform& polyhedronTransform, const f32 a[3],
                              const f32 b[3], const f32 c[3], ContactPoint* contacts, u32 capacity, u32 reduce,
                              u32 edgeAxes);

// The hull shape's polyhedron against the triangle, as CollidePolyhedronTriangle; none
// for a hull without a feature block.
u32 CollideHullTriangle(const ConvexHullShape& hull, const Transform& hullTransform, const f32 a[3], const f32 b[3],
                        const f32 c[3], ContactPoint* contacts, u32 capacity, u32 reduce, u32 edgeAxes);

// Whether the triangle t0, t1, t2 (in the hull's frame) touches the hull: an edge of the
// triangle keeps part of itself inside every plane of the hull's triangles (a segment in
// a plane counts as inside it), or an edge of a hull triangle passes through the
// triangle. False for a hull without triangles and for a triangle of zero area.
bool HullOverlapsTriangle(const ConvexHullShape& hull, const f32 t0[3], const f32 t1[3], const f32 t2[3]);

}  // namespace Motion
