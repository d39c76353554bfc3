/*
 * Finds where a segment crosses a triangle by testing the two barycentric coordinates in turn,
 * writing the distance only once both pass; each scalar is repeated across lanes, so the branches
 * read movemasks.
 */
#include "motion/contact/segmenttriangle.h"

namespace Motion {

bool SegmentTriangleIntersect(const ContactTriangle& triangle, const Vector4& origin, const Vector4& displacement,
                              Vector4* t) {
  const __m128 d = displacement.Load();
  const __m128 lengthSquared = Dot3Lanes(d, d);
  const __m128 u = _mm_div_ps(d, _mm_sqrt_ps(lengthSquared));
  const __m128 a = triangle.a.Load();
  const __m128 e1 = _mm_sub_ps(triangle.b.Load(), a);
  const __m128 e2 = _mm_sub_ps(triangle.c.Load(), a);
  const __m128 p = CrossLanes(u, e2);
  const __m128 det = Dot3Lanes(p, e1);
  if (_mm_movemask_ps(_mm_cmpeq_ps(det, _mm_setzero_ps())) == 0xF) return false;
  // Clearing w here gives s, v and distance a w of 0. The last test needs all four lanes, and a 0
  // passes both of its comparisons.
  const __m128 inverse = _mm_and_ps(_mm_div_ps(_mm_set1_ps(1.0f), det), g_XyzMask.Load());
  const __m128 l = triangle.tolerance.Load();
  const __m128 onePlus = _mm_add_ps(_mm_set1_ps(1.0f), l);
  const __m128 negative = _mm_xor_ps(l, _mm_set1_ps(-0.0f));
  const __m128 offset = _mm_sub_ps(origin.Load(), a);
  const __m128 s = _mm_mul_ps(Dot3Lanes(offset, p), inverse);
  if ((_mm_movemask_ps(_mm_cmplt_ps(s, negative)) & 7) == 7 || (_mm_movemask_ps(_mm_cmplt_ps(onePlus, s)) & 7) == 7)
    return false;
  const __m128 q = CrossLanes(offset, e1);
  const __m128 v = _mm_mul_ps(Dot3Lanes(q, u), inverse);
  if ((_mm_movemask_ps(_mm_cmplt_ps(v, negative)) & 7) == 7 ||
      (_mm_movemask_ps(_mm_cmplt_ps(onePlus, _mm_add_ps(s, v))) & 7) == 7)
    return false;
  const __m128 distance = _mm_mul_ps(Dot3Lanes(e2, q), inverse);
  t->Store(distance);
  // A zero displacement makes u NaN. The rejections above let NaN through, and these comparisons,
  // false on NaN, return false after t was written.
  return _mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(_mm_setzero_ps(), distance),
                                    _mm_cmple_ps(_mm_mul_ps(distance, distance), lengthSquared))) == 0xF;
}

}  // namespace Motion
