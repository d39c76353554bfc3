/*
 * Checks the byte layout and the bounds handling of the memory serializer. Most cases write into a
 * small local buffer, compare it with literal bytes or offsets, and read it back through a second
 * serializer. The literals fit a little-endian host, because values are copied in host order and
 * reversed only when swapping is on. The last case lets the serializer own its buffer and looks at
 * growth alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tovar/archive/binaryserializer.h"

namespace {

using Tovar::MemoryBinarySerializer;
constexpr u32 kOut = Keel::Serializer::MODE_OUTPUT;
constexpr u32 kIn = Keel::Serializer::MODE_INPUT;

TEST(NavBinaryArchive, WritesValuesInByteOrderAndReadsThemBack) {
  for (bool swap : {false, true}) {
    u8 buffer[64] = {};
    MemoryBinarySerializer out(buffer, sizeof(buffer), kOut, swap);
    s32 word = 0x01020304;
    out.Serialize(word);
    EXPECT_EQ(out.GetOffset(), 4u);
    const u8 little[4] = {4, 3, 2, 1}, big[4] = {1, 2, 3, 4};
    EXPECT_EQ(std::memcmp(buffer, swap ? big : little, 4), 0) << swap;
    u64 wide = 0x1122334455667788ull;
    out.Serialize(wide);
    EXPECT_EQ(out.GetOffset(), 12u);
    bool flag = true;
    out.Serialize(flag);
    EXPECT_EQ(out.GetOffset(), 13u);
    f64 real = -2.5;
    f32 single = 0.25f;
    s16 small = -2;
    u8 byte = 0xAB;
    out.Serialize(real);
    out.Serialize(single);
    out.Serialize(small);
    out.Serialize(byte);
    // The sizes add up without padding: 4 + 8 + 1 is 13, then 8 + 4 + 2 + 1 makes 28.
    EXPECT_EQ(out.GetOffset(), 28u);
    EXPECT_FALSE(out.Failed());

    // The capacity is exactly the 28 bytes written, so reading even one byte too many would mark
    // the reader failed.
    MemoryBinarySerializer in(buffer, 28, kIn, swap);
    s32 word2 = 0;
    u64 wide2 = 0;
    bool flag2 = false;
    f64 real2 = 0;
    f32 single2 = 0;
    s16 small2 = 0;
    u8 byte2 = 0;
    in.Serialize(word2);
    in.Serialize(wide2);
    in.Serialize(flag2);
    in.Serialize(real2);
    in.Serialize(single2);
    in.Serialize(small2);
    in.Serialize(byte2);
    EXPECT_EQ(word2, word);
    EXPECT_EQ(wide2, wide);
    EXPECT_TRUE(flag2);
    EXPECT_EQ(real2, real);
    EXPECT_EQ(single2, single);
    EXPECT_EQ(small2, small);
    EXPECT_EQ(byte2, byte);
    EXPECT_EQ(in.GetOffset(), 28u);
    EXPECT_FALSE(in.Failed());
  }
}

TEST(NavBinaryArchive, BoolsTakeOneOrFourBytes) {
  u8 buffer[8] = {};
  MemoryBinarySerializer out(buffer, sizeof(buffer), kOut, false, 4);
  bool yes = true;
  out.Serialize(yes);
  EXPECT_EQ(out.GetOffset(), 4u);
  const u8 expected[4] = {1, 0, 0, 0};
  EXPECT_EQ(std::memcmp(buffer, expected, 4), 0);
  buffer[4] = 0;
  buffer[5] = 0;
  // The second word is 00 00 01 00, so a reader that looked at its first byte alone would answer
  // false.
  buffer[6] = 1;  // any non-zero word reads true
  MemoryBinarySerializer in(buffer, sizeof(buffer), kIn, false, 4);
  bool first = false, second = false;
  in.Serialize(first);
  in.Serialize(second);
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
}

TEST(NavBinaryArchive, ArraysCarryTheirCountAndLabelsAndObjectsWriteNothing) {
  u8 buffer[16] = {};
  MemoryBinarySerializer out(buffer, sizeof(buffer), kOut);
  out.SetLabel("Position");
  out.BeginObject();
  out.EndObject();
  EXPECT_EQ(out.GetOffset(), 0u);
  u16 values[3] = {0x0102, 0x0304, 0x0506};
  out.Serialize(values, 3);
  // Four bytes of count and three elements of two bytes make 10.
  EXPECT_EQ(out.GetOffset(), 10u);
  const u8 expected[10] = {3, 0, 0, 0, 2, 1, 4, 3, 6, 5};
  EXPECT_EQ(std::memcmp(buffer, expected, 10), 0);

  u16 back[4] = {9, 9, 9, 9};
  MemoryBinarySerializer in(buffer, 10, kIn);
  in.Serialize(back, 4);  // room for four; the archive holds three
  EXPECT_EQ(back[0], 0x0102);
  EXPECT_EQ(back[2], 0x0506);
  // The fourth element keeps its 9, since the loop runs to the archive's count and not to the
  // caller's.
  EXPECT_EQ(back[3], 9);
  EXPECT_FALSE(in.Failed());
}

TEST(NavBinaryArchive, NothingIsWrittenOrReadPastTheCapacity) {
  u8 buffer[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  // The stated capacity is one less than the array, which leaves buffer[5] as a guard byte that
  // shows any write past the end.
  MemoryBinarySerializer out(buffer, 5, kOut);
  u32 word = 0x11223344;
  out.Serialize(word);
  u16 tail = 0x5566;
  out.Serialize(tail);  // one byte short: not written
  EXPECT_TRUE(out.Failed());
  EXPECT_EQ(out.GetOffset(), 4u);
  EXPECT_EQ(buffer[4], 0xEE);
  EXPECT_EQ(buffer[5], 0xEE);

  MemoryBinarySerializer in(buffer, 5, kIn);
  // Starts at 7 so that the 0 expected below must come from the failed read.
  u64 wide = 7;
  in.Serialize(wide);  // eight bytes from five: reads 0
  EXPECT_EQ(wide, 0u);
  EXPECT_TRUE(in.Failed());

  // A count in the archive larger than the caller's elements reads none of them.
  u8 archive[12] = {200, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  u8 elements[4] = {0, 0, 0, 0};
  MemoryBinarySerializer counted(archive, sizeof(archive), kIn);
  counted.Serialize(elements, 4);
  EXPECT_TRUE(counted.Failed());
  // Only the count was consumed: 200 exceeds the 4 elements offered, so the reader stops right
  // after those four bytes.
  EXPECT_EQ(counted.GetOffset(), 4u);
  EXPECT_EQ(elements[0], 0);
}

TEST(NavBinaryArchive, TheGrowingFormOwnsAndWidensItsBuffer) {
  MemoryBinarySerializer out(8);
  // 1000 values of 4 bytes need 4000, which the starting 8 reach after nine doublings, at 4096.
  for (u32 i = 0; i < 1000; ++i) out.Serialize(i);
  EXPECT_FALSE(out.Failed());
  ASSERT_EQ(out.GetOffset(), 4000u);
  EXPECT_GE(out.GetCapacity(), 4000u);
  u32 last = 0;
  // The last value starts at 999 * 4 = 3996; finding it there shows that the cursor kept its
  // offset through the growth.
  std::memcpy(&last, out.GetBuffer() + 3996, 4);
  EXPECT_EQ(last, 999u);
}

}  // namespace
