// The geometric predicates the meshes, links, searches and patching share, each with its
// own tolerances (most of them 0.000001; the box tests allow 0.0001). "2D" predicates work
// in x and y only. No predicate allocates.
#pragma once

#include "tovar/geometry/vectormath.h"

namespace Tovar {

// Squared distance from P to segment A-B; t (may be null) the clamped parameter along it
// and closest (may be null) the nearest point.
f32 PointSegmentDistanceSq(const Vector4& p, const Vector4& a, const Vector4& b, f32* t = nullptr,
                           Vector4* closest = nullptr);
// The point of A-B nearest P, measured in x, y, z; w is interpolated too.
Vector4 ClosestPointOnSegment(const Vector4& p, const Vector4& a, const Vector4& b);
// Squared distance between A-B and C-D with the parameters of the closest points.
f32 SegmentSegmentDistanceSq(const Vector4& a, const Vector4& b, const Vector4& c, const Vector4& d, f32* s = nullptr,
                             f32* t = nullptr);
// Squared distance from P to the triangle. A degenerate triangle gives 999900032.0 when
// rejectDegenerate is set, else the distance to its point or longest edge.
f32 PointTriangleDistanceSq(const Vector4& p, const Vector4& v0, const Vector4& v1, const Vector4& v2,
                            bool rejectDegenerate);
// P inside triangle A, B, C (barycentric, widened by the tolerance).
bool PointInTriangle(const Vector4& a, const Vector4& b, const Vector4& c, const Vector4& p, f32 tolerance);
// The ray O + t D against the triangle with normal N; rejectBackface refuses rays along
// the normal. t >= 0 on a hit.
bool RayTriangle(const Vector4& o, const Vector4& d, const Vector4& a, const Vector4& b, const Vector4& c,
                 const Vector4& n, bool rejectBackface, f32* t);
// Where the line O + t D meets the plane (either side of O).
bool RayPlane(const Vector4& o, const Vector4& d, const Vector4& q, const Vector4& n, Vector4* point);
// The parameter of the plane along A-B; within 0.0001 of an end it snaps to it.
bool SegmentPlaneParameter(const Vector4& a, const Vector4& b, const Vector4& p, const Vector4& n, f32* t);
// A-B crosses C-D (ends count); s along A-B, t along C-D. Parallel segments never cross.
bool SegmentIntersect2D(const Vector4& a, const Vector4& b, const Vector4& c, const Vector4& d, f32* s = nullptr,
                        f32* t = nullptr);
// The crossing point of A-B and C-D.
bool SegmentIntersectPoint2D(const Vector4& a, const Vector4& b, const Vector4& c, const Vector4& d, Vector4* point);
// The crossing point of the lines, A + (B - A) x s x scale.
bool LineIntersect2D(const Vector4& a, const Vector4& b, const Vector4& c, const Vector4& d, f32 scale,
                     Vector4* point);
// The ray P + r e (r >= 0) against segment A-B; result: the segment's parameter (on one
// line: how far along the ray the farther end lies, over |e|^2).
bool RaySegment2D(const Vector4& p, const Vector4& e, const Vector4& a, const Vector4& b, f32* result = nullptr);
bool SegmentOverlapsAxisAlignedBox(const Vector4& a, const Vector4& b, const Vector4& minimum, const Vector4& maximum);
bool SegmentOverlapsOrientedBox(const Vector4& a, const Vector4& b, const OrientedBox& box);
bool TriangleOverlapsAxisAlignedBox(const Vector4& v0, const Vector4& v1, const Vector4& v2, const Vector4& minimum,
                                    const Vector4& maximum);
bool TriangleOverlapsOrientedBox(const Vector4& v0, const Vector4& v1, const Vector4& v2, const OrientedBox& box);
bool OrientedBoxesOverlap(const OrientedBox& a, const OrientedBox& b);

}  // namespace Tovar
