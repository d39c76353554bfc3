/*
 * Implements the arithmetic on four-lane vectors, 3 x 3 matrices, a quaternion and rigid
 * transforms. Rotation multiplies a row vector by the matrix rows; the opposite direction takes
 * dot products with those rows, which undoes the first only while the rows are orthonormal. The
 * matrix products and both inverses gather their whole result in locals before the first store, so
 * the destination may also be an operand. Code that writes through SetXyz keeps the pad lanes,
 * while a register store replaces all four, so swapping one for the other changes w.
 */
#include "motion/runtime/math.h"

#include <cmath>

namespace Motion {

namespace {

Vector4 MakeXyzMask() {
  Vector4 mask;
  // _mm_set_epi32 takes its arguments from the highest lane down, so the leading 0 lands in w.
  mask.Store(_mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1)));
  return mask;
}

__m128 SelectLanes(__m128 a, __m128 b, __m128 c) {
  // The comparison is false for -0 and for NaN, so both pick b. For a = (-1, 0, 2, -3) the result
  // is (c.x, b.y, b.z, c.w).
  const __m128 below = _mm_cmplt_ps(a, _mm_setzero_ps());
  return _mm_or_ps(_mm_and_ps(below, c), _mm_andnot_ps(below, b));
}

f32 DotXyz(__m128 a, __m128 b) { return _mm_cvtss_f32(Dot3Lanes(a, b)); }

// (row0 . v, row1 . v, row2 . v, 0).
__m128 InverseRotateLanes(const Matrix33& m, __m128 v) {
  __m128 a = _mm_mul_ps(m.r0.Load(), v);
  __m128 b = _mm_mul_ps(m.r1.Load(), v);
  __m128 c = _mm_mul_ps(m.r2.Load(), v);
  __m128 d = _mm_setzero_ps();
  // Transposed, lane i of the rows holds the i-th products of every row: their sum over
  // x, y and z is the dot product of row i; the w lane sums zeros.
  _MM_TRANSPOSE4_PS(a, b, c, d);
  return _mm_and_ps(_mm_add_ps(_mm_add_ps(a, b), c), g_XyzMask.Load());
}

// x row0 + y row1 + z row2, all four lanes of the rows.
__m128 RotateLanes(const Matrix33& m, __m128 v) { return RotateRowsLanes(v, m.r0.Load(), m.r1.Load(), m.r2.Load()); }

// Writes x, y and z of a row, leaving its pad lane.
void SetXyz(Vector4& row, f32 x, f32 y, f32 z) {
  row.x = x;
  row.y = y;
  row.z = z;
}

}  // namespace

// The set lanes read as NaN when taken as floats, so the mask only makes sense in bitwise
// operations, not in arithmetic or comparisons.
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

void Vector4::Dot3Splat(const Vector4& a, const Vector4& b, Vector4* out) { out->Store(Dot3Lanes(a.Load(), b.Load())); }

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
  // The products go to a local array first because this may be a or b; writing rows directly would
  // feed new values into later sums.
  f32 m[3][3];
  for (u32 i = 0; i < 3; ++i)
    for (u32 j = 0; j < 3; ++j) m[i][j] = b.At(i, 0) * a.At(0, j) + b.At(i, 1) * a.At(1, j) + b.At(i, 2) * a.At(2, j);
  for (u32 i = 0; i < 3; ++i) SetXyz(Row(i), m[i][0], m[i][1], m[i][2]);
}

