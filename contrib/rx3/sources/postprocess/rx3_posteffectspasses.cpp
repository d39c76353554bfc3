/*
 * Draws the off-screen images and sets the constants for the effects of main passes 0 and 1: edge
 * smoothing in pass 0, and depth of field, refraction, remanence, zoom blur and box blur in pass
 * 1. Each effect resolves its shader handles in InitShaders, then claims its pass and sets its
 * defines in Configure. The pass 1 effects draw an image in Render, which BindForPass hands to the
 * main pass, so Render has to come first. Most of these images are borrowed from the render target
 * pool and go back in EndPass; the remanence images stay from frame to frame. Edge smoothing has
 * no image of its own and draws the pass itself in several steps.
 */
#include "contrib/rx3/sources/postprocess/rx3_posteffectspasses.h"

#include <algorithm>
#include <cmath>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_screenlayout.h"
#include "contrib/rx3/sources/core/rx3_settings.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/pipeline/rx3_passes.h"
#include "contrib/rx3/sources/postprocess/rx3_posteffectdownscale.h"
#include "contrib/rx3/sources/postprocess/rx3_postprocesschain.h"
#include "contrib/rx3/sources/renderlists/rx3_renderlistcollector.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/grd/grd_device.h"

namespace {

using PP = RX3_PostProcessParams;

constexpr u32 kPassesScreenFlag = 0x10000;
// Bit of the downscale slot in requiredEffects. The effects that read a downscaled scene set it in
// Configure, because their Render takes that image from the downscale effect.
constexpr u32 kPassesDownscale = 1u << PP::kDownscale;

RX3_RenderTargetPool* PassesPool() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  return renderer ? renderer->GetRenderTargetPool() : nullptr;
}

// Sizes are raised to at least 1 because callers divide the viewport: a width of 1 halved is 0.
// The result is null when there is no renderer or pool.
RX3_Texture* PassesAcquire(const char* label, u32 width, u32 height, u32 flags, RX3_Texture** slot) {
  RX3_RenderTargetPool* pool = PassesPool();
  if (!pool) return nullptr;
  return pool->Acquire(label, 0, std::max(width, 1u), std::max(height, 1u), 0, flags, slot, 0, 1, 1, 0);
}

// Clears the caller's pointer even when the pool is already gone, so a second release does
// nothing. The destructors rely on this, since EndPass has often released the same image before
// them.
void PassesRelease(RX3_Texture** slot) {
  if (!*slot) return;
  if (RX3_RenderTargetPool* pool = PassesPool()) pool->Release(slot);
  *slot = nullptr;
}

GRD_Device* PassesDevice() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  return renderer ? renderer->GetDevice() : nullptr;
}

void PassesPixelConstant(u32 reg, const f32 values[4]) {
  if (GRD_Device* device = PassesDevice()) device->SetPixelShaderConstants(reg, values, 1);
}

void PassesVertexConstant(u32 reg, const f32 values[4]) {
  if (GRD_Device* device = PassesDevice()) device->SetVertexShaderConstants(reg, values, 1);
}

void PassesBindKey(GRD_EffectID effect, GRD_TechniqueID technique, GRD_DefineMask vertexMask, GRD_DefineMask pixelMask) {
  GRD_Device* device = PassesDevice();
  if (!device) return;
  GRD_ShaderKey key;
  key.Set(effect, technique, vertexMask.low, vertexMask.high, pixelMask.low, pixelMask.high, 0);
  device->BindShaderKey(key);
}

// The main viewport (left, top, width, height), unplaced origins at 0, and the surface size.
struct PassesViewport {
  u32 x, y, w, h, surfaceW, surfaceH;
};

// Negative origins and sizes become 0 before the cast, since they would turn into huge unsigned
// values. When the back buffer size is 0, the far edge of the viewport stands in for the surface
// size, so clamping against it changes nothing.
PassesViewport PassesMainViewport() {
  const RX3_Viewport& main = RX3_Screen->mainViewport;
  PassesViewport v;
  v.x = main.left == RX3_Viewport::kUnplaced ? 0 : static_cast<u32>(std::max(main.left, 0));
  v.y = main.top == RX3_Viewport::kUnplaced ? 0 : static_cast<u32>(std::max(main.top, 0));
  v.w = static_cast<u32>(std::max(main.width, 0));
  v.h = static_cast<u32>(std::max(main.height, 0));
  v.surfaceW = RX3_Screen->backBufferWidth ? RX3_Screen->backBufferWidth : v.x + v.w;
  v.surfaceH = RX3_Screen->backBufferHeight ? RX3_Screen->backBufferHeight : v.y + v.h;
  return v;
}

