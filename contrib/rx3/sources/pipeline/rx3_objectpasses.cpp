// The passes that draw after the G-buffer (final shading, crack dirt, Z colour 2,
// transparency, refraction) and those that draw depth, shadow depth, occlusion queries or
// object masks (Z colour, Z prepass, shadow map, lens flare, post-process mask, bloom).
#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_light.h"
#include "contrib/rx3/sources/core/rx3_rendercontext.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/pipeline/rx3_lightshafts.h"
#include "contrib/rx3/sources/pipeline/rx3_passes.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/visuals/drawelements/rx3_drawelements.h"
#include "contrib/rx3/sources/visuals/lighting/rx3_objectlighting.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_drawexecutor.h"
#include "engine/grd/grd_passcontext.h"
#include "engine/grd/grd_state.h"

namespace {

// Prepares the shared renderer and pass state that object draws rely on, and undoes the temporary
// part afterwards. Apart from the lens flare, each Begin starts from zeroed define words, adds its
// own, and has RefreshFromView carry them into m_PassState. Execute overrides do target work such
// as clears and context changes around the base Execute. End methods take back settings held by
// the renderer, which would otherwise reach the next pass. The constant marks render mode 1 in the
// pass mask: final shading then uses 0x100 | 0x40 = 0x140.
constexpr u32 kObjectPassesForwardMask = 0x40;
// Render flag 0x1: set while the transparency pass draws.
constexpr u32 kObjectPassesTransparencyFlag = 0x1;
// Depth, stencil (and the unused 0x40) of the depth passes' clears.
constexpr u32 kObjectPassesDepthClear = 0x70;

// The mask is a low/high word pair. Passing GetPassDefineWords() edits words 0 and 1; passing it +
// 2 edits the pixel pair, words 2 and 3.
void ObjectPassesAdd(u32 mask[2], RX3_GlobalDefine define) {
  const GRD_DefineMask bits = RX3_GlobalDefineMasks[define];
  mask[0] |= bits.low;
  mask[1] |= bits.high;
}

// Meant for AND masks that start as all ones: each call punches out one define's bits and leaves
// the rest, so calls can be chained in any order.
void ObjectPassesRemove(u32 mask[2], RX3_GlobalDefine define) {
  const GRD_DefineMask bits = RX3_GlobalDefineMasks[define];
  mask[0] &= ~bits.low;
  mask[1] &= ~bits.high;
}

// Both conditions must hold, so render mode 1, the forward path, never gets the RGB10 define from
// this test even when HDR is on.
bool ObjectPassesHighRange(const RX3_Renderer& renderer) { return renderer.IsHdr() && renderer.GetRenderMode() == 0; }

// Every Begin's prologue: the renderer's four pass define words zeroed, the fog colour
// into the pass state.
RX3_Renderer* ObjectPassesPrologue(GRD_PassContext* state) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (renderer) {
    u32* words = renderer->GetPassDefineWords();
    // This drops whatever defines the preceding pass left, so a pass must add its own after the
    // prologue; anything added earlier is lost.
    words[0] = words[1] = words[2] = words[3] = 0;
  }
  if (state) RX3_Pass::SetFogColor(state);
  return renderer;
}

// Fills the two depth-state slots a draw can choose between: slot 0 from the plain preset, slot 1
// from the tested one, both with the same stencil value. A null state is ignored.
void ObjectPassesDepthStates(RX3_Renderer& renderer, GRD_PassContext* state, u32 plainDepth, u32 testedDepth,
                             u32 stencil) {
  if (!state) return;
  state->depthStates[0] = renderer.GetDepthStencilState(plainDepth, stencil);
  state->depthStates[1] = renderer.GetDepthStencilState(testedDepth, stencil);
}

