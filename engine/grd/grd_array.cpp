/*
 * Enlarges raw element blocks in steps, so that repeated appends do not reallocate each time;
 * ArrayGrow_2 applies this to a 16-bit array and leaves its count to the caller.
 */
#include "engine/grd/grd_array.h"

#include <cstring>

#include "engine/base/memory/allocator.h"

bool GRD_GrowBlock(void** data, u32 elementSize, u32* capacity, u32 wanted) {
  const u64 old = *capacity;
  // Capacity 0 becomes 8, 3 becomes 4 and 100 becomes 125; a larger wanted value wins.
  u64 next = old == 0 ? 8 : old + (old / 4 > 0 ? old / 4 : 1);
  if (wanted > next) next = wanted;
  if (next <= old) return true;
  // The product is formed in 64 bits, so a size the 32-bit allocator argument cannot hold is
  // refused, not wrapped.
  const u64 bytes = next * elementSize;
  if (bytes > 0xFFFFFFFFu) return false;
  void* grown = mem::AllocatorRealloc(*data, static_cast<u32>(bytes), 16);
  if (!grown) return false;
  std::memset(static_cast<u8*>(grown) + old * elementSize, 0, static_cast<size_t>((next - old) * elementSize));
  *data = grown;
  *capacity = static_cast<u32>(next);
  return true;
}

bool ArrayGrow_2(GRD_Array16* array) {
  if (array->count < array->capacity) return true;
  void* block = array->data;
  if (!GRD_GrowBlock(&block, sizeof(u16), &array->capacity)) return false;
  array->data = static_cast<u16*>(block);
  return true;
}
