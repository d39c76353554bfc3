// The trail blocks' arrays: zero-filled allocations of count records through the engine allocator,
// null for a count of 0 or one whose bytes 32 bits cannot size.
#pragma once

#include <cstring>

#include "engine/base/memory/allocator.h"

template <typename T>
T* RX3_TrailAllocate(u32 count) {
  if (count == 0 || count > 0xFFFFFFFFu / sizeof(T)) return nullptr;
  const u32 bytes = static_cast<u32>(count * sizeof(T));
  void* block = mem::AllocatorAlloc(bytes, 16);
  if (block) std::memset(block, 0, bytes);
  return static_cast<T*>(block);
}

template <typename T>
void RX3_TrailFree(T*& block) {
  if (block) mem::AllocatorFree(block);
  block = nullptr;
}
