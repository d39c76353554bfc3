// Taking an actor's patch out of a grid mesh again: the contour walks around a vertex, the
// whole removal (inner vertices, border sides and corners, the line between two areas, a
// second actor keeping its triangles, vertices listed under the actor) and random boxes
// applied and removed.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tovar/actor.h"
#include "tovar/dynamic/navmeshdynamichandler.h"
#include "tovar/dynamic/tests/handlerfixture.h"
#include "tovar/mesh/vertexpool.h"
#include "tovar/pathfinder.h"

namespace removepatchtest {

using namespace Tovar;
using dynamichandlertest::P;
using Record = NavMeshDynamicHandler::ContourRecord;

struct BoxActor : Actor {
  BoxActor(u32 id, f32 x0, f32 y0, f32 x1, f32 y1) : Actor(id, 0), lo(P(x0, y0)), hi({x1, y1, 1.0f, 0.0f}) {}
  void GetLocalBox(OrientedBox& out) override { out.FromAxisAligned(lo, hi); }
  void GetPolygon(Array<Vector4>& out) override { out.Resize(0); }
  bool IsBlocking() override { return true; }
  Vector4 lo, hi;
};

struct Remove : dynamichandlertest::Handler {
  void TearDown() override {
    for (BoxActor* actor : actors) {
      GetActorManager()->UnregisterActor(actor, false);
      delete actor;
    }
    Handler::TearDown();
  }
  BoxActor* Add(u32 id, f32 x0, f32 y0, f32 x1, f32 y1) {
    actors.push_back(new BoxActor(id, x0, y0, x1, y1));
    EXPECT_TRUE(GetActorManager()->RegisterActor(actors.back()));
    return actors.back();
  }
  NavMesh* Ground(u64 id, u32 columns, u32 rows) {
    NavMesh* mesh = Grid(id, columns, rows);
    mesh->SetSurfaceType(1);
    return mesh;
  }
  static bool Live(NavMesh* mesh, u16 t) { return !(T(mesh, t).flags & NavTriangle::kFree); }
  static u32 LiveCount(NavMesh* mesh) {
    u32 n = 0;
    for (u16 t = 0; t < mesh->GetTriangleCount(); ++t) n += Live(mesh, t) ? 1u : 0u;
    return n;
  }
  static f64 LiveArea(NavMesh* mesh) {
    f64 area = 0.0;
    for (u16 t = 0; t < mesh->GetTriangleCount(); ++t) {
      if (!Live(mesh, t)) continue;
      const Vector4& a = mesh->GetVertex(T(mesh, t).vertices[0]);
      const Vector4& b = mesh->GetVertex(T(mesh, t).vertices[1]);
      const Vector4& c = mesh->GetVertex(T(mesh, t).vertices[2]);
      area += ((f64(b.x) - a.x) * (f64(c.y) - a.y) - (f64(c.x) - a.x) * (f64(b.y) - a.y)) / 2.0;
    }
    return area;
  }
  // Live triangles that list the actor, or that use a vertex the mesh did not start with.
  static u32 Carrying(NavMesh* mesh, u32 actor) {
    u32 n = 0;
    for (u16 t = 0; t < mesh->GetTriangleCount(); ++t)
      n += Live(mesh, t) && mesh->GetDynamicHandler()->GetTriangleActors().Contains(t, actor) ? 1u : 0u;
    return n;
  }
  static u32 UnfixedInUse(NavMesh* mesh) {
    u32 n = 0;
    const VertexPool& pool = *mesh->GetVertexPool();
    for (u16 t = 0; t < mesh->GetTriangleCount(); ++t)
      if (Live(mesh, t))
        for (s32 v : T(mesh, t).vertices) n += (pool[static_cast<u32>(v)].flags & VertexRecord::kFixed) ? 0u : 1u;
    return n;
  }
  // Every live triangle's inner neighbour words point back at it.
  static void ExpectLinked(NavMesh* mesh) {
    for (u16 t = 0; t < mesh->GetTriangleCount(); ++t) {
      if (!Live(mesh, t)) continue;
      for (u32 k = 0; k < 3; ++k) {
        const NavTriangleId n = T(mesh, t).neighbours[k];
        if (n == kNoTriangle) continue;
        const NavTriangle& other = T(mesh, TriangleIndexOf(n));
        ASSERT_FALSE(other.flags & NavTriangle::kFree) << t;
        bool back = false;
        for (NavTriangleId w : other.neighbours) back |= w == Id(mesh, t);
        EXPECT_TRUE(back) << t << " edge " << k;
      }
    }
  }
  void Patch(BoxActor* actor) {
    actor->QueueUpdate();
    manager->ProcessDynamicOperations(nullptr, 1.0f, true);
  }
  void Unpatch(BoxActor* actor) {
    manager->GetDynamicOpManager()->QueueActorRemoval(static_cast<s32>(actor->GetId()));
    manager->ProcessDynamicOperations(nullptr, 1.0f, true);
  }
  static u16 TriangleWith(NavMesh* mesh, s32 v) {
    for (u16 t = 0; t < mesh->GetTriangleCount(); ++t)
      for (s32 w : T(mesh, t).vertices)
        if (w == v) return t;
    return 0xFFFF;
  }
  std::vector<BoxActor*> actors;
};

// Around the inner vertex (1, 1) of a 2 x 2 grid six triangles meet: the forward walk
// records the other five and comes back; at the border vertex (1, 0) of a 2 x 1 grid it
// stops at the border and the backward walk collects the other side.
TEST_F(Remove, ContourWalksCloseAroundAnInnerVertexAndStopAtTheBorder) {
  NavMesh* mesh = Grid(1, 2, 2);
  NavMeshDynamicHandler* h = mesh->GetDynamicHandler();
  const s32 centre = 4;
  const u16 start = TriangleWith(mesh, centre);
  Array<Record> piece{Category::StackContainer};
  Array<u16> touched{Category::StackContainer};
  touched.PushBack(start);
  EXPECT_FALSE(h->MakeContourPiece(piece, touched, start, centre, true, -1, 0));
  ASSERT_EQ(5u, piece.Count());
  EXPECT_EQ(6u, touched.Count());
  EXPECT_EQ(5, h->GetFanCounts()[0]);
  // The records chain into the ring of the vertex's neighbours, none of them the vertex.
  for (u32 i = 0; i < piece.Count(); ++i) {
    EXPECT_NE(centre, piece[i].from);
    EXPECT_NE(centre, piece[i].to);
    if (i) {
      EXPECT_EQ(piece[i - 1].to, piece[i].from);
    }
  }

  NavMesh* strip = Grid(2, 2, 1, 10.0f);
  NavMeshDynamicHandler* s = strip->GetDynamicHandler();
  const s32 border = 1;  // (11, 0)
  const u16 first = TriangleWith(strip, border);
  Array<Record> forward{Category::StackContainer};
  Array<Record> backward{Category::StackContainer};
  Array<u16> around{Category::StackContainer};
  around.PushBack(first);
  const bool open1 = s->MakeContourPiece(forward, around, first, border, true, -1, 0);
  const bool open2 = s->MakeContourPiece(backward, around, first, border, false, -1, 1);
  EXPECT_TRUE(open1);
  EXPECT_TRUE(open2);
  EXPECT_EQ(3u, around.Count());  // the three triangles at (11, 0)
  EXPECT_EQ(2u, forward.Count() + backward.Count());
}

// A neighbour of another area ends the walk before it is recorded; a walk that meets a
// triangle already touched logs the error and the dump of the walks, and reports a
// closed ring.
TEST_F(Remove, AWalkStopsAtAnotherAreaAndDumpsWhenItMeetsATriangleTwice) {
  NavMesh* mesh = Grid(1, 2, 2);
  NavMeshDynamicHandler* h = mesh->GetDynamicHandler();
  const s32 centre = 4;
  const u16 start = TriangleWith(mesh, centre);
  const u32 position = T(mesh, start).vertices[0] == centre ? 0u : T(mesh, start).vertices[1] == centre ? 1u : 2u;
  const u16 next = TriangleIndexOf(T(mesh, start).neighbours[position]);
  T(mesh, next).area = 3;
  Array<Record> piece{Category::StackContainer};
  Array<u16> touched{Category::StackContainer};
  touched.PushBack(start);
  EXPECT_TRUE(h->MakeContourPiece(piece, touched, start, centre, true, -1, 0));
  EXPECT_EQ(0u, piece.Count());
  EXPECT_EQ(1u, touched.Count());
  T(mesh, next).area = T(mesh, start).area;

  EXPECT_FALSE(h->MakeContourPiece(piece, touched, start, centre, true, -1, 0));
  ASSERT_EQ(5u, piece.Count());
  // Walking back from the start meets the triangles the first walk took.
  tovartest::LogLines().clear();
  Array<Record> back{Category::StackContainer};
  EXPECT_FALSE(h->MakeContourPiece(back, touched, start, centre, false, -1, 1));
  EXPECT_EQ(1u, back.Count());
  const auto& lines = tovartest::LogLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(0x46000003u, lines[0].first);
  EXPECT_EQ("MakeContourPiece Error in call #1\n", lines[0].second);
  EXPECT_EQ(0x06000000u, lines[1].first);
  EXPECT_EQ("  TrisTouched in call 0:\n", lines[1].second);
  bool triangleLine = false;
  for (const auto& line : lines) triangleLine |= line.second.rfind("    Tri: ", 0) == 0 && line.second.back() != '\n';
  EXPECT_TRUE(triangleLine);
}

// A box inside the grid: every vertex its patch added goes again, no triangle carries
// the actor, the area is kept and the neighbours stay consistent.
TEST_F(Remove, AnInnerPatchGoesVertexByVertex) {
  NavMesh* mesh = Ground(1, 6, 6);
  const u32 before = LiveCount(mesh);
  BoxActor* actor = Add(7, 2.2f, 2.2f, 3.4f, 3.6f);
  Patch(actor);
  ASSERT_GT(Carrying(mesh, 7), 0u);
  ASSERT_GT(UnfixedInUse(mesh), 0u);
  Unpatch(actor);
  EXPECT_EQ(0u, Carrying(mesh, 7));
  EXPECT_EQ(0u, UnfixedInUse(mesh));
  EXPECT_FALSE(mesh->GetDynamicHandler()->HasPatches());
  EXPECT_FALSE(mesh->GetPatchingActors().Find(7));
  EXPECT_NEAR(36.0, LiveArea(mesh), 1e-4);
  EXPECT_EQ(before, LiveCount(mesh));
  ExpectLinked(mesh);
}

// A box over the grid's lower side: its vertices on the straight border go; the patch's
// corner vertices at the mesh's corners are the mesh's own and are never listed.
TEST_F(Remove, APatchOnTheBorderLeavesTheBorderStraight) {
  NavMesh* mesh = Ground(1, 6, 6);
  BoxActor* actor = Add(7, 2.2f, -1.0f, 3.4f, 1.3f);
  Patch(actor);
  ASSERT_GT(Carrying(mesh, 7), 0u);
  Unpatch(actor);
  EXPECT_EQ(0u, Carrying(mesh, 7));
  EXPECT_EQ(0u, UnfixedInUse(mesh));
  EXPECT_NEAR(36.0, LiveArea(mesh), 1e-4);
  ExpectLinked(mesh);
}

// Two overlapping boxes: taking the first out leaves the second's triangles covered by it.
TEST_F(Remove, ATriangleStillCoveredByASecondActorKeepsItsEntry) {
  NavMesh* mesh = Ground(1, 6, 6);
  BoxActor* first = Add(7, 1.2f, 1.2f, 3.4f, 3.4f);
  BoxActor* second = Add(8, 2.6f, 2.6f, 4.4f, 4.4f);
  Patch(first);
  Patch(second);
  ASSERT_GT(Carrying(mesh, 8), 0u);
  Unpatch(first);
  EXPECT_EQ(0u, Carrying(mesh, 7));
  EXPECT_GT(Carrying(mesh, 8), 0u);
  for (u16 t = 0; t < mesh->GetTriangleCount(); ++t)
    if (Live(mesh, t) && mesh->GetDynamicHandler()->GetTriangleActors().Find(t)) {
      EXPECT_TRUE(T(mesh, t).flags & NavTriangle::kCovered) << t;
    }
  EXPECT_NEAR(36.0, LiveArea(mesh), 1e-4);
  Unpatch(second);
  EXPECT_FALSE(mesh->GetDynamicHandler()->HasPatches());
  EXPECT_EQ(0u, UnfixedInUse(mesh));
  EXPECT_NEAR(36.0, LiveArea(mesh), 1e-4);
  ExpectLinked(mesh);
}

// A vertex listed under the actor in the actor vertices (its patch covered nothing) goes
// although no triangle lists the actor.
TEST_F(Remove, AVertexListedUnderTheActorGoesWithoutCoveredTriangles) {
  NavMesh* mesh = Grid(1, 2, 2);
  NavMeshDynamicHandler* h = mesh->GetDynamicHandler();
  const s32 inner = h->AddPatchVertex(P(0.7f, 0.3f));
  ASSERT_GE(inner, 0);
  const NavTriangle old = T(mesh, 0);
  ASSERT_TRUE(h->DeleteTriangle(0));
  Array<u16> made{Category::StackContainer};
  for (u32 k = 0; k < 3; ++k)
    made.PushBack(h->CreateTriangle(old.vertices[k], old.vertices[(k + 1) % 3], inner, nullptr, old.area));
  Array<s32> none{Category::StackContainer};
  for (u32 i = 0; i < 9; ++i) none.PushBack(-1);
  h->LinkNewTriangles(made, none);
  ASSERT_EQ(10u, LiveCount(mesh));
  h->GetActorVertices().PushBack({9, inner});
  h->RemovePatchOfActorInNavmesh(9);
  EXPECT_EQ(8u, LiveCount(mesh));
  EXPECT_EQ(0u, UnfixedInUse(mesh));
  EXPECT_EQ(0u, h->GetActorVertices().Count());
  EXPECT_FALSE(h->IsBusy());
  EXPECT_FALSE(h->IsRemovalListBuilt());
  EXPECT_NEAR(4.0, LiveArea(mesh), 1e-5);
  ExpectLinked(mesh);
}

// Random boxes applied and removed leave no triangle carrying them, the area unchanged and
// the search across the mesh as long as before.
TEST_F(Remove, RandomBoxesAppliedAndRemovedLeaveTheMeshAsLarge) {
  std::mt19937 random(345);
  std::uniform_real_distribution<f32> at(0.3f, 7.0f);
  std::uniform_real_distribution<f32> size(0.3f, 1.5f);
  NavMesh* mesh = Ground(1, 8, 8);
  // A search from corner to corner through the blocked patches' area keeps its length.
  const auto pathLength = [] {
    PathRequest request;
    request.start.position = {0.5f, 0.5f, 0.0f, 0.0f};
    request.end.position = {7.5f, 7.5f, 0.0f, 0.0f};
    request.start.patchType = request.end.patchType = 0;
    Path path;
    if (GetPathfinder()->ComputePath(request, &path, nullptr) != kPathFound) return -1.0f;
    Array<PathPoint> points;
    f32 length = -1.0f;
    if (!GetPathfinder()->SmoothPath(&path, points, &length)) length = -1.0f;
    path.Clear();
    return length;
  };
  const f32 straight = pathLength();
  ASSERT_NEAR(7.0f * std::sqrt(2.0f), straight, 1e-3f);
  for (u32 round = 0; round < 12; ++round) {
    const f32 x = at(random), y = at(random);
    BoxActor* actor = Add(100 + round, x, y, x + size(random), y + size(random));
    Patch(actor);
    Unpatch(actor);
    EXPECT_EQ(0u, Carrying(mesh, actor->GetId())) << round;
    EXPECT_NEAR(64.0, LiveArea(mesh), 1e-4) << round;
    EXPECT_NEAR(straight, pathLength(), 1e-3f) << round;
    ExpectLinked(mesh);
  }
  EXPECT_FALSE(mesh->GetDynamicHandler()->HasPatches());
}

}  // namespace removepatchtest

