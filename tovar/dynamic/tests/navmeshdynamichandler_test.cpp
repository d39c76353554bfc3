// The mesh's dynamic handler: triangle creation and deletion through free slots, the merge
// test, linking new triangles, relinking the boundary and removing slivers, and random
// sequences of creations, deletions and links that must keep the mesh consistent.
#include "tovar/dynamic/navmeshdynamichandler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <vector>

#include "tovar/actor.h"
#include "tovar/dynamic/patchgeometry.h"
#include "tovar/dynamic/tests/handlerfixture.h"
#include "tovar/links/globalnavlinksmanager.h"
#include "tovar/mesh/trianglepartitioner.h"
#include "tovar/navmesh.h"
#include "tovar/navmeshbuilder.h"
#include "tovar/navmeshmanager.h"
#include "tovar/tovar.h"

namespace navmeshdynamichandlertest {

using namespace Tovar;
using dynamichandlertest::Handler;
using dynamichandlertest::P;

// The neighbour word of an open edge. It is compared with whole triangle ids, mesh index included,
// not with bare slot numbers.
constexpr u32 kNone = kNoTriangle;

// An actor with an empty shape, which is enough here because the tests hand its id to the handler
// directly instead of having it cut a patch. What counts is that it can be registered and that it
// answers true when asked whether it blocks.
struct BlockingActor : Actor {
  explicit BlockingActor(u32 id) : Actor(id, 0) {}
  void GetLocalBox(OrientedBox& out) override { out = OrientedBox(); }
  bool IsBlocking() override { return true; }
  void GetPolygon(Array<Vector4>& out) override { out.Resize(0); }
};

// --- Creation and deletion ---

TEST_F(Handler, ACreatedTriangleTakesTheSlotDeletedLastThenAppends) {
  // The grid has vertices 0 to 2 along y = 0 and 3 to 5 along y = 1, with triangles 0 (0,1,4), 1
  // (0,4,3), 2 (1,2,5) and 3 (1,5,4).
  NavMesh* mesh = Grid(1, 2, 1);
  NavMeshDynamicHandler* handler = mesh->GetDynamicHandler();
  EXPECT_EQ(handler->GetMesh(), mesh);
  EXPECT_EQ(handler->GetNextRemovalVertex(), -1);
  EXPECT_FALSE(handler->IsBusy());
  // Vertex 3, the upper left corner, belongs to triangle 1 alone. Deleting 1 and 3 therefore
  // lowers its use count by exactly one.
  const s32 corner = T(mesh, 1).vertices[2];
  const s32 usesBefore = (*mesh->GetVertexPool())[static_cast<u32>(corner)].useCount;
  ASSERT_TRUE(handler->DeleteTriangle(1));
  ASSERT_TRUE(handler->DeleteTriangle(3));
  EXPECT_EQ((*mesh->GetVertexPool())[static_cast<u32>(corner)].useCount, usesBefore - 1);
  Array<u32> freeIds;
  handler->CollectFreeTriangles(freeIds);
  ASSERT_EQ(freeIds.Count(), 2u);
  // The free list keeps the order of deletion and creation takes from its end. With 1 and 3
  // listed, the next two creations get 3 and then 1, and the one after them has to append slot 4.
  EXPECT_EQ(freeIds[0], Id(mesh, 1));
  EXPECT_EQ(freeIds[1], Id(mesh, 3));

  // Emptied so that the four entries checked at the end come from the creations alone.
  mesh->GetChangedTriangles().Resize(0);
  T(mesh, 3).flags |= 0x80;  // a caller's bit survives the reuse
  // This is the old triangle 1 in another slot, so it uses vertex 3 again. The exact comparison of
  // the flags with 0x80 also shows that the free bit is gone.
  EXPECT_EQ(handler->CreateTriangle(0, 4, 3, nullptr, 0x21), 3);
  EXPECT_EQ(T(mesh, 3).flags, 0x80);
  EXPECT_EQ(T(mesh, 3).area, 0x21);
  EXPECT_EQ(T(mesh, 3).neighbours[1], kNone);
  EXPECT_EQ(handler->CreateTriangle(0, 1, 4, nullptr, 0xFF), 1);
  // CreateTriangle turns a negative corner into -1, while CreateTriangleAsGiven below stores -7
  // unchanged. Neither negative value may be used as an index into the vertex pool.
  EXPECT_EQ(handler->CreateTriangle(-7, 1, 2, nullptr, 0xFF), 4) << "appended once no slot is free";
  EXPECT_EQ(T(mesh, 4).vertices[0], -1);
  EXPECT_EQ(handler->CreateTriangleAsGiven(-7, 1, 2, nullptr, 0xFF), 5);
  EXPECT_EQ(T(mesh, 5).vertices[0], -7);
  EXPECT_EQ((*mesh->GetVertexPool())[static_cast<u32>(corner)].useCount, usesBefore) << "counted up again";
  // The corners are (0,0), (1,1) and (0,1), so the centre is (1/3, 2/3). A reused slot must not
  // keep the centre of the triangle it held before.
  const Vector4 centre = T(mesh, 3).centre;
  EXPECT_FLOAT_EQ(centre.x, (0.0f + 1.0f + 0.0f) / 3.0f);
  EXPECT_FLOAT_EQ(centre.y, (0.0f + 1.0f + 1.0f) / 3.0f);
  const Array<u16>& changed = mesh->GetChangedTriangles();
  ASSERT_EQ(changed.Count(), 4u);
  // Changes are listed in the order of creation, reused slots and appended ones alike: 3, 1, 4, 5.
  EXPECT_EQ(changed[0], 3);
  EXPECT_EQ(changed[3], 5);
  EXPECT_EQ(Partitioned(mesh)[3], 1) << "the reused slot is back in the partitioner once";
}

TEST_F(Handler, ActorsGiveTheMapEntryTheCoveredFlagAndTheBlockedByte) {
  NavMesh* mesh = Grid(2, 1, 1);
  NavMeshDynamicHandler* handler = mesh->GetDynamicHandler();
  // The actor lives on the stack, so it has to be unregistered before the test returns.
  BlockingActor blocking(41);
  ASSERT_TRUE(GetActorManager()->RegisterActor(&blocking));
  Array<u32> none, unknown, known;
  // Actor 40 is not registered. It still covers a triangle, since the ids alone decide that, but
  // it cannot make one blocked. In the last list it stands before 41, so the search for a blocking
  // actor must go on past an id it cannot find.
  unknown.PushBack(40);
  known.PushBack(40);
  known.PushBack(41);
  struct Case {
    const Array<u32>* actors;
    bool covered;
    u8 blocked;
  };
  for (const Case& c : {Case{nullptr, false, 0}, Case{&none, false, 0}, Case{&unknown, true, 0}, Case{&known, true, 1}}) {
    // The mesh starts with two triangles and nothing is freed in the loop, so the four cases get
    // slots 2 to 5. Only 4 and 5 receive an entry in the actor map.
    const u16 t = handler->CreateTriangle(0, 1, 2, c.actors, 0xFF);
    ASSERT_NE(t, NavMeshDynamicHandler::kNoIndex);
    EXPECT_EQ((T(mesh, t).flags & NavTriangle::kCovered) != 0, c.covered) << t;
    EXPECT_EQ(handler->GetTriangleActors().Find(t) != nullptr, c.covered) << t;
    EXPECT_EQ(T(mesh, t).blocked, c.blocked) << t;
  }
  EXPECT_TRUE(mesh->IsPatched());
  // Slots 4 and 5 hold the only map entries. The mesh counts as patched until the second of them
  // is deleted, although the uncovered triangles 2 and 3 are still there.
  EXPECT_TRUE(handler->DeleteTriangle(4));
  EXPECT_TRUE(handler->DeleteTriangle(5));
  EXPECT_EQ(T(mesh, 5).flags & NavTriangle::kCovered, 0);
  EXPECT_FALSE(mesh->IsPatched()) << "the map lost its last entry";
  GetActorManager()->UnregisterActor(&blocking, false);
}

TEST_F(Handler, DeletionClearsExactlyTheWordsPointingBackAndKeepsItsRecord) {
  // 3 x 3 squares: triangle 8 (the centre square's lower half) has three neighbours.
  NavMesh* mesh = Grid(3, 3, 3);
  // The neighbours of 8 are 3 across its south side, 11 across its east side and 9 across the
  // diagonal.
  NavMeshDynamicHandler* handler = mesh->GetDynamicHandler();
  // Copies, not references: the deletion writes to these records, and the checks need their state
  // from before it.
  const NavTriangle before = T(mesh, 8);
  std::map<u16, NavTriangle> neighbours;
  for (NavTriangleId n : before.neighbours) {
    ASSERT_NE(n, kNone);
    neighbours[TriangleIndexOf(n)] = T(mesh, TriangleIndexOf(n));
  }
  ASSERT_EQ(neighbours.size(), 3u);
  // Listed twice around another index, so that the deletion has to take out each occurrence of 8
  // and must leave 2 alone.
  mesh->GetSecondChangedTriangles().PushBack(8);
  mesh->GetSecondChangedTriangles().PushBack(2);
  mesh->GetSecondChangedTriangles().PushBack(8);
  ASSERT_EQ(Partitioned(mesh)[8], 1);

  ASSERT_TRUE(handler->DeleteTriangle(8));
  // Only the word that named triangle 8 may become open. The other two words of each neighbour are
  // compared with their old values, so clearing a whole record would fail here.
  for (const auto& [index, old] : neighbours)
    for (u32 k = 0; k < 3; ++k)
      EXPECT_EQ(T(mesh, index).neighbours[k], old.neighbours[k] == Id(mesh, 8) ? kNone : old.neighbours[k])
          << index << " edge " << k;
  // Corners, neighbour words and centre stay readable in a freed slot, but they no longer describe
  // a live triangle. Code that walks the triangles has to test the free flag before it follows
  // them.
  const NavTriangle& after = T(mesh, 8);
  for (u32 k = 0; k < 3; ++k) {
    EXPECT_EQ(after.vertices[k], before.vertices[k]);
    EXPECT_EQ(after.neighbours[k], before.neighbours[k]);
  }
  EXPECT_EQ(after.centre.x, before.centre.x);
  EXPECT_EQ(after.flags, NavTriangle::kFree);
  EXPECT_EQ(Partitioned(mesh).count(8), 0u);
  ASSERT_EQ(mesh->GetSecondChangedTriangles().Count(), 1u);
  EXPECT_EQ(mesh->GetSecondChangedTriangles()[0], 2);
}

TEST_F(Handler, DeletionAcrossAnExternalEdgeClearsTheOtherMeshsWord) {
  // a's triangle 0 has its east side (edge 1) on b's triangle 1 west side (edge 2).
  NavMesh* a = Grid(4, 1, 1, 0.0f);
  NavMesh* b = Grid(5, 1, 1, 1.0f);
  // An edge is packed with its triangle in the low 16 bits and its edge number above them: edge 1
  // of triangle 0 gives 0x10000, edge 2 of triangle 1 gives 0x20001.
  Array<u32> east, west;
  east.PushBack(0 | (1u << 16));
  west.PushBack(1 | (2u << 16));
  // Each call is made on the mesh whose words it is to fill, so the second one swaps the two
  // lists. Entries at the same position in both lists are the two sides of one edge.
  a->LinkEdgesToNavMesh(b, east, west);
  b->LinkEdgesToNavMesh(a, west, east);
  ASSERT_EQ(b->GetExternalTriangles().Count(), 1u);
  ASSERT_EQ(a->GetExternalTriangles().Count(), 1u);
  // The word across b's own diagonal, remembered to show that only the external word is cleared.
  const NavTriangleId internal = T(b, 1).neighbours[0];

  ASSERT_TRUE(a->GetDynamicHandler()->DeleteTriangle(0));
  EXPECT_EQ(T(b, 1).neighbours[2], kNone);
  // Edge 2 was the triangle's only external edge. With it gone the flag goes too, and the triangle
  // leaves its mesh's list of external triangles.
  EXPECT_EQ(T(b, 1).flags & NavTriangle::kExternalEdges, 0);
  EXPECT_EQ(T(b, 1).neighbours[0], internal);
  EXPECT_EQ(b->GetExternalTriangles().Count(), 0u);
  EXPECT_EQ(a->GetExternalTriangles().Count(), 0u) << "the deleted triangle leaves its own mesh's list";
  EXPECT_EQ(T(a, 0).neighbours[1], Id(b, 1)) << "the deleted record keeps its words";
  EXPECT_EQ(T(a, 1).neighbours[0], kNone);
}

TEST_F(Handler, DeletionListsTouchedLinksOnceAndReleasesTheBorderEdgesOnItsEdges) {
  NavMesh* mesh = Grid(6, 2, 1);
  NavMeshDynamicHandler* handler = mesh->GetDynamicHandler();
  // A link with both ends on triangle 0 and one from triangle 1 to triangle 2.
  GlobalNavLinksManager* links = GetGlobalNavLinksManager();
  // Registers a link between the centres of two triangles. The key carries the mesh index in its
  // top 16 bits and the given number below, so the two links need different numbers to be told
  // apart.
  const auto link = [&](u16 from, u16 to, u32 checksum) {
    NavLinkEnd ends[2];
    ends[0].triangle = Id(mesh, from);
    ends[0].pointA = T(mesh, from).centre;
    ends[1].triangle = Id(mesh, to);
    ends[1].pointA = T(mesh, to).centre;
    NavLinkDesc desc;
    desc.clientId = 5;
    desc.type = 1;
    return links->RegisterLink(kNoMeshIndex, (u64(mesh->GetIndex()) << 48) | checksum, ends, desc);
  };
  NavLink* own = link(0, 0, 0x10);
  NavLink* other = link(1, 2, 0x11);
  ASSERT_NE(own, nullptr);
  ASSERT_NE(other, nullptr);
  // Border-edge records on edges 0 and 2 of triangle 0 and on edge 0 of triangle 2.
  mesh->SetBuildValues(0.0f, true, false);
  mesh->BuildBorderPartitioner();
  // Creates the border-edge record for edge k of triangle t and returns its index, by which the
  // list of released edges names it.
  const auto record = [&](u16 t, u32 k) {
    MeshEdge e;
    mesh->GetEdgeVertexIndices(t, k, &e.startVertex, &e.endVertex);
    e.triangle = Id(mesh, t);
    e.edge = static_cast<u8>(k);
    u16 index = 0xFFFF;
    EXPECT_NE(mesh->CreateBorderEdge(e, 0, &index), nullptr);
    return index;
  };
  // South lies on edge 0 of triangle 0, west on edge 2 of triangle 1 and elsewhere on edge 0 of
  // triangle 2. Deleting triangle 0 therefore releases south alone.
  const u16 south = record(0, 0), west = record(1, 2), elsewhere = record(2, 0);
  (void)west;

  ASSERT_TRUE(handler->DeleteTriangle(0));
  // Both ends of this link lie on the deleted triangle, so it is met twice but must be listed
  // once.
  ASSERT_EQ(handler->GetTouchedLinks().Count(), 1u);
  EXPECT_EQ(handler->GetTouchedLinks()[0], own);
  ASSERT_EQ(mesh->GetReleasedBorderEdges().Count(), 1u);
  EXPECT_EQ(mesh->GetReleasedBorderEdges()[0], south);
  Array<u16> left{Category::StackContainer};
  EXPECT_FALSE(mesh->CollectBorderEdgesOfTriangle(0, left)) << "its list is forgotten";

  // The link from 1 to 2 is listed when the first of its triangles goes, here the one at its
  // destination. Deleting triangle 1 later finds it already listed.
  ASSERT_TRUE(handler->DeleteTriangle(2));
  ASSERT_EQ(handler->GetTouchedLinks().Count(), 2u);
  EXPECT_EQ(handler->GetTouchedLinks()[1], other);
  EXPECT_TRUE(mesh->GetReleasedBorderEdges().Find(elsewhere));
  ASSERT_TRUE(handler->DeleteTriangle(1));
  EXPECT_EQ(handler->GetTouchedLinks().Count(), 2u) << "the link from 1 to 2 is listed once";
}

TEST_F(Handler, AFreeSlotIsNotDeletedTwiceAndAFullMeshRefusesToCreate) {
  NavMesh* mesh = Grid(7, 1, 1);
  NavMeshDynamicHandler* handler = mesh->GetDynamicHandler();
  const s32 corner = T(mesh, 0).vertices[0];
  // The repeated deletion below must fail before it lowers any use count, or a vertex would seem
  // unused while a triangle still needs it.
  const s32 uses = (*mesh->GetVertexPool())[static_cast<u32>(corner)].useCount;
  ASSERT_TRUE(handler->DeleteTriangle(0));
  EXPECT_FALSE(handler->DeleteTriangle(0));
  EXPECT_FALSE(handler->DeleteTriangle(2)) << "no such slot";
  EXPECT_EQ(handler->GetFreeTriangles().Count(), 1u);
  EXPECT_EQ((*mesh->GetVertexPool())[static_cast<u32>(corner)].useCount, uses - 1);
  // Slot 0 is used up again here, so the free list is empty when the array is filled below.
  EXPECT_EQ(handler->CreateTriangle(0, 1, 2, nullptr, 0xFF), 0);

  // 65,535 triangles and no free slot: 0xFFFF would name no triangle.
  Array<NavTriangle>& triangles = mesh->GetTriangles();
  // Resizing the array directly adds triangles without touching the free list. The highest slot is
  // then 0xFFFE; one more would be 0xFFFF, which is kNoIndex.
  ASSERT_TRUE(triangles.Resize(0xFFFF));
  // A refused creation must leave no trace: neither the array nor the use counts of the corners it
  // was given may change.
  const u32 before = (*mesh->GetVertexPool())[1].useCount;
  EXPECT_EQ(handler->CreateTriangle(0, 1, 2, nullptr, 0xFF), NavMeshDynamicHandler::kNoIndex);
  EXPECT_EQ(triangles.Count(), 0xFFFFu);
  EXPECT_EQ(static_cast<u32>((*mesh->GetVertexPool())[1].useCount), before);
  ASSERT_TRUE(handler->DeleteTriangle(0xFFFE));
  EXPECT_EQ(handler->CreateTriangle(0, 1, 2, nullptr, 0xFF), 0xFFFE) << "a freed slot makes room";
}

TEST_F(Handler, APatchVertexIsANewUnfixedVertexListedOnce) {
  NavMesh* mesh = Grid(8, 1, 1);
  NavMeshDynamicHandler* handler = mesh->GetDynamicHandler();
  // The square has vertices 0 to 3, so the new one is 4. Its use count stays 0 until a triangle is
  // created on it.
  const s32 v = handler->AddPatchVertex(P(0.5f, 0.25f));
  EXPECT_EQ(v, 4);
  const VertexRecord& record = (*mesh->GetVertexPool())[4];
  EXPECT_EQ(record.flags & VertexRecord::kFixed, 0);
  EXPECT_EQ(record.useCount, 0);
  // Releasing the vertex does not take it off the patch list, so adding one in the same slot again
  // must not list 4 twice.
  ASSERT_TRUE(mesh->GetVertexPool()->FreeVertex(4));
  EXPECT_EQ(handler->AddPatchVertex(P(0.75f, 0.25f)), 4) << "the released slot again";
  ASSERT_EQ(handler->GetPatchVertices().Count(), 1u);
}

// --- Merge test ---

TEST_F(Handler, TrianglesMergeWithTheSameAreaAndActorsUpToTheOneRemoved) {
  NavMesh* mesh = Grid(9, 1, 1);
  NavMeshDynamicHandler* handler = mesh->GetDynamicHandler();
  struct Case {
    std::vector<u32> a, b;
    u8 areaB;
    s32 removed;
    bool merge;
  };
  // Two triangles merge if their areas are equal and their actors are the same once the removed
  // one is left out. {1,2} and {1} merge when 2 is removed, from either side, but not when 3 is.
  // With {1,2,3} and {1}, removing 2 still leaves 3 over. The order of the ids does not matter,
  // and -1 removes nobody.
  const Case cases[] = {
      {{1, 2}, {1}, 0xFF, 2, true},   {{1, 2}, {1}, 0xFF, 3, false},  {{1}, {1, 2}, 0xFF, 2, true},
      {{1, 2}, {2, 1}, 0xFF, -1, true}, {{1, 2, 3}, {1}, 0xFF, 2, false}, {{1, 2}, {1, 3}, 0xFF, 2, false},
      {{}, {}, 0x01, -1, false},      {{}, {}, 0xFF, -1, true},        {{4}, {}, 0xFF, 4, true},
      {{4}, {}, 0xFF, 5, false},      {{4, 5}, {}, 0xFF, 4, false},    {{1}, {1}, 0x01, -1, false},
  };
  for (const Case& c : cases) {
    for (u16 t = 0; t < 2; ++t) {
      const std::vector<u32>& ids = t == 0 ? c.a : c.b;
      Array<u32> actors;
      for (u32 id : ids) actors.PushBack(id);
      // The map entry and the covered flag are reset together and set together. Both must agree
      // for each case, and nothing of the previous case may remain.
      handler->GetTriangleActors().Erase(t);
      T(mesh, t).flags = static_cast<u8>(T(mesh, t).flags & ~NavTriangle::kCovered);
      if (!ids.empty()) {
        handler->GetTriangleActors().Assign(t, actors);
        T(mesh, t).flags |= NavTriangle::kCovered;
      }
    }
    T(mesh, 1).area = c.areaB;
    EXPECT_EQ(handler->CanMergeTriangles(T(mesh, 0), T(mesh, 1), 0, 1, c.removed), c.merge)
        << c.a.size() << " and " << c.b.size() << " actors, area " << int(c.areaB) << ", removing " << c.removed;
  }
}

TEST(NearlyOpposite, TheAngleBetweenTwoVectorsIsWithinTheToleranceOfStraight) {
  const f32 kPi = 3.14159265f;
  struct Case {
    f32 degrees;
    f32 tolerance;
    bool opposite;
  };
  // One plus the cosine of the angle is about 0.00015 at 179 degrees and 0.00137 at 177, so 0.0012
  // lies between them. At 150 degrees it is about 0.134, within 0.25, and at 90 it is 1, beyond
  // 0.9.
  for (const Case& c : {Case{180.0f, 0.0012f, true}, Case{179.0f, 0.0012f, true}, Case{177.0f, 0.0012f, false},
                        Case{150.0f, 0.25f, true}, Case{90.0f, 0.9f, false}, Case{0.0f, 0.25f, false}}) {
    const f32 r = c.degrees * kPi / 180.0f;
    // The vectors have lengths 2 and 3, so the answer must depend on their directions and not on
    // their size.
    EXPECT_EQ(AreNearlyOpposite({2, 0, 0, 0}, {3 * std::cos(r), 3 * std::sin(r), 0, 0}, c.tolerance), c.opposite)
        << c.degrees;
  }
  // A vector of length 0 has no direction and is opposite to nothing, even with a tolerance as
  // wide as 1.
  EXPECT_FALSE(AreNearlyOpposite({0, 0, 0, 0}, {-1, 0, 0, 0}, 1.0f));
}

// --- Linking ---

TEST_F(Handler, NewTrianglesOfDifferentTessellationsFindEachOtherThroughTheBoundary) {
  // Vertices 0-2 along y = 0, 3-5 along y = 1. Triangles 0 (0,1,4) and 1 (0,4,3) are
  // replaced; 3 (1,5,4) stays as their east neighbour across the edge 4-1.
  NavMesh* mesh = Grid(10, 2, 1);
  NavMeshDynamicHandler* handler = mesh->GetDynamicHandler();
  ASSERT_TRUE(handler->DeleteTriangle(0));
  ASSERT_TRUE(handler->DeleteTriangle(1));
  // While the handler is busy, only the boundary list is searched for partners, and triangles that
  // searched are added to it. The list is empty at this point.
  handler->SetBusy(true);
  Array<s32> open;
  // One position for each edge of a single new triangle; -1 says that no triangle of the same
  // output lies across that edge.
  for (s32 k = 0; k < 3; ++k) open.PushBack(-1);

  Array<u16> first, second;
  // This takes slot 1, the one freed last, and the next creation takes slot 0. The checks
  // therefore go through first[0] and second[0] instead of fixed numbers.
  first.PushBack(handler->CreateTriangle(0, 1, 4, nullptr, 0xFF));
  handler->LinkNewTriangles(first, open);
  EXPECT_EQ(T(mesh, first[0]).neighbours[1], kNone) << "triangle 3 is not among the boundary triangles";
  ASSERT_EQ(handler->GetBoundaryTriangles().Count(), 1u);

  second.PushBack(handler->CreateTriangle(0, 4, 3, nullptr, 0xFF));
  handler->LinkNewTriangles(second, open);
  // The first triangle has the edge as 4 to 0 and the second as 0 to 4. Opposite directions make
  // them neighbours, and the link is written on both sides.
  EXPECT_EQ(T(mesh, first[0]).neighbours[2], Id(mesh, second[0]));
  EXPECT_EQ(T(mesh, second[0]).neighbours[0], Id(mesh, first[0]));
  EXPECT_EQ(handler->GetBoundaryTriangles().Count(), 2u);

  // Not busy: the whole mesh is searched. Its edge 1-4 runs the same way as the first
  // one's (a flipped neighbour, not linked) and the other way in triangle 3; its edge 4-3
  // runs the same way as the second one's.
  handler->SetBusy(false);
  Array<u16> third;
  third.PushBack(handler->CreateTriangle(1, 4, 3, nullptr, 0xFF));
  handler->LinkNewTriangles(third, open);
  EXPECT_EQ(T(mesh, third[0]).neighbours[0], Id(mesh, 3));
  EXPECT_EQ(T(mesh, 3).neighbours[2], Id(mesh, third[0]));
  EXPECT_EQ(T(mesh, third[0]).neighbours[1], kNone);
  EXPECT_EQ(T(mesh, third[0]).neighbours[2], kNone);
  EXPECT_EQ(T(mesh, first[0]).neighbours[1], kNone);
  EXPECT_EQ(T(mesh, second[0]).neighbours[1], kNone);
  EXPECT_EQ(handler->GetBoundaryTriangles().Count(), 2u) << "only a busy search adds to the boundary";
}

TEST_F(Handler, ATriangleWhoseNeighboursAllComeFromTheOutputSearchesNothing) {
  // A centre triangle and the three around it, as a tessellator hands them over.
  NavMeshBuilder builder;
  // Vertices 3, 4 and 5 each lie outside one side of the centre triangle 0-1-2.
  for (const Vector4& p : {P(0, 0), P(4, 0), P(2, 3), P(2, -2), P(4, 3), P(0, 3)}) builder.AddVertex(p);
  builder.AddTriangle(0, 1, 2);
  NavMesh* mesh = Register(builder.Build(11));
  NavMeshDynamicHandler* handler = mesh->GetDynamicHandler();
  ASSERT_TRUE(handler->DeleteTriangle(0));
  handler->SetBusy(true);
  Array<u16> made;
  made.PushBack(handler->CreateTriangle(0, 1, 2, nullptr, 0xFF));
  made.PushBack(handler->CreateTriangle(1, 0, 3, nullptr, 0xFF));
  made.PushBack(handler->CreateTriangle(2, 1, 4, nullptr, 0xFF));
  made.PushBack(NavMeshDynamicHandler::kNoIndex);  // an output triangle that was not created
  Array<s32> positions;
  // Three positions for each triangle, in edge order, counting within the output list and not in
  // mesh slots. The first triple says that the centre has triangles 1, 2 and 3 of the output
  // across its edges.
  for (s32 p : {1, 2, 3, 0, -1, -1, 0, -1, -1, -1, -1, 0}) positions.PushBack(p);
  handler->LinkNewTriangles(made, positions);
  EXPECT_EQ(T(mesh, made[0]).neighbours[0], Id(mesh, made[1]));
  EXPECT_EQ(T(mesh, made[0]).neighbours[1], Id(mesh, made[2]));
  EXPECT_EQ(T(mesh, made[0]).neighbours[2], kNone) << "its third neighbour was not created";
  EXPECT_EQ(T(mesh, made[1]).neighbours[0], Id(mesh, made[0]));
  // The centre is among the three, because its edge towards the triangle that was not created is
  // still open and has to be searched for.
  ASSERT_EQ(handler->GetBoundaryTriangles().Count(), 3u) << "each triangle with an open edge searched";

  made.Resize(3);
  positions.Resize(9);
  // Output triangle 2 does not contain the centre's edge from 2 to 0. The position is taken as
  // given, and with all three filled the centre has no reason to search or to join the boundary.
  positions[2] = 2;  // now all three of the centre's edges come from the output
  handler->GetBoundaryTriangles().Resize(0);
  handler->LinkNewTriangles(made, positions);
  EXPECT_FALSE(handler->GetBoundaryTriangles().Find(made[0]));
  EXPECT_EQ(handler->GetBoundaryTriangles().Count(), 2u);
}

TEST_F(Handler, RelinkingTheBoundaryLinksOnlyTrianglesSharingAnEdge) {
  // Triangles 0 (0,1,4), 1 (0,4,3), 2 (1,2,5), 3 (1,5,4): 0 and 1 share the edge 0-4, 0
  // and 3 the edge 1-4, 2 and 3 the edge 1-5; 1 and 3 share only vertex 4, 0 and 2 only
  // vertex 1.
  NavMesh* mesh = Grid(12, 2, 1);
  NavMeshDynamicHandler* handler = mesh->GetDynamicHandler();
  struct Case {
    std::vector<u16> boundary;
    std::vector<std::vector<u32>> expected;  // neighbour words of triangles 0-3
  };
  const u32 n = kNone;
  // In {2,0,1} only 0 and 1 pair up, through 4 to 0 on edge 2 and 0 to 4 on edge 0. In {1,2,3} it
  // is 2 and 3, through 5 to 1 and 1 to 5. Triangles outside the list stay unlinked even where
  // they share an edge with one in it.
  const Case cases[] = {
      {{1, 3}, {{n, n, n}, {n, n, n}, {n, n, n}, {n, n, n}}},
      {{0, 2}, {{n, n, n}, {n, n, n}, {n, n, n}, {n, n, n}}},
      {{2, 0, 1}, {{n, n, Id(mesh, 1)}, {Id(mesh, 0), n, n}, {n, n, n}, {n, n, n}}},
      {{0, 3}, {{n, Id(mesh, 3), n}, {n, n, n}, {n, n, n}, {n, n, Id(mesh, 0)}}},
      {{1, 2, 3}, {{n, n, n}, {n, n, n}, {n, n, Id(mesh, 3)}, {Id(mesh, 2), n, n}}},
  };
  for (const Case& c : cases) {
    // The grid comes with its neighbours linked. Each case starts with all words open, so any link
    // found afterwards was made by the relinking.
    for (u16 t = 0; t < 4; ++t)
      for (u32 k = 0; k < 3; ++k) T(mesh, t).neighbours[k] = kNone;
    handler->GetBoundaryTriangles().Resize(0);
    for (u16 t : c.boundary) handler->GetBoundaryTriangles().PushBack(t);
    handler->RelinkBoundaryTriangles();
    for (u16 t = 0; t < 4; ++t)
      for (u32 k = 0; k < 3; ++k)
        EXPECT_EQ(T(mesh, t).neighbours[k], c.expected[t][k]) << c.boundary.size() << ": " << t << " edge " << k;
  }
}

// --- Slivers ---

struct Sliver : Handler {
  // A(0,0) B(2,0) C(1,h) with its open edge A-B, under a fan around C: (B,D,C), (C,D,E),
  // (A,C,E) with D(2,2), E(0,2). The angle at C is the given number of degrees.
  NavMesh* Build(u64 id, f32 degrees, bool fixedApex) {
    // A and B are 2 apart with C above the middle, so both base angles are half of what C lacks to
    // 180 degrees. At 179 degrees h is tan 0.5, about 0.0087; at 170 it is tan 5, about 0.087.
    const f32 h = std::tan((180.0f - degrees) / 2.0f * 3.14159265f / 180.0f);
    NavMeshBuilder builder;
    for (const Vector4& p : {P(0, 0), P(2, 0), P(1, h), P(2, 2), P(0, 2)}) builder.AddVertex(p);
    builder.AddTriangle(0, 1, 2);
    builder.AddTriangle(1, 3, 2);
    builder.AddTriangle(2, 3, 4);
    builder.AddTriangle(0, 2, 4);
    NavMesh* mesh = Register(builder.Build(id));
    // Clearing the flags takes away the fixed mark, which lets the apex be moved. Otherwise it
    // keeps the flags the builder gave it.
    if (!fixedApex) (*mesh->GetVertexPool())[2].flags = 0;
    return mesh;
  }
};

TEST_F(Sliver, AFlatTriangleOnAnOpenEdgeGoesAndItsApexMovesOntoTheEdge) {
  struct Case {
    f32 degrees;
    bool fixed;
    bool removed;
  };
  u64 id = 20;
  // A fixed apex does not save the sliver: it is removed all the same and only the vertex stays in
  // place. At 170 degrees the triangle is not flat enough and nothing changes.
  for (const Case& c : {Case{179.0f, false, true}, Case{179.0f, true, true}, Case{170.0f, false, false}}) {
    NavMesh* mesh = Build(id++, c.degrees, c.fixed);
    NavMeshDynamicHandler* handler = mesh->GetDynamicHandler();
    const Vector4 apex = mesh->GetVertex(2);
    Array<u16> list;
    list.PushBack(0);
    handler->RemoveSlivers(list);
    EXPECT_EQ((T(mesh, 0).flags & NavTriangle::kFree) != 0, c.removed) << c.degrees;
    // A removed triangle also leaves the caller's list, so the list holds live triangles
    // afterwards.
    EXPECT_EQ(list.Count(), c.removed ? 0u : 1u);
    const bool moved = c.removed && !c.fixed;
    EXPECT_FLOAT_EQ(mesh->GetVertex(2).y, moved ? 0.0f : apex.y) << c.degrees << (c.fixed ? " fixed" : "");
    EXPECT_FLOAT_EQ(mesh->GetVertex(2).x, 1.0f);
    // The fan's centres follow the apex, each in the partitioner once; the sliver is out.
    std::map<u16, int> held = Partitioned(mesh);
    // Moving the apex changes three triangles that are not in the list. Their centres must be
    // computed again and their places in the partitioner renewed, or spatial queries would look
    // for them where they were.
    for (u16 f = 1; f < 4; ++f) {
      const NavTriangle& t = T(mesh, f);
      const f32 y = (mesh->GetVertex(t.vertices[0]).y + mesh->GetVertex(t.vertices[1]).y +
                     mesh->GetVertex(t.vertices[2]).y) / 3.0f;
      EXPECT_FLOAT_EQ(t.centre.y, y) << f;
      EXPECT_EQ(held[f], 1) << f;
    }
    EXPECT_EQ(held[0], c.removed ? 0 : 1);
    // Edge 2 of triangle 1 runs from C to B, the side it shared with the sliver.
    EXPECT_EQ(T(mesh, 1).neighbours[2], c.removed ? kNone : Id(mesh, 0));
  }
}

TEST_F(Sliver, OpenEdgesOnTheSidesOfTheTileCellDoNotCount) {
  // A right triangle in the cell's south-west corner (its edges 0 and 2 on the cell's
  // sides) with a neighbour across its hypotenuse; the same pair moved off the sides.
  const TileGrid grid{1, 1, {0, 0, 0, 0}, 8.0f};
  // With angles of 90, 45 and 45 degrees this triangle is not flat. Moved to (2,2) it goes because
  // two of its edges are open; at (0,0) the same edges lie on the cell's sides, where another tile
  // may join, and it stays.
  for (const auto& [offset, stays] : {std::make_pair(0.0f, true), std::make_pair(2.0f, false)}) {
    NavMeshBuilder builder;
    for (const Vector4& p : {P(0, 0), P(4, 0), P(0, 4), P(4, 4)}) builder.AddVertex(P(p.x + offset, p.y + offset));
    builder.AddTriangle(0, 1, 2);
    builder.AddTriangle(1, 3, 2);
    NavMesh* mesh = builder.Build(30 + static_cast<u64>(offset));
    ASSERT_NE(mesh, nullptr);
    // The tile data are set before the mesh is registered as part of a tile set.
    mesh->SetTileSetId(9);
    mesh->SetTileGrid(grid);
    mesh->SetTileCell(0);
    Register(mesh, true);
    Array<u16> list;
    list.PushBack(0);
    mesh->GetDynamicHandler()->RemoveSlivers(list);
    EXPECT_EQ((T(mesh, 0).flags & NavTriangle::kFree) == 0, stays) << offset;
    EXPECT_EQ(list.Count(), stays ? 1u : 0u);
  }
}

TEST_F(Sliver, TheFanWalkEndsOnAnInconsistentRing) {
  // Triangles 1 and 3 point at each other across two edges each: the walk from the sliver
  // into 3 goes back and forth between them and never returns to the sliver.
  NavMesh* mesh = Build(40, 179.0f, false);
  // The words towards the sliver, edge 0 of triangle 3 and edge 2 of triangle 1, are left as they
  // were, so the walk can still enter the fan.
  T(mesh, 3).neighbours[1] = T(mesh, 3).neighbours[2] = Id(mesh, 1);
  T(mesh, 1).neighbours[0] = T(mesh, 1).neighbours[1] = Id(mesh, 3);
  Array<u16> list;
  list.PushBack(0);
  mesh->GetDynamicHandler()->RemoveSlivers(list);
  EXPECT_TRUE(T(mesh, 0).flags & NavTriangle::kFree);
  EXPECT_FLOAT_EQ(mesh->GetVertex(2).y, 0.0f);
  const std::map<u16, int> held = Partitioned(mesh);
  // However often the walk meets these two, each must end up in the partitioner exactly once.
  EXPECT_EQ(held.at(1), 1);
  EXPECT_EQ(held.at(3), 1);
}

// --- Random sequences ---

// Deletes live triangles and re-creates missing ones of a grid, alone or in batches linked
// by their shared edges as a tessellator would hand them over, searching the whole mesh or
// (busy) the boundary list; after every step the mesh must be consistent.
TEST_F(Handler, RandomCreationsDeletionsAndLinksKeepTheMeshConsistent) {
  // Setting the variable to any value, even an empty one, selects the long run: 200 seeds of 400
  // steps instead of 6 of 60.
  const bool longForm = std::getenv("QEX_LONG_TESTS") != nullptr;
  const u32 seeds = longForm ? 200 : 6;
  const u32 steps = longForm ? 400 : 60;
  for (u32 seed = 1; seed <= seeds; ++seed) {
    // Each seed has its own generator and its own mesh, so the seed and step in a failure message
    // are enough to repeat it with the same standard library.
    std::mt19937 random(seed);
    NavMesh* mesh = Grid(100 + seed, 4, 3);
    NavMeshDynamicHandler* handler = mesh->GetDynamicHandler();
    struct Corners {
      s32 v[3];
    };
    // The corners of the 24 original triangles. A shape never changes, but the slot that holds it
    // does, since a creation takes whichever slot was freed last.
    std::vector<Corners> shapes;
    for (u16 t = 0; t < mesh->GetTriangleCount(); ++t) {
      const NavTriangle& r = T(mesh, t);
      shapes.push_back({{r.vertices[0], r.vertices[1], r.vertices[2]}});
    }
    // The slot of each shape, or -1 while it is deleted.
    std::vector<int> slotOfShape(shapes.size());
    for (size_t s = 0; s < shapes.size(); ++s) slotOfShape[s] = static_cast<int>(s);

    for (u32 step = 0; step < steps; ++step) {
      std::vector<size_t> present, missing;
      for (size_t s = 0; s < shapes.size(); ++s) (slotOfShape[s] >= 0 ? present : missing).push_back(s);
      // Deletes when nothing is missing, creates when nothing is left, and otherwise does either
      // with equal chance. Both lists can therefore run empty without stopping the sequence.
      if (!present.empty() && (missing.empty() || random() % 2)) {
        const size_t s = present[random() % present.size()];
        ASSERT_TRUE(handler->DeleteTriangle(static_cast<u16>(slotOfShape[s])));
        slotOfShape[s] = -1;
      } else {
        std::shuffle(missing.begin(), missing.end(), random);
        // Keeps one to three of the shuffled shapes, so that single triangles occur as well as
        // batches with shared edges.
        missing.resize(std::min<size_t>(missing.size(), 1 + random() % 3));
        handler->SetBusy(random() % 2 == 0);
        // About half of the busy steps get a fresh boundary; the others use the list as it stands.
        // Some shared edges may then stay open, which is why the checks below ask for symmetric
        // words and not for every possible link.
        if (handler->IsBusy() && random() % 2) {
          // The boundary: the live triangles next to the gaps.
          handler->GetBoundaryTriangles().Resize(0);
          for (size_t s : present)
            for (NavTriangleId n : T(mesh, static_cast<u16>(slotOfShape[s])).neighbours)
              if (n == kNone) handler->GetBoundaryTriangles().PushUnique(static_cast<u16>(slotOfShape[s]));
        }
        Array<u16> made;
        Array<s32> positions;
        // The whole batch is created before the positions are worked out, and made[i] belongs to
        // missing[i]. The positions are indices into that common order.
        for (size_t s : missing) {
          const u16 t = handler->CreateTriangle(shapes[s].v[0], shapes[s].v[1], shapes[s].v[2], nullptr, 0xFF);
          ASSERT_NE(t, NavMeshDynamicHandler::kNoIndex);
          slotOfShape[s] = t;
          made.PushBack(t);
        }
        for (size_t i = 0; i < missing.size(); ++i)
          for (u32 k = 0; k < 3; ++k) {
            s32 across = -1;
            const Corners& a = shapes[missing[i]];
            for (size_t j = 0; j < missing.size(); ++j)
              for (u32 m = 0; m < 3; ++m) {
                const Corners& b = shapes[missing[j]];
                // Neighbours run along a shared edge in opposite directions. Shape 0 is (0,1,6)
                // and shape 1 is (0,6,5): edge 2 of the first goes from 6 to 0 and edge 0 of the
                // second from 0 to 6, so each gets the other's position.
                if (b.v[m] == a.v[(k + 1) % 3] && b.v[(m + 1) % 3] == a.v[k]) across = static_cast<s32>(j);
              }
            positions.PushBack(across);
          }
        handler->LinkNewTriangles(made, positions);
        handler->SetBusy(false);
      }

      // Neighbour words stay symmetric; free slots are flagged and listed once; the
      // partitioner holds exactly the live triangles; use counts match the corners.
      const std::map<u16, int> held = Partitioned(mesh);
      std::map<u16, int> listed;
      for (u16 f : handler->GetFreeTriangles()) ++listed[f];
      // Sized for all vertices, so that one whose triangles are all deleted is expected to have a
      // count of 0.
      std::vector<s32> uses(mesh->GetVertexCount(), 0);
      for (u16 t = 0; t < mesh->GetTriangleCount(); ++t) {
        const NavTriangle& r = T(mesh, t);
        const bool free = (r.flags & NavTriangle::kFree) != 0;
        ASSERT_EQ(listed.count(t) ? listed.at(t) : 0, free ? 1 : 0) << "seed " << seed << " step " << step << " " << t;
        ASSERT_EQ(held.count(t) ? held.at(t) : 0, free ? 0 : 1) << "seed " << seed << " step " << step << " " << t;
        // A freed record keeps its old corners and neighbour words. Counting them would spoil the
        // use counts and report links that no longer exist.
        if (free) continue;
        for (u32 k = 0; k < 3; ++k) {
          ++uses[static_cast<u32>(r.vertices[k])];
          if (r.neighbours[k] == kNone) continue;
          const u16 n = TriangleIndexOf(r.neighbours[k]);
          ASSERT_LT(n, mesh->GetTriangleCount());
          const NavTriangle& other = T(mesh, n);
          ASSERT_FALSE(other.flags & NavTriangle::kFree) << "seed " << seed << " step " << step;
          // Any of the three words may hold the way back, since the two triangles can number the
          // shared edge differently.
          ASSERT_TRUE(other.neighbours[0] == Id(mesh, t) || other.neighbours[1] == Id(mesh, t) ||
                      other.neighbours[2] == Id(mesh, t))
              << "seed " << seed << " step " << step << ": " << t << " -> " << n;
        }
      }
      for (u32 v = 0; v < mesh->GetVertexCount(); ++v)
        ASSERT_EQ((*mesh->GetVertexPool())[v].useCount, uses[v]) << "seed " << seed << " step " << step << " " << v;
    }
  }
}

}  // namespace navmeshdynamichandlertest
