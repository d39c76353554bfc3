// The physics library's growable arrays: {data, count, capacity} over the library
// allocator at alignment 16. The growth step doubles the capacity, 8 when it is 0.
// Elements are plain records moved as bytes; an array has no lock of its own. The
// inline array keeps its first 16-byte record inside itself.
#pragma once

#include <cstring>
#include <type_traits>

#include "keel/core/types.h"
#include "motion/runtime/allocator.h"

namespace Motion {

template <class T, class SizeT>
struct Array {
  static_assert(std::is_trivially_copyable_v<T>, "array elements move as bytes");

  T* data = nullptr;
  SizeT count = 0;
  SizeT capacity = 0;

  T& operator[](u32 i) { return data[i]; }
  const T& operator[](u32 i) const { return data[i]; }

  // Storage for n elements: allocated when there is none, reallocated otherwise,
  // freed at 0; count becomes min(count, n). False, with the array unchanged, when the
  // allocation failed.
  bool SetCapacity(u32 n) {
    if (n == capacity) return true;
    if (n == 0) {
      LibraryFree(data);
      data = nullptr;
    } else {
      void* moved = data ? LibraryRealloc(data, n * static_cast<u32>(sizeof(T)))
                         : LibraryAlloc(n * static_cast<u32>(sizeof(T)));
      if (!moved) return false;
      data = static_cast<T*>(moved);
    }
    capacity = static_cast<SizeT>(n);
    if (count > capacity) count = capacity;
    return true;
  }
  // Twice the capacity, 8 when it is 0 (in the count type's arithmetic).
  bool Grow() { return SetCapacity(static_cast<SizeT>(capacity ? capacity * 2 : 8)); }
  // False when the array was full and could not grow.
  bool Append(const T& value) {
    if (count == capacity && !Grow()) return false;
    data[count++] = value;
    return true;
  }
  // Removes element i by moving the last element into its place.
  void RemoveSwap(u32 i) {
    --count;
    if (i < count) data[i] = data[count];
  }
  // Index of the first element equal to value, or -1.
  s32 Find(const T& value) const {
    for (u32 i = 0; i < count; ++i)
      if (std::memcmp(&data[i], &value, sizeof(T)) == 0) return static_cast<s32>(i);
    return -1;
  }
  void Free() { SetCapacity(0); }
  // Exactly n elements: the capacity becomes n (as SetCapacity) and so does the count.
  bool Resize(u32 n) {
    if (!SetCapacity(n)) return false;
    count = static_cast<SizeT>(n);
    return true;
  }
  // Grows the capacity by doubling from the current one (from n when it is 0) until it
  // holds n; nothing when it already does.
  bool GrowToHold(u32 n) {
    if (n <= capacity) return true;
    u64 grown = capacity ? capacity : n;
    while (grown < n) grown *= 2;
    if (grown > static_cast<SizeT>(-1) || grown * sizeof(T) > 0xFFFFFFFFull) return false;
    return SetCapacity(static_cast<u32>(grown));
  }
};

template <class T>
using PtrArray = Array<T*, u32>;
template <class T>
using SmallPtrArray = Array<T*, u16>;
using IndexArray = Array<u16, u32>;

static_assert(sizeof(PtrArray<void>) == 16 && sizeof(SmallPtrArray<void>) == 16, "pointer, two counts");

// An array of 32-bit elements {data, count} sized exactly, with the alignment the
// caller names.
template <class T>
struct WordArray {
  static_assert(sizeof(T) == 4 && std::is_trivially_copyable_v<T>, "32-bit elements");

  T* data = nullptr;
  u32 count = 0;

  T& operator[](u32 i) { return data[i]; }
  const T& operator[](u32 i) const { return data[i]; }

  // Exactly n elements: allocated when empty, reallocated otherwise, freed (data null) at
  // 0; the elements up to the smaller count stay. False, with the array unchanged, when
  // the allocation failed or n elements do not fit in 32-bit sizes.
  bool SetCount(u32 n, u32 alignment) {
    if (n == 0) {
      LibraryFree(data);
      data = nullptr;
      count = 0;
      return true;
    }
    if (n > 0xFFFFFFFFu / 4u) return false;
    void* moved = data ? LibraryRealloc(data, n * 4u, alignment) : LibraryAlloc(n * 4u, alignment);
    if (!moved) return false;
    data = static_cast<T*>(moved);
    count = n;
    return true;
  }
  void Free() { SetCount(0, 16); }
};

// An array of elements {data, count} sized exactly, with the alignment the caller names.
template <class T>
struct ExactArray {
  static_assert(std::is_trivially_copyable_v<T>, "elements move as bytes");

  T* data = nullptr;
  u32 count = 0;

  T& operator[](u32 i) { return data[i]; }
  const T& operator[](u32 i) const { return data[i]; }

  // Nothing when n is the count; otherwise allocated when empty, reallocated (the first
  // min(count, n) kept) or freed (data null) at 0; the count becomes n. False, with the
  // array unchanged, when the allocation failed or n elements do not fit in 32-bit sizes.
  bool Resize(u32 n, u32 alignment) {
    if (n == count) return true;
    if (n == 0) {
      LibraryFree(data);
      data = nullptr;
      count = 0;
      return true;
    }
    if (static_cast<u64>(n) * sizeof(T) > 0xFFFFFFFFull) return false;
    const u32 bytes = n * static_cast<u32>(sizeof(T));
    void* moved = data ? LibraryRealloc(data, bytes, alignment) : LibraryAlloc(bytes, alignment);
    if (!moved) return false;
    data = static_cast<T*>(moved);
    count = n;
    return true;
  }
  void Free() { Resize(0, 16); }
};

// An array of triangles, three u16 vertex indices each (6 bytes), sized exactly.
struct TriangleArray {
  u16* data = nullptr;  // 3 x count indices
  u32 count = 0;

