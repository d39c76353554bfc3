// The environment lights of the deferred pipeline: per-view lists, cube captures of the
// scene from a light's capture point, their pre-filter and copy into the environment
// cache, and the lighting draws of the box, sphere and infinite kinds.
#include "contrib/rx3/sources/pipeline/rx3_envlights.h"

#include <algorithm>
#include <cmath>

#include "contrib/rx3/sources/core/rx3_envcubecache.h"
#include "contrib/rx3/sources/core/rx3_light.h"
#include "contrib/rx3/sources/core/rx3_rendercontext.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_screenlayout.h"
#include "contrib/rx3/sources/core/rx3_screenquads.h"
#include "contrib/rx3/sources/core/rx3_settings.h"
#include "contrib/rx3/sources/core/rx3_view.h"
#include "contrib/rx3/sources/lighting/rx3_shadowmappool.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredlighting.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/renderlists/rx3_renderlist.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "engine/grd/grd_device.h"
#include "engine/grd/grd_rendererwords.h"

namespace {

// Techniques of the pipeline's lighting table: "lighting/deferredLight.fx" first, then
// "lighting/environmentLight.fx" from index 12.
constexpr u32 kEnvTechSpheric = 5, kEnvTechBox = 6, kEnvTechInfinite = 7;
constexpr u32 kEnvTechFilter = 12, kEnvTechCopy = 13, kEnvTechBlend2 = 14, kEnvTechBlend3 = 15;
// Slots of m_LightingEffects: the box, sphere and infinite lighting draws take the first, the
// filter, copy and seam passes the second. A technique index has to be paired with the effect it
// belongs to.
constexpr u32 kEnvEffectLighting = 0, kEnvEffectEnvironment = 1;

constexpr u32 kEnvFlagExcludeLightmapped = 0x8000000;
// Both: the infinite light marks the stencil and draws nothing.
constexpr u32 kEnvFlagsMarkOnly = 0x1000000 | 0x80000;
// Pushed on the visibility manager by BeginEnvCapture and popped by FilterEnvCube, so it holds for
// all six faces of a capture.
constexpr u32 kEnvVisibilityCapture = 0x8000;
// Renderer flags under which no view is lit by environment lights.
constexpr u32 kEnvRendererOff = RX3_Renderer::kRenderCoarserLods | RX3_Renderer::kRenderNoViews;
constexpr u32 kEnvBlendOpaque = 0, kEnvBlendAdd = 5, kEnvBlendAddRgb = 26, kEnvBlendOpaqueRgb = 27;
constexpr u32 kEnvSamplerPoint = 0, kEnvSamplerTrilinear = 2;
constexpr u32 kEnvClearBlack = 0xFF000000u;
// Blur width per unit of the record's e1, before FilterEnvLevel doubles it for each level.
constexpr f32 kEnvFilterStep = 0.02f;
constexpr f32 kEnvHdrScale = 4.0f;

// Four registers: the inverse view matrix transposed (register r holds its column r).
void EnvInverseViewRegisters(f32* out, const mth::Matrix44& inverseView) {
  // Matrices here keep their translation in row 3, so the transposed registers 0 to 2 carry the
  // camera's world x, y and z in their w.
  for (u32 r = 0; r < 4; ++r)
    for (u32 c = 0; c < 4; ++c) out[4 * r + c] = inverseView.m[c][r];
}

// Without a current viewport record the value is 1.
f32 EnvViewportValue(const RX3_Renderer& renderer) {
  const RX3_RenderParams* record = renderer.GetCurrentViewportRecord();
  return record ? record->environmentValue : 1.0f;
}

// The face's right, up and forward axes (the rows of its camera matrix).
void EnvFaceAxes(u32 face, mth::Vector3 axes[3]) {
  mth::Matrix44 camera;
  RX3_CubeFaceMatrix(face, camera);
  for (int k = 0; k < 3; ++k) axes[k] = camera.GetRow(k);
}

// Vertex c0..c2: the face's axes, w of c0 the texel size.
void EnvUploadFaceAxes(GRD_Device& device, const mth::Vector3 axes[3], f32 texel) {
  // The seam passes of CopyEnvLevel put their directions in c3 and c4, so these three registers
  // stay valid through a whole face.
  const f32 constants[12] = {axes[0].x, axes[0].y, axes[0].z, texel, axes[1].x, axes[1].y,
                             axes[1].z, 0.0f,      axes[2].x, axes[2].y, axes[2].z, 0.0f};
  device.SetVertexShaderConstants(0, constants, 3);
}

// Adds or subtracts a side axis to the forward axis and normalizes, which gives the direction
// halfway between two adjacent faces, at the middle of their shared edge. With forward (0, 0, 1),
// side (0, 1, 0) and sign -1 the sum (0, -1, 1) becomes about (0, -0.707, 0.707).
mth::Vector3 EnvEdgeDirection(const mth::Vector3& forward, const mth::Vector3& side, f32 sign) {
  mth::Vector3 d = {forward.x + sign * side.x, forward.y + sign * side.y, forward.z + sign * side.z};
  mth::Vector3 out;
  mth::Vector3::SetNormalized(out, d);
  return out;
}

}  // namespace

