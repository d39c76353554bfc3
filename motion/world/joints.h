// The joint classes in their least form: point-to-point (kind 1), six degrees of
// freedom (kind 2), hinge (kind 3) and spherical (kind 5). Each keeps its two bodies in
// body-pair-key order (a moving body first, otherwise the smaller id); when that swaps
// the order the caller gave, the reversed flag is set and the descriptor is stored with
// its two halves exchanged, so that every half stays with its body. The joints keep
// their descriptors; they add no solver rows yet, and a joint read from a stream
// registers itself and has no bodies until the joint chunks are read.
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/math.h"
#include "motion/world/constraint.h"

namespace Motion {

class ChunkReader;

namespace JointKind {
inline constexpr u32 kPointToPoint = 1;
inline constexpr u32 kSixDof = 2;
inline constexpr u32 kHinge = 3;
inline constexpr u32 kStepCallback = 4;
inline constexpr u32 kSpherical = 5;
}  // namespace JointKind

// The hinge as the library keeps it: six vectors (fourth lane 0), then six values.
struct HingeJointDescriptor {
  Vector4 anchorPointOnAttached;
  Vector4 anchorPointOnBase;
  Vector4 rotationAxisOnAttached;
  Vector4 rotationAxisOnBase;
  Vector4 secondaryAxisOnAttached;
  Vector4 secondaryAxisOnBase;
  f32 minLimit;
  f32 maxLimit;
  u32 useLimits;
  f32 angleSetting;  // read clamped into [minLimit, maxLimit]
  f32 hingeFactor;
  f32 stiffness;

  // Origin anchors, x rotation axes, y secondary axes; limits -100000 and 100000, no
  // limits, angle 0, factor 0.04, stiffness FLT_MAX.
  static HingeJointDescriptor Defaults();
  // Each pair of vectors exchanged (the other body's half first).
  void ExchangeHalves();
};

// The spherical (cone and twist) joint as the library keeps it.
struct SphericalJointDescriptor {
  Vector4 anchorPointOnAttached;
  Vector4 anchorPointOnBase;
  Vector4 mainAxisOnAttached;
  Vector4 mainAxisOnBase;
  Vector4 secondaryAxisOnAttached;
  Vector4 secondaryAxisOnBase;
  f32 coneLimit1;
  f32 coneLimit2;
  u8 useTwistLimit;  // the twist switch byte
  f32 twistLimit;
  u8 useTargetOrientation;
  f32 targetOrientation[9];  // three rows
  f32 sphericalFactor;
  f32 stiffness;

  // The interface record's defaults with stiffness FLT_MAX and an identity target.
  static SphericalJointDescriptor Defaults();
  void ExchangeHalves();
};

// One axis of a six-dof joint: linear x, y, z then angular x, y, z.
struct SixDofAxis {
  u32 freedom;
  f32 minimum;
  f32 maximum;
  f32 stiffness;
  f32 damping;
};

// Two frames (an anchor and three axes on each body), then the six axes.
struct SixDofJointDescriptor {
  Vector4 anchor[2];
  Vector4 axes[2][3];
  SixDofAxis axis[6];

  void ExchangeHalves();
};

// Fills the six-dof defaults: anchors at the origin, unit frame axes, every axis
// {0, 0, 0, 1e12, 0}.
void SixDofDescriptorInit(SixDofJointDescriptor* descriptor);

// The part every joint class shares: the bodies in key order with the reversed flag.
class Joint : public Constraint {
 public:
  // Registers the joint (type code 0x9FB9); the joint chunks are not read yet, so the
  // joint keeps no bodies. True when the reader has not failed.
  virtual bool Read(ChunkReader& reader);

 protected:
  // Between a and b in key order; reversed when that swapped them. Both null: a joint
  // to be read.
  Joint(u32 kind, Body* a, Body* b);
};

class PointToPointJoint final : public Joint {
 public:
  static constexpr u32 kKind = JointKind::kPointToPoint;
  PointToPointJoint() : Joint(kKind, nullptr, nullptr) {}
  // The anchors are points on a and on b.
  PointToPointJoint(Body* a, Body* b, const Vector4& anchorOnA, const Vector4& anchorOnB);

  // In the stored body order.
  Vector4 anchors[2] = {};
};

class SixDofJoint final : public Joint {
 public:
  static constexpr u32 kKind = JointKind::kSixDof;
  SixDofJoint();
  SixDofJoint(Body* a, Body* b, const SixDofJointDescriptor& descriptor);

  SixDofJointDescriptor descriptor;
};

class HingeJoint final : public Joint {
 public:
  static constexpr u32 kKind = JointKind::kHinge;
  HingeJoint() : Joint(kKind, nullptr, nullptr), descriptor(HingeJointDescriptor::Defaults()) {}
  HingeJoint(Body* a, Body* b, const HingeJointDescriptor& caller);

  // The descriptor in the caller's body order (the halves exchanged back when reversed).
  HingeJointDescriptor CallerDescriptor() const;
  void SetCallerDescriptor(const HingeJointDescriptor& caller);
  void SetUseLimits(u32 use) { descriptor.useLimits = use; }
  void SetAngle(f32 angle) { descriptor.angleSetting = angle; }

  HingeJointDescriptor descriptor;  // in the stored body order
};

class SphericalJoint final : public Joint {
 public:
  static constexpr u32 kKind = JointKind::kSpherical;
  SphericalJoint() : Joint(kKind, nullptr, nullptr), descriptor(SphericalJointDescriptor::Defaults()) {}
  SphericalJoint(Body* a, Body* b, const SphericalJointDescriptor& caller);

  SphericalJointDescriptor CallerDescriptor() const;
  void SetCallerDescriptor(const SphericalJointDescriptor& caller);
  // Nine floats, three rows.
  void SetTargetOrientation(const f32* rows);
  void SetTwistSwitch(u8 value) { descriptor.useTwistLimit = value; }

  SphericalJointDescriptor descriptor;  // in the stored body order
};

// A joint of kind 1 to 5 with no bodies (kind 4 is the step-callback constraint, with
// no callback), or null for another kind or when storage could not be had.
Constraint* CreateJoint(u32 kind);
// The joint kind chunk (0x2601), the joint made and its Read; null when the chunk is
// missing or the kind is not one of 1 to 5.
Constraint* ReadJoint(ChunkReader& reader);

}  // namespace Motion
