// The renderer object: its creation with the three sub-managers it registers as services,
// the device resources, the window and back-buffer targets, scene begin and end, clears,
// present and captures, texture read-back and copies; the renderer lock, the render thread
// "RX3_Render" and the frame hand-over, the render command lists, the views of a frame,
// the frame hooks, the screen overlays, the timed entries and the settings flags. The one
// renderer is made by RX3_CreateRenderer, given its window and device by
// RX3_CreateDisplaySurface, and freed by RX3_DestroyRenderer (CreateSharedData, Create and
// Shutdown are the engine's names for the same three).
//
// A frame is built on the main thread (command records pushed into the current command
// list, views added with AddView) and handed over by RunFrame. Threaded, the render thread
// draws it one frame behind while the main thread builds the next: the command lists and
// view arrays are double-buffered and swapped under the renderer lock; WaitRenderThread
// waits for the drawn frame. Unthreaded, RunFrame draws before it returns.
//
// Threads: any thread takes LockRenderer around direct changes of renderer data (the lock
// is recursive; the depth is kept per thread); with the renderer threaded and the lock not
// held, changes are queued as command records instead. PushCommand, PurgeObjectCommands and
// VisitObjectCommands may be called from any thread. RunFrame, WaitRenderThread, AddView,
// Create and Shutdown are called by the main thread (the video module's frame runs there
// too), never at the same time. The frame body runs on the render thread under the lock.
#pragma once

#include <atomic>
#include <mutex>

#include "contrib/rx3/sources/core/rx3_dynamicbuffer.h"
#include "contrib/rx3/sources/core/rx3_globalzone.h"
#include "contrib/rx3/sources/core/rx3_rendercontext.h"
#include "contrib/rx3/sources/core/rx3_viewrecord.h"
#include "contrib/rx3/sources/rx3_fogparams.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/command/commandbuffer.h"
#include "engine/base/thread/thread.h"
#include "engine/grd/grd_forwardlighting.h"
#include "engine/grd/grd_shaderkey.h"

struct GRD_DisplayMode;
class GRD_Device;
class JobList;
class RX3_MaterialSet;
class RX3_NearCameraTextureTracker;
class RX3_InstanceBatcher;
class RX3_RenderTargetPool;
class RX3_TextureStage;
class RX3_EnvCubeCache;
class RX3_DisplayModeList;
class RX3_MatTemplateManager;
class RX3_VisibilityManager;
class RX3_VisualManager;
struct RX3_RenderParams;
class RX3_Pass;
class RX3_RangeList;
class RX3_Renderer2D;
class RX3_ParticleVertexBuffer;
struct RX3_ParticleField;
struct RX3_ParticleSystem;
class RX3_PointerList;
class RX3_RenderList;
class RX3_DeferredPipeline;
struct RX3_Rect;
class RX3_VertexFormat;
class RX3_VertexFormatCache;
class RX3_geometric;
class RX3_Object;
class GRD_BlendState;
class GRD_StateObject;
class GRD_DepthStencilState;
class GRD_SamplerState;
class RX3_Light;
class RX3_ObjectLighting;
class RX3_SpriteBatchRegistry;
class RX3_RenderListCollector;
struct RX3_PlanarMapping;
class GRD_VertexDeclaration;

// The word the engine's option "whiteambiant" sets: while it is non-zero every ambient
// colour given to the renderer becomes 0xffafafaf.
extern u32 WhiteAmbientOption;

// What the renderer asks of the layers above it; installed by the program's start-up and
// by the video module. A null entry answers false.
struct RX3_RendererSeams {
  bool (*appQuitting)() = nullptr;          // the application latched its quit
  bool (*isVideoPlaying)(u32 n) = nullptr;  // video player n exists and plays
  bool (*isVideoFullScreen)(u32 n) = nullptr;  // video instance n (0 or 1) plays over the whole screen
  void (*drawVideo)(u32 n, const void* view) = nullptr;  // video instance n draws into the view
  bool (*isWindow)(void* window) = nullptr; // the window still exists (null: it does)
  // The window's client size; null (or false): the device's display size.
  bool (*clientSize)(void* window, u32* width, u32* height) = nullptr;
  bool (*cameraTrackerActive)() = nullptr;  // the camera tracker runs (particles stand still)
  // Called with true before the device resources are released (the pipeline with its
  // video renderer among them) and with false after, on the releasing thread: threads of
  // other modules that draw with those resources hold the release off while they work.
  void (*deviceRelease)(bool begin) = nullptr;
};
RX3_RendererSeams& RX3_GetRendererSeams();

class alignas(16) RX3_Renderer : public CommandTarget {
 public:
  static constexpr u32 kMaxScreenOverlays = 10;
  static constexpr u32 kMaxViewsPerFrame = 10;
  static constexpr u32 kMaxFrameHooks = 32;
  static constexpr u32 kMaxReleaseHooks = 16;
  static constexpr u32 kTimedEntriesPerTable = 32;
  static constexpr u32 kSettingsNoExtraViews = 0x80;  // extra views refused, dynamic sources idle
  static constexpr u32 kMaxWindows = 4;
  static constexpr u32 kViewportBlocks = 4;

  // Clear flags and what they become for the device.
  static constexpr u32 kClearColour = 0x10;
  static constexpr u32 kClearDepth = 0x20;
  static constexpr u32 kClearStencil = 0x40;
  // Render flags.
  static constexpr u32 kRenderCoarserLods = 0x8;  // every lod visual draws one level coarser
  static constexpr u32 kRenderSceneCapture = 0x20;
  static constexpr u32 kRenderNoViews = 0x40;
  static constexpr u32 kRenderViewpointZ = 0x80;
  // Second flag byte.
  static constexpr u8 kFlagMirroredView = 0x08;
  static constexpr u8 kFlagNoBackBufferTargets = 0x80;

  // Defaults.
  static constexpr u32 kDefaultBackground = 0x00ffffffu;
  static constexpr u32 kDefaultAmbient = 0xff101010u;
  static constexpr u32 kWhiteAmbient = 0xffafafafu;
  static constexpr u32 kDefaultObjectFlags = 0x014e4235u;

  // The capture callback gets the pixels (4 bytes each, rows of width x 4 bytes) and the
  // rectangle read; the user callback its argument. Both run once, on the drawing thread.
  using CaptureCallback = void (*)(const u8* pixels, u32 width, u32 height, RX3_Texture* target);
  using UserCallback = void (*)(void* argument);
  using ShutdownCallback = void (*)(void* argument);
  using ResizeCallback = void (*)(void* object, u32 width, u32 height);

  struct WindowRecord {
    void* handle;
    u32 width, height;
  };

  struct CaptureRequest {
    s32 x, y;
    u32 width, height;
    u32 outWidth, outHeight;  // the size read, set by FinishFrame
    RX3_Texture* target;      // null: the colour back-buffer target
    CaptureCallback callback;
  };

  // The device's frame statistics: calls between consecutive scene ends, summed.
  struct FrameStatistics {
    u32 frames;
    u64 deviceCalls;
    u64 drawCalls;
  };

  // Command lists: one per viewport 0-3 and the shared list 4, each in two buffers.
  static constexpr u32 kCommandLists = 5;
  static constexpr u32 kSharedCommandList = 4;
  static constexpr u32 kFrameCounterCommand = 1;  // the renderer's own record id
  // Command record kinds (byte 8).
  static constexpr u8 kRecordCommand = 0;
  static constexpr u8 kRecordSet = 1;
  static constexpr u8 kRecordGet = 2;

  // View record flags that make a view other than a main view: offscreen (bit 0) and the
  // secondary-output selector (bits 6 and 7).
  static constexpr u8 kNotMainView = 0xC1;

  // The job event the frame's jobs signal when they are done.
  static constexpr u32 kFrameJobEvent = 7;

  // Timed entry flags.
  static constexpr u32 kTimedActive = 0x2;
  static constexpr u32 kTimedExpired = 0x8;

  // Frame hooks: the begin function gets (user data, engine-frame flag) at the start of
  // each frame body; the view function gets (user data, view index) after each main view.
  using BeginFunction = void (*)(void* user, u32 engineFrame);
  using ViewFunction = void (*)(void* user, u32 viewIndex);
  using ReleaseFunction = void (*)(void* data);

  // A screen overlay as the 2D renderer keeps it: corner 1 at 0 in x or y takes the
  // texture's size from corner 0; layer is the viewport mask (bit v: drawn in viewport v).
  struct ScreenOverlay {
    f32 left, top, z0;      // corner 0
    f32 right, bottom, z1;  // corner 1
    RX3_Texture* texture;
    u32 color;
    u32 layer;
  };

  struct TimedEntry {
    u32 flags;
    f32 remaining;  // seconds
  };

  // Command-record header as the renderer writes it: the target, an id, the kind, the
  // offset of the data (12, or 16 for vectors and matrices) and the whole length.
  struct CommandHeader {
    Keel::Ref32<CommandTarget> target;
    u32 id;
    u8 kind;
    u8 dataOffset;
    u16 length;
  };
  static_assert(sizeof(CommandHeader) == sizeof(CommandRecord), "the renderer's records share the command header");

  RX3_Renderer();
  ~RX3_Renderer() override;

  // The renderer, or null before RX3_CreateRenderer and after RX3_DestroyRenderer.
  static RX3_Renderer* Get();
  // RX3_CreateRenderer (engine creation); the existing renderer when there is one.
  static RX3_Renderer* CreateSharedData();
  // RX3_CreateDisplaySurface on the window (an opaque handle), making the renderer when
  // missing; 0 for no window.
  static s32 Create(void* window, u32 reserved, u32 threaded);
  // RX3_DestroyRenderer.
  static void Shutdown();

