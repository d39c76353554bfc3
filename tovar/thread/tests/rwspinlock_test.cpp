/*
 * Checks a lock that lets many threads read or one thread write, through its guards, its direct
 * calls and its counters. The first test stays on one thread and follows the counters through
 * nested holds. The next two make a second thread wait behind two holds and release them one at a
 * time. The last runs writers and readers together over plain data that only the lock protects.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tovar/thread/rwspinlock.h"

namespace {

using Tovar::ReadLockGuard;
using Tovar::RWSpinLock;
using Tovar::WriteLockGuard;

bool IsFree(const RWSpinLock& lock) {
  return lock.GetReaders() == 0 && lock.IsGateOpen() && lock.GetRecursion() == 0 && lock.GetOwner() == -1;
}

// Spins until the condition holds (the other thread got as far as it can).
template <class Condition>
void WaitFor(Condition condition) {
  while (!condition()) std::this_thread::yield();
}

TEST(RWSpinLock, TheWriterReentersForReadingAndWriting) {
  RWSpinLock lock;
  ASSERT_TRUE(IsFree(lock));
  {
    WriteLockGuard write(lock);
    EXPECT_EQ(lock.GetRecursion(), 1);
    EXPECT_FALSE(lock.IsGateOpen());
    {
      ReadLockGuard read(lock);  // the writer reads under its own lock
      // A read taken under the write hold raises the recursion count and leaves the reader count
      // at 0, so the count goes 1, 2, 1, 2, 1 and then 0.
      EXPECT_EQ(lock.GetRecursion(), 2);
      EXPECT_EQ(lock.GetReaders(), 0);
    }
    EXPECT_EQ(lock.GetRecursion(), 1);
    {
      WriteLockGuard again(lock);
      EXPECT_EQ(lock.GetRecursion(), 2);
    }
    EXPECT_EQ(lock.GetRecursion(), 1);
    EXPECT_FALSE(IsFree(lock));  // free only after the last write hold
  }
  EXPECT_TRUE(IsFree(lock));
  // Nested read holds of one reader count in readers.
  {
    ReadLockGuard a(lock);
    ReadLockGuard b(lock);
    EXPECT_EQ(lock.GetReaders(), 2);
    EXPECT_EQ(lock.GetRecursion(), 0);
  }
  EXPECT_TRUE(IsFree(lock));
}

TEST(RWSpinLock, AReaderWaitsForTheWritersLastUnlock) {
  RWSpinLock lock;
  std::atomic<bool> started{false}, reading{false};
  lock.WriteLock();
  lock.WriteLock();
  std::thread reader([&] {
    started = true;
    ReadLockGuard read(lock);
    reading = true;
  });
  // The flag is set before the reader tries the lock, so it shows only that the thread runs; the
  // yields further down give it time to reach the lock.
  WaitFor([&] { return started.load(); });
  lock.WriteUnlock();
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  EXPECT_FALSE(reading);
  lock.WriteUnlock();
  reader.join();
  EXPECT_TRUE(reading);
  EXPECT_TRUE(IsFree(lock));
}

TEST(RWSpinLock, AWaitingWriterTakesTheLockWhenTheReadersAreGone) {
  RWSpinLock lock;
  std::atomic<bool> started{false}, writing{false};
  lock.ReadLock();
  lock.ReadLock();
  std::thread writer([&] {
    started = true;
    WriteLockGuard write(lock);
    writing = true;
  });
  WaitFor([&] { return started.load(); });
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  EXPECT_FALSE(writing);
  lock.ReadUnlock();
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  // Two read holds came from this thread, so one release leaves one, and the writer must still
  // wait.
  EXPECT_FALSE(writing);
  lock.ReadUnlock();
  writer.join();
  EXPECT_TRUE(writing);
  EXPECT_TRUE(IsFree(lock));
}

TEST(RWSpinLock, ReadersAndWritersKeepASharedRecordConsistent) {
  RWSpinLock lock;
  // Two plain words a writer changes together; a reader must never see them differ,
  // and no write may be lost.
  u64 first = 0, second = 0;
  std::atomic<int> torn{0};
  constexpr int kWrites = 2000;
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w)
    threads.emplace_back([&] {
      for (int i = 0; i < kWrites; ++i) {
        WriteLockGuard write(lock);
        ++first;
        {
          ReadLockGuard nested(lock);
          // Between the two increments first is exactly one ahead, for example 5 against 4, and a
          // nested read must not let another writer in.
          if (first != second + 1) ++torn;
        }
        ++second;
      }
    });
  for (int r = 0; r < 3; ++r)
    threads.emplace_back([&] {
      for (int i = 0; i < kWrites; ++i) {
        ReadLockGuard read(lock);
        if (first != second) ++torn;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(torn, 0);
  // Two writers of 2000 rounds each make 4000; a lost increment would leave less.
  EXPECT_EQ(first, 2u * kWrites);
  EXPECT_EQ(second, 2u * kWrites);
  EXPECT_TRUE(IsFree(lock));
}

}  // namespace
