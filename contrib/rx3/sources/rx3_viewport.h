// A viewport: the screen rectangle it lies in, its own size and origin in pixels, its
// centre, two render-mask words and its camera. Sizes come from fractions of the screen,
// rounded to pixels and kept on the screen.
#pragma once

#include "contrib/rx3/sources/rx3_view.h"

class RX3_Viewport {
 public:
  // Origin 0, size 0, a perspective camera; the screen is the main viewport's size.
  RX3_Viewport();

  // The screen rectangle the fractions refer to (pixels).
  void SetScreen(s32 x, s32 y, s32 width, s32 height);
  // left, top, width and height as fractions of the screen: each rounded to pixels, the
  // size at least 1, the rectangle clamped to the screen; then the camera's aspect and
  // the centre follow.
  void SetFromScreenFractions(f32 left, f32 top, f32 width, f32 height);
  // centre = origin + size / 2.
  void UpdateCentre();
  // Projects the box's eight corners through the matrix (world to clip space, row
  // vectors) into this viewport; the enclosing rectangle's corners (min x, min y, max x,
  // max y) in pixels. False (corners untouched) when a corner lies behind the eye.
  bool ProjectBoxToScreenRect(const mth::Vector3& boxMin, const mth::Vector3& boxMax, const mth::Matrix44& matrix,
                              f32 corners[4]) const;

  s32 screenX = 0, screenY = 0, screenWidth = 0, screenHeight = 0;
  s32 width = 0, height = 0;  // viewport size
  s32 left = 0, top = 0;      // viewport origin
  f32 centreX = 0.0f, centreY = 0.0f;
  u32 maskLow = 0xFFFFFFFFu, maskHigh = 0xFFFFFFFFu;
  RX3_View camera;
};
