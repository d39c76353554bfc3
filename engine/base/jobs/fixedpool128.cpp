/*
 * Hands out 128-byte elements from one block and takes them back in constant time, apart from an
 * occasional sort. Released elements form a list of indices kept inside the elements themselves.
 * Its last link is the high-water count, so one comparison tells a reused element from a fresh
 * one. Nothing here locks, so callers must serialize their calls.
 */
#include "engine/base/jobs/fixedpool128.h"

#include <cstdlib>

#include "engine/base/math/scalar.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/memory/globalservices.h"

bool FixedPool128::Create(u32 elementCapacity) {
  // Free indices, the high-water count among them, are sorted as 16-bit values.
  if (elementCapacity > kMaxCapacity) {
    block = nullptr;
    capacity = used = highWater = head = 0;
    return false;
  }
  block = static_cast<u8*>(mem::AllocatorAlloc(elementCapacity * kElementSize, kElementSize));
  head = 0;
  used = 0;
  highWater = 0;
  capacity = elementCapacity;
  sorted = 1;
  return block != nullptr;
}

void FixedPool128::Destroy() {
  if (block) mem::AllocatorFree(block);
  block = nullptr;
  capacity = used = highWater = head = 0;
}

void* FixedPool128::Allocate() {
  if (used == capacity || !block) return nullptr;
  u32 index;
  if (head < highWater) {
    index = head;
    head = Link(index);
  } else {
    index = highWater++;
    head = highWater;
  }
  ++used;
  return block + index * kElementSize;
}

void FixedPool128::Release(void* element) {
  const u32 index = IndexOf(element);
  // With elements 0 to 2 out, releasing 1 and then 2 gives the chain 2, 1, 3 and clears the flag;
  // sorting makes it 1, 2, 3, where 3 is the high-water count.
  if (index >= head) sorted = 0;
  Link(index) = head;
  head = index;
  --used;
  if ((highWater - used) % 50 == 0) SortFreeList();
}

void FixedPool128::SortFreeList() {
  if (sorted) return;
  // The free indices and the fresh end (the high-water count) that closes the list.
  const u32 count = highWater - used + 1;
  mem::AllocatorInterface* allocator = mem::GetGlobalAllocator();
  u16* indices = static_cast<u16*>(allocator->AllocateTempPlain(count * sizeof(u16)));
  // Without temporary memory the list stays unsorted but usable.
  if (!indices) return;
  u32 index = head;
  for (u32 i = 0; i < count; ++i) {
    indices[i] = static_cast<u16>(index);
    if (index >= highWater) break;
    index = Link(index);
  }
  std::qsort(indices, count, sizeof(u16), CompareU16);
  head = indices[0];
  for (u32 i = 0; i + 1 < count; ++i) Link(indices[i]) = indices[i + 1];
  allocator->FreeTemp(indices);
  sorted = 1;
}
