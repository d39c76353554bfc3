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

// Whether the process's leak checker reads memory it is given for pointers to its blocks (an
// AddressSanitizer build). Arena objects may hold the only pointer to a C heap block, so the
// arena shows the checker its pages, once, before the check at exit: the committed pages
// that were ever written (AddLeakCheckRoots), not the whole window, whose committed but
// untouched pages would each cost a page fault and a scan.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kLeakCheckReadsRoots = true;
#else
inline constexpr bool kLeakCheckReadsRoots = false;
#endif
// Shows the leak checker the pages that hold data among the committed ones: pageCount pages
// from base, committed where their bit is set.
void AddLeakCheckRoots(void* base, const u64* committed, u32 pageCount);

}  // namespace Keel::Os
