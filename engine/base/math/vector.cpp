// Shared vector operations: signed angles, blended rotation, cone clamping, axis rotation and projection.
#include "engine/base/math/vector.h"

#include <cmath>
#include <cstring>

#include "engine/base/math/estimate.h"
#include "engine/base/math/matrix.h"
#include "engine/base/math/randomsources.h"
#include "engine/base/math/tables.h"

namespace mth {

namespace {

constexpr f32 kVecPi = 3.1415927f;

f32 Clamp(f32 v, f32 lo, f32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Cosine of the angle between a and b, 0 when either is zero, clamped to -1..1.
f32 CosineBetween(const Vector3& a, const Vector3& b) {
  f32 g = LengthSquared(a) * LengthSquared(b);
  f32 c = g > 0.0f ? Dot(a, b) / std::sqrt(g) : 0.0f;
  return Clamp(c, -1.0f, 1.0f);
}

// Tests the stored bit, so -0.0 counts as negative here although -0.0 < 0.0f is false.
bool SignBit(f32 v) {
  u32 bits;
  std::memcpy(&bits, &v, sizeof(bits));
  return (bits & 0x80000000u) != 0;
}

}  // namespace

// The sign says which side of the reference the cross product falls on: x to y with reference +z
// gives +pi/2, with -z gives -pi/2. A zero vector has cosine 0 and so yields pi/2.
f32 VectorSignedAngle(const Vector3& a, const Vector3& b, const Vector3& reference) {
  f32 angle = std::acos(CosineBetween(a, b));
  return Dot(reference, Cross(a, b)) < 0.0f ? -angle : angle;
}

void VectorSignedAngleSse(f32 out[4], const f32 a4[4], const f32 b4[4], const f32 reference4[4]) {
  Vector3 a = {a4[0], a4[1], a4[2]}, b = {b4[0], b4[1], b4[2]}, ref = {reference4[0], reference4[1], reference4[2]};
  f32 s = Dot(ref, Cross(a, b));
  f32 d = Dot(a, b);
  f32 g = LengthSquared(a) * LengthSquared(b);
  f32 r = RsqrtEstimate(g);
  f32 c = d * r * (1.5f - 0.5f * g * r * r);
  c = MaxSs(MinSs(c, 1.0f), -1.0f);  // a zero vector makes c not a number, which the minimum turns into 1
  f32 x = std::fabs(c);
  f32 x4 = x * x * x * x;
  // Approximates acos(x) as sqrt(1 - x) * p(x) for x in 0..1; at x = 0 the polynomial is
  // 1.5707964, a quarter turn.
  f32 p = (((-0.0012624911f * x + 0.00667009f) * x - 0.017088126f) * x + 0.03089188f) * x4 +
          (((-0.050174303f * x + 0.08897899f) * x - 0.2145988f) * x + 1.5707964f);
  f32 oneMinus = 1.0f - x;
  f32 root = 0.0f;
  // At x = 1 the root stays 0, since zero times an infinite reciprocal root would not be a number.
  if (oneMinus != 0.0f) {
    f32 rr = RsqrtEstimate(oneMinus);
    root = oneMinus * rr * (1.5f - 0.5f * oneMinus * rr * rr);
  }
  f32 acosX = root * p;
  // The polynomial covers magnitudes, so negative cosines are mirrored: c = -0.5 gives pi - 1.047
  // = 2.094.
  f32 angle = c < 0.0f ? kVecPi - acosX : acosX;
  if (SignBit(s)) angle = -angle;
  for (int i = 0; i < 4; ++i) out[i] = angle;
}

Vector3& VectorBlendRotate(Vector3& out, const Vector3& from, const Vector3& to, f32 t, u8 clamp) {
  // Copies keep both inputs intact when out aliases one of them.
  const Vector3 a = from, b = to;
  if (clamp != 0) t = Clamp(t, 0.0f, 1.0f);
  Vector3 result = a;
  bool aZero = IsNearZero(a, 1e-7f);
  if (aZero) result = b;
  bool bZero = IsNearZero(b, 1e-7f);
  if (bZero) result = a;
  if (!aZero && !bZero) {
    Vector3 cross = Cross(a, b);
    Vector3 axis = cross;
    bool turn = true;
    // Parallel vectors give no usable axis: the same direction needs no turn, while opposite ones
    // can turn about any perpendicular.
    if (IsNearZero(axis, 1e-5f)) {
      if (Dot(a, b) > 0.0f) {
        result = a;
        turn = false;
      } else if (std::fabs(a.z) <= 0.001f && std::fabs(a.y) <= 0.001f) {
        // Here a lies almost along x, where the other branch's axis would be close to zero.
        axis = {-a.z, 0.0f, a.x};
      } else {
        axis = {0.0f, a.z, -a.y};
      }
    }
    if (turn) {
      axis = Normalize(axis);
      f32 theta = std::acos(CosineBetween(a, b));
      if (Dot(cross, axis) < 0.0f) theta = -theta;
      Matrix44 r;
      r.FromAxisAngle(axis, theta * t);
      result = TransformVector(a, r);
    }
  }
  if (IsNearZero(result, 1e-7f)) {
    out = {0.0f, 0.0f, 0.0f};
  } else {
    // Length blends separately from direction, and its t is clamped even when the turn's is not:
    // lengths 2 and 4 at t = 1.5 give 4 while the turn overshoots.
    f32 la = Length(a);
    out = Normalize(result) * (la + (Length(b) - la) * Clamp(t, 0.0f, 1.0f));
  }
  return out;
}

Vector3& VectorClampToCone(Vector3& out, const Vector3& v, Vector3& axis, f32 halfAngle) {
  axis = Normalize(axis);
  f32 len = Length(v);
  f32 c = std::cos(halfAngle);
  if (c < Dot(v, axis) / len) {
    out = v;
    return out;
  }
  // The double cross product is the part of v perpendicular to the axis, so the result stays in
  // their common plane at the same length. With axis z, a half angle of 30 degrees and v = (2, 0,
  // 0), it is (1, 0, 1.732).
  Vector3 p = Normalize(Cross(Cross(axis, v), axis));
  out = (axis * c + p * std::sin(halfAngle)) * len;
  return out;
}

Vector3& VectorRotateAboutAxis(Vector3& out, const Vector3& v, f32 angle, const Vector3& axis) {
  f32 len2 = LengthSquared(axis);
  if (len2 == 0.0f) {  // no axis to turn about: the vector stays as it is
    out = v;
    return out;
  }
  // Only the part p across the axis turns; q along it is kept. Cross(p, n) sets the direction: a
  // quarter turn about +z takes +x to -y.
  Vector3 q = axis * (Dot(v, axis) / len2);
  Vector3 p = v - q;
  Vector3 n = axis * (1.0f / std::sqrt(len2));
  out = q + p * std::cos(angle) + Cross(p, n) * std::sin(angle);
  return out;
}

Vector3& VectorRotateAboutAxisFast(Vector3& out, const Vector3& v, f32 angle, const Vector3& axis) {
  f32 s, c;
  SinCosLookup(angle, s, c);
  f32 r = RsqrtRefined(LengthSquared(axis));
  // Multiplying by r twice divides by the squared axis length, so the axis need not be a unit
  // vector.
  Vector3 q = axis * (Dot(v, axis) * r * r);
  Vector3 n = axis * r;
  Vector3 p = v - q;
  out = q + p * c + Cross(p, n) * s;
  return out;
}

Vector3& VectorProjectOnAxis(Vector3& out, const Vector3& v, const Vector3& axis) {
  Vector3 n = Normalize(axis);
  out = n * Dot(v, n);
  return out;
}

Vector3& VectorRejectFromAxis(Vector3& out, const Vector3& v, const Vector3& axis) {
  Vector3 n = Normalize(axis);
  out = v - n * Dot(v, n);
  return out;
}

// The line is unbounded, so the result may lie beyond a or b; when a equals b the direction is
// zero and the result is a.
Vector3& ClosestPointOnLine(Vector3& out, const Vector3& point, const Vector3& a, const Vector3& b) {
  Vector3 d = Normalize(b - a);
  out = a + d * Dot(point - a, d);
  return out;
}

}  // namespace mth
