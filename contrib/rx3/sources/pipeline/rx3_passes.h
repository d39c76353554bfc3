// The render passes of the deferred pipeline: G-buffer, decals, texture projection and smog;
// final shading, crack dirt, transparency, refraction, reflection and the second Z colour
// pass; the depth, shadow-map, lens-flare and post-effect object passes. Each is built with
// its pass mask, base argument, declaration variant, transform mode and pass-state flags;
// the pipeline creates one of each and draws the collector's lists with them.
// Threads: the drawing thread, under the renderer lock.
#pragma once

#include "contrib/rx3/sources/core/rx3_pass.h"
#include "engine/base/math/matrix.h"
#include "engine/grd/grd_shaderkey.h"

// Construction values shared by the pass classes.
struct RX3_PassSetup {
  u32 passMask;
  s32 baseArgument;
  u32 declarationVariant;
  s32 transformMode;  // -1: no pass state
  u32 flagsSet;
  u32 flagsCleared;
};

// A pass with a name (the pipeline's trace and debug labels use it) and its construction
// values; Init answers 1 unless a class says otherwise.
class RX3_NamedPass : public RX3_Pass {
 public:
  RX3_NamedPass(const char* name, const RX3_PassSetup& setup);
  u32 Init() override {
    m_Initialised = 1;
    return 1;
  }
  const char* GetName() const { return m_Name; }
  s32 GetBaseArgument() const { return m_BaseArgument; }
  // Looks an effect up once: 1 when it looked, 0 when it was already known.
  u32 LookUpEffectOnce(const char* file);

 private:
  const char* m_Name;
  s32 m_BaseArgument;
};

// Draws the opaque objects into the G-buffer targets; FillHoles then writes the background
// into the pixels no object covered.
class RX3_GBufferPass : public RX3_NamedPass {
 public:
  RX3_GBufferPass();
  u32 InitShaders() override;
  // Declaration variant 0, then the base draw.
  void Execute(const RX3_PassList& list) override;
  // Sun constants, blend 0, depth-stencil states (0, 2) (1, 2) (0, 3) (1, 3), flag 0x100,
  // the deferred define masks, c26 / c27 ambient and secondary colours, vertex c10 time.
  void Begin() override;
  void End() override;
  // Writes the background into uncovered G-buffer pixels: nothing while the pipeline's
  // fill switch is off; in view 0 only where the depth is still the cleared far value, in
  // later views blended over everything.
  void FillHoles(u32 viewIndex);
  // Resolves the fill's programs once (compiled when the shader cache lacks them), so that a
  // start has them whether or not its frames reach a fill: a later start compiles none.
  void ResolveFillPrograms();
  u8 GetTechnique(u32 i) const { return i < 3 ? m_Techniques[i] : 0x8F; }

 private:
  u8 m_Techniques[3] = {0x8F, 0x8F, 0x8F};
};

// Decal-like materials over the G-buffer: one step writing targets 0-2 (mask 0x400), one
// writing targets 0-1 (mask 0x200) while it reads target 2 on sampler 14.
class RX3_GBufferDecalPass : public RX3_NamedPass {
 public:
  RX3_GBufferDecalPass();
  u32 InitShaders() override { return LookUpEffectOnce("material/crackDirt.fx"); }
  // Nothing in a mirrored view.
  void Execute(const RX3_PassList& list) override;
  void Begin() override;
  // Blend 0, a depth bias left set goes back to 0, then the base.
  void End() override;
  void PushTargets(bool threeTargets);
  void PopTargets(bool threeTargets);
};

// Draws the frame's projectors into the albedo and light-parameter targets, each confined
// to the scene surface inside its box through the stencil buffer and optionally shaped by
// a linked spot light. Projectors whose lifetime ran out leave the list.
class RX3_TextureProjectionPass : public RX3_NamedPass {
 public:
  RX3_TextureProjectionPass();
  ~RX3_TextureProjectionPass() override;
  // Marks the pass initialised and makes its blend state (source alpha / inverse source
  // alpha on the colour channels of targets 0-2).
  u32 Init() override;
  u32 InitShaders() override;
  void ReleaseFrameData() override;
  void PushTargets();
  void DrawProjectors(class RX3_RenderList& projectors, RX3_RenderList& lights);
  void PopTargets();
  // The first spot light of the list whose link identifier is the byte given.
  static class RX3_Light* FindLinkedSpotLight(const RX3_RenderList& lights, u8 link);
  // Pixel c30-c32: the light's position in the camera space of M, its distance and cone
  // terms, its direction in that space.
  static void SetLinkedLightConstants(const RX3_Light& light, const mth::Matrix44& cameraMatrix);
  class GRD_BlendState* GetBlendState() const { return m_BlendState; }
  u8 GetTechnique() const { return m_Technique; }

 private:
  u8 m_Technique = 0x8F;
  GRD_BlendState* m_BlendState = nullptr;
  GRD_DefineMask m_LightAttenuation;
};

// Smog volumes into a full-resolution smog buffer, then laid over the scene.
class RX3_SmogPass : public RX3_NamedPass {
 public:
  RX3_SmogPass();
  // Gives the buffer back unless the smog debug flag is set.
  ~RX3_SmogPass() override;
  u32 InitShaders() override;
  void ReleaseFrameData() override;
  // Acquires the buffer when the pass holds none, clears it to (0, -far, 0, 0) and draws
  // the list into it against the scene depth.
  void Execute(const RX3_PassList& list) override;
  void Begin() override;
  void End() override;
  // Advances the smog clock by the frame time and uploads vertex c39-c41, c101 and pixel
  // c210-c212.
  void SetConstants();
  // Lays the buffer over the scene ("tech_2D", blend 42).
  void Composite();
  void ReleaseBuffer();
  class RX3_Texture* GetSmogBuffer() const { return m_SmogBuffer; }
  f32 GetSmogClock() const { return m_SmogClock; }
  u8 GetTechnique(u32 i) const { return i < 8 ? m_Techniques[i] : 0x8F; }

