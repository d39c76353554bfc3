// Cutting an actor's patch into a grid mesh: the covered area against the outline the actor
// should make (box, mitred offset, polygons of 32 and 33 points, two-point strips), border
// splits, actors out of reach, outlines that change nothing, and A* around a blocking patch.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tovar/actor.h"
#include "tovar/dynamic/navmeshdynamichandler.h"
#include "tovar/dynamic/tests/handlerfixture.h"
#include "tovar/mesh/vertexpool.h"
#include "tovar/pathfinder.h"

namespace applypatchtest {

using namespace Tovar;
using dynamichandlertest::P;

// A box actor (its local box from lo to hi) or a polygon actor (its points, its local box
// around them from z 0 to 1).
struct TestActor : Actor {
  TestActor(u32 id, Vector4 lo, Vector4 hi) : Actor(id, 0), lo(lo), hi(hi) {}
  TestActor(u32 id, std::vector<Vector4> points) : Actor(id, 0), polygon(std::move(points)) {
    lo = hi = polygon[0];
    for (const Vector4& p : polygon) {
      lo.x = std::min(lo.x, p.x), lo.y = std::min(lo.y, p.y);
      hi.x = std::max(hi.x, p.x), hi.y = std::max(hi.y, p.y);
    }
    lo.z = 0.0f;
    hi.z = 1.0f;
  }
  void GetLocalBox(OrientedBox& out) override { out.FromAxisAligned(lo, hi); }
  bool HasPolygon() override { return !polygon.empty(); }
  u32 GetPolygonPointCount() override { return static_cast<u32>(polygon.size()); }
  void GetPolygon(Array<Vector4>& out) override {
    out.Resize(0);
    for (const Vector4& p : polygon) out.PushBack(p);
  }
  bool IsBlocking() override { return true; }
  Vector4 lo, hi;
  std::vector<Vector4> polygon;
};

struct Apply : dynamichandlertest::Handler {
  void TearDown() override {
    for (TestActor* actor : actors) {
      GetActorManager()->UnregisterActor(actor, false);
      delete actor;
    }
    Handler::TearDown();
  }
  TestActor* Add(TestActor* actor) {
    actors.push_back(actor);
    EXPECT_TRUE(GetActorManager()->RegisterActor(actor));
    return actor;
  }
  static bool Live(NavMesh* mesh, u16 t) { return !(T(mesh, t).flags & NavTriangle::kFree); }
  static f64 Area(NavMesh* mesh, u16 t) {
    const Vector4& a = mesh->GetVertex(T(mesh, t).vertices[0]);
    const Vector4& b = mesh->GetVertex(T(mesh, t).vertices[1]);
    const Vector4& c = mesh->GetVertex(T(mesh, t).vertices[2]);
    return std::fabs((f64(b.x) - a.x) * (f64(c.y) - a.y) - (f64(c.x) - a.x) * (f64(b.y) - a.y)) / 2.0;
  }
  static bool Carries(NavMesh* mesh, u16 t, u32 actor) {
    const TriangleActorMap::ActorList* list = mesh->GetDynamicHandler()->GetTriangleActors().Find(t);
    return list && list->Find(actor);
  }
  // The area of the live triangles, and of those that carry the actor (with the covered bit).
  static void Areas(NavMesh* mesh, u32 actor, f64* live, f64* covered) {
    *live = *covered = 0.0;
    for (u16 t = 0; t < mesh->GetTriangleCount(); ++t) {
      if (!Live(mesh, t)) continue;
      *live += Area(mesh, t);
      if (Carries(mesh, t, actor)) {
        EXPECT_TRUE(T(mesh, t).flags & NavTriangle::kCovered) << t;
        EXPECT_EQ(T(mesh, t).blocked, 1u) << t;
        *covered += Area(mesh, t);
      }
    }
  }
  // Whether a live triangle uses a vertex at the point (x-y, within 1e-3).
  static bool UsesVertexAt(NavMesh* mesh, f32 x, f32 y) {
    for (u16 t = 0; t < mesh->GetTriangleCount(); ++t)
      if (Live(mesh, t))
        for (s32 v : T(mesh, t).vertices)
          if (std::fabs(mesh->GetVertex(v).x - x) < 1e-3f && std::fabs(mesh->GetVertex(v).y - y) < 1e-3f) return true;
    return false;
  }
  std::vector<TestActor*> actors;
};

std::vector<Vector4> Circle(u32 points, f32 cx, f32 cy, f32 r) {
  std::vector<Vector4> out;
  for (u32 i = 0; i < points; ++i) {
    const f32 a = 6.2831853f * static_cast<f32>(i) / static_cast<f32>(points);
    out.push_back(P(cx + r * std::cos(a), cy + r * std::sin(a)));
  }
  return out;
}

// The covered area is that of the outline the actor should cut: a box grown by the agent
// radius with mitred corners, a polygon of 32 points as itself, one of 33 as its bounding
// box, two points as a strip 2 wide plus the radius on each side.
TEST_F(Apply, TheCoveredAreaIsThatOfTheActorsOutlineGrownByTheAgentRadius) {
  struct Case {
    const char* name;
    f32 radius;
    TestActor* actor;
    f64 area;
    f64 tolerance;  // the clean-up snaps outline points near grid vertices onto them
  };
  // Corners closer than about 0.35 to straight are dropped by the offset: the circles are
  // large enough to keep every one.
  const f64 polygon32 = 0.5 * 32 * 16 * std::sin(6.2831853 / 32);  // radius 4
  const Case cases[] = {
      {"box", 0.0f, new TestActor(7, {4.5f, 4.5f, 0.0f, 0.0f}, {5.5f, 5.5f, 1.0f, 0.0f}), 1.0, 2e-3},
      {"box grown", 0.25f, new TestActor(7, {4.5f, 4.5f, 0.0f, 0.0f}, {5.5f, 5.5f, 1.0f, 0.0f}), 2.25, 2e-3},
      {"32 points", 0.0f, new TestActor(7, Circle(32, 5.0f, 5.0f, 4.0f)), polygon32, 0.3},
      {"33 points", 0.0f, new TestActor(7, Circle(33, 5.0f, 5.0f, 4.0f)), -1.0, 0.3},
      {"two points", 0.25f, new TestActor(7, {P(4.0f, 5.0f), P(6.0f, 5.0f)}), 2.5 * 2.5, 2e-3},
  };
  u64 id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NavMesh* mesh = Grid(id++, 10, 10);
    mesh->SetAgent(c.radius, 0.0f, 0.1f);
    Add(c.actor);
    f64 expected = c.area;
    if (expected < 0.0) {  // the bounding box of the 33 points
      expected = (c.actor->hi.x - c.actor->lo.x) * (c.actor->hi.y - c.actor->lo.y);
    }
    ASSERT_TRUE(mesh->ApplyActorPatch(*c.actor));
    f64 live = 0.0, covered = 0.0;
    Areas(mesh, 7, &live, &covered);
    EXPECT_NEAR(live, 100.0, 1e-3);
    EXPECT_NEAR(covered, expected, c.tolerance);
    EXPECT_TRUE(mesh->GetPatchingActors().Find(7));
    EXPECT_FALSE(mesh->GetDynamicHandler()->IsBusy());
    GetActorManager()->UnregisterActor(c.actor, false);
    actors.clear();
    delete c.actor;
  }
}

