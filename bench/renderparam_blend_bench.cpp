// The render-parameter blend of one frame: four views, each blending 4 global sets and the
// merge of 16 volume sets in 3 layers (Colors, Fog, Bloom and Culling, weights between 0.2
// and 1) into its result block, beside copying the four result blocks (CopyFrom), the
// reference: what handing four whole blocks on costs. Items are views.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/types/renderparamblender.h"

namespace {

constexpr u32 kBenchViews = 4;
constexpr u32 kBenchGlobals = 4;
constexpr u32 kBenchVolumes = 16;

// Counted references are never the last: shared curves stay where the blocks point.
class BenchPreloader : public NullPreloader {
 public:
  bool Release(void*) override { return false; }
};

// VolumeWeight halves the weight for an eye beyond x = 100. With the eyes Frame passes (x = 0, 60,
// 120 and 180), views 2 and 3 get half, so a volume of weight 0.95 answers 0.475 there.
class BenchOwner : public RenderParamOwner {
 public:
  explicit BenchOwner(f32 w) : weight(w) {}
  f32 VolumeWeight(const mth::Vector3& eye) override { return weight * (eye.x > 100.0f ? 0.5f : 1.0f); }
  bool IsGlobalSet() const override { return false; }
  f32 weight;
};

// A global because SetClock is handed a plain function, which carries no state; Frame writes it
// before it blends.
f32 g_BenchNow = 0.0f;
f32 BenchClock() { return g_BenchNow; }

// Volume sets are added once, in the constructor, while global sets are added again by every
// Frame. The blender is given raw pointers, and the unique_ptrs keep those addresses fixed while
// the vectors grow.
struct BenchScene {
  BenchPreloader preloader;
  RenderParamBlender* blender = nullptr;
  std::vector<std::unique_ptr<RX3_RenderParams>> globals, volumes;
  std::vector<std::unique_ptr<BenchOwner>> owners;
  BenchOwner globalOwner{1.0f};

  BenchScene() {
    loa::SetInterface(&preloader);
    blender = RenderParamBlender::Create();
    blender->SetClock(&BenchClock);
    const u32 globalGroups[kBenchGlobals] = {0x0000003Eu, 0x00270180u, 0x04410006u, 0x3FFFFFFFu};
    for (u32 i = 0; i < kBenchGlobals; ++i) {
      auto s = std::make_unique<RX3_RenderParams>();
      s->flags = globalGroups[i];
      // Priorities come out as 10, 15, 20 and 10, so the first and last sets tie.
      rdp::Priority(*s) = static_cast<u8>(10 + 5 * (i % 3));
      rdp::FadeInTime(*s) = 0.5f + i;
      // The product wraps at 32 bits: for i = 1 it is 0xFE204060, so the top byte drops by one per
      // set.
      s->ambientColor = 0xFF102030u * (i + 1);
      rdp::Features(*s) = 0x1 | 0x4 | 0x800 | 0x4000;
      globals.push_back(std::move(s));
    }
    for (u32 i = 0; i < kBenchVolumes; ++i) {
      auto s = std::make_unique<RX3_RenderParams>();
      s->flags = 0x2 | 0x4 | 0x10 | 0x80;
      rdp::Priority(*s) = static_cast<u8>(20 + i % 4);
      // Layers cycle 1, 2, 3 while priorities cycle through 20 to 23, so the sets of one layer
      // differ in priority.
      rdp::SetLayer(*s, 1 + i % 3);
      rdp::Features(*s) = 0x1;
      // The largest product, 15 * 0x0F0F0F = 0xE1E1E1, fits in 24 bits and leaves the top byte at
      // 0xFF.
      s->ambientColor = 0xFF000000u | (i * 0x0F0F0F);
      owners.push_back(std::make_unique<BenchOwner>(0.2f + 0.05f * i));
      blender->AddSet(RenderParamBlender::kVolumeSets, s.get(), owners.back().get());
      volumes.push_back(std::move(s));
    }
  }
  ~BenchScene() {
    // Destroyed in the body, while the sets, owners and preloader still exist; members go only
    // after it.
    RenderParamBlender::Destroy(blender);
    loa::SetInterface(nullptr);
  }
  void Frame(u64 frame) {
    g_BenchNow = static_cast<f32>(frame) / 60.0f;
    blender->ClearFrameSets();
    for (auto& s : globals) {
      // Refills the masks at frames 30, 60 and so on, every half second of the bench clock.
      if (frame % 30 == 0) s->masks[0] = s->masks[1] = s->masks[2] = s->masks[3] = 0x3FFFFFFF;
      blender->AddSet(RenderParamBlender::kFrameSets, s.get(), &globalOwner);
    }
    for (u32 v = 0; v < kBenchViews; ++v)
      blender->BlendView(v, {static_cast<f32>(v) * 60.0f, 0.0f, 0.0f}, true);
  }
};

void BM_RenderParamBlendViews(benchmark::State& state) {
  BenchScene scene;
  u64 frame = 0;
  for (auto _ : state) {
    scene.Frame(++frame);
    benchmark::DoNotOptimize(scene.blender->Result(3).ambientColor);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBenchViews);
}
BENCHMARK(BM_RenderParamBlendViews);

void BM_RenderParamCopyResults(benchmark::State& state) {
  BenchScene scene;
  // Runs 1.5 seconds of bench clock untimed, so the copies below read blended results.
  for (u64 frame = 1; frame <= 90; ++frame) scene.Frame(frame);
  std::vector<std::unique_ptr<RX3_RenderParams>> copies;
  for (u32 v = 0; v < kBenchViews; ++v) copies.push_back(std::make_unique<RX3_RenderParams>());
  for (auto _ : state) {
    for (u32 v = 0; v < kBenchViews; ++v) copies[v]->CopyFrom(scene.blender->Result(v));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBenchViews);
}
BENCHMARK(BM_RenderParamCopyResults);

}  // namespace
