// Cell writes and reads, the marking patterns, the value samples round a point, the
// correction of a position out of wall cells, the next step towards a target and the
// hemmed-in test. Positions reach cells through WorldToCell then CellToWindow; a position
// for which either fails is not in the grid: writes skip it, reads give 0.
#include <algorithm>
#include <cmath>

#include "engine/types/grid/gridmodifier.h"
#include "engine/world/scriptlibs/scriptlibobj.h"
#include "engine/world/world.h"
#include "engine/world/worldmanager.h"

namespace {

// Reads and writes the one-byte cells of the grids and builds on them the queries that keep
// objects out of walls. Marks replace the whole byte of a cell unless it is static, and sampled
// values carry only the low six bits. Functions given just a position or an object look up the
// grid with FindBestGrid; the others start from the grid they are called on. Cells are addressed
// relative to a window whose offset is counted in blocks, so grid indices must be shifted before a
// cell is touched.
constexpr u8 kSampleMask = 0x3F;
// Cell offsets and reaches from scripts are clamped to this before they become integers.
constexpr f64 kFarCells = f64(1 << 30);

// Marks the cell of a point on the grid: a run-time mark (value AND 0x7F) unless the cell is
// static; nothing for a point outside the grid.
void MarkPoint(GridModifier& grid, const mth::Vector3& point, u32 value) {
  s32 wx = 0, wy = 0;
  if (!grid.PositionToWindow(point, wx, wy)) return;
  GridModifier::EnsureDefaultFilters();
  u8* cell = grid.WindowCellPtr(wx, wy);
  // The byte is replaced, not combined, so bits of an earlier mark are lost.
  if (cell && !(*cell & GridModifier::kStatic)) *cell = u8(value & 0x7F);
}

// Each point is tested by itself, so a pattern that overlaps the grid's edge still marks the
// points that are inside.
void MarkPoints(GridModifier& grid, const mth::Vector3* points, u32 count, u32 value) {
  for (u32 i = 0; i < count; ++i) MarkPoint(grid, points[i], value);
}

// x' and y' of the marking patterns: one cell further on the side of the position's half.
void SideNeighbours(const GridModifier& grid, const mth::Vector3& p, f32& xs, f32& ys) {
  s32 cx = 0, cy = 0;
  grid.WorldToCell(p, cx, cy);
  const f32 s = grid.cellSize;
  const f32 lowX = grid.origin.x + f32(cx) * s;
  const f32 lowY = grid.origin.y + f32(cy) * s;
  // With origin 0 and cells of 2, x 5.5 lies 1.5 into cell 2, past its middle, and gives 7.5 in
  // cell 3; x 4.5 gives 2.5 in cell 1. A point exactly in the middle goes to the lower side.
  xs = p.x - lowX > s * 0.5f ? p.x + s : p.x - s;
  ys = p.y - lowY > s * 0.5f ? p.y + s : p.y - s;
}

// The cell index of a coordinate, unclamped (far values clamped so they stay integers).
s64 CellIndex(f32 p, f32 origin, f32 size) {
  // Floor, not a cast, so that positions just below the origin get index -1 instead of sharing
  // cell 0. The f64 arithmetic keeps far coordinates from losing precision in the subtraction.
  const f64 f = std::floor((f64(p) - f64(origin)) / f64(size));
  if (!(f > -kFarCells)) return -s64(kFarCells);  // far below, or not a number
  return f < kFarCells ? s64(f) : s64(kFarCells);
}

// int() of a reach, clamped first.
s64 Truncate(f64 v) {
  // The negated comparison also catches a value that is not a number, which would be undefined to
  // cast.
  if (!(v > -kFarCells)) return -s64(kFarCells);
  return v < kFarCells ? s64(v) : s64(kFarCells);
}

f32 Length2(f32 x, f32 y) { return std::sqrt(x * x + y * y); }

// Bit 0x20 of the cell value at a point, on the grid of the point.
s32 Occupied(f32 x, f32 y, f32 z) {
  // The grid is looked up anew for each point, so a neighbour across a grid border is read from
  // its own grid. A point on no grid reads as free.
  return (GridModifier::GetCellValue({x, y, z}) & GridModifier::kOccupied) ? 1 : 0;
}

// A displacement in the plane that moves a position away from a wall cell.
struct Push {
  f32 x;
  f32 y;
  bool Zero() const { return x == 0.0f && y == 0.0f; }
  f32 Length() const { return Length2(x, y); }
};

// One axis of two pushes that do not oppose.
f32 CombineAxis(f32 a, f32 b) {
  // Pushes to the same side take the stronger one, since it already clears both walls: 0.3 and 0.5
  // give 0.5. With different signs they add up: 0.4 and -0.1 give 0.3.
  if (a <= 0.0f && b <= 0.0f) return std::min(a, b);
  if (a > 0.0f && b > 0.0f) return std::max(a, b);
  return a + b;
}

}  // namespace

