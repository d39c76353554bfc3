/*
 * Checks the scan converter from single crossings to finished target pixels. Edge crossings change
 * the list of active fills, and FlushTo records the front fills as samples in coverage runs
 * whenever the visible result changes. Runs keep a packed sum of opaque solid colours beside slots
 * for the other layers. The later fixtures draw whole outlines with FillEdges and compare the
 * target with hand-worked coverage or with spans fetched directly. A surface must be bound before
 * anything is drawn, since it sets the clip and the subpixel factor.
 */
#include "wisp/render/spanrenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "wisp/core/bitmapsurface.h"
#include "wisp/runtime/tests/hostfixture.h"

namespace Wisp {
namespace {

// Builds a renderer on the host fixture. The span operations are installed before the renderer
// takes their address, and the renderer goes before the host is torn down.
class WispSpanRenderer : public Testing::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    ops.Install();
    renderer = std::make_unique<SpanRenderer>(nullptr, nullptr, &ops);
  }
  void TearDown() override {
    renderer.reset();
    HostFixture::TearDown();
  }
  // Fills are held by pointer, so the references handed out stay valid while the vector grows.
  // Init gives the fill its id and comes before the other settings.
  SpanFill& MakeFill(u32 layer, bool opaque, SpanFill::Kind kind = SpanFill::kSolid) {
    fills.push_back(std::make_unique<SpanFill>());
    SpanFill& f = *fills.back();
    f.Init(*renderer);
    f.layer = layer;
    f.SetKind(kind);
    if (!opaque) f.flags |= SpanFill::kTranslucent;
    return f;
  }
  CoverageRun MakeRun() {
    CoverageRun run{};
    // The runs made here share the fixture's one slot array. A test that frees its runs must give
    // each its own slots instead.
    run.slots = slots;
    run.x1 = 100;
    return run;
  }

  SpanOps ops;
  std::unique_ptr<SpanRenderer> renderer;
  std::vector<std::unique_ptr<SpanFill>> fills;
  SpanFill* slots[CoverageRun::kSlots] = {};
};

TEST_F(WispSpanRenderer, FillIdsStartAt1GrowBy128AndOutsideIdsAnswerNull) {
  SpanFill& first = MakeFill(0, true);
  EXPECT_EQ(first.id, 1);
  EXPECT_EQ(renderer->FillById(1), &first);
  EXPECT_EQ(renderer->fillTableLength, 64);
  // Id 0 is not handed out, so a table of 64 holds ids 1 to 63. Id 64 forces the growth by 128
  // entries to 192.
  for (u32 i = 0; i < 63; ++i) MakeFill(0, true);
  EXPECT_EQ(fills.back()->id, 64) << "the 65th fill grew the table";
  EXPECT_EQ(renderer->fillTableLength, 192);
  EXPECT_EQ(renderer->FillById(63), fills[62].get()) << "entries survive the growth";
  EXPECT_EQ(renderer->FillById(0), nullptr);
  EXPECT_EQ(renderer->FillById(192), nullptr);
  EXPECT_EQ(renderer->FillById(0xFFFF), nullptr);
  EXPECT_EQ(renderer->FillById(100), nullptr) << "a free id";
  first.Release();
  EXPECT_EQ(renderer->FillById(1), nullptr);
  EXPECT_EQ(MakeFill(0, true).id, 1) << "a released id is handed out first";
}

