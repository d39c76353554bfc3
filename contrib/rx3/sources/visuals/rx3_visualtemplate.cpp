#include "contrib/rx3/sources/visuals/rx3_visualtemplate.h"

#include <new>

#include "engine/base/memory/allocator.h"
#include "keel/core/debugoutput.h"

// The static registrar list: room for kCapacity registrars, then its count.
struct RX3_VisualTemplateList {
  RX3_VisualTemplate* items[RX3_VisualTemplate::kCapacity];
  u32 count;
  u32 refused;
};

namespace {

// Constant-initialised: registrars of any unit may append to it whatever the order in
// which units initialise.
RX3_VisualTemplateList s_VisualTemplateList = {};
bool s_VisualKindsRegistered = false;

}  // namespace

RX3_VisualTemplate::RX3_VisualTemplate() : RX3_VisualTemplate(nullptr) {}

RX3_VisualTemplate::RX3_VisualTemplate(const RX3_KindTable* kind) : m_Kind(kind) {
  RX3_VisualTemplateList& list = s_VisualTemplateList;
  if (list.count < kCapacity) {
    list.items[list.count++] = this;
    return;
  }
  // A kind past the list's room would be written past its end: it stays out of the list
  // (no manager sees it), and the first such kind is reported.
  if (list.refused++ == 0)
    Keel::DebugPrintDefault("[Renderer]The visual kind list holds %u kinds: %s and any later kind are not registered\n",
                            kCapacity, kind && kind->className ? kind->className : "a kind");
}

RX3_VisualTemplate::~RX3_VisualTemplate() {
  RX3_VisualTemplateList& list = s_VisualTemplateList;
  for (u32 i = 0; i < list.count; ++i) {
    if (list.items[i] != this) continue;
    for (u32 j = i + 1; j < list.count; ++j) list.items[j - 1] = list.items[j];
    list.items[--list.count] = nullptr;
    return;
  }
}

const char* RX3_VisualTemplate::GetClassName() const { return m_Kind && m_Kind->className ? m_Kind->className : ""; }

const char* RX3_VisualTemplate::GetDisplayName() const {
  return m_Kind && m_Kind->displayName ? m_Kind->displayName : "";
}

u32 RX3_VisualTemplate::GetCount() { return s_VisualTemplateList.count; }
u32 RX3_VisualTemplate::GetRefusedCount() { return s_VisualTemplateList.refused; }
RX3_VisualTemplate* RX3_VisualTemplate::GetAt(u32 index) {
  return index < s_VisualTemplateList.count ? s_VisualTemplateList.items[index] : nullptr;
}

RX3_Visual* RX3_VisualKindRegistrar::Create() {
  if (!m_Table->construct) return nullptr;
  // Kinds with an alignment take the engine's aligned allocation, the others the plain one;
  // both are freed by RX3_Visual::Release.
  void* storage = m_Table->alignment ? mem::AllocatorAlloc(m_Table->size, m_Table->alignment)
                                     : ::operator new(m_Table->size, std::nothrow);
  return storage ? m_Table->construct(storage) : nullptr;
}

u32 RX3_VisualKinds::Register() {
  for (u32 i = 0; i < s_VisualTemplateList.count; ++i) s_VisualTemplateList.items[i]->m_Registered = true;
  s_VisualKindsRegistered = true;
  return s_VisualTemplateList.count;
}

void RX3_VisualKinds::Release() {
  for (u32 i = 0; i < s_VisualTemplateList.count; ++i) s_VisualTemplateList.items[i]->m_Registered = false;
  s_VisualKindsRegistered = false;
}

bool RX3_VisualKinds::IsRegistered() { return s_VisualKindsRegistered; }
