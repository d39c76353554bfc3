// IntHashMap beside std::unordered_map<u32, u32>: inserting and finding random keys in a table of
// 2^20 slots filled to three quarters (786,432 keys), both sized for the keys up front; and
// inserting, finding and removing 100,000 random keys in maps that start small and grow.
#include <benchmark/benchmark.h>

#include <random>
#include <unordered_map>
#include <vector>

#include "engine/base/containers/inthashmap.h"

namespace {

constexpr u32 kBits = 20;
constexpr u32 kKeys = (1u << kBits) / 4 * 3;

// Distinct non-zero random keys, and as many other keys that are not among them.
struct Keys {
  std::vector<u32> present;
  std::vector<u32> absent;
  Keys() {
    std::mt19937 rng(1234);
    IntHashMap seen;
    seen.Init(kBits + 2, 0);
    while (present.size() < kKeys || absent.size() < kKeys) {
      const u32 key = rng();
      if (key == 0 || seen.FindIndex(key) >= 0) continue;
      seen.Insert(key, 0);
      (present.size() < kKeys ? present : absent).push_back(key);
    }
  }
};

const Keys& TheKeys() {
  static const Keys keys;
  return keys;
}

void BM_IntHashMapInsert(benchmark::State& state) {
  const Keys& keys = TheKeys();
  for (auto _ : state) {
    // A new map each step, as the reference builds one: both allocate and free their table.
    IntHashMap map;
    map.Init(kBits, 0);
    for (u32 key : keys.present) map.Insert(key, key);
    benchmark::DoNotOptimize(map.Count());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kKeys);
}

void BM_UnorderedMapInsert(benchmark::State& state) {
  const Keys& keys = TheKeys();
  for (auto _ : state) {
    std::unordered_map<u32, u32> map;
    map.reserve(kKeys);
    for (u32 key : keys.present) map[key] = key;
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kKeys);
}

// state.range(0): 1 looks up the stored keys, 0 keys that are not stored.
void BM_IntHashMapFind(benchmark::State& state) {
  const Keys& keys = TheKeys();
  const std::vector<u32>& probe = state.range(0) ? keys.present : keys.absent;
  IntHashMap map;
  map.Init(kBits, 0);
  for (u32 key : keys.present) map.Insert(key, key);
  for (auto _ : state) {
    u64 sum = 0;
    for (u32 key : probe) sum += static_cast<u32>(map.FindIndex(key));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kKeys);
}

void BM_UnorderedMapFind(benchmark::State& state) {
  const Keys& keys = TheKeys();
  const std::vector<u32>& probe = state.range(0) ? keys.present : keys.absent;
  std::unordered_map<u32, u32> map;
  map.reserve(kKeys);
  for (u32 key : keys.present) map[key] = key;
  for (auto _ : state) {
    u64 sum = 0;
    for (u32 key : probe) {
      const auto it = map.find(key);
      sum += it == map.end() ? 0xFFFFFFFFu : it->second;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kKeys);
}

constexpr u32 kGrowingKeys = 100000;

// state.range(0): 0 inserts, 1 inserts and finds, 2 inserts, finds and removes.
void BM_IntHashMapGrowing(benchmark::State& state) {
  const std::vector<u32>& keys = TheKeys().present;
  for (auto _ : state) {
    IntHashMap map;
    map.Init();
    for (u32 i = 0; i < kGrowingKeys; ++i) map.Insert(keys[i], i);
    u64 sum = 0;
    if (state.range(0) >= 1)
      for (u32 i = 0; i < kGrowingKeys; ++i) sum += *map.Get(keys[i]);
    if (state.range(0) >= 2)
      for (u32 i = 0; i < kGrowingKeys; ++i) sum += map.Remove(keys[i]);
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(map.Count());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kGrowingKeys);
}

void BM_UnorderedMapGrowing(benchmark::State& state) {
  const std::vector<u32>& keys = TheKeys().present;
  for (auto _ : state) {
    std::unordered_map<u32, u32> map;
    for (u32 i = 0; i < kGrowingKeys; ++i) map[keys[i]] = i;
    u64 sum = 0;
    if (state.range(0) >= 1)
      for (u32 i = 0; i < kGrowingKeys; ++i) sum += map.find(keys[i])->second;
    if (state.range(0) >= 2)
      for (u32 i = 0; i < kGrowingKeys; ++i) sum += map.erase(keys[i]);
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kGrowingKeys);
}

}  // namespace

BENCHMARK(BM_IntHashMapGrowing)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapGrowing)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntHashMapInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntHashMapFind)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapFind)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