bool GridModifier::PositionToWindow(const mth::Vector3& position, s32& wx, s32& wy) const {
  s32 x = 0, y = 0;
  const bool inGrid = WorldToCell(position, x, y);
  // Runs even when WorldToCell failed, because callers such as ValidatePosition ignore the answer
  // and go on with the indices left here.
  const bool inWindow = CellToWindow(x, y, wx, wy);
  return inGrid && inWindow;
}

// --- Cell writes and reads --------------------------------------------------------------------

void GridModifier::SetCellRaw(const mth::Vector3& position, u32 value) {
  GridModifier* grid = FindBestGrid(position);
  s32 wx = 0, wy = 0;
  if (!grid || !grid->PositionToWindow(position, wx, wy)) return;
  u8* cell = grid->WindowCellPtr(wx, wy);
  // Unlike MarkPoint this keeps the top bit of the byte. A value that contains kStatic makes the
  // cell refuse later writes from the functions here.
  if (cell && !(*cell & kStatic)) *cell = u8(value);
}

void GridModifier::SetCellMark(const mth::Vector3& position, u32 value) {
  if (GridModifier* grid = FindBestGrid(position)) MarkPoint(*grid, position, value);
}

u32 GridModifier::GetCellValue(const mth::Vector3& position) {
  const GridModifier* grid = FindBestGrid(position);
  s32 wx = 0, wy = 0;
  if (!grid || !grid->PositionToWindow(position, wx, wy)) return 0;
  // Bits above the low six are dropped: a cell of 0xE5 reads as 0x25.
  return grid->WindowCell(wx, wy) & kSampleMask;
}

// --- Marking patterns -------------------------------------------------------------------------

s32 GridModifier::Tag(const mth::Vector3& p, s32 kind, u32 value) {
  const f32 s = cellSize;
  const f32 z = p.z;
  // Kind 0 marks a block of two by two cells, extended towards the cell corner nearest to p; kind
  // 2 marks three by three around p; other kinds mark p's cell alone.
  if (kind == 0) {
    f32 xs = 0.0f, ys = 0.0f;
    SideNeighbours(*this, p, xs, ys);
    const mth::Vector3 points[] = {p, {xs, p.y, z}, {xs, ys, z}, {p.x, ys, z}};
    MarkPoints(*this, points, 4, value);
  } else if (kind == 2) {
    const mth::Vector3 points[] = {p,
                                   {p.x - s, p.y, z},
                                   {p.x + s, p.y, z},
                                   {p.x + s, p.y - s, z},
                                   {p.x, p.y - s, z},
                                   {p.x - s, p.y - s, z},
                                   {p.x - s, p.y + s, z},
                                   {p.x, p.y + s, z},
                                   {p.x + s, p.y + s, z}};
    MarkPoints(*this, points, 9, value);
  } else {
    MarkPoint(*this, p, value);
  }
  // The answer is 1 even when no cell could be marked.
  return 1;
}

// Marks the cell of p and, unless single is set, one neighbour on the main axis of direction. The
// sign of direction plays no part: the neighbour's side comes from the half of the cell p lies in.
s32 GridModifier::TagVec(const mth::Vector3& p, s32 single, u32 value, const mth::Vector3& direction) {
  MarkPoint(*this, p, value);
  if (single) return 1;
  f32 xs = 0.0f, ys = 0.0f;
  SideNeighbours(*this, p, xs, ys);
  // Equal components choose x; a zero direction falls through to y.
  const bool alongX = direction.x != 0.0f && std::fabs(direction.y) <= std::fabs(direction.x);
  MarkPoint(*this, alongX ? mth::Vector3{xs, p.y, p.z} : mth::Vector3{p.x, ys, p.z}, value);
  return 1;
}

