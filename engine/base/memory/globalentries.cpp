// The program's operator new and delete and the plain allocation entry points,
// all over the registered allocator service. operator new answers null when no
// memory is left; it never throws (the program is built with -fcheck-new).
#include <cstdlib>
#include <new>

#include "engine/base/memory/firststaticinitialiser.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/memory/globalservices.h"
#include "keel/memory/arena.h"

// Linked in by name (see engine/base/CMakeLists.txt) so that every program using
// the engine base gets this operator new and the first static initialiser.
extern "C" {
int qex_engine_global_allocator_anchor = 0;
}

namespace {

// The allocator; an allocation that comes before the static initialisers (from a
// shared library's own start-up) brings the services up first.
mem::AllocatorInterface* ReadyAllocator() {
  mem::AllocatorInterface* a = mem::GetGlobalAllocator();
  if (!a && !mem::GlobalServicesReleased()) {
    app::FirstStaticInitialiser::Run();
    a = mem::GetGlobalAllocator();
  }
  return a;
}

// Without an allocator the C library's heap serves: after the services are released (late
// exit code), and when they could not be created at all, so that shared libraries that
// allocate in their own start-up (before main) still start and main reports the failure.
bool HeapServes() { return mem::GlobalServicesReleased() || app::FirstStaticInitialiser::StartUpFailure(); }

// The alignment every operator new block has on this platform; the general
// back end's plain blocks are aligned to 8 only, so the aligned operations serve.
constexpr u32 kNewAlignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

void* New(std::size_t size) {
  // The language requires a distinct block for size 0; sizes beyond 32 bits cannot be served.
  if (size == 0) size = 1;
  if (size > 0xFFFFFFFFu) return nullptr;
  if (mem::AllocatorInterface* a = ReadyAllocator()) return a->AllocateAlignedPlain(static_cast<u32>(size), kNewAlignment);
  return HeapServes() ? std::malloc(size) : nullptr;
}

void* NewAligned(std::size_t size, std::align_val_t alignment) {
  if (size == 0) size = 1;
  std::size_t al = static_cast<std::size_t>(alignment);
  if (al < kNewAlignment) al = kNewAlignment;
  if (size > 0xFFFFFFFFu || al > 0xFFFFFFFFu) return nullptr;
  if (mem::AllocatorInterface* a = ReadyAllocator())
    return a->AllocateAlignedPlain(static_cast<u32>(size), static_cast<u32>(al));
  if (!HeapServes()) return nullptr;
  return std::aligned_alloc(al, (size + al - 1) / al * al);
}

// Without an allocator, a block in the arena went with it and is left alone; a block
// from outside it came from the C library's heap.
void ReleaseLate(void* block) {
  if (!Keel::Arena::Contains(block)) std::free(block);
}

// Every block of operator new and of the plain entry points comes from the aligned operations.
void Delete(void* block) {
  if (!block) return;
  if (mem::AllocatorInterface* a = mem::GetGlobalAllocator())
    a->FreeAligned(block);
  else
    ReleaseLate(block);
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
void operator delete(void* block, std::align_val_t) noexcept { Delete(block); }
void operator delete[](void* block, std::align_val_t) noexcept { Delete(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { Delete(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { Delete(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { Delete(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { Delete(block); }

namespace mem {

void* AllocatorAlloc(u32 size, u32 alignment, u32, u32, const char* file, s32 line) {
  mem::AllocatorInterface* a = ReadyAllocator();
  return a ? a->AllocateAligned(size, alignment, file, line, 0) : nullptr;
}

void AllocatorFree(void* block, ...) { Delete(block); }

void* AllocatorRealloc(void* block, u32 size, u32 alignment) {
  mem::AllocatorInterface* a = ReadyAllocator();
  return a ? a->ReallocateAlignedPlain(block, size, alignment) : nullptr;
}

}  // namespace mem
