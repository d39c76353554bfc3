// The solve stage's entry points into the constraint solver: the island solve, the
// solver context of one stage (its pre-pass over flagged-body set 0 and its post-pass)
// and the temporary constraints the pre-pass makes. Until the contact and joint rows
// land, the island solve integrates as the islands do without the solver, and the
// context's passes find nothing to do (no casts, hence no temporary constraints).
#pragma once

#include "keel/core/types.h"
#include "motion/world/constraint.h"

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
  // Casts for the bodies of flagged-body set 0 and temporary constraints from the hits.
  void PrePass();
  // Every temporary constraint leaves its group or world and is destroyed.
  void PostPass();
  // Frees the context's buffers.
  void Release();

  World* world = nullptr;
  WorldData* data = nullptr;
  f32 dt = 0.0f;
};

// A constraint the pre-pass makes between a body and a body its cast hit (kind 6).
// Storage comes from block pool 4.
class TemporaryConstraint final : public Constraint {
 public:
  static constexpr u32 kKind = 6;

  // From the pool, or null.
  static TemporaryConstraint* Create(Body* first, Body* second);
  static void* operator new(std::size_t, void* place) noexcept { return place; }
  // The storage goes back to pool 4.
  static void operator delete(void* storage) noexcept;
  // The observer's joint callback with event 1.
  ~TemporaryConstraint() override;

 private:
  TemporaryConstraint(Body* first, Body* second) : Constraint(kKind, first, second) {}
};

}  // namespace Motion
