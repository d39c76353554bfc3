/*
 * Drives the drawing of one view, from culling and light set-up through depth, G-buffer, lighting,
 * transparency and post effects to the UI. The constructor builds the passes and shared helpers,
 * and RenderFrame walks the collector's draw lists through them in a fixed order, taking either a
 * deferred or a forward path. The steps share m_Collector, m_SceneZero and the screen targets held
 * in member slots, so a step may read a target only between its acquire and its release. BeginView
 * has to run before RenderFrame, because it sets the UI permission and tone mapping that the frame
 * reads. Static tables map shader effects to flat technique and define arrays.
 */
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"

#include <algorithm>
#include <new>

#include "contrib/rx3/sources/core/rx3_builtins.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_screenquads.h"
#include "contrib/rx3/sources/core/rx3_settings.h"
#include "contrib/rx3/sources/core/rx3_viewrecord.h"
#include "contrib/rx3/sources/lighting/rx3_shadowmappool.h"
#include "contrib/rx3/sources/materials/rx3_stringdisplay.h"
#include "contrib/rx3/sources/particles/rx3_particlemanager.h"
#include "contrib/rx3/sources/pipeline/rx3_lightshafts.h"
#include "contrib/rx3/sources/pipeline/rx3_passes.h"
#include "contrib/rx3/sources/pipeline/rx3_wisprenderhost.h"
#include "contrib/rx3/sources/postprocess/rx3_posteffectbloom.h"
#include "contrib/rx3/sources/postprocess/rx3_postprocesschain.h"
#include "contrib/rx3/sources/rendering2d/rx3_renderer2d.h"
#include "contrib/rx3/sources/rendering2d/videoplayer/rx3_videorenderer.h"
#include "contrib/rx3/sources/rx3_renderparams.h"
#include "contrib/rx3/sources/textures/rx3_rendertargetpool.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/rx3_texturetable.h"
#include "contrib/rx3/sources/visibility/rx3_visibilitymanager.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "engine/base/memory/allocator.h"
#include "engine/grd/grd_device.h"

namespace {

// Set by the constructor and cleared by the destructor. It is null before the first pipeline
// exists, so callers of RX3_GetDeferredPipeline have to expect null.
RX3_DeferredPipeline* g_DeferredPipeline = nullptr;

// Pass indices in creation order.
enum : u32 {
  // These values index m_Passes. The accessors at the end of the file cast by them without a
  // check, so the constructor must store the matching pass type under each value.
  kPipeGBuffer,
  kPipeFinalShading,
  kPipeZColor,
  kPipeZPrepass,
  kPipeShadowMap,
  kPipeGBufferDecal,
  kPipeCrackDirt,
  kPipeZColor2,
  kPipeTextureProjection,
  kPipeSmog,
  kPipeRefraction,
  kPipeTransparency,
  kPipeReflection,
  kPipeBloomObjects,
  kPipePostProcessMask,
  kPipeLensFlare,
};

// The order InitPasses initialises them in.
constexpr u32 kPipeInitOrder[] = {kPipeZColor,    kPipeZPrepass,     kPipeGBuffer,      kPipeFinalShading,
                                  kPipeCrackDirt, kPipeGBufferDecal, kPipeReflection,   kPipeSmog,
                                  kPipeRefraction, kPipeShadowMap,   kPipeZColor2,      kPipeTextureProjection,
                                  kPipeTransparency, kPipeLensFlare};

// Fog-record flag of the smog switch.
constexpr u32 kPipeSmogOn = 0x20;
// The renderer's render-state word bit that lets the full-screen fog step run.
constexpr u32 kPipeFogStepBit = 0x10;

// Lighting effects, in lookup order, with their techniques and defines.
struct PipeEffectTable {
  // Effect file name. A table row with no techniques or no defines holds a null pointer with a
  // count of 0, so the loops in InitLightingTechniques skip it without reading the pointer.
  const char* file;
  const char* const* techniques;
  u32 techniqueCount;
  const char* const* defines;
  u32 defineCount;
};
const char* const kPipeDeferredTechniques[] = {
    "tech_OmniLighting2D", "tech_SpotLighting2D",  "tech_BoxLightDir2D",   "tech_SunLight2D",
    "tech_SunStencil",     "tech_SphericEnvLight", "tech_BoxEnvLight",     "tech_InfiniEnvLight",
    "tech_EnvLightBatchs", "tech_SunStencilShadow", "tech_InitAmbientFromAlbedo", "tech_2DLightmap"};
const char* const kPipeDeferredDefines[] = {
    "FAKE_HDR_LUM",          "TONEMAP_ON_THE_FLY",         "USE_DIFFUSE",          "USE_SPECULAR",
    "USE_SELFILLUM",         "USE_AMBIANT_OCCLUSION",      "DISABLE_NORMAL_ATTENUATION",
    "NORMAL_ATTENUATION_INTENSITY", "LIGHT_EMIT_SHADOWS",  "USE_SHADOW_MASK",      "DISPLAY_CASCADE_COLOR",
    "SUN_SHADOW_NEW_CASCADES", "SHADOW_USE_DIST_ATTENUATION"};
const char* const kPipeEnvironmentTechniques[] = {"tech_EnvFilter", "tech_EnvCopy", "tech_EnvBlend2", "tech_EnvBlend3"};
const char* const kPipeOcclusionTechniques[] = {
    "tech_ComputePosFromZ", "tech_AmbientOcclusion", "tech_AmbientOcclusion8", "tech_AmbientOcclusion16",
    "tech_AmbientOcclBlur", "tech_AmbientApply",     "tech_AmbientStatic",     "tech_AmbientOcclEdge",
    "tech_AmbientOcclStencil", "tech_AmbientOcclCopy"};
const char* const kPipeShadowTechniques[] = {
    "tech_Shadow_FilteringNone",       "tech_Shadow_FilteringLow",      "tech_Shadow_FilteringHigh",
    "tech_Shadow_FilteringNoneDB",     "tech_Shadow_FilteringMediumDB", "tech_SunShadow_FilteringNone",
    "tech_SunShadow_FilteringLow",     "tech_SunShadow_FilteringHigh",  "tech_SunShadow_FilteringNoneDB",
    "tech_SunShadow_FilteringMediumDB", "tech_SunLR_Edge",              "tech_SunLR_Copy",
    "tech_SunLR_Stencil"};
const char* const kPipeShadowDefines[] = {"USE_SHADOW_COLOR",      "USE_SHADOW_MASK",         "USE_ATI_FETCH4",
                                          "DISPLAY_CASCADE_COLOR", "SUN_SHADOW_NEW_CASCADES", "USE_LIGHTMAP_SHADOWS"};
const char* const kPipeShaftTechniques[] = {"tech_Shaft", "tech_ZBufResize", "tech_ShaftBlur"};
const char* const kPipeShaftDefines[] = {"NO_SHAPE", "NO_MODUL", "BOX_LIGHT"};
const char* const kPipeFogTechniques[] = {"tech_Fog_Smog"};
const char* const kPipeProjectionDefines[] = {"USE_NORMAL_ATTENUATION", "USE_LIGHT_ATTENUATION"};

// The row order and the counts fix where names land in the flat arrays: 12 + 4 + 10 + 13 + 3 + 1 =
// 43 techniques and 13 + 6 + 3 + 2 = 24 defines. Adding a row or a name shifts everything behind
// it, so the index constants below must change with it. The counts are typed by hand and must
// match the lengths of the arrays above.
const PipeEffectTable kPipeLightingTables[RX3_DeferredPipeline::kLightingEffects] = {
    {"lighting/deferredLight.fx", kPipeDeferredTechniques, 12, kPipeDeferredDefines, 13},
    {"lighting/environmentLight.fx", kPipeEnvironmentTechniques, 4, nullptr, 0},
    {"lighting/ambientOcclusion.fx", kPipeOcclusionTechniques, 10, nullptr, 0},
    {"lighting/shadowFiltering.fx", kPipeShadowTechniques, 13, kPipeShadowDefines, 6},
    {"lighting/lightShaft.fx", kPipeShaftTechniques, 3, kPipeShaftDefines, 3},
    {"core/fog.fx", kPipeFogTechniques, 1, nullptr, 0},
    {"core/textureProjection.fx", nullptr, 0, kPipeProjectionDefines, 2},
};
// Row number in kPipeLightingTables, used for m_LightingEffects, while the technique constants
// index the flat m_LightingTechniques. The two index spaces must not be mixed.
constexpr u32 kPipeFogTable = 5;
constexpr u32 kPipeFogTechnique = 42;  // after the 12 + 4 + 10 + 13 + 3 techniques before it
constexpr u32 kPipeOcclusionTable = 2;
constexpr u32 kPipeOcclusionFirstTechnique = 16;  // after the 12 + 4 techniques before them
constexpr u32 kPipeShaftTable = 4;
constexpr u32 kPipeShaftFirstTechnique = 39;  // after the 12 + 4 + 10 + 13 techniques before them
constexpr u32 kPipeShaftFirstDefine = 19;      // after the 13 + 6 defines before them
// The global shadow defines copied into the pipeline.
const char* const kPipeGlobalShadowDefines[] = {"ENABLE_CASCADED_VIEWPORT_FADE", "SUN_SHADOW_2_VIEWPORTS",
                                                "SUN_SHADOW_3_VIEWPORTS",        "SOFT_PCF",
                                                "USE_VSM",                       "USE_SHADOW_FORWARD"};

// 19 names; m_HdrTechniques uses the same order, so code that picks a technique by number depends
// on it.
const char* const kPipeHdrTechniques[] = {
    "tech_FinalShading",         "tech_DownSample4x4",      "tech_DownSample2x2",         "tech_DownSampleLuminance",
    "tech_DownSampleLuminanceInit", "tech_DownSampleLuminance1x1", "tech_BrightPassFilter", "tech_CalculateAdaptedLum",
    "tech_GaussBlur5x5",         "tech_Bloom",              "tech_Star",                  "tech_MergeTex1",
    "tech_MergeTex2",            "tech_MergeTex3",          "tech_MergeTex4",             "tech_MergeTex5",
    "tech_MergeTex6",            "tech_MergeTex7",          "tech_MergeTex8"};

bool PipeMsaaOn(const RX3_Renderer& renderer) { return renderer.GetMsaaSampleCount() != 0; }

// True when either of the two view bits 0x40 and 0x80 is set. With no current view record the
// answer is false, which treats the view as a normal one.
bool PipeSecondaryOutput(const RX3_Renderer& renderer) {
  const RenderViewRecord* view = renderer.GetCurrentViewRecord();
  return view && (view->flags & 0xC0) != 0;
}

}  // namespace

