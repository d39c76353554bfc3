// Recursive spin lock for short sections. Taking a free lock and giving it back
// are inline (one compare-exchange, one store, and the thread-id load that the
// recursion test needs); a waiter spins with pauses, then sleeps in the kernel
// until the owner lets go. Any thread may take it.
#pragma once

#include <atomic>

#include "keel/core/types.h"
#include "keel/thread/lockword.h"
#include "keel/thread/raceannotations.h"
#include "keel/thread/threadid.h"

namespace Keel {

class SpinLock {
 public:
  // Rough number of pauses a waiter spins before it sleeps.
  static constexpr u32 kSpinCount = 512;

  SpinLock() : _impl(&m_State) {}
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

  // Blocks until the calling thread owns the lock; recursive.
  void Lock() {
    KEEL_RACE_ATOMIC(_impl, sizeof(State));
    const u32 self = CurrentThreadId();
    if (_impl->_ownerThreadID.load(std::memory_order_relaxed) == self) {
      ++_impl->recursion;
      return;
    }
    if (!_impl->lock.TryAcquire(self)) LockContended(self);
    _impl->_ownerThreadID.store(self, std::memory_order_relaxed);
    _impl->recursion = 1;
    KEEL_RACE_HAPPENS_AFTER(_impl);
  }
  // Gives up one level of ownership; reported and ignored when the caller does not own it.
  void Unlock() {
    if (_impl->_ownerThreadID.load(std::memory_order_relaxed) != CurrentThreadId()) {
      ReportForeignUnlock();
      return;
    }
    if (--_impl->recursion == 0) {
      KEEL_RACE_HAPPENS_BEFORE(_impl);
      _impl->_ownerThreadID.store(0, std::memory_order_relaxed);
      _impl->lock.Release();
    }
  }
  // Takes the lock when it is free or already the caller's; never waits.
  bool TryLock() {
    KEEL_RACE_ATOMIC(_impl, sizeof(State));
    const u32 self = CurrentThreadId();
    if (_impl->_ownerThreadID.load(std::memory_order_relaxed) == self) {
      ++_impl->recursion;
      return true;
    }
    if (!_impl->lock.TryAcquire(self)) return false;
    _impl->_ownerThreadID.store(self, std::memory_order_relaxed);
    _impl->recursion = 1;
    KEEL_RACE_HAPPENS_AFTER(_impl);
    return true;
  }

  u32 GetOwnerThreadId() const { return _impl->_ownerThreadID.load(std::memory_order_relaxed); }
  s32 GetRecursionCount() const { return _impl->recursion; }
  // Threads spinning or sleeping for the lock now.
  s32 GetWaitingCount() const { return _impl->waiting.load(std::memory_order_relaxed); }

 private:
  struct State {
    LockWord lock;
    s32 recursion = 0;
    std::atomic<u32> _ownerThreadID{0};
    std::atomic<s32> waiting{0};
  };
  void LockContended(u32 self);
  static void ReportForeignUnlock();

  State* _impl;
  State m_State;
};

// Scope guard for any lock with Lock/Unlock.
template <class L>
class ScopedLock {
 public:
  explicit ScopedLock(L& l) : m_Lock(l) { m_Lock.Lock(); }
  ~ScopedLock() { m_Lock.Unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  L& m_Lock;
};

}  // namespace Keel
