/*
 * Tests the scratch memory behind candidate collection and plain element arrays by watching where
 * the memory comes from. Three signals tell the sources apart: the pool's count of used blocks,
 * the host allocator's call counts, and a marker word stored ahead of array elements. A fake
 * collector records the maximum given to each pass, which shows when a second pass runs and how
 * large it is. The counts are compared with values taken at the start of a case, since the host's
 * totals keep growing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "motion/runtime/motion.h"
#include "motion/runtime/scratcharray.h"
#include "motion/runtime/scratchpool.h"
#include "motion/runtime/services.h"
#include "motion/runtime/tests/countingallocator.h"

namespace {

using Motion::CandidateList;
using Motion::ScratchElements;

// The library running over a counting allocator, its scratch pool holding one idle
// 64 KB chunk, so that the pool's blocks below take no allocator call and the host's
// counts show the scratch arrays' heap form alone.
class MotionScratchArrays : public ::testing::Test {
 protected:
  // The host is installed before Initialize, and the pool is primed after it because g_ScratchPool
  // is used only once the library is running.
  void SetUp() override {
    Motion::SetWorkerThreads(0, nullptr);
    Motion::SetAllocator(&m_Host);
    ASSERT_EQ(0, Motion::Initialize());
    Motion::g_ScratchPool->Free(Motion::g_ScratchPool->Alloc(0x10000));
  }
  // The leak check has to follow Shutdown, as the pool's idle chunk is still held until then.
  void TearDown() override {
    Motion::Shutdown();
    EXPECT_EQ(0u, m_Host.Live());
  }
  static u32 PoolBlocks() { return Motion::g_ScratchPool->used.count; }
  // Valid only for elements in array or heap form, which have a 16-byte header. A pool block has
  // none, so the read would fall outside the elements' own memory.
  static u32 Marker(const void* elements) {
    u32 marker;
    std::memcpy(&marker, static_cast<const unsigned char*>(elements) - 16, sizeof(marker));
    return marker;
  }
  CountingAllocator m_Host;
};

// A target with `under` entries under the query box: writes entries 0, 1, ... up to the
// maximum it is given (elements of elementSize bytes, the entry number in the first
// word), and answers that count plus `overReport`.
struct FakeCollector {
  u32 under;
  u32 elementSize;
  u32 overReport = 0;
  std::vector<u32> maximums;

  // The answer may exceed what was written: 50 entries with an overReport of 9 answer 59, and the
  // list must cut that back to 50.
  u32 operator()(void* out, u32 maximum) {
    maximums.push_back(maximum);
    const u32 written = under < maximum ? under : maximum;
    for (u32 i = 0; i < written; ++i) std::memcpy(static_cast<unsigned char*>(out) + i * elementSize, &i, sizeof(i));
    return written + overReport;
  }
};

// The first pass asks for the smaller of total and 128. Only a pass that fills 128 leads to a
// second one, with total as its maximum: 129 of 500 gives 128, then 500. Exactly 128 of 128 also
// runs twice, while 100 of 100 stops after one.
TEST_F(MotionScratchArrays, TwoPassCollection) {
  const struct {
    const char* what;
    u32 total, under, elementSize, overReport;
    u32 count;
    std::vector<u32> maximums;
    // Also true for a first pass on the heap; false means the result sits in a pool block.
    bool inArray;
    // 128 entries of 16 bytes take 2048 bytes and fit without the allocator; at 32 bytes they take
    // 4096 and need one allocation, even if few entries are found.
    s32 heapArrays;  // first-pass arrays from the library allocator
  } cases[] = {
      {"total 0: no collector", 0, 0, 4, 0, 0, {}, true, 0},
      {"nothing under the box", 500, 0, 4, 0, 0, {128}, true, 0},
      {"all of a small target", 100, 100, 4, 0, 100, {100}, true, 0},
      {"exactly 128 of more", 500, 128, 4, 0, 128, {128, 500}, false, 0},
      {"exactly 128 of 128", 128, 128, 4, 0, 128, {128, 128}, false, 0},
      {"129", 500, 129, 4, 0, 129, {128, 500}, false, 0},
      {"400 of 400", 400, 400, 16, 0, 400, {128, 400}, false, 0},
      {"over-report cut in the first pass", 50, 50, 4, 9, 50, {50}, true, 0},
      {"over-report cut in the second pass", 300, 300, 4, 9, 300, {128, 300}, false, 0},
      {"32-byte entries: heap first pass", 300, 200, 32, 0, 200, {128, 300}, false, 1},
      {"32-byte entries, few", 300, 20, 32, 0, 20, {128}, true, 1},
  };
  for (const auto& c : cases) {
    const s32 allocations = m_Host.allocations;
    const s32 frees = m_Host.frees;
    FakeCollector collector{c.under, c.elementSize, c.overReport, {}};
    {
      CandidateList candidates(c.total, c.elementSize);
      EXPECT_EQ(c.count, candidates.Collect(collector)) << c.what;
      EXPECT_EQ(c.count, candidates.Count()) << c.what;
      EXPECT_TRUE(candidates.Complete()) << c.what;
      EXPECT_EQ(c.maximums, collector.maximums) << c.what;
      EXPECT_EQ(c.inArray, candidates.InArray()) << c.what;
      EXPECT_EQ(c.inArray ? 0u : 1u, PoolBlocks()) << c.what;
      for (u32 i = 0; i < c.count; ++i) {
        u32 entry;
        std::memcpy(&entry, static_cast<const unsigned char*>(candidates.Elements()) + i * c.elementSize, sizeof(entry));
        ASSERT_EQ(i, entry) << c.what << ": the collector's order";
      }
    }
    // The way out gave everything back.
    EXPECT_EQ(c.heapArrays, m_Host.allocations - allocations) << c.what;
    EXPECT_EQ(c.heapArrays, m_Host.frees - frees) << c.what;
    EXPECT_EQ(0u, PoolBlocks()) << c.what;
  }
}

TEST_F(MotionScratchArrays, ReleaseOnEveryWayOut) {
  // A routine that leaves early after the second pass, and one that releases by hand.
  auto routine = [](bool early, bool byHand) -> u32 {
    // 200 entries overfill the first pass, so the second leaves a pool block held. The early
    // return then relies on the destructor, and the manual release checks that the destructor does
    // not free it again.
    FakeCollector collector{200, 4, 0, {}};
    CandidateList candidates(300, 4);
    if (candidates.Collect(collector) > 128 && early) return 1;
    if (byHand) candidates.Release();
    return 0;
  };
  for (bool early : {false, true})
    for (bool byHand : {false, true}) {
      routine(early, byHand);
      EXPECT_EQ(0u, PoolBlocks()) << early << byHand;
    }
}

TEST_F(MotionScratchArrays, ASecondPassWithoutAPoolBlockKeepsTheFirst) {
  FakeCollector collector{1 << 20, 4, 0, {}};
  // More than the pool hands out.
  CandidateList candidates(0x80000000u / 4 + 1, 4);
  EXPECT_EQ(128u, candidates.Collect(collector));
  EXPECT_FALSE(candidates.Complete());
  EXPECT_TRUE(candidates.InArray());
  // One recorded maximum shows that the collector is not called again when the block is refused.
  EXPECT_EQ(std::vector<u32>{128}, collector.maximums);
}

// The two rules differ at the boundary: kArray keeps exactly 2048 bytes in place and goes to the
// heap at 2052, while kContacts already takes a pool block at 2048.
TEST_F(MotionScratchArrays, AcquireRules) {
  const struct {
    const char* what;
    u32 count;
    ScratchElements::Rule rule;
    u32 marker;  // 0: a pool block, no header
    s32 allocations;
  } cases[] = {
      {"512 four-byte elements", 512, ScratchElements::Rule::kArray, 0x79CB0723, 0},
      {"513 four-byte elements", 513, ScratchElements::Rule::kArray, 0x79CB0724, 1},
      {"contacts below 2048 bytes", 511, ScratchElements::Rule::kContacts, 0x79CB0723, 0},
      {"contacts of 2048 bytes", 512, ScratchElements::Rule::kContacts, 0, 0},
  };
  for (const auto& c : cases) {
    const s32 allocations = m_Host.allocations;
    const s32 frees = m_Host.frees;
    ScratchElements elements(c.count, 4, c.rule);
    ASSERT_NE(nullptr, elements.Data()) << c.what;
    std::memset(elements.Data(), 0xAB, c.count * 4);
    EXPECT_EQ(c.marker != 0, elements.InArray()) << c.what;
    if (c.marker) {
      EXPECT_EQ(c.marker, Marker(elements.Data())) << c.what;
    }
    EXPECT_EQ(c.marker ? 0u : 1u, PoolBlocks()) << c.what;
    EXPECT_EQ(c.allocations, m_Host.allocations - allocations) << c.what;
    elements.Release();
    // A second release must change nothing: the 513-element case still counts one free, not two.
    elements.Release();
    EXPECT_EQ(nullptr, elements.Data()) << c.what;
    EXPECT_EQ(c.allocations, m_Host.frees - frees) << c.what;
    EXPECT_EQ(0u, PoolBlocks()) << c.what;
  }
}

}  // namespace