TEST_F(WispSpanRenderer, SurfaceClipIsScaledBySubpixelFactor) {
  std::vector<u32> pixels(320 * 240);
  BitmapSurface surface;
  surface.Init(nullptr, pixels.data(), 320, 240, 320 * 4, false);
  renderer->SetBitmapSurface(&surface, nullptr, 4);
  EXPECT_EQ(renderer->clipXMin, 0);
  EXPECT_EQ(renderer->clipXMax, 1280);
  EXPECT_EQ(renderer->clipYMin, 0);
  EXPECT_EQ(renderer->clipYMax, 960);
  EXPECT_EQ(renderer->smoothing, 1);
  Rect clip;
  clip.xmin = 10;
  clip.xmax = 400;
  clip.ymin = -5;
  clip.ymax = 100;
  // The clip is given in pixels and cut to the surface before scaling: xmax 400 becomes 320, and
  // 320 · 4 = 1280. A factor of 0 keeps the one already set.
  renderer->SetBitmapSurface(&surface, &clip, 0);
  EXPECT_EQ(renderer->clipXMin, 40) << "the factor stays 4";
  EXPECT_EQ(renderer->clipXMax, 1280);
  EXPECT_EQ(renderer->clipYMax, 400);
  EXPECT_EQ(renderer->ToTargetUnits(Point{1280, 961}).y, 240);
  Matrix scaled;
  renderer->ScaleMatrix(Matrix(), scaled);
  EXPECT_EQ(scaled.a, 0x4000);
}

TEST_F(WispSpanRenderer, EdgeCrossingsFlushOnlyWhenTheChangeCanBeSeen) {
  SpanFill& top = MakeFill(10, true);
  EdgeToggleFirst(*renderer, {&top, nullptr, 5, false});
  EXPECT_EQ(renderer->active, &top);
  EXPECT_EQ(renderer->currentX, 5) << "an empty list takes the crossing x";
  SpanFill& below = MakeFill(3, true);
  // The crossing at 50 changes nothing visible, since layer 3 lies under opaque layer 10. The fill
  // is still linked in, so that it can show once the one above ends.
  EdgeToggleFirst(*renderer, {&below, nullptr, 50, false});
  EXPECT_EQ(renderer->currentX, 5) << "below an unclipped opaque fill: no flush";
  EXPECT_EQ(top.next, &below);
  SpanFill& above = MakeFill(20, false);
  // Layer 20 is in front, so pixels change from x = 70 on: the span up to there is flushed and
  // currentX moves.
  EdgeToggleFirst(*renderer, {&above, nullptr, 70, false});
  EXPECT_EQ(renderer->currentX, 70);
  EXPECT_EQ(renderer->active, &above);
  // Leaving: the fill below stays hidden, the top one flushes.
  EdgeToggleFirst(*renderer, {&below, nullptr, 80, false});
  EXPECT_EQ(renderer->currentX, 70);
  EXPECT_FALSE(below.flags & SpanFill::kInside);
  EdgeToggleBoth(*renderer, {&above, &top, 90, false});
  EXPECT_EQ(renderer->currentX, 90);
  EXPECT_EQ(renderer->active, nullptr);
  // An entry that does not close leaves the fill marked outside.
  EdgeEnter(*renderer, {&top, nullptr, 95, false});
  EXPECT_FALSE(top.flags & SpanFill::kInside);
  EdgeEnter(*renderer, {&below, nullptr, 96, true});
  EXPECT_TRUE(below.flags & SpanFill::kInside);
}

