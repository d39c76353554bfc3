// The downscale effect (slot 17): before main pass 1 it reduces the pass input to a half-size
// and a quarter-size "DownscaledScene" image per viewport, which the blur-like effects read.
// While remanence or scan line is enabled the images of the previous frame are kept under the
// other parity, so that those effects can read last frame's image. Each viewport keeps its
// own images and its own parity.
// Threads: the drawing thread, under the renderer lock.
#pragma once

#include "contrib/rx3/sources/postprocess/rx3_posteffect.h"

class RX3_Texture;

class RX3_PostEffectDownscale final : public RX3_PostEffect {
 public:
  // One image table per viewport the renderer can draw in a frame.
  static constexpr u32 kViewports = 10;
  // Remanence (bit 6) and scan line (bit 10) read last frame's images.
  static constexpr u32 kHistoryEffects = 0x440;
  static constexpr u32 kPoolFlagsView0 = 0x20010000u;
  static constexpr u32 kPoolFlagsOtherViews = 0xA0010000u;

  explicit RX3_PostEffectDownscale(RX3_PostProcessChain* chain);
  // Gives every image back to the pool.
  ~RX3_PostEffectDownscale() override;

  void InitShaders(GRD_EffectID mainEffect) override;
  // Flips the parity while history is needed (else parity 0), then draws level 2 from the
  // pass input and level 4 from level 2 for the current viewport.
  void Render(u32 pass) override;
  // Gives back the other parity's images, and the current ones too without history.
  void EndPass(u32 pass) override;
  u32 BindForPass(u32) override { return 0; }
  // Pass 1, which it claims.
  void Configure() override;
  bool IsEnabled(const RX3_PostProcessParams&) const override { return true; }

  // The current viewport's image of level 2 or 4, of this frame or (previous) of the last;
  // none for other levels.
  RX3_Texture* GetDownscaled(u32 level, bool previous) const;
  bool HasPrevious(u32 level) const { return GetDownscaled(level, true) != nullptr; }
  u32 GetParity() const { return m_Parity[CurrentViewport()]; }

 private:
  static u32 CurrentViewport();
  void Draw(RX3_Texture* source, RX3_Texture** slot, u32 x, u32 y, u32 w, u32 h, u32 viewport, bool weights);
  void GiveBack(u32 viewport, u32 parity);

  GRD_EffectID m_Effect;
  GRD_TechniqueID m_Technique4x4, m_Technique2x2;
  RX3_Texture* m_Targets[kViewports][2][2] = {};  // viewport, parity, level (2, 4)
  // Per viewport, so that the views of one frame do not flip each other's parity.
  u32 m_HistoryNeeded[kViewports] = {};
  u32 m_Parity[kViewports] = {};
};
