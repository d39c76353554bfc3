// The navigation library's growable array {capacity, count, data, category} of plain
// elements, copied bytewise and never constructed or destroyed. Storage comes from the
// library's allocator under the array's memory category (Container unless the owner sets
// another; an invalid one allocates under Container), aligned for the element type.
// Each element type's instance has its rules (ArrayRules): growth takes capacity +
// capacity / 2 elements, or the needed count when that is larger, or exactly the needed
// count when asked; an element type may always grow exactly or always by half instead.
// Resize fills new elements with the element's default (zeros), except in the instances
// of 16- and 64-bit integers, which leave them unset.
// When memory cannot be had an operation leaves the array as it was and answers false.
// No locking: the owner serialises access.
#pragma once

#include <cstring>
#include <new>
#include <type_traits>

#include "keel/core/types.h"
#include "tovar/memory/tovarmemory.h"

namespace Tovar {

enum class ArrayGrowth : u8 {
  kByHalf,        // by half, or to the needed count when larger; exactly when asked
  kExact,         // always exactly to the needed count
  kAlwaysByHalf,  // by half, or to the needed count when larger, even when exact is asked
};

// The rules of an element type's array. An element type names its growth with a member
// `static constexpr ArrayGrowth kArrayGrowth`; other types (pointers among them) are
// specialised where they are declared.
template <class T>
struct ArrayRules {
  static constexpr ArrayGrowth kGrowth = [] {
    if constexpr (requires { T::kArrayGrowth; })
      return T::kArrayGrowth;
    else
      return ArrayGrowth::kByHalf;
  }();
  // Resize leaves the new elements of 16- and 64-bit integers unset (they are filled by
  // the caller); every other instance sets them to the element's default.
  static constexpr bool kFillOnResize = !(std::is_integral_v<T> && (sizeof(T) == 2 || sizeof(T) == 8));
};

template <class T>
class Array {
  static_assert(std::is_trivially_copyable_v<T>, "Array holds plain elements");

 public:
  Array() = default;
  explicit Array(u32 category) : m_Category(category) {}
  ~Array() { ClearAndFree(); }
  Array(const Array&) = delete;
  Array& operator=(const Array&) = delete;

  u32 Count() const { return m_Count; }
  u32 Capacity() const { return m_Capacity; }
  T* Data() const { return m_Data; }
  T& operator[](u32 index) const { return m_Data[index]; }
  T* begin() const { return m_Data; }
  T* end() const { return m_Data + m_Count; }
  u32 GetCategory() const { return m_Category; }
  void SetCategory(u32 category) { m_Category = category; }

  // Makes room for n elements (n >= count) with a gap of n - count elements at the gap
  // index: elements [gap, count) move to [gap + n - count, n). The count is not changed;
  // the caller fills the gap. exact: grow to n, not by half (the element type's rule may
  // say otherwise). False (nothing changed) when memory cannot be had, n < count or
  // gap > count.
  bool Reserve(u32 n, u32 gap, bool exact) {
    if (n < m_Count || gap > m_Count) return false;
    if (m_Capacity >= n && gap == m_Count) return true;
    T* storage = m_Data;
    u32 capacity = m_Capacity;
    if (m_Capacity < n) {
      constexpr ArrayGrowth kGrowth = ArrayRules<T>::kGrowth;
      if constexpr (kGrowth == ArrayGrowth::kExact) exact = true;
      if constexpr (kGrowth == ArrayGrowth::kAlwaysByHalf) exact = false;
      const u64 grown = u64(m_Capacity) + m_Capacity / 2;
      u64 wanted = exact || n > grown ? n : grown;
      if (wanted * sizeof(T) > 0xFFFFFFFFull) wanted = n;
      if (wanted * sizeof(T) > 0xFFFFFFFFull) return false;
      storage = static_cast<T*>(
          Alloc(static_cast<u32>(wanted * sizeof(T)), alignof(T), ValidCategory(m_Category), nullptr));
      if (!storage) return false;
      capacity = static_cast<u32>(wanted);
    }
    if (m_Data) {
      if (storage != m_Data && gap) std::memcpy(static_cast<void*>(storage), m_Data, sizeof(T) * gap);
      if (m_Count > gap)
        std::memmove(static_cast<void*>(storage + gap + (n - m_Count)), m_Data + gap, sizeof(T) * (m_Count - gap));
      if (storage != m_Data) Free(m_Data);
    }
    m_Data = storage;
    m_Capacity = capacity;
    return true;
  }

