/*
 * Turns a separating-axis answer into contact records. BuildHullContacts chooses the path: for a
 * face of B it swaps the hulls, so one routine serves both face cases, and passes a flag that
 * restores the A to B order. The face path takes the incident face's world vertices and the
 * reference face's side planes from the two ConvexHull methods, clips one against the other, and
 * projects the points that remain onto the reference plane. The edge path writes a single record
 * from the closest points of two edges.
 */
#include "motion/contact/hullcontacts.h"

#include <cstring>

#include "motion/contact/closestpoints.h"
#include "motion/contact/polygonclip.h"

namespace Motion {

namespace {

inline f32 HcDot(__m128 a, __m128 b) { return _mm_cvtss_f32(Dot3Lanes(a, b)); }
inline __m128 HcRotate(const Matrix33& m, __m128 v) {
  return RotateRowsLanes(v, m.r0.Load(), m.r1.Load(), m.r2.Load());
}
inline __m128 HcToWorld(const Transform& t, __m128 v) {
  return _mm_and_ps(_mm_add_ps(HcRotate(t.rotation, v), t.translation.Load()), g_XyzMask.Load());
}

inline void HcWrite(ContactPoint& c, __m128 normal, f32 separation, __m128 point0, __m128 point1) {
  Vector4 n, p0, p1;
  n.Store(normal);
  p0.Store(point0);
  p1.Store(point1);
  n.StoreXYZ(c.normal);
  c.separation = separation;
  p0.StoreXYZ(c.point0);
  c.reserved = 0;
  p1.StoreXYZ(c.point1);
  c.tag = kHullContactTag;
}

}  // namespace

// Appends at planes[*count] and advances the count; the caller must provide room for one plane per
// face vertex.
void ConvexHull::GetFaceSidePlanes(Vector4* planes, u32* count, const Transform& transform, u32 face) const {
  const HullFace& f = faces[face];
  const __m128 m = LoadHullNormal(f);
  const __m128 translation = transform.translation.Load();
  // Starting from the last vertex closes the loop: a four-vertex face yields edges 3-0, 0-1, 1-2
  // and 2-3.
  __m128 previous = LoadHullVertex(*this, faceVertexIndices[f.firstIndex + f.vertexCount - 1]);
  for (u32 i = 0; i < f.vertexCount; ++i) {
    const __m128 q = LoadHullVertex(*this, faceVertexIndices[f.firstIndex + i]);
    __m128 s = CrossLanes(_mm_sub_ps(q, previous), m);
    s = _mm_div_ps(s, _mm_sqrt_ps(Dot3Lanes(s, s)));
    const f32 localOffset = HcDot(s, previous);
    const __m128 w = _mm_and_ps(HcRotate(transform.rotation, s), g_XyzMask.Load());
    const f32 offset = HcDot(w, translation) + localOffset;
    planes[*count].Store(w);
    // Must follow the Store, which writes all four lanes and would overwrite the offset.
    planes[*count].w = offset;
    ++*count;
    previous = q;
  }
}

void ConvexHull::GetFaceVertices(Vector4* points, u32* count, const Transform& transform, u32 face,
                                 u32 referenceFace) const {
  const HullFace& f = faces[face];
  for (u32 i = 0; i < f.vertexCount; ++i) {
    Vector4& point = points[*count];
    point.Store(HcToWorld(transform, LoadHullVertex(*this, faceVertexIndices[f.firstIndex + i])));
    // Packs the origin of the point: a set top bit, six bits of vertex position, twelve of its
    // face and twelve of the reference face. Vertex 2 of face 5 against reference face 3 gives
    // 0x82005003. Positions repeat from 64 on, and face numbers from 4096 on.
    const u32 tag = (0x80u | (i & 0x3Fu)) << 24 | (face & 0xFFFu) << 12 | (referenceFace & 0xFFFu);
    // Copied as bits, since w carries an integer here, and after the Store, which fills w too.
    std::memcpy(&point.w, &tag, sizeof tag);
    ++*count;
  }
}

u32 BuildHullFaceContacts(ContactPoint* contacts, u32 capacity, const Transform& referenceTransform,
                          const ConvexHull& referenceHull, const Transform& incidentTransform,
                          const ConvexHull& incidentHull, u32 referenceFace, u32 reduceToFour, u32 flipped) {
  const HullFace& reference = referenceHull.faces[referenceFace];
  const __m128 n = _mm_and_ps(HcRotate(referenceTransform.rotation, LoadHullNormal(reference)), g_XyzMask.Load());
  // The local plane offset plus the translation's share along n: an offset of 1 along +y on a hull
  // moved up 4 gives 5.
  const f32 d = reference.offset + HcDot(n, referenceTransform.translation.Load());
  Vector4 normal;
  normal.Store(n);
  const s32 incident = incidentHull.FindIncidentFace(incidentTransform.rotation, normal);
  // No incident face, or faces beyond the stack buffers: no contacts.
  if (incident < 0) return 0;
  if (reference.vertexCount > kClipMaxPoints || incidentHull.faces[incident].vertexCount > kClipMaxPoints) return 0;

  Vector4 points[kClipMaxPoints];
  Vector4 planes[kClipMaxPoints];
  f32 depths[kClipMaxPoints];
  u32 pointCount = 0, planeCount = 0;
  // The hulls trade roles here: the incident face supplies the polygon and the reference face
  // supplies the planes that cut it. Both counts start at zero because the two methods append.
  incidentHull.GetFaceVertices(points, &pointCount, incidentTransform, static_cast<u32>(incident), referenceFace);
  referenceHull.GetFaceSidePlanes(planes, &planeCount, referenceTransform, referenceFace);
  pointCount = ClipPolygonToPlanes(points, pointCount, kClipMaxPoints, planes, planeCount);
  Vector4 plane = normal;
  plane.w = d;
  // From here on points[i] and depths[i] belong together, and only the first kept entries count.
  const u32 kept = SelectFaceContactPoints(depths, points, pointCount, plane, reduceToFour);

  const __m128 flippedNormal = _mm_xor_ps(n, _mm_set1_ps(-0.0f));
  u32 written = 0;
  for (u32 i = 0; i < kept && written < capacity; ++i) {
    // The w lane may hold tag bits rather than a coordinate, so it is cleared before the
    // arithmetic.
    const __m128 x = _mm_and_ps(points[i].Load(), g_XyzMask.Load());
    // Subtracting a negative depth lifts the point onto the reference plane: with n = +y and the
    // plane at 5, a point at y = 4.8 has depth -0.2 and projects to 5.
    const __m128 p = _mm_sub_ps(x, _mm_mul_ps(_mm_set1_ps(depths[i]), n));
    // When flipped, the reference hull is B, so the clipped point x lies on A and its projection p
    // on B; swapping them and negating n keeps the record reading from A to B.
    if (flipped & 0xFF)
      HcWrite(contacts[written++], flippedNormal, depths[i], x, p);
    else
      HcWrite(contacts[written++], n, depths[i], p, x);
  }
  return written;
}

u32 BuildHullEdgeContact(ContactPoint* contacts, u32 capacity, const Transform& transformA, const ConvexHull& hullA,
                         const Transform& transformB, const ConvexHull& hullB, const HullSeparation& separation) {
  if (capacity == 0) return 0;
  const HullEdge& edgeA = hullA.edges[separation.featureA];
  const HullEdge& edgeB = hullB.edges[separation.featureB];
  const __m128 a0 = HcToWorld(transformA, LoadHullVertex(hullA, edgeA.vertex0));
  const __m128 a1 = HcToWorld(transformA, LoadHullVertex(hullA, edgeA.vertex1));
  const __m128 b0 = HcToWorld(transformB, LoadHullVertex(hullB, edgeB.vertex0));
  const __m128 b1 = HcToWorld(transformB, LoadHullVertex(hullB, edgeB.vertex1));
  const __m128 nA0 = HcRotate(transformA.rotation, LoadHullNormal(hullA.faces[edgeA.face0]));
  const __m128 nA1 = HcRotate(transformA.rotation, LoadHullNormal(hullA.faces[edgeA.face1]));

  const __m128 dA = _mm_sub_ps(a1, a0);
  const __m128 dB = _mm_sub_ps(b1, b0);
  Vector4 onA, onB, distanceSquared;
  Vector4 startA, startB, vectorA, vectorB;
  startA.Store(a0);
  startB.Store(b0);
  vectorA.Store(dA);
  vectorB.Store(dB);
  ClosestPointsSegmentEdge(startA, vectorA, startB, vectorB, &onA, &onB, &distanceSquared);
  const __m128 pA = onA.Load();
  const __m128 pB = onB.Load();
  __m128 n = CrossLanes(dA, dB);
  n = _mm_div_ps(n, _mm_sqrt_ps(Dot3Lanes(n, n)));
  // The cross product's sign depends on how the edges happen to run. The sum of the two face
  // normals beside A's edge points out of A, so a negative dot product means n must be turned
  // round.
  if (HcDot(n, _mm_add_ps(nA0, nA1)) < 0.0f) n = _mm_xor_ps(n, _mm_set1_ps(-0.0f));
  // The separation is a squared length: closest points 0.5 apart are recorded as -0.25.
  HcWrite(contacts[0], n, -distanceSquared.x, pA, pB);
  return 1;
}

u32 BuildHullContacts(ContactPoint* contacts, u32 capacity, const Transform& transformA, const ConvexHull& hullA,
                      const Transform& transformB, const ConvexHull& hullB, const HullSeparation& separation,
                      u32 reduceToFour) {
  // A feature of -1 (a hull without faces or edges) has nothing to build on.
  if ((separation.kind == HullSeparation::kFaceA || separation.kind == HullSeparation::kEdges) &&
      separation.featureA < 0)
    return 0;
  if ((separation.kind == HullSeparation::kFaceB || separation.kind == HullSeparation::kEdges) &&
      separation.featureB < 0)
    return 0;
  switch (separation.kind) {
    case HullSeparation::kFaceA:
      return BuildHullFaceContacts(contacts, capacity, transformA, hullA, transformB, hullB,
                                   static_cast<u32>(separation.featureA), reduceToFour, 0);
    case HullSeparation::kFaceB:
      // B's transform and hull go first as the reference, and the final 1 asks for flipped
      // records.
      return BuildHullFaceContacts(contacts, capacity, transformB, hullB, transformA, hullA,
                                   static_cast<u32>(separation.featureB), reduceToFour, 1);
    case HullSeparation::kEdges:
      return BuildHullEdgeContact(contacts, capacity, transformA, hullA, transformB, hullB, separation);
    default:
      return 0;
  }
}

}  // namespace Motion
