// The shadow-map pool's per-frame assignment beside a plain loop that only updates the same
// lights' shadow level of detail (the reference): 200 shadow-casting spot lights, a third
// configured at each level, against the pool's 31 level slots, one frame per iteration.
// The renderer runs on the recording device (its call log off). Counters: lights per
// second (items) and the lights holding a slot after the last frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bench/rx3_benchrenderer.h"
#include "contrib/rx3/sources/core/rx3_light.h"
#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/core/rx3_view.h"
#include "contrib/rx3/sources/lighting/rx3_shadowmappool.h"
#include "contrib/rx3/sources/pipeline/rx3_deferredpipeline.h"
#include "engine/grd/grd_rendererwords.h"

namespace {

constexpr u32 kShadowBenchLights = 200;

struct ShadowBenchScene {
  ShadowBenchScene() {
    rx3bench::StartRenderer();
    pool = RX3_Renderer::Get()->GetPipeline()->GetShadowMapPool();
    for (u32 i = 0; i < kShadowBenchLights; ++i) {
      owned.push_back(std::make_unique<RX3_Light>());
      RX3_Light* light = owned.back().get();
      light->SetType(RX3_Light::kTypeSpot);
      light->SetLightFlags(RX3_Light::kDefaultFlags | RX3_Light::kLightFlagShadows);
      light->mu8_ShadowLevel = static_cast<u8>(i % 3);
      light->mf_ShadowLodDist = 40.0f;
      light->GetSpotRecord()->t_Far.f32_Radius = 10.0f;
      light->GetSpotRecord()->f_BigAlpha = 0.6f;
      mth::Matrix44 at;
      at.SetIdentity();
      at.SetRow(3, {static_cast<f32>(i % 20) * 3.0f, 0.0f, static_cast<f32>(i / 20) * 3.0f}, 1.0f);
      light->SetMatrix(at);
      lights.push_back(light);
    }
  }

  RX3_ShadowMapPool* pool = nullptr;
  std::vector<std::unique_ptr<RX3_Light>> owned;
  std::vector<RX3_Light*> lights;
};

ShadowBenchScene& ShadowBench() {
  static ShadowBenchScene* scene = new ShadowBenchScene();  // lives until the process ends
  return *scene;
}

void BM_RX3_ShadowMapPoolAssign(benchmark::State& state) {
  ShadowBenchScene& scene = ShadowBench();
  for (auto _ : state) {
    RX3_AdvanceFrameCounter();
    scene.pool->AssignShadowMaps(scene.lights.data(), kShadowBenchLights);
    benchmark::ClobberMemory();
  }
  u32 holding = 0;
  for (const RX3_Light* light : scene.lights) holding += light->mpt_DynamicShadowMap ? 1 : 0;
  state.counters["holding"] = static_cast<double>(holding);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kShadowBenchLights);
}
BENCHMARK(BM_RX3_ShadowMapPoolAssign)->Unit(benchmark::kMicrosecond);

// The reference: only the shadow level of detail of the same lights.
void BM_RX3_ShadowMapPoolLodOnly(benchmark::State& state) {
  ShadowBenchScene& scene = ShadowBench();
  const mth::Vector3 eye = RX3_Renderer::Get()->GetDefaultView()->GetEye();
  for (auto _ : state) {
    RX3_AdvanceFrameCounter();
    for (RX3_Light* light : scene.lights) light->UpdateShadowLod(eye);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kShadowBenchLights);
}
BENCHMARK(BM_RX3_ShadowMapPoolLodOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
