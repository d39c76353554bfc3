// The render passes of the deferred pipeline: G-buffer, decals, texture projection and smog;
// final shading, crack dirt, transparency, refraction, reflection and the second Z colour
// pass; the depth, shadow-map, lens-flare and post-effect object passes. Each is built with
// its pass mask, base argument, declaration variant, transform mode and pass-state flags;
// the pipeline creates one of each and draws the collector's lists with them.
// Threads: the drawing thread, under the renderer lock.
#pragma once

#include "contrib/rx3/sources/pipeline/rx3_pass.h"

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

class RX3_GBufferPass : public RX3_NamedPass {
 public:
  RX3_GBufferPass();
  u32 InitShaders() override;
  // Writes the background into uncovered G-buffer pixels.
  void FillHoles(u32 viewIndex);

 private:
  u8 m_Techniques[3] = {0x8F, 0x8F, 0x8F};
};

class RX3_GBufferDecalPass : public RX3_NamedPass {
 public:
  RX3_GBufferDecalPass();
  u32 InitShaders() override { return LookUpEffectOnce("material/crackDirt.fx"); }
  void PushTargets(bool threeTargets);
  void PopTargets(bool threeTargets);
};

class RX3_TextureProjectionPass : public RX3_NamedPass {
 public:
  RX3_TextureProjectionPass();
  u32 InitShaders() override;
  void PushTargets();
  void DrawProjectors(class RX3_RenderList& projectors, RX3_RenderList& lights);
  void PopTargets();

 private:
  u8 m_Technique = 0x8F;
};

class RX3_SmogPass : public RX3_NamedPass {
 public:
  RX3_SmogPass();
  u32 InitShaders() override;
  void SetConstants();
  void Composite();
  void ReleaseBuffer();
  class RX3_Texture* GetSmogBuffer() const { return m_SmogBuffer; }

 private:
  u8 m_Techniques[8] = {0x8F, 0x8F, 0x8F, 0x8F, 0x8F, 0x8F, 0x8F, 0x8F};
  RX3_Texture* m_SmogBuffer = nullptr;
};

class RX3_FinalShadingPass : public RX3_NamedPass {
 public:
  RX3_FinalShadingPass();
};

class RX3_CrackDirtPass : public RX3_NamedPass {
 public:
  RX3_CrackDirtPass();
  u32 InitShaders() override { return LookUpEffectOnce("material/crackDirt.fx"); }
};

class RX3_ZColor2Pass : public RX3_NamedPass {
 public:
  RX3_ZColor2Pass();
};

class RX3_TransparencyPass : public RX3_NamedPass {
 public:
  RX3_TransparencyPass();
  u32 InitShaders() override { return LookUpEffectOnce("material/transparency.fx"); }
};

class RX3_RefractionPass : public RX3_NamedPass {
 public:
  RX3_RefractionPass();
  u32 InitShaders() override { return m_Effect == kNoEffect ? 1 : 0; }
};

class RX3_ReflectionPass : public RX3_NamedPass {
 public:
  RX3_ReflectionPass();
  u32 InitShaders() override;

 private:
  u8 m_Techniques[2] = {0x8F, 0x8F};
  u64 m_GBufferNormalDefine = 0;
};

class RX3_ZColorPass : public RX3_NamedPass {
 public:
  RX3_ZColorPass();
};

class RX3_ZPrepass : public RX3_NamedPass {
 public:
  RX3_ZPrepass();
  u32 InitShaders() override { return LookUpEffectOnce("core/zPrepass.fx"); }
};

class alignas(16) RX3_ShadowMapPass : public RX3_NamedPass {
 public:
  RX3_ShadowMapPass();
  u32 InitShaders() override { return LookUpEffectOnce("lighting/shadowMap.fx"); }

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
};

class RX3_BloomObjectsPass : public RX3_NamedPass {
 public:
  RX3_BloomObjectsPass();
  u32 InitShaders() override { return m_Effect == kNoEffect ? 1 : 0; }
};

class RX3_LensFlarePass : public RX3_NamedPass {
 public:
  RX3_LensFlarePass();
  void SetQuerySwitch(u32 on) { m_QuerySwitch = on; }
  u32 GetQuerySwitch() const { return m_QuerySwitch; }

 private:
  u32 m_QuerySwitch = 0;
};
