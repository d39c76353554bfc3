#include "motion/runtime/ellipse.h"

#include <algorithm>
#include <cmath>

namespace Motion {

void ClosestPointOnEllipse(f32 px, f32 py, f32 a, f32 b, f32* x, f32* y) {
  const f64 aa = static_cast<f64>(a) * a;
  const f64 bb = static_cast<f64>(b) * b;
  const f64 qx = px;
  const f64 qy = py;
  constexpr f64 kAxis = 1e-4;
  if (std::fabs(qy) < kAxis) {
    // On the first axis: inside the evolute's span the nearest point leaves the axis.
    if (a > b && std::fabs(qx) < (aa - bb) / a) {
      const f64 ex = aa * qx / (aa - bb);
      *x = static_cast<f32>(ex);
      *y = static_cast<f32>(std::copysign(b * std::sqrt(std::max(0.0, 1.0 - ex * ex / aa)), qy));
    } else {
      *x = std::copysign(a, px);
      *y = 0.0f;
    }
    return;
  }
  if (std::fabs(qx) < kAxis) {
    if (b > a && std::fabs(qy) < (bb - aa) / b) {
      const f64 ey = bb * qy / (bb - aa);
      *x = static_cast<f32>(std::copysign(a * std::sqrt(std::max(0.0, 1.0 - ey * ey / bb)), qx));
      *y = static_cast<f32>(ey);
    } else {
      *x = 0.0f;
      *y = std::copysign(b, py);
    }
    return;
  }
  // The nearest point is (aa qx / (t + aa), bb qy / (t + bb)) for the root t of
  // F(t) = (a qx / (t + aa))^2 + (b qy / (t + bb))^2 - 1, which is convex and falling
  // for t > -min(aa, bb). The start lies left of the root (F >= 0 there), so Newton's
  // steps climb to it without overshooting.
  const f64 ax = a * std::fabs(qx);
  const f64 by = b * std::fabs(qy);
  f64 t = std::max(ax - aa, by - bb);
  for (u32 step = 0; step < 19; ++step) {
    const f64 u = ax / (t + aa);
    const f64 v = by / (t + bb);
    const f64 f = u * u + v * v - 1.0;
    if (std::fabs(f) < 1e-4) break;
    const f64 slope = -2.0 * (u * u / (t + aa) + v * v / (t + bb));
    t -= f / slope;
  }
  *x = static_cast<f32>(aa * qx / (t + aa));
  *y = static_cast<f32>(bb * qy / (t + bb));
}

void EllipseNormal(f32 a, f32 b, f32 x, f32 y, f32* nx, f32* ny) {
  const f32 gx = x;
  const f32 gy = y * (a * a) / (b * b);
  const f32 length = std::sqrt(gx * gx + gy * gy);
  if (!(length > 0.0f)) {
    *nx = 1.0f;
    *ny = 0.0f;
    return;
  }
  *nx = gx / length;
  *ny = gy / length;
}

}  // namespace Motion
