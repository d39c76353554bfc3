/*
 * Keeps the list of visual-kind registrars and makes instances from their tables. A registrar's
 * base constructor appends it and its destructor removes it, so the list follows the registrars'
 * lifetimes. RX3_VisualKinds marks or unmarks whatever the list holds at that moment, and Create
 * turns a kind table into storage plus a visual constructed in it.
 */
#include "contrib/rx3/sources/visuals/rx3_visualtemplate.h"

#include <new>

#include "engine/base/memory/allocator.h"

namespace {

// The static registrar list every visual kind's registrar appends itself to.
using RX3_VisualTemplateList = RX3_RegistrarList<RX3_VisualTemplate, RX3_VisualTemplate::kCapacity>;
RX3_VisualTemplateList s_VisualTemplateList = {};
bool s_VisualKindsRegistered = false;

}  // namespace

RX3_VisualTemplate::RX3_VisualTemplate() : RX3_VisualTemplate(nullptr) {}

RX3_VisualTemplate::RX3_VisualTemplate(const RX3_KindTable* kind) : m_Kind(kind) {
  // The derived part is not built yet, so the kind table is passed along; a virtual call on the
  // registrar would still reach the base version here.
  s_VisualTemplateList.Append(this, kind, "visual");
}

RX3_VisualTemplate::~RX3_VisualTemplate() { s_VisualTemplateList.Remove(this); }

const char* RX3_VisualTemplate::GetClassName() const { return m_Kind && m_Kind->className ? m_Kind->className : ""; }

const char* RX3_VisualTemplate::GetDisplayName() const {
  return m_Kind && m_Kind->displayName ? m_Kind->displayName : "";
}

u32 RX3_VisualTemplate::GetCount() { return s_VisualTemplateList.count; }
u32 RX3_VisualTemplate::GetRefusedCount() { return s_VisualTemplateList.refused; }
RX3_VisualTemplate* RX3_VisualTemplate::GetAt(u32 index) { return s_VisualTemplateList.At(index); }

RX3_Visual* RX3_VisualKindRegistrar::Create() {
  if (!m_Table->construct) return nullptr;
  // Kinds with an alignment take the engine's aligned allocation, the others the plain one;
  // both are freed by RX3_Visual::Release.
  void* storage = m_Table->alignment ? mem::AllocatorAlloc(m_Table->size, m_Table->alignment)
                                     : ::operator new(m_Table->size, std::nothrow);
  // The nothrow new answers null instead of throwing, and construct must not run on null storage.
  return storage ? m_Table->construct(storage) : nullptr;
}

u32 RX3_VisualKinds::Register() {
  // A registrar appended after this loop stays unmarked until the next call.
  for (u32 i = 0; i < s_VisualTemplateList.count; ++i) s_VisualTemplateList.items[i]->m_Registered = true;
  s_VisualKindsRegistered = true;
  return s_VisualTemplateList.count;
}

void RX3_VisualKinds::Release() {
  for (u32 i = 0; i < s_VisualTemplateList.count; ++i) s_VisualTemplateList.items[i]->m_Registered = false;
  s_VisualKindsRegistered = false;
}

bool RX3_VisualKinds::IsRegistered() { return s_VisualKindsRegistered; }