// An outline edge crossing a stitch-border segment gains a vertex on it, unless the crossing
// lies within 0.01 of an outline corner.
TEST_F(Apply, StitchBorderCrossingsSplitTheOutlineAwayFromItsCorners) {
  struct Case {
    f32 x;
    bool split;
  };
  const Case cases[] = {{3.3f, true}, {3.505f, false}};
  TestActor* actor = Add(new TestActor(7, {2.5f, 2.5f, 0.0f, 0.0f}, {3.5f, 3.5f, 1.0f, 0.0f}));
  u64 id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    NavMesh* mesh = Grid(id++, 6, 6);
    mesh->AddStitchSegment(0, P(c.x, -1.0f), P(c.x, 7.0f));
    ASSERT_TRUE(mesh->ApplyActorPatch(*actor));
    EXPECT_EQ(UsesVertexAt(mesh, c.x, 2.5f), c.split);
    EXPECT_EQ(UsesVertexAt(mesh, c.x, 3.5f), c.split);
  }
}

// A mesh in cell 0 of a tile set of 3.3-unit tiles: the outline gains a vertex where it
// crosses the cell's sides (x = 3.3, y = 3.3); without the tile set it does not.
TEST_F(Apply, AnOutlineCrossingATileCellSideGainsAVertexOnIt) {
  TestActor* actor = Add(new TestActor(7, {2.5f, 2.5f, 0.0f, 0.0f}, {3.5f, 3.5f, 1.0f, 0.0f}));
  TileGrid grid;
  grid.columns = 2;
  grid.rows = 2;
  grid.tileSize = 3.3f;
  ASSERT_NE(manager->GetOrCreateTileSet(5, grid), nullptr);
  for (bool tiled : {true, false}) {
    SCOPED_TRACE(tiled);
    NavMesh* mesh = Grid(tiled ? 1 : 2, 6, 6);
    if (tiled) {
      mesh->SetTileSetId(5);
      mesh->SetTileCell(0);
    }
    ASSERT_TRUE(mesh->ApplyActorPatch(*actor));
    EXPECT_EQ(UsesVertexAt(mesh, 3.3f, 2.5f), tiled);
    EXPECT_EQ(UsesVertexAt(mesh, 2.5f, 3.3f), tiled);
  }
}

