/*
 * Implements open-addressed hash tables that find shaders by a 64-bit key held in two halves, and
 * a table of shader bindings keyed by their 32-bit memory references. In a shader table a reserved
 * key pair, chosen at Init, marks free slots, so it cannot be stored. Insert and Find walk the
 * same linear probe path from the hashed slot, and Insert grows the table through Rehash before it
 * gets crowded. The binding table turns pointers into references and leaves the probing to its
 * inner table.
 */
#include "engine/grd/shaders/grd_shadertables.h"

#include "engine/base/containers/oneatatimehash.h"
#include "engine/base/memory/allocator.h"
#include "engine/grd/grd_state.h"
#include "keel/memory/ref32.h"

// ---- shader tables ----

template <class Shader>
bool GRD_ShaderTable<Shader>::Init(u32 bits, u32 emptyLow, u32 emptyHigh) {
  if (bits > 28) return false;
  const u32 slots = 1u << bits;
  // A large enough allocation is reused, so m_Allocated may exceed the slot count in use.
  if (m_Allocated < slots) {
    Free();
    m_Slots = static_cast<Slot*>(mem::AllocatorAlloc(slots * sizeof(Slot), 8));
    if (!m_Slots) return false;
    m_Allocated = slots;
  }
  m_EmptyLow = emptyLow;
  m_EmptyHigh = emptyHigh;
  m_Bits = bits;
  m_SlotCount = slots;
  m_Mask = slots - 1;
  m_Live = 0;
  for (u32 i = 0; i < slots; ++i) m_Slots[i] = {nullptr, emptyLow, emptyHigh};
  return true;
}

template <class Shader>
s32 GRD_ShaderTable<Shader>::Insert(u32 low, u32 high, Shader* object) {
  if (Equal(low, high, m_EmptyLow, m_EmptyHigh)) return -1;
  // Grows at three quarters full: with 16 slots, 12 live entries give 48 >= 48, and the next
  // insert first doubles to 32. After Free, 0 >= 0 holds, so Rehash(1) makes two slots. Growth
  // moves entries, so slot indices from an earlier Find no longer hold.
  if (u64(m_Live) * 4 >= u64(m_SlotCount) * 3) Rehash(m_Bits + 1);
  if (!m_SlotCount) return -1;
  u32 slot = OneAtATimeHash64(low, high) & m_Mask;
  for (u32 walked = 0; walked < m_SlotCount; ++walked, slot = (slot + 1) & m_Mask) {
    Slot& at = m_Slots[slot];
    if (Equal(at.keyLow, at.keyHigh, low, high)) {
      at.object = object;
      return 0;
    }
    if (Equal(at.keyLow, at.keyHigh, m_EmptyLow, m_EmptyHigh)) {
      // A table that could not grow keeps one slot empty so that every probe ends.
      if (u32(m_Live) + 1 >= m_SlotCount) return -1;
      at = {object, low, high};
      ++m_Live;
      return 1;
    }
  }
  return -1;
}

template <class Shader>
s32 GRD_ShaderTable<Shader>::Find(u32 low, u32 high) const {
  if (!m_SlotCount || Equal(low, high, m_EmptyLow, m_EmptyHigh)) return -1;
  u32 slot = OneAtATimeHash64(low, high) & m_Mask;
  for (u32 walked = 0; walked < m_SlotCount; ++walked, slot = (slot + 1) & m_Mask) {
    const Slot& at = m_Slots[slot];
    if (Equal(at.keyLow, at.keyHigh, low, high)) return static_cast<s32>(slot);
    // Insert takes the first empty slot on the path, so reaching one proves the key absent.
    if (Equal(at.keyLow, at.keyHigh, m_EmptyLow, m_EmptyHigh)) return -1;
  }
  return -1;
}

