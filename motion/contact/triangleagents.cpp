/*
 * Answers overlap queries and builds contact lists for a sphere, box, capsule or hull (shape B)
 * against a triangle mesh or heightfield (shape A). Each agent method picks a filter and a
 * triangle source, then enters TaOverlaps or TaCollide. Both use TaWalk, which finds the triangles
 * near B in A's frame and hands the accepted ones to a visitor that runs the test for that kind of
 * shape. Contacts go straight into the caller's array, and the running count marks the next free
 * slot. Mesh contacts may afterwards be thinned by FilterNormalsPerKey, which relies on the face
 * id in the low half of each tag.
 */
#include "motion/contact/triangleagents.h"

#include <cfloat>
#include <cmath>

#include "motion/contact/agentcells.h"
#include "motion/contact/boxtriangle.h"
#include "motion/contact/closestpoints.h"
#include "motion/contact/convexpair.h"
#include "motion/contact/hulltriangle.h"
#include "motion/contact/smallindexarray.h"
#include "motion/contact/trianglecontacts.h"
#include "motion/contact/triangleoverlap.h"
#include "motion/runtime/scratcharray.h"
#include "motion/shapes/convexhull.h"
#include "motion/shapes/heightfield.h"
#include "motion/shapes/material.h"
#include "motion/shapes/meshshape.h"
#include "motion/shapes/primitives.h"
#include "motion/shapes/trianglemesh.h"

namespace Motion {

namespace {

// Selects the branch at compile time. The static_cast to a concrete shape relies on this value
// alone, so it must match the real type of shape B.
enum class TaConvex { kSphere, kBox, kCapsule, kHull };

// A capsule whose half height is below this is tested for overlap as a sphere, because the
// direction of its core would come from a division by almost zero.
constexpr f32 kTaVanishingCore = 1e-6f;
constexpr f32 kTaNormalTolerance = 0.001f;

// Which triangles take part: the material filter of the unfiltered operations (the
// triangle's and the convex shape's collision filters let them collide), or the flag
// masks of the filtered ones. A triangle or a convex shape without a material passes.
struct TaFilter {
  const Material* convex = nullptr;
  bool masks = false;
  u32 words[2] = {0, 0};  // anyMask, allMask

  // A triangle without a material passes before the masks are looked at. With masks set, the
  // convex shape's material plays no part.
  bool Accepts(const Material* triangle) const {
    if (!triangle) return true;
    if (masks) return !MaterialFilter::Rejects(words, static_cast<u32>(triangle->tag));
    return !convex || CollisionFilter::Test(triangle->filter, convex->filter, false, false);
  }
};

TaFilter TaMaterialFilter(const Shape& convex) {
  TaFilter filter;
  filter.convex = convex.material;
  return filter;
}
TaFilter TaMaskFilter(u32 anyMask, u32 allMask) {
  TaFilter filter;
  filter.masks = true;
  filter.words[0] = anyMask;
  filter.words[1] = allMask;
  return filter;
}

// The mesh as a triangle source: 16-bit candidates in the mesh data's unscaled frame,
// corners scaled per axis, per-triangle materials when the shape has index bytes (else
// every triangle passes), key = face id | triangle << 16.
struct TaMesh {
  const MeshShape& shape;
  const TriangleMesh& mesh;

  // Must equal the size of the u16 that Collect writes and Candidate reads.
  static constexpr u32 kElementSize = 2;
  static constexpr bool kNormalFilter = true;
  // The box and hull walk over a mesh goes on after the array is full. The contact routines are
  // then called with a room of 0 and a pointer one past the end, so they must write nothing and
  // return 0.
  static constexpr bool kBoxStopsWhenFull = false;

