// The library's dlmalloc heap and fixed-size allocator against the C library's
// malloc on the same mixes, one thread. The fixed-size allocator serves only
// the mix of its own block size.
#include <benchmark/benchmark.h>

#include "allocation_mixes.h"
#include "keel/core/initializer.h"
#include "keel/memory/memallocdl283.h"
#include "keel/memory/memallocfixed.h"
#include "keel/memory/dlheap.h"
#include "keel/memory/memsyspage.h"

namespace {

using bench::CHeap;
using bench::Live64;
using bench::RandomSmall;
using bench::RandomUniform;
using bench::ReallocGrowth;

// The library runs for the whole benchmark program.
struct Library {
  Library() { KeelStartUp(); }
  ~Library() { KeelShutdown(); }
};
Library& Started() {
  static Library library;
  return library;
}

struct DlHeap {
  static Keel::MemAllocDL283& Get() {
    Started();
    static Keel::MemAllocDL283 heap;
    return heap;
  }
  static void* Alloc(u32 size) { return Get().Allocate(size); }
  static void* Realloc(void* p, u32 size) { return Get().Reallocate(p, size); }
  static void Free(void* p) { Get().Free(p); }
};

// The same heap algorithm without the allocator's lock and page marker.
struct BareDlHeap {
  static Keel::DlHeap& Get() {
    static Keel::DlArenaSystem system;
    static Keel::DlHeap* heap = [] {
      static Keel::DlHeap h;
      Keel::DlHeapParams params;
      params.checks = false;
      h.Init(params, &system);
      return &h;
    }();
    return *heap;
  }
  static void* Alloc(u32 size) { return Get().Malloc(size); }
  static void* Realloc(void* p, u32 size) { return Get().Realloc(p, size); }
  static void Free(void* p) { Get().Free(p); }
};

// One block size for every request of the mix it serves.
template <u32 BlockSize>
struct FixedHeap {
  static Keel::MemAllocFixed& Get() {
    Started();
    static Keel::MemAllocFixed fixed(BlockSize, 8, KEEL_GOBJ(MemSysPage));
    return fixed;
  }
  static void* Alloc(u32 size) { return Get().Allocate(size); }
  static void* Realloc(void* p, u32 size) { return Get().Reallocate(p, size); }
  static void Free(void* p) { Get().Free(p); }
};

BENCHMARK_TEMPLATE(Live64, DlHeap);
BENCHMARK_TEMPLATE(Live64, BareDlHeap);
BENCHMARK_TEMPLATE(Live64, FixedHeap<64>);
BENCHMARK_TEMPLATE(Live64, CHeap);
BENCHMARK_TEMPLATE(RandomUniform, DlHeap);
BENCHMARK_TEMPLATE(RandomUniform, BareDlHeap);
BENCHMARK_TEMPLATE(RandomUniform, CHeap);
BENCHMARK_TEMPLATE(RandomSmall, DlHeap);
BENCHMARK_TEMPLATE(RandomSmall, BareDlHeap);
BENCHMARK_TEMPLATE(RandomSmall, CHeap);
BENCHMARK_TEMPLATE(ReallocGrowth, DlHeap);
BENCHMARK_TEMPLATE(ReallocGrowth, BareDlHeap);
BENCHMARK_TEMPLATE(ReallocGrowth, CHeap);

}  // namespace
