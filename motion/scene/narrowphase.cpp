/*
 * Turns a list of candidate body pairs into contact pairs with manifolds and trigger pairs with
 * overlapping shape pairs. ProcessCandidates recycles removed pairs, drops ended triggers and
 * evens out the workers' free lists, then lets the workers claim candidates through a shared
 * counter. While they run, the workers only look things up in the two trees and put new pairs on
 * lists of their own, so the trees need no lock. MergeNewPairs then moves the new pairs into the
 * trees, which own them from there on, and EndUntouchedTriggers ends the triggers no candidate
 * reached.
 */
#include "motion/scene/narrowphase.h"

#include <algorithm>

#include "motion/runtime/chunkreader.h"
#include "motion/runtime/scratchpool.h"
#include "motion/runtime/services.h"
#include "motion/runtime/workerpool.h"
#include "motion/shapes/material.h"
#include "motion/shapes/shape.h"
#include "motion/world/bodygroup.h"
#include "motion/world/staticbody.h"

namespace Motion {

namespace {

constexpr u8 kCollisionBits = EntryFlag::kValid | EntryFlag::kCollides;
constexpr u8 kResponseBits = EntryFlag::kValid | EntryFlag::kResponds;

// The kind is tested before the cast, because liveCount is read through StaticBody and the other
// kinds are not treated as one here.
bool HasShapes(const Body* body) {
  const u16 kind = body->state->kind;
  return (kind == BodyKind::kStatic || kind == BodyKind::kRigid) && static_cast<const StaticBody*>(body)->liveCount > 0;
}

// Both bits must be set: an entry with kValid alone gives kValid after the mask, which differs
// from kCollisionBits, and so does not collide.
bool EntryCollides(const ShapeEntry& e) { return e.shape && (e.entryFlags & kCollisionBits) == kCollisionBits; }
// Does not look at the shape pointer; the one caller asks only about entries that have already
// passed EntryCollides.
bool EntryResponds(const ShapeEntry& e) { return (e.entryFlags & kResponseBits) == kResponseBits; }

CollisionFilter EntryFilter(const ShapeEntry& e) {
  return CollisionFilter{e.collisionFlags, e.responseFlags, e.localCollisionFlags, e.localResponseFlags};
}

// Returns a reference, so the default for a shape without a material must be static: a local one
// would be gone when the caller reads it.
const CollisionFilter& MaterialCollisionFilter(const Shape* shape) {
  static constexpr CollisionFilter kAll = CollisionFilter::All();
  return shape->material ? shape->material->filter : kAll;
}

bool IsNonConvex(u16 type) { return type == ShapeKind::kMesh || type == ShapeKind::kHeightField; }

// The w lanes are set to zero so that they hold a fixed value, whatever GetShapeWorldTransform
// left in them.
void WorldTransform(const StaticBody& body, u32 i, Transform* out) {
  body.GetShapeWorldTransform(i, out);
  out->rotation.r0.w = out->rotation.r1.w = out->rotation.r2.w = 0.0f;
  out->translation.w = 0.0f;
}

void RunWorker(void* argument, s32) { static_cast<NarrowPhaseWorker*>(argument)->Run(); }

// Moves the last element of from, which must not be empty. The count of from drops only after the
// append worked, so a failed append leaves the element where it was and nothing is lost or held
// twice.
template <class T>
void MoveTop(PtrArray<T>& from, PtrArray<T>& to) {
  if (!to.Append(from.data[from.count - 1])) return;
  --from.count;
}

// Evens out one kind of free list by passing surplus round the ring of workers, each keeping at
// most average + 1. With counts 9, 0, 0 the average is 3: worker 0 hands on 5, worker 1 then hands
// on 1, and the result is 4, 4, 1. The second lap is for surplus that wraps: 0, 0, 9 sends 5 from
// the last worker to the first, which passes 1 on only in lap two, giving 4, 1, 4. count must not
// be zero.
template <class T>
void Balance(NarrowPhaseWorker* const* workers, u32 count, PtrArray<T> NarrowPhaseWorker::*stack) {
  u32 total = 0;
  for (u32 w = 0; w < count; ++w) total += (workers[w]->*stack).count;
  const u32 average = total / count;
  for (u32 k = 0; k < 2 * count; ++k) {
    PtrArray<T>& from = workers[k % count]->*stack;
    PtrArray<T>& to = workers[(k + 1) % count]->*stack;
    while (from.count > average + 1) {
      const u32 before = from.count;
      MoveTop(from, to);
      if (from.count == before) break;  // the receiving stack could not grow
    }
  }
}

}  // namespace

// Two filters must both agree: first the entries' flags, where being in the same group matters,
// then the materials'. For the materials one direction is enough: response flags 2 against
// collision flags 6 share bit 2, so the pair passes even if the opposite direction shares nothing.
bool ShapePairCollides(const StaticBody& a, u32 i, const StaticBody& b, u32 j) {
  const ShapeEntry& ea = a.Entry(i);
  const ShapeEntry& eb = b.Entry(j);
  const bool sameGroup = a.state->group && a.state->group == b.state->group;
  const bool groupInternal = (a.state->flags & BodyStateFlag::kGroupFiltering) != 0;
  if (!CollisionFilter::Test(EntryFilter(ea), EntryFilter(eb), sameGroup, groupInternal)) return false;
  const CollisionFilter& ma = MaterialCollisionFilter(ea.shape);
  const CollisionFilter& mb = MaterialCollisionFilter(eb.shape);
  return ((ma.responseFlags & mb.collisionFlags) | (mb.responseFlags & ma.collisionFlags)) != 0;
}

// Destroys only what the free lists hold. The lists of new pairs are just freed, since
// MergeNewPairs empties them after each run and the pairs then belong to the trees.
NarrowPhaseWorker::~NarrowPhaseWorker() {
  for (u32 i = 0; i < freeContactPairs.count; ++i) ContactPair::Destroy(freeContactPairs[i]);
  for (u32 i = 0; i < freeTriggerPairs.count; ++i) delete freeTriggerPairs[i];
  for (u32 i = 0; i < freeManifolds.count; ++i) GiveBackPooled(PairPool::kManifolds, freeManifolds[i]);
  freeContactPairs.Free();
  freeTriggerPairs.Free();
  freeManifolds.Free();
  newContactPairs.Free();
  newTriggerPairs.Free();
}

// Takes from the worker's own free list, refilling it from the pool by a batch when it is empty. A
// batch cut short still serves if at least one pair was gained; null means none was.
ContactPair* NarrowPhaseWorker::TakeContactPair() {
  if (freeContactPairs.count == 0) {
    for (u32 i = 0; i < kContactPairBatch; ++i) {
      void* storage = TakePooled(PairPool::kContactPairs);
      if (!storage) break;
      ContactPair* pair = new (storage) ContactPair();
      if (!freeContactPairs.Append(pair)) {
        ContactPair::Destroy(pair);
        break;
      }
    }
    if (freeContactPairs.count == 0) return nullptr;
  }
  ContactPair* pair = freeContactPairs.data[--freeContactPairs.count];
  // A recycled pair starts over: fresh serial, no manifolds, touching, island -1.
  pair->~ContactPair();
  return new (pair) ContactPair();
}

// Each fetch_add hands out a different index, so no two workers get the same list position. With
// three candidates and two workers, indices 0, 1 and 2 are processed and 3 and 4 end the two
// loops. Relaxed order is enough because the counter only has to give distinct numbers. The list
// must name a body pair once, or two workers could change the same pair at the same time.
void NarrowPhaseWorker::Run() {
  scratch = static_cast<ContactPoint*>(g_ScratchPool->Alloc(kScratchBytes));
  scratchSize = scratch ? kScratchBytes : 0;
  for (;;) {
    const u32 index = phase->claim.fetch_add(1, std::memory_order_relaxed);
    if (index >= phase->candidateCount) break;
    ProcessCandidate(phase->candidates[index]);
  }
  if (scratch) g_ScratchPool->Free(scratch);
  scratch = nullptr;
  scratchSize = 0;
}

void NarrowPhaseWorker::ProcessCandidate(const BodyPairKey& candidate) {
  const u16 kindA = candidate.first->state->kind;
  const u16 kindB = candidate.second->state->kind;
  const auto shaped = [](u16 kind) { return kind == BodyKind::kStatic || kind == BodyKind::kRigid; };
  if (!shaped(kindA) || !shaped(kindB)) {
    MakeMarkerPair(candidate);
    return;
  }
  // A trigger pair that stops here is not marked touched, so EndUntouchedTriggers ends it at the
  // close of the stage.
  if (!HasShapes(candidate.first) || !HasShapes(candidate.second)) return;
  const bool trigger =
      ((candidate.first->state->flags | candidate.second->state->flags) & BodyStateFlag::kTrigger) != 0;
  if (!trigger) {
    UpdateContactPair(candidate);
    return;
  }
  if (auto* pair = static_cast<TriggerPair*>(phase->triggerTree.Find(candidate.firstId, candidate.secondId)))
    UpdateTriggerPair(pair);
  else
    BuildTriggerPair(candidate);
}

// A marker pair records that two bodies are near each other when at least one is of a kind without
// shape entries. It gets no manifolds here, so one already in the tree needs no update.
void NarrowPhaseWorker::MakeMarkerPair(const BodyPairKey& candidate) {
  if (candidate.first->state->kind == BodyKind::kRigid && candidate.second->state->kind == BodyKind::kClothSecond)
    return;
  if (phase->contactTree.Find(candidate.firstId, candidate.secondId)) return;
  ContactPair* pair = TakeContactPair();
  if (!pair) return;
  pair->key = candidate;
  pair->flags |= ContactPair::kMarker;
  // If the list cannot grow, the pair goes back to the free list and is made again when the
  // candidate is next offered.
  if (!newContactPairs.Append(pair)) freeContactPairs.Append(pair);
}

// Brings the manifolds of one body pair up to date, shape pair by shape pair. A pair not yet in
// the tree is filled in completely first and then put on the worker's list of new pairs, because
// the tree must not change while other workers search it.
void NarrowPhaseWorker::UpdateContactPair(const BodyPairKey& candidate) {
  auto* pair = static_cast<ContactPair*>(phase->contactTree.Find(candidate.firstId, candidate.secondId));
  const bool fresh = pair == nullptr;
  if (fresh) {
    pair = TakeContactPair();
    if (!pair) return;
    pair->key = candidate;
    pair->flags &= ~ContactPair::kMarker;
  }
  const StaticBody& a = *static_cast<const StaticBody*>(candidate.first);
  const StaticBody& b = *static_cast<const StaticBody*>(candidate.second);
  // optionA: contacts reduced to four; optionB: edge-pair axes when either body asks.
  const u8 edges = ((a.bodyFlags | b.bodyFlags) & BodyFlag::kReportContacts) ? 1 : 0;
  CollisionPair query{};
  query.optionA = 1;
  query.optionB = edges;
  for (u32 i = 0; i < a.EntryCount(); ++i) {
    const ShapeEntry& ea = a.Entry(i);
    if (!EntryCollides(ea)) continue;
    // Worked out once per entry of a and kept in the query for the whole inner loop; only the b
    // side changes there.
    WorldTransform(a, i, &query.transformA);
    const u16 typeA = ShapeKind::Index(ea.shape->kind);
    for (u32 j = 0; j < b.EntryCount(); ++j) {
      const ShapeEntry& eb = b.Entry(j);
      if (!EntryCollides(eb)) continue;
      const u16 si = static_cast<u16>(i), sj = static_cast<u16>(j);
      // Flags may have changed since the manifolds were made, so a shape pair that is now filtered
      // out gives them up instead of keeping old contacts.
      if (!ShapePairCollides(a, i, b, j)) {
        ReleaseManifolds(pair, si, sj, &freeManifolds);
        continue;
      }
      const u16 typeB = ShapeKind::Index(eb.shape->kind);
      if (IsNonConvex(typeA) && IsNonConvex(typeB)) continue;
      CollisionAgent* agent = phase->agents->Agent(typeA, typeB);
      if (!agent) continue;  // a cell left empty by a failed allocation: nothing to ask
      WorldTransform(b, j, &query.transformB);
      query.shapeA = ea.shape;
      query.shapeB = eb.shape;
      const ShapePairInfo info{candidate.first, candidate.second, si, sj};
      // The number of contacts is limited both by kMaxPoints and by what fits in the scratch
      // buffer. Without a buffer room is 0, Generate is not called and n is 0. The result of
      // Generate is capped by room again, so n never runs past the buffer.
      const u32 room = scratch ? std::min(kMaxPoints, scratchSize / static_cast<u32>(sizeof(Contact))) : 0;
      u32 n = room ? std::min(agent->Generate(query, scratch, room), room) : 0;
      // A mesh or height field can touch in several places, so its shape pair may need several
      // manifolds, and these are released as soon as there are no contacts, unlike the single
      // manifold of two convex shapes below.
      if (IsNonConvex(typeA) || IsNonConvex(typeB)) {
        if (n)
          UpdateManifolds(pair, scratch, n, info, &freeManifolds,
                          typeA != ShapeKind::kMesh && typeB != ShapeKind::kMesh ? 1 : 0);
        else
          ReleaseManifolds(pair, si, sj, &freeManifolds);
        continue;
      }
      // Two convex shapes: one manifold under key 0, kept with no points while the shapes
      // are apart so that it is there when they touch again.
      ContactManifold* manifold = pair->FindManifold(si, sj, 0);
      // A manifold is taken only at the first contact, so convex shapes that have never touched
      // hold none. If the pair cannot record it, it returns to the free list and this shape pair
      // is skipped for the stage.
      if (n && !manifold) {
        manifold = TakeManifold(&freeManifolds);
        if (manifold && !pair->AddManifold(si, sj, 0, manifold)) {
          GiveBackManifold(manifold, &freeManifolds);
          manifold = nullptr;
        }
      }
      if (!manifold) continue;
      if (n == 0) {
        manifold->pointCount = 0;
        continue;
      }
      // More than four (a mirrored box-hull pair, whose optionA is the narrow phase's
      // optionB) are brought to four as a triangle group is.
      ReduceContactGroup(scratch, &n);
      ContactManifold::SetPoints(manifold, info, scratch, n);
      // Contacts are kept even when one entry does not respond, but they are marked for solving
      // only when both do.
      manifold->SetSolve(EntryResponds(ea) && EntryResponds(eb));
    }
  }
  // Comes after all shape pairs, when the manifolds and their point counts are final for this
  // stage.
  pair->UpdateTouching();
  // One body asking is enough to keep a snapshot; when neither asks any longer, it goes back to
  // the pool.
  if ((a.bodyFlags | b.bodyFlags) & BodyFlag::kKeepPairSnapshots) {
    if (!pair->snapshot) pair->snapshot = static_cast<PairSnapshot*>(TakePooled(PairPool::kSnapshots));
    if (pair->snapshot) pair->snapshot->Fill(candidate.first, candidate.second);
  } else if (pair->snapshot) {
    GiveBackPooled(PairPool::kSnapshots, pair->snapshot);
    pair->snapshot = nullptr;
  }
  if (fresh && !newContactPairs.Append(pair)) {
    pair->Clear();
    freeContactPairs.Append(pair);
  }
}

// Marks the pair touched before the early return, so that a pair of resting bodies is not ended as
// if its candidate had gone. Such a pair only moves on from began to overlapping. Otherwise all
// shape pairs are tested again, and the pair ends when none is left.
void NarrowPhaseWorker::UpdateTriggerPair(TriggerPair* pair) {
  pair->touched = 1;
  const StaticBody& a = *static_cast<const StaticBody*>(pair->key.first);
  const StaticBody& b = *static_cast<const StaticBody*>(pair->key.second);
  if (!phase->IsActive(&a) && !phase->IsActive(&b)) {
    if (pair->state == TriggerPair::kBegan) pair->state = TriggerPair::kOverlapping;
    return;
  }
  CollisionPair query{};
  query.optionA = 1;
  for (u32 i = 0; i < a.EntryCount(); ++i) {
    const ShapeEntry& ea = a.Entry(i);
    const u16 si = static_cast<u16>(i);
    // The inner loop, which would remove this entry's shape pairs one at a time, is skipped, so
    // they are removed here.
    if (!EntryCollides(ea)) {
      pair->RemoveShape(&a, si);
      continue;
    }
    WorldTransform(a, i, &query.transformA);
    for (u32 j = 0; j < b.EntryCount(); ++j) {
      const ShapeEntry& eb = b.Entry(j);
      const u16 sj = static_cast<u16>(j);
      bool overlap = false;
      // A filtered entry, a missing agent and shapes that are apart all leave overlap false, so
      // each of them removes the shape pair.
      if (EntryCollides(eb) && ShapePairCollides(a, i, b, j)) {
        if (CollisionAgent* agent = phase->agents->Agent(ShapeKind::Index(ea.shape->kind), ShapeKind::Index(eb.shape->kind))) {
          WorldTransform(b, j, &query.transformB);
          query.shapeA = ea.shape;
          query.shapeB = eb.shape;
          overlap = agent->Overlap(query);
        }
      }
      if (overlap) {
        pair->AddShapePair(si, sj);
        pair->state = TriggerPair::kOverlapping;
      } else {
        pair->RemoveShapePair(si, sj);
      }
    }
  }
  if (pair->shapePairs.count == 0) pair->state = TriggerPair::kEnded;
}

// The pair is made at the first overlapping shapes, so candidates that merely come near take no
// storage. It starts as began and touched; the touched mark carries it through
// EndUntouchedTriggers, which runs after the merge in the same stage.
void NarrowPhaseWorker::BuildTriggerPair(const BodyPairKey& candidate) {
  const StaticBody& a = *static_cast<const StaticBody*>(candidate.first);
  const StaticBody& b = *static_cast<const StaticBody*>(candidate.second);
  TriggerPair* pair = nullptr;
  CollisionPair query{};
  query.optionA = 1;
  for (u32 i = 0; i < a.EntryCount(); ++i) {
    const ShapeEntry& ea = a.Entry(i);
    if (!EntryCollides(ea)) continue;
    WorldTransform(a, i, &query.transformA);
    for (u32 j = 0; j < b.EntryCount(); ++j) {
      const ShapeEntry& eb = b.Entry(j);
      if (!EntryCollides(eb) || !ShapePairCollides(a, i, b, j)) continue;
      CollisionAgent* agent = phase->agents->Agent(ShapeKind::Index(ea.shape->kind), ShapeKind::Index(eb.shape->kind));
      if (!agent) continue;
      WorldTransform(b, j, &query.transformB);
      query.shapeA = ea.shape;
      query.shapeB = eb.shape;
      if (!agent->Overlap(query)) continue;
      if (!pair) {
        if (freeTriggerPairs.count) {
          pair = freeTriggerPairs.data[--freeTriggerPairs.count];
          // Unlike a recycled contact pair, this one is not constructed anew, so it needs its
          // serial set here. fetch_add returns the old value: a counter at 41 becomes 42, and so
          // does the serial.
          pair->serial = g_PairSerial.fetch_add(1, std::memory_order_relaxed) + 1;
        } else {
          pair = new TriggerPair();
          if (!pair) return;  // skipped for this stage
        }
        pair->key = candidate;
        pair->touched = 1;
        pair->state = TriggerPair::kBegan;
      }
      pair->AddShapePair(static_cast<u16>(i), static_cast<u16>(j));
    }
  }
  if (pair && !newTriggerPairs.Append(pair)) {
    pair->Clear();
    freeTriggerPairs.Append(pair);
  }
}

// Allocation failures leave null pointers behind. Ready must be true before candidates are
// processed, since the later steps use the workers without checking them.
NarrowPhase::NarrowPhase() {
  agents = new CollisionAgentMatrix();
  if (agents) agents->Build();
  for (NarrowPhaseWorker*& worker : workers) {
    worker = new NarrowPhaseWorker();
    if (worker) worker->phase = this;
  }
}

bool NarrowPhase::Ready() const {
  if (!agents) return false;
  for (NarrowPhaseWorker* worker : workers)
    if (!worker) return false;
  return true;
}

// The pairs are destroyed while the trees can still be walked. The phase's own lists of new pairs
// name pairs the trees hold, so they are freed without destroying anything.
NarrowPhase::~NarrowPhase() {
  contactTree.ForEach([](ListedPair* p) { ContactPair::Destroy(static_cast<ContactPair*>(p)); });
  contactTree.Free();
  triggerTree.ForEach([](ListedPair* p) { delete static_cast<TriggerPair*>(p); });
  triggerTree.Free();
  for (NarrowPhaseWorker*& worker : workers) {
    delete worker;
    worker = nullptr;
  }
  delete agents;
  agents = nullptr;
  newContactPairs.Free();
  newTriggerPairs.Free();
}

// The + 1 gives one worker even for an empty list, so the callers can divide by the result and
// take remainders with it.
u32 NarrowPhase::WorkerCountFor(u32 candidates) {
  const u32 threads = g_WorkerPool && g_WorkerPool->threadCount ? g_WorkerPool->threadCount : 1;
  return std::min({threads, candidates / kCandidatesPerWorker + 1, kWorkers});
}

// A moving body is active unless asleep; one that does not move counts as active only when its
// stamp equals that of the current step.
bool NarrowPhase::IsActive(const Body* body) const {
  const BodyState& s = *body->state;
  if (s.IsMoving()) return (s.motionState & MotionState::kMask) != MotionState::kAsleep;
  return s.stepStamp == stepStamp;
}

// The pairs must already be out of the tree, as those collected by RemoveLost are. They are dealt
// out in turn: with five pairs and two workers, worker 0 gets numbers 0, 2 and 4 and worker 1 gets
// 1 and 3.
void NarrowPhase::RecyclePairs(PtrArray<ContactPair>& list, u32 workerCount) {
  for (u32 i = 0; i < list.count; ++i) {
    ContactPair* pair = list[i];
    pair->Clear();
    if (!workers[i % workerCount]->freeContactPairs.Append(pair)) ContactPair::Destroy(pair);
  }
  list.count = 0;
}

// Ended triggers stay in the tree until the next stage begins, so their ended state can be seen in
// between. They are collected first and removed afterwards, so the tree does not change during the
// walk.
void NarrowPhase::RemoveEndedTriggers(u32 workerCount) {
  // The ended pairs in key order; the last stage's new-trigger list holds them meanwhile
  // (the merge rewrites it later in this stage).
  newTriggerPairs.count = 0;
  for (s32 n = triggerTree.First(); n != PairTree::kNone; n = triggerTree.Next(n)) {
    auto* pair = static_cast<TriggerPair*>(triggerTree.nodes[n].value);
    if (pair->state == TriggerPair::kEnded && !newTriggerPairs.Append(pair)) break;
  }
  for (u32 i = 0; i < newTriggerPairs.count; ++i) {
    TriggerPair* pair = newTriggerPairs[i];
    triggerTree.Remove(pair->key.firstId, pair->key.secondId);
    pair->Clear();
    if (!workers[i % workerCount]->freeTriggerPairs.Append(pair)) delete pair;
  }
  newTriggerPairs.count = 0;
}

// Runs after recycling, so the returned pairs are counted, and before the workers start, because
// they use their free lists without a lock.
void NarrowPhase::BalanceStacks(u32 workerCount) {
  Balance(workers, workerCount, &NarrowPhaseWorker::freeContactPairs);
  Balance(workers, workerCount, &NarrowPhaseWorker::freeManifolds);
  Balance(workers, workerCount, &NarrowPhaseWorker::freeTriggerPairs);
}

void NarrowPhase::MergeNewPairs(u32 workerCount) {
  newContactPairs.count = 0;
  newTriggerPairs.count = 0;
  for (u32 w = 0; w < workerCount; ++w) {
    NarrowPhaseWorker& worker = *workers[w];
    for (u32 i = 0; i < worker.newContactPairs.count; ++i) {
      ContactPair* pair = worker.newContactPairs[i];
      // The worker's list is emptied below, so a pair that cannot be appended would have no holder
      // left and is destroyed at once.
      if (!newContactPairs.Append(pair)) ContactPair::Destroy(pair);
    }
    for (u32 i = 0; i < worker.newTriggerPairs.count; ++i) {
      TriggerPair* pair = worker.newTriggerPairs[i];
      if (!newTriggerPairs.Append(pair)) delete pair;
    }
    worker.newContactPairs.count = 0;
    worker.newTriggerPairs.count = 0;
  }
  // Which worker made which pair depends on timing. Sorting by first id and then second id makes
  // the order depend on the keys instead: (3,7), (2,9), (3,5) become (2,9), (3,5), (3,7).
  std::sort(newContactPairs.data, newContactPairs.data + newContactPairs.count,
            [](const ContactPair* x, const ContactPair* y) {
              return x->key.firstId != y->key.firstId ? x->key.firstId < y->key.firstId
                                                      : x->key.secondId < y->key.secondId;
            });
  for (u32 i = 0; i < newContactPairs.count;) {
    ContactPair* pair = newContactPairs[i];
    if (!contactTree.Insert(pair->key.firstId, pair->key.secondId, pair)) {
      // The tree could not grow: the pair is dropped and made again when offered next.
      ContactPair::Destroy(pair);
      // The last pair takes the freed place, and i stays put so that this pair is tried next.
      newContactPairs.data[i] = newContactPairs.data[--newContactPairs.count];
      continue;
    }
    // Linked only once the tree holds it, so a pair that failed to insert never entered its
    // bodies' rings.
    pair->Link(PairList::kContact);
    ++i;
  }
  for (u32 i = 0; i < newTriggerPairs.count;) {
    TriggerPair* pair = newTriggerPairs[i];
    if (!triggerTree.Insert(pair->key.firstId, pair->key.secondId, pair)) {
      delete pair;
      newTriggerPairs.data[i] = newTriggerPairs.data[--newTriggerPairs.count];
      continue;
    }
    pair->Link(PairList::kTrigger);
    ++i;
  }
}

void NarrowPhase::EndUntouchedTriggers() {
  triggerTree.ForEach([](ListedPair* p) {
    auto* pair = static_cast<TriggerPair*>(p);
    if (!pair->touched) pair->state = TriggerPair::kEnded;
    pair->touched = 0;
  });
}

// The order matters: free lists are filled and balanced before the workers draw on them, and the
// merge needs all workers to have finished. The candidate list is only borrowed for the run, while
// removed is emptied and its pairs are taken over.
void NarrowPhase::ProcessCandidates(const BodyPairKey* list, u32 count, PtrArray<ContactPair>& removed) {
  const u32 workerCount = WorkerCountFor(count);
  RecyclePairs(removed, workerCount);
  RemoveEndedTriggers(workerCount);
  BalanceStacks(workerCount);
  candidates = list;
  candidateCount = count;
  claim.store(0, std::memory_order_relaxed);
  void* arguments[kWorkers];
  for (u32 w = 0; w < kWorkers; ++w) arguments[w] = workers[w];
  // Without a pool WorkerCountFor has returned 1, so worker 0 takes every candidate and the merge
  // reads its lists alone.
  if (g_WorkerPool)
    g_WorkerPool->Run(workerCount, &RunWorker, arguments);
  else
    workers[0]->Run();
  candidates = nullptr;
  candidateCount = 0;
  MergeNewPairs(workerCount);
  EndUntouchedTriggers();
}

// Pairs put in out have left the tree and belong to the caller, who can pass them to
// ProcessCandidates for reuse.
void NarrowPhase::RemoveLost(const BodyPairKey* lost, u32 count, PtrArray<ContactPair>& out) {
  out.count = 0;
  for (u32 i = 0; i < count; ++i) {
    const BodyState& s = *lost[i].first->state;
    if (!s.IsMoving() || (s.motionState & MotionState::kMask) == MotionState::kAsleep) continue;
    ListedPair* pair = contactTree.Remove(lost[i].firstId, lost[i].secondId);
    if (pair && !out.Append(static_cast<ContactPair*>(pair))) ContactPair::Destroy(static_cast<ContactPair*>(pair));
  }
}

// The head is read again on each pass, so the loop relies on destroying a pair to take it out of
// the body's ring. The tree entry goes first, because its key is read from the pair.
void NarrowPhase::RemoveBodyPairs(Body* body) {
  while (ListedPair* head = body->contactList) {
    contactTree.Remove(head->key.firstId, head->key.secondId);
    ContactPair::Destroy(static_cast<ContactPair*>(head));
  }
  while (ListedPair* head = body->triggerList) {
    triggerTree.Remove(head->key.firstId, head->key.secondId);
    delete static_cast<TriggerPair*>(head);
  }
}

bool NarrowPhase::Read(ChunkReader& reader) {
  if (!reader.FindChunk(0x3001, 4, 3, true)) return false;
  const u32 count = reader.ReadU32();
  // A count the stream cannot hold is refused before the loop starts.
  if (!reader.CountFits(count, kReferenceBytes)) return false;
  for (u32 i = 0; i < count; ++i) {
    const ChunkReader::Entry* entry = reader.ReadKnownReference(TypeCode::kContactPair);
    if (!entry) {
      reader.failed = 1;
      return false;
    }
    // The stored object is a listed-pair address without a type, so it is cast to ListedPair
    // first; going straight to ContactPair could give a wrong address if the base is not at its
    // start.
    auto* pair = static_cast<ContactPair*>(static_cast<ListedPair*>(entry->object));
    // Only the tree is filled here; the scene load builds the bodies' rings later, from the pairs
    // it lets the world keep.
    contactTree.Insert(pair->key.firstId, pair->key.secondId, pair);
  }
  return !reader.failed;
}

}  // namespace Motion
