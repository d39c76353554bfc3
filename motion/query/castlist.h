// The cast state of the nine world slots: each slot holds nine typed lists of pending
// casts (one per query shape and hit family), the results and hits of the last run of
// each list, one batch per list for the run and sixteen worker contexts. The scratch
// arrays that the running workers share across slots sit beside them in the manager.
//
// A slot's lists take no lock: registration, the operations by handle and the clean-up
// calls run while the slot is not executing.
#pragma once

#include <atomic>
#include <cstring>
#include <new>

#include "keel/core/types.h"
#include "motion/runtime/arrays.h"
#include "motion/shapes/castrecords.h"

namespace Motion {

struct BodyState;
class CollisionAgentMatrix;
struct CastList;
struct ContactPoint;
struct ShapeEntry;

// What a registration hands to a typed list besides the query shape. mode is
// CastMode::kWorld (the groups, if any, are excluded) or CastMode::kListed (only the
// groups' bodies are tested).
struct CastRegistration {
  BroadPhaseInterface* broadPhase = nullptr;
  u32 context = 0;
  u32 mode = CastMode::kWorld;
  BodyGroup* const* groups = nullptr;
  u32 groupCount = 0;
  CastOptions options;
  u32 maxHits = 0;
};

// Raises the use count of every listed group (null ones skipped), atomically: another
// world slot may be executing a cast that lists the same group.
void RetainListedGroups(BodyGroup* const* groups, u32 count);
// Lowers the group's use count by one, atomically (workers of one run, and a
// registration in another slot, may change the same count); nothing for null.
void ReleaseListedGroup(BodyGroup* group);

// Frees the array's block when it has one; data, count and capacity become 0.
template <class T, class SizeT>
void ReleaseCastArray(Array<T, SizeT>& array) {
  if (array.capacity != 0) array.Free();
}

// One typed list: entries of query shape Q, hits of record H, handles of kind Kind.
template <class Q, class H, u32 Kind>
struct TypedCastList {
  using Shape = Q;
  using Hit = H;
  using Entry = TypedCastEntry<Q>;
  static constexpr u32 kKind = Kind;

  TypedCastList() = default;
  TypedCastList(const TypedCastList&) = delete;
  TypedCastList& operator=(const TypedCastList&) = delete;
  ~TypedCastList() { Destroy(); }

  // Adds the cast and answers its handle, made with the slot's next generation. In
  // listed mode every listed group's use count goes up and the list's and the slot's
  // listed-target flags are set. Handle 0, with nothing changed, when the list already
  // holds kCastListCapacity entries, the mode is neither world nor listed, groups are
  // counted but not given, or an array could not grow. The maximum hit count is capped
  // at kCastMaxHits.
  CastHandle AddEntry(CastList& slot, const CastRegistration& registration, const Q& shape);

  CastEntry* GetEntry(u32 index) { return index < entries.count ? &entries.data[index].entry : nullptr; }
  CastResult* GetResult(u32 index) { return index < results.count ? &results.data[index] : nullptr; }

  // The hits of result index: true with their number and the first of them (null when
  // the number is 0) when the cast hit; false, 0 and null otherwise, also for an index
  // beyond the results or a result that addresses no stored hits.
  bool GetHits(u32 index, u32* count, H** first) {
    *count = 0;
    *first = nullptr;
    const CastResult* result = GetResult(index);
    if (!result || !result->Hit()) return false;
    const u32 n = result->HitCount();
    if (n != 0) {
      const u32 worker = result->Worker();
      if (worker >= kCastWorkers || result->firstHit > hits[worker].count ||
          n > hits[worker].count - result->firstHit)
        return false;
      *first = &hits[worker].data[result->firstHit];
    }
    *count = n;
    return true;
  }
  bool GetOverlapHits(u32 index, u32* count, H** first) { return GetHits(index, count, first); }

  // Entries of the broad phase in world or listed mode become inactive and forget it.
  void RemoveBroadPhase(const BroadPhaseInterface* broadPhase) {
    for (u32 i = 0; i < entries.count; ++i) {
      CastEntry& entry = entries.data[i].entry;
      const u32 mode = entry.Mode();
      if ((mode == CastMode::kWorld || mode == CastMode::kListed) && entry.broadPhase == broadPhase) {
        entry.limitWord &= ~CastEntry::kActive;
        entry.broadPhase = nullptr;
      }
    }
  }
  // When the list holds listed targets: every listing of the group becomes null.
  void RemoveBodyGroup(const BodyGroup* group) {
    if (!listedTargets) return;
    for (u32 i = 0; i < listedGroups.count; ++i)
      if (listedGroups.data[i] == group) listedGroups.data[i] = nullptr;
  }