RX3_DeferredPipeline* RX3_GetDeferredPipeline() { return g_DeferredPipeline; }

void RX3_GetScreenTexCoordTransform(f32 out[4], bool wholeTexel) {
  u32 width = 0, height = 0;
  RX3_GetMainViewportSize(&width, &height);
  const f32 k = wholeTexel ? 1.0f : 0.5f;
  out[0] = 0.5f;
  out[1] = -0.5f;
  // A width or height of 0 drops the texel shift instead of dividing by zero.
  out[2] = 0.5f + (width ? k / static_cast<f32>(width) : 0.0f);
  out[3] = 0.5f + (height ? k / static_cast<f32>(height) : 0.0f);
}

// ---- construction ----

RX3_DeferredPipeline::RX3_DeferredPipeline() {
  // 1. Collectors, cleared words, shadow-caster collectors; the library's pointer.
  m_MainCollector = new RX3_RenderListCollector();
  m_EnvironmentCollector = new RX3_RenderListCollector();
  for (RX3_ShadowCasterCollector*& collector : m_ShadowCollectors) collector = new RX3_ShadowCasterCollector();
  // Marks the slots as unresolved, so a getter called before InitLightingTechniques returns
  // kNoTechnique and not a stale number.
  std::fill(std::begin(m_LightingTechniques), std::end(m_LightingTechniques), kNoTechnique);
  std::fill(std::begin(m_HdrTechniques), std::end(m_HdrTechniques), kNoTechnique);
  m_Flags = 0;
  // Published before the passes, meshes and post chain below are made, so code run by their
  // constructors can already reach this object. At that point m_Passes is still being filled, and
  // such code must not ask for a pass that comes later.
  g_DeferredPipeline = this;
  // 2. The capability word.
  m_Capability = GetShadowMapSamplerPreset();
  // 3. The passes in their fixed order (the shadow-map pass is 16-byte aligned by its type).
  m_Passes[kPipeGBuffer] = new RX3_GBufferPass();
  m_Passes[kPipeFinalShading] = new RX3_FinalShadingPass();
  m_Passes[kPipeZColor] = new RX3_ZColorPass();
  m_Passes[kPipeZPrepass] = new RX3_ZPrepass();
  m_Passes[kPipeShadowMap] = new RX3_ShadowMapPass();
  m_Passes[kPipeGBufferDecal] = new RX3_GBufferDecalPass();
  m_Passes[kPipeCrackDirt] = new RX3_CrackDirtPass();
  m_Passes[kPipeZColor2] = new RX3_ZColor2Pass();
  m_Passes[kPipeTextureProjection] = new RX3_TextureProjectionPass();
  m_Passes[kPipeSmog] = new RX3_SmogPass();
  m_Passes[kPipeRefraction] = new RX3_RefractionPass();
  m_Passes[kPipeTransparency] = new RX3_TransparencyPass();
  m_Passes[kPipeReflection] = new RX3_ReflectionPass();
  m_Passes[kPipeBloomObjects] = new RX3_BloomObjectsPass();
  m_Passes[kPipePostProcessMask] = new RX3_PostProcessMaskPass();
  m_Passes[kPipeLensFlare] = new RX3_LensFlarePass();
  // After an empty slot, the video renderer and the UI render host.
  m_VideoRenderer = new RX3_VideoRenderer();
  m_WispHost = new RX3_WispRenderHost();
  // 4. Light volumes and the light shafts' meshes and objects; 5. the post chain.
  CreateLightVolumes();
  RX3_CreateShaftResources();
  m_PostChain = new RX3_PostProcessChain();
  m_ShadowMapPool = new RX3_ShadowMapPool();
  // 6.
  m_CurrentShadowLight = 0;
  // Comes last because it walks m_Passes and the UI host's pass, which must all have been
  // constructed by now.
  InitPasses();
}

