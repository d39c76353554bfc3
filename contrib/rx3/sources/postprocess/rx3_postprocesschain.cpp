/*
 * Turns a view's scene colour into its output image with one to three full-screen passes. Run
 * chooses the source and destination, drops effects with nothing to draw, lets the rest configure
 * themselves and claim passes, closes gaps between passes, renders the region mask and then runs
 * each pass. In a pass the effects first draw their own images and then bind their inputs, after
 * which the main draw uses their combined defines. The enable mask in params, the active-effect
 * bits and each effect's pass number link these steps, so their order matters.
 */
#include "contrib/rx3/sources/postprocess/rx3_postprocesschain.h"

#include <algorithm>

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_viewrecord.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/pipeline/rx3_passes.h"
#include "contrib/rx3/sources/postprocess/rx3_posteffect.h"
#include "contrib/rx3/sources/postprocess/rx3_posteffectbloom.h"
#include "contrib/rx3/sources/postprocess/rx3_posteffectdownscale.h"
#include "contrib/rx3/sources/postprocess/rx3_posteffectsgenerated.h"
#include "contrib/rx3/sources/postprocess/rx3_posteffectshake.h"
#include "contrib/rx3/sources/postprocess/rx3_posteffectsmain.h"
#include "contrib/rx3/sources/postprocess/rx3_posteffectspasses.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/math/color.h"
#include "engine/grd/grd_device.h"

namespace {

RX3_PostProcessChain* g_PostProcessChain = nullptr;

// The render flag of a view that lets views other than view 0 draw their main passes.
constexpr u32 kPostChainViewDrawsPasses = 0x20;

// Byte value of a strength for the mask clear: s x 255 + 0.5 clamped to 0..255.
u32 PostChainMaskByte(f32 strength) {
  const f32 v = strength * 255.0f + 0.5f;
  // The negated comparison also catches a NaN strength, which would otherwise reach the cast with
  // an undefined result.
  if (!(v > 0.0f)) return 0;
  // A strength of 0.2 gives 51.5 and becomes 51, while 1.0 gives 255.5 and is held at 255 so it
  // can't spill into the neighbouring colour channel.
  return v >= 255.0f ? 255u : static_cast<u32>(v);
}

// A define mask has two halves, and both must be cleared for a define to disappear whichever half
// its bit is in.
GRD_DefineMask PostChainWithout(GRD_DefineMask mask, GRD_DefineMask removed) {
  return {mask.low & ~removed.low, mask.high & ~removed.high};
}

// Null when there is no renderer, which lets ReleasePoolTarget be called during teardown.
RX3_RenderTargetPool* PostChainPool() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  return renderer ? renderer->GetRenderTargetPool() : nullptr;
}

}  // namespace

RX3_PostProcessChain* RX3_GetPostProcessChain() { return g_PostProcessChain; }
void RX3_SetPostProcessChain(RX3_PostProcessChain* chain) { g_PostProcessChain = chain; }

