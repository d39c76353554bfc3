#include "engine/base/containers/pointerarray.h"

#include <cstring>

#include "engine/base/memory/globalservices.h"

bool PointerArray::GrowAligned16() {
  if (m_Data && m_Count < m_Capacity) return true;
  u32 step = m_Capacity == 0 ? 8 : m_Capacity / 4;
  if (step == 0) step = 1;
  const u64 capacity = static_cast<u64>(m_Capacity) + step;
  if (capacity * sizeof(void*) > 0xFFFFFFFFull) return false;
  mem::AllocatorInterface* allocator = mem::GetGlobalAllocator();
  void* data = allocator ? allocator->ReallocateAlignedPlain(m_Data, static_cast<u32>(capacity * sizeof(void*)), 16)
                         : nullptr;
  if (!data) return false;
  m_Data = static_cast<void**>(data);
  std::memset(m_Data + m_Capacity, 0, (capacity - m_Capacity) * sizeof(void*));
  m_Capacity = static_cast<u32>(capacity);
  return true;
}

bool PointerArray::Append(void* pointer) {
  if (!GrowAligned16()) return false;
  m_Data[m_Count++] = pointer;
  return true;
}

void PointerArray::RemoveSwap(u32 index) {
  if (index >= m_Count) return;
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
