/*
 * Checks the address window that Arena hands out in units of kGranularity, and the 32-bit
 * references that Ref32 makes into it. The arena is static and shared by these tests, so a test
 * that reserves units also releases them before it ends. Addresses are compared as offsets from
 * Arena::Base(), so the results do not depend on where the window lands.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "../../core/tests/capture.h"
#include "keel/memory/arena.h"
#include "keel/memory/ref32.h"

namespace {

using namespace Keel;

TEST(Arena, WindowIsFourGiBAlignedAndReservedOnce) {
  ASSERT_TRUE(Arena::Initialize());
  const uptr base = Arena::Base();
  EXPECT_NE(base, 0u);
  EXPECT_EQ(base % Arena::kSize, 0u);
  EXPECT_TRUE(Arena::Initialize());
  EXPECT_EQ(Arena::Base(), base);
}

TEST(Arena, ReserveCommitDecommitReleaseAndQuery) {
  char* p = static_cast<char*>(Arena::Reserve(nullptr, 100000, false));  // two units
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(Arena::Contains(p));
  EXPECT_EQ((reinterpret_cast<uptr>(p) - Arena::Base()) % Arena::kGranularity, 0u);
  // The first unit (reference 0) is never handed out.
  EXPECT_GE(reinterpret_cast<uptr>(p) - Arena::Base(), Arena::kGranularity);

  MemRegionInfo info;
  // Query rounds down to a 4096-byte page: offset 5000 falls in the page at 4096, and the region
  // runs from there to the end of the two units.
  ASSERT_TRUE(Arena::Query(p + 5000, info));
  EXPECT_EQ(info.state, MEM_REGION_RESERVED);
  EXPECT_EQ(info.allocationBase, p);
  EXPECT_EQ(info.baseAddress, p + 4096);
  EXPECT_EQ(info.regionSize, 2 * Arena::kGranularity - 4096);

  // Commits pages 1 and 2, offsets 4096 to 12287; the two writes touch the first and last byte.
  ASSERT_TRUE(Arena::Commit(p + 4096, 8192));
  p[4096] = 1;
  p[3 * 4096 - 1] = 2;
  ASSERT_TRUE(Arena::Query(p + 4096, info));
  EXPECT_EQ(info.state, MEM_REGION_COMMITTED);
  EXPECT_EQ(info.regionSize, 8192u);
  ASSERT_TRUE(Arena::Query(p, info));
  EXPECT_EQ(info.state, MEM_REGION_RESERVED);
  EXPECT_EQ(info.regionSize, 4096u);

  // Decommitted pages read as zero once committed again.
  ASSERT_TRUE(Arena::Decommit(p + 4096, 4096));
  ASSERT_TRUE(Arena::Commit(p + 4096, 4096));
  EXPECT_EQ(p[4096], 0);
  // Only page 1 was decommitted, so the byte at 12287 in page 2 keeps its value.
  EXPECT_EQ(p[3 * 4096 - 1], 2);

  // A range crossing the reservation's end, and a release not at its start, are refused.
  EXPECT_FALSE(Arena::Commit(p + 2 * Arena::kGranularity - 4096, 8192));
  EXPECT_FALSE(Arena::Release(p + Arena::kGranularity));
  // The same units cannot be reserved twice.
  EXPECT_EQ(Arena::Reserve(p, Arena::kGranularity, false), nullptr);

  ASSERT_TRUE(Arena::Release(p));
  ASSERT_TRUE(Arena::Query(p, info));
  EXPECT_EQ(info.state, MEM_REGION_FREE);
  EXPECT_EQ(info.allocationBase, nullptr);
  EXPECT_EQ(Arena::Reserve(p, Arena::kGranularity, false), p);
  EXPECT_TRUE(Arena::Release(p));
}

TEST(Arena, TopDownTakesTheHighestUnits) {
  void* low = Arena::Reserve(nullptr, Arena::kGranularity, false);
  void* high = Arena::Reserve(nullptr, Arena::kGranularity, true);
  ASSERT_NE(low, nullptr);
  ASSERT_NE(high, nullptr);
  EXPECT_GT(high, low);
  EXPECT_GE(reinterpret_cast<uptr>(high) - Arena::Base(), Arena::kSize - 64 * Arena::kGranularity);
  // The strict bound leaves out an offset of kSize - kGranularity, so the last unit is not handed
  // out.
  EXPECT_LT(reinterpret_cast<uptr>(high) - Arena::Base(), Arena::kSize - Arena::kGranularity);
  EXPECT_TRUE(Arena::Release(low));
  EXPECT_TRUE(Arena::Release(high));
}

TEST(Ref32, RoundTripsAndRefusesOutsidePointers) {
  char* p = static_cast<char*>(Arena::Reserve(nullptr, Arena::kGranularity, false));
  ASSERT_TRUE(Arena::Commit(p, 4096));
  Ref32<char> r(p + 12);
  // The reference is the low 32 bits of the address. The window is aligned to its own size, so
  // these bits are also the offset from its base.
  EXPECT_EQ(r.GetRef(), static_cast<u32>(reinterpret_cast<uptr>(p + 12)));
  EXPECT_EQ(r.Get(), p + 12);
  EXPECT_EQ(Ref32<char>::FromRef(r.GetRef()).Get(), p + 12);
  EXPECT_EQ(Ref32<char>(nullptr).GetRef(), 0u);
  EXPECT_EQ(FromRef32(0), nullptr);

  KeelTest::AssertCapture capture;
  int onStack = 0;
  // A stack address lies outside the window: the reference becomes 0 and one report is raised,
  // which the capture above must already be in place to catch.
  EXPECT_EQ(Ref32<int>(&onStack).GetRef(), 0u);
  ASSERT_EQ(capture.reports().size(), 1u);
  EXPECT_EQ(capture.reports()[0].condition, "Arena::Contains(pointer)");
  EXPECT_TRUE(Arena::Release(p));
}

}  // namespace
