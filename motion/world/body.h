// Bodies: one simulated or colliding object each. Body is the abstract base of every
// kind (static bodies, rigid bodies, the cloth bodies); it holds the island link, the
// group position, the host's value, the transform, the heads of the body's contact,
// trigger and constraint lists and the owning pointer to its BodyState.
//
// Body events go to the body-event hooks, each called as hook(body, event), and only
// while the body is in a group (except event 10, the body's end, which every hook
// gets). The hooks, the shared identity transform and the pool of local transform
// records are library-wide; bodies are built and changed on the host's thread only.
#pragma once

#include <cstddef>

#include "keel/core/types.h"
#include "motion/runtime/allocator.h"
#include "motion/runtime/math.h"
#include "motion/world/bodystate.h"
#include "motion/world/pairlist.h"

namespace Motion {

class ClothCollidable;

class ChunkReader;
class Constraint;
struct ContactReport;
class Island;

// The body events.
namespace BodyEvent {
inline constexpr u32 kChanged = 0;  // shape added or moved, transform set (after)
inline constexpr u32 kShapeRemoved = 1;
inline constexpr u32 kWakeRequest = 2;
inline constexpr u32 kLeavingWorld = 3;     // removed from a group that is in a world
inline constexpr u32 kFlaggedSet = 4;       // the flagged-set mask bit 0 became set
inline constexpr u32 kFlaggedClearing = 5;  // the flagged-set mask bit 0 is about to be cleared
inline constexpr u32 kEnabled = 6;
inline constexpr u32 kDisabling = 7;
inline constexpr u32 kKinematicOn = 8;
inline constexpr u32 kKinematicOff = 9;
inline constexpr u32 kDestroyed = 10;
inline constexpr u32 kMoving = 12;  // the transform is about to be set
}  // namespace BodyEvent

// The body flags byte.
namespace BodyFlag {
inline constexpr u8 kNoRespondingShape = 0x01;
inline constexpr u8 kSleepingDisallowed = 0x02;
inline constexpr u8 kIgnoreGravity = 0x08;
inline constexpr u8 kMassPending = 0x10;
inline constexpr u8 kReportContacts = 0x40;
inline constexpr u8 kKeepPairSnapshots = 0x80;
}  // namespace BodyFlag

using BodyHook = void (*)(Body* body, u32 event);

class Body {
 public:
  // Body storage comes from the kind's block pool: only placement new builds a body.
  static void* operator new(std::size_t) = delete;
  static void* operator new(std::size_t, void* place) noexcept { return place; }

  // Every hook gets (this, 10), group or not; the state goes back to its pool.
  virtual ~Body();
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;

  virtual bool IsKindOf(u16 kind) const = 0;
  virtual void Integrate(f32 dt) = 0;
  // dt, then the world's sleep time, linear speed and angular speed.
  virtual void UpdateSleep(f32 dt, f32 time, f32 linear, f32 angular) = 0;
  virtual void Deactivate() = 0;
  virtual void ResetSleep() = 0;
  // Write the value (or entry bit) into every live shape entry; the body-state unions
  // are their callers'.
  virtual void SetAllCollisionFlags(u64) {}
  virtual void SetAllResponseFlags(u64) {}
  virtual void SetAllLocalCollisionFlags(u32) {}
  virtual void SetAllLocalResponseFlags(u32) {}
  virtual void SetAllRayCastFlags(u64) {}
  // Nothing when the state already matches; enabling clears the disabled bit and then
  // raises 6, disabling raises 7 and then sets the bit.
  virtual void SetEnabled(bool enabled);
  virtual void SetAllCollides(bool) {}
  virtual void SetAllResponds(bool) {}
  virtual void UpdateBounds() = 0;
  // The body base chunks (type code 0x9FB6); true when the reader has not failed.
  virtual bool Read(ChunkReader& reader);
  // A copy of the body in no group, or null when no storage could be had.
  virtual Body* Clone(const char* name) const = 0;
  // Nothing when the kinematic bit already has the value; otherwise the bit and hook 8
  // (on) or 9 (off).
  virtual void SetKinematic(bool kinematic);
  // Copy only; the shaped bodies add hooks and bounds.
  virtual void SetTransform(const Transform& transform);
  virtual void SetTranslation(const Vector4& translation);
  // What the body simulates itself, advanced by dt after the world's island step (a
  // cloth body's cloth); nothing for the other kinds.
  virtual void Step(f32) {}