// Places the face's rotation at the capture point and inverts it as a rigid transform, which holds
// only while the face matrix is a pure rotation. CaptureEnvFaces builds the same camera matrix
// uninverted for the default view, so the two must stay in step.
mth::Matrix44 EnvCubeFaceView(u32 face, const mth::Vector3& capturePoint) {
  mth::Matrix44 camera, view;
  RX3_CubeFaceMatrix(face, camera);
  camera.SetRow(3, capturePoint, 1.0f);
  view.InvertRigid(camera);
  return view;
}

// ---- lists ----

u32 RX3_DeferredPipeline::CollectEnvLights(RX3_RenderList& lights) {
  RX3_EnvLightState& env = m_EnvLights;
  // Reset ahead of the early return, so a call that collects nothing leaves no lights of an
  // earlier view in the lists.
  env.count = env.refreshCount = 0;
  RX3_Renderer* renderer = RX3_Renderer::Get();
  // BeginEnvCapture clears enabled and sets the no-views flag, so a collection made while a cube's
  // faces draw returns 0 here and cannot start a capture inside a capture.
  if (!env.enabled || !renderer || (renderer->GetRenderFlags() & kEnvRendererOff)) return 0;
  // Lights past kMaxLights are left out, in list order.
  for (u32 i = 0; i < lights.Count() && env.count < RX3_EnvLightState::kMaxLights; ++i) {
    RX3_Object* object = lights.Get(i);
    if (!object || object->GetObjectClass() != RX3_Light::kObjectClassLight) continue;
    RX3_Light* light = static_cast<RX3_Light*>(object);
    const u8 type = light->GetType();
    if (!RX3_Light::IsEnvironmentType(type) || light->mu8_Usage == 1) continue;
    if (!light->GetEnvRecord()) continue;  // a record of another layout (type changed in pending mode)
    env.lights[env.count++] = light;
  }
  RX3_EnvCubeCache* cache = renderer->GetEnvCubeCache();
  // Second pass: a light whose record has its own texture needs no capture. Of the others, those
  // with no current entry or a dirty one go to the refresh list, which cannot outgrow the lights
  // list because each light is added at most once.
  for (u32 i = 0; i < env.count; ++i) {
    RX3_Light* light = env.lights[i];
    const RX3_Light::EnvRecord* record = light->GetEnvRecord();
    if (record->texture) continue;
    RX3_EnvCacheEntry* entry = light->GetCurrentEnvEntry();
    if (!entry || entry->dirty)
      env.refresh[env.refreshCount++] = light;
    else if (cache)
      cache->Touch(entry);
  }
  return env.refreshCount;
}

// Captures every light that CollectEnvLights put on the refresh list, one complete cube at a time,
// and returns how many. The result is 0 when the device, cache or target pool is absent, and then
// no capture mode has been entered.
u32 RX3_DeferredPipeline::UpdateEnvLights(RX3_RenderList& lights) {
  const u32 count = CollectEnvLights(lights);
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!count || !renderer || !renderer->GetDevice() || !renderer->GetEnvCubeCache() || !renderer->GetRenderTargetPool())
    return 0;
  Trace("EnvLights");
  // The index refers to env.refresh, which must survive the frames drawn for each capture;
  // CaptureEnvFaces puts the lists back for that reason. The three steps belong together:
  // BeginEnvCapture enters capture mode and takes the targets, and only FilterEnvCube undoes both.
  for (u32 i = 0; i < count; ++i) {
    RX3_RenderContext context;
    context.Reset();
    BeginEnvCapture(i, context);
    CaptureEnvFaces(context);
    FilterEnvCube(i);
  }
  return count;
}

// ---- capturing ----

