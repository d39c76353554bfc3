#include "motion/shapes/hullbuilder.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>

namespace Motion {

namespace {

using HullBuild::kNone;

constexpr f32 kHullThinBox = 1e-4f;       // thinnest bounding box side (input units)
constexpr f32 kHullFlat = 1e-4f;          // line and plane distances of the initial simplex
constexpr f32 kHullNearSquared = 1e-7f;   // a corner this close to the new point (squared)
constexpr f32 kHullParallel = 1e-7f;      // cross product components of parallel directions
constexpr f32 kHullWidenCosine = 0.5f;    // neighbours within 60 degrees may be widened
constexpr f32 kHullThird = 0.33333334f;
constexpr u32 kHullNoSlot = 0xFFFFFFFF;

HullPoint HullSub(const HullPoint& a, const HullPoint& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
HullPoint HullCross(const HullPoint& a, const HullPoint& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
f32 HullDot(const HullPoint& a, const HullPoint& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
f32 HullDot(const f32 n[3], const HullPoint& b) { return n[0] * b.x + n[1] * b.y + n[2] * b.z; }

// Whether the triangle (apex, apex + s, apex + e), with fold = s x e, has no area: a
// corner on the apex, or the two directions from it parallel.
bool HullConeFaceFlat(const HullPoint& s, const HullPoint& e, const HullPoint& fold) {
  const f32 ss = HullDot(s, s);
  const f32 ee = HullDot(e, e);
  if (!(ss > 0.0f) || !(ee > 0.0f)) return true;
  const f32 scale = 1.0f / std::sqrt(ss * ee);
  return std::fabs(fold.x * scale) <= kHullParallel && std::fabs(fold.y * scale) <= kHullParallel &&
         std::fabs(fold.z * scale) <= kHullParallel;
}

template <class T, class SizeT>
bool HullFill(Array<T, SizeT>& array, u32 count, T value) {
  if (!array.SetCapacity(count)) return false;
  for (u32 i = 0; i < count; ++i) array.data[i] = value;
  array.count = static_cast<SizeT>(count);
  return true;
}

}  // namespace

HullBuilder::HullBuilder(f32 toleranceValue) : tolerance(toleranceValue) {}

HullBuilder::~HullBuilder() { Release(); }

void HullBuilder::Release() {
  points.Free();
  visible.Free();
  pending.Free();
  conflictCount.Free();
  faces.Free();
  vertexUse.Free();
  conflictNodes.Free();
  m_Heap.Free();
  m_HeapSlot.Free();
  m_PendingSlot.Free();
  m_Offer.Free();
  m_OfferBits.Free();
  m_ConePlanes.Free();
  m_OfferStamp.Free();
  m_Horizon.Free();
  m_NewFaces.Free();
}

s32 BuildConvexHull(const f32* points, u32 count, f32 tolerance, HullResult* result) {
  HullBuilder builder(tolerance);
  return builder.Build(points, count, result);
}

s32 HullBuilder::Build(const f32* source, u32 count, HullResult* result) {
  result->vertices.count = 0;
  result->triangles.count = 0;
  if (count < 4) return HullBuild::kTooFewPoints;
  // Indices are 16 bits with 0xFFFF meaning none.
  if (count > HullBuild::kMaxPoints) return HullBuild::kTooLarge;
  input = source;

  f32 low[3];
  f32 high[3];
  for (u32 axis = 0; axis < 3; ++axis) low[axis] = high[axis] = source[axis];
  for (u32 i = 0; i < count; ++i) {
    for (u32 axis = 0; axis < 3; ++axis) {
      const f32 v = source[3 * i + axis];
      if (!std::isfinite(v)) return HullBuild::kDegenerate;
      if (v < low[axis]) low[axis] = v;
      if (v > high[axis]) high[axis] = v;
    }
  }
  f32 size[3];
  for (u32 axis = 0; axis < 3; ++axis) {
    size[axis] = high[axis] - low[axis];
    if (size[axis] <= kHullThinBox) return HullBuild::kDegenerate;
  }

  // Everything below works in the unit cube.
  if (!points.SetCapacity(count)) return HullBuild::kTooLarge;
  points.count = count;
  for (u32 i = 0; i < count; ++i) {
    const f32* q = source + 3 * i;
    points[i] = {(q[0] - low[0]) / size[0], (q[1] - low[1]) / size[1], (q[2] - low[2]) / size[2]};
  }
  if (!HullFill(conflictCount, count, u16{0}) || !HullFill(vertexUse, count, u16{0}) ||
      !HullFill(m_PendingSlot, count, kNone) || !HullFill(m_OfferStamp, count, 0u) ||
      !HullFill(m_OfferBits, (count + 63) / 64, u64{0}))
    return HullBuild::kTooLarge;
  // A closed triangle hull over k corners has 2 k - 4 faces, so the live faces never pass
  // 2 count - 4 (nor the 16-bit limit): room for them up front keeps the face arrays from
  // being copied and touched afresh as they grow.
  const u32 faceRoom = std::min<u32>(2 * count - 4, kNone);
  if ((faces.capacity < faceRoom && !faces.SetCapacity(faceRoom)) ||
      (m_HeapSlot.capacity < faceRoom && !m_HeapSlot.SetCapacity(faceRoom)) ||
      (m_Heap.capacity < faceRoom && !m_Heap.SetCapacity(faceRoom)))
    return HullBuild::kTooLarge;
  faces.count = 0;
  pending.count = 0;
  conflictNodes.count = 0;
  freeNode = kNone;
  m_Heap.count = 0;
  m_HeapSlot.count = 0;
  m_Stamp = 0;
  m_Overflow = false;

  s32 code = Run(count);
  if (code == HullBuild::kBuilt && !Output(result)) code = HullBuild::kTooLarge;
  if (code != HullBuild::kBuilt) {
    result->vertices.count = 0;
    result->triangles.count = 0;
  }
  return code;
}

inline f32 HullBuilder::Distance(const HullFace& face, u16 point) const {
  return HullDot(face.normal, points[point]) - face.offset;
}

bool HullBuilder::MakeFace(u16 a, u16 b, u16 c, u16 n0, u16 n1, u16 n2) {
  if (faces.count >= kNone) {
    m_Overflow = true;
    return false;
  }
  const HullPoint& q0 = points[a];
  const HullPoint& q1 = points[b];
  const HullPoint& q2 = points[c];
  HullFace face{};
  face.corner[0] = a;
  face.corner[1] = b;
  face.corner[2] = c;
  face.neighbour[0] = n0;
  face.neighbour[1] = n1;
  face.neighbour[2] = n2;
  face.conflictHead = kNone;
  face.farthest = kNone;
  const HullPoint n = HullCross(HullSub(q1, q0), HullSub(q2, q0));
  const f32 length = std::sqrt(HullDot(n, n));
  // A degenerate corner triple keeps a zero normal: nothing is ever outside it.
  const f32 scale = length > 0.0f ? 1.0f / length : 0.0f;
  face.normal[0] = n.x * scale;
  face.normal[1] = n.y * scale;
  face.normal[2] = n.z * scale;
  const HullPoint centroid = {(q0.x + q1.x + q2.x) * kHullThird, (q0.y + q1.y + q2.y) * kHullThird,
                              (q0.z + q1.z + q2.z) * kHullThird};
  face.offset = HullDot(face.normal, centroid);
  if (!faces.Append(face) || !m_HeapSlot.Append(kHullNoSlot)) {
    m_Overflow = true;
    return false;
  }
  ++vertexUse[a];
  ++vertexUse[b];
  ++vertexUse[c];
  return true;
}

// Most tests find the point inside: the test is inline, the entry made out of line.
inline void HullBuilder::Assign(u16 point, u16 faceIndex) {
  const f32 distance = Distance(faces[faceIndex], point);
  if (distance > 0.0f) AddConflict(point, faceIndex, distance);
}

void HullBuilder::AddConflict(u16 point, u16 faceIndex, f32 distance) {
  HullFace& face = faces[faceIndex];
  u16 node = freeNode;
  if (node != kNone) {
    freeNode = conflictNodes[node].next;
  } else {
    if (conflictNodes.count >= kNone || !conflictNodes.Append(ConflictNode{})) {
      m_Overflow = true;
      return;
    }
    node = static_cast<u16>(conflictNodes.count - 1);
  }
  conflictNodes[node] = {point, face.conflictHead};
  face.conflictHead = node;
  if (distance > face.farthestDistance) {
    face.farthest = point;
    face.farthestDistance = distance;
    HeapOffer(faceIndex);
  }
  ++conflictCount[point];
}

// ---- The faces ordered for the pick: largest farthest distance first, then the lowest
// index. Only faces whose farthest distance passes the tolerance are held.

bool HullBuilder::HeapBefore(u32 a, u32 b) const {
  const f32 da = faces[a].farthestDistance;
  const f32 db = faces[b].farthestDistance;
  return da > db || (da == db && a < b);
}

void HullBuilder::HeapUp(u32 slot) {
  while (slot > 0) {
    const u32 parent = (slot - 1) / 2;
    if (!HeapBefore(m_Heap[slot], m_Heap[parent])) break;
    std::swap(m_Heap[slot], m_Heap[parent]);
    m_HeapSlot[m_Heap[slot]] = slot;
    m_HeapSlot[m_Heap[parent]] = parent;
    slot = parent;
  }
}

void HullBuilder::HeapDown(u32 slot) {
  for (;;) {
    const u32 left = 2 * slot + 1;
    if (left >= m_Heap.count) break;
    u32 best = left;
    if (left + 1 < m_Heap.count && HeapBefore(m_Heap[left + 1], m_Heap[left])) best = left + 1;
    if (!HeapBefore(m_Heap[best], m_Heap[slot])) break;
    std::swap(m_Heap[slot], m_Heap[best]);
    m_HeapSlot[m_Heap[slot]] = slot;
    m_HeapSlot[m_Heap[best]] = best;
    slot = best;
  }
}

void HullBuilder::HeapOffer(u16 face) {
  if (!(faces[face].farthestDistance > tolerance)) return;
  u32 slot = m_HeapSlot[face];
  if (slot == kHullNoSlot) {
    if (!m_Heap.Append(face)) {
      m_Overflow = true;
      return;
    }
    slot = m_Heap.count - 1;
    m_HeapSlot[face] = slot;
  }
  HeapUp(slot);
}

void HullBuilder::HeapRemove(u16 face) {
  const u32 slot = m_HeapSlot[face];
  if (slot == kHullNoSlot) return;
  m_HeapSlot[face] = kHullNoSlot;
  const u32 last = m_Heap.count - 1;
  m_Heap.count = last;
  if (slot == last) return;
  m_Heap[slot] = m_Heap[last];
  m_HeapSlot[m_Heap[slot]] = slot;
  HeapDown(slot);
  HeapUp(slot);
}

// ---- One insertion.

s32 HullBuilder::Run(u32 count) {
  const HullPoint* p = points.data;
  // Initial simplex.
  u16 i0 = 0;
  for (u32 i = 1; i < count; ++i)
    if (p[i].x < p[i0].x) i0 = static_cast<u16>(i);
  u16 i1 = i0;
  f32 best = -1.0f;
  for (u32 i = 0; i < count; ++i) {
    const HullPoint d = HullSub(p[i], p[i0]);
    const f32 squared = HullDot(d, d);
    if (squared > best) {
      best = squared;
      i1 = static_cast<u16>(i);
    }
  }
  const HullPoint axis = HullSub(p[i1], p[i0]);
  const f32 axisSquared = HullDot(axis, axis);
  u16 i2 = i0;
  best = -1.0f;
  for (u32 i = 0; i < count; ++i) {
    const HullPoint c = HullCross(HullSub(p[i], p[i0]), axis);
    const f32 squared = HullDot(c, c) / axisSquared;
    if (squared > best) {
      best = squared;
      i2 = static_cast<u16>(i);
    }
  }
  if (std::sqrt(best) <= kHullFlat) return HullBuild::kCollinear;
  const HullPoint normal = HullCross(axis, HullSub(p[i2], p[i0]));
  const f32 planeOffset = HullDot(normal, p[i0]);
  u16 i3 = kNone;
  best = -1.0f;
  for (u32 i = 0; i < count; ++i) {
    if (i == i0 || i == i1 || i == i2) continue;
    const f32 distance = std::fabs(HullDot(normal, p[i]) - planeOffset);
    if (distance > best) {
      best = distance;
      i3 = static_cast<u16>(i);
    }
  }
  if (i3 == kNone || best <= kHullFlat) return HullBuild::kDegenerate;
  if (HullDot(normal, p[i3]) - planeOffset > 0.0f) std::swap(i0, i1);

  if (!MakeFace(i0, i1, i2, 1, 2, 3) || !MakeFace(i0, i3, i1, 3, 2, 0) || !MakeFace(i1, i3, i2, 1, 3, 0) ||
      !MakeFace(i2, i3, i0, 2, 1, 0))
    return HullBuild::kTooLarge;
  for (u32 i = 0; i < count; ++i) {
    if (i == i0 || i == i1 || i == i2 || i == i3) continue;
    for (u16 f = 0; f < 4; ++f) Assign(static_cast<u16>(i), f);
    if (conflictCount[i] != 0) {
      m_PendingSlot[i] = static_cast<u16>(pending.count);
      if (!pending.Append(static_cast<u16>(i))) m_Overflow = true;
    }
  }
  if (m_Overflow) return HullBuild::kTooLarge;

  while (m_Heap.count != 0) {
    const u16 top = static_cast<u16>(m_Heap[0]);
    const u16 picked = faces[top].farthest;
    ++m_Stamp;
    MarkVisible(picked, top);
    Widen(picked);
    // Highest index first: the face moved into a freed slot is then never a marked one.
    std::sort(visible.data, visible.data + visible.count, [](u16 a, u16 b) { return a > b; });
    m_Horizon.count = 0;
    m_Offer.count = 0;
    for (u32 i = 0; i < visible.count; ++i) RemoveFace(visible[i]);
    visible.count = 0;
    // The cone over every open edge, faces in index order.
    std::sort(m_Horizon.data, m_Horizon.data + m_Horizon.count);
    m_Horizon.count = static_cast<u32>(std::unique(m_Horizon.data, m_Horizon.data + m_Horizon.count) - m_Horizon.data);
    m_NewFaces.count = 0;
    for (u32 h = 0; h < m_Horizon.count; ++h) {
      const u16 kept = m_Horizon[h];
      for (u32 k = 0; k < 3; ++k) {
        if (faces[kept].neighbour[k] != kNone) continue;
        const u16 created = static_cast<u16>(faces.count);
        if (!MakeFace(picked, faces[kept].corner[(k + 1) % 3], faces[kept].corner[k], kNone, kept, kNone))
          return HullBuild::kTooLarge;
        faces[kept].neighbour[k] = created;
        if (!m_NewFaces.Append(created)) return HullBuild::kTooLarge;
      }
    }
    Reassign(picked);
    LinkCone();
    if (m_Overflow) return HullBuild::kTooLarge;
  }
  return HullBuild::kBuilt;
}

void HullBuilder::MarkVisible(u16 picked, u16 top) {
  // The faces that see the point: those whose conflict lists hold it, which are its
  // conflict count in number and normally one connected patch around the picked face.
  visible.count = 0;
  faces[top].mark |= 1;
  if (!visible.Append(top)) m_Overflow = true;
  for (u32 i = 0; i < visible.count; ++i) {
    const HullFace& face = faces[visible[i]];
    for (u32 k = 0; k < 3; ++k) {
      const u16 g = face.neighbour[k];
      if (g == kNone || (faces[g].mark & 1) || !(Distance(faces[g], picked) > 0.0f)) continue;
      faces[g].mark |= 1;
      if (!visible.Append(g)) m_Overflow = true;
    }
  }
  if (visible.count == conflictCount[picked]) return;
  // A patch that is not connected: test every face.
  for (u32 f = 0; f < faces.count; ++f) {
    if ((faces[f].mark & 1) || !(Distance(faces[f], picked) > 0.0f)) continue;
    faces[f].mark |= 1;
    if (!visible.Append(static_cast<u16>(f))) m_Overflow = true;
  }
}

void HullBuilder::Widen(u16 picked) {
  const HullPoint& apex = points[picked];
  for (u32 i = 0; i < visible.count; ++i) {
    const u16 f = visible[i];
    for (u32 k = 0; k < 3; ++k) {
      const u16 g = faces[f].neighbour[k];
      if (g == kNone || (faces[g].mark & 1)) continue;
      const HullFace& other = faces[g];
      bool candidate = faces[f].normal[0] * other.normal[0] + faces[f].normal[1] * other.normal[1] +
                           faces[f].normal[2] * other.normal[2] >
                       kHullWidenCosine;
      if (!candidate) {
        // Degenerate for the point: a corner on it, or two corners in one direction from it.
        HullPoint unit[3];
        for (u32 j = 0; j < 3 && !candidate; ++j) {
          const HullPoint d = HullSub(points[other.corner[j]], apex);
          const f32 squared = HullDot(d, d);
          if (squared < kHullNearSquared) {
            candidate = true;
            break;
          }
          const f32 inverse = 1.0f / std::sqrt(squared);
          unit[j] = {d.x * inverse, d.y * inverse, d.z * inverse};
        }
        for (u32 j = 0; j < 3 && !candidate; ++j) {
          const HullPoint c = HullCross(unit[j], unit[(j + 1) % 3]);
          candidate = std::fabs(c.x) <= kHullParallel && std::fabs(c.y) <= kHullParallel &&
                      std::fabs(c.z) <= kHullParallel;
        }
      }
      if (!candidate) continue;
      // Would the cone face across this edge fold back onto the neighbour? A cone face
      // whose apex lies on the edge's line has no area: the sign of its normal is rounding
      // noise, and it counts as folding.
      const HullPoint s = HullSub(points[faces[f].corner[k]], apex);
      const HullPoint e = HullSub(points[faces[f].corner[(k + 1) % 3]], apex);
      const HullPoint fold = HullCross(s, e);
      if (HullDot(other.normal, fold) > 0.0f && !HullConeFaceFlat(s, e, fold)) continue;
      faces[g].mark |= 1;
      if (!visible.Append(g)) m_Overflow = true;
    }
  }
}

void HullBuilder::OfferPoint(u16 point) {
  if (m_OfferStamp[point] == m_Stamp) return;
  m_OfferStamp[point] = m_Stamp;
  if (!m_Offer.Append(point)) m_Overflow = true;
}

void HullBuilder::RemoveFace(u16 index) {
  HullFace& face = faces[index];
  for (u16 node = face.conflictHead; node != kNone;) {
    ConflictNode& entry = conflictNodes[node];
    const u16 next = entry.next;
    --conflictCount[entry.point];
    OfferPoint(entry.point);
    entry.next = freeNode;
    freeNode = node;
    node = next;
  }
  for (u32 k = 0; k < 3; ++k) {
    const u16 g = face.neighbour[k];
    if (g == kNone) continue;
    for (u16& back : faces[g].neighbour)
      if (back == index) back = kNone;
    if (!(faces[g].mark & 1) && !m_Horizon.Append(g)) m_Overflow = true;
  }
  for (u16 corner : face.corner) --vertexUse[corner];
  HeapRemove(index);

  const u16 last = static_cast<u16>(faces.count - 1);
  if (last != index) {
    faces[index] = faces[last];
    const u32 slot = m_HeapSlot[last];
    m_HeapSlot[index] = slot;
    if (slot != kHullNoSlot) {
      m_Heap[slot] = index;
      HeapUp(slot);
    }
    for (u16 g : faces[index].neighbour) {
      if (g == kNone) continue;
      for (u16& back : faces[g].neighbour)
        if (back == last) back = index;
    }
    for (u32 h = 0; h < m_Horizon.count; ++h)
      if (m_Horizon[h] == last) m_Horizon[h] = index;
  }
  faces.count = last;
  m_HeapSlot.count = last;
}

void HullBuilder::Reassign(u16 picked) {
  // Only points that stood outside a removed face or outside a face on the horizon can be
  // outside a cone face (the cone lies over the removed faces and meets the horizon faces
  // along their open edges); the other pending points are passed over. The offers run in
  // the order of the pending list, as a walk over the whole list would make them.
  for (u32 h = 0; h < m_Horizon.count; ++h)
    for (u16 node = faces[m_Horizon[h]].conflictHead; node != kNone; node = conflictNodes[node].next)
      OfferPoint(conflictNodes[node].point);
  // In the order of their pending slots, which differ: a bit per slot, read back word by
  // word over the span the slots cover, in place of a sort.
  u32 firstWord = 0xFFFFFFFFu, lastWord = 0;
  for (u32 i = 0; i < m_Offer.count; ++i) {
    const u32 slot = m_PendingSlot[m_Offer[i]];
    if (slot >= pending.count) continue;  // every offered point is pending
    m_OfferBits[slot >> 6] |= u64{1} << (slot & 63);
    firstWord = std::min(firstWord, slot >> 6);
    lastWord = std::max(lastWord, slot >> 6);
  }
  u32 ordered = 0;
  for (u32 word = firstWord; word <= lastWord; ++word) {
    u64 bits = m_OfferBits[word];
    m_OfferBits[word] = 0;
    for (; bits != 0; bits &= bits - 1) m_Offer[ordered++] = pending[64 * word + static_cast<u32>(__builtin_ctzll(bits))];
  }
  m_Offer.count = ordered;
  // The cone's planes four faces to a group, a register per coordinate and one for the
  // offsets (lanes past the last face zero: their distance is never above 0). Each lane
  // computes a distance as Distance does, in the same order, so the same points are put on
  // the same lists in the same order.
  const u32 groups = (m_NewFaces.count + 3) / 4;
  if (!m_ConePlanes.SetCapacity(16 * (groups > 0 ? groups : 1))) {
    m_Overflow = true;
    return;
  }
  for (u32 g = 0; g < groups; ++g) {
    f32* plane = m_ConePlanes.data + 16 * g;
    for (u32 lane = 0; lane < 4; ++lane) {
      const u32 n = 4 * g + lane;
      const HullFace* face = n < m_NewFaces.count ? &faces[m_NewFaces[n]] : nullptr;
      for (u32 k = 0; k < 3; ++k) plane[4 * k + lane] = face ? face->normal[k] : 0.0f;
      plane[12 + lane] = face ? face->offset : 0.0f;
    }
  }
  u32 lo = 0;
  u32 hi = m_Offer.count;
  while (lo < hi) {
    const u16 point = m_Offer[lo];
    if (point != picked) {
      const HullPoint& q = points[point];
      const __m128 x = _mm_set1_ps(q.x), y = _mm_set1_ps(q.y), z = _mm_set1_ps(q.z);
      for (u32 g = 0; g < groups; ++g) {
        const f32* plane = m_ConePlanes.data + 16 * g;
        const __m128 distance =
            _mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_loadu_ps(plane), x), _mm_mul_ps(_mm_loadu_ps(plane + 4), y)),
                                  _mm_mul_ps(_mm_loadu_ps(plane + 8), z)),
                       _mm_loadu_ps(plane + 12));
        u32 outside = static_cast<u32>(_mm_movemask_ps(_mm_cmpgt_ps(distance, _mm_setzero_ps())));
        if (outside == 0) continue;
        alignas(16) f32 distances[4];
        _mm_store_ps(distances, distance);
        for (; outside != 0; outside &= outside - 1) {
          const u32 lane = static_cast<u32>(__builtin_ctz(outside));
          AddConflict(point, m_NewFaces[4 * g + lane], distances[lane]);
        }
      }
    }
    if (conflictCount[point] == 0) {
      // Leaves the list; the last entry takes its place and is looked at next.
      const u16 slot = m_PendingSlot[point];
      const u16 moved = pending[pending.count - 1];
      pending[slot] = moved;
      m_PendingSlot[moved] = slot;
      --pending.count;
      m_PendingSlot[point] = kNone;
      if (moved != point && hi - 1 > lo && m_Offer[hi - 1] == moved) {
        m_Offer[lo] = moved;
        --hi;
        continue;
      }
    }
    ++lo;
  }
}

