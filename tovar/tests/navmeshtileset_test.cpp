// Tile sets: the grid's tile ranges, a tile set's meshes as they are created, linked to
// their neighbours and destroyed, and the manager's tile-set operations.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tovar/archive/binaryserializer.h"
#include "tovar/navmesh.h"
#include "tovar/navmeshbuilder.h"
#include "tovar/navmeshmanager.h"
#include "tovar/navmeshtileset.h"
#include "tovar/tests/libraryfixture.h"
#include "tovar/tovar.h"

namespace navmeshtilesettest {

using namespace Tovar;

// A reference, so the tests see lines as they are logged. Each entry pairs a message code with its
// text.
std::vector<std::pair<u32, std::string>>& g_Log = tovartest::LogLines();

// Four columns and three rows of side 8 from (10, 20), so the grid covers x 10 to 42 and y 20 to
// 44. A tile's index is column + row * 4.
const TileGrid kGrid{4, 3, {10, 20, 0, 0}, 8.0f};

// Stores the corners as given and marks the box valid, so that infinite and NaN bounds reach the
// grid unchanged.
AxisAlignedBox Box(f32 x0, f32 y0, f32 x1, f32 y1) {
  AxisAlignedBox box;
  box.minimum = {x0, y0, 0, 0};
  box.maximum = {x1, y1, 0, 0};
  box.valid = true;
  return box;
}

// Keeps the order in which the grid returns the tiles, so comparisons check the order as well as
// the contents.
std::vector<std::pair<s32, s32>> Tiles(const TileGrid& grid, const AxisAlignedBox& box) {
  Array<TileCoordinates> out;
  grid.CollectTilesInBox(out, box);
  std::vector<std::pair<s32, s32>> tiles;
  for (const TileCoordinates& t : out) tiles.emplace_back(t.column, t.row);
  return tiles;
}

TEST(TileGrid, BoxesGiveTheirTilesColumnsOutermostClampedToTheGrid) {
  std::vector<std::pair<s32, s32>> every;
  // Columns form the outer loop because the grid is expected to return whole columns one after
  // another.
  for (s32 c = 0; c < 4; ++c)
    for (s32 r = 0; r < 3; ++r) every.emplace_back(c, r);
  EXPECT_EQ(Tiles(kGrid, Box(0, 0, 100, 100)), every);
  // Boxes of any size end: the cell ranges are clamped before the loop.
  EXPECT_EQ(Tiles(kGrid, Box(-FLT_MAX, -FLT_MAX, FLT_MAX, FLT_MAX)), every);
  EXPECT_EQ(Tiles(kGrid, Box(-INFINITY, -INFINITY, INFINITY, INFINITY)), every);
  // A NaN bound yields no tiles at all, rather than being clamped to an edge of the grid.
  EXPECT_TRUE(Tiles(kGrid, Box(NAN, 0, 100, 100)).empty());
  EXPECT_TRUE(Tiles(kGrid, Box(-50, 0, 9.9f, 100)).empty()) << "left of the grid";
  // The grid ends at 10 + 4 * 8 = 42, and a box starting exactly there counts as outside: (42 -
  // 10) / 8 is 4, one past the last column.
  EXPECT_TRUE(Tiles(kGrid, Box(42, 0, 100, 100)).empty()) << "right of the grid";
  // From column 2 (x 26-34) past the last column, row 1 only.
  EXPECT_EQ(Tiles(kGrid, Box(27, 29, 500, 30)), (std::vector<std::pair<s32, s32>>{{2, 1}, {3, 1}}));
  EXPECT_TRUE(Tiles(TileGrid{}, Box(0, 0, 100, 100)).empty()) << "an invalid grid has no tiles";
}

TEST(TileGrid, NeighboursAndSidesRunClockwise) {
  // Directions 0 to 3 are west, north, east and south, the order the later tests rely on.
  const std::pair<s32, s32> neighbours[4] = {{0, 1}, {1, 2}, {2, 1}, {1, 0}};
  // Tile (1, 1) covers x 18-26, y 28-36.
  const f32 sides[4][4] = {{18, 28, 18, 36}, {18, 36, 26, 36}, {26, 36, 26, 28}, {26, 28, 18, 28}};
  for (u32 d = 0; d < 4; ++d) {
    const TileCoordinates n = kGrid.GetNeighbourCoordinates(1, 1, d);
    EXPECT_EQ(std::make_pair(n.column, n.row), neighbours[d]) << d;
    Vector4 a, b;
    kGrid.GetTileSide(1, 1, d, &a, &b);
    EXPECT_EQ((std::vector<f32>{a.x, a.y, b.x, b.y}), (std::vector<f32>(sides[d], sides[d] + 4))) << d;
    // The sides lie in the plane z = 0, and the unused fourth component is zero too.
    EXPECT_EQ(a.z + b.z + a.w + b.w, 0.0f);
  }
  // The coordinates are not held to the grid, so a caller has to check the range before using them
  // as a tile.
  EXPECT_EQ(kGrid.GetNeighbourCoordinates(0, 0, 4).column, -1);
  // The points start at 1 so that the zeros below show the call wrote to them. Direction 5 is a
  // diagonal and has no side.
  Vector4 a{1, 1, 1, 1}, b{1, 1, 1, 1};
  kGrid.GetTileSide(1, 1, 5, &a, &b);
  EXPECT_EQ(a.x + a.y + b.x + b.y, 0.0f);
}

TEST(TileGrid, TheSetAnswersNeighbourTilesInsideTheGridOnly) {
  NavMeshTileSet set(3, kGrid);
  ASSERT_EQ(set.GetTileCount(), 12u);
  EXPECT_EQ(set.GetNeighbourTile(0, 0, 0), nullptr);
  // North of (0, 0) is column 0, row 1, which is tile 0 + 1 * 4 = 4.
  EXPECT_EQ(set.GetNeighbourTile(0, 0, 1), set.GetTile(4));
  // Direction 5 is the north-east diagonal, leading to (1, 1), tile 5.
  EXPECT_EQ(set.GetNeighbourTile(0, 0, 5), set.GetTile(5));
  EXPECT_EQ(set.GetNeighbourTile(3, 2, 2), nullptr);
  // Tile (1, 1) has neighbours all round, so null here comes from 8 not being a direction.
  EXPECT_EQ(set.GetNeighbourTile(1, 1, 8), nullptr);
  // Valid indices run from 0 to 11. Both ends are checked, and a bad index gives null.
  EXPECT_EQ(set.GetTile(12), nullptr);
  EXPECT_EQ(set.GetTile(-1), nullptr);
  EXPECT_EQ(NavMeshTileSet(4, TileGrid{}).GetTileCount(), 0u);
}

// Adds helpers that fill tile set 9 on kGrid and count the links of a tile's first mesh.
struct TileSets : tovartest::LibraryFixture {