void RX3_DeferredPipeline::BeginEnvCapture(u32 index, RX3_RenderContext& context) {
  // Enters capture mode for one light of the refresh list. What is saved or pushed here stays in
  // force across CaptureEnvFaces and is restored by FilterEnvCube, so anything added to one side
  // needs its counterpart there.
  RX3_EnvLightState& env = m_EnvLights;
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer || index >= env.refreshCount) return;
  RX3_Light* light = env.refresh[index];
  RX3_Light::EnvRecord* record = light->GetEnvRecord();
  RX3_RenderTargetPool* pool = renderer->GetRenderTargetPool();
  RX3_EnvCubeCache* cache = renderer->GetEnvCubeCache();
  // A set light is the sign that a capture is open: the later steps do nothing while it is null,
  // and FilterEnvCube clears it at the end.
  env.light = light;
  ++env.captures;
  // Saved, then capture mode.
  env.savedFar = renderer->GetFarLimit();
  // The far limit, ambient colour and no-views flag have to be read before the lines below replace
  // them.
  env.savedAmbient = renderer->GetAmbientColor();
  env.savedNoViews = (renderer->GetRenderFlags() & RX3_Renderer::kRenderNoViews) != 0;
  env.enabled = false;
  renderer->SetNoViewsFlag(true);
  if (RX3_VisibilityManager* visibility = renderer->GetVisibilityManager())
    visibility->PushFlags(~0u, kEnvVisibilityCapture);
  // The capture targets.
  for (u32 level = 0; level < RX3_EnvLightState::kCaptureLevels && pool; ++level) {
    // Each level is half the size of the one before, as in a mip chain, but it is a cube target of
    // its own, so one level can be read while the next is written.
    const u32 size = RX3_EnvLightState::kCaptureSize >> level;
    env.targets[level] = pool->Acquire("RenderTargetID_EnvLight", level, size, size, RX3_EnvLightState::kCaptureFormat,
                                       RX3_EnvLightState::kCaptureFlags, &env.targets[level], RX3_kDimCube, 6, 1, 0);
  }
  if (pool)
    env.depth = pool->Acquire("RenderTargetID_EnvLight_DepthBuffer", 0, RX3_EnvLightState::kCaptureSize,
                              RX3_EnvLightState::kCaptureSize, RX3_EnvLightState::kDepthFormat, 0, &env.depth,
                              RX3_kDimPlain, 1, 1, 0);
  // The cache entry: the light's own while it is current, else the one used longest ago.
  if (RX3_EnvCacheEntry* entry = light->GetCurrentEnvEntry()) {
    // Cleared before the faces draw; no later step of the capture touches the flag, so a mark set
    // in the meantime remains for the next collection.
    entry->dirty = 0;
    if (cache) cache->Touch(entry);
  } else if (cache) {
    entry = cache->Acquire();
    // A new entry is written by this capture: it is not dirty after it.
    entry->dirty = 0;
    // The entry and its generation are stored as a pair; CopyEnvLevel later finds the destination
    // cube through cacheEntry.
    record->cacheEntry = entry;
    record->cacheStamp = entry->generation;
  }
  // The capture's context, point and projection.
  context.Reset();
  // Face 0 is just the starting value, since CaptureEnvFaces selects the face anew on each turn.
  // The one plain depth target serves all six faces.
  context.SetColorTarget(0, env.targets[0], 0, 0);
  context.SetDepthTarget(env.depth);
  context.SetViewport(0, 0, RX3_EnvLightState::kCaptureSize, RX3_EnvLightState::kCaptureSize, 0.0f, 1.0f);
  const mth::Vector3 position = light->GetWorldMatrix().GetRow(3);
  // The offset is added along the world axes; the light's rotation does not turn it.
  env.capturePoint = {position.x + record->t_OffsetRendering.x, position.y + record->t_OffsetRendering.y,
                      position.z + record->t_OffsetRendering.z};
  env.ambient = record->e9;
  renderer->SetFarLimit(record->e8);
  const RX3_View* camera = renderer->GetDefaultView();
  // One square projection serves all the faces, with the near and far planes of the default view.
  env.projection.SetPerspectiveFov(RX3_EnvLightState::kCaptureFov, 1.0f, camera->GetNear(), camera->GetFar());
  env.savedSceneDepth = m_SceneDepthTexture;
  env.savedPostDepth = m_PostDepthTexture;
  // Passes that read scene depth through these members now get the capture's depth instead of the
  // asking view's. The saved pointers go back in FilterEnvCube.
  m_SceneDepthTexture = env.depth;
  m_PostDepthTexture = env.depth;
}

