// The solve stage's entry points into the constraint solver: the island solve, the
// solver context of one stage (its pre-pass over flagged-body set 0 and its post-pass)
// and the temporary constraints the pre-pass makes. Until the contact and joint rows
// land, the island solve integrates as the islands do without the solver, and the
// context's passes find nothing to do (no casts, hence no cast-contact joints).
#pragma once

#include "keel/core/types.h"

namespace Motion {

class Island;
class World;
class WorldData;
struct WorldSettings;

// One island job's state: the step, the world settings and a scratch buffer taken from
// the scratch pool on first use (the job gives it back when it ends).
struct SolverJobContext {
  f32 dt;
  const WorldSettings* settings;
  void* scratch;
};

// Solves the island's rows with the settings, integrates its bodies' velocities and
// ends with the island's integrate-and-sleep step.
void SolveIsland(Island* island, SolverJobContext& context, u32 flag);

class SolverContext {
 public:
  // Over the world and its world data for one solve stage.
  void Init(World* stepped, f32 step);
  // Casts for the bodies of flagged-body set 0 and cast-contact joints from the hits.
  void PrePass();
  // Every cast-contact joint leaves its group or world and is destroyed.
  void PostPass();
  // Frees the context's buffers.
  void Release();

  World* world = nullptr;
  WorldData* data = nullptr;
  f32 dt = 0.0f;
};


}  // namespace Motion
