/*
 * Sets up a pass context's identity matrices and manages the table of target sets it owns.
 */
#include "engine/grd/grd_passcontext.h"

#include <cstring>

#include "engine/base/memory/allocator.h"

GRD_PassContext::GRD_PassContext() {
  matrixA.SetIdentity();
  cameraMatrix.SetIdentity();
  matrixE.SetIdentity();
}

GRD_TargetSet* GRD_PassContext::AllocStateBlocks(u32 count) {
  // The old table goes first, so a zero count or a failed allocation leaves no table and a count
  // of 0.
  FreeStateBlocks();
  if (count == 0) return nullptr;
  void* table = mem::AllocatorAlloc(count * static_cast<u32>(sizeof(GRD_TargetSet)), 16);
  if (!table) return nullptr;
  std::memset(table, 0, count * sizeof(GRD_TargetSet));
  stateBlocks = static_cast<GRD_TargetSet*>(table);
  stateBlockCount = count;
  return stateBlocks;
}

void GRD_PassContext::FreeStateBlocks() {
  if (stateBlocks) mem::AllocatorFree(stateBlocks);
  stateBlocks = nullptr;
  stateBlockCount = 0;
}
