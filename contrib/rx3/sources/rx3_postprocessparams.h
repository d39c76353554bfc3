// The post-processing settings of one view: the main block (values P1 to P49: bloom, stars,
// god rays, luminance adaptation, bloom depth fog), the effect groups (P50 to P97: depth of
// field, the colour-curve block, refraction, noise, remanence, zoom and box blur, glitch,
// the shake block, extended zoom blur, vignetting, full-screen colour, aberration) and the
// enable mask, with the stored form and the copy, blend and accumulation rules of the
// render-parameter blending. World render settings, every viewport record and the
// post-processing chain each hold one.
// Curves are shared mth::Curve resources and textures RX3_Texture objects, both held by
// their 32-bit references (what the loading service writes). Copies count the references
// they share (CopyFrom); destroying a record gives its references up.
#pragma once

#include <cstring>

#include "keel/core/types.h"

class StreamReader;
namespace mth {
struct Curve;
}

// Reading and writing the 32-bit cells of a record as floats.
inline f32 RX3_CellF(u32 cell) {
  f32 f;
  std::memcpy(&f, &cell, 4);
  return f;
}
inline u32 RX3_FCell(f32 f) {
  u32 cell;
  std::memcpy(&cell, &f, 4);
  return cell;
}

struct RX3_PostFXCurveBlock {
  static constexpr u32 kSwitchBits = 0x3;
  static constexpr u32 kTransition = 0x4;
  static constexpr u32 kChanged = 0x8;
  static constexpr u32 kAccumulatedShift = 4;  // bit 4 + i: set C curve i holds samples
  static constexpr u32 kBlendedAccumulated = 0x100;
  static constexpr u32 kResetBits = 0x1FF;
  static constexpr u32 kValueMask = 0x00FFFFFF;
  static constexpr u32 kSamples = 16;

  void Reset();
  void ClearTransition();
  void CopyFrom(const RX3_PostFXCurveBlock& other);
  void Blend(const RX3_PostFXCurveBlock& a, const RX3_PostFXCurveBlock& b, f32 x);
  void ResetForAccumulation();
  void Accumulate(const RX3_PostFXCurveBlock& b, f32 x);
  bool FillMissing();
  static u32 GetSampleCount() { return kSamples; }
  // Gives up the owned set C curves.
  void ReleaseReferences();

  mth::Curve* SetA(u32 i) const;
  mth::Curve* SetB(u32 i) const;
  mth::Curve* SetC(u32 i) const;

  f32 desaturation;        // 1.0 = none
  f32 colorRemapStrength;  // the colour remap's strength outside the post-process mask
  f32 curveBlend;          // how far set B is blended into set A
  u32 flags;
  u32 value;  // low 24 bits; the high byte belongs to no reset
  u32 setA[4], setB[4], setC[4];  // curve references
};

// The screen-shake settings.
struct RX3_PostProcessEffectParams {
  static constexpr u32 kHoldsCurves = 0x1;  // shakeLoaded bit 0: the block holds its four curves

  void SetDefaults();
  // Clears the texture without releasing it (the settings block releases it); releases the
  // curves when the block holds them.
  void ReleaseReferences();
  // Copies the values, the colour, the texture reference, the reset flag, the curves (each
  // held curve gains a use here; the ones this block held lose theirs), the view mask and
  // only bit 0 of shakeLoaded (the other bits stay).
  RX3_PostProcessEffectParams& CopyFrom(const RX3_PostProcessEffectParams& other);

  // shakeShaderParamX 1.5, shakeShaderParamY 0.5, shakeAngle 3.0 (degrees), shakeSpeed 7.0,
  // shakeFrequency 5.0 (percent), shakeSecondSampleOffset 1.0, shakeScaleX 1.0, shakeScaleY
  // 1.0, shakeJitterX 10.0, shakeJitterY 10.0, shakeFastShare 40.0 (percent),
  // shakeRandomness 10.0 (percent).
  f32 values[12];
  u32 shakePeriod;
  u32 shakeColor;    // packed colour
  u32 shakeTexture;  // texture reference
  u32 shakeReset;    // flag, 1
  u32 shakeLoaded;
  u32 curves[4];     // shader parameter Y, scale, shader parameter X, angle
  u32 shakeViewMask;  // bit n = view n
};

// The same block under the name the stored settings record gives it (values C1 to C12, C13 to C15,
// the texture, the flags word and the four curves).
using RX3_PostFXCurveParams = RX3_PostProcessEffectParams;

// The vignetting settings. textureA holds the texture the settings name vignetteTextureB,
// textureB the one named vignetteTextureA (stored in that order).
struct RX3_PostFXMaskParams {
  // word = 1, the four values 1.0, 1.0, 0.5, 0.5, both textures released.
  void Reset();
  // Copies the words; a texture that differs has the old one released through the texture
  // table and the new one referenced through the loading service.
  RX3_PostFXMaskParams& CopyFrom(const RX3_PostFXMaskParams& other);

  u32 word;  // carried
  u32 textureA, textureB;
  f32 vignetteParam0, vignetteParam1, vignetteCenter, vignetteWidth;
};

struct RX3_RenderParams;

struct RX3_PostProcessParams {
  static constexpr u32 kLastVersion = 35;
  static constexpr u32 kFlagG1Stored = 0x4;
  static constexpr u32 kFlagCurvesStored = 0x10;
  static constexpr u32 kFlagColourAlpha = 0x8000;

