// A texture stage of seven animated UV modifiers (one of each kind), 10,000 stages per
// iteration: the CPU evaluation (Evaluate, a new frame number each time, so every modifier
// advances) beside exporting the same stages into a draw packet's transform slot, the
// reference (the device layer then evaluates the slot at draw time).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "contrib/rx3/sources/materials/rx3_texturestage.h"
#include "engine/grd/grd_texslots.h"

namespace {

constexpr u32 kStages = 10000;

std::unique_ptr<RX3_TextureStage[]> MakeStages() {
  std::unique_ptr<RX3_TextureStage[]> stages(new RX3_TextureStage[kStages]);
  for (u32 i = 0; i < kStages; ++i) {
    RX3_TextureStage& stage = stages[i];
    for (u32 kind = 1; kind <= RX3_UVModifier::kKindCount; ++kind) stage.AddModifier(RX3_UVModifier::ClassNameOf(kind));
    auto* t = static_cast<RX3_UVModifier_Translation*>(stage.FindModifier(RX3_UVModifier::kTranslation));
    t->p.uValue = 0.5f;
    t->p.vValue = 0.25f;
    t->p.animation = 3;
    auto* r = static_cast<RX3_UVModifier_Rotation*>(stage.FindModifier(RX3_UVModifier::kRotation));
    r->p.angle = 30.0f;
    r->p.flags = 1;
    stage.RefreshModifiers();
  }
  return stages;
}

void BM_RX3_StageEvaluate(benchmark::State& state) {
  auto stages = MakeStages();
  u32 frame = 0;
  for (auto _ : state) {
    ++frame;
    for (u32 i = 0; i < kStages; ++i) stages[i].EvaluateAt(1.0f / 60.0f, frame, nullptr, 0);
    benchmark::DoNotOptimize(stages[kStages - 1].m_Matrix[0][3]);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kStages);
}
BENCHMARK(BM_RX3_StageEvaluate);

void BM_RX3_StageExport(benchmark::State& state) {
  auto stages = MakeStages();
  const GRD_TextureSlotDesc request = {8, 0};
  std::vector<u8> memory(GRD_TextureSlotBlock::Size(1, &request) + 16);
  const uintptr_t aligned = (reinterpret_cast<uintptr_t>(memory.data()) + 15) & ~uintptr_t(15);
  auto* block = reinterpret_cast<GRD_TextureSlotBlock*>(aligned);
  block->Init(1, &request);
  GRD_TextureSlot& slot = *block->Slot(0);
  for (auto _ : state) {
    for (u32 i = 0; i < kStages; ++i) {
      stages[i].ExportTransform(slot);
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kStages);
}
BENCHMARK(BM_RX3_StageExport);

}  // namespace
