// A plain scalar transcription of the pose kernels' formulas, one joint or channel at a time, for
// the tests (with the kernels' polynomial arc cosine and sine) and the benchmark (with the C
// library's acosf and sinf). Same arguments as the kernels; writes only count entries.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/anim/compressed/animblend.h"
#include "engine/anim/compressed/tests/animdecode_reference.h"

namespace animref {

using anim::AnimJoint;

enum class Trig { kPolynomial, kLibrary };

// d is the dot product made non-negative by SlerpQuat and u is b's share. The weights are sin((1 -
// u) * theta) / sin(theta) and sin(u * theta) / sin(theta).
template <Trig kTrig>
inline void SlerpWeights(f32 d, f32 u, f32* wa, f32* wb) {
  *wa = 1.0f - u;
  *wb = u;
  // Near d = 1 sin(theta) goes to 0 and the quotients lose their meaning, so the linear weights
  // already stored stand.
  if (d > 0.999f) return;
  if constexpr (kTrig == Trig::kPolynomial) {
    // r approximates 1 / sqrt(1 - d), so r - r * d is sqrt(1 - d), and the polynomial turns that
    // into acos(d). At d = 0 it gives 1 * 1.5707963, a right angle.
    const f32 r = mth::RsqrtEstimate(1.0f - d);
    const f32 theta =
        (r - r * d) * (1.5707963f - 0.2145988f * d + 0.08897899f * (d * d) - 0.050174303f * (d * d * (d * d)));
    const f32 inv = RcpNewton(Sin(theta));
    *wa = Sin((1.0f - u) * theta) * inv;
    *wb = Sin(u * theta) * inv;
  } else {
    const f32 theta = std::acos(d);
    const f32 s = std::sin(theta);
    *wa = std::sin((1.0f - u) * theta) / s;
    *wb = std::sin(u * theta) / s;
  }
}

// Spherical interpolation of a toward b by u, a's weight negated on the far hemisphere; not normalised.
template <Trig kTrig>
inline void SlerpQuat(const f32* a, const f32* b, f32 u, f32* out) {
  f32 d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
  // q and -q are the same rotation, so flipping a takes the shorter arc and keeps d at 0 or above.
  // The result lies on b's side: with a negative dot product, u = 0 returns -a.
  const f32 s = d < 0.0f ? -1.0f : 1.0f;
  d = s * d;
  f32 wa;
  f32 wb;
  SlerpWeights<kTrig>(d, u, &wa, &wb);
  for (u32 i = 0; i < 4; ++i) out[i] = s * wa * a[i] + wb * b[i];
}

// A null weight array means full weight for every entry. Byte 51 becomes 0.2.
inline f32 Weight(const u8* w, u32 i) { return w ? static_cast<f32>(w[i]) / 255.0f : 1.0f; }
inline u8 WeightByte(const u8* w, u32 i) { return w ? w[i] : 255; }

inline u8 RoundWeight(f32 w) {
  // Rounding comes before the clamp, and the clamp before the cast, so a value slightly outside 0
  // to 1 can't wrap in the byte.
  const f32 r = std::nearbyint(w * 255.0f);  // halves to even
  return static_cast<u8>(std::clamp(r, 0.0f, 255.0f));
}

inline f32 Factor(f32 wa, f32 wb, f32 x) {
  return (wa < wb ? wa * x + (wb - wa) : wb * x) * RcpNewton(std::max(wa, wb));
}

inline AnimJoint IdentityJoint() { return AnimJoint{{0, 0, 0, 1}, {0, 0, 0, 1}, {1, 1, 1, 1}}; }

template <Trig kTrig>
inline void InterpolateJoints(AnimJoint* out, u8* outWeights, const AnimJoint* a, const u8* aWeights,
                              const AnimJoint* b, const u8* bWeights, f32 factor, u32 count) {
  for (u32 j = 0; j < count; ++j) {
    const f32 wa = Weight(aWeights, j);
    const f32 wb = Weight(bWeights, j);
    AnimJoint r = IdentityJoint();
    u8 w = 0;
    if (wa > 0 && wb > 0) {
      const f32 u = Factor(wa, wb, factor);
      SlerpQuat<kTrig>(a[j].rotation, b[j].rotation, u, r.rotation);
      for (u32 i = 0; i < 3; ++i) {
        r.translation[i] = b[j].translation[i] * u + a[j].translation[i] * (1.0f - u);
        r.scale[i] = b[j].scale[i] * u + a[j].scale[i] * (1.0f - u);
      }
      // The weight is blended by the same u as the pose. Bytes 255 and 51 with factor 0.5 give u =
      // 0.1 and 0.1 * 0.2 + 0.9 * 1 = 0.92, stored as 235.
      w = RoundWeight(u * wb + (1.0f - u) * wa);
    } else if (wa > 0) {
      // With one weighted side the factor has no say: the joint is copied whole and its weight
      // byte goes through without a trip through float.
      r = a[j];
      w = WeightByte(aWeights, j);
    } else if (wb > 0) {
      r = b[j];
      w = WeightByte(bWeights, j);
    }
    out[j] = r;
    outWeights[j] = w;
  }
}

// Bit 0 of a channel's flags limits it to 0 to 1; null flags limit nothing.
inline f32 ClampChannel(const u8* flags, u32 j, f32 v) {
  return flags && (flags[j] & 1) ? std::min(std::max(v, 0.0f), 1.0f) : v;
}

inline void InterpolateChannels(f32* out, u8* outWeights, const f32* a, const u8* aWeights, const f32* b,
                                const u8* bWeights, f32 factor, u32 count, const u8* flags) {
  for (u32 j = 0; j < count; ++j) {
    const f32 wa = Weight(aWeights, j);
    const f32 wb = Weight(bWeights, j);
    f32 v = 0.0f;
    u8 w = 0;
    if (wa > 0 && wb > 0) {
      const f32 u = Factor(wa, wb, factor);
      v = b[j] * u + a[j] * (1.0f - u);
      w = RoundWeight(u * wb + (1.0f - u) * wa);
    } else if (wa > 0) {
      v = a[j];
      w = WeightByte(aWeights, j);
    } else if (wb > 0) {
      v = b[j];
      w = WeightByte(bWeights, j);
    }
    out[j] = ClampChannel(flags, j, v);
    outWeights[j] = w;
  }
}

// (q ⊗ p)
inline void QuatMul(const f32* q, const f32* p, f32* out) {
  // Components are x, y, z, w. out must not overlap q or p, because out[0] is written before q[0]
  // and p[0] are read again.
  out[0] = q[3] * p[0] + p[3] * q[0] + (q[1] * p[2] - q[2] * p[1]);
  out[1] = q[3] * p[1] + p[3] * q[1] + (q[2] * p[0] - q[0] * p[2]);
  out[2] = q[3] * p[2] + p[3] * q[2] + (q[0] * p[1] - q[1] * p[0]);
  out[3] = q[3] * p[3] - (q[0] * p[0] + q[1] * p[1] + q[2] * p[2]);
}

template <Trig kTrig>
inline void CombineJoints(AnimJoint* out, u8* outWeights, const AnimJoint* base, const u8* baseWeights,
                          const AnimJoint* add, const u8* addWeights, f32 factor, u32 count, u32 mode) {
  const f32 s = mode == 17 ? -1.0f : 1.0f;
  for (u32 j = 0; j < count; ++j) {
    const f32 wb = Weight(baseWeights, j);
    const f32 wc = Weight(addWeights, j);
    const AnimJoint& b = base[j];
    const AnimJoint& c = add[j];
    // This zero rotation and scale, with weight 0, is what remains when just one side has weight
    // and the mode doesn't let it through: base alone in mode 17, add alone in any mode but 16.
    AnimJoint r{{0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 0, 1}};
    u8 w = 0;
    if (wb > 0 && wc > 0) {
      const f32 k = mode >= 16 ? 1.0f : wc * factor;
      f32 target[4];
      if (mode == 17) {
        // The conjugate is the inverse of a unit quaternion. It multiplies from the left, while
        // the other modes put c's rotation on the right.
        const f32 conjugate[4] = {-c.rotation[0], -c.rotation[1], -c.rotation[2], c.rotation[3]};
        QuatMul(conjugate, b.rotation, target);
      } else {
        QuatMul(b.rotation, c.rotation, target);
      }
      SlerpQuat<kTrig>(b.rotation, target, k, r.rotation);
      for (u32 i = 0; i < 3; ++i) {
        r.translation[i] = b.translation[i] + s * k * c.translation[i];
        // Scale combines as a product and k fades it in: base 2, add 3 and k = 0.5 give 2 * 0.5 +
        // 6 * 0.5 = 4.
        const f32 p = mode == 17 ? b.scale[i] / c.scale[i] : b.scale[i] * c.scale[i];
        r.scale[i] = b.scale[i] * (1.0f - k) + p * k;
      }
      // The bytes are summed as int, so 200 + 100 saturates to 255 instead of wrapping to 44.
      w = static_cast<u8>(std::min(WeightByte(baseWeights, j) + WeightByte(addWeights, j), 255));
    } else if (wb > 0 && mode != 17) {
      r = b;
      w = WeightByte(baseWeights, j);
    } else if (wc > 0 && mode == 16) {
      r = c;
      w = WeightByte(addWeights, j);
    } else if (!(wb > 0) && !(wc > 0)) {
      r = IdentityJoint();
    }
    out[j] = r;
    outWeights[j] = w;
  }
}

inline void CombineChannels(f32* out, u8* outWeights, const f32* base, const u8* baseWeights, const f32* add,
                            const u8* addWeights, f32 factor, u32 count, u32 mode, const u8* flags) {
  const f32 s = mode == 17 ? -1.0f : 1.0f;
  for (u32 j = 0; j < count; ++j) {
    const f32 wb = Weight(baseWeights, j);
    const f32 wc = Weight(addWeights, j);
    f32 v = 0.0f;
    u8 w = 0;
    if (wb > 0 && wc > 0) {
      const f32 k = mode >= 16 ? 1.0f : wc * factor;
      // Bit 1 of the flags picks the larger value, or the smaller in mode 17, in place of the sum;
      // k has no effect on such a channel.
      v = flags && (flags[j] & 2) ? (mode == 17 ? std::min(base[j], add[j]) : std::max(base[j], add[j]))
                                  : base[j] + s * k * add[j];
      w = static_cast<u8>(std::min(WeightByte(baseWeights, j) + WeightByte(addWeights, j), 255));
    } else if (wb > 0 && mode != 17) {
      v = base[j];
      w = WeightByte(baseWeights, j);
    } else if (wc > 0 && mode == 16) {
      v = add[j];
      w = WeightByte(addWeights, j);
    }
    out[j] = ClampChannel(flags, j, v);
    outWeights[j] = w;
  }
}

}  // namespace animref
