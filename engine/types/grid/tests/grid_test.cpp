#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/base/big/tests/fakebigfiles.h"
#include "engine/base/loa/tests/nullpreloader.h"
#include "engine/script/scriptregistry.h"
#include "engine/script/scriptstack.h"
#include "engine/script/tests/scriptvmfixture.h"
#include "engine/types/grid/gridlibrary.h"
#include "engine/types/grid/gridmodifier.h"
#include "engine/world/scriptlibs/scriptlibobj.h"
#include "engine/world/enginetypetable.h"
#include "engine/world/tests/worldobjectsfixture.h"
#include "engine/world/world.h"
#include "tools/pack/worldsource.h"

namespace {

constexpr u32 kGridFileKey = 0x00300190;

// The fields of a ".gri" body, written as the pack tool's words and bytes. Two 16-bit fields
// share a word, the first in the half the file's byte order reads first.
struct GridFile {
  f32 origin[3] = {0, 0, 0};
  f32 cellSize = 1.0f;
  u32 blocks[2] = {1, 1};
  u32 window[2] = {1, 1};
  u32 offset[2] = {0, 0};
  u32 cells[2] = {25, 25};
  std::vector<s32> offsets;  // one per block
  std::vector<u8> packed;
  bool big = false;

  std::string Text() const {
    auto halves = [&](u32 a, u32 b) {
      return "word " + std::to_string(big ? (a << 16 | b) : (b << 16 | a)) + "\n";
    };
    std::string d = "modifier\ntag GRI\ntype 44\nversion 0\n";
    if (big) d += "bigendian\n";
    for (f32 f : origin) d += "float " + std::to_string(f) + "\n";
    d += "float 0\nfloat 0\nfloat " + (std::isnan(cellSize) ? std::string("nan") : std::to_string(cellSize)) + "\n";
    d += halves(blocks[0], blocks[1]) + halves(window[0], window[1]) + halves(offset[0], offset[1]);
    d += "byte " + std::to_string(cells[0]) + "\nbyte " + std::to_string(cells[1]) + "\n";
    for (s32 o : offsets) d += "word " + std::to_string(u32(o)) + "\n";
    d += "word " + std::to_string(packed.size()) + "\n";
    for (u8 b : packed) d += "byte " + std::to_string(b) + "\n";
    return d;
  }
};

class GridFixture : public WorldObjectsFixture {
 protected:
  void SetUp() override {
    WorldObjectsFixture::SetUp();
    EngineTypeTable::Build();
    big::SetInterface(&files);
    loa::SetInterface(&service);
    GridModifier::ResetCapacityFilters();
  }
  void TearDown() override {
    for (GridModifier* g : m_Grids) g->Destroy(1);
    WorldManager::Get().worlds.Truncate(0);
    GridModifier::ResetCapacityFilters();
    WorldObjectsFixture::TearDown();
    loa::SetInterface(nullptr);
    big::SetInterface(nullptr);
    EngineTypeTable::Destroy();
  }
  GridModifier* Keep(GridModifier* g) {
    if (g) m_Grids.push_back(g);
    return g;
  }
  // A grid of blocks x blocks of cells x cells with the whole grid as its window, cell size 1.
  GridModifier* Make(u16 blocksX, u16 blocksY, u8 cellsX, u8 cellsY, u16 windowX = 0, u16 windowY = 0) {
    auto* g = Keep(new GridModifier);
    EXPECT_TRUE(g->Allocate(blocksX, blocksY, windowX ? windowX : blocksX, windowY ? windowY : blocksY, cellsX, cellsY,
                            1.0f));
    g->packed.assign(4, 0);
    return g;
  }
  // Packs every window block (window at offset 0) into the grid's packed data.
  static void Pack(GridModifier& g) {
    std::vector<u8> scratch(g.MaxEncodedSize());
    g.packed.assign(4, 0);
    for (u32 j = 0; j < g.windowBlocksY; ++j)
      for (u32 i = 0; i < g.windowBlocksX; ++i) {
        const u32 length = g.EncodeBlock(i, j, scratch.data());
        const size_t block = size_t(j) * g.gridBlocksX + i;
        if (!length) continue;
        g.blockOffsets[block] = s32(g.packed.size());
        g.packed.insert(g.packed.end(), scratch.begin(), scratch.begin() + length);
      }
  }
  GridModifier* Load(const GridFile& file) {
    std::vector<pack::PackFile> out;
    std::string error;
    EXPECT_TRUE(pack::CompileWorldSource(file.Text(), "0x00300190_g.wtx", kGridFileKey, out, &error)) << error;
    if (out.empty()) return nullptr;
    files.files[kGridFileKey] = out[0].data;
    loa::RequestSlot slot = {kGridFileKey, 0, nullptr, &LoadGridObject};
    return Keep(static_cast<GridModifier*>(LoadGridObject(&slot)));
  }
  std::vector<u8> Encode(GridModifier& g, u32 i = 0, u32 j = 0) {
    std::vector<u8> out(g.MaxEncodedSize());
    out.resize(g.EncodeBlock(i, j, out.data()));
    return out;
  }
  void Fill(GridModifier& g, u8 value) { std::fill(g.cells.begin(), g.cells.end(), value); }
  void Set(GridModifier& g, s32 x, s32 y, u8 v) { *g.WindowCellPtr(x, y) = v; }

