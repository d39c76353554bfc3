/*
 * Checks the edges and fills that display objects build from their characters: static text,
 * morphs, shapes, masks and bitmap streams. Most tests write a definition as text, wrap its bytes
 * in a Character, call BuildRenderData with a matrix and compare the resulting lists. Those lists
 * belong to the object until FreeRenderData, which the fixtures call when they go. Horizontal
 * lines leave no edge, so an upright rectangle shows up as its two vertical sides. The line,
 * snapping, fill matrix and outline helpers are also tested on their own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "wisp/core/bitmapstream.h"
#include "wisp/core/displaylist.h"
#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/scriptcore.h"
#include "wisp/core/shapereader.h"
#include "wisp/display/renderdata.h"
#include "wisp/display/tests/shapetext.h"
#include "wisp/render/edgebuilder.h"
#include "wisp/render/spanrenderer.h"
#include "wisp/runtime/tests/hostfixture.h"

namespace Wisp {
namespace {

class WispRenderData : public Testing::HostFixture {};

using EdgeEnds = std::vector<std::array<s32, 4>>;

// Sorted, so that comparisons do not depend on the order of the list. x0 is compared first, which
// makes front() the leftmost start and back() the rightmost.
EdgeEnds Ends(const Edge* list) {
  EdgeEnds out;
  for (const Edge* e = list; e; e = e->next) out.push_back({e->x0, e->y0, e->x1, e->y1});
  std::sort(out.begin(), out.end());
  return out;
}

// An object of a character, built under state; frees its render data when it goes.
struct Built {
  DisplayObject o;
  bool ok;
  // Clip depth and ratio are set before the build because it reads them: a clip depth above 0
  // gives a stencil fill, and the ratio places a morph between its two shapes.
  Built(Character& c, const Matrix& state, u16 clipDepth = 0, u16 ratio = 0) {
    o.Init(nullptr);
    o.character = &c;
    o.clipDepth = clipDepth;
    o.ratio = ratio;
    ok = o.BuildRenderData(state, false);
  }
  ~Built() { o.FreeRenderData(); }
};

// A font of tag 48 (id 5) whose glyphs are the records given and a static text of tag 11
// over it.
struct TextFixture {
  MovieClip movie;
  // Both characters point straight into these buffers, so the buffers must keep their size and
  // place as long as the fixture is used.
  std::vector<u8> fontData, textData;
  Character* font = nullptr;
  Character* text = nullptr;

  // The default of 0xFFFF is past any glyph the tests define and so spoils no offset.
  TextFixture(const std::vector<std::string>& glyphs, const std::vector<TextRun>& runs, u32 badOffsetGlyph = 0xFFFF)
      : fontData(FontFromGlyphs(glyphs, badOffsetGlyph)), textData(StaticTextFromRuns(runs)) {
    font = movie.DefineCharacter(5);
    font->kind = Character::kFont;
    font->tagCode = 48;
    font->glyphCount = static_cast<u16>(glyphs.size());
    font->data = fontData.data();
    font->length = static_cast<u32>(fontData.size());
    text = movie.DefineCharacter(6);
    text->kind = Character::kText;
    text->tagCode = 11;
    text->data = textData.data();
    text->length = static_cast<u32>(textData.size());
  }
};

// The horizontal sides give no edges, so a glyph drawn at x leaves two: at x and at x + 1000.
const char* const kGlyphSquare = "m 0 0 f1 1 L 1000 0 L 0 1000 L -1000 0 L 0 -1000";

TEST_F(WispRenderData, StaticTextBuildsGlyphByGlyphAndSkipsGlyphsItCannotRead) {
  TextFixture fixture({kGlyphSquare, kGlyphSquare},
                      {{5, 0x0000FF, 100, {{0, 2000}, {7, 2000}, {1, 2000}, {0, 0}}},  // 7: past the glyphs
                       {99, 0x00FF00, 0, {{0, 0}}},                                     // names no font
                       {5, 0xFF0000, 20000, {{0, 0}}}},
                      /*badOffsetGlyph=*/1);
  // Each advance counts even when its glyph is skipped: the fourth glyph starts at 100 + 3 x 2000
  // = 6100.
  Built b(*fixture.text, Matrix());
  ASSERT_TRUE(b.ok);
  // Glyph 0 at 100 and at 6100 in the first run and at 20000 in the last; glyph 7 and the
  // glyph whose offset lies outside the font are skipped but still advance.
  const EdgeEnds expected = {{100, 0, 100, 1000},     {1100, 0, 1100, 1000},   {6100, 0, 6100, 1000},
                             {7100, 0, 7100, 1000},   {20000, 0, 20000, 1000}, {21000, 0, 21000, 1000}};
  EXPECT_EQ(Ends(b.o.edges), expected);
  ASSERT_EQ(CountFills(b.o.fills), 3u) << "one colour fill per colour";
  const SpanFill* last = b.o.fills;  // newest first
  EXPECT_EQ(last->GetKind(), SpanFill::kSolid);
  // The run's colour has blue in its top byte, so 0xFF0000 is full blue with no red.
  EXPECT_EQ(last->color.low, 0x000000FFu) << "green and blue of 0xFF0000 (red low)";
  EXPECT_EQ(last->color.high, 0x00FF0000u) << "alpha and red";
  for (const Edge* e = b.o.edges; e; e = e->next) {
    // Fills are numbered from 1 in the order of the runs. The run without a font still gets number
    // 2, so the last run's edges carry 3.
    EXPECT_EQ(e->fill0, e->x0 < 20000 ? 1 : 3);
    EXPECT_EQ(e->fill1, 0);
  }
}