  // Exactly n triangles at the alignment: allocated when empty, reallocated otherwise
  // (the first min(count, n) kept), freed (data null) at 0; nothing at all when n is the
  // count already. False, with the array unchanged, when the allocation failed or n
  // triangles do not fit in 32-bit sizes.
  bool Resize(u32 n, u32 alignment) {
    if (n == count) return true;
    if (n == 0) {
      LibraryFree(data);
      data = nullptr;
      count = 0;
      return true;
    }
    if (n > 0xFFFFFFFFu / 6u) return false;
    void* moved = data ? LibraryRealloc(data, n * 6u, alignment) : LibraryAlloc(n * 6u, alignment);
    if (!moved) return false;
    data = static_cast<u16*>(moved);
    count = n;
    return true;
  }
  void Free() { Resize(0, 16); }
};

// An array of 16-byte records whose first record lives inside the array: it moves to
// the heap when more than one record is needed and back when one is enough again.
template <class T>
struct InlineArray {
  static_assert(sizeof(T) == 16 && std::is_trivially_copyable_v<T>, "16-byte records moved as bytes");

  T* data = &inlineRecord;
  u32 count = 0;
  u32 capacity = 1;
  u32 reserved = 0;
  alignas(16) T inlineRecord{};

  InlineArray() = default;
  InlineArray(const InlineArray&) = delete;
  InlineArray& operator=(const InlineArray&) = delete;
  ~InlineArray() { SetCapacity(0); }

  bool IsInline() const { return data == &inlineRecord; }
  T& operator[](u32 i) { return data[i]; }

  // n > 1: the records move to (or are reallocated in) heap storage of n records.
  // n <= 1: heap records are copied back into the inline record and freed; the capacity
  // stays 1. count becomes min(count, n). False, unchanged, when an allocation failed.
  bool SetCapacity(u32 n) {
    if (n > 1) {
      if (n == capacity && !IsInline()) return true;
      T* moved;
      if (IsInline()) {
        moved = static_cast<T*>(LibraryAlloc(n * 16u));
        if (!moved) return false;
        std::memcpy(moved, data, count * 16u);
      } else {
        moved = static_cast<T*>(LibraryRealloc(data, n * 16u));
        if (!moved) return false;
      }
      data = moved;
      capacity = n;
    } else {
      if (!IsInline()) {
        std::memcpy(&inlineRecord, data, n * 16u);
        LibraryFree(data);
        data = &inlineRecord;
      }
      capacity = 1;
    }
    if (count > n) count = n;
    return true;
  }
  // Twice the capacity.
  bool Append(const T& value) {
    if (count == capacity && !SetCapacity(capacity * 2)) return false;
    data[count++] = value;
    return true;
  }
};

// An array whose first N items live inside it: beyond N they move to a block of the
// library allocator (alignment 16), and back inside when N or fewer are asked for.
// Starts inline with capacity N.
template <class T, u32 N>
struct InlineItemArray {
  static_assert(std::is_trivially_copyable_v<T>, "items move as bytes");
  static constexpr u32 kInlineItems = N;

  T* items = inlineItems;
  u32 count = 0;
  u32 capacity = N;
  T inlineItems[N];

  InlineItemArray() = default;
  InlineItemArray(const InlineItemArray&) = delete;
  InlineItemArray& operator=(const InlineItemArray&) = delete;
  ~InlineItemArray() { SetCapacity(N); }

  bool IsInline() const { return items == inlineItems; }
  T& operator[](u32 i) { return items[i]; }
  const T& operator[](u32 i) const { return items[i]; }

  // n of N or less: back to the inline items (the first n kept) and the block freed,
  // capacity N. Above: a block of n items holding the current ones. The count is
  // clamped to the new capacity. False, with the array unchanged, when no block could be
  // had.
  bool SetCapacity(u32 n) {
    if (n <= N) {
      if (!IsInline()) {
        const u32 kept = count < n ? count : n;
        std::memcpy(static_cast<void*>(inlineItems), items, kept * sizeof(T));
        LibraryFree(items);
        items = inlineItems;
      }
      capacity = N;
    } else if (n != capacity || IsInline()) {
      T* moved;
      if (IsInline()) {
        moved = static_cast<T*>(LibraryAlloc(n * static_cast<u32>(sizeof(T))));
        if (!moved) return false;
        std::memcpy(static_cast<void*>(moved), inlineItems, count * sizeof(T));
      } else {
        moved = static_cast<T*>(LibraryRealloc(items, n * static_cast<u32>(sizeof(T))));
        if (!moved) return false;
      }
      items = moved;
      capacity = n;
    }
    if (count > n) count = n;
    return true;
  }
  // Doubles the capacity when the array is full; false when it could not grow.
  bool Append(const T& item) {
    if (count == capacity && !SetCapacity(capacity * 2)) return false;
    items[count++] = item;
    return true;
  }
};

// An object owned by a cloth or solver record, destroyed through its deleting
// destructor.
class OwnedObject : public LibraryObject {
 public:
  virtual ~OwnedObject() = default;
};

// The records {owned object, word, data, count, capacity} of the sixteen-entry tables
// of the solver and cloth code.
struct ClothRecord {
  OwnedObject* object;
  u32 word;
  void* data;
  u32 count;
  u32 capacity;

  // Destroys the owned object, if any; then frees the data when there is storage and
  // clears data, count and capacity.
  static void Release(ClothRecord* record) {
    delete record->object;
    record->object = nullptr;
    if (record->capacity != 0) {
      LibraryFree(record->data);
      record->data = nullptr;
      record->count = 0;
      record->capacity = 0;
    }
  }
};

}  // namespace Motion