// Gives targets back to the pool and frees the helpers first, then deletes the passes, then the
// collectors. The renderer must still hold its target pool here, otherwise ReleaseTarget can clear
// the slots but has nowhere to return the textures.
RX3_DeferredPipeline::~RX3_DeferredPipeline() {
  delete m_ShadowMapPool;  // its slots' targets back to the pool, their lights without them
  m_ShadowMapPool = nullptr;
  ReleaseShaderResources();
  ReleaseGBufferTargets();
  ReleaseTarget(&m_LightParam);
  ReleaseTarget(&m_Albedo);
  ReleaseTarget(&m_PerViewTarget3);
  ReleaseTarget(&m_PerViewTarget4);
  ReleaseTarget(&m_CopyTarget);
  ReleaseTarget(&m_ShaftTarget);
  ReleaseTarget(&m_ShaftDepth);
  RX3_ReleaseShaftResources();
  ReleaseLightVolumes();
  delete m_PostChain;
  delete m_VideoRenderer;
  m_VideoRenderer = nullptr;
  delete m_WispHost;
  m_WispHost = nullptr;
  for (RX3_NamedPass*& pass : m_Passes) {
    // The renderer keeps a plain pointer to its current pass. If that is the pass about to be
    // deleted, the base pass takes its place, so the renderer is not left pointing at freed
    // memory. The renderer is looked up inside the loop and may be null during shutdown.
    if (RX3_Renderer* renderer = RX3_Renderer::Get())
      if (renderer->GetCurrentPass() == pass) renderer->SetCurrentPass(renderer->GetBasePass());
    delete pass;
    pass = nullptr;
  }
  // Counts down to 0 with an unsigned index: the test reads i before the decrement, so the body
  // sees kShadowCollectors - 1 first and 0 last. Collectors thus go in the reverse order of their
  // creation.
  for (u32 i = kShadowCollectors; i-- > 0;) delete m_ShadowCollectors[i];
  delete m_EnvironmentCollector;
  delete m_MainCollector;
  // Another pipeline may have been constructed in the meantime and taken over the global pointer.
  // In that case it stays untouched.
  if (g_DeferredPipeline == this) g_DeferredPipeline = nullptr;
}

void RX3_DeferredPipeline::InitPasses() {
  // Starts the name list afresh, so a second call overwrites the names instead of running past the
  // end of m_InitNames.
  m_InitCount = 0;
  for (u32 index : kPipeInitOrder) {
    RX3_NamedPass* pass = m_Passes[index];
    m_InitNames[m_InitCount++] = pass->GetName();
    // Init is skipped for a pass that already had it, while InitShaders runs on each call; calling
    // InitPasses again therefore refreshes the shaders alone. Passes absent from kPipeInitOrder,
    // the bloom-object and post-process-mask ones, get neither call here.
    if (!pass->IsInitialised()) pass->Init();
    pass->InitShaders();
  }
  if (m_WispHost) {
    RX3_Pass& pass = m_WispHost->GetPass();
    // The 15th name after the 14 of kPipeInitOrder, so m_InitNames must have room for at least 15.
    m_InitNames[m_InitCount++] = "UIRenderHost";
    if (!pass.IsInitialised()) pass.Init();
    pass.InitShaders();
  }
}

void RX3_DeferredPipeline::CreateDefaultTextures() {
  static const u32 kColours[2] = {0xff8080ffu, 0x000000ffu};
  for (u32 i = 0; i < 2; ++i) {
    // Slots that already hold a texture are kept, so the method can be called again and fills just
    // the gaps, including a slot whose creation failed earlier.
    if (m_DefaultTextures[i]) continue;
    m_DefaultTextures[i] = RX3_CreateSolidTexture(8, 8, 0, RX3_kDimPlain, kColours[i], 1);
    if (m_DefaultTextures[i]) m_DefaultTextures[i]->UploadSourceData();
  }
  // Four words, zeroed by the trailing parentheses. The nothrow form leaves m_LightingRecord null
  // when memory runs out, and the next call then tries again.
  if (!m_LightingRecord) m_LightingRecord = new (std::nothrow) u32[4]();
}

// Undoes CreateDefaultTextures. The slots and the record are set to null, so that method can
// create them anew afterwards, and a second release finds nothing to do.
void RX3_DeferredPipeline::ReleaseShaderResources() {
  for (RX3_Texture*& texture : m_DefaultTextures) {
    if (texture) texture->Release(false);
    texture = nullptr;
  }
  // Has to be cast back to the u32 type it was allocated with, because delete[] needs the real
  // element type. A null record is accepted.
  delete[] static_cast<u32*>(m_LightingRecord);
  m_LightingRecord = nullptr;
}

// Resolves the names in kPipeLightingTables into the flat technique and define arrays. It needs
// m_ShadowMapPool, which the constructor has made by then.
void RX3_DeferredPipeline::InitLightingTechniques() {
  m_ShadowMapPool->Init();
  u32 technique = 0, define = 0;
  for (u32 e = 0; e < kLightingEffects; ++e) {
    const PipeEffectTable& table = kPipeLightingTables[e];
    const GRD_EffectID effect(table.file);
    m_LightingEffects[e] = effect;
    const bool known = m_LightingEffects[e] != kNoEffect;
    // The technique counter moves on even when the effect is unknown, which keeps the fixed
    // offsets valid. If the second effect is not found, slots 12 to 15 get kNoTechnique and the
    // ambient-occlusion techniques still begin at slot 16.
    for (u32 t = 0; t < table.techniqueCount; ++t, ++technique)
      m_LightingTechniques[technique] = known ? static_cast<u8>(GRD_TechniqueID(effect, table.techniques[t]))
                                              : kNoTechnique;
    for (u32 d = 0; d < table.defineCount; ++d, ++define)
      m_LightingDefines[define] = known ? GRD_DefineMask(effect, table.defines[d]) : GRD_DefineMask();
  }
  // These six masks are looked up in the global define set and not in one effect, so they are
  // resolved once here and kept apart from m_LightingDefines.
  const GRD_EffectID global(GRD_EffectID::kGlobalOnly);
  for (u32 i = 0; i < 6; ++i) m_ShadowDefines[i] = GRD_DefineMask(global, kPipeGlobalShadowDefines[i]);
}

void RX3_DeferredPipeline::InitHdrTechniques() {
  // Resolved once. While the effect has not been found, m_HdrEffect stays at kNoEffect and each
  // call repeats the lookup.
  if (m_HdrEffect != kNoEffect) return;
  const GRD_EffectID effect("postprocess/hdr_Rendering.fx");
  m_HdrEffect = effect;
  for (u32 i = 0; i < sizeof(kPipeHdrTechniques) / sizeof(kPipeHdrTechniques[0]); ++i)
    m_HdrTechniques[i] = GRD_TechniqueID(effect, kPipeHdrTechniques[i]);
  // Identity list, 0 to 7.
  for (u16 i = 0; i < 8; ++i) m_HdrIndices[i] = i;
}

// ---- targets ----

void RX3_DeferredPipeline::ReleaseTarget(RX3_Texture** slot) {
  // An empty slot is a no-op, so callers can release targets that were not acquired in this view.
  // The slot's address is passed because the pool and this method both work on the caller's
  // pointer, which is null on return.
  if (!*slot) return;
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (renderer && renderer->GetRenderTargetPool()) renderer->GetRenderTargetPool()->Release(slot);
  *slot = nullptr;
}

RX3_Texture* RX3_DeferredPipeline::AcquireScreenTarget(const char* label, u32 format, u32 flags, RX3_Texture** slot) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_RenderTargetPool* pool = renderer ? renderer->GetRenderTargetPool() : nullptr;
  if (!pool) return nullptr;
  // Whatever the slot still holds goes back to the pool first, so acquiring a target again for a
  // new view does not lose the old one. Without a pool the method returns earlier and leaves the
  // slot as it was.
  if (*slot) pool->Release(slot);
  u32 width = 0, height = 0;
  RX3_GetMainViewportSize(&width, &height);
  *slot = pool->Acquire(label, 0, width, height, format, flags, nullptr, 0, 1, 1, 0);
  // May be null when the pool could not supply a target, so callers that draw into it have to test
  // the result.
  return *slot;
}

