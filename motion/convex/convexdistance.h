// The convex distance core: the closest points of two convex cores (a shape without its
// rounding radius: a box, a convex polyhedron, a point, a segment or a triangle) and their
// distance, in world space. The search keeps a simplex of at most four points of the
// Minkowski difference B - A, reduces it by barycentric weights over its Voronoi regions,
// remembers which feature of each core gave every point so that a repeated pair ends the
// search, demands a relative improvement of the squared distance every iteration and
// stops after maxIterations. One routine per pair of core kinds, each with both support
// mappings expanded inside its loop. Pure functions: any thread, no allocation.
#pragma once

#include "keel/core/types.h"
#include "motion/runtime/math.h"

namespace Motion {

class ConvexHullShape;
using PolyhedronShape = ConvexHullShape;

// Feature ids: the box's sign bits (0x100 negative x, 0x10 negative y, 0x1 negative z;
// 0 the (+x, +y, +z) corner), the polyhedron's vertex index, 0 for a point, 0 or 1 for a
// segment's ends, 0 to 2 for a triangle's vertices.
struct ConvexBox {
  Vector4 axisX, axisY, axisZ;  // the box's local axes in world space
  Vector4 position;             // centre
  Vector4 halfExtents;

  // The box edge operations of the contact code (motion/contact/boxtriangle.cpp).
  // Copies the transform's four rows and the half extents; returns this.
  ConvexBox& Set(const Transform& transform, const Vector4& extents);
  // Scores the corners (+,+,+), (-,+,+), (+,-,+), (+,+,-), (+,-,-), (-,+,-), (-,-,+),
  // (-,-,-) by direction . (corner - position), picks the best and the second best
  // (earlier corners win ties) and writes, as pairs of world points into out (room for
  // 24), the edges of the fixed edge list that touch neither: 7 when the two share an
  // edge, else 6 (9 when no score passes the most negative float). Returns the count.
  u32 CollectEdgesAvoidingSupport(Vector4* out, const Vector4& direction) const;
};
struct ConvexPolyhedron {
  Vector4 axisX, axisY, axisZ;
  Vector4 position;
  const PolyhedronShape* shape;  // its vertices are the core; not owned
};
struct ConvexPoint {
  Vector4 point;
};
struct ConvexSegment {
  Vector4 point0, point1;
};
struct ConvexTriangle {
  Vector4 vertex0, vertex1, vertex2;
};

// Written completely by every search.
struct ConvexDistanceResult {
  Vector4 distance;  // the same value in all four lanes; 0 when the cores overlap
  Vector4 pointA;    // on A's core
  Vector4 pointB;    // on B's core
};

struct ConvexSimplexVertex {
  u32 featureA;
  u32 featureB;
  Vector4 supportA;
  Vector4 supportB;
  Vector4 difference;  // supportB - supportA
  Vector4 weight;      // barycentric weight in the current closest point, in every used lane
  ConvexSimplexVertex& operator=(const ConvexSimplexVertex&) = default;
};

struct ConvexSimplex {
  u32 count;  // 1 to 4; the newest point is the last used slot
  ConvexSimplexVertex vertex[4];
  ConvexSimplex& operator=(const ConvexSimplex&) = default;
};

// The searches' reduction of a four-point simplex (the newest point in slot 4): the
// smallest sub-simplex whose region holds the origin, moved to the first slots with its
// weights. False, the simplex untouched, for four coplanar points none of whose regions
// holds the origin (no interior weights exist): the search then takes back the simplex
// it began the iteration with and ends.
bool ConvexReduceTetrahedron(ConvexSimplex& simplex);

// Shape A is asked for support in direction -d, shape B in d; every caller passes 16
// iterations (0 or fewer answers the two feature-0 points).
void ConvexDistanceBoxBox(ConvexDistanceResult* result, const ConvexBox& shapeA, const ConvexBox& shapeB,
                          s32 maxIterations);
void ConvexDistanceBoxPoint(ConvexDistanceResult* result, const ConvexBox& shapeA, const ConvexPoint& shapeB,
                            s32 maxIterations);
void ConvexDistanceBoxSegment(ConvexDistanceResult* result, const ConvexBox& shapeA, const ConvexSegment& shapeB,
                              s32 maxIterations);
void ConvexDistancePolyhedronBox(ConvexDistanceResult* result, const ConvexPolyhedron& shapeA,
                                 const ConvexBox& shapeB, s32 maxIterations);
void ConvexDistancePolyhedronPoint(ConvexDistanceResult* result, const ConvexPolyhedron& shapeA,
                                   const ConvexPoint& shapeB, s32 maxIterations);
void ConvexDistancePolyhedronSegment(ConvexDistanceResult* result, const ConvexPolyhedron& shapeA,
                                     const ConvexSegment& shapeB, s32 maxIterations);
void ConvexDistancePointPoint(ConvexDistanceResult* result, const ConvexPoint& shapeA, const ConvexPoint& shapeB,
                              s32 maxIterations);
void ConvexDistancePointBox(ConvexDistanceResult* result, const ConvexPoint& shapeA, const ConvexBox& shapeB,
                            s32 maxIterations);
void ConvexDistancePointSegment(ConvexDistanceResult* result, const ConvexPoint& shapeA,
                                const ConvexSegment& shapeB, s32 maxIterations);
void ConvexDistanceSegmentSegment(ConvexDistanceResult* result, const ConvexSegment& shapeA,
                                  const ConvexSegment& shapeB, s32 maxIterations);
void ConvexDistanceSegmentBox(ConvexDistanceResult* result, const ConvexSegment& shapeA, const ConvexBox& shapeB,
                              s32 maxIterations);
void ConvexDistanceSegmentPoint(ConvexDistanceResult* result, const ConvexSegment& shapeA,
                                const ConvexPoint& shapeB, s32 maxIterations);
void ConvexDistanceTriangleBox(ConvexDistanceResult* result, const ConvexTriangle& shapeA, const ConvexBox& shapeB,
                               s32 maxIterations);
void ConvexDistanceTrianglePoint(ConvexDistanceResult* result, const ConvexTriangle& shapeA,
                                 const ConvexPoint& shapeB, s32 maxIterations);
void ConvexDistanceTriangleSegment(ConvexDistanceResult* result, const ConvexTriangle& shapeA,
                                   const ConvexSegment& shapeB, s32 maxIterations);

// The support mappings on their own (the searches expand them inline): the point of the
// core farthest along the world direction, and its feature id.
u32 ConvexSupport(const ConvexBox& core, const Vector4& direction, Vector4* point);
u32 ConvexSupport(const ConvexPolyhedron& core, const Vector4& direction, Vector4* point);
u32 ConvexSupport(const ConvexPoint& core, const Vector4& direction, Vector4* point);
u32 ConvexSupport(const ConvexSegment& core, const Vector4& direction, Vector4* point);
u32 ConvexSupport(const ConvexTriangle& core, const Vector4& direction, Vector4* point);

}  // namespace Motion
