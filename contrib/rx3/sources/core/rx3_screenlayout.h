// The renderer's screen record: the requested display mode, the aspect kind the main
// viewport is fitted to, the current back-buffer size and the main viewport itself.
// Main thread only.
#pragma once

#include "contrib/rx3/sources/core/rx3_viewport.h"

class RX3_ScreenLayout {
 public:
  // Aspect kind 3 (16:9), 1024 x 768 at 60 Hz, no back buffer yet.
  RX3_ScreenLayout() = default;

  // The aspect ratio of the current kind: 0 free (the whole back buffer), 1 4:3, 2 2.4,
  // 3 16:9, 4 1.6, 5 1.25, 6 1.0, 7 1.5; -1 for any other kind.
  f32 GetAspectRatio() const;
  // Fits the main viewport's area into the back buffer (left, top, width, height) for the
  // aspect ratio: letterboxed or pillarboxed and centred. Kind 0 keeps the rectangle
  // unless always fit is set (then 4:3); so does a kind outside the table.
  void FitMainViewport(s32 left, s32 top, s32 width, s32 height);
  // Copies the rectangle and the view of another viewport into the main viewport.
  void SetMainViewport(const RX3_Viewport& viewport);

  u32 alwaysFit = 0;
  u32 aspectKind = 3;
  u32 width = 1024, height = 768;  // requested display size
  u32 rate = 60;                   // requested refresh rate, Hz
  u32 backBufferWidth = 0, backBufferHeight = 0;
  RX3_Viewport mainViewport;
};
