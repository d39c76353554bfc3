/*
 * Tests a convex hull against one triangle in two independent ways. For contacts, the triangle
 * becomes a thin hull of its own, the separating-axis search compares the two, and its result
 * feeds the contact builder. For a plain yes or no, the triangle's edges are cut by the planes of
 * the hull's surface triangles, then the hull's edges are tested against the triangle. The two
 * paths share no state, and nothing is kept between calls.
 */
#include "motion/contact/hulltriangle.h"

#include <cmath>

#include "motion/contact/boxtriangle.h"
#include "motion/contact/polyhedronsat.h"
#include "motion/shapes/convexhull.h"

namespace Motion {

namespace {

struct HtPoint {
  f32 x, y, z;
};

inline HtPoint HtLoad(const f32 p[3]) { return {p[0], p[1], p[2]}; }
inline HtPoint HtLoad(const HullPoint& p) { return {p.x, p.y, p.z}; }
inline HtPoint HtSub(HtPoint a, HtPoint b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline f32 HtDot(HtPoint a, HtPoint b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline HtPoint HtCross(HtPoint a, HtPoint b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline HtPoint HtScale(HtPoint a, f32 s) { return {a.x * s, a.y * s, a.z * s}; }

// Whether part of the segment from c to d lies inside every hull triangle's plane.
bool HtSegmentInside(const ConvexHullShape& hull, HtPoint c, HtPoint d) {
  const HtPoint direction = HtSub(d, c);
  f32 enter = 0.0f, exit = 1.0f;
  for (u32 i = 0; i < hull.triangles.count; ++i) {
    const HullTriangle& triangle = hull.triangles.data[i];
    const HtPoint a = HtLoad(hull.vertices.data[triangle.v[0]]);
    const HtPoint b = HtLoad(hull.vertices.data[triangle.v[1]]);
    const HtPoint e = HtLoad(hull.vertices.data[triangle.v[2]]);
    // The winding of v[0], v[1], v[2] must make this product point out of the hull, since its
    // negative side counts as inside. A hull triangle of zero area gives a NaN normal, which
    // std::fmin below ignores, so it sets no bound.
    HtPoint m = HtCross(HtSub(b, a), HtSub(e, a));
    m = HtScale(m, 1.0f / std::sqrt(HtDot(m, m)));
    const f32 den = HtDot(m, direction);
    const f32 num = HtDot(m, a) - HtDot(m, c);
    if (den == 0.0f) {
      if (num < 0.0f) return false;
      continue;
    }
    // A negative den means the segment heads into the half-space, so the crossing is a lower
    // bound; a positive one gives an upper bound. For the plane x <= 1 and a segment from x = 3 to
    // x = 0, den is -3 and num is -2, so enter becomes 2/3, where x is 1.
    if (den < 0.0f)
      enter = std::fmax(enter, num / den);
    else
      exit = std::fmin(exit, num / den);
    if (exit < enter) return false;
  }
  return true;
}

// Whether the hull edge from start to end passes through the triangle t0 (edges edge1,
// edge2), by the ray-triangle determinant with the unit edge direction.
bool HtEdgeThroughTriangle(HtPoint start, HtPoint end, HtPoint t0, HtPoint edge1, HtPoint edge2) {
  const HtPoint along = HtSub(end, start);
  const f32 lengthSquared = HtDot(along, along);
  const HtPoint u = HtScale(along, 1.0f / std::sqrt(lengthSquared));
  const HtPoint pvec = HtCross(u, edge2);
  const f32 det = HtDot(edge1, pvec);
  if (det == 0.0f) return false;
  const HtPoint tvec = HtSub(start, t0);
  const f32 bary1 = HtDot(tvec, pvec) / det;
  // The negated range tests also reject NaN, which a zero-length edge produces when it is
  // normalized.
  if (!(bary1 >= 0.0f && bary1 <= 1.0f)) return false;
  const HtPoint qvec = HtCross(tvec, edge1);
  const f32 bary2 = HtDot(u, qvec) / det;
  if (!(bary2 >= 0.0f && bary1 + bary2 <= 1.0f)) return false;
  const f32 distance = HtDot(edge2, qvec) / det;
  // The direction has unit length, so distance compares directly with the edge's length, here
  // squared. The start point counts as part of the edge, the end point does not.
  return distance >= 0.0f && distance * distance < lengthSquared;
}

}  // namespace

u32 CollidePolyhedronTriangle(const ConvexHull& polyhedron, const Transform& polyhedronTransform, const f32 a[3],
                              const f32 b[3], const f32 c[3], ContactPoint* contacts, u32 capacity, u32 reduce,
                              u32 edgeAxes) {
  const TriangleHull triangle(a, b, c);
  if (!triangle.valid()) return 0;
  // The corners are already in the frame that polyhedronTransform leads to, so the triangle's hull
  // is placed by the identity.
  Transform identity;
  identity.rotation.r0 = {1.0f, 0.0f, 0.0f, 0.0f};
  identity.rotation.r1 = {0.0f, 1.0f, 0.0f, 0.0f};
  identity.rotation.r2 = {0.0f, 0.0f, 1.0f, 0.0f};
  identity.translation = {0.0f, 0.0f, 0.0f, 0.0f};
  SatResult result;
  FindSeparatingFeature(&result, polyhedronTransform, polyhedron, identity, triangle.hull, edgeAxes);
  return BuildSatContacts(contacts, capacity, polyhedronTransform, polyhedron, identity, triangle.hull, result,
                          reduce);
}

u32 CollideHullTriangle(const ConvexHullShape& hull, const Transform& hullTransform, const f32 a[3], const f32 b[3],
                        const f32 c[3], ContactPoint* contacts, u32 capacity, u32 reduce, u32 edgeAxes) {
  if (!hull.features) return 0;
  return CollidePolyhedronTriangle(*hull.features, hullTransform, a, b, c, contacts, capacity, reduce, edgeAxes);
}

bool HullOverlapsTriangle(const ConvexHullShape& hull, const f32 t0[3], const f32 t1[3], const f32 t2[3]) {
  // Without triangles there are no planes: every segment would pass.
  if (hull.triangles.count == 0) return false;
  const HtPoint p0 = HtLoad(t0), p1 = HtLoad(t1), p2 = HtLoad(t2);
  const HtPoint edge1 = HtSub(p1, p0), edge2 = HtSub(p2, p0);
  const HtPoint normal = HtCross(edge1, edge2);
  const f32 area = HtDot(normal, normal);
  if (!(area > 0.0f) || !std::isfinite(area)) return false;

  // A triangle wholly inside the hull is caught here as well. What is left is a hull that pokes
  // through the triangle's interior without reaching its border, which only the hull's edges can
  // show.
  if (HtSegmentInside(hull, p0, p1) || HtSegmentInside(hull, p1, p2) || HtSegmentInside(hull, p0, p2)) return true;
  for (u32 i = 0; i < hull.triangles.count; ++i) {
    const HullTriangle& triangle = hull.triangles.data[i];
    const HtPoint a = HtLoad(hull.vertices.data[triangle.v[0]]);
    const HtPoint b = HtLoad(hull.vertices.data[triangle.v[1]]);
    const HtPoint c = HtLoad(hull.vertices.data[triangle.v[2]]);
    // The edges run a to c, c to b and b to a, so each corner is the start of one edge and gets
    // tested although ends are excluded.
    if (HtEdgeThroughTriangle(a, c, p0, edge1, edge2) || HtEdgeThroughTriangle(b, a, p0, edge1, edge2) ||
        HtEdgeThroughTriangle(c, b, p0, edge1, edge2))
      return true;
  }
  return false;
}

}  // namespace Motion
