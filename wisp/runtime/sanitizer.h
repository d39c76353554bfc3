#pragma once

// Blocks kept on a free list for reuse are marked unaddressable under AddressSanitizer, so a
// use after free of a reused block is still reported; elsewhere these do nothing.

#include <cstddef>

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

}  // namespace Wisp
