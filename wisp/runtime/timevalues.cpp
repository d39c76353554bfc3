/*
 * Converts to an integer by taking the double apart into sign, exponent and fraction, and back by
 * joining two 32-bit halves; neither direction keeps any state.
 */
#include "wisp/runtime/timevalues.h"

#include <bit>

namespace Wisp {

s64 DoubleToInt64(const double* x) {
  const u64 bits = std::bit_cast<u64>(*x);
  const bool negative = bits >> 63;
  const s32 field = static_cast<s32>((bits >> 52) & 0x7FF);
  const u64 fraction = bits & ((u64(1) << 52) - 1);
  if (field == 0x7FF && fraction) return 0;  // NaN
  const s32 e = field - 1023;
  if (e > 46) return negative ? static_cast<s64>(u64(1) << 63) : static_cast<s64>((u64(1) << 63) - 1);
  if (e < 0) return 0;  // zeros, subnormals and |x| < 1
  // Puts back the implicit leading 1 and shifts the fractional bits out: 5.75 has e = 2, so a
  // shift by 50 leaves 5, and -5.75 gives -5.
  const u64 magnitude = (fraction | u64(1) << 52) >> (52 - e);
  return negative ? -static_cast<s64>(magnitude) : static_cast<s64>(magnitude);
}

double Int64ToDouble(const s64* v) {
  const bool negative = *v < 0;
  // The magnitude in unsigned arithmetic: the most negative value has no signed one.
  const u64 magnitude = negative ? u64(0) - static_cast<u64>(*v) : static_cast<u64>(*v);
  // Both halves convert exactly, so only the addition can round.
  const double value = static_cast<double>(static_cast<u32>(magnitude >> 32)) * 4294967296.0 +
                       static_cast<double>(static_cast<u32>(magnitude));
  return negative ? -value : value;
}

}  // namespace Wisp
