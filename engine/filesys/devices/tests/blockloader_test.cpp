/*
 * Checks the request queue that pack readers share, the recovery of a pack whose file has gone,
 * the cache's choice of slots and the pool of read buffers. The queue tests pause the loader, add
 * requests and inspect them with QueueCopy, then resume it so that its thread serves them. Request
 * ages come from a clock the tests set by hand. The last two tests drive a cache and a pool
 * directly, without a pack or a loader.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "engine/filesys/devices/blockloader.h"
#include "engine/filesys/devices/compressedbigfilereader.h"
#include "fixtures.h"

namespace {

// A fake clock for the request stamps and a sleep that only counts.
f32 g_Now = 0;
u32 g_Sleeps = 0;
// Called on each fake sleep after the count has gone up, so a test can change the disk at a chosen
// sleep. It is a plain function pointer: a hook cannot capture, and what it uses must be static.
void (*g_OnSleep)() = nullptr;

class BlockThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    // These globals outlive a test, so each test has to start from the same time, count and empty
    // hook.
    g_Now = 1000;
    g_Sleeps = 0;
    g_OnSleep = nullptr;
    // Saved before it is replaced, so that TearDown can put it back. Readers local to a test body
    // are gone by the time TearDown runs.
    m_Saved = GetBlockLoaderClock();
    SetBlockLoaderClock({[] { return g_Now; },
                         [](u32) {
                           ++g_Sleeps;
                           if (g_OnSleep) g_OnSleep();
                         }});
    pack::PackOptions options;
    options.blockSize = 1024;
    // 10 KiB at 1024 bytes a block gives blocks 0 to 9, whose number is their distance from the
    // stream's start divided by 1024.
    m_Path = fixtures::Pack(m_Dir, "q.bfz", fixtures::Files({10 * 1024}), options);
  }
  void TearDown() override { SetBlockLoaderClock(m_Saved); }

  BlockDescriptor Block(const CompressedBigFileReader& reader, u32 index) const {
    return reader.FindBlock(pack::kStreamStart + index * 1024);
  }
  static u32 IndexOf(const BlockRequest& r) { return static_cast<u32>((r.block.start - pack::kStreamStart) / 1024); }

  // Waits (on the threads, not on a clock) until the queue holds count requests.
  static bool WaitForQueue(BlockLoader* loader, size_t count) {
    // Up to 5000 looks about 1 ms apart, so a loader that is stuck fails the test after some
    // seconds instead of hanging it. The sleep is a real one, since the fake one returns at once
    // and gives the threads no time.
    for (int i = 0; i < 5000; ++i) {
      if (loader->QueueCopy().size() == count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  fixtures::TempDir m_Dir;
  std::string m_Path;
  BlockLoaderClock m_Saved{};
};

TEST_F(BlockThreads, CacheHitQueuesReadAheadAtGrowingPriorities) {
  CompressedBigFileReader reader(-1, 1, 0, 4, 2);
  ASSERT_TRUE(reader.Open(m_Path.c_str(), false));
  BlockLoader* loader = BlockLoader::Instance();
  u8 out[8];
  ASSERT_TRUE(reader.Read(pack::kStreamStart, out, 8, 1));  // miss: block 0 and read-ahead 1, 2
  ASSERT_TRUE(WaitForQueue(loader, 0));
  // The earlier read-ahead has left the queue and the loader is now held, so whatever QueueCopy
  // shows next comes from the hit alone.
  loader->Pause();
  ASSERT_TRUE(reader.Read(pack::kStreamStart + 2 * 1024, out, 8, 1));  // hit on block 2
  const auto queue = loader->QueueCopy();
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(IndexOf(queue[0]), 3u);
  EXPECT_EQ(queue[0].priority, 4u);
  EXPECT_EQ(IndexOf(queue[1]), 4u);
  // The first block ahead takes the reader's own priority, 4, and the next one 2 more.
  EXPECT_EQ(queue[1].priority, 6u);
  EXPECT_EQ(queue[0].demand + queue[1].demand, 0);
  // A second pass over the same blocks adds nothing.
  EXPECT_EQ(loader->Prefetch(2, Block(reader, 2), &reader, false), 0u);
  // The end of the chain ends the pass.
  EXPECT_EQ(loader->Prefetch(5, Block(reader, 8), &reader, false), 1u);
  loader->Resume();
}

TEST_F(BlockThreads, DemandCancelsUnloadedReadAheadAndGoesFirst) {
  CompressedBigFileReader a(-1, 1, 0, 5, 2);
  CompressedBigFileReader b(-1, 1, 0, 5, 2);
  ASSERT_TRUE(a.Open(m_Path.c_str(), false));
  ASSERT_TRUE(b.Open(m_Path.c_str(), false));
  BlockLoader* loader = BlockLoader::Instance();
  loader->Pause();
  EXPECT_EQ(loader->Prefetch(2, Block(a, 0), &a, false), 2u);
  EXPECT_EQ(loader->Prefetch(1, Block(b, 0), &b, false), 1u);
  loader->Demand(&a, Block(a, 6));
  const auto queue = loader->QueueCopy();
  // Three requests were queued. The demand removes a's two and adds block 6 and its read-ahead, 7
  // and 8: 3 - 2 + 3 = 4. The request of b is left alone.
  ASSERT_EQ(queue.size(), 4u);
  EXPECT_EQ(queue[0].owner, &a);
  EXPECT_EQ(IndexOf(queue[0]), 6u);
  EXPECT_EQ(queue[0].demand, 1);
  EXPECT_EQ(queue[0].priority, 5u);
  for (size_t i = 1; i < queue.size(); ++i) {
    EXPECT_EQ(queue[i].demand, 0);
    EXPECT_EQ(queue[i].priority, 5u);
    if (queue[i].owner == &a) {
      EXPECT_GE(IndexOf(queue[i]), 7u) << "a's read-ahead of blocks 1 and 2 is cancelled";
    }
  }
  // A read-ahead request that a demand finds queued becomes the demand. Demands of one
  // priority follow their readers' addresses, which the stack layout decides.
  loader->Demand(&b, Block(b, 1));
  const auto after = loader->QueueCopy();
  // std::less orders pointers to unrelated objects consistently, which the built-in comparison
  // does not promise.
  const bool aFirst = std::less<const void*>()(&a, &b);
  EXPECT_EQ(after[0].owner, aFirst ? &a : &b);
  EXPECT_EQ(after[1].owner, aFirst ? &b : &a);
  EXPECT_EQ(after[0].demand, 1);
  EXPECT_EQ(after[1].demand, 1);
  loader->Resume();
}

TEST_F(BlockThreads, LowPriorityReadAheadWaitsAndGoesStaleAfter120Seconds) {
  CompressedBigFileReader reader(-1, 1, 0, 0, 2);
  ASSERT_TRUE(reader.Open(m_Path.c_str(), false));
  BlockLoader* loader = BlockLoader::Instance();
  loader->Pause();
  EXPECT_EQ(loader->Prefetch(2, Block(reader, 0), &reader, false), 2u);  // block 1 at 0, block 2 at 2
  loader->Resume();
  ASSERT_TRUE(WaitForQueue(loader, 1));
  EXPECT_EQ(IndexOf(loader->QueueCopy()[0]), 2u) << "a priority-0 reader's read-ahead at 2 is not served";
  EXPECT_NE(reader.Cache()->StateOf(Block(reader, 1), &reader), static_cast<u32>(kSlotNone));

  // The requests were stamped at 1000, so the clock now reads 1119 and block 2's is 119 s old. The
  // later step of 2 takes it to 121 s, past the limit. Setting the clock wakes nobody; that takes
  // a new request.
  g_Now += 119;
  loader->Prefetch(1, Block(reader, 4), &reader, false);  // wakes the loader: block 5
  ASSERT_TRUE(WaitForQueue(loader, 1));
  EXPECT_EQ(IndexOf(loader->QueueCopy()[0]), 2u) << "119 s is not stale yet";
  g_Now += 2;
  loader->Prefetch(1, Block(reader, 6), &reader, false);
  ASSERT_TRUE(WaitForQueue(loader, 0)) << "unserved read-ahead is dropped after 120 s";
  EXPECT_EQ(reader.Cache()->StateOf(Block(reader, 2), &reader), static_cast<u32>(kSlotNone));
}

TEST_F(BlockThreads, RecoverFailedPackReopensUntilTheFileIsBackOrTheLoaderStops) {
  CompressedBigFileReader reader(-1, 1, 0, 5, 2);
  ASSERT_TRUE(reader.Open(m_Path.c_str(), false));
  static std::string s_Path;
  s_Path = m_Path;
  // The loader is held: only the loader thread itself recovers packs outside this test.
  BlockLoader* loader = BlockLoader::Instance();
  loader->Pause();
  ASSERT_EQ(std::rename(m_Path.c_str(), (m_Path + ".away").c_str()), 0);
  // Reopening fails until the third sleep puts the file back, so success must come after exactly
  // three sleeps.
  g_OnSleep = [] {
    if (g_Sleeps == 3) std::rename((s_Path + ".away").c_str(), s_Path.c_str());
  };
  EXPECT_TRUE(RecoverFailedPack(&reader, nullptr, nullptr));
  EXPECT_EQ(g_Sleeps, 3u);
  loader->Resume();
  u8 out[4];
  EXPECT_TRUE(reader.Read(pack::kStreamStart + 5000, out, 4, 1)) << "reads go on through the reopened file";

  loader->Pause();
  g_Sleeps = 0;
  g_OnSleep = nullptr;
  ASSERT_EQ(std::rename(m_Path.c_str(), (m_Path + ".away").c_str()), 0);
  static int s_Asked = 0;
  s_Asked = 0;
  // The stop question is answered no three times and yes the fourth time. With three sleeps
  // counted, no sleep follows the yes.
  EXPECT_FALSE(RecoverFailedPack(&reader, [](void*) { return ++s_Asked == 4; }, nullptr));
  EXPECT_EQ(g_Sleeps, 3u);
  std::rename((m_Path + ".away").c_str(), m_Path.c_str());
  EXPECT_TRUE(reader.Reopen());
  loader->Resume();
}

TEST(BlockCacheSlots, FullyReadReadySlotIsReusedBeforeTheLeastRecentlyUsed) {
  BlockCache cache;
  cache.SetUpOnce(1, 3);
  cache.SetUpOnce(2, 9);
  EXPECT_EQ(cache.Method(), 1u) << "the first set-up holds";
  // Never opened: it only serves as the owner the slots are filed under.
  CompressedBigFileReader owner(-1, 0, 0, 5, 0);
  BlockCacheSlot* slots[3];
  for (u32 i = 0; i < 3; ++i) {
    slots[i] = cache.SlotForExpansion();
    ASSERT_NE(slots[i], nullptr);
    ASSERT_TRUE(cache.GrowSlot(slots[i], 100));
    BlockDescriptor block;
    // The slots cover 100 to 199, 200 to 299 and 300 to 399, so position 150 below falls in slot
    // 0.
    block.start = 100 * (i + 1);
    block.uncompressedSize = 100;
    cache.FillSlot(slots[i], &owner, block);
    cache.SetSlotState(slots[i], kSlotReady);
  }
  // Slot 2 read in two touching halves: complete; slot 0 is the least recently used.
  cache.AddConsumed(slots[2], 350, 400);
  cache.AddConsumed(slots[2], 300, 350);
  EXPECT_EQ(cache.SlotCopy(2).consumed.size(), 1u);
  EXPECT_EQ(cache.SlotCopy(2).consumedBytes, 100u);
  // Handing out a slot reserves it and clears its owner, so the same slot is not offered twice
  // until it is freed.
  EXPECT_EQ(cache.SlotForExpansion(), slots[2]);
  EXPECT_EQ(cache.SlotCopy(2).state, static_cast<u32>(kSlotReserved));
  EXPECT_EQ(cache.SlotCopy(2).owner, nullptr);
  cache.FreeSlot(slots[2]);
  cache.FindAndPin(150, &owner);  // slot 0 becomes the most recent, and pinned
  EXPECT_EQ(cache.SlotForExpansion(), slots[2]) << "free first";
  EXPECT_EQ(cache.SlotForExpansion(), slots[1]) << "then the oldest ready one; pinned slots are skipped";
  // Slot 0 is pinned and the other two are reserved, so there is nothing to give and the answer is
  // null.
  EXPECT_EQ(cache.SlotForExpansion(), nullptr);
  // Two readers pinning the same slot: it is ready again only after both.
  cache.FindAndPin(150, &owner);
  cache.Unpin(slots[0]);
  EXPECT_EQ(cache.SlotCopy(0).state, static_cast<u32>(kSlotPinned));
  cache.Unpin(slots[0]);
  EXPECT_EQ(cache.SlotCopy(0).state, static_cast<u32>(kSlotReady));
}

TEST(ReadBufferPoolTest, ReusesTheLowestAddressAndGrowsToTheRaisedSize) {
  ReadBufferPool pool(100);
  u32 size = 0;
  u8* a = pool.Acquire(&size);
  u8* b = pool.Acquire(&size);
  u8* c = pool.Acquire(&size);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 64, 0u);
  pool.Release(c);
  pool.Release(a);
  // The lower address is expected whichever of the two was released last.
  EXPECT_EQ(pool.Acquire(&size), std::min(a, c));
  pool.Raise(5000);
  // A smaller size is ignored; the pool's size only goes up.
  pool.Raise(10);
  EXPECT_EQ(pool.Size(), 5000u);
  u8* grown = pool.Acquire(&size);
  // The buffer left in the pool was made for 100 bytes, so it has to be enlarged or replaced
  // before it is handed out. Writing its last byte shows that the room is there.
  EXPECT_EQ(size, 5000u);
  grown[4999] = 1;
  pool.Release(b);
  pool.Release(grown);
}

}  // namespace
