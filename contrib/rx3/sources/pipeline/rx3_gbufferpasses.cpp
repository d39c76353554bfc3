// The G-buffer, decal, texture-projection and smog passes: their own steps of the deferred
// frame (the G-buffer fill, the hole fill, the decal target switches, the projector walk,
// the smog buffer, constants and composite).
#include <algorithm>
#include <cmath>

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_light.h"
#include "contrib/rx3/sources/core/rx3_rendercontext.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_screenquads.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/pipeline/rx3_passes.h"
#include "contrib/rx3/sources/renderlists/rx3_renderlist.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/visuals/drawelements/rx3_drawelements.h"
#include "contrib/rx3/sources/visuals/lighting/rx3_objectlighting.h"
#include "contrib/rx3/sources/visuals/rx3_projector.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_passcontext.h"
#include "engine/grd/grd_shaderbinding.h"
#include "engine/grd/grd_state.h"
#include "keel/memory/ref32.h"

namespace {

// The largest float below 1.0: the hole fill's depth, so that the less-or-equal test only
// passes where the depth is still the cleared far value.
constexpr f32 kGBufferPassesFillDepth = 0.99999994f;
// Smallest argument the smog's log2(1 - density x 0.0001) takes: densities of 10000 and
// above would give -infinity or NaN.
constexpr f32 kGBufferPassesSmogFloor = 1e-6f;
// Colour channels of targets 0, 1 and 2.
constexpr u32 kGBufferPassesProjectionWrites = 0x0777;

// Clears the define's bits from a two-word AND mask, word 0 for the low half and word 1 for the
// high half. All other defines keep their bits.
void GBufferPassesRemove(u32 mask[2], RX3_GlobalDefine define) {
  const GRD_DefineMask bits = RX3_GlobalDefineMasks[define];
  mask[0] &= ~bits.low;
  mask[1] &= ~bits.high;
}

// All ones lets every define through. It overwrites both words, so a Begin must call it before its
// GBufferPassesRemove calls or the removals are lost.
void GBufferPassesAllOn(u32 mask[2]) { mask[0] = mask[1] = ~0u; }

// Unpacks from the low byte up, so 0x00FF8040 gives 0.251, 0.502, 1.0 and 0.0. The result stays in
// the packed byte order.
void GBufferPassesColour(u32 colour, f32 out[4]) {
  for (u32 i = 0; i < 4; ++i) out[i] = static_cast<f32>((colour >> (8 * i)) & 0xFF) / 255.0f;
}

// Only render mode 0 passes here, while the G-buffer's Begin treats every mode except 1 as
// deferred. FillHoles, the smog's Begin and the smog's Composite all decide by this one test.
bool GBufferPassesHighRange(const RX3_Renderer& renderer) { return renderer.IsHdr() && renderer.GetRenderMode() == 0; }

// The size of the current context's colour target 0, or the main viewport's without one.
void GBufferPassesTargetSize(const RX3_Renderer& renderer, u32* width, u32* height) {
  const RX3_RenderContext* context = renderer.GetCurrentContext();
  const RX3_Texture* target = context ? context->colorTargets[0] : nullptr;
  // A target that reports a zero width or height counts as no target, so callers get the viewport
  // size instead.
  if (target && target->GetWidth() && target->GetHeight()) {
    *width = target->GetWidth();
    *height = target->GetHeight();
    return;
  }
  RX3_GetMainViewportSize(width, height);
}

// Pops the current context and sends the one below even when it is marked applied: the
// device still holds the popped context's targets.
void GBufferPassesPopAndApply(RX3_Renderer& renderer) {
  // The three calls belong together in this order. The value GetContext returns is not used; the
  // call is made for its effect on the context that the pop uncovered.
  renderer.PopContext();
  renderer.GetContext();
  renderer.ApplyContext();
}

// log2(1 - density x 0.0001), the argument kept at or above the floor.
f32 GBufferPassesSmogDensityTerm(f32 density) {
  // A density of 0 gives 0, 5000 gives log2(0.5) = -1, and 10000 or more stops at log2(0.000001),
  // about -19.9.
  return std::log2(std::max(1.0f - density * 0.0001f, kGBufferPassesSmogFloor));
}

}  // namespace

// ---- G-buffer ----

RX3_GBufferPass::RX3_GBufferPass() : RX3_NamedPass("GBuffer", {0x40, -1, 0, 4, 0, 0}) {}

// Returns 1 only on the call that looks the techniques up, and 0 once the effect is known. Entry 0
// is the technique that FillHoles and ResolveFillPrograms use.
u32 RX3_GBufferPass::InitShaders() {
  if (m_Effect != kNoEffect) return 0;
  const GRD_EffectID effect("core/utils.fx");
  m_Effect = effect;
  static const char* const kNames[3] = {"tech_FillZPos", "tech_UnpackNormalAndDepth",
                                        "tech_UnpackNormalAndDepthIn2Tex"};
  for (u32 i = 0; i < 3; ++i) m_Techniques[i] = GRD_TechniqueID(effect, kNames[i]);
  return 1;
}

