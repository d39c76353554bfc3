/*
 * These tests drive the general heap, the fixed-size allocator, the hook chain and the library's
 * allocation entries through their public calls. Most checks compare returned pointers, reported
 * sizes and system memory totals, and then look at the captured assertion reports, which stay
 * empty unless a test provokes one. Fixture tests run with the library started, while the plain
 * TEST cases call KeelStartUp and KeelShutdown themselves when they need them, because they set
 * configuration first or look at behaviour outside the library's run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "keel/core/config.h"
#include "keel/core/memalloc.h"
#include "keel/memory/memallocdl283.h"
#include "keel/memory/memallocfixed.h"
#include "keel/memory/memdefaultallocator.h"
#include "keel/memory/memhook.h"
#include "keel/memory/mempagemarker.h"
#include "keel/memory/memsyspage.h"
#include "keel/memory/memtracker.h"
#include "keel/memory/ref32.h"
#include "keelfixture.h"

namespace {

using namespace Keel;

using DefaultAllocatorTest = KeelTest::Started;

TEST_F(DefaultAllocatorTest, EdgeRequests) {
  MemAllocDL283 heap;
  EXPECT_EQ(heap.Allocate(0), nullptr);
  void* p = heap.Reallocate(nullptr, 40);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(Arena::Contains(p));
  // Reallocating to zero frees the block and returns null, which the zero size reported just below
  // confirms.
  EXPECT_EQ(heap.Reallocate(p, 0), nullptr);
  u32 overhead = 99;
  EXPECT_EQ(heap.GetSize(p, &overhead), 0u);  // freed
  void* one = heap.Allocate(1);
  EXPECT_EQ(heap.GetSize(one, &overhead), 16u);
  EXPECT_EQ(overhead, 4u);
  EXPECT_EQ(heap.GetSize(nullptr, &overhead), 0u);
  EXPECT_EQ(heap.ReallocateAligned(nullptr, 0, 64), nullptr);
  void* aligned = heap.ReallocateAligned(nullptr, 100, 64);
  EXPECT_EQ(KEEL_PTR_TO_ADDR(aligned) % 64, 0u);
  std::memset(aligned, 9, 100);
  void* grown = heap.ReallocateAligned(aligned, 3000, 256);
  EXPECT_EQ(KEEL_PTR_TO_ADDR(grown) % 256, 0u);
  EXPECT_EQ(static_cast<char*>(grown)[99], 9);
  // A request that can't be met returns null without freeing the old block, so the zero-size call
  // that follows still has a valid block to release.
  EXPECT_EQ(heap.ReallocateAligned(grown, DlHeap::kMaxRequest, 256), nullptr);  // old block stays
  EXPECT_EQ(heap.ReallocateAligned(grown, 0, 256), nullptr);
  heap.Free(one);
  EXPECT_STREQ(heap.GetName(), "Keel DL Malloc");
  EXPECT_STREQ(heap.GetVersion(), "2.83");
  EXPECT_TRUE(reports().empty());
}

// Ids are handed out in order of construction: if a's pool gets n, then a has n + 1, b's pool n +
// 2 and b n + 3.
TEST_F(DefaultAllocatorTest, EachAllocatorTakesTwoIdsThePoolsFirst) {
  MemAllocDL283 a;
  EXPECT_EQ(a.GetSegmentPool().GetId() + 1, a.GetId());
  MemAllocDL283 b;
  EXPECT_EQ(b.GetSegmentPool().GetId(), a.GetId() + 1);
  EXPECT_EQ(b.GetId(), b.GetSegmentPool().GetId() + 1);
  // The library's own default allocator took the lowest two.
  EXPECT_EQ(KEEL_GOBJ(MemDefaultAllocator)->GetSegmentPool().GetId(), 0);
  EXPECT_EQ(KEEL_GOBJ(MemDefaultAllocator)->GetId(), 1);
}

TEST_F(DefaultAllocatorTest, LargeBlockIsMappedDirectlyAndGoesBackAtOnce) {
  MemAllocDL283 heap;
  const u32 before = heap.GetSystemMemoryAllocated();
  void* p = heap.Allocate(300 * 1024);
  ASSERT_NE(p, nullptr);
  u32 overhead = 0;
  EXPECT_GE(heap.GetSize(p, &overhead), 300u * 1024);
  // A directly mapped block carries 8 bytes of overhead, against 4 for the small block in
  // EdgeRequests.
  EXPECT_EQ(overhead, 8u);
  // That is 307231 bytes; four units hold only 262144, so five are mapped.
  EXPECT_EQ(heap.GetSystemMemoryAllocated(), before + 0x50000u);  // 300 KiB + 31, in 64 KiB units
  EXPECT_EQ(KEEL_GOBJ(MemPageMarker)->GetAllocator(p), &heap);
  // Mapped from the top of the arena.
  EXPECT_GT(KEEL_PTR_TO_ADDR(p) - Arena::Base(), Arena::kSize / 2);
  heap.Free(p);
  EXPECT_EQ(heap.GetSystemMemoryAllocated(), before);
  EXPECT_TRUE(reports().empty());
}

// Builds two segments that cannot merge: a block filling a 128 KiB segment, then
// a block that needs a second segment, with a foreign page between them.
struct TwoSegments {
  // The first block leaves 31072 of the segment's 131072 bytes, too few for another 100000, so the
  // second must get a new segment. The blocker takes the address right after the first segment,
  // which keeps the new one from joining it. Only the blocker is released by the destructor; both
  // blocks stay with the heap.
  explicit TwoSegments(MemAllocDL283& heap) {
    first = heap.Allocate(100000);
    const DlSegment& head = heap.GetHeap().HeadSegment();
    char* end = static_cast<char*>(FromRef32(head.base)) + head.size;
    blocker = Arena::Reserve(end, Arena::kGranularity, false);
    second = heap.Allocate(100000);
  }
  ~TwoSegments() { Arena::Release(blocker); }
  void* first;
  void* blocker;
  void* second;
};

TEST_F(DefaultAllocatorTest, FreeingTheLastBlockOfAnOlderSegmentGivesItBack) {
  MemAllocDL283 heap;
  TwoSegments s(heap);
  ASSERT_NE(s.blocker, nullptr);
  ASSERT_EQ(heap.GetHeap().SegmentCount(), 2u);
  const u32 held = heap.GetSystemMemoryAllocated();
  heap.Free(s.first);
  EXPECT_EQ(heap.GetHeap().SegmentCount(), 1u);
  // The whole 128 KiB segment (0x20000 bytes) leaves the total, not just the block's 100000 bytes.
  EXPECT_EQ(heap.GetSystemMemoryAllocated(), held - 0x20000u);
  // The head segment is never given back this way.
  heap.Free(s.second);
  EXPECT_EQ(heap.GetHeap().SegmentCount(), 1u);
  heap.CheckHeap();
  EXPECT_TRUE(reports().empty());
}

TEST_F(DefaultAllocatorTest, WithoutReleaseOnFreeTheSegmentStaysUntilTrim) {
  MemAllocDL283 heap;
  // With this off, freeing the block leaves the empty segment in place and the total unchanged,
  // until Trim returns the same 0x20000 bytes.
  heap.SetReleaseFreeSegments(false);
  TwoSegments s(heap);
  ASSERT_EQ(heap.GetHeap().SegmentCount(), 2u);
  const u32 held = heap.GetSystemMemoryAllocated();
  heap.Free(s.first);
  EXPECT_EQ(heap.GetHeap().SegmentCount(), 2u);
  EXPECT_EQ(heap.GetSystemMemoryAllocated(), held);
  heap.Trim();
  EXPECT_EQ(heap.GetHeap().SegmentCount(), 1u);
  EXPECT_EQ(heap.GetSystemMemoryAllocated(), held - 0x20000u);
  heap.Free(s.second);
  heap.CheckHeap();
  EXPECT_TRUE(reports().empty());
}

// Four threads run random operations on one heap, each keeping its own list of live blocks. Every
// block is filled with a byte value that is checked later, so a block handed out twice or
// overwritten by a neighbour shows up as a mismatch. Fixed seeds 100 to 103 repeat the same random
// sequences on each run, though not the thread timing.
TEST_F(DefaultAllocatorTest, ThreadsShareOneHeapWithoutCorruption) {
  MemAllocDL283 heap;
  heap.SetChecks(true);
  // Atomic because all the workers may set it; the main thread reads it after joining them.
  std::atomic<bool> bad{false};
  auto worker = [&](unsigned seed) {
    std::mt19937 rng(seed);
    struct Block {
      unsigned char* p;
      u32 size;
      unsigned char fill;
    };
    std::vector<Block> live;
    for (int step = 0; step < 6000; ++step) {
      const u32 op = rng() % 10;
      // Of ten values, 0 to 4 allocate, 5 to 7 free and 8 or 9 reallocate; an empty list forces an
      // allocation, which also keeps the modulo below from dividing by zero.
      if (op < 5 || live.empty()) {
        u32 size = rng() % 3 ? rng() % 300 + 1 : rng() % 20000 + 1;
        if (rng() % 500 == 0) size = 300000;
        const bool aligned = rng() % 6 == 0;
        // The shift gives alignments of 16, 32, 64, 128 or 256.
        auto* p = static_cast<unsigned char*>(aligned ? heap.AllocateAligned(size, 16u << (rng() % 5))
                                                      : heap.Allocate(size));
        if (!p || !Arena::Contains(p)) {
          bad = true;
          return;
        }
        const auto fill = static_cast<unsigned char>(rng());
        std::memset(p, fill, size);
        live.push_back({p, size, fill});
      } else {
        const size_t i = rng() % live.size();
        Block& b = live[i];
        // First, last and middle bytes are sampled, which is cheap enough to do on every visit.
        if (b.p[0] != b.fill || b.p[b.size - 1] != b.fill || b.p[b.size / 2] != b.fill) bad = true;
        if (op < 8) {
          heap.Free(b.p);
          // The last entry fills the gap, so removal doesn't shift the list; order doesn't matter
          // because picks are random.
          b = live.back();
          live.pop_back();
        } else {
          const u32 size = rng() % 5000 + 1;
          auto* p = static_cast<unsigned char*>(heap.Reallocate(b.p, size));
          if (!p) {
            bad = true;
            return;
          }
          // Only the added tail needs filling: growing from 100 to 400 writes bytes 100 to 399.
          // The older bytes are left as Reallocate returned them, so a later visit also checks
          // that the contents were kept.
          if (size > b.size) std::memset(p + b.size, b.fill, size - b.size);
          b.p = p;
          b.size = size;
        }
      }
    }
    for (Block& b : live) heap.Free(b.p);
  };
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 4; ++t) threads.emplace_back(worker, 100 + t);
  // These checks run while the workers are still changing the heap, so they exercise its locking
  // too.
  for (int i = 0; i < 20; ++i) heap.CheckHeap();
  for (auto& t : threads) t.join();
  heap.CheckHeap();
  EXPECT_FALSE(bad);
  // The first report is read only if the expectation fails, so an empty list is never indexed.
  EXPECT_TRUE(reports().empty()) << reports()[0].condition;
}

TEST_F(DefaultAllocatorTest, LibraryEntriesFindTheOwnerThroughThePageTable) {
  MemAllocFixed fixed(64, 8, KEEL_GOBJ(MemSysPage));
  void* block = MemAllocate(MEM_TAG_ALLOC, 64, 8, &fixed);
  void* general = KEEL_ALLOC(100);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(KEEL_GOBJ(MemPageMarker)->GetAllocator(general), DefaultAllocator());
  EXPECT_EQ(KEEL_GOBJ(MemPageMarker)->GetAllocator(block), &fixed);
  KEEL_FREE(block);  // names no allocator: the page table finds the fixed allocator
  // Getting the same address back shows that the free without a named allocator reached the fixed
  // allocator's own free list.
  EXPECT_EQ(MemAllocate(MEM_TAG_ALLOC, 64, 8, &fixed), block);
  general = KEEL_REALLOC(general, 5000);
  ASSERT_NE(general, nullptr);
  KEEL_FREE(general);
  // The library entry refuses a null old pointer and reports it, whereas the heap's own Reallocate
  // treats null as a new allocation.
  EXPECT_EQ(KEEL_REALLOC(nullptr, 10), nullptr);
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0].condition, "pOldPtr");
  int local;
  KEEL_FREE(&local);  // no owner: reported, left alone
  EXPECT_EQ(reports().back().message,
            "KEEL_FREE/DELETE called with a pointer not previously allocated with Keel memory subsystem");
  MemFree(MEM_TAG_FREE, block, &fixed);
}

// ----- fixed-size allocator -----

using FixedAllocatorTest = KeelTest::Started;

TEST_F(FixedAllocatorTest, SizesRefillsAndReuseOrder) {
  MemAllocFixed six(6, 4, KEEL_GOBJ(MemSysPage));
  // Six bytes round up to the alignment of 4, giving 8.
  EXPECT_EQ(six.GetBlockSize(), 8u);
  EXPECT_EQ(six.GetRefillSize(), 8u * 0x10000);
  MemAllocFixed big(100000, 8, KEEL_GOBJ(MemSysPage));
  EXPECT_EQ(big.GetRefillSize(), 16u * 0x10000);
  MemAllocFixed paged(100000, 8, 2, KEEL_GOBJ(MemSysPage));
  EXPECT_EQ(paged.GetRefillSize(), 4u * 0x10000);

  void* a = six.Allocate(6);
  void* b = six.Allocate(6);
  // Neighbouring blocks are exactly one block size apart, with no header between them, which
  // agrees with the zero overhead checked below.
  EXPECT_EQ(static_cast<char*>(b) - static_cast<char*>(a), 8);
  EXPECT_EQ(KEEL_PTR_TO_ADDR(a) % 4, 0u);
  EXPECT_EQ(six.GetSystemMemoryAllocated(), 8u * 0x10000);
  six.Free(a);
  six.Free(b);
  // Freed blocks are reused last in, first out: b was freed last, so it returns first.
  EXPECT_EQ(six.Allocate(6), b);
  EXPECT_EQ(six.Allocate(6), a);
  u32 overhead = 5;
  EXPECT_EQ(six.GetSize(a, &overhead), 8u);
  EXPECT_EQ(overhead, 0u);
  // Four bytes would fit; the request is refused because 8 exceeds the allocator's alignment of 4.
  EXPECT_EQ(six.AllocateAligned(4, 8), nullptr);
  EXPECT_EQ(six.Allocate(0), nullptr);
  // Seven bytes still fit the rounded block of 8, so the block stays where it is.
  EXPECT_EQ(six.Reallocate(a, 7), a);
  EXPECT_TRUE(reports().empty());

  MemAllocFixed three(3, 4, KEEL_GOBJ(MemSysPage));
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0].condition, "BlockSize >= sizeof(Address)");
}

// The blocks are never freed one by one; destroying the allocator alone must bring the page total
// back to where it was.
TEST_F(FixedAllocatorTest, DestructionGivesEveryRunBack) {
  const u32 total = KEEL_GOBJ(MemPageMarker)->GetTotalMemory();
  {
    MemAllocFixed fixed(30000, 8, 1, KEEL_GOBJ(MemSysPage));
    for (int i = 0; i < 10; ++i) ASSERT_NE(fixed.Allocate(30000), nullptr);
    // Two blocks take 60000 of a page's 65536 bytes and a third would not fit, so ten blocks need
    // five pages.
    EXPECT_EQ(fixed.GetSystemMemoryAllocated(), 5u * 0x10000);  // two blocks per page
  }
  EXPECT_EQ(KEEL_GOBJ(MemPageMarker)->GetTotalMemory(), total);
  EXPECT_TRUE(reports().empty());
}

// ----- hooks and tracker -----

TEST(MemTracker, ModeZeroLeavesOnlyTheDefaultHook) {
  KeelTest::AssertCapture capture;
  // The mode must be set before start-up, because the tracker reads it once in its constructor.
  SetConfig(&ConfigBlock::MemTrackerMode, 0u);
  KeelStartUp();
  EXPECT_EQ(KEEL_GOBJ(MemHook)->GetTopHook(), KEEL_GOBJ(MemHook)->GetDefaultHook());
  KeelShutdown();
  ResetConfig();
  KeelStartUp();
  EXPECT_EQ(KEEL_GOBJ(MemHook)->GetTopHook(), static_cast<MemHookInterface*>(KEEL_GOBJ(MemTracker)));
  KeelShutdown();
  EXPECT_TRUE(capture.reports().empty());
}

// Counts the releases that get this far down the chain before passing them on. Mark stops here and
// keeps only the pointer, so the text must outlive the hook's use of it.
class CountingHook : public MemHookInterface {
 public:
  void Free(u32 tag, void* pointer, MemInterface* allocator, const MemDebugInfo* debug) override {
    ++frees;
    MemHookInterface::Free(tag, pointer, allocator, debug);
  }
  void Mark(const char* text) override { last = text; }
  int frees = 0;
  const char* last = nullptr;
};

using HookTest = KeelTest::Started;

TEST_F(HookTest, TrackerStopsNullReleasesAndReportsUnregisteredAllocators) {
  MemHook* hooks = KEEL_GOBJ(MemHook);
  CountingHook below;
  // Put the counting hook under the tracker: take the tracker out, insert, put it back.
  hooks->RemoveHook(*KEEL_GOBJ(MemTracker));
  hooks->InsertHook(below);
  hooks->InsertHook(*KEEL_GOBJ(MemTracker));
  hooks->GetTopHook()->Free(MEM_TAG_FREE, nullptr, DefaultAllocator(), nullptr);
  EXPECT_EQ(below.frees, 0);
  // Mark passes through the tracker, which proves the counting hook is linked below it and that
  // the zero count above comes from the tracker's null check.
  hooks->GetTopHook()->Mark("point");
  EXPECT_STREQ(below.last, "point");

  MemAllocFixed unregistered(16, 8, KEEL_GOBJ(MemSysPage));
  KEEL_GOBJ(MemPageMarker)->UnregisterAllocator(unregistered);
  // The size of zero makes the allocator return null by itself, so the call can safely continue
  // after the id is reported.
  void* p = hooks->GetTopHook()->Allocate(MEM_TAG_ALLOC, 0, &unregistered, nullptr);
  EXPECT_EQ(p, nullptr);  // reported, then passed on to the allocator
  ASSERT_FALSE(reports().empty());
  EXPECT_EQ(reports()[0].condition, "Id < KEEL_NB_ALLOCATOR_MAX");

  // A second insert of a linked hook is refused.
  hooks->InsertHook(below);
  EXPECT_EQ(reports().back().condition, "!IsHooked()");
  // The hook is a local object, so it must be unlinked before it goes out of scope. Removing it
  // from beneath the tracker leaves the top unchanged.
  hooks->RemoveHook(below);
  EXPECT_EQ(hooks->GetTopHook(), static_cast<MemHookInterface*>(KEEL_GOBJ(MemTracker)));
}

TEST(MemHook, ShutdownWithAUserHookIsReported) {
  KeelTest::AssertCapture capture;
  KeelStartUp();
  CountingHook extra;
  // Left linked on purpose, so that shutdown finds something other than the default hook on top.
  KEEL_GOBJ(MemHook)->InsertHook(extra);
  KeelShutdown();
  bool found = false;
  // Searches all the reports, since the expected one need not be the first.
  for (const auto& r : capture.reports()) found |= r.condition == "GetTopHook() == &m_DefaultHook";
  EXPECT_TRUE(found);
}

// ----- before and after start-up -----

TEST(MemAlloc, EntriesWorkBeforeStartUpAndTheirBlocksAfterIt) {
  KeelTest::AssertCapture capture;
  // No default allocator exists yet, so the allocations below are served without one.
  ASSERT_EQ(DefaultAllocator(), nullptr);
  char* early = static_cast<char*>(KEEL_ALLOC(100));
  ASSERT_NE(early, nullptr);
  EXPECT_TRUE(Arena::Contains(early));
  std::memset(early, 1, 100);
  void* aligned = KEEL_ALLOC_ALIGNED(64, 128);
  EXPECT_EQ(KEEL_PTR_TO_ADDR(aligned) % 128, 0u);
  KeelStartUp();
  void* late = KEEL_ALLOC(100);
  EXPECT_EQ(KEEL_GOBJ(MemPageMarker)->GetAllocator(late), DefaultAllocator());
  // A block from before start-up can be resized afterwards; byte 99, the last of the original 100,
  // shows that its contents moved along.
  early = static_cast<char*>(KEEL_REALLOC(early, 200));
  ASSERT_NE(early, nullptr);
  EXPECT_EQ(early[99], 1);
  KEEL_FREE(early);
  KEEL_FREE(late);
  KeelShutdown();
  // This block was allocated before start-up and is released after shutdown, so it outlives the
  // library's whole run.
  KEEL_FREE(aligned);
  void* after = KEEL_ALLOC(10);
  EXPECT_NE(after, nullptr);
  KEEL_FREE(after);
  EXPECT_TRUE(capture.reports().empty());
}

TEST(MemAlloc, AllocatorsOutsideTheLibrarysRunReportAndRefuse) {
  KeelTest::AssertCapture capture;
  {
    MemAllocDL283 heap;
    MemAllocFixed fixed(32, 8, nullptr);
    EXPECT_EQ(heap.Allocate(100), nullptr);
    EXPECT_EQ(fixed.Allocate(32), nullptr);
  }
  ASSERT_FALSE(capture.reports().empty());
  // "before it is initialized", or "after it was shutdown" once an earlier test ran the library.
  EXPECT_EQ(capture.reports()[0].message.rfind("Keel called ", 0), 0u);
}

TEST(MemAlloc, StartUpRecordsTheLibrarysMemory) {
  KeelStartUp();
  EXPECT_GT(GetMemoryAtStartUp(), 0u);
  // The recorded amount is a whole number of 64 KiB units.
  EXPECT_EQ(GetMemoryAtStartUp() % 0x10000, 0u);
  KeelShutdown();
}

}  // namespace
