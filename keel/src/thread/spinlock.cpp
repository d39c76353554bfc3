#include "keel/thread/spinlock.h"

#include "keel/core/assert.h"
#include "keel/core/system.h"

namespace Keel {

void SpinLock::LockContended(u32 self) {
  _impl->waiting.fetch_add(1, std::memory_order_relaxed);
  // On one processor the owner cannot run while a waiter spins: sleep at once.
  _impl->lock.AcquireContended(self, GetSystemInfo().processorCount <= 1 ? 0 : kSpinCount);
  _impl->waiting.fetch_sub(1, std::memory_order_relaxed);
}

void SpinLock::ReportForeignUnlock() {
  AssertFailed("_impl->_ownerThreadID == currentThreadId", "", "src\\thread\\ms\\spinlock", __LINE__);
}

}  // namespace Keel
