// The renderer's host for the UI player: it turns the player's calls into device draws
// with the shaders of "material/G0/basic_Rendering.fx". Vertex data lives in per-movie
// vertex heaps (one vertex buffer each, best-fit ranges with coalescing) or in recycled
// 768-vertex memory blocks; masks are drawn into the stencil buffer with references 128 to
// 255; blend modes come from a table of blend states and colour transforms from shader
// constants. A movie is drawn into its own colour target (a screen movie, composed later
// by the UI integration) or straight into the scene onto a placement object.
//
// The host carries the pass the deferred pipeline draws the UI objects' list with, and the
// pipeline calls DrawMovies at the end of each frame. The pipeline makes the one host; it
// publishes itself in RX3_GetWispRenderHost for the UI integration.
// Threads: the drawing thread, under the renderer lock.
#pragma once

#include "contrib/rx3/sources/core/rx3_object.h"
#include "contrib/rx3/sources/core/rx3_pass.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "engine/base/containers/pointerarray.h"
#include "engine/grd/grd_shaderbinding.h"
#include "wisp/wisprenderhost.h"

class GRD_VertexBuffer;
class GRD_VertexDeclaration;
class GRD_BlendState;
class GRD_DepthStencilState;
class GRD_SamplerState;
class RX3_WispRenderHost;

// The surface a placed movie is shown on: a renderer object whose world matrix rows are the
// surface's axes (X, Y, Z) and position, with a size and a flag byte.
class RX3_WispPlacement : public RX3_Object {
 public:
  static constexpr u8 kNoDepthTest = 0x1;
  // True with the surface's width and height when it has a size.
  virtual bool GetSize(f32& width, f32& height) const = 0;
  u8 GetPlacementFlags() const { return m_PlacementFlags; }
  void SetPlacementFlags(u8 flags) { m_PlacementFlags = flags; }

 private:
  u8 m_PlacementFlags = 0;
};

class RX3_WispVertexHeap;

// A range of a vertex heap handed to the player.
class RX3_WispVertexRange : public Wisp::Resource {
 public:
  RX3_WispVertexHeap* heap;
  GRD_VertexBuffer* buffer;
  u32 offset;  // bytes
  u32 size;    // bytes
};

// One movie's vertex buffer: ranges handed out from the start up to the top, the ranges
// given back kept sorted by offset and merged.
class RX3_WispVertexHeap {
 public:
  struct FreeRange {
    u32 offset, size;
  };
  RX3_WispVertexHeap() = default;
  ~RX3_WispVertexHeap();
  RX3_WispVertexHeap(const RX3_WispVertexHeap&) = delete;
  RX3_WispVertexHeap& operator=(const RX3_WispVertexHeap&) = delete;

  // Nothing when unchanged; else a new buffer of that many bytes (none for 0), everything
  // handed out forgotten.
  void Resize(u32 capacity);
  // The best-fitting free range (an exact size ends the search), else the top. Null when
  // the top cannot serve it: shortfall = top + size - capacity (a request reaching the
  // capacity exactly is refused).
  RX3_WispVertexRange* Allocate(u32 size, u32& shortfall);
  // Gives the range back (merging neighbours, lowering the top) and deletes the handle.
  void Free(RX3_WispVertexRange* range);

  u32 GetCapacity() const { return m_Capacity; }
  u32 GetTop() const { return m_Top; }
  u32 GetFreeRangeCount() const { return m_FreeCount; }
  const FreeRange& GetFreeRange(u32 i) const { return m_Free[i]; }
  GRD_VertexBuffer* GetBuffer() const { return m_Buffer; }

 private:
  GRD_VertexBuffer* m_Buffer = nullptr;
  u32 m_Capacity = 0;
  u32 m_Top = 0;
  FreeRange* m_Free = nullptr;
  u32 m_FreeCount = 0;
  u32 m_FreeCapacity = 0;
};

// The host's pass: the pipeline draws the UI objects' list with it.
class RX3_WispPass : public RX3_Pass {
 public:
  explicit RX3_WispPass(RX3_WispRenderHost& host) : RX3_Pass(0), m_Host(host) {}
  u32 Init() override {
    m_Initialised = 1;
    return 1;
  }
  u32 InitShaders() override;
  void ReleaseFrameData() override {}
  // Nothing for the draw items; the UI objects come as a render list.
  void Execute(const RX3_PassList&) override {}
  // Without the UI module or objects nothing; else each object's visual gets its frame
  // update between Begin and End.
  void ExecuteList(const RX3_RenderList& list) override;
  // The pass define words cleared, solid fill.
  void Begin() override;

 private:
  RX3_WispRenderHost& m_Host;
};

