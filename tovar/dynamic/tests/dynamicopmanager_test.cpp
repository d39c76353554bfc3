// The queue of dynamic operations over grid meshes: queueing and merging per actor, the
// budget, cancelling, the statistics, re-stitching each pair once, what the listeners and
// queued path requests are told, actors that went away and meshes added later.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "tovar/actor.h"
#include "tovar/dynamic/tests/handlerfixture.h"
#include "tovar/dynamicopmanager.h"
#include "tovar/pathfinder.h"
#include "tovar/thread/rwspinlock.h"

namespace dynamicopmanagertest {

using namespace Tovar;

struct BoxActor : Actor {
  BoxActor(u32 id, f32 x, f32 y) : Actor(id, 0) {
    Matrix44 m = Matrix44::Identity();
    m.rows[3] = {x, y, 0.0f, 1.0f};
    SetTransform(m);
  }
  void GetLocalBox(OrientedBox& out) override {
    out.FromAxisAligned({-0.3f, -0.3f, 0.0f, 0.0f}, {0.3f, 0.3f, 1.0f, 0.0f});
  }
  void GetPolygon(Array<Vector4>& out) override { out.Resize(0); }
  bool IsBlocking() override { return true; }
};

struct Operations : dynamichandlertest::Handler {
  void SetUp() override {
    Handler::SetUp();
    queue = manager->GetDynamicOpManager();
  }
  void TearDown() override {
    for (BoxActor* actor : actors)
      if (GetActorManager()->IsActorRegistered(actor->GetId())) GetActorManager()->UnregisterActor(actor, false);
    for (BoxActor* actor : actors) delete actor;
    Handler::TearDown();
  }
  BoxActor* Add(u32 id, f32 x, f32 y) {
    actors.push_back(new BoxActor(id, x, y));
    EXPECT_TRUE(GetActorManager()->RegisterActor(actors.back()));
    return actors.back();
  }
  struct Op {
    s32 actor;
    s32 type;
    bool operator==(const Op&) const = default;
  };
  std::vector<Op> Queued() {
    Array<DynamicOperation> ops;
    queue->CollectQueued(ops);
    std::vector<Op> out;
    for (const DynamicOperation& op : ops) out.push_back({op.actorId, op.type});
    return out;
  }
  // A grid the locations of every surface find.
  NavMesh* Ground(u64 id, u32 columns, u32 rows, f32 x0 = 0.0f) {
    NavMesh* mesh = Grid(id, columns, rows, x0);
    mesh->SetSurfaceType(1);
    return mesh;
  }
  DynamicOpManager* queue = nullptr;
  std::vector<BoxActor*> actors;
};

TEST_F(Operations, AnEmptyQueueAnswersFalseAndTouchesNoStatistics) {
  EXPECT_FALSE(manager->ProcessDynamicOperations(nullptr, 1.0f, true));
  EXPECT_EQ(queue->GetSampleCount(), 1u);
  for (u32 type = 0; type < 3; ++type) EXPECT_EQ(queue->GetAverageTime(type), 0u);
  EXPECT_EQ(queue->GetAverageFinishTime(), 0u);
}

// Updates of one actor collapse: an unpatched actor updated twice is patched once; a patched
// one updated twice is removed once (the second removal) and patched once, its last patch
// waiting behind the removal. An actor the manager does not hold queues nothing.
TEST_F(Operations, UpdatesOfOneActorMergeIntoOneRemovalAndOnePatch) {
  NavMesh* mesh = Ground(1, 6, 6);
  BoxActor* actor = Add(7, 3.0f, 3.0f);
  manager->QueueActorUpdate(99);
  EXPECT_TRUE(Queued().empty());
  actor->QueueUpdate();
  actor->QueueUpdate();
  EXPECT_EQ(Queued(), (std::vector<Op>{{7, kPatchActor}, {7, kPatchActor}}));
  EXPECT_TRUE(manager->ProcessDynamicOperations(nullptr, 0.0f, false));
  EXPECT_TRUE(Queued().empty());
  EXPECT_EQ(queue->GetSampleCount(), 2u);
  EXPECT_TRUE(actor->IsPatched());
  EXPECT_TRUE(mesh->GetPatchingActors().Find(7));

  actor->QueueUpdate();
  actor->QueueUpdate();
  EXPECT_EQ(Queued(), (std::vector<Op>{{7, kUnpatchActor}, {7, kPatchActor}, {7, kUnpatchActor}, {7, kPatchActor}}));
  // A budget of 0 runs the first operation only: the merged removal.
  EXPECT_TRUE(manager->ProcessDynamicOperations(nullptr, 0.0f, false));
  EXPECT_EQ(Queued(), (std::vector<Op>{{7, kPatchActor}}));
  EXPECT_FALSE(actor->IsPatched());
  EXPECT_FALSE(mesh->GetPatchingActors().Find(7));
  EXPECT_TRUE(manager->ProcessDynamicOperations(nullptr, 0.0f, false));
  EXPECT_TRUE(actor->IsPatched());
  EXPECT_EQ(queue->GetSampleCount(), 4u);
}

// Below the average finishing time the remaining budget is 0: one operation runs per call,
// the rest stay queued in order; with force every one runs.
TEST_F(Operations, ABudgetBelowTheFinishingTimeRunsOneOperationOrAllWithForce) {
  Ground(1, 8, 8);
  for (u32 i = 0; i < 3; ++i) Add(10 + i, 1.5f + 2.0f * static_cast<f32>(i), 4.0f)->QueueUpdate();
  manager->ProcessDynamicOperations(nullptr, 0.0f, false);
  EXPECT_EQ(Queued(), (std::vector<Op>{{11, kPatchActor}, {12, kPatchActor}}));
  ASSERT_GT(queue->GetAverageTime(kPatchActor), 0u);
  manager->ProcessDynamicOperations(nullptr, 0.0f, false);
  EXPECT_EQ(Queued(), (std::vector<Op>{{12, kPatchActor}}));

  // A negative or not-a-number budget is none at all: the first operation runs alone.
  manager->ProcessDynamicOperations(nullptr, -1.0f, false);
  EXPECT_TRUE(Queued().empty());
  Add(13, 1.5f, 1.5f)->QueueUpdate();
  Add(14, 5.5f, 1.5f)->QueueUpdate();
  manager->ProcessDynamicOperations(nullptr, std::nanf(""), false);
  EXPECT_EQ(Queued(), (std::vector<Op>{{14, kPatchActor}}));

  for (u32 i = 0; i < 3; ++i) manager->QueueActorRemoval(10 + i);
  manager->ProcessDynamicOperations(nullptr, 0.0f, true);
  EXPECT_TRUE(Queued().empty());
  for (u32 i = 0; i < 3; ++i) EXPECT_FALSE(actors[i]->IsPatched());
  EXPECT_TRUE(actors[4]->IsPatched());
}

TEST_F(Operations, CancellingKeepsTheOthersInOrderAheadOfLaterOperations) {
  for (s32 id : {7, 8, 7, 9}) manager->QueueActorRemoval(static_cast<u32>(id));
  queue->QueueNavMeshAdded(5);
  queue->CancelActorOperations(7);
  manager->QueueActorRemoval(10);
  EXPECT_EQ(Queued(),
            (std::vector<Op>{{8, kUnpatchActor}, {9, kUnpatchActor}, {-1, kPatchNavMesh}, {10, kUnpatchActor}}));
  queue->CancelActorOperations(11);
  EXPECT_EQ(Queued().size(), 4u);
}

// After a reset the first operation sets its type's average; the sample count stops at 100.
TEST_F(Operations, TheSampleCountStartsAtOneAndStopsAtAHundred) {
  Ground(1, 6, 6);
  Add(7, 3.0f, 3.0f)->QueueUpdate();
  manager->ProcessDynamicOperations(nullptr, 1.0f, true);
  EXPECT_EQ(queue->GetSampleCount(), 2u);
  EXPECT_GT(manager->GetDynamicOperationStat(kPatchActor), 0u);
  EXPECT_EQ(manager->GetDynamicOperationStat(kPatchNavMesh), 0u);
  for (u32 i = 0; i < 120; ++i) manager->QueueActorRemoval(1000 + i);
  manager->ProcessDynamicOperations(nullptr, 1.0f, true);
  EXPECT_EQ(queue->GetSampleCount(), DynamicOpManager::kMaxSamples);
  queue->ResetStats();
  EXPECT_EQ(queue->GetSampleCount(), 1u);
  EXPECT_EQ(manager->GetDynamicOperationStat(kPatchActor), 0u);
}

// Three meshes stitched in a row, all changed: each neighbouring pair is stitched once.
TEST_F(Operations, AMeshChangedThroughTwoStitchedNeighboursIsRestitchedOncePerPair) {
  NavMesh* a = Ground(1, 2, 2, 0.0f);
  NavMesh* b = Ground(2, 2, 2, 2.0f);
  NavMesh* c = Ground(3, 2, 2, 4.0f);
  a->GetStitchedMeshIds().PushBack(2);
  b->GetStitchedMeshIds().PushBack(1);
  b->GetStitchedMeshIds().PushBack(3);
  c->GetStitchedMeshIds().PushBack(2);
  c->GetStitchedMeshIds().PushBack(77);  // no longer registered
  Array<NavMesh*> changed;
  for (NavMesh* m : {a, b, c}) changed.PushBack(m);
  EXPECT_EQ(DynamicOpManager::RestitchChangedNavMeshes(-1, changed), 2u);
}

// The listeners are told the triangles the patch changed and the slots it freed; a queued
// path request starting on a freed triangle is aborted.
TEST_F(Operations, ListenersAndQueuedPathRequestsHearOfTheChangedTriangles) {
  NavMesh* mesh = Ground(1, 6, 6);
  struct Heard {
    std::vector<NavTriangleId> triangles;
    u32 status = 0xFFFFFFFF;
  } heard;
  NavMeshListener listener;
  listener.object = &heard;
  listener.method = [](void* o, const NavMeshChangeSet* changes) {
    for (NavTriangleId id : changes->triangles) static_cast<Heard*>(o)->triangles.push_back(id);
  };
  listener.invoker = &NavMeshListener::CallMethod;
  manager->AddListener(&listener);
  PathRequestListener told;
  told.object = &heard;
  told.method = [](void* o, u32 status) { static_cast<Heard*>(o)->status = status; };
  told.invoker = &PathRequestListener::CallMethod;

  // Two requests queue: the first is searched at once, the second waits from (3, 3).
  PathRequest request;
  request.start.position = {0.5f, 0.5f, 0.0f, 0.0f};
  request.end.position = {5.5f, 5.5f, 0.0f, 0.0f};
  Path first, second;
  GetPathfinder()->PathRequestAsync(request, &first, nullptr, 0, nullptr);
  request.start.position = {3.1f, 2.9f, 0.0f, 0.0f};
  ASSERT_EQ(GetPathfinder()->PathRequestAsync(request, &second, &told, 0, nullptr), kPathPending);

  Add(7, 3.0f, 3.0f)->QueueUpdate();
  ASSERT_TRUE(manager->ProcessDynamicOperations(nullptr, 1.0f, true));
  const Array<u16>& freed = mesh->GetDynamicHandler()->GetFreeTriangles();
  u32 live = 0;
  for (u16 t = 0; t < mesh->GetTriangleCount(); ++t) live += (T(mesh, t).flags & NavTriangle::kFree) ? 0u : 1u;
  EXPECT_GT(live, 72u - 8u);
  for (u16 t : mesh->GetChangedTriangles())
    EXPECT_NE(std::find(heard.triangles.begin(), heard.triangles.end(), Id(mesh, t)), heard.triangles.end()) << t;
  for (u16 t : freed)
    EXPECT_NE(std::find(heard.triangles.begin(), heard.triangles.end(), Id(mesh, t)), heard.triangles.end()) << t;
  EXPECT_FALSE(heard.triangles.empty());
  EXPECT_EQ(heard.status, static_cast<u32>(kPathAborted));
  GetPathfinder()->CancelRequests(&first);
  GetPathfinder()->CancelRequests(&second);
  manager->RemoveListener(&listener);
  first.Clear();
  second.Clear();
}

// Finished paths handed to the drain are checked again after each change: one through the
// triangles a patch removes is marked invalid (2), one the patch leaves alone stays valid,
// and a path already invalid or without a corridor is not looked at.
TEST_F(Operations, PathsHandedToTheDrainAreCheckedAgainAfterAPatch) {
  Ground(1, 8, 8);
  const auto find = [](f32 y, Path& path) {
    PathRequest request;
    request.start.position = {0.5f, y, 0.0f, 0.0f};
    request.end.position = {7.5f, y, 0.0f, 0.0f};
    ASSERT_EQ(GetPathfinder()->ComputePath(request, &path, nullptr), kPathFound);
    ASSERT_EQ(path.state, 0u);
  };
  Path through, apart, invalid, empty;
  find(4.5f, through);
  find(0.5f, apart);
  find(0.5f, invalid);
  invalid.state = 2;
  Array<Path*> paths;
  for (Path* path : {&through, &apart, &invalid, &empty, static_cast<Path*>(nullptr)}) paths.PushBack(path);
  Add(7, 4.0f, 4.5f)->QueueUpdate();
  ASSERT_TRUE(manager->ProcessDynamicOperations(&paths, 1.0f, true));
  EXPECT_EQ(through.state, 2u);
  EXPECT_EQ(apart.state, 0u);
  EXPECT_EQ(invalid.state, 2u);
  EXPECT_EQ(empty.state, 3u);
  for (Path* path : {&through, &apart, &invalid}) path->Clear();
}

// What an asynchronous search meets when a change frees triangles between two of its steps,
// before the change notice (a patch removed: its triangles go back to the free slots): it
// never expands a freed triangle nor reports a corridor through one; it begins again, and
// its listener hears of a path over live triangles.
TEST_F(Operations, AnAsynchronousSearchSteppingAcrossAChangeBeginsAgain) {
  NavMesh* mesh = Ground(1, 12, 12);
  Add(7, 2.5f, 6.5f)->QueueUpdate();
  ASSERT_TRUE(manager->ProcessDynamicOperations(nullptr, 1.0f, true));
  struct Told {
    u32 status = 0xFFFFFFFF;
    int times = 0;
  } told;
  PathRequestListener listener;
  listener.object = &told;
  listener.method = [](void* o, u32 status) {
    static_cast<Told*>(o)->status = status;
    ++static_cast<Told*>(o)->times;
  };
  listener.invoker = &PathRequestListener::CallMethod;
  PathRequest request;
  request.start.position = {0.5f, 6.5f, 0.0f, 0.0f};
  request.end.position = {11.5f, 6.5f, 0.0f, 0.0f};
  Path path;
  Pathfinder* pathfinder = GetPathfinder();
  ASSERT_EQ(pathfinder->PathRequestAsync(request, &path, &listener, 0, nullptr), kPathPending);
  // A budget of 0 runs one step: the open list then holds triangles of the patch.
  for (int i = 0; i < 6; ++i) ASSERT_EQ(pathfinder->ProcessRequests(0.0f), kPathPending);

  // The patch's removal as a drain makes it, its notice not yet sent.
  {
    WriteLockGuard lock(manager->GetLock());
    mesh->RemoveActorPatch(7);
  }
  ASSERT_NE(mesh->GetDynamicHandler()->GetFreeTriangles().Count(), 0u);
  for (int i = 0; i < 100000 && pathfinder->ProcessRequests(1.0f) == kPathPending; ++i) {
  }
  EXPECT_EQ(told.times, 1);
  EXPECT_EQ(told.status, static_cast<u32>(kPathFound));
  ASSERT_NE(path.corridor.Count(), 0u);
  for (const PathCorridorEntry& entry : path.corridor) {
    const NavTriangle* t = manager->GetTriangle(entry.triangle);
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(t->flags & NavTriangle::kFree) << TriangleIndexOf(entry.triangle);
  }
  EXPECT_EQ(path.corridor[path.corridor.Count() - 1].triangle, path.destinationTriangle);
  path.Clear();
}

// A worker steps the queued searches while the main thread moves a blocking actor to and
// fro across their way and drains the patches (run under ThreadSanitizer as well). Each
// search the worker finishes is told once; the main thread asks the next one only after
// hearing of the last.
TEST_F(Operations, AWorkerStepsSearchesWhilePatchesAreAppliedAndRemoved) {
  Ground(1, 12, 12);
  BoxActor* actor = Add(7, 4.5f, 6.5f);
  struct Told {
    std::atomic<int> finished{0};
    std::atomic<int> found{0};
  } told;
  PathRequestListener listener;
  listener.object = &told;
  listener.method = [](void* o, u32 status) {
    auto* t = static_cast<Told*>(o);
    if (status == kPathFound) t->found.fetch_add(1, std::memory_order_relaxed);
    t->finished.fetch_add(1, std::memory_order_release);
  };
  listener.invoker = &PathRequestListener::CallMethod;
  PathRequest request;
  request.start.position = {0.5f, 6.5f, 0.0f, 0.0f};
  request.end.position = {11.5f, 6.5f, 0.0f, 0.0f};
  Path path;
  Pathfinder* pathfinder = GetPathfinder();
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    while (!stop.load(std::memory_order_acquire)) pathfinder->ProcessRequests(0.00002f);
  });
  int asked = 0;
  for (int round = 0; round < 2000 && asked < 6; ++round) {
    if (told.finished.load(std::memory_order_acquire) == asked) {
      const u32 code = pathfinder->PathRequestAsync(request, &path, &listener, 0, nullptr);
      // Told at once, or refused: nothing waits.
      asked = code == kPathPending ? asked + 1 : told.finished.load(std::memory_order_acquire);
    }
    Matrix44 m = Matrix44::Identity();
    m.rows[3] = {round % 2 ? 4.5f : 6.5f, 6.5f, 0.0f, 1.0f};
    actor->SetTransform(m);
    actor->QueueUpdate();
    manager->ProcessDynamicOperations(nullptr, 1.0f, true);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  for (int i = 0; i < 200000 && told.finished.load(std::memory_order_acquire) < asked; ++i) std::this_thread::yield();
  stop.store(true, std::memory_order_release);
  worker.join();
  pathfinder->CancelRequests(&path);
  EXPECT_EQ(told.finished.load(), asked);
  EXPECT_GT(asked, 0);
  path.Clear();
}

