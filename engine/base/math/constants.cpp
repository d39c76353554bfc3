#include "engine/base/math/constants.h"

#include <cmath>

namespace mth {

// Defined in this order: each one is computed from the ones before it.
f32 Pi = 4.0f * std::atan(1.0f);
f32 TwoPi = 2.0f * Pi;
f32 HalfPi = Pi * 0.5f;
f32 InvPi = 1.0f / Pi;
f32 InvTwoPi = 1.0f / TwoPi;
f32 DegToRad = Pi * 0.0055555557f;
f32 RadToDeg = 180.0f / Pi;

const f32 DefaultOrientation[9] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};

}  // namespace mth