TEST_F(WispRenderData, AClipDepthTextFillsEveryGlyphWithOneStencil) {
  TextFixture fixture({kGlyphSquare}, {{5, 0x0000FF, 0, {{0, 2000}, {0, 0}}}, {5, 0x00FF00, 5000, {{0, 0}}}});
  Built b(*fixture.text, Matrix(), /*clipDepth=*/3);
  ASSERT_TRUE(b.ok);
  ASSERT_EQ(CountFills(b.o.fills), 1u);
  EXPECT_EQ(b.o.fills->GetKind(), SpanFill::kMask);
  // Three glyphs over two runs, with two vertical sides each; the two colours play no part in a
  // stencil.
  EXPECT_EQ(b.o.edgeCount, 6u);
  for (const Edge* e = b.o.edges; e; e = e->next) EXPECT_EQ(e->fill0, b.o.fills->id);
}

TEST_F(WispRenderData, MorphsInterpolateEdgeByEdge) {
  const char* square = "m 0 0 f1 1 L 100 0 L 0 100 L -100 0 L 0 -100";
  const std::vector<u8> data = MorphFromText(square, "m 0 0 L 200 0 L 0 300 L -200 0 L 0 -300");
  Character morph;
  morph.kind = Character::kMorph;
  morph.tagCode = 46;
  morph.data = data.data();
  morph.length = static_cast<u32>(data.size());
  const std::vector<u8> startData = ShapeFromText(1, 0, square);
  Character shape = ShapeCharacter(startData);

  Built plain(shape, Matrix());
  Built at0(morph, Matrix(), 0, 0);
  ASSERT_TRUE(at0.ok);
  EXPECT_EQ(Ends(at0.o.edges), Ends(plain.o.edges)) << "ratio 0 is the start shape";

  Built half(morph, Matrix(), 0, 32768);
  ASSERT_TRUE(half.ok);
  // Half of the way: x goes from 100 to 200 and gives 150, y from 100 to 300 and gives 200.
  EXPECT_EQ(Ends(half.o.edges), (EdgeEnds{{0, 0, 0, 200}, {150, 0, 150, 200}}));
  Built end(morph, Matrix(), 0, 65535);
  // 65535 / 65536 of the way from 100 to 200 is 199.998, which rounds to 200.
  EXPECT_EQ(Ends(end.o.edges), (EdgeEnds{{0, 0, 0, 300}, {200, 0, 200, 300}})) << "nearly the end shape";

  // An end shape with another edge count: the start shape alone.
  const std::vector<u8> uneven = MorphFromText(square, "m 0 0 L 200 0 L 0 300 L -200 -300");
  morph.data = uneven.data();
  morph.length = static_cast<u32>(uneven.size());
  Built start(morph, Matrix(), 0, 65535);
  ASSERT_TRUE(start.ok);
  EXPECT_EQ(Ends(start.o.edges), Ends(plain.o.edges));

  // Clip depth: one stencil fill for the morph.
  Built masked(morph, Matrix(), 2, 0);
  ASSERT_EQ(CountFills(masked.o.fills), 1u);
  EXPECT_EQ(masked.o.fills->GetKind(), SpanFill::kMask);
  EXPECT_EQ(masked.o.edges->fill0, masked.o.fills->id);
}

