// The pack tool's navigation step: a navigation source becomes a mesh list the navigation
// library reads back; the sample's mesh covers its ground and walkway less the holes.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tools/pack/navsource.h"
#include "tovar/archive/binaryserializer.h"
#include "tovar/navmesh.h"
#include "tovar/navmeshmanager.h"
#include "tovar/navmeshmultistate.h"
#include "tovar/navmeshtileset.h"
#include "tovar/pathfinder.h"
#include "tovar/tovar.h"

namespace {

using Tovar::NavMesh;
using Tovar::Vector4;

// The hexadecimal number that the sources and objects refer to stands only in the file's name
// here; the key field is not set. A lookup such as "ground 0x00000010" therefore has to match a
// name like 0x00000010_ground.wtx, and renaming an entry breaks the references to it.
pack::PackFile Text(const std::string& name, const std::string& text) {
  pack::PackFile file;
  file.name = name;
  file.data.assign(text.begin(), text.end());
  return file;
}

// A ground square (0, 0) to (10, 10) at z 2, a world of two objects with collision maps, one
// with a father, and one without a collision map.
std::vector<pack::PackFile> SmallPack() {
  // The ground is a fan of four counterclockwise triangles around the vertex (5, 5), each of area
  // 25. The L shape has area 3 inside a 2 x 2 bounding square, so it can serve as a ground that is
  // no rectangle; only the error cases use it. The world lists all three objects, but just the
  // first should cut a hole, so each of the other two tests one reason to leave the ground whole.
  return {Text("0x00000010_ground.wtx",
               "physicsmesh\nvertex 0 0 2\nvertex 10 0 2\nvertex 10 10 2\nvertex 0 10 2\nvertex 5 5 2\n"
               "triangle 0 1 4\ntriangle 1 2 4\ntriangle 2 3 4\ntriangle 3 0 4\n"),
          Text("0x00000011_lshape.wtx",
               "physicsmesh\nvertex 0 0 0\nvertex 2 0 0\nvertex 2 1 0\nvertex 1 1 0\nvertex 1 2 0\nvertex 0 2 0\n"
               "triangle 0 1 2\ntriangle 0 2 3\ntriangle 0 3 4\ntriangle 0 4 5\n"),
          Text("0x00000020_world.wtx", "world\nversion 3\nobject 0x00000030\nobject 0x00000031\nobject 0x00000032\n"),
          Text("0x00000030_a.wtx", "object\nposition 3 3 0\nmodifier 0x00000040 20\n"),
          Text("0x00000031_b.wtx", "object\nposition 7 7 0\nmodifier 0x00000040 20\nfather 0x00000030\n"),
          Text("0x00000032_c.wtx", "object\nposition 7 3 0\nmodifier 0x00000040 3\n")};
}

// Every test needs the library running, because the tool's build step and the loads both work with
// the global navigation mesh manager. A fresh start per test also keeps ids such as 0x50 and 0x100
// from meeting registrations of an earlier test.
struct NavSource : ::testing::Test {
  void SetUp() override {
    Tovar::Initialize(0, 0, 0, nullptr, 0, 0);
    const Vector4 centre;
    Tovar::GetNavMeshManager()->Init(&centre, 1500.0f);
  }
  // Takes down in the reverse order of SetUp: the manager is emptied while the library still runs.
  // Meshes held by a unique_ptr in a test body are already destroyed by then, since the body's
  // locals end before TearDown is called.
  void TearDown() override {
    Tovar::GetNavMeshManager()->Clear();
    Tovar::Shutdown();
  }
};

// The mesh's walkable area, and whether every triangle's neighbour names it back across the
// same edge.
f64 Area(NavMesh& mesh) {
  f64 area = 0.0;
  for (u16 t = 0; t < mesh.GetTriangleCount(); ++t) {
    Vector4 c[3];
    mesh.GetTriangleCorners(t, c, true);
    // Half the cross product of two edges, seen from above, is the signed area: (0, 0), (10, 0),
    // (5, 5) gives 0.5 * (10 * 5 - 5 * 0) = 25. A clockwise triangle would subtract, so an exact
    // total also depends on the winding. Heights play no part.
    area += 0.5 * ((c[1].x - c[0].x) * (c[2].y - c[0].y) - (c[2].x - c[0].x) * (c[1].y - c[0].y));
  }
  return area;
}

// Checks links within one mesh only: the triangle index is taken out of the neighbour id and the
// mesh it names is not compared. Use it on meshes that are not stitched to others.
bool NeighboursSymmetric(NavMesh& mesh) {
  for (u16 t = 0; t < mesh.GetTriangleCount(); ++t)
    for (u32 k = 0; k < 3; ++k) {
      const Tovar::NavTriangleId n = mesh.GetTriangle(t)->neighbours[k];
      if (n == Tovar::kNoTriangle) continue;
      const Tovar::NavTriangle* other = mesh.GetTriangle(Tovar::TriangleIndexOf(n));
      u32 back = 0;
      // Counts how many edges of the neighbour lead back to t. Zero means a one-way link, and two
      // or more mean that the same triangle is named across several edges; both fail.
      for (u32 j = 0; j < 3; ++j) back += Tovar::TriangleIndexOf(other->neighbours[j]) == t;
      if (back != 1) return false;
    }
  return true;
}

// Tells whether a point lies on the mesh seen from above, by trying every triangle; the height is
// ignored.
bool Holds(NavMesh& mesh, f32 x, f32 y) {
  for (u16 t = 0; t < mesh.GetTriangleCount(); ++t) {
    Vector4 c[3];
    mesh.GetTriangleCorners(t, c, true);
    bool inside = true;
    for (u32 k = 0; k < 3; ++k) {
      const Vector4& a = c[k];
      const Vector4& b = c[(k + 1) % 3];
      // For counterclockwise corners, a point is inside when it is on the left of all three edges.
      // With the edge (0, 0) to (10, 0) and the point (5, 2), the value is 10 * 2 - 0 * 5 = 20, so
      // it is on the inner side. Zero counts as inside, so a point on an edge shared by two
      // triangles is not lost between them.
      inside = inside && (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x) >= 0.0f;
    }
    if (inside) return true;
  }
  return false;
}

TEST_F(NavSource, AGroundWithAHoleAndAFloorBecomesAMeshListTheLibraryReads) {
  const std::string source =
      "id 0x123456789A\nground 0x00000010\nfloor 10 4 14 6\nworld 0x00000020\nfootprint 1\nagent 0.5 2 0.25\narea 3\n";
  std::string error;
  std::unique_ptr<NavMesh> mesh(pack::BuildNavSourceMesh(source, "n.ntx", 0x50, SmallPack(), &error));
  ASSERT_NE(mesh, nullptr) << error;
  EXPECT_EQ(mesh->GetId(), 0x123456789Aull);
  // Only the object without a father cuts its 3 x 3 hole around (3, 3).
  EXPECT_NEAR(Area(*mesh), 100.0 + 8.0 - 9.0, 1e-3);
  EXPECT_FALSE(Holds(*mesh, 3.0f, 3.0f));
  // The object with a father stands at (7, 7), and the ground under it has to stay.
  EXPECT_TRUE(Holds(*mesh, 7.0f, 7.0f));
  EXPECT_TRUE(Holds(*mesh, 13.0f, 5.0f));
  EXPECT_TRUE(NeighboursSymmetric(*mesh));
  for (u16 t = 0; t < mesh->GetTriangleCount(); ++t) {
    EXPECT_EQ(mesh->GetTriangle(t)->area, 3);
    Vector4 c[3];
    mesh->GetTriangleCorners(t, c, true);
    // The floor statement gives no height, so this also shows that the walkway takes the ground's
    // z of 2.
    for (const Vector4& v : c) EXPECT_EQ(v.z, 2.0f);
  }
  // Kept for comparison with the mesh that is read back below, which comes from a second build of
  // the same source.
  const u32 triangles = mesh->GetTriangleCount(), vertices = mesh->GetVertexCount();

  std::vector<pack::PackFile> out;
  ASSERT_TRUE(pack::CompileNavSource(source, "n.ntx", 0x50, SmallPack(), out, &error)) << error;
  ASSERT_EQ(out.size(), 1u);
  // The output takes the source's name with the extension changed, and the key passed in rather
  // than the id the source gives.
  EXPECT_EQ(out[0].name, "n.nav");
  EXPECT_EQ(out[0].key, 0x50u);
  std::vector<u8>& bytes = out[0].data;
  // This has to stop the test on failure, because the next check reads eight bytes from the start.
  ASSERT_GT(bytes.size(), 8u);
  // The first byte follows the number of meshes, 1 here and 4 for the tiled list further down. The
  // first four bytes stand before the mesh data, which is why the archive below starts at offset
  // 4.
  EXPECT_EQ(std::vector<u8>(bytes.begin(), bytes.begin() + 8), (std::vector<u8>{1, 0, 3, 0, 137, 0, 0, 0}));
  // The tool's own registration is gone: the mesh list loads with 4-byte bools.
  Tovar::NavMeshManager* manager = Tovar::GetNavMeshManager();
  // The mesh from the first build is still alive at this point, so a count of zero shows that
  // building does not leave it registered, and the id is free for the load.
  EXPECT_EQ(manager->GetNavMeshCount(), 0);
  Tovar::MemoryBinarySerializer archive(bytes.data() + 4, static_cast<u32>(bytes.size() - 4),
                                        Keel::Serializer::MODE_INPUT, false, 4);
  ASSERT_EQ(manager->CreateNavMesh(archive, true, true, false, false), 0x123456789Aull);
  // The load has to consume the data to the last byte; a difference means that writer and reader
  // disagree on the layout even if the mesh looks right.
  EXPECT_EQ(archive.GetOffset(), bytes.size() - 4);
  NavMesh* loaded = manager->GetNavMeshById(0x123456789Aull);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->GetTriangleCount(), triangles);
  EXPECT_EQ(loaded->GetVertexCount(), vertices);
  EXPECT_TRUE(NeighboursSymmetric(*loaded));
  EXPECT_NEAR(Area(*loaded), 99.0, 1e-3);
  // A probe down onto the walkway finds it; one into the hole finds nothing.
  Tovar::LocateResult found;
  // Both probes start at z 2.5, half a unit above the mesh, and point straight down, so they
  // differ only in what lies below.
  EXPECT_TRUE(loaded->FindTriangle(Tovar::NavLocation({13, 5, 2.5f, 0}, {0, 0, -1, 0}, 2.0f, 1.0f), &found, false));
  EXPECT_FALSE(loaded->FindTriangle(Tovar::NavLocation({3, 3, 2.5f, 0}, {0, 0, -1, 0}, 2.0f, 1.0f), &found, false));
}

