// The triangle record of the sphere and capsule contact code, and the segment-triangle
// test: does a segment pass through a triangle (widened at its edges by a tolerance), and
// how far along the segment?
#pragma once

#include "motion/runtime/math.h"

namespace Motion {

// A triangle as the contact code reads it: its vertices, its edge vectors b - a, c - b,
// a - c, its unit normal (the direction of (b - a) x (c - b)) and the edge tolerance in
// all lanes (the capsule routines use 1e-5).
struct ContactTriangle {
  Vector4 a, b, c;
  Vector4 edges[3];
  Vector4 normal;
  Vector4 tolerance;
};

// Moller-Trumbore with the segment's unit direction: the barycentric coordinates may pass
// the edges by the tolerance. t (the distance along the segment, w 0) is written whenever
// the crossing is computed. True when 0 <= t and t^2 <= d . d: the crossing lies within
// the segment from origin to origin + displacement. False for a segment parallel to the
// plane (determinant exactly 0).
bool SegmentTriangleIntersect(const ContactTriangle& triangle, const Vector4& origin, const Vector4& displacement,
                              Vector4* t);

}  // namespace Motion
