// Mesh compaction: free triangles, released border edges and unreferenced vertices close
// up and every holder of an old index is renumbered (neighbour words here and in other
// meshes, border edges, links); copies of a mesh and compacted saves.
#include <gtest/gtest.h>

#include <vector>

#include "tovar/archive/binaryserializer.h"
#include "tovar/dynamic/navmeshdynamichandler.h"
#include "tovar/links/globalnavlinksmanager.h"
#include "tovar/mesh/triangleactormap.h"
#include "tovar/navmesh.h"
#include "tovar/navmeshborders.h"
#include "tovar/navmeshbuilder.h"
#include "tovar/navmeshmanager.h"
#include "tovar/pathfinder.h"
#include "tovar/tests/libraryfixture.h"
#include "tovar/tovar.h"

namespace navmeshcompactiontest {

using namespace Tovar;

Vector4 V(f32 x, f32 y, f32 z = 0.0f) { return {x, y, z, 0.0f}; }

struct Compaction : tovartest::LibraryFixture {
  // columns x rows unit squares from (x0, 0); square (i, j) holds triangle 2k (v00, v10,
  // v11) and 2k + 1 (v00, v11, v01), k = j x columns + i: edge 0 of the upper one is the
  // diagonal, edge 2 its west side; edge 1 of the lower one is its east side.
  NavMesh* Grid(u64 id, u32 columns, u32 rows, f32 x0 = 0.0f, bool registered = true) {
    NavMeshBuilder builder;
    for (u32 j = 0; j <= rows; ++j)
      for (u32 i = 0; i <= columns; ++i) builder.AddVertex(V(x0 + f32(i), f32(j)));
    for (u32 j = 0; j < rows; ++j)
      for (u32 i = 0; i < columns; ++i) {
        const s32 v00 = static_cast<s32>(j * (columns + 1) + i), v10 = v00 + 1;
        const s32 v01 = v00 + static_cast<s32>(columns + 1), v11 = v01 + 1;
        builder.AddTriangle(v00, v10, v11, 1);
        builder.AddTriangle(v00, v11, v01, 1);
      }
    NavMesh* mesh = builder.Build(id);
    EXPECT_NE(mesh, nullptr);
    mesh->SetSurfaceType(1);
    if (registered) {
      EXPECT_TRUE(manager->RegisterNavMesh(mesh));
    }
    return mesh;
  }
  static void Free(NavMesh* mesh, std::initializer_list<u16> triangles) {
    for (u16 t : triangles) EXPECT_TRUE(mesh->GetDynamicHandler()->DeleteTriangle(t)) << t;
  }
  static void Cover(NavMesh* mesh, u16 triangle, u32 actor) {
    Array<u32> actors;
    actors.PushBack(actor);
    ASSERT_NE(mesh->GetTriangleActors()->Assign(triangle, actors), nullptr);
    mesh->GetTriangle(triangle)->flags |= NavTriangle::kCovered;
  }
  static std::vector<u8> Body(NavMesh& mesh) {
    MemoryBinarySerializer out(64);
    out.minorVersion = NavMesh::kVersion;
    EXPECT_TRUE(mesh.Serialize(out));
    return {out.GetBuffer(), out.GetBuffer() + out.GetOffset()};
  }
  NavLink* Link(NavTriangleId from, NavTriangleId to, u32 checksum) {
    NavLinkEnd ends[2];
    ends[0].triangle = from;
    ends[0].pointA = V(0.5f, 0.2f);
    ends[1].triangle = to;
    ends[1].pointA = V(4.5f, 0.8f);
    NavLinkDesc desc;
    desc.clientId = checksum;
    desc.type = 1;
    desc.state = 0xFFFFFFFFu;
    const u64 id = (u64((u32(MeshIndexOf(from)) << 16) | MeshIndexOf(to)) << 32) | checksum;
    return GetGlobalNavLinksManager()->RegisterLink(kNoMeshIndex, id, ends, desc);
  }
  bool Renumbered(u16 meshIndex) const {
    const Array<u16>& meshes = manager->GetPendingChanges().meshes;
    return meshes.Find(meshIndex);
  }
};

TEST_F(Compaction, FreeTrianglesCloseUpAndEveryNeighbourWordFollows) {
  NavMesh* a = Grid(1, 5, 1);
  // Mesh b's triangle lies east of a; its west side and the east side of a's triangle 8
  // name each other.
  NavMeshBuilder builder;
  builder.AddVertex(V(5, 0));
  builder.AddVertex(V(6, 0));
  builder.AddVertex(V(5, 1));
  builder.AddTriangle(0, 1, 2, 1);
  NavMesh* b = builder.Build(2);
  ASSERT_TRUE(manager->RegisterNavMesh(b));
  a->SetNeighbour(8, 1, b->GetIndex(), 0);
  b->SetNeighbour(0, 2, a->GetIndex(), 8);
  std::vector<Vector4> centres;
  for (u16 t = 0; t < 10; ++t) centres.push_back(a->GetTriangle(t)->centre);
  Free(a, {3, 7});
  const u32 vertices = a->GetVertexCount();

  ASSERT_TRUE(manager->CompactNavMesh(a->GetIndex(), false));
  ASSERT_EQ(a->GetTriangleCount(), 8u);
  const u16 was[8] = {0, 1, 2, 4, 5, 6, 8, 9};
  for (u16 t = 0; t < 8; ++t) {
    EXPECT_EQ(a->GetTriangle(t)->centre.x, centres[was[t]].x) << t;
    EXPECT_EQ(a->GetTriangle(t)->centre.y, centres[was[t]].y) << t;
    EXPECT_FALSE(a->GetTriangle(t)->flags & NavTriangle::kFree) << t;
  }
  // Old 9's diagonal named 8, its west side 6; old 8's diagonal named 9.
  EXPECT_EQ(a->GetTriangle(7)->neighbours[0], MakeTriangleId(a->GetIndex(), 6));
  EXPECT_EQ(a->GetTriangle(7)->neighbours[2], MakeTriangleId(a->GetIndex(), 5));
  EXPECT_EQ(a->GetTriangle(6)->neighbours[2], MakeTriangleId(a->GetIndex(), 7));
  // The edge into b stays external, and b's back edge follows.
  EXPECT_EQ(a->GetTriangle(6)->neighbours[1], MakeTriangleId(b->GetIndex(), 0));
  EXPECT_TRUE(a->GetTriangle(6)->flags & 0x2);
  EXPECT_EQ(b->GetTriangle(0)->neighbours[2], MakeTriangleId(a->GetIndex(), 6));
  ASSERT_EQ(a->GetExternalTriangles().Count(), 1u);
  EXPECT_EQ(a->GetExternalTriangles()[0], 6u);
  // The grid's vertices all stay in use; the handler holds no free slot any more.
  EXPECT_EQ(a->GetVertexCount(), vertices);
  EXPECT_EQ(a->GetDynamicHandler()->GetFreeTriangles().Count(), 0u);
  EXPECT_TRUE(Renumbered(a->GetIndex()));
  EXPECT_FALSE(Renumbered(b->GetIndex()));
  // The world partition still finds the mesh, under its renumbered triangles.
  LocateResult found;
  EXPECT_TRUE(manager->FindNearestTriangle(NavLocation(V(4.8f, 0.2f, 0.5f), V(0, 0, -1), 2.0f, 0.1f), &found, false));
  EXPECT_EQ(found.triangle, MakeTriangleId(a->GetIndex(), 6));
}

TEST_F(Compaction, APatchedMeshIsRefusedUnlessForcedAndItsActorsFollow) {
  NavMesh* a = Grid(1, 2, 1);
  Free(a, {0});
  Cover(a, 2, 77);
  EXPECT_FALSE(manager->CompactNavMesh(a->GetIndex(), false));
  ASSERT_EQ(tovartest::LogLines().size(), 1u);
  EXPECT_EQ(tovartest::LogLines()[0].first, 0x4E000002u);
  EXPECT_EQ(tovartest::LogLines()[0].second,
            "Attempting to compact a patched navmesh. Please compact the unpatched mesh then apply the patching.");
  EXPECT_EQ(a->GetTriangleCount(), 4u);
  EXPECT_EQ(a->GetDynamicHandler()->GetFreeTriangles().Count(), 1u);
  EXPECT_TRUE(manager->GetPendingChanges().IsEmpty());
  EXPECT_FALSE(manager->CompactAll(false));

  EXPECT_TRUE(manager->CompactAll(true));
  EXPECT_EQ(a->GetTriangleCount(), 3u);
  EXPECT_TRUE(Renumbered(a->GetIndex()));
  // The covered triangle moved from 2 to 1, its actor with it.
  EXPECT_TRUE(a->GetTriangleActors()->Contains(1, 77));
  EXPECT_EQ(a->GetTriangleActors()->Find(2), nullptr);
  EXPECT_TRUE(a->IsPatched());
}

TEST_F(Compaction, NothingToCompactAnswersTrueAndMergesNoChange) {
  NavMesh* a = Grid(1, 2, 2);
  EXPECT_TRUE(manager->CompactNavMesh(a->GetIndex(), false));
  EXPECT_TRUE(manager->CompactAll(false));
  EXPECT_EQ(a->GetTriangleCount(), 8u);
  EXPECT_TRUE(manager->GetPendingChanges().IsEmpty());
  EXPECT_FALSE(manager->CompactNavMesh(7, false)) << "no mesh there";
}

TEST_F(Compaction, UnreferencedVerticesGoAndCornersAreRenumbered) {
  // Vertices 0-2 along y = 0, 3-5 along y = 1; vertex 6 is used by no triangle.
  NavMesh* a = Grid(1, 2, 1);
  ASSERT_TRUE(a->AddVertex(V(9, 9)));
  // Freeing square 0 leaves vertices 0 and 3 unused; vertex 4 keeps a use in square 1.
  Free(a, {0, 1});
  ASSERT_TRUE(a->Compact(false));
  EXPECT_EQ(a->GetVertexCount(), 4u);
  EXPECT_EQ(a->GetVertex(3).x, 2.0f);
  EXPECT_EQ(a->GetVertex(3).y, 1.0f);
  ASSERT_EQ(a->GetTriangleCount(), 2u);
  // Old triangle 2 was (1, 2, 5), old 3 (1, 5, 4).
  const s32 expected[2][3] = {{0, 1, 3}, {0, 3, 2}};
  for (u16 t = 0; t < 2; ++t)
    for (u32 k = 0; k < 3; ++k) EXPECT_EQ(a->GetTriangle(t)->vertices[k], expected[t][k]) << t << k;
}

TEST_F(Compaction, ALinkFollowsItsTriangleAndALinkOnAFreedTriangleIsRemoved) {
  NavMesh* a = Grid(1, 5, 1);
  const u16 m = a->GetIndex();
  NavLink* kept = Link(MakeTriangleId(m, 8), MakeTriangleId(m, 9), 0x11);
  NavLink* lost = Link(MakeTriangleId(m, 0), MakeTriangleId(m, 7), 0x22);
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(lost, nullptr);
  const u64 lostId = lost->id;
  Free(a, {3, 7});
  ASSERT_TRUE(a->Compact(false));
  EXPECT_EQ(kept->source.triangle, MakeTriangleId(m, 6));
  EXPECT_EQ(kept->destination.triangle, MakeTriangleId(m, 7));
  GlobalNavLinksManager* links = GetGlobalNavLinksManager();
  ASSERT_NE(links->FindEnterableLinks(m, 6), nullptr);
  EXPECT_TRUE(links->FindEnterableLinks(m, 6)->Find(kept));
  EXPECT_EQ(links->FindEnterableLinks(m, 8), nullptr);
  // The link whose end went away is no longer registered, and is told as removed.
  EXPECT_EQ(links->FindLink(lostId), nullptr);
  EXPECT_EQ(links->FindEnterableLinks(m, 0xFFFF), nullptr);
  EXPECT_EQ(links->FindTouchingLinks(m, 0xFFFF), nullptr);
  EXPECT_TRUE(manager->GetPendingChanges().links.Find(lostId));
  EXPECT_TRUE(Renumbered(m));
}

TEST_F(Compaction, APathFoundBeforeCompactionReachesTheSameGoalAfterIt) {
  NavMesh* a = Grid(1, 5, 2);
  // Two triangles of the upper row go; the lower row still joins both ends.
  Free(a, {13, 15});
  PathRequest request;
  request.start.position = V(0.3f, 0.2f);
  request.end.position = V(4.7f, 1.8f);
  Pathfinder* pathfinder = GetPathfinder();
  Path before;
  ASSERT_EQ(pathfinder->ComputePath(request, &before, nullptr), u32(kPathFound));
  ASSERT_TRUE(a->Compact(false));
  Path after;
  ASSERT_EQ(pathfinder->ComputePath(request, &after, nullptr), u32(kPathFound));
  // Old triangle 19 (the upper one of square (4, 1)) is 17 now.
  EXPECT_EQ(before.destinationTriangle, MakeTriangleId(a->GetIndex(), 19));
  EXPECT_EQ(after.destinationTriangle, MakeTriangleId(a->GetIndex(), 17));
  EXPECT_EQ(after.sourceTriangle, before.sourceTriangle) << "below the freed slots";
  ASSERT_NE(after.corridor.Count(), 0u);
  EXPECT_EQ(after.corridor[after.corridor.Count() - 1].triangle, after.destinationTriangle);
}

TEST_F(Compaction, AReleasedBorderEdgeRenumbersTheEdgesAndTheirChains) {
  NavMesh* a = Grid(1, 1, 1);
  a->SetBuildValues(0.0f, true, false);
  a->BuildBorderPartitioner();
  // The four sides of the square: south, east, north, west.
  const struct {
    u16 triangle;
    u32 edge;
  } sides[] = {{0, 0}, {0, 1}, {1, 1}, {1, 2}};
  for (const auto& side : sides) {
    MeshEdge e;
    a->GetEdgeVertexIndices(side.triangle, side.edge, &e.startVertex, &e.endVertex);
    e.triangle = MakeTriangleId(a->GetIndex(), side.triangle);
    e.edge = static_cast<u8>(side.edge);
    u16 index = 0xFFFF;
    ASSERT_NE(a->CreateBorderEdge(e, 0, &index), nullptr);
  }
  a->ReleaseBorderEdge(1);
  ASSERT_TRUE(a->ReleaseStaleBorderEdges());
  ASSERT_TRUE(a->Compact(false));
  EXPECT_TRUE(a->GetReleasedBorderEdges().Count() == 0);
  EXPECT_TRUE(Renumbered(a->GetIndex()));
  // The released slot is gone; the north side moved from 2 to 1, the west from 3 to 2.
  // Relinking makes a record for every open side again, appended after them.
  const u16 count = a->GetBorderEdgeCount();
  ASSERT_GE(count, 3u);
  EXPECT_EQ(a->GetBorderEdge(1)->triangle, MakeTriangleId(a->GetIndex(), 1));
  EXPECT_EQ(a->GetBorderEdge(1)->edge, 1u);
  EXPECT_EQ(a->GetBorderEdge(2)->edge, 2u);
  Array<u16> ofTriangle;
  ASSERT_TRUE(a->CollectBorderEdgesOfTriangle(1, ofTriangle));
  EXPECT_TRUE(ofTriangle.Find(1) && ofTriangle.Find(2));
  for (u16 i = 0; i < count; ++i) {
    const BorderEdge* e = a->GetBorderEdge(i);
    EXPECT_FALSE(e->released) << i;
    for (u32 link : e->links) {
      ASSERT_NE(link, kNoTriangle) << i << " is chained at both ends";
      EXPECT_EQ(MeshIndexOf(link), a->GetIndex());
      EXPECT_LT(TriangleIndexOf(link), count) << i;
    }
  }
}

TEST_F(Compaction, IndexingABorderEdgeTwiceKeepsOneEntry) {
  NavMesh* a = Grid(1, 1, 1);
  a->IndexBorderEdge(4, 1);
  a->IndexBorderEdge(4, 1);
  a->IndexBorderEdge(0xFFFF, 1);
  Array<u16> out;
  ASSERT_TRUE(a->CollectBorderEdgesOfTriangle(1, out));
  ASSERT_EQ(out.Count(), 1u);
  EXPECT_EQ(out[0], 4u);
}

TEST_F(Compaction, ACopyWritesTheSameBodyAndNoManagerKnowsIt) {
  NavMesh* a = Grid(5, 3, 1);
  Free(a, {2});
  a->SetUserValue(0x55);
  a->SetLayer(3);
  NavMesh copy;
  a->CopyTo(copy);
  EXPECT_EQ(copy.GetIndex(), kNoMeshIndex);
  EXPECT_EQ(copy.GetId(), 5u);
  EXPECT_EQ(manager->GetNavMeshById(5), a);
  EXPECT_EQ(copy.GetDynamicHandler()->GetFreeTriangles().Count(), 1u);
  EXPECT_NE(copy.GetTrianglePartitioner(), nullptr);
  // Every neighbour word is copied as it is, so it names the same meshes by id.
  EXPECT_EQ(Body(copy), Body(*a));
  // Compacting the copy leaves the original as it was.
  EXPECT_TRUE(copy.Compact(false));
  EXPECT_EQ(copy.GetTriangleCount(), 5u);
  EXPECT_EQ(a->GetTriangleCount(), 6u);
  EXPECT_EQ(a->GetDynamicHandler()->GetFreeTriangles().Count(), 1u);
}

TEST_F(Compaction, ACompactedCopyOfAPatchedMeshIsSavedWithoutForce) {
  NavMesh* a = Grid(6, 3, 1);
  Free(a, {0});
  Cover(a, 3, 40);
  ASSERT_TRUE(a->IsPatched());
  MemoryBinarySerializer saved(64);
  EXPECT_FALSE(a->SaveCompactedCopy(nullptr, false));
  ASSERT_TRUE(a->SaveCompactedCopy(&saved, false));
  // The mesh itself keeps its free slot and its patch.
  EXPECT_EQ(a->GetTriangleCount(), 6u);
  EXPECT_TRUE(a->IsPatched());
  std::vector<u8> bytes(saved.GetBuffer(), saved.GetBuffer() + saved.GetOffset());
  ASSERT_TRUE(manager->DestroyNavMesh(6, false));
  MemoryBinarySerializer in(bytes.data(), static_cast<u32>(bytes.size()), Keel::Serializer::MODE_INPUT);
  ASSERT_EQ(manager->CreateNavMesh(in, false, true, false, false), 6u);
  NavMesh* loaded = manager->GetNavMeshById(6);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->GetTriangleCount(), 5u);
  EXPECT_FALSE(loaded->IsPatched());
  EXPECT_TRUE(loaded->GetTriangleActors()->IsEmpty());
  EXPECT_EQ(loaded->GetDynamicHandler()->GetFreeTriangles().Count(), 0u);
  // Old triangle 2's diagonal named old 3: both moved down one, and the saved word names
  // the mesh again once it is loaded.
  EXPECT_EQ(loaded->GetTriangle(1)->neighbours[2], MakeTriangleId(loaded->GetIndex(), 2));
}

TEST_F(Compaction, SavingCompactsAndRefusesAPatchedMeshUnlessForced) {
  NavMesh* a = Grid(8, 2, 1);
  Free(a, {1});
  {
    MemoryBinarySerializer out(64);
    ASSERT_TRUE(manager->SaveNavMesh(out, a->GetIndex(), false));
    EXPECT_EQ(a->GetTriangleCount(), 3u) << "compacted before it was written";
  }
  Cover(a, 0, 5);
  MemoryBinarySerializer refused(64);
  EXPECT_FALSE(manager->SaveNavMesh(refused, a->GetIndex(), false));
  EXPECT_EQ(refused.GetOffset(), 0u);
  MemoryBinarySerializer forced(64);
  EXPECT_TRUE(manager->SaveNavMesh(forced, a->GetIndex(), true));
  EXPECT_GT(forced.GetOffset(), 0u);
}

}  // namespace navmeshcompactiontest
