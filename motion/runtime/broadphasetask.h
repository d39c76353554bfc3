// The task record of the broad phase's parallel pair search: one per task context. A
// task walks the tree below one node with the ancestor lists it was handed, collects the
// pairs it finds in its own record array and sorts them there by key.
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/arrays.h"
#include "motion/runtime/radixsort.h"

namespace Motion {

// An entry taken out of an ancestor list while a node prunes it: the proxy and the
// position it held, so that the list can be put back as it was.
struct BroadPhaseRestoreEntry {
  s32 proxy;
  u32 position;
};

// The bodies above a node that may still overlap bodies below it: proxy indices, and
// the restore stack of the entries pruned on the way down.
struct BroadPhaseAncestorList {
  Array<s32, u32> proxies;
  Array<BroadPhaseRestoreEntry, u32> restore;

  void Free() {
    proxies.Free();
    restore.Free();
  }
};

struct BroadPhaseTask {
  static constexpr s32 kIdleDepth = 0x7FFFFFFF;

  // Empty lists and arrays, the output pointing to the task's own records, not ready,
  // node 0, depth kIdleDepth (idle), nothing pushed.
  BroadPhaseTask();
  ~BroadPhaseTask();
  BroadPhaseTask(const BroadPhaseTask&) = delete;
  BroadPhaseTask& operator=(const BroadPhaseTask&) = delete;

  // Sorts the records by key when there are two or more, through the sort buffer grown
  // to the record count (exactly the count when it has no storage, else doubled until it
  // holds them). When the buffer cannot grow the sort takes a temporary array of its own.
  // False, with the records unsorted, when no temporary array could be had.
  bool SortRecords();

  BroadPhaseAncestorList staticAncestors;
  BroadPhaseAncestorList movingAncestors;
  Array<RadixSortRecord, u32>* output;
  u8 ready;
  s32 node;
  s32 depth;
  u32 pushedStatic;
  u32 pushedMoving;
  Array<RadixSortRecord, u32> records;
  Array<RadixSortRecord, u32> sortBuffer;
};

}  // namespace Motion