// A hole given by the source is cut out of every mesh it meets: the ground and a second mesh
// beside it, which a hole across their common side cuts both.
TEST_F(NavSource, AHoleOfTheSourceIsCutOutOfEveryMesh) {
  // The hole lines follow the further mesh, yet they cut the ground as well: holes belong to the
  // whole list, not to the mesh given last. No id is given, so the ground takes the key 0x50 as
  // its id.
  const std::string source = "ground 0x00000010\nmesh 0x51 10 0 20 10\nhole 9 4 11 6\nhole 2 2 3 3\n";
  std::string error;
  std::unique_ptr<NavMesh> ground(pack::BuildNavSourceMesh(source, "n.ntx", 0x50, SmallPack(), &error));
  ASSERT_NE(ground, nullptr) << error;
  // The hole from (9, 4) to (11, 6) straddles x = 10, so the ground loses only its western half, 1
  // * 2 = 2. The hole from (2, 2) to (3, 3) takes 1 more, leaving 97.
  EXPECT_NEAR(Area(*ground), 100.0 - 2.0 - 1.0, 1e-3);
  EXPECT_FALSE(Holds(*ground, 9.5f, 5.0f));
  EXPECT_FALSE(Holds(*ground, 2.5f, 2.5f));
  // Just south of the hole at the same x, so the cut must not run on to the ground's border.
  EXPECT_TRUE(Holds(*ground, 9.5f, 3.5f));
  EXPECT_TRUE(NeighboursSymmetric(*ground));
  std::vector<pack::PackFile> out;
  ASSERT_TRUE(pack::CompileNavSource(source, "n.ntx", 0x50, SmallPack(), out, &error)) << error;
  ASSERT_EQ(out.size(), 1u);
  std::vector<u8>& bytes = out[0].data;
  Tovar::NavMeshManager* manager = Tovar::GetNavMeshManager();
  Tovar::MemoryBinarySerializer archive(bytes.data() + 4, static_cast<u32>(bytes.size() - 4),
                                        Keel::Serializer::MODE_INPUT, false, 4);
  // The meshes lie one after the other in the archive, and each call goes on where the last one
  // ended. The ground has to be read first to reach mesh 0x51.
  manager->CreateNavMesh(archive, true, true, false, false);
  manager->CreateNavMesh(archive, true, true, false, false);
  NavMesh* second = manager->GetNavMeshById(0x51);
  ASSERT_NE(second, nullptr);
  // Only the eastern half of the shared hole falls here, so 98 remains; the small hole lies wholly
  // in the ground.
  EXPECT_NEAR(Area(*second), 100.0 - 2.0, 1e-3);
  EXPECT_FALSE(Holds(*second, 10.5f, 5.0f));
  EXPECT_TRUE(Holds(*second, 15.0f, 5.0f));
}