void RX3_DeferredPipeline::AcquireGBufferTargets() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer) return;
  // kFlagNormalFormat29 wins over kFlagNormalFormat0: with both set the format is 29, with the
  // second alone 0, with neither 3.
  const u32 normalFormat = (m_Flags & kFlagNormalFormat29) ? 29 : (m_Flags & kFlagNormalFormat0) ? 0 : 3;
  AcquireScreenTarget("RenderTargetID_GBufferNormalPosition", normalFormat, kTargetFlags, &m_NormalPosition);
  // Forward mode gets just the normal/position target above; m_LightParam and m_Albedo are not
  // acquired there, and FillGBuffer makes the same test before binding them.
  if (!renderer->IsForwardMode()) {
    const GRD_Device* device = renderer->GetDevice();
    const bool feature18 = device && device->IsFeatureBit18();
    // The || binds tighter than the ?:, so this reads as (feature18 or flag) ? 0 : 3. The device
    // feature therefore forces format 0 whatever the flags say, and also selects its own target
    // flags on the next line.
    const u32 format = feature18 || (m_Flags & kFlagNormalFormat0) ? 0 : 3;
    const u32 flags = feature18 ? kTargetFlagsFeature18 : kTargetFlags;
    AcquireScreenTarget("RenderTargetID_GBufferLightParam", format, flags, &m_LightParam);
    AcquireScreenTarget("RenderTargetID_GBufferAlbedoParam", format, flags, &m_Albedo);
    // The renderer gets a second pointer to this target. ReleaseViewTargets has to clear it when
    // the target goes back to the pool.
    renderer->SetLightParamTarget(m_LightParam);
  }
  // The precomputed-lighting target is the scene colour the view draws into.
  if (renderer->GetRenderFlags() & RX3_Renderer::kRenderNoViews) {
    // m_Precomputed is borrowed from the current context or from the renderer. It is not taken
    // from the pool here, so it must not be passed to ReleaseTarget.
    const RX3_RenderContext* context = renderer->GetCurrentContext();
    m_Precomputed = context ? context->colorTargets[0] : nullptr;
  } else if (PipeSecondaryOutput(*renderer) && renderer->GetCurrentContext()) {
    m_Precomputed = renderer->GetCurrentContext()->colorTargets[0];
  } else {
    m_Precomputed = renderer->GetMsaaColor();
  }
  // Comparing with the whole constant asks for all of its bits. ReleaseGBufferTargets makes the
  // same test.
  if ((m_Flags & kFlagLinearDepth) == kFlagLinearDepth)
    AcquireScreenTarget("RenderTargetID_linearZbuffer", 4, kTargetFlags, &m_LinearDepth);
  if (m_Flags & kFlagUnpacked) {
    AcquireScreenTarget("unpackXYNormalToFp16Texture", 4, kTargetFlags, &m_Unpacked[0]);
    AcquireScreenTarget("unpackZNormalAndLinearizeDepthToFp16Texture", 4, kTargetFlags, &m_Unpacked[1]);
  }
}

// The flag tests mirror those in AcquireGBufferTargets, so m_Flags must keep its value between the
// two calls, or an acquired target would stay in its slot. m_LightParam and m_Albedo are not
// handled here, since ReleaseViewTargets gives them back earlier.
void RX3_DeferredPipeline::ReleaseGBufferTargets() {
  ReleaseTarget(&m_NormalPosition);
  if ((m_Flags & kFlagLinearDepth) == kFlagLinearDepth) ReleaseTarget(&m_LinearDepth);
  if (m_Flags & kFlagUnpacked) {
    ReleaseTarget(&m_Unpacked[0]);
    ReleaseTarget(&m_Unpacked[1]);
  }
}

// Ends the part of the view that reads light parameters and albedo. The normal/position target
// stays, because DrawSmog below and the depth rebind after the MSAA depth resolve can still read
// it; the next AcquireGBufferTargets returns it to the pool before taking a new one.
void RX3_DeferredPipeline::ReleaseViewTargets() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  ReleaseTarget(&m_LightParam);
  ReleaseTarget(&m_Albedo);
  // Without this the renderer would keep pointing at a texture that the pool may already have
  // handed to someone else.
  if (renderer) renderer->SetLightParamTarget(nullptr);
  ReleaseTarget(&m_PerViewTarget3);
  // The fog step draws after the light targets are gone, as it needs depth but neither of them.
  // DrawSmog adds further tests of its own, so the trace entry does not prove that fog was drawn.
  if (renderer && renderer->IsFogOn()) {
    Trace("DrawSmog");
    DrawSmog();
  }
  ReleaseTarget(&m_PerViewTarget4);
  ReleaseTarget(&m_SunShadowTarget);  // the sun-shadow mask the view's sun set-up took
  if (renderer) renderer->SetCurrentPass(renderer->GetBasePass());
}

void RX3_DeferredPipeline::BindDepthTexture(u32 preset) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer) return;
  // Flag 0x4 reads depth from a target of its own: the linear depth (0x8), the second
  // unpacked target (0x10) or the scene depth texture sampled as depth.
  RX3_Texture* texture = m_NormalPosition;
  // Choice by flags: without kFlagOwnDepth depth comes from m_NormalPosition; with it,
  // kFlagLinearDepthTarget is tried before kFlagUnpacked, and the scene depth texture is the
  // fallback.
  if (m_Flags & kFlagOwnDepth) {
    if (m_Flags & kFlagLinearDepthTarget) {
      texture = m_LinearDepth;
    } else if (m_Flags & kFlagUnpacked) {
      texture = m_Unpacked[1];
    } else {
      texture = m_SceneDepthTexture;
      if (texture) texture->MarkSampledAsDepth();
    }
  }
  // A null texture leaves slot 15 as it is, so an earlier binding can remain in place.
  if (texture) renderer->BindTextureWithSampler(15, texture, preset);
}

void RX3_DeferredPipeline::BindLightParamTexture(u32 preset) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (renderer && m_LightParam) renderer->BindTextureWithSampler(13, m_LightParam, preset);
}

// Without kFlagOwnDepth the depth bind puts m_NormalPosition into slot 15, so normals and depth
// share one texture and one call.
void RX3_DeferredPipeline::BindNormalTexture(u32 preset) { BindDepthTexture(preset); }

void RX3_DeferredPipeline::SetSceneDepthTexture(RX3_Texture* texture) {
  m_SceneDepthTexture = texture;
  // Rebinds at once, so that slot 15 does not keep the previous texture when BindDepthTexture
  // picks the scene depth.
  BindDepthTexture(0);
}

// ---- constants ----

void RX3_DeferredPipeline::ComputePositionReconstruction() {
  // Works out scale (xy) and offset (zw) that turn a screen texture coordinate into a view-space
  // position at depth 1. For W = 1000, a viewport of left 250 and width 500, and p00 = 1, the x
  // scale is 2 * 2 = 4 and the offset -0.25 * 2 * 2 - 1 = -2. So u = 0.25 gives -1 and u = 0.75
  // gives 1, the two viewport edges. Only the diagonal of the projection is read, so an off-centre
  // projection is not covered.
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer) return;
  u32 screenWidth = 0, screenHeight = 0;
  RX3_GetMainViewportSize(&screenWidth, &screenHeight);
  const RX3_Viewport& main = RX3_Screen->mainViewport;
  const f32 W = static_cast<f32>(screenWidth), H = static_cast<f32>(screenHeight);
  // An unplaced viewport counts as starting at 0, and a width or height that is not positive falls
  // back to the screen size.
  const f32 vx = static_cast<f32>(main.left == RX3_Viewport::kUnplaced ? 0 : main.left);
  const f32 vy = static_cast<f32>(main.top == RX3_Viewport::kUnplaced ? 0 : main.top);
  const f32 vw = main.width > 0 ? static_cast<f32>(main.width) : W;
  const f32 vh = main.height > 0 ? static_cast<f32>(main.height) : H;
  const mth::Matrix44& projection = renderer->GetProjectionMatrix();
  const f32 p00 = projection.m[0][0], p11 = projection.m[1][1];
  // Guards the divisions below. On bad input the method returns and m_PositionReconstruction keeps
  // its previous values.
  if (W <= 0.0f || H <= 0.0f || vw <= 0.0f || vh <= 0.0f || p00 == 0.0f || p11 == 0.0f) return;
  m_PositionReconstruction[0] = (W / vw) * (2.0f / p00);
  // The y terms carry the opposite sign to the x terms, because v grows downwards while view-space
  // y grows upwards: v = 0 at a full-screen viewport gives +1 / p11.
  m_PositionReconstruction[1] = (H / vh) * (-2.0f / p11);
  m_PositionReconstruction[2] = -(vx / W) * (W / vw) * (2.0f / p00) - 1.0f / p00;
  m_PositionReconstruction[3] = -(vy / H) * (H / vh) * (-2.0f / p11) + 1.0f / p11;
}

