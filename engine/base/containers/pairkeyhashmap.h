// An open-addressing hash map keyed by two 32-bit words (such as an object and a locator): the
// engine's OpenHashTable over slots {value, key word 0, key word 1}, homed by OneAtATimeHash64 of
// the two words; one key pair, chosen by the owner, marks a free slot and can never be stored.
// Insert doubles the slots first once four times the count reaches three times the slot count;
// erasing shifts the later entries of the probe run back (no tombstones), and EraseAtAndNext lets
// an owner erase while it walks the slots. No per-entry allocation. Not thread-safe: its owner
// locks.
#pragma once

#include "engine/base/containers/inthashmap.h"
#include "engine/base/containers/oneatatimehash.h"
#include "keel/core/types.h"

struct KeyPair {
  u32 first;
  u32 second;
  friend bool operator==(const KeyPair&, const KeyPair&) = default;
};

template <class Value>
struct PairKeySlot {
  Value value;
  u32 key0;
  u32 key1;
};

// The pair map's key policy for OpenHashTable.
template <class Value>
struct PairSlotKey {
  using Key = KeyPair;
  static Key Of(const PairKeySlot<Value>& slot) { return {slot.key0, slot.key1}; }
  static void Set(PairKeySlot<Value>& slot, Key key) {
    slot.key0 = key.first;
    slot.key1 = key.second;
  }
  static u32 Hash(Key key) { return OneAtATimeHash64(key.first, key.second); }
};

template <class Value = u32>
class PairKeyHashMap : public OpenHashTable<PairKeySlot<Value>, PairSlotKey<Value>> {
  using Table = OpenHashTable<PairKeySlot<Value>, PairSlotKey<Value>>;

 public:
  using Slot = PairKeySlot<Value>;

  // 64 slots, empty pair (0, 0); an allocation failure leaves no slots (every insert fails).
  PairKeyHashMap() { Init(6, 0, 0); }

  // 2^bits empty slots with the empty pair; a buffer large enough is kept. False when memory
  // could not be had (the map then has no slots).
  bool Init(u32 bits, u32 empty0, u32 empty1) { return Table::Init(bits, KeyPair{empty0, empty1}); }
  // Frees the slots; the map then has none until the next Init.
  void Release() { Table::Free(); }

  u32 Capacity() const { return Table::SlotCount(); }
  u32 HomeSlot(u32 key0, u32 key1) const { return Table::HomeSlot(KeyPair{key0, key1}); }
  bool IsEmptyKey(u32 key0, u32 key1) const { return KeyPair{key0, key1} == Table::EmptyKey(); }

  // The slot of the key pair, or -1 (always for the empty pair).
  s32 FindIndex(u32 key0, u32 key1) const { return Table::FindIndex(KeyPair{key0, key1}); }
  bool Contains(u32 key0, u32 key1) const { return FindIndex(key0, key1) >= 0; }

  // Stores the value under the pair without growing: 1 when a new entry was made, 0 when the
  // pair existed (its value replaced); the slot goes to *slot. -1 (nothing stored) for the empty
  // pair or when no empty slot is left beside the new one.
  s32 InsertNoGrow(u32 key0, u32 key1, const Value& value, u32* slot = nullptr) {
    switch (Table::Insert(Slot{value, key0, key1}, slot)) {
      case Table::kAdded: return 1;
      case Table::kReplaced: return 0;
      default: return -1;
    }
  }

  // Doubles the slots first when four times the count reaches three times the capacity, then
  // InsertNoGrow. -1 for the empty pair or when growing failed.
  s32 Insert(u32 key0, u32 key1, const Value& value, u32* slot = nullptr) {
    if (IsEmptyKey(key0, key1) || !Table::GrowIfNeeded()) return -1;
    return InsertNoGrow(key0, key1, value, slot);
  }

  // Removes the pair: 1 removed, 0 absent.
  u32 Remove(u32 key0, u32 key1) { return Table::Remove(KeyPair{key0, key1}) ? 1 : 0; }
};
