// Engine type 44 ("GRI"): a flat raster of one-byte cells laid over part of a world. The
// cells are stored as run-length blocks (".gri" files); only a window of blocks is unpacked
// into the working cell array, and the window moves with CenterWindow. A cell byte holds a
// capacity kind (bits 0-3) and class bits (0x70); bit 7 marks a static cell, other non-zero
// values are run-time marks that a window move erases. The route search (gridsearch.cpp)
// walks the window's cells under the process-wide capacity filters. Main thread.
#pragma once

#include <vector>

#include "engine/base/loa/interface.h"
#include "engine/base/math/vector.h"
#include "engine/world/modifier.h"

class GameObject;

// One per window cell: the search's cost, parent cell and state.
struct GridSearchRecord {
  static constexpr u8 kUnvisited = 0;
  static constexpr u8 kClosed = 1;
  static constexpr u8 kOpen = 2;
  f32 cost;
  s16 parentX;
  s16 parentY;
  u8 state;
};

class alignas(16) GridModifier : public Modifier {
 public:
  static constexpr u32 kType = 44;
  static constexpr u8 kDefaultBlockCells = 25;
  static constexpr u8 kStatic = 0x80;
  static constexpr u8 kClassBits = 0x70;
  static constexpr u8 kKindBits = 0x0F;
  // Parent coordinates are 16-bit: a window is at most this many cells on a side.
  static constexpr u32 kMaxWindowSide = 0x7FFF;
  // The window's cell array (and its search records) stays below this many cells.
  static constexpr u32 kMaxWindowCells = 1u << 24;
  static constexpr u32 kMaxFilters = 19;
  static constexpr u32 kOpenCapacity = 2000;
  static constexpr u32 kClosedCapacity = 4000;
  // Two grids whose heights differ by more than this are not joined by the plain search.
  static constexpr f32 kSameLevel = 0.5f;
  static constexpr f32 kHeightTie = 0.01f;
  // Half the diagonal of a unit cell (1 / sqrt 2).
  static constexpr f32 kHalfDiagonal = 0.70710677f;
  // The largest rectangle TagBox marks.
  static constexpr u32 kMaxBoxCells = 199;
  // Class bit of the cells ComputeDest and IsSurrounded treat as occupied.
  static constexpr u8 kOccupied = 0x20;

  GridModifier();
  ~GridModifier() override;

  // Nothing while the loading service still counts other users; otherwise the base destroy,
  // every buffer freed, and the deletion when flag asks.
  void Destroy(u32 flag) override;
  // Run-time buffers freed, window offset (0, 0), every window block decoded.
  void Reinit() override;
  // An empty grid (or existing): 1 x 1 blocks of 25 x 25 cells, cell size 1, origin 0.
  Modifier* Create(void* owner, Modifier* existing) override;
  bool RequestLoad(void* owner, u32 key, void** slot, void* context) override;
  // Enters the GRID_ script library (gridlibrary.h).
  void RegisterScriptLibrary() override;
  // The engine-type table's prototype of type 44.
  static Modifier* CreatePrototype(u32 index);

  // --- Sizes ---
  u32 GridWidth() const { return u32(gridBlocksX) * blockCellsX; }
  u32 GridHeight() const { return u32(gridBlocksY) * blockCellsY; }
  u32 WindowWidth() const { return u32(windowBlocksX) * blockCellsX; }
  u32 WindowHeight() const { return u32(windowBlocksY) * blockCellsY; }
  u32 BlockCellCount() const { return u32(blockCellsX) * blockCellsY; }
  // The longest encoding of one block: the length word and 3 bytes per cell.
  u32 MaxEncodedSize() const { return 4 + 3 * BlockCellCount(); }

  // Sets the sizes and allocates the offsets (all -1), the buffer table, the cell array and
  // the search records (zeroed); false when a size is 0, the cell size is not a positive
  // finite number, or the window is larger than the bounds above.
  bool Allocate(u16 blocksX, u16 blocksY, u16 windowX, u16 windowY, u8 cellsX, u8 cellsY, f32 size);

  // --- Block codec ---
  // Unpacks grid block (i + offset x, j + offset y) into window block (i, j); nothing when
  // that block lies outside the grid. Decoding stops at the block's last cell and at the end
  // of its data; cells no run reached are 0.
  void DecodeBlock(u32 i, u32 j);
  // Encodes window block (i, j) into out (room: MaxEncodedSize()): cells whose keep bit is
  // clear, or that hold the keep bit alone, are first set to 0 in the window. The length,
  // or 0 when the whole block is 0.
  u32 EncodeBlock(u32 i, u32 j, u8* out, u8 valueMask = 0xFF, u8 keepBit = kStatic);
  // Decodes every window block, i outer, j inner.
  void DecodeWindow();
  // Moves the window so that it centres on full-grid cell (x, y) (see the file comment).
  void CenterWindow(s32 x, s32 y);
  void FreeBlockBuffers();