TEST_F(WispRenderData, EdgesOfLinesAndRectanglesAndBitmapSnapping) {
  EdgeBuilder builder(nullptr, nullptr);
  AddLineEdge({10, 50}, {30, 50}, 4, builder);
  EXPECT_EQ(builder.TakeEdges(), nullptr) << "horizontal";
  AddLineEdge({10, 50}, {30, 20}, 4, builder);
  // The line runs upward from 50 to 20; its ends are swapped and direction 0xFF keeps the original
  // sense. TakeEdges hands the list over, so the test frees it.
  Edge* up = builder.TakeEdges();
  ASSERT_TRUE(up);
  EXPECT_EQ(up->y0, 20) << "stored downward";
  EXPECT_EQ(up->direction, 0xFF);
  EXPECT_EQ(up->fill0, 4);
  EXPECT_EQ(up->fill1, 0);
  EdgeBuilder::FreeEdges(up);

  // An unsmoothed bitmap rectangle from 4097 to 8191 lands on whole pixels of S = 4 and 2.
  for (auto [S, left, right] : {std::array<s32, 3>{4, 4096, 8192}, {2, 4096, 8190}, {1, 4097, 8191}}) {
    AddRectEdges({4097, 8191, 1001, 3003}, Matrix(), 1, builder);
    Edge* rect = builder.TakeEdges();
    // Sides go to the nearest multiple of S, with a half going down. For S = 4, 4097 is 1024.25
    // pixels and becomes 4096, and 8191 is 2047.75 and becomes 8192. For S = 2 both are halves,
    // giving 4096 and 8190. At S = 1 every unit is a pixel and nothing moves.
    EXPECT_EQ(SnapBitmapRect(rect, S), S > 1);
    EXPECT_EQ(Ends(rect).front()[0], left) << S;
    EXPECT_EQ(Ends(rect).back()[0], right) << S;
    EdgeBuilder::FreeEdges(rect);
  }
  // A turned rectangle is left alone.
  Matrix turned;
  turned.SetRotation(10 * kFixedOne);
  AddRectEdges({4097, 8191, 1001, 3003}, turned, 1, builder);
  Edge* rect = builder.TakeEdges();
  const EdgeEnds before = Ends(rect);
  EXPECT_FALSE(SnapBitmapRect(rect, 4));
  EXPECT_EQ(Ends(rect), before);
  EdgeBuilder::FreeEdges(rect);
}