// An actor unregistered after its patch: its queued patch is dropped, and its removal still
// runs although the actor is gone, so no mesh keeps it among its patching actors.
TEST_F(Operations, TheRemovalOfAnUnregisteredActorStillRuns) {
  NavMesh* mesh = Ground(1, 6, 6);
  BoxActor* actor = Add(7, 3.0f, 3.0f);
  actor->QueueUpdate();
  manager->ProcessDynamicOperations(nullptr, 1.0f, true);
  ASSERT_TRUE(mesh->GetPatchingActors().Find(7));
  actor->QueueUpdate();
  GetActorManager()->UnregisterActor(actor, false);
  EXPECT_EQ(Queued(), (std::vector<Op>{{7, kUnpatchActor}}));
  manager->ProcessDynamicOperations(nullptr, 1.0f, true);
  EXPECT_FALSE(mesh->GetPatchingActors().Find(7));

  // A patch queued for an actor that went away meanwhile does nothing.
  BoxActor* other = Add(8, 3.0f, 3.0f);
  other->QueueUpdate();
  GetActorManager()->UnregisterActor(other, false);
  queue->QueueActorUpdate(8);  // not held: nothing queued
  EXPECT_EQ(Queued(), (std::vector<Op>{{8, kUnpatchActor}}));
}

// A mesh created with patching asked for gets the patches of the actors patched before it.
TEST_F(Operations, AMeshAddedLaterReceivesThePatchesOfPatchedActors) {
  Ground(1, 6, 6);
  Add(7, 3.0f, 3.0f)->QueueUpdate();
  manager->ProcessDynamicOperations(nullptr, 1.0f, true);
  NavMesh* later = Ground(2, 6, 6, 0.0f);
  later->SetLayer(0);
  manager->FinishNavMeshCreation(later, false, true, false, true);
  EXPECT_EQ(Queued(), (std::vector<Op>{{-1, kPatchNavMesh}}));
  manager->ProcessDynamicOperations(nullptr, 1.0f, true);
  EXPECT_TRUE(later->GetPatchingActors().Find(7));
  EXPECT_TRUE(later->IsPatched());
  // A mesh that is gone: nothing happens.
  queue->QueueNavMeshAdded(12345);
  manager->ProcessDynamicOperations(nullptr, 1.0f, true);
  EXPECT_TRUE(Queued().empty());
}

}  // namespace dynamicopmanagertest
