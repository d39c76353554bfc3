/*
 * Turns the downscaled scene into the bloom image that main pass 1 reads, and measures the
 * luminance that tone mapping adapts to. IsEnabled has to run before Render, as it decides whether
 * batches and god rays are drawn. Render works through bright parts, batches, stars, blur,
 * luminance, god rays and lens flares in that order. BindForPass hands the result to the main
 * pass, and EndPass returns it to the pool unless persistence keeps it for the next frame.
 * ReadBackLuminance closes the loop: its adapted value shifts the next brightpass and the tone-map
 * constant.
 */
#include "contrib/rx3/sources/postprocess/rx3_posteffectbloom.h"

#include <algorithm>
#include <cmath>

#include "contrib/rx3/sources/core/rx3_light.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_screenlayout.h"
#include "contrib/rx3/sources/core/rx3_settings.h"
#include "contrib/rx3/sources/core/rx3_view.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/pipeline/rx3_passes.h"
#include "contrib/rx3/sources/postprocess/rx3_posteffectdownscale.h"
#include "contrib/rx3/sources/postprocess/rx3_postprocesschain.h"
#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/math/color.h"
#include "engine/base/math/matrix.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_texture.h"
#include "engine/grd/grd_textures.h"

namespace {

using PP = RX3_PostProcessParams;

constexpr u32 kBloomScreenFlag = 0x10000;
constexpr f32 kBloomMinScale = 0.003921569f;  // 1 / 255
constexpr f32 kBloomHalfPi = 1.5707964f;
constexpr f32 kBloomSunDistance = 50000.0f;

// The blur kernel's offsets and weights per pass 0..3 (the weight times bloomScale x).
struct BloomKernelRow {
  f32 ox, oy, weight;
};
constexpr BloomKernelRow kBloomKernel[4] = {
    {-1.0f, -1.5f, 0.5f}, {-1.5f, 1.0f, 2.0f * 0.33333334f}, {1.5f, -1.0f, 3.0f * 0.25f}, {1.0f, 1.5f, 12.0f * 0.06666667f}};

RX3_RenderTargetPool* BloomPool() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  return renderer ? renderer->GetRenderTargetPool() : nullptr;
}

// Sizes are raised to at least 1 because callers halve them repeatedly: an image 16 wide shifted
// down by 5 would ask for 0. Without a pool the result is null.
RX3_Texture* BloomAcquire(const char* label, u32 width, u32 height, u32 flags) {
  RX3_RenderTargetPool* pool = BloomPool();
  if (!pool) return nullptr;
  return pool->Acquire(label, 0, std::max(width, 1u), std::max(height, 1u), 0, flags, nullptr, 0, 1, 1, 0);
}

void BloomPixelConstant(u32 reg, const f32 values[4]) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (GRD_Device* device = renderer ? renderer->GetDevice() : nullptr) device->SetPixelShaderConstants(reg, values, 1);
}

void BloomVertexConstant(u32 reg, const f32 values[4]) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (GRD_Device* device = renderer ? renderer->GetDevice() : nullptr) device->SetVertexShaderConstants(reg, values, 1);
}

// The main viewport (left, top, width, height), unplaced origins at 0.
void BloomMainViewport(u32* x, u32* y, u32* w, u32* h) {
  const RX3_Viewport& main = RX3_Screen->mainViewport;
  *x = main.left == RX3_Viewport::kUnplaced ? 0 : static_cast<u32>(std::max(main.left, 0));
  *y = main.top == RX3_Viewport::kUnplaced ? 0 : static_cast<u32>(std::max(main.top, 0));
  *w = static_cast<u32>(std::max(main.width, 0));
  *h = static_cast<u32>(std::max(main.height, 0));
}

const RX3_PostProcessParams& BloomParams() { return RX3_GetPostProcessChain()->params; }

}  // namespace

RX3_PostEffectBloom::RX3_PostEffectBloom(RX3_PostProcessChain* chain) : RX3_PostEffect(chain) { pass = 1; }

RX3_PostEffectBloom::~RX3_PostEffectBloom() {
  ReleaseDeviceResources();
  ReleaseTarget(&m_LensFlareTarget);
  if (m_ReadbackTexture) m_ReadbackTexture->Release();
  m_ReadbackTexture = nullptr;
}

void RX3_PostEffectBloom::ReleaseTarget(RX3_Texture** slot) {
  if (!*slot) return;
  if (RX3_RenderTargetPool* pool = BloomPool()) pool->Release(slot);
  *slot = nullptr;
}

void RX3_PostEffectBloom::ReleaseDeviceResources() {
  // After Render m_Result is the same pointer as m_BloomTexB, not a target of its own. It is
  // forgotten here before the slots are released, so the target goes back to the pool once.
  if (m_Result == m_BloomTexA || m_Result == m_BloomTexB) m_Result = nullptr;
  ReleaseTarget(&m_BloomTexA);
  ReleaseTarget(&m_BloomTexB);
  ReleaseTarget(&m_LuminanceTargets[0]);
  ReleaseTarget(&m_LuminanceTargets[1]);
  m_Result = nullptr;
}

