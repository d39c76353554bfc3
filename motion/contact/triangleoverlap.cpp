/*
 * Answers whether a triangle touches a box or a capsule without building contacts. The box test
 * hunts for a separating axis and returns false at the first one, while the capsule test returns
 * true at the first kind of touch it finds. Comparisons are made on whole lanes, so the choice of
 * mask decides whether w takes part.
 */
#include "motion/contact/triangleoverlap.h"

#include "motion/contact/closestpoints.h"

namespace Motion {

namespace {

inline __m128 ToAbs(__m128 v) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), v); }
// x, y and z of a all below those of b (strict).
inline bool ToLessXyz(__m128 a, __m128 b) { return (_mm_movemask_ps(_mm_cmplt_ps(a, b)) & 7) == 7; }
inline bool ToAll(__m128 mask) { return _mm_movemask_ps(mask) == 0xF; }
// hx |k.x| + hy |k.y| + hz |k.z| in all lanes.
inline __m128 ToBoxRadius(__m128 k, __m128 h) {
  const __m128 p = _mm_mul_ps(ToAbs(k), h);
  return _mm_add_ps(
      _mm_add_ps(_mm_shuffle_ps(p, p, _MM_SHUFFLE(0, 0, 0, 0)), _mm_shuffle_ps(p, p, _MM_SHUFFLE(1, 1, 1, 1))),
      _mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 2, 2, 2)));
}

}  // namespace

bool TriangleBoxOverlapSimd(const Vector4& vertexA, const Vector4& vertexB, const Vector4& vertexC,
                            const Vector4& halfExtents) {
  const __m128 a = vertexA.Load(), b = vertexB.Load(), c = vertexC.Load(), h = halfExtents.Load();
  const __m128 edges[3] = {_mm_sub_ps(b, a), _mm_sub_ps(c, b), _mm_sub_ps(a, c)};
  const __m128 axes[3] = {_mm_setr_ps(1, 0, 0, 0), _mm_setr_ps(0, 1, 0, 0), _mm_setr_ps(0, 0, 1, 0)};
  for (const __m128 axis : axes) {
    for (const __m128 edge : edges) {
      const __m128 k = CrossLanes(axis, edge);
      const __m128 pa = Dot3Lanes(a, k), pb = Dot3Lanes(b, k), pc = Dot3Lanes(c, k);
      const __m128 least = _mm_min_ps(_mm_min_ps(pa, pb), pc);
      const __m128 most = _mm_max_ps(_mm_max_ps(pa, pb), pc);
      // Distance from the origin to the triangle's interval on this axis, negative when the
      // interval spans the origin. Projections 3, 4 and 5 give max(3, -5) = 3, which separates
      // from a box radius of 2. An edge parallel to the axis makes k zero, and 0 < 0 never
      // separates.
      const __m128 reach = _mm_max_ps(least, _mm_xor_ps(most, _mm_set1_ps(-0.0f)));
      if (ToLessXyz(ToBoxRadius(k, h), reach)) return false;
    }
  }
  // The box's own axes, all three coordinates at once.
  const __m128 least = _mm_min_ps(_mm_min_ps(a, b), c);
  const __m128 most = _mm_max_ps(_mm_max_ps(a, b), c);
  const u32 below = static_cast<u32>(_mm_movemask_ps(_mm_cmplt_ps(most, _mm_xor_ps(h, _mm_set1_ps(-0.0f)))));
  const u32 above = static_cast<u32>(_mm_movemask_ps(_mm_cmplt_ps(h, least)));
  // One separating coordinate is enough here, so any set bit among x, y and z rejects.
  if ((below | above) & 7) return false;
  const __m128 n = CrossLanes(edges[0], edges[1]);
  // The normal can stay unnormalised because both sides grow with its length.
  return ToAll(_mm_cmple_ps(ToAbs(Dot3Lanes(n, a)), ToBoxRadius(n, h)));
}