void RX3_DeferredPipeline::UploadPositionReconstruction() {
  // Sends one four-float constant to vertex register 235. ComputePositionReconstruction has to run
  // first, since this does not refresh the values.
  if (GRD_Device* device = GRD_GetDevice()) device->SetVertexShaderConstants(235, m_PositionReconstruction, 1);
}

// ---- the frame ----

void RX3_DeferredPipeline::Trace(const char* step, s32 listSize) {
  // A size of zero or more marks a pass that ran a list; it is counted and gets an entry in the
  // frame's pass list. A negative size marks a plain step, which reaches just the optional trace.
  // Both arrays stop filling at their limits, while m_PassRuns goes on counting.
  if (listSize >= 0) {
    ++m_PassRuns;
    if (m_FramePassCount < kMaxFramePasses) {
      m_FramePassDraws[m_FramePassCount] = 0;
      m_FramePasses[m_FramePassCount++] = step;
    }
  }
  if (m_TraceOn && m_TraceCount < kMaxTrace) m_Trace[m_TraceCount++] = {step, listSize, GRD_GetFrameDeviceCallCount()};
}

void RX3_DeferredPipeline::DrawList(RX3_Pass* pass, const char* name, const RX3_RenderList& list) {
  Trace(name, static_cast<s32>(list.Count()));
  // Draws are measured as the growth of the global counter around the pass, so whatever draws
  // inside ExecuteList is included.
  const u64 before = GRD_GetDrawCallCount();
  // A null pass is allowed: the list is still traced with its size, but nothing is drawn. The UI
  // list relies on this when there is no UI host.
  if (pass) pass->ExecuteList(list);
  // When the frame's pass list is full, Trace adds no entry and the last one belongs to an earlier
  // pass. The name test keeps these draws from being added to that pass.
  if (m_FramePassCount && m_FramePasses[m_FramePassCount - 1] == name)
    m_FramePassDraws[m_FramePassCount - 1] += static_cast<u32>(GRD_GetDrawCallCount() - before);
}

void RX3_DeferredPipeline::BeginView() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  m_PerViewWord = 0;
  // Counted before the renderer check, so the statistic covers views that are then skipped for
  // lack of a renderer.
  ++m_Statistics.views;
  if (!renderer) return;
  // Either of the bits 0x40 and 0x08 in the render flags turns the UI off for this view.
  m_UiAllowed = (renderer->GetRenderFlags() & 0x48) == 0;
  m_MirrorWord = (renderer->GetFlagByte() & RX3_Renderer::kFlagMirroredView) ? 0 : 1;
  m_ViewMaskRequests = 0;
  // Has to come before the tone-mapping line, which reads the adaptation switch from the
  // parameters copied here. With no viewport record the chain keeps the previous view's
  // parameters.
  if (const RX3_RenderParams* record = renderer->GetCurrentViewportRecord()) m_PostChain->CopyParamsFromView(*record);
  renderer->SetToneMapping(m_PostChain->params.P(RX3_PostProcessParams::kHdrAdaptationOn) != 0 &&
                           !renderer->IsForwardMode());
}

