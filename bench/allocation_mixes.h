// The allocation mixes every heap benchmark runs, each beside the C library's
// malloc in the same run:
// - Live64: 4,096 live 64-byte blocks, one freed and allocated again per step in
//   scattered order;
// - RandomUniform: 4,096 live blocks of 16-512 bytes, uniformly;
// - RandomSmall: 4,096 live blocks, seven requests in eight of 16-128 bytes, the
//   rest 129-512 (the engine's usual traffic);
// - ReallocGrowth: a block grown from 16 bytes to 8 KiB by doubling.
// Heap provides static Alloc and Free (and Realloc for ReallocGrowth). Every
// benchmark counts one item per step, so items per second compare across
// thread counts.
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

constexpr size_t kLive = 4096;

enum class Sizes { Fixed64, Uniform16To512, Small16To128 };

inline std::vector<u32> MakeSizes(Sizes kind, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<u32> sizes(1 << 16);
  for (u32& s : sizes) {
    switch (kind) {
      case Sizes::Fixed64: s = 64; break;
      case Sizes::Uniform16To512: s = 16 + rng() % 497; break;
      case Sizes::Small16To128: s = rng() % 8 != 0 ? 16 + rng() % 113 : 129 + rng() % 384; break;
    }
  }
  return sizes;
}

// kLive blocks stay allocated; each step frees one (in scattered order) and
// allocates a block of the next size in its place.
template <class Heap, Sizes kKind>
void LiveMix(benchmark::State& state) {
  const std::vector<u32> sizes = MakeSizes(kKind, static_cast<unsigned>(state.thread_index()) + 1);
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
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

template <class Heap>
void Live64(benchmark::State& state) {
  LiveMix<Heap, Sizes::Fixed64>(state);
}
template <class Heap>
void RandomUniform(benchmark::State& state) {
  LiveMix<Heap, Sizes::Uniform16To512>(state);
}
template <class Heap>
void RandomSmall(benchmark::State& state) {
  LiveMix<Heap, Sizes::Small16To128>(state);
}

template <class Heap>
void ReallocGrowth(benchmark::State& state) {
  for (auto _ : state) {
    void* p = Heap::Alloc(16);
    for (u32 size = 32; size <= 8192; size *= 2) p = Heap::Realloc(p, size);
    benchmark::DoNotOptimize(p);
    Heap::Free(p);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

}  // namespace bench
