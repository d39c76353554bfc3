// A chain of 64 boxes (1 x 0.2 x 0.2, mass 1) hinged end to end about y, the first one
// hinged to a static body, let go horizontally under gravity (0, 0, -9.81) and stepped at
// 1/60 s with 10 solver iterations, beside Bullet's discrete dynamics world stepping the
// same chain of btHingeConstraints (libbullet-dev, linked into the benchmark only) with
// the same iteration count. The engine's side is the joint solve of one island: the rows
// counted, the frame laid out, the hinge rows built, the row passes run and the bodies
// moved; its island solver driver wires the same steps into the world's step. The chains
// start again every 300 steps, outside the timing.
#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <memory>
#include <vector>

#include "motion/interface/bodycalls.h"
#include "motion/joints/joints.h"
#include "motion/runtime/motion.h"
#include "motion/solver/jointrows.h"
#include "motion/solver/rowpasses.h"
#include "motion/world/bodygroup.h"
#include "motion/world/rigidbody.h"

namespace {

// Times one step of the same swinging chain in two engines. MotionChain creates its bodies and
// joints once; its Step then copies velocities from the bodies into solver arrays, solves the
// joint rows over them and writes the results back. BulletChain holds a whole Bullet world, and
// its benchmark only calls stepSimulation. Link count, step length, gravity and iteration count
// are shared, but the box size is written out separately in the inertia constants, the anchors and
// Bullet's shape and pivots, so those must change together.
constexpr u32 kLinks = 64;
constexpr u32 kIterations = 10;
constexpr u32 kChainSteps = 300;
constexpr f32 kChainStep = 1.0f / 60.0f;
constexpr f32 kGravity = -9.81f;
// A box 1 x 0.2 x 0.2 of mass 1: inertia m (b^2 + c^2) / 12 about each axis.
constexpr f32 kInertiaAlong = (0.04f + 0.04f) / 12.0f;
constexpr f32 kInertiaAcross = (1.0f + 0.04f) / 12.0f;

class MotionChain {
 public:
  // Box i is centred at x = i + 0.5 and hinged at its left end, x = i, to the right end of the box
  // before it. For i = 2 the joint is at 2.5 - 0.5 = 2, which is also 1.5 + 0.5 on box 1, so the
  // chain starts with no gap to correct.
  MotionChain() {
    Motion::CreateBodyGroup(&group_, nullptr);
    Motion::Body* anchor = nullptr;
    Motion::CreateStaticBody(&anchor, nullptr, group_);
    Motion::Body* parent = anchor;
    for (u32 i = 0; i < kLinks; ++i) {
      Motion::Body* created = nullptr;
      Motion::CreateRigidBody(&created, nullptr, group_);
      auto* box = static_cast<Motion::RigidBody*>(created);
      box->mass = box->inverseMass = 1.0f;
      box->inverseInertia.r0 = Motion::Vector4{1.0f / kInertiaAlong, 0, 0, 0};
      box->inverseInertia.r1 = Motion::Vector4{0, 1.0f / kInertiaAcross, 0, 0};
      box->inverseInertia.r2 = Motion::Vector4{0, 0, 1.0f / kInertiaAcross, 0};
      box->SetTranslation(Motion::Vector4{static_cast<f32>(i) + 0.5f, 0, 0, 0});
      // Must equal the box's place in boxes_, because Step fills masses_[i] and velocities_[i]
      // from boxes_[i].
      box->indexInIsland = static_cast<u16>(i);
      Motion::HingeDesc d = Motion::HingeDesc::Defaults();
      d.axisA = d.axisB = Motion::Vector4{0, 1, 0, 0};
      d.secondaryAxisA = d.secondaryAxisB = Motion::Vector4{1, 0, 0, 0};
      d.anchorA = Motion::Vector4{-0.5f, 0, 0, 0};
      // The static body has no length to reach along, so the first hinge sits at its origin; later
      // parents are held at their right end.
      d.anchorB = parent == anchor ? Motion::Vector4{} : Motion::Vector4{0.5f, 0, 0, 0};
      joints_.push_back(new Motion::HingeJoint(box, parent, d));
      boxes_.push_back(box);
      parent = box;
    }
  }
  // The joints are destroyed before the body group in which the bodies they connect were created.
  ~MotionChain() {
    for (Motion::Constraint* joint : joints_) joint->Destroy(Motion::Constraint::kReleaseMemory);
    Motion::DestroyBodyGroup(&group_);
  }