TEST_F(WispSpanRenderer, SamplesSumOpaqueSolidsAndRecordAtMostSixLayers) {
  SpanFill& solid = MakeFill(1, true);
  solid.color = {0x00100020, 0x00FF0030};
  SpanFill& glass = MakeFill(2, false);
  glass.next = &solid;
  CoverageRun run = MakeRun();
  CoverageRun::AddSample(&run, &solid);
  EXPECT_EQ(run.sumLow, 0x00100020u);
  // NextSample is the column where the next layers go. A sample made of a plain opaque solid uses
  // no slot, so the column stays 0.
  EXPECT_EQ(run.NextSample(), 0u) << "an unclipped opaque solid changes nothing else";

  CoverageRun::AddSample(&run, &glass);
  EXPECT_EQ(run.slots[0], &glass);
  EXPECT_EQ(run.layerCounts[0], 1);
  // Both samples reached the solid, so its colour was added twice. The 16-bit lanes leave room: 2
  // · 0xFF is 0x1FE and does not spill into the next channel.
  EXPECT_EQ(run.sumHigh, 2 * 0x00FF0030u);
  EXPECT_TRUE(run.flags & CoverageRun::kTranslucentMet);
  EXPECT_EQ(run.NextSample(), 1u);
  EXPECT_EQ(run.LargestCount(), 1u);

  // Seven translucent layers: the seventh overwrites the sixth slot.
  std::vector<SpanFill*> stack;
  for (u32 i = 0; i < 7; ++i) stack.push_back(&MakeFill(100 - i, false));
  for (u32 i = 0; i + 1 < 7; ++i) stack[i]->next = stack[i + 1];
  CoverageRun::AddSample(&run, stack[0]);
  // Slots are laid out as sample + 4 · layer, so this second recorded sample fills 1, 5, 9, 13, 17
  // and 21.
  for (u32 layer = 0; layer < 5; ++layer) EXPECT_EQ(run.slots[1 + 4 * layer], stack[layer]);
  EXPECT_EQ(run.slots[1 + 4 * 5], stack[6]);
  EXPECT_EQ(run.layerCounts[1], 6);
  EXPECT_EQ(run.LargestCount(), 6u);

  // Fills under an inactive clip and mask fills are skipped.
  SpanFill& mask = MakeFill(50, true, SpanFill::kMask);
  SpanFill& clipped = MakeFill(60, true, SpanFill::kBitmap);
  clipped.clipParent = &mask;
  clipped.next = &mask;
  mask.next = &solid;
  CoverageRun::AddSample(&run, &clipped);
  EXPECT_EQ(run.layerCounts[2], 0);
  // Four samples were added but only three reached the solid: the stack of seven had nothing
  // opaque beneath it.
  EXPECT_EQ(run.sumLow, 3 * 0x00100020u);
}

TEST_F(WispSpanRenderer, SplitCopiesSamplesAndFlushToSamplesRunsUpToX) {
  std::vector<u32> pixels(64 * 4);
  BitmapSurface surface;
  surface.Init(nullptr, pixels.data(), 64, 4, 64 * 4, false);
  renderer->SetBitmapSurface(&surface, nullptr, 4);
  auto* head = static_cast<CoverageRun*>(renderer->AllocateRun());
  *head = MakeRun();
  // Replaces the fixture's array with slots from the renderer, because the loop at the end frees
  // every run's slots.
  head->slots = static_cast<SpanFill**>(renderer->AllocateSlots());
  head->x0 = 0;
  head->x1 = 100;
  SpanFill& glass = MakeFill(2, false);
  renderer->active = &glass;
  renderer->currentRun = head;
  renderer->currentX = 10;
  // The run 0 .. 100 is cut at currentX = 10 and at 40. Only the middle piece records the active
  // fill, and the rest, 40 .. 100, becomes the current run.
  renderer->FlushTo(40);
  ASSERT_NE(head->next, nullptr);
  CoverageRun* middle = head->next;
  EXPECT_EQ(head->x1, 10);
  EXPECT_EQ(middle->x0, 10);
  EXPECT_EQ(middle->x1, 40);
  EXPECT_EQ(middle->slots[0], &glass);
  EXPECT_EQ(head->slots[0], nullptr);
  ASSERT_EQ(renderer->currentRun, middle->next);
  EXPECT_EQ(middle->next->x0, 40);
  EXPECT_EQ(middle->next->NextSample(), 0u);
  for (CoverageRun* r = head; r;) {
    // next and slots are reached through the run, so both are read before the run itself is freed.
    CoverageRun* next = r->next;
    MemFree(r->slots);
    renderer->FreeRun(r);
    r = next;
  }
}

