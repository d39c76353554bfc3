/*
 * Answers distance, intersection and overlap questions about points, segments, rays, planes,
 * triangles and boxes. The functions keep no state between calls, so they can be called in any
 * order. The distance functions solve for a parameter along each shape, clamp it to the shape and
 * return the squared distance there; a triangle too thin for that falls back to its edges.
 * Crossings in the plane are solved with cross products of x and y. Box overlaps are measured
 * about a box centre and look for an axis on which the two projections do not meet: one such axis
 * proves the shapes apart, and finding none counts as an overlap.
 */
#include "tovar/geometry/predicates.h"

#include <cmath>

namespace Tovar {

namespace {
// Compared with squared lengths, dot products and cross products alike, so its reach depends on
// the use: against a squared length it makes anything up to 0.001 long count as a point.
constexpr f32 kEpsilon = 0.000001f;
constexpr f32 kBoxSlack = 0.0001f;

f32 Dot3(const Vector4& a, const Vector4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
f32 Cross2(f32 ax, f32 ay, f32 bx, f32 by) { return ax * by - ay * bx; }
// Indexes onwards from x, so Vector4 must keep x, y and z adjacent and in that order, and i must
// stay below 3 to name one of them.
f32 Component(const Vector4& v, u32 i) { return (&v.x)[i]; }
}  // namespace

f32 PointSegmentDistanceSq(const Vector4& p, const Vector4& a, const Vector4& b, f32* tOut, Vector4* closest) {
  const Vector4 ab = Subtract(b, a);
  const f32 dot = Dot(Subtract(p, a), ab);
  const f32 lengthSq = LengthSquared(ab);
  f32 t;
  // Settling both ends by comparison keeps a zero-length segment out of the division: its dot is
  // 0, so t is 0. For p = (3, 1, 0) and the segment (0, 0, 0) to (2, 0, 0), dot is 6 and lengthSq
  // 4, so t is 1 and the squared distance is 1 + 1 = 2.
  if (dot <= 0.0f)
    t = 0.0f;
  else if (dot >= lengthSq)
    t = 1.0f;
  else
    t = dot / lengthSq;
  const Vector4 q = MultiplyAdd(a, ab, t);
  if (tOut) *tOut = t;
  if (closest) *closest = q;
  return LengthSquared(Subtract(p, q));
}

Vector4 ClosestPointOnSegment(const Vector4& p, const Vector4& a, const Vector4& b) {
  const Vector4 ab = Subtract(b, a);
  const f32 dot = Dot3(Subtract(p, a), ab);
  // Beyond an end the end point itself is returned, so its coordinates and w carry no rounding
  // from the interpolation. Equal ends give a dot of 0 and leave here, before the division.
  if (dot <= 0.0f) return a;
  const f32 lengthSq = Dot3(ab, ab);
  if (dot >= lengthSq) return b;
  return MultiplyAdd(a, ab, dot / lengthSq);
}

// Minimises |w + s u - t v| squared. The parameters are held as fractions sN / sD and tN / tD, so
// range tests only compare numerator with denominator. s is clamped first, then t, and whenever
// one is clamped the other is solved again for that fixed value.
f32 SegmentSegmentDistanceSq(const Vector4& a0, const Vector4& a1, const Vector4& b0, const Vector4& b1, f32* sOut,
                             f32* tOut) {
  const Vector4 u = Subtract(a1, a0), v = Subtract(b1, b0), w = Subtract(a0, b0);
  const f32 a = Dot(u, u), b = Dot(u, v), c = Dot(v, v), d = Dot(u, w), e = Dot(v, w);
  const f32 D = a * c - b * b;
  f32 sN, sD = D, tN, tD = D;
  // Nearly parallel segments have no single closest pair, and D is too small to divide by, so s is
  // pinned to 0 and t follows as e / c. With sD at 1, the assignment sN = sD in clampS still means
  // s = 1.
  if (D < kEpsilon) {
    sN = 0.0f;
    sD = 1.0f;
    tN = e;
    tD = c;
  } else {
    sN = b * e - c * d;
    tN = a * e - b * d;
    // With s held at 0 the best t is e / c; with s held at 1, in the branch below, it is (e + b) /
    // c.
    if (sN < 0.0f) {
      sN = 0.0f;
      tN = e;
      tD = c;
    } else if (sN > sD) {
      sN = sD;
      tN = e + b;
      tD = c;
    }
  }
  // Sets s to numerator / a, clamped to 0..1, once t is fixed: the numerator is -d for t = 0 and b
  // - d for t = 1. The upper case copies sD, so it gives 1 whichever denominator is current.
  auto clampS = [&](f32 numerator) {
    if (numerator < 0.0f) {
      sN = 0.0f;
    } else if (numerator > a) {
      sN = sD;
    } else {
      sN = numerator;
      sD = a;
    }
  };
  // Has to precede the range tests on t, whose denominator may be this tiny c. For (0, 2, 0) to
  // (4, 2, 0) against the point (2, 1, 1), d is -8 and a is 16, so s = 8 / 16 = 0.5 and the
  // squared distance is 2.
  if (c < kEpsilon) {
    // The second segment is a point: the nearest point of the first to it, t = 0.
    tN = 0.0f;
    tD = 1.0f;
    if (a < kEpsilon) {
      sN = 0.0f;
      sD = 1.0f;
    } else {
      clampS(-d);
    }
  } else if (tN < 0.0f) {
    tN = 0.0f;
    clampS(-d);
  } else if (tN > tD) {
    tN = tD;
    clampS(b - d);
  }
  const f32 s = std::fabs(sN) < kEpsilon ? 0.0f : sN / sD;
  const f32 t = std::fabs(tN) < kEpsilon ? 0.0f : tN / tD;
  if (sOut) *sOut = s;
  if (tOut) *tOut = t;
  return LengthSquared(Subtract(MultiplyAdd(w, u, s), Scale(v, t)));
}

namespace {
// The distance to the segment, snapped to the nearer end when its parameter lies within
// 0.000001 of it.
f32 EdgeDistanceSq(const Vector4& p, const Vector4& a, const Vector4& b) {
  f32 t = 0.0f;
  const f32 d = PointSegmentDistanceSq(p, a, b, &t);
  if (t > 0.999999f) return LengthSquared(Subtract(p, b));
  if (t < 0.000001f) return LengthSquared(Subtract(p, a));
  return d;
}
}  // namespace

// Treats the squared distance from p to v0 + s e0 + t e1 as a quadratic in s and t. The signs of s
// and t, and whether s + t exceeds det, tell which region around the triangle holds its minimum;
// outside, the minimum is moved to an edge or corner.
f32 PointTriangleDistanceSq(const Vector4& p, const Vector4& v0, const Vector4& v1, const Vector4& v2,
                            bool rejectDegenerate) {
  const Vector4 e0 = Subtract(v1, v0), e1 = Subtract(v2, v0), D = Subtract(v0, p);
  const f32 a = Dot(e0, e0), b = Dot(e0, e1), c = Dot(e1, e1), d = Dot(e0, D), e = Dot(e1, D), f = Dot(D, D);
  // Guards the divisions by a, c and det below. a * c - b * b is four times the squared area, so
  // it nears 0 when the corners lie in line even if both edges are long.
  if (a > kEpsilon && c > kEpsilon && std::fabs(a * c - b * b) > kEpsilon) {
    const f32 det = std::fabs(a * c - b * b);
    f32 s = b * e - c * d, t = b * d - a * e;
    // s and t are still multiplied by det here, hence the comparison with det and not 1. Only
    // region 0 has to divide by it, because the other regions replace both values.
    if (s + t <= det) {
      if (s < 0.0f) {
        if (t < 0.0f && d < 0.0f) {  // region 4, nearest on edge 0
          t = 0.0f;
          s = -d >= a ? 1.0f : -d / a;
        } else {  // regions 3 and 4: edge 1
          s = 0.0f;
          t = e >= 0.0f ? 0.0f : (-e >= c ? 1.0f : -e / c);
        }
      } else if (t < 0.0f) {  // region 5
        t = 0.0f;
        s = d >= 0.0f ? 0.0f : (-d >= a ? 1.0f : -d / a);
      } else {  // region 0, inside
        const f32 inverse = 1.0f / det;
        s *= inverse;
        t *= inverse;
      }
    } else if (s < 0.0f) {  // region 2
      const f32 tmp0 = b + d, tmp1 = c + e;
      // tmp1 > tmp0 means the distance falls on leaving v2 along the edge towards v1, so the
      // nearest point is on that edge; otherwise it is on edge 1. Region 6 does the same from v1,
      // with edge 0.
      if (tmp1 > tmp0) {
        const f32 numerator = tmp1 - tmp0, denominator = a - 2.0f * b + c;
        s = numerator >= denominator ? 1.0f : numerator / denominator;
        t = 1.0f - s;
      } else {
        s = 0.0f;
        t = tmp1 <= 0.0f ? 1.0f : (e >= 0.0f ? 0.0f : -e / c);
      }
    } else if (t < 0.0f) {  // region 6
      const f32 tmp0 = b + e, tmp1 = a + d;
      if (tmp1 > tmp0) {
        const f32 numerator = tmp1 - tmp0, denominator = a - 2.0f * b + c;
        t = numerator >= denominator ? 1.0f : numerator / denominator;
        s = 1.0f - t;
      } else {
        t = 0.0f;
        s = tmp1 <= 0.0f ? 1.0f : (d >= 0.0f ? 0.0f : -d / a);
      }
    } else {  // region 1
      // On the edge v1-v2, t is 1 - s, and the minimum lies at numerator / denominator, where the
      // denominator is that edge's squared length.
      const f32 numerator = c + e - b - d;
      if (numerator <= 0.0f) {
        s = 0.0f;
      } else {
        const f32 denominator = a - 2.0f * b + c;
        s = numerator >= denominator ? 1.0f : numerator / denominator;
      }
      t = 1.0f - s;
    }
    const f32 distance = s * (a * s + b * t + 2.0f * d) + t * (b * s + c * t + 2.0f * e) + f;
    // Rounding can push the sum slightly below 0 when p touches the triangle.
    return distance < 0.0f ? 0.0f : distance;
  }
  if (rejectDegenerate) return 9.999e8f;
  // A short e0 means v0 and v1 coincide, a short e1 that v0 and v2 do; an edge to the remaining
  // corner then stands for the triangle.
  const bool shortA = a <= kEpsilon, shortC = c <= kEpsilon;
  if (shortA && shortC) return LengthSquared(Subtract(p, v1));
  if (shortA) return EdgeDistanceSq(p, v2, v0);
  if (shortC) return EdgeDistanceSq(p, v1, v2);
  // Collinear: the longest edge.
  const f32 l01 = a, l02 = c, l12 = LengthSquared(Subtract(v2, v1));
  // For corners at x = 0, 1 and 2, l01 is 1, l02 is 4 and l12 is 1, so v2-v0 is measured. In the
  // second test l12 > l02 implies that l01 is at least l12, because the first test has failed.
  if (l12 > l01 && l12 > l02) return EdgeDistanceSq(p, v1, v2);
  if (l01 >= l02 || l12 > l02) return EdgeDistanceSq(p, v1, v0);
  return EdgeDistanceSq(p, v2, v0);
}

// Solves p = a + u (c - a) + v (b - a) with dot products, so p's height off the plane does not
// count. The bounds are strict: with x = 0 a point on an edge is outside.
bool PointInTriangle(const Vector4& a, const Vector4& b, const Vector4& c, const Vector4& p, f32 x) {
  const Vector4 e1 = Subtract(c, a), e2 = Subtract(b, a), d = Subtract(p, a);
  const f32 e11 = Dot(e1, e1), e22 = Dot(e2, e2), e12 = Dot(e1, e2), e1d = Dot(e1, d), e2d = Dot(e2, d);
  const f32 den = e22 * e11 - e12 * e12;
  if (std::fabs(den) <= kEpsilon) return false;
  const f32 u = (e22 * e1d - e2d * e12) / den;
  const f32 v = (e11 * e2d - e1d * e12) / den;
  return u > -x && v > -x && u + v - 1.0f < x;
}

bool RayTriangle(const Vector4& o, const Vector4& d, const Vector4& a, const Vector4& b, const Vector4& c,
                 const Vector4& n, bool rejectBackface, f32* tOut) {
  const f32 nd = Dot(n, d);
  if (std::fabs(nd) < kEpsilon || (rejectBackface && nd > kEpsilon)) return false;
  // The length of n cancels out of t, so n need not be a unit vector, though it does scale nd in
  // the parallel test above.
  const f32 t = (Dot(n, a) - Dot(n, o)) / nd;
  if (t < 0.0f) return false;
  u32 i, j;
  const f32 nx = std::fabs(n.x), ny = std::fabs(n.y), nz = std::fabs(n.z);
  // Drops the axis on which n is largest, since the triangle keeps the most area when projected
  // along it, and solves in the other two.
  if (nx > ny && nx > nz) {
    i = 1;
    j = 2;
  } else if (ny > nz) {
    i = 2;
    j = 0;
  } else {
    i = 0;
    j = 1;
  }
  const Vector4 h = MultiplyAdd(o, d, t);
  const f32 bi = Component(b, i) - Component(a, i), bj = Component(b, j) - Component(a, j);
  const f32 ci = Component(c, i) - Component(a, i), cj = Component(c, j) - Component(a, j);
  const f32 hi = Component(h, i) - Component(a, i), hj = Component(h, j) - Component(a, j);
  f32 m, other;
  // Finds h = other * b + m * c, all relative to a. The first form divides by bi; when bi is near
  // 0, hi = m * ci yields m directly. The ranges are tested in negated form so that a NaN is
  // refused as well.
  if (std::fabs(bi) > kEpsilon) {
    m = (bi * hj - bj * hi) / (cj * bi - ci * bj);
    if (!(m >= 0.0f && m <= 1.0f)) return false;
    other = (hi - m * ci) / bi;
  } else {
    m = hi / ci;
    if (!(m >= 0.0f && m <= 1.0f)) return false;
    other = (hj - m * cj) / bj;
  }
  if (!(other >= 0.0f && other + m <= 1.0f)) return false;
  if (tOut) *tOut = t;
  return true;
}

bool RayPlane(const Vector4& o, const Vector4& d, const Vector4& q, const Vector4& normal, Vector4* point) {
  // A unit normal makes the parallel test independent of the length passed in; the length of d
  // still counts.
  const Vector4 n = Normalize(normal);
  const f32 nd = Dot(n, d);
  if (std::fabs(nd) <= kEpsilon) return false;
  if (point) *point = MultiplyAdd(o, d, Dot(n, Subtract(q, o)) / nd);
  return true;
}

bool SegmentPlaneParameter(const Vector4& a, const Vector4& b, const Vector4& p, const Vector4& n, f32* tOut) {
  const f32 den = Dot(n, Subtract(b, a));
  if (std::fabs(den) <= kEpsilon) return false;
  f32 t = Dot(n, Subtract(p, a)) / den;
  bool inside;
  // Snapping before the range test lets a plane just outside an end count: t = -0.00005 becomes 0
  // and is inside. A miss such as t = 1.01 is still written to tOut, while a parallel segment
  // leaves it alone.
  if (std::fabs(t) <= 0.0001f) {
    t = 0.0f;
    inside = true;
  } else if (std::fabs(t - 1.0f) <= 0.0001f) {
    t = 1.0f;
    inside = true;
  } else {
    inside = t >= 0.0f && t <= 1.0f;
  }
  if (tOut) *tOut = t;
  return inside;
}

bool SegmentIntersect2D(const Vector4& A, const Vector4& B, const Vector4& C, const Vector4& D, f32* sOut,
                        f32* tOut) {
  const f32 bx = B.x - A.x, by = B.y - A.y, cx = D.x - C.x, cy = D.y - C.y;
  const f32 f = bx * cy - by * cx;
  if (std::fabs(f) < kEpsilon) return false;
  const f32 ax = A.x - C.x, ay = A.y - C.y;
  const f32 d = ay * cx - ax * cy;
  // Tests s = d / f against 0..1 without dividing: opposite signs mean s < 0, and |d| > |f| means
  // s > 1. For (0, 0)-(1, 0) and (1, 0)-(1, 1), f is 1, d is 1 and h is 0, so s = 1 and t = 0.
  if (d * f < 0.0f || std::fabs(f) < std::fabs(d)) return false;
  const f32 h = ay * bx - ax * by;
  if (h * f < 0.0f || std::fabs(f) < std::fabs(h)) return false;
  if (sOut) *sOut = d / f;
  if (tOut) *tOut = h / f;
  return true;
}

bool SegmentIntersectPoint2D(const Vector4& A, const Vector4& B, const Vector4& C, const Vector4& D, Vector4* point) {
  const Vector4 b = Subtract(B, A);
  const f32 cx = D.x - C.x, cy = D.y - C.y;
  const f32 cross = cx * b.y - cy * b.x;
  // Compares the squared sine of the angle with 0.000001, so the sine must exceed 0.001 whatever
  // the lengths. A zero-length segment fails, since 0 > 0 is false.
  if (!(cross * cross > (b.x * b.x + b.y * b.y) * kEpsilon * (cx * cx + cy * cy))) return false;
  const f32 ax = A.x - C.x, ay = A.y - C.y;
  const f32 f = -cross;
  const f32 s = (ay * cx - ax * cy) / f;
  const f32 t = (ay * b.x - ax * b.y) / f;
  if (!(s >= 0.0f && s <= 1.0f && t >= 0.0f && t <= 1.0f)) return false;
  if (point) *point = MultiplyAdd(A, b, s);
  return true;
}

bool LineIntersect2D(const Vector4& A, const Vector4& B, const Vector4& C, const Vector4& D, f32 scale,
                     Vector4* point) {
  const Vector4 b = Subtract(B, A);
  const f32 cx = D.x - C.x, cy = D.y - C.y;
  const f32 f = Cross2(b.x, b.y, cx, cy);
  if (std::fabs(f) < kEpsilon) return false;
  const f32 s = ((A.y - C.y) * cx - (A.x - C.x) * cy) / f;
  // s is not limited to 0..1, so the crossing may lie beyond either segment. With s = 0.5 and
  // scale = 0.5 the point is a quarter of the way from A to B.
  if (point) *point = MultiplyAdd(A, b, s * scale);
  return true;
}

bool RaySegment2D(const Vector4& p, const Vector4& e, const Vector4& A, const Vector4& B, f32* result) {
  const Vector4 a = Subtract(B, A), w = Subtract(A, p);
  const f32 l = e.x * e.x + e.y * e.y;
  const f32 den = e.y * a.x - e.x * a.y;
  // Solves p + r e = A + u (B - A), using a parallel test that does not depend on the lengths.
  if (den * den > l * kEpsilon * (a.x * a.x + a.y * a.y)) {
    const f32 r = (a.x * w.y - a.y * w.x) / den;
    const f32 u = (e.x * w.y - e.y * w.x) / den;
    if (!(r >= 0.0f && u >= 0.0f && u <= 1.0f)) return false;
    if (result) *result = u;
    return true;
  }
  const f32 side = e.x * w.y - e.y * w.x;
  if (side * side > l * kEpsilon * (w.x * w.x + w.y * w.y)) return false;
  const f32 pA = Dot(w, e);
  const f32 pB = pA + Dot(e, a);
  // Projects both ends onto e; if even the larger is negative, the segment is behind p. For p =
  // (0, 0), e = (2, 0) and ends at x = 1 and 3, pA is 2, pB is 6 and l is 4, giving 1.5. The test
  // for 0 keeps a zero-length e from dividing 0 by 0.
  const f32 larger = pA > pB ? pA : pB;
  if (larger < 0.0f) return false;
  if (result) *result = larger == 0.0f ? 0.0f : larger / l;
  return true;
}

namespace {
// The segment's midpoint m (relative to the box centre) and half-vector d, both in the
// box's frame, against half-extents h. The oriented form's cross-axis tests reject only
// when one side exceeds the slack and the left side is the greater.
bool SegmentBoxTest(const f32 m[3], const f32 d[3], const f32 h[3], bool orientedRule) {
  for (u32 i = 0; i < 3; ++i)
    if (std::fabs(m[i]) > h[i] + std::fabs(d[i])) return false;
  // These axes are d crossed with each box axis. Both sides grow with the length of d, so nothing
  // needs normalising.
  for (u32 i = 0; i < 3; ++i) {
    const u32 j = (i + 1) % 3, k = (i + 2) % 3;
    const f32 left = std::fabs(m[j] * d[k] - m[k] * d[j]);
    const f32 right = h[j] * std::fabs(d[k]) + h[k] * std::fabs(d[j]);
    if (orientedRule) {
      // With left = 0.5 and right = 0.49995 this rule rejects, while the other, allowing 0.50005,
      // does not.
      if ((left > kBoxSlack || right > kBoxSlack) && left > right) return false;
    } else if (left > right + kBoxSlack) {
      return false;
    }
  }
  return true;
}
}  // namespace

bool SegmentOverlapsAxisAlignedBox(const Vector4& a, const Vector4& b, const Vector4& minimum, const Vector4& maximum) {
  f32 m[3], d[3], h[3];
  for (u32 i = 0; i < 3; ++i) {
    const f32 c = (Component(minimum, i) + Component(maximum, i)) * 0.5f;
    h[i] = (Component(maximum, i) - Component(minimum, i)) * 0.5f;
    m[i] = (Component(a, i) + Component(b, i)) * 0.5f - c;
    d[i] = (Component(b, i) - Component(a, i)) * 0.5f;
  }
  return SegmentBoxTest(m, d, h, false);
}

bool SegmentOverlapsOrientedBox(const Vector4& a, const Vector4& b, const OrientedBox& box) {
  const Vector4 middle = Subtract(Scale(Add(a, b), 0.5f), box.centre);
  const Vector4 half = Scale(Subtract(b, a), 0.5f);
  f32 m[3], d[3];
  const f32 h[3] = {box.halfExtents.x, box.halfExtents.y, box.halfExtents.z};
  for (u32 i = 0; i < 3; ++i) {
    // The box axes must be unit vectors for these projections to be comparable with the
    // half-extents.
    m[i] = Dot3(middle, box.axes[i]);
    d[i] = Dot3(half, box.axes[i]);
  }
  return SegmentBoxTest(m, d, h, true);
}

namespace {
// True when the axis separates the triangle (corners relative to the box centre) from a
// box of half-extents h along the given unit box axes.
bool SeparatesTriangle(const Vector4& axis, const Vector4 v[3], const Vector4 boxAxes[3], const f32 h[3]) {
  const f32 p0 = Dot3(v[0], axis), p1 = Dot3(v[1], axis), p2 = Dot3(v[2], axis);
  const f32 low = std::fmin(p0, std::fmin(p1, p2)), high = std::fmax(p0, std::fmax(p1, p2));
  const f32 r = h[0] * std::fabs(Dot3(axis, boxAxes[0])) + h[1] * std::fabs(Dot3(axis, boxAxes[1])) +
                h[2] * std::fabs(Dot3(axis, boxAxes[2]));
  // Strict, so touching shapes overlap. Both sides scale with the axis, which may have any length;
  // a zero axis, from an edge parallel to a box axis, compares 0 with 0 and separates nothing.
  return low > r || high < -r;
}

bool TriangleBoxOverlap(const Vector4& v0, const Vector4& v1, const Vector4& v2, const Vector4& centre,
                        const Vector4 boxAxes[3], const f32 h[3]) {
  const Vector4 v[3] = {Subtract(v0, centre), Subtract(v1, centre), Subtract(v2, centre)};
  const Vector4 edges[3] = {Subtract(v[1], v[0]), Subtract(v[2], v[1]), Subtract(v[0], v[2])};
  // Thirteen axes in all: nine edge crosses here, then the three box axes and the triangle's
  // normal.
  for (const Vector4& edge : edges)
    for (u32 i = 0; i < 3; ++i)
      if (SeparatesTriangle(Cross(edge, boxAxes[i]), v, boxAxes, h)) return false;
  for (u32 i = 0; i < 3; ++i)
    if (SeparatesTriangle(boxAxes[i], v, boxAxes, h)) return false;
  return !SeparatesTriangle(Cross(edges[0], edges[1]), v, boxAxes, h);
}
}  // namespace

bool TriangleOverlapsAxisAlignedBox(const Vector4& v0, const Vector4& v1, const Vector4& v2, const Vector4& minimum,
                                    const Vector4& maximum) {
  OrientedBox box;
  box.FromAxisAligned(minimum, maximum);
  const f32 h[3] = {box.halfExtents.x, box.halfExtents.y, box.halfExtents.z};
  return TriangleBoxOverlap(v0, v1, v2, box.centre, box.axes, h);
}

bool TriangleOverlapsOrientedBox(const Vector4& v0, const Vector4& v1, const Vector4& v2, const OrientedBox& box) {
  const f32 h[3] = {box.halfExtents.x, box.halfExtents.y, box.halfExtents.z};
  return TriangleBoxOverlap(v0, v1, v2, box.centre, box.axes, h);
}

bool OrientedBoxesOverlap(const OrientedBox& a, const OrientedBox& b) {
  const Vector4 between = Subtract(b.centre, a.centre);
  const f32 ha[3] = {a.halfExtents.x, a.halfExtents.y, a.halfExtents.z};
  const f32 hb[3] = {b.halfExtents.x, b.halfExtents.y, b.halfExtents.z};
  auto separates = [&](const Vector4& axis) {
    f32 ra = 0.0f, rb = 0.0f;
    for (u32 i = 0; i < 3; ++i) {
      ra += ha[i] * std::fabs(Dot3(axis, a.axes[i]));
      rb += hb[i] * std::fabs(Dot3(axis, b.axes[i]));
    }
    return std::fabs(Dot3(between, axis)) > ra + rb;
  };
  // Fifteen axes: three from each box, then the nine crosses of their edges. Parallel edges give a
  // zero cross, which separates nothing.
  for (u32 i = 0; i < 3; ++i)
    if (separates(a.axes[i]) || separates(b.axes[i])) return false;
  for (u32 i = 0; i < 3; ++i)
    for (u32 j = 0; j < 3; ++j)
      if (separates(Cross(a.axes[i], b.axes[j]))) return false;
  return true;
}

}  // namespace Tovar
