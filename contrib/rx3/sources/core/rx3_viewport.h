// A viewport: the rectangle of the back buffer in which one view of the world is drawn.
// It lies in an area (the back buffer, or the part of it the screen layout keeps); its
// origin is relative to that area, its size and centre in pixels, and it embeds its
// view. It builds the projection matrix of the viewport inside the area and converts
// points between view or world space and the screen.
#pragma once

#include "contrib/rx3/sources/core/rx3_view.h"

struct ObjectTransform;

class RX3_Viewport {
 public:
  static constexpr s32 kUnplaced = 65536;  // origin until the viewport is placed
  // ProjectPointToScreen's x and y for a point at or behind the eye.
  static constexpr f32 kBehindEye = 2147483648.0f;

  // Area and size 0, origin 65536, centre (-1, -1), both words 0, a perspective view
  // (RX3_View::InitPerspective).
  RX3_Viewport();

  // The area that fractions and projections refer to (pixels).
  void SetScreen(s32 x, s32 y, s32 width, s32 height);
  // Places the viewport by fractions of the area W x H: origin round(W x left),
  // round(H x top); size round(W x width), round(H x height), one less when rounding
  // makes it overshoot the area, at least 1 (round: x + 0.5 down). Fractions outside the
  // area are kept to it: the origin inside, the size at most what remains. Then the area
  // origin becomes (0, 0), the view is sized (SizeView), its aspect follows and the
  // centre is updated.
  void SetFromScreenFractions(f32 left, f32 top, f32 width, f32 height);
  // centre = origin + size / 2.
  void UpdateCentre();
  // Copies size, origin, centre and the two words of another viewport.
  void SetRectangle(const RX3_Viewport& record);
  void CopyView(const RX3_View& view) { camera = view; }
  // RX3_View::SizeProjection with the viewport's size and the vertical-centring setting
  // ("RX3_VerticalCentering": the focal angle spans the height when on, the width when off).
  void SizeView();

  // BuildProjectionMatrix with the view's focal angle, near and far.
  void GetProjectionMatrix(mth::Matrix44& out, mth::Matrix44& fullArea, bool screenSpace) const;
  // The projection of the viewport placed inside its area (the device viewport being the
  // area), and in fullArea the same projection before it is placed (the device viewport
  // being the viewport itself). Screen space: an orthographic projection of pixels (y
  // down). Otherwise the view's perspective or orthographic projection, corrected for
  // the viewport's aspect. Clip space has y up, so a view-space point enters it as
  // (x, -y, z).
  void BuildProjectionMatrix(mth::Matrix44& out, mth::Matrix44& fullArea, f32 focal, f32 nearPlane, f32 farPlane,
                             bool screenSpace) const;

  // World (throughView) or view-space point to the screen: centre + pixel scale x (x, y),
  // divided by z for perspective views; viewport-relative unless absolute; fractions of
  // the viewport's size unless pixels. z is the third value. At or behind the eye
  // (z <= 0) x and y are kBehindEye.
  void ProjectPointToScreen(mth::Vector3& out, const mth::Vector3& point, bool throughView, bool pixels,
                            bool absolute) const;
  // The inverse for a screen point (x, y, depth): the view-space point at that depth,
  // and with toWorld that point taken through the view matrix. For orthographic views one
  // translation component of the matrix is left out: x when its third row has a non-zero
  // x, else z when that row's y is zero too, else y.
  void UnprojectScreenPoint(mth::Vector3& out, const mth::Vector3& point, bool toWorld, bool pixels,
                            bool absolute) const;
  // The eight corners of the box placed by the transform, projected through the view as
  // absolute fractions; outMin and outMax enclose their x, y and z. True when a corner
  // lies on the viewport (0 <= x, y <= 1) in front of the eye.
  bool ProjectBoxToScreenRect(const mth::Vector3& boxMin, const mth::Vector3& boxMax, const ObjectTransform& transform,
                              mth::Vector3& outMin, mth::Vector3& outMax) const;

  // The area: origin and size in pixels.
  s32 screenX = 0, screenY = 0, screenWidth = 0, screenHeight = 0;
  s32 width = 0, height = 0;                // viewport size
  s32 left = kUnplaced, top = kUnplaced;    // viewport origin in the area
  f32 centreX = -1.0f, centreY = -1.0f;
  u32 maskLow = 0, maskHigh = 0;            // the two render-mask words
  RX3_View camera;
};
