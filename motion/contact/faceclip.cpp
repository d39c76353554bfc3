/*
 * Builds contacts between a swept shape and one flat target face. The face is first bounded by
 * side planes, gathered from a hull's edges or picked for a box; a point beyond one of them misses
 * the face. ProbeFace then casts a centre along the sweep to the face plane, while the two clip
 * routines trim segments to the side planes and hand what is left to EmitSegmentContacts. Contacts
 * are appended to the caller's array through a running count, so successive calls can fill the
 * same array.
 */
#include "motion/contact/faceclip.h"

#include <cfloat>
#include <cmath>

#include "motion/contact/polygonclip.h"
#include "motion/convex/convexdistance.h"
#include "motion/shapes/castrecords.h"
#include "motion/shapes/contactpoint.h"
#include "motion/shapes/convexhull.h"
#include "motion/shapes/hullfeatures.h"

namespace Motion {

namespace {

f32 FcDot(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Vector4 FcCross(const Vector4& a, const Vector4& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}

Vector4 FcPoint(const f32* p) { return {p[0], p[1], p[2], 0.0f}; }

// Signed distance of the point outside the plane.
f32 FcOutside(const Vector4& plane, const Vector4& p) { return FcDot(plane, p) - plane.w; }

void FcStore(f32 out[3], const Vector4& v) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

// Clips the segment to the planes in order (the contact code's segment clip); true when
// two points are left.
bool ClipToSidePlanes(Vector4* p0, Vector4* p1, const Vector4* planes, u32 planeCount) {
  // The clip works on a copy, so the caller's end points change only when both ends survive.
  Vector4 points[2] = {*p0, *p1};
  if (ClipSegment(points, planes, planeCount) != 2) return false;
  *p0 = points[0];
  *p1 = points[1];
  return true;
}

}  // namespace

// Scans the hull's whole edge list and keeps the edges that name this face on either side. Without
// feature data, or with a face index out of range, the list stays as it was.
void CollectFaceSidePlanes(PlaneList<8>& list, const PolyhedronShape& shape, u32 face, const Transform& transform) {
  const ConvexHull* hull = shape.features;
  if (!hull || face >= hull->faceCount) return;
  const Vector4 m = FcPoint(hull->faces[face].normal);
  const Matrix33& r = transform.rotation;
  for (u32 i = 0; i < hull->edgeCount; ++i) {
    const HullEdge& edge = hull->edges[i];
    const HullPoint& v0 = shape.vertices.data[edge.vertex0];
    const HullPoint& v1 = shape.vertices.data[edge.vertex1];
    const Vector4 a = {v0.x, v0.y, v0.z, 0.0f};
    const Vector4 b = {v1.x, v1.y, v1.z, 0.0f};
    Vector4 e;
    if (edge.face0 == face)
      e = {b.x - a.x, b.y - a.y, b.z - a.z, 0.0f};
    else if (edge.face1 == face)
      e = {a.x - b.x, a.y - b.y, a.z - b.z, 0.0f};
    else
      continue;
    // Edge cross face normal points out of the face: with normal +z and an edge running along +x,
    // the result is -y, while the interior lies toward +y. This is why the edge is reversed when
    // the face is its face1.
    Vector4 s = FcCross(e, m);
    const f32 squared = FcDot(s, s);
    // A zero-length edge (or one along the normal) has no plane: it would be NaN.
    if (!(squared > 0.0f) || !std::isfinite(squared)) continue;
    const f32 inverse = 1.0f / std::sqrt(squared);
    s = {s.x * inverse, s.y * inverse, s.z * inverse, 0.0f};
    const f32 localOffset = FcDot(s, a);
    Vector4 w = {s.x * r.r0.x + s.y * r.r1.x + s.z * r.r2.x, s.x * r.r0.y + s.y * r.r1.y + s.z * r.r2.y,
                 s.x * r.r0.z + s.y * r.r1.z + s.z * r.r2.z, 0.0f};
    // Rotation keeps the local dot product, so only the translation's share is added: a local
    // offset of 2 along x with the hull moved 5 along x gives 7.
    w.w = FcDot(w, transform.translation) + localOffset;
    list.Append(w);
  }
}

void SelectBoxFace(const Vector4& point, const Vector4& halfExtents, Vector4* faceNormal, Vector4 sidePlanes[4]) {
  f32 b[3];
  for (u32 k = 0; k < 3; ++k) {
    b[k] = std::fabs(point[k]) - halfExtents[k];
    // An axis on which the point is within the box must not win over one on which it is outside.
    // For half extents 1 and point (3, -1.5, 0) the excesses become 2, 0.5 and FLT_MAX, so y wins
    // and the normal is -y.
    if (!(b[k] > 0.0f)) b[k] = FLT_MAX;
  }
  u32 axis;
  if (b[1] < b[0])
    axis = b[2] < b[1] ? 2 : 1;
  else
    axis = b[2] < b[0] ? 2 : 0;
  *faceNormal = {0.0f, 0.0f, 0.0f, 0.0f};
  (*faceNormal)[axis] = point[axis] > 0.0f ? 1.0f : -1.0f;
  u32 written = 0;
  for (u32 k = 0; k < 3; ++k) {
    if (k == axis) continue;
    for (f32 sign : {1.0f, -1.0f}) {
      // Both signs share the positive half extent: with extent 1, x = -1.5 against the -x plane
      // gives 1.5 - 1 = 0.5, outside.
      Vector4 plane = {0.0f, 0.0f, 0.0f, halfExtents[k]};
      plane[k] = sign;
      sidePlanes[written++] = plane;
    }
  }
}

// Returns the next free index: index + 1 after a hit, index unchanged after a miss. It does not
// test ContactLimit, so the caller must have room at contacts[index].
u32 ShapeQuery::ProbeFace(const Vector4& centre, const Vector4* sidePlanes, u32 sidePlaneCount,
                          const Vector4& facePlane, const Vector4& radius, ContactPoint* contacts, u32 index) const {
  const CastSweptShape& sweep = Sweep();
  const Vector4 d = FcPoint(sweep.direction);
  const f32 length = sweep.length;
  const f32 e = FcDot(d, facePlane);
  // A sweep nearly parallel to the face has no usable crossing, and the division below would blow
  // up.
  if (std::fabs(e) <= 1e-5f) return index;
  // Distance along the sweep at which the centre meets the plane. From z = 5 down to the plane z =
  // 1, e is -1 and g is (1 - 5) / -1 = 4; a radius of 0.5 then leaves a separation of 3.5.
  const f32 g = (facePlane.w - FcDot(centre, facePlane)) / e;
  const f32 r = radius.x;
  if (g < r || g > length) return index;
  const Vector4 x = {centre.x + g * d.x, centre.y + g * d.y, centre.z + g * d.z, 0.0f};
  for (u32 k = 0; k < sidePlaneCount; ++k)
    if (FcOutside(sidePlanes[k], x) > 0.0f) return index;
  ContactPoint& contact = contacts[index];
  // The normal is the sweep direction, not the face normal, because separation is measured along
  // the travel.
  FcStore(contact.normal, d);
  contact.separation = g - r;
  const Vector4 surface = {centre.x + r * d.x, centre.y + r * d.y, centre.z + r * d.z, 0.0f};
  FcStore(contact.point0, surface);
  FcStore(contact.point1, x);
  return index + 1;
}

void ShapeQuery::EmitSegmentContacts(const Vector4& point0, const Vector4& point1, const Vector4& facePlane,
                                     const Vector4& radius, ContactPoint* contacts, u32* count) const {
  const u32 limit = ContactLimit();
  const f32 r = radius.x;
  const Vector4 n = {facePlane.x, facePlane.y, facePlane.z, 0.0f};
  for (const Vector4* p : {&point0, &point1}) {
    if (*count >= limit) return;
    const f32 e = FcDot(n, *p) - facePlane.w;
    // An end within the radius of the plane, or behind it, gives no contact, so each separation
    // written here is positive.
    if (e > r) {
      ContactPoint& contact = contacts[*count];
      contact.normal[0] = -n.x;
      contact.normal[1] = -n.y;
      contact.normal[2] = -n.z;
      contact.separation = e - r;
      // With the plane z = 0, radius 1 and an end at z = 3, e is 3: point0 lands at z = 2, point1
      // at z = 0, and the separation is 2.
      contact.point0[0] = p->x - r * n.x;
      contact.point0[1] = p->y - r * n.y;
      contact.point0[2] = p->z - r * n.z;
      // The w lane is copied as raw bits, not converted as a number; the callers here clear it
      // before clipping.
      std::memcpy(&contact.reserved, &p->w, 4);
      contact.point1[0] = p->x - e * n.x;
      contact.point1[1] = p->y - e * n.y;
      contact.point1[2] = p->z - e * n.z;
      contact.tag = 0xFFFF0000u;
      ++*count;
    }
  }
}

u32 ShapeQuery::ClipSegmentToFace(FaceClipRequest& request) const {
  if (request.count >= ContactLimit()) return request.count;
  Vector4 p0 = request.segment->point0;
  Vector4 p1 = request.segment->point1;
  p0.w = 0.0f;
  p1.w = 0.0f;
  if (ClipToSidePlanes(&p0, &p1, request.sidePlanes, request.sidePlaneCount))
    EmitSegmentContacts(p0, p1, request.facePlane, request.radius, request.contacts, &request.count);
  return request.count;
}

u32 ShapeQuery::ClipBoxEdgesToFace(FaceClipRequest& request) const {
  const u32 limit = ContactLimit();
  // Room for a box's twelve edges, two end points each.
  Vector4 ends[24];
  const u32 edges = request.box->CollectEdgesAvoidingSupport(ends, request.direction);
  for (u32 i = 0; i < edges && request.count < limit; ++i) {
    Vector4 p0 = ends[2 * i];
    Vector4 p1 = ends[2 * i + 1];
    p0.w = 0.0f;
    p1.w = 0.0f;
    if (ClipToSidePlanes(&p0, &p1, request.sidePlanes, request.sidePlaneCount))
      EmitSegmentContacts(p0, p1, request.facePlane, request.radius, request.contacts, &request.count);
  }
  return request.count;
}

}  // namespace Motion
