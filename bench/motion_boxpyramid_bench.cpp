// A pyramid of unit boxes, 20 rows (20 boxes at the bottom, 1 at the top: 210 boxes,
// 0.05 apart in a row, each row resting on the one below, the bottom one on a static
// ground box), stepped at 1/60 s with 8 solver iterations on one thread, beside Bullet's
// discrete dynamics world (btDiscreteDynamicsWorld with btSequentialImpulseConstraintSolver;
// libbullet-dev, linked into the benchmark only) stepping the same boxes with
// stepSimulation(1/60, 0). Neither world lets its boxes sleep, so every step solves the
// whole pyramid. The pyramids start again every 300 steps, outside the timing; the counter
// "top drift" is how far the top box moved from its start in one run of 300 steps, made
// before the timed steps, "top sideways" the horizontal part of it (the rest is the
// pyramid settling: each of the 20 contact layers rests about as deep as the world's
// tolerated penetration).
#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <memory>
#include <vector>

#include "motion/interface/bodycalls.h"
#include "motion/interface/shapecalls.h"
#include "motion/interface/worldcalls.h"
#include "motion/runtime/motion.h"
#include "motion/world/world.h"
#include "motion/world/worldsettings.h"

namespace {

constexpr u32 kPyramidRows = 20;
constexpr u32 kPyramidIterations = 8;
constexpr u32 kPyramidSteps = 300;
constexpr f32 kPyramidStep = 1.0f / 60.0f;
constexpr f32 kPyramidGap = 0.05f;

// The centre of box i of row r (row 0 at the bottom, its boxes' bottoms at z = 0).
void PyramidPlace(u32 row, u32 i, f32* at) {
  const u32 count = kPyramidRows - row;
  at[0] = (static_cast<f32>(i) - 0.5f * static_cast<f32>(count - 1)) * (1.0f + kPyramidGap);
  at[1] = 0.0f;
  at[2] = 0.5f + static_cast<f32>(row);
}

// How far the top box moved from its start, in all and sideways.
struct PyramidDrift {
  f32 all;
  f32 sideways;
};
PyramidDrift Drift(const f32* at, const f32* start) {
  const f32 d[3] = {at[0] - start[0], at[1] - start[1], at[2] - start[2]};
  return {std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), std::sqrt(d[0] * d[0] + d[1] * d[1])};
}

const f32 kPyramidIdentity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

class MotionPyramid {
 public:
  MotionPyramid() {
    Motion::CreateWorld(&world_, "box pyramid");
    if (!world_) return;
    Motion::WorldSettings settings = world_->Settings();
    settings.sleepingEnabled = false;
    settings.iterations = kPyramidIterations;
    world_->SetSettings(settings);
    Motion::BodyGroup* group = nullptr;
    Motion::CreateBodyGroup(&group, "pyramid");
    Motion::Body* ground = nullptr;
    Motion::CreateStaticBody(&ground, "ground", group);
    const f32 groundHalf[3] = {20.0f, 20.0f, 0.5f};
    Motion::ShapeHandle shape{};
    Motion::BodyAddBoxShape(&shape, "ground", groundHalf, ground, kPyramidIdentity);
    const f32 below[3] = {0.0f, 0.0f, -0.5f};
    Motion::BodySetPosition(ground, below);
    const f32 half[3] = {0.5f, 0.5f, 0.5f};
    for (u32 row = 0; row < kPyramidRows; ++row)
      for (u32 i = 0; i < kPyramidRows - row; ++i) {
        Motion::Body* box = nullptr;
        Motion::CreateRigidBody(&box, "box", group);
        Motion::BodyAddBoxShape(&shape, "box", half, box, kPyramidIdentity);
        f32 at[3];
        PyramidPlace(row, i, at);
        Motion::BodySetPosition(box, at);
        top_ = box;
      }
    Motion::WorldAddBodyGroup(world_, group, false);
  }
  ~MotionPyramid() { Motion::DestroyWorld(&world_); }
  bool Made() const { return world_ && top_; }
  void Step() { Motion::StepWorld(world_, kPyramidStep); }
  PyramidDrift TopDrift() const {
    f32 at[3];
    f32 start[3];
    Motion::BodyGetPosition(top_, at);
    PyramidPlace(kPyramidRows - 1, 0, start);
    return Drift(at, start);
  }