using PassesRect = RX3_PostEffect::TargetRect;

// The main viewport inside a downscaled image of width `width`: f = source width / width.
PassesRect PassesDownscaledRect(u32 width) {
  // The chain is used without a null check, so this may be called only while a chain exists. The
  // chain's source image is preferred, with the pass input as the fallback.
  const RX3_PostProcessChain* chain = RX3_GetPostProcessChain();
  const RX3_Texture* scene = chain->GetSource() ? chain->GetSource() : chain->GetPassInput();
  // Integer factor, applied to both axes: a 1920 wide scene and a 480 wide image give 4, so a
  // viewport from x 960 to 1920 becomes 240 to 480. The outer max keeps the factor at 1 when the
  // image is wider than the scene, where the division gives 0 and the next divisions would fail.
  const u32 f = std::max(scene && width ? scene->GetWidth() / width : 1u, 1u);
  const PassesViewport v = PassesMainViewport();
  return {v.x / f, v.y / f, std::min(v.x + v.w, v.surfaceW) / f, std::min(v.y + v.h, v.surfaceH) / f};
}

// `level` is the divisor of the scene size: 2 is the half-size image, 4 the quarter-size one.
// `previous` asks for last frame's image. Null without a downscale effect, so callers test the
// result or have a fallback.
RX3_Texture* PassesDownscaled(u32 level, bool previous) {
  const RX3_PostEffectDownscale* downscale = RX3_GetPostProcessChain()->GetDownscaleEffect();
  return downscale ? downscale->GetDownscaled(level, previous) : nullptr;
}

RX3_DeferredPipeline* PassesPipeline() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  return renderer ? renderer->GetPipeline() : nullptr;
}

}  // namespace

// ---- edge anti-aliasing ----

void RX3_PostEffectEdgeAA::InitShaders(GRD_EffectID mainEffect) {
  // Techniques and masks come from the same effect because DrawPass combines them in one shader
  // key. That key uses the chain's main effect, which therefore has to be the one given here.
  m_EdgeDetect = GRD_TechniqueID(mainEffect, "tech_EdgeDetect");
  m_EdgeSmooth = GRD_TechniqueID(mainEffect, "tech_EdgeSmooth");
  m_CopyAA = GRD_TechniqueID(mainEffect, "tech_CopyAA");
  m_EnableAA = GRD_DefineMask(mainEffect, "ENABLE_AA");
  m_DisplayEdges = GRD_DefineMask(mainEffect, "DISPLAY_AA_EDGES");
  m_StencilFirstPass = GRD_DefineMask(mainEffect, "STENCIL_FIRST_PASS");
  m_StencilSecondPass = GRD_DefineMask(mainEffect, "STENCIL_SECOND_PASS");
}

// The masks are assigned, not added to, so the edge display define disappears again once its flag
// is cleared in the viewport record.
void RX3_PostEffectEdgeAA::Configure() {
  pass = 0;
  vertexDefines = m_EnableAA;
  pixelDefines = m_EnableAA;
  RX3_Renderer* renderer = RX3_Renderer::Get();
  const RX3_RenderParams* record = renderer ? renderer->GetCurrentViewportRecord() : nullptr;
  if (record && (record->antiAliasing.flags & RX3_RenderParams::AntiAliasing::kShowEdges))
    pixelDefines |= m_DisplayEdges;
  Chain().ClaimPass(0, this);
}

