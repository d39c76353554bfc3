/*
 * Computes contact records for a sphere against a sphere, a segment core, a box or a hull. The
 * Collide functions unpack a CollisionPair and pass a world centre and radius to a Contact
 * function; the capsule one chooses between the sphere and segment routines. Those measure from
 * the centre to the nearest point of B, return 0 when it is out of reach, and otherwise take the
 * normal along the gap. When the gap is too short to give a direction, they fall back on a fixed,
 * perpendicular or face normal.
 */
#include "motion/contact/spherecollide.h"

#include <cmath>

#include "motion/contact/convexpair.h"
#include "motion/convex/convexdistance.h"
#include "motion/shapes/convexhull.h"

namespace Motion {

namespace {

// Scaled by the sum of the radii. Two spheres compare it with the distance, a segment with the
// squared distance: at a sum of 1 the fallback starts at 5e-6 for spheres and near 0.0022 for a
// segment.
constexpr f32 kSphereCoincidence = 0.5f * 1e-5f;
constexpr f32 kSphereBoxInside = 1e-4f;         // on the squared distance
constexpr f32 kSphereHullInside = 1.1920929e-7f;  // on the distance
constexpr s32 kSphereHullIterations = 16;
constexpr f32 kSphereVanishingCore = 1e-6f;

inline __m128 SphereScale(__m128 v, f32 s) { return _mm_mul_ps(v, _mm_set1_ps(s)); }

inline __m128 SphereBoxHalfExtents(const BoxShape& box) {
  return _mm_setr_ps(box.halfExtents[0], box.halfExtents[1], box.halfExtents[2], 0.0f);
}

}  // namespace

s32 SphereSphereContact(__m128 centreA, f32 radiusA, __m128 centreB, f32 radiusB, Contact* contact) {
  const __m128 offset = _mm_sub_ps(centreB, centreA);
  const f32 reach = radiusA + radiusB;
  const f32 s = PairDot(offset, offset);
  if (s > reach * reach) return 0;
  const f32 d = std::sqrt(s);
  if (d > reach * kSphereCoincidence) {
    const __m128 n = SphereScale(offset, 1.0f / d);
    // s passed the squared test, but rounding in the root can leave d a hair above reach; fmin
    // keeps the distance from turning positive.
    WriteConvexContact(contact, n, std::fmin(d - reach, 0.0f), _mm_add_ps(centreA, SphereScale(n, radiusA)),
                       _mm_sub_ps(centreB, SphereScale(n, radiusB)), 0);
  } else {
    WriteConvexContact(contact, _mm_setr_ps(0.0f, 0.0f, 1.0f, 0.0f), std::fmin(d - reach, 0.0f), centreA, centreB,
                       0);
  }
  return 1;
}

s32 SphereSegmentContact(__m128 centre, f32 radius, __m128 start, __m128 vector, f32 radiusB, Contact* contact) {
  const f32 reach = radius + radiusB;
  const f32 along = PairDot(_mm_sub_ps(centre, start), vector);
  const f32 lengthSquared = PairDot(vector, vector);
  // With start at the origin, vector (0, 2, 0) and the centre at y 0.5, along is 1, lengthSquared
  // 4 and t 0.25, so q has y 0.5. A zero vector gives along 0 and takes the first branch, which
  // avoids 0 / 0.
  const f32 t = along <= 0.0f ? 0.0f : (along >= lengthSquared ? 1.0f : along / lengthSquared);
  const __m128 q = _mm_add_ps(start, SphereScale(vector, t));
  const __m128 u = _mm_sub_ps(q, centre);
  const f32 s = PairDot(u, u);
  // Exact touch is rejected here, while SphereSphereContact and SphereCapsuleOverlaps accept it,
  // so a just touching capsule can overlap and give no contact.
  if (s >= reach * reach) return 0;
  __m128 n;
  f32 distance;
  if (s <= reach * kSphereCoincidence) {
    // The centre lies on the core: leave sideways, at no depth.
    n = PairUnitPerpendicular(vector);
    distance = 0.0f;
  } else {
    const f32 d = std::sqrt(s);
    n = SphereScale(u, 1.0f / d);
    distance = d - reach;
  }
  WriteConvexContact(contact, n, distance, _mm_add_ps(centre, SphereScale(n, radius)),
                     _mm_sub_ps(q, SphereScale(n, radiusB)), 0);
  return 1;
}

bool SphereSphereOverlaps(const CollisionPair& pair) {
  const f32 reach = static_cast<const SphereShape*>(pair.shapeA)->radius +
                    static_cast<const SphereShape*>(pair.shapeB)->radius;
  const __m128 offset = _mm_sub_ps(PairTranslation(pair.transformB), PairTranslation(pair.transformA));
  return PairDot(offset, offset) <= reach * reach;
}

s32 SphereSphereCollide(const CollisionPair& pair, Contact* contacts, s32) {
  return SphereSphereContact(PairTranslation(pair.transformA), static_cast<const SphereShape*>(pair.shapeA)->radius,
                             PairTranslation(pair.transformB), static_cast<const SphereShape*>(pair.shapeB)->radius,
                             contacts);
}

bool SphereBoxOverlaps(const CollisionPair& pair) {
  const f32 r = static_cast<const SphereShape*>(pair.shapeA)->radius;
  const __m128 h = SphereBoxHalfExtents(*static_cast<const BoxShape*>(pair.shapeB));
  const __m128 q = PairToLocalDirection(
      pair.transformB, _mm_sub_ps(PairTranslation(pair.transformA), PairTranslation(pair.transformB)));
  // Distance beyond the box on each axis, 0 where the centre is within the extent: a half extent
  // of 0.5 and a coordinate of -0.8 give 0.3.
  const __m128 outside = _mm_max_ps(_mm_sub_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), q), h), _mm_setzero_ps());
  return PairDot(outside, outside) <= r * r;
}