  // ---- device resources and the frame's device work (the thread that draws) ----
  // Start-up after the device exists, every step in order; 0 when the device reports
  // itself unusable or a step fails.
  s32 InitDeviceResources(void* window, u32 reserved, u32 threaded);
  // Releases what InitDeviceResources made (harmless twice).
  void ReleaseDeviceResources();
  // Checks the window and the device, follows a size change and sets up the back-buffer
  // targets; 0 makes the frame skip (nothing else changes).
  s32 PrepareWindow(u32 windowIndex);
  void SetWindowHandle(u32 index, void* handle) {
    if (index < kMaxWindows) m_WindowRecords[index].handle = handle;
  }
  void* GetWindowHandle(u32 index) const { return index < kMaxWindows ? m_WindowRecords[index].handle : nullptr; }
  const WindowRecord& GetWindowRecord(u32 index) const { return m_WindowRecords[index % kMaxWindows]; }
  void BeginScene();
  void EndScene();
  // The capture or the user callback, then the present unless present is suppressed.
  void FinishFrame();
  // Clears the bound targets: kClear* flags, an A8R8G8B8 colour, depth 1, stencil 0.
  void Clear(u32 flags, u32 colour);
  // The device's clear code for kClear* flags (0: nothing to clear).
  static u32 DeviceClearFlags(u32 flags);
  // Puts the device's state cache back to its defaults.
  void ResetDevice();
  // Binds the device's default target set (the back buffer and its depth surface).
  void RestoreDefaultTargets();
  // Copies one texture into another: a render-target destination is drawn, any other is
  // locked and filled by ReadTexture. Nothing when either lacks a device texture.
  void CopyTexture(RX3_Texture* source, RX3_Texture* destination, u32 sourceLevel, u32 destinationLevel,
                   u32 sourceFace, u32 destinationFace);
  // Reads a level into memory: at most width x height pixels (clamped to the level, at
  // least 1), rows `pitch` bytes apart; 10-bit formats become 8-bit channels with alpha 0;
  // flip writes the last row first. A row never takes more than pitch bytes. False when
  // nothing could be read.
  bool ReadTexture(RX3_Texture* texture, u8* destination, u32 pitch, u32 width, u32 height, u32 face, u32 level,
                   bool flip);
  // Draws a screen quad over the bound targets: corners (x0, y0)-(x1, y1) as fractions of
  // the viewport, texture coordinates (u0, v0)-(u1, v1), at the depth given.
  void DrawScreenQuad(f32 x0, f32 y0, f32 x1, f32 y1, f32 u0, f32 v0, f32 u1, f32 v1, f32 depth);

  // ---- built-in resources (rx3_builtins.cpp) ----
  static constexpr u32 kBuiltinTextures = 6;
  static constexpr u32 kGlobalChunks = 4;  // white, grey, black vertex colour; sprite extrusion
  static constexpr u32 kVertexDeclarations = 5;
  static constexpr u32 kSamplerPresets = 14;
  static constexpr u32 kBlendPresets = 43;
  static constexpr u32 kDepthModes = 6;
  static constexpr u32 kStencilModes = 20;
  static constexpr u32 kCoreTechniques = 9;
  static constexpr u32 kCoreDefines = 3;
  // Slot i of the six (0 "Internal/White", 1 the flat normal, 2 and 3 black, 4 the
  // obsolete-material checkerboard, 5 the missing lightmap).
  RX3_Texture* GetBuiltinTexture(u32 slot) const { return slot < kBuiltinTextures ? m_BuiltinTextures[slot] : nullptr; }
  RX3_Texture* GetWhiteTexture() const { return m_BuiltinTextures[0]; }
  RX3_GeometryChunk* GetGlobalChunk(u32 i) const { return i < kGlobalChunks ? m_GlobalChunks[i] : nullptr; }
  RX3_IndexChunk* GetSpriteIndices() const { return m_SpriteIndices; }
  GRD_VertexDeclaration* GetVertexDeclaration(u32 i) const {
    return i < kVertexDeclarations ? m_Declarations[i] : nullptr;
  }
  GRD_SamplerState* GetSamplerPreset(u32 i) const { return i < kSamplerPresets ? m_SamplerPresets[i] : nullptr; }
  // The shared sampler of the sky layers: trilinear with wrapped coordinates (preset 6).
  static constexpr u32 kLayerSamplerPreset = 6;
  GRD_SamplerState* GetLayerSampler() const { return m_SamplerPresets[kLayerSamplerPreset]; }
  GRD_BlendState* GetBlendState(u32 preset) const { return preset < kBlendPresets ? m_BlendPresets[preset] : nullptr; }
  GRD_DepthStencilState* GetDepthStencilState(u32 depthMode, u32 stencilMode) const {
    return depthMode < kDepthModes && stencilMode < kStencilModes ? m_DepthStencilPresets[depthMode][stencilMode]
                                                                  : nullptr;
  }
  // Preset table entry 0..162: blend preset n at n, depth-stencil (d, s) at 43 + 20d + s;
  // null beyond the table or while the device resources are released.
  static constexpr u32 kStatePresets = kBlendPresets + kDepthModes * kStencilModes;
  GRD_StateObject* GetStatePreset(u32 index) const;
  RX3_VertexFormatCache* GetVertexFormats() const { return m_VertexFormats; }
  // core/utils.fx: technique i of "tech_Copy", "tech_MulConst", "tech_FillConst",
  // "tech_QuadStencil", "tech_GeomStencil", "tech_LinearizeZBuffer", "tech_CopyW",
  // "tech_MulAdd", "tech_ComputeNormal"; define i of "USE_MRT1", "TEST_ENVLIGHT_INTENSITY",
  // "EXCLUDE_LIGHTMAPPED_OBJECTS".
  u8 GetCoreTechnique(u32 i) const { return i < kCoreTechniques ? m_CoreTechniques[i] : 0x8F; }
  GRD_DefineMask GetCoreDefine(u32 i) const { return i < kCoreDefines ? m_CoreDefines[i] : GRD_DefineMask(); }
  // Whether the device clears stencil bits of passing pixels (stencil modes 5 and 10 write
  // then); read when the presets are made.
  void SetStencilClearOnPass(bool on) { m_StencilClearOnPass = on; }
  bool GetStencilClearOnPass() const { return m_StencilClearOnPass; }

  // ---- cached device state (rx3_builtins.cpp) ----
  // Each helper sends only what differs from the device's cached state.
  void SetBlendPreset(u32 preset);
  // The preset with a blend factor of four equal bytes RoundFloatToInt(factor x 255.5)
  // saturated to 0..255; the factor reaches the device only for presets blending with it.
  void SetBlendPresetWithFactor(u32 preset, f32 factor);
  void SetDepthStencilPreset(u32 depthMode, u32 stencilMode);
  // Cull none, solid fill, alpha test off, then the depth-stencil and blend presets.
  void ResetRasterStates(u32 blendPreset, u32 depthMode, u32 stencilMode);
  // Disabled: no culling; enabled: clockwise, counter-clockwise when reversed differs from
  // the mirror flag.
  void SetCullMode(bool enabled, bool reversed);
  void SetFillWireframe(bool on);
  void SetAlphaTest(bool on);
  // No texture on pixel stages first to last (the device's default texture); the range
  // 0..15 also clears the four vertex-texture samplers.
  void UnbindTextures(u32 first, u32 last);
  // The texture ("Internal/White" for none or one without a device texture) with its own
  // sampler state, applied when the stage holds another.
  void BindTexture(u32 stage, RX3_Texture* texture);
  // The same fallback, with sampler preset n.
  void BindTextureWithSampler(u32 stage, RX3_Texture* texture, u32 preset);
  // The texture's device texture as it is (the device substitutes its default for none);
  // no sampler state.
  void BindDeviceTexture(u32 stage, RX3_Texture* texture);
  // Vertex-texture sampler 0-3 with sampler preset n; no texture (or one without a device
  // texture) clears the sampler.
  void BindVertexTexture(u32 vertexStage, RX3_Texture* texture, u32 preset);
  // The declaration of the format for the current pass's variant, the list's index buffer
  // (its second chunk when the pass mask has 0x2 or 0x20) and the streams. A chunk with an
  // instance count is the instance stream: the streams before it are drawn that many times
  // and USE_INSTANCING joins the object defines; a call without one ends the instancing an
  // earlier call started. A constant chunk (flags bit 0) is bound with stride 0. Format
  // flags 0x1008 add USE_RLI1, 0xA000 USE_RLI2. The list is the one DrawPrimitiveGroup draws.
  void SetGeometryStreams(const RX3_VertexFormat* format, const RX3_RangeList* list,
                          RX3_GeometryChunk* const* chunks, u32 streamCount);
  bool IsInstancingActive() const { return m_InstancingActive; }
  // Draws range i of the bound range list: kind 4 count / 3 triangles from vertex start,
  // kind 0 an indexed list of count / 3 triangles, other kinds an indexed strip of count - 2.
  // A range too short for one triangle draws nothing.
  void DrawPrimitiveGroup(u32 index);
  // Draws a volume mesh (a light's or a flare's proxy) with the streams bound as they are
  // built: its vertex chunk as the one stream, the position decode in vertex register 54
  // when its positions are compressed, and its first draw range.
  void DrawLightVolume(RX3_geometric* volume);
  // Builds the visual's device form when it has none, binds it with the format given (the
  // visual's own for none) and, when the visual has the vertex-colour layer `index`, that
  // layer's stream as stream 1; uploads its position decode to vertex register 54 and draws
  // its first draw range. A visual without a vertex chunk draws nothing.
  void DrawVisualVolume(RX3_geometric* visual, const RX3_VertexFormat* format, u32 index);
  // Marks stencil bit 1 under the rectangle (0..1 screen units) wherever "tech_QuadStencil"
  // of core/utils.fx does not discard: depth-stencil (0, 8), no colour writes, USE_MRT1
  // with two or more colour targets; the test flag binds the light-parameter target at
  // stage 13 and adds TEST_ENVLIGHT_INTENSITY, the other EXCLUDE_LIGHTMAPPED_OBJECTS (both
  // define sets). restore selects blend 0 and depth-stencil (0, 0) afterwards.
  void DrawQuadWithShaderVariant(const RX3_Rect& rect, bool restore, bool testEnvLightIntensity,
                                 bool excludeLightmapped);
  // Clears stencil bit 1 inside the rectangle (0..1 screen units): depth-stencil (0, 6),
  // "tech_QuadStencil" of core/utils.fx (with the stencil target defines), no colour
  // writes; blend preset 0 afterwards with restoreBlend.
  void PrepareStencilRect(const RX3_Rect& rect, bool restoreBlend);
  // The lighting's name for the same clear.
  void ClearLightMask(const RX3_Rect& rect, bool restoreBlend);
  // Marks a volume in the stencil buffer: vertex c4-c7 = transpose(world x view x
  // projection), cull none, solid fill, depth-stencil (1, 7) (reference 3, depth-fail
  // inverts bit 1), "tech_GeomStencil" of core/utils.fx unless the caller bound its own
  // shaders (withTechnique false), no colour writes, alpha test off, then the volume's draw.
  void MarkVolumeStencil(RX3_geometric* volume, const mth::Matrix44& world, bool withTechnique);
  // Whether the device clears the stencil bits of passing pixels (stencil modes 5 and 10).
  bool ClearsStencilOnPass() const;
  // The stencil shaders' pixel defines: USE_MRT1 while two or more colour targets are bound,
  // so that they write every target.
  GRD_DefineMask GetStencilTargetDefines() const;
  // The G-buffer's light-parameter target the stencil quad tests (none until set).
  void SetLightParamTarget(RX3_Texture* texture) { m_LightParamTarget = texture; }
  // The current object's define mask: the next geometry draw's shader key takes it.
  GRD_DefineMask GetObjectDefines() const { return m_ObjectDefines; }
  void SetObjectDefines(GRD_DefineMask defines) { m_ObjectDefines = defines; }

