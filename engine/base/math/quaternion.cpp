// Quaternion conversions and spherical interpolation.
#include "engine/base/math/quaternion.h"

#include <cmath>

#include "engine/base/math/estimate.h"

namespace mth {

namespace {

constexpr f32 kQuatPi = 3.1415927f;

// Odd polynomial sine on x reduced to min(|x|, pi - |x|), sign restored.
f32 PolySin(f32 x) {
  f32 ax = std::fabs(x);
  // Since sin(pi - x) = sin(x), the argument folds into 0..pi/2 for |x| up to pi, where the short
  // polynomial is accurate. For x = 3 it evaluates at about 0.1416.
  f32 r = ax < kQuatPi - ax ? ax : kQuatPi - ax;
  f32 r2 = r * r;
  f32 s = r * (1.0f + r2 * (-0.16666667f + r2 * (0.008333332f + r2 * (-1.98409e-4f + r2 * (2.7526e-6f + r2 * -2.39e-8f)))));
  return x < 0.0f ? -s : s;
}

// acos on 0..1 by the polynomial sqrt(1 - e) * P(e).
f32 PolyAcos(f32 e) {
  f32 e2 = e * e;
  f32 low = ((-0.050174303f * e + 0.08897899f) * e - 0.2145988f) * e + 1.5707964f;
  f32 high = ((-0.0012624911f * e + 0.00667009f) * e - 0.017088126f) * e + 0.03089188f;
  // The factor e^4 lets high carry the terms of degree 4 to 7. The result is pi/2 at e = 0 and 0
  // at e = 1. An e above 1 would put a negative number under the root.
  return std::sqrt(1.0f - e) * (low + e2 * e2 * high);
}

// q / |q|; a zero quaternion stays zero.
Quaternion Normalised(const Quaternion& q) {
  const f32 length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  return length != 0.0f ? Quaternion{q.x / length, q.y / length, q.z / length, q.w / length} : q;
}

}  // namespace

void Quaternion::FromMatrix(const Matrix44& mat) {
  const auto& m = mat.m;
  // For a rotation matrix the trace is 4w^2 - 1. Each branch takes its root from a component that
  // is not small, at least about 1/2 in size, so the division by s stays well conditioned.
  f32 trace = m[0][0] + m[1][1] + m[2][2];
  if (trace > 0.0f) {
    f32 s = std::sqrt(trace + 1.0f);
    w = 0.5f * s;
    // s was 2w and becomes 1 / (4w). The differences below equal 4xw, 4yw and 4zw, so the product
    // leaves x, y and z.
    s = 0.5f / s;
    x = (m[1][2] - m[2][1]) * s;
    y = (m[2][0] - m[0][2]) * s;
    z = (m[0][1] - m[1][0]) * s;
  } else if (m[0][0] >= m[1][1] && m[0][0] >= m[2][2]) {
    // The sum under the root is 4x^2. A half turn about x has the diagonal 1, -1, -1, so s = 2, x
    // = 1 and the other components are 0. The next two branches do the same for y and z.
    f32 s = std::sqrt(1.0f + m[0][0] - m[1][1] - m[2][2]);
    x = 0.5f * s;
    s = 0.5f / s;
    y = (m[0][1] + m[1][0]) * s;
    z = (m[0][2] + m[2][0]) * s;
    w = (m[1][2] - m[2][1]) * s;
  } else if (m[1][1] >= m[2][2]) {
    f32 s = std::sqrt(1.0f - m[0][0] + m[1][1] - m[2][2]);
    y = 0.5f * s;
    s = 0.5f / s;
    x = (m[0][1] + m[1][0]) * s;
    z = (m[1][2] + m[2][1]) * s;
    w = (m[2][0] - m[0][2]) * s;
  } else {
    f32 s = std::sqrt(1.0f - m[0][0] - m[1][1] + m[2][2]);
    z = 0.5f * s;
    s = 0.5f / s;
    x = (m[0][2] + m[2][0]) * s;
    y = (m[1][2] + m[2][1]) * s;
    w = (m[0][1] - m[1][0]) * s;
  }
  *this = Normalised(*this);
}

void Quaternion::FromEulerDegrees(f32 ax, f32 ay, f32 az) {
  // Degrees to radians, halved, because a quaternion holds the sine and cosine of half the angle.
  constexpr f32 kHalfDegree = 0.017453292f / 2.0f;
  const f32 hx = ax * kHalfDegree, hy = ay * kHalfDegree, hz = az * kHalfDegree;
  const f32 cx = std::cos(hx), sx = std::sin(hx), cy = std::cos(hy), sy = std::sin(hy);
  const f32 cz = std::cos(hz), sz = std::sin(hz);
  // The expanded product qz * qy * qx, which turns about x first, then y, then z, on fixed axes.
  // Angles (0, 0, 90) give z = w = 0.7071 and x = y = 0.
  x = cy * sx * cz - sy * cx * sz;
  y = sy * cx * cz + cy * sx * sz;
  z = cy * cx * sz - sy * sx * cz;
  w = sy * sx * sz + cy * cx * cz;
}

void Quaternion::ToMatrix(Matrix44& out) const {
  // This writes only the 3x3 part, so the two lines after it must fill column 3 and row 3.
  SetMatrixRotation(out);
  out.m[0][3] = out.m[1][3] = out.m[2][3] = 0.0f;
  out.SetRow(3, {0.0f, 0.0f, 0.0f}, 1.0f);
}

// The formulas hold for a unit quaternion, and nothing here normalises it. With z = w = 0.7071 row
// 0 becomes (0, 1, 0), the image of the x axis.
void Quaternion::SetMatrixRotation(Matrix44& out) const {
  auto& m = out.m;
  m[0][0] = 1.0f - 2.0f * (y * y + z * z);
  m[0][1] = 2.0f * (x * y + z * w);
  m[0][2] = 2.0f * (x * z - y * w);
  m[1][0] = 2.0f * (x * y - z * w);
  m[1][1] = 1.0f - 2.0f * (x * x + z * z);
  m[1][2] = 2.0f * (y * z + x * w);
  m[2][0] = 2.0f * (x * z + y * w);
  m[2][1] = 2.0f * (y * z - x * w);
  m[2][2] = 1.0f - 2.0f * (x * x + y * y);
}

Quaternion Quaternion::Slerp(const Quaternion& a, const Quaternion& b, f32 t) {
  f32 c = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  Quaternion other = b;
  // Rounding can push the dot product of unit quaternions past +-1, where acos fails.
  if (c > 1.0f) {
    c = 1.0f;
  } else if (c < 0.0f) {
    c = c < -1.0f ? 1.0f : -c;
    // q and -q are the same rotation, so negating b takes the shorter arc.
    other = {-b.x, -b.y, -b.z, -b.w};
  }
  // Near 1 the sine of the angle vanishes and k below would blow up. In single precision only 1
  // and the next value below it pass this test.
  if (std::fabs(c - 1.0f) <= 1e-7f) return a;
  const f32 theta = std::acos(c);
  if (theta == 0.0f) return a;
  // This is 1 / sin(theta), from sin^2 = 1 - c^2. For c = 0 and t = 0.5, k is 1 and both weights
  // are sin(45 degrees) = 0.7071.
  const f32 k = 1.0f / std::sqrt(1.0f - c * c);
  const f32 wa = std::sin((1.0f - t) * theta) * k, wb = std::sin(t * theta) * k;
  return Normalised({wa * a.x + wb * other.x, wa * a.y + wb * other.y, wa * a.z + wb * other.z,
                     wa * a.w + wb * other.w});
}

void Quaternion::SlerpToMatrix(Matrix44& out, const Quaternion& q1, const Quaternion& q2, f32 t) {
  Slerp(q1, q2, t).ToMatrix(out);
}

void Quaternion::FromMatrixSse(const Matrix44& mat) {
  const auto& m = mat.m;
  f32 trace = m[0][0] + m[1][1] + m[2][2];
  // Choose the trace when positive, else the largest diagonal element; then one shared square-root form.
  int branch = trace > 0.0f ? 3 : (m[0][0] >= m[1][1] && m[0][0] >= m[2][2]) ? 0 : (m[1][1] >= m[2][2] ? 1 : 2);
  static const f32 kSigns[4][3] = {{1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}, {1, 1, 1}};
  // The row of signs makes v four times the square of the chosen component. The identity takes
  // branch 3: v = 4, r is about 0.5, big about 1 and k about 0.25. Unlike FromMatrix, no
  // normalisation follows.
  f32 v = 1.0f + kSigns[branch][0] * m[0][0] + kSigns[branch][1] * m[1][1] + kSigns[branch][2] * m[2][2];
  f32 r = RsqrtRefined(v);
  f32 big = 0.5f * v * r;  // sqrt(v) / 2
  f32 k = 0.5f * r;        // 1 / (2 sqrt(v))
  f32 sxy = (m[0][1] + m[1][0]) * k, sxz = (m[0][2] + m[2][0]) * k, syz = (m[1][2] + m[2][1]) * k;
  f32 dx = (m[1][2] - m[2][1]) * k, dy = (m[2][0] - m[0][2]) * k, dz = (m[0][1] - m[1][0]) * k;
  switch (branch) {
    case 0: *this = {big, sxy, sxz, dx}; break;
    case 1: *this = {sxy, big, syz, dy}; break;
    case 2: *this = {sxz, syz, big, dz}; break;
    default: *this = {dx, dy, dz, big}; break;
  }
}

void Quaternion::SlerpSse(const Quaternion& q1, const Quaternion& q2, f32 t) {
  Quaternion a = q1;
  f32 d = q1.x * q2.x + q1.y * q2.y + q1.z * q2.z + q1.w * q2.w;
  // Here the first input is negated, where Slerp negates the second, so the two can return
  // opposite signs for the same rotation.
  if (d <= 0.0f) a = {-q1.x, -q1.y, -q1.z, -q1.w};
  f32 e = std::fabs(d);
  // Close inputs are blended linearly and not renormalised; at the limit the midpoint's length is
  // still about 0.9995. The branch also keeps e above 1 out of PolyAcos and a vanishing 1 - e * e
  // out of the reciprocal root.
  if (e > 0.998f) {
    *this = {a.x + (q2.x - a.x) * t, a.y + (q2.y - a.y) * t, a.z + (q2.z - a.z) * t, a.w + (q2.w - a.w) * t};
    return;
  }
  f32 theta = PolyAcos(e);
  f32 invSin = RsqrtRefined(1.0f - e * e);
  f32 w1 = PolySin(theta * (1.0f - t)) * invSin;
  f32 w2 = PolySin(theta * t) * invSin;
  *this = {w1 * a.x + w2 * q2.x, w1 * a.y + w2 * q2.y, w1 * a.z + w2 * q2.z, w1 * a.w + w2 * q2.w};
}

}  // namespace mth