// Marks the cells touched by a circle round p, with at most one neighbour on each axis and the
// diagonal between them, hence four points at most.
s32 GridModifier::TagDyn(const mth::Vector3& p, mth::Vector3* points, u32 length, f32 radius, u32 value) {
  const f32 s = cellSize;
  const mth::Vector3 full = CellCentre(p);
  const mth::Vector3 c = {full.x, full.y, p.z};
  // The margin is how far p may stray from the centre before the circle crosses an edge. With
  // cells of 2 and radius 0.4 it is 0.6, so an offset of 0.7 adds the next cell and 0.5 does not.
  const f32 m = s * 0.5f - radius;
  const f32 ox = p.x - c.x;
  const f32 oy = p.y - c.y;
  const f32 nx = ox > m ? c.x + s : ox < -m ? c.x - s : c.x;
  const f32 ny = oy > m ? c.y + s : oy < -m ? c.y - s : c.y;
  mth::Vector3 list[4];
  u32 n = 0;
  list[n++] = c;
  // Exact comparison is enough here, because nx is a plain copy of c.x when no edge is crossed.
  if (nx != c.x) list[n++] = {nx, c.y, c.z};
  if (ny != c.y) list[n++] = {c.x, ny, c.z};
  if (nx != c.x && ny != c.y) list[n++] = {nx, ny, c.z};
  // Entries beyond the points found keep their old content, and the list is written even when p is
  // outside the grid and nothing gets marked.
  if (points)
    for (u32 i = 0; i < n && i < length; ++i) points[i] = list[i];
  // The centre is that of the clamped cell: a position outside the grid marks nothing.
  s32 wx = 0, wy = 0;
  if (PositionToWindow(p, wx, wy)) MarkPoints(*this, list, n, value);
  return 1;
}

// The two corners may come in any order and both of their cells belong to the box.
s32 GridModifier::TagBox(const mth::Vector3& p1, const mth::Vector3& p2, u32 value) {
  const s64 x1 = CellIndex(p1.x, origin.x, cellSize), y1 = CellIndex(p1.y, origin.y, cellSize);
  const s64 x2 = CellIndex(p2.x, origin.x, cellSize), y2 = CellIndex(p2.y, origin.y, cellSize);
  const s64 lowX = std::min(x1, x2), highX = std::max(x1, x2);
  const s64 lowY = std::min(y1, y2), highY = std::max(y1, y2);
  // Columns 2 to 5 and rows 1 to 3 count as 4 * 3 = 12 cells. The limit applies to the whole box
  // before it is cut to the grid, and a box over it marks nothing. Clamped indices keep the
  // product within s64.
  if ((highX - lowX + 1) * (highY - lowY + 1) > s64(kMaxBoxCells)) return 0;
  EnsureDefaultFilters();
  // Only the part of the rectangle inside the grid and its window is marked.
  const s64 offX = s64(windowOffsetX) * blockCellsX;
  const s64 offY = s64(windowOffsetY) * blockCellsY;
  for (s64 y = std::max<s64>(lowY, 0); y <= highY && y < s64(GridHeight()); ++y) {
    for (s64 x = std::max<s64>(lowX, 0); x <= highX && x < s64(GridWidth()); ++x) {
      // Converts a grid index to a window index: with an offset of 2 blocks of 16 cells, column 40
      // becomes 8. A null pointer means there is no cell to write.
      u8* cell = WindowCellPtr(s32(x - offX), s32(y - offY));
      if (cell && !(*cell & kStatic)) *cell = u8(value & 0x7F);
    }
  }
  return 1;
}

// --- Samples ----------------------------------------------------------------------------------

