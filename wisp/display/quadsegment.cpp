/*
 * Builds, splits and measures quadratic segments without keeping state between calls; coordinate
 * sums and differences are formed in 64 bits before they return to 32. Hit testing runs from
 * CountCrossings through GetBounds and SplitHalf, halving a piece near the point until its ends
 * alone can decide.
 */
#include "wisp/display/quadsegment.h"

#include <algorithm>
#include <cstdlib>

namespace Wisp {
namespace {

// Coordinates past the 32-bit range stop at its ends.
s32 Sat(s64 v) { return static_cast<s32>(std::clamp<s64>(v, -0x7FFFFFFF - 1, 0x7FFFFFFF)); }

// The shift rounds down, not towards zero: -3 and 0 give -2.
s32 Half(s32 a, s32 b) { return static_cast<s32>((s64(a) + b) >> 1); }

// The longer side plus about half the shorter, without a square root: 3 and 4 give 7 - 1 = 6 for a
// true length of 5.
s32 Octagonal(s64 dx, s64 dy) {
  const s64 a = dx < 0 ? -dx : dx, b = dy < 0 ? -dy : dy;
  const s64 v = a + b - (std::min(a, b) >> 1);
  return static_cast<s32>(std::min<s64>(v, 0x7FFFFFFF));
}

// p + (q - p)·t, t in 16.16, the product rounded.
s32 Lerp(s32 p, s32 q, s32 t) { return Sat(p + (((s64(q) - p) * t + 0x8000) >> 16)); }

}  // namespace

QuadSegment QuadSegment::FromLine(const Point& p, const Point& q) {
  return {p.x, p.y, Half(p.x, q.x), Half(p.y, q.y), q.x, q.y, 1};
}

QuadSegment QuadSegment::FromPoints(const Point& p, const Point& c, const Point& q) {
  return {p.x, p.y, c.x, c.y, q.x, q.y, 0};
}

void QuadSegment::Reverse(const QuadSegment& segment, QuadSegment& out) {
  const QuadSegment s = segment;
  out = {s.x1, s.y1, s.cx, s.cy, s.x0, s.y0, s.isLine};
}

Rect QuadSegment::GetBounds(const QuadSegment& segment) {
  Rect r = Rect::FromCorners(segment.x0, segment.y0, segment.x1, segment.y1);
  if (!segment.isLine) r.IncludePoint({segment.cx, segment.cy});
  return r;
}

void QuadSegment::SplitHalf(const QuadSegment& s, QuadSegment& first, QuadSegment& second) {
  const s32 m0x = Half(s.x0, s.cx), m0y = Half(s.y0, s.cy);
  const s32 m1x = Half(s.cx, s.x1), m1y = Half(s.cy, s.y1);
  const s32 mx = Half(m0x, m1x), my = Half(m0y, m1y);
  // first or second may be s itself: its end point is still needed after first is written.
  const QuadSegment src = s;
  first = {src.x0, src.y0, m0x, m0y, mx, my, src.isLine};
  second = {mx, my, m1x, m1y, src.x1, src.y1, src.isLine};
}

// t = 0x4000 on x 0, 100, 200 gives controls 25 and 125 and the shared point 50. Rounding can
// differ from SplitHalf: 0 and 1 at 0x8000 meet at 1, not 0.
void QuadSegment::SplitAt(const QuadSegment& s, s32 t, QuadSegment& first, QuadSegment& second) {
  const s32 q0x = Lerp(s.x0, s.cx, t), q0y = Lerp(s.y0, s.cy, t);
  const s32 q1x = Lerp(s.cx, s.x1, t), q1y = Lerp(s.cy, s.y1, t);
  const s32 mx = Lerp(q0x, q1x, t), my = Lerp(q0y, q1y, t);
  const QuadSegment src = s;
  first = {src.x0, src.y0, q0x, q0y, mx, my, src.isLine};
  second = {mx, my, q1x, q1y, src.x1, src.y1, src.isLine};
}

s32 QuadSegment::Flatness(const QuadSegment& s) {
  if (s.isLine) return 0;
  return Octagonal(s64(Half(s.x0, s.x1)) - s.cx, s64(Half(s.y0, s.y1)) - s.cy);
}

bool QuadSegment::NeedsStrokeSplit(const QuadSegment& s) {
  if (s.isLine) return false;
  const s32 d = Octagonal(s64(s.cx) - Half(s.x0, s.x1), s64(s.cy) - Half(s.y0, s.y1));
  // With ends 20 apart on one row, d = 12 splits (20 < 24) and d = 8 does not (20 >= 16).
  return d > 6 && s64(Octagonal(s64(s.x0) - s.x1, s64(s.y0) - s.y1)) < 2 * s64(d);
}

void QuadSegment::Offset(const QuadSegment& s, const Point& a, const Point& b, QuadSegment& out) {
  const s32 length = FixedLength(Sat(s64(s.x1) - s.x0), Sat(s64(s.y1) - s.y0));
  s32 scale = kFixedOne;
  // scale is the new chord over the old in 16.16: 20 over 10 gives 0x20000. Coinciding ends keep
  // it at one.
  if (length > 0) {
    const s32 moved = FixedLength(Sat(s64(b.x) - a.x), Sat(s64(b.y) - a.y));
    if (moved == 0 || length == 0x7FFFFFFF || length == kEmptyCoord) {
      scale = 0;
    } else {
      // |B - A| << 16 overflows 32 bits for any distance past half a unit of 16.16.
      const s64 q = (s64(moved) << 16) / length;
      scale = static_cast<s32>(std::clamp<s64>(q, -0x7FFFFFFF, 0x7FFFFFFF));
    }
  }
  const s64 ux = s64(s.cx) - s.x0, uy = s64(s.cy) - s.y0;
  const s64 vx = s64(s.cx) - s.x1, vy = s64(s.cy) - s.y1;
  Point control;
  // The control's longer arm is scaled and set on the matching new end; a tie takes b.
  if (Octagonal(ux, uy) > Octagonal(vx, vy)) {
    control = {Sat(s64(a.x) + FixedMul(scale, Sat(ux))), Sat(s64(a.y) + FixedMul(scale, Sat(uy)))};
  } else {
    control = {Sat(s64(b.x) + FixedMul(scale, Sat(vx))), Sat(s64(b.y) + FixedMul(scale, Sat(vy)))};
  }
  out = FromPoints(a, control, b);
}

u32 QuadSegment::CountCrossings(const QuadSegment& s, const Point& p, u32 depth) {
  const Rect b = GetBounds(s);
  if (b.xmax < p.x || p.y < b.ymin || p.y >= b.ymax) return 0;
  if (b.Contains(p) && depth < 12 && b.DiagonalLength() > 4) {
    QuadSegment first, second;
    SplitHalf(s, first, second);
    return static_cast<u16>(CountCrossings(first, p, depth + 1) + CountCrossings(second, p, depth + 1));
  }
  // Here p lies outside the box, or the piece is small or at the depth limit. A curve that crosses
  // the row and comes back gives 0 instead of 2, which keeps the parity.
  return s.y0 != s.y1 && p.y >= std::min(s.y0, s.y1) && p.y < std::max(s.y0, s.y1) ? 1 : 0;
}

}  // namespace Wisp
