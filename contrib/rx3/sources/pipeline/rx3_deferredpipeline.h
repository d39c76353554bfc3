// The deferred pipeline: what one view's deferred frame needs beyond the renderer itself.
// It owns the two render-list collectors (views, environment captures), the 32 shadow-
// caster collectors, the G-buffer targets (normal/position, light parameters, albedo), the
// pass objects in their fixed set, the post chain, two default textures, the shader IDs of
// the lighting, fog and HDR effects and the constants that rebuild positions from depth.
// RenderFrame draws one view: visibility query, light and shadow set-up, the passes in
// their fixed order, post effects, cinema bars and the UI player's movies.
//
// The steps that belong to the lighting code are called at their places: the light set-up
// lists and captures the environment lights (lighting/rx3_envlights.cpp), the shadow maps
// are the shadow-map pool's (lighting/rx3_shadowmappool.h). The
// post-processing chain (postprocess/) takes each view's settings when the view begins,
// runs after the scene and draws the viewport's cinema bars.
//
// One pipeline exists: the renderer's device start-up makes it, RX3_GetDeferredPipeline
// answers it. Used by the drawing thread under the renderer lock.
#pragma once

#include "contrib/rx3/sources/pipeline/rx3_envlights.h"
#include "contrib/rx3/sources/renderlists/rx3_renderlistcollector.h"
#include "engine/base/math/matrix.h"
#include "engine/grd/grd_shaderkey.h"

class RX3_Pass;
class RX3_NamedPass;
class RX3_Texture;
class RX3_RenderList;
class RX3_GBufferPass;
class RX3_FinalShadingPass;
class RX3_ZColorPass;
class RX3_ZPrepass;
class RX3_ShadowMapPass;
class RX3_GBufferDecalPass;
class RX3_CrackDirtPass;
class RX3_ZColor2Pass;
class RX3_TextureProjectionPass;
class RX3_SmogPass;
class RX3_RefractionPass;
class RX3_TransparencyPass;
class RX3_ReflectionPass;
class RX3_BloomObjectsPass;
class RX3_PostProcessMaskPass;
class RX3_LensFlarePass;
class RX3_WispRenderHost;
class RX3_VideoRenderer;
class RX3_geometric;
struct RenderViewRecord;

class RX3_PostProcessChain;
class RX3_ShadowMapPool;
class RX3_ShadowMap;
class RX3_Light;
struct RX3_Rect;
struct RX3_RenderContext;

class RX3_DeferredPipeline {
 public:
  static constexpr u32 kPassCount = 16;
  static constexpr u32 kShadowCollectors = 32;
  static constexpr u8 kNoEffect = 0xFF;
  static constexpr u8 kNoTechnique = 0x8F;
  // Pipeline flags (none set by this system; the defaults below apply).
  static constexpr u8 kFlagNormalFormat0 = 0x1;
  static constexpr u8 kFlagNormalFormat29 = 0x2;
  static constexpr u8 kFlagOwnDepth = 0x4;
  static constexpr u8 kFlagLinearDepthTarget = 0x8;
  static constexpr u8 kFlagLinearDepth = kFlagOwnDepth | kFlagLinearDepthTarget;
  static constexpr u8 kFlagUnpacked = 0x10;
  // Collector flags the transparency steps read.
  static constexpr u32 kAccumulatedRefraction = 0x40000;
  static constexpr u32 kAccumulatedShaderCopy = 0x4000000;
  // The G-buffer targets' flags.
  static constexpr u32 kTargetFlags = 0x10000;
  static constexpr u32 kTargetFlagsFeature18 = 0x110000;

  // One entry of the frame trace: a step of the frame, or a pass's Execute with the size of
  // the list it was given (listSize -1 for steps that are not passes), and the device calls
  // of the frame so far when the step began (what a step did is the count up to the next).
  struct TraceEntry {
    const char* step;
    s32 listSize;
    u64 deviceCalls;
  };
  static constexpr u32 kMaxTrace = 512;
  // The job event pushed after the shadow preparation and waited for after the object hooks.
  static constexpr u32 kShadowJobEvent = 8;

  RX3_DeferredPipeline();
  ~RX3_DeferredPipeline();
  RX3_DeferredPipeline(const RX3_DeferredPipeline&) = delete;
  RX3_DeferredPipeline& operator=(const RX3_DeferredPipeline&) = delete;

