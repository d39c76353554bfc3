/*
 * Fits the main viewport into a back buffer by aspect kind: GetAspectRatio looks up the ratio,
 * then FitMainViewport shrinks and centres the rectangle and stores it through SetScreen.
 */
#include "contrib/rx3/sources/core/rx3_screenlayout.h"

#include <cmath>

namespace {

// Width over height by aspectKind. Kind 0 gives 0 and an unknown kind -1, so without always fit
// neither reaches the fitting code.
constexpr f32 kAspectRatios[] = {0.0f, 1.3333333f, 2.4f, 1.7777778f, 1.6f, 1.25f, 1.0f, 1.5f};

// x + 0.5 rounded down; every operand here is a pixel count, so it fits.
s32 RoundLayout(f32 v) { return static_cast<s32>(std::floor(v + 0.5f)); }

}  // namespace

f32 RX3_ScreenLayout::GetAspectRatio() const {
  return aspectKind < sizeof(kAspectRatios) / sizeof(kAspectRatios[0]) ? kAspectRatios[aspectKind] : -1.0f;
}

void RX3_ScreenLayout::FitMainViewport(s32 left, s32 top, s32 bufferWidth, s32 bufferHeight) {
  f32 a = GetAspectRatio();
  s32 l = left, t = top, w = bufferWidth, h = bufferHeight;
  const f32 bw = static_cast<f32>(bufferWidth), bh = static_cast<f32>(bufferHeight);
  if (alwaysFit != 0 && a >= 0.0f) {
    if (a == 0.0f) a = kAspectRatios[1];
    // A 1280 x 1024 buffer at 16:9 gives min(1280, 1820) / 1.7778 = 720 rows, so t moves down by
    // 152.
    const s32 fitH = RoundLayout(std::fmin(bw, static_cast<f32>(RoundLayout(bh * a))) / a);
    if (bufferHeight >= fitH) {
      t = top + (bufferHeight - fitH) / 2;
      h = fitH;
    }
    const s32 fitW = RoundLayout(static_cast<f32>(fitH) * a);
    if (bufferWidth >= fitW) {
      l = left + (bufferWidth - fitW) / 2;
      w = fitW;
    }
  } else if (a > 0.0f) {
    const f32 wide = bh * a;
    if (bw > wide) {
      w = RoundLayout(wide);
      h = bufferHeight;
      l = left + ((bufferWidth - static_cast<s32>(wide)) + 1) / 2;
    }
    const f32 tall = bw / a;
    if (bh > tall) {
      h = RoundLayout(tall);
      w = bufferWidth;
      // 1024 x 768 at 16:9 gives 576 rows and (192 + 1) / 2 = 96 above them; the added 1 rounds an
      // odd remainder up.
      t = top + ((bufferHeight - static_cast<s32>(tall)) + 1) / 2;
    }
  }
  mainViewport.SetScreen(l, t, w, h);
}

void RX3_ScreenLayout::SetMainViewport(const RX3_Viewport& viewport) {
  mainViewport.SetRectangle(viewport);
  mainViewport.CopyView(viewport.camera);
}
