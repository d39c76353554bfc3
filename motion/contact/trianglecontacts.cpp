/*
 * Turns one sphere or capsule against one triangle into zero, one or two contact points. A sphere
 * is settled by the triangle point nearest its centre. For a capsule the triangle's edges, unit
 * normal and signed end distances are worked out first, and the product of those distances picks
 * one of two routines, for a segment that crosses the plane or one that does not. Both rely on the
 * dispatcher having turned away zero-area triangles and very short segments. Accepted contacts go
 * through one writer that carries them into the output frame.
 */
#include "motion/contact/trianglecontacts.h"

#include <cmath>

#include "motion/contact/closestpoints.h"

namespace Motion {

namespace {

// The capsule routines' edge tolerance, and the prism test's tolerance.
constexpr f32 kTcEdgeTolerance = 1e-5f;
// A difference whose every component is within this has no direction of its own.
constexpr f32 kTcNoDirection = 1e-6f;
// A capsule segment shorter than this is collided as a sphere.
constexpr f32 kTcShortSegment = 1e-6f;

inline f32 TcDot(__m128 a, __m128 b) { return _mm_cvtss_f32(Dot3Lanes(a, b)); }
inline f32 TcLength(__m128 v) { return std::sqrt(TcDot(v, v)); }
inline __m128 TcSplat(f32 s) { return _mm_set1_ps(s); }

// delta / |delta|, or fallback when every component of delta is within 1e-6.
inline __m128 TcDirectionOr(__m128 delta, __m128 fallback) {
  // Clearing the sign bit gives the absolute value, and the mask 7 leaves w out of the test. Once
  // past it some component exceeds 1e-6, so the length divided by below is not zero.
  const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), delta);
  if ((_mm_movemask_ps(_mm_cmple_ps(magnitude, TcSplat(kTcNoDirection))) & 7) == 7) return fallback;
  return _mm_mul_ps(delta, TcSplat(1.0f / TcLength(delta)));
}

// The normal is only rotated, while the points are rotated and then translated, since a direction
// has no position. The separation is stored as given, so it matches the written points only if
// output does not scale.
void TcWrite(ContactPoint& contact, const Transform& output, __m128 normal, f32 separation, __m128 point0,
             __m128 point1, u32 tag) {
  const Matrix33& r = output.rotation;
  const __m128 t = output.translation.Load();
  Vector4 n, p0, p1;
  n.Store(RotateRowsLanes(normal, r.r0.Load(), r.r1.Load(), r.r2.Load()));
  p0.Store(_mm_add_ps(RotateRowsLanes(point0, r.r0.Load(), r.r1.Load(), r.r2.Load()), t));
  p1.Store(_mm_add_ps(RotateRowsLanes(point1, r.r0.Load(), r.r1.Load(), r.r2.Load()), t));
  n.StoreXYZ(contact.normal);
  contact.separation = separation;
  p0.StoreXYZ(contact.point0);
  contact.reserved = 0;
  p1.StoreXYZ(contact.point1);
  contact.tag = tag;
}

struct TcEdgePoints {
  Vector4 onSegment, onEdge, distanceSquared;
};

inline void TcClosestToEdge(const Vector4& p0, const Vector4& d, const ContactTriangleEdges& edges, u32 k,
                            TcEdgePoints* out) {
  ClosestPointsSegmentEdge(p0, d, edges.start[k], edges.vector[k], &out->onSegment, &out->onEdge,
                           &out->distanceSquared);
}

}  // namespace