  // ---- the frame (the renderer's view roads call these) ----
  void BeginView();
  void RenderFrame(RX3_RenderListCollector& collector);
  void RenderDeferredPath();
  void RenderForwardPath();
  void FillGBuffer();
  void CopyBackBufferForShaders();
  void FinishTransparency();
  void RunPostEffects();
  void ReleaseViewTargets();
  // The full-screen fog step between the light and albedo release.
  void DrawSmog();

  // ---- targets ----
  void AcquireGBufferTargets();
  void ReleaseGBufferTargets();
  // Stage 15: the normal/position target; with flag 0x4 the linear depth (0x8), the second
  // unpacked target (0x10) or the scene depth texture, marked to be sampled as depth.
  void BindDepthTexture(u32 preset);
  void BindLightParamTexture(u32 preset);
  void BindNormalTexture(u32 preset);
  void SetSceneDepthTexture(RX3_Texture* texture);
  void SetPostDepthTexture(RX3_Texture* texture) { m_PostDepthTexture = texture; }
  RX3_Texture* GetSceneDepthTexture() const { return m_SceneDepthTexture; }
  RX3_Texture* GetPostDepthTexture() const { return m_PostDepthTexture; }
  RX3_Texture* GetNormalPositionTarget() const { return m_NormalPosition; }
  RX3_Texture** GetNormalPositionSlot() { return &m_NormalPosition; }
  RX3_Texture* GetLightParamTarget() const { return m_LightParam; }
  RX3_Texture* GetAlbedoTarget() const { return m_Albedo; }
  RX3_Texture* GetLinearDepthTarget() const { return m_LinearDepth; }
  RX3_Texture* GetUnpackedTarget(u32 i) const { return i < 2 ? m_Unpacked[i] : nullptr; }
  // An optional texture the deferred lights read at stage 10 (none by default).
  void SetExtraLightingTexture(RX3_Texture* texture) { m_ExtraLightingTexture = texture; }
  RX3_Texture* GetExtraLightingTexture() const { return m_ExtraLightingTexture; }