void RX3_DeferredPipeline::RenderFrame(RX3_RenderListCollector& collector) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer) return;
  GRD_Device* device = renderer->GetDevice();
  const RenderViewRecord* view = renderer->GetCurrentViewRecord();
  const u32 viewIndex = renderer->GetCurrentViewIndex();
  // 1.
  m_SceneZero = !m_EnvLights.light;  // every caller but a cube capture draws the main scene
  m_FullScreenVideo = view && RX3_IsFullScreenVideoPlaying(*view);
  ++m_FrameNesting;
  ++m_Frames;
  // The sub-steps take their lists from this member instead of a parameter. It is not cleared at
  // the end of the frame, so the collector must outlive any later use.
  m_Collector = &collector;
  m_FramePassCount = 0;
  const bool msaa = PipeMsaaOn(*renderer);
  if (m_FullScreenVideo) {
    // 2. The video covers the view.
    collector.Reset();
    // The deferred and forward paths normally issue the fence and the GPU sync. This branch skips
    // both paths, so it does the two calls itself.
    if (device) device->IssueGpuFence();
    renderer->SyncGpuOncePerScene(viewIndex != 0);
    Trace("FullScreenVideo");
    RX3_DrawFullScreenVideo(*view);
  } else {
    // 3.
    Trace("Query");
    if (RX3_VisibilityManager* visibility = renderer->GetVisibilityManager()) {
      // Fills the collector's lists. PrepareLights reads the light list right after, so culling
      // has to be first. Without a visibility manager the lists are emptied instead, otherwise the
      // last frame's objects would be drawn again.
      visibility->CullScene(0, &collector);
      m_VisibleBlocks = visibility->GetVisibleCount();
    } else {
      collector.Reset();
      m_VisibleBlocks = 0;
    }
    Trace("PrepareLights");
    PrepareLights(collector.LightList);
    RX3_ParticleManager* const particles = RX3_GetParticleManager();
    if (particles) particles->BeginFrame();
    if (renderer->WaitFrameJobSignal()) Trace("WaitJobEvent7");
    Trace("Finish");
    // Objects stamped by the finish gather their forward lights from this collector's lists.
    RX3_RenderListCollector* const savedLighting = renderer->GetLightingCollector();
    renderer->SetLightingCollector(&collector);
    // The lists are counted after this call, so the statistics below see them in their finished
    // state.
    collector.Finish();
    renderer->SetLightingCollector(savedLighting);
    m_Statistics.visibleBlocks += m_VisibleBlocks;
    m_Statistics.visibleObjects += collector.GetAddedCount();
    m_LastVisibleObjects = collector.GetAddedCount();
    for (u32 i = 0; i < RX3_RenderListCollector::kListCount; ++i)
      m_Statistics.listObjects[i] += collector.GetList(i).Count();
    Trace("PrepareShadows");
    PrepareShadows();
    const bool signalled = renderer->PushJobSignal(kShadowJobEvent);
    // The luminance the last post chain run measured adapts the exposure.
    if (renderer->IsToneMapping())
      if (RX3_PostEffectBloom* bloom = m_PostChain->GetBloom()) bloom->ReadBackLuminance();
    RX3_Renderer::CallObjectHooks(collector.CallbackList, 0);
    // The wait is made just when the signal was really pushed, and it is skipped while quitting.
    // The luminance read-back and the object hooks run between push and wait, so the main thread
    // has work to do meanwhile.
    if (signalled && !renderer->IsQuitting()) {
      renderer->WaitJobSignal(kShadowJobEvent);
      ++m_ShadowJobWaits;
      Trace("WaitJobEvent8");
    }
    RX3_ClearParticleFrameList();
    if (particles) particles->EndFrame();
    // FinishTransparency pops a context and resolves under this same condition, so the two tests
    // must be kept in step. Until then post effects are pointed at the multisampled depth.
    if (m_SceneZero && msaa) {
      SetPostDepthTexture(renderer->GetMsaaDepth());
      renderer->SetupMainView(1);
      renderer->ApplyContext();
    }
    if (renderer->IsForwardMode())
      RenderForwardPath();
    else
      RenderDeferredPath();
    DrawList(FinalShadingPass(), "FinalShading", collector.FinalShadingList);
    DrawList(CrackDirtPass(), "CrackDirt", collector.CrackDirtList);
    Trace("ReleaseViewTargets");
    // From here on the light-parameter and albedo targets are gone. A new pass that reads them has
    // to go above this line, next to FinalShading and CrackDirt.
    ReleaseViewTargets();
    DrawList(ZColor2Pass(), "ZColor2", collector.ZColor2List);
    // An empty list skips the smog buffer and its composite altogether, even when the smog switch
    // is on.
    if (collector.SmogList.Count() && (renderer->GetFog().flags & kPipeSmogOn)) {
      SmogPass()->SetConstants();
      DrawList(SmogPass(), "Smog", collector.SmogList);
      SmogPass()->Composite();
    }
    Trace("Video");
    if (m_VideoRenderer) m_VideoRenderer->DrawIfAttached();
    if (m_SceneZero && m_UiAllowed)
      DrawList(m_WispHost ? &m_WispHost->GetPass() : nullptr, "UIPlayerList", collector.WispList);
    Trace("2D");
    if (StringDisplay* strings = StringDisplay::Get()) strings->Draw(renderer, false, false);
    if (RX3_Renderer2D* r2d = renderer->Get2DRenderer()) r2d->Render(false, false, false);
    if (m_SceneZero && msaa) {
      const u64 before = GRD_GetDrawCallCount();
      // Resolves for the depth alone; the full resolve follows in FinishTransparency, once the
      // transparent objects are drawn. The depth slot is bound again afterwards with another
      // sampler preset, and the two kinds of resolve are counted apart.
      renderer->ResolveMsaa(false, true);
      ++m_Statistics.msaaDepthResolves;
      m_Statistics.msaaResolveDraws += GRD_GetDrawCallCount() - before;
      BindDepthTexture(7);
    }
    // Called outside the smog test above, so the constants are set for the transparency lists even
    // when no smog object was drawn.
    SmogPass()->SetConstants();
    DrawList(TransparencyPass(), "EarlyTransparency", collector.EarlyTransparencyList);
    FinishTransparency();
    Trace("PostEffects");
    RunPostEffects();
  }
  // 4.-6.
  Trace("CinemaBars");
  // Reached by the video branch as well, so the bars also cover a full-screen video.
  m_PostChain->DrawCinemaBars(renderer->GetCurrentViewportIndex());
  if (m_SceneZero && m_UiAllowed) {
    Trace("UI");
    RX3_RenderContext* context = renderer->PushContextCopy();
    if (context) {
      // The scissor goes into a copy of the context, so popping it brings back the old one.
      // Negative sizes are raised to 0 before the cast, because -1 as u32 would become 4294967295.
      const RX3_Viewport& main = RX3_Screen->mainViewport;
      context->SetScissorRect(0, 0, static_cast<u32>(std::max(main.width, 0)),
                              static_cast<u32>(std::max(main.height, 0)));
      renderer->ApplyContextIfNeeded();
    }
    if (m_WispHost) m_WispHost->DrawMovies(m_FullScreenVideo);
    renderer->PopContext();
  }
  RX3_TextureTable::UpdateSourcesAfterFrame();
  if (RX3_RenderContext* context = renderer->GetCurrentContext()) context->flags &= ~RX3_RenderContext::kApplied;
  --m_FrameNesting;
  // Keeps the pass list of view 0 for later reading. Other views reuse m_FramePasses and would
  // otherwise overwrite it.
  if (viewIndex == 0) {
    for (u32 i = 0; i < m_FramePassCount; ++i) {
      m_MainPasses[i] = m_FramePasses[i];
      m_MainPassDraws[i] = m_FramePassDraws[i];
    }
    m_MainPassCount = m_FramePassCount;
  }
}

void RX3_DeferredPipeline::RenderDeferredPath() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_RenderListCollector& collector = *m_Collector;
  // Lays down the opaque objects first, so their depth is there before the hooks, the sun shadow
  // and the G-buffer step run.
  DrawList(ZColorPass(), "ZColor", collector.OpaqueList);
  Trace("Fence");
  if (GRD_Device* device = renderer->GetDevice()) device->IssueGpuFence();
  // Just the main scene of a normal view switches to the multisampled depth. Cube captures, views
  // with one of the two render flags and secondary outputs keep the scene depth texture they had.
  if (m_SceneZero && !(renderer->GetRenderFlags() & (RX3_Renderer::kRenderNoViews | RX3_Renderer::kRenderViewpointZ)) &&
      !PipeSecondaryOutput(*renderer))
    SetSceneDepthTexture(renderer->GetMsaaDepth());
  RX3_Renderer::CallObjectHooks(collector.CallbackList, 1);
  Trace("SunShadow");
  // The sun-shadow mask taken here lives until ReleaseViewTargets, which hands it back after
  // lighting and final shading.
  PrepareViewSunShadow();
  renderer->SyncGpuOncePerScene(renderer->GetCurrentViewIndex() != 0);
  // Must precede the lighting call, which follows once the G-buffer has been filled and unbound as
  // render target.
  FillGBuffer();
  Trace("Lighting");
  RenderDeferredLighting();
}

void RX3_DeferredPipeline::RenderDeferredLighting() { RenderLighting(); }

void RX3_DeferredPipeline::RenderForwardPath() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  RX3_RenderListCollector& collector = *m_Collector;
  // Read once, so exactly one of the two shading calls below runs: before the depth prepass with
  // MSAA, after the stage 1 hooks without it.
  const bool msaa = PipeMsaaOn(*renderer);
  Trace("SunShadow");
  PrepareViewSunShadow();
  if (msaa) {
    // With no opaque object in the list the colour target is cleared here explicitly before
    // shading.
    if (collector.OpaqueList.Count() == 0) renderer->Clear(RX3_Renderer::kClearColour, 0);
    Trace("ForwardShading");
    RenderForwardShading();
  }
  DrawList(ZPrepass(), "ZPrepass", collector.OpaqueList);
  Trace("Fence");
  if (GRD_Device* device = renderer->GetDevice()) device->IssueGpuFence();
  RX3_Renderer::CallObjectHooks(collector.CallbackList, 1);
  if (!msaa) {
    Trace("ForwardShading");
    RenderForwardShading();
  }
  renderer->SyncGpuOncePerScene(renderer->GetCurrentViewIndex() != 0);
}

