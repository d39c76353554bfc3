// The multi-material's answers for a scene object and a visual: the material set an object
// draws an element with (its instance sets first) and the preparation that refreshes only the
// sets a visual marks as used. Declared with the multi-material (sources/materials/), beside
// the scene objects and visuals they read.
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "contrib/rx3/sources/visuals/rx3_visual.h"

RX3_MaterialSet* RX3_MultiMaterial::GetMaterialSet(u32 index, const RX3_SceneObject* object) const {
  RX3_MaterialSet* set = nullptr;
  if (object && (object->GetPassMask() & RX3_SceneObject::kInstanceSetPassBit) && m_Count)
    if (const RX3_InstanceMaterialList* instances = object->GetMaterialInstances())
      set = instances->Find(index < m_Count ? index : m_Count - 1u);
  if (!set && m_Sets && m_Count && index != kNoIndex) set = m_Sets[index < m_Count ? index : m_Count - 1u];
  if (set && set->GetMaterialCount() > 0) return set;
  RX3_Renderer* renderer = RX3_Renderer::Get();
  return renderer ? renderer->GetDefaultMaterialSet() : nullptr;
}

RX3_MaterialSet* RX3_MultiMaterial::GetMaterialSet(const RX3_MultiMaterial* multiMaterial, u32 index,
                                                   const RX3_SceneObject* object) {
  return multiMaterial ? multiMaterial->GetMaterialSet(index, object) : nullptr;
}

void RX3_MultiMaterial::Prepare(RX3_Visual* visual) {
  const bool marked = visual && visual->MarkUsedMaterials(this) != 0;
  for (u32 i = 0; i < m_Count; ++i) {
    RX3_MaterialSet* set = m_Sets[i];
    if (!set || (marked && !(set->m_Flags & RX3_MaterialSet::kFlagRefresh))) continue;
    set->m_Flags &= static_cast<u16>(~RX3_MaterialSet::kFlagRefresh);
    set->Prepare();
  }
  if (!(m_Flags & 1)) {
    m_Flags |= 1;
    RecomputeMasks();
  }
}
