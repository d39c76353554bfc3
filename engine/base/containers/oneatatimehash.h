// The one-at-a-time hash: per byte h += byte, h += h << 10, h ^= h >> 6; then h += h << 3,
// h ^= h >> 11, h += h << 15 (32-bit arithmetic, starting at 0). The graphics device's state
// and shader tables and the pair-keyed hash maps home their keys with it.
#pragma once

#include "keel/core/types.h"

// Over `size` bytes in memory order.
u32 OneAtATimeHash(const void* bytes, u32 size);
// Over the eight bytes of two words: those of a from low to high, then those of b.
u32 OneAtATimeHash64(u32 a, u32 b);