  // Post effect indices: bit n of enableMask runs effect n of the post-processing chain.
  enum Effect : u32 {
    kBloom,
    kEdgeAA,
    kDepthOfField,
    kRefraction,
    kColorRemap,
    kNoise,
    kRemanence,
    kReservedEffect,
    kZoomBlur,
    kBoxBlur,
    kScanLine,
    kShake,
    kZoomBlurExtended,
    kTAA,
    kVignetting,
    kFullScreenColor,
    kChromaticAberration,
    kDownscale,
    kEffectCount
  };
  // Cells of the main block (P numbers): flags, then floats and colours.
  enum MainCell : u32 {
    kBloomOn = 1,
    kBloomBatchesOn = 2,
    kStarsOn = 3,
    kGodRaysOn = 4,
    kBloomPersistence = 5,
    kHdrAdaptationOn = 6,
    kGodRaysOnlyFromSky = 7,
    kGodRayDirectionOverride = 8,
    kBloomDepthFogOn = 9,
    kLuminanceWeights = 10,     // float4
    kBrightpassThreshold = 14,  // float4
    kBloomScale = 18,           // float4
    kStarIntensity = 22,
    kStarLength = 23,
    kGodRayThreshold = 26,
    kGodRayIntensity = 27,
    kGodRayFinalIntensity = 28,
    kGodRayDirection = 30,  // float4
    kBloomBlurRadius = 34,  // driven by the record's curve when it has one
    kLuminanceMin = 35,
    kLuminanceMax = 36,
    kAdaptationRate = 37,
    kLuminanceScale = 38,
    kFogReserved = 39,
    kFogColorNear = 40,
    kFogColorFar = 41,
    kFogColorRange = 42,
    kFogTint = 43,  // float3
    kFogNear = 46,
    kFogFar = 47,
    kFogStrength = 48,
    kFogStrengthScale = 49,
  };

  RX3_PostProcessParams();
  // Releases the record's curve and texture references.
  ~RX3_PostProcessParams();
  // Counted copies (CopyFrom): each record gives its own references up.
  RX3_PostProcessParams(const RX3_PostProcessParams& other) : RX3_PostProcessParams() { CopyFrom(other); }
  RX3_PostProcessParams& operator=(const RX3_PostProcessParams& other) { return CopyFrom(other); }
  // Every default, except P86 to P89, P94 and the record flags.
  void SetDefaults();
  void SetMainDefaults();
  // The main block zero and the curve block ready for accumulation.
  void SetAlternativeDefaults();
  // The stored record; answers its stored word R != 0. A short stream leaves the members
  // past its end as they were; complete tells whether the whole record was there.
  bool Load(StreamReader& reader, bool* complete = nullptr);
  void ReleaseReferences();
  // The main block (P1 to P49 and P34's curve, which gains a use here while the old one
  // loses its own).
  void CopyMain(const RX3_PostProcessParams& other);
  // Every group in order: the main block, depth of field, the curve block, refraction
  // flags, noise, remanence, zoom blur, box blur, glitch, the shake block, the extended zoom
  // blur and the carried float4, the vignetting block, the full-screen colour, aberration and
  // the enable mask. Counted references are re-pointed (the old released, the new one
  // referenced), so that both records give theirs up later; an equal reference is left as
  // it is, and copying a record onto itself changes nothing.
  RX3_PostProcessParams& CopyFrom(const RX3_PostProcessParams& other);
  // CopyFrom the post-process block of a viewport record.
  RX3_PostProcessParams& CopyFromView(const RX3_RenderParams& viewport);

  f32 BoxBlurStrength() const { return RX3_CellF(boxBlur[2]); }
  u32 FullScreenColorFlags() const { return fullScreenColor[0]; }
  f32 FullScreenColorStrength() const { return RX3_CellF(fullScreenColor[2]); }

  // Value P1 to P97 as its 32-bit cell.
  u32& P(u32 n);
  u32 P(u32 n) const { return const_cast<RX3_PostProcessParams*>(this)->P(n); }
  f32 F(u32 n) const { return RX3_CellF(P(n)); }
  void SetF(u32 n, f32 f) { P(n) = RX3_FCell(f); }
  mth::Curve* P34Curve() const;

  void BlendMain(const RX3_PostProcessParams& a, const RX3_PostProcessParams& b, f32 x, f32 t);
  void AccumulateMain(const RX3_PostProcessParams& b, f32 x, f32 t);
  void BlendColourGroup(const RX3_PostProcessParams& a, const RX3_PostProcessParams& b, f32 x);
  void BlendExtraValue(const RX3_PostProcessParams& a, const RX3_PostProcessParams& b, f32 x);

  u32 main[49];  // P1 to P49
  u32 p34Curve;
  u32 dof[9];     // P50 to P58
  RX3_PostFXCurveBlock curves;
  u32 refractionFlags;  // P59
  u32 noise[3];     // P60 to P62
  u32 remanence[4];     // P63 to P66
  u32 zoomBlur[4];     // P67 to P70
  u32 boxBlur[4];     // P71 to P74
  u32 glitch[7];     // P75 to P81
  RX3_PostProcessEffectParams shake;
  u32 extendedZoomBlur[8];     // P82 to P89
  u32 carried[4];     // P90 to P93
  RX3_PostFXMaskParams vignette;
  u32 fullScreenColor[3];  // P94 to P96
  u32 aberrationAmount;  // P97: float
  // Bit n runs post effect n (Effect); bit 17 the downscale, which the chain also adds for
  // the effects that need it. The stored form's record flags: bit 2 (depth of field) marks
  // a stored depth-of-field group, bit 4 (colour remap) a stored curve set, bit 15 (full-
  // screen colour) lets the colour's alpha take part in blending.
  u32 enableMask;

 private:
  bool LoadRecord(StreamReader& reader, bool* whole);
};

// Per channel A + x (B - A), rounded to nearest (ties to even) and clamped to 0..255.
u32 RX3_LerpColour(u32 a, u32 b, f32 x);
