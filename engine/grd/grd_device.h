// The one Direct3D 9 device of the process. GRD_Create loads Direct3D, identifies the
// adapter, chooses formats and features, creates the device and its default objects and
// sets the global pointer; GRD_Shutdown undoes it. Every frame the renderer asks
// TestAndReset (lost device, reset with the registry of default-pool resources and the
// reset callbacks), opens and closes the scene and ends the frame with a present that
// also applies the gamma ramp. The device also keeps the pool of occlusion queries.
// Threads: the thread that draws the renderer's frames (or the main thread) calls every
// operation; nothing here takes a lock. Creation and shutdown run on the main thread.
#pragma once

#include "engine/grd/grd_array.h"
#include "engine/grd/grd_shaderbinding.h"
#include "engine/grd/grd_shaderkey.h"
#include "engine/grd/grd_state.h"
#include "keel/core/types.h"

namespace pd3d9 {
class IDirect3D9;
class IDirect3DDevice9;
class IDirect3DQuery9;
class IDirect3DBaseTexture9;
class IDirect3DVertexShader9;
class IDirect3DPixelShader9;
class IDirect3DVertexDeclaration9;
class IDirect3DVertexBuffer9;
class IUnknown;
struct D3DVERTEXELEMENT9;
}  // namespace pd3d9

// What the device is created with; copied whole into the device.
struct GRD_DeviceSettings {
  static constexpr u32 kWindowed = 0x1;          // flag: windowed, not full screen
  static constexpr u32 kAutoDepthStencil = 0x2;  // flag: the device keeps an automatic depth-stencil buffer
  static constexpr u32 kNoHardwareOption = 0x4;  // flag: carried, no effect on the device
  static constexpr u32 kTextureCapture = 0x8;    // flag: carried, no effect on the device

  u32 width;             // back buffer, pixels
  u32 height;            // back buffer, pixels
  u32 backBufferFormat;  // engine format code (16: X8R8G8B8)
  u32 depthFormat;       // engine format code (8: D24S8)
  u32 presentMode;       // 0 immediate, 1 one retrace, 2 two, else the driver's default; windowed: 0 or 1
  u32 multisampleCount;  // 0, 1, 2 or 4; carried for the renderer, the back buffer is never multisampled
  u32 refreshRate;       // full screen, hertz; 0: the adapter's default
  u32 flags;             // k* flags above
  void* window;          // the device window (an opaque window handle)
};

// The header shared by textures, buffers and shader objects. Resources of the default
// memory pool are registered with the device: a reset calls ReleaseDeviceObject on each of
// them before and Restore after.
class GRD_Resource {
 public:
  GRD_Resource() = default;
  GRD_Resource(const GRD_Resource&) = delete;
  GRD_Resource& operator=(const GRD_Resource&) = delete;
  virtual ~GRD_Resource() = default;
  // Re-creates the device object after a reset.
  virtual void Restore() = 0;
  // Releases the device object before a reset; the resource itself stays.
  virtual void ReleaseDeviceObject() = 0;

  pd3d9::IUnknown* m_Object = nullptr;  // the Direct3D object, null while released
  u32 m_Flags = 0;
  u32 m_Size = 0;  // bytes
  u16 m_RefCount = 0;
  u8 m_Kind = 0;
};

class GRD_Texture;
class GRD_VertexBuffer;
class GRD_IdlePresenter;
struct GRD_ShaderKey;
class GRD_VertexDeclaration;

// The hardware-instancing set-up: an instance stream of records repeated per instance,
// the streams below it drawn `count` times; count 0 means instancing is off.
struct GRD_Instancing {
  u32 count;
  u32 stream;  // 0-3
  u32 stride;  // bytes
  u32 offset;  // bytes
  GRD_Resource* buffer;
};

// The capability fields the device reads, copied from the device's capabilities.
struct GRD_DeviceCaps {
  u32 caps2;
  u32 devCaps;
  u32 primitiveMiscCaps;
  u32 textureCaps;
  u32 maxTextureWidth;
  u32 maxTextureHeight;
  u32 presentationIntervals;
  u32 vertexShaderVersion;
  u32 pixelShaderVersion;
  u32 numSimultaneousRTs;
};

// A block of render states: copied from the device and applied back by the shell's overlays.
struct GRD_StateBlock {
  static constexpr u32 kStateCount = 16;
  u32 states[kStateCount];
};

// Two display values (A and B) the display service answers, a float setter (value A) and
// an integer display state whose setter answers a byte.
class GRD_DisplayValues {
 public:
  f32 GetValueA() const { return m_ValueA; }
  f32 GetValueB() const { return m_ValueB; }
  void SetValueA(f32 value) { m_ValueA = value; }
  void SetValueB(f32 value) { m_ValueB = value; }
  // Keeps the state; answers 1.
  u8 SetState(s32 state) {
    m_State = state;
    return 1;
  }
  s32 GetState() const { return m_State; }

