// Multistates and stitching: the composite translator, meshes loaded into their stages,
// stage switches that activate, deactivate, stitch and unstitch them, and the stitching of
// meshes along tile sides and stitch segments, with and without edge splitting.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tovar/archive/binaryserializer.h"
#include "tovar/dynamic/navmeshdynamichandler.h"
#include "tovar/navmesh.h"
#include "tovar/navmeshbuilder.h"
#include "tovar/navmeshmanager.h"
#include "tovar/navmeshmultistate.h"
#include "tovar/navmeshtileset.h"
#include "tovar/tests/libraryfixture.h"
#include "tovar/tovar.h"

namespace navmeshmultistatetest {

using namespace Tovar;

std::vector<std::pair<u32, std::string>>& g_Log = tovartest::LogLines();

bool Logged(u32 code, const std::string& text) {
  for (const auto& line : g_Log)
    if (line.first == code && line.second == text) return true;
  return false;
}

// A description: packed (id, stage count) pairs.
struct Pairs {
  Pairs(std::initializer_list<std::pair<u16, u16>> pairs) {
    for (const auto& p : pairs) list.PushBack(PackMultiStatePair(p.first, p.second));
  }
  operator const Array<u32>&() const { return list; }
  Array<u32> list;
};

// A w x h rectangle from (x0, y0) as a fan of six triangles round its centre, its sides
// counter-clockwise: triangle k's edge 1 is the outer edge. The east and west sides have a
// midpoint: triangles 1 and 2 hold the east side (upward), 4 and 5 the west (downward).
NavMesh* FanMesh(u64 id, f32 x0, f32 y0, f32 w = 4, f32 h = 4) {
  NavMeshBuilder b;
  const f32 x1 = x0 + w, y1 = y0 + h, ym = y0 + h / 2;
  const s32 c = static_cast<s32>(b.AddVertex({x0 + w / 2, ym, 0, 0}));
  const s32 c0 = static_cast<s32>(b.AddVertex({x0, y0, 0, 0}));
  const s32 c1 = static_cast<s32>(b.AddVertex({x1, y0, 0, 0}));
  const s32 e = static_cast<s32>(b.AddVertex({x1, ym, 0, 0}));
  const s32 c2 = static_cast<s32>(b.AddVertex({x1, y1, 0, 0}));
  const s32 c3 = static_cast<s32>(b.AddVertex({x0, y1, 0, 0}));
  const s32 west = static_cast<s32>(b.AddVertex({x0, ym, 0, 0}));
  b.AddTriangle(c, c0, c1);
  b.AddTriangle(c, c1, e);
  b.AddTriangle(c, e, c2);
  b.AddTriangle(c, c2, c3);
  b.AddTriangle(c, c3, west);
  b.AddTriangle(c, west, c0);
  return b.Build(id);
}

// A square of two triangles: triangle 0 (c0, c1, c2) holds the south and east sides as its
// edges 0 and 1, triangle 1 (c0, c2, c3) the north and west sides as its edges 1 and 2.
NavMesh* SquareMesh(u64 id, f32 x0, f32 y0, f32 size = 4) {
  NavMeshBuilder b;
  b.AddVertex({x0, y0, 0, 0});
  b.AddVertex({x0 + size, y0, 0, 0});
  b.AddVertex({x0 + size, y0 + size, 0, 0});
  b.AddVertex({x0, y0 + size, 0, 0});
  b.AddTriangle(0, 1, 2);
  b.AddTriangle(0, 2, 3);
  return b.Build(id);
}

NavTriangleId Neighbour(const NavMesh* mesh, u16 triangle, u32 edge) {
  return mesh->GetTriangle(triangle)->neighbours[edge];
}

TEST(MultiStateTranslator, ComponentsArePlaceValuesOfTheCompositeStage) {
  MultiStateTranslator translator;
  translator.AddTranslation(10, Pairs({{10, 2}, {11, 3}}));
  const MultiStateTranslationItem* item = translator.GetItem(10);
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(item->components.Count(), 2u);
  EXPECT_EQ(item->components[0].multiplier, 3u);
  EXPECT_EQ(item->components[1].multiplier, 1u);

  MultiStateStage out;
  translator.Translate({10, 1}, &out);
  EXPECT_EQ(out.id, 10);
  EXPECT_EQ(out.stage, 3);
  translator.Translate({11, 2}, &out);
  EXPECT_EQ(out.id, 10) << "a component becomes its composite";
  EXPECT_EQ(out.stage, 5);
  translator.Translate({12, 4}, &out);
  EXPECT_EQ(out.id, 12) << "other ids pass unchanged";
  EXPECT_EQ(out.stage, 4);
  u16 stage = 0;
  EXPECT_TRUE(translator.GetComponentStage(11, &stage));
  EXPECT_EQ(stage, 2);
  EXPECT_FALSE(translator.GetComponentStage(12, &stage));
  Array<u32> components;
  EXPECT_TRUE(translator.GetComponents(10, components));
  ASSERT_EQ(components.Count(), 2u);
  EXPECT_EQ(components[1], PackMultiStatePair(11, 3));
  EXPECT_FALSE(translator.GetComponents(11, components)) << "11 is a component, not a composite";

  translator.RemoveTranslation(10);
  EXPECT_FALSE(translator.IsComponent(10));
  EXPECT_FALSE(translator.IsComponent(11));
  EXPECT_EQ(translator.GetItem(10), nullptr);
}

TEST(MultiStateTranslator, AnUnchangedCompositeIsKeptOnlyWhileEveryComponentStageIsZero) {
  MultiStateTranslator translator;
  translator.AddTranslation(10, Pairs({{10, 2}, {11, 3}}));
  const MultiStateTranslationItem* first = translator.GetItem(10);
  translator.AddTranslation(10, Pairs({{10, 2}, {11, 3}}));
  EXPECT_EQ(translator.GetItem(10), first) << "equal: the same item";

  MultiStateStage out;
  translator.Translate({11, 2}, &out);
  translator.AddTranslation(10, Pairs({{10, 2}, {11, 3}}));
  u16 stage = 9;
  EXPECT_TRUE(translator.GetComponentStage(11, &stage));
  EXPECT_EQ(stage, 0) << "a component stage not 0 makes the item differ: recreated";

  translator.AddTranslation(10, Pairs({{10, 2}, {12, 4}}));
  EXPECT_FALSE(translator.IsComponent(11)) << "a changed list replaces the old components";
  EXPECT_TRUE(translator.IsComponent(12));
  EXPECT_EQ(translator.GetItem(10)->components[0].multiplier, 4u);
}

struct MultiStateLog : tovartest::LibraryFixture {};

TEST_F(MultiStateLog, CompositesWhoseStagesWouldWrapIn16BitsAreRefused) {
  MultiStateTranslator translator;
  translator.AddTranslation(20, Pairs({{20, 256}, {21, 256}}));
  EXPECT_EQ(translator.GetItem(20), nullptr);
  EXPECT_FALSE(translator.IsComponent(21));
  EXPECT_TRUE(Logged(0x48000010u, "Refused composite multistate (ID=20): its stage counts multiply past 65535."));
  translator.AddTranslation(20, Pairs({{20, 255}, {21, 257}}));
  EXPECT_NE(translator.GetItem(20), nullptr) << "65,535 stages fit";
}

struct MultiStates : tovartest::LibraryFixture {
  struct Source {
    u64 id;
    f32 x0;
    u16 multistate;
    u16 stage;
    std::vector<std::pair<u16, u16>> description;
    // Stitch segments: key, then start and end on the line x = 0 from y 0 to 4.
    std::vector<u32> stitchKeys;
    bool borderEdges = false;  // the mesh keeps border edges (external links)
  };

