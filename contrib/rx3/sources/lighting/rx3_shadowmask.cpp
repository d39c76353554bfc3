// Shadow masks of shadowed spot, box and sun lights, the forward shadow path and the view's
// sun-shadow set-up (see rx3_shadowmask.h).
#include "contrib/rx3/sources/lighting/rx3_shadowmask.h"

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_light.h"
#include "contrib/rx3/sources/core/rx3_rendercontext.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_screenquads.h"
#include "contrib/rx3/sources/lighting/rx3_shadowmappool.h"
#include "contrib/rx3/sources/lighting/rx3_shadowviewport.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/renderlists/rx3_renderlistcollector.h"
#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/project/projectrecord.h"
#include "engine/grd/grd_device.h"

namespace {

// "lighting/shadowFiltering.fx" in the pipeline's lighting tables: its effect slot, its
// first technique and first define.
constexpr u32 kSmEffect = 3, kSmTechniqueBase = 26, kSmDefineBase = 13;
constexpr u32 kSmTechLow = 1, kSmTechMediumDB = 4, kSmTechSunHigh = 7, kSmTechSunMediumDB = 9, kSmTechEdge = 10,
              kSmTechCopy = 11, kSmTechStencil = 12;
constexpr u32 kSmDefineShadowMask = 1, kSmDefineNewCascades = 4, kSmDefineLightmapShadows = 5;
// The same two defines of "lighting/deferredLight.fx".
constexpr u32 kSmLightingShadowMask = 9, kSmLightingNewCascades = 11;

constexpr u32 kSmFlagProjectedMask = 0x400, kSmFlagSunQuarterOff = 0x20000, kSmFlagSunStencilShadow = 0x40000,
              kSmFlagForward = 0x800000, kSmFlagShadows = 0x40, kSmFlagCascadeFade = 0x100000;
constexpr u32 kSmOptionForward = 0x20, kSmNoShadowMap = 0x40;
constexpr u32 kSmMaskFormat = 0;  // A8R8G8B8, as the lighting pass takes it
constexpr u32 kSmDynamicKind = 2;
constexpr u32 kSmRegisterMap = 150, kSmRegisterBlock = 152, kSmRegisterTarget = 239, kSmRegisterViewRay = 151;

// The defines a mask or forward set-up asks for: three of the filtering effect's own (the
// lighting effect has two of them) and global ones.
struct SmDefines {
  bool shadowMask = false, newCascades = false, lightmapShadows = false;
  GRD_DefineMask global;
};

void SmAdd(GRD_DefineMask& mask, RX3_GlobalDefine define) { mask |= RX3_GlobalDefineMasks[define]; }

// Columns 0..count-1 of m, each as one register: a row vector (p, 1) dotted with register i
// gives (p x m)[i].
void SmColumns(const mth::Matrix44& m, u32 count, f32* out) {
  for (u32 c = 0; c < count; ++c)
    for (u32 r = 0; r < 4; ++r) out[4 * c + r] = m.m[r][c];
}

bool SmDeviceCapability1() {
  const GRD_Device* device = GRD_GetDevice();
  return device && device->IsFeatureBit1();
}

// Vertex c239: the current colour target's last pixel (its depth target without one).
void SmUploadTargetSize(RX3_Renderer& renderer, GRD_Device& device) {
  const RX3_RenderContext* context = renderer.GetCurrentContext();
  const RX3_Texture* target = context ? (context->colorTargets[0] ? context->colorTargets[0] : context->depthTarget)
                                      : nullptr;
  u32 width = 0, height = 0;
  if (target) {
    width = target->GetWidth();
    height = target->GetHeight();
  } else {
    RX3_GetMainViewportSize(&width, &height);
  }
  const f32 size[4] = {static_cast<f32>(width) - 1.0f, static_cast<f32>(height) - 1.0f, 0.0f, 0.0f};
  device.SetVertexShaderConstants(kSmRegisterTarget, size, 1);
}

void SmUploadMapSize(GRD_Device& device, const RX3_ShadowMap& map) {
  const f32 w = map.m_Width ? map.m_Width : 1.0f, h = map.m_Height ? map.m_Height : 1.0f;
  const f32 size[4] = {w, h, 1.0f / w, 1.0f / h};
  device.SetPixelShaderConstants(kSmRegisterMap, size, 1);
}

// The local light's constants and textures: c150, vertex c239, the block at c152 (view space
// to the map's texture space, then the filter offsets), the projected mask at stage 9, the
// scene depth and the map at stage 12.
void SmLocalSet(RX3_DeferredPipeline& pipeline, RX3_Light& light, const mth::Matrix44& viewToWorld,
                RX3_ShadowMap& map, SmDefines& defines) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  if (!device) return;
  SmUploadMapSize(*device, map);
  SmUploadTargetSize(*renderer, *device);
  const RX3_ShadowViewport& viewport = map.m_Viewports[0];
  mth::Matrix44 toClip, toTexture;
  toClip.Mul4x4(viewToWorld, viewport.viewProjection);
  toTexture.Mul4x4(toClip, viewport.texture);
  f32 block[20];
  SmColumns(toTexture, 4, block);
  const f32 w = map.m_Width ? map.m_Width : 1.0f;
  const bool colourDepth = (map.m_Flags & RX3_ShadowMap::kFlagFloat) != 0;
  const f32 offsets[4] = {colourDepth ? 1.0f / w : 2.0f / w, colourDepth ? 1.0f / w : 0.0f, colourDepth ? 0.0f : -1.0f / w,
                          0.0f};
  for (u32 i = 0; i < 4; ++i) block[16 + i] = offsets[i];
  device->SetPixelShaderConstants(kSmRegisterBlock, block, 5);
  if ((light.GetLightFlags() & kSmFlagProjectedMask) && light.GetProjectedTexture()) {
    renderer->BindTextureWithSampler(9, light.GetProjectedTexture(), 1);
    defines.shadowMask = true;
  }
  pipeline.BindDepthTexture(0);
  renderer->BindTextureWithSampler(12, map.CurrentTarget(), RX3_DeferredPipeline::GetShadowMapSamplerPreset());
}