  FakeBigFiles files;
  NullPreloader service;
  std::vector<GridModifier*> m_Grids;
};

TEST_F(GridFixture, BlocksEncodeInTheShortestRunForms) {
  struct Case {
    const char* what;
    std::vector<std::pair<u32, u8>> runs;  // cells from the block's first, in order; the rest 0
    std::vector<u8> expected;              // without the length word; empty: the block is 0
  };
  const std::vector<Case> cases = {
      {"all 0x81", {{625, 0x81}}, {0x40, 0x71, 0x02, 0x81}},
      {"one static cell", {{1, 0x85}, {624, 0}}, {0x80, 1, 0x85, 0x40, 0x70, 0x02, 0}},
      {"63 empty", {{63, 0}, {562, 0x81}}, {0xFF, 0, 0x40, 0x32, 0x02, 0x81}},
      {"64 empty", {{64, 0}, {561, 0x81}}, {0x80, 64, 0, 0x40, 0x31, 0x02, 0x81}},
      {"marks only", {{10, 0x05}, {5, 0x80}}, {}},
  };
  for (const Case& c : cases) {
    GridModifier* g = Make(1, 1, 25, 25);
    u32 at = 0;
    for (auto [count, value] : c.runs)
      for (u32 k = 0; k < count; ++k, ++at) g->cells[at] = value;
    const std::vector<u8> out = Encode(*g);
    if (c.expected.empty()) {
      EXPECT_TRUE(out.empty()) << c.what;
      continue;
    }
    std::vector<u8> withLength = {u8(c.expected.size() + 4), 0, 0, 0};
    withLength.insert(withLength.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(out, withLength) << c.what;
  }
}

TEST_F(GridFixture, DecodingRestoresStaticCellsAndDropsMarks) {
  GridModifier* g = Make(2, 1, 5, 4);
  for (u32 c = 0; c < g->cells.size(); ++c) g->cells[c] = c % 3 == 0 ? u8(0x80 | (c % 16)) : (c % 3 == 1 ? 0x21 : 0);
  const std::vector<u8> before = g->cells;
  Pack(*g);
  Fill(*g, 0x7F);
  g->Reinit();
  for (u32 c = 0; c < g->cells.size(); ++c) EXPECT_EQ(g->cells[c], before[c] & 0x80 && before[c] != 0x80 ? before[c] : 0) << c;
}

TEST_F(GridFixture, DecodingStaysInsideTheBlockAndTheData) {
  GridModifier* g = Make(2, 1, 4, 4);
  // Block 0: a 4-byte run of 1000 cells; block 1: its offset points at a length word that
  // claims far more than the data holds, then a run cut short.
  g->packed = {8, 0, 0, 0, 0x40, 0xE8, 0x03, 0x81, 0xFF, 0xFF, 0, 0, 0x80, 200};
  g->blockOffsets = {0, 8};
  g->Reinit();
  for (s32 y = 0; y < 4; ++y)
    for (s32 x = 0; x < 8; ++x) EXPECT_EQ(g->WindowCell(x, y), x < 4 ? 0x81 : 0) << x << "," << y;
  // Offsets past the data or negative ones other than -1 are empty blocks.
  g->blockOffsets = {1000, -7};
  g->Reinit();
  for (u8 v : g->cells) EXPECT_EQ(v, 0);
}

TEST_F(GridFixture, MovingTheWindowKeepsStaticCellsAndErasesMarks) {
  GridModifier* g = Make(4, 1, 5, 5, 2, 1);
  g->Reinit();
  Set(*g, 6, 2, 0x83);  // a static write in grid block 1
  Set(*g, 7, 2, 0x03);  // a run-time mark there
  Set(*g, 1, 1, 0x84);  // a static write in grid block 0, which leaves the window
  g->CenterWindow(10, 0);  // offset 10 / 5 - 1 = 1
  EXPECT_EQ(g->windowOffsetX, 1);
  EXPECT_EQ(g->WindowCell(1, 2), 0x83);
  EXPECT_EQ(g->WindowCell(2, 2), 0);
  g->CenterWindow(0, 0);
  EXPECT_EQ(g->WindowCell(6, 2), 0x83);
  EXPECT_EQ(g->WindowCell(7, 2), 0);
  EXPECT_EQ(g->WindowCell(1, 1), 0);  // its block left the window and fell back to the file
  // Far right: offset clamps to the last block; the window's second block lies past the grid
  // and keeps what it held.
  Set(*g, 7, 4, 0x42);
  g->CenterWindow(1000, 0);
  EXPECT_EQ(g->windowOffsetX, 3);
  EXPECT_EQ(g->WindowCell(7, 4), 0x42);
  g->Reinit();
  EXPECT_TRUE(std::all_of(g->blockBuffers.begin(), g->blockBuffers.end(), [](auto& b) { return b.empty(); }));
}

TEST_F(GridFixture, PositionsConvertToClampedCells) {
  GridModifier* g = Make(2, 2, 5, 5, 1, 1);
  g->origin = {10, 20, 3};
  g->cellSize = 2.0f;
  struct Case {
    mth::Vector3 p;
    s32 x, y;
    bool inside;
  } cases[] = {{{10, 20, 0}, 0, 0, true},   {{9, 25, 0}, 0, 2, false},  {{30, 40, 0}, 9, 9, true},
               {{31, 21, 0}, 9, 0, false}, {{15.5f, 39.9f, 0}, 2, 9, true}};
  for (const Case& c : cases) {
    s32 x = -5, y = -5;
    EXPECT_EQ(g->WorldToCell(c.p, x, y), c.inside) << c.p.x << "," << c.p.y;
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
  }
  s32 wx = 0, wy = 0;
  EXPECT_TRUE(g->CellToWindow(3, 4, wx, wy));
  EXPECT_FALSE(g->CellToWindow(7, -1, wx, wy));
  EXPECT_EQ(wx, 4);
  EXPECT_EQ(wy, 4);
  EXPECT_EQ(g->WindowCell(-1, 0), 0);
  const mth::Vector3 c = g->CellCentre(1, 2);
  EXPECT_FLOAT_EQ(c.x, 13.0f);
  EXPECT_FLOAT_EQ(c.y, 25.0f);
  EXPECT_FLOAT_EQ(c.z, 3.0f);
}

TEST_F(GridFixture, TheBestGridIsTheNearestInHeightThenTheNearerCentre) {
  World world;
  WorldManager::Get().worlds.Append(&world);
  auto add = [&](mth::Vector3 origin) {
    GridModifier* g = Make(1, 1, 10, 10);
    g->origin = origin;
    g->flags |= Modifier::kWorldLevel;
    EXPECT_TRUE(world.AddWorldModifier(g));
    return g;
  };
  GridModifier* low = add({0, 0, 0});
  GridModifier* high = add({5, 0, 4});
  GridModifier* beside = add({8, 0, 0.005f});
  EXPECT_EQ(GridModifier::FindBestGrid({10, 5, 0}), beside);  // low's max x edge; beside's centre is nearer
  EXPECT_EQ(GridModifier::FindBestGrid({2, 5, 0}), low);
  EXPECT_EQ(GridModifier::FindBestGrid({7, 5, 3.5f}), high);
  EXPECT_EQ(GridModifier::FindBestGrid({-0.1f, 5, 0}), nullptr);
  GridModifier* edge = Make(1, 1, 10, 10);  // not in a world: never chosen
  EXPECT_NE(GridModifier::FindBestGrid({2, 5, 0}), edge);
}

TEST_F(GridFixture, FilesLoadAndBadSizesAreRefused) {
  for (bool big : {false, true}) {
    GridFile f;
    f.big = big;
    f.origin[2] = 2.5f;
    f.blocks[0] = 2;
    f.cells[0] = 5;
    f.cells[1] = 2;
    f.offsets = {-1, 0};
    f.packed = {7, 0, 0, 0, 0x80, 10, 0x83};
    GridModifier* g = Load(f);
    ASSERT_NE(g, nullptr) << big;
    EXPECT_FLOAT_EQ(g->origin.z, 2.5f);
    EXPECT_EQ(g->gridBlocksX, 2);
    EXPECT_EQ(g->windowBlocksX, 1);
    g->CenterWindow(5, 0);
    EXPECT_EQ(g->WindowCell(4, 1), 0x83);
  }
  GridFile empty;
  empty.offsets = {-1};
  GridModifier* e = Load(empty);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->packed.size(), 4u);
  std::vector<GridFile> bad(5);
  bad[0].blocks[1] = 0;
  bad[1].cells[0] = 0;
  bad[2].cellSize = NAN;
  bad[3].cellSize = -1;
  bad[4].window[0] = 0;
  for (size_t k = 0; k < bad.size(); ++k) {
    bad[k].offsets.assign(bad[k].blocks[0] * bad[k].blocks[1], -1);
    EXPECT_EQ(Load(bad[k]), nullptr) << k;
  }
  // A block count far beyond the bytes left is refused before anything is sized by it.
  GridFile huge;
  huge.blocks[0] = huge.blocks[1] = 0xFFFF;
  EXPECT_EQ(Load(huge), nullptr);
  // A packed size past the file's end.
  std::vector<pack::PackFile> out;
  std::string error;
  GridFile shortFile;
  shortFile.offsets = {0};
  std::string text = shortFile.Text();
  text.replace(text.rfind("word 0\n"), 7, "word 99\n");
  ASSERT_TRUE(pack::CompileWorldSource(text, "0x00300190_g.wtx", kGridFileKey, out, &error)) << error;
  files.files[kGridFileKey] = out[0].data;
  loa::RequestSlot slot = {kGridFileKey, 0, nullptr, &LoadGridObject};
  EXPECT_EQ(LoadGridObject(&slot), nullptr);
}

TEST_F(GridFixture, CreateGivesAnEmptyOneBlockGrid) {
  auto* g = Keep(static_cast<GridModifier*>(GridModifier().Create(nullptr, nullptr)));
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->GridWidth(), 25u);
  EXPECT_EQ(g->blockOffsets[0], -1);
  EXPECT_EQ(g->cells.size(), 625u);
  EXPECT_FLOAT_EQ(g->cellSize, 1.0f);
}