u32 CollideSphereTriangle(const Vector4& centre, const Vector4& radius, const Vector4& bound, const Vector4& a,
                          const Vector4& b, const Vector4& c, const Transform& output, ContactPoint* contact, u32 tag) {
  // A triangle of zero area has no normal.
  const __m128 area = CrossLanes(_mm_sub_ps(b.Load(), a.Load()), _mm_sub_ps(c.Load(), a.Load()));
  // The negated comparison rejects a NaN area along with a zero one.
  if (!(TcDot(area, area) > 0.0f)) return 0;
  Vector4 nearest;
  ClosestPointOnTriangle(&nearest, centre, a, b, c);
  const __m128 q = nearest.Load();
  const __m128 delta = _mm_sub_ps(centre.Load(), q);
  const __m128 distanceSquared = Dot3Lanes(delta, delta);
  // Only a distance strictly beyond the bound is dropped, so with bound = radius squared a sphere
  // that just touches still gives a contact.
  if ((_mm_movemask_ps(_mm_cmplt_ps(bound.Load(), distanceSquared)) & 7) == 7) return 0;
  // (b - c) x (c - a) equals (b - a) x (c - a), so the fallback follows the order a, b, c. The
  // area test above keeps it from being a zero vector when it is normalised.
  __m128 normal = _mm_cvtss_f32(distanceSquared) > 0.0f
                      ? delta
                      : CrossLanes(_mm_sub_ps(b.Load(), c.Load()), _mm_sub_ps(c.Load(), a.Load()));
  normal = _mm_mul_ps(normal, TcSplat(1.0f / TcLength(normal)));
  const __m128 deepest = _mm_sub_ps(centre.Load(), _mm_mul_ps(normal, radius.Load()));
  // A length has no sign, so the minus holds only while bound is at most radius squared. With
  // radius 1 and the centre 0.75 above the triangle, the deepest point lies 0.25 beneath it and
  // the separation is -0.25.
  TcWrite(*contact, output, normal, -TcLength(_mm_sub_ps(deepest, q)), q, deepest, tag);
  return 1;
}

u32 CollideCapsuleTriangle(const Vector4& p0, const Vector4& p1, const Vector4& d, const Vector4& halfHeight,
                           const Vector4& radius, const Vector4& a, const Vector4& b, const Vector4& c,
                           const Transform& output, ContactPoint* contacts, u32 capacity, u32 tag) {
  if (capacity == 0) return 0;
  ContactTriangle triangle;
  triangle.a = a;
  triangle.b = b;
  triangle.c = c;
  triangle.edges[0].Store(_mm_sub_ps(b.Load(), a.Load()));
  triangle.edges[1].Store(_mm_sub_ps(c.Load(), b.Load()));
  triangle.edges[2].Store(_mm_sub_ps(a.Load(), c.Load()));
  const __m128 cross = CrossLanes(triangle.edges[0].Load(), triangle.edges[1].Load());
  const f32 areaSquared = TcDot(cross, cross);
  // A triangle of zero area has no normal.
  if (!(areaSquared > 0.0f)) return 0;
  // A segment too short to have a direction: a sphere of the radius at its middle.
  const __m128 segment = d.Load();
  // This has to come before the dispatch, because the one-side routine divides by the distance
  // between the end points.
  if (TcDot(segment, segment) < kTcShortSegment * kTcShortSegment) {
    Vector4 middle, bound;
    middle.Store(_mm_add_ps(p0.Load(), _mm_mul_ps(segment, TcSplat(0.5f))));
    bound.Store(_mm_mul_ps(radius.Load(), radius.Load()));
    return CollideSphereTriangle(middle, radius, bound, a, b, c, output, contacts, tag);
  }
  triangle.normal.Store(_mm_mul_ps(cross, TcSplat(1.0f / std::sqrt(areaSquared))));
  triangle.tolerance.Splat(kTcEdgeTolerance);
  ContactTriangleEdges edges;
  edges.start[0] = a;
  edges.start[1] = b;
  edges.start[2] = c;
  for (u32 k = 0; k < 3; ++k) edges.vector[k] = triangle.edges[k];
  const __m128 n = triangle.normal.Load();
  Vector4 dist0, dist1;
  dist0.Store(Dot3Lanes(n, _mm_sub_ps(p0.Load(), a.Load())));
  dist1.Store(Dot3Lanes(n, _mm_sub_ps(p1.Load(), a.Load())));
  // Distances 0.5 and -0.2 multiply to -0.1 and go to the crossing routine; 0.5 and 0 give 0, so
  // an end point lying on the plane counts as one side.
  if (_mm_movemask_ps(_mm_cmpge_ps(_mm_mul_ps(dist0.Load(), dist1.Load()), _mm_setzero_ps())) == 0xF)
    return CollideCapsuleTriangleOneSide(p0, p1, d, halfHeight, radius, dist0, dist1, triangle, edges, output, contacts,
                                         capacity, tag);
  return CollideCapsuleTriangleCrossing(p0, p1, d, radius, dist0, dist1, triangle, edges, output, contacts, tag);
}