// The variant is reset before the base class runs the list, so a value left by an earlier
// execution is not carried into this one.
void RX3_GBufferPass::Execute(const RX3_PassList& list) {
  m_DeclarationVariant = 0;
  RX3_Pass::Execute(list);
}

// Sets the renderer state first, then overrides parts of the pass state, then uploads constants.
// The state changes need only a renderer; without a device just the constants are left out.
void RX3_GBufferPass::Begin() {
  RX3_Pass::Begin();
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer) return;
  RX3_SetSunConstants(false);
  renderer->SetBlendPreset(0);
  renderer->SetAlphaTest(false);
  GRD_PassContext* state = m_PassState;
  // Comes before the assignments below, so that the depth states and masks set here are the ones
  // that stand.
  RX3_Pass::RefreshFromView(state);
  // The four slots pair a first argument of 0 or 1 with a second of 2 or 3: slot = first + 2 x
  // (second - 2), so slot 3 holds the state (1, 3).
  state->depthStates[0] = renderer->GetDepthStencilState(0, 2);
  state->depthStates[1] = renderer->GetDepthStencilState(1, 2);
  state->depthStates[2] = renderer->GetDepthStencilState(0, 3);
  state->depthStates[3] = renderer->GetDepthStencilState(1, 3);
  state->passFlags |= GRD_PassContext::kSkipOccluded;
  GBufferPassesAllOn(state->vertexAnd);
  GBufferPassesAllOn(state->pixelAnd);
  if (renderer->GetRenderMode() != 1) {
    // Deferred: the lighting happens later, so the G-buffer shaders drop fog, sun and
    // shadow lighting.
    static constexpr RX3_GlobalDefine kBoth[] = {RX3_kUseFog,         RX3_kBoxEnv1,        RX3_kBoxEnv0,
                                                 RX3_kUseShadowForward, RX3_kUseSunShadow, RX3_kUseSun};
    // These are taken out of the pixel mask alone; the vertex mask still lets them through.
    static constexpr RX3_GlobalDefine kPixelOnly[] = {RX3_kSunShadow3Viewports, RX3_kSunShadow2Viewports,
                                                      RX3_kUseVsm, RX3_kCascadedViewportFade};
    for (RX3_GlobalDefine define : kBoth) {
      GBufferPassesRemove(state->vertexAnd, define);
      GBufferPassesRemove(state->pixelAnd, define);
    }
    for (RX3_GlobalDefine define : kPixelOnly) GBufferPassesRemove(state->pixelAnd, define);
  }
  const RX3_RenderParams* params = renderer->GetCurrentViewportRecord();
  // A non-zero switch word in the current viewport record turns off the three baked-lighting
  // defines for pixel shaders. Without a record they stay allowed.
  if (params && params->switchWord) {
    GBufferPassesRemove(state->pixelAnd, RX3_kUseSh);
    GBufferPassesRemove(state->pixelAnd, RX3_kUseRnm);
    GBufferPassesRemove(state->pixelAnd, RX3_kUseLightmap);
  }
  // Clears the OR words, so this pass forces no pixel define on; the AND masks above only take
  // defines away.
  state->pixelOr[0] = state->pixelOr[1] = 0;
  GRD_Device* device = renderer->GetDevice();
  if (!device) return;
  f32 colours[2][4];
  GBufferPassesColour(renderer->GetAmbientColor(), colours[0]);
  // The second ambient colour comes from the viewport record when there is one, while the first is
  // read from the renderer in both cases. They land in pixel registers 26 and 27.
  GBufferPassesColour(params ? params->secondAmbientColor : renderer->GetSecondAmbient(), colours[1]);
  device->SetPixelShaderConstants(26, &colours[0][0], 2);
  const f32 t = renderer->GetFrameTime();
  const f32 time[4] = {t, t, t, t};
  device->SetVertexShaderConstants(10, time, 1);
}

void RX3_GBufferPass::End() {
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) renderer->SetDepthStencilPreset(0, 0);
  RX3_Pass::End();
}

// Sets up ahead of time the key that FillHoles later binds. The technique and the defines must
// stay the same in both methods, or the key prepared here is not the one drawn with. InitShaders
// has to run first, since nothing happens while the effect is unknown.
void RX3_GBufferPass::ResolveFillPrograms() {
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer || m_Effect == kNoEffect) return;
  // The key FillHoles binds: no vertex defines, the renderer's second-target define.
  const GRD_DefineMask pixel = renderer->GetCoreDefine(0);
  GRD_ShaderBinding binding;
  binding.SetKey(m_Effect, m_Techniques[0], 0, 0, pixel.low, pixel.high);
  binding.Forget();
}

