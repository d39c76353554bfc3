// Closest-point procedures of the contact code: the point of a triangle nearest to a
// point (by its Voronoi regions), and the closest points of a segment and an edge (two
// segments, by ClosestPointsSegmentSegment), which the capsule-triangle contacts, the
// capsule overlap test and the hull edge contact share. Four-lane arithmetic with every
// scalar in all lanes. Pure functions: any thread.
#pragma once

#include "motion/runtime/math.h"

namespace Motion {

// out = the point of triangle a, b, c nearest to p: vertex a, b, c, edge ab, bc, ca or
// the interior, the first region that matches in this order (non-strict tests).
void ClosestPointOnTriangle(Vector4* out, const Vector4& p, const Vector4& a, const Vector4& b, const Vector4& c);

// The closest points of the segment p0 + s d and the edge e0 + t g, s and t clamped to
// [0, 1]: onSegment, onEdge and their squared distance (in all lanes). Lines whose
// cross term |d.d g.g - (d.g)^2| is at most 1e-5 d.d count as parallel (s starts at 0).
void ClosestPointsSegmentEdge(const Vector4& p0, const Vector4& d, const Vector4& e0, const Vector4& g,
                              Vector4* onSegment, Vector4* onEdge, Vector4* distanceSquared);

}  // namespace Motion
