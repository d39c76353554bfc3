// Matrix constructors, products, inverses, decomposition and interpolation.
#include "engine/base/math/matrix.h"

#include <xmmintrin.h>

#include <cmath>
#include <cstring>

#include "engine/base/math/estimate.h"
#include "engine/base/math/quaternion.h"
#include "engine/base/math/tables.h"

namespace mth {

namespace {

// Angles no larger than this count as zero in SinCosOrExact, and cross products this close to zero
// count as parallel input in the axis builders.
constexpr f32 kEpsilon = 1e-7f;
constexpr f32 kHalfPi = 1.5707964f;

const Matrix44 kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

void SetAxes(Matrix44& out, const Vector3& x, const Vector3& y, const Vector3& z) {
  out.SetRow(0, x, 0.0f);
  out.SetRow(1, y, 0.0f);
  out.SetRow(2, z, 0.0f);
  out.SetRow(3, {0.0f, 0.0f, 0.0f}, 1.0f);
}

void SetColumn3Affine(Matrix44& out) {
  out.m[0][3] = 0.0f;
  out.m[1][3] = 0.0f;
  out.m[2][3] = 0.0f;
  out.m[3][3] = 1.0f;
}

// Row vector times a 3x3 part written as three rows.
Vector3 MulRows(const Vector3& v, const Vector3& r0, const Vector3& r1, const Vector3& r2) {
  return r0 * v.x + r1 * v.y + r2 * v.z;
}

// 3x3 product a3 x b3 into out's 3x3 (nothing else written); safe when out aliases a or b.
void Mul3x3(Matrix44& out, const Matrix44& a, const Matrix44& b) {
  f32 r[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out.m[i][j] = r[i][j];
}

// Angles within kEpsilon of zero give exactly 0 and 1, so an unrotated axis adds no rounding noise
// to FromEulerAngles. A NaN angle fails the comparison and passes on through sin and cos.
void SinCosOrExact(f32 angle, f32& s, f32& c) {
  if (std::fabs(angle) <= kEpsilon) {
    s = 0.0f;
    c = 1.0f;
  } else {
    s = std::sin(angle);
    c = std::cos(angle);
  }
}

__m128 LoadRow(const Matrix44& m, int r) { return _mm_loadu_ps(m.m[r]); }

// Affine product rows (a's fourth components ignored) into four registers.
void AffineRows(__m128 out[4], const Matrix44& a, const Matrix44& b) {
  // Each result row is b's rows weighted by one row of a. Only row 3 adds b3, as if a's fourth
  // column were (0, 0, 0, 1). The fourth lanes come from b's column 3, so they are 0, 0, 0, 1 only
  // when b is affine. Results stay in registers, which lets callers store over a or b.
  __m128 b0 = LoadRow(b, 0), b1 = LoadRow(b, 1), b2 = LoadRow(b, 2), b3 = LoadRow(b, 3);
  for (int i = 0; i < 4; ++i) {
    __m128 r = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(a.m[i][0]), b0), _mm_mul_ps(_mm_set1_ps(a.m[i][1]), b1)),
                          _mm_mul_ps(_mm_set1_ps(a.m[i][2]), b2));
    out[i] = i == 3 ? _mm_add_ps(r, b3) : r;
  }
}

}  // namespace

Matrix44& Matrix44::SetIdentity() { return Copy(kIdentity); }

Matrix44 Matrix44::Identity() { return kIdentity; }

Matrix44& Matrix44::Copy(const Matrix44& source) {
  // The self test matters because memcpy must not be given overlapping memory.
  if (this != &source) std::memcpy(m, source.m, sizeof(m));
  return *this;
}

Matrix44& Matrix44::Assign(const Matrix44& source) { return Copy(source); }