u32 GridModifier::SampleValues(f32 radius, const mth::Vector3& position, const mth::Vector3& offset, s32* values,
                               u32 count) {
  EnsureDefaultFilters();
  const mth::Vector3 q = {position.x + offset.x, position.y + offset.y, position.z + offset.z};
  GridModifier* grid = this;
  s32 qx = 0, qy = 0;
  // This grid is preferred; another is searched for only when the sample point is outside this
  // one's window.
  if (!PositionToWindow(q, qx, qy)) {
    grid = FindBestGrid(q);
    if (!grid) return 0;
    grid->PositionToWindow(q, qx, qy);
  }
  if (!values || !count) return 0;
  const f32 half = grid->cellSize * 0.5f;
  // A radius within half a cell reads just the cell of the point.
  if (radius <= half) {
    values[0] = grid->WindowCell(qx, qy) & kSampleMask;
    return 1;
  }
  // The walk stops at count, so a huge radius only moves where it starts.
  const s64 k = std::clamp<s64>(Truncate(f64(radius) - half) + 1, 1, s64(kFarCells) / 4);
  u32 written = 0;
  // Values go row by row from low y, each row from low x, and stop at count. With cells of 1,
  // radius 1.2 gives k 1 and nine values; radius 1.5 gives k 2 and twenty-five.
  for (s64 y = qy - k; y <= qy + k && written < count; ++y) {
    for (s64 x = qx - k; x <= qx + k && written < count; ++x) {
      const bool inside = x >= 0 && y >= 0 && x < s64(grid->WindowWidth()) && y < s64(grid->WindowHeight());
      s32 value = 0;
      if (inside) {
        value = grid->WindowCell(s32(x), s32(y)) & kSampleMask;
      } else {
        // The cell's centre, read from the grid there (at q's height).
        const f32 s = grid->cellSize;
        const mth::Vector3 centre = {
            grid->origin.x + (f32(s64(grid->windowOffsetX) * grid->blockCellsX + x) + 0.5f) * s,
            grid->origin.y + (f32(s64(grid->windowOffsetY) * grid->blockCellsY + y) + 0.5f) * s, q.z};
        // Where no grid exists the sample counts as occupied, so the end of the world looks like a
        // wall. A grid that exists but cannot resolve the point gives 0.
        value = FindBestGrid(centre) ? s32(GetCellValue(centre)) : kOccupied;
      }
      values[written++] = value;
    }
  }
  return written;
}

s32 GridModifier::IsInWindow(const mth::Vector3& position) const {
  s32 wx = 0, wy = 0;
  return PositionToWindow(position, wx, wy) ? 1 : 0;
}

// With origin 10 and cells of 2, x 13.5 is in cell 1 and gives 13. The height is the grid's, not
// the position's, so callers that need their own height put it back.
mth::Vector3 GridModifier::CellCentre(const mth::Vector3& position) const {
  s32 x = 0, y = 0;
  WorldToCell(position, x, y);
  return {origin.x + (f32(x) + 0.5f) * cellSize, origin.y + (f32(y) + 0.5f) * cellSize, origin.z};
}

// --- Position correction ----------------------------------------------------------------------

bool GridModifier::CombineOpposing(f32 pushAx, f32 pushAy, f32 pushBx, f32 pushBy, f32 r, f32& outX, f32& outY) {
  // Treats each push as a circle: its centre lies r behind p against the push, and its radius is r
  // plus the push's length, so p moved by the push is on the rim. The result is the shortest move
  // from p to a point on both rims.
  const Push a = {pushAx, pushAy};
  const Push b = {pushBx, pushBy};
  Push out = a;
  const f32 la = a.Length();
  const f32 lb = b.Length();
  const f32 ra = la + r;
  const f32 rb = lb + r;
  // The centres relative to p.
  const f32 ax = la > 0.0f ? -r * a.x / la : 0.0f;
  const f32 ay = la > 0.0f ? -r * a.y / la : 0.0f;
  const f32 bx = lb > 0.0f ? -r * b.x / lb : 0.0f;
  const f32 by = lb > 0.0f ? -r * b.y / lb : 0.0f;
  const f32 ex = bx - ax;
  const f32 ey = by - ay;
  const f32 d = Length2(ex, ey);
  // Without overlap there is no crossing; the outputs stay as they were and ValidatePosition gives
  // up with the zero vector.
  if (ra + rb <= d) return false;
  // One circle lies inside the other, or the centres coincide: the longer push satisfies both.
  // This also keeps d from being zero in the divisions below.
  if (d < std::fabs(ra - rb) || !(d > 0.0f)) {
    out = lb > la ? b : a;
    outX = out.x;
    outY = out.y;
    return true;
  }
  // Distance from the first centre to the line through both crossings, measured towards the
  // second. For radii 5 and 5 with d 6 it is 3, and across becomes 4.
  const f32 along = (ra * ra - rb * rb + d * d) / (2.0f * d);
  const f32 root = ra * ra - along * along;
  const f32 across = root > 0.0f ? std::sqrt(root) : 0.0f;  // rounding can make it negative
  const f32 ux = ex / d;
  const f32 uy = ey / d;
  const f32 mx = ax + along * ux;
  const f32 my = ay + along * uy;
  const Push left = {mx - across * uy, my + across * ux};
  const Push right = {mx + across * uy, my - across * ux};
  // Coordinates are relative to p, so a crossing's length is the distance p would move.
  out = left.Length() <= right.Length() ? left : right;
  outX = out.x;
  outY = out.y;
  return true;
}