TEST_F(WispSpanRenderer, BitmapSetUpChoosesFetchersAndStopsForHostStorage) {
  std::vector<u32> target(16);
  BitmapSurface surface;
  surface.Init(nullptr, target.data(), 4, 4, 16, false);
  renderer->SetBitmapSurface(&surface, nullptr, 1);
  u32 texels[4] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF};
  BitmapRecord bitmap{kBitmapArgb, 0, reinterpret_cast<const u8*>(texels), 8, 2, 2, nullptr, 0};
  BitmapFillRecord record;
  record.bitmap = &bitmap;
  SpanFill& fill = MakeFill(1, true, SpanFill::kBitmap);
  fill.record = &record;
  ASSERT_TRUE(fill.Prepare());
  EXPECT_EQ(record.smoothing, 0) << "a pure translation is not smoothed";
  EXPECT_EQ(record.direct, ops.directNearest[kBitmapArgb]);
  EXPECT_EQ(record.wide, ops.wideNearest[kBitmapArgb]);
  EXPECT_EQ(record.sampler.rightEdge, -1) << "repeating";
  // The pointer is the memory that gets written and y = 1 selects the bitmap row, so the output
  // starts at target[0] yet shows texels 2 and 3.
  renderer->line = {reinterpret_cast<PackedPixel*>(target.data()), 4, 1};
  BitmapSpanToLine(fill, 0, 4);
  EXPECT_EQ(target[0], texels[2]);
  EXPECT_EQ(target[1], texels[3]);
  EXPECT_EQ(target[2], texels[2]) << "the bitmap repeats";

  // Clearing kSetUp makes Prepare choose again. The scale of 0x8000 is no longer a pure
  // translation, so the bilinear fetchers are taken.
  fill.flags &= ~SpanFill::kSetUp;
  record.inverse.a = 0x8000;
  ASSERT_TRUE(fill.Prepare());
  EXPECT_EQ(record.smoothing, 1);
  EXPECT_EQ(record.direct, ops.directBilinear[kBitmapArgb]);
  EXPECT_EQ(record.wide, ops.wideBilinear[kBitmapArgb]);

  fill.flags &= ~SpanFill::kSetUp;
  bitmap.storageMode = 2;
  // Emptied first, so that null pixels cannot be confused with what the earlier set-up left there.
  record.sampler = BitmapSampler();
  ASSERT_TRUE(fill.Prepare());
  EXPECT_EQ(record.sampler.pixels, nullptr) << "other storage modes get no software pixels";

  // A bitmap fill without a record still prepares successfully, but turns into a solid one.
  SpanFill& missing = MakeFill(1, true, SpanFill::kBitmap);
  ASSERT_TRUE(missing.Prepare());
  EXPECT_EQ(missing.GetKind(), SpanFill::kSolid);
}

TEST_F(WispSpanRenderer, GradientsOfOneAndNoStopsDrawSolidForTheHost) {
  GradientFill one;
  one.stopCount = 1;
  one.colors[0][0] = 0x11;
  one.colors[0][1] = 0x22;
  one.colors[0][2] = 0x33;
  one.colors[0][3] = 0x44;
  SpanFill& fill = MakeFill(1, true, SpanFill::kGradient);
  fill.record = &one;
  RenderNodeManager& nodes = renderer->nodes;
  EXPECT_TRUE(nodes.SetFillFromNode(fill));
  // The stop's bytes 11, 22, 33, 44 are packed with red lowest and alpha highest.
  EXPECT_EQ(nodes.drawState.baseColor, 0x44332211u);
  one.stopCount = 0;
  EXPECT_TRUE(nodes.SetFillFromNode(fill));
  EXPECT_EQ(nodes.drawState.baseColor, 0xFF000000u) << "opaque black";
  one.stopCount = 2;
  EXPECT_FALSE(nodes.SetFillFromNode(fill)) << "a ramp needs a texture";
  EXPECT_FALSE(nodes.HostDraws(true, SpanFill::kGradient)) << "capabilities 54 lack bit 0x1";
  EXPECT_TRUE(nodes.HostDraws(true, SpanFill::kSolid));
  EXPECT_TRUE(nodes.HostDraws(false, SpanFill::kSolid));
  EXPECT_FALSE(nodes.HostDraws(false, SpanFill::kMask));
}

