/*
 * Implements the default behaviour of visuals, the registry that creates them by class name, and
 * the clamp applied to detail levels. A visual holds counted references to its multi-material and
 * bounding volume, plus a binding that it deletes itself; the setters and CopyFrom swap those
 * references, and Release drops them before freeing the object. The manager fills its list from
 * the static registrars when it is constructed, and creation by name goes through its case-blind
 * search.
 */
#include "contrib/rx3/sources/visuals/rx3_visual.h"

#include <strings.h>

#include <cstring>
#include <new>

#include "contrib/rx3/sources/materials/rx3_multimaterial.h"
#include "contrib/rx3/sources/visuals/rx3_visualtemplate.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/bounding/boundingvolume.h"
#include "engine/base/memory/allocator.h"
#include "engine/grd/grd_geometrybinding.h"

// ---- RX3_Visual ----

void RX3_Visual::SetDirty(RX3_SceneObject*) { m_Dirty = 1; }

// Each pointer is cleared once its target is dropped, so a second call finds nothing left to
// release.
void RX3_Visual::ReleaseContent() {
  if (m_Binding) {
    m_Binding->Delete();
    m_Binding = nullptr;
  }
  if (m_MultiMaterial) {
    RX3_MultiMaterial::Release(m_MultiMaterial);
    m_MultiMaterial = nullptr;
  }
  SetBoundingVolume(nullptr);
}

void RX3_Visual::Release() {
  ReleaseContent();
  // Every visual comes from the engine allocator (aligned or plain), which one free takes back.
  RX3_Visual* self = this;
  // The destructor is virtual, so this also runs the derived kind's destructor. An explicit call
  // does not give back the object's own memory, hence the allocator call after it; the visual must
  // not be touched from then on.
  self->~RX3_Visual();
  mem::AllocatorFree(self);
}

void RX3_Visual::SetBoundingVolume(BoundingVolume* volume) {
  if (volume == m_Bounds) return;
  // The new volume gains its reference before the old one loses its own, so a new volume kept
  // alive only by the old one survives the swap.
  if (volume) volume->AddRef();
  if (m_Bounds) m_Bounds->Release();
  m_Bounds = volume;
}

void RX3_Visual::CopyFrom(const RX3_Visual& other) {
  m_Dirty = other.m_Dirty;
  m_VisualFlags = other.m_VisualFlags;
  m_VertexFormat = other.m_VertexFormat;
  m_Batchable = other.m_Batchable;
  m_KindWord = other.m_KindWord;
  if (other.m_MultiMaterial != m_MultiMaterial) {
    if (m_MultiMaterial) RX3_MultiMaterial::Release(m_MultiMaterial);
    m_MultiMaterial = other.m_MultiMaterial;
    if (m_MultiMaterial)
      if (loa::Interface* loader = loa::GetInterface()) loader->AddRef(m_MultiMaterial);
  }
  // The copy owns its own volume; a source without one leaves the copy without bounds.
  BoundingVolume* clone = other.m_Bounds ? other.m_Bounds->Clone() : nullptr;
  // The clone already exists at this point, so copying a visual onto itself still reads valid
  // bounds.
  if (m_Bounds) m_Bounds->Release();
  m_Bounds = clone;
}

void RX3_Visual::SetMultiMaterial(RX3_MultiMaterial* multiMaterial) {
  if (multiMaterial == m_MultiMaterial.Get()) return;
  if (m_MultiMaterial) RX3_MultiMaterial::Release(m_MultiMaterial);
  m_MultiMaterial = multiMaterial;
  if (multiMaterial)
    if (loa::Interface* loader = loa::GetInterface()) loader->AddRef(multiMaterial);
  // Reached only when the multi-material really changes. The draw packets were linked for the
  // previous one, so they are unlinked along with the counter step; CopyFrom does neither.
  ++m_ChangeCounter;
  ReleaseBindingLinks();
}

void RX3_Visual::ReleaseBindingLinks() {
  if (m_Binding) m_Binding->ReleaseLinks();
}

// ---- RX3_VisualManager ----

com::ClassRecord RX3_VisualManager::s_ClassRecord = {
    "RX3_VisualManager", &RX3_VisualManager::Create, sizeof(RX3_VisualManager), nullptr, nullptr, nullptr};

