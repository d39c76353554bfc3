/*
 * Exercises HeightField through its public calls: triangle numbering and winding, box queries, ray
 * casts, per-cell materials, cloning and reading from chunk streams. MakeField lays small grids
 * out as unit squares centred on the origin, so expected cells and triangles can be worked out by
 * hand. Ray casts are checked twice, first on hand-placed rays and then against BruteForceHits,
 * which tries each triangle in turn. The stream cases build their bytes with FieldStream and
 * register materials with the reader before ReadShape, because references in the stream are
 * resolved by registration order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "motion/runtime/chunkreader.h"
#include "motion/runtime/chunkwriter.h"
#include "motion/runtime/tests/countingallocator.h"
#include "motion/shapes/heightfield.h"
#include "motion/shapes/material.h"
#include "motion/shapes/trianglemesh.h"

namespace {

using Motion::HeightField;
using Motion::Vector4;

class MotionHeightField : public RunningMotionLibrary {};

// Takes the base pointer, so a field is destroyed through Shape, as a shape returned by ReadShape
// or Clone would be.
struct FieldDeleter {
  void operator()(Motion::Shape* shape) const { delete shape; }
};
using FieldPtr = std::unique_ptr<HeightField, FieldDeleter>;

// A columns x rows grid of size (columns - 1) x (rows - 1), so that cells are unit
// squares from (-sizeX / 2, -sizeY / 2).
FieldPtr MakeField(u16 columns, u16 rows, const std::vector<f32>& heights, u8 flip = 0) {
  // Three columns give a width of 2 and two cells, so each cell is 1 wide and the grid runs from
  // -1 to 1. The heights must hold columns * rows values, since only the pointer is passed on.
  const HeightField::Sizes sizes{static_cast<f32>(columns - 1), static_cast<f32>(rows - 1), 1.0f};
  return FieldPtr(new HeightField(columns, rows, heights.data(), sizes, flip));
}

// The direction is divided by its norm, so length and hit distances are in world units whatever
// the scale of the input. It must not be the zero vector, which would divide by zero. The masks
// keep the query's defaults unless the caller sets them.
Motion::RayQuery FieldRay(const f32 origin[3], const f32 direction[3], f32 length, u32 flags = 0) {
  Motion::RayQuery query;
  query.flags = flags;
  const f32 norm = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
  for (u32 i = 0; i < 3; ++i) {
    query.ray.origin[i] = origin[i];
    query.ray.direction[i] = direction[i] / norm;
  }
  query.ray.length = length;
  return query;
}

// The local grid point of vertex (i, j) of a MakeField grid.
void GridPoint(const HeightField& f, u32 i, u32 j, f32* out) {
  // Heights are stored row by row, so vertex (1, 2) of a 3 x 3 grid is entry 2 * 3 + 1 = 7 and
  // lies at (0, 1). Whole-number coordinates are exact in f32, which lets the caller compare with
  // EXPECT_EQ.
  out[0] = static_cast<f32>(i) * f.cellSizeX + f.boundsMin[0];
  out[1] = static_cast<f32>(j) * f.cellSizeY + f.boundsMin[1];
  out[2] = f.heights[j * f.columns + i];
}

// Cells are numbered row by row with two triangles each, so the first triangle of cell (x, y) is 2
// * (y * cellsX + x). With two cells a row, cell (0, 1) is number 2 and owns triangles 4 and 5.
// Corner order is checked too, because it fixes the direction of the normal.
TEST_F(MotionHeightField, TrianglesAreNumberedByCellAndFaceUp) {
  const std::vector<f32> heights = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    const char* name;
    u8 flip;
    u32 triangle;
    u32 corners[3][2];
  };
  // Unflipped cells are cut from their low corner to the opposite high corner; flipped ones from
  // (x + 1, y) to (x, y + 1). The heights equal the vertex index, so a wrong corner shows up in z
  // even where x and y agree.
  const Case cases[] = {
      {"second triangle of cell (0, 1)", 0, 5, {{1, 2}, {0, 2}, {0, 1}}},
      {"first triangle of cell (1, 0)", 0, 2, {{1, 0}, {2, 0}, {2, 1}}},
      {"flipped: first of cell (0, 1)", 1, 4, {{0, 1}, {1, 1}, {0, 2}}},
      {"flipped: the diagonal from (1, 1) to (0, 2)", 1, 5, {{1, 1}, {1, 2}, {0, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FieldPtr field = MakeField(3, 3, heights, c.flip);
    EXPECT_EQ(8u, field->TriangleCount());
    f32 got[3][3];
    field->GetTrianglePoints(c.triangle, got[0], got[1], got[2]);
    for (u32 k = 0; k < 3; ++k) {
      f32 expected[3];
      GridPoint(*field, c.corners[k][0], c.corners[k][1], expected);
      for (u32 i = 0; i < 3; ++i) EXPECT_EQ(expected[i], got[k][i]) << "corner " << k;
    }
    // The Vector4 variant must give the same corners as the array variant, with w cleared.
    Vector4 a, b, d;
    field->GetTriangle(c.triangle, &a, &b, &d);
    EXPECT_EQ(got[2][2], d.z);
    EXPECT_EQ(0.0f, a.w);
  }
  // Every triangle of uneven grids faces +z, flipped or not.
  std::mt19937 random(7);
  std::uniform_real_distribution<f32> height(-3.0f, 3.0f);
  for (u8 flip : {0, 1}) {
    std::vector<f32> uneven(5 * 4);
    for (f32& h : uneven) h = height(random);
    FieldPtr field = MakeField(5, 4, uneven, flip);
    for (u32 t = 0; t < field->TriangleCount(); ++t) {
      f32 p[3][3];
      field->GetTrianglePoints(t, p[0], p[1], p[2]);
      // This is the z component of the cross product of two successive edges. For a flat unit cell
      // the first triangle has ab = (1, 0) and bc = (0, 1), which gives 1. Heights do not enter
      // it, so a positive value means that the normal points up however steep the triangle is.
      const f32 ab[2] = {p[1][0] - p[0][0], p[1][1] - p[0][1]};
      const f32 bc[2] = {p[2][0] - p[1][0], p[2][1] - p[1][1]};
      EXPECT_GT(ab[0] * bc[1] - ab[1] * bc[0], 0.0f) << "triangle " << t << " flip " << int(flip);
    }
  }
}

TEST_F(MotionHeightField, GridsWithoutCellsAnswerNothing) {
  // One column (or none) must not wrap the cell count round to 65,535.
  for (u16 columns : {0, 1}) {
    SCOPED_TRACE(columns);
    const std::vector<f32> heights(3, 1.0f);
    // The constructor is called directly because MakeField would derive a size of 0 or -1 from
    // these column counts. Three heights are enough for one column of three rows.
    FieldPtr field(new HeightField(columns, 3, heights.data(), {2.0f, 2.0f, 1.0f}, 0));
    EXPECT_EQ(0u, field->cellsX);
    EXPECT_EQ(0u, field->TriangleCount());
    const f32 box[6] = {-10, -10, -10, 10, 10, 10};
    u32 out[4];
    EXPECT_EQ(0u, field->CollectTrianglesInBox(box, out, 4));
    const f32 origin[3] = {0, 0, 5};
    const f32 down[3] = {0, 0, -1};
    Motion::RayHitList hits;
    EXPECT_FALSE(field->RayCast(FieldRay(origin, down, 10.0f), hits));
    EXPECT_FALSE(field->RayTest(FieldRay(origin, down, 10.0f)));
  }
}

TEST_F(MotionHeightField, BoxQueriesListTheCellsUnderTheBox) {
  // Only vertex (1, 1) is raised, so heights span 0 to 1 and the grid spans -1 to 1 in x and y.
  FieldPtr field = MakeField(3, 3, {0, 0, 0, 0, 1, 0, 0, 0, 0});
  struct Case {
    const char* name;
    f32 box[6];
    u32 capacity;
    std::vector<u32> expected;
  };
  // The box from x = -0.5 to 0.5 and y = 0.2 to 0.4 touches cells (0, 1) and (1, 1), which own
  // triangles 4 to 7. A capacity of 3 cuts the list after 6, in the middle of a cell. The box of
  // the "one cell" case lies in column 1 of row 0, hence 2 and 3.
  const std::vector<Case> cases = {
      {"above the heights", {-1, -1, 1.5f, 1, 1, 3}, 8, {}},
      {"below the heights", {-1, -1, -3, 1, 1, -0.5f}, 8, {}},
      {"the whole grid", {-5, -5, -5, 5, 5, 5}, 8, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"capacity 3 over two cells", {-0.5f, 0.2f, 0, 0.5f, 0.4f, 1}, 3, {4, 5, 6}},
      {"one cell", {0.2f, -0.8f, 0, 0.4f, -0.6f, 1}, 8, {2, 3}},
      {"beside the grid", {2, -1, 0, 3, 1, 1}, 8, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The filler is no valid triangle index, so a count larger than the number of entries written
    // would leave it in the compared list.
    std::vector<u32> out(8, 0xFFFFFFFFu);
    const u32 count = field->CollectTrianglesInBox(c.box, out.data(), c.capacity);
    out.resize(count);
    EXPECT_EQ(c.expected, out);
  }
}

// Every triangle hit by the ray, by triangle index.
std::vector<std::pair<s32, f32>> BruteForceHits(const HeightField& field, const Motion::RayQuery& query) {
  // The intersection call gets the whole segment as its delta and no facing flag, so the result is
  // comparable only to a query with kBackFaces. Hits come out in ascending triangle order, one at
  // most for each triangle.
  std::vector<std::pair<s32, f32>> hits;
  const Motion::LocalRay& ray = query.ray;
  const f32 delta[3] = {ray.direction[0] * ray.length, ray.direction[1] * ray.length, ray.direction[2] * ray.length};
  for (u32 t = 0; t < field.TriangleCount(); ++t) {
    f32 p[3][3];
    field.GetTrianglePoints(t, p[0], p[1], p[2]);
    f32 distance;
    if (Motion::RayTriangleIntersect(p[0], p[1], p[2], 1e-5f, ray.origin, delta, &distance))
      hits.emplace_back(static_cast<s32>(t), distance);
  }
  return hits;
}

TEST_F(MotionHeightField, RayCastsWalkTheCellsAlongTheRay) {
  FieldPtr field = MakeField(3, 3, {0, 0, 0, 0, 1, 0, 0, 0, 0});
  Motion::RayHitList hits;

  // A vertical ray visits the one cell under it.
  Motion::GridWalker walker;
  const f32 above[3] = {0.6f, -0.5f, 5.0f};
  const f32 down[3] = {0.0f, 0.0f, -10.0f};
  // x = 0.6 lies 1.6 cells from the left border, so in column 1, and y = -0.5 lies in row 0. The
  // delta has no x or y part, so no cell border is ever crossed and the walk has to end by itself
  // after the first cell.
  walker.Start(*field, above, down);
  u32 visited = 0;
  for (; walker.active; walker.Step()) {
    EXPECT_EQ(1u, walker.CellX());
    EXPECT_EQ(0u, walker.CellY());
    ++visited;
  }
  EXPECT_EQ(1u, visited);
  const f32 unitDown[3] = {0, 0, -1};
  ASSERT_TRUE(field->RayCast(FieldRay(above, unitDown, 10.0f), hits));
  ASSERT_EQ(1u, hits.count);
  // The feature is the triangle index, and halving it gives the cell: 2 or 3 becomes cell 1.
  EXPECT_EQ(1, hits[0].feature / 2);
  EXPECT_GT(hits[0].normal[2], 0.0f);
  EXPECT_EQ(field->material, hits[0].material);

  // From below: nothing without back faces; with them, the normal turned to the ray.
  const f32 below[3] = {0.6f, -0.5f, -5.0f};
  const f32 up[3] = {0, 0, 1};
  EXPECT_FALSE(field->RayCast(FieldRay(below, up, 10.0f), hits));
  EXPECT_FALSE(field->RayTest(FieldRay(below, up, 10.0f)));
  ASSERT_TRUE(field->RayCast(FieldRay(below, up, 10.0f, Motion::RayQuery::kBackFaces), hits));
  EXPECT_LT(hits[0].normal[2], 0.0f);
  EXPECT_TRUE(field->RayTest(FieldRay(below, up, 10.0f, Motion::RayQuery::kBackFaces)));

  // Entering on the boundary x = 0 going -x starts in column 0, not column 1.
  const f32 boundary[3] = {0.0f, -0.5f, 0.5f};
  const f32 left[3] = {-0.5f, 0.0f, 0.0f};
  // The start lies exactly one cell from the left border, and rounding that down gives column 1.
  // The ray leaves column 1 at once, so the walk would begin with a cell it never enters.
  walker.Start(*field, boundary, left);
  ASSERT_TRUE(walker.active);
  EXPECT_EQ(0u, walker.CellX());

  // A segment parallel to a slab and outside it misses; inside it is clipped.
  const f32 box[6] = {0, 0, 0, 1, 1, 1};
  const f32 outside[3] = {0.5f, 2.0f, 0.5f};
  const f32 alongX[3] = {3.0f, 0.0f, 0.0f};
  f32 entry, exit;
  // With no y movement there is nothing to divide by on that axis; the origin alone decides, and y
  // = 2 is above the box.
  EXPECT_FALSE(Motion::ClipSegmentToBox(outside, alongX, box, &entry, &exit));
  const f32 inside[3] = {-1.0f, 0.5f, 0.5f};
  ASSERT_TRUE(Motion::ClipSegmentToBox(inside, alongX, box, &entry, &exit));
  // Entry and exit are fractions of the segment, not distances. From x = -1 with a delta of 3, the
  // box begins after 1 of 3 units and ends after 2 of 3.
  EXPECT_FLOAT_EQ(1.0f / 3.0f, entry);
  EXPECT_FLOAT_EQ(2.0f / 3.0f, exit);
}

TEST_F(MotionHeightField, RayCastsFindWhatEveryTriangleTestFinds) {
  std::mt19937 random(11);
  std::uniform_real_distribution<f32> unit(-1.0f, 1.0f);
  u32 rayHits = 0;  // the rays must reach the terrain for the comparison to mean anything
  for (u32 round = 0; round < 40; ++round) {
    const u16 columns = static_cast<u16>(2 + random() % 6);
    const u16 rows = static_cast<u16>(2 + random() % 6);
    std::vector<f32> heights(static_cast<size_t>(columns) * rows);
    for (f32& h : heights) h = 2.0f * unit(random);
    // Alternating the flip by round sends both diagonal directions through the comparison.
    FieldPtr field = MakeField(columns, rows, heights, static_cast<u8>(round & 1));
    for (u32 r = 0; r < 25; ++r) {
      // Aimed at a point over the grid, from above, below or beside it.
      const f32 origin[3] = {columns * unit(random), rows * unit(random), 6.0f * unit(random)};
      const f32 target[3] = {0.5f * (columns - 1) * unit(random), 0.5f * (rows - 1) * unit(random),
                             2.0f * unit(random)};
      f32 direction[3] = {target[0] - origin[0], target[1] - origin[1], target[2] - origin[2]};
      if (r % 5 == 0) direction[0] = direction[1] = 0.0f;  // some vertical rays
      // A vertical ray has just lost its x and y, so a zero z would leave no direction to
      // normalise.
      if (direction[2] == 0.0f) direction[2] = 0.5f;
      // The length carries each aimed ray past its target. On the smallest grid, 2 x 2, origin and
      // target differ by at most 2.5, 2.5 and 8, about 8.7 in all, and the ray is 12 long. Back
      // faces are on because the brute force counts hits from both sides.
      const Motion::RayQuery query = FieldRay(origin, direction, 3.0f * (columns + rows),
                                              Motion::RayQuery::kBackFaces);
      const auto expected = BruteForceHits(*field, query);
      Motion::RayHitList hits;
      const bool any = field->RayCast(query, hits);
      EXPECT_EQ(any, field->RayTest(query));
      // Stops here on a mismatch, since the loops below index both lists by the same count.
      ASSERT_EQ(expected.size(), hits.count) << "round " << round << " ray " << r;
      rayHits += hits.count;
      std::vector<std::pair<s32, f32>> found;
      for (u32 h = 0; h < hits.count; ++h) {
        found.emplace_back(hits[h].feature, hits[h].distance);
        // Walk order: a later cell lies farther along the ray.
        if (h > 0 && hits[h].feature / 2 != hits[h - 1].feature / 2) {
          EXPECT_GE(hits[h].distance + 1e-4f, hits[h - 1].distance);
        }
      }
      // Pairs sort by triangle index first, which is the order BruteForceHits produces.
      std::sort(found.begin(), found.end());
      for (u32 h = 0; h < hits.count; ++h) {
        EXPECT_EQ(expected[h].first, found[h].first);
        EXPECT_NEAR(expected[h].second, found[h].second, 1e-4f);
      }
    }
  }
  EXPECT_GT(rayHits, 500u);
}

TEST_F(MotionHeightField, CellMaterialsFilterUntilTheHostSetsOne) {
  Motion::Material* grass = Motion::MaterialCreate("grass", 0.5f, 0x1, 0.0f);
  Motion::Material* rock = Motion::MaterialCreate("rock", 0.5f, 0x3, 0.0f);
  FieldPtr field = MakeField(3, 2, {0, 0, 0, 0, 0, 0});
  Motion::Material* table[2] = {grass, rock};
  ASSERT_TRUE(field->SetMaterials(table, 2));
  // A count of 1 after SetMaterials shows that creating a material takes no hold; the table's is
  // the first.
  EXPECT_EQ(1, grass->refCount.load());
  // Cell 0 grass, cell 1 a byte past the table: the shape's material.
  ASSERT_TRUE(field->cellMaterials.SetCapacity(2));
  field->cellMaterials[0] = 0;
  field->cellMaterials[1] = 7;
  field->cellMaterials.count = 2;

  const f32 down[3] = {0, 0, -1};
  const f32 overGrass[3] = {-0.5f, 0.0f, 1.0f};
  const f32 overOther[3] = {0.5f, 0.0f, 1.0f};
  Motion::RayHitList hits;
  struct Case {
    const char* name;
    const f32* origin;
    u32 include;
    u32 require;
    Motion::Material* expected;  // null: filtered out
  };
  Motion::Material* own = field->material;
  // A material passes if it shares a bit with the include mask and has all the required bits.
  // Grass has only bit 0x1, so requiring 0x2 or including only 0x2 filters it out. The origins at
  // x = -0.5 and 0.5 stand over cells 0 and 1.
  const Case cases[] = {
      {"grass passes all", overGrass, 0xFFFFFFFF, 0, grass},
      {"grass lacks a required bit", overGrass, 0xFFFFFFFF, 0x2, nullptr},
      {"grass shares no included bit", overGrass, 0x2, 0, nullptr},
      {"a byte past the table: the shape's", overOther, 0xFFFFFFFF, 0, own},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Motion::RayQuery query = FieldRay(c.origin, down, 2.0f);
    query.includeMask = c.include;
    query.requireMask = c.require;
    EXPECT_EQ(c.expected != nullptr, field->RayCast(query, hits));
    if (c.expected) {
      EXPECT_EQ(c.expected, hits[0].material);
    }
  }

  // Clones keep the grid, the scale value, the bytes and hold each table material.
  field->heightScale = 3.0f;
  {
    // The clone lives only in this block, so its hold on grass comes and goes with it: 2 inside, 1
    // again after the brace.
    FieldPtr clone(static_cast<HeightField*>(field->Clone()));
    ASSERT_NE(nullptr, clone);
    EXPECT_EQ(2, grass->refCount.load());
    EXPECT_EQ(3.0f, clone->heightScale);
    EXPECT_EQ(field->heights[4], clone->heights[4]);
    EXPECT_EQ(field->sizeX, clone->sizeX);
    EXPECT_EQ(field->flipDiagonal, clone->flipDiagonal);
    ASSERT_EQ(2u, clone->cellMaterials.count);
    EXPECT_EQ(7u, clone->cellMaterials[1]);
  }
  EXPECT_EQ(1, grass->refCount.load());

  grass->refCount.fetch_add(1);  // the test's hold, to see the table's go
  field->ClearMaterials();
  EXPECT_EQ(1, grass->refCount.load());
  // With the table gone, the two queries that grass failed now hit as well, and the shape's own
  // material is reported.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Motion::RayQuery query = FieldRay(c.origin, down, 2.0f);
    query.includeMask = c.include;
    query.requireMask = c.require;
    ASSERT_TRUE(field->RayCast(query, hits));
    EXPECT_EQ(own, hits[0].material);
  }
  grass->Release();
}

// The five heightfield chunks after the shape base chunks (shape kind 7).
void FieldStream(Motion::ChunkWriter& writer, u16 columns, u16 rows, const std::vector<f32>& heights,
                 const std::vector<u8>& cellBytes, const std::vector<u32>& materials, bool countChunk = true,
                 u16 materialCode = Motion::TypeCode::kMaterial) {
  // Chunks are written in the order in which the reader takes them. Reference 0 in 0x1202 is the
  // first material registered with the reader, so a test has to register the shape's material
  // before the others.
  writer.BeginChunk(0x1201);
  writer.U16(7);
  writer.EndChunk();
  writer.BeginChunk(0x1202);
  writer.Reference(Motion::TypeCode::kMaterial, 0);
  writer.EndChunk();
  writer.BeginChunk(0x1801);
  writer.U8(5);  // any nonzero flag reads as 1
  writer.F32(static_cast<f32>(columns - 1));
  writer.F32(static_cast<f32>(rows - 1));
  writer.F32(2.0f);
  writer.U16(columns);
  writer.U16(rows);
  writer.EndChunk();
  writer.BeginChunk(0x1802);
  for (f32 h : heights) writer.F32(h);
  writer.EndChunk();
  // The counts tell the reader how much to take from the two chunks that follow. Leaving them out
  // while still writing the data gives the test a stream whose bytes and references are present
  // but unannounced.
  if (countChunk) {
    writer.BeginChunk(0x1803);
    writer.U32(static_cast<u32>(cellBytes.size()));
    writer.U32(static_cast<u32>(materials.size()));
    writer.EndChunk();
  }
  writer.BeginChunk(0x1804);
  for (u8 b : cellBytes) writer.U8(b);
  writer.EndChunk();
  writer.BeginChunk(0x1805);
  for (u32 m : materials) writer.Reference(materialCode, m);
  writer.EndChunk();
}

TEST_F(MotionHeightField, ChunksRoundTripAndDamageIsFlagged) {
  Motion::Material* own = Motion::MaterialCreate("own", 0.5f, 1, 0.0f);
  Motion::Material* cell = Motion::MaterialCreate("cell", 0.5f, 2, 0.0f);
  // Each test hold keeps its material alive when a field is destroyed at the end of a block, so
  // the counts can still be read.
  own->refCount.fetch_add(1);
  cell->refCount.fetch_add(1);
  const std::vector<f32> heights = {0, 1, 2, 3, 4, 5};
  {
    Motion::ChunkWriter writer;
    // Table entry 0 refers to own and entry 1 to cell. The cell bytes {1, 0} therefore give cell 0
    // the material cell, and cell 1 the material own.
    FieldStream(writer, 3, 2, heights, {1, 0}, {0, 1});
    Motion::ChunkReader reader(writer.Data(), writer.Size());
    reader.Register(own, Motion::TypeCode::kMaterial, own);
    reader.Register(cell, Motion::TypeCode::kMaterial, cell);
    FieldPtr field(static_cast<HeightField*>(Motion::ReadShape(reader)));
    ASSERT_NE(nullptr, field);
    EXPECT_FALSE(reader.failed);
    EXPECT_EQ(1u, field->flipDiagonal);
    EXPECT_EQ(2.0f, field->heightScale);
    EXPECT_EQ(5.0f, field->heights[5]);  // stored as they are
    EXPECT_EQ(2u, field->cellsX);
    // The bounds come from the heights as stored: a scale of 2 in the stream does not turn 5 into
    // 10.
    EXPECT_EQ(5.0f, field->maxHeight);
    ASSERT_EQ(2u, field->materials.count);
    EXPECT_EQ(cell, field->GetCellMaterial(0));
    EXPECT_EQ(own, field->GetCellMaterial(1));
    EXPECT_EQ(3, own->refCount.load());  // the test, the shape, the table
  }
  {
    // No count chunk: neither the bytes nor the table are read.
    Motion::ChunkWriter writer;
    FieldStream(writer, 3, 2, heights, {1, 0}, {0, 1}, false);
    Motion::ChunkReader reader(writer.Data(), writer.Size());
    reader.Register(own, Motion::TypeCode::kMaterial, own);
    reader.Register(cell, Motion::TypeCode::kMaterial, cell);
    FieldPtr field(static_cast<HeightField*>(Motion::ReadShape(reader)));
    ASSERT_NE(nullptr, field);
    EXPECT_TRUE(reader.failed);
    EXPECT_EQ(0u, field->cellMaterials.count);
    EXPECT_EQ(0u, field->materials.count);
    EXPECT_EQ(1, cell->refCount.load());
  }
  {
    // A reference of another object code leaves a null entry.
    Motion::ChunkWriter writer;
    FieldStream(writer, 3, 2, heights, {0, 0}, {1}, true, Motion::TypeCode::kShape);
    Motion::ChunkReader reader(writer.Data(), writer.Size());
    reader.Register(own, Motion::TypeCode::kMaterial, own);
    reader.Register(cell, Motion::TypeCode::kMaterial, cell);
    FieldPtr field(static_cast<HeightField*>(Motion::ReadShape(reader)));
    ASSERT_NE(nullptr, field);
    EXPECT_TRUE(reader.failed);
    ASSERT_EQ(1u, field->materials.count);
    EXPECT_EQ(nullptr, field->materials[0]);
    // A null table entry falls back to the shape's material, as a byte past the table does.
    EXPECT_EQ(own, field->GetCellMaterial(0));
  }
  {
    // 65,535 x 65,535 heights need more than 2^32 bytes: a short chunk is refused, and the
    // field without heights has no grid, its clone neither.
    Motion::ChunkWriter writer;
    // The product 4,294,836,225 still fits in 32 bits, but four bytes for each height do not, so
    // the size check needs wider arithmetic. The chunk holds just the six heights, 24 bytes.
    FieldStream(writer, 65535, 65535, heights, {}, {});
    Motion::ChunkReader reader(writer.Data(), writer.Size());
    reader.Register(own, Motion::TypeCode::kMaterial, own);
    FieldPtr field(static_cast<HeightField*>(Motion::ReadShape(reader)));
    ASSERT_NE(nullptr, field);
    EXPECT_TRUE(reader.failed);
    EXPECT_EQ(0u, field->TriangleCount());
    EXPECT_EQ(0u, field->columns);
    FieldPtr clone(static_cast<HeightField*>(field->Clone()));
    ASSERT_NE(nullptr, clone);
    EXPECT_EQ(0u, clone->rows);
  }
  own->Release();
  cell->Release();
}

}  // namespace
