// The renderer's core techniques (core/utils.fx, whose set-up also resolves the deferred
// pipeline's HDR, lighting and G-buffer fill programs) and its base pass: the renderer
// object's members that reach into the deferred pipeline.
#include "contrib/rx3/sources/core/rx3_pass.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "contrib/rx3/sources/pipeline/rx3_passes.h"
#include "engine/grd/grd_shaderkey.h"

namespace {

const char* const kCoreTechniqueNames[RX3_Renderer::kCoreTechniques] = {
    "tech_Copy", "tech_MulConst", "tech_FillConst", "tech_QuadStencil", "tech_GeomStencil",
    "tech_LinearizeZBuffer", "tech_CopyW", "tech_MulAdd", "tech_ComputeNormal"};
const char* const kCoreDefineNames[RX3_Renderer::kCoreDefines] = {"USE_MRT1", "TEST_ENVLIGHT_INTENSITY",
                                                                  "EXCLUDE_LIGHTMAPPED_OBJECTS"};

}  // namespace

void RX3_Renderer::InitCoreTechniques() {
  const GRD_EffectID utils("core/utils.fx");
  m_UtilsEffect = utils;
  for (u32 i = 0; i < kCoreTechniques; ++i) m_CoreTechniques[i] = GRD_TechniqueID(utils, kCoreTechniqueNames[i]);
  m_CopyTechnique = m_CoreTechniques[0];
  for (u32 i = 0; i < kCoreDefines; ++i) m_CoreDefines[i] = GRD_DefineMask(utils, kCoreDefineNames[i]);
  if (m_Pipeline) {
    m_Pipeline->InitHdrTechniques();
    m_Pipeline->InitLightingTechniques();
    if (RX3_GBufferPass* pass = m_Pipeline->GBufferPass()) pass->ResolveFillPrograms();
  }
}

bool RX3_Renderer::CreateBasePass() {
  if (!m_BasePass) m_BasePass = new RX3_BasicPass();
  m_CurrentPass = m_BasePass;
  return true;
}

void RX3_Renderer::DeleteBasePass() {
  if (m_CurrentPass == m_BasePass) m_CurrentPass = nullptr;
  delete m_BasePass;
  m_BasePass = nullptr;
}
