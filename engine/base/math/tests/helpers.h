// Shared comparisons for the math tests.
#pragma once

#include <gtest/gtest.h>

#include "engine/base/math/matrix.h"

namespace mthtest {

inline ::testing::AssertionResult Near(const mth::Vector3& a, const mth::Vector3& b, f32 tol) {
  if (std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol && std::fabs(a.z - b.z) <= tol)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", " << b.y
                                       << ", " << b.z << ")";
}

inline ::testing::AssertionResult Near(const mth::Matrix44& a, const mth::Matrix44& b, f32 tol) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (!(std::fabs(a.m[i][j] - b.m[i][j]) <= tol))
        return ::testing::AssertionFailure() << "element [" << i << "][" << j << "]: " << a.m[i][j] << " vs "
                                             << b.m[i][j];
  return ::testing::AssertionSuccess();
}

inline mth::Matrix44 Identity() {
  mth::Matrix44 m;
  m.SetIdentity();
  return m;
}

// A rigid matrix: rotation from Euler angles and a translation.
inline mth::Matrix44 Rigid(f32 x, f32 y, f32 z, const mth::Vector3& t) {
  mth::Matrix44 m;
  m.FromEulerAngles(x, y, z);
  m.SetRow(3, t, 1.0f);
  return m;
}

// Rows of the 3x3 part are orthonormal and right-handed in the engine's sense (X x Y = Z).
inline ::testing::AssertionResult Orthonormal(const mth::Matrix44& m, f32 tol) {
  mth::Vector3 x = m.GetRow(0), y = m.GetRow(1), z = m.GetRow(2);
  if (std::fabs(mth::Length(x) - 1) > tol || std::fabs(mth::Length(y) - 1) > tol || std::fabs(mth::Length(z) - 1) > tol)
    return ::testing::AssertionFailure() << "row lengths not 1";
  if (std::fabs(mth::Dot(x, y)) > tol || std::fabs(mth::Dot(y, z)) > tol || std::fabs(mth::Dot(x, z)) > tol)
    return ::testing::AssertionFailure() << "rows not perpendicular";
  return Near(mth::Cross(x, y), z, tol);
}

}  // namespace mthtest