// Straight edges of one fill (kind 1, even-odd) through the points, closed.
std::vector<Edge> Outline(const std::vector<Point>& points, u16 fill) {
  std::vector<Edge> edges;
  for (size_t i = 0; i < points.size(); ++i) {
    Point p = points[i], q = points[(i + 1) % points.size()];
    // Level edges are left out because they never cross a row.
    if (p.y == q.y) continue;
    Edge e{};
    e.direction = p.y < q.y ? 1 : 0xFF;
    // The direction is taken before the swap; afterwards every edge runs downward and the original
    // sense could not be told.
    if (q.y < p.y) std::swap(p, q);
    e.x0 = p.x, e.y0 = p.y, e.x1 = q.x, e.y1 = q.y;
    e.cx = (p.x + q.x) / 2, e.cy = (p.y + q.y) / 2;
    e.line = 1;
    e.kind = 1;
    e.fill0 = fill;
    edges.push_back(e);
  }
  // Linked only once the vector is complete, because push_back may move the elements. Returning
  // the vector keeps its storage, so the links stay good.
  for (size_t i = 0; i + 1 < edges.size(); ++i) edges[i].next = &edges[i + 1];
  return edges;
}

class WispFillEdges : public WispSpanRenderer {
 protected:
  // A w x h target bound at the factor.
  void Bind(s32 w, s32 h, u8 factor) {
    // The pixels are resized first, since that may move them, and only then is the surface pointed
    // at them and bound again.
    pixels.assign(size_t(w) * h, 0);
    surface.Init(nullptr, pixels.data(), w, h, w * 4, false);
    renderer->SetBitmapSurface(&surface, nullptr, factor);
  }
  u32 Fill(const std::vector<Point>& points, SpanFill& fill) {
    std::vector<Edge> edges = Outline(points, fill.id);
    // The table is indexed by fill id, so it needs id + 1 entries; the others stay null.
    std::vector<SpanFill*> table(fill.id + 1u, nullptr);
    table[fill.id] = &fill;
    return renderer->FillEdges(edges.data(), table.data(), static_cast<u32>(table.size()));
  }
  SpanFill& Solid(PackedPixel colour) {
    SpanFill& f = MakeFill(0, true);
    f.color = WidePixel::FromPacked(colour);
    // The colour is set directly, so the fill is marked as already set up. The translucent flag
    // has it recorded as a layer even when its alpha is 255.
    f.flags |= SpanFill::kTranslucent | SpanFill::kSetUp;
    return f;
  }
  std::vector<u32> pixels;
  BitmapSurface surface;
};

TEST_F(WispFillEdges, EdgesInsidePixelsGiveTheirCoverage) {
  Bind(8, 2, 4);
  // From x = 2.5 to 5.5 pixels, both rows.
  EXPECT_EQ(Fill({{10, 0}, {22, 0}, {22, 8}, {10, 8}}, Solid(0xFFFF0000u)), 8u);
  // At factor 4 pixel 2 spans subpixels 8 to 11 and the fill starts at 10, which covers half.
  // FillEdges counts partly covered pixels too: 4 in each of 2 rows make 8.
  for (s32 y = 0; y < 2; ++y) {
    const u32* row = &pixels[size_t(y) * 8];
    EXPECT_EQ(row[1], 0u);
    EXPECT_EQ(row[2], 0x80800000u) << "half the samples: half the premultiplied colour";
    EXPECT_EQ(row[3], 0xFFFF0000u);
    EXPECT_EQ(row[4], 0xFFFF0000u);
    EXPECT_EQ(row[5], 0x80800000u);
    EXPECT_EQ(row[6], 0u);
  }
  // Laid over what is there: the uncovered half keeps the pixel below.
  Bind(4, 1, 4);
  std::fill(pixels.begin(), pixels.end(), 0xFF0000FFu);
  Fill({{0, 0}, {6, 0}, {6, 4}, {0, 4}}, Solid(0xFFFF0000u));
  EXPECT_EQ(pixels[0], 0xFFFF0000u);
  // The half-covered pixel is 0x80800000, and alpha 128 leaves (255 · 128) >> 8 = 0x7F of the
  // blue.
  EXPECT_EQ(pixels[1], 0xFF80007Fu) << "half red over blue";
  EXPECT_EQ(pixels[2], 0xFF0000FFu);
}