  // A one-triangle mesh in tile (column, row) of tile set 9, made and joined to its tile
  // as a load does.
  NavMesh* Add(u64 id, s32 column, s32 row, u8 layer = 2, bool active = true, u16 multistate = 0, u16 stage = 0xFFFF,
               bool link = true) {
    NavMeshBuilder builder;
    const f32 x = kGrid.origin.x + static_cast<f32>(column) * kGrid.tileSize;
    const f32 y = kGrid.origin.y + static_cast<f32>(row) * kGrid.tileSize;
    // The triangle is the lower half of the tile, with the whole south and east sides as edges.
    builder.AddVertex({x, y, 0, 0});
    builder.AddVertex({x + 8, y, 0, 0});
    builder.AddVertex({x + 8, y + 8, 0, 0});
    builder.AddTriangle(0, 1, 2);
    NavMesh* mesh = builder.Build(id);
    mesh->SetLayer(layer);
    mesh->SetMultiState(multistate, stage);
    // The set id and the cell are what tie the mesh to its tile, so both are filled in before
    // registration.
    mesh->SetTileSetId(9);
    // Tile (3, 2) becomes cell 3 + 2 * 4 = 11. The column count is kGrid's even when set 9 already
    // exists with another grid.
    mesh->SetTileCell(column + row * static_cast<s32>(kGrid.columns));
    // The set is made before the mesh is finished, so there is a tile to join. Later calls get the
    // existing set back.
    EXPECT_NE(manager->GetOrCreateTileSet(9, kGrid), nullptr);
    EXPECT_TRUE(manager->RegisterNavMesh(mesh, true));
    manager->FinishNavMeshCreation(mesh, link, active, false, false);
    // A multistate mesh is active only in its multistate's current stage: set here.
    mesh->SetActive(active);
    return mesh;
  }
  // Links entry 0, the first mesh added to the tile, and returns the number of mesh pairs. The
  // entry must exist on the given layer, or the expectation inside fails.
  u32 Pairs(s32 column, s32 row, u8 layer = 2) {
    NavMeshTileSet* set = manager->GetTileSet(9);
    u32 pairs = 0;
    EXPECT_TRUE(set->LinkTileEntry(layer, column + row * 4, 0, true, &pairs));
    return pairs;
  }

};

TEST_F(TileSets, AMeshIsLinkedToTheActiveMeshesOfItsLayerInTheFourEdgeTiles) {
  // Mesh 1 sits in the middle at tile 5, and each mesh after it differs in one respect that
  // decides whether it is linked.
  Add(1, 1, 1);
  Add(2, 2, 1);                 // east, layer 2, active
  Add(3, 1, 2, 3);              // north, layer 3
  Add(4, 0, 1, 2, false);       // west, inactive
  Add(5, 2, 2);                 // north-east: diagonal tiles do not take part
  Add(6, 1, 0, 2, true, 7, 1);  // south, a multistate mesh
  // Mesh 1 has multistate 0 and the south mesh has 7, so a multistate mesh can be linked to one
  // without a multistate.
  EXPECT_EQ(Pairs(1, 1), 2u) << "the east mesh and the south one";
  EXPECT_FALSE(manager->GetTileSet(9)->LinkTileEntry(3, 5, 0, true)) << "another layer";
  // Tile 5 holds one mesh, so entry 1 is past its end and is refused.
  EXPECT_FALSE(manager->GetTileSet(9)->LinkTileEntry(2, 5, 1, true)) << "no such entry";
  NavMeshTileSet* set = manager->GetTileSet(9);
  // The set counts its meshes whatever their layer or active state, including those left unlinked
  // above.
  EXPECT_EQ(set->GetMeshCount(), 6u);
  EXPECT_EQ(set->GetTile(5)->Count(), 1u);
  EXPECT_EQ((*set->GetTile(5))[0], 1u);
  EXPECT_EQ(manager->GetTileSetOfNavMesh(2), 9);
  // An id the manager does not know gives -1.
  EXPECT_EQ(manager->GetTileSetOfNavMesh(77), -1);
  // Tile-set meshes stay out of the world partition.
  EXPECT_EQ(manager->GetOrganizer()->GetUnplaced().Count(), 0u);
}

// With a multistate on both sides, multistate and stage must both match. The east mesh differs in
// stage (7, 2), the north one in multistate (8, 1), and the west one matches at (7, 1).
TEST_F(TileSets, MultistateMeshesOfDifferentStagesAreNotLinked) {
  Add(1, 1, 1, 2, true, 7, 1);
  Add(2, 2, 1, 2, true, 7, 2);
  Add(3, 0, 1, 2, true, 7, 1);
  Add(4, 1, 2, 2, true, 8, 1);
  EXPECT_EQ(Pairs(1, 1), 1u) << "only the west mesh shares multistate and stage";
}

TEST_F(TileSets, DestroyingTheLastMeshWithTheFlagRemovesItsTileSet) {
  Add(1, 0, 0);
  Add(2, 3, 2);
  // The flag removes a set only once it is empty, so with mesh 2 still there this call takes out
  // the mesh alone.
  EXPECT_TRUE(manager->DestroyNavMesh(1, true));
  NavMeshTileSet* set = manager->GetTileSet(9);
  ASSERT_NE(set, nullptr) << "a mesh is left";
  EXPECT_EQ(set->GetMeshCount(), 1u);
  // The tile's own list is updated too, not just the count of the set.
  EXPECT_EQ(set->GetTile(0)->Count(), 0u);
  EXPECT_TRUE(manager->DestroyNavMesh(2, true));
  EXPECT_EQ(manager->GetTileSet(9), nullptr);
  EXPECT_FALSE(manager->HasTileSets());
}

TEST_F(TileSets, DestroyingTheMeshesOfATileOrASet) {
  Add(1, 1, 1);
  Add(2, 1, 1);
  Add(3, 2, 2);
  // Both meshes of tile (1, 1) go in one call. The set outlives it despite the flag because tile
  // (2, 2) is still occupied.
  EXPECT_TRUE(manager->DestroyTileNavMeshes(9, 1, 1, true));
  EXPECT_EQ(manager->GetNavMeshById(1), nullptr);
  EXPECT_EQ(manager->GetNavMeshById(2), nullptr);
  ASSERT_NE(manager->GetTileSet(9), nullptr) << "mesh 3 is left";
  // A tile outside a known set only returns false; the empty log checked further down shows that
  // nothing is reported.
  EXPECT_FALSE(manager->DestroyTileNavMeshes(9, 4, 0, false)) << "outside the grid";
  EXPECT_FALSE(manager->DestroyTileNavMeshes(9, -1, 0, false));
  // Without the flag the set stays, empty but still known to the manager.
  EXPECT_TRUE(manager->DestroyTileSetNavMeshes(9, false));
  NavMeshTileSet* set = manager->GetTileSet(9);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->GetMeshCount(), 0u);
  EXPECT_EQ(manager->GetNavMeshCount(), 0);
  EXPECT_TRUE(g_Log.empty());
  // Succeeds although no mesh is left to destroy, and this time the flag removes the set.
  EXPECT_TRUE(manager->DestroyTileSetNavMeshes(9, true));
  EXPECT_EQ(manager->GetTileSet(9), nullptr);

