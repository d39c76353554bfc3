/*
 * Keeps a list of registrar pointers, filled by the constructor from the static registrar list,
 * and answers every later call by walking it. Creating a material goes through the name lookup and
 * then the registrar's own Create, so a kind absent from the list cannot be made. A registrar is
 * reset when it joins, resolved by ResolvePending while its state asks for it, and shut down with
 * the manager.
 */
#include "contrib/rx3/sources/materials/rx3_mattemplatemanager.h"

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

RX3_MatTemplateManager::RX3_MatTemplateManager() {
  m_Templates.SetCapacity(kInitialCapacity);
  for (u32 i = 0; i < RX3_MatTemplate::GetCount(); ++i) RegisterTemplate(RX3_MatTemplate::GetAt(i));
}

RX3_MatTemplateManager::~RX3_MatTemplateManager() {
  // Shutdown runs before Free because the loop reads the registrars out of the list; Free then
  // drops the pointers, not the registrars.
  for (u32 i = 0; i < m_Templates.Count(); ++i) static_cast<RX3_MatTemplate*>(m_Templates[i])->Shutdown();
  m_Templates.Free();
}

void RX3_MatTemplateManager::RegisterTemplate(RX3_MatTemplate* registrar) {
  if (!registrar) return;
  m_Templates.Append(registrar);
  registrar->ResetState();
}

RX3_MatTemplate* RX3_MatTemplateManager::FindTemplate(const char* className) const {
  // The first match in list order wins.
  for (u32 i = 0; i < m_Templates.Count(); ++i) {
    auto* registrar = static_cast<RX3_MatTemplate*>(m_Templates[i]);
    if (registrar->NamesKind(className)) return registrar;
  }
  return nullptr;
}

RX3_Material* RX3_MatTemplateManager::CreateFromTemplate(const char* className) const {
  RX3_MatTemplate* registrar = FindTemplate(className);
  return registrar ? registrar->Create() : nullptr;
}

RX3_MatTemplate* RX3_MatTemplateManager::GetTemplate(u32 index) const {
  return index < m_Templates.Count() ? static_cast<RX3_MatTemplate*>(m_Templates[index]) : nullptr;
}

void RX3_MatTemplateManager::ResolvePending() {
  for (u32 i = 0; i < m_Templates.Count(); ++i) {
    auto* registrar = static_cast<RX3_MatTemplate*>(m_Templates[i]);
    // A registrar that leaves kUnresolved costs only this test from then on; one that stays in it
    // is tried again at the next call.
    if (registrar->GetState() == RX3_MatTemplate::kUnresolved) registrar->Resolve();
  }
}
