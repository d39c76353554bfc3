// The custom joint (kind 4): a host callback fills up to six constraint rows between
// two bodies, once when the joint is made and again before every solve. The callback
// always sees the bodies, and writes the rows, in the order the creator gave them,
// whatever their stored order.
#pragma once

#include "keel/core/types.h"
#include "motion/joints/constraint.h"
#include "motion/joints/jointdescs.h"

namespace Motion {

// (the creator's first body, its second body, the six rows, the row count, a float,
// an integer, the joint's user value).
using CustomJointCallback = void (*)(Body* bodyA, Body* bodyB, CustomJointRow* rows, u32* rowCount, f32 value,
                                     s32 integer, u32 userValue);

class CustomJoint final : public Constraint {
 public:
  static constexpr u32 kKind = JointKind::kCustom;
  static constexpr u32 kMaxRows = 6;

  // Stores the bodies in pair-key order, the callback and the user value, starts with
  // no rows (each row its defaults) and calls the callback once with 0.0 and 0. A row
  // count above six written by the callback becomes 0.
  CustomJoint(Body* a, Body* b, CustomJointCallback callback, u32 value);
  // One to be read from a stream: no bodies, no callback, no rows.
  CustomJoint();

  // The callback again with the new bodies and the user value; a joint without one (read
  // from a stream) copies its rows.
  Constraint* Clone(Body* a, Body* b) const override;
  u32 GetKind() const override { return kKind; }
  // Chunk 0x2607 (the row count and bodyBStatic) and one chunk 0x2608 per row. A count
  // above six fails the reader and reads six rows.
  bool Read(ChunkReader& reader) override;
  const void* GetDescriptor() const override { return rows; }

  const CustomJointRow* GetRows() const { return rows; }
  bool IsBodyBStatic() const { return bodyBStatic != 0; }

  // Before a solve: nothing when the first body, or an existing second body, is
  // disabled. Otherwise the callback with the creator's order, inverseDt and 1; a row
  // count above six then becomes 0.
  void Step(f32 inverseDt);

  u8 bodyBStatic = 1;  // the stored second body is absent or not simulated
  u32 rowCount = 0;
  CustomJointRow rows[kMaxRows];
  CustomJointCallback callback = nullptr;

 private:
  void Call(f32 value, s32 integer);
};

}  // namespace Motion
