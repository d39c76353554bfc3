/*
 * Places a viewport in its area in whole pixels, then projects through it in two ways: as a matrix
 * for drawing, and directly from the centre and pixel scale for single points. Both depend on the
 * same rectangle and embedded view, so the order matters: SetScreen first, then
 * SetFromScreenFractions, which sizes the view and updates the centre. Code that changes the
 * rectangle by other means has to call SizeView and UpdateCentre itself, or point conversion goes
 * on using the former placement.
 */
#include "contrib/rx3/sources/core/rx3_viewport.h"

#include <cmath>

#include "contrib/rx3/sources/core/rx3_settings.h"
#include "engine/base/math/transform.h"

namespace {

// x + 0.5 rounded down, kept to a range every pixel sum fits in; no number gives 0.
s32 RoundPixels(f32 v) {
  const f32 r = std::floor(v + 0.5f);
  // A NaN fails both range comparisons below and would reach the integer cast, which is undefined
  // for it.
  if (std::isnan(r)) return 0;
  if (r < -1e9f) return -1000000000;
  if (r > 1e9f) return 1000000000;
  return static_cast<s32>(r);
}

s32 ClampPixels(s32 v, s32 lo, s32 hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Origin and size along one axis of an area of the given size.
void PlaceAxis(f32 originFraction, f32 sizeFraction, s32 area, s32& origin, s32& size) {
  // An area of 0 still gives origin 0 and size 1, so later divisions by the viewport's width and
  // height never meet a zero from here.
  const s32 limit = area > 1 ? area : 1;
  origin = ClampPixels(RoundPixels(static_cast<f32>(area) * originFraction), 0, limit - 1);
  size = RoundPixels(static_cast<f32>(area) * sizeFraction);
  // With an area of 5 and both fractions 0.5, origin and size each round up to 3; the sum 6
  // exceeds 5, so the size becomes 2.
  if (origin + size > area) --size;  // the overshoot rounding can cause
  size = ClampPixels(size, 1, limit - origin);
}

}  // namespace

RX3_Viewport::RX3_Viewport() { camera.InitPerspective(); }

void RX3_Viewport::SetScreen(s32 x, s32 y, s32 w, s32 h) {
  screenX = x;
  screenY = y;
  screenWidth = w;
  screenHeight = h;
}

void RX3_Viewport::SetFromScreenFractions(f32 l, f32 t, f32 w, f32 h) {
  PlaceAxis(t, h, screenHeight, top, height);
  PlaceAxis(l, w, screenWidth, left, width);
  screenX = screenY = 0;
  // Both axes must be placed before this, since the scales are computed from the new width and
  // height.
  SizeView();
  camera.SetAspect(static_cast<f32>(width) / static_cast<f32>(height));
  UpdateCentre();
}

void RX3_Viewport::UpdateCentre() {
  centreX = static_cast<f32>(width) * 0.5f + static_cast<f32>(left);
  centreY = static_cast<f32>(height) * 0.5f + static_cast<f32>(top);
}

// The area and the view are left alone, so SizeView has to follow when the size differs from the
// one the view was last sized for.
void RX3_Viewport::SetRectangle(const RX3_Viewport& record) {
  width = record.width;
  height = record.height;
  left = record.left;
  top = record.top;
  centreX = record.centreX;
  centreY = record.centreY;
  maskLow = record.maskLow;
  maskHigh = record.maskHigh;
}

void RX3_Viewport::SizeView() {
  // BuildProjectionMatrix reads the same setting when it is called, while the scales made here are
  // cached; after the setting changes, SizeView must run again for the two to agree.
  camera.SizeProjection(static_cast<f32>(width), static_cast<f32>(height), RX3_RenderSettings.verticalCentering != 0);
}

void RX3_Viewport::GetProjectionMatrix(mth::Matrix44& out, mth::Matrix44& fullArea, bool screenSpace) const {
  BuildProjectionMatrix(out, fullArea, camera.GetFieldOfView(), camera.GetNear(), camera.GetFar(), screenSpace);
}

// The focal angle and planes come from the caller, but the projection kind and the orthographic
// half size still come from the embedded view.
void RX3_Viewport::BuildProjectionMatrix(mth::Matrix44& out, mth::Matrix44& fullArea, f32 focal, f32 nearPlane,
                                         f32 farPlane, bool screenSpace) const {
  const f32 areaW = static_cast<f32>(screenWidth), areaH = static_cast<f32>(screenHeight);
  const f32 w = static_cast<f32>(width), h = static_cast<f32>(height);
  const f32 l = static_cast<f32>(left), t = static_cast<f32>(top);
  if (screenSpace) {
    out.SetOrthographic(0.0f, w, h, 0.0f, -1.0f, 1.0f);
    fullArea = out;
    // The -1 already in row 3 stands for the area's left edge and needs no scaling. With an area
    // 1000 wide and left 250, pixel 0 lands at -1 + 0.5 = -0.5.
    out.m[0][0] *= w / areaW;
    out.m[1][1] *= h / areaH;
    out.m[3][1] -= t * 2.0f / areaH;
    out.m[3][0] += l * 2.0f / areaW;
    return;
  }
  const bool perspective = camera.IsPerspective();
  if (perspective) {
    out.SetPerspectiveFov(focal, 1.0f, nearPlane, farPlane);
  } else {
    const f32 r = camera.GetRatio();
    out.SetOrthographic(-r, r, -r, r, nearPlane, farPlane);
  }
  // The projection so far is square. At 1920 x 1080 either x shrinks by 0.5625, or y grows by
  // about 1.78 when the angle spans the width.
  if (RX3_RenderSettings.verticalCentering != 0)
    out.m[0][0] *= h / w;
  else
    out.m[1][1] *= w / h;
  // Taken after the aspect correction and before the placement, because this copy is for a device
  // viewport that equals the rectangle itself.
  fullArea = out;
  out.m[0][0] *= w / areaW;
  out.m[1][1] *= h / areaH;
  // The offset goes where the row meets clip w: row 2 (w = z) for perspective views.
  f32* row = out.m[perspective ? 2 : 3];
  // The signs differ because clip y points up while pixel y points down. A viewport 500 wide at
  // left 0 of a 1000-wide area moves x by -(500 - 250) x 2 / 1000 = -0.5; a centred one moves by
  // 0.
  row[1] += (areaH * 0.5f - (h * 0.5f + t)) * 2.0f / areaH;
  row[0] -= (areaW * 0.5f - (w * 0.5f + l)) * 2.0f / areaW;
}

void RX3_Viewport::ProjectPointToScreen(mth::Vector3& out, const mth::Vector3& point, bool throughView, bool pixels,
                                        bool absolute) const {
  const mth::Vector3 p = throughView ? mth::TransformPoint(point, camera.GetInverse()) : point;
  // This also applies to orthographic views, though only perspective ones divide by z below.
  if (p.z <= 0.0f) {
    out = {kBehindEye, kBehindEye, p.z};
    return;
  }
  f32 s = camera.GetPixelScale();
  if (camera.IsPerspective()) s /= p.z;
  // One scale serves both axes. With centre 960, scale 960, x 1 and z 2, the result is 960 + 480 =
  // 1440.
  f32 x = centreX + s * p.x, y = centreY + s * p.y;
  if (!absolute) {
    x -= static_cast<f32>(left);
    y -= static_cast<f32>(top);
  }
  if (!pixels) {
    x /= static_cast<f32>(width);
    y /= static_cast<f32>(height);
  }
  out = {x, y, p.z};
}

// Undoes ProjectPointToScreen's steps in reverse order, so pixels and absolute must be the same as
// in the projecting call. The depth must be supplied, as x and y alone fix only a line.
void RX3_Viewport::UnprojectScreenPoint(mth::Vector3& out, const mth::Vector3& point, bool toWorld, bool pixels,
                                        bool absolute) const {
  f32 x = point.x, y = point.y;
  if (!pixels) {
    x *= static_cast<f32>(width);
    y *= static_cast<f32>(height);
  }
  if (!absolute) {
    x += static_cast<f32>(left);
    y += static_cast<f32>(top);
  }
  const bool perspective = camera.IsPerspective();
  const f32 k = (perspective ? point.z : 1.0f) / camera.GetPixelScale();
  const mth::Vector3 p = {(x - centreX) * k, (y - centreY) * k, point.z};
  if (!toWorld) {
    out = p;
    return;
  }
  const mth::Matrix44& m = camera.GetMatrix();
  mth::Vector3 translation = m.GetRow(3);
  if (!perspective) {
    // With the orientation Reset gives, the third row is (0, 1, 0), so y is dropped and the
    // result's y is the depth alone.
    if (m.m[2][0] != 0.0f)
      translation.x = 0.0f;
    else if (m.m[2][1] == 0.0f)
      translation.z = 0.0f;
    else
      translation.y = 0.0f;
  }
  out = mth::TransformVector(p, m) + translation;
}

bool RX3_Viewport::ProjectBoxToScreenRect(const mth::Vector3& boxMin, const mth::Vector3& boxMax,
                                          const ObjectTransform& transform, mth::Vector3& outMin,
                                          mth::Vector3& outMax) const {
  mth::Matrix44 world;
  transform.ToMatrix(world);
  // Inverted bounds, so the first corner replaces them.
  outMin = {3.402822e38f, 3.402822e38f, 3.402822e38f};
  outMax = {-3.402822e38f, -3.402822e38f, -3.402822e38f};
  bool visible = false;
  for (u32 i = 0; i < 8; ++i) {
    // Each bit of i picks one axis: i = 5 takes the maximum x, minimum y and maximum z.
    const mth::Vector3 corner = {(i & 1) ? boxMax.x : boxMin.x, (i & 2) ? boxMax.y : boxMin.y,
                                 (i & 4) ? boxMax.z : boxMin.z};
    mth::Vector3 s;
    ProjectPointToScreen(s, mth::TransformPoint(corner, world), true, false, true);
    // A corner at or behind the eye enters with kBehindEye as x and y, which stretches outMax far
    // beyond the screen.
    outMin = {std::fmin(outMin.x, s.x), std::fmin(outMin.y, s.y), std::fmin(outMin.z, s.z)};
    outMax = {std::fmax(outMax.x, s.x), std::fmax(outMax.y, s.y), std::fmax(outMax.z, s.z)};
    if (s.x >= 0.0f && s.x <= 1.0f && s.y >= 0.0f && s.y <= 1.0f && s.z > 0.0f) visible = true;
  }
  return visible;
}