  // Sets the count. 0 frees the storage; a larger count grows to exactly n (as the element
  // type's rule allows) and fills the new elements with the element's default (zeros for
  // elements without one) or, for 16- and 64-bit integers, leaves them unset; a smaller
  // one touches no element. False (nothing changed) when memory cannot be had.
  bool Resize(u32 n) {
    if (n == 0) {
      ClearAndFree();
      return true;
    }
    if (n == m_Count) return true;
    if (n > m_Count) {
      if (!Reserve(n, m_Count, true)) return false;
      if constexpr (ArrayRules<T>::kFillOnResize) {
        if constexpr (std::is_trivially_default_constructible_v<T>)
          std::memset(static_cast<void*>(m_Data + m_Count), 0, sizeof(T) * (n - m_Count));
        else
          for (u32 i = m_Count; i < n; ++i) new (m_Data + i) T();
      }
    }
    m_Count = n;
    return true;
  }

  // Inserts the values [first, last) before the index (at most the count); answers the
  // index of the last inserted value (the index itself when the range is empty), or
  // 0xFFFFFFFF (nothing changed) when memory cannot be had. The values may not lie in
  // this array.
  u32 InsertRange(u32 index, const T* first, const T* last) {
    const u32 n = static_cast<u32>(last - first);
    if (n == 0) return index;
    if (index > m_Count || u64(m_Count) + n > 0xFFFFFFFFull || !Reserve(m_Count + n, index, false))
      return 0xFFFFFFFFu;
    std::memcpy(static_cast<void*>(m_Data + index), first, sizeof(T) * n);
    m_Count += n;
    return index + n - 1;
  }

  // Removes n elements from the index on (clipped to the count), keeping the order.
  void Erase(u32 index, u32 n = 1) {
    if (index >= m_Count) return;
    if (n > m_Count - index) n = m_Count - index;
    std::memmove(static_cast<void*>(m_Data + index), m_Data + index + n, sizeof(T) * (m_Count - index - n));
    m_Count -= n;
  }

  bool PushBack(const T& value) {
    const T copy = value;  // the value may be an element of this array
    if (m_Count == m_Capacity) {
      if (m_Count == 0xFFFFFFFFu || !Reserve(m_Count + 1, m_Count, false)) return false;
    }
    m_Data[m_Count++] = copy;
    return true;
  }

  // False when the value is present already (or memory cannot be had); else appends it.
  bool PushUnique(const T& value) { return !Find(value) && PushBack(value); }

  // Whether an element equals the value; position (when given) receives the index of the
  // first one, or the count when there is none.
  bool Find(const T& value, u32* position = nullptr) const {
    u32 i = 0;
    while (i < m_Count && !Equal(m_Data[i], value)) ++i;
    if (position) *position = i;
    return i < m_Count;
  }

  // Removes every element equal to the value, keeping the order of the others; answers
  // how many went.
  u32 RemoveAll(const T& value) {
    const T copy = value;
    u32 kept = 0;
    for (u32 i = 0; i < m_Count; ++i)
      if (!Equal(m_Data[i], copy)) m_Data[kept++] = m_Data[i];
    const u32 removed = m_Count - kept;
    m_Count = kept;
    return removed;
  }

  // Appends other's elements in order (nothing for itself or an empty other).
  bool Append(const Array& other) {
    if (&other == this || other.m_Count == 0) return true;
    if (u64(m_Count) + other.m_Count > 0xFFFFFFFFull) return false;
    if (!Reserve(m_Count + other.m_Count, m_Count, false)) return false;
    std::memcpy(static_cast<void*>(m_Data + m_Count), other.m_Data, sizeof(T) * other.m_Count);
    m_Count += other.m_Count;
    return true;
  }

  // Makes this array hold other's elements. When they do not fit, storage of other's
  // capacity (not its count) is allocated under this array's category.
  bool Assign(const Array& other) {
    if (&other == this) return true;
    if (m_Capacity < other.m_Count) {
      auto* storage = static_cast<T*>(
          Alloc(static_cast<u32>(sizeof(T) * other.m_Capacity), alignof(T), ValidCategory(m_Category), nullptr));
      if (!storage) return false;
      Free(m_Data);
      m_Data = storage;
      m_Capacity = other.m_Capacity;
    }
    if (other.m_Count) std::memcpy(static_cast<void*>(m_Data), other.m_Data, sizeof(T) * other.m_Count);
    m_Count = other.m_Count;
    return true;
  }

  void ClearAndFree() {
    m_Count = 0;
    Free(m_Data);
    m_Capacity = 0;
    m_Data = nullptr;
  }

 private:
  static bool Equal(const T& a, const T& b) {
    if constexpr (requires { a == b; })
      return a == b;
    else
      return std::memcmp(&a, &b, sizeof(T)) == 0;
  }

  u32 m_Capacity = 0;
  u32 m_Count = 0;
  T* m_Data = nullptr;
  u32 m_Category = Category::Container;
};

// Appends to out every non-null object of the source whose actor id (its key) equals
// the key, in source order. False when memory ran out (what was appended stays).
template <class T, class Key>
bool CollectByKey(Key key, const Array<T*>& source, Array<T*>& out) {
  for (T* item : source)
    if (item && item->GetActorId() == key && !out.PushBack(item)) return false;
  return true;
}

}  // namespace Tovar
