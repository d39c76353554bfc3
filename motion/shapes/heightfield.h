// The heightfield (kind 7) at shape level: a grid of columns x rows heights over the
// local x-y plane, heights along z, centred on the origin in x and y. The heights live
// in the shape (already multiplied by the height scale); each cell may name a material
// of the shape's table. Allocated from the physics allocator. The grid queries, the ray
// casts and the stream reader are the terrain code's; until they exist a heightfield
// reports no ray hit.
#pragma once

#include "motion/shapes/shape.h"

namespace Motion {

class HeightField final : public Shape {
 public:
  // The grid's total sizes and the factor applied to the heights.
  struct Sizes {
    f32 sizeX;
    f32 sizeY;
    f32 heightScale;
  };

  // Empty (no heights), with the default material: built to be read from a stream.
  HeightField();
  // Copies the columns x rows heights, multiplied by heightScale unless it is exactly
  // 1.0; flipFlag sets flipDiagonal only when it is 1. Heights that cannot be stored
  // leave an empty grid.
  HeightField(u16 columns, u16 rows, const f32* heights, const Sizes& sizes, u8 flipFlag);
  // Releases the cell materials, frees the cell bytes, the table and the heights; the
  // base releases the shape's material.
  ~HeightField() override;

  bool IsKindOf(s32 kindIndex) const override { return IsOwnKind(kindIndex); }
  // The stored local bounds, centred at half the height range.
  void ComputeAabb(const Transform& transform, Aabb* box) const override;
  bool RayCast(const RayQuery& query, RayHitList& hits) const override;
  bool RayTest(const RayQuery& query) const override;
  // The shape base chunks; the grid chunks are refused with the failed flag until the
  // terrain code reads them.
  bool Read(ChunkReader& reader) override;
  // Built from this grid's counts, heights (scale 1), sizes and flag; takes the height
  // scale value and, with cell materials, a hold on each table material and a copy of
  // the bytes. Null when storage could not be had.
  Shape* Clone() const override;

  // Sets the cell counts, the height range (scanning every height), the cell sizes and
  // the local bounds.
  void UpdateBounds();

  f32* heights = nullptr;
  u8 flipDiagonal = 0;
  f32 sizeX = 0.0f;
  f32 sizeY = 0.0f;
  f32 heightScale = 1.0f;
  u16 columns = 0;
  u16 rows = 0;
  f32 cellSizeX = 0.0f;
  f32 cellSizeY = 0.0f;
  f32 heightRange = 0.0f;
  f32 boundsMin[3] = {};
  f32 boundsMax[3] = {};
  f32 minHeight = 0.0f;
  f32 maxHeight = 0.0f;
  u16 cellsX = 0;
  u16 cellsY = 0;
  PtrArray<Material> materials;
  Array<u8, u32> cellMaterials;
};

}  // namespace Motion
