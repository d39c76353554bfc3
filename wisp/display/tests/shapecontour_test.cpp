/*
 * Exercises ShapeContour, which gathers edges into contours per style, and QuadSegment, the
 * arithmetic on single lines and curves. Edges come either from StyleChange and LineTo calls
 * followed by Join, or from Build, which walks a character's shape records under a matrix; Emit
 * then returns a ContourBlock. Style ids count from 1, so a style sits at index id - 1, and its
 * firstContour leads through contourStarts into the flat points array. The tests share no state.
 */
#include <gtest/gtest.h>

#include <vector>

#include "wisp/core/movieclip.h"
#include "wisp/display/quadsegment.h"
#include "wisp/display/shapecontour.h"
#include "wisp/display/tests/shapetext.h"

namespace Wisp {
namespace {

TEST(WispShapeContour, JoinsEdgesIntoContoursPerStyle) {
  const struct {
    const char* what;
    bool keepDirection;
    void (*walk)(ShapeContour&);
    u32 style;
    // When 0, firstPoints and open go unchecked, since there is no contour to read.
    u16 contours;
    s32 firstPoints;
    bool open;
  } kCases[] = {
      {"square with fill 1", false,
       [](ShapeContour& s) {
         s.StyleChange({0, 0}, 0, 1, 0);
         for (Point p : {Point{100, 0}, Point{100, 100}, Point{0, 100}, Point{0, 0}}) s.LineTo(p);
       },
       1, 1, 5, false},
      {"two runs, the second reversed", false,
       [](ShapeContour& s) {
         // Both runs go from (0, 0) to (100, 100). Reversing the second chains them into one
         // closed loop of 5 points, the start counted again at the end.
         s.StyleChange({0, 0}, 0, 1, 0);
         s.LineTo({100, 0});
         s.LineTo({100, 100});
         s.StyleChange({0, 0}, 0, 1, 0);
         s.LineTo({0, 100});
         s.LineTo({100, 100});
       },
       1, 1, 5, false},
      {"two runs kept in their direction", true,
       [](ShapeContour& s) {
         // Same walk, but without reversal neither run ends where the other starts, so two open
         // contours of 3 points remain.
         s.StyleChange({0, 0}, 0, 1, 0);
         s.LineTo({100, 0});
         s.LineTo({100, 100});
         s.StyleChange({0, 0}, 0, 1, 0);
         s.LineTo({0, 100});
         s.LineTo({100, 100});
       },
       1, 2, 3, true},
      {"an edge ending at the current point", false,
       [](ShapeContour& s) {
         s.StyleChange({5, 5}, 0, 1, 0);
         s.LineTo({5, 5});
       },
       1, 0, 0, false},
      {"equal fill ids leave the line style only (fill)", false,
       [](ShapeContour& s) {
         s.StyleChange({0, 0}, 2, 2, 3);
         s.LineTo({100, 0});
       },
       2, 0, 0, false},
      {"equal fill ids leave the line style only (line)", false,
       [](ShapeContour& s) {
         s.StyleChange({0, 0}, 2, 2, 3);
         s.LineTo({100, 0});
       },
       3, 1, 2, true},
  };
  for (const auto& k : kCases) {
    ShapeContour builder;
    builder.keepDirection = k.keepDirection;
    k.walk(builder);
    builder.Join();
    const std::unique_ptr<ContourBlock> block = builder.Emit();
    ASSERT_TRUE(block) << k.what;
    // An id past the end of styles counts as having no contours, which avoids an out-of-range
    // read.
    const u16 count = k.style <= block->styles.size() ? block->styles[k.style - 1].count : 0;
    EXPECT_EQ(count, k.contours) << k.what;
    if (!count) continue;
    const ContourBlock::Style& style = block->styles[k.style - 1];
    EXPECT_EQ(block->points[block->contourStarts[style.firstContour]], k.firstPoints) << k.what;
    EXPECT_EQ((style.flags & ShapeContour::kOpenPaths) != 0, k.open) << k.what;
    EXPECT_TRUE(style.flags & ShapeContour::kStraights) << k.what;
  }
}

TEST(WispShapeContour, ASquareWalkedFromShapeRecordsClosesUnderItsMatrix) {
  // L and C take relative steps: (0, 0), (100, 0), (100, 100), a curve with control (50, 100) to
  // (0, 50), then back to (0, 0). The matrix doubles these and adds 10 to x, so the control
  // becomes (110, 200).
  const std::vector<u8> data = ShapeFromText(2, 1, "m 0 0 f1 1 l 1 L 100 0 L 0 100 C -50 0 -50 -50 L 0 -50");
  Character shape = ShapeCharacter(data);
  ShapeContour builder;
  Matrix m;
  m.SetScale(2 * kFixedOne, 2 * kFixedOne);
  m.tx = 10;
  ASSERT_TRUE(builder.Build(shape, m));
  const std::unique_ptr<ContourBlock> block = builder.Emit();
  ASSERT_TRUE(block);
  // Fill 1 has style id 1, the line id 3 (after both fills).
  ASSERT_EQ(block->styles.size(), 3u);
  for (u32 id : {1u, 3u}) {
    const ContourBlock::Style& style = block->styles[id - 1];
    ASSERT_EQ(style.count, 1u) << id;
    // Masking both flags at once requires kCurves set and kOpenPaths clear.
    EXPECT_EQ(style.flags & (ShapeContour::kOpenPaths | ShapeContour::kCurves), ShapeContour::kCurves) << id;
    // The point count comes first, then the start, then four values per edge: control x, y and end
    // x, y. The curve is the third edge, hence p[11] to p[14].
    const s32* p = &block->points[block->contourStarts[style.firstContour]];
    EXPECT_EQ(p[0], 5);
    EXPECT_EQ(p[1], 10);
    EXPECT_EQ(p[2], 0);
    EXPECT_EQ(p[1], 10) << "start moved";
    EXPECT_EQ(p[5], 210) << "first end scaled and moved";
    EXPECT_EQ(p[3], 210) << "a line's control is its end";
    EXPECT_EQ(p[11], 110) << "the curve's control point";
    EXPECT_EQ(p[12], 200);
    EXPECT_EQ(p[13], 10);
    EXPECT_EQ(p[14], 100);
  }
  // Fill 2 is never selected but keeps an empty entry, so the line's id stays 3.
  EXPECT_EQ(block->styles[1].count, 0u);
  EXPECT_EQ(block->styles[2].flags & ShapeContour::kLineStyle, ShapeContour::kLineStyle);

  // Style indices past the style arrays give no style.
  const std::vector<u8> past = ShapeFromText(1, 0, "m 0 0 f1 9 l 4 L 100 0 L 0 100 L -100 -100");
  Character pastShape = ShapeCharacter(past);
  ShapeContour none;
  ASSERT_TRUE(none.Build(pastShape, Matrix()));
  EXPECT_EQ(none.HighestId(), 0u);
  EXPECT_EQ(none.PointCount(), 0u);

  // Only plain shapes are walked; a suppressed walk records nothing.
  Character text;
  text.kind = Character::kText;
  EXPECT_FALSE(none.Build(text, Matrix()));
  EXPECT_TRUE(none.keepDirection);
  ShapeContour quiet;
  quiet.suppressed = true;
  EXPECT_TRUE(quiet.Build(shape, Matrix()));
  EXPECT_EQ(quiet.PointCount(), 0u);
}

TEST(WispShapeContour, AHostileShapeFailsAtThePointCap) {
  ShapeContour builder;
  builder.StyleChange({0, 0}, 1, 0, 0);
  // x grows at each step, so no edge is dropped for ending at the current point, and the inclusive
  // bound adds kMaxPoints + 1 edges.
  for (u32 i = 0; i <= ShapeContour::kMaxPoints; ++i) builder.LineTo({static_cast<s32>(i + 1), static_cast<s32>(i & 1)});
  EXPECT_TRUE(builder.Failed());
  EXPECT_LE(builder.PointCount(), ShapeContour::kMaxPoints);
  EXPECT_FALSE(builder.Emit());
}

TEST(WispQuadSegment, CrossingsSplitsAndOffsets) {
  const QuadSegment horizontal = QuadSegment::FromLine({0, 10}, {100, 10});
  // The ray runs toward larger x. A horizontal segment spans no rows, so it counts nothing even at
  // y = 10.
  for (s32 y : {9, 10, 11}) EXPECT_EQ(QuadSegment::CountCrossings(horizontal, {-5, y}), 0u) << y;

  // Two segments sharing (10, 10): the ray through the vertex counts it once.
  const QuadSegment down = QuadSegment::FromLine({0, 0}, {10, 10});
  const QuadSegment back = QuadSegment::FromLine({10, 10}, {0, 20});
  // A row range includes its smaller y and excludes its larger: at y = 10, down gives 0 and back
  // gives 1.
  EXPECT_EQ(QuadSegment::CountCrossings(down, {-5, 10}) + QuadSegment::CountCrossings(back, {-5, 10}), 1u);
  EXPECT_EQ(QuadSegment::CountCrossings(down, {-5, 0}) + QuadSegment::CountCrossings(back, {-5, 20}), 1u);

  // A curve bulging right: left of its box the chord decides; inside the box the halves.
  const QuadSegment bulge = QuadSegment::FromPoints({0, 0}, {200, 50}, {0, 100});
  EXPECT_EQ(QuadSegment::CountCrossings(bulge, {-1, 50}), 1u);
  // At y = 50 the curve is at x = 100, so it lies to the right of 50 but not of 150.
  EXPECT_EQ(QuadSegment::CountCrossings(bulge, {50, 50}), 1u);
  EXPECT_EQ(QuadSegment::CountCrossings(bulge, {150, 50}), 0u) << "right of the curve";
  EXPECT_EQ(QuadSegment::CountCrossings(bulge, {50, 100}), 0u) << "rows are half-open";
  // A box of diagonal at most 4 counts by rows alone.
  const QuadSegment tiny = QuadSegment::FromPoints({0, 0}, {2, 1}, {0, 2});
  // The curve only reaches x = 1, left of this point, yet it counts because x is ignored at this
  // size.
  EXPECT_EQ(QuadSegment::CountCrossings(tiny, {2, 1}), 1u);

  QuadSegment first, second;
  const QuadSegment line = QuadSegment::FromLine({0, 0}, {100, 40});
  QuadSegment::SplitHalf(line, first, second);
  EXPECT_TRUE(first.isLine && second.isLine);
  EXPECT_EQ(first.x0, 0);
  EXPECT_EQ(first.x1, 50);
  EXPECT_EQ(second.x1, 100);
  EXPECT_EQ(second.y1, 40);
  // Halfway, x is (0 + 2 * 200 + 0) / 4 = 100 and y is (0 + 2 * 50 + 100) / 4 = 50.
  QuadSegment::SplitAt(bulge, kFixedOne / 2, first, second);
  EXPECT_EQ(first.x1, 100);
  EXPECT_EQ(first.y1, 50);
  QuadSegment reversed;
  QuadSegment::Reverse(bulge, reversed);
  EXPECT_EQ(reversed.y0, 100);
  EXPECT_EQ(reversed.cx, 200);

  EXPECT_EQ(QuadSegment::Flatness(line), 0);
  EXPECT_EQ(QuadSegment::Flatness(bulge), 200);
  EXPECT_TRUE(QuadSegment::NeedsStrokeSplit(bulge));
  EXPECT_FALSE(QuadSegment::NeedsStrokeSplit(QuadSegment::FromPoints({0, 0}, {50, 2}, {100, 0})));
  const Rect box = QuadSegment::GetBounds(bulge);
  // The box takes in the control point, although the curve itself reaches only x = 100.
  EXPECT_EQ(box.xmax, 200);
  EXPECT_EQ(QuadSegment::GetBounds(line).ymax, 40);

  // Offsetting a short segment far away: |B - A| << 16 needs 64 bits.
  QuadSegment offset;
  // 100000 << 16 is 6553600000, beyond 32 bits. The two points become the new ends, and the result
  // is no longer flagged as a line.
  QuadSegment::Offset(QuadSegment::FromLine({0, 0}, {10, 0}), {0, 0}, {100000, 0}, offset);
  EXPECT_FALSE(offset.isLine);
  EXPECT_EQ(offset.cx, 50000);
  EXPECT_EQ(offset.x1, 100000);
}

}  // namespace
}  // namespace Wisp