 private:
  f32 m_ValueA = 1.0f;
  f32 m_ValueB = 1.0f;
  s32 m_State = 0;
};

// The platform services the device uses, replaceable by tests and by the window layer.
struct GRD_PlatformHooks {
  void (*sleep)(u32 milliseconds);     // null: the system sleep
  void* (*activeWindow)();             // the active window; null: the device window counts as active
  void (*validateWindow)(void* window);  // marks the whole window drawn; null: nothing
};
// Installs the hooks (copied); null puts back the defaults.
void GRD_SetPlatformHooks(const GRD_PlatformHooks* hooks);

class alignas(16) GRD_Device {
 public:
  // Device flags word.
  static constexpr u32 kFlagKeepsUp = 0x10;          // frame rate keeps up with the display refresh
  static constexpr u32 kFlagLinearColour = 0x80;     // colours are converted to linear space
  static constexpr u32 kFlagInScene = 0x100;         // a scene is open
  static constexpr u32 kFlagRenderer = 0x200;        // set by the renderer
  static constexpr u32 kFlagNoHardware = 0x400;      // no hardware device is available
  static constexpr u32 kFlagCompressedPosition = 0x800;  // the bound shader key uses compressed positions
  static constexpr u32 kFlagNoProgram = 0x1000;  // the bound key names no technique: draws draw nothing
  // Feature word.
  static constexpr u32 kFeatureFetch4 = 0x1;
  static constexpr u32 kFeatureHardwareDepth = 0x6;  // bits 1 and 2
  static constexpr u32 kFeatureBit3 = 0x8;
  static constexpr u32 kFeatureAutoGenMipmaps = 0x10;
  static constexpr u32 kFeatureExtended = 0x40;  // made through the extended interface
  // Occlusion-query pool.
  static constexpr u32 kMaxQueries = 1536;
  static constexpr u32 kQueryBatch = 50;
  static constexpr s32 kQueryVisible = 0x7FFFFFFF;  // answer for slot -1 and device errors
  // Gpu-wait time before the first measurement, seconds.
  static constexpr f32 kDefaultGpuWait = 0.001f;

  using CallbackFunction = void (*)(void* userData, u32 key);

  // Runs creation steps up to the device's capabilities; sets kFlagNoHardware on failure.
  explicit GRD_Device(const GRD_DeviceSettings& settings);
  ~GRD_Device();
  GRD_Device(const GRD_Device&) = delete;
  GRD_Device& operator=(const GRD_Device&) = delete;

  const GRD_DeviceSettings& GetSettings() const { return m_Settings; }
  pd3d9::IDirect3DDevice9* GetD3DDevice() const { return m_D3DDevice; }
  pd3d9::IDirect3D9* GetD3D() const { return m_D3D; }
  bool IsReady() const { return m_Ready != 0; }
  bool AreShadersReady() const { return m_ShadersReady != 0; }

  // ---- lost device and reset ----
  // 1 when rendering may go on this frame; 0 when the device is lost (after a 500 ms
  // sleep). force rebuilds the swap chain on a healthy device.
  s32 TestAndReset(bool force);
  // Adds (add true) or removes a default-pool resource; adding twice keeps one entry.
  void RegisterResource(GRD_Resource* resource, bool add);
  u32 GetRegisteredResourceCount() const { return m_ResourceCount; }
  // Adds the entry unless an identical one exists; each function gets (user data, key).
  void RegisterResetCallbacks(CallbackFunction lost, CallbackFunction reset, void* userData, u32 key);
  u32 GetResetCallbackCount() const { return m_CallbackCount; }

  // ---- frames ----
  s32 BeginScene();
  s32 EndScene();
  // Presents (windowed: the display-size rectangle to the settings window) and applies a
  // changed gamma. The argument is not read.
  void Present(u32 unused = 0);
  // Presents, then puts the state cache back to its defaults keeping the bound targets.
  void EndFrame(u32 unused = 0);
  void ResetStateCache();
  u32 GetStateCacheResetCount() const { return m_StateCacheResets; }
  // Stores the gamma wanted; applied after the next present.
  void SetGamma(f32 gamma) { m_GammaWanted = gamma; }
  f32 GetGammaApplied() const { return m_GammaApplied; }

  // ---- display ----
  // Keeps a changed size, recomputes the aspect ratio and forgets the bound targets; the
  // present parameters take the size at the next reset.
  void SetDisplaySize(u32 width, u32 height);
  u32 GetDisplayWidth() const { return m_DisplayWidth; }
  u32 GetDisplayHeight() const { return m_DisplayHeight; }
  f32 GetAspectRatio() const { return m_AspectRatio; }
  f32 GetRefreshRate() const { return m_RefreshRate; }
  bool IsWindowed() const { return (m_Settings.flags & GRD_DeviceSettings::kWindowed) != 0; }
  // The window a windowed present goes to (the renderer names it per viewport).
  void SetWindow(void* window) { m_Settings.window = window; }

