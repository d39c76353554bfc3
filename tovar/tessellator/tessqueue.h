// The sweep's event queue: a priority queue of vertices by VertLeq. The input vertices
// are appended to a key array and sorted once (a seeded randomised quicksort) when the
// queue is initialised; vertices inserted after that go into a binary heap. A handle
// -(i + 1) names slot i of the key array, a handle of 0 or more a heap handle; a
// refused insertion answers kTessInvalidHandle. All arrays come from the run's
// TessAllocator; they grow only through its reallocate function.
#pragma once

#include "keel/core/types.h"

namespace Tovar {

struct TessAllocator;
struct TessVertex;

constexpr s32 kTessInvalidHandle = 0x0FFFFFFF;

class TessEventQueue {
 public:
  // A queue for vertexCount vertices plus the record's extra vertices (at least 8), or
  // null when memory is refused.
  static TessEventQueue* Create(const TessAllocator* allocator, u32 vertexCount);
  static void Destroy(TessEventQueue* queue);

  // Before Init: appends to the key array; after: inserts into the heap.
  s32 Insert(TessVertex* key);
  // Sorts the key array and heapifies the heap. False when memory is refused.
  bool Init();
  // Removes and answers the smallest key (null when empty).
  TessVertex* ExtractMin();
  TessVertex* Minimum() const;
  bool IsEmpty() const { return sortedSize == 0 && heapSize == 0; }
  // Removes the key of a handle (a key-array handle only after Init).
  void Delete(s32 handle);

  struct HandleElem {
    TessVertex* key;
    s32 node;             // heap position, or the next free handle
  };

  // Sorted part.
  TessVertex** keys;
  TessVertex*** order;    // descending by VertLeq: the last entry is the smallest key
  s32 sortedSize;
  s32 sortedCapacity;
  bool sortedInitialized;
  // Heap part.
  s32* nodes;             // handles by heap position, from 1
  HandleElem* handles;
  s32 heapSize;
  s32 heapCapacity;
  s32 freeList;
  bool heapInitialized;
  const TessAllocator* allocator;

 private:
  TessEventQueue() = default;
  s32 HeapInsert(TessVertex* key);
  TessVertex* HeapExtractMin();
  TessVertex* HeapMinimum() const { return handles[nodes[1]].key; }
  void HeapDelete(s32 handle);
  void FloatDown(s32 curr);
  void FloatUp(s32 curr);
};

}  // namespace Tovar
