// Objects of the stand-in live in the C heap: they may be made while the core
// library starts, before the program's operator new can serve anything.
#pragma once

#include <cstdlib>

namespace pinput {

struct CHeapObject {
  // Null when the C heap is out of memory; the new-expression then yields null.
  static void* operator new(std::size_t size) noexcept { return std::malloc(size); }
  static void operator delete(void* p) { std::free(p); }
};

}  // namespace pinput