TEST_F(WispFillEdges, AtFactor1PixelsAreSampledAtTheirCentres) {
  Bind(4, 4, 1);
  // Left of the edge from (0, 0) to (2, 4): row y holds the pixels whose centre lies left
  // of x = (y + 0.5) / 2.
  Fill({{0, 0}, {2, 4}, {0, 4}}, Solid(0xFFFFFFFFu));
  // The edge lies at 0.25, 0.75, 1.25 and 1.75 in rows 0 to 3, and the centres at 0.5 and 1.5, so
  // 0, 1, 1 and 2 pixels are covered.
  const std::vector<u32> covered = {0, 1, 1, 2};
  for (s32 y = 0; y < 4; ++y)
    for (s32 x = 0; x < 4; ++x)
      EXPECT_EQ(pixels[size_t(y) * 4 + x], u32(x) < covered[y] ? 0xFFFFFFFFu : 0u) << x << ", " << y;
}

TEST_F(WispFillEdges, GradientFillsDrawTheirRamp) {
  Bind(16, 1, 4);
  GradientFill gradient;
  gradient.stopCount = 2;
  gradient.ratios[1] = 255;
  gradient.colors[0][3] = 255;
  for (u32 c = 0; c < 4; ++c) gradient.colors[1][c] = 255;
  // Pixels 0 .. 16 across the ramp.
  gradient.matrix = Matrix{static_cast<s32>(0x80000000u / 16), 0, 0, 0, -0x400000, 0};
  // The matrix step is 2^31 / 16 = 2^27, or 16 ramp entries a pixel, so 16 pixels cover the whole
  // ramp.
  SpanFill& fill = MakeFill(0, false, SpanFill::kGradient);
  fill.record = &gradient;
  EXPECT_EQ(Fill({{0, 0}, {64, 0}, {64, 4}, {0, 4}}, fill), 16u);
  WidePixel expected[16];
  // GradientSpanFetch takes its row from renderer->line, which the drawing has changed, so it is
  // set before the comparison.
  renderer->line.y = 0;
  GradientSpanFetch(fill, 0, 16, expected);
  for (u32 x = 0; x < 16; ++x) EXPECT_EQ(pixels[x], expected[x].ToPacked()) << x;
  EXPECT_LT(pixels[1] & 0xFF, 0x20u);
  EXPECT_GE(pixels[14] & 0xFF, 0xE0u) << "dark to light";
  // The fill outlives this test body's gradient, so it is released while its record still exists.
  fill.Release();
}

// Every row of a gradient drawn over several rows has that row's colours, whether the rows
// repeat (the row fetched first is kept) or differ (c moves every row, or once in eight).
TEST_F(WispFillEdges, GradientRowsDrawEachRowsColours) {
  for (s32 c : {0, 16, 0x200000}) {
    SCOPED_TRACE(c);
    Bind(300, 12, 1);
    GradientFill gradient;
    gradient.stopCount = 2;
    gradient.ratios[1] = 255;
    gradient.colors[0][3] = 255;
    for (u32 ch = 0; ch < 4; ++ch) gradient.colors[1][ch] = 255;
    // 0x600000 moves 0.75 entries a pixel, so 300 pixels cross 225 entries of the ramp.
    gradient.matrix = Matrix{0x600000, 0, c, 0, -0x400000, 0};
    SpanFill& fill = MakeFill(0, true, SpanFill::kGradient);
    fill.record = &gradient;
    EXPECT_EQ(Fill({{0, 0}, {300, 0}, {300, 12}, {0, 12}}, fill), 3600u);
    WidePixel expected[kWideChunk];
    for (s32 y = 0; y < 12; ++y) {
      renderer->line.y = y;
      for (s32 x = 0; x < 300; x += s32(kWideChunk)) {
        const s32 end = std::min<s32>(x + s32(kWideChunk), 300);
        GradientSpanFetch(fill, x, end, expected);
        for (s32 p = x; p < end; ++p) ASSERT_EQ(pixels[size_t(y) * 300 + p], expected[p - x].ToPacked()) << p << ", " << y;
      }
    }
    // 0x200000 moves a quarter entry a row; over 11 rows that is 2.75 entries, enough to change
    // the colour of pixel 150.
    if (c == 0x200000) {
      EXPECT_NE(pixels[150], pixels[11 * 300 + 150]) << "the diagonal rows differ";
    }
    fill.Release();
  }
}