u32 CollideCapsuleTriangleCrossing(const Vector4& p0, const Vector4& p1, const Vector4& d, const Vector4& radius,
                                   const Vector4& dist0, const Vector4& dist1, const ContactTriangle& triangle,
                                   const ContactTriangleEdges& edges, const Transform& output, ContactPoint* contact,
                                   u32 tag) {
  f32 kept = 3.4028235e38f;
  __m128 onSegment = _mm_setzero_ps(), onTriangle = _mm_setzero_ps();
  for (u32 k = 0; k < 3; ++k) {
    TcEdgePoints pair;
    TcClosestToEdge(p0, d, edges, k, &pair);
    if (pair.distanceSquared.x < kept) {
      kept = pair.distanceSquared.x;
      onSegment = pair.onSegment.Load();
      onTriangle = pair.onEdge.Load();
    }
  }
  const __m128 n = triangle.normal.Load();
  const f32 r = radius.x;
  __m128 normal;
  f32 separation;
  Vector4 t;
  if (SegmentTriangleIntersect(triangle, p0, d, &t)) {
    const Vector4* ends[2] = {&p0, &p1};
    const f32 distances[2] = {dist0.x, dist1.x};
    for (u32 i = 0; i < 2; ++i) {
      // No check that the projected end lies inside the triangle is needed. If it lay outside, the
      // segment on its way from the crossing point would pass over an edge at no greater height
      // than the end's, so that edge's distance would already be at least as small and this strict
      // test would fail.
      if (distances[i] * distances[i] < kept) {
        kept = distances[i] * distances[i];
        onSegment = ends[i]->Load();
        onTriangle = _mm_sub_ps(onSegment, _mm_mul_ps(n, TcSplat(distances[i])));
      }
    }
    // The segment has gone through, so the normal runs from the segment point to the triangle,
    // opposite to the branch below, and depth adds to the radius: an end 0.2 past the plane with
    // radius 0.5 gives -0.7.
    const __m128 delta = _mm_sub_ps(onTriangle, onSegment);
    normal = TcDirectionOr(delta, n);
    separation = -TcLength(delta) - r;
  } else {
    // Without a crossing the axis is still outside the triangle, so the radius is taken off the
    // gap: distance 0.3 with radius 0.5 gives -0.2.
    const __m128 delta = _mm_sub_ps(onSegment, onTriangle);
    normal = TcDirectionOr(delta, n);
    separation = TcLength(_mm_sub_ps(onTriangle, onSegment)) - r;
    if (!(separation <= 0.0f)) return 0;
  }
  const __m128 capsulePoint = _mm_sub_ps(onSegment, _mm_mul_ps(normal, TcSplat(r)));
  TcWrite(*contact, output, normal, separation, onTriangle, capsulePoint, tag);
  return 1;
}

