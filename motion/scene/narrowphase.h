// The narrow phase of a world: it turns the broad phase's candidate pairs of bodies
// into persistent contact pairs (one manifold per touching shape pair) and trigger
// pairs (the overlapping shape pairs), kept in two pair trees by the bodies' ids. The
// collision stage runs the candidates on the worker pool: each worker claims candidates
// one at a time and writes only to its own record and the pairs it owns; the trees and
// the bodies' pair lists change only on the calling thread, before and after the run.
#pragma once

#include <atomic>

#include "keel/core/types.h"
#include "motion/contact/collisionagent.h"
#include "motion/runtime/allocator.h"
#include "motion/runtime/arrays.h"
#include "motion/world/contactpair.h"
#include "motion/world/pairtree.h"

namespace Motion {

class ChunkReader;
class NarrowPhase;
class StaticBody;

struct NarrowPhaseWorker : public LibraryObject {
  static constexpr u32 kScratchBytes = 24000;  // 500 generated points
  static constexpr u32 kMaxPoints = kScratchBytes / sizeof(ContactPoint);
  static constexpr u32 kContactPairBatch = 5;

  NarrowPhaseWorker() = default;
  NarrowPhaseWorker(const NarrowPhaseWorker&) = delete;
  NarrowPhaseWorker& operator=(const NarrowPhaseWorker&) = delete;
  // Destroys the free pairs and gives the free manifolds back.
  ~NarrowPhaseWorker();

  // Claims and processes candidates until none is left.
  void Run();
  void ProcessCandidate(const BodyPairKey& candidate);
  void MakeMarkerPair(const BodyPairKey& candidate);
  void UpdateContactPair(const BodyPairKey& candidate);
  void UpdateTriggerPair(TriggerPair* pair);
  void BuildTriggerPair(const BodyPairKey& candidate);
  // A pair off the free stack (reset in place), refilled from the pool when empty.
  ContactPair* TakeContactPair();

  NarrowPhase* phase = nullptr;
  PtrArray<ContactPair> newContactPairs;
  PtrArray<TriggerPair> newTriggerPairs;
  PtrArray<ContactPair> freeContactPairs;
  ManifoldStack freeManifolds;
  PtrArray<TriggerPair> freeTriggerPairs;
  ContactPoint* scratch = nullptr;
  u32 scratchSize = 0;
};

class NarrowPhase : public LibraryObject {
 public:
  static constexpr u32 kWorkers = 16;
  static constexpr u32 kCandidatesPerWorker = 10;

  // Builds the agent matrix and the 16 workers; Ready() is false when that failed.
  NarrowPhase();
  // Destroys every pair of both trees (unlinked from their bodies first, in key order),
  // the workers and the agent matrix.
  virtual ~NarrowPhase();
  NarrowPhase(const NarrowPhase&) = delete;
  NarrowPhase& operator=(const NarrowPhase&) = delete;
  bool Ready() const;

  // The collision stage's work: recycles the pairs removed earlier in the stage, drops
  // the ended trigger pairs, balances the workers' free stacks, runs the candidates on
  // the workers, merges the new pairs into the trees and the bodies' lists, and ends the
  // trigger pairs no candidate touched.
  void ProcessCandidates(const BodyPairKey* candidates, u32 count, PtrArray<ContactPair>& removed);
  // Removes the contact pairs of lost body pairs whose first body is moving and not
  // asleep from the tree into out (emptied first).
  void RemoveLost(const BodyPairKey* lost, u32 count, PtrArray<ContactPair>& out);
  // Removes and destroys every contact and trigger pair of the body.
  void RemoveBodyPairs(Body* body);
  // Unlinks and clears each pair and pushes pair i onto worker (i mod count)'s stack.
  void RecyclePairs(PtrArray<ContactPair>& list, u32 workerCount);
  void SetStepStamp(u32 value) { stepStamp = value; }
  // Chunk 0x3001: the count and the references of the contact pairs, which are then
  // inserted into the contact tree. False when the reader failed.
  bool Read(ChunkReader& reader);

  // min(threads, count / 10 + 1, 16).
  static u32 WorkerCountFor(u32 candidates);

  // Whether the body took part in the last step: moving and not asleep, or static and
  // changed in the last step.
  bool IsActive(const Body* body) const;

  PairTree contactTree;
  PtrArray<ContactPair> newContactPairs;
  PairTree triggerTree;
  PtrArray<TriggerPair> newTriggerPairs;
  CollisionAgentMatrix* agents = nullptr;
  NarrowPhaseWorker* workers[kWorkers] = {};
  const BodyPairKey* candidates = nullptr;
  u32 candidateCount = 0;
  std::atomic<u32> claim{0};
  u32 stepStamp = 0;

 private:
  void RemoveEndedTriggers(u32 workerCount);
  void BalanceStacks(u32 workerCount);
  void MergeNewPairs(u32 workerCount);
  void EndUntouchedTriggers();
};

// The body's pair test (both bodies' instance filters and the same-group rule) and the
// materials' test, for shape i of a and shape j of b.
bool ShapePairCollides(const StaticBody& a, u32 i, const StaticBody& b, u32 j);

}  // namespace Motion