  // ---- shaders and constants ----
  void ComputePositionReconstruction();
  void UploadPositionReconstruction();
  const f32* GetPositionReconstruction() const { return m_PositionReconstruction; }
  void InitPasses();
  void InitHdrTechniques();
  void InitLightingTechniques();
  void CreateDefaultTextures();
  void ReleaseShaderResources();
  void RunPostEffectStack();
  // Multiplies the light buffer bound as colour target 0 by twice the G-buffer albedo:
  // stencil marked over the screen, depth-stencil (0, 10), the albedo target at sampler 0
  // (preset 0), pixel constant 0 = (2, 2, 2, 1), "tech_MulConst" of core/utils.fx, blend
  // preset 25 (multiply, colour only). The deferred lighting calls it after it pushes its
  // context.
  void ModulateLightByAlbedo();
  // The shadow-map set and the post chain give back the targets they keep across frames
  // (a window resize flushes the pool after this; the device release too).
  void ReleaseSizeTargets();
  // The current view's post-process mask requests (raised by mask materials while the
  // mask list draws; cleared when a view begins).
  u32 GetViewMaskRequests() const { return m_ViewMaskRequests; }
  void AddViewMaskRequests(u32 bits) { m_ViewMaskRequests |= bits; }
  // Mask materials set and clear request bits of the word as their modes say.
  void SetViewMaskRequests(u32 bits) { m_ViewMaskRequests = bits; }
  // The view's light set-up: the environment lights listed and captured.
  void PrepareLights(RX3_RenderList& lights) { UpdateEnvLights(lights); }
  void PrepareShadows() {}
  // ---- shadow maps (lighting/rx3_shadowrender.cpp) ----
  // The view's shadow step: nothing without lighting; else the view's lists start afresh,
  // the pool assigns the lights' maps, each map to be redrawn is brought up to date and its
  // casters are culled into lists (by the light's shadow mode), then the pool draws them.
  void RenderShadowMaps(RX3_RenderList& lights);
  // Culls the casters of every viewport still to be drawn into the next of the view's 32
  // lists; nothing when the map's viewports do not all fit.
  void BuildShadowViewportLists(RX3_ShadowMap* shadowMap, u32 casterFlags);
  // A viewport's matrices, its view-projection stored back, the shadow pass's parameters.
  void SetupShadowViewport(RX3_ShadowMap* shadowMap, u32 viewportIndex, mth::Matrix44& viewOut,
                           mth::Matrix44& projectionOut);
  // Draws the map's viewports still to be drawn with their culled casters (the pool calls it
  // for every map it draws); a non-sun map already drawn in this frame is skipped.
  void DrawShadowMap(RX3_Light* light, RX3_ShadowMap* shadowMap);
  // The camera's view matrix at the view's shadow step, and its inverse.
  const mth::Matrix44& GetShadowCameraView() const { return m_ShadowCameraView; }
  const mth::Matrix44& GetShadowCameraViewInverse() const { return m_ShadowCameraInverse; }
  // The shadow-map pool (made with the pipeline, built with the lighting resources).
  RX3_ShadowMapPool* GetShadowMapPool() const { return m_ShadowMapPool; }
  // The lighting step of the deferred frame (RenderLighting).
  void RenderDeferredLighting();
  void RenderForwardShading() {}
  // The lighting pass of the view (rx3_deferredlighting.cpp): the decode vector of the
  // materials' G-buffer lighting row into its pixel register, the albedo step, the G-buffer
  // bound at stages 13 to 15 (and the extra texture at 10), then each light of the view's
  // light list as a stencil-masked screen rectangle: omni, spot, box and the current sun.
  void RenderLighting();
  void DrawOmniLight(RX3_Light& light);
  // Shadowed spot and box lights with the shaft switch (flags 0x240) whose shadow map was
  // drawn and projected this frame draw their shafts.
  void DrawLightShafts(const RX3_RenderList& lights);
  void DrawSpotLight(RX3_Light& light);
  void DrawBoxLight(RX3_Light& light);
  // The current sun only: its stencil, then the full-screen draw.
  void DrawSunLight(RX3_Light& light);
  // Sun pointing away from the camera (view-space z below -0.7071): "tech_SunStencil" marks
  // bit 1 (light flag 0x20000 set, 0x40000 cleared); otherwise the whole rectangle is marked.
  void MarkSunStencil(const RX3_Rect& rect, const mth::Vector3& direction, RX3_Light& light);
  // ---- shadow masks (lighting/rx3_shadowmask.cpp) ----
  // A shadowed light's shadow: the texture its lighting shader samples (the screen-space
  // mask, or with the forward path the shadow map itself) and, on the forward path, extra
  // pixel defines ORed into definesOut (may be null). None without a shadow map: pipeline
  // flag 0x40 is set and the light is lit unshadowed.
  RX3_Texture* ComputeShadowMask(RX3_Light& light, const mth::Matrix44& viewToWorld, const RX3_Rect& rect,
                                 GRD_DefineMask* definesOut);
  // The light's usable shadow-map slot (null for none); true when the light already held it.
  bool GetLightShadowMap(RX3_Light& light, RX3_ShadowMap** slotOut);
  // The screen-space mask into "RenderTargetID_DS2LightingShadow" over the rectangle.
  void RenderShadowMaskPass(RX3_Light& light, const mth::Matrix44& viewToWorld, const RX3_Rect& rect,
                            RX3_ShadowMap& shadowMap);
  // The forward path: the shadow constants and textures for the lighting shader itself.
  void SetupForwardShadow(RX3_Light& light, const mth::Matrix44& viewToWorld, RX3_ShadowMap& shadowMap,
                          GRD_DefineMask* definesOut);
  // Once per view: the shadow maps drawn, then the current sun's stencil and shadow mask.
  void PrepareViewSunShadow();
  // The sampler preset of shadow maps: 13 when the device reports capabilities 1 and 2, else 0.
  static u32 GetShadowMapSamplerPreset();
  // Toggles stencil bit 1 where the scene lies inside the proxy volume (the renderer's
  // volume mark); excluding lightmapped objects adds vertex c8 (screen transform) and
  // EXCLUDE_LIGHTMAPPED_OBJECTS to both define sets.
  void MarkLightVolume(RX3_geometric* volume, const mth::Matrix44& proxy, bool excludeLightmapped);
  // DISABLE_NORMAL_ATTENUATION for a factor <= 0, NORMAL_ATTENUATION_INTENSITY below 1.
  void AddNormalAttenuation(GRD_DefineMask& mask, f32 factor) const;
  // Forward mode with a current sun holding flags 0x800040: the sun's forward shadow (its
  // constants, the defines of both sets, pixel c151 the view-ray constant); otherwise the
  // screen-space sun-shadow target on stage 12 (sampler preset 1).
  void SetupForwardSunShadow(u32 vertexOr[2], u32 pixelOr[2]);
  // The screen-space sun-shadow target ("RenderTargetID_DS2LightingShadow"), held by the
  // lighting code; none until it provides one. The shadow matrix the shadow-map code fills.
  RX3_Texture* GetSunShadowTarget() const { return m_SunShadowTarget; }
  void SetSunShadowTarget(RX3_Texture* texture) { m_SunShadowTarget = texture; }
  mth::Matrix44& GetShadowMatrix() { return m_ShadowMatrix; }
  // The target CopyBackBufferForShaders fills; none outside that step's frames.
  RX3_Texture* GetShaderCopyTarget() const { return m_CopyTarget; }

