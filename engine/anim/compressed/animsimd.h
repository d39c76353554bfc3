// SSE2 helpers shared by the channel decoders and the pose kernels: lane selects, the refined
// reciprocal, linear blends and the polynomial spherical interpolation of quaternions in SoA form.
#pragma once

#include <emmintrin.h>

namespace anim {
namespace simd {

inline __m128 Select(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }

// Reciprocal estimate refined by one Newton step: r + r * (1 - r * d).
inline __m128 RcpNewton(__m128 d) {
  const __m128 r = _mm_rcp_ps(d);
  return _mm_add_ps(r, _mm_mul_ps(r, _mm_sub_ps(_mm_set1_ps(1.0f), _mm_mul_ps(r, d))));
}

inline __m128 Lerp(__m128 p, __m128 q, __m128 t) {
  return _mm_add_ps(_mm_mul_ps(q, t), _mm_mul_ps(p, _mm_sub_ps(_mm_set1_ps(1.0f), t)));
}

// Polynomial sine: u (1 + u^2 (-1/6 + u^2 (… + u^2 2.7526e-6))).
inline __m128 PolySin(__m128 u) {
  const __m128 u2 = _mm_mul_ps(u, u);
  __m128 p = _mm_add_ps(_mm_set1_ps(-1.98409e-04f), _mm_mul_ps(u2, _mm_set1_ps(2.7526e-06f)));
  p = _mm_add_ps(_mm_set1_ps(0.0083333319f), _mm_mul_ps(u2, p));
  p = _mm_add_ps(_mm_set1_ps(-0.16666667f), _mm_mul_ps(u2, p));
  p = _mm_add_ps(_mm_set1_ps(1.0f), _mm_mul_ps(u2, p));
  return _mm_mul_ps(u, p);
}

// Spherical interpolation from P to Q by t with polynomial acos and sin, linear above a dot
// product of 0.999 after the sign flip; not normalised.
inline void SlerpLanes(const __m128 p[4], const __m128 q[4], __m128 t, __m128 out[4]) {
  const __m128 one = _mm_set1_ps(1.0f);
  __m128 d = _mm_mul_ps(p[0], q[0]);
  d = _mm_add_ps(d, _mm_mul_ps(p[1], q[1]));
  d = _mm_add_ps(d, _mm_mul_ps(p[2], q[2]));
  d = _mm_add_ps(d, _mm_mul_ps(p[3], q[3]));
  const __m128 negative = _mm_cmplt_ps(d, _mm_setzero_ps());
  const __m128 s = Select(negative, _mm_set1_ps(-1.0f), one);
  d = _mm_mul_ps(s, d);
  const __m128 linear = _mm_cmpgt_ps(d, _mm_set1_ps(0.999f));
  const __m128 r = _mm_rsqrt_ps(_mm_sub_ps(one, d));
  const __m128 root = _mm_sub_ps(r, _mm_mul_ps(r, d));
  const __m128 d2 = _mm_mul_ps(d, d);
  const __m128 d4 = _mm_mul_ps(d2, d2);
  __m128 poly = _mm_sub_ps(_mm_set1_ps(1.5707963f), _mm_mul_ps(_mm_set1_ps(0.2145988f), d));
  poly = _mm_add_ps(poly, _mm_mul_ps(_mm_set1_ps(0.08897899f), d2));
  poly = _mm_sub_ps(poly, _mm_mul_ps(_mm_set1_ps(0.050174303f), d4));
  const __m128 theta = _mm_mul_ps(root, poly);
  const __m128 invSin = RcpNewton(PolySin(theta));
  const __m128 oneMinusT = _mm_sub_ps(one, t);
  const __m128 wp = Select(linear, oneMinusT, _mm_mul_ps(PolySin(_mm_mul_ps(oneMinusT, theta)), invSin));
  const __m128 wq = Select(linear, t, _mm_mul_ps(PolySin(_mm_mul_ps(t, theta)), invSin));
  const __m128 swp = _mm_mul_ps(s, wp);
  for (u32 i = 0; i < 4; ++i) out[i] = _mm_add_ps(_mm_mul_ps(swp, p[i]), _mm_mul_ps(wq, q[i]));
}

}  // namespace simd
}  // namespace anim