// Pushes p out of the blocked cells around it, then accepts the new position only if a circle of
// radius r is passable there. The zero vector means no valid position was found.
mth::Vector3 GridModifier::ValidatePosition(f32 r, const mth::Vector3& p) {
  EnsureDefaultFilters();
  const mth::Vector3 none = {0.0f, 0.0f, 0.0f};
  const f32 s = cellSize;
  const f32 half = s * 0.5f;
  s32 cx = 0, cy = 0;
  PositionToWindow(p, cx, cy);
  const mth::Vector3 centre = CellCentre(cx, cy);
  const f32 ox = p.x - centre.x;
  const f32 oy = p.y - centre.y;
  // Cells outside the window never count: the ranges are clamped to it.
  const s64 lastX = s64(WindowWidth()) - 1;
  const s64 lastY = s64(WindowHeight()) - 1;
  const s64 x0 = std::max<s64>(cx - Truncate(f64(r) - ox + half), 0);
  const s64 x1 = std::min<s64>(cx + Truncate(f64(ox) + r + half), lastX);
  const s64 y0 = std::max<s64>(cy - Truncate(f64(r) - oy + half), 0);
  const s64 y1 = std::min<s64>(cy + Truncate(f64(oy) + r + half), lastY);
  // Pushes are folded in one at a time, so the order in which cells are visited can affect the
  // result.
  Push gathered = {0.0f, 0.0f};
  for (s64 x = x0; x <= x1; ++x) {
    for (s64 y = y0; y <= y1; ++y) {
      const u8 v = WindowCell(s32(x), s32(y));
      if (!v || !IsBlocked(v)) continue;
      const mth::Vector3 k = CellCentre(s32(x), s32(y));
      const f32 dx = p.x - k.x;
      const f32 dy = p.y - k.y;
      const f32 d = Length2(dx, dy);
      if (!(d > 0.0f)) continue;  // a wall cell centred on p counts as free
      const f32 ux = dx / d;
      const f32 uy = dy / d;
      // Selects the cell face that looks towards p; facing is the cosine between that face's
      // normal and the direction to p.
      f32 facing = 0.0f;  // dot(u, n) with the face normal n
      if (uy < -kHalfDiagonal) facing = -uy;
      else if (uy >= kHalfDiagonal) facing = uy;
      else if (ux <= 0.0f) facing = -ux;
      else facing = ux;
      // The distance from the cell's centre at which the circle just clears the cell; the second
      // term limits it towards the corners. With cells of 2, r 0.5 and p straight beside the cell
      // at d 1.2, facing is 1, reach 1.5 and the push 0.3.
      const f32 reach = std::min((half + r) / std::max(facing, kHalfDiagonal), s * kHalfDiagonal + r);
      // Limiting d to reach makes the push zero for a cell already cleared, so p is never pulled
      // towards a wall.
      const f32 amount = reach - std::min(d, reach);
      const Push push = {ux * amount, uy * amount};
      if (gathered.Zero()) {
        gathered = push;
      } else if (push.x * gathered.x + push.y * gathered.y < 0.0f) {
        // A negative dot product means the pushes work against each other, and adding them could
        // cancel the clearance from both walls. The pushes are passed by value, so gathered can
        // serve as input and output.
        if (!CombineOpposing(gathered.x, gathered.y, push.x, push.y, r, gathered.x, gathered.y)) return none;
      } else if (!push.Zero()) {
        gathered = {CombineAxis(gathered.x, push.x), CombineAxis(gathered.y, push.y)};
      }
    }
  }
  const mth::Vector3 candidate = {p.x + gathered.x, p.y + gathered.y, p.z};
  s32 wx = 0, wy = 0;
  PositionToWindow(candidate, wx, wy);
  return IsPassable(r, wx, wy) ? candidate : none;
}

// --- The next step and the hemmed-in test -----------------------------------------------------

bool GridModifier::FindFreeCell(const mth::Vector3& candidate, mth::Vector3& out) const {
  // The first free neighbour in this order wins, starting at lower x; it need not be the one
  // nearest to the candidate.
  static constexpr s32 kAround[8][2] = {{-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}};
  s32 wx = 0, wy = 0;
  if (!PositionToWindow(candidate, wx, wy)) return false;
  if (WindowCell(wx, wy) & kOccupied) {
    bool found = false;
    for (const auto& a : kAround) {
      const s32 nx = wx + a[0];
      const s32 ny = wy + a[1];
      // The window test must come first, since it guards the cell read after it.
      if (!InWindow(nx, ny) || (WindowCell(nx, ny) & kOccupied)) continue;
      wx = nx;
      wy = ny;
      found = true;
      break;
    }
    if (!found) return false;
  }
  const mth::Vector3 c = CellCentre(wx, wy);
  out = {c.x, c.y, candidate.z};
  return true;
}