  // ---- ambient occlusion (lighting/rx3_ambientocclusion.cpp) ----
  // The quarter-size occlusion of the view, upsampled into the full-size result that the
  // pipeline holds until ApplyAmbientOcclusion multiplies it into the light buffer (bound
  // as colour target) and gives it back; the apply does nothing without a held result.
  void ComputeAmbientOcclusion();
  void ApplyAmbientOcclusion();
  RX3_Texture* GetOcclusionResult() const { return m_OcclusionResult; }
  // "lighting/ambientOcclusion.fx" and its technique i in lookup order ("tech_ComputePosFromZ",
  // "tech_AmbientOcclusion", "tech_AmbientOcclusion8", "tech_AmbientOcclusion16",
  // "tech_AmbientOcclBlur", "tech_AmbientApply", "tech_AmbientStatic", "tech_AmbientOcclEdge",
  // "tech_AmbientOcclStencil", "tech_AmbientOcclCopy").
  u8 GetOcclusionEffect() const;
  u8 GetOcclusionTechnique(u32 i) const;

  // ---- environment lights (lighting/rx3_envlights.cpp) ----
  // Lists the view's environment lights and captures each one of the refresh list; answers
  // the number captured.
  u32 UpdateEnvLights(RX3_RenderList& lights);
  // The environment list (types 6 to 8 without usage 1, light-list order, at most 10) and
  // the refresh list (no texture of their own, cache entry missing, stale or dirty); both
  // empty while the switch is off (renderer flags 0x08 or 0x40, or a capture). Current
  // entries are marked used. Answers the refresh count.
  u32 CollectEnvLights(RX3_RenderList& lights);
  // The three stages of capturing refresh entry index.
  void BeginEnvCapture(u32 index, RX3_RenderContext& context);
  void CaptureEnvFaces(RX3_RenderContext& context);
  void FilterEnvCube(u32 index);
  // Its steps for the capture in progress: level 1..4 filtered from the level above (pixel
  // c0.x = 2^level x e1 x 0.02); level 0..4 copied into the cache entry's cube with the
  // light's colour and curve, each face cleared first and its seams blended.
  void FilterEnvLevel(u32 level);
  void CopyEnvLevel(u32 level);
  // The lighting pass's environment step: each listed light with a cube drawn by type
  // (nothing when draw is false: the view is not lit); the lists are emptied after it.
  void DrawEnvLights(bool draw = true);
  void DrawBoxEnvLight(RX3_Light& light);
  void DrawSphericEnvLight(RX3_Light& light);
  void DrawInfiniEnvLight(RX3_Light& light);
  RX3_EnvLightState& GetEnvLightState() { return m_EnvLights; }
  // The pixel defines of a light of those flags: the lighting mask with the diffuse,
  // specular, occlusion and self-illumination defines each dropped by its light flag.
  GRD_DefineMask LightDefinesFor(u32 lightFlags) const;

