// BitmapStore pixel stores: row strides of the formats, clamped sampling of each kind, the
// palette's alpha flag, the bilinear blend on and between pixels, the recency list, and
// bitmaps without pixels or with a zero side.
#include "wisp/display/bitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "wisp/runtime/memory.h"
#include "wisp/runtime/tests/hostfixture.h"

namespace Wisp {
namespace {

class WispBitmap : public Testing::HostFixture {
 protected:
  // A palette of the entries (blue, green, red, alpha).
  static std::vector<u8> Palette(std::initializer_list<u32> entries) {
    std::vector<u8> out(4 + 4 * entries.size());
    const u32 count = static_cast<u32>(entries.size());
    std::memcpy(out.data(), &count, 4);
    u32 i = 0;
    for (u32 e : entries) std::memcpy(out.data() + 4 + 4 * i++, &e, 4);
    return out;
  }
  static u32 Packed(const BitmapSample& s) {
    return u32(s.c[0]) | u32(s.c[1]) << 8 | u32(s.c[2]) << 16 | u32(s.c[3]) << 24;
  }

  Context context;
  BitmapList list;
};

TEST_F(WispBitmap, StridesSamplingAndPalettes) {
  struct Stride {
    u8 kind;
    s32 width;
    s32 stride;
  };
  for (const Stride& s :
       {Stride{BitmapStore::kIndex1, 1, 4}, Stride{BitmapStore::kIndex1, 33, 8}, Stride{BitmapStore::kRgb24, 1, 4},
        Stride{BitmapStore::kRgb24, 2, 8}, Stride{BitmapStore::kIndex2, 16, 4}, Stride{BitmapStore::kIndex2, 17, 8},
        Stride{BitmapStore::kIndex4, 9, 8}, Stride{BitmapStore::kIndex8, 5, 8}, Stride{BitmapStore::kRgb565, 3, 8},
        Stride{BitmapStore::kArgb32, 3, 12}})
    EXPECT_EQ(BitmapStore::RowStride(s.kind, s.width), s.stride) << "kind " << int(s.kind) << " width " << s.width;

  // A 32-bit bitmap of 4 x 4 whose pixel (x, y) is 0xFF0000yx (blue y, green x).
  BitmapStore argb;
  ASSERT_TRUE(argb.Init(&list, &context, BitmapStore::kArgb32, 4, 4, nullptr, false));
  for (u32 y = 0; y < 4; ++y)
    for (u32 x = 0; x < 4; ++x) {
      const u32 word = 0xFF000000u | x << 8 | y;
      std::memcpy(argb.pixels + y * argb.stride + 4 * x, &word, 4);
    }
  EXPECT_EQ(Packed(argb.SamplePixel(-5, 3)), Packed(argb.SamplePixel(0, 3)));
  EXPECT_EQ(Packed(argb.SamplePixel(4 + 10, 0)), Packed(argb.SamplePixel(3, 0)));
  EXPECT_EQ(Packed(argb.SamplePixel(2, 1)), 0xFF000201u);

  // 16-bit: white and pure red.
  BitmapStore rgb;
  ASSERT_TRUE(rgb.Init(&list, &context, BitmapStore::kRgb565, 2, 1, nullptr, false));
  const u16 colours[2] = {0xFFFF, 0xF800};
  std::memcpy(rgb.pixels, colours, 4);
  EXPECT_EQ(Packed(rgb.SamplePixel(0, 0)), 0xFFFFFFFFu);
  EXPECT_EQ(Packed(rgb.SamplePixel(1, 0)), 0xFFFF0000u) << "red 255, green and blue 0";

  // Palettes: one entry of alpha 128 sets the alpha flag; 1-bit indices read most
  // significant bit first.
  const std::vector<u8> opaque = Palette({0xFF000000u, 0xFF0000FFu});
  const std::vector<u8> translucent = Palette({0xFF000000u, 0x800000FFu});
  BitmapStore one;
  ASSERT_TRUE(one.Init(&list, &context, BitmapStore::kIndex1, 9, 1, opaque.data(), false));
  EXPECT_EQ(one.alpha, 0);
  one.pixels[0] = 0x40;  // pixel 1 set
  EXPECT_EQ(Packed(one.SamplePixel(0, 0)), 0xFF000000u);
  EXPECT_EQ(Packed(one.SamplePixel(1, 0)), 0xFF0000FFu);
  BitmapStore two;
  ASSERT_TRUE(two.Init(&list, &context, BitmapStore::kIndex8, 1, 1, translucent.data(), false));
  EXPECT_EQ(two.alpha, 1);

  // The list runs from the most recently used; Release takes a bitmap out.
  EXPECT_EQ(list.first, &two);
  list.MoveToFront(&argb);
  EXPECT_EQ(list.first, &argb);
  EXPECT_EQ(list.last, &rgb);
  for (BitmapStore* b : {&argb, &rgb, &one, &two}) b->Release();
  EXPECT_EQ(list.first, nullptr);
  EXPECT_EQ(list.last, nullptr);
}

TEST_F(WispBitmap, BilinearOnPixelsAtEdgesAndWithoutPixels) {
  // 2 x 1, 32-bit: black and white (opaque).
  const u32 words[2] = {0xFF000000u, 0xFFFFFFFFu};
  BitmapSampler s;
  s.pixels = reinterpret_cast<const u8*>(words);
  s.stride = 8;
  s.width = 2;
  s.height = 1;
  u32 out[2];
  SampleBilinear(s, BitmapStore::kArgb32, 0, 0, out);
  EXPECT_EQ(out[0], 0u);
  EXPECT_EQ(out[1], 0x00FF0000u) << "exactly on a pixel: the pixel";
  SampleBilinear(s, BitmapStore::kArgb32, 1 << 16, 0, out);
  EXPECT_EQ(out[0], 0x00FF00FFu);
  SampleBilinear(s, BitmapStore::kArgb32, (1 << 16) + 0x8000, 0, out);
  EXPECT_EQ(out[0], 0x00FF00FFu) << "at the right edge the neighbour is the pixel itself";
  SampleBilinear(s, BitmapStore::kArgb32, 0x8000, 0, out);
  EXPECT_EQ(out[0], 0x007F007Fu) << "half way: half the white";
  SampleBilinear(s, BitmapStore::kArgb32, -0x50000, 0, out);
  EXPECT_EQ(out[0], 0u) << "negative positions clamp to the first pixel";

  // A zero side, or no pixels: 0, never a read at -1.
  s.width = 0;
  out[0] = out[1] = 7;
  SampleBilinear(s, BitmapStore::kArgb32, 0, 0, out);
  EXPECT_EQ(out[0] | out[1], 0u);
  BitmapStore empty;
  ASSERT_TRUE(empty.Init(nullptr, &context, BitmapStore::kArgb32, 0, 5, nullptr, true));
  EXPECT_EQ(Packed(empty.SamplePixel(0, 0)), 0u);
  EXPECT_FALSE(BitmapStore().Init(nullptr, &context, BitmapStore::kArgb32, 0, 5, nullptr, false))
      << "no pixels of size 0";
  empty.Release();
}

TEST_F(WispBitmap, ScriptBitmapsUseTheirCallersPixelsAndLocks) {
  std::vector<u32> pixels(6, 0x80402010u);
  BitmapStore b;
  ASSERT_TRUE(b.InitForBitmapData(&context, 3, 2, reinterpret_cast<u8*>(pixels.data()), true, true));
  EXPECT_EQ(b.lockCount, 1);
  EXPECT_EQ(b.matrix[0], 20 << 16) << "one pixel is 20 twips";
  EXPECT_EQ(b.list, nullptr);
  EXPECT_EQ(Packed(b.SamplePixel(2, 1)), 0x80402010u);
  b.Release();
  EXPECT_EQ(pixels[0], 0x80402010u) << "the caller's pixels stay";
}

}  // namespace
}  // namespace Wisp
