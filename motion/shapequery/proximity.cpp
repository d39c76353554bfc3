// Proximity contacts of the sphere, capsule and box overlap casts against the convex
// primitive targets and single triangles: the face path where the target has faces, the
// closest points of the pair's distance routine otherwise or as its fallback. Every
// contact says how far apart the surfaces still are; touching or overlapping shapes
// give none.
#include <cmath>

#include "motion/contact/faceclip.h"
#include "motion/contact/hullquery.h"
#include "motion/convex/convexdistance.h"
#include "motion/shapes/castrecords.h"
#include "motion/shapes/contactpoint.h"
#include "motion/shapes/convexhull.h"
#include "motion/shapes/primitives.h"

namespace Motion {

namespace {

// Smallest separation that PxClosest still reports. A gap of 0.00001 or less counts as touching
// and gives no contact.
constexpr f32 kProximityGap = 1e-5f;

// The w lane is left out, so planes that keep their offset in w can be used as plain vectors.
f32 PxDot(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Right-handed product: x cross y gives z. The side planes of a triangle depend on this sign to
// face outwards.
Vector4 PxCross(const Vector4& a, const Vector4& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}

Vector4 PxSub(const Vector4& a, const Vector4& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, 0.0f}; }

// The unit vector of v, or false when v has no direction.
bool PxNormalise(const Vector4& v, Vector4* out) {
  const f32 squared = PxDot(v, v);
  // Written as a negated comparison so that NaN is refused along with zero. The second test
  // catches squares that overflow to infinity. A very short vector can fail too: a length of 1e-23
  // squares to less than a float can hold and becomes zero. On failure *out is left untouched.
  if (!(squared > 0.0f) || !std::isfinite(squared)) return false;
  const f32 inverse = 1.0f / std::sqrt(squared);
  *out = {v.x * inverse, v.y * inverse, v.z * inverse, 0.0f};
  return true;
}

// Reference points: a box's position, a sphere's centre, a capsule's midpoint.
Vector4 PxReference(const ConvexBox& core) { return {core.position.x, core.position.y, core.position.z, 0.0f}; }
Vector4 PxReference(const ConvexPoint& core) { return {core.point.x, core.point.y, core.point.z, 0.0f}; }
// The face paths pick the target's face, or the side of a triangle, from this one point, not from
// the whole extent of the query.
Vector4 PxReference(const ConvexSegment& core) {
  return {(core.point0.x + core.point1.x) * 0.5f, (core.point0.y + core.point1.y) * 0.5f,
          (core.point0.z + core.point1.z) * 0.5f, 0.0f};
}

// One contact from the closest points of the pair, target A and query B.
template <class Target, class Query>
u32 PxClosest(void (*distance)(ConvexDistanceResult*, const Target&, const Query&, s32), const Target& target,
              const Vector4& targetRadius, const Query& query, const Vector4& queryRadius, ContactPoint* contact) {
  ConvexDistanceResult result;
  distance(&result, target, query, 16);
  const f32 d = result.distance.x;
  // The distance is between the cores, so both radii come off to get the gap between the surfaces.
  // Cores 3 apart with radii 1 and 0.5 leave 1.5.
  const f32 s = d - queryRadius.x - targetRadius.x;
  // The negated test also drops a NaN distance. With radii that are not negative, passing it means
  // d is above zero, which the division below relies on.
  if (!(s > kProximityGap)) return 0;
  const Vector4& pA = result.pointA;
  const Vector4& pB = result.pointB;
  const f32 inverse = 1.0f / d;
  // The normal runs from the query's point to the target's point; dividing by the core distance
  // gives it unit length.
  const f32 n[3] = {(pA.x - pB.x) * inverse, (pA.y - pB.y) * inverse, (pA.z - pB.z) * inverse};
  for (u32 k = 0; k < 3; ++k) {
    contact->normal[k] = n[k];
    // Each point moves from its core to its surface, towards the other shape. For a target at the
    // origin with radius 0.5 and a query at x = 3 with radius 1, the normal is (-1, 0, 0), point0
    // lands at x = 2 and point1 at x = 0.5, which agrees with the separation of 1.5.
    contact->point0[k] = pB[k] + queryRadius.x * n[k];
    contact->point1[k] = pA[k] - targetRadius.x * n[k];
  }
  contact->separation = s;
  return 1;
}

// Identity axes and zero position, because the query has already been moved into the target's
// frame.
ConvexBox PxBoxCore(const BoxShape& box) {
  ConvexBox core;
  core.axisX = {1, 0, 0, 0};
  core.axisY = {0, 1, 0, 0};
  core.axisZ = {0, 0, 1, 0};
  core.position = {0, 0, 0, 0};
  core.halfExtents = {box.halfExtents[0], box.halfExtents[1], box.halfExtents[2], 0.0f};
  return core;
}

// Holds a pointer to the caller's shape, so the core is good only while that shape lives.
ConvexPolyhedron PxHullCore(const PolyhedronShape& shape) {
  ConvexPolyhedron core;
  core.axisX = {1, 0, 0, 0};
  core.axisY = {0, 1, 0, 0};
  core.axisZ = {0, 0, 1, 0};
  core.position = {0, 0, 0, 0};
  core.shape = &shape;
  return core;
}

// Target radius for the fallbacks: boxes, hulls and triangles have no rounding.
const Vector4 kPxZero = {0, 0, 0, 0};

// The face-contact routine of the query's form, from start count index; the face
// normal is the face plane's.
u32 PxFaceContacts(const ShapeQuery& context, const ConvexPoint& query, const Vector4* planes, u32 planeCount,
                   const Vector4& facePlane, const Vector4& radius, ContactPoint* contacts, u32 index) {
  // The overloads return the running total, index included, and not just the number added.
  // PxTriangleFacePath stores the result straight into its count and depends on this.
  return context.ProbeFace(PxReference(query), planes, planeCount, facePlane, radius, contacts, index);
}
// A clipping request against one face: its side planes, its plane and the contacts so far.
FaceClipRequest PxFaceRequest(const Vector4* planes, u32 planeCount, const Vector4& facePlane, const Vector4& radius,
                              ContactPoint* contacts, u32 index) {
  // The request borrows the planes and the contact array, so both must stay alive until the clip
  // call returns. The query itself is not set here: the caller fills in segment or box afterwards.
  FaceClipRequest request;
  request.direction = {facePlane.x, facePlane.y, facePlane.z, 0.0f};
  request.sidePlanes = planes;
  request.sidePlaneCount = planeCount;
  request.facePlane = facePlane;
  request.radius = radius;
  request.contacts = contacts;
  // Starting from index makes new contacts follow those already in the array.
  request.count = index;
  return request;
}
u32 PxFaceContacts(const ShapeQuery& context, const ConvexSegment& query, const Vector4* planes, u32 planeCount,
                   const Vector4& facePlane, const Vector4& radius, ContactPoint* contacts, u32 index) {
  FaceClipRequest request = PxFaceRequest(planes, planeCount, facePlane, radius, contacts, index);
  request.segment = &query;
  return context.ClipSegmentToFace(request);
}
// Boxes are clipped edge by edge against the face, whereas a capsule has just its one segment to
// clip.
u32 PxFaceContacts(const ShapeQuery& context, const ConvexBox& query, const Vector4* planes, u32 planeCount,
                   const Vector4& facePlane, const Vector4& radius, ContactPoint* contacts, u32 index) {
  FaceClipRequest request = PxFaceRequest(planes, planeCount, facePlane, radius, contacts, index);
  request.box = &query;
  return context.ClipBoxEdgesToFace(request);
}

// The face path against a box target; fallback, when given, runs when it found nothing.
template <class Query, class Fallback>
u32 PxBoxFacePath(const ShapeQuery& context, const BoxShape& target, const Query& query, f32 queryRadius,
                  ContactPoint* contacts, Fallback fallback) {
  const Vector4 c = PxReference(query);
  const Vector4 h = {target.halfExtents[0], target.halfExtents[1], target.halfExtents[2], 0.0f};
  PlaneList<4> planes;
  Vector4 n;
  // Chooses the face from the query's reference point and writes the normal and the four side
  // planes. The items are filled directly, so the list's count has to be set by hand afterwards.
  SelectBoxFace(c, h, &n, planes.items);
  planes.count = 4;
  Vector4 facePlane = n;
  // The normal lies along one axis, so squaring it picks that axis's half extent and drops the
  // sign. With n = (0, -1, 0) and h = (1, 2, 3) the offset is 2, equal to n dotted with the face
  // point (0, -2, 0).
  facePlane.w = n.x * h.x * n.x + n.y * h.y * n.y + n.z * h.z * n.z;
  Vector4 radius;
  radius.Splat(queryRadius);
  u32 count = PxFaceContacts(context, query, planes.items, planes.count, facePlane, radius, contacts, 0);
  // The fallback writes from the start of the array, which is correct only because the face path
  // left it empty. Its single contact covers pairs that are apart but give no face contact.
  if (count == 0) count = fallback(PxBoxCore(target), radius, contacts);
  planes.Release();
  return count;
}

// The face path against a hull target; nothing when the reference point is inside.
template <class Query, class Fallback>
u32 PxHullFacePath(const ShapeQuery& context, const PolyhedronShape& target, const Query& query, f32 queryRadius,
                   ContactPoint* contacts, Fallback fallback) {
  const ConvexHull* hull = target.features;
  // Without feature data there are no faces to search, and the closest-point fallback is not tried
  // either.
  if (!hull) return 0;
  HullFaceQuery nearest;
  // This return skips the fallback as well, so it runs only for a hull whose nearest outside face
  // was found.
  if (!hull->FindNearestOutsideFace(&nearest, PxReference(query))) return 0;
  const HullFace& face = hull->faces[nearest.face];
  // The same face routines take planes from the box and triangle paths, where w is the normal
  // dotted with a point on the face, so the hull's offset must follow that sign.
  const Vector4 facePlane = {face.normal[0], face.normal[1], face.normal[2], face.offset};
  PlaneList<8> planes;
  // The hull sits at its own origin, so its side planes need no transform.
  Transform identity;
  identity.SetIdentity();
  CollectFaceSidePlanes(planes, target, static_cast<u32>(nearest.face), identity);
  Vector4 radius;
  radius.Splat(queryRadius);
  u32 count = PxFaceContacts(context, query, planes.items, planes.count, facePlane, radius, contacts, 0);
  if (count == 0) count = fallback(PxHullCore(target), radius, contacts);
  planes.Release();
  return count;
}

// The face path against one two-sided triangle, from *count on.
template <class Query, class Fallback>
void PxTriangleFacePath(const ShapeQuery& context, const Vector4& a, const Vector4& b, const Vector4& c,
                        const Query& query, const Vector4& queryRadius, ContactPoint* contacts, u32* count,
                        Fallback fallback) {
  // The edges run round the triangle in order, so the first two give its normal. For a = (0, 0,
  // 0), b = (1, 0, 0), c = (0, 1, 0) the cross product of e0 and e1 is (0, 0, 1).
  const Vector4 e0 = PxSub(b, a), e1 = PxSub(c, b), e2 = PxSub(a, c);
  Vector4 t;
  // A triangle of zero area has no normal and no side planes: no contact.
  if (!PxNormalise(PxCross(e0, e1), &t)) return;
  PlaneList<3> planes;
  const Vector4* edges[3] = {&e0, &e1, &e2};
  const Vector4* starts[3] = {&a, &b, &c};
  for (u32 k = 0; k < 3; ++k) {
    Vector4 s;
    // Edge cross normal points out of the triangle. In the example above the first edge gives (0,
    // -1, 0), away from c at y = 1.
    if (!PxNormalise(PxCross(*edges[k], t), &s)) return;
    // The start of the edge fixes the offset, so points inside the triangle have a dot product
    // with s of at most w.
    s.w = PxDot(s, *starts[k]);
    planes.items[k] = s;
  }
  planes.count = 3;
  const Vector4 r = PxReference(query);
  Vector4 m = t;
  // Turns the normal towards the reference point, which makes the triangle two-sided. With t = (0,
  // 0, 1) and the query at z = -2 the dot product is 2, so m becomes (0, 0, -1). The side planes
  // are unaffected, as they face outwards whichever way the normal points. A point exactly in the
  // plane keeps t.
  if (PxDot(t, PxSub(a, r)) > 0.0f) m = {-t.x, -t.y, -t.z, 0.0f};
  Vector4 facePlane = m;
  // The offset must come from the turned normal m, not from t, or plane and normal would disagree
  // in sign.
  facePlane.w = PxDot(m, a);
  // The array may already hold contacts of other triangles. Comparing with this value lets the
  // fallback depend on the present triangle alone.
  const u32 before = *count;
  *count = PxFaceContacts(context, query, planes.items, planes.count, facePlane, queryRadius, contacts, before);
  if (*count == before) {
    // The vertices are copied with w cleared, so whatever the caller kept there does not reach the
    // distance routine.
    ConvexTriangle triangle;
    triangle.vertex0 = {a.x, a.y, a.z, 0.0f};
    triangle.vertex1 = {b.x, b.y, b.z, 0.0f};
    triangle.vertex2 = {c.x, c.y, c.z, 0.0f};
    *count += fallback(triangle, queryRadius, contacts + *count);
  }
  planes.Release();
}

// A sphere has no fallback.
struct PxNoFallback {
  // A template, so that the one type fits the box, hull and triangle paths, whose fallbacks take
  // different cores.
  template <class Core>
  u32 operator()(const Core&, const Vector4&, ContactPoint*) const {
    return 0;
  }
};

}  // namespace

// Name gives the query first, but the parameters and the distance routine put the target first.
// Mismatched types fail to compile, since the routine's address must fit the Target and Query
// arguments of PxClosest.
#define MOTION_CLOSEST_ROUTINE(Name, Target, Query, Distance)                                                      \
  u32 ShapeQuery::Name(const Target& target, const Vector4& targetRadius, const Query& query,                     \
                       const Vector4& queryRadius, ContactPoint* contact) {                                        \
    return PxClosest<Target, Query>(&Distance, target, targetRadius, query, queryRadius, contact);                \
  }

MOTION_CLOSEST_ROUTINE(ClosestBoxVsBox, ConvexBox, ConvexBox, ConvexDistanceBoxBox)
MOTION_CLOSEST_ROUTINE(ClosestCapsuleVsBox, ConvexBox, ConvexSegment, ConvexDistanceBoxSegment)
MOTION_CLOSEST_ROUTINE(ClosestBoxVsPolyhedron, ConvexPolyhedron, ConvexBox, ConvexDistancePolyhedronBox)
MOTION_CLOSEST_ROUTINE(ClosestCapsuleVsPolyhedron, ConvexPolyhedron, ConvexSegment, ConvexDistancePolyhedronSegment)
MOTION_CLOSEST_ROUTINE(ClosestSphereVsSphere, ConvexPoint, ConvexPoint, ConvexDistancePointPoint)
MOTION_CLOSEST_ROUTINE(ClosestBoxVsSphere, ConvexPoint, ConvexBox, ConvexDistancePointBox)
MOTION_CLOSEST_ROUTINE(ClosestCapsuleVsSphere, ConvexPoint, ConvexSegment, ConvexDistancePointSegment)
MOTION_CLOSEST_ROUTINE(ClosestCapsuleVsCapsule, ConvexSegment, ConvexSegment, ConvexDistanceSegmentSegment)
MOTION_CLOSEST_ROUTINE(ClosestBoxVsCapsule, ConvexSegment, ConvexBox, ConvexDistanceSegmentBox)
MOTION_CLOSEST_ROUTINE(ClosestSphereVsCapsule, ConvexSegment, ConvexPoint, ConvexDistanceSegmentPoint)
MOTION_CLOSEST_ROUTINE(ClosestBoxVsTriangle, ConvexTriangle, ConvexBox, ConvexDistanceTriangleBox)
MOTION_CLOSEST_ROUTINE(ClosestCapsuleVsTriangle, ConvexTriangle, ConvexSegment, ConvexDistanceTriangleSegment)

#undef MOTION_CLOSEST_ROUTINE

u32 ShapeQuery::ProximityBoxVsBox(const BoxShape& target, const ConvexBox& query, f32 queryRadius,
                                  ContactPoint* contacts) const {
  // The lambda holds the query by reference, which is sound because the face path calls it before
  // returning and does not keep it.
  return PxBoxFacePath(*this, target, query, queryRadius, contacts,
                       [&](const ConvexBox& core, const Vector4& radius, ContactPoint* out) {
                         return ClosestBoxVsBox(core, kPxZero, query, radius, out);
                       });
}

u32 ShapeQuery::ProximitySphereVsBox(const BoxShape& target, const ConvexPoint& query, f32 queryRadius,
                                     ContactPoint* contacts) const {
  // Contacts of a sphere come from ProbeFace alone; when it adds none the result is zero.
  return PxBoxFacePath(*this, target, query, queryRadius, contacts, PxNoFallback{});
}

u32 ShapeQuery::ProximityCapsuleVsBox(const BoxShape& target, const ConvexSegment& query, f32 queryRadius,
                                      ContactPoint* contacts) const {
  return PxBoxFacePath(*this, target, query, queryRadius, contacts,
                       [&](const ConvexBox& core, const Vector4& radius, ContactPoint* out) {
                         return ClosestCapsuleVsBox(core, kPxZero, query, radius, out);
                       });
}

u32 ShapeQuery::ProximityBoxVsPolyhedron(const PolyhedronShape& target, const ConvexBox& query, f32 queryRadius,
                                         ContactPoint* contacts) const {
  // A result of zero can mean a hull without features, a box centre inside the hull, or no contact
  // from either the clip or the fallback.
  return PxHullFacePath(*this, target, query, queryRadius, contacts,
                        [&](const ConvexPolyhedron& core, const Vector4& radius, ContactPoint* out) {
                          return ClosestBoxVsPolyhedron(core, kPxZero, query, radius, out);
                        });
}

u32 ShapeQuery::ProximitySphereVsPolyhedron(const PolyhedronShape& target, const ConvexPoint& query,
                                            f32 queryRadius, ContactPoint* contacts) const {
  return PxHullFacePath(*this, target, query, queryRadius, contacts, PxNoFallback{});
}

u32 ShapeQuery::ProximityCapsuleVsPolyhedron(const PolyhedronShape& target, const ConvexSegment& query,
                                             f32 queryRadius, ContactPoint* contacts) const {
  return PxHullFacePath(*this, target, query, queryRadius, contacts,
                        [&](const ConvexPolyhedron& core, const Vector4& radius, ContactPoint* out) {
                          return ClosestCapsuleVsPolyhedron(core, kPxZero, query, radius, out);
                        });
}

void ShapeQuery::ProximityBoxVsTriangle(const Vector4& a, const Vector4& b, const Vector4& c, const ConvexBox& query,
                                        const Vector4& queryRadius, ContactPoint* contacts, u32* count) const {
  // Unlike the box and hull forms, this one appends: *count must hold the number of contacts
  // already written, and it grows by those found here. The radius arrives already spread into a
  // vector.
  PxTriangleFacePath(*this, a, b, c, query, queryRadius, contacts, count,
                     [&](const ConvexTriangle& core, const Vector4& radius, ContactPoint* out) {
                       return ClosestBoxVsTriangle(core, kPxZero, query, radius, out);
                     });
}

void ShapeQuery::ProximitySphereVsTriangle(const Vector4& a, const Vector4& b, const Vector4& c,
                                           const ConvexPoint& query, const Vector4& queryRadius,
                                           ContactPoint* contacts, u32* count) const {
  // When the probe finds nothing, *count keeps its old value.
  PxTriangleFacePath(*this, a, b, c, query, queryRadius, contacts, count, PxNoFallback{});
}

void ShapeQuery::ProximityCapsuleVsTriangle(const Vector4& a, const Vector4& b, const Vector4& c,
                                            const ConvexSegment& query, const Vector4& queryRadius,
                                            ContactPoint* contacts, u32* count) const {
  // The fallback adds at most one contact, written just after those of earlier triangles.
  PxTriangleFacePath(*this, a, b, c, query, queryRadius, contacts, count,
                     [&](const ConvexTriangle& core, const Vector4& radius, ContactPoint* out) {
                       return ClosestCapsuleVsTriangle(core, kPxZero, query, radius, out);
                     });
}

}  // namespace Motion
