/*
 * Checks the radix sort of key and payload records against std::stable_sort: one byte pass at a
 * time, then the whole sort, then through a broad-phase task. Generated records carry their input
 * position as payload, so comparing payloads shows whether equal keys kept their order. The
 * fixture runs the library on a counting allocator, which lets tests expect exact allocation
 * counts, refuse a request and find leaks after shutdown.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "motion/runtime/broadphasetask.h"
#include "motion/runtime/motion.h"
#include "motion/runtime/radixsort.h"
#include "motion/runtime/tests/countingallocator.h"

namespace {

using Motion::RadixSortRecord;
using Records = std::vector<RadixSortRecord>;

// The library running over a counting allocator, without worker threads.
class MotionRadixSort : public ::testing::Test {
 protected:
  void SetUp() override {
    Motion::SetWorkerThreads(0, nullptr);
    // Must come before Initialize: start-up wraps the allocator it finds and builds the default
    // one when there is none.
    Motion::SetAllocator(&m_Host);
    ASSERT_EQ(0, Motion::Initialize());
  }
  void TearDown() override {
    Motion::Shutdown();
    // Counted after Shutdown, because the library allocator and its lock are themselves blocks of
    // m_Host until then.
    EXPECT_EQ(0u, m_Host.Live());
  }
  CountingAllocator m_Host;
};

using Pass = void (*)(RadixSortRecord*, const RadixSortRecord*, u32, u32);
constexpr Pass kPasses[8] = {Motion::RadixPass0, Motion::RadixPass1, Motion::RadixPass2, Motion::RadixPass3,
                             Motion::RadixPass4, Motion::RadixPass5, Motion::RadixPass6, Motion::RadixPass7};

// Keys with many repeats (so that stability shows) among full 64-bit ones; each payload
// is the record's input position.
Records RandomRecords(u32 count, u32 seed) {
  std::mt19937_64 random(seed);
  Records records(count);
  for (u32 i = 0; i < count; ++i) {
    const u64 r = random();
    // Odd values are whole keys; even ones become one of 64 small bytes repeated eight times, so
    // each byte pass meets ties. For example r = 10 gives 5 and the key 0x0505050505050505.
    const u64 key = (r & 1) ? r : (r >> 1) % 64 * 0x0101010101010101ull;
    records[i] = {i, key};
  }
  return records;
}

// Takes the records by value, so the caller's input stays unsorted. With shift 16 and mask 0xFF
// the key 0x030201 is compared as 0x03.
Records StableSortedBy(Records records, u32 shift, u64 mask) {
  std::stable_sort(records.begin(), records.end(), [&](const RadixSortRecord& a, const RadixSortRecord& b) {
    return ((a.key >> shift) & mask) < ((b.key >> shift) & mask);
  });
  return records;
}

// got must hold at least want.size() records. A failed ASSERT leaves only this helper; the calling
// test goes on.
void ExpectSameRecords(const Records& want, const RadixSortRecord* got, const char* what) {
  for (u32 i = 0; i < want.size(); ++i) {
    ASSERT_EQ(want[i].key, got[i].key) << what << " at " << i;
    ASSERT_EQ(want[i].payload, got[i].payload) << what << " at " << i << " (input order of equal keys)";
  }
}

TEST_F(MotionRadixSort, EachPassSortsStablyByItsByte) {
  const Records source = RandomRecords(3000, 1);
  for (u32 pass = 0; pass < 8; ++pass) {
    Records destination(source.size());
    // Each pass starts from the unsorted source, so pass 3 is judged by bits 24-31 alone.
    kPasses[pass](destination.data(), source.data(), static_cast<u32>(source.size()), 0xDEAD);
    ExpectSameRecords(StableSortedBy(source, pass * 8, 0xFF), destination.data(), "one pass");

    // A count of 0 writes nothing.
    const RadixSortRecord untouched{0x1234, 0x5678};
    destination.assign(2, untouched);
    kPasses[pass](destination.data(), source.data(), 0, 0);
    EXPECT_EQ(untouched.key, destination[0].key) << "pass " << pass;
    EXPECT_EQ(untouched.payload, destination[0].payload) << "pass " << pass;
  }
}

TEST_F(MotionRadixSort, EightPassesSortByTheWholeKey) {
  // Keys 7, 3, 7, 3, 7 must come out with payloads 1, 3, 0, 2, 4.
  const struct {
    const char* what;
    Records records;
  } cases[] = {
      {"keys differing only in bits 56-63",
       {{0, 0x0300000000000000ull}, {1, 0x0100000000000000ull}, {2, 0xFF00000000000000ull}, {3, 0}}},
      {"equal keys keep their input order", {{0, 7}, {1, 3}, {2, 7}, {3, 3}, {4, 7}}},
      {"the all-ones key sorts last", {{0, ~0ull}, {1, 0xFFFFFFFFFFFFFFFEull}, {2, 1}, {3, 0x8000000000000000ull}}},
      {"one record", {{0, 5}}},
  };
  for (const auto& c : cases) {
    Records records = c.records;
    Records temporary(records.size());
    ASSERT_TRUE(Motion::RadixSort(records.data(), static_cast<u32>(records.size()), temporary.data()));
    ExpectSameRecords(StableSortedBy(c.records, 0, ~0ull), records.data(), c.what);
  }
}

// 100,000 records with the caller's temporary array, and counts around the routine's own
// stack array (128 records, 2048 bytes) and far past it.
TEST_F(MotionRadixSort, MatchesAStableSortWithEitherTemporaryArray) {
  const struct {
    u32 count;
    bool callerTemporary;
    // Expected for allocations and frees alike, as the sort must return its array before it ends.
    // 128 records of 16 bytes just fill 2048 bytes; 129 need 2064.
    s32 allocations;
  } cases[] = {{100000, true, 0}, {128, false, 0}, {129, false, 1}, {100000, false, 1}};
  for (const auto& c : cases) {
    const Records source = RandomRecords(c.count, c.count);
    Records records = source;
    Records temporary(c.callerTemporary ? c.count : 0);
    // The counters carry over from earlier cases, so only differences are compared.
    const s32 allocations = m_Host.allocations;
    const s32 frees = m_Host.frees;
    ASSERT_TRUE(Motion::RadixSort(records.data(), c.count, c.callerTemporary ? temporary.data() : nullptr));
    EXPECT_EQ(c.allocations, m_Host.allocations - allocations) << c.count;
    EXPECT_EQ(c.allocations, m_Host.frees - frees) << c.count;
    ExpectSameRecords(StableSortedBy(source, 0, ~0ull), records.data(), "whole sort");
  }
}

TEST_F(MotionRadixSort, TheRoutinesOwnTemporaryArrayMayFail) {
  Records records = {{0, 2}, {1, 1}};
  // 200 records outgrow the stack array and force an allocation. The zero keys belong in front, so
  // a partly done sort would show.
  records.resize(200, {9, 0});
  const Records before = records;
  m_Host.refuseAt = m_Host.allocations;
  EXPECT_FALSE(Motion::RadixSort(records.data(), 200, nullptr));
  ExpectSameRecords(before, records.data(), "unchanged");
}

TEST_F(MotionRadixSort, ABroadPhaseTaskStartsIdleAndSortsItsRecords) {
  // A local, so it is destroyed before TearDown shuts the library down and counts live blocks.
  Motion::BroadPhaseTask owned;
  Motion::BroadPhaseTask* task = &owned;
  EXPECT_EQ(nullptr, task->staticAncestors.proxies.data);
  EXPECT_EQ(0u, task->staticAncestors.restore.capacity);
  EXPECT_EQ(0u, task->movingAncestors.proxies.count);
  EXPECT_EQ(nullptr, task->movingAncestors.restore.data);
  EXPECT_EQ(&task->records, task->output);
  EXPECT_EQ(0, task->ready);
  EXPECT_EQ(0, task->node);
  EXPECT_EQ(0x7FFFFFFF, task->depth);
  EXPECT_EQ(0u, task->pushedStatic);
  EXPECT_EQ(0u, task->pushedMoving);
  EXPECT_EQ(nullptr, task->records.data);
  EXPECT_EQ(0u, task->sortBuffer.capacity);

  // The sort buffer takes the count when it has no storage, then doubles.
  const struct {
    u32 count;
    // One record needs no buffer; 5 allocates exactly 5, 3 fits in that, and 11 doubles 5 to 10
    // and then 20.
    u32 bufferCapacity;
  } steps[] = {{1, 0}, {5, 5}, {3, 5}, {11, 20}};
  for (const auto& step : steps) {
    const Records source = RandomRecords(step.count, step.count + 7);
    task->records.count = 0;
    for (const RadixSortRecord& r : source) ASSERT_TRUE(task->records.Append(r));
    ASSERT_TRUE(task->SortRecords());
    EXPECT_EQ(step.bufferCapacity, task->sortBuffer.capacity) << step.count;
    ExpectSameRecords(StableSortedBy(source, 0, ~0ull), task->records.data, "task records");
  }
}

}  // namespace
