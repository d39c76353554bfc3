/*
 * Turns the host's joint records into joints and back. Creation first settles whether the joint
 * belongs to a body group or to a world, then unpacks the host's record over the defaults, and one
 * shared step stores the new joint and tells the observer. Destruction works the place out again
 * from the bodies' groups, so both sides must follow the same rule. A joint may keep its bodies in
 * the opposite order to the host's, so whole descriptors have their halves exchanged on the way in
 * and out. The hinge and spherical setters end by waking the joint's first body.
 */
#include "motion/interface/jointcalls.h"

#include "motion/runtime/observer.h"
#include "motion/runtime/services.h"
#include "motion/world/body.h"
#include "motion/world/bodygroup.h"
#include "motion/world/jointdefaults.h"
#include "motion/world/world.h"

namespace Motion {

namespace {

// Takes exactly three floats from the host; the fourth component is set to 0.
Vector4 WidenJointVector(const f32* v) { return Vector4{v[0], v[1], v[2], 0.0f}; }

void SetJointVector(f32* out, f32 x, f32 y, f32 z) {
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

// The limit values the descriptors start from (their built-in values when the library
// is not running).
JointDefaults::Values CurrentJointDefaults() {
  // The values are copied, so a later change to the defaults reaches only descriptors initialised
  // after it.
  if (const JointDefaults* defaults = GetJointDefaults()) return defaults->current;
  return JointDefaults::Values{-100000.0f, 100000.0f, 1e10f, 1e10f};
}

// A null body gives a null group, which lets callers pass a joint's missing second body. A body
// that is given must have its state, which is read without a test.
BodyGroup* GroupOf(const Body* body) { return body ? body->state->group : nullptr; }

// The joint woken through its first body's world; nothing outside a world.
void WakeJoint(Constraint* joint) {
  Body* first = joint->key.first;
  const BodyGroup* group = GroupOf(first);
  if (group && group->world) group->world->WakeBody(first);
}

// The kind test is what makes the static cast valid. A null joint and a joint of another kind both
// come back as null, so callers need only one check.
HingeJoint* AsHinge(Constraint* joint) {
  return joint && joint->GetKind() == HingeJoint::kKind ? static_cast<HingeJoint*>(joint) : nullptr;
}
const HingeJoint* AsHinge(const Constraint* joint) {
  return joint && joint->GetKind() == HingeJoint::kKind ? static_cast<const HingeJoint*>(joint) : nullptr;
}
SphericalJoint* AsSpherical(Constraint* joint) {
  return joint && joint->GetKind() == SphericalJoint::kKind ? static_cast<SphericalJoint*>(joint) : nullptr;
}
const SphericalJoint* AsSpherical(const Constraint* joint) {
  return joint && joint->GetKind() == SphericalJoint::kKind ? static_cast<const SphericalJoint*>(joint) : nullptr;
}

// Where a joint between first and second may go: the first body's group when the
// groups are one (or there is no second body), else the world both groups are in.
// False when the groups differ and do not share a world.
bool JointPlace(const Body* first, const Body* second, BodyGroup** group, World** world) {
  *group = nullptr;
  *world = nullptr;
  BodyGroup* firstGroup = GroupOf(first);
  // A missing second body borrows the first one's group, so the equality test below sends it down
  // the same path as two bodies of one group. A second body that exists but has no group keeps
  // null here and is refused further on.
  BodyGroup* secondGroup = second ? GroupOf(second) : firstGroup;
  if (!firstGroup) return false;
  // On success exactly one of *group and *world is set: group for bodies of one group, world for
  // bodies of two. Bodies in groups A and B of world W give world W and a null group; both in A
  // give group A, even when A is in no world.
  if (secondGroup == firstGroup) {
    *group = firstGroup;
    return true;
  }
  // The null test on the first group's world matters: two groups outside any world would otherwise
  // compare equal, and the call would succeed with no place to offer.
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
  // A null world means that group is set, since callers come here only after JointPlace succeeded.
  if (world) {
    // Room first, so that the world's list never misses a linked joint.
    PtrArray<Constraint>& constraints = world->data->constraints;
    // Grow runs only when the list is full: with count 7 and capacity 8 the joint is linked at
    // once, with 8 and 8 the list must grow first. If that fails, the joint is not linked at all.
    placed = constraints.count < constraints.capacity || constraints.Grow();
    if (placed) world->LinkConstraint(joint);
  } else {
    placed = group->AddJoint(joint);
  }
  if (!placed) {
    // The joint was allocated by the caller and is owned by nobody yet, so it is freed here. *out
    // has been null since the start, so the host never sees the pointer.
    joint->Destroy(Constraint::kReleaseMemory);
    return out;
  }
  // Told only once the joint is in its list, so a refused joint is not announced as created. The
  // host's slot is still null during the callback, which must use the joint it is handed. The user
  // value passed is the one the joint was built with.
  if (g_Observer) g_Observer->NotifyJoint(joint, 0, joint->userValue);
  *out = joint;
  return out;
}

}  // namespace

// ---------------------------------------------------------------- descriptor records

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
  // The identity target: a motor switched on later starts from the rest orientation, and a
  // stored descriptor carries no stale words.
  for (u32 i = 0; i < 9; ++i) d->targetOrientation[i] = i % 4 == 0 ? 1.0f : 0.0f;
  d->sphericalFactor = 0.4f;
  d->stiffness = limits.maximumB;
  return d;
}

void SixDofDescriptorInit(SixDofDesc* descriptor) { *descriptor = SixDofDesc::Defaults(); }

// ---------------------------------------------------------------- creation and destruction

Constraint** CreatePointToPointJoint(Constraint** out, const char*, Body* first, Body* second,
                                     const f32* anchorOnFirst, const f32* anchorOnSecond) {
  BodyGroup* group;
  World* world;
  *out = nullptr;
  // The place is checked before anything is allocated, so a refusal here has nothing to undo.
  // JointPlace also fills group and world, which start uninitialised.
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
  // Starting from the defaults gives the record a definite value before the host's packed fields
  // are laid over it.
  SixDofDesc stored = SixDofDesc::Defaults();
  stored.FromPacked(*descriptor);
  return RegisterJoint(out, new SixDofJoint(first, second, stored), group, world);
}

Constraint** CreateHingeJoint(Constraint** out, const char*, Body* first, Body* second,
                              const HingeDescriptor* descriptor) {
  BodyGroup* group;
  World* world;
  *out = nullptr;
  if (!JointPlace(first, second, &group, &world)) return out;
  HingeDesc stored = HingeDesc::Defaults();
  stored.FromPacked(*descriptor);
  return RegisterJoint(out, new HingeJoint(first, second, stored), group, world);
}

Constraint** CreateSphericalJoint(Constraint** out, const char*, Body* first, Body* second,
                                  const SphericalDescriptor* descriptor) {
  BodyGroup* group;
  World* world;
  *out = nullptr;
  if (!JointPlace(first, second, &group, &world)) return out;
  SphericalDesc stored = SphericalDesc::Defaults();
  stored.FromPacked(*descriptor);
  return RegisterJoint(out, new SphericalJoint(first, second, stored), group, world);
}

void DestroyJoint(Constraint** slot) {
  Constraint* joint = *slot;
  if (!joint) return;
  BodyGroup* firstGroup = GroupOf(joint->key.first);
  const BodyGroup* secondGroup = GroupOf(joint->key.second);
  // Mirrors JointPlace: two different groups mean the joint is in the world's constraints, while
  // one group or no second body means it is in the first group's joints. The groups are read now,
  // not remembered from creation. The joint has to leave its list before Destroy frees it, or the
  // list would keep a dangling pointer.
  if (secondGroup && secondGroup != firstGroup) {
    if (firstGroup && firstGroup->world) firstGroup->world->UnlinkConstraint(joint);
  } else if (firstGroup) {
    firstGroup->RemoveJoint(joint);
  }
  joint->Destroy(Constraint::kReleaseMemory);  // unlinks itself from its bodies when still linked
  *slot = nullptr;
}

// ---------------------------------------------------------------- values

u32 JointGetType(const Constraint* joint) { return joint->GetKind(); }

// The joint must not be null: no kind test stands in front of the read, unlike in the hinge and
// spherical calls.
u32 JointGetUserData(const Constraint* joint) { return joint->userValue; }

Constraint* JointSetUserData(Constraint* joint, u32 value) {
  joint->userValue = value;
  return joint;
}

void JointGetDescriptor(const Constraint* joint, HingeDescriptor* out) {
  const HingeJoint* hinge = AsHinge(joint);
  // A refused call leaves *out as it was, so the host cannot tell from the record that nothing was
  // read.
  if (!hinge) return;
  // Works on a copy, so putting the halves into the host's order does not disturb the joint's own
  // descriptor.
  HingeDesc d = hinge->descriptor;
  if (hinge->reversed) d.ExchangeHalves();
  d.ToPacked(out);
}

void JointSetDescriptor(Constraint* joint, const HingeDescriptor* descriptor) {
  HingeJoint* hinge = AsHinge(joint);
  if (!hinge) return;
  HingeDesc d = hinge->descriptor;
  d.FromPacked(*descriptor);
  // The host's values arrive in its own body order, so the exchange has to follow the unpacking
  // and come before SetDescriptor. Done earlier, it would leave the new values on the wrong bodies
  // of a reversed joint.
  if (hinge->reversed) d.ExchangeHalves();
  hinge->SetDescriptor(d);
  // Waking comes after the new values are in place, so that a body at rest responds to them.
  WakeJoint(hinge);
}

void JointHingeSetUseLimits(Constraint* joint, u32 useLimits) {
  HingeJoint* hinge = AsHinge(joint);
  if (!hinge) return;
  hinge->SetMotorMode(useLimits);
  WakeJoint(hinge);
}

void JointHingeSetAngle(Constraint* joint, f32 angle) {
  HingeJoint* hinge = AsHinge(joint);
  if (!hinge) return;
  hinge->SetMotorTarget(angle);
  WakeJoint(hinge);
}

void JointGetSphericalDescriptor(const Constraint* joint, SphericalDescriptor* out) {
  const SphericalJoint* spherical = AsSpherical(joint);
  if (!spherical) return;
  SphericalDesc d = spherical->descriptor;
  if (spherical->reversed) d.ExchangeHalves();
  d.ToPacked(out);
}

void JointSetSphericalDescriptor(Constraint* joint, const SphericalDescriptor* descriptor) {
  SphericalJoint* spherical = AsSpherical(joint);
  if (!spherical) return;
  SphericalDesc d = spherical->descriptor;
  d.FromPacked(*descriptor);
  // The same order as for hinges: unpack, exchange for a reversed joint, then store.
  if (spherical->reversed) d.ExchangeHalves();
  spherical->SetDescriptor(d);
  WakeJoint(spherical);
}

void JointSphericalSetTargetOrientation(Constraint* joint, const f32* rows) {
  SphericalJoint* spherical = AsSpherical(joint);
  if (!spherical) return;
  spherical->SetMotorTarget(rows);
  WakeJoint(spherical);
}

void JointSphericalSetTwistFlag(Constraint* joint, u8 value) {
  SphericalJoint* spherical = AsSpherical(joint);
  if (!spherical) return;
  spherical->SetMotorEnabled(value);
  WakeJoint(spherical);
}

}  // namespace Motion
