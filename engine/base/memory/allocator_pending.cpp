// Temporary plain entries over the C heap until the global allocator service exists.
#include <cstdlib>

#include "engine/base/memory/allocator.h"

namespace mem {

void* AllocatorAlloc(u32 size, u32 alignment, u32, u32, const char*, s32) {
  if (alignment < 16) alignment = 16;
  void* p = nullptr;
  return posix_memalign(&p, alignment, size ? size : 1) == 0 ? p : nullptr;
}
void AllocatorFree(void* block, ...) { std::free(block); }
void* AllocatorRealloc(void* block, u32 size, u32) { return std::realloc(block, size); }

}  // namespace mem