  void ReleaseMemory() {
    ReleaseCastArray(entries);
    ReleaseCastArray(listedGroups);
    ReleaseCastArray(results);
    for (auto& array : hits) ReleaseCastArray(array);
  }
  void Destroy() {
    entries.count = 0;
    for (u32 w = kCastWorkers; w-- > 0;) ReleaseCastArray(hits[w]);
    ReleaseCastArray(results);
    ReleaseCastArray(listedGroups);
    ReleaseCastArray(entries);
  }

  Array<Entry, u32> entries;
  PtrArray<BodyGroup> listedGroups;
  Array<CastResult, u32> results;
  Array<H, u32> hits[kCastWorkers];
  u8 listedTargets = 0;

  // The kind a dependency handle must carry to name a cast of this list.
  static constexpr u32 kDependencyKind = Kind == 6 ? 5 : Kind;
};

// The candidates an entry gathered: their number, the first in the candidate array of
// a scratch slot, and that slot.
struct CastGatheredRange {
  u32 count;
  u32 first;
  u32 scratchSlot;
};

struct CastScratch;
struct CastWorkerContext;

// The run of one typed list (bound at construction): the next entry to hand out and
// the entries' gathered ranges, kept between runs. The run's steps are templates over
// the typed list (castexecute.h): the lists differ only in their records.
struct CastBatch {
  // What processes one claimed entry: ProcessEntry unless a replacement is set (tests
  // script hits with one). Answers true with the entry's result complete.
  using EntryProcess = bool (*)(CastBatch& batch, u32 index, CastWorkerContext& context, u32 scratchSlot);

  // Empties the per-worker hit arrays, sizes the results and items, brings every
  // broad phase of the active world queries up to date when update's low byte is set,
  // runs min(entries, pool threads) invocations of Worker on the worker pool, applies the
  // dependencies and empties the list. A list whose results or items cannot grow
  // completes no cast: its result count becomes 0 and its entries are dropped.
  template <class List>
  void Run(CastWorkerContext* const* contexts, u32 update);
  // One invocation: claims a scratch slot, processes entries until none is left (entry 0
  // directly when there is one), gives the slot back and answers its number.
  template <class List>
  static u32 Worker(CastWorkerContext& context);
  // After the run: a cast whose dependency (same list, index below the result count)
  // hit under flag 0x20, or missed under 0x40, keeps done and loses hit and count.
  template <class List>
  void ApplyDependencies();
  // Processes entry i on the claimed scratch slot and completes its result: an inactive
  // entry, or one its dependency skips (listed groups given back), is done without a
  // hit; a world query gathers its candidates from its broad phase (done at once when
  // there are none) and walks them; a listed query walks its groups. Always true.
  template <class List>
  bool ProcessEntry(u32 index, CastWorkerContext& context, u32 scratchSlot);
  // Empties and sizes the slot's arrays for the entry's maximum, runs the gathered range
  // or the listed groups (each group's use count lowered once, also when a test ended
  // the walk early) through the body tests, moves the kept hits to the worker's array
  // and completes the result with its user value. Nothing for a result already done.
  template <class List>
  bool WalkCandidates(u32 index, CastWorkerContext& context, u32 scratchSlot);
  // The gathered candidates of the entry through the body test (bounds only: the hit
  // bit when a candidate qualifies, nothing tested).
  template <class List>
  bool TestCandidateRange(u32 index, ContactPoint* contacts, u32 contactCapacity, CastWorkerContext& context,
                          u32 scratchSlot);
  // The bodies of one listed group that pass the cast's body filter and its bounds test,
  // through the body test while proceed stays 1.
  template <class List>
  bool TestBodyGroup(u32 index, CastEntry& entry, CastResult& result, ContactPoint* contacts, BodyGroup* group,
                     u8* proceed, CastWorkerContext& context, u32 scratchSlot);
  // The shapes of one body that pass the shape filter, each with the query moved into
  // its frame, through the list's adapter; the result's hit bit and count and the slot's
  // array counts follow. proceed becomes 0 when the entry's question is answered.
  template <class List>
  bool TestBody(u32 index, CastEntry& entry, CastResult& result, ContactPoint* contacts, Body* body, u8* proceed,
                CastWorkerContext& context, u32 scratchSlot);
  // The collision-filter mode's shape test: the cast's filter record (words 2-7) against
  // the shape entry's, the same owner when word 14 names the body's group, with the
  // body's group-internal bit; then the material's two filter words against words 8-9
  // and 10-11.
  static bool ShapePassesCollisionFilter(const CastOptions& options, const ShapeEntry& entry,
                                         const BodyState& state);
  // Bounds-only casts: a body of another kind than static or rigid answers false, a
  // shaped body whether none of its shapes carries every required bit in its query
  // filter word; a range whether none of its candidates qualifies.
  static bool NoRequiredShapeInBody(const Body& body, u64 required);
  static bool NoRequiredShapeInRange(BodyState* const* candidates, u32 count, u64 required);
  // The slot's array of the list's hit family.
  template <class List>
  static auto& HitArrayOf(CastScratch& scratch, u32 scratchSlot);
  // Move the entry's hits (result r: count and first in the scratch arrays) to the end of
  // the list's per-worker array of the context's worker, nearest first (casts) or in
  // recorded order (overlaps, values), and point r at them. When that array cannot grow
  // the result keeps its hit bit with a count of 0.
  template <class List>
  void FinishCastResult(CastResult& result, const CastHitArray& hits, const IndexArray& order,
                        CastWorkerContext& context, u32 scratchSlot);
  template <class List>
  void FinishOverlapResult(CastResult& result, const OverlapHitArray& hits, const IndexArray& order,
                           CastWorkerContext& context, u32 scratchSlot);
  template <class List>
  void FinishValueResult(CastResult& result, const IndexArray& values, const IndexArray& order,
                         CastWorkerContext& context, u32 scratchSlot);