Matrix44& Matrix44::TransposeRotationFrom(const Matrix44& source) {
  // The temporary is needed when source is this: writing m[0][1] in place would destroy the value
  // that m[1][0] still has to receive.
  f32 r[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = source.m[j][i];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = r[i][j];
  return *this;
}

Matrix44& Matrix44::TransposeFrom(const Matrix44& source) {
  f32 r[4][4];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r[i][j] = source.m[j][i];
  std::memcpy(m, r, sizeof(r));
  return *this;
}

// The result is Rx * Ry * Rz, so a row vector turns about X first, then Y, then Z. With z = 90
// degrees and the others 0, row 0 is (0, 1, 0): the x axis goes to y. GetEulerAngles reads the
// angles back from these same elements, so the two must change together.
void Matrix44::FromEulerAngles(f32 x, f32 y, f32 z) {
  f32 sx, cx, sy, cy, sz, cz;
  SinCosOrExact(x, sx, cx);
  SinCosOrExact(y, sy, cy);
  SinCosOrExact(z, sz, cz);
  m[0][0] = cz * cy;
  m[0][1] = sz * cy;
  m[0][2] = -sy;
  m[1][0] = sy * sx * cz - sz * cx;
  m[1][1] = sy * sx * sz + cz * cx;
  m[1][2] = cy * sx;
  m[2][0] = sy * cx * cz + sz * sx;
  m[2][1] = sy * cx * sz - cz * sx;
  m[2][2] = cy * cx;
  m[3][0] = m[3][1] = m[3][2] = 0.0f;
  SetColumn3Affine(*this);
}

// Builds the half-angle quaternion (axis * s, c) and expands it to a matrix. The axis must have
// unit length, since it is not normalized here; the two RotateAbout methods do that before
// calling. For the z axis and 90 degrees, z and c are both 0.7071, so m[0][1] = 2 * 0.5 = 1, the
// same turning sense as FromEulerAngles.
void Matrix44::FromAxisAngle(const Vector3& axis, f32 angle) {
  f32 s = std::sin(angle * 0.5f), c = std::cos(angle * 0.5f);
  f32 x = axis.x * s, y = axis.y * s, z = axis.z * s;
  m[0][0] = 1.0f - 2.0f * (y * y + z * z);
  m[0][1] = 2.0f * (x * y + z * c);
  m[0][2] = 2.0f * (x * z - y * c);
  m[1][0] = 2.0f * (x * y - z * c);
  m[1][1] = 1.0f - 2.0f * (x * x + z * z);
  m[1][2] = 2.0f * (y * z + x * c);
  m[2][0] = 2.0f * (x * z + y * c);
  m[2][1] = 2.0f * (y * z - x * c);
  m[2][2] = 1.0f - 2.0f * (x * x + y * y);
  m[3][0] = m[3][1] = m[3][2] = 0.0f;
  SetColumn3Affine(*this);
}

// The x direction is kept and z is only a hint: y is made perpendicular to both, then z is rebuilt
// from x and y. That last cross product needs no normalizing because its inputs are perpendicular
// unit vectors.
void Matrix44::FromAxesXZ(const Vector3& xDir, const Vector3& zDir) {
  Vector3 x = Normalize(xDir), z = Normalize(zDir);
  Vector3 y = Cross(z, x);
  // Parallel inputs leave no plane to take y from, so z is tilted towards world Y and the product
  // retried. With both inputs (1, 0, 0), z becomes (1, 1, 0), y comes out as (0, 0, -1) and the
  // final z as (0, 1, 0).
  if (IsNearZero(y, kEpsilon)) {
    z.y += 1.0f;
    y = Cross(z, x);
  }
  y = Normalize(y);
  z = Cross(x, y);
  SetAxes(*this, x, y, z);
}

// Here y is the direction that is kept, while z is bent to be perpendicular to it.
void Matrix44::FromAxesYZ(const Vector3& yDir, const Vector3& zDir) {
  Vector3 y = Normalize(yDir), z = Normalize(zDir);
  Vector3 x = Cross(y, z);
  if (IsNearZero(x, kEpsilon)) {
    z.y += 1.0f;
    x = Cross(y, z);
  }
  x = Normalize(x);
  z = Cross(x, y);
  SetAxes(*this, x, y, z);
}

// The sight direction is kept as z, and up only selects the roll: y is recomputed at the end and
// equals up only if up was already perpendicular to sight.
void Matrix44::FromSightAndUp(const Vector3& sight, const Vector3& up) {
  Vector3 y = Normalize(up), z = Normalize(sight);
  Vector3 x = Cross(y, z);
  // This happens when looking straight along up. The tilt goes into y, not z, so the sight stays
  // exact. With both at (0, 1, 0), y becomes (1, 1, 0), x is (0, 0, 1) and the final y is (1, 0,
  // 0).
  if (IsNearZero(x, kEpsilon)) {
    y.x += 1.0f;
    x = Cross(y, z);
  }
  x = Normalize(x);
  y = Cross(z, x);
  SetAxes(*this, x, y, z);
}

void Matrix44::FromAxisY(const Vector3& yDir) {
  Vector3 y = Normalize(yDir);
  // Zero the smallest signed component to get a perpendicular.
  Vector3 p;
  // Swapping the two other components and negating one makes p perpendicular to y. For y = (0, 1,
  // 0) the first branch gives p = (0, 0, 1), and the basis is the identity.
  if (y.x <= y.y && y.x <= y.z)
    p = {0.0f, -y.z, y.y};
  else if (y.y <= y.z)
    p = {-y.z, 0.0f, y.x};
  else
    p = {-y.y, y.x, 0.0f};
  // For directions such as (0, -1, 0) that perpendicular is zero; zero the smallest magnitude instead so the
  // basis stays orthonormal.
  if (p.x == 0.0f && p.y == 0.0f && p.z == 0.0f) {
    // For (0, -1, 0) the signed test picked y.y, the only non-zero component, and p vanished. By
    // magnitude x is smallest, so p = (0, 0, -1) and the x axis becomes (1, 0, 0).
    f32 ax = std::fabs(y.x), ay = std::fabs(y.y), az = std::fabs(y.z);
    if (ax <= ay && ax <= az)
      p = {0.0f, -y.z, y.y};
    else if (ay <= az)
      p = {-y.z, 0.0f, y.x};
    else
      p = {-y.y, y.x, 0.0f};
  }
  Vector3 z = Normalize(p);
  SetAxes(*this, Cross(y, z), y, z);
}

// Maps x from l..r and y from b..t to -1..1, and z from n..f to 0..1. At x = l the sum is (2l - l
// - r) / (r - l) = -1, and at z = n the two depth terms cancel. Each pair of bounds must differ,
// or a division by zero follows.
void Matrix44::SetOrthographic(f32 l, f32 r, f32 b, f32 t, f32 n, f32 f) {
  std::memset(m, 0, sizeof(m));
  m[0][0] = 2.0f / (r - l);
  m[1][1] = 2.0f / (t - b);
  m[2][2] = 1.0f / (f - n);
  m[3][0] = (l + r) / (l - r);
  m[3][1] = (b + t) / (b - t);
  m[3][2] = n / (n - f);
  m[3][3] = 1.0f;
}

// The fov is the full vertical angle in radians; aspect is width over height and only narrows x.
// Depth runs from 0 at n to 1 at f after the divide by w. With n = 1 and f = 2, m[2][2] is 2 and
// m[3][2] is -2, so z = 1 gives 0 / 1 and z = 2 gives 2 / 2.
void Matrix44::SetPerspectiveFov(f32 fov, f32 aspect, f32 n, f32 f) {
  f32 h = 1.0f / std::tan(fov * 0.5f);
  std::memset(m, 0, sizeof(m));
  m[0][0] = h / aspect;
  m[1][1] = h;
  m[2][2] = f / (f - n);
  // Copies view z into w for the perspective divide; m[3][3] must stay 0 from the memset for w to
  // be exactly z.
  m[2][3] = 1.0f;
  m[3][2] = -n * f / (f - n);
}

// Mirrors points in the plane ax + by + cz + d = 0, whose normal (a, b, c) must have unit length.
// For the plane y = 2, passed as (0, 1, 0, -2), m[1][1] is -1 and m[3][1] is 4, so y = 5 goes to
// -1.
void Matrix44::SetReflection(f32 a, f32 b, f32 c, f32 d) {
  const f32 n[3] = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m[i][j] = (i == j ? 1.0f : 0.0f) - 2.0f * n[i] * n[j];
    m[i][3] = 0.0f;
    m[3][i] = -2.0f * d * n[i];
  }
  m[3][3] = 1.0f;
}