 private:
  u8 m_Techniques[8] = {0x8F, 0x8F, 0x8F, 0x8F, 0x8F, 0x8F, 0x8F, 0x8F};
  GRD_DefineMask m_DebugDefine;
  GRD_DefineMask m_SmogTextureDefine;
  RX3_Texture* m_SmogBuffer = nullptr;
  f32 m_SmogClock = 0.0f;
};

// The opaque objects that shade themselves with the lighting results; in forward mode it
// first clears the colour targets to the background. Runs every frame, also when empty,
// and finishes the frame's light shafts after its list.
class RX3_FinalShadingPass : public RX3_NamedPass {
 public:
  RX3_FinalShadingPass();
  void Execute(const RX3_PassList& list) override;
  void Begin() override;
  // Drops "USE_RGB10A2" from the renderer's pixel word, then the base End.
  void End() override;
};

class RX3_CrackDirtPass : public RX3_NamedPass {
 public:
  RX3_CrackDirtPass();
  u32 InitShaders() override { return LookUpEffectOnce("material/crackDirt.fx"); }
  // Nothing in a mirrored view.
  void Execute(const RX3_PassList& list) override;
  void Begin() override;
  // Depth biases back to 0, then the base End.
  void End() override;
};

class RX3_ZColor2Pass : public RX3_NamedPass {
 public:
  RX3_ZColor2Pass();
  void Begin() override;
  // Drops "USE_RGB10A2" from the renderer's pixel word; the base End does not run.
  void End() override;
};

class RX3_TransparencyPass : public RX3_NamedPass {
 public:
  RX3_TransparencyPass();
  u32 InitShaders() override { return LookUpEffectOnce("material/transparency.fx"); }
  // Render flag 0x1 while it draws; the renderer's base pass is current again afterwards.
  void Execute(const RX3_PassList& list) override;
  void Begin() override;
  void End() override;
  // The saved state block: 0 the target set current at Begin, 1 the alternate one with the
  // shader copy target in colour entry 0.
  static constexpr u32 kSavedTargetSets = 2;
};

class RX3_RefractionPass : public RX3_NamedPass {
 public:
  RX3_RefractionPass();
  u32 InitShaders() override { return m_Effect == kNoEffect ? 1 : 0; }
  void Begin() override;
};

class RX3_ReflectionPass : public RX3_NamedPass {
 public:
  RX3_ReflectionPass();
  u32 InitShaders() override;
  u8 GetTechnique(u32 i) const { return i < 2 ? m_Techniques[i] : 0x8F; }
  u64 GetGBufferNormalDefine() const { return m_GBufferNormalDefine; }

 private:
  u8 m_Techniques[2] = {0x8F, 0x8F};
  u64 m_GBufferNormalDefine = 0;
};

// Lays down the scene depth with occlusion queries, then runs the lens-flare queries.
// Runs every frame of the deferred path, also when empty.
class RX3_ZColorPass : public RX3_NamedPass {
 public:
  RX3_ZColorPass();
  void Execute(const RX3_PassList& list) override;
  void Begin() override;
  void End() override;
};

class RX3_ZPrepass : public RX3_NamedPass {
 public:
  RX3_ZPrepass();
  u32 InitShaders() override { return LookUpEffectOnce("core/zPrepass.fx"); }
  // Fills the normal/position target with (0, 0, 0, far) and lays down depth and stencil 1.
  void Execute(const RX3_PassList& list) override;
  void Begin() override;
  void End() override;
};

class alignas(16) RX3_ShadowMapPass : public RX3_NamedPass {
 public:
  RX3_ShadowMapPass();
  u32 InitShaders() override { return LookUpEffectOnce("lighting/shadowMap.fx"); }
  // The shadow-map code stores the light and its terms, then calls Begin, draws the
  // casters and calls End.
  void Begin() override;
  void End() override;
  // Casters draw through the draw executor's shadow draw.
  void SubmitElement(GRD_RenderElement& element, bool queried, bool vendorFlag) override;

  class RX3_Object* light = nullptr;
  f32 biasTerms[4] = {};
  f32 depthRangeTerms[4] = {};
  f32 positionTerms[3] = {};
  u32 projectionKind = 0;
  u32 colourShadow = 0;
};

class RX3_PostProcessMaskPass : public RX3_NamedPass {
 public:
  RX3_PostProcessMaskPass();
  u32 InitShaders() override { return m_Effect == kNoEffect ? 1 : 0; }
  void Begin() override;
  // Depth-stencil (0, 0), blend 0, then the base End.
  void End() override;
};

class RX3_BloomObjectsPass : public RX3_NamedPass {
 public:
  RX3_BloomObjectsPass();
  u32 InitShaders() override { return m_Effect == kNoEffect ? 1 : 0; }
  // Additive blend; vertex c6 = b^4, b the current viewport's valueE1.
  void Begin() override;
  void End() override;
};

class RX3_LensFlarePass : public RX3_NamedPass {
 public:
  RX3_LensFlarePass();
  void SetQuerySwitch(u32 on) { m_QuerySwitch = on; }
  u32 GetQuerySwitch() const { return m_QuerySwitch; }
  // Blend 20 / blend 0 around the queries; with the switch off the blend is left alone
  // and the base End does not run.
  void Begin() override;
  void End() override;

 private:
  u32 m_QuerySwitch = 0;
};
