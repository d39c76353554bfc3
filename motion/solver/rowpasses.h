// The sequential-impulse passes over a solver frame's rows. Prepare computes every
// row's effective mass and applies the impulse the row carries in (warm start); each
// iteration then corrects every row once against the velocities the rows before it
// left. Both passes walk the lists in one fixed order (the lists that feed other rows,
// contact normals before their friction rows, come first) and each list's rows from
// first to last. No locks: one thread uses a frame and the records it indexes at a
// time.
#pragma once

#include "keel/core/types.h"
#include "motion/solver/rows.h"
#include "motion/solver/solverframe.h"

namespace Motion::RowPasses {

// The order in which both passes visit the lists.
inline constexpr u32 kListOrder[kRowListCount] = {
    24, 13, 12, 9, 8, 11, 10, 17, 16, 19, 18, 21, 20, 15, 14, 23, 22, 3, 2, 1, 0, 5, 4, 7, 6,
};
// The lists of the contact-only pass, in order.
inline constexpr u32 kContactOnlyListOrder[2] = {kListContactNormalTwoBodies, kListContactNormalOneBody};

// Calls visit(list) for every list a pass over this frame visits, in order: all 25,
// or lists 1 and 0 in the contact-only pass mode.
template <class Visit>
void VisitLists(const SolverFrame& frame, Visit&& visit) {
  if (frame.PassMode() == SolverFrame::kPassModeContactOnly) {
    for (u32 list : kContactOnlyListOrder) visit(list);
  } else {
    for (u32 list : kListOrder) visit(list);
  }
}

// One prepare pass: writes each row's inverse effective mass and applies its carried
// impulse to the body velocities. The impulse array is read, not changed. An effective
// mass not above 1e-12 (both bodies fixed, or a row with no direction) and a singular
// block make the row apply nothing.
void Prepare(SolverFrame& frame, const SolverState& state);

// One iteration over every row: updates the accumulated impulses and the velocities.
// Valid only after Prepare of the same solve.
void Iterate(SolverFrame& frame, const SolverState& state);

// Prepare once, then Iterate `iterations` times.
void Run(SolverFrame& frame, const SolverState& state, u32 iterations);

}  // namespace Motion::RowPasses
