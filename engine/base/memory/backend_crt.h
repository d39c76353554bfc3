// The plain heap behind the engine's diagnostic back ends and the allocator's
// own regions: malloc, realloc, free and the block-size query, with aligned
// variants that keep the underlying block's reference below the aligned block.
// One process-wide heap in the engine arena, with its own lock.
#pragma once

#include "keel/core/types.h"

namespace mem::crt {

// size 0 gives a block of the smallest size; null when memory runs out.
void* Malloc(u32 size);
// A null block allocates; size 0 frees and answers null; on failure the old block stays.
void* Realloc(void* block, u32 size);
void Free(void* block);
// Usable bytes of a block (0 for null).
u32 Msize(void* block);

// Alignment: a power of two (smaller ones become 4); anything else answers null.
void* AlignedMalloc(u32 size, u32 alignment);
void* AlignedRealloc(void* block, u32 size, u32 alignment);
void AlignedFree(void* block);
// Usable bytes from the aligned address to the end of the underlying block.
u32 AlignedMsize(void* block);

}  // namespace mem::crt
