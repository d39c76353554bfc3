/*
 * Exercises the managers through their public calls on one-triangle meshes: registration, lookup,
 * links, actors, path requests and logging. The fixture gives each test an initialized library, a
 * mesh manager that has had its Init call, and a callback that copies messages into g_Log. Meshes
 * come from Flat and go straight to RegisterNavMesh; the first one registered gets index 0, and
 * several tests use such indices directly. An id, an index and an actor key are three different
 * numbers for the same mesh.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tovar/actor.h"
#include "tovar/navmeshmanager.h"
#include "tovar/pathfinder.h"
#include "tovar/tovar.h"

namespace {

using namespace Tovar;
using Tovar::Array;

std::vector<std::pair<u32, std::string>> g_Log;

struct Library : ::testing::Test {
  void SetUp() override {
    g_Log.clear();
    // Installed before Initialize so that start-up messages are caught too. Tests that expect
    // exactly one entry without clearing g_Log rely on start-up logging nothing.
    SetLogCallback([](u32 code, const char* text) { g_Log.emplace_back(code, text); });
    Initialize(0, 0, 0, nullptr, 0, 0);
    const Vector4 centre;
    GetNavMeshManager()->Init(&centre, 1500.0f);
  }
  void TearDown() override {
    Shutdown();
    SetLogCallback(nullptr);
  }
  // A flat mesh of one triangle (0,0)-(4,0)-(0,4) at height z.
  static NavMesh* Flat(u64 id, f32 z = 0.0f) {
    // The tests never delete the mesh; they hand it to the manager and remove it through the
    // manager.
    auto* mesh = new NavMesh(id);
    mesh->AddVertex({0, 0, z, 0});
    mesh->AddVertex({4, 0, z, 0});
    mesh->AddVertex({0, 4, z, 0});
    NavTriangle t;
    t.vertices[0] = 0;
    t.vertices[1] = 1;
    t.vertices[2] = 2;
    // Read back through GetAreaRecord in the lookup test.
    t.area = 0x5;
    mesh->AddTriangle(t);
    // Found through the world partition and the mesh's own partitioner.
    mesh->SetSurfaceType(1);
    mesh->UpdateLocalBounds();
    if (mesh->CreateTrianglePartitioner()) mesh->FillTrianglePartitioner();
    return mesh;
  }
};

// The least an actor needs here. The counter shows whether a registration was accepted, since a
// refused actor must not be told.
struct TestActor : Actor {
  using Actor::Actor;
  void GetLocalBox(OrientedBox& out) override { out = {}; }
  void GetPolygon(Tovar::Array<Vector4>&) override {}
  void OnRegistered() override { ++registered; }
  int registered = 0;
};

TEST_F(Library, InitializeBuildsTheSingletonsAndShutdownClearsThem) {
  EXPECT_NE(GetNavMeshManager(), nullptr);
  EXPECT_NE(GetActorManager(), nullptr);
  EXPECT_NE(GetPathfinder(), nullptr);
  Shutdown();
  EXPECT_EQ(GetNavMeshManager(), nullptr);
  EXPECT_EQ(GetActorManager(), nullptr);
  EXPECT_EQ(GetPathfinder(), nullptr);
  Initialize(0, 0, 0, nullptr, 0, 0);
}

TEST_F(Library, TheFactoryHookBuildsDerivedSingletons) {
  struct Recording : NavMeshManager {
    void Init(const Vector4*, f32 extent) override { initExtent = extent; }
    f32 initExtent = 0;
  };
  // The fixture has already started the library, and a second Initialize would keep those
  // singletons without using the factory.
  Shutdown();
  SingletonFactory factory = {SingletonMaker<NavMeshManager>::Of<Recording>(), {}, {}};
  SetSingletonFactory(&factory);
  Initialize(0, 0, 0, nullptr, 0, 0);
  // Cleared at once, because the factory is a local and later tests need the usual classes.
  SetSingletonFactory(nullptr);
  GetNavMeshManager()->Init(nullptr, 1500.0f);
  // The cast is valid only because the factory built a Recording. The stored extent shows that the
  // virtual call reached it; its override ignores the null centre.
  EXPECT_EQ(static_cast<Recording*>(GetNavMeshManager())->initExtent, 1500.0f);
  EXPECT_NE(GetActorManager(), nullptr);
}

TEST_F(Library, LocationDefaults) {
  NavLocation l;
  EXPECT_EQ(l.position.x, 0.0f);
  EXPECT_EQ(l.direction.z, -1.0f);
  EXPECT_EQ(l.surface, -1);
  EXPECT_EQ(l.backLength, 1.0f);
  EXPECT_EQ(l.length, 2.0f);
  EXPECT_EQ(l.radius, 0.5f);
  EXPECT_EQ(l.hint, kNoTriangle);
  EXPECT_EQ(l.minimumHeight, 0.0f);
  EXPECT_EQ(l.linkType, ~0ull);
  EXPECT_EQ(l.linkState, -1);
  EXPECT_EQ(l.patchType, 255);
  EXPECT_EQ(l.areaType, 255);
  EXPECT_EQ(l.flags, 0x0C);
  // A copy keeps the destination's upper flag bits.
  NavLocation other;
  // Upper half F, lower half 1. Assigning 0x0C replaces the lower half and keeps the upper: 0xF0 |
  // 0x0C = 0xFC.
  other.flags = 0xF1;
  other = l;
  EXPECT_EQ(other.flags, 0xFC);
}

TEST_F(Library, MeshesKeepTheirIndexAndKeyAndTheirDestructionIsTold) {
  NavMeshManager* m = GetNavMeshManager();
  ASSERT_TRUE(m->RegisterNavMesh(Flat(100)));
  ASSERT_TRUE(m->RegisterNavMesh(Flat(200)));
  EXPECT_EQ(m->GetNavMeshIndex(200), 1);
  // The first argument is the mesh index, so this gives key 7 to the mesh with id 200.
  m->AttachNavMeshToActor(1, 7);
  EXPECT_TRUE(m->HasNavMeshWithKey(7));
  Array<NavMesh*> keyed;
  m->CollectNavMeshesByKey(7, keyed);
  ASSERT_EQ(keyed.Count(), 1u);
  EXPECT_EQ(keyed[0]->GetId(), 200u);

  struct Seen {
    int calls = 0;
    std::vector<u16> meshes;
  } seen;
  NavMeshListener listener;
  listener.object = &seen;
  // A lambda without captures, so the state it needs travels through the object pointer.
  listener.method = [](void* o, const NavMeshChangeSet* c) {
    auto* s = static_cast<Seen*>(o);
    ++s->calls;
    for (u32 i = 0; i < c->meshes.Count(); ++i) s->meshes.push_back(c->meshes[i]);
  };
  listener.invoker = &NavMeshListener::CallMethod;
  m->AddListener(&listener);
  // Added twice on purpose: the single call counted below shows that a duplicate is not told
  // twice.
  m->AddListener(&listener);
  EXPECT_TRUE(m->DestroyNavMesh(100, false));
  EXPECT_EQ(seen.calls, 1);
  // The change set names the mesh by its index 0, not by its id 100.
  EXPECT_EQ(seen.meshes, std::vector<u16>{0});
  EXPECT_EQ(m->GetNavMeshById(100), nullptr);

  // The id keeps its index: the mesh comes back under index 0.
  ASSERT_TRUE(m->RegisterNavMesh(Flat(100)));
  EXPECT_EQ(m->GetNavMeshIndex(100), 0);

  g_Log.clear();
  // An unknown id fails with one message, and the listener is not told.
  EXPECT_FALSE(m->DestroyNavMesh(999, false));
  ASSERT_EQ(g_Log.size(), 1u);
  EXPECT_EQ(g_Log[0].first, 0x4E000003u);
  EXPECT_EQ(seen.calls, 1);
  // The listener and its target are locals, while the manager lives on until TearDown.
  m->RemoveListener(&listener);
  m->Clear();
  EXPECT_EQ(m->GetNavMeshCount(), 0);
  ASSERT_TRUE(m->RegisterNavMesh(Flat(300)));
  // Unlike DestroyNavMesh, Clear also forgets which id had which index, so a new id starts at 0
  // again.
  EXPECT_EQ(m->GetNavMeshIndex(300), 0);
}

TEST_F(Library, TrianglesAndAreasAreFoundThroughTheirIds) {
  NavMeshManager* m = GetNavMeshManager();
  ASSERT_TRUE(m->RegisterNavMesh(Flat(1)));
  ASSERT_TRUE(m->RegisterNavMesh(Flat(2, 10.0f)));
  NavLocation at;
  // Inside both triangles in x and y. The meshes lie at heights 0 and 10, so the height alone has
  // to select the second.
  at.position = {1, 1, 10.5f, 0};
  Array<NavTriangleId> found;
  m->CollectTrianglesAt(at, found);
  ASSERT_EQ(found.Count(), 1u);
  EXPECT_EQ(found[0], MakeTriangleId(1, 0));
  ASSERT_NE(m->GetAreaRecord(found[0]), nullptr);
  EXPECT_EQ(*m->GetAreaRecord(found[0]), 0x5);
  // Each mesh has only triangle 0, and no mesh has index 5; both lookups give null.
  EXPECT_EQ(m->GetTriangle(MakeTriangleId(1, 1)), nullptr);
  EXPECT_EQ(m->GetTriangle(MakeTriangleId(5, 0)), nullptr);
  at.position = {5, 5, 0, 0};  // outside the triangle
  // Emptied so that the count below comes from the second query alone.
  found.Resize(0);
  m->CollectTrianglesAt(at, found);
  EXPECT_EQ(found.Count(), 0u);
}

TEST_F(Library, LinksAreKeptByLayerAndClientWithTheirStateWord) {
  NavMeshManager* m = GetNavMeshManager();
  ASSERT_TRUE(m->RegisterNavMesh(Flat(1)));
  NavLinkDesc desc;
  desc.clientId = 0x1234567890ull;
  desc.layer = 3;
  desc.state = 0x10001;
  desc.type = 0x40;
  desc.locations[0].position = {1, 1, 0, 0};
  desc.locations[1].position = {2, 1, 0, 0};
  ASSERT_TRUE(m->AddNavLink(desc, true, nullptr));
  // Only the end point differs, so one client now has two links on the same layer.
  desc.locations[1].position = {1, 2, 0, 0};
  ASSERT_TRUE(m->AddNavLink(desc, true, nullptr));
  EXPECT_EQ(m->GetFirstNavLinkOfClient(2, desc.clientId), nullptr);
  const NavLink* first = m->GetFirstNavLinkOfClient(3, desc.clientId);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->state, 0x10001u);
  EXPECT_EQ(first->layer, 3);
  EXPECT_EQ(m->GetNavLinksOfClient(3, desc.clientId, nullptr), 2u);
  m->SetNavLinkStateOfClient(3, desc.clientId, 0x20000);
  // The pointer taken earlier sees the new state: the link is changed in place.
  EXPECT_EQ(first->state, 0x20000u);
  EXPECT_EQ(m->FindNavLink(first->id), first);
  // The right client on the wrong layer: nothing may be removed.
  m->RemoveNavLinksOfClient(2, desc.clientId);
  EXPECT_EQ(m->GetLinkCount(), 2u);
  m->RemoveNavLinksOfClient(3, desc.clientId);
  EXPECT_EQ(m->GetLinkCount(), 0u);
  // The same description was accepted on layer 3, so the layer alone causes the refusal.
  desc.layer = 8;
  EXPECT_FALSE(m->AddNavLink(desc, true, nullptr));
}

TEST_F(Library, ActorsAreRegisteredOnceByIdAndTheirMeshesGoWithThem) {
  ActorManager* actors = GetActorManager();
  // Both have id 9, so the second registration must fail although it is another object.
  TestActor a(9, 0x40), twin(9, 0);
  EXPECT_FALSE(actors->IsActorRegistered(9));
  EXPECT_TRUE(actors->RegisterActor(&a));
  EXPECT_FALSE(actors->RegisterActor(&twin));
  EXPECT_EQ(twin.registered, 0);
  ASSERT_EQ(g_Log.size(), 1u);
  EXPECT_EQ(g_Log[0], (std::pair<u32, std::string>(0x5C000000u, "Actor already registered : 9")));
  EXPECT_EQ(actors->FindActor(9), &a);
  EXPECT_EQ(actors->GetActorCount(), 1u);

  NavMeshManager* m = GetNavMeshManager();
  ASSERT_TRUE(m->RegisterNavMesh(Flat(5)));
  m->AttachNavMeshToActorObject(0, &a);
  // With true the actor's attached meshes are destroyed too, so mesh 5 can no longer be found.
  actors->UnregisterActor(&a, true);
  EXPECT_FALSE(actors->IsActorRegistered(9));
  EXPECT_EQ(m->GetNavMeshById(5), nullptr);
}

TEST_F(Library, WithoutMeshesAPathSearchFails) {
  Pathfinder* p = GetPathfinder();
  PathRequest request;
  Path path;
  EXPECT_EQ(p->ComputePath(request, &path, nullptr), u32(kPathSourceRejected));
  int told = 0;
  PathRequestListener listener;
  listener.object = &told;
  listener.method = [](void* o, u32) { ++*static_cast<int*>(o); };
  listener.invoker = &PathRequestListener::CallMethod;
  // The request fails at once through the return value. The listener is not called and nothing is
  // queued, so ProcessRequests finds an empty queue.
  EXPECT_NE(p->PathRequestAsync(request, &path, &listener, 0, nullptr), u32(kPathPending));
  EXPECT_EQ(told, 0);
  EXPECT_EQ(p->ProcessRequests(0.001f), u32(kPathQueueEmpty));
  Array<PathPoint> points;
  // Starts at 1 so that the 0 below proves SmoothPath wrote it.
  f32 length = 1.0f;
  // No corridor: smoothing succeeds with no points.
  EXPECT_TRUE(p->SmoothPath(&path, points, &length));
  EXPECT_EQ(points.Count(), 0u);
  EXPECT_EQ(length, 0.0f);
}

TEST_F(Library, LogTextsAreCutTo511Characters) {
  // The last 89 characters are lost.
  const std::string longText(600, 'a');
  TovarLog(0x4A000007u, "%s", longText.c_str());
  ASSERT_EQ(g_Log.size(), 1u);
  EXPECT_EQ(g_Log[0].second.size(), 511u);
}

}  // namespace
