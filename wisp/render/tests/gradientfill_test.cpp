/*
 * Checks gradients from their stops to finished pixels. Stops become a ramp of 257 premultiplied
 * entries, which GradientCache shares between equal fills; the span functions then map pixels to
 * ramp entries through the fill's matrix and spread. LinearRow may answer with a kept row, and the
 * tests compare it with spans computed afresh. The last tests cover gradient textures, whose size
 * and layout are checked before anything is written. A fill needs a built ramp before its spans
 * are fetched, and it gives the ramp back through Remove.
 */
#include <gtest/gtest.h>

#include <vector>

#include "wisp/port/gradientrecord.h"
#include "wisp/port/hostapi.h"
#include "wisp/render/gradientfill.h"
#include "wisp/runtime/tests/toolhooks.h"

namespace Wisp {
namespace {

// Takes the colour as red, green, blue, alpha from the top byte down: 0xFF0000FF is stored as FF,
// 00, 00, FF. It leaves stopCount alone, so the caller must set that as well.
void SetStop(GradientFill& f, u32 i, u8 ratio, u32 rgba) {
  f.ratios[i] = ratio;
  for (u32 b = 0; b < 4; ++b) f.colors[i][b] = static_cast<u8>(rgba >> (24 - 8 * b));
}

GradientFill RedToBlue() {
  GradientFill f;
  f.stopCount = 2;
  SetStop(f, 0, 0, 0xFF0000FF);
  SetStop(f, 1, 255, 0x0000FFFF);
  return f;
}

class WispGradientFill : public Testing::ToolHooks {};

TEST_F(WispGradientFill, RampsAreBuiltOnceAndShared) {
  GradientCache cache;
  GradientFill a = RedToBlue(), b = RedToBlue(), c = RedToBlue();
  SetStop(c, 1, 255, 0x0000FF80);  // half-transparent blue
  ASSERT_TRUE(GradientRamp::Build(cache, a));
  EXPECT_EQ(a.ramp->entries[0], 0xFFFF0000u) << "stored B G R A";
  EXPECT_EQ(a.ramp->entries[255], 0xFF0000FFu);
  EXPECT_EQ(a.ramp->entries[256], 0xFF0000FFu) << "flat after the last stop";
  // Half way, red is 255 - 128 = 127 (0x7F) and blue is 128 (0x80).
  EXPECT_EQ(a.ramp->entries[128], 0xFF7F0080u);
  ASSERT_TRUE(GradientRamp::Build(cache, b));
  EXPECT_EQ(b.ramp, a.ramp);
  EXPECT_EQ(a.ramp->refCount, 2u);
  EXPECT_EQ(cache.Count(), 1u) << "a sharing fill is not cached again";
  ASSERT_TRUE(GradientRamp::Build(cache, c));
  EXPECT_NE(c.ramp, a.ramp);
  EXPECT_EQ(c.ramp->entries[256], 0x80000080u) << "premultiplied: (255 · 129) >> 8 = 128";
  EXPECT_EQ(cache.Count(), 2u);
  EXPECT_EQ(cache.Capacity(), 16u);

  // The cache lists only a, the fill that built the ramp first, while the reference count covers b
  // too. Removing a therefore drops the entry but leaves the ramp alive for b.
  cache.Remove(&a);
  EXPECT_EQ(a.ramp, nullptr);
  EXPECT_EQ(b.ramp->refCount, 1u) << "b keeps the ramp";
  EXPECT_EQ(cache.Find(b), nullptr) << "the fill that owned it left the cache";
  // Find no longer answers for b, but b still holds a reference, so it has to be removed as well.
  cache.Remove(&b);
  cache.Remove(&c);
  EXPECT_EQ(cache.Count(), 0u);
}

TEST_F(WispGradientFill, StopsOfAlphaZeroAndNoStops) {
  GradientFill f;
  f.stopCount = 1;
  SetStop(f, 0, 10, 0xFFFFFF00);
  // A ramp has 257 entries: 0 to 255 for the ratios and 256 for positions past the end.
  PackedPixel entries[257];
  GradientRamp::Compute(f, entries);
  EXPECT_EQ(entries[0], 0u);
  EXPECT_EQ(entries[256], 0u);
  f.stopCount = 0;
  GradientRamp::Compute(f, entries);
  EXPECT_EQ(entries[100], 0xFF000000u);
  f = RedToBlue();
  SetStop(f, 0, 200, 0xFF0000FF);  // out of order: channels stay in range
  SetStop(f, 1, 100, 0x0000FFFF);
  GradientRamp::Compute(f, entries);
  for (PackedPixel e : entries) EXPECT_EQ(e >> 24, 0xFFu);
}

TEST(WispGradientSpread, PadRepeatReflect) {
  // Reflect runs back after 255, so 300 becomes 511 - 300 = 211. Repeat keeps the index modulo
  // 256. Pad clamps to 0 .. 256, the one spread here that yields 256.
  const struct {
    s32 index;
    u8 spread;
    s32 want;
  } cases[] = {
      {300, GradientFill::kReflect, 211}, {44, GradientFill::kReflect, 44},  {-1, GradientFill::kReflect, 0},
      {256, GradientFill::kRepeat, 0},    {511, GradientFill::kRepeat, 255}, {300, 0, 256},
      {-5, 0, 0},                         {256, 0, 256},
  };
  for (const auto& c : cases) EXPECT_EQ(GradientSpread(c.index, c.spread), c.want) << c.index << " " << int(c.spread);
}

TEST_F(WispGradientFill, LinearAndRadialSpans) {
  GradientCache cache;
  GradientFill f = RedToBlue();
  ASSERT_TRUE(GradientRamp::Build(cache, f));
  // a = 2^30: g = x0 · 2^22 and each pixel moves p by 2^22, 128 ramp entries.
  f.matrix.a = 0x40000000;
  f.matrix.tx = 0;
  WidePixel out[4];
  LinearGradientSpan(f, 200, 204, 0, out);
  EXPECT_EQ(out[0].ToPacked(), f.ramp->entries[256]) << "pad past the end uses 256";
  f.spread = GradientFill::kRepeat;
  // Each pixel moves 128 entries, so the three indices are a multiple of 256, then 128 more, then
  // 256 more, which repeat brings back to 0.
  LinearGradientSpan(f, -1, 3, 0, out);
  EXPECT_EQ(out[0].ToPacked(), f.ramp->entries[0]);
  EXPECT_EQ(out[1].ToPacked(), f.ramp->entries[128]);
  EXPECT_EQ(out[2].ToPacked(), f.ramp->entries[0]) << "repeat wraps before 256";
  f.matrix.a = 0;
  f.matrix.tx = 0x400000;
  f.spread = 0;
  // With a at 0 the pixel's x has no effect; checking the last pixel shows that the whole span is
  // still written.
  LinearGradientSpan(f, 0, 4, 0, out);
  EXPECT_EQ(out[3].ToPacked(), f.ramp->entries[256]) << "a zero step gives one colour";

  SquareTable squares;
  BuildSquareTable(squares);
  EXPECT_EQ(squares.entries[255], 65025);
  // 257² is 66,049, above 65,535, so the entry is held at 0xFFFF.
  EXPECT_EQ(squares.entries[257], 0xFFFF);
  GradientFill r = RedToBlue();
  r.type = GradientFill::kRadial;
  ASSERT_TRUE(GradientRamp::Build(cache, r));
  r.matrix = Matrix();
  r.matrix.a = r.matrix.d = 0x400000;  // one pixel moves gx by 2^14, one step of gx >> 14
  WidePixel radial[8];
  GradientSpan(r, squares, 0, 8, 0, radial);
  for (u32 i = 0; i < 8; ++i) EXPECT_EQ(radial[i].ToPacked(), r.ramp->entries[i]) << "r2 = (i + 1)²: " << i;
  // Row 3 adds 3² = 9, and pixel 3 lies 4 steps out, adding 16. The sum of 25 is 5², a distance of
  // 5, which takes entry 4 just as pixel 4 does in row 0.
  GradientSpan(r, squares, 0, 8, 3, radial);
  EXPECT_EQ(radial[3].ToPacked(), r.ramp->entries[4]) << "r2 = 16 + 9 is not below 5²";
  cache.Remove(&f);
  cache.Remove(&r);
}

// The span as LinearGradientSpan computes it a kWideChunk run at a time, packed.
std::vector<PackedPixel> Computed(const GradientFill& f, s32 x0, s32 x1, s32 y) {
  std::vector<PackedPixel> row;
  WidePixel buffer[kWideChunk];
  for (s32 x = x0; x < x1; x += s32(kWideChunk)) {
    // The last run is cut at x1, so the buffer never has to hold more than kWideChunk pixels.
    const s32 end = x1 - x < s32(kWideChunk) ? x1 : x + s32(kWideChunk);
    LinearGradientSpan(f, x, end, y, buffer);
    for (s32 i = 0; i < end - x; ++i) row.push_back(buffer[i].ToPacked());
  }
  return row;
}

// Copies the row, so the result stays comparable after the cache makes another one. A null answer
// becomes an empty vector, which cannot equal a computed row of any width.
std::vector<PackedPixel> Row(GradientCache& cache, const GradientFill& f, s32 x0, s32 x1, s32 y) {
  const PackedPixel* row = cache.LinearRow(f, x0, x1, y);
  return row ? std::vector<PackedPixel>(row, row + (x1 - x0)) : std::vector<PackedPixel>{};
}

TEST_F(WispGradientFill, LinearRowsAreKeptWhileTheyRepeat) {
  GradientCache cache;
  GradientFill f = RedToBlue();
  ASSERT_TRUE(GradientRamp::Build(cache, f));
  // 0x800000 is 2^30 / 128, so each pixel moves one ramp entry. The 507 pixels are more than the
  // ramp holds, which makes every spread act.
  f.matrix.a = 0x800000;
  f.matrix.tx = -0x400000;
  // Wider than one run, starting left of 0; each spread, then a moved ramp.
  for (u8 spread : {u8(0), GradientFill::kRepeat, GradientFill::kReflect}) {
    f.spread = spread;
    for (s32 y = 0; y < 3; ++y) EXPECT_EQ(Row(cache, f, -7, 500, y), Computed(f, -7, 500, y)) << int(spread) << " " << y;
  }
  EXPECT_EQ(cache.LinearRow(f, -7, 500, 9), cache.LinearRow(f, -7, 500, 0)) << "the kept row is handed out again";
  f.matrix.tx += 0x10000;
  EXPECT_EQ(Row(cache, f, -7, 500, 0), Computed(f, -7, 500, 0)) << "moved: made again";
  EXPECT_EQ(Row(cache, f, 3, 500, 0), Computed(f, 3, 500, 0)) << "other ends: made again";

  // c = 16: the rows' c term is y / 16 rounded, so rows 0 .. 7 repeat and row 8 differs.
  f.matrix.c = 16;
  EXPECT_EQ(Row(cache, f, 0, 300, 6), Computed(f, 0, 300, 6));
  EXPECT_EQ(Row(cache, f, 0, 300, 8), Computed(f, 0, 300, 8));
  // A null answer tells the caller to compute the spans itself. It leaves the kept row 8 in place,
  // which the next check relies on.
  EXPECT_EQ(cache.LinearRow(f, 0, 300, 7), nullptr) << "row 8 differs from row 7: nothing kept";
  EXPECT_EQ(Row(cache, f, 0, 300, 15), Computed(f, 0, 300, 15)) << "row 15 repeats the kept row 8";
  f.matrix.c = 0x400000;
  EXPECT_EQ(cache.LinearRow(f, 0, 300, 0), nullptr) << "a diagonal ramp differs on every row";
  f.matrix.c = 0;

  // A ramp freed and another built (perhaps in the same memory) is never taken for it.
  ASSERT_NE(cache.LinearRow(f, 0, 300, 0), nullptr);
  // From here the kept row refers to a ramp that is gone, so a match on matrix and ends alone
  // would hand out the old colours.
  cache.Remove(&f);
  EXPECT_EQ(cache.LinearRow(f, 0, 300, 0), nullptr) << "no ramp";
  SetStop(f, 0, 0, 0x00FF00FF);
  ASSERT_TRUE(GradientRamp::Build(cache, f));
  EXPECT_EQ(Row(cache, f, 0, 300, 0), Computed(f, 0, 300, 0));
  const PackedPixel first = Row(cache, f, 0, 300, 0)[0];
  EXPECT_GT((first >> 8) & 0xFF, 0xF0u) << "green from the new ramp";
  EXPECT_EQ((first >> 16) & 0xFF, 0u) << "no red of the old one";

  GradientFill r = RedToBlue();
  r.type = GradientFill::kRadial;
  ASSERT_TRUE(GradientRamp::Build(cache, r));
  EXPECT_EQ(cache.LinearRow(r, 0, 300, 0), nullptr) << "radial spans are not rows of one ramp step";
  cache.Remove(&f);
  cache.Remove(&r);
}

// stopCount doubles as the write index, so stops are stored in the order given and must fit the
// description's arrays.
GradientDescription Texture(u8 kind, std::initializer_list<std::pair<u8, u32>> stops) {
  GradientDescription d{};
  d.kind = kind;
  for (const auto& [ratio, rgba] : stops) {
    d.ratios[d.stopCount] = ratio;
    for (u32 b = 0; b < 4; ++b) d.colors[d.stopCount][b] = static_cast<u8>(rgba >> (24 - 8 * b));
    ++d.stopCount;
  }
  return d;
}

TEST(WispGradientTexture, LinearRowsRadialImagesAndLayouts) {
  const GradientDescription linear = Texture(0, {{0, 0x000000FF}, {255, 0xFF0000FF}});
  std::vector<u32> row(256, 0xDEAD);
  ASSERT_TRUE(FillGradientTexture(linear, row.data(), 256, 1, 1));
  EXPECT_EQ(row[0], 0xFF000000u);
  EXPECT_EQ(row[128], 0xFF800000u);
  EXPECT_EQ(row[254], 0xFFFE0000u);
  EXPECT_EQ(row[255], 0xFFFF0000u) << "the last stop's colour after its segment";
  ASSERT_TRUE(FillGradientTexture(linear, row.data(), 256, 1, 0));
  // Opaque black tells the layouts apart: layout 0 has alpha in the low byte, layout 1 in the high
  // byte. Red then shows that layout 2 keeps alpha high but puts red in the low byte.
  EXPECT_EQ(row[0], 0x000000FFu);
  ASSERT_TRUE(FillGradientTexture(linear, row.data(), 256, 1, 2));
  EXPECT_EQ(row[128], 0xFF000080u);
  EXPECT_FALSE(FillGradientTexture(linear, row.data(), 256, 1, 3)) << "undefined layout";
  EXPECT_EQ(row[128], 0xFF000080u) << "nothing written";
  ASSERT_TRUE(FillGradientTexture(Texture(0, {}), row.data(), 16, 1, 1));
  EXPECT_EQ(row[5], 0xFF000000u) << "no stops: opaque black";

  // 64 × 64: n = 64, k = 6, ratios shift right by 2.
  const GradientDescription radial = Texture(1, {{0, 0x00FF00FF}, {255, 0x0000FFFF}});
  std::vector<u32> image(64 * 64, 0);
  ASSERT_TRUE(FillGradientTexture(radial, image.data(), 64, 64, 1));
  // The centre falls between pixels 31 and 32 on both axes, so four pixels share the first colour.
  // By the same symmetry column 40 mirrors column 63 - 40 = 23.
  for (u32 at : {32u * 64 + 32, 32u * 64 + 31, 31u * 64 + 32, 31u * 64 + 31}) EXPECT_EQ(image[at], 0xFF00FF00u) << at;
  EXPECT_EQ(image[0], 0xFF0000FFu) << "corners are past the ramp: its last entry";
  EXPECT_EQ(image[32 * 64 + 40], image[32 * 64 + 23]) << "mirrored";
  EXPECT_EQ(image[40 * 64 + 32], image[23 * 64 + 32]);
}

TEST(WispGradientRecord, TextureSizesAndRefusals) {
  GradientRecord r;
  r.Init();
  u32 w = 0, h = 0;
  r.GetTextureSize(w, h);
  EXPECT_EQ(w, 1u);
  EXPECT_EQ(h, 1u);
  r.stopCount = 2;
  r.ratios[1] = 255;
  r.colors[1][0] = 200;
  r.colors[1][3] = 150;
  r.GetTextureSize(w, h);
  EXPECT_EQ(w, 16u);
  EXPECT_EQ(h, 1u);
  // The width follows how steep the colour change is: 255 levels over one ratio step give 1024,
  // over ten steps 256, while the gentle ramp above needs only 16.
  r.ratios[0] = 100;
  r.ratios[1] = 101;
  r.colors[0][0] = 0;
  r.colors[1][0] = 255;
  r.GetTextureSize(w, h);
  EXPECT_EQ(w, 1024u) << "c = 2048, capped";
  r.ratios[1] = 110;  // d = 10: c = 256 beside r = 32
  r.GetTextureSize(w, h);
  EXPECT_EQ(w, 256u);
  r.kind = GradientRecord::kRadial;
  r.GetTextureSize(w, h);
  EXPECT_EQ(w, 512u);
  EXPECT_EQ(h, 512u);
  r.stopCount = 1;
  r.GetTextureSize(w, h);
  EXPECT_EQ(w, 16u);
  EXPECT_EQ(h, 16u);

  std::vector<u32> pixels(16 * 16, 0);
  s32 result = 1;
  // Refusals cover bad widths, a radial height of 1, an unknown layout and null pixels. The 8192
  // case must be refused before writing, because the buffer holds only 256 pixels.
  const struct {
    u32 kind, width, height, layout;
    void* pixels;
    s32 want;
  } fills[] = {
      {1, 16, 16, 1, pixels.data(), 0},  {1, 3, 16, 1, pixels.data(), -12},  {1, 16, 1, 1, pixels.data(), -12},
      {0, 16, 1, 1, pixels.data(), 0},   {1, 16, 16, 3, pixels.data(), -12}, {0, 1, 1, 0, pixels.data(), -12},
      {0, 8192, 1, 0, pixels.data(), -12}, {0, 16, 1, 0, nullptr, -12},
  };
  for (const auto& f : fills) {
    r.kind = f.kind;
    r.FillTexture(result, f.pixels, f.width, f.height, f.layout);
    EXPECT_EQ(result, f.want) << f.kind << " " << f.width << "x" << f.height << " layout " << f.layout;
  }
}

}  // namespace
}  // namespace Wisp
