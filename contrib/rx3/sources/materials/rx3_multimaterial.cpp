#include "contrib/rx3/sources/materials/rx3_multimaterial.h"

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/rx3_visibility.h"
#include "engine/base/loa/interface.h"
#include "engine/base/memory/allocator.h"

RX3_MaterialInstanceList::RX3_MaterialInstanceList(const RX3_MultiMaterial* from) {
  if (!from) return;
  m_SetCount = from->GetCount();
  for (u32 i = 0; i < 4; ++i) m_Masks[i] = from->GetMasks()[i];
}

void RX3_MaterialInstanceList::Clear() {
  for (Entry& entry : m_Entries) RX3_MaterialSet::Release(entry.set);
  m_Entries.clear();
}

RX3_MaterialSet* RX3_MaterialInstanceList::Find(u32 index) const {
  for (const Entry& entry : m_Entries)
    if (entry.index == index) return entry.set;
  return nullptr;
}

void RX3_MaterialInstanceList::Store(RX3_MaterialSet* set, u32 index) { m_Entries.push_back({set, index}); }

void RX3_MaterialInstanceList::Install(RX3_MaterialSet* set, u32 index) {
  for (Entry& entry : m_Entries) {
    if (entry.index != index) continue;
    if (entry.set != set) RX3_MaterialSet::Release(entry.set);
    entry.set = set;
    return;
  }
  Store(set, index);
}

RX3_MultiMaterial::~RX3_MultiMaterial() { Resize(0, false); }

void RX3_MultiMaterial::Release(RX3_MultiMaterial* multiMaterial) {
  if (!multiMaterial) return;
  loa::Interface* loader = loa::GetInterface();
  if (loader && !loader->Release(multiMaterial)) return;
  multiMaterial->Resize(0, false);
  delete multiMaterial;
}

bool RX3_MultiMaterial::Resize(u32 count, bool createSets) {
  if (count > 0xFFFF) return false;
  RX3_MaterialSet** grown = nullptr;
  if (count) {
    grown = static_cast<RX3_MaterialSet**>(mem::AllocatorAlloc(count * sizeof(RX3_MaterialSet*), 16));
    if (!grown) return false;
  }
  const u32 kept = count < m_Count ? count : m_Count;
  for (u32 i = 0; i < count; ++i) grown[i] = i < kept ? m_Sets[i] : (createSets ? new RX3_MaterialSet() : nullptr);
  for (u32 i = count; i < m_Count; ++i) RX3_MaterialSet::Release(m_Sets[i]);
  if (m_Sets) mem::AllocatorFree(m_Sets);
  m_Sets = grown;
  m_Count = static_cast<u16>(count);
  m_Changed = 1;
  return true;
}

bool RX3_MultiMaterial::SetCount(u32 count) { return Resize(count, true); }

bool RX3_MultiMaterial::SetSlotCount(u32 count) {
  if (!Resize(count, false)) return false;
  Refresh();
  return true;
}

bool RX3_MultiMaterial::SetSet(u32 index, RX3_MaterialSet* set) {
  if (index >= m_Count) return false;
  if (m_Sets[index] != set) RX3_MaterialSet::Release(m_Sets[index]);
  m_Sets[index] = set;
  m_Changed = 1;
  return true;
}

RX3_MaterialSet* RX3_MultiMaterial::GetMaterialSet(u32 index, const RX3_SceneObject* object) const {
  if (!m_Sets || m_Count == 0) return nullptr;
  const u32 clamped = index < m_Count ? index : m_Count - 1u;
  if (object)
    if (const RX3_MaterialInstanceList* instances = object->GetMaterialInstances())
      if (RX3_MaterialSet* own = instances->Find(clamped)) return own;
  return m_Sets[clamped];
}

RX3_MaterialSet* RX3_MultiMaterial::GetMaterialSet(const RX3_MultiMaterial* multiMaterial, u32 index,
                                                   const RX3_SceneObject* object) {
  return multiMaterial ? multiMaterial->GetMaterialSet(index, object) : nullptr;
}

bool RX3_MultiMaterial::RecomputeMasks() {
  if (!m_Changed) return false;
  for (u32& word : m_Masks) word = 0;
  for (u32 i = 0; i < m_Count; ++i) {
    RX3_MaterialSet* set = m_Sets[i];
    if (!set) continue;
    set->UpdateFlags();
    if (i < kMaskBits && set->IsFullyOpaque()) m_Masks[i / 32] |= 1u << (i % 32);
  }
  m_Changed = 0;
  return true;
}

void RX3_MultiMaterial::Refresh() {
  for (u32 i = 0; i < m_Count; ++i)
    if (m_Sets[i]) m_Sets[i]->Refresh();
}

void RX3_MultiMaterial::RefreshSets(RX3_MultiMaterial* multiMaterial) {
  if (multiMaterial) multiMaterial->Refresh();
}

void RX3_MultiMaterial::Prepare() {
  for (u32 i = 0; i < m_Count; ++i) {
    RX3_MaterialSet* set = m_Sets[i];
    if (!set) continue;
    set->m_Flags &= static_cast<u16>(~RX3_MaterialSet::kFlagRefresh);
    set->Prepare();
  }
  if (!(m_Flags & 1)) {
    m_Flags |= 1;
    m_Changed = 1;
    RecomputeMasks();
  }
}

u32 RX3_MultiMaterial::Execute(CommandRecord* record) {
  const auto* header = reinterpret_cast<const RX3_Renderer::CommandHeader*>(record);
  if (!header || header->id != kInvalidateCommand || header->kind != 0) return 0;
  Refresh();
  return 1;
}
