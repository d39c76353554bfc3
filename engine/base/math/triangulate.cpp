#include "engine/base/math/triangulate.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "engine/base/math/predicates.h"
#include "engine/base/memory/globalservices.h"

namespace mth {
namespace {

constexpr s32 kCdtNone = -1;
constexpr s32 kCdtDead = -2;  // corner 0 of a free triangle slot

inline s32 CdtNext(s32 j) { return j == 2 ? 0 : j + 1; }
inline s32 CdtPrev(s32 j) { return j == 0 ? 2 : j - 1; }

// An edge of a removed triangle whose other side stays: from -> to as the removed
// triangle ran it, the triangle beyond and whether the edge is a segment.
struct CdtBoundary {
  s32 from;
  s32 to;
  s32 outside;
  s32 constrained;
};

// An edge from -> to whose left side, bounded by chain[first .. first + count), is still
// to be triangulated.
struct CdtSpan {
  s32 from;
  s32 to;
  s32 first;
  s32 count;
};

// Triangles are corner triples; corner j faces neighbour j and edge j (corners j + 1,
// j + 2). Exterior triangles carry the ghost vertex (number pointCount) as one corner;
// every hull edge has one, so each triangle always has three neighbours while building.
class CdtBuilder {
 public:
  explicit CdtBuilder(const TriangulationInput& input)
      : m_Points(input.points), m_N(input.pointCount), m_Ghost(input.pointCount), m_Capacity(2 * m_N + 8) {}
  ~CdtBuilder() {
    if (m_Block) {
      if (mem::AllocatorInterface* allocator = mem::GetGlobalAllocator()) allocator->Free(m_Block);
    }
  }
  CdtBuilder(const CdtBuilder&) = delete;
  CdtBuilder& operator=(const CdtBuilder&) = delete;

  bool Allocate();
  // 1 when built, 0 when every point lies on one line (no triangle at all), or a negative result.
  s32 BuildDelaunay();
  // 0 when inserted, or a negative result.
  s32 InsertSegment(s32 a, s32 b);
  void RemoveExterior(const f64* holes, s32 holeCount);
  s32 Write(s32* triangles, s32* neighbours, s32 capacity);

  s32 Alias(s32 v) const { return m_Alias[v]; }

 private:
  const f64* P(s32 v) const { return m_Points + 2 * static_cast<std::ptrdiff_t>(v); }
  s32& V(s32 t, s32 j) { return m_Corners[3 * t + j]; }
  s32& Nb(s32 t, s32 j) { return m_Neighbours[3 * t + j]; }
  u8& Seg(s32 t, s32 j) { return m_Segment[3 * t + j]; }
  bool Live(s32 t) const { return m_Corners[3 * t] != kCdtDead; }
  s32 GhostCorner(s32 t) const {
    for (s32 j = 0; j < 3; ++j) {
      if (m_Corners[3 * t + j] == m_Ghost) return j;
    }
    return kCdtNone;
  }
  s32 CornerOf(s32 t, s32 v) const {
    for (s32 j = 0; j < 3; ++j) {
      if (m_Corners[3 * t + j] == v) return j;
    }
    return kCdtNone;
  }
  // The corner of t facing the edge from -> to, or kCdtNone.
  s32 EdgeOf(s32 t, s32 from, s32 to) const {
    for (s32 j = 0; j < 3; ++j) {
      if (m_Corners[3 * t + CdtNext(j)] == from && m_Corners[3 * t + CdtPrev(j)] == to) return j;
    }
    return kCdtNone;
  }

  s32 NewTriangle(s32 a, s32 b, s32 c);
  void FreeTriangle(s32 t);
  bool LinkFresh(const CdtBoundary* boundary, s32 boundaryCount);
  bool Conflicts(s32 t, const f64* p) const;
  s32 Locate(const f64* p) const;
  bool InsertPoint(s32 p);
  void MarkSegment(s32 t, s32 j);
  s32 ReplaceCavity(s32 cavity, s32 a, s32 end, s32 leftCount, s32 rightCount);
  void Triangulate(s32 from, s32 to, const s32* chain, s32 count);
  void Flood(s32 t);