  // ---- passes ----
  RX3_Pass* GetCurrentPass() const { return m_CurrentPass; }
  void SetCurrentPass(RX3_Pass* pass) { m_CurrentPass = pass; }
  RX3_Pass* GetBasePass() const { return m_BasePass; }
  // The four define words a pass adds (cleared by each pass's Begin) and the pass-active word.
  u32* GetPassDefineWords() { return m_PassDefines; }
  u32 GetPassActive() const { return m_PassActive; }
  void SetPassActive(u32 value) { m_PassActive = value; }
  // The fog colour the passes take: the stored fog record's (alpha ignored).
  u32 GetFogColour() const { return m_Fog.color; }

  // ---- debug text (rx3_screenquads.cpp) ----
  // Queues formatted text at (x, y) on the device's overlay; both colours are ARGB words and
  // reach the overlay as the bytes red, green, blue, alpha.
  void DebugPrint(f32 x, f32 y, u32 textColour, u32 secondColour, const char* format, ...)
      __attribute__((format(printf, 6, 7)));
  // The overlay's line height as a fraction of the screen height.
  f32 DebugTextTime() const;

  // ---- sub-managers, buffers, targets ----
  RX3_VisibilityManager* GetVisibilityManager() const { return m_VisibilityManager; }
  // Non-zero: the visibility query fuses occluder spans that continue each other (off
  // until set).
  u32 GetOccluderFusion() const { return m_OccluderFusion; }
  void SetOccluderFusion(u32 on) { m_OccluderFusion = on; }
  RX3_MatTemplateManager* GetMatTemplateManager() const { return m_MatTemplateManager; }
  RX3_VisualManager* GetVisualManager() const { return m_VisualManager; }
  RX3_DynamicBuffer& GetDynamicBuffer() { return m_DynamicBuffer; }
  GRD_Device* GetDevice() const { return m_Device; }
  // The back-buffer targets (null until PrepareWindow sets them up).
  RX3_Texture* GetBackBufferColor() const { return m_BackBufferColor; }
  RX3_Texture* GetBackBufferDepth() const { return m_BackBufferDepth; }
  RX3_Texture* GetMsaaColor() const { return m_MsaaColor; }
  RX3_Texture* GetMsaaDepth() const { return m_MsaaDepth; }
  u32 GetColorTargetFormat() const { return m_ColorFormat; }
  RX3_RenderTargetPool* GetRenderTargetPool() const { return m_Pool; }
  RX3_EnvCubeCache* GetEnvCubeCache() const { return m_EnvCubes; }
  RX3_DisplayModeList* GetDisplayModeList() const { return m_DisplayModes; }
  // Copies colour target 0 of the current context into the pooled target
  // "RenderTargetID_CopyBackBuffer" (main viewport size), then re-applies the context.
  void CopyBackBuffer();
  // Gives that target back to the pool when one is held.
  void ReleaseBackBufferCopy();
  RX3_Texture* GetBackBufferCopy() const { return m_BackBufferCopy; }
  u32 GetMsaaSampleCount() const { return m_MsaaSamples; }
  // The core/utils.fx effect and its "tech_Copy" technique (0xFF / 0x8F: not found).
  u8 GetUtilsEffect() const { return m_UtilsEffect; }
  u8 GetCopyTechnique() const { return m_CopyTechnique; }

