/*
 * Serves malloc-style calls from one DlHeap in the engine arena, built on first use and guarded by
 * a spin lock taken inside each heap operation. The aligned calls are layered on the plain ones:
 * they request extra room and keep a 32-bit reference to the underlying block in the word below
 * the address they hand out. An aligned block therefore has to go back through the aligned calls,
 * which follow that word.
 */
#include "engine/base/memory/backend_crt.h"

#include <cstring>
#include <new>

#include "keel/memory/dlheap.h"
#include "keel/memory/ref32.h"
#include "keel/thread/spinlock.h"

namespace mem::crt {

namespace {

struct CrtHeap {
  CrtHeap() {
    Keel::DlHeapParams params;
    params.pageSize = Keel::Arena::kPageSize;
    params.checks = false;
    params.releaseCheckRate = 4095;
    params.reportFile = "engine\\base\\memory\\crtheap";
    heap.Init(params, &system);
  }
  Keel::SpinLock lock;
  Keel::DlArenaSystem system;
  Keel::DlHeap heap;
};

// Built on first use and never destroyed: blocks may be freed during exit.
CrtHeap& Heap() {
  alignas(CrtHeap) static unsigned char storage[sizeof(CrtHeap)];
  // The language runs this initialiser once even when threads race to the first call, and placing
  // the object in static storage means no destructor is registered for it.
  static CrtHeap* heap = new (storage) CrtHeap();
  return *heap;
}

// The word just below an aligned block that holds its underlying block's reference.
u32* UnderlyingWord(void* aligned) {
  return reinterpret_cast<u32*>((reinterpret_cast<Keel::uptr>(aligned) & ~Keel::uptr(3)) - 4);
}

}  // namespace

void* Malloc(u32 size) {
  CrtHeap& h = Heap();
  Keel::ScopedLock<Keel::SpinLock> guard(h.lock);
  return h.heap.Malloc(size);
}

void* Realloc(void* block, u32 size) {
  if (block && size == 0) {
    Free(block);
    return nullptr;
  }
  CrtHeap& h = Heap();
  Keel::ScopedLock<Keel::SpinLock> guard(h.lock);
  return h.heap.Realloc(block, size);
}

void Free(void* block) {
  if (!block) return;
  CrtHeap& h = Heap();
  Keel::ScopedLock<Keel::SpinLock> guard(h.lock);
  h.heap.Free(block);
}

u32 Msize(void* block) {
  CrtHeap& h = Heap();
  Keel::ScopedLock<Keel::SpinLock> guard(h.lock);
  return h.heap.UsableSize(block);
}

void* AlignedMalloc(u32 size, u32 alignment) {
  if (alignment & (alignment - 1)) return nullptr;
  if (alignment < 4) alignment = 4;
  // Summed in 64 bits so a huge size cannot wrap to a small one. For size 100 and alignment 16
  // this asks for 119 bytes; a raw block at 0x1008 then gives the address 0x1010, with its
  // reference at 0x100C.
  const u64 want = u64(size) + alignment - 1 + 4;
  if (want >= Keel::DlHeap::kMaxRequest) return nullptr;
  char* raw = static_cast<char*>(Malloc(static_cast<u32>(want)));
  if (!raw) return nullptr;
  const Keel::uptr aligned = (reinterpret_cast<Keel::uptr>(raw) + 4 + alignment - 1) & ~Keel::uptr(alignment - 1);
  void* result = reinterpret_cast<void*>(aligned);
  *UnderlyingWord(result) = Keel::ToRef32(raw);
  return result;
}

void AlignedFree(void* block) {
  if (block) Free(Keel::FromRef32(*UnderlyingWord(block)));
}

u32 AlignedMsize(void* block) {
  if (!block) return 0;
  char* raw = static_cast<char*>(Keel::FromRef32(*UnderlyingWord(block)));
  return Msize(raw) - static_cast<u32>(static_cast<char*>(block) - raw);
}

void* AlignedRealloc(void* block, u32 size, u32 alignment) {
  if (!block) return AlignedMalloc(size, alignment);
  if (size == 0) {
    AlignedFree(block);
    return nullptr;
  }
  const u32 old = AlignedMsize(block);
  if (size <= old && (alignment & (alignment - 1)) == 0 && reinterpret_cast<Keel::uptr>(block) % alignment == 0) {
    // Shrinking keeps the block where it is and gives the tail back.
    char* raw = static_cast<char*>(Keel::FromRef32(*UnderlyingWord(block)));
    CrtHeap& h = Heap();
    Keel::ScopedLock<Keel::SpinLock> guard(h.lock);
    // The new length is counted from the underlying block's start, so the gap below the aligned
    // address is added to the size.
    h.heap.ResizeInPlace(raw, static_cast<u32>(static_cast<char*>(block) - raw) + size);
    return block;
  }
  void* fresh = AlignedMalloc(size, alignment);
  if (!fresh) return nullptr;
  std::memcpy(fresh, block, old < size ? old : size);
  AlignedFree(block);
  return fresh;
}

}  // namespace mem::crt