// "USE_RGB10A2" in or out of the renderer's pixel OR word.
void ObjectPassesRgb10(RX3_Renderer& renderer, bool on) {
  const GRD_DefineMask rgb10 = RX3_GlobalDefineMasks[RX3_kUseRgb10A2];
  u32* words = renderer.GetPassDefineWords();
  if (on) {
    words[2] |= rgb10.low;
    words[3] |= rgb10.high;
  } else {
    words[2] &= ~rgb10.low;
    words[3] &= ~rgb10.high;
  }
}

// The lighting-define strip of the depth-like passes.
void ObjectPassesStripLighting(GRD_PassContext* state) {
  if (!state) return;
  // These defines are removed from both the vertex and pixel masks; the kPixel list below is
  // removed from the pixel mask alone.
  static constexpr RX3_GlobalDefine kBoth[] = {RX3_kUseRli1,          RX3_kUseRli2,     RX3_kUseSmog,
                                               RX3_kUseFog,           RX3_kBoxEnv0,     RX3_kBoxEnv1,
                                               RX3_kUseShadowForward, RX3_kUseSunShadow, RX3_kUseSun};
  static constexpr RX3_GlobalDefine kPixel[] = {RX3_kUseSh,
                                                RX3_kUseRnm,
                                                RX3_kUseLightmap,
                                                RX3_kCascadedViewportFade,
                                                RX3_kSunShadow2Viewports,
                                                RX3_kSunShadow3Viewports,
                                                RX3_kUseVsm};
  // Starting from all ones discards any earlier AND mask, so repeated calls give the same result
  // instead of piling up removals.
  state->vertexAnd[0] = state->vertexAnd[1] = ~0u;
  state->pixelAnd[0] = state->pixelAnd[1] = ~0u;
  for (RX3_GlobalDefine define : kBoth) {
    ObjectPassesRemove(state->vertexAnd, define);
    ObjectPassesRemove(state->pixelAnd, define);
  }
  for (RX3_GlobalDefine define : kPixel) ObjectPassesRemove(state->pixelAnd, define);
}

// Zeroes both bias values left on the device, so that they do not shift the depth of later draws.
// A missing renderer or device makes it a no-op.
void ObjectPassesResetDepthBias(RX3_Renderer* renderer) {
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  if (!device) return;
  // The current value is compared first, so a bias that is already zero costs no device state
  // change.
  if (device->GetDepthBias() != 0.0f) device->SetDepthBias(0.0f);
  if (device->GetSlopeScaledDepthBias() != 0.0f) device->SetSlopeScaledDepthBias(0.0f);
}

// Writes the flag in both directions and leaves the other bits alone, so a flag set for one use of
// a reused pass state is cleared by the next.
void ObjectPassesSetFlag(GRD_PassContext* state, u32 flag, bool on) {
  if (state) state->passFlags = on ? (state->passFlags | flag) : (state->passFlags & ~flag);
}

// The lens-flare pass over the current collector's flare list.
void ObjectPassesRunFlares() {
  RX3_DeferredPipeline* pipeline = RX3_GetDeferredPipeline();
  RX3_RenderListCollector* collector = pipeline ? pipeline->GetCurrentCollector() : nullptr;
  if (!pipeline || !collector) return;
  pipeline->DrawList(pipeline->LensFlarePass(), "LensFlare", collector->FlareList);
}

}  // namespace

// ---- final shading ----

void RX3_FinalShadingPass::Execute(const RX3_PassList& list) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer) return;
  const bool forward = renderer->GetRenderMode() == 1;
  m_DeclarationVariant = forward ? 0 : 3;
  // Restarted from 0x100 on every run, so the forward bit of an earlier run does not linger after
  // the render mode changes.
  m_PassMask = 0x100;
  // Sent before the optional clear below, which acts on the targets currently bound to the device.
  renderer->ApplyContext();
  if (forward) {
    m_PassMask |= kObjectPassesForwardMask;
    const RX3_DeferredPipeline* pipeline = RX3_GetDeferredPipeline();
    GRD_Device* device = renderer->GetDevice();
    if (device && pipeline && pipeline->GetFillHoleSwitch()) {
      const u32 background = renderer->GetBackgroundColor();
      const u32 colours[4] = {background, background, background, background};
      // Mask 0xF shares no bits with the 0x70 used for depth and stencil clears, so the depth
      // already laid down survives. The background colour is repeated for the four colour targets.
      device->ClearTargets(0xF, colours, 1.0f, 0);
    }
  }
  if (m_PassState) m_PassState->passMask = m_PassMask;
  RX3_Pass::Execute(list);
  // Runs after the base Execute and before the transparency pass, because it files the shaft
  // composite into the transparency list. A frame's shafts would not be laid over the scene if
  // this were skipped.
  RX3_FinishLightShafts();
}

