// The shader system's lookup tables. GRD_ShaderTable maps the define mask of one stage of a
// technique to its compiled shader object: open addressing with linear probing from
// OneAtATimeHash64 of the two key words, growing to twice the slots at three-quarters load.
// A vertex table's keys are key words 0 and 1 and compare by their 52-bit mask (bits 0-11 of
// word 0 hold effect, technique and stage); a pixel table's keys are key word 2 and bits 0-19
// of word 3 and compare whole. GRD_BindingTable maps each live shader binding (by its 32-bit
// arena reference) to the 16-byte key it was last given.
// Threads: the thread that drives the device; nothing here locks.
#pragma once

#include "engine/base/containers/inthashmap.h"
#include "engine/grd/shaders/grd_shaderobjects.h"
#include "keel/core/types.h"

class GRD_ShaderBinding;

template <class Shader>
class GRD_ShaderTable {
 public:
  struct Slot {
    Shader* object;
    u32 keyLow;
    u32 keyHigh;
  };

  GRD_ShaderTable() = default;
  ~GRD_ShaderTable() { Free(); }
  GRD_ShaderTable(const GRD_ShaderTable&) = delete;
  GRD_ShaderTable& operator=(const GRD_ShaderTable&) = delete;

  // 2^bits slots, every key the empty key, nothing live; the slot array is reallocated only
  // when it is smaller. False (no slots) when memory runs out.
  bool Init(u32 bits, u32 emptyLow, u32 emptyHigh);
  // 1 when the key is new, 0 when an equal key's object was replaced (the old object is the
  // caller's to release), -1 when refused: the key equals the empty key, or the table is full
  // and could not grow.
  s32 Insert(u32 low, u32 high, Shader* object);
  // The slot holding an equal key, or -1.
  s32 Find(u32 low, u32 high) const;
  // Rebuilds the table with 2^bits slots keeping every entry; false (table unchanged) when
  // memory runs out or the entries would not fit.
  bool Rehash(u32 bits);
  // Releases the object of every used slot once and empties every slot.
  void Clear();
  // Frees the slot array (objects are not released).
  void Free();

  Shader* GetObject(u32 slot) const { return m_Slots[slot].object; }
  const Slot& GetSlot(u32 slot) const { return m_Slots[slot]; }
  bool IsUsed(u32 slot) const { return !Equal(m_Slots[slot].keyLow, m_Slots[slot].keyHigh, m_EmptyLow, m_EmptyHigh); }
  u32 GetSlotCount() const { return m_SlotCount; }
  s32 GetLiveCount() const { return m_Live; }
  u32 GetBits() const { return m_Bits; }

  // Whether two keys are the same for this table's stage.
  static bool Equal(u32 lowA, u32 highA, u32 lowB, u32 highB) {
    if constexpr (Shader::kKind == GRD_VertexShader::kKind)
      return (((u64(highA) << 32) | lowA) >> 12) == (((u64(highB) << 32) | lowB) >> 12);
    else
      return lowA == lowB && highA == highB;
  }

 private:
  u32 m_EmptyLow = 0;
  u32 m_EmptyHigh = 0;
  Slot* m_Slots = nullptr;
  u32 m_SlotCount = 0;
  u32 m_Allocated = 0;
  s32 m_Live = 0;
  u32 m_Bits = 0;
  u32 m_Mask = 0;
};

using GRD_VertexShaderTable = GRD_ShaderTable<GRD_VertexShader>;
using GRD_PixelShaderTable = GRD_ShaderTable<GRD_PixelShader>;
extern template class GRD_ShaderTable<GRD_VertexShader>;
extern template class GRD_ShaderTable<GRD_PixelShader>;

// One binding table entry: the binding's key and, last, the binding's 32-bit reference.
struct GRD_BindingSlot {
  u32 shaderKey[4];
  u32 key;  // the binding's reference; 0 = empty
};

// The live shader bindings by their 32-bit arena reference, homed by IntHashMap's mix.
// Growing is the caller's: rehash with one bit more when NeedsGrow() before an insert.
class GRD_BindingTable {
 public:
  static constexpr u32 kInitialBits = 6;  // 64 slots

  // 2^bits empty slots; false when memory runs out.
  bool Init(u32 bits) { return m_Table.Init(bits, 0); }
  // 1 when the binding is new, 0 when its key was replaced, -1 when refused (no binding, a
  // binding outside the engine memory, or no room left).
  s32 Insert(const GRD_ShaderBinding* binding, const u32 shaderKey[4]);
  bool Rehash(u32 bits) { return m_Table.Rehash(bits); }
  bool NeedsGrow() const { return m_Table.NeedsGrow(); }
  // The slot of the binding, or -1.
  s32 Find(const GRD_ShaderBinding* binding) const;
  // 1 when the binding was found and erased, else 0.
  s32 Remove(const GRD_ShaderBinding* binding);
  // Empties a used slot; the later entries of its probe run move back so that every other
  // binding stays reachable.
  void EraseAt(u32 slot) { m_Table.EraseAt(slot); }

  const GRD_BindingSlot& GetSlot(u32 slot) const { return m_Table.At(slot); }
  GRD_ShaderBinding* GetBinding(u32 slot) const;
  bool IsUsed(u32 slot) const { return m_Table.IsUsed(slot); }
  u32 GetSlotCount() const { return m_Table.SlotCount(); }
  u32 GetLiveCount() const { return m_Table.Count(); }
  u32 GetBits() const { return m_Table.Bits(); }
  // The slot a binding's probe starts from.
  u32 HomeSlot(const GRD_ShaderBinding* binding) const;

 private:
  OpenHashTable<GRD_BindingSlot> m_Table;
};
