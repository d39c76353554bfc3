// The quadratic segment: a straight line or a quadratic curve in integer coordinates (twips
// or device units, as the caller uses them), shared by shape outlines, strokes and hit
// tests. A line keeps the midpoint of its ends as its control point. Rectangles here are
// the player's {xmin, xmax, ymin, ymax} with xmin 0x80000000 meaning empty.
#pragma once

#include "keel/core/types.h"
#include "wisp/core/geometry.h"

namespace Wisp {

struct QuadSegment {
  s32 x0 = 0, y0 = 0;
  s32 cx = 0, cy = 0;
  s32 x1 = 0, y1 = 0;
  u8 isLine = 1;

  static QuadSegment FromLine(const Point& p, const Point& q);
  static QuadSegment FromPoints(const Point& p, const Point& c, const Point& q);
  // Start and end exchanged; out may be segment itself.
  static void Reverse(const QuadSegment& segment, QuadSegment& out);
  // Start and end, and the control point for a curve.
  static Rect GetBounds(const QuadSegment& segment);
  // De Casteljau at one half with arithmetic halving; both halves keep the line flag.
  static void SplitHalf(const QuadSegment& segment, QuadSegment& first, QuadSegment& second);
  // The same at t in 16.16, every product rounded.
  static void SplitAt(const QuadSegment& segment, s32 t, QuadSegment& first, QuadSegment& second);
  // 0 for a line; else the octagonal distance of the control point from the chord's middle.
  static s32 Flatness(const QuadSegment& segment);
  // A curve bent far enough against its chord that a stroke must split it first.
  static bool NeedsStrokeSplit(const QuadSegment& segment);
  // The curve from a to b that follows segment at an offset (the stroker's outline).
  static void Offset(const QuadSegment& segment, const Point& a, const Point& b, QuadSegment& out);
  // Crossings of the horizontal ray from p towards +x; rows are half-open, so a vertex
  // two segments share counts once and a horizontal segment never counts.
  static u32 CountCrossings(const QuadSegment& segment, const Point& p, u32 depth = 0);
};

}  // namespace Wisp
