// Constrained Delaunay triangulation of a planar straight-line graph: points and segments
// between them, with hole points. Points go in by randomised incremental insertion
// (exterior "ghost" triangles keep the convex hull), then each segment is inserted by
// retriangulating the triangles it crosses on either side. Triangles reachable from the
// outside of the hull or from a hole point without crossing a segment are removed.
//
// It never inserts points of its own: input that would need one (segments crossing each
// other) is reported, not mended. A segment running through another point is split
// there; a point equal to an earlier one is left out (segments naming it use the earlier
// one). Orientation and in-circle decisions are exact (engine/base/math/predicates.h).
// Work lists come from the global allocator service; the output arrays are the caller's.
#pragma once

#include "keel/core/types.h"

namespace mth {

// Results below 0.
enum : s32 {
  kTriangulatePointsNeeded = -1,  // the input needs points that are not given (crossing segments)
  kTriangulateInvalidInput = -2,  // fewer than three points, a negative count, a segment naming no point,
                                  // a coordinate that is not finite, or null lists with nonzero counts
  kTriangulateTooSmall = -3,      // the triangles do not fit in triangleCapacity
  kTriangulateNoMemory = -4,      // the work lists could not be allocated
  kTriangulateFailed = -5,        // a broken mesh invariant (not expected with exact predicates)
};

struct TriangulationInput {
  const f64* points = nullptr;  // (x, y) per point; points are numbered from 0
  s32 pointCount = 0;
  const s32* segments = nullptr;  // two point numbers per segment
  s32 segmentCount = 0;
  const f64* holes = nullptr;  // (x, y) per hole point; a hole point outside every triangle is ignored
  s32 holeCount = 0;
};

// Triangulates and, on success, writes three point numbers per triangle (counter-clockwise)
// to triangles and three triangle numbers per triangle to neighbours (neighbour j lies
// opposite corner j; -1 where none remains). Both arrays hold 3 x triangleCapacity
// entries; nothing is written unless the result is a count in 0 .. triangleCapacity.
// With no segment every triangle is exterior, so none remains. Answers the triangle count
// or one of the negative results above. Main thread or any one thread at a time per call
// (no shared state beyond the allocator).
s32 TriangulateConstrained(const TriangulationInput& input, s32* triangles, s32* neighbours, s32 triangleCapacity);

}  // namespace mth
