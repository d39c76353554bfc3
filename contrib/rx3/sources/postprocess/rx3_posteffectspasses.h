// The post effects that draw passes of their own before or during a main pass of the chain:
// edge anti-aliasing (slot 1, which draws main pass 0 itself), depth of field (2), the
// refraction perturbation (3), remanence (6), zoom blur (8) and box blur (9). They read the
// chain's parameter record and the downscaled images; their techniques and defines belong to
// "postprocess/postprocess_main.fx" unless another file is named. Per-frame targets come from
// the render-target pool and go back in Render or EndPass; remanence keeps one accumulation
// image per viewport from frame to frame.
// Threads: the drawing thread, under the renderer lock.
#pragma once

#include "contrib/rx3/sources/postprocess/rx3_posteffect.h"

class RX3_Texture;

// Slot 1, pass 0: copies the image, marks edge pixels in the stencil and smooths them.
class RX3_PostEffectEdgeAA final : public RX3_PostEffect {
 public:
  using RX3_PostEffect::RX3_PostEffect;
  void InitShaders(GRD_EffectID mainEffect) override;
  void Render(u32) override {}
  // Three draws of the rectangle with the same masks: "tech_CopyAA" (depth-stencil (0, 6),
  // blend 0), "tech_EdgeDetect" (0, 9) without colour writes (blend 20), "tech_EdgeSmooth"
  // (0, 10), blend 0.
  void DrawPass(u32 pass, const RX3_Rect& rectangle, GRD_DefineMask vertexDefines,
                GRD_DefineMask pixelDefines) override;
  void EndPass(u32) override {}
  // Texel-offset and weight constants from the main viewport size and the viewport record's
  // anti-aliasing settings.
  u32 BindForPass(u32 pass) override;
  // Pass 0 (claimed), ENABLE_AA in both masks, DISPLAY_AA_EDGES with the record's display flag.
  void Configure() override;

 private:
  GRD_TechniqueID m_EdgeDetect, m_EdgeSmooth, m_CopyAA;
  GRD_DefineMask m_EnableAA, m_DisplayEdges, m_StencilFirstPass, m_StencilSecondPass;
};

// Slot 2: blurs the half-size scene by depth into "DOF_result" (sampler 3), the scene depth at 15.
class RX3_PostEffectDepthOfField final : public RX3_PostEffect {
 public:
  using RX3_PostEffect::RX3_PostEffect;
  ~RX3_PostEffectDepthOfField() override;
  void InitShaders(GRD_EffectID mainEffect) override;
  // First pass, border pass into "DOF_temp", blur pass back into the result; "DOF_temp"
  // goes back.
  void Render(u32 pass) override;
  void EndPass(u32 pass) override;
  u32 BindForPass(u32 pass) override;
  void Configure() override;
  RX3_Texture* GetResult() const { return m_Result; }
  // Pixel constants 8 and 9 of the first pass (a zero range divides by zero, IEEE results).
  static void ComputeRangeConstants(const RX3_PostProcessParams& params, f32 c8[4], f32 c9[4]);

 private:
  GRD_TechniqueID m_FirstPass, m_BorderPass, m_BlurPass;
  GRD_DefineMask m_EnableDOF, m_TransparentDepth, m_RegisterCount;
  RX3_Texture* m_Result = nullptr;
  RX3_Texture* m_Temp = nullptr;
};

// Slot 3: the view's refraction list draws its perturbation into "RefractionPerturbationTex".
class RX3_PostEffectRefraction final : public RX3_PostEffect {
 public:
  static constexpr u32 kMaskFlag = 0x2;  // refractionFlags: REFRACTION_MASK
  static constexpr u32 kHalfSize = 0x8;  // refractionFlags: half-size perturbation
  static constexpr u32 kNeutral = 0x00007F7Fu;

  using RX3_PostEffect::RX3_PostEffect;
  ~RX3_PostEffectRefraction() override;
  void InitShaders(GRD_EffectID mainEffect) override;
  void Render(u32 pass) override;
  void EndPass(u32 pass) override;
  u32 BindForPass(u32 pass) override;
  void Configure() override;
  // The current view's refraction list is not empty.
  bool IsEnabled(const RX3_PostProcessParams& params) const override;
  RX3_Texture* GetResult() const { return m_Perturbation; }