namespace {

com::ClassRecordLink s_VisualManagerLink(RX3_VisualManager::s_ClassRecord);

constexpr char kVisualPrefix[] = "RX3_";
constexpr u32 kVisualPrefixLength = sizeof(kVisualPrefix) - 1;

bool VisualHasPrefix(const char* name) { return strncasecmp(name, kVisualPrefix, kVisualPrefixLength) == 0; }

}  // namespace

com::Interface* RX3_VisualManager::Create(void* memory) {
  return memory ? new (memory) RX3_VisualManager() : new RX3_VisualManager();
}

RX3_VisualManager::RX3_VisualManager() {
  m_Templates.SetCapacity(kInitialCapacity);
  for (u32 i = 0; i < RX3_VisualTemplate::GetCount(); ++i)
    if (RX3_VisualTemplate* registrar = RX3_VisualTemplate::GetAt(i)) RX3_VisualManager::RegisterTemplate(registrar);
}

RX3_VisualManager::~RX3_VisualManager() {
  for (u32 i = 0; i < m_Templates.Count(); ++i) static_cast<RX3_VisualTemplate*>(m_Templates[i])->OnUnregistered();
  m_Templates.Free();
}

void RX3_VisualManager::RegisterTemplate(RX3_VisualTemplate* registrar) {
  if (!registrar) return;
  m_Templates.Append(registrar);
  // The count is read after the append, so the first registrar gets index 0 and the second gets 1.
  registrar->SetIndex(static_cast<u8>(m_Templates.Count() - 1));
  registrar->OnRegistered();
}

RX3_VisualTemplate* RX3_VisualManager::FindTemplate(const char* name) const {
  if (!name) return nullptr;
  const u32 count = m_Templates.Count();
  // The bare kind name first, with the prefix put in front; a name too long for the buffer
  // is only compared as given.
  const size_t length = std::strlen(name);
  // The limit leaves room for the terminator: a 251-character name fills the 256 bytes exactly (4
  // + 251 + 1), while one of 252 skips this pass. As an example, "LOD" is compared as "RX3_LOD",
  // which matches a class named "RX3_lod".
  if (!VisualHasPrefix(name) && length + kVisualPrefixLength < kNameBufferSize) {
    char prefixed[kNameBufferSize];
    std::memcpy(prefixed, kVisualPrefix, kVisualPrefixLength);
    std::memcpy(prefixed + kVisualPrefixLength, name, length + 1);
    for (u32 i = 0; i < count; ++i) {
      auto* registrar = static_cast<RX3_VisualTemplate*>(m_Templates[i]);
      if (strcasecmp(registrar->GetClassName(), prefixed) == 0) return registrar;
    }
  }
  // This pass serves names that already carry the prefix, names too long for the buffer, and
  // classes registered without the prefix. The earliest registrar wins when two names are equal.
  for (u32 i = 0; i < count; ++i) {
    auto* registrar = static_cast<RX3_VisualTemplate*>(m_Templates[i]);
    if (strcasecmp(registrar->GetClassName(), name) == 0) return registrar;
  }
  return nullptr;
}

RX3_Visual* RX3_VisualManager::CreateFromTemplate(const char* name) const {
  RX3_VisualTemplate* registrar = FindTemplate(name);
  return registrar ? registrar->Create() : nullptr;
}

RX3_VisualTemplate* RX3_VisualManager::GetTemplate(u32 index) const {
  return index < m_Templates.Count() ? static_cast<RX3_VisualTemplate*>(m_Templates[index]) : nullptr;
}

// ---- level-of-detail offset ----

u8 RX3_VisualLodOffset = 0;

u32 RX3_ApplyVisualLodOffset(u32 distanceLevel, u32 levelCount) {
  if (levelCount == 0) return 0;
  // The sum is 64-bit because a distance level near the u32 maximum would otherwise wrap round to
  // a fine level. With level 2, offset 3 and 4 levels, the sum 5 is lowered to 3.
  const u64 level = u64(distanceLevel) + RX3_VisualLodOffset;
  return level >= levelCount ? levelCount - 1 : static_cast<u32>(level);
}
