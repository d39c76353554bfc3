// Queuing render-command records with RX3_Renderer::PushCommand (16- and 160-byte
// records, from 1, 2, 4, ... threads up to as many as the process has processors into the
// shared list) beside appending the same bytes to a
// std::vector<uint8_t> under a std::mutex. Both sides empty their buffer under its lock
// every 1,024 records, so neither grows without bound.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "bench/threadcounts.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"

namespace {

constexpr u32 kEmptyEvery = 1024;

struct Target : CommandTarget {};

// One record of the given size: the renderer's header, then zero data.
struct Record {
  alignas(16) u8 bytes[160];
  Record(CommandTarget* target, u32 size) {
    std::memset(bytes, 0, sizeof(bytes));
    RX3_Renderer::CommandHeader header{target, 71, RX3_Renderer::kRecordSet, 12, static_cast<u16>(size)};
    std::memcpy(bytes, &header, sizeof(header));
  }
  const CommandRecord* Get() const { return reinterpret_cast<const CommandRecord*>(bytes); }
};

RX3_Renderer* g_Renderer = nullptr;
Target* g_Target = nullptr;
int g_Window = 0;

void Setup(const benchmark::State&) {
  g_Renderer = RX3_Renderer::CreateSharedData();
  RX3_Renderer::Create(&g_Window, 0, 0);
  g_Target = new Target;
}

void Teardown(const benchmark::State&) {
  for (u32 b = 0; b < 2; ++b) {
    CommandBuffer* buffer = g_Renderer->GetCommandBuffer(RX3_Renderer::kSharedCommandList, b);
    buffer->Lock();
    buffer->Reset(false);
    buffer->Unlock();
  }
  *g_Target->PendingCountWord() = 0;
  delete g_Target;
  RX3_Renderer::Shutdown();
}

void BM_RX3_PushCommand(benchmark::State& state) {
  const Record record(g_Target, static_cast<u32>(state.range(0)));
  CommandBuffer* buffer = g_Renderer->GetCommandBuffer(RX3_Renderer::kSharedCommandList, 0);
  u32 n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(g_Renderer->PushCommand(record.Get()));
    if (++n % kEmptyEvery == 0) {
      buffer->Lock();
      buffer->Reset(false);
      buffer->Unlock();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

std::mutex g_VectorLock;
std::vector<uint8_t> g_Vector;

void BM_MutexVector_Append(benchmark::State& state) {
  const Record record(nullptr, static_cast<u32>(state.range(0)));
  const u32 size = static_cast<u32>(state.range(0));
  u32 n = 0;
  for (auto _ : state) {
    std::lock_guard<std::mutex> guard(g_VectorLock);
    g_Vector.insert(g_Vector.end(), record.bytes, record.bytes + size);
    benchmark::DoNotOptimize(g_Vector.data());
    if (++n % kEmptyEvery == 0) g_Vector.clear();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(BM_RX3_PushCommand)->Arg(16)->Arg(160)->Apply(qexbench::UpToCoreThreads)->UseRealTime()->Setup(Setup)->Teardown(Teardown);
BENCHMARK(BM_MutexVector_Append)->Arg(16)->Arg(160)->Apply(qexbench::UpToCoreThreads)->UseRealTime();
