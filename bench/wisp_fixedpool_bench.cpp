// The UI player's block pools: allocate and free of 48-byte blocks in a mixed pattern
// (4,096 live blocks; each step frees one in scattered order and takes one, and every
// 64th step frees and takes a run of 32 neighbours) through the pool itself and through
// the player heap with an owner, beside the C library's malloc and free and the engine's
// FixedPool128 on the same pattern in the same run.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/allocation_mixes.h"
#include "engine/base/jobs/fixedpool128.h"
#include "engine/base/memory/globalservices.h"
#include "wisp/port/system.h"
#include "wisp/runtime/fixedpool.h"

using bench::CHeap;

namespace {

void* EngineAllocate(u32 size, u32 alignment, Wisp::HeapOwner*, const u32*) {
  return mem::GetGlobalAllocator()->AllocateAlignedPlain(size, alignment);
}
void EngineFree(void* block) { mem::GetGlobalAllocator()->FreeAligned(block); }
void* EngineChunk(Wisp::HeapOwner*) { return mem::GetGlobalAllocator()->AllocateAlignedPlain(0x10000, 0x10000); }
void EngineChunkFree(void* chunk, Wisp::HeapOwner*) { mem::GetGlobalAllocator()->FreeAligned(chunk); }

// The player system with the engine's hooks, as the UI service starts it, and one owner's pools.
struct PlayerPools {
  Wisp::HeapOwner owner;
  Wisp::HandlePoolSet* pools = nullptr;
  PlayerPools() {
    Wisp::ResultCode r;
    Wisp::System::SetPageHooks(0x10000, &EngineChunk, &EngineChunkFree, r);
    Wisp::System::SetMemoryHooks(&EngineAllocate, &EngineFree, r);
    Wisp::System::Initialize(r);
    pools = new Wisp::HandlePoolSet(&owner);
    owner.pools = pools;
  }
};
PlayerPools& Pools() {
  static PlayerPools s_Pools;
  return s_Pools;
}

constexpr u32 kClass48 = Wisp::SmallObjectClass(48);

struct WispFixedPool {
  static void* Alloc(u32 size) { return Pools().pools->Pool(kClass48)->Allocate(size, 0, 0); }
  static void Free(void* p) { Pools().pools->Pool(kClass48)->Free(p); }
};

struct WispHeap {
  static void* Alloc(u32 size) { return Wisp::Heap::Allocate(size, 8, &Pools().owner, 0, 0); }
  static void Free(void* p) { Wisp::Heap::Free(p); }
};

struct EngineFixedPool128 {
  static FixedPool128& Pool() {
    static FixedPool128 s_Pool = [] {
      FixedPool128 pool{};
      pool.Create(8192);
      return pool;
    }();
    return s_Pool;
  }
  static void* Alloc(u32) { return Pool().Allocate(); }
  static void Free(void* p) { Pool().Release(p); }
};

template <class Heap>
void Mixed48(benchmark::State& state) {
  constexpr u32 kSize = 48;
  std::vector<void*> live(bench::kLive, nullptr);
  for (void*& p : live) p = Heap::Alloc(kSize);
  size_t n = 0;
  int64_t items = 0;
  for (auto _ : state) {
    const size_t slot = (n * 2654435761u) % bench::kLive;
    Heap::Free(live[slot]);
    live[slot] = Heap::Alloc(kSize);
    benchmark::DoNotOptimize(live[slot]);
    ++items;
    if ((n & 63) == 63) {
      const size_t run = (slot / 32) * 32;
      for (size_t i = run; i < run + 32; ++i) Heap::Free(live[i]);
      for (size_t i = run; i < run + 32; ++i) live[i] = Heap::Alloc(kSize);
      items += 32;
    }
    ++n;
  }
  for (void* p : live) Heap::Free(p);
  state.SetItemsProcessed(items);
}

}  // namespace

BENCHMARK_TEMPLATE(Mixed48, WispFixedPool);
BENCHMARK_TEMPLATE(Mixed48, WispHeap);
BENCHMARK_TEMPLATE(Mixed48, EngineFixedPool128);
BENCHMARK_TEMPLATE(Mixed48, CHeap);
