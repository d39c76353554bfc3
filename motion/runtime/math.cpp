#include "motion/runtime/math.h"

#include <cmath>

namespace Motion {

namespace {

Vector4 MakeXyzMask() {
  Vector4 mask;
  mask.Store(_mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1)));
  return mask;
}

__m128 SelectLanes(__m128 a, __m128 b, __m128 c) {
  const __m128 below = _mm_cmplt_ps(a, _mm_setzero_ps());
  return _mm_or_ps(_mm_and_ps(below, c), _mm_andnot_ps(below, b));
}

// Writes x, y and z of a row, leaving its pad lane.
void SetXyz(Vector4& row, f32 x, f32 y, f32 z) {
  row.x = x;
  row.y = y;
  row.z = z;
}

}  // namespace

const Vector4 g_XyzMask = MakeXyzMask();

void Vector4::ClearW() { Store(_mm_and_ps(Load(), g_XyzMask.Load())); }

void Vector4::Select(const Vector4& a, const Vector4& b, const Vector4& c) {
  Store(SelectLanes(a.Load(), b.Load(), c.Load()));
}

Vector4 Select(const Vector4& a, const Vector4& b, const Vector4& c) {
  Vector4 out;
  out.Store(SelectLanes(a.Load(), b.Load(), c.Load()));
  return out;
}

void Vector4::Dot3Splat(const Vector4& a, const Vector4& b, Vector4* out) {
  const __m128 p = _mm_mul_ps(a.Load(), b.Load());
  const __m128 x = _mm_shuffle_ps(p, p, _MM_SHUFFLE(0, 0, 0, 0));
  const __m128 y = _mm_shuffle_ps(p, p, _MM_SHUFFLE(1, 1, 1, 1));
  const __m128 z = _mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 2, 2, 2));
  out->Store(_mm_add_ps(_mm_add_ps(x, y), z));
}

void Vector4::SymmetricProductSum(const Vector4& a, const Vector4& b) {
  const __m128 va = a.Load();
  const __m128 vb = b.Load();
  // a.yzxw x b.zxyw + a.zxyw x b.yzxw: the w lanes give 2 a.w b.w.
  const __m128 ayzx = _mm_shuffle_ps(va, va, _MM_SHUFFLE(3, 0, 2, 1));
  const __m128 azxy = _mm_shuffle_ps(va, va, _MM_SHUFFLE(3, 1, 0, 2));
  const __m128 byzx = _mm_shuffle_ps(vb, vb, _MM_SHUFFLE(3, 0, 2, 1));
  const __m128 bzxy = _mm_shuffle_ps(vb, vb, _MM_SHUFFLE(3, 1, 0, 2));
  Store(_mm_add_ps(_mm_mul_ps(ayzx, bzxy), _mm_mul_ps(azxy, byzx)));
}

void Matrix33::SetMul(const Matrix33& a, const Matrix33& b) {
  f32 m[3][3];
  for (u32 i = 0; i < 3; ++i)
    for (u32 j = 0; j < 3; ++j) m[i][j] = b.At(i, 0) * a.At(0, j) + b.At(i, 1) * a.At(1, j) + b.At(i, 2) * a.At(2, j);
  for (u32 i = 0; i < 3; ++i) SetXyz(Row(i), m[i][0], m[i][1], m[i][2]);
}

void Matrix33::SetMulSimd(const Matrix33& a, const Matrix33& b) {
  const __m128 a0 = a.r0.Load();
  const __m128 a1 = a.r1.Load();
  const __m128 a2 = a.r2.Load();
  __m128 rows[3];
  for (u32 i = 0; i < 3; ++i) {
    const __m128 bi = b.Row(i).Load();
    const __m128 bx = _mm_shuffle_ps(bi, bi, _MM_SHUFFLE(0, 0, 0, 0));
    const __m128 by = _mm_shuffle_ps(bi, bi, _MM_SHUFFLE(1, 1, 1, 1));
    const __m128 bz = _mm_shuffle_ps(bi, bi, _MM_SHUFFLE(2, 2, 2, 2));
    rows[i] = _mm_add_ps(_mm_add_ps(_mm_mul_ps(bx, a0), _mm_mul_ps(by, a1)), _mm_mul_ps(bz, a2));
  }
  for (u32 i = 0; i < 3; ++i) Row(i).Store(rows[i]);
}

void Matrix33::SetMulTransposed(const Matrix33& a, const Matrix33& b) {
  f32 m[3][3];
  for (u32 i = 0; i < 3; ++i)
    for (u32 j = 0; j < 3; ++j) m[i][j] = b.At(i, 0) * a.At(j, 0) + b.At(i, 1) * a.At(j, 1) + b.At(i, 2) * a.At(j, 2);
  for (u32 i = 0; i < 3; ++i) SetXyz(Row(i), m[i][0], m[i][1], m[i][2]);
}

void Matrix33::SetTransposeMul(const Matrix33& a, const Matrix33& b) {
  f32 m[3][3];
  for (u32 i = 0; i < 3; ++i)
    for (u32 j = 0; j < 3; ++j) m[i][j] = b.At(0, i) * a.At(0, j) + b.At(1, i) * a.At(1, j) + b.At(2, i) * a.At(2, j);
  for (u32 i = 0; i < 3; ++i) SetXyz(Row(i), m[i][0], m[i][1], m[i][2]);
}

