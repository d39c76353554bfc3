// The operating system's virtual memory, as the arena needs it.
#pragma once

#include "keel/core/types.h"

namespace Keel::Os {

// Reserves size bytes aligned to alignment, inaccessible. Null on failure.
void* ReserveAligned(u64 size, u64 alignment);
// Makes pages readable and writable (contents kept when already committed).
bool CommitPages(void* address, uptr size);
// Drops the pages' contents and makes them inaccessible again.
bool DecommitPages(void* address, uptr size);
u32 SystemPageSize();

}  // namespace Keel::Os
