// A scene object's questions to its geometric visual's elements: which elements it draws
// (the range mask of each element) and whether an element uses a material set. Declared with
// the scene object (sources/visuals/rx3_sceneobject.h), beside the geometric visuals they read.
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "contrib/rx3/sources/visuals/rx3_sceneobject.h"
#include "contrib/rx3/sources/visuals/rx3_visual.h"

void RX3_SceneObject::SetElementVisible(u32 element, bool on) {
  const RX3_geometric* geometric = m_Visual ? static_cast<const RX3_Visual*>(m_Visual)->GetGeometric(-1) : nullptr;
  if (!geometric) return;
  const u32 bits = geometric->GetRangeMaskForElement(element);
  m_RangeMask = on ? (m_RangeMask | bits) : (m_RangeMask & ~bits);
  InvalidateRenderElements();
}

bool RX3_SceneObject::IsElementVisible(u32 element) const {
  const RX3_geometric* geometric = m_Visual ? static_cast<const RX3_Visual*>(m_Visual)->GetGeometric(-1) : nullptr;
  if (!geometric) return true;
  return (m_RangeMask & geometric->GetRangeMaskForElement(element)) != 0;
}

bool RX3_SceneObject::UsesMaterialIndex(u32 index) const {
  const RX3_geometric* geometric = m_Visual ? static_cast<const RX3_Visual*>(m_Visual)->GetGeometricFor(this) : nullptr;
  if (!geometric) return false;
  const RX3_MultiMaterial* multiMaterial = GetMultiMaterial();
  const u32 last = multiMaterial && multiMaterial->GetCount() ? multiMaterial->GetCount() - 1u : 0xFFFFFFFFu;
  for (u32 e = 0; e < geometric->GetElementCount(); ++e) {
    const RX3_GeometricElement* element = geometric->GetElement(e);
    if (!element) continue;
    const u32 material = element->material < last ? element->material : last;
    if (material == index) return true;
  }
  return false;
}