  // --- Coordinates ---
  // The full-grid cell of a position, clamped to the grid; true when the position lies in
  // the grid (ends included).
  bool WorldToCell(const mth::Vector3& position, s32& x, s32& y) const;
  // Full-grid cell to window cell; false (clamped to the window's last cell) outside.
  bool CellToWindow(s32 x, s32 y, s32& wx, s32& wy) const;
  bool InWindow(s32 wx, s32 wy) const { return wx >= 0 && wy >= 0 && u32(wx) < WindowWidth() && u32(wy) < WindowHeight(); }
  // The cell byte at a window position; 0 outside the window.
  u8 WindowCell(s32 wx, s32 wy) const { return InWindow(wx, wy) ? cells[u32(wy) * WindowWidth() + u32(wx)] : 0; }
  // The cell byte's storage, or null outside the window.
  u8* WindowCellPtr(s32 wx, s32 wy) { return InWindow(wx, wy) ? &cells[u32(wy) * WindowWidth() + u32(wx)] : nullptr; }
  // The world position of a window cell's centre, at the grid's height.
  mth::Vector3 CellCentre(s32 wx, s32 wy) const;
  // True when the position's x and y lie within the grid's extent (ends included).
  bool Contains(const mth::Vector3& position) const;
  // The grid among every loaded world's world-level grids for the position: the nearest in
  // height, with ties (within 0.01) going to the nearer grid centre; null when none holds it.
  static GridModifier* FindBestGrid(const mth::Vector3& position);

  // --- Capacity filters (process-wide) and the search (gridsearch.cpp) ---
  static void AddCapacityFilter(u8 filter);
  static void RemoveCapacityFilter(u8 filter);
  static void ResetCapacityFilters();
  static void EnsureDefaultFilters();
  static u32 CapacityFilterCount();
  static u8 CapacityFilter(u32 i);
  // True when some filter matches the value (a shared class bit, or an equal kind).
  static bool IsBlocked(u8 value);
  // The radius test at window cell (x, y).
  bool IsPassable(f32 radius, s32 x, s32 y) const;
  // 3 when either cell's value is blocked, else 2; 10 without a grid.
  static u32 StepCost(const GridModifier* grid, u8 from, u8 to);
  // The route from start to goal over grid a (or b): points written to out goal first, at
  // most capacity; 0 without a route.
  static s32 ShortWay(GameObject* object, GridModifier* a, GridModifier* b, const mth::Vector3& start,
                      const mth::Vector3& goal, mth::Vector3* out, u32 noTurn, f32 threshold, f32 maxDistance,
                      s32 maxOffset, s32 capacity, f32 radius, u32 flags);
  // The search in this grid alone (no filter change, no choice of grid).
  s32 SearchIn(GameObject* object, const mth::Vector3& start, const mth::Vector3& goal, mth::Vector3* out, u32 noTurn,
               f32 maxDistance, s32 maxOffset, s32 capacity, f32 radius);
  // The route through connection cells from a to b; -1 when no pair of cells joins them.
  static s32 CrossingSearch(GameObject* object, GridModifier* a, GridModifier* b, const mth::Vector3& start,
                            const mth::Vector3& goal, mth::Vector3* out, u32 noTurn, f32 maxDistance, s32 maxOffset,
                            s32 capacity, f32 radius);
  // One more than the highest index of a point whose eight neighbouring cells are not all
  // free; 0 when every point is clear or the route's ends have no grid.
  static u32 CountBlockedPrefix(const mth::Vector3* points, u32 count);