  // Calls every hook, in the order they were added, when the body is in a group.
  void NotifyHooks(u32 event);
  // Sets or clears the state's trigger bit. Setting it releases the manifolds of every
  // contact pair of the body; clearing it ends every trigger pair of the body.
  void SetTrigger(bool trigger);
  // No constraint, and no contact pair that is in an island or is a marker pair.
  bool IsIsolated() const;
  // Calls f with each pair of the body's list of the kind.
  template <class F>
  void ForEachPair(u32 list, F&& f) const {
    ListedPair* head = GetPairList(list);
    for (ListedPair* p = head; p;) {
      ListedPair* next = p->NextFor(this);
      f(p);
      if (next == head) break;
      p = next;
    }
  }
  // The list heads by kind (PairList); other kinds: null / no change.
  ListedPair* GetPairList(u32 list) const;
  void SetPairList(u32 list, ListedPair* head);
  ListedPair*& PairListHead(u32 list);
  // Unlinks every constraint of the body's constraint list from its bodies.
  void UnlinkConstraints();
  // The reports of every point of every manifold of the body's contact pairs, seen from
  // the body, at most capacity of them from records on. Answers the number of points,
  // also those that found no room, so a host can size its array.
  static s32 WriteContactReports(const Body* body, ContactReport* records, u32 capacity);

  bool IsStatic() const { return !state->IsMoving(); }
  bool IsEnabled() const { return !state->IsDisabled(); }

  // The target state's filter words and trigger and group-internal bits become the
  // source's, written into every target entry through the all-entries setters.
  static void CopyFilterState(const Body& source, Body& target);

  Island* island = nullptr;
  s32 indexInGroup = -1;
  u16 indexInIsland = 0xFFFF;
  u32 userData = 0;
  f32 sleepTimer = 0.0f;
  BodyState* state = nullptr;  // null only when no state could be had (the factories drop such a body)
  const ClothCollidable* cloth = nullptr;  // the triangle source of a cloth body (kinds 0x8003 and 4)
  Transform transform;
  ListedPair* contactList = nullptr;
  ListedPair* triggerList = nullptr;
  ListedPair* constraintList = nullptr;
  u16 flaggedSetMask = 0;
  u8 bodyFlags = 0;

 protected:
  // Identity transform, a new state from its pool with the next body id. The name is
  // not kept.
  explicit Body(const char* name);
};

// The body-event hooks ("DataModule"): appended in order; removing takes out the first
// occurrence and leaves the list alone for a hook it does not hold. Adding answers false
// when the list could not grow (or does not exist).
bool AddBodyHook(BodyHook hook);
void RemoveBodyHook(BodyHook hook);

// The group callbacks: bodies added (0) and removed (1), joints added (2) and removed
// (3). Null until set.
using GroupBodyCallback = s32 (*)(BodyGroup* group, Body* body, s32 event);
using GroupJointCallback = s32 (*)(BodyGroup* group, Constraint* joint, s32 event);
void SetBodyGroupBodyCallback(GroupBodyCallback callback);
void SetBodyGroupJointCallback(GroupJointCallback callback);
extern GroupBodyCallback g_GroupBodyCallback;
extern GroupJointCallback g_GroupJointCallback;

// The next body id: a plain 32-bit counter that only grows (bodies are made on one
// thread).
extern u32 g_NextBodyId;

// The shared identity record of every entry whose local transform is the identity, and
// records for the others from their pool (16 a block, under one lock) ("SDK"). Null when
// the pool could not grow.
extern const Transform* g_IdentityTransform;
Transform* TakeLocalTransform();
// Nothing for null or the shared identity record.
void GiveBackLocalTransform(const Transform* record);
// Twelve f32 at the reader's cursor (rotation rows, translation), pad lanes 0.
Transform ReadPackedTransform(ChunkReader& reader);
// Whether all twelve values are within 1e-6 of the identity's.
bool IsNearIdentity(const Transform& transform);

}  // namespace Motion
