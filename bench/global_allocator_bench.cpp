// The engine allocator service against the C library's malloc on the same mixes:
// fixed 64-byte blocks, random 16-512 byte blocks with 4096 live, realloc growth.
#include <benchmark/benchmark.h>

#include "allocation_mixes.h"
#include "engine/base/memory/globalservices.h"

namespace {

using bench::CHeap;
using bench::Fixed64;
using bench::Random16To512;
using bench::ReallocGrowth;

struct EngineHeap {
  static void* Alloc(u32 size) { return mem::GetGlobalAllocator()->AllocatePlain(size); }
  static void* Realloc(void* p, u32 size) { return mem::GetGlobalAllocator()->ReallocatePlain(p, size); }
  static void Free(void* p) { mem::GetGlobalAllocator()->Free(p); }
};

BENCHMARK_TEMPLATE(Fixed64, EngineHeap)->Threads(1)->Threads(4);
BENCHMARK_TEMPLATE(Fixed64, CHeap)->Threads(1)->Threads(4);
BENCHMARK_TEMPLATE(Random16To512, EngineHeap)->Threads(1)->Threads(4);
BENCHMARK_TEMPLATE(Random16To512, CHeap)->Threads(1)->Threads(4);
BENCHMARK_TEMPLATE(ReallocGrowth, EngineHeap)->Threads(1)->Threads(4);
BENCHMARK_TEMPLATE(ReallocGrowth, CHeap)->Threads(1)->Threads(4);

}  // namespace
