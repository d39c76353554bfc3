/*
 * Builds Targa files byte by byte, loads them and checks the pixels, the palette or the refusal. A
 * TgaSpec describes the header, Header turns it into bytes, Cat appends the map and pixel data,
 * and Loaded runs the loader and frees the image at the end of its scope. Good files cover row
 * order, run-length packets, grey images and colour maps; bad ones must leave both pixels and
 * palette null.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/base/image/imagebuffer.h"
#include "engine/base/image/targa.h"
#include "engine/base/stream/datastream.h"

namespace {

// The defaults describe an uncompressed 2 x 2 true colour image at 24 bits without a map, which
// needs 12 bytes of pixels. Tests change only the fields they are about.
struct TgaSpec {
  u8 idLength = 0, mapType = 0, type = 2;
  u16 mapFirst = 0, mapLength = 0;
  u8 mapBits = 0;
  u16 width = 2, height = 2;
  u8 bpp = 24, descriptor = 0;
};

// Writes the 18-byte header with 16-bit values low byte first. The four zeros are the image
// origin.
std::vector<u8> Header(const TgaSpec& s) {
  std::vector<u8> b = {s.idLength, s.mapType, s.type, u8(s.mapFirst), u8(s.mapFirst >> 8), u8(s.mapLength),
                       u8(s.mapLength >> 8), s.mapBits,
                       0, 0, 0, 0, u8(s.width), u8(s.width >> 8), u8(s.height), u8(s.height >> 8), s.bpp,
                       s.descriptor};
  // The id field follows the header. Its filler is not zero, so a loader that failed to skip it
  // would read visibly wrong data.
  b.resize(b.size() + s.idLength, 0xAA);
  return b;
}

// An 8-bit colour-mapped image of the given type over a map of the given entries.
TgaSpec Mapped(u8 type, u16 first, u16 length, u8 bits) {
  // Width and height keep their defaults, so the image takes four one-byte indices. The bits
  // parameter is the size of a map entry, not of a pixel.
  TgaSpec s;
  s.type = type;
  s.mapType = 1;
  s.mapFirst = first;
  s.mapLength = length;
  s.mapBits = bits;
  s.bpp = 8;
  return s;
}

std::vector<u8> Cat(std::vector<u8> a, const std::vector<u8>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The bytes and the stream are gone once the constructor returns, so the tests see only what the
// load stored in the image. The destructor also runs after a refused load, when pixels and palette
// are null.
struct Loaded {
  ImageBuffer image;
  bool ok = false;
  explicit Loaded(std::vector<u8> bytes) {
    MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
    ok = ImageBuffer::LoadTarga(stream, image);
  }
  ~Loaded() { ImageBuffer::Free(image); }
};

TEST(Targa, TopToBottomImageLoadsBottomRowFirst) {
  TgaSpec s;
  s.descriptor = TargaHeader::kTopToBottom;
  // Rows as stored: top row (1,2,3)(4,5,6), bottom row (7,8,9)(10,11,12).
  Loaded t(Cat(Header(s), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(t.image.width, 2);
  EXPECT_EQ(t.image.height, 2);
  EXPECT_EQ(t.image.bitsPerPixel, 24);
  EXPECT_EQ(t.image.palette, nullptr);
  // Rows of 6 bytes have changed places, with the bytes inside each row untouched and no padding
  // added.
  const std::vector<u8> expected = {7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6};
  EXPECT_EQ(std::vector<u8>(t.image.pixels, t.image.pixels + 12), expected);
}

TEST(Targa, BottomToTopImageKeepsStoredOrder) {
  TgaSpec s;
  s.bpp = 32;
  // One pixel of four bytes per row, two rows. With the descriptor at 0 the file already has its
  // bottom row first, so nothing moves.
  s.width = 1;
  Loaded t(Cat(Header(s), {1, 2, 3, 4, 5, 6, 7, 8}));
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(std::vector<u8>(t.image.pixels, t.image.pixels + 8), (std::vector<u8>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(Targa, RunLengthPackets) {
  TgaSpec s;
  // Type 10 is run-length coded true colour. The top bit of a packet byte marks a run and the low
  // seven bits hold the count less one, so 0x83 means 3 + 1 = 4 copies.
  s.type = 10;
  // 0x83: one pixel written four times.
  Loaded run(Cat(Header(s), {0x83, 9, 8, 7}));
  ASSERT_TRUE(run.ok);
  // The pixels are stored expanded, so the image must not be marked as run-length coded.
  EXPECT_EQ(run.image.flags & ImageBuffer::FLAG_RLE, 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(run.image.pixels[3 * i], 9);
    EXPECT_EQ(run.image.pixels[3 * i + 2], 7);
  }
  // A raw packet of two pixels, then a run of two.
  Loaded mixed(Cat(Header(s), {0x01, 1, 2, 3, 4, 5, 6, 0x81, 7, 7, 7}));
  ASSERT_TRUE(mixed.ok);
  EXPECT_EQ(std::vector<u8>(mixed.image.pixels, mixed.image.pixels + 12),
            (std::vector<u8>{1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 7, 7}));
}

TEST(Targa, RunsLongerThanTheImageAreCutAtItsEnd) {
  TgaSpec s;
  s.type = 10;
  s.width = 1;
  s.height = 1;
  s.bpp = 32;
  // 128 pixels run and raw into a one-pixel image: only one pixel lands.
  Loaded run(Cat(Header(s), {0xFF, 1, 2, 3, 4}));
  ASSERT_TRUE(run.ok);
  EXPECT_EQ(run.image.pixels[0], 1);
  // 0x7F is a raw packet of 127 + 1 = 128 pixels, followed here by all 512 bytes it promises. Only
  // the first four may reach the image.
  std::vector<u8> raw = {0x7F};
  for (int i = 0; i < 128 * 4; ++i) raw.push_back(u8(i));
  Loaded rawRun(Cat(Header(s), raw));
  ASSERT_TRUE(rawRun.ok);
  EXPECT_EQ(rawRun.image.pixels[3], 3);
}

TEST(Targa, GreyImageGetsGreyPalette) {
  TgaSpec s;
  s.type = 3;
  s.bpp = 8;
  Loaded t(Cat(Header(s), {0, 1, 2, 255}));
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(t.image.flags & ImageBuffer::FLAG_GREY, ImageBuffer::FLAG_GREY);
  ASSERT_NE(t.image.palette, nullptr);
  EXPECT_EQ(t.image.paletteLength, 256);
  EXPECT_EQ(t.image.paletteBits, 32);
  EXPECT_EQ(t.image.palette[0], 0xFF000000u);
  // Each index maps to itself in all three channels with full alpha, so grey data can be used like
  // any paletted image.
  EXPECT_EQ(t.image.palette[0x7A], 0xFF7A7A7Au);
  EXPECT_EQ(t.image.palette[255], 0xFFFFFFFFu);
}

TEST(Targa, TwentyFourBitColourMapIsExpanded) {
  TgaSpec s;
  s.type = 1;
  s.mapType = 1;
  s.mapLength = 2;
  s.mapBits = 24;
  s.bpp = 8;
  // The id pushes the colour map three bytes along, so the loader must skip it before reading
  // entries.
  s.idLength = 3;
  Loaded t(Cat(Header(s), {10, 20, 30, 40, 50, 60, 0, 1, 1, 0}));
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(t.image.paletteLength, 2);
  EXPECT_EQ(t.image.paletteBits, 32);
  // Entries are stored blue, green, red: 10, 20, 30 becomes 0x1E140A with an opaque alpha on top.
  EXPECT_EQ(t.image.palette[0], 0xFF1E140Au);
  EXPECT_EQ(t.image.palette[1], 0xFF3C3228u);
  EXPECT_EQ(t.image.pixels[1], 1);
}

TEST(Targa, BadFilesAreRefused) {
  TgaSpec rgb;
  TgaSpec map16 = rgb;
  map16.mapType = 1, map16.mapLength = 2, map16.mapBits = 16, map16.bpp = 8, map16.type = 1;
  TgaSpec bpp16 = rgb;
  bpp16.bpp = 16;
  TgaSpec empty = rgb;
  empty.width = 0;
  TgaSpec tiny = rgb;
  tiny.bpp = 4;
  TgaSpec rle = rgb;
  rle.type = 10;
  TgaSpec hugeRle = rle;
  // 65535 x 65535 pixels of four bytes come to about 17 GB, more than 32 bits can count. The size
  // check must not wrap round.
  hugeRle.width = hugeRle.height = 0xFFFF, hugeRle.bpp = 32;
  TgaSpec huge = hugeRle;
  huge.type = 2;
  TgaSpec longId = rgb;
  longId.idLength = 200;
  TgaSpec longMap = rgb;
  // The map claims 1000 entries of four bytes, 4000 in all, but only 64 bytes follow.
  longMap.mapType = 1, longMap.mapLength = 1000, longMap.mapBits = 32, longMap.type = 1, longMap.bpp = 8;
  std::vector<u8> cutId = Header(longId);
  // Leaves the 18 header bytes and 12 of the 200 id bytes.
  cutId.resize(30);
  const struct {
    const char* name;
    std::vector<u8> bytes;
  } cases[] = {
      {"short header", {0, 0, 2, 0, 0}},
      {"16-bit colour map", Cat(Header(map16), std::vector<u8>(16, 0))},
      {"16-bit pixels", Cat(Header(bpp16), std::vector<u8>(16, 0))},
      {"no pixels", Header(empty)},
      {"under 8 bits", Cat(Header(tiny), std::vector<u8>(16, 0))},
      {"short raw pixels", Cat(Header(rgb), std::vector<u8>(11, 0))},
      {"run-length data end early", Cat(Header(rle), {0x81, 1, 2, 3, 0x80, 4})},
      {"run-length image far larger than its data", Cat(Header(hugeRle), {0xFF, 1, 2, 3, 4})},
      {"raw image far larger than its data", Cat(Header(huge), std::vector<u8>(64, 0))},
      {"id past the end", cutId},
      {"colour map past the end", Cat(Header(longMap), std::vector<u8>(64, 0))},
  };
  for (const auto& c : cases) {
    Loaded t(c.bytes);
    EXPECT_FALSE(t.ok) << c.name;
    EXPECT_EQ(t.image.pixels, nullptr) << c.name;
    // Some failures come only after the header or map has been accepted, so a palette made by then
    // must be gone too.
    EXPECT_EQ(t.image.palette, nullptr) << c.name;
  }
}

TEST(Targa, ColourMapEntriesSitAtTheirOwnIndices) {
  const TgaSpec s = Mapped(9, 3, 2, 32);
  // Entries 3 and 4; a run of index 4, then index 3 twice raw.
  Loaded t(Cat(Header(s), {1, 2, 3, 4, 5, 6, 7, 8, 0x81, 4, 0x01, 3, 3}));
  ASSERT_TRUE(t.ok);
  // The length is the first index plus the entry count, 3 + 2 = 5. Entries below the first index
  // stay zero, so pixel values can be used as they are.
  ASSERT_EQ(t.image.paletteLength, 5);
  EXPECT_EQ(t.image.palette[0], 0u);
  // A 32-bit entry keeps the alpha from the file, here 4.
  EXPECT_EQ(t.image.palette[3], 0x04030201u);
  EXPECT_EQ(t.image.palette[4], 0x08070605u);
  EXPECT_EQ(std::vector<u8>(t.image.pixels, t.image.pixels + 4), (std::vector<u8>{4, 4, 3, 3}));
}

TEST(Targa, WhatTheLoaderCannotDecodeIsRefused) {
  std::vector<TgaSpec> specs;
  // Depths other than 8, 24 and 32 bits, each with enough data behind it.
  for (u8 bpp : {12, 15, 64, 255}) {
    TgaSpec s;
    s.bpp = bpp;
    specs.push_back(s);
  }
  // Types without a decoder here (0: no image data).
  for (u8 type : {0, 4, 8, 32, 33, 200}) {
    TgaSpec s;
    s.type = type;
    specs.push_back(s);
  }
  TgaSpec mapped;
  mapped.type = 1;
  mapped.bpp = 8;
  specs.push_back(mapped);  // colour-mapped without a map
  TgaSpec greyWide;
  greyWide.type = 3;
  specs.push_back(greyWide);  // grey at 24 bits
  TgaSpec trueEight;
  trueEight.bpp = 8;
  specs.push_back(trueEight);  // true colour at 8 bits
  TgaSpec mapType2 = Mapped(1, 0, 1, 32);
  mapType2.mapType = 2;
  specs.push_back(mapType2);
  // 0xFFF0 + 0x20 is 65,552. The 96 bytes of map are present, so only the index range is wrong.
  specs.push_back(Mapped(1, 0xFFF0, 0x20, 24));  // first index + length past 65535
  for (const TgaSpec& s : specs) {
    // 1024 bytes are more than any of these headers asks for, so a refusal cannot be put down to
    // short data.
    Loaded t(Cat(Header(s), std::vector<u8>(1024, 0)));
    EXPECT_FALSE(t.ok) << "type " << int(s.type) << ", " << int(s.bpp) << " bits";
    EXPECT_EQ(t.image.pixels, nullptr);
    EXPECT_EQ(t.image.palette, nullptr);
  }
}

TEST(Targa, IndicesOutsideTheColourMapAreRefused) {
  // The map covers indices 2 and 3 only. The cases try 4 just above it, 1 just below it, and 0 as
  // the very first pixel.
  const TgaSpec s = Mapped(1, 2, 2, 24);
  const std::vector<u8> map = {1, 2, 3, 4, 5, 6};
  const struct {
    std::vector<u8> indices;
    bool ok;
  } cases[] = {{{2, 3, 3, 2}, true}, {{2, 3, 4, 2}, false}, {{2, 1, 3, 2}, false}, {{0, 3, 3, 2}, false}};
  for (const auto& c : cases) {
    Loaded t(Cat(Cat(Header(s), map), c.indices));
    EXPECT_EQ(t.ok, c.ok) << int(c.indices[1]) << int(c.indices[2]);
    if (t.ok) {
      EXPECT_EQ(t.image.paletteLength, 4);
      EXPECT_EQ(t.image.palette[2], 0xFF030201u);
    }
  }
}

TEST(ImageBufferLoad, DispatchesOnTheSourceFormat) {
  TgaSpec s;
  std::vector<u8> bytes = Cat(Header(s), std::vector<u8>(12, 5));
  MemoryStream stream(bytes.data(), static_cast<u32>(bytes.size()));
  ImageBuffer image;
  image.sourceFormat = 7;
  EXPECT_FALSE(ImageBuffer::Load(stream, image));
  // An unknown format must be turned down before anything is read, which lets the same stream be
  // loaded properly below.
  EXPECT_EQ(stream.Tell(), 0u);
  image.sourceFormat = ImageBuffer::FORMAT_TARGA;
  EXPECT_TRUE(ImageBuffer::Load(stream, image));
  EXPECT_EQ(image.pixels[11], 5);
  ImageBuffer::Free(image);
  // Free also clears the pointers, so the image does not keep addresses of released memory.
  EXPECT_EQ(image.pixels, nullptr);
  EXPECT_EQ(image.palette, nullptr);
}

}  // namespace
