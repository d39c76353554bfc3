/*
 * Compares directions by the squared dot product over the product of squared lengths, which needs
 * no square root; squaring loses the sign, so both tests read it from the dot product.
 */
#include "tovar/dynamic/patchgeometry.h"

#include <cmath>

#include "tovar/types/navtypes.h"

namespace Tovar {
namespace {

bool NearZero(const Vector4& v) {
  constexpr f32 kLimit = 1e-6f;
  return std::fabs(v.x) <= kLimit && std::fabs(v.y) <= kLimit && std::fabs(v.z) <= kLimit && std::fabs(v.w) <= kLimit;
}

f32 Dot4(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

}  // namespace

f32 SignedCos2(const Vector4& a, const Vector4& b) {
  if (NearZero(a) || NearZero(b)) return 0.0f;
  const f32 d = Dot4(a, b);
  const f32 lengths = Dot4(a, a) * Dot4(b, b);
  // Components just above the limit can square to 0 in floats.
  if (lengths <= 0.0f) return 0.0f;
  const f32 c2 = d * d / lengths;
  // (1,0,0,0) against (-1,1,0,0) has d = -1 and lengths = 2, giving -0.5.
  return d < 0.0f ? -c2 : c2;
}

bool AreNearlyOpposite(const Vector4& a, const Vector4& b, f32 tolerance) {
  const f32 d = Dot4(a, b);
  // Negated so that a NaN fails too; a zero vector gives 0 and leaves before the division.
  if (!(d < 0.0f)) return false;
  return std::fabs(d * d / (Dot4(a, a) * Dot4(b, b)) - 1.0f) <= tolerance;
}

}  // namespace Tovar
