/*
 * Checks that a navmesh written as bytes comes back whole in a freshly started library, and that
 * unusable bytes are refused without registering anything. A sample mesh is built, registered and
 * saved, the library is restarted, and the bytes are loaded through the manager and compared with
 * what went in. Layouts of older versions are written by hand, value by value, because a save
 * produces the current one. The tests share the manager pointer and the global log: a registered
 * ID is refused a second time, so a restart separates save and load, and the log is cleared before
 * its lines are counted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "tovar/archive/binaryserializer.h"
#include "tovar/dynamic/navmeshdynamichandler.h"
#include "tovar/mesh/triangleactormap.h"
#include "tovar/navmesh.h"
#include "tovar/navmeshbuilder.h"
#include "tovar/navmeshmanager.h"
#include "tovar/tovar.h"

namespace navmesharchivetest {

using namespace Tovar;

std::vector<std::pair<u32, std::string>> g_Log;

// The ID needs more than 32 bits, so a load that kept just the low word would return a different
// one.
constexpr u64 kMeshId = 0x1234567890ull;
constexpr u64 kOtherId = 0x77ull;

struct Archive : ::testing::Test {
  void SetUp() override {
    g_Log.clear();
    // The callback goes in before Restart, so lines logged while the library starts are recorded
    // too.
    SetLogCallback([](u32 code, const char* text) { g_Log.emplace_back(code, text); });
    Restart();
  }
  void TearDown() override {
    manager->Clear();
    Shutdown();
    SetLogCallback(nullptr);
  }
  // A fresh library, as another program reading the bytes would have.
  void Restart() {
    // On the call from SetUp there is no manager yet and nothing to shut down. After a later call,
    // mesh pointers and indices taken earlier belong to the old library and have to be fetched
    // again.
    if (manager) {
      manager->Clear();
      Shutdown();
    }
    Initialize(0, 0, 0, nullptr, 0, 0);
    manager = GetNavMeshManager();
    const Vector4 centre;
    manager->Init(&centre, 1500.0f);
  }

  // Two triangles of a square and a third, freed one; one edge of the first leads into the
  // mesh kOtherId, which is not loaded.
  NavMesh* Sample(u64 id) {
    NavMeshBuilder builder;
    builder.AddVertex({0, 0, 0, 0});
    builder.AddVertex({4, 0, 0, 0});
    builder.AddVertex({4, 4, 0, 0});
    builder.AddVertex({0, 4, 0, 0});
    builder.AddTriangle(0, 1, 2, 1);
    builder.AddTriangle(0, 2, 3, 2);
    builder.AddTriangle(0, 1, 3, 4);
    NavMesh* mesh = builder.Build(id);
    EXPECT_NE(mesh, nullptr);
    // Edge 0 of triangle 0 gets triangle 5 of kOtherId as its neighbour. Reserving gives that ID
    // an index without a mesh, which is enough to form the neighbour word.
    mesh->SetNeighbour(0, 0, manager->ReserveNavMeshIndex(kOtherId), 5);
    // Puts index 2 on the free list and sets no flag here; after a load the first test expects
    // both the list entry and kFree on triangle 2.
    mesh->GetDynamicHandler()->GetFreeTriangles().PushBack(2);
    Array<u32> actors;
    actors.PushBack(9);
    actors.PushBack(11);
    mesh->GetTriangleActors()->Assign(1, actors);
    Matrix44 m = Matrix44::Identity();
    m.rows[3] = {1, 2, 3, 1};
    mesh->SetLocalTransform(m);
    mesh->SetUserValue(0xABCD);
    mesh->SetSurfaceType(3);
    mesh->SetLayer(6);
    mesh->SetAgent(0.5f, 1.8f, 0.25f);
    mesh->SetBuildValues(2.5f, true, true);
    mesh->SetRefinement(false);
    mesh->SetTileSetId(4);
    mesh->SetTileGrid({4, 3, {10, 20, 0, 0}, 8.0f});
    mesh->SetTileCell(7);
    mesh->GetStitchedMeshIds().PushBack(0x99);
    BorderEdge edge;
    edge.startVertex = 1;
    edge.endVertex = 2;
    edge.triangle = MakeTriangleId(kNoMeshIndex, 0);
    edge.edge = 1;
    edge.userWords[0] = 5;
    edge.userWords[1] = 6;
    edge.kind = 1;
    mesh->GetBorderEdges().PushBack(edge);
    return mesh;
  }

  // The version word and the body as the save writes them, without the compaction before
  // it: the sample keeps its free triangle and its covered one.
  std::vector<u8> Save(u32 index, bool swap = false, u32 boolBytes = 4) {
    MemoryBinarySerializer out(64, swap, boolBytes);
    NavMesh* mesh = manager->GetNavMeshByIndex(index);
    EXPECT_NE(mesh, nullptr);
    // The word is written first, and minorVersion is set to it before the mesh writes its body, so
    // that word and layout belong to the same version.
    u32 version = NavMesh::kVersion;
    out.Serialize(version);
    out.minorVersion = version;
    EXPECT_TRUE(mesh && mesh->Serialize(out));
    return {out.GetBuffer(), out.GetBuffer() + out.GetOffset()};
  }
  // Registration comes first because Save finds the mesh by its index. The sample stays registered
  // afterwards, so loading the bytes without a Restart is a duplicate.
  std::vector<u8> SavedSample(bool swap = false, u32 boolBytes = 4) {
    NavMesh* mesh = Sample(kMeshId);
    EXPECT_TRUE(manager->RegisterNavMesh(mesh));
    return Save(mesh->GetIndex(), swap, boolBytes);
  }
  // Returns the ID of the created mesh, or kNoMeshId on refusal. Byte order and bool width are
  // passed in, not read from the bytes, so they have to match those given to Save.
  u64 Load(std::vector<u8> bytes, bool swap = false, u32 boolBytes = 4) {
    MemoryBinarySerializer in(bytes.data(), static_cast<u32>(bytes.size()), Keel::Serializer::MODE_INPUT, swap,
                              boolBytes);
    return manager->CreateNavMesh(in, false, true, false, false);
  }

  NavMeshManager* manager = nullptr;
};

TEST_F(Archive, EveryMemberComesBackInAFreshManager) {
  const std::vector<u8> bytes = SavedSample();
  u32 word = 0;
  std::memcpy(&word, bytes.data(), 4);
  EXPECT_EQ(word, 137u) << "the version word leads";
  Restart();
  ASSERT_EQ(Load(bytes), kMeshId);
  NavMesh* mesh = manager->GetNavMeshById(kMeshId);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->GetVersion(), 137u);
  ASSERT_EQ(mesh->GetTriangleCount(), 3);
  ASSERT_EQ(mesh->GetVertexCount(), 4u);
  const u16 self = mesh->GetIndex();
  const u16 other = manager->GetNavMeshIndex(kOtherId);
  ASSERT_NE(other, kNoMeshIndex) << "the neighbour's mesh keeps a reserved index";
  EXPECT_NE(other, self);
  const NavTriangle* t0 = mesh->GetTriangle(0);
  EXPECT_EQ(t0->neighbours[0], MakeTriangleId(other, 5));
  EXPECT_EQ(t0->flags & NavTriangle::kExternalEdges, 1);
  EXPECT_EQ(t0->area, 1);
  EXPECT_EQ(mesh->GetTriangle(1)->area, 2);
  u16 meshIndex = 0, triangle = 0;
  // Edge 0 of triangle 1 runs from vertex 0 to vertex 2, the diagonal it shares with triangle 0.
  mesh->GetNeighbour(1, 0, &meshIndex, &triangle);
  EXPECT_EQ(meshIndex, self) << "internal neighbours carry the reader's index";
  EXPECT_EQ(triangle, 0);
  EXPECT_TRUE(mesh->GetTriangle(2)->flags & NavTriangle::kFree);
  ASSERT_EQ(mesh->GetDynamicHandler()->GetFreeTriangles().Count(), 1u);
  const TriangleActorMap::ActorList* actors = mesh->GetTriangleActors()->Find(1);
  ASSERT_NE(actors, nullptr);
  ASSERT_EQ(actors->Count(), 2u);
  EXPECT_EQ((*actors)[1], 11u);
  // Use counts come from the live triangles, not from the archive.
  EXPECT_EQ((*mesh->GetVertexPool())[0].useCount, 2);
  // Vertex 0 is used by triangles 0, 1 and the freed 2, vertex 1 by 0 and 2. Leaving out the freed
  // one gives 2 and 1, where counting it would give 3 and 2.
  EXPECT_EQ((*mesh->GetVertexPool())[1].useCount, 1);
  const Matrix44& m = mesh->GetLocalTransform();
  EXPECT_EQ(m.rows[3].x, 1.0f);
  EXPECT_EQ(m.rows[3].z, 3.0f);
  EXPECT_EQ(mesh->GetUserValue(), 0xABCDu);
  EXPECT_EQ(mesh->GetSurfaceType(), 3u);
  EXPECT_EQ(mesh->GetLayer(), 6);
  EXPECT_EQ(mesh->GetAgentHeight(), 1.8f);
  EXPECT_EQ(mesh->GetBuildValue(), 2.5f);
  EXPECT_FALSE(mesh->GetRefinement());
  EXPECT_TRUE(mesh->HasExternalEdges());
  EXPECT_TRUE(mesh->GetUserFlag());
  EXPECT_EQ(mesh->GetTileSetId(), 4);
  EXPECT_EQ(mesh->GetTileCell(), 7);
  // Cell 7 of a grid four columns wide is column 7 % 4 = 3, row 7 / 4 = 1.
  s32 column = 0, row = 0;
  EXPECT_TRUE(mesh->GetTileCoordinates(&column, &row));
  EXPECT_EQ(column, 3);
  EXPECT_EQ(row, 1);
  EXPECT_EQ(mesh->GetTileGrid().tileSize, 8.0f);
  EXPECT_EQ(mesh->GetTileGrid().origin.y, 20.0f);
  ASSERT_EQ(mesh->GetBorderEdgeCount(), 1);
  const BorderEdge* edge = mesh->GetBorderEdge(0);
  EXPECT_EQ(edge->endVertex, 2);
  EXPECT_EQ(edge->userWords[1], 6u);
  EXPECT_EQ(edge->kind, 1);
  EXPECT_TRUE(mesh->IsActive());
  LocateResult result;
  NavLocation at;
  // The probe starts at z = 1 above (3, 1) and points down with length 4, so it passes z = 0
  // inside triangle 0, whose corners are (0, 0), (4, 0) and (4, 4).
  at.position = {3, 1, 1, 0};
  at.direction = {0, 0, -1, 0};
  at.length = 4.0f;
  EXPECT_TRUE(mesh->FindTriangle(at, &result, false)) << "the partitioner was built from what was read";

  // Loading the neighbour's mesh fills the slot the first load reserved.
  NavMeshBuilder builder;
  builder.AddVertex({0, 0, 0, 0});
  builder.AddVertex({1, 0, 0, 0});
  builder.AddVertex({0, 1, 0, 0});
  builder.AddTriangle(0, 1, 2);
  ASSERT_TRUE(manager->RegisterNavMesh(builder.Build(kOtherId)));
  EXPECT_NE(manager->GetNavMeshByIndex(other), nullptr);
}

// A one-triangle mesh in the layout of an older version, written value by value.
std::vector<u8> OldMesh(u32 version) {
  MemoryBinarySerializer out(64);
  // The type of the argument decides how many bytes go out, so the casts and the u suffixes below
  // are part of the layout. Changing one shifts everything after it.
  auto put = [&](auto value) { out.Serialize(value); };
  auto ref = [&](u16 triangle, u64 mesh) {
    put(triangle);
    put(mesh);
  };
  put(version);
  put(kMeshId);
  put(1u);           // area-type size
  put(0u);           // stitched IDs
  put(s32(-1));      // no tile set
  put(u16(0));       // no multistate
  put(u16(0xFFFF));
  put(0u);           // stitch borders
  put(3u);
  for (auto [x, y] : {std::pair{0.0f, 0.0f}, {2.0f, 0.0f}, {0.0f, 2.0f}}) {
    put(x);
    put(y);
    put(0.0f);
    put(s32(1));
  }
  put(0u);  // free vertex slots
  put(1u);
  put(0u);
  put(1u);
  put(2u);
  for (int k = 0; k < 3; ++k) ref(0xFFFF, kNoMeshId);
  for (int k = 0; k < 3; ++k) put(false);
  put(0.5f);
  put(0.5f);
  put(0.0f);
  put(u8(0));
  put(u8(3));
  put(0u);  // links
  put(0u);  // free triangles
  put(0u);  // triangle actors
  put(s32(-1));
  put(s32(0));
  // Elements 0, 5, 10 and 15 are 1, which is the identity whether it is read by rows or by
  // columns.
  for (int i = 0; i < 16; ++i) put(i % 5 == 0 ? 1.0f : 0.0f);
  if (version >= 131) put(0x31u);
  if (version >= 132) {
    put(1u);
    put(u16(0));
  } else {
    // Before version 132 three mesh IDs follow the triangle index. Loading them reserves an index
    // for kOtherId, although no neighbour of the triangle leads there.
    put(1u);
    put(u16(0));
    for (int k = 0; k < 3; ++k) put(kOtherId);
  }
  put(1u);  // border edges
  if (version >= 133) {
    ref(0, kMeshId);
    put(u8(2));
    put(2u);
    put(0u);
  } else {
    put(2u);
    put(0u);
    // The older border edge has six floats between its vertices and its triangle. The test reads
    // none of them back, but a reader that does not step over them takes the triangle from the
    // wrong place.
    for (int i = 0; i < 6; ++i) put(9.0f);
    ref(0, kMeshId);
    put(u8(2));
  }
  ref(0xFFFF, kNoMeshId);
  ref(0xFFFF, kNoMeshId);
  put(false);
  put(true);
  // One 64-bit value fills both user words; its high half, 7, is what the test finds in
  // userWords[1].
  put(u64(0x700000008ull));
  put(true);
  for (f32 f : {0.5f, 2.0f, 0.25f, 1.0f}) put(f);
  put(true);
  put(u8(2));
  put(false);
  put(false);
  return {out.GetBuffer(), out.GetBuffer() + out.GetOffset()};
}

TEST_F(Archive, OlderVersionsReadTheirOwnLayouts) {
  // Versions 130 to 133 each take a different set of branches in OldMesh, and 137 shares the
  // layout of 133. The restart in the loop is needed because the mesh ID is the same each time.
  for (u32 version : {130u, 131u, 132u, 133u, 137u}) {
    Restart();
    g_Log.clear();
    ASSERT_EQ(Load(OldMesh(version), false, 1), kMeshId) << version << (g_Log.empty() ? "" : g_Log[0].second);
    NavMesh* mesh = manager->GetNavMeshById(kMeshId);
    EXPECT_EQ(mesh->GetVersion(), version);
    EXPECT_EQ(mesh->GetUserValue(), version >= 131 ? 0x31u : 0xFFFFFFFFu) << version;
    ASSERT_EQ(mesh->GetExternalTriangles().Count(), 1u) << version;
    EXPECT_EQ(mesh->GetExternalTriangles()[0], 0);
    if (version < 132) {
      EXPECT_NE(manager->GetNavMeshIndex(kOtherId), kNoMeshIndex) << "the old map's IDs are reserved";
    }
    ASSERT_EQ(mesh->GetBorderEdgeCount(), 1) << version;
    const BorderEdge* edge = mesh->GetBorderEdge(0);
    EXPECT_EQ(edge->startVertex, 2);
    EXPECT_EQ(edge->endVertex, 0);
    EXPECT_EQ(edge->edge, 2);
    EXPECT_EQ(edge->triangle, MakeTriangleId(mesh->GetIndex(), 0));
    EXPECT_EQ(edge->userWords[1], 7u);
    EXPECT_EQ(mesh->GetLayer(), 2);
    EXPECT_EQ(mesh->GetTriangle(0)->area, 3);
  }
}

TEST_F(Archive, BoolWidthsAndByteOrdersReadTheSameMesh) {
  const std::vector<u8> wide = SavedSample(false, 4);
  const std::vector<u8> swapped = Save(manager->GetNavMeshIndex(kMeshId), true, 4);
  const std::vector<u8> narrow = Save(manager->GetNavMeshIndex(kMeshId), false, 1);
  EXPECT_LT(narrow.size(), wide.size());
  std::vector<std::vector<u8>> again;
  // Each form is loaded into a fresh library and saved again with the default settings, so the
  // three results can be compared byte for byte although the inputs differ in order and length.
  for (auto [bytes, swap, width] : {std::tuple{wide, false, 4u}, {swapped, true, 4u}, {narrow, false, 1u}}) {
    Restart();
    ASSERT_EQ(Load(bytes, swap, width), kMeshId);
    again.push_back(Save(manager->GetNavMeshIndex(kMeshId)));
  }
  EXPECT_EQ(again[0], again[1]);
  EXPECT_EQ(again[0], again[2]);
}

TEST(TileGrid, IndicesMapToColumnsAndRowsInsideTheGridOnly) {
  const TileGrid grid{4, 3, {}, 2.0f};
  struct Case {
    s32 index, column, row;
  };
  // Twelve cells make 0 to 11 valid: 11 is column 3, row 2, while 12 and -1 fall outside. The
  // outputs start at 0, so the -1 expected there must be written by the failing call.
  for (Case c : {Case{7, 3, 1}, Case{0, 0, 0}, Case{11, 3, 2}, Case{12, -1, -1}, Case{-1, -1, -1}}) {
    s32 column = 0, row = 0;
    EXPECT_EQ(grid.GetTileCoordinates(c.index, &column, &row), c.column != -1) << c.index;
    EXPECT_EQ(column, c.column) << c.index;
    EXPECT_EQ(row, c.row) << c.index;
  }
  EXPECT_TRUE(grid.IsValid());
  // Zero counts and sizes that are zero, negative, infinite or NaN are refused. The last grid has
  // usable values but 1025 x 1024 = 1049600 cells, and is refused for its extent.
  for (TileGrid bad : {TileGrid{0, 3, {}, 2.0f}, TileGrid{4, 0, {}, 2.0f}, TileGrid{4, 3, {}, 0.0f},
                       TileGrid{4, 3, {}, -1.0f}, TileGrid{4, 3, {}, INFINITY}, TileGrid{4, 3, {}, NAN},
                       TileGrid{1025, 1024, {}, 1.0f}})
    EXPECT_FALSE(bad.IsValid()) << bad.columns << " x " << bad.rows << ", " << bad.tileSize;
}

TEST_F(Archive, TheTransformIsStoredColumnByColumn) {
  const std::vector<u8> bytes = SavedSample(false, 1);
  // Column 0 is (1, 0, 0, 1): the translation is the last element of columns 0 to 2.
  const f32 columns[16] = {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1};
  u8 pattern[64];
  std::memcpy(pattern, columns, 64);
  // Searching for the 64 bytes keeps the test independent of where the transform lies in the
  // archive.
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), pattern, pattern + 64), bytes.end());
}

TEST_F(Archive, RefusalsLeaveTheRegisteredMeshAlone) {
  std::vector<u8> bytes = SavedSample();
  NavMesh* registered = manager->GetNavMeshById(kMeshId);
  g_Log.clear();
  EXPECT_EQ(Load(bytes), kNoMeshId);
  ASSERT_EQ(g_Log.size(), 1u);
  EXPECT_EQ(g_Log[0].first, 0x4E000024u);
  EXPECT_NE(g_Log[0].second.find("0x0000001234567890"), std::string::npos);
  EXPECT_EQ(manager->GetNavMeshById(kMeshId), registered);

  std::vector<u8> area = bytes;
  // Offset 12 is 4 for the version word plus 8 for the ID, the low byte of the area-type size,
  // which changes from 1 to 2.
  area[12] = 2;  // after the version word and the ID
  g_Log.clear();
  EXPECT_EQ(Load(area), kNoMeshId) << "the duplicate test comes first";
  EXPECT_EQ(g_Log.at(0).first, 0x4E000024u);
  EXPECT_EQ(manager->GetNavMeshById(kMeshId), registered);
  Restart();
  g_Log.clear();
  EXPECT_EQ(Load(area), kNoMeshId);
  ASSERT_EQ(g_Log.size(), 1u);
  EXPECT_EQ(g_Log[0].second, "Attempting to load navmesh saved with a different areatype size.");
  EXPECT_EQ(manager->GetNavMeshCount(), 0);

  // Version 129 as a little-endian word and one stray byte: the version is refused before the
  // missing body matters.
  std::vector<u8> old = {129, 0, 0, 0, 0xFF};
  g_Log.clear();
  EXPECT_EQ(Load(old), kNoMeshId);
  ASSERT_EQ(g_Log.size(), 1u);
  EXPECT_EQ(g_Log[0].first, 0x4E000001u);
  EXPECT_EQ(g_Log[0].second,
            "Attempting to load navmesh version that is no longer supported, navmesh needs rebuilding.");
}

TEST_F(Archive, EveryTruncationAndABadIndexAreRefusedWithOneLine) {
  std::vector<u8> bytes = SavedSample();
  Restart();
  for (size_t size = 0; size < bytes.size(); ++size) {
    g_Log.clear();
    // The copy ends exactly at the cut, with no bytes of the full archive behind it. One restart
    // before the loop is enough, since a refused load leaves no mesh to collide with.
    std::vector<u8> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
    ASSERT_EQ(Load(cut), kNoMeshId) << size;
    EXPECT_LE(g_Log.size(), 1u) << size;
    EXPECT_EQ(manager->GetNavMeshCount(), 0) << size;
  }
  // The first triangle's first vertex: after the header, the vertices (4 x 16) and the
  // free list, the triangle count.
  const size_t header = 4 + 8 + 4 + (4 + 8);                    // version, ID, area size, stitched IDs
  const size_t tile = 4 + (4 + 4 + 12 + 4) + 4 + 4;                // set, grid, column, row
  const size_t vertices = 2 + 2 + 4 + (4 + 4 * 16) + 4;            // multistate, stitch borders, pool, free list
  // 28 for the header, 36 for the tile part, 80 for the vertices and 4 for the count put the index
  // at byte 148. A change to the sample's lists or tile set moves it.
  const size_t firstVertex = header + tile + vertices + 4;         // then the triangle count
  // 4 is the first index past vertices 0 to 3; 0xFFFFFFFF read as a signed number is -1 and would
  // pass a plain upper-bound test.
  for (u32 bad : {4u, 0xFFFFFFFFu}) {
    std::vector<u8> broken = bytes;
    std::memcpy(broken.data() + firstVertex, &bad, 4);
    g_Log.clear();
    EXPECT_EQ(Load(broken), kNoMeshId);
    ASSERT_EQ(g_Log.size(), 1u);
    EXPECT_NE(g_Log[0].second.find("vertex"), std::string::npos) << g_Log[0].second;
  }
  EXPECT_EQ(Load(bytes), kMeshId) << "the intact bytes still load";
}

}  // namespace navmesharchivetest
