// The solver frame and the state the row passes work on. A frame is one contiguous
// 16-byte aligned block: a 96-word header, then the row storage (the 25 row lists one
// after the other, offsets counted in 16-byte slots from the start of the storage).
// The solver body records and the impulse array, one slot per row index, are handed
// to the passes separately as a SolverState.
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/math.h"
#include "motion/solver/rows.h"

namespace Motion {

// The frame header. The words the passes and the row builders read sit at their fixed
// places; the driver's other words (gravity, correction factors, the island, the
// reservations and region offsets) are kept in the reserved words.
struct alignas(16) SolverFrame {
  u32 reservedStep[3];           // words 0-2
  f32 inverseDt;                 // word 3: 1/dt
  f32 dt;                        // word 4
  u32 reservedSettings[8];       // words 5-12
  u32 settings;                  // word 13: the settings word (bit layout below)
  u32 listStart[kRowListCount];  // words 14-38: first slot of each list
  u32 listCount[kRowListCount];  // words 39-63: rows written to each list
  u32 reservedLayout[30];        // words 64-93
  u32 rowCounter;                // word 94: the next free row index
  u32 reservedEnd;               // word 95

  // Settings word: bits 2 to 15 the iteration count; bits 27 and 28 the pass mode.
  static constexpr u32 kIterationShift = 2;
  static constexpr u32 kIterationMask = 0x3FFF;
  static constexpr u32 kPassModeShift = 27;
  static constexpr u32 kPassModeMask = 3;
  // Pass mode 1: the velocity pass (joint rows correct positions with the factor 0.4).
  static constexpr u32 kPassModeVelocity = 1;
  // Pass mode 2: the contact-only pass, which visits the contact normal lists 1 and 0 only.
  static constexpr u32 kPassModeContactOnly = 2;

  u32 IterationCount() const { return (settings >> kIterationShift) & kIterationMask; }
  u32 PassMode() const { return (settings >> kPassModeShift) & kPassModeMask; }

  // Every row written takes the next row index.
  u32 TakeRowIndex() { return rowCounter++; }

  // The row storage follows the header.
  Vector4* Rows() { return reinterpret_cast<Vector4*>(this + 1); }
  const Vector4* Rows() const { return reinterpret_cast<const Vector4*>(this + 1); }
  // The first row of a list.
  template <class Row>
  Row* ListRows(u32 list) {
    return reinterpret_cast<Row*>(Rows() + listStart[list]);
  }
};
static_assert(sizeof(SolverFrame) == 96 * 4, "the header is 96 words; the rows start at byte 384");

// A solver body's inverse mass: the rows of its world inverse inertia tensor, then its
// inverse mass splat. A fixed body's record is all zero.
struct alignas(16) SolverBodyMass {
  Matrix33 inverseInertia;
  Vector4 inverseMass;
};
static_assert(sizeof(SolverBodyMass) == 64, "four slots");

// A solver body's velocities (fourth lanes cleared).
struct alignas(16) SolverBodyVelocity {
  Vector4 linear;
  Vector4 angular;
};
static_assert(sizeof(SolverBodyVelocity) == 32, "two slots");

// What the passes work on besides the rows: the impulse array (one slot per row index:
// splat for one-dimensional rows, x y z for three-dimensional ones) and one mass and
// one velocity record per solver body, indexed by the solver indices in the row
// headers. The caller owns all three; the passes neither allocate nor check bounds.
struct SolverState {
  Vector4* impulses;
  const SolverBodyMass* masses;
  SolverBodyVelocity* velocities;
};

}  // namespace Motion
