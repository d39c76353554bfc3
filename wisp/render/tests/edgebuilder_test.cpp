/*
 * Checks how EdgeBuilder turns curves and lines into a linked list of edges that run downward,
 * with the original sense kept in direction. Each test adds shapes to the fixture's builder, then
 * drains it with Take and inspects the copies. The builder keeps its settings between calls, so
 * clip affects only the shapes added after it is set.
 */
#include "wisp/render/edgebuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "wisp/runtime/tests/hostfixture.h"

namespace Wisp {
namespace {

class WispEdgeBuilder : public Testing::HostFixture {
 protected:
  // Copies the edges before FreeEdges gives the list back, so the next pointers inside the copies
  // must not be followed. The vector keeps the list's order, newest shape first.
  std::vector<Edge> Take() {
    Edge* list = builder.TakeEdges();
    std::vector<Edge> out;
    for (Edge* e = list; e; e = e->next) out.push_back(*e);
    EdgeBuilder::FreeEdges(list);
    return out;
  }
  EdgeBuilder builder{nullptr, nullptr};
};

TEST_F(WispEdgeBuilder, ACurveSplitsAtItsExtremumAndWhileTallerThan256) {
  builder.fill0 = 3;
  builder.style = 7;
  builder.AddCurve({0, 0, 0, 1000, 0, 0, false});
  const std::vector<Edge> edges = Take();
  // Split at t = 0.5 (y = 500), then each half until no piece is taller than 256.
  ASSERT_GE(edges.size(), 4u);
  // Each half is 500 tall and so needs at least two pieces of 256 or less, which makes four.
  u32 down = 0, up = 0;
  s32 top = 1000, bottom = -1;
  for (const Edge& e : edges) {
    EXPECT_LT(e.y0, e.y1);
    EXPECT_LE(e.y1 - e.y0, 256);
    EXPECT_GE(e.cy, e.y0);
    EXPECT_LE(e.cy, e.y1);
    EXPECT_EQ(e.fill0, 3);
    EXPECT_EQ(e.style, 7);
    (e.direction == 1 ? down : up)++;
    top = std::min(top, e.y0);
    bottom = std::max(bottom, e.y1);
  }
    EXPECT_EQ(up, down) << "the second half ran upward";
  EXPECT_EQ(top, 0);
  EXPECT_EQ(bottom, 500);
}

TEST_F(WispEdgeBuilder, ControlPointsWithinTwoUnitsAreClampedAndFlatCurvesDropped) {
  builder.AddCurve({0, 10, 5, 9, 10, 100, false});
  builder.AddCurve({0, 50, 5, 50, 10, 50, false});
  builder.AddLine(0, 7, 100, 7);
  builder.AddLine(4, 90, 4, 10);
  const std::vector<Edge> edges = Take();
  // The flat curve and the level line leave nothing. Edge 0 is the line added last, turned to run
  // from 10 to 90 with direction 0xFF; edge 1 is the first curve, whose cy of 9 was moved to 10.
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_EQ(edges[0].direction, 0xFF);
  EXPECT_EQ(edges[0].line, 1);
  EXPECT_EQ(edges[0].y0, 10);
  EXPECT_EQ(edges[0].y1, 90);
  EXPECT_EQ(edges[1].cy, 10) << "cy one above y0 becomes y0";
}

TEST_F(WispEdgeBuilder, ClipDropsFarCurvesAndPinsFarLeftOnesToMinus32000) {
  builder.clip = true;
  builder.AddCurve({0, -20000, 10, -19000, 20, -17000, false});
  EXPECT_TRUE(Take().empty());
  builder.AddCurve({-40000, -100, -39000, 0, -38000, 100, false});
  const std::vector<Edge> edges = Take();
  ASSERT_EQ(edges.size(), 1u);
  EXPECT_EQ(edges[0].x0, -32000);
  EXPECT_EQ(edges[0].cx, -32000);
  EXPECT_EQ(edges[0].x1, -32000);
  EXPECT_EQ(edges[0].line, 1);
  EXPECT_EQ(edges[0].y0, -100);
  EXPECT_EQ(edges[0].y1, 100);
  EXPECT_EQ(edges[0].cy, 0);
  // A line far to the right reaching past 32,000 in y is cut to the limit.
  builder.AddLine(20000, -50000, 20000, 100);
  const std::vector<Edge> right = Take();
  ASSERT_EQ(right.size(), 1u);
  EXPECT_EQ(right[0].x0, 32000);
  EXPECT_EQ(right[0].y0, -32000);
}

TEST_F(WispEdgeBuilder, SplittingStopsAtDepth16WithHugeCoordinates) {
  // The y range of 4,000,000,000 does not fit in s32, so a height taken as a plain 32-bit
  // difference would overflow.
  builder.AddCurve({0, -2000000000, 0, 2000000000, 0, 1900000000, false});
  builder.clip = true;
  builder.AddCurve({-2000000000, -10, 2000000000, 0, 2000000000, 10, false});
  const std::vector<Edge> edges = Take();
  EXPECT_FALSE(edges.empty());
  EXPECT_LT(edges.size(), 70000u) << "at most 2^16 pieces per curve";
  EXPECT_EQ(builder.depth, 0u);
  for (const Edge& e : edges) EXPECT_LE(e.y0, e.y1);
}

// A clipped curve through the visible band, four billion units tall, keeps only the pieces that
// reach the band: those elsewhere go whole, at whatever depth they are found beyond it.
TEST_F(WispEdgeBuilder, AClippedTallCurveKeepsOnlyItsPiecesThatReachTheVisibleBand) {
  builder.clip = true;
  builder.AddCurve({0, -2000000000, 10, 0, 20, 2000000000, false});
  builder.AddCurve({5, -2000000000, 10, -1000000000, 20, -20000, false});  // wholly above
  const std::vector<Edge> edges = Take();
  ASSERT_FALSE(edges.empty());
  // 4,000,000,000 units over 2^16 pieces is about 61,035 each, so only the pieces beside y = 0
  // touch the band.
  EXPECT_LE(edges.size(), 4u) << "the pieces of the last split level that overlap the band";
  for (const Edge& e : edges) {
    EXPECT_LE(e.y0, EdgeBuilder::kVisibleLimit);
    EXPECT_GE(e.y1, -EdgeBuilder::kVisibleLimit);
  }
  EXPECT_EQ(builder.depth, 0u);
}

TEST_F(WispEdgeBuilder, AFailedAllocationDropsTheEdge) {
  Testing::g_Log.refuseAllocations = true;
  builder.AddLine(0, 0, 0, 10);
  Testing::g_Log.refuseAllocations = false;
  EXPECT_EQ(builder.edgesFailed, 1u);
  EXPECT_TRUE(Take().empty());
}

}  // namespace
}  // namespace Wisp