  // Counting has to come first, since the counts give both the buffer sizes and the start of each
  // row list. The frame is then filled in before the rows are built, and the bodies change only
  // after the row passes have run.
  void Step() {
    u32 counts[Motion::kRowListCount] = {};
    for (Motion::Constraint* joint : joints_) Motion::CountJointRows(*joint, counts);
    // Sizes are in slots of 16 bytes, one Vector4 each. The frame header takes the first ones and
    // the rows of each list follow.
    u32 slots = sizeof(Motion::SolverFrame) / 16;
    u32 rows = 0;
    for (u32 list = 0; list < Motion::kRowListCount; ++list) {
      rows += counts[list];
      slots += counts[list] * Motion::RowSlotCounts[list];
    }
    // Cleared on every step, so no impulse carries over from the step before. The vectors are
    // members, so their capacity is reused once they have grown.
    storage_.assign(slots, Motion::Vector4{});
    impulses_.assign(rows, Motion::Vector4{});
    masses_.resize(kLinks);
    velocities_.resize(kLinks);
    // Taken only after assign, which may move the storage.
    auto* frame = reinterpret_cast<Motion::SolverFrame*>(storage_.data());
    u32 start = 0;
    for (u32 list = 0; list < Motion::kRowListCount; ++list) {
      // Offsets count from 0 at the first row, without the header's slots. With counts of 2 and 3
      // in the first two lists, the second starts at 2 times the first list's slots per row.
      frame->listStart[list] = start;
      start += counts[list] * Motion::RowSlotCounts[list];
    }
    frame->inverseDt = 1.0f / kChainStep;
    frame->dt = kChainStep;
    // The iteration count goes into the settings word here and is passed to Run as well; both use
    // kIterations.
    frame->settings = Motion::SolverFrame::kPassModeVelocity << Motion::SolverFrame::kPassModeShift |
                      kIterations << Motion::SolverFrame::kIterationShift;
    for (u32 i = 0; i < kLinks; ++i) {
      Motion::RigidBody* box = boxes_[i];
      // Fetched again on each step because the world-space inertia changes as the box turns.
      box->GetWorldInverseInertia(&masses_[i].inverseInertia);
      masses_[i].inverseMass = Motion::Vector4{1, 1, 1, 1};
      velocities_[i].linear = box->linearVelocity;
      // Gravity is added before the solve, -9.81 / 60 = -0.1635 per step, so that the hinge rows
      // act on a velocity that already includes it.
      velocities_[i].linear.z += kGravity * kChainStep;
      velocities_[i].angular = box->angularVelocity;
    }
    for (Motion::Constraint* joint : joints_) Motion::BuildJointRows(*joint, *frame, 0.0f);
    Motion::RowPasses::Run(*frame, Motion::SolverState{impulses_.data(), masses_.data(), velocities_.data()},
                           kIterations);
    for (u32 i = 0; i < kLinks; ++i) {
      boxes_[i]->linearVelocity = velocities_[i].linear;
      boxes_[i]->angularVelocity = velocities_[i].angular;
      // Moves the box with the solved velocity, which is why both velocities are stored first.
      boxes_[i]->Integrate(kChainStep);
    }
  }

