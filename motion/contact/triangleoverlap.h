// Yes-or-no overlap tests of one triangle with a box or a capsule in four-lane
// arithmetic, for the overlap queries of meshes and height fields that stop at the first
// overlapping triangle. Touching counts as overlap. Pure functions: any thread.
#pragma once

#include "motion/runtime/math.h"

namespace Motion {

// Triangle a, b, c in the box's frame (centred at the origin, axes along x, y, z) against
// half extents h: the nine edge-cross-axis axes, the box's three axes, then the triangle's
// normal; false at the first axis that separates strictly.
bool TriangleBoxOverlapSimd(const Vector4& a, const Vector4& b, const Vector4& c, const Vector4& h);

// Triangle a, b, c against the capsule of the points within r (all lanes) of the segment
// from p0 to p0 + D (u = D / |D|): true when the segment passes through the triangle,
// comes within r of an edge, or has an end point within r above the triangle's interior.
bool TriangleCapsuleOverlapSimd(const Vector4& a, const Vector4& b, const Vector4& c, const Vector4& p0,
                                const Vector4& D, const Vector4& u, const Vector4& r);

}  // namespace Motion