u32 RX3_PostEffectEdgeAA::BindForPass(u32) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  const RX3_RenderParams* record = renderer ? renderer->GetCurrentViewportRecord() : nullptr;
  if (!record) return 0;
  const RX3_RenderParams::AntiAliasing& aa = record->antiAliasing;
  u32 width = 0, height = 0;
  RX3_GetMainViewportSize(&width, &height);
  // Size of one pixel in texture coordinates, 1/1920 for a 1920 wide viewport. The max avoids a
  // division by zero for an empty viewport.
  const f32 u = 1.0f / static_cast<f32>(std::max(width, 1u));
  const f32 v = 1.0f / static_cast<f32>(std::max(height, 1u));
  // Taken as pairs, constants 4 and 5 hold (0.5u, v), (u, -0.5v) and the negatives of both: four
  // offsets spread evenly around the pixel, each at a right angle to the next when pixels are
  // square.
  const f32 vc4[4] = {u * 0.5f, v, u, -v * 0.5f};
  const f32 vc5[4] = {-u * 0.5f, -v, -u, v * 0.5f};
  const f32 vc6[4] = {u * 0.5f, v * 0.5f, 0.0f, 0.0f};
  PassesVertexConstant(4, vc4);
  PassesVertexConstant(5, vc5);
  PassesVertexConstant(6, vc6);
  // Weights that sum to 0 would divide by zero: they count equally then.
  const f32 sum = aa.weights[0] + aa.weights[1] + aa.weights[2];
  // Scaled so that the three weights add up to 1 whatever their size: 2, 1, 1 becomes 0.5, 0.25,
  // 0.25. The fourth component stays 1.
  f32 pc4[4] = {1.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f, 1.0f};
  if (sum != 0.0f)
    for (u32 i = 0; i < 3; ++i) pc4[i] = aa.weights[i] / sum;
  PassesPixelConstant(4, pc4);
  std::copy(pc4, pc4 + 4, figures.constant);
  const f32 pc5[4] = {aa.threshold, 0.0f, 0.0f, 0.0f};
  PassesPixelConstant(5, pc5);
  const f32 vc14[4] = {-u, -v, u, v};
  const f32 vc15[4] = {u * 0.5f, v * 0.5f, 0.0f, 0.0f};
  PassesVertexConstant(14, vc14);
  PassesVertexConstant(15, vc15);
  const f32 s = aa.smoothingStep;
  // One to four times the smoothing step: a step of 0.5 gives 0.5, 1, 1.5 and 2.
  const f32 pc14[4] = {s, 2.0f * s, 3.0f * s, 4.0f * s};
  const f32 pc15[4] = {u, v, 1.0f, aa.smoothing};
  PassesPixelConstant(14, pc14);
  PassesPixelConstant(15, pc15);
  return 0;
}

// Draws the same rectangle three times with the same masks; only the presets and the technique
// change. The steps depend on each other through the stencil: without the copy first, marks left
// from earlier drawing would be smoothed too, and without the detection there would be nothing to
// smooth.
void RX3_PostEffectEdgeAA::DrawPass(u32, const RX3_Rect& rectangle, GRD_DefineMask vertexMask,
                                    GRD_DefineMask pixelMask) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer || !renderer->GetDevice()) return;
  RX3_GetMainViewportSize(&figures.width, &figures.height);
  const GRD_EffectID effect = Chain().GetMainEffect();
  struct Step {
    u32 depthStencil;
    u32 blend;
    GRD_TechniqueID technique;
  };
  // Copy (clearing stencil bit 1), mark the edges in the stencil without colour writes,
  // smooth the marked pixels.
  const Step steps[3] = {{6, 0, m_CopyAA}, {9, 20, m_EdgeDetect}, {10, 0, m_EdgeSmooth}};
  for (const Step& step : steps) {
    renderer->SetDepthStencilPreset(0, step.depthStencil);
    renderer->SetBlendPreset(step.blend);
    PassesBindKey(effect, step.technique, vertexMask, pixelMask);
    RX3_DrawRectQuad(rectangle);
  }
}

// ---- depth of field ----

RX3_PostEffectDepthOfField::~RX3_PostEffectDepthOfField() {
  // Covers an effect destroyed between Render and EndPass; at other times the pointers are already
  // null.
  PassesRelease(&m_Temp);
  PassesRelease(&m_Result);
}

void RX3_PostEffectDepthOfField::InitShaders(GRD_EffectID mainEffect) {
  m_FirstPass = GRD_TechniqueID(mainEffect, "tech_DOF_FirstPass");
  m_BorderPass = GRD_TechniqueID(mainEffect, "tech_DOF_BorderPass");
  m_BlurPass = GRD_TechniqueID(mainEffect, "tech_DOF_BlurPass");
  m_EnableDOF = GRD_DefineMask(mainEffect, "ENABLE_DOF");
  m_TransparentDepth = GRD_DefineMask(mainEffect, "TRANSPARENT_DEPTH_BUFFER");
  m_RegisterCount = GRD_DefineMask(mainEffect, "DOF_FIRST_PASS_REGISTERCOUNT");
}

void RX3_PostEffectDepthOfField::Configure() {
  pass = 1;
  pixelDefines = m_EnableDOF;
  requiredEffects = kPassesDownscale;
  Chain().ClaimPass(1, this);
}

