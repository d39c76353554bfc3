/*
 * Holds a mesh's vertex records with a use count each, and recycles the slots of unused ones
 * through a free list. A slot is free when its count is negative, and the free list may name only
 * such slots, once each; the methods that free a slot set both sides together, and
 * SanitizeFreeList restores the rule after reading and before compaction. Compact is the step that
 * changes indices, so its remap must be applied to whatever stores them. The rest is plane
 * geometry on points: a convex hull, point-in-triangle and corner tests.
 */
#include "tovar/mesh/vertexpool.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "keel/serialization/serializer.h"
#include "tovar/archive/navrecords.h"
#include "tovar/mesh/mesharrays.h"
#include "tovar/mesh/meshrecords.h"
#include "tovar/mesh/sort.h"

namespace Tovar {
namespace {

// The archive's use count: seven bits, sign-extended; all seven set is a free slot. Counts
// above 126 are stored as 126 (a mesh's reader recomputes them from its triangles).
s32 ArchivedCount(s32 count) {
  if (count < 0) return -1;
  const u32 bits = static_cast<u32>(count > 126 ? 126 : count);
  // Bit 6 acts as the sign: 70 is stored as 70 - 128 = -58, and CountOfArchived masks that back to
  // 70. The cap at 126 keeps a real count from becoming 0x7F, the free mark.
  return bits & 0x40 ? static_cast<s32>(bits) - 128 : static_cast<s32>(bits);
}

// Seven bits read back: all set is free, any other value a count (0-126), so counts of
// 64 and more written by the 7-bit form do not read as free.
s32 CountOfArchived(s32 value) {
  const u32 bits = static_cast<u32>(value) & 0x7F;
  return bits == 0x7F ? VertexRecord::kFree : static_cast<s32>(bits);
}

// Positive when a, b, c turn counter-clockwise: (0, 0), (1, 0), (1, 1) gives 1. Swapping two
// arguments flips the sign BuildChain relies on.
f32 CrossXY(const Vector4& a, const Vector4& b, const Vector4& c) {
  return (c.x - b.x) * (a.y - b.y) - (c.y - b.y) * (a.x - b.x);
}

constexpr f32 kHullTolerance = 1e-4f;

// Step 2's order: x ascending (within the tolerance equal), then y descending.
bool HullBefore(const Vector4& p, const Vector4& q) {
  // Points within the tolerance on both axes come before each other in neither direction, so the
  // sort leaves them as they stand.
  if (std::fabs(p.x - q.x) < kHullTolerance) return std::fabs(p.y - q.y) >= kHullTolerance && p.y > q.y;
  return p.x < q.x;
}

// Sorts by the hull order (reversed when asked); at most 32 points, so insertion sort.
void HullSort(Vector4* points, u32 n, bool reversed) {
  for (u32 i = 1; i < n; ++i) {
    const Vector4 value = points[i];
    u32 j = i;
    for (; j > 0 && (reversed ? HullBefore(points[j - 1], value) : HullBefore(value, points[j - 1])); --j)
      points[j] = points[j - 1];
    points[j] = value;
  }
}

// Monotone chain over the sorted points; answers its length.
u32 BuildChain(const Vector4* points, u32 n, Vector4* chain) {
  u32 m = 0;
  for (u32 i = 0; i < n; ++i) {
    if (i >= 2)
      while (m >= 2 && CrossXY(chain[m - 2], chain[m - 1], points[i]) < kHullTolerance) --m;
    chain[m++] = points[i];
  }
  return m;
}

}  // namespace

void SerializePoolVertex(Keel::Serializer& archive, VertexRecord& record) {
  const bool writing = archive.mode != Keel::Serializer::MODE_INPUT;
  archive.SetLabel("x");
  archive.Serialize(record.position.x);
  archive.SetLabel("y");
  archive.Serialize(record.position.y);
  archive.SetLabel("z");
  archive.Serialize(record.position.z);
  // The count goes through a local, so writing leaves the record's own count as it is. The flags
  // have no place in the archive form, and reading does not touch them.
  s32 uses = ArchivedCount(record.useCount);
  archive.Serialize(uses);
  if (!writing) {
    record.position.w = 0.0f;
    record.useCount = CountOfArchived(uses);
  }
}

bool VertexPool::Serialize(Keel::Serializer& archive) {
  const bool writing = archive.mode != Keel::Serializer::MODE_INPUT;
  u32 count = m_Records.Count();
  archive.Serialize(count);
  auto vertex = [&](u32 i) { SerializePoolVertex(archive, m_Records[i]); };
  if (writing) {
    for (u32 i = 0; i < count; ++i) vertex(i);
  } else if (count <= m_Records.Count()) {
    // The pool is already large enough for this count, so it is cut to size and its records are
    // overwritten.
    Resize(count);
    for (u32 i = 0; i < count; ++i) vertex(i);
  } else if (!ReadCountedArray(m_Records, count, archive, vertex)) {
    return false;
  }

  u32 freeCount = m_FreeList.Count();
  archive.Serialize(freeCount);
  if (writing) {
    for (u32& entry : m_FreeList) archive.Serialize(entry);
    return true;
  }
  m_FreeList.ClearAndFree();
  if (!ReadCountedArray(m_FreeList, freeCount, archive, [&](u32 i) { archive.Serialize(m_FreeList[i]); }))
    return false;
  // AddVertex indexes the records with free-list entries unchecked, so a bad entry must not get
  // past this point.
  SanitizeFreeList();
  return true;
}

void VertexPool::AddUse(s32 vertex, s32 delta) {
  if (vertex < 0 || static_cast<u32>(vertex) >= m_Records.Count()) return;
  VertexRecord& record = m_Records[static_cast<u32>(vertex)];
  // Raising a free slot from -1 to 0 would make it live while the free list still offers it for
  // reuse.
  if (record.IsFree()) return;
  record.useCount = record.useCount + delta < 0 ? 0 : record.useCount + delta;
}

u32 VertexPool::AddVertex(const Vector4& position, s32 useCount, bool fixed) {
  const VertexRecord record{position, useCount, static_cast<u8>(fixed ? VertexRecord::kFixed : 0)};
  // Taking the last entry needs no new memory. The slot's old record is overwritten whole,
  // including its flags.
  if (m_FreeList.Count()) {
    const u32 index = m_FreeList[m_FreeList.Count() - 1];
    m_FreeList.Erase(m_FreeList.Count() - 1);
    m_Records[index] = record;
    return index;
  }
  return m_Records.PushBack(record) ? m_Records.Count() - 1 : 0xFFFFFFFFu;
}

bool VertexPool::FreeVertex(u32 index) {
  // The push comes before the record is marked: if the list cannot grow, the vertex stays live
  // rather than free but unlisted.
  if (index >= m_Records.Count() || m_Records[index].IsFree() || !m_FreeList.PushBack(index)) return false;
  m_Records[index].useCount = VertexRecord::kFree;
  return true;
}

void VertexPool::ReleaseUnreferenced() {
  for (u32 i = 0; i < m_Records.Count(); ++i) {
    if (m_Records[i].useCount != 0) continue;
    if (!m_FreeList.PushBack(i)) return;  // stays live: a later release frees it
    m_Records[i].useCount = VertexRecord::kFree;
  }
}

void VertexPool::SanitizeFreeList() {
  Array<u8> listed(Category::StackContainer);
  // The second condition lets an empty pool through whatever Resize answers for 0; the loop then
  // drops each entry as out of range.
  if (!listed.Resize(m_Records.Count()) && m_Records.Count()) {
    m_FreeList.ClearAndFree();  // cannot check it: nothing is reused, nothing removed
    return;
  }
  u32 kept = 0;
  for (u32 entry : m_FreeList) {
    if (entry >= m_Records.Count() || listed[entry] || !m_Records[entry].IsFree()) continue;
    listed[entry] = 1;
    // Kept entries are packed towards the front of the same list; kept never passes the entry
    // being read, so nothing unread is overwritten.
    m_FreeList[kept++] = entry;
  }
  m_FreeList.Resize(kept);
}

bool VertexPool::Assign(const VertexPool& other) {
  if (m_Records.Assign(other.m_Records) && m_FreeList.Assign(other.m_FreeList)) return true;
  Clear();
  return false;
}

// With five records and free list {3, 1}, the sorted list is {1, 3}, remap becomes {0, -1, 1, -1,
// 2} and three records stay. The answer is also false when remap cannot be sized, and then no
// record has moved.
bool VertexPool::Compact(Array<s32>& remap) {
  const u32 count = m_Records.Count();
  // Repeats would stall the merge below: after {1, 1}, the second 1 never equals a later i, and
  // the free slots after it would be kept.
  SanitizeFreeList();
  if (!remap.Resize(count)) return false;
  SortIndices(m_FreeList.begin(), m_FreeList.end());
  u32 removed = 0;
  u32 next = 0;  // position in the sorted free list
  for (u32 i = 0; i < count; ++i) {
    if (next < m_FreeList.Count() && m_FreeList[next] == i) {
      remap[i] = -1;
      ++removed;
      ++next;
      continue;
    }
    remap[i] = static_cast<s32>(i - removed);
    // Records move down within the same array; the target is below the source, so no record is
    // overwritten before it has been copied.
    if (removed) m_Records[i - removed] = m_Records[i];
  }
  if (removed == 0) return false;
  m_Records.Resize(count - removed);
  m_FreeList.ClearAndFree();
  return true;
}

bool VertexPool::GetBounds(Vector4* centre, Vector4* extents) const {
  bool any = false;
  Vector4 lo, hi;
  for (const VertexRecord& r : m_Records) {
    if (r.IsFree()) continue;
    const Vector4& p = r.position;
    if (!any) {
      // The first live record seeds both corners, so the box does not stretch to the origin.
      lo = hi = p;
      any = true;
      continue;
    }
    lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z), 0.0f};
    hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z), 0.0f};
  }
  if (!any) {
    *centre = {0.0f, 0.0f, 0.0f, 1.0f};
    *extents = {1.0f, 1.0f, 1.0f, 0.0f};
    return false;
  }
  *extents = {hi.x - lo.x, hi.y - lo.y, hi.z - lo.z, 0.0f};
  *centre = {(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f, 1.0f};
  return true;
}

