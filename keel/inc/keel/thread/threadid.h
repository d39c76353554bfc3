// The operating system's id of the calling thread (a 32-bit number, never 0).
#pragma once

#include "keel/core/types.h"

namespace Keel {
u32 CurrentThreadId();
// Gives up the rest of the calling thread's time slice.
void YieldThread();
}  // namespace Keel
