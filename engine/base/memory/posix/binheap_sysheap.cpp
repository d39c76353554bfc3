// The private system heap over anonymous mappings: each block is one mapping with a
// small record in front, and the heap keeps its blocks in a list so that destroying it
// releases them all. In-place growth asks the kernel to extend the mapping where it lies.
#include "engine/base/memory/binheap_sysheap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace mem::sysheap {

namespace {

struct BlockRecord {
  BlockRecord* next;
  BlockRecord* prev;
  u64 mapped;  // bytes mapped, record included
  u64 pad;
};
// A mapping starts on a page boundary, so a block's alignment follows from the record's size: 32
// bytes with 64-bit pointers.
static_assert(sizeof(BlockRecord) % 16 == 0);

struct Heap {
  std::mutex lock;
  BlockRecord* blocks = nullptr;
  bool serialize = true;
};

// With 4096-byte pages, a request of 4064 bytes plus the 32-byte record fills one page exactly,
// and 4065 takes two.
u64 PageRound(u64 bytes) {
  const u64 page = static_cast<u64>(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

BlockRecord* RecordOf(void* block) { return static_cast<BlockRecord*>(block) - 1; }

void Link(Heap* heap, BlockRecord* r) {
  r->prev = nullptr;
  r->next = heap->blocks;
  if (heap->blocks) heap->blocks->prev = r;
  heap->blocks = r;
}

void Unlink(Heap* heap, BlockRecord* r) {
  if (r->prev) r->prev->next = r->next; else heap->blocks = r->next;
  if (r->next) r->next->prev = r->prev;
}

// The lock is skipped when either the heap or the single call asks for no serialisation.
template <class F>
auto Guarded(Heap* heap, u32 flags, F f) {
  if (heap->serialize && !(flags & HEAP_NO_SERIALIZE)) {
    std::lock_guard<std::mutex> guard(heap->lock);
    return f();
  }
  return f();
}

}  // namespace

HANDLE HeapCreate(u32 options, u64, u64 maximumSize) {
  if (maximumSize != 0) return nullptr;  // only growable heaps are used
  // The heap object comes from malloc because the program's operator new leads back into the
  // allocator service.
  void* memory = std::malloc(sizeof(Heap));
  if (!memory) return nullptr;
  Heap* heap = new (memory) Heap;
  heap->serialize = !(options & HEAP_NO_SERIALIZE);
  return heap;
}

void* HeapAlloc(HANDLE handle, u32 flags, u64 bytes) {
  Heap* heap = static_cast<Heap*>(handle);
  // The limit of 2^40 bytes also keeps adding the record and rounding up from overflowing.
  if (!heap || bytes > (u64(1) << 40)) return nullptr;
  const u64 mapped = PageRound(bytes + sizeof(BlockRecord));
  void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  BlockRecord* r = static_cast<BlockRecord*>(p);
  r->mapped = mapped;
  Guarded(heap, flags, [&] {
    Link(heap, r);
    return 0;
  });
  return r + 1;
}

void* HeapReAlloc(HANDLE handle, u32 flags, void* block, u64 bytes) {
  Heap* heap = static_cast<Heap*>(handle);
  if (!heap || !block || !(flags & HEAP_REALLOC_IN_PLACE_ONLY) || bytes > (u64(1) << 40)) return nullptr;
  BlockRecord* r = RecordOf(block);
  const u64 mapped = PageRound(bytes + sizeof(BlockRecord));
  if (mapped == r->mapped) return block;
  // Without MREMAP_MAYMOVE the kernel fails rather than moves the mapping. The address must hold,
  // since the caller and the neighbouring records point to it. On failure the block keeps its old
  // size.
  void* p = mremap(r, r->mapped, mapped, 0);
  if (p == MAP_FAILED) return nullptr;
  r->mapped = mapped;
  return block;
}

bool HeapFree(HANDLE handle, u32 flags, void* block) {
  Heap* heap = static_cast<Heap*>(handle);
  if (!heap) return false;
  if (!block) return true;
  BlockRecord* r = RecordOf(block);
  // Unlinking comes before munmap, because the links lie inside the mapping that is about to go.
  Guarded(heap, flags, [&] {
    Unlink(heap, r);
    return 0;
  });
  return munmap(r, r->mapped) == 0;
}

// Takes no lock, so no other thread may still be using the heap. Each next pointer is read before
// its record is unmapped.
bool HeapDestroy(HANDLE handle) {
  Heap* heap = static_cast<Heap*>(handle);
  if (!heap) return false;
  while (heap->blocks) {
    BlockRecord* r = heap->blocks;
    heap->blocks = r->next;
    munmap(r, r->mapped);
  }
  heap->~Heap();
  std::free(heap);
  return true;
}

}  // namespace mem::sysheap
