#include "keel/thread/threadid.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Keel {

u32 CurrentThreadId() {
  static thread_local u32 id = static_cast<u32>(::syscall(SYS_gettid));
  return id;
}

void YieldThread() { ::sched_yield(); }

}  // namespace Keel