class alignas(16) RX3_WispRenderHost : public Wisp::RenderHost {
 public:
  static constexpr u32 kFormatKinds = 4;
  static constexpr u32 kBindings = 20;
  static constexpr u32 kBlendCodes = 15;
  static constexpr u32 kBlockVertices = 768;
  static constexpr u32 kBlockStride = 20;
  static constexpr u8 kFirstMaskReference = 128;
  static constexpr u8 kNoMaskReference = 127;
  static constexpr u32 kFallbackBlendCode = 14;
  static constexpr u32 kFallbackBlendFactor = 0xFFFF7F00u;
  // Flags.
  static constexpr u32 kFlagTextureBound = 0x1;
  static constexpr u32 kFlagSingleChannel = 0x2;
  // Mask states of a group.
  enum MaskState : u32 { kMaskStart, kMaskNest, kMaskTest, kMaskOff, kMaskStates };
  // Vertex registers.
  static constexpr u32 kTransformRegister = 0;
  static constexpr u32 kColourRegister = 16;
  static constexpr u32 kTextureMatrixRegister = 74;
  // The depth target of a screen movie: 24-bit depth, 8-bit stencil.
  static constexpr u32 kDepthFormat = 8;
  static constexpr u32 kScreenClearFlags = 0x31;

  RX3_WispRenderHost();
  ~RX3_WispRenderHost() override;

  // ---- the player's operations ----
  void BeginMovie(s32& result, Wisp::PlayerHandle* movie) override;
  void EndMovie(s32& result) override;
  Wisp::Resource* CreateResource(u32 vertexCount, u32 formatKind, u32& shortfall) override;
  void ReleaseResource(s32& result, Wisp::Resource* range) override;
  void UploadResource(s32& result, Wisp::Resource* range, const void* data, u32 firstVertex, u32 vertexCount,
                      u32 formatKind) override;
  void DrawResource(s32& result, Wisp::Resource* range, u32 firstVertex, u32 vertexCount, u32 formatKind,
                    u32 primitiveType) override;
  void DrawVertices(s32& result, const void* data, u32 vertexCount, u32 formatKind, u32 primitiveType) override;
  void* GetVertexMemory(u32& capacity) override;
  void DrawBatch(s32& result, const void* vertices, u32 vertexCount) override;
  void SetConstantColor(s32& result, const Wisp::Color& colour) override;
  void SetBitmapTexture(s32& result, const Wisp::Bitmap* bitmap, bool smoothing) override;
  void SetBlendMode(s32& result, u32 uMode, u32 vMode) override;
  void SetMatrix(s32& result, const Wisp::HostColorTransform& transform, u32 blendCode) override;
  void SetFillTexture(s32& result, const Wisp::Fill* fill) override;
  void BeginMask(s32& result) override;
  void NextMaskLevel(s32& result) override;
  void EndMask(s32& result) override;
  void ClearMaskState(s32& result) override;
  void ReapplyMask() override;
  bool IsFormatSupported(u32 index) override { return index < kFormatKinds; }
  s32 GetCapabilities() override { return 8; }

  // ---- frame-level operations ----
  // The UI module's movie targets, then its screen movies; over a video they are drawn
  // into the surface the view presents. Nothing without the UI module.
  void DrawMovies(bool overVideo);
  // The UI coordinate space by the screen's layout kind: 0 the screen, 1 800 x 600,
  // 3 800 x 450, 4 800 x 500, 6 the current screen movie's target (else 512 x 512), any
  // other 512 x 512.
  void UpdateReferenceSize();
  // Looks the effects up once: 1 when it looked, 0 when they were known.
  u32 InitShaders();

