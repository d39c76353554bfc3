/*
 * Finds what fast rigid bodies would run into during one step and ties each such pair with a cast
 * contact joint. Init binds the world and the step length. Run then registers one cast per
 * fast-moving shape, executes the casts together and turns their hits into joints. The sweep
 * records carry the cast handles from registration to the reading of the hits, and the joint list
 * carries the joints from their creation to RemoveContactJoints, which has to come before the next
 * Init or Release.
 */
#include "motion/solver/sweepstage.h"

#include <cmath>

#include "keel/memory/arena.h"
#include "keel/memory/ref32.h"
#include "motion/joints/castcontactjoint.h"
#include "motion/query/castmanager.h"
#include "motion/runtime/services.h"
#include "motion/shapes/material.h"
#include "motion/shapes/primitives.h"
#include "motion/world/bodygroup.h"
#include "motion/world/dynamictreebroadphase.h"
#include "motion/world/rigidbody.h"
#include "motion/world/staticbody.h"
#include "motion/world/world.h"

namespace Motion {

namespace {

f32 SwDot(const Vector4& a, const f32* b) { return a.x * b[0] + a.y * b[1] + a.z * b[2]; }

void SwCopy(const Vector4& from, f32* to) {
  to[0] = from.x;
  to[1] = from.y;
  to[2] = from.z;
}

void SwSweep(CastSweptShape& shape, const f32* direction, f32 length) {
  for (u32 k = 0; k < 3; ++k) shape.direction[k] = direction[k];
  shape.length = length;
}

// The cast options of a swept shape: the flags, the shape's collision filter record, the
// four group words of its material (all ones without one), two open words and the
// body's owner, its group as a 32-bit reference (none for a group outside the engine
// arena, which then never counts as the same owner).
CastOptions SwOptions(const ShapeEntry& entry, const Body& body) {
  CastOptions options;
  options.words[0] = SweepStage::kCastFlags;
  // Each 64-bit filter value is split into two words, the low one first: 0x0000000100000002 gives
  // 2, then 1.
  options.words[2] = static_cast<u32>(entry.collisionFlags);
  options.words[3] = static_cast<u32>(entry.collisionFlags >> 32);
  options.words[4] = static_cast<u32>(entry.responseFlags);
  options.words[5] = static_cast<u32>(entry.responseFlags >> 32);
  options.words[6] = entry.localCollisionFlags;
  options.words[7] = entry.localResponseFlags;
  const Material* material = entry.shape->material;
  const u64 group = material ? material->filter.collisionFlags : ~u64{0};
  const u64 mask = material ? material->filter.responseFlags : ~u64{0};
  options.words[8] = static_cast<u32>(group);
  options.words[9] = static_cast<u32>(group >> 32);
  options.words[10] = static_cast<u32>(mask);
  options.words[11] = static_cast<u32>(mask >> 32);
  options.words[12] = 0xFFFFFFu;
  options.words[13] = 0xFFFFFFu;
  const BodyGroup* owner = body.state->group;
  options.words[14] = owner && Keel::Arena::Contains(owner) ? Keel::ToRef32(owner) : 0;
  return options;
}

}  // namespace

// Only resets the joint count and destroys nothing, so joints still listed here would stay linked
// with no record left to remove them by.
void SweepStage::Init(World* stepped, f32 step) {
  world = stepped;
  dt = step;
  worldData = stepped ? stepped->data : nullptr;
  sweeps.SetCapacity(kInlineSweeps);
  sweeps.count = 0;
  joints.count = 0;
}

void SweepStage::Run() {
  RegisterSweeps();
  if (sweeps.count == 0 || !g_CastManager) return;
  // The hits are read by handle afterwards, so every cast has to be registered before this call.
  g_CastManager->ExecuteAll(kCastSlot, 0);
  CreateContactJoints();
}

void SweepStage::RegisterSweeps() {
  // RegisterBody dereferences the world, the manager and the slot without testing them, so all are
  // tested here once for the whole set.
  if (!world || !worldData || !g_CastManager || !g_CastManager->Slot(kCastSlot)) return;
  worldData->flaggedSets[0].ForEach([this](Body* body) { RegisterBody(body); });
}

// Registers a cast for each flagged sphere, box or capsule of a rigid body whose travel in this
// step is long compared with the shape's own extent along the motion. Slower bodies are dropped on
// the squared speed, before the root is taken.
void SweepStage::RegisterBody(Body* body) {
  if (body->state->kind != BodyKind::kRigid) return;
  const Vector4& v = static_cast<RigidBody*>(body)->linearVelocity;
  const f32 speedSquared = v.x * v.x + v.y * v.y + v.z * v.z;
  if (speedSquared < kMinSpeedSquared) return;
  const f32 speed = std::sqrt(speedSquared);
  const f32 u[3] = {v.x / speed, v.y / speed, v.z / speed};
  // The cast is d long; reach only decides whether a shape is cast at all. With velocity (3, 0, 4)
  // and dt 0.02, speed is 5, u is (0.6, 0, 0.8) and d is 0.1.
  const f32 d = dt * speed;
  const f32 reach = kTravelFactor * d;

  CastList& slot = *g_CastManager->Slot(kCastSlot);
  const StaticBody& shaped = *static_cast<StaticBody*>(body);
  for (u32 k = 0; k < shaped.EntryCount(); ++k) {
    const ShapeEntry& entry = shaped.Entry(k);
    if (!entry.shape || !(entry.entryFlags & EntryFlag::kFlagged)) continue;
    // Room for the record first, so that no cast is registered without one.
    if (sweeps.count == sweeps.capacity && !SetSweepCapacity(sweeps.capacity * 2)) return;
    Transform pose;
    shaped.GetShapeWorldTransform(k, &pose);
    CastRegistration registration;
    registration.broadPhase = world->broadPhase;
    registration.mode = CastMode::kWorld;
    registration.options = SwOptions(entry, *body);
    registration.maxHits = kMaxHits;
    // Stays 0 when the shape travels too little or its kind is not swept, so these cases leave
    // through the same test as a refused registration.
    CastHandle handle = 0;
    switch (ShapeKind::Index(entry.shape->kind)) {
      case ShapeKind::Index(ShapeKind::kSphere): {
        const auto& sphere = static_cast<const SphereShape&>(*entry.shape);
        // Written as a negated "greater than" so that a NaN reach also skips the cast; the box and
        // capsule tests do the same.
        if (!(reach > sphere.radius)) break;
        CastSphere cast;
        SwSweep(cast, u, d);
        SwCopy(pose.translation, cast.centre);
        cast.radius = sphere.radius;
        cast.UpdateBounds();
        handle = slot.sphereOverlap.AddEntry(slot, registration, cast);
        break;
      }
      case ShapeKind::Index(ShapeKind::kBox): {
        const auto& box = static_cast<const BoxShape&>(*entry.shape);
        f32 extent = 0.0f;
        // Sums the half extents projected on u, which gives the box's half width along the motion.
        // Half extents (1, 2, 3), unrotated, with u = (0.6, 0, 0.8) give 0.6 + 0 + 2.4 = 3.
        for (u32 i = 0; i < 3; ++i) extent += box.halfExtents[i] * std::fabs(SwDot(pose.rotation.Row(i), u));
        if (!(reach > extent)) break;
        CastBox cast;
        SwSweep(cast, u, d);
        for (u32 i = 0; i < 3; ++i) cast.rotation[i] = pose.rotation.Row(i);
        cast.centre = pose.translation;
        for (u32 i = 0; i < 3; ++i) cast.halfExtents[i] = box.halfExtents[i];
        cast.UpdateBounds();
        handle = slot.boxOverlap.AddEntry(slot, registration, cast);
        break;
      }
      case ShapeKind::Index(ShapeKind::kCapsule): {
        const auto& capsule = static_cast<const CapsuleShape&>(*entry.shape);
        const Vector4& axis = pose.rotation.Row(1);
        // The same half width for a capsule, whose axis is row 1 of the rotation. Half height 1
        // and radius 0.5 give 1.5 when moving along the axis and 0.5 when moving across it.
        if (!(reach > capsule.halfHeight * std::fabs(SwDot(axis, u)) + capsule.radius)) break;
        CastCapsule cast;
        SwSweep(cast, u, d);
        SwCopy(pose.translation, cast.centre);
        SwCopy(axis, cast.axis);
        cast.halfHeight = capsule.halfHeight;
        cast.radius = capsule.radius;
        cast.UpdateBounds();
        handle = slot.capsuleOverlap.AddEntry(slot, registration, cast);
        break;
      }
      default: break;  // hulls, meshes and heightfields are not swept
    }
    // A registration the slot refused gets no record.
    if (handle == 0) continue;
    sweeps.Append(SweepRecord{body, handle, {u[0], u[1], u[2]}});
  }
}

// Makes one joint per accepted hit, so a body can get several joints from one sweep. Sweeps whose
// cast is not ready or yields no hits are passed over.
void SweepStage::CreateContactJoints() {
  if (!g_CastManager) return;
  for (u32 i = 0; i < sweeps.count; ++i) {
    const SweepRecord& sweep = sweeps[i];
    u32 count = 0;
    OverlapHit* hits = nullptr;
    if (!g_CastManager->IsReady(sweep.handle) || !g_CastManager->GetOverlapHits(sweep.handle, &count, &hits))
      continue;
    for (u32 h = 0; h < count; ++h) {
      const OverlapHit& hit = hits[h];
      Body* other = hit.body;
      if (!other || other == sweep.body) continue;
      // Room in the list is made before the joint exists, because RemoveContactJoints finds joints
      // through this list alone. If it cannot grow, creation stops and the joints made so far stay
      // valid.
      if (joints.count == joints.capacity && !joints.Grow()) return;
      const Vector4 point = {hit.pointOnTarget[0], hit.pointOnTarget[1], hit.pointOnTarget[2], 0.0f};
      const Vector4 normal = {hit.normalToQuery[0], hit.normalToQuery[1], hit.normalToQuery[2], 0.0f};
      // A pool that gives no joint skips the hit.
      CastContactJoint* joint = CastContactJoint::Create(sweep.body, other, point, normal, hit.distance);
      if (!joint) continue;
      BodyGroup* group = sweep.body->state->group;
      // Two bodies of the same group keep the joint in that group; any other pair, ungrouped
      // bodies included, links it to the world.
      if (group && group == other->state->group) {
        if (!group->AddJoint(joint)) {
          // A joint the group did not take is linked nowhere, so it is destroyed here and never
          // listed.
          joint->Destroy(Constraint::kReleaseMemory);
          continue;
        }
      } else {
        world->LinkConstraint(joint);
      }
      joints.Append(joint);
    }
  }
}

void SweepStage::RemoveContactJoints() {
  for (u32 i = 0; i < joints.count; ++i) {
    Constraint* joint = joints[i];
    // Repeats the choice made at creation from the bodies' current groups, so those must not
    // change while the joints exist, or the joint would be taken out of the wrong owner.
    BodyGroup* group = joint->key.first->state->group;
    if (group && joint->key.second && group == joint->key.second->state->group)
      group->RemoveJoint(joint);
    else
      world->UnlinkConstraint(joint);
    // Comes after the detaching, so that neither the group nor the world is left holding a
    // destroyed joint.
    joint->Destroy(Constraint::kReleaseMemory);
  }
  joints.count = 0;
}

// Frees the list's storage, not the joints it points to.
void SweepStage::Release() {
  joints.Free();
  sweeps.SetCapacity(kInlineSweeps);
  sweeps.count = 0;
}

}  // namespace Motion