// A list of four meshes: the ground and a second square east of it in tile set 5 (tiles
// (0, 0) and (1, 0) of size 10), both with border edges; a door north of the ground in two
// stages of multistate 3 (open: 2 x 2, shut: 2 x 1); and a navlink from the ground to the
// second square. Read back as a load reads it, the tile set holds both squares, stitched and
// linked along x = 10 so that a path crosses from one to the other, the door's first stage
// is the active one and switches, and the link is registered.
constexpr const char* kTiledSource =
    "id 0x100\nground 0x00000010\nborders\ntileset 5 2 1 0 0 10\n"
    "mesh 0x101 10 0 20 10\nborders\ntileset 5 2 1 0 0 10\narea 7\n"
    "mesh 0x102 4 10 6 12\nmultistate 3 0 2\n"
    "mesh 0x103 4 10 6 11\nmultistate 3 1 2\n"
    "navlink 9 2 2 2 15 5 2\n";

// In the source, lines such as borders, tileset, area and multistate describe the mesh opened
// last, so area 7 goes to 0x101 and not to the ground.
TEST_F(NavSource, TileSetsMultistatesAndNavlinksReadBackAsALoadReadsThem) {
  std::string error;
  std::vector<pack::PackFile> out;
  ASSERT_TRUE(pack::CompileNavSource(kTiledSource, "t.ntx", 0x60, SmallPack(), out, &error)) << error;
  ASSERT_EQ(out.size(), 1u);
  std::vector<u8>& bytes = out[0].data;
  ASSERT_GT(bytes.size(), 4u);
  EXPECT_EQ(std::vector<u8>(bytes.begin(), bytes.begin() + 4), (std::vector<u8>{4, 0, 3, 0}));
  Tovar::NavMeshManager* manager = Tovar::GetNavMeshManager();
  // These three checks come before the load so that whatever the manager holds afterwards can only
  // come from the archive.
  ASSERT_EQ(manager->GetNavMeshCount(), 0) << "the tool's registrations are gone";
  ASSERT_EQ(manager->GetTileSet(5), nullptr);
  ASSERT_FALSE(manager->HasMultiState(3));

  Tovar::MemoryBinarySerializer archive(bytes.data() + 4, static_cast<u32>(bytes.size() - 4),
                                        Keel::Serializer::MODE_INPUT, false, 4);
  // The ids are expected in the order of the source, since the archive is read in sequence.
  for (const u64 id : {0x100ull, 0x101ull, 0x102ull, 0x103ull})
    ASSERT_EQ(manager->CreateNavMesh(archive, true, true, true, false), id);
  // The four loads use up the archive, so the navlink is read along with the meshes and needs no
  // call of its own.
  EXPECT_EQ(archive.GetOffset(), bytes.size() - 4);

  const Tovar::NavMeshTileSet* set = manager->GetTileSet(5);
  ASSERT_NE(set, nullptr);
  // The ground and the east square only; the door's two stages name no tile set.
  EXPECT_EQ(set->GetMeshCount(), 2u);
  NavMesh* ground = manager->GetNavMeshById(0x100);
  NavMesh* east = manager->GetNavMeshById(0x101);
  ASSERT_TRUE(ground && east);
  EXPECT_TRUE(ground->HasExternalEdges());
  EXPECT_EQ(east->GetTriangle(0)->area, 7);
  // Edges of the ground whose neighbour lies in the east square.
  u32 across = 0;
  for (u16 t = 0; t < ground->GetTriangleCount(); ++t)
    for (u32 k = 0; k < 3; ++k) {
      // Reset for each edge to values that stand for no neighbour, so an edge without one cannot
      // be counted by a result left from the edge before.
      u16 mesh = Tovar::kNoMeshIndex, triangle = 0xFFFF;
      ground->GetNeighbour(t, k, &mesh, &triangle);
      across += mesh == east->GetIndex() ? 1u : 0u;
    }
  EXPECT_GT(across, 0u);
  Tovar::PathRequest request;
  // Start and end lie half a unit above the meshes, at x = 1 and x = 19. The only way between them
  // is across the border at x = 10, so a path exists only if the two squares are linked.
  request.start.position = {1.0f, 5.0f, 2.5f, 0.0f};
  request.end.position = {19.0f, 5.0f, 2.5f, 0.0f};
  Tovar::Path path;
  EXPECT_EQ(Tovar::GetPathfinder()->ComputePath(request, &path, nullptr), u32(Tovar::kPathFound));
  // A found path is not enough: the last triangle of the corridor must belong to the east square.
  EXPECT_EQ(Tovar::MeshIndexOf(path.corridor[path.corridor.Count() - 1].triangle), east->GetIndex());
  path.Clear();

  // Starts at a value that is no stage of this door, so that reading 0 below proves the call wrote
  // it.
  u16 stage = 0xFFFF;
  ASSERT_TRUE(manager->GetMultiStateCurrentStage(3, &stage));
  EXPECT_EQ(stage, 0u);
  EXPECT_TRUE(manager->GetNavMeshById(0x102)->IsActive());
  EXPECT_FALSE(manager->GetNavMeshById(0x103)->IsActive());
  // The multistate's id and then the stage, counted from 0, so this picks mesh 0x103. Switching
  // must turn the old stage's mesh off as well as the new one on.
  const Tovar::MultiStateStage shut{3, 1};
  ASSERT_TRUE(manager->SetMultiStateCurrentStage(&shut));
  EXPECT_FALSE(manager->GetNavMeshById(0x102)->IsActive());
  EXPECT_TRUE(manager->GetNavMeshById(0x103)->IsActive());

  // 9 is the client id given by the navlink line. Its ends, (2, 2) and (15, 5), lie on the ground
  // and on the east square, which the two checks below confirm by mesh index.
  const Tovar::NavLink* link = manager->GetFirstNavLinkOfClient(0, 9);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(Tovar::MeshIndexOf(link->source.triangle), ground->GetIndex());
  EXPECT_EQ(Tovar::MeshIndexOf(link->destination.triangle), east->GetIndex());
}