  // The archive of a square mesh of two triangles (x0 to x0 + 4, y 0 to 4) in the stage,
  // whose multistate the registry describes as given while the mesh is saved.
  std::vector<u8> Bytes(const Source& s) {
    NavMesh* mesh = SquareMesh(s.id, s.x0, 0);
    mesh->SetMultiState(s.multistate, s.stage);
    for (u32 key : s.stitchKeys) mesh->AddStitchSegment(key, {0, -1, 0, 0}, {0, 5, 0, 0});
    if (s.borderEdges) mesh->SetBuildValues(mesh->GetBuildValue(), true, mesh->GetUserFlag());
    NavMeshMultiStateManager* multiStates = manager->GetMultiStateManager();
    if (s.description.size() > 1) {
      Array<u32> list;
      for (const auto& p : s.description) list.PushBack(PackMultiStatePair(p.first, p.second));
      multiStates->GetTranslator().AddTranslation(s.multistate, list);
    } else if (s.description.size() == 1) {
      multiStates->GetOrCreateMultiState(s.multistate);
      multiStates->AddStageMesh({s.multistate, static_cast<u16>(s.description[0].second - 1)}, 1);
    }
    EXPECT_TRUE(manager->RegisterNavMesh(mesh));
    MemoryBinarySerializer out(64, false, 4);
    EXPECT_TRUE(manager->SaveNavMesh(out, mesh->GetIndex(), false));
    manager->Clear();
    return {out.GetBuffer(), out.GetBuffer() + out.GetOffset()};
  }
  // Saves every source, then loads them in order into the cleared manager.
  void Load(const std::vector<Source>& sources) {
    std::vector<std::vector<u8>> blobs;
    for (const Source& s : sources) blobs.push_back(Bytes(s));
    g_Log.clear();
    for (std::vector<u8>& bytes : blobs) {
      MemoryBinarySerializer in(bytes.data(), static_cast<u32>(bytes.size()), Keel::Serializer::MODE_INPUT, false, 4);
      EXPECT_NE(manager->CreateNavMesh(in, false, true, false, false), kNoMeshId);
    }
  }
  NavMesh* Mesh(u64 id) { return manager->GetNavMeshById(id); }
  // Whether the west side of the stage mesh (triangle 1, edge 2) is linked to the east side
  // of the stitching mesh (triangle 0, edge 1), both ways.
  bool Stitched(u64 stageMesh, u64 stitchingMesh) {
    NavMesh* a = Mesh(stageMesh);
    NavMesh* b = Mesh(stitchingMesh);
    return Neighbour(a, 1, 2) == MakeTriangleId(b->GetIndex(), 0) &&
           Neighbour(b, 0, 1) == MakeTriangleId(a->GetIndex(), 1);
  }
};

TEST_F(MultiStates, SettingAComponentStageSwitchesTheCompositesMeshesAndTheirStitches) {
  // Composite 10 of components 10 (2 stages) and 11 (3 stages); the stitching mesh 200
  // lies west of x = 0 and stitches toward multistate 10.
  const std::vector<std::pair<u16, u16>> composite = {{10, 2}, {11, 3}};
  Load({{200, -4, 0, 0xFFFF, {}, {10}},
        {100, 0, 10, 0, composite, {0}},
        {101, 0, 10, 3, composite, {0}},
        {102, 0, 10, 5, composite, {0}}});
  ASSERT_NE(Mesh(102), nullptr);
  EXPECT_TRUE(manager->HasMultiState(10));
  EXPECT_TRUE(manager->HasMultiState(11));
  EXPECT_FALSE(manager->HasMultiState(12));
  EXPECT_TRUE(Mesh(100)->IsActive()) << "stage 0 is current as the meshes load";
  EXPECT_FALSE(Mesh(101)->IsActive());
  EXPECT_FALSE(Mesh(102)->IsActive());
  EXPECT_TRUE(manager->StitchMultiState(10, true));
  EXPECT_TRUE(Stitched(100, 200));

  const MultiStateStage toComposite5[2] = {{11, 2}, {10, 1}};
  EXPECT_TRUE(manager->SetMultiStateCurrentStage(&toComposite5[0]));
  EXPECT_TRUE(Logged(0x2800000Eu, "Failed to activate MultiState (ID=10) current stage (2) - non-existent state meshes."))
      << "composite stage 2 has no meshes";
  EXPECT_FALSE(Mesh(100)->IsActive());
  EXPECT_EQ(Neighbour(Mesh(100), 1, 2), kNoTriangle) << "the stage left is unstitched";
  EXPECT_TRUE(manager->SetMultiStateCurrentStage(&toComposite5[1]));
  EXPECT_TRUE(Mesh(102)->IsActive());
  EXPECT_FALSE(Mesh(101)->IsActive());
  EXPECT_TRUE(Stitched(102, 200));
  Array<u64> neighbours;
  EXPECT_TRUE(Mesh(102)->CollectNeighbourNavMeshIds(neighbours));
  ASSERT_EQ(neighbours.Count(), 1u);
  EXPECT_EQ(neighbours[0], 200u) << "the stitch partner";

  u16 stage = 0;
  EXPECT_TRUE(manager->GetMultiStateCurrentStage(11, &stage));
  EXPECT_EQ(stage, 2) << "a component answers its own stage";
  EXPECT_TRUE(manager->GetMultiStateCurrentStage(10, &stage));
  EXPECT_EQ(stage, 1);
}

TEST_F(MultiStates, AMeshArrivingInTheCurrentCompositeStageLoadsActive) {
  const std::vector<std::pair<u16, u16>> composite = {{10, 2}, {11, 3}};
  std::vector<std::vector<u8>> blobs;
  for (u64 id : {110u, 111u}) blobs.push_back(Bytes({id, 0, 10, static_cast<u16>(id == 110 ? 0 : 5), composite, {}}));
  auto load = [&](std::vector<u8>& bytes) {
    MemoryBinarySerializer in(bytes.data(), static_cast<u32>(bytes.size()), Keel::Serializer::MODE_INPUT, false, 4);
    return manager->CreateNavMesh(in, false, true, false, false);
  };
  ASSERT_EQ(load(blobs[0]), 110u);
  const MultiStateStage toFive[2] = {{10, 1}, {11, 2}};
  manager->SetMultiStateCurrentStage(&toFive[0]);
  manager->SetMultiStateCurrentStage(&toFive[1]);
  // The load recreates the composite (a component stage is not 0); the multistate's current
  // stage stays 5, and the mesh's stage is compared with it, not with the stage of the
  // component that shares the composite's id.
  ASSERT_EQ(load(blobs[1]), 111u);
  EXPECT_TRUE(Mesh(111)->IsActive());
  EXPECT_FALSE(Mesh(110)->IsActive());
  u16 stage = 9;
  EXPECT_TRUE(manager->GetMultiStateCurrentStage(11, &stage));
  EXPECT_EQ(stage, 0);
}

TEST_F(MultiStates, ARefusedLoadLeavesTheStageItJoined) {
  std::vector<u8> bytes = Bytes({120, 0, 12, 1, {{12, 2}}, {}});
  bytes.resize(bytes.size() - 4);
  MemoryBinarySerializer in(bytes.data(), static_cast<u32>(bytes.size()), Keel::Serializer::MODE_INPUT, false, 4);
  EXPECT_EQ(manager->CreateNavMesh(in, false, true, false, false), kNoMeshId);
  EXPECT_FALSE(manager->HasMultiState(12)) << "no stage keeps the refused mesh's id";
}

TEST_F(MultiStates, AStageOutOfRangeChangesNoMeshAndTheLastMeshGoneDestroysTheMultistate) {
  Load({{300, 0, 30, 1, {{30, 2}}, {}}, {301, 10, 30, 0, {{30, 2}}, {}}, {302, 20, 0, 0xFFFF, {}, {31}}});
  EXPECT_TRUE(Mesh(301)->IsActive());
  EXPECT_FALSE(Mesh(300)->IsActive());
  const MultiStateStage five{30, 5};
  EXPECT_TRUE(manager->SetMultiStateCurrentStage(&five)) << "the stage is not tested against the count";
  EXPECT_TRUE(Logged(0x2800000Du, "Requested multistate mesh list for out-of-range stage index (5). Num stages = 2."));
  EXPECT_TRUE(Logged(0x2800000Eu, "Failed to activate MultiState (ID=30) current stage (5) - non-existent state meshes."));
  EXPECT_FALSE(Mesh(300)->IsActive());
  EXPECT_FALSE(Mesh(301)->IsActive()) << "the old stage was left";
  u16 stage = 0;
  EXPECT_TRUE(manager->GetMultiStateCurrentStage(30, &stage));
  EXPECT_EQ(stage, 5);
  g_Log.clear();
  EXPECT_FALSE(manager->StitchMultiState(30, true));
  EXPECT_TRUE(Logged(0x48000009u, "Failed to stitch MultiState (ID=30) current stage (5) - non-existent state meshes."));
  const MultiStateStage unknown{44, 0};
  EXPECT_FALSE(manager->SetMultiStateCurrentStage(&unknown));
  EXPECT_TRUE(Logged(0x2800000Cu, "Attempted to set MultiState current stage for unknown MultiState (ID=44)."));

  EXPECT_TRUE(manager->DestroyNavMesh(300, false));
  EXPECT_TRUE(manager->HasMultiState(30)) << "stage 0 still holds a mesh";
  EXPECT_TRUE(manager->DestroyNavMesh(301, false));
  EXPECT_FALSE(manager->HasMultiState(30));
  g_Log.clear();
  EXPECT_FALSE(manager->GetMultiStateCurrentStage(30, &stage));
  EXPECT_TRUE(Logged(0x48000007u, "Attempted to get MultiState current stage for unknown MultiState (ID=30)."));

  // Multistate 31 exists only for the mesh that stitches toward it.
  EXPECT_TRUE(manager->HasMultiState(31));
  EXPECT_TRUE(manager->DestroyNavMesh(302, false));
  EXPECT_FALSE(manager->HasMultiState(31));
}

// A mesh whose stitch border names its own multistate is in its own current stage's list: it is
// not its own partner, so destroying it drops no links into it after it is gone.
TEST_F(MultiStates, AMeshNamingItselfAsStitchPartnerIsNotItsOwnPartnerAndIsDestroyedCleanly) {
  Load({{400, 0, 40, 0, {{40, 2}}, {40}, true}, {401, -4, 0, 0xFFFF, {}, {40}, true}});
  ASSERT_NE(Mesh(400), nullptr);
  ASSERT_TRUE(Mesh(400)->IsActive());
  ASSERT_TRUE(Mesh(400)->HasExternalEdges());
  Array<NavMesh*> partners;
  manager->GetMultiStateManager()->CollectStitchPartners(Mesh(400), partners);
  EXPECT_EQ(partners.Count(), 0u) << "not itself";
  Array<NavMesh*> ofOther;
  manager->GetMultiStateManager()->CollectStitchPartners(Mesh(401), ofOther);
  ASSERT_EQ(ofOther.Count(), 1u);
  EXPECT_EQ(ofOther[0], Mesh(400));
  EXPECT_TRUE(manager->StitchMultiState(40, true));
  EXPECT_TRUE(manager->DestroyNavMesh(400, false));
  EXPECT_EQ(Mesh(400), nullptr);
  EXPECT_TRUE(manager->DestroyNavMesh(401, false));
}

TEST_F(MultiStates, TheRegistryLogsWhatItCannotFind) {
  NavMeshMultiStateManager* m = manager->GetMultiStateManager();
  EXPECT_FALSE(m->AddStageMesh({7, 0}, 0x1122334455ull));
  EXPECT_TRUE(Logged(0x48000005u,
                     "Failed to add navmesh (MeshID=0x22334455) to multistate (ID=7). Multistate does not exist."));
  m->RemoveStageMesh({7, 0}, 5);
  EXPECT_TRUE(Logged(0x48000006u, "Tried to remove multistate mesh (MeshID=0x00000005) from non-existent MultiState (ID=7)."));
  m->GetOrCreateMultiState(7);
  EXPECT_TRUE(m->AddStageMesh({7, 2}, 5));
  m->RemoveStageMesh({7, 0}, 5);
  EXPECT_TRUE(Logged(0x48000002u, "Tried to remove unfound mesh (MeshID=0x00000005) from MultiState."));
  Array<u32> description;
  m->DescribeMultiState(7, description);
  ASSERT_EQ(description.Count(), 1u);
  EXPECT_EQ(description[0], PackMultiStatePair(7, 3));
  m->RemoveStageMesh({7, 2}, 5);
  EXPECT_FALSE(m->HasMultiState(7));
  m->DestroyMultiState(7);
  EXPECT_TRUE(Logged(0x48000004u, "Attempted to destroy non-existent multistate (ID=7)."));
  EXPECT_FALSE(manager->StitchMultiState(7, true));
  EXPECT_TRUE(Logged(0x48000008u, "Attempted to stitch unknown MultiState (ID=7)."));
}

// --- Stitching ---

const TileGrid kGrid{4, 3, {10, 20, 0, 0}, 8.0f};

struct Stitching : tovartest::LibraryFixture {
  // A fan mesh filling tile (column, row) of tile set 9, made and added to its tile.
  NavMesh* Tile(u64 id, s32 column, s32 row, bool link = true) {
    NavMesh* mesh = FanMesh(id, kGrid.origin.x + static_cast<f32>(column) * 8, kGrid.origin.y + static_cast<f32>(row) * 8,
                            8, 8);
    mesh->SetTileSetId(9);
    mesh->SetTileCell(column + row * static_cast<s32>(kGrid.columns));
    EXPECT_NE(manager->GetOrCreateTileSet(9, kGrid), nullptr);
    EXPECT_TRUE(manager->RegisterNavMesh(mesh, true));
    manager->FinishNavMeshCreation(mesh, link, true, false, false);
    return mesh;
  }
  NavMesh* Free(NavMesh* mesh) {
    EXPECT_TRUE(manager->RegisterNavMesh(mesh));
    return mesh;
  }
};

u32 Ref(u16 triangle, u32 edge) { return triangle | (edge << 16); }

std::vector<u32> Refs(const Array<u32>& list) { return {list.begin(), list.end()}; }

TEST_F(Stitching, TileCellsAreLinkedEdgeForEdgeAlongTheirCommonSide) {
  NavMesh* a = Tile(1, 1, 1);
  NavMesh* b = Tile(2, 2, 1);
  // A's east side (triangles 1 and 2 upward) against B's west side (4 and 5 downward).
  EXPECT_EQ(Neighbour(a, 1, 1), MakeTriangleId(b->GetIndex(), 5));
  EXPECT_EQ(Neighbour(a, 2, 1), MakeTriangleId(b->GetIndex(), 4));
  EXPECT_EQ(Neighbour(b, 5, 1), MakeTriangleId(a->GetIndex(), 1));
  EXPECT_EQ(Neighbour(b, 4, 1), MakeTriangleId(a->GetIndex(), 2));
  EXPECT_EQ(a->GetExternalTriangles().Count(), 2u);
  ASSERT_EQ(a->GetStitchedMeshIds().Count(), 1u);
  EXPECT_EQ(a->GetStitchedMeshIds()[0], 2u);

  // Diagonal cells take the column rule: C, north-east of E, faces it with its west side.
  NavMesh* e = Tile(5, 0, 0, false);
  NavMesh* c = Tile(6, 1, 1, false);
  Array<u32> fromE, fromOther;
  CollectStitchCandidates(e, c, fromE, fromOther);
  EXPECT_EQ(Refs(fromE), (std::vector<u32>{Ref(1, 1), Ref(2, 1)})) << "E's east side";
  EXPECT_EQ(Refs(fromOther), (std::vector<u32>{Ref(4, 1), Ref(5, 1)})) << "C's west side";
  NavMesh* d = Tile(7, 0, 1, false);
  CollectStitchCandidates(e, d, fromE, fromOther);
  EXPECT_EQ(Refs(fromE), (std::vector<u32>{Ref(3, 1)})) << "same column: E's north side";
  EXPECT_EQ(Refs(fromOther), (std::vector<u32>{Ref(0, 1)})) << "D's south side";
}

TEST_F(Stitching, DegenerateOpenEdgesOnATileSideAreNeverCandidates) {
  NavMeshBuilder builder;
  builder.AddVertex({26, 30, 0, 0});
  builder.AddVertex({26, 30.0001f, 3, 0});  // coincides in x and y with the first
  builder.AddVertex({20, 30, 0, 0});
  builder.AddVertex({26, 34, 0, 0});
  builder.AddTriangle(2, 0, 1);  // edge 1 lies on the side and is degenerate
  builder.AddTriangle(2, 1, 3);  // edge 1 on the side, 3.9999 long
  NavMesh* mesh = builder.Build(5);
  Array<u32> out;
  out.PushBack(77);
  CollectOpenEdgesOnSegment(mesh, {26, 28, 0, 0}, {26, 36, 0, 0}, out);
  EXPECT_EQ(Refs(out), (std::vector<u32>{Ref(1, 1)}));
  delete mesh;
}

TEST_F(Stitching, BorderSegmentsTakeCoincidingEdgesAndEdgesLyingOnThem) {
  NavMesh* mesh = Free(SquareMesh(1, 0, 0));
  NavMesh* other = Free(SquareMesh(2, 10, 0));
  mesh->AddStitchSegment(0, {4, 0.00005f, 0, 0}, {4, 4.00005f, 0, 0});  // the east side, within 1e-4
  mesh->AddStitchSegment(0, {-2, 0, 0, 0}, {10, 0, 0, 0});              // holds the south side
  mesh->AddStitchSegment(0, {0, 4, 0, 0}, {0, 10, 0, 0});               // meets the west and north sides at one end
  Array<u32> out;
  CollectOpenEdgesOnBorders(mesh, other, out);
  EXPECT_EQ(Refs(out), (std::vector<u32>{Ref(0, 0), Ref(0, 1)}));

  other->SetMultiState(6, 0);
  out.ClearAndFree();
  CollectOpenEdgesOnBorders(mesh, other, out);
  EXPECT_EQ(out.Count(), 0u);
  EXPECT_TRUE(Logged(0x48000001u,
                     "Stitch multistate meshes failure: Navmesh 0x00000001 does not have list of border segments to "
                     "stitch to Navmesh 0x00000002."));
}

TEST_F(Stitching, ExactMatchingNeverSplitsAndLeavesEdgesWithoutATwinOpen) {
  // A's west side is two edges; B's east side is one edge as long as both.
  NavMesh* a = Free(FanMesh(1, 0, 0));
  NavMesh* b = Free(SquareMesh(2, -4, 0));
  NavMesh* c = Free(SquareMesh(3, -2, 2, 2));  // east side (0, 2)-(0, 4): the twin of A's upper edge
  a->SetMultiState(5, 0);
  a->AddStitchSegment(0, {0, -1, 0, 0}, {0, 5, 0, 0});
  b->AddStitchSegment(5, {0, -1, 0, 0}, {0, 5, 0, 0});
  c->AddStitchSegment(5, {0, -1, 0, 0}, {0, 5, 0, 0});
  const u16 trianglesA = a->GetTriangleCount(), trianglesB = b->GetTriangleCount();
  StitchMultiStateNavMeshes(a, b, -1);
  EXPECT_EQ(a->GetTriangleCount(), trianglesA);
  EXPECT_EQ(b->GetTriangleCount(), trianglesB);
  EXPECT_EQ(Neighbour(a, 4, 1), kNoTriangle);
  EXPECT_EQ(Neighbour(b, 0, 1), kNoTriangle);

  StitchMultiStateNavMeshes(a, c, -1);
  EXPECT_EQ(Neighbour(a, 4, 1), MakeTriangleId(c->GetIndex(), 0));
  EXPECT_EQ(Neighbour(c, 0, 1), MakeTriangleId(a->GetIndex(), 4));
  EXPECT_EQ(Neighbour(a, 5, 1), kNoTriangle) << "the lower edge has no twin in C";
}

TEST_F(Stitching, WithAnActorTheLongerEdgeIsSplitOnceAndBothPiecesLinked) {
  NavMesh* a = Free(FanMesh(1, 0, 0));
  NavMesh* b = Free(SquareMesh(2, -4, 0));
  a->SetMultiState(5, 0);
  a->AddStitchSegment(0, {0, -1, 0, 0}, {0, 5, 0, 0});
  b->AddStitchSegment(5, {0, -1, 0, 0}, {0, 5, 0, 0});
  const u16 trianglesA = a->GetTriangleCount(), trianglesB = b->GetTriangleCount();
  StitchMultiStateNavMeshes(a, b, 7);
  EXPECT_EQ(a->GetTriangleCount(), trianglesA);
  ASSERT_EQ(b->GetTriangleCount(), trianglesB + 1) << "B's east side split once";
  const u16 piece = trianglesB;
  // B's triangle 0 keeps (0, 0)-(0, 2) as its edge 1; the piece (0, 2)-(0, 4) is the new
  // triangle's edge 1, the number of the edge that was split.
  EXPECT_EQ(b->GetVertex(b->GetTriangle(0)->vertices[2]).y, 2.0f);
  EXPECT_EQ(Neighbour(a, 4, 1), MakeTriangleId(b->GetIndex(), piece));
  EXPECT_EQ(Neighbour(b, piece, 1), MakeTriangleId(a->GetIndex(), 4));
  EXPECT_EQ(Neighbour(a, 5, 1), MakeTriangleId(b->GetIndex(), 0));
  EXPECT_EQ(Neighbour(b, 0, 1), MakeTriangleId(a->GetIndex(), 5));
  EXPECT_EQ(Neighbour(b, 0, 2), MakeTriangleId(b->GetIndex(), piece)) << "the two halves share the split's inner edge";
  // The split belongs to the actor's patch.
  const Array<NavMeshDynamicHandler::ActorVertex>& vertices = b->GetDynamicHandler()->GetActorVertices();
  ASSERT_EQ(vertices.Count(), 1u);
  EXPECT_EQ(vertices[0].actorId, 7);
  ASSERT_EQ(b->GetPatchingActors().Count(), 1u);
  EXPECT_EQ(b->GetPatchingActors()[0], 7);
}

TEST_F(Stitching, WithAnActorAnEdgeCoveringPartOfTheOtherSplitsIt) {
  // The other way round: A holds the long edge, B the two short ones. The end-shared piece
  // and the start-shared one both come from splitting A.
  NavMesh* a = Free(SquareMesh(1, -4, 0));
  NavMesh* b = Free(FanMesh(2, 0, 0));
  a->SetMultiState(5, 0);
  a->AddStitchSegment(0, {0, -1, 0, 0}, {0, 5, 0, 0});
  b->AddStitchSegment(5, {0, -1, 0, 0}, {0, 5, 0, 0});
  const u16 trianglesA = a->GetTriangleCount();
  StitchMultiStateNavMeshes(a, b, 7);
  ASSERT_EQ(a->GetTriangleCount(), trianglesA + 1);
  EXPECT_EQ(Neighbour(b, 4, 1), MakeTriangleId(a->GetIndex(), trianglesA));
  EXPECT_EQ(Neighbour(b, 5, 1), MakeTriangleId(a->GetIndex(), 0));
  EXPECT_EQ(Neighbour(a, 0, 1), MakeTriangleId(b->GetIndex(), 5));
  EXPECT_EQ(Neighbour(a, trianglesA, 1), MakeTriangleId(b->GetIndex(), 4));
}

TEST_F(Stitching, SplittingAnEdgeRelinksTheNeighbourInAnotherMesh) {
  // A's triangle 0 has its east side (edge 1) linked to B's west side (triangle 1, edge 2).
  NavMesh* a = Free(SquareMesh(1, 0, 0));
  NavMesh* b = Free(SquareMesh(2, 4, 0));
  Array<u32> mine, theirs;
  mine.PushBack(Ref(0, 1));
  theirs.PushBack(Ref(1, 2));
  a->LinkEdgesToNavMesh(b, mine, theirs);
  b->LinkEdgesToNavMesh(a, theirs, mine);
  ASSERT_EQ(a->GetExternalTriangles().Count(), 1u);

  // Splitting the south side (edge 0) moves the east side to the new triangle.
  const u16 created = a->SplitTriangleEdge(0, 0, {2, 0, 0, 0}, 3);
  ASSERT_EQ(created, 2);
  EXPECT_EQ(a->GetVertex(a->GetTriangle(created)->vertices[0]).x, 2.0f) << "edge 0 runs from the split point";
  EXPECT_EQ(a->GetVertex(a->GetTriangle(created)->vertices[1]).x, 4.0f);
  EXPECT_EQ(Neighbour(a, created, 1), MakeTriangleId(b->GetIndex(), 1));
  EXPECT_EQ(Neighbour(b, 1, 2), MakeTriangleId(a->GetIndex(), created));
  EXPECT_EQ(Neighbour(a, 0, 1), MakeTriangleId(a->GetIndex(), created));
  EXPECT_EQ(Neighbour(a, created, 2), MakeTriangleId(a->GetIndex(), 0));
  EXPECT_EQ(std::vector<u16>(a->GetExternalTriangles().begin(), a->GetExternalTriangles().end()),
            std::vector<u16>{created});
  EXPECT_EQ(std::vector<u16>(b->GetExternalTriangles().begin(), b->GetExternalTriangles().end()),
            std::vector<u16>{1});

  // A far triangle the other mesh does not hold leaves the new triangle's side open.
  a->SetNeighbour(created, 1, b->GetIndex(), 999);
  const u16 again = a->SplitTriangleEdge(created, 0, {3, 0, 0, 0}, 3);
  ASSERT_EQ(again, 3);
  EXPECT_EQ(Neighbour(a, again, 1), kNoTriangle);

  // A full mesh has no room for the second half: nothing changes.
  NavMesh* full = Free(SquareMesh(3, 20, 0));
  full->GetTriangles().Resize(0xFFFF);
  const u32 vertices = full->GetVertexCount();
  EXPECT_EQ(full->SplitTriangleEdge(0, 0, {22, 0, 0, 0}, 3), NavMeshDynamicHandler::kNoIndex);
  EXPECT_EQ(full->GetVertexCount(), vertices);
  full->GetTriangles().Resize(2);
}

}  // namespace navmeshmultistatetest
