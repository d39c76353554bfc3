// The allocation entries all library code uses. While the library runs they go
// down the hook chain to an allocator; a release without an allocator finds it
// through the page marker.
//
// Before start-up (and after shutdown) there is no default allocator: requests
// that name none are served by a small process-wide heap in the arena that
// lives until the process ends. Its blocks may be freed at any time, also while
// the library runs: the page marker knows no owner for them, and the early heap
// recognises its own segments.
#include <new>

#include "keel/core/assert.h"
#include "keel/memory/dlheap.h"
#include "keel/core/memalloc.h"
#include "keel/memory/memdefaultallocator.h"
#include "keel/memory/memhook.h"
#include "keel/memory/mempagemarker.h"
#include "keel/thread/spinlock.h"

namespace Keel {

namespace {

constexpr const char* kMemAllocFile = "inc\\keel/memory/memalloc";

struct EarlyHeap {
  EarlyHeap() {
    DlHeapParams params;
    params.useMmap = false;  // every block in a segment, so that Owns recognises it
    params.checks = false;
    params.reportFile = "src\\memory\\memalloc";
    heap.Init(params, &system);
  }
  SpinLock lock;
  DlArenaSystem system;
  DlHeap heap;
};

EarlyHeap& Early() {
  alignas(EarlyHeap) static unsigned char storage[sizeof(EarlyHeap)];
  static EarlyHeap* heap = new (storage) EarlyHeap();
  return *heap;
}

void* EarlyAllocate(u32 size, u32 alignment) {
  EarlyHeap& e = Early();
  ScopedLock<SpinLock> guard(e.lock);
  return alignment > 8 ? e.heap.Memalign(alignment, size) : e.heap.Malloc(size);
}

bool EarlyOwns(const void* pointer) {
  EarlyHeap& e = Early();
  ScopedLock<SpinLock> guard(e.lock);
  return e.heap.Owns(pointer);
}

MemHookInterface* TopHook() { return KEEL_IS_LIVE(MemHook) ? MemHook::s_Instance->GetTopHook() : nullptr; }

// The allocator that owns a block, or null for an early block (answered in early).
MemInterface* FindOwner(const void* pointer, bool& early) {
  early = false;
  if (KEEL_IS_LIVE(MemPageMarker)) {
    const u8 id = MemPageMarker::s_Instance->GetAllocatorId(pointer);
    if (id != MemInterface::VOID_ALLOC_ID) return MemPageMarker::s_Instance->GetAllocatorById(id);
  }
  if (EarlyOwns(pointer)) {
    early = true;
    return nullptr;
  }
  // No owner: reported, and the block is left alone.
  AssertFailed("Id != MemInterface::VOID_ALLOC_ID",
               "KEEL_FREE/DELETE called with a pointer not previously allocated with Keel memory subsystem",
               "src\\memory\\mempagemarker", __LINE__);
  return nullptr;
}

}  // namespace

MemInterface* DefaultAllocator() {
  return KEEL_IS_LIVE(MemDefaultAllocator) ? MemDefaultAllocator::s_Instance : nullptr;
}

void* MemAllocate(u32 tag, u32 size, u32 Alignment, MemInterface* allocator) {
  void* obj;
  if (!allocator) {
    obj = size ? EarlyAllocate(size, Alignment) : nullptr;
  } else if (MemHookInterface* top = TopHook()) {
    obj = Alignment > 8 ? top->AllocateAligned(tag, size, Alignment, allocator, nullptr)
                        : top->Allocate(tag, size, allocator, nullptr);
  } else {
    obj = Alignment > 8 ? allocator->AllocateAligned(size, Alignment) : allocator->Allocate(size);
  }
  if (Alignment && (KEEL_PTR_TO_ADDR(obj) % Alignment) != 0)
    AssertFailed("(KEEL_PTR_TO_ADDR(obj) % Alignment) == 0", "", kMemAllocFile, __LINE__);
  return obj;
}

void* MemReallocate(void* pointer, u32 size, MemInterface* allocator) {
  if (!allocator) {
    if (pointer) {
      bool early;
      allocator = FindOwner(pointer, early);
      if (!allocator && !early) return nullptr;
    }
    if (!allocator) {
      if (pointer && size == 0) {
        MemFree(MEM_TAG_FREE, pointer, nullptr);
        return nullptr;
      }
      EarlyHeap& e = Early();
      ScopedLock<SpinLock> guard(e.lock);
      return e.heap.Realloc(pointer, size);
    }
  }
  if (MemHookInterface* top = TopHook()) return top->Reallocate(pointer, size, allocator, nullptr);
  return allocator->Reallocate(pointer, size);
}

void* MemReallocate(void* pOldPtr, u32 size) {
  if (!pOldPtr) {
    AssertFailed("pOldPtr",
                 "We can't find the allocator for a null pointer, call the FAST flavor version of this function with "
                 "KEEL_NS::DefaultAllocator()",
                 kMemAllocFile, __LINE__);
    return nullptr;
  }
  return MemReallocate(pOldPtr, size, nullptr);
}

void MemFree(u32 tag, void* pointer, MemInterface* allocator) {
  if (!pointer) return;
  if (!allocator) {
    bool early;
    allocator = FindOwner(pointer, early);
    if (early) {
      EarlyHeap& e = Early();
      ScopedLock<SpinLock> guard(e.lock);
      e.heap.Free(pointer);
      return;
    }
    if (!allocator) return;
  }
  if (MemHookInterface* top = TopHook())
    top->Free(tag, pointer, allocator, nullptr);
  else
    allocator->Free(pointer);
}

}  // namespace Keel
