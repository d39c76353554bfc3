/*
 * Finds when two convex cores, each rounded by a radius and moving in a straight line without
 * turning, first come within reach of each other. The public functions only choose the core kinds
 * and the matching distance search; one shared template does the work by conservative advancement.
 * It measures the distance, steps forward by the time that distance cannot close any sooner, and
 * measures again until the gap is down to the margin or contact is ruled out. Time is a fraction
 * of the motion from 0 to 1, and the closest points from one measurement set the direction for the
 * next step.
 */
#include "motion/convex/timeofimpact.h"

#include <bit>
#include <cfloat>
#include <cmath>

namespace Motion {

namespace {

// The gap left beyond the combined radius by every step.
constexpr f32 kToiMargin = 0.001f;
// 1 + 100 x 2^-23: a step that reaches no farther than this factor of the current
// fraction has stalled.
constexpr f32 kToiStall = std::bit_cast<f32>(0x3F800064u);
// Every distance search runs at most this many iterations.
constexpr s32 kToiDistanceIterations = 16;

// Sums only the x, y and z products, so whatever sits in the fourth lane of a position or motion
// cannot affect lengths and speeds.
inline f32 ToiDot(__m128 a, __m128 b) {
  const __m128 p = _mm_mul_ps(a, b);
  return _mm_cvtss_f32(p) + _mm_cvtss_f32(_mm_shuffle_ps(p, p, _MM_SHUFFLE(1, 1, 1, 1))) +
         _mm_cvtss_f32(_mm_shuffle_ps(p, p, _MM_SHUFFLE(2, 2, 2, 2)));
}

// Moving a core by a displacement: boxes and polyhedra move their centre, the other
// kinds every point.
inline void ToiMove(ConvexBox& core, __m128 d) { core.position.Store(_mm_add_ps(core.position.Load(), d)); }
// Only the centre changes; the axes and the hull that the core points to stay as they are, which
// is right for motion without rotation.
inline void ToiMove(ConvexPolyhedron& core, __m128 d) { core.position.Store(_mm_add_ps(core.position.Load(), d)); }
inline void ToiMove(ConvexPoint& core, __m128 d) { core.point.Store(_mm_add_ps(core.point.Load(), d)); }
// Adding the same displacement to both ends keeps length and direction unchanged. Overloads are
// picked by core type inside the shared template, so each kind used there needs one.
inline void ToiMove(ConvexSegment& core, __m128 d) {
  core.point0.Store(_mm_add_ps(core.point0.Load(), d));
  core.point1.Store(_mm_add_ps(core.point1.Load(), d));
}
inline void ToiMove(ConvexTriangle& core, __m128 d) {
  core.vertex0.Store(_mm_add_ps(core.vertex0.Load(), d));
  core.vertex1.Store(_mm_add_ps(core.vertex1.Load(), d));
  core.vertex2.Store(_mm_add_ps(core.vertex2.Load(), d));
}

// Shared end of the hit exits, returning true so that callers can return it directly. Without
// details nothing is written, and the fraction keeps the FLT_MAX set on entry. The direction n
// runs from B to A, which decides the signs below.
inline bool ToiHit(TimeOfImpactResult* result, bool wantDetails, f32 t, __m128 pA, __m128 pB, __m128 n,
                   const Vector4& radiusA, const Vector4& radiusB) {
  if (wantDetails) {
    Vector4 normal, pointA, pointB;
    // Flipping the sign bits turns n round, so the reported normal points from A to B.
    normal.Store(_mm_xor_ps(n, _mm_set1_ps(-0.0f)));
    // Each surface point lies one radius from its core point towards the other body. With cores at
    // x = 0 and x = 2.001, radii of 1 and n = (-1, 0, 0), A's point is at 1 and B's at 1.001.
    pointA.Store(_mm_sub_ps(pA, _mm_mul_ps(radiusA.Load(), n)));
    pointB.Store(_mm_add_ps(pB, _mm_mul_ps(radiusB.Load(), n)));
    result->fraction = t;
    normal.StoreXYZ(result->normal);
    pointA.StoreXYZ(result->pointA);
    pointB.StoreXYZ(result->pointB);
  }
  return true;
}

// Advances copies of both cores until they are within the margin. The distance search is a
// template argument, so each pair gets its own instance with a direct call. False means no hit,
// with fraction 0 if the cores began within reach and FLT_MAX otherwise.
template <typename CoreA, typename CoreB, void (*Distance)(ConvexDistanceResult*, const CoreA&, const CoreB&, s32)>
bool ToiAdvance(TimeOfImpactResult* result, const CoreA& shapeA, const Vector4& radiusA, const Vector4& motionA,
                const CoreB& shapeB, const Vector4& radiusB, const Vector4& motionB, bool wantDetails,
                s32 maxIterations) {
  // Written before any exit, so a miss reports FLT_MAX and not what the caller had in the struct.
  result->fraction = FLT_MAX;
  // Motion of B as seen from A; with both moving alike it is zero and the loop leaves at once.
  const __m128 rel = _mm_sub_ps(motionB.Load(), motionA.Load());
  // Reads lane 0 only, while the surface points use the radii lane by lane, so a radius must be
  // repeated across its lanes.
  const f32 m = _mm_cvtss_f32(_mm_add_ps(radiusA.Load(), radiusB.Load()));
  ConvexDistanceResult closest;
  Distance(&closest, shapeA, shapeB, kToiDistanceIterations);
  f32 d = closest.distance.x;
  // Cores with NaN or infinite values give no answer rather than a hit built on NaN.
  if (!std::isfinite(d)) return false;
  const f32 tol = m + kToiMargin;
  // With radii adding up to 2, a start distance of 2.0005 is under the 2.001 limit and ends here.
  // The zero fraction lets the caller tell this from a miss.
  if (d <= tol) {
    result->fraction = 0.0f;
    return false;
  }
  // The copies gather the steps, leaving the caller's cores unmoved.
  CoreA a = shapeA;
  CoreB b = shapeB;
  __m128 pA = closest.pointA.Load();
  __m128 pB = closest.pointB.Load();
  __m128 n = _mm_setzero_ps();
  f32 t = 0.0f;
  // Each pass starts with d above tol. For radii of 1, A at the origin and B at (10, 1, 0) moving
  // by (-10, 0, 0), t goes 0.8089, 0.8265, 0.8267, closing in on the contact from below as the
  // direction turns.
  for (s32 counter = maxIterations; counter > 0; --counter) {
    // Points from B to A and is scaled by its own length, so n is a unit vector regardless of how
    // precise d is.
    const __m128 gap = _mm_sub_ps(pA, pB);
    const f32 length = std::sqrt(ToiDot(gap, gap));
    n = _mm_mul_ps(gap, _mm_set1_ps(1.0f / length));
    // Speed at which the gap closes along n. For convex cores that do not turn, the plane across
    // the gap keeps them apart while this is not positive, so a miss can be declared for the whole
    // motion.
    const f32 v = ToiDot(n, rel);
    // Not approaching (a NaN speed counts as not approaching).
    if (!(v > 0.0f)) return false;
    // Time needed to use up the slack at the present closing speed. The real distance cannot
    // shrink faster than its part along n, so the step does not pass the first contact. Dividing
    // is sound because v is positive here, and a tiny v merely gives a large result that the next
    // test rejects.
    const f32 next = t + (d - m - kToiMargin) / v;
    if (next > 1.0f) return false;
    // Near contact the steps can sink into rounding noise; at t = 0.8 any step under about 9.5e-6
    // ends the search. On the first pass t is 0 and the slack positive, so this cannot trigger.
    if (next < t * kToiStall) return ToiHit(result, wantDetails, t, pA, pB, n, radiusA, radiusB);
    // Kept because cores that touch or overlap after the move have no gap left to take a direction
    // from.
    const __m128 previousA = pA;
    const __m128 previousB = pB;
    // Only the increment is applied, since the copies already stand at t; it must be computed
    // before t is updated.
    const __m128 step = _mm_set1_ps(next - t);
    ToiMove(a, _mm_mul_ps(step, motionA.Load()));
    ToiMove(b, _mm_mul_ps(step, motionB.Load()));
    t = next;
    Distance(&closest, a, b, kToiDistanceIterations);
    d = closest.distance.x;
    if (!std::isfinite(d)) return false;
    // Has to come before the tol test, which a zero distance would also pass. The points and n
    // from before the step are reported in place of the new ones.
    if (d == 0.0f) return ToiHit(result, wantDetails, t, previousA, previousB, n, radiusA, radiusB);
    pA = closest.pointA.Load();
    pB = closest.pointB.Load();
    // The usual way out. The points are fresh, while n is still the direction used for the last
    // step.
    if (d <= tol) return ToiHit(result, wantDetails, t, pA, pB, n, radiusA, radiusB);
  }
  // Running out of passes counts as a hit at the time reached. Since the steps stay short of
  // contact, the answer can be early but not late.
  return ToiHit(result, wantDetails, t, pA, pB, n, radiusA, radiusB);
}

}  // namespace

// Like the functions after it, passes its arguments on in the same order, so the normal and both
// points follow the caller's choice of A and B.
bool TimeOfImpactBoxBox(TimeOfImpactResult* result, const ConvexBox& shapeA, const Vector4& radiusA,
                        const Vector4& motionA, const ConvexBox& shapeB, const Vector4& radiusB, const Vector4& motionB,
                        bool wantDetails, s32 maxIterations) {
  return ToiAdvance<ConvexBox, ConvexBox, ConvexDistanceBoxBox>(result, shapeA, radiusA, motionA, shapeB, radiusB,
                                                                motionB, wantDetails, maxIterations);
}
bool TimeOfImpactBoxPoint(TimeOfImpactResult* result, const ConvexBox& shapeA, const Vector4& radiusA,
                          const Vector4& motionA, const ConvexPoint& shapeB, const Vector4& radiusB,
                          const Vector4& motionB, bool wantDetails, s32 maxIterations) {
  return ToiAdvance<ConvexBox, ConvexPoint, ConvexDistanceBoxPoint>(result, shapeA, radiusA, motionA, shapeB, radiusB,
                                                                    motionB, wantDetails, maxIterations);
}
bool TimeOfImpactBoxSegment(TimeOfImpactResult* result, const ConvexBox& shapeA, const Vector4& radiusA,
                            const Vector4& motionA, const ConvexSegment& shapeB, const Vector4& radiusB,
                            const Vector4& motionB, bool wantDetails, s32 maxIterations) {
  return ToiAdvance<ConvexBox, ConvexSegment, ConvexDistanceBoxSegment>(result, shapeA, radiusA, motionA, shapeB,
                                                                        radiusB, motionB, wantDetails, maxIterations);
}
// The distance function must have exactly the two core types named before it, so a search for
// another pair would not compile.
bool TimeOfImpactPolyhedronBox(TimeOfImpactResult* result, const ConvexPolyhedron& shapeA, const Vector4& radiusA,
                               const Vector4& motionA, const ConvexBox& shapeB, const Vector4& radiusB,
                               const Vector4& motionB, bool wantDetails, s32 maxIterations) {
  return ToiAdvance<ConvexPolyhedron, ConvexBox, ConvexDistancePolyhedronBox>(
      result, shapeA, radiusA, motionA, shapeB, radiusB, motionB, wantDetails, maxIterations);
}
bool TimeOfImpactPolyhedronPoint(TimeOfImpactResult* result, const ConvexPolyhedron& shapeA, const Vector4& radiusA,
                                 const Vector4& motionA, const ConvexPoint& shapeB, const Vector4& radiusB,
                                 const Vector4& motionB, bool wantDetails, s32 maxIterations) {
  return ToiAdvance<ConvexPolyhedron, ConvexPoint, ConvexDistancePolyhedronPoint>(
      result, shapeA, radiusA, motionA, shapeB, radiusB, motionB, wantDetails, maxIterations);
}
bool TimeOfImpactPolyhedronSegment(TimeOfImpactResult* result, const ConvexPolyhedron& shapeA, const Vector4& radiusA,
                                   const Vector4& motionA, const ConvexSegment& shapeB, const Vector4& radiusB,
                                   const Vector4& motionB, bool wantDetails, s32 maxIterations) {
  return ToiAdvance<ConvexPolyhedron, ConvexSegment, ConvexDistancePolyhedronSegment>(
      result, shapeA, radiusA, motionA, shapeB, radiusB, motionB, wantDetails, maxIterations);
}
// Points with radii are spheres; when they meet head on, a single step brings them to the margin.
bool TimeOfImpactPointPoint(TimeOfImpactResult* result, const ConvexPoint& shapeA, const Vector4& radiusA,
                            const Vector4& motionA, const ConvexPoint& shapeB, const Vector4& radiusB,
                            const Vector4& motionB, bool wantDetails, s32 maxIterations) {
  return ToiAdvance<ConvexPoint, ConvexPoint, ConvexDistancePointPoint>(result, shapeA, radiusA, motionA, shapeB,
                                                                        radiusB, motionB, wantDetails, maxIterations);
}
// Has its own instance instead of swapping the arguments of the box-point version, so the normal
// runs from the point to the box without being turned round afterwards.
bool TimeOfImpactPointBox(TimeOfImpactResult* result, const ConvexPoint& shapeA, const Vector4& radiusA,
                          const Vector4& motionA, const ConvexBox& shapeB, const Vector4& radiusB,
                          const Vector4& motionB, bool wantDetails, s32 maxIterations) {
  return ToiAdvance<ConvexPoint, ConvexBox, ConvexDistancePointBox>(result, shapeA, radiusA, motionA, shapeB, radiusB,
                                                                    motionB, wantDetails, maxIterations);
}
bool TimeOfImpactPointSegment(TimeOfImpactResult* result, const ConvexPoint& shapeA, const Vector4& radiusA,
                              const Vector4& motionA, const ConvexSegment& shapeB, const Vector4& radiusB,
                              const Vector4& motionB, bool wantDetails, s32 maxIterations) {
  return ToiAdvance<ConvexPoint, ConvexSegment, ConvexDistancePointSegment>(
      result, shapeA, radiusA, motionA, shapeB, radiusB, motionB, wantDetails, maxIterations);
}
bool TimeOfImpactSegmentSegment(TimeOfImpactResult* result, const ConvexSegment& shapeA, const Vector4& radiusA,
                                const Vector4& motionA, const ConvexSegment& shapeB, const Vector4& radiusB,
                                const Vector4& motionB, bool wantDetails, s32 maxIterations) {
  return ToiAdvance<ConvexSegment, ConvexSegment, ConvexDistanceSegmentSegment>(
      result, shapeA, radiusA, motionA, shapeB, radiusB, motionB, wantDetails, maxIterations);
}
bool TimeOfImpactSegmentBox(TimeOfImpactResult* result, const ConvexSegment& shapeA, const Vector4& radiusA,
                            const Vector4& motionA, const ConvexBox& shapeB, const Vector4& radiusB,
                            const Vector4& motionB, bool wantDetails, s32 maxIterations) {
  return ToiAdvance<ConvexSegment, ConvexBox, ConvexDistanceSegmentBox>(result, shapeA, radiusA, motionA, shapeB,
                                                                        radiusB, motionB, wantDetails, maxIterations);
}
// Mirrors the point-segment pair: the same two bodies given the other way round have the opposite
// normal, with pointA and pointB exchanged.
bool TimeOfImpactSegmentPoint(TimeOfImpactResult* result, const ConvexSegment& shapeA, const Vector4& radiusA,
                              const Vector4& motionA, const ConvexPoint& shapeB, const Vector4& radiusB,
                              const Vector4& motionB, bool wantDetails, s32 maxIterations) {
  return ToiAdvance<ConvexSegment, ConvexPoint, ConvexDistanceSegmentPoint>(
      result, shapeA, radiusA, motionA, shapeB, radiusB, motionB, wantDetails, maxIterations);
}
// In the three triangle pairs the triangle is A, so the normal points away from it towards the
// other body.
bool TimeOfImpactTriangleBox(TimeOfImpactResult* result, const ConvexTriangle& shapeA, const Vector4& radiusA,
                             const Vector4& motionA, const ConvexBox& shapeB, const Vector4& radiusB,
                             const Vector4& motionB, bool wantDetails, s32 maxIterations) {
  return ToiAdvance<ConvexTriangle, ConvexBox, ConvexDistanceTriangleBox>(result, shapeA, radiusA, motionA, shapeB,
                                                                          radiusB, motionB, wantDetails, maxIterations);
}
bool TimeOfImpactTrianglePoint(TimeOfImpactResult* result, const ConvexTriangle& shapeA, const Vector4& radiusA,
                               const Vector4& motionA, const ConvexPoint& shapeB, const Vector4& radiusB,
                               const Vector4& motionB, bool wantDetails, s32 maxIterations) {
  return ToiAdvance<ConvexTriangle, ConvexPoint, ConvexDistanceTrianglePoint>(
      result, shapeA, radiusA, motionA, shapeB, radiusB, motionB, wantDetails, maxIterations);
}
bool TimeOfImpactTriangleSegment(TimeOfImpactResult* result, const ConvexTriangle& shapeA, const Vector4& radiusA,
                                 const Vector4& motionA, const ConvexSegment& shapeB, const Vector4& radiusB,
                                 const Vector4& motionB, bool wantDetails, s32 maxIterations) {
  return ToiAdvance<ConvexTriangle, ConvexSegment, ConvexDistanceTriangleSegment>(
      result, shapeA, radiusA, motionA, shapeB, radiusB, motionB, wantDetails, maxIterations);
}

}  // namespace Motion