// Draws the whole scene once per cube face by running the pipeline's own RenderFrame again from
// within a frame. That inner run reuses members and the default view, so the state of the outer
// view is copied out first and copied back after the sixth face.
void RX3_DeferredPipeline::CaptureEnvFaces(RX3_RenderContext& context) {
  RX3_EnvLightState& env = m_EnvLights;
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer || !env.light) return;
  RX3_VisibilityManager* visibility = renderer->GetVisibilityManager();
  // A second level on the flag stack, popped at the end of this method; the one pushed by
  // BeginEnvCapture stays below it until FilterEnvCube.
  if (visibility) visibility->PushFlags(~0u, 0);
  // The screen is the cube's face while the faces draw.
  RX3_Viewport& main = RX3_Screen->mainViewport;
  // main is a reference to the live viewport, so the copy must be taken before its fields are
  // overwritten.
  const RX3_Viewport savedMain = main;
  main.left = main.top = 0;
  main.width = main.height = static_cast<s32>(RX3_EnvLightState::kCaptureSize);
  renderer->SetAmbientColor(env.ambient);
  const bool mirrored = (renderer->GetFlagByte() & RX3_Renderer::kFlagMirroredView) != 0;
  // The flag is flipped rather than set: a capture asked for by an already mirrored view runs
  // unmirrored. The old value is put back after the faces.
  renderer->SetMirroredView(!mirrored);
  if (m_ShadowMapPool) m_ShadowMapPool->BeginEnvCapture();
  // The frame record of the view that asked for the capture, and its lists.
  RX3_View* camera = renderer->GetDefaultView();
  // A full copy by value, because each face changes the matrix, the field of view and the snapshot
  // of the default view.
  const RX3_View savedCamera = *camera;
  // The whole state is copied but only the two lists and their counts are restored from it.
  // Restoring everything would also undo faceViews and lastFace, which are updated while the faces
  // draw.
  const RX3_EnvLightState savedLists = env;
  RX3_RenderListCollector* const savedCollector = m_Collector;
  const u32 savedPassCount = m_FramePassCount;
  const char* savedPasses[kMaxFramePasses];
  u32 savedDraws[kMaxFramePasses];
  // The arrays are copied in full, not just up to the pass count, so that entries overwritten by
  // the inner frames come back whatever their number.
  std::copy(m_FramePasses, m_FramePasses + kMaxFramePasses, savedPasses);
  std::copy(m_FramePassDraws, m_FramePassDraws + kMaxFramePasses, savedDraws);
  const bool savedSceneZero = m_SceneZero;
  const bool savedUi = m_UiAllowed;
  const u32 savedMirrorWord = m_MirrorWord;

  for (u32 face = 0; face < 6; ++face) {
    renderer->SetBlendPreset(kEnvBlendOpaque);
    // Set before PushContextFrom, which hands this context to the renderer; a change made after
    // the push would come too late for the face.
    context.SetColorTarget(0, env.targets[0], 0, face);
    const mth::Matrix44 view = EnvCubeFaceView(face, env.capturePoint);
    context.SetViewProjection(view, env.projection);
    // The camera the visibility query and the level-of-detail measures read.
    mth::Matrix44 faceCamera;
    RX3_CubeFaceMatrix(face, faceCamera);
    faceCamera.SetRow(3, env.capturePoint, 1.0f);
    // The camera takes the placed face matrix itself, while the context above takes its inverse as
    // the view matrix.
    camera->SetMatrix(faceCamera);
    camera->SetFieldOfView(RX3_EnvLightState::kCaptureFov);
    renderer->PushContextFrom(context);
    renderer->ApplyContext();
    // Records the state the face is drawn under, read after ApplyContext so that the matrices are
    // those of this face.
    env.lastFace = {renderer->GetRenderFlags(),
                    visibility ? visibility->GetFlags() : 0,
                    renderer->GetAmbientColor(),
                    renderer->GetFarLimit(),
                    (renderer->GetFlagByte() & RX3_Renderer::kFlagMirroredView) != 0,
                    m_ShadowMapPool && m_ShadowMapPool->IsCapturing(),
                    main.width,
                    main.height,
                    renderer->GetViewMatrix(),
                    renderer->GetProjectionMatrix()};
    Trace("EnvFace");
    // The view's start and close as the renderer's view roads make them, without their
    // context (the face's is pushed here) and without the texture sources, which belong to
    // the view that asked for the capture.
    BeginView();
    camera->SnapshotMatrices();
    renderer->SetCurrentPass(renderer->GetBasePass());
    m_PostDepthTexture = env.depth;
    renderer->UnbindTextures(0, 15);
    // The faces fill a collector of their own, which keeps their objects apart from those gathered
    // for the asking view.
    RenderFrame(*m_EnvironmentCollector);
    ReleaseGBufferTargets();
    // Matches the PushContextFrom of this turn; without it the context stack would grow by one for
    // each face.
    renderer->PopContext();
    ++env.faceViews;
  }

  // The capture's lists hold no object past the capture.
  m_EnvironmentCollector->Reset();
  if (m_ShadowMapPool) m_ShadowMapPool->EndEnvCapture();
  renderer->SetMirroredView(mirrored);
  *camera = savedCamera;
  m_Collector = savedCollector;
  m_FramePassCount = savedPassCount;
  std::copy(savedPasses, savedPasses + kMaxFramePasses, m_FramePasses);
  std::copy(savedDraws, savedDraws + kMaxFramePasses, m_FramePassDraws);
  m_SceneZero = savedSceneZero;
  m_UiAllowed = savedUi;
  m_MirrorWord = savedMirrorWord;
  main = savedMain;
  // CollectEnvLights resets the counts even when it returns at once, so an inner frame could leave
  // the refresh list looking empty. UpdateEnvLights would then fail the index checks for its
  // remaining lights.
  std::copy(savedLists.lights, savedLists.lights + RX3_EnvLightState::kMaxLights, env.lights);
  std::copy(savedLists.refresh, savedLists.refresh + RX3_EnvLightState::kMaxLights, env.refresh);
  env.count = savedLists.count;
  env.refreshCount = savedLists.refreshCount;
  if (visibility) visibility->PopFlags();
}

