/*
 * Holds material sets by element index, reads them from files and builds per-object copies of
 * them. Loading sizes the slot array first, then either fills new sets from the same stream or
 * asks the resource loader to deliver them by key. Changes to the slots raise the changed mark,
 * and RecomputeMasks lowers it once set flags and opaque bits are rebuilt. An instance list keeps
 * the copies and clears their source pointer before releasing them.
 */
#include "contrib/rx3/sources/materials/rx3_multimaterial.h"

#include <new>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/materials/rx3_material.h"
#include "contrib/rx3/sources/materials/rx3_materialset.h"
#include "contrib/rx3/sources/materials/rx3_stringdisplay.h"
#include "contrib/rx3/sources/rx3_visibility.h"
#include "engine/base/big/interface.h"
#include "engine/base/loa/interface.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/refusedfile.h"
#include "engine/base/stream/streamreader.h"

// Bit 37, for example, is bit 5 of word 1. Bits from 128 on are ignored, so callers need not check
// the index.
void RX3_MaterialMask::Set(u32 bit, bool on) {
  if (bit >= kBits) return;
  if (on) words[bit / 32] |= 1u << (bit % 32);
  else words[bit / 32] &= ~(1u << (bit % 32));
}

bool RX3_MaterialMask::Read(StreamReader& reader) {
  u32 version = 0, count = 4;
  if (reader.ReadU32(&version) != 4) return false;
  // Clearing matters only here: with a stored count of 2, words 2 and 3 would otherwise keep old
  // bits. Any other version leaves count at 4, which overwrites all four words.
  if (version == 0) {
    Clear();
    if (reader.ReadU32(&count) != 4) return false;
  }
  for (u32 i = 0; i < count; ++i)
    if (reader.ReadU32(i < 4 ? &words[i] : nullptr) != 4) return false;
  return true;
}

namespace {

// A null set counts as not opaque, so an empty slot leaves its mask bit clear.
bool MultiMaterialSetIsOpaque(const RX3_MaterialSet* set) { return set && set->IsFullyOpaque(); }

}  // namespace

RX3_InstanceMaterialList::RX3_InstanceMaterialList(const RX3_MultiMaterial* from) {
  if (!from) return;
  m_SetCount = from->GetCount();
  m_Mask = from->GetMask();
}

void RX3_InstanceMaterialList::Clear() {
  for (Entry& entry : m_Entries) {
    if (!entry.set) continue;
    // The last release of a set also releases its source. The copy took no use of the shared set
    // it points to, so the pointer must go first or the shared set would lose a use it still
    // needs.
    entry.set->m_Source = nullptr;
    RX3_MaterialSet::Release(entry.set);
  }
  m_Entries.clear();
}

RX3_MaterialSet* RX3_InstanceMaterialList::Find(u32 index) const {
  for (const Entry& entry : m_Entries)
    if (entry.index == index) return entry.set;
  return nullptr;
}

s32 RX3_InstanceMaterialList::FindIndex(const RX3_MaterialSet* set) const {
  for (const Entry& entry : m_Entries)
    if (entry.set == set) return static_cast<s32>(entry.index);
  return -1;
}

// A set that is not in the list changes nothing.
void RX3_InstanceMaterialList::UpdateMaskBit(const RX3_MaterialSet* set) {
  const s32 index = FindIndex(set);
  if (index >= 0) m_Mask.Set(static_cast<u32>(index), MultiMaterialSetIsOpaque(set));
}

void RX3_InstanceMaterialList::RefreshSets() {
  for (Entry& entry : m_Entries)
    if (entry.set) entry.set->Refresh();
}

void RX3_InstanceMaterialList::Store(RX3_MaterialSet* set, u32 index) { m_Entries.push_back({set, index}); }

void RX3_InstanceMaterialList::Install(RX3_MaterialSet* set, u32 index) {
  for (Entry& entry : m_Entries) {
    if (entry.index != index) continue;
    // Installing the same pointer again must not release it, since the entry goes on using it.
    if (entry.set != set && entry.set) {
      entry.set->m_Source = nullptr;
      RX3_MaterialSet::Release(entry.set);
    }
    entry.set = set;
    return;
  }
  Store(set, index);
}

RX3_MultiMaterial::~RX3_MultiMaterial() { Resize(0, false); }

void RX3_MultiMaterial::Release(RX3_MultiMaterial* multiMaterial) {
  if (!multiMaterial) return;
  loa::Interface* loader = loa::GetInterface();
  // A false answer from the loader ends the call here. Without a loader the object is deleted
  // directly.
  if (loader && !loader->Release(multiMaterial)) return;
  StringDisplay::OnMaterialReleased(multiMaterial);
  // The destructor calls Resize(0) again, which then finds a count of 0 and no array and releases
  // nothing.
  multiMaterial->Resize(0, false);
  delete multiMaterial;
}

