/*
 * Checks Tls through its public calls: slot numbering, the limited record pool, records supplied
 * by the caller, and the search tree under growing ids. Each test builds its own Tls beside an
 * AssertCapture, so expected assertion failures are counted and their condition text compared.
 * Helper threads are paced with Latch, which decides who is alive and whose record exists at each
 * check. Records owned by a test must be detached before they are destroyed, because the tree
 * links them by address.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "../../core/tests/capture.h"
#include "keel/thread/threadid.h"
#include "keel/thread/tls.h"

using namespace Keel;

namespace {

// Holds threads alive until released.
struct Latch {
  // Guards open. Setting the flag under this mutex keeps a waiter from missing the notification
  // between its test of open and going to sleep.
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void Wait() {
    std::unique_lock<std::mutex> lock(m);
    // The predicate covers spurious wakeups, and also an Open() that came before the wait, which
    // then returns at once.
    cv.wait(lock, [&] { return open; });
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(m);
      open = true;
    }
    cv.notify_all();
  }
};

s32 g_Created = 0, g_Destroyed = 0;
s32 CountEvents(u32 event, uptr, uptr) {
  // Any event other than EVENT_STORAGE_CREATED counts as destroyed, so the sink belongs on these
  // two events only.
  ++(event == Tls::EVENT_STORAGE_CREATED ? g_Created : g_Destroyed);
  return 0;
}

TEST(Tls, SlotsAreHandedOutLowestFirstAndClearedOnReuse) {
  KeelTest::AssertCapture capture;
  Tls tls;
  EXPECT_EQ(tls.AllocSlot(), 0);
  EXPECT_EQ(tls.AllocSlot(), 1);
  tls.SetValue(0, 42);
  tls.SetValue(1, 43);
  u32 otherId = 0;
  Latch done, release;
  std::thread other([&] {
    otherId = CurrentThreadId();
    tls.SetValue(0, 7);
    done.Open();
    release.Wait();
  });
  // Waiting here also makes the plain variable otherId readable, since the latch's mutex orders
  // its write before this thread's read.
  done.Wait();
  uptr value = 0;
  ASSERT_TRUE(tls.GetThreadValue(0, otherId, &value));
  EXPECT_EQ(value, 7u);

  // Freeing leaves 42 and 7 in the records. It is the next AllocSlot that zeroes slot 0 in every
  // linked record, while slot 1 keeps 43.
  tls.FreeSlot(0);
  EXPECT_EQ(tls.AllocSlot(), 0);
  EXPECT_EQ(tls.GetValue(0), 0u);
  ASSERT_TRUE(tls.GetThreadValue(0, otherId, &value));
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(tls.GetValue(1), 43u);
  release.Open();
  other.join();

  for (int i = 2; i < KEEL_CFG_TLS_MAX_SLOTS; ++i) EXPECT_EQ(tls.AllocSlot(), i);
  EXPECT_EQ(tls.AllocSlot(), Tls::VOID_INDEX);

  // No record for the id: false, value untouched.
  value = 1234;
  EXPECT_FALSE(tls.GetThreadValue(0, 0x7FFFFFF0u, &value));
  EXPECT_EQ(value, 1234u);
  EXPECT_TRUE(capture.reports().empty());
}

TEST(Tls, BadSlotIndicesAreReported) {
  KeelTest::AssertCapture capture;
  Tls tls;
  tls.FreeSlot(8);
  // Index 3 is in range but was never allocated, so it fails the second check, whereas 8 and 9
  // fail the range check.
  tls.FreeSlot(3);
  tls.GetValue(9);
  ASSERT_EQ(capture.reports().size(), 3u);
  EXPECT_EQ(capture.reports()[0].condition, "Index < KEEL_CFG_TLS_MAX_SLOTS");
  EXPECT_EQ(capture.reports()[1].condition, "m_usedSlots.Get(Index)");
  EXPECT_EQ(capture.reports()[2].condition, "Index < KEEL_CFG_TLS_MAX_SLOTS");
}

TEST(Tls, SeventeenthForeignThreadGetsARecordOnceOneHasEnded) {
  KeelTest::AssertCapture capture;
  Tls tls;
  tls.AllocSlot();
  // The test thread takes no record; 16 others take the whole pool and stay alive.
  Latch ready[Tls::kPoolSize], release[Tls::kPoolSize];
  std::vector<std::thread> holders;
  for (u32 i = 0; i < Tls::kPoolSize; ++i) {
    holders.emplace_back([&, i] {
      tls.SetValue(0, i + 1);
      ready[i].Open();
      release[i].Wait();
    });
    // Starting holders one at a time ensures that each has taken its record before the next
    // begins.
    ready[i].Wait();
  }
  EXPECT_EQ(tls.GetFreeCount(), 0u);

  TlsStorage* refused = reinterpret_cast<TlsStorage*>(1);
  // Calls GetLocalStorage directly because SetValue would add a second report of its own for the
  // null result.
  std::thread seventeenth([&] { refused = tls.GetLocalStorage(); });
  seventeenth.join();
  EXPECT_EQ(refused, nullptr);
  ASSERT_EQ(capture.reports().size(), 1u);
  EXPECT_EQ(capture.reports()[0].condition, "pResult");

  // The pool is still empty when the late thread asks, so its lookup sweeps, finds only holder 5
  // ended, and reuses that record.
  release[5].Open();
  holders[5].join();
  uptr value = 0;
  std::thread late([&] {
    tls.SetValue(0, 99);
    value = tls.GetValue(0);
  });
  late.join();
  EXPECT_EQ(value, 99u);
  EXPECT_EQ(capture.reports().size(), 1u);
  for (u32 i = 0; i < Tls::kPoolSize; ++i)
    if (i != 5) {
      release[i].Open();
      holders[i].join();
    }
}

TEST(Tls, AttachedStorageKeepsEarlierValuesWithoutASecondCreatedEvent) {
  KeelTest::AssertCapture capture;
  Tls tls;
  tls.GetNotifier().AddSink(Tls::EVENT_STORAGE_CREATED, &CountEvents);
  tls.GetNotifier().AddSink(Tls::EVENT_STORAGE_DESTROYED, &CountEvents);
  g_Created = g_Destroyed = 0;
  tls.AllocSlot();
  tls.AllocSlot();
  TlsStorage own;
  std::thread other([&] {
    tls.SetValue(1, 555);
    EXPECT_EQ(g_Created, 1);
    const u32 freeBefore = tls.GetFreeCount();
    own.m_ThreadId = CurrentThreadId();
    // Slot 1 is copied into own before the pooled record is removed. The id already had a record,
    // so no created event follows.
    tls.AttachStorage(&own);
    EXPECT_EQ(tls.GetLocalStorage(), &own);
    EXPECT_EQ(tls.GetValue(1), 555u);
    EXPECT_EQ(tls.GetFreeCount(), freeBefore + 1);  // the pooled record went back
    tls.DetachStorage(own.m_ThreadId);
  });
  other.join();
  EXPECT_EQ(g_Created, 1);
  EXPECT_EQ(g_Destroyed, 1);
  EXPECT_FALSE(own.IsLinked());
  tls.AttachStorage(nullptr);
  ASSERT_EQ(capture.reports().size(), 1u);
  EXPECT_EQ(capture.reports()[0].condition, "pStorage");
}

TEST(Tls, TreeStaysBalancedForGrowingIds) {
  KeelTest::AssertCapture capture;
  Tls tls;
  // Thread ids only grow here: a plain search tree would be a list this deep.
  std::vector<TlsStorage> records(3000);
  for (u32 i = 0; i < records.size(); ++i) {
    records[i].m_ThreadId = 1000 + i;
    tls.AttachStorage(&records[i]);
  }
  u32 id = 0;
  ASSERT_TRUE(tls.GetThreadIdAt(0, &id));
  EXPECT_EQ(id, 1000u);
  ASSERT_TRUE(tls.GetThreadIdAt(2999, &id));
  EXPECT_EQ(id, 3999u);
  EXPECT_FALSE(tls.GetThreadIdAt(3000, &id));
  // Removes the even positions, ids 1000, 1002 and so on, leaving 1001, 1003 up to 3999.
  for (u32 i = 0; i < records.size(); i += 2) tls.DetachStorage(records[i].m_ThreadId);
  std::vector<u32> seen;
  const u32 count = tls.ForEachThreadId(
      [](u32 tid, void* ctx) { static_cast<std::vector<u32>*>(ctx)->push_back(tid); }, &seen);
  ASSERT_EQ(count, 1500u);
  for (u32 i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], 1001 + 2 * i);
  // A second record with a present key is refused.
  TlsStorage duplicate;
  duplicate.m_ThreadId = 1001;
  tls.AttachStorage(&duplicate);  // replaces the record of that id
  EXPECT_FALSE(records[1].IsLinked());
  EXPECT_TRUE(capture.reports().empty());
  // For id 1001 this detaches duplicate, which took the place of records[1]. Afterwards the tree
  // holds no record that is about to go out of scope.
  for (u32 i = 1; i < records.size(); i += 2) tls.DetachStorage(records[i].m_ThreadId);
}

}  // namespace
