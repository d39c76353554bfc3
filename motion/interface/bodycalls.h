// The flat interface's body and body-group calls: the host makes groups and the static
// and rigid bodies in them, reads and changes their placement, velocities, mass, flags
// and optional records, pushes them and queues moves. Creation calls write their out
// slot and return it (null in the slot when nothing could be made, with nothing
// registered or told); destruction calls clear the slot. Vectors are three floats,
// transforms twelve (rotation rows, translation). Setters that change a body's motion
// wake it in its world as each call says. Host thread, between world steps; arguments
// are taken as valid, except that the rigid-body calls do nothing (and answer 0) for
// a body that is not a rigid body.
#pragma once

#include "keel/core/types.h"
#include "motion/world/contactpair.h"

namespace Motion {

class Body;
class BodyGroup;
class Constraint;

// A contact point as the host reads it (written from the manifolds by the contact
// reports; none is written yet).
struct ContactReport;

// Body groups.
BodyGroup** CreateBodyGroup(BodyGroup** out, const char* name);
// Out of its world first, then destroyed with its bodies and joints.
void DestroyBodyGroup(BodyGroup** group);
s32 BodyGroupGetBodyCount(const BodyGroup* group);
Body** BodyGroupGetBody(Body** out, const BodyGroup* group, u32 index);
Constraint** BodyGroupGetJoint(Constraint** out, const BodyGroup* group, u32 index);
bool BodyGroupIsInWorld(const BodyGroup* group);
BodyGroup* BodyGroupSetUserData(BodyGroup* group, u32 value);

// Bodies.
Body** CreateStaticBody(Body** out, const char* name, BodyGroup* group);
Body** CreateRigidBody(Body** out, const char* name, BodyGroup* group);
void DestroyBody(Body** body);
Body* BodySetUserData(Body* body, u32 value);

// Queries.
void BodyGetBounds(const Body* body, f32* out);  // minimum corner, maximum corner
void BodyGetPosition(const Body* body, f32* out);
void BodyGetTransform(const Body* body, f32* out);
u64 BodyGetRayCastFlags(const Body* body);
u32 BodyGetShapeCount(const Body* body);
u32 BodyGetContacts(const Body* body, ContactReport* out, u32 capacity);
u32 BodyGetTriggerPairs(const Body* body, TriggerPairReport* out, u32 capacity);
bool BodyIsEnabled(const Body* body);
bool BodyIsStatic(const Body* body);
bool BodyIsSleeping(const Body* body);
bool BodyIsKinematic(const Body* body);
bool BodyGetCanSleep(const Body* body);
bool BodyGetIgnoreGravity(const Body* body);
bool BodyGetReportContacts(const Body* body);
void BodyGetLinearVelocity(const Body* body, f32* out);
void BodyGetAngularVelocity(const Body* body, f32* out);
f32 BodyGetMass(const Body* body);
f32 BodyGetVolume(const Body* body);
// Both run the refresh a kinematic body left pending first.
void BodyGetCenterOfMass(Body* body, f32* out);
void BodyGetInertia(Body* body, f32* out);  // three rows
f32 BodyGetSleepLinearSpeed(const Body* body);
f32 BodyGetSleepAngularSpeed(const Body* body);
f32 BodyGetSleepTime(const Body* body);

// Setters.
void BodySetPosition(Body* body, const f32* position);
void BodySetTransform(Body* body, const f32* transform);
void BodySetEnabled(Body* body, bool enabled);
void BodySetKinematic(Body* body, bool kinematic);
void BodySetTrigger(Body* body, bool trigger);
void BodySetCanSleep(Body* body, bool canSleep);
// The previous setting.
bool BodySetIgnoreGravity(Body* body, bool ignore);
void BodySetReportContacts(Body* body, bool report);
void BodySetLinearVelocity(Body* body, const f32* velocity, bool wake);
void BodySetAngularVelocity(Body* body, const f32* velocity, bool wake);
void BodyApplyLinearImpulse(Body* body, const f32* impulse, bool wake);
void BodyApplyAngularImpulse(Body* body, const f32* impulse, bool wake);
void BodyApplyImpulseAtPoint(Body* body, const f32* impulse, const f32* point, bool wake);
void BodyApplyImpulseAtLocalPoint(Body* body, const f32* impulse, const f32* point, bool wake);
void BodySetMass(Body* body, f32 mass);
void BodySetCenterOfMass(Body* body, const f32* centre);
void BodyUpdateCenterOfMass(Body* body);
void BodySetLinearDamping(Body* body, f32 damping);
void BodySetLinearDampingVector(Body* body, const f32* damping);
void BodySetAngularDamping(Body* body, f32 damping);
void BodySetSleepLinearSpeed(Body* body, f32 speed);
void BodySetSleepAngularSpeed(Body* body, f32 speed);
void BodySetSleepTime(Body* body, f32 time);
// A move to the target within the next steps of the body's world; a body whose group
// is in no world is placed at once with zero velocities.
void BodyMoveTo(Body* body, const f32* target);
void BodyMoveToTransform(Body* body, const f32* target);

}  // namespace Motion
