// Script bitmap pixels on a surface: premultiplied storage, single pixels, copies within
// one surface and across transparencies, clipping, channel copies, merges, colour
// transforms, flood fills (narrow corridors and fills that need many spans), colour
// bounds and alpha tests.
#include <gtest/gtest.h>

#include <vector>

#include "wisp/core/bitmapsurface.h"
#include "wisp/core/colortransform.h"
#include "wisp/runtime/tests/hostfixture.h"

namespace Wisp {
namespace {

// Backs a surface with its own words, 4 bytes a pixel and no gap between rows, so a test can look
// at the same pixels through the surface or directly in the vector.
struct Pixels {
  Pixels(s32 w, s32 h, u32 fill = 0) : words(size_t(w) * h, fill) {
    surface.Init(nullptr, words.data(), w, h, w * 4, false);
  }
  u32 At(s32 x, s32 y) const { return surface.PixelAt(x, y); }
  std::vector<u32> words;
  BitmapSurface surface;
};

// The heap the fill's span stack grows on.
class WispBitmapPixels : public Testing::HostFixture {};

TEST_F(WispBitmapPixels, PremultipliedWords) {
  // Going back has to round: 0x1A * 255 / 128 is 51.8, and 0x34 is 52. In the last row, red 255 at
  // alpha 16 would scale to about 4064; it must stop at 255 and not spill into the alpha bits.
  const struct {
    const char* what;
    u32 in, out;
    bool premultiply;
    u32 alpha;
  } cases[] = {
      {"premultiply at alpha 128", 0xFF345678u, 0x801A2B3Cu, true, 128},
      {"unpremultiply it back", 0x801A2B3Cu, 0x80345678u, false, 0},
      {"premultiply at alpha 255", 0xFF345678u, 0xFF345678u, true, 255},
      {"premultiply at alpha 0", 0xFF345678u, 0u, true, 0},
      {"unpremultiply at alpha 255", 0xFF345678u, 0xFF345678u, false, 0},
      {"unpremultiply at alpha 0", 0x00345678u, 0u, false, 0},
      {"a colour above its alpha stays in its channel", 0x10FF0000u, 0x10FF0000u, false, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.premultiply ? Premultiply(c.in, c.alpha) : Unpremultiply(c.in), c.out) << c.what;
  // Red 0x40 is kept as it is, and the blue below is scaled by 255 - 128 to 0x7F; the alphas add
  // up to 0xFF. With a last argument of 0 the upper pixel comes back unblended.
  EXPECT_EQ(BlendOver(0x80400000u, 0xFF0000FFu, 1), 0xFF40007Fu);
  EXPECT_EQ(BlendOver(0x80400000u, 0xFF0000FFu, 0), 0x80400000u);

  Pixels p(2, 2);
  SurfaceRect changed = SurfaceRect::Empty();
  // Red 255 at alpha 128 is stored as 128 and scales back to exactly 255, so this colour survives
  // the round trip.
  p.surface.StorePixel(1, 0, true, 0x80FF0000u, &changed);
  EXPECT_EQ(p.At(1, 0), 0x80800000u) << "stored premultiplied";
  EXPECT_EQ(p.surface.ReadPixel(1, 0, true), 0x80FF0000u) << "read back unpremultiplied";
  // Right and bottom are exclusive: pixel (1, 0) gives left 1, right 2 and bottom 1.
  EXPECT_EQ(changed.left, 1);
  EXPECT_EQ(changed.bottom, 1);
  // Column 2 is the first one outside; had it counted, the changed rectangle's right edge would
  // move to 3.
  p.surface.StorePixel(2, 0, true, 0xFFFFFFFFu, &changed);
  p.surface.StorePixel(-1, 0, true, 0xFFFFFFFFu, &changed);
  EXPECT_EQ(changed.right, 2) << "outside stores are ignored";
}

TEST_F(WispBitmapPixels, CopiesReadPixelsAsTheyWereAndClipToBothSurfaces) {
  // Copies within one surface shifted each way read the original pixels.
  const struct {
    s32 dx, dy;
  } shifts[] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, -1}, {2, -1}};
  for (const auto& shift : shifts) {
    Pixels p(5, 4);
    // Each word holds its own index, so a pixel that was overwritten before it was read shows up
    // as a wrong number.
    for (u32 i = 0; i < p.words.size(); ++i) p.words[i] = 0xFF000000u | i;
    const std::vector<u32> before = p.words;
    const SurfaceRect changed = p.surface.CopyFrom(p.surface, false, false, {0, 5, 0, 4}, shift.dx, shift.dy);
    for (s32 y = 0; y < 4; ++y)
      for (s32 x = 0; x < 5; ++x) {
        // Works back from the target to the pixel it came from: with shift (1, 0), x = 3 expects
        // the old x = 2, while x = 0 has no source and keeps its word.
        const s32 sx = x - shift.dx, sy = y - shift.dy;
        const bool copied = sx >= 0 && sx < 5 && sy >= 0 && sy < 4;
        EXPECT_EQ(p.At(x, y), copied ? before[sy * 5 + sx] : before[y * 5 + x])
            << "shift " << shift.dx << "," << shift.dy << " at " << x << "," << y;
      }
    EXPECT_EQ(changed.right - changed.left, 5 - std::abs(shift.dx));
  }

