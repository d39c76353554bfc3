// An array of pointers {data, count, capacity} whose storage comes from the engine
// allocator's aligned reallocation (alignment 16). It grows by 8 entries the first
// time and afterwards by a quarter of its capacity (at least 1); new entries are zero.
#pragma once

#include "keel/core/types.h"

class PointerArray {
 public:
  PointerArray() = default;
  PointerArray(const PointerArray&) = delete;
  PointerArray& operator=(const PointerArray&) = delete;
  ~PointerArray() { Free(); }

  // Makes room for one more pointer; false when the storage could not grow.
  bool Grow();
  // Appends after making room; false (nothing appended) when there is none.
  bool Append(void* pointer);
  // The last pointer takes the place of the one at index (order is not kept).
  void RemoveSwap(u32 index);
  void Free();
  // The index of the first entry equal to pointer, or -1.
  s32 Find(const void* pointer) const;
  // Removes the entry at index keeping the order of the others.
  void RemoveOrdered(u32 index);
  // Puts the pointer at index (at most the count), the later entries moving up by one;
  // false (nothing inserted) when the storage could not grow.
  bool Insert(u32 index, void* pointer);
  // Cuts the count to at most count; the storage is kept.
  void Truncate(u32 count) {
    if (count < m_Count) m_Count = count;
  }
  // Gives the array room for capacity pointers, or for its count when that is more (the
  // entries are kept); false when the storage could not be had.
  bool SetCapacity(u32 capacity);

  void** Data() const { return m_Data; }
  u32 Count() const { return m_Count; }
  u32 Capacity() const { return m_Capacity; }
  void* operator[](u32 index) const { return m_Data[index]; }

 private:
  void** m_Data = nullptr;
  u32 m_Count = 0;
  u32 m_Capacity = 0;
};
