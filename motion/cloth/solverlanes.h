// Four-lane helpers shared by the processor cloth passes (the solver's own files only):
// one Verlet step of a particle, the estimated length of a vector and the masks the
// passes keep the w lane with. Lengths come from the processor's reciprocal square-root
// estimate (about 12 bits) with 1e-9 added to the squared length, as the passes want
// speed more than the last bits.
#pragma once

#include <xmmintrin.h>

#include "keel/core/types.h"
#include "motion/runtime/math.h"

namespace Motion::ClothLanes {

inline __m128 XyzMask() { return _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1)); }
// x, y and z of a, w of b.
inline __m128 KeepW(__m128 a, __m128 b) {
  const __m128 xyz = XyzMask();
  return _mm_or_ps(_mm_and_ps(xyz, a), _mm_andnot_ps(xyz, b));
}
// The squared length of v's x, y and z in all four lanes.
inline __m128 Square3(__m128 v) { return Dot3Lanes(v, v); }
// 1 / sqrt(square + 1e-9), the estimate, in all four lanes.
inline __m128 InverseLength(__m128 square) { return _mm_rsqrt_ps(_mm_add_ps(square, _mm_set1_ps(1e-9f))); }
// The length as the reciprocal estimate of InverseLength.
inline __m128 Length(__m128 square) { return _mm_rcp_ps(InverseLength(square)); }
// Whether v's w lane is below 0 (a driven or removed particle).
inline bool Driven(const Vector4& v) { return v.w < 0.0f; }

// One Verlet step of particle x with previous position p: the step s = c (x - p + a)
// (a: the scaled gravity step, w 0) cut to the length limit, then x + s, or, for a
// driven particle, the place its target s gives. w of the result is x's. The old x goes
// into *p.
inline void StepParticle(Vector4& x, Vector4& p, const Vector4& target, __m128 c, __m128 a, __m128 limit) {
  const __m128 xv = x.Load();
  __m128 s = _mm_mul_ps(c, _mm_add_ps(_mm_sub_ps(xv, p.Load()), a));
  s = _mm_and_ps(s, XyzMask());
  const __m128 square = _mm_max_ps(Square3(s), _mm_set1_ps(1e-14f));
  const __m128 f = _mm_min_ps(_mm_set1_ps(1.0f), _mm_mul_ps(limit, _mm_rsqrt_ps(square)));
  const __m128 moved = _mm_add_ps(xv, _mm_mul_ps(f, s));
  const bool driven = x.w < 0.0f;
  p.Store(xv);
  x.Store(KeepW(driven ? target.Load() : moved, xv));
}

}  // namespace Motion::ClothLanes
