/*
 * Runs the refit and the pair search of the broad phase tree as pool jobs that claim work through
 * atomic counters. RefitTree collects subtrees, lets the jobs refit them and applies the moves
 * they deferred once the jobs are done. FindPairs walks the tree from the root as task 0;
 * SpawnTask turns nodes into further tasks, which RunPairTasks claims while running tasks may
 * still add more. Each task collects pairs in its own list, so the lists need no lock, and
 * FinishPairs, which must follow FindPairs, merges them in key order.
 */
#include "motion/world/dynamictreebroadphase.h"

#include <cstring>

#include "keel/core/time.h"
#include "keel/thread/threadid.h"
#include "motion/runtime/services.h"
#include "motion/runtime/tempbuffer.h"
#include "motion/runtime/workerpool.h"

namespace Motion {

namespace {

constexpr s32 kTreeRoot = 1;
// Stands for a split depth out of reach, and as a task's depth it marks a context with nothing to
// walk.
constexpr s32 kNoSplit = 0x7FFFFFFF;
// Tasks above this depth may spawn others and index splitLevels, which has one entry for each
// depth from 0 to 3.
constexpr s32 kSplittingDepth = 4;

u32 Smaller(u32 a, u32 b) { return a < b ? a : b; }

// At least 1, so a job count derived from it does not drop to zero without a pool.
u32 PoolThreads() { return g_WorkerPool && g_WorkerPool->threadCount ? g_WorkerPool->threadCount : 1; }

// Runs count jobs on the worker pool (on the calling thread when there is none).
void RunJobs(u32 count, WorkerTask task, void* const* arguments) {
  if (g_WorkerPool) {
    g_WorkerPool->Run(count, task, arguments);
    return;
  }
  for (u32 i = 0; i < count; ++i) task(arguments[i], 1);
}

bool CopyList(Array<s32, u32>& to, const Array<s32, u32>& from) {
  if (to.capacity < from.count && !to.SetCapacity(from.count)) return false;
  if (from.count) std::memcpy(to.data, from.data, from.count * sizeof(s32));
  to.count = from.count;
  return true;
}

}  // namespace

DynamicTreeBroadPhase::DynamicTreeBroadPhase(const char* name) : BroadPhase(name) {
  moveLock.Init();
  for (u32 i = 0; i < kMaxPairJobs; ++i) {
    // The arguments hold this object's address and the pointers lead into its own array, so the
    // object must stay where it was built.
    jobArguments[i] = JobArgument{this, i};
    jobArgumentPointers[i] = &jobArguments[i];
  }
  refitSubtrees.SetCapacity(4);
  deferredMoves.SetCapacity(32);
}

DynamicTreeBroadPhase::~DynamicTreeBroadPhase() {
  refitSubtrees.Free();
  deferredMoves.Free();
  moveLock.Destroy();
}

void DynamicTreeBroadPhase::WaitSlice() {
  // A ten-thousandth of a second: at 10,000,000 ticks per second the slice is 1000 ticks. Below
  // 10,000 ticks per second it is 0 and the wait is just the yield.
  const u64 slice = Keel::GetTickFrequency() / 10000;
  const u64 start = Keel::GetTicks();
  while (Keel::GetTicks() - start < slice) {
  }
  Keel::YieldThread();
}

// ---------------------------------------------------------------- refit

void DynamicTreeBroadPhase::QueueRefitSubtree(s32 node) { refitSubtrees.Append(node); }

void DynamicTreeBroadPhase::MoveProxy(s32 proxy, s32 node, bool deferred) {
  if (!deferred) {
    MoveProxyNow(proxy, node);
    return;
  }
  // Several refit jobs may defer moves at once, so the shared list is appended to under the lock.
  // The direct path above takes none.
  moveLock.Enter();
  deferredMoves.Append(DeferredMove{proxy, node});
  moveLock.Leave();
}

void DynamicTreeBroadPhase::RefitJob(void* argument, s32) {
  DynamicTreeBroadPhase& self = *static_cast<JobArgument*>(argument)->broadPhase;
  for (;;) {
    // Relaxed order is enough: the counter only has to give each index to one job.
    const u32 k = self.refitCursor.fetch_add(1, std::memory_order_relaxed);
    if (k >= self.refitSubtrees.count) return;
    const s32 subtree = self.refitSubtrees[k];
    self.RefitNode(subtree, subtree, 0x7FFFFFFF);
  }
}

void DynamicTreeBroadPhase::RefitTree() {
  // Both lists are appended to during the refit, so leftovers of an earlier one would be handled
  // again.
  refitSubtrees.count = 0;
  deferredMoves.count = 0;
  RefitNode(kTreeRoot, kTreeRoot, 2);
  if (refitSubtrees.count) {
    refitCursor.store(0, std::memory_order_relaxed);
    RunJobs(Smaller(PoolThreads(), kMaxRefitJobs), &RefitJob, jobArgumentPointers);
  }
  // Moves reach across subtrees, so they wait until no job is walking the tree.
  for (u32 i = 0; i < deferredMoves.count; ++i) MoveProxyNow(deferredMoves[i].proxy, deferredMoves[i].node);
  deferredMoves.count = 0;
}

// ---------------------------------------------------------------- pair search

void DynamicTreeBroadPhase::SpawnTask(BroadPhaseTask& from, s32 node, s32 depth, u32 pushedStatic, u32 pushedMoving) {
  // Reserves a context by compare and exchange rather than a plain add, so the counter cannot pass
  // kTaskContexts; a failed exchange reloads k and the limit is tested again.
  u32 k = queuedTasks.load(std::memory_order_relaxed);
  do {
    if (k >= kTaskContexts) {
      // Every context is taken: the node is walked here, without further splitting.
      TraverseNode(from, node, depth, kNoSplit, pushedStatic, pushedMoving);
      return;
    }
  } while (!queuedTasks.compare_exchange_weak(k, k + 1, std::memory_order_acq_rel));
  BroadPhaseTask& task = tasks[k];
  task.staticAncestors.restore.count = 0;
  task.movingAncestors.restore.count = 0;
  task.records.count = 0;
  task.output = &task.records;
  task.node = node;
  task.pushedStatic = pushedStatic;
  task.pushedMoving = pushedMoving;
  // The task gets its own copy of the ancestor lists, as it runs apart from the walk that spawned
  // it.
  if (CopyList(task.staticAncestors.proxies, from.staticAncestors.proxies) &&
      CopyList(task.movingAncestors.proxies, from.movingAncestors.proxies)) {
    task.depth = depth;
    // Counted before the task is published and while a spawning job's own task is still counted,
    // so the counter cannot touch zero between parent and child.
    if (depth < kSplittingDepth) splittingTasks.fetch_add(1, std::memory_order_acq_rel);
  } else {
    // The context could not take the lists: the node is walked here, and the context
    // holds nothing.
    TraverseNode(from, node, depth, kNoSplit, pushedStatic, pushedMoving);
    // The slot is already reserved and some job will wait for it, so it must still be published,
    // marked as empty.
    task.depth = kNoSplit;
  }
  // Pairs with the acquire load in RunPairTasks: a job that sees 1 also sees every field written
  // above.
  std::atomic_ref<u8>(task.ready).store(1, std::memory_order_release);
}

void DynamicTreeBroadPhase::PairJob(void* argument, s32) {
  static_cast<JobArgument*>(argument)->broadPhase->RunPairTasks();
}

void DynamicTreeBroadPhase::RunPairTasks() {
  for (;;) {
    // The slot may be claimed before any task was queued in it; the loop below waits for one to
    // arrive.
    const u32 k = nextTask.fetch_add(1, std::memory_order_acq_rel);
    while (k >= queuedTasks.load(std::memory_order_acquire)) {
      // The splitting count is read first: at zero no task can queue more, so the second look at
      // queuedTasks is final. This also ends jobs whose k lies past the last context, before
      // tasks[k] is touched.
      if (splittingTasks.load(std::memory_order_acquire) == 0 && k >= queuedTasks.load(std::memory_order_acquire))
        return;
      WaitSlice();
    }
    BroadPhaseTask& task = tasks[k];
    while (!std::atomic_ref<u8>(task.ready).load(std::memory_order_acquire)) WaitSlice();
    const s32 depth = task.depth;
    if (depth != kNoSplit) {
      // With splitLevels 1, 2, 4, a task at depth 1 splits at depth 2 and one at depth 2 splits at
      // depth 4; tasks at depth 4 split no further.
      TraverseNode(task, task.node, depth, depth < kSplittingDepth ? splitLevels[depth] : kNoSplit, task.pushedStatic,
                   task.pushedMoving);
      task.SortRecords();
    }
    completedTasks.fetch_add(1, std::memory_order_acq_rel);
    // Lowered only after the walk, when everything this task could spawn is queued; earlier, idle
    // jobs could leave too soon.
    if (depth < kSplittingDepth) splittingTasks.fetch_sub(1, std::memory_order_acq_rel);
    // Cleared for the next search, where a stale 1 would let a job read the context before it is
    // filled.
    std::atomic_ref<u8>(task.ready).store(0, std::memory_order_release);
  }
}

void DynamicTreeBroadPhase::FindPairs() {
  // The counters start at 1 because context 0 is the root task, walked here before the jobs start;
  // that is also why it is not counted as splitting.
  queuedTasks.store(1, std::memory_order_relaxed);
  completedTasks.store(1, std::memory_order_relaxed);
  nextTask.store(1, std::memory_order_relaxed);
  splittingTasks.store(0, std::memory_order_relaxed);
  m_Current->count = 0;
  BroadPhaseTask& root = tasks[0];
  root.staticAncestors.proxies.count = root.staticAncestors.restore.count = 0;
  root.movingAncestors.proxies.count = root.movingAncestors.restore.count = 0;
  root.records.count = 0;
  root.output = &root.records;
  root.node = kTreeRoot;
  root.depth = 0;
  root.pushedStatic = root.pushedMoving = 0;
  TraverseNode(root, kTreeRoot, 0, splitLevels[0], 0, 0);
  root.SortRecords();
  // Small trees get few jobs: 35 nodes allow 35 / 10 + 1 = 4, however many threads there are.
  const u32 jobs = Smaller(Smaller(PoolThreads(), kTaskContexts), Smaller(kMaxPairJobs, nodes.count / 10 + 1));
  RunJobs(jobs, &PairJob, jobArgumentPointers);
}

void DynamicTreeBroadPhase::FinishPairs() {
  struct Cursor {
    u32 task;
    u32 position;
    u64 key;
  };
  const u32 queued = Smaller(queuedTasks.load(std::memory_order_acquire), kTaskContexts);
  Cursor cursors[kTaskContexts];
  u32 live = 0;
  u32 total = 0;
  for (u32 t = 0; t < queued; ++t) {
    const Array<RadixSortRecord, u32>& records = tasks[t].records;
    // Empty lists get no cursor, so each live cursor has a valid key.
    if (!records.count) continue;
    cursors[live++] = Cursor{t, 0, records[0].key};
    total += records.count;
  }
  TempBuffer merged(total * static_cast<u32>(sizeof(RadixSortRecord)));
  auto* out = static_cast<RadixSortRecord*>(merged.Payload());
  // Without the buffer the step ends with no current pairs.
  if (!out) {
    m_Current->count = 0;
    return;
  }
  u32 written = 0;
  while (live) {
    u32 best = 0;
    // Takes the smallest head key each time: lists 2, 9 and 4 come out as 2, 4, 9, and equal keys
    // from different tasks end up side by side. A used-up list is replaced by the last live
    // cursor.
    for (u32 c = 1; c < live; ++c)
      if (cursors[c].key < cursors[best].key) best = c;
    Cursor& cursor = cursors[best];
    const Array<RadixSortRecord, u32>& records = tasks[cursor.task].records;
    out[written++] = records[cursor.position++];
    if (cursor.position < records.count)
      cursor.key = records[cursor.position].key;
    else
      cursors[best] = cursors[--live];
  }
  FillCurrentPairs(out, written);
}

}  // namespace Motion
