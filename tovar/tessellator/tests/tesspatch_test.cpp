// The patch drivers: batches, orientation, triangle codes, appended records and the
// vertices the crossing callback puts into the mesh's pool.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "tovar/containers/array.h"
#include "tovar/mesh/vertexpool.h"
#include "tovar/navmeshbuilder.h"
#include "tovar/tessellator/tessellator.h"
#include "tovar/tovar.h"

namespace {

using namespace Tovar;

// points[i] and indices[i] describe the same vertex, so the two arrays must keep the same order;
// the patch driver may reverse both in place.
struct Contour {
  Array<Vector4> points;
  Array<s32> indices;
};

struct TessPatch : ::testing::Test {
  void SetUp() override {
    Initialize(0, 0, 0, nullptr, 0, 0);
    // The mesh is there for its vertex pool; its one triangle lies near (100, 100), away from the
    // shapes the tests use.
    NavMeshBuilder builder;
    builder.AddVertex({100.0f, 100.0f, 0.0f, 0.0f});
    builder.AddVertex({101.0f, 100.0f, 0.0f, 0.0f});
    builder.AddVertex({100.0f, 101.0f, 0.0f, 0.0f});
    builder.AddTriangle(0, 1, 2);
    mesh.reset(builder.Build(1));
    ASSERT_NE(mesh, nullptr);
    pool = mesh->GetVertexPool();
    tess = Tessellator::Create();
    ASSERT_NE(tess, nullptr);
  }
  void TearDown() override {
    Tessellator::Destroy(tess);
    for (Contour* c : polygons) delete c;
    // Members are destroyed only after TearDown, so the mesh is dropped by hand while the library
    // is still initialised.
    mesh.reset();
    Shutdown();
  }

  // A contour of pool vertices (unused, fixed as mesh vertices are).
  Contour* Make(const std::vector<Vector4>& points) {
    // The caller owns the result: AddPolygon leaves it to TearDown, and the tests hold their
    // outlines in a unique_ptr.
    auto* c = new Contour;
    for (const Vector4& p : points) {
      c->points.PushBack(p);
      c->indices.PushBack(static_cast<s32>(pool->AddVertex(p, 0, true)));
    }
    return c;
  }
  // An axis-aligned rectangle, counter-clockwise unless clockwise is asked for.
  static std::vector<Vector4> Box(f32 x0, f32 y0, f32 x1, f32 y1, bool clockwise = false) {
    std::vector<Vector4> p = {{x0, y0, 0, 0}, {x1, y0, 0, 0}, {x1, y1, 0, 0}, {x0, y1, 0, 0}};
    // Swapping corners 1 and 3 turns the ring round and leaves the lowest corner at 0 and the
    // highest at 2, which Inside relies on.
    if (clockwise) std::swap(p[1], p[3]);
    return p;
  }
  void AddPolygon(const std::vector<Vector4>& points) { polygons.push_back(Make(points)); }
  // Polygons go in in the order they were added, which sets their numbers in the codes. Results
  // are appended, and the contours themselves may come back reversed.
  bool Patch(Contour& outline) {
    std::vector<Array<Vector4>*> points;
    std::vector<Array<s32>*> indices;
    for (Contour* c : polygons) {
      points.push_back(&c->points);
      indices.push_back(&c->indices);
    }
    return tess->TessellatePatch(points.data(), indices.data(), static_cast<u32>(polygons.size()), outline.points,
                                 outline.indices, triangles, neighbours, mesh.get());
  }

