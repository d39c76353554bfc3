// A mesh's vertices, built for run-time patching: triangle corners count their uses of each
// vertex, vertices no corner uses any more are released into a free list whose slots the
// next patch reuses, and compaction removes the free slots for good, handing back the
// renumbering. Indices stay stable between compactions.
#pragma once

#include "tovar/containers/array.h"
#include "tovar/types/navtypes.h"

namespace Keel {
class Serializer;
}

namespace Tovar {

struct NavTriangle;

struct alignas(16) VertexRecord {
  static constexpr s32 kFree = -1;
  static constexpr u8 kFixed = 0x1;  // the mesh's own vertices and the tessellator's crossings

  Vector4 position;
  // Corners that use the vertex; kFree marks a free slot. The whole word counts, so a
  // vertex shared by many corners never wraps to free (archives keep a 7-bit form).
  s32 useCount = 0;
  u8 flags = kFixed;

  bool IsFree() const { return useCount < 0; }
};
static_assert(sizeof(VertexRecord) == 32 && alignof(VertexRecord) == 16);

// One record's archive form: "x", "y", "z" and the 7-bit use count (all seven bits set
// for a free slot). Reading sets w to 0.
void SerializePoolVertex(Keel::Serializer& archive, VertexRecord& record);

class VertexPool {
 public:
  explicit VertexPool(u32 category = Category::Container) : m_Records(category) {}

  u32 GetCount() const { return m_Records.Count(); }
  VertexRecord& operator[](u32 index) const { return m_Records[index]; }
  const Array<VertexRecord>& GetRecords() const { return m_Records; }
  const Array<u32>& GetFreeList() const { return m_FreeList; }

  // The pool's archive section: the vertices (x, y, z and the 7-bit use count), then the
  // free list. A free list read from an archive keeps only entries that name a free
  // record, once each.
  // False when a count read was refused (the archive cannot hold it).
  bool Serialize(Keel::Serializer& archive);
  // Reuses the most recently freed slot, else appends. Answers the record's index, or
  // 0xFFFFFFFF when memory ran out.
  u32 AddVertex(const Vector4& position, s32 useCount, bool fixed);
  // Adds delta to the vertex's use count, which stays at 0 or above; an index outside the
  // pool or a free record is left alone. The whole word counts, so a vertex with many
  // corners never wraps to unused (and is never released while a triangle still names it).
  void AddUse(s32 vertex, s32 delta);
  // Frees one record (use count kFree, index onto the free list). False, the record left
  // as it was, for an index out of range, a free record, or when the list cannot grow.
  bool FreeVertex(u32 index);
  // Frees every record whose use count is 0, in index order.
  void ReleaseUnreferenced();
  // Removes the free records and renumbers the rest: remap[old] is the new index, -1 for a
  // removed one. False (remap the identity) when nothing was free.
  bool Compact(Array<s32>& remap);
  // Centre (w = 1) and full size (w = 0) of the records that are not free. With none:
  // centre (0, 0, 0, 1), size (1, 1, 1, 0) and false.
  bool GetBounds(Vector4* centre, Vector4* extents) const;
  // 0 frees the storage; new records are at the origin, unused and fixed.
  bool Resize(u32 count);
  bool Reserve(u32 capacity, u32 gap, bool exact) { return m_Records.Reserve(capacity, gap, exact); }
  // Becomes a copy of the other pool, records and free list; false (this pool emptied)
  // when memory ran out.
  bool Assign(const VertexPool& other);
  // Both arrays emptied, their storage freed.
  void Clear();

 private:
  // Drops free-list entries that are out of range, repeated, or name a used record.
  void SanitizeFreeList();

  Array<VertexRecord> m_Records;
  Array<u32> m_FreeList;  // last in, first out
};

// Replaces the points (four floats each; callers pass at most 32) by their convex hull in
// x and y, turning clockwise seen from above unless degenerate. Points closer than 0.01
// (squared distance 1e-4) merge into the first.
void ConvexHullXY(Array<Vector4>& points);
// The largest and smallest z; an empty array gives the lowest and the highest finite float.
f32 MaxPointZ(const Array<Vector4>& points);
f32 MinPointZ(const Array<Vector4>& points);
// In x and y: within 0.01 of a corner, or on the same side of all three edges (either
// winding); a point on an edge is inside.
bool PointInTriangle2D(const Vector4& p, const Vector4& a, const Vector4& b, const Vector4& c);

// The corner rule of the triangle helpers: whether the point equals a corner in all four
// components, and the nearest corner's number with |dx| and |dy| to it in out.
bool IsTriangleCorner(const NavTriangle& triangle, const VertexPool& pool, const Vector4& point);
u32 GetNearestCornerOffset(const NavTriangle& triangle, const Vector4& point, const VertexPool& pool, Vector4* out);

}  // namespace Tovar
