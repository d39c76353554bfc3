// The cloth solver's interface: the operations that advance one bound cloth, in their
// slot order (the processor solvers in motion/cloth implement them; here each does
// nothing), the solver's array member and its clean-up, and a solver that remembers the
// context it is attached to.
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/allocator.h"
#include "motion/runtime/holders.h"

namespace Motion {

class ClothObject;
struct Vector4;

// The solver's four working arrays: two word arrays in the scratch pool, two pointer
// arrays with 16 entries inside the holder.
struct ClothSolverArrays {
  ScratchWordArray words[2];
  InlinePointerArray16 pointers[2];

  // Every array empty, its blocks given back (the pointer arrays back in their rooms).
  void Release() {
    for (ScratchWordArray& array : words) array.Free();
    for (InlinePointerArray16& array : pointers) array.Free();
  }
};

class ClothSolver : public LibraryObject {
 public:
  ClothSolver() = default;
  ClothSolver(const ClothSolver&) = delete;
  ClothSolver& operator=(const ClothSolver&) = delete;
  virtual ~ClothSolver() { arrays.Release(); }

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

  // Attaches the solver to its cloth context; true when it took it.
  virtual bool Attach(void* context) {
    attachCount += context ? 1 : 0;
    return context != nullptr;
  }
  // Detaches it; answers whether it was attached.
  virtual bool Detach() {
    if (attachCount == 0) return false;
    --attachCount;
    return true;
  }

  ClothSolverArrays arrays;
  u32 attachCount = 0;
};

// A solver that keeps the context it was attached to: the base attach runs first, then
// the context is remembered; detach runs the base detach, forgets the context and
// answers what the base answered.
class ContextClothSolver final : public ClothSolver {
 public:
  bool Attach(void* given) override {
    const bool taken = ClothSolver::Attach(given);
    context = given;
    return taken;
  }
  bool Detach() override {
    const bool detached = ClothSolver::Detach();
    context = nullptr;
    return detached;
  }

  void* context = nullptr;
};

}  // namespace Motion
