// The physics library's convex hull builder on 10,000 points spread over a sphere, beside
// Bullet's btConvexHullComputer (libbullet-dev, linked into the benchmark only) computing
// the hull of the same points in the same run. Both keep the same number of corners:
// Bullet's computer, which rounds the points to an integer grid, keeps 9,751 of them (and
// 19,498 triangles); the builder's tolerance is the one at which it keeps 9,751 corners
// and 19,498 triangles too (at tolerance 0 it keeps all 10,000). The "vertices" counters
// show the corners kept. Items are input points.
#include <benchmark/benchmark.h>

#include <LinearMath/btConvexHullComputer.h>

#include <cmath>
#include <random>
#include <vector>

#include "motion/runtime/motion.h"
#include "motion/shapes/hullbuilder.h"

namespace {

constexpr u32 kHullPoints = 10000;
// The builder's tolerance (of the cloud's size) that keeps as many corners as the reference.
constexpr f32 kSameCornersTolerance = 2.895e-5f;

std::vector<f32> SpherePoints() {
  std::mt19937 random(235);
  std::normal_distribution<f32> gauss(0.0f, 1.0f);
  std::vector<f32> points;
  for (u32 i = 0; i < kHullPoints; ++i) {
    const f32 v[3] = {gauss(random), gauss(random), gauss(random)};
    const f32 length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (f32 c : v) points.push_back(c / length);
  }
  return points;
}

void BM_MotionBuildConvexHull(benchmark::State& state) {
  if (!Motion::g_LibraryAllocator) {
    Motion::SetWorkerThreads(0, nullptr);
    if (Motion::Initialize() != 0) {
      state.SkipWithError("the physics library did not start");
      return;
    }
  }
  const std::vector<f32> points = SpherePoints();
  u32 vertices = 0;
  for (auto _ : state) {
    Motion::HullResult result;
    if (Motion::BuildConvexHull(points.data(), kHullPoints, kSameCornersTolerance, &result) != Motion::HullBuild::kBuilt) {
      state.SkipWithError("no hull");
      return;
    }
    vertices = result.vertices.count;
    benchmark::DoNotOptimize(result.triangles.data);
  }
  state.counters["vertices"] = vertices;
  state.SetItemsProcessed(state.iterations() * kHullPoints);
}
BENCHMARK(BM_MotionBuildConvexHull)->Unit(benchmark::kMillisecond);

void BM_BulletConvexHullComputer(benchmark::State& state) {
  const std::vector<f32> points = SpherePoints();
  u32 vertices = 0;
  for (auto _ : state) {
    btConvexHullComputer computer;
    computer.compute(points.data(), 12, kHullPoints, 0.0f, 0.0f);
    vertices = static_cast<u32>(computer.vertices.size());
    benchmark::DoNotOptimize(computer.faces.size());
  }
  state.counters["vertices"] = vertices;
  state.SetItemsProcessed(state.iterations() * kHullPoints);
}
BENCHMARK(BM_BulletConvexHullComputer)->Unit(benchmark::kMillisecond);

}  // namespace
