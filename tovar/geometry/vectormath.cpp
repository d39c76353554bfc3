/*
 * Vector, matrix and box arithmetic on four-float SSE registers. Cross and the plain point and
 * direction transforms set w to 0, because the dot products and lengths here sum all four lanes
 * and a stray w would change them. Matrices act on row vectors, with the axes in rows 0-2 and the
 * translation in row 3. BuildFrame turns one direction into such axes, and an oriented box takes
 * its axes from there, becoming a matrix itself when it has to be moved by another.
 */
#include "tovar/geometry/vectormath.h"

#include <cmath>

namespace Tovar {

const Matrix44 kIdentityMatrix = Matrix44::Identity();
const Matrix44 kZeroMatrix = {};

Vector4 Cross(const Vector4& a, const Vector4& b) {
  const __m128 va = Load(a), vb = Load(b);
  // The shuffles give a1 = (y, z, x) and b1 = (z, x, y), so the first product holds a.y b.z, a.z
  // b.x, a.x b.y and the second the terms to subtract.
  const __m128 a1 = _mm_shuffle_ps(va, va, _MM_SHUFFLE(3, 0, 2, 1));
  const __m128 b1 = _mm_shuffle_ps(vb, vb, _MM_SHUFFLE(3, 1, 0, 2));
  const __m128 a2 = _mm_shuffle_ps(va, va, _MM_SHUFFLE(3, 1, 0, 2));
  const __m128 b2 = _mm_shuffle_ps(vb, vb, _MM_SHUFFLE(3, 0, 2, 1));
  Vector4 r = Store(_mm_sub_ps(_mm_mul_ps(a1, b1), _mm_mul_ps(a2, b2)));
  // The w lane computes a.w b.w - a.w b.w, which is not-a-number for infinite input, so it is set
  // outright.
  r.w = 0.0f;
  return r;
}

namespace {
__m128 Normalized(__m128 a) {
  const __m128 l = Dot4(a, a);
  __m128 r = _mm_rsqrt_ps(l);
  // One Newton step for 1 / sqrt(l): r (3 - l r r) / 2. All four lanes count towards l, w
  // included.
  r = _mm_mul_ps(_mm_mul_ps(r, _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(l, _mm_mul_ps(r, r)))), _mm_set1_ps(0.5f));
  return _mm_mul_ps(a, r);
}
}  // namespace

Vector4 Normalize(const Vector4& a) { return Store(Normalized(Load(a))); }

// A squared length that underflows to 0 or is not-a-number also fails the comparison and returns a
// as it came.
Vector4 NormalizeSafe(const Vector4& a) { return LengthSquared(a) > 0.0f ? Normalize(a) : a; }

void NormalizeSafeInPlace(Vector4& a) { a = NormalizeSafe(a); }

bool NearlyEqual(const Vector4& a, const Vector4& b) {
  const __m128 d = _mm_sub_ps(Load(a), Load(b));
  // -0.0 has only the sign bit set, so and-not clears the sign and leaves the absolute value. A
  // not-a-number lane then fails the comparison.
  const __m128 absolute = _mm_andnot_ps(_mm_set1_ps(-0.0f), d);
  return _mm_movemask_ps(_mm_cmple_ps(absolute, _mm_set1_ps(0.000001f))) == 0xF;
}

bool IsZero(const Vector4& a) { return _mm_movemask_ps(_mm_cmpeq_ps(Load(a), _mm_setzero_ps())) == 0xF; }

namespace {
// v.w is never read: the caller decides through `last` whether the translation row takes part.
__m128 Combine(const Matrix44& m, const Vector4& v, __m128 last) {
  __m128 r = _mm_mul_ps(_mm_set1_ps(v.x), Load(m.rows[0]));
  r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(v.y), Load(m.rows[1])));
  r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(v.z), Load(m.rows[2])));
  return _mm_add_ps(r, last);
}
}  // namespace

Vector4 TransformPoint(const Matrix44& m, const Vector4& p) {
  Vector4 r = Store(Combine(m, p, Load(m.rows[3])));
  // Row 3 normally carries w = 1, which the sum would otherwise pass on to the point.
  r.w = 0.0f;
  return r;
}