// Each effect is stored at its own index constant, so its slot number is also its bit number in
// the enable mask. The loops over m_Effects call through the pointers without a null test, so a
// new index needs a case here. Bloom and downscale are also kept as typed pointers for their
// getters.
RX3_PostProcessChain::RX3_PostProcessChain() {
  m_OutputWrapper = new RX3_Texture();
  for (u32 i = 0; i < kEffectCount; ++i) {
    switch (i) {
      case RX3_PostProcessParams::kBloom:
        m_Effects[i] = m_Bloom = new RX3_PostEffectBloom(this);
        break;
      case RX3_PostProcessParams::kColorRemap:
        m_Effects[i] = new RX3_PostEffectColorRemap(this);
        break;
      case RX3_PostProcessParams::kNoise:
        m_Effects[i] = new RX3_PostEffectNoise(this);
        break;
      case RX3_PostProcessParams::kScanLine:
        m_Effects[i] = new RX3_PostEffectScanLine(this);
        break;
      case RX3_PostProcessParams::kShake:
        m_Effects[i] = new RX3_PostEffectShake(this);
        break;
      case RX3_PostProcessParams::kEdgeAA:
        m_Effects[i] = new RX3_PostEffectEdgeAA(this);
        break;
      case RX3_PostProcessParams::kDepthOfField:
        m_Effects[i] = new RX3_PostEffectDepthOfField(this);
        break;
      case RX3_PostProcessParams::kRefraction:
        m_Effects[i] = new RX3_PostEffectRefraction(this);
        break;
      case RX3_PostProcessParams::kRemanence:
        m_Effects[i] = new RX3_PostEffectRemanence(this);
        break;
      case RX3_PostProcessParams::kZoomBlur:
        m_Effects[i] = new RX3_PostEffectZoomBlur(this);
        break;
      case RX3_PostProcessParams::kBoxBlur:
        m_Effects[i] = new RX3_PostEffectBoxBlur(this);
        break;
      case RX3_PostProcessParams::kReservedEffect:
        m_Effects[i] = new RX3_PostEffectReserved(this);
        break;
      case RX3_PostProcessParams::kZoomBlurExtended:
        m_Effects[i] = new RX3_PostEffectZoomBlurExtended(this);
        break;
      case RX3_PostProcessParams::kTAA:
        m_Effects[i] = new RX3_PostEffectTAA(this);
        break;
      case RX3_PostProcessParams::kVignetting:
        m_Effects[i] = new RX3_PostEffectVignetting(this);
        break;
      case RX3_PostProcessParams::kFullScreenColor:
        m_Effects[i] = new RX3_PostEffectFullScreenColor(this);
        break;
      case RX3_PostProcessParams::kChromaticAberration:
        m_Effects[i] = new RX3_PostEffectChromaticAberration(this);
        break;
      case RX3_PostProcessParams::kDownscale:
        m_Effects[i] = m_Downscale = new RX3_PostEffectDownscale(this);
        break;
    }
  }
}

RX3_PostProcessChain::~RX3_PostProcessChain() {
  m_OutputWrapper->ReleaseDeviceTexture();
  delete m_OutputWrapper;
  ReleasePoolTarget(&m_PreviousCopy);
  for (RX3_PostEffect*& effect : m_Effects) {
    delete effect;
    effect = nullptr;
  }
  // Cleared only while it still points here, so destroying an old chain leaves a newer registered
  // one in place.
  if (g_PostProcessChain == this) g_PostProcessChain = nullptr;
}

// The new effect belongs to the chain from here on and is deleted by the destructor. With a bad
// index or a null effect nothing changes and the answer is null, so the caller keeps what it
// passed in.
RX3_PostEffect* RX3_PostProcessChain::ReplaceEffectForTest(u32 index, RX3_PostEffect* effect) {
  if (index >= kEffectCount || !effect) return nullptr;
  RX3_PostEffect* old = m_Effects[index];
  m_Effects[index] = effect;
  // The typed pointers would otherwise go on naming the old effect, which the caller may delete.
  if (index == RX3_PostProcessParams::kBloom) m_Bloom = nullptr;
  if (index == RX3_PostProcessParams::kDownscale) m_Downscale = nullptr;
  // A pass claimed by the old effect loses its owner for the same reason: RunPass would call
  // DrawPass through that pointer.
  for (RX3_PostEffect*& owner : m_PassOwner)
    if (owner == old) owner = nullptr;
  return old;
}

// Accepts an empty slot. The slot ends up null even when no pool is there to take the image, so a
// second release does nothing.
void RX3_PostProcessChain::ReleasePoolTarget(RX3_Texture** slot) {
  if (!*slot) return;
  if (RX3_RenderTargetPool* pool = PostChainPool()) pool->Release(slot);
  *slot = nullptr;
}

// ---- the pipeline's calls ----

void RX3_PostProcessChain::CopyParamsFromView(const RX3_RenderParams& viewport) {
  m_Flags |= kFlagWanted | kFlagFromView;
  params.CopyFromView(viewport);
}

void RX3_PostProcessChain::ReleaseDeviceResources() {
  // The pass buffers, the mask and the source copy go back at the end of each Run, so the previous
  // image is the one pool target the chain itself still holds between runs. Run acquires it again
  // when temporal anti-aliasing next needs it.
  for (RX3_PostEffect* effect : m_Effects) effect->ReleaseDeviceResources();
  ReleasePoolTarget(&m_PreviousCopy);
}

f32 RX3_PostProcessChain::CinemaBarFraction(const CinemaBarBlock& block) {
  if (!(block.flags & 1)) return 0.0f;
  // With 12.5 the fraction is 0.125; with 80 it is limited to 0.5, where the two bars meet in the
  // middle. A negative percentage ends as 0 in the next line.
  const f32 b = std::min(block.percentage, 50.0f) * 0.01f;
  return b > 0.0f ? b : 0.0f;
}