// Sets up shading for both render modes. Settings common to both come first, then the mode picks
// the forward mask, the light flag and the transform mode.
void RX3_FinalShadingPass::Begin() {
  RX3_Renderer* renderer = ObjectPassesPrologue(m_PassState);
  if (!renderer || !m_PassState) return;
  const bool forward = renderer->GetRenderMode() == 1;
  // Has to precede RefreshFromView, which takes the renderer's define words into the pass state;
  // set later, the define would miss this pass.
  if (ObjectPassesHighRange(*renderer)) ObjectPassesRgb10(*renderer, true);
  RX3_Pass::RefreshFromView(m_PassState);
  renderer->SetBlendPreset(0);
  renderer->SetAlphaTest(false);
  RX3_SetSunConstants(false);
  if (GRD_Device* device = renderer->GetDevice()) {
    f32 transform[4];
    RX3_GetScreenTexCoordTransform(transform, false);
    // Vertex register 13 holds the screen texture transform here, while the transparency pass puts
    // the same transform in register 12. The two uploads are not interchangeable.
    device->SetVertexShaderConstants(13, transform, 1);
    const f32 pixel[2][4] = {{1.0f, 1.0f, 1.0f, 1.0f}, {1.0f, 0.0f, 0.0f, 0.0f}};
    device->SetPixelShaderConstants(16, &pixel[0][0], 2);
  }
  // Called in both render modes. It writes directly into the pass state's OR masks, so it comes
  // after the refresh that loads them.
  if (RX3_DeferredPipeline* pipeline = RX3_GetDeferredPipeline())
    pipeline->SetupForwardSunShadow(m_PassState->vertexOr, m_PassState->pixelOr);
  ObjectPassesDepthStates(*renderer, m_PassState, 0, 1, 0);
  if (forward) {
    m_PassMask |= kObjectPassesForwardMask;
    m_PassState->passFlags |= GRD_PassContext::kForwardLights;
    m_TransformMode = 5;
  } else {
    // Clearing the bit here matters because the pass object outlives a mode change; the mask would
    // otherwise still announce forward rendering.
    m_PassMask &= ~kObjectPassesForwardMask;
    m_TransformMode = 4;
  }
  // The pass state holds its own copies of the mask and transform mode, so both must be written
  // again whenever the members change.
  m_PassState->passMask = m_PassMask;
  m_PassState->passKind = static_cast<u8>(m_TransformMode);
  m_PassState->passFlags |= GRD_PassContext::kSkipOccluded;
}

void RX3_FinalShadingPass::End() {
  // Removed without testing for high range: clearing a bit that was never set changes nothing, and
  // this stays right if the mode changed since Begin.
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) ObjectPassesRgb10(*renderer, false);
  RX3_Pass::End();
}

// ---- crack dirt ----

void RX3_CrackDirtPass::Execute(const RX3_PassList& list) {
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  // Mirrored views get no crack dirt at all. The test comes before the base Execute, so no pass
  // state is touched.
  if (renderer && (renderer->GetFlagByte() & RX3_Renderer::kFlagMirroredView)) return;
  RX3_Pass::Execute(list);
}