  // ---- features and capabilities ----
  u32 GetFlags() const { return m_Flags; }
  void SetFlags(u32 set, u32 clear) { m_Flags = set | (m_Flags & ~clear); }
  u32 GetFeatures() const { return m_Features; }
  // Sets and clears feature bits (what the capability probe found may be overridden).
  void SetFeatures(u32 set, u32 clear) { m_Features = set | (m_Features & ~clear); }
  u32 CanAutoGenMipmaps() const { return (m_Features >> 4) & 1; }
  u32 IsFeatureBit1() const { return (m_Features >> 1) & 1; }
  u32 IsFeatureBit2() const { return (m_Features >> 2) & 1; }
  // Light-parameter and albedo G-buffer targets in format 0.
  u32 IsFeatureBit18() const { return (m_Features >> 18) & 1; }
  u32 IsFeatureBit3() const { return 0; }
  u32 GetVendorId() const { return m_VendorId; }
  u32 GetDeviceId() const { return m_DeviceId; }
  const GRD_DeviceCaps& GetCaps() const { return m_Caps; }
  // Asks the device each call.
  bool SupportsVolumeTextures();
  bool SupportsIndependentTargetDepths() const;
  // Usage bits: 1 render target, 2 filtering, 4 post-pixel-shader blending, 8 depth-stencil,
  // 0x10 dynamic, 0x20 automatic mip generation.
  bool CheckTextureFormat(u32 formatCode, u32 usage);
  bool CheckCubeTextureFormat(u32 formatCode, u32 usage);
  // Chosen formats (Direct3D format values) and the shadow-map filter mode (1 point, 4 linear).
  u32 GetReadableDepthFormat() const { return m_ReadableDepthFormat; }
  u32 GetCompressedFormat1() const { return m_CompressedFormat1; }
  u32 GetCompressedFormat2() const { return m_CompressedFormat2; }
  u32 GetShadowFilterMode() const { return m_ShadowFilterMode; }

  // ---- device objects ----
  // 1 when done: needs feature bit 4 and a texture made with generated mips (flag 0x100).
  s32 GenerateMipmaps(GRD_Resource* texture, bool linear);
  // Null on failure. size (optional) receives the size of the shader's function tokens.
  pd3d9::IDirect3DVertexShader9* CreateVertexShader(const u32* byteCode, u32* size);
  pd3d9::IDirect3DPixelShader9* CreatePixelShader(const u32* byteCode, u32* size);
  pd3d9::IDirect3DVertexDeclaration9* CreateVertexDeclaration(const pd3d9::D3DVERTEXELEMENT9* elements);
  u32 GetQuadConstantRegister() const { return m_QuadConstantRegister; }

  // ---- gpu fence ----
  void WaitForGpu();
  void IssueGpuFence();
  // Times one WaitForGpu with the performance counter; keeps and answers the seconds.
  f32 MeasureGpuWait();
  f32 GetGpuWaitTime() const { return m_GpuWait; }

  // ---- occlusion queries ----
  // A slot index, or -1 when no query can be had.
  s32 AllocQuery();
  void IssueQueryBegin(s32 slot);
  void IssueQueryEnd(s32 slot);
  // Visible pixels; -1 while not available (and for a slot never created);
  // kQueryVisible for slot -1 and device errors.
  s32 GetQueryResult(s32 slot, bool flush);
  // End of frame: waits for ended queries nobody read, frees every slot.
  void RecycleQueries();
  void ReleaseQueries();
  void RecreateQueries();
  u32 GetQueryCount() const { return m_QueryCount; }
  u32 GetQueryState(s32 slot) const;

  // ---- the shell's state block and display values ----
  const GRD_StateBlock& GetStateBlock() const { return m_States; }
  void SetStateBlockValue(u32 index, u32 value);
  // Applies a block, or the neutral state for null.
  void RestoreStateBlock(const GRD_StateBlock* block);
  u32 GetStateBlockApplyCount() const { return m_ApplyCount; }
  GRD_DisplayValues& GetDisplayValues() { return m_DisplayValues; }
  static const GRD_StateBlock& NeutralStateBlock();

