// A fixed-capacity pool of 128-byte elements over one 128-aligned block. Free
// elements are linked through their first word; elements never handed out lie
// at and above the high-water count.
#pragma once

#include "keel/core/types.h"

struct FixedPool128 {
  static constexpr u32 kElementSize = 128;

  u8* block;
  u32 head;       // index of the first free element (the high-water count when none was released)
  u32 used;
  u32 highWater;  // elements ever handed out
  u32 capacity;
  u32 sorted;

  // Creates the block (capacity x 128 bytes, aligned 128) through the allocator.
  bool Create(u32 elementCapacity);
  void Destroy();
  void* Allocate();
  // Puts an element at the head of the free list; sorts the list now and then.
  void Release(void* element);
  void SortFreeList();
  u32 IndexOf(const void* element) const {
    return static_cast<u32>((static_cast<const u8*>(element) - block) / kElementSize);
  }

 private:
  u32& Link(u32 index) { return *reinterpret_cast<u32*>(block + index * kElementSize); }
};