// The sun's constants and textures: the cascade block at c152 (or, with cascade mode 1, the
// bounded-sphere cascades' own 13 registers there and SUN_SHADOW_NEW_CASCADES), the fade and
// viewport defines, c150, vertex c239, SOFT_PCF without capability 1, the scene depth when
// asked and the map at stage 12.
void SmSunSet(RX3_DeferredPipeline& pipeline, RX3_Light& light, const mth::Matrix44& viewToWorld, RX3_ShadowMap& map,
              bool filterHigh, bool bindDepth, SmDefines& defines) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  if (!device) return;
  const RX3_Light::pt_Sun* sun = light.GetSunRecord();
  if (sun && sun->cascadeMode == 1) {
    // the bounded-sphere cascades bring their own block
    defines.newCascades = true;
    if (map.m_SunConstants)
      device->SetPixelShaderConstants(kSmRegisterBlock, &map.m_SunConstants[0][0], RX3_ShadowMap::kSunConstantRegisters);
  } else {
    f32 block[48] = {};
    mth::Matrix44 toLight;
    toLight.Mul4x4(viewToWorld, map.m_View);
    SmColumns(toLight, 3, block);
    for (u32 i = 0; i < 4; ++i) {
      const RX3_ShadowViewport& viewport = map.m_Viewports[i];
      // c155-c156 the scale pairs, c157-c158 the offset pairs, c160-c161 the filter pairs
      block[12 + 2 * i] = viewport.viewToTexture[0];
      block[13 + 2 * i] = viewport.viewToTexture[1];
      block[20 + 2 * i] = viewport.viewToTexture[2];
      block[21 + 2 * i] = viewport.viewToTexture[3];
      block[32 + 2 * i] = viewport.filterScale[0];
      block[33 + 2 * i] = viewport.filterScale[1];
    }
    for (u32 i = 0; i < 4; ++i) block[28 + i] = map.m_CascadeSplits[i];  // c159
    const f32 w = map.m_Width ? map.m_Width : 1.0f, h = map.m_Height ? map.m_Height : 1.0f;
    if (!ProjectRecord::IsCurrent(1)) {
      block[40] = 2.0f / w;
      block[41] = 2.0f / h;
      block[42] = filterHigh ? 0.5f / w : 0.0f;
      block[43] = filterHigh ? 0.5f / h : 0.0f;
    }
    block[46] = -1.0f / w;
    block[47] = -1.0f / h;
    device->SetPixelShaderConstants(kSmRegisterBlock, block, 12);
  }
  if (light.GetLightFlags() & kSmFlagCascadeFade) SmAdd(defines.global, RX3_kCascadedViewportFade);
  const u32 viewports = map.GetViewportCount();
  if (viewports == 2) SmAdd(defines.global, RX3_kSunShadow2Viewports);
  if (viewports == 3) SmAdd(defines.global, RX3_kSunShadow3Viewports);
  SmUploadMapSize(*device, map);
  SmUploadTargetSize(*renderer, *device);
  if (!SmDeviceCapability1()) SmAdd(defines.global, RX3_kSoftPcf);
  if (bindDepth) pipeline.BindDepthTexture(0);
  renderer->BindTextureWithSampler(12, map.CurrentTarget(), RX3_DeferredPipeline::GetShadowMapSamplerPreset());
}