  // ---- light shafts (rx3_lightshafts.cpp) ----
  // The quarter-size shaft target (held from a frame's first shaft to the composite) and
  // the reduced depth target (held while one shaft draws), as pool owner slots.
  RX3_Texture** GetShaftTargetSlot() { return &m_ShaftTarget; }
  RX3_Texture** GetShaftDepthSlot() { return &m_ShaftDepth; }
  RX3_Texture* GetShaftTarget() const { return m_ShaftTarget; }
  RX3_Texture* GetShaftDepthTarget() const { return m_ShaftDepth; }
  // "lighting/lightShaft.fx": its effect, the techniques "tech_Shaft", "tech_ZBufResize" and
  // "tech_ShaftBlur" (0 to 2) and the defines "NO_SHAPE", "NO_MODUL" and "BOX_LIGHT" (0 to 2).
  static constexpr u32 kShaftTechniqueShaft = 0, kShaftTechniqueZBufResize = 1, kShaftTechniqueBlur = 2;
  static constexpr u32 kShaftDefineNoShape = 0, kShaftDefineNoModul = 1, kShaftDefineBoxLight = 2;
  u8 GetShaftEffect() const;
  u8 GetShaftTechnique(u32 i) const;
  GRD_DefineMask GetShaftDefine(u32 i) const;
  // The sampler preset shadow maps are bound with (set by the lighting code).
  u32 GetShadowSamplerPreset() const { return m_ShadowSamplerPreset; }
  void SetShadowSamplerPreset(u32 preset) { m_ShadowSamplerPreset = preset; }

  // ---- settings ----
  // The ambient-occlusion switch (non-zero: on) and its intensity.
  void SetLightingInt(u32 value) { m_LightingInt = value; }
  void SetLightingFloat(f32 value) { m_LightingFloat = value; }
  u32 GetLightingInt() const { return m_LightingInt; }
  f32 GetLightingFloat() const { return m_LightingFloat; }
  void SetFillHoleSwitch(u32 on) { m_FillHoles = on; }
  // The light whose shadow the pipeline works on (a 32-bit word; 0 none); each collector's
  // frame-stamp refresh clears it.
  u32 GetCurrentShadowLight() const { return m_CurrentShadowLight; }
  void SetCurrentShadowLight(u32 word) { m_CurrentShadowLight = word; }
  u32 GetFillHoleSwitch() const { return m_FillHoles; }
  u32 GetMirrorWord() const { return m_MirrorWord; }
  bool IsUiAllowed() const { return m_UiAllowed; }
  u32 GetCapabilityWord() const { return m_Capability; }
  // The pipeline flags (kFlag...); 0 unless set.
  u8 GetFlags() const { return m_Flags; }
  void SetFlags(u8 flags) { m_Flags = flags; }

  // ---- members ----
  RX3_RenderListCollector& GetMainCollector() { return *m_MainCollector; }
  RX3_RenderListCollector& GetEnvironmentCollector() { return *m_EnvironmentCollector; }
  RX3_RenderListCollector* GetCurrentCollector() const { return m_Collector; }
  RX3_ShadowCasterCollector* GetShadowCollector(u32 i) const {
    return i < kShadowCollectors ? m_ShadowCollectors[i] : nullptr;
  }
  RX3_PostProcessChain& GetPostChain() { return *m_PostChain; }
  // The light-volume meshes the deferred lighting draws: a sphere of 16 rings and 10
  // segments, a closed cone of 16 rim points and a box spanning -1 to 1 (radius, height and
  // half edge 1). Made at construction, again by CreateLightVolumes.
  void CreateLightVolumes();
  RX3_geometric* GetLightSphere() const { return m_LightVolumes[0]; }
  RX3_geometric* GetLightCone() const { return m_LightVolumes[1]; }
  RX3_geometric* GetLightBox() const { return m_LightVolumes[2]; }
  // Pass i in creation order (0 G-buffer ... 15 lens flare).
  RX3_NamedPass* GetPass(u32 i) const { return i < kPassCount ? m_Passes[i] : nullptr; }
  RX3_GBufferPass* GBufferPass() const;
  RX3_FinalShadingPass* FinalShadingPass() const;
  RX3_ZColorPass* ZColorPass() const;
  RX3_ZPrepass* ZPrepass() const;
  RX3_ShadowMapPass* ShadowMapPass() const;
  RX3_GBufferDecalPass* GBufferDecalPass() const;
  RX3_CrackDirtPass* CrackDirtPass() const;
  RX3_ZColor2Pass* ZColor2Pass() const;
  RX3_TextureProjectionPass* TextureProjectionPass() const;
  RX3_SmogPass* SmogPass() const;
  RX3_RefractionPass* RefractionPass() const;
  RX3_TransparencyPass* TransparencyPass() const;
  RX3_ReflectionPass* ReflectionPass() const;
  RX3_BloomObjectsPass* BloomObjectsPass() const;
  RX3_PostProcessMaskPass* PostProcessMaskPass() const;
  RX3_LensFlarePass* LensFlarePass() const;
  // The UI player's render host, made after the passes; its pass draws the UI objects.
  RX3_WispRenderHost* GetWispRenderHost() const { return m_WispHost; }
  // The full-screen video loop's renderer; drawn into the frame while it is attached.
  RX3_VideoRenderer* GetVideoRenderer() const { return m_VideoRenderer; }
  RX3_Texture* GetDefaultTexture(u32 i) const { return i < 2 ? m_DefaultTextures[i] : nullptr; }
  u8 GetHdrEffect() const { return m_HdrEffect; }
  u8 GetLightingEffect(u32 i) const { return i < kLightingEffects ? m_LightingEffects[i] : kNoEffect; }
  static constexpr u32 kLightingEffects = 7;