Vector4 TransformDirection(const Matrix44& m, const Vector4& v) {
  Vector4 r = Store(Combine(m, v, _mm_setzero_ps()));
  r.w = 0.0f;
  return r;
}

Vector4 TransformDirectionW(const Matrix44& m, const Vector4& v) { return Store(Combine(m, v, _mm_setzero_ps())); }

bool Inverse(const Matrix44& matrix, Matrix44* out) {
  const f32* m = &matrix.rows[0].x;
  f32 inv[16];
  // The cofactors are written already transposed and into a local array, so out may point at the
  // input matrix.
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
           m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
            m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
           m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
           m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
           m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
           m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
            m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
            m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
  // Row 0 of the matrix times column 0 of the cofactor result expands the determinant without
  // further products.
  const f32 det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
  if (det == 0.0f || !std::isfinite(det)) return false;
  const __m128 d = _mm_set1_ps(det);
  __m128 r = _mm_rcp_ps(d);
  // Each step is r = 2r - d r r. For d = 4 and r = 0.2499 it gives 0.4998 - 0.24980004 =
  // 0.24999996.
  r = _mm_sub_ps(_mm_add_ps(r, r), _mm_mul_ps(d, _mm_mul_ps(r, r)));
  r = _mm_sub_ps(_mm_add_ps(r, r), _mm_mul_ps(d, _mm_mul_ps(r, r)));
  const f32 reciprocal = _mm_cvtss_f32(r);
  // A determinant too small for the estimate makes it infinite and the steps not-a-number; out is
  // still unwritten here.
  if (!std::isfinite(reciprocal)) return false;
  f32* o = &out->rows[0].x;
  for (u32 i = 0; i < 16; ++i) o[i] = inv[i] * reciprocal;
  return true;
}

void Multiply(Matrix44& a, const Matrix44& b) {
  // The rows of a are read before anything is written and the result is built aside, so a and b
  // may be the same matrix.
  const __m128 r0 = Load(a.rows[0]), r1 = Load(a.rows[1]), r2 = Load(a.rows[2]), r3 = Load(a.rows[3]);
  Matrix44 result;
  for (u32 i = 0; i < 4; ++i) {
    const Vector4& w = b.rows[i];
    __m128 s = _mm_mul_ps(_mm_set1_ps(w.x), r0);
    s = _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(w.y), r1));
    s = _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(w.z), r2));
    s = _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(w.w), r3));
    result.rows[i] = Store(s);
  }
  a = result;
}

Matrix44 AxisAngle(const Vector4& k, f32 angle) {
  // For the z axis and a quarter turn, c = 0, s = 1 and t = 1, so row 0 becomes (0, 1, 0) and row
  // 1 (-1, 0, 0): x turns towards y.
  const f32 c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
  Matrix44 m = kIdentityMatrix;
  m.rows[0] = {c + t * k.x * k.x, t * k.x * k.y + s * k.z, t * k.x * k.z - s * k.y, 0.0f};
  m.rows[1] = {t * k.x * k.y - s * k.z, c + t * k.y * k.y, t * k.y * k.z + s * k.x, 0.0f};
  m.rows[2] = {t * k.x * k.z + s * k.y, t * k.y * k.z - s * k.x, c + t * k.z * k.z, 0.0f};
  return m;
}

Matrix44 BuildFrame(const Vector4& direction, const Vector4& up) {
  const Vector4 d = IsZero(direction) ? Vector4{0.0f, 0.0f, -1.0f, 0.0f} : direction;
  // The parallel test reads the unit direction, so that a longer vertical direction
  // takes the tilted up too instead of crossing to a zero axis.
  const Vector4 y = Normalize(d);
  Vector4 u = up;
  // With the default up this catches directions within about 0.8 degrees of vertical. The tilt's
  // sign follows y.z so that straight up and straight down both give x = (1, 0, 0).
  if (std::fabs(std::fabs(y.z) - std::fabs(u.z)) <= 0.0001f)
    u = y.z < 0.0f ? Vector4{0.0f, 0.70710677f, 0.70710677f, 0.0f} : Vector4{0.0f, -0.70710677f, 0.70710677f, 0.0f};
  Matrix44 m = kIdentityMatrix;
  // The order of the operands sets the handedness: x = y × up, then z = x × y, which is
  // perpendicular to both.
  const Vector4 x = Normalize(Cross(y, u));
  const Vector4 z = Normalize(Cross(x, y));
  m.rows[0] = x;
  m.rows[1] = y;
  m.rows[2] = z;
  return m;
}

