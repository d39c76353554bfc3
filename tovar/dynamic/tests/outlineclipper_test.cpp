// The outline clipper on the two unit squares of a 2 x 1 grid: snapping outline vertices
// onto polygon vertices and edges, crossings shared by the polygons on both sides of an
// edge, crossings of split edges, and outline edges running along polygon edges.
#include "tovar/dynamic/outlineclipper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tovar/dynamic/tests/handlerfixture.h"
#include "tovar/mesh/vertexpool.h"

namespace outlineclippertest {

using namespace Tovar;
using dynamichandlertest::P;

// Grid vertices: 0 (0,0), 1 (1,0), 2 (2,0), 3 (0,1), 4 (1,1), 5 (2,1). Polygon A is the
// left square {0, 1, 4, 3}, B the right one {1, 2, 5, 4}; they share the edge 1-4.
struct Clipper : dynamichandlertest::Handler {
  void SetUp() override {
    Handler::SetUp();
    mesh = Grid(1, 2, 1);
    handler = mesh->GetDynamicHandler();
    // Both corner lists run counter-clockwise, so the shared edge is walked from 1 to 4 in A and
    // from 4 to 1 in B.
    for (s32 v : {0, 1, 4, 3}) Add(0, v);
    for (s32 v : {1, 2, 5, 4}) Add(1, v);
  }
  void TearDown() override {
    for (u32 k = 0; k < 2; ++k) {
      points[k].ClearAndFree();
      indices[k].ClearAndFree();
    }
    outlinePoints.ClearAndFree();
    outline.ClearAndFree();
    result.ClearAndFree();
    outside.ClearAndFree();
    Handler::TearDown();
  }
  // Pushes to both arrays together, because the position at an index must belong to the vertex
  // number at the same index.
  void Add(u32 polygon, s32 v) {
    points[polygon].PushBack(mesh->GetVertex(v));
    indices[polygon].PushBack(v);
  }
  // The outline as new patch vertices at the points.
  void Outline(std::initializer_list<Vector4> corners) {
    for (const Vector4& c : corners) {
      outline.PushBack(handler->AddPatchVertex(c));
      outlinePoints.PushBack(c);
    }
  }
  // Passes the member arrays themselves, so the tests read the clipped polygons, outline, result
  // and outside list from the fixture afterwards.
  s32 Clip() {
    Array<Vector4>* p[2] = {&points[0], &points[1]};
    Array<s32>* i[2] = {&indices[0], &indices[1]};
    return handler->GetOutlineClipper().Clip(p, i, 2, outlinePoints, outline, result, outside);
  }
  static std::vector<s32> List(const Array<s32>& a) { return std::vector<s32>(a.begin(), a.end()); }
  static u32 Occurrences(const Array<s32>& a, s32 v) { return static_cast<u32>(std::count(a.begin(), a.end(), v)); }
  // Whether the polygon holds v between a and b (either order).
  bool Between(u32 polygon, s32 v, s32 a, s32 b) const {
    const Array<s32>& p = indices[polygon];
    const u32 n = p.Count();
    for (u32 i = 0; i < n; ++i)
      if (p[i] == v) {
        // Neighbours wrap around the ends of the list; adding n before subtracting 1 keeps the
        // unsigned index from underflowing at i = 0. The first occurrence of v decides the answer.
        const s32 before = p[(i + n - 1) % n], after = p[(i + 1) % n];
        return (before == a && after == b) || (before == b && after == a);
      }
    return false;
  }

