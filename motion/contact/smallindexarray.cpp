/*
 * Keeps data pointing at either the inline buffer or an allocated block; Add grows through
 * SetCapacity, and comparing data with inlineValues is the sole record of which is in use.
 */
#include "motion/contact/smallindexarray.h"

#include <cstring>

#include "motion/runtime/allocator.h"

namespace Motion {

void SmallIndexArray::SetCapacity(u16 n) {
  if (n == capacity) return;
  if (n <= kInlineCapacity) {
    if (!IsInline()) {
      // The copy must come before the free. A block has more than 64 slots, so reading n of them
      // stays within it even when count is smaller.
      std::memcpy(inlineValues, data, n * sizeof(u16));
      LibraryFree(data);
      data = inlineValues;
    }
    capacity = kInlineCapacity;
  } else {
    const u32 bytes = 2u * n;
    if (IsInline()) {
      u16* block = static_cast<u16*>(g_LibraryAllocator->Alloc(bytes, 16));
      if (!block) return;
      std::memcpy(block, inlineValues, count * sizeof(u16));
      data = block;
    } else {
      u16* block = static_cast<u16*>(g_LibraryAllocator->Realloc(data, bytes, 16));
      if (!block) return;
      data = block;
    }
    capacity = n;
  }
  if (count > n) count = n;
}

bool SmallIndexArray::Add(u16 value) {
  if (count == kMaxCount) return false;
  if (count == capacity) {
    // Doubling 32,768 would wrap the 16-bit capacity to 0: the last step stops at 65,535.
    const u32 doubled = 2u * capacity;
    SetCapacity(static_cast<u16>(doubled > kMaxCount ? kMaxCount : doubled));
    // A failed allocation leaves capacity as it was, so a still full array is the sign of failure.
    if (count == capacity) return false;
  }
  data[count++] = value;
  return true;
}

void SmallIndexArray::Release() {
  if (!IsInline()) LibraryFree(data);
  data = inlineValues;
  count = 0;
  capacity = kInlineCapacity;
}

}  // namespace Motion