  // ---- state cache: shared state objects ----
  // Each setter talks to the device only for values that differ from what it holds.
  GRD_StateCache& GetStateCache() { return m_StateCache; }
  void SetBlendState(GRD_BlendState* state);
  GRD_BlendState* GetBlendState() const { return m_Blend; }
  // Also sets the blend factor (A8R8G8B8) when blending uses factor code 10 and it changed.
  void SetBlendStateWithFactor(GRD_BlendState* state, u32 factor);
  void SetDepthStencilState(GRD_DepthStencilState* state);
  GRD_DepthStencilState* GetDepthStencilState() const { return m_DepthStencil; }
  void SetDefaultDepthStencil();
  // Stages beyond 16 pixel / 4 vertex stages are ignored, as the device would refuse them.
  void SetSamplerState(u32 stage, GRD_SamplerState* state);
  void SetVertexSamplerState(u32 stage, GRD_SamplerState* state);
  void SetDefaultSampler(u32 stage);
  GRD_BlendState* GetDefaultBlendState() const { return m_DefaultBlend; }
  GRD_DepthStencilState* GetDefaultDepthStencilState() const { return m_DefaultDepthStencil; }
  GRD_SamplerState* GetDefaultSamplerState() const { return m_DefaultSampler; }
  GRD_SamplerState* GetShadowSamplerState() const { return m_ShadowSampler; }

  // ---- textures on sampler stages ----
  // Null binds the red null texture; a texture bound as a render target binds the white one.
  void SetTexture(u32 stage, GRD_Texture* texture);
  void SetVertexTexture(u32 stage, GRD_Texture* texture);
  // SetTexture after the substitutions.
  void BindTexture(u32 stage, GRD_Texture* texture);
  GRD_Texture* GetStageTexture(u32 stage) const { return stage < kPixelStages ? m_Pixel[stage].texture : nullptr; }
  // The sampler state object a pixel stage holds (null: none set since the last reset).
  GRD_SamplerState* GetStageSampler(u32 stage) const { return stage < kPixelStages ? m_Pixel[stage].state : nullptr; }
  GRD_Texture* GetVertexStageTexture(u32 stage) const {
    return stage < kVertexStages ? m_Vertex[stage].texture : nullptr;
  }
  // Binds the texture and the shadow-map sampler; remembers the stage for DisableFetch4.
  void SetShadowMapTexture(u32 stage, GRD_Texture* texture);
  // With feature bit 0: the vendor's four-sample fetch off on the shadow-map stage.
  void DisableFetch4();
  // sRGB reads of the stages whose texture changed since the last call.
  void ApplySRGBSamplers();
  u32 GetSRGBStageCount() const { return m_SRGBStages; }
  GRD_Texture* GetNotReadyTexture() const { return m_NotReadyTexture; }
  GRD_Texture* GetNullTexture() const { return m_NullTexture; }

  // ---- render targets, viewport, scissor, clip planes ----
  // Binds the set, or the default set for null; the word is not read.
  void RestoreStateBlock(const GRD_TargetSet* set, u32 word);
  void BindTargetSet(const GRD_TargetSet* set, u32 word);
  // The default set without its depth target.
  void BindBackBufferOnly();
  const GRD_TargetSet& GetCurrentTargetSet() const { return m_TargetSet; }
  GRD_TargetSet& GetDefaultTargetSet() { return m_DefaultTargetSet; }
  // Texture bound in slot 0-3 (colour) or kDepthSlot.
  static constexpr u32 kDepthSlot = 4;
  GRD_Texture* GetBoundTarget(u32 slot) const { return slot <= kDepthSlot ? m_Targets[slot].texture : nullptr; }
  void UnbindTargetsFromStages();
  // A texture going away leaves every target slot and the current set.
  void ForgetTexture(GRD_Texture* texture);
  void SetViewport(const GRD_Viewport& viewport);
  const GRD_Viewport& GetViewport() const { return m_Viewport; }
  void SetScissor(bool enable, const GRD_ScissorRect& rect);
  // 1 with the rectangle when scissoring is on, else 0.
  s32 GetScissor(GRD_ScissorRect* rect) const;
  // Index 0-5; set only when a component differs (a difference of zero of either sign is none).
  void SetClipPlane(u32 index, const f32 plane[4]);
  void SetClipPlaneMask(u32 mask);
  f32 GetHalfPixelX() const { return m_HalfPixel[0]; }
  f32 GetHalfPixelY() const { return m_HalfPixel[1]; }

