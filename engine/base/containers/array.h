// The engine's template array {data, count, capacity} of plain elements (pointers,
// small records). Storage comes from the program's operator new[] and goes back
// through operator delete (both over the engine allocator). Inserting into a full
// array or resizing past the capacity grows the storage to one and a half times the
// needed count (the needed count itself when that would not fit 32 bits of bytes);
// Reserve grows to exactly what is asked. When memory cannot be had nothing changes
// and the operation answers false.
#pragma once

#include <cstring>
#include <new>
#include <type_traits>

#include "engine/base/memory/allocator.h"
#include "keel/core/types.h"

template <class T>
class Array {
  static_assert(std::is_trivially_copyable_v<T>, "Array holds plain elements");
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "operator new[] storage suits the elements");

 public:
  Array() = default;
  ~Array() { Free(); }
  Array(const Array&) = delete;
  Array& operator=(const Array&) = delete;

  u32 Count() const { return m_Count; }
  u32 Capacity() const { return m_Capacity; }
  T* Data() const { return m_Data; }
  T& operator[](u32 index) const { return m_Data[index]; }

  // Inserts n copies of value before position (count appends).
  bool InsertN(u32 position, u32 n, const T& value) {
    if (position > m_Count) return false;
    if (n == 0) return true;
    const u64 needed = u64(m_Count) + n;
    if (needed > m_Capacity && !Grow(needed)) return false;
    std::memmove(m_Data + position + n, m_Data + position, sizeof(T) * (m_Count - position));
    for (u32 i = 0; i < n; ++i) m_Data[position + i] = value;
    m_Count += n;
    return true;
  }
  bool Append(const T& value) {
    if (m_Capacity > m_Count) {
      m_Data[m_Count++] = value;
      return true;
    }
    return InsertN(m_Count, 1, value);
  }
  // Removes n elements from index on; the later ones move down, order kept.
  void RemoveN(u32 index, u32 n) {
    if (index >= m_Count) return;
    if (n > m_Count - index) n = m_Count - index;
    std::memmove(m_Data + index, m_Data + index + n, sizeof(T) * (m_Count - index - n));
    m_Count -= n;
  }
  // Index of the first element equal to value, else -1.
  s32 Find(const T& value) const {
    for (u32 i = 0; i < m_Count; ++i)
      if (std::memcmp(&m_Data[i], &value, sizeof(T)) == 0) return static_cast<s32>(i);
    return -1;
  }
  // Sets the element count; a larger count first grows a too small capacity to count +
  // count / 2, and the new elements are zero bytes. False (count kept) when memory cannot
  // be had.
  bool Resize(u32 count) {
    if (count > m_Capacity && !Grow(count)) return false;
    if (count > m_Count) std::memset(static_cast<void*>(m_Data + m_Count), 0, sizeof(T) * (count - m_Count));
    m_Count = count;
    return true;
  }
  // Makes the capacity exactly count when it is smaller; never shrinks. Refuses a count
  // whose bytes would not fit 32 bits (above 0x3FFFFFFF for 4-byte elements). True when
  // the capacity is at least count afterwards (count 0 asks nothing).
  bool Reserve(u32 count) {
    if (count <= m_Capacity) return true;
    if (static_cast<u64>(count) * sizeof(T) > 0xFFFFFFFFull) return false;
    return Reallocate(count);
  }
  // Reserve on an array of bytes.
  bool ReserveBytes(u32 n) {
    static_assert(sizeof(T) == 1, "an array of bytes");
    return Reserve(n);
  }
  // Makes this array a copy of other: its storage is freed, then exactly other's count
  // is reserved and copied. False (left empty) when memory cannot be had; an empty
  // other leaves the data null.
  bool CopyFrom(const Array& other) {
    if (&other == this) return true;
    Free();
    if (!Reserve(other.m_Count)) return false;
    if (other.m_Count) std::memcpy(static_cast<void*>(m_Data), other.m_Data, sizeof(T) * other.m_Count);
    m_Count = other.m_Count;
    return true;
  }
  void Clear() { m_Count = 0; }
  void Free() {
    ::operator delete[](static_cast<void*>(m_Data));
    m_Data = nullptr;
    m_Count = m_Capacity = 0;
  }

 private:
  bool Grow(u64 needed) {
    u64 capacity = needed + needed / 2;
    if (capacity * sizeof(T) > 0xFFFFFFFFull) capacity = needed;
    if (capacity * sizeof(T) > 0xFFFFFFFFull) return false;
    return Reallocate(static_cast<u32>(capacity));
  }
  // New storage of capacity elements (at least the count) holding the elements.
  bool Reallocate(u32 capacity) {
    T* data = static_cast<T*>(::operator new[](sizeof(T) * capacity, std::nothrow));
    if (!data) return false;
    if (m_Count) std::memcpy(static_cast<void*>(data), m_Data, sizeof(T) * m_Count);
    ::operator delete[](static_cast<void*>(m_Data));
    m_Data = data;
    m_Capacity = capacity;
    return true;
  }

  T* m_Data = nullptr;
  u32 m_Count = 0;
  u32 m_Capacity = 0;
};