  // Draws list L with pass P: records the trace entry, then P's Execute over the list.
  void DrawList(RX3_Pass* pass, const char* name, const RX3_RenderList& list);

  // The passes the last InitPasses initialised, in its order.
  u32 GetInitCount() const { return m_InitCount; }
  const char* GetInitName(u32 i) const { return i < m_InitCount ? m_InitNames[i] : ""; }

  // ---- the frame trace (off until enabled) ----
  void EnableTrace(bool on) { m_TraceOn = on; }
  void ClearTrace() { m_TraceCount = 0; }
  void Trace(const char* step, s32 listSize = -1);
  u32 GetTraceCount() const { return m_TraceCount; }
  const TraceEntry& GetTrace(u32 i) const { return m_Trace[i < kMaxTrace ? i : 0]; }
  // Frames run since the pipeline was made, and the passes (Execute calls) among them.
  u32 GetFrameCount() const { return m_Frames; }
  u32 GetPassRunCount() const { return m_PassRuns; }
  // Totals since the pipeline was made: views begun, visible contents blocks and visible
  // objects of the queries, objects per collector list after sorting, the draw calls of the
  // environment lights (all, and by kind: box, spheric, infinite), of the post-processing
  // chain and of the light shafts.
  struct Statistics {
    u64 views;
    u64 visibleBlocks;
    u64 visibleObjects;
    u64 listObjects[RX3_RenderListCollector::kListCount];
    u64 envLightDraws;
    u64 postEffectDraws;
    u64 envLightKindDraws[3];
    u64 lightShaftDraws;
    // Multisampled views: the depth resolves after the geometry passes, the colour-and-depth
    // resolves at the end of the main view, and the draws they made.
    u64 msaaDepthResolves;
    u64 msaaFullResolves;
    u64 msaaResolveDraws;
  };
  const Statistics& GetStatistics() const { return m_Statistics; }
  // The passes (Execute calls, by step name) of the last frame of the frame's view 0.
  static constexpr u32 kMaxFramePasses = 48;
  u32 GetMainViewPassCount() const { return m_MainPassCount; }
  const char* GetMainViewPass(u32 i) const { return i < m_MainPassCount ? m_MainPasses[i] : ""; }
  // The device draw calls pass i of that frame made.
  u32 GetMainViewPassDraws(u32 i) const { return i < m_MainPassCount ? m_MainPassDraws[i] : 0; }
  // Job event 8 waits since the pipeline was made.
  u32 GetShadowJobWaitCount() const { return m_ShadowJobWaits; }
  // The visible contents blocks of the last query.
  u32 GetVisibleBlockCount() const { return m_VisibleBlocks; }
  // The visible objects the last query added to its lists.
  u32 GetLastVisibleObjectCount() const { return m_LastVisibleObjects; }
  // How many frames are nested (1 while RenderFrame runs).
  u32 GetFrameNesting() const { return m_FrameNesting; }

 private:
  void ReleaseLightVolumes();
  // Spot and box: stencil clear and volume mark, the shadow mask, constants, the draw.
  void DrawShadowedLight(RX3_Light& light, const RX3_Rect& rect, RX3_geometric* volume, const mth::Matrix44& proxy,
                         const f32* constants, u32 registers, u32 technique, bool distanceAttenuation);
  void ReleaseTarget(RX3_Texture** slot);
  RX3_Texture* AcquireScreenTarget(const char* label, u32 format, u32 flags, RX3_Texture** slot);