  // ---- shader constants, streams, instancing, shaders, draws ----
  // Registers are compared whole and uploaded in chunks of 8: from the first changed
  // register of a chunk to its end. Registers beyond the caches (256 vertex / 224 pixel
  // float registers, 16 integer and boolean ones) are cut off.
  void SetVertexShaderConstants(u32 first, const f32* values, u32 count);
  void SetPixelShaderConstants(u32 first, const f32* values, u32 count);
  void SetVertexShaderIntConstants(u32 first, const s32* values, u32 count);
  void SetVertexShaderBoolConstants(u32 first, const u32* values, u32 count);
  void SetPixelShaderBoolConstants(u32 first, const u32* values, u32 count);
  // Stream 0-3; null binds stride 0 and offset 0. The last word is not read.
  void SetStreamSource(u32 stream, GRD_Resource* buffer, u32 stride, u32 offset, u32 word = 0);
  void SetIndices(GRD_Resource* buffer);
  void SetVertexDeclaration(pd3d9::IDirect3DVertexDeclaration9* declaration, u32 word);
  // The caller fills the record, then starts.
  GRD_Instancing& GetInstancing() { return m_Instancing; }
  void StartInstancing();
  void EndInstancing();
  void ResetStreamFrequenciesAbove(u32 stream);
  // Binds a vertex and pixel shader object pair (resource header, kinds 9 and 10); a missing
  // pair or one without device shaders binds the default pair, none while it does not exist.
  // Clears flag 0x1000: the pair is drawn with.
  void BindShaderPair(GRD_Resource* vertex, GRD_Resource* pixel, const u32* keyWords);
  // Flag 0x1000 while the binding bound last names an effect or technique the shader system
  // does not hold: the draws that follow draw nothing until another pair is bound.
  void SetNoProgram(bool none) { SetFlags(none ? kFlagNoProgram : 0, kFlagNoProgram); }
  void SetShaderPair(GRD_Resource* vertex, GRD_Resource* pixel, const u32* keyWords) {
    BindShaderPair(vertex, pixel, keyWords);
  }
  // Kinds 0 triangle list, 1 line list, 3 point list, 4 triangle strip, 5 line strip,
  // 7 triangle fan; pending sRGB sampler states go first. With flag 0x1000 nothing is drawn
  // (D3D_OK). Any other kind is refused
  // (D3DERR_INVALIDCALL, reported once) and nothing reaches the device.
  s32 DrawPrimitive(u32 kind, u32 startVertex, u32 primitiveCount);
  s32 DrawIndexedPrimitive(u32 kind, s32 baseVertex, u32 minIndex, u32 vertexCount, u32 startIndex,
                           u32 primitiveCount);
  // The same kinds drawn from memory (vertices `stride` bytes apart); the cached stream-0
  // binding is forgotten, as the device unbinds stream 0 for such a draw.
  s32 DrawPrimitiveUP(u32 kind, u32 primitiveCount, const void* data, u32 stride);

  // ---- shader bindings ----
  // Resolves the key and binds the pair; flag 0x800 follows whether the key's vertex mask
  // meets the compressed-position mask.
  void BindShaderKey(const GRD_ShaderKey& key);
  // The key of the effect, the technique and the two define masks, bound as BindShaderKey.
  void BindShaderVariant(u32 effect, u32 technique, GRD_DefineMask vertexDefines, GRD_DefineMask pixelDefines);
  void BindTechnique(u32 effect, u32 technique, u32 vertexLow, u32 vertexHigh, u32 pixelLow, u32 pixelHigh) {
    BindShaderVariant(effect, technique, {vertexLow, vertexHigh}, {pixelLow, pixelHigh});
  }
  // The words of the key BindShaderKey bound last (zero before any).
  const u32* GetBoundKeyWords() const { return m_BoundKey; }
  // Resolves the binding when needed, takes flag 0x800 from it and binds its pair.
  void SetTechnique(GRD_ShaderBinding* binding);
  GRD_ShaderBinding& GetZCopyBinding() { return m_ZCopyBinding; }
  // The shader-system start of the device: the z-copy binding, the one-time copy technique,
  // the default shader bindings and the clear resources. 1 when all were made.
  s32 InitShaderBindings();
  s32 CreateDefaultShaderBindings();
  s32 CreateClearResources();
  // Forgets every binding the device holds and releases its default shader objects, clear
  // states and the debug text overlay; harmless twice. Runs before the shader system goes.
  void ReleaseShaderResources();
  // Makes the debug text overlay (replacing one that exists); 1 when it has its font texture
  // and vertex buffer.
  s32 CreateDebugText();
  void DeleteDebugText();
  // Puts the default shaders into the binding and the pixel slot (Algorithms of the default
  // fallback): forced, or where the object there has no device shader.
  void GetDefaultShaders(GRD_ShaderBinding* binding, GRD_PixelShader** pixel, bool force, bool forcePixel);
  // Adds the colour-target defines of the bound target count to the key's pixel mask and,
  // with flag 0x800, makes the vertex mask the effect's compressed-position mask.
  void AddTargetDefines(u32 effect, GRD_ShaderKey* key);
  GRD_VertexShader* GetDefaultVertexShader(u32 index) const { return index < 8 ? m_DefaultVertex[index] : nullptr; }
  GRD_PixelShader* GetDefaultPixelShader(u32 index) const { return index < 8 ? m_DefaultPixel[index] : nullptr; }