// Leaves capture mode, blurs the captured levels, writes them into the cache entry and returns the
// targets. The saved state comes back first, so the quad passes run under the asking view's
// settings.
void RX3_DeferredPipeline::FilterEnvCube(u32 index) {
  RX3_EnvLightState& env = m_EnvLights;
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer || !env.light || index >= env.refreshCount) return;
  // 1. Out of capture mode.
  m_SceneDepthTexture = env.savedSceneDepth;
  m_PostDepthTexture = env.savedPostDepth;
  renderer->SetFarLimit(env.savedFar);
  renderer->SetAmbientColor(env.savedAmbient);
  // Setting true is a restore: CollectEnvLights puts lights on the refresh list only when enabled
  // was set, so a capture cannot have begun with it off.
  env.enabled = true;
  renderer->SetNoViewsFlag(env.savedNoViews);
  if (RX3_VisibilityManager* visibility = renderer->GetVisibilityManager()) visibility->PopFlags();

  // 2.-4.
  renderer->ResetRasterStates(0, 0, 0);
  // Ascending order matters, as each level is made from the finished level before it. Level 0
  // stays as captured, and the copies have to wait until the blurring is done.
  for (u32 level = 1; level <= RX3_EnvLightState::kFilterLevels; ++level) FilterEnvLevel(level);
  for (u32 level = 0; level < RX3_EnvLightState::kCaptureLevels; ++level) CopyEnvLevel(level);
  renderer->ApplyContext();
  // 5. The capture targets go back.
  if (RX3_RenderTargetPool* pool = renderer->GetRenderTargetPool()) {
    // Released only after the copies, which still read these targets.
    for (RX3_Texture*& target : env.targets) pool->Release(&target);
    pool->Release(&env.depth);
  }
  env.light = nullptr;
}

