/*
 * Checks the command list that script drawing calls fill, and the path from there to pixels. Calls
 * such as BeginFill and LineTo append records and grow the bounds; BuildGeometry replays the
 * records into a fill builder and a stroke builder and may write closing lines back into the list.
 * The later tests hang such a list on a sprite, where the drawing supplies the content rectangle,
 * world bounds, edges and hit tests. Changing the list drops the sprite's render data, so an
 * update and a new build follow each change.
 */
#include "wisp/display/drawinglist.h"

#include <gtest/gtest.h>

#include <functional>

#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/display/hittest.h"
#include "wisp/render/edgebuilder.h"
#include "wisp/render/spanrenderer.h"
#include "wisp/display/renderdata.h"
#include "wisp/runtime/tests/hostfixture.h"

namespace Wisp {
namespace {

// One replay under the identity into builders of its own; the fill records are freed.
void Replay(DrawingList& list) {
  // Fills and strokes go to separate builders. TakeEdges hands the edge chain to the caller, so
  // each chain and the fill records are freed here. The list is not const because a replay can
  // close an open fill in it.
  EdgeBuilder builder(nullptr, nullptr), stroker(nullptr, nullptr);
  SpanFill* fills = nullptr;
  u32 index = 1;
  EXPECT_TRUE(list.BuildGeometry(Matrix(), 0, false, builder, stroker, fills, index));
  EdgeBuilder::FreeEdges(builder.TakeEdges());
  EdgeBuilder::FreeEdges(stroker.TakeEdges());
  FreeFills(fills);
}

// The counts are in records, not calls: BeginFill and EndFill take two each, LineTo one.
struct ListCase {
  const char* name;
  std::function<void(DrawingList&)> draw;
  u32 countBefore;
  u32 countAfterOne;  // after one replay
  u32 countAfterTwo;  // after a second
};

TEST(DrawingList, StoresCommandsAndClosesOpenFills) {
  const ListCase cases[] = {
      {"an open fill ended by endFill is closed in place",
       [](DrawingList& l) {
         // 2 + 1 + 1 + 2 = 6 records. EndFill has already reserved room for the closing line, so a
         // replay fills it in without growing the list.
         l.BeginFill(0xFF0000, 100, false);
         l.LineTo(100, 0);
         l.LineTo(100, 100);
         l.EndFill();
       },
       6, 6, 6},
      {"an open fill at the end gets one closing line",
       [](DrawingList& l) {
         // No EndFill, so no room was reserved: the first replay appends the line from (100, 100)
         // back to (0, 0), and the second finds the fill closed.
         l.BeginFill(0xFF0000, 100, false);
         l.LineTo(100, 0);
         l.LineTo(100, 100);
       },
       4, 5, 5},
      {"a fill already back at its start adds nothing",
       [](DrawingList& l) {
         // Without a MoveTo the fill starts at (0, 0), where the last line ends.
         l.BeginFill(0xFF0000, 100, false);
         l.LineTo(100, 0);
         l.LineTo(0, 0);
       },
       4, 4, 4},
      {"a ratio of 256 adds no gradient",
       [](DrawingList& l) {
         // Ratios go up to 255. One bad ratio rejects the whole call before anything is stored, so
         // the count stays 0.
         s32 colours[2] = {0, 0xFFFFFF}, alphas[2] = {100, 100}, ratios[2] = {0, 256};
         l.BeginGradientFill(true, 2, colours, alphas, ratios, Matrix(), false);
       },
       0, 0, 0},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    DrawingList list(nullptr);
    c.draw(list);
    EXPECT_EQ(list.Count(), c.countBefore);
    Replay(list);
    EXPECT_EQ(list.Count(), c.countAfterOne);
    // The second replay shows that closing happens once; otherwise the list would grow each time
    // the geometry is rebuilt.
    Replay(list);
    EXPECT_EQ(list.Count(), c.countAfterTwo);
  }
  // The placeholder before endFill became the closing line, its advance flag 0.
  DrawingList list(nullptr);
  // Records 0 and 1 are the fill, 2 and 3 the lines, so EndFill's placeholder is record 4. It must
  // lead back to the start at (0, 0).
  cases[0].draw(list);
  Replay(list);
  const DrawCommand& closing = list.At(4);
  EXPECT_EQ(closing.type, DrawCommand::kLineTo);
  EXPECT_EQ(closing.a1, 0);
  EXPECT_EQ(closing.a2, 0);
  EXPECT_EQ(closing.a3, 0);
}

TEST(DrawingList, ClampsStylesAndGrowsByFifty) {
  DrawingList list(nullptr);
  // Width 300 is cut to 255 and stored as 255 * 20 = 5100 twips; alpha is held to 0 .. 100, so 150
  // becomes 100 and -5 below becomes 0.
  list.LineStyle(300, 0x123456, 150, false);
  EXPECT_EQ(list.At(0).a1, 255 * 20);
  EXPECT_EQ(list.At(0).a3, 100);
  list.BeginFill(0x00FF00, -5, false);
  EXPECT_EQ(list.At(2).a3, 0);
  EXPECT_EQ(list.Capacity(), 50u);
  while (list.Count() < 50) list.LineTo(1, 1);
  EXPECT_EQ(list.Capacity(), 50u);
  // The list is exactly full at 50 records, so this is the call that has to grow it.
  list.LineTo(2, 2);
  EXPECT_EQ(list.Count(), 51u);
  EXPECT_EQ(list.Capacity(), 100u);
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_TRUE(list.Bounds().IsEmpty());
}

TEST(DrawingList, BoundsGrowByTheLineWidthWithoutWrapping) {
  DrawingList list(nullptr);
  // The bounds grow by the full width on each side, not half of it: 0 - 40 and 100 + 40 in x, and
  // 40 either way in y.
  list.LineStyle(2, 0, 100, false);  // 40 twips
  list.MoveTo(0, 0);
  list.LineTo(100, 0);
  const Rect& b = list.Bounds();
  EXPECT_EQ(b.xmin, -40);
  EXPECT_EQ(b.xmax, 140);
  EXPECT_EQ(b.ymin, -40);
  EXPECT_EQ(b.ymax, 40);
  // A segment at the 32-bit limits keeps its bounds at the limits.
  DrawingList far(nullptr);
  far.LineStyle(255, 0, 100, false);
  // The padding is 255 * 20 = 5100 twips, which would carry xmax past 0x7FFFFFFF and turn it
  // negative. The sums stop at the limits instead, the lower one being -0x7FFFFFFF.
  far.MoveTo(0x7FFFFF00, -0x7FFFFF00);
  far.LineTo(0x7FFFFFFF, -0x7FFFFFFF);
  EXPECT_EQ(far.Bounds().xmax, 0x7FFFFFFF);
  EXPECT_EQ(far.Bounds().ymin, -0x7FFFFFFF);
  EXPECT_GT(far.Bounds().xmax, far.Bounds().xmin);
}

TEST(DrawingList, CopyOwnsItsGradients) {
  DrawingList list(nullptr);
  s32 colours[2] = {0xFF0000, 0x0000FF}, alphas[2] = {100, 50}, ratios[2] = {0, 255};
  ASSERT_TRUE(list.BeginGradientFill(false, 2, colours, alphas, ratios, Matrix{2, 0, 0, 2, 5, 5}, false));
  // The copy is deleted while the original still lives, so a shared gradient or matrix would be
  // freed twice. Hence the pointers must differ while the values agree.
  DrawingList* copy = DrawingList::Copy(nullptr, list);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->Count(), 2u);
  const DrawCommand& a = list.At(1);
  const DrawCommand& b = copy->At(1);
  EXPECT_NE(a.gradient, b.gradient);
  EXPECT_NE(a.matrix, b.matrix);
  EXPECT_EQ(b.matrix->tx, 5);
  // 50 * 255 / 100 = 127.5, cut to 127.
  EXPECT_EQ(b.gradient->colors[1][3], 127);  // alpha 50 of 100 as a byte
  EXPECT_EQ(b.gradient->colors[0][0], 0xFF);
  delete copy;
}

// A sprite that was drawn into: its bounds are the drawing's, and its render data is hit.
class DrawnSprite : public Testing::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    root.Init(nullptr);
    sprite.kind = Character::kSprite;
    o.Init(nullptr);
    o.character = &sprite;
    o.flags |= DisplayObject::kVisible;
    o.parent = &root;
    root.firstChild = &o;
  }
  void TearDown() override {
    // Render data and drawing are freed while the host fixture is still up. The links are cut
    // afterwards because sprite is destroyed before o, and o before root, and none may be left
    // pointing at a destroyed one.
    o.FreeRenderData();
    o.ReleaseDrawing();
    o.character = nullptr;
    o.parent = nullptr;
    root.firstChild = nullptr;
    HostFixture::TearDown();
  }
  void Update() {
    Matrix stage;
    stage.SetScale(2 * kFixedOne, 2 * kFixedOne);
    root.UpdateTransforms(stage, true, nullptr);
  }
  DisplayObject root, o;
  Character sprite;
};

