// The clean-up passes over tessellated patch triangles: merging nearly coincident
// vertices and flipping diagonals, on hand-made lists and on random patches.
#include "tovar/dynamic/triangulationcleanup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "tovar/containers/array.h"
#include "tovar/mesh/vertexpool.h"
#include "tovar/navmeshbuilder.h"
#include "tovar/tessellator/tessellator.h"
#include "tovar/tovar.h"

namespace {

using namespace Tovar;

struct Cleanup : ::testing::Test {
  void SetUp() override {
    Initialize(0, 0, 0, nullptr, 0, 0);
    NavMeshBuilder builder;
    builder.AddVertex({100.0f, 100.0f, 0.0f, 0.0f});
    builder.AddVertex({101.0f, 100.0f, 0.0f, 0.0f});
    builder.AddVertex({100.0f, 101.0f, 0.0f, 0.0f});
    builder.AddTriangle(0, 1, 2);
    mesh.reset(builder.Build(1));
    ASSERT_NE(mesh, nullptr);
    pool = mesh->GetVertexPool();
    cleanup.SetMesh(mesh.get());
  }
  void TearDown() override {
    triangles.ClearAndFree();
    neighbours.ClearAndFree();
    outline.ClearAndFree();
    mesh.reset();
    Shutdown();
  }

  s32 V(f32 x, f32 y, f32 z = 0.0f, s32 count = 0, bool fixed = false) {
    return static_cast<s32>(pool->AddVertex({x, y, z, 0.0f}, count, fixed));
  }
  void Add(s32 a, s32 b, s32 c, s32 code, s32 n0 = -1, s32 n1 = -1, s32 n2 = -1) {
    for (s32 w : {a, b, c, code}) triangles.PushBack(w);
    for (s32 n : {n0, n1, n2}) neighbours.PushBack(n);
  }
  std::vector<s32> Tri(u32 t) const {
    return {triangles[4 * t], triangles[4 * t + 1], triangles[4 * t + 2], triangles[4 * t + 3]};
  }
  std::vector<s32> Links(u32 t) const { return {neighbours[3 * t], neighbours[3 * t + 1], neighbours[3 * t + 2]}; }
  u32 Count() const { return triangles.Count() / 4; }

