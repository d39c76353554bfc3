// Open-addressing hash tables: 2^bits slots, linear probing from the key's home slot (a hash of the
// key, masked), one key value reserved as the empty marker, backward-shift removal. OpenHashTable
// never grows by itself: callers rebuild it with one bit more before an insert once NeedsGrow() says
// the load reached three quarters.
// OpenHashTable<Entry> works on any plain entry whose last field is `u32 key` (homed by IntHashMix);
// other keys come with a key policy (see U32EntryKey; the pair-keyed map is one). IntHashMap maps a
// key to one 32-bit value and grows by itself on Insert.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

#include "engine/base/memory/allocator.h"
#include "keel/core/types.h"

// The home-slot mix of a key (before masking).
constexpr u32 IntHashMix(u32 x) {
  x = x * 0x7FFFu - 1u;
  x ^= x >> 12;
  x *= 5u;
  x ^= x >> 4;
  x *= 2057u;
  x ^= x >> 16;
  return x;
}

// The default key policy: the entry's last field `u32 key`, homed by IntHashMix. A policy gives the
// key type (compared with ==), reads and writes an entry's key and hashes a key.
template <class Entry>
struct U32EntryKey {
  using Key = u32;
  static Key Of(const Entry& entry) {
    static_assert(offsetof(Entry, key) + sizeof(u32) == sizeof(Entry), "an entry ends in its key");
    return entry.key;
  }
  static void Set(Entry& entry, Key key) { entry.key = key; }
  static u32 Hash(Key key) { return IntHashMix(key); }
};

template <class Entry, class Keys = U32EntryKey<Entry>>
class OpenHashTable {
  static_assert(std::is_trivially_copyable_v<Entry>, "hash table entries are plain records");

 public:
  using Key = typename Keys::Key;

  // Insert's answers.
  static constexpr u32 kReplaced = 0;  // the key was there; its entry was overwritten
  static constexpr u32 kAdded = 1;     // the key was new
  static constexpr u32 kRefused = 2;   // the empty key, or no room left (the caller did not grow)
  static constexpr u32 kMaxBits = 28;

  OpenHashTable() = default;
  ~OpenHashTable() { Free(); }
  OpenHashTable(const OpenHashTable&) = delete;
  OpenHashTable& operator=(const OpenHashTable&) = delete;

  // 2^bits empty slots (bits at most kMaxBits); the slot array is kept when it is large enough.
  // False when memory could not be had (the table is then left with no slots).
  bool Init(u32 bits, Key emptyKey) {
    if (bits > kMaxBits) return false;
    const u32 slots = 1u << bits;
    if (m_Allocated < slots) {
      Free();
      m_Slots = static_cast<Entry*>(mem::AllocatorAlloc(slots * sizeof(Entry), alignof(Entry) < 8 ? 8 : alignof(Entry)));
      if (!m_Slots) return false;
      m_Allocated = slots;
    }
    m_EmptyKey = emptyKey;
    m_Bits = bits;
    m_SlotCount = slots;
    m_Mask = slots - 1;
    m_Used = 0;
    for (u32 i = 0; i < slots; ++i) Keys::Set(m_Slots[i], emptyKey);
    return true;
  }

  // Init for tables whose entries need 8-byte alignment (the slot array always has at least that).
  bool Init_8(u32 bits, Key emptyKey) { return Init(bits, emptyKey); }

  void Free() {
    if (m_Slots) mem::AllocatorFree(m_Slots);
    m_Slots = nullptr;
    m_Allocated = m_SlotCount = m_Used = m_Bits = m_Mask = 0;
  }

  u32 Count() const { return m_Used; }
  u32 SlotCount() const { return m_SlotCount; }
  u32 Bits() const { return m_Bits; }
  Key EmptyKey() const { return m_EmptyKey; }
  u32 HomeSlot(Key key) const { return Keys::Hash(key) & m_Mask; }
  Entry& At(u32 slot) { return m_Slots[slot]; }
  const Entry& At(u32 slot) const { return m_Slots[slot]; }
  bool IsUsed(u32 slot) const { return !(Keys::Of(m_Slots[slot]) == m_EmptyKey); }

  // True when four times the used count reaches three times the slot count: grow before inserting.
  bool NeedsGrow() const { return u64(m_Used) * 4 >= u64(m_SlotCount) * 3; }

  // The slot holding the key, or -1.
  s32 FindIndex(Key key) const {
    if (!m_SlotCount || key == m_EmptyKey) return -1;
    for (u32 slot = HomeSlot(key);; slot = (slot + 1) & m_Mask) {
      const Key k = Keys::Of(m_Slots[slot]);
      if (k == key) return static_cast<s32>(slot);
      if (k == m_EmptyKey) return -1;
    }
  }

  // Stores the entry under its key: overwrites the entry of an equal key or takes the first empty slot
  // of the probe. The slot used goes to *slot when asked. One slot always stays empty, so a table
  // that was not grown refuses a new key when only that slot is left.
  u32 Insert(const Entry& entry, u32* slot = nullptr) {
    const Key key = Keys::Of(entry);
    if (!m_SlotCount || key == m_EmptyKey) return kRefused;
    u32 s = HomeSlot(key);
    for (;; s = (s + 1) & m_Mask) {
      const Key k = Keys::Of(m_Slots[s]);
      if (k == key) {
        m_Slots[s] = entry;
        if (slot) *slot = s;
        return kReplaced;
      }
      if (k == m_EmptyKey) break;
    }
    if (m_Used + 1 >= m_SlotCount) return kRefused;
    m_Slots[s] = entry;
    ++m_Used;
    if (slot) *slot = s;
    return kAdded;
  }

