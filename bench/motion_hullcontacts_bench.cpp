// The physics library's hull separating-axis query and hull contact builder on 100,000
// random overlapping box pairs (half extents 0.2 to 1, randomly turned, B moved along a
// random direction to where the boxes first touch and then 0.005 to 0.05 deeper), four
// contacts at most per pair: box A as the box hull of the tables, box B as the feature
// block of its corners. Beside it ODE's dCollide on two dBox geoms with the same poses
// (libode-dev, linked into the benchmark only), four contacts at most, in the same run.
// Items are pairs.
#include <benchmark/benchmark.h>
#include <ode/ode.h>

#include <cmath>
#include <random>
#include <vector>

#include "motion/contact/boxtriangle.h"
#include "motion/convex/convexdistance.h"
#include "motion/runtime/allocator.h"
#include "motion/runtime/motion.h"

namespace {

constexpr u32 kBoxPairs = 100000;
constexpr u32 kBoxSizes = 64;  // distinct box sizes
constexpr u32 kBoxContacts = 4;

const f32 kUnitCorners[24] = {-1, -1, -1, 1, -1, -1, -1, 1, -1, 1, 1, -1, -1, -1, 1, 1, -1, 1, -1, 1, 1, 1, 1, 1};
const u16 kUnitCornerTriangles[36] = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                      2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};

struct BoxPairScene {
  BoxPairScene() {
    // The feature blocks come from the library's allocator.
    if (!Motion::g_LibraryAllocator) {
      Motion::SetWorkerThreads(0, nullptr);
      Motion::Initialize();
    }
    dInitODE2(0);
    std::mt19937 random(238);
    std::uniform_real_distribution<f32> half(0.2f, 1.0f);
    std::uniform_real_distribution<f32> deeper(0.005f, 0.05f);
    std::normal_distribution<f32> gauss(0.0f, 1.0f);
    for (u32 i = 0; i < kBoxSizes; ++i) {
      const f32 h[3] = {half(random), half(random), half(random)};
      sizes.push_back({h[0], h[1], h[2], 0.0f});
      f32 corners[24];
      for (u32 k = 0; k < 24; ++k) corners[k] = kUnitCorners[k] * h[k % 3];
      features.push_back(Motion::BuildHullFeatures(corners, 8, kUnitCornerTriangles, 12));
    }
    auto pose = [&]() {
      Motion::Vector4 axis = {gauss(random), gauss(random), gauss(random), 0.0f};
      const f32 l = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
      axis = {axis.x / l, axis.y / l, axis.z / l, 0.0f};
      Motion::Transform t;
      t.rotation.SetFromAxisAngle(axis, 3.0f * gauss(random));
      for (u32 k = 0; k < 3; ++k) t.rotation.Row(k).w = 0.0f;
      t.translation = {0.0f, 0.0f, 0.0f, 0.0f};
      return t;
    };
    for (u32 i = 0; i < kBoxPairs; ++i) {
      Pair p;
      p.a = i % kBoxSizes;
      p.b = (i * 7 + 3) % kBoxSizes;
      p.transformA = pose();
      p.transformB = pose();
      Motion::Vector4 d = {gauss(random), gauss(random), gauss(random), 0.0f};
      const f32 l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
      d = {d.x / l, d.y / l, d.z / l, 0.0f};
      Motion::ConvexBox coreA, coreB;
      coreA.Set(p.transformA, sizes[p.a]);
      coreB.Set(p.transformB, sizes[p.b]);
      f32 lo = 0.0f, hi = 4.0f;
      for (u32 k = 0; k < 24; ++k) {
        const f32 mid = 0.5f * (lo + hi);
        coreB.position = {d.x * mid, d.y * mid, d.z * mid, 0.0f};
        Motion::ConvexDistanceResult r;
        Motion::ConvexDistanceBoxBox(&r, coreA, coreB, 32);
        (r.distance.x > 0.0f ? hi : lo) = mid;
      }
      const f32 reach = hi - deeper(random);
      p.transformB.translation = {d.x * reach, d.y * reach, d.z * reach, 0.0f};
      pairs.push_back(p);
      geomsA.push_back(Geom(sizes[p.a], p.transformA));
      geomsB.push_back(Geom(sizes[p.b], p.transformB));
    }
  }
  static dGeomID Geom(const Motion::Vector4& h, const Motion::Transform& t) {
    dGeomID g = dCreateBox(nullptr, 2.0 * h.x, 2.0 * h.y, 2.0 * h.z);
    dMatrix3 r;
    // ODE's rotation maps local to world as a column-vector matrix: its columns are the
    // transform's rows.
    for (u32 i = 0; i < 3; ++i) {
      for (u32 k = 0; k < 3; ++k) r[4 * i + k] = t.rotation.At(k, i);
      r[4 * i + 3] = 0.0;
    }
    dGeomSetRotation(g, r);
    dGeomSetPosition(g, t.translation.x, t.translation.y, t.translation.z);
    return g;
  }

  struct Pair {
    u32 a, b;
    Motion::Transform transformA, transformB;
  };
  std::vector<Motion::Vector4> sizes;
  std::vector<Motion::ConvexHull*> features;
  std::vector<Pair> pairs;
  std::vector<dGeomID> geomsA, geomsB;
};

const BoxPairScene& Scene() {
  static const BoxPairScene scene;
  return scene;
}

void BM_MotionHullQueryAndContactsBoxBox(benchmark::State& state) {
  const BoxPairScene& scene = Scene();
  u64 contacts = 0;
  f32 depth = 0.0f;
  for (auto _ : state) {
    for (u32 i = 0; i < kBoxPairs; ++i) {
      const BoxPairScene::Pair& p = scene.pairs[i];
      const Motion::BoxHull a(&scene.sizes[p.a].x);
      Motion::HullSeparation s;
      Motion::QueryHullSeparation(&s, p.transformA, a.hull, p.transformB, *scene.features[p.b], 1);
      Motion::ContactPoint out[kBoxContacts];
      const u32 n =
          Motion::BuildHullContacts(out, kBoxContacts, p.transformA, a.hull, p.transformB, *scene.features[p.b], s, 1);
      contacts += n;
      if (n) depth += out[0].separation;
    }
    benchmark::DoNotOptimize(depth);
  }
  state.counters["contacts_per_pair"] = static_cast<f64>(contacts) / static_cast<f64>(state.iterations() * kBoxPairs);
  state.SetItemsProcessed(state.iterations() * kBoxPairs);
}
BENCHMARK(BM_MotionHullQueryAndContactsBoxBox)->Unit(benchmark::kMillisecond);

void BM_OdeCollideBoxBox(benchmark::State& state) {
  const BoxPairScene& scene = Scene();
  u64 contacts = 0;
  dReal depth = 0.0;
  for (auto _ : state) {
    for (u32 i = 0; i < kBoxPairs; ++i) {
      dContactGeom out[kBoxContacts];
      const int n = dCollide(scene.geomsA[i], scene.geomsB[i], kBoxContacts, out, sizeof(dContactGeom));
      contacts += static_cast<u64>(n);
      if (n) depth += out[0].depth;
    }
    benchmark::DoNotOptimize(depth);
  }
  state.counters["contacts_per_pair"] = static_cast<f64>(contacts) / static_cast<f64>(state.iterations() * kBoxPairs);
  state.SetItemsProcessed(state.iterations() * kBoxPairs);
}
BENCHMARK(BM_OdeCollideBoxBox)->Unit(benchmark::kMillisecond);

}  // namespace