TEST_F(DrawnSprite, RendersAndHitTestsWhatWasDrawn) {
  DrawingList* list = o.Drawing();
  ASSERT_NE(list, nullptr);
  list->BeginFill(0x336699, 100, false);
  list->MoveTo(100, 100);
  list->LineTo(300, 100);
  list->LineTo(300, 300);
  list->LineTo(100, 300);
  list->EndFill();
  EXPECT_EQ(o.GetContentRect().xmin, 100);
  EXPECT_EQ(o.GetContentRect().ymax, 300);
  Update();
  EXPECT_EQ(o.worldBounds.xmin, 200);
  // The stage scale is 2, so the square 100 .. 300 covers 200 .. 600 in world units: (400, 400) is
  // inside, and (100, 100) is outside although it is a corner in local units. The hit test builds
  // the render data itself, which the counts below rely on.
  EXPECT_TRUE(HitTestContent(o, {400, 400}));
  EXPECT_FALSE(HitTestContent(o, {100, 100}));
  EXPECT_EQ(o.fillCount, 1u);
  EXPECT_EQ(o.edgeCount, 2u) << "the two horizontal sides add no edges";
  // The colour reached the fill record: blue, green, red, alpha as 16-bit values.
  ASSERT_NE(o.fills, nullptr);
  // The low word packs green above blue, 16 bits each: 0x336699 gives 0x66 and 0x99.
  EXPECT_EQ(o.fills->color.low, (0x66u << 16) | 0x99u);
  // A further drawing call frees the render data: the next build sees it.
  list->Clear();
  EXPECT_EQ(o.edges, nullptr);
  Update();
  EXPECT_FALSE(HitTestContent(o, {400, 400}));
}

TEST_F(DrawnSprite, NoColourFillAndStrokeOnly) {
  DrawingList* list = o.Drawing();
  list->BeginFill(0xFFFFFF, 100, true);  // no colour: nothing filled
  list->LineTo(200, 0);
  list->LineTo(200, 200);
  list->EndFill();
  Update();
  ASSERT_TRUE(o.BuildRenderData(o.WorldMatrix(), false));
  EXPECT_EQ(o.edges, nullptr);
  list->Clear();
  list->LineStyle(4, 0xFF0000, 100, false);
  list->MoveTo(0, 0);
  list->LineTo(400, 0);
  Update();
  ASSERT_TRUE(o.BuildRenderData(o.WorldMatrix(), false));
  EXPECT_NE(o.edges, nullptr);
  EXPECT_TRUE(o.flags2 & DisplayObject::kGeometryDirty) << "strokes follow the matrix";
  // World (400, 0) is local (200, 0), the middle of the line.
  EXPECT_TRUE(HitTestContent(o, {400, 0}));
}

}  // namespace
}  // namespace Wisp