void Matrix33::SetMulSimd(const Matrix33& a, const Matrix33& b) {
  const __m128 a0 = a.r0.Load();
  const __m128 a1 = a.r1.Load();
  const __m128 a2 = a.r2.Load();
  // Rows of b are still read while the product forms, so the stores wait for a loop of their own
  // in case this is b. The rows of a are already in registers.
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

// Dots rows with rows, so neither operand needs transposing first. When a is a rotation this is b
// times the inverse of a.
void Matrix33::SetMulTransposed(const Matrix33& a, const Matrix33& b) {
  f32 m[3][3];
  for (u32 i = 0; i < 3; ++i)
    for (u32 j = 0; j < 3; ++j) m[i][j] = b.At(i, 0) * a.At(j, 0) + b.At(i, 1) * a.At(j, 1) + b.At(i, 2) * a.At(j, 2);
  for (u32 i = 0; i < 3; ++i) SetXyz(Row(i), m[i][0], m[i][1], m[i][2]);
}

// Dots columns with columns. When b is a rotation this is the inverse of b times a.
void Matrix33::SetTransposeMul(const Matrix33& a, const Matrix33& b) {
  f32 m[3][3];
  for (u32 i = 0; i < 3; ++i)
    for (u32 j = 0; j < 3; ++j) m[i][j] = b.At(0, i) * a.At(0, j) + b.At(1, i) * a.At(1, j) + b.At(2, i) * a.At(2, j);
  for (u32 i = 0; i < 3; ++i) SetXyz(Row(i), m[i][0], m[i][1], m[i][2]);
}

// For the rows (2, 0, 0), (0, 4, 0), (0, 0, 1), c0 is (4, 0, 0) and det is 8, so the first column
// of the inverse is (0.5, 0, 0).
void Matrix33::SetInverse(const Matrix33& m) {
  const __m128 row0 = m.r0.Load();
  const __m128 row1 = m.r1.Load();
  const __m128 row2 = m.r2.Load();
  // The columns of the inverse: cross(r1, r2), cross(r2, r0), cross(r0, r1), over det.
  const __m128 c0 = CrossLanes(row1, row2);
  const f32 det = DotXyz(row0, c0);
  __m128 scale = _mm_and_ps(_mm_set1_ps(1.0f), g_XyzMask.Load());
  if (std::fabs(det - 1.0f) > 1e-6f) {
    // A singular matrix has no inverse: the zero matrix rather than infinities.
    if (det == 0.0f || !std::isfinite(1.0f / det)) {
      scale = _mm_setzero_ps();
    } else {
      scale = _mm_and_ps(_mm_div_ps(_mm_set1_ps(1.0f), _mm_set1_ps(det)), g_XyzMask.Load());
    }
  }
  __m128 a = _mm_mul_ps(c0, scale);
  __m128 b = _mm_mul_ps(CrossLanes(row2, row0), scale);
  __m128 c = _mm_mul_ps(CrossLanes(row0, row1), scale);
  __m128 d = _mm_setzero_ps();
  // The scaled crosses are the columns: transposed into rows, the w lanes (d's) are 0.
  _MM_TRANSPOSE4_PS(a, b, c, d);
  r0.Store(a);
  r1.Store(b);
  r2.Store(c);
}

// Forms the quaternion (axis sin(angle / 2), cos(angle / 2)) and expands it into rows. A quarter
// turn about z has z = w = 0.7071, giving r0 = (0, 1, 0) and r1 = (-1, 0, 0), so x turns to y. The
// axis isn't normalised here; another length would leave the rows no longer orthonormal.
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
  // For a unit quaternion each entry is 4 c c - 1, where c is the named component, so the largest
  // entry marks the component of largest magnitude.
  const f32 candidates[4] = {
      m.At(0, 0) + m.At(1, 1) + m.At(2, 2),  // w
      m.At(0, 0) - m.At(1, 1) - m.At(2, 2),  // x
      m.At(1, 1) - m.At(0, 0) - m.At(2, 2),  // y
      m.At(2, 2) - m.At(0, 0) - m.At(1, 1),  // z
  };
  u32 best = 0;
  for (u32 i = 1; i < 4; ++i)
    if (candidates[i] > candidates[best]) best = i;
  // This recovers |c|. The four squares sum to 1, so the largest component is at least 0.5 and the
  // division below stays well away from zero. A half turn about x has the diagonal (1, -1, -1) and
  // entries -1, 3, -1, -1, so x = 1.
  const f32 s = std::sqrt(candidates[best] + 1.0f) * 0.5f;
  const f32 r = 0.25f / s;
  switch (best) {
    // The off-diagonal differences are 4 w times a component and the sums are 4 times a product of
    // two, so multiplying by r = 1 / (4 s) leaves the other component. The result has its chosen
    // component positive; q and -q are the same rotation.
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
  // The rotation of a is needed again after this transform's own rotation is overwritten, so
  // without the copy composing onto a would move b's translation by the product instead.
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
  // The copy keeps the old value as the second operand while the result is written over this
  // transform.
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

Vector4& Vector4::SubAssign(const Vector4& other) {
  Store(_mm_sub_ps(Load(), other.Load()));
  return *this;
}

// The addend comes before the two factors, unlike in the member MulAdd, whose factors also come
// last but which stores into this.
Vector4* Vector4::MulAdd(Vector4* out, const Vector4& c, const Vector4& a, const Vector4& b) {
  out->Store(_mm_add_ps(_mm_mul_ps(a.Load(), b.Load()), c.Load()));
  return out;
}

Vector4* Vector4::Cross(Vector4* out, const Vector4& a, const Vector4& b) {
  out->Store(CrossLanes(a.Load(), b.Load()));
  return out;
}

Vector4* Vector4::DistanceSplat(Vector4* out, const Vector4& other) const {
  const __m128 d = _mm_sub_ps(Load(), other.Load());
  out->Store(_mm_sqrt_ps(Dot3Lanes(d, d)));
  return out;
}

Vector4* Vector4::ReciprocalXYZ(Vector4* out, const Vector4& v) {
  // A zero in x, y or z gives an infinity, but the mask forces w to 0 whatever v.w holds.
  out->Store(_mm_and_ps(_mm_div_ps(_mm_set1_ps(1.0f), v.Load()), g_XyzMask.Load()));
  return out;
}

bool Vector4::AllLessXYZ(const Vector4& other) const {
  // Bit i of the move mask is lane i, so 0x7 keeps x, y and z. A NaN in one of them makes the
  // answer false.
  return (_mm_movemask_ps(_mm_cmplt_ps(Load(), other.Load())) & 0x7) == 0x7;
}

bool Vector4::AllGreaterEqual(const Vector4& other) const {
  // Here w counts too, so both vectors need a meaningful w lane.
  return _mm_movemask_ps(_mm_cmpge_ps(Load(), other.Load())) == 0xF;
}

void Vector4::Normalize3() {
  const __m128 v = Load();
  Store(_mm_mul_ps(v, _mm_div_ps(_mm_set1_ps(1.0f), _mm_sqrt_ps(Dot3Lanes(v, v)))));
}

// Zeroes one component, swaps the other two and negates one, so the dot product cancels: (3, 1, 2)
// gives (2, 0, -3), and 6 - 6 = 0. The branches keep a component that is nonzero whenever v is
// nonzero, so only a zero v gives a zero result.
void Vector4::AnyPerpendicular(const Vector4& v, Vector4* out) {
  const f32 ax = std::fabs(v.x), ay = std::fabs(v.y), az = std::fabs(v.z);
  const f32 smaller = ax < ay ? ax : ay;
  if (smaller < az) {
    if (ay < ax)
      *out = Vector4{v.z, 0.0f, -v.x, 0.0f};
    else
      *out = Vector4{0.0f, v.z, -v.y, 0.0f};
  } else {
    *out = Vector4{v.y, -v.x, 0.0f, 0.0f};
  }
}

// v must be nonzero, since a zero perpendicular normalises to NaN.
void Vector4::UnitPerpendicular(const Vector4& v, Vector4* out) {
  AnyPerpendicular(v, out);
  out->Normalize3();
}

f32* Vector4::StoreXYZ(f32* out) const {
  out[0] = x;
  out[1] = y;
  out[2] = z;
  return out;
}

// The translation comes off before the rotation is undone, the reverse of TransformPoint. With
// identity rotation and translation (5, 0, 0), p = (7, 1, 0) becomes (2, 1, 0).
void Vector4::SetInverseTransformPoint(const Transform& transform, const Vector4& p) {
  Store(InverseRotateLanes(transform.rotation, _mm_sub_ps(p.Load(), transform.translation.Load())));
}

void Vector4::InverseRotate(const Matrix33& m) { Store(InverseRotateLanes(m, Load())); }

void Vector4::SetInverseRotate(const Matrix33& m, const Vector4& v) { Store(InverseRotateLanes(m, v.Load())); }

// The incoming w takes no part; the resulting w comes from the pad lanes of the rows and the
// translation.
void Vector4::TransformPoint(const Transform& transform) {
  Store(_mm_add_ps(RotateLanes(transform.rotation, Load()), transform.translation.Load()));
}

void Vector4::Rotate(const Matrix33& m) { Store(RotateLanes(m, Load())); }

// Reads 16 floats: three rotation rows, then the translation.
Transform& Transform::AssignClearW(const f32* source) {
  const __m128 mask = g_XyzMask.Load();
  rotation.r0.Store(_mm_and_ps(_mm_loadu_ps(source), mask));
  rotation.r1.Store(_mm_and_ps(_mm_loadu_ps(source + 4), mask));
  rotation.r2.Store(_mm_and_ps(_mm_loadu_ps(source + 8), mask));
  translation.Store(_mm_and_ps(_mm_loadu_ps(source + 12), mask));
  return *this;
}

// From p' = p R + t follows p = p' R^T - t R^T, and t R^T is the dot product of t with each row.
// For r0 = (0, 1, 0), r1 = (-1, 0, 0) and t = (5, 0, 0) the new translation is (0, 5, 0). A
// rotation with scale or shear is not inverted by this.
void Transform::SetRigidInverseOf(const Transform& source) {
  __m128 r0 = source.rotation.r0.Load();
  __m128 r1 = source.rotation.r1.Load();
  __m128 r2 = source.rotation.r2.Load();
  const __m128 t = source.translation.Load();
  // The dot products of the source's axes with t, before the rows are transposed.
  const __m128 moved = _mm_setr_ps(-DotXyz(r0, t), -DotXyz(r1, t), -DotXyz(r2, t), 0.0f);
  __m128 r3 = _mm_setzero_ps();
  // The macro overwrites its four arguments in place, so the original rows are gone from here on.
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  const __m128 mask = g_XyzMask.Load();
  rotation.r0.Store(_mm_and_ps(r0, mask));
  rotation.r1.Store(_mm_and_ps(r1, mask));
  rotation.r2.Store(_mm_and_ps(r2, mask));
  translation.Store(moved);
}

}  // namespace Motion
