/*
 * Drives DlHeap over arena memory, from single blocks of known size to a long random mix of calls.
 * The fixture gives each test a fresh heap, and its teardown releases everything and then requires
 * that no report was raised, so a failed internal check fails the test even where it has no
 * expectation of its own. CheckState is called at points where the heap should be consistent.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "../../core/tests/capture.h"
#include "keel/memory/dlheap.h"

namespace {

using namespace Keel;

class DlHeapTest : public ::testing::Test {
 protected:
  void SetUp() override { heap.Init(DlHeapParams{}, &system); }
  void TearDown() override {
    heap.ReleaseAll();
    // ReleaseAll comes first so that its own reports count too. The streamed text is evaluated
    // only on failure, so element 0 is not read from an empty list.
    EXPECT_TRUE(capture.reports().empty()) << capture.reports()[0].condition;
  }
  KeelTest::AssertCapture capture;
  DlArenaSystem system;
  DlHeap heap;
};

TEST_F(DlHeapTest, SmallestBlockIsSixteenBytesInTheArena) {
  void* p = heap.Malloc(1);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(Arena::Contains(p));
  EXPECT_EQ(reinterpret_cast<uptr>(p) % 8, 0u);
  EXPECT_EQ(heap.ChunkSize(p), 16u);
  // An in-use chunk carries 4 bytes of overhead: 16 - 12.
  EXPECT_EQ(heap.UsableSize(p), 12u);
  heap.Free(p);
  EXPECT_EQ(heap.ChunkSize(p), 0u);  // a free chunk
  // The limit is exclusive: a request of exactly kMaxRequest is refused.
  EXPECT_EQ(heap.Malloc(DlHeap::kMaxRequest), nullptr);
}

TEST_F(DlHeapTest, LargeRequestIsMappedDirectlyAndGivenBackAtOnce) {
  void* p = heap.Malloc(300 * 1024);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(heap.IsMapped(p));
  EXPECT_FALSE(heap.Owns(p));
  EXPECT_EQ(heap.UsableSize(p), heap.ChunkSize(p) - DlHeap::kMappedOverhead);
  MemRegionInfo info;
  ASSERT_TRUE(Arena::Query(p, info));
  EXPECT_EQ(info.state, MEM_REGION_COMMITTED);
  // Kept before the free, because the query afterwards needs the start of the mapping, which need
  // not be p.
  void* base = info.allocationBase;
  std::memset(p, 0xAB, 300 * 1024);
  heap.Free(p);
  ASSERT_TRUE(Arena::Query(base, info));
  EXPECT_EQ(info.state, MEM_REGION_FREE);
  EXPECT_EQ(heap.Footprint(), 0u);
}

TEST_F(DlHeapTest, FreeIgnoresBlocksNotInUse) {
  void* p = heap.Malloc(100);
  void* q = heap.Malloc(100);
  heap.Free(p);
  heap.Free(p);  // second free of the same block: its header no longer marks it in use
  heap.Free(q);
  heap.CheckState();
}

TEST_F(DlHeapTest, MemalignAndReallocKeepContents) {
  // 24 is not a power of two; the loop below raises 16 to 32, the alignment the heap is expected
  // to round up to.
  for (u32 align : {16u, 32u, 64u, 4096u, 24u}) {
    char* p = static_cast<char*>(heap.Memalign(align, 100));
    ASSERT_NE(p, nullptr);
    u32 pow2 = 16;
    while (pow2 < align) pow2 <<= 1;
    EXPECT_EQ(reinterpret_cast<uptr>(p) % pow2, 0u) << align;
    std::memset(p, 7, 100);
    p = static_cast<char*>(heap.Realloc(p, 5000));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 7);
    heap.Free(p);
  }
  heap.CheckState();
}

TEST_F(DlHeapTest, ResizeInPlaceShrinksAndGrowsOnlyIntoTop) {
  char* a = static_cast<char*>(heap.Malloc(1000));
  char* b = static_cast<char*>(heap.Malloc(1000));
  EXPECT_EQ(heap.ResizeInPlace(a, 100), a);  // shrink: the tail is freed
  EXPECT_LT(heap.ChunkSize(a), 200u);
  // The tail freed by the shrink is under 1000 bytes, too small for 5000 on its own. A refusal
  // returns null and leaves the block as it was.
  EXPECT_EQ(heap.ResizeInPlace(a, 5000), nullptr);  // b follows: no room
  EXPECT_EQ(heap.ResizeInPlace(b, 5000), b);        // b borders the top chunk
  EXPECT_GE(heap.UsableSize(b), 5000u);
  heap.Free(a);
  heap.Free(b);
  heap.CheckState();
}

TEST_F(DlHeapTest, TrimGivesBackWholeSegmentsOnly) {
  std::vector<void*> blocks;
  // 300 blocks of 1000 bytes need about 300000 bytes, well over the 65536 checked below.
  for (int i = 0; i < 300; ++i) blocks.push_back(heap.Malloc(1000));
  const uptr grown = heap.Footprint();
  EXPECT_GT(grown, 0x10000u);
  for (void* p : blocks) heap.Free(p);
  heap.Trim(0);
  EXPECT_LE(heap.Footprint(), grown);
  heap.CheckState();
}

TEST_F(DlHeapTest, RandomTrafficKeepsTheHeapConsistent) {
  // The fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937 rng(1234);
  struct Block {
    unsigned char* p;
    u32 size;
    unsigned char fill;
  };
  std::vector<Block> live;
  // Samples about 16 bytes across the block plus the last one: for 4000 bytes the stride is 251.
  // The last byte is where an overlap with the next chunk would show first.
  auto verify = [](const Block& b) {
    for (u32 i = 0; i < b.size; i += 1 + b.size / 16)
      if (b.p[i] != b.fill) return false;
    return b.size == 0 || b.p[b.size - 1] == b.fill;
  };
  for (int step = 0; step < 20000; ++step) {
    const u32 op = rng() % 10;
    if (op < 5 || live.empty()) {
      u32 size = rng() % 3 == 0 ? rng() % 4000 + 1 : rng() % 256 + 1;
      // About one request in 200 is 300000 bytes or more, to mix very large blocks with small
      // ones.
      if (rng() % 200 == 0) size = 300000 + rng() % 1000;
      unsigned char* p;
      // About one in eight asks for an alignment from 16 to 512 bytes (16 << 0 to 16 << 5).
      if (rng() % 8 == 0)
        p = static_cast<unsigned char*>(heap.Memalign(16u << (rng() % 6), size));
      else
        p = static_cast<unsigned char*>(heap.Malloc(size));
      ASSERT_NE(p, nullptr);
      const unsigned char fill = static_cast<unsigned char>(rng());
      std::memset(p, fill, size);
      live.push_back({p, size, fill});
    } else if (op < 8) {
      const size_t i = rng() % live.size();
      ASSERT_TRUE(verify(live[i]));
      heap.Free(live[i].p);
      // Order does not matter, so the last entry fills the gap; this also works when i is the last
      // entry.
      live[i] = live.back();
      live.pop_back();
    } else {
      Block& b = live[rng() % live.size()];
      ASSERT_TRUE(verify(b));
      const u32 size = rng() % 6000 + 1;
      auto* p = static_cast<unsigned char*>(heap.Realloc(b.p, size));
      ASSERT_NE(p, nullptr);
      b.p = p;
      // Only the new tail is filled. The old bytes must have been carried over by Realloc, and the
      // next verify of this block checks that.
      if (size > b.size) std::memset(p + b.size, b.fill, size - b.size);
      b.size = size;
    }
    if (step % 2000 == 0) heap.CheckState();
  }
  for (const Block& b : live) {
    ASSERT_TRUE(verify(b));
    heap.Free(b.p);
  }
  heap.CheckState();
  const DlHeapInfo info = heap.Info();
  EXPECT_EQ(info.hblkhd, 0u);
}

}  // namespace
