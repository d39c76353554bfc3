// The UI player's heap on the engine allocator for the UI player benchmarks: the allocate
// and free hooks, and a scope that installs them and puts the previous hooks back.
#pragma once

#include "engine/base/memory/globalservices.h"
#include "wisp/runtime/heap.h"

namespace wispbench {

inline void* BenchAllocate(u32 size, u32 alignment, Wisp::HeapOwner*, const u32*) {
  return mem::GetGlobalAllocator()->AllocateAlignedPlain(size, alignment < 8 ? 8 : alignment);
}
inline void BenchFree(void* block) { mem::GetGlobalAllocator()->FreeAligned(block); }

// Only the allocate and free hooks change; the chunk hooks stay as they were.
struct BenchHeap {
  Wisp::HostHooks saved = Wisp::g_HostHooks;
  BenchHeap() {
    Wisp::g_HostHooks.allocate = &BenchAllocate;
    Wisp::g_HostHooks.free = &BenchFree;
  }
  ~BenchHeap() { Wisp::g_HostHooks = saved; }
  BenchHeap(const BenchHeap&) = delete;
  BenchHeap& operator=(const BenchHeap&) = delete;
};

}  // namespace wispbench