// An outline inside one large triangle that the partitioner does not hold: no candidate by
// box, so the triangle under the outline's first point is found by the crossing count.
TEST_F(Apply, AnOutlineInsideATriangleThePartitionerMissesIsFoundUnderItsFirstPoint) {
  NavMeshBuilder builder;
  builder.AddVertex(P(0.0f, 0.0f));
  builder.AddVertex(P(10.0f, 0.0f));
  builder.AddVertex(P(0.0f, 10.0f));
  builder.AddTriangle(0, 1, 2);
  NavMesh* mesh = Register(builder.Build(1));
  mesh->RemoveTriangleFromPartitioner(0);
  TestActor* outside = Add(new TestActor(8, {8.0f, 8.0f, 0.0f, 0.0f}, {9.0f, 9.0f, 1.0f, 0.0f}));
  EXPECT_FALSE(mesh->ApplyActorPatch(*outside));
  EXPECT_EQ(mesh->GetTriangleCount(), 1u);
  TestActor* inside = Add(new TestActor(7, {2.0f, 2.0f, 0.0f, 0.0f}, {3.0f, 3.0f, 1.0f, 0.0f}));
  ASSERT_TRUE(mesh->ApplyActorPatch(*inside));
  f64 live = 0.0, covered = 0.0;
  Areas(mesh, 7, &live, &covered);
  EXPECT_NEAR(live, 50.0, 1e-3);
  EXPECT_NEAR(covered, 1.0, 1e-3);
}

// Two floors 0.3 apart folded over each other along x = 2: an actor standing where they
// overlap reaches both; they are patched in separate groups, each floor's triangles under
// the outline carrying the actor.
TEST_F(Apply, StackedFloorsOverlappingInXYArePatchedInSeparateGroups) {
  NavMeshBuilder builder;
  builder.AddVertex({0.0f, 0.0f, 0.0f, 0.0f});
  builder.AddVertex({2.0f, 0.0f, 0.15f, 0.0f});
  builder.AddVertex({2.0f, 2.0f, 0.15f, 0.0f});
  builder.AddVertex({0.0f, 2.0f, 0.0f, 0.0f});
  builder.AddVertex({0.2f, 0.0f, 0.3f, 0.0f});
  builder.AddVertex({0.2f, 2.0f, 0.3f, 0.0f});
  builder.AddTriangle(0, 1, 2);
  builder.AddTriangle(0, 2, 3);
  // The upper floor, seen from above, winds the other way round: it is the lower one
  // folded back over itself.
  builder.AddTriangle(1, 4, 5);
  builder.AddTriangle(1, 5, 2);
  NavMesh* mesh = Register(builder.Build(1));
  TestActor* actor = Add(new TestActor(7, {0.8f, 0.8f, 0.0f, 0.0f}, {1.2f, 1.2f, 1.0f, 0.0f}));
  ASSERT_TRUE(mesh->ApplyActorPatch(*actor));
  bool lower = false, upper = false;
  for (u16 t = 0; t < mesh->GetTriangleCount(); ++t) {
    if (!Live(mesh, t) || !Carries(mesh, t, 7)) continue;
    f32 z = 0.0f;
    for (s32 v : T(mesh, t).vertices) z += mesh->GetVertex(v).z / 3.0f;
    (z < 0.15f ? lower : upper) = true;
  }
  EXPECT_TRUE(lower);
  EXPECT_TRUE(upper);
}

