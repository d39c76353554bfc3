// A growable array of 16-bit values that keeps its first 64 values inline, so that the
// usual small sets (the distinct triangle keys of one pair's contacts) need no allocation;
// beyond 64 the values move to a block of the library allocator. Holds at most 65,535
// values. Not copyable; the block is released with the array.
#pragma once

#include "keel/core/types.h"

namespace Motion {

class SmallIndexArray {
 public:
  static constexpr u16 kInlineCapacity = 64;
  static constexpr u16 kMaxCount = 0xFFFF;

  SmallIndexArray() : data(inlineValues), count(0), capacity(kInlineCapacity) {}
  SmallIndexArray(const SmallIndexArray&) = delete;
  SmallIndexArray& operator=(const SmallIndexArray&) = delete;
  ~SmallIndexArray() { Release(); }

  // n equal to the capacity: nothing. n up to 64: the values return inline (the first n of
  // them) and the block is freed; capacity 64. Above 64: a block of n values (allocated and
  // filled from inline storage, or reallocated); capacity n, unless storage could not be
  // had (then nothing changes). The count is clamped to n.
  void SetCapacity(u16 n);
  // Appends a value, doubling the capacity when full (up to 65,535). False, and nothing
  // added, when the array already holds 65,535 values or could not grow.
  bool Add(u16 value);
  // Frees the block, if any, and returns to the empty inline state.
  void Release();
  bool IsInline() const { return data == inlineValues; }

  u16* data;
  u16 count;
  u16 capacity;
  u16 inlineValues[kInlineCapacity];
};

}  // namespace Motion
