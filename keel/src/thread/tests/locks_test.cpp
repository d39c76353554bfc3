#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "../../core/tests/capture.h"
#include "keel/thread/criticalsection.h"
#include "keel/thread/lockword.h"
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
  EXPECT_EQ(a.GetFirstPauses(), 1u);
  CriticalSection slowLooks, noPauses;
  slowLooks.Init(0xFFFFFFFFu, 512);
  noPauses.Init(16, 0);
  EXPECT_EQ(slowLooks.GetSpinCount(), 4096u);
  EXPECT_EQ(slowLooks.GetFirstPauses(), 512u);
  EXPECT_EQ(noPauses.GetFirstPauses(), 1u);  // a first look needs at least one pause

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
  CriticalSection noSpin, spinning, slowLooks, slowLooksNoSpin;
  noSpin.Init(0);
  spinning.Init();
  // Waiters that look seldom; the second looks once, after more pauses than its whole spin, then sleeps.
  slowLooks.Init(0xFFFFFFFFu, 512);
  slowLooksNoSpin.Init(300, 1024);
  EXPECT_EQ(HammerLock(noSpin), 160000);
  EXPECT_EQ(HammerLock(spinning), 160000);
  EXPECT_EQ(HammerLock(slowLooks), 160000);
  EXPECT_EQ(HammerLock(slowLooksNoSpin), 160000);
  noSpin.Destroy();
  spinning.Destroy();
  slowLooks.Destroy();
  slowLooksNoSpin.Destroy();
}

TEST(SpinLock, ManyWaitersEndWithTheLockFree) {
  SpinLock lock;
  EXPECT_EQ(HammerLock(lock), 160000);
  EXPECT_EQ(lock.GetOwnerThreadId(), 0u);
  EXPECT_EQ(lock.GetWaitingCount(), 0);
  EXPECT_TRUE(lock.TryLock());
  lock.Unlock();
}

// A lock taken over and over by one thread is biased to it; other threads
// revoke the bias (waiting for the owner to leave) and the owner's long solo
// runs bias it again, round after round, without losing an increment.
TEST(LockWord, BiasIsRevokedAndRegainedWithoutLosingExclusion) {
  LockWord word;
  const u32 self = CurrentThreadId();
  const bool canBias = detail::LocksCanBeBiased();
  long counter = 0;
  for (int round = 0; round < 5; ++round) {
    // Solo runs bias the lock again (each revocation doubles the run needed).
    for (u32 i = 0; i < (1u << 22) && !(canBias && word.IsBiased()); ++i) {
      word.Acquire(self, 64);
      ++counter;
      word.Release();
    }
    if (canBias) {
      EXPECT_EQ(word.GetBiasOwner(), self);
      EXPECT_TRUE(word.IsBiased()) << "round " << round;
    }
    // The owner is inside by the bias while another thread asks: that thread
    // waits and then sees what the owner wrote.
    word.Acquire(self, 64);
    std::atomic<bool> tried{false};
    long seen = 0;
    std::thread asker([&] {
      const u32 me = CurrentThreadId();
      const bool got = word.TryAcquire(me);
      EXPECT_FALSE(got);
      if (got) word.Release();
      tried = true;
      word.Acquire(me, 64);
      seen = counter;
      word.Release();
    });
    while (!tried) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    counter += 1000;
    const long written = counter;
    word.Release();
    asker.join();
    EXPECT_EQ(seen, written);
    if (canBias) {
      EXPECT_FALSE(word.IsBiased());
    }

    const long before = counter;
    std::vector<std::thread> threads;
    auto hammer = [&] {
      const u32 me = CurrentThreadId();
      for (int i = 0; i < 20000; ++i) {
        word.Acquire(me, 64);
        ++counter;
        word.Release();
      }
    };
    for (int t = 0; t < 3; ++t) threads.emplace_back(hammer);
    hammer();
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter - before, 80000);
    EXPECT_FALSE(word.IsHeld());
  }
}

}  // namespace
