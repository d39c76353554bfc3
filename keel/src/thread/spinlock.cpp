#include "keel/thread/spinlock.h"

#include "keel/core/assert.h"
#include "keel/core/system.h"
#include "keel/thread/raceannotations.h"
#include "keel/thread/threadid.h"

namespace Keel {

void SpinLock::Lock() {
  KEEL_RACE_ATOMIC(_impl, sizeof(State));
  const u32 self = CurrentThreadId();
  if (_impl->_ownerThreadID.load(std::memory_order_relaxed) == self) {
    ++_impl->recursion;
    return;
  }
  s32 expected = 0;
  if (_impl->lock.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
    _impl->_ownerThreadID.store(self, std::memory_order_relaxed);
    _impl->recursion = 1;
    KEEL_RACE_HAPPENS_AFTER(_impl);
    return;
  }
  _impl->waiting.fetch_add(1, std::memory_order_relaxed);
  const bool singleProcessor = GetSystemInfo().processorCount <= 1;
  for (;;) {
    expected = 0;
    if (_impl->lock.compare_exchange_weak(expected, 1, std::memory_order_acquire)) break;
    if (singleProcessor || _impl->waiting.load(std::memory_order_relaxed) > 1) YieldThread();
  }
  _impl->_ownerThreadID.store(CurrentThreadId(), std::memory_order_relaxed);
  _impl->recursion = 1;
  _impl->waiting.fetch_sub(1, std::memory_order_relaxed);
  KEEL_RACE_HAPPENS_AFTER(_impl);
}

void SpinLock::Unlock() {
  const u32 currentThreadId = CurrentThreadId();
  if (_impl->_ownerThreadID.load(std::memory_order_relaxed) != currentThreadId) {
    AssertFailed("_impl->_ownerThreadID == currentThreadId", "", "src\\thread\\ms\\spinlock", __LINE__);
    return;
  }
  if (--_impl->recursion == 0) {
    KEEL_RACE_HAPPENS_BEFORE(_impl);
    _impl->_ownerThreadID.store(0, std::memory_order_relaxed);
    _impl->lock.store(0, std::memory_order_release);
  }
}

bool SpinLock::TryLock() {
  KEEL_RACE_ATOMIC(_impl, sizeof(State));
  const u32 self = CurrentThreadId();
  if (_impl->_ownerThreadID.load(std::memory_order_relaxed) == self) {
    ++_impl->recursion;
    return true;
  }
  s32 expected = 0;
  if (_impl->lock.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
    _impl->_ownerThreadID.store(self, std::memory_order_relaxed);
    _impl->recursion = 1;
    KEEL_RACE_HAPPENS_AFTER(_impl);
    return true;
  }
  return false;
}

}  // namespace Keel