// --- Search ---

class GridSearch : public GridFixture {
 protected:
  // An open 20 x 20 grid (one block) with cell size 1 at the origin.
  GridModifier* Open() {
    GridModifier* g = Make(1, 1, 20, 20);
    return g;
  }
  s32 Route(GridModifier* g, mth::Vector3 from, mth::Vector3 to, s32 capacity = 64, f32 radius = 0.0f, u32 flags = 1,
            GridModifier* b = nullptr) {
    points.assign(size_t(std::max(capacity, 1)), mth::Vector3{-1, -1, -1});
    return GridModifier::ShortWay(nullptr, g, b ? b : g, from, to, points.data(), 1, 0.0f, 1000.0f, 1000, capacity,
                                  radius, flags);
  }
  static mth::Vector3 C(f32 x, f32 y) { return {x + 0.5f, y + 0.5f, 0}; }
  std::vector<mth::Vector3> points;
};

TEST_F(GridSearch, FiltersDecideTheWalls) {
  GridModifier::EnsureDefaultFilters();
  struct Case {
    u8 value;
    bool blocked;
  } cases[] = {{0x10, true}, {0x40, true}, {0x87, true}, {0x04, true}, {0x82, false}, {0x83, false}, {0, false}};
  for (const Case& c : cases) EXPECT_EQ(GridModifier::IsBlocked(c.value), c.blocked) << int(c.value);
  EXPECT_EQ(GridModifier::StepCost(nullptr, 0, 0), 10u);
  GridModifier::ResetCapacityFilters();
  GridModifier::AddCapacityFilter(0x20);
  GridModifier* g = Open();
  EXPECT_GT(Route(g, C(1, 1), C(5, 1), 64, 0.0f, 0), 0);
  ASSERT_EQ(GridModifier::CapacityFilterCount(), 2u);
  EXPECT_EQ(GridModifier::CapacityFilter(0), 0x20);
  EXPECT_EQ(GridModifier::CapacityFilter(1), 0x04);
  Route(g, C(1, 1), C(5, 1), 64, 0.0f, 4);
  EXPECT_EQ(GridModifier::CapacityFilterCount(), 1u);
  for (u8 f = 1; f < 40; ++f) GridModifier::AddCapacityFilter(f);
  EXPECT_EQ(GridModifier::CapacityFilterCount(), GridModifier::kMaxFilters);
}

TEST_F(GridSearch, RoutesFollowTheRules) {
  GridModifier* g = Open();
  // Start and goal in one cell.
  EXPECT_EQ(Route(g, {1.2f, 1.2f, 0}, {1.8f, 1.9f, 0}), 1);
  EXPECT_FLOAT_EQ(points[0].x, 1.5f);
  // A straight route: goal first, start last.
  ASSERT_EQ(Route(g, C(1, 1), C(6, 1)), 6);
  EXPECT_FLOAT_EQ(points[0].x, 6.5f);
  EXPECT_FLOAT_EQ(points[5].x, 1.5f);
  // Capacity: the cells nearest the start are kept.
  ASSERT_EQ(Route(g, C(1, 1), C(9, 1), 3), 3);
  EXPECT_FLOAT_EQ(points[2].x, 1.5f);
  EXPECT_FLOAT_EQ(points[0].x, 3.5f);
  EXPECT_EQ(Route(g, C(1, 1), C(9, 1), 0), 0);
  // A diagonal step between two walls is refused: (2,2) -> (3,3) with walls at (3,2) and (2,3),
  // everything else around (2,2) walled too.
  for (auto [x, y] : {std::pair{3, 2}, {2, 3}, {1, 1}, {2, 1}, {3, 1}, {1, 2}, {1, 3}})
    Set(*g, x, y, 0x87);
  EXPECT_EQ(Route(g, C(2, 2), C(3, 3)), 0);
  Set(*g, 3, 2, 0x82);  // a kind-2 cell is walkable
  EXPECT_GT(Route(g, C(2, 2), C(3, 3)), 0);
  // Every record is unvisited afterwards.
  for (const GridSearchRecord& r : g->records) ASSERT_EQ(r.state, GridSearchRecord::kUnvisited);
}

