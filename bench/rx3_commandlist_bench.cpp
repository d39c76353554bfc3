// A frame of the renderer's command lists beside replaying the same recorded calls from a
// flat array. A frame pushes 1,000 records (16, 32 and 48 bytes, to 16 targets, over the
// four viewport lists and the shared one); the renderer then visits the lists being filled
// once (a visitor for one target that has no records queued, as the material sets' purge
// that finds nothing does: the program's visitors all look at one target's records), swaps
// its buffers and executes the five lists as the render thread does. The reference appends the
// same records to one flat byte array and calls each record's target on it in order.
// BM_RX3_CommandListExecute times the visit, swap and execution against the replay alone
// (BM_FlatCommandReplay); BM_RX3_CommandListFrame times the pushes too, against the
// appends and the replay (BM_FlatCommandRecordAndReplay). The renderer runs threaded (no
// render thread is started: the benchmark's thread plays both sides), so the swap is the
// real one. Items are records.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/rx3_benchrenderer.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"

namespace {

constexpr u32 kListBenchRecords = 1000;
constexpr u32 kListBenchTargets = 16;

// A target that adds the record's first data word to its sum.
struct ListBenchTarget final : CommandTarget {
  u32 Execute(CommandRecord* record) override {
    u32 value;
    std::memcpy(&value, reinterpret_cast<const u8*>(record) + sizeof(CommandRecord), sizeof(value));
    sum += value;
    return 1;
  }
  u64 sum = 0;
};

// Looks at the records of a target that the frame never addresses.
struct ListBenchMatchNothing final : CommandRecordVisitor {
  explicit ListBenchMatchNothing(const CommandTarget* target) : CommandRecordVisitor(target) {}
  bool Matches(CommandRecord* record, void*) override { return record->length == 0; }
};

// The frame's records, each with the list it goes to.
struct ListBenchFrame {
  explicit ListBenchFrame(ListBenchTarget* targets) {
    for (u32 i = 0; i < kListBenchRecords; ++i) {
      const u16 length = static_cast<u16>(16 * (1 + i % 3));
      std::vector<u8> bytes(length, 0);
      const RX3_Renderer::CommandHeader header{&targets[(i * 7) % kListBenchTargets], 71 + i % 5,
                                               RX3_Renderer::kRecordSet, 12, length};
      std::memcpy(bytes.data(), &header, sizeof(header));
      const u32 value = i;
      std::memcpy(bytes.data() + sizeof(header), &value, sizeof(value));
      records.push_back(bytes);
      lists.push_back(i % RX3_Renderer::kCommandLists);
    }
  }
  const CommandRecord* Get(u32 i) const { return reinterpret_cast<const CommandRecord*>(records[i].data()); }
  std::vector<std::vector<u8>> records;
  std::vector<u32> lists;
};

// The renderer's lists with the frame's records pushed; each iteration runs the frame: the
// pushes when whole is set, then the visit, the swap and the five lists executed. Without
// whole only the part after the pushes is timed (manual time).
void CommandListRun(benchmark::State& state, bool whole) {
  RX3_Renderer* renderer = rx3bench::StartRenderer();
  if (!renderer || renderer->GetCommandBufferIndex() < 0) {
    state.SkipWithError("no command lists");
    return;
  }
  const bool wasThreaded = renderer->IsThreaded();
  const u32 wasList = RX3_GetCurrentCommandList();
  renderer->SetThreaded(true);
  const std::unique_ptr<ListBenchTarget[]> targets(new ListBenchTarget[kListBenchTargets]);
  const ListBenchFrame frame(targets.get());
  const ListBenchTarget absent;
  ListBenchMatchNothing visitor(&absent);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (u32 i = 0; i < kListBenchRecords; ++i) {
      RX3_SetCurrentCommandList(frame.lists[i]);
      benchmark::DoNotOptimize(renderer->PushCommand(frame.Get(i)));
    }
    const auto pushed = std::chrono::steady_clock::now();
    renderer->VisitObjectCommands(&visitor, nullptr);
    renderer->SwapCommandBuffers();
    for (u32 list = 0; list < RX3_Renderer::kCommandLists; ++list) renderer->ExecuteCommandList(list);
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - (whole ? start : pushed)).count());
  }
  RX3_SetCurrentCommandList(wasList);
  renderer->SetThreaded(wasThreaded);
  u64 sum = 0;
  for (u32 t = 0; t < kListBenchTargets; ++t) sum += targets[t].sum;
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kListBenchRecords);
}

// The flat array recorded, then replayed; the replay alone is timed without whole.
void FlatReplayRun(benchmark::State& state, bool whole) {
  const std::unique_ptr<ListBenchTarget[]> targets(new ListBenchTarget[kListBenchTargets]);
  const ListBenchFrame frame(targets.get());
  std::vector<u8> flat;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    flat.clear();
    for (u32 i = 0; i < kListBenchRecords; ++i) {
      const CommandRecord* record = frame.Get(i);
      const u8* bytes = reinterpret_cast<const u8*>(record);
      flat.insert(flat.end(), bytes, bytes + record->length);
    }
    const auto recorded = std::chrono::steady_clock::now();
    for (size_t at = 0; at < flat.size();) {
      auto* record = reinterpret_cast<CommandRecord*>(flat.data() + at);
      at += record->length;
      record->target->Execute(record);
    }
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - (whole ? start : recorded)).count());
  }
  u64 sum = 0;
  for (u32 t = 0; t < kListBenchTargets; ++t) sum += targets[t].sum;
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kListBenchRecords);
}

void BM_RX3_CommandListExecute(benchmark::State& state) { CommandListRun(state, false); }
void BM_FlatCommandReplay(benchmark::State& state) { FlatReplayRun(state, false); }
void BM_RX3_CommandListFrame(benchmark::State& state) { CommandListRun(state, true); }
void BM_FlatCommandRecordAndReplay(benchmark::State& state) { FlatReplayRun(state, true); }
BENCHMARK(BM_RX3_CommandListExecute)->UseManualTime();
BENCHMARK(BM_FlatCommandReplay)->UseManualTime();
BENCHMARK(BM_RX3_CommandListFrame)->UseManualTime();
BENCHMARK(BM_FlatCommandRecordAndReplay)->UseManualTime();

}  // namespace
