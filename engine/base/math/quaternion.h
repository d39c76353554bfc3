// Rotation quaternions (x, y, z, w) and their conversions to and from rotation matrices.
#pragma once

#include "engine/base/math/matrix.h"

namespace mth {

struct Quaternion {
  f32 x, y, z, w;

  // Trace method; the branch of the largest diagonal element when the trace is not positive.
  void FromMatrix(const Matrix44& m);
  // Shortest-arc slerp of q1 and q2, normalised, written as a rotation matrix (zero translation).
  static void SlerpToMatrix(Matrix44& out, const Quaternion& q1, const Quaternion& q2, f32 t);

  // Estimate-based forms used for bulk animation work.
  void FromMatrixSse(const Matrix44& m);
  void SlerpSse(const Quaternion& q1, const Quaternion& q2, f32 t);

  // The rotation matrix of a unit quaternion (3x3 only; nothing else of out is written).
  void ToRotation(Matrix44& out) const;
};

}  // namespace mth