TEST_F(GridSearch, AGoalOnAWallMovesToItsFirstFreeNeighbour) {
  GridModifier* g = Open();
  Set(*g, 10, 10, 0x87);
  ASSERT_GT(Route(g, C(2, 10), C(10, 10)), 0);
  EXPECT_FLOAT_EQ(points[0].x, 10.5f);  // (10, 9): the move table's first step
  EXPECT_FLOAT_EQ(points[0].y, 9.5f);
  Set(*g, 10, 9, 0x10);
  ASSERT_GT(Route(g, C(2, 10), C(10, 10)), 0);
  EXPECT_FLOAT_EQ(points[0].x, 11.5f);  // then (1, 0)
  EXPECT_FLOAT_EQ(points[0].y, 10.5f);
  for (s32 dy = -1; dy <= 1; ++dy)
    for (s32 dx = -1; dx <= 1; ++dx) Set(*g, 10 + dx, 10 + dy, 0x87);
  EXPECT_EQ(Route(g, C(2, 10), C(10, 10)), 0);
}

TEST_F(GridSearch, LargeRadiiStayBoundedAndTheListBoundsEndTheSearch) {
  GridModifier::EnsureDefaultFilters();
  GridModifier* g = Open();
  Set(*g, 10, 10, 0x87);
  EXPECT_FALSE(g->IsPassable(1.5f, 9, 10));
  EXPECT_TRUE(g->IsPassable(1.5f, 5, 10));
  EXPECT_FALSE(g->IsPassable(1e30f, 0, 0));  // the whole window, not 1e30 cells
  EXPECT_EQ(Route(g, C(1, 1), C(10, 10), 64, 1e30f), 0);
  // A wide window where the bounded lists fill before the goal is reached.
  GridModifier* wide = Make(8, 8, 25, 25);
  GridModifier::ResetCapacityFilters();
  points.assign(64, {});
  EXPECT_EQ(GridModifier::ShortWay(nullptr, wide, wide, C(0, 0), C(199, 199), points.data(), 0, 0, 1000, 1000, 64,
                                   0.0f, 1),
            0);
  for (const GridSearchRecord& r : wide->records) ASSERT_EQ(r.state, GridSearchRecord::kUnvisited);
}

TEST_F(GridSearch, StackedGridsJoinThroughConnectionCells) {
  World world;
  WorldManager::Get().worlds.Append(&world);
  GridModifier* low = Open();
  GridModifier* high = Open();
  high->origin = {0, 0, 5};
  // A wall across the low grid's row 5 and the high grid's row 5 except the connection cells.
  Set(*low, 3, 3, 0x82);  // low connects up at (3, 3)
  Set(*high, 4, 3, 0x84);  // high connects down at (4, 3)
  // The goal on the high grid; flag bit 2 finds the route through the connection cells.
  const s32 n = Route(low, C(1, 1), {12.5f, 3.5f, 5}, 64, 0.0f, 5, high);
  ASSERT_GT(n, 0);
  EXPECT_FLOAT_EQ(points[0].x, 12.5f);
  EXPECT_FLOAT_EQ(points[0].z, 5.0f);
  EXPECT_FLOAT_EQ(points[n - 1].x, 1.5f);
  EXPECT_FLOAT_EQ(points[n - 1].z, 0.0f);
  bool throughLow = false, throughHigh = false;
  for (s32 k = 0; k < n; ++k) {
    throughLow |= points[k].x == 3.5f && points[k].y == 3.5f && points[k].z == 0.0f;
    throughHigh |= points[k].x == 4.5f && points[k].y == 3.5f && points[k].z == 5.0f;
  }
  EXPECT_TRUE(throughLow);
  EXPECT_TRUE(throughHigh);
}

TEST_F(GridSearch, TheBlockedPrefixCountsFromTheLastPoint) {
  World world;
  WorldManager::Get().worlds.Append(&world);
  GridModifier* g = Open();
  g->flags |= Modifier::kWorldLevel;
  ASSERT_TRUE(world.AddWorldModifier(g));
  GridModifier::EnsureDefaultFilters();
  const mth::Vector3 route[] = {C(2, 2), C(5, 5), C(8, 8), C(11, 11)};
  EXPECT_EQ(GridModifier::CountBlockedPrefix(route, 4), 0u);
  Set(*g, 6, 6, 0x87);  // a wall beside the second point
  EXPECT_EQ(GridModifier::CountBlockedPrefix(route, 4), 2u);
  const mth::Vector3 edge[] = {C(0, 0)};  // its ring leaves the window
  EXPECT_EQ(GridModifier::CountBlockedPrefix(edge, 1), 1u);
  const mth::Vector3 outside[] = {C(2, 2), {50, 50, 0}};
  EXPECT_EQ(GridModifier::CountBlockedPrefix(outside, 2), 0u);
}

// --- Marks, samples, position checks and the GRID_ library ---

class GridMarks : public GridFixture {
 protected:
  void SetUp() override {
    GridFixture::SetUp();
    WorldManager::Get().worlds.Append(&world);
  }
  // A grid placed among the world's world-level modifiers (window = whole grid unless given).
  GridModifier* Placed(u16 blocksX, u16 blocksY, u8 cells, mth::Vector3 origin = {0, 0, 0}, u16 windowX = 0,
                       u16 windowY = 0) {
    GridModifier* g = Make(blocksX, blocksY, cells, cells, windowX, windowY);
    g->origin = origin;
    g->flags |= Modifier::kWorldLevel;
    EXPECT_TRUE(world.AddWorldModifier(g));
    return g;
  }
  // The window cells holding a non-zero value, as (x, y) pairs in row order.
  static std::vector<std::pair<s32, s32>> Marked(const GridModifier& g) {
    std::vector<std::pair<s32, s32>> out;
    for (s32 y = 0; y < s32(g.WindowHeight()); ++y)
      for (s32 x = 0; x < s32(g.WindowWidth()); ++x)
        if (g.WindowCell(x, y)) out.emplace_back(x, y);
    return out;
  }
  static mth::Vector3 V(f32 x, f32 y, f32 z = 0) { return {x, y, z}; }
  static void ExpectVec(const mth::Vector3& got, mth::Vector3 want, const char* what = "") {
    EXPECT_NEAR(got.x, want.x, 1e-4f) << what;
    EXPECT_NEAR(got.y, want.y, 1e-4f) << what;
    EXPECT_NEAR(got.z, want.z, 1e-4f) << what;
  }
  World world;
};

