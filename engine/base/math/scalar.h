// Small scalar helpers shared across the engine: a three-way maximum and the u16 comparator for qsort.
#pragma once

#include "keel/core/types.h"

// The largest of a, b and c. A candidate replaces the current value when candidate minus current is 0 or
// more, so a NaN candidate is passed over (and a NaN in a is never replaced).
inline f32 FloatMax3(f32 a, f32 b, f32 c) {
  f32 m = a;
  if (b - m >= 0.0f) m = b;
  if (c - m >= 0.0f) m = c;
  return m;
}

// Ascending order of two u16 values, -1, 0 or 1: the comparator for qsort.
inline int CompareU16(const void* a, const void* b) {
  const u16 x = *static_cast<const u16*>(a);
  const u16 y = *static_cast<const u16*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}
