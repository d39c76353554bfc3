// The UI player's host hooks for the fuzz targets that drive it: its memory comes from the
// engine's global allocator. Set once, on the first input, after which the target's seeds go
// to the folder QEX_FUZZ_SEEDS names, when it names one.
#pragma once

#include <cstdlib>

#include "engine/base/memory/globalservices.h"
#include "wisp/runtime/heap.h"
#include "wisp/runtime/memory.h"

namespace wispfuzz {

inline void* Allocate(u32 size, u32 alignment, Wisp::HeapOwner*, const u32*) {
  return mem::GetGlobalAllocator()->AllocateAlignedPlain(size, alignment < 8 ? 8 : alignment);
}
inline void Free(void* block) { mem::GetGlobalAllocator()->FreeAligned(block); }

inline void InstallHooks(void (*writeSeeds)(const char* folder)) {
  static const bool ready = [writeSeeds] {
    Wisp::g_HostHooks.allocate = &Allocate;
    Wisp::g_HostHooks.free = &Free;
    if (const char* folder = std::getenv("QEX_FUZZ_SEEDS")) writeSeeds(folder);
    return true;
  }();
  (void)ready;
}

}  // namespace wispfuzz