 private:
  GRD_DefineMask m_EnableRefraction, m_RefractionMask;
  RX3_Texture* m_Perturbation = nullptr;
};

// Slot 6: blends the half-size scene into a per-viewport accumulation image (sampler 7).
class RX3_PostEffectRemanence final : public RX3_PostEffect {
 public:
  // One accumulation image per viewport the renderer can draw in a frame.
  static constexpr u32 kViewports = 10;
  static constexpr u32 kPoolFlagsView0 = 0x10000u;
  static constexpr u32 kPoolFlagsOtherViews = 0x80010000u;

  using RX3_PostEffect::RX3_PostEffect;
  ~RX3_PostEffectRemanence() override;
  void InitShaders(GRD_EffectID mainEffect) override;
  void Render(u32 pass) override;
  // The accumulation images live across frames: nothing goes back.
  void EndPass(u32) override {}
  u32 BindForPass(u32 pass) override;
  void Configure() override;
  // Device loss: the accumulation images go back and start over.
  void ReleaseDeviceResources() override;
  RX3_Texture* GetAccumulation(u32 viewport) const { return viewport < kViewports ? m_Accumulation[viewport] : nullptr; }
  bool IsJustCreated() const { return m_JustCreated; }
  f32 GetBlendTime() const { return m_BlendTime; }

 private:
  static u32 CurrentViewport();
  GRD_TechniqueID m_Copy;
  GRD_DefineMask m_EnableRemanence;
  RX3_Texture* m_Accumulation[kViewports] = {};
  bool m_JustCreated = true;
  f32 m_BlendTime = 0.0f;
};

// Slot 8: a radial blur of the quarter-size scene into "ZoomBlurResult" (sampler 9).
class RX3_PostEffectZoomBlur : public RX3_PostEffect {
 public:
  using RX3_PostEffect::RX3_PostEffect;
  ~RX3_PostEffectZoomBlur() override;
  void InitShaders(GRD_EffectID mainEffect) override;
  void Render(u32 pass) override;
  void EndPass(u32 pass) override;
  u32 BindForPass(u32 pass) override;
  void Configure() override;
  // Strength and amount above 0.01.
  bool IsEnabled(const RX3_PostProcessParams& params) const override;
  RX3_Texture* GetResult() const { return m_Result; }

 protected:
  GRD_DefineMask m_Define;

 private:
  GRD_TechniqueID m_Compute;
  RX3_Texture* m_Result = nullptr;
};

// Slot 9: four "tech_LogBlur" passes of "postprocess/postprocess_utils.fx" over the
// quarter-size scene; "BoxBlurTex[1]" is read at sampler 10.
class RX3_PostEffectBoxBlur final : public RX3_PostEffect {
 public:
  static constexpr u32 kPasses = 4;

  using RX3_PostEffect::RX3_PostEffect;
  ~RX3_PostEffectBoxBlur() override;
  void InitShaders(GRD_EffectID mainEffect) override;
  void Render(u32 pass) override;
  void EndPass(u32 pass) override;
  u32 BindForPass(u32 pass) override;
  void Configure() override;
  // Either offset above 0.01 in size and the amount above 0.01.
  bool IsEnabled(const RX3_PostProcessParams& params) const override;
  RX3_Texture* GetResult() const { return m_Blur[1]; }
  // Vertex constant 3 of blur pass n for texel size (tx, ty).
  static void PassConstant(const RX3_PostProcessParams& params, u32 n, f32 tx, f32 ty, f32 out[4]);
  // Pixel constant 19.
  static void MainConstant(const RX3_PostProcessParams& params, f32 out[4]);

 private:
  GRD_EffectID m_UtilsEffect;
  GRD_TechniqueID m_LogBlur;
  GRD_DefineMask m_UtilsSplitScreen, m_EnableBoxBlur;
  RX3_Texture* m_Blur[2] = {};
};