// The forward path's constants, textures and defines.
SmDefines SmForwardSet(RX3_DeferredPipeline& pipeline, RX3_Light& light, const mth::Matrix44& viewToWorld,
                       RX3_ShadowMap& map) {
  SmDefines defines;
  SmAdd(defines.global, RX3_kUseShadowForward);
  const bool colourDepth = (map.m_Flags & RX3_ShadowMap::kFlagFloat) != 0;
  if (light.GetType() == RX3_Light::kTypeSun)
    SmSunSet(pipeline, light, viewToWorld, map, colourDepth, false, defines);
  else
    SmLocalSet(pipeline, light, viewToWorld, map, defines);
  return defines;
}

RX3_Light* SmRendererSun() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  return renderer ? renderer->GetSunLight() : nullptr;
}

// A slot the light holds or was just given: its projection (computed anew for a new slot)
// and each viewport's matrices.
void SmUpdateSlot(RX3_ShadowMap& slot, RX3_Light& light, bool fresh) {
  if (fresh || !(slot.m_Flags & RX3_ShadowMap::kFlagProjected)) slot.ComputeProjection(light);
  RX3_DeferredPipeline* pipeline = RX3_GetDeferredPipeline();
  mth::Matrix44 view, projection;
  for (u32 v = 0; v < slot.GetViewportCount(); ++v) {
    if (pipeline) pipeline->SetupShadowViewport(&slot, v, view, projection);
    else RX3_SetupShadowViewport(slot, v, view, projection);
  }
}

// Sends the current render context again even when it counts as applied: a pop re-applies
// nothing, so the device may still draw into the target of the context popped.
void SmReapply(RX3_Renderer& renderer) {
  renderer.GetContext();
  renderer.ApplyContext();
}

// A screen-size context copy drawing into one colour target (and the depth target as it is
// unless dropped).
RX3_RenderContext* SmPushTarget(RX3_Renderer& renderer, RX3_Texture* target, bool dropDepth) {
  RX3_RenderContext* context = renderer.PushContextCopy();
  if (context) {
    context->SetColorTarget(0, target, 0, 0);
    for (u32 i = 1; i < 4; ++i) context->SetColorTarget(i, nullptr, 0, 0);
    if (dropDepth) context->SetDepthTarget(nullptr);
  }
  renderer.ApplyContext();
  return context;
}

}  // namespace

