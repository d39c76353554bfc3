// Growth of the graphics layer's plain arrays: the capacity grows by a quarter (at least 1
// element), to 8 when empty, through the engine allocator; the new room is zeroed.
#pragma once

#include "keel/core/types.h"

// Grows *data (elements of elementSize bytes, *capacity of them) to at least `wanted`
// elements (0: one growth step). False, with the array unchanged, when memory runs out.
bool GRD_GrowBlock(void** data, u32 elementSize, u32* capacity, u32 wanted = 0);

template <typename T>
bool GRD_GrowArray(T*& data, u32& capacity, u32 wanted = 0) {
  void* block = data;
  const bool grown = GRD_GrowBlock(&block, sizeof(T), &capacity, wanted);
  data = static_cast<T*>(block);
  return grown;
}

// A 16-bit array {data, count, capacity}.
struct GRD_Array16 {
  u16* data;
  u32 count;
  u32 capacity;
};
// True when there is room for one more element: a full or empty array grows one step.
bool ArrayGrow_2(GRD_Array16* array);
