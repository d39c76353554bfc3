// The reader-writer spin lock that guards the navigation-mesh manager and everything
// reached through it: readers for queries, writers for changes. Four 32-bit words changed
// only by atomic operations; waiting threads yield their time slice and retry, with no
// time-out. The thread holding the write lock may take further write and read holds
// (counted in the recursion); a reader may not upgrade to the write lock (it would wait
// for its own read hold forever). Writers have no priority: one waiting for the readers
// to drain reopens the gate between attempts. Not released by thread exit.
#pragma once

#include <atomic>

#include "keel/core/types.h"

namespace Tovar {

class RWSpinLock {
 public:
  RWSpinLock() = default;
  RWSpinLock(const RWSpinLock&) = delete;
  RWSpinLock& operator=(const RWSpinLock&) = delete;

  // Any thread; waits while a writer of another thread holds the lock.
  void ReadLock();
  // Only by the thread that took the read hold.
  void ReadUnlock();
  // Any thread; waits until no other thread holds the lock for reading or writing.
  void WriteLock();
  // Only by the writer; the lock is free after its last hold goes.
  void WriteUnlock();

  // The words, for tests and diagnostics.
  s32 GetReaders() const { return m_Readers.load(); }
  s32 GetRecursion() const { return m_Recursion.load(); }
  s32 GetOwner() const { return m_Owner.load(); }
  bool IsGateOpen() const { return m_Gate.load() != 0; }

 private:
  bool OwnedByCaller() const;

  std::atomic<s32> m_Readers{0};    // read holds of threads that do not own the write lock
  std::atomic<s32> m_Gate{1};       // 1 open; 0 closed by a writer that has or is taking the lock
  std::atomic<s32> m_Recursion{0};  // holds (write and read) of the owning writer
  std::atomic<s32> m_Owner{-1};     // the writer's thread id, -1 none
};
static_assert(sizeof(RWSpinLock) == 16);

// Holds a read lock for its scope (also when an exception passes).
class ReadLockGuard {
 public:
  explicit ReadLockGuard(RWSpinLock& lock) : m_Lock(&lock) { m_Lock->ReadLock(); }
  ~ReadLockGuard() { m_Lock->ReadUnlock(); }
  ReadLockGuard(const ReadLockGuard&) = delete;
  ReadLockGuard& operator=(const ReadLockGuard&) = delete;

 private:
  RWSpinLock* m_Lock;
};

// Holds one write-lock hold for its scope (also when an exception passes).
class WriteLockGuard {
 public:
  explicit WriteLockGuard(RWSpinLock& lock) : m_Lock(&lock) { m_Lock->WriteLock(); }
  ~WriteLockGuard() { m_Lock->WriteUnlock(); }
  WriteLockGuard(const WriteLockGuard&) = delete;
  WriteLockGuard& operator=(const WriteLockGuard&) = delete;

 private:
  RWSpinLock* m_Lock;
};

}  // namespace Tovar