// Redraws one level of the capture cube, face by face, as a blur of the next larger level. The
// lower bound on level protects the read of targets[level - 1].
void RX3_DeferredPipeline::FilterEnvLevel(u32 level) {
  RX3_EnvLightState& env = m_EnvLights;
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  if (!device || !env.light || level < 1 || level > RX3_EnvLightState::kFilterLevels) return;
  const RX3_Light::EnvRecord* record = env.light->GetEnvRecord();
  // Each level blurs the one above it, twice as wide as the level before.
  const f32 width = record->e1 * kEnvFilterStep;
  // The shift supplies the doubling: with e1 = 1 the widths are 0.04 for level 1, 0.08 for level 2
  // and 0.16 for level 3.
  const f32 filter[4] = {static_cast<f32>(1u << level) * width, 0.0f, 0.0f, 0.0f};
  const f32 ones[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  const f32 size = static_cast<f32>(RX3_EnvLightState::kCaptureSize >> level);
  for (u32 face = 0; face < 6; ++face) {
    mth::Vector3 axes[3];
    EnvFaceAxes(face, axes);
    // A copy of the current context in which only the colour target differs; the pop at the end of
    // the turn brings the former target back.
    if (RX3_RenderContext* context = renderer->PushContextCopy()) context->SetColorTarget(0, env.targets[level], 0, face);
    renderer->ApplyContext();
    renderer->BindTextureWithSampler(0, env.targets[level - 1], kEnvSamplerPoint);
    EnvUploadFaceAxes(*device, axes, 1.0f / size);
    device->SetPixelShaderConstants(0, filter, 1);
    device->SetPixelShaderConstants(1, ones, 1);
    renderer->SetBlendPreset(kEnvBlendOpaque);
    device->BindTechnique(m_LightingEffects[kEnvEffectEnvironment], m_LightingTechniques[kEnvTechFilter], 0, 0, 0, 0);
    RX3_DrawFullScreenQuad();
    renderer->PopContext();
  }
}

// Writes one filtered level into the same mip level of the light's cache cube, with the light's
// colour and intensity multiplied in, then redraws the border texels of each face so that
// neighbouring faces meet without a visible seam. The lighting draws send neither colour nor
// intensity, so a change to them shows only after a new capture.
void RX3_DeferredPipeline::CopyEnvLevel(u32 level) {
  RX3_EnvLightState& env = m_EnvLights;
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  if (!device || !env.light || level >= RX3_EnvLightState::kCaptureLevels) return;
  RX3_Light& light = *env.light;
  const RX3_Light::EnvRecord* record = light.GetEnvRecord();
  RX3_Texture* cube = record->cacheEntry ? record->cacheEntry->texture : nullptr;
  if (!cube) return;
  const u8 effect = m_LightingEffects[kEnvEffectEnvironment];
  // The factor 4 applies only when HDR is on and the render mode is 0. A colour byte of 128 at
  // intensity 1 then gives 128 / 255 x 4, about 2.01, and about 0.50 otherwise.
  const f32 scale = light.GetIntensity() * (renderer->IsHdr() && renderer->GetRenderMode() == 0 ? kEnvHdrScale : 1.0f);
  const u32 color = light.GetColor();
  const f32 colour[4] = {static_cast<f32>((color >> 16) & 0xFF) / 255.0f * scale,
                         static_cast<f32>((color >> 8) & 0xFF) / 255.0f * scale,
                         static_cast<f32>(color & 0xFF) / 255.0f * scale, 1.0f};
  // The first two values are slope and offset of a line through the point (e3, e3): e2 = 0.5 and
  // e3 = 0.4 give 1.5 and -0.2, and 0.4 x 1.5 - 0.2 is 0.4 again. With e2 = 0 the slope is 1 and
  // the offset 0.
  const f32 curve[4] = {record->e2 + 1.0f, -record->e3 * record->e2, record->e4 + 1.0f, 0.0f};
  const u32 entrySize = cube->GetWidth() ? cube->GetWidth() : RX3_EnvLightState::kCaptureSize;
  // One texel of this level in 0..1 units: an entry 128 wide has 32 texels at level 2, so v is
  // 0.03125. The lower limit of 1 avoids a division by zero once the shift has used up the size.
  const f32 v = 1.0f / static_cast<f32>(std::max(entrySize >> level, 1u));
  // The order top, bottom, left, right must match the edges array below, since both are read with
  // the same index.
  const RX3_Rect strips[4] = {{0.0f, 0.0f, 1.0f, v}, {0.0f, 1.0f - v, 1.0f, 1.0f}, {0.0f, 0.0f, v, 1.0f},
                              {1.0f - v, 0.0f, 1.0f, 1.0f}};
  const RX3_Rect corners[4] = {{0.0f, 0.0f, v, v}, {1.0f - v, 0.0f, 1.0f, v}, {0.0f, 1.0f - v, v, 1.0f},
                               {1.0f - v, 1.0f - v, 1.0f, 1.0f}};
  // Corners (top-left, top-right, bottom-left, bottom-right) by their two edges.
  static constexpr u32 kEnvCornerEdges[4][2] = {{0, 2}, {0, 3}, {1, 2}, {1, 3}};
  for (u32 face = 0; face < 6; ++face) {
    mth::Vector3 a[3];
    EnvFaceAxes(face, a);
    if (RX3_RenderContext* context = renderer->PushContextCopy()) context->SetColorTarget(0, cube, level, face);
    renderer->ApplyContext();
    renderer->Clear(RX3_Renderer::kClearColour, kEnvClearBlack);
    renderer->SetBlendPreset(kEnvBlendOpaqueRgb);
    renderer->BindTextureWithSampler(0, env.targets[level], kEnvSamplerPoint);
    // v is the texel size of the destination level, which follows the cache entry's width rather
    // than the capture size.
    EnvUploadFaceAxes(*device, a, v);
    device->SetPixelShaderConstants(0, colour, 1);
    device->SetPixelShaderConstants(1, curve, 1);
    device->BindTechnique(effect, m_LightingTechniques[kEnvTechCopy], 0, 0, 0, 0);
    RX3_DrawFullScreenQuad();
    // The seams: the edges towards the top, bottom, left and right neighbours (up is the
    // top of the face, right its right side).
    const mth::Vector3 edges[4] = {EnvEdgeDirection(a[2], a[1], 1.0f), EnvEdgeDirection(a[2], a[1], -1.0f),
                                   EnvEdgeDirection(a[2], a[0], -1.0f), EnvEdgeDirection(a[2], a[0], 1.0f)};
    device->BindTechnique(effect, m_LightingTechniques[kEnvTechBlend2], 0, 0, 0, 0);
    // Each strip is one texel wide and needs one neighbour's direction, in c3. The source cube and
    // the pixel constants bound for the copy remain in use.
    for (u32 e = 0; e < 4; ++e) {
      const f32 direction[4] = {edges[e].x, edges[e].y, edges[e].z, 0.0f};
      device->SetVertexShaderConstants(3, direction, 1);
      RX3_DrawRectQuad(strips[e]);
    }
    device->BindTechnique(effect, m_LightingTechniques[kEnvTechBlend3], 0, 0, 0, 0);
    // A corner texel touches three faces, so it gets two edge directions, in c3 and c4: the
    // top-right corner, index 1, takes edges 0 and 3, top and right. Corners come after the strips
    // because the strips also cover these texels, and the later draw has to win.
    for (u32 c = 0; c < 4; ++c) {
      const mth::Vector3& d0 = edges[kEnvCornerEdges[c][0]];
      const mth::Vector3& d1 = edges[kEnvCornerEdges[c][1]];
      const f32 directions[8] = {d0.x, d0.y, d0.z, 0.0f, d1.x, d1.y, d1.z, 0.0f};
      device->SetVertexShaderConstants(3, directions, 2);
      RX3_DrawRectQuad(corners[c]);
    }
    renderer->PopContext();
  }
}

// ---- the lighting draws ----

void RX3_DeferredPipeline::DrawEnvLights(bool draw) {
  // Lights the view with each collected light that has a texture by now. With draw false nothing
  // is drawn, but the lists are still emptied.
  RX3_EnvLightState& env = m_EnvLights;
  for (u32 i = 0; i < env.count && draw; ++i) {
    RX3_Light& light = *env.lights[i];
    if (!light.GetEnvTexture()) continue;
    Trace("EnvLight");
    const GRD_DefineMask saved = m_LightDefineMask;
    // The defines depend on the light's own flags, so the mask is set for each light and put back
    // afterwards for the draws that follow.
    m_LightDefineMask = LightDefinesFor(light.GetLightFlags());
    const u64 before = GRD_GetDrawCallCount();
    switch (light.GetType()) {
      case RX3_Light::kTypeBoxEnvironment: DrawBoxEnvLight(light); break;
      case RX3_Light::kTypeSphericEnvironment: DrawSphericEnvLight(light); break;
      case RX3_Light::kTypeInfiniteEnvironment: DrawInfiniEnvLight(light); break;
      default: break;
    }
    // The difference of the global draw count covers all draws of the light, its stencil marking
    // included if that issues draws.
    const u64 made = GRD_GetDrawCallCount() - before;
    m_Statistics.envLightDraws += made;
    const u8 type = light.GetType();
    // Guards the array index, which is the type's distance from the box type.
    if (type >= RX3_Light::kTypeBoxEnvironment && type <= RX3_Light::kTypeInfiniteEnvironment)
      m_Statistics.envLightKindDraws[type - RX3_Light::kTypeBoxEnvironment] += made;
    m_LightDefineMask = saved;
  }
  // The lists belong to this view: none of their lights is kept past it.
  env.count = env.refreshCount = 0;
}

// Marks the pixels inside the light's box in the stencil, then adds the cube's light over the
// box's screen rectangle. The mask must be cleared and marked before the lighting quad, which
// draws under depth-stencil preset 10.
void RX3_DeferredPipeline::DrawBoxEnvLight(RX3_Light& light) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  RX3_Texture* cube = light.GetEnvTexture();
  const RX3_Light::BoxEnvRecord* record = light.GetBoxEnvRecord();
  if (!device || !cube || !record) return;
  const RX3_LightingView v = RX3_CurrentLightingView(*renderer);
  mth::Matrix44 proxy, inverseProxy, toBox;
  light.BuildBoxEnvVolume(proxy);
  const RX3_Rect rect = LightScreenRectBox(v.eye, v.viewProjection, proxy);
  renderer->ClearLightMask(rect, false);
  MarkLightVolume(GetLightBox(), proxy, (light.GetLightFlags() & kEnvFlagExcludeLightmapped) != 0);
  // View space to the box's -1..1 space.
  inverseProxy.Invert4x4Sse(proxy);
  // Row vectors multiply from the left, so this product goes from view to world and then from
  // world to box.
  toBox.Mul4x4(v.inverseView, inverseProxy);
  const mth::Vector3& n = record->t_Near;
  const mth::Vector3& f = record->t_Far;
  // Scale of a linear falloff per axis: (p - 1) x s is 1 at p = n / f and 0 at p = 1. For n = 3
  // and f = 4, s is 4 / (3 - 4) = -4, and p = 0.75 gives 1. Holding n at least 0.001 below f
  // avoids a division by zero when they are equal; f = 4 then gives about -4000.
  const f32 s[3] = {f.x / (std::min(n.x, f.x - 0.001f) - f.x), f.y / (std::min(n.y, f.y - 0.001f) - f.y),
                    f.z / (std::min(n.z, f.z - 0.001f) - f.z)};
  const mth::Vector3 position = mth::TransformPoint(light.GetWorldMatrix().GetRow(3), v.view);
  f32 constants[40] = {};
  for (u32 i = 0; i < 3; ++i) {
    // Row i of the view-to-box transform scaled by s_i; its w is the camera's coordinate.
    for (u32 c = 0; c < 4; ++c) constants[4 * i + c] = toBox.m[c][i] * s[i];
    // The view-space origin maps to the translation row, so c3 holds the camera's position in box
    // space, without the scale s.
    constants[12 + i] = toBox.m[3][i];
  }
  constants[15] = 1.0f;
  // Fills c4 and c5; the inverse view takes c6 to c9, which makes up the ten registers uploaded.
  // The order is a contract with the shader.
  const f32 rest[8] = {s[0], s[1], s[2], record->head.e0, position.x, position.y, position.z, EnvViewportValue(*renderer)};
  std::copy(rest, rest + 8, constants + 16);
  EnvInverseViewRegisters(constants + 24, v.inverseView);
  device->SetPixelShaderConstants(0, constants, 10);
  renderer->BindTextureWithSampler(1, cube, kEnvSamplerTrilinear);
  renderer->SetBlendPreset(kEnvBlendAdd);
  renderer->SetDepthStencilPreset(0, 10);
  device->BindShaderVariant(m_LightingEffects[kEnvEffectLighting], m_LightingTechniques[kEnvTechBox], GRD_DefineMask(),
                            m_LightDefineMask);
  RX3_DrawRectQuad(rect);
  // Back to preset 0, so that later draws are not held to this light's stencil settings.
  renderer->SetDepthStencilPreset(0, 0);
}

