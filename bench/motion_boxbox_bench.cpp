// The physics library's box-box contact routine, reducing to four contacts as the narrow
// phase asks, on 100,000 random overlapping box pairs (half extents 0.1 to 0.5, randomly
// turned, centres in a cube of side 1.2; pairs kept when the 15-axis test finds them
// overlapping). Beside it ODE's dCollide on two dBox geoms with the same poses
// (libode-dev, linked into the benchmark only), in the same run; up to four contacts per
// pair on both sides, each reducing by its own rule, so the work is not quite equal: ours
// keeps about 3.0 contacts a pair, ODE about 2.5 (the contacts_per_pair counters). Items are pairs.
#include <benchmark/benchmark.h>
#include <ode/ode.h>

#include <cmath>
#include <random>
#include <vector>

#include "motion/contact/boxbox.h"

namespace {

constexpr u32 kBoxPairs = 100000;
constexpr s32 kBoxContacts = 4;

struct BoxPairScene {
  struct Box {
    Motion::Transform pose;
    f32 half[3];
  };
  struct Pair {
    Box a, b;
  };
  struct OdePair {
    dGeomID a, b;
  };

  BoxPairScene() {
    dInitODE2(0);
    std::mt19937 random(250);
    std::uniform_real_distribution<f32> size(0.1f, 0.5f), place(-0.6f, 0.6f);
    std::normal_distribution<f32> gauss(0.0f, 1.0f);
    auto box = [&]() {
      Box b;
      Motion::Vector4 axis = {gauss(random), gauss(random), gauss(random), 0.0f};
      const f32 l = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
      axis = {axis.x / l, axis.y / l, axis.z / l, 0.0f};
      b.pose.rotation.SetFromAxisAngle(axis, 3.0f * gauss(random));
      for (u32 k = 0; k < 3; ++k) b.pose.rotation.Row(k).w = 0.0f;
      b.pose.translation = {place(random), place(random), place(random), 0.0f};
      for (f32& h : b.half) h = size(random);
      return b;
    };
    while (pairs.size() < kBoxPairs) {
      const Pair p{box(), box()};
      if (!Motion::BoxBoxOverlaps(p.a.pose, p.a.half, p.b.pose, p.b.half)) continue;
      pairs.push_back(p);
      ode.push_back({Place(p.a), Place(p.b)});
    }
  }
  // ODE's rotation maps local to world as a column-vector matrix: its columns are the
  // transform's rows.
  static dGeomID Place(const Box& b) {
    const dGeomID g = dCreateBox(nullptr, 2.0 * b.half[0], 2.0 * b.half[1], 2.0 * b.half[2]);
    dMatrix3 r;
    for (u32 i = 0; i < 3; ++i) {
      for (u32 c = 0; c < 3; ++c) r[4 * i + c] = b.pose.rotation.At(c, i);
      r[4 * i + 3] = 0.0;
    }
    dGeomSetRotation(g, r);
    dGeomSetPosition(g, b.pose.translation.x, b.pose.translation.y, b.pose.translation.z);
    return g;
  }

  std::vector<Pair> pairs;
  std::vector<OdePair> ode;
};

const BoxPairScene& Scene() {
  static const BoxPairScene scene;
  return scene;
}

void BM_MotionBoxBoxCollide(benchmark::State& state) {
  const BoxPairScene& scene = Scene();
  u64 contacts = 0;
  f32 depth = 0.0f;
  for (auto _ : state) {
    for (u32 i = 0; i < kBoxPairs; ++i) {
      const BoxPairScene::Pair& p = scene.pairs[i];
      Motion::ContactPoint out[kBoxContacts];
      const s32 n = Motion::BoxBoxContacts(out, kBoxContacts, p.a.pose, p.a.half, p.b.pose, p.b.half, 1, 0);
      contacts += static_cast<u64>(n);
      if (n) depth += out[0].separation;
    }
    benchmark::DoNotOptimize(depth);
  }
  state.counters["contacts_per_pair"] = static_cast<f64>(contacts) / static_cast<f64>(state.iterations() * kBoxPairs);
  state.SetItemsProcessed(state.iterations() * kBoxPairs);
}
BENCHMARK(BM_MotionBoxBoxCollide)->Unit(benchmark::kMillisecond);

void BM_OdeBoxBoxCollide(benchmark::State& state) {
  const BoxPairScene& scene = Scene();
  u64 contacts = 0;
  dReal depth = 0.0;
  for (auto _ : state) {
    for (u32 i = 0; i < kBoxPairs; ++i) {
      dContactGeom out[kBoxContacts];
      const int n = dCollide(scene.ode[i].a, scene.ode[i].b, kBoxContacts, out, sizeof(dContactGeom));
      contacts += static_cast<u64>(n);
      if (n) depth += out[0].depth;
    }
    benchmark::DoNotOptimize(depth);
  }
  state.counters["contacts_per_pair"] = static_cast<f64>(contacts) / static_cast<f64>(state.iterations() * kBoxPairs);
  state.SetItemsProcessed(state.iterations() * kBoxPairs);
}
BENCHMARK(BM_OdeBoxBoxCollide)->Unit(benchmark::kMillisecond);

}  // namespace