void RX3_PostEffectBloom::InitShaders(GRD_EffectID mainEffect) {
  m_UtilsEffect = GRD_EffectID("postprocess/postprocess_utils.fx");
  m_BloomEffect = GRD_EffectID("postprocess/postprocess_bloom.fx");
  // The brightpass draws with the bloom effect (its defines are the bloom effect's).
  m_Brightpass = GRD_TechniqueID(m_BloomEffect, "tech_BloomBrightpass");
  m_LogBlur = GRD_TechniqueID(m_UtilsEffect, "tech_LogBlur");
  m_Copy = GRD_TechniqueID(m_UtilsEffect, "tech_Copy");
  m_Stars = GRD_TechniqueID(m_BloomEffect, "tech_Stars");
  m_MergeStars = GRD_TechniqueID(m_BloomEffect, "tech_MergeStars");
  m_LuminancePass1 = GRD_TechniqueID(m_BloomEffect, "tech_LuminancePass1");
  m_GodRaysThreshold = GRD_TechniqueID(m_BloomEffect, "tech_GodRaysThreshold");
  m_GodRays = GRD_TechniqueID(m_BloomEffect, "tech_GodRays");
  m_EnableBloom = GRD_DefineMask(mainEffect, "ENABLE_BLOOM");
  m_EnableBloomDepthFog = GRD_DefineMask(mainEffect, "ENABLE_BLOOM_DEPTH_FOG");
  m_EnableLensFlare = GRD_DefineMask(mainEffect, "ENABLE_LENSFLARE");
  m_FakeHdrLum = GRD_DefineMask(m_BloomEffect, "FAKE_HDR_LUM");
  m_BloomSplitScreen = GRD_DefineMask(m_BloomEffect, "USE_SPLITSCREEN");
  m_OnlyFromSky = GRD_DefineMask(m_BloomEffect, "ONLY_FROM_SKY");
  m_UtilsSplitScreen = GRD_DefineMask(m_UtilsEffect, "USE_SPLITSCREEN");
}

namespace {

// A missing renderer, pipeline or collector counts as no flares. Configure and Render both ask
// this, so the ENABLE_LENSFLARE define and the flare target go together as long as the list
// doesn't change between them.
bool BloomHasFlares() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_DeferredPipeline* pipeline = renderer ? renderer->GetPipeline() : nullptr;
  RX3_RenderListCollector* collector = pipeline ? pipeline->GetCurrentCollector() : nullptr;
  return collector && collector->FlareList.Count() != 0;
}

}  // namespace

void RX3_PostEffectBloom::Configure() {
  const PP& p = BloomParams();
  pass = 1;
  pixelDefines = m_EnableBloom;
  if (p.P(PP::kBloomDepthFogOn)) pixelDefines |= m_EnableBloomDepthFog;
  if (BloomHasFlares()) pixelDefines |= m_EnableLensFlare;
  // Render starts from the downscale effect's image and draws nothing without it, so that effect
  // has to be active too.
  requiredEffects = 1u << PP::kDownscale;
  Chain().ClaimPass(1, this);
}

// Besides answering, this stores m_BatchesActive, m_GodRaysActive and the sun's screen position
// and strength, which Render reads later, so it must run first in a frame.
bool RX3_PostEffectBloom::IsEnabled(const RX3_PostProcessParams& p) const {
  if (!p.P(PP::kBloomOn) && !p.P(PP::kBloomBatchesOn) && !p.P(PP::kGodRaysOn) && !p.P(PP::kBloomPersistence))
    return false;
  if (p.F(PP::kBloomScale) < kBloomMinScale && p.F(PP::kBloomScale + 1) < kBloomMinScale) return false;
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_DeferredPipeline* pipeline = renderer ? renderer->GetPipeline() : nullptr;
  RX3_RenderListCollector* collector = pipeline ? pipeline->GetCurrentCollector() : nullptr;
  m_BatchesActive = p.P(PP::kBloomBatchesOn) && collector && collector->BloomList.Count() != 0;
  // The order matters: ComputeSunScreenPosition sets the m_SunIntensity tested after it. At 0.01
  // or less the god ray passes are skipped.
  m_GodRaysActive = p.P(PP::kGodRaysOn) && ComputeSunScreenPosition() && m_SunIntensity > 0.01f;
  return true;
}

