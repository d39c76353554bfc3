// Two small routines the animation side lends its neighbours: the point on a piecewise cubic
// path curve, and the release of an event-track record's two blocks.
#pragma once

#include "keel/core/types.h"

struct PathCurve;
namespace mth {
struct Vector3;
}

struct BezierSegment {
  // The point of the piecewise cubic path between start and end at the parameter
  // (EvaluatePath of kind 3): the segment and its local parameter t come from
  // PathCurve::FindSegment, and the point is P0(1-t)^3 + P1 3t(1-t)^2 + P2 3t^2(1-t) + P3 t^3
  // (exactly P0 at t = 0 and P3 at t = 1). The selector names the curve's segment set to its
  // callers and is not read. A curve without segments gives (0, 0, 0).
  static void GetPoint(const PathCurve& curve, u32 selector, const mth::Vector3& start, const mth::Vector3& end,
                       f32 parameter, mth::Vector3* out);
};

// An event-track record: four 32-bit words, the third and the fourth references to blocks
// it owns (from the engine allocator).
struct EventTrackRecord {
  u32 words[2];
  u32 firstBlock;  // 32-bit references
  u32 secondBlock;

  // Frees the third word's block, then the fourth's, and zeroes all four words.
  static void Release(EventTrackRecord* record);
};
static_assert(sizeof(EventTrackRecord) == 16, "an event-track record is four 32-bit words");
