// A hash set of particle pairs (edges) with one value per entry: open addressing over
// buckets of three slots, half as many buckets as entries, at most 64 buckets probed from
// an entry's home. Keys and values sit in dense arrays in insertion order, so Clear is one
// pass over the buckets. The tear passes keep a byte per edge; a cloth's edge table maps
// each edge to the two triangles that share it (two u16 in a u32). One owner at a time.
#pragma once

#include <cstring>
#include <type_traits>

#include "keel/core/types.h"
#include "motion/runtime/allocator.h"

namespace Motion {

// The 32-bit integer hash of an edge key (first << 16 | second).
inline u32 EdgeHash(u32 key) {
  key = (key << 15) - key - 1;
  key ^= key >> 12;
  key += key << 2;
  key ^= key >> 4;
  key *= 2057;
  key ^= key >> 16;
  return key;
}

// The key of the edge between particles a and b, the smaller first.
inline u32 EdgeKey(u32 a, u32 b) { return a < b ? (a << 16 | b) : (b << 16 | a); }

template <class Value>
class EdgeSet {
  static_assert(std::is_trivially_copyable_v<Value>, "values move as bytes");

 public:
  static constexpr u32 kEmpty = 0xFFFFFF;
  static constexpr u32 kProbeLimit = 64;

  // The entries whose home is this bucket, then three slots: entry index in bits 0 to 23
  // (kEmpty for none) and the distance from the entry's home in bits 24 to 31.
  struct Bucket {
    u32 homeCount;
    u32 slots[3];
  };
  static_assert(sizeof(Bucket) == 16, "a count and three slots");

  EdgeSet() = default;
  ~EdgeSet() { Release(); }
  EdgeSet(const EdgeSet&) = delete;
  EdgeSet& operator=(const EdgeSet&) = delete;

  // Adds the edge with its value (an equal key already there is not looked for) and
  // answers its position (bucket << 8 | slot). A full set doubles first; when no slot is
  // free within the probe limit the set grows and places it again. -1 when the memory to
  // grow could not be had (nothing is added).
  s32 Insert(u32 key, Value value) {
    if (count == capacity && !Reserve(capacity ? 2 * capacity : 2)) return -1;
    keys[count] = key;
    values[count] = value;
    for (;;) {
      const s32 position = Place(count);
      if (position >= 0) {
        ++count;
        return position;
      }
      if (!Rebuild(2 * capacity, count + 1)) return -1;
    }
  }
  // The position of the edge, or -1.
  s32 Find(u32 key) const {
    if (bucketCount == 0) return -1;
    const u32 mask = bucketCount - 1;
    const u32 home = EdgeHash(key) & mask;
    u32 remaining = buckets[home].homeCount;
    if (remaining == 0) return -1;
    for (u32 distance = 0; distance < kProbeLimit; ++distance) {
      const u32 b = (home + distance) & mask;
      for (u32 slot = 0; slot < 3; ++slot) {
        const u32 word = buckets[b].slots[slot];
        if ((word & kEmpty) == kEmpty || (word >> 24) != distance) continue;
        if (keys[word & kEmpty] == key) return static_cast<s32>(b << 8 | slot);
        if (--remaining == 0) return -1;
      }
    }
    return -1;
  }
  // Room for at least n entries (and the ones held): the capacity becomes a power of two,
  // at least 8, with half as many buckets, and every entry is placed again. n and count
  // both 0 free the arrays. False, with the set unchanged, when the memory could not be
  // had.
  bool Reserve(u32 n) {
    const u32 m = n > count ? n : count;
    if (m == 0) {
      Release();
      return true;
    }
    u32 target = 8;
    while (target < m) {
      if (target >= 0x40000000u) return false;
      target *= 2;
    }
    return Rebuild(target, count);
  }
  // No entries; the arrays are kept.
  void Clear() {
    count = 0;
    ResetBuckets();
  }
  // The next occupied position after position (-1: from the start), buckets and slots in
  // order; -1 after the last.
  s32 NextOccupied(s32 position) const {
    u32 b = 0, slot = 0;
    if (position >= 0) {
      b = static_cast<u32>(position) >> 8;
      slot = (static_cast<u32>(position) & 0xFF) + 1;
    }
    for (; b < bucketCount; ++b, slot = 0)
      for (; slot < 3; ++slot)
        if ((buckets[b].slots[slot] & kEmpty) != kEmpty) return static_cast<s32>(b << 8 | slot);
    return -1;
  }
  // The entry index at a position that Find, Insert or NextOccupied answered.
  u32 EntryAt(s32 position) const {
    return buckets[static_cast<u32>(position) >> 8].slots[position & 0xFF] & kEmpty;
  }
  // Frees the arrays; the set is empty with no capacity.
  void Release() {
    LibraryFree(keys);
    LibraryFree(values);
    LibraryFree(buckets);
    keys = nullptr;
    values = nullptr;
    buckets = nullptr;
    count = capacity = bucketCount = 0;
  }

