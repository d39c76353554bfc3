/*
 * Hands out mesh vertices in VertLeq order from two parts: an array of the keys inserted before
 * Init, sorted once, and a binary heap for keys that arrive later. Insert fills the array until
 * Init has sorted it, then feeds the heap, and ExtractMin and Minimum compare the fronts of both.
 * The sign of a stored key's handle names its part: negative for the array, positive for the heap.
 * The sorted order consists of pointers into the key array, so that array must not move after
 * Init.
 */
#include "tovar/tessellator/tessqueue.h"

#include <algorithm>
#include <new>

#include "tovar/tessellator/tessellator.h"
#include "tovar/tessellator/tessgeom.h"

namespace Tovar {
namespace {

constexpr u32 kMinimumExtraSlots = 8;
constexpr u32 kSortSeed = 2016473283u;
constexpr u32 kSortMultiplier = 1539415821u;
constexpr s32 kSortStackDepth = 50;
constexpr s32 kInsertionSortLength = 10;

void* QueueAlloc(const TessAllocator* a, u32 size) { return a->allocate(a->userData, size); }
void QueueFree(const TessAllocator* a, void* block) {
  if (block) a->free(a->userData, block);
}
// The block grown to size bytes, or null (the block stays) without a reallocate function.
void* QueueRealloc(const TessAllocator* a, void* block, u32 size) {
  return a->reallocate ? a->reallocate(a->userData, block, size) : nullptr;
}

}  // namespace

TessEventQueue* TessEventQueue::Create(const TessAllocator* allocator, u32 vertexCount) {
  void* block = QueueAlloc(allocator, sizeof(TessEventQueue));
  if (!block) return nullptr;
  TessEventQueue* q = new (block) TessEventQueue();
  // Without a reallocate function these sizes are final. With 20 vertices and extraVertices 0 the
  // capacity is 28: the array takes 27 keys, as Insert grows at curr + 1 >= sortedCapacity, and
  // the heap holds 14 at once, as HeapInsert grows at curr * 2 > heapCapacity.
  const u32 capacity = vertexCount + std::max(kMinimumExtraSlots, allocator->extraVertices);
  q->allocator = allocator;
  q->keys = static_cast<TessVertex**>(QueueAlloc(allocator, capacity * sizeof(TessVertex*)));
  q->order = nullptr;
  q->sortedSize = 0;
  q->sortedCapacity = static_cast<s32>(capacity);
  q->sortedInitialized = false;
  // One entry more than the capacity, because slots and handles count from 1; 0 means no parent
  // and an empty free list.
  q->nodes = static_cast<s32*>(QueueAlloc(allocator, (capacity + 1) * sizeof(s32)));
  q->handles = static_cast<HandleElem*>(QueueAlloc(allocator, (capacity + 1) * sizeof(HandleElem)));
  q->heapSize = 0;
  q->heapCapacity = static_cast<s32>(capacity);
  q->freeList = 0;
  q->heapInitialized = false;
  if (!q->keys || !q->nodes || !q->handles) {
    Destroy(q);
    return nullptr;
  }
  // Slot 1 names a handle with a null key, so HeapExtractMin on an empty heap returns null.
  q->nodes[1] = 1;
  q->handles[1].key = nullptr;
  q->handles[1].node = 1;
  return q;
}

// Skips null blocks, which lets Create call it on a half-built queue. The vertices are not freed
// here.
void TessEventQueue::Destroy(TessEventQueue* q) {
  if (!q) return;
  const TessAllocator* a = q->allocator;
  QueueFree(a, q->handles);
  QueueFree(a, q->nodes);
  QueueFree(a, q->order);
  QueueFree(a, q->keys);
  QueueFree(a, q);
}

// --- Heap part ---

void TessEventQueue::FloatDown(s32 curr) {
  const s32 hCurr = nodes[curr];
  for (;;) {
    s32 child = curr << 1;
    // The smaller child; on equal keys the right one.
    if (child < heapSize && VertLeq(handles[nodes[child + 1]].key, handles[nodes[child]].key)) ++child;
    if (child > heapSize || VertLeq(handles[hCurr].key, handles[nodes[child]].key)) {
      nodes[curr] = hCurr;
      handles[hCurr].node = curr;
      return;
    }
    const s32 hChild = nodes[child];
    nodes[curr] = hChild;
    handles[hChild].node = curr;
    curr = child;
  }
}

void TessEventQueue::FloatUp(s32 curr) {
  const s32 hCurr = nodes[curr];
  for (;;) {
    const s32 parent = curr >> 1;
    if (parent == 0 || VertLeq(handles[nodes[parent]].key, handles[hCurr].key)) {
      nodes[curr] = hCurr;
      handles[hCurr].node = curr;
      return;
    }
    const s32 hParent = nodes[parent];
    nodes[curr] = hParent;
    handles[hParent].node = curr;
    curr = parent;
  }
}

s32 TessEventQueue::HeapInsert(TessVertex* key) {
  const s32 curr = heapSize + 1;
  if (curr * 2 > heapCapacity) {
    const s32 grown = heapCapacity * 2;
    void* newNodes = QueueRealloc(allocator, nodes, static_cast<u32>(grown + 1) * sizeof(s32));
    if (!newNodes) return kTessInvalidHandle;
    // Stored at once, since the old block may be gone even if the next request fails. heapCapacity
    // rises only after both arrays have grown.
    nodes = static_cast<s32*>(newNodes);
    void* newHandles = QueueRealloc(allocator, handles, static_cast<u32>(grown + 1) * sizeof(HandleElem));
    if (!newHandles) return kTessInvalidHandle;
    handles = static_cast<HandleElem*>(newHandles);
    heapCapacity = grown;
  }
  heapSize = curr;
  s32 handle;
  if (freeList == 0) {
    // With no free handle, the ones in use are exactly 1 to heapSize, so the new slot number is
    // also an unused handle.
    handle = curr;
  } else {
    handle = freeList;
    freeList = handles[handle].node;
  }
  nodes[curr] = handle;
  handles[handle].node = curr;
  handles[handle].key = key;
  if (heapInitialized) FloatUp(curr);
  return handle;
}

TessVertex* TessEventQueue::HeapExtractMin() {
  const s32 hMin = nodes[1];
  TessVertex* min = handles[hMin].key;
  if (heapSize > 0) {
    nodes[1] = nodes[heapSize];
    handles[nodes[1]].node = 1;
    handles[hMin].key = nullptr;
    // The node field of a free handle links to the next free one.
    handles[hMin].node = freeList;
    freeList = hMin;
    if (--heapSize > 0) FloatDown(1);
  }
  return min;
}

void TessEventQueue::HeapDelete(s32 hCurr) {
  const s32 curr = handles[hCurr].node;
  nodes[curr] = nodes[heapSize];
  handles[nodes[curr]].node = curr;
  // False when the deleted entry was the last slot. Otherwise the entry moved in may come from
  // another subtree and have to rise: in the heap 1, 10, 2, 11, 12, 3, deleting 11 puts 3 below
  // 10.
  if (curr <= --heapSize) {
    if (curr <= 1 || VertLeq(handles[nodes[curr >> 1]].key, handles[nodes[curr]].key))
      FloatDown(curr);
    else
      FloatUp(curr);
  }
  handles[hCurr].key = nullptr;
  handles[hCurr].node = freeList;
  freeList = hCurr;
}

// --- Sorted part ---

s32 TessEventQueue::Insert(TessVertex* key) {
  if (sortedInitialized) return HeapInsert(key);
  const s32 curr = sortedSize;
  if (curr + 1 >= sortedCapacity) {
    const s32 grown = sortedCapacity * 2;
    void* newKeys = QueueRealloc(allocator, keys, static_cast<u32>(grown) * sizeof(TessVertex*));
    if (!newKeys) return kTessInvalidHandle;
    keys = static_cast<TessVertex**>(newKeys);
    sortedCapacity = grown;
  }
  sortedSize = curr + 1;
  keys[curr] = key;
  // The first key gets -1 and the third -3, which Delete turns back into slot 2.
  return -(curr + 1);
}

bool TessEventQueue::Init() {
  order = static_cast<TessVertex***>(QueueAlloc(allocator, static_cast<u32>(sortedSize + 1) * sizeof(TessVertex**)));
  if (!order) return false;
  for (s32 i = 0; i < sortedSize; ++i) order[i] = &keys[i];

  // Descending by VertLeq, so that the smallest key comes last. Ranges longer than
  // kInsertionSortLength are partitioned around a pseudo-random pivot (fixed seed: the
  // same input always sorts the same way, ties included); the larger part is pushed
  // and the smaller one continued, which bounds the stack by log2 of the size.
  struct Range {
    TessVertex*** p;
    TessVertex*** r;
  };
  // The continued part is at most half of its range and sortedSize is an s32, so fewer than 50
  // ranges ever wait here.
  Range stack[kSortStackDepth];
  Range* top = stack;
  u32 seed = kSortSeed;
  TessVertex*** p = order;
  TessVertex*** r = order + sortedSize - 1;
  // Both tests are false when VertLeq holds both ways, so both scans below stop at a tie with the
  // pivot.
  auto greater = [](TessVertex** a, TessVertex** b) { return !VertLeq(*a, *b); };
  auto less = [](TessVertex** a, TessVertex** b) { return !VertLeq(*b, *a); };
  for (;;) {
    while (r - p + 1 > kInsertionSortLength) {
      seed = seed * kSortMultiplier + 1u;
      TessVertex*** i = p + seed % static_cast<u32>(r - p + 1);
      TessVertex** pivot = *i;
      *i = *p;
      *p = pivot;
      i = p - 1;
      TessVertex*** j = r + 1;
      do {
        do {
          ++i;
        } while (greater(*i, pivot));
        do {
          --j;
        } while (less(*j, pivot));
        std::swap(*i, *j);
      } while (i < j);
      std::swap(*i, *j);  // the last swap happened after the cursors crossed
      // Compares the sizes of p to i - 1 and j + 1 to r. If the cursors met on one entry, it is in
      // place and belongs to neither part.
      if (i - p < r - j) {
        top->p = j + 1;
        top->r = r;
        ++top;
        r = i - 1;
      } else {
        top->p = p;
        top->r = i - 1;
        ++top;
        p = j + 1;
      }
    }
    for (TessVertex*** i = p + 1; i <= r; ++i) {
      TessVertex** pivot = *i;
      TessVertex*** j = i;
      for (; j > p && less(*(j - 1), pivot); --j) *j = *(j - 1);
      *j = pivot;
    }
    if (top == stack) break;
    --top;
    p = top->p;
    r = top->r;
  }
  sortedCapacity = sortedSize;
  sortedInitialized = true;
  for (s32 i = heapSize; i >= 1; --i) FloatDown(i);
  heapInitialized = true;
  return true;
}

TessVertex* TessEventQueue::ExtractMin() {
  if (sortedSize == 0) return HeapExtractMin();
  TessVertex* sortMin = *order[sortedSize - 1];
  if (heapSize != 0) {
    TessVertex* heapMin = HeapMinimum();
    // On a tie the heap's vertex goes first.
    if (VertLeq(heapMin, sortMin)) return HeapExtractMin();
  }
  // Also drops deleted entries behind the one taken, so the last entry in order is a live key that
  // can be passed to VertLeq.
  do {
    --sortedSize;
  } while (sortedSize > 0 && *order[sortedSize - 1] == nullptr);
  return sortMin;
}

// Chooses as ExtractMin does, ties included, so it shows the vertex the next ExtractMin will take
// if the queue does not change in between.
TessVertex* TessEventQueue::Minimum() const {
  if (sortedSize == 0) return HeapMinimum();
  TessVertex* sortMin = *order[sortedSize - 1];
  if (heapSize != 0) {
    TessVertex* heapMin = HeapMinimum();
    if (VertLeq(heapMin, sortMin)) return heapMin;
  }
  return sortMin;
}

void TessEventQueue::Delete(s32 handle) {
  if (handle >= 0) {
    HeapDelete(handle);
    return;
  }
  // Deleted keys in the middle of the order stay as null slots until they reach its end. Init must
  // have run before a negative handle is deleted, because the trimming reads order.
  keys[-(handle + 1)] = nullptr;
  while (sortedSize > 0 && *order[sortedSize - 1] == nullptr) --sortedSize;
}

}  // namespace Tovar