void RX3_PostProcessChain::DrawCinemaBars(u32 viewport) {
  // A viewport number beyond the array uses the block of viewport 0.
  const CinemaBarBlock& block = cinemaBars[viewport < kViewports ? viewport : 0];
  const f32 b = CinemaBarFraction(block);
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  // A non-null device implies a non-null renderer, so this test covers both pointers used below.
  // With a fraction of 0.125 the bars cover 0 to 0.125 and 0.875 to 1 of the height.
  if (b <= 0.0f || !device) return;
  renderer->ResetRasterStates(0, 0, 0);
  device->BindTechnique(renderer->GetUtilsEffect(), renderer->GetCoreTechnique(2), 0, 0, 0, 0);
  f32 colour[4];
  mth::ColorFromPacked(colour, block.colour);
  device->SetPixelShaderConstants(0, colour, 1);
  RX3_DrawRectQuad({0.0f, 0.0f, 1.0f, b});
  RX3_DrawRectQuad({0.0f, 1.0f - b, 1.0f, 1.0f});
}

// ---- Run ----

void RX3_PostProcessChain::SetGlobalMasks() {
  // Both masks are rebuilt on each Run because the target format and forward mode are read from
  // the renderer each time. The pixel define is set when the colour target has the packed 10-bit
  // format outside forward mode; the vertex mask stays empty.
  m_GlobalVertex = {};
  m_GlobalPixel = {};
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  if (renderer && renderer->GetColorTargetFormat() == kBufferFormat && !renderer->IsForwardMode())
    m_GlobalPixel = RX3_GlobalDefineMasks[RX3_kUseRgb10A2];
}

void RX3_PostProcessChain::InitShaders() {
  // The stored effect ID doubles as the "already done" mark, so the lookups happen on the first
  // Run. An effect swapped into a slot after that does not get its InitShaders call from here.
  if (m_MainEffect != GRD_kNoEffect) return;
  const GRD_EffectID effect("postprocess/postprocess_main.fx");
  m_MainEffect = effect;
  m_MainTechnique = GRD_TechniqueID(effect, "tech_Main");
  m_BoxBlurUseMask = GRD_DefineMask(effect, "BOXBLUR_USE_MASK");
  m_ColorRemapUseMask = GRD_DefineMask(effect, "COLOREMAP_USE_MASK");
  m_FullScreenColorUseMask = GRD_DefineMask(effect, "FULLSCREENCOLOR_USE_MASK");
  m_PackColorOutput = GRD_DefineMask(effect, "PACK_COLOR_OUPUT");
  m_BoxBlurEnable = GRD_DefineMask(effect, "ENABLE_BOXBLUR");
  // Two defines are joined because a masked-out colour remap must lose its desaturation code as
  // well.
  m_ColorRemapEnable = GRD_DefineMask(effect, "ENABLE_COLOREMAP") | GRD_DefineMask(effect, "ENABLE_DESAT");
  m_FullScreenColorEnable = GRD_DefineMask(effect, "ENABLE_FULLSCREENCOLOR");
  for (RX3_PostEffect* e : m_Effects) e->InitShaders(effect);
}

// The bits are cleared in the parameter record itself, so ConfigureFrame, RenderMask and
// PreparePass all start from the reduced mask. The downscale bit is left as it is.
void RX3_PostProcessChain::CheckEnabled() {
  for (u32 j = 0; j < kDownscale; ++j) {
    const u32 bit = 1u << j;
    if ((params.enableMask & bit) && !m_Effects[j]->IsEnabled(params)) params.enableMask &= ~bit;
  }
}

// The walk goes upwards and tests the growing mask at each step, so an effect required by a lower
// index is still configured in the same loop. The downscale has the highest index and is handled
// after the loop, when the requirements of effects 0 to 16 are known.
void RX3_PostProcessChain::ConfigureFrame() {
  m_ActiveEffects = params.enableMask;
  for (u32 j = 0; j < kDownscale; ++j) {
    if (!(m_ActiveEffects & (1u << j))) continue;
    RX3_PostEffect* effect = m_Effects[j];
    // Defines left from an earlier frame must go before Configure adds this frame's.
    effect->ClearMasks();
    effect->Configure();
    m_ActiveEffects |= effect->requiredEffects;
  }
  if (m_ActiveEffects & (1u << kDownscale)) {
    m_Effects[kDownscale]->ClearMasks();
    m_Effects[kDownscale]->Configure();
  }
  CompactPasses();
}