// Same course as the box light, with a sphere as the volume and a falloff in squared distance,
// which spares the shader a square root.
void RX3_DeferredPipeline::DrawSphericEnvLight(RX3_Light& light) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  RX3_Texture* cube = light.GetEnvTexture();
  const RX3_Light::SphericEnvRecord* record = light.GetSphericEnvRecord();
  if (!device || !cube || !record) return;
  const RX3_LightingView v = RX3_CurrentLightingView(*renderer);
  const mth::Vector3 centre = light.GetWorldMatrix().GetRow(3);
  const f32 R = record->farRadius;
  const RX3_Rect rect = LightScreenRectSphere(centre, R, v.eye, v.viewProjection, v.projection);
  mth::Matrix44 proxy;
  light.BuildSphericEnvVolume(proxy);
  renderer->ClearLightMask(rect, false);
  MarkLightVolume(GetLightSphere(), proxy, (light.GetLightFlags() & kEnvFlagExcludeLightmapped) != 0);
  // In double, so that near = far gives the falloff of the 0.001 gap, not its float rounding.
  const f64 far2 = f64(R) * R;
  const f64 r = std::min(f64(record->nearRadius), f64(R) - 0.001);
  // k and -far2 x k describe a falloff of d² x k - far2 x k, which equals (R² - d²) / (R² - r²): 1
  // at the near radius, 0 at the far one. For R = 10 and r = 8, k is -1/36, and d = 9 gives 19/36,
  // about 0.53.
  const f64 k = -1.0 / (far2 - r * r);
  const mth::Vector3 position = mth::TransformPoint(centre, v.view);
  f32 constants[24] = {position.x, position.y, position.z, 1.0f, static_cast<f32>(k), static_cast<f32>(-far2 * k),
                       record->head.e0, EnvViewportValue(*renderer)};
  EnvInverseViewRegisters(constants + 8, v.inverseView);
  device->SetPixelShaderConstants(0, constants, 6);
  renderer->BindTexture(1, cube);
  renderer->SetBlendPreset(kEnvBlendAdd);
  renderer->SetDepthStencilPreset(0, 10);
  device->BindShaderVariant(m_LightingEffects[kEnvEffectLighting], m_LightingTechniques[kEnvTechSpheric],
                            GRD_DefineMask(), m_LightDefineMask);
  RX3_DrawRectQuad(rect);
  renderer->SetDepthStencilPreset(0, 0);
}