void Matrix33::SetInverse(const Matrix33& m) {
  f32 c[3][3];
  c[0][0] = m.At(1, 1) * m.At(2, 2) - m.At(1, 2) * m.At(2, 1);
  c[0][1] = m.At(1, 2) * m.At(2, 0) - m.At(1, 0) * m.At(2, 2);
  c[0][2] = m.At(1, 0) * m.At(2, 1) - m.At(1, 1) * m.At(2, 0);
  c[1][0] = m.At(0, 2) * m.At(2, 1) - m.At(0, 1) * m.At(2, 2);
  c[1][1] = m.At(0, 0) * m.At(2, 2) - m.At(0, 2) * m.At(2, 0);
  c[1][2] = m.At(0, 1) * m.At(2, 0) - m.At(0, 0) * m.At(2, 1);
  c[2][0] = m.At(0, 1) * m.At(1, 2) - m.At(0, 2) * m.At(1, 1);
  c[2][1] = m.At(0, 2) * m.At(1, 0) - m.At(0, 0) * m.At(1, 2);
  c[2][2] = m.At(0, 0) * m.At(1, 1) - m.At(0, 1) * m.At(1, 0);
  const f32 det = m.At(0, 0) * c[0][0] + m.At(0, 1) * c[0][1] + m.At(0, 2) * c[0][2];
  f32 scale = 1.0f;
  if (std::fabs(det - 1.0f) > 1e-6f) {
    scale = 1.0f / det;
    // A singular matrix has no inverse: the zero matrix rather than infinities.
    if (det == 0.0f || !std::isfinite(scale)) scale = 0.0f;
  }
  for (u32 i = 0; i < 3; ++i) SetXyz(Row(i), c[0][i] * scale, c[1][i] * scale, c[2][i] * scale);
}

void Matrix33::SetFromAxisAngle(const Vector4& axis, f32 angle) {
  const f32 s = std::sin(angle * 0.5f);
  const f32 w = std::cos(angle * 0.5f);
  const f32 x = axis.x * s;
  const f32 y = axis.y * s;
  const f32 z = axis.z * s;
  SetXyz(r0, 1.0f - (2 * z * z + 2 * y * y), 2 * x * y + 2 * w * z, 2 * x * z - 2 * w * y);
  SetXyz(r1, 2 * x * y - 2 * w * z, 1.0f - (2 * z * z + 2 * x * x), 2 * y * z + 2 * w * x);
  SetXyz(r2, 2 * x * z + 2 * w * y, 2 * y * z - 2 * w * x, 1.0f - (2 * y * y + 2 * x * x));
}

void Quaternion::SetFromMatrix33(const Matrix33& m) {
  const f32 candidates[4] = {
      m.At(0, 0) + m.At(1, 1) + m.At(2, 2),  // w
      m.At(0, 0) - m.At(1, 1) - m.At(2, 2),  // x
      m.At(1, 1) - m.At(0, 0) - m.At(2, 2),  // y
      m.At(2, 2) - m.At(0, 0) - m.At(1, 1),  // z
  };
  u32 best = 0;
  for (u32 i = 1; i < 4; ++i)
    if (candidates[i] > candidates[best]) best = i;
  const f32 s = std::sqrt(candidates[best] + 1.0f) * 0.5f;
  const f32 r = 0.25f / s;
  switch (best) {
    case 0:
      v.w = s;
      v.x = (m.At(1, 2) - m.At(2, 1)) * r;
      v.y = (m.At(2, 0) - m.At(0, 2)) * r;
      v.z = (m.At(0, 1) - m.At(1, 0)) * r;
      break;
    case 1:
      v.x = s;
      v.w = (m.At(1, 2) - m.At(2, 1)) * r;
      v.y = (m.At(1, 0) + m.At(0, 1)) * r;
      v.z = (m.At(2, 0) + m.At(0, 2)) * r;
      break;
    case 2:
      v.y = s;
      v.w = (m.At(2, 0) - m.At(0, 2)) * r;
      v.x = (m.At(1, 0) + m.At(0, 1)) * r;
      v.z = (m.At(2, 1) + m.At(1, 2)) * r;
      break;
    default:
      v.z = s;
      v.w = (m.At(0, 1) - m.At(1, 0)) * r;
      v.x = (m.At(2, 0) + m.At(0, 2)) * r;
      v.y = (m.At(2, 1) + m.At(1, 2)) * r;
      break;
  }
}

void Transform::Compose(const Transform& a, const Transform& b) {
  const Vector4 t = b.translation;
  Matrix33 rotationOfA = a.rotation;
  const Vector4 translationOfA = a.translation;
  rotation.SetMulSimd(rotationOfA, b.rotation);
  // b's translation as a row vector times a's rotation, plus a's translation.
  const __m128 moved = _mm_add_ps(
      _mm_add_ps(_mm_mul_ps(_mm_set1_ps(t.x), rotationOfA.r0.Load()), _mm_mul_ps(_mm_set1_ps(t.y), rotationOfA.r1.Load())),
      _mm_mul_ps(_mm_set1_ps(t.z), rotationOfA.r2.Load()));
  translation.Store(_mm_add_ps(moved, translationOfA.Load()));
}

void Transform::Compose(const Transform& a) {
  const Transform self = *this;
  Compose(a, self);
}

void Transform::CopyFrom(const Transform& t) {
  for (u32 i = 0; i < 3; ++i) SetXyz(rotation.Row(i), t.rotation.At(i, 0), t.rotation.At(i, 1), t.rotation.At(i, 2));
  SetXyz(translation, t.translation.x, t.translation.y, t.translation.z);
}

void Transform::SetIdentity() {
  SetXyz(rotation.r0, 1.0f, 0.0f, 0.0f);
  SetXyz(rotation.r1, 0.0f, 1.0f, 0.0f);
  SetXyz(rotation.r2, 0.0f, 0.0f, 1.0f);
  SetXyz(translation, 0.0f, 0.0f, 0.0f);
}

}  // namespace Motion