// Each pair in c8 is the scale and offset of a linear ramp, so depth x scale + offset is -1 at the
// start of the range and 0 at its end. With a near range of 2 to 10 the pair is 0.125 and -1.25:
// depth 2 gives -1 and depth 10 gives 0. In c9 the halved near amount and the third value add up
// to 0.5: an amount of 0.6 gives 0.3 and 0.2.
void RX3_PostEffectDepthOfField::ComputeRangeConstants(const RX3_PostProcessParams& p, f32 c8[4], f32 c9[4]) {
  const f32 nearAmount = RX3_CellF(p.dof[0]), nearStart = RX3_CellF(p.dof[1]), nearEnd = RX3_CellF(p.dof[2]);
  const f32 farAmount = RX3_CellF(p.dof[3]), farStart = RX3_CellF(p.dof[4]), farEnd = RX3_CellF(p.dof[5]);
  const f32 nearRange = nearEnd - nearStart, farRange = farEnd - farStart;
  c8[0] = 1.0f / nearRange;
  c8[1] = -nearEnd / nearRange;
  c8[2] = 1.0f / farRange;
  c8[3] = -farEnd / farRange;
  c9[0] = nearAmount * 0.5f;
  c9[1] = farAmount * 0.5f;
  c9[2] = 0.5f - nearAmount * 0.5f;
  c9[3] = 0.0f;
}

// Works on the half-size scene with two images in turn, because a pass cannot read the image it is
// writing: blur amounts go into the result, the border pass reads that into the temporary image,
// and the blur reads the temporary image back into the result.
void RX3_PostEffectDepthOfField::Render(u32) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer || !renderer->GetDevice()) return;
  const RX3_PostProcessChain& chain = Chain();
  const PP& p = chain.params;
  // 1.-2.
  RX3_Texture* src = PassesDownscaled(2, false);
  if (!src) return;
  const u32 w = std::max<u32>(src->GetWidth(), 1u), h = std::max<u32>(src->GetHeight(), 1u);
  const PassesRect rect = PassesDownscaledRect(w);
  // EndPass clears this pointer, so the next Render acquires an image at the size the source has
  // by then.
  if (!m_Result) m_Result = PassesAcquire("DOF_result", w, h, kPassesScreenFlag, nullptr);
  if (!m_Temp) m_Temp = PassesAcquire("DOF_temp", w, h, kPassesScreenFlag, nullptr);
  const GRD_EffectID effect = chain.GetMainEffect();
  RX3_DeferredPipeline* pipeline = PassesPipeline();
  // 3. Blur amounts from the scene depth into the result.
  RX3_PostEffect::PushTarget(m_Result, &rect);
  renderer->BindTextureWithSampler(0, src, 11);
  if (pipeline) pipeline->BindDepthTexture(0);
  renderer->SetDepthStencilPreset(0, 0);
  renderer->SetBlendPreset(0);
  f32 c8[4], c9[4];
  ComputeRangeConstants(p, c8, c9);
  PassesPixelConstant(8, c8);
  PassesPixelConstant(9, c9);
  figures.width = w;
  figures.height = h;
  std::copy(c8, c8 + 4, figures.constant);
  PassesBindKey(effect, m_FirstPass, {}, chain.GetGlobalPixelDefines());
  RX3_DrawFullScreenQuad();
  renderer->PopContext();
  // 4. Border pass into the temporary image.
  const f32 b = RX3_CellF(p.dof[7]);
  const f32 fw = static_cast<f32>(w);
  // The second pair is minus half the first, so a 0 to 1 coordinate times the first plus the
  // second is centred on 0. For b = 2 and a width of 960 the values are about 0.00208 and
  // -0.00104.
  const f32 border[4] = {b / fw, b / fw, -b / (2.0f * fw), -b / (2.0f * fw)};
  RX3_PostEffect::PushTarget(m_Temp, &rect);
  PassesVertexConstant(7, border);
  renderer->BindTextureWithSampler(0, m_Result, 0);
  PassesBindKey(effect, m_BorderPass, {}, {});
  RX3_DrawFullScreenQuad();
  renderer->PopContext();
  // 5. Blur back into the result.
  const f32 radius = RX3_CellF(p.dof[6]);
  // The factors are -1/640 and -1/240 and do not depend on w or h, so the blur covers the same
  // share of the image at any resolution. A radius of 2 gives -0.003125 and about -0.00833.
  const f32 blur[4] = {radius * -0.0015625f, radius * -0.004166667f, 0.5f, 0.5f};
  RX3_PostEffect::PushTarget(m_Result, &rect);
  renderer->BindTextureWithSampler(0, m_Temp, 11);
  PassesVertexConstant(3, blur);
  PassesBindKey(effect, m_BlurPass, {}, {});
  RX3_DrawRectQuad({0.0f, 0.0f, 1.0f, 1.0f});
  renderer->PopContext();
  // 6.
  PassesRelease(&m_Temp);
}

// Gives the main pass the scene depth at texture 0 and the blurred image at texture 3. It has to
// run before EndPass, which releases that image.
u32 RX3_PostEffectDepthOfField::BindForPass(u32) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer) return 0;
  if (RX3_DeferredPipeline* pipeline = PassesPipeline()) pipeline->BindDepthTexture(0);
  renderer->BindTextureWithSampler(3, m_Result, 5);
  return 0;
}

