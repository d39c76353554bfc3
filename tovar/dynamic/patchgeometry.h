// Direction tests of the run-time patching.
#pragma once

#include "keel/core/types.h"

namespace Tovar {

struct Vector4;

// The squared cosine of the angle between a and b with the sign of their dot product
// (all four components); 0 when either vector is zero within 1e-6 in every component.
// Directions count as parallel above kParallelCos2 (within about 5.7 degrees, same
// sense) and as collinear when the absolute value is above it.
f32 SignedCos2(const Vector4& a, const Vector4& b);
inline constexpr f32 kParallelCos2 = 0.990135587f;

// Whether a and b point in nearly opposite directions: their dot product (all four
// components) is negative and its square differs from the product of their squared
// lengths by at most tolerance times that product (0.0012 is about two degrees from
// straight). Zero or not-a-number vectors answer false.
bool AreNearlyOpposite(const Vector4& a, const Vector4& b, f32 tolerance);

}  // namespace Tovar
