#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tovar/geometry/predicates.h"
#include "tovar/navmesh.h"
#include "tovar/navmeshbuilder.h"
#include "tovar/navmeshmanager.h"
#include "tovar/pathfinder.h"
#include "tovar/tovar.h"

namespace pathfindertest {

using namespace Tovar;

std::vector<std::pair<u32, std::string>> g_Log;
u64 g_Now = 0;
u32 g_ClockReads = 0;
// Ten microseconds pass between any two readings.
u64 FakeClock() {
  ++g_ClockReads;
  return g_Now += 10;
}

Vector4 V(f32 x, f32 y, f32 z = 0.0f) { return {x, y, z, 0.0f}; }

// A grid of w x h unit squares; square (i, j) holds the triangles (i, j), (i + 1, j),
// (i + 1, j + 1) (the lower one, first) and (i, j), (i + 1, j + 1), (i, j + 1). Squares in
// holes are left out.
struct Grid {
  u32 w = 0;
  std::vector<s32> first;
  NavMesh* Build(u32 width, u32 height, const std::set<std::pair<u32, u32>>& holes = {}) {
    w = width;
    NavMeshBuilder builder;
    for (u32 j = 0; j <= height; ++j)
      for (u32 i = 0; i <= width; ++i) builder.AddVertex(V(static_cast<f32>(i), static_cast<f32>(j)));
    first.assign(width * height, -1);
    s32 next = 0;
    for (u32 j = 0; j < height; ++j)
      for (u32 i = 0; i < width; ++i) {
        if (holes.count({i, j})) continue;
        const s32 v00 = static_cast<s32>(j * (width + 1) + i), v10 = v00 + 1;
        const s32 v01 = v00 + static_cast<s32>(width + 1), v11 = v01 + 1;
        builder.AddTriangle(v00, v10, v11);
        builder.AddTriangle(v00, v11, v01);
        first[j * width + i] = next;
        next += 2;
      }
    return builder.Build(1);
  }
  // The lower (k 0) or upper (k 1) triangle of square (i, j) in mesh 0.
  NavTriangleId At(u32 i, u32 j, u32 k = 0) const {
    return MakeTriangleId(0, static_cast<u16>(first[j * w + i] + static_cast<s32>(k)));
  }
};

// A listener that records the statuses it is told, with an optional callback.
struct Told {
  std::vector<u32> statuses;
  std::vector<std::pair<int, u32>>* order = nullptr;
  int name = 0;
  void (*then)(Told*, u32) = nullptr;
  PathRequestListener listener;
  Told() {
    listener.object = this;
    listener.method = [](void* o, u32 status) {
      Told* self = static_cast<Told*>(o);
      self->statuses.push_back(status);
      if (self->order) self->order->emplace_back(self->name, status);
      if (self->then) self->then(self, status);
    };
    listener.invoker = &PathRequestListener::CallMethod;
  }
};

struct Pathfinding : ::testing::Test {
  void SetUp() override {
    g_Log.clear();
    g_Now = 0;
    g_ClockReads = 0;
    SetLogCallback([](u32 code, const char* text) { g_Log.emplace_back(code, text); });
    Initialize(0, 0, 0, nullptr, 0, 0);
    manager = GetNavMeshManager();
    pathfinder = GetPathfinder();
    const Vector4 centre;
    manager->Init(&centre, 1500.0f);
    pathfinder->SetClock(&FakeClock);
  }
  void TearDown() override {
    if (NavMeshManager* current = GetNavMeshManager()) current->Clear();
    Shutdown();
    SetLogCallback(nullptr);
  }
  NavMesh* Add(NavMesh* mesh) {
    EXPECT_NE(mesh, nullptr);
    mesh->SetSurfaceType(1);
    EXPECT_TRUE(manager->RegisterNavMesh(mesh));
    return mesh;
  }
  static void Ends(PathRequest& request, const Vector4& from, const Vector4& to) {
    request.start.position = from;
    request.end.position = to;
  }
  u32 Async(Path* path, const Vector4& from, const Vector4& to, Told* told, u32 priority = 0) {
    PathRequest request;
    Ends(request, from, to);
    return pathfinder->PathRequestAsync(request, path, told ? &told->listener : nullptr, priority, nullptr);
  }
  void Drain() {
    for (int i = 0; i < 100000 && pathfinder->ProcessRequests(1.0f) == kPathPending; ++i) {
    }
  }