  // A triangle takes four entries, three pool indices and its code, beside three entries in
  // neighbours.
  u32 Count() const { return triangles.Count() / 4; }
  const Vector4& P(u32 t, u32 k) const { return (*pool)[static_cast<u32>(triangles[4 * t + k])].position; }
  f32 Area(u32 t) const {
    const Vector4 &a = P(t, 0), &b = P(t, 1), &c = P(t, 2);
    return ((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) / 2.0f;
  }
  Vector4 Centroid(u32 t) const {
    return {(P(t, 0).x + P(t, 1).x + P(t, 2).x) / 3.0f, (P(t, 0).y + P(t, 1).y + P(t, 2).y) / 3.0f, 0, 0};
  }
  // No triangle turns clockwise (collinear corners may give flat ones), and every neighbour entry names a triangle
  // of the range that shares that edge (reversed) and names this one back.
  void ExpectConsistent(u32 from, u32 to) const {
    for (u32 t = from; t < to; ++t) {
      EXPECT_GE(Area(t), 0.0f) << t;
      for (u32 k = 0; k < 3; ++k) {
        // Entry k is for the edge from corner k to corner k + 1, wrapping round: for t = 5, k = 2
        // it is neighbours[17], and the edge runs from triangles[22] to triangles[20]. A negative
        // entry means no neighbour.
        const s32 n = neighbours[3 * t + k];
        if (n < 0) continue;
        // Checked before n is used as an index; it also fails a link that leaves its own batch or
        // call.
        ASSERT_GE(static_cast<u32>(n), from);
        ASSERT_LT(static_cast<u32>(n), to);
        const s32 a = triangles[4 * t + k], b = triangles[4 * t + (k + 1) % 3];
        bool found = false;
        for (u32 m = 0; m < 3; ++m) {
          if (neighbours[3 * n + m] != static_cast<s32>(t)) continue;
          found = true;
          EXPECT_EQ(triangles[4 * n + m], b);
          EXPECT_EQ(triangles[4 * n + (m + 1) % 3], a);
        }
        EXPECT_TRUE(found) << t << " " << k;
      }
    }
  }

  std::unique_ptr<NavMesh> mesh;
  VertexPool* pool = nullptr;
  Tessellator* tess = nullptr;
  std::vector<Contour*> polygons;
  Array<s32> triangles;
  Array<s32> neighbours;
};

bool Inside(const std::vector<Vector4>& box, const Vector4& p) {
  return p.x > box[0].x && p.x < box[2].x && p.y > box[0].y && p.y < box[2].y;
}

TEST_F(TessPatch, WithoutPolygonsNothingIsAppendedAndTheOutlineIsLeft) {
  std::unique_ptr<Contour> outline(Make(Box(0, 0, 4, 4)));
  EXPECT_TRUE(Patch(*outline));
  EXPECT_EQ(0u, triangles.Count());
  EXPECT_EQ(0u, neighbours.Count());
  EXPECT_EQ(0.0f, outline->points[1].y);  // still counter-clockwise
  Contour empty;
  EXPECT_TRUE(Patch(empty));
}

TEST_F(TessPatch, ACounterClockwiseOutlineComesBackReversedAndTheTrianglesCoverTheUnion) {
  std::unique_ptr<Contour> outline(Make(Box(2, 2, 6, 6)));
  // Copied first because the driver reverses the outline's own arrays.
  const std::vector<s32> given(outline->indices.begin(), outline->indices.end());
  AddPolygon(Box(0, 0, 4, 4));
  ASSERT_TRUE(Patch(*outline));
  for (u32 i = 0; i < 4; ++i) {
    EXPECT_EQ(given[3 - i], outline->indices[i]);
    EXPECT_EQ((*pool)[static_cast<u32>(given[3 - i])].position.x, outline->points[i].x);
  }
  // The polygon came clockwise after its turn too.
  EXPECT_GT(0.0f, PolygonNormal(polygons[0]->points).z);
  f32 area = 0.0f;
  for (u32 t = 0; t < Count(); ++t) area += Area(t);
  EXPECT_NEAR(16.0f + 16.0f - 4.0f, area, 1e-4f);
  ExpectConsistent(0, Count());
}

TEST_F(TessPatch, CodesNameTheLastPolygonHoldingTheTriangleAndWhetherTheOutlineDoes) {
  // Polygon 3 holds polygon 7; the others lie apart. The outline cuts through both.
  const std::vector<Vector4> boxes[8] = {Box(20, 0, 21, 1), Box(22, 0, 23, 1), Box(24, 0, 25, 1), Box(0, 0, 10, 10),
                                         Box(26, 0, 27, 1), Box(28, 0, 29, 1), Box(30, 0, 31, 1), Box(2, 2, 6, 6)};
  for (const auto& b : boxes) AddPolygon(b);
  const std::vector<Vector4> outlineBox = Box(4, -2, 8, 4);
  std::unique_ptr<Contour> outline(Make(outlineBox));
  ASSERT_TRUE(Patch(*outline));
  u32 seen[2][9] = {};
  for (u32 t = 0; t < Count(); ++t) {
    if (Area(t) < 1e-6f) continue;  // a flat triangle's centroid lies on an edge
    const Vector4 c = Centroid(t);
    // The last match wins, so inside polygon 7 p is 8 rather than 4, and the code is 8 * 2 = 16,
    // or 17 inside the outline.
    u32 p = 0;
    for (u32 i = 0; i < 8; ++i)
      if (Inside(boxes[i], c)) p = i + 1;
    const u32 inside = Inside(outlineBox, c) ? 1 : 0;
    EXPECT_EQ(static_cast<s32>((p << 1) | inside), triangles[4 * t + 3]) << c.x << " " << c.y;
    seen[inside][p]++;
  }
  // These make sure the loop met the cases at all, since it would also pass with no triangles.
  EXPECT_GT(seen[1][8], 0u);  // code 17
  EXPECT_GT(seen[0][8], 0u);  // code 16
  EXPECT_GT(seen[0][4], 0u);
  EXPECT_GT(seen[1][0], 0u);  // the outline below the polygons
  ExpectConsistent(0, Count());
}

TEST_F(TessPatch, ThirtyOnePolygonsRunTwoBatchesEachWithTheOutline) {
  // Unit squares 2 apart that touch neither each other nor the outline, so each gives two
  // triangles. The outline goes with up to 30 polygons, 31 contours, which is as many as a state
  // takes in mask mode.
  for (u32 i = 0; i < 31; ++i) AddPolygon(Box(2.0f * static_cast<f32>(i), 0, 2.0f * static_cast<f32>(i) + 1, 1));
  // The last polygon given counter-clockwise, the others clockwise.
  for (u32 i = 0; i < 30; ++i) ReversePointsAndIndices(polygons[i]->points, polygons[i]->indices);
  std::unique_ptr<Contour> outline(Make(Box(-1, 2, 70, 3, true)));
  ASSERT_TRUE(Patch(*outline));
  EXPECT_GT(0.0f, PolygonNormal(polygons[30]->points).z);
  // The first batch's triangles come first (two per rectangle: the outline and 30
  // polygons); the second holds the outline and polygon 30.
  const u32 split = 62;
  // 31 contours of two triangles make 62, then 2 for the outline again and 2 for polygon 30: 66 in
  // all.
  ASSERT_EQ(split + 4, Count());
  f32 outlineArea[2] = {};
  for (u32 t = 0; t < Count(); ++t) {
    const s32 code = triangles[4 * t + 3];
    const u32 batch = t < split ? 0 : 1;
    // The outline is tessellated in each batch, so a caller gets its area of 71 * 1 once per
    // batch, not once per call.
    if (code == 1) outlineArea[batch] += Area(t);
    if (batch == 0)
      EXPECT_TRUE(code == 1 || (code >= 2 && code <= 60)) << code;
    else
      EXPECT_TRUE(code == 1 || code == 62) << code;
  }
  // Polygon numbers carry on over the batches: the first has codes 2 to 60, and polygon 30 gets 2
  // * 31 = 62.
  for (s32 p = 1; p <= 30; ++p) {
    bool found = false;
    for (u32 t = 0; t < split; ++t) found |= triangles[4 * t + 3] == 2 * p;
    EXPECT_TRUE(found) << p;
  }
  EXPECT_NEAR(71.0f, outlineArea[0], 1e-3f);
  EXPECT_NEAR(71.0f, outlineArea[1], 1e-3f);
  ExpectConsistent(0, split);
  ExpectConsistent(split, Count());
}

TEST_F(TessPatch, ATriangleWithAVeryShortSideCountsAsCounterClockwise) {
  struct Case {
    f32 side;
    f32 z;
  };
  // The clockwise triangle (0, 0), (0, side), (1, 0): normal z = -side.
  for (const Case& c : {Case{0.03f, 1.0f}, Case{0.0317f, -0.0317f}, Case{0.0f, 1.0f}}) {
    // With side 0.03 the normal is replaced by (0, 0, 1) although the corners run clockwise; at
    // 0.0317 the measured value comes back. The changeover lies between the two.
    Array<Vector4> t;
    t.PushBack({0, 0, 0, 0});
    t.PushBack({0, c.side, 0, 0});
    t.PushBack({1, 0, 0, 0});
    const Vector4 n = PolygonNormal(t);
    EXPECT_NEAR(c.z, n.z, 1e-6f) << c.side;
    if (c.z == 1.0f) {
      EXPECT_EQ(0.0f, n.x);
      EXPECT_EQ(0.0f, n.y);
    }
  }
  // A short triangle given clockwise is reversed all the same.
  AddPolygon({{0, 0, 0, 0}, {0, 0.02f, 0, 0}, {1, 0, 0, 0}});
  const s32 second = polygons[0]->indices[1];
  std::unique_ptr<Contour> outline(Make(Box(5, 5, 6, 6, true)));
  ASSERT_TRUE(Patch(*outline));
  EXPECT_EQ(second, polygons[0]->indices[1]);  // the middle stays, the ends swap
  EXPECT_EQ(0.02f, polygons[0]->points[1].y);
  // Corners left as given would start with x = 0; 1 here shows that the ends were swapped.
  EXPECT_EQ(1.0f, polygons[0]->points[0].x);
  // Fewer than three points: no area.
  Array<Vector4> two;
  two.PushBack({1, 2, 3, 0});
  two.PushBack({4, 5, 6, 0});
  EXPECT_EQ(0.0f, PolygonNormal(two).z);
  // A square of side 2, counter-clockwise: twice its area.
  Array<Vector4> square;
  for (const Vector4& p : Box(0, 0, 2, 2)) square.PushBack(p);
  EXPECT_EQ(8.0f, PolygonNormal(square).z);
}

TEST_F(TessPatch, ASingleContourGivesCodeOneAndASecondCallIsNumberedAfterTheFirst) {
  std::unique_ptr<Contour> a(Make(Box(0, 0, 4, 4, true)));
  // Five corners running clockwise, which make 5 - 2 = 3 triangles.
  std::unique_ptr<Contour> b(Make({{10, 0, 0, 0}, {10, 4, 0, 0}, {13, 5, 0, 0}, {16, 4, 0, 0}, {16, 0, 0, 0}}));
  ASSERT_TRUE(tess->TessellateContour(a->points, a->indices, triangles, neighbours, mesh.get()));
  const u32 first = Count();
  EXPECT_EQ(2u, first);
  ASSERT_TRUE(tess->TessellateContour(b->points, b->indices, triangles, neighbours, mesh.get()));
  EXPECT_EQ(first + 3, Count());
  EXPECT_EQ(3 * Count(), neighbours.Count());
  for (u32 t = 0; t < Count(); ++t) EXPECT_EQ(1, triangles[4 * t + 3]);
  ExpectConsistent(0, first);
  ExpectConsistent(first, Count());
  bool linked = false;
  // ExpectConsistent accepts lists without any link, so this asks for at least one in the second
  // call's part.
  for (u32 w = 3 * first; w < neighbours.Count(); ++w) linked |= neighbours[w] >= 0;
  EXPECT_TRUE(linked);
  // The contour is not turned: given counter-clockwise it has no inside.
  std::unique_ptr<Contour> ccw(Make(Box(0, 0, 4, 4)));
  // Having no inside is not a failure: the call answers true and appends nothing.
  ASSERT_TRUE(tess->TessellateContour(ccw->points, ccw->indices, triangles, neighbours, mesh.get()));
  EXPECT_EQ(first + 3, Count());
  // Fewer than three points empty both lists.
  ccw->points.Resize(2);
  // This failure also drops what the earlier successful calls had appended.
  EXPECT_FALSE(tess->TessellateContour(ccw->points, ccw->indices, triangles, neighbours, mesh.get()));
  EXPECT_EQ(0u, triangles.Count());
  EXPECT_EQ(0u, neighbours.Count());
  // Indices that do not cover the points are refused before any run.
  b->indices.Resize(3);
  EXPECT_FALSE(tess->TessellateContour(b->points, b->indices, triangles, neighbours, mesh.get()));
  EXPECT_EQ(0u, triangles.Count());
}

TEST_F(TessPatch, CrossingEdgesAddFixedUnusedVerticesThatTheTrianglesName) {
  AddPolygon(Box(0, 0, 4, 4));
  std::unique_ptr<Contour> outline(Make(Box(2, -2, 6, 2)));
  const u32 before = pool->GetCount();
  ASSERT_TRUE(Patch(*outline));
  // The outline's left side x = 2 meets the polygon's bottom at (2, 0), and its top y = 2 meets
  // the right side at (4, 2): two crossings, two new vertices.
  ASSERT_EQ(before + 2, pool->GetCount());
  for (u32 v = before; v < before + 2; ++v) {
    const VertexRecord& r = (*pool)[v];
    // Being named by a triangle is not counted as a use.
    EXPECT_EQ(0, r.useCount);
    EXPECT_EQ(VertexRecord::kFixed, r.flags);
    EXPECT_EQ(0.0f, r.position.w);
    const bool atCrossing = (r.position.x == 4.0f && r.position.y == 2.0f) ||
                            (r.position.x == 2.0f && r.position.y == 4.0f) ||
                            (r.position.x == 2.0f && r.position.y == 0.0f) ||
                            (r.position.x == 4.0f && r.position.y == 0.0f);
    EXPECT_TRUE(atCrossing) << r.position.x << " " << r.position.y;
    bool named = false;
    for (u32 t = 0; t < Count(); ++t)
      for (u32 k = 0; k < 3; ++k) named |= triangles[4 * t + k] == static_cast<s32>(v);
    EXPECT_TRUE(named);
  }
  // A freed slot is reused first.
  triangles.Resize(0);
  // The old triangles name the slot that is freed next, so they are dropped first.
  neighbours.Resize(0);
  ASSERT_TRUE(pool->FreeVertex(before));
  ASSERT_TRUE(Patch(*outline));
  // The second run adds two vertices again rather than finding the first run's: one fills the
  // freed slot, the other is appended, so the count grows by one.
  EXPECT_EQ(before + 3, pool->GetCount());
  EXPECT_FALSE((*pool)[before].IsFree());
}

}  // namespace