// A sloped triangle (on the plane z = x + y, its bounding box's far corner rising to 4): a
// box over that corner whose bottom lies more than 0.5 above the triangle's highest vertex
// does not reach it; one just below that straddles the plane and does.
TEST_F(Apply, AnActorFloatingMoreThanHalfAUnitAboveASlopeDoesNotTouchIt) {
  NavMeshBuilder builder;
  builder.AddVertex({0.0f, 0.0f, 0.0f, 0.0f});
  builder.AddVertex({2.0f, 0.0f, 2.0f, 0.0f});
  builder.AddVertex({0.0f, 2.0f, 2.0f, 0.0f});
  builder.AddTriangle(0, 1, 2);
  NavMesh* mesh = Register(builder.Build(1));
  u32 id = 7;
  for (f32 bottom : {2.6f, 2.4f}) {
    SCOPED_TRACE(bottom);
    TestActor* actor = Add(new TestActor(id++, {1.7f, 1.7f, bottom, 0.0f}, {1.9f, 1.9f, bottom + 2.0f, 0.0f}));
    EXPECT_EQ(mesh->ApplyActorPatch(*actor), bottom < 2.5f);
  }
}

// An outline reduced to fewer than three points (a polygon of one point), a mesh whose
// transform has no inverse and an actor too small change nothing; the first is logged.
TEST_F(Apply, OutlinesThatBoundNoAreaAndSingularMeshesChangeNothing) {
  struct Case {
    const char* name;
    TestActor* actor;
    bool singular;
    bool logged;
  };
  const Case cases[] = {
      {"one point", new TestActor(7, {P(3.0f, 3.0f)}), false, true},
      {"singular mesh", new TestActor(8, {2.5f, 2.5f, 0.0f, 0.0f}, {3.5f, 3.5f, 1.0f, 0.0f}), true, false},
      {"too small", new TestActor(9, {3.0f, 3.0f, 0.0f, 0.0f}, {3.01f, 3.01f, 0.1f, 0.0f}), false, false},
  };
  u64 id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NavMesh* mesh = Grid(id++, 6, 6);
    if (c.singular) {
      mesh->SetSurfaceType(2);  // placed by its local transform
      mesh->SetLocalTransform(Matrix44{});
    }
    const u32 vertices = mesh->GetVertexPool()->GetCount();
    tovartest::LogLines().clear();
    Add(c.actor);
    EXPECT_FALSE(mesh->ApplyActorPatch(*c.actor));
    EXPECT_EQ(mesh->GetTriangleCount(), 72u);
    EXPECT_EQ(mesh->GetVertexPool()->GetCount(), vertices);
    EXPECT_FALSE(mesh->IsPatched());
    bool logged = false;
    for (const auto& [code, text] : tovartest::LogLines())
      logged = logged || (code == 0x46000002u && text == "   \nINVALID CONTOUR DETECTED!!!!!!\n   \n");
    EXPECT_EQ(logged, c.logged);
  }
}

// A blocking wall cut across most of the grid: a search whose patch type lacks the blocked
// bit goes round it; one that allows every patch type goes straight through.
TEST_F(Apply, ASearchWhosePatchTypeLacksTheBlockedBitGoesRoundTheWall) {
  NavMesh* mesh = Grid(1, 6, 6);
  mesh->SetSurfaceType(1);
  TestActor* wall = Add(new TestActor(7, {2.6f, -1.0f, 0.0f, 0.0f}, {3.4f, 4.6f, 1.0f, 0.0f}));
  ASSERT_TRUE(mesh->ApplyActorPatch(*wall));
  struct Case {
    u8 patchType;
    bool round;
  };
  for (const Case& c : {Case{0, true}, Case{255, false}}) {
    SCOPED_TRACE(static_cast<int>(c.patchType));
    PathRequest request;
    request.start.position = {1.0f, 1.0f, 0.0f, 0.0f};
    request.end.position = {5.0f, 1.0f, 0.0f, 0.0f};
    request.start.patchType = request.end.patchType = c.patchType;
    Path path;
    ASSERT_EQ(GetPathfinder()->ComputePath(request, &path, nullptr), kPathFound);
    bool crossesPatch = false;
    for (const PathCorridorEntry& entry : path.corridor)
      crossesPatch = crossesPatch || Carries(mesh, TriangleIndexOf(entry.triangle), 7);
    EXPECT_EQ(crossesPatch, !c.round);
    Array<PathPoint> points;
    f32 length = 0.0f;
    ASSERT_TRUE(GetPathfinder()->SmoothPath(&path, points, &length));
    if (c.round)
      EXPECT_GT(length, 7.0f);
    else
      EXPECT_NEAR(length, 4.0f, 1e-3f);
    path.Clear();
  }
}

}  // namespace applypatchtest
