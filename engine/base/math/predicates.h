// Exact plane predicates: the sign of a 2D orientation and of an in-circle determinant.
// A double evaluation with a forward error bound decides almost every case; when the
// bound cannot vouch for the sign, the determinant is evaluated exactly as a sum of
// non-overlapping doubles (error-free sums and FMA products).
//
// Exact for every input whose coordinates are values of f32 (finite): their differences,
// products and the in-circle's fourth-degree terms are integer multiples of 2^-596 below
// 2^520 in magnitude, so no step overflows and no rounding error falls below the
// smallest subnormal double. Other finite doubles are exact unless their magnitudes
// approach the double range limits.
#pragma once

#include "keel/core/types.h"

namespace mth {

// Points are (x, y) pairs of doubles.
// Positive when a, b, c turn counter-clockwise, negative when clockwise, 0 when collinear.
s32 Orient2dSign(const f64* a, const f64* b, const f64* c);
// Positive when d lies strictly inside the circle through the counter-clockwise a, b, c,
// negative when strictly outside, 0 on it (the sign flips for clockwise a, b, c).
s32 InCircleSign(const f64* a, const f64* b, const f64* c, const f64* d);

}  // namespace mth