// Steps from the object towards target and snaps to the centre of a free cell on the target's
// grid. From x 0 to a target at x 10 with distance 3, the candidate is x 3; a distance beyond the
// target stops at the target.
mth::Vector3 GridModifier::ComputeDest(GameObject* object, f32 distance, const mth::Vector3& target) {
  const mth::Vector3 none = {0.0f, 0.0f, 0.0f};
  const GridModifier* grid = FindBestGrid(target);
  if (!grid || !object) return none;
  mth::Vector3 at = none;
  OBJ_PosGet(object, &at);
  const f32 vx = target.x - at.x, vy = target.y - at.y, vz = target.z - at.z;
  const f32 length = std::sqrt(vx * vx + vy * vy + vz * vz);
  // An object already at the target has no direction to step in and gets the zero vector.
  if (!(length > 0.0f)) return none;
  f32 step = std::min(distance, length);
  // A distance of 0 counts as a step of 1.
  if (step == 0.0f) step = 1.0f;
  const f32 scale = step / length;
  const mth::Vector3 candidate = {at.x + vx * scale, at.y + vy * scale, at.z + vz * scale};
  mth::Vector3 result = none;
  return grid->FindFreeCell(candidate, result) ? result : none;
}

// Answers 1 when both sides of the object are closed, where a side is closed if the cell beside it
// or the one diagonally ahead is occupied. Sides are taken across the main axis of the sight
// direction.
s32 GridModifier::IsSurrounded(GameObject* object) {
  if (!object) return 0;
  mth::Vector3 p = {0.0f, 0.0f, 0.0f};
  OBJ_PosGet(object, &p);
  const GridModifier* grid = FindBestGrid(p);
  if (!grid) return 0;
  EnsureDefaultFilters();
  mth::Vector3 d = {0.0f, 0.0f, 0.0f};
  OBJ_SightGet(object, &d);
  const f32 s = grid->cellSize;
  auto bit = [&](f32 x, f32 y) { return Occupied(x, y, p.z); };
  if (std::fabs(d.y) > std::fabs(d.x)) {
    s32 left = bit(p.x - s, p.y);
    s32 right = bit(p.x + s, p.y);
    if (left && right) return 1;
    const f32 ahead = d.y > 0.0f ? p.y + s : p.y - s;
    // The sum is only tested for being non-zero. With the left cell occupied, the right one free
    // and the right diagonal occupied, the answer is 1.
    left += bit(p.x - s, ahead);
    if (left && right) return 1;
    right += bit(p.x + s, ahead);
    return left && right ? 1 : 0;
  }
  s32 up = bit(p.x, p.y + s);
  s32 down = bit(p.x, p.y - s);
  if (up && down) return 1;
  // In this branch x is at least as large as y, so a zero x means no sight direction at all and no
  // cells ahead to test.
  if (d.x == 0.0f) return 0;
  const f32 ahead = d.x > 0.0f ? p.x + s : p.x - s;
  up += bit(ahead, p.y + s);
  if (up && down) return 1;
  down += bit(ahead, p.y - s);
  return up && down ? 1 : 0;
}

void GridModifier::CenterAllWindows(const mth::Vector3& position) {
  WorldManager& manager = WorldManager::Get();
  for (u32 w = 0; w < manager.worlds.Count(); ++w) {
    const auto* world = static_cast<const World*>(manager.worlds[w]);
    if (!world) continue;
    // Each search resumes from the index found last, with -1 to begin, so a world with several
    // grids has all of them centred.
    for (s32 at = world->FindModifierIndex(kType, -1); at >= 0; at = world->FindModifierIndex(kType, at)) {
      auto* grid = dynamic_cast<GridModifier*>(world->WorldModifierAt(u32(at)));
      if (!grid) continue;
      s32 x = 0, y = 0;
      // The answer is ignored on purpose of reach: a grid that does not contain the position is
      // still centred, on the cell WorldToCell yields for it.
      grid->WorldToCell(position, x, y);
      grid->CenterWindow(x, y);
    }
  }
}