Vector4 ClosestPointOnBox(const Transform& transform, const Vector4& halfExtents, const Vector4& point) {
  const __m128 h = halfExtents.Load();
  const __m128 q = PairToLocalDirection(transform, _mm_sub_ps(point.Load(), PairTranslation(transform)));
  const __m128 clamped = _mm_max_ps(_mm_min_ps(q, h), _mm_xor_ps(h, _mm_set1_ps(-0.0f)));
  Vector4 out;
  out.Store(PairToWorld(transform, clamped));
  return out;
}

Vector4 ClampVector(const Vector4& value, const Vector4& lower, const Vector4& upper) {
  Vector4 out;
  // lower is applied last, so it wins where it exceeds upper. _mm_min_ps returns its second
  // operand on NaN, so a NaN value lane is first replaced by upper.
  out.Store(_mm_max_ps(_mm_min_ps(value.Load(), upper.Load()), lower.Load()));
  return out;
}

s32 SphereBoxCollide(const CollisionPair& pair, Contact* contacts, s32) {
  return SphereBoxContact(PairTranslation(pair.transformA), static_cast<const SphereShape*>(pair.shapeA)->radius,
                          pair.transformB, *static_cast<const BoxShape*>(pair.shapeB), contacts);
}

s32 SphereBoxContact(__m128 c, f32 r, const Transform& boxTransform, const BoxShape& box, Contact* contacts) {
  Vector4 centre, h;
  centre.Store(c);
  h.Store(SphereBoxHalfExtents(box));
  const __m128 p = ClosestPointOnBox(boxTransform, h, centre).Load();
  const __m128 gap = _mm_sub_ps(p, c);
  const f32 s = PairDot(gap, gap);
  if (s > r * r) return 0;
  if (s > kSphereBoxInside) {
    const f32 d = std::sqrt(s);
    const __m128 n = SphereScale(gap, 1.0f / d);
    // gap is n times d, so p - n * (d - r) equals c + n * r, the sphere's own surface point.
    WriteConvexContact(contacts, n, d - r, _mm_sub_ps(p, SphereScale(n, d - r)), p, 0);
    return 1;
  }
  // The centre is inside or within 0.01 of the surface: leave through the face of least
  // depth, the later axis on ties.
  alignas(16) f32 q[4];
  _mm_store_ps(q, PairToLocalDirection(boxTransform, _mm_sub_ps(c, PairTranslation(boxTransform))));
  u32 axis = 0;
  f32 depth = box.halfExtents[0] - std::fabs(q[0]);
  for (u32 k = 1; k < 3; ++k) {
    const f32 candidate = box.halfExtents[k] - std::fabs(q[k]);
    // With half extents of 0.5 and q (0.1, -0.4, 0.2) the depths are 0.4, 0.1 and 0.3, so y wins.
    // A centre just outside a face has a negative depth on that axis, which then wins over the
    // axes it is within.
    if (candidate <= depth) {
      depth = candidate;
      axis = k;
    }
  }
  __m128 f = boxTransform.rotation.Row(axis).Load();
  // f becomes the outward face normal and the contact normal its negative, pointing from the
  // sphere into the box: for the q above, f is the box's -y and the normal its +y.
  f = _mm_and_ps(q[axis] < 0.0f ? _mm_xor_ps(f, _mm_set1_ps(-0.0f)) : f, g_XyzMask.Load());
  WriteConvexContact(contacts, _mm_xor_ps(f, _mm_set1_ps(-0.0f)), -(r + depth), _mm_sub_ps(c, SphereScale(f, r)),
                     _mm_add_ps(c, SphereScale(f, depth)), 0);
  return 1;
}