void RX3_CrackDirtPass::Begin() {
  RX3_Renderer* renderer = ObjectPassesPrologue(m_PassState);
  if (!renderer || !m_PassState) return;
  renderer->SetCullMode(true, false);
  renderer->SetDepthStencilPreset(1, 0);
  renderer->SetBlendPreset(0);
  RX3_SetSunConstants(false);
  ObjectPassesDepthStates(*renderer, m_PassState, 0, 1, 0);
  RX3_Pass::RefreshFromView(m_PassState);
  // What follows applies to render mode 1 alone: the sun shadow target goes to slot 12, and the
  // mask, transform mode and light flag switch to their forward values.
  if (renderer->GetRenderMode() != 1) return;
  if (const RX3_DeferredPipeline* pipeline = RX3_GetDeferredPipeline())
    renderer->BindTextureWithSampler(12, pipeline->GetSunShadowTarget(), 1);
  m_PassMask |= kObjectPassesForwardMask;
  m_TransformMode = 5;
  m_PassState->passMask = m_PassMask;
  m_PassState->passKind = 5;
  m_PassState->passFlags |= GRD_PassContext::kForwardLights;
}

void RX3_CrackDirtPass::End() {
  // The bias lives on the device and not in the pass state, so it has to be cleared explicitly
  // before other passes draw.
  ObjectPassesResetDepthBias(RX3_Renderer::Get());
  RX3_Pass::End();
}

// ---- Z colour 2 ----

void RX3_ZColor2Pass::Begin() {
  RX3_Renderer* renderer = ObjectPassesPrologue(m_PassState);
  if (!renderer) return;
  // Like final shading, this adds the define before the refresh below, so that the pass state
  // picks it up.
  if (ObjectPassesHighRange(*renderer)) ObjectPassesRgb10(*renderer, true);
  renderer->SetBlendPreset(0);
  renderer->SetAlphaTest(false);
  RX3_Pass::RefreshFromView(m_PassState);
  ObjectPassesDepthStates(*renderer, m_PassState, 0, 1, 0);
}

void RX3_ZColor2Pass::End() {
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) ObjectPassesRgb10(*renderer, false);
}

// ---- transparency ----

void RX3_TransparencyPass::Execute(const RX3_PassList& list) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  // An empty list leaves before the transparency flag is raised, so there is no state to restore
  // on this path.
  if (!renderer || list.count == 0 || !list.items) return;
  // The first argument holds bits to set and the second bits to clear. The call at the end swaps
  // them, so the flag covers just the draws of this pass.
  renderer->SetRenderFlagBits(kObjectPassesTransparencyFlag, 0);
  RX3_Pass::Execute(list);
  renderer->SetCurrentPass(renderer->GetBasePass());
  renderer->SetRenderFlagBits(0, kObjectPassesTransparencyFlag);
}

