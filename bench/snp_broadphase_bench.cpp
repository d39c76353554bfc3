// The sweep-and-prune broadphase's incremental update over 1,000 boxes with a tenth of
// them moving a little each frame, beside a brute-force all-pairs box test of the same
// boxes each frame: what keeping the overlaps sorted saves over testing every pair.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "engine/world/snpbroadphase.h"

namespace {

constexpr u32 kBoxes = 1000;

struct SnpScene {
  explicit SnpScene(bool withBroadphase) {
    std::mt19937 random(7);
    std::uniform_real_distribution<f32> where(0.0f, 200.0f);
    std::uniform_real_distribution<f32> size(0.5f, 4.0f);
    if (withBroadphase) broadphase.Init(0, true, true, true, 2 * kBoxes, SnpBroadphase::kIncremental);
    for (u32 i = 0; i < kBoxes; ++i) {
      SnpBounds b = {};
      for (u32 k = 0; k < 3; ++k) {
        b.min[k] = k == 2 ? where(random) * 0.05f : where(random);
        b.max[k] = b.min[k] + size(random);
      }
      boxes.push_back(b);
      if (withBroadphase) {
        proxies.push_back(broadphase.CreateProxy());
        proxies.back()->SetBounds(b);
      }
    }
    if (withBroadphase) broadphase.UpdateMoved();
  }
  // A tenth of the boxes moves by up to 0.2 on x and y.
  void Move(u32 frame) {
    for (u32 i = frame % 10; i < kBoxes; i += 10) {
      const f32 step = ((i + frame) & 1) ? 0.2f : -0.2f;
      for (u32 k = 0; k < 2; ++k) {
        boxes[i].min[k] += step;
        boxes[i].max[k] += step;
      }
      if (!proxies.empty()) {
        proxies[i]->SetBounds(boxes[i]);
        broadphase.MarkMoved(proxies[i], true);
      }
    }
  }
  SnpBroadphase broadphase;
  std::vector<SnpBounds> boxes;
  std::vector<SnpProxy*> proxies;
};

void BM_SnpUpdateMoved(benchmark::State& state) {
  SnpScene scene(true);
  u32 frame = 0;
  for (auto _ : state) {
    scene.Move(frame++);
    scene.broadphase.UpdateMoved();
  }
  state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK(BM_SnpUpdateMoved);

void BM_SnpBruteForcePairs(benchmark::State& state) {
  SnpScene scene(false);
  u32 frame = 0;
  for (auto _ : state) {
    scene.Move(frame++);
    u32 overlaps = 0;
    for (u32 a = 0; a < kBoxes; ++a) {
      const SnpBounds& ba = scene.boxes[a];
      for (u32 b = a + 1; b < kBoxes; ++b) {
        const SnpBounds& bb = scene.boxes[b];
        bool hit = true;
        for (u32 k = 0; k < 3 && hit; ++k)
          hit = ba.min[k] - 0.01f <= bb.max[k] + 0.01f && bb.min[k] - 0.01f <= ba.max[k] + 0.01f;
        overlaps += hit ? 1 : 0;
      }
    }
    benchmark::DoNotOptimize(overlaps);
  }
  state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK(BM_SnpBruteForcePairs);

}  // namespace
