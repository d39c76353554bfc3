// A curve of cubic Bézier segments as the sound object types keep it: control points (three
// per segment plus one, each segment starting on the previous one's last point) and the
// end parameter of every segment in ascending order, the last segment ending at 1. The
// curve holds the arrays it is given; their owner keeps them alive.
#pragma once

#include "engine/base/math/vector.h"
#include "keel/core/types.h"

struct BezierCurve {
  u32 controlPointCount;  // 3n + 1 for n segments
  const mth::Vector3* controlPoints;
  const f32* segmentEnds;  // one per segment

  u32 SegmentCount() const { return (controlPointCount + 1) / 3; }
  // The segment of the parameter: -1 without segments; else the first segment whose end is
  // above the parameter (the last one when none is). With more than one segment, *local is
  // the parameter's place inside it, (parameter - start) / (end - start), the previous
  // segment's end being the start (0 for the first) and the last segment ending at 1; with
  // one segment the parameter itself.
  s32 FindSegment(f32 parameter, f32* local) const;
  // The segment's four control points.
  void GetControlPoints(u32 segment, const mth::Vector3* out[4]) const;
};
