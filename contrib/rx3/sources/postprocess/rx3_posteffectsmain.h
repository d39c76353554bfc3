// The post effects that draw nothing of their own and only feed a main pass of the chain
// with their defines, textures and constants: the reserved slot (7), extended zoom blur
// (12), temporal anti-aliasing (13), vignetting (14), full-screen colour (15) and chromatic
// aberration (16). Defines come from "postprocess/postprocess_main.fx".
// Threads: the drawing thread, under the renderer lock.
#pragma once

#include "contrib/rx3/sources/postprocess/rx3_posteffect.h"
#include "contrib/rx3/sources/postprocess/rx3_posteffectspasses.h"

class RX3_Texture;

// A main-pass effect: Render and EndPass do nothing.
class RX3_PostEffectMainPass : public RX3_PostEffect {
 public:
  using RX3_PostEffect::RX3_PostEffect;
  void Render(u32) override {}
  void EndPass(u32) override {}

 protected:
  // Pass `slotPass` with the pixel mask (and the vertex mask) given; claims the pass.
  void ConfigureMain(u32 slotPass, GRD_DefineMask vertexMask, GRD_DefineMask pixelMask);
};

// Slot 7: never enabled, adds nothing.
class RX3_PostEffectReserved final : public RX3_PostEffectMainPass {
 public:
  using RX3_PostEffectMainPass::RX3_PostEffectMainPass;
  void InitShaders(GRD_EffectID) override {}
  u32 BindForPass(u32) override { return 0; }
  void Configure() override {}
  bool IsEnabled(const RX3_PostProcessParams&) const override { return false; }
};

// Slot 12: a zoom blur drawn by the main pass alone; it replaces every operation of the zoom
// blur it derives from. Reads the quarter-size downscaled scene at sampler 9; pixel constant
// 18 = (centre x, centre y, strength / 100, amount), 34 = the rectangle.
class RX3_PostEffectZoomBlurExtended final : public RX3_PostEffectZoomBlur {
 public:
  using RX3_PostEffectZoomBlur::RX3_PostEffectZoomBlur;
  void InitShaders(GRD_EffectID mainEffect) override;
  void Render(u32) override {}
  void EndPass(u32) override {}
  u32 BindForPass(u32 pass) override;
  void Configure() override;
  // Strength and amount above 0.01.
  bool IsEnabled(const RX3_PostProcessParams& params) const override;
};

// Slot 13: pass 0; binds the chain's previous image at sampler 7.
class RX3_PostEffectTAA final : public RX3_PostEffectMainPass {
 public:
  using RX3_PostEffectMainPass::RX3_PostEffectMainPass;
  void InitShaders(GRD_EffectID mainEffect) override;
  u32 BindForPass(u32 pass) override;
  void Configure() override;

 private:
  GRD_DefineMask m_Define;
};

// Slot 14: the vignette textures (A alone or B alone at sampler 8, A at 14 and B at 8 when
// both are set, blended) and pixel constant 36.
class RX3_PostEffectVignetting final : public RX3_PostEffectMainPass {
 public:
  using RX3_PostEffectMainPass::RX3_PostEffectMainPass;
  void InitShaders(GRD_EffectID mainEffect) override;
  u32 BindForPass(u32 pass) override;
  void Configure() override;
  // Either texture is set.
  bool IsEnabled(const RX3_PostProcessParams& params) const override;
  // Pixel constant 36: (param0, s, -(centre - width) x s, param1), s = 1 / (2 x width); the
  // middle two are 0 for a width of 0.
  static void ComputeConstant(const RX3_PostProcessParams& params, f32 out[4]);

 private:
  GRD_DefineMask m_Define, m_BlendDefine;
};

// Slot 15: pixel constant 37 = the colour as four floats.
class RX3_PostEffectFullScreenColor final : public RX3_PostEffectMainPass {
 public:
  using RX3_PostEffectMainPass::RX3_PostEffectMainPass;
  void InitShaders(GRD_EffectID mainEffect) override;
  u32 BindForPass(u32 pass) override;
  void Configure() override;
  // The colour is not 0.
  bool IsEnabled(const RX3_PostProcessParams& params) const override;

 private:
  GRD_DefineMask m_Define;
};

// Slot 16: pass 2; pixel constant 41 = (1 - amount / 100, 1 - amount / 50, 0, 0).
class RX3_PostEffectChromaticAberration final : public RX3_PostEffectMainPass {
 public:
  using RX3_PostEffectMainPass::RX3_PostEffectMainPass;
  void InitShaders(GRD_EffectID mainEffect) override;
  u32 BindForPass(u32 pass) override;
  void Configure() override;
  // The amount is above 0.
  bool IsEnabled(const RX3_PostProcessParams& params) const override;

 private:
  GRD_DefineMask m_Define;
};