bool SphereCapsuleOverlaps(const CollisionPair& pair) {
  const f32 r = static_cast<const SphereShape*>(pair.shapeA)->radius;
  const CapsuleShape& capsule = *static_cast<const CapsuleShape*>(pair.shapeB);
  const f32 reach = r + capsule.radius;
  alignas(16) f32 q[4];
  _mm_store_ps(q, PairToLocalDirection(pair.transformB,
                                       _mm_sub_ps(PairTranslation(pair.transformA), PairTranslation(pair.transformB))));
  // The core runs along local y. With halfHeight 1 and q (0.3, 1.4, 0), y becomes 0.4 and the
  // squared distance 0.25; between the core's ends y is 0 and only x and z count.
  const f32 y = std::fmax(std::fabs(q[1]) - capsule.halfHeight, 0.0f);
  return q[0] * q[0] + y * y + q[2] * q[2] <= reach * reach;
}

s32 SphereCapsuleCollide(const CollisionPair& pair, Contact* contacts, s32) {
  const f32 r = static_cast<const SphereShape*>(pair.shapeA)->radius;
  const CapsuleShape& capsule = *static_cast<const CapsuleShape*>(pair.shapeB);
  const __m128 c = PairTranslation(pair.transformA);
  const __m128 centre = PairTranslation(pair.transformB);
  if (capsule.halfHeight < kSphereVanishingCore) return SphereSphereContact(c, r, centre, capsule.radius, contacts);
  const __m128 axis = SphereScale(_mm_and_ps(pair.transformB.rotation.r1.Load(), g_XyzMask.Load()), capsule.halfHeight);
  return SphereSegmentContact(c, r, _mm_sub_ps(centre, axis), _mm_add_ps(axis, axis), capsule.radius, contacts);
}

s32 SphereHullCollide(const CollisionPair& pair, Contact* contacts, s32) {
  return SphereHullContact(PairTranslation(pair.transformA), static_cast<const SphereShape*>(pair.shapeA)->radius,
                           pair.transformB, *static_cast<const ConvexHullShape*>(pair.shapeB), contacts);
}

s32 SphereHullContact(__m128 c, f32 r, const Transform& pose, const ConvexHullShape& hull, Contact* contacts) {
  const __m128 mask = g_XyzMask.Load();
  ConvexPolyhedron polyhedron;
  polyhedron.axisX.Store(_mm_and_ps(pose.rotation.r0.Load(), mask));
  polyhedron.axisY.Store(_mm_and_ps(pose.rotation.r1.Load(), mask));
  polyhedron.axisZ.Store(_mm_and_ps(pose.rotation.r2.Load(), mask));
  polyhedron.position.Store(PairTranslation(pose));
  polyhedron.shape = &hull;
  ConvexPoint point;
  point.point.Store(c);
  ConvexDistanceResult result;
  ConvexDistancePolyhedronPoint(&result, polyhedron, point, kSphereHullIterations);
  const f32 d = result.distance.x;
  if (d > r) return 0;
  if (d > kSphereHullInside) {
    const __m128 p = result.pointA.Load();
    const __m128 gap = _mm_sub_ps(p, c);
    const __m128 n = _mm_div_ps(gap, _mm_sqrt_ps(Dot3Lanes(gap, gap)));
    WriteConvexContact(contacts, n, d - r, _mm_add_ps(c, SphereScale(n, r)), p, 0);
    return 1;
  }
  // The centre is inside: leave through the face of least depth, the first on ties.
  if (!hull.features || hull.features->faceCount == 0) return 0;
  const ConvexHull& features = *hull.features;
  const __m128 translation = PairTranslation(pose);
  f32 best = 3.40282347e+38f;
  __m128 bestNormal = _mm_setzero_ps();
  for (u32 i = 0; i < features.faceCount; ++i) {
    const HullFace& face = features.faces[i];
    const __m128 m = PairToWorldDirection(pose, _mm_setr_ps(face.normal[0], face.normal[1], face.normal[2], 0.0f));
    // Moves the face plane into world space and measures how far the centre lies below it. With a
    // world normal of +x, offset 0.5, hull x 2 and centre x 2.3, the depth is 0.2.
    const f32 depth = PairDot(m, translation) + face.offset - PairDot(m, c);
    if (depth < best) {
      best = depth;
      bestNormal = m;
    }
  }
  // bestNormal points out of the hull, so it is negated to point from the sphere toward it. For
  // the face above and a radius of 1 the distance is -1.2: the sphere's point has x 1.3 and the
  // hull's 2.5.
  WriteConvexContact(contacts, _mm_xor_ps(bestNormal, _mm_set1_ps(-0.0f)), -(best + r),
                     _mm_sub_ps(c, SphereScale(bestNormal, r)), _mm_add_ps(c, SphereScale(bestNormal, best)), 0);
  return 1;
}

}  // namespace Motion
