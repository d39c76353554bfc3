/*
 * Reads path curves from a stream, owns their arrays and evaluates points on them. ReadPathPoints
 * fills a curve and ReadOwnedPath wraps it in a heap object that DeleteOwnedPath frees. For a
 * piecewise path, EvaluatePath asks FindSegment for the segment and its local time, then
 * SegmentPoints for the four control points, and blends them. PathCurve has no destructor, so the
 * arrays live until FreePathPoints runs.
 */
#include "engine/types/pathcurve.h"

#include "engine/base/math/streamread.h"
#include "engine/base/memory/allocator.h"
#include "engine/base/stream/datastream.h"
#include "engine/base/stream/streamreader.h"

#include <new>

namespace {

// (t - from) / (to - from), 0 for a segment of no length.
f32 LocalTime(f32 t, f32 from, f32 to) { return to - from != 0.0f ? (t - from) / (to - from) : 0.0f; }

// a * wa + b * wb + c * wc + d * wd, component by component.
mth::Vector3 Weighted(const mth::Vector3& a, f32 wa, const mth::Vector3& b, f32 wb, const mth::Vector3& c, f32 wc,
                      const mth::Vector3& d, f32 wd) {
  return {a.x * wa + b.x * wb + c.x * wc + d.x * wd, a.y * wa + b.y * wb + c.y * wc + d.y * wd,
          a.z * wa + b.z * wb + c.z * wc + d.z * wd};
}

}  // namespace

// A time equal to a key belongs to the segment after it. With 8 points and keys 0.25 and 0.75, t =
// 0.5 gives segment 1 and local time (0.5 - 0.25) / 0.5 = 0.5.
s32 PathCurve::FindSegment(f32 t, f32* local) const {
  const u32 k = SegmentCount();
  // Must come first: k - 1 is unsigned and would wrap for k = 0, sending the search past the keys.
  if (k == 0) return -1;
  u32 i = 0;
  while (i < k - 1 && timeKeys[i] <= t) ++i;
  if (local) {
    if (k == 1) *local = t;
    else if (i == 0) *local = LocalTime(t, 0.0f, timeKeys[0]);
    else if (i == k - 1) *local = LocalTime(t, timeKeys[k - 2], 1.0f);
    else *local = LocalTime(t, timeKeys[i - 1], timeKeys[i]);
  }
  return static_cast<s32>(i);
}

// The results point into the curve's array and at the caller's start and end, so they last only as
// long as those do.
void PathCurve::SegmentPoints(u32 index, const mth::Vector3& start, const mth::Vector3& end,
                              const mth::Vector3* out[4]) const {
  const u32 k = SegmentCount();
  if (k == 1) {
    out[0] = &start, out[1] = &points[0], out[2] = &points[1], out[3] = &end;
  } else if (index == 0) {
    out[0] = &start, out[1] = &points[0], out[2] = &points[1], out[3] = &points[2];
  } else if (index == k - 1) {
    out[0] = &points[count - 3], out[1] = &points[count - 2], out[2] = &points[count - 1], out[3] = &end;
  } else {
    // Neighbouring segments share a point: with 8 points, segment 1 takes points 2 to 5, and
    // segment 0 ends on point 2.
    for (u32 j = 0; j < 4; ++j) out[j] = &points[3 * index - 1 + j];
  }
}

void FreePathPoints(PathCurve& curve) {
  mem::AllocatorFree(curve.points);
  mem::AllocatorFree(curve.timeKeys);
  curve.points = nullptr;
  curve.timeKeys = nullptr;
  curve.count = 0;
}

bool ReadOwnedPath(u32 kind, StreamReader& reader, PathCurve** out) {
  *out = nullptr;
  PathCurve read;
  read.kind = kind;
  if (!ReadPathPoints(read, reader)) return false;
  // The body is read even for this kind, so the reader moves past it to whatever follows.
  if (kind == PathCurve::kNone) {
    FreePathPoints(read);
    return true;
  }
  *out = new (std::nothrow) PathCurve(read);
  if (!*out) {
    FreePathPoints(read);
    return false;
  }
  return true;
}

void DeleteOwnedPath(PathCurve* curve) {
  if (!curve) return;
  FreePathPoints(*curve);
  delete curve;
}

bool ReadPathPoints(PathCurve& curve, StreamReader& reader) {
  FreePathPoints(curve);
  u32 n = 0;
  if (reader.ReadU32(&n) != 4) return false;
  const u64 keys = n >= 3 ? (n - 2) / 3 : 0;
  // Computed in 64 bits, so no u32 count can wrap the sum and slip past the check ahead of the
  // allocations.
  if (u64(n) * 12 + keys * 4 > reader.BytesLeft()) return false;
  // Filled apart from the caller's curve, which receives the arrays only once everything has been
  // read.
  PathCurve read;
  read.count = n;
  if (n) {
    read.points = static_cast<mth::Vector3*>(mem::AllocatorAlloc(n * 12, 8));
    if (!read.points) return false;
  }
  if (keys) {
    read.timeKeys = static_cast<f32*>(mem::AllocatorAlloc(static_cast<u32>(keys) * 4, 8));
    if (!read.timeKeys) {
      FreePathPoints(read);
      return false;
    }
  }
  bool ok = true;
  for (u32 i = 0; i < n && ok; ++i) ok = ReadVector3(reader, &read.points[i], "m_Points") == 12;
  if (ok && keys)
    ok = ReadU32Array(reader, reinterpret_cast<u32*>(read.timeKeys), static_cast<u32>(keys), "m_TimeKeys") ==
         keys * 4;
  if (!ok) {
    FreePathPoints(read);
    return false;
  }
  curve.count = read.count;
  curve.points = read.points;
  curve.timeKeys = read.timeKeys;
  return true;
}

// The `kind` argument decides, not curve.kind. The weights sum to 1: a quadratic at t = 0.5 takes
// 0.25 of start, 0.5 of its control point and 0.25 of end.
void EvaluatePath(const PathCurve& curve, u32 kind, const mth::Vector3& start, const mth::Vector3& end, f32 t,
                  mth::Vector3* out) {
  const f32 x = t, a = 1.0f - t;
  const mth::Vector3* c = curve.points;
  switch (kind) {
    case PathCurve::kQuadratic:
      if (curve.count < 1) return;
      *out = Weighted(start, a * a, c[0], 2.0f * x * a, end, x * x, end, 0.0f);
      return;
    case PathCurve::kCubic:
      if (curve.count < 2) return;
      *out = Weighted(start, a * a * a, c[0], 3.0f * x * a * a, c[1], 3.0f * x * x * a, end, x * x * x);
      return;
    case PathCurve::kPiecewise: {
      f32 u = 0.0f;
      const s32 segment = curve.count >= 2 ? curve.FindSegment(t, &u) : -1;
      if (segment < 0) return;
      const mth::Vector3* p[4];
      curve.SegmentPoints(static_cast<u32>(segment), start, end, p);
      const f32 v = 1.0f - u;
      *out = Weighted(*p[0], v * v * v, *p[1], 3.0f * u * v * v, *p[2], 3.0f * u * u * v, *p[3], u * u * u);
      return;
    }
    default: return;
  }
}
