// The stroker of the edge builder: a stroked path becomes outline edges (the two sides of
// every segment, the joins between them and the caps at the ends) that the tessellator
// fills with the non-zero rule like any shape. Coordinates are device units (S per pixel),
// angles 16.16 degrees.
#include <algorithm>
#include <cstdlib>

#include "wisp/core/fixedtrig.h"
#include "wisp/core/geometry.h"
#include "wisp/display/quadsegment.h"
#include "wisp/render/edgebuilder.h"

namespace Wisp {
namespace {

constexpr s32 kDegree = 65536;
constexpr s32 kHalfTurn = 180 * kDegree;
constexpr s32 kFullTurn = 360 * kDegree;
// Room for the halves of a curve still waiting. The size also limits splitting: once one free
// place is left, a piece is drawn as it is, however bent.
constexpr u32 kWidePieces = 6;
constexpr u32 kThinPieces = 8;

// The range is symmetric, so a clipped value can be negated without overflow.
s32 Clip32(s64 v) { return static_cast<s32>(std::clamp<s64>(v, -0x7FFFFFFF, 0x7FFFFFFF)); }
s32 Sign(s64 v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }
bool SamePoint(const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; }
Point Add(const Point& a, const Point& b) { return {Clip32(s64(a.x) + b.x), Clip32(s64(a.y) + b.y)}; }
Point Sub(const Point& a, const Point& b) { return {Clip32(s64(a.x) - b.x), Clip32(s64(a.y) - b.y)}; }

// A cheap length without a root: the longer side plus half the shorter. For 3 and 4 it gives 6
// where the true length is 5; it never falls below the true length.
s64 OctagonalSpan(s64 dx, s64 dy) {
  const s64 a = dx < 0 ? -dx : dx, b = dy < 0 ? -dy : dy;
  return a + b - (std::min(a, b) >> 1);
}

// The direction turned by 90 degrees (towards -y for a segment running towards +x) and
// scaled to half the width: the plus side. Joins sweep towards smaller angles, so the
// outer side of every turn gets its arc.
Point Normal(const Point& d, s32 width) {
  // A segment without length has no direction and gets a zero normal, which also avoids a division
  // by zero. For d = (100, 0) and width 8 the result is (0, -4).
  const s32 length = FixedLength(d.x, d.y);
  if (length <= 0) return {};
  const s64 half = width / 2;
  auto scale = [&](s64 v) {
    const s64 p = v * half;
    return Clip32((p >= 0 ? p + length / 2 : p - length / 2) / length);
  };
  return {scale(d.y), scale(-s64(d.x))};
}

// Lines of 1 and 3 pixels along an axis move onto pixel centres, lines of 2 onto pixel
// edges, so they cover whole pixels.
void SnapHairline(QuadSegment& s, s32 width, u32 subpixel) {
  s32 mask = 0, odd = 0, even = 0, longer = 0;
  if (subpixel == 4) {
    mask = 3, odd = 2, even = 2, longer = 12;
    if (width != 4 && width != 12 && width != 8) return;
  } else if (subpixel == 2) {
    mask = 1, odd = 1, even = 1, longer = 6;
    if (width != 2 && width != 6 && width != 4) return;
  } else {
    return;
  }
  // At 4 units a pixel, a coordinate of 13 goes to 14, the pixel centre, for widths 4 and 12, and
  // to 12, a pixel edge, for width 8.
  const bool pixelEdge = width == 2 * s32(subpixel);
  auto snap = [&](s32 v) {
    if (pixelEdge) return static_cast<s32>((s64(v) + even) & ~s64(mask));
    return subpixel == 4 ? static_cast<s32>((s64(v) & ~s64(mask)) + odd) : (v | 1);
  };
  // Only lines longer than three pixels move. The control point moves along, so the segment stays
  // straight.
  if (s.x0 == s.x1 && std::llabs(s64(s.y1) - s.y0) > longer) {
    s.x0 = s.x1 = s.cx = snap(s.x0);
  } else if (s.y0 == s.y1 && std::llabs(s64(s.x1) - s.x0) > longer) {
    s.y0 = s.y1 = s.cy = snap(s.y0);
  }
}

// The thin stroke must split a curve whose control legs turn back in x or y or change
// their major axis.
bool ThinNeedsSplit(const QuadSegment& s) {
  if (!QuadSegment::NeedsStrokeSplit(s)) return false;
  const s64 ax = s64(s.cx) - s.x0, ay = s64(s.cy) - s.y0;
  const s64 bx = s64(s.x1) - s.cx, by = s64(s.y1) - s.cy;
  // StrokeThin shifts a whole piece along one axis with one sign, which suits only a piece that
  // keeps its direction. Legs of (10, 2) and (2, 10) change from mostly x to mostly y and are
  // split.
  if (Sign(ax) * Sign(bx) < 0 || Sign(ay) * Sign(by) < 0) return true;
  return (std::llabs(ax) >= std::llabs(ay)) != (std::llabs(bx) >= std::llabs(by));
}

// The point at radius r and angle a (16.16 degrees) from the centre, kept in range.
Point Polar(s32 radius, s64 angle, const Point& centre) {
  const s32 a = static_cast<s32>(angle % (360 * kDegree));
  return {Clip32(s64(centre.x) + FixedMul(radius, FixedCos(a))), Clip32(s64(centre.y) + FixedMul(radius, FixedSin(a)))};
}

}  // namespace

void EdgeBuilder::AddQuad(const QuadSegment& s) {
  if (s.isLine) {
    AddLine(s.x0, s.y0, s.x1, s.y1);
  } else {
    AddCurve({s.x0, s.y0, s.cx, s.cy, s.x1, s.y1, false});
  }
}

// Starts one stroked path; StrokeSegment then takes its segments in order and EndStroke closes the
// outline. Outline edges carry the line style on one side and nothing on the other.
void EdgeBuilder::BeginStroke(s32 width, u16 lineStyle) {
  m_Stroke.width = std::max<s32>(width, minimumWidth);
  m_Stroke.wide = m_Stroke.width > 3;
  m_Stroke.open = false;
  // An empty last point tells EndStroke that no segment came at all.
  m_Stroke.last = {kEmptyCoord, 0};
  m_Stroke.style = lineStyle;
  fill0 = lineStyle;
  fill1 = 0;
  kind = 2;
}

void EdgeBuilder::StrokeSegment(const QuadSegment& given) {
  QuadSegment s = given;
  // Noted before the test for zero length, so that EndStroke can still draw a dot for a path that
  // never leaves its point.
  m_Stroke.last = {s.x1, s.y1};
  if (s.x0 == s.x1 && s.y0 == s.y1 && (s.isLine || (s.cx == s.x0 && s.cy == s.y0))) return;
  if (s.isLine) SnapHairline(s, m_Stroke.width, subpixel);
  if (m_Stroke.wide) {
    StrokeWide(s);
  } else {
    StrokeThin(s);
  }
}

// Emits both sides of each piece, the plus side backwards and the minus side forwards, so that
// together with joins and caps they run round the stroke in one direction. Curves are halved until
// they are flat enough to offset or the stack is full.
void EdgeBuilder::StrokeWide(const QuadSegment& segment) {
  QuadSegment stack[kWidePieces];
  u32 pending = 0;
  stack[pending++] = segment;
  while (pending) {
    QuadSegment piece = stack[--pending];
    while (pending + 1 < kWidePieces && QuadSegment::NeedsStrokeSplit(piece)) {
      QuadSegment first, second;
      QuadSegment::SplitHalf(piece, first, second);
      // The second half waits while the first goes on, which keeps the pieces in path order. The
      // joins depend on this, as each piece connects to the one before.
      stack[pending++] = second;
      piece = first;
    }
    const Point p0{piece.x0, piece.y0}, c{piece.cx, piece.cy}, p1{piece.x1, piece.y1};
    // A control point lying on an end gives no tangent there, so the chord stands in for it.
    Point d0 = piece.isLine || SamePoint(c, p0) ? Sub(p1, p0) : Sub(c, p0);
    const Point d1 = piece.isLine ? d0 : (SamePoint(c, p1) ? Sub(p1, p0) : Sub(p1, c));
    const Point ns = Normal(d0, m_Stroke.width), ne = Normal(d1, m_Stroke.width);
    const Point startPlus = Add(p0, ns), startMinus = Sub(p0, ns);
    const Point endPlus = Add(p1, ne), endMinus = Sub(p1, ne);
    if (piece.isLine) {
      AddLine(endPlus.x, endPlus.y, startPlus.x, startPlus.y);
      AddLine(startMinus.x, startMinus.y, endMinus.x, endMinus.y);
    } else {
      QuadSegment plus, minus;
      QuadSegment::Offset(piece, startPlus, endPlus, plus);
      QuadSegment::Reverse(plus, plus);
      QuadSegment::Offset(piece, startMinus, endMinus, minus);
      AddQuad(plus);
      AddQuad(minus);
    }
    // Both joins turn about the shared point, and the plus join runs from the new piece back to
    // the old one because that side is traced backwards. Pieces of one split curve are joined in
    // the same way.
    if (m_Stroke.open) {
      AddRoundJoin(startPlus, m_Stroke.endPlus, m_Stroke.end);
      AddRoundJoin(m_Stroke.endMinus, startMinus, m_Stroke.end);
    } else {
      // The first piece has nothing to join yet; its corners are kept for EndStroke, which closes
      // or caps the path there.
      m_Stroke.startPlus = startPlus;
      m_Stroke.start = p0;
      m_Stroke.startMinus = startMinus;
      m_Stroke.open = true;
    }
    m_Stroke.endPlus = endPlus;
    m_Stroke.end = p1;
    m_Stroke.endMinus = endMinus;
  }
}

// For strokes of at most 3 units, where a rounded normal would be too coarse. The two sides are
// copies of the piece shifted by whole units across its main direction, and joins are plain lines.
void EdgeBuilder::StrokeThin(const QuadSegment& segment) {
  QuadSegment stack[kThinPieces];
  u32 pending = 0;
  stack[pending++] = segment;
  while (pending) {
    QuadSegment piece = stack[--pending];
    while (!piece.isLine && pending + 1 < kThinPieces && ThinNeedsSplit(piece)) {
      QuadSegment first, second;
      QuadSegment::SplitHalf(piece, first, second);
      stack[pending++] = second;
      piece = first;
    }
    const bool horizontal = std::llabs(s64(piece.x0) - piece.x1) >= std::llabs(s64(piece.y1) - piece.y0);
    // The sign puts the plus side where Normal would: a piece running towards +x gets -1 and its
    // plus side moves to a smaller y.
    const s32 s = horizontal ? Sign(s64(piece.x0) - piece.x1) : Sign(s64(piece.y1) - piece.y0);
    s32 plusMove = 0, minusMove = 0;
    // The two shifts add up to the width. At width 1 only the side with the larger coordinate
    // moves, so a line covers the same strip whichever way it is drawn.
    switch (m_Stroke.width) {
      case 1:
        if (s < 0) minusMove = 1;
        if (s > 0) plusMove = 1;
        break;
      case 2:
        plusMove = s, minusMove = -s;
        break;
      default:
        plusMove = s, minusMove = -2 * s;
        break;
    }
    auto moved = [horizontal](const QuadSegment& q, s32 by) {
      QuadSegment out = q;
      if (horizontal) {
        out.y0 = Clip32(s64(out.y0) + by), out.cy = Clip32(s64(out.cy) + by), out.y1 = Clip32(s64(out.y1) + by);
      } else {
        out.x0 = Clip32(s64(out.x0) + by), out.cx = Clip32(s64(out.cx) + by), out.x1 = Clip32(s64(out.x1) + by);
      }
      return out;
    };
    const QuadSegment plus = moved(piece, plusMove), minus = moved(piece, minusMove);
    QuadSegment reversed;
    QuadSegment::Reverse(plus, reversed);
    AddQuad(reversed);
    AddQuad(minus);
    const Point plusStart{plus.x0, plus.y0}, minusStart{minus.x0, minus.y0};
    if (m_Stroke.open) {
      if (!SamePoint(plusStart, m_Stroke.endPlus)) AddLine(plusStart.x, plusStart.y, m_Stroke.endPlus.x, m_Stroke.endPlus.y);
      if (!SamePoint(m_Stroke.endMinus, minusStart))
        AddLine(m_Stroke.endMinus.x, m_Stroke.endMinus.y, minusStart.x, minusStart.y);
    } else {
      m_Stroke.startPlus = plusStart;
      m_Stroke.start = {piece.x0, piece.y0};
      m_Stroke.startMinus = minusStart;
      m_Stroke.open = true;
    }
    m_Stroke.endPlus = {plus.x1, plus.y1};
    m_Stroke.end = {piece.x1, piece.y1};
    m_Stroke.endMinus = {minus.x1, minus.y1};
  }
}

void EdgeBuilder::EndStroke() {
  const StrokeState& k = m_Stroke;
  if (k.open) {
    // A path that returns to its starting point gets a join there; an open one gets a cap at each
    // end. The wide caps are half turns drawn by AddRoundJoin.
    const bool closed = SamePoint(k.start, k.end);
    if (k.wide) {
      if (closed) {
        AddRoundJoin(k.startPlus, k.endPlus, k.end);
        AddRoundJoin(k.endMinus, k.startMinus, k.end);
      } else {
        AddRoundJoin(k.startPlus, k.startMinus, k.start);
        AddRoundJoin(k.endMinus, k.endPlus, k.end);
      }
    } else if (closed) {
      AddLine(k.startPlus.x, k.startPlus.y, k.endPlus.x, k.endPlus.y);
      AddLine(k.endMinus.x, k.endMinus.y, k.startMinus.x, k.startMinus.y);
    } else {
      AddLine(k.startPlus.x, k.startPlus.y, k.startMinus.x, k.startMinus.y);
      AddLine(k.endMinus.x, k.endMinus.y, k.endPlus.x, k.endPlus.y);
    }
  } else if (k.last.x != kEmptyCoord) {
    // No piece was drawn, yet a point was seen: the stroke becomes a dot, round when wide and
    // square when thin. Taking w - d below the point keeps odd widths whole: width 3 reaches from
    // 1 above to 2 below.
    const Point p = k.last;
    const s32 w = k.width, d = w >> 1;
    const Point top{p.x, Clip32(s64(p.y) - d)}, bottom{p.x, Clip32(s64(p.y) + w - d)};
    if (k.wide) {
      AddRoundJoin(top, bottom, p);
      AddRoundJoin(bottom, top, p);
    } else {
      const s32 left = Clip32(s64(p.x) - d), right = Clip32(s64(left) + w);
      AddLine(left, top.y, left, bottom.y);
      AddLine(right, bottom.y, right, top.y);
    }
  }
  m_Stroke.open = false;
}

// Draws an arc from one point to the other about the centre, towards smaller angles, as a chain of
// quadratic curves. Where no arc is wanted a straight line still links the points, so the outline
// has no gap.
void EdgeBuilder::AddRoundJoin(const Point& from, const Point& to, const Point& centre) {
  if (OctagonalSpan(s64(to.x) - from.x, s64(to.y) - from.y) <= 4) {
    AddLine(from.x, from.y, to.x, to.y);
    return;
  }
  s64 a0 = FixedAtan2(Clip32(s64(from.y) - centre.y), Clip32(s64(from.x) - centre.x));
  const s64 a1 = FixedAtan2(Clip32(s64(to.y) - centre.y), Clip32(s64(to.x) - centre.x));
  while (a0 < a1) a0 += kFullTurn;
  const s64 sweep = a0 - a1;
  // More than half a turn means this is the inner side of the bend, and one degree or less is too
  // little to round.
  if (sweep < kDegree + 1 || sweep > kHalfTurn) {
    AddLine(from.x, from.y, to.x, to.y);
    return;
  }
  // The constants are 44 and 45 degrees, so a piece spans about 45 at most: a sweep of 90 gives 2
  // pieces, 91 gives 3 and 180 gives 4.
  const s32 pieces = std::max<s32>(1, static_cast<s32>((sweep + 2883584) / 2949120));
  const s32 step = -static_cast<s32>(sweep / pieces);
  const s32 cosine = FixedCos(step / 2);
  const s32 half = m_Stroke.width / 2;
  // Control points lie outside the circle, where the tangents of neighbouring pieces meet. With
  // half the width at 100 and a step of 45 degrees, the radius is 100 / cos 22.5, about 108.
  const s32 radius = cosine > 0 ? Clip32((s64(half) << 16) / cosine) : half;
  Point previous = from;
  Point control = Polar(radius, a0 + step / 2, centre);
  for (s32 i = 0; i < pieces; ++i) {
    // The last piece ends exactly on the given point, which absorbs the rounding of the step.
    Point end = to;
    Point next;
    if (i + 1 < pieces) {
      next = Polar(radius, a0 + step / 2 + s64(i + 1) * step, centre);
      // Halfway between two control points the distance from the centre is the circle's radius
      // again, and both curves share their tangent there, so the pieces meet smoothly.
      end = {static_cast<s32>((s64(control.x) + next.x) >> 1), static_cast<s32>((s64(control.y) + next.y) >> 1)};
    }
    AddCurve({previous.x, previous.y, control.x, control.y, end.x, end.y, false});
    previous = end;
    control = next;
  }
}

}  // namespace Wisp
