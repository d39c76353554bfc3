// Ray casts against the source form of a geometric visual, the boxes of its points and its
// per-triangle tags.
#include <cmath>
#include <cstring>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "contrib/rx3/sources/visuals/geometric/rx3_geometric.h"
#include "engine/base/math/bounding/boundingvolume.h"
#include "engine/base/math/intersect.h"
#include "engine/base/math/transform.h"
#include "engine/base/memory/allocator.h"

namespace {

// Casts a segment against the triangles of a visual and answers related questions about bounds,
// triangle numbers and tags. RayCast moves the segment into object space, tries the caller's
// hinted triangle, then walks the triangle tree or, without one, scans the elements in order. Both
// routes end in RayCastTriangle, which writes each hit to the query and shortens the segment held
// in RayCastState, so a later triangle replaces a hit only when it is nearer. Tags are asked
// through a small verdict cache that lives for one cast.
constexpr f32 kRayCastBoundsMargin = 0.001f;
constexpr u32 kRayCastTagCacheSize = 64;

f32 RayCastAxis(const mth::Vector3& v, u32 axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }

// The state of one cast: the segment in object space, the query and its outputs, the filters
// with the tag verdicts asked so far, and the bit array of triangles already tested.
struct RayCastState {
  const ObjectTransform* transform;
  const ObjectTransform* inverse;
  // Origin and direction are in object space, and the direction has unit length, so positions
  // along the segment are object-space distances.
  mth::Vector3 origin;
  mth::Vector3 direction;
  // Shrinks with each hit. Box tests and triangle tests both read it, which lets the walk drop
  // whatever lies behind the nearest hit so far.
  f32 length;
  RX3_RayCastQuery* query;
  s32* elementOut;
  s32* triangleOut;
  RX3_ElementFilter elementFilter;
  RX3_TagFilter tagFilter;
  const mth::Vector3* points;
  u32 pointCount;
  const RX3_GeometricElement* elements;
  u32 elementCount;
  const RX3_TriangleTags* tags;
  u32 tagCount;
  u32* bits;
  const u32* firstTriangle;  // per element: its first global triangle number
  bool hit = false;
  // Set only by the tree walk for a first-hit query, so that the recursion unwinds without
  // visiting siblings.
  bool done = false;

