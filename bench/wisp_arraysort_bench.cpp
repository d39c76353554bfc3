// The UI player's Array sort (Array.prototype.sort called as a native, as a movie calls it)
// beside std::stable_sort ordering the same values with the same comparisons (the sort's
// default rule, ArraySort::CompareValues): 10,000 numbers under NUMERIC and 10,000 texts.
// Each iteration restores the unsorted elements first, outside the timing; the Array side
// also copies the elements out and writes the moved ones back, as every sort does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "bench/wisp_benchheap.h"
#include "engine/base/memory/globalservices.h"
#include "wisp/classes/arraysort.h"
#include "wisp/core/scriptobject.h"
#include "wisp/runtime/memory.h"
#include "wisp/script/player.h"

namespace {

using wispbench::BenchAllocate;
using wispbench::BenchFree;

constexpr u32 kElements = 10000;

// A player with an Array of the values; the unsorted values kept beside it.
struct SortBench {
  Wisp::HostHooks saved = Wisp::g_HostHooks;
  Wisp::Context context;
  std::unique_ptr<Wisp::Player> player;
  std::vector<Wisp::Value> values;
  Wisp::ScriptObject* array = nullptr;
  Wisp::Value sort;

  explicit SortBench(bool texts) {
    Wisp::g_HostHooks.allocate = &BenchAllocate;
    Wisp::g_HostHooks.free = &BenchFree;
    player = std::make_unique<Wisp::Player>(&context);
    values.resize(kElements);
    u32 seed = 12345;
    for (Wisp::Value& v : values) {
      seed = seed * 1103515245u + 12345u;
      const u32 r = (seed >> 8) % 1000000u;
      if (texts)
        v.SetString(&context, ("item" + std::to_string(r)).c_str());
      else
        v.SetNumber(&context, r * 0.25);
    }
    array = player->CreateArray();
    Restore();
    Wisp::ScriptObject* arrayClass = player->GlobalObject()->FindMemberByText("Array")->value.AsObject();
    Wisp::ScriptObject* prototype = arrayClass->FindMemberByText("prototype")->value.AsObject();
    sort.Assign(&context, prototype->FindMemberByText("sort")->value);
  }
  ~SortBench() {
    sort.Release(&context);
    if (array) array->Release();
    for (Wisp::Value& v : values) v.Release(&context);
    player.reset();
    Wisp::g_HostHooks = saved;
  }
  void Restore() {
    for (u32 i = 0; i < kElements; ++i) {
      Wisp::Value copy;
      copy.Assign(&context, values[i]);
      Wisp::InternedName* name = player->InternIndex(static_cast<s32>(i));
      array->SetMember(name, copy, false, 0, 0);
      Wisp::InternedName::Release(name);
      copy.Release(&context);
    }
  }
};

void ArraySortRun(benchmark::State& state, bool texts, u32 flags) {
  SortBench bench(texts);
  Wisp::Value flagValue;
  flagValue.SetNumber(&bench.context, flags);
  for (auto _ : state) {
    state.PauseTiming();
    bench.Restore();
    state.ResumeTiming();
    Wisp::Value result;
    bench.player->CallValue(bench.array, bench.sort, &flagValue, 1, result);
    benchmark::DoNotOptimize(result.word);
    result.Release(&bench.context);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kElements);
}

void StableSortRun(benchmark::State& state, bool texts, u32 flags) {
  SortBench bench(texts);
  Wisp::ArraySort rule(*bench.player, nullptr, {}, flags, false);
  std::vector<u32> order(kElements);
  for (auto _ : state) {
    state.PauseTiming();
    std::iota(order.begin(), order.end(), 0u);
    state.ResumeTiming();
    std::stable_sort(order.begin(), order.end(), [&](u32 a, u32 b) {
      return rule.CompareValues(bench.values[a], bench.values[b], -1, -1) < 0;
    });
    benchmark::DoNotOptimize(order.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kElements);
}

void BM_WispArraySortNumbers(benchmark::State& state) { ArraySortRun(state, false, Wisp::ArraySort::kNumeric); }
void BM_StdStableSortWispNumbers(benchmark::State& state) { StableSortRun(state, false, Wisp::ArraySort::kNumeric); }
void BM_WispArraySortTexts(benchmark::State& state) { ArraySortRun(state, true, 0); }
void BM_StdStableSortWispTexts(benchmark::State& state) { StableSortRun(state, true, 0); }

}  // namespace

BENCHMARK(BM_WispArraySortNumbers);
BENCHMARK(BM_StdStableSortWispNumbers);
BENCHMARK(BM_WispArraySortTexts);
BENCHMARK(BM_StdStableSortWispTexts);
