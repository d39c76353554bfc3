/*
 * Checks the squared cosine that keeps its sign, on vectors of unequal length, and the limit for
 * calling two directions parallel.
 */
#include "tovar/dynamic/patchgeometry.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tovar/types/navtypes.h"

namespace {

using Tovar::SignedCos2;
using Tovar::Vector4;

TEST(PatchGeometry, SignedCos2KeepsTheSignOfTheDotProductAndIgnoresZeroVectors) {
  struct Case {
    Vector4 a, b;
    f32 expected;
  };
  // The tiny vector counts as zero: its plain quotient would be about -0.024, well outside the
  // tolerance.
  const Case cases[] = {
      {{1, 0, 0, 0}, {2, 0, 0, 0}, 1.0f},
      {{1, 0, 0, 0}, {-3, 0, 0, 0}, -1.0f},
      {{1, 0, 0, 0}, {1, 1, 0, 0}, 0.5f},
      {{1, 0, 0, 0}, {-1, 1, 0, 0}, -0.5f},
      {{1, 0, 0, 0}, {0, 1, 0, 0}, 0.0f},
      {{0, 0, 0, 0}, {1, 0, 0, 0}, 0.0f},
      {{1, 2, 3, 0}, {1e-7f, -1e-7f, 0, 1e-7f}, 0.0f},
      {{0, 0, 0, 1}, {0, 0, 0, -2}, -1.0f},  // the fourth component counts too
  };
  for (const Case& c : cases) EXPECT_NEAR(c.expected, SignedCos2(c.a, c.b), 1e-6f) << c.a.x << " " << c.b.x;
  // Parallel within about 5.7 degrees, same sense.
  const f32 in = 5.6f * 3.14159265f / 180.0f, out = 5.8f * 3.14159265f / 180.0f;
  // The squared cosines are about 0.9905 at 5.6 degrees and 0.9898 at 5.8, so the limit must lie
  // between them.
  EXPECT_GT(SignedCos2({1, 0, 0, 0}, {std::cos(in), std::sin(in), 0, 0}), Tovar::kParallelCos2);
  EXPECT_LT(SignedCos2({1, 0, 0, 0}, {std::cos(out), std::sin(out), 0, 0}), Tovar::kParallelCos2);
}

}  // namespace
