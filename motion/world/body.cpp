/*
 * Implements the shared base of bodies: state set-up and release, flag changes, pair lists, filter
 * copying and reading from a chunk stream. Two services must be initialised first: one owns the
 * identity record and the locked pool of local transforms, the other the hook list, and the free
 * functions reach both through static pointers. Flag changes go through NotifyHooks, which reaches
 * the hooks only for a grouped body, while destruction calls them directly. Pairs sit in circular
 * lists threaded through the pairs themselves, one set of links per body, so a pair joins or
 * leaves without allocating.
 */
#include "motion/world/body.h"

#include <cfloat>
#include <cmath>
#include <new>

#include "keel/thread/criticalsection.h"
#include "motion/runtime/arrays.h"
#include "motion/runtime/blockpool.h"
#include "motion/runtime/chunkreader.h"
#include "motion/runtime/services.h"
#include "motion/world/contactpair.h"

namespace Motion {

GroupBodyCallback g_GroupBodyCallback = nullptr;
GroupJointCallback g_GroupJointCallback = nullptr;
u32 g_NextBodyId = 0;
const Transform* g_IdentityTransform = nullptr;

namespace {

constexpr u32 kBodyStatePool = 8;
constexpr u16 kLocalTransformsPerBlock = 16;
static_assert(sizeof(BodyState) <= kBlockPoolObjectSizes[kBodyStatePool], "a body state fits its pool");

// "SDK": the shared identity record and the pool of local transform records.
class BodySupportData final : public Service {
 public:
  BodySupportData() : pool(sizeof(Transform), kLocalTransformsPerBlock, 0, 16) {
    identity.rotation = {};
    identity.translation = {};
    identity.SetIdentity();
    lock.Init();
  }
  // The published pointers are withdrawn before the lock and the identity record go, so neither is
  // left pointing into a destroyed service.
  ~BodySupportData() override {
    s_Support = nullptr;
    g_IdentityTransform = nullptr;
    lock.Destroy();
  }
  bool Ready() const { return pool.Ready(); }
  void Initialize() override {
    s_Support = this;
    g_IdentityTransform = &identity;
  }

  static inline BodySupportData* s_Support = nullptr;
  Transform identity;
  BlockPool pool;
  Keel::CriticalSection lock;
};

// "DataModule": the body-event hooks, in the order they were added.
class BodyEventHookList final : public Service {
 public:
  ~BodyEventHookList() override {
    s_Hooks = nullptr;
    hooks.Free();
  }
  void Initialize() override { s_Hooks = this; }

