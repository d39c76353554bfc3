/*
 * Carries a body to a target in one time step by giving it a velocity, or by placing it outright
 * when it is isolated. Create takes a record from a block pool and captures start and target, and
 * the matching operator delete hands the record back to that pool. An Update with a positive dt
 * advances the state by one stage: pending becomes moving or finished, and moving becomes
 * finished. Velocities are written to rigid bodies alone, so a body of another kind passes through
 * the stages without them.
 */
#include "motion/world/bodymove.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "motion/runtime/blockpool.h"
#include "motion/world/rigidbody.h"

namespace Motion {

namespace {

constexpr u32 kPositionMovePool = 2;
constexpr u32 kRotationMovePool = 3;
static_assert(sizeof(BodyMoveAction) <= kBlockPoolObjectSizes[kPositionMovePool], "a move fits its pool");
static_assert(sizeof(BodyMoveRotateAction) <= kBlockPoolObjectSizes[kRotationMovePool], "a move fits its pool");

// Null for a body without a state or of another kind, so callers must test the result before
// touching velocities.
RigidBody* AsRigid(Body* body) {
  return body->state && body->state->kind == BodyKind::kRigid ? static_cast<RigidBody*>(body) : nullptr;
}

void Store(const Transform& t, f32* out) {
  for (u32 r = 0; r < 3; ++r)
    for (u32 c = 0; c < 3; ++c) out[r * 3 + c] = t.rotation.Row(r)[c];
  for (u32 c = 0; c < 3; ++c) out[9 + c] = t.translation[c];
}

Transform Load(const f32* in) {
  Transform t{};
  for (u32 r = 0; r < 3; ++r)
    for (u32 c = 0; c < 3; ++c) t.rotation.Row(r)[c] = in[r * 3 + c];
  for (u32 c = 0; c < 3; ++c) t.translation[c] = in[9 + c];
  return t;
}

// c.x row0 + c.y row1 + c.z row2 + translation.
void MapPoint(const f32* t, const f32* c, f32* out) {
  for (u32 k = 0; k < 3; ++k) out[k] = c[0] * t[k] + c[1] * t[3 + k] + c[2] * t[6 + k] + t[9 + k];
}

}  // namespace

BodyMoveAction* BodyMoveAction::Create(Body* body, const Vector4& target) {
  void* storage = TakePooled(kPositionMovePool);
  if (!storage) return nullptr;
  auto* action = new (storage) BodyMoveAction(body);
  for (u32 k = 0; k < 3; ++k) {
    action->start[k] = body->transform.translation[k];
    action->target[k] = target[k];
  }
  action->state = kPending;
  return action;
}

void BodyMoveAction::operator delete(void* storage) noexcept { GiveBackPooled(kPositionMovePool, storage); }

void BodyMoveAction::Update(f32 dt) {
  // The negated comparison turns away a NaN dt too, along with zero, which would make 1 / dt
  // infinite.
  if (!(dt > 0.0f)) return;
  RigidBody* rigid = AsRigid(body);
  if (state == kPending) {
    if (body->IsIsolated()) {
      if (rigid) {
        rigid->linearVelocity.SetZero();
        rigid->angularVelocity.SetZero();
      }
      body->SetTranslation(Vector4{target[0], target[1], target[2], 0.0f});
      state = kFinished;
    } else {
      if (rigid) {
        // Going from 1 to 3 with dt 0.5 gives (3 - 1) * 2 = 4 units per second. The angular
        // velocity keeps its value.
        const f32 inverse = 1.0f / dt;
        rigid->linearVelocity = Vector4{(target[0] - start[0]) * inverse, (target[1] - start[1]) * inverse,
                                        (target[2] - start[2]) * inverse, 0.0f};
      }
      state = kMoving;
    }
  } else if (state == kMoving) {
    if (rigid) rigid->linearVelocity.SetZero();
    state = kFinished;
  }
}

BodyMoveRotateAction* BodyMoveRotateAction::Create(Body* body, const Transform& target) {
  void* storage = TakePooled(kRotationMovePool);
  if (!storage) return nullptr;
  auto* action = new (storage) BodyMoveRotateAction(body);
  Store(body->transform, action->start);
  Store(target, action->target);
  const RigidBody* rigid = AsRigid(body);
  // A body that is not rigid uses a zero centre, which MapPoint turns into the plain translation.
  for (u32 k = 0; k < 3; ++k) action->centerOfMass[k] = rigid ? rigid->centerOfMass[k] : 0.0f;
  action->state = kPending;
  return action;
}

void BodyMoveRotateAction::operator delete(void* storage) noexcept { GiveBackPooled(kRotationMovePool, storage); }

void BodyMoveRotateAction::ComputeVelocities(f32 dt, Vector4* linear, Vector4* angular) const {
  const f32 inverse = 1.0f / dt;
  f32 from[3], to[3];
  MapPoint(start, centerOfMass, from);
  MapPoint(target, centerOfMass, to);
  *linear = Vector4{(to[0] - from[0]) * inverse, (to[1] - from[1]) * inverse, (to[2] - from[2]) * inverse, 0.0f};
  Quaternion qs, qt;
  qs.SetFromMatrix33(Load(start).rotation);
  qt.SetFromMatrix33(Load(target).rotation);
  const Vector4& s = qs.v;
  Vector4 t = qt.v;
  // q and -q are the same orientation, so flipping one when the dot product is negative makes the
  // turn take the shorter way.
  if (s.x * t.x + s.y * t.y + s.z * t.z + s.w * t.w < 0.0f) t = Vector4{-t.x, -t.y, -t.z, -t.w};
  // q = t x conjugate(s).
  const f32 qx = -t.w * s.x + s.w * t.x - (t.y * s.z - t.z * s.y);
  const f32 qy = -t.w * s.y + s.w * t.y - (t.z * s.x - t.x * s.z);
  const f32 qz = -t.w * s.z + s.w * t.z - (t.x * s.y - t.y * s.x);
  // A component of q is the axis component times the sine of half the angle. A quarter turn about
  // z has qz 0.7071, so 2 asin gives 1.5708, and dt 0.5 makes it 3.14 radians per second. The
  // clamp keeps a value rounded past 1 from turning asin into NaN.
  const auto angle = [inverse](f32 v) { return 2.0f * std::asin(std::clamp(v, -1.0f, 1.0f)) * inverse; };
  *angular = Vector4{angle(qx), angle(qy), angle(qz), 0.0f};
}

void BodyMoveRotateAction::Update(f32 dt) {
  if (!(dt > 0.0f)) return;
  RigidBody* rigid = AsRigid(body);
  if (state == kPending) {
    if (body->IsIsolated()) {
      if (rigid) {
        rigid->linearVelocity.SetZero();
        rigid->angularVelocity.SetZero();
      }
      body->SetTransform(Load(target));
      state = kFinished;
    } else {
      if (rigid) ComputeVelocities(dt, &rigid->linearVelocity, &rigid->angularVelocity);
      state = kMoving;
    }
  } else if (state == kMoving) {
    if (rigid) {
      rigid->linearVelocity.SetZero();
      rigid->angularVelocity.SetZero();
    }
    state = kFinished;
  }
}

}  // namespace Motion
