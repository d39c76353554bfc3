// The separating-axis queries of two convex hulls, each a polyhedron feature block with a
// rigid transform: the faces of A against B's support vertices, the faces of B against
// A's, and every pair of edges that can form a face of the Minkowski difference. The
// answer either proves the hulls apart or names the feature pair of least penetration
// (a face of A, a face of B or an edge of each) with its separation, which the hull
// contact builder turns into contacts. Face normals must be unit and point outward,
// every vertex must lie on or inside every face plane, four readable bytes must follow
// the last vertex (vertices load as 16 bytes), and the edges of the hull in the B
// position run counter-clockwise around their face0 seen from outside. Pure functions:
// any thread, no allocation.
#pragma once

#include "motion/runtime/math.h"
#include "motion/shapes/hullfeatures.h"

namespace Motion {

// A vertex as one register, its fourth lane cleared: four readable bytes follow the last
// vertex of every hull.
inline __m128 LoadHullVertex(const ConvexHull& hull, u32 index) {
  return _mm_and_ps(_mm_loadu_ps(hull.vertices + 3 * index), g_XyzMask.Load());
}
// A face's normal as one register (its offset lane cleared).
inline __m128 LoadHullNormal(const HullFace& face) { return _mm_and_ps(_mm_loadu_ps(face.normal), g_XyzMask.Load()); }

// The most negative float: no feature found yet.
inline constexpr f32 kHullNoSeparation = -3.4028235e38f;

struct HullFaceQuery {
  f32 separation;
  s32 face;  // -1 when none
};

struct HullEdgeQuery {
  f32 separation;
  s32 edgeA;  // -1 when none
  s32 edgeB;
};

struct HullSeparation {
  enum Kind : u32 { kFaceA = 0, kFaceB = 1, kEdges = 2, kSeparated = 3 };
  u32 kind;
  s32 featureA;    // face or edge index on A, -1 when none
  s32 featureB;    // face or edge index on B, -1 when none
  f32 separation;  // positive only for kSeparated
};

// Face queries of A and then of B (each ends the query when it proves the hulls apart),
// then, when runEdgeQuery's low byte is set, the edge query. An edge pair must be deeper
// than 0.98 x each face separation + 0.01 to win, and A's face must beat B's by the same
// rule, so that a face beats an edge pair and B's face beats A's unless clearly shallower.
void QueryHullSeparation(HullSeparation* out, const Transform& transformA, const ConvexHull& hullA,
                         const Transform& transformB, const ConvexHull& hullB, u32 runEdgeQuery);
// The faces of A against the support vertices of B, in face order: the first face with a
// positive separation answers at once; otherwise the greatest (first on ties), or
// {most negative float, -1} without faces.
void QueryHullFaceSeparation(HullFaceQuery* out, const Transform& transformA, const ConvexHull& hullA,
                             const Transform& transformB, const ConvexHull& hullB);
// Every edge of A against every edge of B, in B's frame: pairs that pass the Gauss-map arc
// test, are not parallel (cross product of at least 0.001) and whose B edge has a length
// give a separation along their cross product turned out of A; the greatest negative one
// wins (first on ties). Pairs at 0 or more are never reported.
void QueryHullEdgeSeparation(HullEdgeQuery* out, const Transform& transformA, const ConvexHull& hullA,
                             const Transform& transformB, const ConvexHull& hullB);
// out = normal . point - offset in all four lanes; the plane is (normal x, y, z, offset)
// at any alignment.
void PlaneDistance(Vector4* out, const f32* plane, const Vector4& point);

}  // namespace Motion