  u32 count = 0;
  u32 capacity = 0;
  u32* keys = nullptr;
  Value* values = nullptr;
  u32 bucketCount = 0;
  Bucket* buckets = nullptr;

 private:
  void ResetBuckets() {
    for (u32 b = 0; b < bucketCount; ++b) buckets[b] = {0, {kEmpty, kEmpty, kEmpty}};
  }
  // Entry index into the first free slot within the probe limit of its home; its
  // position, or -1 when none is free.
  s32 Place(u32 index) {
    const u32 mask = bucketCount - 1;
    const u32 home = EdgeHash(keys[index]) & mask;
    for (u32 distance = 0; distance < kProbeLimit; ++distance) {
      Bucket& bucket = buckets[(home + distance) & mask];
      for (u32 slot = 0; slot < 3; ++slot) {
        if ((bucket.slots[slot] & kEmpty) != kEmpty) continue;
        bucket.slots[slot] = index | distance << 24;
        ++buckets[home].homeCount;
        return static_cast<s32>(((home + distance) & mask) << 8 | slot);
      }
    }
    return -1;
  }
  // Arrays for target entries (a power of two) holding the first held keys and values,
  // the count entries placed again; a target whose buckets cannot place them all doubles.
  // False, unchanged, when memory failed.
  bool Rebuild(u32 target, u32 held) {
    for (;; target *= 2) {
      if (target > 0x40000000u) return false;
      const u32 buckets2 = target / 2;
      u32* newKeys = static_cast<u32*>(LibraryAlloc(4u * target, 16));
      Value* newValues = static_cast<Value*>(LibraryAlloc(static_cast<u32>(sizeof(Value)) * target, 16));
      Bucket* newBuckets = static_cast<Bucket*>(LibraryAlloc(16u * buckets2, 16));
      if (!newKeys || !newValues || !newBuckets) {
        LibraryFree(newKeys);
        LibraryFree(newValues);
        LibraryFree(newBuckets);
        return false;
      }
      if (held > 0) {
        std::memcpy(newKeys, keys, 4u * held);
        std::memcpy(static_cast<void*>(newValues), values, sizeof(Value) * held);
      }
      u32* oldKeys = keys;
      Value* oldValues = values;
      Bucket* oldBuckets = buckets;
      const u32 oldCapacity = capacity, oldBucketCount = bucketCount;
      keys = newKeys;
      values = newValues;
      buckets = newBuckets;
      capacity = target;
      bucketCount = buckets2;
      ResetBuckets();
      bool placed = true;
      for (u32 i = 0; i < count && placed; ++i) placed = Place(i) >= 0;
      if (placed) {
        LibraryFree(oldKeys);
        LibraryFree(oldValues);
        LibraryFree(oldBuckets);
        return true;
      }
      // Too crowded for these buckets: back to the old arrays and try twice the room.
      LibraryFree(newKeys);
      LibraryFree(newValues);
      LibraryFree(newBuckets);
      keys = oldKeys;
      values = oldValues;
      buckets = oldBuckets;
      capacity = oldCapacity;
      bucketCount = oldBucketCount;
    }
  }
};

}  // namespace Motion
