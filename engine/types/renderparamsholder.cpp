/*
 * Allocates the settings holder, chooses which of its blocks is in force and puts both tables back
 * to their defaults; an override wins in Current but has no say in SelectViewSettings.
 */
#include "engine/types/renderparamsholder.h"

#include <new>

#include "engine/base/memory/allocator.h"

RenderParamsHolder* RenderParamsHolder::Create() {
  void* memory = mem::AllocatorAlloc(sizeof(RenderParamsHolder), 16);
  return memory ? new (memory) RenderParamsHolder() : nullptr;
}

// The holder was placed in allocator memory, so its destructor is called by hand before that
// memory is given back.
void RenderParamsHolder::Destroy(RenderParamsHolder* holder) {
  if (!holder) return;
  holder->~RenderParamsHolder();
  mem::AllocatorFree(holder);
}

RenderParamsHolder::RenderParamsHolder() = default;

RX3_RenderParams* RenderParamsHolder::Current() {
  if (m_Override) return m_Override;
  return m_AlternativeEnabled ? &m_Alternative : &m_Base;
}

const RX3_RenderParams& RenderParamsHolder::SelectViewSettings(u8 viewSwitch) const {
  return viewSwitch && m_AlternativeEnabled ? m_Alternative : m_Base;
}

void RenderParamsHolder::ReleaseTables() {
  ResetTables();
  pauseWord = 0;
}

void RenderParamsHolder::ResetTables() {
  m_Base.SetDefaults();
  m_Alternative.SetDefaults();
  m_AlternativeEnabled = 0;
  m_Override = nullptr;
  viewWord = 0;
}
