// The physics library's math types, built for four-lane SSE registers: a four-float
// vector, a 3 x 3 matrix of three such rows, a quaternion and a rigid transform. Row
// convention: a local point p maps to p.x r0 + p.y r1 + p.z r2 + t. The w lane of a
// three-dimensional quantity is a pad lane that nothing relies on unless an operation
// says so; the XYZ mask clears it.
#pragma once

#include <emmintrin.h>

#include "keel/core/types.h"

namespace Motion {

struct Matrix33;
struct Transform;

// Register helpers that the collision code inlines into its loops.
// cross(a, b) from the (y, z, x) and (z, x, y) rotations of each; w = a.w b.w - a.w b.w.
inline __m128 CrossLanes(__m128 a, __m128 b) {
  const __m128 ayzx = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 0, 2, 1));
  const __m128 azxy = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 1, 0, 2));
  const __m128 byzx = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 0, 2, 1));
  const __m128 bzxy = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 1, 0, 2));
  return _mm_sub_ps(_mm_mul_ps(ayzx, bzxy), _mm_mul_ps(azxy, byzx));
}
// a.x b.x + a.y b.y + a.z b.z in all four lanes.
inline __m128 Dot3Lanes(__m128 a, __m128 b) {
  const __m128 p = _mm_mul_ps(a, b);
  const __m128 x = _mm_shuffle_ps(p, p, _MM_SHUFFLE(0, 0, 0, 0));
  const __m128 y = _mm_shuffle_ps(p, p, _MM_SHUFFLE(1, 1, 1, 1));
  const __m128 z = _mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 2, 2, 2));
  return _mm_add_ps(_mm_add_ps(x, y), z);
}
// x row0 + y row1 + z row2 of three rows, all four lanes of the rows.
inline __m128 RotateRowsLanes(__m128 v, __m128 r0, __m128 r1, __m128 r2) {
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 0)), r0),
                               _mm_mul_ps(_mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1)), r1)),
                    _mm_mul_ps(_mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2)), r2));
}

struct alignas(16) Vector4 {
  f32 x, y, z, w;

  __m128 Load() const { return _mm_load_ps(&x); }
  void Store(__m128 v) { _mm_store_ps(&x, v); }
  f32 operator[](u32 i) const { return (&x)[i]; }
  f32& operator[](u32 i) { return (&x)[i]; }

  void Splat(f32 s) { Store(_mm_set1_ps(s)); }
  void SetZero() { Store(_mm_setzero_ps()); }
  void Assign(const Vector4& v) { Store(v.Load()); }
  void Swap(Vector4& v) {
    const __m128 mine = Load();
    Store(v.Load());
    v.Store(mine);
  }
  void Add(const Vector4& v, Vector4* out) const { out->Store(_mm_add_ps(Load(), v.Load())); }
  void Sub(const Vector4& v, Vector4* out) const { out->Store(_mm_sub_ps(Load(), v.Load())); }
  void Sub(const Vector4& a, const Vector4& b) { Store(_mm_sub_ps(a.Load(), b.Load())); }
  void Mul(const Vector4& v, Vector4* out) const { out->Store(_mm_mul_ps(Load(), v.Load())); }
  void Mul(const Vector4& a, const Vector4& b) { Store(_mm_mul_ps(a.Load(), b.Load())); }
  // this = a + b x c
  void MulAdd(const Vector4& a, const Vector4& b, const Vector4& c) {
    Store(_mm_add_ps(a.Load(), _mm_mul_ps(b.Load(), c.Load())));
  }
  // Every lane of v with its sign bit flipped.
  void Negate(const Vector4& v) { Store(_mm_xor_ps(v.Load(), _mm_set1_ps(-0.0f))); }
  void ClearW();
  // Each lane: c's where a's lane is below 0, else b's.
  void Select(const Vector4& a, const Vector4& b, const Vector4& c);
  void SplatX(Vector4* out) const { out->Store(_mm_shuffle_ps(Load(), Load(), _MM_SHUFFLE(0, 0, 0, 0))); }
  void SplatY(Vector4* out) const { out->Store(_mm_shuffle_ps(Load(), Load(), _MM_SHUFFLE(1, 1, 1, 1))); }
  void SplatZ(Vector4* out) const { out->Store(_mm_shuffle_ps(Load(), Load(), _MM_SHUFFLE(2, 2, 2, 2))); }
  // out = a.x b.x + a.y b.y + a.z b.z in all four lanes.
  static void Dot3Splat(const Vector4& a, const Vector4& b, Vector4* out);
  // this = (a.y b.z + a.z b.y, a.z b.x + a.x b.z, a.x b.y + a.y b.x, 2 a.w b.w).
  void SymmetricProductSum(const Vector4& a, const Vector4& b);
  // All four lanes of this <= those of v.
  bool AllLessEqual(const Vector4& v) const { return _mm_movemask_ps(_mm_cmple_ps(Load(), v.Load())) == 0xF; }
  // x, y and z of this each > those of v; w ignored.
  bool AllGreaterXYZ(const Vector4& v) const {
    return (_mm_movemask_ps(_mm_cmpgt_ps(Load(), v.Load())) & 0x7) == 0x7;
  }

