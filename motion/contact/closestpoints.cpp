/*
 * The triangle routine works from dot and triple products, testing one region after another and
 * returning at the first match, so each test relies on the earlier ones having failed. The segment
 * routine turns the two parameters from ClosestPointsSegmentSegment into points and measures the
 * gap between them.
 */
#include "motion/contact/closestpoints.h"

#include "motion/contact/segmentclosest.h"

namespace Motion {

namespace {

inline f32 CpDot(__m128 a, __m128 b) { return _mm_cvtss_f32(Dot3Lanes(a, b)); }

}  // namespace

void ClosestPointOnTriangle(Vector4* out, const Vector4& point, const Vector4& vertexA, const Vector4& vertexB,
                            const Vector4& vertexC) {
  const __m128 p = point.Load(), a = vertexA.Load(), b = vertexB.Load(), c = vertexC.Load();
  const __m128 ab = _mm_sub_ps(b, a), ac = _mm_sub_ps(c, a), bc = _mm_sub_ps(c, b);
  const __m128 ap = _mm_sub_ps(p, a), bp = _mm_sub_ps(p, b), cp = _mm_sub_ps(p, c);
  const f32 d1 = CpDot(ap, ab), d2 = CpDot(ap, ac);
  if (d1 <= 0.0f && d2 <= 0.0f) {
    out->Store(a);
    return;
  }
  const f32 d3 = CpDot(ab, bp);
  const f32 e1 = CpDot(bc, bp);
  if (CpDot(_mm_sub_ps(b, p), ab) <= 0.0f && e1 <= 0.0f) {
    out->Store(b);
    return;
  }
  if (CpDot(_mm_sub_ps(c, p), ac) <= 0.0f && CpDot(bc, _mm_sub_ps(c, p)) <= 0.0f) {
    out->Store(c);
    return;
  }
  const __m128 n = CrossLanes(ab, ac);
  const __m128 pa = _mm_sub_ps(a, p), pb = _mm_sub_ps(b, p), pc = _mm_sub_ps(c, p);
  // Proportional to the barycentric weight of c: zero or less puts p on the line of ab or beyond
  // it, away from c.
  const f32 vc = CpDot(n, CrossLanes(pa, pb));
  if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) {
    // d1 - d3 equals ab . ab, so the quotient is the fraction along ab. With a = (0,0,0), b =
    // (4,0,0), c = (0,4,0) and p = (1,-2,0), d1 = 4 and d3 = -12 give 4 / 16 = 0.25, the point
    // (1,0,0).
    out->Store(_mm_add_ps(a, _mm_mul_ps(ab, _mm_set1_ps(d1 / (d1 - d3)))));
    return;
  }
  const f32 va = CpDot(n, CrossLanes(pb, pc));
  const f32 e2 = CpDot(bc, cp);
  if (va <= 0.0f && e1 >= 0.0f && e2 <= 0.0f) {
    out->Store(_mm_add_ps(b, _mm_mul_ps(bc, _mm_set1_ps(e1 / (e1 - e2)))));
    return;
  }
  const f32 vb = CpDot(n, CrossLanes(pc, pa));
  const f32 d6 = CpDot(cp, ac);
  if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) {
    out->Store(_mm_add_ps(a, _mm_mul_ps(ac, _mm_set1_ps(d2 / (d2 - d6)))));
    return;
  }
  // The three triple products sum to n . n, so s scales them to weights; c takes the remainder.
  const f32 s = 1.0f / (va + vb + vc);
  const f32 u = va * s, v = vb * s;
  out->Store(_mm_add_ps(_mm_add_ps(_mm_mul_ps(a, _mm_set1_ps(u)), _mm_mul_ps(b, _mm_set1_ps(v))),
                        _mm_mul_ps(c, _mm_set1_ps(1.0f - u - v))));
}

void ClosestPointsSegmentEdge(const Vector4& segmentStart, const Vector4& segment, const Vector4& edgeStart,
                              const Vector4& edge, Vector4* onSegment, Vector4* onEdge, Vector4* distanceSquared) {
  f32 s, t;
  ClosestPointsSegmentSegment(segmentStart, segment, edgeStart, edge, &s, &t);
  const __m128 ps = _mm_add_ps(segmentStart.Load(), _mm_mul_ps(_mm_set1_ps(s), segment.Load()));
  const __m128 pt = _mm_add_ps(edgeStart.Load(), _mm_mul_ps(_mm_set1_ps(t), edge.Load()));
  const __m128 gap = _mm_sub_ps(ps, pt);
  // All inputs have been read by now, so an output may alias an input.
  onSegment->Store(ps);
  onEdge->Store(pt);
  distanceSquared->Store(Dot3Lanes(gap, gap));
}

}  // namespace Motion