bool RX3_PostEffectBloom::ComputeSunScreenPosition() const {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  const RX3_Light* sun = renderer ? renderer->GetSunLight() : nullptr;
  if (!sun) return false;
  const PP& p = BloomParams();
  mth::Vector3 d;
  if (p.P(PP::kGodRayDirectionOverride)) {
    d = {p.F(PP::kGodRayDirection), p.F(PP::kGodRayDirection + 1), p.F(PP::kGodRayDirection + 2)};
  } else {
    // The direction the sun shines in (as the forward lighting takes it).
    const mth::Vector3 axis = sun->GetWorldMatrix().GetRow(1);
    d = {-axis.x, -axis.y, -axis.z};
  }
  const f32 length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  // A zero direction stays zero instead of being divided by 0. The intensity below then comes out
  // as 0, which keeps the god rays off.
  if (length > 0.0f) d = {d.x / length, d.y / length, d.z / length};
  const mth::Matrix44& camera = renderer->GetDefaultView()->GetMatrix();
  const mth::Vector3 forward = camera.GetRow(2);
  const mth::Vector3 eye = camera.GetRow(3);
  const f32 point[4] = {eye.x - d.x * kBloomSunDistance, eye.y - d.y * kBloomSunDistance,
                        eye.z - d.z * kBloomSunDistance, 1.0f};
  // Looking straight at the sun gives a dot product of -1, doubled to 2 and clamped to 1. Full
  // strength lasts until 60 degrees away (-0.5 gives 1), then falls to 0 at 90 degrees. A sun
  // behind the view gets 0, so its mirrored projection isn't used.
  m_SunIntensity = std::clamp(-2.0f * (forward.x * d.x + forward.y * d.y + forward.z * d.z), 0.0f, 1.0f);
  mth::Matrix44 wvp;
  wvp.Mul4x4(renderer->GetWorldView(), renderer->GetProjectionMatrix());
  f32 clip[4];
  for (u32 c = 0; c < 4; ++c)
    clip[c] = point[0] * wvp.m[0][c] + point[1] * wvp.m[1][c] + point[2] * wvp.m[2][c] + point[3] * wvp.m[3][c];
  const f32 w = clip[3] != 0.0f ? clip[3] : 1.0f;
  // Clip space runs from -1 to 1 with y up, texture space from 0 to 1 with v down: (0.5, 0.5)
  // after the division becomes u 0.75 and v 0.25.
  m_SunScreenU = (clip[0] / w + 1.0f) * 0.5f;
  m_SunScreenV = (1.0f - clip[1] / w) * 0.5f;
  return true;
}

// ---- drawing helpers ----

void RX3_PostEffectBloom::BindKey(GRD_EffectID effect, GRD_TechniqueID technique, GRD_DefineMask vertexMask,
                                  GRD_DefineMask pixelMask) const {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_ShaderKey key;
  key.Set(effect, technique, vertexMask.low, vertexMask.high, pixelMask.low, pixelMask.high, 0);
  renderer->GetDevice()->BindShaderKey(key);
}

// Makes the vertex constant of blur pass n: an offset in x and y, then two weights. Passes 0 to 3
// use the table rows as they are. From 4 on the rows repeat through n & 3 with the offset reversed
// and cut to about a third, and the last weight is no longer halved. If tx * radius * sx is 0.01,
// row 1 gives an x offset of -0.015 in pass 1 and 0.00495 in pass 5.
void RX3_PostEffectBloom::BlurKernel(const RX3_PostProcessParams& p, u32 n, f32 tx, f32 ty, f32 out[4]) {
  const f32 radius = p.F(PP::kBloomBlurRadius);
  const f32 a = p.F(PP::kBloomScale), b = p.F(PP::kBloomScale + 1), c = p.F(PP::kBloomScale + 2);
  // c sets the shape of the blur by shrinking one axis, so neither factor exceeds 1: c of 0.5
  // gives sx 0.5 and sy 1, c of 2 gives sx 1 and sy 0.5.
  const f32 sx = c <= 1.0f ? c : 1.0f;
  const f32 sy = c <= 1.0f ? 1.0f : 1.0f / c;
  const BloomKernelRow& row = kBloomKernel[n & 3];
  const f32 z = a * row.weight;
  const f32 scale = n < 4 ? 1.0f : -0.33f;
  out[0] = scale * row.ox * tx * radius * sx;
  out[1] = scale * row.oy * ty * radius * sy;
  out[2] = z;
  out[3] = n < 4 ? z * b * 0.5f : z * b;
}

// ---- Render ----