  NavMeshManager* manager = nullptr;
  Pathfinder* pathfinder = nullptr;
  Grid grid;
};

// --- Requests ---

TEST_F(Pathfinding, EndsOnOneTriangleAnswerAtOnceSynchronouslyAndQueued) {
  Add(grid.Build(4, 4));
  PathRequest request;
  Ends(request, V(1.7f, 1.2f), V(1.8f, 1.4f));
  Path path;
  EXPECT_EQ(pathfinder->ComputePath(request, &path, nullptr), u32(kPathFound));
  ASSERT_EQ(path.corridor.Count(), 1u);
  EXPECT_EQ(path.corridor[0].triangle, grid.At(1, 1));
  EXPECT_EQ(path.sourceTriangle, grid.At(1, 1));
  EXPECT_EQ(path.destinationTriangle, grid.At(1, 1));
  EXPECT_EQ(path.state, 0u);

  Path queued;
  Told told;
  EXPECT_EQ(Async(&queued, V(1.7f, 1.2f), V(1.8f, 1.4f), &told), u32(kPathFound));
  EXPECT_EQ(told.statuses, std::vector<u32>{kPathFound});
  EXPECT_EQ(queued.corridor.Count(), 1u);
  EXPECT_EQ(pathfinder->GetQueuedCount(), 0u);
}

TEST_F(Pathfinding, RequestsAcrossTheMeshFindTheirCorridorBothWays) {
  Add(grid.Build(12, 3, {{5, 0}, {5, 1}}));
  PathRequest request;
  Ends(request, V(0.5f, 0.3f), V(11.5f, 0.3f));
  Path path;
  Array<PathCorridorEntry> open, closed;
  path.openNodes = &open;
  path.closedNodes = &closed;
  EXPECT_EQ(pathfinder->ComputePath(request, &path, nullptr), u32(kPathFound));
  ASSERT_GT(path.corridor.Count(), 10u);
  EXPECT_EQ(path.corridor[path.corridor.Count() - 1].triangle, grid.At(11, 0));
  EXPECT_GT(closed.Count(), 10u);  // the synchronous search's nodes
  path.openNodes = path.closedNodes = nullptr;

  Path queued;
  Told told;
  EXPECT_EQ(Async(&queued, V(0.5f, 0.3f), V(11.5f, 0.3f), &told), u32(kPathPending));
  pathfinder->ProcessRequests(0.0f);
  Array<PathCorridorEntry> asyncOpen, asyncClosed;
  pathfinder->GetDebugNodes(&asyncOpen, &asyncClosed);
  EXPECT_GT(asyncOpen.Count() + asyncClosed.Count(), 0u);  // the queued search's nodes so far
  Drain();
  EXPECT_EQ(told.statuses, std::vector<u32>{kPathFound});
  ASSERT_EQ(queued.corridor.Count(), path.corridor.Count());
  for (u32 i = 0; i < path.corridor.Count(); ++i) EXPECT_EQ(queued.corridor[i].triangle, path.corridor[i].triangle);

  // Ends off the meshes are refused before queueing and their listener is not told.
  Told refused;
  EXPECT_EQ(Async(&queued, V(50.0f, 50.0f), V(1.5f, 1.5f), &refused), u32(kPathSourceRejected));
  EXPECT_EQ(Async(&queued, V(1.5f, 1.5f), V(50.0f, 50.0f), &refused), u32(kPathDestinationRejected));
  EXPECT_TRUE(refused.statuses.empty());
  EXPECT_EQ(queued.corridor.Count(), 0u);
}

TEST_F(Pathfinding, PrioritiesOrderTheQueueButNothingGoesBeforeTheRunningRequest) {
  Add(grid.Build(40, 1));
  std::vector<std::pair<int, u32>> order;
  Path paths[4];
  Told told[4];
  for (int i = 0; i < 4; ++i) {
    told[i].order = &order;
    told[i].name = i;
  }
  // 0 is being searched; 2 outranks it but waits; 1 and 3 keep their arrival order.
  EXPECT_EQ(Async(&paths[0], V(0.5f, 0.3f), V(39.5f, 0.3f), &told[0], 1), u32(kPathPending));
  EXPECT_EQ(Async(&paths[1], V(0.5f, 0.3f), V(30.5f, 0.3f), &told[1], 1), u32(kPathPending));
  EXPECT_EQ(Async(&paths[2], V(0.5f, 0.3f), V(20.5f, 0.3f), &told[2], 5), u32(kPathPending));
  EXPECT_EQ(Async(&paths[3], V(0.5f, 0.3f), V(10.5f, 0.3f), &told[3], 1), u32(kPathPending));
  EXPECT_EQ(pathfinder->GetQueuedCount(), 4u);
  Drain();
  using Order = std::vector<std::pair<int, u32>>;
  EXPECT_EQ(order, (Order{{0, kPathFound}, {2, kPathFound}, {1, kPathFound}, {3, kPathFound}}));
  // Every result reached the path of the request that was searched for it.
  const u32 goals[4] = {39, 30, 20, 10};
  for (int i = 0; i < 4; ++i) {
    ASSERT_GT(paths[i].corridor.Count(), 0u);
    EXPECT_EQ(paths[i].corridor[paths[i].corridor.Count() - 1].triangle, paths[i].destinationTriangle);
    EXPECT_EQ(paths[i].destinationTriangle >> 1 & 0x7FFF, goals[i]) << i;
  }
}

TEST_F(Pathfinding, ASecondRequestForAPathReplacesTheFirstWithoutTellingIt) {
  Add(grid.Build(40, 1));
  Path path, other;
  Told first, second, running;
  EXPECT_EQ(Async(&other, V(0.5f, 0.3f), V(39.5f, 0.3f), &running), u32(kPathPending));
  EXPECT_EQ(Async(&path, V(0.5f, 0.3f), V(30.5f, 0.3f), &first), u32(kPathPending));
  EXPECT_EQ(Async(&path, V(0.5f, 0.3f), V(20.5f, 0.3f), &second), u32(kPathPending));
  EXPECT_EQ(pathfinder->GetQueuedCount(), 2u);
  // The running request replaced by a new one for its path is dropped too.
  EXPECT_EQ(Async(&other, V(0.5f, 0.3f), V(5.5f, 0.3f), &running), u32(kPathPending));
  EXPECT_EQ(pathfinder->GetQueuedCount(), 2u);
  Drain();
  EXPECT_TRUE(first.statuses.empty());
  EXPECT_EQ(second.statuses, std::vector<u32>{kPathFound});
  EXPECT_EQ(running.statuses, std::vector<u32>{kPathFound});
  EXPECT_EQ(path.destinationTriangle, grid.At(20, 0));
  EXPECT_EQ(other.corridor[other.corridor.Count() - 1].triangle >> 1 & 0x7FFF, 5u);

  // A cancelled request is not told either.
  EXPECT_EQ(Async(&path, V(0.5f, 0.3f), V(30.5f, 0.3f), &first), u32(kPathPending));
  pathfinder->CancelRequests(&path);
  EXPECT_EQ(pathfinder->ProcessRequests(1.0f), u32(kPathQueueEmpty));
  EXPECT_TRUE(first.statuses.empty());
}

TEST_F(Pathfinding, StepsStopBeforeTheBudgetWouldPassAndPlacingIsChargedToIt) {
  Add(grid.Build(40, 1));
  Path path;
  Told told;
  ASSERT_EQ(Async(&path, V(0.5f, 0.3f), V(39.5f, 0.3f), &told), u32(kPathPending));
  EXPECT_EQ(pathfinder->GetTimeSpent(), 10u);  // placing the ends: two readings
  // 100 us less the 10 spent placing: steps of 10 us go on while their sum plus the
  // largest step stays below 90, so eight of them run.
  g_ClockReads = 0;
  EXPECT_EQ(pathfinder->ProcessRequests(0.0001f), u32(kPathPending));
  EXPECT_EQ(g_ClockReads, 16u);
  EXPECT_EQ(pathfinder->GetTimeSpent(), 0u);

  // A budget of 0, a negative one or not-a-number still runs one step.
  for (f32 seconds : {0.0f, -1.0f, std::nanf("")}) {
    g_ClockReads = 0;
    EXPECT_EQ(pathfinder->ProcessRequests(seconds), u32(kPathPending));
    EXPECT_EQ(g_ClockReads, 2u) << seconds;
  }
  // Time spent placing beyond the budget leaves one step too.
  Path refused;
  for (int i = 0; i < 20; ++i) Async(&refused, V(90.0f, 0.3f), V(1.5f, 0.3f), nullptr);
  EXPECT_EQ(pathfinder->GetTimeSpent(), 200u);
  g_ClockReads = 0;
  EXPECT_EQ(pathfinder->ProcessRequests(0.0001f), u32(kPathPending));
  EXPECT_EQ(g_ClockReads, 2u);
  Drain();
  EXPECT_EQ(told.statuses, std::vector<u32>{kPathFound});

  // An empty queue answers 6 and keeps the time spent for the next slice.
  Async(&refused, V(90.0f, 0.3f), V(1.5f, 0.3f), nullptr);
  EXPECT_EQ(pathfinder->ProcessRequests(1.0f), u32(kPathQueueEmpty));
  EXPECT_EQ(pathfinder->GetTimeSpent(), 10u);
}

TEST_F(Pathfinding, AMeshChangeDropsTheRequestsItTouchesAndRestartsTheFirst) {
  Add(grid.Build(40, 1));
  std::vector<std::pair<int, u32>> order;
  Path paths[3];
  Told told[3];
  for (int i = 0; i < 3; ++i) {
    told[i].order = &order;
    told[i].name = i;
    ASSERT_EQ(Async(&paths[i], V(0.5f, 0.3f), V(35.5f - 10.0f * static_cast<f32>(i), 0.3f), &told[i]),
              u32(kPathPending));
  }
  pathfinder->ProcessRequests(0.0f);
  NavMeshChangeSet changes;
  changes.triangles.PushBack(paths[1].destinationTriangle);
  manager->MergeChanges(changes);
  manager->NotifyListeners();
  EXPECT_EQ(order, (std::vector<std::pair<int, u32>>{{1, kPathAborted}}));
  EXPECT_EQ(pathfinder->GetQueuedCount(), 2u);
  Drain();
  EXPECT_EQ(order, (std::vector<std::pair<int, u32>>{{1, kPathAborted}, {0, kPathFound}, {2, kPathFound}}));

  // A destroyed mesh drops every request on it.
  ASSERT_EQ(Async(&paths[0], V(0.5f, 0.3f), V(35.5f, 0.3f), &told[0]), u32(kPathPending));
  ASSERT_EQ(Async(&paths[2], V(0.5f, 0.3f), V(25.5f, 0.3f), &told[2]), u32(kPathPending));
  order.clear();
  EXPECT_TRUE(manager->DestroyNavMesh(1, false));
  EXPECT_EQ(order, (std::vector<std::pair<int, u32>>{{0, kPathAborted}, {2, kPathAborted}}));
  EXPECT_EQ(pathfinder->ProcessRequests(1.0f), u32(kPathQueueEmpty));
}

TEST_F(Pathfinding, ADanglingListenerIsRefusedAndNothingIsQueued) {
  Add(grid.Build(4, 1));
  PathRequestListener dangling;
  dangling.invoker = &PathRequestListener::CallMethod;
  PathRequest request;
  Ends(request, V(0.5f, 0.3f), V(3.5f, 0.3f));
  Path path;
  EXPECT_EQ(pathfinder->PathRequestAsync(request, &path, &dangling, 0, nullptr), u32(kPathAborted));
  ASSERT_FALSE(g_Log.empty());
  EXPECT_EQ(g_Log.back(), (std::pair<u32, std::string>{0x2A000009u, "Dangling listener in PathRequestAsync"}));
  EXPECT_EQ(pathfinder->GetQueuedCount(), 0u);
}

TEST_F(Pathfinding, QueuedRequestsGoUntoldWithThePathfinder) {
  Add(grid.Build(40, 1));
  Path paths[2];
  Told told[2];
  ASSERT_EQ(Async(&paths[0], V(0.5f, 0.3f), V(39.5f, 0.3f), &told[0]), u32(kPathPending));
  ASSERT_EQ(Async(&paths[1], V(0.5f, 0.3f), V(29.5f, 0.3f), &told[1]), u32(kPathPending));
  manager->Clear();  // no change is told: the requests stay queued
  EXPECT_EQ(pathfinder->GetQueuedCount(), 2u);
  Shutdown();
  EXPECT_TRUE(told[0].statuses.empty());
  EXPECT_TRUE(told[1].statuses.empty());
}

// The common retry: a listener that queues a new request for its own path while it is told.
TEST_F(Pathfinding, AListenerMayQueueItsPathAgainWhileItIsTold) {
  Add(grid.Build(40, 1));
  static Pathfinder* s_Pathfinder;
  static Path s_Path;
  s_Pathfinder = pathfinder;
  Told told;
  told.then = [](Told* self, u32) {
    if (self->statuses.size() > 2) return;
    PathRequest request;
    request.start.position = V(0.5f, 0.3f);
    request.end.position = V(self->statuses.size() == 1 ? 0.8f : 20.5f, 0.3f);
    s_Pathfinder->PathRequestAsync(request, &s_Path, &self->listener, 0, nullptr);
  };
  // Found at once, retried (found at once again inside the call), retried with a search.
  EXPECT_EQ(Async(&s_Path, V(0.5f, 0.3f), V(0.8f, 0.3f), &told), u32(kPathFound));
  EXPECT_EQ(pathfinder->GetQueuedCount(), 1u);
  Drain();
  EXPECT_EQ(told.statuses, (std::vector<u32>{kPathFound, kPathFound, kPathFound}));
  EXPECT_EQ(s_Path.destinationTriangle >> 1 & 0x7FFF, 20u);
  s_Path.Clear();
}

// Round a wall the search reaches triangles around the wall's corners with their points on
// the same corner vertex, so at the same cost: a node reached again within 0.001 of its f is
// re-parented only by a shorter chain. Equal-cost re-parenting would let such nodes become
// each other's parents and re-open each other for ever.
TEST_F(Pathfinding, EqualCostsRoundAWallDoNotReparentNodesInACycle) {
  std::set<std::pair<u32, u32>> wall;
  for (u32 j = 0; j < 5; ++j) wall.insert({3, j});
  Add(grid.Build(6, 6, wall));
  for (const auto& [from, to] : {std::pair{V(1.0f, 1.0f), V(5.0f, 1.0f)}, std::pair{V(5.0f, 1.0f), V(1.0f, 1.0f)}}) {
    PathRequest request;
    Ends(request, from, to);
    Path path;
    ASSERT_EQ(pathfinder->ComputePath(request, &path, nullptr), u32(kPathFound));
    std::set<NavTriangleId> seen;
    for (const PathCorridorEntry& entry : path.corridor) EXPECT_TRUE(seen.insert(entry.triangle).second);
    path.Clear();
  }
}

// --- Straight walks ---

struct Walk : Pathfinding {
  bool Go(const Vector4& from, const Vector4& to, StraightWalkResult* result) {
    PathRequest request;
    Ends(request, from, to);
    return pathfinder->WalkStraight(request, result);
  }
  static void ExpectAt(const Vector4& p, f32 x, f32 y) {
    EXPECT_NEAR(p.x, x, 1e-4f);
    EXPECT_NEAR(p.y, y, 1e-4f);
  }
};

TEST_F(Walk, OnOneTriangleTheWalkEndsAtTheDestination) {
  Add(grid.Build(4, 4));
  StraightWalkResult r;
  EXPECT_TRUE(Go(V(1.7f, 1.2f), V(1.8f, 1.4f), &r));
  ExpectAt(r.position, 1.8f, 1.4f);
  EXPECT_EQ(r.sourceTriangle, grid.At(1, 1));
  EXPECT_EQ(r.lastTriangle, grid.At(1, 1));
  EXPECT_EQ(r.edge, -1);
  PathRequest request;
  Ends(request, V(0.5f, 0.2f), V(3.5f, 3.2f));
  EXPECT_TRUE(pathfinder->CanWalkStraight(request));
}

TEST_F(Walk, ABlockedWalkAnswersThePreviousTriangleTheEdgeAndTheStop) {
  Add(grid.Build(4, 1, {{2, 0}}));
  StraightWalkResult r;
  EXPECT_FALSE(Go(V(0.5f, 0.4f), V(3.5f, 0.4f), &r));
  EXPECT_EQ(r.destinationTriangle, grid.At(3, 0));
  EXPECT_EQ(r.lastTriangle, grid.At(1, 0));  // the lower triangle's edge 1 runs along x = 2
  EXPECT_EQ(r.edge, 1);
  ExpectAt(r.position, 2.0f, 0.4f);
  PathRequest request;
  Ends(request, V(0.5f, 0.4f), V(3.5f, 0.4f));
  EXPECT_FALSE(pathfinder->CanWalkStraight(request));

  // A source on no triangle: the walk does not start.
  StraightWalkResult off;
  EXPECT_FALSE(Go(V(2.5f, 0.4f), V(3.5f, 0.4f), &off));
  ExpectAt(off.position, 2.5f, 0.4f);
  EXPECT_EQ(off.lastTriangle, kNoTriangle);
  EXPECT_EQ(off.sourceTriangle, kNoTriangle);
}

TEST_F(Walk, ADestinationJustPastTheBorderBesideAReachedCornerCounts) {
  Add(grid.Build(4, 4));
  StraightWalkResult r;
  EXPECT_TRUE(Go(V(1.3f, 1.6f), V(4.05f, 2.03f), &r));
  EXPECT_EQ(r.lastTriangle, grid.At(3, 2));
  EXPECT_EQ(r.edge, -1);
  EXPECT_EQ(r.destinationTriangle, kNoTriangle);
  // Farther out it is blocked by the border.
  StraightWalkResult far;
  EXPECT_FALSE(Go(V(1.3f, 1.6f), V(4.5f, 2.2f), &far));
  EXPECT_EQ(far.lastTriangle, grid.At(3, 2));
  EXPECT_EQ(far.edge, 1);
  EXPECT_NEAR(far.position.x, 4.0f, 1e-4f);
}

TEST_F(Walk, ASegmentFromAnEdgeLeavesThroughItOnlyWhenItPointsOut) {
  Add(grid.Build(1, 1));
  StraightWalkResult in;
  EXPECT_TRUE(Go(V(0.5f, 0.0f), V(0.2f, 0.8f), &in));
  EXPECT_EQ(in.lastTriangle, grid.At(0, 0, 1));
  StraightWalkResult out;
  EXPECT_FALSE(Go(V(0.5f, 0.0f), V(0.5f, -1.0f), &out));
  EXPECT_EQ(out.lastTriangle, grid.At(0, 0));
  EXPECT_EQ(out.edge, 0);
  ExpectAt(out.position, 0.5f, 0.0f);
}

// A walk whose line runs exactly through the shared corners of the triangles it crosses:
// an edge met at its end vertex counts as crossed, so the walk goes on through the corner
// instead of stopping as blocked inside the mesh.
TEST_F(Walk, ALineThroughTriangleCornersCrossesThem) {
  Add(grid.Build(4, 4));
  struct Case {
    Vector4 from, to;
    NavTriangleId goal;
  };
  for (const Case& c : {Case{V(0.3f, 1.7f), V(1.7f, 0.3f), grid.At(1, 0)},
                        Case{V(0.3f, 3.7f), V(3.7f, 0.3f), grid.At(3, 0)},
                        Case{V(3.7f, 0.3f), V(0.3f, 3.7f), grid.At(0, 3, 1)}}) {
    SCOPED_TRACE(c.from.x);
    StraightWalkResult r;
    EXPECT_TRUE(Go(c.from, c.to, &r));
    EXPECT_EQ(r.lastTriangle, c.goal);
    EXPECT_EQ(r.edge, -1);
    ExpectAt(r.position, c.to.x, c.to.y);
  }
}

// A mesh whose neighbours lead round in a circle (here a triangle's far neighbour names a
// triangle behind it) never brings the walk to its end: it stops after 655350 steps with
// its message and fails, where it would otherwise walk for ever.
TEST_F(Walk, ANeighbourLoopEndsAtTheStepLimit) {
  NavMesh* mesh = Add(grid.Build(4, 1));
  const u16 first = TriangleIndexOf(grid.At(0, 0)), second = TriangleIndexOf(grid.At(1, 0));
  // The lower triangle of square 1 leads back to that of square 0 across x = 2.
  NavTriangle* lower = mesh->GetTriangle(second);
  lower->neighbours[1] = (lower->neighbours[1] & 0xFFFF0000u) | first;
  StraightWalkResult r;
  EXPECT_FALSE(Go(V(0.5f, 0.4f), V(3.5f, 0.4f), &r));
  ASSERT_FALSE(g_Log.empty());
  EXPECT_EQ(g_Log.back().first, 0x4A000006u);
  EXPECT_EQ(g_Log.back().second.rfind("Infinite loop detected. lastTri:", 0), 0u);
}

// --- Clearance ---

ClearancePoint At(const Vector4& p, NavTriangleId triangle) {
  ClearancePoint c;
  c.position = p;
  c.triangle = triangle;
  c.left = c.right = p;
  return c;
}

TEST_F(Walk, LimitsStopAtTheWallsOfACorridor) {
  Add(grid.Build(20, 2));
  const ClearancePoint previous = At(V(2.5f, 1.2f), grid.At(2, 1));
  ClearancePoint point = At(V(10.5f, 1.2f), grid.At(10, 1));
  const ClearancePoint next = At(V(18.5f, 1.2f), grid.At(18, 1));
  pathfinder->ComputePointClearance(previous, point, &next, 5.0f, 255);
  ExpectAt(point.left, 10.5f, 0.0f);
  ExpectAt(point.right, 10.5f, 2.0f);
  // Narrower than the corridor the limits are the half width.
  ClearancePoint narrow = At(V(10.5f, 1.2f), grid.At(10, 1));
  pathfinder->ComputePointClearance(previous, narrow, &next, 0.5f, 255);
  ExpectAt(narrow.left, 10.5f, 0.7f);
  ExpectAt(narrow.right, 10.5f, 1.7f);
}

TEST_F(Walk, AnObstacleCornerInsideTheStripPullsTheLimitIn) {
  // An L round a hole whose corner is (3, 3): the path turns there.
  std::set<std::pair<u32, u32>> holes;
  for (u32 i = 3; i < 8; ++i)
    for (u32 j = 3; j < 8; ++j) holes.insert({i, j});
  Add(grid.Build(8, 8, holes));
  const ClearancePoint previous = At(V(1.5f, 7.5f), grid.At(1, 7));
  ClearancePoint point = At(V(2.4f, 2.6f), grid.At(2, 2, 1));
  const ClearancePoint next = At(V(7.5f, 1.4f), grid.At(7, 1));
  pathfinder->ComputePointClearance(previous, point, &next, 4.0f, 255);
  // Outward, along the sum of the two legs' sideways directions, the walk reaches x = 0.
  const f32 ax = -4.9f / std::hypot(0.9f, 4.9f), ay = -0.9f / std::hypot(0.9f, 4.9f);
  const f32 bx = -1.2f / std::hypot(5.1f, 1.2f), by = -5.1f / std::hypot(5.1f, 1.2f);
  ExpectAt(point.left, 0.0f, 2.6f - 2.4f * (ay + by) / (ax + bx));
  // Inward it stops on the hole at (3, 3.2), which would put the corner inside the strip
  // toward the next point: the limit is pulled in until the corner is outside it.
  EXPECT_LT(point.right.x, 2.9f);
  EXPECT_GT(point.right.x, point.position.x);
  EXPECT_FALSE(PointInTriangle(point.position, point.right, next.position, V(3.0f, 3.0f), 0.0f));
  PathRequest request;
  Ends(request, point.position, point.right);
  EXPECT_TRUE(pathfinder->CanWalkStraight(request));
}

TEST_F(Walk, TwoPointPathsAndPointsNextToLinksKeepTheirLimits) {
  Add(grid.Build(20, 2));
  PathRequest request;
  Ends(request, V(2.5f, 1.2f), V(18.5f, 1.2f));
  Path path;
  ASSERT_EQ(pathfinder->ComputePath(request, &path, nullptr), u32(kPathFound));
  Array<ClearancePoint> points;
  const f32 length = pathfinder->SmoothPathWithClearance(&path, points, 5.0f);
  EXPECT_NEAR(length, 16.0f, 1e-4f);
  ASSERT_EQ(points.Count(), 2u);
  for (const ClearancePoint& p : points) {
    EXPECT_EQ(p.left.x, p.position.x);
    EXPECT_EQ(p.left.y, p.position.y);
    EXPECT_EQ(p.right.x, p.position.x);
    EXPECT_EQ(p.right.y, p.position.y);
  }

  const ClearancePoint previous = At(V(2.5f, 1.2f), grid.At(2, 1));
  const ClearancePoint next = At(V(18.5f, 1.2f), grid.At(18, 1));
  ClearancePoint linked = At(V(10.5f, 1.2f), grid.At(10, 1));
  linked.link = 77;
  pathfinder->ComputePointClearance(previous, linked, &next, 5.0f, 255);
  ExpectAt(linked.left, 10.5f, 1.2f);
  ExpectAt(linked.right, 10.5f, 1.2f);
  ClearancePoint beforeLink = At(V(10.5f, 1.2f), grid.At(10, 1));
  ClearancePoint nextOnLink = next;
  nextOnLink.link = 77;
  pathfinder->ComputePointClearance(previous, beforeLink, &nextOnLink, 5.0f, 255);
  ExpectAt(beforeLink.left, 10.5f, 1.2f);
}

}  // namespace pathfindertest
