// An open-addressing hash map keyed by two 32-bit words (such as an object and a locator):
// 2^bits slots {value, key word 0, key word 1}, homed by OneAtATimeHash64 of the two words,
// probed linearly; one key pair, chosen by the owner, marks a free slot and can never be
// stored. Insert doubles the slots first once four times the count reaches three times the
// slot count; erasing shifts the later entries of the probe run back (no tombstones), and
// EraseAtAndNext lets an owner erase while it walks the slots. No per-entry allocation.
// Not thread-safe: its owner locks.
#pragma once

#include <type_traits>
#include <utility>

#include "engine/base/containers/oneatatimehash.h"
#include "engine/base/memory/allocator.h"
#include "keel/core/types.h"

template <class Value = u32>
class PairKeyHashMap {
  static_assert(std::is_trivially_copyable_v<Value>, "pair-keyed map values are plain records");

 public:
  struct Slot {
    Value value;
    u32 key0;
    u32 key1;
  };
  static constexpr u32 kMaxBits = 28;

  // 64 slots, empty pair (0, 0); an allocation failure leaves no slots (every insert fails).
  PairKeyHashMap() { Init(6, 0, 0); }
  ~PairKeyHashMap() { Release(); }
  PairKeyHashMap(const PairKeyHashMap&) = delete;
  PairKeyHashMap& operator=(const PairKeyHashMap&) = delete;

  // 2^bits empty slots with the empty pair; a buffer large enough is kept. False when memory
  // could not be had (the map then has no slots).
  bool Init(u32 bits, u32 empty0, u32 empty1) {
    if (bits > kMaxBits) return false;
    const u32 capacity = 1u << bits;
    if (m_Allocated < capacity) {
      Release();
      m_Slots = static_cast<Slot*>(mem::AllocatorAlloc(capacity * static_cast<u32>(sizeof(Slot)), 8));
      if (!m_Slots) return false;
      m_Allocated = capacity;
    }
    m_Empty0 = empty0;
    m_Empty1 = empty1;
    m_Bits = bits;
    m_Capacity = capacity;
    m_Mask = capacity - 1;
    m_Count = 0;
    for (u32 i = 0; i < capacity; ++i) {
      m_Slots[i].key0 = empty0;
      m_Slots[i].key1 = empty1;
    }
    return true;
  }

  // Frees the slots; the map then has none until the next Init.
  void Release() {
    mem::AllocatorFree(m_Slots);
    m_Slots = nullptr;
    m_Capacity = m_Allocated = m_Count = m_Bits = m_Mask = 0;
  }

  u32 Count() const { return m_Count; }
  u32 Capacity() const { return m_Capacity; }
  u32 Bits() const { return m_Bits; }
  u32 HomeSlot(u32 key0, u32 key1) const { return OneAtATimeHash64(key0, key1) & m_Mask; }
  bool IsEmptyKey(u32 key0, u32 key1) const { return key0 == m_Empty0 && key1 == m_Empty1; }
  bool IsUsed(u32 slot) const { return !IsEmptyKey(m_Slots[slot].key0, m_Slots[slot].key1); }
  Slot& At(u32 slot) { return m_Slots[slot]; }
  const Slot& At(u32 slot) const { return m_Slots[slot]; }

  // The slot of the key pair, or -1 (always for the empty pair).
  s32 FindIndex(u32 key0, u32 key1) const {
    if (!m_Capacity || IsEmptyKey(key0, key1)) return -1;
    for (u32 s = HomeSlot(key0, key1);; s = (s + 1) & m_Mask) {
      if (!IsUsed(s)) return -1;
      if (m_Slots[s].key0 == key0 && m_Slots[s].key1 == key1) return static_cast<s32>(s);
    }
  }
  bool Contains(u32 key0, u32 key1) const { return FindIndex(key0, key1) >= 0; }

  // Stores the value under the pair without growing or counting: 1 when a new entry was made,
  // 0 when the pair existed (its value replaced); the slot goes to *slot. -1 (nothing stored)
  // for the empty pair or when no empty slot is left beside the new one.
  s32 InsertNoGrow(u32 key0, u32 key1, const Value& value, u32* slot = nullptr) {
    if (!m_Capacity || IsEmptyKey(key0, key1)) return -1;
    u32 s = HomeSlot(key0, key1);
    for (;; s = (s + 1) & m_Mask) {
      if (!IsUsed(s)) break;
      if (m_Slots[s].key0 == key0 && m_Slots[s].key1 == key1) {
        m_Slots[s].value = value;
        if (slot) *slot = s;
        return 0;
      }
    }
    // A probe always needs one empty slot to stop at.
    if (m_Count + 1 >= m_Capacity) return -1;
    m_Slots[s] = Slot{value, key0, key1};
    if (slot) *slot = s;
    return 1;
  }