  const f64* m_Points;
  s32 m_N;
  s32 m_Ghost;
  s32 m_Capacity;  // triangle slots
  void* m_Block = nullptr;
  s32* m_Corners = nullptr;
  s32* m_Neighbours = nullptr;
  u8* m_Segment = nullptr;
  u32* m_Mark = nullptr;
  s32* m_Renumber = nullptr;
  s32* m_Alias = nullptr;     // per point: itself, or the lower-numbered point it repeats
  s32* m_Order = nullptr;     // insertion order
  u32* m_Key = nullptr;       // per point: its place on a Z-order curve over the bounding box
  s32* m_VertexTri = nullptr;  // per point: a triangle with that corner
  s32* m_StartOf = nullptr;   // per point and the ghost: the fresh triangle whose cavity edge starts there
  s32* m_Stack = nullptr;
  s32* m_Cavity = nullptr;
  s32* m_Fresh = nullptr;
  s32* m_Left = nullptr;
  s32* m_Right = nullptr;
  CdtBoundary* m_Boundary = nullptr;
  CdtSpan* m_Spans = nullptr;
  s32 m_Used = 0;
  s32 m_FreeHead = kCdtNone;
  s32 m_FreshCount = 0;
  s32 m_LastSolid = kCdtNone;
  u32 m_Stamp = 0;
  bool m_Overflow = false;
};

template <typename T>
T* CdtCarve(u8*& cursor, std::size_t count) {
  T* at = reinterpret_cast<T*>(cursor);
  cursor += (count * sizeof(T) + 15) & ~static_cast<std::size_t>(15);
  return at;
}

bool CdtBuilder::Allocate() {
  const std::size_t n = static_cast<std::size_t>(m_N) + 1;
  const std::size_t cap = static_cast<std::size_t>(m_Capacity);
  auto rounded = [](std::size_t bytes) { return (bytes + 15) & ~static_cast<std::size_t>(15); };
  const u64 bytes = rounded(3 * cap * sizeof(s32)) * 2 + rounded(3 * cap) + rounded(cap * sizeof(u32)) +
                    rounded(cap * sizeof(s32)) * 4 + rounded(n * sizeof(s32)) * 7 +
                    rounded((cap + 8) * sizeof(CdtBoundary)) + rounded((n + 2) * sizeof(CdtSpan)) + 16;
  mem::AllocatorInterface* allocator = mem::GetGlobalAllocator();
  if (!allocator || bytes > 0xFFFFFFFFull) return false;
  m_Block = allocator->AllocatePlain(static_cast<u32>(bytes));
  if (!m_Block) return false;
  u8* cursor = reinterpret_cast<u8*>((reinterpret_cast<std::uintptr_t>(m_Block) + 15) & ~std::uintptr_t{15});
  m_Corners = CdtCarve<s32>(cursor, 3 * cap);
  m_Neighbours = CdtCarve<s32>(cursor, 3 * cap);
  m_Segment = CdtCarve<u8>(cursor, 3 * cap);
  m_Mark = CdtCarve<u32>(cursor, cap);
  m_Renumber = CdtCarve<s32>(cursor, cap);
  m_Stack = CdtCarve<s32>(cursor, cap);
  m_Cavity = CdtCarve<s32>(cursor, cap);
  m_Fresh = CdtCarve<s32>(cursor, cap);
  m_Alias = CdtCarve<s32>(cursor, n);
  m_Order = CdtCarve<s32>(cursor, n);
  m_Key = CdtCarve<u32>(cursor, n);
  m_VertexTri = CdtCarve<s32>(cursor, n);
  m_StartOf = CdtCarve<s32>(cursor, n);
  m_Left = CdtCarve<s32>(cursor, n);
  m_Right = CdtCarve<s32>(cursor, n);
  m_Boundary = CdtCarve<CdtBoundary>(cursor, cap + 8);
  m_Spans = CdtCarve<CdtSpan>(cursor, n + 2);
  for (std::size_t t = 0; t < cap; ++t) m_Mark[t] = 0;
  for (std::size_t v = 0; v < n; ++v) {
    m_VertexTri[v] = kCdtNone;
    m_StartOf[v] = kCdtNone;
  }
  return true;
}

s32 CdtBuilder::NewTriangle(s32 a, s32 b, s32 c) {
  s32 t;
  if (m_FreeHead != kCdtNone) {
    t = m_FreeHead;
    m_FreeHead = Nb(t, 0);
  } else if (m_Used < m_Capacity) {
    t = m_Used++;
  } else {
    m_Overflow = true;  // cannot happen: a triangulation of n points has 2n - 2 triangles with the exterior ones
    return kCdtNone;
  }
  V(t, 0) = a;
  V(t, 1) = b;
  V(t, 2) = c;
  for (s32 j = 0; j < 3; ++j) {
    Nb(t, j) = kCdtNone;
    Seg(t, j) = 0;
    if (V(t, j) != m_Ghost) m_VertexTri[V(t, j)] = t;
  }
  m_Fresh[m_FreshCount++] = t;
  return t;
}

void CdtBuilder::FreeTriangle(s32 t) {
  V(t, 0) = kCdtDead;
  Nb(t, 0) = m_FreeHead;
  m_FreeHead = t;
}

// Links the fresh triangles to each other and to the triangles beyond the boundary.
bool CdtBuilder::LinkFresh(const CdtBoundary* boundary, s32 boundaryCount) {
  for (s32 f = 0; f < m_FreshCount; ++f) {
    const s32 t = m_Fresh[f];
    for (s32 j = 0; j < 3; ++j) {
      if (Nb(t, j) != kCdtNone) continue;
      const s32 from = V(t, CdtNext(j)), to = V(t, CdtPrev(j));
      bool linked = false;
      for (s32 e = 0; e < boundaryCount && !linked; ++e) {
        if (boundary[e].from != from || boundary[e].to != to) continue;
        const s32 out = boundary[e].outside;
        const s32 k = EdgeOf(out, to, from);
        if (k == kCdtNone) return false;
        Nb(t, j) = out;
        Nb(out, k) = t;
        Seg(t, j) = static_cast<u8>(boundary[e].constrained);
        linked = true;
      }
      for (s32 g = 0; g < m_FreshCount && !linked; ++g) {
        const s32 s = m_Fresh[g];
        if (s == t) continue;
        const s32 k = EdgeOf(s, to, from);
        if (k == kCdtNone) continue;
        Nb(t, j) = s;
        Nb(s, k) = t;
        linked = true;
      }
      if (!linked) return false;
    }
  }
  return true;
}

// Whether p lies strictly inside t's circumcircle; for an exterior triangle, whether p lies
// strictly beyond its hull edge or inside that edge.
bool CdtBuilder::Conflicts(s32 t, const f64* p) const {
  const s32 g = GhostCorner(t);
  const s32* c = m_Corners + 3 * t;
  if (g == kCdtNone) return InCircleSign(P(c[0]), P(c[1]), P(c[2]), p) > 0;
  const f64* x = P(c[CdtNext(g)]);
  const f64* y = P(c[CdtPrev(g)]);
  const s32 side = Orient2dSign(x, y, p);
  if (side != 0) return side > 0;
  const s32 axis = x[0] != y[0] ? 0 : 1;
  return (x[axis] < p[axis] && p[axis] < y[axis]) || (y[axis] < p[axis] && p[axis] < x[axis]);
}

// A triangle in conflict with p: the triangle holding it, or an exterior one it lies beyond.
s32 CdtBuilder::Locate(const f64* p) const {
  s32 t = m_LastSolid;
  const s32 limit = 4 * m_Used + 16;
  for (s32 step = 0; step < limit; ++step) {
    const s32* c = m_Corners + 3 * t;
    if (GhostCorner(t) != kCdtNone) return t;
    s32 next = kCdtNone;
    for (s32 k = 0; k < 3 && next == kCdtNone; ++k) {
      const s32 j = (k + step) % 3;
      if (Orient2dSign(P(c[CdtNext(j)]), P(c[CdtPrev(j)]), p) < 0) next = m_Neighbours[3 * t + j];
    }
    if (next == kCdtNone) return t;
    t = next;
  }
  // The walk always ends on a Delaunay triangulation; a plain search backs it up.
  for (s32 s = 0; s < m_Used; ++s) {
    if (Live(s) && Conflicts(s, p)) return s;
  }
  return kCdtNone;
}

bool CdtBuilder::InsertPoint(s32 p) {
  const f64* pp = P(p);
  const s32 start = Locate(pp);
  if (start == kCdtNone) return false;
  m_Stamp += 2;
  const u32 outside = m_Stamp, inside = m_Stamp + 1;
  s32 top = 0, cavity = 0, edges = 0;
  m_Mark[start] = inside;
  m_Stack[top++] = start;
  while (top > 0) {
    const s32 t = m_Stack[--top];
    m_Cavity[cavity++] = t;
    for (s32 j = 0; j < 3; ++j) {
      const s32 nb = Nb(t, j);
      if (m_Mark[nb] == inside) continue;
      if (m_Mark[nb] != outside) {
        if (Conflicts(nb, pp)) {
          m_Mark[nb] = inside;
          m_Stack[top++] = nb;
          continue;
        }
        m_Mark[nb] = outside;
      }
      if (edges >= m_Capacity + 8) return false;
      m_Boundary[edges++] = CdtBoundary{V(t, CdtNext(j)), V(t, CdtPrev(j)), nb, Seg(t, j)};
    }
  }
  for (s32 i = 0; i < cavity; ++i) FreeTriangle(m_Cavity[i]);
  // The cavity is star-shaped from p: one fan triangle per boundary edge.
  m_FreshCount = 0;
  for (s32 e = 0; e < edges; ++e) {
    const CdtBoundary& b = m_Boundary[e];
    const s32 t = NewTriangle(b.from, b.to, p);
    if (t == kCdtNone) return false;
    const s32 k = EdgeOf(b.outside, b.to, b.from);
    Nb(t, 2) = b.outside;
    Seg(t, 2) = static_cast<u8>(b.constrained);
    Nb(b.outside, k) = t;
    m_StartOf[b.from == m_Ghost ? m_N : b.from] = t;
    if (b.from != m_Ghost && b.to != m_Ghost) m_LastSolid = t;
  }
  for (s32 f = 0; f < m_FreshCount; ++f) {
    const s32 t = m_Fresh[f];
    const s32 to = V(t, 1);
    const s32 s = m_StartOf[to == m_Ghost ? m_N : to];
    Nb(t, 0) = s;
    Nb(s, 1) = t;
  }
  return true;
}

s32 CdtBuilder::BuildDelaunay() {
  // Repeated points: each takes the lowest number among its equals.
  s32* sorted = m_Order;
  for (s32 i = 0; i < m_N; ++i) sorted[i] = i;
  std::sort(sorted, sorted + m_N, [this](s32 a, s32 b) {
    const f64* pa = P(a);
    const f64* pb = P(b);
    if (pa[0] != pb[0]) return pa[0] < pb[0];
    if (pa[1] != pb[1]) return pa[1] < pb[1];
    return a < b;
  });
  for (s32 i = 0; i < m_N; ++i) {
    const s32 v = sorted[i];
    const bool repeat = i > 0 && P(v)[0] == P(sorted[i - 1])[0] && P(v)[1] == P(sorted[i - 1])[1];
    m_Alias[v] = repeat ? m_Alias[sorted[i - 1]] : v;
  }
  // Insertion order: the distinct points, shuffled by a fixed generator (same input, same output).
  s32 count = 0;
  for (s32 v = 0; v < m_N; ++v) {
    if (m_Alias[v] == v) m_Order[count++] = v;
  }
  u64 state = 0x9E3779B97F4A7C15ull;
  for (s32 i = count - 1; i > 0; --i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::swap(m_Order[i], m_Order[static_cast<s32>(state % static_cast<u64>(i + 1))]);
  }
  if (count < 3) return 0;
  // Biased randomised rounds (each the half of what is left, smallest first), each sorted
  // along a Z-order curve: the walk to the next point stays short, and the random rounds
  // keep the cavities small.
  f64 lo[2] = {P(m_Order[0])[0], P(m_Order[0])[1]}, hi[2] = {lo[0], lo[1]};
  for (s32 i = 1; i < count; ++i) {
    for (s32 axis = 0; axis < 2; ++axis) {
      lo[axis] = std::min(lo[axis], P(m_Order[i])[axis]);
      hi[axis] = std::max(hi[axis], P(m_Order[i])[axis]);
    }
  }
  for (s32 i = 0; i < count; ++i) {
    u32 cell[2];
    for (s32 axis = 0; axis < 2; ++axis) {
      const f64 span = hi[axis] - lo[axis];  // may overflow to infinity: then every cell is 0
      const f64 at = span > 0 && span < 1e308 ? (P(m_Order[i])[axis] - lo[axis]) / span * 65535.0 : 0.0;
      cell[axis] = static_cast<u32>(std::clamp(at, 0.0, 65535.0));
    }
    u32 key = 0;
    for (u32 bit = 0; bit < 16; ++bit) {
      key |= ((cell[0] >> bit) & 1u) << (2 * bit) | ((cell[1] >> bit) & 1u) << (2 * bit + 1);
    }
    m_Key[m_Order[i]] = key;
  }
  for (s32 end = count; end > 0;) {
    const s32 begin = end > 64 ? end / 2 : 0;
    std::sort(m_Order + begin, m_Order + end, [this](s32 a, s32 b) { return m_Key[a] < m_Key[b]; });
    end = begin;
  }
  // The first triangle: the first point, the next one, and the first point off their line.
  s32 third = kCdtNone;
  for (s32 i = 2; i < count && third == kCdtNone; ++i) {
    if (Orient2dSign(P(m_Order[0]), P(m_Order[1]), P(m_Order[i])) != 0) third = i;
  }
  if (third == kCdtNone) return 0;
  std::swap(m_Order[2], m_Order[third]);
  s32 a = m_Order[0], b = m_Order[1];
  const s32 c = m_Order[2];
  if (Orient2dSign(P(a), P(b), P(c)) < 0) std::swap(a, b);
  m_FreshCount = 0;
  m_LastSolid = NewTriangle(a, b, c);
  NewTriangle(b, a, m_Ghost);
  NewTriangle(c, b, m_Ghost);
  NewTriangle(a, c, m_Ghost);
  if (m_Overflow || !LinkFresh(nullptr, 0)) return kTriangulateFailed;
  for (s32 i = 3; i < count; ++i) {
    if (!InsertPoint(m_Order[i]) || m_Overflow) return kTriangulateFailed;
  }
  return 1;
}

void CdtBuilder::MarkSegment(s32 t, s32 j) {
  Seg(t, j) = 1;
  const s32 nb = Nb(t, j);
  const s32 k = EdgeOf(nb, V(t, CdtPrev(j)), V(t, CdtNext(j)));
  if (k != kCdtNone) Seg(nb, k) = 1;
}

// Fills the left side of from -> to, bounded by the chain, with constrained Delaunay
// triangles: each edge takes the chain point whose circle through the edge holds no other.
void CdtBuilder::Triangulate(s32 from, s32 to, const s32* chain, s32 count) {
  s32 top = 0;
  m_Spans[top++] = CdtSpan{from, to, 0, count};
  while (top > 0) {
    const CdtSpan span = m_Spans[--top];
    if (span.count == 0) continue;
    s32 best = span.first;
    for (s32 i = span.first + 1; i < span.first + span.count; ++i) {
      if (InCircleSign(P(span.from), P(span.to), P(chain[best]), P(chain[i])) > 0) best = i;
    }
    if (NewTriangle(span.from, span.to, chain[best]) == kCdtNone) return;
    m_Spans[top++] = CdtSpan{span.from, chain[best], span.first, best - span.first};
    m_Spans[top++] = CdtSpan{chain[best], span.to, best + 1, span.first + span.count - best - 1};
  }
}

// Replaces the cavity triangles (m_Cavity, marked with the current stamp) by the
// triangulations of both sides of a -> end and makes that edge a segment.
s32 CdtBuilder::ReplaceCavity(s32 cavity, s32 a, s32 end, s32 leftCount, s32 rightCount) {
  const u32 inside = m_Stamp + 1;
  s32 edges = 0;
  for (s32 i = 0; i < cavity; ++i) {
    const s32 t = m_Cavity[i];
    for (s32 j = 0; j < 3; ++j) {
      const s32 nb = Nb(t, j);
      if (m_Mark[nb] == inside) continue;
      if (edges >= m_Capacity + 8) return kTriangulateFailed;
      m_Boundary[edges++] = CdtBoundary{V(t, CdtNext(j)), V(t, CdtPrev(j)), nb, Seg(t, j)};
    }
  }
  for (s32 i = 0; i < cavity; ++i) FreeTriangle(m_Cavity[i]);
  m_FreshCount = 0;
  Triangulate(a, end, m_Left, leftCount);
  std::reverse(m_Right, m_Right + rightCount);
  Triangulate(end, a, m_Right, rightCount);
  if (m_Overflow || !LinkFresh(m_Boundary, edges)) return kTriangulateFailed;
  for (s32 f = 0; f < m_FreshCount; ++f) {
    const s32 j = EdgeOf(m_Fresh[f], a, end);
    if (j != kCdtNone) {
      MarkSegment(m_Fresh[f], j);
      break;
    }
  }
  return 0;
}

s32 CdtBuilder::InsertSegment(s32 a, s32 b) {
  while (a != b) {
    // Find, around a, the edge to b, a point on the way, or the first edge crossed.
    const s32 first = m_VertexTri[a];
    if (first == kCdtNone) return kTriangulateFailed;
    s32 t = first;
    s32 crossT = kCdtNone, next = kCdtNone;
    for (s32 turn = 0; turn <= m_Used && next == kCdtNone && crossT == kCdtNone; ++turn) {
      const s32 i = CornerOf(t, a);
      if (GhostCorner(t) == kCdtNone) {
        const s32 p = V(t, CdtNext(i)), q = V(t, CdtPrev(i));
        const s32 lp = p == b ? 0 : Orient2dSign(P(a), P(b), P(p));
        const s32 lq = q == b ? 0 : Orient2dSign(P(a), P(b), P(q));
        if (lp == 0 && lq > 0) {
          MarkSegment(t, CdtPrev(i));  // edge a-p; p lies on the way to b (or is b)
          next = p;
        } else if (lq == 0 && lp < 0) {
          MarkSegment(t, CdtNext(i));
          next = q;
        } else if (lp < 0 && lq > 0) {
          crossT = t;
        }
      }
      if (next == kCdtNone && crossT == kCdtNone) {
        t = Nb(t, CdtNext(i));  // the next triangle counter-clockwise around a
        if (t == first) break;
      }
    }
    if (next != kCdtNone) {
      a = next;
      continue;
    }
    if (crossT == kCdtNone) return kTriangulateFailed;  // cannot happen: b lies in the hull
    // Walk along a -> b through the crossed triangles; p stays right of the line, q left.
    m_Stamp += 2;
    const u32 inside = m_Stamp + 1;
    s32 i = CornerOf(crossT, a);
    s32 p = V(crossT, CdtNext(i)), q = V(crossT, CdtPrev(i));
    s32 cavity = 0, left = 0, right = 0;
    m_Cavity[cavity++] = crossT;
    m_Mark[crossT] = inside;
    m_Left[left++] = q;
    m_Right[right++] = p;
    s32 cur = crossT, j = i, end = kCdtNone;
    while (end == kCdtNone) {
      if (Seg(cur, j)) return kTriangulatePointsNeeded;  // another segment crosses this one
      const s32 nb = Nb(cur, j);
      if (GhostCorner(nb) != kCdtNone || cavity >= m_Capacity) return kTriangulateFailed;
      m_Cavity[cavity++] = nb;
      m_Mark[nb] = inside;
      const s32 k = EdgeOf(nb, q, p);
      const s32 r = V(nb, k);
      const s32 side = r == b ? 0 : Orient2dSign(P(a), P(b), P(r));
      if (side == 0) {
        end = r;  // b, or a point on the way to it: the segment is split there
      } else if (side > 0) {
        j = CornerOf(nb, q);
        m_Left[left++] = r;
        q = r;
      } else {
        j = CornerOf(nb, p);
        m_Right[right++] = r;
        p = r;
      }
      cur = nb;
    }
    const s32 result = ReplaceCavity(cavity, a, end, left, right);
    if (result != 0) return result;
    a = end;
  }
  return 0;
}

void CdtBuilder::Flood(s32 start) {
  const u32 gone = m_Stamp;
  if (m_Mark[start] == gone) return;
  s32 top = 0;
  m_Mark[start] = gone;
  m_Stack[top++] = start;
  while (top > 0) {
    const s32 t = m_Stack[--top];
    for (s32 j = 0; j < 3; ++j) {
      const s32 nb = Nb(t, j);
      if (Seg(t, j) || m_Mark[nb] == gone || GhostCorner(nb) != kCdtNone) continue;
      m_Mark[nb] = gone;
      m_Stack[top++] = nb;
    }
  }
}

void CdtBuilder::RemoveExterior(const f64* holes, s32 holeCount) {
  m_Stamp += 2;
  for (s32 t = 0; t < m_Used; ++t) {
    if (!Live(t)) continue;
    const s32 g = GhostCorner(t);
    if (g == kCdtNone) continue;
    m_Mark[t] = m_Stamp;
    if (!Seg(t, g)) Flood(Nb(t, g));
  }
  for (s32 h = 0; h < holeCount; ++h) {
    const f64* p = holes + 2 * static_cast<std::ptrdiff_t>(h);
    if (!std::isfinite(p[0]) || !std::isfinite(p[1])) continue;
    for (s32 t = 0; t < m_Used; ++t) {
      if (!Live(t) || GhostCorner(t) != kCdtNone) continue;
      const s32* c = m_Corners + 3 * t;
      if (Orient2dSign(P(c[0]), P(c[1]), p) >= 0 && Orient2dSign(P(c[1]), P(c[2]), p) >= 0 &&
          Orient2dSign(P(c[2]), P(c[0]), p) >= 0) {
        Flood(t);
        break;
      }
    }
  }
}

s32 CdtBuilder::Write(s32* triangles, s32* neighbours, s32 capacity) {
  s32 count = 0;
  for (s32 t = 0; t < m_Used; ++t) {
    const bool kept = Live(t) && m_Mark[t] != m_Stamp;
    m_Renumber[t] = kept ? count++ : kCdtNone;
  }
  if (count > capacity || (count > 0 && (!triangles || !neighbours))) return kTriangulateTooSmall;
  for (s32 t = 0; t < m_Used; ++t) {
    const s32 at = m_Renumber[t];
    if (at == kCdtNone) continue;
    for (s32 j = 0; j < 3; ++j) {
      triangles[3 * at + j] = V(t, j);
      neighbours[3 * at + j] = m_Renumber[Nb(t, j)];
    }
  }
  return count;
}

}  // namespace

s32 TriangulateConstrained(const TriangulationInput& input, s32* triangles, s32* neighbours, s32 triangleCapacity) {
  const s32 n = input.pointCount;
  if (n < 3 || !input.points || input.segmentCount < 0 || input.holeCount < 0 ||
      (input.segmentCount > 0 && !input.segments) || (input.holeCount > 0 && !input.holes) || n > (1 << 26)) {
    return kTriangulateInvalidInput;
  }
  for (s32 i = 0; i < 2 * n; ++i) {
    if (!std::isfinite(input.points[i])) return kTriangulateInvalidInput;
  }
  for (s32 i = 0; i < 2 * input.segmentCount; ++i) {
    if (input.segments[i] < 0 || input.segments[i] >= n) return kTriangulateInvalidInput;
  }
  CdtBuilder builder(input);
  if (!builder.Allocate()) return kTriangulateNoMemory;
  const s32 built = builder.BuildDelaunay();
  if (built <= 0) return built;  // 0: all points on one line, no triangle
  for (s32 s = 0; s < input.segmentCount; ++s) {
    const s32 a = builder.Alias(input.segments[2 * s]), b = builder.Alias(input.segments[2 * s + 1]);
    const s32 result = builder.InsertSegment(a, b);
    if (result != 0) return result;
  }
  builder.RemoveExterior(input.holes, input.holeCount);
  return builder.Write(triangles, neighbours, triangleCapacity);
}

}  // namespace mth
