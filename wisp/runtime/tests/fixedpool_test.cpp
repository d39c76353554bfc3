/*
 * Exercises the pool set and its fixed-size pools over logged host hooks: how a page is cut into
 * blocks, which page serves the next request, and when pages and chunks travel back. Blocks come
 * from a pool's page, pages from the set and chunks from the page hook; freeing runs the same path
 * in reverse. The tests read the outcome from g_Log and m_Registry, which the fixture sets up
 * afresh before each test.
 */
#include <gtest/gtest.h>

#include <vector>

#include "wisp/runtime/fixedpool.h"
#include "wisp/runtime/tests/hostfixture.h"

namespace Wisp {
namespace {

using Testing::g_Log;

class FixedPoolTest : public Testing::HostFixture {
 protected:
  HeapOwner m_Owner;
};

TEST_F(FixedPoolTest, SizeClassPoolsCarveTheirPagesAsTabled) {
  HandlePoolSet set(&m_Owner);
  // A page has 4096 bytes and the blocks are what fits behind the header: (4096 - 24) / 8 = 509
  // for class 0, (4096 - 32) / 48 = 84 for class 3, with the remainder unused.
  const u32 kBlocks[kSmallObjectClassCount] = {509, 254, 127, 84, 63, 50, 42, 36, 31, 28, 25};
  ASSERT_EQ(set.PoolCount(), kSmallObjectClassCount);
  for (u32 k = 0; k < kSmallObjectClassCount; ++k) {
    const FixedPool* pool = set.Pool(k);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->BlocksPerPage(), kBlocks[k]) << k;
    EXPECT_EQ(pool->NominalSize(), k == 0 ? 8u : 16 * k) << k;
    EXPECT_EQ(pool->HeaderSize(), k == 0 ? 24u : 32u) << k;
    EXPECT_STREQ(pool->Name(), "SmallObject");
  }
}

TEST_F(FixedPoolTest, WholePagesGoBackToTheSetAndWholeChunksToTheHost) {
  HandlePoolSet set(&m_Owner);
  FixedPool* pool = set.Pool(10);  // 25 blocks a page, 4 pages a chunk
  std::vector<void*> blocks;
  for (u32 i = 0; i < 4 * 25; ++i) blocks.push_back(pool->Allocate(160, 0, 0));
  EXPECT_EQ(g_Log.chunksAllocated, 1u);
  void* chunk = PageOf(blocks[0]);
  EXPECT_TRUE(m_Registry.Contains(chunk));
  // The chunk is aligned on its own size of 0x4000, so clearing the low 14 bits of a block's
  // address must give the chunk's start.
  for (void* b : blocks) EXPECT_EQ(reinterpret_cast<Keel::uptr>(b) & ~Keel::uptr(kChunkSize - 1),
                                   reinterpret_cast<Keel::uptr>(chunk));
  EXPECT_EQ(set.FreePageCount(), 0u);

  // The last page's blocks come back: the page returns to the set.
  for (u32 i = 75; i < 100; ++i) pool->Free(blocks[i]);
  EXPECT_EQ(set.FreePageCount(), 1u);
  EXPECT_TRUE(g_Log.chunksFreed.empty());

  for (u32 i = 0; i < 75; ++i) Heap::Free(blocks[i]);
  EXPECT_EQ(g_Log.chunksFreed, std::vector<void*>{chunk});
  EXPECT_EQ(g_Log.chunkContexts, std::vector<HeapOwner*>{&m_Owner});
  EXPECT_FALSE(m_Registry.Contains(chunk));
  EXPECT_EQ(set.FreePageCount(), 0u);
}

TEST_F(FixedPoolTest, AFullPageWithOneBlockBackComesAfterThePartialPagesAheadOfIt) {
  HandlePoolSet set(&m_Owner);
  FixedPool* pool = set.Pool(10);
  std::vector<void*> blocks;
  // Two full pages and one block on a third: 25 + 25 + 1 = 51. Page c is then the partial page,
  // and the block freed below puts page a behind it at the tail.
  for (u32 i = 0; i < 51; ++i) blocks.push_back(pool->Allocate(150, 0, 0));
  PageHeader* a = PageOf(blocks[0]);
  PageHeader* c = PageOf(blocks[50]);
  ASSERT_NE(a, c);
  pool->Free(blocks[3]);  // page a was full
  ASSERT_EQ(pool->PartialPages().head, c);
  ASSERT_EQ(pool->PartialPages().tail, a);
  for (u32 i = 0; i < 24; ++i) {
    blocks.push_back(pool->Allocate(150, 0, 0));
    EXPECT_EQ(PageOf(blocks.back()), c) << i;
  }
  void* reused = pool->Allocate(150, 0, 0);
  EXPECT_EQ(reused, blocks[3]) << "the freed block of the older page comes after page c is full";
  blocks[3] = reused;
  for (void* b : blocks) pool->Free(b);
  EXPECT_EQ(g_Log.chunksFreed.size(), 1u);
}

TEST_F(FixedPoolTest, NamedPoolsAreFoundByTheirNamesAddress) {
  HandlePoolSet set(&m_Owner);
  static const char kName[] = "ScriptThread";
  // The same characters at another address, which must lead to a second pool.
  char sameText[] = "ScriptThread";
  FixedPool* first = set.CreatePool(kName, 44, 8);
  ASSERT_NE(first, nullptr);
  // 44 rounds up to 48 for the alignment of 8, so a page holds 4072 / 48 = 84 blocks.
  EXPECT_EQ(first->BlocksPerPage(), 4072u / 48);
  EXPECT_EQ(set.CreatePool(kName, 12, 4), first) << "size and alignment are not compared";
  FixedPool* second = set.CreatePool(sameText, 44, 8);
  EXPECT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(set.PoolCount(), kSmallObjectClassCount + 2);
  FixedPool* third = set.CreatePool(HandlePoolSet::kSmallObjectName, 8, 8);
  EXPECT_EQ(third, set.Pool(kSmallObjectClassCount + 2)) << "the size classes are not searched";
}

TEST_F(FixedPoolTest, IncompletePageHooksSendEveryRequestToTheAllocationHook) {
  // Cleared before the set is built: the set still counts its size classes, but each entry is
  // null.
  g_HostHooks.pageFree = nullptr;
  HandlePoolSet set(&m_Owner);
  m_Owner.pools = &set;
  EXPECT_EQ(set.PoolCount(), kSmallObjectClassCount);
  for (u32 k = 0; k < kSmallObjectClassCount; ++k) EXPECT_EQ(set.Pool(k), nullptr);
  EXPECT_EQ(set.CreatePool("Named", 32, 8), nullptr);
  g_Log.allocated.clear();
  void* block = Heap::Allocate(24, 8, &m_Owner, 0, 0);
  EXPECT_EQ(g_Log.allocated, std::vector<u32>{24});
  Heap::Free(block);
  EXPECT_EQ(g_Log.chunksAllocated, 0u);
}

TEST_F(FixedPoolTest, APoolWithoutAChunkRegistryDoesNotGrow) {
  HandlePoolSet set(&m_Owner);
  g_ChunkRegistry.store(nullptr);
  // The pool gives up before it calls the page hook, so the chunk count stays 0.
  EXPECT_EQ(set.Pool(0)->Allocate(8, 0, 0), nullptr);
  EXPECT_EQ(g_Log.chunksAllocated, 0u);
  // Published again before the set is destroyed at the end of this scope.
  g_ChunkRegistry.store(&m_Registry);
}

}  // namespace
}  // namespace Wisp
