// The closest points of two segments Q1 + s d1 and Q2 + t d2 as their parameters, both
// clamped to [0, 1]. The box edge contact, the capsule routines and the segment-edge
// points of the triangle contacts share it. Pure function: any thread.
#pragma once

#include "motion/runtime/math.h"

namespace Motion {

// The first segment must have non-zero length (d1 . d1 > 0). Lines whose cross term
// |d1.d1 d2.d2 - (d1.d2)^2| is at most 1e-5 d1.d1 count as parallel, and s is then 0
// unless clamping moves it; divisions happen only once the parameters are clamped.
void ClosestPointsSegmentSegment(const Vector4& start1, const Vector4& vector1, const Vector4& start2,
                                 const Vector4& vector2, f32* s, f32* t);

}  // namespace Motion