  u32 Total() const { return mesh.triangles.count; }
  // The box divided by the scale; a negative component exchanges its axis's bounds (a
  // mirrored mesh), a zero one gathers nothing.
  bool ToSourceBox(f32 box[6]) const {
    // With scale -2, bounds of 2 to 6 divide to -1 and -3. The exchange stores them as -3 to -1,
    // keeping lower below upper.
    for (u32 k = 0; k < 3; ++k) {
      const f32 s = shape.scale[k];
      if (s == 0.0f || !std::isfinite(s)) return false;
      const f32 inverse = 1.0f / s;
      const f32 lower = box[k] * inverse, upper = box[k + 3] * inverse;
      box[k] = s < 0.0f ? upper : lower;
      box[k + 3] = s < 0.0f ? lower : upper;
    }
    return true;
  }
  u32 Collect(const f32 box[6], void* out, u32 maximum) const {
    return mesh.CollectTrianglesInBox(box, static_cast<u16*>(out), maximum);
  }
  u32 Candidate(const void* elements, u32 i) const { return static_cast<const u16*>(elements)[i]; }
  // Without index bytes the filter is not consulted at all, so flag masks have no effect on such a
  // mesh either.
  bool Accepts(u32 t, const TaFilter& filter) const {
    return shape.materialIndices.count == 0 || filter.Accepts(shape.GetTriangleMaterial(t));
  }
  void Corners(u32 t, Vector4 corners[3]) const {
    const TriangleMesh::Triangle& triangle = mesh.triangles[t];
    for (u32 k = 0; k < 3; ++k) {
      const f32* v = mesh.vertices[triangle.v[k]].v;
      corners[k] = {v[0] * shape.scale[0], v[1] * shape.scale[1], v[2] * shape.scale[2], 0.0f};
    }
  }
  // Triangle 3 of face 5 gives 0x00030005, and without a region id it gives 0x00030003. Candidates
  // are 16 bits wide, so the shift loses nothing. FilterNormalsPerKey groups by the low half.
  u32 Key(u32 t) const {
    const u32 face = t < mesh.regionIds.count ? mesh.regionIds[t] : t;
    return (face & 0xFFFFu) | t << 16;
  }
};

// The heightfield as a triangle source: 32-bit candidates, corners from the heights,
// the cell's material (the shape's without cell bytes) always filtered, key = triangle.
struct TaField {
  const HeightField& field;

  static constexpr u32 kElementSize = 4;
  // The key here is the plain triangle number. Grouping by its low 16 bits would put triangles
  // 65,536 apart into one group.
  static constexpr bool kNormalFilter = false;
  static constexpr bool kBoxStopsWhenFull = true;

