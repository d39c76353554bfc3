// A box against one triangle: both are made convex hulls on the stack (the library's one
// box hull layout and a two-sided triangle hull over shared constant tables), the
// separating-axis query runs on them and the hull contact builder writes the contacts.
// The box hull's tables serve every box that contact generation treats as a hull.
#pragma once

#include "motion/contact/hullcontacts.h"
#include "motion/shapes/primitives.h"

namespace Motion {

// The box hull: vertices (hx, -hy, hz), (hx, -hy, -hz), (-hx, -hy, -hz), (-hx, -hy, hz),
// (hx, hy, hz), (hx, hy, -hz), (-hx, hy, -hz), (-hx, hy, hz); faces +x, -z, -x, +z, -y,
// +y, each a loop of four; twelve edges. The vertices are followed directly by the faces,
// so the last vertex loads as 16 bytes. Edges 0 to 7 run clockwise around their first
// face, so the box hull takes the A position of the hull queries only (where an edge's
// direction does not matter); a box in the B position needs a feature block of its
// corners.
struct BoxHull {
  f32 vertices[24];
  HullFace faces[6];
  ConvexHull hull;

  explicit BoxHull(const f32 halfExtents[3]);
};

// The triangle hull: vertices a, b, c; face 0 with normal n = unit (b - a) x (c - a) over
// 0, 1, 2 and face 1 with -n over 2, 1, 0; edges (0, 1), (1, 2), (2, 0) between faces 0
// and 1. Zero area leaves the normal NaN: callers check valid().
struct TriangleHull {
  f32 vertices[9];
  HullFace faces[2];
  ConvexHull hull;

  TriangleHull(const f32 a[3], const f32 b[3], const f32 c[3]);
  bool valid() const;
};

// The box (its half extents, placed by boxTransform in the triangle's frame) against the
// triangle a, b, c: the hull query with the box as A (edge query when runEdgeQuery's low
// byte is set), then the hull contact builder. Returns the contacts written (at most
// capacity), in the triangle's frame; none for a triangle of zero area.
u32 CollideBoxTriangle(const BoxShape& box, const Transform& boxTransform, const f32 a[3], const f32 b[3],
                       const f32 c[3], ContactPoint* contacts, u32 capacity, u32 reduceToFour, u32 runEdgeQuery);

}  // namespace Motion