using Cells = std::vector<std::pair<s32, s32>>;

TEST_F(GridMarks, CellWritesKeepStaticCellsAndPositionsOutsideEveryGridDoNothing) {
  GridModifier* g = Placed(1, 1, 20);
  const mth::Vector3 a = V(3.5f, 4.5f), b = V(5.5f, 4.5f), outside = V(-3.0f, 4.5f);
  EXPECT_EQ(GRID_GetBestGrid(&a), g);
  GRID_CapaSet(&a, 0x85);  // bit 7: the cell becomes static
  EXPECT_EQ(g->WindowCell(3, 4), 0x85);
  GRID_CapaAdd(&a, 0x21);
  GRID_CapaSet(&a, 0x01);
  EXPECT_EQ(g->WindowCell(3, 4), 0x85);
  EXPECT_EQ(GRID_CapaGet(&a), 0x05);
  EXPECT_EQ(GridModifier::CapacityFilterCount(), 3u);  // the defaults came with the mark
  GRID_CapaAdd(&b, 0xA3);
  EXPECT_EQ(g->WindowCell(5, 4), 0x23);
  GRID_CapaAdd(&b, 0x41);  // a mark is overwritten
  EXPECT_EQ(g->WindowCell(5, 4), 0x41);
  EXPECT_EQ(GRID_CapaGet(&b), 0x01);
  EXPECT_EQ(GRID_GetBestGrid(&outside), nullptr);
  GRID_CapaSet(&outside, 0x85);
  GRID_CapaAdd(&outside, 0x05);
  EXPECT_EQ(GRID_CapaGet(&outside), 0);
  EXPECT_EQ(Marked(*g), (Cells{{3, 4}, {5, 4}}));
}

