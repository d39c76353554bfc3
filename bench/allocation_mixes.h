// The allocation mixes every heap benchmark runs: fixed 64-byte blocks, random
// 16-512 byte blocks with 4096 live, and realloc growth. Heap provides static
// Alloc, Realloc and Free.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "keel/core/types.h"

namespace bench {

// The C library's heap, the reference of every comparison.
struct CHeap {
  static void* Alloc(u32 size) { return std::malloc(size); }
  static void* Realloc(void* p, u32 size) { return std::realloc(p, size); }
  static void Free(void* p) { std::free(p); }
};

template <class Heap>
void Fixed64(benchmark::State& state) {
  for (auto _ : state) {
    void* p = Heap::Alloc(64);
    benchmark::DoNotOptimize(p);
    Heap::Free(p);
  }
}

template <class Heap>
void Random16To512(benchmark::State& state) {
  constexpr size_t kLive = 4096;
  std::mt19937 rng(static_cast<unsigned>(state.thread_index()) + 1);
  std::vector<u32> sizes(1 << 16);
  for (u32& s : sizes) s = 16 + rng() % 497;
  std::vector<void*> live(kLive, nullptr);
  for (size_t i = 0; i < kLive; ++i) live[i] = Heap::Alloc(sizes[i]);
  size_t n = 0;
  for (auto _ : state) {
    const size_t slot = (n * 2654435761u) % kLive;
    Heap::Free(live[slot]);
    live[slot] = Heap::Alloc(sizes[n & (sizes.size() - 1)]);
    benchmark::DoNotOptimize(live[slot]);
    ++n;
  }
  for (void* p : live) Heap::Free(p);
}

template <class Heap>
void ReallocGrowth(benchmark::State& state) {
  for (auto _ : state) {
    void* p = Heap::Alloc(16);
    for (u32 size = 32; size <= 8192; size *= 2) p = Heap::Realloc(p, size);
    benchmark::DoNotOptimize(p);
    Heap::Free(p);
  }
}

}  // namespace bench