void Matrix44::SetScale(const Vector3& s) {
  std::memset(m, 0, sizeof(m));
  m[0][0] = s.x;
  m[1][1] = s.y;
  m[2][2] = s.z;
  m[3][3] = 1.0f;
}

// Computes B * S * transpose(B), with the scale axes in the columns of the basis, which is how
// JacobiEigen3 returns its eigenvectors. The result is symmetric and scales by s.x along column 0,
// s.y along column 1 and s.z along column 2.
void Matrix44::FromRotatedScale(const Matrix44& basis, const Vector3& s) {
  const f32 sk[3] = {s.x, s.y, s.z};
  f32 r[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      f32 sum = 0.0f;
      for (int k = 0; k < 3; ++k) sum += basis.m[i][k] * sk[k] * basis.m[j][k];
      r[i][j] = sum;
    }
  for (int i = 0; i < 3; ++i) SetRow(i, {r[i][0], r[i][1], r[i][2]}, 0.0f);
  SetRow(3, {0.0f, 0.0f, 0.0f}, 1.0f);
}

void Matrix44::FromRotatedInverseScale(const Matrix44& basis, const Vector3& s) {
  const f32 sk[3] = {s.x, s.y, s.z};
  f32 r[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      f32 sum = 0.0f;
      for (int k = 0; k < 3; ++k) sum += basis.m[k][i] * basis.m[k][j] / sk[k];
      r[i][j] = sum;
    }
  for (int i = 0; i < 3; ++i) SetRow(i, {r[i][0], r[i][1], r[i][2]}, 0.0f);
  SetRow(3, {0.0f, 0.0f, 0.0f}, 1.0f);
}

void Matrix44::CopyRotation(const Matrix44& source) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = source.m[i][j];
}

void Matrix44::SetRotationPart(const Matrix44& source) {
  CopyRotation(source);
  m[0][3] = m[1][3] = m[2][3] = 0.0f;
  m[3][3] = 1.0f;
}

void Matrix44::FromRotationPart(const Matrix44& source) {
  CopyRotation(source);
  m[3][0] = ZeroVector.x;
  m[3][1] = ZeroVector.y;
  m[3][2] = ZeroVector.z;
  SetColumn3Affine(*this);
}

Matrix44& Matrix44::InvertRigid(const Matrix44& source) {
  // All the source rows are read before the first SetRow, so source may be this.
  Vector3 t = source.GetRow(3);
  Vector3 r0 = source.GetRow(0), r1 = source.GetRow(1), r2 = source.GetRow(2);
  SetRow(0, {r0.x, r1.x, r2.x}, 0.0f);
  SetRow(1, {r0.y, r1.y, r2.y}, 0.0f);
  SetRow(2, {r0.z, r1.z, r2.z}, 0.0f);
  SetRow(3, {-Dot(t, r0), -Dot(t, r1), -Dot(t, r2)}, 1.0f);
  return *this;
}

