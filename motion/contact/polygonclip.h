// Face clipping of the contact builders: a convex polygon cut by a list of planes
// (Sutherland-Hodgman), and the choice of the clipped points that lie on or below a
// reference plane. Points are 16-byte records (x, y, z and a fourth word that rides
// along: a crossing point takes the one of its edge's outside end). Pure functions on the
// caller's buffers: any thread, no allocation.
#pragma once

#include "motion/runtime/math.h"

namespace Motion {

// The most points a clipped polygon holds (the builders' stack buffers).
inline constexpr u32 kClipMaxPoints = 128;

// Clips the polygon of count points against the planes (normal x, y, z, offset d) in
// order, keeping the side where d - normal . p >= 0; a distance within 1e-5 of zero counts
// as zero, so points on or just beyond a plane stay. Intermediate polygons hold at most
// min(capacity, 128) points: a point that would not fit ends the clip with the points
// kept so far. The final polygon is written back into points. Returns its count, or 0 as
// soon as fewer than 3 points remain after a plane (or count is 0 or above 128).
u32 ClipPolygonToPlanes(Vector4* points, u32 count, u32 capacity, const Vector4* planes, u32 planeCount);

// depth = normal . p - offset for each point (plane = normal, offset). The points with
// depth <= 0 are moved to the front in their order, their depths beside them in depths
// (room for count). Then every later point closer than 1e-4 to an earlier one is dropped,
// the last point and its depth taking its place. With reduce's low byte set and 5 or more
// points left, the first four are kept and the result is 4; otherwise the number left.
u32 SelectFaceContactPoints(f32* depths, Vector4* points, u32 count, const Vector4& plane, u32 reduce);

}  // namespace Motion
