// The physics library's sphere-box and capsule-capsule contact routines, each called
// through its direct agent, on 100,000 random pairs (sizes 0.2 to 1, randomly turned,
// centres in a cube of side 3, so that about a third of the pairs touch). Beside them ODE's
// dCollide on dSphere/dBox and dCapsule/dCapsule geoms with the same poses (libode-dev,
// linked into the benchmark only), in the same run; up to two contacts per pair on both
// sides. The agents are the matrix's cells. Items are pairs.
#include <benchmark/benchmark.h>
#include <ode/ode.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "motion/contact/agentcells.h"
#include "motion/runtime/allocator.h"
#include "motion/runtime/motion.h"
#include "motion/shapes/primitives.h"

namespace {

constexpr u32 kConvexPairs = 100000;
constexpr u32 kConvexSizes = 64;  // distinct shape sizes of each kind
constexpr s32 kConvexContacts = 2;

constexpr u32 kSphereCode = Motion::ShapeKind::Index(Motion::ShapeKind::kSphere);
constexpr u32 kBoxCode = Motion::ShapeKind::Index(Motion::ShapeKind::kBox);
constexpr u32 kCapsuleCode = Motion::ShapeKind::Index(Motion::ShapeKind::kCapsule);

struct ConvexPairScene {
  ConvexPairScene() {
    // The shapes come from the library's block pools.
    if (!Motion::g_LibraryAllocator) {
      Motion::SetWorkerThreads(0, nullptr);
      Motion::Initialize();
    }
    dInitODE2(0);
    std::mt19937 random(249);
    std::uniform_real_distribution<f32> size(0.2f, 1.0f), place(-1.5f, 1.5f);
    std::normal_distribution<f32> gauss(0.0f, 1.0f);
    for (u32 i = 0; i < kConvexSizes; ++i) {
      spheres.push_back(new Motion::SphereShape(size(random)));
      boxes.push_back(new Motion::BoxShape(size(random), size(random), size(random)));
      capsules.push_back(new Motion::CapsuleShape(size(random), 0.5f * size(random)));
    }
    auto pose = [&]() {
      Motion::Vector4 axis = {gauss(random), gauss(random), gauss(random), 0.0f};
      const f32 l = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
      axis = {axis.x / l, axis.y / l, axis.z / l, 0.0f};
      Motion::Transform t;
      t.rotation.SetFromAxisAngle(axis, 3.0f * gauss(random));
      for (u32 k = 0; k < 3; ++k) t.rotation.Row(k).w = 0.0f;
      t.translation = {place(random), place(random), place(random), 0.0f};
      return t;
    };
    for (u32 i = 0; i < kConvexPairs; ++i) {
      const u32 a = i % kConvexSizes, b = (i * 7 + 3) % kConvexSizes;
      Motion::CollisionPair p{};
      p.transformA = pose();
      p.transformB = pose();
      p.shapeA = spheres[a];
      p.shapeB = boxes[b];
      sphereBox.push_back(p);
      odeSphereBox.push_back({Place(dCreateSphere(nullptr, spheres[a]->radius), p.transformA, false),
                              Place(dCreateBox(nullptr, 2.0 * boxes[b]->halfExtents[0], 2.0 * boxes[b]->halfExtents[1],
                                               2.0 * boxes[b]->halfExtents[2]),
                                    p.transformB, false)});
      p.transformA = pose();
      p.transformB = pose();
      p.shapeA = capsules[a];
      p.shapeB = capsules[b];
      capsuleCapsule.push_back(p);
      odeCapsules.push_back(
          {Place(dCreateCapsule(nullptr, capsules[a]->radius, 2.0 * capsules[a]->halfHeight), p.transformA, true),
           Place(dCreateCapsule(nullptr, capsules[b]->radius, 2.0 * capsules[b]->halfHeight), p.transformB, true)});
    }
  }
  // ODE's rotation maps local to world as a column-vector matrix: its columns are the
  // transform's rows. ODE's capsule runs along its local z, ours along y: its columns
  // are then our z, x and y rows (the same handedness).
  static dGeomID Place(dGeomID g, const Motion::Transform& t, bool capsule) {
    static constexpr u32 kPlain[3] = {0, 1, 2}, kCapsule[3] = {2, 0, 1};
    const u32* rows = capsule ? kCapsule : kPlain;
    dMatrix3 r;
    for (u32 i = 0; i < 3; ++i) {
      for (u32 c = 0; c < 3; ++c) r[4 * i + c] = t.rotation.At(rows[c], i);
      r[4 * i + 3] = 0.0;
    }
    dGeomSetRotation(g, r);
    dGeomSetPosition(g, t.translation.x, t.translation.y, t.translation.z);
    return g;
  }