  // Helpers of the collision code, which relies on their exact lane conventions.
  // this = this - other, all four lanes.
  Vector4& SubAssign(const Vector4& other);
  // out = a x b + c, all four lanes.
  static Vector4* MulAdd(Vector4* out, const Vector4& c, const Vector4& a, const Vector4& b);
  // out = cross(a, b); w = a.w b.w - a.w b.w (0 for finite lanes).
  static Vector4* Cross(Vector4* out, const Vector4& a, const Vector4& b);
  // out = |this - other| (x, y and z) in all four lanes.
  Vector4* DistanceSplat(Vector4* out, const Vector4& other) const;
  // out = (1 / v.x, 1 / v.y, 1 / v.z, 0).
  static Vector4* ReciprocalXYZ(Vector4* out, const Vector4& v);
  // x, y and z of this each < those of other; w ignored.
  bool AllLessXYZ(const Vector4& other) const;
  // All four lanes of this >= those of other.
  bool AllGreaterEqual(const Vector4& other) const;
  // this = this / |this| (x, y and z), all four lanes scaled; a zero vector gives NaN lanes.
  void Normalize3();
  // Writes x, y and z to three floats at any alignment.
  f32* StoreXYZ(f32* out) const;
  // this = (row0 . (p - t), row1 . (p - t), row2 . (p - t), 0): p in the transform's frame.
  void SetInverseTransformPoint(const Transform& transform, const Vector4& p);
  // this = (row0 . this, row1 . this, row2 . this, 0): a direction into m's frame.
  void InverseRotate(const Matrix33& m);
  // this = (row0 . v, row1 . v, row2 . v, 0).
  void SetInverseRotate(const Matrix33& m, const Vector4& v);
  // this = x row0 + y row1 + z row2 + t, all four lanes of the rows.
  void TransformPoint(const Transform& transform);
  // this = x row0 + y row1 + z row2, all four lanes of the rows.
  void Rotate(const Matrix33& m);
  // A vector perpendicular to v's x, y and z (not normalised), w 0: with min(|x|, |y|) <
  // |z|, (z, 0, -x) when |y| < |x|, else (0, z, -y); otherwise (y, -x, 0). Negation flips
  // the sign bit, so a zero lane may come out as -0.
  static void AnyPerpendicular(const Vector4& v, Vector4* out);
  // AnyPerpendicular, normalised (x, y and z).
  static void UnitPerpendicular(const Vector4& v, Vector4* out);
  // This times the processor's estimate of 1 / sqrt((y y + x x) + z z) (relative error at
  // most 1.5 x 2^-12, no refinement), all four lanes; a vector whose x, y and z are all 0
  // becomes zero instead of infinite.
  void NormalizeEstimate() {
    const __m128 v = Load();
    const __m128 p = _mm_mul_ps(v, v);
    const __m128 s = _mm_add_ss(_mm_add_ss(_mm_shuffle_ps(p, p, _MM_SHUFFLE(1, 1, 1, 1)), p),
                                _mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 2, 2, 2)));
    const __m128 r = _mm_and_ps(_mm_rsqrt_ss(s), _mm_cmpgt_ss(s, _mm_setzero_ps()));
    Store(_mm_mul_ps(v, _mm_shuffle_ps(r, r, _MM_SHUFFLE(0, 0, 0, 0))));
  }
  // v's w lane in all four lanes.
  static void SplatW(const Vector4& v, Vector4* out) {
    out->Store(_mm_shuffle_ps(v.Load(), v.Load(), _MM_SHUFFLE(3, 3, 3, 3)));
  }
};
static_assert(sizeof(Vector4) == 16 && alignof(Vector4) == 16, "a four-lane vector is one register");