  std::unique_ptr<NavMesh> mesh;
  VertexPool* pool = nullptr;
  TriangulationCleanup cleanup;
  Array<s32> triangles;
  Array<s32> neighbours;
  Array<s32> outline;
};

TEST_F(Cleanup, CornersCloseInAllThreeAxesMerge) {
  struct Case {
    f32 dx, dy, dz;
    bool merged;
  };
  const Case cases[] = {{0.004f, 0.004f, 0.0005f, true},
                        {-0.0049f, 0.0f, -0.0009f, true},
                        {0.006f, 0.0f, 0.0f, false},
                        {0.0f, 0.006f, 0.0f, false},
                        {0.0f, 0.0f, 0.0015f, false}};
  for (const Case& c : cases) {
    triangles.Resize(0);
    neighbours.Resize(0);
    outline.Resize(0);
    const s32 a = V(0, 0, 1), b = V(c.dx, c.dy, 1 + c.dz), far = V(0, 1, 1);
    Add(a, b, far, 2);
    outline.PushBack(b);
    outline.PushBack(far);
    // Corners 1 and 0 are the pair: corner 1's vertex goes, corner 0's stays.
    EXPECT_EQ(c.merged, cleanup.CollapseShortEdges(triangles, neighbours, outline)) << c.dx;
    EXPECT_EQ(c.merged ? 0u : 1u, Count());
    EXPECT_EQ(c.merged, (*pool)[static_cast<u32>(b)].IsFree());
    EXPECT_FALSE((*pool)[static_cast<u32>(a)].IsFree());
    EXPECT_EQ(c.merged ? a : b, outline[0]);
  }
}

TEST_F(Cleanup, AFixedVertexOrAVertexInUseIsNeverRemoved) {
  struct Case {
    s32 countA, countB;
    bool fixedA, fixedB;
    s32 removed;  // 0: a, 1: b, -1: none
  };
  const Case cases[] = {
      {0, 0, false, false, 1},  // corner 1 goes
      {0, 0, false, true, 0},   // but not when it is fixed
      {0, 2, true, false, -1},  // the fixed one has the lower count: the other is in use
      {0, 0, true, true, -1},   // two fixed vertices stay apart
      {3, 0, false, false, 1},  // the lower count goes
      {0, 3, false, false, 0},
      {1, 1, false, false, -1},  // both still used by the mesh
  };
  for (const Case& c : cases) {
    triangles.Resize(0);
    neighbours.Resize(0);
    const s32 a = V(5, 5, 0, c.countA, c.fixedA), b = V(5.001f, 5, 0, c.countB, c.fixedB), far = V(6, 5, 0);
    Add(a, b, far, 2);
    EXPECT_EQ(c.removed >= 0, cleanup.CollapseShortEdges(triangles, neighbours, outline));
    EXPECT_EQ(c.removed == 0, (*pool)[static_cast<u32>(a)].IsFree()) << c.countA << c.countB << c.fixedA << c.fixedB;
    EXPECT_EQ(c.removed == 1, (*pool)[static_cast<u32>(b)].IsFree()) << c.countA << c.countB << c.fixedA << c.fixedB;
    if (c.removed >= 0) {
      const s32 kept = c.removed == 0 ? b : a;
      EXPECT_EQ(c.countA + c.countB, (*pool)[static_cast<u32>(kept)].useCount);
      EXPECT_EQ(pool->GetFreeList()[pool->GetFreeList().Count() - 1], static_cast<u32>(c.removed == 0 ? a : b));
    }
  }
}

TEST_F(Cleanup, CollapsingASharedEdgeRemovesBothTrianglesAndJoinsTheirOuterNeighbours) {
  const s32 r = V(0, 0), s = V(0.003f, 0), x = V(0.0015f, 1), y = V(0.0015f, -1);
  const s32 e1 = V(1, 0.5f), e2 = V(-1, 0.5f), e3 = V(-1, -0.5f), e4 = V(1, -0.5f);
  const s32 outer = V(9, 9);
  Add(outer, e1, e2, 4, 5, -1, -1);  // 0: a bystander first, so that numbers move
  Add(r, s, x, 2, 2, 3, 4);          // 1
  Add(s, r, y, 2, 1, 5, 6);          // 2
  Add(x, s, e1, 2, 1, -1, -1);       // 3
  Add(r, x, e2, 2, 1, -1, -1);       // 4
  Add(y, r, e3, 2, 2, -1, 0);        // 5
  Add(s, y, e4, 2, 2, -1, -1);       // 6
  outline.PushBack(s);
  ASSERT_TRUE(cleanup.CollapseShortEdges(triangles, neighbours, outline));
  ASSERT_EQ(5u, Count());
  // Corner 1 (s) went into corner 0 (r).
  EXPECT_TRUE((*pool)[static_cast<u32>(s)].IsFree());
  EXPECT_EQ(r, outline[0]);
  EXPECT_EQ((std::vector<s32>{outer, e1, e2, 4}), Tri(0));
  EXPECT_EQ((std::vector<s32>{3, -1, -1}), Links(0));
  EXPECT_EQ((std::vector<s32>{x, r, e1, 2}), Tri(1));
  EXPECT_EQ((std::vector<s32>{2, -1, -1}), Links(1));
  EXPECT_EQ((std::vector<s32>{1, -1, -1}), Links(2));
  EXPECT_EQ((std::vector<s32>{4, -1, 0}), Links(3));
  EXPECT_EQ((std::vector<s32>{r, y, e4, 2}), Tri(4));
  EXPECT_EQ((std::vector<s32>{3, -1, -1}), Links(4));
  EXPECT_FALSE(cleanup.CollapseShortEdges(triangles, neighbours, outline));
}

TEST_F(Cleanup, AStraightCornerIsMarkedAndFlippedWhenTheNeighbourHasCodeOne) {
  struct Case {
    s32 code, neighbourCode;
    bool flipped;
  };
  const Case cases[] = {{1, 1, true}, {6, -1, true}, {3, 2, false}, {-4, 1, true}, {3, 3, false}};
  for (const Case& c : cases) {
    triangles.Resize(0);
    neighbours.Resize(0);
    // The corner at b is 179.5 degrees.
    const s32 a = V(0, 0), cc = V(2, 0), b = V(1, 0.0043f), e = V(1, -1);
    Add(a, cc, b, c.code, 1, -1, -1);
    Add(cc, a, e, c.neighbourCode, 0, -1, -1);
    EXPECT_EQ(c.flipped, cleanup.FlipEdges(triangles, neighbours, false));
    const s32 marked = c.code >= 0 ? ~c.code : c.code;
    if (c.flipped) {
      EXPECT_EQ((std::vector<s32>{a, e, b, marked}), Tri(0));
      EXPECT_EQ((std::vector<s32>{-1, 1, -1}), Links(0));
      EXPECT_EQ((std::vector<s32>{e, cc, b, c.neighbourCode}), Tri(1));
      EXPECT_EQ((std::vector<s32>{-1, -1, 0}), Links(1));
    } else {
      EXPECT_EQ((std::vector<s32>{a, cc, b, marked}), Tri(0));
      EXPECT_EQ(c.neighbourCode, Tri(1)[3]);
    }
  }
}

TEST_F(Cleanup, ADiagonalInsideTheCircumcircleIsFlippedOnlyWhenAsked) {
  const s32 p0 = V(0, 0), p1 = V(2, -0.5f), p2 = V(4, 0), p3 = V(2, 0.5f);
  struct Case {
    bool circumcircle;
    s32 neighbourCode;
    bool flipped;
  };
  // Kinds compare by absolute value: -4 is of kind 4, the complement of 4 (-5) is not.
  for (const Case& c : {Case{false, 4, false}, Case{true, 4, true}, Case{true, -4, true}, Case{true, -5, false},
                        Case{true, 6, false}}) {
    triangles.Resize(0);
    neighbours.Resize(0);
    Add(p0, p2, p3, 4, 1, -1, -1);
    Add(p2, p0, p1, c.neighbourCode, 0, -1, -1);
    EXPECT_EQ(c.flipped, cleanup.FlipEdges(triangles, neighbours, c.circumcircle));
    if (c.flipped) {
      EXPECT_EQ((std::vector<s32>{p0, p1, p3, 4}), Tri(0));
      EXPECT_EQ((std::vector<s32>{p1, p2, p3, c.neighbourCode}), Tri(1));
      EXPECT_EQ((std::vector<s32>{-1, 1, -1}), Links(0));
      EXPECT_EQ((std::vector<s32>{-1, -1, 0}), Links(1));
      // The new diagonal is the good one: nothing more to flip.
      EXPECT_FALSE(cleanup.FlipEdges(triangles, neighbours, true));
    } else {
      EXPECT_EQ((std::vector<s32>{p0, p2, p3, 4}), Tri(0));
    }
  }
  // A concave quadrilateral keeps its diagonal.
  triangles.Resize(0);
  neighbours.Resize(0);
  const s32 q1 = V(2, 0.2f);
  Add(p0, p2, p3, 4, 1, -1, -1);
  Add(p2, p0, q1, 4, 0, -1, -1);
  EXPECT_FALSE(cleanup.FlipEdges(triangles, neighbours, true));
}

TEST_F(Cleanup, FlipsStopAfterThreeSweepsEvenWhenEverySweepFlips) {
  // Nearly collinear points E, B, A, D: with the diagonal B-D, A is a straight corner
  // opposite it; with A-E, B is one. Codes of -1 stay of kind 1, so every sweep flips
  // the diagonal again and only the sweep limit ends the call.
  const s32 a = V(2, 0.001f), b = V(1, 0), d = V(3, 0), e = V(0, -0.001f);
  Add(a, b, d, -1, -1, 1, -1);
  Add(d, b, e, -1, 0, -1, -1);
  EXPECT_TRUE(cleanup.FlipEdges(triangles, neighbours, false));
  EXPECT_TRUE(cleanup.FlipEdges(triangles, neighbours, true));
  EXPECT_EQ(-1, Tri(0)[3]);
  EXPECT_EQ(-1, Tri(1)[3]);
  // Code 1 is complemented to -2 when marked, after which no straight-corner flip
  // accepts it: the first call flips once and the next finds nothing.
  triangles.Resize(0);
  neighbours.Resize(0);
  Add(a, b, d, 1, -1, 1, -1);
  Add(d, b, e, 1, 0, -1, -1);
  EXPECT_TRUE(cleanup.FlipEdges(triangles, neighbours, false));
  EXPECT_EQ((std::vector<s32>{b, e, a, -2}), Tri(0));
  EXPECT_EQ((std::vector<s32>{e, d, a, -2}), Tri(1));
  EXPECT_FALSE(cleanup.FlipEdges(triangles, neighbours, false));
  // Flat triangles (a side below 0.001) are left to the merging pass.
  triangles.Resize(0);
  neighbours.Resize(0);
  const s32 near = V(0.0005f, 0.0005f);
  Add(a, e, near, 1, -1, -1, -1);
  EXPECT_FALSE(cleanup.FlipEdges(triangles, neighbours, true));
  EXPECT_EQ(1, Tri(0)[3]);
}

TEST_F(Cleanup, ListsThatDoNotMatchOrAMissingMeshChangeNothing) {
  const s32 a = V(0, 0), b = V(0.001f, 0), c = V(0, 1);
  Add(a, b, c, 2);
  neighbours.PushBack(-1);
  EXPECT_FALSE(cleanup.CollapseShortEdges(triangles, neighbours, outline));
  EXPECT_FALSE(cleanup.FlipEdges(triangles, neighbours, true));
  neighbours.Resize(3);
  TriangulationCleanup none;
  EXPECT_FALSE(none.CollapseShortEdges(triangles, neighbours, outline));
  EXPECT_EQ(1u, Count());
  // A corner naming a free or missing vertex is never merged.
  triangles[1] = 100000;
  EXPECT_FALSE(cleanup.CollapseShortEdges(triangles, neighbours, outline));
}

// Random patches: a grid of polygons, an outline whose corners sit near polygon corners,
// tessellated and cleaned in the handler's order.
TEST_F(Cleanup, RandomPatchesKeepMutualNeighboursLiveVerticesAndTheirArea) {
  Tessellator* tess = Tessellator::Create();
  ASSERT_NE(tess, nullptr);
  std::mt19937 random(342);
  std::uniform_real_distribution<f32> unit(0.0f, 1.0f);
  u32 collapses = 0;
  for (u32 round = 0; round < 60; ++round) {
    triangles.Resize(0);
    neighbours.Resize(0);
    outline.Resize(0);
    std::vector<std::unique_ptr<Array<Vector4>>> points;
    std::vector<std::unique_ptr<Array<s32>>> indices;
    // A 3 x 3 grid of shared mesh vertices (some fixed), four square polygons on it.
    std::vector<Vector4> corners;
    s32 grid[3][3];
    for (u32 ix = 0; ix < 3; ++ix) {
      for (u32 iy = 0; iy < 3; ++iy) {
        corners.push_back({4.0f * static_cast<f32>(ix), 4.0f * static_cast<f32>(iy), 0, 0});
        grid[ix][iy] = V(corners.back().x, corners.back().y, 0, 0, unit(random) < 0.5f);
      }
    }
    for (u32 gx = 0; gx < 2; ++gx) {
      for (u32 gy = 0; gy < 2; ++gy) {
        auto p = std::make_unique<Array<Vector4>>();
        auto i = std::make_unique<Array<s32>>();
        for (const s32 v : {grid[gx][gy], grid[gx + 1][gy], grid[gx + 1][gy + 1], grid[gx][gy + 1]}) {
          p->PushBack((*pool)[static_cast<u32>(v)].position);
          i->PushBack(v);
        }
        points.push_back(std::move(p));
        indices.push_back(std::move(i));
      }
    }
    // A convex outline around a random centre; some corners snapped near grid corners.
    const f32 cx = 2.0f + 4.0f * unit(random), cy = 2.0f + 4.0f * unit(random);
    const u32 n = 4 + static_cast<u32>(unit(random) * 4.0f);
    Array<Vector4> outlinePoints;
    for (u32 k = 0; k < n; ++k) {
      const f32 angle = -6.2831853f * (static_cast<f32>(k) + 0.3f * unit(random)) / static_cast<f32>(n);
      const f32 radius = 1.0f + 2.5f * unit(random);
      Vector4 p{cx + radius * std::cos(angle), cy + radius * std::sin(angle), 0, 0};
      if (unit(random) < 0.5f) {
        const Vector4& g = corners[static_cast<u32>(unit(random) * 8.99f)];
        if (std::hypot(g.x - p.x, g.y - p.y) < 1.5f) p = {g.x + 0.008f * unit(random) - 0.004f, g.y + 0.004f, 0, 0};
      }
      outlinePoints.PushBack(p);
      outline.PushBack(V(p.x, p.y));
    }
    std::vector<Array<Vector4>*> pointLists;
    std::vector<Array<s32>*> indexLists;
    for (u32 k = 0; k < points.size(); ++k) {
      pointLists.push_back(points[k].get());
      indexLists.push_back(indices[k].get());
    }
    ASSERT_TRUE(tess->TessellatePatch(pointLists.data(), indexLists.data(), 4, outlinePoints, outline, triangles,
                                      neighbours, mesh.get()));

    auto area = [this](u32 t) {
      const Vector4& a = (*pool)[static_cast<u32>(triangles[4 * t])].position;
      const Vector4& b = (*pool)[static_cast<u32>(triangles[4 * t + 1])].position;
      const Vector4& c = (*pool)[static_cast<u32>(triangles[4 * t + 2])].position;
      return ((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) / 2.0;
    };
    f64 before = 0.0;
    f64 longestEdge = 0.0;
    std::vector<u32> uses(pool->GetCount(), 0);
    for (u32 t = 0; t < Count(); ++t) {
      before += area(t);
      for (u32 k = 0; k < 3; ++k) {
        const Vector4& a = (*pool)[static_cast<u32>(triangles[4 * t + k])].position;
        const Vector4& b = (*pool)[static_cast<u32>(triangles[4 * t + (k + 1) % 3])].position;
        longestEdge = std::max<f64>(longestEdge, std::hypot(b.x - a.x, b.y - a.y));
        uses[static_cast<u32>(triangles[4 * t + k])]++;
      }
    }
    const u32 freeBefore = pool->GetFreeList().Count();

    bool changed = cleanup.CollapseShortEdges(triangles, neighbours, outline);
    for (u32 pass = 0; pass < 20; ++pass) {
      if (!cleanup.FlipEdges(triangles, neighbours, true)) break;
      changed = cleanup.CollapseShortEdges(triangles, neighbours, outline);
      if (!changed) break;
    }

    const u32 freed = pool->GetFreeList().Count() - freeBefore;
    collapses += freed;
    f64 after = 0.0;
    for (u32 t = 0; t < Count(); ++t) {
      after += area(t);
      for (u32 k = 0; k < 3; ++k) {
        const s32 v = triangles[4 * t + k];
        ASSERT_FALSE((*pool)[static_cast<u32>(v)].IsFree()) << round;
        const s32 m = neighbours[3 * t + k];
        if (m < 0) continue;
        ASSERT_LT(static_cast<u32>(m), Count());
        u32 named = 0;
        for (u32 j = 0; j < 3; ++j) named += neighbours[3 * static_cast<u32>(m) + j] == static_cast<s32>(t) ? 1u : 0u;
        EXPECT_EQ(1u, named) << round << " " << t << " " << k;
      }
    }
    for (s32 v : outline) EXPECT_FALSE((*pool)[static_cast<u32>(v)].IsFree());
    // A merge moves one vertex by at most 0.0071 in x-y: the area of the triangles
    // around it changes by at most that times their opposite sides.
    u32 maxUses = 0;
    for (u32 u : uses) maxUses = std::max(maxUses, u);
    EXPECT_NEAR(before, after, freed * 0.0071 * longestEdge * maxUses + 1e-4) << round;
  }
  EXPECT_GT(collapses, 0u);
  Tessellator::Destroy(tess);
}

}  // namespace