void RX3_PostProcessChain::CompactPasses() {
  // A frame in which no effect claimed a pass still has one pass, which RunPass draws with the
  // main technique.
  m_PassCount = 1;
  for (u32 i = kMaxPasses; i-- > 0;) {
    if (m_PassOwner[i]) {
      m_PassCount = i + 1;
      break;
    }
  }
  u32 i = 0;
  // The index stays put after a removal, because the pass moved down into this place may lack an
  // owner too. With pass 2 alone claimed, the owner moves from 2 to 1 to 0, the count falls from 3
  // to 1, and an active effect assigned to pass 2 ends at pass 0.
  while (i + 1 < m_PassCount) {
    if (m_PassOwner[i]) {
      ++i;
      continue;
    }
    for (u32 k = i; k + 1 < kMaxPasses; ++k) m_PassOwner[k] = m_PassOwner[k + 1];
    m_PassOwner[kMaxPasses - 1] = nullptr;
    --m_PassCount;
    for (u32 j = 0; j < kEffectCount; ++j)
      if ((m_ActiveEffects & (1u << j)) && m_Effects[j]->pass > i) --m_Effects[j]->pass;
  }
}

void RX3_PostProcessChain::DecideMaskUse(u32 r) {
  m_MaskUsers = 0;
  m_MaskedOut = 0;
  const u32 enabled = params.enableMask;
  // An effect too weak to see, with no request for its masked bit, is marked as masked out.
  // Otherwise a request makes it a mask user, and without one it is in neither set and covers the
  // whole image. For box blur at strength 0.005, request 0x8 gives masked out and request 0x4
  // gives mask user; at strength 0.5 without requests it gives neither.
  auto decide = [&](u32 index, f32 strength, u32 maskedBit, u32 useBits) {
    const u32 bit = 1u << index;
    if (strength < 0.01f && !(r & maskedBit))
      m_MaskedOut |= bit;
    else if (r & (maskedBit | useBits))
      m_MaskUsers |= bit;
  };
  if (enabled & (1u << RX3_PostProcessParams::kBoxBlur))
    decide(RX3_PostProcessParams::kBoxBlur, params.BoxBlurStrength(), kRequestBoxBlurMasked, kRequestBoxBlurMask);
  if (enabled & (1u << RX3_PostProcessParams::kColorRemap))
    decide(RX3_PostProcessParams::kColorRemap, params.curves.colorRemapStrength, kRequestColorRemapMasked,
           kRequestColorRemapMask);
  if ((enabled & (1u << RX3_PostProcessParams::kFullScreenColor)) && !(params.FullScreenColorFlags() & 0x2))
    decide(RX3_PostProcessParams::kFullScreenColor, params.FullScreenColorStrength(), 0x10, kRequestFullScreenColor);
}

void RX3_PostProcessChain::RenderMask() {
  // Cleared before the early returns so that a view without mask geometry doesn't inherit the
  // previous view's decisions.
  m_MaskUsers = m_MaskedOut = 0;
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_DeferredPipeline* pipeline = renderer ? renderer->GetPipeline() : nullptr;
  RX3_RenderListCollector* collector = pipeline ? pipeline->GetCurrentCollector() : nullptr;
  if (!(params.enableMask & kMaskedEffects) || !collector || collector->PostProcessMaskList.Count() == 0) return;
  const u32 viewRequests = pipeline->GetViewMaskRequests();
  DecideMaskUse(viewRequests | m_MaskRequests);
  if (!m_MaskUsers) return;
  RX3_RenderTargetPool* pool = renderer->GetRenderTargetPool();
  RX3_Texture* depth = pipeline->GetSceneDepthTexture();
  // The mask takes the depth image's size because the two are bound together as targets; the
  // source's size serves when there is no depth.
  const RX3_Texture* sized = depth ? depth : m_Source;
  if (!pool || !sized) return;
  m_MaskTexture = pool->Acquire("PostProcessMaskTex", 0, sized->GetWidth(), sized->GetHeight(), kColourFormat,
                                kScreenTarget, nullptr, 0, 1, 1, 0);
  if (RX3_RenderContext* context = renderer->PushContext()) {
    context->SetColorTarget(0, m_MaskTexture, 0, 0);
    context->SetDepthTarget(depth);
  }
  renderer->ApplyContext();
  // Red: colour remap, green: box blur, blue: full-screen colour (A8R8G8B8, alpha 0).
  const u32 colour = PostChainMaskByte(params.curves.colorRemapStrength) << 16 |
                     PostChainMaskByte(params.BoxBlurStrength()) << 8 |
                     PostChainMaskByte(params.FullScreenColorStrength());
  // The clear colour holds each effect's own strength, so pixels the mask list doesn't touch keep
  // the strength set in the parameters.
  renderer->Clear(RX3_Renderer::kClearColour | RX3_Renderer::kClearDepth | RX3_Renderer::kClearStencil, colour);
  pipeline->DrawList(pipeline->PostProcessMaskPass(), "PostProcessMask", collector->PostProcessMaskList);
  renderer->SetCullMode(false, false);
  renderer->PopContext();
  m_MaskRequests |= viewRequests;
  renderer->SetBlendPreset(0);
}

