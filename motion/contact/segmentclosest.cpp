/*
 * Finds the closest points of two segments by solving for the unbounded lines first and then
 * clamping. The first parameter is clamped while still a fraction, which fixes the numerator and
 * denominator of the second; if the second then leaves its range, it is clamped and the first is
 * solved again for that end.
 */
#include "motion/contact/segmentclosest.h"

#include <cmath>

namespace Motion {

namespace {

// Lines are parallel when the determinant is within this factor of the first segment's d . d.
constexpr f32 kSegmentParallel = 1e-5f;

inline f32 SegmentDot(__m128 a, __m128 b) { return _mm_cvtss_f32(Dot3Lanes(a, b)); }

// numerator / a clamped to [0, 1], the bounds tested before dividing.
inline f32 ClampedRatio(f32 numerator, f32 a) {
  if (numerator < 0.0f) return 0.0f;
  if (numerator > a) return 1.0f;
  return numerator / a;
}

}  // namespace

void ClosestPointsSegmentSegment(const Vector4& start1, const Vector4& vector1, const Vector4& start2,
                                 const Vector4& vector2, f32* s, f32* t) {
  const __m128 d1 = vector1.Load(), d2 = vector2.Load();
  const __m128 r = _mm_sub_ps(start1.Load(), start2.Load());
  const f32 a = SegmentDot(d1, d1), e = SegmentDot(d2, d2), b = SegmentDot(d1, d2);
  const f32 c = SegmentDot(d1, r), f = SegmentDot(d2, r);
  const f32 denominator = a * e - b * b;
  f32 sNumerator, tNumerator, tDenominator;
  bool parallel = false;
  // Parallel lines have no unique closest pair, so s is pinned to 0 and t comes from projecting
  // start1 onto the second line.
  if (std::fabs(denominator) <= kSegmentParallel * a) {
    parallel = true;
    sNumerator = 0.0f;
    tNumerator = f;
    tDenominator = e;
  } else {
    sNumerator = b * f - c * e;
    if (sNumerator < 0.0f) {
      sNumerator = 0.0f;
      tNumerator = f;
      tDenominator = e;
    } else if (sNumerator > denominator) {
      sNumerator = denominator;
      tNumerator = f + b;
      tDenominator = e;
    } else {
      tNumerator = a * f - b * c;
      tDenominator = denominator;
    }
  }
  // Clamping t makes the earlier s stale, so it is recomputed for the chosen end. With a = 4, b =
  // 0, c = -6, e = 4 and f = -2, s is first held at 1, tNumerator is -2, t becomes 0, and s is 6/4
  // clamped to 1.
  if (tNumerator < 0.0f) {
    *t = 0.0f;
    *s = ClampedRatio(-c, a);
  } else if (tNumerator > tDenominator) {
    *t = 1.0f;
    *s = ClampedRatio(b - c, a);
  } else {
    *t = tNumerator / tDenominator;
    *s = parallel ? 0.0f : sNumerator / denominator;
  }
}

}  // namespace Motion
