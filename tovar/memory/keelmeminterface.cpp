#include "tovar/memory/keelmeminterface.h"

#include "tovar/memory/tovarmemory.h"

namespace Tovar {

// The core library's destructor checks that its allocator was released on purpose.
KeelMemInterface::~KeelMemInterface() { SetReadyToDestroy(); }

void* KeelMemInterface::Allocate(u32 size) { return Alloc(size, 1, Category::Keel, nullptr); }
void* KeelMemInterface::AllocateAligned(u32 size, u32 alignment) {
  return Alloc(size, alignment, Category::Keel, nullptr);
}
void* KeelMemInterface::Reallocate(void* pointer, u32 size) { return Realloc(pointer, size, 1); }
void* KeelMemInterface::ReallocateAligned(void* pointer, u32 size, u32 alignment) {
  return Realloc(pointer, size, alignment);
}
void KeelMemInterface::Free(void* pointer) { Tovar::Free(pointer); }

}  // namespace Tovar