bool VertexPool::Resize(u32 count) { return m_Records.Resize(count); }

void VertexPool::Clear() {
  m_Records.ClearAndFree();
  m_FreeList.ClearAndFree();
}

// Works in four steps: merge near points, sort and build the lower chain, build the upper chain
// backwards over the points left out, then join the two and fix the turning direction. The input
// order decides which of several near points survives.
void ConvexHullXY(Array<Vector4>& points) {
  u32 n = 0;
  for (u32 i = 0; i < points.Count(); ++i) {
    bool merged = false;
    for (u32 j = 0; j < n && !merged; ++j) {
      const f32 dx = points[i].x - points[j].x, dy = points[i].y - points[j].y;
      merged = dx * dx + dy * dy < kHullTolerance;
    }
    // Survivors are packed in place, which is possible because n is never above i.
    if (!merged) points[n++] = points[i];
  }
  points.Resize(n);
  if (n == 0) return;
  HullSort(points.begin(), n, false);

  Array<Vector4> scratch(Category::StackContainer);
  // Room for lower (n), rest (n - lowerCount + 2) and upper (no longer than rest). One point needs
  // 1 + 2 + 2 = 5, exactly 3n + 2; from two points on, lowerCount is at least 2 and 3n is enough.
  // Without the memory the points stay merged and sorted, not reduced to a hull.
  if (!scratch.Resize(3 * n + 2)) return;
  Vector4* lower = scratch.begin();
  const u32 lowerCount = BuildChain(points.begin(), n, lower);

  // The upper chain runs back from the lower chain's end over every point it left out.
  Vector4* rest = lower + n;
  u32 restCount = 0;
  rest[restCount++] = lower[lowerCount - 1];
  for (u32 i = 0, l = 0; i < n; ++i) {
    // The lower chain is a subsequence of the sorted points made of exact copies, so one pass with
    // a byte comparison picks out its members.
    if (l < lowerCount && std::memcmp(&points[i], &lower[l], sizeof(Vector4)) == 0) {
      ++l;
      continue;
    }
    rest[restCount++] = points[i];
  }
  rest[restCount++] = points[0];
  HullSort(rest, restCount, true);
  Vector4* upper = rest + restCount;
  const u32 upperCount = BuildChain(rest, restCount, upper);

  u32 m = 0;
  // Each chain ends on the point where the other begins, so the last of each is left out.
  for (u32 i = 0; i + 1 < lowerCount; ++i) points[m++] = lower[i];
  for (u32 i = 0; i + 1 < upperCount; ++i) points[m++] = upper[i];
  if (m == 0) points[m++] = lower[0];
  points.Resize(m);

  // Twice the signed area, positive for counter-clockwise: the unit square (0, 0), (1, 0), (1, 1),
  // (0, 1) gives 2 and is reversed. A near-zero sum is reversed as well.
  f32 normalZ = 0.0f;
  for (u32 i = 0; i < m; ++i) {
    const Vector4& p = points[i];
    const Vector4& q = points[(i + 1) % m];
    normalZ += p.x * q.y - q.x * p.y;
  }
  if (normalZ > -kHullTolerance)
    for (u32 i = 0, j = m - 1; i < j; ++i, --j) std::swap(points[i], points[j]);
}

