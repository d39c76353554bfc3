/*
 * Feeds hand-built byte payloads to the font loader and the TGA loader and checks what comes out.
 * Font payloads go straight into RX3_Font::Load in both byte orders, then as keyed files through
 * ScopedFiles, which serves them to LoadFontReference. The TGA cases use the same keyed files and
 * compare the returned block byte for byte with its source. Both keyed tests end by comparing
 * opened with released, so a load that fails must give its file back too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "contrib/rx3/sources/textures/rx3_font.h"
#include "contrib/rx3/sources/textures/rx3_texture.h"
#include "contrib/rx3/sources/textures/tests/rx3_texturefixture.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"

using namespace rx3textest;

namespace {

void Letter(ByteWriter& w, u16 code, f32 u0, f32 u1, f32 v0, f32 v1) { w.U16(code).F32(u0).F32(u1).F32(v0).F32(v1); }

// The default 0xFFFF matches no index, so the whole table must be zero; passing a letter code
// exempts that entry alone.
bool ZeroLetters(const RX3_Font& font, u32 except = 0xFFFF) {
  for (u32 i = 0; i < RX3_Font::kLetterCount; ++i) {
    if (i == except) continue;
    const RX3_Font::Letter& l = font.at_Letters[i];
    if (l.u[0] != 0 || l.u[1] != 0 || l.v[0] != 0 || l.v[1] != 0) return false;
  }
  return true;
}

TEST(RX3Font, MarkedAndOldForms) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    // The marked form with its scales and no letter.
    ByteWriter marked{big, {}};
    marked.U16(0xC0DE).U16(3).F32(2.0f).F32(0.5f);
    RX3_Font font;
    MemoryStream stream(marked.data.data(), static_cast<u32>(marked.data.size()));
    StreamReader reader(&stream, big);
    font.Load(reader, stream.GetSize());
    EXPECT_EQ(font.f32_SX, 2.0f);
    EXPECT_EQ(font.f32_SY, 0.5f);
    EXPECT_TRUE(ZeroLetters(font));

    // The old form: records from the start; a later record replaces an earlier one; codes
    // outside the table are read and dropped; a cut record ends the reading.
    ByteWriter old{big, {}};
    Letter(old, 65, 0.1f, 0.2f, 0.3f, 0.4f);
    Letter(old, 32, 1, 1, 1, 1);
    // Code 300 cut down to one byte would be 44 (300 & 0xFF), so entry 44 is checked below for a
    // wrapped index.
    Letter(old, 300, 9, 9, 9, 9);
    Letter(old, 32, 0.5f, 0.6f, 0.7f, 0.8f);
    // The four whole records of 18 bytes fill 72 bytes; these last 6 hold a code and one float, so
    // letter 66 must stay zero instead of taking u0 = 5.
    old.U16(66).F32(5.0f);
    RX3_Font oldFont;
    MemoryStream oldStream(old.data.data(), static_cast<u32>(old.data.size()));
    StreamReader oldReader(&oldStream, big);
    oldFont.Load(oldReader, oldStream.GetSize());
    // The old form carries no scales, so both keep their default of 1.
    EXPECT_EQ(oldFont.f32_SX, 1.0f);
    EXPECT_EQ(oldFont.f32_SY, 1.0f);
    EXPECT_EQ(oldFont.at_Letters[65].u[0], 0.1f);
    EXPECT_EQ(oldFont.at_Letters[65].v[1], 0.4f);
    EXPECT_EQ(oldFont.at_Letters[32].u[0], 0.5f);
    EXPECT_EQ(oldFont.at_Letters[32].v[1], 0.8f);
    EXPECT_EQ(oldFont.at_Letters[66].u[0], 0.0f);
    EXPECT_EQ(oldFont.at_Letters[300 & 0xFF].u[0], 0.0f);
  }
}

TEST(RX3Font, LoadFontReference) {
  ScopedFiles scoped;
  ByteWriter letters;
  letters.U16(0xC0DE).U16(0).F32(1.5f).F32(1.5f);
  Letter(letters, 65, 0.25f, 0.5f, 0.0f, 1.0f);
  // An empty payload still gives a font, with default scales and no letters, whereas key 9 has no
  // file and gives null.
  scoped.files.files[1] = DataFile(1, {}, "FNT_");
  scoped.files.files[2] = DataFile(1, letters.data, "FNT_");
  // A reference table after the payload is no letter record.
  Bytes withRefs = DataFile(1, letters.data, "FNT_");
  const u32 tableSize = 12;
  // The table's size goes into the file header at offset 8, and its 12 bytes follow the payload.
  // Its first byte 0x42 would read as letter 66, so ZeroLetters with 65 exempt notices any
  // coordinates taken from it.
  std::memcpy(withRefs.data() + 8, &tableSize, 4);
  withRefs.insert(withRefs.end(), {0x42, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0});
  scoped.files.files[3] = withRefs;

  EXPECT_EQ(LoadFontReference(9), nullptr);
  RX3_Font* empty = LoadFontReference(1);
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(ZeroLetters(*empty));
  EXPECT_EQ(empty->f32_SX, 1.0f);
  EXPECT_EQ(empty->f32_SY, 1.0f);
  RX3_FreeFont(empty);
  for (u32 key : {2u, 3u}) {
    RX3_Font* font = LoadFontReference(key);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->f32_SX, 1.5f);
    EXPECT_EQ(font->at_Letters[65].u[1], 0.5f);
    EXPECT_TRUE(ZeroLetters(*font, 65)) << key;
    RX3_FreeFont(font);
  }
  EXPECT_EQ(scoped.files.opened, scoped.files.released);
}

// ---- TGA ----

Bytes Tga(u8 colourMap, u8 type, u8 bits, u16 width, u16 height, u8 idLength = 0) {
  ByteWriter w;
  // These fields add up to the 18-byte TGA header; the image id, if there is one, lies between it
  // and the pixels.
  w.U8(idLength).U8(colourMap).U8(type).Zeros(5).U16(0).U16(0).U16(width).U16(height).U8(bits).U8(8);
  w.Zeros(idLength);
  const u32 pixelBytes = static_cast<u32>(width) * height * (bits / 8);
  for (u32 i = 0; i < pixelBytes; ++i) w.U8(i * 3 + 1);
  return w.data;
}

TEST(RX3Tga, ThirtyTwoBitImagesOnly) {
  ScopedFiles scoped;
  scoped.files.files[1] = Tga(0, 2, 32, 3, 2);
  scoped.files.files[2] = Tga(0, 2, 24, 3, 2);
  scoped.files.files[3] = Tga(1, 1, 32, 3, 2);
  scoped.files.files[4] = Tga(0, 3, 32, 3, 2);
  scoped.files.files[5] = Tga(0, 10, 32, 3, 2);  // run-length encoded
  Bytes cut = Tga(0, 2, 32, 3, 2);
  // 41 of the 42 bytes remain, so the last pixel is incomplete and the load must give null.
  cut.pop_back();
  scoped.files.files[6] = cut;
  scoped.files.files[7] = Tga(0, 2, 32, 2, 1, 5);  // an image id before the pixels

  u8* block = LoadTgaReference(1);
  ASSERT_NE(block, nullptr);
  const Bytes& file = scoped.files.files[1];
  EXPECT_EQ(0, std::memcmp(block, file.data(), 18 + 3 * 2 * 4));
  ReleaseResourceBlock(block);
  for (u32 key : {2u, 3u, 4u, 5u, 6u, 99u}) EXPECT_EQ(LoadTgaReference(key), nullptr) << key;

  block = LoadTgaReference(7);
  ASSERT_NE(block, nullptr);
  const Bytes& withId = scoped.files.files[7];
  // The header comes through unchanged, its id length still 5, but the id bytes are dropped:
  // pixels start at 18 in the block and at 23 in the file.
  EXPECT_EQ(0, std::memcmp(block, withId.data(), 18));
  EXPECT_EQ(0, std::memcmp(block + 18, withId.data() + 18 + 5, 2 * 4));
  ReleaseResourceBlock(block);
  EXPECT_EQ(scoped.files.opened, scoped.files.released);
}

}  // namespace