  NavMesh* mesh = nullptr;
  NavMeshDynamicHandler* handler = nullptr;
  Array<Vector4> points[2];
  Array<s32> indices[2];
  Array<Vector4> outlinePoints;
  Array<s32> outline;
  Array<s32> result;
  Array<s32> outside;
};

TEST_F(Clipper, AnOutlineVertexTakesAPolygonVertexWithinThreeTenthsOfATenth) {
  // Above vertex 4, off every edge's inside: 0.09 takes it, 0.1 does not.
  for (const f32 gap : {0.09f, 0.1f}) {
    // The outside list is deliberately not emptied here: it gathers one vertex per round for the
    // count after the loop.
    outline.Resize(0);
    outlinePoints.Resize(0);
    result.Resize(0);
    // The other two corners lie at y 3, so no outline edge comes down to the squares and only
    // snapping can change anything.
    Outline({P(1.0f, 1.0f + gap), P(1.5f, 3.0f), P(0.5f, 3.0f)});
    // Read before the clip, which may overwrite this entry with 4.
    const s32 own = outline[0];
    outside.PushBack(own);
    ASSERT_EQ(Clip(), 1) << gap;
    EXPECT_EQ(outline[0], gap < 0.095f ? 4 : own) << gap;
    EXPECT_EQ(outline.Count(), 3u);
    EXPECT_TRUE(result.Count() == 0) << "no crossing";
    EXPECT_EQ(List(indices[0]), (std::vector<s32>{0, 1, 4, 3}));
    EXPECT_FLOAT_EQ(outlinePoints[0].y, gap < 0.095f ? 1.0f : 1.0f + gap);
  }
  EXPECT_EQ(outside.Count(), 2u) << "neither own vertex entered a polygon";
}

TEST_F(Clipper, AVertexBesideAnEdgeMovesOntoItAndIntoBothPolygons) {
  // The first corner is 0.005 to the right of the edge 1-4; the other two are 0.2 away from B's
  // nearest sides, so they stay put and no edge crosses anything.
  Outline({P(1.005f, 0.5f), P(1.8f, 0.2f), P(1.8f, 0.8f)});
  const s32 v = outline[0];
  outside.PushBack(v);
  outside.PushBack(outline[1]);
  ASSERT_EQ(Clip(), 1);
  EXPECT_EQ(outline[0], v) << "the vertex itself moved";
  EXPECT_FLOAT_EQ(mesh->GetVertex(v).x, 1.0f);
  EXPECT_FLOAT_EQ(mesh->GetVertex(v).y, 0.5f);
  EXPECT_FLOAT_EQ(outlinePoints[0].x, 1.0f);
  EXPECT_TRUE(Between(0, v, 1, 4));
  EXPECT_TRUE(Between(1, v, 1, 4));
  // With both Between checks passed, a sum of 2 means exactly one entry in each polygon.
  EXPECT_EQ(Occurrences(indices[0], v) + Occurrences(indices[1], v), 2u);
  EXPECT_EQ(points[0].Count(), indices[0].Count());
  EXPECT_FALSE(outside.Find(v)) << "it now lies in a polygon";
  EXPECT_TRUE(outside.Find(outline[1]));
}

TEST_F(Clipper, ACrossingOfASharedEdgeIsOneVertexInBothPolygonsAndOnceInTheOutline) {
  // Across the edge 1-4 and back: two crossings.
  Outline({P(0.5f, 0.4f), P(1.5f, 0.4f), P(1.5f, 0.6f)});
  ASSERT_EQ(Clip(), 1);
  ASSERT_EQ(result.Count(), 2u);
  ASSERT_EQ(outline.Count(), 5u);
  const s32 low = result[0], high = result[1];  // at y 0.4 going right, 0.5 coming back
  // Each crossing follows the start of the edge it cuts. The second lies on the closing edge from
  // the last corner back to the first, so it ends the list.
  EXPECT_EQ(List(outline), (std::vector<s32>{outline[0], low, outline[2], outline[3], high}));
  // The same two vertices appear in opposite orders, since A walks the shared edge upwards and B
  // walks it downwards.
  EXPECT_EQ(List(indices[0]), (std::vector<s32>{0, 1, low, high, 4, 3}));
  EXPECT_EQ(List(indices[1]), (std::vector<s32>{1, 2, 5, 4, high, low}));
  for (s32 x : {low, high}) EXPECT_FLOAT_EQ(mesh->GetVertex(x).x, 1.0f);
  EXPECT_FLOAT_EQ(mesh->GetVertex(high).y, 0.5f);
  EXPECT_FLOAT_EQ(mesh->GetVertex(result[0]).y, 0.4f);
  EXPECT_EQ(handler->GetPatchVertices().Count(), 5u) << "three corners and two crossings";
  for (u32 i = 0; i < outline.Count(); ++i) EXPECT_FLOAT_EQ(outlinePoints[i].x, mesh->GetVertex(outline[i]).x);
}

TEST_F(Clipper, AFailedClipWritesNoList) {
  // Without the handler no crossing vertex can be made.
  handler->GetOutlineClipper().SetHandler(nullptr);
  Outline({P(0.5f, 0.4f), P(1.5f, 0.4f), P(1.5f, 0.6f)});
  // A copy, because the clip works on the outline in place and a comparison with the array itself
  // would prove nothing.
  const std::vector<s32> before = List(outline);
  outside.PushBack(outline[0]);
  EXPECT_EQ(Clip(), -1);
  EXPECT_EQ(List(outline), before);
  EXPECT_EQ(List(indices[0]), (std::vector<s32>{0, 1, 4, 3}));
  EXPECT_EQ(List(indices[1]), (std::vector<s32>{1, 2, 5, 4}));
  EXPECT_EQ(result.Count(), 0u);
  EXPECT_EQ(outside.Count(), 1u);
  handler->GetOutlineClipper().SetHandler(handler);
  // The failed call left the lists as they were, so the same input can be clipped again without
  // rebuilding it.
  EXPECT_EQ(Clip(), 1) << "the next clip starts afresh";
  EXPECT_EQ(result.Count(), 2u);
}

TEST_F(Clipper, CrossingsOfASplitEdgeAreRecordedAndReusedWhenTheRegionOverlaps) {
  // Crosses the edge 1-4 at (1, 0.5), then the top edges of B and A.
  for (const u8 overlap : {0, 1}) {
    outline.Resize(0);
    outlinePoints.Resize(0);
    result.Resize(0);
    handler->GetSplitEdges().Resize(0);
    for (u32 k = 0; k < 2; ++k) {
      points[k].Resize(0);
      indices[k].Resize(0);
    }
    // The previous round inserted crossings into the polygons, so each round needs fresh squares.
    for (s32 v : {0, 1, 4, 3}) Add(0, v);
    for (s32 v : {1, 2, 5, 4}) Add(1, v);
    SplitEdge split;
    split.a = 4;
    split.b = 1;
    split.overlap = overlap;
    // Made in both rounds, at exactly the point where the outline crosses the edge. Without
    // overlap the clipper must still make a vertex of its own there, which the EXPECT_NE below
    // checks.
    const s32 recorded = handler->AddPatchVertex(P(1.0f, 0.5f));
    if (overlap) split.slots[0] = {1, 4, recorded};
    handler->GetSplitEdges().PushBack(split);
    Outline({P(0.5f, 0.5f), P(1.5f, 0.5f), P(1.5f, 1.5f), P(0.5f, 1.5f)});
    // The cast prints the flag as a number; a u8 would be streamed as a character.
    ASSERT_EQ(Clip(), 1) << int(overlap);
    // The crossings are (1, 0.5), (1.5, 1) and (0.5, 1). A reused vertex is counted in the result
    // like a new one, and with the four corners the outline has seven entries.
    ASSERT_EQ(result.Count(), 3u);
    ASSERT_EQ(outline.Count(), 7u);
    const SplitEdge& after = handler->GetSplitEdges()[0];
    const s32 onSplit = outline[1];
    EXPECT_TRUE(Between(0, onSplit, 1, 4));
    EXPECT_TRUE(Between(1, onSplit, 1, 4));
    if (overlap) {
      EXPECT_EQ(onSplit, recorded);
      // Reusing the recorded crossing must not take up a second slot.
      EXPECT_EQ(after.slots[1].crossing, -1);
    } else {
      EXPECT_NE(onSplit, recorded);
      EXPECT_EQ(after.slots[0].crossing, onSplit);
      // The slot runs from 1 to 4 although the split edge was given as 4 to 1.
      EXPECT_EQ(after.slots[0].start, 1);
      EXPECT_EQ(after.slots[0].end, 4);
    }
    EXPECT_EQ(Occurrences(outline, onSplit), 1u);
  }
}

TEST_F(Clipper, AnOutlineEdgeAlongAPolygonEdgeSharesItsVertices) {
  // From vertex 1 nearly along the edge 1-4 (within about 1.3 and 2.2 degrees): ending
  // short of 4 the far corner moves onto the edge; ending past it, 4 joins the outline.
  struct Case {
    Vector4 far;
    bool past;
  };
  // The first far corner is about 0.102 from vertex 4, just too far to take that vertex, and 0.02
  // from the edge, so it moves onto the edge instead.
  for (const Case& c : {Case{P(1.02f, 0.9f), false}, Case{P(1.05f, 1.3f), true}}) {
    outline.Resize(0);
    outlinePoints.Resize(0);
    for (u32 k = 0; k < 2; ++k) {
      points[k].Resize(0);
      indices[k].Resize(0);
    }
    for (s32 v : {0, 1, 4, 3}) Add(0, v);
    for (s32 v : {1, 2, 5, 4}) Add(1, v);
    Outline({P(1.0f, 0.0f), c.far, P(1.5f, 0.5f)});
    // Kept by number, since in the second case vertex 4 is inserted before it and it moves from
    // index 1 to 2.
    const s32 far = outline[1];
    ASSERT_EQ(Clip(), 1);
    ASSERT_GE(outline.Count(), 3u);
    EXPECT_EQ(outline[0], 1) << "the first corner took vertex 1";
    if (c.past) {
      // The edge from (1.05, 1.3) to (1.5, 0.5) comes down through y 1 at about x 1.22, between
      // vertices 4 and 5.
      ASSERT_EQ(outline.Count(), 5u) << "and a crossing of the top edge of B";
      EXPECT_EQ(List(outline), (std::vector<s32>{1, 4, far, outline[3], outline[4]}));
      // A gains nothing, as the outline meets it just at 1 and 4, which it already holds.
      EXPECT_EQ(List(indices[0]), (std::vector<s32>{0, 1, 4, 3}));
    } else {
      EXPECT_EQ(List(outline), (std::vector<s32>{1, far, outline[2]}));
      EXPECT_FLOAT_EQ(mesh->GetVertex(far).x, 1.0f);
      EXPECT_FLOAT_EQ(mesh->GetVertex(far).y, 0.9f);
      EXPECT_TRUE(Between(0, far, 1, 4));
      EXPECT_TRUE(Between(1, far, 1, 4));
    }
  }
}

}  // namespace outlineclippertest
