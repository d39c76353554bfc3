#include "motion/solver/islandsolver.h"

#include "motion/runtime/blockpool.h"
#include "motion/runtime/services.h"
#include "motion/world/body.h"
#include "motion/world/island.h"
#include "motion/world/world.h"
#include "motion/world/worldsettings.h"

namespace Motion {

namespace {

constexpr u32 kTemporaryConstraintPool = 4;
static_assert(sizeof(TemporaryConstraint) <= kBlockPoolObjectSizes[kTemporaryConstraintPool],
              "a temporary constraint fits its pool");

}  // namespace

void SolveIsland(Island* island, SolverJobContext& context, u32) {
  const WorldSettings& settings = *context.settings;
  // A single kinematic body has nothing to integrate into its velocities.
  const bool lonelyKinematic = island->bodies.count == 1 && island->bodies[0]->state->IsKinematic();
  if (!lonelyKinematic) IntegrateVelocities(island->bodies.data, island->bodies.count, context.dt, settings.gravity);
  island->IntegrateAndSleep(context.dt, settings.sleepingEnabled, settings.sleepTime, settings.sleepLinearSpeed,
                            settings.sleepAngularSpeed);
}

void SolverContext::Init(World* stepped, f32 step) {
  world = stepped;
  dt = step;
  data = stepped ? stepped->data : nullptr;
}

void SolverContext::PrePass() {}
void SolverContext::PostPass() {}
void SolverContext::Release() {}

TemporaryConstraint* TemporaryConstraint::Create(Body* first, Body* second) {
  void* storage = TakePooled(kTemporaryConstraintPool);
  return storage ? new (storage) TemporaryConstraint(first, second) : nullptr;
}

void TemporaryConstraint::operator delete(void* storage) noexcept {
  GiveBackPooled(kTemporaryConstraintPool, storage);
}

TemporaryConstraint::~TemporaryConstraint() {
  if (g_Observer) g_Observer->NotifyJoint(this, 1, userData);
}

}  // namespace Motion