// Builds the new array completely before touching the old one, so a refused count or a failed
// allocation leaves the sets as they were. The limit of 0xFFFF is what the 16-bit m_Count can
// hold.
bool RX3_MultiMaterial::Resize(u32 count, bool createSets) {
  if (count > 0xFFFF) return false;
  Keel::Ref32<RX3_MaterialSet>* grown = nullptr;
  if (count) {
    grown = static_cast<Keel::Ref32<RX3_MaterialSet>*>(mem::AllocatorAlloc(count * sizeof(*grown), 16));
    if (!grown) return false;
  }
  const u32 kept = count < m_Count ? count : m_Count;
  // Kept sets move over as plain pointers with no change in use count. Shrinking from 5 to 3
  // carries over slots 0 to 2, and the loop below releases 3 and 4.
  for (u32 i = 0; i < count; ++i)
    new (&grown[i]) Keel::Ref32<RX3_MaterialSet>(i < kept ? m_Sets[i].Get()
                                                          : (createSets ? new RX3_MaterialSet() : nullptr));
  for (u32 i = count; i < m_Count; ++i) RX3_MaterialSet::Release(m_Sets[i]);
  if (m_Sets) mem::AllocatorFree(m_Sets);
  m_Sets = grown;
  m_Count = static_cast<u16>(count);
  m_Changed = 1;
  return true;
}

bool RX3_MultiMaterial::SetCount(u32 count, bool createSets) {
  if (!Resize(count, createSets)) return false;
  InvalidateAll();
  return true;
}

bool RX3_MultiMaterial::SetSlotCount(u32 count) {
  if (!Resize(count, false)) return false;
  Refresh();
  return true;
}

bool RX3_MultiMaterial::SetSet(u32 index, RX3_MaterialSet* set) {
  if (index >= m_Count) return false;
  // Storing the set already in the slot skips the release, which could otherwise delete the set
  // being stored.
  if (m_Sets[index].Get() != set) RX3_MaterialSet::Release(m_Sets[index]);
  m_Sets[index] = set;
  m_Changed = 1;
  return true;
}

bool RX3_MultiMaterial::HasSet(u32 index) const {
  return index < m_Count && m_Sets[index] && m_Sets[index]->GetMaterialCount() > 0;
}

// UpdateFlags has to run on the sets before the mask is computed, because the opaque test reads
// the combined flags it stores. The mark is cleared last, when both are current.
u32 RX3_MultiMaterial::RecomputeMasks() {
  u32 combined = 0;
  for (u32 i = 0; i < m_Count; ++i)
    if (m_Sets[i]) combined |= m_Sets[i]->UpdateFlags();
  ComputeOpaqueMask(m_Mask);
  m_Changed = 0;
  return combined;
}

void RX3_MultiMaterial::ComputeOpaqueMask(RX3_MaterialMask& mask) const {
  mask.Clear();
  for (u32 i = 0; i < m_Count && i < kMaskBits; ++i)
    if (MultiMaterialSetIsOpaque(m_Sets[i])) mask.Set(i, true);
}

void RX3_MultiMaterial::Refresh() {
  for (u32 i = 0; i < m_Count; ++i)
    if (m_Sets[i]) m_Sets[i]->Refresh();
}

void RX3_MultiMaterial::InvalidateAll() {
  for (u32 i = 0; i < m_Count; ++i) {
    RX3_MaterialSet* set = m_Sets[i];
    for (u32 m = 0; set && m < set->GetMaterialCount(); ++m)
      if (RX3_Material* material = set->GetMaterial(m)) material->InvalidateDrawPackets();
  }
}

void RX3_MultiMaterial::RefreshSets(RX3_MultiMaterial* multiMaterial) {
  if (multiMaterial) multiMaterial->Refresh();
}

void RX3_MultiMaterial::MergeInto(RX3_MaterialSet* target, s32 index) const {
  if (!target) return;
  for (u32 i = 0; i < m_Count; ++i) {
    const RX3_MaterialSet* set = m_Sets[i];
    // An index of -1 takes every set; another value takes just the slot with that number, and one
    // past the count merges nothing.
    if (!set || (index != -1 && static_cast<u32>(index) != i)) continue;
    // The count before the merge: a set merged into itself grows as it goes.
    const u32 count = set->GetMaterialCount();
    for (u32 m = 0; m < count; ++m) {
      const RX3_Material* material = set->GetMaterial(m);
      RX3_Material* clone = material ? material->Clone(1) : nullptr;
      if (!clone) continue;
      const u32 at = target->GetMaterialCount();
      // The target owns the clone only after SetMaterial, so a failed grow must destroy it here.
      // Clones appended before that stay in the target.
      if (!target->SetMaterialCount(at + 1)) {
        clone->Destroy(1);
        return;
      }
      target->SetMaterial(at, clone);
    }
  }
}