TEST_F(NavSource, ErrorsNameTheLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"area 1\n", "n.ntx:1: no ground is given"},
      {"ground 0x00000099\n", "n.ntx:1: the pack holds no physicsmesh description under the ground's key 0x00000099"},
      {"ground 0x00000020\n", "n.ntx:1: the pack holds no physicsmesh description under the ground's key 0x00000020"},
      {"\nground 0x00000011\n", "n.ntx:2: 0x00000011_lshape.wtx's footprint is not an axis-aligned rectangle"},
      {"ground 0x00000010\nground 0x00000010\n", "n.ntx:2: the ground is given once"},
      {"ground 0x00000010\nfloor 4 4 2 6\n", "n.ntx:2: a floor's first corner is below its second"},
      {"ground 0x00000010\nfloor 4 4 nan 6\n", "n.ntx:2: a floor is four numbers"},
      {"ground 0x00000010\nworld 0x00000077\n", "n.ntx:2: the pack holds no description under the world's key 0x00000077"},
      {"ground 0x00000010\nworld 0x00000020\n",
       "n.ntx:2: the world's objects cut holes: the footprint and the agent radius make no square"},
      {"ground 0x00000010\nhole 4 4 5\n", "n.ntx:2: unknown or malformed statement for a navigation mesh: hole"},
      {"ground 0x00000010\nhole 4 4 5 inf\n", "n.ntx:2: a hole is four numbers"},
      {"\nground 0x00000010\nhole 4 4 5 3\n", "n.ntx:3: a hole's first corner is below its second"},
      {"ground 0x00000010\nagent 1 2\n", "n.ntx:2: unknown or malformed statement for a navigation mesh: agent"},
      {"ground 0x00000010\narea 256\n", "n.ntx:2: the area is a byte"},
      {"id 0xFFFFFFFFFFFFFFFF\n", "n.ntx:1: the id is a number below 2^64 - 1"},
      {"mesh 2 0 0 1 1\n", "n.ntx:1: the ground comes before the further meshes"},
      {"ground 0x00000010\nmesh 2 0 0 1\n", "n.ntx:2: unknown or malformed statement for a navigation mesh: mesh"},
      {"ground 0x00000010\nmesh 2 5 0 1 1\n", "n.ntx:2: a mesh's first corner is below its second"},
      {"ground 0x00000010\nmesh 0x50 10 0 11 1\n", "n.ntx:2: the mesh id 0x50 is given twice"},
      {"ground 0x00000010\nmesh 2 10 0 11 1\nfloor 1 1 2 2\n",
       "n.ntx:3: floors belong to the ground, before the further meshes"},
      {"ground 0x00000010\ntileset 5 0 1 0 0 10\n",
       "n.ntx:2: the tile set's grid has no tiles or a tile size that is not positive"},
      {"ground 0x00000010\ntileset 5 2 1 0 0\n",
       "n.ntx:2: unknown or malformed statement for a navigation mesh: tileset"},
      {"ground 0x00000010\ntileset 5 2 1 0 0 10\nmesh 2 10 0 20 10\ntileset 5 2 2 0 0 10\n",
       "n.ntx:4: tile set 5 is given with another grid before"},
      {"ground 0x00000010\ntileset 5 2 1 0 0 8\n", "n.ntx:1: the mesh does not lie within one tile of its tile set"},
      {"ground 0x00000010\nmesh 2 10 0 20 10\ntileset 5 1 1 0 0 10\n",
       "n.ntx:2: the mesh does not lie within one tile of its tile set"},
      {"ground 0x00000010\nmultistate 3 2 2\n",
       "n.ntx:2: a multistate is an id (1-65535), the mesh's stage and the stage count (2 or more)"},
      {"ground 0x00000010\nmultistate 3 0 2\nmesh 2 4 10 6 12\nmultistate 3 1 3\n",
       "n.ntx:4: multistate 3 is given with another stage count before"},
      {"ground 0x00000010\nmesh 2 4 10 6 12\nmultistate 3 1 2\n", "n.ntx: stage 0 of multistate 3 has no mesh"},
      {"ground 0x00000010\nnavlink 0 1 1 2 3 3 2\n", "n.ntx:2: a navlink's client id is not 0"},
      {"ground 0x00000010\nnavlink 4 1 1 2 3 3\n",
       "n.ntx:2: unknown or malformed statement for a navigation mesh: navlink"},
      {"ground 0x00000010\nnavlink 4 1 1 2 30 30 2\n",
       "n.ntx:2: the navlink's ends do not both lie on the list's meshes"},
  };
  for (const auto& [source, message] : cases) {
    // Fresh for each case, so a message or output left by one source cannot make the next one
    // pass. A failed compile has to leave the output list empty.
    std::string error;
    std::vector<pack::PackFile> out;
    EXPECT_FALSE(pack::CompileNavSource(source, "n.ntx", 0x50, SmallPack(), out, &error)) << source;
    EXPECT_EQ(error, message) << source;
    EXPECT_TRUE(out.empty());
  }
}

