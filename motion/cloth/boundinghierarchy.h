// The bounding hierarchies of a cloth: boxes over its particles (items are particle
// indices) or over its triangles (items are triangle ids), fixed in shape when they are
// made and only refitted bottom-up from the current positions afterwards. Two shapes: the
// index tree, a 4-ary tree over a stored item order (triangle-list cloths, read from the
// chunk stream), and the grid pyramid, 2 x 2 nodes per parent over a grid cloth's points or
// quad cells. Boxes take part in every test with all four components, so a particle query
// (whose box has w 0) finds only particles whose w is exactly 0.
//
// A hierarchy has no lock: refits write the boxes, queries only read them and keep their
// work lists on the caller's stack (a list past 256 entries borrows a block of the library
// allocator and gives it back before the query returns).
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/arrays.h"
#include "motion/runtime/math.h"

namespace Motion {

class ChunkReader;

// A box: the minimum corner, then the maximum corner, all four components.
struct ClothBox {
  Vector4 min;
  Vector4 max;
};
static_assert(sizeof(ClothBox) == 32, "node boxes lie in one block, 32 bytes each");

// The work lists of the queries: tree node indices, and grid nodes as x | y << 16.
using ClothNodeList = InlineItemArray<u16, 256>;
using ClothCellList = InlineItemArray<u32, 256>;

class ClothBoundingHierarchy : public OwnedObject {
 public:
  // The most items an index tree takes (items are u16).
  static constexpr u32 kMaxItems = 65536;

  ~ClothBoundingHierarchy() override;
  ClothBoundingHierarchy(const ClothBoundingHierarchy&) = delete;
  ClothBoundingHierarchy& operator=(const ClothBoundingHierarchy&) = delete;

  // Boxes over both position sets of every particle (a particle's old and new place);
  // the triangle hierarchies do nothing.
  virtual void RefitSwept(const Vector4* positionsA, u32 countA, const Vector4* positionsB, u32 countB) = 0;
  // Boxes over the positions (particles) or over the triangles' corners; triangles is the
  // cloth's triangle list (null for a grid, whose corners follow from the grid).
  virtual void Refit(const Vector4* positions, u32 count, const TriangleArray* triangles) = 0;
  // The particles whose swept box (of their two positions) meets box (minimum x, y, z,
  // maximum x, y, z), at most capacity of them into out; answers how many. Triangle
  // hierarchies answer 0.
  virtual u32 QuerySwept(const Vector4* positionsA, u32 countA, const Vector4* positionsB, u32 countB,
                         const f32 box[6], u16* out, u32 capacity) const = 0;
  // Particles inside box, or triangles whose box meets it; at most capacity into out.
  virtual u32 QueryBox(const Vector4* positions, u32 count, const f32 box[6], u16* out, u32 capacity,
                       const TriangleArray* triangles) const = 0;
  // The triangles of the leaves or cells that the segment from origin along the unit
  // direction over length may cross; particle hierarchies answer 0.
  virtual u32 QuerySegment(const f32 origin[3], const f32 direction[3], f32 length, u16* out,
                           u32 capacity) const = 0;
  // Index trees: every item i becomes table[i]. Grids do nothing.
  virtual void RemapItems(const u16* table) = 0;
  // Bytes of the nodes, the items and the object, for memory accounting.
  virtual u32 GetMemorySize() const = 0;
  // The root box and the node boxes (and an index tree's items) into other, a hierarchy
  // of the same kind made with the same counts.
  virtual void CopyTo(ClothBoundingHierarchy& other) const;

  // False when the node storage (or an index tree's items) could not be had.
  bool IsComplete() const { return m_Complete; }

  ClothBox m_Root{};
  ClothBox* m_Nodes = nullptr;
  u32 m_NodeCount = 0;

 protected:
  ClothBoundingHierarchy() = default;
  // The node storage for count boxes; false when it could not be had.
  bool AllocateNodes(u32 count);

  bool m_Complete = true;
};

// The 4-ary tree over a stored item order: level 0 has ceil(n / 4) nodes, node j covering
// items 4j to 4j + 3 of the order; each level above has a quarter of the nodes below
// (rounded up), added only while it has more than one node.
class ClothIndexTree : public ClothBoundingHierarchy {
 public:
  static constexpr u32 kMaxLevels = 7;

  struct Level {
    ClothBox* nodes;
    u32 count;
  };

  ~ClothIndexTree() override;

  void RemapItems(const u16* table) override;
  u32 GetMemorySize() const override;
  void CopyTo(ClothBoundingHierarchy& other) const override;
  // The item order from chunk 0x111E, which must be the very next chunk (at least 2n
  // bytes). Missing, or not a permutation of 0 to n - 1, it fails the reader and the order
  // stays as it was (the identity for a new tree).
  virtual bool Read(ChunkReader& reader);

  Level m_Levels[kMaxLevels] = {};
  u32 m_LevelCount = 0;
  u16* m_Items = nullptr;
  u32 m_ItemCount = 0;

 protected:
  // n items (at most kMaxItems): the levels laid out, the items in identity order until
  // Read fills them.
  explicit ClothIndexTree(u32 n);
  // Level L + 1 and the root box from the level-0 boxes.
  void RefitUpperLevels();
};

class ClothParticleTree final : public ClothIndexTree {
 public:
  explicit ClothParticleTree(u32 particles) : ClothIndexTree(particles) {}

