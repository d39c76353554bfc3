// The heightfield (kind 7) at shape level: a grid of columns x rows heights over the
// local x-y plane, heights along z, centred on the origin in x and y. The heights live
// in the shape (already multiplied by the height scale); each cell may name a material
// of the shape's table. Allocated from the physics allocator.
//
// Every cell is split into two triangles, numbered from the cell (triangle t lies in
// cell t / 2, cell c = j x cellsX + i), so no per-triangle data is stored: the collision
// code asks for the triangles under a box and fetches each by its index. Ray casts walk
// the grid cell by cell along the ray. Every query only reads the heightfield, so any
// number of threads may query one at once, each with its own walker and hit list.
#pragma once

#include "motion/shapes/shape.h"

namespace Motion {

// Clips origin + s delta, s in [0, 1], to box (lower x, y, z, upper x, y, z): the entry
// and exit times. False when the segment misses the box (a component of delta below 1e-4
// in size needs the origin inside that slab).
bool ClipSegmentToBox(const f32 origin[3], const f32 delta[3], const f32 box[6], f32* entry, f32* exit);

class HeightField;

// Walks a segment through the heightfield's cells: a three-axis grid of cellSizeX by
// cellSizeY by heightRange, so z has a single cell and leaving it ends the walk. The axes
// are the x, y and z lanes; cells are kept as whole numbers in float lanes. Times are
// fractions of the segment from its entry into the bounds.
struct GridWalker {
  Vector4 lower;     // the lowest and highest cell the clipped segment touches
  Vector4 upper;
  Vector4 step;      // -1 or +1
  Vector4 nextTime;  // to the next cell boundary
  Vector4 cellTime;  // to cross one cell
  Vector4 cell;
  bool active = false;

  // The segment from origin along delta; inactive when it misses the bounds or the grid
  // has no cells.
  void Start(const HeightField& field, const f32 origin[3], const f32 delta[3]);
  // Moves to the next cell (several axes at once on ties).
  void Step();
  u32 CellX() const { return static_cast<u32>(cell.x); }
  u32 CellY() const { return static_cast<u32>(cell.y); }

 private:
  void UpdateActive();
};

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
  // The shape base chunks, then 0x1801 (flag, sizes, height scale, columns, rows),
  // 0x1802 (the heights), 0x1803 (cell byte count B, material count M; without it
  // neither of the next two is read), 0x1804 (B cell bytes) and 0x1805 (M material
  // references, filled in later when the material comes later in the stream). All are
  // required. A reference that cannot be read leaves a null entry (its cells use the
  // shape's material) and sets the failed flag.
  bool Read(ChunkReader& reader) override;
  // Built from this grid's counts, heights (scale 1), sizes and flag; takes the height
  // scale value, a hold on each table material and a copy of the cell bytes. Null when
  // storage could not be had.
  Shape* Clone() const override;

  // Sets the cell counts, the height range (scanning every height), the cell sizes and
  // the local bounds. A grid with fewer than two columns or rows, or whose heights do
  // not match its counts, has no cells.
  void UpdateBounds();

  // The three corners of triangle t (below 2 x cellsX x cellsY) as (x, y, z, 0), or as
  // three floats each; seen from +z they run counter-clockwise.
  void GetTriangle(u32 t, Vector4* a, Vector4* b, Vector4* c) const;
  void GetTrianglePoints(u32 t, f32* a, f32* b, f32* c) const;
  // The corners of cell (i, j) in the order (i, j), (i + 1, j), (i + 1, j + 1),
  // (i, j + 1), and the corner numbers of its two triangles.
  void GetCellCorners(u32 i, u32 j, Vector4* corners, u32* triangleCorners) const;
  // The triangles of the cells under box (lower x, y, z, upper x, y, z, local), cell by
  // cell along the rows; at most capacity (which may end between the two triangles of a
  // cell). Returns how many were written.
  u32 CollectTrianglesInBox(const f32 box[6], u32* out, u32 capacity) const;
  // Whether a cell of these four corners may meet the plane n . p = w (some corner
  // within 1e-4 of it, or corners on both sides).
  static bool CellMayCrossPlane(const Vector4* corners, const Vector4& n, f32 w);

  // Takes one hold on each given material, releases the old table and stores the given
  // ones. False, with an empty table, when storage could not be had.
  bool SetMaterials(Material* const* given, u8 count);
  // Releases the table and frees it and the cell bytes: from then on the whole
  // heightfield reports the shape's material.
  void ClearMaterials();
  // The material of cell c: the table entry its byte names; the shape's own material
  // when there are no cell bytes, c has none, the byte is past the table or the entry
  // is empty.
  Material* GetCellMaterial(u32 c) const;
  u32 TriangleCount() const { return 2u * cellsX * cellsY; }

  WordArray<f32> heights;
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

 private:
  void Vertex(u32 i, u32 j, f32* out) const;
  template <bool StopAtFirst>
  bool Cast(const RayQuery& query, RayHitList* hits) const;
};

}  // namespace Motion