// --- Boxes ---

void AxisAlignedBox::Add(const Vector4& p) {
  // The first point sets both bounds, so no huge starting values are needed; later points never
  // change w.
  if (!valid) {
    minimum = maximum = p;
    valid = true;
    return;
  }
  minimum.x = p.x < minimum.x ? p.x : minimum.x;
  minimum.y = p.y < minimum.y ? p.y : minimum.y;
  minimum.z = p.z < minimum.z ? p.z : minimum.z;
  maximum.x = p.x > maximum.x ? p.x : maximum.x;
  maximum.y = p.y > maximum.y ? p.y : maximum.y;
  maximum.z = p.z > maximum.z ? p.z : maximum.z;
}

void AxisAlignedBox::FromOrientedBox(const OrientedBox& box) {
  Reset();
  // A box is convex, so bounding its eight corners bounds all of it.
  for (u32 k = 0; k < 8; ++k) Add(box.Corner(k));
}

void OrientedBox::Set(const Vector4& c, const Vector4 a[3], const Vector4& e) {
  centre = c;
  halfExtents = e;
  for (u32 i = 0; i < 3; ++i) axes[i] = Normalize(a[i]);
}

void OrientedBox::FromDirection(const Vector4& c, const Vector4& direction, const Vector4& e) {
  const Matrix44 frame = BuildFrame(direction);
  centre = c;
  halfExtents = e;
  // Row 1 is the direction, so e.y is the half length along it and e.x and e.z are the half
  // widths.
  for (u32 i = 0; i < 3; ++i) axes[i] = frame.rows[i];
}

void OrientedBox::FromAxisAligned(const Vector4& minimum, const Vector4& maximum) {
  halfExtents = Scale(Subtract(maximum, minimum), 0.5f);
  centre = Add(minimum, halfExtents);
  for (u32 i = 0; i < 3; ++i) axes[i] = kIdentityMatrix.rows[i];
}

Vector4 OrientedBox::Corner(u32 k) const {
  if (k > 7) return centre;
  Vector4 p = centre;
  // Bits 0, 1 and 2 of k choose the sign along axes 0, 1 and 2: corner 5 (binary 101) is +x, -y,
  // +z.
  p = MultiplyAdd(p, axes[0], (k & 1) ? halfExtents.x : -halfExtents.x);
  p = MultiplyAdd(p, axes[1], (k & 2) ? halfExtents.y : -halfExtents.y);
  return MultiplyAdd(p, axes[2], (k & 4) ? halfExtents.z : -halfExtents.z);
}

Matrix44 OrientedBox::ToMatrix() const {
  Matrix44 m;
  for (u32 i = 0; i < 3; ++i) m.rows[i] = axes[i];
  m.rows[3] = centre;
  // w = 1 makes Multiply add the other matrix's translation to the centre.
  m.rows[3].w = 1.0f;
  return m;
}

OrientedBox OrientedBox::Transformed(const Matrix44& m) const {
  // The box's frame followed by the matrix.
  Matrix44 result = m;
  Multiply(result, ToMatrix());
  OrientedBox box;
  // Normalising removes any scale of the matrix from the axes, and the half extents are copied, so
  // the box keeps its size.
  for (u32 i = 0; i < 3; ++i) box.axes[i] = Normalize(result.rows[i]);
  box.centre = result.rows[3];
  box.centre.w = 0.0f;
  box.halfExtents = halfExtents;
  return box;
}

}  // namespace Tovar