Matrix44& Matrix44::Invert4x4(const Matrix44& source) {
  const f32(&a)[4][4] = source.m;
  // 2x2 determinants of columns 0-1 (lo) and 2-3 (hi) for each row pair i < j.
  f32 lo[4][4], hi[4][4];
  // Only entries with i < j are filled, so later lookups must use ascending row pairs.
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) {
      lo[i][j] = a[i][0] * a[j][1] - a[j][0] * a[i][1];
      hi[i][j] = a[i][2] * a[j][3] - a[j][2] * a[i][3];
    }
  // minor[k][c]: the 3x3 determinant without row k and column c, expanded along a column outside the
  // 2x2 pair it uses.
  f32 minor[4][4];
  for (int k = 0; k < 4; ++k) {
    // p, q and r are the three rows other than k in ascending order, which keeps each lo and hi
    // lookup inside the filled half. For k = 1 they are 0, 2 and 3.
    const int p = k == 0 ? 1 : 0, q = k <= 1 ? 2 : 1, r = k <= 2 ? 3 : 2;
    minor[k][0] = a[p][1] * hi[q][r] - a[q][1] * hi[p][r] + a[r][1] * hi[p][q];
    minor[k][1] = a[p][0] * hi[q][r] - a[q][0] * hi[p][r] + a[r][0] * hi[p][q];
    minor[k][2] = a[p][3] * lo[q][r] - a[q][3] * lo[p][r] + a[r][3] * lo[p][q];
    minor[k][3] = a[p][2] * lo[q][r] - a[q][2] * lo[p][r] + a[r][2] * lo[p][q];
  }
  // Expansion down column 0, reusing minors that the inverse needs anyway.
  const f32 det = a[0][0] * minor[0][0] - a[1][0] * minor[1][0] + a[2][0] * minor[2][0] - a[3][0] * minor[3][0];
  if (det == 0.0f) return SetIdentity();
  const f32 inv = 1.0f / det;
  // Written last, so the source may be this.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m[i][j] = ((i + j) & 1 ? -minor[j][i] : minor[j][i]) * inv;
  return *this;
}

void Matrix44::Mul4x4(const Matrix44& a, const Matrix44& b) {
  f32 r[4][4];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
  std::memcpy(m, r, sizeof(r));
}

void Matrix44::InvertAffine(const Matrix44& source) {
  const auto& s = source.m;
  f32 c00 = s[1][1] * s[2][2] - s[1][2] * s[2][1];
  f32 c01 = s[1][2] * s[2][0] - s[1][0] * s[2][2];
  f32 c02 = s[1][0] * s[2][1] - s[1][1] * s[2][0];
  f32 det = s[0][0] * c00 + s[0][1] * c01 + s[0][2] * c02;
  Vector3 t = source.GetRow(3);
  Vector3 r0, r1, r2;
  // A singular 3x3 part is replaced by the identity, and the translation then simply becomes -t.
  // ExtractRotationAndStretch can reach this branch when one of its scales is zero.
  if (det == 0.0f) {
    r0 = {1, 0, 0};
    r1 = {0, 1, 0};
    r2 = {0, 0, 1};
  } else {
    f32 inv = 1.0f / det;
    // Inverse = transpose of the cofactor matrix over the determinant.
    r0 = Vector3{c00, s[0][2] * s[2][1] - s[0][1] * s[2][2], s[0][1] * s[1][2] - s[0][2] * s[1][1]} * inv;
    r1 = Vector3{c01, s[0][0] * s[2][2] - s[0][2] * s[2][0], s[0][2] * s[1][0] - s[0][0] * s[1][2]} * inv;
    r2 = Vector3{c02, s[0][1] * s[2][0] - s[0][0] * s[2][1], s[0][0] * s[1][1] - s[0][1] * s[1][0]} * inv;
  }
  SetRow(0, r0, 0.0f);
  SetRow(1, r1, 0.0f);
  SetRow(2, r2, 0.0f);
  // The source translation is carried through the inverted 3x3 part and negated, so that the
  // source's row 3 maps back to the origin.
  SetRow(3, -MulRows(t, r0, r1, r2), 1.0f);
}

// Applies a first, then b, and ignores column 3 of both. All rows are computed before any is
// stored, so this may be a or b.
void Matrix44::Compose(const Matrix44& a, const Matrix44& b) {
  Vector3 b0 = b.GetRow(0), b1 = b.GetRow(1), b2 = b.GetRow(2), b3 = b.GetRow(3);
  Vector3 r[4];
  for (int i = 0; i < 4; ++i) r[i] = MulRows(a.GetRow(i), b0, b1, b2);
  // Row 3 of a is a point, so unlike the axes it also takes b's translation. Moves of (1, 0, 0)
  // and (0, 2, 0) with no rotation compose to (1, 2, 0).
  r[3] = r[3] + b3;
  for (int i = 0; i < 3; ++i) SetRow(i, r[i], 0.0f);
  SetRow(3, r[3], 1.0f);
}