  u16 accepted[kRayCastTagCacheSize];
  u16 rejected[kRayCastTagCacheSize];
  u32 acceptedCount = 0;
  u32 rejectedCount = 0;
  // Remembers the latest answer, so a run of triangles with the same tag skips the search through
  // both lists.
  bool haveLast = false;
  u16 lastTag = 0;
  bool lastVerdict = false;
};

u16 RayCastFirstTag(const RayCastState& s, u32 element, u32 triangle) {
  // A triangle without stored tags counts as tag 0, so a tag filter is still asked about it and
  // can turn it away.
  if (!s.tags || element >= s.tagCount) return 0;
  const RX3_TriangleTags& t = s.tags[element];
  return (t.pairs && triangle < t.count) ? t.pairs[triangle * 2u] : 0;
}

// Whether the triangle's tag lets it take part; the filter is asked once per tag while the
// verdict lists have room.
bool RayCastTagAccepts(RayCastState& s, u32 element, u32 triangle) {
  if (!s.tagFilter) return true;
  const u16 tag = RayCastFirstTag(s, element, triangle);
  if (s.haveLast && tag == s.lastTag) return s.lastVerdict;
  bool verdict = false;
  bool known = false;
  for (u32 i = 0; i < s.acceptedCount && !known; ++i)
    if (s.accepted[i] == tag) known = verdict = true;
  // A tag found here is known but refused, so verdict stays false.
  for (u32 i = 0; i < s.rejectedCount && !known; ++i)
    if (s.rejected[i] == tag) known = true;
  if (!known) {
    verdict = s.tagFilter(tag);
    // Once a list holds 64 tags, further ones are not remembered; the verdict is still right, but
    // the filter may be asked again for them.
    if (verdict && s.acceptedCount < kRayCastTagCacheSize) s.accepted[s.acceptedCount++] = tag;
    if (!verdict && s.rejectedCount < kRayCastTagCacheSize) s.rejected[s.rejectedCount++] = tag;
  }
  s.haveLast = true;
  s.lastTag = tag;
  s.lastVerdict = verdict;
  return verdict;
}

// Tests one triangle against the segment; a hit fills the query and shortens the segment.
bool RayCastTriangle(RayCastState& s, u32 element, u32 index) {
  const RX3_GeometricElement& e = s.elements[element];
  if (!e.triangles || index >= e.triangleCount) return false;
  const u16* corners = e.triangles[index].points;
  // Corners outside the points are skipped rather than read.
  if (corners[0] >= s.pointCount || corners[1] >= s.pointCount || corners[2] >= s.pointCount) return false;
  const mth::Vector3& a = s.points[corners[0]];
  const mth::Vector3& b = s.points[corners[1]];
  const mth::Vector3& c = s.points[corners[2]];
  // This edge order gives the opposite sign of RX3_FaceNormal for the same corners. It serves both
  // the side test and the reported normal, so changing it would alter both.
  const mth::Vector3 n = mth::Cross(c - a, b - a);
  // In a single-sided cast, triangles whose n points along the ray are skipped. A ray going
  // exactly edge-on gives 0 and passes on to the next tests.
  if (!(s.query->flags & RX3_RayCastQuery::kDoubleSided) && mth::Dot(s.direction, n) > 0.0f) return false;
  const mth::Vector3 end = s.origin + s.direction * s.length;
  // A cheap rejection before the exact test: on each axis the span of the segment must touch the
  // span of the triangle. With the segment running from 0 to 5 and the triangle covering 6 to 8, p
  // < lo ends the test.
  for (u32 k = 0; k < 3; ++k) {
    const f32 lo = std::fmin(RayCastAxis(a, k), std::fmin(RayCastAxis(b, k), RayCastAxis(c, k)));
    const f32 hi = std::fmax(RayCastAxis(a, k), std::fmax(RayCastAxis(b, k), RayCastAxis(c, k)));
    const f32 o = RayCastAxis(s.origin, k), p = RayCastAxis(end, k);
    if (RayCastAxis(s.direction, k) > 0.0f) {
      if (o > hi || p < lo) return false;
    } else if (lo > o || p > hi) {
      return false;
    }
  }
  f32 t = 0.0f;
  mth::Vector3 point;
  // The comparison is strict, so of two triangles at equal distance the one tested first wins.
  if (!mth::IntersectSegmentTriangle(s.origin, s.direction, a, b, c, &t, &point) || !(t < s.length)) return false;

  RX3_RayCastQuery& q = *s.query;
  q.distance = t;
  q.hitWord = -1;
  s.transform->TransformPoint(q.position, point);
  mth::Vector3 normal = n;
  s.transform->TransformVectorInPlace(normal);
  q.normal = mth::Normalize(normal);
  if (s.elementOut) *s.elementOut = static_cast<s32>(element);
  if (s.triangleOut) *s.triangleOut = static_cast<s32>(index);
  if (!s.transform->IsScaled()) {
    s.length = t;
  } else {
    // Under scale, object and world distances differ, so the query gets the world length and the
    // segment the length brought back. With a uniform scale of 2, a hit at t = 3 reports 6, and
    // the segment shrinks to 3.
    mth::Vector3 world = s.direction * t;
    s.transform->TransformVectorInPlace(world);
    q.distance = mth::Length(world);
    mth::Vector3 back = s.direction * q.distance;
    s.inverse->TransformVectorInPlace(back);
    s.length = mth::Length(back);
  }
  s.hit = true;
  return true;
}

// Visits a node only if the segment, at its current length, still meets the node's box; a hit in
// one child can thus rule out the next.
void RayCastWalk(RayCastState& s, const RX3_TriangleTree& tree, u32 node) {
  mth::Bounds box;
  box.center = {0.0f, 0.0f, 0.0f};
  tree.GetNodeBox(node, &box.min, &box.max);
  if (!mth::IntersectSegmentBox(s.origin, s.direction, box, s.length)) return;
  const RX3_TriangleTreeNode& n = tree.GetNodes()[node];
  u32 first = 0;
  const u32 children = tree.GetChildren(node, &first);
  if (!children) {
    // The number of triangle lists sits above the two lowest bits of the word, so a word of 13
    // stands for 3 lists.
    const u32 lists = n.word >> 2;
    for (u32 l = 0; l < lists && n.lists; ++l) {
      const RX3_TriangleList& list = n.lists[l];
      if (list.element >= s.elementCount) continue;
      const RX3_GeometricElement& e = s.elements[list.element];
      if (s.elementFilter && !s.elementFilter(e.material)) continue;
      for (u32 i = 0; i < list.count; ++i) {
        const u32 index = list.triangles[i];
        if (index >= e.triangleCount) continue;
        if (!RayCastTagAccepts(s, list.element, index)) continue;
        const u32 global = s.firstTriangle[list.element] + index;
        // One bit per triangle, numbered across all elements: number 70 is bit 6 of word 2.
        u32& word = s.bits[global >> 5];
        const u32 bit = 1u << (global & 31u);
        if (word & bit) continue;
        // A triangle can be listed in several leaves. Marking it before the test also spares
        // repeats of misses, which stay misses because the segment only gets shorter.
        word |= bit;
        if (RayCastTriangle(s, list.element, index) && (s.query->flags & RX3_RayCastQuery::kFirstHit)) {
          s.done = true;
          return;
        }
      }
    }
    return;
  }
  for (u32 c = 0; c < children && !s.done; ++c)
    if (first + c < tree.GetNodeCount() && first + c > node) RayCastWalk(s, tree, first + c);
}

}  // namespace

