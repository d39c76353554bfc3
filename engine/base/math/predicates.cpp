#include "engine/base/math/predicates.h"

#include <cmath>

namespace mth {
namespace {

// An expansion is a sum of doubles in increasing magnitude, no two overlapping; zero
// components are dropped, so its sign is the sign of its last component.

constexpr f64 kPredEpsilon = 1.1102230246251565e-16;  // 2^-53
// The classic forward error bounds, doubled so that a compiler fusing a multiply into an
// add (a tighter evaluation) still stays inside them.
constexpr f64 kOrientBound = 2.0 * (3.0 + 16.0 * kPredEpsilon) * kPredEpsilon;
constexpr f64 kInCircleBound = 2.0 * (10.0 + 96.0 * kPredEpsilon) * kPredEpsilon;

inline void PredTwoSum(f64 a, f64 b, f64& x, f64& y) {
  x = a + b;
  const f64 bv = x - a;
  const f64 av = x - bv;
  y = (a - av) + (b - bv);
}

inline void PredTwoDiff(f64 a, f64 b, f64& x, f64& y) {
  x = a - b;
  const f64 bv = a - x;
  const f64 av = x + bv;
  y = (a - av) + (bv - b);
}

inline void PredTwoProduct(f64 a, f64 b, f64& x, f64& y) {
  x = a * b;
  y = std::fma(a, b, -x);
}

// h = e + b in place (h may be e); h needs room for n + 1 components. Returns h's length.
u32 PredGrow(f64* h, const f64* e, u32 n, f64 b) {
  f64 q = b;
  u32 k = 0;
  for (u32 i = 0; i < n; ++i) {
    f64 sum, low;
    PredTwoSum(q, e[i], sum, low);
    q = sum;
    if (low != 0.0) h[k++] = low;
  }
  if (q != 0.0 || k == 0) h[k++] = q;
  return k;
}

// h = e * b; h needs room for 2n components.
u32 PredScale(f64* h, const f64* e, u32 n, f64 b) {
  f64 q, low;
  PredTwoProduct(e[0], b, q, low);
  u32 k = 0;
  if (low != 0.0) h[k++] = low;
  for (u32 i = 1; i < n; ++i) {
    f64 high, product, sum;
    PredTwoProduct(e[i], b, high, product);
    PredTwoSum(q, product, sum, low);
    if (low != 0.0) h[k++] = low;
    PredTwoSum(high, sum, q, low);
    if (low != 0.0) h[k++] = low;
  }
  if (q != 0.0 || k == 0) h[k++] = q;
  return k;
}

// acc += e (acc needs room for its length plus en).
u32 PredAdd(f64* acc, u32 an, const f64* e, u32 en) {
  for (u32 i = 0; i < en; ++i) an = PredGrow(acc, acc, an, e[i]);
  return an;
}

// h = e * f; h needs room for 2 en fn components, scratch for 2 en.
u32 PredMultiply(f64* h, const f64* e, u32 en, const f64* f, u32 fn, f64* scratch) {
  h[0] = 0.0;
  u32 hn = 1;
  for (u32 i = 0; i < fn; ++i) {
    const u32 sn = PredScale(scratch, e, en, f[i]);
    hn = PredAdd(h, hn, scratch, sn);
  }
  return hn;
}

u32 PredNegate(f64* e, u32 n) {
  for (u32 i = 0; i < n; ++i) e[i] = -e[i];
  return n;
}

s32 PredSign(const f64* e, u32 n) {
  const f64 top = e[n - 1];
  return top > 0.0 ? 1 : (top < 0.0 ? -1 : 0);
}

struct PredDiff {
  f64 v[2];
  u32 n;
};

PredDiff PredDifference(f64 a, f64 b) {
  PredDiff d;
  f64 x, y;
  PredTwoDiff(a, b, x, y);
  d.n = 0;
  if (y != 0.0) d.v[d.n++] = y;
  if (x != 0.0 || d.n == 0) d.v[d.n++] = x;
  return d;
}

// h = p * q - r * s over two-component differences; h needs 16 components.
u32 PredCross(f64* h, const PredDiff& p, const PredDiff& q, const PredDiff& r, const PredDiff& s) {
  f64 scratch[4], right[8];
  u32 n = PredMultiply(h, p.v, p.n, q.v, q.n, scratch);
  u32 rn = PredMultiply(right, r.v, r.n, s.v, s.n, scratch);
  PredNegate(right, rn);
  return PredAdd(h, n, right, rn);
}

s32 Orient2dExact(const f64* a, const f64* b, const f64* c) {
  const PredDiff acx = PredDifference(a[0], c[0]), acy = PredDifference(a[1], c[1]);
  const PredDiff bcx = PredDifference(b[0], c[0]), bcy = PredDifference(b[1], c[1]);
  f64 det[16];
  const u32 n = PredCross(det, acx, bcy, acy, bcx);
  return PredSign(det, n);
}

// lift * cross added to acc.
u32 PredLiftTerm(f64* acc, u32 an, const PredDiff& dx, const PredDiff& dy, const f64* cross, u32 cn) {
  f64 scratch[64], lift[16], square[8], term[512];
  u32 ln = PredMultiply(lift, dx.v, dx.n, dx.v, dx.n, scratch);
  const u32 sn = PredMultiply(square, dy.v, dy.n, dy.v, dy.n, scratch);
  ln = PredAdd(lift, ln, square, sn);
  const u32 tn = PredMultiply(term, lift, ln, cross, cn, scratch);
  return PredAdd(acc, an, term, tn);
}

s32 InCircleExact(const f64* a, const f64* b, const f64* c, const f64* d) {
  const PredDiff adx = PredDifference(a[0], d[0]), ady = PredDifference(a[1], d[1]);
  const PredDiff bdx = PredDifference(b[0], d[0]), bdy = PredDifference(b[1], d[1]);
  const PredDiff cdx = PredDifference(c[0], d[0]), cdy = PredDifference(c[1], d[1]);
  f64 bc[16], ca[16], ab[16];
  const u32 bcn = PredCross(bc, bdx, cdy, cdx, bdy);
  const u32 can = PredCross(ca, cdx, ady, adx, cdy);
  const u32 abn = PredCross(ab, adx, bdy, bdx, ady);
  f64 det[1536];
  det[0] = 0.0;
  u32 n = 1;
  n = PredLiftTerm(det, n, adx, ady, bc, bcn);
  n = PredLiftTerm(det, n, bdx, bdy, ca, can);
  n = PredLiftTerm(det, n, cdx, cdy, ab, abn);
  return PredSign(det, n);
}

}  // namespace

s32 Orient2dSign(const f64* a, const f64* b, const f64* c) {
  const f64 left = (a[0] - c[0]) * (b[1] - c[1]);
  const f64 right = (a[1] - c[1]) * (b[0] - c[0]);
  const f64 det = left - right;
  const f64 bound = kOrientBound * (std::fabs(left) + std::fabs(right));
  if (det > bound) return 1;
  if (-det > bound) return -1;
  return Orient2dExact(a, b, c);
}

s32 InCircleSign(const f64* a, const f64* b, const f64* c, const f64* d) {
  const f64 adx = a[0] - d[0], ady = a[1] - d[1];
  const f64 bdx = b[0] - d[0], bdy = b[1] - d[1];
  const f64 cdx = c[0] - d[0], cdy = c[1] - d[1];
  const f64 bdxcdy = bdx * cdy, cdxbdy = cdx * bdy;
  const f64 cdxady = cdx * ady, adxcdy = adx * cdy;
  const f64 adxbdy = adx * bdy, bdxady = bdx * ady;
  const f64 alift = adx * adx + ady * ady;
  const f64 blift = bdx * bdx + bdy * bdy;
  const f64 clift = cdx * cdx + cdy * cdy;
  const f64 det = alift * (bdxcdy - cdxbdy) + blift * (cdxady - adxcdy) + clift * (adxbdy - bdxady);
  const f64 permanent = (std::fabs(bdxcdy) + std::fabs(cdxbdy)) * alift +
                        (std::fabs(cdxady) + std::fabs(adxcdy)) * blift +
                        (std::fabs(adxbdy) + std::fabs(bdxady)) * clift;
  const f64 bound = kInCircleBound * permanent;
  if (det > bound) return 1;
  if (-det > bound) return -1;
  return InCircleExact(a, b, c, d);
}

}  // namespace mth
