#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/base/containers/crc.h"
#include "engine/filesys/devices/blockcodec.h"
#include "fixtures.h"

namespace {

TEST(BlockCrc32, KnownValuesAndTheByteSwappedEightByteStep) {
  EXPECT_EQ(BlockCrc32("abc", 3), 0x352441C2u);
  EXPECT_EQ(BlockCrc32("123456789", 9), 0x4F33515Eu);
  // Below 8 bytes it is the plain CRC-32; from 8 bytes on it is not.
  EXPECT_EQ(BlockCrc32("1234567", 7), CRC32::Bytes("1234567", 7));
  EXPECT_NE(BlockCrc32("12345678", 8), CRC32::Bytes("12345678", 8));
  EXPECT_EQ(BlockCrc32("", 0), 0u);
}

TEST(BlockCrc32, EightByteStepEqualsBytesTakenInSwappedOrder) {
  // One 8-byte step equals the byte-at-a-time CRC over each word's bytes reversed.
  const u8 data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  u8 swapped[16];
  for (int w = 0; w < 4; ++w)
    for (int b = 0; b < 4; ++b) swapped[w * 4 + b] = data[w * 4 + 3 - b];
  EXPECT_EQ(BlockCrc32(data, 16), CRC32::Bytes(swapped, 16));
}

TEST(BlockCrc32, LongInputsAtEveryAlignmentMatchTheSwappedByteCrc) {
  // Long inputs take the folding path where the processor has one: every length around its 16- and 64-byte
  // steps, at unaligned starts, against the plain CRC-32 of the bytes with each whole 8-byte step's words reversed.
  std::vector<u8> data(200003);
  u32 x = 7;
  for (u8& b : data) b = static_cast<u8>((x = x * 1103515245u + 12345u) >> 16);
  auto reference = [](const u8* p, u32 length) {
    std::vector<u8> swapped(p, p + length);
    for (u32 w = 0; w < (length & ~7u); w += 4)
      for (u32 b = 0; b < 4; ++b) swapped[w + b] = p[w + 3 - b];
    return CRC32::Bytes(swapped.data(), length);
  };
  std::vector<u32> lengths;
  for (u32 n = 56; n <= 200; ++n) lengths.push_back(n);
  for (u32 n : {1000u, 4099u, 65536u, 199999u}) lengths.push_back(n);
  for (u32 offset : {0u, 1u, 3u, 8u})
    for (u32 n : lengths) ASSERT_EQ(BlockCrc32(data.data() + offset, n), reference(data.data() + offset, n)) << n << " at " << offset;
}

class ExpandByMethod : public ::testing::TestWithParam<u32> {};

TEST_P(ExpandByMethod, RoundTripsAndRefusesDamagedBlocks) {
  const u32 method = GetParam();
  const std::vector<u8> data = fixtures::Pattern(40000, method);
  std::vector<u8> stored;
  ASSERT_TRUE(pack::StoreBlock(method, data.data(), static_cast<u32>(data.size()), stored));
  std::vector<u8> out(data.size() + 16, 0xEE);
  ASSERT_TRUE(ExpandBlock(method, stored.data(), static_cast<u32>(stored.size()), out.data(),
                          static_cast<u32>(data.size()), static_cast<u32>(data.size())));
  EXPECT_EQ(0, std::memcmp(out.data(), data.data(), data.size()));
  EXPECT_EQ(out[data.size()], 0xEE) << "nothing is written past the block";

  // A slot too small for the block, a block that expands short or long, and a cut stream all fail.
  const u32 size = static_cast<u32>(data.size());
  EXPECT_FALSE(ExpandBlock(method, stored.data(), static_cast<u32>(stored.size()), out.data(), size - 1, size));
  EXPECT_FALSE(ExpandBlock(method, stored.data(), static_cast<u32>(stored.size()), out.data(), size + 16, size + 16));
  EXPECT_FALSE(ExpandBlock(method, stored.data(), static_cast<u32>(stored.size()), out.data(), size, size - 1));
  EXPECT_FALSE(ExpandBlock(method, stored.data(), static_cast<u32>(stored.size() / 2), out.data(), size, size));
}

INSTANTIATE_TEST_SUITE_P(Methods, ExpandByMethod, ::testing::Values(1u, 2u, 4u, 5u, 6u, 7u, 8u));

TEST(ExpandBlock, MethodThreeAndUnknownMethodsFail) {
  const u8 stored[4] = {1, 2, 3, 4};
  u8 out[4] = {};
  for (u32 method : {0u, 3u, 9u, 0xFFFFFFFFu}) EXPECT_FALSE(ExpandBlock(method, stored, 4, out, 4, 4)) << method;
  EXPECT_FALSE(ExpandBlock(8, stored, 4, out, 4, 4)) << "LZMA needs its 5 property bytes";
}

TEST(ExpandBlock, InvertFlipsEveryBit) {
  const u8 stored[3] = {0x00, 0xFF, 0x5A};
  u8 out[3] = {};
  ASSERT_TRUE(ExpandBlock(2, stored, 3, out, 3, 3));
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0x00);
  EXPECT_EQ(out[2], 0xA5);
}

}  // namespace