 private:
  Motion::BodyGroup* group_ = nullptr;
  std::vector<Motion::RigidBody*> boxes_;
  std::vector<Motion::Constraint*> joints_;
  std::vector<Motion::Vector4> storage_;
  std::vector<Motion::Vector4> impulses_;
  std::vector<Motion::SolverBodyMass> masses_;
  std::vector<Motion::SolverBodyVelocity> velocities_;
};

void BM_MotionHingeChain(benchmark::State& state) {
  // Another benchmark in the same program may already have started the library, so it is started
  // only when no module is present.
  if (Motion::ModuleCount() == 0) {
    Motion::SetWorkerThreads(0, nullptr);
    if (Motion::Initialize() != 0) {
      state.SkipWithError("the physics library did not start");
      return;
    }
  }
  auto chain = std::make_unique<MotionChain>();
  u32 steps = 0;
  for (auto _ : state) {
    // True on the 301st pass, after 300 steps. The count restarts at 1, not 0, because the step
    // below already belongs to the new chain.
    if (steps++ == kChainSteps) {
      state.PauseTiming();
      chain = std::make_unique<MotionChain>();
      steps = 1;
      state.ResumeTiming();
    }
    chain->Step();
  }
  chain.reset();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MotionHingeChain);

// Members are destroyed in reverse order, so hinges, bodies and motion states go before the world.
// The world is declared after the configuration, dispatcher, broadphase and solver whose addresses
// it is given.
struct BulletChain {
  BulletChain()
      : dispatcher(&configuration),
        world(&dispatcher, &broadphase, &solver, &configuration),
        box(btVector3(0.5f, 0.1f, 0.1f)) {
    world.setGravity(btVector3(0, 0, kGravity));
    world.getSolverInfo().m_numIterations = kIterations;
    btTransform origin;
    origin.setIdentity();
    states.push_back(std::make_unique<btDefaultMotionState>(origin));
    // Mass 0 makes this body static in Bullet; it stands for the fixed end and needs no shape.
    bodies.push_back(std::make_unique<btRigidBody>(
        btRigidBody::btRigidBodyConstructionInfo(0.0f, states.back().get(), nullptr)));
    world.addRigidBody(bodies.back().get());
    btVector3 inertia(0, 0, 0);
    box.calculateLocalInertia(1.0f, inertia);
    for (u32 i = 0; i < kLinks; ++i) {
      btTransform start;
      start.setIdentity();
      start.setOrigin(btVector3(static_cast<f32>(i) + 0.5f, 0, 0));
      states.push_back(std::make_unique<btDefaultMotionState>(start));
      bodies.push_back(std::make_unique<btRigidBody>(
          btRigidBody::btRigidBodyConstructionInfo(1.0f, states.back().get(), &box, inertia)));
      world.addRigidBody(bodies.back().get());
      // The new body is already at the back, so the one before it is the parent; for i = 0 that is
      // the static body.
      btRigidBody& parent = *bodies[bodies.size() - 2];
      const btVector3 parentPivot = i == 0 ? btVector3(0, 0, 0) : btVector3(0.5f, 0, 0);
      hinges.push_back(std::make_unique<btHingeConstraint>(*bodies.back(), parent, btVector3(-0.5f, 0, 0), parentPivot,
                                                           btVector3(0, 1, 0), btVector3(0, 1, 0)));
      // The flag turns off collisions between the two linked bodies, whose end faces touch from
      // the start.
      world.addConstraint(hinges.back().get(), true);
    }
  }
  // The world keeps plain pointers to hinges and bodies that are freed before it, so they are
  // taken out here, hinges first.
  ~BulletChain() {
    for (auto& hinge : hinges) world.removeConstraint(hinge.get());
    for (auto& body : bodies) world.removeRigidBody(body.get());
  }
  btDefaultCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher;
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world;
  btBoxShape box;
  std::vector<std::unique_ptr<btDefaultMotionState>> states;
  std::vector<std::unique_ptr<btRigidBody>> bodies;
  std::vector<std::unique_ptr<btHingeConstraint>> hinges;
};

void BM_BulletHingeChain(benchmark::State& state) {
  auto chain = std::make_unique<BulletChain>();
  u32 steps = 0;
  for (auto _ : state) {
    if (steps++ == kChainSteps) {
      state.PauseTiming();
      chain = std::make_unique<BulletChain>();
      steps = 1;
      state.ResumeTiming();
    }
    // With 0 substeps allowed, Bullet advances by exactly the time given in one step instead of
    // splitting it into its fixed internal steps.
    chain->world.stepSimulation(kChainStep, 0);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BulletHingeChain);

}  // namespace
