// The processor cloth solvers: the common part (ClothCpuSolver) binds one cloth for a
// run and dispatches the constraint ops that do not depend on the topology; the grid and
// triangle-list solvers add the normals and the bounds update of their kind. The solver
// never owns the cloth: every operation changes the cloth's arrays in place.
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/clothsolver.h"

namespace Motion {

struct ClothIndexPair;
class GridCloth;
class TriangleListCloth;
struct ClothFeatureFlags;
struct ClothSimulationSettings;

class ClothCpuSolver : public ClothSolver {
 public:
  // Keeps the cloth, its flags, settings and index pairs; allocates nothing.
  void Begin(ClothObject* cloth) override;
  void End() override;
  // Ops 3 to 6 (their passes do nothing until they are built); others are ignored.
  void SolveConstraints(u32 op) override;

  ClothObject* m_Cloth = nullptr;
  const ClothFeatureFlags* m_Flags = nullptr;
  const ClothSimulationSettings* m_Settings = nullptr;
  const ClothIndexPair* m_IndexPairs = nullptr;
  u32 m_IndexPairCount = 0;
};

class GridClothSolver final : public ClothCpuSolver {
 public:
  void Begin(ClothObject* cloth) override;
  void End() override;
  // Every cell (the seam cells of a wrapping grid too, the corner cell of one wrapping
  // both ways included) adds the unit normals of its two triangles to their corners;
  // then the normals are made unit. A degenerate triangle adds (1, 0, 0), a particle in
  // no triangle gets (1, 0, 0). Nothing for a cloth without normals.
  void ComputeNormals() override;
  // The cloth's bounds update when they are dirty.
  void UpdateClothBounds() override;

  GridCloth* m_Grid = nullptr;
};

class TriangleListClothSolver final : public ClothCpuSolver {
 public:
  void Begin(ClothObject* cloth) override;
  void End() override;
  // Every triangle adds its unit normal ((1, 0, 0) when degenerate) to its corners; then
  // every normal of the padded count is made unit, (1, 0, 0) when it is zero. Nothing for
  // a cloth without normals.
  void ComputeNormals() override;
  // The cloth's bounds update, always.
  void UpdateClothBounds() override;

  TriangleListCloth* m_List = nullptr;
};

// The normals of a freshly read cloth: the solver of its topology, bound for one
// ComputeNormals.
void ComputeInitialNormals(ClothObject& cloth);

}  // namespace Motion