void RX3_ShadowMaskMiniSize(u32 width, u32 height, u32* miniWidth, u32* miniHeight) {
  auto side = [](u32 size) {
    const u32 quarter = ((size / 4) + 15) & ~15u;
    return quarter ? quarter : 1u;
  };
  *miniWidth = side(width);
  *miniHeight = side(height);
}

u32 RX3_DeferredPipeline::GetShadowMapSamplerPreset() {
  const GRD_Device* device = GRD_GetDevice();
  return device && device->IsFeatureBit1() && device->IsFeatureBit2() ? 13 : 0;
}

bool RX3_DeferredPipeline::GetLightShadowMap(RX3_Light& light, RX3_ShadowMap** slotOut) {
  RX3_ShadowMap* slot = light.mpt_DynamicShadowMap;
  if (light.mu8_ShadowMode == 1 && light.mpt_StaticShadowMap) slot = light.mpt_StaticShadowMap;
  if (slot) {
    SmUpdateSlot(*slot, light, false);
    *slotOut = slot;
    return true;
  }
  const u8 type = light.GetType();
  if (m_ShadowMapPool) {
    if (type == RX3_Light::kTypeSpot || type == RX3_Light::kTypeBox)
      slot = m_ShadowMapPool->Acquire(kSmDynamicKind, false, &light);
    else if (type == RX3_Light::kTypeSun && &light == SmRendererSun())
      slot = m_ShadowMapPool->Acquire(RX3_ShadowMap::kLevelSun, false, &light);
  }
  if (slot) SmUpdateSlot(*slot, light, true);
  *slotOut = slot;
  return false;
}

RX3_Texture* RX3_DeferredPipeline::ComputeShadowMask(RX3_Light& light, const mth::Matrix44& viewToWorld,
                                                     const RX3_Rect& rect, GRD_DefineMask* definesOut) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  if (!device) return nullptr;
  RX3_ShadowMap* map = nullptr;
  GetLightShadowMap(light, &map);
  if (!map) {
    m_Flags |= kSmNoShadowMap;
    return nullptr;
  }
  const bool cascaded = map->GetLevel() == RX3_ShadowMap::kLevelSun;
  const bool forward = !cascaded && ((m_Flags & kSmOptionForward) || (light.GetLightFlags() & kSmFlagForward));
  u32 screenWidth = 0, screenHeight = 0;
  RX3_GetMainViewportSize(&screenWidth, &screenHeight);
  const f32 w = map->m_Width ? map->m_Width : 1.0f;
  const f32 h = cascaded ? w : (map->m_Height ? map->m_Height : 1.0f);
  const f32 halfTexels[4] = {0.5f / w, 0.5f / h, screenWidth ? 0.5f / static_cast<f32>(screenWidth) : 0.0f,
                             screenHeight ? 0.5f / static_cast<f32>(screenHeight) : 0.0f};
  device->SetVertexShaderConstants(0, halfTexels, 1);
  RX3_Texture* answer = nullptr;
  if (forward) {
    answer = map->CurrentTarget();
    if (definesOut) SetupForwardShadow(light, viewToWorld, *map, definesOut);
  } else {
    RenderShadowMaskPass(light, viewToWorld, rect, *map);
    answer = m_SunShadowTarget;
  }
  UploadPositionReconstruction();
  SmReapply(*renderer);
  return answer;
}

