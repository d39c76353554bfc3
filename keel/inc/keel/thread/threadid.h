// The operating system's id of the calling thread (a 32-bit number, never 0).
#pragma once

#include "keel/core/types.h"

namespace Keel {

namespace detail {
// The calling thread's id once it was asked for (0 before); one thread-local load.
extern __thread u32 t_CurrentThreadId;
u32 FetchCurrentThreadId();
}  // namespace detail

inline u32 CurrentThreadId() {
  const u32 id = detail::t_CurrentThreadId;
  return __builtin_expect(id != 0, 1) ? id : detail::FetchCurrentThreadId();
}

// Gives up the rest of the calling thread's time slice.
void YieldThread();

}  // namespace Keel