void RX3_PostEffectDepthOfField::EndPass(u32) { PassesRelease(&m_Result); }

// ---- refraction perturbation ----

RX3_PostEffectRefraction::~RX3_PostEffectRefraction() { PassesRelease(&m_Perturbation); }

void RX3_PostEffectRefraction::InitShaders(GRD_EffectID mainEffect) {
  m_EnableRefraction = GRD_DefineMask(mainEffect, "ENABLE_REFRACTION");
  m_RefractionMask = GRD_DefineMask(mainEffect, "REFRACTION_MASK");
}

void RX3_PostEffectRefraction::Configure() {
  pass = 1;
  // Assigned first, so a mask define from an earlier call is dropped before the flag is tested
  // again.
  pixelDefines = m_EnableRefraction;
  if (Chain().params.refractionFlags & kMaskFlag) pixelDefines |= m_RefractionMask;
  Chain().ClaimPass(1, this);
}

// The parameters play no part: the effect is on when the current collector has at least one
// refractive item. No pipeline or no collector means off, which matches the early return in
// Render.
bool RX3_PostEffectRefraction::IsEnabled(const RX3_PostProcessParams&) const {
  RX3_DeferredPipeline* pipeline = PassesPipeline();
  const RX3_RenderListCollector* collector = pipeline ? pipeline->GetCurrentCollector() : nullptr;
  return collector && collector->RefractionPerturbationList.Count() != 0;
}

void RX3_PostEffectRefraction::Render(u32) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_DeferredPipeline* pipeline = PassesPipeline();
  RX3_RenderListCollector* collector = pipeline ? pipeline->GetCurrentCollector() : nullptr;
  if (!renderer || !renderer->GetDevice() || !collector) return;
  // 1.
  const bool half = (Chain().params.refractionFlags & kHalfSize) != 0;
  const u32 d = half ? 2 : 1;
  const PassesViewport v = PassesMainViewport();
  if (!m_Perturbation)
    m_Perturbation = PassesAcquire("RefractionPerturbationTex", v.w / d, v.h / d, kPassesScreenFlag, nullptr);
  figures.width = v.w / d;
  figures.height = v.h / d;
  // 2. The current context writing the perturbation (with the scene depth at full size).
  if (RX3_RenderContext* context = renderer->PushContextCopy()) {
    context->SetColorTarget(0, m_Perturbation, 0, 0);
    // A half-size image does not have the dimensions of the scene depth, so the depth target is
    // set only at full size.
    if (!half) context->SetDepthTarget(pipeline->GetSceneDepthTexture());
    // The viewport is cut at the surface edge before it is scaled: x 1900 and width 100 on a 1920
    // wide surface leave 20 pixels, or x 950 and width 10 at half size. The comparisons give 0 for
    // a viewport wholly outside, where the unsigned subtraction would wrap to a huge size.
    const u32 right = std::min(v.x + v.w, v.surfaceW), bottom = std::min(v.y + v.h, v.surfaceH);
    context->SetViewport(v.x / d, v.y / d, (right > v.x ? right - v.x : 0) / d, (bottom > v.y ? bottom - v.y : 0) / d,
                         0.0f, 1.0f);
  }
  // Has to come before the clear, which would otherwise hit the target that was bound until now.
  renderer->ApplyContext();
  // 3. No perturbation where nothing refracts; the refractive materials write theirs.
  renderer->SetBlendPreset(0);
  renderer->Clear(RX3_Renderer::kClearColour, kNeutral);
  renderer->SetDepthStencilPreset(1, 0);
  pipeline->DrawList(pipeline->RefractionPass(), "Refraction", collector->RefractionPerturbationList);
  renderer->ResetRasterStates(0, 0, 0);
  renderer->PopContext();
}

// The sampler follows the size chosen in Render: 1 for the half-size image, which is stretched
// over the pass, and 0 for the full-size one. Both methods read the same flag, so it must not
// change between them.
u32 RX3_PostEffectRefraction::BindForPass(u32) {
  if (RX3_Renderer* renderer = RX3_Renderer::Get())
    renderer->BindTextureWithSampler(4, m_Perturbation, (Chain().params.refractionFlags & kHalfSize) ? 1 : 0);
  return 0;
}

void RX3_PostEffectRefraction::EndPass(u32) { PassesRelease(&m_Perturbation); }

// ---- remanence ----

RX3_PostEffectRemanence::~RX3_PostEffectRemanence() { ReleaseDeviceResources(); }