// Gathers what transparent draws read: camera constants, fog and smog defines, a copy of the back
// buffer and two target sets. Defines are collected in the renderer's words first and taken into
// the pass state near the end.
void RX3_TransparencyPass::Begin() {
  RX3_Renderer* renderer = ObjectPassesPrologue(m_PassState);
  if (!renderer || !m_PassState) return;
  GRD_PassContext* state = m_PassState;
  renderer->SetDepthStencilPreset(1, 0);
  renderer->SetBlendPreset(0);
  renderer->SetAlphaTest(false);
  mth::Matrix44 camera;
  // The renderer's world matrix maps world to camera here, so its inverse carries the eye position
  // in row 3. InvertRigid suits rotation plus translation, not scale.
  camera.InvertRigid(renderer->GetWorldMatrix());
  const mth::Vector3 eye = camera.GetRow(3);
  if (GRD_Device* device = renderer->GetDevice()) {
    // Laid out as vertex registers 10 to 16: eye position, ambient colour with frame time in w,
    // screen texture transform, then four rows of world-view. Adding a row shifts those after it
    // and changes the upload count of 7.
    f32 vertex[7][4] = {};
    const u32 ambient = renderer->GetAmbientColor();
    vertex[0][0] = eye.x;
    vertex[0][1] = eye.y;
    vertex[0][2] = eye.z;
    vertex[0][3] = 1.0f;
    // Byte i of the packed colour becomes component i, and the top byte is ignored. For 0x00804020
    // this gives 32/255, 64/255 and 128/255, about 0.125, 0.251 and 0.502.
    for (u32 i = 0; i < 3; ++i) vertex[1][i] = static_cast<f32>((ambient >> (8 * i)) & 0xFF) / 255.0f;
    vertex[1][3] = renderer->GetFrameTime();
    RX3_GetScreenTexCoordTransform(vertex[2], false);
    mth::Matrix44 transposed;
    // The engine keeps translation in row 3; transposing moves it into the w components, so a
    // shader can transform a point with one dot product per register.
    transposed.TransposeFrom(renderer->GetWorldView());
    for (u32 r = 0; r < 4; ++r)
      for (u32 c = 0; c < 4; ++c) vertex[3 + r][c] = transposed.m[r][c];
    device->SetVertexShaderConstants(10, &vertex[0][0], 7);
    // The eye position is also sent to pixel register 0, from the same first row.
    device->SetPixelShaderConstants(0, vertex[0], 1);
  }
  RX3_DeferredPipeline* pipeline = RX3_GetDeferredPipeline();
  if (pipeline) pipeline->BindDepthTexture(0);
  RX3_SetSunConstants(true);
  if (renderer->IsFogOn()) {
    // Fog goes into both word pairs, the vertex one and the pixel one; smog below goes into the
    // pixel pair alone.
    ObjectPassesAdd(renderer->GetPassDefineWords(), RX3_kUseFog);
    ObjectPassesAdd(renderer->GetPassDefineWords() + 2, RX3_kUseFog);
  }
  const RX3_RenderParams* params = renderer->GetCurrentViewportRecord();
  const u32 fogFlags = params ? params->fog.flags : 0;
  // Smog needs the buffer to exist, bit 0x20 set and the debug bit clear. Without a viewport
  // record the flags count as 0, which turns smog off.
  if (pipeline && pipeline->SmogPass()->GetSmogBuffer() && (fogFlags & 0x20) && !(fogFlags & RX3_FogParams::kSmogDebug))
    ObjectPassesAdd(renderer->GetPassDefineWords() + 2, RX3_kUseSmog);
  if (ObjectPassesHighRange(*renderer)) ObjectPassesRgb10(*renderer, true);
  RX3_Texture* copy = renderer->GetBackBufferCopy();
  if (!copy) copy = renderer->GetDefaultTexture();
  state->textures[0] = copy ? copy->GetDeviceTexture() : nullptr;
  RX3_Texture* shaderCopy = pipeline ? pipeline->GetShaderCopyTarget() : nullptr;
  const RX3_RenderContext* context = renderer->GetCurrentContext();
  if (shaderCopy && context) {
    GRD_TargetSet* sets = state->stateBlocks;
    // Blocks from an earlier run are reused when there are enough of them. If allocation fails,
    // the target sets are skipped but the textures below are still bound.
    if (!sets || state->stateBlockCount < kSavedTargetSets) sets = state->AllocStateBlocks(kSavedTargetSets);
    if (sets) {
      sets[0] = context->targetSet;
      sets[1] = context->targetSet;
      // Set 0 keeps the context's targets; set 1 differs just in colour target 0, which becomes
      // the shader copy. With both surfaces also bound as textures 1 and 2, a draw can read the
      // one it is not writing.
      sets[1].SetColorTarget(0, shaderCopy->GetDeviceTexture(), 0, 0);
    }
    state->textures[1] = shaderCopy->GetDeviceTexture();
    state->textures[2] = context->colorTargets[0] ? context->colorTargets[0]->GetDeviceTexture() : nullptr;
  }
  // The define words taken last, so that the pass state carries the defines set above.
  RX3_Pass::RefreshFromView(state);
  ObjectPassesDepthStates(*renderer, state, 0, 1, 0);
  // Reset on each Begin, so the box environment defines removed below come back once
  // kRenderNoViews is no longer set.
  state->vertexAnd[0] = state->vertexAnd[1] = ~0u;
  state->pixelAnd[0] = state->pixelAnd[1] = ~0u;
  if (renderer->GetRenderFlags() & RX3_Renderer::kRenderNoViews) {
    for (RX3_GlobalDefine define : {RX3_kBoxEnv0, RX3_kBoxEnv1}) {
      ObjectPassesRemove(state->vertexAnd, define);
      ObjectPassesRemove(state->pixelAnd, define);
    }
  }
}

