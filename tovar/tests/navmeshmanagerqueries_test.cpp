#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tovar/actor.h"
#include "tovar/navmesh.h"
#include "tovar/navmeshbuilder.h"
#include "tovar/navmeshmanager.h"
#include "tovar/tovar.h"

namespace navmeshmanagerqueriestest {

using namespace Tovar;

std::vector<std::pair<u32, std::string>> g_Log;

Vector4 V(f32 x, f32 y, f32 z = 0.0f) { return {x, y, z, 0.0f}; }

NavLocation Down(f32 x, f32 y, f32 radius = 0.1f) {
  return NavLocation(V(x, y, 0.5f), V(0.0f, 0.0f, -1.0f), 1.0f, radius);
}

struct TestActor : Actor {
  using Actor::Actor;
  void GetLocalBox(OrientedBox& out) override { out.FromAxisAligned(Scale(half, -1.0f), half); }
  void GetPolygon(Array<Vector4>& out) override {
    out.PushBack(V(1.0f, 0.0f));
    out.PushBack(V(0.0f, 2.0f));
  }
  void OnRegistered() override { ++registered; }
  Vector4 half = V(0.5f, 0.5f, 0.5f);
  u32 registered = 0;
};

// A strip of squares along x (vertices 2i at (i, 0) and 2i + 1 at (i, 1)), two triangles
// each: square i has triangle 2i on (i, 0), (i + 1, 0), (i + 1, 1) and triangle 2i + 1
// on (i, 0), (i + 1, 1), (i, 1). Triangle 2i: edge 0 (bottom) open, edge 1 (x = i + 1)
// shared with 2i + 3, edge 2 (the diagonal) with 2i + 1. Triangle 2i + 1: edge 1 (top)
// open, edge 2 (x = i) shared with 2i - 2.
NavMesh* Strip(u64 id, u32 squares, f32 x = 0.0f, f32 y = 0.0f) {
  NavMeshBuilder builder;
  for (u32 i = 0; i <= squares; ++i) {
    builder.AddVertex(V(x + static_cast<f32>(i), y));
    builder.AddVertex(V(x + static_cast<f32>(i), y + 1.0f));
  }
  for (s32 i = 0; i < static_cast<s32>(squares); ++i) {
    builder.AddTriangle(2 * i, 2 * i + 2, 2 * i + 3);
    builder.AddTriangle(2 * i, 2 * i + 3, 2 * i + 1);
  }
  return builder.Build(id);
}

// Mesh A: three squares at x 0-3 (surface 8, not placed, index 0). Mesh B: one square in
// its own space, riding actor 7 which stands at x = 5 (surface 4, index 1).
struct Queries : ::testing::Test {
  void SetUp() override {
    g_Log.clear();
    SetLogCallback([](u32 code, const char* text) { g_Log.emplace_back(code, text); });
    Initialize(0, 0, 0, nullptr, 0, 0);
    manager = GetNavMeshManager();
    const Vector4 centre;
    manager->Init(&centre, 1500.0f);
    Matrix44 at = Matrix44::Identity();
    at.rows[3] = {5.0f, 0.0f, 0.0f, 1.0f};
    actor.SetTransform(at);
    ASSERT_TRUE(GetActorManager()->RegisterActor(&actor));
    NavMesh* a = Strip(100, 3);
    a->SetSurfaceType(8);
    ASSERT_TRUE(manager->RegisterNavMesh(a));
    NavMesh* b = Strip(200, 1);
    b->SetSurfaceType(4);
    ASSERT_TRUE(manager->RegisterNavMesh(b));
    manager->AttachNavMeshToActor(1, 7);
  }
  void TearDown() override {
    manager->Clear();
    GetActorManager()->UnregisterActor(&actor, false);
    Shutdown();
    SetLogCallback(nullptr);
  }
  NavMeshManager* manager = nullptr;
  TestActor actor{7, 0};
};

TEST_F(Queries, AHintUnderTheProbeIsAnsweredWithoutThePartition) {
  NavMesh* aside = Strip(300, 1, 0.0f, 20.0f);
  aside->SetSurfaceType(1);
  ASSERT_TRUE(manager->RegisterNavMesh(aside, true));  // not in the partition
  NavLocation at = Down(0.7f, 20.2f);
  LocateResult found;
  EXPECT_FALSE(manager->FindNearestTriangle(at, &found, true)) << "the partition does not know the mesh";
  at.hint = MakeTriangleId(2, 0);
  ASSERT_TRUE(manager->FindNearestTriangle(at, &found, false));
  EXPECT_EQ(found.triangle, MakeTriangleId(2, 0));
  EXPECT_TRUE(found.hit);
}

TEST_F(Queries, BetweenTheMeshesOnlyTheNearestSearchAnswers) {
  const struct {
    f32 x;
    u16 mesh;
  } cases[] = {{3.6f, 0}, {4.4f, 1}};
  for (const auto& c : cases) {
    const NavLocation at = Down(c.x, 0.5f, 2.0f);
    LocateResult found;
    EXPECT_FALSE(manager->FindNearestTriangle(at, &found, false)) << c.x;
    EXPECT_EQ(found.triangle, kNoTriangle);
    ASSERT_TRUE(manager->FindNearestTriangle(at, &found, true)) << c.x;
    EXPECT_EQ(MeshIndexOf(found.triangle), c.mesh) << c.x;
    EXPECT_FALSE(found.hit);
  }
  // Above mesh A the hit wins over B's nearer-than-nothing result.
  LocateResult found;
  ASSERT_TRUE(manager->FindNearestTriangle(Down(2.9f, 0.5f, 3.0f), &found, true));
  EXPECT_EQ(MeshIndexOf(found.triangle), 0);
  EXPECT_TRUE(found.hit);
}

TEST_F(Queries, AHitAndANearResultEquallyFarGiveTheHit) {
  // A tiny triangle at z = 0.25 beside the probe, the hint's mesh: its nearest point is
  // its corner pulled halfway to the centre, (2.75, 0.75, 0.25), exactly as far from the
  // position (2.5, 0.25, 0.75) as the hit on A below it: 0.25 + 0.25 + 0.0625 = 0.75^2.
  NavMeshBuilder builder;
  const f32 x = 2.7421875f, y = 0.7421875f, side = 3.0f / 64.0f;
  builder.AddVertex(V(x, y, 0.25f));
  builder.AddVertex(V(x + side, y, 0.25f));
  builder.AddVertex(V(x, y + side, 0.25f));
  builder.AddTriangle(0, 1, 2);
  NavMesh* tiny = builder.Build(400);
  ASSERT_NE(tiny, nullptr);
  tiny->SetSurfaceType(1);
  ASSERT_TRUE(manager->RegisterNavMesh(tiny));
  NavLocation at(V(2.5f, 0.25f, 0.75f), V(0.0f, 0.0f, -1.0f), 1.0f, 2.0f);
  at.backLength = 0.0f;
  at.hint = MakeTriangleId(2, 0);
  LocateResult found;
  ASSERT_TRUE(tiny->FindNearestTriangle(at, &found));
  ASSERT_EQ(found.worldPoint.x, 2.75f);
  ASSERT_EQ(found.worldPoint.y, 0.75f);
  ASSERT_TRUE(manager->FindNearestTriangle(at, &found, true));
  EXPECT_EQ(MeshIndexOf(found.triangle), 0);
  EXPECT_TRUE(found.hit);
  EXPECT_EQ(found.worldPoint.z, 0.0f);
}

TEST_F(Queries, TheHintMeshIsSearchedLastAndOnlyWithAllowNearest) {
  // Between the meshes, nearer to A; the hint names B.
  NavLocation at = Down(3.4f, 0.5f, 2.0f);
  at.hint = MakeTriangleId(1, 0);
  LocateResult found;
  EXPECT_FALSE(manager->FindNearestTriangle(at, &found, false)) << "B tried by its probe only";
  ASSERT_TRUE(manager->FindNearestTriangle(at, &found, true));
  EXPECT_EQ(MeshIndexOf(found.triangle), 0) << "A is nearer";
  // Nearer to B: its nearest search answers.
  at.position.x = 4.7f;
  ASSERT_TRUE(manager->FindNearestTriangle(at, &found, true));
  EXPECT_EQ(MeshIndexOf(found.triangle), 1);
  EXPECT_FALSE(found.hit);
  EXPECT_NEAR(found.worldPoint.x - found.localPoint.x, 5.0f, 1e-5f);
  EXPECT_GT(found.localPoint.x, 0.0f) << "pulled inside";
  EXPECT_LT(found.localPoint.x, 0.03f);
}

TEST_F(Queries, APathPointCarriesTheActorAndSurfaceOfAPlacedMesh) {
  PathPoint point;
  ASSERT_TRUE(manager->LocatePosition(Down(5.7f, 0.2f), &point, false));
  EXPECT_EQ(MeshIndexOf(point.triangle), 1);
  EXPECT_NEAR(point.position.x, 0.7f, 1e-5f) << "mesh space";
  EXPECT_EQ(point.actorId, 7);
  EXPECT_EQ(point.surfaceType, 4u);
  EXPECT_EQ(point.link, kNoLinkId);
  EXPECT_EQ(point.word, 0u);
  ASSERT_TRUE(manager->LocatePosition(Down(1.7f, 0.2f), &point, false));
  EXPECT_EQ(point.triangle, MakeTriangleId(0, 2));
  EXPECT_EQ(point.actorId, -1);
  EXPECT_EQ(point.surfaceType, 1u) << "not the mesh's 8: it is not placed";
  EXPECT_FALSE(manager->LocatePosition(Down(10.0f, 0.2f), &point, true));
}

TEST_F(Queries, NeighboursEdgesAndIntersectionsOfTriangles) {
  const NavTriangleId t0 = MakeTriangleId(0, 0), t1 = MakeTriangleId(0, 1), t2 = MakeTriangleId(0, 2),
                      t3 = MakeTriangleId(0, 3);
  EXPECT_EQ(manager->GetNeighbourTriangle(&t0, 1), t3);
  EXPECT_EQ(manager->GetNeighbourTriangle(&t0, 2), t1);
  EXPECT_EQ(manager->GetNeighbourTriangle(&t3, 2), t0);
  const NavTriangleId none[] = {MakeTriangleId(5, 0), MakeTriangleId(0, 6)};
  for (const NavTriangleId& id : none) EXPECT_EQ(manager->GetNeighbourTriangle(&id, 0), kNoTriangle) << id;
  EXPECT_EQ(manager->GetNeighbourTriangle(&t0, 0), kNoTriangle) << "open edge";
  EXPECT_EQ(manager->GetNeighbourTriangle(&t0, 3), kNoTriangle);

  Vector4 p0, p1;
  EXPECT_FALSE(manager->GetSharedEdge(&t0, &t2, &p0, &p1));
  // Across edge 1: vertices 1 and 2 of triangle 0, (1, 0) and (1, 1).
  ASSERT_TRUE(manager->GetSharedEdge(&t0, &t3, &p0, &p1));
  EXPECT_EQ(p0.x, 1.0f);
  EXPECT_EQ(p0.y, 0.0f);
  EXPECT_EQ(p1.x, 1.0f);
  EXPECT_EQ(p1.y, 1.0f);
  EXPECT_FALSE(manager->GetTriangleEdge(&t0, 3, &p0, &p1));
  EXPECT_FALSE(manager->GetTriangleEdge(&none[0], 0, &p0, &p1));
  EXPECT_FALSE(manager->GetTriangleEdge(&none[1], 0, &p0, &p1));

  // Edge 0 of triangle 0 runs from (0, 0) to (1, 0); a segment crossing it at x = 0.25.
  f32 s = -1.0f, t = -1.0f;
  ASSERT_TRUE(manager->IntersectTriangleEdge(t0, 0, V(0.25f, -1.0f), V(0.25f, 1.0f), &s, &t));
  EXPECT_FLOAT_EQ(s, 0.25f);
  EXPECT_FLOAT_EQ(t, 0.5f);
  EXPECT_FALSE(manager->IntersectTriangleEdge(t0, 0, V(0.0f, 0.5f), V(1.0f, 0.5f), &s, &t)) << "parallel";
  EXPECT_EQ(s, 0.0f);
  EXPECT_FALSE(manager->IntersectTriangleEdge(t0, 0, V(2.0f, -1.0f), V(2.0f, 1.0f), &s, &t)) << "beyond the edge";
  EXPECT_FALSE(manager->IntersectTriangleEdge(t0, 0, V(0.5f, 0.5f), V(0.5f, 2.0f), &s, &t)) << "short of it";
  EXPECT_FALSE(manager->IntersectTriangleEdge(none[0], 0, V(0.25f, -1.0f), V(0.25f, 1.0f), &s, &t));
  EXPECT_FALSE(manager->IntersectTriangleEdge(t0, 5, V(0.25f, -1.0f), V(0.25f, 1.0f), &s, &t));

  // A deleted slot still answers its record; its free bit tells.
  manager->GetMeshAt(0)->GetTriangles()[5].flags |= NavTriangle::kFree;
  const NavTriangleId t5 = MakeTriangleId(0, 5);
  ASSERT_NE(manager->GetTriangleVertices(&t5), nullptr);
  EXPECT_EQ(manager->GetTriangleRecord(&t5), manager->GetTriangle(t5));
  EXPECT_EQ(manager->GetTriangleVertices(&none[1]), nullptr);
  EXPECT_EQ(manager->GetAreaRecord(none[0]), nullptr);
}

TEST_F(Queries, CollectionsGoOverTheCandidateMeshes) {
  Array<NavMesh*> meshes;
  meshes.PushBack(nullptr);
  EXPECT_TRUE(manager->CollectNavMeshesAt(Down(5.5f, 0.5f), meshes));
  ASSERT_EQ(meshes.Count(), 1u) << "emptied first";
  EXPECT_EQ(meshes[0]->GetIndex(), 1);
  QueryVolume volume;
  AxisAlignedBox box;
  box.Add(V(2.5f, 0.0f, -1.0f));
  box.Add(V(5.5f, 1.0f, 1.0f));
  volume.SetBox(box);
  EXPECT_TRUE(manager->CollectNavMeshesInVolume(volume, meshes));
  EXPECT_EQ(meshes.Count(), 2u);
  Array<NavTriangleId> triangles;
  EXPECT_TRUE(manager->CollectTrianglesAt(Down(5.5f, 0.5f), triangles));
  for (NavTriangleId id : triangles) EXPECT_EQ(MeshIndexOf(id), 1) << id;
  Array<OpenEdge> edges;
  // The open edges within the radius of the position itself (on the mesh).
  EXPECT_TRUE(manager->CollectOpenEdgesAt(NavLocation(V(0.1f, 0.5f), V(0.0f, 0.0f, -1.0f), 1.0f, 0.2f), edges));
  ASSERT_EQ(edges.Count(), 1u) << "the strip's left end";
  EXPECT_EQ(edges[0].triangle, MakeTriangleId(0, 1));
  Array<OpenEdge> none;
  EXPECT_FALSE(manager->CollectOpenEdgesAt(Down(40.0f, 0.5f), none));
  EXPECT_FALSE(manager->HasPatchedNavMesh());
}

TEST_F(Queries, BorderEdgeUserWords) {
  NavMesh* a = manager->GetMeshAt(0);
  a->GetBorderEdges().Resize(2);
  const u32 last = MakeTriangleId(0, 1), past = MakeTriangleId(0, 2), nowhere = MakeTriangleId(9, 0);
  EXPECT_EQ(manager->GetBorderEdge(&last), &a->GetBorderEdges()[1]);
  EXPECT_EQ(manager->GetBorderEdge(&past), nullptr) << "the index equals the count";
  EXPECT_EQ(manager->GetBorderEdge(&nowhere), nullptr);
  const u32 words[2] = {0x11, 0x22};
  EXPECT_TRUE(manager->SetBorderEdgeFlags(&last, words));
  EXPECT_FALSE(manager->SetBorderEdgeFlags(&past, words));
  EXPECT_FALSE(manager->SetBorderEdgeFlags(&nowhere, words));
  EXPECT_EQ(a->GetBorderEdges()[1].userWords[1], 0x22u);

  Keel::SacHashMap<u32, u64> flags;
  // An empty map takes no lock: another thread's read hold does not stop it.
  std::atomic<int> step{0};
  std::thread reader([&] {
    manager->GetLock().ReadLock();
    step = 1;
    while (step.load() != 2) std::this_thread::yield();
    manager->GetLock().ReadUnlock();
  });
  while (step.load() != 1) std::this_thread::yield();
  manager->SetBorderEdgeFlagsMany(flags);
  step = 2;
  reader.join();
  EXPECT_EQ(a->GetBorderEdges()[0].userWords[0], 0u);

  flags.FindOrInsert(MakeTriangleId(0, 0), 0x0000000500000004ull);
  flags.FindOrInsert(past, 0x99ull);
  flags.FindOrInsert(nowhere, 0x99ull);
  manager->SetBorderEdgeFlagsMany(flags);
  EXPECT_EQ(a->GetBorderEdges()[0].userWords[0], 4u);
  EXPECT_EQ(a->GetBorderEdges()[0].userWords[1], 5u);
  EXPECT_EQ(a->GetBorderEdges()[1].userWords[0], 0x11u);
  EXPECT_EQ(manager->GetLock().GetRecursion(), 0);
}

// The open edges of a walk, as (triangle, edge) pairs in their order.
std::vector<std::pair<u32, u32>> EdgesOf(const Array<OpenEdge>& edges) {
  std::vector<std::pair<u32, u32>> out;
  for (const OpenEdge& e : edges) out.emplace_back(TriangleIndexOf(e.triangle), e.edge);
  return out;
}

TEST_F(Queries, TheConnectedWalkTestsTheRectangleWhenATriangleIsTaken) {
  // Radius 0.05 around (1.8, 0.1) on triangle 2: of its neighbours only 3 reaches into
  // the rectangle.
  Array<OpenEdge> edges;
  LocateResult start;
  ASSERT_TRUE(manager->CollectConnectedOpenEdgesAt(Down(1.8f, 0.1f, 0.05f), &start, edges));
  EXPECT_EQ(start.triangle, MakeTriangleId(0, 2));
  // Triangle 2 (edges 2, 0, 1): 3 added, edge 0 open, 5 added. 5 (x 2-3) is taken first
  // and lies outside; then 3: 0 added, 2 visited, edge 1 open; 0 (x 0-1) lies outside.
  EXPECT_EQ(EdgesOf(edges), (std::vector<std::pair<u32, u32>>{{2, 0}, {3, 1}}));
  const NavMesh* a = manager->GetMeshAt(0);
  for (const OpenEdge& e : edges) {
    EXPECT_EQ(a->GetVertex(static_cast<s32>(e.startVertex)).x, e.start.x);
    EXPECT_EQ(a->GetVertex(static_cast<s32>(e.endVertex)).y, e.end.y);
  }
  // Triangle 2's open edge runs (1,0) -> (2,0) with the triangle on its left.
  EXPECT_EQ(edges[0].start.x, 1.0f);
  EXPECT_EQ(edges[0].end.x, 2.0f);
  // Triangle 3's top runs from (2,1) to (1,1) with the triangle (below) on its left.
  EXPECT_EQ(edges[1].start.x, 2.0f);
  EXPECT_EQ(edges[1].end.x, 1.0f);

  edges.Resize(0);
  EXPECT_FALSE(manager->CollectConnectedOpenEdgesAt(Down(40.0f, 0.5f), &start, edges));
}

TEST_F(Queries, TheConnectedWalkTakesEachTriangleOnce) {
  QueryVolume volume;
  AxisAlignedBox box;
  box.Add(V(-1.0f, -1.0f, -1.0f));
  box.Add(V(4.0f, 2.0f, 1.0f));
  volume.SetBox(box);
  Array<OpenEdge> edges;
  ASSERT_TRUE(manager->CollectConnectedOpenEdgesInVolume(volume, edges));
  // Every triangle of A comes from the volume and as a neighbour: the strip's eight open
  // edges once each.
  std::vector<std::pair<u32, u32>> found = EdgesOf(edges);
  EXPECT_EQ(found.size(), 8u);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(std::unique(found.begin(), found.end()), found.end());

  AxisAlignedBox empty;
  empty.Add(V(30.0f, 30.0f, -1.0f));
  empty.Add(V(31.0f, 31.0f, 1.0f));
  volume.SetBox(empty);
  edges.Resize(0);
  EXPECT_FALSE(manager->CollectConnectedOpenEdgesInVolume(volume, edges));
}

// --- Actors ---

TEST_F(Queries, ActorsAreRegisteredOnce) {
  EXPECT_EQ(actor.registered, 1u);
  EXPECT_FALSE(GetActorManager()->RegisterActor(&actor));
  EXPECT_EQ(actor.registered, 1u);
  ASSERT_FALSE(g_Log.empty());
  EXPECT_EQ(g_Log.back(), (std::pair<u32, std::string>(0x5C000000u, "Actor already registered : 7")));
  EXPECT_EQ(GetActorManager()->GetActorCount(), 1u);
  EXPECT_EQ(GetActorManager()->GetActorMap().Count(), 1u);
  TestActor other(9, 0);
  ASSERT_TRUE(GetActorManager()->RegisterActor(&other));
  EXPECT_EQ(GetActorManager()->GetActorCount(), 2u);
  EXPECT_EQ(GetActorManager()->FindActor(9), &other);
  GetActorManager()->UnregisterActor(&other, false);
  EXPECT_EQ(GetActorManager()->GetActorCount(), 1u);
  EXPECT_FALSE(GetActorManager()->IsActorRegistered(9));
}

TEST(ActorManager, LookupsBeforeAnyRegistrationAnswerNothing) {
  ActorManager actors;
  EXPECT_EQ(actors.FindActor(3), nullptr);
  EXPECT_FALSE(actors.IsActorRegistered(3));
  EXPECT_EQ(actors.GetActorCount(), 0u);
}

TEST(Actor, ThinShortActorsAreTooSmall) {
  TestActor a(1, 0);
  const struct {
    Vector4 half;
    bool small;
  } cases[] = {{V(0.02f, 0.02f, 0.1f), true},  {V(0.02f, 0.02f, 0.3f), false}, {V(0.02f, 0.1f, 0.02f), true},
               {V(0.1f, 0.02f, 0.02f), true},  {V(0.02f, 0.3f, 0.02f), false}, {V(0.5f, 0.5f, 0.5f), false}};
  for (const auto& c : cases) {
    a.half = c.half;
    EXPECT_EQ(a.IsTooSmall(), c.small) << c.half.x << " " << c.half.y << " " << c.half.z;
  }
}

TEST(Actor, BoxCornersAndPolygonAreCarriedByTheMatrix) {
  TestActor a(1, 0);
  a.half = V(1.0f, 2.0f, 3.0f);
  Array<Vector4> corners;
  corners.PushBack(V(9.0f, 9.0f, 9.0f));
  a.GetTransformedBoxCorners(corners, Matrix44::Identity());
  ASSERT_EQ(corners.Count(), 9u) << "appended";
  for (u32 k = 0; k < 8; ++k) {
    const Vector4& c = corners[k + 1];
    EXPECT_EQ(c.x, (k & 4) ? 1.0f : -1.0f) << k;
    EXPECT_EQ(c.y, (k & 2) ? 2.0f : -2.0f) << k;
    EXPECT_EQ(c.z, (k & 1) ? 3.0f : -3.0f) << k;
    EXPECT_EQ(c.w, 0.0f) << k;
  }
  Matrix44 m = Matrix44::Identity();
  m.rows[3] = {10.0f, 0.0f, 0.0f, 1.0f};
  Array<Vector4> polygon;
  a.GetTransformedPolygon(polygon, m);
  ASSERT_EQ(polygon.Count(), 2u);
  EXPECT_EQ(polygon[0].x, 11.0f);
  EXPECT_EQ(polygon[1].y, 2.0f);
  EXPECT_EQ(polygon[1].w, 0.0f);
}

TEST_F(Queries, MovingAnActorHandsThePreviousTransformToTheManager) {
  // Mesh B rides actor 7: it was placed at x = 5 and must be taken out from there.
  Matrix44 moved = Matrix44::Identity();
  moved.rows[3] = {8.0f, 0.0f, 0.0f, 1.0f};
  actor.SetTransform(moved);
  Array<NavMesh*> meshes;
  EXPECT_FALSE(manager->CollectNavMeshesAt(Down(5.5f, 0.5f), meshes)) << "left its old place";
  ASSERT_TRUE(manager->CollectNavMeshesAt(Down(8.5f, 0.5f), meshes));
  EXPECT_EQ(meshes[0]->GetIndex(), 1);
  EXPECT_EQ(actor.GetTransform().rows[3].x, 8.0f);
  actor.QueueUpdate();
  actor.QueueRemoval();
}

}  // namespace navmeshmanagerqueriestest