  // Null outside the service's life; CallHooks then does nothing and AddBodyHook answers false.
  static inline BodyEventHookList* s_Hooks = nullptr;
  Array<BodyHook, u32> hooks;
};

// Applies no group test, which lets the destructor reach hooks for an ungrouped body; other events
// come through NotifyHooks. The count is read on every turn, so a hook appended during the walk is
// called in that same walk.
void CallHooks(Body* body, u32 event) {
  BodyEventHookList* list = BodyEventHookList::s_Hooks;
  if (!list) return;
  for (u32 i = 0; i < list->hooks.count; ++i) list->hooks[i](body, event);
}

// The links of a pair on the side of one of its bodies.
ListedPair*& NextOf(ListedPair* pair, const Body* body) {
  // The side is chosen by comparing with key.first only, so body must be one of the pair's two
  // bodies: any other would silently get the second body's links.
  return pair->key.first == body ? pair->nextFirst : pair->nextSecond;
}
ListedPair*& PreviousOf(ListedPair* pair, const Body* body) {
  return pair->key.first == body ? pair->previousFirst : pair->previousSecond;
}

// Inserts directly behind the head, which stays in place: linking C into A, B gives A, C, B. With
// A alone, after is A itself, so A ends up with C as both next and previous and the ring stays
// closed.
void LinkInto(ListedPair* pair, Body* body, u32 list) {
  ListedPair*& head = body->PairListHead(list);
  if (!head) {
    head = pair;
    NextOf(pair, body) = pair;
    PreviousOf(pair, body) = pair;
    return;
  }
  ListedPair* after = NextOf(head, body);
  NextOf(pair, body) = after;
  PreviousOf(pair, body) = head;
  PreviousOf(after, body) = pair;
  NextOf(head, body) = pair;
}

// A pair that is its own next is the last one, so the head becomes null. The pair's own links are
// left as they were; ListedPair::Unlink clears them once both sides are done.
void UnlinkFrom(ListedPair* pair, Body* body, u32 list) {
  ListedPair*& head = body->PairListHead(list);
  ListedPair* next = NextOf(pair, body);
  ListedPair* previous = PreviousOf(pair, body);
  if (next == pair) {
    if (head == pair) head = nullptr;
    return;
  }
  NextOf(previous, body) = next;
  PreviousOf(next, body) = previous;
  if (head == pair) head = next;
}

}  // namespace

Transform ReadPackedTransform(ChunkReader& reader) {
  f32 values[12];
  for (f32& value : values) value = reader.ReadF32();
  Transform transform;
  transform.rotation = {};
  transform.translation = {};
  // Values are packed three to a row without the pad lane, so row 2, column 1 comes from values[7]
  // and the translation starts at values[9].
  for (u32 row = 0; row < 3; ++row)
    for (u32 column = 0; column < 3; ++column) transform.rotation.Row(row)[column] = values[row * 3 + column];
  for (u32 i = 0; i < 3; ++i) transform.translation[i] = values[9 + i];
  return transform;
}

Service* CreateBodySupportData() { return MakeService<BodySupportData>(ServiceName::kBodySupportData); }
Service* CreateBodyEventHookList() { return MakeService<BodyEventHookList>(ServiceName::kBodyEventHookList); }

// The support service must be initialised, as its pointer is used unchecked. The lock covers only
// the pool; once taken, the record belongs to this caller and is set to identity outside the lock.
Transform* TakeLocalTransform() {
  BodySupportData* support = BodySupportData::s_Support;
  support->lock.Enter();
  void* storage = support->pool.Take();
  support->lock.Leave();
  if (!storage) return nullptr;
  auto* record = static_cast<Transform*>(storage);
  record->rotation = {};
  record->translation = {};
  record->SetIdentity();
  return record;
}

void GiveBackLocalTransform(const Transform* record) {
  // The identity record is a member of the service, not a pool slot, so it must not reach the
  // pool.
  if (!record || record == g_IdentityTransform) return;
  BodySupportData* support = BodySupportData::s_Support;
  support->lock.Enter();
  support->pool.GiveBack(const_cast<Transform*>(record));
  support->lock.Leave();
}

// The tolerance is absolute for each element: a turn of 0.001 radians puts about 0.001 off the
// diagonal and already fails.
bool IsNearIdentity(const Transform& transform) {
  for (u32 row = 0; row < 3; ++row)
    for (u32 column = 0; column < 3; ++column)
      if (std::fabs(transform.rotation.At(row, column) - (row == column ? 1.0f : 0.0f)) > 1e-6f) return false;
  for (u32 i = 0; i < 3; ++i)
    if (std::fabs(transform.translation[i]) > 1e-6f) return false;
  return true;
}

bool AddBodyHook(BodyHook hook) {
  BodyEventHookList* list = BodyEventHookList::s_Hooks;
  return list && list->hooks.Append(hook);
}

void RemoveBodyHook(BodyHook hook) {
  BodyEventHookList* list = BodyEventHookList::s_Hooks;
  if (!list) return;
  const s32 at = list->hooks.Find(hook);
  if (at < 0) return;
  // Later hooks move down one place instead of the last one filling the gap, because the call
  // order must be kept.
  for (u32 i = static_cast<u32>(at) + 1; i < list->hooks.count; ++i) list->hooks[i - 1] = list->hooks[i];
  --list->hooks.count;
}

void SetBodyGroupBodyCallback(GroupBodyCallback callback) { g_GroupBodyCallback = callback; }
void SetBodyGroupJointCallback(GroupJointCallback callback) { g_GroupJointCallback = callback; }

// Puts a moving body before a static one and otherwise the lower id first, so both argument orders
// give the same key. Static 7 with moving 9 gives (9, 7); if both move it gives (7, 9). Without b,
// the second body is null and its id 0.
BodyPairKey BodyPairKey::Make(Body* a, Body* b) {
  if (!b) return BodyPairKey{a, nullptr, a->state->id, 0};
  const bool aMoving = a->state->IsMoving();
  const bool bMoving = b->state->IsMoving();
  const bool bFirst = (bMoving && !aMoving) || (aMoving == bMoving && b->state->id < a->state->id);
  if (bFirst) return BodyPairKey{b, a, b->state->id, a->state->id};
  return BodyPairKey{a, b, a->state->id, b->state->id};
}

// A pair with one body enters only that body's list, and its second links stay unused.
void ListedPair::Link(u32 list) {
  LinkInto(this, key.first, list);
  if (key.second) LinkInto(this, key.second, list);
}

void ListedPair::Unlink(u32 list) {
  if (!IsLinked()) return;
  UnlinkFrom(this, key.first, list);
  if (key.second) UnlinkFrom(this, key.second, list);
  nextFirst = previousFirst = nextSecond = previousSecond = nullptr;
}

Body::Body(const char*) {
  transform.rotation = {};
  transform.translation = {};
  transform.SetIdentity();
  void* storage = TakePooled(kBodyStatePool);
  // Without storage the state stays null and no id is used up. Most methods read state unchecked,
  // so such a body must be dropped by whoever built it.
  if (!storage) return;
  state = new (storage) BodyState();
  state->proxyIndex = -1;
  // The widest finite box, in force until real bounds are written.
  state->bounds = Aabb{{-FLT_MAX, -FLT_MAX, -FLT_MAX}, {FLT_MAX, FLT_MAX, FLT_MAX}};
  state->stepStamp = 0;
  state->group = nullptr;
  state->owner = this;
  state->rayCastFlags = ~0ull;
  state->filter = CollisionFilter{0, 0, 0, 0};
  state->kind = BodyKind::kBase;
  state->flags = 0;
  state->motionState = 0;
  state->id = g_NextBodyId++;
}

Body::~Body() {
  // Hooks run before the state is returned, so they can still read its id. The derived destructors
  // have already finished, so a hook may use only the Body part.
  CallHooks(this, BodyEvent::kDestroyed);
  GiveBackPooled(kBodyStatePool, state);
  state = nullptr;
}

void Body::NotifyHooks(u32 event) {
  if (state->group) CallHooks(this, event);
}

// Hooks see the disabled bit clear in both directions: it is cleared before kEnabled and set only
// after kDisabling.
void Body::SetEnabled(bool enabled) {
  if (enabled == IsEnabled()) return;
  if (enabled) {
    state->flags &= static_cast<u8>(~BodyStateFlag::kDisabled);
    NotifyHooks(BodyEvent::kEnabled);
  } else {
    NotifyHooks(BodyEvent::kDisabling);
    state->flags |= BodyStateFlag::kDisabled;
  }
}

// Unlike SetEnabled, the bit changes before the hook in both directions, so hooks see the new
// value.
void Body::SetKinematic(bool kinematic) {
  if (kinematic == state->IsKinematic()) return;
  if (kinematic) {
    state->flags |= BodyStateFlag::kKinematic;
    NotifyHooks(BodyEvent::kKinematicOn);
  } else {
    state->flags &= static_cast<u8>(~BodyStateFlag::kKinematic);
    NotifyHooks(BodyEvent::kKinematicOff);
  }
}

void Body::SetTransform(const Transform& newTransform) { transform.CopyFrom(newTransform); }

// The w lane keeps its value.
void Body::SetTranslation(const Vector4& translation) {
  transform.translation.x = translation.x;
  transform.translation.y = translation.y;
  transform.translation.z = translation.z;
}

void Body::SetTrigger(bool trigger) {
  // Becoming a trigger drops the contact points of every contact pair; ceasing to be
  // one ends every trigger pair (the next collision stage removes them).
  if (trigger) {
    state->flags |= BodyStateFlag::kTrigger;
    ForEachPair(PairList::kContact, [](ListedPair* p) { static_cast<ContactPair*>(p)->ReleaseManifolds(); });
  } else {
    state->flags &= static_cast<u8>(~BodyStateFlag::kTrigger);
    ForEachPair(PairList::kTrigger, [](ListedPair* p) { static_cast<TriggerPair*>(p)->state = TriggerPair::kEnded; });
  }
}

bool Body::IsIsolated() const {
  if (constraintList) return false;
  bool isolated = true;
  // The walk cannot stop early, so the flag is only ever lowered and one disqualifying pair
  // decides the answer.
  ForEachPair(PairList::kContact, [&isolated](ListedPair* p) {
    const auto* pair = static_cast<const ContactPair*>(p);
    if (pair->islandIndex != -1 || pair->IsMarker()) isolated = false;
  });
  return isolated;
}

// An unknown kind falls through to the constraint list, so callers must pass a valid one;
// GetPairList answers null instead.
ListedPair*& Body::PairListHead(u32 list) {
  return list == PairList::kTrigger ? triggerList : (list == PairList::kContact ? contactList : constraintList);
}

ListedPair* Body::GetPairList(u32 list) const {
  switch (list) {
    case PairList::kTrigger:
      return triggerList;
    case PairList::kContact:
      return contactList;
    case PairList::kConstraint:
      return constraintList;
    default:
      return nullptr;
  }
}

void Body::SetPairList(u32 list, ListedPair* head) {
  // The range test is what keeps an unknown kind from overwriting the constraint list's head.
  if (list <= PairList::kConstraint) PairListHead(list) = head;
}

// Each Unlink moves the head on to the next pair, or to null after the last, and that ends the
// loop. It also takes the pair out of the other body's list.
void Body::UnlinkConstraints() {
  while (constraintList) constraintList->Unlink(PairList::kConstraint);
}

// Each word is stored in the state and also passed to its setter, since the setters leave the
// state's words to their callers.
void Body::CopyFilterState(const Body& source, Body& target) {
  const BodyState& from = *source.state;
  BodyState& to = *target.state;
  to.rayCastFlags = from.rayCastFlags;
  target.SetAllRayCastFlags(from.rayCastFlags);
  to.filter.collisionFlags = from.filter.collisionFlags;
  target.SetAllCollisionFlags(from.filter.collisionFlags);
  to.filter.responseFlags = from.filter.responseFlags;
  target.SetAllResponseFlags(from.filter.responseFlags);
  to.filter.localCollisionFlags = from.filter.localCollisionFlags;
  target.SetAllLocalCollisionFlags(from.filter.localCollisionFlags);
  to.filter.localResponseFlags = from.filter.localResponseFlags;
  target.SetAllLocalResponseFlags(from.filter.localResponseFlags);
  // Goes through SetTrigger rather than a flag copy so that the target's existing pairs are
  // released or ended to match.
  target.SetTrigger((from.flags & BodyStateFlag::kTrigger) != 0);
  // Only the group filtering bit is taken over; the target keeps its own disabled and kinematic
  // bits.
  to.flags =
      static_cast<u8>((to.flags & ~BodyStateFlag::kGroupFiltering) | (from.flags & BodyStateFlag::kGroupFiltering));
}

bool Body::Read(ChunkReader& reader) {
  reader.Register(this, TypeCode::kBody);
  if (reader.FindChunk(0x0C02, 2, 3, true)) indexInIsland = reader.ReadU16();
  if (reader.FindChunk(0x0C03, 4, 3, false)) reader.ReadReference(&island, TypeCode::kIsland);
  if (reader.FindChunk(0x0C05, 58, 3, true)) {
    for (u32 i = 0; i < 3; ++i) state->bounds.min[i] = reader.ReadF32();
    for (u32 i = 0; i < 3; ++i) state->bounds.max[i] = reader.ReadF32();
    const u32 low = reader.ReadU32();
    // The low word comes first in the stream and is read in its own statement, which fixes the
    // order of the two reads. Low 1 and high 2 give 0x0000000200000001; the cast must precede the
    // shift, as a 32-bit value cannot be shifted by 32.
    state->rayCastFlags = static_cast<u64>(reader.ReadU32()) << 32 | low;
    state->filter.Read(reader);
    const u8 motion = reader.ReadU8();
    // Only the bits under the mask are replaced; the others in motionState survive.
    state->motionState = static_cast<u8>((state->motionState & ~MotionState::kMask) | (motion & MotionState::kMask));
    state->flags = reader.ReadU8();
  }
  if (reader.FindChunk(0x0C06, 1, 3, true)) {
    bodyFlags = reader.ReadU8();
    // The mask is optional in the payload: with fewer than two bytes left it becomes 0.
    flaggedSetMask = reader.PayloadLeft() >= 2 ? reader.ReadU16() : 0;
  }
  if (reader.FindChunk(0x0C07, 0, 3, false) && reader.PayloadLeft() >= kReferenceBytes)
    reader.ReadReference(&contactList, TypeCode::kContactPair);
  if (reader.FindChunk(0x0C0A, 0, 3, false) && reader.PayloadLeft() >= kReferenceBytes)
    reader.ReadReference(&constraintList, TypeCode::kJoint);
  userData = reader.FindChunk(0x0C04, 8, 3, false) ? reader.ReadU32() : 0;
  if (reader.FindChunk(0x0C0B, 48, 3, false)) transform.CopyFrom(ReadPackedTransform(reader));
  // Failure is tested only here, so after false the body may hold a mix of read and earlier
  // values.
  return reader.failed == 0;
}

}  // namespace Motion
