/*
 * Keeps a packed list of untyped pointers: appending and inserting go through Grow first, and both
 * removals zero the slot they vacate. The objects pointed to are not owned; only the storage is
 * freed.
 */
#include "engine/base/containers/pointerarray.h"

#include "engine/base/containers/arraygrow.h"
#include "engine/base/memory/globalservices.h"

bool PointerArray::Grow() {
  void* data = m_Data;
  const bool room = ArrayGrowQuarter(&data, m_Count, &m_Capacity, sizeof(void*), 16);
  m_Data = static_cast<void**>(data);
  return room;
}

bool PointerArray::Append(void* pointer) {
  if (!Grow()) return false;
  m_Data[m_Count++] = pointer;
  return true;
}

void PointerArray::RemoveSwap(u32 index) {
  if (index >= m_Count) return;
  // For the last index this copies the entry onto itself, and the next line zeroes it.
  m_Data[index] = m_Data[--m_Count];
  m_Data[m_Count] = nullptr;
}

void PointerArray::Free() {
  if (m_Data) {
    if (mem::AllocatorInterface* allocator = mem::GetGlobalAllocator()) allocator->FreeAligned(m_Data);
  }
  m_Data = nullptr;
  m_Count = m_Capacity = 0;
}

bool PointerArray::SetCapacity(u32 capacity) {
  // Entries are not dropped: with 5 held, a request for 2 becomes 5, so 0 gets past here only for
  // an empty array.
  if (capacity < m_Count) capacity = m_Count;
  if (capacity == m_Capacity) return true;
  mem::AllocatorInterface* allocator = mem::GetGlobalAllocator();
  if (!allocator) return false;
  if (capacity == 0) {
    Free();
    return true;
  }
  void* data = allocator->ReallocateAlignedPlain(m_Data, capacity * static_cast<u32>(sizeof(void*)), 16);
  if (!data) return false;
  m_Data = static_cast<void**>(data);
  for (u32 i = m_Count; i < capacity; ++i) m_Data[i] = nullptr;
  m_Capacity = capacity;
  return true;
}

s32 PointerArray::Find(const void* pointer) const {
  for (u32 i = 0; i < m_Count; ++i)
    if (m_Data[i] == pointer) return static_cast<s32>(i);
  return -1;
}

void PointerArray::RemoveOrdered(u32 index) {
  if (index >= m_Count) return;
  for (u32 i = index + 1; i < m_Count; ++i) m_Data[i - 1] = m_Data[i];
  m_Data[--m_Count] = nullptr;
}

bool PointerArray::Insert(u32 index, void* pointer) {
  if (index > m_Count || !Grow()) return false;
  // Runs from the top down so that no entry is overwritten before it has moved: inserting at 1 of
  // 3 moves 2 to 3, then 1 to 2.
  for (u32 i = m_Count; i > index; --i) m_Data[i] = m_Data[i - 1];
  m_Data[index] = pointer;
  ++m_Count;
  return true;
}
