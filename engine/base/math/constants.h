// Angle constants of the math library in single precision, computed once while the
// program's statics are initialised: pi from 4 * atan(1), the others from pi.
#pragma once

#include "keel/core/types.h"

namespace mth {

extern f32 Pi;        // 4 * atan(1)
extern f32 TwoPi;     // 2 * pi
extern f32 HalfPi;    // pi / 2
extern f32 InvPi;     // 1 / pi
extern f32 InvTwoPi;  // 1 / (2 * pi)
extern f32 DegToRad;  // pi * 0.0055555557 (one 180th in single precision), not pi / 180
extern f32 RadToDeg;  // 180 / pi

// The shared default orientation: three rows of three floats, the identity.
extern const f32 DefaultOrientation[9];

}  // namespace mth