// Must be called while the G-buffer context is current, because its target 3, level and face are
// read from it. When the fill runs, that context is replaced by one with the normal/position
// target and the scene colour, which is still current on return. With the switch off, the G-buffer
// context stays in place.
void RX3_GBufferPass::FillHoles(u32 viewIndex) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_DeferredPipeline* pipeline = RX3_GetDeferredPipeline();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  if (!device || !pipeline || !pipeline->GetFillHoleSwitch()) return;
  // The G-buffer context gives the scene colour target (its target 3) and the level and face.
  RX3_Texture* sceneColour = nullptr;
  u32 level = 0, face = 0;
  if (const RX3_RenderContext* current = renderer->GetCurrentContext()) {
    sceneColour = current->colorTargets[3];
    level = current->targetSet.color[0].level;
    face = current->targetSet.color[0].face;
  }
  // The target, level and face were saved above because this pop takes their context away. The
  // push then copies the context below, so the stack ends as deep as it was.
  renderer->PopContext();
  if (RX3_RenderContext* context = renderer->PushContextCopy()) {
    context->SetColorTarget(0, pipeline->GetNormalPositionTarget(), level, face);
    context->SetColorTarget(1, sceneColour, level, face);
  }
  renderer->ApplyContext();
  // High-range output in the deferred mode stores colours at a quarter.
  const f32 k = GBufferPassesHighRange(*renderer) ? 4.0f : 1.0f;
  const u32 background = renderer->GetBackgroundColor();
  // The three low bytes of the background go to x, y and z; the top byte is unused, and w carries
  // the default view's far distance instead. A byte of 255 becomes 1.0, or 0.25 when k is 4.
  const f32 fill[4] = {static_cast<f32>(background & 0xFF) / (255.0f * k),
                       static_cast<f32>((background >> 8) & 0xFF) / (255.0f * k),
                       static_cast<f32>((background >> 16) & 0xFF) / (255.0f * k),
                       renderer->GetDefaultView()->GetFar()};
  device->SetPixelShaderConstants(0, fill, 1);
  // The same key as in ResolveFillPrograms: no vertex defines and core define 0 for the pixel
  // shader.
  device->BindShaderVariant(m_Effect, m_Techniques[0], GRD_DefineMask(), renderer->GetCoreDefine(0));
  if (viewIndex == 0)
    renderer->ResetRasterStates(0, 1, 0);
  else
    renderer->ResetRasterStates(18, 0, 0);
  RX3_DrawTexturedRect(0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, kGBufferPassesFillDepth);
}

// ---- decals ----

RX3_GBufferDecalPass::RX3_GBufferDecalPass() : RX3_NamedPass("GBufferDecal", {0x600, -1, 0, 3, 0, 0}) {}

// Mirrored views get no decals. The return comes before the base class is called, so none of this
// pass's own state is set up for them.
void RX3_GBufferDecalPass::Execute(const RX3_PassList& list) {
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  if (renderer && (renderer->GetFlagByte() & RX3_Renderer::kFlagMirroredView)) return;
  RX3_Pass::Execute(list);
}

void RX3_GBufferDecalPass::Begin() {
  RX3_Pass::Begin();
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer) return;
  renderer->SetDepthStencilPreset(1, 0);
  renderer->SetBlendPreset(18);
  f32 transform[4];
  RX3_GetScreenTexCoordTransform(transform, false);
  // Vertex register 10 holds the frame time after the G-buffer's Begin and the screen coordinate
  // transform from here on, so neither pass can count on the other's value.
  if (GRD_Device* device = renderer->GetDevice()) device->SetVertexShaderConstants(10, transform, 1);
  GRD_PassContext* state = m_PassState;
  RX3_Pass::RefreshFromView(state);
  state->depthStates[0] = renderer->GetDepthStencilState(0, 0);
  state->depthStates[1] = renderer->GetDepthStencilState(1, 0);
  GBufferPassesAllOn(state->vertexAnd);
  GBufferPassesAllOn(state->pixelAnd);
  // Unlike the G-buffer pass, which drops these three only when the viewport's switch word is set,
  // decals drop them in every view.
  GBufferPassesRemove(state->pixelAnd, RX3_kUseSh);
  GBufferPassesRemove(state->pixelAnd, RX3_kUseRnm);
  GBufferPassesRemove(state->pixelAnd, RX3_kUseLightmap);
  state->pixelOr[0] = state->pixelOr[1] = 0;
}

void RX3_GBufferDecalPass::End() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (renderer) renderer->SetBlendPreset(0);
  if (GRD_Device* device = renderer ? renderer->GetDevice() : nullptr) {
    // Clears any depth bias still set on the device, so it does not shift the geometry of later
    // passes. The comparisons skip the device call when the bias is already zero.
    if (device->GetDepthBias() != 0.0f) device->SetDepthBias(0.0f);
    if (device->GetSlopeScaledDepthBias() != 0.0f) device->SetSlopeScaledDepthBias(0.0f);
  }
  RX3_Pass::End();
}

