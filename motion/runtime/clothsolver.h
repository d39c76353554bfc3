// The cloth solver's interface: the operations that advance one bound cloth, in their
// slot order (the processor solvers in motion/cloth implement them; here each does
// nothing).
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/allocator.h"

namespace Motion {

class ClothObject;
struct Vector4;

class ClothSolver : public LibraryObject {
 public:
  ClothSolver() = default;
  ClothSolver(const ClothSolver&) = delete;
  ClothSolver& operator=(const ClothSolver&) = delete;
  virtual ~ClothSolver() = default;

  // Binds the cloth for a run; End releases what the run allocated and unbinds.
  virtual void Begin(ClothObject*) {}
  virtual void End() {}
  // One constraint pass: ops 0 to 2 the binary groups, 3 back-stop, 4 maximum distance,
  // 5 stretching, 6 the reference blend; any other op does nothing.
  virtual void SolveConstraints(u32) {}
  virtual void Integrate(f32) {}
  // colliders: the first collider and the count; flags for the collision stage.
  virtual void Collide(const void*, u32) {}
  // Recomputes the normals from the positions (a cloth with normals only).
  virtual void ComputeNormals() {}
  virtual void UpdateMappedMesh(u32) {}
  virtual void ApplyAerodynamics(f32, const Vector4*) {}
  virtual void FollowReference() {}
  virtual void ApplyFrameAttachments(f32) {}
  virtual void Tear() {}
  virtual void UpdateClothBounds() {}
};

}  // namespace Motion