  // --- Marks, samples and position checks (gridmarks.cpp) ---
  // The window cell of a position (WorldToCell, then CellToWindow; clamped when false); true
  // when the position is in the grid and its cell in the window.
  bool PositionToWindow(const mth::Vector3& position, s32& wx, s32& wy) const;
  // On the grid FindBestGrid gives for the position: the value's low byte written unchanged
  // into a cell that is not static (bit 7 makes it static).
  static void SetCellRaw(const mth::Vector3& position, u32 value);
  // The same with value AND 0x7F: a run-time mark, erased by a window move.
  static void SetCellMark(const mth::Vector3& position, u32 value);
  // The cell's value AND 0x3F on the grid of the position; 0 outside every grid.
  static u32 GetCellValue(const mth::Vector3& position);
  // Marking patterns on this grid; each marks the cell of every point it makes that lies in
  // the grid (static cells stay). Tag: kind 0 the position's cell and the three on the sides
  // of its quarter, kind 2 the nine cells around it, other kinds its cell alone; 1.
  s32 Tag(const mth::Vector3& position, s32 kind, u32 value);
  // The position's cell, and unless single is set its neighbour along the direction's main
  // axis on the side of the position's half; 1.
  s32 TagVec(const mth::Vector3& position, s32 single, u32 value, const mth::Vector3& direction);
  // The 1, 2 or 4 cells that a circle of the radius reaches (the cell centre, the x
  // neighbour, the y neighbour, the diagonal), their centres written to points (at most
  // length of them), marked only when the position lies in the grid; 1.
  s32 TagDyn(const mth::Vector3& position, mth::Vector3* points, u32 length, f32 radius, u32 value);
  // Every cell of the rectangle between the two positions' cells, at most kMaxBoxCells; 0
  // (nothing marked) for a larger rectangle, else 1.
  s32 TagBox(const mth::Vector3& p1, const mth::Vector3& p2, u32 value);
  // Values (AND 0x3F) round position + offset into values, at most count: one for a radius
  // up to half a cell, else the (2k + 1)^2 cells row by row; cells outside the window read
  // from the grid under their centre, 0x20 without one. The number written.
  u32 SampleValues(f32 radius, const mth::Vector3& position, const mth::Vector3& offset, s32* values, u32 count);
  // 1 when the position is in the grid and its cell in the window.
  s32 IsInWindow(const mth::Vector3& position) const;
  // The centre of the position's full-grid cell (clamped into the grid), at the grid's height.
  mth::Vector3 CellCentre(const mth::Vector3& position) const;
  // The position moved out of the wall cells that a body of radius r overlaps; the zero
  // vector when no such place passes the radius test.
  mth::Vector3 ValidatePosition(f32 r, const mth::Vector3& position);
  // Two opposing pushes A and B (x, y) of ValidatePosition: the circle of each, centred r
  // behind the position along its push with radius |push| + r, bounds where the body may go.
  // out is the push to the circles' intersection nearer to the position (on a tie, the one
  // left of the line from A's centre to B's), or the longer push when one circle lies inside
  // the other or both share a centre; false when the circles do not meet.
  static bool CombineOpposing(f32 ax, f32 ay, f32 bx, f32 by, f32 r, f32& outX, f32& outY);
  // The next step of the object towards the target, at most distance long, on the centre of
  // a cell free of class bit 0x20; the zero vector without one.
  static mth::Vector3 ComputeDest(GameObject* object, f32 distance, const mth::Vector3& target);
  // The candidate's window cell, or its first neighbour without class bit 0x20 when it has
  // the bit: that cell's centre at the candidate's height in out; false without one.
  bool FindFreeCell(const mth::Vector3& candidate, mth::Vector3& out) const;
  // 1 when cells of class bit 0x20 lie on both sides of the object across its main
  // direction of travel (its sight), counting the diagonals ahead; else 0.
  static s32 IsSurrounded(GameObject* object);
  // Moves the window of every world-level grid of every loaded world to the position's
  // (clamped) cell.
  static void CenterAllWindows(const mth::Vector3& position);

  mth::Vector3 origin = {0.0f, 0.0f, 0.0f};  // "mst_Pos": the lowest corner; z is the height
  f32 windowOriginX = 0.0f;
  f32 windowOriginY = 0.0f;
  f32 cellSize = 1.0f;
  u16 gridBlocksX = 0;
  u16 gridBlocksY = 0;
  u16 windowBlocksX = 0;
  u16 windowBlocksY = 0;
  u16 windowOffsetX = 0;
  u16 windowOffsetY = 0;
  u8 blockCellsX = kDefaultBlockCells;
  u8 blockCellsY = kDefaultBlockCells;
  std::vector<s32> blockOffsets;              // per grid block, x fastest; -1: empty block
  std::vector<u8> packed;                     // the encoded blocks
  std::vector<std::vector<u8>> blockBuffers;  // per grid block; empty: decode from packed
  std::vector<u8> cells;                      // the window's cells, row by row
  std::vector<GridSearchRecord> records;      // one per window cell

 private:
  // Decodes size bytes of one encoding (length word first) into window block (i, j).
  void DecodeInto(u32 i, u32 j, const u8* data, u32 size);
};

// The loader of ".gri" files (the slot's user value is the owner's 32-bit reference): the grid
// read, or null when the file does not open or its fields are refused.
void* LoadGridObject(loa::RequestSlot* slot);