// The constructor's mask 0x600 covers both decal kinds, and this narrows it to one: 0x400 writes
// three targets, 0x200 writes two and reads the third as a texture. PopTargets must be given the
// same flag.
void RX3_GBufferDecalPass::PushTargets(bool threeTargets) {
  m_PassMask = threeTargets ? 0x400 : 0x200;
  // The pass state keeps its own copy of the mask, so both have to change together.
  if (m_PassState) m_PassState->passMask = m_PassMask;
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer) return;
  const RX3_RenderContext* current = renderer->GetCurrentContext();
  RX3_Texture* targets[3] = {};
  GRD_TargetSet::ColorTarget places[3] = {};
  RX3_Texture* depth = nullptr;
  if (current) {
    // Targets and places are copied out before the push, since the new context becomes the current
    // one and is filled from these copies.
    for (u32 i = 0; i < 3; ++i) {
      targets[i] = current->colorTargets[i];
      places[i] = current->targetSet.color[i];
    }
    depth = current->depthTarget;
  }
  if (RX3_RenderContext* context = renderer->PushContext()) {
    for (u32 i = 0; i < (threeTargets ? 3u : 2u); ++i)
      context->SetColorTarget(i, targets[i], places[i].level, places[i].face);
    context->SetDepthTarget(depth);
  }
  renderer->ApplyContext();
  // Bound only after the new targets are applied, when this texture is no longer being drawn to;
  // Direct3D 9 does not support sampling a texture that is also a current target.
  if (!threeTargets) renderer->BindTextureWithSampler(14, targets[2], 0);
}

void RX3_GBufferDecalPass::PopTargets(bool threeTargets) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer) return;
  // The texture must leave sampler 14 before the pop, because the context below uses it as colour
  // target 2 again.
  if (!threeTargets) renderer->UnbindTextures(14, 14);
  GBufferPassesPopAndApply(*renderer);
}

// ---- texture projection ----

RX3_TextureProjectionPass::RX3_TextureProjectionPass()
    : RX3_NamedPass("TextureProjection", {0x1000, -1, 0, 7, 0, 0}) {}

RX3_TextureProjectionPass::~RX3_TextureProjectionPass() { ReleaseFrameData(); }

// The blend state is fetched once and the pass holds the reference until ReleaseFrameData. The
// null test keeps a repeated Init from taking a second reference. Without a device it still
// returns 1 and a later call can fetch the state.
u32 RX3_TextureProjectionPass::Init() {
  m_Initialised = 1;
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  if (!m_BlendState && device) {
    GRD_BlendDesc desc;
    desc.Init();
    desc.SetBlendEnable(true);
    desc.SetColorBlend(0, 4, 5, 0);  // add, source alpha, inverse source alpha
    desc.SetWriteMask(kGBufferPassesProjectionWrites);
    m_BlendState = device->GetStateCache().GetBlendState(desc);
  }
  return 1;
}

// The pointer is cleared after the release, so this can run again, as it does from the destructor.
// DrawProjectors skips its own blend state until Init has fetched a new one.
void RX3_TextureProjectionPass::ReleaseFrameData() {
  if (m_BlendState) m_BlendState->Release();
  m_BlendState = nullptr;
}

u32 RX3_TextureProjectionPass::InitShaders() {
  if (m_Effect != kNoEffect) return 0;
  const GRD_EffectID effect("core/textureProjection.fx");
  m_Effect = effect;
  m_Technique = GRD_TechniqueID(effect, "tech_TextureProjection_Deferred");
  m_LightAttenuation = GRD_DefineMask(effect, "USE_LIGHT_ATTENUATION");
  return 1;
}

// While these targets are set, the pass uses mask 0x200, the one the two-target decals use, in
// place of the 0x1000 from its constructor.
void RX3_TextureProjectionPass::PushTargets() {
  m_PassMask = 0x200;
  if (m_PassState) m_PassState->passMask = m_PassMask;
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer) return;
  RX3_RenderContext* context = renderer->PushContextCopy();
  if (context) {
    // Albedo (target 2) becomes target 0, the light parameters stay target 1.
    RX3_Texture* albedo = context->colorTargets[2];
    RX3_Texture* lightParams = context->colorTargets[1];
    // Both places are read before the first SetColorTarget, as the calls below write to slots of
    // the same context.
    const GRD_TargetSet::ColorTarget albedoPlace = context->targetSet.color[2];
    const GRD_TargetSet::ColorTarget paramsPlace = context->targetSet.color[1];
    context->SetColorTarget(0, albedo, albedoPlace.level, albedoPlace.face);
    context->SetColorTarget(1, lightParams, paramsPlace.level, paramsPlace.face);
    context->SetDepthTarget(context->depthTarget);
  }
  renderer->ApplyContext();
  if (RX3_DeferredPipeline* pipeline = RX3_GetDeferredPipeline()) pipeline->BindDepthTexture(0);
}

