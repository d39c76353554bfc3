// Allocation entries used by all library code. Every call goes down the
// allocation-hook chain to the allocator named in the call.
#pragma once

#include <new>
#include <utility>

#include "keel/core/types.h"

namespace Keel {

class MemInterface;

enum MemTag : u32 { MEM_TAG_ALLOC = 1, MEM_TAG_NEW = 2, MEM_TAG_FREE = 4, MEM_TAG_DELETE = 5 };

// The library's default allocator (null before start-up).
MemInterface* DefaultAllocator();

void* MemAllocate(u32 tag, u32 size, u32 alignment, MemInterface* allocator);
// Fast form: the caller names the allocator.
void* MemReallocate(void* pointer, u32 size, MemInterface* allocator);
// Owner-lookup form: the page marker names the allocator.
void* MemReallocate(void* pointer, u32 size);
// A null allocator means: the owner that the page marker finds.
void MemFree(u32 tag, void* pointer, MemInterface* allocator = nullptr);

template <class T, class... Args>
T* MemNew(MemInterface* allocator, Args&&... args) {
  void* p = MemAllocate(MEM_TAG_NEW, sizeof(T), alignof(T) > 8 ? alignof(T) : 8, allocator);
  return p ? new (p) T(std::forward<Args>(args)...) : nullptr;
}

template <class T>
void MemDelete(T* object, MemInterface* allocator = nullptr) {
  if (!object) return;
  object->~T();
  MemFree(MEM_TAG_DELETE, object, allocator);
}

}  // namespace Keel

#define KEEL_ALLOC(size) ::Keel::MemAllocate(::Keel::MEM_TAG_ALLOC, (size), 8, ::Keel::DefaultAllocator())
#define KEEL_ALLOC_ALIGNED(size, align) \
  ::Keel::MemAllocate(::Keel::MEM_TAG_ALLOC, (size), (align), ::Keel::DefaultAllocator())
#define KEEL_REALLOC(p, size) ::Keel::MemReallocate((p), (size))
#define KEEL_FREE(p) ::Keel::MemFree(::Keel::MEM_TAG_FREE, (p))
#define KEEL_NEW(T, ...) ::Keel::MemNew<T>(::Keel::DefaultAllocator() __VA_OPT__(, ) __VA_ARGS__)
#define KEEL_DELETE(p) ::Keel::MemDelete((p))
