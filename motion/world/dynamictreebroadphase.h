// The broad phase every world uses: the split tree of BroadPhase with its refit and
// pair search spread over the library's worker pool. The refit hands the subtrees two
// levels below the root to up to four jobs (moves out of a subtree wait until all jobs
// ended); the pair search hands nodes at depths 1, 2 and 4 to tasks (at most 23 of the
// 24 task contexts) that up to 16 jobs claim, each task sorting its own pairs, and the
// calling thread merges the sorted lists. Waiting jobs spin in slices of 1e-4 seconds on
// the library's tick counter (Keel::SetTickSource replaces it) and yield between slices.
#pragma once

#include <atomic>

#include "motion/world/broadphase.h"

namespace Motion {

class DynamicTreeBroadPhase final : public BroadPhase {
 public:
  static constexpr u32 kTaskContexts = 24;
  static constexpr u32 kMaxPairJobs = 16;
  static constexpr u32 kMaxRefitJobs = 4;
  static constexpr u32 kSplitLevelCount = 4;

  struct DeferredMove {
    s32 proxy;
    s32 node;
  };
  struct JobArgument {
    DynamicTreeBroadPhase* broadPhase;
    u32 index;
  };

  explicit DynamicTreeBroadPhase(const char* name);
  ~DynamicTreeBroadPhase() override;

  Keel::CriticalSection moveLock;
  JobArgument jobArguments[kMaxPairJobs];
  void* jobArgumentPointers[kMaxPairJobs];
  Array<s32, u32> refitSubtrees;
  std::atomic<u32> refitCursor{0};
  Array<DeferredMove, u32> deferredMoves;
  s32 splitLevels[kSplitLevelCount] = {1, 2, 4, 0};
  BroadPhaseTask tasks[kTaskContexts];
  std::atomic<u32> queuedTasks{0};
  std::atomic<u32> completedTasks{0};
  std::atomic<u32> nextTask{0};
  std::atomic<u32> splittingTasks{0};

 protected:
  void RefitTree() override;
  void QueueRefitSubtree(s32 node) override;
  void MoveProxy(s32 proxy, s32 node, bool deferred) override;
  void FindPairs() override;
  void FinishPairs() override;
  void SpawnTask(BroadPhaseTask& from, s32 node, s32 depth, u32 pushedStatic, u32 pushedMoving) override;

 private:
  static void RefitJob(void* argument, s32 onCallingThread);
  static void PairJob(void* argument, s32 onCallingThread);
  void RunPairTasks();
  // Spins one slice of 1e-4 seconds, then yields the processor.
  static void WaitSlice();
};

}  // namespace Motion