void RX3_TransparencyPass::End() {
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) ObjectPassesRgb10(*renderer, false);
  RX3_Pass::End();
}

// ---- refraction ----

void RX3_RefractionPass::Begin() {
  RX3_Renderer* renderer = ObjectPassesPrologue(m_PassState);
  if (!renderer) return;
  RX3_Pass::RefreshFromView(m_PassState);
  // The tested slot uses preset 4 here, where the transparency pass uses preset 1; the plain slot
  // is preset 0 in both.
  ObjectPassesDepthStates(*renderer, m_PassState, 0, 4, 0);
  renderer->SetBlendPreset(0);
  renderer->SetAlphaTest(false);
  renderer->SetCullMode(false, false);
}

// ---- Z colour ----

void RX3_ZColorPass::Execute(const RX3_PassList& list) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  if (!device) return;
  // The context must reach the device before the clear, or the clear would hit the previously
  // bound targets. The 0x70 mask leaves colour alone.
  renderer->ApplyContext();
  const u32 colours[4] = {};
  device->ClearTargets(kObjectPassesDepthClear, colours, 1.0f, 0);
  RX3_Pass::Execute(list);
  if (RX3_DeferredPipeline* pipeline = RX3_GetDeferredPipeline()) {
    // The flare pass reads this switch in its Begin and End, so it is set before the list runs.
    // The flares follow the main list so that their queries test against the depth just drawn.
    pipeline->LensFlarePass()->SetQuerySwitch(1);
    ObjectPassesRunFlares();
  }
}

void RX3_ZColorPass::Begin() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer || !m_PassState) return;
  // Stays on for the whole pass and is taken back in End, together with blend preset 20.
  renderer->SetCaptureFlag(true);
  ObjectPassesPrologue(m_PassState);
  renderer->SetDepthStencilPreset(4, 0);
  renderer->SetFillWireframe(false);
  renderer->SetBlendPreset(20);
  RX3_Pass::RefreshFromView(m_PassState);
  m_PassState->passFlags |= 0x8 | GRD_PassContext::kQueried;
  ObjectPassesStripLighting(m_PassState);
  ObjectPassesDepthStates(*renderer, m_PassState, 5, 4, 0);
  if (GRD_Device* device = renderer->GetDevice()) {
    const f32 t = renderer->GetFrameTime();
    const f32 time[4] = {t, t, t, t};
    // Vertex register 11 receives the frame time in all four components, so a shader can read it
    // from any of them.
    device->SetVertexShaderConstants(11, time, 1);
  }
}

void RX3_ZColorPass::End() {
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) {
    renderer->SetCaptureFlag(false);
    renderer->SetBlendPreset(0);
  }
  RX3_Pass::End();
}

// ---- Z prepass ----