  // The broad-phase gather of a ray cast over its world: the bodies whose boxes the
  // segment from the origin over the length meets (a query box of zero size) and that
  // the cast's filter accepts, appended to the candidates. Nothing without a broad phase.
  static void GatherRayCandidates(const TypedCastEntry<CastRay>& entry, PtrArray<BodyState>& candidates);

  template <class List>
  List& ListAs() {
    return *static_cast<List*>(list);
  }

  void* list = nullptr;
  u32 listId = 0;
  std::atomic<u32> nextItem{0};
  Array<CastGatheredRange, u32> items;
  // The invocations of the last run.
  std::atomic<u32> invocations{0};
  EntryProcess process = nullptr;
};

// What one invocation of a run works with; the batch is set by every run.
struct CastWorkerContext {
  u32 worker = 0;
  CastBatch* batch = nullptr;
  CastScratch* scratch = nullptr;
  CollisionAgentMatrix* agentMatrix = nullptr;
};

// The cast state of one world slot.
struct CastList {
  CastList() = default;
  CastList(const CastList&) = delete;
  CastList& operator=(const CastList&) = delete;
  ~CastList() { Destroy(); }

  // The generation every handle made before the slot's next run carries.
  u32 NextGeneration() const { return (generation + 1) & kCastGenerationMask; }

  // Calls f with each typed list, in run order.
  template <class F>
  void ForEachList(F&& f) {
    f(rayCast);
    f(sphereCast);
    f(capsuleCast);
    f(boxCast);
    f(shapeOverlap);
    f(shapeOverlapIndex);
    f(sphereOverlap);
    f(capsuleOverlap);
    f(boxOverlap);
  }
  // Calls f with typed list id (0 to 8) and answers what it answers.
  template <class F>
  decltype(auto) WithList(u32 id, F&& f) {
    switch (id) {
      case SphereCast: return f(sphereCast);
      case CapsuleCast: return f(capsuleCast);
      case BoxCast: return f(boxCast);
      case ShapeOverlap: return f(shapeOverlap);
      case ShapeOverlapIndex: return f(shapeOverlapIndex);
      case SphereOverlap: return f(sphereOverlap);
      case CapsuleOverlap: return f(capsuleOverlap);
      case BoxOverlap: return f(boxOverlap);
      default: return f(rayCast);
    }
  }

  bool HasEntries();
  u32 EntryCount(u32 id);
  u32 ResultCount(u32 id);
  CastEntry* GetEntry(u32 id, u32 index);
  CastResult* GetResult(u32 id, u32 index);

  // An idle slot (no entry in any list) gives back every array of its lists and
  // advances its generation; every slot gives back its batches' item arrays.
  void ReleaseMemory();
  // Releases the batches' item arrays (8 first), then the lists (8 first).
  void Destroy();

