// The tessellator's vertex predicates over the projected coordinates (s, t). Order and
// equality allow 1e-4 in each coordinate everywhere, the event queue included: two
// vertices closer than that in s are ordered by t alone, and closer in both they are
// equal and each is VertLeq the other. The "Trans" forms swap s and t.
#pragma once

#include <cmath>

#include "tovar/tessellator/tessmesh.h"

namespace Tovar {

constexpr f32 kTessTolerance = 1e-4f;

inline bool VertLeq(const TessVertex* u, const TessVertex* v) {
  return u->s < v->s - kTessTolerance || (std::fabs(u->s - v->s) <= kTessTolerance && u->t - v->t < kTessTolerance);
}
inline bool VertEq(const TessVertex* u, const TessVertex* v) {
  return std::fabs(u->s - v->s) <= kTessTolerance && std::fabs(u->t - v->t) <= kTessTolerance;
}
inline bool TransLeq(const TessVertex* u, const TessVertex* v) {
  return u->t < v->t - kTessTolerance || (std::fabs(u->t - v->t) <= kTessTolerance && u->s - v->s < kTessTolerance);
}
inline bool EdgeGoesLeft(const TessHalfEdge* e) { return VertLeq(e->Dst(), e->org); }
inline bool EdgeGoesRight(const TessHalfEdge* e) { return VertLeq(e->org, e->Dst()); }

// For u <= v <= w in s: the sign of v's t-offset from edge u-w (scaled, no division).
inline f32 EdgeSign(const TessVertex* u, const TessVertex* v, const TessVertex* w) {
  const f32 gapL = v->s - u->s;
  const f32 gapR = w->s - v->s;
  if (gapL + gapR > 0.0f) return (v->t - w->t) * gapL + (v->t - u->t) * gapR;
  return 0.0f;
}
// For u <= v <= w in s: the signed t-distance from edge u-w to v at v's s.
inline f32 EdgeEval(const TessVertex* u, const TessVertex* v, const TessVertex* w) {
  const f32 gapL = v->s - u->s;
  const f32 gapR = w->s - v->s;
  if (gapL + gapR > 0.0f) {
    if (gapL < gapR) return (v->t - u->t) + (u->t - w->t) * (gapL / (gapL + gapR));
    return (v->t - w->t) + (w->t - u->t) * (gapR / (gapL + gapR));
  }
  return 0.0f;
}
inline f32 TransSign(const TessVertex* u, const TessVertex* v, const TessVertex* w) {
  const f32 gapL = v->t - u->t;
  const f32 gapR = w->t - v->t;
  if (gapL + gapR > 0.0f) return (v->s - w->s) * gapL + (v->s - u->s) * gapR;
  return 0.0f;
}
inline f32 TransEval(const TessVertex* u, const TessVertex* v, const TessVertex* w) {
  const f32 gapL = v->t - u->t;
  const f32 gapR = w->t - v->t;
  if (gapL + gapR > 0.0f) {
    if (gapL < gapR) return (v->s - u->s) + (u->s - w->s) * (gapL / (gapL + gapR));
    return (v->s - w->s) + (w->s - u->s) * (gapR / (gapL + gapR));
  }
  return 0.0f;
}
inline f32 VertL1Dist(const TessVertex* u, const TessVertex* v) { return std::fabs(u->s - v->s) + std::fabs(u->t - v->t); }

}  // namespace Tovar