  // ---- clears, quads, read-back ----
  // Flags: bits 0-3 colour targets 0-3, 0x10 depth, 0x20 stencil; colours RGBA8, red first.
  static constexpr u32 kClearDepth = 0x10;
  static constexpr u32 kClearStencil = 0x20;
  s32 ClearTargets(u32 flags, const u32 colours[4], f32 depth, u32 stencil);
  void ClearColorTargets(f32 red, f32 green, f32 blue, f32 alpha);
  void ClearTargetsPerColor(const u32 colours[4]);
  void DrawFullScreenQuad();
  void DrawQuad();
  void DrawQuadFromMemory();
  void CopyDepthFromTexture(u32 unused, GRD_Texture* texture);
  bool ReadRenderTarget(GRD_Texture* target, GRD_Texture* destination, u32 face);
  // Depth bias and slope-scaled depth bias, each sent only when it differs from the cache.
  void SetDepthBias(f32 bias);
  void SetSlopeScaledDepthBias(f32 bias);
  f32 GetDepthBias() const { return m_DepthBias; }
  f32 GetSlopeScaledDepthBias() const { return m_SlopeDepthBias; }
  // Cull mode as cached: 0 none, 1 counter-clockwise, 2 clockwise.
  void SetCullMode(u32 mode);
  u32 GetCullMode() const { return m_CullMode; }
  // Fill mode (wireframe or solid), alpha test switch, alpha reference and alpha compare
  // (codes 0 never to 7 always), each sent only when it differs from the cache.
  void SetWireframe(bool wireframe);
  bool IsWireframe() const { return m_Wireframe != 0; }
  void SetAlphaTest(bool enable);
  bool IsAlphaTestEnabled() const { return m_AlphaTest != 0; }
  void SetAlphaReference(u32 reference);
  void SetAlphaCompare(u32 code);

  // ---- idle presenter ----
  void CreateIdlePresenter();
  void PauseIdlePresenter();
  void ResumeIdlePresenter();
  void DestroyIdlePresenter();
  GRD_IdlePresenter* GetIdlePresenter() const { return m_IdlePresenter; }

  // ---- presentation helpers ----
  void PrePresent();
  void AfterPresent();
  void SetBlackFrames(u8 count) { m_BlackFrames = count; }
  u8 GetBlackFrames() const { return m_BlackFrames; }
  f32 GetSmoothedFrameTime() const { return m_SmoothedFrameTime; }
  void MarkInScene() { m_Flags |= kFlagInScene; }

  // ---- creation and shutdown steps (GRD_Create, GRD_Shutdown) ----
  // Default objects; each answers 1 when made.
  s32 CreateDefaultResources();
  s32 CreateQuadDeclarations();
  s32 CreateDefaultStateObjects();
  s32 CreateDefaultTextures();
  // Wraps the back buffer and the depth-stencil target into the default target set, binds
  // it and publishes TextureMemoryAvailable.
  void AcquireDefaultTargets();
  void ReleaseDefaultTargets();
  GRD_Texture* GetBackBufferTarget() const { return m_BackBufferTarget; }
  GRD_Texture* GetDefaultDepthTarget() const { return m_DepthTarget; }
  // The 16 x 16 A8R8G8B8 target; the index is not read.
  GRD_Texture* GetSecondaryOutputTarget(u32 index = 0) const {
    (void)index;
    return m_SecondaryTarget;
  }
  GRD_VertexBuffer* GetQuadBuffer() const { return m_QuadBuffer; }
  // The 20-byte quad declaration and the quad buffer on stream 0; ends instancing.
  void SetQuadStreams();
  // Marks the whole source dirty and copies it to the destination through the device.
  void UpdateTexture(GRD_Texture* source, GRD_Texture* destination);
  void ReleaseDefaultObjects();
  void SetReady(bool ready) { m_Ready = ready ? 1 : 0; }
  void SetShadersReady(bool ready) { m_ShadersReady = ready ? 1 : 0; }
  // Chooses the formats and hardware-depth features (hardware device only).
  void CheckFormats();

 private:
  static constexpr u32 kPixelStages = 16;
  static constexpr u32 kVertexStages = 4;
  static constexpr u32 kStreams = 4;
  struct SamplerStage {
    GRD_SamplerState* state;
    GRD_SamplerDesc desc;
    u32 filters[3];  // Direct3D magnification, minification, mip
    GRD_Texture* texture;
  };
  struct TargetSlot {
    GRD_Texture* texture;
    u16 level;
    u8 face;
  };
  struct Stream {
    GRD_Resource* buffer;
    u32 stride;
    u32 offset;
  };
  void ApplyBlend(const GRD_BlendState* state, bool full);
  // True (and reported the first time) for a primitive kind with no Direct3D type.
  bool RefusePrimitiveKind(u32 kind);
  void ApplyDepthStencil(const GRD_DepthStencilState* state, bool full);
  void ApplySampler(SamplerStage& stage, u32 d3dStage, const GRD_SamplerState* state, bool full);
  void BindVertexTexture(u32 stage, GRD_Texture* texture);
  s32 BindTargetSlot(u32 slot, GRD_Texture* texture, u32 level, u32 face);
  void ForgetStateCache();
  void InvalidateConstants();
  void RestoreDefaults();
  void ReleaseStateObjects();
  void SetRenderState(u32 state, u32 value);
  struct QuerySlot {
    pd3d9::IDirect3DQuery9* query;
    u32 state;  // bit 0 begun, bit 1 result cached, bit 2 ended, bits 9-31 cached pixels
  };
  struct CallbackEntry {
    CallbackFunction lost;
    CallbackFunction reset;
    void* userData;
    u32 key;
  };

