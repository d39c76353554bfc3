// Base for objects that must never come from the engine's own allocator (the
// allocator itself and the diagnostic services beside it): their storage comes
// from the plain run-time heap in the engine arena.
#pragma once

#include <cstddef>

#include "engine/base/memory/backend_crt.h"

namespace mem {

struct CHeapObject {
  static constexpr u32 kAlignment = 16;

  // Answers null when the heap is exhausted; the new-expression then skips the constructor.
  // Blocks are aligned as operator new's are (16 bytes); the plain heap alone gives 8.
  static void* operator new(std::size_t size) noexcept {
    return size <= 0xFFFFFFFFu ? crt::AlignedMalloc(static_cast<u32>(size), kAlignment) : nullptr;
  }
  static void* operator new(std::size_t, void* memory) noexcept { return memory; }
  static void operator delete(void* object) noexcept { crt::AlignedFree(object); }
  static void operator delete(void*, void*) noexcept {}
};

}  // namespace mem