TEST(WispRenderDataMatrix, BitmapFillMatrixMapsDeviceToBitmap) {
  // A 20-twip bitmap pixel under a stage of S = 4 placed at 400 device units.
  Matrix state;
  state.SetScale(4 * kFixedOne, 4 * kFixedOne);
  state.tx = 400;
  Matrix bitmap;
  bitmap.SetScale(20 * kFixedOne, 20 * kFixedOne);
  bitmap.tx = 10;
  Matrix inverse, forward;
  ComputeBitmapFillMatrix(state, bitmap, 4, inverse);
  // 20 twips x 4 / 4 is 20 pixels to a bitmap pixel, so a step of one pixel moves a twentieth of a
  // pixel through the bitmap.
  EXPECT_EQ(inverse.a, (1 << 16) / 20);
  EXPECT_EQ(inverse.d, (1 << 16) / 20);
  EXPECT_EQ(inverse.b, 0);
  // Inverted back (the inverse carries 16.16 rounding): (10 twips x 4 + 400) / 4 pixels.
  Matrix::Invert(inverse, forward);
  // 1/20 is 3276.8 in 16.16 and is kept as 3276, about 0.02 percent off, which the tolerance of a
  // thousandth covers.
  EXPECT_NEAR(forward.a, 20 * kFixedOne, 20 * kFixedOne / 1000);
  // The fill matrix has its translation in 16.16, while the state's is in whole device units.
  EXPECT_NEAR(forward.tx, 110 * kFixedOne, 110 * kFixedOne / 1000);
  EXPECT_EQ(forward.ty, 0);

  // Turned a quarter: the general product.
  state = Matrix{0, 4 * kFixedOne, -4 * kFixedOne, 0, 4000, 0};
  // A bitmap point (x, y) is (20x + 10, 20y) in twips; the turn makes it (4000 - 80y, 80x + 40),
  // and dividing by S = 4 gives (1000 - 20y, 20x + 10).
  ComputeBitmapFillMatrix(state, bitmap, 4, inverse);
  Matrix::Invert(inverse, forward);
  EXPECT_NEAR(forward.b, 20 * kFixedOne, 20 * kFixedOne / 1000);
  EXPECT_NEAR(forward.c, -20 * kFixedOne, 20 * kFixedOne / 1000);
  EXPECT_NEAR(forward.a, 0, 16);
  EXPECT_NEAR(forward.tx, 1000 * kFixedOne, 1000 * kFixedOne / 1000);
  EXPECT_NEAR(forward.ty, 10 * kFixedOne, 10 * kFixedOne / 100);
}

TEST_F(WispRenderData, ClipDepthShapesFillWithAStencilAndMasksDrawNoStrokes) {
  const std::vector<u8> data = ShapeFromText(2, 1, "m 0 0 f1 1 l 1 L 100 0 L 0 100 f1 2 L -100 0 L 0 -100");
  Character shape = ShapeCharacter(data);
  {
    Built stroked(shape, Matrix());
    EXPECT_TRUE(stroked.o.flags2 & DisplayObject::kGeometryDirty) << "a stroke follows the matrix";
    EXPECT_EQ(stroked.o.fills, nullptr);
  }
  Built clip(shape, Matrix(), /*clipDepth=*/4);
  ASSERT_TRUE(clip.ok);
  ASSERT_EQ(CountFills(clip.o.fills), 1u);
  EXPECT_EQ(clip.o.fills->GetKind(), SpanFill::kMask);
  EXPECT_FALSE(clip.o.flags2 & DisplayObject::kGeometryDirty) << "a stencil has no strokes";
  // The right side is drawn with style 1 and the left with style 2, yet both end in the one
  // stencil.
  for (const Edge* e = clip.o.edges; e; e = e->next) EXPECT_EQ(e->fill0, clip.o.fills->id) << "both fills";

  DisplayObject mask;
  mask.Init(nullptr);
  mask.character = &shape;
  mask.clipDepth = 4;
  // Mask mode wins over the clip depth: no stencil is made, strokes are left out as well, and the
  // two vertical sides remain.
  ASSERT_TRUE(mask.BuildRenderData(Matrix(), false, nullptr, /*maskMode=*/true));
  EXPECT_EQ(mask.fills, nullptr) << "mask mode keeps the shape's own fills";
  EXPECT_FALSE(mask.flags2 & DisplayObject::kGeometryDirty);
  EXPECT_EQ(mask.edgeCount, 2u);
  mask.FreeRenderData();
}

