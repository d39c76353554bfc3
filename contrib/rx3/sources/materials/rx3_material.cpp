#include "contrib/rx3/sources/materials/rx3_material.h"

#include <cstring>
#include <new>

#include "contrib/rx3/sources/rx3_templates.h"

com::ClassRecord RX3_MatTemplateManager::s_ClassRecord = {
    "RX3_MatTemplateManager", &RX3_MatTemplateManager::Create, sizeof(RX3_MatTemplateManager), nullptr, nullptr,
    nullptr};
namespace {
com::ClassRecordLink s_MatTemplateManagerLink(RX3_MatTemplateManager::s_ClassRecord);
}  // namespace

com::Interface* RX3_MatTemplateManager::Create(void* memory) {
  return memory ? new (memory) RX3_MatTemplateManager() : new RX3_MatTemplateManager();
}

void RX3_MatTemplateManager::NotifyLinked(RX3_Material* material) {
  if (material) ++m_Linked;
}

RX3_material_BasicOpaque::RX3_material_BasicOpaque() : RX3_Material(FindTemplate()) {}

RX3_MatTemplate* RX3_material_BasicOpaque::FindTemplate() {
  for (u32 i = 0; i < RX3_MatTemplate::GetCount(); ++i) {
    RX3_MatTemplate* kind = RX3_MatTemplate::GetAt(i);
    if (kind && kind->GetKindTable() && std::strcmp(kind->GetKindTable()->className, "RX3_material_BasicOpaque") == 0)
      return kind;
  }
  return nullptr;
}

RX3_MaterialSet::RX3_MaterialSet(f32 scale, RX3_Material* material, bool update) : m_Scale(scale), m_Update(update) {
  if (material) Link(material);
  UpdateCount();
}

RX3_MaterialSet::~RX3_MaterialSet() {
  for (RX3_Material* material : m_Materials) delete material;
}

void RX3_MaterialSet::Link(RX3_Material* material) {
  if (material) m_Materials.push_back(material);
}
