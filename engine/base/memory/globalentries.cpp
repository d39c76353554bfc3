// The program's operator new and delete and the plain allocation entry points,
// all over the registered allocator service. operator new answers null when no
// memory is left; it never throws (the program is built with -fcheck-new).
#include <cstdlib>
#include <new>

#include "engine/base/app/firststaticinitialiser.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/memory/globalservices.h"

// Linked in by name (see engine/base/CMakeLists.txt) so that every program using
// the engine base gets this operator new and the first static initialiser.
extern "C" {
int qex_engine_global_allocator_anchor = 0;
}

namespace {

// The allocator; an allocation that comes before the static initialisers (from a
// shared library's own start-up) brings the services up first.
mem::AllocatorInterface* Allocator() {
  mem::AllocatorInterface* a = mem::GetGlobalAllocator();
  if (!a && !mem::GlobalServicesReleased()) {
    app::FirstStaticInitialiser::Run();
    a = mem::GetGlobalAllocator();
  }
  return a;
}

void* New(std::size_t size) {
  // The language requires a distinct block for size 0; sizes beyond 32 bits cannot be served.
  if (size == 0) size = 1;
  if (size > 0xFFFFFFFFu) return nullptr;
  if (mem::AllocatorInterface* a = Allocator()) return a->AllocatePlain(static_cast<u32>(size));
  // After the services are released (late exit code) the C heap serves; such blocks are never given back.
  return mem::GlobalServicesReleased() ? std::malloc(size) : nullptr;
}

void* NewAligned(std::size_t size, std::align_val_t alignment) {
  if (size == 0) size = 1;
  const std::size_t al = static_cast<std::size_t>(alignment);
  if (size > 0xFFFFFFFFu || al > 0xFFFFFFFFu) return nullptr;
  if (mem::AllocatorInterface* a = Allocator())
    return a->AllocateAlignedPlain(static_cast<u32>(size), static_cast<u32>(al));
  if (!mem::GlobalServicesReleased()) return nullptr;
  return std::aligned_alloc(al, (size + al - 1) / al * al);
}

void Delete(void* block) {
  if (!block) return;
  if (mem::AllocatorInterface* a = mem::GetGlobalAllocator()) a->Free(block);
}

void DeleteAligned(void* block) {
  if (!block) return;
  if (mem::AllocatorInterface* a = mem::GetGlobalAllocator()) a->FreeAligned(block);
}

}  // namespace

void* operator new(std::size_t size) { return New(size); }
void* operator new[](std::size_t size) { return New(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return New(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return New(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return NewAligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return NewAligned(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return NewAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return NewAligned(size, alignment);
}

void operator delete(void* block) noexcept { Delete(block); }
void operator delete[](void* block) noexcept { Delete(block); }
void operator delete(void* block, std::size_t) noexcept { Delete(block); }
void operator delete[](void* block, std::size_t) noexcept { Delete(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Delete(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Delete(block); }
void operator delete(void* block, std::align_val_t) noexcept { DeleteAligned(block); }
void operator delete[](void* block, std::align_val_t) noexcept { DeleteAligned(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { DeleteAligned(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { DeleteAligned(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { DeleteAligned(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { DeleteAligned(block); }

namespace mem {

void* AllocatorAlloc(u32 size, u32 alignment, u32, u32, const char* file, s32 line) {
  mem::AllocatorInterface* a = Allocator();
  return a ? a->AllocateAligned(size, alignment, file, line, 0) : nullptr;
}

void AllocatorFree(void* block, ...) { DeleteAligned(block); }

void* AllocatorRealloc(void* block, u32 size, u32 alignment) {
  mem::AllocatorInterface* a = Allocator();
  return a ? a->ReallocateAlignedPlain(block, size, alignment) : nullptr;
}

}  // namespace mem
