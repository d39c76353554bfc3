/*
 * Checks how the navmesh manager hands out mesh indices, registers and destroys meshes, tells
 * listeners, places meshes in the world partition and lets a second thread read under its lock.
 * The fixture starts the library and initialises the manager for each test, and log lines land in
 * a shared list that tests compare by count and text. Meshes come from one square builder; a
 * successful registration hands the mesh to the manager, while a refused one stays with the test,
 * which deletes it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tovar/actor.h"
#include "tovar/navmesh.h"
#include "tovar/navmeshbuilder.h"
#include "tovar/navmeshmanager.h"
#include "tovar/partition/organizer.h"
#include "tovar/tovar.h"

namespace navmeshmanagertest {

using namespace Tovar;

std::vector<std::pair<u32, std::string>> g_Log;

Vector4 V(f32 x, f32 y, f32 z = 0.0f) { return {x, y, z, 0.0f}; }

struct TestActor : Actor {
  using Actor::Actor;
  void GetLocalBox(OrientedBox& out) override { out = {}; }
  void GetPolygon(Array<Vector4>&) override {}
};

// Counts what a listener is told; may remove listeners while it is told.
struct Counter {
  // Its address is what the manager's list is given, and what removal goes by.
  NavMeshListener record;
  u32 calls = 0;
  // Summed over the calls, so two notifications carrying 1 and 2 meshes give 3.
  u32 meshes = 0;
  // Null leaves the list alone; it may name this counter's own record or another's.
  NavMeshListener* removeOnCall = nullptr;

  Counter() {
    // Ties the record to this address: a copied Counter would still report to the original.
    record.object = this;
    // The lambda captures nothing, so the counter has to come back through the object pointer.
    record.method = [](void* object, const NavMeshChangeSet* changes) {
      auto* self = static_cast<Counter*>(object);
      ++self->calls;
      self->meshes += changes->meshes.Count();
      if (self->removeOnCall) GetNavMeshManager()->RemoveListener(self->removeOnCall);
    };
    record.invoker = &NavMeshListener::CallMethod;
  }
};

struct Manager : ::testing::Test {
  // The callback is set before Initialize, so startup messages would be captured too. The manager
  // belongs to the library and can be fetched once that is up.
  void SetUp() override {
    g_Log.clear();
    SetLogCallback([](u32 code, const char* text) { g_Log.emplace_back(code, text); });
    Initialize(0, 0, 0, nullptr, 0, 0);
    manager = GetNavMeshManager();
    const Vector4 centre;
    manager->Init(&centre, 1500.0f);
  }
  // Works through the manager member, so a test that restarts the library must fetch the pointer
  // again before it ends. The callback goes last, after Shutdown has had its chance to log.
  void TearDown() override {
    manager->Clear();
    Shutdown();
    SetLogCallback(nullptr);
  }
  // A unit square of two triangles at the corner, surface type 1.
  static NavMesh* Square(u64 id, f32 x = 0.0f, f32 y = 0.0f) {
    // Both triangles share the diagonal from corner 0 to corner 2; triangle 0 is the half below
    // it.
    NavMeshBuilder builder;
    builder.AddVertex(V(x, y));
    builder.AddVertex(V(x + 1.0f, y));
    builder.AddVertex(V(x + 1.0f, y + 1.0f));
    builder.AddVertex(V(x, y + 1.0f));
    builder.AddTriangle(0, 1, 2);
    builder.AddTriangle(0, 2, 3);
    NavMesh* mesh = builder.Build(id);
    if (mesh) mesh->SetSurfaceType(1);
    return mesh;
  }
  // The meshes the world partition finds under a point.
  u32 FoundAt(f32 x, f32 y) {
    // The probe starts half a unit above the squares, which lie at z = 0, and points down through
    // them.
    Array<NavMesh*> out;
    manager->GetOrganizer()->CollectNavMeshesAt(~0u, NavLocation(V(x, y, 0.5f), V(0.0f, 0.0f, -1.0f), 2.0f, 0.1f),
                                                out);
    return out.Count();
  }
  NavMeshManager* manager = nullptr;
};

TEST_F(Manager, IndicesStayWithTheirIdsUntilClear) {
  EXPECT_EQ(manager->ReserveNavMeshIndex(70), 0);
  EXPECT_EQ(manager->ReserveNavMeshIndex(70), 0);
  EXPECT_EQ(manager->ReserveNavMeshIndex(71), 1);
  EXPECT_EQ(manager->ReserveNavMeshIndex(kNoMeshId), kNoMeshIndex);

  ASSERT_TRUE(manager->RegisterNavMesh(Square(5)));
  EXPECT_EQ(manager->GetNavMeshIndex(5), 2);
  // Destroying empties slot 2 but keeps its id. The lookup with 71 below passes an index, not an
  // id, and 71 is past the end of the table.
  EXPECT_TRUE(manager->DestroyNavMesh(5, false));
  EXPECT_EQ(manager->GetNavMeshId(2), 5u) << "the id while its mesh is absent";
  EXPECT_EQ(manager->GetNavMeshId(71), kNoMeshId);
  ASSERT_TRUE(manager->RegisterNavMesh(Square(6)));
  ASSERT_TRUE(manager->RegisterNavMesh(Square(5)));
  EXPECT_EQ(manager->GetNavMeshIndex(5), 2) << "registered again: the same index";
  EXPECT_EQ(manager->GetMeshById(5)->GetIndex(), 2);
  // Ids 70, 71 and 5 hold slots 0 to 2, so mesh 6 took slot 3. That makes four slots but two
  // meshes, as 70 and 71 were merely reserved.
  EXPECT_EQ(manager->GetMeshOfTriangleId(MakeTriangleId(3, 1)), manager->GetMeshById(6));
  EXPECT_EQ(manager->GetNavMeshCount(), 2);
  EXPECT_EQ(manager->GetNavMeshSlotCount(), 4);
  NavMesh* twice = Square(6);
  EXPECT_FALSE(manager->RegisterNavMesh(twice)) << "the id is registered";
  delete twice;

  // Clear also forgets reservations, so numbering restarts at 0; the partition works on without
  // another Init.
  manager->Clear();
  EXPECT_EQ(manager->GetNavMeshSlotCount(), 0);
  EXPECT_EQ(manager->GetNavMeshId(0), kNoMeshId);
  ASSERT_TRUE(manager->RegisterNavMesh(Square(9)));
  EXPECT_EQ(manager->GetNavMeshIndex(9), 0);
  EXPECT_EQ(FoundAt(0.5f, 0.5f), 1u);
}

TEST_F(Manager, TheTableStopsShortOfTheIndexThatMeansNone) {
  // Ids 1000 to 66534 take indices 0 to 65534. Ids 1 and 2 are outside that range, so each would
  // need a new slot.
  for (u64 id = 0; id < 0xFFFF; ++id) ASSERT_EQ(manager->ReserveNavMeshIndex(id + 1000), id);
  EXPECT_EQ(manager->ReserveNavMeshIndex(1), kNoMeshIndex);
  EXPECT_EQ(manager->GetNavMeshSlotCount(), 0xFFFF);
  NavMesh* mesh = Square(2);
  EXPECT_FALSE(manager->RegisterNavMesh(mesh));
  delete mesh;
}

TEST_F(Manager, DestroyingWhatIsNotThereIsLoggedAndChangesNothing) {
  // Id 44 has no slot at all, while 45 has a reserved but empty one; the two cases log different
  // codes. The final slot count of 1 shows that the failed call for 44 reserved nothing.
  EXPECT_FALSE(manager->DestroyNavMesh(44, false));
  manager->ReserveNavMeshIndex(45);
  EXPECT_FALSE(manager->DestroyNavMesh(45, false));
  ASSERT_EQ(g_Log.size(), 2u);
  EXPECT_EQ(g_Log[0], (std::pair<u32, std::string>(
                          0x4E000003u,
                          "Tried to destroy NavMesh with ID 44, but no NavMesh with that ID exists in the manager.")));
  EXPECT_EQ(g_Log[1], (std::pair<u32, std::string>(
                          0x4E000004u,
                          "Tried to destroy NavMesh with ID 45, but NavMesh associated with this ID is already NULL.")));
  EXPECT_TRUE(manager->GetPendingChanges().IsEmpty());
  EXPECT_EQ(manager->GetNavMeshSlotCount(), 1);
}

TEST_F(Manager, ADestructionIsToldOnceToEveryListenerFromACopyOfTheList) {
  Counter a, b, c;
  // Taken as a baseline, so the counts below don't depend on how many listeners the library adds
  // itself.
  const u32 others = manager->GetListenerCount();  // the pathfinder listens too
  manager->AddListener(&a.record);
  manager->AddListener(&b.record);
  manager->AddListener(&a.record);  // once
  manager->AddListener(&c.record);
  EXPECT_EQ(manager->GetListenerCount(), others + 3u);
  a.removeOnCall = &a.record;  // itself
  b.removeOnCall = &c.record;  // another, not told yet

  manager->NotifyListeners();
  EXPECT_EQ(a.calls + b.calls + c.calls, 0u) << "nothing pending: nobody told";
  EXPECT_TRUE(manager->DestroyNavMeshesByKey(12, false)) << "no mesh with that key";
  EXPECT_EQ(a.calls + b.calls + c.calls, 0u);

  ASSERT_TRUE(manager->RegisterNavMesh(Square(3)));
  ASSERT_TRUE(manager->RegisterNavMesh(Square(4)));
  EXPECT_TRUE(manager->DestroyNavMesh(4, false));
  EXPECT_EQ(a.calls, 1u);
  EXPECT_EQ(b.calls, 1u);
  EXPECT_EQ(c.calls, 1u) << "told from the copy taken before b removed it";
  EXPECT_EQ(a.meshes, 1u);
  EXPECT_TRUE(manager->GetPendingChanges().IsEmpty());
  // a and c are gone and b remains.
  EXPECT_EQ(manager->GetListenerCount(), others + 1u);
  EXPECT_EQ(FoundAt(0.5f, 0.5f), 1u) << "the destroyed mesh left the partition";

  // Destruction by key: every mesh of the actor, one notification.
  manager->AttachNavMeshToActor(manager->GetNavMeshIndex(3), 12);
  ASSERT_TRUE(manager->RegisterNavMesh(Square(8)));
  manager->AttachNavMeshToActor(manager->GetNavMeshIndex(8), 12);
  // Both meshes arrive in one change set, so b goes from 1 call to 2 and from 1 mesh to 3. During
  // this call b asks again to remove c, which is no longer listed.
  EXPECT_TRUE(manager->DestroyNavMeshesByKey(12, false));
  EXPECT_EQ(b.calls, 2u);
  EXPECT_EQ(b.meshes, 3u);
  EXPECT_EQ(manager->GetNavMeshCount(), 0);
}

TEST_F(Manager, SettersOutsideTheTablesDoNothing) {
  ASSERT_TRUE(manager->RegisterNavMesh(Square(3)));
  NavMesh* mesh = manager->GetMeshById(3);
  manager->SetNavMeshActive(0, false);
  manager->SetNavMeshRefinement(0, 0);
  manager->SetTriangleAreaType(0, 1, 0x40);
  EXPECT_FALSE(mesh->IsActive());
  EXPECT_FALSE(mesh->GetRefinement());
  EXPECT_EQ(mesh->GetTriangle(1)->area, 0x40);
  // From here the calls miss: the one mesh is at index 0 and has triangles 0 and 1, so triangle 2
  // is just past the end.
  manager->SetNavMeshActive(7, true);
  manager->SetTriangleAreaType(0, 2, 0x01);
  manager->SetTriangleAreaType(7, 0, 0x01);
  manager->AttachNavMeshToActor(9, 4);
  EXPECT_EQ(mesh->GetTriangle(0)->area, 0xFF);
  EXPECT_EQ(mesh->GetActorId(), -1);
  // The mesh was switched off above and the call for index 7 missed it, so this is what makes it
  // active.
  manager->FinishNavMeshCreation(mesh, false, true, false, false);
  EXPECT_TRUE(mesh->IsActive());
}

TEST_F(Manager, MeshesBeforeInitAndOutsideTheWorldAreRefused) {
  // The world set up by the fixture stays in force, and the mesh at x = 3001 lies outside it.
  manager->Init(nullptr, 10.0f);
  ASSERT_EQ(g_Log.size(), 1u) << "a second Init is ignored and says so";
  NavMesh* far = Square(2, 3001.0f, 0.0f);
  EXPECT_FALSE(manager->RegisterNavMesh(far));
  ASSERT_EQ(g_Log.size(), 2u);
  EXPECT_EQ(g_Log[1].first, 0x4E000013u);
  EXPECT_EQ(manager->GetMeshById(2), nullptr);
  delete far;

  // The restarted manager has had no Init. The log is not emptied in between, so the refusal below
  // brings it to three lines.
  Shutdown();
  Initialize(0, 0, 0, nullptr, 0, 0);
  manager = GetNavMeshManager();
  NavMesh* early = Square(3);
  EXPECT_FALSE(manager->RegisterNavMesh(early)) << "no world partition yet";
  EXPECT_EQ(g_Log.size(), 3u);
  delete early;
}

TEST_F(Manager, AMeshWaitsOutsideThePartitionUntilItsActorIsRegisteredAndFollowsIt) {
  NavMesh* mesh = Square(1);
  // Attached before actor 12 is registered, so there is no transform yet to place the mesh by.
  mesh->AttachToActor(12);
  ASSERT_TRUE(manager->RegisterNavMesh(mesh));
  EXPECT_EQ(FoundAt(0.5f, 0.5f), 0u);
  EXPECT_EQ(manager->GetOrganizer()->GetUnplaced().Count(), 1u);
  TestActor actor(12, 0);
  ASSERT_TRUE(GetActorManager()->RegisterActor(&actor));
  EXPECT_EQ(FoundAt(0.5f, 0.5f), 1u);
  EXPECT_EQ(manager->GetOrganizer()->GetUnplaced().Count(), 0u);

  Matrix44 moved = Matrix44::Identity();
  // The fourth row holds the translation: the square from 0 to 1 in x now covers 100 to 101.
  moved.rows[3] = {100.0f, 0.0f, 0.0f, 1.0f};
  actor.SetTransform(moved);
  EXPECT_EQ(FoundAt(0.5f, 0.5f), 0u);
  EXPECT_EQ(FoundAt(100.5f, 0.5f), 1u);
  // Detached, it stays where its own vertices are.
  manager->AttachNavMeshToActorObject(0, nullptr);
  EXPECT_EQ(FoundAt(100.5f, 0.5f), 0u);
  EXPECT_EQ(FoundAt(0.5f, 0.5f), 1u);
  // The actor is a local of this test and must leave the actor manager before it goes out of
  // scope.
  GetActorManager()->UnregisterActor(&actor, false);
}

TEST_F(Manager, ShutdownWithMeshesLeftClearsThemFirst) {
  ASSERT_TRUE(manager->RegisterNavMesh(Square(1)));
  ASSERT_TRUE(manager->RegisterNavMesh(Square(2)));
  Shutdown();  // the sanitizer's leak check sees what is left
  // Started again so that TearDown has a live manager to clear.
  Initialize(0, 0, 0, nullptr, 0, 0);
  manager = GetNavMeshManager();
  EXPECT_EQ(manager->GetNavMeshSlotCount(), 0);
}

TEST_F(Manager, AReaderSeesEveryMeshWholeWhileMeshesComeAndGo) {
  std::atomic<bool> done{false};
  std::atomic<u32> seen{0}, broken{0};
  std::thread reader([&] {
    while (!done.load()) {
      // Held over the whole scan, so the slot count, the mesh and its id are read from one state
      // of the table.
      ReadLockGuard lock(manager->GetLock());
      for (u32 i = 0; i < manager->GetNavMeshSlotCount(); ++i) {
        NavMesh* mesh = manager->GetMeshAt(i);
        if (!mesh) continue;
        LocateResult result;
        const bool found =
            mesh->FindTriangle(NavLocation(V(0.5f, 0.2f, 0.5f), V(0.0f, 0.0f, -1.0f), 2.0f, 0.5f), &result, false);
        // The squares all lie at the origin, so the probe should hit whichever mesh is read, and
        // the triangle id must carry that mesh's own slot.
        if (mesh->GetTriangleCount() != 2 || mesh->GetIndex() != i || !found ||
            MeshIndexOf(result.triangle) != i || manager->GetNavMeshId(i) != mesh->GetId())
          broken.fetch_add(1);
        seen.fetch_add(1);
      }
    }
  });
  // Each new id takes a new slot, so id 300 sits in slot 299. From id 4 on the mesh three back is
  // destroyed, leaving empty slots for the reader to skip.
  for (u64 id = 1; id <= 300; ++id) {
    ASSERT_TRUE(manager->RegisterNavMesh(Square(id)));
    if (id > 3) {
      ASSERT_TRUE(manager->DestroyNavMesh(id - 3, false));
    }
    if (id % 50 == 0) std::this_thread::yield();
  }
  while (seen.load() < 100) std::this_thread::yield();
  // Meshes 298 to 300 stay registered, so the wait above can end even if the reader started late.
  // Without that wait, zero broken could mean that nothing had been read.
  done.store(true);
  reader.join();
  EXPECT_EQ(broken.load(), 0u);
}

}  // namespace navmeshmanagertest
