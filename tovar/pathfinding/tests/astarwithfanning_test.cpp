/*
 * Runs the fanning A* search on small flat grids and checks its corridors, costs and result codes,
 * with separate tests for its open list and its node map. Grid builds a mesh whose triangles are
 * addressed by square; the fixture registers it, turns triangle centres into search endpoints and
 * runs the search into a shared path. The mesh has to be registered before endpoints are made,
 * because triangle ids contain its index. The request and path last for a whole test, so tests
 * with several runs undo their changes and empty the corridor where a leftover would mislead.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tovar/geometry/vectormath.h"
#include "tovar/links/globalnavlinksmanager.h"
#include "tovar/mesh/meshrecords.h"
#include "tovar/navmesh.h"
#include "tovar/navmeshbuilder.h"
#include "tovar/navmeshmanager.h"
#include "tovar/pathfinder.h"
#include "tovar/pathfinding/astarwithfanning.h"
#include "tovar/tovar.h"

namespace astarwithfanningtest {

using namespace Tovar;

// Global because the log callback is a lambda without captures, which can reach nothing of the
// fixture; SetUp empties it for each fixture test.
std::vector<std::pair<u32, std::string>> g_Log;

Vector4 V(f32 x, f32 y, f32 z = 0.0f) { return {x, y, z, 0.0f}; }

// A grid of w x h unit squares at (x0, 0); square (i, j) holds triangles on
// (i, j), (i + 1, j), (i + 1, j + 1) and (i, j), (i + 1, j + 1), (i, j + 1). Squares in
// the hole set are left out. squareOf maps each triangle index to its square.
struct Grid {
  u32 w = 0, h = 0;
  // Build takes triangle indices from this vector's size and does not empty it, so each mesh needs
  // a fresh Grid.
  std::vector<std::pair<u32, u32>> squareOf;
  std::vector<s32> first;  // first triangle of each square, -1 for a hole
  // Vertices are laid for the whole grid, holes included, so vertex numbers depend on position
  // alone, while triangle numbers close up over the holes. Squares listed in band get bandArea;
  // the rest get 0xFF, which shares a bit with any nonzero area mask.
  NavMesh* Build(u64 id, u32 width, u32 height, const std::set<std::pair<u32, u32>>& holes = {}, f32 x0 = 0.0f,
                 const std::set<std::pair<u32, u32>>& band = {}, u8 bandArea = 0xFF) {
    w = width;
    h = height;
    NavMeshBuilder builder;
    for (u32 j = 0; j <= h; ++j)
      for (u32 i = 0; i <= w; ++i) builder.AddVertex(V(x0 + static_cast<f32>(i), static_cast<f32>(j)));
    first.assign(w * h, -1);
    for (u32 j = 0; j < h; ++j)
      for (u32 i = 0; i < w; ++i) {
        if (holes.count({i, j})) continue;
        // Rows are w + 1 vertices long. With w = 6, square (1, 0) has v00 = 1, v10 = 2, v01 = 8
        // and v11 = 9.
        const s32 v00 = static_cast<s32>(j * (w + 1) + i), v10 = v00 + 1;
        const s32 v01 = v00 + static_cast<s32>(w + 1), v11 = v01 + 1;
        const u8 area = band.count({i, j}) ? bandArea : 0xFF;
        // Stored before the two entries are pushed, so it is the index of the square's first
        // triangle; the second is one higher.
        first[j * w + i] = static_cast<s32>(squareOf.size());
        // Both triangles run counterclockwise seen from +z. Edge k joins corners k and k + 1, so
        // edge 1 of the first lies on the square's right side, edge 2 of the second on its left
        // side, and the two share the diagonal.
        builder.AddTriangle(v00, v10, v11, area);
        builder.AddTriangle(v00, v11, v01, area);
        squareOf.push_back({i, j});
        squareOf.push_back({i, j});
      }
    return builder.Build(id);
  }
  // The square must not be a hole: its stored -1 would wrap to 65535 for k = 0 and to triangle 0
  // for k = 1.
  u16 At(u32 i, u32 j, u32 k = 0) const { return static_cast<u16>(first[j * w + i] + static_cast<s32>(k)); }
};

struct Search : ::testing::Test {
  void SetUp() override {
    g_Log.clear();
    // Set before Initialize so that messages from the start-up are caught as well.
    SetLogCallback([](u32 code, const char* text) { g_Log.emplace_back(code, text); });
    Initialize(0, 0, 0, nullptr, 0, 0);
    manager = GetNavMeshManager();
    links = GetGlobalNavLinksManager();
    const Vector4 centre;
    manager->Init(&centre, 1500.0f);
    search = new AStarWithFanning();
    search->SetEvaluator(&evaluator);
  }
  void TearDown() override {
    // The search goes first, while the manager and the library it works with are still up; the
    // callback is removed last, after Shutdown.
    delete search;
    manager->Clear();
    Shutdown();
    SetLogCallback(nullptr);
  }
  NavMesh* Add(NavMesh* mesh, u32 surface = 1) {
    EXPECT_NE(mesh, nullptr);
    mesh->SetSurfaceType(surface);
    EXPECT_TRUE(manager->RegisterNavMesh(mesh));
    return mesh;
  }
  // An endpoint at the triangle's centre. World and local point are set equal, which holds only
  // for a mesh without a placement; for a placed mesh the caller has to replace worldPoint.
  static LocateResult At(NavMesh* mesh, u16 triangle) {
    LocateResult r;
    r.triangle = MakeTriangleId(mesh->GetIndex(), triangle);
    r.localPoint = mesh->GetTriangle(triangle)->centre;
    r.worldPoint = r.localPoint;
    return r;
  }
  // Gives the goal to the fixture's own evaluator, so a test that installs another one must call
  // SetGoal on it itself. The corridor is not emptied here.
  u32 Run(const LocateResult& from, const LocateResult& to) {
    evaluator.SetGoal(to.triangle);
    path.destinationLocal = to.localPoint;
    return search->Run(request, from, to, &path);
  }
  NavLink* Link(NavTriangleId from, const Vector4& a, NavTriangleId to, const Vector4& b, u32 checksum,
                bool oneWay = false, u32 state = 0xFFFFFFFFu) {
    NavLinkEnd ends[2];
    ends[0].triangle = from;
    ends[0].pointA = a;
    ends[1].triangle = to;
    ends[1].pointA = b;
    NavLinkDesc desc;
    desc.clientId = 5;
    desc.isUniDirectional = oneWay ? 1 : 0;
    desc.type = 1;
    desc.state = state;
    // The high half packs the two mesh indices and the low half is the checksum: both ends in mesh
    // 1 with checksum 0x11 give 0x0001000100000011.
    const u64 id = (u64((u32(MeshIndexOf(from)) << 16) | MeshIndexOf(to)) << 32) | checksum;
    return links->RegisterLink(kNoMeshIndex, id, ends, desc);
  }
  // Every step of the corridor goes to a neighbour, into the entry of a link taken from the
  // same triangle, or across the entry's link.
  void ExpectConnected(const LocateResult& from, const LocateResult& to) {
    // A failed ASSERT leaves just this helper, and the calling test goes on.
    ASSERT_GT(path.corridor.Count(), 0u);
    EXPECT_EQ(path.corridor[0].triangle, from.triangle);
    EXPECT_EQ(path.corridor[path.corridor.Count() - 1].triangle, to.triangle);
    for (u32 i = 0; i + 1 < path.corridor.Count(); ++i) {
      const PathCorridorEntry& e = path.corridor[i];
      const NavTriangleId next = path.corridor[i + 1].triangle;
      if (e.linkFlag) {
        const NavLink* link = links->FindLink(e.link);
        ASSERT_NE(link, nullptr);
        // Either direction is accepted, so this does not show that a one-way link was respected;
        // that has its own test.
        EXPECT_TRUE((link->source.triangle == e.triangle && link->destination.triangle == next) ||
                    (link->destination.triangle == e.triangle && link->source.triangle == next));
        continue;
      }
      if (path.corridor[i + 1].linkFlag) {  // the link's entry repeats the triangle it leaves
        EXPECT_EQ(next, e.triangle);
        continue;
      }
      // The neighbour words come from the mesh of the entry being left and name a mesh as well as
      // a triangle, so a step over a joined mesh border passes the same check as one inside a
      // mesh.
      NavMesh* mesh = manager->GetNavMeshByIndex(MeshIndexOf(e.triangle));
      bool neighbour = false;
      for (u32 k = 0; k < 3; ++k) {
        u16 m = 0, t = 0;
        mesh->GetNeighbour(TriangleIndexOf(e.triangle), k, &m, &t);
        neighbour |= MakeTriangleId(m, t) == next;
      }
      EXPECT_TRUE(neighbour) << "entry " << i;
    }
  }
  bool Uses(u64 link) const {
    for (const PathCorridorEntry& e : path.corridor)
      if (e.linkFlag && e.link == link) return true;
    return false;
  }

  NavMeshManager* manager = nullptr;
  GlobalNavLinksManager* links = nullptr;
  AStarWithFanning* search = nullptr;
  DistanceCostEvaluator evaluator;
  PathRequest request;
  Path path;
};

TEST(AStarOpenList, KeepsAscendingCostWithTheNewestFirstAmongEquals) {
  AStarHashMapNode n[4];
  n[0].f = 2.0f;
  n[1].f = 1.0f;
  n[2].f = 2.0f;
  n[3].f = 0.5f;
  AStarOpenList list;
  // The order after these inserts is n[3], n[1], n[2], n[0]: n[2] ties with n[0] at 2 and goes
  // ahead of it.
  for (AStarHashMapNode& node : n) ASSERT_TRUE(list.Insert(&node));
  EXPECT_EQ(list.GetSize(), 4u);
  EXPECT_EQ(list.GetHead(), &n[3]);
  list.Remove(&n[1]);
  EXPECT_FALSE(n[1].flags & AStarHashMapNode::kOpen);
  EXPECT_EQ(list.PopFront(), &n[3]);
  EXPECT_EQ(list.PopFront(), &n[2]);  // the later of the two at 2
  // n[1] was taken out above, so the call has to link it in again; the order becomes n[1], n[0].
  ASSERT_TRUE(list.MoveToFront(&n[1]));
  n[3].f = 9.0f;
  // At 9 it joins the end, giving n[1], n[0], n[3].
  ASSERT_TRUE(list.Insert(&n[3]));
  ASSERT_TRUE(list.MoveToFront(&n[3]));  // swaps with the head
  // The order is now n[3], n[0], n[1]. Shifting the others back instead of swapping would have
  // given n[3], n[1], n[0], so the next two pops tell the two apart.
  EXPECT_EQ(list.PopFront(), &n[3]);
  EXPECT_EQ(list.PopFront(), &n[0]);
  EXPECT_EQ(list.PopFront(), &n[1]);
  EXPECT_EQ(list.PopFront(), nullptr);
  EXPECT_EQ(list.GetSize(), 0u);
}

TEST(AStarNodeHashMap, FindsByKindAndStopsAtThePoolLimit) {
  // This test does not use the fixture, so it starts and shuts down the library itself, and
  // deletes the map in between.
  Initialize(0, 0, 0, nullptr, 0, 0);
  auto* map = new AStarNodeHashMap();
  EXPECT_EQ(map->GetPool().GetAllocatedCount(), 1000u);
  AStarHashMapNode* t = map->AddTriangleNode(MakeTriangleId(1, 130));
  // The low half of the link id equals the triangle's index, 130, so the lookups below also show
  // that the two kinds are kept apart. A link is looked up by its low and high halves, 130 and 7.
  AStarHashMapNode* l = map->AddLinkNode((u64(7) << 32) | 130);
  ASSERT_TRUE(t && l);
  EXPECT_EQ(map->FindNode(AStarNodeHashMap::kTriangle, MakeTriangleId(1, 130), 0, 0), t);
  EXPECT_EQ(map->FindNode(AStarNodeHashMap::kLink, kNoTriangle, 130, 7), l);
  EXPECT_EQ(map->FindNode(AStarNodeHashMap::kTriangle, MakeTriangleId(1, 2), 0, 0), nullptr);
  // Two nodes are already in use, so starting at 2 fills the pool exactly to its limit and the
  // next add must fail.
  for (u32 i = 2; i < AStarNodePool::kLimit; ++i) ASSERT_NE(map->AddTriangleNode(i), nullptr) << i;
  EXPECT_EQ(map->AddTriangleNode(5000), nullptr);
  EXPECT_EQ(map->GetPool().GetAllocatedCount(), 2000u);
  map->ReleaseAll();
  EXPECT_EQ(map->GetPool().GetUsedCount(), 0u);
  // Releasing must empty the lookup too, or the old id would still lead to a node that is free for
  // reuse.
  EXPECT_EQ(map->FindNode(AStarNodeHashMap::kTriangle, MakeTriangleId(1, 130), 0, 0), nullptr);
  AStarHashMapNode* again = map->AddTriangleNode(3);
  ASSERT_NE(again, nullptr);
  // A node handed out again must not carry depth or parent from its earlier use, since a stale
  // parent would splice an old route into a new corridor.
  EXPECT_EQ(again->depth, 0u);
  EXPECT_EQ(again->parent, nullptr);
  // The blocks from the first filling are kept through ReleaseAll and used again, so the count
  // neither falls nor grows.
  EXPECT_EQ(map->GetPool().GetAllocatedCount(), 2000u);
  delete map;
  Shutdown();
}

TEST_F(Search, SourceAndGoalOnOneTriangle) {
  Grid grid;
  NavMesh* mesh = Add(grid.Build(1, 2, 1));
  const LocateResult a = At(mesh, 0);
  EXPECT_EQ(Run(a, a), kAStarFound);
  ASSERT_EQ(path.corridor.Count(), 1u);
  EXPECT_EQ(path.corridor[0].triangle, a.triangle);
  EXPECT_EQ(path.corridor[0].link, kNoLinkId);
  EXPECT_EQ(path.corridor[0].linkFlag, 0u);
}

TEST_F(Search, SurfaceErrorsEndTheSearch) {
  Grid grid;
  NavMesh* mesh = Add(grid.Build(1, 2, 1));
  // Add gives the mesh surface type 1 by default. The second case passes that same type for the
  // source, so the error falls on the destination's 2.
  const struct {
    s32 source, destination;
    const char* message;
  } cases[] = {
      {0, -1, "Error: Requested path with source position on non-navigable surface."},
      {1, 2, "Error: Requested path with dest position on non-navigable surface."},
  };
  for (const auto& c : cases) {
    g_Log.clear();
    request.start.surface = c.source;
    request.end.surface = c.destination;
    EXPECT_EQ(Run(At(mesh, 0), At(mesh, 3)), kAStarNoPath);
    ASSERT_EQ(g_Log.size(), 1u);
    EXPECT_EQ(g_Log[0].second, c.message);
    EXPECT_EQ(path.corridor.Count(), 0u);
  }
}

TEST_F(Search, AStripIsCrossedInOrderAndStepsAdvanceOneNodeEach) {
  Grid grid;
  NavMesh* mesh = Add(grid.Build(1, 6, 1));
  const LocateResult a = At(mesh, grid.At(0, 0)), b = At(mesh, grid.At(5, 0, 1));
  EXPECT_EQ(Run(a, b), kAStarFound);
  ExpectConnected(a, b);
  // From (0.67, 0.33) to (5.33, 0.67), about 4.68. Centres along the strip alternate between y =
  // 0.33 and y = 0.67, so a cost summed from centre to centre would exceed the upper bound below.
  const f32 straight = std::sqrt(LengthSquared(Subtract(b.worldPoint, a.worldPoint)));
  EXPECT_GE(path.cost + 1e-4f, straight);
  EXPECT_LE(path.cost, straight + 1e-3f);  // the straight line is open

  // The asynchronous form reaches the same corridor, and an empty open list answers 2.
  const u32 count = path.corridor.Count();
  path.corridor.ClearAndFree();
  u32 code = search->ComputeAStarPath(request, a, b, &path);
  while (code == kAStarRunning) code = search->Step(request, &path);
  EXPECT_EQ(code, kAStarFound);
  EXPECT_EQ(path.corridor.Count(), count);
  while (search->GetOpenCount()) search->Step(request, &path);
  // The steps above went on past the goal until nothing was open; a further step then reports no
  // path although the goal had been found.
  EXPECT_EQ(search->Step(request, &path), kAStarNoPath);
}

// Counts the cost calls made without the manager's read lock held.
struct LockWatch : DistanceCostEvaluator {
  f32 GetCost(const Vector4& from, const Vector4& to, const NavTriangleId* a, const NavTriangleId* b) override {
    // The lock has to be looked at during the call, because it is released again once the search
    // returns.
    if (GetNavMeshManager()->GetLock().GetReaders() <= 0) ++unlocked;
    ++calls;
    return DistanceCostEvaluator::GetCost(from, to, a, b);
  }
  u32 calls = 0;
  u32 unlocked = 0;
};

TEST_F(Search, EachStepHoldsTheManagersReadLock) {
  Grid grid;
  NavMesh* mesh = Add(grid.Build(1, 4, 4));
  const LocateResult a = At(mesh, 0), b = At(mesh, grid.At(3, 3, 1));
  LockWatch watch;
  // Run is not used here, so the goal must be set on this evaluator directly.
  watch.SetGoal(b.triangle);
  search->SetEvaluator(&watch);
  u32 code = search->ComputeAStarPath(request, a, b, &path);
  while (code == kAStarRunning) code = search->Step(request, &path);
  EXPECT_EQ(code, kAStarFound);
  // Without any cost calls the check on unlocked ones would pass while proving nothing.
  EXPECT_GT(watch.calls, 0u);
  EXPECT_EQ(watch.unlocked, 0u);
  // Each lock taken must also have been released, on the step that finds the goal too.
  EXPECT_EQ(manager->GetLock().GetReaders(), 0);
}

TEST_F(Search, CorridorsMatchReachabilityOnRandomMeshesWithHoles) {
  // A fixed seed gives the same meshes in every run, so a reported round can be repeated.
  std::mt19937 random(1234);
  for (u32 round = 0; round < 12; ++round) {
    std::set<std::pair<u32, u32>> holes;
    for (u32 j = 0; j < 8; ++j)
      for (u32 i = 0; i < 8; ++i)
        if (random() % 100 < 30 && !(i == 0 && j == 0)) holes.insert({i, j});
    Grid grid;
    NavMesh* mesh = Add(grid.Build(100 + round, 8, 8, holes));
    const u16 count = mesh->GetTriangleCount();
    const u16 goal = static_cast<u16>(random() % count);
    // Plain breadth-first reachability over the neighbour words.
    std::vector<bool> seen(count, false);
    std::deque<u16> queue{0};
    seen[0] = true;
    while (!queue.empty()) {
      const u16 t = queue.front();
      queue.pop_front();
      for (u32 k = 0; k < 3; ++k) {
        u16 m = 0, n = 0;
        mesh->GetNeighbour(t, k, &m, &n);
        // An edge without a neighbour gives 0xFFFF, which would index past the end of seen. The
        // mesh index is ignored because only one mesh is registered.
        if (n != 0xFFFF && !seen[n]) {
          seen[n] = true;
          queue.push_back(n);
        }
      }
    }
    const LocateResult a = At(mesh, 0), b = At(mesh, goal);
    path.corridor.ClearAndFree();
    // With partial corridors off, the result code and the corridor both speak only of the real
    // goal.
    request.allowPartial = 0;
    const u32 code = Run(a, b);
    EXPECT_EQ(code == kAStarFound, static_cast<bool>(seen[goal])) << "round " << round;
    if (code == kAStarFound) {
      ExpectConnected(a, b);
      EXPECT_GE(path.cost + 1e-4f, std::sqrt(LengthSquared(Subtract(b.worldPoint, a.worldPoint))));
    }
    // Drops this round's mesh so that the next one is searched alone.
    manager->Clear();
  }
}

TEST_F(Search, AnUnreachableGoalGivesThePartialCorridorToTheNearestCentre) {
  // Squares 0-2 and 4-5 of a strip, square 3 missing.
  Grid grid;
  NavMesh* mesh = Add(grid.Build(1, 6, 1, {{3, 0}}));
  const LocateResult a = At(mesh, grid.At(0, 0)), b = At(mesh, grid.At(5, 0));
  EXPECT_EQ(Run(a, b), kAStarNoPath);
  ASSERT_GT(path.corridor.Count(), 0u);
  EXPECT_EQ(path.corridor[0].triangle, a.triangle);
  // Triangle 0 of square 2 has its centre at (2.67, 0.33), the nearest to (5.67, 0.33).
  const NavTriangleId nearest = MakeTriangleId(mesh->GetIndex(), grid.At(2, 0, 0));
  EXPECT_EQ(path.corridor[path.corridor.Count() - 1].triangle, nearest);
  // Run had set this to the goal's centre, so the search itself must have moved it to the end of
  // the partial corridor.
  EXPECT_TRUE(NearlyEqual(path.destinationLocal, mesh->GetTriangle(grid.At(2, 0, 0))->centre));

  request.allowPartial = 0;
  path.corridor.ClearAndFree();
  EXPECT_EQ(Run(a, b), kAStarNoPath);
  EXPECT_EQ(path.corridor.Count(), 0u);
}

TEST_F(Search, MoreThanTheNodeLimitEndsWithOutOfResources) {
  Grid grid;
  NavMesh* mesh = Add(grid.Build(1, 40, 40));
  // The goal is cut off by avoiding its neighbours, so the whole grid (3200 triangles) is explored.
  const u16 goal = grid.At(39, 39, 0);
  const LocateResult a = At(mesh, 0), b = At(mesh, goal);
  for (u32 k = 0; k < 3; ++k) {
    u16 m = 0, n = 0;
    mesh->GetNeighbour(goal, k, &m, &n);
    // Edge 1 of the goal lies on the grid's border at x = 40 and has no neighbour, so two
    // triangles are put on the avoid list.
    if (n != 0xFFFF) request.avoidTriangles.PushBack(MakeTriangleId(m, n));
  }
  // The node limit is reached before the open list runs empty, so the answer must differ from the
  // plain no-path code.
  EXPECT_EQ(Run(a, b), kAStarOutOfResources);
}

TEST_F(Search, LinksAreFollowedOnlyWhenTheRequestAllowsThem) {
  // Two islands of one mesh: squares 0-1 and 4-5 of a strip.
  Grid grid;
  NavMesh* mesh = Add(grid.Build(1, 6, 1, {{2, 0}, {3, 0}}));
  const u16 mi = mesh->GetIndex();
  const NavTriangleId left = MakeTriangleId(mi, grid.At(1, 0, 0)), right = MakeTriangleId(mi, grid.At(4, 0, 1));
  // Each point lies inside the triangle named with it: (1.8, 0.5) is below the diagonal of square
  // 1 and (4.2, 0.5) above that of square 4.
  NavLink* link = Link(left, V(1.8f, 0.5f), right, V(4.2f, 0.5f), 0x11);
  ASSERT_NE(link, nullptr);
  const LocateResult a = At(mesh, grid.At(0, 0)), b = At(mesh, grid.At(5, 0));
  request.allowPartial = 0;
  EXPECT_EQ(Run(a, b), kAStarFound);
  ExpectConnected(a, b);
  EXPECT_TRUE(Uses(link->id));
  EXPECT_EQ(Run(b, a), kAStarFound);  // two-way
  EXPECT_TRUE(Uses(link->id));

  struct Case {
    const char* what;
    void (*set)(NavLink*, PathRequest&);
  };
  // Each case makes one change that must be enough to shut the link. It is the only way between
  // the islands, so a refused link shows as no path.
  const Case cases[] = {
      {"disabled", [](NavLink* l, PathRequest&) { l->flags &= static_cast<u8>(~NavLink::kEnabled); }},
      {"state", [](NavLink* l, PathRequest& r) {
         // 1 and 3 have a bit in common, so a test for mere overlap of the states would wrongly
         // let the link through.
         l->state = 1;
         r.start.linkState = 3;
       }},
      {"avoided", [](NavLink* l, PathRequest& r) { r.avoidLinks.PushBack(l->id); }},
      {"type", [](NavLink*, PathRequest& r) { r.start.linkType = 2; }},
  };
  for (const Case& c : cases) {
    // The whole record is copied and put back after the run, as are the request's fields, so that
    // no case fails because of an earlier one.
    const NavLink saved = *link;
    c.set(link, request);
    path.corridor.ClearAndFree();
    EXPECT_EQ(Run(a, b), kAStarNoPath) << c.what;
    *link = saved;
    request.start.linkState = -1;
    request.start.linkType = ~0ull;
    request.avoidLinks.ClearAndFree();
  }
}

TEST_F(Search, AOneWayLinkIsFollowedFromItsSourceEndOnly) {
  Grid grid;
  NavMesh* mesh = Add(grid.Build(1, 6, 1, {{2, 0}, {3, 0}}));
  const u16 mi = mesh->GetIndex();
  NavLink* link = Link(MakeTriangleId(mi, grid.At(1, 0, 0)), V(1.8f, 0.5f), MakeTriangleId(mi, grid.At(4, 0, 1)),
                       V(4.2f, 0.5f), 0x12, true);
  ASSERT_NE(link, nullptr);
  const LocateResult a = At(mesh, grid.At(0, 0)), b = At(mesh, grid.At(5, 0));
  request.allowPartial = 0;
  EXPECT_EQ(Run(a, b), kAStarFound);
  // Coming from square 5 the search meets the link's destination end, which a one-way link does
  // not let it enter.
  EXPECT_EQ(Run(b, a), kAStarNoPath);
}

TEST_F(Search, ALinkToATriangleTheMeshDoesNotHoldIsNotFollowed) {
  Grid grid;
  NavMesh* mesh = Add(grid.Build(1, 6, 1, {{2, 0}, {3, 0}}));
  const u16 mi = mesh->GetIndex();
  // Four squares make eight triangles, so index 500 does not exist. Registration still accepts the
  // link, which leaves the refusal to the search.
  NavLink* link = Link(MakeTriangleId(mi, grid.At(1, 0, 0)), V(1.8f, 0.5f), MakeTriangleId(mi, 500), V(4.2f, 0.5f), 0x13);
  ASSERT_NE(link, nullptr);
  request.allowPartial = 0;
  EXPECT_EQ(Run(At(mesh, grid.At(0, 0)), At(mesh, grid.At(5, 0))), kAStarNoPath);
  Array<PathCorridorEntry> open, closed;
  // The nodes outlive the run and can be inspected after it. Neither the absent triangle nor any
  // link entry may be among the closed ones.
  search->CollectDebugNodes(&open, &closed);
  for (const PathCorridorEntry& e : closed) EXPECT_NE(e.triangle, MakeTriangleId(mi, 500));
  for (const PathCorridorEntry& e : closed) EXPECT_EQ(e.linkFlag, 0u);
  open.ClearAndFree();
  closed.ClearAndFree();
}

TEST_F(Search, ANeighbourInAnInactiveMeshNeedsTheInactiveMeshFlag) {
  // Two meshes side by side, joined through their border neighbour words.
  Grid ga, gb;
  NavMesh* a = Add(ga.Build(1, 2, 1));
  NavMesh* b = Add(gb.Build(2, 2, 1, {}, 2.0f));
  // Square (1, 0) triangle 0 edge 1 lies on x = 2; square (0, 0) triangle 1 edge 2 on x = 2 in b.
  a->SetNeighbour(ga.At(1, 0, 0), 1, b->GetIndex(), gb.At(0, 0, 1));
  // The join is written on both sides, since each mesh keeps its own neighbour words.
  b->SetNeighbour(gb.At(0, 0, 1), 2, a->GetIndex(), ga.At(1, 0, 0));
  const LocateResult from = At(a, ga.At(0, 0)), to = At(b, gb.At(1, 0));
  request.allowPartial = 0;
  EXPECT_EQ(Run(from, to), kAStarFound);
  ExpectConnected(from, to);
  manager->SetNavMeshActive(b->GetIndex(), false);
  EXPECT_EQ(Run(from, to), kAStarNoPath);
  // The flag is set on the destination's location alone, and that is enough to let the search into
  // the inactive mesh.
  request.end.flags |= NavLocation::kInactiveMesh;
  EXPECT_EQ(Run(from, to), kAStarFound);
}

TEST_F(Search, ANodeEnteringAPlacedMeshTakesItsPointInThatMeshsSpace) {
  // Mesh b holds the squares x 0-2 of its own space and is placed 2 units along x, next to a.
  Grid ga, gb;
  NavMesh* a = Add(ga.Build(1, 2, 1));
  NavMesh* b = gb.Build(2, 2, 1);
  Matrix44 shift = Matrix44::Identity();
  // Translation sits in the fourth row, so local x = 0 lands at world x = 2, where mesh a ends.
  shift.rows[3] = {2.0f, 0.0f, 0.0f, 1.0f};
  b->SetLocalTransform(shift);
  Add(b, 4);
  ASSERT_TRUE(b->IsPlaced());
  a->SetNeighbour(ga.At(1, 0, 0), 1, b->GetIndex(), gb.At(0, 0, 1));
  b->SetNeighbour(gb.At(0, 0, 1), 2, a->GetIndex(), ga.At(1, 0, 0));
  Matrix44 m;
  b->GetTransform(&m);
  ASSERT_FLOAT_EQ(TransformPoint(m, V(0.0f, 0.0f)).x, 2.0f);
  const LocateResult from = At(a, ga.At(0, 0));
  LocateResult to = At(b, gb.At(1, 0));
  // The endpoint helper copied the local point, which is wrong for a placed mesh: the centre
  // (1.67, 0.33) is at (3.67, 0.33) in the world.
  to.worldPoint = TransformPoint(m, to.localPoint);
  request.allowPartial = 0;
  ASSERT_EQ(Run(from, to), kAStarFound);
  ExpectConnected(from, to);
  const f32 straight = std::sqrt(LengthSquared(Subtract(to.worldPoint, from.worldPoint)));
  // The straight line runs from x = 0.67 to x = 3.67, a length of 3. Mixing up the two spaces at
  // the border would shift the entry point by 2 and spoil the sum.
  EXPECT_NEAR(path.cost, straight, 1e-3f);
}

TEST_F(Search, PatchAndAreaRules) {
  // A strip of five squares; square 2 is the marked one (covered with blocked bit 2, or
  // area 2 where the rest have area 1).
  struct Case {
    const char* what;
    bool patch;      // mark square 2 by patch, else by area
    u32 startSquare;  // 0 outside, 2 inside
    u8 requested;    // patch type or area type of the request
    bool reaches;    // the goal at square 4 is reached
  };
  // For patches, blocked 2 against type 1 leaves bit 2, which bars entry from outside but not the
  // way out; type 2 leaves nothing and passes. For areas, once on a triangle sharing a bit with
  // the request, the search may not step to one sharing none: request 2 is held in square 2,
  // whether it starts there or walks in, while request 4 matches neither area 1 nor 2 and is not
  // restricted.
  const Case cases[] = {
      {"patch, starting outside", true, 0, 1, false},
      {"patch, starting inside", true, 2, 1, true},
      {"patch type allows the bit", true, 0, 2, true},
      {"area shared with the start", false, 2, 2, false},
      {"area entered on the way is not left", false, 0, 2, false},
      {"area shared with neither", false, 0, 4, true},
  };
  for (const Case& c : cases) {
    Grid grid;
    NavMesh* mesh = Add(grid.Build(1, 5, 1, {}, 0.0f, {{2, 0}}, c.patch ? 0xFF : 2));
    // Build gave these squares 0xFF, which would share the requested bit and hide the area rule,
    // so they are narrowed to 1.
    if (!c.patch)
      for (u16 t = 0; t < mesh->GetTriangleCount(); ++t)
        if (grid.squareOf[t].first != 2) mesh->GetTriangle(t)->area = 1;
    if (c.patch)
      for (u16 k = 0; k < 2; ++k) {
        mesh->GetTriangle(grid.At(2, 0, k))->flags |= NavTriangle::kCovered;
        mesh->GetTriangle(grid.At(2, 0, k))->blocked = 2;
      }
    // The request is reused from case to case, so both masks are opened fully before the one under
    // test is narrowed.
    request.start.patchType = 255;
    request.start.areaType = 255;
    request.allowPartial = 0;
    if (c.patch)
      request.start.patchType = c.requested;
    else
      request.start.areaType = c.requested;
    const LocateResult a = At(mesh, grid.At(c.startSquare, 0)), b = At(mesh, grid.At(4, 0, 1));
    path.corridor.ClearAndFree();
    EXPECT_EQ(Run(a, b) == kAStarFound, c.reaches) << c.what;
    manager->Clear();
  }
}

TEST_F(Search, DebugNodesSplitOpenAndClosed) {
  Grid grid;
  NavMesh* mesh = Add(grid.Build(1, 4, 4));
  const LocateResult a = At(mesh, 0), b = At(mesh, grid.At(3, 3, 1));
  ASSERT_EQ(Run(a, b), kAStarFound);
  Array<PathCorridorEntry> open, closed;
  search->CollectDebugNodes(&open, &closed);
  EXPECT_EQ(open.Count(), search->GetOpenCount());
  EXPECT_GT(closed.Count(), 0u);
  // Each used node must appear in exactly one of the two lists; one missing or listed twice would
  // break the sum.
  EXPECT_EQ(open.Count() + closed.Count(), search->GetNodeMap()->GetPool().GetUsedCount());
  open.ClearAndFree();
  closed.ClearAndFree();
}

}  // namespace astarwithfanningtest
