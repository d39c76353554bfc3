// The TGA_ functions over an image built in memory, and their stack adapters.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/script/lib/image/tga.h"
#include "engine/script/scriptlibraries.h"
#include "engine/script/tests/scriptvmfixture.h"
#include "keel/memory/ref32.h"

namespace {

// A 32-bit image of width x height pixels, every pixel 0, in an 18-byte-header layout.
std::vector<u8> MakeImage(u32 width, u32 height) {
  // The buffer holds exactly the header and the pixels, so an offset past the last pixel would
  // also leave the vector.
  std::vector<u8> bytes(18 + 4 * width * height, 0);
  bytes[2] = 2;
  // Width and height are stored low byte first: 300 is 0x012C, kept as 0x2C and then 0x01. The
  // TGA_ functions read bytes 12 to 15 of the header and no others.
  bytes[12] = static_cast<u8>(width);
  bytes[13] = static_cast<u8>(width >> 8);
  bytes[14] = static_cast<u8>(height);
  bytes[15] = static_cast<u8>(height >> 8);
  bytes[16] = 32;
  return bytes;
}

// The result points into the vector's own storage, so the vector must outlive it and must not be
// resized meanwhile.
TgaImage* AsImage(std::vector<u8>& bytes) { return reinterpret_cast<TgaImage*>(bytes.data()); }

TEST(TgaLib, NullImageAnswersZeroAndStoresNothing) {
  EXPECT_EQ(0, TGA_WidthGet(nullptr));
  EXPECT_EQ(0, TGA_HeightGet(nullptr));
  EXPECT_EQ(0, TGA_ColorGet(nullptr, 0, 0));
  TGA_ColorSet(nullptr, 0, 0, 5);  // no crash
}

TEST(TgaLib, PixelWordsSitRowAfterRowAfterTheHeader) {
  std::vector<u8> bytes = MakeImage(300, 3);  // width above 255: both header bytes count
  TgaImage* image = AsImage(bytes);
  EXPECT_EQ(300, TGA_WidthGet(image));
  EXPECT_EQ(3, TGA_HeightGet(image));
  TGA_ColorSet(image, 7, 2, static_cast<s32>(0xFF102030u));
  EXPECT_EQ(static_cast<s32>(0xFF102030u), TGA_ColorGet(image, 7, 2));
  u32 word = 0;
  // Works out the offset independently of the library: 7 + 2 * 300 = 607 pixels, so byte 18 + 2428
  // = 2446.
  std::memcpy(&word, bytes.data() + 18 + 4 * (7 + 2 * 300), 4);
  EXPECT_EQ(0xFF102030u, word);
  EXPECT_EQ(0, TGA_ColorGet(image, 8, 2));
}

TEST(TgaLib, CoordinatesOutsideTheImageAnswerZeroAndStoreNothing) {
  std::vector<u8> bytes = MakeImage(4, 2);
  TgaImage* image = AsImage(bytes);
  const std::vector<u8> before = bytes;
  // {4, 0} would fall on pixel (0, 1) if only the final offset were checked, and 0x100000000 would
  // become 0 if it were cut to 32 bits before the check.
  const s64 outside[][2] = {{-1, 0}, {0, -1}, {4, 0}, {0, 2}, {3, 2}, {0x100000000ll, 0}};
  for (const auto& p : outside) {
    TGA_ColorSet(image, p[0], p[1], 0x12345678);
    EXPECT_EQ(0, TGA_ColorGet(image, p[0], p[1])) << p[0] << "," << p[1];
  }
  EXPECT_EQ(before, bytes);
  TGA_ColorSet(image, 3, 1, 9);  // the last pixel is inside
  EXPECT_EQ(9, TGA_ColorGet(image, 3, 1));
  EXPECT_EQ(bytes.size(), 18u + 4u * 8u);
}

class TgaAdapter : public scripttest::ScriptVmTest {
 protected:
  void SetUp() override {
    ScriptVmTest::SetUp();
    ASSERT_TRUE(ScriptLibraries::RegisterTga(8500, 8503));
  }
  static void Call(u32 number) { scripttest::CallLibraryFunction(number); }
};

TEST_F(TgaAdapter, ImageReferenceIsTheImagesRef32Word) {
  std::vector<u8> bytes = MakeImage(5, 4);
  // The reference names the vector's buffer directly, so the buffer has to stay in place until the
  // last call below.
  const u32 ref = Keel::ToRef32(bytes.data());
  // Arguments are pushed in the order of the native's parameters: image, x, y, colour.
  ScriptStack::PushValue(ref);
  ScriptStack::PushInt(1);
  ScriptStack::PushInt(3);
  ScriptStack::PushInt(77);
  Call(8503);  // TGA_ColorSet
  // TGA_ColorSet returns nothing, so its four arguments must leave the stack empty.
  EXPECT_EQ(0u, ScriptStack::Count());
  EXPECT_EQ(0u, ScriptStack::ByteTop());

  ScriptStack::PushValue(ref);
  ScriptStack::PushInt(1);
  ScriptStack::PushInt(3);
  Call(8502);  // TGA_ColorGet
  ASSERT_EQ(1u, ScriptStack::Count());
  EXPECT_EQ(77, ScriptStack::PopInt());

  ScriptStack::PushValue(u32{0});
  Call(8500);  // TGA_WidthGet(null)
  ASSERT_EQ(1u, ScriptStack::Count());
  EXPECT_EQ(0, ScriptStack::PopInt());
  ScriptStack::PushValue(ref);
  Call(8501);  // TGA_HeightGet
  EXPECT_EQ(4, ScriptStack::PopInt());
}

}  // namespace