u32 RX3_MultiMaterial::Execute(CommandRecord* record) {
  const auto* header = reinterpret_cast<const RX3_Renderer::CommandHeader*>(record);
  // A record with another id or kind is left alone and answered with 0.
  if (!header || header->id != kInvalidateCommand || header->kind != 0) return 0;
  InvalidateAll();
  return 1;
}

RX3_MaterialSet* CreateInstanceSetFrom(const RX3_MaterialSet* set) {
  if (!set) return nullptr;
  auto* copy = new RX3_MaterialSet(*set);
  // Walks the shared set rather than the copy, which grows during the merge. Only the levels of
  // the original materials are merged; those of materials merged in are not followed.
  for (u32 m = 0; m < set->GetMaterialCount(); ++m)
    if (const RX3_Material* material = set->GetMaterial(m))
      if (const RX3_MultiMaterial* levels = material->GetLevels()) levels->MergeInto(copy, -1);
  // Computed after the merge so that the flags include the merged materials.
  copy->UpdateFlags();
  // A plain pointer without a use added: whoever releases the copy has to clear it first.
  copy->m_Source = const_cast<RX3_MaterialSet*>(set);
  return copy;
}

RX3_MaterialSet* CreateInstanceSet(const RX3_MultiMaterial* multiMaterial, u32 index) {
  if (!multiMaterial || !multiMaterial->HasSet(index)) return nullptr;
  return CreateInstanceSetFrom(multiMaterial->GetSet(index));
}

namespace {

constexpr u16 kMultiMaterialEscape = 0xFFFF;
constexpr u16 kMultiMaterialBigEndian = 1;

void* MultiMaterialSetSlot(loa::RequestSlot* slot) { return slot ? LoadMaterialSetReference(slot->key) : nullptr; }

}  // namespace

bool RX3_MultiMaterial::Load(StreamReader& reader) {
  DataStream* stream = reader.Stream();
  DataFileHeader header;
  if (!stream || header.Read(reader) != DataFileHeader::kSize) return false;
  // The header is always little-endian; what follows is in the file's order.
  reader.Init(stream, header.Short0() == kMultiMaterialBigEndian);
  u16 flags = 0, escape = 0, version = 0, count = 0;
  if (reader.ReadU16(&flags) != 2) return false;
  m_Flags = static_cast<u16>(flags & ~1u);
  if (reader.ReadU16(&escape) != 2) return false;
  // Without the escape word the file is in the legacy form, and loading succeeds with no sets.
  if (escape != kMultiMaterialEscape) return true;
  if (reader.ReadU16(&version) != 2 || reader.ReadU16(&count) != 2) return false;
  if (version < 3) return true;
  // Each set stores at least four bytes: a count the file cannot hold is refused.
  const u32 rest = stream->GetSize() > stream->Tell() ? stream->GetSize() - stream->Tell() : 0;
  // With 40 bytes left, a count of 10 passes and 11 is refused, before any array is allocated for
  // it.
  if (count > rest / 4) return false;
  if (version == 3) {
    // The sets must exist already, since LoadInline reads into them.
    if (!SetCount(count, true)) return false;
    for (u32 i = 0; i < count; ++i)
      if (!m_Sets[i]->LoadInline(reader, header)) return false;
    return true;
  }
  // Sizing comes before the requests because the loader is given addresses inside the slot array,
  // and a resize replaces that array. Slots start null, and a key of 0 leaves its slot so.
  if (!SetSlotCount(count)) return false;
  loa::Interface* loader = loa::GetInterface();
  for (u32 i = 0; i < count; ++i) {
    u32 key = 0;
    if (reader.ReadU32(&key) != 4) return false;
    if (key != 0 && loader) loader->Request(key, GetSlot(i), &MultiMaterialSetSlot, 0, 1);
  }
  return true;
}

RX3_MultiMaterial* LoadMultiMaterialReference(u32 key) {
  big::Interface* files = big::GetInterface();
  DataStream* stream = nullptr;
  if (!files || !files->OpenFile(key, &stream, 0) || !stream) return nullptr;
  // Starts little-endian for the header; Load switches the reader to the file's own order
  // afterwards.
  StreamReader reader(stream, false);
  auto* multiMaterial = new RX3_MultiMaterial();
  // A damaged file keeps the sets read before the damage; it is said.
  if (!multiMaterial->Load(reader))
    SayRefusedFile("multi-material", key, "the file breaks its format; the sets before the damage are kept");
  // The stream is given back whether or not the load succeeded.
  files->ReleaseFile(stream);
  return multiMaterial;
}

void* RX3_LoadMultiMaterialSlot(loa::RequestSlot* slot) {
  return slot ? LoadMultiMaterialReference(slot->key) : nullptr;
}
