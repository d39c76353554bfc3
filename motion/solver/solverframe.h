// The solver frame and the state the row passes work on. A frame is one contiguous
// 16-byte aligned block: a 96-word header, then the row storage (the 25 row lists one
// after the other, offsets counted in 16-byte slots from the start of the storage),
// the solver bodies' inverse-mass records (64 bytes each), their velocity records (32
// bytes each) and the impulse array, one slot per row index. The passes get the body
// records and the impulses as a SolverState.
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/math.h"
#include "motion/solver/rows.h"

namespace Motion {

class Constraint;
class Island;
struct SolverBodyMass;
struct SolverBodyVelocity;
struct WorldSettings;

// The frame header: the step and the settings (words 0-13), the list table (14-88),
// the region offsets in bytes from the frame's start (89-93) and the row counter.
struct alignas(16) SolverFrame {
  f32 gravity[3];                // words 0-2
  f32 inverseDt;                 // word 3: 1/dt
  f32 dt;                        // word 4
  f32 velocityCorrection;        // word 5
  f32 positionCorrection;        // word 6
  f32 penetrationSlop;           // word 7
  f32 restitutionCutoff;         // word 8
  f32 sleepTime;                 // word 9
  f32 sleepLinearSpeed;          // word 10
  f32 sleepAngularSpeed;         // word 11
  u32 island;                    // word 12: the island's index
  u32 settings;                  // word 13: the settings word (bit layout below)
  u32 listStart[kRowListCount];  // words 14-38: first slot of each list
  u32 listCount[kRowListCount];  // words 39-63: rows written to each list
  u32 listReserved[kRowListCount];  // words 64-88: rows reserved for each list
  u32 rowsOffset;                // word 89: byte offset of the row storage (384)
  u32 massesOffset;              // word 90: byte offset of the inverse-mass records
  u32 velocitiesOffset;          // word 91: byte offset of the velocity records
  u32 impulsesOffset;            // word 92: byte offset of the impulse array
  u32 totalSize;                 // word 93: the frame's size in bytes
  u32 rowCounter;                // word 94: the next free row index
  u32 reservedEnd;               // word 95

  // Lays out a frame for bodyCount solver bodies and the rows counted per list in the
  // buffer *buffer of *bufferSize bytes: a buffer too small goes back to the scratch
  // pool and a new one of the frame's size takes its place (both written back). The
  // header's list table and region offsets are filled, the fill counts, the row counter
  // and the pass mode are 0 and the impulse array is zeroed. Null when the scratch pool
  // has no buffer of that size (*buffer is then null).
  static SolverFrame* Layout(u32 bodyCount, const u32 counts[kRowListCount], void** buffer, u32* bufferSize);
  // Words 0-13 from the step and the world settings.
  void SetStep(f32 step, const Island& solved, const WorldSettings& worldSettings);
  // Solver bodies, contact rows, joint rows, the passes, the write-backs and the
  // position pass; the island's finish is the caller's.
  void Solve(Island& solved);
  // The rows of every manifold to be solved of the island's active contact pairs.
  void BuildContactRows(Island& solved);
  // Adds the row needs of every joint of the island that takes rows (both bodies
  // enabled, its moving bodies solved in this island) to the counts.
  static void CountJointRows(u32 counts[kRowListCount], const Island& solved);
  // One joint's rows by its kind; Solve builds those of the joints counted.
  void BuildJointRows(Constraint* joint);

  SolverBodyMass* Masses() { return reinterpret_cast<SolverBodyMass*>(reinterpret_cast<u8*>(this) + massesOffset); }
  SolverBodyVelocity* Velocities() {
    return reinterpret_cast<SolverBodyVelocity*>(reinterpret_cast<u8*>(this) + velocitiesOffset);
  }
  Vector4* Impulses() { return reinterpret_cast<Vector4*>(reinterpret_cast<u8*>(this) + impulsesOffset); }
  u32 BodyCount() const { return (velocitiesOffset - massesOffset) / 64; }
  u32 RowTotal() const { return (totalSize - impulsesOffset) / 16; }
  void SetPassMode(u32 mode) { settings = (settings & ~(kPassModeMask << kPassModeShift)) | (mode << kPassModeShift); }
  u32 FrictionMode() const { return settings & 3; }
  u32 PositionIterationCount() const { return (settings >> 16) & 0x7FF; }
  bool WarmStart() const { return (settings >> 29) & 1; }
  bool SleepAllowed() const { return (settings >> 30) & 1; }

  // Settings word: bits 2 to 15 the iteration count; bits 27 and 28 the pass mode.
  static constexpr u32 kIterationShift = 2;
  static constexpr u32 kIterationMask = 0x3FFF;
  static constexpr u32 kPassModeShift = 27;
  static constexpr u32 kPassModeMask = 3;
  // Pass mode 1: the velocity pass (joint rows correct positions with the factor 0.4).
  static constexpr u32 kPassModeVelocity = 1;
  // Pass mode 2: the contact-only pass, which visits the contact normal lists 1 and 0 only
  // (the position pass).
  static constexpr u32 kPassModeContactOnly = 2;
  static constexpr u32 kPassModePosition = 2;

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
