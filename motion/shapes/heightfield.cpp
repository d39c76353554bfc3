#include "motion/shapes/heightfield.h"

#include <cstring>

#include "motion/runtime/chunkreader.h"
#include "motion/shapes/material.h"
#include "motion/shapes/primitives.h"

namespace Motion {

HeightField::HeightField() : Shape(ShapeKind::kHeightField, true) {}

HeightField::HeightField(u16 columnCount, u16 rowCount, const f32* source, const Sizes& sizes, u8 flipFlag)
    : Shape(ShapeKind::kHeightField, true),
      flipDiagonal(flipFlag == 1 ? 1 : 0),
      sizeX(sizes.sizeX),
      sizeY(sizes.sizeY),
      heightScale(sizes.heightScale) {
  const u64 count = static_cast<u64>(columnCount) * rowCount;
  const u64 bytes = count * sizeof(f32);
  if (count != 0 && bytes <= 0xFFFFFFFFu) heights = static_cast<f32*>(LibraryAlloc(static_cast<u32>(bytes)));
  if (heights) {
    columns = columnCount;
    rows = rowCount;
    if (heightScale == 1.0f) {
      std::memcpy(heights, source, static_cast<size_t>(bytes));
    } else {
      for (u64 i = 0; i < count; ++i) heights[i] = source[i] * heightScale;
    }
  }
  UpdateBounds();
}

HeightField::~HeightField() {
  for (u32 i = 0; i < materials.count; ++i)
    if (materials[i]) materials[i]->Release();
  cellMaterials.Free();
  materials.Free();
  LibraryFree(heights);
}

void HeightField::UpdateBounds() {
  cellsX = columns ? static_cast<u16>(columns - 1) : 0;
  cellsY = rows ? static_cast<u16>(rows - 1) : 0;
  minHeight = maxHeight = 0.0f;
  const u64 count = static_cast<u64>(columns) * rows;
  if (heights && count) {
    minHeight = maxHeight = heights[0];
    for (u64 i = 1; i < count; ++i) {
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
  const f32 centre[3] = {0.0f, 0.0f, (minHeight + maxHeight) * 0.5f};
  f32 half[3];
  for (u32 i = 0; i < 3; ++i) half[i] = (boundsMax[i] - boundsMin[i]) * 0.5f;
  TransformLocalBox(transform, centre, half, box);
}

bool HeightField::RayCast(const RayQuery&, RayHitList&) const { return false; }
bool HeightField::RayTest(const RayQuery&) const { return false; }

bool HeightField::Read(ChunkReader& reader) {
  ReadBase(reader);
  if (reader.FindChunk(0x1801, 0, 3, false)) reader.failed = 1;
  return reader.failed == 0;
}

Shape* HeightField::Clone() const {
  auto* clone = new HeightField(columns, rows, heights, Sizes{sizeX, sizeY, 1.0f}, flipDiagonal);
  if (!clone) return nullptr;
  CopyBaseTo(clone);
  clone->heightScale = heightScale;
  if (cellMaterials.count) {
    if (!clone->materials.SetCapacity(materials.count) || !clone->cellMaterials.SetCapacity(cellMaterials.count)) {
      delete clone;
      return nullptr;
    }
    for (u32 i = 0; i < materials.count; ++i) {
      clone->materials[i] = materials[i];
      if (materials[i]) materials[i]->refCount.fetch_add(1, std::memory_order_acq_rel);
    }
    clone->materials.count = materials.count;
    std::memcpy(clone->cellMaterials.data, cellMaterials.data, cellMaterials.count);
    clone->cellMaterials.count = cellMaterials.count;
  }
  return clone;
}

}  // namespace Motion
