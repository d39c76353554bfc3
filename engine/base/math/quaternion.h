// Rotation quaternions (x, y, z, w) and their conversions to and from rotation matrices.
#pragma once

#include "engine/base/math/matrix.h"

namespace mth {

struct Quaternion {
  f32 x, y, z, w;

  // From Euler angles in degrees (x, y, z), as the animation and script code give them.
  void FromEulerDegrees(f32 x, f32 y, f32 z);
  // Trace method; the branch of the largest diagonal element when the trace is not
  // positive; the result is normalised.
  void FromMatrix(const Matrix44& m);
  // The whole rotation matrix: 3x3 rotation, zero translation, m33 = 1.
  void ToMatrix(Matrix44& out) const;
  // Only the 3x3 rotation part of out is written (its translation and column 3 stay).
  void SetMatrixRotation(Matrix44& out) const;
  // Shortest-arc spherical interpolation, normalised; a when a and b are (nearly) the
  // same rotation, including opposite-sign copies of it.
  static Quaternion Slerp(const Quaternion& a, const Quaternion& b, f32 t);
  // Slerp, then ToMatrix.
  static void SlerpToMatrix(Matrix44& out, const Quaternion& q1, const Quaternion& q2, f32 t);

  // Estimate-based forms used for bulk animation work.
  void FromMatrixSse(const Matrix44& m);
  void SlerpSse(const Quaternion& q1, const Quaternion& q2, f32 t);
};

}  // namespace mth