// Rows written to the line: the first made, the next copied, clipped to the row alike.
TEST_F(WispSpanRenderer, RepeatingGradientRowsMatchTheComputedSpans) {
  GradientFill gradient;
  gradient.stopCount = 2;
  gradient.ratios[1] = 255;
  gradient.colors[0][3] = 255;
  for (u32 c = 0; c < 4; ++c) gradient.colors[1][c] = 255;
  gradient.matrix = Matrix{0x600000, 0, 0, 0, -0x400000, 0};
  SpanFill& fill = MakeFill(0, true, SpanFill::kGradient);
  fill.record = &gradient;
  // Built by hand, because the spans are called directly here without a pass through FillEdges.
  ASSERT_TRUE(GradientRamp::Build(renderer->gradients, gradient));
  const s32 width = 300;
  // Both buffers start with the same filler, so a pixel that only one side writes shows up as a
  // difference.
  std::vector<PackedPixel> written(size_t(width) * 3, 0x12345678u), expected(written);
  for (s32 y = 0; y < 3; ++y) {
    renderer->line = TargetLine{written.data() + y * width, width, y};
    // The span overhangs the row by 20 pixels on each side, so a copied row has to drop the same
    // pixels as a computed one.
    GradientSpanToLine(fill, -20, width + 20);
    const TargetLine reference{expected.data() + y * width, width, y};
    WidePixel buffer[kWideChunk];
    renderer->line = reference;
    for (s32 x = -20; x < width + 20; x += s32(kWideChunk)) {
      const s32 end = std::min<s32>(x + s32(kWideChunk), width + 20);
      GradientSpanFetch(fill, x, end, buffer);
      StoreWideToLine(reference, x, end, buffer);
    }
  }
  EXPECT_EQ(written, expected);
  EXPECT_NE(written[0], written[width - 1]) << "a ramp across the row";
  fill.Release();
}

TEST(WispClipRunLength, RunsStopAtTheBitmapEdge) {
  struct Case {
    s32 count, start, step, limit, wantCount, wantStart;
  };
  // The limit 0x80000 is 8 pixels in 16.16. Start 9 wraps to 1 and leaves 1 to 7, seven pixels;
  // going down from 2 leaves 2 and 1. A step of 0 never reaches an edge and keeps the full count.
  const Case cases[] = {
      {4, 0, 0x10000, 0x80000, 4, 0},             // stays inside
      {10, 0x60000, 0x10000, 0x80000, 2, 0x60000},  // cut at the edge
      {10, 0x90000, 0x10000, 0x80000, 7, 0x10000},  // start wrapped first
      {10, 0x20000, -0x10000, 0x80000, 2, 0x20000},  // stops short of 0
      {10, -0x10000, -0x10000, 0x80000, 7, 0x70000},
      {10, 0x20000, 0, 0x80000, 10, 0x20000},
  };
  for (const Case& c : cases) {
    // ClipRunLength changes both arguments in place, so each case works on copies and the table
    // stays intact for the messages.
    s32 count = c.count, start = c.start;
    ClipRunLength(count, start, c.step, c.limit);
    EXPECT_EQ(count, c.wantCount) << c.start << " step " << c.step;
    EXPECT_EQ(start, c.wantStart);
  }
}

}  // namespace
}  // namespace Wisp