void RX3_PostProcessChain::CopySource() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_RenderTargetPool* pool = renderer->GetRenderTargetPool();
  GRD_Device* device = renderer->GetDevice();
  if (!pool || !device || !m_Source) return;
  // A format of all ones from the renderer is replaced by A8R8G8B8 for the copy.
  const u32 format = renderer->GetColorTargetFormat() == ~0u ? kColourFormat : renderer->GetColorTargetFormat();
  m_BackBufferCopy = pool->Acquire("BackBufferCpy", 0, m_Source->GetWidth(), m_Source->GetHeight(), format,
                                   kScreenTarget, nullptr, 0, 1, 1, 0);
  // The output's context with the copy as colour target: the depth target stays bound.
  if (RX3_RenderContext* context = renderer->PushContextFrom(m_OutputContext))
    context->SetColorTarget(0, m_BackBufferCopy, 0, 0);
  renderer->ApplyContext();
  renderer->BindTextureWithSampler(0, m_Source, 0);
  renderer->SetDepthStencilPreset(0, 0);
  renderer->SetBlendPreset(0);
  device->BindTechnique(renderer->GetUtilsEffect(), renderer->GetCopyTechnique(), 0, 0, 0, 0);
  RX3_DrawFullScreenQuad();
  // The copied texture is also the destination the coming pass will write, so it must not stay
  // bound for reading.
  renderer->UnbindTextures(0, 0);
  renderer->PopContext();
  // RunPass takes its first input and the letterbox aspect from m_Source; the copy has the same
  // size, so the aspect is unchanged.
  m_Source = m_BackBufferCopy;
}