void RX3_PostEffectBloom::Render(u32) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  if (!device || !BloomPool()) return;
  const RX3_PostProcessChain& chain = Chain();
  const PP& p = chain.params;
  // 1.
  const auto* downscale = static_cast<const RX3_PostEffectDownscale*>(chain.GetDownscaleEffect());
  RX3_Texture* src = downscale ? downscale->GetDownscaled(4, false) : nullptr;
  m_Counts = {};
  if (!src) return;
  m_Source = src;
  const u32 w = std::max<u32>(src->GetWidth(), 1u), h = std::max<u32>(src->GetHeight(), 1u);
  const f32 tx = 1.0f / static_cast<f32>(w), ty = 1.0f / static_cast<f32>(h);
  renderer->SetDepthStencilPreset(0, 0);
  renderer->SetBlendPreset(0);
  // 2. The main viewport inside the quarter-size image.
  u32 x, y, vw, vh;
  BloomMainViewport(&x, &y, &vw, &vh);
  const RX3_Texture* scene = chain.GetSource() ? chain.GetSource() : chain.GetPassInput();
  // How many times wider the scene is than this image: 1920 over 480 gives 4. A missing or smaller
  // scene counts as 1, so the divisions below are not by 0.
  const u32 f = std::max(scene ? scene->GetWidth() / w : 1u, 1u);
  const u32 surfaceW = RX3_Screen->backBufferWidth ? RX3_Screen->backBufferWidth : x + vw;
  const u32 surfaceH = RX3_Screen->backBufferHeight ? RX3_Screen->backBufferHeight : y + vh;
  // The right and bottom sides are cut at the surface before scaling. With f 4, a right-half view
  // at x 960, 960 by 1080, becomes {240, 0, 480, 270}.
  m_Rect = {x / f, y / f, std::min(x + vw, surfaceW) / f, std::min(y + vh, surfaceH) / f};
  // 3. Split screen.
  m_SplitBloom = {};
  m_SplitUtils = {};
  // Several views share the image, so the shaders get the rectangle one texel in from each side,
  // in texture coordinates: left 240 of 480 gives 241 / 480, about 0.502. The masks were cleared
  // above because they are members and would keep the last frame's value.
  if (renderer->GetFrameViewCount() >= 2) {
    const f32 inner[4] = {static_cast<f32>(m_Rect.left + 1) * tx, static_cast<f32>(m_Rect.top + 1) * ty,
                          (static_cast<f32>(m_Rect.right) - 1.0f) * tx, (static_cast<f32>(m_Rect.bottom) - 1.0f) * ty};
    BloomPixelConstant(221, inner);
    m_SplitBloom = m_BloomSplitScreen;
    m_SplitUtils = m_UtilsSplitScreen;
  }
  // 4.
  if (!m_BloomTexA) m_BloomTexA = BloomAcquire("BloomTexA", w, h, kBloomScreenFlag);
  // EndPass leaves m_Result set when persistence is on. The first persistent frame finds it null
  // and starts from a cleared target; the next ones draw over the previous result.
  const bool blendIntoPrevious = p.P(PP::kBloomPersistence) && m_Result;
  if (blendIntoPrevious) {
    m_BloomTexB = m_Result;
  } else if (!m_BloomTexB) {
    m_BloomTexB = BloomAcquire("BloomTexB", w, h, kBloomScreenFlag);
  }
  // 5.
  if (m_BatchesActive) DrawBatches();
  // 6.-8.
  PushTarget(m_BloomTexB, &m_Rect);
  if (!blendIntoPrevious) renderer->Clear(RX3_Renderer::kClearColour, 0);
  if (p.P(PP::kBloomOn)) DrawBrightpass(src, blendIntoPrevious, tx, ty);
  if (m_BatchTarget) {
    // Preset 5 adds the batches to the brightpass; when that didn't draw, preset 0 copies them.
    renderer->SetBlendPreset(p.P(PP::kBloomOn) ? 5 : 0);
    renderer->BindTextureWithSampler(0, m_BatchTarget, 10);
    BindKey(m_UtilsEffect, m_Copy, {}, {});
    RX3_DrawRectQuad({0.0f, 0.0f, 1.0f, 1.0f});
    ReleaseTarget(&m_BatchTarget);
  }
  renderer->PopContext();
  // 9.-11.
  if (p.P(PP::kStarsOn)) DrawStars(m_Rect, static_cast<f32>(w), static_cast<f32>(h));
  DrawBlur(m_Rect, tx, ty);
  ReleaseTarget(&m_StarTargets[0]);  // when only one could be made
  ReleaseTarget(&m_StarTargets[1]);
  // The finished image is in m_BloomTexB. m_BloomTexA was scratch space for the blur and can go
  // back now.
  m_Result = m_BloomTexB;
  ReleaseTarget(&m_BloomTexA);
  // 12.
  if (renderer->IsToneMapping()) {
    CreateLuminanceTargets();
    BuildLuminanceChain(m_Result, src);
  }
  // 13.-14.
  if (m_GodRaysActive) RenderGodRays();
  if (BloomHasFlares()) DrawLensFlares();
  m_Source = nullptr;
}

void RX3_PostEffectBloom::DrawBatches() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_DeferredPipeline* pipeline = renderer->GetPipeline();
  RX3_RenderListCollector* collector = pipeline ? pipeline->GetCurrentCollector() : nullptr;
  if (!collector) return;
  u32 x, y, w, h;
  BloomMainViewport(&x, &y, &w, &h);
  m_BatchTarget = BloomAcquire("po_TempBloomTex", w, h, 0);
  if (RX3_RenderContext* context = renderer->PushContext()) {
    context->SetColorTarget(0, m_BatchTarget, 0, 0);
    // The scene's own depth is attached so that the scene can hide batches behind it. The clear
    // below is therefore colour only.
    context->SetDepthTarget(pipeline->GetSceneDepthTexture());
    const u32 surfaceW = RX3_Screen->backBufferWidth ? RX3_Screen->backBufferWidth : x + w;
    const u32 surfaceH = RX3_Screen->backBufferHeight ? RX3_Screen->backBufferHeight : y + h;
    const u32 right = std::min(x + w, surfaceW), bottom = std::min(y + h, surfaceH);
    context->SetViewport(x, y, right > x ? right - x : 0, bottom > y ? bottom - y : 0, 0.0f, 1.0f);
  }
  renderer->ApplyContext();
  renderer->Clear(RX3_Renderer::kClearColour, 0);
  pipeline->DrawList(pipeline->BloomObjectsPass(), "BloomObjects", collector->BloomList);
  renderer->PopContext();
  renderer->ResetRasterStates(0, 0, 0);
}

