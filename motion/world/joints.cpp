/*
 * Builds joints between two bodies and stores each half of a descriptor with the body it belongs
 * to. The Joint constructor runs first: it orders the bodies and sets the reversed flag, which the
 * derived constructors and descriptor setters then use to decide whether to swap the caller's
 * halves. For stream input, ReadJoint takes the kind, has CreateJoint make an empty joint and
 * registers it with the reader. Code that touches a descriptor member directly works in stored
 * order, not in the caller's.
 */
#include "motion/world/joints.h"

#include <cfloat>
#include <utility>

#include "motion/runtime/chunkreader.h"
#include "motion/world/body.h"
#include "motion/world/stepcallback.h"

namespace Motion {

namespace {

constexpr Vector4 kJointOrigin = {0, 0, 0, 0};
constexpr Vector4 kJointAxisX = {1, 0, 0, 0};
constexpr Vector4 kJointAxisY = {0, 1, 0, 0};
constexpr Vector4 kJointAxisZ = {0, 0, 1, 0};

// The order the pair key gives a and b; a alone when b is absent or both are absent.
BodyPairKey JointKey(Body* a, Body* b) {
  // Without a the key stays empty even if b is given, so Make gets a non-null first body.
  if (!a) return BodyPairKey{};
  return BodyPairKey::Make(a, b);
}

}  // namespace

HingeJointDescriptor HingeJointDescriptor::Defaults() {
  HingeJointDescriptor d{};
  d.anchorPointOnAttached = kJointOrigin;
  d.anchorPointOnBase = kJointOrigin;
  d.rotationAxisOnAttached = kJointAxisX;
  d.rotationAxisOnBase = kJointAxisX;
  d.secondaryAxisOnAttached = kJointAxisY;
  d.secondaryAxisOnBase = kJointAxisY;
  d.minLimit = -100000.0f;
  d.maxLimit = 100000.0f;
  d.useLimits = 0;
  d.angleSetting = 0.0f;
  d.hingeFactor = 0.04f;
  d.stiffness = FLT_MAX;
  return d;
}

void HingeJointDescriptor::ExchangeHalves() {
  std::swap(anchorPointOnAttached, anchorPointOnBase);
  std::swap(rotationAxisOnAttached, rotationAxisOnBase);
  std::swap(secondaryAxisOnAttached, secondaryAxisOnBase);
}

SphericalJointDescriptor SphericalJointDescriptor::Defaults() {
  SphericalJointDescriptor d{};
  d.anchorPointOnAttached = kJointOrigin;
  d.anchorPointOnBase = kJointOrigin;
  d.mainAxisOnAttached = kJointAxisX;
  d.mainAxisOnBase = kJointAxisX;
  d.secondaryAxisOnAttached = kJointAxisY;
  d.secondaryAxisOnBase = kJointAxisY;
  d.coneLimit1 = 0.5f;
  d.coneLimit2 = 0.5f;
  d.useTwistLimit = 1;
  d.twistLimit = 1.05f;
  d.useTargetOrientation = 0;
  // Indices 0, 4 and 8 are the multiples of 4 below 9, which is the diagonal of a three by three
  // matrix stored by rows.
  for (u32 i = 0; i < 9; ++i) d.targetOrientation[i] = i % 4 == 0 ? 1.0f : 0.0f;
  d.sphericalFactor = 0.4f;
  d.stiffness = FLT_MAX;
  return d;
}

void SphericalJointDescriptor::ExchangeHalves() {
  std::swap(anchorPointOnAttached, anchorPointOnBase);
  std::swap(mainAxisOnAttached, mainAxisOnBase);
  std::swap(secondaryAxisOnAttached, secondaryAxisOnBase);
}

void SixDofJointDescriptor::ExchangeHalves() {
  std::swap(anchor[0], anchor[1]);
  for (u32 k = 0; k < 3; ++k) std::swap(axes[0][k], axes[1][k]);
}

void SixDofDescriptorInit(SixDofJointDescriptor* descriptor) {
  for (u32 side = 0; side < 2; ++side) {
    descriptor->anchor[side] = kJointOrigin;
    descriptor->axes[side][0] = kJointAxisX;
    descriptor->axes[side][1] = kJointAxisY;
    descriptor->axes[side][2] = kJointAxisZ;
  }
  for (SixDofAxis& axis : descriptor->axis) axis = SixDofAxis{0, 0.0f, 0.0f, 1e12f, 0.0f};
}

Joint::Joint(u32 kind, Body* a, Body* b) : Constraint(kind, JointKey(a, b).first, JointKey(a, b).second) {
  // Compares against the key the base has just built. If a is static and b is moving, the key puts
  // b first and the flag becomes 1; with no b, or with no bodies at all, it stays 0.
  reversed = a && key.first != a ? 1 : 0;
}

bool Joint::Read(ChunkReader& reader) {
  reader.Register(static_cast<ListedPair*>(this), TypeCode::kJoint);
  return reader.failed == 0;
}

PointToPointJoint::PointToPointJoint(Body* a, Body* b, const Vector4& anchorOnA, const Vector4& anchorOnB)
    : Joint(kKind, a, b) {
  // The base constructor has already set the flag, so anchors[0] lands with key.first and
  // anchors[1] with key.second.
  anchors[0] = reversed ? anchorOnB : anchorOnA;
  anchors[1] = reversed ? anchorOnA : anchorOnB;
  anchors[0].w = 0.0f;
  anchors[1].w = 0.0f;
}

SixDofJoint::SixDofJoint() : Joint(kKind, nullptr, nullptr) { SixDofDescriptorInit(&descriptor); }

SixDofJoint::SixDofJoint(Body* a, Body* b, const SixDofJointDescriptor& caller)
    : Joint(kKind, a, b), descriptor(caller) {
  // The descriptor was copied in the caller's order, so one exchange brings it into stored order.
  // The six axis records belong to the joint as a whole and do not move.
  if (reversed) descriptor.ExchangeHalves();
}

HingeJoint::HingeJoint(Body* a, Body* b, const HingeJointDescriptor& caller) : Joint(kKind, a, b) {
  SetCallerDescriptor(caller);
}

// Exchanging the halves twice gives back the start, so the swap that stored the descriptor also
// undoes it. The work is done on a copy and the stored descriptor stays as it is.
HingeJointDescriptor HingeJoint::CallerDescriptor() const {
  HingeJointDescriptor d = descriptor;
  if (reversed) d.ExchangeHalves();
  return d;
}

// Expects the caller's order. Passing the descriptor member itself back in would swap a reversed
// joint's halves a second time; take the value from CallerDescriptor instead.
void HingeJoint::SetCallerDescriptor(const HingeJointDescriptor& caller) {
  descriptor = caller;
  if (reversed) descriptor.ExchangeHalves();
}

SphericalJoint::SphericalJoint(Body* a, Body* b, const SphericalJointDescriptor& caller) : Joint(kKind, a, b) {
  SetCallerDescriptor(caller);
}

SphericalJointDescriptor SphericalJoint::CallerDescriptor() const {
  SphericalJointDescriptor d = descriptor;
  if (reversed) d.ExchangeHalves();
  return d;
}

void SphericalJoint::SetCallerDescriptor(const SphericalJointDescriptor& caller) {
  descriptor = caller;
  if (reversed) descriptor.ExchangeHalves();
}

void SphericalJoint::SetTargetOrientation(const f32* rows) {
  // The pointer must give nine readable floats; they are copied, so the caller's array need not
  // outlive the call.
  for (u32 i = 0; i < 9; ++i) descriptor.targetOrientation[i] = rows[i];
}

Constraint* CreateJoint(u32 kind) {
  switch (kind) {
    case JointKind::kPointToPoint: return new PointToPointJoint();
    case JointKind::kSixDof: return new SixDofJoint();
    case JointKind::kHinge: return new HingeJoint();
    case JointKind::kStepCallback: return new StepCallbackConstraint();
    case JointKind::kSpherical: return new SphericalJoint();
    default: return nullptr;
  }
}

Constraint* ReadJoint(ChunkReader& reader) {
  if (!reader.FindChunk(0x2601, 2, 3, true)) return nullptr;
  const u32 kind = reader.ReadU16();
  Constraint* joint = CreateJoint(kind);
  if (!joint) return nullptr;
  // The step-callback constraint is registered here, because Joint::Read is called just for the
  // classes derived from Joint.
  if (kind == JointKind::kStepCallback)
    reader.Register(static_cast<ListedPair*>(joint), TypeCode::kJoint);
  else
    static_cast<Joint*>(joint)->Read(reader);
  return joint;
}

}  // namespace Motion
