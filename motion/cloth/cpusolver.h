// The processor cloth solvers: the common part (ClothCpuSolver) binds one cloth for a
// run and dispatches the constraint ops that do not depend on the topology; the grid and
// triangle-list solvers add the normals and the bounds update of their kind. The solver
// never owns the cloth: every operation changes the cloth's arrays in place.
#pragma once

#include "keel/core/types.h"
#include "motion/cloth/collisionstage.h"
#include "motion/runtime/clothsolver.h"

namespace Motion {

struct ClothIndexPair;
struct QuantizedTable;
class ClothConstraintTables;
class GridCloth;
class TriangleListCloth;
struct ClothFeatureFlags;
struct ClothSimulationSettings;

class ClothCpuSolver : public ClothSolver {
 public:
  // Keeps the cloth, its flags, settings and index pairs; allocates nothing.
  void Begin(ClothObject* cloth) override;
  // Unbinds the cloth and ends the collision stage's run.
  void End() override;
  // One pass of the collision stage: colliders points to a ClothColliderList.
  void Collide(const void* colliders, u32 flags) override;
  // Ops 3 (BackStop with the back-stop table), 4 (MaxDistance with the maximum-distance
  // table), 5 (Stretching) and 6 (ReferenceBlend with the uniform factor, or the
  // per-particle table when feature byte 34 is set); an op whose table the cloth does
  // not have, or does not hold for every particle, does nothing, as does any other op.
  void SolveConstraints(u32 op) override;
  // One Verlet step: a maximum speed of 0 stops the cloth (previous := current); a
  // gravity-scale or damping table hands the step to ClothIntegrator; otherwise the
  // uniform loop, damped by 1 - damping (times 1 - the reference motion's previous factor
  // with feature byte 22), the step cut to maximum speed x dt, driven particles put on
  // their reference (kept where they are without one).
  void Integrate(f32 dt) override;
  // Moves each simulated particle along its normal by the normal part of the wind's
  // displacement relative to its own last step. Nothing without normals.
  void ApplyAerodynamics(f32 dt, const Vector4* wind) override;
  // The reference-motion record's catch-up: a motion at or past the teleport distance
  // puts every particle on its reference (previous := the old place); one past the
  // catch-up distance blends toward the reference, carries the cloth with it and bounds
  // it by the maximum distance; the record keeps the reference and the factor. Nothing
  // without the record.
  void FollowReference() override;
  // Every frame attachment of the cloth, in order.
  void ApplyFrameAttachments(f32 dt) override;

  // Op 3: each particle i ends at least d(i) in front of its reference along the
  // reference normal (active entries only). Nothing without reference normals.
  void BackStop(const QuantizedTable& table);
  // Op 4: each particle farther than d(i) from its reference is put on that sphere.
  void MaxDistance(const QuantizedTable& table);
  // The same with one distance for every particle and no magic test.
  void MaxDistanceUniform(f32 distance);
  // Op 5: each padded particle is pulled to within its attachments' distances of the
  // attached particles (one or two per particle, feature byte 7).
  void Stretching();
  // Op 6: simulated particles moved toward their reference by factor (table null) or by
  // the table's value per particle (all four lanes).
  void ReferenceBlend(f32 factor, const QuantizedTable* table);

  // The reference positions: the borrowed array when it holds every particle, else the
  // positions themselves.
  const Vector4* Reference() const;

  ClothObject* m_Cloth = nullptr;
  const ClothFeatureFlags* m_Flags = nullptr;
  const ClothSimulationSettings* m_Settings = nullptr;
  const ClothIndexPair* m_IndexPairs = nullptr;
  u32 m_IndexPairCount = 0;
  ClothCollisionStage m_Collision;
};

class GridClothSolver final : public ClothCpuSolver {
 public:
  void Begin(ClothObject* cloth) override;
  void End() override;
  // Ops 0 to 2: the group's grid kernel with its stiffness and correction range; other
  // ops to the common dispatch.
  void SolveConstraints(u32 op) override;
  // One pass of a group's grid kernel over the bound grid: rows of ceil(W / 8) blocks of
  // eight columns, a block's 16 constraints in four lanes at a time; columns past W (the
  // last block of a row whose width is not a multiple of 8) take no part. Nothing when
  // the table does not hold every block.
  void SolveGridGroup(u32 group, const QuantizedTable& table, f32 stiffness, f32 lo, f32 hi);
  // Every cell (the seam cells of a wrapping grid too, the corner cell of one wrapping
  // both ways included) adds the unit normals of its two triangles to their corners;
  // then the normals are made unit. A degenerate triangle adds (1, 0, 0), a particle in
  // no triangle gets (1, 0, 0). Nothing for a cloth without normals.
  void ComputeNormals() override;
  // The cloth's bounds update when they are dirty.
  void UpdateClothBounds() override;
  // Every render vertex of mapped mesh index from its grid triangle (the closing cells of
  // a wrapping grid wrap to row and column 0). Nothing for a cloth without normals, a mesh
  // without outputs or with tables that do not hold every vertex.
  void UpdateMappedMesh(u32 index) override;
  // One tear pass of a tearable grid cloth (GridClothTearing).
  void Tear() override;

  GridCloth* m_Grid = nullptr;
};

class TriangleListClothSolver final : public ClothCpuSolver {
 public:
  void Begin(ClothObject* cloth) override;
  void End() override;
  // Ops 0 to 2: the pair-list kernel; other ops to the common dispatch.
  void SolveConstraints(u32 op) override;
  // The group's pair list: its first floor(V / 8) x 8 pairs four at a time, the rest one
  // at a time with the exact single-pair correction (torn pairs skipped). Pairs naming a
  // particle past the cloth are skipped; nothing when the rest table does not hold every pair.
  void SolvePairGroup(u32 group, const ClothConstraintTables& tables, f32 stiffness);
  // Every triangle adds its unit normal ((1, 0, 0) when degenerate) to its corners; then
  // every normal of the padded count is made unit, (1, 0, 0) when it is zero. Nothing for
  // a cloth without normals.
  void ComputeNormals() override;
  // The cloth's bounds update, always.
  void UpdateClothBounds() override;
  // Every render vertex of mapped mesh index from its listed triangle; the same
  // conditions as the grid's.
  void UpdateMappedMesh(u32 index) override;
  // One tear pass of a tearable triangle-list cloth (TriangleListClothTearing).
  void Tear() override;

  TriangleListCloth* m_List = nullptr;
};

// The correction of one pair with rest length rest (exact lengths, at least 1e-10): both
// simulated particles share it, a driven one leaves it to the other, two driven ones
// nothing. f = s (len - rest) / len limited to hi, then raised to lo. A rest length of 0
// gives no correction.
void CorrectPair(Vector4& a, Vector4& b, f32 rest, f32 s, f32 lo, f32 hi);

// The normals of a freshly read cloth: the solver of its topology, bound for one
// ComputeNormals.
void ComputeInitialNormals(ClothObject& cloth);

}  // namespace Motion