void RX3_PostEffectBloom::DrawBrightpass(RX3_Texture* src, bool blendIntoPrevious, f32 tx, f32 ty) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  const RX3_PostProcessChain& chain = Chain();
  const PP& p = chain.params;
  const bool adaptation = p.P(PP::kHdrAdaptationOn) != 0;
  // Adaptation raises the threshold and lowers the scale as the adapted luminance grows. A
  // luminance of 1 gives k 0 and d 1.01; 3 gives k 0.5 and d 1.51, so the thresholds rise by 0.5
  // and the scales drop to about two thirds. Without adaptation both settings pass unchanged.
  const f32 k = adaptation ? m_AdaptedLuminance * 0.25f - 0.25f : 0.0f;
  const f32 d = adaptation ? m_AdaptedLuminance * 0.25f + 0.75f + 0.01f : 1.0f;
  f32 threshold[4], scale[4];
  for (u32 i = 0; i < 4; ++i) {
    threshold[i] = p.F(PP::kBrightpassThreshold + i) + k;
    scale[i] = p.F(PP::kBloomScale + i) / d;
  }
  BloomPixelConstant(2, threshold);
  const f32 texel[4] = {tx, ty, 0.0f, 0.0f};
  BloomVertexConstant(3, texel);
  BloomPixelConstant(7, scale);
  renderer->BindTextureWithSampler(0, src, 10);
  GRD_DefineMask pixelMask = m_SplitBloom | chain.GetGlobalPixelDefines();
  if (renderer->IsToneMapping()) pixelMask |= m_FakeHdrLum;
  BindKey(m_BloomEffect, m_Brightpass, chain.GetGlobalVertexDefines(), pixelMask);
  if (blendIntoPrevious) renderer->SetBlendPresetWithFactor(24, p.F(PP::kBloomScale + 3));
  RX3_DrawRectQuad({0.0f, 0.0f, 1.0f, 1.0f});
}

// Smears the bright image in two directions at right angles. Steps alternate between
// m_StarTargets[d] and a partner, so a step doesn't read the target it writes; with an odd
// kStarSteps the last one lands in m_StarTargets[d], which DrawBlur merges. The second direction's
// partner is m_BloomTexB itself, so its odd steps overwrite the image the first direction started
// from, and the first must run before it.
void RX3_PostEffectBloom::DrawStars(const BloomRect& rect, f32 w, f32 h) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  const PP& p = Chain().params;
  m_StarTargets[0] = BloomAcquire("po_StarsTex0", static_cast<u32>(w), static_cast<u32>(h), 0);
  m_StarTargets[1] = BloomAcquire("po_StarsTex1", static_cast<u32>(w), static_cast<u32>(h), 0);
  renderer->SetBlendPreset(0);
  const f32 base = renderer->GetWorldMatrix().m[0][0] * kBloomHalfPi;
  for (u32 d = 0; d < 2; ++d) {
    const f32 angle = base + static_cast<f32>(d) * kBloomHalfPi;
    RX3_Texture* partner = d == 0 ? m_StarTargets[1] : m_BloomTexB;
    for (u32 k = 0; k < kStarSteps; ++k) {
      RX3_Texture* source;
      RX3_Texture* target;
      if (k % 2 == 0) {
        source = (d == 0 && k == 0) ? m_BloomTexB : partner;
        target = m_StarTargets[d];
      } else {
        source = m_StarTargets[d];
        target = partner;
      }
      PushTarget(target, &rect);
      renderer->BindTextureWithSampler(0, source, 1);
      BindKey(m_BloomEffect, m_Stars, {}, m_SplitBloom);
      const f32 length = static_cast<f32>(k + 1) * 0.01f * p.F(PP::kStarLength);
      // The y part is scaled by w / h so that a step covers the same number of pixels on both
      // axes: on 480 by 270, 0.01 is 4.8 pixels across, and 0.01 * 1.78 is 4.8 down.
      const f32 step[4] = {std::cos(angle) * length, std::sin(angle) * length * w / h, p.F(PP::kStarIntensity) * 0.2f,
                           0.0f};
      BloomVertexConstant(10, step);
      RX3_DrawRectQuad({0.0f, 0.0f, 1.0f, 1.0f});
      ++m_Counts.starDraws;
      renderer->PopContext();
    }
  }
}