  // ---- settings ----
  u32 GetBackgroundColor() const { return m_BackgroundColor; }
  void SetBackgroundColor(u32 colour) { m_BackgroundColor = colour; }
  // Both ambient words; 0xffafafaf instead while WhiteAmbientOption is set.
  void SetAmbientColor(u32 colour);
  u32 GetAmbientColor() const { return m_AmbientColor; }
  u32 GetSecondAmbient() const { return m_SecondAmbient; }
  // The far limit of the visibility query's frustums.
  f32 GetFarLimit() const { return m_FarLimit; }
  void SetFarLimit(f32 value) { m_FarLimit = value; }
  void SetClearOnBegin(bool on, u32 colour) {
    m_ClearOnBegin = on;
    m_ClearOnBeginColor = colour;
  }
  bool GetClearOnBegin() const { return m_ClearOnBegin; }
  void SetPresentSuppressed(bool suppressed) { m_PresentSuppressed = suppressed; }
  bool IsPresentSuppressed() const { return m_PresentSuppressed; }
  void SetHdr(bool on) { m_Hdr = on; }
  // The high-range output switch.
  bool IsHdr() const { return m_Hdr; }
  // The pipeline's forward mode (HDR back buffers only outside it).
  void SetForwardMode(bool on) { m_ForwardMode = on; }
  bool IsForwardMode() const { return m_ForwardMode; }
  // Tone mapping with luminance adaptation: on for a view whose settings ask for adaptation
  // while the deferred path draws (the pipeline sets it when the view begins).
  void SetToneMapping(bool on) { m_ToneMapping = on; }
  bool IsToneMapping() const { return m_ToneMapping; }
  // Tone mapping in the shaders that draw ("TONEMAP_ON_THE_FLY"), set by the host; off by default.
  void SetToneMapOnTheFly(bool on) { m_ToneMapOnTheFly = on; }
  bool IsToneMapOnTheFly() const { return m_ToneMapOnTheFly; }
  // Fake high-range luminance in the deferred lights ("FAKE_HDR_LUM"), set by the host; off by default.
  void SetFakeHdrLum(bool on) { m_FakeHdrLum = on; }
  bool IsFakeHdrLum() const { return m_FakeHdrLum; }
  // The render mode word: 1 forward rendering, 0 deferred.
  u32 GetRenderMode() const { return m_ForwardMode ? 1u : 0u; }
  // The forward-lighting records by index (null past them); forward packets name one.
  static constexpr u32 kForwardLightingRecords = 4;
  GRD_ForwardLighting* GetForwardLighting(u32 index) {
    return index < kForwardLightingRecords ? &m_ForwardLighting[index] : nullptr;
  }
  // The forward-lighting state's unlit switch (off unless set): the transparent kinds then
  // choose their unlit technique, at their next packet build.
  void SetForwardUnlit(bool on) { m_ForwardUnlit = on; }
  bool IsForwardUnlit() const { return m_ForwardUnlit; }
  // The texture the basic opaque material binds in place of its diffuse texture under
  // project 1 (not owned; null: none, the diffuse texture stays).
  RX3_Texture* GetOverrideTexture() const { return m_OverrideTexture; }
  void SetOverrideTexture(RX3_Texture* texture) { m_OverrideTexture = texture; }
  // G-buffer packing of the materials' lighting row: a material stores its encode vector
  // here before it scales the row by (x, y, z, 1 / w); the deferred lighting decodes with
  // kGBufferLightingDecode in pixel register kGBufferLightingRegister.
  static constexpr f32 kGBufferLightingEncode[4] = {1.0f, 0.01f, 0.1f, 4.0f};
  static constexpr f32 kGBufferLightingDecode[4] = {1.0f, 100.0f, 10.0f, 4.0f};
  static constexpr u32 kGBufferLightingRegister = 218;
  void SetGBufferLightingPacking(const f32 vector[4]) {
    for (u32 i = 0; i < 4; ++i) m_GBufferLightingPacking[i] = vector[i];
  }
  const f32* GetGBufferLightingPacking() const { return m_GBufferLightingPacking; }
  // The object hooks of the drawn visuals of a list's scene objects: when 0 hook B (before
  // the frame's passes), when 1 hook C (after the main passes); other values nothing.
  static void CallObjectHooks(const RX3_RenderList& list, u32 when);
  // Render flag 0x20 with device flag 0x200.
  void SetCaptureFlag(bool on);
  // Render flag 0x40 (the visibility side of the pair goes with the visibility manager).
  void SetNoViewsFlag(bool on);
  void SetMirroredView(bool on);
  u32 GetRenderFlags() const { return m_RenderFlags; }
  void SetRenderFlagBits(u32 set, u32 clear) { m_RenderFlags = (m_RenderFlags & ~clear) | set; }
  void SetCoarserLods(bool on) {
    m_RenderFlags = on ? (m_RenderFlags | kRenderCoarserLods) : (m_RenderFlags & ~kRenderCoarserLods);
  }
  // True while an offscreen view draws (dynamic sources that would read it wait).
  bool IsDrawingOffscreen() const { return m_DrawingOffscreen; }
  void SetDrawingOffscreen(bool drawing) { m_DrawingOffscreen = drawing; }
  // The view-distance switch: while off, scene objects take the largest view distance
  // (100000) instead of one computed from their bounds. On at start.
  bool IsViewDistanceEnabled() const { return m_ViewDistanceEnabled; }
  void SetViewDistanceEnabled(bool on) { m_ViewDistanceEnabled = on; }
  // While set, trail visuals skip their per-frame update.
  bool IsUpdateSuspended() const { return m_UpdateSuspended; }
  void SetUpdateSuspended(bool on) { m_UpdateSuspended = on; }
  u8 GetFlagByte() const { return m_FlagByte; }
  void SetFlagByte(u8 set, u8 clear) { m_FlagByte = static_cast<u8>(set | (m_FlagByte & ~clear)); }
  u32 GetMirrorParity() const { return m_MirrorParity; }
  u32 GetSceneCounter() const { return m_SceneCounter; }
  // The default object flags are the global render mask merged into every renderer
  // object's effective render mask.
  u32 GetDefaultObjectFlags() const { return m_DefaultObjectFlags; }
  void SetDefaultObjectFlags(u32 flags) { m_DefaultObjectFlags = flags; }
  RX3_RenderParams* GetViewportParams(u32 viewport) const {
    return viewport < kViewportBlocks ? m_ViewportParams[viewport] : nullptr;
  }
  // Takes the background and ambient colours (the ambient colour as SetAmbientColor
  // does), the far distance as the float setting, the fog record (SetFog) and the
  // ambient-occlusion switch and intensity (into the pipeline) of a settings block.
  void ApplyRenderParams(const RX3_RenderParams& params);
  // Copies the fog record; flag bit 0 turns the fog switch on and uploads vertex and pixel
  // constant 101 = (-(max(density, 0.01) x 0.001 / ln 2), 1, 0, 0); off leaves the constant alone.
  void SetFog(const RX3_FogParams& fog);
  void SetFogDensity(const RX3_FogParams& fog) { SetFog(fog); }
  const RX3_FogParams& GetFog() const { return m_Fog; }
  bool IsFogOn() const { return m_FogOn; }
  // Copies a whole settings block into viewport n's block (0-3; others are ignored)
  // (RX3_RenderParams::CopyFrom): the post-process references gain a use for the block,
  // which gives them up when it is destroyed.
  void SetRenderParams(u32 viewport, const RX3_RenderParams& params);
  // The block of the view being rendered (its command list picks it), block 0 otherwise.
  RX3_RenderParams* GetCurrentViewportRecord() const;
  // Places the main viewport by fractions of the back buffer; the bottom fraction counts
  // from the lower edge (round: x + 0.5 down; one less where rounding overshoots).
  static void SetMainViewportFractions(f32 left, f32 bottom, f32 width, f32 height);
  // The default material set; its one material is made on the first call.
  RX3_MaterialSet* GetDefaultMaterialSet();
  // The light-probe generation: 1 at construction; each registration of a probe-volume
  // light advances it (0 is skipped), so that objects look their probes up again.
  u32 GetProbeGeneration() const { return m_ProbeGeneration; }
  void AdvanceProbeGeneration() {
    if (++m_ProbeGeneration == 0) m_ProbeGeneration = 1;
  }
  // The word itself, for the world layer's registration of probe-volume lights.
  u32& ProbeGenerationWord() { return m_ProbeGeneration; }
  // The sun light the forward lighting and the sun constants use (none until the lighting
  // pipeline sets its own; not owned).
  RX3_Light* GetSunLight() const { return m_SunLight; }
  void SetSunLight(RX3_Light* light) { m_SunLight = light; }
  // The high-resolution shadow word: while non-zero every shadow-map size is doubled.
  u32 GetShadowHighRes() const { return m_ShadowHighRes; }
  void SetShadowHighRes(u32 value) { m_ShadowHighRes = value; }
  // While on, shadow viewports draw with the mirror flag inverted (off at start).
  bool GetMirroredShadows() const { return m_MirroredShadows; }
  void SetMirroredShadows(bool on) { m_MirroredShadows = on; }
  // Renders nested inside the frame's own (shadow viewports), counted while they draw.
  u32 GetNestedRenderCount() const { return m_NestedRenders; }
  void BeginNestedRender() { ++m_NestedRenders; }
  void EndNestedRender() {
    if (m_NestedRenders) --m_NestedRenders;
  }
  // The scene bounds: the ones set, else the visibility manager's box of its filed objects.
  // False when neither holds a box.
  bool GetSceneBounds(mth::Vector3& min, mth::Vector3& max) const;
  void SetSceneBounds(const mth::Vector3& min, const mth::Vector3& max) {
    m_SceneMin = min;
    m_SceneMax = max;
    m_SceneBoundsSet = true;
  }
  void ClearSceneBounds() { m_SceneBoundsSet = false; }
  // The collector of the view being lit: forward lights come from its PassBit15List and
  // probe volumes from its VolumeLightList (none until the lighting pipeline sets it).
  RX3_RenderListCollector* GetLightingCollector() const { return m_LightingCollector; }
  void SetLightingCollector(RX3_RenderListCollector* collector) { m_LightingCollector = collector; }
  // The forward object lighting, made with the renderer and registered as the library's
  // instance; a lighting pipeline that makes its own registers that one instead.
  RX3_ObjectLighting* GetObjectLighting() const { return m_ObjectLighting; }
  // The sprite batch registry, made with the renderer and made current; its clock advances
  // by every engine frame's time.
  RX3_SpriteBatchRegistry* GetSpriteBatchRegistry() const { return m_GpuSprites; }
  RX3_SpriteBatchRegistry* GetGpuSpriteManager() const { return m_GpuSprites; }
  // The particle systems' per-frame vertex buffer (null before the device resources).
  RX3_ParticleVertexBuffer* GetParticleVertexBuffer() const { return m_ParticleVertices; }
  // ---- particle force fields and colliders (list 0; rx3_particlefields.cpp) ----
  static constexpr u32 kMaxParticleFields = 64;
  // Appends a record to list 0, kept by address until removed. False for null, a record
  // already listed or a full list. Between frames (or under the renderer lock).
  bool AddParticleField(RX3_ParticleField* field);
  void RemoveParticleField(const RX3_ParticleField* field);
  u32 GetParticleFieldCount() const { return m_ParticleFieldCount; }
  // Appends to out (room for kMaxParticleFields) the records of the list, in order, whose
  // mask meets includeMask and not excludeMask, force fields when wantForceFields is
  // non-zero, colliders otherwise; answers how many. Lists other than 0 are empty. The
  // system and the two pointers after it are not read.
  u32 QueryParticleFields(RX3_ParticleField** out, u32 list, u32 includeMask, u32 excludeMask,
                          const RX3_ParticleSystem* system, const void* unusedA, const void* unusedB,
                          u32 wantForceFields) const;
  u32 CollectParticleFields(RX3_ParticleField** out, u32 list, u32 includeMask, u32 excludeMask,
                            u32 wantForceFields) const {
    return QueryParticleFields(out, list, includeMask, excludeMask, nullptr, nullptr, nullptr, wantForceFields);
  }
  // The force of the field at the position (EvaluateForceField).
  static void SampleForceField(mth::Vector3& out, const RX3_ParticleField& field, const mth::Vector3& position);
  // The planar-mapping constants of up to four records (the sky material passes record 1
  // only): each record given is recomputed when its flags ask for it and copied into its
  // slot; the slots go to vertex registers from 47 (two per slot, up to the count of the
  // last record given, or the previous call's count when none is given); "USE_PLANAR1"
  // and "USE_PLANAR2" join the mask when records 1 and 2 are in mode 1. The slots, mode
  // flags and count persist between calls.
  void SetPlanarMappingConstants(RX3_Object* object, GRD_DefineMask* mask, RX3_PlanarMapping* r1,
                                 RX3_PlanarMapping* r2, RX3_PlanarMapping* r3, RX3_PlanarMapping* r4);
  const FrameStatistics& GetFrameStatistics() const { return m_Statistics; }
  u32 GetPresentCount() const { return m_PresentCount.load(std::memory_order_acquire); }

  // ---- callbacks ----
  // Arms the one-shot capture of FinishFrame (x or y -1: centred).
  void RequestCapture(s32 x, s32 y, u32 width, u32 height, RX3_Texture* target, CaptureCallback callback);
  bool IsCapturePending() const { return m_Capture.callback != nullptr; }
  const CaptureRequest& GetCapture() const { return m_Capture; }
  // Arms the one-shot user callback of FinishFrame.
  void SetUserCallback(UserCallback callback, void* argument) {
    m_UserCallback = callback;
    m_UserArgument = argument;
  }
  // Called in order by the teardown, then forgotten.
  void AddShutdownCallback(ShutdownCallback callback, void* argument);
  // Kept once per pair; called as callback(object, width, height) when the window is resized.
  void AddResizeCallback(ResizeCallback callback, void* object);
  void RemoveResizeCallback(ResizeCallback callback, void* object);
  u32 GetResizeCallbackCount() const { return m_ResizeCount; }
  u32 GetShutdownCallbackCount() const { return m_ShutdownCount; }

