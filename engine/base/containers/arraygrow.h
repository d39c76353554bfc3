// The quarter-growth rule shared by the engine's plain arrays {elements, count, capacity}: a full or
// empty array grows by a quarter of its capacity (at least 1; 8 when empty) through the allocator's
// aligned reallocation, and the new room is zeroed. Storage is freed with FreeAligned.
#pragma once

#include "keel/core/types.h"

// Makes room for one more element of elementSize bytes; true when there is room (at once when
// *elements is set and count < *capacity). On failure nothing changes.
bool ArrayGrowQuarter(void** elements, u32 count, u32* capacity, u32 elementSize, u32 alignment);

// The same rule for arrays of 8-byte elements (8-byte aligned); non-zero when there is room.
template <class Element>
s32 ArrayGrow_8(Element** elements, u32 count, u32* capacity) {
  static_assert(sizeof(Element) == 8, "8-byte elements");
  void* data = *elements;
  const bool room = ArrayGrowQuarter(&data, count, capacity, 8, 8);
  *elements = static_cast<Element*>(data);
  return room ? 1 : 0;
}

// Frees storage grown by ArrayGrowQuarter and clears the pointer.
void ArrayFreeAligned(void** elements);