void RX3_TextureProjectionPass::PopTargets() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer) return;
  // Sampler 15 is emptied before the earlier targets come back into use.
  renderer->UnbindTextures(15, 15);
  GBufferPassesPopAndApply(*renderer);
}

// Returns the first match in list order, or null. The object class is checked before the
// static_cast, which does no checking itself. Link 0 means "not linked" to the caller and is never
// looked up.
RX3_Light* RX3_TextureProjectionPass::FindLinkedSpotLight(const RX3_RenderList& lights, u8 link) {
  for (u32 i = 0; i < lights.Count(); ++i) {
    RX3_Object* object = lights.Get(i);
    if (!object || object->GetObjectClass() != RX3_Light::kObjectClassLight) continue;
    auto* light = static_cast<RX3_Light*>(object);
    if (light->GetType() == RX3_Light::kTypeSpot && light->GetProjectorLinkId(false) == link) return light;
  }
  return nullptr;
}

// Writes pixel registers 30 to 32: position, falloff factors and direction. Position and direction
// go through the camera matrix, so the shader has to compare them with points in camera space.
void RX3_TextureProjectionPass::SetLinkedLightConstants(const RX3_Light& light, const mth::Matrix44& cameraMatrix) {
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  if (!device) return;
  const mth::Matrix44& world = light.GetWorldMatrix();
  const mth::Vector3 position = mth::TransformPoint(world.GetRow(3), cameraMatrix);
  // Spot lights shine along their y axis.
  const mth::Vector3 direction = mth::TransformVector(world.GetRow(1), cameraMatrix);
  // The far radius is moved just past the near one when they meet: with both at 1, the factor 1 /
  // (r - n) is about 10000 instead of a division by zero. The inner angle is likewise held 0.001
  // radians below the outer one.
  const f32 n = light.GetNearRadius();
  const f32 r = std::max(light.GetFarRadius(), n + 0.0001f);
  const f32 outer = light.GetOuterAngle();
  const f32 inner = std::min(light.GetInnerAngle(), outer - 0.001f);
  const f32 cosOuter = std::cos(outer), cosInner = std::cos(inner);
  // The second row holds two scale and offset pairs. Near 2 and far 10 give -0.125 and 1.25, so
  // distance 2 yields 1 and distance 10 yields 0. Cosines of 1 (inner) and 0.5 (outer) give 2 and
  // -1, so the inner edge yields 1 and the outer edge 0.
  const f32 constants[3][4] = {
      {position.x, position.y, position.z, 0.0f},
      {-1.0f / (r - n), r / (r - n), 1.0f / (cosInner - cosOuter), cosOuter / (cosOuter - cosInner)},
      {direction.x, direction.y, direction.z, 0.0f},
  };
  device->SetPixelShaderConstants(30, &constants[0][0], 3);
}

