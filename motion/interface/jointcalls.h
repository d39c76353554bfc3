// The flat interface's joint calls: the host fills a descriptor record, creates a
// point-to-point, six-dof, hinge or spherical joint between two bodies, reads and
// changes its values in the order it named the bodies, and destroys it. A joint between
// bodies of one group (or with no second body) joins that group's joints; between two
// groups it joins the constraints of their world. Host thread, between world steps.
// The hinge and spherical calls do nothing for a joint of another kind.
#pragma once

#include "keel/core/types.h"
#include "motion/joints/jointdescs.h"
#include "motion/joints/joints.h"

namespace Motion {

class Body;
class Constraint;

// Anchors at the origin, x rotation axes, y secondary axes, the joint defaults' limits
// (-100000 and 100000) and stiffness (1e10), no limits, angle 0, factor 0.01.
HingeDescriptor* HingeDescriptorInit(HingeDescriptor* descriptor);
// The same vectors, cones 0.5 and 0.5, twist limit on at 1.05, target orientation off with
// the identity target, factor 0.4, the joint defaults' second stiffness (1e10).
SphericalDescriptor* SphericalDescriptorInit(SphericalDescriptor* descriptor);

// The library's six-dof defaults (SixDofDesc::Defaults); ToPacked makes the record.
void SixDofDescriptorInit(SixDofDesc* descriptor);

// The create calls write the joint into *out and return out. Null, with nothing made,
// when the two bodies' groups differ and are not in one world, or when the joint could
// not be stored. The name is not kept. The observer's joint callback hears event 0.
Constraint** CreatePointToPointJoint(Constraint** out, const char* name, Body* first, Body* second,
                                     const f32* anchorOnFirst, const f32* anchorOnSecond);
Constraint** CreateSixDofJoint(Constraint** out, const char* name, Body* first, Body* second,
                               const SixDofDescriptor* descriptor);
Constraint** CreateHingeJoint(Constraint** out, const char* name, Body* first, Body* second,
                              const HingeDescriptor* descriptor);
Constraint** CreateSphericalJoint(Constraint** out, const char* name, Body* first, Body* second,
                                  const SphericalDescriptor* descriptor);
// Out of its group or world, destroyed (the observer's joint callback hears event 1),
// the slot cleared. Nothing for an empty slot.
void DestroyJoint(Constraint** joint);

u32 JointGetType(const Constraint* joint);
u32 JointGetUserData(const Constraint* joint);
Constraint* JointSetUserData(Constraint* joint, u32 value);

// Hinges: the values in the host's body order; setters wake the joint's first body.
// useLimits is the hinge's motor mode, the angle its motor target.
void JointGetDescriptor(const Constraint* joint, HingeDescriptor* out);
void JointSetDescriptor(Constraint* joint, const HingeDescriptor* descriptor);
void JointHingeSetUseLimits(Constraint* joint, u32 useLimits);
void JointHingeSetAngle(Constraint* joint, f32 angle);

// Spherical joints, the same way. The target orientation is the motor target, the
// twist flag the motor switch.
void JointGetSphericalDescriptor(const Constraint* joint, SphericalDescriptor* out);
void JointSetSphericalDescriptor(Constraint* joint, const SphericalDescriptor* descriptor);
void JointSphericalSetTargetOrientation(Constraint* joint, const f32* rows);
void JointSphericalSetTwistFlag(Constraint* joint, u8 value);

}  // namespace Motion