void RX3_DeferredPipeline::FillGBuffer() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer) return;
  Trace("GBufferTargets");
  AcquireGBufferTargets();
  u32 level = 0, face = 0;
  // The mip level and cube face are read before the context is copied and changed. They go with
  // m_Precomputed below, so a capture into face 3, for example, also writes its precomputed
  // lighting into face 3 and not into face 0.
  if (const RX3_RenderContext* current = renderer->GetCurrentContext()) {
    level = current->targetSet.color[0].level;
    face = current->targetSet.color[0].face;
  }
  if (RX3_RenderContext* context = renderer->PushContextCopy()) {
    context->SetColorTarget(0, m_NormalPosition, 0, 0);
    if (!renderer->IsForwardMode()) {
      context->SetColorTarget(1, m_LightParam, 0, 0);
      context->SetColorTarget(2, m_Albedo, 0, 0);
      context->SetColorTarget(3, m_Precomputed, level, face);
    }
  }
  renderer->ApplyContextForced();
  if (m_Collector) {
    RX3_RenderListCollector& collector = *m_Collector;
    DrawList(GBufferPass(), "GBuffer", collector.GBufferList);
    // The push and the pop take the same flag: true for decals that write the targets, false for
    // those that read them. Mixing the flags up would leave the wrong targets on the stack for the
    // projectors.
    GBufferDecalPass()->PushTargets(true);
    DrawList(GBufferDecalPass(), "DecalWrite", collector.DecalWriteList);
    GBufferDecalPass()->PopTargets(true);
    GBufferDecalPass()->PushTargets(false);
    DrawList(GBufferDecalPass(), "DecalRead", collector.DecalReadList);
    GBufferDecalPass()->PopTargets(false);
    Trace("Projection");
    TextureProjectionPass()->PushTargets();
    TextureProjectionPass()->DrawProjectors(collector.ProjectorList, collector.LightList);
    TextureProjectionPass()->PopTargets();
  }
  Trace("FillHoles");
  // Has to run while the G-buffer targets are still bound, hence before the pop below. It also
  // runs when there is no collector and nothing was drawn.
  GBufferPass()->FillHoles(renderer->GetCurrentViewIndex());
  // Unbind the G-buffer targets.
  renderer->PopContext();
  // A context without colour target 0 is applied for a moment, so the device lets go of the
  // G-buffer before lighting samples it as textures.
  if (RX3_RenderContext* context = renderer->PushContextCopy()) context->SetColorTarget(0, nullptr, 0, 0);
  renderer->ApplyContext();
  renderer->PopContext();
  Trace("UnbindGBuffer");
}

void RX3_DeferredPipeline::CopyBackBufferForShaders() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer || !m_Collector || !(m_Collector->GetAccumulatedPassMask() & kAccumulatedShaderCopy)) return;
  // A colour format of ~0u stands for no format, and 0 is used in its place. If no target can be
  // had, the method leaves before it touches the context stack.
  if (!AcquireScreenTarget("RenderTargetID_CopyBackBuffer", renderer->GetColorTargetFormat() == ~0u
                                                                  ? 0
                                                                  : renderer->GetColorTargetFormat(),
                           kTargetFlags, &m_CopyTarget))
    return;
  if (RX3_RenderContext* context = renderer->PushContext()) context->SetColorTarget(0, m_CopyTarget, 0, 0);
  renderer->ApplyContext();
  renderer->Clear(RX3_Renderer::kClearColour | RX3_Renderer::kClearDepth | RX3_Renderer::kClearStencil, 0);
  renderer->PopContext();
  // The pop brings back the old context; applying it sends the earlier targets to the device
  // again, so the transparency list does not draw into m_CopyTarget.
  renderer->ApplyContext();
}

void RX3_DeferredPipeline::FinishTransparency() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer || !m_Collector) return;
  RX3_RenderListCollector& collector = *m_Collector;
  m_BackBufferCopied = false;
  if (!(renderer->GetRenderFlags() & (RX3_Renderer::kRenderNoViews | RX3_Renderer::kRenderViewpointZ)) &&
      (collector.GetAccumulatedPassMask() & kAccumulatedRefraction)) {
    // Copied before the transparency list is drawn, so refracting materials read the scene without
    // the objects of that list. The early transparency list is already in it.
    renderer->CopyBackBuffer();
    m_BackBufferCopied = true;
  }
  CopyBackBufferForShaders();
  const RX3_RenderParams* params = renderer->GetCurrentViewportRecord();
  if (params && (params->fog.flags & kPipeSmogOn)) {
    RX3_Texture* smog = SmogPass()->GetSmogBuffer();
    // Slot 12 gets a built-in texture when there is no smog buffer, so the transparency shaders do
    // not sample an old binding.
    renderer->BindTexture(12, smog ? smog : renderer->GetBuiltinTexture(2));
  }
  DrawList(TransparencyPass(), "Transparency", collector.TransparencyList);
  // Not earlier, because the list just drawn may sample the buffer through slot 12.
  if (renderer->GetFog().flags & kPipeSmogOn) SmogPass()->ReleaseBuffer();
  if (m_SceneZero && PipeMsaaOn(*renderer)) {
    // The counterpart of the set-up in RenderFrame: the context is popped before the resolve, and
    // post effects then read the back buffer's depth instead of the multisampled one.
    renderer->PopContext();
    const u64 before = GRD_GetDrawCallCount();
    renderer->ResolveMsaa(true, true);
    ++m_Statistics.msaaFullResolves;
    m_Statistics.msaaResolveDraws += GRD_GetDrawCallCount() - before;
    SetPostDepthTexture(renderer->GetBackBufferDepth());
  }
  if (m_BackBufferCopied) renderer->ReleaseBackBufferCopy();
  // Does nothing when CopyBackBufferForShaders took no target.
  ReleaseTarget(&m_CopyTarget);
}

void RX3_DeferredPipeline::RunPostEffects() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer || (renderer->GetRenderFlags() & (RX3_Renderer::kRenderNoViews | RX3_Renderer::kRenderViewpointZ)))
    return;
  const RX3_RenderParams* params = renderer->GetCurrentViewportRecord();
  // Either reason is enough: the view brings its own post-process data, or the chain itself asks
  // to run.
  if ((params && params->postProcessLoaded) || m_PostChain->IsWanted()) RunPostEffectStack();
}

void RX3_DeferredPipeline::RunPostEffectStack() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  const u64 before = GRD_GetDrawCallCount();
  m_PostChain->Run(renderer ? renderer->GetCurrentViewportRecord() : nullptr);
  m_Statistics.postEffectDraws += GRD_GetDrawCallCount() - before;
}

void RX3_DeferredPipeline::ReleaseLightVolumes() {
  for (RX3_geometric*& mesh : m_LightVolumes) {
    // Released through the mesh's own method and not with delete, since CreateLightVolumes builds
    // the meshes by placement new in an allocator block.
    if (mesh) mesh->Release();
    mesh = nullptr;
  }
}

void RX3_DeferredPipeline::CreateLightVolumes() {
  ReleaseLightVolumes();
  // As u32 this is 0xFFFFFFE7, that is all bits except 0x8 and 0x10.
  constexpr u32 kBuildFlags = static_cast<u32>(-25);
  for (u32 i = 0; i < 3; ++i) {
    // A failed allocation leaves this slot null and goes on with the next shape, so users of
    // m_LightVolumes have to expect gaps. Slot 0 is the sphere, 1 the cone and 2 the cube.
    void* block = mem::AllocatorAlloc(sizeof(RX3_geometric), 16);
    if (!block) continue;
    RX3_geometric* mesh = new (block) RX3_geometric();
    const bool made = i == 0   ? mesh->MakeSphere(16, 10, 1.0f, kBuildFlags)
                      : i == 1 ? mesh->MakeCone(16, 1.0f, 1.0f, true, kBuildFlags)
                               : mesh->MakeCube(2.0f, kBuildFlags);
    if (!made) {
      // A mesh that could not be built is given back here. Its slot is still null from the release
      // at the top.
      mesh->Release();
      continue;
    }
    mesh->Rebuild();
    m_LightVolumes[i] = mesh;
  }
}

