/*
 * Owns a set of bodies and the joints between them, from pooled creation to teardown. The body
 * list starts in storage inside the group and moves to the heap when it outgrows that; bodies
 * record their position in it, so removal needs no search. Adding and removing report to callbacks
 * with the codes 0 and 1 for a body, 2 and 3 for a joint. Reading fills both lists from a chunk
 * stream instead, without those callbacks.
 */
#include "motion/world/bodygroup.h"

#include <cstring>
#include <new>

#include "motion/joints/constraint.h"
#include "motion/runtime/blockpool.h"
#include "motion/runtime/chunkreader.h"
#include "motion/runtime/services.h"
#include "motion/world/body.h"

namespace Motion {

namespace {

constexpr u32 kBodyGroupPool = 0;
static_assert(sizeof(BodyGroup) <= kBlockPoolObjectSizes[kBodyGroupPool], "a body group fits its pool");

// A joint between bodies that the world moves: the first body is enabled, the second
// is absent or enabled, and not both are kinematic (or static).
bool JointTakesPart(const Constraint* joint) {
  const Body* first = joint->key.first;
  const Body* second = joint->key.second;
  if (!first->IsEnabled() || (second && !second->IsEnabled())) return false;
  const bool kinematicOnly =
      first->state->IsKinematic() && (!second || second->IsStatic() || second->state->IsKinematic());
  return !kinematicOnly;
}

}  // namespace

BodyGroup* BodyGroup::Create(const char*) {
  void* storage = TakePooled(kBodyGroupPool);
  if (!storage) return nullptr;
  auto* group = new (storage) BodyGroup();
  // Deleting a refused group runs the full destructor and returns the storage to the pool through
  // operator delete.
  if (g_Root && !g_Root->AddBodyGroup(group)) {
    delete group;
    return nullptr;
  }
  return group;
}

void BodyGroup::operator delete(void* storage) noexcept { GiveBackPooled(kBodyGroupPool, storage); }

BodyGroup::BodyGroup() : bodies(m_InlineBodies) {}

BodyGroup::~BodyGroup() {
  for (u32 i = bodyCount; i-- > 0;) {
    Body* body = bodies[i];
    if (!body) continue;  // a reference the reader could not resolve
    if (g_Observer) g_Observer->NotifyBody(body, 1, body->userData);
    // Joints are deleted only after the bodies, so a body drops its constraint links while it
    // still exists; a joint left linked would later try to unlink itself from a deleted body.
    body->UnlinkConstraints();
    delete body;
  }
  bodyCount = 0;
  if (g_Observer) g_Observer->NotifyBodyGroup(this, 1, userData);
  if (g_Root) g_Root->RemoveBodyGroup(this);
  for (u32 i = joints.count; i-- > 0;) delete joints[i];
  joints.count = 0;
  joints.Free();
  if (IsHeapBodyArray()) LibraryFree(bodies);
  bodies = m_InlineBodies;
  bodyCapacity = kInlineBodies;
}

// Grows by doubling, so repeated adds seldom copy: a capacity of 4 asked for 9 becomes 16. On
// failure the array pointer and capacity stay as they were.
bool BodyGroup::ReserveBodies(u32 n) {
  if (n <= bodyCapacity) return true;
  u32 capacity = bodyCapacity;
  while (capacity < n) capacity *= 2;
  const u32 bytes = capacity * static_cast<u32>(sizeof(Body*));
  Body** moved;
  if (IsHeapBodyArray()) {
    moved = static_cast<Body**>(LibraryRealloc(bodies, bytes));
  } else {
    // The inline array is part of the group and cannot be reallocated, so the first growth copies
    // it to a heap block.
    moved = static_cast<Body**>(LibraryAlloc(bytes));
    if (moved) std::memcpy(moved, bodies, bodyCount * sizeof(Body*));
  }
  if (!moved) return false;
  bodies = moved;
  bodyCapacity = capacity;
  return true;
}

bool BodyGroup::AddBody(Body* body) {
  if (!ReserveBodies(bodyCount + 1)) return false;
  body->state->group = this;
  body->indexInGroup = static_cast<s32>(bodyCount);
  if (internalFiltering)
    body->state->flags |= BodyStateFlag::kGroupFiltering;
  else
    body->state->flags &= static_cast<u8>(~BodyStateFlag::kGroupFiltering);
  bodies[bodyCount++] = body;
  if (g_GroupBodyCallback) g_GroupBodyCallback(this, body, 0);
  return true;
}

void BodyGroup::DestroyJointAt(u32 i) {
  Constraint* joint = joints[i];
  if (g_GroupJointCallback && world) g_GroupJointCallback(this, joint, 3);
  joints.RemoveSwap(i);
  delete joint;  // unlinks itself from its bodies
}

void BodyGroup::RemoveBody(Body* body) {
  const s32 index = body->indexInGroup;
  // The stored index is believed only if group, range and slot agree, so removing a body twice or
  // from the wrong group does nothing.
  if (body->state->group != this || index < 0 || static_cast<u32>(index) >= bodyCount || bodies[index] != body) return;
  // Hooks and callback run while the body is still listed and its joints still exist.
  if (world) body->NotifyHooks(BodyEvent::kLeavingWorld);
  if (g_GroupBodyCallback) g_GroupBodyCallback(this, body, 1);
  for (u32 i = 0; i < joints.count;) {
    if (joints[i]->key.first == body || joints[i]->key.second == body)
      DestroyJointAt(i);  // the last joint moved here: the same position again
    else
      ++i;
  }
  body->UnlinkConstraints();
  Body* last = bodies[--bodyCount];
  if (static_cast<u32>(index) < bodyCount) {
    bodies[index] = last;
    last->indexInGroup = index;
    last->state->group = this;
  }
  body->state->group = nullptr;
  body->indexInGroup = -1;
}

bool BodyGroup::AddJoint(Constraint* joint) {
  if (!joints.Append(joint)) return false;
  // Only a joint with a second body enters the pair lists; RemoveJoint mirrors this test.
  if (joint->key.second) joint->Link(PairList::kConstraint);
  if (g_GroupJointCallback && world && JointTakesPart(joint)) g_GroupJointCallback(this, joint, 2);
  return true;
}

// Takes the joint out of the group without deleting it, unlike DestroyJointAt.
void BodyGroup::RemoveJoint(Constraint* joint) {
  const s32 at = joints.Find(joint);
  if (at < 0) return;
  if (g_GroupJointCallback && world && joint->island) g_GroupJointCallback(this, joint, 3);
  if (joint->key.second) joint->Unlink(PairList::kConstraint);
  joints.RemoveSwap(static_cast<u32>(at));
}

bool BodyGroup::Read(ChunkReader& reader) {
  reader.Register(this, TypeCode::kBodyGroup);
  userData = reader.FindChunk(0x0301, 8, 3, false) ? reader.ReadU32() : 0;
  u32 bodiesToRead = 0;
  u32 jointsToRead = 0;
  if (reader.FindChunk(0x0A01, 8, 3, true)) {
    bodiesToRead = reader.ReadU32();
    jointsToRead = reader.ReadU32();
  }
  if (reader.FindChunk(0x0A03, 0, 3, true) && reader.CountFits(bodiesToRead, kReferenceBytes)) {
    if (ReserveBodies(bodiesToRead)) {
      for (u32 i = 0; i < bodiesToRead; ++i) {
        // Nulled first, so a reference that stays unresolved reads as null, which the destructor
        // skips.
        bodies[i] = nullptr;
        reader.ReadReference(&bodies[i], TypeCode::kBody);
      }
      bodyCount = bodiesToRead;
    } else {
      reader.failed = 1;
    }
  }
  if (reader.FindChunk(0x0A02, 0, 3, true) && reader.CountFits(jointsToRead, kReferenceBytes)) {
    if (joints.SetCapacity(jointsToRead > joints.capacity ? jointsToRead : joints.capacity)) {
      for (u32 i = 0; i < jointsToRead; ++i) {
        joints.data[i] = nullptr;
        reader.ReadReference(&joints.data[i], TypeCode::kJoint);
      }
      joints.count = jointsToRead;
    } else {
      reader.failed = 1;
    }
  }
  if (reader.FindChunk(0x0A04, 8, 3, false)) reader.ReadReference(&world, TypeCode::kWorld);
  internalFiltering = reader.FindChunk(0x0A06, 1, 3, false) && reader.ReadU8() != 0;
  return reader.failed == 0;
}

}  // namespace Motion
