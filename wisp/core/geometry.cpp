/*
 * Does the integer geometry of points, rectangles and matrices, with the coefficients a to d in
 * 16.16 and translations in coordinate units. A point maps to x = a·x + c·y + tx and y = b·x + d·y
 * + ty, and Concat, Invert and TransformRect follow that layout. Wide intermediates are taken in
 * 64 bits, then saturated or wrapped to 32. FixedLength supplies the lengths behind
 * VectorSetLength, TransformLength and Decompose.
 */
#include "wisp/core/geometry.h"

#include "wisp/core/fixedtrig.h"

namespace Wisp {

namespace {

constexpr s32 kMaxS32 = 0x7FFFFFFF;
constexpr s32 kMinS32 = kEmptyCoord;

s32 Saturate(s64 v) { return v > kMaxS32 ? kMaxS32 : v < kMinS32 ? kMinS32 : static_cast<s32>(v); }
u32 Abs32(s32 v) { return v < 0 ? 0u - static_cast<u32>(v) : static_cast<u32>(v); }
u64 Distance(s32 x, s32 y) { return x > y ? u64(s64(x) - y) : u64(s64(y) - x); }

// round(2^20 · √(1 + (i/64)²)) for i = 0..64, entry 65 repeating entry 64.
constexpr u32 kLengthTable[66] = {
    1048576u, 1048704u, 1049088u, 1049727u, 1050622u, 1051771u, 1053174u, 1054829u,
    1056736u, 1058893u, 1061299u, 1063951u, 1066849u, 1069989u, 1073371u, 1076991u,
    1080847u, 1084938u, 1089259u, 1093808u, 1098584u, 1103581u, 1108799u, 1114232u,
    1119880u, 1125737u, 1131801u, 1138069u, 1144537u, 1151202u, 1158060u, 1165109u,
    1172344u, 1179762u, 1187360u, 1195134u, 1203081u, 1211198u, 1219480u, 1227926u,
    1236531u, 1245292u, 1254206u, 1263269u, 1272479u, 1281832u, 1291325u, 1300956u,
    1310720u, 1320615u, 1330639u, 1340788u, 1351059u, 1361450u, 1371958u, 1382581u,
    1393314u, 1404158u, 1415107u, 1426161u, 1437317u, 1448572u, 1459924u, 1471371u,
    1482910u, 1482910u,
};

// (a · 65536) / b on 64-bit values, truncated toward zero and saturated.
s32 FixedDiv64(s64 a, s64 b) {
  // Zero is tested first, so 0 over 0 gives 0, while other values over 0 saturate by sign.
  if (!a) return 0;
  if (!b) return a > 0 ? kMaxS32 : kMinS32;
  // |a| stays below 2^47 for every caller (32-bit values shifted by at most 16).
  return Saturate((a * 65536) / b);
}

}  // namespace

s32 MulShift(s32 a, s32 b, u32 shift) {
  // A zero shift is handled apart because the rounding term needs shift - 1. With shift 1, 3·5
  // gives 8.
  if (!shift) return static_cast<s32>(s64(a) * b);
  return static_cast<s32>((s64(a) * b + (s64(1) << (shift - 1))) >> shift);
}

s32 FixedDiv(s32 a, s32 b) {
  // The extremes are what FixedDiv64 returns for a division by zero, so as divisors they count as
  // infinite and give 0. 1 over 3 gives 21845.
  if (!a || b == kMaxS32 || b == kMinS32) return 0;
  return FixedDiv64(a, b);
}

s32 FixDivUnchecked(s32 a, s32 b) {
  if (b == kMaxS32 || b == kMinS32) return 0;
  return FixedDiv64(a, b);
}

s32 WrapCoordinate(s32 v, s32 limit) {
  if (limit <= 0) return 0;
  if (v >= 0 && v < limit) return v;
  // The remainder takes the sign of v: -1 with limit 10 leaves -1, which is lifted to 9.
  const s32 r = v % limit;
  return r < 0 ? r + limit : r;
}

s32 FixedLength(s32 x, s32 y) {
  const u32 ax = Abs32(x), ay = Abs32(y);
  const u32 big = ax > ay ? ax : ay;
  const u32 small = ax > ay ? ay : ax;
  if (!big) return 0;
  // The length is big·√(1 + r²) with r = small / big in 16.16; the top bits pick a table interval
  // and the low 10 interpolate in it. For sides 3 and 4, r is 49152, i is 48, f is 0 and s is
  // 81920 (1.25), giving 5. Equal sides reach i = 64, so entry 65 must exist.
  const u32 r = small ? static_cast<u32>((u64(small) << 16) / big) : 0;  // 0 to 65536
  const u32 i = r >> 10, f = r & 1023;
  const u64 s = ((1024 - f) * u64(kLengthTable[i]) + f * u64(kLengthTable[i + 1])) >> 14;
  return static_cast<s32>((s64(big) * static_cast<s64>(s) + 32768) >> 16);
}

s32 PointDistance(const Point& p, const Point& q) { return FixedLength(p.x - q.x, p.y - q.y); }

// Takes the larger side plus half the smaller: (300, 400) gives 550 where the true length is 500.
s32 VectorLengthApprox(const Point& v) {
  const u32 dx = Abs32(v.x), dy = Abs32(v.y);
  return static_cast<s32>(dx + dy - ((dx < dy ? dx : dy) >> 1));
}

s32 PointDistanceApprox(const Point& p, const Point& q) { return VectorLengthApprox({p.x - q.x, p.y - q.y}); }

s32 PointAngle(const Point& p, const Point* origin) {
  return origin ? FixedAtan2(p.y - origin->y, p.x - origin->x) : FixedAtan2(p.y, p.x);
}

// p0 is the start although it comes second: t = 0 gives p0 and t = 0x10000 gives p1.
void PointLerp(const Point& p1, const Point& p0, s32 t, Point& out) {
  // 64-bit differences: points far apart must not overflow; the sum wraps like a 32-bit one.
  out.x = static_cast<s32>(s64(p0.x) + ((((s64(p1.x) - p0.x) * t) + 32768) >> 16));
  out.y = static_cast<s32>(s64(p0.y) + ((((s64(p1.y) - p0.y) * t) + 32768) >> 16));
}

void PointFromPolar(s32 r, s32 angle, const Point* origin, Point& out) {
  out.x = FixedMul(r, FixedCos(angle, 16, 16));
  out.y = FixedMul(r, FixedSin(angle, 16, 16));
  if (origin) {
    out.x += origin->x;
    out.y += origin->y;
  }
}

void VectorScale(const Point& v, s32 f, Point& out) {
  out.x = FixedMul(v.x, f);
  out.y = FixedMul(v.y, f);
}

s32 VectorSetLength(Point& v, s32 n) {
  const s32 length = FixedLength(v.x, v.y);
  // A zero vector has no direction, and a length past 2^31 - 1 arrives here negative; both leave v
  // alone. Otherwise (3, 4) set to 10 takes f = 131072, becomes (6, 8) and returns the old length
  // 5.
  if (length <= 0) return length;
  const s32 f = FixedDiv(n, length);
  v.x = FixedMul(v.x, f);
  v.y = FixedMul(v.y, f);
  return length;
}

// ---- Rect ----

Rect Rect::FromCorners(s32 x1, s32 y1, s32 x2, s32 y2) {
  Rect r;
  r.xmin = x1 < x2 ? x1 : x2;
  r.xmax = x1 < x2 ? x2 : x1;
  r.ymin = y1 < y2 ? y1 : y2;
  r.ymax = y1 < y2 ? y2 : y1;
  return r;
}

void Rect::SetMaximal() {
  xmin = ymin = -4194304;
  xmax = ymax = 4194303;
}

void Rect::Union(const Rect& r1, const Rect& r2, Rect& out) {
  // An empty input is passed over, since its marker would otherwise count as a real edge.
  if (r1.IsEmpty()) {
    out = r2;
    return;
  }
  if (r2.IsEmpty()) {
    out = r1;
    return;
  }
  out.xmin = r1.xmin < r2.xmin ? r1.xmin : r2.xmin;
  out.xmax = r1.xmax > r2.xmax ? r1.xmax : r2.xmax;
  out.ymin = r1.ymin < r2.ymin ? r1.ymin : r2.ymin;
  out.ymax = r1.ymax > r2.ymax ? r1.ymax : r2.ymax;
}

void Rect::Intersect(const Rect& r1, const Rect& r2, Rect& out) {
  if (r1.IsEmpty() || r2.IsEmpty()) {
    out.SetEmpty();
    return;
  }
  // Built in a local so that out may be r1 or r2. Edges that just touch give a zero-width result,
  // in keeping with the inclusive tests in Overlaps.
  Rect r;
  r.xmin = r1.xmin > r2.xmin ? r1.xmin : r2.xmin;
  r.xmax = r1.xmax < r2.xmax ? r1.xmax : r2.xmax;
  r.ymin = r1.ymin > r2.ymin ? r1.ymin : r2.ymin;
  r.ymax = r1.ymax < r2.ymax ? r1.ymax : r2.ymax;
  if (r.xmin > r.xmax || r.ymin > r.ymax) r.SetEmpty();
  out = r;
}

bool Rect::Overlaps(const Rect& r1, const Rect& r2) {
  if (r1.IsEmpty() || r2.IsEmpty()) return false;
  return r1.xmin <= r2.xmax && r2.xmin <= r1.xmax && r1.ymin <= r2.ymax && r2.ymin <= r1.ymax;
}

void Rect::IncludePoint(const Point& p) {
  if (IsEmpty()) {
    xmin = xmax = p.x;
    ymin = ymax = p.y;
    return;
  }
  if (p.x < xmin) xmin = p.x;
  if (p.x > xmax) xmax = p.x;
  if (p.y < ymin) ymin = p.y;
  if (p.y > ymax) ymax = p.y;
}

void Rect::Offset(s32 dx, s32 dy) {
  // Adding to an empty rectangle would disturb its marker.
  if (IsEmpty()) return;
  xmin += dx;
  xmax += dx;
  ymin += dy;
  ymax += dy;
}

void Rect::Outset(s32 n) {
  if (IsEmpty()) return;
  xmin -= n;
  xmax += n;
  ymin -= n;
  ymax += n;
  // A negative n shrinks: 0 to 10 with n = -6 gives 6 to 4, which becomes empty.
  if (xmax < xmin || ymax < ymin) SetEmpty();
}

bool Rect::NearlyEqual(const Rect& r1, const Rect& r2, s32 tolerance) {
  if (r1.IsEmpty() || r2.IsEmpty()) return r1.IsEmpty() && r2.IsEmpty();
  const u64 t = tolerance < 0 ? 0 : u64(tolerance);
  return Distance(r1.xmin, r2.xmin) <= t && Distance(r1.xmax, r2.xmax) <= t && Distance(r1.ymin, r2.ymin) <= t &&
         Distance(r1.ymax, r2.ymax) <= t;
}

s32 Rect::DiagonalLength() const {
  // Sides wider than the 32-bit range count as the widest it holds.
  const auto side = [](s32 lo, s32 hi) {
    const s64 v = s64(hi) - lo;
    return static_cast<s32>(v > 0x7FFFFFFF ? 0x7FFFFFFF : v < -0x7FFFFFFF ? -0x7FFFFFFF : v);
  };
  return FixedLength(side(xmin, xmax), side(ymin, ymax));
}

Point Rect::AnchorPoint(u32 kind) const {
  // The shift rounds centres down: -3 and 0 give -2. Kinds 0 to 3 are corners, 4 to 7 edge
  // midpoints, and other values the centre.
  const s32 cx = static_cast<s32>((s64(xmin) + xmax) >> 1);
  const s32 cy = static_cast<s32>((s64(ymin) + ymax) >> 1);
  switch (kind) {
    case 0: return {xmin, ymax};
    case 1: return {xmax, ymax};
    case 2: return {xmax, ymin};
    case 3: return {xmin, ymin};
    case 4: return {cx, ymax};
    case 5: return {xmax, cy};
    case 6: return {cx, ymin};
    case 7: return {xmin, cy};
    default: return {cx, cy};
  }
}

// ---- Matrix ----

void Matrix::SetScale(s32 sx, s32 sy) {
  *this = Matrix();
  a = sx;
  d = sy;
}

void Matrix::SetRotation(s32 angle) {
  const s32 cosine = FixedCos(angle, 16, 16);
  const s32 sine = FixedSin(angle, 16, 16);
  a = d = cosine;
  b = sine;
  c = -sine;
  tx = ty = 0;
}

void Matrix::MapRect(const Rect& from, const Rect& to) {
  const s64 fromWidth = s64(from.xmax) - from.xmin, fromHeight = s64(from.ymax) - from.ymin;
  const s64 toWidth = s64(to.xmax) - to.xmin, toHeight = s64(to.ymax) - to.ymin;
  // Source sides below 1 count as 1, which avoids dividing by zero. Mapping 0 to 100 onto 50 to
  // 250 gives a = 131072 and tx = 50, the move that puts the scaled from.xmin on to.xmin.
  a = Saturate(toWidth * 65536 / (fromWidth > 1 ? fromWidth : 1));
  d = Saturate(toHeight * 65536 / (fromHeight > 1 ? fromHeight : 1));
  b = c = 0;
  tx = Saturate(s64(to.xmin) - FixedMul(from.xmin, a));
  ty = Saturate(s64(to.ymin) - FixedMul(from.ymin, d));
}

void Matrix::Concat(const Matrix& f, const Matrix& s, Matrix& out) {
  // The sums are taken in 64 bits and wrap like 32-bit sums (hostile matrices overflow).
  const auto sum = [](s64 x, s64 y, s64 z = 0) { return static_cast<s32>(x + y + z); };
  // f applies first, then s: a move by 10 followed by doubling gives tx = 20. When neither matrix
  // has b or c the cross products are zero, so the short path may skip them. The local lets out be
  // f or s.
  Matrix r;
  if (!f.b && !f.c && !s.b && !s.c) {
    r.a = FixedMul(f.a, s.a);
    r.d = FixedMul(f.d, s.d);
    r.b = r.c = 0;
    r.tx = sum(FixedMul(f.tx, s.a), s.tx);
    r.ty = sum(FixedMul(f.ty, s.d), s.ty);
  } else {
    r.a = sum(FixedMul(f.a, s.a), FixedMul(f.b, s.c));
    r.b = sum(FixedMul(f.a, s.b), FixedMul(f.b, s.d));
    r.c = sum(FixedMul(f.c, s.a), FixedMul(f.d, s.c));
    r.d = sum(FixedMul(f.c, s.b), FixedMul(f.d, s.d));
    r.tx = sum(FixedMul(f.tx, s.a), FixedMul(f.ty, s.c), s.tx);
    r.ty = sum(FixedMul(f.tx, s.b), FixedMul(f.ty, s.d), s.ty);
  }
  out = r;
}

void Matrix::Invert(const Matrix& m, Matrix& dst) {
  Matrix r;
  if (!m.b && !m.c) {
    // A zero scale has no inverse and gives the all-zero matrix, whereas a zero determinant
    // further down gives a default Matrix.
    if (!m.a || !m.d) {
      dst = Matrix{0, 0, 0, 0, 0, 0};
      return;
    }
    const auto divide = [](s64 n, s32 divisor) -> s32 {
      if (!n || divisor == kMaxS32 || divisor == kMinS32) return 0;
      return Saturate(n / divisor);
    };
    // 2^32 / a is the 16.16 reciprocal: a = 131072 gives 32768, and tx = 20 becomes -10.
    r.a = divide(s64(1) << 32, m.a);
    r.d = divide(s64(1) << 32, m.d);
    r.b = r.c = 0;
    r.tx = Saturate(-s64(divide(s64(m.tx) * 65536, m.a)));
    r.ty = Saturate(-s64(divide(s64(m.ty) * 65536, m.d)));
    dst = r;
    return;
  }
  // The combined magnitudes share their top bit with the largest one, and k counts the left shifts
  // that bring it up to bit 29. e is nonzero because b or c is, so the loops end.
  u32 e = Abs32(m.a) | Abs32(m.b) | Abs32(m.c) | Abs32(m.d);
  s32 k = 0;
  while (e < (1u << 24)) {
    k += 6;
    e <<= 6;
  }
  while (e < (1u << 29)) {
    k += 1;
    e <<= 1;
  }
  // Larger coefficients drop more low bits of the products: a quarter turn at scale 1 has k = 13,
  // g = 6 and det = 2^26. With g at 0 or below the coefficients are under 2^14, so the products
  // fit 32 bits exactly.
  const s32 g = 32 - 2 * k;
  s64 det;
  s32 l;
  if (g > 0) {
    det = s64(MulShift(m.a, m.d, static_cast<u32>(g))) - MulShift(m.b, m.c, static_cast<u32>(g));
    l = g;
  } else {
    det = static_cast<s32>(static_cast<u32>(m.a) * static_cast<u32>(m.d) - static_cast<u32>(m.c) * static_cast<u32>(m.b));
    l = 0;
  }
  if (!det) {
    dst = Matrix();
    return;
  }
  // Brings the coefficients to the scale of det, which has 32 - l fraction bits, so that divide
  // yields 16.16. In the quarter turn B is also 2^26 and r.b becomes -65536.
  const auto shifted = [l](s32 v) { return l <= 16 ? s64(v) * (s64(1) << (16 - l)) : s64(v) >> (l - 16); };
  const s64 A = shifted(m.a), B = shifted(m.b), C = shifted(m.c), D = shifted(m.d);
  const auto divide = [det](s64 n) -> s32 {
    if (!n) return 0;
    return Saturate(n * 65536 / det);
  };
  r.a = divide(D);
  r.b = Saturate(-s64(divide(B)));
  r.c = Saturate(-s64(divide(C)));
  r.d = divide(A);
  // To undo the move, the old translation goes through the inverted linear part and is negated.
  // dst is written last, so it may be m.
  Point t;
  TransformVector(r, {m.tx, m.ty}, t);
  r.tx = Saturate(-s64(t.x));
  r.ty = Saturate(-s64(t.y));
  dst = r;
}

// The translation is scaled too, as if the scaling followed m.
void Matrix::Scale(const Matrix& m, s32 f, Matrix& dst) {
  dst.a = FixedMul(m.a, f);
  dst.b = m.b ? FixedMul(m.b, f) : 0;
  dst.c = m.c ? FixedMul(m.c, f) : 0;
  dst.d = FixedMul(m.d, f);
  dst.tx = FixedMul(m.tx, f);
  dst.ty = FixedMul(m.ty, f);
}

// The sums wrap like 32-bit sums (taken in 64 bits, then kept to 32).
void Matrix::TransformVector(const Matrix& m, const Point& p, Point& out) {
  // Both sums are formed before out is written, so out may be p. The translation is left to
  // TransformPoint.
  const s64 x = s64(FixedMul(m.a, p.x)) + (m.c ? FixedMul(m.c, p.y) : 0);
  const s64 y = s64(m.b ? FixedMul(m.b, p.x) : 0) + FixedMul(m.d, p.y);
  out.x = static_cast<s32>(x);
  out.y = static_cast<s32>(y);
}

void Matrix::TransformPoint(const Matrix& m, const Point& p, Point& out) {
  TransformVector(m, p, out);
  out.x = static_cast<s32>(s64(out.x) + m.tx);
  out.y = static_cast<s32>(s64(out.y) + m.ty);
}

void Matrix::TransformRect(const Matrix& m, const Rect& r, Rect& out) {
  if (r.IsEmpty()) {
    out.SetEmpty();
    return;
  }
  // 64-bit products and saturated sums: a rectangle past the 32-bit range must not wrap
  // into a small one (or into the empty marker).
  const auto span = [](s32 f, s32 lo, s32 hi, s64& low, s64& high) {
    const s64 p = (s64(f) * lo + 32768) >> 16, q = (s64(f) * hi + 32768) >> 16;
    low = p < q ? p : q;
    high = p < q ? q : p;
  };
  s64 axl, axh, cyl, cyh, bxl, bxh, dyl, dyh;
  // span orders its two products because a negative coefficient swaps them: -65536 on 0 to 10
  // gives -10 to 0. Adding lows to lows and highs to highs yields the box around the four mapped
  // corners.
  span(m.a, r.xmin, r.xmax, axl, axh);
  span(m.c, r.ymin, r.ymax, cyl, cyh);
  span(m.b, r.xmin, r.xmax, bxl, bxh);
  span(m.d, r.ymin, r.ymax, dyl, dyh);
  const auto sum = [](s64 v) { return static_cast<s32>(v < -0x7FFFFFFF ? -0x7FFFFFFF : v > 0x7FFFFFFF ? 0x7FFFFFFF : v); };
  Rect result;
  result.xmin = sum(m.tx + axl + cyl);
  result.xmax = sum(m.tx + axh + cyh);
  result.ymin = sum(m.ty + bxl + dyl);
  result.ymax = sum(m.ty + bxh + dyh);
  out = result;
}

s32 Matrix::TransformLength(const Matrix& m, s32 n) {
  // Maps the diagonal (n, n) and divides its length by √2 (46341 / 65536), so 100 at scale 1 stays
  // 100. A positive n gives at least 1, even where the matrix collapses it.
  Point v;
  TransformVector(m, {n, n}, v);
  const s32 length = FixedLength(v.x, v.y);
  if (n > 0 && length <= 0) return 1;
  return static_cast<s32>((s64(length) * 46341 + 32768) >> 16);
}

void Matrix::Decompose(const Matrix& m, Point& scale, s32& rotation) {
  // (a, b) is where the x axis lands and (c, d) where the y axis does. The rotation follows the x
  // axis alone and lengths drop the sign, so skew and mirroring are not reported.
  scale.x = FixedLength(m.a, m.b);
  scale.y = FixedLength(m.c, m.d);
  rotation = FixedAtan2(m.b, m.a);
}

bool Matrix::NearlyEqual(const Matrix& m1, const Matrix& m2, s32 tolerance) {
  // One tolerance serves both kinds of field: 655 is about 0.01 in a coefficient but 655 whole
  // units in tx.
  const u64 t = tolerance < 0 ? 0 : u64(tolerance);
  return Distance(m1.a, m2.a) <= t && Distance(m1.b, m2.b) <= t && Distance(m1.c, m2.c) <= t && Distance(m1.d, m2.d) <= t &&
         Distance(m1.tx, m2.tx) <= t && Distance(m1.ty, m2.ty) <= t;
}

bool Matrix::SameLinearPart(const Matrix& m1, const Matrix& m2) {
  return m1.a == m2.a && m1.b == m2.b && m1.c == m2.c && m1.d == m2.d;
}

}  // namespace Wisp
