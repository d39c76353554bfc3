// The kernel side of the lock word: a private futex on the word itself, and the
// process-wide barrier of membarrier(2).
#include <linux/futex.h>
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "keel/thread/lockword.h"

namespace Keel::detail {

static_assert(sizeof(std::atomic<s32>) == sizeof(s32), "the futex is the word itself");

bool HasProcessWideBarrier() {
  static const bool registered =
      ::syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
  return registered;
}

bool ProcessWideBarrier() {
  return HasProcessWideBarrier() && ::syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0;
}

void WaitWhileEqual(std::atomic<s32>& word, s32 value, bool bounded) {
  timespec limit{0, 1000000};
  ::syscall(SYS_futex, reinterpret_cast<s32*>(&word), FUTEX_WAIT_PRIVATE, value, bounded ? &limit : nullptr,
            nullptr, 0);
}

void WakeOneWaiter(std::atomic<s32>& word) {
  ::syscall(SYS_futex, reinterpret_cast<s32*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace Keel::detail
