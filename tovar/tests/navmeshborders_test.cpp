// Mesh borders: edges linked to other meshes, the tile-side and stitch tests, the walk to
// the next open edge, border-edge slots and chains, and border-edge chains linked across
// meshes of neighbouring tile cells.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tovar/archive/binaryserializer.h"
#include "tovar/navmesh.h"
#include "tovar/navmeshborders.h"
#include "tovar/navmeshbuilder.h"
#include "tovar/navmeshmanager.h"
#include "tovar/navmeshtileset.h"
#include "tovar/tests/libraryfixture.h"
#include "tovar/tovar.h"

namespace navmeshborderstest {

using namespace Tovar;

// A reference, not a copy, so lines logged during a test are visible here.
std::vector<std::pair<u32, std::string>>& g_Log = tovartest::LogLines();
// Marks a neighbour or link word that leads nowhere.
constexpr u32 kNone = 0xFFFFFFFFu;

// Three columns, two rows of 8 x 8 cells from the origin.
const TileGrid kGrid{3, 2, {0, 0, 0, 0}, 8.0f};

// Adds builders to the fixture that supplies the manager. A test makes its meshes with Square,
// joins triangles across a cell side with Stitch, adds border-edge records with Record and then
// links the records. Stitch has to come before linking across meshes, because the walk from one
// record to the next follows the neighbour words of the triangles.
struct Borders : tovartest::LibraryFixture {