  // Set 9 no longer exists, so each of these three calls fails and logs one line, in the order
  // expected below.
  EXPECT_FALSE(manager->DestroyTileNavMeshes(9, 0, 0, false));
  EXPECT_FALSE(manager->DestroyTileSetNavMeshes(9, false));
  EXPECT_FALSE(manager->DestroyTileSet(9));
  const std::vector<std::pair<u32, std::string>> expected = {
      {0x4E00000Cu, "Tried to destroy navmeshes in tile of invalid tile set"},
      {0x4E00000Bu, "Tried to destroy navmeshes of an invalid tile set (tile set ID:9)."},
      {0x4E000005u, "Tried to destroy a navmesh tile set with an invalid ID."}};
  EXPECT_EQ(g_Log, expected);
}

TEST_F(TileSets, AKnownSetKeepsItsGridAndInvalidGridsMakeNone) {
  NavMeshTileSet* set = manager->GetOrCreateTileSet(9, kGrid);
  ASSERT_NE(set, nullptr);
  // The grid passed for a known id is ignored, so callers cannot resize a set by asking for it
  // again.
  EXPECT_EQ(manager->GetOrCreateTileSet(9, TileGrid{2, 2, {}, 1.0f}), set);
  EXPECT_EQ(set->GetGrid().columns, 4u);
  // Zero columns, a NaN tile size and too many tiles are each refused, and id 10 stays unused.
  EXPECT_EQ(manager->GetOrCreateTileSet(10, TileGrid{0, 2, {}, 1.0f}), nullptr);
  EXPECT_EQ(manager->GetOrCreateTileSet(10, TileGrid{2, 2, {}, NAN}), nullptr);
  // 2048 * 1024 is 2,097,152, twice the limit of 1,048,576.
  EXPECT_EQ(manager->GetOrCreateTileSet(10, TileGrid{2048, 1024, {}, 1.0f}), nullptr) << "over 2^20 tiles";
  EXPECT_TRUE(manager->HasTileSets());
  // The manager's box query runs over every set.
  ASSERT_NE(manager->GetOrCreateTileSet(11, TileGrid{1, 1, {0, 0, 0, 0}, 100.0f}), nullptr);
  Array<TileCoordinates> out;
  manager->CollectTilesInBox(out, Box(11, 21, 12, 22));
  // The box lies within tile (0, 0) of set 9 and within the single tile of set 11, so each set
  // contributes one entry.
  EXPECT_EQ(out.Count(), 2u);
  // Clearing the manager drops the sets along with the meshes, even sets that never held one.
  manager->Clear();
  EXPECT_FALSE(manager->HasTileSets());
}