f32 MaxPointZ(const Array<Vector4>& points) {
  f32 z = -std::numeric_limits<f32>::max();
  for (const Vector4& p : points) z = std::fmax(z, p.z);
  return z;
}

f32 MinPointZ(const Array<Vector4>& points) {
  f32 z = std::numeric_limits<f32>::max();
  for (const Vector4& p : points) z = std::fmin(z, p.z);
  return z;
}

bool PointInTriangle2D(const Vector4& p, const Vector4& a, const Vector4& b, const Vector4& c) {
  for (const Vector4* corner : {&a, &b, &c}) {
    const f32 dx = p.x - corner->x, dy = p.y - corner->y;
    if (dx * dx + dy * dy < kHullTolerance) return true;
  }
  // Inside when no edge has the point strictly on its clockwise side, or none strictly on
  // its counter-clockwise side: a point on an edge is inside for either winding.
  bool clockwise = false, counterClockwise = false;
  // For the triangle (0, 0), (4, 0), (0, 4), the point (1, 1) gives 4, 8 and 4 and is inside; (3,
  // 3) gives -8 on the second edge against 12 on the first and is outside.
  for (const auto& [u, v] : {std::pair{&a, &b}, std::pair{&b, &c}, std::pair{&c, &a}}) {
    const f32 z = (v->x - u->x) * (p.y - u->y) - (v->y - u->y) * (p.x - u->x);
    clockwise |= z < 0.0f;
    counterClockwise |= z > 0.0f;
  }
  return !(clockwise && counterClockwise);
}

