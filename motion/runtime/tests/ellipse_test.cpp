#include <gtest/gtest.h>

#include "motion/runtime/ellipse.h"

namespace Motion {
namespace {

TEST(MotionEllipse, ClosestPointsOnAndOffTheAxesAndTheCircleNormal) {
  struct Case {
    f32 x, y, a, b, ex, ey;
  };
  const Case cases[] = {
      {3.0f, 0.0f, 2.0f, 1.0f, 2.0f, 0.0f},           // outside, on the long axis
      {0.5f, 0.0f, 2.0f, 1.0f, 0.6667f, 0.9428f},     // inside the evolute: leaves the axis
      {0.0f, -5.0f, 1.0f, 2.0f, 0.0f, -2.0f},         // on the long (second) axis, below
      {-3.0f, 0.0f, 2.0f, 1.0f, -2.0f, 0.0f},         // the sign follows the point
  };
  for (const Case& c : cases) {
    f32 x = 0, y = 0;
    EllipseClosestPoint(c.x, c.y, c.a, c.b, &x, &y);
    EXPECT_NEAR(c.ex, x, 1e-4f) << c.x << " " << c.y;
    EXPECT_NEAR(c.ey, y, 1e-4f) << c.x << " " << c.y;
  }
  f32 nx = 0, ny = 0;
  EllipseNormal(1.0f, 1.0f, 0.6f, 0.8f, &nx, &ny);
  EXPECT_NEAR(0.6f, nx, 1e-6f);
  EXPECT_NEAR(0.8f, ny, 1e-6f);
}

}  // namespace
}  // namespace Motion
