// The growable array of the input layer (sink lists, device tables, pad lists):
// {allocator, owns flag, capacity, count, items}; it grows to the larger of the
// needed count and one and a half times its capacity. Items are plain records.
#pragma once

#include <cstring>
#include <type_traits>

#include "keel/core/types.h"
#include "keel/core/memalloc.h"

namespace Keel {

template <class T>
class InputArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  explicit InputArray(MemInterface* allocator = DefaultAllocator()) : m_Allocator(allocator) {}
  InputArray(const InputArray&) = delete;
  InputArray& operator=(const InputArray&) = delete;
  ~InputArray() { Free(); }

  u32 Count() const { return m_Count; }
  u32 Capacity() const { return m_Capacity; }
  bool IsEmpty() const { return m_Count == 0; }
  T& operator[](u32 i) { return m_Items[i]; }
  const T& operator[](u32 i) const { return m_Items[i]; }
  T* begin() { return m_Items; }
  T* end() { return m_Items + m_Count; }
  const T* begin() const { return m_Items; }
  const T* end() const { return m_Items + m_Count; }

  // Appends one item; false when memory ran out (the array is unchanged).
  bool Append(const T& item) {
    if (m_Count == m_Capacity && !Grow(m_Count + 1)) return false;
    m_Items[m_Count++] = item;
    return true;
  }

  // Inserts one item before position i (at the end when i >= count).
  bool Insert(u32 i, const T& item) {
    if (m_Count == m_Capacity && !Grow(m_Count + 1)) return false;
    if (i > m_Count) i = m_Count;
    if (i < m_Count) std::memmove(static_cast<void*>(m_Items + i + 1), m_Items + i, (m_Count - i) * sizeof(T));
    m_Items[i] = item;
    ++m_Count;
    return true;
  }

  // Removes every item equal to the given one, later items moving down; true when any went.
  bool RemoveAll(const T& item) {
    bool removed = false;
    for (u32 i = 0; i < m_Count;) {
      if (m_Items[i] == item) {
        RemoveAt(i);
        removed = true;
      } else {
        ++i;
      }
    }
    return removed;
  }

  void RemoveAt(u32 i) {
    if (i >= m_Count) return;
    if (i + 1 < m_Count) std::memmove(static_cast<void*>(m_Items + i), m_Items + i + 1, (m_Count - i - 1) * sizeof(T));
    --m_Count;
  }

  // Count 0, storage kept.
  void Clear() { m_Count = 0; }

  // Count 0 and storage released.
  void Free() {
    if (m_Items && m_OwnsItems) MemFree(MEM_TAG_FREE, m_Items, m_Allocator);
    m_Items = nullptr;
    m_Capacity = m_Count = 0;
  }

 private:
  bool Grow(u32 needed) {
    u32 capacity = m_Capacity + m_Capacity / 2;
    if (capacity < needed) capacity = needed;
    auto* items = static_cast<T*>(MemAllocate(MEM_TAG_ALLOC, capacity * sizeof(T), alignof(T) < 4 ? 4 : alignof(T),
                                              m_Allocator));
    if (!items) return false;
    if (m_Count) std::memcpy(static_cast<void*>(items), m_Items, m_Count * sizeof(T));
    if (m_Items && m_OwnsItems) MemFree(MEM_TAG_FREE, m_Items, m_Allocator);
    m_Items = items;
    m_Capacity = capacity;
    m_OwnsItems = true;
    return true;
  }

  MemInterface* m_Allocator;
  bool m_OwnsItems = true;
  u32 m_Capacity = 0;
  u32 m_Count = 0;
  T* m_Items = nullptr;
};

}  // namespace Keel