void RX3_PostProcessChain::Run(const RX3_RenderParams*) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer || !renderer->GetDevice()) return;
  GRD_Device* device = renderer->GetDevice();
  // 1.-3.
  SetGlobalMasks();
  InitShaders();
  renderer->ResetRasterStates(0, 0, 0);
  // 4. Source and destination: the scene colour, or a secondary output's own targets.
  const RenderViewRecord* view = renderer->GetCurrentViewRecord();
  // Bits 6 and 7 of the view flags hold the secondary output number, with 0 meaning the main
  // output. Flags of 0x80 give 2, which selects the device's target 1.
  const u32 secondary = view ? (view->flags >> 6) & 3u : 0u;
  m_OutputWrapper->ReleaseDeviceTexture();
  if (secondary) {
    m_Source = renderer->GetDrcColor();
    m_OutputWrapper->SetDeviceTexture(device->GetSecondaryOutputTarget(secondary - 1));
    m_Destination = m_OutputWrapper;
  } else {
    m_Source = renderer->GetBackBufferColor();
    m_OutputWrapper->SetDeviceTexture(device->GetBackBufferTarget());
    // Source and destination are the same texture here. With several passes the intermediate
    // buffers keep reading and writing apart; a single pass needs CopySource.
    m_Destination = renderer->GetBackBufferColor();
  }
  // 5. The output context: the context current on entry (the view's output) writing the
  // destination; the entry context is popped.
  const RX3_RenderContext* entry = renderer->GetCurrentContext();
  if (entry) {
    // Copied by value because the entry context is popped below, while the passes go on using
    // these settings.
    m_OutputContext = *entry;
  } else {
    m_OutputContext.Reset();
  }
  m_OutputContext.SetColorTarget(0, m_Destination, 0, 0);
  // The copied state flags described the entry context with its old target, so they are dropped
  // now that the colour target differs.
  m_OutputContext.flags &= static_cast<u16>(~(RX3_RenderContext::kWorldSet | RX3_RenderContext::kApplied));
  m_OutputContextActive = true;
  RX3_Texture* const baseTarget = entry ? entry->colorTargets[0] : m_Destination;
  if (entry) renderer->PopContext();
  // 6.-8.
  for (RX3_PostEffect*& owner : m_PassOwner) owner = nullptr;
  CheckEnabled();
  ConfigureFrame();
  const u32 n = m_PassCount;
  RenderMask();
  // 9. One pass reading and writing the same texture reads a copy.
  if (n == 1 && m_Source == m_Destination) CopySource();
  // 10.
  for (u32 i = 0; i < n; ++i) {
    RunPass(i);
    if (i == 0 && (params.enableMask & (1u << RX3_PostProcessParams::kTAA))) {
      RX3_RenderTargetPool* pool = renderer->GetRenderTargetPool();
      if (!m_PreviousCopy && pool && baseTarget)
        m_PreviousCopy = pool->Acquire("PreviousCopy", 0, baseTarget->GetWidth(), baseTarget->GetHeight(),
                                       kColourFormat, 0, nullptr, 0, 1, 1, 0);
      CopyToPrevious();
    }
  }
  // 11.
  ReleasePoolTarget(&m_Buffers[0]);
  ReleasePoolTarget(&m_Buffers[1]);
  ReleasePoolTarget(&m_BackBufferCopy);
  ReleasePoolTarget(&m_MaskTexture);
  m_MaskRequests = 0;
  m_OutputContextActive = false;
  m_OutputWrapper->ReleaseDeviceTexture();
}

// Draws on a context of its own, pushed above whatever RunPass left current, and pops it again so
// the context stack is unchanged.
void RX3_PostProcessChain::CopyToPrevious() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer->GetDevice();
  if (!m_PreviousCopy || !device) return;
  if (RX3_RenderContext* context = renderer->PushContextFrom(m_OutputContext))
    context->SetColorTarget(0, m_PreviousCopy, 0, 0);
  renderer->ApplyContext();
  renderer->BindTextureWithSampler(0, m_OutputContext.colorTargets[0], 0);
  device->BindTechnique(renderer->GetUtilsEffect(), renderer->GetCopyTechnique(), 0, 0, 0, 0);
  RX3_DrawFullScreenQuad();
  renderer->PopContext();
  renderer->ApplyContextIfNeeded(1, 1);
}

void RX3_PostProcessChain::PreparePass(u32 pass) {
  // ConfigureFrame's bits cover the whole frame; here they are rebuilt for one pass, from the
  // enabled effects plus whatever this pass's effects require. BindPass and EndPass read the same
  // bits, so they must follow PreparePass for the same pass.
  m_ActiveEffects = params.enableMask;
  m_PassVertex[pass] = {};
  m_PassPixel[pass] = {};
  for (u32 j = 0; j < kDownscale; ++j) {
    RX3_PostEffect* effect = m_Effects[j];
    if (!(m_ActiveEffects & (1u << j)) || effect->pass != pass) continue;
    m_ActiveEffects |= effect->requiredEffects;
    m_PassVertex[pass] |= effect->vertexDefines;
    m_PassPixel[pass] |= effect->pixelDefines;
  }
  // The downscale draws ahead of the others because their Render calls read its reduced images.
  if ((m_ActiveEffects & (1u << kDownscale)) && m_Effects[kDownscale]->pass == pass)
    m_Effects[kDownscale]->Render(pass);
  for (u32 j = 0; j < kDownscale; ++j) {
    if (!(m_ActiveEffects & (1u << j)) || m_Effects[j]->pass != pass) continue;
    // The difference in the global draw counter is charged to the effect that caused it.
    const u64 before = GRD_GetDrawCallCount();
    m_Effects[j]->Render(pass);
    m_Effects[j]->figures.draws += GRD_GetDrawCallCount() - before;
  }
}

void RX3_PostProcessChain::BindPass(u32 pass) {
  m_BindResult = 0;
  for (u32 j = 0; j < kDownscale; ++j)
    if ((m_ActiveEffects & (1u << j)) && m_Effects[j]->pass == pass) m_BindResult |= m_Effects[j]->BindForPass(pass);
}