void RX3_DeferredPipeline::SetupForwardShadow(RX3_Light& light, const mth::Matrix44& viewToWorld,
                                              RX3_ShadowMap& shadowMap, GRD_DefineMask* definesOut) {
  const SmDefines defines = SmForwardSet(*this, light, viewToWorld, shadowMap);
  if (!definesOut) return;
  // The filtering effect's own defines become the lighting effect's defines of that name.
  *definesOut |= defines.global;
  if (defines.shadowMask) *definesOut |= m_LightingDefines[kSmLightingShadowMask];
  if (defines.newCascades) *definesOut |= m_LightingDefines[kSmLightingNewCascades];
}

void RX3_DeferredPipeline::RenderShadowMaskPass(RX3_Light& light, const mth::Matrix44& viewToWorld,
                                                const RX3_Rect& rect, RX3_ShadowMap& shadowMap) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  if (!device) return;
  // A view without a current sun has no mask target yet: it is taken here as the lighting
  // pass takes it, and the lighting pass gives it back.
  if (!m_SunShadowTarget) {
    const u32 samples = renderer->GetMsaaSampleCount();
    const u32 sampleFlags = samples == 2 ? 0x100 : samples == 4 ? 0x200 : 0;
    AcquireScreenTarget("RenderTargetID_DS2LightingShadow", kSmMaskFormat, 0x10000 | sampleFlags, &m_SunShadowTarget);
  }
  const u32 lightFlags = light.GetLightFlags();
  const bool sun = light.GetType() == RX3_Light::kTypeSun;
  const bool colourDepth = (shadowMap.m_Flags & RX3_ShadowMap::kFlagFloat) != 0;
  BindDepthTexture(0);
  u32 technique = colourDepth ? kSmTechLow : kSmTechMediumDB;
  if (sun) technique = colourDepth ? kSmTechSunHigh : kSmTechSunMediumDB;
  RX3_RenderTargetPool* pool = renderer->GetRenderTargetPool();
  const bool quarter = sun && !(lightFlags & kSmFlagSunQuarterOff) && pool;
  renderer->SetCullMode(false, false);

  const u8 effect = m_LightingEffects[kSmEffect];
  auto filterMask = [this](const SmDefines& defines) {
    GRD_DefineMask mask = defines.global;
    if (defines.shadowMask) mask |= m_LightingDefines[kSmDefineBase + kSmDefineShadowMask];
    if (defines.newCascades) mask |= m_LightingDefines[kSmDefineBase + kSmDefineNewCascades];
    if (defines.lightmapShadows) mask |= m_LightingDefines[kSmDefineBase + kSmDefineLightmapShadows];
    return mask;
  };
  const bool lightmapped = light.mu8_Usage == 2 || light.mu8_Usage == 3;
  // The sun draw; inside the quarter-resolution steps without the scene depth and the
  // lightmap shadows.
  auto sunDraw = [&](bool inside) {
    SmDefines defines;
    SmSunSet(*this, light, viewToWorld, shadowMap, technique == kSmTechSunHigh, !inside, defines);
    renderer->SetBlendPreset(0);
    if (lightmapped && !inside) {
      defines.lightmapShadows = true;
      renderer->BindTextureWithSampler(14, m_Albedo, 0);
    }
    device->BindShaderVariant(effect, m_LightingTechniques[kSmTechniqueBase + technique], GRD_DefineMask(),
                              filterMask(defines));
    RX3_DrawRectQuad(rect);
  };

  if (quarter) {
    // The sun at a quarter of the resolution, its edges found there, copied up, and the
    // edge pixels marked in stencil bit 1 for the full-resolution filter.
    const f32 maskWidth = m_SunShadowTarget && m_SunShadowTarget->GetWidth() ? m_SunShadowTarget->GetWidth() : 1.0f;
    const f32 maskHeight =
        m_SunShadowTarget && m_SunShadowTarget->GetHeight() ? m_SunShadowTarget->GetHeight() : 1.0f;
    u32 w4 = 0, h4 = 0;
    RX3_ShadowMaskMiniSize(static_cast<u32>(maskWidth), static_cast<u32>(maskHeight), &w4, &h4);
    RX3_Texture* miniShadow = pool->Acquire("Sun mini shadow", 0, w4, h4, kSmMaskFormat, 0, nullptr, 0, 1, 1, 0);
    RX3_Texture* miniStencil = pool->Acquire("Sun mini stencil", 0, w4, h4, kSmMaskFormat, 0, nullptr, 0, 1, 1, 0);
    SmPushTarget(*renderer, miniShadow, true);
    renderer->SetDepthStencilPreset(0, 0);
    sunDraw(true);
    renderer->PopContext();

    SmDefines stepDefines;
    if (lightmapped) {
      stepDefines.lightmapShadows = true;
      renderer->BindTextureWithSampler(14, m_Albedo, 0);
    }
    const GRD_DefineMask stepMask = filterMask(stepDefines);
    const f32 fw4 = static_cast<f32>(w4), fh4 = static_cast<f32>(h4);

    SmPushTarget(*renderer, miniStencil, true);
    renderer->BindTextureWithSampler(0, miniShadow, 0);
    const f32 edge[4] = {1.0f / fw4, 1.0f / fh4, 0.5f / fw4, 0.5f / fh4};
    device->SetVertexShaderConstants(kSmRegisterMap, edge, 1);
    device->BindShaderVariant(effect, m_LightingTechniques[kSmTechniqueBase + kSmTechEdge], GRD_DefineMask(),
                              stepMask);
    RX3_DrawFullScreenQuad();
    renderer->PopContext();

    SmPushTarget(*renderer, m_SunShadowTarget, false);
    renderer->BindTextureWithSampler(0, miniShadow, 1);
    const f32 copy[4] = {1.0f / fw4, 1.0f / fh4, 0.5f / maskWidth, 0.5f / maskHeight};
    device->SetVertexShaderConstants(kSmRegisterMap, copy, 1);
    device->BindShaderVariant(effect, m_LightingTechniques[kSmTechniqueBase + kSmTechCopy], GRD_DefineMask(),
                              stepMask);
    renderer->SetDepthStencilPreset(0, 6);
    RX3_DrawFullScreenQuad();

    device->BindShaderVariant(effect, m_LightingTechniques[kSmTechniqueBase + kSmTechStencil], GRD_DefineMask(),
                              stepMask);
    renderer->SetDepthStencilPreset(0, 8);
    renderer->SetBlendPreset(20);
    renderer->BindTextureWithSampler(0, miniStencil, 1);
    RX3_DrawFullScreenQuad();
    renderer->SetBlendPreset(0);

    pool->Release(&miniShadow);
    pool->Release(&miniStencil);
  } else {
    SmPushTarget(*renderer, m_SunShadowTarget, false);
  }

  // Only pixels with stencil bits 0 and 1 set: the light's volume, the sun's mask or its
  // refined edges.
  renderer->SetDepthStencilPreset(0, 11);
  if (sun) {
    sunDraw(false);
  } else {
    SmDefines defines;
    renderer->SetBlendPreset(0);
    SmLocalSet(*this, light, viewToWorld, shadowMap, defines);
    device->BindShaderVariant(effect, m_LightingTechniques[kSmTechniqueBase + technique], GRD_DefineMask(),
                              filterMask(defines));
    RX3_DrawRectQuad(rect);
  }
  renderer->SetDepthStencilPreset(0, 0);
  if (quarter && !(lightFlags & kSmFlagSunStencilShadow)) renderer->DrawQuadWithShaderVariant(rect, true, false, false);
  renderer->PopContext();
}

