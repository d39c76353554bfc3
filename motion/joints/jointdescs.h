// The joint descriptors in two forms. The stored form keeps every vector in four lanes
// (the fourth lane 0) and follows the stored body order. The packed form is the flat
// interface's record: the same fields in the same order with three-float vectors.
// Every vector taken from outside has its fourth lane cleared.
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/math.h"

namespace Motion {

// One axis of a six-dof joint.
namespace SixDofFreedom {
inline constexpr u32 kLocked = 0;
inline constexpr u32 kFree = 1;
inline constexpr u32 kLimited = 2;
}  // namespace SixDofFreedom

// A stiffness of at least this makes an axis rigid; below it the axis is a spring.
inline constexpr f32 kRigidStiffness = 1e12f;

struct SixDofAxis {
  u32 freedom;  // SixDofFreedom
  f32 limitMin;
  f32 limitMax;
  f32 stiffness;
  f32 damping;
};

// ---------------------------------------------------------------- packed records

// The six-dof record: frame A (anchor and three axes), frame B, then the six axes,
// linear x, y, z and angular x, y, z (the axes of frame A).
struct SixDofDescriptor {
  f32 anchorA[3];
  f32 axisXA[3];
  f32 axisYA[3];
  f32 axisZA[3];
  f32 anchorB[3];
  f32 axisXB[3];
  f32 axisYB[3];
  f32 axisZB[3];
  SixDofAxis axes[6];
};

// The hinge record: 24 values.
struct HingeDescriptor {
  f32 anchorPointOnAttached[3];
  f32 anchorPointOnBase[3];
  f32 rotationAxisOnAttached[3];
  f32 rotationAxisOnBase[3];
  f32 secondaryAxisOnAttached[3];
  f32 secondaryAxisOnBase[3];
  f32 minLimit;
  f32 maxLimit;
  u32 useLimits;      // the motor mode
  f32 angleSetting;   // the motor target
  f32 hingeFactor;    // the motor's largest speed
  f32 stiffness;      // the motor's largest force
};

// The spherical (cone and twist) record.
struct SphericalDescriptor {
  f32 anchorPointOnAttached[3];
  f32 anchorPointOnBase[3];
  f32 mainAxisOnAttached[3];
  f32 mainAxisOnBase[3];
  f32 secondaryAxisOnAttached[3];
  f32 secondaryAxisOnBase[3];
  f32 coneLimit1;
  f32 coneLimit2;
  u8 useTwistLimit;
  f32 twistLimit;
  u8 useTargetOrientation;   // the motor switch
  f32 targetOrientation[9];  // the motor target, three rows
  f32 sphericalFactor;       // the motor's largest speed
  f32 stiffness;             // the motor's largest force
};

// ---------------------------------------------------------------- stored descriptors

struct SixDofDesc {
  Vector4 anchorA, axisXA, axisYA, axisZA;
  Vector4 anchorB, axisXB, axisYB, axisZB;
  SixDofAxis axes[6];

  // Anchors at the origin, identity frames, every axis locked with limits 0 and 0,
  // stiffness 1e12 and damping 0: the two frames held together rigidly.
  static SixDofDesc Defaults();
  // Frame A and frame B exchanged whole.
  void ExchangeFrames();
  // The eight vectors and the 30 axis words; a freedom above 2 is stored as free.
  void FromPacked(const SixDofDescriptor& packed);
  void ToPacked(SixDofDescriptor* packed) const;
};

struct HingeDesc {
  Vector4 anchorA, anchorB;
  Vector4 axisA, axisB;                    // the rotation axis in each body
  Vector4 secondaryAxisA, secondaryAxisB;  // the zero reference of the hinge angle
  f32 minAngle;
  f32 maxAngle;
  u32 motorMode;  // 0 no motor, 2 the target is a speed, otherwise an angle
  f32 motorTarget;
  f32 motorMaxSpeed;
  f32 motorMaxForce;

  // Origin anchors, x axes, y secondary axes, angles -100000 and 100000 (an unset hinge
  // turns freely), no motor, target 0, speed 0.04, force FLT_MAX.
  static HingeDesc Defaults();
  void ExchangeHalves();
  void FromPacked(const HingeDescriptor& packed);
  void ToPacked(HingeDescriptor* packed) const;
};

struct SphericalDesc {
  Vector4 anchorA, anchorB;
  Vector4 mainAxisA, mainAxisB;  // the axis of the swing cone and of the twist
  Vector4 secondaryAxisA, secondaryAxisB;
  f32 coneLimit1;  // the two half-angles of the elliptical swing cone
  f32 coneLimit2;
  u8 useTwistLimit;
  f32 twistLimit;
  u8 motorEnabled;
  f32 motorMaxSpeed;
  f32 motorMaxForce;
  Matrix33 motorTarget;  // the target orientation, three rows

  // Origin anchors, x main axes, y secondary axes, cones 0.5, twist limit on at 1.05,
  // motor off with speed 0.4, force FLT_MAX and the identity target.
  static SphericalDesc Defaults();
  void ExchangeHalves();
  // The six vectors, then the scalars, bytes and target rows in the packed order.
  void FromPacked(const SphericalDescriptor& packed);
  void ToPacked(SphericalDescriptor* packed) const;
  // Nine floats, row by row (fourth lanes cleared).
  void SetMotorTarget(const f32* rows);
};

// One row of a custom joint (sixteen words), in the creator's body order.
struct CustomJointRow {
  f32 linearA[3];
  f32 angularA[3];
  f32 linearB[3];
  f32 angularB[3];
  f32 targetSpeed;     // the value the solver drives the row's velocity towards
  f32 lowerLimit;      // of the row's accumulated impulse
  f32 upperLimit;
  f32 initialImpulse;  // every solve starts the row with it

  // All zero apart from the limits -FLT_MAX and FLT_MAX.
  static CustomJointRow Defaults();
};
static_assert(sizeof(CustomJointRow) == 64, "sixteen words");

}  // namespace Motion