bool TriangleCapsuleOverlapSimd(const Vector4& vertexA, const Vector4& vertexB, const Vector4& vertexC,
                                const Vector4& p0, const Vector4& D, const Vector4& u, const Vector4& r) {
  const __m128 a = vertexA.Load(), b = vertexB.Load(), c = vertexC.Load();
  const __m128 ab = _mm_sub_ps(b, a), ac = _mm_sub_ps(c, a);
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  const __m128 lengthSquared = Dot3Lanes(D.Load(), D.Load());
  // The segment through the triangle.
  const __m128 p = CrossLanes(u.Load(), ac);
  const __m128 det = Dot3Lanes(ab, p);
  // A zero determinant means the segment runs parallel to the plane or the triangle has no area;
  // the tests below then decide alone.
  if (!ToAll(_mm_cmpeq_ps(det, zero))) {
    const __m128 inverse = _mm_and_ps(_mm_div_ps(one, det), g_XyzMask.Load());
    const __m128 offset = _mm_sub_ps(p0.Load(), a);
    const __m128 s = _mm_mul_ps(Dot3Lanes(offset, p), inverse);
    const __m128 q = CrossLanes(offset, ab);
    const __m128 v = _mm_mul_ps(Dot3Lanes(u.Load(), q), inverse);
    const __m128 t = _mm_mul_ps(Dot3Lanes(ac, q), inverse);
    // s and v are the weights along ab and ac, and t is a distance because u has unit length. The
    // far end is excluded: with length 2 and t = 2, 4 < 4 fails, and the edge or end-point tests
    // pick that touch up.
    if (ToAll(_mm_cmple_ps(zero, s)) && ToAll(_mm_cmple_ps(s, one)) && ToAll(_mm_cmpge_ps(v, zero)) &&
        ToAll(_mm_cmple_ps(_mm_add_ps(s, v), one)) && ToAll(_mm_cmpge_ps(t, zero)) &&
        ToLessXyz(_mm_mul_ps(t, t), lengthSquared))
      return true;
  }
  // Within r of an edge.
  const __m128 rr = _mm_mul_ps(r.Load(), r.Load());
  const Vector4 starts[3] = {vertexA, vertexB, vertexC};
  Vector4 vectors[3];
  vectors[0].Store(ab);
  vectors[1].Store(_mm_sub_ps(c, b));
  vectors[2].Store(_mm_sub_ps(a, c));
  for (u32 k = 0; k < 3; ++k) {
    Vector4 onSegment, onEdge, distanceSquared;
    ClosestPointsSegmentEdge(p0, D, starts[k], vectors[k], &onSegment, &onEdge, &distanceSquared);
    if (ToAll(_mm_cmple_ps(distanceSquared.Load(), rr))) return true;
  }
  // An end point within r above the interior.
  __m128 n = CrossLanes(ab, vectors[1].Load());
  // With zero area this becomes infinity times zero, which is NaN. Comparisons with NaN are false,
  // so inside then ends up false for both end points.
  n = _mm_mul_ps(n, _mm_div_ps(one, _mm_sqrt_ps(Dot3Lanes(n, n))));
  const __m128 ends[2] = {p0.Load(), _mm_add_ps(p0.Load(), D.Load())};
  for (const __m128 end : ends) {
    const __m128 height = Dot3Lanes(_mm_sub_ps(end, a), n);
    const __m128 projection = _mm_sub_ps(end, _mm_mul_ps(n, height));
    bool inside = true;
    // Strict, because a projection lying on an edge needs no answer here: if its end point were
    // within r, the edge loop would have returned already.
    for (u32 k = 0; k < 3 && inside; ++k)
      inside = (_mm_movemask_ps(_mm_cmpgt_ps(
                    Dot3Lanes(_mm_sub_ps(projection, starts[k].Load()), CrossLanes(n, vectors[k].Load())), zero)) &
                7) == 7;
    const __m128 gap = _mm_sub_ps(projection, end);
    if (inside && ToAll(_mm_cmple_ps(Dot3Lanes(gap, gap), rr))) return true;
  }
  return false;
}

}  // namespace Motion