TEST_F(GridMarks, TagPatternsMarkTheirCells) {
  struct Case {
    const char* what;
    mth::Vector3 p;
    s32 kind;
    Cells cells;
  } cases[] = {
      {"kind 0, lower-left quarter", V(5.2f, 5.3f), 0, {{4, 4}, {5, 4}, {4, 5}, {5, 5}}},
      {"kind 0, upper-right quarter", V(5.7f, 5.8f), 0, {{5, 5}, {6, 5}, {5, 6}, {6, 6}}},
      {"kind 2, nine cells", V(5.5f, 5.5f), 2, {{4, 4}, {5, 4}, {6, 4}, {4, 5}, {5, 5}, {6, 5}, {4, 6}, {5, 6}, {6, 6}}},
      {"kind 2 in the corner: cells outside the grid skipped", V(0.5f, 0.5f), 2, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
      {"another kind: the cell alone", V(5.5f, 5.5f), 7, {{5, 5}}},
  };
  GridModifier* g = Placed(1, 1, 20);
  for (const Case& c : cases) {
    Fill(*g, 0);
    EXPECT_EQ(GRID_Tag(g, &c.p, c.kind, 0x91), 1) << c.what;
    EXPECT_EQ(Marked(*g), c.cells) << c.what;
    EXPECT_EQ(g->WindowCell(c.cells[0].first, c.cells[0].second), 0x11) << c.what;  // value AND 0x7F
  }
  // A static cell inside the pattern stays.
  Fill(*g, 0);
  Set(*g, 4, 5, 0x87);
  const mth::Vector3 p = V(5.5f, 5.5f);
  GRID_Tag(g, &p, 2, 0x11);
  EXPECT_EQ(g->WindowCell(4, 5), 0x87);
  EXPECT_EQ(g->WindowCell(6, 6), 0x11);

  struct VecCase {
    mth::Vector3 p;
    s64 single;
    mth::Vector3 direction;
    Cells cells;
  } vecCases[] = {
      {V(5.7f, 5.2f), 0, V(1.0f, 0.5f), {{5, 5}, {6, 5}}},
      {V(5.7f, 5.2f), 0, V(0.5f, -1.0f), {{5, 4}, {5, 5}}},
      {V(5.7f, 5.2f), 0, V(0.0f, 0.0f), {{5, 4}, {5, 5}}},
      {V(5.7f, 5.2f), 1, V(1.0f, 0.0f), {{5, 5}}},
  };
  for (const VecCase& c : vecCases) {
    Fill(*g, 0);
    EXPECT_EQ(GRID_TagVec(g, &c.p, c.single, 0x11, &c.direction), 1);
    EXPECT_EQ(Marked(*g), c.cells) << c.direction.x << ", " << c.direction.y;
  }
}

TEST_F(GridMarks, TagDynWritesTheCellsACircleReachesAndTagBoxIsBounded) {
  GridModifier* g = Placed(1, 1, 20);
  struct Case {
    mth::Vector3 p;
    std::vector<mth::Vector3> points;
  } cases[] = {
      {V(5.5f, 5.5f, 2.0f), {V(5.5f, 5.5f, 2.0f)}},
      {V(5.9f, 5.5f), {V(5.5f, 5.5f), V(6.5f, 5.5f)}},
      {V(5.5f, 5.05f), {V(5.5f, 5.5f), V(5.5f, 4.5f)}},
      {V(5.1f, 5.1f), {V(5.5f, 5.5f), V(4.5f, 5.5f), V(5.5f, 4.5f), V(4.5f, 4.5f)}},
  };
  for (const Case& c : cases) {
    Fill(*g, 0);
    mth::Vector3 out[5];
    for (mth::Vector3& v : out) v = V(-1, -1, -1);
    EXPECT_EQ(GRID_TagDyn(g, &c.p, out, 0.2f, 0x12), 1);
    for (size_t i = 0; i < 5; ++i) ExpectVec(out[i], i < c.points.size() ? c.points[i] : V(-1, -1, -1));
    EXPECT_EQ(Marked(*g).size(), c.points.size());
  }
  mth::Vector3 two[2];
  const mth::Vector3 corner = V(5.1f, 5.1f);
  EXPECT_EQ(g->TagDyn(corner, two, 2, 0.2f, 0x12), 1);  // a shorter array takes only its length
  ExpectVec(two[1], V(4.5f, 5.5f));
  Fill(*g, 0);
  const mth::Vector3 beyond = V(-30.0f, 5.5f);  // its clamped cell's centre is the grid's, but it is not in it
  mth::Vector3 four[4];
  EXPECT_EQ(GRID_TagDyn(g, &beyond, four, 0.2f, 0x12), 1);
  ExpectVec(four[0], V(0.5f, 5.5f));
  EXPECT_TRUE(Marked(*g).empty());

  Fill(*g, 0);
  const mth::Vector3 a = V(2.5f, 2.5f), b = V(11.5f, 11.5f), c = V(0.5f, 0.5f), d = V(19.5f, 9.5f);
  EXPECT_EQ(GRID_TagBox(g, &c, &d, 0x13), 0);  // 200 cells
  EXPECT_TRUE(Marked(*g).empty());
  EXPECT_EQ(GRID_TagBox(g, &b, &a, 0x13), 1);
  EXPECT_EQ(Marked(*g).size(), 100u);
  Fill(*g, 0);
  const mth::Vector3 e = V(0.5f, 198.5f);  // 1 x 199 cells, most of them beyond the grid
  EXPECT_EQ(GRID_TagBox(g, &c, &e, 0x13), 1);
  EXPECT_EQ(Marked(*g).size(), 20u);
}

TEST_F(GridMarks, SamplesReadRowByRowAndBeyondTheWindow) {
  GridModifier* a = Placed(1, 1, 5);
  GridModifier* b = Placed(1, 1, 5, V(5, 0, 0));
  for (s32 y = 0; y < 5; ++y)
    for (s32 x = 0; x < 5; ++x) {
      Set(*a, x, y, u8(y * 5 + x + 1));
      Set(*b, x, y, u8(0x80 | (30 + y)));
    }
  Set(*a, 2, 2, 0xC7);
  s32 values[12];
  const mth::Vector3 p = V(1.5f, 2.5f), offset = V(1, 0, 0), none = V(0, 0, 0);
  EXPECT_EQ(GRID_GetCapaGroup(a, 0.5f, &p, &offset, values, 12), 1);
  EXPECT_EQ(values[0], 0x07);
  EXPECT_EQ(GRID_GetCapaGroup(a, 1.2f, &p, &offset, values, 12), 9);
  EXPECT_EQ(std::vector<s32>(values, values + 9), (std::vector<s32>{7, 8, 9, 12, 7, 14, 17, 18, 19}));
  EXPECT_EQ(GRID_GetCapaGroup(a, 1.2f, &p, &offset, values, 4), 4);
  // Beyond a's window: the grid beside (b) answers, and past every grid 0x20.
  const mth::Vector3 east = V(4.5f, 2.5f), west = V(0.5f, 0.5f);
  EXPECT_EQ(GRID_GetCapaGroup(a, 1.2f, &east, &none, values, 12), 9);
  EXPECT_EQ(std::vector<s32>(values, values + 9), (std::vector<s32>{9, 10, 31, 14, 15, 32, 19, 20, 33}));
  EXPECT_EQ(GRID_GetCapaGroup(a, 1.2f, &west, &none, values, 12), 9);
  EXPECT_EQ(std::vector<s32>(values, values + 9), (std::vector<s32>{0x20, 0x20, 0x20, 0x20, 1, 2, 0x20, 6, 7}));
  // A position in b from a: b's cells.
  const mth::Vector3 inB = V(7.5f, 0.5f);
  EXPECT_EQ(GRID_GetCapaGroup(a, 0.1f, &inB, &none, values, 12), 1);
  EXPECT_EQ(values[0], 30);
  // A huge radius walks only count cells; none outside every grid; no count, nothing.
  EXPECT_EQ(GRID_GetCapaGroup(a, 1e30f, &p, &none, values, 12), 12);
  EXPECT_EQ(values[11], 0x20);
  const mth::Vector3 far = V(-50, -50);
  EXPECT_EQ(GRID_GetCapaGroup(a, 1.2f, &far, &none, values, 12), 0);
  EXPECT_EQ(GRID_GetCapaGroup(a, 1.2f, &p, &none, values, 0), 0);
  EXPECT_EQ(GRID_IsIn(a, &p), 1);
  EXPECT_EQ(GRID_IsIn(a, &inB), 0);
  mth::Vector3 centre{};
  GRID_PosGet(b, &p, &centre);  // clamped into b, at its height
  ExpectVec(centre, V(5.5f, 2.5f));
}

TEST_F(GridMarks, PositionsArePushedOutOfWallCells) {
  GridModifier* g = Placed(1, 1, 20);
  Set(*g, 10, 10, 0x87);
  mth::Vector3 out{};
  const mth::Vector3 away = V(3.5f, 3.5f, 2.0f);
  GRID_ValidatePosition(g, 0.4f, 0, &away, &out);
  ExpectVec(out, away);
  // Beside the wall's east face: pushed to (0.5 + r) from its centre.
  const mth::Vector3 east = V(11.2f, 10.5f, 1.0f);
  GRID_ValidatePosition(g, 0.4f, 0, &east, &out);
  ExpectVec(out, V(11.4f, 10.5f, 1.0f));
  const mth::Vector3 south = V(10.5f, 9.9f);
  GRID_ValidatePosition(g, 0.4f, 0, &south, &out);
  ExpectVec(out, V(10.5f, 9.6f));
  // The same push lands where the radius test sees another wall cell.
  Set(*g, 13, 11, 0x87);
  const mth::Vector3 wide = V(11.5f, 10.5f);
  GRID_ValidatePosition(g, 1.0f, 0, &wide, &out);
  ExpectVec(out, V(0, 0, 0));
  // A wall centred on the position counts as free; a huge radius stays a bounded walk.
  const mth::Vector3 on = V(10.5f, 10.5f);
  GRID_ValidatePosition(g, 0.2f, 0, &on, &out);
  ExpectVec(out, V(0, 0, 0));  // its own cell fails the radius test
  GRID_ValidatePosition(g, 1e30f, 0, &away, &out);
  ExpectVec(out, V(0, 0, 0));
  mth::Vector3 sentinel = V(7, 7, 7);
  GRID_ValidatePosition(nullptr, 0.4f, 0, &away, &sentinel);
  ExpectVec(sentinel, V(0, 0, 0));
}

TEST_F(GridMarks, OpposingPushesMeetOnTheNearerIntersection) {
  f32 x = 0.0f, y = 0.0f;
  // Equally near: the point left of the line from the first centre to the second.
  ASSERT_TRUE(GridModifier::CombineOpposing(0.1f, 0.0f, -0.1f, 0.0f, 0.6f, x, y));
  EXPECT_NEAR(x, 0.0f, 1e-5f);
  EXPECT_NEAR(y, std::sqrt(0.49f - 0.36f), 1e-5f);
  ASSERT_TRUE(GridModifier::CombineOpposing(-0.1f, 0.0f, 0.1f, 0.0f, 0.6f, x, y));
  EXPECT_NEAR(y, -std::sqrt(0.49f - 0.36f), 1e-5f);
  // One circle inside the other, or both on one centre: the longer push.
  ASSERT_TRUE(GridModifier::CombineOpposing(0.1f, 0.0f, -0.3f, 0.05f, 0.0f, x, y));
  EXPECT_FLOAT_EQ(x, -0.3f);
  EXPECT_FLOAT_EQ(y, 0.05f);
  ASSERT_TRUE(GridModifier::CombineOpposing(0.2f, 0.0f, -0.2f, 0.0f, 0.0f, x, y));
  EXPECT_FLOAT_EQ(x, 0.2f);
  // Circles that do not meet: no position fits.
  EXPECT_FALSE(GridModifier::CombineOpposing(1.0f, 0.0f, -1.0f, 0.0f, -2.0f, x, y));
}

TEST_F(GridMarks, StepsLandOnFreeCellsAndHemmedInObjectsAreSeen) {
  GridModifier* g = Placed(1, 1, 20);
  GameObject* o = MakeObject(V(2.5f, 2.5f, 0.5f));
  mth::Vector3 out{};
  const mth::Vector3 target = V(5.2f, 2.7f, 0.5f);
  GRID_ComputeDest(o, 10.0f, &target, &out);
  ExpectVec(out, V(5.5f, 2.5f, 0.5f));
  Set(*g, 5, 2, 0x20);
  GRID_ComputeDest(o, 10.0f, &target, &out);
  ExpectVec(out, V(4.5f, 2.5f, 0.5f));
  Set(*g, 4, 2, 0xA0);
  GRID_ComputeDest(o, 10.0f, &target, &out);
  ExpectVec(out, V(4.5f, 1.5f, 0.5f));
  const mth::Vector3 east = V(12.5f, 2.5f, 0.5f);
  GRID_ComputeDest(o, 1.0f, &east, &out);  // one step of the distance
  ExpectVec(out, V(3.5f, 2.5f, 0.5f));
  const mth::Vector3 here = V(2.5f, 2.5f, 0.5f), outside = V(40, 2, 0);
  for (const mth::Vector3* t : {&here, &outside}) {
    out = V(7, 7, 7);
    GRID_ComputeDest(o, 1.0f, t, &out);
    ExpectVec(out, V(0, 0, 0));
  }
  GRID_ComputeDest(nullptr, 1.0f, &east, &out);
  ExpectVec(out, V(0, 0, 0));

  GameObject* walker = MakeObject(V(5.5f, 5.5f, 0.0f));
  struct Case {
    const char* what;
    mth::Vector3 sight;
    Cells occupied;
    s64 surrounded;
  } cases[] = {
      {"along y, both sides", V(0, 1, 0), {{4, 5}, {6, 5}}, 1},
      {"along y, the diagonal ahead", V(0, 1, 0), {{4, 5}, {6, 6}}, 1},
      {"along y, the diagonal behind", V(0, 1, 0), {{4, 5}, {6, 4}}, 0},
      {"down y, the diagonals ahead", V(0, -1, 0), {{4, 4}, {6, 4}}, 1},
      {"along x, both sides", V(1, 0, 0), {{5, 4}, {5, 6}}, 1},
      {"back along x, the diagonal ahead", V(-1, 0, 0), {{5, 6}, {4, 4}}, 1},
      {"along x, one side only", V(1, 0, 0), {{5, 6}, {6, 6}}, 0},
  };
  for (const Case& c : cases) {
    Fill(*g, 0);
    for (auto [x, y] : c.occupied) Set(*g, x, y, 0x20);
    const mth::Vector3 up = V(0, 0, 1);
    OBJ_SightSet(walker, &c.sight, &up);
    EXPECT_EQ(GRID_Surround(walker), c.surrounded) << c.what;
  }
  EXPECT_EQ(GRID_Surround(nullptr), 0);
}

TEST_F(GridMarks, CenterSetMovesEveryWindowAndTheLibraryIsInOrder) {
  GridModifier* a = Placed(4, 4, 5, V(0, 0, 0), 2, 2);
  GridModifier* b = Placed(4, 4, 5, V(100, 0, 0), 2, 2);
  const mth::Vector3 far = V(1000, -1000, 0);
  GRID_CenterSet(&far);
  EXPECT_EQ(a->windowOffsetX, 2);  // cell 19 of block 3, less half the window
  EXPECT_EQ(a->windowOffsetY, 0);
  EXPECT_EQ(b->windowOffsetX, 2);
  const mth::Vector3 inA = V(11, 11, 0);
  GRID_CenterSet(&inA);
  EXPECT_EQ(a->windowOffsetX, 1);
  EXPECT_EQ(a->windowOffsetY, 1);
  EXPECT_EQ(b->windowOffsetX, 0);  // a position below b's origin: its first cell

  GRID_ResetCapacityFilters();
  GRID_AddCapacityFilter(0x104);
  ASSERT_EQ(GridModifier::CapacityFilterCount(), 1u);
  EXPECT_EQ(GridModifier::CapacityFilter(0), 0x04);

  u32 count = 0;
  const ScriptFunctionRecord* records = GridLibraryFunctions(&count);
  const char* names[] = {"GRID_ShortWay",         "GRID_SmoothWay",     "GRID_ComputeDest",
                         "GRID_GetBestGrid",      "GRID_CenterSet",     "GRID_CapaSet",
                         "GRID_CapaGet",          "GRID_CapaAdd",       "GRID_GetCapaGroup",
                         "GRID_Tag",              "GRID_TagVec",        "GRID_TagDyn",
                         "GRID_TagBox",           "GRID_IsIn",          "GRID_PosGet",
                         "GRID_Surround",         "GRID_ValidatePosition", "GRID_ResetCapacityFilters",
                         "GRID_AddCapacityFilter"};
  ASSERT_EQ(count, 19u);
  for (u32 i = 0; i < count; ++i) {
    EXPECT_EQ(records[i].id, ((0x28Au + i) << 16) + 44u) << i;
    EXPECT_STREQ(records[i].name, names[i]);
    EXPECT_EQ(records[i].kind, 4u);
    EXPECT_EQ(records[i].flags, 0u);
  }
  // The engine-type table's prototype is a grid.
  EngineTypeTable::SetPrototypeFactory(GridModifier::kType, &GridModifier::CreatePrototype);
  EXPECT_NE(dynamic_cast<GridModifier*>(EngineTypeTable::GetPrototype(GridModifier::kType)), nullptr);
}

TEST_F(GridMarks, FunctionsWithoutAGridOrObjectDoNothing) {
  GridModifier* g = Placed(1, 1, 20);
  const mth::Vector3 p = V(3.5f, 3.5f);
  mth::Vector3 route[4];
  s32 values[4] = {9, 9, 9, 9};
  EXPECT_EQ(GRID_ShortWay(nullptr, route, &p, &p, 1, 0, 100.0f, 100, 4, 0.0f, 1), 0);
  EXPECT_EQ(GRID_GetCapaGroup(nullptr, 0.1f, &p, &p, values, 4), 0);
  EXPECT_EQ(values[0], 9);
  EXPECT_EQ(GRID_Tag(nullptr, &p, 0, 1), 0);
  EXPECT_EQ(GRID_TagVec(nullptr, &p, 0, 1, &p), 0);
  EXPECT_EQ(GRID_TagDyn(nullptr, &p, route, 0.1f, 1), 0);
  EXPECT_EQ(GRID_TagBox(nullptr, &p, &p, 1), 0);
  EXPECT_EQ(GRID_IsIn(nullptr, &p), 0);
  mth::Vector3 out = V(7, 7, 7);
  GRID_PosGet(nullptr, &p, &out);
  ExpectVec(out, V(0, 0, 0));
  EXPECT_TRUE(Marked(*g).empty());
  // The route through the library: the grids of the start and the goal, the object's sight.
  GameObject* o = MakeObject(p);
  const mth::Vector3 goal = V(6.5f, 3.5f), nowhere = V(-5, 3.5f);
  EXPECT_EQ(GRID_ShortWay(o, route, &p, &goal, 1, 0, 100.0f, 100, 4, 0.0f, 1), 4);
  ExpectVec(route[0], goal);
  EXPECT_EQ(GRID_ShortWay(o, route, &p, &nowhere, 1, 0, 100.0f, 100, 4, 0.0f, 1), 0);
  EXPECT_EQ(GRID_ShortWay(o, route, &p, &goal, 1, 0, 100.0f, 100, -3, 0.0f, 1), 0);
  EXPECT_EQ(GRID_SmoothWay(route, 4, 0), 0);
}

// Through the stack adapters, as a script calls them: an array argument is its first
// element, whose entry's extent is the rest of the script's array. Each array here lies at
// the start of a longer buffer whose tail holds marks that must stay as they are.
class GridScripted : public scripttest::ScriptAdapterTest<GridMarks> {
 protected:
  void SetUp() override {
    ScriptAdapterTest<GridMarks>::SetUp();
    RegisterGridLibrary();
  }
  // Pushes an array's first element with the array's length as its extent.
  template <class T>
  static void PushArray(T* array, u32 length) {
    ScriptStack::PushAddress(const_cast<std::remove_const_t<T>*>(array), sizeof(T));
    ScriptStack::SetExtent(0, length * u32(sizeof(T)));
  }
  static void PushVector(const mth::Vector3& v) { ScriptStack::PushVector(v); }
  s32 Call(u32 number, Modifier* me) {
    EXPECT_EQ(CallAdapter(number, GridModifier::kType, me), 8u);
    return ScriptStack::PopInt();
  }
};

TEST_F(GridScripted, CountsBeyondTheScriptsArrayWriteAndReadOnlyWithinIt) {
  GridModifier* g = Placed(1, 1, 20);
  const mth::Vector3 mark = V(-7, -7, -7);
  // TagDyn at a cell's corner makes four points; the array holds two.
  {
    mth::Vector3 buffer[4] = {mark, mark, mark, mark};
    PushVector(V(5.1f, 5.1f));
    PushArray(buffer, 2);
    ScriptStack::PushFloat(0.2f);
    ScriptStack::PushInt(0x12);
    EXPECT_EQ(Call(0x295, g), 1);
    ExpectVec(buffer[1], V(4.5f, 5.5f));
    ExpectVec(buffer[2], mark);
    ExpectVec(buffer[3], mark);
    EXPECT_EQ(Marked(*g).size(), 4u) << "every cell is still marked";
  }
  // GetCapaGroup: nine samples, a count of twelve, an array of three integers.
  {
    s32 buffer[12];
    std::fill(buffer, buffer + 12, -7);
    ScriptStack::PushFloat(1.2f);
    PushVector(V(1.5f, 2.5f));
    PushVector(V(0, 0, 0));
    PushArray(buffer, 3);
    ScriptStack::PushInt(12);
    EXPECT_EQ(Call(0x292, g), 3);
    EXPECT_EQ(std::vector<s32>(buffer + 3, buffer + 12), std::vector<s32>(9, -7));
  }
  // ShortWay: a route of four points, a capacity of four, an array of two vectors.
  {
    GameObject* o = MakeObject(V(3.5f, 3.5f));
    mth::Vector3 buffer[4] = {mark, mark, mark, mark};
    PushArray(buffer, 2);
    PushVector(V(3.5f, 3.5f));
    PushVector(V(6.5f, 3.5f));
    for (s32 v : {1, 0}) ScriptStack::PushInt(v);
    ScriptStack::PushFloat(100.0f);
    for (s32 v : {100, 4}) ScriptStack::PushInt(v);
    ScriptStack::PushFloat(0.0f);
    ScriptStack::PushInt(1);
    ScriptVm::Context()->targetObject = ScriptVm::Context()->meObject = o;
    EXPECT_LE(Call(0x28A, nullptr), 2);
    ScriptVm::Context()->targetObject = ScriptVm::Context()->meObject = nullptr;
    ExpectVec(buffer[2], mark);
    ExpectVec(buffer[3], mark);
  }
  // SmoothWay: a clear point in an array of one, a count of four; the points after it, on
  // marked cells, are not read.
  {
    const mth::Vector3 buffer[4] = {V(15.5f, 15.5f), V(5.5f, 5.5f), V(5.5f, 5.5f), V(5.5f, 5.5f)};
    PushArray(buffer, 1);
    ScriptStack::PushInt(4);
    ScriptStack::PushInt(0);
    EXPECT_EQ(Call(0x28B, nullptr), 0);
  }
  EXPECT_FALSE(ScriptVm::Faulted());
}

}  // namespace
