// Time of impact of two convex shapes that translate over one sweep, by conservative
// advancement: measure the gap between the cores with the pair's distance routine,
// advance both shapes by the largest step that cannot close the gap beyond a margin of
// 0.001 at the current approach speed, measure again, and stop when the gap is used up,
// the shapes stop approaching or the displacement is consumed. A shape is a core record
// plus a radius (a sphere a point, a capsule a segment). One member per pair of core
// kinds; all share one routine. Pure functions: any thread, no allocation.
#pragma once

#include "motion/convex/convexdistance.h"

namespace Motion {

struct TimeOfImpactResult {
  f32 fraction;   // of the displacements at the hit; FLT_MAX until a hit is written
  f32 pointA[3];  // on A's surface: A's closest core point moved by radiusA along normal
  f32 pointB[3];  // on B's surface: B's closest core point moved by radiusB against normal
  f32 normal[3];  // unit, from A toward B
};

// Arguments of every member: the result; core A, its radius (in every lane) and its
// displacement over the sweep (w 0); the same for B; whether the hit's details are
// wanted (without them only fraction is written); the greatest number of advancement
// steps (callers pass 32). True when the shapes come within reach during the sweep.
// False with fraction 0 when they start within reach (radii plus 0.001), with fraction
// FLT_MAX when they do not meet or a distance is not finite. The caller's cores are
// only read.
bool TimeOfImpactBoxBox(TimeOfImpactResult* result, const ConvexBox& shapeA, const Vector4& radiusA,
                        const Vector4& motionA, const ConvexBox& shapeB, const Vector4& radiusB, const Vector4& motionB,
                        bool wantDetails, s32 maxIterations);
bool TimeOfImpactBoxPoint(TimeOfImpactResult* result, const ConvexBox& shapeA, const Vector4& radiusA,
                          const Vector4& motionA, const ConvexPoint& shapeB, const Vector4& radiusB,
                          const Vector4& motionB, bool wantDetails, s32 maxIterations);
bool TimeOfImpactBoxSegment(TimeOfImpactResult* result, const ConvexBox& shapeA, const Vector4& radiusA,
                            const Vector4& motionA, const ConvexSegment& shapeB, const Vector4& radiusB,
                            const Vector4& motionB, bool wantDetails, s32 maxIterations);
bool TimeOfImpactPolyhedronBox(TimeOfImpactResult* result, const ConvexPolyhedron& shapeA, const Vector4& radiusA,
                               const Vector4& motionA, const ConvexBox& shapeB, const Vector4& radiusB,
                               const Vector4& motionB, bool wantDetails, s32 maxIterations);
bool TimeOfImpactPolyhedronPoint(TimeOfImpactResult* result, const ConvexPolyhedron& shapeA, const Vector4& radiusA,
                                 const Vector4& motionA, const ConvexPoint& shapeB, const Vector4& radiusB,
                                 const Vector4& motionB, bool wantDetails, s32 maxIterations);
bool TimeOfImpactPolyhedronSegment(TimeOfImpactResult* result, const ConvexPolyhedron& shapeA, const Vector4& radiusA,
                                   const Vector4& motionA, const ConvexSegment& shapeB, const Vector4& radiusB,
                                   const Vector4& motionB, bool wantDetails, s32 maxIterations);
bool TimeOfImpactPointPoint(TimeOfImpactResult* result, const ConvexPoint& shapeA, const Vector4& radiusA,
                            const Vector4& motionA, const ConvexPoint& shapeB, const Vector4& radiusB,
                            const Vector4& motionB, bool wantDetails, s32 maxIterations);
bool TimeOfImpactPointBox(TimeOfImpactResult* result, const ConvexPoint& shapeA, const Vector4& radiusA,
                          const Vector4& motionA, const ConvexBox& shapeB, const Vector4& radiusB,
                          const Vector4& motionB, bool wantDetails, s32 maxIterations);
bool TimeOfImpactPointSegment(TimeOfImpactResult* result, const ConvexPoint& shapeA, const Vector4& radiusA,
                              const Vector4& motionA, const ConvexSegment& shapeB, const Vector4& radiusB,
                              const Vector4& motionB, bool wantDetails, s32 maxIterations);
bool TimeOfImpactSegmentSegment(TimeOfImpactResult* result, const ConvexSegment& shapeA, const Vector4& radiusA,
                                const Vector4& motionA, const ConvexSegment& shapeB, const Vector4& radiusB,
                                const Vector4& motionB, bool wantDetails, s32 maxIterations);
bool TimeOfImpactSegmentBox(TimeOfImpactResult* result, const ConvexSegment& shapeA, const Vector4& radiusA,
                            const Vector4& motionA, const ConvexBox& shapeB, const Vector4& radiusB,
                            const Vector4& motionB, bool wantDetails, s32 maxIterations);
bool TimeOfImpactSegmentPoint(TimeOfImpactResult* result, const ConvexSegment& shapeA, const Vector4& radiusA,
                              const Vector4& motionA, const ConvexPoint& shapeB, const Vector4& radiusB,
                              const Vector4& motionB, bool wantDetails, s32 maxIterations);
bool TimeOfImpactTriangleBox(TimeOfImpactResult* result, const ConvexTriangle& shapeA, const Vector4& radiusA,
                             const Vector4& motionA, const ConvexBox& shapeB, const Vector4& radiusB,
                             const Vector4& motionB, bool wantDetails, s32 maxIterations);
bool TimeOfImpactTrianglePoint(TimeOfImpactResult* result, const ConvexTriangle& shapeA, const Vector4& radiusA,
                               const Vector4& motionA, const ConvexPoint& shapeB, const Vector4& radiusB,
                               const Vector4& motionB, bool wantDetails, s32 maxIterations);
bool TimeOfImpactTriangleSegment(TimeOfImpactResult* result, const ConvexTriangle& shapeA, const Vector4& radiusA,
                                 const Vector4& motionA, const ConvexSegment& shapeB, const Vector4& radiusB,
                                 const Vector4& motionB, bool wantDetails, s32 maxIterations);

}  // namespace Motion
