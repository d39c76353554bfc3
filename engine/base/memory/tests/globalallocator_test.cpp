/*
 * Tests the allocator that sends requests to sixteen size classes, a temporary pool or a general
 * back end. The fixture supplies a test back end that can report which blocks it holds and can be
 * told to refuse requests, so a test can see where a block came from and force a failure. Most
 * checks follow a block from its allocation to its owner and then confirm that the counts, or the
 * pool's top, return to their starting values. The last test runs the same paths from several
 * threads at once.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "engine/base/memory/globalallocator.h"
#include "testbackend.h"

namespace {

using mem::Allocator;

class AllocatorTest : public ::testing::Test {
 protected:
  // backEnd is declared before allocator and so is initialised first, which the second initialiser
  // relies on.
  AllocatorTest() : backEnd(new memtest::TestBackEnd), allocator(new Allocator(backEnd)) {}

  // Index of the size class that owns a block, -1 for the general back end.
  int ClassOf(const void* block) {
    mem::BackEndAllocator* owner = allocator->FindOwner(block);
    for (u32 i = 0; i < Allocator::kClassCount; ++i)
      if (owner == allocator->GetSizeClass(i)) return static_cast<int>(i);
    // A block outside the size classes must belong to the back end; any other owner fails the test
    // here, not just in the caller's comparison.
    EXPECT_EQ(owner, backEnd);
    return -1;
  }

  memtest::TestBackEnd* backEnd;  // owned by the allocator
  std::unique_ptr<Allocator> allocator;
};

// The class index is the size rounded up to 16, divided by 16, less one: 17 becomes 32 and gives
// 1, 256 gives 15. Sizes above 256 go to the back end, and so does an alignment above 16, as the
// 64-byte case with alignment 32 shows.
TEST_F(AllocatorTest, RoutesBySizeAndAlignment) {
  struct Case {
    u32 size, alignment;
    int owner;
  } cases[] = {
      {1, 0, 0},    {16, 0, 0},  {17, 0, 1},  {40, 0, 2},    {256, 0, 15},
      {257, 0, -1}, {1000, 0, -1}, {64, 16, 3}, {64, 32, -1}, {256, 16, 15},
  };
  for (const Case& c : cases) {
    void* p = c.alignment ? allocator->AllocateAlignedPlain(c.size, c.alignment) : allocator->AllocatePlain(c.size);
    ASSERT_NE(p, nullptr) << c.size;
    EXPECT_EQ(ClassOf(p), c.owner) << "size " << c.size << " alignment " << c.alignment;
    EXPECT_EQ(KEEL_PTR_TO_ADDR(p) % 16, 0u);
    if (c.alignment) {
      EXPECT_EQ(KEEL_PTR_TO_ADDR(p) % c.alignment, 0u);
      allocator->FreeAligned(p);
    } else {
      allocator->Free(p);
    }
  }
  EXPECT_EQ(backEnd->LiveCount(), 0u);
}

TEST_F(AllocatorTest, ZeroSizesAndNullBlocks) {
  EXPECT_EQ(allocator->AllocatePlain(0), nullptr);
  EXPECT_EQ(allocator->AllocateAlignedPlain(0, 16), nullptr);
  EXPECT_EQ(allocator->AllocateTempPlain(0), nullptr);
  allocator->Free(nullptr);
  allocator->FreeAligned(nullptr);
  allocator->FreeTemp(nullptr);

  // Reallocating null acts as an allocation, and 500 is beyond the size classes.
  void* p = allocator->ReallocatePlain(nullptr, 500);
  EXPECT_TRUE(backEnd->Holds(p));
  EXPECT_EQ(allocator->ReallocatePlain(p, 0), nullptr);
  EXPECT_EQ(backEnd->LiveCount(), 0u);

  void* q = allocator->ReallocateAlignedPlain(nullptr, 24, 16);
  EXPECT_EQ(ClassOf(q), 1);
  EXPECT_EQ(allocator->ReallocateAlignedPlain(q, 0, 16), nullptr);
  // A count of zero shows that reallocating to size 0 gave the 32-byte element back.
  EXPECT_EQ(allocator->GetSizeClass(1)->GetCurrentBytes(), 0u);
}

TEST_F(AllocatorTest, GrowsInPlaceWithinTheStrideAndMovesBeyond) {
  auto* p = static_cast<u8*>(allocator->AllocatePlain(40));
  // All 48 bytes of the stride are written, not just the 40 requested, so the move below can be
  // checked for copying the full element.
  for (u32 i = 0; i < 48; ++i) p[i] = static_cast<u8>(i + 1);
  EXPECT_EQ(allocator->ReallocatePlain(p, 48), p);
  // 49 exceeds the 48-byte stride, so the block moves to class 3, whose stride is 64.
  auto* q = static_cast<u8*>(allocator->ReallocatePlain(p, 49));
  ASSERT_NE(q, p);
  EXPECT_EQ(ClassOf(q), 3);
  for (u32 i = 0; i < 48; ++i) ASSERT_EQ(q[i], i + 1);
  EXPECT_EQ(allocator->GetSizeClass(2)->GetCurrentBytes(), 0u);
  allocator->Free(q);
}

TEST_F(AllocatorTest, ShrinkingNeverMovesABlockIntoASizeClass) {
  void* p = allocator->AllocatePlain(1000);
  ASSERT_TRUE(backEnd->Holds(p));
  void* q = allocator->ReallocatePlain(p, 8);
  // 8 bytes would fit class 0, but a block that began in the back end stays with it when it
  // shrinks.
  EXPECT_EQ(ClassOf(q), -1);
  allocator->Free(q);
}

TEST_F(AllocatorTest, AFailedMoveLeavesTheOldBlock) {
  auto* p = static_cast<u8*>(allocator->AllocatePlain(200));
  std::memset(p, 0x5A, 200);
  // 1000 bytes can come from no size class, so a refusing back end makes the whole move fail.
  backEnd->refuse = true;
  EXPECT_EQ(allocator->ReallocatePlain(p, 1000), nullptr);
  EXPECT_EQ(ClassOf(p), 12);
  EXPECT_EQ(p[199], 0x5A);
  // 200 bytes occupy a 208-byte element, class 12. The count proves that the element was not
  // released before the new block was obtained.
  EXPECT_EQ(allocator->GetSizeClass(12)->GetCurrentBytes(), 208u);
  backEnd->refuse = false;
  allocator->Free(p);
}

TEST_F(AllocatorTest, AlignedReallocationKeepsOnlyWhatMeetsTheAlignment) {
  auto* p = static_cast<u8*>(allocator->AllocateAlignedPlain(48, 16));
  ASSERT_EQ(ClassOf(p), 2);
  std::memset(p, 7, 48);
  // Same class and alignment: in place.
  EXPECT_EQ(allocator->ReallocateAlignedPlain(p, 40, 16), p);
  // A stricter alignment moves the block out when it does not meet it; only the
  // bytes the new block holds are copied.
  void* q = allocator->ReallocateAlignedPlain(p, 20, 64);
  ASSERT_NE(q, nullptr);
  // An element may happen to lie on a 64-byte boundary already, so the address is checked for
  // alignment and not for having changed.
  EXPECT_EQ(KEEL_PTR_TO_ADDR(q) % 64, 0u);
  EXPECT_EQ(static_cast<u8*>(q)[19], 7);
  allocator->FreeAligned(q);
}

TEST_F(AllocatorTest, ExhaustedSizeClassFallsBackToTheBackEnd) {
  mem::SizeClassAllocator* last = allocator->GetSizeClass(15);
  std::vector<void*> blocks;
  // Asking for exactly count elements empties the class, so the next 256-byte request has to go
  // elsewhere.
  for (u32 i = 0; i < last->GetHeader().count; ++i) blocks.push_back(allocator->AllocatePlain(256));
  EXPECT_EQ(last->GetHeader().freeCount, 0u);
  void* extra = allocator->AllocatePlain(256);
  EXPECT_TRUE(backEnd->Holds(extra));
  allocator->Free(extra);
  for (void* b : blocks) allocator->Free(b);
  EXPECT_EQ(last->GetCurrentBytes(), 0u);
  // The fallback block is not part of this peak, which covers the class's own elements at 256
  // bytes each.
  EXPECT_EQ(last->GetPeakBytes(), static_cast<u64>(last->GetHeader().count) * 256);
  // Freed elements come back last-in first-out.
  EXPECT_EQ(allocator->AllocatePlain(250), blocks.back());
}

TEST_F(AllocatorTest, SizeClassLayout) {
  u64 total = 0;
  for (u32 i = 0; i < Allocator::kClassCount; ++i) {
    const auto& h = allocator->GetSizeClass(i)->GetHeader();
    const u32 region = mem::SizeClassRegionSize((i + 1) * 16);
    total += region;
    EXPECT_EQ(h.stride, (i + 1) * 16);
    EXPECT_EQ(KEEL_PTR_TO_ADDR(h.first) % 16, 0u);
    EXPECT_LE(h.end, static_cast<const u8*>(allocator->GetSizeClass(i)->GetRegion()) + region);
    // The element area is a whole number of strides, with no partial element at its end.
    EXPECT_EQ(h.end - h.first, static_cast<ptrdiff_t>(h.count) * h.stride);
  }
  EXPECT_EQ(total, 43u * 1024 * 1024);
}

TEST_F(AllocatorTest, TemporaryBlocksFreedOutOfOrderAreReclaimed) {
  mem::TempPool* pool = allocator->GetTempPool();
  const u8* first = pool->GetFirst();
  // The pool starts 8 bytes past a 16-byte boundary, so the first data, after its 8-byte size
  // word, is 16-byte aligned.
  EXPECT_EQ(KEEL_PTR_TO_ADDR(first) % 16, 8u);
  void* b1 = allocator->AllocateTempPlain(10);
  void* b2 = allocator->AllocateTempPlain(100);
  void* b3 = allocator->AllocateTempPlain(33);
  for (void* b : {b1, b2, b3}) EXPECT_EQ(KEEL_PTR_TO_ADDR(b) % 16, 0u);
  EXPECT_EQ(static_cast<u8*>(b2), static_cast<u8*>(b1) + 16 + 16);
  // The sizes 10, 100 and 33 round up to 16, 112 and 48, and each block adds 16 bytes for its two
  // words: 32 + 128 + 64 = 224.
  EXPECT_EQ(pool->GetTop(), first + (16 + 16) + (112 + 16) + (48 + 16));

  allocator->FreeTemp(b2);
  allocator->FreeTemp(b1);
  const u8* top = pool->GetTop();
  // b3 still lies above the two freed blocks, so they are marked but the top cannot come down yet.
  EXPECT_EQ(top, first + (16 + 16) + (112 + 16) + (48 + 16));
  allocator->FreeTemp(b3);
  // Freeing b3 lowers the top to its header; the pool then reads the size copy below the top,
  // finds b2 freed, and goes on to b1 in the same way.
  EXPECT_EQ(pool->GetTop(), first);

  b1 = allocator->AllocateTempPlain(16);
  b2 = allocator->AllocateTempPlain(16);
  b3 = allocator->AllocateTempPlain(16);
  top = pool->GetTop();
  // This time the blocks are freed from the bottom up, the order in which nothing can be reclaimed
  // until the last one goes.
  allocator->FreeTemp(b1);
  allocator->FreeTemp(b2);
  EXPECT_EQ(pool->GetTop(), top);
  allocator->FreeTemp(b3);
  EXPECT_EQ(pool->GetTop(), first);
}

TEST_F(AllocatorTest, OversizeTemporaryRequestsFallBackToTheGeneralRouting) {
  mem::TempPool* pool = allocator->GetTempPool();
  // Both ends of the pool lie 8 past a 16-byte boundary, so room is a multiple of 16. One byte
  // more is rounded up by 16 and no longer fits.
  const u32 room = static_cast<u32>(pool->GetEnd() - pool->GetTop()) - 16;
  void* big = allocator->AllocateTempPlain(room + 1);
  EXPECT_TRUE(backEnd->Holds(big));
  void* small = allocator->AllocateTempPlain(100);  // what fits still comes from the pool
  EXPECT_TRUE(pool->Contains(small));
  allocator->FreeTemp(big);
  allocator->FreeTemp(small);
  EXPECT_EQ(backEnd->LiveCount(), 0u);
  EXPECT_EQ(pool->GetTop(), pool->GetFirst());

  // The whole room fits exactly; a size near the 32-bit limit cannot wrap into a small block.
  void* all = allocator->AllocateTempPlain(room & ~15u);
  EXPECT_TRUE(pool->Contains(all));
  allocator->FreeTemp(all);
  // The pool turns the next request down and passes it on, so the back end must refuse it too for
  // the result to be null.
  backEnd->refuse = true;
  // Rounded up to 16 in 32 bits this size would become 0 and seem to fit; in 64 bits it becomes
  // 0x100000000 and is rejected.
  EXPECT_EQ(allocator->AllocateTempPlain(0xFFFFFFF8u), nullptr);
  EXPECT_EQ(pool->GetTop(), pool->GetFirst());
}

TEST_F(AllocatorTest, StatisticsAndFixedAnswers) {
  EXPECT_EQ(allocator->GetInterfaceVersion(), 5u);
  EXPECT_EQ(allocator->GetClassRecord(), &Allocator::s_ClassRecord);
  EXPECT_EQ(allocator->GetUsedBytes(), 4u * 1024 * 1024);
  void* p = allocator->AllocatePlain(4000);
  const u64 size = backEnd->GetSize(p);
  // The used figure is a constant 4 MiB plus what the back end has handed out.
  EXPECT_EQ(allocator->GetUsedBytes(), 4u * 1024 * 1024 + size);
  EXPECT_EQ(allocator->GetBlockSize(p), size);
  allocator->Free(p);
  EXPECT_EQ(allocator->GetPeakBytes(), size);
  void* s = allocator->AllocatePlain(20);
  // For a size-class block the answer is the stride, 32, rather than the 20 bytes requested.
  EXPECT_EQ(allocator->GetBlockSize(s), 32u);
  allocator->Free(s);
  EXPECT_EQ(allocator->GetLargestFreeBlock(0, 0), 0xFFFFFFFFu);
  EXPECT_TRUE(allocator->VerifyBackEnd());
  EXPECT_GT(allocator->GetTotalPhysicalMemory(), 0u);
  EXPECT_LE(allocator->GetAvailablePhysicalMemory(), allocator->GetTotalPhysicalMemory());
  // The main lock is recursive for its holder.
  allocator->Lock();
  void* q = allocator->AllocatePlain(8);
  allocator->Free(q);
  allocator->Unlock();
}

TEST_F(AllocatorTest, ConcurrentUseKeepsBlocksApart) {
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  // Worker threads add to this counter concurrently, so it is atomic; it is judged after they have
  // been joined.
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop variable changes while earlier threads are still
    // running.
    threads.emplace_back([&, t] {
      std::mt19937 rng(t);
      std::vector<std::pair<u8*, u32>> live;
      for (int i = 0; i < 4000; ++i) {
        if (live.size() < 64 && (rng() & 1)) {
          const u32 size = 1 + rng() % 600;
          // About one request in four goes to the temporary pool, which mixes pool blocks of all
          // the threads.
          auto* p = static_cast<u8*>((rng() & 3) ? allocator->AllocatePlain(size) : allocator->AllocateTempPlain(size));
          if (!p) {
            ++failures;
            continue;
          }
          // Every thread writes its own nonzero byte, so an overlap with another thread's block
          // shows up as a wrong value.
          std::memset(p, t + 1, size);
          live.emplace_back(p, size);
        } else if (!live.empty()) {
          // A thread frees its newest block first, but the threads interleave, so pool blocks are
          // still freed out of order overall.
          auto [p, size] = live.back();
          live.pop_back();
          for (u32 k = 0; k < size; ++k)
            if (p[k] != t + 1) ++failures;
          // FreeTemp hands blocks that are not the pool's to Free.
          allocator->FreeTemp(p);
        }
      }
      for (auto [p, size] : live) allocator->FreeTemp(p);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(backEnd->LiveCount(), 0u);
  // Once every block is freed, the pool must have reclaimed all of them, whatever order the
  // threads freed them in.
  EXPECT_EQ(allocator->GetTempPool()->GetTop(), allocator->GetTempPool()->GetFirst());
}

}  // namespace
