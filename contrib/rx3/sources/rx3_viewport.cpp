/*
 * Places a viewport inside a screen rectangle and projects boxes into it. SetScreen stores just
 * the rectangle, so SetFromScreenFractions has to follow it before the origin, size, centre and
 * camera aspect agree with the new screen.
 */
#include "contrib/rx3/sources/rx3_viewport.h"

#include <cmath>

#include "contrib/rx3/sources/rx3_settings.h"

RX3_Viewport::RX3_Viewport() {
  screenWidth = RX3_Screen->mainViewportWidth;
  screenHeight = RX3_Screen->mainViewportHeight;
  camera.SetPerspective(true);
}

void RX3_Viewport::SetScreen(s32 x, s32 y, s32 w, s32 h) {
  screenX = x;
  screenY = y;
  screenWidth = w;
  screenHeight = h;
}

namespace {

// NaN becomes 0 and huge values stop at one thousand million either way, since converting a float
// outside the integer's range is undefined.
s32 RoundToPixels(f32 fraction, s32 size) {
  const f32 v = std::nearbyint(fraction * static_cast<f32>(size));
  if (std::isnan(v)) return 0;
  if (v < -1e9f) return -1000000000;
  if (v > 1e9f) return 1000000000;
  return static_cast<s32>(v);
}

s32 Clamp(s32 v, s32 lo, s32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

void RX3_Viewport::SetFromScreenFractions(f32 l, f32 t, f32 w, f32 h) {
  const s32 sw = screenWidth > 1 ? screenWidth : 1;
  const s32 sh = screenHeight > 1 ? screenHeight : 1;
  s32 px = Clamp(RoundToPixels(l, sw), 0, sw - 1);
  s32 py = Clamp(RoundToPixels(t, sh), 0, sh - 1);
  // The origin is fixed first and the size gets what remains: on a screen 1280 wide, left 0.5
  // gives 640, and width 0.75 gives 960, cut to 640.
  s32 pw = Clamp(RoundToPixels(w, sw), 1, sw - px);
  s32 ph = Clamp(RoundToPixels(h, sh), 1, sh - py);
  left = screenX + px;
  top = screenY + py;
  width = pw;
  height = ph;
  camera.SetAspect(static_cast<f32>(pw) / static_cast<f32>(ph));
  UpdateCentre();
}

void RX3_Viewport::UpdateCentre() {
  centreX = static_cast<f32>(left) + static_cast<f32>(width) * 0.5f;
  centreY = static_cast<f32>(top) + static_cast<f32>(height) * 0.5f;
}

bool RX3_Viewport::ProjectBoxToScreenRect(const mth::Vector3& boxMin, const mth::Vector3& boxMax,
                                          const mth::Matrix44& matrix, f32 corners[4]) const {
  f32 minX = 0, minY = 0, maxX = 0, maxY = 0;
  for (u32 i = 0; i < 8; ++i) {
    const f32 x = (i & 1) ? boxMax.x : boxMin.x;
    const f32 y = (i & 2) ? boxMax.y : boxMin.y;
    const f32 z = (i & 4) ? boxMax.z : boxMin.z;
    f32 clip[4];
    for (u32 c = 0; c < 4; ++c)
      clip[c] = x * matrix.m[0][c] + y * matrix.m[1][c] + z * matrix.m[2][c] + matrix.m[3][c];
    // Written as a negation so that a NaN w is refused too, before the divisions below.
    if (!(clip[3] > 1e-6f)) return false;
    const f32 sx = static_cast<f32>(left) + (clip[0] / clip[3] * 0.5f + 0.5f) * static_cast<f32>(width);
    // Clip y points up and pixel y down, so y = 1 lands on the top edge.
    const f32 sy = static_cast<f32>(top) + (0.5f - clip[1] / clip[3] * 0.5f) * static_cast<f32>(height);
    if (i == 0 || sx < minX) minX = sx;
    if (i == 0 || sy < minY) minY = sy;
    if (i == 0 || sx > maxX) maxX = sx;
    if (i == 0 || sy > maxY) maxY = sy;
  }
  corners[0] = minX;
  corners[1] = minY;
  corners[2] = maxX;
  corners[3] = maxY;
  return true;
}