  TypedCastList<CastRay, CastHit, 1> rayCast;
  TypedCastList<CastSphere, CastHit, 2> sphereCast;
  TypedCastList<CastCapsule, CastHit, 3> capsuleCast;
  TypedCastList<CastBox, CastHit, 4> boxCast;
  TypedCastList<CastPrimitive, OverlapHit, 5> shapeOverlap;
  TypedCastList<CastPrimitive, u16, 6> shapeOverlapIndex;
  TypedCastList<CastSphere, OverlapHit, 2> sphereOverlap;
  TypedCastList<CastCapsule, OverlapHit, 3> capsuleOverlap;
  TypedCastList<CastBox, OverlapHit, 4> boxOverlap;
  CastBatch batches[CastListCount];
  // Set when a listed-target cast is registered in any list; cleared by each run.
  u8 pendingListedTargets = 0;
  CastWorkerContext contexts[kCastWorkers];
  CastWorkerContext* contextPointers[kCastWorkers] = {};
  u32 generation = 0;
  // The slot's own number, written into its handles.
  u32 index = 0;
};

// The arrays the running workers share, one set per scratch slot claimed for a worker
// run, and the slots' free flags (1 free, 0 held).
struct CastScratch {
  CastScratch() {
    for (auto& flag : slotFree) flag.store(1, std::memory_order_relaxed);
  }
  CastScratch(const CastScratch&) = delete;
  CastScratch& operator=(const CastScratch&) = delete;
  ~CastScratch() { Destroy(); }

  // Gives back the five arrays of every scratch slot.
  void ReleaseMemory();
  // The order arrays, the value arrays, the overlap hit arrays, the hit arrays, then the
  // candidate arrays, slot 15 first within each set.
  void Destroy();

  PtrArray<BodyState> candidates[kCastWorkers];
  Array<CastHit, u32> hits[kCastWorkers];
  Array<OverlapHit, u32> overlapHits[kCastWorkers];
  IndexArray values[kCastWorkers];
  IndexArray order[kCastWorkers];
  // A free scratch slot (claimed), searched from the hint on; -1 when all sixteen are
  // held.
  s32 AcquireSlot();
  // Claims a slot, yielding the processor while all sixteen are held.
  u32 AcquireSlotWaiting();
  // Frees the slot and makes it the next one tried.
  void ReleaseSlot(u32 slot);

  std::atomic<u32> slotFree[kCastWorkers];
  std::atomic<u32> hint{0};
};

template <class Q, class H, u32 Kind>
CastHandle TypedCastList<Q, H, Kind>::AddEntry(CastList& slot, const CastRegistration& registration, const Q& shape) {
  const u32 mode = registration.mode;
  const u32 groupCount = registration.groupCount;
  if (entries.count >= kCastListCapacity) return 0;
  if (mode != CastMode::kWorld && mode != CastMode::kListed) return 0;
  if (groupCount != 0 && !registration.groups) return 0;
  // The first listed index has 28 bits in the candidate word.
  const u32 firstListed = listedGroups.count;
  if (firstListed > 0x0FFFFFFF || groupCount > 0x0FFFFFFF - firstListed) return 0;
  // Both arrays grow before anything changes, so that a failed growth loses nothing.
  if (entries.count == entries.capacity && !entries.Grow()) return 0;
  const u32 needed = firstListed + groupCount;
  if (needed > listedGroups.capacity) {
    const u32 doubled = listedGroups.capacity * 2;
    if (!listedGroups.SetCapacity(doubled > needed ? doubled : needed)) return 0;
  }

  const u32 form = mode == CastMode::kListed ? CastForm::kListed
                   : groupCount != 0         ? CastForm::kWorldExcluding
                                             : CastForm::kWorld;
  if (mode == CastMode::kListed) {
    RetainListedGroups(registration.groups, groupCount);
    listedTargets = 1;
  }
  const u32 index = entries.count;
  Entry& made = entries.data[index];
  std::memset(static_cast<void*>(&made), 0, sizeof(Entry));
  made.entry.broadPhase = registration.broadPhase;
  made.entry.context = registration.context;
  made.entry.listedCount = groupCount;
  made.entry.candidateWord = mode << 30 | form << 28 | (firstListed & 0x0FFFFFFF);
  made.entry.options = registration.options;
  const u32 maxHits = registration.maxHits < kCastMaxHits ? registration.maxHits : kCastMaxHits;
  made.entry.limitWord = maxHits | CastEntry::kActive;
  made.entry.userValue = 0;
  ::new (static_cast<void*>(made.shape)) Q(shape);
  for (u32 i = 0; i < groupCount; ++i) listedGroups.data[firstListed + i] = registration.groups[i];
  listedGroups.count = needed;
  entries.count = index + 1;

  const CastHandle handle = MakeCastHandle(slot.NextGeneration(), slot.index, Kind, index);
  if (mode == CastMode::kListed) slot.pendingListedTargets = 1;
  return handle;
}

}  // namespace Motion