  // Rebuilds the table with 2^bits slots, keeping every entry. False (table unchanged) when the new
  // size cannot hold the entries or memory could not be had.
  bool Rehash(u32 bits) {
    OpenHashTable bigger;
    if (bits > kMaxBits || (1u << bits) <= m_Used || !bigger.Init(bits, m_EmptyKey)) return false;
    for (u32 i = 0; i < m_SlotCount; ++i)
      if (IsUsed(i)) bigger.Insert(m_Slots[i]);
    Swap(bigger);
    return true;
  }

  // Rehash into one bit more when NeedsGrow(); false only when that growth failed.
  bool GrowIfNeeded() { return !NeedsGrow() || Rehash(m_Bits + 1); }

  // Removes the key; false when absent.
  bool Remove(Key key) {
    const s32 slot = FindIndex(key);
    if (slot < 0) return false;
    EraseAt(static_cast<u32>(slot));
    return true;
  }

  // Empties a used slot; every later entry of its probe run whose home slot does not lie cyclically
  // in (hole, its own slot] moves back into the hole, so every remaining key stays reachable.
  void EraseAt(u32 slot) {
    u32 hole = slot;
    Keys::Set(m_Slots[hole], m_EmptyKey);
    for (u32 s = (hole + 1) & m_Mask; IsUsed(s); s = (s + 1) & m_Mask) {
      const u32 home = HomeSlot(Keys::Of(m_Slots[s]));
      // Distances walked from the hole: the entry stays when its home lies after the hole.
      const bool stays = ((home - hole - 1) & m_Mask) < ((s - hole) & m_Mask);
      if (stays) continue;
      m_Slots[hole] = m_Slots[s];
      Keys::Set(m_Slots[s], m_EmptyKey);
      hole = s;
    }
    --m_Used;
  }

  // The first used slot at or after the slot, or -1.
  s32 NextUsed(u32 slot) const {
    for (u32 s = slot; s < m_SlotCount; ++s)
      if (IsUsed(s)) return static_cast<s32>(s);
    return -1;
  }

  // EraseAt, then the first used slot at or after it (-1 when none), for erasing while walking the
  // slots in order: an entry that the erase moved back into the slot is still to be seen. A walk
  // that erases every entry it meets sees each once; one that keeps some can meet a kept entry twice
  // when its probe run wraps from the last slot to the first and the erase moves it back over the end.
  s32 EraseAtAndNext(u32 slot) {
    EraseAt(slot);
    return NextUsed(slot);
  }

 private:
  void Swap(OpenHashTable& other) {
    std::swap(m_Slots, other.m_Slots);
    std::swap(m_EmptyKey, other.m_EmptyKey);
    std::swap(m_SlotCount, other.m_SlotCount);
    std::swap(m_Allocated, other.m_Allocated);
    std::swap(m_Used, other.m_Used);
    std::swap(m_Bits, other.m_Bits);
    std::swap(m_Mask, other.m_Mask);
  }

  Entry* m_Slots = nullptr;
  Key m_EmptyKey{};
  u32 m_SlotCount = 0;
  u32 m_Allocated = 0;
  u32 m_Used = 0;
  u32 m_Bits = 0;
  u32 m_Mask = 0;
};

struct IntHashMapEntry {
  u32 value;
  u32 key;
};
static_assert(sizeof(IntHashMapEntry) == 8);

// A 32-bit and a 16-bit value under a key (12 bytes).
struct OpenHashTableEntry {
  u32 value;
  u16 second;
  u16 unused;
  u32 key;
};
static_assert(sizeof(OpenHashTableEntry) == 12);

// Three payload words under a key (the plain packs' key tables).
struct OpenHashTableEntry12 {
  u32 words[3];
  u32 key;
};
static_assert(sizeof(OpenHashTableEntry12) == 16);

// A map from a 32-bit key to a 32-bit value.
class IntHashMap : public OpenHashTable<IntHashMapEntry> {
 public:
  using OpenHashTable::Init;
  // 64 empty slots, empty key 0.
  bool Init() { return Init_8(6, 0); }
  // Stores the value under the key without growing (kAdded, kReplaced or kRefused); the slot used
  // goes to *slot when asked.
  u32 InsertSlot(u32 key, u32 value, u32* slot = nullptr) {
    return OpenHashTable::Insert(IntHashMapEntry{value, key}, slot);
  }
  // Rebuilds the map with one bit more first when it is three quarters full (or, in a map of one
  // or two slots, when a new key would take the last empty slot), then InsertSlot. kRefused for
  // the empty key or when the growth failed.
  u32 Insert(u32 key, u32 value, u32* slot = nullptr) {
    if (key == EmptyKey()) return kRefused;
    if ((NeedsGrow() || Count() + 1 >= SlotCount()) && !Rehash(Bits() + 1)) return kRefused;
    return InsertSlot(key, value, slot);
  }
  // The value of the key, or null.
  u32* Get(u32 key) {
    const s32 slot = FindIndex(key);
    return slot < 0 ? nullptr : &At(static_cast<u32>(slot)).value;
  }
};