  // A rectangle partly outside both surfaces copies only the part inside both.
  Pixels source(4, 4, 0xFF112233u), target(3, 3, 0xFF000000u);
  // The rectangle is given as left, right, top, bottom, and the offset is where its unclipped
  // corner lands. Source x goes to x - 3 + 2 = x - 1 and source y to y - 1 + 2 = y + 1, so the 4
  // by 4 source covers columns 0 to 2 and rows 1 to 2 of the target.
  SurfaceRect r = target.surface.CopyFrom(source.surface, false, false, {-2, 10, -2, 10}, -3, -1);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 1);
  EXPECT_EQ(r.right, 3);
  EXPECT_EQ(r.bottom, 3);
  EXPECT_EQ(target.At(0, 0), 0xFF000000u);
  EXPECT_EQ(target.At(2, 2), 0xFF112233u);
  // Two ways to copy nothing: the target column 3 lies past a width of 3, and then the rectangle
  // starts past the source's width of 4.
  EXPECT_TRUE(target.surface.CopyFrom(source.surface, false, false, {0, 4, 0, 4}, 3, 0).IsEmpty());
  EXPECT_TRUE(target.surface.CopyFrom(source.surface, false, false, {4, 8, 0, 4}, 0, 0).IsEmpty());

  // Transparent onto opaque blends over; opaque onto transparent stores the words.
  Pixels glass(1, 1, Premultiply(0xFFFF0000u, 0x80)), wall(1, 1, 0xFF0000FFu);
  // The glass is stored as 0x80800000, so its red 0x80 joins the wall's blue scaled to 0x7F.
  wall.surface.CopyFrom(glass.surface, true, false, {0, 1, 0, 1}, 0, 0);
  EXPECT_EQ(wall.At(0, 0), 0xFF80007Fu);
  Pixels clear(1, 1, 0);
  clear.surface.CopyFrom(wall.surface, false, true, {0, 1, 0, 1}, 0, 0);
  EXPECT_EQ(clear.At(0, 0), 0xFF80007Fu);
}

TEST_F(WispBitmapPixels, ChannelsMergesAndColourTransforms) {
  Pixels source(2, 1, 0xFF102030u), target(2, 1, 0xFF405060u);
  EXPECT_TRUE(target.surface.CopyChannelFrom(source.surface, false, false, {0, 2, 0, 1}, 0, 0, 3, 1).IsEmpty())
      << "channel code 3 selects nothing";
  EXPECT_EQ(target.At(0, 0), 0xFF405060u);
  // The rectangle is one column wide and lands at x = 1, so the pixel at x = 0 must keep its blue.
  target.surface.CopyChannelFrom(source.surface, false, false, {0, 1, 0, 1}, 1, 0, kChannelRed, kChannelBlue);
  EXPECT_EQ(target.At(1, 0), 0xFF405010u) << "source red into blue";
  EXPECT_EQ(target.At(0, 0), 0xFF405060u);

  // Weights are out of 256, with alpha last. White over black at 128 gives 255 * 128 / 256 =
  // 127.5, cut to 0x7F, while the source's alpha is taken whole.
  const u32 half[4] = {128, 128, 128, 256};
  Pixels merged(1, 1, 0xFF000000u), white(1, 1, 0xFFFFFFFFu);
  merged.surface.MergeFrom(white.surface, false, false, {0, 1, 0, 1}, 0, 0, half);
  EXPECT_EQ(merged.At(0, 0), 0xFF7F7F7Fu);

  ColorTransform t;
  // Red 0x80 becomes 128 * 128 / 256 + 10 = 74, or 0x4A. Green 0x40 would go negative and is
  // expected as 0xFF; blue is 0 and stays 0.
  t.channels[ColorTransform::kRed] = {128, 10};
  t.channels[ColorTransform::kGreen] = {-256, 0};
  t.channels[ColorTransform::kBlue] = {-256, 0};
  t.ComputeFlags();
  Pixels colours(1, 1, 0xFF804000u);
  colours.surface.TransformColors({0, 1, 0, 1}, false, t);
  EXPECT_EQ(colours.At(0, 0), 0xFF4AFF00u) << "red halved plus 10; a negative multiplier clamps to 255 unless 0";
  // A transform left at its defaults reports an empty changed rectangle.
  EXPECT_TRUE(colours.surface.TransformColors({0, 1, 0, 1}, false, ColorTransform()).IsEmpty());
}