void RX3_DeferredPipeline::PrepareViewSunShadow() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  if (!device) return;
  SmReapply(*renderer);
  ComputePositionReconstruction();
  const RX3_RenderContext* context = renderer->GetCurrentContext();
  m_ShadowCameraView = context && (context->flags & RX3_RenderContext::kViewProjectionSet) ? context->view
                                                                                         : renderer->GetViewMatrix();
  m_ShadowCameraInverse.Invert4x4(m_ShadowCameraView);
  device->SetWireframe(false);
  const mth::Matrix44 projection = renderer->GetProjectionMatrix();
  if (m_Collector) RenderShadowMaps(m_Collector->LightList);
  // The shadow viewports leave their matrices behind: the camera's again.
  renderer->UpdateViewMatrices(m_ShadowCameraView, projection);
  RX3_Light* sun = renderer->GetSunLight();
  if (!sun) return;
  if (!m_SunShadowTarget) {
    const u32 samples = renderer->GetMsaaSampleCount();
    const u32 sampleFlags = samples == 2 ? 0x100 : samples == 4 ? 0x200 : 0;
    AcquireScreenTarget("RenderTargetID_DS2LightingShadow", kSmMaskFormat, 0x10000 | sampleFlags, &m_SunShadowTarget);
  }
  SmReapply(*renderer);
  BindNormalTexture(0);
  BindDepthTexture(0);
  const mth::Vector3 axis = sun->GetWorldMatrix().GetRow(1);
  const mth::Matrix44& v = m_ShadowCameraView;
  const mth::Vector3 direction = {axis.x * v.m[0][0] + axis.y * v.m[1][0] + axis.z * v.m[2][0],
                                  axis.x * v.m[0][1] + axis.y * v.m[1][1] + axis.z * v.m[2][1],
                                  axis.x * v.m[0][2] + axis.y * v.m[1][2] + axis.z * v.m[2][2]};
  const RX3_Rect full{0.0f, 0.0f, 1.0f, 1.0f};
  MarkSunStencil(full, direction, *sun);
  // A sun that casts no shadow has no map to mask with.
  if (sun->GetLightFlags() & kSmFlagShadows) ComputeShadowMask(*sun, m_ShadowCameraInverse, full, nullptr);
}

