// The engine's three-float vector, its small inline arithmetic, and the shared vector operations.
#pragma once

#include <cmath>

#include "keel/core/types.h"

namespace mth {

struct Vector3 {
  f32 x, y, z;

  // out = v / |v|; a zero vector gives (0, 0, 0). out may be v.
  static Vector3& SetNormalized(Vector3& out, const Vector3& v);
};

inline Vector3 operator+(const Vector3& a, const Vector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vector3 operator-(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vector3 operator-(const Vector3& a) { return {-a.x, -a.y, -a.z}; }
inline Vector3 operator*(const Vector3& a, f32 s) { return {a.x * s, a.y * s, a.z * s}; }
inline bool operator==(const Vector3& a, const Vector3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

inline f32 Dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vector3 Cross(const Vector3& a, const Vector3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline f32 LengthSquared(const Vector3& a) { return Dot(a, a); }
inline f32 Length(const Vector3& a) { return std::sqrt(Dot(a, a)); }

// Divides by the length; a zero vector (exact test) stays zero.
inline Vector3 Normalize(const Vector3& a) {
  f32 len = Length(a);
  if (len == 0.0f) return {0.0f, 0.0f, 0.0f};
  return {a.x / len, a.y / len, a.z / len};
}

inline Vector3& Vector3::SetNormalized(Vector3& out, const Vector3& v) {
  out = Normalize(v);
  return out;
}

// out = v normalised, times length; a zero v gives (0, 0, 0). out may be v.
inline Vector3& VectorWithLength(Vector3& out, const Vector3& v, f32 length) {
  out = Normalize(v) * length;
  return out;
}

// True when every component is at most eps in magnitude.
inline bool IsNearZero(const Vector3& a, f32 eps) {
  return std::fabs(a.x) <= eps && std::fabs(a.y) <= eps && std::fabs(a.z) <= eps;
}

// Shared vector operations. Each writes its output (which may alias an input) and returns it.
f32 VectorSignedAngle(const Vector3& a, const Vector3& b, const Vector3& reference);
// Four-lane form: a, b and reference are four floats each (fourth lane ignored); the angle fills all four lanes
// of out.
void VectorSignedAngleSse(f32 out[4], const f32 a[4], const f32 b[4], const f32 reference[4]);
Vector3& VectorBlendRotate(Vector3& out, const Vector3& from, const Vector3& to, f32 t, u8 clamp);
// Normalises the caller's axis in place.
Vector3& VectorClampToCone(Vector3& out, const Vector3& v, Vector3& axis, f32 halfAngle);
Vector3& VectorRotateAboutAxis(Vector3& out, const Vector3& v, f32 angle, const Vector3& axis);
Vector3& VectorRotateAboutAxisFast(Vector3& out, const Vector3& v, f32 angle, const Vector3& axis);
Vector3& VectorProjectOnAxis(Vector3& out, const Vector3& v, const Vector3& axis);
Vector3& VectorRejectFromAxis(Vector3& out, const Vector3& v, const Vector3& axis);
// out = v − (v · n) n with n the normal normalised (a zero normal leaves v): the rejection from the axis.
inline Vector3& VectorProjectOnPlane(Vector3& out, const Vector3& v, const Vector3& normal) {
  return VectorRejectFromAxis(out, v, normal);
}
Vector3& ClosestPointOnLine(Vector3& out, const Vector3& point, const Vector3& a, const Vector3& b);

}  // namespace mth
