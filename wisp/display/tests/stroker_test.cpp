// The stroker at subpixel factor 4: hairline snapping, joins, caps and dots as outline edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/display/quadsegment.h"
#include "wisp/display/tests/shapetext.h"
#include "wisp/render/edgebuilder.h"
#include "wisp/runtime/tests/hostfixture.h"

namespace Wisp {
namespace {

class Stroker : public Testing::HostFixture {
 protected:
  struct Outline {
    u32 lines = 0, curves = 0;
    std::vector<s32> verticalX;  // x of the straight vertical edges
  };

  // Strokes the path (closed when it ends where it began) and reads the edges back.
  Outline Stroke(const std::vector<Point>& path, s32 width) {
    EdgeBuilder builder(nullptr, nullptr);
    builder.subpixel = 4;
    builder.minimumWidth = 4;
    builder.BeginStroke(width, 7);
    if (path.size() == 1) builder.StrokeSegment(QuadSegment::FromLine(path[0], path[0]));
    for (size_t i = 0; i + 1 < path.size(); ++i) builder.StrokeSegment(QuadSegment::FromLine(path[i], path[i + 1]));
    builder.EndStroke();
    return Read(builder);
  }
  Outline Read(EdgeBuilder& builder) {
    Outline o;
    Edge* edges = builder.TakeEdges();
    for (const Edge* e = edges; e; e = e->next) {
      EXPECT_EQ(e->kind, 2) << "strokes fill by non-zero winding";
      EXPECT_EQ(e->fill0, 7);
      if (e->line) {
        ++o.lines;
        if (e->x0 == e->x1) o.verticalX.push_back(e->x0);
      } else {
        ++o.curves;
      }
    }
    std::sort(o.verticalX.begin(), o.verticalX.end());
    EdgeBuilder::FreeEdges(edges);
    return o;
  }
};

TEST_F(Stroker, HairlinesSnapJoinsAndCaps) {
  struct Case {
    const char* what;
    std::vector<Point> path;
    s32 width;
    s32 left, right;  // outer x of the stroke's straight vertical sides (0, 0: not checked)
    u32 curves;
  };
  const Case cases[] = {
      // A cap 4 units across is short enough to close straight.
      {"1-pixel vertical line at 13 moves to the pixel centre 14", {{13, 0}, {13, 40}}, 4, 12, 16, 0},
      {"2-pixel line at 13 moves to the pixel edge 12", {{13, 0}, {13, 40}}, 8, 8, 16, 8},
      {"3-pixel line at 13 moves to 14", {{13, 0}, {13, 40}}, 12, 8, 20, 8},
      {"a line exactly 12 units long stays", {{13, 0}, {13, 12}}, 4, 11, 15, 0},
      {"a diagonal line is not snapped", {{13, 0}, {53, 40}}, 12, 0, 0, 8},
      {"closed square: four arc joins of two pieces, no caps", {{0, 0}, {40, 0}, {40, 40}, {0, 40}, {0, 0}}, 8, -4, 44, 8},
      {"open corner: one arc join and two caps", {{0, 0}, {40, 0}, {40, 40}}, 8, 0, 0, 10},
      {"collinear segments join straight", {{13, 0}, {13, 40}, {13, 80}}, 8, 8, 16, 8},
      {"a point of width 8 is a circle of eight arcs", {{100, 100}}, 8, 0, 0, 8},
  };
  for (const Case& c : cases) {
    const Outline o = Stroke(c.path, c.width);
    EXPECT_EQ(o.curves, c.curves) << c.what;
    if (c.left || c.right) {
      ASSERT_FALSE(o.verticalX.empty()) << c.what;
      EXPECT_EQ(o.verticalX.front(), c.left) << c.what;
      EXPECT_EQ(o.verticalX.back(), c.right) << c.what;
    }
  }
}

TEST_F(Stroker, JoinsBridgeFlatAndReflexTurnsStraight) {
  EdgeBuilder builder(nullptr, nullptr);
  builder.BeginStroke(8, 7);
  // Same direction from the centre: no turn.
  builder.AddRoundJoin({0, 10}, {0, 20}, {0, 0});
  Outline o = Read(builder);
  EXPECT_EQ(o.lines, 1u);
  EXPECT_EQ(o.curves, 0u);
  // From 0 to 90 degrees the sweep towards smaller angles is 270: bridged.
  builder.AddRoundJoin({4, 0}, {0, 4}, {0, 0});
  o = Read(builder);
  EXPECT_EQ(o.lines, 1u);
  EXPECT_EQ(o.curves, 0u);
  // The other way round it is a quarter turn: two arcs.
  builder.AddRoundJoin({0, 4}, {4, 0}, {0, 0});
  o = Read(builder);
  EXPECT_EQ(o.curves, 2u);
  // Points closer than 5 units are joined straight whatever the angle.
  builder.AddRoundJoin({0, 2}, {2, 0}, {0, 0});
  o = Read(builder);
  EXPECT_EQ(o.lines, 1u);
}

TEST_F(Stroker, ThinStrokesAreBandsWithFlatEnds) {
  // Width 2 (half a pixel at S = 4) is a band from x - 1 to x + 1 on a vertical line.
  EdgeBuilder builder(nullptr, nullptr);
  builder.subpixel = 1;
  builder.BeginStroke(2, 7);
  builder.StrokeSegment(QuadSegment::FromLine({10, 0}, {10, 30}));
  builder.EndStroke();
  Outline o = Read(builder);
  EXPECT_EQ(o.curves, 0u);
  EXPECT_EQ(o.verticalX, (std::vector<s32>{9, 11}));
  // A single point of width 3: a square of two vertical edges.
  builder.BeginStroke(3, 7);
  builder.StrokeSegment(QuadSegment::FromLine({10, 10}, {10, 10}));
  builder.EndStroke();
  o = Read(builder);
  EXPECT_EQ(o.verticalX, (std::vector<s32>{9, 12}));
  // The minimum width raises a zero width to one pixel.
  builder.minimumWidth = 4;
  builder.BeginStroke(0, 7);
  builder.StrokeSegment(QuadSegment::FromLine({10, 0}, {10, 30}));
  builder.EndStroke();
  o = Read(builder);
  EXPECT_EQ(o.verticalX, (std::vector<s32>{8, 12}));
}

TEST_F(Stroker, RenderDataStrokesTheLineStyles) {
  // A filled square with a 20-twip line style: the fill's two vertical sides, and the
  // stroke's outline (non-zero winding, the line style's id) with round corners.
  const std::vector<u8> data = ShapeFromText(1, 1, "m 0 0 f1 1 l 1 L 100 0 L 0 100 L -100 0 L 0 -100");
  Character shape = ShapeCharacter(data);
  DisplayObject o;
  o.Init(nullptr);
  o.character = &shape;
  ASSERT_TRUE(o.BuildRenderData(Matrix(), false));
  u32 fillEdges = 0, strokeLines = 0, strokeCurves = 0;
  u16 fillId = 0, strokeId = 0;
  for (const Edge* e = o.edges; e; e = e->next) {
    if (e->kind == 2) {
      strokeId = e->fill0;
      ++(e->line ? strokeLines : strokeCurves);
    } else {
      fillId = e->fill0;
      ++fillEdges;
    }
  }
  EXPECT_EQ(fillEdges, 2u);
  EXPECT_NE(strokeId, fillId);
  EXPECT_EQ(strokeCurves, 8u) << "four corners of two arcs each";
  EXPECT_GE(strokeLines, 4u);
  Rect bounds;
  o.GetEdgeBounds(bounds);
  EXPECT_EQ(bounds.xmin, -10) << "half the width outside";
  EXPECT_EQ(bounds.xmax, 110);
  o.FreeRenderData();
}

}  // namespace
}  // namespace Wisp