namespace removepatchtest {

// Two random boxes that may overlap, removed in turn: the second keeps exactly its own
// triangles while the first goes, and nothing is left covered after both.
TEST_F(Remove, RandomOverlappingPairsRemovedInTurnKeepTheOtherActorsTriangles) {
  std::mt19937 random(3451);
  std::uniform_real_distribution<f32> at(0.5f, 5.5f);
  std::uniform_real_distribution<f32> size(0.4f, 1.6f);
  NavMesh* mesh = Ground(1, 8, 8);
  for (u32 round = 0; round < 8; ++round) {
    f32 x = at(random), y = at(random);
    BoxActor* first = Add(200 + 2 * round, x, y, x + size(random), y + size(random));
    x = at(random), y = at(random);
    BoxActor* second = Add(201 + 2 * round, x, y, x + size(random), y + size(random));
    Patch(first);
    Patch(second);
    const u32 kept = Carrying(mesh, second->GetId());
    Unpatch(first);
    EXPECT_EQ(0u, Carrying(mesh, first->GetId())) << round;
    EXPECT_EQ(kept != 0, Carrying(mesh, second->GetId()) != 0) << round;
    EXPECT_NEAR(64.0, LiveArea(mesh), 1e-4) << round;
    Unpatch(second);
    EXPECT_FALSE(mesh->GetDynamicHandler()->HasPatches()) << round;
    EXPECT_NEAR(64.0, LiveArea(mesh), 1e-4) << round;
    ExpectLinked(mesh);
  }
}

}  // namespace removepatchtest

