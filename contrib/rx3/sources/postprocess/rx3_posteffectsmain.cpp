/*
 * Supplies the main pass with the defines, textures and constants of five effects: extended zoom
 * blur, temporal anti-aliasing, vignetting, full-screen colour and chromatic aberration.
 * InitShaders looks up an effect's define masks, Configure stores them and claims a pass from the
 * chain, and BindForPass sends the values for it. InitShaders therefore has to come before
 * Configure. None of the code here draws; the effects share the chain's parameter block and the
 * two small bind helpers.
 */
#include "contrib/rx3/sources/postprocess/rx3_posteffectsmain.h"

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/postprocess/rx3_posteffectdownscale.h"
#include "contrib/rx3/sources/postprocess/rx3_postprocesschain.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/math/color.h"
#include "engine/grd/grd_device.h"
#include "keel/memory/ref32.h"

namespace {

// Sends one register of four floats, and does nothing when there is no renderer or device.
void PostMainPixelConstant(u32 reg, const f32 values[4]) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (GRD_Device* device = renderer ? renderer->GetDevice() : nullptr) device->SetPixelShaderConstants(reg, values, 1);
}

void PostMainBind(u32 stage, RX3_Texture* texture, u32 preset) {
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) renderer->BindTextureWithSampler(stage, texture, preset);
}

// The record stores the texture named vignetteTextureA in its second slot, B in its first.
RX3_Texture* PostMainVignetteA(const RX3_PostProcessParams& p) {
  return static_cast<RX3_Texture*>(Keel::FromRef32(p.vignette.textureB));
}
RX3_Texture* PostMainVignetteB(const RX3_PostProcessParams& p) {
  return static_cast<RX3_Texture*>(Keel::FromRef32(p.vignette.textureA));
}

}  // namespace

// Shared by the effects that need nothing beyond their masks and a pass; requiredEffects is left
// untouched, so an effect with a dependency has to set it itself.
void RX3_PostEffectMainPass::ConfigureMain(u32 slotPass, GRD_DefineMask vertexMask, GRD_DefineMask pixelMask) {
  pass = slotPass;
  vertexDefines = vertexMask;
  pixelDefines = pixelMask;
  Chain().ClaimPass(slotPass, this);
}

// ---- extended zoom blur ----

void RX3_PostEffectZoomBlurExtended::InitShaders(GRD_EffectID mainEffect) {
  m_Define = GRD_DefineMask(mainEffect, "ENABLE_ZOOMBLUREXTENDED");
}

// Sets the fields directly because it also depends on the downscale, whose image BindForPass
// reads. The define goes into the vertex mask too, unlike the other effects here.
void RX3_PostEffectZoomBlurExtended::Configure() {
  pass = 1;
  vertexDefines = m_Define;
  pixelDefines = m_Define;
  requiredEffects = 1u << RX3_PostProcessParams::kDownscale;
  Chain().ClaimPass(1, this);
}

bool RX3_PostEffectZoomBlurExtended::IsEnabled(const RX3_PostProcessParams& p) const {
  // Both cells must exceed 0.01. The third is compared as stored, before BindForPass scales it by
  // 0.01.
  return RX3_CellF(p.extendedZoomBlur[2]) > 0.01f && RX3_CellF(p.extendedZoomBlur[3]) > 0.01f;
}

u32 RX3_PostEffectZoomBlurExtended::BindForPass(u32) {
  const RX3_PostProcessChain& chain = Chain();
  // The cast is unchecked, so the kDownscale slot must hold an RX3_PostEffectDownscale or null.
  const auto* downscale = static_cast<const RX3_PostEffectDownscale*>(chain.GetEffect(RX3_PostProcessParams::kDownscale));
  PostMainBind(9, downscale ? downscale->GetDownscaled(4, false) : nullptr, 1);
  const u32* z = chain.params.extendedZoomBlur;
  // The third value is a percentage, so 50 reaches the shader as 0.5; the fourth goes through
  // unscaled.
  const f32 centre[4] = {RX3_CellF(z[0]), RX3_CellF(z[1]), RX3_CellF(z[2]) * 0.01f, RX3_CellF(z[3])};
  const f32 rect[4] = {RX3_CellF(z[4]), RX3_CellF(z[5]), RX3_CellF(z[6]), RX3_CellF(z[7])};
  PostMainPixelConstant(18, centre);
  PostMainPixelConstant(34, rect);
  return 0;
}

// ---- temporal anti-aliasing ----

void RX3_PostEffectTAA::InitShaders(GRD_EffectID mainEffect) { m_Define = GRD_DefineMask(mainEffect, "ENABLE_TAA"); }

void RX3_PostEffectTAA::Configure() { ConfigureMain(0, {}, m_Define); }

