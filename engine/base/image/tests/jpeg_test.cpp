/*
 * Encodes small pictures in memory and checks what the JPEG reader, the writer and the image
 * loader make of them. A JpegImage carries both inputs and results: the caller sets the data or
 * pixel pointers with their sizes, calls JpegReadInfo, JpegRead or JpegWrite, and then looks at
 * the error field, 0 for success and 1 for failure. The direct reader keeps the top row first in
 * red, green, blue order, while ImageBuffer::LoadJpeg gives the bottom row first in blue, green,
 * red order. Several tests alter or cut the encoded bytes to check that sizes are limited by the
 * data really present.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/base/image/imagebuffer.h"
#include "engine/base/image/imageops.h"
#include "engine/base/image/jpegdecoder.h"
#include "engine/base/image/tests/jpegencode.h"
#include "engine/base/stream/datastream.h"

namespace {

// Options not set here keep their defaults, so these pictures use quality 100 and full chroma,
// which keeps decoded colours close to the source.
std::vector<u8> Encode(const std::vector<u8>& pixels, u32 width, u32 height, int components,
                       bool arithmetic = false) {
  ImageTest::JpegOptions options;
  options.arithmetic = arithmetic;
  return ImageTest::EncodeJpeg(pixels, width, height, components, options);
}

// Three rows: red, green, blue; four pixels each.
const u8 kRowColours[3][3] = {{250, 10, 10}, {10, 250, 10}, {10, 10, 250}};

// Gives 36 bytes of pixels to the encoder. The odd height matters to the loader tests: a flip
// swaps rows 0 and 2 and must leave row 1 in place.
std::vector<u8> ThreeRowImage() {
  std::vector<u8> rgb;
  for (const auto& c : kRowColours)
    for (int x = 0; x < 4; ++x) rgb.insert(rgb.end(), c, c + 3);
  return Encode(rgb, 4, 3, 3);
}

// The values are compared with bytes 0, 1 and 2 in turn, whatever the parameter names say. The
// direct reader test passes red first, the loader test blue first. The margin of 12 allows for the
// lossy coding.
void ExpectNear(const u8* pixel, u8 b, u8 g, u8 r) {
  EXPECT_NEAR(pixel[0], b, 12);
  EXPECT_NEAR(pixel[1], g, 12);
  EXPECT_NEAR(pixel[2], r, 12);
}

TEST(JpegDecoder, ReadsHeaderAndRows) {
  const std::vector<u8> data = ThreeRowImage();
  JpegImage jpeg;
  jpeg.data = data.data();
  jpeg.dataSize = static_cast<u32>(data.size());
  // A stale non-zero value shows that JpegReadInfo clears the flag itself on success.
  jpeg.error = 7;
  JpegReadInfo(jpeg);
  EXPECT_EQ(jpeg.error, 0);
  EXPECT_EQ(jpeg.width, 4u);
  EXPECT_EQ(jpeg.height, 3u);
  EXPECT_EQ(jpeg.components, 3);
  // Width x height x components, 4 x 3 x 3 = 36 bytes, with no padding between rows.
  std::vector<u8> pixels(4 * 3 * 3);
  jpeg.pixels = pixels.data();
  jpeg.pixelsSize = pixels.size();
  JpegRead(jpeg);
  EXPECT_EQ(jpeg.error, 0);
  ExpectNear(&pixels[0], 250, 10, 10);  // still red, green, blue order
  // Rows are 12 bytes long, so offset 2 * 12 + 9 = 33 is the last pixel of the last row, which is
  // blue.
  ExpectNear(&pixels[2 * 12 + 9], 10, 10, 250);
}

TEST(JpegDecoder, ErrorsComeBackAsTheFlag) {
  std::vector<u8> data = ThreeRowImage();
  std::vector<u8> pixels(4 * 3 * 3);
  // Cut short: the header reads, the scanlines do not.
  std::vector<u8> cut(data.begin(), data.end() - 40);
  JpegImage jpeg;
  jpeg.data = cut.data();
  jpeg.dataSize = static_cast<u32>(cut.size());
  jpeg.pixels = pixels.data();
  jpeg.pixelsSize = pixels.size();
  // JpegReadInfo was not called on this object, so JpegRead has to take the header from the data
  // itself.
  JpegRead(jpeg);
  EXPECT_EQ(jpeg.error, 1);
  // Not a JPEG at all.
  const std::vector<u8> junk(64, 0x5A);
  JpegImage bad;
  bad.data = junk.data();
  bad.dataSize = static_cast<u32>(junk.size());
  JpegReadInfo(bad);
  EXPECT_EQ(bad.error, 1);
  // A destination smaller than the image is refused before any write.
  std::vector<u8> small(10, 0xEE);
  JpegImage tight;
  tight.data = data.data();
  tight.dataSize = static_cast<u32>(data.size());
  tight.pixels = small.data();
  tight.pixelsSize = small.size();
  JpegRead(tight);
  EXPECT_EQ(tight.error, 1);
  // The filler is unchanged, so the refusal came before the first row was stored.
  EXPECT_EQ(small, std::vector<u8>(10, 0xEE));
}

TEST(JpegDecoder, HeaderClaimingMoreThanTheDataHoldsIsRefused) {
  std::vector<u8> data = ThreeRowImage();
  size_t sof = 0;
  // The bound keeps i + 8, the last header byte patched below, inside the vector. After the two
  // marker bytes come two of length and one of precision, then the height at i + 5 and the width
  // at i + 7, high byte first.
  for (size_t i = 0; i + 9 < data.size(); ++i)
    if (data[i] == 0xFF && data[i + 1] == 0xC0) {
      sof = i;
      break;
    }
  // Zero can stand for "not found" because a JPEG begins with its start marker, so no frame header
  // sits at offset 0.
  ASSERT_NE(sof, 0u);
  // 60000 x 60000: 56 million blocks from a few hundred bytes.
  data[sof + 5] = data[sof + 7] = 0xEA;
  // 0xEA60 is 60000, written to both height and width.
  data[sof + 6] = data[sof + 8] = 0x60;
  JpegImage jpeg;
  jpeg.data = data.data();
  jpeg.dataSize = static_cast<u32>(data.size());
  JpegReadInfo(jpeg);
  EXPECT_EQ(jpeg.error, 1);
  // The loader gets the same bytes and must refuse them as well, leaving no pixel buffer behind.
  MemoryStream stream(data.data(), static_cast<u32>(data.size()));
  ImageBuffer image;
  EXPECT_FALSE(ImageBuffer::LoadJpeg(stream, image, true));
  EXPECT_EQ(image.pixels, nullptr);
}

// Rewrites the frame header's height and width.
void SetFrameSize(std::vector<u8>& data, u16 width, u16 height) {
  for (size_t i = 0; i + 9 < data.size(); ++i) {
    const u8 m = data[i + 1];
    // Frame headers use the markers 0xC0 to 0xCF except 0xC4, 0xC8 and 0xCC, which mean other
    // things. The whole range is needed because arithmetic coding does not use the baseline marker
    // 0xC0.
    if (data[i] == 0xFF && m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      // Sizes are stored high byte first, height before width: 4000 becomes 0x0F, 0xA0.
      data[i + 5] = u8(height >> 8), data[i + 6] = u8(height);
      data[i + 7] = u8(width >> 8), data[i + 8] = u8(width);
      // Stopping at the first match keeps later bytes that happen to look like a marker from being
      // overwritten.
      return;
    }
  }
  ADD_FAILURE() << "no frame header";
}

TEST(JpegDecoder, ArithmeticCodedImagesAreBoundByTheirData) {
  std::vector<u8> rgb;
  // The three channels change at different rates, so the picture does not shrink to almost nothing
  // and its data honestly covers its 48 blocks per channel.
  for (u32 i = 0; i < 64 * 48; ++i) rgb.insert(rgb.end(), {u8(i * 7), u8(i >> 4), u8(i * 13)});
  const std::vector<u8> data = Encode(rgb, 64, 48, 3, true);
  // 0xD9 is the second byte of the end marker, so the encoder finished the file.
  ASSERT_EQ(data[data.size() - 1], 0xD9);
  {
    MemoryStream stream(const_cast<u8*>(data.data()), static_cast<u32>(data.size()));
    ImageBuffer image;
    ASSERT_TRUE(ImageBuffer::LoadJpeg(stream, image, true));
    EXPECT_EQ(image.width, 64);
    EXPECT_EQ(image.height, 48);
    ImageBuffer::Free(image);
  }
  // A flat picture: a few hundred bytes, nearly all tables.
  const std::vector<u8> flat = Encode(std::vector<u8>(16 * 16 * 3, 90), 16, 16, 3, true);
  // The cases below rest on the file being tiny; a larger one could justify a larger picture.
  ASSERT_LT(flat.size(), 400u);
  // Claiming 4000 x 4000 (250,000 blocks), or 30000 x 30000: the decoder would read
  // zeros past the data and fill up to gigabytes.
  for (u16 side : {4000, 30000}) {
    // Each size starts from a fresh copy, so the refusal depends on that size alone.
    std::vector<u8> bomb = flat;
    SetFrameSize(bomb, side, side);
    JpegImage jpeg;
    jpeg.data = bomb.data();
    jpeg.dataSize = static_cast<u32>(bomb.size());
    // The refusal has to come from the header step, before a caller would size a buffer from the
    // claimed dimensions.
    JpegReadInfo(jpeg);
    EXPECT_EQ(jpeg.error, 1) << side;
    MemoryStream stream(bomb.data(), static_cast<u32>(bomb.size()));
    ImageBuffer image;
    EXPECT_FALSE(ImageBuffer::LoadJpeg(stream, image, true)) << side;
    EXPECT_EQ(image.pixels, nullptr);
  }
  // Within the allowance the same data may stand for a large flat picture.
  std::vector<u8> large = flat;
  // 1024 x 1024 is 128 x 128 = 16,384 blocks, against the 250,000 refused above for the same
  // bytes. A limit made too strict would fail here.
  SetFrameSize(large, 1024, 1024);
  MemoryStream stream(large.data(), static_cast<u32>(large.size()));
  ImageBuffer image;
  ASSERT_TRUE(ImageBuffer::LoadJpeg(stream, image, false));
  EXPECT_EQ(image.width, 1024);
  ImageBuffer::Free(image);
}

TEST(JpegWriter, DctMethodFollowsTheWidth) {
  // The widths sit on both sides of each switch: 320 is the last default, 321 the first fast one,
  // 2000 the last fast one and 2001 the first accurate one.
  const struct {
    u32 width;
    JpegDctChoice method;
  } cases[] = {{1, JpegDctChoice::kDefault},         {320, JpegDctChoice::kDefault},
               {321, JpegDctChoice::kFastInteger},    {1000, JpegDctChoice::kFastInteger},
               {2000, JpegDctChoice::kFastInteger},   {2001, JpegDctChoice::kAccurateInteger}};
  for (const auto& c : cases) EXPECT_EQ(c.method, JpegWriteDctChoice(c.width)) << c.width;
}

// A smooth gradient, so that quality 90 reads back within a few steps.
std::vector<u8> Gradient(u32 width, u32 height) {
  // The width is widened first, so the whole product is worked out in size_t.
  std::vector<u8> rgb(size_t(width) * height * 3);
  for (u32 y = 0; y < height; ++y)
    for (u32 x = 0; x < width; ++x) {
      u8* p = &rgb[(size_t(y) * width + x) * 3];
      // Dividing by the width, not by width - 1, keeps the ramp below 255: at width 16 the last
      // column is 15 * 255 / 16 = 239.
      p[0] = static_cast<u8>(x * 255 / width);
      p[1] = static_cast<u8>(y * 255 / height);
      p[2] = 128;
    }
  return rgb;
}

TEST(JpegWriter, WrittenImagesReadBackCloseToTheirPixels) {
  // 16 and 320 use the default transform, 1000 the fast one and 2001 the accurate one, so each
  // choice is run for real. 2001 is also no multiple of 8, so its last block is only partly
  // filled.
  for (u32 width : {16u, 320u, 1000u, 2001u}) {
    const u32 height = 8;
    std::vector<u8> rgb = Gradient(width, height);
    // The extra 1024 bytes leave room for headers and tables, which weigh most at width 16, where
    // the pixels take only 384 bytes.
    std::vector<u8> out(size_t(width) * height * 3 + 1024);
    JpegImage jpeg;
    jpeg.pixels = rgb.data();
    jpeg.pixelsSize = rgb.size();
    jpeg.width = width;
    jpeg.height = height;
    jpeg.quality = 90;
    jpeg.output = out.data();
    // When writing, dataSize is the room in output; when reading, it is the length of data. The
    // length actually written comes back in compressedSize.
    jpeg.dataSize = static_cast<u32>(out.size());
    jpeg.error = 7;
    JpegWrite(jpeg);
    ASSERT_EQ(0, jpeg.error) << width;
    ASSERT_GT(jpeg.compressedSize, 100u);
    ASSERT_LE(jpeg.compressedSize, out.size());

    JpegImage back;
    back.data = out.data();
    back.dataSize = jpeg.compressedSize;
    std::vector<u8> decoded(rgb.size());
    back.pixels = decoded.data();
    back.pixelsSize = decoded.size();
    JpegRead(back);
    ASSERT_EQ(0, back.error) << width;
    EXPECT_EQ(width, back.width);
    EXPECT_EQ(3, back.components);
    // Chroma is subsampled: single samples may stray further than the average.
    int worst = 0;
    // The worst sample and the average are limited separately: one stray sample may be off by 24,
    // but an average above 4 would show a general shift that the first limit misses.
    double total = 0;
    for (size_t i = 0; i < rgb.size(); ++i) {
      const int error = std::abs(int(rgb[i]) - int(decoded[i]));
      worst = std::max(worst, error);
      total += error;
    }
    EXPECT_LE(worst, 24) << width;
    EXPECT_LE(total / double(rgb.size()), 4.0) << width;
  }
}

TEST(JpegWriter, RefusesToWritePastTheOutputOrReadPastThePixels) {
  std::vector<u8> rgb = Gradient(64, 64);
  // The filler past the stated room reveals a write beyond it.
  std::vector<u8> out(4096 + 64, 0xCD);
  JpegImage jpeg;
  jpeg.pixels = rgb.data();
  jpeg.pixelsSize = rgb.size();
  jpeg.width = 64;
  jpeg.height = 64;
  jpeg.quality = 100;
  jpeg.output = out.data();
  jpeg.dataSize = 200;  // far too little for the image
  JpegWrite(jpeg);
  EXPECT_EQ(1, jpeg.error);
  EXPECT_EQ(0u, jpeg.compressedSize);
  // Starts at 200 because the first 200 bytes belong to the writer even when it fails.
  for (size_t i = 200; i < out.size(); ++i) ASSERT_EQ(0xCD, out[i]) << i;

  jpeg.dataSize = 4096;
  // The rows need 64 * 64 * 3 = 12,288 bytes, so 12,287 must be refused.
  jpeg.pixelsSize = rgb.size() - 1;  // one byte short of the rows
  JpegWrite(jpeg);
  EXPECT_EQ(1, jpeg.error);
  // The full size is restored so that the zero width is the only thing wrong in the last case.
  jpeg.pixelsSize = rgb.size();
  jpeg.width = 0;  // the library refuses an empty image
  JpegWrite(jpeg);
  EXPECT_EQ(1, jpeg.error);
}

TEST(PixelHelpers, RgbToRgbaAndFlipRowsRgbInPlace) {
  u8 one[4] = {10, 20, 30, 0};
  // The three colour bytes grow to four within the same array, so the caller has to provide the
  // larger size.
  RgbToRgba(one, 1, 1);
  EXPECT_EQ((std::vector<u8>{10, 20, 30, 255}), std::vector<u8>(one, one + 4));
  std::vector<u8> rows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};  // 2 x 3
  // Whole rows of 6 bytes change places; the byte order inside a pixel stays, and the middle row
  // does not move.
  FlipRowsRgb(rows.data(), 2, 3);
  EXPECT_EQ((std::vector<u8>{13, 14, 15, 16, 17, 18, 7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6}), rows);
}

TEST(JpegLoad, HeightThreeIsFlippedToBgrOnEveryRow) {
  for (bool four : {false, true}) {
    std::vector<u8> data = ThreeRowImage();
    MemoryStream stream(data.data(), static_cast<u32>(data.size()));
    ImageBuffer image;
    ASSERT_TRUE(ImageBuffer::LoadJpeg(stream, image, four));
    EXPECT_EQ(image.sourceFormat, ImageBuffer::FORMAT_JPEG);
    EXPECT_EQ(image.width, 4);
    EXPECT_EQ(image.height, 3);
    EXPECT_EQ(image.bitsPerPixel, four ? 32 : 24);
    const u32 step = four ? 4 : 3;
    for (u32 y = 0; y < 3; ++y) {
      const u8* c = kRowColours[2 - y];  // last stored row first
      for (u32 x = 0; x < 4; ++x) {
        // Rows follow each other without padding, so row 1 begins at byte 12 with three bytes a
        // pixel and at byte 16 with four.
        const u8* p = image.pixels + (y * 4 + x) * step;
        // The table holds red, green, blue, so it is passed backwards. The first stored row is
        // blue and reads 250, 10, 10.
        ExpectNear(p, c[2], c[1], c[0]);
        if (four) {
          EXPECT_EQ(p[3], 255);
        }
      }
    }
    ImageBuffer::Free(image);
  }
}

TEST(JpegLoad, GreyImageComesOutAsEqualChannels) {
  std::vector<u8> grey = {20, 20, 200, 200};
  std::vector<u8> data = Encode(grey, 2, 2, 1);
  MemoryStream stream(data.data(), static_cast<u32>(data.size()));
  ImageBuffer image;
  ASSERT_TRUE(ImageBuffer::LoadJpeg(stream, image, true));
  EXPECT_EQ(image.bitsPerPixel, 32);
  // Bottom row first: 200, then 20.
  EXPECT_NEAR(image.pixels[0], 200, 8);
  // Exact equality holds despite the lossy coding, since one grey sample supplies all three
  // channels.
  EXPECT_EQ(image.pixels[0], image.pixels[1]);
  EXPECT_EQ(image.pixels[1], image.pixels[2]);
  // Two pixels of four bytes make a row, so byte 8 starts the upper row.
  EXPECT_NEAR(image.pixels[8], 20, 8);
  ImageBuffer::Free(image);
}

TEST(JpegLoad, BadAndTruncatedData) {
  // Not a JPEG: refused.
  std::vector<u8> junkBytes(100, 0x33);
  MemoryStream junk(junkBytes.data(), 100);
  ImageBuffer image;
  EXPECT_FALSE(ImageBuffer::LoadJpeg(junk, image, true));
  EXPECT_EQ(image.pixels, nullptr);
  // Empty stream: refused.
  u8 nothing = 0;
  MemoryStream empty(&nothing, 0);
  EXPECT_FALSE(ImageBuffer::LoadJpeg(empty, image, true));
  // Cut short after the header: the rows decoded so far are kept and the load succeeds.
  std::vector<u8> data = ThreeRowImage();
  // The same cut makes JpegRead report an error, while the loader accepts the partial picture.
  data.resize(data.size() - 40);
  MemoryStream cut(data.data(), static_cast<u32>(data.size()));
  ASSERT_TRUE(ImageBuffer::LoadJpeg(cut, image, true));
  EXPECT_EQ(image.width, 4);
  ImageBuffer::Free(image);
}

}  // namespace
