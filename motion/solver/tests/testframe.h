// A solver frame built by hand for the row-pass tests: the 25 lists laid out one after
// the other for given row counts, spare slots after the rows (link targets), the body
// records and an impulse array with spare slots after the rows' own.
#pragma once

#include <array>
#include <cstring>
#include <vector>

#include "keel/core/types.h"
#include "motion/runtime/math.h"
#include "motion/solver/rows.h"
#include "motion/solver/solverframe.h"

namespace Motion::SolverTest {

inline Vector4 V(f32 x, f32 y, f32 z, f32 w = 0.0f) { return Vector4{x, y, z, w}; }
inline Vector4 Splat(f32 s) { return Vector4{s, s, s, s}; }

inline Vector4 Cross(const Vector4& a, const Vector4& b) {
  return V(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// Rows e_i x r: the lever matrix of a point row for the lever r.
inline Matrix33 LeverRows(const Vector4& r) {
  Matrix33 m;
  m.r0 = Cross(V(1, 0, 0), r);
  m.r1 = Cross(V(0, 1, 0), r);
  m.r2 = Cross(V(0, 0, 1), r);
  return m;
}

inline Matrix33 Diagonal(f32 x, f32 y, f32 z) {
  Matrix33 m;
  m.r0 = V(x, 0, 0);
  m.r1 = V(0, y, 0);
  m.r2 = V(0, 0, z);
  return m;
}

class TestFrame {
 public:
  static constexpr u32 kSpareSlots = 8;
  static constexpr u32 kSpareImpulses = 8;

  TestFrame(const std::array<u32, kRowListCount>& counts, u32 bodies) : masses_(bodies), velocities_(bodies) {
    u32 slots = 0;
    u32 rows = 0;
    std::array<u32, kRowListCount> starts{};
    for (u32 list = 0; list < kRowListCount; ++list) {
      starts[list] = slots;
      slots += counts[list] * RowSlotCounts[list];
      rows += counts[list];
    }
    rowSlots_ = slots;
    storage_.assign(sizeof(SolverFrame) / 16 + slots + kSpareSlots, Vector4{});
    impulses_.assign(rows + kSpareImpulses, Vector4{});
    firstSpareImpulse_ = rows;
    SolverFrame& frame = Frame();
    for (u32 list = 0; list < kRowListCount; ++list) frame.listStart[list] = starts[list];
    frame.settings = SolverFrame::kPassModeVelocity << SolverFrame::kPassModeShift;
    frame.inverseDt = 60.0f;
    frame.dt = 1.0f / 60.0f;
  }

  SolverFrame& Frame() { return *reinterpret_cast<SolverFrame*>(storage_.data()); }
  SolverState State() { return SolverState{impulses_.data(), masses_.data(), velocities_.data()}; }

  // Appends a row to a list, its header filled with the bodies and the next row index.
  template <class Row>
  Row& Add(u32 list, u16 bodyA, u16 bodyB = 0) {
    SolverFrame& frame = Frame();
    Row& row = frame.ListRows<Row>(list)[frame.listCount[list]++];
    row.header.bodyA = bodyA;
    row.header.bodyB = bodyB;
    row.header.rowIndex = frame.TakeRowIndex();
    return row;
  }

  void SetContactOnly() { Frame().settings = SolverFrame::kPassModeContactOnly << SolverFrame::kPassModeShift; }

  // A body with inverse mass m, inverse inertia tensor rows and velocities.
  void SetBody(u32 body, f32 m, const Matrix33& inverseInertia, const Vector4& linear = Vector4{},
               const Vector4& angular = Vector4{}) {
    masses_[body].inverseInertia = inverseInertia;
    masses_[body].inverseMass = Splat(m);
    velocities_[body].linear = linear;
    velocities_[body].angular = angular;
  }

  SolverBodyMass& Mass(u32 body) { return masses_[body]; }
  SolverBodyVelocity& Velocity(u32 body) { return velocities_[body]; }
  Vector4& Impulse(u32 rowIndex) { return impulses_[rowIndex]; }
  // Impulse slots no row owns (point friction rows can name one as their normal row).
  u32 SpareImpulse(u32 i) const { return firstSpareImpulse_ + i; }

  // Slots after the last list, and the distance in slots from a row to one of them.
  Vector4& SpareSlot(u32 i) { return storage_[sizeof(SolverFrame) / 16 + rowSlots_ + i]; }
  u32 SlotsFromRowToSpare(const void* row, u32 i) {
    return static_cast<u32>(&SpareSlot(i) - reinterpret_cast<const Vector4*>(row));
  }

  // The row storage, for comparing before and after a pass.
  std::vector<Vector4> RowStorage() {
    return std::vector<Vector4>(storage_.begin() + sizeof(SolverFrame) / 16, storage_.end());
  }

 private:
  std::vector<Vector4> storage_;
  std::vector<Vector4> impulses_;
  std::vector<SolverBodyMass> masses_;
  std::vector<SolverBodyVelocity> velocities_;
  u32 rowSlots_ = 0;
  u32 firstSpareImpulse_ = 0;
};

// Row counts with n rows in each of the given lists.
inline std::array<u32, kRowListCount> Counts(std::initializer_list<u32> lists, u32 n = 1) {
  std::array<u32, kRowListCount> counts{};
  for (u32 list : lists) counts[list] += n;
  return counts;
}

inline bool SameBytes(const std::vector<Vector4>& a, const std::vector<Vector4>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Vector4)) == 0;
}

}  // namespace Motion::SolverTest
