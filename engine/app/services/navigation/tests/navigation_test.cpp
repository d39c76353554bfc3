/*
 * Exercises the navigation service, its path queries, the cost filter, the editor service and the
 * navigation types' service on top of a fake library that records what it is asked in Rec(). The
 * base fixture creates a fresh service per test, and the editor fixture adds object pools and an
 * editor built on that service. Link and mesh tests register small hand-made meshes with the
 * manager and read results back through it. Asynchronous query tests call Start, stage the answer
 * in Rec(), then use Rec().listener->Tell to finish the search, in that order, because completion
 * is when a query fetches its points.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/app/services/navigation/costfilter.h"
#include "engine/app/services/navigation/meshinstance.h"
#include "engine/app/services/navigation/navigationeditor.h"
#include "engine/app/services/navigation/navigationservice.h"
#include "engine/app/services/navigation/navtypeservice.h"
#include "engine/app/services/navigation/pathquery.h"
#include "engine/app/services/navigation/tests/fakes.h"
#include "engine/base/jobs/jobscheduler.h"
#include "engine/types/nav/navobstacle.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"

namespace {

using navigation::CostFilter;
using navigation::EditorImplementation;
using navigation::Implementation;
using navigation::LinkDescriptor;
using navigation::PathQuery;
using navtest::Point;
using navtest::Rec;

// Asked for afresh on each call instead of cached, because the singleton goes away with the
// service and the pointer is then null.
Tovar::NavMeshManager* Manager() { return Tovar::GetNavMeshManager(); }

// The fake library is a member, so it is constructed before SetUp creates the service and
// destroyed after TearDown deletes it.
struct Navigation : ::testing::Test {
  void SetUp() override { service = new Implementation(); }
  void TearDown() override { delete service; }

  // A mesh of the given triangles over its own vertices (three per triangle).
  static Tovar::NavMesh* Mesh(u64 id, const std::vector<std::vector<mth::Vector3>>& triangles,
                              const std::vector<std::pair<u32, u32>>& flags = {}, const std::vector<u8>& areas = {}) {
    // The mesh is returned as a raw pointer. The tests pass it to RegisterNavMesh and do not
    // delete it themselves.
    auto* mesh = new Tovar::NavMesh(id);
    for (u32 t = 0; t < triangles.size(); ++t) {
      Tovar::NavTriangle tri;
      for (u32 v = 0; v < 3; ++v) {
        const mth::Vector3& p = triangles[t][v];
        // The index is taken before the vertex is added, so it names the vertex about to be
        // appended: triangle 1 gets 3, 4 and 5. Triangles with equal corners still share no
        // vertices.
        tri.vertices[v] = static_cast<s32>(mesh->GetVertexCount());
        mesh->AddVertex({p.x, p.y, p.z, 0});
      }
      // The list may be shorter than the triangle list; triangles beyond its end keep the default
      // area and blocked bits. The first of each pair goes to area, the second to blocked, both
      // cut to 8 bits.
      if (t < flags.size()) {
        tri.area = static_cast<u8>(flags[t].first);
        tri.blocked = static_cast<u8>(flags[t].second);
      }
      // Runs after the flags, so where both lists cover a triangle the area given here wins and
      // the blocked bits stay.
      if (t < areas.size()) tri.area = areas[t];
      mesh->AddTriangle(tri);
    }
    // Found through the world partition and the mesh's own partitioner.
    mesh->SetSurfaceType(1);
    // Bounds depend on the vertices, so this has to follow the loop. Filling is skipped when no
    // partitioner was created; one test builds meshes with no triangles at all.
    mesh->UpdateLocalBounds();
    if (mesh->CreateTrianglePartitioner()) mesh->FillTrianglePartitioner();
    return mesh;
  }

  // A point link from (1, 1, 0) to (2, 1, 0), over the ground.
  static LinkDescriptor Link(u64 id, u8 layer, u32 state = 1) {
    LinkDescriptor d{};
    d.clientId = id;
    d.layer = layer;
    // The state word travels in the cost field. The link state test reads its low half back from
    // the library link's state.
    d.cost = state;
    d.area = 0x40;
    d.bidirectional = 1;
    // No end names a triangle, so AddNavLink has to find the surface from the positions. The loop
    // also covers ends 2 and 3, which matter once a test turns the link into a two-pair one.
    for (navigation::LinkEndPoint& end : d.ends) {
      end.placement[0] = Tovar::kNoTriangle;
      end.placement[1] = ~0u;
      end.placement[2] = 255;
      end.radius = 0.5f;
    }
    d.ends[0].position = {1, 1, 0};
    d.ends[1].position = {2, 1, 0};
    return d;
  }
  // One large triangle at the height, the ground links stand on.
  static bool Ground(u64 id, f32 z = 0.0f) {
    // At y = 1 the triangle spans x from -24.5 to 24.5, so both ends of the default link, at x = 1
    // and x = 2, lie well inside it.
    return Manager()->RegisterNavMesh(Mesh(id, {{{-50, -50, z}, {50, -50, z}, {0, 50, z}}}));
  }

  navtest::FakeLibrary library;
  Implementation* service = nullptr;
};

TEST_F(Navigation, StartsTheLibraryAndReleasesQueriesClearsAndShutsItDown) {
  EXPECT_EQ(Rec().inits, 1);
  EXPECT_EQ(Rec().centre.x, 0.0f);
  EXPECT_EQ(Rec().centre.y, 0.0f);
  EXPECT_EQ(Rec().centre.z, 0.0f);
  EXPECT_EQ(Rec().centre.w, 0.0f);
  EXPECT_EQ(Rec().halfExtent, 1500.0f);
  EXPECT_NE(Tovar::GetActorManager(), nullptr);

  PathQuery* idle = service->CreatePathQuery();
  PathQuery* pending = service->CreatePathQuery();
  ASSERT_TRUE(idle && pending);
  navigation::QueryParameters p{};
  EXPECT_EQ(pending->Start(p), u32(Tovar::kPathPending));
  // Kept in a local because the comparison happens after the service has been deleted.
  Tovar::Path* path = Rec().path;
  EXPECT_EQ(service->GetQueryCount(), 2u);

  delete service;
  // Nulled so that the delete in TearDown does nothing instead of freeing the service a second
  // time.
  service = nullptr;
  // Only the pending query had a search to cancel.
  EXPECT_EQ(Rec().cancelled, std::vector<Tovar::Path*>{path});
  EXPECT_EQ(Rec().clears, 1);
  EXPECT_TRUE(Rec().managerDeleted);
  EXPECT_EQ(Tovar::GetNavMeshManager(), nullptr);
  EXPECT_EQ(Tovar::GetPathfinder(), nullptr);
}

TEST_F(Navigation, ClientIdsCountFromOne) {
  EXPECT_EQ(service->NewClientId(), 1u);
  EXPECT_EQ(service->NewClientId(), 2u);
  EXPECT_EQ(service->NewClientId(), 3u);
}

TEST_F(Navigation, UnknownLinkIdsAnswerZeroWithoutCallingTheLibrary) {
  navigation::LinkInfo info{};
  // Starts non-zero so that the 0 expected below proves the failed call wrote its output.
  u32 enabled = 7;
  u8 byte = 0;
  EXPECT_EQ(service->RemoveNavLink(42), 0u);
  EXPECT_EQ(service->GetNavLinkInfo(42, &info), 0u);
  EXPECT_EQ(service->IsNavLinkEnabled(42, &enabled), 0u);
  EXPECT_EQ(enabled, 0u);
  EXPECT_EQ(service->SetNavLinkUserWord(42, 1), 0u);
  EXPECT_EQ(service->GetNavLinkByte(42, &byte), 0u);
  // The service looks the id up in its own record first, so an unknown id is turned away before
  // the library is reached.
  EXPECT_EQ(Rec().linkCalls, 0);
}

// The user word owns the high half of the state and the enabled switch owns bit 0. A link added
// with 0xABCD0003 reads 0x12340003 once the user word is 0x1234; disabling clears bit 0, so the
// low half is 2 and user word 0xFFFF gives 0xFFFF0002.
TEST_F(Navigation, LinkStateWordsKeepTheirLowHalf) {
  ASSERT_TRUE(Ground(1));
  ASSERT_EQ(service->AddNavLink(Link(5, 2, 0xABCD0003u)), 1u);
  EXPECT_EQ(service->SetNavLinkUserWord(5, 0x1234), 1u);
  const Tovar::NavLink* link = Manager()->GetFirstNavLinkOfClient(2, 5);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->state, 0x12340003u);
  EXPECT_EQ(service->SetNavLinkEnabled(5, 0), 1u);
  u32 enabled = 9;
  EXPECT_EQ(service->IsNavLinkEnabled(5, &enabled), 1u);
  EXPECT_EQ(enabled, 0u);
  EXPECT_EQ(service->SetNavLinkUserWord(5, 0xFFFF), 1u);
  // Read through the pointer fetched before these calls: the service edits the link in place and
  // does not replace it.
  EXPECT_EQ(link->state, 0xFFFF0002u);
  // The library's enabled flag is its own: the state word's bit 0 leaves it alone.
  EXPECT_TRUE(link->flags & Tovar::NavLink::kEnabled);

  navigation::LinkInfo info{};
  ASSERT_EQ(service->GetNavLinkInfo(5, &info), 1u);
  EXPECT_EQ(info.clientId, 5u);
  EXPECT_EQ(info.linkWord, 0x40u);
  EXPECT_EQ(info.enabled, 0);
  // Zero because the descriptor from Link() is bidirectional; info reports the opposite sense.
  EXPECT_EQ(info.oneWay, 0);
  EXPECT_EQ(info.areaType, 255);
}

TEST_F(Navigation, LinksRememberTheirLayerAndClearingRemovesThemAll) {
  // A link over no mesh resolves to nothing: refused and not recorded.
  EXPECT_EQ(service->AddNavLink(Link(9, 3)), 0u);
  EXPECT_FALSE(service->HasLink(9));
  ASSERT_TRUE(Ground(1));
  ASSERT_EQ(service->AddNavLink(Link(10, 3)), 1u);
  ASSERT_EQ(service->AddNavLink(Link(11, 6)), 1u);
  u8 byte = 0;
  ASSERT_EQ(service->GetNavLinkByte(11, &byte), 1u);
  // The byte is the layer passed to Link(), which the service needs later to address the link in
  // the library.
  EXPECT_EQ(byte, 6);
  // A layer the library refuses is not recorded.
  EXPECT_EQ(service->AddNavLink(Link(12, 9)), 0u);
  EXPECT_FALSE(service->HasLink(12));

  // A query that read a point on link 10 keeps that link as its cursor.
  const Tovar::NavLink* link = Manager()->GetFirstNavLinkOfClient(3, 10);
  ASSERT_NE(link, nullptr);
  // Path points carry the library's own link id, which is separate from client id 10, so it has to
  // be read from the link.
  const u64 linkId = link->id;
  Rec().points = {Point(0, 0, 0, linkId)};
  PathQuery* query = service->CreatePathQuery();
  navigation::QueryParameters p{};
  ASSERT_EQ(query->Start(p), u32(Tovar::kPathPending));
  // Completes the search on the spot: the query fetches the staged points inside this call.
  Rec().listener->Tell(Tovar::kPathFound);
  navigation::PathPoint point{};
  ASSERT_TRUE(query->First(&point));
  EXPECT_TRUE(point.onLink);
  EXPECT_EQ(point.linkId, linkId);
  EXPECT_EQ(point.linkType, 0x40);
  EXPECT_NE(query->GetLinkCursor(), nullptr);

  service->ClearNavLinks();
  // Removal is addressed by layer and client id together, so a forgotten layer would leave the
  // link in the library. Links 10 and 11 come out in ascending id order.
  EXPECT_EQ(Rec().removedClients, (std::vector<std::pair<u8, u64>>{{3, 10}, {6, 11}}));
  EXPECT_EQ(Manager()->GetLinkCount(), 0u);
  // The cursor must be dropped along with the link, or the query would go on pointing at a link
  // that no longer exists.
  EXPECT_EQ(query->GetLinkCursor(), nullptr);
  EXPECT_FALSE(service->HasLink(10));
  EXPECT_EQ(service->RemoveNavLink(10), 0u);
}

TEST_F(Navigation, LinkGeometryWidensEndPointPairsOverSegmentsXThenYThenZ) {
  // Two grounds, at heights 0 and 5; each edge lies inside one triangle, so every
  // description gives one segment whose ends are the edge's own.
  ASSERT_TRUE(Ground(1));
  ASSERT_TRUE(Ground(2, 5.0f));
  // Kind 1: ends 0/2 are the source edge, 1/3 the destination edge. An edge link's layer
  // is also the layer of the meshes searched: the grounds' 0.
  auto segment = [&](mth::Vector3 a, mth::Vector3 b, mth::Vector3 c, mth::Vector3 d) {
    // The three calls share client id 20, so they add up to one client with three segments instead
    // of replacing one another.
    LinkDescriptor l = Link(20, 0);
    l.kind = LinkDescriptor::kKindTwoPairs;
    l.ends[0].position = a;
    l.ends[2].position = b;
    l.ends[1].position = c;
    l.ends[3].position = d;
    // Replaces the kNoTriangle set by Link() with a recognisable value, to be found again in the
    // stored description.
    l.ends[0].placement[0] = 77;
    return service->AddNavLink(l);
  };
  ASSERT_EQ(segment({1, 5, 0}, {2, 0, 0}, {-3, 0, 0}, {-3, 2, 0}), 1u);
  // Same x as the smaller source point, smaller y: it becomes the smaller one.
  ASSERT_EQ(segment({1, 4, 0}, {1, 6, 0}, {-3, -1, 0}, {-3, 1, 0}), 1u);
  // Up on the second ground: equal x and y, z decides.
  ASSERT_EQ(segment({2, 0, 5}, {1, 4, 5}, {-3, -1, 5}, {-3, 2, 5}), 1u);
  EXPECT_EQ(Manager()->GetNavLinksOfClient(0, 20, nullptr), 3u);

  navigation::LinkGeometry g{};
  ASSERT_EQ(service->GetNavLinkGeometry(20, 0, &g), 1u);
  EXPECT_EQ(g.kind, 1u);
  EXPECT_EQ(g.placement[0][0], 77u);
  // With a second argument of 0 the answer is the first segment's own description. The widened
  // pair would start at (1, 4, 0) instead.
  EXPECT_EQ(g.positions[0], (mth::Vector3{1, 5, 0}));

  // With 1 the pairs cover the three segments. The smaller source point goes from (1, 5, 0) to (1,
  // 4, 0) on y, and (1, 4, 5) loses to it on z. The larger goes from (2, 0, 0) to (2, 0, 5) on z.
  ASSERT_EQ(service->GetNavLinkGeometry(20, 1, &g), 1u);
  EXPECT_EQ(g.areaType, 255);
  EXPECT_EQ(g.sourcePair[0], (mth::Vector3{1, 4, 0}));
  EXPECT_EQ(g.sourcePair[1], (mth::Vector3{2, 0, 5}));
  // Here x is -3 throughout, so y decides first: -1 is the smallest and 2 the largest. Both values
  // occur at two heights, and z then picks 0 for the smaller point and 5 for the larger.
  EXPECT_EQ(g.destinationPair[0], (mth::Vector3{-3, -1, 0}));
  EXPECT_EQ(g.destinationPair[1], (mth::Vector3{-3, 2, 5}));
}

TEST_F(Navigation, EdgeMidpointsFollowTheMasksAndTheReferencesSide) {
  // Triangle 0: edge (0,0)->(2,0), meets mask A. Triangle 1: edge (2,2)->(0,2), meets mask B.
  // Triangle 2: meets neither mask. All three lie under the location (1, 1). A deleted
  // triangle there meeting both is skipped.
  ASSERT_TRUE(Manager()->RegisterNavMesh(Mesh(1,
                                               {{{0, 0, 0}, {2, 0, 0}, {1, 3, 0}},
                                                {{2, 2, 0}, {0, 2, 0}, {1, -1, 0}},
                                                {{-1, -1, 0}, {3, -1, 0}, {1, 3, 0}},
                                                {{0, 0, 0}, {2, 0, 0}, {1, 3, 0}}},
                                               {{0x1, 0}, {0x4, 0x10}, {0x2, 0x20}, {0x1, 0x10}})));
  // Triangle 3 repeats the corners of triangle 0 and meets both masks, so if the flag were ignored
  // it could add a second (1, 0, 0) to the first case.
  Manager()->GetNavMeshById(1)->GetTriangles()[3].flags |= Tovar::NavTriangle::kFree;
  Tovar::NavLocation at;
  at.position = {1, 1, 0, 0};
  struct Case {
    const char* name;
    std::vector<mth::Vector3> references;
    std::vector<mth::Vector3> expected;
  };
  // A reference off an edge's clockwise side drops that edge. (1, -5) lies below edge 0 at y = 0,
  // which keeps it, and below edge 1 at y = 2, whose clockwise side is up, so that one goes.
  // Adding (1, 5) puts a reference on the wrong side of both.
  const Case cases[] = {
      {"no references: every edge meeting the masks", {}, {{1, 0, 0}, {1, 2, 0}}},
      // Seen from above, clockwise of edge 0 (direction +x) is -y; of edge 1 (direction -x), +y.
      {"a reference 90 degrees clockwise of edge 0", {{1, -5, 0}}, {{1, 0, 0}}},
      {"references on both sides of every edge", {{1, -5, 0}, {1, 5, 0}}, {}},
      {"a reference clockwise of edge 1 only", {{1, 5, 0}}, {{1, 2, 0}}},
  };
  for (const Case& c : cases) {
    // A new array per case, since the count is compared with this case's expectation alone. For
    // the case without references data() may be null, paired with a count of 0.
    Array<mth::Vector3> out;
    const u32 n = service->CollectEdgeMidpoints(c.references.data(), static_cast<u32>(c.references.size()), at, 0x1,
                                                0x10, out);
    // Fatal on a mismatch, so the loop below cannot index past either list. Midpoints are expected
    // in triangle order.
    ASSERT_EQ(n, c.expected.size()) << c.name;
    for (u32 i = 0; i < n; ++i) EXPECT_EQ(out[i], c.expected[i]) << c.name;
  }
}

// --- Path queries ---

TEST_F(Navigation, AStartWhileASearchIsPendingAnswersBusyAndChangesNothing) {
  PathQuery* query = service->CreatePathQuery();
  navigation::QueryParameters p{};
  p.startArea = 5;
  ASSERT_EQ(query->Start(p), u32(Tovar::kPathPending));
  EXPECT_TRUE(query->IsPending());
  EXPECT_EQ(query->GetState(), u32(Tovar::kPathPending));
  EXPECT_EQ(query->Start(p), PathQuery::kBusy);
  EXPECT_EQ(query->Run(p), PathQuery::kBusy);
  // Still one call: neither the second Start nor the synchronous Run got as far as the library.
  EXPECT_EQ(Rec().asyncCalls, 1);
  EXPECT_TRUE(query->IsPending());
  EXPECT_EQ(query->GetState(), u32(Tovar::kPathPending));
}

TEST_F(Navigation, ACompletionFetchesThePointsAndTheLength) {
  PathQuery* query = service->CreatePathQuery();
  EXPECT_EQ(query->GetState(), PathQuery::kIdle);
  // The fields run: kind, link value, link tag, area mask, multiplier, cost modifier. An area
  // entry uses the mask and multiplier and leaves the rest zero or null.
  navigation::FilterEntry area{navigation::kFilterAreaMultiplier, 0, 0, 0x1, 2.0f, nullptr};
  navigation::QueryParameters p{};
  p.filters = {&area, 1};
  ASSERT_EQ(query->Start(p), u32(Tovar::kPathPending));
  EXPECT_NE(Rec().evaluator, nullptr);  // a filter list makes a cost filter

  // Staged between Start and Tell. The third argument is the triangle id; with no fourth argument
  // the point is on no link.
  Rec().points = {Point(0, 0, 0x10001), Point(3, 4, 0x10002), Point(6, 8, 0x10003)};
  Rec().length = 10.0f;
  Rec().listener->Tell(Tovar::kPathFound);
  EXPECT_FALSE(query->IsPending());
  EXPECT_EQ(query->GetState(), u32(Tovar::kPathFound));
  EXPECT_TRUE(query->IsValid());
  EXPECT_EQ(query->GetPointCount(), 3u);
  EXPECT_EQ(query->GetLength(), 10.0f);
  // Despite the names, these answer the triangle ids of the first and last points.
  EXPECT_EQ(query->GetFirstArea(), 0x10001);
  EXPECT_EQ(query->GetLastArea(), 0x10003);

  navigation::PathPoint point{};
  std::vector<f32> xs;
  // First places the query at the start and Next answers false after the last point, which ends
  // the loop.
  for (bool more = query->First(&point); more; more = query->Next(&point)) xs.push_back(point.position.x);
  EXPECT_EQ(xs, (std::vector<f32>{0, 3, 6}));
  EXPECT_FALSE(query->PointAt(3, &point));
  ASSERT_TRUE(query->PointAt(1, &point));
  EXPECT_EQ(point.index, 1u);
  EXPECT_EQ(point.linkId, Tovar::kNoLinkId);
  EXPECT_EQ(point.offMesh, 1);  // no mesh holds the triangle
  // With no triangle to take a normal from, the point gets straight up.
  EXPECT_EQ(point.normal, (mth::Vector3{0, 0, 1}));

  // A failed search clears the result.
  ASSERT_EQ(query->Start(p), u32(Tovar::kPathPending));
  // Rec().points still holds the three points set above, so the empty result comes from the
  // completion code and not from an empty answer.
  Rec().listener->Tell(Tovar::kPathAborted);
  EXPECT_FALSE(query->IsValid());
  EXPECT_EQ(query->GetPointCount(), 0u);
  EXPECT_EQ(query->GetLength(), 0.0f);
  EXPECT_FALSE(query->First(&point));
}

TEST_F(Navigation, AOnePointPathHasEqualFirstAndLastAreas) {
  PathQuery* query = service->CreatePathQuery();
  navigation::QueryParameters p{};
  ASSERT_EQ(query->Start(p), u32(Tovar::kPathPending));
  Rec().points = {Point(1, 1, 0x20007)};
  // Told kPathNone, the query still takes the staged point and counts as valid, unlike after
  // kPathAborted.
  Rec().listener->Tell(Tovar::kPathNone);
  EXPECT_TRUE(query->IsValid());
  EXPECT_EQ(query->GetFirstArea(), 0x20007);
  EXPECT_EQ(query->GetLastArea(), 0x20007);
}

TEST_F(Navigation, AWorldChangeThatTouchesThePathClearsItsValidFlag) {
  ASSERT_TRUE(Manager()->RegisterNavMesh(Mesh(1, {{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}})));
  ASSERT_TRUE(Manager()->RegisterNavMesh(Mesh(2, {{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}})));
  PathQuery* query = service->CreatePathQuery();
  navigation::QueryParameters p{};
  // Each call runs a new search, because a cleared valid flag does not come back by itself. The
  // second point names triangle 3 of a mesh that has just one, so the match is made on ids and
  // needs no real triangle.
  auto find = [&] {
    query->Start(p);
    Rec().points = {Point(0, 0, Tovar::MakeTriangleId(0, 0)), Point(1, 0, Tovar::MakeTriangleId(0, 3), 99)};
    Rec().listener->Tell(Tovar::kPathFound);
    ASSERT_TRUE(query->IsValid());
  };
  auto change = [&](std::vector<Tovar::NavTriangleId> triangles, std::vector<u64> links, std::vector<u16> meshes) {
    Tovar::NavMeshChangeSet set;
    for (auto t : triangles) set.triangles.PushBack(t);
    for (auto l : links) set.links.PushBack(l);
    for (auto m : meshes) set.meshes.PushBack(m);
    Manager()->MergeChanges(set);
    Manager()->NotifyListeners();
  };
  find();
  // Triangle, link and mesh all miss the path, which uses mesh index 0 and link 99, so the flag
  // must survive.
  change({Tovar::MakeTriangleId(1, 0)}, {98}, {1});
  EXPECT_TRUE(query->IsValid());
  change({Tovar::MakeTriangleId(0, 3)}, {}, {});
  EXPECT_FALSE(query->IsValid());
  find();
  change({}, {99}, {});
  EXPECT_FALSE(query->IsValid());
  find();
  // No explicit notification here: destroying the mesh reaches the query by itself, and both path
  // points lie on that mesh.
  Manager()->DestroyNavMesh(1, false);  // mesh index 0
  EXPECT_FALSE(query->IsValid());
}

TEST_F(Navigation, ReleaseCancelsAPendingSearch) {
  PathQuery* query = service->CreatePathQuery();
  navigation::QueryParameters p{};
  ASSERT_EQ(query->Start(p), u32(Tovar::kPathPending));
  Tovar::Path* path = Rec().path;
  // The query is itself a listener of the manager, so releasing it must lower this count by one; a
  // listener left behind would be called after the query is gone.
  const u32 listeners = Manager()->GetListenerCount();
  query->Release();
  EXPECT_EQ(Rec().cancelled, std::vector<Tovar::Path*>{path});
  EXPECT_EQ(service->GetQueryCount(), 0u);
  EXPECT_EQ(Manager()->GetListenerCount(), listeners - 1);
  // A finished query has nothing to cancel.
  query = service->CreatePathQuery();
  query->Release();
  EXPECT_EQ(Rec().cancelled.size(), 1u);
}

TEST_F(Navigation, ARequestRefusedAtOnceLeavesTheQueryIdleWithNoPath) {
  PathQuery* query = service->CreatePathQuery();
  navigation::FilterEntry area{navigation::kFilterAreaMultiplier, 0, 0, 0x1, 2.0f, nullptr};
  navigation::QueryParameters p{};
  p.filters = {&area, 1};
  // Makes the fake refuse the next asynchronous request at once, so no listener call follows.
  Rec().asyncCode = Tovar::kPathSourceRejected;
  EXPECT_EQ(query->Start(p), u32(Tovar::kPathSourceRejected));
  EXPECT_FALSE(query->IsPending());
  // The state keeps the refusal code and does not return to kIdle; what matters for a new request
  // is that nothing is pending.
  EXPECT_EQ(query->GetState(), u32(Tovar::kPathSourceRejected));
  EXPECT_FALSE(query->IsValid());
  // A synchronous search over no mesh fails the same way.
  EXPECT_EQ(query->Run(p), u32(Tovar::kPathSourceRejected));
  EXPECT_EQ(query->GetState(), u32(Tovar::kPathSourceRejected));
  EXPECT_FALSE(query->IsValid());
}

// --- Cost filter ---

TEST_F(Navigation, WithoutMultipliersTheCostIsTheDistance) {
  // An empty list makes no filter object at all, so callers must be ready for null.
  EXPECT_EQ(CostFilter::Create({nullptr, 0}), nullptr);
  CostFilter filter;
  const Tovar::NavTriangleId a = 1, b = 2;
  // The square root of 9 + 16 + 144 is 13. No mesh is registered, so neither triangle has an area
  // to multiply by.
  EXPECT_FLOAT_EQ(filter.GetCost({0, 0, 0, 0}, {3, 4, 12, 0}, &a, &b), 13.0f);
  Tovar::NavLink link;
  EXPECT_FLOAT_EQ(filter.GetLinkCost({0, 0, 0, 0}, {3, 4, 0, 0}, &link), 5.0f);
}

TEST_F(Navigation, AreaMultipliersApplyOnceEachAgainstEitherArea) {
  ASSERT_TRUE(Manager()->RegisterNavMesh(Mesh(1, {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
                                               {}, {0x1, 0x2})));
  const navigation::FilterEntry entries[] = {
      {navigation::kFilterAreaMultiplier, 0, 0, 0x1, 2.0f, nullptr},  // A's flags
      {navigation::kFilterAreaMultiplier, 0, 0, 0x2, 3.0f, nullptr},  // B's flags
      {navigation::kFilterAreaMultiplier, 0, 0, 0x4, 5.0f, nullptr},  // neither
      {navigation::kFilterAreaMultiplier, 0, 0, 0x3, 7.0f, nullptr},  // both: once
  };
  CostFilter* filter = CostFilter::Create({entries, 4});
  ASSERT_NE(filter, nullptr);
  const Tovar::NavTriangleId a = Tovar::MakeTriangleId(0, 0), b = Tovar::MakeTriangleId(0, 1);
  // No mesh has index 4, so this id is well formed but leads to no triangle.
  const Tovar::NavTriangleId none = Tovar::MakeTriangleId(4, 0);
  // 5 * 2 * 3 * 7 = 210. The entry for 0x4 meets neither area and leaves the cost alone, and the
  // 0x3 entry gives 7 and not 49 although it meets both.
  EXPECT_FLOAT_EQ(filter->GetCost({0, 0, 0, 0}, {3, 4, 0, 0}, &a, &b), 5.0f * 2 * 3 * 7);
  // Both areas need a record.
  EXPECT_FLOAT_EQ(filter->GetCost({0, 0, 0, 0}, {3, 4, 0, 0}, &a, &none), 5.0f);

  // A modifier does not depend on the triangles' areas: with one triangle unknown the multipliers
  // are skipped, yet the cost still doubles from 5 to 10. It lives on the stack, so the filter
  // must not delete it.
  struct Double : navigation::CostModifier {
    f32 GetCost(const mth::Vector3&, const mth::Vector3&) override { return 2.0f; }
  } twice;
  navigation::FilterEntry extra{navigation::kFilterCostModifier, 0, 0, 0, 0, &twice};
  ASSERT_TRUE(filter->Add(extra));
  EXPECT_FLOAT_EQ(filter->GetCost({0, 0, 0, 0}, {3, 4, 0, 0}, &a, &none), 10.0f);
  delete filter;
}

TEST_F(Navigation, ALinkMultiplierNeedsTheValueMaskAndEveryTagBit) {
  struct Case {
    const char* name;
    s32 value;
    u16 tag;
    u64 linkType;
    u32 linkState;
    bool applies;
  };
  // The value is sign-extended to 64 bits before it is tested against the link type: 0x80000000
  // becomes 0xFFFFFFFF80000000 and shares bit 32, 0x7FFFFFFF does not. The tag is compared with
  // the high half of the state: 0x30001 gives 3, 0x10001 gives 1 and lacks bit 1. A tag of 0 asks
  // for nothing.
  const Case cases[] = {
      {"value bit and tag bits", 0x4, 0x3, 0x4, 0x30001, true},
      {"no common value bit", 0x4, 0x3, 0x8, 0x30001, false},
      {"one tag bit missing", 0x4, 0x3, 0x4, 0x10001, false},
      {"a negative value reaches the high word", s32(0x80000000u), 0x0, 0x100000000ull, 0, true},
      {"a positive value does not", 0x7FFFFFFF, 0x0, 0x100000000ull, 0, false},
  };
  for (const Case& c : cases) {
    const navigation::FilterEntry entry{navigation::kFilterLinkMultiplier, c.value, c.tag, 0, 4.0f, nullptr};
    CostFilter* filter = CostFilter::Create({&entry, 1});
    ASSERT_NE(filter, nullptr);
    Tovar::NavLink link;
    link.type = c.linkType;
    link.state = c.linkState;
    // The distance of (0, 3, 4) is 5, so an entry that applies gives 5 * 4 = 20.
    EXPECT_FLOAT_EQ(filter->GetLinkCost({0, 0, 0, 0}, {0, 3, 4, 0}, &link), c.applies ? 20.0f : 5.0f) << c.name;
    delete filter;
  }
}

// --- Editor service ---

struct Editor : Navigation {
  // The service must exist before the editor that takes it, and the pools before the tests create
  // objects. If the pools fail, the test body is skipped but TearDown still runs, with editor
  // null.
  void SetUp() override {
    Navigation::SetUp();
    ASSERT_TRUE(WorldManager::Get().CreatePools());
    editor = new EditorImplementation(service);
  }
  // Takes things down in reverse: the editor goes first because it was built on the service, and
  // the service goes last, in the base TearDown.
  void TearDown() override {
    delete editor;
    for (GameObject* o : objects) delete o;
    WorldManager& manager = WorldManager::Get();
    for (u32 i = 0; i < manager.releasedObjects.Count(); ++i)
      delete static_cast<GameObject*>(manager.releasedObjects[i]);
    // The lists still hold the pointers just deleted, so they are emptied before the next test
    // uses the same world manager.
    manager.ClearObjectLists();
    Navigation::TearDown();
  }
  GameObject* Object(u32 key) {
    auto* o = new GameObject;
    EXPECT_NE(o, nullptr);
    objects.push_back(o);
    EXPECT_TRUE(o->ReallocTransforms(nullptr));
    // Set once the transforms are allocated. Tests find this position again in row 3 of the
    // instance's transform.
    o->SetGlobalPosition({1, 2, 3}, true, true);
    o->key = key;
    return o;
  }
  // Refills the caller's array and returns that same array, so one variable can be reused and the
  // call can sit inside an argument list.
  static Array<u64>& Ids(Array<u64>& ids, std::vector<u64> values) {
    ids.Clear();
    for (u64 v : values) ids.Append(v);
    return ids;
  }

  EditorImplementation* editor = nullptr;
  std::vector<GameObject*> objects;
};

// An actor the services did not create, used to occupy an id in the actor manager.
struct Bystander : Tovar::Actor {
  using Actor::Actor;
  void GetLocalBox(Tovar::OrientedBox& out) override { out = {}; }
  void GetPolygon(Tovar::Array<Tovar::Vector4>&) override {}
};

TEST_F(Editor, InstallsTheLibraryHooksAndRemovesItsEventHandler) {
  ASSERT_NE(Tovar::GetLogCallback(), nullptr);
  Tovar::GetLogCallback()(0x4A000007u, "discarded");
  ASSERT_NE(Tovar::GetReportCallback(), nullptr);
  const std::string huge(5000, 'x');
  // Texts of 5000 characters and null pointers must both come back with 2, so the hook has to
  // limit what it formats and accept null.
  EXPECT_EQ(Tovar::GetReportCallback()("a == b", huge.c_str(), huge.c_str(), 12), 2);
  EXPECT_EQ(Tovar::GetReportCallback()(nullptr, nullptr, nullptr, 0), 2);
  EXPECT_EQ(Manager()->GetEventHandler(), nullptr);

  struct Handler : navigation::EventHandler, Tovar::NavMeshEventHandler {
    Tovar::NavMeshEventHandler* GetLibraryHandler() override { return this; }
    void OnBordersUpdated(u8, Tovar::NavMesh*, const Tovar::AxisAlignedBox&, const Tovar::Array<u16>&,
                          const Tovar::Array<u16>&, const Tovar::Array<u16>&, const Tovar::Array<u16>&) override {}
  } handler;
  editor->SetEventHandler(&handler);
  // The cast matters: Handler has two bases at different addresses, and the manager holds the
  // library one, which it gets through GetLibraryHandler.
  EXPECT_EQ(Manager()->GetEventHandler(), static_cast<Tovar::NavMeshEventHandler*>(&handler));
  // The handler is a local and the editor outlives it until TearDown, so it is removed before the
  // scope ends.
  editor->SetEventHandler(nullptr);
  EXPECT_EQ(Manager()->GetEventHandler(), nullptr);
}

TEST_F(Editor, TheFrameJobServesPathRequestsOnceAndNeedsAFreeJob) {
  JobScheduler::SetQuitting(false);
  ASSERT_TRUE(JobScheduler::Initialize());
  JobList* list = JobScheduler::GetMainList();
  ASSERT_NE(list, nullptr);
  const u32 before = list->GetWriteEntry();
  editor->QueueFrameJob();
  ASSERT_EQ(list->GetWriteEntry(), before + 1);
  // Read before the flush, while the entry written at the remembered index still waits to run.
  auto* desc = reinterpret_cast<JobDesc*>(list->GetEntry(before));
  EXPECT_EQ(desc->scratchSize, EditorImplementation::kFrameJobStack);
  JobScheduler::FlushThreadJobs();
  JobScheduler::WaitThreadJobs();
  // The job hands the pathfinder one slice of 0.001. The check has to follow the wait, since the
  // job runs only after the flush.
  EXPECT_EQ(Rec().slices, std::vector<f32>{0.001f});

  // With every job of the thread's own storage taken, nothing is queued.
  while (JobScheduler::AllocFrameJobDesc()) {
  }
  const u32 full = list->GetWriteEntry();
  editor->QueueFrameJob();
  EXPECT_EQ(list->GetWriteEntry(), full);
  JobScheduler::FlushThreadJobs();
  JobScheduler::WaitThreadJobs();
  EXPECT_EQ(Rec().slices.size(), 1u);
  JobScheduler::Shutdown();
}

TEST_F(Editor, ObjectInstancesAreRefusedForAKnownIdAndEditorInstancesAreNumbered) {
  GameObject* known = Object(0x1234);
  Bystander other(0x1234, 0);
  ASSERT_TRUE(Tovar::GetActorManager()->RegisterActor(&other));
  EXPECT_EQ(editor->AddObjectInstance(known), 0u);
  EXPECT_EQ(service->Instances().count(known), 0u);
  // The actor is a local, so it must leave the manager before it is destroyed.
  Tovar::GetActorManager()->UnregisterActor(&other, false);

  GameObject* placed = Object(0x777);
  ASSERT_EQ(editor->AddObjectInstance(placed), 1u);
  navigation::MeshInstance* instance = service->Instances().at(placed);
  EXPECT_EQ(reinterpret_cast<Keel::uptr>(instance) % 16, 0u);
  // An object instance takes its id from the object's key. Editor instances below have key 0 and
  // are numbered from 1 instead.
  EXPECT_EQ(instance->GetId(), 0x777u);
  EXPECT_EQ(instance->GetValue(), placed->controlFlags);
  EXPECT_EQ(instance->GetTransform().rows[3].x, 1.0f);
  EXPECT_EQ(instance->GetTransform().rows[3].z, 3.0f);
  EXPECT_EQ(Tovar::GetActorManager()->FindActor(0x777), instance);

  GameObject* first = Object(0);
  GameObject* second = Object(0);
  ASSERT_EQ(editor->AddEditorInstance(first), 1u);
  ASSERT_EQ(editor->AddEditorInstance(second), 1u);
  // Adding a known object again succeeds without using up a number: the two instances keep ids 1
  // and 2.
  EXPECT_EQ(editor->AddEditorInstance(first), 1u);
  EXPECT_EQ(service->Instances().at(first)->GetId(), 1u);
  EXPECT_EQ(service->Instances().at(second)->GetId(), 2u);

  EXPECT_EQ(editor->RemoveEditorInstance(first), 1u);
  EXPECT_EQ(editor->RemoveEditorInstance(first), 0u);
  EXPECT_FALSE(Tovar::GetActorManager()->IsActorRegistered(1));
  editor->RemoveObjectInstance(placed, false);
  EXPECT_FALSE(Tovar::GetActorManager()->IsActorRegistered(0x777));
  EXPECT_EQ(service->Instances().count(placed), 0u);
}

TEST_F(Editor, MeshesGoToInstancesAndBackAndTheirAvailabilityFollowsTheOwner) {
  ASSERT_TRUE(Manager()->RegisterNavMesh(Mesh(100, {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}})));
  ASSERT_TRUE(Manager()->RegisterNavMesh(Mesh(200, {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}})));
  GameObject* holder = Object(0);
  ASSERT_EQ(editor->AddEditorInstance(holder), 1u);
  Array<u64> ids;
  // Mesh 300 does not exist and must not stop mesh 100 from being attached. The actor id expected
  // next is the holder's number, 1.
  editor->AssignMeshesToInstance(Ids(ids, {100, 300}), holder);
  EXPECT_EQ(Manager()->GetNavMeshById(100)->GetActorId(), 1);
  EXPECT_TRUE(editor->IsMeshAvailable(100));
  EXPECT_FALSE(editor->IsMeshAvailable(300));

  Array<u64> keyed;
  EXPECT_TRUE(editor->GetMeshesOfKey(holder, &keyed));
  ASSERT_EQ(keyed.Count(), 1u);
  EXPECT_EQ(keyed[0], 100u);

  // A mesh whose owner the library does not know is not available.
  Manager()->AttachNavMeshToActor(1, 55);
  EXPECT_FALSE(editor->IsMeshAvailable(200));
  // An actor index of -1 means no owner, which is also what a released mesh reports.
  Manager()->AttachNavMeshToActor(1, -1);

  // Mesh 200 was never given to this holder; listing it must do no harm.
  editor->ReleaseMeshesOfInstance(Ids(ids, {100, 200}), holder);
  EXPECT_EQ(Manager()->GetNavMeshById(100)->GetActorId(), -1);
  EXPECT_FALSE(editor->GetMeshesOfKey(holder, nullptr));

  // Held meshes leave the library but stay available to the editor.
  editor->HoldMeshes(Ids(ids, {200}), holder);
  EXPECT_EQ(Manager()->GetNavMeshById(200), nullptr);
  EXPECT_TRUE(editor->IsMeshAvailable(200));
}

TEST_F(Editor, UnloadingStopsDestroyingAfterTheFirstFailure) {
  for (u64 id : {1, 2, 3, 4}) ASSERT_TRUE(Manager()->RegisterNavMesh(Mesh(id, {})));
  GameObject* holder = Object(0);
  Array<u64> ids;
  editor->HoldMeshes(Ids(ids, {4}), holder);
  // Cleared after the hold, so the comparison below sees just the calls made by UnloadMeshes.
  Rec().destroyed.clear();
  Rec().failingDestroys = {2};
  EXPECT_FALSE(editor->UnloadMeshes(Ids(ids, {1, 2, 4, 3})));
  // The failed attempt on 2 is recorded, and 3 is not tried afterwards. It therefore stays
  // registered, and the last call can still unload it.
  EXPECT_EQ(Rec().destroyed, (std::vector<u64>{1, 2}));
  EXPECT_FALSE(editor->HoldsMesh(4));  // a held mesh is still dropped
  EXPECT_TRUE(editor->UnloadMeshes(Ids(ids, {3})));
}

TEST_F(Editor, VisitsHandEveryBorderEdgeIdToTheirAction) {
  // Two meshes with border edges: an open chain of two in the first, one edge in the second.
  Tovar::NavMesh* a = Mesh(1, {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}});
  Tovar::NavMesh* b = Mesh(2, {{{5, 0, 0}, {6, 0, 0}, {5, 1, 0}}});
  ASSERT_TRUE(Manager()->RegisterNavMesh(a));
  ASSERT_TRUE(Manager()->RegisterNavMesh(b));
  const u32 a0 = Tovar::MakeTriangleId(a->GetIndex(), 0), a1 = a0 + 1, b0 = Tovar::MakeTriangleId(b->GetIndex(), 0);
  a->GetBorderEdges().Resize(2);
  // Slot 1 leads to the following edge and slot 0 back to the one before. The outer slots stay
  // unset, which makes the chain open.
  a->GetBorderEdges()[0].links[1] = a1;
  a->GetBorderEdges()[1].links[0] = a0;
  b->GetBorderEdges().Resize(1);
  // Static because the actions are lambdas without captures and cannot reach a local. It is
  // cleared since it would otherwise keep entries when the test is repeated in one process.
  static std::vector<std::pair<char, u32>> seen;
  seen.clear();
  // Storing the difference checks both arguments at once. It is unsigned, so an id smaller than
  // 100 wraps, and the expected values wrap in the same way.
  editor->SetVisitActions([](u32 v, u32 item) { seen.emplace_back('A', item - v); },
                          [](u32 v, u32 item) { seen.emplace_back('B', item - v); });
  editor->VisitMeshesA(100);
  editor->VisitMeshesB(200);
  EXPECT_EQ(seen, (std::vector<std::pair<char, u32>>{{'A', a0 - 100}, {'A', a1 - 100}, {'A', b0 - 100},
                                                      {'B', a0 - 200}, {'B', a1 - 200}, {'B', b0 - 200}}));
}

// The navigation types' service: obstacles become object instances under their own ids, with
// their box and activity; NAV records become links the service records.
TEST_F(Editor, TheTypesServiceRegistersObstaclesUnderTheirIdsAndAddsRecordLinks) {
  navigation::TypeService types(editor, service);
  GameObject* object = Object(0x55);
  object->controlFlags |= GameObject::kCtlApply;
  NavObstacleModifier mob;
  mob.owner = object;
  mob.obstacleId = 42;
  mob.flags |= Modifier::kActiveApply;
  mob.boxMin = {-1, -2, -3};
  mob.boxMax = {1, 2, 3};
  ASSERT_NE(types.RegisterObstacle(&mob.obstacle), 0u);
  // Found under the obstacle's own id 42, not under the owner's key 0x55.
  Tovar::Actor* actor = Tovar::GetActorManager()->FindActor(42);
  ASSERT_NE(actor, nullptr);
  EXPECT_TRUE(actor->IsBlocking());
  Tovar::OrientedBox box;
  actor->GetLocalBox(box);
  // The box runs from -2 to 2 on y, so half its size is 2.
  EXPECT_FLOAT_EQ(box.halfExtents.y, 2.0f);
  NavObstacleModifier twin;
  // A different owner with a different key, so the refusal below can come only from the shared
  // obstacle id.
  twin.owner = Object(0x56);
  twin.obstacleId = 42;
  EXPECT_EQ(types.RegisterObstacle(&twin.obstacle), 0u);  // the id is taken
  mth::Matrix44 moved;
  moved.SetIdentity();
  moved.m[3][0] = 7.0f;
  types.SetListenerTransform(&mob.obstacle, moved);
  // The actor pointer from before is still good: the transform is changed in place and the
  // instance is not made again.
  EXPECT_FLOAT_EQ(actor->GetTransform().rows[3].x, 7.0f);
  types.UnregisterObstacle(&mob.obstacle, false);
  EXPECT_FALSE(Tovar::GetActorManager()->IsActorRegistered(42));

  NavLinkProber prober;
  types.SetLinkProbe(&prober);
  EXPECT_EQ(editor->GetLinkProbe(), &prober);

  // A link needs a mesh under both ends.
  ASSERT_TRUE(Manager()->RegisterNavMesh(Mesh(300, {{{-2, -2, 0}, {8, -2, 0}, {-2, 6, 0}}})));
  NavModifier::NavLinkRecord record{};
  record.id = ~0ull;
  record.type = 0x40;
  record.layer = 3;
  record.ends[0].normal = {0, 0, 1};
  // End 0 stays at the origin. At y = 0 the mesh reaches from x = -2 to x = 5.5, so x = 4 is still
  // on it.
  record.ends[1].position = {4, 0, 0};
  record.ends[0].surface = record.ends[1].surface = 1;  // the mesh's surface type
  ASSERT_EQ(types.AddNavLink(record), 1u);
  EXPECT_TRUE(service->HasLink(~0ull));
  u32 enabled = 0;
  ASSERT_EQ(service->IsNavLinkEnabled(~0ull, &enabled), 1u);
  EXPECT_EQ(enabled, 1u);
  // The 64-bit id is passed as two 32-bit halves; both halves all ones give the ~0 the record was
  // added under.
  EXPECT_EQ(types.EnableNavLink(0xFFFFFFFFu, 0xFFFFFFFFu, 0), 1u);
  ASSERT_EQ(service->IsNavLinkEnabled(~0ull, &enabled), 1u);
  EXPECT_EQ(enabled, 0u);
  EXPECT_EQ(types.EnableNavLink(1, 0, 1), 0u);  // no such link
}

}  // namespace
