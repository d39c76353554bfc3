/*
 * Halves the input of main pass 1 twice and keeps both results in a table indexed by viewport,
 * parity and level. Render picks the parity and fills the two levels through Draw, GetDownscaled
 * hands them to other effects, and EndPass returns what the next frame will not read. A slot is
 * either null or holds a pooled image, acquired by Draw and returned by GiveBack. The methods look
 * the viewport up anew from the renderer, so it must not change between Render and EndPass of one
 * view.
 */
#include "contrib/rx3/sources/postprocess/rx3_posteffectdownscale.h"

#include <algorithm>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_screenlayout.h"
#include "contrib/rx3/sources/core/rx3_settings.h"
#include "contrib/rx3/sources/postprocess/rx3_postprocesschain.h"
#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/grd/grd_device.h"

RX3_PostEffectDownscale::RX3_PostEffectDownscale(RX3_PostProcessChain* chain) : RX3_PostEffect(chain) { pass = 1; }

RX3_PostEffectDownscale::~RX3_PostEffectDownscale() {
  for (u32 v = 0; v < kViewports; ++v) {
    GiveBack(v, 0);
    GiveBack(v, 1);
  }
}

// The slots are cleared even when the renderer or its pool is gone, so no pointer to a pooled
// image stays behind.
void RX3_PostEffectDownscale::GiveBack(u32 viewport, u32 parity) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_RenderTargetPool* pool = renderer ? renderer->GetRenderTargetPool() : nullptr;
  for (RX3_Texture*& target : m_Targets[viewport][parity]) {
    if (target && pool) pool->Release(&target);
    target = nullptr;
  }
}

void RX3_PostEffectDownscale::InitShaders(GRD_EffectID) {
  m_Effect = GRD_EffectID("postprocess/postprocess_downscale.fx");
  m_Technique4x4 = GRD_TechniqueID(m_Effect, "tech_Downscale4x4");
  m_Technique2x2 = GRD_TechniqueID(m_Effect, "tech_Downscale2x2");
}

void RX3_PostEffectDownscale::Configure() {
  pass = 1;
  Chain().ClaimPass(1, this);
}

u32 RX3_PostEffectDownscale::CurrentViewport() {
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  const u32 v = renderer ? renderer->GetCurrentViewportIndex() : 0;
  // An index past the table shares the last entry: viewport 12 would use the images and parity of
  // viewport 9.
  return std::min(v, kViewports - 1);
}

RX3_Texture* RX3_PostEffectDownscale::GetDownscaled(u32 level, bool previous) const {
  if (level != 2 && level != 4) return nullptr;
  const u32 v = CurrentViewport();
  // At parity 1 the previous image is under 1 ^ 1 = 0. The result is null if that slot was given
  // back or not yet drawn.
  const u32 parity = previous ? m_Parity[v] ^ 1 : m_Parity[v];
  return m_Targets[v][parity][level == 2 ? 0 : 1];
}

void RX3_PostEffectDownscale::Draw(RX3_Texture* source, RX3_Texture** slot, u32 x, u32 y, u32 w, u32 h,
                                   u32 viewport, bool weights) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer->GetDevice();
  RX3_RenderTargetPool* pool = renderer->GetRenderTargetPool();
  if (!source || !pool || !device) return;
  const u32 sw = source->GetWidth(), sh = source->GetHeight();
  if (!*slot) {
    const u32 format = renderer->GetColorTargetFormat() == ~0u ? 0u : renderer->GetColorTargetFormat();
    const u32 flags = viewport == 0 ? kPoolFlagsView0 : kPoolFlagsOtherViews;
    *slot = pool->Acquire("DownscaledScene", 0, std::max(sw / 2, 1u), std::max(sh / 2, 1u), format, flags, slot, 0, 1,
                          1, 0);
  }
  renderer->SetDepthStencilPreset(0, 0);
  renderer->SetBlendPreset(0);
  if (RX3_RenderContext* context = renderer->PushContext()) {
    context->SetColorTarget(0, *slot, 0, 0);
    const u32 left = x / 2, top = y / 2;
    // The far edges are cut to the source before halving, so the viewport stays within the target.
    // With x = 101, w = 101 and a wider source, it runs from 50 to 101.
    const u32 right = std::min(x + w, sw) / 2, bottom = std::min(y + h, sh) / 2;
    context->SetViewport(left, top, right > left ? right - left : 0, bottom > top ? bottom - top : 0, 0.0f, 1.0f);
  }
  renderer->ApplyContext();
  const RX3_PostProcessChain& chain = Chain();
  if (weights) {
    f32 luminanceWeights[4];
    for (u32 i = 0; i < 4; ++i) luminanceWeights[i] = chain.params.F(RX3_PostProcessParams::kLuminanceWeights + i);
    device->SetPixelShaderConstants(1, luminanceWeights, 1);
  }
  renderer->BindTextureWithSampler(0, source, 11);
  const GRD_DefineMask vertexMask = chain.GetGlobalVertexDefines(), pixelMask = chain.GetGlobalPixelDefines();
  GRD_ShaderKey key;
  key.Set(m_Effect, m_Technique2x2, vertexMask.low, vertexMask.high, pixelMask.low, pixelMask.high, 0);
  device->BindShaderKey(key);
  RX3_DrawRectQuad({0.0f, 0.0f, 1.0f, 1.0f});
  renderer->PopContext();
}

void RX3_PostEffectDownscale::Render(u32) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer || !renderer->GetDevice()) return;
  const u32 v = CurrentViewport();
  // This reads the flag of the previous frame, so it must precede the next line. The first frame
  // with history uses parity 0; the second flips to 1 and finds the first under 0.
  m_Parity[v] = m_HistoryNeeded[v] ? m_Parity[v] ^ 1 : 0;
  m_HistoryNeeded[v] = Chain().params.enableMask & kHistoryEffects;
  const RX3_Viewport& main = RX3_Screen->mainViewport;
  // Negative origins are raised to 0 before the cast, which would otherwise wrap them to huge
  // values.
  const u32 x = main.left == RX3_Viewport::kUnplaced ? 0 : static_cast<u32>(std::max(main.left, 0));
  const u32 y = main.top == RX3_Viewport::kUnplaced ? 0 : static_cast<u32>(std::max(main.top, 0));
  const u32 w = static_cast<u32>(std::max(main.width, 0)), h = static_cast<u32>(std::max(main.height, 0));
  RX3_Texture** level2 = &m_Targets[v][m_Parity[v]][0];
  RX3_Texture** level4 = &m_Targets[v][m_Parity[v]][1];
  Draw(Chain().GetPassInput(), level2, x, y, w, h, v, true);
  // Level 2 must be drawn first, as it is the source here; if it is null, Draw returns without
  // drawing.
  Draw(*level2, level4, x / 2, y / 2, w / 2, h / 2, v, false);
}

void RX3_PostEffectDownscale::EndPass(u32) {
  const u32 v = CurrentViewport();
  GiveBack(v, m_Parity[v] ^ 1);
  if (!m_HistoryNeeded[v]) GiveBack(v, m_Parity[v]);
}
