// The joint kinds with a descriptor: point-to-point (kind 1), six degrees of freedom
// (kind 2), hinge (kind 3) and spherical (kind 5). Each stores its bodies in pair-key
// order; when that swaps the creator's order the joint is reversed and its descriptor
// is stored with each A/B pair exchanged (a six-dof joint exchanges its two frames),
// so that the stored descriptor always follows the stored bodies. The default
// constructors make the joints a stream fills: no bodies, the kind's defaults.
#pragma once

#include "keel/core/types.h"
#include "motion/joints/constraint.h"
#include "motion/joints/jointdescs.h"
#include "motion/runtime/math.h"

namespace Motion {

class ChunkReader;

// Not final: the world tests derive joints that say when they go.
class PointToPointJoint : public Constraint {
 public:
  static constexpr u32 kKind = JointKind::kPointToPoint;
  PointToPointJoint() : Constraint(nullptr, nullptr) {}
  // The pivots are points on a and on b in their local frames.
  PointToPointJoint(Body* a, Body* b, const Vector4& pivotOnA, const Vector4& pivotOnB);

  Constraint* Clone(Body* a, Body* b) const override;
  u32 GetKind() const override { return kKind; }
  bool Read(ChunkReader& reader) override;
  const void* GetDescriptor() const override { return &pivotA; }

  // In the stored body order.
  Vector4 pivotA = {};
  Vector4 pivotB = {};
};

class SixDofJoint final : public Constraint {
 public:
  static constexpr u32 kKind = JointKind::kSixDof;
  SixDofJoint() : Constraint(nullptr, nullptr), descriptor(SixDofDesc::Defaults()) {}
  SixDofJoint(Body* a, Body* b, const SixDofDesc& desc);

  Constraint* Clone(Body* a, Body* b) const override;
  u32 GetKind() const override { return kKind; }
  bool Read(ChunkReader& reader) override;
  const void* GetDescriptor() const override { return &descriptor; }

  SixDofDesc descriptor;  // in the stored body order
};

class HingeJoint final : public Constraint {
 public:
  static constexpr u32 kKind = JointKind::kHinge;
  HingeJoint() : Constraint(nullptr, nullptr), descriptor(HingeDesc::Defaults()) {}
  HingeJoint(Body* a, Body* b, const HingeDesc& desc);

  Constraint* Clone(Body* a, Body* b) const override;
  u32 GetKind() const override { return kKind; }
  bool Read(ChunkReader& reader) override;
  const void* GetDescriptor() const override { return &descriptor; }

  // Replace the stored values as given (no exchange; the interface exchanges).
  void SetDescriptor(const HingeDesc& desc) { descriptor = desc; }
  void SetMotorMode(u32 mode) { descriptor.motorMode = mode; }
  void SetMotorTarget(f32 target) { descriptor.motorTarget = target; }
  // The motor target raised to minAngle when below it, then lowered to maxAngle when
  // above it (so maxAngle when the limits cross).
  f32 GetClampedMotorTarget() const;

  HingeDesc descriptor;  // in the stored body order
};

class SphericalJoint final : public Constraint {
 public:
  static constexpr u32 kKind = JointKind::kSpherical;
  SphericalJoint() : Constraint(nullptr, nullptr), descriptor(SphericalDesc::Defaults()) {}
  SphericalJoint(Body* a, Body* b, const SphericalDesc& desc);

  Constraint* Clone(Body* a, Body* b) const override;
  u32 GetKind() const override { return kKind; }
  bool Read(ChunkReader& reader) override;
  const void* GetDescriptor() const override { return &descriptor; }

  void SetDescriptor(const SphericalDesc& desc) { descriptor = desc; }
  void SetMotorEnabled(u8 enabled) { descriptor.motorEnabled = enabled; }
  // Nine floats, three rows.
  void SetMotorTarget(const f32* rows) { descriptor.SetMotorTarget(rows); }

  SphericalDesc descriptor;  // in the stored body order
};

// A default joint of kind 1 to 5 (no bodies; kind 4 without a callback), or null for
// another kind or when no memory could be had.
Constraint* CreateDefaultJoint(u32 kind);
// The joint kind chunk (0x2601), the default joint of that kind and its Read; null when
// the chunk is missing (the reader's failed flag set) or names no kind from 1 to 5.
Constraint* ReadJoint(ChunkReader& reader);

}  // namespace Motion
