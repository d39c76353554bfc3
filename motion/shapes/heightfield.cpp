/*
 * Holds a regular grid of heights as a collision shape, two triangles to a cell, and answers box,
 * triangle and ray queries on it. UpdateBounds derives cell counts, cell sizes and bounds from the
 * heights and extents; the queries rely on these, so it has to run after either changes. For a
 * ray, GridWalker clips it to the bounds and steps through the cells along it, and Cast tests the
 * triangles of those cells. Triangle 2c + h is half h of cell c, cells counted row by row, in ray
 * hits, collected lists and triangle look-ups alike.
 */
#include "motion/shapes/heightfield.h"

#include <cmath>
#include <cstring>

#include "motion/runtime/chunkreader.h"
#include "motion/shapes/material.h"
#include "motion/shapes/primitives.h"
#include "motion/shapes/trianglemesh.h"

namespace Motion {

namespace {

// Stands for a boundary that is not reached: the walker gives it to axes along which the ray does
// not move.
constexpr f32 kFieldFar = 3.4028235e38f;
constexpr f32 kFieldRayTolerance = 1e-5f;

// Truncation toward zero of a grid coordinate, kept within [-1, 65536] so that any
// value (also NaN, which counts as 0) converts safely.
f32 FieldTrunc(f32 v) {
  // The negated comparison also catches NaN, which fails every ordering and would otherwise reach
  // the integer cast.
  if (!(v > -1.0f)) return v != v ? 0.0f : -1.0f;
  // Cell counts are 16-bit, so 65536 lies past the last cell just as -1 lies before the first:
  // clamping cannot move an outside coordinate into the grid.
  if (v > 65536.0f) return 65536.0f;
  return static_cast<f32>(static_cast<s32>(v));
}

// The corner numbers of a cell's two triangles, by flipDiagonal.
constexpr u32 kFieldCorners[2][6] = {{0, 1, 2, 2, 3, 0}, {0, 1, 3, 1, 2, 3}};

void FieldSub(const f32* a, const f32* b, f32* out) {
  for (u32 k = 0; k < 3; ++k) out[k] = a[k] - b[k];
}
void FieldCross(const f32* a, const f32* b, f32* out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}
f32 FieldDot(const f32* a, const f32* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace

// Slab test with the box as three minima, then three maxima. Entry and exit are fractions of delta
// within [0, 1], written only on success. From x = -3 with delta 4 against -1..1, the x slab gives
// 0.5 and 1.
bool ClipSegmentToBox(const f32 origin[3], const f32 delta[3], const f32 box[6], f32* entry, f32* exit) {
  f32 enter = 0.0f;
  f32 leave = 1.0f;
  for (u32 k = 0; k < 3; ++k) {
    // An axis with almost no movement would divide by nearly zero. It cannot narrow the interval,
    // so the origin has only to lie within the slab, faces included.
    if (std::fabs(delta[k]) < 1e-4f) {
      if (origin[k] < box[k] || origin[k] > box[k + 3]) return false;
      continue;
    }
    const f32 t0 = (box[k] - origin[k]) / delta[k];
    const f32 t1 = (box[k + 3] - origin[k]) / delta[k];
    enter = FloatMax(enter, t0 < t1 ? t0 : t1);
    leave = FloatMin(leave, t0 < t1 ? t1 : t0);
    if (leave < enter) return false;
  }
  *entry = enter;
  *exit = leave;
  return true;
}

// Sets up a cell walk in grid units, where a cell is 1 wide and time is a fraction of delta. The
// height range counts as a single layer of cells, so leaving it at top or bottom ends the walk as
// leaving a side does. The walker stays inactive when the segment misses the bounds.
void GridWalker::Start(const HeightField& field, const f32 origin[3], const f32 delta[3]) {
  active = false;
  f32 box[6];
  for (u32 k = 0; k < 3; ++k) {
    box[k] = field.boundsMin[k];
    box[k + 3] = field.boundsMax[k];
  }
  f32 enter, leave;
  if (!ClipSegmentToBox(origin, delta, box, &enter, &leave)) return;
  const f32 sizes[3] = {field.cellSizeX, field.cellSizeY, field.heightRange};
  const f32 highest[3] = {static_cast<f32>(field.cellsX) - 1.0f, static_cast<f32>(field.cellsY) - 1.0f, 0.0f};
  for (u32 k = 0; k < 3; ++k) {
    // A flat field has no height range. Its z axis then gets scale 0 and stays at cell 0, so it
    // neither divides by zero nor ends the walk early.
    const bool valid = sizes[k] > 1e-6f;
    const f32 g = valid ? 1.0f / sizes[k] : 0.0f;
    const f32 o = (origin[k] - field.boundsMin[k]) * g;
    const f32 d = delta[k] * g;
    const f32 p = o + enter * d;
    const f32 q = o + leave * d;
    // The limits come from the clipped ends of the segment, not from the whole grid, so the walk
    // stops after the cell holding the exit point without a separate length test.
    lower[k] = FloatMax(FieldTrunc(p < q ? p : q), 0.0f);
    upper[k] = FloatMin(FieldTrunc(p < q ? q : p), highest[k]);
    step[k] = d < 0.0f ? -1.0f : 1.0f;
    const bool moving = std::fabs(d) > 1e-6f;
    cellTime[k] = moving ? 1.0f / std::fabs(d) : kFieldFar;
    cell[k] = FieldTrunc(p);
    const f32 boundary = d < 0.0f ? cell[k] : cell[k] + 1.0f;
    // Time from the entry point to the first boundary. At p = 2.25 with d = 4, cellTime is 0.25,
    // the boundary is 3 and nextTime is 0.75 * 0.25 = 0.1875.
    nextTime[k] = moving ? std::fabs((boundary - p) * cellTime[k]) : kFieldFar;
    // Entering on a boundary: start in the cell the segment moves into.
    if (valid && nextTime[k] < 1e-6f) {
      cell[k] += step[k];
      nextTime[k] = cellTime[k];
    }
  }
  lower.w = upper.w = step.w = nextTime.w = cellTime.w = cell.w = 0.0f;
  UpdateActive();
}

// Moves to the nearest boundary and rebases the other axes to that point. Axes that tie step
// together, so a ray through a grid corner goes straight to the diagonal cell. If no axis moves,
// all three tie at kFieldFar and step out of their limits, which ends the walk after one cell.
void GridWalker::Step() {
  const f32 m = FloatMin(FloatMin(nextTime.x, nextTime.y), nextTime.z);
  for (u32 k = 0; k < 3; ++k) {
    if (nextTime[k] == m) {
      cell[k] += step[k];
      nextTime[k] = cellTime[k];
    } else {
      nextTime[k] -= m;
    }
  }
  UpdateActive();
}

void GridWalker::UpdateActive() {
  const __m128 c = cell.Load();
  // Tests all lanes at once, but only the x, y and z bits (0x7) decide; w is padding.
  const int inside = _mm_movemask_ps(_mm_and_ps(_mm_cmpge_ps(c, lower.Load()), _mm_cmple_ps(c, upper.Load())));
  active = (inside & 0x7) == 0x7;
}

HeightField::HeightField() : Shape(ShapeKind::kHeightField, true) {}

// Heights are stored already multiplied by heightScale, so queries do not apply it again. A
// flipFlag other than 1 selects the unflipped split.
HeightField::HeightField(u16 columnCount, u16 rowCount, const f32* source, const Sizes& sizes, u8 flipFlag)
    : Shape(ShapeKind::kHeightField, true),
      flipDiagonal(flipFlag == 1 ? 1 : 0),
      sizeX(sizes.sizeX),
      sizeY(sizes.sizeY),
      heightScale(sizes.heightScale) {
  const u32 count = static_cast<u32>(columnCount) * rowCount;
  // The column and row counts are taken over only once the storage is held, so they do not promise
  // heights that are missing.
  if (count != 0 && heights.SetCount(count, 16)) {
    columns = columnCount;
    rows = rowCount;
    if (heightScale == 1.0f) {
      std::memcpy(heights.data, source, count * sizeof(f32));
    } else {
      for (u32 i = 0; i < count; ++i) heights[i] = source[i] * heightScale;
    }
  }
  UpdateBounds();
}

HeightField::~HeightField() {
  ClearMaterials();
  heights.Free();
}

// Centres the grid on the local origin in x and y, while z keeps the heights' own range. With 5
// columns and sizeX 8 there are 4 cells of width 2, from -4 to 4. Fewer than two columns or rows,
// or a height count that does not match, leaves no cells and cell sizes of 0.
void HeightField::UpdateBounds() {
  const u32 count = static_cast<u32>(columns) * rows;
  const bool grid = columns >= 2 && rows >= 2 && heights.data && heights.count == count;
  cellsX = grid ? static_cast<u16>(columns - 1) : 0;
  cellsY = grid ? static_cast<u16>(rows - 1) : 0;
  minHeight = maxHeight = 0.0f;
  if (heights.data && heights.count == count && count) {
    minHeight = maxHeight = heights[0];
    for (u32 i = 1; i < count; ++i) {
      if (heights[i] < minHeight) minHeight = heights[i];
      if (heights[i] > maxHeight) maxHeight = heights[i];
    }
  }
  cellSizeX = cellsX ? sizeX / static_cast<f32>(cellsX) : 0.0f;
  cellSizeY = cellsY ? sizeY / static_cast<f32>(cellsY) : 0.0f;
  heightRange = maxHeight - minHeight;
  boundsMin[0] = -(sizeX * 0.5f);
  boundsMin[1] = -(sizeY * 0.5f);
  boundsMin[2] = minHeight;
  boundsMax[0] = sizeX * 0.5f;
  boundsMax[1] = sizeY * 0.5f;
  boundsMax[2] = maxHeight;
}

void HeightField::ComputeAabb(const Transform& transform, Aabb* box) const {
  // The x and y bounds are symmetric about 0, so only z has a centre to work out.
  const f32 centre[3] = {0.0f, 0.0f, (minHeight + maxHeight) * 0.5f};
  f32 half[3];
  for (u32 i = 0; i < 3; ++i) half[i] = (boundsMax[i] - boundsMin[i]) * 0.5f;
  TransformLocalBox(transform, centre, half, box);
}

// Heights lie row by row, i along x and j along y. The indices are not checked: i must be below
// columns and j below rows.
void HeightField::Vertex(u32 i, u32 j, f32* out) const {
  out[0] = static_cast<f32>(i) * cellSizeX + boundsMin[0];
  out[1] = static_cast<f32>(j) * cellSizeY + boundsMin[1];
  out[2] = heights[j * columns + i];
}

// Corners run around the cell from (i, j), so i and j must be cell numbers, not vertex numbers.
// Unflipped, the two triangles share the diagonal 0-2; flipped, they share 1-3.
void HeightField::GetCellCorners(u32 i, u32 j, Vector4* corners, u32* triangleCorners) const {
  const u32 at[4][2] = {{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j + 1}};
  for (u32 k = 0; k < 4; ++k) {
    Vertex(at[k][0], at[k][1], &corners[k].x);
    corners[k].w = 0.0f;
  }
  std::memcpy(triangleCorners, kFieldCorners[flipDiagonal ? 1 : 0], sizeof(kFieldCorners[0]));
}

// Undoes the numbering 2c + h. With 4 cells to a row, t = 13 is half 1 of cell 6, which is i = 2,
// j = 1. The field must have cells, since cellsX is a divisor.
void HeightField::GetTrianglePoints(u32 t, f32* a, f32* b, f32* c) const {
  const u32 cellIndex = t / 2;
  const u32 i = cellIndex % cellsX;
  const u32 j = cellIndex / cellsX;
  const u32 at[4][2] = {{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j + 1}};
  const u32* corners = &kFieldCorners[flipDiagonal ? 1 : 0][(t & 1) * 3];
  f32* out[3] = {a, b, c};
  for (u32 k = 0; k < 3; ++k) Vertex(at[corners[k]][0], at[corners[k]][1], out[k]);
}

void HeightField::GetTriangle(u32 t, Vector4* a, Vector4* b, Vector4* c) const {
  GetTrianglePoints(t, &a->x, &b->x, &c->x);
  a->w = b->w = c->w = 0.0f;
}

// Gathers candidates by cell range. Height is compared with the range of the whole field only, so
// the triangles returned need not touch the box.
u32 HeightField::CollectTrianglesInBox(const f32 box[6], u32* out, u32 capacity) const {
  if (cellsX == 0 || cellsY == 0) return 0;
  f32 lo[3], hi[3];
  for (u32 k = 0; k < 3; ++k) {
    lo[k] = FloatMax(boundsMin[k], box[k]);
    hi[k] = FloatMin(boundsMax[k], box[k + 3]);
  }
  if (lo[2] > hi[2]) return 0;
  const f32 inverseX = 1.0f / cellSizeX;
  const f32 inverseY = 1.0f / cellSizeY;
  const s32 i0 = static_cast<s32>(FloatMax(0.0f, FieldTrunc((lo[0] - boundsMin[0]) * inverseX)));
  // A box reaching the far edge truncates to cellsX, one past the last cell, hence the clamp. A
  // box wholly beyond that edge gives i0 > i1 and the loop does not run.
  const s32 i1 = static_cast<s32>(FloatMin(cellsX - 1.0f, FieldTrunc((hi[0] - boundsMin[0]) * inverseX)));
  const s32 j0 = static_cast<s32>(FloatMax(0.0f, FieldTrunc((lo[1] - boundsMin[1]) * inverseY)));
  const s32 j1 = static_cast<s32>(FloatMin(cellsY - 1.0f, FieldTrunc((hi[1] - boundsMin[1]) * inverseY)));
  u32 count = 0;
  for (s32 j = j0; j <= j1; ++j) {
    for (s32 i = i0; i <= i1; ++i) {
      const u32 c = static_cast<u32>(j) * cellsX + static_cast<u32>(i);
      // Checked before each half, so the list can end in the middle of a cell. A result equal to
      // capacity may mean that triangles were left out.
      if (count == capacity) return count;
      out[count++] = 2 * c;
      if (count == capacity) return count;
      out[count++] = 2 * c + 1;
    }
  }
  return count;
}

// False only when all four corners lie clearly on the same side. The normal is not unit length, so
// the 1e-4 margin scales with it; a zero normal with w = 0 lets every cell through.
bool HeightField::CellMayCrossPlane(const Vector4* corners, const Vector4& n, f32 w) {
  u32 above = 0;
  u32 below = 0;
  for (u32 k = 0; k < 4; ++k) {
    const f32 distance = n.x * corners[k].x + n.y * corners[k].y + n.z * corners[k].z - w;
    if (distance > 1e-4f) ++above;
    if (distance < -1e-4f) ++below;
  }
  return above != 4 && below != 4;
}

// Falls back to the shape's own material when the cell has no index, the index is past the table
// or its slot is null.
Material* HeightField::GetCellMaterial(u32 c) const {
  if (c < cellMaterials.count && cellMaterials.data) {
    const u8 index = cellMaterials[c];
    if (index < materials.count && materials[index]) return materials[index];
  }
  return material;
}

// Shared by both ray queries. Hits are appended in walk order, and within a cell half 0 comes
// before half 1 whatever their distances.
template <bool StopAtFirst>
bool HeightField::Cast(const RayQuery& query, RayHitList* hits) const {
  const LocalRay& ray = query.ray;
  const f32* d = ray.direction;
  const f32* o = ray.origin;
  const f32 delta[3] = {d[0] * ray.length, d[1] * ray.length, d[2] * ray.length};
  // The plane holding the ray and the horizontal across it: cells wholly on one side
  // cannot be crossed. A vertical ray has no such plane (n is zero) and culls nothing.
  Vector4 plane{d[0] * d[2], d[1] * d[2], -(d[0] * d[0] + d[1] * d[1]), 0.0f};
  const f32 offset = FieldDot(&plane.x, o);
  const bool perCell = cellMaterials.count != 0;
  GridWalker walker;
  walker.Start(*this, o, delta);
  bool any = false;
  while (walker.active) {
    const u32 i = walker.CellX();
    const u32 j = walker.CellY();
    // Stepped as soon as the cell is read, so that each continue below still advances the walk.
    walker.Step();
    Vector4 corners[4];
    u32 numbers[6];
    GetCellCorners(i, j, corners, numbers);
    if (!CellMayCrossPlane(corners, plane, offset)) continue;
    const u32 c = j * cellsX + i;
    Material* hitMaterial = material;
    if (perCell) {
      hitMaterial = GetCellMaterial(c);
      // One material covers both halves, so a rejected cell is skipped before any triangle work.
      if (hitMaterial && MaterialFilter::Rejects(&query.includeMask, static_cast<u32>(hitMaterial->tag))) continue;
    }
    for (u32 half = 0; half < 2; ++half) {
      const f32* a = &corners[numbers[half * 3]].x;
      const f32* b = &corners[numbers[half * 3 + 1]].x;
      const f32* e = &corners[numbers[half * 3 + 2]].x;
      f32 ab[3], be[3], normal[3];
      FieldSub(b, a, ab);
      FieldSub(e, b, be);
      FieldCross(ab, be, normal);
      const f32 norm = std::sqrt(FieldDot(normal, normal));
      if (!(norm > 0.0f)) continue;  // a flat-folded triangle has no side to hit
      for (f32& n : normal) n /= norm;
      f32 distance;
      if (!RayTriangleIntersect(a, b, e, kFieldRayTolerance, o, delta, &distance)) continue;
      // With positive cell sizes both splits wind so that normals point up, towards +z. A ray
      // running along the normal therefore comes from below and counts only when back faces are
      // asked for.
      if (FieldDot(d, normal) > 0.0f) {
        if (!(query.flags & RayQuery::kBackFaces)) continue;
        for (f32& n : normal) n = -n;  // turned towards the ray
      }
      any = true;
      // Has to come before the hit is built: RayTest passes no list, so hits is null in this
      // instantiation.
      if (StopAtFirst) return true;
      RayHit hit;
      for (u32 k = 0; k < 3; ++k) {
        hit.point[k] = o[k] + d[k] * distance;
        hit.normal[k] = normal[k];
      }
      hit.distance = distance;
      hit.material = hitMaterial;
      hit.feature = static_cast<s32>(2 * c + half);
      hits->Append(hit);
    }
  }
  return any;
}

bool HeightField::RayCast(const RayQuery& query, RayHitList& hits) const {
  hits.count = 0;
  return Cast<false>(query, &hits);
}

bool HeightField::RayTest(const RayQuery& query) const { return Cast<true>(query, nullptr); }

bool HeightField::Read(ChunkReader& reader) {
  ReadBase(reader);
  // The 17 bytes are one u8, three f32 and two u16.
  if (reader.FindChunk(0x1801, 17, 3, true)) {
    flipDiagonal = reader.ReadU8() ? 1 : 0;
    sizeX = reader.ReadF32();
    sizeY = reader.ReadF32();
    heightScale = reader.ReadF32();
    columns = reader.ReadU16();
    rows = reader.ReadU16();
  }
  // 4 x columns x rows can pass 2^32: the size is checked in 64 bits.
  const u32 count = static_cast<u32>(columns) * rows;
  bool filled = false;
  if (reader.FindChunk(0x1802, 0, 3, true) && reader.CountFits(count, 4)) {
    if (heights.SetCount(count, 16)) {
      // Heights are taken as stored; heightScale is not applied to them here.
      if (count) reader.ReadBytes(heights.data, count * 4u);
      filled = true;
    } else {
      reader.failed = 1;
    }
  }
  // Without its heights the field has no grid: nothing may look for them (a clone copies
  // columns x rows of them).
  if (!filled) columns = rows = 0;
  // Bounds and cell sizes are not in the stream, so they are derived again from the heights just
  // read.
  if (columns >= 2 && rows >= 2) UpdateBounds();
  else cellsX = cellsY = 0;
  if (!reader.FindChunk(0x1803, 8, 3, true)) return false;
  const u32 cellBytes = reader.ReadU32();
  const u32 materialCount = reader.ReadU32();
  if (reader.FindChunk(0x1804, cellBytes, 3, true)) {
    // One index byte per cell. The count is not compared with the number of cells, which is why
    // GetCellMaterial checks its range.
    if (cellMaterials.SetCapacity(cellBytes)) {
      if (cellBytes) reader.ReadBytes(cellMaterials.data, cellBytes);
      cellMaterials.count = cellBytes;
    } else {
      reader.failed = 1;
    }
  }
  if (reader.FindChunk(0x1805, 0, 3, true) && reader.CountFits(materialCount, kReferenceBytes)) {
    PtrArray<Material> previous = materials;
    materials = PtrArray<Material>{};
    // Room for the whole table is made before the loop because the reader is given the address of
    // each slot, and the slots must not move while references are still to be filled in.
    if (materials.SetCapacity(materialCount)) {
      for (u32 i = 0; i < materialCount; ++i) {
        // A material later in the stream fills its slot when the reader finishes.
        materials[i] = nullptr;
        materials.count = i + 1;
        if (!reader.ReadCountedReference(&materials.data[i], TypeCode::kMaterial)) {
          reader.failed = 1;
          materials[i] = nullptr;
        }
      }
    } else {
      reader.failed = 1;
    }
    // The materials held before go only now that the new holds are taken.
    for (u32 i = 0; i < previous.count; ++i)
      if (previous[i]) previous[i]->Release();
    previous.Free();
  }
  return reader.failed == 0;
}

// Replaces the table, taking one hold per non-null entry, duplicates included. On failure the new
// holds are given back and the table is left empty, as the former materials are already released.
bool HeightField::SetMaterials(Material* const* given, u8 count) {
  // New holds come before the old ones are released, so a material in both tables does not lose
  // its last reference in between.
  for (u32 i = 0; i < count; ++i)
    if (given[i]) given[i]->refCount.fetch_add(1, std::memory_order_acq_rel);
  for (u32 i = 0; i < materials.count; ++i)
    if (materials[i]) materials[i]->Release();
  // Emptied before storage is asked for, so a failure leaves no released pointers counted in the
  // table.
  materials.count = 0;
  if (!materials.SetCapacity(count)) {
    for (u32 i = 0; i < count; ++i)
      if (given[i]) given[i]->Release();
    return false;
  }
  for (u32 i = 0; i < count; ++i) materials[i] = given[i];
  materials.count = count;
  return true;
}

void HeightField::ClearMaterials() {
  for (u32 i = 0; i < materials.count; ++i)
    if (materials[i]) materials[i]->Release();
  materials.count = 0;
  materials.Free();
  cellMaterials.Free();
}

// Passes scale 1 because the heights are already scaled, then restores the recorded value. With
// scale 2, a source height of 3 is stored as 6 and would become 12 if scaled again.
Shape* HeightField::Clone() const {
  auto* clone = new HeightField(columns, rows, heights.data, Sizes{sizeX, sizeY, 1.0f}, flipDiagonal);
  if (!clone) return nullptr;
  CopyBaseTo(clone);
  clone->heightScale = heightScale;
  // SetMaterials takes an 8-bit count, so the table is capped at 255 instead of wrapping round.
  const u8 tableCount = static_cast<u8>(materials.count < 255 ? materials.count : 255);
  // Empty tables are skipped, so a false result here means that storage was refused.
  if ((tableCount && !clone->SetMaterials(materials.data, tableCount)) ||
      (cellMaterials.count && !clone->cellMaterials.SetCapacity(cellMaterials.count))) {
    // The destructor releases whatever material holds the clone has already taken.
    delete clone;
    return nullptr;
  }
  if (cellMaterials.count) {
    std::memcpy(clone->cellMaterials.data, cellMaterials.data, cellMaterials.count);
    clone->cellMaterials.count = cellMaterials.count;
  }
  return clone;
}

}  // namespace Motion
