#include "motion/interface/jointcalls.h"

#include "motion/runtime/observer.h"
#include "motion/runtime/services.h"
#include "motion/world/body.h"
#include "motion/world/bodygroup.h"
#include "motion/world/jointdefaults.h"
#include "motion/world/world.h"

namespace Motion {

namespace {

Vector4 WidenJointVector(const f32* v) { return Vector4{v[0], v[1], v[2], 0.0f}; }

void NarrowJointVector(const Vector4& v, f32* out) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

void SetJointVector(f32* out, f32 x, f32 y, f32 z) {
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

// The limit values the descriptors start from (their built-in values when the library
// is not running).
JointDefaults::Values CurrentJointDefaults() {
  if (const JointDefaults* defaults = GetJointDefaults()) return defaults->current;
  return JointDefaults::Values{-100000.0f, 100000.0f, 1e10f, 1e10f};
}

BodyGroup* GroupOf(const Body* body) { return body ? body->state->group : nullptr; }

// The joint woken through its first body's world; nothing outside a world.
void WakeJoint(Constraint* joint) {
  Body* first = joint->key.first;
  const BodyGroup* group = GroupOf(first);
  if (group && group->world) group->world->WakeBody(first);
}

HingeJoint* AsHinge(Constraint* joint) {
  return joint && joint->Kind() == HingeJoint::kKind ? static_cast<HingeJoint*>(joint) : nullptr;
}
const HingeJoint* AsHinge(const Constraint* joint) {
  return joint && joint->Kind() == HingeJoint::kKind ? static_cast<const HingeJoint*>(joint) : nullptr;
}
SphericalJoint* AsSpherical(Constraint* joint) {
  return joint && joint->Kind() == SphericalJoint::kKind ? static_cast<SphericalJoint*>(joint) : nullptr;
}
const SphericalJoint* AsSpherical(const Constraint* joint) {
  return joint && joint->Kind() == SphericalJoint::kKind ? static_cast<const SphericalJoint*>(joint) : nullptr;
}

// Where a joint between first and second may go: the first body's group when the
// groups are one (or there is no second body), else the world both groups are in.
// False when the groups differ and do not share a world.
bool JointPlace(const Body* first, const Body* second, BodyGroup** group, World** world) {
  *group = nullptr;
  *world = nullptr;
  BodyGroup* firstGroup = GroupOf(first);
  BodyGroup* secondGroup = second ? GroupOf(second) : firstGroup;
  if (!firstGroup) return false;
  if (secondGroup == firstGroup) {
    *group = firstGroup;
    return true;
  }
  if (!secondGroup || !firstGroup->world || firstGroup->world != secondGroup->world) return false;
  *world = firstGroup->world;
  return true;
}

// Registers the joint made for first and second, tells the observer and stores it;
// a joint that found no place is destroyed and the slot left null.
Constraint** RegisterJoint(Constraint** out, Constraint* joint, BodyGroup* group, World* world) {
  *out = nullptr;
  if (!joint) return out;
  bool placed;
  if (world) {
    // Room first, so that the world's list never misses a linked joint.
    PtrArray<Constraint>& constraints = world->data->constraints;
    placed = constraints.count < constraints.capacity || constraints.Grow();
    if (placed) world->LinkConstraint(joint);
  } else {
    placed = group->AddJoint(joint);
  }
  if (!placed) {
    delete joint;
    return out;
  }
  if (g_Observer) g_Observer->NotifyJoint(joint, 0, joint->userData);
  *out = joint;
  return out;
}

}  // namespace

// ---------------------------------------------------------------- descriptor records

namespace JointDescriptor {

HingeJointDescriptor FromHost(const HingeDescriptor& host) {
  HingeJointDescriptor d = HingeJointDescriptor::Defaults();
  d.anchorPointOnAttached = WidenJointVector(host.anchorPointOnAttached);
  d.anchorPointOnBase = WidenJointVector(host.anchorPointOnBase);
  d.rotationAxisOnAttached = WidenJointVector(host.rotationAxisOnAttached);
  d.rotationAxisOnBase = WidenJointVector(host.rotationAxisOnBase);
  d.secondaryAxisOnAttached = WidenJointVector(host.secondaryAxisOnAttached);
  d.secondaryAxisOnBase = WidenJointVector(host.secondaryAxisOnBase);
  d.minLimit = host.minLimit;
  d.maxLimit = host.maxLimit;
  d.useLimits = host.useLimits;
  d.angleSetting = host.angleSetting;
  d.hingeFactor = host.hingeFactor;
  d.stiffness = host.stiffness;
  return d;
}

HingeDescriptor ToHost(const HingeJointDescriptor& library) {
  HingeDescriptor h{};
  NarrowJointVector(library.anchorPointOnAttached, h.anchorPointOnAttached);
  NarrowJointVector(library.anchorPointOnBase, h.anchorPointOnBase);
  NarrowJointVector(library.rotationAxisOnAttached, h.rotationAxisOnAttached);
  NarrowJointVector(library.rotationAxisOnBase, h.rotationAxisOnBase);
  NarrowJointVector(library.secondaryAxisOnAttached, h.secondaryAxisOnAttached);
  NarrowJointVector(library.secondaryAxisOnBase, h.secondaryAxisOnBase);
  h.minLimit = library.minLimit;
  h.maxLimit = library.maxLimit;
  h.useLimits = library.useLimits;
  h.angleSetting = library.angleSetting;
  h.hingeFactor = library.hingeFactor;
  h.stiffness = library.stiffness;
  return h;
}

SphericalJointDescriptor FromHost(const SphericalDescriptor& host) {
  SphericalJointDescriptor d = SphericalJointDescriptor::Defaults();
  d.anchorPointOnAttached = WidenJointVector(host.anchorPointOnAttached);
  d.anchorPointOnBase = WidenJointVector(host.anchorPointOnBase);
  d.mainAxisOnAttached = WidenJointVector(host.mainAxisOnAttached);
  d.mainAxisOnBase = WidenJointVector(host.mainAxisOnBase);
  d.secondaryAxisOnAttached = WidenJointVector(host.secondaryAxisOnAttached);
  d.secondaryAxisOnBase = WidenJointVector(host.secondaryAxisOnBase);
  d.coneLimit1 = host.coneLimit1;
  d.coneLimit2 = host.coneLimit2;
  d.useTwistLimit = host.useTwistLimit;
  d.twistLimit = host.twistLimit;
  d.useTargetOrientation = host.useTargetOrientation;
  for (u32 i = 0; i < 9; ++i) d.targetOrientation[i] = host.targetOrientation[i];
  d.sphericalFactor = host.sphericalFactor;
  d.stiffness = host.stiffness;
  return d;
}

SphericalDescriptor ToHost(const SphericalJointDescriptor& library) {
  SphericalDescriptor h{};
  NarrowJointVector(library.anchorPointOnAttached, h.anchorPointOnAttached);
  NarrowJointVector(library.anchorPointOnBase, h.anchorPointOnBase);
  NarrowJointVector(library.mainAxisOnAttached, h.mainAxisOnAttached);
  NarrowJointVector(library.mainAxisOnBase, h.mainAxisOnBase);
  NarrowJointVector(library.secondaryAxisOnAttached, h.secondaryAxisOnAttached);
  NarrowJointVector(library.secondaryAxisOnBase, h.secondaryAxisOnBase);
  h.coneLimit1 = library.coneLimit1;
  h.coneLimit2 = library.coneLimit2;
  h.useTwistLimit = library.useTwistLimit;
  h.twistLimit = library.twistLimit;
  h.useTargetOrientation = library.useTargetOrientation;
  for (u32 i = 0; i < 9; ++i) h.targetOrientation[i] = library.targetOrientation[i];
  h.sphericalFactor = library.sphericalFactor;
  h.stiffness = library.stiffness;
  return h;
}

SixDofJointDescriptor FromHost(const SixDofDescriptor& host) {
  SixDofJointDescriptor d{};
  for (u32 side = 0; side < 2; ++side) {
    d.anchor[side] = WidenJointVector(host.anchor[side]);
    for (u32 k = 0; k < 3; ++k) d.axes[side][k] = WidenJointVector(host.axes[side][k]);
  }
  for (u32 i = 0; i < 6; ++i) d.axis[i] = host.axis[i];
  return d;
}

SixDofDescriptor ToHost(const SixDofJointDescriptor& library) {
  SixDofDescriptor h{};
  for (u32 side = 0; side < 2; ++side) {
    NarrowJointVector(library.anchor[side], h.anchor[side]);
    for (u32 k = 0; k < 3; ++k) NarrowJointVector(library.axes[side][k], h.axes[side][k]);
  }
  for (u32 i = 0; i < 6; ++i) h.axis[i] = library.axis[i];
  return h;
}

}  // namespace JointDescriptor

HingeDescriptor* HingeDescriptorInit(HingeDescriptor* d) {
  const JointDefaults::Values limits = CurrentJointDefaults();
  SetJointVector(d->anchorPointOnAttached, 0, 0, 0);
  SetJointVector(d->anchorPointOnBase, 0, 0, 0);
  SetJointVector(d->rotationAxisOnAttached, 1, 0, 0);
  SetJointVector(d->rotationAxisOnBase, 1, 0, 0);
  SetJointVector(d->secondaryAxisOnAttached, 0, 1, 0);
  SetJointVector(d->secondaryAxisOnBase, 0, 1, 0);
  d->minLimit = limits.lowerLimit;
  d->maxLimit = limits.upperLimit;
  d->useLimits = 0;
  d->angleSetting = 0.0f;
  d->hingeFactor = 0.01f;
  d->stiffness = limits.maximumA;
  return d;
}

SphericalDescriptor* SphericalDescriptorInit(SphericalDescriptor* d) {
  const JointDefaults::Values limits = CurrentJointDefaults();
  SetJointVector(d->anchorPointOnAttached, 0, 0, 0);
  SetJointVector(d->anchorPointOnBase, 0, 0, 0);
  SetJointVector(d->mainAxisOnAttached, 1, 0, 0);
  SetJointVector(d->mainAxisOnBase, 1, 0, 0);
  SetJointVector(d->secondaryAxisOnAttached, 0, 1, 0);
  SetJointVector(d->secondaryAxisOnBase, 0, 1, 0);
  d->coneLimit1 = 0.5f;
  d->coneLimit2 = 0.5f;
  d->useTwistLimit = 1;
  d->twistLimit = 1.05f;
  d->useTargetOrientation = 0;
  d->sphericalFactor = 0.4f;
  d->stiffness = limits.maximumB;
  return d;
}

// ---------------------------------------------------------------- creation and destruction

Constraint** CreatePointToPointJoint(Constraint** out, const char*, Body* first, Body* second,
                                     const f32* anchorOnFirst, const f32* anchorOnSecond) {
  BodyGroup* group;
  World* world;
  *out = nullptr;
  if (!JointPlace(first, second, &group, &world)) return out;
  return RegisterJoint(out,
                  new PointToPointJoint(first, second, WidenJointVector(anchorOnFirst),
                                        WidenJointVector(anchorOnSecond)),
                  group, world);
}

Constraint** CreateSixDofJoint(Constraint** out, const char*, Body* first, Body* second,
                               const SixDofDescriptor* descriptor) {
  BodyGroup* group;
  World* world;
  *out = nullptr;
  if (!JointPlace(first, second, &group, &world)) return out;
  return RegisterJoint(out, new SixDofJoint(first, second, JointDescriptor::FromHost(*descriptor)), group, world);
}

Constraint** CreateHingeJoint(Constraint** out, const char*, Body* first, Body* second,
                              const HingeDescriptor* descriptor) {
  BodyGroup* group;
  World* world;
  *out = nullptr;
  if (!JointPlace(first, second, &group, &world)) return out;
  return RegisterJoint(out, new HingeJoint(first, second, JointDescriptor::FromHost(*descriptor)), group, world);
}

Constraint** CreateSphericalJoint(Constraint** out, const char*, Body* first, Body* second,
                                  const SphericalDescriptor* descriptor) {
  BodyGroup* group;
  World* world;
  *out = nullptr;
  if (!JointPlace(first, second, &group, &world)) return out;
  return RegisterJoint(out, new SphericalJoint(first, second, JointDescriptor::FromHost(*descriptor)), group, world);
}

void DestroyJoint(Constraint** slot) {
  Constraint* joint = *slot;
  if (!joint) return;
  BodyGroup* firstGroup = GroupOf(joint->key.first);
  const BodyGroup* secondGroup = GroupOf(joint->key.second);
  if (secondGroup && secondGroup != firstGroup) {
    if (firstGroup && firstGroup->world) firstGroup->world->UnlinkConstraint(joint);
  } else if (firstGroup) {
    firstGroup->RemoveJoint(joint);
  }
  delete joint;  // unlinks itself from its bodies when still linked
  *slot = nullptr;
}

// ---------------------------------------------------------------- values

u32 JointGetType(const Constraint* joint) { return joint->Kind(); }

u32 JointGetUserData(const Constraint* joint) { return joint->userData; }

Constraint* JointSetUserData(Constraint* joint, u32 value) {
  joint->userData = value;
  return joint;
}

void JointGetDescriptor(const Constraint* joint, HingeDescriptor* out) {
  if (const HingeJoint* hinge = AsHinge(joint)) *out = JointDescriptor::ToHost(hinge->CallerDescriptor());
}

void JointSetDescriptor(Constraint* joint, const HingeDescriptor* descriptor) {
  HingeJoint* hinge = AsHinge(joint);
  if (!hinge) return;
  hinge->SetCallerDescriptor(JointDescriptor::FromHost(*descriptor));
  WakeJoint(hinge);
}

void JointHingeSetUseLimits(Constraint* joint, u32 useLimits) {
  HingeJoint* hinge = AsHinge(joint);
  if (!hinge) return;
  hinge->SetUseLimits(useLimits);
  WakeJoint(hinge);
}

void JointHingeSetAngle(Constraint* joint, f32 angle) {
  HingeJoint* hinge = AsHinge(joint);
  if (!hinge) return;
  hinge->SetAngle(angle);
  WakeJoint(hinge);
}

void JointGetSphericalDescriptor(const Constraint* joint, SphericalDescriptor* out) {
  if (const SphericalJoint* spherical = AsSpherical(joint))
    *out = JointDescriptor::ToHost(spherical->CallerDescriptor());
}

void JointSetSphericalDescriptor(Constraint* joint, const SphericalDescriptor* descriptor) {
  SphericalJoint* spherical = AsSpherical(joint);
  if (!spherical) return;
  spherical->SetCallerDescriptor(JointDescriptor::FromHost(*descriptor));
  WakeJoint(spherical);
}

void JointSphericalSetTargetOrientation(Constraint* joint, const f32* rows) {
  SphericalJoint* spherical = AsSpherical(joint);
  if (!spherical) return;
  spherical->SetTargetOrientation(rows);
  WakeJoint(spherical);
}

void JointSphericalSetTwistFlag(Constraint* joint, u8 value) {
  SphericalJoint* spherical = AsSpherical(joint);
  if (!spherical) return;
  spherical->SetTwistSwitch(value);
  WakeJoint(spherical);
}

}  // namespace Motion
