#include "tovar/dynamic/triangulationcleanup.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "tovar/containers/array.h"
#include "tovar/mesh/vertexpool.h"
#include "tovar/navmesh.h"

namespace Tovar {
namespace {

constexpr f32 kMergeXY = 0.005f;
constexpr f32 kMergeZ = 0.001f;
constexpr f32 kVanishingEdgeSquared = 1.0000001e-6f;
constexpr f32 kStraightCornerCos2 = 0.9998477f;  // within about 0.7 degrees of 180
constexpr f32 kConvexStraightCos2 = 0.9999f;
constexpr f32 kDeterminantLimit = 1e-6f;
constexpr f32 kCircleMarginScale = 0.001f;
constexpr f32 kCircleMarginMinimum = 1e-4f;
constexpr u32 kMaxFlipSweeps = 3;

struct Point2 {
  f32 x, y;
};

Point2 Minus(const Vector4& a, const Vector4& b) { return {a.x - b.x, a.y - b.y}; }
f32 Dot2(Point2 a, Point2 b) { return a.x * b.x + a.y * b.y; }
f32 Cross2(Point2 a, Point2 b) { return a.x * b.y - a.y * b.x; }
f32 Distance2(const Vector4& a, Point2 c) {
  const f32 x = a.x - c.x, y = a.y - c.y;
  return x * x + y * y;
}
f32 LengthSquared4(const Vector4& a, const Vector4& b) {
  const f32 x = b.x - a.x, y = b.y - a.y, z = b.z - a.z, w = b.w - a.w;
  return x * x + y * y + z * z + w * w;
}

// The kind of a triangle: codes compare by absolute value (complemented ones included).
s64 Kind(s32 code) { return std::llabs(static_cast<s64>(code)); }

// The output lists as records, with the pool for positions.
class Lists {
 public:
  Lists(Array<s32>& triangles, Array<s32>& neighbours, VertexPool& pool)
      : m_Triangles(triangles), m_Neighbours(neighbours), m_Pool(pool) {}

  // Only lists that hold whole, parallel records are worked on.
  bool Consistent() const {
    return m_Triangles.Count() % 4 == 0 && m_Neighbours.Count() == m_Triangles.Count() / 4 * 3;
  }
  s32 Count() const { return static_cast<s32>(m_Triangles.Count() / 4); }
  s32& Corner(s32 t, s32 k) { return m_Triangles[static_cast<u32>(4 * t + k)]; }
  s32& Code(s32 t) { return m_Triangles[static_cast<u32>(4 * t + 3)]; }
  s32& Link(s32 t, s32 k) { return m_Neighbours[static_cast<u32>(3 * t + k)]; }
  // The triangle across edge k, -1 for none or a number outside the list.
  s32 Across(s32 t, s32 k) {
    const s32 n = Link(t, k);
    return n >= 0 && n < Count() ? n : -1;
  }
  // The edge of n that names t, -1 when none does.
  s32 EdgeNaming(s32 n, s32 t) {
    for (s32 m = 0; m < 3; ++m)
      if (Link(n, m) == t) return m;
    return -1;
  }
  bool Usable(s32 v) const {
    return v >= 0 && static_cast<u32>(v) < m_Pool.GetCount() && !m_Pool[static_cast<u32>(v)].IsFree();
  }
  VertexRecord& Vertex(s32 v) { return m_Pool[static_cast<u32>(v)]; }
  // The three corner positions; false when a corner names no live vertex.
  bool Positions(s32 t, Vector4 p[3]) {
    for (s32 k = 0; k < 3; ++k) {
      if (!Usable(Corner(t, k))) return false;
      p[k] = Vertex(Corner(t, k)).position;
    }
    return true;
  }

  // Removes triangle i, whose corners c and oc are the collapsing pair: the neighbours
  // across its two other edges become each other's, and every number above i moves down.
  void RemoveCollapsed(s32 i, s32 c, s32 oc) {
    const s32 edge = oc == (c + 1) % 3 ? c : oc;
    const s32 across = Across(i, edge);
    const s32 n1 = Across(i, (edge + 1) % 3);
    const s32 n2 = Across(i, (edge + 2) % 3);
    auto rename = [this, i](s32 n, s32 to) {
      if (n < 0) return;
      for (s32 m = 0; m < 3; ++m)
        if (Link(n, m) == i) Link(n, m) = to;
    };
    rename(n1, n1 == n2 ? -1 : n2);
    rename(n2, n1 == n2 ? -1 : n1);
    // The triangle on the collapsing edge goes too; until then it names nothing here.
    if (across != n1 && across != n2) rename(across, -1);
    m_Triangles.Erase(static_cast<u32>(4 * i), 4);
    m_Neighbours.Erase(static_cast<u32>(3 * i), 3);
    for (s32& n : m_Neighbours)
      if (n > i) --n;
  }