void RX3_PostProcessChain::EndPass(u32 pass) {
  for (u32 j = 0; j < kEffectCount; ++j)
    if ((m_ActiveEffects & (1u << j)) && m_Effects[j]->pass == pass) m_Effects[j]->EndPass(pass);
}

// Needs the pixel defines PreparePass collected and must run before the shader key is built. A
// masked-out effect loses its enable define and so drops out of the shader; a mask user gains the
// define that makes it read the mask.
void RX3_PostProcessChain::RemoveMaskDefines(u32 pass) {
  struct MaskedEffect {
    u32 index;
    GRD_DefineMask enable;
    GRD_DefineMask useMask;
  };
  const MaskedEffect kMasked[] = {
      {RX3_PostProcessParams::kBoxBlur, m_BoxBlurEnable, m_BoxBlurUseMask},
      {RX3_PostProcessParams::kColorRemap, m_ColorRemapEnable, m_ColorRemapUseMask},
      {RX3_PostProcessParams::kFullScreenColor, m_FullScreenColorEnable, m_FullScreenColorUseMask}};
  for (const MaskedEffect& e : kMasked) {
    const u32 bit = 1u << e.index;
    if (!(params.enableMask & bit)) continue;
    if (m_MaskedOut & bit)
      m_PassPixel[pass] = PostChainWithout(m_PassPixel[pass], e.enable);
    else if (m_MaskUsers & bit)
      m_PassPixel[pass] |= e.useMask;
  }
}

