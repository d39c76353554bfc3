// The capacity filters, the radius test and the route search over a grid's window cells.
#include <algorithm>
#include <cmath>

#include "engine/types/grid/gridmodifier.h"
#include "engine/world/scriptlibs/scriptlibobj.h"

namespace {

struct OpenEntry {
  u32 index;
  s32 x;
  s32 y;
};

// Shared by every grid: a search is never entered again while it runs.
u8 g_Filters[GridModifier::kMaxFilters];
u32 g_FilterCount = 0;
OpenEntry g_Open[GridModifier::kOpenCapacity];
// Remembers which cells a search closed, so that it can reset just their records at the end.
u32 g_Closed[GridModifier::kClosedCapacity];

// The four straight moves come first and the diagonals last: the search takes index 4 and up as
// diagonal. The order also decides which free neighbour replaces a blocked goal.
constexpr s32 kMoves[8][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}, {-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
constexpr u32 kMaxConnections = 10;
constexpr u32 kMaxPairs = 10;
// Compared with a squared distance, so two connection cells pair up when their centres are less
// than 3 units apart.
constexpr f32 kPairReach = 9.0f;

// Zero can match no filter, as both tests in IsBlocked need non-zero bits in the value, so the
// filter loop is skipped for it.
bool FreeValue(u8 v) { return v == 0 || !GridModifier::IsBlocked(v); }

// The cell reach of a radius, clamped to limit so that a huge radius stays a bounded loop.
s32 ReachOf(f32 radius, f32 cellSize, s32 limit) {
  const f32 k = radius - cellSize * 0.5f;
  // Written as a negated comparison so that a radius that is not a number also gives limit. It
  // comes before the cast, which is undefined for values out of range.
  if (!(k < f32(limit))) return limit;
  return std::max(0, s32(k)) + 1;
}

mth::Vector3 Unit(f32 x, f32 y) {
  const f32 l = std::sqrt(x * x + y * y);
  return l > 0.0f ? mth::Vector3{x / l, y / l, 0.0f} : mth::Vector3{0.0f, 0.0f, 0.0f};
}

f32 Dot3(const mth::Vector3& a, const mth::Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace

// A full table or a filter already present leaves the table as it is. Without duplicates,
// RemoveCapacityFilter can stop at its first match.
void GridModifier::AddCapacityFilter(u8 filter) {
  if (g_FilterCount >= kMaxFilters) return;
  for (u32 i = 0; i < g_FilterCount; ++i)
    if (g_Filters[i] == filter) return;
  g_Filters[g_FilterCount++] = filter;
}

void GridModifier::RemoveCapacityFilter(u8 filter) {
  for (u32 i = 0; i < g_FilterCount; ++i) {
    if (g_Filters[i] != filter) continue;
    for (u32 k = i + 1; k < g_FilterCount; ++k) g_Filters[k - 1] = g_Filters[k];
    --g_FilterCount;
    return;
  }
}

void GridModifier::ResetCapacityFilters() { g_FilterCount = 0; }

void GridModifier::EnsureDefaultFilters() {
  // Any filter at all keeps the defaults out, so a table emptied by removals is filled again at
  // the next route request.
  if (g_FilterCount) return;
  g_Filters[0] = 0x20;
  g_Filters[1] = 0x07;
  g_Filters[2] = 0x04;
  g_FilterCount = 3;
}

u32 GridModifier::CapacityFilterCount() { return g_FilterCount; }
u8 GridModifier::CapacityFilter(u32 i) { return i < g_FilterCount ? g_Filters[i] : 0; }

bool GridModifier::IsBlocked(u8 value) {
  for (u32 i = 0; i < g_FilterCount; ++i) {
    const u8 f = g_Filters[i];
    // Any class bit in the filter blocks any class bit in the value, so 0x20 also stops 0x10.
    // Kinds must be equal: 0x07 blocks 0x87 but not 0x04.
    if ((f & kClassBits) && (value & kClassBits)) return true;
    if ((f & kKindBits) && (f & kKindBits) == (value & kKindBits)) return true;
  }
  return false;
}

bool GridModifier::IsPassable(f32 radius, s32 x, s32 y) const {
  if (radius <= cellSize * 0.5f) return FreeValue(WindowCell(x, y));
  const s32 width = s32(WindowWidth());
  const s32 height = s32(WindowHeight());
  const s32 k = ReachOf(radius, cellSize, std::max(width, height));
  // Only cells inside the window take part: the loops are clamped to it.
  for (s32 cy = std::max(y - k, 0); cy <= std::min(y + k, height - 1); ++cy) {
    for (s32 cx = std::max(x - k, 0); cx <= std::min(x + k, width - 1); ++cx) {
      const f32 dx = f32(cx - x);
      const f32 dy = f32(cy - y);
      // Half a cell's diagonal is taken off the centre distance, so a cell counts as soon as its
      // corner could touch the circle. With cell size 1 and radius 0.6, a straight neighbour gives
      // 1 - 0.707 = 0.293 and is tested; a diagonal one gives 0.707 and is skipped.
      if (std::sqrt(dx * dx + dy * dy) * cellSize - cellSize * kHalfDiagonal > radius) continue;
      if (!FreeValue(WindowCell(cx, cy))) return false;
    }
  }
  return true;
}

u32 GridModifier::StepCost(const GridModifier* grid, u8 from, u8 to) {
  if (!grid) return 10;
  return IsBlocked(from) || IsBlocked(to) ? 3 : 2;
}

s32 GridModifier::SearchIn(GameObject* object, const mth::Vector3& startPos, const mth::Vector3& goalPos,
                           mth::Vector3* out, u32 noTurn, f32 maxDistance, s32 maxOffset, s32 capacity, f32 radius) {
  s32 sx = 0, sy = 0;
  if (!WorldToCell(startPos, sx, sy) || !CellToWindow(sx, sy, sx, sy)) return 0;
  mth::Vector3 sight = {0.0f, 0.0f, 0.0f};
  if (object) OBJ_SightGet(object, &sight);

  mth::Vector3 goal = goalPos;
  const f32 gdx = goal.x - startPos.x, gdy = goal.y - startPos.y, gdz = goal.z - startPos.z;
  const f32 distance = std::sqrt(gdx * gdx + gdy * gdy + gdz * gdz);
  // A goal too far away is pulled back along the straight line: at distance 25 with a maximum of
  // 10 it moves to 0.4 of the way, and the route ends there.
  if (distance > maxDistance && distance > 0.0f) {
    const f32 scale = maxDistance / distance;
    goal = {startPos.x + gdx * scale, startPos.y + gdy * scale, startPos.z + gdz * scale};
  }
  s32 gx = 0, gy = 0;
  if (WorldToCell(goal, gx, gy)) CellToWindow(gx, gy, gx, gy);

  if (gx == sx && gy == sy) {
    if (capacity < 1 || !out) return 0;
    out[0] = CellCentre(sx, sy);
    return 1;
  }

  const f32 half = cellSize * 0.5f;
  const bool small = radius < half;
  const bool usable = small ? FreeValue(WindowCell(gx, gy)) : IsPassable(radius, gx, gy);
  if (!usable) {
    if (small) {
      bool found = false;
      for (const auto& m : kMoves) {
        if (FreeValue(WindowCell(gx + m[0], gy + m[1]))) {
          gx += m[0];
          gy += m[1];
          found = true;
          break;
        }
      }
      if (!found) return 0;
    } else {
      const s32 limit = s32(std::max(WindowWidth(), WindowHeight()));
      const s64 r = ReachOf(radius, cellSize, limit);
      // Replacement goals are sought on four segments, k cells from the goal and r cells to each
      // side of its axes. With r = 1 they lie 3 cells away and are 3 cells long. Each segment
      // offers at most one cell, and distances are measured from the start.
      const s64 k = 2 * r + 1;
      auto dist2 = [&](s64 x, s64 y) { return (x - sx) * (x - sx) + (y - sy) * (y - sy); };
      s64 best = dist2(gx, gy);
      bool have = false;
      s64 cx = 0, cy = 0;
      // Four segments: left column, right column, top row, bottom row.
      const s64 fixed[4] = {gx - k, gx + k, gy + k, gy - k};
      for (u32 seg = 0; seg < 4; ++seg) {
        const bool column = seg < 2;
        const s64 centre = column ? gy : gx;
        const s64 side = column ? WindowHeight() : WindowWidth();
        const s64 from = std::max<s64>(centre - r, 0);
        const s64 to = std::min<s64>(centre + r, side - 1);
        for (s64 t = from; t <= to; ++t) {
          const s64 x = column ? fixed[seg] : t;
          const s64 y = column ? t : fixed[seg];
          // The 64-bit coordinates are clamped before the cast; -1 and limit both lie outside the
          // window, so a cell outside stays outside.
          if (!InWindow(s32(std::clamp<s64>(x, -1, limit)), s32(std::clamp<s64>(y, -1, limit)))) continue;
          if (!IsPassable(radius, s32(x), s32(y))) continue;
          const s64 d = dist2(x, y);
          if (seg == 0) {
            have = true;
            cx = x;
            cy = y;
            best = std::min(best, d);
            break;
          }
          if (d < best || !have) {
            have = true;
            cx = x;
            cy = y;
            break;
          }
        }
      }
      if (have) {
        gx = s32(cx);
        gy = s32(cy);
      }
      // Without a replacement the goal is still the blocked cell, and this test ends the search.
      if (!IsPassable(radius, gx, gy)) return 0;
    }
  }
  if (gx == sx && gy == sy) return 0;

  const s32 width = s32(WindowWidth());
  const s32 height = s32(WindowHeight());
  const bool turns = (noTurn & 0xFF) == 0;
  const mth::Vector3 towardGoal = Unit(f32(gx - sx), f32(gy - sy));
  u32 openCount = 0;
  u32 closedCount = 0;
  const u32 startIndex = u32(sy) * u32(width) + u32(sx);
  // The parent of -1 marks the start and ends the walk back along the route.
  records[startIndex] = {0.0f, -1, -1, GridSearchRecord::kOpen};
  g_Open[openCount++] = {startIndex, sx, sy};
  bool found = false;
  bool failed = false;
  while (openCount && !found && !failed) {
    u32 pick = 0;
    for (u32 e = 1; e < openCount; ++e)
      if (records[g_Open[e].index].cost < records[g_Open[pick].index].cost) pick = e;
    const OpenEntry current = g_Open[pick];
    // The last entry fills the gap. The list needs no order, because each round scans it all for
    // the lowest cost.
    g_Open[pick] = g_Open[--openCount];
    if (closedCount >= kClosedCapacity) {
      failed = true;
      g_Open[openCount++] = current;  // still to be reset below
      break;
    }
    GridSearchRecord& rec = records[current.index];
    rec.state = GridSearchRecord::kClosed;
    g_Closed[closedCount++] = current.index;
    // The neighbours are still visited in this round, but a closed record no longer changes, so
    // the goal keeps its parent.
    if (current.x == gx && current.y == gy) found = true;
    const u8 here = cells[current.index];
    for (u32 m = 0; m < 8 && !failed; ++m) {
      const s32 nx = current.x + kMoves[m][0];
      const s32 ny = current.y + kMoves[m][1];
      if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
      if (std::abs(nx - sx) > maxOffset || std::abs(ny - sy) > maxOffset) continue;
      // A diagonal step needs both straight cells beside it free, so the route does not cut across
      // a blocked corner.
      if (m >= 4 && (!FreeValue(WindowCell(current.x + kMoves[m][0], current.y)) ||
                     !FreeValue(WindowCell(current.x, current.y + kMoves[m][1]))))
        continue;
      const u32 index = u32(ny) * u32(width) + u32(nx);
      const u8 value = cells[index];
      if (IsBlocked(value) || !IsPassable(radius, nx, ny)) continue;
      GridSearchRecord& next = records[index];
      if (next.state == GridSearchRecord::kClosed) continue;
      // The distance left is added at every step and stays in the cost of later cells. Towards a
      // goal three cells to the right, without turn costs, the cells cost 0 + 2 + 2 = 4, then 4 +
      // 2 + 1 = 7, then 7 + 2 + 0 = 9. Only a blocked start cell makes a step cost 3 here, since
      // blocked neighbours were skipped above.
      f32 cost = rec.cost + f32(StepCost(this, here, value)) + f32(std::abs(gx - nx) + std::abs(gy - ny));
      if (turns && !(nx == sx && ny == sy)) {
        const mth::Vector3 v = Unit(f32(nx - sx), f32(ny - sy));
        // v points from the start to the cell, not along the last step. A cell straight towards
        // the goal adds 0, one at a right angle 30 and one directly behind 60. The object's sight
        // adds a smaller share in the same way.
        cost += std::fabs(1.0f - Dot3(towardGoal, v)) * 30.0f;
        if (object) cost += std::fabs(1.0f - Dot3(sight, v)) * 20.0f;
      }
      if (next.state == GridSearchRecord::kOpen) {
        if (cost < next.cost) {
          next.cost = cost;
          next.parentX = s16(current.x);
          next.parentY = s16(current.y);
        }
        continue;
      }
      if (openCount >= kOpenCapacity) {
        failed = true;
        break;
      }
      next = {cost, s16(current.x), s16(current.y), GridSearchRecord::kOpen};
      g_Open[openCount++] = {index, nx, ny};
    }
  }
  // The closed and open lists together hold every record touched, so resetting their states
  // readies the array for the next search without clearing the whole window. Old costs and parents
  // may stay, as they are written again when a cell is opened.
  for (u32 e = 0; e < closedCount; ++e) records[g_Closed[e]].state = GridSearchRecord::kUnvisited;
  for (u32 e = 0; e < openCount; ++e) records[g_Open[e].index].state = GridSearchRecord::kUnvisited;
  if (!found || failed) return 0;

  // The route from the goal back to the start; the cells nearest the start are kept.
  const u32 limit = u32(width) * u32(height);
  u32 count = 0;
  for (s32 x = gx, y = gy; x != -1 && count <= limit; ++count) {
    const GridSearchRecord& r = records[u32(y) * u32(width) + u32(x)];
    x = r.parentX;
    y = r.parentY;
  }
  const u32 room = capacity > 0 ? u32(capacity) : 0;
  // The walk starts at the goal, so the first cells are the ones dropped: a route of 12 cells with
  // room for 8 skips the 4 nearest the goal.
  const u32 skip = count > room ? count - room : 0;
  u32 written = 0;
  u32 step = 0;
  for (s32 x = gx, y = gy; x != -1 && step < count; ++step) {
    if (step >= skip && out) out[written++] = CellCentre(x, y);
    const GridSearchRecord& r = records[u32(y) * u32(width) + u32(x)];
    x = r.parentX;
    y = r.parentY;
  }
  return s32(written);
}

s32 GridModifier::CrossingSearch(GameObject* object, GridModifier* a, GridModifier* b, const mth::Vector3& start,
                                 const mth::Vector3& goal, mth::Vector3* out, u32 noTurn, f32 maxDistance,
                                 s32 maxOffset, s32 capacity, f32 radius) {
  // The lower grid is left by cells of kind 2 and the higher one by cells of kind 4; at equal
  // heights a uses kind 4.
  const u8 kindA = b->origin.z > a->origin.z ? 2 : 4;
  const u8 kindB = kindA == 2 ? 4 : 2;
  struct Cell {
    s32 x, y;
  };
  auto collect = [](const GridModifier* g, u8 kind, Cell* list) {
    u32 n = 0;
    for (s32 y = 0; y < s32(g->WindowHeight()) && n < kMaxConnections; ++y)
      for (s32 x = 0; x < s32(g->WindowWidth()) && n < kMaxConnections; ++x) {
        const u8 v = g->WindowCell(x, y);
        if ((v & kStatic) && (v & kKindBits) == kind) list[n++] = {x, y};
      }
    return n;
  };
  Cell listA[kMaxConnections], listB[kMaxConnections];
  const u32 countA = collect(a, kindA, listA);
  const u32 countB = collect(b, kindB, listB);
  Cell pairs[kMaxPairs][2];
  u32 pairCount = 0;
  for (u32 i = 0; i < countA && pairCount < kMaxPairs; ++i)
    for (u32 k = 0; k < countB && pairCount < kMaxPairs; ++k) {
      const mth::Vector3 ca = a->CellCentre(listA[i].x, listA[i].y);
      const mth::Vector3 cb = b->CellCentre(listB[k].x, listB[k].y);
      const f32 dx = ca.x - cb.x, dy = ca.y - cb.y;
      if (dx * dx + dy * dy < kPairReach) {
        pairs[pairCount][0] = listA[i];
        pairs[pairCount][1] = listB[k];
        ++pairCount;
      }
    }
  auto sameCell = [](const GridModifier* g, const mth::Vector3& p, const mth::Vector3& q) {
    s32 px = 0, py = 0, qx = 0, qy = 0;
    g->WorldToCell(p, px, py);
    g->WorldToCell(q, qx, qy);
    return px == qx && py == qy;
  };
  auto run = [&](u32 p, s32& e, s32& r) {
    const mth::Vector3 ca = a->CellCentre(pairs[p][0].x, pairs[p][0].y);
    const mth::Vector3 cb = b->CellCentre(pairs[p][1].x, pairs[p][1].y);
    // The part in b comes first because points are stored goal first; the part in a follows
    // directly behind it. Each point already written takes one off the distance, offset and
    // capacity left: with capacity 40 and e = 12, a has room for 28.
    e = b->SearchIn(object, cb, goal, out, noTurn, maxDistance, maxOffset, capacity, radius);
    // A count of 0 need not mean failure: SearchIn also gives 0 for two ends in one cell when no
    // capacity is left. Comparing the cells tells the cases apart.
    if (e == 0 && !sameCell(b, cb, goal)) return false;
    r = a->SearchIn(object, start, ca, out + e, noTurn, maxDistance - f32(e), maxOffset - e, capacity - e, radius);
    return !(r == 0 && !sameCell(a, start, ca));
  };
  s32 chosen = -1;
  s32 bestTotal = 0;
  s32 lastRun = -1;  // the last pair whose searches both ran and kept it
  for (u32 p = 0; p < pairCount; ++p) {
    s32 e = 0, r = 0;
    const bool kept = run(p, e, r);
    // A failed pair may have overwritten out as well, so -2 matches no choice and forces the
    // chosen pair to run again below.
    lastRun = kept ? s32(p) : -2;
    if (!kept) continue;
    if (chosen < 0 || e + r <= bestTotal) {
      chosen = s32(p);
      bestTotal = e + r;
    }
  }
  if (chosen < 0) return -1;
  if (lastRun != chosen) {
    s32 e = 0, r = 0;
    run(u32(chosen), e, r);
    bestTotal = e + r;
  }
  return bestTotal;
}

s32 GridModifier::ShortWay(GameObject* object, GridModifier* a, GridModifier* b, const mth::Vector3& start,
                           const mth::Vector3& goal, mth::Vector3* out, u32 noTurn, f32 /*threshold*/,
                           f32 maxDistance, s32 maxOffset, s32 capacity, f32 radius, u32 flags) {
  if (!a || !b || !out) return 0;
  s32 sx = 0, sy = 0;
  if (!a->WorldToCell(start, sx, sy) || !a->CellToWindow(sx, sy, sx, sy)) return 0;
  EnsureDefaultFilters();
  // Filter 0x04 closes the kind 4 cells, which CrossingSearch uses as connections, so flags 4
  // opens them. The table is shared, and the change outlasts this call.
  if (flags == 0) AddCapacityFilter(0x04);
  else if (flags == 4) RemoveCapacityFilter(0x04);
  auto search = [&](GridModifier* g) {
    return g->SearchIn(object, start, goal, out, noTurn, maxDistance, maxOffset, capacity, radius);
  };
  if (a == b) return search(a);
  if (!(flags & 4)) {
    if (std::fabs(a->origin.z - b->origin.z) <= kSameLevel) {
      // The start is already known to lie in a, so a alone can hold the whole route when it
      // contains the goal too.
      if (a->Contains(goal)) return search(a);
      if (b->Contains(start)) return search(b);
    }
    return search(a);
  }
  const s32 crossed = CrossingSearch(object, a, b, start, goal, out, noTurn, maxDistance, maxOffset, capacity, radius);
  if (crossed != -1) return crossed;
  // Both searches write to out, so b's points replace a's. When a is at least as long, it has to
  // be searched again to restore them.
  const s32 inA = search(a);
  const s32 inB = search(b);
  if (inB > inA) return inB;
  return search(a);
}

u32 GridModifier::CountBlockedPrefix(const mth::Vector3* points, u32 count) {
  if (!points || !count) return 0;
  GridModifier* grid = FindBestGrid(points[0]);
  if (!grid || !FindBestGrid(points[count - 1])) return 0;
  static constexpr s32 kRing[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
  // Scanning from the end finds the highest unclear point first: if that is index 6 of 10, the
  // result is 7 and points 7 to 9 are clear. Every point is looked up on the first point's grid,
  // and a neighbour outside the window counts as not clear.
  for (u32 i = count; i-- > 0;) {
    s32 x = 0, y = 0;
    bool cleared = grid->WorldToCell(points[i], x, y);
    cleared = cleared && grid->CellToWindow(x, y, x, y);
    for (u32 n = 0; n < 8 && cleared; ++n) {
      const s32 cx = x + kRing[n][0], cy = y + kRing[n][1];
      cleared = grid->InWindow(cx, cy) && FreeValue(grid->WindowCell(cx, cy));
    }
    if (!cleared) return i + 1;
  }
  return 0;
}