u32 RX3_PostEffectTAA::BindForPass(u32) {
  // Without a previous copy nothing is bound, and sampler 7 keeps what it had.
  if (RX3_Texture* previous = Chain().GetPreviousCopy()) PostMainBind(7, previous, 0);
  return 0;
}

// ---- vignetting ----

void RX3_PostEffectVignetting::InitShaders(GRD_EffectID mainEffect) {
  m_Define = GRD_DefineMask(mainEffect, "ENABLE_VIGNETTING");
  m_BlendDefine = GRD_DefineMask(mainEffect, "ENABLE_VIGNETTING_BLEND");
}

void RX3_PostEffectVignetting::Configure() {
  const RX3_PostProcessParams& p = Chain().params;
  // The blend define is added only when both textures exist, matching the case in BindForPass that
  // fills two samplers.
  const bool both = PostMainVignetteA(p) && PostMainVignetteB(p);
  ConfigureMain(1, {}, both ? m_Define | m_BlendDefine : m_Define);
}

bool RX3_PostEffectVignetting::IsEnabled(const RX3_PostProcessParams& p) const {
  // One texture is enough to enable the effect.
  return p.vignette.textureA != 0 || p.vignette.textureB != 0;
}

void RX3_PostEffectVignetting::ComputeConstant(const RX3_PostProcessParams& p, f32 out[4]) {
  const RX3_PostFXMaskParams& v = p.vignette;
  out[0] = v.vignetteParam0;
  out[1] = out[2] = 0.0f;
  out[3] = v.vignetteParam1;
  // Taken as scale and offset, out[1] * x + out[2] runs from 0 at centre - width to 1 at centre +
  // width. Centre 0.5 and width 0.25 give 2 and -0.5, so 0.25 maps to 0 and 0.75 to 1. A zero
  // width would divide by zero, so both terms stay 0.
  if (v.vignetteWidth != 0.0f) {
    const f32 s = 1.0f / (2.0f * v.vignetteWidth);
    out[1] = s;
    out[2] = -(v.vignetteCenter - v.vignetteWidth) * s;
  }
}

u32 RX3_PostEffectVignetting::BindForPass(u32) {
  const RX3_PostProcessParams& p = Chain().params;
  RX3_Texture* a = PostMainVignetteA(p);
  RX3_Texture* b = PostMainVignetteB(p);
  // With two textures, A goes to sampler 14 and B to 8. A single one goes to sampler 8 whichever
  // slot it came from, so the variant without blending reads one fixed sampler.
  if (a && b) {
    PostMainBind(14, a, 1);
    PostMainBind(8, b, 1);
  } else if (a || b) {
    PostMainBind(8, a ? a : b, 1);
  }
  f32 constant[4];
  ComputeConstant(p, constant);
  PostMainPixelConstant(36, constant);
  return 0;
}

// ---- full-screen colour ----

void RX3_PostEffectFullScreenColor::InitShaders(GRD_EffectID mainEffect) {
  m_Define = GRD_DefineMask(mainEffect, "ENABLE_FULLSCREENCOLOR");
}

void RX3_PostEffectFullScreenColor::Configure() { ConfigureMain(1, {}, m_Define); }

bool RX3_PostEffectFullScreenColor::IsEnabled(const RX3_PostProcessParams& p) const {
  // The packed colour doubles as the switch: a value with all bits zero turns the effect off.
  return p.fullScreenColor[1] != 0;
}

u32 RX3_PostEffectFullScreenColor::BindForPass(u32) {
  f32 colour[4];
  mth::ColorFromPacked(colour, Chain().params.fullScreenColor[1]);
  PostMainPixelConstant(37, colour);
  return 0;
}

// ---- chromatic aberration ----

void RX3_PostEffectChromaticAberration::InitShaders(GRD_EffectID mainEffect) {
  m_Define = GRD_DefineMask(mainEffect, "ENABLE_CHROMATIC_ABERRATION");
}

void RX3_PostEffectChromaticAberration::Configure() { ConfigureMain(2, {}, m_Define); }

bool RX3_PostEffectChromaticAberration::IsEnabled(const RX3_PostProcessParams& p) const {
  // At 0 both factors sent by BindForPass would be 1, so the pass is skipped.
  return RX3_CellF(p.aberrationAmount) > 0.0f;
}

u32 RX3_PostEffectChromaticAberration::BindForPass(u32) {
  const f32 amount = RX3_CellF(Chain().params.aberrationAmount);
  // The second factor moves away from 1 twice as fast as the first: an amount of 5 gives 0.95 and
  // 0.90.
  const f32 constant[4] = {1.0f - amount * 0.01f, 1.0f - amount * 0.02f, 0.0f, 0.0f};
  PostMainPixelConstant(41, constant);
  return 0;
}
