// The private system heap over the engine arena: each block is one arena reservation,
// committed in full, with a small record in front; the heap keeps its blocks in a list
// so that destroying it releases them all. A block grows in place only into the
// reserved but uncommitted rest of its last 64 KiB unit.
#include "engine/base/memory/binheap_sysheap.h"

#include <cstdlib>
#include <mutex>
#include <new>

#include "keel/memory/arena.h"

namespace mem::sysheap {

namespace {

struct BlockRecord {
  BlockRecord* next;
  BlockRecord* prev;
  u64 reserved;   // bytes reserved, record included
  u64 committed;  // bytes committed, record included
};
static_assert(sizeof(BlockRecord) % 16 == 0);

struct Heap {
  std::mutex lock;
  BlockRecord* blocks = nullptr;
  bool serialize = true;
};

constexpr u64 kLargest = u64(1) << 31;

u64 RoundUp(u64 bytes, u64 unit) { return (bytes + unit - 1) / unit * unit; }

BlockRecord* RecordOf(void* block) { return static_cast<BlockRecord*>(block) - 1; }

template <class F>
void Guarded(Heap* heap, u32 flags, F f) {
  if (heap->serialize && !(flags & HEAP_NO_SERIALIZE)) {
    std::lock_guard<std::mutex> guard(heap->lock);
    f();
    return;
  }
  f();
}

}  // namespace

HANDLE HeapCreate(u32 options, u64, u64 maximumSize) {
  if (maximumSize != 0) return nullptr;  // only growable heaps are used
  void* memory = std::malloc(sizeof(Heap));
  if (!memory) return nullptr;
  Heap* heap = new (memory) Heap;
  heap->serialize = !(options & HEAP_NO_SERIALIZE);
  return heap;
}

void* HeapAlloc(HANDLE handle, u32 flags, u64 bytes) {
  Heap* heap = static_cast<Heap*>(handle);
  if (!heap || bytes > kLargest) return nullptr;
  const u64 committed = RoundUp(bytes + sizeof(BlockRecord), Keel::Arena::kPageSize);
  const u64 reserved = RoundUp(committed, Keel::Arena::kGranularity);
  void* base = Keel::Arena::Reserve(nullptr, reserved, false);
  if (!base) return nullptr;
  if (!Keel::Arena::Commit(base, committed)) {
    Keel::Arena::Release(base);
    return nullptr;
  }
  BlockRecord* r = static_cast<BlockRecord*>(base);
  r->reserved = reserved;
  r->committed = committed;
  Guarded(heap, flags, [&] {
    r->prev = nullptr;
    r->next = heap->blocks;
    if (heap->blocks) heap->blocks->prev = r;
    heap->blocks = r;
  });
  return r + 1;
}

void* HeapReAlloc(HANDLE handle, u32 flags, void* block, u64 bytes) {
  Heap* heap = static_cast<Heap*>(handle);
  if (!heap || !block || !(flags & HEAP_REALLOC_IN_PLACE_ONLY) || bytes > kLargest) return nullptr;
  BlockRecord* r = RecordOf(block);
  const u64 committed = RoundUp(bytes + sizeof(BlockRecord), Keel::Arena::kPageSize);
  if (committed > r->reserved) return nullptr;
  if (committed > r->committed &&
      !Keel::Arena::Commit(reinterpret_cast<u8*>(r) + r->committed, committed - r->committed))
    return nullptr;
  if (committed > r->committed) r->committed = committed;
  return block;
}

bool HeapFree(HANDLE handle, u32 flags, void* block) {
  Heap* heap = static_cast<Heap*>(handle);
  if (!heap) return false;
  if (!block) return true;
  BlockRecord* r = RecordOf(block);
  Guarded(heap, flags, [&] {
    if (r->prev) r->prev->next = r->next; else heap->blocks = r->next;
    if (r->next) r->next->prev = r->prev;
  });
  return Keel::Arena::Release(r);
}

bool HeapDestroy(HANDLE handle) {
  Heap* heap = static_cast<Heap*>(handle);
  if (!heap) return false;
  while (heap->blocks) {
    BlockRecord* r = heap->blocks;
    heap->blocks = r->next;
    Keel::Arena::Release(r);
  }
  heap->~Heap();
  std::free(heap);
  return true;
}

}  // namespace mem::sysheap