  RX3_WispPass& GetPass() { return m_Pass; }
  // What draws a UI object of the pass's list that carries no visual (a movie shown on a game
  // object, which the UI library above the renderer draws); none by default.
  using ObjectDrawHook = void (*)(RX3_Object* object);
  static void SetObjectDrawHook(ObjectDrawHook hook);
  Wisp::PlayerHandle* GetCurrentMovie() const { return m_Movie; }
  u32 GetFlags() const { return m_Flags; }
  u8 GetMaskReference() const { return m_MaskReference; }
  u32 GetMaskGroup() const { return m_MaskGroup; }
  u32 GetMaskMode() const { return m_MaskMode; }
  u8 GetBlendVariant() const { return m_BlendVariant; }
  u32 GetWrapSelector() const { return m_WrapSelector; }
  u32 IsBatchSetupNeeded() const { return m_BatchSetup; }
  f32 GetReferenceWidth() const { return m_ReferenceSize[0]; }
  f32 GetReferenceHeight() const { return m_ReferenceSize[1]; }
  const f32* GetConstantColour() const { return m_ConstantColour; }
  const f32* GetBackgroundColour() const { return m_BackgroundColour; }
  const mth::Matrix44& GetMovieTransform() const { return m_MovieTransform; }
  RX3_Texture* GetDepthTarget() const { return m_DepthTarget; }
  u32 GetBlockCount() const { return m_AllBlocks.Count(); }
  u32 GetFreeBlockCount() const { return m_FreeBlocks.Count(); }
  // The binding last chosen for a draw (index into the twenty, or kBindings for none).
  u32 GetLastBinding() const { return m_LastBinding; }
  GRD_VertexDeclaration* GetDeclaration(u32 i) const { return i < 2 * kFormatKinds ? m_Declarations[i] : nullptr; }
  GRD_SamplerState* GetSamplerState(u32 i) const { return i < 8 ? m_Samplers[i] : nullptr; }
  GRD_BlendState* GetBlendState(u32 code) const { return code < kBlendCodes ? m_Blends[code] : nullptr; }
  GRD_DepthStencilState* GetMaskState(u32 group, u32 state) const {
    return group < 2 && state < kMaskStates ? m_MaskStates[group][state] : nullptr;
  }
  u8 GetEffect() const { return m_Effect; }
  u8 GetTechnique(u32 i) const { return i < 2 ? m_Techniques[i] : 0x8F; }
  GRD_DefineMask GetDefine(u32 i) const { return i < 6 ? m_Defines[i] : GRD_DefineMask(); }
  // The define masks binding n was keyed with (vertex, pixel).
  GRD_DefineMask GetBindingDefines(u32 n, bool pixel) const {
    return n < kBindings ? m_BindingDefines[n][pixel ? 1 : 0] : GRD_DefineMask();
  }
  u8 GetBindingTechnique(u32 n) const { return n < kBindings ? m_BindingTechniques[n] : 0x8F; }
  const GRD_ShaderBinding* GetBinding(u32 n) const { return n < kBindings ? &m_Bindings[n] : nullptr; }
  const GRD_ShaderBinding& GetQuadBinding() const { return m_QuadBinding; }
  // Times NextMaskLevel found the references used up and restarted them.
  u32 GetMaskRestartCount() const { return m_MaskRestarts; }
  // Fills bound with the texture of a gradient source, since the host was made.
  u32 GetGradientFillCount() const { return m_GradientFills; }

  // The movie transform of a placed movie of viewport size w x h on a surface of size
  // W x H with axis rows X, Y, Z and position P (row 3).
  static void ComputeMovieTransform(mth::Matrix44& out, u32 w, u32 h, f32 W, f32 H, const mth::Matrix44& placement);

 private:
  friend class RX3_WispPass;
  void CreateStates();
  void ReleaseStates();
  void RebuildMaskState(u32 group, u32 state, u8 reference);
  void ApplyMaskState(u32 state);
  void ClearStencil();
  void DrawBackground();
  // Shaders, declarations and constants for a resource or memory draw of format kind k.
  void SetUpDraw(u32 kind);
  void BindBinding(u32 n);
  bool IsScreenMovie() const;
  void ExecutePass(const RX3_RenderList& list);

  RX3_WispPass m_Pass;
  Wisp::PlayerHandle* m_Movie = nullptr;
  RX3_WispPlacement* m_Placement = nullptr;
  RX3_Texture* m_DepthTarget = nullptr;
  u32 m_Flags = 0;
  u8 m_MaskReference = kNoMaskReference;
  u32 m_FillSmoothing = 1;
  u32 m_MaskGroup = 1;
  u32 m_MaskMode = 0;
  u8 m_BlendVariant = 0;
  u32 m_WrapSelector = 0;
  u32 m_StencilClearFrame = 0;
  f32 m_ConstantColour[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  f32 m_ColourMultiplier[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  f32 m_ColourOffset[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  f32 m_BackgroundColour[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  mth::Matrix44 m_MovieTransform;
  f32 m_ReferenceSize[2] = {512.0f, 512.0f};
  u32 m_BlockCapacity = kBlockVertices;
  PointerArray m_AllBlocks;
  PointerArray m_FreeBlocks;
  u32 m_BatchSetup = 1;
  RX3_Texture m_Wrapper;
  u32 m_LastBinding = kBindings;
  u32 m_MaskRestarts = 0;
  u32 m_GradientFills = 0;
  bool m_ReportedMaskRestart = false;

  // Shaders.
  u8 m_Effect = 0xFF;
  u8 m_Techniques[2] = {0x8F, 0x8F};  // "tech_WispBasicTex", "tech_WispBasicTexUVGen"
  GRD_DefineMask m_Defines[6];
  GRD_ShaderBinding m_Bindings[kBindings];
  GRD_DefineMask m_BindingDefines[kBindings][2];
  u8 m_BindingTechniques[kBindings] = {};
  GRD_ShaderBinding m_QuadBinding;

  // Device objects.
  GRD_VertexDeclaration* m_Declarations[2 * kFormatKinds] = {};
  GRD_SamplerState* m_Samplers[8] = {};
  GRD_BlendState* m_Blends[kBlendCodes] = {};
  GRD_DepthStencilState* m_MaskStates[2][kMaskStates] = {};
  GRD_DepthStencilDesc m_MaskDescs[2][kMaskStates] = {};
};

// The host the pipeline made, or null.
RX3_WispRenderHost* RX3_GetWispRenderHost();