// Has no volume to project, so the mask is cleared and marked over the full screen and the light
// is added with one full-screen quad.
void RX3_DeferredPipeline::DrawInfiniEnvLight(RX3_Light& light) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  RX3_Texture* cube = light.GetEnvTexture();
  const RX3_Light::EnvRecord* record = light.GetEnvRecord();
  if (!device || !cube || !record) return;
  const RX3_LightingView v = RX3_CurrentLightingView(*renderer);
  const RX3_Rect full{0.0f, 0.0f, 1.0f, 1.0f};
  const u32 flags = light.GetLightFlags();
  renderer->ClearLightMask(full, true);
  renderer->DrawQuadWithShaderVariant(full, false, true, (flags & kEnvFlagExcludeLightmapped) != 0);
  f32 constants[20] = {0.0f, 0.0f, record->e0, EnvViewportValue(*renderer)};
  EnvInverseViewRegisters(constants + 4, v.inverseView);
  device->SetPixelShaderConstants(0, constants, 5);
  renderer->BindTexture(1, cube);
  renderer->SetBlendPreset(kEnvBlendAddRgb);
  renderer->SetDepthStencilPreset(0, 10);
  // Both bits must be set to skip the draw: 0x1000000 alone leaves a masked value other than
  // 0x1080000, and the light is drawn.
  if ((flags & kEnvFlagsMarkOnly) != kEnvFlagsMarkOnly) {
    device->BindShaderVariant(m_LightingEffects[kEnvEffectLighting], m_LightingTechniques[kEnvTechInfinite],
                              GRD_DefineMask(), m_LightDefineMask);
    RX3_DrawRectQuad(full);
  }
  renderer->SetDepthStencilPreset(0, 0);
}