  // A square of two triangles over cell (column, row): (x0,y0) (x1,y0) (x1,y1), then
  // (x0,y0) (x1,y1) (x0,y1). Triangle 0 edge 0 is the south side, edge 1 the east side;
  // triangle 1 edge 1 the north side, edge 2 the west side.
  NavMesh* Square(u64 id, s32 column, s32 row, bool tileSet = true) {
    NavMeshBuilder builder;
    const f32 x = kGrid.origin.x + static_cast<f32>(column) * kGrid.tileSize;
    const f32 y = kGrid.origin.y + static_cast<f32>(row) * kGrid.tileSize;
    builder.AddVertex({x, y, 0, 0});
    // The 8 here has to equal kGrid.tileSize, or the sides no longer lie on the cell borders. Cell
    // (2, 1) spans x from 16 to 24 and y from 8 to 16.
    builder.AddVertex({x + 8, y, 0, 0});
    builder.AddVertex({x + 8, y + 8, 0, 0});
    builder.AddVertex({x, y + 8, 0, 0});
    builder.AddTriangle(0, 1, 2);
    builder.AddTriangle(0, 2, 3);
    NavMesh* mesh = builder.Build(id);
    mesh->SetLayer(2);
    mesh->SetBuildValues(0.0f, true, false);
    if (tileSet) {
      mesh->SetTileSetId(9);
      mesh->SetTileGrid(kGrid);
      // Cells are numbered row by row, so (2, 1) in three columns is 2 + 1 * 3 = 5.
      mesh->SetTileCell(column + row * static_cast<s32>(kGrid.columns));
      EXPECT_NE(manager->GetOrCreateTileSet(9, kGrid), nullptr);
    }
    mesh->BuildBorderPartitioner();
    // Registration gives the mesh the index that Record, Id and the neighbour words are built
    // from.
    EXPECT_TRUE(manager->RegisterNavMesh(mesh, tileSet));
    manager->FinishNavMeshCreation(mesh, true, true, false, false);
    return mesh;
  }
  // A border-edge record (kind 0, unlinked) on edge k of triangle t.
  static u16 Record(NavMesh* mesh, u16 t, u32 k) {
    u16 index = 0xFFFF;
    MeshEdge e;
    // Start and end follow the triangle's own winding, so the end of one border edge is the start
    // of the next: west runs from vertex 3 to 0 and south from 0 to 1.
    mesh->GetEdgeVertexIndices(t, k, &e.startVertex, &e.endVertex);
    e.triangle = MakeTriangleId(mesh->GetIndex(), t);
    e.edge = static_cast<u8>(k);
    EXPECT_NE(mesh->CreateBorderEdge(e, 0, &index), nullptr);
    return index;
  }
  // Joins the east side of a to the west side of b, as stitching does.
  static void Stitch(NavMesh* a, NavMesh* b) {
    // An edge word holds the triangle in its low 16 bits and the edge above them: 0x10000 is
    // triangle 0, edge 1, and 0x20001 is triangle 1, edge 2. Entries at the same position in the
    // two lists belong together.
    Array<u32> east, west;
    east.PushBack(0 | (1u << 16));
    west.PushBack(1 | (2u << 16));
    a->LinkEdgesToNavMesh(b, east, west);
    b->LinkEdgesToNavMesh(a, west, east);
  }
  // A border-edge link packs mesh index and record index in the same way as a triangle ID, so a
  // link can lead into another mesh.
  static u32 Id(const NavMesh* mesh, u16 index) { return MakeTriangleId(mesh->GetIndex(), index); }

};

TEST_F(Borders, LinkingToAMeshListsItOnceAndUnlinkingClearsExactlyItsEdges) {
  NavMesh* a = Square(1, 0, 0, false);
  NavMesh* b = Square(2, 1, 0, false);
  NavMesh* c = Square(3, 1, 1, false);
  Array<u32> east, west, north;
  east.PushBack(0 | (1u << 16));
  west.PushBack(1 | (2u << 16));
  north.PushBack(1 | (1u << 16));
  a->LinkEdgesToNavMesh(b, east, west);
  a->LinkEdgesToNavMesh(b, east, west);
  // Squares a and c touch at a corner, not along this edge. The link is made from the words given,
  // and the positions of the meshes play no part.
  a->LinkEdgesToNavMesh(c, north, west);
  ASSERT_EQ(a->GetStitchedMeshIds().Count(), 2u);
  EXPECT_EQ(a->GetTriangle(0)->neighbours[1], MakeTriangleId(b->GetIndex(), 1));
  EXPECT_EQ(a->GetExternalTriangles().Count(), 2u);
  a->UnlinkNavMesh(b);
  // Triangle 0 led into b and triangle 1 leads into c, so clearing by target mesh must empty the
  // first word and leave the second.
  EXPECT_EQ(a->GetTriangle(0)->neighbours[1], kNone);
  EXPECT_EQ(a->GetTriangle(1)->neighbours[1], MakeTriangleId(c->GetIndex(), 1)) << "the edge into c stays";
  ASSERT_EQ(a->GetStitchedMeshIds().Count(), 1u);
  EXPECT_EQ(a->GetStitchedMeshIds()[0], 3u);
}

TEST_F(Borders, EdgesOnACellSideWithinAHundredthAndStitchSegmentsInTheirDirection) {
  // Column 0 of a grid from x = -8: the east side lies at x = 0.
  const TileGrid grid{2, 1, {-8, 0, 0, 0}, 8.0f};
  // With the side at x = 0 the distance is the offset itself, free of rounding from a larger
  // coordinate. An edge 0.01 away still counts as on the side, one 0.011 away does not.
  for (const auto& [offset, onSide] : {std::make_pair(0.01f, true), std::make_pair(0.011f, false)}) {
    NavMeshBuilder builder;
    builder.AddVertex({-offset, 1, 0, 0});
    builder.AddVertex({-offset, 5, 0, 0});
    builder.AddVertex({-4, 3, 0, 0});
    builder.AddTriangle(0, 1, 2);
    NavMesh* mesh = builder.Build(40);
    mesh->SetTileSetId(5);
    mesh->SetTileGrid(grid);
    mesh->SetTileCell(0);
    TileCoordinates across;
    EXPECT_EQ(mesh->IsOnTileBorder(0, 0, &across), onSide) << offset;
    EXPECT_EQ(across.column, onSide ? 1 : -1);
    EXPECT_FALSE(mesh->IsOnStitchBorder(0, 0));
    // Edge 0 runs from vertex 0 to vertex 1. The first segment covers the same points backwards
    // and must not match, which is why the forward one is added after it.
    mesh->AddStitchSegment(7, mesh->GetVertex(1), mesh->GetVertex(0));
    EXPECT_FALSE(mesh->IsOnStitchBorder(0, 0)) << "a segment from Q to P";
    mesh->AddStitchSegment(8, mesh->GetVertex(0), mesh->GetVertex(1));
    EXPECT_TRUE(mesh->IsOnStitchBorder(0, 0));
    // This mesh was not registered, so the manager does not hold it and the test has to delete it.
    delete mesh;
  }
}

TEST_F(Borders, ExternalEdgesOfTheEastSideCarryTheNeighbourCellsPassFlag) {
  // Gives the pass value stored for triangle 0, edge 1, or -1 when there is no table or no such
  // entry, so a missing entry fails the checks for 0 and for 1. The table is built anew on each
  // call and freed before returning.
  auto eastPass = [](NavMesh* mesh) {
    NavMeshExternalEdges* edges = ExternalEdgeTable::BuildExternalEdges(mesh);
    s32 pass = -1;
    if (edges)
      for (const NavMeshExternalEdge& e : *edges)
        if (e.triangle == 0 && e.edge == 1) pass = e.pass;
    ExternalEdgeTable::FreeExternalEdges(edges);
    return pass;
  };
  NavMesh* a = Square(1, 0, 0);
  EXPECT_EQ(eastPass(a), 0) << "cell (1, 0) is empty";
  // Filling cell (1, 0) changes the result for a although a itself is untouched: the flag reflects
  // the grid at the time the table is built. Beyond the last column there is no cell, and that
  // counts as 1 as well.
  Square(2, 1, 0);
  EXPECT_EQ(eastPass(a), 1) << "cell (1, 0) holds a mesh";
  EXPECT_EQ(eastPass(Square(3, 2, 1)), 1) << "the grid's east edge";
  EXPECT_EQ(ExternalEdgeTable::BuildExternalEdges(Square(4, 0, 0, false)), nullptr) << "no tile cell";
}

TEST_F(Borders, TheWalkAroundAVertex) {
  // Four triangles around the inner vertex 4 of a square, and the two-triangle square.
  NavMeshBuilder builder;
  for (const Vector4& v : {Vector4{0, 0, 0, 0}, Vector4{2, 0, 0, 0}, Vector4{2, 2, 0, 0}, Vector4{0, 2, 0, 0},
                           Vector4{1, 1, 0, 0}})
    builder.AddVertex(v);
  // Triangle k is (4, k, k + 1): edge 1 is the outer side, and edge 2 is shared with edge 0 of the
  // following triangle, so no edge at vertex 4 is open.
  for (s32 k = 0; k < 4; ++k) builder.AddTriangle(4, k, (k + 1) % 4);
  NavMesh* fan = builder.Build(1);
  ASSERT_TRUE(manager->RegisterNavMesh(fan, false));
  // The start edge runs from vertex 4 to vertex 0. Direction 1 turns about its start and comes
  // back round without an open edge; direction 0 turns about its end and finds the outer edge from
  // 0 to 1.
  MeshEdge start{4, 0, MakeTriangleId(fan->GetIndex(), 0), 0}, out;
  EXPECT_FALSE(FindNextOpenEdge(start, &out, 1, false)) << "all round the inner vertex";
  // Around vertex 0, the other way: the outer edge of the triangle across.
  ASSERT_TRUE(FindNextOpenEdge(start, &out, 0, false));
  EXPECT_EQ(out.triangle, MakeTriangleId(fan->GetIndex(), 0));
  EXPECT_EQ(out.edge, 1u);

  NavMesh* square = Square(2, 0, 0, false);
  // The walk turns about vertex 0: from the west side through the diagonal, edge 0 of triangle 1,
  // into triangle 0, whose edge 0 is the south side.
  const MeshEdge west{3, 0, MakeTriangleId(square->GetIndex(), 1), 2};
  ASSERT_TRUE(FindNextOpenEdge(west, &out, 0, false));
  EXPECT_EQ(out.triangle, MakeTriangleId(square->GetIndex(), 0)) << "the south side across the fan";
  EXPECT_EQ(out.edge, 0u);
  EXPECT_EQ(out.startVertex, 0);
  EXPECT_EQ(out.endVertex, 1);
  // With the last argument true, the diagonal between the uncovered triangle 1 and the covered
  // triangle 0 ends the walk as an open side would, so the result is the diagonal itself.
  square->GetTriangle(0)->flags |= NavTriangle::kCovered;
  ASSERT_TRUE(FindNextOpenEdge(west, &out, 0, true));
  EXPECT_EQ(out.triangle, MakeTriangleId(square->GetIndex(), 1)) << "stops where the covered bit changes";
  EXPECT_EQ(out.edge, 0u);
}

TEST_F(Borders, TheWalkEndsOnNeighbourWordsThatNeverLeadBack) {
  NavMeshBuilder builder;
  // The y values 0, 1, 4, 4, 1, 0, 1, 4, 4 keep each group of three off a straight line. The
  // triangles share no vertices, so the neighbour words set below are the links that matter.
  for (s32 i = 0; i < 9; ++i) builder.AddVertex({static_cast<f32>(i), static_cast<f32>(i * i % 5), 0, 0});
  for (s32 t = 0; t < 3; ++t) builder.AddTriangle(3 * t, 3 * t + 1, 3 * t + 2);
  NavMesh* mesh = builder.Build(1);
  ASSERT_TRUE(manager->RegisterNavMesh(mesh, false));
  const u16 m = mesh->GetIndex();
  // 0 leads into 1, which bounces between 1 and 2 for ever.
  NavTriangle* t = mesh->GetTriangle(0);
  t->neighbours[2] = MakeTriangleId(m, 1);
  NavTriangle* t1 = mesh->GetTriangle(1);
  t1->neighbours[0] = MakeTriangleId(m, 2);
  t1->neighbours[1] = MakeTriangleId(m, 0);
  t1->neighbours[2] = MakeTriangleId(m, 2);
  NavTriangle* t2 = mesh->GetTriangle(2);
  for (NavTriangleId& n : t2->neighbours) n = MakeTriangleId(m, 1);
  MeshEdge start{0, 1, MakeTriangleId(m, 0), 0}, out;
  // The walk meets neither an open edge nor its own start, so neither can stop it. It has to give
  // up by itself and report that nothing was found.
  EXPECT_FALSE(FindNextOpenEdge(start, &out, 1, false));
}

TEST_F(Borders, AddingReusesTheSlotReleasedLast) {
  NavMesh* mesh = Square(1, 0, 0, false);
  MeshEdge e{0, 1, MakeTriangleId(mesh->GetIndex(), 0), 0};
  // Adding the same edge three times gives three records; equal edges are not merged.
  for (s32 i = 0; i < 3; ++i) EXPECT_EQ(mesh->AddBorderEdge(e, 0), i);
  mesh->ReleaseBorderEdge(1);
  EXPECT_TRUE(mesh->ReleaseStaleBorderEdges());
  EXPECT_TRUE(mesh->GetBorderEdge(1)->released);
  EXPECT_FALSE(mesh->ReleaseStaleBorderEdges()) << "already released";
  // The freed slot is filled before the array grows, and its released mark and kind are set
  // afresh.
  EXPECT_EQ(mesh->AddBorderEdge(e, 1), 1u);
  EXPECT_FALSE(mesh->GetBorderEdge(1)->released);
  EXPECT_EQ(mesh->GetBorderEdge(1)->kind, 1u);
  // Slots come back in reverse order of release: 2, then 0, and with none left a new one at 3.
  mesh->ReleaseBorderEdge(0);
  mesh->ReleaseBorderEdge(2);
  mesh->ReleaseStaleBorderEdges();
  EXPECT_EQ(mesh->AddBorderEdge(e, 0), 2u);
  EXPECT_EQ(mesh->AddBorderEdge(e, 0), 0u);
  EXPECT_EQ(mesh->AddBorderEdge(e, 0), 3u);
  NavMesh* bare = Square(2, 1, 0, false);
  bare->CreateBorderPartitioner();
  // A mesh without a border partitioner cannot take a record, and the failure shows as index
  // 0xFFFF.
  NavMesh plain;
  EXPECT_EQ(plain.AddBorderEdge(e, 0), 0xFFFF) << "no border partitioner";
}

TEST_F(Borders, UnstitchingClearsBothLinksOrLogsAFarEdgeThatPointsElsewhere) {
  NavMesh* mesh = Square(1, 0, 0, false);
  MeshEdge e{0, 1, MakeTriangleId(mesh->GetIndex(), 0), 0};
  for (s32 i = 0; i < 3; ++i) mesh->AddBorderEdge(e, 0);
  Array<BorderEdge>& r = mesh->GetBorderEdges();
  // Two links describe one joint: links[1] at the end of an edge is answered by links[0] of the
  // edge that starts there. Direction 0 names the end, so unstitching it clears links[1] here and
  // links[0] on the far side.
  r[0].links[1] = Id(mesh, 1);
  r[1].links[0] = Id(mesh, 0);
  mesh->UnstitchBorderEdge(&r[0], 0);
  EXPECT_EQ(r[0].links[1], kNone);
  EXPECT_EQ(r[1].links[0], kNone);
  EXPECT_TRUE(g_Log.empty());

  r[0].links[1] = Id(mesh, 1);
  // Record 0 now points to 1, but 1 points back to 2. Clearing the far link would break a joint
  // that belongs to another pair, so the near link goes and the mismatch is logged.
  r[1].links[0] = Id(mesh, 2);
  mesh->UnstitchBorderEdge(&r[0], 0);
  EXPECT_EQ(r[0].links[1], kNone);
  EXPECT_EQ(r[1].links[0], Id(mesh, 2)) << "the far edge is left";
  ASSERT_EQ(g_Log.size(), 1u);
  EXPECT_EQ(g_Log[0].first, 0x6E000000u);
  EXPECT_EQ(g_Log[0].second, "Unstitch a border (" + std::to_string(mesh->GetIndex()) + ",0), but neighbor 1 (" +
                                 std::to_string(mesh->GetIndex()) + ",1) is not linked to this border");
}

struct Recorder : BorderEdgeChainVisitor {
  explicit Recorder(bool record) : record(record) {}
  void Begin(NavMesh*) override {}
  void BeginChain(u32) override { ++chains; }
  void Visit(NavMesh*, u32 id, BorderEdge*, u32 words[2]) override {
    // The list of visited IDs is how the walk learns that a record has been handled; seen is kept
    // apart so that the test has its own list in either mode.
    if (record) visited.PushBack(id);
    seen.push_back(id);
    ++words[0];
  }
  void EndChain(u32) override {}
  bool End() override { return true; }
  bool record;
  u32 chains = 0;
  std::vector<u32> seen;
};

TEST_F(Borders, AClosedChainIsVisitedOncePerEdge) {
  NavMesh* mesh = Square(1, 0, 0, false);
  MeshEdge e{0, 1, MakeTriangleId(mesh->GetIndex(), 0), 0};
  for (s32 i = 0; i < 5; ++i) mesh->AddBorderEdge(e, 0);
  Array<BorderEdge>& r = mesh->GetBorderEdges();
  // Four records form a ring: record 0 has 1 after it and 3 before it. Record 4 is released below
  // and must not start a chain.
  for (u16 i = 0; i < 4; ++i) {
    r[i].links[1] = Id(mesh, static_cast<u16>((i + 1) % 4));
    r[i].links[0] = Id(mesh, static_cast<u16>((i + 3) % 4));
  }
  r[4].released = true;
  Recorder recorder(true);
  EXPECT_TRUE(mesh->VisitBorderEdgeChains(&recorder));
  EXPECT_EQ(recorder.seen, (std::vector<u32>{Id(mesh, 0), Id(mesh, 1), Id(mesh, 2), Id(mesh, 3)}));
  EXPECT_EQ(recorder.chains, 1u);
  EXPECT_EQ(r[2].userWords[0], 1u) << "the visitor's words are stored back";
  // A visitor that records nothing still ends: each walk stops where it began.
  Recorder forgetful(false);
  mesh->VisitBorderEdgeChains(&forgetful);
  // Nothing was marked as visited, so each of the four records starts a walk of its own round the
  // ring.
  EXPECT_EQ(forgetful.chains, 4u);
}

TEST_F(Borders, TheBorderEdgeIndexAndItsQueries) {
  NavMesh* mesh = Square(1, 0, 0, false);
  const u16 south = Record(mesh, 0, 0), east = Record(mesh, 0, 1), north = Record(mesh, 1, 1);
  Array<u16> out;
  EXPECT_TRUE(mesh->CollectBorderEdgesOfTriangle(0, out));
  EXPECT_EQ(out.Count(), 2u);
  // The same array is passed again and holds one entry afterwards, not three: the query replaces
  // what was there.
  EXPECT_TRUE(mesh->CollectBorderEdgesOnEdge(0, 1, out));
  ASSERT_EQ(out.Count(), 1u);
  EXPECT_EQ(out[0], east);
  u16 found = 0;
  EXPECT_TRUE(mesh->FindBorderEdge(1, 1, 0, &found));
  EXPECT_EQ(found, north);
  EXPECT_FALSE(mesh->FindBorderEdge(1, 1, 1, &found)) << "another kind";
  // Takes the east record out of the index for its kind, so the query over edges 0 and 1 is left
  // with the south one.
  mesh->UnindexBorderEdge(east, 0);
  EXPECT_TRUE(mesh->CollectBorderEdgesOnEdges(0, 0, 1, out));
  ASSERT_EQ(out.Count(), 1u);
  EXPECT_EQ(out[0], south);
  // The point is 0.1 from the middle of the south side and 7.9 from the north side. This query
  // returns IDs with the mesh index packed in, where the ones above give plain record indices.
  NavLocation at({4, 0.1f, 0, 0}, {0, 0, -1, 0}, 1.0f, 0.5f);
  Array<u32> ids;
  EXPECT_TRUE(mesh->CollectBorderEdgesAt(at, ids));
  ASSERT_EQ(ids.Count(), 1u);
  EXPECT_EQ(ids[0], Id(mesh, south));
  mesh->ForgetTriangleBorderEdges(0);
  EXPECT_FALSE(mesh->CollectBorderEdgesOfTriangle(0, out));
}

// Cells (1, 0) and (2, 0): their south sides face the outside of the grid, the east side
// of the second too; every other side faces an empty cell.
TEST_F(Borders, ChainsOfAdjacentCellsAreLinkedAtTheirCornerAndDroppedWithTheMesh) {
  NavMesh* a = Square(1, 1, 0);
  const u16 aSouth = Record(a, 0, 0), aWest = Record(a, 1, 2);
  {
    NavMeshBorderUpdater updater;
    updater.LinkAllBorderEdges(a);
  }
  // West ends at vertex 0, where south begins, so south follows west in the chain. South's own end
  // has no follower, which leaves it open.
  EXPECT_EQ(a->GetBorderEdge(aWest)->links[1], Id(a, aSouth));
  EXPECT_EQ(a->GetBorderEdge(aSouth)->links[0], Id(a, aWest));
  EXPECT_EQ(a->GetBorderEdge(aSouth)->links[1], kNone) << "the east side faces an empty cell";
  EXPECT_TRUE(a->GetBorderEdge(aSouth)->open);

  NavMesh* b = Square(2, 2, 0);
  Stitch(a, b);
  const u16 bSouth = Record(b, 0, 0), bEast = Record(b, 0, 1);
  {
    NavMeshBorderUpdater updater;
    updater.LinkNavMesh(b);
  }
  // The south side of a ends at (16, 0). From there the walk crosses a's east side into triangle 1
  // of b, passes the diagonal into triangle 0 and stops at b's south side, which starts at the
  // same corner.
  EXPECT_EQ(a->GetBorderEdge(aSouth)->links[1], Id(b, bSouth));
  EXPECT_EQ(b->GetBorderEdge(bSouth)->links[0], Id(a, aSouth));
  EXPECT_EQ(b->GetBorderEdge(bSouth)->links[1], Id(b, bEast));

  MemoryBinarySerializer saved(64, false, 4);
  ASSERT_TRUE(manager->SaveNavMesh(saved, b->GetIndex(), false));
  // Read before the mesh is destroyed, since b dangles afterwards. The index is compared after the
  // load because the IDs expected below are built from it.
  const u16 bIndex = b->GetIndex();
  ASSERT_TRUE(manager->DestroyNavMesh(2, false));
  EXPECT_EQ(a->GetBorderEdge(aSouth)->links[1], kNone);
  EXPECT_TRUE(a->GetBorderEdge(aSouth)->open);
  EXPECT_EQ(a->GetTriangle(0)->neighbours[1], kNone) << "the stitched side is cleared";

  std::vector<u8> bytes(saved.GetBuffer(), saved.GetBuffer() + saved.GetOffset());
  MemoryBinarySerializer in(bytes.data(), static_cast<u32>(bytes.size()), Keel::Serializer::MODE_INPUT, false, 4);
  // Loaded, stitched again (stitching itself is the multistate code's) and linked as a
  // load with linked external edges does it.
  ASSERT_EQ(manager->CreateNavMesh(in, true, true, false, false), 2u);
  b = manager->GetNavMeshById(2);
  ASSERT_EQ(b->GetIndex(), bIndex);
  Stitch(a, b);
  // The archive was saved while b was linked to a, so links into other meshes are dropped first
  // and then made again from the current neighbour words.
  b->ResetExternalLinks();
  EXPECT_EQ(b->GetBorderEdge(bSouth)->links[0], kNone);
  {
    NavMeshBorderUpdater updater;
    updater.LinkNavMesh(b);
  }
  EXPECT_EQ(a->GetBorderEdge(aSouth)->links[1], Id(b, bSouth));
  EXPECT_EQ(b->GetBorderEdge(bSouth)->links[0], Id(a, aSouth));
}

// Both meshes saved stitched, then created again from their archives with external-edge
// linking on (and without the tile-set link step, whose stitching is the multistate code's:
// the stitch comes with the archive). The first finds no registered mesh across its east
// side; the second's creation links the chains of both at their shared corner.
TEST_F(Borders, MeshesCreatedWithExternalEdgeLinkingAreLinkedAtTheirCornerAndOpenWithoutEachOther) {
  NavMesh* a = Square(1, 1, 0);
  NavMesh* b = Square(2, 2, 0);
  Stitch(a, b);
  const u16 aSouth = Record(a, 0, 0), aWest = Record(a, 1, 2);
  const u16 bSouth = Record(b, 0, 0), bEast = Record(b, 0, 1);
  std::vector<std::vector<u8>> archives;
  for (NavMesh* mesh : {a, b}) {
    MemoryBinarySerializer saved(64, false, 4);
    ASSERT_TRUE(manager->SaveNavMesh(saved, mesh->GetIndex(), false));
    archives.emplace_back(saved.GetBuffer(), saved.GetBuffer() + saved.GetOffset());
  }
  // Both meshes go before either is created again, so the first creation finds no neighbour
  // registered.
  ASSERT_TRUE(manager->DestroyNavMesh(1, false));
  ASSERT_TRUE(manager->DestroyNavMesh(2, false));
  // The serializer reads straight from the caller's vector, which has to live until the mesh is
  // created. The third flag turns external-edge linking on.
  auto create = [&](std::vector<u8>& bytes) {
    MemoryBinarySerializer in(bytes.data(), static_cast<u32>(bytes.size()), Keel::Serializer::MODE_INPUT, false, 4);
    return manager->CreateNavMesh(in, false, true, true, false);
  };

  ASSERT_EQ(create(archives[0]), 1u);
  a = manager->GetNavMeshById(1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->GetBorderEdge(aWest)->links[1], Id(a, aSouth));
  EXPECT_EQ(a->GetBorderEdge(aSouth)->links[0], Id(a, aWest));
  EXPECT_EQ(a->GetBorderEdge(aSouth)->links[1], kNone) << "no mesh across the east side yet";
  EXPECT_TRUE(a->GetBorderEdge(aSouth)->open);

  ASSERT_EQ(create(archives[1]), 2u);
  b = manager->GetNavMeshById(2);
  ASSERT_NE(b, nullptr);
  // Creating b also writes into a, which was already registered: the open end of its south record
  // is filled in.
  EXPECT_EQ(a->GetBorderEdge(aSouth)->links[1], Id(b, bSouth));
  EXPECT_EQ(b->GetBorderEdge(bSouth)->links[0], Id(a, aSouth));
  EXPECT_EQ(b->GetBorderEdge(bSouth)->links[1], Id(b, bEast));
  EXPECT_EQ(b->GetBorderEdge(bEast)->links[0], Id(b, bSouth));

  ASSERT_TRUE(manager->DestroyNavMesh(2, false));
  EXPECT_EQ(a->GetBorderEdge(aSouth)->links[1], kNone);
  EXPECT_TRUE(a->GetBorderEdge(aSouth)->open);
  EXPECT_EQ(a->GetBorderEdge(aSouth)->links[0], Id(a, aWest)) << "the links inside the mesh stay";
}

TEST_F(Borders, AChainIntoEdgesWithoutRecordsCreatesThemUntilItMeetsOne) {
  NavMesh* a = Square(1, 1, 0);
  NavMesh* b = Square(2, 2, 0);
  Stitch(a, b);
  const u16 aSouth = Record(a, 0, 0), bEast = Record(b, 0, 1);
  NavMeshBorderUpdater updater;
  // The walk reaches b's south side, which has no record, so one is made and linked. It goes on
  // from there to the east side, where a record exists, and returns that record's index.
  EXPECT_EQ(updater.LinkBorderEdge(a, aSouth, 0), bEast);
  ASSERT_EQ(b->GetBorderEdgeCount(), 2u);
  // The east record took slot 0 of b, so the created one is slot 1.
  const u16 bSouth = 1;
  EXPECT_EQ(b->GetBorderEdge(bSouth)->triangle, MakeTriangleId(b->GetIndex(), 0));
  EXPECT_EQ(b->GetBorderEdge(bSouth)->edge, 0u);
  EXPECT_EQ(a->GetBorderEdge(aSouth)->links[1], Id(b, bSouth));
  EXPECT_EQ(b->GetBorderEdge(bSouth)->links[1], Id(b, bEast));
  EXPECT_EQ(b->GetBorderEdge(bEast)->links[0], Id(b, bSouth));
  EXPECT_EQ(updater.LinkBorderEdge(a, 7, 0), 0xFFFF) << "an index past the count";

  // A released record is neither linked to nor linked from, and nothing is created for it.
  b->ReleaseBorderEdge(bSouth);
  b->ReleaseStaleBorderEdges();
  EXPECT_EQ(a->GetBorderEdge(aSouth)->links[1], kNone) << "unstitched on release";
  // The walk still arrives at b's south side, but its record is released. The call gives up with
  // 0xFFFF instead of making a second record, and the count stays at 2.
  EXPECT_EQ(updater.LinkBorderEdge(a, aSouth, 0), 0xFFFF);
  EXPECT_EQ(a->GetBorderEdge(aSouth)->links[1], kNone);
  EXPECT_EQ(b->GetBorderEdgeCount(), 2u);
  EXPECT_EQ(updater.LinkBorderEdge(b, bSouth, 0), 0xFFFF);
  EXPECT_EQ(b->GetBorderEdge(bSouth)->links[0], kNone);
  EXPECT_EQ(updater.LinkBorderEdge(nullptr, 0, 0), 0xFFFF);
}

}  // namespace navmeshborderstest
