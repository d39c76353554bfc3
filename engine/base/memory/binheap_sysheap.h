// The private system heap under the bin-heap allocator, over the engine arena: a heap
// handle from which whole regions are taken. Same calls, options and flag values as
// the Windows heap functions the allocator was written against; only the subset it uses.
#pragma once

#include "keel/core/types.h"

namespace mem::sysheap {

constexpr u32 HEAP_NO_SERIALIZE = 0x00000001;
constexpr u32 HEAP_REALLOC_IN_PLACE_ONLY = 0x00000010;

using HANDLE = void*;

// A heap with no maximum (maximumSize 0). Null when it cannot be had.
HANDLE HeapCreate(u32 options, u64 initialSize, u64 maximumSize);
// A zero-filled block, 16-byte aligned; null when refused.
void* HeapAlloc(HANDLE heap, u32 flags, u64 bytes);
// Resizes a block; with HEAP_REALLOC_IN_PLACE_ONLY it never moves (null when it cannot grow there).
void* HeapReAlloc(HANDLE heap, u32 flags, void* block, u64 bytes);
bool HeapFree(HANDLE heap, u32 flags, void* block);
// Frees every block still held and the heap.
bool HeapDestroy(HANDLE heap);

}  // namespace mem::sysheap
