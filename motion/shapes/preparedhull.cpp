/*
 * Derives query data from a convex hull's vertices and triangles. Construction collects the face
 * planes; Prepare then computes sizes and outward face normals, links vertices to their triangles,
 * and rasterises vertex after vertex into per-cell lists that FinaliseGrid packs into gridWords
 * and gridLists. The steps run in that order because each reads what the earlier ones left in the
 * members. currentVertex, basisU and basisW belong to the vertex being rasterised, and
 * m_NodesFailed carries a failed allocation out of the recursion. Working data lives in two node
 * pools and is released at the end of Prepare.
 */
#include "motion/shapes/preparedhull.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Motion {

namespace {

constexpr f32 kPlaneNormalTolerance = 1e-5f;
constexpr f32 kFanNormalTolerance = 1e-6f;
constexpr f32 kFaceNormalTiny = 1e-10f;
// Divided by the cells per axis in Prepare, so both thresholds made from it shrink with the cells:
// with 32 cells smallArc is about 0.00103 and nearBorder about 0.0031, against a cell width of
// 0.0625.
constexpr f32 kArcSmall = 0.033f;
constexpr f32 kHalfTurn = 3.1415927f;
// A full turn of 2 * kHalfTurn times this is about 65,535, so an angle shifted to start at zero
// fits a 16-bit key.
constexpr f32 kKeyStepsPerRadian = 10430.219f;
// Subdivision halves the longest arc; far below this depth every arc is short even on
// the finest grid. The bound only keeps nearly antipodal fans from recursing for ever.
constexpr u32 kMaxSubdivisionDepth = 64;

f32 PreparedDot(const f32* a, const f32* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The components are computed before out is written, so out may be the same array as a or b.
void PreparedCross(const f32* a, const f32* b, f32* out) {
  const f32 x = a[1] * b[2] - a[2] * b[1];
  const f32 y = a[2] * b[0] - a[0] * b[2];
  const f32 z = a[0] * b[1] - a[1] * b[0];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

// Scales v to unit length; false (v unchanged) for a zero or non-finite length.
bool PreparedNormalise(f32* v) {
  const f32 length = std::sqrt(PreparedDot(v, v));
  // Written as a negated comparison so that a NaN length is refused along with zero.
  if (!(length > 0.0f) || !std::isfinite(length)) return false;
  for (u32 i = 0; i < 3; ++i) v[i] /= length;
  return true;
}

f32 PreparedAngle(const f32* a, const f32* b) {
  f32 c = PreparedDot(a, b);
  // Rounding can push the dot product of two unit vectors slightly past 1 or -1, where acos would
  // return NaN.
  c = c < -1.0f ? -1.0f : (c > 1.0f ? 1.0f : c);
  return std::acos(c);
}

bool WithinEachComponent(const f32* a, const f32* b, f32 tolerance) {
  return std::fabs(a[0] - b[0]) <= tolerance && std::fabs(a[1] - b[1]) <= tolerance &&
         std::fabs(a[2] - b[2]) <= tolerance;
}

u32 ListLength(const ListNode* node) {
  u32 n = 0;
  for (; node; node = node->next) ++n;
  return n;
}

// Lexicographic over the values; a list that is a prefix of the other comes first.
s32 CompareLists(const ListNode* a, const ListNode* b) {
  // The order of values matters, so {7, 2} and {2, 7} differ. The cell lists still compare equal
  // for equal vertex sets, because ascending vertices are pushed at the head and each list
  // therefore runs downwards. A null list sorts before the others.
  for (; a && b; a = a->next, b = b->next)
    if (a->value != b->value) return a->value < b->value ? -1 : 1;
  if (!a && !b) return 0;
  return a ? 1 : -1;
}

}  // namespace

PreparedHullShape::PreparedHullShape(const f32* source, u32 vertexCount, const u16* indices, u32 indexCount)
    : ConvexHullShape(source, vertexCount, indices, indexCount, true) {
  // Must follow the base constructor, since it reads the hull's vertex and triangle arrays.
  BuildPlanes();
}

PreparedHullShape::~PreparedHullShape() { ReleaseWorkingData(); }

// Appends a plane for each new face direction, keeping the first triangle's first vertex as the
// plane's point. A cube of 12 triangles, two to a face, ends with 6 planes. The normal's sign
// follows the triangle's winding here; ComputeFaceNormals orients its own normals separately.
void PreparedHullShape::BuildPlanes() {
  const u32 n = VertexCount();
  for (u32 t = 0; t < triangles.count; ++t) {
    const HullTriangle& tri = triangles[t];
    if (tri.v[0] >= n || tri.v[1] >= n || tri.v[2] >= n) continue;
    const f32* p0 = &vertices[tri.v[0]].x;
    const f32* p1 = &vertices[tri.v[1]].x;
    const f32* p2 = &vertices[tri.v[2]].x;
    const f32 e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const f32 e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    HullPlane plane{};
    PreparedCross(e1, e2, plane.normal);
    if (!PreparedNormalise(plane.normal)) continue;  // no area, no direction
    bool shared = false;
    // Comparing directions without offsets is enough on a convex hull, where one outward direction
    // belongs to one flat face. The search is linear, so the cost grows with triangles times
    // planes.
    for (u32 i = 0; i < planes.count && !shared; ++i)
      shared = WithinEachComponent(planes[i].normal, plane.normal, kPlaneNormalTolerance);
    if (shared) continue;
    std::memcpy(plane.point, p0, sizeof(plane.point));
    // The 16-bit capacity doubles from 8 and stops at 65,535.
    if (planes.count == planes.capacity) {
      const u32 next = planes.capacity ? std::min<u32>(2u * planes.capacity, 0xFFFFu) : 8u;
      // When the array is full at its limit or cannot grow, the remaining triangles are dropped
      // and the planes found so far stay.
      if (planes.count == 0xFFFF || !planes.SetCapacity(next)) return;
    }
    planes[planes.count++] = plane;
  }
}

void PreparedHullShape::Prepare(u32 n) {
  n = n == 0 ? 1 : (n > kMaxGridSize ? kMaxGridSize : n);
  // Clears what an earlier call may have left, before the pool pointers below are overwritten.
  ReleaseWorkingData();
  m_NodesFailed = false;
  cellsPerAxis = n;
  halfCells = static_cast<f32>(n) / 2.0f;
  cellWidth = 2.0f / static_cast<f32>(n);
  smallArc = kArcSmall / static_cast<f32>(n);
  nearBorder = 3.0f * kArcSmall / static_cast<f32>(n);
  const s32 row = static_cast<s32>(n);
  const s32 slice = row * row;
  // Index steps to the lower and upper neighbour on x, y and z, matching IndexOf. With 32 cells
  // they are 1, 32 and 1024 either way; at the 1024 limit a slice is 1,048,576, well within 32
  // bits.
  const s32 offsets[6] = {-1, 1, -row, row, -slice, slice};
  std::memcpy(neighbourOffset, offsets, sizeof(offsets));
  triangleNodes = new NodePool;
  cellNodes = new NodePool;

  const u32 count = VertexCount();
  // Summed in double so that many vertices do not wear away the low digits of the average.
  f64 sum[3] = {0.0, 0.0, 0.0};
  for (u32 v = 0; v < count; ++v)
    for (u32 i = 0; i < 3; ++i) sum[i] += (&vertices[v].x)[i];
  for (u32 i = 0; i < 3; ++i) averagePoint[i] = count ? static_cast<f32>(sum[i] / count) : 0.0f;
  ComputeDiameter();
  ComputeFaceNormals();

  // The old grid goes first and its size fields become zero. FinaliseGrid sets them again as its
  // last step, so a failure anywhere between leaves the hull without a grid.
  gridWords.Free();
  gridLists.Free();
  gridSize = 0;
  gridMaxIndex = 0;
  gridHalf = 0.0f;
  const bool pools = triangleNodes && triangleNodes->Ready() && cellNodes && cellNodes->Ready();
  // The count comparison detects a failed allocation in ComputeFaceNormals, which then leaves no
  // normals. The order of the last two calls is free, but both must succeed before any vertex is
  // rasterised.
  if (count && pools && faceNormals.count == triangles.count && LinkVertexTriangles() && BuildGrid()) {
    // Ascending order is required: MarkCell checks just the head of a list for duplicates, and
    // FinaliseGrid relies on equal sets being stored in equal order.
    for (u32 v = 0; v < count && !m_NodesFailed; ++v) RasteriseVertex(v);
    if (!m_NodesFailed) FinaliseGrid();
  }
  // Runs whether or not a grid was made.
  ComputeMassProperties();
  ReleaseWorkingData();
}

// Tests all vertex pairs, so 1,000 vertices cost 499,500 distances. Squares are compared and one
// root is taken at the end; with fewer than two vertices the result is 0.
void PreparedHullShape::ComputeDiameter() {
  const u32 count = VertexCount();
  f32 largest = 0.0f;
  for (u32 a = 0; a < count; ++a)
    for (u32 b = a + 1; b < count; ++b) {
      const f32 d[3] = {vertices[a].x - vertices[b].x, vertices[a].y - vertices[b].y, vertices[a].z - vertices[b].z};
      largest = std::max(largest, PreparedDot(d, d));
    }
  diameter = std::sqrt(largest);
}

// Stores one normal per triangle at the triangle's own index, so a triangle number from a vertex
// list indexes faceNormals directly. A triangle with an index out of range gets a zero normal to
// keep that alignment.
void PreparedHullShape::ComputeFaceNormals() {
  faceNormals.count = 0;
  if (!triangles.count || !faceNormals.SetCapacity(triangles.count)) return;
  const u32 count = VertexCount();
  for (u32 t = 0; t < triangles.count; ++t) {
    const HullTriangle& tri = triangles[t];
    HullPoint normal{0.0f, 0.0f, 0.0f};
    if (tri.v[0] < count && tri.v[1] < count && tri.v[2] < count) {
      const f32* p0 = &vertices[tri.v[0]].x;
      const f32* p1 = &vertices[tri.v[1]].x;
      const f32* p2 = &vertices[tri.v[2]].x;
      const f32 e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
      const f32 e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
      f32* nrm = &normal.x;
      PreparedCross(e1, e2, nrm);
      // A degenerate triangle keeps its tiny normal and adds next to nothing.
      if (std::fabs(nrm[0]) > kFaceNormalTiny || std::fabs(nrm[1]) > kFaceNormalTiny ||
          std::fabs(nrm[2]) > kFaceNormalTiny)
        PreparedNormalise(nrm);
      // The average point lies within the hull, so a normal that points towards it faces inwards
      // and is turned round. This makes the result independent of the triangle's winding.
      const f32 inward[3] = {averagePoint[0] - p0[0], averagePoint[1] - p0[1], averagePoint[2] - p0[2]};
      if (PreparedDot(inward, nrm) > 0.0f)
        for (u32 i = 0; i < 3; ++i) nrm[i] = -nrm[i];
    }
    faceNormals[faceNormals.count++] = normal;
  }
}

// Builds, for each vertex, the list of triangles that use it. A triangle takes up to three nodes,
// and pushing at the head leaves the highest triangle number first.
bool PreparedHullShape::LinkVertexTriangles() {
  const u32 count = VertexCount();
  if (!vertexTriangles.SetCapacity(count)) return false;
  vertexTriangles.count = count;
  // All heads must be null before the first node is taken, because ReleaseWorkingData walks them
  // even when a later Take fails.
  for (u32 v = 0; v < count; ++v) vertexTriangles[v] = nullptr;
  for (u32 t = 0; t < triangles.count; ++t)
    for (u32 k = 0; k < 3; ++k) {
      const u32 v = triangles[t].v[k];
      if (v >= count) continue;
      ListNode* node = triangleNodes->Take(t, vertexTriangles[v]);
      if (!node) return false;
      vertexTriangles[v] = node;
    }
  return true;
}

bool PreparedHullShape::BuildGrid() {
  // Computed in 64 bits since 1024 cubed times an 8-byte pointer does not fit 32. The limit below
  // admits 812 cells per axis and refuses 813, in which case the hull goes without a grid.
  const u64 cells = static_cast<u64>(cellsPerAxis) * cellsPerAxis * cellsPerAxis;
  // The heads, the sort order and the owners must fit 32-bit sizes.
  if (cells * sizeof(ListNode*) > 0xFFFFFFF0ull) return false;
  if (!cellVertices.SetCapacity(static_cast<u32>(cells))) return false;
  cellVertices.count = static_cast<u32>(cells);
  for (u32 c = 0; c < cellVertices.count; ++c) cellVertices[c] = nullptr;
  return true;
}

// Marks the cells touched by one vertex's normal cone. The normals of its faces are the corners of
// a polygon on the unit sphere; they are sorted by angle around their summed direction, stripped
// of repeats and cut into triangles for RasteriseTriangle.
void PreparedHullShape::RasteriseVertex(u32 vertex) {
  currentVertex = vertex;
  f32 sum[3] = {0.0f, 0.0f, 0.0f};
  u32 incident = 0;
  for (const ListNode* node = vertexTriangles[vertex]; node; node = node->next) {
    const f32* nrm = &faceNormals[node->value].x;
    for (u32 i = 0; i < 3; ++i) sum[i] += nrm[i];
    ++incident;
  }
  // Fewer than three faces cannot enclose a cone, so the vertex is left out of the grid.
  if (incident < 3) return;
  Direction a{{sum[0], sum[1], sum[2]}};
  if (!PreparedNormalise(a.v)) return;
  const f32 ax = std::fabs(a.v[0]), ay = std::fabs(a.v[1]), az = std::fabs(a.v[2]);
  const f32 axisY[3] = {0.0f, 1.0f, 0.0f};
  const f32 axisZ[3] = {0.0f, 0.0f, 1.0f};
  const f32 axisX[3] = {1.0f, 0.0f, 0.0f};
  // Picks an axis other than the largest component of a, so the cross product stays well away from
  // zero: a = (0.9, 0.3, 0.3) is crossed with y.
  const f32* other = ax >= ay && ax >= az ? axisY : (ay >= az ? axisZ : axisX);
  PreparedCross(a.v, other, basisU);
  PreparedNormalise(basisU);
  PreparedCross(a.v, basisU, basisW);
  PreparedNormalise(basisW);

  Array<Direction, u32> fan;
  Array<u16, u32> keys;
  if (!fan.SetCapacity(incident) || !keys.SetCapacity(incident)) {
    fan.Free();
    keys.Free();
    m_NodesFailed = true;
    return;
  }
  for (const ListNode* node = vertexTriangles[vertex]; node; node = node->next) {
    Direction d{};
    std::memcpy(d.v, &faceNormals[node->value].x, sizeof(d.v));
    // The angle of the normal seen along a, in the plane of basisU and basisW. An angle of
    // -kHalfTurn gives key 0 and an angle of 0 gives 32767.
    const f32 angle = std::atan2(PreparedDot(basisW, d.v), PreparedDot(basisU, d.v));
    keys[keys.count++] = static_cast<u16>(static_cast<u32>((angle + kHalfTurn) * kKeyStepsPerRadian));
    fan[fan.count++] = d;
  }
  // Few faces meet at a vertex: a bubble sort by angle, until a pass swaps nothing.
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (u32 i = 1; i < fan.count; ++i)
      if (keys[i] < keys[i - 1]) {
        std::swap(keys[i], keys[i - 1]);
        std::swap(fan[i], fan[i - 1]);
        swapped = true;
      }
  }
  u32 kept = 0;
  for (u32 i = 0; i < fan.count; ++i) {
    // Triangles of one flat face share a normal and are neighbours after the sort. A cube corner
    // that touches six triangles is reduced to three directions here.
    if (kept && WithinEachComponent(fan[i].v, fan[kept - 1].v, kFanNormalTolerance)) continue;
    fan[kept++] = fan[i];
  }
  // Three directions form one triangle. More are fanned around a, with a last triangle closing the
  // ring, so 5 directions give 5 triangles. Fewer than three mark nothing.
  if (kept == 3) {
    RasteriseTriangle(fan[0], fan[1], fan[2], 0);
  } else if (kept > 3) {
    for (u32 k = 0; k + 1 < kept; ++k) RasteriseTriangle(fan[k], fan[k + 1], a, 0);
    RasteriseTriangle(fan[kept - 1], fan[0], a, 0);
  }
  fan.Free();
  keys.Free();
}

// The components of the direction are used as they are, without projection onto a cube face. With
// 4 cells per axis, 0.3 gives 1.3 * 4 / 2 = 2.6 and so cell 2, while 1.0 gives 4 and is held at
// cell 3.
void PreparedHullShape::CellOf(const Direction& v, u32 c[3]) const {
  const u32 last = cellsPerAxis - 1;
  for (u32 i = 0; i < 3; ++i) {
    const f32 f = (v.v[i] + 1.0f) * static_cast<f32>(cellsPerAxis) / 2.0f;
    // NaN and values below the cube land in cell 0.
    c[i] = !(f > 0.0f) ? 0u : (f >= static_cast<f32>(last) ? last : static_cast<u32>(f));
  }
}

f32 PreparedHullShape::LowerDistance(const Direction& v, u32 axis) const {
  const f32 f = (v.v[axis] + 1.0f) * static_cast<f32>(cellsPerAxis) / 2.0f;
  return (f - std::floor(f)) * cellWidth;
}

// A cautious test for p and q in the same cell on the tested axes. Reaching a face from p and
// coming back to q takes at least the sum of their distances to it, so a shorter arc cannot cross.
// With distances 0.1 and 0.2 an arc of 0.25 stays. Faces on the outside of the grid are ignored.
bool PreparedHullShape::ArcMayLeave(const Direction& p, const Direction& q, const u32 k[3], u32 axes) const {
  const f32 theta = PreparedAngle(p.v, q.v);
  for (u32 axis = 0; axis < 3; ++axis) {
    if (!(axes & (1u << axis))) continue;
    const f32 lowerP = LowerDistance(p, axis);
    const f32 lowerQ = LowerDistance(q, axis);
    if (k[axis] > 0 && theta >= lowerP + lowerQ) return true;
    if (k[axis] + 1 < cellsPerAxis && theta >= (cellWidth - lowerP) + (cellWidth - lowerQ)) return true;
  }
  return false;
}

void PreparedHullShape::MarkCell(u32 cell) {
  ListNode* head = cellVertices[cell];
  // One vertex is finished before the next begins, so if it is already in this list it is at the
  // head.
  if (head && head->value == currentVertex) return;
  ListNode* node = cellNodes->Take(currentVertex, head);
  if (!node) {
    m_NodesFailed = true;
    return;
  }
  cellVertices[cell] = node;
}

// Used when a triangle has shrunk to about a point. A point within nearBorder of a cell face may
// belong to either side after rounding, so the neighbour across that face is marked too.
void PreparedHullShape::MarkWithNeighbours(const Direction& v) {
  u32 c[3];
  CellOf(v, c);
  const s32 i = static_cast<s32>(IndexOf(c));
  MarkCell(static_cast<u32>(i));
  s32 offset[3] = {0, 0, 0};
  bool present[3] = {false, false, false};
  for (u32 axis = 0; axis < 3; ++axis) {
    const f32 lower = LowerDistance(v, axis);
    if (lower <= nearBorder) {
      present[axis] = c[axis] > 0;
      offset[axis] = neighbourOffset[2 * axis];
    } else if (cellWidth - lower <= nearBorder) {
      present[axis] = c[axis] + 1 < cellsPerAxis;
      offset[axis] = neighbourOffset[2 * axis + 1];
    }
  }
  const s32 x = offset[0], y = offset[1], z = offset[2];
  // Steps across the near faces one after another, x before y before z. Near all three, the marked
  // cells are i, i + x, i + x + y and i + x + y + z.
  if (present[0]) {
    MarkCell(static_cast<u32>(i + x));
    if (present[1]) MarkCell(static_cast<u32>(i + x + y));
    if (present[2]) MarkCell(static_cast<u32>(present[1] ? i + x + y + z : i + x + z));
  } else if (present[1]) {
    MarkCell(static_cast<u32>(i + y));
    if (present[2]) MarkCell(static_cast<u32>(i + y + z));
  } else if (present[2]) {
    MarkCell(static_cast<u32>(i + z));
  }
}

// Marks the cells a spherical triangle covers. It stops when the triangle is tiny, lies wholly in
// one cell, or spans two cells that share a face; otherwise Subdivide splits it and calls back
// here with a greater depth.
void PreparedHullShape::RasteriseTriangle(const Direction& p, const Direction& q, const Direction& r, u32 depth) {
  auto isShort = [this](const Direction& a, const Direction& b) { return WithinEachComponent(a.v, b.v, smallArc); };
  // Tested before the cells, because a triangle sitting on a cell corner would keep failing the
  // cell tests however small it became.
  if ((isShort(p, q) && isShort(q, r) && isShort(r, p)) || depth >= kMaxSubdivisionDepth) {
    MarkWithNeighbours(p);
    if (depth >= kMaxSubdivisionDepth) {
      MarkWithNeighbours(q);
      MarkWithNeighbours(r);
    }
    return;
  }
  u32 cp[3], cq[3], cr[3];
  CellOf(p, cp);
  CellOf(q, cq);
  CellOf(r, cr);
  const u32 ip = IndexOf(cp), iq = IndexOf(cq), ir = IndexOf(cr);
  if (ip == iq && iq == ir) {
    if (ArcMayLeave(p, q, cp, 7) || ArcMayLeave(q, r, cp, 7) || ArcMayLeave(r, p, cp, 7))
      Subdivide(p, q, r, depth);
    else
      MarkCell(ip);
    return;
  }
  // Two vectors in cell K, the third in a face neighbour L of K.
  const Direction* pair0 = nullptr;
  const Direction* pair1 = nullptr;
  const Direction* lone = nullptr;
  const u32* k = nullptr;
  const u32* l = nullptr;
  if (ip == iq) {
    pair0 = &p, pair1 = &q, lone = &r, k = cp, l = cr;
  } else if (iq == ir) {
    pair0 = &q, pair1 = &r, lone = &p, k = cq, l = cp;
  } else if (ir == ip) {
    pair0 = &r, pair1 = &p, lone = &q, k = cr, l = cq;
  }
  if (pair0) {
    u32 differing = 0, axis = 0;
    bool oneStep = true;
    for (u32 i = 0; i < 3; ++i) {
      if (k[i] == l[i]) continue;
      ++differing;
      axis = i;
      oneStep = oneStep && (k[i] + 1 == l[i] || l[i] + 1 == k[i]);
    }
    if (differing == 1 && oneStep) {
      // The arcs from the pair to the lone vector must cross the shared face, so that axis is not
      // tested for them. If the cells differ on y (axis 1), others is 5, meaning x and z.
      const u32 others = 7u & ~(1u << axis);
      if (ArcMayLeave(*pair0, *pair1, k, 7) || ArcMayLeave(*pair0, *lone, k, others) ||
          ArcMayLeave(*pair1, *lone, k, others)) {
        Subdivide(p, q, r, depth);
      } else {
        MarkCell(IndexOf(k));
        MarkCell(IndexOf(l));
      }
      return;
    }
  }
  // Reached with three different cells, or with two that meet at an edge or corner or lie further
  // apart.
  Subdivide(p, q, r, depth);
}

// Halving the longest arc keeps the pieces from growing thin. Both halves keep the opposite
// vector, and equal arcs are settled in favour of (p, q).
void PreparedHullShape::Subdivide(const Direction& p, const Direction& q, const Direction& r, u32 depth) {
  const f32 pq = PreparedAngle(p.v, q.v), qr = PreparedAngle(q.v, r.v), rp = PreparedAngle(r.v, p.v);
  // The longest arc (a, b) with the opposite vector c.
  const Direction* a = &p;
  const Direction* b = &q;
  const Direction* c = &r;
  if (!(pq >= qr && pq >= rp)) {
    if (qr >= rp)
      a = &q, b = &r, c = &p;
    else
      a = &r, b = &p, c = &q;
  }
  // The normalised sum of two unit vectors is the middle of the arc between them: x and y give
  // (0.7071, 0.7071, 0).
  Direction m{{a->v[0] + b->v[0], a->v[1] + b->v[1], a->v[2] + b->v[2]}};
  if (!PreparedNormalise(m.v)) {
    // Opposite vectors have no midpoint: their cells stand for the triangle.
    MarkWithNeighbours(p);
    MarkWithNeighbours(q);
    MarkWithNeighbours(r);
    return;
  }
  const Direction split = m;
  const Direction first = *a, second = *b, opposite = *c;
  RasteriseTriangle(first, split, opposite, depth + 1);
  RasteriseTriangle(split, second, opposite, depth + 1);
}

// Packs the cell lists. A word with low bit 0 holds a single vertex times two; with low bit 1 it
// holds the start of a run in gridLists, where the low bit flags the last entry. Vertex 5 alone
// becomes 10, and {7, 2} stored at position 3 becomes word 7 with entries 14 and 5.
void PreparedHullShape::FinaliseGrid() {
  const u32 cells = cellVertices.count;
  Array<u32, u32> order;
  Array<u32, u32> owner;
  if (!order.SetCapacity(cells) || !owner.SetCapacity(cells)) {
    order.Free();
    owner.Free();
    return;
  }
  for (u32 c = 0; c < cells; ++c) {
    order[c] = c;
    owner[c] = c;
  }
  order.count = owner.count = cells;
  // Stability keeps cells with equal lists in ascending order, so the first of each run, its
  // owner, is the lowest cell.
  std::stable_sort(order.data, order.data + cells,
                   [this](u32 a, u32 b) { return CompareLists(cellVertices[a], cellVertices[b]) < 0; });
  for (u32 k = 1; k < cells; ++k) {
    const u32 earlier = order[k - 1], later = order[k];
    // The earlier cell's owner is already settled, so a whole run resolves to its first cell.
    // Shorter lists are not shared, as their word needs no run.
    if (ListLength(cellVertices[earlier]) >= 2 && CompareLists(cellVertices[earlier], cellVertices[later]) == 0)
      owner[later] = owner[earlier];
  }
  // Counts the exact size first, so the appends below fit the single allocation.
  u32 listWords = 0;
  for (u32 c = 0; c < cells; ++c) {
    const u32 length = ListLength(cellVertices[c]);
    if (owner[c] == c && length >= 2) listWords += length;
  }
  if (!gridWords.SetCapacity(cells) || (listWords && !gridLists.SetCapacity(listWords))) {
    gridWords.Free();
    gridLists.Free();
    order.Free();
    owner.Free();
    return;
  }
  gridWords.count = cells;
  gridLists.count = 0;
  for (u32 c = 0; c < cells; ++c) {
    if (owner[c] != c) continue;
    const ListNode* head = cellVertices[c];
    if (!head) {
      // An empty cell gets the same word as vertex 0 alone.
      gridWords[c] = 0;
    } else if (!head->next) {
      gridWords[c] = head->value << 1;
    } else {
      gridWords[c] = gridLists.count << 1 | 1u;
      for (const ListNode* node = head; node; node = node->next)
        gridLists[gridLists.count++] = node->value << 1 | (node->next ? 0u : 1u);
    }
  }
  // A second pass, after all owners have their words.
  for (u32 c = 0; c < cells; ++c)
    if (owner[c] != c) gridWords[c] = gridWords[owner[c]];
  gridSize = cellsPerAxis;
  gridMaxIndex = cellsPerAxis - 1;
  gridHalf = static_cast<f32>(cellsPerAxis) / 2.0f;
  order.Free();
  owner.Free();
}

// Returns the nodes, then frees the head arrays and the pools; the heads are needed for the walk
// and the pools for the returns. Null pools are skipped, so calling it again does nothing harmful,
// as the destructor does after Prepare.
void PreparedHullShape::ReleaseWorkingData() {
  faceNormals.Free();
  if (triangleNodes) {
    for (u32 v = 0; v < vertexTriangles.count; ++v)
      for (ListNode* node = vertexTriangles[v]; node;) {
        // Read before Return, which hands the node's memory back to the pool.
        ListNode* next = node->next;
        triangleNodes->Return(node);
        node = next;
      }
    triangleNodes->Trim();
  }
  if (cellNodes) {
    for (u32 c = 0; c < cellVertices.count; ++c)
      for (ListNode* node = cellVertices[c]; node;) {
        ListNode* next = node->next;
        cellNodes->Return(node);
        node = next;
      }
    cellNodes->Trim();
  }
  vertexTriangles.Free();
  cellVertices.Free();
  delete triangleNodes;
  delete cellNodes;
  triangleNodes = nullptr;
  cellNodes = nullptr;
}

}  // namespace Motion
