// The depth-sorted lists' record sort (radix from 60 records) beside std::sort of the same
// records by key.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "contrib/rx3/sources/renderlists/rx3_sortedrenderlist.h"
#include "engine/base/memory/globalservices.h"

namespace {

// Keys as view depths give them: float bits of depths up to 2000, shifted right by 3.
std::vector<RX3_SortRecord> SortBenchRecords() {
  std::mt19937 random(3);
  std::uniform_real_distribution<f32> depth(0.5f, 2000.0f);
  std::vector<RX3_SortRecord> records(2000);
  for (u32 i = 0; i < records.size(); ++i) {
    const f32 d = depth(random);
    u32 bits;
    static_assert(sizeof(bits) == sizeof(d));
    __builtin_memcpy(&bits, &d, sizeof(bits));
    records[i] = {{0.0f, 0.0f, d}, bits >> 3, nullptr};
  }
  return records;
}

void BM_RX3SortRecords(benchmark::State& state) {
  const std::vector<RX3_SortRecord> source = SortBenchRecords();
  std::vector<RX3_SortRecord> work;
  for (auto _ : state) {
    work = source;
    RX3_SortRecords(work.data(), static_cast<u32>(work.size()));
    benchmark::DoNotOptimize(work.data());
  }
}
BENCHMARK(BM_RX3SortRecords);

void BM_RX3SortRecordsStdSort(benchmark::State& state) {
  const std::vector<RX3_SortRecord> source = SortBenchRecords();
  std::vector<RX3_SortRecord> work;
  for (auto _ : state) {
    work = source;
    std::sort(work.begin(), work.end(), [](const RX3_SortRecord& a, const RX3_SortRecord& b) { return a.key < b.key; });
    benchmark::DoNotOptimize(work.data());
  }
}
BENCHMARK(BM_RX3SortRecordsStdSort);

}  // namespace