  void RefitSwept(const Vector4* positionsA, u32 countA, const Vector4* positionsB, u32 countB) override;
  void Refit(const Vector4* positions, u32 count, const TriangleArray* triangles) override;
  u32 QuerySwept(const Vector4* positionsA, u32 countA, const Vector4* positionsB, u32 countB, const f32 box[6],
                 u16* out, u32 capacity) const override;
  u32 QueryBox(const Vector4* positions, u32 count, const f32 box[6], u16* out, u32 capacity,
               const TriangleArray* triangles) const override;
  u32 QuerySegment(const f32*, const f32*, f32, u16*, u32) const override { return 0; }
};

class ClothTriangleTree final : public ClothIndexTree {
 public:
  explicit ClothTriangleTree(u32 triangles) : ClothIndexTree(triangles) {}

  void RefitSwept(const Vector4*, u32, const Vector4*, u32) override {}
  void Refit(const Vector4* positions, u32 count, const TriangleArray* triangles) override;
  u32 QuerySwept(const Vector4*, u32, const Vector4*, u32, const f32*, u16*, u32) const override { return 0; }
  // A triangle is written when its leaf lies inside the box, or else when its corners'
  // box meets the box.
  u32 QueryBox(const Vector4* positions, u32 count, const f32 box[6], u16* out, u32 capacity,
               const TriangleArray* triangles) const override;
  // Every triangle of every leaf that the segment may cross, untested.
  u32 QuerySegment(const f32 origin[3], const f32 direction[3], f32 length, u16* out,
                   u32 capacity) const override;
};

// The 2 x 2 pyramid over a grid of W x H points. Level 0 pairs points (particle grid) or
// holds one quad cell per node (triangle grid); each level above joins 2 x 2 nodes of the
// one below, up to a top level of at most 2 x 2 nodes. An odd width or height gives every
// level a partial last column or row of nodes, so every point and cell is covered.
class ClothGridPyramid : public ClothBoundingHierarchy {
 public:
  static constexpr u32 kMaxLevels = 8;

  struct Level {
    u16 width;
    u16 height;
    u16 spanX;  // grid points (particle grid) one node covers along x
    u16 spanY;
    ClothBox* nodes;  // node (x, y) is nodes[y x width + x]
    u32 count;
  };

  void RemapItems(const u16*) override {}
  u32 GetMemorySize() const override;

  Level m_Levels[kMaxLevels] = {};
  u32 m_LevelCount = 0;
  u32 m_Width = 0;   // grid points per row
  u32 m_Height = 0;  // rows
  u8 m_WrapX = 0;
  u8 m_WrapY = 0;

 protected:
  // Levels for a grid of p x q units (points, or twice the cells); w and h are the
  // cloth's points per row and rows.
  ClothGridPyramid(u32 p, u32 q, u32 w, u32 h);
  // Levels 1 and up and the root box from level 0.
  void RefitUpperLevels();
};

// Particle pyramid of a W x H grid; point (i, j) is particle i + W j.
class ClothParticleGrid final : public ClothGridPyramid {
 public:
  ClothParticleGrid(u32 width, u32 height) : ClothGridPyramid(width, height, width, height) {}

  void RefitSwept(const Vector4* positionsA, u32 countA, const Vector4* positionsB, u32 countB) override;
  void Refit(const Vector4* positions, u32 count, const TriangleArray* triangles) override;
  u32 QuerySwept(const Vector4* positionsA, u32 countA, const Vector4* positionsB, u32 countB, const f32 box[6],
                 u16* out, u32 capacity) const override;
  u32 QueryBox(const Vector4* positions, u32 count, const f32 box[6], u16* out, u32 capacity,
               const TriangleArray* triangles) const override;
  u32 QuerySegment(const f32*, const f32*, f32, u16*, u32) const override { return 0; }
};

// Triangle pyramid of a W x H grid, optionally wrapping in x and y: cell (x, y) joins
// points (x, y), (x + 1, y), (x, y + 1), (x + 1, y + 1), indices taken modulo W and H, and
// holds the triangles 512y + 2x (half 0) and 512y + 2x + 1 (half 1); the ids fit their
// 16 bits for up to 256 cells per row and 128 rows of cells.
class ClothTriangleGrid final : public ClothGridPyramid {
 public:
  ClothTriangleGrid(u32 width, u32 height, bool wrapX, bool wrapY);

  void RefitSwept(const Vector4*, u32, const Vector4*, u32) override {}
  void Refit(const Vector4* positions, u32 count, const TriangleArray* triangles) override;
  u32 QuerySwept(const Vector4*, u32, const Vector4*, u32, const f32*, u16*, u32) const override { return 0; }
  u32 QueryBox(const Vector4* positions, u32 count, const f32 box[6], u16* out, u32 capacity,
               const TriangleArray* triangles) const override;
  u32 QuerySegment(const f32 origin[3], const f32 direction[3], f32 length, u16* out,
                   u32 capacity) const override;

  // The corners of triangle id (as particle indices): half 0 (x, y), (x', y), (x, y');
  // half 1 (x', y'), (x, y'), (x', y) with x' = x + 1 and y' = y + 1 wrapped to 0 at W and
  // H. Answers the triangle's linear index: (id mod 512) + y x 2W when the grid wraps in
  // x, (id mod 512) + y x (2W - 2) otherwise.
  u32 GetTriangle(u32 id, u32* a, u32* b, u32* c) const;
  // Cells per row and rows of cells.
  u32 CellsX() const { return m_WrapX ? m_Width : (m_Width > 0 ? m_Width - 1 : 0); }
  u32 CellsY() const { return m_WrapY ? m_Height : (m_Height > 0 ? m_Height - 1 : 0); }
};

}  // namespace Motion
