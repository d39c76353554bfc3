/*
 * Checks the growth and failure rules of Array through its counts, capacities and data pointers.
 * Appending and resizing are expected to leave spare room, Reserve and CopyFrom to take just what
 * is asked, and a refused allocation to change neither count nor storage.
 */
#include <gtest/gtest.h>

#include "engine/base/containers/array.h"
#include "engine/base/memory/tests/refusingallocator.h"

namespace {

TEST(Array, GrowsByHalfAndKeepsOrder) {
  Array<u32> a;
  EXPECT_TRUE(a.Append(1));
  // The capacities in this test fit the needed count plus half of it, rounded down: 1 + 0, 2 + 1,
  // then 4 + 2 once the fourth entry no longer fits in 3.
  EXPECT_EQ(a.Capacity(), 1u);
  EXPECT_TRUE(a.Append(2));
  EXPECT_EQ(a.Capacity(), 3u);
  EXPECT_TRUE(a.Append(3));
  EXPECT_TRUE(a.Append(4));
  EXPECT_EQ(a.Capacity(), 6u);
  EXPECT_TRUE(a.InsertN(1, 2, 9));
  const u32 expected[] = {1, 9, 9, 2, 3, 4};
  ASSERT_EQ(a.Count(), 6u);
  for (u32 i = 0; i < 6; ++i) EXPECT_EQ(a[i], expected[i]);
  // Index 7 lies past the end of the six entries, so the insertion is refused.
  EXPECT_FALSE(a.InsertN(7, 1, 0));
  EXPECT_EQ(a.Find(3), 4);
  EXPECT_EQ(a.Find(8), -1);
  a.RemoveN(0, 3);
  EXPECT_EQ(a.Count(), 3u);
  EXPECT_EQ(a[0], 2u);
  // Asks for ten entries from index 2, where one is left; the removal is cut to what is there.
  a.RemoveN(2, 10);
  EXPECT_EQ(a.Count(), 2u);
}

TEST(Array, ResizeZeroFillsAndGrowsByHalf) {
  Array<u8> bytes;
  ASSERT_TRUE(bytes.Append(7));
  ASSERT_TRUE(bytes.Resize(4));
  EXPECT_EQ(bytes.Count(), 4u);
  EXPECT_EQ(bytes.Capacity(), 6u);
  EXPECT_EQ(bytes[0], 7u);
  for (u32 i = 1; i < 4; ++i) EXPECT_EQ(bytes[i], 0u);
  bytes[3] = 5;
  ASSERT_TRUE(bytes.Resize(2));
  ASSERT_TRUE(bytes.Resize(4));  // within the capacity: the dropped bytes come back as zero
  EXPECT_EQ(bytes[3], 0u);
  EXPECT_EQ(bytes.Capacity(), 6u);
}

TEST(Array, ReserveGrowsExactlyAndNeverShrinks) {
  Array<u32> a;
  EXPECT_TRUE(a.Reserve(0));
  EXPECT_EQ(nullptr, a.Data());  // count 0 asks nothing
  ASSERT_TRUE(a.Append(5));
  ASSERT_TRUE(a.Reserve(10));
  EXPECT_EQ(10u, a.Capacity());
  EXPECT_EQ(1u, a.Count());
  EXPECT_EQ(5u, a[0]);
  const u32* storage = a.Data();
  EXPECT_TRUE(a.Reserve(4));  // not above the capacity: the storage stays
  EXPECT_TRUE(a.Reserve(10));
  EXPECT_EQ(storage, a.Data());
  EXPECT_EQ(10u, a.Capacity());
  // Counts whose bytes would not fit 32 bits are refused before any allocation.
  EXPECT_FALSE(a.Reserve(0x40000000u));
  // With 4-byte entries this count would wrap to 0xFFFFFFFC bytes, and the one above to 0.
  EXPECT_FALSE(a.Reserve(0xFFFFFFFFu));
  EXPECT_EQ(storage, a.Data());
  EXPECT_EQ(10u, a.Capacity());

  Array<u8> bytes;
  ASSERT_TRUE(bytes.ReserveBytes(0x40000001u / 0x1000));  // no 4-byte bound on bytes
  EXPECT_EQ(0x40000001u / 0x1000, bytes.Capacity());
}

TEST(Array, ResizeOfBytesGrowsByHalfOfTheNewCount) {
  Array<u8> bytes;
  ASSERT_TRUE(bytes.ReserveBytes(10));
  for (u8 i = 0; i < 10; ++i) ASSERT_TRUE(bytes.Append(static_cast<u8>(0xA0 + i)));
  ASSERT_EQ(10u, bytes.Capacity());
  ASSERT_TRUE(bytes.Resize(11));
  // Growth is reckoned from the new count, not the old capacity: 11 + 5 = 16, where 10 + 5 would
  // give 15.
  EXPECT_EQ(16u, bytes.Capacity());
  EXPECT_EQ(11u, bytes.Count());
  EXPECT_EQ(0u, bytes[10]);
  EXPECT_EQ(0xA9u, bytes[9]);
}

// When the storage cannot grow nothing changes: no count beyond the storage, no writes.
TEST(Array, FailedGrowthLeavesTheArrayAsItWas) {
  Array<u8> bytes;
  ASSERT_TRUE(bytes.Resize(3));
  Array<u32> words;
  // One entry in a capacity of 1: the append below has to ask for storage.
  ASSERT_TRUE(words.Append(1));
  const u8* storage = bytes.Data();
  {
    memtest::RefusingAllocator refusing;
    refusing.RefuseAfter(0);
    // The results are kept and checked after Stop, so no expectation runs while allocations are
    // refused.
    const bool resized = bytes.Resize(100);
    const bool reserved = words.Reserve(50);
    const bool appended = words.Append(2);
    refusing.Stop();
    EXPECT_FALSE(resized);
    EXPECT_FALSE(reserved);
    EXPECT_FALSE(appended);
  }
  EXPECT_EQ(3u, bytes.Count());
  EXPECT_EQ(storage, bytes.Data());
  EXPECT_EQ(1u, words.Count());
  EXPECT_EQ(1u, words.Capacity());
}

TEST(Array, CopyFromReservesExactlyTheOthersCount) {
  Array<u32> source;
  for (u32 i = 0; i < 5; ++i) ASSERT_TRUE(source.Append(i * 3));
  Array<u32> copy;
  // This entry must be replaced by the copy, not kept in front of it.
  ASSERT_TRUE(copy.Append(99));
  ASSERT_TRUE(copy.CopyFrom(source));
  EXPECT_EQ(5u, copy.Count());
  EXPECT_EQ(5u, copy.Capacity());
  EXPECT_NE(source.Data(), copy.Data());
  for (u32 i = 0; i < 5; ++i) EXPECT_EQ(i * 3, copy[i]);
  EXPECT_TRUE(copy.CopyFrom(copy));  // itself: unchanged
  EXPECT_EQ(5u, copy.Count());

  Array<u32> empty;
  // Copying an empty array gives the storage up as well, rather than only setting the count to 0.
  ASSERT_TRUE(copy.CopyFrom(empty));
  EXPECT_EQ(nullptr, copy.Data());
  EXPECT_EQ(0u, copy.Count());
  EXPECT_EQ(0u, copy.Capacity());
}

}  // namespace