  struct OdePair {
    dGeomID a, b;
  };
  std::vector<Motion::SphereShape*> spheres;
  std::vector<Motion::BoxShape*> boxes;
  std::vector<Motion::CapsuleShape*> capsules;
  std::vector<Motion::CollisionPair> sphereBox, capsuleCapsule;
  std::vector<OdePair> odeSphereBox, odeCapsules;
};

const ConvexPairScene& Scene() {
  static const ConvexPairScene scene;
  return scene;
}

void RunMotionPairs(benchmark::State& state, Motion::CollisionAgent* agent,
                    const std::vector<Motion::CollisionPair>& pairs) {
  u64 contacts = 0;
  f32 depth = 0.0f;
  for (auto _ : state) {
    for (u32 i = 0; i < kConvexPairs; ++i) {
      Motion::Contact out[kConvexContacts];
      const s32 n = agent->Collide(pairs[i], out, kConvexContacts);
      contacts += static_cast<u64>(n);
      if (n) depth += out[0].separation;
    }
    benchmark::DoNotOptimize(depth);
  }
  state.counters["contacts_per_pair"] =
      static_cast<f64>(contacts) / static_cast<f64>(state.iterations() * kConvexPairs);
  state.SetItemsProcessed(state.iterations() * kConvexPairs);
}

void RunOdePairs(benchmark::State& state, const std::vector<ConvexPairScene::OdePair>& pairs) {
  u64 contacts = 0;
  dReal depth = 0.0;
  for (auto _ : state) {
    for (u32 i = 0; i < kConvexPairs; ++i) {
      dContactGeom out[kConvexContacts];
      const int n = dCollide(pairs[i].a, pairs[i].b, kConvexContacts, out, sizeof(dContactGeom));
      contacts += static_cast<u64>(n);
      if (n) depth += out[0].depth;
    }
    benchmark::DoNotOptimize(depth);
  }
  state.counters["contacts_per_pair"] =
      static_cast<f64>(contacts) / static_cast<f64>(state.iterations() * kConvexPairs);
  state.SetItemsProcessed(state.iterations() * kConvexPairs);
}

void BM_MotionCollideSphereBox(benchmark::State& state) {
  const ConvexPairScene& scene = Scene();
  std::unique_ptr<Motion::CollisionAgent> agent(Motion::MakeCellAgent(kSphereCode, kBoxCode));
  RunMotionPairs(state, agent.get(), scene.sphereBox);
}
BENCHMARK(BM_MotionCollideSphereBox)->Unit(benchmark::kMillisecond);

void BM_OdeCollideSphereBox(benchmark::State& state) { RunOdePairs(state, Scene().odeSphereBox); }
BENCHMARK(BM_OdeCollideSphereBox)->Unit(benchmark::kMillisecond);

void BM_MotionCollideCapsuleCapsule(benchmark::State& state) {
  const ConvexPairScene& scene = Scene();
  std::unique_ptr<Motion::CollisionAgent> agent(Motion::MakeCellAgent(kCapsuleCode, kCapsuleCode));
  RunMotionPairs(state, agent.get(), scene.capsuleCapsule);
}
BENCHMARK(BM_MotionCollideCapsuleCapsule)->Unit(benchmark::kMillisecond);

void BM_OdeCollideCapsuleCapsule(benchmark::State& state) { RunOdePairs(state, Scene().odeCapsules); }
BENCHMARK(BM_OdeCollideCapsuleCapsule)->Unit(benchmark::kMillisecond);

}  // namespace
