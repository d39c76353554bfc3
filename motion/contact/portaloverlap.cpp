#include "motion/contact/portaloverlap.h"

#include "motion/contact/convexpair.h"
#include "motion/shapes/shape.h"

namespace Motion {

namespace {

constexpr f32 kPortalCentreTolerance = 6.103515625e-5f;  // 2^-14
constexpr u32 kPortalMaxRounds = 64;

// The support point of B - A along the world direction d: B's along d minus A's along -d.
// False when it is not finite.
class PortalSupport {
 public:
  explicit PortalSupport(const CollisionPair& pair)
      : pair_(pair),
        shapeA_(static_cast<const ConvexShape*>(pair.shapeA)),
        shapeB_(static_cast<const ConvexShape*>(pair.shapeB)) {}

  bool operator()(__m128 d, __m128* out) const {
    Vector4 local, pointA, pointB;
    local.Store(PairToLocalDirection(pair_.transformB, d));
    shapeB_->SupportSimd(local, &pointB);
    local.Store(PairToLocalDirection(pair_.transformA, _mm_xor_ps(d, _mm_set1_ps(-0.0f))));
    shapeA_->SupportSimd(local, &pointA);
    const __m128 p = _mm_and_ps(
        _mm_sub_ps(PairToWorld(pair_.transformB, pointB.Load()), PairToWorld(pair_.transformA, pointA.Load())),
        g_XyzMask.Load());
    *out = p;
    // x - x is zero exactly for finite lanes, NaN for infinite and NaN ones.
    const __m128 check = _mm_sub_ps(p, p);
    return _mm_movemask_ps(_mm_cmpeq_ps(check, check)) == 0xF;
  }

  __m128 Centre() const {
    Vector4 a, b;
    shapeA_->GetCenter(&a);
    shapeB_->GetCenter(&b);
    return _mm_and_ps(_mm_sub_ps(PairToWorld(pair_.transformB, b.Load()), PairToWorld(pair_.transformA, a.Load())),
                      g_XyzMask.Load());
  }

 private:
  const CollisionPair& pair_;
  const ConvexShape* shapeA_;
  const ConvexShape* shapeB_;
};

// Every x, y and z component of v within the tolerance.
inline bool PortalNearZero(__m128 v) {
  const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), v);
  return (_mm_movemask_ps(_mm_cmple_ps(magnitude, _mm_set1_ps(kPortalCentreTolerance))) & 0x7) == 0x7;
}

inline f32 PortalDot(__m128 a, __m128 b) { return PairDot(a, b); }

}  // namespace

bool PortalOverlapTest(const CollisionPair& pair) {
  const PortalSupport support(pair);
  const __m128 p0 = support.Centre();
  if (PortalNearZero(p0)) return true;
  const __m128 minusP0 = _mm_xor_ps(p0, _mm_set1_ps(-0.0f));
  __m128 p1, p2, p3;
  if (!support(minusP0, &p1)) return false;
  if (PortalDot(p1, minusP0) <= 0.0f) return false;
  __m128 n = CrossLanes(p1, p0);
  if (PortalNearZero(n)) return true;  // the origin lies on the segment from p0 to p1
  if (!support(n, &p2)) return false;
  if (PortalDot(p2, n) <= 0.0f) return false;
  n = CrossLanes(_mm_sub_ps(p1, p0), _mm_sub_ps(p2, p0));
  if (PortalDot(n, p0) > 0.0f) {
    const __m128 swap = p1;
    p1 = p2;
    p2 = swap;
    n = _mm_xor_ps(n, _mm_set1_ps(-0.0f));
  }

  // Discovery: a triangle portal (p1, p2, p3) that the ray from p0 toward the origin
  // passes through.
  u32 round = 0;
  for (;; ++round) {
    if (round == kPortalMaxRounds) return false;
    if (!support(n, &p3)) return false;
    if (PortalDot(p3, n) <= 0.0f) return false;
    if (PortalDot(CrossLanes(p1, p3), p0) < 0.0f) {
      p2 = p3;
      n = CrossLanes(_mm_sub_ps(p1, p0), _mm_sub_ps(p3, p0));
      continue;
    }
    if (PortalDot(CrossLanes(p3, p2), p0) < 0.0f) {
      p1 = p3;
      n = CrossLanes(_mm_sub_ps(p3, p0), _mm_sub_ps(p2, p0));
      continue;
    }
    break;
  }

  // Refinement: move the portal outward until the origin is behind it or the support
  // plane shows the origin outside.
  n = CrossLanes(_mm_sub_ps(p2, p1), _mm_sub_ps(p3, p1));
  if (PortalDot(p1, n) >= 0.0f) return true;
  for (round = 0; round < kPortalMaxRounds; ++round) {
    __m128 p4;
    if (!support(n, &p4)) return false;
    n = _mm_div_ps(n, _mm_sqrt_ps(Dot3Lanes(n, n)));
    if (PortalDot(p4, n) <= 0.0f) return false;
    if (PortalDot(_mm_sub_ps(p4, p3), n) <= 0.0f) return false;
    const __m128 t = CrossLanes(p4, p0);
    if (PortalDot(p1, t) > 0.0f) {
      if (PortalDot(p2, t) > 0.0f)
        p1 = p4;
      else
        p3 = p4;
    } else {
      if (PortalDot(p3, t) > 0.0f)
        p2 = p4;
      else
        p1 = p4;
    }
    n = CrossLanes(_mm_sub_ps(p2, p1), _mm_sub_ps(p3, p1));
    if (PortalDot(p1, n) >= 0.0f) return true;
  }
  return false;
}

}  // namespace Motion
