/*
 * Stores the calling thread's kernel id in a per-thread variable that starts at 0, and yields the
 * processor.
 */
#include "keel/thread/threadid.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Keel {

namespace detail {

__thread u32 t_CurrentThreadId = 0;

u32 FetchCurrentThreadId() {
  t_CurrentThreadId = static_cast<u32>(::syscall(SYS_gettid));
  return t_CurrentThreadId;
}

}  // namespace detail

void YieldThread() { ::sched_yield(); }

}  // namespace Keel