// Computes a * transpose(b) as dot products of rows. For an orthonormal b this is the rotation
// that, multiplied by b, gives a back. Row 3 and column 3 of this are left as they were.
void Matrix44::MulRotationByTranspose(const Matrix44& a, const Matrix44& b) {
  f32 r[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = Dot(a.GetRow(i), b.GetRow(j));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = r[i][j];
}

void Matrix44::RotateAboutWorldAxis(const Matrix44& source, f32 angle, const Vector3& axis) {
  // Dotting the world axis with each source row expresses it in the source's own frame, so the
  // turn can be applied on the left as in RotateAboutLocalAxis. This equivalence needs orthonormal
  // rows. For a source turned 90 degrees about Z, world (1, 0, 0) becomes local (0, -1, 0).
  Vector3 k = Normalize({Dot(source.GetRow(0), axis), Dot(source.GetRow(1), axis), Dot(source.GetRow(2), axis)});
  Matrix44 r;
  r.FromAxisAngle(k, angle);
  // Mul3x3 writes no translation, so the source's is carried over separately; the object turns in
  // place and not about the world origin.
  Vector3 t = source.GetRow(3);
  Mul3x3(*this, r, source);
  SetRow(3, t, 1.0f);
  m[0][3] = m[1][3] = m[2][3] = 0.0f;
}

void Matrix44::RotateAboutLocalAxis(const Matrix44& source, f32 angle, const Vector3& axis) {
  Matrix44 r;
  r.FromAxisAngle(Normalize(axis), angle);
  Vector3 t = source.GetRow(3);
  Mul3x3(*this, r, source);
  SetRow(3, t, 1.0f);
  m[0][3] = m[1][3] = m[2][3] = 0.0f;
}

void Matrix44::Mul4x4Sse(const Matrix44& a, const Matrix44& b) {
  __m128 b0 = LoadRow(b, 0), b1 = LoadRow(b, 1), b2 = LoadRow(b, 2), b3 = LoadRow(b, 3);
  __m128 r[4];
  for (int i = 0; i < 4; ++i)
    r[i] = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(a.m[i][0]), b0), _mm_mul_ps(_mm_set1_ps(a.m[i][1]), b1)),
                      _mm_add_ps(_mm_mul_ps(_mm_set1_ps(a.m[i][2]), b2), _mm_mul_ps(_mm_set1_ps(a.m[i][3]), b3)));
  // Stored only after all four rows are computed, because this may be a or b.
  for (int i = 0; i < 4; ++i) _mm_storeu_ps(m[i], r[i]);
}

// One multiply and add fewer per row than Mul4x4Sse, but right only when a's column 3 is (0, 0, 0,
// 1). The result's column 3 comes from b.
void Matrix44::MulAffineSse(const Matrix44& a, const Matrix44& b) {
  __m128 r[4];
  AffineRows(r, a, b);
  for (int i = 0; i < 4; ++i) _mm_storeu_ps(m[i], r[i]);
}

// Produces transpose(a * b). The product goes to a local first, so this may be either input.
void Matrix44::MulTransposed4x4(const Matrix44& a, const Matrix44& b) {
  Matrix44 p;
  p.Mul4x4Sse(a, b);
  __m128 r0 = LoadRow(p, 0), r1 = LoadRow(p, 1), r2 = LoadRow(p, 2), r3 = LoadRow(p, 3);
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  _mm_storeu_ps(m[0], r0);
  _mm_storeu_ps(m[1], r1);
  _mm_storeu_ps(m[2], r2);
  _mm_storeu_ps(m[3], r3);
}

void Matrix44::MulAffineTransposed3x4(f32 out[3][4], const Matrix44& a, const Matrix44& b) {
  __m128 r[4];
  AffineRows(r, a, b);
  // After the transpose, r[0] to r[2] hold the x, y and z columns, with the translation in each
  // fourth element. The last register, (0, 0, 0, 1) for an affine b, is not written because out
  // has only 12 floats.
  _MM_TRANSPOSE4_PS(r[0], r[1], r[2], r[3]);
  for (int j = 0; j < 3; ++j) _mm_storeu_ps(out[j], r[j]);
}

// The same result as InvertAffine for an invertible source, but with no branch for a zero
// determinant: the caller must make sure that the 3x3 part is not singular.
void Matrix44::InvertAffineSse(const Matrix44& source) {
  Vector3 r0 = source.GetRow(0), r1 = source.GetRow(1), r2 = source.GetRow(2), t = source.GetRow(3);
  Vector3 c0 = Cross(r1, r2), c1 = Cross(r2, r0), c2 = Cross(r0, r1);
  // The determinant is the triple product r0 . (r1 x r2), which reuses the first cross product.
  f32 inv = RcpRefined(Dot(r0, c0));
  // The inverse's columns are the cross products over the determinant.
  Vector3 i0 = Vector3{c0.x, c1.x, c2.x} * inv;
  Vector3 i1 = Vector3{c0.y, c1.y, c2.y} * inv;
  Vector3 i2 = Vector3{c0.z, c1.z, c2.z} * inv;
  SetRow(0, i0, 0.0f);
  SetRow(1, i1, 0.0f);
  SetRow(2, i2, 0.0f);
  SetRow(3, -MulRows(t, i0, i1, i2), 1.0f);
}

