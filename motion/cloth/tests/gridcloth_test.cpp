#include "motion/cloth/gridcloth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "motion/cloth/boundinghierarchy.h"
#include "motion/cloth/clothbody.h"
#include "motion/cloth/cpusolver.h"
#include "motion/cloth/edgetable.h"
#include "motion/runtime/bodyfactory.h"
#include "motion/runtime/chunkreader.h"
#include "motion/runtime/chunkwriter.h"
#include "motion/runtime/tests/countingallocator.h"
#include "motion/scene/scenewriter.h"
#include "tools/pack/clothwriter.h"

namespace {

using Motion::ChunkReader;
using Motion::ChunkWriter;
using Motion::ClothFeatureFlags;
using Motion::ClothObject;
using Motion::GridCloth;

class MotionGridCloth : public RunningMotionLibrary {};

struct GridClothDeleter {
  void operator()(ClothObject* cloth) const { delete cloth; }
};
using GridPtr = std::unique_ptr<ClothObject, GridClothDeleter>;

ClothFeatureFlags GridFlags(bool hierarchies, bool tearable) {
  ClothFeatureFlags flags{};
  flags[0] = flags[1] = flags[2] = 1;
  flags[6] = 1;
  flags[7] = 1;
  flags[8] = flags[25] = hierarchies ? 1 : 0;
  flags[26] = tearable ? 1 : 0;
  return flags;
}

// A W x H sheet 0.25 apart with numbered table bytes.
GridPtr MakeGridSheet(u32 w, u32 h, const ClothFeatureFlags& flags, u32 wrapX = 0, u32 wrapY = 0) {
  auto* cloth = new GridCloth(w, h, flags, wrapX, wrapY, nullptr, 0);
  EXPECT_TRUE(cloth->IsComplete());
  for (u32 i = 0; i < w * h; ++i)
    cloth->m_Vertices.data[i] = {0.25f * (i % w), 0.25f * (i / w), 0.0f, 0.0f};
  for (u32 u = 0; u < 16u * cloth->m_Tables.m_UnitsUsed; ++u) cloth->m_Tables.m_Pool[u] = static_cast<u8>(u * 7);
  return GridPtr(cloth);
}

ChunkWriter WrittenGrid(const GridCloth& cloth) {
  ChunkWriter out;
  pack::ClothChunkWriter(out).GridCloth(cloth);
  return out;
}

GridPtr ReadGrid(const ChunkWriter& out, bool* good) {
  ChunkReader reader(out.Data(), out.Size());
  GridPtr cloth(ClothObject::ReadFromStream(reader));
  *good = cloth != nullptr && reader.failed == 0;
  return cloth;
}

// Triangle counts of 2 columns by 3 rows with and without wrap, and the size of a cloth
// without hierarchies: the base, the tables and the object.
TEST_F(MotionGridCloth, TrianglesAndSize) {
  struct Case {
    u32 wrapX, wrapY, triangles;
  };
  for (const Case& c : {Case{0, 0, 4}, Case{1, 0, 8}, Case{1, 1, 12}}) {
    GridCloth cloth(2, 3, GridFlags(false, false), c.wrapX, c.wrapY, nullptr, 0);
    ASSERT_TRUE(cloth.IsComplete());
    EXPECT_EQ(c.triangles, cloth.GetTriangleCount()) << c.wrapX << c.wrapY;
    EXPECT_EQ(nullptr, cloth.m_ParticleHierarchy);
    EXPECT_EQ(nullptr, cloth.m_TriangleHierarchy);
    EXPECT_EQ(cloth.ClothObject::GetSerializedSize() + cloth.m_Tables.ByteSize() + sizeof(GridCloth),
              cloth.GetSerializedSize());
  }
  GridCloth wrapped(3, 2, GridFlags(true, false), 1, 1, nullptr, 0);
  u32 a, b, c;
  wrapped.GetTriangle(512 + 2 * 2 + 1, &a, &b, &c);  // the seam cell (2, 1), second half
  EXPECT_EQ(0u, a);
  EXPECT_EQ(2u, b);
  EXPECT_EQ(3u, c);
}

// WrittenGrid by the pack tool and made by the factory: the same size, wrap, particles and
// tables, the hierarchies of its feature bytes, its edge table; a clone the same again.
TEST_F(MotionGridCloth, FactoryRoundTripAndClone) {
  GridPtr sheet = MakeGridSheet(5, 4, GridFlags(true, true), 1, 0);
  bool good = false;
  GridPtr read = ReadGrid(WrittenGrid(static_cast<GridCloth&>(*sheet)), &good);
  ASSERT_TRUE(good);
  ASSERT_EQ(ClothObject::kGrid, read->m_Topology);
  auto& grid = static_cast<GridCloth&>(*read);
  EXPECT_EQ(5u, grid.Width());
  EXPECT_EQ(4u, grid.Height());
  EXPECT_EQ(1u, grid.WrapX());
  EXPECT_EQ(0u, grid.WrapY());
  EXPECT_EQ(5u, grid.m_Tables.m_Width);
  EXPECT_EQ(30u, grid.GetTriangleCount());
  ASSERT_EQ(20u, grid.m_VerticesCount);
  EXPECT_EQ(0, std::memcmp(sheet->m_Vertices.data, grid.m_Vertices.data, 16u * 20));
  ASSERT_EQ(static_cast<GridCloth&>(*sheet).m_Tables.m_UnitsUsed, grid.m_Tables.m_UnitsUsed);
  EXPECT_EQ(0, std::memcmp(static_cast<GridCloth&>(*sheet).m_Tables.m_Pool, grid.m_Tables.m_Pool,
                           16u * grid.m_Tables.m_UnitsUsed));
  ASSERT_NE(nullptr, grid.m_ParticleHierarchy);
  ASSERT_NE(nullptr, grid.m_TriangleHierarchy);
  ASSERT_NE(nullptr, grid.m_EdgeTable);
  EXPECT_EQ(30u, grid.m_EdgeTable->m_TriangleFlags.count);

  const f32 origin[3] = {0.3f, 0.3f, 1.0f}, down[3] = {0.0f, 0.0f, -1.0f};
  u16 found[16];
  const u32 n = grid.QuerySegment(origin, down, 2.0f, found, 16);
  EXPECT_GT(n, 0u);
  EXPECT_EQ(0, grid.m_HierarchyDirty);
  grid.UpdateBounds();

  GridPtr clone(grid.Clone());
  ASSERT_NE(nullptr, clone);
  auto& copy = static_cast<GridCloth&>(*clone);
  EXPECT_EQ(grid.m_Grid, copy.m_Grid);
  EXPECT_EQ(0, std::memcmp(grid.m_Tables.m_Pool, copy.m_Tables.m_Pool, 16u * grid.m_Tables.m_UnitsUsed));
  ASSERT_NE(nullptr, copy.m_TriangleHierarchy);
  EXPECT_EQ(0, std::memcmp(&grid.m_TriangleHierarchy->m_Root, &copy.m_TriangleHierarchy->m_Root, 32));
  EXPECT_EQ(0, std::memcmp(&grid.m_ParticleHierarchy->m_Root, &copy.m_ParticleHierarchy->m_Root, 32));
  EXPECT_EQ(grid.GetSerializedSize(), copy.GetSerializedSize());
}

// The factory: no 0x1101 or a word naming no kind give no cloth; a grid without 0x1114
// or whose W x H is not its particle count comes back with the reader failed; a mapped
// mesh naming a cell past the grid fails the read.
TEST_F(MotionGridCloth, FactoryRefusals) {
  ChunkWriter empty;
  empty.BeginChunk(0x1102);
  empty.U32(0);
  empty.EndChunk();
  ChunkReader none(empty.Data(), empty.Size());
  EXPECT_EQ(nullptr, ClothObject::ReadFromStream(none));
  ChunkWriter other;
  pack::ClothChunkWriter(other).Topology(2);
  ChunkReader two(other.Data(), other.Size());
  EXPECT_EQ(nullptr, ClothObject::ReadFromStream(two));

  GridPtr sheet = MakeGridSheet(4, 3, GridFlags(false, false));
  auto& grid = static_cast<GridCloth&>(*sheet);
  ChunkWriter base;
  pack::ClothChunkWriter baseWriter(base);
  baseWriter.Topology(ClothObject::kGrid);
  baseWriter.Base(grid);
  ChunkReader noSize(base.Data(), base.Size());
  GridPtr cut(ClothObject::ReadFromStream(noSize));
  ASSERT_NE(nullptr, cut);
  EXPECT_EQ(1, noSize.failed);

  grid.m_Grid = (grid.m_Grid & ~0xFFu) | 5;  // 5 x 3 over 12 particles
  bool good = true;
  ReadGrid(WrittenGrid(grid), &good);
  EXPECT_FALSE(good);
  grid.m_Grid = (grid.m_Grid & ~0xFFu) | 4;
  ReadGrid(WrittenGrid(grid), &good);
  EXPECT_TRUE(good);

  ClothFeatureFlags flags = GridFlags(false, false);
  flags[23] = 1;
  Motion::ClothMappedMeshDescriptor mesh{};
  mesh.countWord = 2;
  GridCloth mapped(4, 3, flags, 0, 0, &mesh, 0);
  ASSERT_TRUE(mapped.IsComplete());
  mapped.m_MappedMeshes[0]->m_TriangleIds[0] = 512 + 2 * 2 + 1;  // cell (2, 1): inside
  ReadGrid(WrittenGrid(mapped), &good);
  EXPECT_TRUE(good);
  mapped.m_MappedMeshes[0]->m_TriangleIds[1] = 2 * 3;  // cell (3, 0): past the 3 cells of a row
  ReadGrid(WrittenGrid(mapped), &good);
  EXPECT_FALSE(good);
}

// Each binary table is checked against the grid's walk (H rows of ceil(W / 8) blocks of
// 16 bytes) as the stream is read: a table sized from the particle count alone (2 x 15 /
// 16 = 1 unit for 5 x 3, where the walk takes 3), one a unit short of 16 x 2, or a
// switched-on group without a table is refused with its reason, the failed flag set,
// also through the body loader; the grid as built reads and its width of 5 solves.
TEST_F(MotionGridCloth, BinaryTablesAreCheckedAgainstTheGrid) {
  struct Case {
    u32 w, h, slot, units;  // units 0xFFFF: the table as built
    const char* reason;
  };
  const Case cases[] = {
      {5, 3, 0, 0xFFFF, nullptr},
      {5, 3, 0, 1, "binary table 0 holds fewer units than its grid's rows of 8-column blocks"},
      {16, 2, 1, 3, "binary table 1 holds fewer units than its grid's rows of 8-column blocks"},
      {5, 3, 2, 0, "binary group 2 is switched on without a table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " slot " << c.slot << " units " << c.units);
    GridPtr sheet = MakeGridSheet(c.w, c.h, GridFlags(false, false));
    auto& grid = static_cast<GridCloth&>(*sheet);
    // Rest lengths of 0.25 (byte 25 of scale 0.01), the sheet stretched to twice that.
    for (Motion::QuantizedTable& table : grid.m_Tables.m_Tables) {
      if (!table.bytes) continue;
      table.scale = 0.01f;
      table.offset = 0.0f;
      table.magic = 2.0f;
      std::memset(table.bytes, 25, 16u * table.units);
    }
    for (u32 i = 0; i < c.w * c.h; ++i) grid.m_Vertices.data[i] = {0.5f * (i % c.w), 0.5f * (i / c.w), 0.0f, 0.0f};
    if (c.units != 0xFFFF) grid.m_Tables.m_Tables[c.slot].units = c.units;
    const ChunkWriter out = WrittenGrid(grid);
    ChunkReader reader(out.Data(), out.Size());
    GridPtr read(ClothObject::ReadFromStream(reader));
    ASSERT_NE(nullptr, read);
    if (c.reason) {
      EXPECT_EQ(1, reader.failed);
      ASSERT_NE(nullptr, reader.failureReason);
      EXPECT_STREQ(c.reason, reader.failureReason);
    } else {
      ASSERT_EQ(0, reader.failed);
      EXPECT_EQ(nullptr, reader.failureReason);
      Motion::GridClothSolver solver;
      solver.Begin(read.get());
      solver.SolveConstraints(0);
      solver.End();
      // Every particle, the last column's (past the first block's four pairs) too, moved.
      for (u32 i = 0; i < c.w * c.h; ++i) {
        const Motion::Vector4& p = read->m_Vertices.data[i];
        EXPECT_GT(std::fabs(p.x - 0.5f * (i % c.w)) + std::fabs(p.y - 0.5f * (i / c.w)), 0.01f) << i;
      }
    }

    ClothFeatureFlags none{};
    Motion::ClothBody* body = Motion::ClothBody::Create(new GridCloth(1, 1, none, 0, 0, nullptr, 0));
    ASSERT_NE(nullptr, body);
    ChunkWriter whole;
    Motion::WriteBodyBase(whole, *body, Motion::BodyKind::kCloth);
    delete body;
    pack::ClothChunkWriter(whole).GridCloth(grid);
    const char* reason = "unset";
    Motion::Body* loaded = Motion::CreateBodyFromData(whole.Data(), whole.Size(), &reason);
    EXPECT_EQ(c.reason == nullptr, loaded != nullptr);
    if (c.reason) {
      EXPECT_STREQ(c.reason, reason);
    } else {
      EXPECT_EQ(nullptr, reason);
    }
    delete loaded;
  }
}

// Clone checks the tables as the read does (a cloth whose table was cut refuses to be
// copied), and copies table by table: a cloth read with a first table one unit longer than
// the layout its feature bytes give still gives its clone every table's own bytes.
TEST_F(MotionGridCloth, CloneCopiesTableByTableAndRefusesTablesShortOfTheGrid) {
  GridPtr sheet = MakeGridSheet(8, 3, GridFlags(false, false));
  auto& grid = static_cast<GridCloth&>(*sheet);
  const u32 built = grid.m_Tables.m_Tables[0].units;
  grid.m_Tables.m_Tables[0].units += 1;  // written with the first unit of table 1 after it
  bool good = false;
  GridPtr read = ReadGrid(WrittenGrid(grid), &good);
  ASSERT_TRUE(good);
  auto& longer = static_cast<GridCloth&>(*read);
  ASSERT_EQ(built + 1, longer.m_Tables.m_Tables[0].units);
  GridPtr clone(longer.Clone());
  ASSERT_NE(nullptr, clone);
  auto& copy = static_cast<GridCloth&>(*clone);
  for (u32 slot = 0; slot < 6; ++slot) {
    const Motion::QuantizedTable &from = longer.m_Tables.m_Tables[slot], &to = copy.m_Tables.m_Tables[slot];
    ASSERT_EQ(from.bytes == nullptr, to.bytes == nullptr) << slot;
    if (!to.bytes) continue;
    EXPECT_EQ(0, std::memcmp(from.bytes, to.bytes, 16u * std::min(from.units, to.units))) << slot;
  }
  ASSERT_EQ(longer.m_Tables.m_AttachedCount, copy.m_Tables.m_AttachedCount);
  EXPECT_EQ(0, std::memcmp(longer.m_Tables.m_AttachedPoints, copy.m_Tables.m_AttachedPoints,
                           2u * copy.m_Tables.m_AttachedCount));

  longer.m_Tables.m_Tables[1].units = 2;
  EXPECT_EQ(nullptr, longer.Clone());
}

}  // namespace