void RX3_ZPrepass::Execute(const RX3_PassList& list) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_DeferredPipeline* pipeline = RX3_GetDeferredPipeline();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  if (!device || !pipeline) return;
  RX3_RenderTargetPool* pool = renderer->GetRenderTargetPool();
  // A target is acquired just when the pipeline holds none. Storing it through the slot makes the
  // getter below return it, and a later run reuses it while it is still held.
  if (!pipeline->GetNormalPositionTarget() && pool) {
    u32 width = 0, height = 0;
    RX3_GetMainViewportSize(&width, &height);
    RX3_Texture** slot = pipeline->GetNormalPositionSlot();
    *slot = pool->Acquire("RenderTargetID_GBufferNormalPosition", 0, width, height, 3, 0x10000, nullptr, 0, 1, 1, 0);
  }
  renderer->SetCaptureFlag(true);
  // Working on a pushed copy keeps the caller's context intact: colour target 0 is replaced in the
  // copy, and the pop below discards it.
  if (RX3_RenderContext* context = renderer->PushContextCopy())
    context->SetColorTarget(0, pipeline->GetNormalPositionTarget(), 0, 0);
  renderer->ApplyContext();
  const u32 colours[4] = {};
  device->ClearTargets(kObjectPassesDepthClear, colours, 1.0f, 0);
  const RX3_RenderParams* params = renderer->GetCurrentViewportRecord();
  // Without a viewport record the far distance falls back to 10000.
  const f32 far = params ? params->distances.values[0] : 10000.0f;
  // The far distance goes into the fourth channel, so pixels no object covers read as lying at the
  // far distance instead of at zero.
  device->ClearColorTargets(0.0f, 0.0f, 0.0f, far);
  RX3_Pass::Execute(list);
  // Must run before the pop, while the depth from this prepass and the pushed targets are still
  // bound.
  ObjectPassesRunFlares();
  renderer->SetCaptureFlag(false);
  // Pop, then send the context below even when it is marked applied: the device still
  // holds the pushed one's targets.
  renderer->PopContext();
  renderer->GetContext();
  renderer->ApplyContext();
}

void RX3_ZPrepass::Begin() {
  RX3_Renderer* renderer = ObjectPassesPrologue(m_PassState);
  if (!renderer || !m_PassState) return;
  renderer->SetDepthStencilPreset(4, 0);
  renderer->SetFillWireframe(false);
  renderer->SetAlphaTest(false);
  renderer->SetBlendPreset(0);
  RX3_Pass::RefreshFromView(m_PassState);
  m_PassState->passFlags |= 0x8 | GRD_PassContext::kQueried;
  ObjectPassesStripLighting(m_PassState);
  // Both states carry stencil value 2; the other passes here use 0.
  ObjectPassesDepthStates(*renderer, m_PassState, 5, 4, 2);
}

void RX3_ZPrepass::End() {
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) renderer->SetBlendPreset(0);
  RX3_Pass::End();
}

// ---- shadow map ----

void RX3_ShadowMapPass::Begin() {
  RX3_Renderer* renderer = ObjectPassesPrologue(m_PassState);
  if (!renderer || !m_PassState) return;
  GRD_Device* device = renderer->GetDevice();
  // The device feature decides how shadows are written. With it, the capture flag is on and the
  // blend preset depends on colourShadow: 0 when set, 20 when not. Without it, preset 0 is used.
  const bool depthShadow = device && device->IsFeatureBit2();
  if (depthShadow) {
    renderer->SetCaptureFlag(true);
    renderer->SetBlendPreset(colourShadow ? 0 : 20);
  } else {
    renderer->SetBlendPreset(0);
  }
  renderer->SetAlphaTest(false);
  renderer->SetDepthStencilPreset(4, 0);
  renderer->SetFillWireframe(false);
  ObjectPassesStripLighting(m_PassState);
  RX3_Pass::RefreshFromView(m_PassState);
  GRD_PassContext* state = m_PassState;
  // The caller must fill depthRangeTerms, positionTerms, projectionKind and colourShadow before
  // the pass runs, since Begin copies them here. The second vector gets three components; a fourth
  // is not written.
  for (u32 i = 0; i < 4; ++i) state->shadowVector1[i] = depthRangeTerms[i];
  for (u32 i = 0; i < 3; ++i) state->shadowVector2[i] = positionTerms[i];
  if (RX3_DeferredPipeline* pipeline = RX3_GetDeferredPipeline()) state->matrixE.TransposeFrom(pipeline->GetShadowMatrix());
  const RX3_DeferredPipeline* pipeline = RX3_GetDeferredPipeline();
  // Bit 0 of projectionKind alone matters: 3 & 1 = 1 sets the flag, 2 & 1 = 0 clears it. All four
  // flags are rewritten each time, so nothing carries over from the previous shadow map.
  ObjectPassesSetFlag(state, GRD_PassContext::kShadowSecondScale, (projectionKind & 1) != 0);
  ObjectPassesSetFlag(state, GRD_PassContext::kMirrored, pipeline && pipeline->GetMirrorWord() != 0);
  ObjectPassesSetFlag(state, GRD_PassContext::kShadowDepthBias, depthShadow);
  ObjectPassesSetFlag(state, GRD_PassContext::kShadowVariance, colourShadow != 0);
}