bool IsTriangleCorner(const NavTriangle& triangle, const VertexPool& pool, const Vector4& point) {
  for (s32 v : triangle.vertices) {
    if (v < 0 || static_cast<u32>(v) >= pool.GetCount()) continue;
    const Vector4& q = pool[static_cast<u32>(v)].position;
    // The match is exact and includes w: a point with w = 1 matches no corner read from an
    // archive, where w is 0.
    if (q.x == point.x && q.y == point.y && q.z == point.z && q.w == point.w) return true;
  }
  return false;
}

// Distance is measured over all four components, though out reports only x and y. On a tie the
// lower corner number wins, and the answer is 0 when no corner index lies in the pool.
u32 GetNearestCornerOffset(const NavTriangle& triangle, const Vector4& point, const VertexPool& pool, Vector4* out) {
  u32 best = 0;
  f32 bestDistance = std::numeric_limits<f32>::infinity();
  Vector4 corner;
  for (u32 k = 0; k < 3; ++k) {
    const s32 v = triangle.vertices[k];
    if (v < 0 || static_cast<u32>(v) >= pool.GetCount()) continue;
    const Vector4& q = pool[static_cast<u32>(v)].position;
    const f32 dx = q.x - point.x, dy = q.y - point.y, dz = q.z - point.z, dw = q.w - point.w;
    const f32 d = dx * dx + dy * dy + dz * dz + dw * dw;
    if (d < bestDistance) {
      bestDistance = d;
      best = k;
      corner = q;
    }
  }
  *out = {std::fabs(corner.x - point.x), std::fabs(corner.y - point.y), 0.0f, 0.0f};
  return best;
}

}  // namespace Tovar