void Matrix44::Invert4x4Sse(const Matrix44& source) {
  // Cofactors of the 2x2 minors of the top and bottom row pairs (Laplace expansion).
  const f32(&a)[4][4] = source.m;
  // s0 to s5 are 2x2 determinants of rows 0 and 1, and c0 to c5 those of rows 2 and 3, both
  // numbered by the column pairs 01, 02, 03, 12, 13, 23. Complementary pairs have indices adding
  // to 5, which is why s0 meets c5 in the determinant.
  const f32 s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1], s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
  const f32 s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3], s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
  const f32 s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3], s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
  const f32 c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3], c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
  const f32 c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2], c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
  const f32 c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2], c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];
  const f32 det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
  if (det == 0.0f || !std::isfinite(det)) {
    SetIdentity();
    return;
  }
  const f32 d = 1.0f / det;
  // A local result is required because a refers to the source, which may be this.
  f32 r[4][4];
  r[0][0] = (a[1][1] * c5 - a[1][2] * c4 + a[1][3] * c3) * d;
  r[0][1] = (-a[0][1] * c5 + a[0][2] * c4 - a[0][3] * c3) * d;
  r[0][2] = (a[3][1] * s5 - a[3][2] * s4 + a[3][3] * s3) * d;
  r[0][3] = (-a[2][1] * s5 + a[2][2] * s4 - a[2][3] * s3) * d;
  r[1][0] = (-a[1][0] * c5 + a[1][2] * c2 - a[1][3] * c1) * d;
  r[1][1] = (a[0][0] * c5 - a[0][2] * c2 + a[0][3] * c1) * d;
  r[1][2] = (-a[3][0] * s5 + a[3][2] * s2 - a[3][3] * s1) * d;
  r[1][3] = (a[2][0] * s5 - a[2][2] * s2 + a[2][3] * s1) * d;
  r[2][0] = (a[1][0] * c4 - a[1][1] * c2 + a[1][3] * c0) * d;
  r[2][1] = (-a[0][0] * c4 + a[0][1] * c2 - a[0][3] * c0) * d;
  r[2][2] = (a[3][0] * s4 - a[3][1] * s2 + a[3][3] * s0) * d;
  r[2][3] = (-a[2][0] * s4 + a[2][1] * s2 - a[2][3] * s0) * d;
  r[3][0] = (-a[1][0] * c3 + a[1][1] * c1 - a[1][2] * c0) * d;
  r[3][1] = (a[0][0] * c3 - a[0][1] * c1 + a[0][2] * c0) * d;
  r[3][2] = (-a[3][0] * s3 + a[3][1] * s1 - a[3][2] * s0) * d;
  r[3][3] = (a[2][0] * s3 - a[2][1] * s1 + a[2][2] * s0) * d;
  std::memcpy(m, r, sizeof(r));
}

// Keeps the direction of row 0, takes y perpendicular to z and x, then rebuilds z. Rows 0 and 2
// must be neither zero nor parallel. With x = (2, 0, 0) and z = (1, 0, 1), y is (0, 2, 0) and z
// becomes (0, 0, 4) before scaling to unit length. Row 3 is not touched.
void Matrix44::OrthonormalizeSse() {
  Vector3 x = GetRow(0), z = GetRow(2);
  f32 xw = m[0][3];
  Vector3 y = Cross(z, x);
  z = Cross(x, y);
  f32 rx = RsqrtRefined(LengthSquared(x)), ry = RsqrtRefined(LengthSquared(y)), rz = RsqrtRefined(LengthSquared(z));
  // The fourth element of row 0 is scaled along with the axis, while those of rows 1 and 2 are
  // cleared.
  SetRow(0, x * rx, xw * rx);
  SetRow(1, y * ry, 0.0f);
  SetRow(2, z * rz, 0.0f);
}

namespace {

// atan2 in double precision, rounded to float.
f32 Atan2Rounded(f32 y, f32 x) { return static_cast<f32>(std::atan2(static_cast<f64>(y), static_cast<f64>(x))); }

}  // namespace

// Inverse of FromEulerAngles for a matrix without scale. The y angle comes back within -90 to 90
// degrees, so other inputs return as an equivalent set of angles.
void Matrix44::GetEulerAngles(Vector3& angles) const {
  // m[0][2] is -sin(y), so this is y beyond about 87.4 degrees either way, where the X and Z turns
  // nearly share an axis. All of that turn is given to x, z is set to 0, and y is approximated as
  // sin(y) times half pi. The branch also keeps values such as 1.0000001 away from asin, which
  // would return NaN.
  if (std::fabs(m[0][2]) > 0.999f) {
    f32 x = Atan2Rounded(-m[2][1], m[1][1]);
    angles = {x, -m[0][2] * kHalfPi, 0.0f};
  } else {
    angles = {Atan2Rounded(m[1][2], m[2][2]), -std::asin(m[0][2]), Atan2Rounded(m[0][1], m[0][0])};
  }
}