u8 RX3_DeferredPipeline::GetOcclusionEffect() const { return m_LightingEffects[kPipeOcclusionTable]; }

u8 RX3_DeferredPipeline::GetOcclusionTechnique(u32 i) const {
  // The caller counts from 0 within the effect: 0 to 9 map to slots 16 to 25. Anything higher
  // yields kNoTechnique instead of running into the shadow techniques.
  return i < 10 ? m_LightingTechniques[kPipeOcclusionFirstTechnique + i] : kNoTechnique;
}

u8 RX3_DeferredPipeline::GetShaftEffect() const { return m_LightingEffects[kPipeShaftTable]; }

u8 RX3_DeferredPipeline::GetShaftTechnique(u32 i) const {
  // For example, i = 2 reads slot 41, which is "tech_ShaftBlur".
  return i < 3 ? m_LightingTechniques[kPipeShaftFirstTechnique + i] : kNoTechnique;
}

GRD_DefineMask RX3_DeferredPipeline::GetShaftDefine(u32 i) const {
  // Defines have their own offset: i = 2 reads slot 21, "BOX_LIGHT". Out of range gives a
  // default-constructed mask.
  return i < 3 ? m_LightingDefines[kPipeShaftFirstDefine + i] : GRD_DefineMask();
}

// Frees the targets held by the shadow pool and the post chain, but keeps both objects, so they
// can be used again afterwards.
void RX3_DeferredPipeline::ReleaseSizeTargets() {
  m_ShadowMapPool->ReleaseTargets();
  m_PostChain->ReleaseDeviceResources();
}

void RX3_DeferredPipeline::ModulateLightByAlbedo() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  GRD_Device* device = renderer ? renderer->GetDevice() : nullptr;
  if (!device) return;
  renderer->DrawQuadWithShaderVariant({0.0f, 0.0f, 1.0f, 1.0f}, true, false, false);
  renderer->SetDepthStencilPreset(0, 10);
  // Needs m_Albedo, so the call belongs between FillGBuffer and ReleaseViewTargets in the deferred
  // path; forward mode has no such target.
  renderer->BindTextureWithSampler(0, m_Albedo, 0);
  static constexpr f32 kTwiceAlbedo[4] = {2.0f, 2.0f, 2.0f, 1.0f};
  device->SetPixelShaderConstants(0, kTwiceAlbedo, 1);
  device->BindTechnique(renderer->GetUtilsEffect(), renderer->GetCoreTechnique(1), 0, 0, 0, 0);
  renderer->SetBlendPreset(25);
  RX3_DrawFullScreenQuad();
}

void RX3_DeferredPipeline::DrawSmog() {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  // Needs both fog flag 1 and the render-state bit. The smog switch kPipeSmogOn is a different bit
  // of the fog flags and has no part in this test.
  if (!renderer || !(renderer->GetFog().flags & 1) || !(renderer->GetRenderStateWord() & kPipeFogStepBit)) return;
  GRD_Device* device = renderer->GetDevice();
  renderer->ResetRasterStates(0, 0, 0);
  // Clip planes set for the scene could cut into the full-screen quad. They are dropped in a copy
  // of the context, which the pop at the end discards.
  if (RX3_RenderContext* context = renderer->PushContextCopy()) context->clipPlaneCount = 0;
  renderer->ApplyContext();
  renderer->DrawQuadWithShaderVariant({0.0f, 0.0f, 1.0f, 1.0f}, true, false, false);
  renderer->SetDepthStencilPreset(0, 10);
  u32 width = 0, height = 0;
  RX3_GetMainViewportSize(&width, &height);
  // Compute, upload and depth bind come before the quad, so the fog shader works with this view's
  // projection and depth.
  ComputePositionReconstruction();
  UploadPositionReconstruction();
  BindDepthTexture(0);
  renderer->SetBlendPreset(42);
  SmogPass()->SetConstants();
  if (device)
    device->BindTechnique(m_LightingEffects[kPipeFogTable], m_LightingTechniques[kPipeFogTechnique], 0, 0, 0, 0);
  RX3_DrawFullScreenQuad();
  // Puts depth and blend presets back before the context is popped, so later passes do not inherit
  // the fog step's settings.
  renderer->SetDepthStencilPreset(0, 0);
  renderer->SetBlendPreset(29);
  renderer->GetContext();
  renderer->PopContext();
  renderer->ApplyContextIfNeeded(1, 1);
}

// ---- pass accessors ----

RX3_GBufferPass* RX3_DeferredPipeline::GBufferPass() const {
  // Like the accessors below, an unchecked cast that trusts the enum order of the constructor. The
  // result is null once the destructor has cleared the slot.
  return static_cast<RX3_GBufferPass*>(m_Passes[kPipeGBuffer]);
}
RX3_FinalShadingPass* RX3_DeferredPipeline::FinalShadingPass() const {
  return static_cast<RX3_FinalShadingPass*>(m_Passes[kPipeFinalShading]);
}
RX3_ZColorPass* RX3_DeferredPipeline::ZColorPass() const { return static_cast<RX3_ZColorPass*>(m_Passes[kPipeZColor]); }
RX3_ZPrepass* RX3_DeferredPipeline::ZPrepass() const { return static_cast<RX3_ZPrepass*>(m_Passes[kPipeZPrepass]); }
RX3_ShadowMapPass* RX3_DeferredPipeline::ShadowMapPass() const {
  return static_cast<RX3_ShadowMapPass*>(m_Passes[kPipeShadowMap]);
}
RX3_GBufferDecalPass* RX3_DeferredPipeline::GBufferDecalPass() const {
  return static_cast<RX3_GBufferDecalPass*>(m_Passes[kPipeGBufferDecal]);
}
RX3_CrackDirtPass* RX3_DeferredPipeline::CrackDirtPass() const {
  return static_cast<RX3_CrackDirtPass*>(m_Passes[kPipeCrackDirt]);
}
RX3_ZColor2Pass* RX3_DeferredPipeline::ZColor2Pass() const {
  return static_cast<RX3_ZColor2Pass*>(m_Passes[kPipeZColor2]);
}
RX3_TextureProjectionPass* RX3_DeferredPipeline::TextureProjectionPass() const {
  return static_cast<RX3_TextureProjectionPass*>(m_Passes[kPipeTextureProjection]);
}
RX3_SmogPass* RX3_DeferredPipeline::SmogPass() const { return static_cast<RX3_SmogPass*>(m_Passes[kPipeSmog]); }
RX3_RefractionPass* RX3_DeferredPipeline::RefractionPass() const {
  return static_cast<RX3_RefractionPass*>(m_Passes[kPipeRefraction]);
}
RX3_TransparencyPass* RX3_DeferredPipeline::TransparencyPass() const {
  return static_cast<RX3_TransparencyPass*>(m_Passes[kPipeTransparency]);
}
RX3_ReflectionPass* RX3_DeferredPipeline::ReflectionPass() const {
  return static_cast<RX3_ReflectionPass*>(m_Passes[kPipeReflection]);
}
RX3_BloomObjectsPass* RX3_DeferredPipeline::BloomObjectsPass() const {
  return static_cast<RX3_BloomObjectsPass*>(m_Passes[kPipeBloomObjects]);
}
RX3_PostProcessMaskPass* RX3_DeferredPipeline::PostProcessMaskPass() const {
  return static_cast<RX3_PostProcessMaskPass*>(m_Passes[kPipePostProcessMask]);
}
RX3_LensFlarePass* RX3_DeferredPipeline::LensFlarePass() const {
  return static_cast<RX3_LensFlarePass*>(m_Passes[kPipeLensFlare]);
}