template <class Shader>
bool GRD_ShaderTable<Shader>::Rehash(u32 bits) {
  GRD_ShaderTable bigger;
  // The new size must leave at least one slot empty. On failure this table is untouched, and
  // Insert goes on with the old slots.
  if (bits > 28 || (1u << bits) <= u32(m_Live) || !bigger.Init(bits, m_EmptyLow, m_EmptyHigh)) return false;
  for (u32 i = 0; i < m_SlotCount; ++i)
    if (IsUsed(i)) bigger.Insert(m_Slots[i].keyLow, m_Slots[i].keyHigh, m_Slots[i].object);
  Free();
  // Taken from the new table rather than from `bits`, because its own inserts may have grown it: 7
  // entries into 8 slots reach 24 >= 24 at the seventh and end up in 16.
  m_Slots = bigger.m_Slots;
  m_SlotCount = bigger.m_SlotCount;
  m_Allocated = bigger.m_Allocated;
  m_Live = bigger.m_Live;
  m_Bits = bigger.m_Bits;
  m_Mask = bigger.m_Mask;
  // The slots now belong to this table, so the local one must let go of them before it is
  // destroyed.
  bigger.m_Slots = nullptr;
  bigger.m_Allocated = 0;
  return true;
}

template <class Shader>
void GRD_ShaderTable<Shader>::Clear() {
  for (u32 i = 0; i < m_SlotCount; ++i) {
    Slot& at = m_Slots[i];
    // Unlike Free and Rehash, this gives up the table's reference on each object; the slot memory
    // stays for reuse.
    if (IsUsed(i) && at.object) at.object->Release();
    at = {nullptr, m_EmptyLow, m_EmptyHigh};
  }
  m_Live = 0;
}

template <class Shader>
void GRD_ShaderTable<Shader>::Free() {
  if (m_Slots) mem::AllocatorFree(m_Slots);
  m_Slots = nullptr;
  m_SlotCount = m_Allocated = m_Bits = m_Mask = 0;
  m_Live = 0;
}

// The member definitions are in a .cpp, so a table of another shader type needs its own line here.
template class GRD_ShaderTable<GRD_VertexShader>;
template class GRD_ShaderTable<GRD_PixelShader>;

// ---- binding table ----

namespace {

// The reference of a binding in engine memory; 0 for none or one outside it.
u32 ReferenceOf(const GRD_ShaderBinding* binding) {
  return binding && Keel::Arena::Contains(binding) ? Keel::ToRef32(binding) : 0;
}

}  // namespace

s32 GRD_BindingTable::Insert(const GRD_ShaderBinding* binding, const u32 shaderKey[4]) {
  const u32 reference = ReferenceOf(binding);
  if (!reference) return -1;
  GRD_BindingSlot slot = {{shaderKey[0], shaderKey[1], shaderKey[2], shaderKey[3]}, reference};
  const u32 result = m_Table.Insert(slot);
  // Translates to the answers of the shader tables: 1 added, 0 replaced, -1 not stored.
  return result == m_Table.kAdded ? 1 : result == m_Table.kReplaced ? 0 : -1;
}

s32 GRD_BindingTable::Find(const GRD_ShaderBinding* binding) const {
  const u32 reference = ReferenceOf(binding);
  return reference ? m_Table.FindIndex(reference) : -1;
}

s32 GRD_BindingTable::Remove(const GRD_ShaderBinding* binding) {
  const u32 reference = ReferenceOf(binding);
  // A reference of 0 stands for no binding and is never looked up.
  return reference && m_Table.Remove(reference) ? 1 : 0;
}

GRD_ShaderBinding* GRD_BindingTable::GetBinding(u32 slot) const {
  // The slot's key is the reference itself, so the pointer is rebuilt from it; a -1 from Find must
  // be filtered out first.
  return static_cast<GRD_ShaderBinding*>(Keel::FromRef32(m_Table.At(slot).key));
}

u32 GRD_BindingTable::HomeSlot(const GRD_ShaderBinding* binding) const {
  return m_Table.HomeSlot(ReferenceOf(binding));
}
