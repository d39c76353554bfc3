/*
 * Finds the segment a curve parameter falls in and its place there, then hands out pointers to
 * that segment's control points.
 */
#include "engine/types/sound/beziercurve.h"

s32 BezierCurve::FindSegment(f32 parameter, f32* local) const {
  const u32 n = SegmentCount();
  if (n == 0) return -1;
  u32 segment = n - 1;
  for (u32 i = 0; i < n; ++i) {
    if (segmentEnds[i] > parameter) {
      segment = i;
      break;
    }
  }
  if (n == 1) {
    *local = parameter;
  } else {
    const f32 start = segment == 0 ? 0.0f : segmentEnds[segment - 1];
    const f32 end = segment == n - 1 ? 1.0f : segmentEnds[segment];
    *local = (parameter - start) / (end - start);
  }
  return static_cast<s32>(segment);
}

void BezierCurve::GetControlPoints(u32 segment, const mth::Vector3* out[4]) const {
  // Neighbours share a point: segment 0 reads points 0 to 3, segment 1 reads 3 to 6.
  for (u32 i = 0; i < 4; ++i) out[i] = &controlPoints[segment * 3 + i];
}
