// A physics world of 1,000 spheres of radius 1, 10 apart on a 10 x 10 x 10 grid, falling
// freely under gravity (0, 0, -10), stepped at 1/60 s on one thread, beside Bullet's
// discrete dynamics world (btDiscreteDynamicsWorld with its dynamic-tree broad phase and
// sequential impulse solver; libbullet-dev, linked into the benchmark only) stepping the
// same spheres with stepSimulation(1/60, 0). Neither finds a pair: the step's fixed work
// (broad phase, islands, integration, sleep tests) is what is compared. The worlds start
// again every 600 steps, outside the timing, so that the spheres stay within a few
// hundred units of where they began.
#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <memory>
#include <vector>

#include "motion/interface/worldcalls.h"
#include "motion/runtime/motion.h"
#include "motion/shapes/primitives.h"
#include "motion/world/bodygroup.h"
#include "motion/world/rigidbody.h"
#include "motion/world/world.h"

namespace {

constexpr u32 kSpheresPerSide = 10;
constexpr f32 kSpacing = 10.0f;
constexpr f32 kWorldStep = 1.0f / 60.0f;
constexpr u32 kStepsPerRun = 600;

f32 GridCoordinate(u32 i) { return kSpacing * static_cast<f32>(i); }

Motion::World* MakeFallingWorld() {
  Motion::World* world = nullptr;
  Motion::CreateWorld(&world, "falling spheres");
  if (!world) return nullptr;
  Motion::BodyGroup* group = Motion::BodyGroup::Create(nullptr);
  for (u32 x = 0; x < kSpheresPerSide; ++x)
    for (u32 y = 0; y < kSpheresPerSide; ++y)
      for (u32 z = 0; z < kSpheresPerSide; ++z) {
        Motion::RigidBody* body = Motion::RigidBody::Create(nullptr);
        body->AddShape(new Motion::SphereShape(1.0f), *Motion::g_IdentityTransform);
        body->SetTranslation(Motion::Vector4{GridCoordinate(x), GridCoordinate(y), GridCoordinate(z), 0.0f});
        group->AddBody(body);
      }
  Motion::WorldAddBodyGroup(world, group, false);
  return world;
}

void BM_MotionWorldFreeFall(benchmark::State& state) {
  // The library runs without worker threads (another benchmark may have started it).
  if (Motion::ModuleCount() == 0) {
    Motion::SetWorkerThreads(0, nullptr);
    if (Motion::Initialize() != 0) {
      state.SkipWithError("the physics library did not start");
      return;
    }
  }
  Motion::World* world = MakeFallingWorld();
  u32 steps = 0;
  for (auto _ : state) {
    if (steps++ == kStepsPerRun) {
      state.PauseTiming();
      Motion::DestroyWorld(&world);
      world = MakeFallingWorld();
      steps = 1;
      state.ResumeTiming();
    }
    Motion::StepWorld(world, kWorldStep);
  }
  Motion::DestroyWorld(&world);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MotionWorldFreeFall);

struct BulletFallingWorld {
  BulletFallingWorld()
      : dispatcher(&configuration), world(&dispatcher, &broadphase, &solver, &configuration), sphere(1.0f) {
    world.setGravity(btVector3(0, 0, -10));
    btVector3 inertia(0, 0, 0);
    sphere.calculateLocalInertia(1.0f, inertia);
    for (u32 x = 0; x < kSpheresPerSide; ++x)
      for (u32 y = 0; y < kSpheresPerSide; ++y)
        for (u32 z = 0; z < kSpheresPerSide; ++z) {
          btTransform start;
          start.setIdentity();
          start.setOrigin(btVector3(GridCoordinate(x), GridCoordinate(y), GridCoordinate(z)));
          states.push_back(std::make_unique<btDefaultMotionState>(start));
          btRigidBody::btRigidBodyConstructionInfo info(1.0f, states.back().get(), &sphere, inertia);
          bodies.push_back(std::make_unique<btRigidBody>(info));
          world.addRigidBody(bodies.back().get());
        }
  }
  ~BulletFallingWorld() {
    for (auto& body : bodies) world.removeRigidBody(body.get());
  }
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher;
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world;
  btSphereShape sphere;
  std::vector<std::unique_ptr<btDefaultMotionState>> states;
  std::vector<std::unique_ptr<btRigidBody>> bodies;
};

void BM_BulletWorldFreeFall(benchmark::State& state) {
  auto world = std::make_unique<BulletFallingWorld>();
  u32 steps = 0;
  for (auto _ : state) {
    if (steps++ == kStepsPerRun) {
      state.PauseTiming();
      world = std::make_unique<BulletFallingWorld>();
      steps = 1;
      state.ResumeTiming();
    }
    world->world.stepSimulation(kWorldStep, 0);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BulletWorldFreeFall);

}  // namespace