  // Replaces the diagonal shared by t (apex corner a, the diagonal its edge a + 1) and
  // n (whose edge m names t) by the one from t's apex to n's apex.
  void FlipShared(s32 t, s32 a, s32 n, s32 m) {
    const s32 a1 = (a + 1) % 3, a2 = (a + 2) % 3;
    const s32 m1 = (m + 1) % 3, m2 = (m + 2) % 3;
    const s32 A = Corner(t, a), B = Corner(t, a1), D = Corner(t, a2), E = Corner(n, m2);
    const s32 acrossAB = Link(t, a), acrossDA = Link(t, a2);
    const s32 acrossBE = Link(n, m1), acrossED = Link(n, m2);
    // The outer triangles that change sides: find their entries before anything moves.
    const s32 toT = acrossBE >= 0 && acrossBE < Count() && acrossBE != t ? EdgeNaming(acrossBE, n) : -1;
    const s32 toN = acrossDA >= 0 && acrossDA < Count() && acrossDA != n ? EdgeNaming(acrossDA, t) : -1;
    Corner(t, 0) = B;
    Corner(t, 1) = E;
    Corner(t, 2) = A;
    Link(t, 0) = acrossBE;
    Link(t, 1) = n;
    Link(t, 2) = acrossAB;
    Corner(n, 0) = E;
    Corner(n, 1) = D;
    Corner(n, 2) = A;
    Link(n, 0) = acrossED;
    Link(n, 1) = acrossDA;
    Link(n, 2) = t;
    if (toT >= 0) Link(acrossBE, toT) = t;
    if (toN >= 0) Link(acrossDA, toN) = n;
  }

  // The triangle across edge k when it is of the given kind and names t back; its edge
  // naming t in m.
  s32 Neighbour(s32 t, s32 k, s32 code, s32* m) {
    const s32 n = Across(t, k);
    if (n < 0 || Kind(Code(n)) != Kind(code)) return -1;
    *m = EdgeNaming(n, t);
    return *m < 0 ? -1 : n;
  }

