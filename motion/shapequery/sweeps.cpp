// Sweeps of a sphere, capsule or box query against the convex primitive targets: one
// procedure over the pair's time-of-impact member, the entry pass from the start and,
// with the exit-hits flag, a pass from the end back to the start.
#include "motion/convex/timeofimpact.h"
#include "motion/shapes/castrecords.h"

namespace Motion {

namespace {

// The query core moved by the displacement (a box keeps its axes).
ConvexBox SwMoved(const ConvexBox& core, const Vector4& d) {
  ConvexBox moved = core;
  moved.position.Store(_mm_add_ps(core.position.Load(), d.Load()));
  return moved;
}
// The copy starts uninitialised and gets all four lanes of its point from the sum; d has a w of 0,
// so the core's own w passes through.
ConvexPoint SwMoved(const ConvexPoint& core, const Vector4& d) {
  ConvexPoint moved;
  moved.point.Store(_mm_add_ps(core.point.Load(), d.Load()));
  return moved;
}
// Both ends shift by the same d, so the segment keeps its length and direction.
ConvexSegment SwMoved(const ConvexSegment& core, const Vector4& d) {
  ConvexSegment moved;
  moved.point0.Store(_mm_add_ps(core.point0.Load(), d.Load()));
  moved.point1.Store(_mm_add_ps(core.point1.Load(), d.Load()));
  return moved;
}

// Holds the target still and moves the query by the whole displacement. Returns true when either
// pass hits; the entry record is appended before the exit record, so a list receives them in that
// order.
template <class Target, class Query, class Member>
bool SweepPair(const ShapeQuery& context, Member member, const Target& target, f32 targetRadius, Material* material,
               const Query& query, f32 queryRadius, SweepHitList* hits) {
  const CastSweptShape& sweep = context.Sweep();
  const f32 length = sweep.length;
  // No displacement, no sweep: nothing divides by a zero motion.
  if (!(length > 0.0f)) return false;
  const bool wantDetails = hits != nullptr;
  bool hit = false;
  // The full displacement, not the unit direction, goes to member, so a returned fraction of 1
  // means the whole length.
  Vector4 d = {sweep.direction[0] * length, sweep.direction[1] * length, sweep.direction[2] * length, 0.0f};
  Vector4 rA, rB, still;
  rA.Splat(targetRadius);
  rB.Splat(queryRadius);
  still.SetZero();
  TimeOfImpactResult result;
  if (member(&result, target, rA, still, query, rB, d, wantDetails, 32)) {
    // Without a list one hit settles the answer, so the exit pass is skipped.
    if (!hits) return true;
    ShapeQuery::AddSweepHit(result, length, material, -1, hits);
    hit = true;
  }
  // The exit pass does not depend on an entry hit: a query that starts in touch can miss on entry
  // and still report where it leaves.
  if (!(context.Flags() & CastOptions::kExitHits)) return hit;
  const Query moved = SwMoved(query, d);
  Vector4 back;
  back.Store(_mm_sub_ps(_mm_setzero_ps(), d.Load()));
  if (member(&result, target, rA, still, moved, rB, back, wantDetails, 32)) {
    if (!hits) return true;
    // The backward pass measures from the end. Unit spheres with the query going from x = -6 to 4
    // past a target at 0 touch again at x = 2, a fraction of about 0.2; 1 - 0.2 = 0.8 gives a
    // distance of about 8 from the start.
    result.fraction = 1.0f - result.fraction;
    ShapeQuery::AddSweepHit(result, length, material, -1, hits);
    hit = true;
  }
  return hit;
}

}  // namespace

// Dereferences hits unchecked, so callers test for null first. The point comes from shape A, which
// SweepPair makes the target.
void ShapeQuery::AddSweepHit(const TimeOfImpactResult& result, f32 length, Material* material, s32 index,
                             SweepHitList* hits) {
  SweepHit hit;
  for (u32 k = 0; k < 3; ++k) {
    hit.point[k] = result.pointA[k];
    hit.normal[k] = result.normal[k];
  }
  hit.distance = result.fraction * length;
  hit.material = material;
  hit.index = index;
  hits->Append(hit);
}

// Member must take the target before the query, the reverse of the order in the routine names:
// SweepSphereVsBox passes the box first.
#define MOTION_SWEEP_ROUTINE(Name, Target, Query, Member)                                                     \
  bool ShapeQuery::Name(const Target& target, f32 targetRadius, Material* material, const Query& query,      \
                        f32 queryRadius, SweepHitList* hits) const {                                         \
    return SweepPair(*this, &Member, target, targetRadius, material, query, queryRadius, hits);              \
  }

MOTION_SWEEP_ROUTINE(SweepBoxVsBox, ConvexBox, ConvexBox, TimeOfImpactBoxBox)
MOTION_SWEEP_ROUTINE(SweepSphereVsBox, ConvexBox, ConvexPoint, TimeOfImpactBoxPoint)
MOTION_SWEEP_ROUTINE(SweepCapsuleVsBox, ConvexBox, ConvexSegment, TimeOfImpactBoxSegment)
MOTION_SWEEP_ROUTINE(SweepBoxVsPolyhedron, ConvexPolyhedron, ConvexBox, TimeOfImpactPolyhedronBox)
MOTION_SWEEP_ROUTINE(SweepSphereVsPolyhedron, ConvexPolyhedron, ConvexPoint, TimeOfImpactPolyhedronPoint)
MOTION_SWEEP_ROUTINE(SweepCapsuleVsPolyhedron, ConvexPolyhedron, ConvexSegment, TimeOfImpactPolyhedronSegment)
MOTION_SWEEP_ROUTINE(SweepSphereVsSphere, ConvexPoint, ConvexPoint, TimeOfImpactPointPoint)
MOTION_SWEEP_ROUTINE(SweepBoxVsSphere, ConvexPoint, ConvexBox, TimeOfImpactPointBox)
MOTION_SWEEP_ROUTINE(SweepCapsuleVsSphere, ConvexPoint, ConvexSegment, TimeOfImpactPointSegment)
MOTION_SWEEP_ROUTINE(SweepCapsuleVsCapsule, ConvexSegment, ConvexSegment, TimeOfImpactSegmentSegment)
MOTION_SWEEP_ROUTINE(SweepBoxVsCapsule, ConvexSegment, ConvexBox, TimeOfImpactSegmentBox)
MOTION_SWEEP_ROUTINE(SweepSphereVsCapsule, ConvexSegment, ConvexPoint, TimeOfImpactSegmentPoint)

#undef MOTION_SWEEP_ROUTINE

}  // namespace Motion