TEST_F(WispRenderData, InvalidatingBelowAClipDepthSpriteFreesItsStencil) {
  DisplayObject sprite, child, grandchild;
  for (DisplayObject* o : {&sprite, &child, &grandchild}) o->Init(nullptr);
  child.parent = &sprite;
  sprite.firstChild = &child;
  grandchild.parent = &child;
  child.firstChild = &grandchild;
  sprite.clipDepth = 7;
  CreateStencilFill(sprite.fills);
  // The sprite's stencil stands for what lies below it, so a change in the child climbs to the
  // sprite and frees it.
  child.Invalidate();
  EXPECT_EQ(sprite.fills, nullptr);

  // An invalidated ancestor ends the walk (it walked on itself).
  CreateStencilFill(sprite.fills);
  // The child still carries its flag from the call above, so the climb ends there and the new
  // stencil stays.
  grandchild.Invalidate();
  EXPECT_NE(sprite.fills, nullptr);
  // A flag left over would end the next climb early.
  for (DisplayObject* o : {&sprite, &child, &grandchild}) o->flags &= ~DisplayObject::kInvalidated;

  // The walk stops at the nearest clip-depth object.
  CreateStencilFill(child.fills);
  child.clipDepth = 2;
  grandchild.Invalidate();
  EXPECT_EQ(child.fills, nullptr);
  EXPECT_NE(sprite.fills, nullptr);

  // A clip-depth object without children keeps its own stencil (its edges use it).
  for (DisplayObject* o : {&sprite, &child, &grandchild}) o->flags &= ~DisplayObject::kInvalidated;
  grandchild.clipDepth = 1;
  CreateStencilFill(grandchild.fills);
  grandchild.Invalidate();
  EXPECT_NE(grandchild.fills, nullptr);
  EXPECT_NE(sprite.fills, nullptr);
  for (DisplayObject* o : {&sprite, &child, &grandchild}) o->FreeRenderData();
}

// Records what an outline walk sends.
struct RecordingSink : OutlineSink {
  std::vector<std::array<u32, 3>> styles;
  u32 lines = 0, curves = 0;
  void LineTo(const Point&) override { ++lines; }
  void CurveTo(const Point&, const Point&) override { ++curves; }
  void StyleChange(const Point&, u32 f0, u32 f1, u32 line) override { styles.push_back({f0, f1, line}); }
};

TEST_F(WispRenderData, OutlinesNumberTheStylesAndDropIndicesPastThem) {
  const std::vector<u8> data =
      ShapeFromText(2, 1, "m 0 0 f1 2 l 1 L 100 0 f0 1 f1 9 l 5 L 0 100 f0 2 f1 1 C 10 10 10 10");
  ShapeReader reader(nullptr, data.data(), 0, static_cast<u32>(data.size()), 2, nullptr);
  ASSERT_TRUE(reader.ReadStyles());
  RecordingSink sink;
  ASSERT_TRUE(EmitOutline(reader, sink, 0));
  const std::vector<std::array<u32, 3>> expected = {{2, 0, 3}, {1, 0, 0}, {2, 1, 0}};
  EXPECT_EQ(sink.styles, expected) << "fill 1 alone becomes fill 0; lines follow the fills";
  EXPECT_EQ(sink.lines, 2u);
  EXPECT_EQ(sink.curves, 1u);

  // Through the object: a rebuild for a sink builds no edges.
  Character shape = ShapeCharacter(data);
  DisplayObject o;
  o.Init(nullptr);
  o.character = &shape;
  RecordingSink objectSink;
  EXPECT_TRUE(o.BuildRenderData(Matrix(), true, &objectSink));
  EXPECT_EQ(o.edges, nullptr);
  EXPECT_EQ(objectSink.styles.size(), 3u);
}

