// The closest point of an axis-aligned ellipse x^2/a^2 + y^2/b^2 = 1 to a point of its
// plane, and the ellipse's outward normal: the cloth's collision code and the spherical
// joint's elliptical swing cone both use them.
#pragma once

#include "keel/core/types.h"

namespace Motion {

// The point (x, y) of the ellipse with half-axes a (first coordinate) and b (second
// coordinate), both positive, that lies closest to (px, py). Points within 1e-4 of an
// axis are solved in closed form; the others by Newton's method on the Lagrange
// parameter (at most 19 steps, stopping once the residual is below 1e-4).
void ClosestPointOnEllipse(f32 px, f32 py, f32 a, f32 b, f32* x, f32* y);

// The same under the name the joint code's elliptical limit uses: (x, y) against the
// ellipse of half-axes a and b, the answer in *outX, *outY.
inline void EllipseClosestPoint(f32 x, f32 y, f32 a, f32 b, f32* outX, f32* outY) {
  ClosestPointOnEllipse(x, y, a, b, outX, outY);
}

// The unit outward normal of that ellipse at its point (x, y): (x, y a^2 / b^2)
// normalized; (1, 0) for a zero vector.
void EllipseNormal(f32 a, f32 b, f32 x, f32 y, f32* nx, f32* ny);

}  // namespace Motion
