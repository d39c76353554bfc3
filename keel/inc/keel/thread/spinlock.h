// Recursive spin lock: never enters the kernel except to give up the processor.
#pragma once

#include <atomic>

#include "keel/core/types.h"

namespace Keel {

class SpinLock {
 public:
  SpinLock() : _impl(&m_State) {}
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

  void Lock();
  void Unlock();
  bool TryLock();

  u32 GetOwnerThreadId() const { return _impl->_ownerThreadID.load(std::memory_order_relaxed); }
  s32 GetRecursionCount() const { return _impl->recursion; }

 private:
  struct State {
    std::atomic<s32> lock{0};
    s32 recursion = 0;
    std::atomic<u32> _ownerThreadID{0};
    std::atomic<s32> waiting{0};
  };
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
