/*
 * Tests how the heap chooses between an owner's size-class pools and the host's allocation hook,
 * and how a free finds its way back from the address alone. Heap::Allocate decides by size and
 * owner, and MemAlloc adds a context slot and an explicit pool in front of that choice. The chunk
 * registry tells pool blocks from hook blocks on release. Each case clears the relevant log first,
 * so a logged call can come only from the step under test.
 */
#include <gtest/gtest.h>

#include "wisp/runtime/fixedpool.h"
#include "wisp/runtime/heap.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/tests/hostfixture.h"

namespace Wisp {
namespace {

using Testing::g_Log;

class HeapTest : public Testing::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    // The pools are built after the base has installed the hooks and the registry, because a set
    // built over incomplete hooks has no pools.
    m_Pools = new HandlePoolSet(&m_Owner);
    m_Owner.pools = m_Pools;
  }
  void TearDown() override {
    // Deleted while the logged hooks and the registry are still in place; the base takes both
    // away.
    delete m_Pools;
    HostFixture::TearDown();
  }

  HeapOwner m_Owner;
  HandlePoolSet* m_Pools = nullptr;
};

TEST_F(HeapTest, RoutesEachSizeAndOwnerToItsClassPoolOrTheHook) {
  // A size goes to the smallest class that holds it: 8 to entry 0, 9 to 16 to entry 1, 17 to 32 to
  // entry 2, up to 160 in entry 10. 161 is too large, and without an owner even 8 bytes go to the
  // hook.
  const struct {
    u32 size;
    bool owned;
    s32 pool;  // -1: the hook
  } kCases[] = {{8, true, 0},  {9, true, 1},   {16, true, 1},  {17, true, 2},
                {160, true, 10}, {161, true, -1}, {8, false, -1}, {100, false, -1}};
  // Done ahead of the loop, so that this one-time work does not fall into the first case's log.
  Heap::Free(Heap::Allocate(1, 8, &m_Owner, 0, 0));  // the first chunk makes the registry's bitmap
  for (const auto& c : kCases) {
    g_Log.allocated.clear();
    void* block = Heap::Allocate(c.size, 8, c.owned ? &m_Owner : nullptr, 1, 2);
    ASSERT_NE(block, nullptr) << c.size;
    if (c.pool < 0) {
      EXPECT_EQ(g_Log.allocated, std::vector<u32>{c.size}) << c.size;
      EXPECT_EQ(Heap::CheckPoolBlock(block, 1), nullptr);
      g_Log.freed.clear();
      Heap::Free(block);
      EXPECT_EQ(g_Log.freed, std::vector<void*>{block}) << "a block whose chunk bit is clear goes to the free hook";
    } else {
      EXPECT_TRUE(g_Log.allocated.empty()) << c.size;
      EXPECT_EQ(PageOf(block)->owner.Get(), m_Pools->Pool(c.pool)) << c.size;
      const u32 nominal = m_Pools->Pool(c.pool)->NominalSize();
      // The check goes by the block's size, not by the size asked for: a request of 9 bytes passes
      // for 16 and fails for 17.
      EXPECT_EQ(Heap::CheckPoolBlock(block, nominal), block);
      EXPECT_EQ(Heap::CheckPoolBlock(block, nominal + 1), nullptr);
      g_Log.freed.clear();
      Heap::Free(block);
      EXPECT_TRUE(g_Log.freed.empty()) << "a pool block goes back to its pool";
    }
  }
}

TEST_F(HeapTest, SizeZeroAndNullAreNothing) {
  // Zero bytes must cost neither a hook call nor a chunk, so the chunk count is compared with its
  // value on entry.
  const u32 chunks = g_Log.chunksAllocated;
  g_Log.allocated.clear();
  EXPECT_EQ(Heap::Allocate(0, 8, &m_Owner, 0, 0), nullptr);
  EXPECT_EQ(Heap::Allocate(0, 8, nullptr, 0, 0), nullptr);
  EXPECT_TRUE(g_Log.allocated.empty());
  EXPECT_EQ(g_Log.chunksAllocated, chunks);
  Heap::Free(nullptr);
  EXPECT_TRUE(g_Log.freed.empty());
  EXPECT_EQ(Heap::CheckPoolBlock(nullptr, 0), nullptr);
}