// A decoder whose frame the test sets.
class TestDecoder : public BitmapStreamDecoder {
 public:
  // Half the stream's 100 x 50 pixels each way, so a frame pixel covers 40 twips instead of 20.
  BitmapRecord frame{.format = 5, .width = 50, .height = 25};
  bool hasFrame = true;
  Snapping snapping = kSnapNever;
  bool smooth = true;
  BitmapRecord* FrameBitmap() override { return hasFrame ? &frame : nullptr; }
  Snapping SnappingMode() const override { return snapping; }
  bool Smoothing() const override { return smooth; }
};

class NoActions : public PlayerServices {
 public:
  bool InterpretActions(const FrameQueueItem&) override { return true; }
};

// A bitmap stream of 100 x 50 pixels on a stage sampled at S = 4 (stage scale 4/20).
struct StreamFixture {
  Context context;
  ScriptCore core{&context};
  NoActions player;
  // The list is given pointers to the three members above it, so they are declared first and
  // outlive it.
  DisplayList list{&context, &core, &player};
  Character stream;
  TestDecoder* decoder = new TestDecoder();
  DisplayObject o;

  StreamFixture() {
    // The 2 acts as a shift: it samples at 1 << 2 = 4 units a pixel, and 0 gives 1.
    list.SetStageTransform(Rect{0, 2000, 0, 1000}, Rect{}, 2, 3);
    stream.kind = Character::kBitmapStream;
    stream.bounds = Rect{0, 2000, 0, 1000};
    // The character owns the decoder from here on; the raw pointer is good only until that owner
    // is reset.
    stream.decoder.reset(decoder);
    o.Init(&list);
    o.character = &stream;
  }
  ~StreamFixture() { o.FreeRenderData(); }
  // Clears the last build's edges, fills and flags, so that what is checked comes from this build
  // alone. The clip depth is kept.
  bool Build(const Matrix& state) {
    o.FreeRenderData();
    o.flags2 = 0;
    return o.BuildRenderData(state, false);
  }
};

TEST_F(WispRenderData, AStreamFrameIsABitmapFilledRectangleRebuiltEachTime) {
  StreamFixture f;
  ASSERT_EQ(f.list.SubpixelFactor(), 4u);
  ASSERT_TRUE(f.Build(Matrix{kFixedOne, 0, 0, kFixedOne, 4097, 2050}));
  ASSERT_EQ(CountFills(f.o.fills), 1u);
  const SpanFill& fill = *f.o.fills;
  EXPECT_EQ(fill.GetKind(), SpanFill::kBitmap);
  EXPECT_TRUE(fill.flags & SpanFill::kTranslucent);
  ASSERT_NE(fill.Bitmap(), nullptr);
  EXPECT_EQ(fill.Bitmap()->bitmap, &f.decoder->frame);
  EXPECT_EQ(fill.Bitmap()->flags, BitmapFillRecord::kClamp) << "clipped and smoothed";
  // 40 twips per frame pixel, then 1/S: a device pixel is a tenth of a frame pixel.
  EXPECT_NEAR(fill.Bitmap()->inverse.a, kFixedOne / 10, 1);
  EXPECT_NEAR(fill.Bitmap()->inverse.d, kFixedOne / 10, 1);
  EXPECT_EQ(fill.Bitmap()->inverse.b, 0);
  EXPECT_EQ(fill.Bitmap()->inverse.c, 0);
  // The character's rectangle: four edges of which the two vertical ones are kept.
  EXPECT_EQ(Ends(f.o.edges), (EdgeEnds{{4097, 2050, 4097, 3050}, {6097, 2050, 6097, 3050}}));
  for (const Edge* e = f.o.edges; e; e = e->next) EXPECT_EQ(e->fill0, fill.id);
  // The mark is set although nothing is stroked, because the decoder may have another picture next
  // time even if the object has not moved.
  EXPECT_TRUE(f.o.flags2 & DisplayObject::kGeometryDirty);

  f.decoder->smooth = false;
  ASSERT_TRUE(f.Build(Matrix()));
  EXPECT_EQ(f.o.fills->Bitmap()->flags, BitmapFillRecord::kClamp | BitmapFillRecord::kNeverSmooth);

  // A clip-depth stream is a stencil over the same rectangle.
  f.o.clipDepth = 3;
  ASSERT_TRUE(f.Build(Matrix()));
  ASSERT_EQ(CountFills(f.o.fills), 1u);
  EXPECT_EQ(f.o.fills->GetKind(), SpanFill::kMask);
  EXPECT_EQ(f.o.fills->Bitmap()->bitmap, nullptr);
  EXPECT_EQ(f.o.edgeCount, 2u);
}