  void* GetWindow() const { return m_Window; }

  // The renderer's list of display modes: the default adapter's, in its order.
  static u32 GetDisplayModeCount();
  static bool GetDisplayMode(u32 index, GRD_DisplayMode* mode);

  // ---- the renderer lock ----
  // Waits without time-out; recursive on one thread.
  void LockRenderer();
  // Gives up one level of the calling thread's hold; nothing when it holds none.
  void UnlockRenderer();
  // Takes the lock when it is free or already the caller's; never waits.
  bool TryLockRenderer();
  // The calling thread's lock depth (0: it does not hold the lock).
  static u32 GetLockDepth();
  // True on the render thread.
  static bool IsRenderThread();
  // Whether the calling thread may change renderer data directly: the renderer is not
  // threaded, or the thread holds the lock. Otherwise the change is queued.
  bool CanChangeDirectly() const { return !IsThreaded() || GetLockDepth() > 0; }

  // ---- the frame hand-over ----
  bool IsThreaded() const { return m_Threaded.load(std::memory_order_acquire); }
  // Sets the threaded flag (Create sets it from its argument).
  void SetThreaded(bool threaded) { m_Threaded.store(threaded, std::memory_order_release); }
  // Sets the engine-frame flag (the start of every engine frame; main thread).
  void MarkEngineFrame() { m_EngineFrame.store(1, std::memory_order_release); }
  bool IsEngineFrame() const { return m_EngineFrame.load(std::memory_order_acquire) != 0; }
  // Hands over the frame built since the previous call: the command lists and view arrays
  // are swapped under the lock, the window is prepared, and the frame is drawn at once
  // (unthreaded) or by the render thread, which is made on the first threaded call. A
  // frame whose window cannot be prepared is dropped with its views. Main thread.
  void RunFrame(u32 windowIndex, u32 engineArg);
  // Seconds spent waiting for the render thread to finish the frame handed over; 0 at
  // once when none is pending. Main thread.
  f32 WaitRenderThread();
  // Back to a clean frame state: window prepared, frame counter advanced, every command
  // list emptied with discard, the particle groups deleted.
  void ResetFrame();
  // True once the render thread exists (until Shutdown joins it).
  bool HasRenderThread() const { return m_Thread != nullptr; }
  const char* GetRenderThreadName() const { return m_Thread ? m_Thread->GetName() : ""; }
  // Frame bodies run: all of them, and those run on the render thread.
  u32 GetFrameCount() const { return m_FrameCount.load(std::memory_order_acquire); }
  u32 GetRenderThreadFrameCount() const { return m_ThreadFrameCount.load(std::memory_order_acquire); }
  u32 GetWindowIndex() const { return m_WindowIndex; }
  // Times the frame body waited for the frame's jobs (job event 7).
  u32 GetFrameJobWaitCount() const { return m_FrameJobWaits.load(std::memory_order_acquire); }
  // Times the frame body updated the near-camera textures (not while video 0 plays).
  // The instance batcher (made with the renderer).
  RX3_InstanceBatcher* GetInstanceBatcher() const { return m_Batcher; }
  // The instance batching switch: while off the batcher merges nothing. On from construction.
  bool IsInstanceBatchingOn() const { return m_InstanceBatching; }
  void SetInstanceBatching(bool on) { m_InstanceBatching = on; }
  // The near-camera texture tracker (made with the device resources), or null.
  RX3_NearCameraTextureTracker* GetNearCameraTracker() const { return m_NearCameraTracker; }
  u32 GetNearCameraUpdateCount() const { return m_NearCameraUpdates.load(std::memory_order_acquire); }
  // The job list the frame's jobs go to: the render thread's on the render thread, the
  // main list otherwise.
  static JobList* GetCurrentJobList();
  // The list the calling code pushes the frame's jobs into; the frame body sets it, and a
  // thread that prepares drawing outside it may set its own (null: work is done at once).
  static void SetCurrentJobList(JobList* list);

  // ---- frame hooks and release hooks ----
  // Appends a hook; either function may be null. False when the list is full.
  bool AddFrameHook(BeginFunction begin, ViewFunction view, void* user, u32 flag);
  // Called at Shutdown, in order; false when the list is full.
  bool AddReleaseHook(ReleaseFunction callback, void* data);
  u32 GetFrameHookCount() const { return m_FrameHookCount; }

  // ---- views ----
  // Copies a view into the frame being collected; false (dropped) past 10 views.
  bool AddView(const RenderViewRecord& record);
  bool SubmitView(const RenderViewRecord& record) { return AddView(record); }
  u32 GetPreparedViewCount() const { return m_CollectedCount; }
  // The views the last frame body drew, in the order drawn.
  u32 GetDrawnViewCount() const { return m_DrawnCount; }
  const RenderViewRecord* GetDrawnView(u32 index) const;
  // The record of the view being rendered; null outside a view.
  const RenderViewRecord* GetCurrentViewRecord() const {
    return m_CurrentView >= 0 ? &m_Views[m_CollectIndex ^ 1][m_CurrentView] : nullptr;
  }
  // The fade distance objects without their own take while the current view is drawn
  // (render-mask bit 8); 0 until the view's drawing sets it.
  f32 GetViewFadeDistance() const { return m_ViewFadeDistance; }
  void SetViewFadeDistance(f32 distance) { m_ViewFadeDistance = distance; }
  // Whether the view being rendered has viewport (command list) n.
  bool IsCurrentViewport(u32 n) const;
  // The camera of each main view of the frame being drawn, at most max; count gets how many.
  void GetActiveViews(RX3_View** out, u32* count, u32 max);
  // The camera of the main view of the frame being drawn nearest to the point (the first of
  // equal distances); the default view when the frame has no main view.
  RX3_View* FindNearestView(const mth::Vector3& point);
  RX3_View* GetDefaultView() { return &m_DefaultView; }

  // ---- command lists ----
  // Copies the record into the current list of the buffer being filled; answers the
  // address of the target's pending count (null for a record without target, or before
  // the lists exist, when nothing is queued). Any thread; the list's lock serialises it.
  std::atomic<s32>* PushCommand(const CommandRecord* record);
  // Queues the frame-counter record addressed to the renderer.
  void PushFrameCounterCommand();
  // Cancels the object's records in the five lists being filled.
  void PurgeObjectCommands(CommandTarget* object);
  // Hands each record of the five lists being filled to the visitor; a record it matches is
  // cancelled (its target's pending count is the visitor's business).
  void VisitObjectCommands(CommandRecordVisitor* visitor, void* argument);
  // Runs list L of the buffer being executed and empties it. The thread that draws.
  void ExecuteCommandList(u32 list);
  // Threaded: the other buffer becomes the one filled; answers the buffer index.
  s32 SwapCommandBuffers();
  void CreateCommandLists();
  void DestroyCommandLists();
  s32 GetCommandBufferIndex() const { return m_BufferIndex.load(std::memory_order_acquire); }
  // Buffer 2L + b, or null before the lists exist.
  CommandBuffer* GetCommandBuffer(u32 list, u32 buffer) const;
  // The CommandTarget execute: the frame-counter record advances the frame counter.
  u32 Execute(CommandRecord* record) override;
  u32 HandleCommand(CommandRecord* record);

