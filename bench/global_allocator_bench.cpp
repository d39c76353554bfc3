// The engine allocator service, the program's operator new and the temporary
// pool against the C library's malloc on the same mixes, with 1, 2, 4, ... threads up
// to as many as the process has processors (bench/threadcounts.h). Items per second count
// every thread's steps: with one shared lock, several threads should get through at least
// as many steps as one.
#include <benchmark/benchmark.h>

#include <new>

#include "allocation_mixes.h"
#include "bench/threadcounts.h"
#include "engine/base/memory/globalservices.h"

namespace {

using bench::CHeap;
using bench::Live64;
using bench::RandomSmall;
using bench::RandomUniform;
using bench::ReallocGrowth;

struct EngineHeap {
  static void* Alloc(u32 size) { return mem::GetGlobalAllocator()->AllocatePlain(size); }
  static void* Realloc(void* p, u32 size) { return mem::GetGlobalAllocator()->ReallocatePlain(p, size); }
  static void Free(void* p) { mem::GetGlobalAllocator()->Free(p); }
};

// The program's operator new and delete (the engine's, linked in with the engine base).
struct NewHeap {
  static void* Alloc(u32 size) { return ::operator new(size); }
  static void Free(void* p) { ::operator delete(p); }
};

// A frame of 32 temporary blocks of 16-512 bytes, freed in stack order.
template <class Alloc, class Free>
void Frame32(benchmark::State& state, Alloc alloc, Free free) {
  const std::vector<u32> sizes = bench::MakeSizes(bench::Sizes::Uniform16To512, 7);
  void* blocks[32];
  size_t n = 0;
  for (auto _ : state) {
    for (u32 i = 0; i < 32; ++i) blocks[i] = alloc(sizes[(n + i) & (sizes.size() - 1)]);
    benchmark::DoNotOptimize(blocks);
    for (u32 i = 32; i-- > 0;) free(blocks[i]);
    n += 32;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 32);
}

void TempFrame32_Temp(benchmark::State& state) {
  mem::AllocatorInterface* a = mem::GetGlobalAllocator();
  Frame32(state, [a](u32 s) { return a->AllocateTempPlain(s); }, [a](void* p) { a->FreeTemp(p); });
}
void TempFrame32_CHeap(benchmark::State& state) { Frame32(state, &CHeap::Alloc, &CHeap::Free); }

#define QEX_THREADS ->Apply(qexbench::UpToCoreThreads)->UseRealTime()

BENCHMARK_TEMPLATE(Live64, EngineHeap) QEX_THREADS;
BENCHMARK_TEMPLATE(Live64, NewHeap) QEX_THREADS;
BENCHMARK_TEMPLATE(Live64, CHeap) QEX_THREADS;
BENCHMARK_TEMPLATE(RandomUniform, EngineHeap) QEX_THREADS;
BENCHMARK_TEMPLATE(RandomUniform, NewHeap) QEX_THREADS;
BENCHMARK_TEMPLATE(RandomUniform, CHeap) QEX_THREADS;
BENCHMARK_TEMPLATE(RandomSmall, EngineHeap) QEX_THREADS;
BENCHMARK_TEMPLATE(RandomSmall, NewHeap) QEX_THREADS;
BENCHMARK_TEMPLATE(RandomSmall, CHeap) QEX_THREADS;
BENCHMARK_TEMPLATE(ReallocGrowth, EngineHeap)->Apply(qexbench::UpToCoreThreads)->UseRealTime();
BENCHMARK_TEMPLATE(ReallocGrowth, CHeap)->Apply(qexbench::UpToCoreThreads)->UseRealTime();
BENCHMARK(TempFrame32_Temp);
BENCHMARK(TempFrame32_CHeap);

}  // namespace