void RX3_PostEffectBloom::DrawBlur(const BloomRect& rect, f32 tx, f32 ty) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  const PP& p = Chain().params;
  for (u32 n = 0; n < kBlurPasses; ++n) {
    // The two bloom targets swap roles each pass. Render takes m_BloomTexB as the result, so
    // kBlurPasses must be even for the last pass to write it.
    RX3_Texture* source = n % 2 == 0 ? m_BloomTexB : m_BloomTexA;
    RX3_Texture* target = n % 2 == 0 ? m_BloomTexA : m_BloomTexB;
    PushTarget(target, &rect);
    renderer->BindTextureWithSampler(0, source, 11);
    f32 kernel[4];
    BlurKernel(p, n, tx, ty, kernel);
    BloomVertexConstant(3, kernel);
    BindKey(m_UtilsEffect, m_LogBlur, {}, m_SplitUtils);
    RX3_DrawRectQuad({0.0f, 0.0f, 1.0f, 1.0f});
    // Merged while the last blur target is still bound, so the stars are added on top without
    // going through the blur. With only one star target nothing is merged, and Render releases it.
    if (n + 1 == kBlurPasses && m_StarTargets[0] && m_StarTargets[1]) {
      renderer->SetBlendPreset(5);
      renderer->BindTextureWithSampler(0, m_StarTargets[0], 11);
      renderer->BindTextureWithSampler(1, m_StarTargets[1], 11);
      BindKey(m_BloomEffect, m_MergeStars, {}, m_SplitBloom);
      RX3_DrawRectQuad({0.0f, 0.0f, 1.0f, 1.0f});
      ++m_Counts.starDraws;
      ReleaseTarget(&m_StarTargets[0]);
      ReleaseTarget(&m_StarTargets[1]);
      renderer->SetBlendPreset(0);
    }
    renderer->PopContext();
  }
}

void RX3_PostEffectBloom::DrawLensFlares() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_DeferredPipeline* pipeline = renderer->GetPipeline();
  RX3_RenderListCollector* collector = pipeline ? pipeline->GetCurrentCollector() : nullptr;
  if (!collector) return;
  u32 x, y, w, h;
  BloomMainViewport(&x, &y, &w, &h);
  // Half the size of the main viewport. It stays acquired until EndPass because BindForPass still
  // has to bind it.
  if (!m_LensFlareTarget) m_LensFlareTarget = BloomAcquire("po_TempBloomTex", w / 2, h / 2, 0);
  if (RX3_RenderContext* context = renderer->PushContext()) {
    context->SetColorTarget(0, m_LensFlareTarget, 0, 0);
    const u32 surfaceW = m_LensFlareTarget ? m_LensFlareTarget->GetWidth() : w / 2;
    const u32 surfaceH = m_LensFlareTarget ? m_LensFlareTarget->GetHeight() : h / 2;
    const u32 left = std::min(x / 2, surfaceW), top = std::min(y / 2, surfaceH);
    const u32 right = std::min((x + w) / 2, surfaceW), bottom = std::min((y + h) / 2, surfaceH);
    context->SetViewport(left, top, right - left, bottom - top, 0.0f, 1.0f);
  }
  renderer->ApplyContext();
  renderer->Clear(RX3_Renderer::kClearColour, 0);
  pipeline->LensFlarePass()->SetQuerySwitch(0);
  pipeline->DrawList(pipeline->LensFlarePass(), "LensFlare", collector->FlareList);
  renderer->PopContext();
}

// ---- god rays ----

void RX3_PostEffectBloom::RenderGodRays() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_DeferredPipeline* pipeline = renderer->GetPipeline();
  const RX3_PostProcessChain& chain = Chain();
  const PP& p = chain.params;
  if (!m_Result) return;
  const u32 w = m_Result->GetWidth(), h = m_Result->GetHeight();
  // Two scratch images, as a pass can't read the target it writes. The threshold goes to temp[0];
  // the radial passes then write temp[1], temp[0] and so on, until the last one writes m_Result.
  RX3_Texture* temp[2] = {BloomAcquire("godrayTemp0", w, h, 0), BloomAcquire("godrayTemp1", w, h, 0)};
  // 1. The threshold pass.
  PushTarget(temp[0], &m_Rect);
  renderer->SetDepthStencilPreset(0, 0);
  renderer->Clear(RX3_Renderer::kClearColour, 0);
  renderer->SetBlendPreset(0);
  if (pipeline) pipeline->BindDepthTexture(0);
  const f32 threshold[4] = {p.F(PP::kGodRayThreshold), 0.0f, 0.0f, 0.0f};
  BloomPixelConstant(17, threshold);
  renderer->BindTextureWithSampler(0, m_Source, 1);
  GRD_DefineMask pixelMask = chain.GetGlobalPixelDefines();
  if (p.P(PP::kGodRaysOnlyFromSky)) pixelMask |= m_OnlyFromSky;
  BindKey(m_BloomEffect, m_GodRaysThreshold, {}, pixelMask);
  RX3_DrawFullScreenQuad();
  ++m_Counts.godRayDraws;
  renderer->PopContext();
  // 2. Six radial passes, the last adding into the bloom image.
  RX3_Texture* source = temp[0];
  for (u32 i = 0; i < kGodRayPasses; ++i) {
    const bool last = i + 1 == kGodRayPasses;
    RX3_Texture* target = last ? m_Result : temp[(i + 1) % 2];
    PushTarget(target, &m_Rect);
    renderer->SetBlendPreset(last ? 5 : 0);
    // The third value doubles with each pass, from 1 up to 32 times the intensity over six passes.
    // The fourth is 1 until the last pass, where it is kGodRayFinalIntensity.
    const f32 radial[4] = {m_SunScreenU, m_SunScreenV,
                           static_cast<f32>(1u << i) * m_SunIntensity * p.F(PP::kGodRayIntensity),
                           last ? p.F(PP::kGodRayFinalIntensity) : 1.0f};
    BloomVertexConstant(17, radial);
    renderer->BindTextureWithSampler(0, source, 8);
    BindKey(m_BloomEffect, m_GodRays, {}, {});
    RX3_DrawFullScreenQuad();
    ++m_Counts.godRayDraws;
    renderer->PopContext();
    source = target;
  }
  renderer->SetBlendPreset(0);
  // 3.
  ReleaseTarget(&temp[0]);
  ReleaseTarget(&temp[1]);
}