TEST_F(TileSets, ATileIndexBeyondAKnownSetsTilesLeavesTheMeshOut) {
  ASSERT_NE(manager->GetOrCreateTileSet(9, TileGrid{2, 2, {10, 20, 0, 0}, 8.0f}), nullptr);
  NavMesh* mesh = Add(1, 3, 2);  // tile 11 of a 4 x 3 grid; the known set has 4 tiles
  // The mesh is registered but joins no tile, because index 11 is beyond the 4 tiles of the set.
  EXPECT_EQ(manager->GetTileSet(9)->GetMeshCount(), 0u);
  // The mesh still carries set id 9, so destroying it with the flag removes the empty set as
  // usual.
  EXPECT_TRUE(manager->DestroyNavMesh(mesh->GetId(), true));
  EXPECT_EQ(manager->GetTileSet(9), nullptr);
}

TEST_F(TileSets, TheWorldsQueriesFindTileSetMeshesThroughTheirCells) {
  Add(1, 1, 1, 0)->SetSurfaceType(1);  // layer 0, x 18-26, y 28-36
  Add(2, 3, 2, 0)->SetSurfaceType(1);  // x 34-42, y 36-44
  Array<NavMesh*> found;
  // The position gives column (24 - 10) / 8 = 1.75 and row (29 - 20) / 8 = 1.125, so tile (1, 1),
  // and it lies over that tile's triangle.
  const NavLocation down({24, 29, 1, 0}, {0, 0, -1, 0}, 2.0f, 0.5f);
  ASSERT_TRUE(manager->CollectNavMeshesAt(down, found));
  ASSERT_EQ(found.Count(), 1u);
  EXPECT_EQ(found[0]->GetId(), 1u);
  LocateResult result;
  EXPECT_TRUE(manager->FindNearestTriangle(down, &result, false));
  EXPECT_EQ(result.triangle, MakeTriangleId(manager->GetNavMeshIndex(1), 0));
  // A slanted probe takes the oriented-box test; one beside every tile finds nothing.
  EXPECT_TRUE(manager->CollectNavMeshesAt(NavLocation({24, 29, 1, 0}, {0, 0.01f, -1, 0}, 2.0f, 0.5f), found));
  EXPECT_FALSE(manager->CollectNavMeshesAt(NavLocation({60, 60, 1, 0}, {0, 0, -1, 0}, 2.0f, 0.5f), found));
  // The cell ranges are held to the grid: the largest radius ends, with both meshes.
  EXPECT_TRUE(manager->CollectNavMeshesAt(NavLocation({24, 29, 1, 0}, {0, 0, -1, 0}, 2.0f, FLT_MAX), found));
  EXPECT_EQ(found.Count(), 2u);
  QueryVolume volume;
  // The box starts at x 30, past mesh 1, which ends at 26, and overlaps mesh 2 in x 34 to 40 and y
  // 36 to 40.
  volume.bounds.minimum = {30, 30, -1, 0};
  volume.bounds.maximum = {40, 40, 1, 0};
  volume.bounds.valid = true;
  ASSERT_TRUE(manager->CollectNavMeshesInVolume(volume, found));
  // The array held two meshes before the call, so a count of 1 shows that this query replaces the
  // contents instead of appending.
  ASSERT_EQ(found.Count(), 1u);
  EXPECT_EQ(found[0]->GetId(), 2u);
}

