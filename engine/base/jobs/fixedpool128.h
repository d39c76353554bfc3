// A fixed-capacity pool of 128-byte elements over one 128-aligned block. Free
// elements are linked through their first word; elements never handed out lie
// at and above the high-water count.
#pragma once

#include "keel/core/types.h"

struct FixedPool128 {
  static constexpr u32 kElementSize = 128;
  static constexpr u32 kMaxCapacity = 0xFFFF;  // indices and the high-water count fit 16 bits

  u8* block;
  u32 head;       // index of the first free element (the high-water count when none was released)
  u32 used;
  u32 highWater;  // elements ever handed out
  u32 capacity;
  u32 sorted;

  // Creates the block (capacity x 128 bytes, aligned 128) through the allocator. False when the
  // allocation fails or the capacity is above kMaxCapacity.
  bool Create(u32 elementCapacity);
  void Destroy();
  // An element, or null when all capacity elements are out. Elements at or above the high-water count
  // are taken in order; below it, the head of the free list.
  void* Allocate();
  // Puts an element at the head of the free list. The sorted flag stays set only when the new head is
  // below the old one; whenever (high-water - used) is a multiple of 50 the list is sorted.
  void Release(void* element);
  // When unsorted: relinks the free indices (and the high-water count ending the list) in ascending
  // order, so that later allocations come in ascending address order.
  void SortFreeList();
  u32 IndexOf(const void* element) const {
    return static_cast<u32>((static_cast<const u8*>(element) - block) / kElementSize);
  }

 private:
  u32& Link(u32 index) { return *reinterpret_cast<u32*>(block + index * kElementSize); }
};
