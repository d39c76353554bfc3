/*
 * Checks how MemPageMarker gives ids to allocators and records which allocator owns which pages.
 * Pages come from MemSysPage, which is passed to the calls that obtain, free or query them, while
 * the marker keeps the ownership and the byte counts. An allocator is registered before it is
 * given pages, and its pages are released before it is unregistered. Refused requests are seen
 * through captured reports, or through an event for pages that could not be obtained.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../../core/tests/capture.h"
#include "keel/memory/memallocfixed.h"
#include "keel/memory/mempagemarker.h"
#include "keel/memory/memsyspage.h"

namespace {

using namespace Keel;

// An allocator that only carries an id and a page count.
class NullAllocator : public MemInterface {
 public:
  // The tests simply let these objects go out of scope, so they are marked ready to be destroyed
  // from the start.
  NullAllocator() : MemInterface(nullptr) { SetReadyToDestroy(); }
  void* Allocate(u32) override { return nullptr; }
  void* AllocateAligned(u32, u32) override { return nullptr; }
  void* Reallocate(void*, u32) override { return nullptr; }
  void* ReallocateAligned(void*, u32, u32) override { return nullptr; }
  void Free(void*) override {}
  uptr GetMaxAllocationSize() override { return 0; }
  u32 GetSize(void*, u32*) override { return 0; }
  u32 GetAlignment() override { return 0; }
  const char* GetName() override { return "null"; }
  const char* GetVersion() override { return "0"; }
  u32 GetOverhead() override { return 0; }
  u32 GetQueryA() override { return 0; }
  u32 GetQueryB() override { return 0; }
  void Trim() override {}
};

class PageMarkerTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order: the marker goes first, while the page source it drew
  // from still exists, and the capture goes last.
  KeelTest::AssertCapture capture;
  MemSysPage pages;
  MemPageMarker marker;
};

TEST_F(PageMarkerTest, The128thRegistrationFailsAndFreedIdsAreReusedLowestFirst) {
  // Held by pointer so that each allocator keeps its address while the vector grows.
  std::vector<std::unique_ptr<NullAllocator>> all;
  for (int i = 0; i < KEEL_NB_ALLOCATOR_MAX; ++i) {
    all.push_back(std::make_unique<NullAllocator>());
    ASSERT_TRUE(marker.RegisterAllocator(*all.back()));
    EXPECT_EQ(all.back()->GetId(), i);
  }
  // Ids 0 to 126 are now taken, so there is none left for this one. It keeps VOID_ALLOC_ID and one
  // report is raised.
  NullAllocator extra;
  EXPECT_FALSE(marker.RegisterAllocator(extra));
  ASSERT_EQ(capture.reports().size(), 1u);
  EXPECT_EQ(capture.reports()[0].condition, "Result");
  EXPECT_EQ(capture.reports()[0].message,
            "Too many allocators registered. You can't have more than KEEL_NB_ALLOCATOR_MAX (127)");
  EXPECT_EQ(extra.GetId(), MemInterface::VOID_ALLOC_ID);

  // 40 is freed before 7, yet 7 must be given out first: ids are not reused in the order they were
  // freed.
  marker.UnregisterAllocator(*all[40]);
  marker.UnregisterAllocator(*all[7]);
  EXPECT_EQ(all[7]->GetId(), MemInterface::VOID_ALLOC_ID);
  NullAllocator a, b;
  EXPECT_TRUE(marker.RegisterAllocator(a));
  EXPECT_TRUE(marker.RegisterAllocator(b));
  EXPECT_EQ(a.GetId(), 7);
  EXPECT_EQ(b.GetId(), 40);
  EXPECT_TRUE(marker.RegisterAllocator(a));  // already registered: nothing changes
  EXPECT_EQ(a.GetId(), 7);
  marker.UnregisterAllocator(a);
  marker.UnregisterAllocator(b);
  // 7 and 40 were unregistered above, and their later holders a and b are gone too, so both are
  // skipped here.
  for (int i = 0; i < KEEL_NB_ALLOCATOR_MAX; ++i)
    if (i != 7 && i != 40) marker.UnregisterAllocator(*all[i]);
  // Still only the report from the refused registration; none of the unregistrations added one.
  EXPECT_EQ(capture.reports().size(), 1u);
}

TEST_F(PageMarkerTest, AdjacentCallsFormTwoRunsAndASizeZeroReleaseFreesOnlyTheFirst) {
  NullAllocator owner;
  ASSERT_TRUE(marker.RegisterAllocator(owner));
  const u32 flags = MemPageInterface::PAGE_RESERVE | MemPageInterface::PAGE_COMMIT;
  // The first marking creates the page table; it lives until the marker goes.
  void* warm = marker.AllocatePages(nullptr, 0x10000, flags, &owner, pages);
  // Afterwards only the page table's own 0x10000 bytes remain counted, which the total further
  // down relies on.
  ASSERT_TRUE(marker.FreePages(warm, 0, MemPageInterface::PAGE_RELEASE, &owner, pages));
  char* first = static_cast<char*>(marker.AllocatePages(nullptr, 0x20000, flags, &owner, pages));
  ASSERT_NE(first, nullptr);
  // Asks for the address right after the first run, so two runs of the same owner touch and only a
  // recorded run start can tell them apart.
  char* second = static_cast<char*>(marker.AllocatePages(first + 0x20000, 0x10000, flags, &owner, pages));
  ASSERT_EQ(second, first + 0x20000);
  EXPECT_EQ(owner.GetSystemMemoryAllocated(), 0x30000u);
  EXPECT_EQ(marker.GetAllocatorId(first + 5), owner.GetId());
  // Any address within a page answers for the page: 0xFFFF is the last byte of the run's single 64
  // KiB page.
  EXPECT_EQ(marker.GetAllocatorId(second + 0xFFFF), owner.GetId());
  EXPECT_EQ(marker.GetTotalMemory(), 0x10000u + 0x30000u);  // the page table's page, and the runs

  // A decommit keeps ownership and the count.
  EXPECT_TRUE(marker.FreePages(first + 0x10000, 0x10000, MemPageInterface::PAGE_DECOMMIT, &owner, pages));
  EXPECT_EQ(owner.GetSystemMemoryAllocated(), 0x30000u);
  EXPECT_EQ(marker.GetAllocatorId(first + 0x10000), owner.GetId());

  // A size-0 release finds the whole first run (two pages), and only it.
  EXPECT_TRUE(marker.FreePages(first, 0, MemPageInterface::PAGE_RELEASE, &owner, pages));
  // 0x30000 less the two released pages, 0x20000, leaves 0x10000.
  EXPECT_EQ(owner.GetSystemMemoryAllocated(), 0x10000u);
  EXPECT_EQ(marker.GetAllocatorId(first), MemInterface::VOID_ALLOC_ID);
  EXPECT_EQ(marker.GetAllocatorId(first + 0x10000), MemInterface::VOID_ALLOC_ID);
  EXPECT_EQ(marker.GetAllocatorId(second), owner.GetId());
  MemRegionInfo info;
  ASSERT_TRUE(marker.QueryRegion(first, info, pages));
  EXPECT_EQ(info.state, MEM_REGION_FREE);
  ASSERT_TRUE(marker.QueryRegion(second, info, pages));
  EXPECT_EQ(info.state, MEM_REGION_COMMITTED);
  // Two AllocatePages calls made two reservations, so the second has its own base although the
  // addresses are adjacent.
  EXPECT_EQ(info.allocationBase, second);

  // Releases whatever the owner still holds, here the second run, while it still has the id its
  // pages are marked with.
  marker.ReleaseAllocatorPages(owner, pages);
  EXPECT_EQ(owner.GetSystemMemoryAllocated(), 0u);
  EXPECT_EQ(marker.GetAllocatorId(second), MemInterface::VOID_ALLOC_ID);
  marker.UnregisterAllocator(owner);
  EXPECT_TRUE(capture.reports().empty());
}

TEST_F(PageMarkerTest, CommittingInsideAReservationMarksNothing) {
  NullAllocator owner;
  ASSERT_TRUE(marker.RegisterAllocator(owner));
  char* base = static_cast<char*>(marker.AllocateUnownedPages(nullptr, 0x20000, MemPageInterface::PAGE_RESERVE, pages));
  ASSERT_NE(base, nullptr);
  // PAGE_COMMIT without PAGE_RESERVE works inside the existing reservation. Although an owner is
  // passed, the pages stay unowned and nothing is added to its count.
  EXPECT_EQ(marker.AllocatePages(base, 0x10000, MemPageInterface::PAGE_COMMIT, &owner, pages), base);
  EXPECT_EQ(owner.GetSystemMemoryAllocated(), 0u);
  EXPECT_EQ(marker.GetAllocatorId(base), MemInterface::VOID_ALLOC_ID);
  base[0] = 1;  // committed
  EXPECT_TRUE(marker.FreeUnownedPages(base, 0x20000, MemPageInterface::PAGE_RELEASE, pages));
  marker.UnregisterAllocator(owner);
  EXPECT_TRUE(capture.reports().empty());
}

TEST_F(PageMarkerTest, UnownedPointersAndBadRequestsAreReported) {
  int local = 0;
  EXPECT_EQ(marker.GetAllocatorId(&local), MemInterface::VOID_ALLOC_ID);
  EXPECT_FALSE(marker.IsKeelAddress(&local));
  EXPECT_EQ(marker.GetAllocator(&local), nullptr);
  // The single report comes from GetAllocator; GetAllocatorId and IsKeelAddress answer for a
  // foreign pointer without reporting.
  ASSERT_EQ(capture.reports().size(), 1u);
  EXPECT_EQ(capture.reports()[0].message,
            "KEEL_FREE/DELETE called with a pointer not previously allocated with Keel memory subsystem");

  void* p = marker.AllocateUnownedPages(nullptr, 0x10000, MemPageInterface::PAGE_RESERVE, pages);
  // Unowned pages have no marked run from which a size could be found, so size 0 is refused here,
  // unlike for owned pages.
  EXPECT_FALSE(marker.FreeUnownedPages(p, 0, MemPageInterface::PAGE_RELEASE, pages));
  EXPECT_EQ(capture.reports().back().message,
            "You must specify the size when releasing pages allocated directly from page allocators");
  EXPECT_FALSE(marker.FreePages(p, 0x10000, 3, nullptr, pages));
  // The two refused calls left the reservation in place, so a release with the right size still
  // succeeds.
  EXPECT_TRUE(marker.FreeUnownedPages(p, 0x10000, MemPageInterface::PAGE_RELEASE, pages));
  // 0x1000 is not a multiple of the 0x10000 page size, so the size check reports it.
  marker.AllocateUnownedPages(nullptr, 0x1000, MemPageInterface::PAGE_RESERVE, pages);
  EXPECT_EQ(capture.reports().back().condition, "(Size & (KEEL_HW_MEM_PAGE_SIZE-1)) == 0");
}

// The sink is a plain function without state of its own, so it counts in a global that the test
// resets before use.
s32 g_Refused = 0;
s32 CountRefused(u32, uptr, uptr) {
  ++g_Refused;
  return 0;
}

TEST_F(PageMarkerTest, RefusedPagesRaiseTheEvent) {
  NullAllocator owner;
  ASSERT_TRUE(marker.RegisterAllocator(owner));
  marker.GetNotifier().AddSink(MemPageMarker::EVENT_PAGES_REFUSED, &CountRefused);
  g_Refused = 0;
  // 8 GiB is a multiple of the page size, so the size rule is met and it is the page source that
  // cannot deliver. The result is null and the event is raised once.
  EXPECT_EQ(marker.AllocatePages(nullptr, 0x200000000ull, MemPageInterface::PAGE_COMMIT, &owner, pages), nullptr);
  EXPECT_EQ(g_Refused, 1);
  marker.UnregisterAllocator(owner);
}

}  // namespace