u32 CollideCapsuleTriangleOneSide(const Vector4& p0, const Vector4& p1, const Vector4& d, const Vector4& halfHeight,
                                  const Vector4& radius, const Vector4& dist0, const Vector4& dist1,
                                  const ContactTriangle& triangle, const ContactTriangleEdges& edges,
                                  const Transform& output, ContactPoint* contacts, u32 capacity, u32 tag) {
  const __m128 n = triangle.normal.Load();
  const __m128 a = triangle.a.Load();
  const __m128 ends[2] = {p0.Load(), p1.Load()};
  // Inside the prism: on the inner side of every edge (n x edge points inward), with a
  // tolerance that scales with the edge length.
  bool inside[2];
  u32 outside = 0;
  for (u32 i = 0; i < 2; ++i) {
    inside[i] = true;
    for (u32 k = 0; k < 3; ++k)
      inside[i] = inside[i] && TcDot(_mm_sub_ps(ends[i], edges.start[k].Load()),
                                     CrossLanes(n, triangle.edges[k].Load())) >= -kTcEdgeTolerance;
    outside += !inside[i];
  }
  // The plane normal turned to the capsule's side. The end distances never have opposite signs
  // here, so their sum shows the side even when one of them is 0.
  const __m128 k = dist0.x + dist1.x < 0.0f ? _mm_xor_ps(n, _mm_set1_ps(-0.0f)) : n;
  const f32 r = radius.x;
  const f32 length = 2.0f * halfHeight.x;
  // Cosine at which a ray from one end point leaves the capsule exactly where the cylinder meets
  // the far cap. Radius 3 and half height 2 give length 4 and beta 4 / 5 = 0.8.
  const f32 beta = length / std::sqrt(length * length + r * r);
  u32 written = 0;
  for (u32 i = 0; i < 2 && written < capacity; ++i) {
    if (!inside[i]) continue;
    const __m128 p = ends[i];
    const __m128 q = _mm_sub_ps(p, _mm_mul_ps(n, Dot3Lanes(_mm_sub_ps(p, a), n)));
    const f32 separation = TcLength(_mm_sub_ps(q, p)) - r;
    if (!(separation <= 0.0f)) continue;
    const __m128 along = _mm_sub_ps(ends[1 - i], p);
    const __m128 u = _mm_mul_ps(along, TcSplat(1.0f / TcLength(along)));
    const f32 cosine = -TcDot(u, k);
    // How far from p along -K the capsule's surface lies.
    f32 reach;
    // The ray leaves through the near cap, the cylinder wall or the far cap. With radius 3 and
    // length 4, cosine 0.6 gives 3 / 0.8 = 3.75 and cosine 1 gives 3 + 4 = 7; at beta both
    // formulas give 5, so there is no jump. Only point1 uses this value, as the separation takes
    // the plain radius.
    if (cosine <= 0.0f)
      reach = r;
    else if (cosine <= beta)
      reach = r / std::sqrt(1.0f - cosine * cosine);
    else
      reach = std::sqrt(r * r - length * length + (length * cosine) * (length * cosine)) + length * cosine;
    TcWrite(contacts[written++], output, k, separation, q, _mm_sub_ps(p, _mm_mul_ps(k, TcSplat(reach))), tag);
  }
  // One end outside adds at most one edge contact and two ends outside add at most two, so the
  // total never passes two.
  if (outside == 0 || written >= capacity) return written;
  TcEdgePoints pairs[3];
  for (u32 e = 0; e < 3; ++e) TcClosestToEdge(p0, d, edges, e, &pairs[e]);
  const f32 q0 = pairs[0].distanceSquared.x, q1 = pairs[1].distanceSquared.x, q2 = pairs[2].distanceSquared.x;
  u32 chosen[2];
  u32 chosenCount;
  if (outside == 1) {
    chosen[0] = q0 < q1 ? (q0 < q2 ? 0u : 2u) : (q1 < q2 ? 1u : 2u);
    chosenCount = 1;
  } else {
    // The larger of q0 and q1 competes with q2 for the second place, which drops the farthest
    // edge. The pair is not sorted: squared distances 4, 9, 1 choose edge 0 and then edge 2.
    if (q0 < q1) {
      chosen[0] = 0;
      chosen[1] = q2 < q1 ? 2u : 1u;
    } else {
      chosen[0] = 1;
      chosen[1] = q2 < q0 ? 2u : 0u;
    }
    chosenCount = 2;
  }
  for (u32 j = 0; j < chosenCount && written < capacity; ++j) {
    const TcEdgePoints& pair = pairs[chosen[j]];
    const __m128 onSegment = pair.onSegment.Load();
    const __m128 onEdge = pair.onEdge.Load();
    const __m128 normal = TcDirectionOr(_mm_sub_ps(onSegment, onEdge), n);
    const f32 separation = TcLength(_mm_sub_ps(onEdge, onSegment)) - r;
    if (!(separation <= 0.0f)) continue;
    TcWrite(contacts[written++], output, normal, separation, onEdge,
            _mm_sub_ps(onSegment, _mm_mul_ps(normal, TcSplat(r))), tag);
  }
  return written;
}

}  // namespace Motion