void RX3_DeferredPipeline::SetupForwardSunShadow(u32 vertexOr[2], u32 pixelOr[2]) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer) return;
  RX3_Light* sun = renderer->GetSunLight();
  constexpr u32 kBoth = kSmFlagShadows | kSmFlagForward;
  RX3_ShadowMap* map = nullptr;
  // A sun that could get no map is drawn as without the forward shadow.
  if (renderer->GetRenderMode() == 1 && sun && (sun->GetLightFlags() & kBoth) == kBoth)
    GetLightShadowMap(*sun, &map);
  if (!map) {
    renderer->BindTextureWithSampler(12, m_SunShadowTarget, 1);
    return;
  }
  GRD_DefineMask vertex, pixel;
  mth::Matrix44 viewToWorld;
  viewToWorld.InvertAffine(renderer->GetViewMatrix());
  // Material shaders know only the global defines of the forward path.
  pixel |= SmForwardSet(*this, *sun, viewToWorld, *map).global;
  for (RX3_GlobalDefine define : {RX3_kUseShadowForward, RX3_kUseSunShadow, RX3_kUseSun}) {
    SmAdd(vertex, define);
    SmAdd(pixel, define);
  }
  if (!SmDeviceCapability1()) SmAdd(pixel, RX3_kSoftPcf);
  if (sun->GetLightFlags() & kSmFlagCascadeFade) SmAdd(pixel, RX3_kCascadedViewportFade);
  const u32 viewports = map->GetViewportCount();
  if (viewports == 2) SmAdd(pixel, RX3_kSunShadow2Viewports);
  if (viewports == 3) SmAdd(pixel, RX3_kSunShadow3Viewports);
  vertexOr[0] |= vertex.low;
  vertexOr[1] |= vertex.high;
  pixelOr[0] |= pixel.low;
  pixelOr[1] |= pixel.high;
  if (GRD_Device* device = renderer->GetDevice())
    device->SetPixelShaderConstants(kSmRegisterViewRay, m_PositionReconstruction, 1);
}
