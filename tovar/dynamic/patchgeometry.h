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

}  // namespace Tovar