 private:
  Motion::World* world_ = nullptr;
  Motion::Body* top_ = nullptr;
};

void BM_MotionBoxPyramid(benchmark::State& state) {
  if (Motion::ModuleCount() == 0) {
    Motion::SetWorkerThreads(0, nullptr);
    if (Motion::Initialize() != 0) {
      state.SkipWithError("the physics library did not start");
      return;
    }
  }
  auto pyramid = std::make_unique<MotionPyramid>();
  if (!pyramid->Made()) {
    state.SkipWithError("the pyramid could not be made");
    return;
  }
  for (u32 step = 0; step < kPyramidSteps; ++step) pyramid->Step();
  const PyramidDrift drift = pyramid->TopDrift();
  state.counters["top drift"] = drift.all;
  state.counters["top sideways"] = drift.sideways;
  pyramid = std::make_unique<MotionPyramid>();
  u32 steps = 0;
  for (auto _ : state) {
    if (steps++ == kPyramidSteps) {
      state.PauseTiming();
      pyramid = std::make_unique<MotionPyramid>();
      steps = 1;
      state.ResumeTiming();
    }
    pyramid->Step();
  }
  pyramid.reset();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MotionBoxPyramid);

struct BulletPyramid {
  BulletPyramid()
      : dispatcher(&configuration),
        world(&dispatcher, &broadphase, &solver, &configuration),
        groundShape(btVector3(20.0f, 20.0f, 0.5f)),
        box(btVector3(0.5f, 0.5f, 0.5f)) {
    world.setGravity(btVector3(0, 0, -10));
    world.getSolverInfo().m_numIterations = kPyramidIterations;
    btTransform place;
    place.setIdentity();
    place.setOrigin(btVector3(0, 0, -0.5f));
    states.push_back(std::make_unique<btDefaultMotionState>(place));
    bodies.push_back(std::make_unique<btRigidBody>(
        btRigidBody::btRigidBodyConstructionInfo(0.0f, states.back().get(), &groundShape)));
    world.addRigidBody(bodies.back().get());
    btVector3 inertia(0, 0, 0);
    box.calculateLocalInertia(1.0f, inertia);
    for (u32 row = 0; row < kPyramidRows; ++row)
      for (u32 i = 0; i < kPyramidRows - row; ++i) {
        f32 at[3];
        PyramidPlace(row, i, at);
        place.setOrigin(btVector3(at[0], at[1], at[2]));
        states.push_back(std::make_unique<btDefaultMotionState>(place));
        bodies.push_back(std::make_unique<btRigidBody>(
            btRigidBody::btRigidBodyConstructionInfo(1.0f, states.back().get(), &box, inertia)));
        bodies.back()->setActivationState(DISABLE_DEACTIVATION);
        world.addRigidBody(bodies.back().get());
      }
  }
  ~BulletPyramid() {
    for (auto& body : bodies) world.removeRigidBody(body.get());
  }
  PyramidDrift TopDrift() const {
    const btVector3& at = bodies.back()->getCenterOfMassPosition();
    f32 start[3];
    PyramidPlace(kPyramidRows - 1, 0, start);
    const f32 now[3] = {at.x(), at.y(), at.z()};
    return Drift(now, start);
  }
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher;
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world;
  btBoxShape groundShape;
  btBoxShape box;
  std::vector<std::unique_ptr<btDefaultMotionState>> states;
  std::vector<std::unique_ptr<btRigidBody>> bodies;
};

void BM_BulletBoxPyramid(benchmark::State& state) {
  auto pyramid = std::make_unique<BulletPyramid>();
  for (u32 step = 0; step < kPyramidSteps; ++step) pyramid->world.stepSimulation(kPyramidStep, 0);
  const PyramidDrift drift = pyramid->TopDrift();
  state.counters["top drift"] = drift.all;
  state.counters["top sideways"] = drift.sideways;
  pyramid = std::make_unique<BulletPyramid>();
  u32 steps = 0;
  for (auto _ : state) {
    if (steps++ == kPyramidSteps) {
      state.PauseTiming();
      pyramid = std::make_unique<BulletPyramid>();
      steps = 1;
      state.ResumeTiming();
    }
    pyramid->world.stepSimulation(kPyramidStep, 0);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BulletBoxPyramid);

}  // namespace
