// A visual farm's row of 10,000 instances added and rebuilt, in instanced mode (the
// instances enter one mesh list through the farm's commands, run here as the render
// thread's command pass would) beside per-instance mode (a scene object per instance).
#include <benchmark/benchmark.h>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "engine/types/vif/vifmodifier.h"

namespace {

constexpr int kVifBenchInstances = 10000;

int g_VifBenchWindow = 0;

void VifBenchSetup(const benchmark::State&) {
  RX3_Renderer::CreateSharedData();
  RX3_Renderer::Create(&g_VifBenchWindow, 0, 0);
}

void VifBenchTeardown(const benchmark::State&) { RX3_Renderer::Shutdown(); }

ObjectTransform VifBenchAt(f32 x) {
  ObjectTransform t;
  t.world.SetIdentity();
  t.rotation.SetIdentity();
  t.position = {x, 0.0f, 0.0f};
  t.flags = 0;
  return t;
}

void VifBenchRun(benchmark::State& state, bool instanced) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  for (auto _ : state) {
    auto* farm = new VifModifier;
    if (instanced) farm->flags |= VifModifier::kInstanced;
    farm->AllocateRows(1);
    for (int i = 0; i < kVifBenchInstances; ++i) farm->AddInstance(0, -1, VifBenchAt(static_cast<f32>(i)), true);
    for (u32 list = 0; list < RX3_Renderer::kCommandLists; ++list) renderer->ExecuteCommandList(list);
    farm->Rebuild();
    benchmark::DoNotOptimize(farm->Row(0)->slots);
    farm->Destroy(1);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kVifBenchInstances);
}

void BM_VifFarm_AddAndRebuild_Instanced(benchmark::State& state) { VifBenchRun(state, true); }
void BM_VifFarm_AddAndRebuild_PerInstance(benchmark::State& state) { VifBenchRun(state, false); }

}  // namespace

BENCHMARK(BM_VifFarm_AddAndRebuild_Instanced)
    ->Setup(VifBenchSetup)
    ->Teardown(VifBenchTeardown)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VifFarm_AddAndRebuild_PerInstance)
    ->Setup(VifBenchSetup)
    ->Teardown(VifBenchTeardown)
    ->Unit(benchmark::kMillisecond);
