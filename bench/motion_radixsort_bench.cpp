// The broad phase's pair-list sort: the eight radix passes over 100,000 pair records
// (key = second id x 2^32 + first id, payload the pair's index) with the caller's
// temporary array, beside std::sort of the same records by key in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "motion/runtime/radixsort.h"

namespace {

constexpr u32 kPairRecords = 100000;

// Pairs among 20,000 bodies, first id below second id, in the order a tree walk finds them.
std::vector<Motion::RadixSortRecord> PairRecords() {
  std::mt19937 random(226);
  std::uniform_int_distribution<u32> body(0, 19999);
  std::vector<Motion::RadixSortRecord> records(kPairRecords);
  for (u32 i = 0; i < kPairRecords; ++i) {
    u32 first = body(random);
    u32 second = body(random);
    if (first > second) std::swap(first, second);
    records[i] = {i, static_cast<u64>(second) << 32 | first};
  }
  return records;
}

void BM_MotionRadixPasses(benchmark::State& state) {
  const std::vector<Motion::RadixSortRecord> source = PairRecords();
  std::vector<Motion::RadixSortRecord> records(source.size());
  std::vector<Motion::RadixSortRecord> temporary(source.size());
  for (auto _ : state) {
    state.PauseTiming();
    records = source;
    state.ResumeTiming();
    Motion::RadixSort(records.data(), kPairRecords, temporary.data());
    benchmark::DoNotOptimize(records.data());
  }
  state.SetItemsProcessed(state.iterations() * kPairRecords);
}
BENCHMARK(BM_MotionRadixPasses);

void BM_MotionRadixStdSort(benchmark::State& state) {
  const std::vector<Motion::RadixSortRecord> source = PairRecords();
  std::vector<Motion::RadixSortRecord> records(source.size());
  for (auto _ : state) {
    state.PauseTiming();
    records = source;
    state.ResumeTiming();
    std::sort(records.begin(), records.end(),
              [](const Motion::RadixSortRecord& a, const Motion::RadixSortRecord& b) { return a.key < b.key; });
    benchmark::DoNotOptimize(records.data());
  }
  state.SetItemsProcessed(state.iterations() * kPairRecords);
}
BENCHMARK(BM_MotionRadixStdSort);

}  // namespace