  RX3_RenderListCollector* m_Collector = nullptr;
  RX3_geometric* m_LightVolumes[3] = {};
  RX3_RenderListCollector* m_MainCollector = nullptr;
  RX3_RenderListCollector* m_EnvironmentCollector = nullptr;
  u32 m_LightingInt = 0;
  f32 m_LightingFloat = 0.0f;
  u32 m_FillHoles = 0;
  u32 m_MirrorWord = 1;
  f32 m_PositionReconstruction[4] = {};
  u32 m_PerViewWord = 0;
  bool m_UiAllowed = true;
  RX3_Texture* m_DefaultTextures[2] = {};
  void* m_LightingRecord = nullptr;
  RX3_Texture* m_NormalPosition = nullptr;
  RX3_Texture* m_Albedo = nullptr;
  RX3_Texture* m_LightParam = nullptr;
  RX3_Texture* m_Precomputed = nullptr;  // a reference: never acquired here
  RX3_Texture* m_PerViewTarget3 = nullptr;
  RX3_Texture* m_PerViewTarget4 = nullptr;
  RX3_Texture* m_LinearDepth = nullptr;
  RX3_Texture* m_Unpacked[2] = {};
  RX3_Texture* m_CopyTarget = nullptr;
  RX3_Texture* m_SunShadowTarget = nullptr;
  RX3_Texture* m_ShaftTarget = nullptr;
  RX3_Texture* m_ShaftDepth = nullptr;
  RX3_Texture* m_OcclusionResult = nullptr;
  u32 m_ShadowSamplerPreset = 1;
  mth::Matrix44 m_ShadowMatrix = {};
  RX3_NamedPass* m_Passes[kPassCount] = {};
  RX3_VideoRenderer* m_VideoRenderer = nullptr;
  RX3_WispRenderHost* m_WispHost = nullptr;
  const char* m_InitNames[kPassCount] = {};
  u32 m_InitCount = 0;
  u8 m_LightingEffects[kLightingEffects] = {kNoEffect, kNoEffect, kNoEffect, kNoEffect,
                                            kNoEffect, kNoEffect, kNoEffect};
  u8 m_LightingTechniques[45] = {};
  GRD_DefineMask m_LightingDefines[24];
  GRD_DefineMask m_ShadowDefines[6];
  u8 m_HdrEffect = kNoEffect;
  u8 m_HdrTechniques[20] = {};
  u16 m_HdrIndices[8] = {};
  RX3_ShadowCasterCollector* m_ShadowCollectors[kShadowCollectors] = {};
  u32 m_CurrentShadowLight = 0;
  u32 m_Capability = 0;
  RX3_PostProcessChain* m_PostChain = nullptr;
  RX3_ShadowMapPool* m_ShadowMapPool = nullptr;
  mth::Matrix44 m_ShadowCameraView = {};
  mth::Matrix44 m_ShadowCameraInverse = {};
  u32 m_ViewMaskRequests = 0;
  GRD_DefineMask m_LightDefineMask;
  u8 m_Flags = 0;
  RX3_Texture* m_PostDepthTexture = nullptr;
  RX3_Texture* m_SceneDepthTexture = nullptr;
  RX3_Texture* m_ExtraLightingTexture = nullptr;
  RX3_EnvLightState m_EnvLights;

  // The frame in progress.
  bool m_SceneZero = true;
  bool m_FullScreenVideo = false;
  u32 m_FrameNesting = 0;
  bool m_BackBufferCopied = false;
  u32 m_VisibleBlocks = 0;
  u32 m_LastVisibleObjects = 0;

  Statistics m_Statistics = {};
  const char* m_FramePasses[kMaxFramePasses] = {};
  u32 m_FramePassCount = 0;
  u32 m_FramePassDraws[kMaxFramePasses] = {};
  const char* m_MainPasses[kMaxFramePasses] = {};
  u32 m_MainPassDraws[kMaxFramePasses] = {};
  u32 m_MainPassCount = 0;
  bool m_TraceOn = false;
  u32 m_TraceCount = 0;
  TraceEntry m_Trace[kMaxTrace];
  u32 m_Frames = 0;
  u32 m_PassRuns = 0;
  u32 m_ShadowJobWaits = 0;
};

// The pipeline, or null before the device start-up made it.
RX3_DeferredPipeline* RX3_GetDeferredPipeline();

// The four-float transform from clip space to screen texture coordinates over the main
// viewport's area W x H: (0.5, -0.5, 0.5 + k / W, 0.5 + k / H), k = 1 with wholeTexel, else 0.5.
void RX3_GetScreenTexCoordTransform(f32 out[4], bool wholeTexel);