  // ---- the deferred frame of each view (rx3_renderview.cpp) ----
  // The pipeline the device start-up made (null before it and after the release).
  RX3_DeferredPipeline* GetPipeline() const { return m_Pipeline; }
  // View set-up: the view counter, the pipeline's and the 2D renderer's view start, the
  // default view's frame matrices, the texture sources, no current pass, the view's context
  // (none with render flag 0x40) and texture stages 0-15 unbound.
  void RenderViews();
  // View close: the view's targets back to the pool and its context popped (not with render
  // flag 0x40), the scissor back to the main viewport when the frame has several views,
  // the texture sources finished and the G-buffer normal/position target released.
  void RenderDeferred();
  // Pushes the context of a main view (the MSAA targets when msaa is 1, else the back-buffer
  // targets; a secondary-output view's own targets) with its matrices.
  void SetupMainView(u32 msaa);
  // Pushes the context of a view in viewpoint-Z mode (render flag 0x80).
  void SetupViewpointZView();
  // The near objects of the view's scene, drawn back to front with the transparency pass
  // under a focal angle of 1.2 radians, and the near 2D texts.
  void RenderNearObjects();
  static constexpr f32 kNearFocalAngle = 1.2f;
  // Resolves the MSAA colour and/or depth targets into the back-buffer targets with
  // "system/MSAA.fx" (looked up once; the technique by the sample count on "MSAAColorBuffer",
  // RESOLVE_COLOR / RESOLVE_DEPTH as the defines); a resolved depth becomes the pipeline's
  // scene depth texture. Nothing without MSAA (rx3_deferredlighting.cpp).
  void ResolveMsaa(bool colour, bool depth);
  // Draws the linear depth of "backbufferDepthBuffer" into the pipeline's linear-depth target
  // with "tech_LinearizeZBuffer" of core/utils.fx.
  void LinearizeDepth();
  // Waits for the GPU once per scene counter value, or always when forced.
  void SyncGpuOncePerScene(bool force);
  // Waits for the frame's job event 7 when it is pending and the application is not
  // quitting; true when it waited.
  bool WaitFrameJobSignal();
  // Pushes a marker and a signal of the job event into the render thread's job list; false
  // off the render thread or without a list (nothing is then waited for).
  bool PushJobSignal(u32 event);
  void WaitJobSignal(u32 event);
  bool IsQuitting() const;
  // The index of the view being rendered among the frame's views (0 outside a view) and
  // how many views the frame has.
  u32 GetCurrentViewIndex() const { return m_CurrentView >= 0 ? static_cast<u32>(m_CurrentView) : 0; }
  u32 GetFrameViewCount() const { return m_RenderCount; }
  // A view of the frame being rendered; null past its views.
  const RenderViewRecord* GetFrameView(u32 index) const {
    return index < m_RenderCount ? &m_Views[m_CollectIndex ^ 1][index] : nullptr;
  }
  // Views set up and closed since the renderer was made.
  u32 GetViewCounter() const { return m_ViewCounter; }
  u32 GetViewCloseCount() const { return m_ViewCloses; }
  // The global render-state word (bit 0x10 lets the full-screen fog step run; set at start).
  u32 GetRenderStateWord() const { return m_RenderStateWord; }
  void SetRenderStateWord(u32 word) { m_RenderStateWord = word; }
  // Temporal jitter of main views: on when the viewport's settings have flag 0x2000000 and
  // bit 0 of this switch is set; offsets scaled by the scale.
  void SetJitter(u32 switchWord, f32 scale) {
    m_JitterSwitch = switchWord;
    m_JitterScale = scale;
  }
  static u32 GetJitterCounter();
  static void SetJitterCounter(u32 k);
  // The view's targets: viewpoint depth (viewpoint-Z mode) and the DRC targets of a
  // secondary-output view.
  RX3_Texture* GetViewpointDepth() const { return m_ViewpointDepth; }
  RX3_Texture* GetDrcColor() const { return m_DrcColor; }
  RX3_Texture* GetDrcDepth() const { return m_DrcDepth; }
  // The pooled target the offscreen view being drawn (or prepared last) draws into
  // ("RenderTargetID_Viewpoint"). Each view slot of a frame has a target of its own, kept
  // between frames while its size holds.
  RX3_Texture* GetOffscreenTarget() const { return m_OffscreenTargets[m_OffscreenSlot]; }
  RX3_Texture* GetOffscreenTarget(u32 slot) const {
    return slot < kMaxViewsPerFrame ? m_OffscreenTargets[slot] : nullptr;
  }
  // Where that view's picture lands: the view's user texture (sharing the target's device
  // texture) when it has one, else the target itself.
  RX3_Texture* GetViewpointOutput() const {
    return m_ViewpointUsers[m_OffscreenSlot] ? m_ViewpointUsers[m_OffscreenSlot] : GetOffscreenTarget();
  }
  // Advances whenever a user texture is handed a new device texture (after 0xFFFFFFFF it
  // continues at 1); holders of a user texture's binding compare it. 1 at start.
  u32 GetTextureChangeCounter() const { return m_TextureChangeCounter; }
  void SetTextureChangeCounter(u32 value) { m_TextureChangeCounter = value; }
  // Makes a view record the current viewport before its view is drawn: its flag bits 1 to
  // 4 switch the visibility manager's flags 0 to 3 in that order, the visibility reference
  // follows the main camera, the viewport's settings block is applied (its fog through
  // SetFogDensity), the viewport's render mask is taken, and the default view takes the
  // viewport's camera with its near and far planes and field of view.
  void SetupViewportForRendering(const RenderViewRecord& record);
  // For an offscreen view (flag bit 0) only: keeps the viewpoint target while it has its
  // device texture, the view's size and the view's kind (a cube for kind 3); otherwise
  // gives it back and acquires "RenderTargetID_Viewpoint" (A8R8G8B8, the viewport number)
  // into the renderer's slot for view `slot` (0-9) of the frame, registered with the pool.
  // A user texture of the record shares the target's device texture and becomes the
  // output. The frame prepares every offscreen view's target before it draws any view.
  void PrepareViewpointTarget(const RenderViewRecord& record, u32 slot = 0);
  // The render-mask words of the viewport made current last.
  u32 GetViewportMaskLow() const { return m_ViewportMask[0]; }
  u32 GetViewportMaskHigh() const { return m_ViewportMask[1]; }
  // The default view's focal angle while the last non-empty near list was set up.
  f32 GetNearFocalAngleUsed() const { return m_NearFocalSeen; }

  // ---- overlays (kept and drawn by the 2D renderer), timers, settings ----
  // At most 10 overlays; the same texture and viewport mask only takes the new colour; a
  // new one is ignored (false) when 10 are present.
  bool AddOrUpdateOverlay(const f32 corner0[3], const f32 corner1[3], RX3_Texture* texture, u32 color,
                          u32 viewportMask);
  // Every overlay showing the texture goes.
  void RemoveOverlays(const RX3_Texture* texture);
  void ClearOverlays();
  // The same with a rectangle at depth 0.
  bool SetScreenOverlay(f32 left, f32 top, f32 right, f32 bottom, RX3_Texture* texture, u32 color, u32 layer);
  void RemoveScreenOverlays(const RX3_Texture* texture) { RemoveOverlays(texture); }
  void ClearScreenOverlays() { ClearOverlays(); }
  // The plain white texture overlays use under an image (it lives as long as the renderer).
  RX3_Texture* GetDefaultTexture() { return &m_DefaultTexture; }
  u32 GetScreenOverlayCount() const;
  const ScreenOverlay* GetScreenOverlay(u32 index) const;
  // The 2D renderer (made with the renderer, its buffers with the device resources).
  RX3_Renderer2D* Get2DRenderer() const { return m_Renderer2D; }
  // The scene objects simulated once per engine frame by the frame body.
  RX3_PointerList* GetSimulatedObjects() const { return m_SimulatedObjects; }
  // The viewport (command list) of the view being rendered; 0 outside a view.
  u32 GetCurrentViewportIndex() const;

  // Nothing for a time of 0 or less; else clears bit 0x8 of every entry of both tables
  // and counts active entries with a time not below 0 down; an entry that drops below 0
  // loses bit 0x2 and gains bit 0x8.
  void CountDownTimers(f32 frameTime);
  TimedEntry& GetTimedEntry(u32 table, u32 index) { return m_Timed[table & 1][index % kTimedEntriesPerTable]; }

  u32 GetSettingsFlags() const { return m_SettingsFlags; }
  void SetSettingsFlags(u32 set, u32 clear) { m_SettingsFlags = set | (m_SettingsFlags & ~clear); }
  bool RefusesExtraViews() const { return (m_SettingsFlags & kSettingsNoExtraViews) != 0; }

  // The clear-uncovered-screen switch (0/1) and its value, set together.
  void SetClearUncoveredScreen(u32 enabled, u32 value) {
    m_ClearUncovered = enabled;
    m_ClearUncoveredValue = value;
  }
  u32 GetClearUncoveredScreen() const { return m_ClearUncovered; }
  u32 GetClearUncoveredValue() const { return m_ClearUncoveredValue; }