#ifdef QEX_SAMPLE_SOURCE
// The sample's mesh: the ground (-5, -20) to (35, 20) and the walkway (-22, -22) to
// (-5, -18), less the holes of the father (0, 0), the listed object (4, 0) and the last one
// (13, 0), each 3 x 3.
TEST_F(NavSource, TheSampleMeshCoversTheGroundAndWalkwayLessTheHoles) {
  const std::string folder = std::string(QEX_SAMPLE_SOURCE) + "/Gen_Common";
  std::vector<pack::PackFile> files;
  std::string error;
  ASSERT_TRUE(pack::CollectFolder(folder, files, &error)) << error;
  // Points into the list of files, which must not grow or be reordered while the pointer is in
  // use.
  const pack::PackFile* source = nullptr;
  for (const pack::PackFile& file : files)
    if (file.name == "0x00300130_navground.ntx") source = &file;
  ASSERT_NE(source, nullptr);
  std::unique_ptr<NavMesh> mesh(pack::BuildNavSourceMesh(std::string(source->data.begin(), source->data.end()),
                                                         source->name, 0x00300130, files, &error));
  ASSERT_NE(mesh, nullptr) << error;
  // The ground is 40 * 40 = 1600, the walkway 17 * 4 = 68, and the three separate holes take 3 * 9
  // = 27, which leaves 1641.
  EXPECT_NEAR(Area(*mesh), 1600.0 + 68.0 - 27.0, 1e-2);
  EXPECT_TRUE(NeighboursSymmetric(*mesh));
  // The ground starts at x = -5, so only the walkway can hold this point.
  EXPECT_TRUE(Holds(*mesh, -20.0f, -20.0f));
  const f32 holes[3][2] = {{0, 0}, {4, 0}, {13, 0}};
  for (u16 t = 0; t < mesh->GetTriangleCount(); ++t) {
    Vector4 c[3];
    mesh->GetTriangleCorners(t, c, true);
    const f32 x = (c[0].x + c[1].x + c[2].x) / 3.0f, y = (c[0].y + c[1].y + c[2].y) / 3.0f;
    // A triangle's centroid lies inside it, so one within 1.5 of a hole's centre on both axes
    // would mean that the mesh covers part of that 3 x 3 hole. This finds small triangles off the
    // centre, which the check of the centres after the loop would miss.
    for (const auto& h : holes) EXPECT_FALSE(std::fabs(x - h[0]) < 1.5f && std::fabs(y - h[1]) < 1.5f) << t;
    EXPECT_EQ(c[0].z, -1.0f);
  }
  for (const auto& h : holes) EXPECT_FALSE(Holds(*mesh, h[0], h[1]));
}
#endif

}  // namespace
