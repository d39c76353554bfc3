// What the particle tests share: vectors compared within a tolerance and a constant baked
// curve.
#pragma once

#include <gtest/gtest.h>

#include "contrib/rx3/sources/particles/rx3_particlegenerator.h"
#include "engine/base/math/vector.h"

namespace rx3particletest {

// Each component of v within eps of the expected one.
inline void ExpectNear(const mth::Vector3& v, const mth::Vector3& expected, f32 eps = 1e-4f) {
  EXPECT_NEAR(v.x, expected.x, eps);
  EXPECT_NEAR(v.y, expected.y, eps);
  EXPECT_NEAR(v.z, expected.z, eps);
}
inline void ExpectNear(const mth::Vector3& v, f32 x, f32 y, f32 z, f32 eps = 1e-4f) { ExpectNear(v, {x, y, z}, eps); }

// A baked table holding the value over [0, 1], clamped past its end.
inline RX3_BakedCurve ConstantCurve(f32 value) {
  RX3_BakedCurve c{};
  for (f32& s : c.samples) s = value;
  c.wrapSign = -1.0f;
  c.sampleSpan = 7.0f;
  c.scale = 1.0f;
  return c;
}

}  // namespace rx3particletest
