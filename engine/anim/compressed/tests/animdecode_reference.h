// A plain scalar transcription of the channel decoders' formulas, one channel at a time, for the
// tests and the benchmark to hold the vector decoders against. Same arguments as the decoders;
// writes only the count real channels (no padding lanes).
#pragma once

#include <cmath>
#include <cstring>

#include "engine/anim/compressed/animclip.h"
#include "engine/base/math/estimate.h"

namespace animref {

using anim::AnimJoint;
using anim::PackedFormat;

// Bits are numbered from the top of each byte: bit 0 is mask 0x80 of byte 0, and bit 10 is mask
// 0x20 of byte 1.
inline u32 Bit(const u8* stream, u64 bit) { return (stream[bit >> 3] >> (7 - (bit & 7))) & 1; }

// The first bit read ends up highest. A count of 0 reads nothing and gives 0, which is how a
// component without bits passes through; 32 is the most that fits.
inline u32 Bits(const u8* stream, u64 bit, u32 count) {
  u32 v = 0;
  for (u32 i = 0; i < count; ++i) v = (v << 1) | Bit(stream, bit + i);
  return v;
}

// One Newton step squares the relative error of the estimate. For d = 4 and an estimate of 0.24 it
// gives 0.24 + 0.24 * (1 - 0.96) = 0.2496.
inline f32 RcpNewton(f32 d) {
  const f32 r = mth::RcpEstimate(d);
  return r + r * (1.0f - r * d);
}

struct Quat {
  f32 v[4];
};

// The three stored components keep their order and step around the dropped one: dropped = 1 gives
// c[0], rebuilt, c[1], c[2]. dropped must be 0 to 3, or the loop would read a fourth element of c.
inline void Place(const f32 c[3], f32 rebuilt, u32 dropped, Quat& q) {
  for (u32 i = 0, k = 0; i < 4; ++i) q.v[i] = i == dropped ? rebuilt : c[k++];
}

// The four squares of a unit quaternion sum to 1, so this is the square of the component that was
// not stored.
inline f32 RestSquare(const f32 c[3]) { return 1.0f - c[0] * c[0] - c[1] * c[1] - c[2] * c[2]; }

// A key is 48 bits, highest byte first: bit 47, three 15-bit fields starting at bits 32, 17 and 2,
// and the dropped index in the two lowest bits. A constant key takes bit 47 into its first field;
// an animated key masks it off. The rebuilt component is a square root and so never negative.
inline Quat PlainRotation(const u8* key, bool constant) {
  u64 k = 0;
  for (u32 i = 0; i < 6; ++i) k = (k << 8) | key[i];
  const u32 q[3] = {static_cast<u32>((k >> 32) & (constant ? 0xFFFF : 0x7FFF)), static_cast<u32>((k >> 17) & 0x7FFF),
                    static_cast<u32>((k >> 2) & 0x7FFF)};
  f32 c[3];
  for (u32 i = 0; i < 3; ++i) c[i] = static_cast<f32>(q[i]) * anim::kRotationKeyStep - anim::kRotationKeyHalfRange;
  Quat out;
  Place(c, std::sqrt(RestSquare(c)), static_cast<u32>(k & 3), out);
  return out;
}

// The field holds sign, exponent and mantissa from high to low. Without exponent bits it is a
// fixed-point number, otherwise a small float whose bits are moved into an f32.
inline f32 PackedComponent(u32 field, u32 s, u32 e, u32 m) {
  const u32 sign = s ? (field >> (e + m)) & 1 : 0;
  const u32 mantissa = field & static_cast<u32>((u64{1} << m) - 1);
  if (e == 0) {
    // Without mantissa bits den would be 0, so the value is settled before the reciprocal.
    if (m == 0) return 0.0f;
    const f32 den = static_cast<f32>((u64{1} << m) - 1);
    // The sign bit counts as -2^m, as in two's complement, while the divisor is 2^m - 1. With m =
    // 3, 0111 gives 7 / 7 = 1, 1111 gives -1 / 7 and 1000 gives -8 / 7.
    return static_cast<f32>(static_cast<s32>(mantissa - (sign << m))) * RcpNewton(den);
  }
  const u32 exponent = (field >> m) & ((1u << e) - 1);
  // The exponent is moved to the bias of f32. With e = 4 a field of 7 becomes 7 + 128 - 8 = 127,
  // the exponent of 1.0. A field of 0 is no special case: there it becomes 120, so the smallest
  // magnitude is 2^-7 and not zero. m may be at most 23 for the mantissa shift.
  const u32 bits = (sign << 31) | (((exponent + 128 - (1u << (e - 1))) & 0xFF) << 23) | (mantissa << (23 - m));
  f32 v;
  std::memcpy(&v, &bits, 4);
  return v;
}

// Components of the bit-packed value at bit of stream.
inline void PackedValue(const u8* stream, u64 bit, PackedFormat f, u32 components, f32 c[3]) {
  // Components follow each other without alignment, so each starts where the previous one's width
  // ended.
  for (u32 i = 0; i < components; ++i) {
    const u32 w = f.ComponentBits(i);
    c[i] = PackedComponent(Bits(stream, bit, w), f.Sign(i), f.ExponentBits(i), f.MantissaBits(i));
    bit += w;
  }
}

inline Quat PackedRotation(const u8* stream, u64 bit, PackedFormat f) {
  f32 c[3];
  PackedValue(stream, bit, f, 3, c);
  f32 rest = RestSquare(c);
  // Coarse components can square-sum above 1; the clamp then rebuilds the fourth as 0 where the
  // root of a negative number would be NaN.
  rest = rest < 0.0f ? 0.0f : rest > 1.0f ? 1.0f : rest;
  Quat q;
  Place(c, std::sqrt(rest), f.DroppedComponent(), q);
  return q;
}

// An odd polynomial in u for the angles Slerp passes, which stay within about a right angle
// because the dot product is made non-negative first.
inline f32 Sin(f32 u) {
  const f32 u2 = u * u;
  return u * (1.0f + u2 * (-0.16666667f + u2 * (0.0083333319f + u2 * (-1.98409e-04f + u2 * 2.7526e-06f))));
}

inline Quat Slerp(const Quat& p, const Quat& q, f32 t) {
  f32 d = p.v[0] * q.v[0] + p.v[1] * q.v[1] + p.v[2] * q.v[2] + p.v[3] * q.v[3];
  const f32 s = d < 0.0f ? -1.0f : 1.0f;
  d = s * d;
  f32 wp = 1.0f - t;
  f32 wq = t;
  // Keys this close keep the linear weights, and the result is not renormalised. The sign s still
  // applies to p in both cases.
  if (!(d > 0.999f)) {
    const f32 r = mth::RsqrtEstimate(1.0f - d);
    const f32 theta = (r - r * d) * (1.5707963f - 0.2145988f * d + 0.08897899f * (d * d) - 0.050174303f * (d * d * (d * d)));
    const f32 inv = RcpNewton(Sin(theta));
    wp = Sin((1.0f - t) * theta) * inv;
    wq = Sin(t * theta) * inv;
  }
  Quat out;
  for (u32 i = 0; i < 4; ++i) out.v[i] = s * wp * p.v[i] + wq * q.v[i];
  return out;
}

// The key search of channel j: interior keys L and S, and t between the previous and the next key.
struct Search {
  u32 interiorKeys = 0;
  // Interior keys at or before frame a; it selects the previous and the next key in the channel's
  // interior run.
  u32 before = 0;
  f32 t = 0.0f;
};

// Bit k of a run stands for local frame k + 1. Local frames 0 and n + 1 have keys without a bit,
// which pbit = -1 and nbit = n represent. With n = 4, bits 0100, a = 2 and x = 0.25, pbit is 1 and
// nbit is 4, so t = (2 - 1 - 1 + 0.25) / 3.
inline Search SearchChannel(const u8* bitmap, u64 run, u32 n, u32 a, f32 x) {
  Search s;
  s32 pbit = -1;
  s32 nbit = static_cast<s32>(n);
  for (u32 k = 0; k < n; ++k) {
    if (!Bit(bitmap, run + k)) continue;
    ++s.interiorKeys;
    if (k < a) {
      ++s.before;
      pbit = static_cast<s32>(k);
    } else if (nbit == static_cast<s32>(n)) {
      nbit = static_cast<s32>(k);
    }
  }
  // For a from 0 to n, pbit is below a and nbit is at least a, so the divisor is at least 1.
  s.t = (static_cast<f32>(static_cast<s32>(a) - 1 - pbit) + x) / static_cast<f32>(nbit - pbit);
  return s;
}

// row points at a row of joint 0; a step of kJointRowStride floats per id reaches the same row of
// joint id.
inline f32* Row(f32* row, u16 id) { return row + static_cast<size_t>(id) * anim::kJointRowStride; }

inline void StoreQuat(const Quat& q, f32* row) { std::memcpy(row, q.v, 16); }

inline void DecodeConstantRotations(u32 count, const u8* data, const u16* ids, AnimJoint* joints) {
  for (u32 j = 0; j < count; ++j) StoreQuat(PlainRotation(data + j * 6, true), Row(joints->rotation, ids[j]));
}

inline void DecodeConstantVectors(u32 count, const u8* data, const u16* ids, f32* row) {
  for (u32 j = 0; j < count; ++j) {
    f32* out = Row(row, ids[j]);
    std::memcpy(out, data + j * 12, 12);
    // Stored vectors have three components; the fourth lane of the row is filled with 1.
    out[3] = 1.0f;
  }
}

inline void DecodeConstantFloats(u32 count, const u8* data, const u16* ids, f32* out) {
  for (u32 j = 0; j < count; ++j) std::memcpy(&out[ids[j]], data + j * 4, 4);
}

inline void DecodePackedConstantChannels(u32 count, const u8* data, const u16* ids, const PackedFormat* format,
                                         f32* row, u32 rotation) {
  // All constant channels of a kind share one format, so value j starts at bit j * w. The product
  // is taken in 64 bits.
  const u32 w = format->ValueBits(true);
  for (u32 j = 0; j < count; ++j) {
    f32* out = Row(row, ids[j]);
    if (rotation) {
      StoreQuat(PackedRotation(data, u64{j} * w, *format), out);
    } else {
      PackedValue(data, u64{j} * w, *format, 3, out);
      out[3] = 1.0f;
    }
  }
}

inline void DecodePackedConstantFloats(u32 count, const u8* data, const u16* ids, const PackedFormat* format,
                                       f32* out) {
  const u32 w = format->ValueBits(false);
  for (u32 j = 0; j < count; ++j) PackedValue(data, u64{j} * w, *format, 1, &out[ids[j]]);
}

// Plain animated channels: keyBytes a key; decode(prev, next, t, id) writes one channel.
template <class Decode>
inline void PlainAnimated(u32 count, u32 keyBytes, const u8* first, const u8* interior, const u8* last,
                          const u8* bitmap, u32 runStart, u32 n, u32 a, f32 x, Decode decode) {
  // Counts the interior keys of the channels already passed. first and last hold one key per
  // channel, but interior runs lie back to back with varying lengths, so a channel's run is found
  // only by walking the channels in order.
  u32 base = 0;
  for (u32 j = 0; j < count; ++j) {
    const Search s = SearchChannel(bitmap, runStart + u64{j} * n, n, a, x);
    // If channel 0 has 2 interior keys and channel 1 has passed 1 of its 3, channel 1 blends
    // interior key 2 + 1 - 1 = 2 with key 3. With none passed the previous key comes from first,
    // and with all passed the next comes from last.
    const u8* prev = s.before == 0 ? first + j * keyBytes : interior + (base + s.before - 1) * keyBytes;
    const u8* next = s.before == s.interiorKeys ? last + j * keyBytes : interior + (base + s.before) * keyBytes;
    decode(prev, next, s.t, j);
    base += s.interiorKeys;
  }
}

inline void DecodeAnimatedRotations(u32 count, const u16* ids, const u8* first, const u8* interior, const u8* last,
                                    const u8* bitmap, const u32*, const u32*, u32 n, u32 a, f32 x, AnimJoint* joints) {
  // Rotation runs open the bitmap, so their run start is fixed at 0. The two unnamed pointers take
  // the masks that SearchChannel does without.
  PlainAnimated(count, 6, first, interior, last, bitmap, 0, n, a, x, [&](const u8* p, const u8* q, f32 t, u32 j) {
    StoreQuat(Slerp(PlainRotation(p, false), PlainRotation(q, false), t), Row(joints->rotation, ids[j]));
  });
}

inline void DecodeAnimatedVectors(u32 count, const u16* ids, const u8* first, const u8* interior, const u8* last,
                                  const u8* bitmap, u32 runStart, const u32*, const u32*, u32 n, u32 a, f32 x,
                                  f32* row) {
  PlainAnimated(count, 12, first, interior, last, bitmap, runStart, n, a, x,
                [&](const u8* p, const u8* q, f32 t, u32 j) {
                  f32 pv[3];
                  f32 qv[3];
                  std::memcpy(pv, p, 12);
                  std::memcpy(qv, q, 12);
                  f32* out = Row(row, ids[j]);
                  for (u32 i = 0; i < 3; ++i) out[i] = qv[i] * t + pv[i] * (1.0f - t);
                  out[3] = 1.0f;
                });
}

inline void DecodeAnimatedFloats(u32 count, const u16* ids, const u8* first, const u8* interior, const u8* last,
                                 const u8* bitmap, u32 runStart, const u32*, const u32*, u32 n, u32 a, f32 x,
                                 f32* out) {
  PlainAnimated(count, 4, first, interior, last, bitmap, runStart, n, a, x,
                [&](const u8* p, const u8* q, f32 t, u32 j) {
                  f32 pv;
                  f32 qv;
                  std::memcpy(&pv, p, 4);
                  std::memcpy(&qv, q, 4);
                  out[ids[j]] = pv - pv * t + qv * t;
                });
}

// Bit-packed animated channels: decode(prevStream, prevBit, nextStream, nextBit, t, j) writes one channel.
template <class Decode>
inline void PackedAnimated(u32 count, const PackedFormat* formats, bool threeComponents, const u8* first,
                           const u8* interior, const u8* last, const u8* bitmap, u32 runStart, u32 n, u32 a, f32 x,
                           Decode decode) {
  // Every channel has its own width, so positions can't be computed from j and are carried along
  // as bit offsets. first and last have the same layout and share firstBit.
  u64 firstBit = 0;
  u64 interiorBit = 0;
  for (u32 j = 0; j < count; ++j) {
    const u32 w = formats[j].ValueBits(threeComponents);
    const Search s = SearchChannel(bitmap, runStart + u64{j} * n, n, a, x);
    const u8* prev = s.before == 0 ? first : interior;
    // The test for 0 must come first: before is unsigned, and before - 1 would wrap.
    const u64 prevBit = s.before == 0 ? firstBit : interiorBit + u64{s.before - 1} * w;
    const u8* next = s.before == s.interiorKeys ? last : interior;
    const u64 nextBit = s.before == s.interiorKeys ? firstBit : interiorBit + u64{s.before} * w;
    decode(prev, prevBit, next, nextBit, s.t, j);
    firstBit += w;
    interiorBit += u64{s.interiorKeys} * w;
  }
}

inline void DecodePackedAnimatedChannels(u32 count, const u16* ids, const PackedFormat* formats, const u8* first,
                                         const u8* interior, const u8* last, const u8* bitmap, u32 runStart,
                                         const u32*, const u32*, u32 n, u32 a, f32 x, f32* row, u32 rotation) {
  PackedAnimated(count, formats, true, first, interior, last, bitmap, runStart, n, a, x,
                 [&](const u8* ps, u64 pb, const u8* qs, u64 qb, f32 t, u32 j) {
                   f32* out = Row(row, ids[j]);
                   // Both keys are unpacked to full quaternions before Slerp, because the dropped
                   // component has to be rebuilt before the dot product can be taken.
                   if (rotation) {
                     StoreQuat(Slerp(PackedRotation(ps, pb, formats[j]), PackedRotation(qs, qb, formats[j]), t), out);
                     return;
                   }
                   f32 pv[3];
                   f32 qv[3];
                   PackedValue(ps, pb, formats[j], 3, pv);
                   PackedValue(qs, qb, formats[j], 3, qv);
                   for (u32 i = 0; i < 3; ++i) out[i] = qv[i] * t + pv[i] * (1.0f - t);
                   out[3] = 1.0f;
                 });
}

inline void DecodePackedAnimatedFloats(u32 count, const u16* ids, const PackedFormat* formats, const u8* first,
                                       const u8* interior, const u8* last, const u8* bitmap, u32 runStart,
                                       const u32*, const u32*, u32 n, u32 a, f32 x, f32* out) {
  PackedAnimated(count, formats, false, first, interior, last, bitmap, runStart, n, a, x,
                 [&](const u8* ps, u64 pb, const u8* qs, u64 qb, f32 t, u32 j) {
                   f32 pv;
                   f32 qv;
                   PackedValue(ps, pb, formats[j], 1, &pv);
                   PackedValue(qs, qb, formats[j], 1, &qv);
                   out[ids[j]] = pv * (1.0f - t) + qv * t;
                 });
}

}  // namespace animref