// ---- luminance ----

void RX3_PostEffectBloom::CreateLuminanceTargets() {
  if (m_LuminanceTargets[0]) return;
  RX3_Renderer* renderer = RX3_Renderer::Get();
  m_LuminanceIndex = 0;
  for (RX3_Texture*& target : m_LuminanceTargets) {
    // The clear below gives the first readback a defined value: the first BuildLuminanceChain
    // fills slot 0 and switches to slot 1, which ReadBackLuminance then reads before it has been
    // drawn to.
    target = BloomAcquire("Luminance", kLuminanceSize, kLuminanceSize, 0);
    PushTarget(target, nullptr);
    // Colour only: the luminance targets have no depth target to clear.
    renderer->Clear(RX3_Renderer::kClearColour, kLuminanceClear);
    renderer->PopContext();
  }
  if (!m_ReadbackTexture) {
    GRD_TextureDesc desc = {GRD_kTexSystemMemory, static_cast<u16>(kLuminanceSize), static_cast<u16>(kLuminanceSize),
                            GRD_TexFormatWord(0, 1, 1, 0), 0};
    m_ReadbackTexture = GRD_CreateTexture(&desc);
  }
}

void RX3_PostEffectBloom::BuildLuminanceChain(RX3_Texture* bloomImage, RX3_Texture* sceneImage) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!bloomImage || !m_LuminanceTargets[m_LuminanceIndex]) return;
  renderer->SetBlendPreset(0);
  const u32 w = bloomImage->GetWidth(), h = bloomImage->GetHeight();
  // 1. The luminance of the bloom image and the scene at half size.
  RX3_Texture* levels[5] = {BloomAcquire("tempDownscaleTex", w / 2, h / 2, 0)};
  PushTarget(levels[0], nullptr);
  renderer->BindTextureWithSampler(0, bloomImage, 11);
  renderer->BindTextureWithSampler(2, sceneImage, 11);
  BindKey(m_BloomEffect, m_LuminancePass1, {}, {});
  RX3_DrawFullScreenQuad();
  ++m_Counts.luminanceDraws;
  renderer->PopContext();
  // 2.-3. Four halvings, then the last level into the luminance target.
  for (u32 i = 1; i <= 5; ++i) {
    // For a bloom image of 480 by 270 the levels are 240x135, 120x67, 60x33, 30x16 and 15x8, and
    // pass 5 copies the last into the luminance target.
    RX3_Texture* target = i < 5 ? BloomAcquire("tempDownscaleTex2", w >> (i + 1), h >> (i + 1), 0)
                                : m_LuminanceTargets[m_LuminanceIndex];
    if (i < 5) levels[i] = target;
    PushTarget(target, nullptr);
    renderer->BindTextureWithSampler(0, levels[i - 1], 11);
    BindKey(m_UtilsEffect, m_Copy, {}, {});
    RX3_DrawFullScreenQuad();
    ++m_Counts.luminanceDraws;
    renderer->PopContext();
  }
  // 4.
  for (RX3_Texture*& level : levels) ReleaseTarget(&level);
  renderer->SetBlendPreset(0);
  // Switching to the other slot makes ReadBackLuminance read the target filled one build earlier,
  // not the one just drawn. The next build then overwrites that slot.
  m_LuminanceIndex ^= 1;
}

// Moves the adapted value towards the clamped measurement plus 0.25. With adapted 1, measured 0.5,
// limits 0 and 2, and rate 0.1, the result is 0.9 * 1 + 0.1 * 0.75 = 0.975. If the limits cross,
// luminanceMin wins.
f32 RX3_PostEffectBloom::Adapt(f32 adapted, f32 measured, f32 luminanceMin, f32 luminanceMax, f32 rate) {
  const f32 l = std::max(std::min(measured, luminanceMax), luminanceMin);
  // A rate above 1 (or below 0) would turn the kept share negative (or above 1).
  const f32 kept = 1.0f - std::clamp(rate, 0.0f, 1.0f);
  const f32 a = std::clamp(rate, 0.001f, 1.0f);
  const f32 next = kept * adapted + a * (l + 0.25f);
  // GetToneMapConstant divides by this value, hence the floor. The comparison is false for NaN, so
  // a NaN is replaced by the floor too.
  return next > kMinAdaptedLuminance ? next : kMinAdaptedLuminance;
}

