// The part of a multi-material's opaque mask that a visual's geometric elements use: the
// element walk of the multi-material (declared in sources/materials/), beside the geometric
// visuals it reads.
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/rx3_visual.h"

void RX3_MultiMaterial::ComputeUsedOpaqueMask(RX3_Visual* visual, const RX3_SceneObject* object,
                                              RX3_MaterialMask& mask) const {
  RX3_MaterialMask used;
  const u32 last = m_Count ? m_Count - 1u : 0u;
  const RX3_geometric* geometric = visual ? static_cast<const RX3_Visual*>(visual)->GetGeometricFor(object) : nullptr;
  for (u32 e = 0; geometric && e < geometric->GetElementCount(); ++e) {
    const RX3_GeometricElement* element = geometric->GetElement(e);
    if (!element) continue;
    used.Set(element->material < last ? element->material : last, true);
    if (element->secondMaterial != RX3_GeometricElement::kNoSecondMaterial)
      used.Set(element->secondMaterial < last ? element->secondMaterial : last, true);
  }
  ComputeOpaqueMask(mask);
  for (u32 i = 0; i < 4; ++i) mask.words[i] &= used.words[i];
}