u32 RX3_geometric::GetTriangleCount() const {
  u32 total = 0;
  for (u32 e = 0; e < m_ElementCount; ++e) total += m_Elements[e].triangleCount;
  return total;
}

// Turns a number counted across all elements into an element and a local number. With elements of
// 4 and 6 triangles, number 7 becomes element 1, triangle 3. For a null geometry or a number out
// of range the outputs are left untouched.
void RX3_geometric::FindElementOfTriangle(const RX3_geometric* geometry, u32 number, u32* element, u32* triangle) {
  if (!geometry || number >= geometry->GetTriangleCount()) return;
  u32 passed = 0;
  for (u32 e = 0; e < geometry->m_ElementCount; ++e) {
    const u32 count = geometry->m_Elements[e].triangleCount;
    if (number - passed < count) {
      *element = e;
      *triangle = number - passed;
      return;
    }
    passed += count;
  }
}

// query->distance is the length of the cast on entry and the distance of the hit afterwards; a
// miss leaves it unchanged. The direction should have unit length, because without scale that
// distance is used as the object-space length directly.
bool RX3_geometric::RayCast(const ObjectTransform& transform, const mth::Vector3& origin,
                            const mth::Vector3& direction, RX3_RayCastQuery* query, s32* elementOut,
                            s32* triangleOut, s32* elementHint, s32* triangleHint, RX3_ElementFilter elementFilter,
                            RX3_TagFilter tagFilter) const {
  ObjectTransform inverse;
  ObjectTransform::Copy(inverse, transform);
  ObjectTransform::Invert(inverse, inverse);

  RayCastState s{};
  s.transform = &transform;
  s.inverse = &inverse;
  inverse.TransformPoint(s.origin, origin);
  s.direction = direction;
  inverse.TransformVectorInPlace(s.direction);
  s.direction = mth::Normalize(s.direction);
  s.length = query->distance;
  // A scaled transform changes lengths, so the whole span is brought into object space and
  // measured: with a uniform scale of 2, a distance of 10 becomes 5.
  if (transform.IsScaled()) {
    mth::Vector3 span = direction * query->distance;
    inverse.TransformVectorInPlace(span);
    s.length = mth::Length(span);
  }
  s.query = query;
  s.elementOut = elementOut;
  s.triangleOut = triangleOut;
  s.elementFilter = elementFilter;
  s.tagFilter = tagFilter;
  s.points = m_Points;
  // A null array counts as empty here and for the elements, so the range checks further on cover
  // it as well.
  s.pointCount = m_Points ? m_PointCount : 0;
  s.elements = m_Elements;
  s.elementCount = m_Elements ? m_ElementCount : 0;
  s.tags = m_TriangleTags;
  s.tagCount = m_TriangleTagCount < s.elementCount ? m_TriangleTagCount : s.elementCount;

  if (!m_Bounds) return false;
  mth::Bounds box;
  m_Bounds->GetLocalBounds(box);
  if (!mth::IntersectSegmentBox(s.origin, s.direction, box, s.length)) return false;

  const bool firstHit = (query->flags & RX3_RayCastQuery::kFirstHit) != 0;
  if (elementHint && triangleHint && *elementHint != -1) {
    const u32 e = static_cast<u32>(*elementHint), t = static_cast<u32>(*triangleHint);
    // Trying the hint first can shorten the segment before the search starts. Only the element is
    // checked here, since RayCastTriangle checks the triangle number itself.
    if (e < s.elementCount && RayCastTriangle(s, e, t) && firstHit) return true;
  }
  // Reached unless the hint settled a first-hit query, so a kept hint means that the same triangle
  // was hit again.
  if (elementHint) *elementHint = -1;
  if (triangleHint) *triangleHint = -1;

  if (m_TriangleTree && m_TriangleTree->GetNodeCount()) {
    // The bit array is grown to this visual's triangles before it is cleared. It is shared,
    // so the walk holds the renderer lock (recursive: callers normally hold it already).
    const u32 triangles = GetTriangleCount();
    u32* local = nullptr;
    RX3_RendererLock lock;
    RX3_Renderer* renderer = lock.Get();
    s.bits = renderer ? renderer->AcquireCastBits(triangles) : nullptr;
    if (!s.bits) {
      // No renderer (tools, tests) or no memory there: the cast keeps its own bits.
      const u32 bytes = (triangles / 32u + 1u) * 4u;
      local = static_cast<u32*>(mem::AllocatorAlloc(bytes, 16));
      // The hinted triangle may already have been hit, so its result is returned rather than a
      // plain miss.
      if (!local) return s.hit;
      std::memset(local, 0, bytes);
      s.bits = local;
    }
    u32 starts[16];
    u32* firstTriangle = s.elementCount <= 16 ? starts
                                              : static_cast<u32*>(mem::AllocatorAlloc(s.elementCount * 4u, 16));
    if (firstTriangle) {
      u32 sum = 0;
      for (u32 e = 0; e < s.elementCount; ++e) {
        // Running totals turn local triangle numbers into bit numbers: counts of 4, 6 and 3 start
        // at 0, 4 and 10.
        firstTriangle[e] = sum;
        sum += m_Elements[e].triangleCount;
      }
      s.firstTriangle = firstTriangle;
      RayCastWalk(s, *m_TriangleTree, 0);
      if (firstTriangle != starts) mem::AllocatorFree(firstTriangle);
    }
    if (local) mem::AllocatorFree(local);
    return s.hit;
  }

  // Each triangle comes up once in this scan, so it needs no bit array.
  for (u32 e = 0; e < s.elementCount; ++e) {
    const RX3_GeometricElement& element = m_Elements[e];
    if (elementFilter && !elementFilter(element.material)) continue;
    for (u32 t = 0; t < element.triangleCount; ++t) {
      if (!RayCastTagAccepts(s, e, t)) continue;
      if (RayCastTriangle(s, e, t) && firstHit) return true;
    }
  }
  return s.hit;
}

