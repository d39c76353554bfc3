#pragma once

// Blocks kept on a free list for reuse are marked unaddressable under AddressSanitizer, so a
// use after free of a reused block is still reported (elsewhere the marks do nothing), and
// a thread's list of such spare records of one size.

#include <cstddef>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define WISP_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WISP_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(WISP_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#endif

namespace Wisp {

inline void PoisonSpareBlock(void* block, std::size_t size) {
#if defined(WISP_ADDRESS_SANITIZER)
  ASAN_POISON_MEMORY_REGION(block, size);
#else
  (void)block, (void)size;
#endif
}

inline void UnpoisonSpareBlock(void* block, std::size_t size) {
#if defined(WISP_ADDRESS_SANITIZER)
  ASAN_UNPOISON_MEMORY_REGION(block, size);
#else
  (void)block, (void)size;
#endif
}

// One thread's spare blocks of one size (Max at most), for records that come and go with
// every script call. Blocks are kept only while keeping is above 0 (the interpreter's
// outermost run); the end of the last span, and the thread's end, give them all back.
template <std::size_t Size, unsigned Max>
struct ThreadSpareBlocks {
  void* blocks[Max] = {};
  unsigned count = 0;
  unsigned keeping = 0;

  void* Take() {
    if (!count) return nullptr;
    void* block = blocks[--count];
    UnpoisonSpareBlock(block, Size);
    return block;
  }
  // False when the block is not kept (the caller frees it).
  bool Keep(void* block) {
    if (!block || !keeping || count == Max) return false;
    blocks[count++] = block;
    PoisonSpareBlock(block, Size);
    return true;
  }
  // The allocation and release of a record of that size through the spares (other sizes,
  // and blocks not kept, go to the global heap).
  void* New(std::size_t size) {
    if (size == Size)
      if (void* block = Take()) return block;
    return ::operator new(size, std::nothrow);
  }
  void Delete(void* block, std::size_t size) {
    if (size == Size && Keep(block)) return;
    ::operator delete(block);
  }
  void EndKeeping() {
    if (keeping && --keeping == 0) GiveBack();
  }
  void GiveBack() {
    while (void* block = Take()) ::operator delete(block);
  }
  ~ThreadSpareBlocks() { GiveBack(); }
};

}  // namespace Wisp
