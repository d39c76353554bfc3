#include <gtest/gtest.h>

#include "engine/base/containers/array.h"

namespace {

TEST(Array, GrowsByHalfAndKeepsOrder) {
  Array<u32> a;
  EXPECT_TRUE(a.Append(1));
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
  EXPECT_FALSE(a.InsertN(7, 1, 0));
  EXPECT_EQ(a.Find(3), 4);
  EXPECT_EQ(a.Find(8), -1);
  a.RemoveN(0, 3);
  EXPECT_EQ(a.Count(), 3u);
  EXPECT_EQ(a[0], 2u);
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

}  // namespace
