/*
 * Checks how ReadSoundReference fills a record from one kind byte and a four-byte word, in either
 * byte order. ReadFrom sets marks in the fields before the read, so the tests can tell a field
 * that was written from one that was kept, and it returns the stream position beside the record.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"
#include "engine/types/physics/soundreference.h"

namespace {

struct Read {
  SoundReference reference;
  u32 position;
};

// Reads one reference from the bytes, after filling the record with marks.
Read ReadFrom(std::vector<u8> bytes, bool swap) {
  MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
  StreamReader reader(&stream, swap);
  static int marker = 0;
  Read read{{77, 0x11111111, &marker, 0x22222222}, 0};
  EXPECT_TRUE(ReadSoundReference(read.reference, reader, nullptr));
  read.position = stream.Tell();
  return read;
}


TEST(SoundReference, AValueKindReadsTheValueInTheStreamsOrder) {
  // The trailing 0xEE is one byte too many, so position 5 shows that the read stops after the kind
  // byte and the word.
  const Read r = ReadFrom({1, 0x12, 0x34, 0x56, 0x78, 0xEE}, true);
  EXPECT_EQ(r.reference.kind, 1u);
  EXPECT_EQ(r.reference.value, 0x12345678u);
  EXPECT_EQ(r.reference.key, 0x22222222u) << "the key is kept";
  EXPECT_NE(r.reference.object, nullptr) << "the object is kept";
  EXPECT_EQ(r.position, 5u);
  EXPECT_EQ(ReadFrom({1, 0x12, 0x34, 0x56, 0x78}, false).reference.value, 0x78563412u);
}

TEST(SoundReference, EveryOtherKindReadsAKey) {
  const u8 kinds[] = {0, 2, 255};
  for (u8 kind : kinds) {
    const Read r = ReadFrom({kind, 0x00, 0x20, 0x00, 0x80, 0xEE}, true);
    EXPECT_EQ(r.reference.kind, 0u) << int(kind);
    EXPECT_EQ(r.reference.key, 0x00200080u) << int(kind);
    EXPECT_EQ(r.reference.value, 0x11111111u) << "the value is kept";
    EXPECT_NE(r.reference.object, nullptr) << "the object is kept";
    EXPECT_EQ(r.position, 5u);
  }
}

TEST(SoundReference, AShortStreamLeavesAnUnresolvedNullKey) {
  // At size 4 the kind byte is present and says 1, but only three bytes of the word follow; kind 0
  // is still expected.
  for (u32 size : {0u, 1u, 4u}) {
    const Read r = ReadFrom(std::vector<u8>(size, 1), true);
    EXPECT_EQ(r.reference.kind, 0u) << size;
    EXPECT_EQ(r.reference.key, NullResourceKey) << size;
    EXPECT_EQ(r.position, 0u) << "nothing is read";
  }
}

}  // namespace