// Once these are gone, the next Render finds a null pointer, creates the image again and restarts
// the accumulation from nothing.
void RX3_PostEffectRemanence::ReleaseDeviceResources() {
  for (RX3_Texture*& accumulation : m_Accumulation) PassesRelease(&accumulation);
}

void RX3_PostEffectRemanence::InitShaders(GRD_EffectID mainEffect) {
  m_Copy = GRD_TechniqueID(mainEffect, "tech_RemanenceCopy");
  m_EnableRemanence = GRD_DefineMask(mainEffect, "ENABLE_REMANENCE");
}

void RX3_PostEffectRemanence::Configure() {
  pass = 1;
  pixelDefines = m_EnableRemanence;
  requiredEffects = kPassesDownscale;
  Chain().ClaimPass(1, this);
}

// View indices beyond the last slot share that slot's image. Render and BindForPass both choose
// through this method, so the current viewport has to be the same in both calls.
u32 RX3_PostEffectRemanence::CurrentViewport() {
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  return std::min(renderer ? renderer->GetCurrentViewportIndex() : 0u, kViewports - 1);
}

void RX3_PostEffectRemanence::Render(u32) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer || !renderer->GetDevice()) return;
  const PP& p = Chain().params;
  // 1.
  const PassesViewport v = PassesMainViewport();
  const u32 viewport = CurrentViewport();
  // A reference, so that the address given to the pool below is that of the member, which outlives
  // this call, and not of a local copy.
  RX3_Texture*& accumulation = m_Accumulation[viewport];
  if (!accumulation) {
    accumulation = PassesAcquire("mpo_AccumulationBuffer", v.w / 2, v.h / 2,
                                 viewport == 0 ? kPoolFlagsView0 : kPoolFlagsOtherViews, &accumulation);
    m_JustCreated = true;
    m_BlendTime = 0.0f;
  } else {
    m_JustCreated = false;
  }
  // 2.-4.
  renderer->SetDepthStencilPreset(0, 0);
  // Grows by the frame time up to the limit in remanence[1] and serves as the blend factor below.
  // With a frame time of 0.02 and a limit of 0.5 it settles after about 25 frames.
  m_BlendTime = std::min(m_BlendTime + renderer->GetFrameTime(), RX3_CellF(p.remanence[1]));
  const f32 intensity = RX3_CellF(p.remanence[2]);
  // An intensity of 0.8 with remanence[0] at 0.5 gives (0.8, 0.8, 0.8, 0.4). The last value is 0
  // on the frame that creates the image, since there is no history to keep yet.
  const f32 c13[4] = {intensity, intensity, intensity, m_JustCreated ? 0.0f : RX3_CellF(p.remanence[0]) * intensity};
  PassesPixelConstant(13, c13);
  figures.width = v.w / 2;
  figures.height = v.h / 2;
  std::copy(c13, c13 + 4, figures.constant);
  // A new image holds nothing meaningful, so its first frame is drawn without the factor blend,
  // which would mix the old contents in.
  if (m_JustCreated)
    renderer->SetBlendPreset(0);
  else
    renderer->SetBlendPresetWithFactor(24, m_BlendTime);
  // 5. This and (when kept) last frame's half-size scene.
  RX3_Texture* current = PassesDownscaled(2, false);
  RX3_Texture* previous = PassesDownscaled(2, true);
  // Without a kept image the current one is bound twice, so the technique has both of its inputs.
  if (!previous) previous = current;
  RX3_PostEffect::PushTarget(accumulation, nullptr);
  PassesBindKey(Chain().GetMainEffect(), m_Copy, {}, {});
  renderer->BindTextureWithSampler(0, current, 10);
  renderer->BindTextureWithSampler(1, previous, 10);
  RX3_DrawFullScreenQuad();
  renderer->PopContext();
}

u32 RX3_PostEffectRemanence::BindForPass(u32) {
  if (RX3_Renderer* renderer = RX3_Renderer::Get())
    renderer->BindTextureWithSampler(7, m_Accumulation[CurrentViewport()], 5);
  return 0;
}

// ---- zoom blur ----

RX3_PostEffectZoomBlur::~RX3_PostEffectZoomBlur() { PassesRelease(&m_Result); }

void RX3_PostEffectZoomBlur::InitShaders(GRD_EffectID mainEffect) {
  m_Compute = GRD_TechniqueID(mainEffect, "tech_ComputeZoomBlur");
  m_Define = GRD_DefineMask(mainEffect, "ENABLE_ZOOMBLUR");
}

void RX3_PostEffectZoomBlur::Configure() {
  pass = 1;
  vertexDefines = m_Define;
  pixelDefines = m_Define;
  requiredEffects = kPassesDownscale;
  Chain().ClaimPass(1, this);
}