  // ---- render contexts and the current matrices ----
  // The stack holds 10 contexts. A push beyond them is reported once and counted, and gets
  // a spare context that works normally; its pop only uncounts it. A pop of an empty stack
  // does nothing. Popping re-applies nothing. The thread that draws, under the lock.
  static constexpr u32 kMaxContexts = 10;
  // Pushes a fresh context (RX3_RenderContext::Reset) and answers it.
  RX3_RenderContext* PushContext();
  // Pushes a copy of the current context with its applied bit cleared; fresh on an empty stack.
  RX3_RenderContext* PushContextCopy();
  // Pushes a copy of that context, applied bit as in the source.
  RX3_RenderContext* PushContextFrom(const RX3_RenderContext& source);
  void PopContext();
  // Pops the current context and marks the one below to be sent again: the device still
  // holds the popped one's targets.
  void PopContextToReapply() {
    PopContext();
    GetContext();
  }
  // The current context (null when the stack is empty) with its applied bit cleared: the
  // caller is about to change it.
  RX3_RenderContext* GetContext();
  RX3_RenderContext* GetCurrentContext() const { return m_CurrentContext; }
  u32 GetContextDepth() const { return m_ContextDepth + m_ContextOverflow; }
  // Pushes beyond the stack since the renderer was made.
  u32 GetContextOverflowCount() const { return m_ContextOverflowTotal; }
  // Sends the current context unless it is applied; at depth greater than 1 it is sent
  // even then (the context below a pop is re-sent). Sending binds the target set, enables
  // clip planes 0 .. count - 1 with their planes, and takes the context's matrices.
  void ApplyContext();
  void ApplyContextForced() { ApplyContext(); }
  // Sends the current context only when it is not applied (the arguments are not used).
  void ApplyContextIfNeeded(u32 = 0, u32 = 0);
  // The matrix part of applying, without the device: a context with view/projection or
  // world takes them into the renderer's matrices and recomputes world x view; a context
  // with neither leaves every matrix as it was.
  void ComposeWorldView();
  void UpdateViewMatrices(const mth::Matrix44& view, const mth::Matrix44& projection);
  // world x view recomputed from the current world and view matrices.
  void RecomposeWorldView() { m_WorldView.Mul4x4(m_WorldMatrix, m_ViewMatrix); }
  // Sets the world matrix and its rigid inverse (world x view is recomposed by applying).
  void SetWorldMatrix(const mth::Matrix44& matrix);
  // Sets the object matrix and the object constants: transpose(object x (world x view)).
  void SetObjectMatrix(const mth::Matrix44& matrix);
  const mth::Matrix44& GetViewMatrix() const { return m_ViewMatrix; }
  const mth::Matrix44& GetProjectionMatrix() const { return m_ProjectionMatrix; }
  const mth::Matrix44& GetWorldMatrix() const { return m_WorldMatrix; }
  const mth::Matrix44& GetWorldInverse() const { return m_WorldInverse; }
  const mth::Matrix44& GetWorldView() const { return m_WorldView; }
  const mth::Matrix44& GetObjectMatrix() const { return m_ObjectMatrix; }
  const mth::Matrix44& GetObjectConstants() const { return m_ObjectConstants; }
  // Texture-stage projection sources: the second matrix, combined with the view matrix, and
  // the projection value over the current camera's value, which scales that projection
  // (identity and 1.0 until set).
  const mth::Matrix44& GetSecondMatrix() const { return m_SecondMatrix; }
  void SetSecondMatrix(const mth::Matrix44& matrix) { m_SecondMatrix = matrix; }
  f32 GetProjectionValue() const { return m_ProjectionValue; }
  // The scene's main directional light: the direction it shines in, or null when the scene
  // has none (the sky then puts its sun straight up).
  const f32* GetMainLightDirection() const { return m_HasMainLight ? m_MainLightDirection : nullptr; }
  // Null removes the light.
  void SetMainLightDirection(const f32* direction) {
    m_HasMainLight = direction != nullptr;
    for (u32 i = 0; i < 3; ++i) m_MainLightDirection[i] = direction ? direction[i] : 0.0f;
  }
  // The reference values of the view being drawn: the camera's forward axis and position
  // and its near distance, taken when the viewport is set up for rendering. Materials that
  // clip just in front of the camera read them.
  const f32* GetReferenceAxis() const { return m_ReferenceAxis; }
  const f32* GetReferencePosition() const { return m_ReferencePosition; }
  f32 GetReferenceDistance() const { return m_ReferenceDistance; }
  void SetReferenceValues(const f32 axis[3], const f32 position[3], f32 distance) {
    for (u32 i = 0; i < 3; ++i) {
      m_ReferenceAxis[i] = axis[i];
      m_ReferencePosition[i] = position[i];
    }
    m_ReferenceDistance = distance;
  }
  // The two camera axis vectors of the view being drawn (its camera's right and up rows),
  // along which view-facing sprites are extruded.
  const f32* GetCameraAxis(u32 index) const { return m_CameraAxes[index & 1]; }
  void SetCameraAxes(const f32 first[3], const f32 second[3]) {
    for (u32 i = 0; i < 3; ++i) {
      m_CameraAxes[0][i] = first[i];
      m_CameraAxes[1][i] = second[i];
    }
  }
  f32 GetCameraValue() const { return m_CameraValue; }
  void SetProjectionValues(f32 projection, f32 camera) {
    m_ProjectionValue = projection;
    m_CameraValue = camera;
  }

  // ---- frame time and texture-coordinate animation ----
  // The frame time of the frame being drawn, seconds (RunFrame takes it from the frame timer).
  f32 GetFrameTime() const { return m_FrameTime; }
  // The global zones of the frame handed over (RunFrame copies the written record and
  // empties it for the next frame).
  const RX3_GlobalZones& GetGlobalZones() const { return m_GlobalZones; }
  void SetFrameTime(f32 seconds) { m_FrameTime = seconds; }
  // The renderer's clock: the engine's game time copied when a frame is handed over, seconds.
  f64 GetClock() const { return m_Clock; }
  void SetClock(f64 seconds) { m_Clock = seconds; }
  // The shader time the device layer animates transform slots with: every frame body adds
  // its frame time, wrapping to stay below 256 s.
  static f32 GetShaderTime();
  static void AdvanceShaderTime(f32 seconds);
  static constexpr f32 kShaderTimeWrap = 256.0f;
  // Uploads the CPU-evaluated transforms of up to four stages (null entries and stages past
  // four are skipped) as vertex registers 47 + 2i and 48 + 2i, re-evaluating those that need
  // it, and the projection column of the first projected one to register 46. Answers the
  // planar defines of projected stages 0 and 1.
  GRD_DefineMask UploadImmediateUVTransforms(RX3_TextureStage* const* stages, u32 count,
                                             const mth::Matrix44* bones = nullptr, u32 boneCount = 0);
  static constexpr u32 kImmediateUVStages = 4;

  // Calls the render-path operation when project 1 is current; that operation does nothing.
  void ProjectHook(u32 currentProject);
  static void RenderPath() {}
  // The renderer's part of the world re-initialisation: the collected views go.
  void ResetStep();
  // The shared scratch bit array of the ray casts against geometric visuals: at least
  // (bits / 32 + 1) words, grown as needed and cleared; null when memory runs out. One cast
  // uses it at a time (under the renderer lock).
  u32* AcquireCastBits(u32 bits);

 private:
  // ReleaseDeviceResources' steps, inside the device-release seam's calls.
  void ReleaseDeviceResourcesHeld();
  struct FrameHook {
    BeginFunction begin;
    ViewFunction view;
    void* user;
    u32 flag;
  };
  struct ReleaseHook {
    ReleaseFunction callback;
    void* data;
  };

  template <typename T>
  struct CallbackPair {
    T callback;
    void* argument;
  };
  template <typename T>
  static void GrowPairs(CallbackPair<T>*& pairs, u32 count, u32& capacity);
  bool Create2DRenderer();
  bool CreateBasePass();
  void DeleteBasePass();
  bool CreateBuiltinTextures();
  void ReleaseBuiltinTextures();
  bool CreateGlobalGeometry();
  void FreeGlobalGeometry();
  bool CreateVertexDeclarations();
  void DeleteVertexDeclarations();
  bool CreateSamplerPresets();
  void ReleaseSamplerPresets();
  bool CreateStatePresets();
  void ReleaseStatePresets();
  void InitCoreTechniques();
  void LookUpGlobalDefines();
  void SetupBackBufferTargets();
  void ReleaseBackBufferTargets();
  void TeardownBase();
  void DeleteGpuSprites();
  void RefreshFrameStatistics();
  void InitContexts();
  RX3_RenderContext* NextContextSlot();
  void ApplyCurrentContext();
  // The frame body, on the thread that draws, under the lock.
  void RenderFrame();
  void RenderView(u32 index);
  void RenderOffscreenView(u32 index);
  void StopRenderThread();
  static u32 RenderThreadMain(thr::Thread* thread);

  std::recursive_mutex m_Lock;
  std::mutex m_WaitLock;
  void* m_Window = nullptr;
  GRD_Device* m_Device = nullptr;
  std::atomic<bool> m_Threaded{false};
  std::atomic<u8> m_EngineFrame{0};
  u32 m_WindowIndex = 0;
  u32 m_EngineArg = 0;
  f32 m_FrameTime = 0.0f;  // the frame time of the frame handed over, seconds
  f64 m_Clock = 0.0;
  RX3_GlobalZones m_GlobalZones;

  // Render thread and its events.
  thr::Thread* m_Thread = nullptr;
  std::atomic<bool> m_ThreadEnded{false};
  thr::Event m_StartJob;   // "RX3_StartJob": a frame is ready
  thr::Event m_FinishJob;  // "RX3_FinishJob": the frame is drawn
  thr::Event m_Suspend;    // "RX3_Suspend": made and closed with the others
  std::atomic<u32> m_Pending{0};
  bool m_JobSignalPending = false;
  std::atomic<u32> m_FrameCount{0};
  std::atomic<u32> m_ThreadFrameCount{0};
  std::atomic<u32> m_FrameJobWaits{0};
  std::atomic<u32> m_NearCameraUpdates{0};
  RX3_NearCameraTextureTracker* m_NearCameraTracker = nullptr;
  RX3_InstanceBatcher* m_Batcher = nullptr;
  bool m_InstanceBatching = true;

  // Command lists: buffer 2L + b.
  CommandBuffer* m_Buffers[2 * kCommandLists] = {};
  std::atomic<s32> m_BufferIndex{-1};

  FrameHook m_FrameHooks[kMaxFrameHooks];
  u32 m_FrameHookCount = 0;
  ReleaseHook m_ReleaseHooks[kMaxReleaseHooks];
  u32 m_ReleaseHookCount = 0;

  // Views: the array being collected and the one being rendered swap in RunFrame.
  RenderViewRecord m_Views[2][kMaxViewsPerFrame];
  u32 m_CollectIndex = 0;
  u32 m_CollectedCount = 0;
  u32 m_RenderCount = 0;
  s32 m_CurrentView = -1;
  RenderViewRecord m_Drawn[kMaxViewsPerFrame];
  u32 m_DrawnCount = 0;
  RX3_View m_DefaultView;
  f32 m_ViewFadeDistance = 0.0f;
  RX3_DeferredPipeline* m_Pipeline = nullptr;
  u32 m_ViewCounter = 0;
  u32 m_ViewCloses = 0;
  bool m_ViewContextPushed = false;
  u32 m_SyncedScene = 0;
  u32 m_RenderStateWord = 0x10;
  u32 m_JitterSwitch = 0;
  f32 m_JitterScale = 1.0f;
  RX3_Texture* m_ViewpointDepth = nullptr;
  RX3_Texture* m_DrcColor = nullptr;
  RX3_Texture* m_DrcDepth = nullptr;
  RX3_Texture* m_OffscreenTargets[kMaxViewsPerFrame] = {};
  RX3_Texture* m_ViewpointUsers[kMaxViewsPerFrame] = {};
  u32 m_OffscreenSlot = 0;
  u32 m_TextureChangeCounter = 1;
  u32 m_ViewportMask[2] = {0, 0};
  f32 m_NearFocalSeen = 0.0f;

