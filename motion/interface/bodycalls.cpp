/*
 * Turns flat calls that carry float arrays into work on body, group and world objects. Arrays are
 * unpacked into four-lane vectors and transforms on the way in and packed again on the way out.
 * Rigid() gates the calls that need a rigid body, and Push() gates the velocity and impulse calls
 * by sleep state as well. A body finds its world through its group, so Wake() does nothing for a
 * body outside a world, and the move calls place such a body directly. Creation and destruction
 * depend on the order in which group, world and observer are told.
 */
#include "motion/interface/bodycalls.h"

#include "motion/runtime/services.h"
#include "motion/world/bodygroup.h"
#include "motion/world/bodymove.h"
#include "motion/world/contactpair.h"
#include "motion/world/rigidbody.h"
#include "motion/world/world.h"

namespace Motion {

namespace {

// Compares the exact kind in the body's state before the downcast, so callers can use the null
// result as their test for a body that is not rigid.
RigidBody* Rigid(Body* body) {
  return body->state->kind == BodyKind::kRigid ? static_cast<RigidBody*>(body) : nullptr;
}
const RigidBody* Rigid(const Body* body) {
  return body->state->kind == BodyKind::kRigid ? static_cast<const RigidBody*>(body) : nullptr;
}

// The fourth lane is zero, so these vectors add nothing in w when they are stored or summed.
Vector4 Vector(const f32* v) { return Vector4{v[0], v[1], v[2], 0.0f}; }
void Store3(const Vector4& v, f32* out) {
  for (u32 k = 0; k < 3; ++k) out[k] = v[k];
}

// Reads the twelve floats row by row, then the translation: row 1, column 2 comes from packed[1 *
// 3 + 2], which is packed[5], and the translation from packed[9] to packed[11].
Transform Unpack(const f32* packed) {
  Transform t{};
  for (u32 r = 0; r < 3; ++r)
    for (u32 c = 0; c < 3; ++c) t.rotation.Row(r)[c] = packed[r * 3 + c];
  for (u32 c = 0; c < 3; ++c) t.translation[c] = packed[9 + c];
  return t;
}

// Null in two cases: the body has no group, or its group is in no world. Callers must test for it.
World* WorldOf(const Body* body) {
  const BodyGroup* group = body->state->group;
  return group ? group->world : nullptr;
}

// The wake of the setters: in the body's world, when there is one.
void Wake(Body* body) {
  if (World* world = WorldOf(body)) world->WakeBody(body);
}

// The state word is masked before the comparison, so bits outside kMask do not affect the answer.
bool IsAsleep(const Body* body) { return (body->state->motionState & MotionState::kMask) == MotionState::kAsleep; }

void SetFlag(Body* body, u8 flag, bool on) {
  // The complement is computed as an int, hence the cast back to u8: flag 0x04 gives the mask
  // 0xFB, which clears that bit and keeps the other seven.
  if (on)
    body->bodyFlags |= flag;
  else
    body->bodyFlags &= static_cast<u8>(~flag);
}

// The velocity and impulse calls: nothing for a sleeping body unless asked to wake it.
template <class F>
void Push(Body* body, bool wake, F&& f) {
  RigidBody* rigid = Rigid(body);
  // With wake false, a sleeping body keeps its old velocity and the request is dropped, not stored
  // for later. An awake body takes the change whatever wake says.
  if (!rigid || (IsAsleep(body) && !wake)) return;
  f(*rigid);
  // The wake comes after the change, so the world sees the body with its new velocity.
  if (wake) Wake(body);
}

// Runs the mass work only while the pending flag is set, then clears the flag, so repeated queries
// do not compute it again.
void RefreshPendingMass(RigidBody& body) {
  if (!(body.bodyFlags & BodyFlag::kMassPending)) return;
  body.ComputeCenterOfMass();
  body.ComputeInertia();
  body.bodyFlags &= static_cast<u8>(~BodyFlag::kMassPending);
}

// Makes the body, then offers it to the group. A body the group refuses is deleted here, since
// nothing else owns it yet, and the slot receives null. The group must not be null, because it is
// used as soon as a body has been made.
template <class T>
Body** CreateBody(Body** out, const char* name, BodyGroup* group) {
  T* body = T::Create(name);
  if (body && !group->AddBody(body)) {
    delete body;
    body = nullptr;
  }
  // The observer hears of a body only once it belongs to its group. The second argument is 0 here
  // and 1 in DestroyBody.
  if (body && g_Observer) g_Observer->NotifyBody(body, 0, body->userData);
  *out = body;
  return out;
}

// A move of a body whose group is in no world: placed at once, standing still.
void PlaceNow(Body* body, const Transform* transform, const Vector4& position) {
  // Old velocities would carry the body away from its new place once its group joins a world, so
  // they are cleared first.
  if (RigidBody* rigid = Rigid(body)) {
    rigid->linearVelocity = Vector4{};
    rigid->angularVelocity = Vector4{};
  }
  // A given transform wins and position is then ignored. With null, only the translation is set.
  if (transform)
    body->SetTransform(*transform);
  else
    body->SetTranslation(position);
}

}  // namespace

// ---------------------------------------------------------------- groups

BodyGroup** CreateBodyGroup(BodyGroup** out, const char* name) {
  *out = BodyGroup::Create(name);
  if (*out && g_Observer) g_Observer->NotifyBodyGroup(*out, 0, 0);
  return out;
}

void DestroyBodyGroup(BodyGroup** group) {
  // An already cleared slot is accepted, so a second call on the same slot does nothing.
  if (!*group) return;
  // The group must leave its world before the delete, or the world would keep a pointer to freed
  // memory.
  if ((*group)->world) (*group)->world->RemoveGroup(*group);
  delete *group;
  *group = nullptr;
}

s32 BodyGroupGetBodyCount(const BodyGroup* group) { return static_cast<s32>(group->BodyCount()); }

Body** BodyGroupGetBody(Body** out, const BodyGroup* group, u32 index) {
  *out = group->GetBody(index);
  return out;
}

Constraint** BodyGroupGetJoint(Constraint** out, const BodyGroup* group, u32 index) {
  *out = group->GetJoint(index);
  return out;
}

bool BodyGroupIsInWorld(const BodyGroup* group) { return group->InWorld(); }

BodyGroup* BodyGroupSetUserData(BodyGroup* group, u32 value) {
  // The value is only stored, and the same group is handed back.
  group->userData = value;
  return group;
}

// ---------------------------------------------------------------- bodies

Body** CreateStaticBody(Body** out, const char* name, BodyGroup* group) {
  return CreateBody<StaticBody>(out, name, group);
}

Body** CreateRigidBody(Body** out, const char* name, BodyGroup* group) {
  return CreateBody<RigidBody>(out, name, group);
}

void DestroyBody(Body** slot) {
  Body* body = *slot;
  if (!body) return;
  // The shapes go first, while the body is still whole and in its group. IsKindOf is used here,
  // not the exact comparison of Rigid().
  if (body->IsKindOf(BodyKind::kStatic)) static_cast<StaticBody*>(body)->RemoveAllShapes();
  // Told before the removal and the delete, so the observer still receives a live body with its
  // user data.
  if (g_Observer) g_Observer->NotifyBody(body, 1, body->userData);
  // Leaving the group before the delete keeps the group from holding a dead pointer. A body
  // without a group skips this step.
  if (BodyGroup* group = body->state->group) group->RemoveBody(body);
  delete body;
  *slot = nullptr;
}

Body* BodySetUserData(Body* body, u32 value) {
  body->userData = value;
  return body;
}

// ---------------------------------------------------------------- queries

void BodyGetBounds(const Body* body, f32* out) {
  for (u32 k = 0; k < 3; ++k) {
    // Fills six floats: the minimum in out[0] to out[2], the maximum in out[3] to out[5].
    out[k] = body->state->bounds.min[k];
    out[3 + k] = body->state->bounds.max[k];
  }
}

void BodyGetPosition(const Body* body, f32* out) { Store3(body->transform.translation, out); }

void BodyGetTransform(const Body* body, f32* out) {
  // Writes the layout that Unpack reads, so the result can be passed back to BodySetTransform
  // unchanged.
  for (u32 r = 0; r < 3; ++r)
    for (u32 c = 0; c < 3; ++c) out[r * 3 + c] = body->transform.rotation.At(r, c);
  Store3(body->transform.translation, out + 9);
}

u64 BodyGetRayCastFlags(const Body* body) { return body->state->rayCastFlags; }

u32 BodyGetShapeCount(const Body* body) {
  // The live count is read only when IsKindOf accepts the body as static; otherwise the answer is
  // 0.
  return body->IsKindOf(BodyKind::kStatic) ? static_cast<const StaticBody*>(body)->liveCount : 0;
}

u32 BodyGetContacts(const Body* body, ContactReport* out, u32 capacity) {
  return static_cast<u32>(Body::WriteContactReports(body, out, capacity));
}

u32 BodyGetTriggerPairs(const Body* body, TriggerPairReport* out, u32 capacity) {
  return WriteTriggerReports(body, out, capacity);
}

bool BodyIsEnabled(const Body* body) { return body->IsEnabled(); }
bool BodyIsStatic(const Body* body) { return body->IsStatic(); }
bool BodyIsSleeping(const Body* body) { return IsAsleep(body); }
// The rigid test comes first, so a body of another kind answers false whatever its state says.
bool BodyIsKinematic(const Body* body) { return Rigid(body) && body->state->IsKinematic(); }
// The stored flag has the opposite sense, so a body with the flag clear can sleep.
bool BodyGetCanSleep(const Body* body) { return !(body->bodyFlags & BodyFlag::kSleepingDisallowed); }
bool BodyGetIgnoreGravity(const Body* body) { return (body->bodyFlags & BodyFlag::kIgnoreGravity) != 0; }
bool BodyGetReportContacts(const Body* body) { return (body->bodyFlags & BodyFlag::kReportContacts) != 0; }

void BodyGetLinearVelocity(const Body* body, f32* out) {
  const RigidBody* rigid = Rigid(body);
  // A body that is not rigid reports a zero vector, which looks the same as one at rest.
  Store3(rigid ? rigid->linearVelocity : Vector4{}, out);
}

void BodyGetAngularVelocity(const Body* body, f32* out) {
  const RigidBody* rigid = Rigid(body);
  Store3(rigid ? rigid->angularVelocity : Vector4{}, out);
}

f32 BodyGetMass(const Body* body) {
  const RigidBody* rigid = Rigid(body);
  return rigid ? rigid->mass : 0.0f;
}

f32 BodyGetVolume(const Body* body) {
  const RigidBody* rigid = Rigid(body);
  return rigid ? rigid->GetTotalVolume() : 0.0f;
}

void BodyGetCenterOfMass(Body* body, f32* out) {
  RigidBody* rigid = Rigid(body);
  // The refresh may write to the body, which is why this query and BodyGetInertia take it
  // non-const.
  if (rigid) RefreshPendingMass(*rigid);
  Store3(rigid ? rigid->centerOfMass : Vector4{}, out);
}

void BodyGetInertia(Body* body, f32* out) {
  RigidBody* rigid = Rigid(body);
  if (rigid) RefreshPendingMass(*rigid);
  for (u32 r = 0; r < 3; ++r)
    for (u32 c = 0; c < 3; ++c) out[r * 3 + c] = rigid ? rigid->inertia.At(r, c) : 0.0f;
}

f32 BodyGetSleepLinearSpeed(const Body* body) {
  const RigidBody* rigid = Rigid(body);
  // The answer -1 covers both a body that is not rigid and a rigid body without a threshold
  // record. The other two sleep queries do the same.
  return rigid && rigid->sleepThresholds ? rigid->sleepThresholds->linearSpeed : -1.0f;
}

f32 BodyGetSleepAngularSpeed(const Body* body) {
  const RigidBody* rigid = Rigid(body);
  return rigid && rigid->sleepThresholds ? rigid->sleepThresholds->angularSpeed : -1.0f;
}

f32 BodyGetSleepTime(const Body* body) {
  const RigidBody* rigid = Rigid(body);
  return rigid && rigid->sleepThresholds ? rigid->sleepThresholds->time : -1.0f;
}

// ---------------------------------------------------------------- setters

void BodySetPosition(Body* body, const f32* position) {
  // Works on a body of either kind and leaves the velocities as they are, unlike PlaceNow.
  body->SetTranslation(Vector(position));
  Wake(body);
}

void BodySetTransform(Body* body, const f32* transform) {
  body->SetTransform(Unpack(transform));
  Wake(body);
}

void BodySetEnabled(Body* body, bool enabled) {
  if (!enabled)
    if (RigidBody* rigid = Rigid(body)) {
      // Cleared on disabling only, so the body does not resume its old motion when it is enabled
      // again. No wake is requested here.
      rigid->linearVelocity = Vector4{};
      rigid->angularVelocity = Vector4{};
    }
  body->SetEnabled(enabled);
}

void BodySetKinematic(Body* body, bool kinematic) {
  body->SetKinematic(kinematic);
  Wake(body);
}

void BodySetTrigger(Body* body, bool trigger) { body->SetTrigger(trigger); }

void BodySetCanSleep(Body* body, bool canSleep) {
  // The argument is negated because the flag records that sleeping is forbidden.
  SetFlag(body, BodyFlag::kSleepingDisallowed, !canSleep);
  Wake(body);
}

bool BodySetIgnoreGravity(Body* body, bool ignore) {
  // Read before the flag changes, so a caller can restore the earlier setting later.
  const bool before = BodyGetIgnoreGravity(body);
  SetFlag(body, BodyFlag::kIgnoreGravity, ignore);
  return before;
}

void BodySetReportContacts(Body* body, bool report) { SetFlag(body, BodyFlag::kReportContacts, report); }

void BodySetLinearVelocity(Body* body, const f32* velocity, bool wake) {
  // The lambda holds the caller's pointer, not the three floats. That is enough because Push runs
  // it before returning.
  Push(body, wake, [velocity](RigidBody& rigid) { rigid.linearVelocity = Vector(velocity); });
}

void BodySetAngularVelocity(Body* body, const f32* velocity, bool wake) {
  Push(body, wake, [velocity](RigidBody& rigid) { rigid.angularVelocity = Vector(velocity); });
}

void BodyApplyLinearImpulse(Body* body, const f32* impulse, bool wake) {
  Push(body, wake, [impulse](RigidBody& rigid) { rigid.ApplyLinearImpulse(Vector(impulse)); });
}

void BodyApplyAngularImpulse(Body* body, const f32* impulse, bool wake) {
  Push(body, wake, [impulse](RigidBody& rigid) { rigid.ApplyAngularImpulse(Vector(impulse)); });
}

void BodyApplyImpulseAtPoint(Body* body, const f32* impulse, const f32* point, bool wake) {
  Push(body, wake, [=](RigidBody& rigid) { rigid.ApplyImpulseAtPoint(Vector(impulse), Vector(point)); });
}

void BodyApplyImpulseAtLocalPoint(Body* body, const f32* impulse, const f32* point, bool wake) {
  Push(body, wake, [=](RigidBody& rigid) { rigid.ApplyImpulseAtLocalPoint(Vector(impulse), Vector(point)); });
}

void BodySetMass(Body* body, f32 mass) {
  if (RigidBody* rigid = Rigid(body)) {
    rigid->SetMass(mass);
    Wake(body);
  }
}

void BodySetCenterOfMass(Body* body, const f32* centre) {
  if (RigidBody* rigid = Rigid(body)) {
    // Takes the centre as given and computes nothing from the shapes, unlike
    // BodyUpdateCenterOfMass.
    rigid->centerOfMass = Vector(centre);
    Wake(body);
  }
}

void BodyUpdateCenterOfMass(Body* body) {
  if (RigidBody* rigid = Rigid(body)) {
    rigid->ComputeCenterOfMass();
    Wake(body);
  }
}

void BodySetLinearDamping(Body* body, f32 damping) {
  // One value serves the three axes: 0.1 becomes {0.1, 0.1, 0.1, 0}. The damping and sleep
  // threshold setters do not wake the body.
  if (RigidBody* rigid = Rigid(body)) rigid->SetLinearDamping(Vector4{damping, damping, damping, 0.0f});
}

void BodySetLinearDampingVector(Body* body, const f32* damping) {
  if (RigidBody* rigid = Rigid(body)) rigid->SetLinearDamping(Vector(damping));
}

void BodySetAngularDamping(Body* body, f32 damping) {
  if (RigidBody* rigid = Rigid(body)) rigid->SetAngularDamping(damping);
}

void BodySetSleepLinearSpeed(Body* body, f32 speed) {
  if (RigidBody* rigid = Rigid(body)) rigid->SetSleepLinearSpeed(speed);
}

void BodySetSleepAngularSpeed(Body* body, f32 speed) {
  if (RigidBody* rigid = Rigid(body)) rigid->SetSleepAngularSpeed(speed);
}

void BodySetSleepTime(Body* body, f32 time) {
  if (RigidBody* rigid = Rigid(body)) rigid->SetSleepTime(time);
}

void BodyMoveTo(Body* body, const f32* target) {
  if (!Rigid(body)) return;
  World* world = WorldOf(body);
  if (!world) {
    PlaceNow(body, nullptr, Vector(target));
    return;
  }
  // A null action queues nothing, yet the body is still woken below. The wake matters for a
  // sleeping body, which has to be active to carry out the move.
  if (BodyMoveAction* action = BodyMoveAction::Create(body, Vector(target))) world->AddMove(action);
  world->WakeBody(body);
}

void BodyMoveToTransform(Body* body, const f32* target) {
  if (!Rigid(body)) return;
  World* world = WorldOf(body);
  // Unpacked before the world test because both paths need it.
  const Transform transform = Unpack(target);
  if (!world) {
    PlaceNow(body, &transform, transform.translation);
    return;
  }
  if (BodyMoveRotateAction* action = BodyMoveRotateAction::Create(body, transform)) world->AddMove(action);
  world->WakeBody(body);
}

}  // namespace Motion
