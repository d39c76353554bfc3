/*
 * Partitions bodies into islands, sets joined by contacts and constraints that are solved and put
 * to sleep as a unit. New contacts and constraints wake and merge islands; removals split them
 * again by labelling connected bodies. Static bodies and isolated kinematic bodies at rest sit in
 * two separate islands outside the active and sleeping lists. A solve step sorts the active list,
 * cuts it into batches, lets jobs claim them, and only then moves islands that fell asleep.
 * Islands, bodies, contacts and constraints record their own list position, which swap-removal has
 * to keep up to date.
 */
#include "motion/world/island.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "motion/joints/constraint.h"
#include "motion/runtime/blockpool.h"
#include "motion/runtime/chunkreader.h"
#include "motion/runtime/scratchpool.h"
#include "motion/runtime/services.h"
#include "motion/runtime/workerpool.h"
#include "motion/solver/islandsolver.h"
#include "motion/world/bodygroup.h"
#include "motion/world/contactpair.h"
#include "motion/world/rigidbody.h"
#include "motion/world/worldsettings.h"

namespace Motion {

namespace {

constexpr u32 kIslandPool = 1;
static_assert(sizeof(Island) <= kBlockPoolObjectSizes[kIslandPool], "an island fits its pool");

bool IsAsleep(const Body* body) { return (body->state->motionState & MotionState::kMask) == MotionState::kAsleep; }

RigidBody* RigidOf(Body* body) {
  return body->state->kind == BodyKind::kRigid ? static_cast<RigidBody*>(body) : nullptr;
}

f32 Squared3(const Vector4& v) { return v.x * v.x + v.y * v.y + v.z * v.z; }

// Out of a list whose entries record their position (the last takes the gap).
void RemoveIslandAt(PtrArray<Island>& list, u32 at) {
  list.RemoveSwap(at);
  if (at < list.count) list[at]->index = at;
}

bool AppendIsland(PtrArray<Island>& list, Island* island) {
  if (!list.Append(island)) return false;
  island->index = list.count - 1;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- islands

Island* Island::Create() {
  void* storage = TakePooled(kIslandPool);
  return storage ? new (storage) Island() : nullptr;
}

void Island::operator delete(void* storage) noexcept { GiveBackPooled(kIslandPool, storage); }

Island::~Island() {
  bodies.Free();
  contacts.Free();
  constraints.Free();
}

u32 Island::Weight() const {
  const u32 weight = contacts.count + constraints.count;
  // An island without links counts as 1, so BuildBatches cannot pack an unlimited number of them
  // into one batch.
  return weight ? weight : 1;
}

bool Island::AddBody(Body* body) {
  // The index is stored in 16 bits, with 0xFFFF standing for no island, so the limit is tested
  // before appending.
  if (bodies.count >= kMaxBodies || !bodies.Append(body)) return false;
  body->island = this;
  body->indexInIsland = static_cast<u16>(bodies.count - 1);
  return true;
}

// Taking slot 1 out of four bodies moves the body of slot 3 into slot 1 and gives it index 1. The
// contacts and constraints of the removed body are not touched.
void Island::RemoveBodyAt(u32 slot) {
  Body* body = bodies[slot];
  Body* last = bodies[--bodies.count];
  if (slot < bodies.count) {
    bodies[slot] = last;
    last->indexInIsland = static_cast<u16>(slot);
  }
  body->island = nullptr;
  body->indexInIsland = 0xFFFF;
}

bool Island::AddContact(ContactPair* pair) {
  if (!contacts.Append(pair)) return false;
  pair->islandIndex = static_cast<s32>(contacts.count - 1);
  return true;
}

void Island::RemoveContact(ContactPair* pair) {
  const s32 slot = pair->islandIndex;
  // A pair stores its slot but not its island, so the slot is checked against this list; a pair
  // listed elsewhere or nowhere is left alone.
  if (slot < 0 || static_cast<u32>(slot) >= contacts.count || contacts[static_cast<u32>(slot)] != pair) return;
  ContactPair* last = contacts[--contacts.count];
  if (static_cast<u32>(slot) < contacts.count) {
    contacts[static_cast<u32>(slot)] = last;
    last->islandIndex = slot;
  }
  pair->islandIndex = -1;
}

bool Island::AddConstraint(Constraint* constraint) {
  if (constraints.count >= kMaxConstraints || !constraints.Append(constraint)) return false;
  constraint->island = this;
  constraint->islandIndex = static_cast<s32>(constraints.count - 1);
  return true;
}

void Island::RemoveConstraint(Constraint* constraint) {
  const s32 slot = constraint->islandIndex;
  if (constraint->island == this && slot >= 0 && static_cast<u32>(slot) < constraints.count &&
      constraints[static_cast<u32>(slot)] == constraint) {
    constraints.RemoveSwap(static_cast<u32>(slot));
    if (static_cast<u32>(slot) < constraints.count) constraints[static_cast<u32>(slot)]->islandIndex = slot;
  }
  constraint->island = nullptr;
  constraint->islandIndex = -1;
}

void Island::IntegrateAndSleep(f32 dt, bool sleepingEnabled, f32 sleepTime, f32 linearSpeed, f32 angularSpeed) {
  if (sleepingEnabled) {
    bool allCandidates = true;
    for (u32 i = 0; i < bodies.count; ++i) {
      Body* body = bodies[i];
      // No early exit: the sleep state of each body has to advance even when another body already
      // keeps the island awake.
      body->UpdateSleep(dt, sleepTime, linearSpeed, angularSpeed);
      if ((body->state->motionState & MotionState::kMask) != MotionState::kReadyToSleep) allCandidates = false;
    }
    if (allCandidates) {
      for (u32 i = 0; i < bodies.count; ++i) {
        Body* body = bodies[i];
        body->Deactivate();
        body->ForEachPair(PairList::kContact, [](ListedPair* p) { static_cast<ContactPair*>(p)->ReleaseManifolds(); });
      }
      // The island stays in the active list until PutIslandsToSleep moves it.
      asleep = 1;
    }
  }
  if (asleep) return;
  for (u32 i = 0; i < bodies.count; ++i) {
    bodies[i]->Integrate(dt);
    bodies[i]->UpdateBounds();
  }
}

bool Island::Read(ChunkReader& reader) {
  reader.Register(this, TypeCode::kIsland);
  if (!reader.FindChunk(0x2A01, 17, 3, true)) return false;
  index = reader.ReadU32();
  const u32 bodyCount = reader.ReadU32();
  asleep = reader.ReadU8();
  const u32 contactCount = reader.ReadU32();
  const u32 constraintCount = reader.ReadU32();
  // Each list is read in full or not at all: a count the chunk cannot hold, or more
  // bodies or constraints than an island takes, fails the reader.
  const auto readList = [&reader](u16 key, u32 count, u32 limit, auto reserve, auto slot, u16 type) {
    if (!reader.FindChunk(key, 0, 3, true)) return;
    if (count > limit || !reader.CountFits(count, kReferenceBytes)) {
      reader.failed = 1;
      return;
    }
    if (!reserve(count)) {
      reader.failed = 1;
      return;
    }
    for (u32 i = 0; i < count; ++i)
      if (!reader.ReadReference(slot(i), type)) reader.failed = 1;
  };
  readList(
      0x2A02, bodyCount, kMaxBodies,
      [this](u32 n) {
        if (!bodies.Reserve(n)) return false;
        for (u32 i = 0; i < n; ++i) bodies.data[i] = nullptr;
        bodies.count = n;
        return true;
      },
      [this](u32 i) { return &bodies.data[i]; }, TypeCode::kBody);
  readList(
      0x2A03, contactCount, 0xFFFFFFFFu,
      [this](u32 n) {
        if (!contacts.Reserve(n)) return false;
        for (u32 i = 0; i < n; ++i) contacts.data[i] = nullptr;
        contacts.count = n;
        return true;
      },
      [this](u32 i) { return &contacts.data[i]; }, TypeCode::kContactPair);
  readList(
      0x2A04, constraintCount, kMaxConstraints,
      [this](u32 n) {
        if (n > constraints.capacity && !constraints.SetCapacity(n)) return false;
        for (u32 i = 0; i < n; ++i) constraints.data[i] = nullptr;
        constraints.count = n;
        return true;
      },
      [this](u32 i) { return &constraints.data[i]; }, TypeCode::kJoint);
  return reader.failed == 0;
}

// ---------------------------------------------------------------- velocities

void IntegrateVelocities(Body* const* bodies, u32 count, f32 dt, const Vector4& gravity) {
  for (u32 i = 0; i < count; ++i) {
    RigidBody* body = RigidOf(bodies[i]);
    if (!body || body->state->IsKinematic()) continue;
    f32 factors[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    // The factor is (1 - c)^dt, so damping over a period does not depend on how it is cut into
    // steps: c = 0.75 gives 0.25 for dt = 1, and 0.5 for each of two steps of 0.5, together 0.25
    // again.
    if (body->damping && dt != 0.0f) {
      const f32 c[4] = {body->damping->linear[0], body->damping->linear[1], body->damping->linear[2],
                        body->damping->angular};
      // A damping outside [0, 1] would turn the base negative (NaN) or above 1.
      for (u32 k = 0; k < 4; ++k) factors[k] = std::pow(1.0f - std::clamp(c[k], 0.0f, 1.0f), dt);
    }
    const bool ignoreGravity = (body->bodyFlags & BodyFlag::kIgnoreGravity) != 0;
    for (u32 k = 0; k < 3; ++k) {
      const f32 pull = ignoreGravity ? 0.0f : gravity[k] * dt;
      // Gravity is added before damping, so the gain of this step is damped too: speed 10, pull -2
      // and factor 0.5 give 4.
      body->linearVelocity[k] = factors[k] * (body->linearVelocity[k] + pull);
    }
    for (u32 k = 0; k < 3; ++k) body->angularVelocity[k] *= factors[3];
  }
}

// ---------------------------------------------------------------- the manager

IslandManager::IslandManager(const char*) {
  for (u32 i = 0; i < kJobs; ++i) {
    jobs[i] = JobContext{this, i, 0.0f, nullptr};
    jobTable[i] = &jobs[i];
  }
  staticIsland = Island::Create();
  kinematicRestIsland = Island::Create();
  if (staticIsland) staticIsland->asleep = 1;
  if (kinematicRestIsland) kinematicRestIsland->asleep = 1;
}

// Clears the back references before deleting, so bodies and constraints that outlive the manager
// hold no dangling island pointer. The ownership test leaves alone a member that is listed here
// but belongs to another island.
void IslandManager::ForgetIsland(Island* island) {
  if (!island) return;
  for (u32 i = 0; i < island->bodies.count; ++i) {
    if (Body* body = island->bodies[i]; body && body->island == island) {
      body->island = nullptr;
      body->indexInIsland = 0xFFFF;
    }
  }
  for (u32 i = 0; i < island->constraints.count; ++i) {
    if (Constraint* constraint = island->constraints[i]; constraint && constraint->island == island) {
      constraint->island = nullptr;
      constraint->islandIndex = -1;
    }
  }
  delete island;
}

IslandManager::~IslandManager() {
  for (u32 i = 0; i < active.count; ++i) ForgetIsland(active[i]);
  for (u32 i = 0; i < sleeping.count; ++i) ForgetIsland(sleeping[i]);
  ForgetIsland(staticIsland);
  ForgetIsland(kinematicRestIsland);
  staticIsland = kinematicRestIsland = nullptr;
  active.Free();
  sleeping.Free();
  batches.Free();
  wokenBodies.Free();
  sleptBodies.Free();
  readdPairs.Free();
  wakeRequests.Free();
}

Island* IslandManager::NewActiveIsland() {
  Island* island = Island::Create();
  if (island && !AppendIsland(active, island)) {
    delete island;
    return nullptr;
  }
  return island;
}

// Back references are not cleared here, so callers must have moved the members out first. The
// position is verified, so an island that is not in the active list is merely deleted.
void IslandManager::DestroyActive(Island* island) {
  if (island->index < active.count && active[island->index] == island) RemoveIslandAt(active, island->index);
  delete island;
}

// Squared speeds are compared with strict limits: velocity (3, 4, 0) squares to 25, so a limit of
// 5 does not count it as at rest, and a limit of 0 accepts nothing. A body that is not rigid
// counts as having no velocity.
bool IslandManager::IsKinematicAtRest(const Body* body) const {
  if (!body->state->IsKinematic() || !body->state->IsMoving()) return false;
  const RigidBody* rigid = body->state->kind == BodyKind::kRigid ? static_cast<const RigidBody*>(body) : nullptr;
  const f32 linear = rigid ? Squared3(rigid->linearVelocity) : 0.0f;
  const f32 angular = rigid ? Squared3(rigid->angularVelocity) : 0.0f;
  return restLinearSpeed * restLinearSpeed > linear && restAngularSpeed * restAngularSpeed > angular &&
         body->IsIsolated();
}

// The order of the tests matters: static and resting kinematic bodies go to their shared islands
// whatever the asleep argument says, while others get an island of their own, which later merges
// can join. True is also returned for a body whose kind gets no island at all.
bool IslandManager::PlaceBody(Body* body, bool asleep) {
  if (!body->IsKindOf(BodyKind::kStatic)) return true;
  if (body->IsStatic()) return staticIsland && staticIsland->AddBody(body);
  if (IsKinematicAtRest(body)) return kinematicRestIsland && kinematicRestIsland->AddBody(body);
  Island* island = Island::Create();
  if (!island) return false;
  if (!AppendIsland(asleep ? sleeping : active, island)) {
    delete island;
    return false;
  }
  if (asleep) {
    island->asleep = 1;
    if (!IsAsleep(body)) body->Deactivate();
  } else if (IsAsleep(body)) {
    body->ResetSleep();
  }
  if (!island->AddBody(body)) {
    RemoveIslandAt(asleep ? sleeping : active, island->index);
    delete island;
    return false;
  }
  return true;
}

void IslandManager::TakeOutBody(Body* body) {
  Island* island = body->island;
  if (!island) return;
  // The contacts and constraints of the body in this island...
  for (u32 i = island->contacts.count; i-- > 0;) {
    ContactPair* pair = island->contacts[i];
    if (pair->key.first != body && pair->key.second != body) continue;
    island->RemoveContact(pair);
    pair->ReleaseManifolds();
  }
  for (u32 i = island->constraints.count; i-- > 0;) {
    Constraint* constraint = island->constraints[i];
    if (constraint->key.first == body || constraint->key.second == body) island->RemoveConstraint(constraint);
  }
  // ...and, for a static body, those that lie in the islands of its moving partners.
  if (island == staticIsland) {
    body->ForEachPair(PairList::kContact, [](ListedPair* p) {
      auto* pair = static_cast<ContactPair*>(p);
      // Contacts are filed under the island of their first body; RemoveContact ignores the pair if
      // it is not listed there.
      if (pair->islandIndex < 0 || !pair->key.first->island) return;
      pair->key.first->island->RemoveContact(pair);
      pair->ReleaseManifolds();
    });
    body->ForEachPair(PairList::kConstraint, [](ListedPair* p) {
      auto* constraint = static_cast<Constraint*>(p);
      if (constraint->island) constraint->island->RemoveConstraint(constraint);
    });
  }
  // Comes last because it clears body->island; callers that need the island afterwards must fetch
  // it beforehand.
  island->RemoveBodyAt(body->indexInIsland);
}

void IslandManager::RemoveBody(Body* body) {
  Island* island = body->island;
  if (!island) return;
  TakeOutBody(body);
  if (!IsSpecial(island)) SplitIsland(island);
}

bool IslandManager::MoveBody(Body* body, Island* to) {
  if (body->island) body->island->RemoveBodyAt(body->indexInIsland);
  return to->AddBody(body);
}

void IslandManager::ReevaluateBody(Body* body) {
  if (body->state->IsKinematic() && body->island) {
    const bool atRest = IsKinematicAtRest(body);
    // True for a mismatch in either direction: a body at rest outside the rest island, or one
    // inside it that no longer qualifies.
    if (atRest != (body->island == kinematicRestIsland)) {
      RemoveBody(body);
      PlaceBody(body, false);
    }
  }
  WakeIsland(body->island);
}

void IslandManager::KinematicChanged(Body* body, bool becameKinematic) {
  if (!body->island) return;
  // A body that becomes kinematic moves only if it is already at rest; one that stops being
  // kinematic moves only if it has to leave the rest island.
  const bool replace = becameKinematic ? IsKinematicAtRest(body) : body->island == kinematicRestIsland;
  if (!replace) return;
  RemoveBody(body);
  PlaceBody(body, false);
}

void IslandManager::LinkConstraint(Constraint* constraint) {
  Body* first = constraint->key.first;
  Body* second = constraint->key.second;
  if (!first->island) return;
  if (second) {
    // Both islands are woken before merging, since MergeIslands takes the absorbed one out of the
    // active list only. If the merge is refused, the constraint stays in no island.
    WakeIsland(first->island);
    WakeIsland(second->island);
    if (second->island && first->island != second->island && !MergeBodies(first, second)) return;
  }
  first->island->AddConstraint(constraint);
}

void IslandManager::UnlinkConstraint(Constraint* constraint) {
  Island* island = constraint->island;
  if (!island) return;
  island->RemoveConstraint(constraint);
  for (Body* body : {constraint->key.first, constraint->key.second}) {
    // Losing the constraint may leave a kinematic body isolated. RemoveBody then splits the island
    // itself, so the split below is skipped.
    if (body && body->island && IsKinematicAtRest(body)) {
      RemoveBody(body);
      PlaceBody(body, false);
      return;
    }
  }
  if (!IsSpecial(island)) SplitIsland(island);
}

// Removes the whole list first and splits afterwards, so an island that loses several constraints
// is split once; the mark keeps it from entering the work list twice. SplitIsland deletes at most
// the island it is given, so the later entries stay valid.
void IslandManager::DetachConstraints(Constraint* const* list, u32 count) {
  PtrArray<Island> left;
  for (u32 i = 0; i < count; ++i) {
    Island* island = list[i]->island;
    if (!island) continue;
    island->RemoveConstraint(list[i]);
    if (IsSpecial(island) || island->mark) continue;
    island->mark = 1;
    if (!left.Append(island)) island->mark = 0;  // not split: it keeps one component too many
  }
  for (u32 i = 0; i < left.count; ++i) {
    left[i]->mark = 0;
    SplitIsland(left[i]);
  }
  left.Free();
}

void IslandManager::RemoveGroupBodies(BodyGroup* group) {
  PtrArray<Island> left;
  for (u32 i = 0; i < group->BodyCount(); ++i) {
    Body* body = group->GetBody(i);
    if (!body || !body->IsEnabled() || !body->island) continue;
    // Fetched first, because TakeOutBody clears body->island. As in DetachConstraints, splitting
    // waits until the loop is done: ten bodies taken from one island lead to one split.
    Island* island = body->island;
    TakeOutBody(body);
    if (IsSpecial(island) || island->mark) continue;
    island->mark = 1;
    if (!left.Append(island)) island->mark = 0;
  }
  for (u32 i = 0; i < left.count; ++i) {
    left[i]->mark = 0;
    SplitIsland(left[i]);
  }
  left.Free();
}

void IslandManager::DetachContacts(const PtrArray<ContactPair>& pairs) {
  PtrArray<Island> left;
  for (u32 i = 0; i < pairs.count; ++i) {
    ContactPair* pair = pairs[i];
    if (pair->IsMarker() || pair->islandIndex < 0) continue;
    Island* island = pair->key.first->island;
    if (!island) continue;
    // A sleeping island loses the pair but is not split, because SplitIsland would wake it; its
    // bodies stay together for now.
    if (!island->asleep && !island->mark && !IsSpecial(island)) {
      island->mark = 1;
      if (!left.Append(island)) island->mark = 0;
    }
    island->RemoveContact(pair);
  }
  for (u32 i = 0; i < left.count; ++i) {
    left[i]->mark = 0;
    SplitIsland(left[i]);
  }
  left.Free();
}

void IslandManager::AddNewContacts(const PtrArray<ContactPair>& pairs) {
  readdPairs.count = 0;
  for (u32 i = 0; i < pairs.count; ++i) {
    ContactPair* pair = pairs[i];
    if (pair->IsMarker()) continue;
    Body* first = pair->key.first;
    Body* second = pair->key.second;
    // Waking comes first because merging works on active islands. The island of the first body is
    // read again further down, since a merge may have replaced it.
    WakeIsland(first->island);
    if (second) WakeIsland(second->island);
    if (!first->island) continue;
    if (second && second->island && first->island != second->island && !MergeBodies(first, second))
      continue;  // refused: the pair stays out of every island
    first->island->AddContact(pair);
  }
}

void IslandManager::WakeIsland(Island* island) {
  if (!island || !island->asleep || IsSpecial(island)) return;
  // Collects the pairs whose first body sleeps. This must run before the bodies are reset, as the
  // test would no longer find them asleep.
  for (u32 i = 0; i < island->contacts.count; ++i) {
    ContactPair* pair = island->contacts[i];
    if (IsAsleep(pair->key.first)) readdPairs.Append(pair);
  }
  for (u32 i = 0; i < island->bodies.count; ++i) island->bodies[i]->ResetSleep();
  island->asleep = 0;
  // The island leaves the sleeping list before AppendIsland overwrites its index with the position
  // in the active list.
  if (island->index < sleeping.count && sleeping[island->index] == island) RemoveIslandAt(sleeping, island->index);
  AppendIsland(active, island);
  for (u32 i = 0; i < island->bodies.count; ++i) wokenBodies.Append(island->bodies[i]);
}

bool IslandManager::MergeBodies(Body* a, Body* b) {
  // Success without a merge when either body fails IsMoving: a shared immobile partner must not
  // join the islands of the bodies that touch it.
  if (!a->state->IsMoving() || !b->state->IsMoving() || !a->island || !b->island) return true;
  // Only the body leaves the shared rest island and joins its partner; merging the island itself
  // would drag along the other resting bodies.
  if (a->island == kinematicRestIsland) {
    Island* to = b->island;
    TakeOutBody(a);
    return to->AddBody(a);
  }
  if (b->island == kinematicRestIsland) {
    Island* to = a->island;
    TakeOutBody(b);
    return to->AddBody(b);
  }
  return MergeIslands(a->island, b->island);
}

bool IslandManager::MergeIslands(Island* a, Island* b) {
  if (a == b) return true;
  if (a->bodies.count + b->bodies.count > Island::kMaxBodies) {
    // The body index in an island is 16 bits wide: a merge past it is refused.
    if (refusedMerges++ == 0)
      std::fprintf(stderr, "Motion: an island would exceed %u bodies; the joining contact or constraint is left out\n",
                   Island::kMaxBodies);
    return false;
  }
  Island* into = a;
  Island* from = b;
  // The smaller island is the one moved, which costs less: with 3 bodies in a and 10 in b, the 3
  // go into b. On a tie a is kept.
  if (b->bodies.count > a->bodies.count) std::swap(into, from);
  // Room for bodies and contacts is secured before anything moves, so the adds below cannot fail
  // half-way and their results are not tested. Constraints have no such reservation, so each add
  // is checked and a refused constraint ends up in no island.
  if (!into->bodies.Reserve(into->bodies.count + from->bodies.count) ||
      !into->contacts.Reserve(into->contacts.count + from->contacts.count))
    return false;
  for (u32 i = 0; i < from->bodies.count; ++i) into->AddBody(from->bodies[i]);
  for (u32 i = 0; i < from->contacts.count; ++i) into->AddContact(from->contacts[i]);
  for (u32 i = 0; i < from->constraints.count; ++i) {
    Constraint* constraint = from->constraints[i];
    if (!into->AddConstraint(constraint)) {
      constraint->island = nullptr;
      constraint->islandIndex = -1;
    }
  }
  from->bodies.count = 0;
  from->contacts.count = 0;
  from->constraints.count = 0;
  from->asleep = 0;
  DestroyActive(from);
  return true;
}

// Finds the connected parts by spreading labels over the links, then gives each part its own
// island. The first part keeps the island itself, so an island that is still connected moves no
// bodies. The island is woken first because the parts go into the active list.
void IslandManager::SplitIsland(Island* island) {
  if (!island || IsSpecial(island)) return;
  WakeIsland(island);
  const u32 n = island->bodies.count;
  if (n == 0) {
    DestroyActive(island);
    return;
  }
  if (n == 1) {
    Body* body = island->bodies[0];
    if (IsKinematicAtRest(body) && MoveBody(body, kinematicRestIsland)) DestroyActive(island);
    return;
  }
  auto** labels = g_ScratchPool ? static_cast<Island**>(g_ScratchPool->Alloc(n * static_cast<u32>(sizeof(Island*))))
                                : nullptr;
  if (!labels) return;  // no room to label: the island stays whole
  for (u32 i = 0; i < n; ++i) labels[i] = nullptr;

  bool selfUsed = false;
  const auto newLabel = [&]() -> Island* {
    if (!selfUsed) {
      selfUsed = true;
      return island;
    }
    Island* fresh = NewActiveIsland();
    return fresh ? fresh : island;  // without a new island, the components stay together
  };
  // One link between two body slots of this island.
  bool seedAllowed = true;
  bool seeded = false;
  bool changed = false;
  const auto link = [&](Body* a, Body* b) {
    if (!b || b->IsStatic() || a->island != island || b->island != island) return;
    Island*& la = labels[a->indexInIsland];
    Island*& lb = labels[b->indexInIsland];
    if (la && !lb) {
      lb = la;
      changed = true;
    } else if (lb && !la) {
      la = lb;
      changed = true;
    } else if (!la && !lb && seedAllowed) {
      la = lb = newLabel();
      seedAllowed = false;
      seeded = true;
      changed = true;
    }
  };
  // Passes repeat until no label changes. If a seed was planted since the last reset, another is
  // then allowed; a quiet pass without a new seed means that no unlabelled link is left.
  for (;;) {
    changed = false;
    for (u32 i = 0; i < island->contacts.count; ++i) link(island->contacts[i]->key.first, island->contacts[i]->key.second);
    for (u32 i = 0; i < island->constraints.count; ++i)
      link(island->constraints[i]->key.first, island->constraints[i]->key.second);
    if (changed) continue;
    if (!seeded) break;
    seeded = false;
    seedAllowed = true;
  }
  // What remains has no link to another body in this island: a kinematic body at rest goes to the
  // rest island, another one gets an island of its own.
  for (u32 i = 0; i < n; ++i) {
    if (labels[i]) continue;
    labels[i] = IsKinematicAtRest(island->bodies[i]) ? kinematicRestIsland : newLabel();
  }

  // Redistribution: bodies first (the label array follows the swaps), then the
  // contacts and constraints to their first body's island.
  for (u32 i = 0; i < island->bodies.count;) {
    if (labels[i] == island) {
      ++i;
      continue;
    }
    Body* body = island->bodies[i];
    Island* to = labels[i];
    const u32 last = island->bodies.count - 1;
    // Mirrors the swap in RemoveBodyAt, so labels[i] again belongs to the body now in slot i. The
    // index does not advance, as that body is still to be examined.
    labels[i] = labels[last];
    island->RemoveBodyAt(i);
    to->AddBody(body);
  }
  for (u32 i = island->contacts.count; i-- > 0;) {
    ContactPair* pair = island->contacts[i];
    Island* to = pair->key.first->island;
    if (!to || to == island) continue;
    island->RemoveContact(pair);
    to->AddContact(pair);
  }
  for (u32 i = island->constraints.count; i-- > 0;) {
    Constraint* constraint = island->constraints[i];
    Island* to = constraint->key.first->island;
    if (!to || to == island) continue;
    island->RemoveConstraint(constraint);
    to->AddConstraint(constraint);
  }
  g_ScratchPool->Free(labels);
  // Nothing was labelled with the island itself, so its bodies all went to the rest island and it
  // is empty.
  if (!selfUsed) DestroyActive(island);
}

void IslandManager::SetSleepingEnabled(bool enabled) {
  sleepingEnabled = enabled ? 1 : 0;
  // The loop below relies on listed islands having asleep set and a correct index: WakeIsland
  // tests both before it takes an island off the list.
  if (enabled) return;
  while (sleeping.count) WakeIsland(sleeping[sleeping.count - 1]);
}

// Restores the rule that index equals list position, on which removal depends, after entries have
// been rearranged.
void IslandManager::Reindex() {
  for (u32 i = 0; i < active.count; ++i) active[i]->index = i;
  for (u32 i = 0; i < sleeping.count; ++i) sleeping[i]->index = i;
}

void IslandManager::PutIslandsToSleep() {
  if (!sleepingEnabled) return;
  for (u32 i = active.count; i-- > 0;) {
    Island* island = active[i];
    if (!island->asleep) continue;
    RemoveIslandAt(active, i);
    AppendIsland(sleeping, island);
    for (u32 b = 0; b < island->bodies.count; ++b) sleptBodies.Append(island->bodies[b]);
  }
}

void IslandManager::SortActive() {
  // Islands with work first, heaviest first; the trivial ones at the end.
  u32 end = active.count;
  for (u32 i = 0; i < end;) {
    Island* island = active[i];
    if (island->contacts.count == 0 && island->constraints.count == 0) {
      // The entry swapped in from the end is still unchecked, so i stays. Link counts 0, 5, 0, 9
      // end up as 9, 5, 0, 0 after the sort.
      active[i] = active[--end];
      active[end] = island;
    } else {
      ++i;
    }
  }
  std::sort(active.data, active.data + end, [](const Island* x, const Island* y) { return x->Weight() > y->Weight(); });
  Reindex();
}

void IslandManager::BuildBatches() {
  batches.count = 0;
  for (u32 i = 0; i < active.count;) {
    Batch batch{0, &active.data[i]};
    u32 weight = 0;
    // The first island is taken whatever its weight, so each round makes progress. With a limit of
    // 10, weights 12, 6, 3, 1 give the batches 12, then 6 and 3, then 1, because 9 + 1 is not
    // below 10.
    while (i < active.count && (batch.islandCount == 0 || weight + active[i]->Weight() < kBatchWeight)) {
      weight += active[i]->Weight();
      ++batch.islandCount;
      ++i;
    }
    if (batches.Append(batch)) continue;
    // No room for another batch: the last one takes the rest.
    if (batches.count) batches[batches.count - 1].islandCount += batch.islandCount + (active.count - i);
    break;
  }
}

void IslandManager::SolveIslands(f32 dt, const WorldSettings& settings) {
  SortActive();
  BuildBatches();
  const u32 threads = g_WorkerPool && g_WorkerPool->threadCount ? g_WorkerPool->threadCount : 1;
  const u32 jobCount = std::min({threads, batches.count, kJobs});
  for (u32 j = 0; j < kJobs; ++j) {
    jobs[j].dt = dt;
    jobs[j].settings = &settings;
  }
  claim.store(0, std::memory_order_relaxed);
  if (jobCount) {
    solving.store(true, std::memory_order_release);
    if (g_WorkerPool)
      g_WorkerPool->Run(jobCount, &IslandJob, jobTable);
    else
      RunJob(jobs[0]);
    solving.store(false, std::memory_order_release);
  }
  // Batches point into the active list, which PutIslandsToSleep rearranges next, so they are
  // dropped first.
  batches.count = 0;
  PutIslandsToSleep();
}

void IslandManager::IslandJob(void* argument, s32) {
  auto* context = static_cast<JobContext*>(argument);
  context->manager->RunJob(*context);
}

void IslandManager::RunJob(JobContext& context) {
  SolverJobContext solver{context.dt, context.settings, nullptr};
  for (;;) {
    // Each fetch_add returns a different number, so no two jobs take the same batch. Relaxed order
    // is enough because the counter only hands out numbers.
    const u32 b = claim.fetch_add(1, std::memory_order_relaxed);
    if (b >= batches.count) break;
    const Batch& batch = batches[b];
    for (u32 k = 0; k < batch.islandCount; ++k) {
      Island* island = batch.first[k];
      SolveIsland(island, solver, 0);
    }
  }
  if (solver.scratch) g_ScratchPool->Free(solver.scratch);
}

// ---------------------------------------------------------------- chunk stream

bool IslandManager::Read(ChunkReader& reader) {
  if (!reader.FindChunk(0x2801, 8, 3, true)) return false;
  const u32 activeCount = reader.ReadU32();
  const u32 sleepingCount = reader.ReadU32();
  const auto readList = [&reader](u16 key, u32 count, PtrArray<Island>& list) {
    if (!reader.FindChunk(key, 0, 3, true)) return;
    if (!reader.CountFits(count, kReferenceBytes) || (count > list.capacity && !list.SetCapacity(count))) {
      reader.failed = 1;
      return;
    }
    list.count = 0;
    for (u32 i = 0; i < count; ++i) {
      // The pointer is used at once, so an island that is not found fails the reader and is left
      // out of the list instead of leaving a null entry.
      const ChunkReader::Entry* entry = reader.ReadKnownReference(TypeCode::kIsland);
      if (!entry) {
        reader.failed = 1;
        continue;
      }
      list.Append(static_cast<Island*>(entry->object));
    }
  };
  readList(0x2802, activeCount, active);
  readList(0x2803, sleepingCount, sleeping);
  const auto readSpecial = [&reader](u16 key, bool required, Island*& slot) {
    if (!reader.FindChunk(key, 8, 3, required)) return;
    const ChunkReader::Entry* entry = reader.ReadKnownReference(TypeCode::kIsland);
    if (!entry) {
      reader.failed = 1;
      return;
    }
    auto* island = static_cast<Island*>(entry->object);
    // The island held so far, such as the one from the constructor, gives way to the stored one;
    // the test avoids deleting an island that already sits in the slot.
    if (island != slot) delete slot;
    slot = island;
  };
  readSpecial(0x2804, true, staticIsland);
  readSpecial(0x2805, false, kinematicRestIsland);
  return reader.failed == 0;
}

}  // namespace Motion