  void Create();
  void BuildPresentParameters();
  void ApplyGamma();
  void Sleep(u32 milliseconds);
  bool CheckFormat(u32 resourceType, u32 formatCode, u32 usage);
  bool QuerySlotValid(s32 slot) const;

  GRD_DeviceSettings m_Settings;
  pd3d9::IDirect3D9* m_D3D = nullptr;
  pd3d9::IDirect3DDevice9* m_D3DDevice = nullptr;
  u32 m_Adapter = 0;
  u32 m_VendorId = 0;
  u32 m_DeviceId = 0;
  GRD_DeviceCaps m_Caps = {};
  u32 m_DisplayWidth = 0;
  u32 m_DisplayHeight = 0;
  f32 m_AspectRatio = 1.0f;
  f32 m_RefreshRate = 0.0f;
  u32 m_Flags = 0;
  u32 m_Features = 0;
  u32 m_ReadableDepthFormat;
  u32 m_CompressedFormat1;
  u32 m_CompressedFormat2;
  u32 m_ShadowFilterMode = 1;
  alignas(8) u8 m_PresentParameters[64];  // the Direct3D present parameters record
  pd3d9::IDirect3DQuery9* m_EventQuery = nullptr;

  GRD_Resource** m_Resources = nullptr;
  u32 m_ResourceCount = 0;
  u32 m_ResourceCapacity = 0;
  CallbackEntry* m_Callbacks = nullptr;
  u32 m_CallbackCount = 0;
  u32 m_CallbackCapacity = 0;

  QuerySlot* m_QuerySlots = nullptr;
  u32 m_QueryCount = 0;
  u32 m_QueryInUse[kMaxQueries / 32] = {};
  GRD_Array16 m_FreeList = {};  // slot indices, used as a stack

  u32 m_QuadConstantRegister = 236;
  f32 m_GammaWanted = 1.0f;
  f32 m_GammaApplied = 1.0f;
  u16 m_GammaRamp[3][256] = {};
  f32 m_GpuWait = kDefaultGpuWait;
  u8 m_Ready = 0;
  u8 m_ShadersReady = 0;
  u32 m_StateCacheResets = 0;

  // The state cache: what the Direct3D device holds.
  GRD_StateCache m_StateCache;
  GRD_BlendState* m_DefaultBlend = nullptr;
  GRD_DepthStencilState* m_DefaultDepthStencil = nullptr;
  GRD_SamplerState* m_DefaultSampler = nullptr;
  GRD_SamplerState* m_ShadowSampler = nullptr;
  u32 m_ShadowStage = 0;
  GRD_Texture* m_NotReadyTexture = nullptr;
  GRD_Texture* m_NullTexture = nullptr;
  GRD_Texture* m_BackBufferTarget = nullptr;
  GRD_Texture* m_DepthTarget = nullptr;
  GRD_Texture* m_SecondaryTarget = nullptr;
  GRD_VertexBuffer* m_QuadBuffer = nullptr;
  pd3d9::IDirect3DVertexDeclaration9* m_QuadDeclaration16 = nullptr;  // held by m_QuadLayout16
  pd3d9::IDirect3DVertexDeclaration9* m_QuadDeclaration20 = nullptr;  // held by m_QuadLayout20
  GRD_VertexDeclaration* m_QuadLayout16 = nullptr;
  GRD_VertexDeclaration* m_QuadLayout20 = nullptr;
  GRD_BlendState* m_Blend = nullptr;
  GRD_BlendDesc m_BlendDesc = {};
  u32 m_BlendFactor = 0;
  GRD_DepthStencilState* m_DepthStencil = nullptr;
  GRD_DepthStencilDesc m_DepthStencilDesc = {};
  SamplerStage m_Pixel[kPixelStages] = {};
  SamplerStage m_Vertex[kVertexStages] = {};
  u32 m_SRGBStages = 0;
  Stream m_Streams[kStreams] = {};
  GRD_Instancing m_Instancing = {};
  u32 m_BoundKey[4] = {};
  bool m_ReportedPrimitiveKind = false;
  GRD_Resource* m_Indices = nullptr;
  pd3d9::IDirect3DVertexDeclaration9* m_Declaration = nullptr;
  u32 m_DeclarationWord = 0;
  GRD_Resource* m_VertexShader = nullptr;
  GRD_Resource* m_PixelShader = nullptr;
  u32 m_CullMode = 1;
  u8 m_Wireframe = 0;
  u8 m_AlphaTest = 0;
  u32 m_AlphaReference = 0;
  u32 m_AlphaCompare = 7;