// Both values have to exceed the threshold: a strength of 50 with an amount of 0.01 leaves the
// effect off, and neither the image nor the pass define is needed.
bool RX3_PostEffectZoomBlur::IsEnabled(const RX3_PostProcessParams& p) const {
  return RX3_CellF(p.zoomBlur[2]) > 0.01f && RX3_CellF(p.zoomBlur[3]) > 0.01f;
}

void RX3_PostEffectZoomBlur::Render(u32) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer || !renderer->GetDevice()) return;
  RX3_Texture* src = PassesDownscaled(4, false);
  if (!src) return;
  if (!m_Result) m_Result = PassesAcquire("ZoomBlurResult", src->GetWidth(), src->GetHeight(), kPassesScreenFlag, nullptr);
  const PP& p = Chain().params;
  RX3_PostEffect::PushTarget(m_Result, nullptr);
  renderer->SetDepthStencilPreset(0, 0);
  renderer->SetBlendPreset(0);
  // The strength is in hundredths and raised by half: 40 becomes 0.4 x 1.5 = 0.6. The amount is
  // capped at 1 but has no lower bound here; IsEnabled is what keeps it above 0.01.
  const f32 c18[4] = {RX3_CellF(p.zoomBlur[0]), RX3_CellF(p.zoomBlur[1]), RX3_CellF(p.zoomBlur[2]) * 0.01f * 1.5f,
                      std::min(RX3_CellF(p.zoomBlur[3]), 1.0f)};
  PassesPixelConstant(18, c18);
  figures.width = src->GetWidth();
  figures.height = src->GetHeight();
  std::copy(c18, c18 + 4, figures.constant);
  renderer->BindTextureWithSampler(0, src, 1);
  PassesBindKey(Chain().GetMainEffect(), m_Compute, {}, {});
  RX3_DrawFullScreenQuad();
  renderer->PopContext();
}

u32 RX3_PostEffectZoomBlur::BindForPass(u32) {
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) renderer->BindTextureWithSampler(9, m_Result, 1);
  return 0;
}

void RX3_PostEffectZoomBlur::EndPass(u32) { PassesRelease(&m_Result); }

// ---- box blur ----

namespace {

// Offsets (times the texel size and the blur size) and weight of the four passes.
struct BoxBlurRow {
  f32 ox, oy, weight;
};
// Rows 0 and 3 point in opposite directions, as do rows 1 and 2, and the two axes are at right
// angles, so the four passes spread the image both ways along each. The weight of row n is (n + 1)
// / (n + 2): 1/2, 2/3, 3/4, 4/5.
constexpr BoxBlurRow kBoxBlurRows[RX3_PostEffectBoxBlur::kPasses] = {
    {-1.0f, -1.5f, 0.5f}, {-1.5f, 1.0f, 0.6666667f}, {1.5f, -1.0f, 0.75f}, {1.0f, 1.5f, 0.8f}};

}  // namespace

RX3_PostEffectBoxBlur::~RX3_PostEffectBoxBlur() {
  PassesRelease(&m_Blur[0]);
  PassesRelease(&m_Blur[1]);
}

void RX3_PostEffectBoxBlur::InitShaders(GRD_EffectID mainEffect) {
  // The blur technique lives in its own effect, so the split screen mask has to be made from that
  // effect too; only the define for the main pass belongs to the main effect.
  m_UtilsEffect = GRD_EffectID("postprocess/postprocess_utils.fx");
  m_LogBlur = GRD_TechniqueID(m_UtilsEffect, "tech_LogBlur");
  m_UtilsSplitScreen = GRD_DefineMask(m_UtilsEffect, "USE_SPLITSCREEN");
  m_EnableBoxBlur = GRD_DefineMask(mainEffect, "ENABLE_BOXBLUR");
}

void RX3_PostEffectBoxBlur::Configure() {
  pass = 1;
  vertexDefines = m_EnableBoxBlur;
  pixelDefines = m_EnableBoxBlur;
  requiredEffects = kPassesDownscale;
  Chain().ClaimPass(1, this);
}

// One axis with a visible size is enough, so a purely horizontal or vertical blur works, but the
// amount in boxBlur[3] has to exceed the threshold as well.
bool RX3_PostEffectBoxBlur::IsEnabled(const RX3_PostProcessParams& p) const {
  const f32 x = RX3_CellF(p.boxBlur[0]), y = RX3_CellF(p.boxBlur[1]);
  return (std::fabs(x) > 0.01f || std::fabs(y) > 0.01f) && RX3_CellF(p.boxBlur[3]) > 0.01f;
}