TEST_F(WispRenderData, AStreamWithoutAFrameBuildsNothing) {
  StreamFixture f;
  f.decoder->hasFrame = false;
  // Having no picture is no failure: the build succeeds with empty lists.
  EXPECT_TRUE(f.Build(Matrix()));
  EXPECT_EQ(f.o.fills, nullptr);
  EXPECT_EQ(f.o.edges, nullptr);
  f.stream.decoder.reset();
  EXPECT_TRUE(f.Build(Matrix()));
  EXPECT_EQ(f.o.fills, nullptr);
  EXPECT_EQ(f.o.edges, nullptr);
}

TEST_F(WispRenderData, AStreamSnapsItsPositionToWholePixelsByItsMode) {
  StreamFixture f;
  const s32 stage = f.list.StageMatrix().a;
  ASSERT_EQ(stage, f.list.StageMatrix().d);
  struct Case {
    BitmapStreamDecoder::Snapping mode;
    Matrix state;
    s32 x, y;  // where the character's corner (0, 0) lands
  };
  // The position goes to the nearest multiple of 4, a half upward: 4097 to 4096, 2050 (512.5
  // pixels) to 2052, -4095 to -4096. In the stage scale mode, a and d may be off by 16, but 17 is
  // too much, and a b of 1 is already refused.
  const Case cases[] = {
      {BitmapStreamDecoder::kSnapNever, {kFixedOne, 0, 0, kFixedOne, 4097, 2050}, 4097, 2050},
      {BitmapStreamDecoder::kSnapAlways, {kFixedOne, 0, 0, kFixedOne, 4097, 2050}, 4096, 2052},
      {BitmapStreamDecoder::kSnapAlways, {0, kFixedOne, -kFixedOne, 0, 4097, 2049}, 4096, 2048},
      {BitmapStreamDecoder::kSnapAtStageScale, {stage + 16, 0, 0, stage - 16, 4097, -4095}, 4096, -4096},
      {BitmapStreamDecoder::kSnapAtStageScale, {stage + 17, 0, 0, stage, 4097, 2050}, 4097, 2050},
      {BitmapStreamDecoder::kSnapAtStageScale, {kFixedOne, 0, 0, kFixedOne, 4097, 2050}, 4097, 2050},
      {BitmapStreamDecoder::kSnapAtStageScale, {stage, 1, 0, stage, 4097, 2050}, 4097, 2050},
  };
  for (const Case& c : cases) {
    f.decoder->snapping = c.mode;
    ASSERT_TRUE(f.Build(c.state));
    // The corner can be either end of a kept edge, so both are compared.
    bool found = false;
    for (const Edge* e = f.o.edges; e; e = e->next)
      found = found || (e->x0 == c.x && e->y0 == c.y) || (e->x1 == c.x && e->y1 == c.y);
    EXPECT_TRUE(found) << "mode " << int(c.mode) << " a " << c.state.a << " b " << c.state.b;
  }
  // At S = 1 nothing is snapped.
  f.list.SetStageTransform(Rect{0, 2000, 0, 1000}, Rect{}, 0, 3);
  ASSERT_EQ(f.list.SubpixelFactor(), 1u);
  f.decoder->snapping = BitmapStreamDecoder::kSnapAlways;
  ASSERT_TRUE(f.Build(Matrix{kFixedOne, 0, 0, kFixedOne, 4097, 2050}));
  EXPECT_EQ(Ends(f.o.edges).front()[0], 4097);
}

}  // namespace
}  // namespace Wisp
