/*
 * Prepares an idle task record, frees its arrays and sorts its collected pairs, keeping the sort
 * buffer for later sorts.
 */
#include "motion/runtime/broadphasetask.h"

namespace Motion {

BroadPhaseTask::BroadPhaseTask()
    : output(&records), ready(0), node(0), depth(kIdleDepth), pushedStatic(0), pushedMoving(0) {}

BroadPhaseTask::~BroadPhaseTask() {
  staticAncestors.Free();
  movingAncestors.Free();
  records.Free();
  sortBuffer.Free();
}

bool BroadPhaseTask::SortRecords() {
  if (records.count < 2) return true;
  if (sortBuffer.capacity < records.count) {
    // A buffer of 64 entries facing 200 records grows to 256. Counting in 64 bits keeps the
    // doubling and the byte-size check from wrapping.
    u64 capacity = sortBuffer.capacity ? sortBuffer.capacity : records.count;
    while (capacity < records.count) capacity *= 2;
    if (capacity * sizeof(RadixSortRecord) > 0xFFFFFFFFu || !sortBuffer.SetCapacity(static_cast<u32>(capacity)))
      return RadixSort(records.data, records.count, nullptr);
  }
  return RadixSort(records.data, records.count, sortBuffer.data);
}

}  // namespace Motion
