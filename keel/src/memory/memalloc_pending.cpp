// Temporary allocation entries over the C heap, until the hook chain and the
// default allocator take over. Replaced by the memory module.
#include <cstdlib>
#include <cstring>

#include "keel/memory/memalloc.h"

namespace Keel {

MemInterface* DefaultAllocator() { return nullptr; }

void* MemAllocate(u32, u32 size, u32 alignment, MemInterface*) {
  if (alignment < 16) alignment = 16;
  void* p = nullptr;
  if (posix_memalign(&p, alignment, size ? size : 1) != 0) return nullptr;
  return p;
}

void* MemReallocate(void* pointer, u32 size, MemInterface*) { return std::realloc(pointer, size); }
void* MemReallocate(void* pointer, u32 size) { return std::realloc(pointer, size); }
void MemFree(u32, void* pointer, MemInterface*) { std::free(pointer); }

}  // namespace Keel