int JacobiEigen3(Matrix44& v, Vector3& lambda, const Matrix44& a) {
  // v is overwritten before a is read, so v must not be the same matrix as a.
  v.SetIdentity();
  f32 d[3] = {a.m[0][0], a.m[1][1], a.m[2][2]};
  // off[k] is the element between the two indices other than k: off[2] = a01, off[1] = a20, off[0] = a12.
  f32 off[3] = {a.m[1][2], a.m[2][0], a.m[0][1]};
  // With nothing to rotate, v stays the identity and lambda is the diagonal. The decompositions
  // use the 0 answer to choose a plain axis scale.
  if (std::fabs(off[0]) + std::fabs(off[1]) + std::fabs(off[2]) == 0.0f) {
    lambda = {d[0], d[1], d[2]};
    return 0;
  }
  static const int kPairs[3][3] = {{0, 1, 2}, {2, 0, 1}, {1, 2, 0}};  // p, q, and the remaining index r
  for (const auto& pair : kPairs) {
    int p = pair[0], q = pair[1], r = pair[2];
    f32 apq = off[r];
    // Skips pairs that are already zero, which also keeps apq from being a zero divisor below.
    if (!(std::fabs(apq) > 0.0f)) continue;
    f32 h = d[q] - d[p];
    f32 t;
    f32 ah = std::fabs(h);
    // True when apq is too small beside the diagonal gap to matter in float precision. The simple
    // quotient then suffices and avoids squaring a huge theta.
    if (static_cast<f32>(ah + 100.0f * std::fabs(apq)) == ah) {
      t = apq / h;
    } else {
      f32 theta = 0.5f * h / apq;
      // t is the tangent of the rotation angle, taken as the smaller root of t * t + 2 * theta * t
      // - 1 = 0, so the turn is at most 45 degrees. For diagonal values 2 and 2 with apq = 1,
      // theta is 0 and t is 1, giving eigenvalues 1 and 3.
      t = 1.0f / (std::fabs(theta) + std::sqrt(theta * theta + 1.0f));
      if (theta < 0.0f) t = -t;
    }
    f32 c = 1.0f / std::sqrt(t * t + 1.0f);
    f32 s = t * c;
    // tau is the tangent of half the angle. Since c = 1 - s * tau, the updates below equal the
    // usual c and s rotation but are written as small corrections to the old values.
    f32 tau = s / (1.0f + c);
    d[p] -= t * apq;
    d[q] += t * apq;
    off[r] = 0.0f;
    // The other two off-diagonals: g between p and r (index q), h between q and r (index p).
    f32 g = off[q], hh = off[p];
    off[q] = g - s * (hh + g * tau);
    off[p] = hh + s * (g - hh * tau);
    // Applies the same rotation to columns p and q of v, so that column k stays paired with d[k].
    for (int k = 0; k < 3; ++k) {
      f32 vg = v.m[k][p], vh = v.m[k][q];
      v.m[k][p] = vg - s * (vh + vg * tau);
      v.m[k][q] = vh + s * (vg - vh * tau);
    }
  }
  lambda = {d[0], d[1], d[2]};
  return 1;
}

namespace {

// Steps shared by the decompositions: A = m3 * m3^T, its eigenvectors, and the scale as the square roots of the
// eigenvalues.
int DecomposeScale(Matrix44& v, Vector3& scale, const Matrix44& source) {
  Matrix44 a;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a.m[i][j] = Dot(source.GetRow(i), source.GetRow(j));
  Vector3 lambda;
  int rotated = JacobiEigen3(v, lambda, a);
  // If source is stretch * rotation, then A is the stretch squared, hence the roots. Rows (2, 0,
  // 0), (0, 3, 0), (0, 0, 1) give A = diag(4, 9, 1) and scale (2, 3, 1). The sign is lost: a
  // mirrored source still gets positive scales, and the mirroring ends up in the rotation.
  scale = {std::sqrt(lambda.x), std::sqrt(lambda.y), std::sqrt(lambda.z)};
  return rotated;
}

// rotation 3x3 = w x source 3x3, column 3 = (0, 0, 0, 1), translation as given.
void ApplyInverseStretch(Matrix44& rotation, const Matrix44& w, const Matrix44& source, const Vector3& translation) {
  Matrix44 r;
  // From source = stretch * rotation, multiplying by the inverse stretch on the left leaves the
  // rotation.
  Mul3x3(r, w, source);
  for (int i = 0; i < 3; ++i) rotation.SetRow(i, r.GetRow(i), 0.0f);
  rotation.SetRow(3, translation, 1.0f);
}

}  // namespace

void Matrix44::ExtractStretch(Matrix44& stretch, Vector3& scale, const Matrix44& input) {
  const Matrix44 source = input;  // the outputs may alias the input
  Matrix44 v;
  // The scales belong to the columns of v, which are the x, y and z axes only when no rotation was
  // needed. Code that uses scale alone must not assume those axes.
  if (DecomposeScale(v, scale, source))
    stretch.FromRotatedScale(v, scale);
  else
    stretch.SetScale(scale);
}

