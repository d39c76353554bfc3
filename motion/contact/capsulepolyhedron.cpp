/*
 * Makes the contacts of a capsule against a box or a convex hull by treating the capsule as a core
 * segment with a radius. The distance between core and shape is found first. While the core is
 * outside, it is clipped to the side planes of the face it lies along, giving up to two contacts,
 * or else the closest points give one. Once the core touches or enters the shape, closest points
 * no longer give a direction, so a search over faces and edges picks the axis and a face or edge
 * routine writes the contacts. A core of vanishing length goes to the sphere routines instead.
 */
#include "motion/contact/capsulepolyhedron.h"

#include <cmath>
#include <cstring>

#include "motion/contact/boxpolyhedron.h"
#include "motion/contact/convexpair.h"
#include "motion/contact/hullquery.h"
#include "motion/contact/segmentclosest.h"
#include "motion/contact/spherecollide.h"
#include "motion/shapes/convexhull.h"

namespace Motion {

namespace {

// Core distances above this count as outside, which leaves the two closest points far enough apart
// to give a direction.
constexpr f32 kCpDeep = 1.1920929e-7f;
// Cosine limit for taking the face path: the closest direction must lie within about 4.4 degrees
// of the face normal.
constexpr f32 kCpFaceAligned = 0.997f;
constexpr f32 kCpEdgeWeight = 0.98f;
constexpr f32 kCpEdgeMargin = 0.01f;
constexpr f32 kCpGaussTolerance = 1e-6f;
// Compared with an unnormalised cross product, so the limit depends on edge length times core
// length times the sine of their angle, not on the angle alone.
constexpr f32 kCpDegenerateAxis = 0.001f;
constexpr s32 kCpIterations = 16;
constexpr f32 kCpVanishingCore = 1e-6f;
constexpr u32 kCpStartCode = 0x80000000u;
constexpr u32 kCpEndCode = 0x81000000u;

inline __m128 CpScale(__m128 v, f32 s) { return _mm_mul_ps(v, _mm_set1_ps(s)); }
// A zero vector gives NaN here, so callers need a length above zero or a test that rejects NaN.
inline __m128 CpNormalize(__m128 v) { return _mm_div_ps(v, _mm_sqrt_ps(Dot3Lanes(v, v))); }
inline __m128 CpNegate(__m128 v) { return _mm_xor_ps(v, _mm_set1_ps(-0.0f)); }
// Set lane by lane so that the fourth lane is 0; a 16-byte load would bring in the offset stored
// behind the normal.
inline __m128 CpFaceNormal(const HullFace& face) {
  return _mm_setr_ps(face.normal[0], face.normal[1], face.normal[2], 0.0f);
}

// The capsule's core in world space: P0 at the -y end, P1 at the +y end.
void CpCore(const Transform& pose, f32 halfHeight, Vector4 core[2]) {
  const __m128 axis = CpScale(_mm_and_ps(pose.rotation.r1.Load(), g_XyzMask.Load()), halfHeight);
  const __m128 centre = PairTranslation(pose);
  core[0].Store(_mm_sub_ps(centre, axis));
  core[1].Store(_mm_add_ps(centre, axis));
}

// The two ends as clip points carrying their codes for face f.
void CpCodedEnds(const Vector4& p0, const Vector4& p1, u32 face, ClipPoint out[2]) {
  const u32 codes[2] = {kCpStartCode | (face & 0xFFFu), kCpEndCode | (face & 0xFFFu)};
  out[0] = p0;
  out[1] = p1;
  std::memcpy(&out[0].w, &codes[0], sizeof codes[0]);
  std::memcpy(&out[1].w, &codes[1], sizeof codes[1]);
}

inline u32 CpCode(const ClipPoint& p) {
  u32 code;
  std::memcpy(&code, &p.w, sizeof code);
  return code;
}

// Clears the code bits out of w before the point enters vector arithmetic.
inline __m128 CpPoint(const ClipPoint& p) { return _mm_and_ps(p.Load(), g_XyzMask.Load()); }

// A face's world plane: normal through the rotation, offset normal . T + the face's.
void CpFacePlane(const Transform& transform, const HullFace& face, __m128* normal, f32* offset) {
  *normal = PairToWorldDirection(transform, CpFaceNormal(face));
  *offset = PairDot(*normal, PairTranslation(transform)) + face.offset;
}

}  // namespace

// Fills a box and a segment with cleared fourth lanes and runs the distance query on them. The
// query takes the segment first, so its points are swapped on the way out: pointA lies on the box
// and pointB on the core, the same order that ClosestPointsSegmentHull gives.
void ClosestPointsSegmentBox(ConvexDistanceResult* out, const Transform& boxTransform, const Vector4& halfExtents,
                             const Vector4 segment[2], s32 iterations) {
  const __m128 mask = g_XyzMask.Load();
  ConvexBox box;
  box.axisX.Store(_mm_and_ps(boxTransform.rotation.r0.Load(), mask));
  box.axisY.Store(_mm_and_ps(boxTransform.rotation.r1.Load(), mask));
  box.axisZ.Store(_mm_and_ps(boxTransform.rotation.r2.Load(), mask));
  box.position.Store(PairTranslation(boxTransform));
  box.halfExtents.Store(_mm_and_ps(halfExtents.Load(), mask));
  ConvexSegment core;
  core.point0.Store(_mm_and_ps(segment[0].Load(), mask));
  core.point1.Store(_mm_and_ps(segment[1].Load(), mask));
  ConvexDistanceResult result;
  ConvexDistanceSegmentBox(&result, core, box, iterations);
  out->distance = result.distance;
  out->pointA = result.pointB;
  out->pointB = result.pointA;
}

// The polyhedron comes first in this query, so pointA is already on the hull and pointB on the
// core. The hull shape is only pointed to and must outlive the call.
void ClosestPointsSegmentHull(ConvexDistanceResult* out, const Transform& hullTransform,
                              const ConvexHullShape& hull, const Vector4 segment[2], s32 iterations) {
  const __m128 mask = g_XyzMask.Load();
  ConvexPolyhedron polyhedron;
  polyhedron.axisX.Store(_mm_and_ps(hullTransform.rotation.r0.Load(), mask));
  polyhedron.axisY.Store(_mm_and_ps(hullTransform.rotation.r1.Load(), mask));
  polyhedron.axisZ.Store(_mm_and_ps(hullTransform.rotation.r2.Load(), mask));
  polyhedron.position.Store(PairTranslation(hullTransform));
  polyhedron.shape = &hull;
  ConvexSegment core;
  core.point0.Store(_mm_and_ps(segment[0].Load(), mask));
  core.point1.Store(_mm_and_ps(segment[1].Load(), mask));
  ConvexDistancePolyhedronSegment(out, polyhedron, core, iterations);
}

// Picks the face whose axis has the largest part of direction in the box's frame, and then its
// sign. A local direction (0.2, -0.9, 0.3) gives axis 1, negative, so face 3 (-y). On a tie the
// lower axis wins. This numbering (+x, -x, +y, -y, +z, -z) is not the face order of BoxHull.
u32 BoxFaceTowards(const Transform& boxTransform, const Vector4& direction) {
  alignas(16) f32 local[4];
  _mm_store_ps(local, PairToLocalDirection(boxTransform, _mm_and_ps(direction.Load(), g_XyzMask.Load())));
  u32 axis = 0;
  for (u32 k = 1; k < 3; ++k)
    if (std::fabs(local[k]) > std::fabs(local[axis])) axis = k;
  return 2 * axis + (local[axis] < 0.0f ? 1 : 0);
}

// The plane is normal . x = w. With half extent 2 on x and the box centred at x = 5, face 1 has
// normal -x and w = 2 - 5 = -3, which the point x = 3 satisfies.
Plane BoxFacePlane(const Transform& boxTransform, const f32 halfExtents[3], u32 face) {
  const u32 axis = face / 2;
  __m128 normal = _mm_and_ps(boxTransform.rotation.Row(axis).Load(), g_XyzMask.Load());
  if (face & 1) normal = CpNegate(normal);
  Plane plane;
  // Store writes all four lanes, so w has to be set after it.
  plane.Store(normal);
  plane.w = halfExtents[axis] + PairDot(normal, PairTranslation(boxTransform));
  return plane;
}

// Writes the planes of the four neighbouring faces, normals outward, as a negative and positive
// pair for each of the two other axes. The projection of the centre changes sign with the normal,
// so one dot product serves both offsets.
void BoxFaceSidePlanes(const Transform& boxTransform, const f32 halfExtents[3], u32 face, Plane out[4]) {
  const u32 axis = face / 2;
  const __m128 translation = PairTranslation(boxTransform);
  u32 written = 0;
  for (u32 k = 0; k < 3; ++k) {
    if (k == axis) continue;
    const __m128 w = _mm_and_ps(boxTransform.rotation.Row(k).Load(), g_XyzMask.Load());
    const f32 along = PairDot(w, translation);
    out[written].Store(CpNegate(w));
    out[written++].w = halfExtents[k] - along;
    out[written].Store(w);
    out[written++].w = halfExtents[k] + along;
  }
}

// Scans the faces for the normal with the largest dot against direction; the first one wins a tie.
// A polyhedron without faces gives face -1, which callers must check before indexing.
HullFaceChoice HullFaceTowards(const Transform& transform, const ConvexHull& polyhedron, const Vector4& direction) {
  HullFaceChoice best = {kHullNoSeparation, -1};
  const __m128 d = direction.Load();
  for (u32 i = 0; i < polyhedron.faceCount; ++i) {
    const f32 dot = PairDot(PairToWorldDirection(transform, CpFaceNormal(polyhedron.faces[i])), d);
    if (dot > best.dot) best = {dot, static_cast<s32>(i)};
  }
  return best;
}

// Finds the axis of least penetration between the core segment and the polyhedron, without the
// capsule's radius. Faces are tested in world space and edges in the polyhedron's frame.
// Separations are negative while overlapping, so the largest is the shallowest. With no faces and
// no edges the result is a face with index -1, for which the contact routines write nothing.
SegmentSatResult SegmentPolyhedronSeparation(const Transform& transform, const ConvexHull& polyhedron,
                                             const Vector4& p0, const Vector4& p1) {
  const __m128 w0 = _mm_and_ps(p0.Load(), g_XyzMask.Load()), w1 = _mm_and_ps(p1.Load(), g_XyzMask.Load());
  SegmentSatResult face = {SegmentSatResult::kFace, -1, -1, kHullNoSeparation};
  for (u32 i = 0; i < polyhedron.faceCount; ++i) {
    __m128 n;
    f32 o;
    CpFacePlane(transform, polyhedron.faces[i], &n, &o);
    // The nearer end decides, because the distance to a plane varies linearly along the segment:
    // ends at 0.2 and -0.3 give -0.3.
    const f32 s = std::fmin(PairDot(n, w0) - o, PairDot(n, w1) - o);
    // A positive value proves the core lies wholly outside this face, so no other axis needs
    // testing.
    if (s > 0.0f) return {SegmentSatResult::kFace, static_cast<s32>(i), -1, s};
    if (s > face.separation) face = {SegmentSatResult::kFace, static_cast<s32>(i), -1, s};
  }

  // The edges, with the segment in the polyhedron's frame.
  const __m128 translation = PairTranslation(transform);
  const __m128 l0 = PairToLocalDirection(transform, _mm_sub_ps(w0, translation));
  const __m128 l1 = PairToLocalDirection(transform, _mm_sub_ps(w1, translation));
  const __m128 u = CpNormalize(_mm_sub_ps(l1, l0));
  const __m128 reversed = _mm_sub_ps(l0, l1);
  SegmentSatResult edge = {SegmentSatResult::kEdge, -1, 0, kHullNoSeparation};
  for (u32 k = 0; k < polyhedron.edgeCount; ++k) {
    const HullEdge& e = polyhedron.edges[k];
    const __m128 m0 = CpFaceNormal(polyhedron.faces[e.face0]);
    const __m128 m1 = CpFaceNormal(polyhedron.faces[e.face1]);
    // An edge matters only if its two face normals lie on opposite sides of the plane
    // perpendicular to the core; otherwise the pair forms no face of the Minkowski difference. The
    // negated comparison also skips NaN, which a core of zero length puts in u.
    if (!(PairDot(m1, u) * PairDot(m0, u) < -kCpGaussTolerance)) continue;
    const __m128 v0 = LoadHullVertex(polyhedron, e.vertex0);
    __m128 a = CrossLanes(_mm_sub_ps(v0, LoadHullVertex(polyhedron, e.vertex1)), reversed);
    const f32 length = std::sqrt(PairDot(a, a));
    // A degenerate axis cannot win.
    if (length < kCpDegenerateAxis) continue;
    a = CpScale(a, 1.0f / length);
    // The sum of the two face normals points out of the polyhedron at this edge, which fixes the
    // sign of the cross product.
    if (PairDot(_mm_add_ps(m1, m0), a) < 0.0f) a = CpNegate(a);
    // The axis is perpendicular to both lines, so any point of each gives the same distance.
    const f32 t = PairDot(_mm_sub_ps(l0, v0), a);
    if (t > 0.0f) {
      edge = {SegmentSatResult::kEdge, static_cast<s32>(k), 0, t};
      break;
    }
    if (t > edge.separation) edge = {SegmentSatResult::kEdge, static_cast<s32>(k), 0, t};
  }
  // The test against 0 stands on its own because the biased bar can lie above 0: with the face at
  // -0.005 it is 0.0051, and a separating edge at 0.002 would otherwise lose.
  if (edge.index >= 0 &&
      (edge.separation > 0.0f || edge.separation > kCpEdgeWeight * face.separation + kCpEdgeMargin))
    return edge;
  return face;
}

// Clips the core to the side planes of the chosen face and writes a contact for each remaining
// point on or below the face, so contacts needs room for two. The normal points out of the
// polyhedron when it is shape A; flip is for the capsule as shape A and reverses the normal and
// swaps the points.
u32 SegmentFaceContacts(Contact* contacts, const Transform& transform, const ConvexHull& polyhedron,
                        const Vector4& p0, const Vector4& p1, f32 radius, const SegmentSatResult& result, bool flip) {
  if (result.kind != SegmentSatResult::kFace || result.index < 0 || result.index >= polyhedron.faceCount) return 0;
  const u32 f = static_cast<u32>(result.index);
  const HullFace& face = polyhedron.faces[f];
  // The side planes live on the stack: a longer loop has no room.
  if (face.vertexCount > kClipMaxPoints) return 0;
  __m128 nf;
  f32 of;
  CpFacePlane(transform, face, &nf, &of);
  Plane planes[kClipMaxPoints];
  u32 planeCount = 0;
  // The planes must come from the same face and transform as nf, as the clip keeps the part of the
  // core above or below that face's outline.
  polyhedron.GetFaceSidePlanes(planes, &planeCount, transform, f);
  ClipPoint points[2];
  CpCodedEnds(p0, p1, f, points);
  const u32 left = ClipSegment(points, planes, planeCount);
  u32 written = 0;
  for (u32 i = 0; i < left; ++i) {
    const __m128 p = CpPoint(points[i]);
    const f32 h = PairDot(nf, p) - of;
    if (h > 0.0f) continue;
    // The capsule's surface point is a radius deeper than the core point, while the other contact
    // point is the core point projected onto the face. A core point 0.2 below the face with radius
    // 0.5 gives a separation of -0.7.
    const __m128 onCapsule = _mm_sub_ps(p, CpScale(nf, radius));
    const __m128 onFace = _mm_sub_ps(p, CpScale(nf, h));
    if (flip)
      WriteConvexContact(&contacts[written++], CpNegate(nf), h - radius, onCapsule, onFace, 0);
    else
      WriteConvexContact(&contacts[written++], nf, h - radius, onFace, onCapsule, 0);
  }
  return written;
}

// Writes one contact at the closest points of the chosen edge and the core, worked out in world
// space. The index must come from a search over the same polyhedron. flip has the same meaning as
// in SegmentFaceContacts.
u32 SegmentEdgeContact(Contact* contacts, const Transform& transform, const ConvexHull& polyhedron,
                       const Vector4& p0, const Vector4& p1, f32 radius, const SegmentSatResult& result, bool flip) {
  if (result.kind != SegmentSatResult::kEdge || result.index < 0 || result.index >= polyhedron.edgeCount) return 0;
  const HullEdge& e = polyhedron.edges[result.index];
  const __m128 v0 = PairToWorld(transform, LoadHullVertex(polyhedron, e.vertex0));
  const __m128 v1 = PairToWorld(transform, LoadHullVertex(polyhedron, e.vertex1));
  const __m128 w0 = _mm_and_ps(p0.Load(), g_XyzMask.Load()), w1 = _mm_and_ps(p1.Load(), g_XyzMask.Load());
  const __m128 edgeVector = _mm_sub_ps(v1, v0), segmentVector = _mm_sub_ps(w1, w0);
  Vector4 start1, vector1, start2, vector2;
  start1.Store(v0);
  vector1.Store(edgeVector);
  start2.Store(w0);
  vector2.Store(segmentVector);
  f32 s, t;
  ClosestPointsSegmentSegment(start1, vector1, start2, vector2, &s, &t);
  const __m128 onEdge = _mm_add_ps(v0, CpScale(edgeVector, s));
  const __m128 onSegment = _mm_add_ps(w0, CpScale(segmentVector, t));
  // The search skips pairs whose cross product is shorter than 0.001, so a result from it has a
  // length to divide by.
  __m128 m = CpNormalize(CrossLanes(edgeVector, segmentVector));
  const __m128 outward = _mm_add_ps(PairToWorldDirection(transform, CpFaceNormal(polyhedron.faces[e.face0])),
                                    PairToWorldDirection(transform, CpFaceNormal(polyhedron.faces[e.face1])));
  if (PairDot(m, outward) < 0.0f) m = CpNegate(m);
  const __m128 gap = _mm_sub_ps(onEdge, onSegment);
  const f32 distance = -(PairDot(gap, gap) + radius);
  const __m128 onCapsule = _mm_sub_ps(onSegment, CpScale(m, radius));
  if (flip)
    WriteConvexContact(contacts, CpNegate(m), distance, onCapsule, onEdge, 0);
  else
    WriteConvexContact(contacts, m, distance, onEdge, onCapsule, 0);
  return 1;
}

// Box as A and capsule as B, so normals point from the box toward the capsule. The capacity is not
// read: contacts needs room for two.
s32 BoxCapsuleCollide(const CollisionPair& pair, Contact* contacts, s32) {
  const BoxShape& box = *static_cast<const BoxShape*>(pair.shapeA);
  const CapsuleShape& capsule = *static_cast<const CapsuleShape*>(pair.shapeB);
  const f32 r = capsule.radius;
  if (capsule.halfHeight < kCpVanishingCore) {
    // The sphere's contact seen from the sphere, then turned round.
    if (!SphereBoxContact(PairTranslation(pair.transformB), r, pair.transformA, box, contacts)) return 0;
    FlipContacts(contacts, contacts + 1);
    return 1;
  }
  Vector4 core[2];
  CpCore(pair.transformB, capsule.halfHeight, core);
  const Vector4 halfExtents = {box.halfExtents[0], box.halfExtents[1], box.halfExtents[2], 0.0f};
  ConvexDistanceResult closest;
  ClosestPointsSegmentBox(&closest, pair.transformA, halfExtents, core, kCpIterations);
  const f32 d = closest.distance.x;
  if (d > kCpDeep) {
    const __m128 a = closest.pointA.Load(), s = closest.pointB.Load();
    // From the box toward the core; the points differ because d is above kCpDeep.
    const __m128 n = CpNormalize(_mm_sub_ps(s, a));
    Vector4 direction;
    direction.Store(n);
    const u32 f = BoxFaceTowards(pair.transformA, direction);
    const Plane plane = BoxFacePlane(pair.transformA, box.halfExtents, f);
    const __m128 nf = _mm_and_ps(plane.Load(), g_XyzMask.Load());
    if (std::fabs(PairDot(nf, n)) > kCpFaceAligned) {
      Plane sides[4];
      BoxFaceSidePlanes(pair.transformA, box.halfExtents, f, sides);
      ClipPoint points[2];
      CpCodedEnds(core[0], core[1], f, points);
      // Both clipped points are needed. If less of the core lies over the face, the single
      // closest-point contact below is used, which does not depend on the clipped points.
      if (ClipSegment(points, sides, 4) == 2) {
        s32 written = 0;
        for (const ClipPoint& point : points) {
          const __m128 p = CpPoint(point);
          const f32 h = PairDot(nf, p) - plane.w;
          // Each point is held against the radius by itself, so a tilted capsule can keep one
          // contact: with radius 0.5, heights 0.3 and 0.6 leave one at -0.2.
          if (h > r) continue;
          WriteConvexContact(&contacts[written++], nf, h - r, _mm_sub_ps(p, CpScale(nf, h)),
                             _mm_sub_ps(p, CpScale(nf, r)), CpCode(point));
        }
        return written;
      }
    }
    if (d > r) return 0;
    // The separation is the core distance less the radius, and the capsule's point lies a radius
    // from the core back toward the box.
    WriteConvexContact(contacts, n, d - r, a, _mm_sub_ps(s, CpScale(n, r)), 0);
    return 1;
  }
  // The core touches or enters the box: the search over the box's polyhedron.
  const BoxPolyhedron polyhedron(box.halfExtents);
  const SegmentSatResult result = SegmentPolyhedronSeparation(pair.transformA, polyhedron.hull, core[0], core[1]);
  if (result.kind == SegmentSatResult::kFace)
    return static_cast<s32>(SegmentFaceContacts(contacts, pair.transformA, polyhedron.hull, core[0], core[1], r,
                                                result, false));
  return static_cast<s32>(
      SegmentEdgeContact(contacts, pair.transformA, polyhedron.hull, core[0], core[1], r, result, false));
}

// Capsule as A and hull as B, so normals point from the capsule toward the hull and the sphere
// contact needs no flip. As in BoxCapsuleCollide, contacts needs room for two.
s32 CapsuleHullCollide(const CollisionPair& pair, Contact* contacts, s32) {
  const CapsuleShape& capsule = *static_cast<const CapsuleShape*>(pair.shapeA);
  const ConvexHullShape& hull = *static_cast<const ConvexHullShape*>(pair.shapeB);
  const Transform& pose = pair.transformB;
  const f32 r = capsule.radius;
  if (capsule.halfHeight < kCpVanishingCore)
    return SphereHullContact(PairTranslation(pair.transformA), r, pose, hull, contacts);
  Vector4 core[2];
  CpCore(pair.transformA, capsule.halfHeight, core);
  ConvexDistanceResult closest;
  ClosestPointsSegmentHull(&closest, pose, hull, core, kCpIterations);
  const f32 d = closest.distance.x;
  if (d > r) return 0;
  // A hull without feature data is searched as a polyhedron with no faces or edges. It still gets
  // the closest-point contact while the core is outside, but none once the core touches or enters
  // it.
  const ConvexHull empty = {};
  const ConvexHull& polyhedron = hull.features ? *hull.features : empty;
  if (d > kCpDeep) {
    const __m128 h = closest.pointA.Load(), s = closest.pointB.Load();
    const __m128 n = CpNormalize(_mm_sub_ps(h, s));
    Vector4 towardCapsule;
    // n runs from the capsule to the hull, so the hull's facing side is found along -n.
    towardCapsule.Store(CpNegate(n));
    const HullFaceChoice choice = HullFaceTowards(pose, polyhedron, towardCapsule);
    // Without a face to clip against, the closest points make the contact.
    if (choice.face >= 0) {
      __m128 nf;
      f32 of;
      CpFacePlane(pose, polyhedron.faces[choice.face], &nf, &of);
      // nf and n point in opposite directions for a facing face, so the absolute value is what
      // makes the alignment test work.
      if (std::fabs(PairDot(nf, n)) > kCpFaceAligned) {
        PlaneList<8> sides;
        PolyhedronFaceSidePlanes(sides, hull, static_cast<u32>(choice.face), pose);
        ClipPoint points[2];
        CpCodedEnds(core[0], core[1], static_cast<u32>(choice.face), points);
        if (ClipSegment(points, sides.items, sides.count) == 2) {
          s32 written = 0;
          for (const ClipPoint& point : points) {
            const __m128 p = CpPoint(point);
            const f32 height = PairDot(nf, p) - of;
            if (height > r) continue;
            WriteConvexContact(&contacts[written++], CpNegate(nf), height - r, _mm_sub_ps(p, CpScale(nf, r)),
                               _mm_sub_ps(p, CpScale(nf, height)), CpCode(point));
          }
          return written;
        }
      }
    }
    WriteConvexContact(contacts, n, d - r, _mm_add_ps(s, CpScale(n, r)), h, 0);
    return 1;
  }
  // flip is true in both calls below because the polyhedron is shape B here.
  const SegmentSatResult result = SegmentPolyhedronSeparation(pose, polyhedron, core[0], core[1]);
  if (result.kind == SegmentSatResult::kFace)
    return static_cast<s32>(SegmentFaceContacts(contacts, pose, polyhedron, core[0], core[1], r, result, true));
  return static_cast<s32>(SegmentEdgeContact(contacts, pose, polyhedron, core[0], core[1], r, result, true));
}

}  // namespace Motion