void RX3_ShadowMapPass::End() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  // Tests the same feature bit as Begin, so the capture flag, blend preset and depth bias are
  // restored exactly on the path that changed them.
  if (device && device->IsFeatureBit2()) {
    renderer->SetCaptureFlag(false);
    renderer->SetBlendPreset(0);
    ObjectPassesResetDepthBias(renderer);
  }
  RX3_Pass::End();
}

// Routes elements to the executor's shadow draw, ignoring both bool arguments. Without an executor
// or pass state the element is dropped silently.
void RX3_ShadowMapPass::SubmitElement(GRD_RenderElement& element, bool, bool) {
  GRD_DrawExecutor* executor = GRD_GetDrawExecutor();
  if (executor && m_PassState) executor->DrawElementShadow(*m_PassState, element, 0);
}

// ---- lens flare ----

void RX3_LensFlarePass::Begin() {
  // Begin and End check the same switch, so it must not change between them; otherwise blend
  // preset 20 would stay on, or be reset without having been set.
  if (!m_QuerySwitch) return;
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) renderer->SetBlendPreset(20);
}

void RX3_LensFlarePass::End() {
  if (!m_QuerySwitch) return;
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) renderer->SetBlendPreset(0);
}

// ---- post-process mask and bloom objects ----

void RX3_PostProcessMaskPass::Begin() {
  RX3_Renderer* renderer = ObjectPassesPrologue(m_PassState);
  if (!renderer) return;
  RX3_Pass::RefreshFromView(m_PassState);
  ObjectPassesDepthStates(*renderer, m_PassState, 0, 4, 0);
  renderer->SetDepthStencilPreset(1, 0);
  renderer->SetBlendPreset(0);
}

void RX3_PostProcessMaskPass::End() {
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) {
    // Depth-stencil and blend go back to preset 0, because Begin changed them on the renderer and
    // not just in the pass state.
    renderer->SetDepthStencilPreset(0, 0);
    renderer->SetBlendPreset(0);
  }
  RX3_Pass::End();
}

void RX3_BloomObjectsPass::Begin() {
  RX3_Renderer* renderer = ObjectPassesPrologue(m_PassState);
  if (!renderer) return;
  RX3_Pass::RefreshFromView(m_PassState);
  ObjectPassesDepthStates(*renderer, m_PassState, 0, 1, 0);
  ObjectPassesStripLighting(m_PassState);
  renderer->SetDepthStencilPreset(1, 0);
  // Blend preset 5 is specific to this pass; End returns to preset 0 so that later draws do not
  // inherit it.
  renderer->SetBlendPreset(5);
  const RX3_RenderParams* params = renderer->GetCurrentViewportRecord();
  const f32 b = params ? params->valueE1 : 0.0f;
  // The fourth power makes the setting steep: 0.5 gives 0.0625, 1 gives 1 and 2 gives 16. A
  // missing viewport record gives 0. The result fills all of vertex register 6.
  const f32 s = b * b * b * b;
  const f32 c6[4] = {s, s, s, s};
  if (GRD_Device* device = renderer->GetDevice()) device->SetVertexShaderConstants(6, c6, 1);
}

void RX3_BloomObjectsPass::End() {
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) {
    renderer->SetDepthStencilPreset(0, 0);
    renderer->SetBlendPreset(0);
  }
  RX3_Pass::End();
}
