// A 128-bone owner-space pose: the skeleton's 4-wide chaining (ChainJointMatrices, the body of
// its pose job) beside a loop of mth::Matrix44::Compose over the same bones. The bones form
// four chains of 32 under one root each. Items are bones.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/anim/posejobs.h"

namespace {

constexpr u32 kOwnerPoseBones = 128;

struct OwnerPoseInput {
  std::vector<mth::Matrix44> local = std::vector<mth::Matrix44>(kOwnerPoseBones);
  std::vector<mth::Matrix44> owner = std::vector<mth::Matrix44>(kOwnerPoseBones);
  std::vector<s32> fathers = std::vector<s32>(kOwnerPoseBones);

  OwnerPoseInput() {
    for (u32 i = 0; i < kOwnerPoseBones; ++i) {
      local[i].FromAxisAngle({0.3f, 0.2f, 0.9f}, 0.01f * static_cast<f32>(i));
      local[i].SetRow(3, {0.1f, 1.0f, 0.05f * static_cast<f32>(i % 7)}, 1.0f);
      fathers[i] = i < 4 ? -1 : static_cast<s32>(i - 4);
    }
  }
};

void BM_SklOwnerPose_Vector(benchmark::State& state) {
  OwnerPoseInput in;
  for (auto _ : state) {
    ChainJointMatrices(in.owner.data(), in.local.data(), in.fathers.data(), kOwnerPoseBones);
    benchmark::DoNotOptimize(in.owner.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kOwnerPoseBones));
}
BENCHMARK(BM_SklOwnerPose_Vector);

void BM_SklOwnerPose_Compose(benchmark::State& state) {
  OwnerPoseInput in;
  for (auto _ : state) {
    for (u32 i = 0; i < kOwnerPoseBones; ++i) {
      const s32 f = in.fathers[i];
      if (f < 0) in.owner[i] = in.local[i];
      else in.owner[i].Compose(in.local[i], in.owner[f]);
    }
    benchmark::DoNotOptimize(in.owner.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kOwnerPoseBones));
}
BENCHMARK(BM_SklOwnerPose_Compose);

}  // namespace