 private:
  Array<s32>& m_Triangles;
  Array<s32>& m_Neighbours;
  VertexPool& m_Pool;
};

bool Close(const Vector4& a, const Vector4& b) {
  return std::abs(a.x - b.x) <= kMergeXY && std::abs(a.y - b.y) <= kMergeXY && std::abs(a.z - b.z) <= kMergeZ;
}

// The mean of the crossings of the perpendicular bisectors of the three pairs of edges,
// over the pairs whose bisectors do cross; false when none does.
bool Circumcentre(const Vector4 p[3], Point2* centre) {
  Point2 sum{0.0f, 0.0f};
  u32 found = 0;
  for (u32 e = 0; e < 3; ++e) {
    const Vector4& a1 = p[e];
    const Vector4& b1 = p[(e + 1) % 3];
    const Vector4& a2 = p[(e + 1) % 3];
    const Vector4& b2 = p[(e + 2) % 3];
    const Point2 d1 = Minus(b1, a1), d2 = Minus(b2, a2);
    const f32 c1 = d1.x * (a1.x + b1.x) * 0.5f + d1.y * (a1.y + b1.y) * 0.5f;
    const f32 c2 = d2.x * (a2.x + b2.x) * 0.5f + d2.y * (a2.y + b2.y) * 0.5f;
    const f32 det = Cross2(d1, d2);
    if (det >= -kDeterminantLimit && det <= kDeterminantLimit) continue;
    sum.x += (c1 * d2.y - c2 * d1.y) / det;
    sum.y += (d1.x * c2 - d2.x * c1) / det;
    ++found;
  }
  if (found == 0) return false;
  *centre = {sum.x / static_cast<f32>(found), sum.y / static_cast<f32>(found)};
  return true;
}

// Convex when every corner that is not nearly straight turns the way of the first one.
bool Convex(const Vector4* q[4]) {
  s32 sense = 0;
  for (u32 j = 0; j < 4; ++j) {
    const Point2 b = Minus(*q[(j + 1) % 4], *q[j]);
    const Point2 a = Minus(*q[(j + 3) % 4], *q[j]);
    const f32 dot = Dot2(a, b);
    const f32 lengths = Dot2(a, a) * Dot2(b, b);
    if (lengths <= 0.0f || dot * dot > kConvexStraightCos2 * lengths) continue;
    const s32 turn = Cross2(a, b) > 0.0f ? 1 : -1;
    if (sense == 0)
      sense = turn;
    else if (turn != sense)
      return false;
  }
  return true;
}

// Marks t for the sliver check and flips the edge opposite its straight corner i with a
// neighbour of code 1 or -1.
bool StraightCornerFlip(Lists& lists, s32 t, s32 i) {
  if (lists.Code(t) >= 0) lists.Code(t) = ~lists.Code(t);
  s32 m = -1;
  const s32 n = lists.Neighbour(t, (i + 1) % 3, -1, &m);
  if (n < 0) return false;
  lists.FlipShared(t, i, n, m);
  return true;
}

bool CircumcircleFlip(Lists& lists, s32 t, const Vector4 p[3]) {
  Point2 centre;
  if (!Circumcentre(p, &centre)) return false;
  for (s32 i = 0; i < 3; ++i) {
    s32 m = -1;
    const s32 n = lists.Neighbour(t, i, lists.Code(t), &m);
    if (n < 0 || !lists.Usable(lists.Corner(n, (m + 2) % 3))) continue;
    const Vector4& x = lists.Vertex(lists.Corner(n, (m + 2) % 3)).position;
    const f32 r = Distance2(x, centre);
    const f32 margin = std::max(kCircleMarginScale * r, kCircleMarginMinimum);
    bool inside = true;
    for (u32 k = 0; k < 3 && inside; ++k) inside = r < Distance2(p[k], centre) - margin;
    if (!inside) continue;
    const Vector4* quad[4] = {&p[i], &x, &p[(i + 1) % 3], &p[(i + 2) % 3]};
    if (!Convex(quad)) continue;
    lists.FlipShared(t, (i + 2) % 3, n, m);
    return true;
  }
  return false;
}

}  // namespace

bool TriangulationCleanup::CollapseShortEdges(Array<s32>& triangles, Array<s32>& neighbours,
                                              Array<s32>& outlineVertices) {
  VertexPool* pool = m_Mesh ? m_Mesh->GetVertexPool() : nullptr;
  if (!pool) return false;
  Lists lists(triangles, neighbours, *pool);
  if (!lists.Consistent()) return false;
  static constexpr s32 kPairs[3][2] = {{0, 2}, {1, 0}, {2, 1}};
  bool changed = false;
  for (bool sweepChanged = true; sweepChanged && lists.Count() > 0;) {
    sweepChanged = false;
    for (s32 t = 0; t < lists.Count(); ++t) {
      for (const auto& pair : kPairs) {
        s32 r = lists.Corner(t, pair[0]);
        s32 s = lists.Corner(t, pair[1]);
        if (r == s || !lists.Usable(r) || !lists.Usable(s)) continue;
        if (!Close(lists.Vertex(r).position, lists.Vertex(s).position)) continue;
        if (lists.Vertex(s).useCount < lists.Vertex(r).useCount) std::swap(r, s);
        // A fixed vertex is never removed; two fixed ones stay apart.
        if (lists.Vertex(r).flags & VertexRecord::kFixed) {
          if (lists.Vertex(s).flags & VertexRecord::kFixed) continue;
          std::swap(r, s);
        }
        // A vertex still used by mesh triangles cannot be freed.
        if (lists.Vertex(r).useCount != 0) continue;

        for (s32& v : outlineVertices)
          if (v == r) v = s;
        lists.Vertex(s).useCount += lists.Vertex(r).useCount;
        // When the free list cannot grow the vertex stays unused; a later release frees it.
        pool->FreeVertex(static_cast<u32>(r));
        for (s32 i = 0; i < lists.Count();) {
          s32 c = 0;
          while (c < 3 && lists.Corner(i, c) != r && lists.Corner(i, c) != s) ++c;
          if (c == 3) {
            ++i;
            continue;
          }
          const s32 other = lists.Corner(i, c) == r ? s : r;
          const s32 oc = lists.Corner(i, (c + 1) % 3) == other   ? (c + 1) % 3
                         : lists.Corner(i, (c + 2) % 3) == other ? (c + 2) % 3
                                                                 : -1;
          if (oc < 0) {
            lists.Corner(i, c) = s;
            ++i;
            continue;
          }
          lists.RemoveCollapsed(i, c, oc);
          if (i <= t) --t;
        }
        sweepChanged = true;
        break;
      }
    }
    changed |= sweepChanged;
  }
  return changed;
}

bool TriangulationCleanup::FlipEdges(Array<s32>& triangles, Array<s32>& neighbours, bool circumcircle) {
  VertexPool* pool = m_Mesh ? m_Mesh->GetVertexPool() : nullptr;
  if (!pool) return false;
  Lists lists(triangles, neighbours, *pool);
  if (!lists.Consistent()) return false;
  bool changed = false;
  bool sweepChanged = true;
  for (u32 sweep = 0; sweep < kMaxFlipSweeps && sweepChanged; ++sweep) {
    sweepChanged = false;
    for (s32 t = 0; t < lists.Count(); ++t) {
      Vector4 p[3];
      if (!lists.Positions(t, p)) continue;
      if (LengthSquared4(p[0], p[1]) < kVanishingEdgeSquared || LengthSquared4(p[1], p[2]) < kVanishingEdgeSquared ||
          LengthSquared4(p[2], p[0]) < kVanishingEdgeSquared)
        continue;
      s32 straight = -1;
      for (s32 i = 0; i < 3 && straight < 0; ++i) {
        const Point2 u = Minus(p[(i + 1) % 3], p[i]);
        const Point2 w = Minus(p[(i + 2) % 3], p[i]);
        const f32 dot = Dot2(u, w);
        if (dot < 0.0f && dot * dot > kStraightCornerCos2 * Dot2(u, u) * Dot2(w, w)) straight = i;
      }
      if (straight >= 0)
        sweepChanged |= StraightCornerFlip(lists, t, straight);
      else if (circumcircle)
        sweepChanged |= CircumcircleFlip(lists, t, p);
    }
    changed |= sweepChanged;
  }
  return changed;
}

}  // namespace Tovar
