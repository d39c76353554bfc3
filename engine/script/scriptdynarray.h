// Sorting of the script's dynamic arrays (ScriptDynArray, scrmodifier.h: 20 bytes
// {growth step, count, capacity in bytes, Ref32 of the data, link}). The dynarray keywords
// (scriptkwdynarray.cpp) add, insert, replace, remove, read, count, clear, free and sort
// elements; sorting calls a script function through a signal for every comparison.
// Main thread only.
#pragma once

#include "keel/core/types.h"

struct ScriptSignal;
class ScriptDynArraySort {
 public:
  // Compares two elements with the current comparison signal: the first 4 bytes of a go to
  // the 4-byte slots 0, 5, 10 and 15 of a zeroed 140-byte stock, those of b to slots 1, 6, 11
  // and 16, and the signal's function is called with the stock in a new frame. Above 0 when a
  // belongs after b. 0 without a signal or once the VM has faulted.
  static s32 Compare(const void* a, const void* b);

  // The comparison signal and element size of the sort running now (null outside a sort).
  // A sort saves and restores both, so a sort inside a comparison leaves the outer one's.
  static ScriptSignal* CurrentSignal() { return s_Signal; }
  static u32 CurrentElementSize() { return s_ElementSize; }

  // Sorts count elements of size bytes with the signal: mode 0 with the C library's
  // quicksort (not stable), any other mode with a bubble sort (stable).
  static void Sort(u8* data, u32 count, u32 size, ScriptSignal* signal, s32 mode);

 private:
  static int QsortCompare(const void* a, const void* b);

  static inline ScriptSignal* s_Signal = nullptr;
  static inline u32 s_ElementSize = 0;
};
