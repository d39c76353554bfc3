/*
 * Checks that the typed stream readers return the right values and byte counts in both byte
 * orders. Each test builds a byte buffer, wraps it in a memory stream and a reader with the swap
 * flag, then reads fields in the order they were laid down. The buffer has to outlive both
 * wrappers. Expected swap behaviour assumes a little-endian host, where big-endian data needs the
 * flag set.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/base/math/streamread.h"
#include "engine/base/math/transform.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"

namespace {

// The same words written little-endian and big-endian.
std::vector<u8> Bytes(const std::vector<u32>& words, bool bigEndian) {
  // Shifts pick the bytes, so the result does not depend on the host: 0x11223344 gives 11 22 33 44
  // in big-endian and 44 33 22 11 in little-endian order.
  std::vector<u8> out;
  for (u32 w : words)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<u8>(w >> (bigEndian ? 24 - 8 * i : 8 * i)));
  return out;
}

// Copying the bytes gives the float's bit pattern without breaking the aliasing rules.
u32 Bits(f32 f) {
  u32 b;
  std::memcpy(&b, &f, 4);
  return b;
}

TEST(StreamRead, VectorsAndWordArraysHonourTheSwapFlag) {
  const std::vector<u32> words = {Bits(1.5f), Bits(-2.0f), Bits(0.25f), 0x11223344u, 0xA0B0C0D0u};
  for (bool big : {false, true}) {
    std::vector<u8> data = Bytes(words, big);
    MemoryStream stream(data.data(), static_cast<u32>(data.size()));
    StreamReader reader(&stream, big);
    mth::Vector3 v;
    EXPECT_EQ(ReadVector3(reader, &v, "mt_Center"), 12u);
    EXPECT_EQ(v.x, 1.5f);
    EXPECT_EQ(v.y, -2.0f);
    EXPECT_EQ(v.z, 0.25f);
    u32 array[3] = {7, 7, 7};
    // The vector took 12 of the 20 bytes, so a request for 12 more gets only the remaining 8.
    EXPECT_EQ(ReadU32Array(reader, array, 3, "words"), 8u);  // short read: the stream's count
    EXPECT_EQ(array[0], 0x11223344u);
    EXPECT_EQ(array[1], 0xA0B0C0D0u);
  }
}

TEST(StreamRead, ObjectTransformsAndHalfWords) {
  std::vector<u32> words;
  // Word i holds i / 2, so each value names its own offset: the world matrix takes words 0 to 15,
  // the rotation 16 to 31 and the position 32 to 34. position.z is therefore 34 / 2 = 17, and the
  // flags word brings the total to 36 x 4 = 144 bytes.
  for (u32 i = 0; i < 35; ++i) words.push_back(Bits(static_cast<f32>(i) * 0.5f));
  words.push_back(1u);  // flags
  for (bool big : {false, true}) {
    std::vector<u8> data = Bytes(words, big);
    // Two 16-bit values, 0xA0B0 and 0x1122, in the stream's byte order.
    const std::vector<u8> halves = big ? std::vector<u8>{0xA0, 0xB0, 0x11, 0x22} : std::vector<u8>{0xB0, 0xA0, 0x22, 0x11};
    data.insert(data.end(), halves.begin(), halves.end());
    MemoryStream stream(data.data(), static_cast<u32>(data.size()));
    StreamReader reader(&stream, big);
    ObjectTransform t{};
    EXPECT_EQ(ReadObjectTransform(reader, &t, "transform"), 144u);
    EXPECT_EQ(t.world.m[0][0], 0.0f);
    EXPECT_EQ(t.world.m[3][3], 7.5f);
    EXPECT_EQ(t.rotation.m[0][0], 8.0f);
    EXPECT_EQ(t.rotation.m[3][3], 15.5f);
    EXPECT_EQ(t.position.z, 17.0f);
    EXPECT_EQ(t.flags, 1u);
    u16 read[3] = {9, 9, 9};
    // Asking for 6 bytes with 4 left also shows that the transform read stopped exactly at its own
    // end.
    EXPECT_EQ(ReadU16Array(reader, read, 3, "halves"), 4u);  // short read: the stream's count
    EXPECT_EQ(read[0], 0xA0B0u);
    EXPECT_EQ(read[1], 0x1122u);
  }
}

TEST(StreamRead, TypedReadsOverBothByteOrders) {
  const std::vector<u8> bytes = {1, 2, 3, 4, 5, 6, 7, 8};
  for (bool swap : {false, true}) {
    SCOPED_TRACE(swap ? "swap set" : "swap clear");
    std::vector<u8> data = bytes;
    MemoryStream stream(data.data(), static_cast<u32>(data.size()));
    StreamReader reader(&stream, swap);
    u32 pair[2] = {};
    EXPECT_EQ(ReadU32Pair(reader, pair, "pair"), 8u);
    EXPECT_EQ(pair[0], swap ? 0x01020304u : 0x04030201u);  // bytes 4, 3, 2, 1 in memory when swapped
    EXPECT_EQ(pair[1], swap ? 0x05060708u : 0x08070605u);

    // Count 0 reads nothing; a null destination skips and answers the bytes.
    MemoryStream again(data.data(), static_cast<u32>(data.size()));
    StreamReader r2(&again, swap);
    u32 untouched = 0xDEADBEEFu;
    EXPECT_EQ(ReadU32Array(r2, &untouched, 0, "none"), 0u);
    EXPECT_EQ(untouched, 0xDEADBEEFu);
    EXPECT_EQ(again.Tell(), 0u);
    EXPECT_EQ(ReadU32Pair(r2, nullptr, "skipped"), 8u);
    // Skipping must still advance the stream, or every later field would be read from the wrong
    // place.
    EXPECT_EQ(again.Tell(), 8u);

    std::vector<u8> four = Bytes({Bits(1.0f), Bits(-2.0f), Bits(3.0f), Bits(0.5f), 0xAABBCCDDu}, swap);
    MemoryStream vstream(four.data(), static_cast<u32>(four.size()));
    StreamReader r3(&vstream, swap);
    f32 v4[4] = {};
    EXPECT_EQ(ReadVector4(r3, v4, "t_BlueShiftVector"), 16u);
    EXPECT_EQ(v4[0], 1.0f);
    EXPECT_EQ(v4[1], -2.0f);
    EXPECT_EQ(v4[2], 3.0f);
    EXPECT_EQ(v4[3], 0.5f);
    EXPECT_EQ(ReadU32Array(r3, nullptr, 1, "skipped"), 4u);
    // Reaching the end confirms that the skipped word was consumed: 16 bytes of vector plus 4 make
    // up the whole buffer.
    EXPECT_TRUE(vstream.IsEof());
  }
}

TEST(StreamRead, ObjectTransformOnAShortStream) {
  std::vector<u32> words;
  for (u32 i = 0; i < 36; ++i) words.push_back(Bits(static_cast<f32>(i)));
  // The sizes cover a whole record, one cut after word 24 and an empty stream. A short read
  // answers the bytes delivered instead of failing, so callers must compare the count.
  for (u32 size : {144u, 100u, 0u}) {
    std::vector<u8> data = Bytes(words, false);
    data.resize(size);
    MemoryStream stream(data.data(), size);
    StreamReader reader(&stream, false);
    ObjectTransform t{};
    // A nonzero seed shows whether a read that delivers nothing leaves the field alone.
    t.flags = 0x55u;
    EXPECT_EQ(ReadObjectTransform(reader, &t, "transform"), size);
    if (size == 100) {
      EXPECT_EQ(t.rotation.m[2][0], 24.0f);  // word 24 is the last delivered
      EXPECT_EQ(t.rotation.m[2][1], 0.0f);   // the rest unchanged
    }
    if (size == 0) {
      EXPECT_EQ(t.flags, 0x55u);
    }
  }
}

}  // namespace
