// The UI player's text-keyed hash table beside std::unordered_map<std::string> on the same
// 100,000 keys: each iteration inserts every key into an empty table, finds every key and
// removes every key. The player table's nodes and buckets come from a context's pools and
// heap, as in the player.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "bench/wisp_benchheap.h"
#include "engine/base/memory/globalservices.h"
#include "wisp/runtime/fixedpool.h"
#include "wisp/runtime/hashtable.h"
#include "wisp/runtime/memory.h"

namespace {

using wispbench::BenchAllocate;
using wispbench::BenchFree;

constexpr u32 kKeyCount = 100000;
// Serves as both the size and the alignment of a chunk, and is the size given to the host hooks,
// so the three stay equal.
constexpr u32 kChunkSize = 0x10000;

// Built on first use and kept for the whole process, so both benchmarks see the same keys and the
// text pointers handed to the player table stay valid.
const std::vector<std::string>& Keys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> made;
    made.reserve(kKeyCount);
    // 1000003 is prime and larger than kKeyCount, so no two keys are equal. Index 127 gives
    // 1005713 % 1000003, hence "member5710". The product stays below 2^32.
    for (u32 i = 0; i < kKeyCount; ++i) made.push_back("member" + std::to_string(i * 7919u % 1000003u));
    return made;
  }();
  return keys;
}

void* BenchChunk(Wisp::HeapOwner*) { return mem::GetGlobalAllocator()->AllocateAlignedPlain(kChunkSize, kChunkSize); }
void BenchChunkFree(void* chunk, Wisp::HeapOwner*) { mem::GetGlobalAllocator()->FreeAligned(chunk); }

void BM_WispHashTableTextKeys(benchmark::State& state) {
  // The hooks and the chunk registry are global: both are swapped for this run and put back at the
  // end, the registry first.
  const Wisp::HostHooks saved = Wisp::g_HostHooks;
  Wisp::g_HostHooks = Wisp::HostHooks{&BenchAllocate, &BenchFree, kChunkSize, &BenchChunk, &BenchChunkFree};
  Wisp::ChunkRegistry registry;
  registry.Init();
  Wisp::ChunkRegistry* savedRegistry = Wisp::g_ChunkRegistry.exchange(&registry);
  {
    // The inner scope destroys the context and pools while the registry and hooks they were made
    // under are still installed.
    Wisp::HeapOwner owner;
    Wisp::HandlePoolSet pools(&owner);
    owner.pools = &pools;
    Wisp::Context context;
    context.Bind(nullptr, &pools);
    const std::vector<std::string>& keys = Keys();
    for (auto _ : state) {
      // A new table per iteration starts empty, and its construction and destruction are part of
      // the measured time.
      Wisp::TextHashTable table(&context, 13);
      for (u32 i = 0; i < kKeyCount; ++i) table.Set(reinterpret_cast<Wisp::HashTable::Word>(keys[i].c_str()), i);
      // Summing the values found keeps the lookups from being discarded; a key that was missed
      // would add 0.
      Wisp::HashTable::Word sum = 0;
      for (const std::string& key : keys) {
        Wisp::HashTable::Word value = 0;
        table.Find(reinterpret_cast<Wisp::HashTable::Word>(key.c_str()), &value);
        sum += value;
      }
      for (const std::string& key : keys) table.Remove(reinterpret_cast<Wisp::HashTable::Word>(key.c_str()));
      benchmark::DoNotOptimize(sum);
    }
    // Cleared before pools is destroyed at the end of the scope, so the owner is not left with a
    // dangling pointer.
    owner.pools = nullptr;
  }
  Wisp::g_ChunkRegistry.store(savedRegistry);
  registry.Destroy();
  Wisp::g_HostHooks = saved;
  // Three operations per key, so 300,000 items per iteration.
  state.SetItemsProcessed(state.iterations() * kKeyCount * 3);
}

void BM_StdUnorderedMapTextKeys(benchmark::State& state) {
  const std::vector<std::string>& keys = Keys();
  for (auto _ : state) {
    std::unordered_map<std::string, u32> table;
    // Each node holds its own copy of the key and comes from the default allocator, not from the
    // hooks above.
    for (u32 i = 0; i < kKeyCount; ++i) table.emplace(keys[i], i);
    // The values add up to 4,999,950,000, which does not fit 32 bits.
    u64 sum = 0;
    for (const std::string& key : keys) {
      auto found = table.find(key);
      if (found != table.end()) sum += found->second;
    }
    for (const std::string& key : keys) table.erase(key);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kKeyCount * 3);
}

}  // namespace

BENCHMARK(BM_WispHashTableTextKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdUnorderedMapTextKeys)->Unit(benchmark::kMillisecond);
