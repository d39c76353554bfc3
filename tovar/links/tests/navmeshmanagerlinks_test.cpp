/*
 * Exercises the mesh manager as its callers see it, on two neighbouring squares registered anew
 * for each test. Links are added from descriptions and then reached either by identifier or by the
 * pair of layer and client; the tests follow them through switching, path checks, the loss of a
 * mesh and removal. Misses are judged by what arrives in the log, which the fixture hooks up
 * before Initialize and lets go after Shutdown. The remaining tests watch queued operations,
 * meshes carried by actors and spatial searches.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tovar/actor.h"
#include "tovar/links/globalnavlinksmanager.h"
#include "tovar/navmeshbuilder.h"
#include "tovar/navmeshmanager.h"
#include "tovar/partition/organizer.h"
#include "tovar/tovar.h"

namespace navmeshmanagerlinkstest {

using namespace Tovar;

std::vector<std::pair<u32, std::string>> g_Log;

Vector4 V(f32 x, f32 y, f32 z = 0.0f) { return {x, y, z, 0.0f}; }

// A default box and no polygon are enough here: the test registers the actor and hangs a mesh on
// it but does not cut its shape.
struct TestActor : Actor {
  using Actor::Actor;
  void GetLocalBox(OrientedBox& out) override { out = {}; }
  void GetPolygon(Array<Vector4>&) override {}
};

// Two squares side by side: mesh 10 over x 0-2 (index 0), mesh 20 over x 2-4 (index 1).
struct ManagerLinks : ::testing::Test {
  void SetUp() override {
    g_Log.clear();
    SetLogCallback([](u32 code, const char* text) { g_Log.emplace_back(code, text); });
    Initialize(0, 0, 0, nullptr, 0, 0);
    manager = GetNavMeshManager();
    const Vector4 centre;
    manager->Init(&centre, 1500.0f);
    ASSERT_TRUE(manager->RegisterNavMesh(Square(10, 0.0f)));
    ASSERT_TRUE(manager->RegisterNavMesh(Square(20, 2.0f)));
  }
  void TearDown() override {
    manager->Clear();
    Shutdown();
    SetLogCallback(nullptr);
  }
  static NavMesh* Square(u64 id, f32 x) {
    NavMeshBuilder builder;
    builder.AddVertex(V(x, 0.0f));
    builder.AddVertex(V(x + 2.0f, 0.0f));
    builder.AddVertex(V(x + 2.0f, 2.0f));
    builder.AddVertex(V(x, 2.0f));
    builder.AddTriangle(0, 1, 2);
    builder.AddTriangle(0, 2, 3);
    NavMesh* mesh = builder.Build(id);
    if (mesh) mesh->SetSurfaceType(1);
    return mesh;
  }
  // The defaults, client 7 on layer 2 with state 0x5, are what the tests look up later.
  static NavLinkDesc Point(const Vector4& from, const Vector4& to, u64 client = 7, u8 layer = 2, bool oneWay = false) {
    NavLinkDesc desc;
    desc.locations[0].position = from;
    desc.locations[1].position = to;
    desc.clientId = client;
    desc.layer = layer;
    desc.type = 1;
    desc.state = 0x5;
    desc.isUniDirectional = oneWay ? 1 : 0;
    return desc;
  }
  // Registers a point link and answers it.
  NavLink* Add(const NavLinkDesc& desc) {
    Array<NavLink*> out;
    // Null stands both for a refused description and for one that built other than one link, so
    // the tests can check a single pointer.
    if (!manager->AddNavLink(desc, true, &out) || out.Count() != 1) return nullptr;
    return out[0];
  }

  NavMeshManager* manager = nullptr;
};

TEST_F(ManagerLinks, AddNavLinkRegistersEveryBuiltLinkInBuildOrder) {
  // A point link across the two meshes.
  NavLink* point = Add(Point(V(1.5f, 0.5f), V(2.5f, 0.5f)));
  ASSERT_NE(point, nullptr);
  // Source mesh index 0 in the upper 16 bits, destination mesh index 1 in the lower 16: the link
  // runs from mesh 10 to mesh 20.
  EXPECT_EQ(point->id >> 32, 0x00000001ull);
  EXPECT_EQ(manager->FindNavLink(point->id), point);

  // An edge link along mesh 10's lower border (one piece: triangle 1 touches it only at
  // a corner) to a stretch of mesh 20 that crosses its diagonal (two pieces): two links.
  NavLinkDesc edge;
  edge.kind = kNavLinkEdge;
  edge.locations[0].position = V(0.0f, 0.0f);
  edge.locations[1].position = V(2.0f, 0.0f);
  // Mesh 20's diagonal runs from (2, 0) to (4, 2) and meets y = 1 at x = 3, so this stretch splits
  // into 2.5 to 3 on triangle 1 and 3 to 3.5 on triangle 0. With all pairs linked, one source
  // piece times two destination pieces gives two links.
  edge.locations[2].position = V(2.5f, 1.0f);
  edge.locations[3].position = V(3.5f, 1.0f);
  edge.clientId = 8;
  edge.type = 1;
  edge.edgeMode = kEdgeLinkAllPairs;
  Array<NavLink*> out;
  out.PushBack(point);  // appended after what the caller holds
  ASSERT_TRUE(manager->AddNavLink(edge, true, &out));
  ASSERT_EQ(out.Count(), 3u);
  EXPECT_EQ(out[0], point);
  const Array<NavLink*>* client = nullptr;
  // The description left its layer at the default, which is 0. out also holds the point link of
  // client 7, hence one less.
  ASSERT_EQ(manager->GetNavLinksOfClient(0, 8, &client), out.Count() - 1);
  for (u32 i = 1; i < out.Count(); ++i) {
    EXPECT_EQ((*client)[i - 1], out[i]);
    EXPECT_EQ(out[i]->kind, u32(kNavLinkEdge));
    EXPECT_EQ(manager->FindNavLink(out[i]->id), out[i]);
  }
  EXPECT_EQ(manager->GetLinkCount(), out.Count());

  // A layer above 7 is refused before anything is resolved.
  g_Log.clear();
  EXPECT_FALSE(manager->AddNavLink(Point(V(1.5f, 0.5f), V(2.5f, 0.5f), 7, 9), true, nullptr));
  ASSERT_EQ(g_Log.size(), 1u);
  EXPECT_EQ(g_Log[0].first, 0x2E000015u);
  EXPECT_EQ(manager->GetLinkCount(), out.Count());
}

TEST_F(ManagerLinks, LinksAreSwitchedByIdentifierAndByClient) {
  NavLink* a = Add(Point(V(0.5f, 0.5f), V(1.5f, 1.0f), 7, 2, true));
  NavLink* b = Add(Point(V(0.5f, 1.5f), V(1.5f, 1.5f), 7, 2));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->flags, NavLink::kUniDirectional | NavLink::kEnabled);

  // Disabling clears the enabled bit only.
  manager->EnableNavLink(a->id, false);
  EXPECT_EQ(a->flags, NavLink::kUniDirectional);
  manager->EnableNavLink(a->id, true);
  EXPECT_EQ(a->flags, NavLink::kUniDirectional | NavLink::kEnabled);
  // The value replaces the state and is not merged into it: 0x5 becomes 0x30, not 0x35.
  manager->SetNavLinkState(b->id, 0x30);
  EXPECT_EQ(b->state, 0x30u);
  EXPECT_EQ(a->state, 0x5u);

  manager->EnableNavLinksOfClient(2, 7, false);
  manager->SetNavLinkStateOfClient(2, 7, 0x9);
  for (const NavLink* link : {a, b}) {
    EXPECT_FALSE(link->flags & NavLink::kEnabled);
    EXPECT_EQ(link->state, 0x9u);
  }
  EXPECT_TRUE(g_Log.empty());
  EXPECT_EQ(manager->GetFirstNavLinkOfClient(2, 7), a);

  // A client whose array is empty: nothing changes and nothing is logged.
  LinkArray* array = GetGlobalNavLinksManager()->FindClientLinks(2, 7);
  ASSERT_NE(array, nullptr);
  array->Resize(0);
  manager->EnableNavLinksOfClient(2, 7, true);
  manager->SetNavLinkStateOfClient(2, 7, 0x1);
  EXPECT_TRUE(g_Log.empty());
  EXPECT_FALSE(a->flags & NavLink::kEnabled);
  EXPECT_EQ(b->state, 0x9u);
  EXPECT_EQ(manager->GetFirstNavLinkOfClient(2, 7), nullptr);
}

TEST_F(ManagerLinks, MissingLinksAndClientsAreLogged) {
  // With a link of client 7 on layer 2 in place, the cases for other layers fail because of the
  // layer and not because the manager is empty.
  ASSERT_NE(Add(Point(V(0.5f, 0.5f), V(1.5f, 1.0f), 7, 2)), nullptr);
  struct Case {
    const char* name;
    void (*call)(NavMeshManager*);
    u32 code;
    const char* text;
  };
  const Case cases[] = {
      {"enable an absent client", [](NavMeshManager* m) { m->EnableNavLinksOfClient(2, 99, true); }, 0x4E00000Fu,
       "NavLinks not found."},
      {"enable a client of another layer", [](NavMeshManager* m) { m->EnableNavLinksOfClient(3, 7, true); },
       0x4E00000Fu, "NavLinks not found."},
      {"enable with a layer above 7", [](NavMeshManager* m) { m->EnableNavLinksOfClient(9, 7, true); }, 0x4E00000Fu,
       "NavLinks not found."},
      {"state of an absent client", [](NavMeshManager* m) { m->SetNavLinkStateOfClient(2, 99, 1); }, 0x4E000011u,
       "NavLinks not found."},
      {"state with a layer above 7", [](NavMeshManager* m) { m->SetNavLinkStateOfClient(9, 7, 1); }, 0x4E000011u,
       "NavLinks not found."},
      {"enable an unknown identifier", [](NavMeshManager* m) { m->EnableNavLink(0x1234, true); }, 0x4E000010u,
       "Try to enable a NULL NavLink."},
      {"state of an unknown identifier", [](NavMeshManager* m) { m->SetNavLinkState(0x1234, 1); }, 0x4E000012u,
       "Try to change the state of a NULL NavLink."},
  };
  for (const Case& c : cases) {
    g_Log.clear();
    c.call(manager);
    ASSERT_EQ(g_Log.size(), 1u) << c.name;
    EXPECT_EQ(g_Log[0].first, c.code) << c.name;
    EXPECT_EQ(g_Log[0].second, c.text) << c.name;
  }

  // A non-null start value that is never read through: finding null afterwards proves that the
  // call writes the pointer even when it finds no client.
  const Array<NavLink*>* array = reinterpret_cast<const Array<NavLink*>*>(1);
  EXPECT_EQ(manager->GetNavLinksOfClient(2, 99, &array), 0u);
  EXPECT_EQ(array, nullptr);
  EXPECT_EQ(manager->GetFirstNavLinkOfClient(2, 99), nullptr);
  EXPECT_FALSE(manager->RemoveNavLink(0x1234));
}

TEST_F(ManagerLinks, RemovalByIdentifierAndByClient) {
  NavLink* a = Add(Point(V(0.5f, 0.5f), V(1.5f, 1.0f), 7, 2));
  NavLink* b = Add(Point(V(0.5f, 1.5f), V(1.5f, 1.5f), 7, 2));
  ASSERT_TRUE(a && b);
  const u64 bId = b->id;
  EXPECT_TRUE(manager->RemoveNavLink(bId));
  EXPECT_EQ(manager->FindNavLink(bId), nullptr);
  EXPECT_EQ(manager->GetNavLinksOfClient(2, 7, nullptr), 1u);
  manager->RemoveNavLinksOfClient(2, 7);
  EXPECT_EQ(manager->GetLinkCount(), 0u);
  g_Log.clear();
  manager->RemoveNavLinksOfClient(2, 7);
  ASSERT_EQ(g_Log.size(), 1u);
  EXPECT_EQ(g_Log[0].second, "Links not found");
}

TEST_F(ManagerLinks, PathValidityFollowsLinksAndMeshes) {
  NavLink* link = Add(Point(V(1.5f, 0.5f), V(2.5f, 0.5f)));
  ASSERT_NE(link, nullptr);
  auto point = [](NavTriangleId triangle, u64 linkId = kNoLinkId, u32 kind = 0) {
    PathPoint p;
    p.triangle = triangle;
    p.link = linkId;
    p.word = kind;
    return p;
  };
  Array<PathPoint> path;
  // An empty path counts as valid. In the results below 0 means valid, 2 an unusable link or
  // triangle and 3 a mesh that is not there.
  EXPECT_EQ(manager->CheckPathValidity(path), 0u);
  path.PushBack(point(MakeTriangleId(0, 0)));
  // Kind 1 marks the point that enters the link; the other two just stand on a triangle.
  path.PushBack(point(MakeTriangleId(0, 0), link->id, 1));
  path.PushBack(point(MakeTriangleId(1, 1)));
  EXPECT_EQ(manager->CheckPathValidity(path), 0u);

  manager->EnableNavLink(link->id, false);
  EXPECT_EQ(manager->CheckPathValidity(path), 2u);
  manager->EnableNavLink(link->id, true);

  struct Case {
    const char* name;
    NavTriangleId triangle;
    u32 expected;
  };
  const Case cases[] = {
      {"no triangle", kNoTriangle, 2},
      {"triangle half all ones", MakeTriangleId(0, 0xFFFF), 2},
      {"a triangle past the mesh's count", MakeTriangleId(0, 2), 2},
      {"a mesh index past the table", MakeTriangleId(7, 0), 3},
  };
  for (const Case& c : cases) {
    // Only the last point is swapped, so the first two stay valid and the result comes from the
    // row's triangle. A square has triangles 0 and 1, and the registered meshes end at index 1.
    path[2] = point(c.triangle);
    EXPECT_EQ(manager->CheckPathValidity(path), c.expected) << c.name;
  }
  path[2] = point(MakeTriangleId(1, 1));
  manager->GetNavMeshByIndex(1)->GetTriangle(1)->flags |= NavTriangle::kFree;
  EXPECT_EQ(manager->CheckPathValidity(path), 2u);

  // Destroying mesh 20 leaves the link pending (still found, still enabled): only the
  // point on the destroyed mesh fails.
  ASSERT_TRUE(manager->DestroyNavMesh(20, true));
  EXPECT_EQ(manager->CheckPathValidity(path), 3u);
  path.Resize(2);
  EXPECT_EQ(manager->CheckPathValidity(path), 0u);
}

TEST_F(ManagerLinks, DynamicOperationsAndMultistatesHandOver) {
  int told = 0;
  NavMeshListener listener;
  listener.object = &told;
  listener.method = [](void* o, const NavMeshChangeSet*) { ++*static_cast<int*>(o); };
  listener.invoker = &NavMeshListener::CallMethod;
  manager->AddListener(&listener);
  NavMeshChangeSet changes;
  changes.meshes.PushBack(0);
  manager->MergeChanges(changes);
  // An actor the actor manager does not hold queues no update; its removal is queued and
  // runs without changing a mesh, after which the listeners hear of the pending changes.
  manager->QueueActorUpdate(3);
  manager->QueueActorRemoval(3);
  EXPECT_TRUE(manager->ProcessDynamicOperations(nullptr, 1.0f, true));
  EXPECT_EQ(told, 1);
  // The count starts at 1, and the removal raises it to 2 although no mesh changed.
  EXPECT_EQ(manager->GetDynamicOpManager()->GetSampleCount(), 2u);
  // Type 1 is left out, since a timed run may have given it a value. Types 0 and 2 did not run,
  // and the last two lie outside the range that is timed.
  for (u32 type : {0u, 2u, 3u, 0xFFFFFFFFu}) EXPECT_EQ(manager->GetDynamicOperationStat(type), 0u) << type;
  EXPECT_EQ(manager->GetDynamicOperationAverageTime(), 0u);
  EXPECT_FALSE(manager->ProcessDynamicOperations(nullptr, 1.0f, true));
  EXPECT_EQ(told, 1);

  const MultiStateStage stage{4, 1};
  u16 current = 77;
  EXPECT_FALSE(manager->HasMultiState(4));
  EXPECT_FALSE(manager->SetMultiStateCurrentStage(&stage));
  EXPECT_FALSE(manager->GetMultiStateCurrentStage(4, &current));
  EXPECT_FALSE(manager->StitchMultiState(4, true));
  // The listener is a local and must be taken out before the test returns, because TearDown still
  // uses the manager.
  manager->RemoveListener(&listener);
}

TEST_F(ManagerLinks, AnUnregisteredActorsMeshesWaitOutsideThePartition) {
  ActorManager* actors = GetActorManager();
  TestActor actor(9, 0);
  ASSERT_TRUE(actors->RegisterActor(&actor));
  // Mesh index 1 is mesh 20, the square under (3, 1).
  manager->AttachNavMeshToActorObject(1, &actor);
  NavLocation at;
  at.position = V(3.0f, 1.0f);
  Array<NavMesh*> found;
  ASSERT_TRUE(manager->CollectNavMeshesAt(at, found));
  EXPECT_EQ(found[0]->GetId(), 20u);

  // Without destruction the mesh stays registered and keeps its address, but it leaves the spatial
  // lookup until its actor comes back.
  actors->UnregisterActor(&actor, false);
  NavMesh* mesh = manager->GetNavMeshById(20);
  ASSERT_NE(mesh, nullptr);
  EXPECT_TRUE(manager->GetOrganizer()->GetUnplaced().Find(mesh));
  EXPECT_FALSE(manager->CollectNavMeshesAt(at, found));

  ASSERT_TRUE(actors->RegisterActor(&actor));
  EXPECT_FALSE(manager->GetOrganizer()->GetUnplaced().Find(mesh));
  ASSERT_TRUE(manager->CollectNavMeshesAt(at, found));
  EXPECT_EQ(found[0], mesh);

  // With destruction the meshes go.
  actors->UnregisterActor(&actor, true);
  EXPECT_EQ(manager->GetNavMeshById(20), nullptr);
  EXPECT_NE(manager->GetNavMeshById(10), nullptr);
}

TEST_F(ManagerLinks, LinksAreCollectedMeshByMesh) {
  NavLink* inside = Add(Point(V(0.5f, 0.5f), V(1.5f, 1.0f), 7, 2));
  NavLink* across = Add(Point(V(1.5f, 1.5f), V(2.5f, 1.5f), 8, 2));
  ASSERT_TRUE(inside && across);
  NavLocation at;
  // The middle of the first link, from (0.5, 0.5) to (1.5, 1). The nearest end of the other, (1.5,
  // 1.5), is about 0.9 away, well past the radius of 0.3.
  at.position = V(1.0f, 0.75f);
  at.radius = 0.3f;
  at.direction = V(0.0f, 0.0f, -1.0f);
  at.linkState = 0;  // any state
  Array<const NavLink*> found;
  ASSERT_TRUE(manager->CollectNavLinksAt(at, found));
  ASSERT_EQ(found.Count(), 1u);
  EXPECT_EQ(found[0], inside);

  QueryVolume volume;
  AxisAlignedBox box;
  // The volume begins at y = 1.7. The link across lies at y = 1.5, but its box is half a unit wide
  // to each side and reaches 2.0; the box of the other link ends near 1.45, short of the volume.
  box.Add(V(0.0f, 1.7f, -1.0f));
  box.Add(V(4.0f, 2.0f, 1.0f));
  volume.SetBox(box);
  volume.kind = 1;
  volume.linkState = 0;
  found.Resize(0);
  ASSERT_TRUE(manager->CollectNavLinksInVolume(volume, found));
  // Each mesh the volume meets lists the link across them.
  for (const NavLink* link : found) EXPECT_EQ(link, across);
  // The results are not made unique, so a caller that wants a link once must drop the repeats.
  EXPECT_EQ(found.Count(), 2u);
}

}  // namespace navmeshmanagerlinkstest