void Matrix44::ExtractRotationAndStretch(Matrix44& stretch, Matrix44& rotation, Vector3& scale,
                                         const Matrix44& input) {
  // The copy keeps the input readable after stretch is written, since ApplyInverseStretch still
  // needs it.
  const Matrix44 source = input;
  Matrix44 v, w;
  Vector3 t = source.GetRow(3);
  if (DecomposeScale(v, scale, source)) {
    stretch.FromRotatedScale(v, scale);
    w.InvertAffine(stretch);
  } else {
    stretch.SetScale(scale);
    // All three scales must be non-zero here, because each one is a divisor.
    w.SetScale({1.0f / scale.x, 1.0f / scale.y, 1.0f / scale.z});
  }
  ApplyInverseStretch(rotation, w, source, t);
}

void Matrix44::ExtractRotationAndAxisScale(Matrix44& rotation, Vector3& scale, const Matrix44& input) {
  const Matrix44 source = input;
  Matrix44 v, w;
  if (DecomposeScale(v, scale, source))
    w.FromRotatedInverseScale(v, scale);
  else
    w.SetScale({1.0f / scale.x, 1.0f / scale.y, 1.0f / scale.z});
  ApplyInverseStretch(rotation, w, source, {0.0f, 0.0f, 0.0f});
}

// Both inputs are reduced to quaternions before this is written, so it may be either of them.
// Their translations are not passed on; FromQuaternionSlerp is the one that interpolates row 3.
void Matrix44::Blend(const Matrix44& a, const Matrix44& b, f32 t) {
  Quaternion qa, qb;
  qa.FromMatrix(a);
  qb.FromMatrix(b);
  Quaternion::SlerpToMatrix(*this, qa, qb, t);
}

void Matrix44::FromQuaternionSlerp(const Matrix44& a, const Matrix44& b, f32 t) {
  Quaternion qa, qb, q;
  qa.FromMatrixSse(a);
  qb.FromMatrixSse(b);
  q.SlerpSse(qa, qb, t);
  f32 row3[4];
  // Row 3 is interpolated linearly, separately from the rotation, and before this is written
  // because a or b may be this. A component going from 0 to 8 is 2 at t = 0.25.
  for (int j = 0; j < 4; ++j) row3[j] = a.m[3][j] + (b.m[3][j] - a.m[3][j]) * t;
  q.SetMatrixRotation(*this);
  m[0][3] = m[1][3] = m[2][3] = 0.0f;
  for (int j = 0; j < 4; ++j) m[3][j] = row3[j];
}

// (m[r][i], m[r][j]) becomes (mi c - mj s, mj c + mi s) in each axis row.
static void RotateColumns(Matrix44& t, int i, int j, f32 a) {
  const f32 c = std::cos(a), s = std::sin(a);
  for (int r = 0; r < 3; ++r) {
    // Both old values are needed for both results, so they are read before either is replaced.
    const f32 mi = t.m[r][i], mj = t.m[r][j];
    t.m[r][i] = mi * c - mj * s;
    t.m[r][j] = mj * c + mi * s;
  }
}

// Row i becomes row i c + row j s and row j becomes row j c - row i s (first three columns).
static void RotateRows(Matrix44& t, int i, int j, f32 a) {
  const f32 c = std::cos(a), s = std::sin(a);
  for (int k = 0; k < 3; ++k) {
    const f32 ri = t.m[i][k], rj = t.m[j][k];
    t.m[i][k] = ri * c + rj * s;
    t.m[j][k] = rj * c - ri * s;
  }
}

// Post turns multiply on the right and pre turns on the left, with the same sense of angle as
// FromEulerAngles. Starting from the identity, RotatePreZ(z), RotatePreY(y) and RotatePreX(x) in
// that order give the rotation of FromEulerAngles(x, y, z).
void Matrix44::RotatePostX(f32 a) { RotateColumns(*this, 1, 2, a); }
void Matrix44::RotatePostZ(f32 a) { RotateColumns(*this, 0, 1, a); }
void Matrix44::RotatePreX(f32 a) { RotateRows(*this, 1, 2, a); }
// Row 0 becomes row0 c - row2 s and row 2 becomes row2 c + row0 s: the row turn with -a.
void Matrix44::RotatePreY(f32 a) { RotateRows(*this, 0, 2, -a); }
void Matrix44::RotatePreZ(f32 a) { RotateRows(*this, 0, 1, a); }

bool Matrix44::EqualsWithParts(const Matrix44& other, bool translation, bool fourthColumn) const {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (!(m[r][c] == other.m[r][c])) return false;
  // Without this flag, two matrices that differ only in position compare as equal.
  if (translation)
    for (int c = 0; c < 3; ++c)
      if (!(m[3][c] == other.m[3][c])) return false;
  if (fourthColumn)
    for (int r = 0; r < 3; ++r)
      if (!(m[r][3] == other.m[r][3])) return false;
  return true;
}

}  // namespace mth
