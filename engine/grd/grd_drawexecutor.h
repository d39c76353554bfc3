// The draw executor: turns the renderer's render elements into device calls, one pass at
// a time. For each element it binds the declaration, indices, streams, instancing and the
// per-element constants, chooses the depth-stencil state, then walks the geometry ranges
// and draws each range once per draw packet of the pass. Three kinds of pass: the standard
// pass (each packet's own material shaders), the depth pre-pass ("core/zPrepass.fx") and
// the shadow-map pass ("lighting/shadowMap.fx").
//
// Vertex registers written here (float4): 0-3 element transform, 4 object parameters,
// 5 object colour (shadow pass: its own value), 6-9 pass extras, 9 shadow depth parameters,
// 46-52 texture slot block, 54 geometry constant, 55-97 forward lights, 102 and up the
// element's own constants; integer registers 0-2 the forward-light loop counts.
// Threads: the thread that draws the renderer's frames.
#pragma once

#include "engine/grd/grd_shaderbinding.h"
#include "keel/core/types.h"

class GRD_SamplerState;
struct GRD_DrawPacket;
struct GRD_GeometryBinding;
struct GRD_PacketEntry;
struct GRD_PassContext;
struct GRD_RenderElement;

class GRD_DrawExecutor {
 public:
  static constexpr u32 kGeometryRegister = 54;
  static constexpr u32 kElementConstantRegister = 102;
  static constexpr u32 kInstanceStride = 64;
  static constexpr u32 kMaxRanges = 32;          // the range mask has 32 bits
  static constexpr u32 kUseOwnShaders = 1u << 28;  // entry pass mask and render flags 2: material shaders
  static constexpr u32 kFirstLightStage = 13;

  // The global instance: Create makes it unless it exists (answers it), Destroy frees it.
  static GRD_DrawExecutor* Create();
  static void Destroy();

  GRD_DrawExecutor();
  ~GRD_DrawExecutor();
  GRD_DrawExecutor(const GRD_DrawExecutor&) = delete;
  GRD_DrawExecutor& operator=(const GRD_DrawExecutor&) = delete;

  // Looks up the pre-pass and shadow effects, their techniques and defines (each effect
  // only while its ID is still unknown), then the planar defines of the slot blocks.
  void InitTechniques();
  // The trilinear sampler of the forward-light textures and the filter-mode-4 sampler.
  void CreateSamplers();

  void DrawElement(GRD_PassContext& pass, GRD_RenderElement& element);
  // The draw of an element inside its occlusion query. The vendor flag (adapter 0x8086)
  // is passed along for drivers that need the query drawn differently; the draw itself is
  // the standard one.
  void DrawElementQueried(GRD_PassContext& pass, GRD_RenderElement& element, bool vendorFlag);
  void DrawElementZPrepass(GRD_PassContext& pass, GRD_RenderElement& element, u8 useNormalDeclaration);
  void DrawElementShadow(GRD_PassContext& pass, GRD_RenderElement& element, u8 useNormalDeclaration);

  // Standard packet preparation with the element's four define words; false when the
  // packet's head records stopped the draw. keep: bind the pair without touching device
  // flag 0x800.
  bool ApplyPacket(GRD_DrawPacket& packet, const u32 elementWords[4], GRD_PassContext& pass,
                   const GRD_RenderElement& element, bool keep);
  bool ApplyZPrepassPacket(GRD_DrawPacket& packet, const u32 elementWords[4], GRD_PassContext& pass,
                           const GRD_RenderElement& element, u32 entryMask);
  // x = the range value times the element's shadow value.
  bool ApplyShadowPacket(GRD_DrawPacket& packet, const u32 elementWords[4], GRD_PassContext& pass,
                         const GRD_RenderElement& element, u32 entryMask, f32 x);
  // Off without render flag cullOn or with the range's no-culling option; else clockwise
  // when exactly one of (mirror, no cullInverted flag) holds, else counter-clockwise.
  static void SetCullMode(u32 renderFlags, bool rangeNoCulling, bool mirror);
  // Loop counts, light arrays and light textures from the element's light-list block.
  void SetForwardLights(const GRD_RenderElement& element);

  // Index count of `primitives` of a kind, and back.
  static u32 IndicesOf(u32 kind, u32 primitives);
  static u32 PrimitivesOf(u32 kind, u32 indices);

  GRD_TechniqueBinding& PrepassTechnique(u32 index) { return m_Prepass[index]; }
  GRD_TechniqueBinding& ShadowTechnique(u32 index) { return m_Shadow[index]; }
  // Packet preparations so far (one per change of packet inside a range walk).
  u32 GetPreparationCount() const { return m_Preparations; }
  GRD_SamplerState* GetLightSampler() const { return m_LightSampler; }
  GRD_SamplerState* GetLinearSampler() const { return m_LinearSampler; }

 private:
  enum PassKind { kStandard, kPrepass, kShadow };
  void Draw(GRD_PassContext& pass, GRD_RenderElement& element, PassKind kind, bool normalDeclaration);
  void BindInputs(GRD_PassContext& pass, GRD_RenderElement& element, GRD_GeometryBinding* binding, PassKind kind,
                  bool normalDeclaration);
  void SetElementConstants(const GRD_PassContext& pass, const GRD_RenderElement& element, PassKind kind);
  void DrawRanges(GRD_PassContext& pass, GRD_RenderElement& element, GRD_GeometryBinding& binding, PassKind kind,
                  const u32 words[4]);
  // Depth passes: the merged leading ranges; answers the first range of the walk.
  u32 DrawMergedRanges(GRD_PassContext& pass, GRD_RenderElement& element, GRD_GeometryBinding& binding, PassKind kind,
                       const u32 words[4]);
  // Keys the technique with the words, resolves it and binds it (SetShaderPair with keep,
  // else device flag 0x800 from the binding and BindShaderPair).
  static void BindTechnique(GRD_TechniqueBinding& technique, const u32 words[4], bool keep);
  // The shadow pass's depth bias and register 9; x as for ApplyShadowPacket.
  static void SetShadowDepth(const GRD_PassContext& pass, f32 x);
  GRD_TechniqueBinding& ShadowTechniqueFor(const GRD_PassContext& pass);

  GRD_EffectID m_PrepassEffect;
  GRD_TechniqueBinding m_Prepass[2];  // "tech_Fast", "tech_Mask"
  GRD_DefineMask m_PrepassAtlas, m_PrepassUVTransform;
  GRD_EffectID m_ShadowEffect;
  GRD_TechniqueBinding m_Shadow[3];  // "tech_ShadowMap", "tech_ShadowMapDB", "tech_ShadowMapVSM"
  GRD_DefineMask m_ShadowMask, m_ShadowAtlas, m_ShadowUVTransform;
  f32 m_UnitTransform[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  GRD_SamplerState* m_LightSampler = nullptr;   // filter mode 6, trilinear, wrap
  GRD_SamplerState* m_LinearSampler = nullptr;  // filter mode 4
  u32 m_Preparations = 0;
};

// The global executor, or null.
GRD_DrawExecutor* GRD_GetDrawExecutor();
