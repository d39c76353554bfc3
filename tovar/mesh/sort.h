// The library's in-place sort: an introsort (median-of-three quicksort with a depth bound
// of 2 x log2 n, heap sort for a range that exhausts it) finished by insertion sort.
// Elements are compared by a key; equal keys may end in any order. No allocation, so
// mesh compaction and the vertex pool can sort while memory is short.
#pragma once

#include <cmath>
#include <utility>

#include "keel/core/types.h"

namespace Tovar {
namespace sortdetail {

constexpr u32 kInsertionLimit = 16;

template <class T, class Key>
void SiftDown(T* base, u32 root, u32 count, Key key) {
  for (;;) {
    u32 child = 2 * root + 1;
    if (child >= count) return;
    if (child + 1 < count && key(base[child]) < key(base[child + 1])) ++child;
    if (!(key(base[root]) < key(base[child]))) return;
    std::swap(base[root], base[child]);
    root = child;
  }
}

template <class T, class Key>
void HeapSort(T* first, T* last, Key key) {
  const u32 n = static_cast<u32>(last - first);
  for (u32 i = n / 2; i-- > 0;) SiftDown(first, i, n, key);
  for (u32 end = n; end > 1; --end) {
    std::swap(first[0], first[end - 1]);
    SiftDown(first, 0, end - 1, key);
  }
}

template <class T, class Key>
void IntroLoop(T* first, T* last, u32 depth, Key key) {
  while (last - first > static_cast<long>(kInsertionLimit)) {
    if (depth == 0) {
      HeapSort(first, last, key);
      return;
    }
    --depth;
    const u32 n = static_cast<u32>(last - first);
    const auto a = key(first[0]), b = key(first[n / 2]), c = key(last[-1]);
    const auto pivot = a < b ? (b < c ? b : (a < c ? c : a)) : (a < c ? a : (b < c ? c : b));
    T* i = first;
    T* j = last;
    for (;;) {
      while (key(*i) < pivot) ++i;
      do --j;
      while (pivot < key(*j));
      if (!(i < j)) break;
      std::swap(*i, *j);
      ++i;
    }
    IntroLoop(i, last, depth, key);
    last = i;
  }
}

template <class T, class Key>
void InsertionSort(T* first, T* last, Key key) {
  for (T* p = first + 1; p < last; ++p) {
    T value = *p;
    T* q = p;
    for (; q > first && key(value) < key(q[-1]); --q) *q = q[-1];
    *q = value;
  }
}

// The range's minimum lies left of every element, so no bound test is needed.
template <class T, class Key>
void UnguardedInsertionSort(T* first, T* last, Key key) {
  for (T* p = first; p < last; ++p) {
    T value = *p;
    T* q = p;
    for (; key(value) < key(q[-1]); --q) *q = q[-1];
    *q = value;
  }
}

}  // namespace sortdetail

// Sorts [first, last) ascending by key(element).
template <class T, class Key>
void IntroSort(T* first, T* last, Key key) {
  using namespace sortdetail;
  const u32 n = static_cast<u32>(last - first);
  if (n == 0) return;
  const u32 depth = static_cast<u32>(static_cast<f32>(std::log(static_cast<f32>(n))) /
                                     static_cast<f32>(std::log(2.0)) * 2.0f);
  IntroLoop(first, last, depth, key);
  if (n <= kInsertionLimit) {
    InsertionSort(first, last, key);
  } else {
    InsertionSort(first, first + kInsertionLimit, key);
    UnguardedInsertionSort(first + kInsertionLimit, last, key);
  }
}

// Ascending by the low 16 bits, compared unsigned (mesh compaction's triangle entries).
inline void SortByLowHalf(u32* first, u32* last) {
  IntroSort(first, last, [](u32 e) { return static_cast<u16>(e & 0xFFFF); });
}

// Ascending record indices (the vertex pool's free list).
inline void SortIndices(u32* first, u32* last) {
  IntroSort(first, last, [](u32 e) { return e; });
}

// Ascending 64-bit mesh IDs (the meshes a dynamic operation touches).
inline void SortMeshIds(u64* first, u64* last) {
  IntroSort(first, last, [](u64 e) { return e; });
}

}  // namespace Tovar