TEST_F(TileSets, LoadingAMeshMakesItsTileSetAndSavingWritesTheSetsGrid) {
  NavMeshBuilder builder;
  builder.AddVertex({18, 28, 0, 0});
  builder.AddVertex({26, 28, 0, 0});
  builder.AddVertex({26, 36, 0, 0});
  builder.AddTriangle(0, 1, 2);
  NavMesh* mesh = builder.Build(5);
  mesh->SetSurfaceType(1);
  mesh->SetTileSetId(9);
  // The mesh carries the grid itself here, because the test has not asked the manager for a set 9.
  mesh->SetTileGrid(kGrid);
  mesh->SetTileCell(5);
  ASSERT_TRUE(manager->RegisterNavMesh(mesh, true));
  MemoryBinarySerializer out(64, false, 4);
  ASSERT_TRUE(manager->SaveNavMesh(out, mesh->GetIndex(), false));
  // Only the bytes up to the write offset are taken, since the buffer may be larger. Both loads
  // below read this copy.
  std::vector<u8> bytes(out.GetBuffer(), out.GetBuffer() + out.GetOffset());
  // Removes mesh 5 and any set, so whatever exists after the load must have come from the bytes.
  manager->Clear();

  MemoryBinarySerializer in(bytes.data(), static_cast<u32>(bytes.size()), Keel::Serializer::MODE_INPUT, false, 4);
  ASSERT_EQ(manager->CreateNavMesh(in, true, true, false, false), 5u);
  NavMeshTileSet* set = manager->GetTileSet(9);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->GetGrid().columns, 4u);
  EXPECT_EQ(set->GetGrid().tileSize, 8.0f);
  EXPECT_EQ(set->GetMeshCount(), 1u);
  // Cell 5 with four columns is column 1, row 1.
  ASSERT_EQ(set->GetTile(1, 1)->Count(), 1u);
  EXPECT_EQ(manager->GetNavMeshById(5)->GetTileCell(), 5);

  // A loaded mesh naming a known set keeps that set's grid, and saving writes it.
  manager->Clear();
  // The set is made first this time, with six columns, so it disagrees with the four stored in the
  // bytes.
  ASSERT_NE(manager->GetOrCreateTileSet(9, TileGrid{6, 6, {10, 20, 0, 0}, 8.0f}), nullptr);
  MemoryBinarySerializer again(bytes.data(), static_cast<u32>(bytes.size()), Keel::Serializer::MODE_INPUT, false, 4);
  ASSERT_EQ(manager->CreateNavMesh(again, true, true, false, false), 5u);
  EXPECT_EQ(manager->GetTileSet(9)->GetGrid().columns, 6u);
  // Its tile is read in the set's grid: cell 5 of six columns.
  s32 column = -1, row = -1;
  EXPECT_TRUE(manager->GetNavMeshById(5)->GetTileCoordinates(&column, &row));
  // The stored cell number is unchanged but now divides by 6: column 5 % 6 = 5, row 5 / 6 = 0.
  // With four columns it was (1, 1).
  EXPECT_EQ(std::make_pair(column, row), std::make_pair(5, 0));
  MemoryBinarySerializer rewritten(64, false, 4);
  ASSERT_TRUE(manager->SaveNavMesh(rewritten, manager->GetNavMeshIndex(5), false));
  // After the version word, id and area-type size, the stitched count and the tile-set id
  // comes the grid's column count.
  u32 columns = 0;
  // The offset is 4 + 8 + 4 + 4 + 4 = 24 bytes. The value is copied out with memcpy because the
  // buffer is raw bytes.
  std::memcpy(&columns, rewritten.GetBuffer() + 4 + 8 + 4 + 4 + 4, 4);
  // Six rather than the four read from the bytes, so a load and save under a known set changes the
  // stored grid.
  EXPECT_EQ(columns, 6u);
}

}  // namespace navmeshtilesettest
