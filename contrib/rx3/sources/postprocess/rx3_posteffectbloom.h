// The bloom effect (slot 0): before main pass 1 it builds a bloom image from the quarter-size
// downscaled scene (a brightpass, the view's bloom batches, optional star streaks, eight
// blur passes, optional god rays and lens flares), measures the scene luminance for tone
// mapping and adapts it from frame to frame. Main pass 1 reads the bloom image at sampler 2,
// the depth-fog constants 38 to 40 and the lens-flare image at sampler 5. The deferred
// lighting of the next frame takes the exposure (pixel constant 69) from GetToneMapConstant.
// Threads: the drawing thread, under the renderer lock.
#pragma once

#include "contrib/rx3/sources/postprocess/rx3_posteffect.h"

class GRD_Texture;
class RX3_Texture;

class RX3_PostEffectBloom final : public RX3_PostEffect {
 public:
  static constexpr u32 kBlurPasses = 8;
  static constexpr u32 kStarSteps = 8;
  static constexpr u32 kGodRayPasses = 6;
  static constexpr u32 kLuminanceSize = 8;
  static constexpr u32 kLuminanceClear = 0x7F7F7F7Fu;
  static constexpr f32 kMinAdaptedLuminance = 1e-4f;

  explicit RX3_PostEffectBloom(RX3_PostProcessChain* chain);
  // Gives the pooled targets back and drops the read-back texture.
  ~RX3_PostEffectBloom() override;

  void InitShaders(GRD_EffectID mainEffect) override;
  void Render(u32 pass) override;
  // Gives the lens-flare image back, and the bloom image too unless it persists.
  void EndPass(u32 pass) override;
  // The bloom image at sampler 2, depth-fog constants and the scene depth with depth fog,
  // the lens-flare image at sampler 5.
  u32 BindForPass(u32 pass) override;
  // Pass 1 (claimed), ENABLE_BLOOM plus the depth-fog and lens-flare defines in use; needs
  // the downscale.
  void Configure() override;
  // False with bloom, batches, god rays and persistence all off, or a bloom scale below
  // 1/255 in x and y; decides the batches and god rays of the frame.
  bool IsEnabled(const RX3_PostProcessParams& params) const override;
  void ReleaseDeviceResources() override;
  RX3_Texture* GetResult() const { return m_Result; }

  // Reads the luminance target not written by the latest run back and adapts the exposure.
  void ReadBackLuminance();
  void CreateLuminanceTargets();
  void BuildLuminanceChain(RX3_Texture* bloomImage, RX3_Texture* sceneImage);
  void RenderGodRays();
  // The sun's screen position and intensity; false without a sun light.
  bool ComputeSunScreenPosition() const;

  // One step of the adaptation: the measured luminance clamped to [min, max], then
  // adapted = (1 - r) x adapted + a x (L + 0.25), with r limited to [0, 1] and a to
  // [0.001, 1]; the result stays above kMinAdaptedLuminance.
  static f32 Adapt(f32 adapted, f32 measured, f32 luminanceMin, f32 luminanceMax, f32 rate);
  // Vertex constant 3 of blur pass n (0..7) for texel size (tx, ty).
  static void BlurKernel(const RX3_PostProcessParams& params, u32 n, f32 tx, f32 ty, f32 out[4]);

  // Pixel constants 38 to 40 of the bloom depth fog: the colour slope over the range and the
  // distance scale, the near colour and the distance offset, the tint and the strength.
  static void DepthFogConstants(const RX3_PostProcessParams& params, f32 c38[4], f32 c39[4], f32 c40[4]);

  // The draws of the last Render beyond the brightpass and the blur: the star steps and their
  // merge, the god rays' threshold and radial passes, the luminance chain.
  struct RenderCounts {
    u32 starDraws = 0;
    u32 godRayDraws = 0;
    u32 luminanceDraws = 0;
  };
  const RenderCounts& GetLastRenderCounts() const { return m_Counts; }
  // Read-backs that adapted the exposure since the start, and the last measured luminance.
  u32 GetReadBackCount() const { return m_ReadBacks; }
  f32 GetMeasuredLuminance() const { return m_MeasuredLuminance; }

  // Pixel constant 69 of the deferred lighting: (toneMapConstants, 0.72 / adaptedLuminance).
  void GetToneMapConstant(f32 out[4]) const;
  f32 GetAdaptedLuminance() const { return m_AdaptedLuminance; }
  void SetAdaptedLuminance(f32 value) { m_AdaptedLuminance = value; }
  RX3_Texture* GetLuminanceTarget(u32 i) const { return i < 2 ? m_LuminanceTargets[i] : nullptr; }
  u32 GetLuminanceIndex() const { return m_LuminanceIndex; }
  bool AreBatchesActive() const { return m_BatchesActive; }
  bool AreGodRaysActive() const { return m_GodRaysActive; }
  f32 GetSunIntensity() const { return m_SunIntensity; }
  f32 GetSunScreenU() const { return m_SunScreenU; }
  f32 GetSunScreenV() const { return m_SunScreenV; }
  RX3_Texture* GetLensFlareTarget() const { return m_LensFlareTarget; }

 private:
  // The viewport in the quarter-size image.
  using BloomRect = TargetRect;
  void BindKey(GRD_EffectID effect, GRD_TechniqueID technique, GRD_DefineMask vertexMask,
               GRD_DefineMask pixelMask) const;
  void DrawBatches();
  void DrawBrightpass(RX3_Texture* source, bool blendIntoPrevious, f32 tx, f32 ty);
  void DrawStars(const BloomRect& rect, f32 w, f32 h);
  void DrawBlur(const BloomRect& rect, f32 tx, f32 ty);
  void DrawLensFlares();
  void ReleaseTarget(RX3_Texture** slot);

  GRD_EffectID m_UtilsEffect, m_BloomEffect;
  GRD_TechniqueID m_Brightpass, m_LogBlur, m_Copy, m_Stars, m_MergeStars, m_LuminancePass1, m_GodRaysThreshold,
      m_GodRays;
  GRD_DefineMask m_EnableBloom, m_EnableBloomDepthFog, m_EnableLensFlare, m_FakeHdrLum, m_BloomSplitScreen,
      m_OnlyFromSky, m_UtilsSplitScreen;
  // The split-screen masks of the current Render (empty on a single view).
  GRD_DefineMask m_SplitBloom, m_SplitUtils;
  BloomRect m_Rect = {};
  mutable f32 m_SunScreenU = 0.0f, m_SunScreenV = 0.0f, m_SunIntensity = 0.0f;
  RX3_Texture* m_LuminanceTargets[2] = {};
  u32 m_LuminanceIndex = 0;
  GRD_Texture* m_ReadbackTexture = nullptr;
  f32 m_ToneMapConstants[3] = {};
  f32 m_AdaptedLuminance = 1.0f;
  RX3_Texture* m_Result = nullptr;
  RX3_Texture* m_Source = nullptr;  // the quarter-size scene while Render runs
  RX3_Texture* m_BloomTexA = nullptr;
  RX3_Texture* m_BloomTexB = nullptr;
  RX3_Texture* m_BatchTarget = nullptr;
  RX3_Texture* m_StarTargets[2] = {};
  RX3_Texture* m_LensFlareTarget = nullptr;
  RenderCounts m_Counts;
  u32 m_ReadBacks = 0;
  f32 m_MeasuredLuminance = 0.0f;
  mutable bool m_BatchesActive = false;
  mutable bool m_GodRaysActive = false;
};