void HullBuilder::LinkCone() {
  for (u32 n = 0; n < m_NewFaces.count; ++n) {
    const u16 created = m_NewFaces[n];
    const u16 c = faces[created].corner[1];
    // Around c, always across the edge that starts at c, to the face whose slot is open.
    u16 at = created;
    for (u32 steps = 0; steps <= faces.count; ++steps) {
      const HullFace& face = faces[at];
      const u32 k = face.corner[0] == c ? 0 : (face.corner[1] == c ? 1 : 2);
      const u16 next = face.neighbour[k];
      if (next == kNone) {
        faces[created].neighbour[0] = at;
        faces[at].neighbour[k] = created;
        break;
      }
      at = next;
    }
  }
}

bool HullBuilder::Output(HullResult* result) {
  // Renumber the corners in input order; the pending slots are no longer needed.
  IndexArray& number = m_PendingSlot;
  u32 vertices = 0;
  for (u32 i = 0; i < points.count; ++i) {
    if (vertexUse[i] == 0) continue;
    number[i] = static_cast<u16>(vertices++);
    const f32* q = input + 3 * i;
    if (!result->vertices.Append(HullPoint{q[0], q[1], q[2]})) return false;
  }
  for (u32 f = 0; f < faces.count; ++f) {
    const HullFace& face = faces[f];
    const HullTriangle triangle = {{number[face.corner[0]], number[face.corner[1]], number[face.corner[2]]}};
    if (!result->triangles.Append(triangle)) return false;
  }
  return true;
}

}  // namespace Motion
