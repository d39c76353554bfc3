// Register-level arithmetic of the row passes: splats, dot products by lane shuffles
// and adds, and the products of a row matrix (three slots) with a vector. Kept inline
// so the passes' loops stay in registers.
#pragma once

#include <emmintrin.h>

#include "motion/runtime/math.h"

namespace Motion::RowLanes {

inline __m128 SplatLane0(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 0)); }
inline __m128 SplatLane3(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3)); }
inline __m128 ClearLane3(__m128 v) { return _mm_and_ps(v, g_XyzMask.Load()); }
inline f32 Lane0(__m128 v) { return _mm_cvtss_f32(v); }

// a.x b.x + a.y b.y + a.z b.z in all four lanes.
inline __m128 Dot3(__m128 a, __m128 b) {
  const __m128 p = _mm_mul_ps(a, b);
  return _mm_add_ps(
      _mm_add_ps(_mm_shuffle_ps(p, p, _MM_SHUFFLE(0, 0, 0, 0)), _mm_shuffle_ps(p, p, _MM_SHUFFLE(1, 1, 1, 1))),
      _mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 2, 2, 2)));
}

// (m.r0 . x, m.r1 . x, m.r2 . x, 0).
inline __m128 MulRows(const Matrix33& m, __m128 x) {
  __m128 p0 = _mm_mul_ps(m.r0.Load(), x);
  __m128 p1 = _mm_mul_ps(m.r1.Load(), x);
  __m128 p2 = _mm_mul_ps(m.r2.Load(), x);
  __m128 p3 = _mm_setzero_ps();
  _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
  return _mm_add_ps(_mm_add_ps(p0, p1), p2);
}

// x.x m.r0 + x.y m.r1 + x.z m.r2: the transposed matrix applied to x.
inline __m128 MulTransposed(const Matrix33& m, __m128 x) {
  const __m128 sum = _mm_add_ps(_mm_mul_ps(_mm_shuffle_ps(x, x, _MM_SHUFFLE(0, 0, 0, 0)), m.r0.Load()),
                                _mm_mul_ps(_mm_shuffle_ps(x, x, _MM_SHUFFLE(1, 1, 1, 1)), m.r1.Load()));
  return _mm_add_ps(sum, _mm_mul_ps(_mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 2, 2, 2)), m.r2.Load()));
}

// The three columns of m as rows (fourth lanes 0).
inline void Columns(const Matrix33& m, __m128 columns[3]) {
  __m128 c0 = m.r0.Load();
  __m128 c1 = m.r1.Load();
  __m128 c2 = m.r2.Load();
  __m128 c3 = _mm_setzero_ps();
  _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
  columns[0] = c0;
  columns[1] = c1;
  columns[2] = c2;
}

// k += c^T inertia c (rows of the 3 x 3 product; c^T x = MulTransposed(c, x)): the
// effective mass a body adds to a three-dimensional row whose angular parts are the
// columns of c.
inline void AddSandwich(const Matrix33& c, const Matrix33& inertia, __m128 k[3]) {
  Matrix33 product;  // inertia c, row by row
  product.r0.Store(MulTransposed(c, inertia.r0.Load()));
  product.r1.Store(MulTransposed(c, inertia.r1.Load()));
  product.r2.Store(MulTransposed(c, inertia.r2.Load()));
  __m128 columns[3];
  Columns(c, columns);
  for (u32 i = 0; i < 3; ++i) k[i] = _mm_add_ps(k[i], MulTransposed(product, columns[i]));
}

// k += mass c^T c.
inline void AddScaledGram(const Matrix33& c, __m128 mass, __m128 k[3]) {
  __m128 columns[3];
  Columns(c, columns);
  for (u32 i = 0; i < 3; ++i) k[i] = _mm_add_ps(k[i], _mm_mul_ps(mass, MulTransposed(c, columns[i])));
}

// Clamps every lane of v to [-bound, +bound].
inline __m128 ClampSymmetric(__m128 v, __m128 bound) {
  return _mm_min_ps(_mm_max_ps(v, _mm_sub_ps(_mm_setzero_ps(), bound)), bound);
}

}  // namespace Motion::RowLanes
