// The engine's plain allocation entry points (the callbacks handed to libraries).
#pragma once

#include "keel/core/types.h"

namespace mem {

void* AllocatorAlloc(u32 size, u32 alignment, u32 category = 0, u32 word = 0, const char* file = "Unknown file",
                     s32 line = 0);
void AllocatorFree(void* block, ...);
void* AllocatorRealloc(void* block, u32 size, u32 alignment);

}  // namespace mem