// The world box is taken from the transformed points, not from the corners of the local box, so it
// stays tight under rotation. Without points it returns false and leaves the outputs alone.
bool RX3_geometric::ComputeBounds(const ObjectTransform& transform, mth::Vector3* localMin, mth::Vector3* localMax,
                                  mth::Vector3* worldMin, mth::Vector3* worldMax) const {
  if (!m_Points || !m_PointCount) return false;
  mth::Vector3 lo = m_Points[0], hi = m_Points[0];
  mth::Vector3 wlo, whi;
  transform.TransformPoint(wlo, m_Points[0]);
  whi = wlo;
  for (u32 i = 1; i < m_PointCount; ++i) {
    const mth::Vector3& p = m_Points[i];
    lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
    hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
    mth::Vector3 w;
    transform.TransformPoint(w, p);
    wlo = {std::fmin(wlo.x, w.x), std::fmin(wlo.y, w.y), std::fmin(wlo.z, w.z)};
    whi = {std::fmax(whi.x, w.x), std::fmax(whi.y, w.y), std::fmax(whi.z, w.z)};
  }
  // The margin gives flat geometry some thickness: a sheet at z = 0 gets a box from -0.001 to
  // 0.001. It is added after the transform, so scale does not change it.
  const mth::Vector3 margin{kRayCastBoundsMargin, kRayCastBoundsMargin, kRayCastBoundsMargin};
  *localMin = lo - margin;
  *localMax = hi + margin;
  *worldMin = wlo - margin;
  *worldMax = whi + margin;
  return true;
}

u16 RX3_geometric::GetTriangleTag(u32 which, u32 element, u32 triangle) const {
  if (!m_TriangleTags || which > 1 || element >= m_TriangleTagCount) return 0;
  const RX3_TriangleTags& tags = m_TriangleTags[element];
  if (!tags.pairs || triangle >= tags.count) return 0;
  // Tags lie in pairs, so tag 1 of triangle 3 is entry 7. An answer of 0 can mean a stored 0 or no
  // tag at all.
  return tags.pairs[triangle * 2u + which];
}
