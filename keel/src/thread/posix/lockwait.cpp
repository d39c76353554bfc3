// The kernel side of the lock word: a private futex on the word itself.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "keel/thread/lockword.h"

namespace Keel::detail {

static_assert(sizeof(std::atomic<s32>) == sizeof(s32), "the futex is the word itself");

void WaitWhileEqual(std::atomic<s32>& word, s32 value) {
  ::syscall(SYS_futex, reinterpret_cast<s32*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void WakeOneWaiter(std::atomic<s32>& word) {
  ::syscall(SYS_futex, reinterpret_cast<s32*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace Keel::detail
