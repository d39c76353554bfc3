/*
 * Tests a bit stream over a caller's byte buffer, with values of one to eight bits stored from the
 * highest bit down. Bits are pushed, then committed, and only then popped. The tests check exact
 * byte layouts, random round trips, a full buffer and the reports for misuse.
 */
#include "keel/serialization/bitstream.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "../../core/tests/capture.h"

using namespace Keel;

namespace {

TEST(BitStream, BytesInSixBitGroupsOut) {
  u8 buffer[4] = {};
  BitStream<u8> s(buffer, sizeof(buffer));
  EXPECT_TRUE(s.Push(0x41, 8));
  EXPECT_TRUE(s.Push(0x00, 8));
  s.Commit();
  EXPECT_EQ(s.GetStoredSize(), 2u);
  EXPECT_EQ(buffer[0], 0x41);
  u8 out = 0xFF;
  // 0x41 and 0x00 give the bits 01000001 00000000. Groups of six read 010000 (16), 010000 (16),
  // and leave 0000.
  EXPECT_TRUE(s.Pop(out, 6));
  EXPECT_EQ(out, 16);
  EXPECT_TRUE(s.Pop(out, 6));
  EXPECT_EQ(out, 16);
  EXPECT_FALSE(s.CanRead(6));
  EXPECT_TRUE(s.Pop(out, 4));
  EXPECT_EQ(out, 0);
  EXPECT_FALSE(s.Pop(out, 1));
  EXPECT_TRUE(s.CanRead(0));
}

TEST(BitStream, FiveSixBitPushesCommitToFourBytes) {
  u8 buffer[8] = {};
  BitStream<u8> s(buffer, sizeof(buffer));
  // Five groups of six are 30 bits: three full bytes and 6 bits in a fourth.
  for (u8 v : {0x3F, 0x00, 0x2A, 0x15, 0x3F}) EXPECT_TRUE(s.Push(v, 6));
  s.Commit();
  EXPECT_EQ(s.GetStoredSize(), 4u);
  EXPECT_EQ(s.GetLastWordBits(), 6u);
  EXPECT_EQ(buffer[0], 0xFC);  // 111111 00
  EXPECT_EQ(buffer[3], 0xFC);  // the last 6 bits in the top positions
  u8 out;
  for (u8 v : {0x3F, 0x00, 0x2A, 0x15, 0x3F}) {
    EXPECT_TRUE(s.Pop(out, 6));
    EXPECT_EQ(out, v);
  }
  // A failed Pop still writes its output, setting it to 0.
  EXPECT_FALSE(s.Pop(out, 1));
  EXPECT_EQ(out, 0);
}

TEST(BitStream, ExactlyThePushedBitsComeBack) {
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    u8 buffer[32] = {};
    BitStream<u8> s(buffer, sizeof(buffer));
    std::vector<bool> bits;
    u32 total = 0;
    for (;;) {
      const u32 n = 1 + random() % 8;
      // Masks the value to n bits, so that the recorded bits are exactly the pushed ones.
      const u32 v = random() & ((1u << n) - 1);
      if (!s.Push(v, n)) break;
      // Records from the highest of the n bits down, the order in which Pop returns them.
      for (u32 i = n; i-- > 0;) bits.push_back((v >> i) & 1);
      total += n;
    }
    s.Commit();
    u32 read = 0;
    for (;;) {
      const u32 n = 1 + random() % 8;
      u8 out;
      if (!s.Pop(out, n)) {
        // Pop may fail only when more bits are asked for than remain.
        EXPECT_GT(read + n, total);
        break;
      }
      for (u32 i = 0; i < n; ++i) EXPECT_EQ(((out >> (n - 1 - i)) & 1) != 0, bits[read + i]);
      read += n;
    }
    // Fewer than eight bits can be left here. Reading them singly shows that the failed Pop
    // consumed nothing.
    u8 out;
    while (read < total && s.Pop(out, 1)) ++read;
    EXPECT_EQ(read, total);
  }
}

TEST(BitStream, FullBufferAndMisuse) {
  u8 buffer[1] = {};
  BitStream<u8> s(buffer, 1);
  EXPECT_TRUE(s.Push(0x5, 3));
  EXPECT_FALSE(s.Push(0x3F, 6));  // does not fit: nothing changes
  EXPECT_TRUE(s.Push(0x1F, 5));
  // 101 followed by 11111 gives 10111111, or 0xBF; the refused push left no trace.
  EXPECT_EQ(buffer[0], 0xBF);
  EXPECT_FALSE(s.Push(1, 1));

  KeelTest::AssertCapture capture;
  u8 other[2] = {};
  BitStream<u8> t(other, 2);
  t.Push(1, 3);
  u8 out = 9;
  // The three pushed bits are not committed yet, so this read is refused and reported.
  EXPECT_FALSE(t.Pop(out, 1));
  EXPECT_EQ(out, 0);
  // A u8 stream takes at most 8 bits per push, and a push of none is refused as well.
  EXPECT_FALSE(t.Push(1, 9));
  EXPECT_FALSE(t.Push(1, 0));
  ASSERT_EQ(capture.reports().size(), 3u);
  EXPECT_EQ(capture.reports()[0].message, "You have to Commit() stream before reading it.");
  EXPECT_EQ(capture.reports()[1].condition, "bitCount <= sizeof(T)*8");
  EXPECT_EQ(capture.reports()[2].condition, "bitCount != 0");
}

}  // namespace
