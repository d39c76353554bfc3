// The general back ends of the engine's allocator. The allocator's main lock is
// held around every call, so no back end takes a lock of its own.
#pragma once

#include <cstddef>

#include "keel/core/types.h"

namespace mem {

// Every back end and the size-class pools share this interface. Sizes are
// unsigned 32-bit; a failed request answers null; freeing null does nothing.
class BackEndAllocator {
 public:
  virtual ~BackEndAllocator() = default;

  virtual void* Allocate(u32 size, const char* file, s32 line) {
    (void)file;
    (void)line;
    return Allocate(size);
  }
  virtual void* Allocate(u32 size) = 0;
  virtual void* Reallocate(void* block, u32 size, const char* file, s32 line) {
    (void)file;
    (void)line;
    return Reallocate(block, size);
  }
  virtual void* Reallocate(void* block, u32 size) = 0;
  virtual void Free(void* block) = 0;
  // Usable size of a block from Allocate or Reallocate (0 for null).
  virtual u32 GetSize(void* block) = 0;
  virtual void* AllocateAligned(u32 size, u32 alignment, const char* file, s32 line) {
    (void)file;
    (void)line;
    return AllocateAligned(size, alignment);
  }
  virtual void* AllocateAligned(u32 size, u32 alignment) = 0;
  virtual void* ReallocateAligned(void* block, u32 size, u32 alignment, const char* file, s32 line) {
    (void)file;
    (void)line;
    return ReallocateAligned(block, size, alignment);
  }
  virtual void* ReallocateAligned(void* block, u32 size, u32 alignment) = 0;
  virtual void FreeAligned(void* block) = 0;
  // Usable size of a block from AllocateAligned or ReallocateAligned (0 for null).
  virtual u32 GetAlignedSize(void* block) = 0;
  // Bytes held now, and the most bytes ever held.
  virtual u64 GetCurrentBytes() = 0;
  virtual u64 GetPeakBytes() = 0;

  // Back-end objects live in the engine arena's plain heap, never behind the
  // engine's own operator new (which routes through the allocator that owns them).
  // A failed creation answers null.
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* object) noexcept;
};

// The process-wide allocator kind: which general back end the allocator creates.
enum AllocatorKind : u32 {
  ALLOCATOR_KIND_CRT = 0,         // plain heap with byte accounting
  ALLOCATOR_KIND_PRIVATE_HEAP = 1,  // private-heap bin allocator
  ALLOCATOR_KIND_DLMALLOC = 2,    // the setting of this program
  ALLOCATOR_KIND_CRT2 = 3,        // same behaviour as kind 0
  ALLOCATOR_KIND_ALIGN16 = 4,     // every block aligned to 16
  ALLOCATOR_KIND_MISALIGN = 5,    // every block aligned to 4, never to 8
  ALLOCATOR_KIND_GUARD = 6,       // guard page after every block
  ALLOCATOR_KIND_QUARANTINE = 7,  // freed addresses never handed out again
  ALLOCATOR_KIND_COUNT = 8
};

// Creates the back end of a kind; heapSize is the heap size word handed to kind 1.
// Answers null for a kind outside 0..7 or one whose back end cannot be built.
// Destroy it with delete.
BackEndAllocator* CreateBackEndAllocator(u32 kind, u32 heapSize);

}  // namespace mem
