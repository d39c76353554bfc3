// The least cloth solvers: the base that the cloth code's solvers derive from, with the
// solver's array member and its clean-up, and a solver that remembers the context it is
// attached to.
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/allocator.h"
#include "motion/runtime/holders.h"

namespace Motion {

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