// For each projector this finds the linked light, refreshes the probe, applies the lifetime, marks
// the box in the stencil and draws the screen rectangle. Expired projectors are removed from the
// caller's list, so its count and order can change.
void RX3_TextureProjectionPass::DrawProjectors(RX3_RenderList& projectors, RX3_RenderList& lights) {
  if (projectors.Count() == 0) return;
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_DeferredPipeline* pipeline = RX3_GetDeferredPipeline();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  if (!device || !pipeline) return;
  renderer->SetCurrentPass(this);
  // The values must be computed before they are uploaded; the upload sends what the pipeline holds
  // at that moment.
  pipeline->ComputePositionReconstruction();
  pipeline->UploadPositionReconstruction();
  const mth::Matrix44& camera = renderer->GetViewMatrix();
  mth::Matrix44 inverseCamera;
  // One inverse serves all projectors. A rigid inverse is right only for a view matrix made of
  // rotation and translation, without scale.
  inverseCamera.InvertRigid(camera);
  RX3_ObjectLighting* lighting = renderer->GetObjectLighting();
  const GRD_DefineMask compressed = RX3_GlobalDefineMasks[RX3_kUseCompressedPos];
  // The index is not advanced in the loop header, because removal puts another projector at the
  // same index. Every path that keeps its projector must add one itself, or the loop never ends.
  for (u32 i = 0; i < projectors.Count();) {
    auto* projector = dynamic_cast<RX3_Projector*>(projectors.Get(i));
    if (!projector) {
      ++i;
      continue;
    }
    RX3_Light* light = nullptr;
    if (projector->GetLink() != 0) {
      // The search covers only the list passed in. A skipped projector also misses the probe
      // lookup and lifetime check below, which wait until its light is in the list.
      light = FindLinkedSpotLight(lights, projector->GetLink());
      if (!light) {  // not among the visible spot lights: skipped this frame
        ++i;
        continue;
      }
    }
    if (projector->IsProbeLookupPending()) {
      // The request is cleared before the search, so a failed lookup is not repeated each frame;
      // it falls to ClearProbe instead.
      projector->SetProbeLookupPending(false);
      RX3_ProbeBlock block{};
      block.cached = RX3_ProbeBlock::kNone;
      const s32 found =
          lighting ? lighting->FindLightProbe(projector->GetWorldMatrix().GetRow(3), &block, 0) : RX3_ProbeBlock::kNone;
      if (found >= 0) {
        f32 rows[4][4];
        // Sixteen coefficients are laid out row by row: row 2, column 1 comes from index 9.
        for (u32 r = 0; r < 4; ++r)
          for (u32 c = 0; c < 4; ++c) rows[r][c] = block.coefficients[4 * r + c];
        projector->SetProbe(rows, found);
      } else {
        projector->ClearProbe();
      }
    }
    const f32 lifetime = projector->GetLifetime();
    // A lifetime of zero or less means the projector never expires, and its fade is left as it is.
    if (lifetime > 0.0f) {
      // The subtraction is done in the clock's own type and only the difference is narrowed to a
      // float.
      const f32 age = static_cast<f32>(renderer->GetClock() - projector->GetCreationTime());
      if (age >= lifetime) {
        // The last projector moves into the hole and is walked next.
        projectors.RemoveSwap(i);
        // The projector is still read here after leaving the list, so its identifier must be
        // fetched before the service is told to remove it. Nothing touches it afterwards.
        // Identifier 0 is not reported to the service.
        if (RX3_ProjectorService* service = RX3_ProjectorService::Get())
          if (projector->GetIdentifier() != 0) service->RemoveProjector(static_cast<s32>(projector->GetIdentifier()), false);
        continue;
      }
      // Stays at 1 until the time left drops below the fade duration, then falls in a straight
      // line. With lifetime 10, fade 2 and age 9 the result is 0.5.
      projector->SetFade(std::clamp((lifetime - age) / projector->GetFadeDuration(), 0.0f, 1.0f));
    }
    // The same screen rectangle limits both the stencil preparation and the final quad.
    f32 r[4];
    projector->GetScreenRect(r);
    const RX3_Rect rect = {r[0], r[1], r[2], r[3]};
    // A device that clears stencil bits of passing pixels needs no clear before the mark.
    if (!renderer->ClearsStencilOnPass()) renderer->PrepareStencilRect(rect, false);
    // The projector's box is marked in the stencil before the quad is drawn, so the mark has to be
    // made again for each projector.
    renderer->MarkVolumeStencil(pipeline->GetLightBox(), projector->GetBoxMatrix(), true);
    renderer->ResetRasterStates(0, 0, 5);
    // Set after the raster presets, so that the pass's own blending and write mask are what the
    // quad is drawn with.
    if (m_BlendState) device->SetBlendState(m_BlendState);
    GRD_DefineMask pixelMask;
    if (light) {
      SetLinkedLightConstants(*light, camera);
      pixelMask |= m_LightAttenuation;
    }
    // Receives the mask by pointer and can add defines to it, so it must run before the shader
    // variant is bound with that mask.
    projector->UploadConstants(nullptr, &pixelMask, inverseCamera);
    device->BindShaderVariant(m_Effect, m_Technique, GRD_DefineMask(), pixelMask);
    // Tests the finished mask in both words, since the define's bit may sit in either, and sets
    // the device flag to match the bound variant.
    if ((pixelMask.low & compressed.low) | (pixelMask.high & compressed.high)) device->SetFlags(GRD_Device::kFlagCompressedPosition, 0);
    RX3_DrawRectQuad(rect);
    ++i;
  }
}

// ---- smog ----

RX3_SmogPass::RX3_SmogPass() : RX3_NamedPass("Smog", {0x2000, -1, 0, 3, 0, 0}) {}

RX3_SmogPass::~RX3_SmogPass() { ReleaseBuffer(); }

// Returns 1 on every call, unlike the other two passes, which return 0 once their effect is known.
u32 RX3_SmogPass::InitShaders() {
  if (m_Effect == kNoEffect) {
    const GRD_EffectID effect("quorrel/smog.fx");
    m_Effect = effect;
    static const char* const kNames[8] = {"tech_2D",          "tech_FixSmogMaskedByOpaque", "tech_DownscaleDepthBuffer",
                                          "tech_EdgeDetect",  "tech_UpscaleReducedBuffer",  "tech_FixupEdges",
                                          "tech_BlurHiResolutionEdges", "tech_ClipFrontFaces"};
    for (u32 i = 0; i < 8; ++i) m_Techniques[i] = GRD_TechniqueID(effect, kNames[i]);
    m_DebugDefine = GRD_DefineMask(effect, "SMOG_DEBUG");
    m_SmogTextureDefine = GRD_DefineMask(effect, "USE_SMOG_TEX");
  }
  return 1;
}

