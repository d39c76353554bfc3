#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "../../core/tests/capture.h"
#include "keel/thread/criticalsection.h"
#include "keel/thread/spinlock.h"
#include "keel/thread/threadid.h"

using namespace Keel;

namespace {

TEST(SpinLock, RecursiveOwnershipNeedsMatchingUnlocks) {
  SpinLock lock;
  lock.Lock();
  lock.Lock();
  EXPECT_TRUE(lock.TryLock());
  EXPECT_EQ(lock.GetRecursionCount(), 3);

  std::atomic<bool> acquired{false};
  auto tryFromOther = [&] {
    std::thread t([&] {
      if (lock.TryLock()) {
        acquired = true;
        lock.Unlock();
      }
    });
    t.join();
  };
  lock.Unlock();
  lock.Unlock();
  tryFromOther();
  EXPECT_FALSE(acquired);
  lock.Unlock();
  tryFromOther();
  EXPECT_TRUE(acquired);
  EXPECT_EQ(lock.GetOwnerThreadId(), 0u);
}

TEST(SpinLock, UnlockByNonOwnerIsReportedAndChangesNothing) {
  KeelTest::AssertCapture capture;
  SpinLock lock;
  lock.Lock();
  std::thread([&] { lock.Unlock(); }).join();
  ASSERT_EQ(capture.reports().size(), 1u);
  EXPECT_EQ(capture.reports()[0].condition, "_impl->_ownerThreadID == currentThreadId");
  EXPECT_EQ(lock.GetOwnerThreadId(), CurrentThreadId());
  EXPECT_EQ(lock.GetRecursionCount(), 1);
  lock.Unlock();
}

TEST(SpinLock, ExcludesConcurrentWriters) {
  SpinLock lock;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        ScopedLock<SpinLock> guard(lock);
        ++counter;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
}

TEST(CriticalSection, SpinCountsAndRecursion) {
  CriticalSection a, b, c;
  a.Init();
  b.Init(0xFFFFFFFFu);
  c.Init(0);
  EXPECT_EQ(a.GetSpinCount(), 4096u);
  EXPECT_EQ(b.GetSpinCount(), a.GetSpinCount());
  EXPECT_EQ(c.GetSpinCount(), 0u);

  a.Enter();
  EXPECT_TRUE(a.TryEnter());
  bool otherGot = true;
  std::thread([&] { otherGot = a.TryEnter(); }).join();
  EXPECT_FALSE(otherGot);
  a.Leave();
  a.Leave();
  std::thread([&] {
    otherGot = a.TryEnter();
    if (otherGot) a.Leave();
  }).join();
  EXPECT_TRUE(otherGot);
  a.Destroy();
  b.Destroy();
  c.Destroy();
  EXPECT_FALSE(a.IsInitialized());
}

// Eight threads hammer one lock with short sections, with the spin cut to
// nothing so that waiters go to sleep: every wake-up must arrive (a lost one
// hangs the test) and no increment may be lost.
template <class L>
long HammerLock(L& lock) {
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        ScopedLock<L> guard(lock);
        ScopedLock<L> again(lock);  // recursive re-entry on the way
        ++counter;
      }
    });
  for (auto& t : threads) t.join();
  return counter;
}

TEST(CriticalSection, SleepingWaitersAreAllWoken) {
  CriticalSection noSpin, spinning;
  noSpin.Init(0);
  spinning.Init();
  EXPECT_EQ(HammerLock(noSpin), 160000);
  EXPECT_EQ(HammerLock(spinning), 160000);
  noSpin.Destroy();
  spinning.Destroy();
}

TEST(SpinLock, ManyWaitersEndWithTheLockFree) {
  SpinLock lock;
  EXPECT_EQ(HammerLock(lock), 160000);
  EXPECT_EQ(lock.GetOwnerThreadId(), 0u);
  EXPECT_EQ(lock.GetWaitingCount(), 0);
  EXPECT_TRUE(lock.TryLock());
  lock.Unlock();
}

}  // namespace