  RX3_Texture m_DefaultTexture;
  RX3_Renderer2D* m_Renderer2D = nullptr;
  u32* m_CastBits = nullptr;
  u32 m_CastBitWords = 0;
  RX3_PointerList* m_SimulatedObjects = nullptr;
  TimedEntry m_Timed[2][kTimedEntriesPerTable];

  // Render contexts and the current matrices.
  RX3_RenderContext m_Contexts[kMaxContexts];
  RX3_RenderContext m_SpareContext;  // every push beyond the stack
  u32 m_ContextDepth = 0;
  u32 m_ContextOverflow = 0;
  u32 m_ContextOverflowTotal = 0;
  bool m_ReportedContextOverflow = false;
  RX3_RenderContext* m_CurrentContext = nullptr;
  mth::Matrix44 m_ViewMatrix;
  mth::Matrix44 m_ProjectionMatrix;
  mth::Matrix44 m_WorldMatrix;
  mth::Matrix44 m_WorldInverse;
  mth::Matrix44 m_WorldView;
  mth::Matrix44 m_ObjectMatrix;
  mth::Matrix44 m_ObjectConstants;
  mth::Matrix44 m_SecondMatrix;
  f32 m_ProjectionValue = 1.0f;
  f32 m_MainLightDirection[3] = {};
  bool m_HasMainLight = false;
  f32 m_ReferenceAxis[3] = {0.0f, 0.0f, 1.0f};
  f32 m_CameraAxes[2][3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}};
  f32 m_ReferencePosition[3] = {};
  f32 m_ReferenceDistance = 0.05f;
  f32 m_CameraValue = 1.0f;
  u32 m_SettingsFlags = 0;
  u32 m_ClearUncovered = 0;
  u32 m_ClearUncoveredValue = 0;

  // Sub-managers (their class records hold them too).
  RX3_VisibilityManager* m_VisibilityManager = nullptr;
  u32 m_OccluderFusion = 0;
  RX3_MatTemplateManager* m_MatTemplateManager = nullptr;
  RX3_VisualManager* m_VisualManager = nullptr;

  WindowRecord m_WindowRecords[kMaxWindows] = {};
  RX3_DynamicBuffer m_DynamicBuffer;
  RX3_Texture* m_BackBufferColor = nullptr;
  RX3_Texture* m_BackBufferDepth = nullptr;
  RX3_Texture* m_MsaaColor = nullptr;
  RX3_Texture* m_MsaaDepth = nullptr;
  RX3_Texture* m_BackBufferCopy = nullptr;
  RX3_RenderTargetPool* m_Pool = nullptr;
  RX3_EnvCubeCache* m_EnvCubes = nullptr;
  RX3_DisplayModeList* m_DisplayModes = nullptr;
  u32 m_ColorFormat = ~0u;  // the format of the current colour target (none yet)
  u32 m_MsaaSamples = 0;
  u8 m_UtilsEffect = 0xFF;
  // "system/MSAA.fx": 0xFF until the first resolve looks it up; its 1X, 2X, 4X techniques and
  // the RESOLVE_COLOR, RESOLVE_DEPTH defines.
  u8 m_MsaaEffect = 0xFF;
  u8 m_MsaaTechniques[3] = {};
  GRD_DefineMask m_MsaaDefines[2];
  u8 m_CopyTechnique = 0x8F;
  u8 m_CoreTechniques[kCoreTechniques] = {0x8F, 0x8F, 0x8F, 0x8F, 0x8F, 0x8F, 0x8F, 0x8F, 0x8F};
  GRD_DefineMask m_CoreDefines[kCoreDefines];
  RX3_Texture* m_BuiltinTextures[kBuiltinTextures] = {};
  RX3_GeometryChunk* m_GlobalChunks[kGlobalChunks] = {};
  RX3_IndexChunk* m_SpriteIndices = nullptr;
  GRD_VertexDeclaration* m_Declarations[kVertexDeclarations] = {};
  GRD_SamplerState* m_SamplerPresets[kSamplerPresets] = {};
  GRD_BlendState* m_BlendPresets[kBlendPresets] = {};
  GRD_DepthStencilState* m_DepthStencilPresets[kDepthModes][kStencilModes] = {};
  bool m_StencilClearOnPass = false;
  RX3_VertexFormatCache* m_VertexFormats = nullptr;
  const RX3_RangeList* m_BoundRangeList = nullptr;
  bool m_InstancingActive = false;
  GRD_DefineMask m_ObjectDefines;
  RX3_Texture* m_LightParamTarget = nullptr;
  RX3_Pass* m_CurrentPass = nullptr;
  RX3_Pass* m_BasePass = nullptr;
  u32 m_PassDefines[4] = {};
  u32 m_PassActive = 0;
  bool m_DeviceResources = false;

  RX3_RenderParams* m_ViewportParams[kViewportBlocks] = {};
  RX3_FogParams m_Fog;
  bool m_FogOn = false;
  RX3_MaterialSet* m_DefaultMaterialSet = nullptr;
  u32 m_ProbeGeneration = 1;
  RX3_Light* m_SunLight = nullptr;
  u32 m_ShadowHighRes = 0;
  bool m_MirroredShadows = false;
  u32 m_NestedRenders = 0;
  bool m_SceneBoundsSet = false;
  mth::Vector3 m_SceneMin = {0.0f, 0.0f, 0.0f};
  mth::Vector3 m_SceneMax = {0.0f, 0.0f, 0.0f};
  RX3_RenderListCollector* m_LightingCollector = nullptr;
  RX3_ObjectLighting* m_ObjectLighting = nullptr;
  RX3_SpriteBatchRegistry* m_GpuSprites = nullptr;
  RX3_ParticleVertexBuffer* m_ParticleVertices = nullptr;
  RX3_ParticleField* m_ParticleFields[kMaxParticleFields] = {};
  u32 m_ParticleFieldCount = 0;

  u32 m_BackgroundColor = kDefaultBackground;
  u32 m_AmbientColor = kDefaultAmbient;
  u32 m_SecondAmbient = 0xffffffffu;
  u32 m_DefaultObjectFlags = kDefaultObjectFlags;
  u32 m_SceneCounter = 1;
  f32 m_FarLimit = 100000.0f;
  bool m_ClearOnBegin = false;
  u32 m_ClearOnBeginColor = 0;
  bool m_PresentSuppressed = false;
  bool m_Hdr = false;
  bool m_ToneMapping = false;
  bool m_ToneMapOnTheFly = false;
  bool m_FakeHdrLum = false;
  bool m_ForwardMode = false;
  GRD_ForwardLighting m_ForwardLighting[kForwardLightingRecords];
  bool m_ForwardUnlit = false;
  RX3_Texture* m_OverrideTexture = nullptr;
  f32 m_GBufferLightingPacking[4] = {1.0f, 0.01f, 0.1f, 4.0f};
  u32 m_RenderFlags = 0;
  bool m_ViewDistanceEnabled = true;
  bool m_UpdateSuspended = false;
  // The offscreen bit: its own byte, apart from the second flag byte.
  bool m_DrawingOffscreen = false;
  u8 m_FlagByte = 0;
  u32 m_MirrorParity = 0;

  CaptureRequest m_Capture = {};
  UserCallback m_UserCallback = nullptr;
  void* m_UserArgument = nullptr;
  CallbackPair<ShutdownCallback>* m_ShutdownCallbacks = nullptr;
  u32 m_ShutdownCount = 0, m_ShutdownCapacity = 0;
  CallbackPair<ResizeCallback>* m_ResizeCallbacks = nullptr;
  u32 m_ResizeCount = 0, m_ResizeCapacity = 0;

  FrameStatistics m_Statistics = {};
  bool m_StatisticsStarted = false;
  std::atomic<u32> m_PresentCount{0};
};

// Holds the renderer lock for a scope when there is a renderer (recursive, so a caller that
// holds it already keeps it): for code outside the frame that reads or copies what the render
// thread writes while it draws.
class RX3_RendererLock {
 public:
  RX3_RendererLock() : m_Renderer(RX3_Renderer::Get()) {
    if (m_Renderer) m_Renderer->LockRenderer();
  }
  ~RX3_RendererLock() {
    if (m_Renderer) m_Renderer->UnlockRenderer();
  }
  RX3_RendererLock(const RX3_RendererLock&) = delete;
  RX3_RendererLock& operator=(const RX3_RendererLock&) = delete;
  // The renderer held, or null.
  RX3_Renderer* Get() const { return m_Renderer; }

 private:
  RX3_Renderer* m_Renderer;
};

// Creates the renderer's global state and the renderer (engine creation); the existing
// renderer when there is one. Main thread.
RX3_Renderer* RX3_CreateRenderer();
// InitDeviceResources, then the texture table's slots and the per-frame objects; 1, or 0
// when InitDeviceResources failed (start-up then reports "Can't create display surface !").
s32 RX3_CreateDisplaySurface(void* window, u32 reserved, u32 threaded);
// Releases the device resources, deletes the renderer and clears every global.
void RX3_DestroyRenderer();
// The second global that some callers read; the same renderer or null.
RX3_Renderer* RX3_GetRendererMirror();
// The main viewport's size from the screen layout.
void RX3_GetMainViewportSize(u32* width, u32* height);
// The rotation of cube face 0 +X, 1 -X, 2 +Y, 3 -Y, 4 +Z, 5 -Z (translation 0, w 1).
void RX3_CubeFaceMatrix(u32 face, mth::Matrix44& out);

// Selects the command list records are pushed to: 0-3 while a viewport's draw data is
// built, 4 (the shared list) otherwise; other numbers are ignored.
void RX3_SetCurrentCommandList(u32 list);
u32 RX3_GetCurrentCommandList();