  // Doubles the slots first when four times the count reaches three times the capacity, then
  // InsertNoGrow, counting a new entry. -1 for the empty pair or when growing failed.
  s32 Insert(u32 key0, u32 key1, const Value& value, u32* slot = nullptr) {
    if (IsEmptyKey(key0, key1)) return -1;
    if (u64(m_Count) * 4 >= u64(m_Capacity) * 3 && !Rehash(m_Bits + 1)) return -1;
    const s32 made = InsertNoGrow(key0, key1, value, slot);
    if (made == 1) ++m_Count;
    return made;
  }

  // Rebuilds the map with 2^bits slots, keeping every entry. False (map unchanged) when the
  // entries would not fit or memory could not be had.
  bool Rehash(u32 bits) {
    PairKeyHashMap bigger(0);
    if (bits > kMaxBits || (1u << bits) <= m_Count || !bigger.Init(bits, m_Empty0, m_Empty1)) return false;
    for (u32 i = 0; i < m_Capacity; ++i)
      if (IsUsed(i) && bigger.InsertNoGrow(m_Slots[i].key0, m_Slots[i].key1, m_Slots[i].value) == 1) ++bigger.m_Count;
    Swap(bigger);
    return true;
  }

  // Removes the pair: 1 removed, 0 absent.
  u32 Remove(u32 key0, u32 key1) {
    const s32 slot = FindIndex(key0, key1);
    if (slot < 0) return 0;
    EraseAt(static_cast<u32>(slot));
    return 1;
  }

  // Empties a used slot; every later entry of its probe run whose home does not lie cyclically
  // after the hole (up to its own slot) moves back into it, so every other pair stays reachable.
  void EraseAt(u32 slot) {
    u32 hole = slot;
    MarkEmpty(hole);
    for (u32 j = (hole + 1) & m_Mask; IsUsed(j); j = (j + 1) & m_Mask) {
      const u32 home = HomeSlot(m_Slots[j].key0, m_Slots[j].key1);
      const bool onPath = home <= j ? (home <= hole && hole <= j) : (hole <= j || hole >= home);
      if (j == home || !onPath) continue;
      m_Slots[hole] = m_Slots[j];
      MarkEmpty(j);
      hole = j;
    }
    --m_Count;
  }

  // EraseAt, then the first used slot at or after it (-1 when none), for erasing while walking
  // the slots in order: an entry that the erase moved back into the slot is still to be seen.
  // A walk that erases every entry it meets sees each once; one that keeps some can meet a kept
  // entry twice when its probe run wraps from the last slot to the first and the erase moves it
  // back over the end.
  s32 EraseAtAndNext(u32 slot) {
    EraseAt(slot);
    return NextUsed(slot);
  }

  // The first used slot at or after the slot, or -1.
  s32 NextUsed(u32 slot) const {
    for (u32 s = slot; s < m_Capacity; ++s)
      if (IsUsed(s)) return static_cast<s32>(s);
    return -1;
  }

 private:
  explicit PairKeyHashMap(int) {}
  void MarkEmpty(u32 slot) {
    m_Slots[slot].key0 = m_Empty0;
    m_Slots[slot].key1 = m_Empty1;
  }
  void Swap(PairKeyHashMap& other) {
    std::swap(m_Empty0, other.m_Empty0);
    std::swap(m_Empty1, other.m_Empty1);
    std::swap(m_Slots, other.m_Slots);
    std::swap(m_Capacity, other.m_Capacity);
    std::swap(m_Allocated, other.m_Allocated);
    std::swap(m_Count, other.m_Count);
    std::swap(m_Bits, other.m_Bits);
    std::swap(m_Mask, other.m_Mask);
  }

  u32 m_Empty0 = 0;
  u32 m_Empty1 = 0;
  Slot* m_Slots = nullptr;
  u32 m_Capacity = 0;
  u32 m_Allocated = 0;
  u32 m_Count = 0;
  u32 m_Bits = 0;
  u32 m_Mask = 0;
};