TEST_F(WispBitmapPixels, FloodFillsConnectedAreas) {
  constexpr u32 kWall = 0xFF000000u, kOpen = 0xFFFFFFFFu, kPaint = 0xFFFF0000u;
  {
    Pixels p(3, 3, kOpen);
    SurfaceRect changed = SurfaceRect::Empty();
    // Gives the seed pixel the paint colour beforehand, so the fill starts on a pixel that already
    // has its target colour.
    p.surface.StorePixel(1, 1, false, kPaint, nullptr);
    EXPECT_FALSE(p.surface.FloodFill(1, 1, false, kPaint, &changed)) << "the present colour changes nothing";
    EXPECT_TRUE(changed.IsEmpty());
    EXPECT_FALSE(p.surface.FloodFill(5, 1, false, kPaint, &changed)) << "outside";
  }
  {
    // A corridor one pixel wide: the fill reaches the rows above and below the seed.
    Pixels p(3, 7, kWall);
    for (s32 y = 0; y < 7; ++y) p.surface.StorePixel(1, y, false, kOpen, nullptr);
    SurfaceRect changed = SurfaceRect::Empty();
    EXPECT_TRUE(p.surface.FloodFill(1, 3, false, kPaint, &changed));
    for (s32 y = 0; y < 7; ++y) EXPECT_EQ(p.At(1, y), kPaint) << "row " << y;
    // The wall beside the seed shows that the fill did not leak sideways.
    EXPECT_EQ(p.At(0, 3), kWall);
    EXPECT_EQ(changed.top, 0);
    EXPECT_EQ(changed.bottom, 7);
  }
  {
    // A comb: one open row over 600 teeth. Its row pushes a span for every tooth at once,
    // far beyond a fixed stack of 255 spans; every tooth is filled.
    constexpr s32 kW = 1200, kH = 6;
    Pixels p(kW, kH, kWall);
    for (s32 x = 0; x < kW; ++x) p.surface.StorePixel(x, 0, false, kOpen, nullptr);
    // The even columns are the teeth and the odd ones stay wall below the top row, so a tooth can
    // be reached only from above.
    for (s32 x = 0; x < kW; x += 2)
      for (s32 y = 1; y < kH; ++y) p.surface.StorePixel(x, y, false, kOpen, nullptr);
    // The seed is the last pixel of the top row, over a wall column, so the fill has to run the
    // whole row to the left to find the teeth. No changed rectangle is asked for.
    EXPECT_TRUE(p.surface.FloodFill(kW - 1, 0, false, kPaint, nullptr));
    u32 left = 0;
    // Counts the open pixels that are left, which catches a single missed tooth anywhere.
    for (u32 w : p.words) left += w == kOpen;
    EXPECT_EQ(left, 0u);
  }
}

TEST_F(WispBitmapPixels, ColourBoundsAndAlphaTests) {
  Pixels p(4, 3, 0xFF000000u);
  p.surface.StorePixel(0, 0, false, 0xFFFF0000u, nullptr);
  EXPECT_TRUE(p.surface.ColorBounds(0xFFFFFFFFu, 0xFFFF0000u, true, false).IsEmpty())
      << "pixel (0, 0) alone gives the empty rectangle";
  p.surface.StorePixel(2, 1, false, 0xFFFF0000u, nullptr);
  // The mask leaves out alpha, green and blue. The matches are (0, 0) and (2, 1), so the exclusive
  // right and bottom edges are 3 and 2.
  const SurfaceRect r = p.surface.ColorBounds(0x00FF0000u, 0x00FF0000u, true, false);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, 3);
  EXPECT_EQ(r.bottom, 2);
  // With the third argument false, the pixels that do not match are bounded; row 2 has no red at
  // all, so the width is the full 4.
  const SurfaceRect others = p.surface.ColorBounds(0x00FF0000u, 0x00FF0000u, false, false);
  EXPECT_EQ(others.right - others.left, 4);
  EXPECT_TRUE(p.surface.ColorBounds(0xFFFFFFFFu, 0xFF123456u, true, false).IsEmpty());

  Pixels clear(3, 3, 0);
  EXPECT_TRUE(clear.surface.AnyAlphaAtLeast({0, 3, 0, 3}, 0)) << "alpha 0 is at least 0";
  EXPECT_FALSE(clear.surface.AnyAlphaAtLeast({0, 3, 0, 3}, 1));
  clear.surface.StorePixel(2, 2, true, 0x40FFFFFFu, nullptr);
  // The rectangle reaches past the 3 by 3 surface, and the part inside still holds (2, 2). An
  // alpha equal to the threshold counts.
  EXPECT_TRUE(clear.surface.AnyAlphaAtLeast({1, 5, 1, 5}, 0x40));
  // Right and bottom 2 are exclusive, which leaves (2, 2) just outside.
  EXPECT_FALSE(clear.surface.AnyAlphaAtLeast({0, 2, 0, 2}, 0x40));
}

}  // namespace
}  // namespace Wisp
