// The run of a typed cast list: one batch per list, its invocations on the worker pool,
// the entries handed out by an atomic counter, and the hits of each finished entry moved
// from the claimed scratch slot into the list's array of the invocation's worker. No
// lock is taken: entries by counter, scratch slots by compare-exchange, hits into
// per-worker arrays; the result of entry i is written only by the invocation that
// claimed it.
#pragma once

#include <cstring>
#include <type_traits>

#include "motion/query/castlist.h"
#include "motion/runtime/services.h"
#include "motion/world/broadphase.h"
#include "motion/runtime/workerpool.h"

namespace Motion {

namespace CastRun {

// Room for needed elements: the capacity doubled until it holds them, needed itself
// from 0. False when the array could not grow.
template <class T>
bool GrowDoubling(Array<T, u32>& array, u32 needed) {
  if (needed <= array.capacity) return true;
  u32 capacity = array.capacity;
  if (capacity == 0) {
    capacity = needed;
  } else {
    while (capacity < needed) capacity = capacity > 0x7FFFFFFFu ? needed : capacity * 2;
  }
  return array.SetCapacity(capacity);
}

// Room for needed elements: the larger of twice the capacity and needed.
template <class T>
bool GrowToAtLeast(Array<T, u32>& array, u32 needed) {
  if (needed <= array.capacity) return true;
  const u32 doubled = array.capacity > 0x7FFFFFFFu ? needed : array.capacity * 2;
  return array.SetCapacity(doubled > needed ? doubled : needed);
}

// The worker pool's task over one context.
template <class List>
void WorkerTask(void* context, s32) {
  CastBatch::Worker<List>(*static_cast<CastWorkerContext*>(context));
}

// Moves a result's hits to the end of the worker's own array (copy(destination, a, b, n)
// writing the n hits from scratch position b on to destination a on) and points the
// result there. When the array cannot hold them the result keeps its done and hit bits
// and holds no hit.
template <class T, class Copy>
void MoveHitsToWorker(Array<T, u32>& target, CastResult& result, u32 worker, Copy copy) {
  const u32 a = target.count;
  const u32 n = result.HitCount();
  const u32 b = result.firstHit;
  if (!GrowToAtLeast(target, a + n)) {
    result.state &= 0x3;
    result.firstHit = 0;
    return;
  }
  target.count = a + n;
  copy(target.data, a, b, n);
  result.state = (result.state & ~(0x1Fu << 2)) | (worker & 0x1F) << 2;
  result.firstHit = a;
}

// The n records from scratch position b on, in their recorded order.
template <class T>
void CopyInRecordedOrder(const T* source, u32 b, T* destination, u32 a, u32 n) {
  for (u32 j = 0; j < n; ++j) destination[a + j] = source[b + j];
}

}  // namespace CastRun

template <class List>
void CastBatch::Run(CastWorkerContext* const* contexts, u32 update) {
  List& typed = ListAs<List>();
  const u32 n = typed.entries.count;
  for (u32 k = 0; k < kCastWorkers; ++k) {
    typed.hits[k].count = 0;
    contexts[k]->batch = this;
  }
  invocations.store(0, std::memory_order_relaxed);

  const bool sized = CastRun::GrowDoubling(typed.results, n) && CastRun::GrowDoubling(items, n);
  if (sized) {
    typed.results.count = n;
    std::memset(static_cast<void*>(typed.results.data), 0, n * sizeof(CastResult));
    items.count = n;

    // Each broad phase of a run of active world queries begins once, on this thread,
    // before any invocation gathers from it.
    const bool refresh = (update & 0xFF) != 0;
    BroadPhaseInterface* last = nullptr;
    for (u32 i = 0; i < n; ++i) {
      const CastEntry& entry = typed.entries.data[i].entry;
      if (!entry.Active() || entry.Mode() != CastMode::kWorld || !entry.broadPhase) continue;
      if (entry.broadPhase != last) entry.broadPhase->BeginQueries(refresh);
      last = entry.broadPhase;
    }

    nextItem.store(0, std::memory_order_relaxed);
    const u32 poolThreads = g_WorkerPool && g_WorkerPool->threadCount ? g_WorkerPool->threadCount : 1;
    const u32 t = n < poolThreads ? n : poolThreads;
    void* arguments[kCastWorkers];
    for (u32 k = 0; k < kCastWorkers; ++k) arguments[k] = contexts[k];
    if (g_WorkerPool)
      g_WorkerPool->ParallelFor(t, &CastRun::WorkerTask<List>, arguments);
    else
      CastRun::WorkerTask<List>(arguments[0], 1);

    last = nullptr;
    for (u32 i = 0; i < n; ++i) {
      const CastEntry& entry = typed.entries.data[i].entry;
      if (!entry.Active() || entry.Mode() != CastMode::kWorld || !entry.broadPhase) continue;
      if (entry.broadPhase != last) entry.broadPhase->EndQueries();
      last = entry.broadPhase;
    }
    ApplyDependencies<List>();
  } else {
    // Without room for the results no cast can complete; the listed groups the dropped
    // casts held are given back.
    typed.results.count = 0;
    for (u32 i = 0; i < n; ++i) {
      const CastEntry& entry = typed.entries.data[i].entry;
      if (entry.Form() != CastForm::kListed) continue;
      for (u32 g = 0; g < entry.listedCount; ++g)
        ReleaseListedGroup(typed.listedGroups.data[entry.FirstListed() + g]);
    }
  }

  typed.entries.count = 0;
  typed.listedGroups.count = 0;
  typed.listedTargets = 0;
}

template <class List>
u32 CastBatch::Worker(CastWorkerContext& context) {
  CastBatch& batch = *context.batch;
  CastScratch& scratch = *context.scratch;
  batch.invocations.fetch_add(1, std::memory_order_relaxed);
  const u32 slot = scratch.AcquireSlotWaiting();
  scratch.candidates[slot].count = 0;
  const u32 n = batch.ListAs<List>().entries.count;
  const EntryProcess process = batch.process;
  if (n == 1) {
    if (process)
      process(batch, 0, context, slot);
    else
      batch.ProcessEntry<List>(0, context, slot);
  } else {
    for (;;) {
      const u32 i = batch.nextItem.fetch_add(1, std::memory_order_relaxed);
      if (i >= n) break;
      if (process)
        process(batch, i, context, slot);
      else
        batch.ProcessEntry<List>(i, context, slot);
    }
  }
  scratch.ReleaseSlot(slot);
  return slot;
}

template <class List>
void CastBatch::ApplyDependencies() {
  List& typed = ListAs<List>();
  const u32 n = typed.entries.count;
  for (u32 i = 0; i < n; ++i) {
    const CastEntry& entry = typed.entries.data[i].entry;
    const CastHandle dependency = entry.options.Dependency();
    if (CastHandleKind(dependency) != List::kDependencyKind) continue;
    CastResult& result = typed.results.data[i];
    if (!result.Hit()) continue;
    // An index past the results names no cast of this run.
    const u32 named = CastHandleIndex(dependency);
    if (named >= typed.results.count) continue;
    const bool dependencyHit = typed.results.data[named].Hit();
    const u32 flags = entry.options.Flags();
    if (((flags & CastOptions::kSkipIfDependencyHit) && dependencyHit) ||
        ((flags & CastOptions::kSkipIfDependencyMissed) && !dependencyHit))
      result.state &= 0x7D;
  }
}

template <class List>
void CastBatch::FinishCastResult(CastResult& result, const CastHitArray& hits, const IndexArray& order,
                                 CastWorkerContext& context, u32) {
  CastRun::MoveHitsToWorker(ListAs<List>().hits[context.worker], result, context.worker,
                            [&](CastHit* destination, u32 a, u32 b, u32 n) {
                              CopyHitsInOrder(hits.data, b, destination, a, n, order.data);
                            });
}

template <class List>
void CastBatch::FinishOverlapResult(CastResult& result, const OverlapHitArray& hits, const IndexArray&,
                                    CastWorkerContext& context, u32) {
  CastRun::MoveHitsToWorker(ListAs<List>().hits[context.worker], result, context.worker,
                            [&](OverlapHit* destination, u32 a, u32 b, u32 n) {
                              CastRun::CopyInRecordedOrder(hits.data, b, destination, a, n);
                            });
}

template <class List>
void CastBatch::FinishValueResult(CastResult& result, const IndexArray& values, const IndexArray&,
                                  CastWorkerContext& context, u32) {
  CastRun::MoveHitsToWorker(ListAs<List>().hits[context.worker], result, context.worker,
                            [&](u16* destination, u32 a, u32 b, u32 n) {
                              CastRun::CopyInRecordedOrder(values.data, b, destination, a, n);
                            });
}

}  // namespace Motion

// The per-entry steps the invocations run (ProcessEntry and the candidate walk).
#include "motion/query/castwalk.h"