  u32 Total() const { return field.TriangleCount(); }
  bool ToSourceBox(f32*) const { return true; }
  u32 Collect(const f32 box[6], void* out, u32 maximum) const {
    return field.CollectTrianglesInBox(box, static_cast<u32*>(out), maximum);
  }
  u32 Candidate(const void* elements, u32 i) const { return static_cast<const u32*>(elements)[i]; }
  // Two consecutive triangles share a cell: 6 and 7 both belong to cell 3.
  bool Accepts(u32 t, const TaFilter& filter) const { return filter.Accepts(field.GetCellMaterial(t / 2)); }
  void Corners(u32 t, Vector4 corners[3]) const { field.GetTriangle(t, &corners[0], &corners[1], &corners[2]); }
  u32 Key(u32 t) const { return t; }
};

// The two poses with their fourth lanes cleared, and B's placement in A's frame.
struct TaFrame {
  Transform a;
  Transform b;
  Transform relative;
};

// Drops whatever the caller left in the fourth lanes before four-lane arithmetic can pick it up.
Transform TaClearW(const Transform& t) {
  Transform out;
  const __m128 mask = g_XyzMask.Load();
  out.rotation.r0.Store(_mm_and_ps(t.rotation.r0.Load(), mask));
  out.rotation.r1.Store(_mm_and_ps(t.rotation.r1.Load(), mask));
  out.rotation.r2.Store(_mm_and_ps(t.rotation.r2.Load(), mask));
  out.translation.Store(_mm_and_ps(t.translation.Load(), mask));
  return out;
}

// The relative translation is the world offset turned by the inverse of A's rotation. With A
// unrotated at (10, 0, 0) and B at (12, 0, 0) it is (2, 0, 0).
TaFrame TaMakeFrame(const Transform& transformA, const Transform& transformB) {
  TaFrame frame;
  frame.a = TaClearW(transformA);
  frame.b = TaClearW(transformB);
  Matrix33 inverse;
  inverse.SetInverse(frame.a.rotation);
  frame.relative.rotation.r0.SetZero();
  frame.relative.rotation.r1.SetZero();
  frame.relative.rotation.r2.SetZero();
  frame.relative.rotation.SetMul(inverse, frame.b.rotation);
  const __m128 offset = _mm_sub_ps(frame.b.translation.Load(), frame.a.translation.Load());
  frame.relative.translation.Store(_mm_and_ps(
      RotateRowsLanes(offset, inverse.r0.Load(), inverse.r1.Load(), inverse.r2.Load()), g_XyzMask.Load()));
  return frame;
}

// Gathers the candidates under B's box and calls visit(t) for every accepted one, in
// gathering order, until visit answers false. The candidate list gives its storage
// back on every way out.
template <class Source, class Visit>
void TaWalk(const Source& source, const TaFrame& frame, const Shape& convex, const TaFilter& filter, Visit&& visit) {
  Aabb bounds;
  // The bounds are taken in A's frame, where the triangles are stored, so no triangle has to be
  // transformed before it is gathered.
  convex.ComputeAabb(frame.relative, &bounds);
  f32 box[6] = {bounds.min[0], bounds.min[1], bounds.min[2], bounds.max[0], bounds.max[1], bounds.max[2]};
  if (!source.ToSourceBox(box)) return;
  CandidateList candidates(source.Total(), Source::kElementSize);
  // The list supplies the buffer and its limit, and the source fills it with elements of the size
  // declared above.
  const u32 count =
      candidates.Collect([&](void* out, u32 maximum) { return source.Collect(box, out, maximum); });
  const void* elements = candidates.Elements();
  // Gathering order is also contact order. Once the caller's array is full, the triangles gathered
  // first have won, whatever the depth of later ones.
  for (u32 i = 0; i < count; ++i) {
    const u32 t = source.Candidate(elements, i);
    if (!source.Accepts(t, filter)) continue;
    if (!visit(t)) break;
  }
}

// World corners as three floats each.
struct TaWorldCorners {
  // Four floats per corner, because the unaligned store writes four lanes; with three, the last
  // store would run past the array.
  f32 p[3][4];
};
TaWorldCorners TaToWorld(const Transform& a, const Vector4 corners[3]) {
  TaWorldCorners out;
  for (u32 k = 0; k < 3; ++k) _mm_storeu_ps(out.p[k], PairToWorld(a, corners[k].Load()));
  return out;
}
// Local corners carried through A to world and on into B's frame.
void TaToConvexFrame(const TaFrame& frame, const Vector4 corners[3], Vector4 out[3]) {
  // With A at (10, 0, 0), B at (12, 0, 0) and no rotation, the corner (1, 0, 0) is at 11 in world
  // space and at -1 in B's frame.
  const __m128 tb = frame.b.translation.Load();
  for (u32 k = 0; k < 3; ++k)
    out[k].Store(PairToLocalDirection(frame.b, _mm_sub_ps(PairToWorld(frame.a, corners[k].Load()), tb)));
}

// The capsule's core in A's frame: from centre - e axis along 2 e axis.
void TaCapsuleCore(const TaFrame& frame, f32 halfHeight, Vector4* p0, Vector4* d) {
  // The core runs along the capsule's own y axis. Half height 2 at the origin, unrotated, gives p0
  // = (0, -2, 0) and d = (0, 4, 0). The round ends are not part of it; the radius is passed
  // separately.
  const __m128 axis = _mm_mul_ps(frame.relative.rotation.r1.Load(), _mm_set1_ps(halfHeight));
  p0->Store(_mm_sub_ps(frame.relative.translation.Load(), axis));
  d->Store(_mm_add_ps(axis, axis));
}

bool TaSphereTouches(const Vector4& centre, f32 radius, const Vector4 corners[3]) {
  Vector4 nearest;
  ClosestPointOnTriangle(&nearest, centre, corners[0], corners[1], corners[2]);
  const __m128 gap = _mm_sub_ps(nearest.Load(), centre.Load());
  // Comparing squares avoids a root, and touching counts as overlap.
  return PairDot(gap, gap) <= radius * radius;
}

// Each visit overwrites found, so the walk must stop at the first hit: going on would let a later
// miss erase it. Returning !found does this and also saves the remaining tests.
template <TaConvex Kind, class Source>
bool TaOverlaps(const Source& source, const Transform& transformA, const Shape& convex, const Transform& transformB,
                const TaFilter& filter) {
  const TaFrame frame = TaMakeFrame(transformA, transformB);
  bool found = false;
  TaWalk(source, frame, convex, filter, [&](u32 t) {
    Vector4 corners[3];
    source.Corners(t, corners);
    if constexpr (Kind == TaConvex::kSphere) {
      found = TaSphereTouches(frame.relative.translation, static_cast<const SphereShape&>(convex).radius, corners);
    } else if constexpr (Kind == TaConvex::kCapsule) {
      const auto& capsule = static_cast<const CapsuleShape&>(convex);
      if (capsule.halfHeight < kTaVanishingCore) {
        found = TaSphereTouches(frame.relative.translation, capsule.radius, corners);
      } else {
        Vector4 p0, d, u, r;
        TaCapsuleCore(frame, capsule.halfHeight, &p0, &d);
        // The check above keeps the half height at 1e-6 or more, so the length divided by is not
        // zero.
        u.Store(_mm_div_ps(d.Load(), _mm_sqrt_ps(Dot3Lanes(d.Load(), d.Load()))));
        r.Splat(capsule.radius);
        found = TriangleCapsuleOverlapSimd(corners[0], corners[1], corners[2], p0, d, u, r);
      }
    } else {
      // The box and hull tests work in the convex shape's own frame, where the box is centred at
      // the origin along the axes, so the triangle is moved instead.
      Vector4 local[3];
      TaToConvexFrame(frame, corners, local);
      if constexpr (Kind == TaConvex::kBox) {
        const auto& box = static_cast<const BoxShape&>(convex);
        const Vector4 h = {box.halfExtents[0], box.halfExtents[1], box.halfExtents[2], 0.0f};
        found = TriangleBoxOverlapSimd(local[0], local[1], local[2], h);
      } else {
        found = HullOverlapsTriangle(static_cast<const ConvexHullShape&>(convex), &local[0].x, &local[1].x,
                                     &local[2].x);
      }
    }
    return !found;
  });
  return found;
}

template <TaConvex Kind, class Source>
s32 TaCollide(const Source& source, const CollisionPair& pair, Contact* contacts, s32 capacity,
              const TaFilter& filter) {
  // Checked before the cast, since -1 would turn into a room of 4,294,967,295.
  if (capacity <= 0) return 0;
  const u32 room = static_cast<u32>(capacity);
  const TaFrame frame = TaMakeFrame(pair.transformA, pair.transformB);
  const Shape& convex = *pair.shapeB;
  u32 count = 0;
  TaWalk(source, frame, convex, filter, [&](u32 t) {
    Vector4 corners[3];
    source.Corners(t, corners);
    const u32 key = source.Key(t);
    if constexpr (Kind == TaConvex::kSphere) {
      const f32 r = static_cast<const SphereShape&>(convex).radius;
      Vector4 radius, bound;
      radius.Splat(r);
      bound.Splat(r * r);
      // This call takes no room, so a free slot must exist beforehand. A positive capacity ensures
      // it for the first triangle and the return below for the later ones. The triangle is in A's
      // frame, and frame.a carries the result to world space.
      count += CollideSphereTriangle(frame.relative.translation, radius, bound, corners[0], corners[1], corners[2],
                                     frame.a, &contacts[count], key);
      return count < room;
    } else if constexpr (Kind == TaConvex::kCapsule) {
      const auto& capsule = static_cast<const CapsuleShape&>(convex);
      Vector4 p0, d, p1, halfHeight, radius;
      TaCapsuleCore(frame, capsule.halfHeight, &p0, &d);
      p1.Store(_mm_add_ps(p0.Load(), d.Load()));
      halfHeight.Splat(capsule.halfHeight);
      radius.Splat(capsule.radius);
      // One capsule can give several contacts per triangle, so the remaining room goes along to
      // keep count from passing it.
      count += CollideCapsuleTriangle(p0, p1, d, halfHeight, radius, corners[0], corners[1], corners[2], frame.a,
                                      &contacts[count], room - count, key);
      return count < room;
    } else {
      const TaWorldCorners world = TaToWorld(frame.a, corners);
      u32 written;
      if constexpr (Kind == TaConvex::kBox)
        written = CollideBoxTriangle(static_cast<const BoxShape&>(convex), frame.b, world.p[0], world.p[1],
                                     world.p[2], &contacts[count], room - count, pair.optionA, pair.optionB);
      else
        written = CollideHullTriangle(static_cast<const ConvexHullShape&>(convex), frame.b, world.p[0], world.p[1],
                                      world.p[2], &contacts[count], room - count, pair.optionA, pair.optionB);
      // The convex shape was the first operand above, while in the pair it is shape B, so the new
      // contacts are flipped. The range begins at count because flipping from the start would turn
      // earlier contacts again.
      FlipContacts(&contacts[count], &contacts[count] + written);
      // The box and hull routines are given no key, so the tag is filled in here, before the
      // normal filter reads it.
      for (u32 i = count; i < count + written; ++i) contacts[i].tag = key;
      count += written;
      return !(Source::kBoxStopsWhenFull && count == room);
    }
  });
  // Runs after the walk because a face's deepest contact is known only once all its triangles have
  // been tested. Slots freed here are not refilled.
  if (Source::kNormalFilter && pair.optionA) count = FilterNormalsPerKey(contacts, count);
  return static_cast<s32>(count);
}

// The mesh agents' routines: nothing without mesh data.
template <TaConvex Kind>
bool TaMeshOverlaps(const CollisionPair& pair, const TaFilter& filter) {
  // The mesh has to be shape A of the pair; the cast does not check it.
  const auto& shape = *static_cast<const MeshShape*>(pair.shapeA);
  if (!shape.mesh) return false;
  return TaOverlaps<Kind>(TaMesh{shape, *shape.mesh}, pair.transformA, *pair.shapeB, pair.transformB, filter);
}
template <TaConvex Kind>
s32 TaMeshCollide(const CollisionPair& pair, Contact* contacts, s32 capacity, const TaFilter& filter) {
  const auto& shape = *static_cast<const MeshShape*>(pair.shapeA);
  if (!shape.mesh) return 0;
  return TaCollide<Kind>(TaMesh{shape, *shape.mesh}, pair, contacts, capacity, filter);
}
// The heightfield is itself the triangle source, so there is no separate data pointer to test as
// there is for a mesh.
template <TaConvex Kind>
bool TaFieldOverlaps(const CollisionPair& pair, const TaFilter& filter) {
  return TaOverlaps<Kind>(TaField{*static_cast<const HeightField*>(pair.shapeA)}, pair.transformA, *pair.shapeB,
                          pair.transformB, filter);
}
template <TaConvex Kind>
s32 TaFieldCollide(const CollisionPair& pair, Contact* contacts, s32 capacity, const TaFilter& filter) {
  return TaCollide<Kind>(TaField{*static_cast<const HeightField*>(pair.shapeA)}, pair, contacts, capacity, filter);
}

// With the material filter chosen, the masks are ignored, which is why callers may pass 0 for
// both.
TaFilter TaFieldFilter(const Shape& convex, bool useMaterialFilter, u32 anyMask, u32 allMask) {
  return useMaterialFilter ? TaMaterialFilter(convex) : TaMaskFilter(anyMask, allMask);
}

}  // namespace

// For each face id, keeps the contacts whose normal agrees with that face's deepest contact and
// removes the others. The first pass lists the distinct ids, then each id is handled over the
// whole array. Returns the new count; the survivors fill the front, not necessarily in their
// former order.
u32 FilterNormalsPerKey(Contact* contacts, u32 count) {
  SmallIndexArray keys;
  for (u32 i = 0; i < count; ++i) {
    const u16 key = static_cast<u16>(contacts[i].tag & 0xFFFFu);
    bool seen = false;
    for (u32 j = 0; j < keys.count && !seen; ++j) seen = keys.data[j] == key;
    if (!seen) keys.Add(key);
  }
  for (u32 j = 0; j < keys.count; ++j) {
    const u16 key = keys.data[j];
    // The strict comparison makes the first of equally deep contacts supply the normal, and a NaN
    // separation is never chosen.
    f32 deepest = FLT_MAX;
    f32 normal[3] = {0.0f, 0.0f, 0.0f};
    for (u32 i = 0; i < count; ++i) {
      if ((contacts[i].tag & 0xFFFFu) != key || !(contacts[i].separation < deepest)) continue;
      deepest = contacts[i].separation;
      // Copied rather than pointed to, because the removal below may overwrite the slot it came
      // from.
      for (u32 k = 0; k < 3; ++k) normal[k] = contacts[i].normal[k];
    }
    // The index moves on only when a contact stays. After a removal, slot i holds the former last
    // contact, which still has to be examined.
    for (u32 i = 0; i < count;) {
      const Contact& c = contacts[i];
      bool keep = (c.tag & 0xFFFFu) != key;
      if (!keep) {
        keep = true;
        // Compared per component: against z = 1, a normal with z = 0.9995 stays and one with 0.998
        // goes. The deepest contact matches itself, so with finite values each face keeps at least
        // one.
        for (u32 k = 0; k < 3; ++k) keep = keep && std::fabs(c.normal[k] - normal[k]) <= kTaNormalTolerance;
      }
      if (keep) {
        ++i;
      } else {
        contacts[i] = contacts[count - 1];
        --count;
      }
    }
  }
  return count;
}

s32 CollideHeightFieldSphere(const CollisionPair& pair, Contact* contacts, s32 capacity, bool useMaterialFilter,
                             u32 anyMask, u32 allMask) {
  return TaFieldCollide<TaConvex::kSphere>(pair, contacts, capacity,
                                           TaFieldFilter(*pair.shapeB, useMaterialFilter, anyMask, allMask));
}

// Takes the two shapes by type instead of a pair. It stops at the first accepted triangle the
// sphere touches.
bool HeightFieldOverlapsSphere(const HeightField& field, const Transform& transformA, const SphereShape& sphere,
                               const Transform& transformB, bool useMaterialFilter, u32 anyMask, u32 allMask) {
  return TaOverlaps<TaConvex::kSphere>(TaField{field}, transformA, sphere, transformB,
                                       TaFieldFilter(sphere, useMaterialFilter, anyMask, allMask));
}

s32 CollideHeightFieldHull(const CollisionPair& pair, Contact* contacts, s32 capacity, bool useMaterialFilter,
                           u32 anyMask, u32 allMask) {
  return TaFieldCollide<TaConvex::kHull>(pair, contacts, capacity,
                                         TaFieldFilter(*pair.shapeB, useMaterialFilter, anyMask, allMask));
}

bool HeightFieldOverlapsHull(const HeightField& field, const Transform& transformA, const ConvexHullShape& hull,
                             const Transform& transformB, bool useMaterialFilter, u32 anyMask, u32 allMask) {
  return TaOverlaps<TaConvex::kHull>(TaField{field}, transformA, hull, transformB,
                                     TaFieldFilter(hull, useMaterialFilter, anyMask, allMask));
}

// The mesh agents and the heightfield box and capsule agents carry the skeleton in each
// routine; the heightfield sphere and hull agents forward to their workers.
#define MOTION_TRIANGLE_AGENT(Agent, Overlaps, Collide, Kind)                                                       \
  bool Agent::OverlapsPair(const CollisionPair& pair) {                                                             \
    return Overlaps<Kind>(pair, TaMaterialFilter(*pair.shapeB));                                                   \
  }                                                                                                                 \
  bool Agent::OverlapsFilteredPair(const CollisionPair& pair, u32 anyMask, u32 allMask) {                           \
    return Overlaps<Kind>(pair, TaMaskFilter(anyMask, allMask));                                                   \
  }                                                                                                                 \
  s32 Agent::CollidePair(const CollisionPair& pair, Contact* contacts, s32 capacity) {                              \
    return Collide<Kind>(pair, contacts, capacity, TaMaterialFilter(*pair.shapeB));                                \
  }                                                                                                                 \
  s32 Agent::CollideFilteredPair(const CollisionPair& pair, Contact* contacts, s32 capacity, u32 anyMask,           \
                                 u32 allMask) {                                                                     \
    return Collide<Kind>(pair, contacts, capacity, TaMaskFilter(anyMask, allMask));                                \
  }

// Each line defines the four methods of one agent. The two plain ones filter by shape B's
// material, the two filtered ones by the flag masks. The last argument must name the kind of shape
// the agent receives as shape B.
MOTION_TRIANGLE_AGENT(MeshSphereAgent, TaMeshOverlaps, TaMeshCollide, TaConvex::kSphere)
MOTION_TRIANGLE_AGENT(MeshBoxAgent, TaMeshOverlaps, TaMeshCollide, TaConvex::kBox)
MOTION_TRIANGLE_AGENT(MeshCapsuleAgent, TaMeshOverlaps, TaMeshCollide, TaConvex::kCapsule)
MOTION_TRIANGLE_AGENT(MeshHullAgent, TaMeshOverlaps, TaMeshCollide, TaConvex::kHull)
MOTION_TRIANGLE_AGENT(HeightFieldBoxAgent, TaFieldOverlaps, TaFieldCollide, TaConvex::kBox)
MOTION_TRIANGLE_AGENT(HeightFieldCapsuleAgent, TaFieldOverlaps, TaFieldCollide, TaConvex::kCapsule)

#undef MOTION_TRIANGLE_AGENT

namespace {

// TaMakeFrame clears the lanes again on the way, which changes nothing the second time.
inline Transform TaCleared(const Transform& t) { return TaClearW(t); }

}  // namespace

// The value true selects the material filter, so the two zero masks are never read.
bool HeightFieldSphereAgent::OverlapsPair(const CollisionPair& pair) {
  return HeightFieldOverlapsSphere(*static_cast<const HeightField*>(pair.shapeA), TaCleared(pair.transformA),
                                   *static_cast<const SphereShape*>(pair.shapeB), TaCleared(pair.transformB), true, 0,
                                   0);
}
bool HeightFieldSphereAgent::OverlapsFilteredPair(const CollisionPair& pair, u32 anyMask, u32 allMask) {
  return HeightFieldOverlapsSphere(*static_cast<const HeightField*>(pair.shapeA), TaCleared(pair.transformA),
                                   *static_cast<const SphereShape*>(pair.shapeB), TaCleared(pair.transformB), false,
                                   anyMask, allMask);
}
// The pair goes on with its poses as they are; TaMakeFrame clears their fourth lanes.
s32 HeightFieldSphereAgent::CollidePair(const CollisionPair& pair, Contact* contacts, s32 capacity) {
  return CollideHeightFieldSphere(pair, contacts, capacity, true, 0, 0);
}
s32 HeightFieldSphereAgent::CollideFilteredPair(const CollisionPair& pair, Contact* contacts, s32 capacity,
                                                u32 anyMask, u32 allMask) {
  return CollideHeightFieldSphere(pair, contacts, capacity, false, anyMask, allMask);
}

bool HeightFieldHullAgent::OverlapsPair(const CollisionPair& pair) {
  return HeightFieldOverlapsHull(*static_cast<const HeightField*>(pair.shapeA), TaCleared(pair.transformA),
                                 *static_cast<const ConvexHullShape*>(pair.shapeB), TaCleared(pair.transformB), true,
                                 0, 0);
}
// The value false selects the masks, and the hull's material is then not consulted.
bool HeightFieldHullAgent::OverlapsFilteredPair(const CollisionPair& pair, u32 anyMask, u32 allMask) {
  return HeightFieldOverlapsHull(*static_cast<const HeightField*>(pair.shapeA), TaCleared(pair.transformA),
                                 *static_cast<const ConvexHullShape*>(pair.shapeB), TaCleared(pair.transformB), false,
                                 anyMask, allMask);
}
s32 HeightFieldHullAgent::CollidePair(const CollisionPair& pair, Contact* contacts, s32 capacity) {
  return CollideHeightFieldHull(pair, contacts, capacity, true, 0, 0);
}
// Shape B must still be valid although its material is ignored: it is dereferenced to build the
// filter and supplies the hull itself.
s32 HeightFieldHullAgent::CollideFilteredPair(const CollisionPair& pair, Contact* contacts, s32 capacity,
                                              u32 anyMask, u32 allMask) {
  return CollideHeightFieldHull(pair, contacts, capacity, false, anyMask, allMask);
}

}  // namespace Motion
