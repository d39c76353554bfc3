// The reference table of a data file: 12-byte entries {key, state, object} naming
// other resources, resolved later by the loaders.
#pragma once

#include "keel/core/types.h"

struct ResourceRef {
  u32 key;
  u32 state;
  u32 object;  // 32-bit reference of the resolved object; 0 until resolved
};
static_assert(sizeof(ResourceRef) == 12, "a reference entry is 12 bytes");

class ResourceRefArray {
 public:
  static constexpr u32 kMaxEntries = 0x15555555;  // the most 12-byte entries 32 bits can size

  ResourceRefArray() = default;
  ResourceRefArray(const ResourceRefArray&) = delete;
  ResourceRefArray& operator=(const ResourceRefArray&) = delete;
  ~ResourceRefArray() { Free(); }

  // Grows the storage to n entries; nothing happens when n is 0, not above the
  // capacity or above kMaxEntries, and a failed allocation leaves the array unchanged.
  void Reserve(u32 n);
  // Sets the count to n; new entries are {0, state, 0}. False (and nothing changed)
  // when the storage cannot hold n entries.
  bool Resize(u32 n, u32 newState);
  void Free();

  ResourceRef* Entries() const { return m_Entries; }
  u32 Count() const { return m_Count; }
  u32 Capacity() const { return m_Capacity; }
  ResourceRef& operator[](u32 i) const { return m_Entries[i]; }

 private:
  ResourceRef* m_Entries = nullptr;
  u32 m_Count = 0;
  u32 m_Capacity = 0;
};
