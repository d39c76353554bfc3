// The library's four-float vectors and row-vector matrices, computed four lanes at a time
// (SSE2): a point p maps to p.x row 0 + p.y row 1 + p.z row 2 + row 3. Square roots and
// reciprocals are processor estimates refined by Newton steps. The meshes, links and
// searches depend on these exact results, so the library keeps its own helpers and
// tolerances beside the engine's.
#pragma once

#include <emmintrin.h>

#include "tovar/types/navtypes.h"

namespace Tovar {

inline __m128 Load(const Vector4& v) { return _mm_load_ps(&v.x); }
inline Vector4 Store(__m128 m) {
  Vector4 v;
  _mm_store_ps(&v.x, m);
  return v;
}

inline Vector4 Add(const Vector4& a, const Vector4& b) { return Store(_mm_add_ps(Load(a), Load(b))); }
inline Vector4 Subtract(const Vector4& a, const Vector4& b) { return Store(_mm_sub_ps(Load(a), Load(b))); }
inline Vector4 Scale(const Vector4& a, f32 s) { return Store(_mm_mul_ps(Load(a), _mm_set1_ps(s))); }
// a + b x s.
inline Vector4 MultiplyAdd(const Vector4& a, const Vector4& b, f32 s) {
  return Store(_mm_add_ps(Load(a), _mm_mul_ps(Load(b), _mm_set1_ps(s))));
}

// The sum of the four lanes' products, in every lane.
inline __m128 Dot4(__m128 a, __m128 b) {
  __m128 m = _mm_mul_ps(a, b);
  m = _mm_add_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_add_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
}
inline f32 Dot(const Vector4& a, const Vector4& b) { return _mm_cvtss_f32(Dot4(Load(a), Load(b))); }
inline f32 LengthSquared(const Vector4& a) { return Dot(a, a); }
// w is 0.
Vector4 Cross(const Vector4& a, const Vector4& b);
// a / |a| with the reciprocal square root refined by one Newton step; a zero vector gives
// not-a-number lanes.
Vector4 Normalize(const Vector4& a);
// As Normalize when the squared length is positive, else a unchanged.
Vector4 NormalizeSafe(const Vector4& a);
void NormalizeSafeInPlace(Vector4& a);
// Every lane within 0.000001.
bool NearlyEqual(const Vector4& a, const Vector4& b);
// True when all four lanes are 0 (a direction with no frame).
bool IsZero(const Vector4& a);

extern const Matrix44 kIdentityMatrix;
extern const Matrix44 kZeroMatrix;

// The point moved by the matrix, w = 0.
Vector4 TransformPoint(const Matrix44& m, const Vector4& p);
// The direction turned by the matrix's axes (no translation), w = 0.
Vector4 TransformDirection(const Matrix44& m, const Vector4& v);
// v.x row 0 + v.y row 1 + v.z row 2 with the rows' w lanes.
Vector4 TransformDirectionW(const Matrix44& m, const Vector4& v);
// The inverse by cofactors, the determinant's reciprocal an estimate refined by two Newton
// steps. False (out untouched) when the determinant is 0 or not finite.
bool Inverse(const Matrix44& m, Matrix44* out);
// a becomes b applied first, then a: row i = sum over j of b[i][j] x row j of a.
void Multiply(Matrix44& a, const Matrix44& b);
// Rotation about the axis (used as given, not normalised) by the angle in radians.
Matrix44 AxisAngle(const Vector4& axis, f32 angle);
// Rows 0-2 an orthonormal frame whose row 1 is the normalised direction and row 2 leans
// to up ((0, 0, 1) by default); a unit direction whose z matches up's (within 0.0001) takes a
// tilted up instead. A zero direction is taken as (0, 0, -1).
Matrix44 BuildFrame(const Vector4& direction, const Vector4& up = {0.0f, 0.0f, 1.0f, 0.0f});

}  // namespace Tovar
