// Face clipping of the contact builders: a convex polygon cut by planes (Sutherland-
// Hodgman), the points kept on or below a reference plane, coinciding points merged and,
// past four, four points chosen that span the contact area. Points are 16-byte records
// (x, y, z and a fourth word, the tag, that rides along: a crossing point takes the tag of
// its edge's outside end). Pure functions on the caller's buffers: any thread, no
// allocation.
#pragma once

#include "motion/runtime/math.h"

namespace Motion {

// x, y, z and the producer's tag in the fourth word's bits.
using ClipPoint = Vector4;
// Normal x, y, z and offset d in w: a point p lies inside when normal . p <= d.
using Plane = Vector4;

// The most points a clipped polygon holds (the builders' stack buffers).
inline constexpr u32 kClipMaxPoints = 128;

// Clips the polygon in[0..n-1] by one plane into out: each distance d - normal . p within
// 1e-5 of zero counts as +0, a point whose distance has its sign bit set is outside. Walks
// the edges (previous, current) from (n-1, 0): a crossing edge writes the crossing point
// (the outside end's tag), an inside current point is written. Writes at most capacity
// points (a point that would not fit ends the clip); returns the number written.
u32 ClipPolygonByPlane(ClipPoint* out, u32 capacity, const ClipPoint* in, u32 n, const Plane& plane);

// Clips the polygon of n points by the planes in order and writes the result back into
// points. Intermediate polygons hold at most min(capacity, 128) points: a point that would
// not fit ends the whole clip with the points kept so far. Returns the count, or 0 as soon
// as fewer than 3 points remain after a plane (or n is 0 or above 128).
u32 ClipPolygon(ClipPoint* points, u32 n, u32 capacity, const Plane* planes, u32 planeCount);
inline u32 ClipPolygonToPlanes(ClipPoint* points, u32 n, u32 capacity, const Plane* planes, u32 planeCount) {
  return ClipPolygon(points, n, capacity, planes, planeCount);
}

// Clips the segment points[0] to points[1] by the planes in order, keeping what lies on
// their inner side (distance normal . p - d <= 0): of two points p, q with distances F, G,
// p is kept when F <= 0, then q when G <= 0, then, when F G < 0, the crossing point
// p + F / (F - G) (q - p) with the fourth word of the end that lies outside; a single
// point stays when its distance is <= 0. The points left are written back to the front
// of points; returns their count (0, 1 or 2; 0 ends the clip).
u32 ClipSegment(ClipPoint points[2], const Plane* planes, u32 planeCount);

// Moves the points with height h = normal . p - d <= 0 to the front in their order and
// writes each kept point's h beside it in depths (room for n). Returns the kept count.
u32 KeepPointsBelowPlane(f32* depths, ClipPoint* points, u32 n, const Plane& plane);

// For each point in order, every later point closer than distance (x, y and z) is
// replaced by the last point and its depth and tested again. Returns the new count.
u32 RemoveDuplicatePoints(f32* depths, ClipPoint* points, u32 n, f32 distance);

// KeepPointsBelowPlane, RemoveDuplicatePoints at 1e-4, then, with reduceToFour's low byte
// set and 5 or more points left, SelectFourPoints over the plane's normal with the four
// chosen points and their depths moved to the front (in the order chosen); returns 4 then,
// otherwise the count after merging.
u32 ReduceFacePoints(f32* depths, ClipPoint* points, u32 n, const Plane& plane, u32 reduceToFour);
inline u32 SelectFaceContactPoints(f32* depths, ClipPoint* points, u32 n, const Plane& plane, u32 reduceToFour) {
  return ReduceFacePoints(depths, points, n, plane, reduceToFour);
}

// Chooses four indices of *n points (x, y, z as f32 at the given byte stride) that span
// them across the unit normal: the extremes along a direction in the plane 37 degrees off
// a perpendicular of normal, then the extremes along the line joining them and across it.
// Ties keep the later point; indices may repeat; n = 0 gives four zeros. Sets *n to 4.
void SelectFourPoints(u32 out[4], const void* points, u32* n, u32 stride, const Vector4& normal);

}  // namespace Motion
