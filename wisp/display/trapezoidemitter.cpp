/*
 * Turns the trapezoids of a tessellated mesh into triangles, with an optional coloured fringe, and
 * loads them into host vertex sets. Paths enter as edges through the edge-set builders and the
 * tessellator makes strips of them. The strip walk hands each trapezoid to the emitter: Begin,
 * then Emit until it returns 0, and EmitBottomCap once at the end. The emitter keeps its failure
 * and first-row marks across trapezoids until Reset. Vertices gather in scratch memory, which is
 * uploaded when it fills. Integer roots, scale levels, a cursor list, a sorted point set and a row
 * mask support this work.
 */
#include "wisp/display/trapezoidemitter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "wisp/display/quadsegment.h"
#include "wisp/display/rendercontext.h"
#include "wisp/port/hostrender.h"
#include "wisp/runtime/memory.h"

namespace Wisp {
namespace {

constexpr float kFringe = 2.0f;

bool Coincide(const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; }
float F(s32 v) { return static_cast<float>(v) * kFromFixed; }

struct SqrtTable {
  // The root with 4 fraction bits: entry 2 is 22, or 1.375. The largest entry, for 255, is 255, so
  // a byte is enough.
  u8 values[256];
  SqrtTable() {
    // floor(16·√i) = floor(√(256·i)).
    u32 r = 0;
    for (u32 i = 0; i < 256; ++i) {
      while ((r + 1) * (r + 1) <= 256 * i) ++r;
      values[i] = static_cast<u8>(r);
    }
  }
};
const SqrtTable kSqrt;

}  // namespace

// ---- emitter ----

void TrapezoidEmitter::Reset() {
  // The assignment below puts the fields back to their defaults, so the end is saved across it and
  // may be set before Reset.
  const float* end = m_End;
  *this = TrapezoidEmitter();
  m_End = end;
  m_FirstRow = true;
}

// Seeks both edges to top and loads their first step. False means that an edge has no stepper or
// that its stepper cannot serve these rows. The failure and first-row marks are left alone,
// because they belong to the whole mesh.
bool TrapezoidEmitter::Begin(Edge* left, Edge* right, s32 top, s32 bottom, bool antialias) {
  m_Edge[0] = left;
  m_Edge[1] = right;
  // The slots stay with their edges; m_Left and m_Right say which slot is on the left at the
  // moment and are swapped when the sides cross.
  m_Left = 0;
  m_Right = 1;
  m_Top = top;
  m_Bottom = bottom;
  m_Antialias = antialias;
  for (u32 i = 0; i < 2; ++i) {
    EdgeStepper* s = m_Edge[i] ? m_Edge[i]->stepper : nullptr;
    s32 x, y, offset;
    if (!s || !s->Seek(top, bottom, x, y, offset)) return false;
    m_Current[i] = {static_cast<s32>(s64(x) + offset), top};
    s32 nx, ny, dx, dy;
    m_More[i] = s->NextPoint(bottom, nx, ny, dx, dy);
    // A side without a step gets a next point equal to its current one, so triangles along it have
    // two equal corners and are dropped.
    m_Next[i] = m_More[i] ? Point{nx, ny} : m_Current[i];
    m_Step[i] = m_More[i] ? Point{dx, dy} : Point{0, 1};
    m_Previous[i] = m_Current[i];
  }
  if (m_Current[1].x < m_Current[0].x) std::swap(m_Left, m_Right);
  m_Mode = 1;
  m_Open = true;
  return true;
}

// Tells whether the diagonal from side i's current point to side j's next point can split the
// quad: j's current point and the way i goes on must lie on opposite sides of it. A zero product
// counts as yes. In whole units, a 40 x 40 square with i on the right gives c1 = c2 = 1600; its
// crossing diagonals as sides give 1600 and -1600, so no.
bool TrapezoidEmitter::IsConvexStep(u32 i, u32 j) const {
  const Point& p = m_Current[i];
  // Full differences can take 33 bits and their products would overflow 64; without 12 fraction
  // bits they fit easily.
  const s64 vx = (s64(m_Next[j].x) - p.x) >> 12, vy = (s64(m_Next[j].y) - p.y) >> 12;
  const s64 wx = (s64(m_Current[j].x) - p.x) >> 12, wy = (s64(m_Current[j].y) - p.y) >> 12;
  const s64 dx = s64(m_Step[i].x) >> 12, dy = s64(m_Step[i].y) >> 12;
  const s64 c1 = wy * vx - wx * vy;
  const s64 c2 = dx * vy - dy * vx;
  return !((c1 < 0 && c2 > 0) || (c1 > 0 && c2 < 0));
}

// At the edge's end m_Next is left equal to the new m_Current, and m_Previous holds the start of
// the last segment, which EmitBottomCap needs.
void TrapezoidEmitter::Advance(u32 side) {
  m_Previous[side] = m_Current[side];
  m_Current[side] = m_Next[side];
  s32 nx, ny, dx, dy;
  m_More[side] = m_Edge[side]->stepper->NextPoint(m_Bottom, nx, ny, dx, dy);
  if (m_More[side]) {
    m_Next[side] = {nx, ny};
    m_Step[side] = {dx, dy};
  }
}

// Writes until budget vertices are out, the trapezoid ends or staging is full, and returns the
// count. The budget is tested before a round, and a round can write two triangles with fringes, so
// the count may pass it and callers keep spare room.
u32 TrapezoidEmitter::Emit(float*& out, u32 budget) {
  if (!m_More[0] && !m_More[1]) return 0;
  u32 written = 0;
  while (written < budget && !m_Failed) {
    const u32 L = m_Left, R = m_Right;
    const Point cL = m_Current[L], cR = m_Current[R], nL = m_Next[L], nR = m_Next[R];
    Point x;
    bool both = true;
    const bool forward = m_Mode == 1;
    // Mode 1 first tries the diagonal from the right's current point, mode -1 the one from the
    // left's. The first two points given to EmitTriangle are the outer side, going up on the left
    // and down on the right, which puts the fringe outside.
    if (forward ? IsConvexStep(R, L) : IsConvexStep(L, R)) {
      if (forward) {
        written += EmitTriangle(out, nL, cL, cR);
        written += EmitTriangle(out, cR, nR, nL);
      } else {
        written += EmitTriangle(out, cR, nR, cL);
        written += EmitTriangle(out, nL, cL, nR);
      }
    } else if (forward ? IsConvexStep(L, R) : IsConvexStep(R, L)) {
      if (forward) {
        written += EmitTriangle(out, cR, nR, cL);
        written += EmitTriangle(out, nL, cL, nR);
      } else {
        written += EmitTriangle(out, nL, cL, cR);
        written += EmitTriangle(out, cR, nR, nL);
      }
      // The other diagonal worked, so the next round tries it first.
      m_Mode = static_cast<s8>(-m_Mode);
    } else if (IntersectSegments(cL, nL, cR, nR, x)) {
      // Both triangles meet in the crossing; below it the sides have changed places.
      written += EmitTriangle(out, cL, cR, x);
      written += EmitTriangle(out, nL, nR, x);
      std::swap(m_Left, m_Right);
    } else {
      both = false;
      // No quad can be cut, so one triangle is written and one side moves: the left if its current
      // point is above the right's next point, otherwise the right.
      const bool leftGoes = forward ? cL.y < nR.y : !(nR.y <= cL.y);
      if (leftGoes) {
        written += EmitTriangle(out, nL, cL, cR);
      } else {
        written += EmitTriangle(out, cR, nR, cL);
      }
      u32 side = leftGoes ? L : R;
      // A side at its end cannot move: the other one does, or the trapezoid is done.
      if (!m_More[side]) side = side == L ? R : L;
      if (!m_More[side]) break;
      Advance(side);
    }
    if (both) {
      if (!m_More[0] && !m_More[1]) break;
      for (u32 i = 0; i < 2; ++i) {
        if (m_More[i]) {
          Advance(i);
        } else {
          // A finished side waits for the other. Its previous point becomes its end point, so the
          // cap finds no segment to fringe there.
          m_Previous[i] = m_Current[i];
        }
      }
    }
  }
  return written;
}

// Asked once for a whole group of vertices, so a group is written completely or not at all. A
// refusal lasts until Reset.
bool TrapezoidEmitter::Room(const float* out, u32 vertices) {
  const u32 floats = vertices * (m_Antialias ? 3 : 2);
  // The pointers are compared before subtracting, since a negative difference cast to u64 would
  // look like plenty of room.
  if (m_Failed || !m_End || out > m_End || u64(m_End - out) < floats) {
    m_Failed = true;
    return false;
  }
  return true;
}

void TrapezoidEmitter::Put(float*& out, float x, float y, u32 colour) {
  *out++ = x;
  *out++ = y;
  if (m_Antialias) {
    std::memcpy(out, &colour, sizeof colour);
    ++out;
  }
}

// Side a-b gets the side fringe. Returns 0 if two corners are equal or there is no room, otherwise
// 3 to 15 vertices: in a rectangle the first triangle takes 3 + 6 + 6 and the second 3 + 6.
u32 TrapezoidEmitter::EmitTriangle(float*& out, const Point& a, const Point& b, const Point& c) {
  if (Coincide(a, b) || Coincide(b, c) || Coincide(a, c)) return 0;
  const float ax = F(a.x), ay = F(a.y), bx = F(b.x), by = F(b.y), cx = F(c.x), cy = F(c.y);
  if (!m_Antialias) {
    if (!Room(out, 3)) return 0;
    Put(out, ax, ay, 0);
    Put(out, bx, by, 0);
    Put(out, cx, cy, 0);
    return 3;
  }
  const bool topFringe = m_FirstRow && (b.y == c.y || a.y == c.y);
  float side[4];
  const bool sideFringe = OffsetSegment(ax, ay, bx, by, side);
  const u32 count = 3 + (topFringe ? 6 : 0) + (sideFringe ? 6 : 0);
  if (!Room(out, count)) return 0;
  // The first triangle written uses up the mark, even if it has no level side.
  if (m_FirstRow) {
    m_FirstRow = false;
    if (b.y == c.y) {
      Put(out, bx, by - kFringe, kOuterColor);
      Put(out, cx, cy - kFringe, kOuterColor);
      Put(out, cx, cy, kEdgeColor);
      Put(out, bx, by - kFringe, kOuterColor);
      Put(out, cx, cy, kEdgeColor);
      Put(out, bx, by, kEdgeColor);
    } else if (a.y == c.y) {
      Put(out, ax, ay - kFringe, kOuterColor);
      Put(out, cx, cy, kEdgeColor);
      Put(out, cx, cy - kFringe, kOuterColor);
      Put(out, ax, ay - kFringe, kOuterColor);
      Put(out, ax, ay, kEdgeColor);
      Put(out, cx, cy, kEdgeColor);
    }
  }
  Put(out, ax, ay, kInsideColor);
  Put(out, bx, by, kInsideColor);
  Put(out, cx, cy, kInsideColor);
  if (sideFringe) {
    Put(out, side[0], side[1], kOuterColor);
    Put(out, bx, by, kEdgeColor);
    Put(out, ax, ay, kEdgeColor);
    Put(out, side[0], side[1], kOuterColor);
    Put(out, side[2], side[3], kOuterColor);
    Put(out, bx, by, kEdgeColor);
  }
  return count;
}

// Closes the mesh under its last trapezoid. Nothing is written without antialiasing, before a
// Begin or while a side still has steps.
u32 TrapezoidEmitter::EmitBottomCap(float*& out) {
  m_Open = false;
  if (m_More[0] || m_More[1] || !m_Antialias || !m_Edge[0]) return 0;
  const Point p = m_Next[m_Left], q = m_Next[m_Right];
  const float px = F(p.x), py = F(p.y), qx = F(q.x), qy = F(q.y);
  if (p.x != q.x) {
    if (!Room(out, 6)) return 0;
    Put(out, px, py, kEdgeColor);
    Put(out, qx, qy, kEdgeColor);
    Put(out, qx, qy + kFringe, kOuterColor);
    Put(out, px, py, kEdgeColor);
    Put(out, qx, qy + kFringe, kOuterColor);
    Put(out, px, py + kFringe, kOuterColor);
    return 6;
  }
  if (!Coincide(p, q)) return 0;
  // The two sides end in one point: a fringe along each last side segment. A side whose
  // previous point is the end point has no segment to offset and gets none.
  const Point p0 = m_Previous[m_Left], p1 = m_Previous[m_Right];
  float left[4], right[4];
  // The left segment is taken upwards from its end and the right one downwards to its end, so both
  // offsets point away from the shape.
  const bool hasLeft = OffsetSegment(px, py, F(p0.x), F(p0.y), left);
  const bool hasRight = OffsetSegment(F(p1.x), F(p1.y), px, py, right);
  const u32 count = (hasLeft ? 6 : 0) + (hasRight ? 6 : 0);
  if (!count || !Room(out, count)) return 0;
  if (hasLeft) {
    Put(out, F(p0.x), F(p0.y), kEdgeColor);
    Put(out, px, py, kEdgeColor);
    Put(out, left[2], left[3], kOuterColor);
    Put(out, left[2], left[3], kOuterColor);
    Put(out, px, py, kEdgeColor);
    Put(out, left[0], left[1], kOuterColor);
  }
  if (hasRight) {
    Put(out, px, py, kEdgeColor);
    Put(out, F(p1.x), F(p1.y), kEdgeColor);
    Put(out, right[0], right[1], kOuterColor);
    Put(out, px, py, kEdgeColor);
    Put(out, right[0], right[1], kOuterColor);
    Put(out, right[2], right[3], kOuterColor);
  }
  return count;
}

// Shifts the segment by kFringe at right angles, along (dy, -dx): (0, 0) to (0, 10) becomes (2, 0)
// to (2, 10). Swapping the ends gives the other side.
bool OffsetSegment(float px, float py, float qx, float qy, float out[4]) {
  const float dx = qx - px, dy = qy - py;
  const float length = std::sqrt(dx * dx + dy * dy);
  if (!(length > 0.0f)) return false;
  const float ox = dy * kFringe / length, oy = -dx * kFringe / length;
  out[0] = px + ox;
  out[1] = py + oy;
  out[2] = qx + ox;
  out[3] = qy + oy;
  return true;
}

// Solves a + s*u = c + t*v by cross products, with s and t still scaled by den. For (0, 0)-(40,
// 40) and (40, 0)-(0, 40), den is 51200 and s and t are 25600: one half, so the crossing is (20,
// 20).
bool IntersectSegments(const Point& a, const Point& b, const Point& c, const Point& d, Point& out) {
  // Leaves 10 fraction bits, so the crossing falls on multiples of 1/1024.
  const s64 ax = a.x >> 6, ay = a.y >> 6;
  const s64 ux = (b.x >> 6) - ax, uy = (b.y >> 6) - ay;
  const s64 vx = (d.x >> 6) - (c.x >> 6), vy = (d.y >> 6) - (c.y >> 6);
  const s64 wx = ax - (c.x >> 6), wy = ay - (c.y >> 6);
  auto mul = [](s64 p, s64 q) { return (p * q + 32768) >> 16; };
  const s64 den = mul(vy, ux) - mul(vx, uy);
  const s64 s = mul(vx, wy) - mul(vy, wx);
  const s64 t = mul(ux, wy) - mul(uy, wx);
  if (den == 0) return false;
  // Tests that s/den and t/den lie in 0..1 without dividing; a negative den turns the comparisons
  // round. Touching at an end counts as crossing.
  if (den > 0 ? (s < 0 || s > den || t < 0 || t > den) : (s > 0 || s < den || t > 0 || t < den)) return false;
  const s64 ratio = (s * 65536) / den;
  out.x = static_cast<s32>((ax + ((ux * ratio + 32768) >> 16)) * 64);
  out.y = static_cast<s32>((ay + ((uy * ratio + 32768) >> 16)) * 64);
  return true;
}

// ---- edge sets ----

void BuildScaledEdges(EdgeBuilder& builder, s32 scale, const PathSet& set) {
  builder.kind = (set.flags & PathSet::kNonZero) ? 2 : 1;
  // Rounds to the nearest unit, and the clamp keeps a large result from wrapping when it is cut to
  // 32 bits.
  auto scaled = [scale](s32 v) {
    return static_cast<s32>(std::clamp<s64>((s64(v) * scale + 32768) >> 16, -0x7FFFFFFF, 0x7FFFFFFF));
  };
  for (u16 i = 0; i < set.count; ++i) {
    const s32* p = set.paths[i];
    if (!p || p[0] < 1) continue;
    s32 x = scaled(p[1]), y = scaled(p[2]);
    for (s32 k = 1; k < p[0]; ++k) {
      // p[0] counts the points; the start is in p[1] and p[2], and four numbers follow for each
      // segment, control then end. Segment 2 begins at p[7].
      const s32* q = p + 3 + 4 * (k - 1);
      const s32 cx = scaled(q[0]), cy = scaled(q[1]), ex = scaled(q[2]), ey = scaled(q[3]);
      // Compared before scaling, so a curve whose control merely rounds onto its end is still
      // added as a curve.
      if (q[0] == q[2] && q[1] == q[3]) {
        builder.AddLine(x, y, ex, ey);
      } else {
        builder.AddCurve({x, y, cx, cy, ex, ey, false});
      }
      x = ex, y = ey;
    }
  }
}

void BuildMatrixStrokeEdges(EdgeBuilder& builder, const Matrix& matrix, const PathSet& set, s32 lineWidth,
                            u16 style) {
  const s32 width = std::max<s32>(1, Matrix::TransformLength(matrix, lineWidth));
  auto place = [&matrix](s32 x, s32 y) {
    Point out;
    Matrix::TransformPoint(matrix, {x, y}, out);
    return out;
  };
  for (u16 i = 0; i < set.count; ++i) {
    const s32* p = set.paths[i];
    if (!p || p[0] < 1) continue;
    builder.BeginStroke(width, style);
    Point from = place(p[1], p[2]);
    // A path of one point has no segment, so a zero-length one is stroked in its place.
    if (p[0] == 1) builder.StrokeSegment(QuadSegment::FromLine(from, from));
    for (s32 k = 1; k < p[0]; ++k) {
      const s32* q = p + 3 + 4 * (k - 1);
      const Point end = place(q[2], q[3]);
      if (q[0] == q[2] && q[1] == q[3]) {
        builder.StrokeSegment(QuadSegment::FromLine(from, end));
      } else {
        builder.StrokeSegment(QuadSegment::FromPoints(from, place(q[0], q[1]), end));
      }
      from = end;
    }
    builder.EndStroke();
  }
}

// ---- scales ----

u32 IntegerSqrt(u32 v) {
  if (v < 256) return kSqrt.values[v] >> 4;
  u32 shift;  // of the value; the root takes half of it
  // The even shift brings v >> shift into 64 to 255, the finer part of the table.
  if (v < 1024) {
    shift = 2;
  } else if (v < 4096) {
    shift = 4;
  } else if (v < 16384) {
    shift = 6;
  } else if (v < 65536) {
    shift = 8;
  } else {
    shift = 10;
    while (shift < 24 && (v >> shift) >= 256) shift += 2;
  }
  u64 e = (u64(kSqrt.values[v >> shift]) << (shift / 2)) >> 4;
  if (!e) e = 1;
  // A Newton step; values from 2^24 take a second. For 65535 the table gives 255, the step 256,
  // and the exact check brings it back to 255.
  e = (e + v / e + 1) >> 1;
  if (v >= (1u << 24)) e = (e + v / e + 1) >> 1;
  // The estimate lands within one of the root; settle it exactly.
  while (e * e > v) --e;
  while ((e + 1) * (e + 1) <= v) ++e;
  return static_cast<u32>(e);
}

s32 DeterminantRoot(const Matrix& m) {
  s64 d = s64(m.a) * m.d - s64(m.b) * m.c;
  if (d < 0) d = -d;
  if ((d >> 32) == 0 && d != 0xFFFFFFFF) return static_cast<s32>(IntegerSqrt(static_cast<u32>(d)));
  // Past 32 bits, 16 bits are dropped and the root is shifted up by 8 to match: a scale of 2 goes
  // through 2^34, 2^18 and 512 to 131072, which is 2.0 in 16.16.
  const u64 middle = std::min<u64>(u64(d) >> 16, 0xFFFFFFFFu);
  return static_cast<s32>(u64(IntegerSqrt(static_cast<u32>(middle))) << 8);
}

s32 ScaleFromLevel(s32 level, s32 base) {
  if (level >= 0) {
    // From level 32 on, a value above the cap stands in for a shift that could leave 64 bits.
    const s64 scaled = level >= 32 ? (s64(1) << 40) : s64(base) << level;
    return static_cast<s32>(std::min<s64>(scaled, 134217728));
  }
  const s32 shifted = -level >= 31 ? (base < 0 ? -1 : 0) : base >> -level;
  return std::max<s32>(shifted, 32);
}

s32 LevelFromScale(s32 s, s32 base) {
  if (s == base || base <= 0) return 0;
  if (s > base) {
    if (2 * s64(base) >= s) return 0;
    // n ends as the largest shift that keeps base below s: 4 times the base still gives 1, and 4.1
    // times gives 2.
    s32 n = 1;
    while (n < 40 && (s64(base) << (n + 1)) < s) ++n;
    return n;
  }
  s32 k = 0;
  while (k < 31 && (base >> (k + 1)) > s) ++k;
  return -k;
}

// ---- mesh list ----

void MeshList::InsertAfterCursor(MeshListLink* link) {
  link->list = this;
  if (!cursor) {
    link->previous = nullptr;
    link->next = first;
    if (first) {
      first->previous = link;
    } else {
      last = link;
    }
    first = link;
  } else {
    link->previous = cursor;
    link->next = cursor->next;
    if (cursor->next) {
      cursor->next->previous = link;
    } else {
      last = link;
    }
    cursor->next = link;
  }
  // The cursor follows the new link, so links inserted one after another keep their order.
  cursor = link;
}

void MeshList::Unlink(MeshListLink* link) {
  if (link->previous) {
    link->previous->next = link->next;
  } else if (first == link) {
    first = link->next;
  }
  if (link->next) {
    link->next->previous = link->previous;
  } else if (last == link) {
    last = link->previous;
  }
  // Moved while the link still knows its neighbours: to the one before, so that the next insertion
  // fills the gap, or else to the one after.
  if (cursor == link) cursor = link->previous ? link->previous : link->next;
  link->list = nullptr;
  link->previous = link->next = nullptr;
}

// ---- row point set ----

bool RowPointSet::Add(s32 x, s32 y) {
  Row* before = nullptr;  // the row after which the row of y lies
  // Rows are sorted by rising y and linked forwards, so the last row used can start the search
  // just when its y is smaller; otherwise the search begins at the head. Columns work the same way
  // by x.
  Row* r = (m_Cursor && m_Cursor->y < y) ? m_Cursor : nullptr;
  if (r) {
    before = r;
    while (before->next && before->next->y < y) before = before->next;
    r = before->next;
  } else {
    r = m_First;
    if (r && r->y < y) {
      before = r;
      while (before->next && before->next->y < y) before = before->next;
      r = before->next;
    }
  }
  if (!r || r->y != y) {
    auto* row = static_cast<Row*>(MemAlloc(&m_Owner, nullptr, sizeof(Row), 0, 0));
    if (!row) return false;
    *row = {r, nullptr, nullptr, y};
    if (before) {
      before->next = row;
    } else {
      m_First = row;
    }
    r = row;
  }
  m_Cursor = r;
  Column* after = nullptr;
  Column* c = (r->cursor && r->cursor->x < x) ? r->cursor : nullptr;
  if (c) {
    after = c;
  } else if (r->first && r->first->x < x) {
    after = r->first;
  }
  if (after) {
    while (after->next && after->next->x < x) after = after->next;
    c = after->next;
  } else {
    c = r->first;
  }
  if (c && c->x == x) {
    r->cursor = c;
    return true;
  }
  auto* column = static_cast<Column*>(MemAlloc(&m_Owner, nullptr, sizeof(Column), 0, 0));
  // A row added just above stays in the set without columns, and Clear frees it like the others.
  if (!column) return false;
  *column = {c, x};
  if (after) {
    after->next = column;
  } else {
    r->first = column;
  }
  r->cursor = column;
  return true;
}

void RowPointSet::Clear() {
  for (Row* r = m_First; r;) {
    for (Column* c = r->first; c;) {
      Column* next = c->next;
      MemFree(c);
      c = next;
    }
    Row* next = r->next;
    MemFree(r);
    r = next;
  }
  m_First = m_Cursor = nullptr;
}

u32 RowPointSet::NodeCount() const {
  u32 count = 0;
  for (const Row* r = m_First; r; r = r->next) {
    ++count;
    for (const Column* c = r->first; c; c = c->next) ++count;
  }
  return count;
}

bool RowMask::Test(s32 row) const {
  const s64 bit = s64(row) - offset;
  if (!bits || bit < 0 || bit >= s64(rows)) return false;
  return (bits[bit >> 5] >> (bit & 31)) & 1;
}

// ---- mask-layer meshes ----

bool MeshBufferList::MakeBuffer(HeapOwner* owner, const float* staging, u32 count, bool antialias) {
  // Taken before the host is asked, so a refusal here leaves no vertex set behind; the later
  // failures undo what came before them.
  auto* record = static_cast<Buffer*>(MemAlloc(&owner, nullptr, sizeof(Buffer), 0, 0));
  if (!record) return false;
  bool large = false, created = false, heap = false;
  VertexSet* set = HostApi::CreateVertexSet(context->host, count, antialias, large, created, heap);
  flags = static_cast<u8>((flags & ~(kResourceCreated | kHeapTaken)) | (created ? kResourceCreated : 0) |
                          (heap ? kHeapTaken : 0));
  context->TrimMemory(false);
  if (!set) {
    MemFree(record);
    return false;
  }
  if (!HostApi::UploadVertices(context->host, set, staging, count)) {
    HostApi::DestroyVertexSet(context->host, set);
    MemFree(record);
    return false;
  }
  *record = {first, set, count, static_cast<u8>(antialias ? 1 : 0)};
  first = record;
  return true;
}

// The x of an edge at a 16.16 row. It needs the edge's stepper, so it works between Tessellate and
// the tessellator's Reset.
bool EdgeXAtRow(Edge* edge, s32 row, s32& x) {
  EdgeStepper* s = edge ? edge->stepper : nullptr;
  if (!s) return false;
  s32 sx, sy, offset;
  if (s->Seek(row, row + 1, sx, sy, offset)) {
    x = static_cast<s32>(s64(sx) + offset);
    return true;
  }
  // An edge ending at the row: walked from just above it to its end.
  if (row == std::numeric_limits<s32>::min() || !s->Seek(row - 1, row, sx, sy, offset)) return false;
  s32 nx = sx, ny = sy, dx, dy;
  while (ny < row && s->NextPoint(row, nx, ny, dx, dy)) {
  }
  x = nx;
  return ny >= row;
}

bool BuildRowMask(MeshStrip* const* strips, u32 count, ScratchArena& arena, RowMask& mask) {
  mask = RowMask();
  s32 first = std::numeric_limits<s32>::max(), last = std::numeric_limits<s32>::min();
  auto each = [&](auto visit) {
    for (u32 i = 0; i < count; ++i)
      for (const MeshStrip* s = strips[i]; s; s = s->next) {
        visit(s->top >> 16);
        for (const MeshTrapezoid* t = s->first; t; t = t->next) visit(t->bottom >> 16);
      }
  };
  each([&](s32 row) {
    first = std::min(first, row);
    last = std::max(last, row);
  });
  if (first > last) return true;
  const u64 rows = u64(s64(last) - first) + 1;
  // Rounded up, with one word to spare: 31 rows take 2 words.
  const u64 words = (rows + 31) / 32 + 1;
  if (words * 4 > 0x7FFFFFFF) return false;
  auto* bits = static_cast<u32*>(arena.Allocate(static_cast<u32>(words * 4)));
  if (!bits) return false;
  std::memset(bits, 0, static_cast<size_t>(words * 4));
  each([&](s32 row) {
    const u64 bit = u64(s64(row) - first);
    bits[bit >> 5] |= 1u << (bit & 31);
  });
  // Assigned last, so a failed build leaves the mask as it was reset at the start. The bits last
  // as long as the arena's memory.
  mask = RowMask{bits, static_cast<u32>(rows), first};
  return true;
}

// Zero-height triangles (left x, y), (previous point, y), (point, y) along each strip's top
// and bottom rows for every strip corner strictly inside them; 2 floats a vertex, appended
// whenever at most 6 floats of room remain and at the end.
bool MeshBufferList::EmitJunctions(HeapOwner* owner, MeshStrip* strips, float* staging, u32 capacity) {
  RowPointSet points(owner);
  struct Side {
    s32 row;
    Edge* left;
    Edge* right;
  };
  auto sides = [](const MeshStrip* s, Side out[2]) {
    const MeshTrapezoid* last = s->first;
    while (last && last->next) last = last->next;
    if (!last) return false;
    out[0] = {s->top, s->first->left, s->first->right};
    out[1] = {last->bottom, last->left, last->right};
    return true;
  };
  // A corner can lie on a side of an earlier or a later strip, so the whole mesh's corners are
  // gathered before a triangle is written.
  for (const MeshStrip* s = strips; s; s = s->next) {
    Side both[2];
    if (!sides(s, both)) continue;
    for (const Side& side : both)
      for (Edge* e : {side.left, side.right})
        if (s32 x; EdgeXAtRow(e, side.row, x) && !points.Add(x, side.row)) return false;
  }
  float* out = staging;
  bool ok = true;
  for (const MeshStrip* s = strips; s && ok; s = s->next) {
    Side both[2];
    if (!sides(s, both)) continue;
    for (const Side& side : both) {
      s32 left, right;
      if (!EdgeXAtRow(side.left, side.row, left) || !EdgeXAtRow(side.right, side.row, right)) continue;
      if (right < left) std::swap(left, right);
      const float y = side.row * kFromFixed;
      s32 previous = left;
      points.ForEachInRow(side.row, [&](s32 x) {
        // Leaves out the side's own ends. A side from 0 to 40 with the points 0, 10, 20 and 40
        // gives (0, 0, 10) and (0, 10, 20).
        if (!ok || x <= left || x >= right) return;
        for (s32 v : {left, previous, x}) {
          *out++ = v * kFromFixed;
          *out++ = y;
        }
        previous = x;
        // BuildFromStrips passes at least 6 floats, so a triangle fits whenever staging has just
        // been emptied.
        if (capacity - static_cast<u32>(out - staging) <= 6) {
          ok = MakeBuffer(owner, staging, static_cast<u32>(out - staging) / 2, false);
          out = staging;
        }
      });
    }
  }
  if (ok && out != staging) ok = MakeBuffer(owner, staging, static_cast<u32>(out - staging) / 2, false);
  return ok;
}

MeshStrip* MeshBufferList::Tessellate(const RenderContext& ctx, Tessellator& tessellator, Edge* sweep,
                                      u32 fillKind) {
  bool antialias = ctx.UseEdgeAntialiasing(false, fillKind);
  MeshStrip* strips = tessellator.Tessellate(sweep, antialias);
  // A mesh of one trapezoid can have a different answer on antialiasing, and that it is one is
  // known after the sweep. The budget was counted for the first answer, so the sweep runs again.
  if (strips && !strips->next && !strips->first->next && ctx.UseEdgeAntialiasing(true, fillKind) != antialias) {
    antialias = !antialias;
    tessellator.Reset();
    strips = tessellator.Tessellate(sweep, antialias);
  }
  return strips;
}

bool MeshBufferList::BuildFromStrips(const RenderContext& ctx, HeapOwner* owner, MeshStrip* strips,
                                     const RowMask* mask, u32 fillKind, u8 options) {
  context = &ctx;
  if (!strips || !ctx.scratch) return strips == nullptr;
  // Has to lead to the same choice as Tessellate, because strips->budget was counted for it.
  const bool single = !strips->next && strips->first && !strips->first->next;
  const bool antialias = ctx.UseEdgeAntialiasing(single, fillKind);
  const u32 perVertex = antialias ? 3 : 2;
  const u32 limit = ctx.stagingLimit;
  u32 budget = strips->budget;
  // Splitting at masked rows writes more vertices than the budget foresaw, so a mask takes the
  // full limit.
  if (budget > limit || mask) budget = limit;
  if (budget < 3) budget = 3;
  const ScratchArena::Mark mark = ctx.scratch->GetMark();
  auto* staging = static_cast<float*>(ctx.scratch->Allocate(budget * perVertex * sizeof(float)));
  if (!staging) return false;
  const u32 reserve = antialias ? 45 : 9;
  // A budget below the limit holds the whole mesh, so staging may be filled to its end. Otherwise
  // the reserve takes the last round of Emit, which can pass its budget, or the cap.
  const u32 usable = budget < limit ? budget : (limit > reserve ? limit - reserve : 1);

  TrapezoidEmitter emitter;
  emitter.SetStagingEnd(staging + budget * perVertex);
  emitter.Reset();
  // Junctions use the staging memory first and upload it before the trapezoids need it.
  bool ok = !(options & kJunctions) || EmitJunctions(owner, strips, staging, budget * 2);
  float* out = staging;
  u32 written = 0;
  auto emit = [&](Edge* left, Edge* right, s32 top, s32 bottom) {
    if (!emitter.Begin(left, right, top, bottom, antialias)) return;
    while (ok) {
      const u32 n = emitter.Emit(out, usable > written ? usable - written : 1);
      if (emitter.Failed()) ok = false;
      if (!n || !ok) break;
      written += n;
      if (written >= usable) {
        ok = MakeBuffer(owner, staging, written, antialias);
        out = staging;
        written = 0;
      }
    }
  };
  for (MeshStrip* s = strips; s && ok; s = s->next) {
    s32 top = s->top;
    for (MeshTrapezoid* t = s->first; t && ok; t = t->next) {
      const bool split = mask && ((options & kSplitEveryTrapezoid) || (t->left->fill0 && t->left->fill1) ||
                                  (t->right->fill0 && t->right->fill1));
      if (split) {
        s32 pieceTop = top;
        // Rows strictly between top and bottom, so no piece is empty. A square from 0 to 40 masked
        // at 10 and 20 gives three pieces and 18 vertices.
        for (s32 row = (top >> 16) + 1; row < (t->bottom >> 16) && ok; ++row) {
          if (!mask->Test(row)) continue;
          emit(t->left, t->right, pieceTop, row << 16);
          pieceTop = row << 16;
        }
        if (ok) emit(t->left, t->right, pieceTop, t->bottom);
      } else {
        emit(t->left, t->right, top, t->bottom);
      }
      top = t->bottom;
    }
  }
  if (ok) {
    written += emitter.EmitBottomCap(out);
    if (emitter.Failed()) ok = false;
  }
  if (ok && written >= 3) ok = MakeBuffer(owner, staging, written, antialias);
  // Reached on success and failure alike; sets uploaded before a failure stay in the list until
  // Release.
  ctx.scratch->Release(mark);
  return ok;
}

bool MeshBufferList::BuildFromEdges(const RenderContext& ctx, HeapOwner* owner, Edge* sweep, u32 fillKind) {
  context = &ctx;
  if (!ctx.scratch) return false;
  Tessellator tessellator(&ctx, ctx.scratch);
  MeshStrip* strips = Tessellate(ctx, tessellator, sweep, fillKind);
  const bool ok = !strips || BuildFromStrips(ctx, owner, strips, nullptr, fillKind);
  // Done after the strips have been emitted, because the emitter reads the steppers that go with
  // the reset.
  tessellator.Reset();
  return ok;
}

bool MeshBufferList::Draw() const {
  // The draw call stands before the test of ok, so a failed set does not keep the others from
  // being drawn.
  bool ok = true;
  for (const Buffer* b = first; b; b = b->next)
    ok = HostApi::DrawVertices(context->host, b->set, b->count, false, b->antialias, true) >= 0 && ok;
  return ok;
}

void MeshBufferList::Release() {
  while (first) {
    Buffer* next = first->next;
    if (context) HostApi::DestroyVertexSet(context->host, first->set);
    MemFree(first);
    first = next;
  }
}

}  // namespace Wisp
