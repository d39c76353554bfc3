// Script numbers (doubles) to and from the signed 64-bit millisecond counts of the host's
// clock and local-time calls, computed on the raw bits of the double.
#pragma once

#include "keel/core/types.h"

namespace Wisp {

// Truncated toward zero; 0 for zeros, NaN and |x| < 1. Magnitudes of 2^47 and above
// (infinities included) saturate to 0x7FFFFFFFFFFFFFFF or 0x8000000000000000 by the sign:
// larger values never reach the host.
s64 DoubleToInt64(const double* x);
// The value rounded to the nearest double.
double Int64ToDouble(const s64* v);

}  // namespace Wisp