TEST_F(HeapTest, AnOwnerWithoutPoolsAndAPoolThatCannotGrowFollowTheirRules) {
  HeapOwner bare;
  g_Log.allocated.clear();
  void* block = Heap::Allocate(16, 8, &bare, 0, 0);
  EXPECT_EQ(g_Log.allocated, std::vector<u32>{16});
  Heap::Free(block);
  // No pool holds a chunk yet, as the block above came from the hook, so the next request has to
  // ask for one.
  g_Log.refuseChunks = true;
  g_Log.allocated.clear();
  EXPECT_EQ(Heap::Allocate(16, 8, &m_Owner, 0, 0), nullptr) << "no fall-back to the hook";
  EXPECT_TRUE(g_Log.allocated.empty());
}

TEST_F(HeapTest, MemAllocTakesTheContextSlotOrThePoolAndMemFitsBlockTheBlockSize) {
  HeapOwner* context = &m_Owner;
  HeapOwner* noContext = nullptr;
  FixedPool* named = m_Pools->CreatePool("Named", 44, 8);  // blocks of 48 bytes
  ASSERT_NE(named, nullptr);
  // An explicit pool wins over the context and the size: 8 bytes with the named pool come from
  // entry 11, the first after the eleven size classes. A null slot and a slot holding null both
  // lead to the hook.
  const struct {
    HeapOwner* const* slot;
    FixedPool* pool;
    u32 size;
    s32 entry;  // pool list entry, -1: the hook
    u32 fits, tooBig;
  } kCases[] = {{&context, nullptr, 8, 0, 8, 9},       {&context, nullptr, 9, 1, 16, 17},
                {&context, nullptr, 40, 3, 48, 49},    {&context, nullptr, 160, 10, 160, 161},
                {&context, nullptr, 161, -1, 0, 1},    {&noContext, nullptr, 8, -1, 0, 1},
                {nullptr, nullptr, 8, -1, 0, 1},       {nullptr, named, 40, 11, 48, 49},
                {&context, named, 8, 11, 48, 49}};
  MemFree(MemAlloc(&context, nullptr, 1, 0, 0));  // the first chunk makes the registry's bitmap
  for (const auto& c : kCases) {
    g_Log.allocated.clear();
    void* block = MemAlloc(c.slot, c.pool, c.size, 3, 4);
    ASSERT_NE(block, nullptr) << c.size;
    EXPECT_EQ(reinterpret_cast<Keel::uptr>(block) & 7, 0u);
    if (c.entry < 0) {
      EXPECT_EQ(g_Log.allocated, std::vector<u32>{c.size}) << c.size;
      EXPECT_EQ(MemFitsBlock(block, 1), nullptr) << "a hook block is never reused in place";
    } else {
      EXPECT_TRUE(g_Log.allocated.empty()) << c.size;
      EXPECT_EQ(PageOf(block)->owner.Get(), m_Pools->Pool(c.entry)) << c.size;
      // 40 bytes land in a block of 48, so the block can be kept for 48 bytes but not for 49.
      EXPECT_EQ(MemFitsBlock(block, c.fits), block) << c.size;
      EXPECT_EQ(MemFitsBlock(block, c.tooBig), nullptr) << c.size;
    }
    g_Log.freed.clear();
    MemFree(block);
    EXPECT_EQ(g_Log.freed.size(), c.entry < 0 ? 1u : 0u) << c.size;
  }
  EXPECT_EQ(MemAlloc(&context, nullptr, 0, 0, 0), nullptr);
  EXPECT_EQ(MemFitsBlock(nullptr, 0), nullptr);
  MemFree(nullptr);
}

}  // namespace
}  // namespace Wisp
