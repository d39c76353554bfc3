#include "motion/solver/islandsolver.h"

#include "motion/runtime/blockpool.h"
#include "motion/runtime/services.h"
#include "motion/world/body.h"
#include "motion/world/island.h"
#include "motion/world/world.h"
#include "motion/world/worldsettings.h"

namespace Motion {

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

}  // namespace Motion
