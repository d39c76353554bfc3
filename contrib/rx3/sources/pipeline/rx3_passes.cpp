/*
 * Constructs render passes from small sets of values. A derived constructor hands an RX3_PassSetup
 * to RX3_NamedPass, which writes it into the pass state, or deletes that state for a negative
 * transform mode. Passes that need particular depth tests then overwrite two depthStates entries,
 * so that step must follow the named constructor. Effects are looked up later and once, with
 * m_Effect serving as the done mark.
 */
#include "contrib/rx3/sources/pipeline/rx3_passes.h"

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "engine/grd/grd_passcontext.h"
#include "engine/grd/grd_shaderkey.h"

namespace {

// Pass-state flags the constructors set or clear.
constexpr u32 kPassesFlagShadowScale = 0x4;
constexpr u32 kPassesFlagForwardLights = 0x2;
constexpr u32 kPassesFlagDepth8 = 0x8;
constexpr u32 kPassesFlagDepth10 = 0x10;
constexpr u32 kPassesCleared42 = kPassesFlagShadowScale | kPassesFlagForwardLights;

}  // namespace

RX3_NamedPass::RX3_NamedPass(const char* name, const RX3_PassSetup& setup)
    : RX3_Pass(setup.passMask), m_Name(name), m_BaseArgument(setup.baseArgument) {
  m_DeclarationVariant = setup.declarationVariant;
  m_TransformMode = setup.transformMode;
  if (setup.transformMode < 0) {
    // Built without a pass state.
    delete m_PassState;
    // Nulled after the delete because code such as PassesPlainAndTested tests the pointer before
    // writing; returning here also keeps the writes below off a missing state.
    m_PassState = nullptr;
    return;
  }
  m_PassState->passMask = setup.passMask;
  m_PassState->passKind = static_cast<u8>(setup.transformMode);
  // Clearing comes before setting, so a bit named in both ends up set. With flags 0x6,
  // Transparency's values give (0x6 & ~0x4) | 0x2 = 0x2, and ShadowMap's give (0x6 & ~0x2) | 0x18
  // = 0x1C.
  m_PassState->passFlags = (m_PassState->passFlags & ~setup.flagsCleared) | setup.flagsSet;
}

u32 RX3_NamedPass::LookUpEffectOnce(const char* file) {
  if (m_Effect != kNoEffect) return 0;
  m_Effect = GRD_EffectID(file);
  return 1;
}

// ---- final shading, crack dirt, transparency, refraction, reflection, Z colour 2 ----

namespace {

// Plain elements with no depth test, tested ones less-or-equal without write.
void PassesPlainAndTested(GRD_PassContext* state) {
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer || !state) return;
  state->depthStates[0] = renderer->GetDepthStencilState(0, 0);
  state->depthStates[1] = renderer->GetDepthStencilState(1, 0);
}

}  // namespace

RX3_FinalShadingPass::RX3_FinalShadingPass()
    : RX3_NamedPass("FinalShading", {0x100, -1, 3, 4, 0, kPassesCleared42}) {
  PassesPlainAndTested(m_PassState);
}

RX3_CrackDirtPass::RX3_CrackDirtPass() : RX3_NamedPass("CrackDirt", {0x1400, -1, 0, 2, 0, kPassesCleared42}) {
  PassesPlainAndTested(m_PassState);
}

RX3_ZColor2Pass::RX3_ZColor2Pass() : RX3_NamedPass("ZColor2", {0x20000, -1, 0, 7, 0, kPassesFlagShadowScale}) {}

RX3_TransparencyPass::RX3_TransparencyPass()
    : RX3_NamedPass("Transparency", {0x808, -1, 0, 6, kPassesFlagForwardLights, kPassesFlagShadowScale}) {}

RX3_RefractionPass::RX3_RefractionPass() : RX3_NamedPass("Refraction", {0x10, -1, 0, 4, 0, kPassesCleared42}) {}

RX3_ReflectionPass::RX3_ReflectionPass() : RX3_NamedPass("Reflection", {0x10000, -1, 0, -1, 0, 0}) {}

u32 RX3_ReflectionPass::InitShaders() {
  // One test guards the techniques and the define too, since all are resolved together with the
  // effect; once it is known, a further call returns 0 and leaves them alone.
  if (m_Effect != kNoEffect) return 0;
  const GRD_EffectID effect("material/reflection.fx");
  m_Effect = effect;
  m_Techniques[0] = GRD_TechniqueID(effect, "tech_Refraction");
  m_Techniques[1] = GRD_TechniqueID(effect, "tech_BufferReflection");
  m_GBufferNormalDefine = GRD_DefineMask(effect, "USE_GBUFFER_NORMAL").Get();
  return 1;
}

// ---- depth, shadow-map, lens-flare and post-effect object passes ----

RX3_ZColorPass::RX3_ZColorPass() : RX3_NamedPass("ZColor", {0x20, 1, 1, 0, 0, kPassesCleared42}) {}

RX3_ZPrepass::RX3_ZPrepass() : RX3_NamedPass("ZPrepass", {0x20, 1, 1, 0, 0, kPassesCleared42}) {}

RX3_ShadowMapPass::RX3_ShadowMapPass()
    : RX3_NamedPass("ShadowMap",
                    {0x2, 1, 1, 1, kPassesFlagDepth8 | kPassesFlagDepth10, kPassesFlagForwardLights}) {
  // Plain casters always pass and write depth; tested ones test less-or-equal and write.
  if (const RX3_Renderer* renderer = RX3_Renderer::Get()) {
    // The state exists here because transform mode 1 is not negative; without a renderer its depth
    // entries stay as the base class left them.
    m_PassState->depthStates[0] = renderer->GetDepthStencilState(5, 0);
    m_PassState->depthStates[1] = renderer->GetDepthStencilState(4, 0);
  }
}

RX3_PostProcessMaskPass::RX3_PostProcessMaskPass()
    : RX3_NamedPass("PostProcessMask", {0x80000, -1, 0, 2, 0, kPassesCleared42}) {}

RX3_BloomObjectsPass::RX3_BloomObjectsPass()
    : RX3_NamedPass("BloomObjects", {0x100000, -1, 0, 2, 0, kPassesCleared42}) {}

RX3_LensFlarePass::RX3_LensFlarePass() : RX3_NamedPass("LensFlare", {0x20, -1, 0, 2, 0, kPassesCleared42}) {}
