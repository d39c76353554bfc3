/*
 * Takes one growable stream through writing, reading, seeking, hashing and truncating; every step
 * starts from the contents and position the previous one left, so their order matters.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/base/containers/crc.h"
#include "engine/base/stream/growablestream.h"

namespace {

TEST(GrowableMemoryStream, WritesGrowReadsStopAtTheEnd) {
  GrowableMemoryStream stream(4096);
  EXPECT_EQ(0u, stream.GetSize());
  EXPECT_EQ(7u, stream.GetCaps());
  EXPECT_TRUE(stream.IsEof());
  EXPECT_EQ(5u, stream.Write("hello", 5));
  EXPECT_TRUE(stream.Seek(3));
  EXPECT_EQ(4u, stream.Write("p me", 4));  // overwrites 2, appends 2
  EXPECT_EQ(7u, stream.GetSize());
  ASSERT_TRUE(stream.Seek(0));
  char text[16] = {};
  // Sixteen bytes are asked for but seven are stored, so the read is cut; the zeroed array
  // supplies the terminator EXPECT_STREQ needs.
  EXPECT_EQ(7u, stream.Read(text, sizeof(text)));
  EXPECT_STREQ("help me", text);
  EXPECT_TRUE(stream.IsEof());
  EXPECT_EQ(0u, stream.Read(text, 1));

  EXPECT_FALSE(stream.Seek(8));
  EXPECT_FALSE(stream.SkipBy(1));
  EXPECT_TRUE(stream.SkipBy(-7));
  EXPECT_FALSE(stream.SkipBy(-1));
  EXPECT_EQ(CRC32::Bytes("me", 2), stream.Crc32FromPos(5));
  EXPECT_EQ(Crc64("me", 2), stream.Hash64FromPos(5));
  // A position past the end hashes like empty input instead of failing.
  EXPECT_EQ(CRC32::Bytes("", 0), stream.Crc32FromPos(99));

  ASSERT_TRUE(stream.Seek(7));
  ASSERT_TRUE(stream.Resize(3));  // truncating clamps the position
  EXPECT_EQ(3u, stream.Tell());
  EXPECT_EQ(0, std::memcmp("hel", stream.Data(), 3));
}

}  // namespace
