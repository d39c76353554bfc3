// Base for objects that must never come from the engine's own allocator (the
// allocator itself and the diagnostic services beside it): their storage comes
// from the C library's heap.
#pragma once

#include <cstddef>
#include <cstdlib>

namespace mem {

struct CHeapObject {
  // Answers null when the C heap is exhausted; the new-expression then skips the constructor.
  static void* operator new(std::size_t size) noexcept { return std::malloc(size); }
  static void* operator new(std::size_t, void* memory) noexcept { return memory; }
  static void operator delete(void* object) noexcept { std::free(object); }
  static void operator delete(void*, void*) noexcept {}
};

}  // namespace mem
