/*
 * Turns a blend preset index from outside into one the renderer's table really has, then looks up
 * its state. The lookup goes through the check, so both give the same preset for the same input.
 */
#include "contrib/rx3/sources/materials/rx3_materialblend.h"

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_material.h"
#include "keel/core/debugoutput.h"

u32 RX3_CheckBlendPreset(u32 index, u32 kindDefault, const RX3_Material* material, bool* reported) {
  if (index < RX3_Renderer::kBlendPresets) return index;
  if (reported && !*reported) {
    *reported = true;
    const char* name = material && material->GetName() ? material->GetName() : "";
    Keel::DebugPrintDefault("[RX3]Material %s \"%s\": blend preset %u does not exist, preset %u is used\n",
                            material ? material->GetClassName() : "", name, index, kindDefault);
  }
  // The default is range-checked too: index 50 with kindDefault 60 ends at preset 0.
  return kindDefault < RX3_Renderer::kBlendPresets ? kindDefault : 0;
}

GRD_BlendState* RX3_LookupBlendPreset(u32 index, u32 kindDefault, const RX3_Material* material, bool* reported) {
  const u32 preset = RX3_CheckBlendPreset(index, kindDefault, material, reported);
  const RX3_Renderer* renderer = RX3_Renderer::Get();
  return renderer ? renderer->GetBlendState(preset) : nullptr;
}
