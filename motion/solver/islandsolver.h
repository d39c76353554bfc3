// The solve stage's entry point into the constraint solver: the island solve, with the
// contact row builders. The island's joints add their rows (motion/solver/jointrows.h),
// among them the cast-contact joints of the swept collision stage
// (motion/solver/sweepstage.h).
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/math.h"

namespace Motion {

struct ContactManifold;
class Island;
struct SolverFrame;
class World;
class WorldData;
struct WorldSettings;

// One island job's state: the step, the world settings and a scratch buffer taken from
// the scratch pool on first use (the job gives it back when it ends).
struct SolverJobContext {
  f32 dt;
  const WorldSettings* settings;
  void* scratch;
  u32 scratchSize = 0;  // bytes of the scratch buffer (it only grows)
};

// Counts the island's rows, lays out a frame in the context's scratch buffer, solves it
// and ends with the island's integrate-and-sleep step. Without a frame (the solver
// disabled, or no scratch memory, said once) the bodies only take gravity and damping.
void SolveIsland(Island* island, SolverJobContext& context, u32 flag);

// One body of a contact as the row builders see it: its solver index (0 for a body the
// rows do not move), rotation R, origin, local centre of mass c, world centre
// C = origin + R c and velocities (zero for a body that does not move).
struct ContactBodyInput {
  u16 index = 0;
  Matrix33 rotation{};
  Vector4 origin{};
  Vector4 localCentre{};
  Vector4 centre{};
  Vector4 linear{};
  Vector4 angular{};
};

// What one manifold's rows are built from: its points, both bodies, the combined
// friction and restitution of the two shapes' materials.
struct ManifoldRowsInput {
  ContactManifold* manifold;
  const ContactBodyInput* a;
  const ContactBodyInput* b;
  f32 mu;
  f32 restitution;
};

// The rows of one manifold into the frame: a normal row per point (lists 1 or 0, each
// point's rowIndex set and its impulse carried into the impulse array), then one
// friction block for the manifold (lists 5 or 4) or two friction rows per point (lists
// 7 or 6). The frame's lists must have room (the driver counts them first).
void BuildManifoldRowsTwoBody(SolverFrame& frame, const ManifoldRowsInput& in);
void BuildManifoldRowsOneBody(SolverFrame& frame, const ManifoldRowsInput& in);
void BuildPointRowsTwoBody(SolverFrame& frame, const ManifoldRowsInput& in);
void BuildPointRowsOneBody(SolverFrame& frame, const ManifoldRowsInput& in);

// The friction of two materials in contact: the geometric mean (a negative value
// counts as 0); the restitution: the larger.
f32 CombineFriction(f32 a, f32 b);
f32 CombineRestitution(f32 a, f32 b);

}  // namespace Motion