  // Shader-side objects: bindings, default shaders, clear states, presentation helpers.
  void DefaultPair(GRD_VertexShader** vertex, GRD_PixelShader** pixel);
  void ReleaseShaderBindings();
  void ClearWithBinding(GRD_ShaderBinding* binding);
  GRD_ShaderBinding m_ZCopyBinding;
  GRD_ShaderBinding m_ClearBindings[4];
  GRD_ShaderBinding m_ClearMRTBindings[4];
  GRD_ShaderBinding m_DefaultBindings[8];
  GRD_VertexShader* m_DefaultVertex[8] = {};
  GRD_PixelShader* m_DefaultPixel[8] = {};
  GRD_BlendState* m_ClearBlend = nullptr;
  GRD_DepthStencilState* m_ClearDepthStencil = nullptr;
  GRD_IdlePresenter* m_IdlePresenter = nullptr;
  u8 m_BlackFrames = 0;
  f32 m_FrameTimes[5] = {};
  f32 m_SmoothedFrameTime = 0.0f;
  TargetSlot m_Targets[5] = {};  // colour 0-3, depth
  GRD_TargetSet m_TargetSet = {};
  GRD_TargetSet m_DefaultTargetSet = {};
  GRD_Viewport m_Viewport = {};
  u8 m_ScissorEnabled = 0;
  u8 m_SRGBWrite = 0xFF;  // 0xFF: not known
  GRD_ScissorRect m_Scissor = {};
  f32 m_ClipPlanes[6][4] = {};
  u32 m_ClipPlaneMask = 0;
  f32 m_HalfPixel[2] = {};
  f32 m_DepthBias = -9999.0f;
  f32 m_SlopeDepthBias = -9999.0f;
  alignas(16) u8 m_VertexFloats[256 * 16];
  alignas(16) u8 m_VertexInts[16 * 16];
  u8 m_VertexBools[16 * 4];
  alignas(16) u8 m_PixelFloats[224 * 16];
  alignas(16) u8 m_PixelInts[16 * 16];
  u8 m_PixelBools[16 * 4];

  GRD_StateBlock m_States = {};
  GRD_DisplayValues m_DisplayValues;
  u32 m_ApplyCount = 0;
};

// Raises red, green and blue to 2.2 when forced or when the device works in linear colour
// (flag 0x80); alpha (a fourth float, when there is one) is not touched.
void GammaToLinear(f32* colour, bool force);

// The available texture memory in bytes, as the device reports it when it takes its
// default targets; 0 before.
extern u32 TextureMemoryAvailable;

// 1 when the device is ready; 0 after a failure (the device is then already shut down and
// the global pointer null). A device that exists is shut down first.
s32 GRD_Create(const GRD_DeviceSettings& settings);
// The device, or null before creation and after shutdown.
GRD_Device* GRD_GetDevice();
// Calls made to Direct3D devices since the process started, and the draw calls among them.
u64 GRD_GetDeviceCallCount();
u64 GRD_GetDrawCallCount();
// The frame's draw statistics: device calls and draw calls since the last GRD_ResetDrawStats,
// which starts them again from 0.
void GRD_ResetDrawStats();
u64 GRD_GetFrameDeviceCallCount();
u64 GRD_GetFrameDrawCallCount();
// The device interface of the global device, or null.
pd3d9::IDirect3DDevice9* GRD_GetD3DDevice();
// Releases the default objects and the device, frees the shader-define tables and clears
// the global pointer. Harmless without a device.
void GRD_Shutdown();

// The second start-up stage: chooses the shader cache folder (copying the data's cache
// files into the user's cache folder) and starts the shader system; 1 when the shaders are
// ready.
s32 GRD_InitShaderSystem();
// The shader and cache folders chosen by the last GRD_InitShaderSystem ("" before).
const char* GRD_GetShaderFolder();
const char* GRD_GetShaderCacheFolder();
// The folder the data's "Shaders" and "Cache" folders live in; defaults to the executable's
// folder. Tests point it elsewhere; null puts the default back.
void GRD_SetDataFolder(const char* folder);

// One display mode of the default adapter.
struct GRD_DisplayMode {
  u32 width;         // pixels
  u32 height;        // pixels
  u32 refreshRate;   // hertz
  u32 bitsPerPixel;  // colour depth
};
// The default adapter's modes for the back-buffer format, in the adapter's order (through
// the device's Direct3D object, or a temporary one before the device exists).
u32 GRD_GetDisplayModeCount();
// False when there is no mode at the index.
bool GRD_GetDisplayMode(u32 index, GRD_DisplayMode* mode);
// The adapter's largest mode: largest width, then largest height. Either output may be
// null; both 0 when the adapter lists no mode.
void GRD_GetBestDisplayMode(u32* width, u32* height);