void RX3_SmogPass::ReleaseFrameData() { ReleaseBuffer(); }

// With the smog debug flag set, the buffer is kept and the next Execute uses it again. Otherwise
// it goes back to the pool and is acquired anew.
void RX3_SmogPass::ReleaseBuffer() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!m_SmogBuffer || !renderer || (renderer->GetFog().flags & RX3_FogParams::kSmogDebug)) return;
  if (RX3_RenderTargetPool* pool = renderer->GetRenderTargetPool()) pool->Release(&m_SmogBuffer);
  m_SmogBuffer = nullptr;
}

// Draws the smog list into a buffer of its own, over the scene's depth; Composite later puts that
// buffer on the screen. The earlier targets are back in place on return.
void RX3_SmogPass::Execute(const RX3_PassList& list) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  if (!device) return;
  RX3_RenderTargetPool* pool = renderer->GetRenderTargetPool();
  if (!m_SmogBuffer && pool) {
    u32 width = 0, height = 0;
    // Has to be measured before the push below, while colour target 0 is still the caller's;
    // afterwards the smog buffer is target 0.
    GBufferPassesTargetSize(*renderer, &width, &height);
    m_SmogBuffer = pool->Acquire("smogBuffer", 0, width, height, 3, 0x10000, &m_SmogBuffer, 0, 1, 1, 0);
  }
  RX3_Texture* depth = nullptr;
  if (RX3_DeferredPipeline* pipeline = RX3_GetDeferredPipeline()) depth = pipeline->GetSceneDepthTexture();
  // The fallback reads the caller's context, so it too must come before the push.
  if (!depth && renderer->GetCurrentContext()) depth = renderer->GetCurrentContext()->depthTarget;
  if (RX3_RenderContext* context = renderer->PushContext()) {
    context->SetColorTarget(0, m_SmogBuffer, 0, 0);
    context->SetDepthTarget(depth);
  }
  renderer->ApplyContext();
  renderer->SetDepthStencilPreset(0, 0);
  // Done after ApplyContext, so it clears the smog buffer and not the caller's targets. The second
  // value starts at minus the far limit: -1000 for a limit of 1000.
  device->ClearColorTargets(0.0f, -renderer->GetFarLimit(), 0.0f, 0.0f);
  // Only the stencil is cleared. The depth target is the scene's own, and its depth values are
  // still needed.
  renderer->Clear(RX3_Renderer::kClearStencil, 0);
  RX3_Pass::Execute(list);
  GBufferPassesPopAndApply(*renderer);
}

void RX3_SmogPass::Begin() {
  RX3_Pass::Begin();
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer) return;
  GRD_PassContext* state = m_PassState;
  RX3_Pass::RefreshFromView(state);
  if (GBufferPassesHighRange(*renderer)) {
    // The renderer's pixel word and the pass state that took the words already.
    const GRD_DefineMask rgb10 = RX3_GlobalDefineMasks[RX3_kUseRgb10A2];
    // Words 2 and 3 are the low and high pixel defines. Both these words and the pass state are
    // changed, because RefreshFromView has already run and would not pick up the new bits.
    u32* words = renderer->GetPassDefineWords();
    words[2] |= rgb10.low;
    words[3] |= rgb10.high;
    state->pixelOr[0] |= rgb10.low;
    state->pixelOr[1] |= rgb10.high;
  }
  const bool debug = (renderer->GetFog().flags & RX3_FogParams::kSmogDebug) != 0;
  state->depthStates[0] = renderer->GetDepthStencilState(0, 0);
  state->depthStates[1] = debug ? renderer->GetDepthStencilState(4, 0) : renderer->GetDepthStencilState(0, 0);
  if (RX3_DeferredPipeline* pipeline = RX3_GetDeferredPipeline()) pipeline->BindDepthTexture(0);
  // Runs while the smog buffer is colour target 0, so the sizes it uploads are those of the
  // buffer.
  SetConstants();
}

void RX3_SmogPass::End() {
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) {
    const GRD_DefineMask rgb10 = RX3_GlobalDefineMasks[RX3_kUseRgb10A2];
    u32* words = renderer->GetPassDefineWords();
    // The bits are cleared without asking whether Begin set them, which also covers a change of
    // the HDR setting in between. No other code can count on this define staying set across a smog
    // pass.
    words[2] &= ~rgb10.low;
    words[3] &= ~rgb10.high;
  }
  RX3_Pass::End();
}