// Offsets are in texture coordinates: for pass 0 on a 480 x 270 image with both sizes at 2, x is
// -1 x 2 / 480, about -0.0042, and y is -1.5 x 2 / 270, about -0.0111. `n` wraps at kPasses, so it
// cannot index past the table.
void RX3_PostEffectBoxBlur::PassConstant(const RX3_PostProcessParams& p, u32 n, f32 tx, f32 ty, f32 out[4]) {
  const BoxBlurRow& row = kBoxBlurRows[n % kPasses];
  out[0] = row.ox * tx * RX3_CellF(p.boxBlur[0]);
  out[1] = row.oy * ty * RX3_CellF(p.boxBlur[1]);
  out[2] = out[3] = row.weight;
}

void RX3_PostEffectBoxBlur::MainConstant(const RX3_PostProcessParams& p, f32 out[4]) {
  const f32 x = RX3_CellF(p.boxBlur[0]), y = RX3_CellF(p.boxBlur[1]);
  // Fades the blur in while the larger size is below 0.1, so it does not appear abruptly. Sizes of
  // 0.05 and 0.02 give m = 0.5, which turns an amount of 0.8 into 0.4; from 0.1 upwards the amount
  // counts in full.
  const f32 m = std::clamp(10.0f * std::max(x, y), 0.0f, 1.0f);
  out[0] = x * 0.01f;
  out[1] = y * 0.01f;
  out[2] = RX3_CellF(p.boxBlur[2]);
  out[3] = std::min(RX3_CellF(p.boxBlur[3]) * m, 1.0f);
}

void RX3_PostEffectBoxBlur::Render(u32) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer || !renderer->GetDevice()) return;
  // 1.
  RX3_Texture* src = PassesDownscaled(4, false);
  if (!src) return;
  const u32 w = std::max<u32>(src->GetWidth(), 1u), h = std::max<u32>(src->GetHeight(), 1u);
  const f32 tx = 1.0f / static_cast<f32>(w), ty = 1.0f / static_cast<f32>(h);
  const PassesRect rect = PassesDownscaledRect(w);
  if (!m_Blur[0]) m_Blur[0] = PassesAcquire("BoxBlurTex[0]", w, h, kPassesScreenFlag, nullptr);
  if (!m_Blur[1]) m_Blur[1] = PassesAcquire("BoxBlurTex[1]", w, h, kPassesScreenFlag, nullptr);
  renderer->SetDepthStencilPreset(0, 0);
  renderer->SetBlendPreset(0);
  // 2. Split screen: the blur stays inside the view's rectangle, one texel in.
  GRD_DefineMask split;
  // The views share one image, so samples across the border would bring in the neighbour's
  // colours. For a rectangle from 240 to 480 in a 480 wide image the x limits are 241/480 and
  // 479/480. With a single view the mask stays empty and the constant is not set.
  if (renderer->GetFrameViewCount() >= 2) {
    const f32 inner[4] = {static_cast<f32>(rect.left + 1) * tx, static_cast<f32>(rect.top + 1) * ty,
                          (static_cast<f32>(rect.right) - 1.0f) * tx, (static_cast<f32>(rect.bottom) - 1.0f) * ty};
    PassesPixelConstant(221, inner);
    split = m_UtilsSplitScreen;
  }
  // 3. src -> [0] -> [1] -> [0] -> [1].
  const PP& p = Chain().params;
  for (u32 n = 0; n < kPasses; ++n) {
    // (n + 1) % 2 is the image that is not the target, so no pass reads what it writes. The number
    // of passes has to stay even: the last one then writes image 1, which BindForPass binds, while
    // an odd count would end in image 0.
    RX3_Texture* source = n == 0 ? src : m_Blur[(n + 1) % 2];
    RX3_PostEffect::PushTarget(m_Blur[n % 2], &rect);
    renderer->BindTextureWithSampler(0, source, 11);
    f32 c3[4];
    PassConstant(p, n, tx, ty, c3);
    PassesVertexConstant(3, c3);
    PassesBindKey(m_UtilsEffect, m_LogBlur, {}, split);
    RX3_DrawFullScreenQuad();
    renderer->PopContext();
  }
  // Image 0 was only an intermediate step; image 1 is kept until EndPass because the main pass
  // still reads it.
  PassesRelease(&m_Blur[0]);
}

u32 RX3_PostEffectBoxBlur::BindForPass(u32) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer) return 0;
  renderer->BindTextureWithSampler(10, m_Blur[1], 1);
  f32 c19[4];
  MainConstant(Chain().params, c19);
  PassesPixelConstant(19, c19);
  return 0;
}

void RX3_PostEffectBoxBlur::EndPass(u32) { PassesRelease(&m_Blur[1]); }
