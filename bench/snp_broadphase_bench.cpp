// The sweep-and-prune broadphase's incremental update over 1,000 boxes with a tenth of
// them moving a little each frame, beside the same boxes and moves in Bullet's sweep and
// prune (btAxisSweep3 with its hashed pair cache; libbullet-dev, linked into the benchmark
// only). Both keep their overlapping pairs up to date each frame; the "pairs" counter is the
// number each holds after the last frame (the two round end points differently, so the counts
// may differ by a few).
#include <benchmark/benchmark.h>

#include <btBulletCollisionCommon.h>

#include <memory>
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
  // Each frame a tenth of the boxes moves by 0.2 on x and y, eight moves one way and then
  // eight back (half the boxes each way), so the boxes wander but stay where they were spread.
  static f32 Step(u32 i, u32 frame) { return ((frame / 80 + i) & 1) ? 0.2f : -0.2f; }
  void Move(u32 frame) {
    for (u32 i = frame % 10; i < kBoxes; i += 10) {
      const f32 step = Step(i, frame);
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
  u32 ends = 0;
  for (const SnpProxy* p : scene.proxies) ends += p->Overlaps().Count();
  state.counters["pairs"] = ends / 2;
  state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK(BM_SnpUpdateMoved);

void BM_BulletAxisSweepUpdate(benchmark::State& state) {
  SnpScene scene(false);
  const btVector3 worldMin(-10.0f, -10.0f, -10.0f), worldMax(220.0f, 220.0f, 30.0f);
  btAxisSweep3 sweep(worldMin, worldMax, static_cast<unsigned short>(kBoxes + 8));
  std::vector<btBroadphaseProxy*> proxies;
  auto corners = [](const SnpBounds& b, btVector3& lo, btVector3& hi) {
    lo.setValue(b.min[0], b.min[1], b.min[2]);
    hi.setValue(b.max[0], b.max[1], b.max[2]);
  };
  for (u32 i = 0; i < kBoxes; ++i) {
    btVector3 lo, hi;
    corners(scene.boxes[i], lo, hi);
    proxies.push_back(sweep.createProxy(lo, hi, BOX_SHAPE_PROXYTYPE, nullptr, 1, -1, nullptr));
  }
  sweep.calculateOverlappingPairs(nullptr);
  u32 frame = 0;
  for (auto _ : state) {
    for (u32 i = frame % 10; i < kBoxes; i += 10) {
      const f32 step = SnpScene::Step(i, frame);
      SnpBounds& b = scene.boxes[i];
      for (u32 k = 0; k < 2; ++k) {
        b.min[k] += step;
        b.max[k] += step;
      }
      btVector3 lo, hi;
      corners(b, lo, hi);
      sweep.setAabb(proxies[i], lo, hi, nullptr);
    }
    ++frame;
    sweep.calculateOverlappingPairs(nullptr);
  }
  state.counters["pairs"] = sweep.getOverlappingPairCache()->getNumOverlappingPairs();
  for (btBroadphaseProxy* p : proxies) sweep.destroyProxy(p, nullptr);
  state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK(BM_BulletAxisSweepUpdate);

}  // namespace