void RX3_SmogPass::SetConstants() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer) return;
  // The clock moves forward on every call, before the device test, so it follows the number of
  // smog passes begun as well as the frame time.
  m_SmogClock += renderer->GetFrameTime();
  GRD_Device* device = renderer->GetDevice();
  if (!device) return;
  u32 width = 0, height = 0;
  GBufferPassesTargetSize(*renderer, &width, &height);
  // A size of zero is raised to one, which keeps the reciprocals below finite.
  const f32 W = static_cast<f32>(std::max(width, 1u)), H = static_cast<f32>(std::max(height, 1u));
  // A quarter-size grid; targets under four pixels count as one cell.
  const f32 quarterW = static_cast<f32>(std::max(width / 4, 1u)), quarterH = static_cast<f32>(std::max(height / 4, 1u));
  const RX3_FogParams& fog = renderer->GetFog();
  const f32 density = GBufferPassesSmogDensityTerm(fog.density);
  const f32 oneMinusA = 1.0f - fog.smogA;
  f32 vertex[3][4];
  RX3_GetScreenTexCoordTransform(vertex[0], false);
  const RX3_DeferredPipeline* pipeline = RX3_GetDeferredPipeline();
  // Takes the values the pipeline already holds and does not compute them anew; without a pipeline
  // the row is zero.
  for (u32 i = 0; i < 4; ++i) vertex[1][i] = pipeline ? pipeline->GetPositionReconstruction()[i] : 0.0f;
  // A 1280 x 720 target has 320 x 180 cells, so these are 0.003125 and about 0.00556.
  vertex[2][0] = 1.0f / quarterW;
  vertex[2][1] = 1.0f / quarterH;
  vertex[2][2] = -1.0f;
  vertex[2][3] = m_SmogClock;
  device->SetVertexShaderConstants(39, &vertex[0][0], 3);
  const f32 densityRow[4] = {density, oneMinusA, 0.0f, 0.0f};
  device->SetVertexShaderConstants(101, densityRow, 1);
  f32 colour[4];
  GBufferPassesColour(fog.color, colour);
  const f32 pixel[3][4] = {
      {fog.smogB * 0.1f, fog.smogC, 0.0f, 0.0f},
      {colour[0], colour[1], colour[2], density},
      {1.0f / W, 1.0f / H, oneMinusA, density},
  };
  // Fills registers 210 to 212. The density term goes out in two of these rows and once to the
  // vertex shader; all three come from the same value.
  device->SetPixelShaderConstants(210, &pixel[0][0], 3);
}

// Blends the smog buffer over whatever targets are current, so it must run after Execute and
// before the buffer is released.
void RX3_SmogPass::Composite() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  if (!device) return;
  const RX3_FogParams& fog = renderer->GetFog();
  GRD_DefineMask vertexMask, pixelMask;
  if (fog.flags & RX3_FogParams::kSmogDebug) vertexMask = pixelMask = m_DebugDefine;
  const RX3_RenderParams* params = renderer->GetCurrentViewportRecord();
  // The texture and its scale come from the viewport record when there is one, but the debug flag
  // above is read from the renderer's fog in both cases.
  const u32 textureRef = params ? params->fog.smogTexture : fog.smogTexture;
  // With no texture this whole block is skipped: the define stays off, and registers 10 to 14 keep
  // their old values.
  if (auto* texture = static_cast<RX3_Texture*>(Keel::FromRef32(textureRef))) {
    if (RX3_DeferredPipeline* pipeline = RX3_GetDeferredPipeline()) pipeline->UploadPositionReconstruction();
    vertexMask |= m_SmogTextureDefine;
    pixelMask |= m_SmogTextureDefine;
    renderer->BindTextureWithSampler(0, texture, 5);
    mth::Matrix44 camera, transposed;
    camera.InvertRigid(renderer->GetViewMatrix());
    // The transpose puts each column of the inverse view matrix into one register, 10 to 13;
    // register 14 takes the texture scale.
    transposed.TransposeFrom(camera);
    f32 constants[5][4];
    for (u32 r = 0; r < 4; ++r)
      for (u32 c = 0; c < 4; ++c) constants[r][c] = transposed.m[r][c];
    const RX3_FogParams& source = params ? params->fog : fog;
    constants[4][0] = source.smogTexScale[0];
    constants[4][1] = source.smogTexScale[1];
    constants[4][2] = constants[4][3] = 0.0f;
    device->SetPixelShaderConstants(10, &constants[0][0], 5);
  }
  if (GBufferPassesHighRange(*renderer)) pixelMask |= RX3_GlobalDefineMasks[RX3_kUseRgb10A2];
  renderer->BindTextureWithSampler(12, m_SmogBuffer, 4);
  renderer->SetBlendPreset(42);
  // Culling is switched off for the quad alone; the lines after the draw set cull mode 1 and the
  // zero presets again.
  device->SetCullMode(0);
  renderer->SetDepthStencilPreset(0, 0);
  device->BindShaderVariant(m_Effect, m_Techniques[0], vertexMask, pixelMask);
  RX3_DrawFullScreenQuad();
  renderer->SetDepthStencilPreset(0, 0);
  device->SetCullMode(1);
  renderer->SetBlendPreset(0);
}
