/*
 * Supplies default joint descriptors and converts them between the host's packed records of
 * three-float vectors and the four-component vectors used here. FromPacked and ToPacked mirror
 * each other field by field, so a field added to one needs its partner in the other. The exchange
 * calls trade the A and B halves and leave limits and motor values alone; a second call restores
 * the first state.
 */
#include "motion/joints/jointdescs.h"

#include <cfloat>
#include <utility>

namespace Motion {

namespace {

constexpr Vector4 kDescOrigin = {0, 0, 0, 0};
constexpr Vector4 kDescAxisX = {1, 0, 0, 0};
constexpr Vector4 kDescAxisY = {0, 1, 0, 0};
constexpr Vector4 kDescAxisZ = {0, 0, 1, 0};

// The fourth component is 0 for points as well as directions, as in the default constants above.
Vector4 Widen(const f32* v) { return Vector4{v[0], v[1], v[2], 0.0f}; }

// Drops the fourth component, which Widen puts back as 0.
void Narrow(const Vector4& v, f32* out) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

// A freedom the solver knows, else free: an unknown value counted as free would make
// the build write limit rows the counting pass never reserved.
u32 KnownFreedom(u32 freedom) { return freedom > SixDofFreedom::kLimited ? SixDofFreedom::kFree : freedom; }

}  // namespace

// ---------------------------------------------------------------- six-dof

SixDofDesc SixDofDesc::Defaults() {
  SixDofDesc d;
  d.anchorA = kDescOrigin;
  d.axisXA = kDescAxisX;
  d.axisYA = kDescAxisY;
  d.axisZA = kDescAxisZ;
  d.anchorB = kDescOrigin;
  d.axisXB = kDescAxisX;
  d.axisYB = kDescAxisY;
  d.axisZB = kDescAxisZ;
  // All six axes start locked with a zero range, so an untouched descriptor holds the bodies
  // rigidly until the host frees an axis.
  for (SixDofAxis& axis : d.axes) axis = SixDofAxis{SixDofFreedom::kLocked, 0.0f, 0.0f, kRigidStiffness, 0.0f};
  return d;
}

// Each frame moves as a whole, anchor with its three axes; moving only some of them would mix the
// two bodies' local spaces. The per-axis settings in axes stay where they are.
void SixDofDesc::ExchangeFrames() {
  std::swap(anchorA, anchorB);
  std::swap(axisXA, axisXB);
  std::swap(axisYA, axisYB);
  std::swap(axisZA, axisZB);
}

void SixDofDesc::FromPacked(const SixDofDescriptor& packed) {
  anchorA = Widen(packed.anchorA);
  axisXA = Widen(packed.axisXA);
  axisYA = Widen(packed.axisYA);
  axisZA = Widen(packed.axisZA);
  anchorB = Widen(packed.anchorB);
  axisXB = Widen(packed.axisXB);
  axisYB = Widen(packed.axisYB);
  axisZB = Widen(packed.axisZB);
  for (u32 i = 0; i < 6; ++i) {
    axes[i] = packed.axes[i];
    // Only the freedom is corrected; the axis keeps its other values. For example, kLimited + 1
    // becomes kFree, while kLimited itself passes unchanged.
    axes[i].freedom = KnownFreedom(axes[i].freedom);
  }
}

void SixDofDesc::ToPacked(SixDofDescriptor* packed) const {
  Narrow(anchorA, packed->anchorA);
  Narrow(axisXA, packed->axisXA);
  Narrow(axisYA, packed->axisYA);
  Narrow(axisZA, packed->axisZA);
  Narrow(anchorB, packed->anchorB);
  Narrow(axisXB, packed->axisXB);
  Narrow(axisYB, packed->axisYB);
  Narrow(axisZB, packed->axisZB);
  // The freedoms go out as stored, so an unknown value that FromPacked replaced comes back to the
  // host as kFree.
  for (u32 i = 0; i < 6; ++i) packed->axes[i] = axes[i];
}

// ---------------------------------------------------------------- hinge

HingeDesc HingeDesc::Defaults() {
  HingeDesc d;
  d.anchorA = kDescOrigin;
  d.anchorB = kDescOrigin;
  // Both halves get the same axes, so with default descriptors the hinge is at its reference pose
  // when the two bodies' local frames line up.
  d.axisA = kDescAxisX;
  d.axisB = kDescAxisX;
  d.secondaryAxisA = kDescAxisY;
  d.secondaryAxisB = kDescAxisY;
  d.minAngle = -100000.0f;
  d.maxAngle = 100000.0f;
  d.motorMode = 0;
  d.motorTarget = 0.0f;
  d.motorMaxSpeed = 0.04f;
  // The largest finite float rather than infinity: multiplied by 0 it gives 0, where infinity
  // would give NaN.
  d.motorMaxForce = FLT_MAX;
  return d;
}

// Only the per-body vectors trade places; minAngle, maxAngle and the motor fields keep their
// values and signs.
void HingeDesc::ExchangeHalves() {
  std::swap(anchorA, anchorB);
  std::swap(axisA, axisB);
  std::swap(secondaryAxisA, secondaryAxisB);
}

// The Attached half becomes A and the Base half becomes B.
void HingeDesc::FromPacked(const HingeDescriptor& packed) {
  anchorA = Widen(packed.anchorPointOnAttached);
  anchorB = Widen(packed.anchorPointOnBase);
  axisA = Widen(packed.rotationAxisOnAttached);
  axisB = Widen(packed.rotationAxisOnBase);
  secondaryAxisA = Widen(packed.secondaryAxisOnAttached);
  secondaryAxisB = Widen(packed.secondaryAxisOnBase);
  minAngle = packed.minLimit;
  maxAngle = packed.maxLimit;
  // From here the packed names do not match their use: useLimits carries the motor mode,
  // angleSetting the motor target, hingeFactor the top motor speed and stiffness the largest motor
  // force. ToPacked uses the same pairing.
  motorMode = packed.useLimits;
  motorTarget = packed.angleSetting;
  motorMaxSpeed = packed.hingeFactor;
  motorMaxForce = packed.stiffness;
}

void HingeDesc::ToPacked(HingeDescriptor* packed) const {
  Narrow(anchorA, packed->anchorPointOnAttached);
  Narrow(anchorB, packed->anchorPointOnBase);
  Narrow(axisA, packed->rotationAxisOnAttached);
  Narrow(axisB, packed->rotationAxisOnBase);
  Narrow(secondaryAxisA, packed->secondaryAxisOnAttached);
  Narrow(secondaryAxisB, packed->secondaryAxisOnBase);
  packed->minLimit = minAngle;
  packed->maxLimit = maxAngle;
  packed->useLimits = motorMode;
  packed->angleSetting = motorTarget;
  packed->hingeFactor = motorMaxSpeed;
  packed->stiffness = motorMaxForce;
}

// ---------------------------------------------------------------- spherical

SphericalDesc SphericalDesc::Defaults() {
  SphericalDesc d;
  d.anchorA = kDescOrigin;
  d.anchorB = kDescOrigin;
  d.mainAxisA = kDescAxisX;
  d.mainAxisB = kDescAxisX;
  d.secondaryAxisA = kDescAxisY;
  d.secondaryAxisB = kDescAxisY;
  d.coneLimit1 = 0.5f;
  d.coneLimit2 = 0.5f;
  d.useTwistLimit = 1;
  d.twistLimit = 1.05f;
  d.motorEnabled = 0;
  d.motorMaxSpeed = 0.4f;
  d.motorMaxForce = FLT_MAX;
  // The three unit axes as rows form the identity, a target with no turn.
  d.motorTarget.r0 = kDescAxisX;
  d.motorTarget.r1 = kDescAxisY;
  d.motorTarget.r2 = kDescAxisZ;
  return d;
}

// motorTarget is not part of either half, so it is neither swapped nor transposed here.
void SphericalDesc::ExchangeHalves() {
  std::swap(anchorA, anchorB);
  std::swap(mainAxisA, mainAxisB);
  std::swap(secondaryAxisA, secondaryAxisB);
}

void SphericalDesc::FromPacked(const SphericalDescriptor& packed) {
  anchorA = Widen(packed.anchorPointOnAttached);
  anchorB = Widen(packed.anchorPointOnBase);
  mainAxisA = Widen(packed.mainAxisOnAttached);
  mainAxisB = Widen(packed.mainAxisOnBase);
  secondaryAxisA = Widen(packed.secondaryAxisOnAttached);
  secondaryAxisB = Widen(packed.secondaryAxisOnBase);
  coneLimit1 = packed.coneLimit1;
  coneLimit2 = packed.coneLimit2;
  useTwistLimit = packed.useTwistLimit;
  twistLimit = packed.twistLimit;
  motorEnabled = packed.useTargetOrientation;
  // The packed orientation is nine floats in row order, widened to three rows of four. As in the
  // hinge, sphericalFactor below carries the motor speed and stiffness the motor force.
  SetMotorTarget(packed.targetOrientation);
  motorMaxSpeed = packed.sphericalFactor;
  motorMaxForce = packed.stiffness;
}

void SphericalDesc::ToPacked(SphericalDescriptor* packed) const {
  Narrow(anchorA, packed->anchorPointOnAttached);
  Narrow(anchorB, packed->anchorPointOnBase);
  Narrow(mainAxisA, packed->mainAxisOnAttached);
  Narrow(mainAxisB, packed->mainAxisOnBase);
  Narrow(secondaryAxisA, packed->secondaryAxisOnAttached);
  Narrow(secondaryAxisB, packed->secondaryAxisOnBase);
  packed->coneLimit1 = coneLimit1;
  packed->coneLimit2 = coneLimit2;
  packed->useTwistLimit = useTwistLimit;
  packed->twistLimit = twistLimit;
  packed->useTargetOrientation = motorEnabled;
  // The inverse of SetMotorTarget: row 1, for example, lands in floats 3 to 5.
  for (u32 row = 0; row < 3; ++row) Narrow(motorTarget.Row(row), packed->targetOrientation + 3 * row);
  packed->sphericalFactor = motorMaxSpeed;
  packed->stiffness = motorMaxForce;
}

// rows must hold nine floats. Row r is read from 3r to 3r + 2, so the last row takes floats 6, 7
// and 8.
void SphericalDesc::SetMotorTarget(const f32* rows) {
  for (u32 row = 0; row < 3; ++row) motorTarget.Row(row) = Widen(rows + 3 * row);
}

// ---------------------------------------------------------------- custom rows

CustomJointRow CustomJointRow::Defaults() {
  CustomJointRow row{};
  // The lower limit has to be -FLT_MAX, since FLT_MIN is the smallest positive normal float and
  // not the most negative one. With both limits at the ends of the finite range, a row is
  // unbounded until a callback narrows it.
  row.lowerLimit = -FLT_MAX;
  row.upperLimit = FLT_MAX;
  return row;
}

}  // namespace Motion
