/*
 * Checks the pixel stages a span passes through. Fetchers read a bitmap through a BitmapSampler
 * and advance a 16.16 SamplePosition, giving packed pixels or WidePixels with one 16-bit lane per
 * channel. ColorLookup then remaps wide pixels, CompositeOver blends them, and the line functions
 * clip and move them to and from a TargetLine. Colours are premultiplied, and most expectations
 * are exact because the rounding is part of the contract. Since fetchers change the position they
 * are given, tests set it again before each fetch.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "wisp/render/spanpixels.h"

namespace Wisp {
namespace {

// A bitmap of w × h pixels of one format, filled from a list.
template <class P>
BitmapSampler Sampler(const std::vector<P>& pixels, u16 w, u16 h) {
  BitmapSampler s;
  s.pixels = reinterpret_cast<const u8*>(pixels.data());
  s.stride = static_cast<s32>(w * sizeof(P));
  s.width = w;
  s.height = h;
  // One whole pixel per step in 16.16. The sampler only borrows the pixels, so the vector must
  // outlive it.
  s.stepX = 0x10000;
  return s;
}

TEST(WispSpanPixels, FetchersConvertEveryFormat) {
  const std::vector<u16> rgb565 = {0xFFFF, 0x0000, 0xF800};
  PackedPixel packed[3];
  SamplePosition pos{0, 0};
  FetchRgb565(Sampler(rgb565, 3, 1), pos, 3, packed);
  EXPECT_EQ(packed[0], 0xFFFFFFFFu);
  EXPECT_EQ(packed[1], 0xFF000000u);
  EXPECT_EQ(packed[2], 0xFFFF0000u);
  EXPECT_EQ(pos.x, 3 << 16) << "the consecutive path moves x by the count";

  const PackedPixel palette[2] = {0x11223344, 0x80102030};
  // Index 200 is past the two palette entries and falls back to entry 0, 0x11223344, whose alpha
  // the direct fetcher then replaces with FF.
  const std::vector<u8> indices = {1, 0, 200};
  BitmapSampler s = Sampler(indices, 3, 1);
  s.palette = palette;
  s.paletteCount = 2;
  pos = {0, 0};
  FetchPalette(s, pos, 3, packed);
  EXPECT_EQ(packed[0], 0xFF102030u) << "the direct fetcher forces alpha";
  EXPECT_EQ(packed[2], 0xFF223344u) << "an index past the palette reads entry 0";
  WidePixel wide[3];
  pos = {0, 0};
  FetchPaletteWide(s, pos, 3, wide);
  EXPECT_EQ(wide[0].A(), 0x80u) << "the wide fetcher keeps alpha";
  EXPECT_EQ(wide[0].R(), 0x10u);
  EXPECT_EQ(wide[0].B(), 0x30u);

  const std::vector<u8> rgb666 = {0xFC, 0x0F, 0x03};  // r6 63, g6 0, b6 63
  BitmapSampler s666 = Sampler(rgb666, 1, 1);
  // A pixel takes three bytes here, while Sampler counted one byte per element, so the stride is
  // set by hand.
  s666.stride = 3;
  pos = {0, 0};
  FetchRgb666Wide(s666, pos, 1, wide);
  EXPECT_EQ(wide[0].ToPacked(), 0xFFFF00FFu);

  const std::vector<u32> argb = {0x80402010, 0xFF00FF00};
  pos = {0, 0};
  FetchArgbWide(Sampler(argb, 2, 1), pos, 2, wide);
  // low holds green above blue and high holds alpha above red, each in 16 bits, which leaves
  // headroom for sums and products.
  EXPECT_EQ(wide[0].low, 0x00200010u);
  EXPECT_EQ(wide[0].high, 0x00800040u);
  EXPECT_EQ(wide[1].ToPacked(), 0xFF00FF00u);
}

TEST(WispSpanPixels, SamplePositionsStayInsideTheBitmap) {
  const std::vector<u32> argb = {1, 2, 3, 4, 5, 6};  // 3 × 2
  PackedPixel out[4];
  BitmapSampler clamped = Sampler(argb, 3, 2);
  // Starts at column -2, row 5. The row clamps to 1 and the columns -2, -1, 0, 1 clamp to 0, 0, 0,
  // 1, giving 4, 4, 4, 5. The position itself is not clamped: it ends at -2 + 4 = 2.
  SamplePosition pos{-2 << 16, 5 << 16};
  FetchArgb(clamped, pos, 4, out);
  EXPECT_EQ(std::vector<u32>(out, out + 4), (std::vector<u32>{4, 4, 4, 5}));
  EXPECT_EQ(pos.x, 2 << 16);

  BitmapSampler repeating = Sampler(argb, 3, 2);
  repeating.SetEdges(true);
  repeating.stepY = 0x10000;
  // A diagonal walk from (-1, -1) wraps to (2, 1), (0, 0), (1, 1), (2, 0), which hold 6, 1, 5, 3.
  pos = {-1 << 16, -1 << 16};
  FetchArgb(repeating, pos, 4, out);
  EXPECT_EQ(std::vector<u32>(out, out + 4), (std::vector<u32>{6, 1, 5, 3}));

  BitmapSampler none;
  pos = {0, 0};
  FetchArgbSmooth(none, pos, 2, out);
  EXPECT_EQ(out[0] | out[1], 0u) << "no pixels: transparent";
}

TEST(WispSpanPixels, BilinearWeightsAndEdges) {
  const std::vector<u32> argb = {0xFF000000, 0xFFFFFFFF, 0xFF0000FF, 0x00000000};  // 2 × 2
  BitmapSampler s = Sampler(argb, 2, 2);
  PackedPixel out[1];
  SamplePosition pos{0, 0};
  FetchArgbSmooth(s, pos, 1, out);
  EXPECT_EQ(out[0], 0xFF000000u) << "fx = fy = 0 gives m";
  pos = {(1 << 16) + 0x8000, 0};
  FetchArgbSmooth(s, pos, 1, out);
  EXPECT_EQ(out[0], 0xFFFFFFFFu) << "a clamped last column blends m with itself";
  s.SetEdges(true);
  pos = {(1 << 16) + 0x8000, 0};
  FetchArgbSmooth(s, pos, 1, out);
  EXPECT_EQ(out[0], 0xFF7F7F7Fu) << "a repeating one blends with column 0";
  // At half a pixel on both axes each of the four pixels weighs 64 of 256. Three are opaque,
  // giving alpha 191; only the white and the blue one carry blue, giving 127.
  pos = {0x8000, 0x8000};
  WidePixel wide[1];
  FetchArgbSmoothWide(s, pos, 1, wide);
  EXPECT_EQ(wide[0].A(), (255u * 192 + 0 * 64) >> 8);
  EXPECT_EQ(wide[0].B(), (255u * 64 + 255 * 64) >> 8);

  const std::vector<u16> rgb565 = {0x001F, 0x0000};
  pos = {0x8000, 0};
  FetchRgb565SmoothWide(Sampler(rgb565, 2, 1), pos, 1, wide);
  // The blend happens in 5 bits, before widening: half of 31 is 15, which widens to 120 | 3 = 123.
  // Widening first would give 127.
  EXPECT_EQ(wide[0].B(), (15u << 3) | (15u >> 2));
  EXPECT_EQ(wide[0].A(), 255u);
}

// With four equal pixels any weights that sum to 256 must return the pixel itself, so a lost
// channel or a weight sum below 256 shows at once.
TEST(WispSpanPixels, ASmoothedArgbFetchKeepsEveryChannel) {
  const std::vector<u32> red(4, 0xFFFF0000u);  // 2 × 2
  const std::vector<u32> mixed(4, 0x80402010u);
  for (const auto* pixels : {&red, &mixed}) {
    BitmapSampler s = Sampler(*pixels, 2, 2);
    s.stepX = 0x8000;  // scaled 2×
    SamplePosition pos{0, 0x8000};
    WidePixel wide[4];
    FetchArgbSmoothWide(s, pos, 4, wide);
    PackedPixel packed[4];
    pos = {0, 0x8000};
    FetchArgbSmooth(s, pos, 4, packed);
    const PackedPixel p = (*pixels)[0];
    for (u32 i = 0; i < 4; ++i) {
      EXPECT_EQ(wide[i].A(), p >> 24) << i;
      EXPECT_EQ(wide[i].R(), (p >> 16) & 0xFF) << i;
      EXPECT_EQ(wide[i].G(), (p >> 8) & 0xFF) << i;
      EXPECT_EQ(wide[i].B(), p & 0xFF) << i;
      EXPECT_EQ(packed[i], p) << i;
    }
  }
}

TEST(WispSpanPixels, AClampedSmoothFetchOutsideTheBitmapTakesTheEdgePixel) {
  constexpr PackedPixel kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu, kPurple = 0xFF7F007Fu;
  const std::vector<u32> row = {kRed, kBlue};  // 2 × 1
  BitmapSampler s = Sampler(row, 2, 1);
  s.stepX = 0x8000;
  // From half a texel left to a texel past the right edge.
  SamplePosition pos{-0x8000, 0};
  PackedPixel out[7];
  FetchArgbSmooth(s, pos, 7, out);
  EXPECT_EQ(std::vector<u32>(out, out + 7), (std::vector<u32>{kRed, kRed, kPurple, kBlue, kBlue, kBlue, kBlue}));
  WidePixel wide[1];
  pos = {-0x8000, 0};
  FetchArgbSmoothWide(s, pos, 1, wide);
  EXPECT_EQ(wide[0].ToPacked(), kRed);

  const std::vector<u32> column = {kRed, kBlue};  // 1 × 2
  BitmapSampler c = Sampler(column, 1, 2);
  // Sampler set a step of one pixel in x; it has to go so that the walk runs straight down the
  // column.
  c.stepX = 0;
  c.stepY = 0x8000;
  pos = {0, -0x8000};
  FetchArgbSmooth(c, pos, 7, out);
  EXPECT_EQ(std::vector<u32>(out, out + 7), (std::vector<u32>{kRed, kRed, kPurple, kBlue, kBlue, kBlue, kBlue}))
      << "above and below";
  const std::vector<u16> rgb565 = {0xF800, 0x001F};  // red, blue
  BitmapSampler s565 = Sampler(rgb565, 2, 1);
  pos = {-0x8000, 0};
  FetchRgb565SmoothWide(s565, pos, 1, wide);
  EXPECT_EQ(wide[0].ToPacked(), kRed);

  BitmapSampler repeating = Sampler(row, 2, 1);
  repeating.SetEdges(true);
  pos = {-0x8000, 0};
  FetchArgbSmooth(repeating, pos, 1, out);
  EXPECT_EQ(out[0], kPurple) << "a repeating bitmap still blends across its seam";
}

// Every table maps a value to itself, so a test that changes one table sees only that change and
// what the mode does.
ColorLookup Identity(u8 mode) {
  ColorLookup t;
  for (u32 i = 0; i < 256; ++i) t.red[i] = t.green[i] = t.blue[i] = t.alpha[i] = static_cast<u8>(i);
  t.mode = mode;
  return t;
}

TEST(WispSpanPixels, ColorLookupModes) {
  ColorLookup t = Identity(0);
  // Mode 0 looks up the stored channel directly: red 0x40 becomes 255 - 64 = 0xBF.
  for (u32 i = 0; i < 256; ++i) t.red[i] = static_cast<u8>(255 - i);
  WidePixel p = WidePixel::FromPacked(0x80402010);
  t.ApplyPixel(p);
  EXPECT_EQ(p.ToPacked(), 0x80BF2010u);

  t = Identity(1);
  std::memset(t.alpha, 0, sizeof t.alpha);
  WidePixel span[2] = {WidePixel::FromPacked(0xFFFFFFFF), WidePixel::FromPacked(0x80404040)};
  t.ApplySpan(span, 2);
  EXPECT_EQ(span[0].ToPacked() | span[1].ToPacked(), 0u) << "an alpha table of zeros clears every pixel";
  t = Identity(1);
  // Mode 1 looks up the colour without its alpha: 64 · (65,280 / 128) >> 8 = 127, which is then
  // multiplied by alpha again.
  p = WidePixel::FromPacked(0x80404040);
  t.ApplyPixel(p);
  EXPECT_EQ(p.ToPacked(), 0x803F3F3Fu) << "un- and re-premultiplying: (127 · 129) >> 8";
  // Dividing by alpha 16 takes 255 to 255 · 4080 >> 8 = 4064, far outside a table of 256, so the
  // index must be clamped first.
  p = WidePixel::FromPacked(0x10FFFFFF);  // colour above alpha: index held to the table
  t.ApplyPixel(p);
  EXPECT_EQ(p.A(), 0x10u);

  t = Identity(2);
  // Here alpha[0] acts as one factor for all four channels: (255 · 128) >> 8 = 0x7F, and 0x80
  // becomes 0x40.
  t.alpha[0] = 128;
  p = WidePixel::FromPacked(0xFF804020);
  t.ApplyPixel(p);
  EXPECT_EQ(p.ToPacked(), 0x7F402010u);
  t = Identity(3);
  // Green and blue also reach 0 although their tables are unchanged, so alpha[0] scales the
  // channels in mode 3 too.
  t.alpha[0] = 0;
  t.red[0x80] = 0;
  p = WidePixel::FromPacked(0xFF804020);
  t.ApplyPixel(p);
  EXPECT_EQ(p.ToPacked(), 0u);
  EXPECT_EQ(ReciprocalAlpha(0), 0);
  EXPECT_EQ(ReciprocalAlpha(255), 256);
  EXPECT_EQ(ReciprocalAlpha(3), 21760);
}

TEST(WispSpanPixels, CompositingAndTargetLines) {
  WidePixel src[3] = {WidePixel::FromPacked(0xFFFFFFFF), WidePixel::FromPacked(0x00000000),
                      WidePixel::FromPacked(0x80400000)};
  WidePixel dst[3] = {WidePixel::FromPacked(0x12345678), WidePixel::FromPacked(0x12345678),
                      WidePixel::FromPacked(0xFF0000FF)};
  CompositeOver(src, dst, 3);
  EXPECT_EQ(dst[0].ToPacked(), 0xFFFFFFFFu) << "opaque white: (255 · 1) >> 8 is 0";
  EXPECT_EQ(dst[1].ToPacked(), 0x12345678u) << "alpha 0 leaves the destination";
  // Alpha 128 keeps (255 · 128) >> 8 = 127 of the blue and of the old alpha; adding the source's
  // 128 brings alpha back to 255.
  EXPECT_EQ(dst[2].ToPacked(), 0xFF40007Fu);
  WidePixel solid[3] = {dst[0], dst[1], dst[2]};
  CompositeSolidOver(WidePixel::FromPacked(0x00000000), solid, 3);
  EXPECT_EQ(solid[1].ToPacked(), 0x12345678u);

  // Runs long enough for the paired paths, checked lane by lane against the rule.
  std::vector<WidePixel> over(9), under(9);
  // Nine pixels leave an odd one after the pairs. No colour exceeds its alpha, so the blended
  // lanes stay within 255 and nothing is hidden by the mask in the check.
  for (u32 i = 0; i < 9; ++i) {
    const u32 a = i * 31;
    over[i] = WidePixel::FromPacked(a << 24 | (a / 2) << 16 | (a / 3) << 8 | a / 4);
    under[i] = WidePixel::FromPacked(0x80FF4020u + i);
  }
  std::vector<WidePixel> blended = under, solid9 = under;
  CompositeOver(over.data(), blended.data(), 9);
  CompositeSolidOver(over[5], solid9.data(), 9);
  auto lane = [](u32 d, u32 s, u32 a) { return (((d * (256 - a)) >> 8) + s) & 0xFF; };
  for (u32 i = 0; i < 9; ++i) {
    const PackedPixel d = under[i].ToPacked(), s = over[i].ToPacked(), c = over[5].ToPacked();
    for (u32 shift = 0; shift < 32; shift += 8) {
      EXPECT_EQ((blended[i].ToPacked() >> shift) & 0xFF, lane((d >> shift) & 0xFF, (s >> shift) & 0xFF, s >> 24)) << i;
      EXPECT_EQ((solid9[i].ToPacked() >> shift) & 0xFF, lane((d >> shift) & 0xFF, (c >> shift) & 0xFF, c >> 24)) << i;
    }
  }
  PackedPixel packed9[9];
  StoreWideToLine(TargetLine{packed9, 9, 0}, 0, 9, blended.data());
  std::vector<WidePixel> back(9);
  LoadLineToWide(TargetLine{packed9, 9, 0}, 0, 9, back.data());
  for (u32 i = 0; i < 9; ++i) {
    EXPECT_EQ(packed9[i], blended[i].ToPacked()) << i;
    EXPECT_EQ(back[i].low, blended[i].low) << i;
    EXPECT_EQ(back[i].high, blended[i].high) << i;
  }

  PackedPixel row[8] = {};
  TargetLine line{row, 8, 0};
  // The right end is exclusive and both ends are clipped: -3 .. 3 fills columns 0 to 2, 5 .. 4 is
  // empty and 6 .. 100 stops at column 7.
  FillLinePacked(line, 7, -3, 3);
  FillLinePacked(line, 9, 5, 4);
  FillLineSolid(line, WidePixel::FromPacked(0xAABBCCDD), 6, 100);
  EXPECT_EQ(std::vector<u32>(row, row + 8), (std::vector<u32>{7, 7, 7, 0, 0, 0, 0xAABBCCDD, 0xAABBCCDD}));
  WidePixel loaded[8];
  LoadLineToWide(line, 0, 8, loaded);
  EXPECT_EQ(loaded[6].R(), 0xBBu);
  // The pixel for column -1 is skipped, not shifted, so columns 0 and 1 receive loaded[6] and
  // loaded[7].
  StoreWideToLine(line, -1, 2, loaded + 5);  // buffer pixel i lands in column i - 1
  EXPECT_EQ(row[0], 0xAABBCCDDu);
  EXPECT_EQ(row[1], 0xAABBCCDDu);
}

}  // namespace
}  // namespace Wisp
