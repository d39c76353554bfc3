// Processor estimate instructions with their Newton refinements, shared by the bulk math operations.
#pragma once

#include <xmmintrin.h>

#include "keel/core/types.h"

namespace mth {

inline f32 RsqrtEstimate(f32 d) { return _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(d))); }
inline f32 RcpEstimate(f32 d) { return _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(d))); }

// 1/sqrt(d): the estimate refined by one Newton step, r + r * (0.5 - 0.5 * d * r^2).
inline f32 RsqrtRefined(f32 d) {
  f32 r = RsqrtEstimate(d);
  return r + r * (0.5f - 0.5f * d * r * r);
}

// 1/d: the estimate refined by two Newton steps, r - (r * d - 1) * r.
inline f32 RcpRefined(f32 d) {
  f32 r = RcpEstimate(d);
  r = r - (r * d - 1.0f) * r;
  r = r - (r * d - 1.0f) * r;
  return r;
}

// The processor's minimum and maximum: when either operand is not a number the second operand is answered.
inline f32 MinSs(f32 a, f32 b) { return _mm_cvtss_f32(_mm_min_ss(_mm_set_ss(a), _mm_set_ss(b))); }
inline f32 MaxSs(f32 a, f32 b) { return _mm_cvtss_f32(_mm_max_ss(_mm_set_ss(a), _mm_set_ss(b))); }

}  // namespace mth