namespace removepatchtest {

// An unfixed vertex listed under the actor on the mesh's border: on the straight lower side
// it goes and the border is one edge again; on the corner it stays with its triangles.
TEST_F(Remove, ABorderVertexGoesOnAStraightSideAndStaysOnACorner) {
  struct Case {
    s32 vertex;
    u32 live;
  };
  u64 id = 1;
  for (const Case& c : {Case{1, 3}, Case{0, 4}}) {
    SCOPED_TRACE(c.vertex);
    NavMesh* mesh = Grid(id, 2, 1, 10.0f * static_cast<f32>(id));
    ++id;
    NavMeshDynamicHandler* h = mesh->GetDynamicHandler();
    VertexRecord& record = (*mesh->GetVertexPool())[static_cast<u32>(c.vertex)];
    record.flags = static_cast<u8>(record.flags & ~VertexRecord::kFixed);
    h->GetActorVertices().PushBack({9, c.vertex});
    h->RemovePatchOfActorInNavmesh(9);
    EXPECT_EQ(c.live, LiveCount(mesh));
    EXPECT_NEAR(2.0, LiveArea(mesh), 1e-5);
    bool used = false;
    for (u16 t = 0; t < mesh->GetTriangleCount(); ++t)
      if (Live(mesh, t))
        for (s32 v : T(mesh, t).vertices) used |= v == c.vertex;
    EXPECT_EQ(c.live == 4, used);
    ExpectLinked(mesh);
  }
}

}  // namespace removepatchtest