// Copies one luminance target to the CPU, averages it and feeds the average to Adapt. A failed
// copy or lock returns early and leaves the adapted luminance as it was.
void RX3_PostEffectBloom::ReadBackLuminance() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  RX3_Texture* target = m_LuminanceTargets[m_LuminanceIndex];
  if (!device || !target || !m_ReadbackTexture || !target->GetDeviceTexture()) return;
  // 1.
  if (!device->ReadRenderTarget(target->GetDeviceTexture(), m_ReadbackTexture, 0)) return;
  GRD_TextureLock lock = {};
  if (!m_ReadbackTexture->Lock(&lock) || !lock.data) return;
  // 2. The lowest byte of every pixel.
  const u32 width = std::min<u32>(target->GetWidth(), m_ReadbackTexture->GetWidth());
  const u32 height = std::min<u32>(target->GetHeight(), m_ReadbackTexture->GetHeight());
  u64 sum = 0;
  const u8* rows = static_cast<const u8*>(lock.data);
  for (u32 row = 0; row < height; ++row) {
    // Rows are stepped by the pitch because a locked row may be longer than its pixels.
    const u8* pixel = rows + static_cast<size_t>(row) * lock.rowPitch;
    for (u32 x = 0; x < width; ++x) sum += pixel[x * 4];
  }
  // 3.-4.
  const PP& p = Chain().params;
  const u32 count = std::max(width * height, 1u);
  // Dividing by count * 255 turns the sum into a mean from 0 to 1: if every byte is 51 that is
  // 0.2, which kLuminanceScale then multiplies.
  const f32 measured = static_cast<f32>(sum) * p.F(PP::kLuminanceScale) / (static_cast<f32>(count) * 255.0f);
  m_MeasuredLuminance = measured;
  ++m_ReadBacks;
  m_AdaptedLuminance =
      Adapt(m_AdaptedLuminance, measured, p.F(PP::kLuminanceMin), p.F(PP::kLuminanceMax), p.F(PP::kAdaptationRate));
  // 5.
  m_ReadbackTexture->Unlock(&lock);
}

void RX3_PostEffectBloom::GetToneMapConstant(f32 out[4]) const {
  out[0] = m_ToneMapConstants[0];
  out[1] = m_ToneMapConstants[1];
  out[2] = m_ToneMapConstants[2];
  // A brighter adapted luminance lowers this value: 1 gives 0.72, 2 gives 0.36.
  out[3] = 0.72f / std::max(m_AdaptedLuminance, kMinAdaptedLuminance);
}

// ---- the main pass ----

void RX3_PostEffectBloom::DepthFogConstants(const PP& p, f32 c38[4], f32 c39[4], f32 c40[4]) {
  f32 nearColour[4], farColour[4], range[4];
  mth::ColorFromPacked(nearColour, p.P(PP::kFogColorNear));
  mth::ColorFromPacked(farColour, p.P(PP::kFogColorFar));
  mth::ColorFromPacked(range, p.P(PP::kFogColorRange));
  const f32 span = p.F(PP::kFogFar) - p.F(PP::kFogNear);
  // With near 100 and far 500, e is 0.0025 and c39[3] is -0.25, so depth * c38[3] + c39[3] goes
  // from 0 at 100 to 1 at 500. Equal distances give 0 for both instead of dividing by 0.
  const f32 e = span != 0.0f ? 1.0f / span : 0.0f;
  for (u32 i = 0; i < 3; ++i) {
    c38[i] = range[i] != 0.0f ? (farColour[i] - nearColour[i]) / range[i] : 0.0f;
    c39[i] = nearColour[i];
  }
  c38[3] = e;
  c39[3] = -p.F(PP::kFogNear) * e;
  c40[0] = p.F(PP::kFogTint);
  c40[1] = p.F(PP::kFogTint + 1);
  c40[2] = p.F(PP::kFogTint + 2);
  c40[3] = p.F(PP::kFogStrength) * p.F(PP::kFogStrengthScale);
}

u32 RX3_PostEffectBloom::BindForPass(u32) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer) return 0;
  const PP& p = Chain().params;
  renderer->BindTextureWithSampler(2, m_Result, 5);
  // The same switch adds ENABLE_BLOOM_DEPTH_FOG in Configure, so the constants and depth go with
  // the permutation that has the define.
  if (p.P(PP::kBloomDepthFogOn)) {
    f32 c38[4], c39[4], c40[4];
    DepthFogConstants(p, c38, c39, c40);
    BloomPixelConstant(38, c38);
    BloomPixelConstant(39, c39);
    BloomPixelConstant(40, c40);
    if (RX3_DeferredPipeline* pipeline = renderer->GetPipeline()) pipeline->BindDepthTexture(0);
  }
  if (m_LensFlareTarget) renderer->BindTextureWithSampler(5, m_LensFlareTarget, 5);
  return 0;
}

void RX3_PostEffectBloom::EndPass(u32) {
  ReleaseTarget(&m_LensFlareTarget);
  // With persistence m_Result and m_BloomTexB stay as they are, and the next Render blends into
  // them.
  if (Chain().params.P(PP::kBloomPersistence)) return;
  // Whichever slot shares the pointer is cleared without a release, so the target goes back once,
  // through m_Result. A stale slot would make the next Render draw into a target it no longer
  // holds.
  if (m_Result == m_BloomTexA) m_BloomTexA = nullptr;
  if (m_Result == m_BloomTexB) m_BloomTexB = nullptr;
  ReleaseTarget(&m_Result);
}