// x, y and z lanes all bits set, w lane 0.
extern const Vector4 g_XyzMask;

// Each lane: c's where a's lane is below 0, else b's.
Vector4 Select(const Vector4& a, const Vector4& b, const Vector4& c);

// b when b - a >= 0, otherwise a (so ties give b).
inline f32 FloatMax(f32 a, f32 b) { return b - a >= 0.0f ? b : a; }
// a when b - a >= 0, otherwise b (so ties give a).
inline f32 FloatMin(f32 a, f32 b) { return b - a >= 0.0f ? a : b; }

struct alignas(16) Matrix33 {
  Vector4 r0, r1, r2;

  Vector4& Row(u32 i) { return (&r0)[i]; }
  const Vector4& Row(u32 i) const { return (&r0)[i]; }
  f32 At(u32 i, u32 j) const { return Row(i)[j]; }

  // this = b a: row i = b[i][0] a.r0 + b[i][1] a.r1 + b[i][2] a.r2 (scalar; pad lanes untouched).
  void SetMul(const Matrix33& a, const Matrix33& b);
  // The same product on four lanes; the pad lanes get the same combination of a's pad lanes.
  void SetMulSimd(const Matrix33& a, const Matrix33& b);
  // this = b a^T: m[i][j] = b.ri . a.rj.
  void SetMulTransposed(const Matrix33& a, const Matrix33& b);
  // this = b^T a: m[i][j] = sum over k of b[k][i] a[k][j].
  void SetTransposeMul(const Matrix33& a, const Matrix33& b);
  // The inverse from the cross products of the rows (the transposed cofactors), with
  // every w lane 0; a determinant within 1e-6 of 1 skips the division. A singular
  // matrix gives the zero matrix.
  void SetInverse(const Matrix33& m);
  // The rotation by angle (radians) about a unit axis; pad lanes untouched.
  void SetFromAxisAngle(const Vector4& axis, f32 angle);
};
static_assert(sizeof(Matrix33) == 48, "three rows of four lanes");

struct alignas(16) Quaternion {
  Vector4 v;  // (x, y, z, w), w the scalar part

  // The unit quaternion of a rotation matrix, by its largest component (ties keep w, x,
  // y, z in that order).
  void SetFromMatrix33(const Matrix33& m);
};
static_assert(sizeof(Quaternion) == 16, "one register");

struct alignas(16) Transform {
  Matrix33 rotation;
  Vector4 translation;

  // b's placement expressed in a's frame: a point maps by b, then by a.
  void Compose(const Transform& a, const Transform& b);
  // this = this followed by a.
  void Compose(const Transform& a);
  // The nine rotation and three translation values; pad lanes kept.
  void CopyFrom(const Transform& t);
  // Identity rotation and zero translation; pad lanes kept.
  void SetIdentity();
  // Copies four rows of four floats at any alignment and clears each row's w lane.
  Transform& AssignClearW(const f32* source);
  // The inverse of a rigid transform: the transposed rotation and the translation
  // (-row0 . t, -row1 . t, -row2 . t), every w lane 0. No general inverse is formed.
  void SetRigidInverseOf(const Transform& source);
};
static_assert(sizeof(Transform) == 64, "four rows of 16 bytes");

}  // namespace Motion
