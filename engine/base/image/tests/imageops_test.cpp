/*
 * Checks the pixel helpers of imageops.h on small images whose results can be worked out by hand.
 * Pixels turns 32-bit values into the byte buffers the functions take, and PixelAt reads one back,
 * so expectations can be written as whole pixels. Several cases run in place, where only the
 * leading bytes that hold the result are compared, because the buffer is larger than the result.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/base/image/imageops.h"

namespace {

std::vector<u8> Pixels(std::initializer_list<u32> values) {
  std::vector<u8> b;
  // Low byte first: 0x01020304 is stored as 04 03 02 01, the order PixelAt puts together again.
  for (u32 v : values)
    for (int i = 0; i < 4; ++i) b.push_back(u8(v >> (8 * i)));
  return b;
}

u32 PixelAt(const std::vector<u8>& b, size_t i) {
  // The top byte is widened before the shift; as a plain int, 0x80 or more would be shifted into
  // the sign bit.
  return b[4 * i] | (b[4 * i + 1] << 8) | (b[4 * i + 2] << 16) | (u32(b[4 * i + 3]) << 24);
}

TEST(ImageOps, PixelAverageHasNoCarryBetweenChannels) {
  // 255 and 0 average to 127, rounded down, in each channel; a bit leaking in from the channel
  // above would show as 0xFF.
  EXPECT_EQ(ImagePixelAverage(0xFFFFFFFFu, 0), 0x7F7F7F7Fu);
  EXPECT_EQ(ImagePixelAverage(0x01030507u, 0x01010101u), 0x01020304u);
  EXPECT_EQ(ImagePixelAverage(0xFF00FF00u, 0xFF00FF00u), 0xFF00FF00u);
}

TEST(ImageOps, ExpandAndStripChannels) {
  std::vector<u8> b = {1, 2, 3, 4, 5, 6, 0, 0};
  ImageExpand24To32(b.data(), b.data(), 2);
  EXPECT_EQ(b, (std::vector<u8>{1, 2, 3, 255, 4, 5, 6, 255}));
  std::vector<u8> rows(4 * 6, 0);
  for (int i = 0; i < 18; ++i) rows[i] = u8(i);
  ImageExpand24To32Rows(rows.data(), rows.data(), 3, 2);
  EXPECT_EQ(PixelAt(rows, 0), 0xFF020100u);
  // The last of six pixels comes from bytes 15, 16 and 17, with alpha 255 put on top.
  EXPECT_EQ(PixelAt(rows, 5), 0xFF11100Fu);
  std::vector<u8> s = {1, 2, 3, 4, 5, 6, 7, 8};
  ImageStrip32To24(s.data(), s.data(), 2, 1);
  EXPECT_EQ(std::vector<u8>(s.begin(), s.begin() + 6), (std::vector<u8>{1, 2, 3, 5, 6, 7}));
  std::vector<u8> w = {1, 2, 3, 4, 5, 6, 7, 8};
  ImageStrip32To24Swapped(w.data(), w.data(), 1, 2);
  EXPECT_EQ(std::vector<u8>(w.begin(), w.begin() + 6), (std::vector<u8>{3, 2, 1, 7, 6, 5}));
  // The packing names, into a separate destination.
  const std::vector<u8> src = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<u8> packed(6), swapped(6);
  ImagePack32To24(packed.data(), src.data(), 1, 2);
  ImagePack32To24Swapped(swapped.data(), src.data(), 2, 1);
  EXPECT_EQ(packed, (std::vector<u8>{1, 2, 3, 5, 6, 7}));
  EXPECT_EQ(swapped, (std::vector<u8>{3, 2, 1, 7, 6, 5}));
}

TEST(ImageOps, HalvingAverages) {
  std::vector<u8> b = Pixels({0x00000000, 0xFFFFFFFF, 0x02020202, 0x04040404});
  std::vector<u8> w(8);
  // The two halving calls take the source first, unlike the packing, flipping and scaling calls.
  // Neighbours in a row are averaged: 0x02 and 0x04 give 0x03.
  ImageHalveWidth(b.data(), w.data(), 2, 2);
  EXPECT_EQ(PixelAt(w, 0), 0x7F7F7F7Fu);
  EXPECT_EQ(PixelAt(w, 1), 0x03030303u);
  std::vector<u8> h(8);
  ImageHalveHeight(b.data(), h.data(), 2, 2);
  EXPECT_EQ(PixelAt(h, 0), 0x01010101u);
  // 0xFF and 0x04 sum to 259, and half of that rounds down to 129, or 0x81.
  EXPECT_EQ(PixelAt(h, 1), 0x81818181u);
}

TEST(ImageOps, FlipVerticalInPlaceAndCopied) {
  std::vector<u8> b = Pixels({1, 2, 3});
  ImageFlipVertical(b.data(), b.data(), 1, 3);
  EXPECT_EQ(b, Pixels({3, 2, 1}));
  std::vector<u8> d(12);
  ImageFlipVertical(d.data(), b.data(), 1, 3);
  EXPECT_EQ(d, Pixels({1, 2, 3}));
}

TEST(ImageOps, ScaleNearest) {
  std::vector<u8> b = Pixels({1, 2, 3, 4});
  std::vector<u8> big(4 * 16);
  ASSERT_TRUE(ImageScaleNearest(big.data(), 4, 4, b.data(), 2, 2));
  EXPECT_EQ(PixelAt(big, 0), 1u);
  EXPECT_EQ(PixelAt(big, 1), 1u);
  EXPECT_EQ(PixelAt(big, 2), 2u);
  EXPECT_EQ(PixelAt(big, 15), 4u);
  // In place, shrinking back.
  ASSERT_TRUE(ImageScaleNearest(big.data(), 2, 2, big.data(), 4, 4));
  EXPECT_EQ(std::vector<u8>(big.begin(), big.begin() + 16), b);
  // A long row never reads past the source's last column.
  std::vector<u8> row(4 * 65535);
  std::vector<u8> src = Pixels({0x11, 0x22, 0x33});
  ASSERT_TRUE(ImageScaleNearest(row.data(), 65535, 1, src.data(), 3, 1));
  // Column 65534 maps to 65534 x 3 / 65535, just under 3, so index 2 is right and 3 would be past
  // the end.
  EXPECT_EQ(PixelAt(row, 65534), 0x33u);
}

TEST(ImageOps, ResampleAveragesEachBlock) {
  std::vector<u32> v(16);
  // The largest value is 3 x 40 + 3 x 10 = 150, so it fits a byte and the multiplication copies it
  // into all four channels.
  for (u32 y = 0; y < 4; ++y)
    for (u32 x = 0; x < 4; ++x) v[y * 4 + x] = (x * 40 + y * 10) * 0x01010101u;
  std::vector<u8> src;
  for (u32 p : v)
    for (int i = 0; i < 4; ++i) src.push_back(u8(p >> (8 * i)));
  std::vector<u8> dst(16);
  ASSERT_TRUE(ImageResample(dst.data(), 2, 2, src.data(), 4, 4));
  for (u32 by = 0; by < 2; ++by)
    for (u32 bx = 0; bx < 2; ++bx) {
      // The top-left block holds 0, 40, 10 and 50: sum 100, expected channel value 25.
      u32 sum = 0;
      for (u32 y = 0; y < 2; ++y)
        for (u32 x = 0; x < 2; ++x) sum += v[(2 * by + y) * 4 + 2 * bx + x] & 0xFF;
      EXPECT_EQ(PixelAt(dst, by * 2 + bx), (sum / 4) * 0x01010101u) << bx << "," << by;
    }
  // In place gives the same.
  ASSERT_TRUE(ImageResample(src.data(), 2, 2, src.data(), 4, 4));
  EXPECT_EQ(std::vector<u8>(src.begin(), src.begin() + 16), dst);
}

TEST(ImageOps, ResampleExtremeRatios) {
  // Shrinking 300 times halves first; a uniform image stays uniform.
  std::vector<u8> wide(4 * 600);
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = 200;
  std::vector<u8> one(4 * 2);
  ASSERT_TRUE(ImageResample(one.data(), 2, 1, wide.data(), 600, 1));
  EXPECT_EQ(PixelAt(one, 0), 0xC8C8C8C8u);
  EXPECT_EQ(PixelAt(one, 1), 0xC8C8C8C8u);
  // Enlarging 300 times (a zero step) copies the one source pixel everywhere.
  std::vector<u8> dot = Pixels({0x01020304});
  std::vector<u8> big(4 * 300);
  ASSERT_TRUE(ImageResample(big.data(), 300, 1, dot.data(), 1, 1));
  EXPECT_EQ(PixelAt(big, 0), 0x01020304u);
  EXPECT_EQ(PixelAt(big, 299), 0x01020304u);
  // Enlarging 2 times: the last column is a full source pixel.
  std::vector<u8> pair = Pixels({0x10101010, 0x30303030});
  std::vector<u8> four(16);
  ASSERT_TRUE(ImageResample(four.data(), 4, 1, pair.data(), 2, 1));
  EXPECT_EQ(PixelAt(four, 0), 0x10101010u);
  EXPECT_EQ(PixelAt(four, 3), 0x30303030u);
}

}  // namespace
