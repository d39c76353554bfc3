// The player's fixed-point geometry: 2x3 matrices with 16.16 coefficients and twip
// translations, points and inclusive rectangles of 32-bit twips, the fixed-point division
// and vector length, and the one rounded product every caller uses: (a·b + 32768) >> 16
// with a 64-bit intermediate, kept to 32 bits. Divisions and the matrix inverse compute in
// 64 bits and saturate to the 32-bit range.
#pragma once

#include "keel/core/types.h"

namespace Wisp {

constexpr s32 kFixedOne = 0x10000;
constexpr s32 kEmptyCoord = static_cast<s32>(0x80000000u);

// (a·b + 32768) >> 16, kept to 32 bits.
inline s32 FixedMul(s32 a, s32 b) { return static_cast<s32>((s64(a) * b + 32768) >> 16); }
// (a·b + 2^(s-1)) >> s for shifts 1 to 62, kept to 32 bits.
s32 MulShift(s32 a, s32 b, u32 shift);
// (a · 65536) / b truncated toward zero and saturated; 0 when a is 0 or b is INT_MAX or
// INT_MIN; a 0 divisor saturates by the sign of a.
s32 FixedDiv(s32 a, s32 b);
// FixedDiv for callers that never divide by 0 and whose dividend may be 0: only the two
// extreme divisors give 0; a 0 divisor still saturates rather than trapping.
s32 FixDivUnchecked(s32 a, s32 b);
// v moved into 0 .. limit - 1 by whole multiples of limit; a limit of 0 or less gives 0.
s32 WrapCoordinate(s32 v, s32 limit);
// √(x² + y²) of two 16.16 values (or twips), through a 66-entry table of √(1 + r²).
s32 FixedLength(s32 x, s32 y);

struct Point {
  s32 x = 0;
  s32 y = 0;
};

s32 PointDistance(const Point& p, const Point& q);
// |dx| + |dy| - min(|dx|, |dy|) / 2: an octagonal estimate.
s32 PointDistanceApprox(const Point& p, const Point& q);
s32 VectorLengthApprox(const Point& v);
// The angle of p seen from origin (or from (0, 0)) in 16.16 degrees.
s32 PointAngle(const Point& p, const Point* origin = nullptr);
// p0 + (p1 - p0)·t, t in 16.16.
void PointLerp(const Point& p1, const Point& p0, s32 t, Point& out);
void PointFromPolar(s32 r, s32 angle, const Point* origin, Point& out);
void VectorScale(const Point& v, s32 f, Point& out);
// Scales v to length n; answers its old length (v is left alone when that is 0 or less).
s32 VectorSetLength(Point& v, s32 n);

struct Rect {
  s32 xmin = kEmptyCoord;
  s32 xmax = kEmptyCoord;
  s32 ymin = kEmptyCoord;
  s32 ymax = kEmptyCoord;

  bool IsEmpty() const { return xmin == kEmptyCoord; }
  void SetEmpty() { xmin = xmax = ymin = ymax = kEmptyCoord; }
  static Rect FromCorners(s32 x1, s32 y1, s32 x2, s32 y2);
  // ±2^22 twips, the largest area the player uses.
  void SetMaximal();
  // The enclosing rectangle; an empty side gives the other.
  static void Union(const Rect& r1, const Rect& r2, Rect& out);
  // Inclusive edges: touching rectangles meet in a line; disjoint ones give the empty one.
  static void Intersect(const Rect& r1, const Rect& r2, Rect& out);
  static bool Overlaps(const Rect& r1, const Rect& r2);
  bool Contains(const Point& p) const { return xmin <= p.x && p.x <= xmax && ymin <= p.y && p.y <= ymax; }
  void IncludePoint(const Point& p);
  void Offset(s32 dx, s32 dy);
  // Every side moved out (in) by n; an empty rectangle stays; a crossed one becomes empty.
  void Outset(s32 n);
  void Inset(s32 n) { Outset(-n); }
  static bool NearlyEqual(const Rect& r1, const Rect& r2, s32 tolerance);
  s32 DiagonalLength() const;
  // 0 (xmin, ymax), 1 (xmax, ymax), 2 (xmax, ymin), 3 (xmin, ymin), 4 (centre, ymax),
  // 5 (xmax, centre), 6 (centre, ymin), 7 (xmin, centre), any other the centre.
  Point AnchorPoint(u32 kind) const;
};
static_assert(sizeof(Rect) == 16, "xmin, xmax, ymin, ymax");

struct Matrix {
  s32 a = kFixedOne;
  s32 b = 0;
  s32 c = 0;
  s32 d = kFixedOne;
  s32 tx = 0;
  s32 ty = 0;

  void SetIdentity() { *this = Matrix(); }
  void SetScale(s32 sx, s32 sy);
  // Angles in 16.16 degrees.
  void SetRotation(s32 angle);
  // The scale and translation that map from onto to.
  void MapRect(const Rect& from, const Rect& to);
  // first, then second; out may be either input.
  static void Concat(const Matrix& first, const Matrix& second, Matrix& out);
  // The inverse; the zero matrix for a scale with a or d of 0, the identity for a
  // determinant of 0.
  static void Invert(const Matrix& src, Matrix& dst);
  static void Scale(const Matrix& src, s32 f, Matrix& dst);
  static void TransformPoint(const Matrix& m, const Point& p, Point& out);
  static void TransformVector(const Matrix& m, const Point& p, Point& out);
  static void TransformRect(const Matrix& m, const Rect& r, Rect& out);
  // A line width under the matrix: 0 stays 0, a positive one never becomes less than 1.
  static s32 TransformLength(const Matrix& m, s32 n);
  static void Decompose(const Matrix& m, Point& scale, s32& rotation);
  static bool NearlyEqual(const Matrix& m1, const Matrix& m2, s32 tolerance);
  static bool SameLinearPart(const Matrix& m1, const Matrix& m2);
  bool IsTwipScale() const { return a == 0x140000 && d == 0x140000 && !b && !c; }
  bool operator==(const Matrix&) const = default;
};
static_assert(sizeof(Matrix) == 24, "a, b, c, d, tx, ty");

// The x coordinate of p under m: a·x + c·y + tx, kept to 32 bits (the c product skipped
// when c is 0).
inline s32 MatrixEvalX(const Matrix& m, const Point& p) {
  s64 x = s64(FixedMul(m.a, p.x)) + m.tx;
  if (m.c) x += FixedMul(m.c, p.y);
  return static_cast<s32>(x);  // wraps like the 32-bit sum
}

}  // namespace Wisp
