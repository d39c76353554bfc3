/*
 * Grows and releases zero-filled element storage through the global allocator; the caller's
 * pointer and capacity are written only once reallocation has succeeded.
 */
#include "engine/base/containers/arraygrow.h"

#include <cstring>

#include "engine/base/memory/globalservices.h"

bool ArrayGrowQuarter(void** elements, u32 count, u32* capacity, u32 elementSize, u32 alignment) {
  if (*elements && count < *capacity) return true;
  // A capacity left beside a null pointer is ignored, so such an array starts again at 8.
  const u32 have = *elements ? *capacity : 0;
  u32 step = have == 0 ? 8 : have / 4;
  // Capacities 1 to 3 have no whole quarter; growth runs 8, 10, 12, 15, 18.
  if (step == 0) step = 1;
  const u64 grown = static_cast<u64>(have) + step;
  if (grown * elementSize > 0xFFFFFFFFull) return false;
  mem::AllocatorInterface* allocator = mem::GetGlobalAllocator();
  void* data =
      allocator ? allocator->ReallocateAlignedPlain(*elements, static_cast<u32>(grown * elementSize), alignment) : nullptr;
  if (!data) return false;
  std::memset(static_cast<u8*>(data) + static_cast<u64>(have) * elementSize, 0, (grown - have) * elementSize);
  *elements = data;
  *capacity = static_cast<u32>(grown);
  return true;
}

void ArrayFreeAligned(void** elements) {
  if (*elements) {
    if (mem::AllocatorInterface* allocator = mem::GetGlobalAllocator()) allocator->FreeAligned(*elements);
  }
  *elements = nullptr;
}
