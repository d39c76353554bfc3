// The physics library's broad phase over 10,000 boxes, 9,000 of them static and 1,000
// moving 0.1 a frame, refitted and paired each frame on one thread, beside Bullet's
// dynamic-tree broad phase (btDbvtBroadphase; libbullet-dev, linked into the benchmark
// only) on the same boxes: the movers' setAabb and calculateOverlappingPairs. Static
// boxes never pair with static boxes in either. The "pairs" counter is the number each
// holds after the last frame.
#include <benchmark/benchmark.h>
#include <btBulletCollisionCommon.h>

#include <random>
#include <vector>

#include "motion/runtime/motion.h"
#include "motion/world/dynamictreebroadphase.h"
#include "motion/world/rigidbody.h"

namespace {

constexpr u32 kBoxes = 10000;
constexpr u32 kMovers = 1000;

struct BroadPhaseScene {
  BroadPhaseScene() {
    std::mt19937 random(229);
    std::uniform_real_distribution<f32> where(0.0f, 400.0f);
    std::uniform_real_distribution<f32> size(0.5f, 4.0f);
    for (u32 i = 0; i < kBoxes; ++i) {
      Motion::Aabb b;
      for (u32 k = 0; k < 3; ++k) {
        b.min[k] = k == 2 ? where(random) * 0.05f : where(random);
        b.max[k] = b.min[k] + size(random);
      }
      boxes.push_back(b);
    }
  }
  // Mover i (the first kMovers boxes) steps 0.1 on x and y, forty frames one way and
  // forty back, half of them each way, so that they wander where they were spread.
  static f32 Step(u32 i, u32 frame) { return ((frame / 40 + i) & 1) ? 0.1f : -0.1f; }
  void Move(u32 frame) {
    for (u32 i = 0; i < kMovers; ++i) {
      const f32 step = Step(i, frame);
      for (u32 k = 0; k < 2; ++k) {
        boxes[i].min[k] += step;
        boxes[i].max[k] += step;
      }
    }
  }
  std::vector<Motion::Aabb> boxes;
};

void BM_MotionBroadPhaseUpdate(benchmark::State& state) {
  // The library runs without worker threads (another benchmark may have started it).
  if (Motion::ModuleCount() == 0) {
    Motion::SetWorkerThreads(0, nullptr);
    if (Motion::Initialize() != 0) {
      state.SkipWithError("the physics library did not start");
      return;
    }
  }
  BroadPhaseScene scene;
  auto* broadPhase = new Motion::DynamicTreeBroadPhase("Dynamic tree multi-threaded broad phase");
  std::vector<Motion::Body*> bodies;
  for (u32 i = 0; i < kBoxes; ++i) {
    Motion::Body* body = i < kMovers ? static_cast<Motion::Body*>(Motion::RigidBody::Create(nullptr))
                                     : static_cast<Motion::Body*>(Motion::StaticBody::Create(nullptr));
    body->state->bounds = scene.boxes[i];
    body->state->filter = Motion::CollisionFilter::All();
    body->state->flags = 0;
    bodies.push_back(body);
    broadPhase->AddBody(body->state);
  }
  broadPhase->Update(nullptr);
  u32 frame = 0;
  for (auto _ : state) {
    scene.Move(frame++);
    for (u32 i = 0; i < kMovers; ++i) bodies[i]->state->bounds = scene.boxes[i];
    broadPhase->MarkDirty(false);
    broadPhase->Update(nullptr);
    broadPhase->stamp = frame;
  }
  state.counters["pairs"] = broadPhase->GetCandidatePairCount();
  delete broadPhase;
  for (Motion::Body* body : bodies) delete body;
  state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK(BM_MotionBroadPhaseUpdate);

void BM_BulletDbvtUpdate(benchmark::State& state) {
  BroadPhaseScene scene;
  btDbvtBroadphase dbvt;
  std::vector<btBroadphaseProxy*> proxies;
  auto corners = [](const Motion::Aabb& b, btVector3& lo, btVector3& hi) {
    lo.setValue(b.min[0], b.min[1], b.min[2]);
    hi.setValue(b.max[0], b.max[1], b.max[2]);
  };
  for (u32 i = 0; i < kBoxes; ++i) {
    btVector3 lo, hi;
    corners(scene.boxes[i], lo, hi);
    const bool mover = i < kMovers;
    const int group = mover ? btBroadphaseProxy::DefaultFilter : btBroadphaseProxy::StaticFilter;
    const int mask =
        mover ? btBroadphaseProxy::AllFilter : btBroadphaseProxy::AllFilter ^ btBroadphaseProxy::StaticFilter;
    proxies.push_back(dbvt.createProxy(lo, hi, BOX_SHAPE_PROXYTYPE, nullptr, group, mask, nullptr));
  }
  dbvt.calculateOverlappingPairs(nullptr);
  u32 frame = 0;
  for (auto _ : state) {
    scene.Move(frame++);
    for (u32 i = 0; i < kMovers; ++i) {
      btVector3 lo, hi;
      corners(scene.boxes[i], lo, hi);
      dbvt.setAabb(proxies[i], lo, hi, nullptr);
    }
    dbvt.calculateOverlappingPairs(nullptr);
  }
  state.counters["pairs"] = dbvt.getOverlappingPairCache()->getNumOverlappingPairs();
  for (btBroadphaseProxy* p : proxies) dbvt.destroyProxy(p, nullptr);
  state.SetItemsProcessed(state.iterations() * kBoxes);
}
BENCHMARK(BM_BulletDbvtUpdate);

}  // namespace
