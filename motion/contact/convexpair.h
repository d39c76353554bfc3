// What the contact routines of two convex primitives (sphere, box, capsule, convex hull)
// share: the pair they read and the one way they write a contact record. A pair holds
// each shape's world pose as three rotation rows and a translation row; only the x, y
// and z lanes of the rows are read. Every record is in world space with the normal from
// shape A toward shape B, point0 on A, point1 on B and the key 0xFFFF0000.
#pragma once

#include "motion/contact/hullcontacts.h"
#include "motion/contact/collisionagent.h"

namespace Motion {

// The key of every convex pair contact: no sub-shape.
inline constexpr u32 kConvexPairKey = kHullContactTag;

// Writes one record: normal (unit, A to B), signed distance, the two surface points and
// the feature id, all from the x, y and z lanes.
inline void WriteConvexContact(Contact* contact, __m128 normal, f32 distance, __m128 pointA, __m128 pointB,
                               u32 featureId) {
  alignas(16) f32 lanes[3][4];
  _mm_store_ps(lanes[0], normal);
  _mm_store_ps(lanes[1], pointA);
  _mm_store_ps(lanes[2], pointB);
  for (u32 k = 0; k < 3; ++k) {
    contact->normal[k] = lanes[0][k];
    contact->point0[k] = lanes[1][k];
    contact->point1[k] = lanes[2][k];
  }
  contact->separation = distance;
  contact->reserved = featureId;
  contact->tag = kConvexPairKey;
}

// The x, y and z lanes of a translation row with w cleared.
inline __m128 PairTranslation(const Transform& transform) {
  return _mm_and_ps(transform.translation.Load(), g_XyzMask.Load());
}

// A local point p (w ignored) carried to world space: p.x r0 + p.y r1 + p.z r2 + t over the
// rows' x, y and z lanes.
inline __m128 PairToWorld(const Transform& transform, __m128 p) {
  const __m128 mask = g_XyzMask.Load();
  return _mm_add_ps(RotateRowsLanes(p, _mm_and_ps(transform.rotation.r0.Load(), mask),
                                    _mm_and_ps(transform.rotation.r1.Load(), mask),
                                    _mm_and_ps(transform.rotation.r2.Load(), mask)),
                    _mm_and_ps(transform.translation.Load(), mask));
}

// A world direction's local components (r0 . d, r1 . d, r2 . d, 0).
inline __m128 PairToLocalDirection(const Transform& transform, __m128 d) {
  const __m128 x = Dot3Lanes(transform.rotation.r0.Load(), d);
  const __m128 y = Dot3Lanes(transform.rotation.r1.Load(), d);
  const __m128 z = Dot3Lanes(transform.rotation.r2.Load(), d);
  return _mm_and_ps(_mm_shuffle_ps(_mm_unpacklo_ps(x, y), z, _MM_SHUFFLE(0, 0, 1, 0)), g_XyzMask.Load());
}

// A local direction carried to world space (no translation).
inline __m128 PairToWorldDirection(const Transform& transform, __m128 d) {
  const __m128 mask = g_XyzMask.Load();
  return RotateRowsLanes(d, _mm_and_ps(transform.rotation.r0.Load(), mask),
                         _mm_and_ps(transform.rotation.r1.Load(), mask),
                         _mm_and_ps(transform.rotation.r2.Load(), mask));
}

// a . b over x, y and z, as a float.
inline f32 PairDot(__m128 a, __m128 b) { return _mm_cvtss_f32(Dot3Lanes(a, b)); }

// A unit vector perpendicular to v's x, y and z (Vector4::UnitPerpendicular).
inline __m128 PairUnitPerpendicular(__m128 v) {
  Vector4 in, out;
  in.Store(v);
  Vector4::UnitPerpendicular(in, &out);
  return _mm_and_ps(out.Load(), g_XyzMask.Load());
}

}  // namespace Motion
