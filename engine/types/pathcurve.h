// The path curve of event-track keys: a quadratic (kind 1), cubic (kind 2) or piecewise cubic
// (kind 3) Bézier path between a start and an end point that the caller passes; the curve keeps
// only the inner control points and, for kind 3, the times at which one cubic segment ends and
// the next begins. With n points a kind-3 path has k = (n + 1) / 3 segments and (n - 2) / 3
// ascending time keys in 0..1: segment 0 runs (S, c0, c1, c2), segment i (c[3i-1] .. c[3i+2]),
// the last (c[n-3], c[n-2], c[n-1], E), and a single segment (S, c0, c1, E). The owner of the
// key sets the kind; ReadPathPoints reads the rest from a key's data.
#pragma once

#include "engine/base/math/vector.h"
#include "keel/core/types.h"

class StreamReader;

struct PathCurve {
  static constexpr u32 kNone = 0;
  static constexpr u32 kQuadratic = 1;
  static constexpr u32 kCubic = 2;
  static constexpr u32 kPiecewise = 3;

  u32 kind = kNone;
  u32 count = 0;                   // n, the inner control points
  mth::Vector3* points = nullptr;  // n points
  f32* timeKeys = nullptr;         // (n - 2) / 3 keys when n >= 3, else null

  u32 SegmentCount() const { return (count + 1) / 3; }
  u32 TimeKeyCount() const { return count >= 3 ? (count - 2) / 3 : 0; }

  // The kind-3 segment of time t, or -1 without segments: the number of leading time keys at or
  // below t, at most k - 1. *local (when asked) is t inside it: t itself for a single segment,
  // else (t - start) / (end - start) with 0 and 1 as the outer ends and 0 for a segment of no
  // length (a key of 0, two equal keys, a last key of 1). Not clamped: t above 1 extrapolates.
  s32 FindSegment(f32 t, f32* local) const;
  // The four control points of a kind-3 segment (below SegmentCount()), start and end from the
  // caller.
  void SegmentPoints(u32 index, const mth::Vector3& start, const mth::Vector3& end,
                     const mth::Vector3* out[4]) const;
};

// Reads u32 n, n points (three f32 each) and, when n >= 3, the (n - 2) / 3 time keys
// ("m_TimeKeys"), every word byte-swapped when the reader swaps; the arrays come from the engine
// allocator and replace (free) those the curve held. False, with the curve emptied, when the
// counts do not fit in the bytes left or memory could not be had.
bool ReadPathPoints(PathCurve& curve, StreamReader& reader);
// Frees the arrays ReadPathPoints gave and empties the curve (the kind is kept).
void FreePathPoints(PathCurve& curve);
// Reads a path body (as ReadPathPoints) for a path of `kind` into a heap curve the caller owns;
// for kind kNone the body is read and dropped and *out stays null. False, with nothing kept,
// when the body cannot be read or the curve cannot be had.
bool ReadOwnedPath(u32 kind, StreamReader& reader, PathCurve** out);
// Frees a curve ReadOwnedPath gave, its arrays with it (null is allowed).
void DeleteOwnedPath(PathCurve* curve);

// The point of the path at time t for the kind (1, 2 or 3, else out is left as it is); a curve
// with too few points for its kind leaves out as it is too.
void EvaluatePath(const PathCurve& curve, u32 kind, const mth::Vector3& start, const mth::Vector3& end, f32 t,
                  mth::Vector3* out);