void RX3_PostProcessChain::RunPass(u32 pass) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_RenderTargetPool* pool = renderer->GetRenderTargetPool();
  GRD_Device* device = renderer->GetDevice();
  const bool last = pass + 1 == m_PassCount;
  // 1. Targets.
  RX3_Texture* previous = pass == 0 ? m_Source : m_Buffers[(pass - 1) % 2];
  // Two buffers alternate: pass 0 writes buffer 0, pass 1 reads it and writes buffer 1, and pass 2
  // reads buffer 1. A pass therefore doesn't read the buffer it writes, and a single-pass frame
  // acquires neither.
  m_PassInput = previous;
  if (last) {
    m_PassOutput = m_OutputContext.colorTargets[0];
  } else {
    RX3_Texture*& buffer = m_Buffers[pass % 2];
    if (!buffer && pool && m_Source)
      buffer = pool->Acquire("PostProcessBuffer", 0, m_Source->GetWidth(), m_Source->GetHeight(), kBufferFormat,
                             kScreenTarget, nullptr, 0, 1, 1, 0);
    m_PassOutput = buffer;
  }
  // 2. The view's viewport inside the pass output.
  const f32 W = m_PassOutput ? static_cast<f32>(m_PassOutput->GetWidth()) : 0.0f;
  const f32 H = m_PassOutput ? static_cast<f32>(m_PassOutput->GetHeight()) : 0.0f;
  f32 vx = 0.0f, vy = 0.0f, vw = W, vh = H;
  const RenderViewRecord* view = renderer->GetCurrentViewRecord();
  if (view) {
    const RX3_Viewport& v = view->viewport;
    vx = v.left == RX3_Viewport::kUnplaced ? 0.0f : static_cast<f32>(v.left);
    vy = v.top == RX3_Viewport::kUnplaced ? 0.0f : static_cast<f32>(v.top);
    // A width or height of zero or less keeps the full size of the output.
    if (v.width > 0) vw = static_cast<f32>(v.width);
    if (v.height > 0) vh = static_cast<f32>(v.height);
  }
  if (W > 0.0f && H > 0.0f && vw > 0.0f && vh > 0.0f) {
    // Scale and offset that turn output coordinates into coordinates inside the viewport. For the
    // right half of a 1280-wide output, vx and vw are both 640, giving scale 2 and offset -1, so
    // 0.5 maps to 0 and 1 maps to 1. The rectangle then runs from 0.5 to 1 across.
    const f32 mapping[4] = {W / vw, H / vh, -vx / vw, -vy / vh};
    if (device) device->SetPixelShaderConstants(20, mapping, 1);
    m_PassRectangle = {vx / W, vy / H, (vx + vw) / W, (vy + vh) / H};
  } else {
    m_PassRectangle = {0.0f, 0.0f, 1.0f, 1.0f};
  }
  // 3.
  PreparePass(pass);
  // 4. The last pass letterboxes a source wider than 16:9.
  if (last) {
    u32 margin = 0;
    u32 visible = static_cast<u32>(H);
    if (m_Source && m_Source->GetHeight() && m_Source->GetWidth()) {
      const f32 aspect = static_cast<f32>(m_Source->GetWidth()) / static_cast<f32>(m_Source->GetHeight());
      // Clamped to 1, so a source of 16:9 or narrower keeps the full height. A 2560 by 1080 source
      // on an output of that size gives a share of 0.75, about 810 visible rows and a margin of
      // 135.
      const f32 share = std::clamp(1.7777778f / aspect, 0.0f, 1.0f);
      visible = static_cast<u32>(H * share);
      margin = static_cast<u32>((H - static_cast<f32>(visible)) * 0.5f);
    }
    // A difference of a single row truncates to a margin of 0 and draws no bars. The clear happens
    // while the context still has its old viewport; narrowing it first could leave the bar areas
    // uncleared.
    if (margin) {
      renderer->PushContextFrom(m_OutputContext);
      renderer->ApplyContext();
      renderer->Clear(RX3_Renderer::kClearColour | RX3_Renderer::kClearDepth | RX3_Renderer::kClearStencil, 0);
      renderer->PopContext();
      m_OutputContext.SetViewport(0, margin, static_cast<u32>(W), visible, 0.0f, 1.0f);
    }
    // This context stays pushed after the pass and takes the place of the entry context that Run
    // popped. Passes before the last pop theirs.
    renderer->PushContextFrom(m_OutputContext);
  } else if (RX3_RenderContext* context = renderer->PushContextCopy()) {
    context->SetColorTarget(0, m_PassOutput, 0, 0);
  }
  // 5.
  renderer->ApplyContext();
  renderer->SetDepthStencilPreset(0, 0);
  renderer->SetBlendPreset(0);
  // Follows PreparePass, which drew the images bound here, and the context switch, so the bindings
  // are made with the pass's target already in place.
  BindPass(pass);
  // 6. The mask's defines.
  if (m_MaskTexture) {
    RemoveMaskDefines(pass);
    if (m_MaskUsers) renderer->BindTextureWithSampler(11, m_MaskTexture, 0);
  }
  // 7.-8.
  if (!last) m_PassPixel[pass] |= m_PackColorOutput;
  // The pass input goes to samplers 0 and 1 after the effects have bound theirs, so it wins if one
  // of them used those samplers.
  renderer->BindTextureWithSampler(0, m_PassInput, 0);
  renderer->BindTextureWithSampler(1, m_PassInput, 1);
  // 9.-10.
  const bool draws = renderer->GetCurrentViewIndex() == 0 || (view && (view->renderFlags & kPostChainViewDrawsPasses) &&
                                                              !(view->renderFlags2 & kPostChainViewDrawsPasses));
  // View 0 draws; another view needs the flag in renderFlags and must not have it in renderFlags2.
  // A view that doesn't draw still goes through preparation, binding and EndPass, which keeps
  // contexts and pool images balanced.
  if (draws) {
    const GRD_DefineMask vertexMask = m_PassVertex[pass] | m_GlobalVertex;
    const GRD_DefineMask pixelMask = m_PassPixel[pass] | m_GlobalPixel;
    // After CompactPasses the one pass that can lack an owner is the single pass of a frame nobody
    // claimed; the branch below draws that one with the main technique.
    if (RX3_PostEffect* owner = m_PassOwner[pass]) {
      const u64 before = GRD_GetDrawCallCount();
      owner->DrawPass(pass, m_PassRectangle, vertexMask, pixelMask);
      owner->figures.draws += GRD_GetDrawCallCount() - before;
    } else if (device) {
      renderer->SetDepthStencilPreset(0, 0);
      GRD_ShaderKey key;
      key.Set(m_MainEffect, m_MainTechnique, vertexMask.low, vertexMask.high, pixelMask.low, pixelMask.high, 0);
      device->BindShaderKey(key);
      RX3_DrawRectQuad(m_PassRectangle);
    }
  }
  // 11.
  if (!last) renderer->PopContext();
  // Comes after the draw because effects may give back here the images that the draw has just
  // sampled.
  EndPass(pass);
}