namespace removepatchtest {

// An unfixed vertex on the straight line between two areas goes only when the ring closes
// on both sides: a third area on the far side keeps it.
TEST_F(Remove, AVertexBetweenTwoAreasGoesOnlyWhenBothSidesClose) {
  struct Case {
    bool thirdArea;
    u32 live;
  };
  u64 id = 1;
  for (const Case& c : {Case{false, 6}, Case{true, 8}}) {
    SCOPED_TRACE(c.thirdArea);
    NavMesh* mesh = Grid(id, 2, 2, 10.0f * static_cast<f32>(id));
    ++id;
    for (u16 t : {0, 1, 4, 5}) T(mesh, t).area = 3;  // the left column
    if (c.thirdArea) T(mesh, 6).area = 5;          // the upper right square's lower half
    NavMeshDynamicHandler* h = mesh->GetDynamicHandler();
    const s32 centre = 4;
    VertexRecord& record = (*mesh->GetVertexPool())[static_cast<u32>(centre)];
    record.flags = static_cast<u8>(record.flags & ~VertexRecord::kFixed);
    h->GetActorVertices().PushBack({9, centre});
    h->RemovePatchOfActorInNavmesh(9);
    EXPECT_EQ(c.live, LiveCount(mesh));
    EXPECT_NEAR(4.0, LiveArea(mesh), 1e-5);
    // The left area keeps its triangles' corners on its side of the line.
    const f32 line = 10.0f * static_cast<f32>(id - 1) + 1.0f;
    for (u16 t = 0; t < mesh->GetTriangleCount(); ++t) {
      if (!Live(mesh, t) || T(mesh, t).area != 3) continue;
      for (s32 v : T(mesh, t).vertices) {
        EXPECT_LE(mesh->GetVertex(v).x, line + 1e-5f);
      }
    }
    ExpectLinked(mesh);
  }
}

}  // namespace removepatchtest
