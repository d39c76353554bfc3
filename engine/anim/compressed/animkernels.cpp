// Pose kernels: four joints (rows transposed to SoA) or four channels a step, the valid and absent
// cases chosen by lane masks, spherical interpolation by the shared polynomial slerp.
#include <emmintrin.h>

#include <cstring>

#include "engine/anim/compressed/animblend.h"
#include "engine/anim/compressed/animsimd.h"

namespace anim {

namespace {

using simd::Lerp;
using simd::RcpNewton;
using simd::Select;
using simd::SlerpLanes;

// Four weights as 0 … 1 (null: all 1.0) and their bytes.
struct LaneWeights {
  __m128 value;
  __m128i bytes;  // one weight per 32-bit lane
};

// Takes four bytes at once, so a weight array must be readable up to count rounded up to a
// multiple of 4. A null array acts as four weights of 255; a byte of 51 becomes 0.2.
LaneWeights LoadWeights(const u8* weights) {
  LaneWeights w;
  if (!weights) {
    w.bytes = _mm_set1_epi32(255);
  } else {
    u32 packed;
    std::memcpy(&packed, weights, 4);
    const __m128i zero = _mm_setzero_si128();
    // Two zero-extending unpacks widen the bytes to 32-bit lanes in order, since the conversion to
    // float takes 32-bit integers.
    w.bytes = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(packed)), zero), zero);
  }
  w.value = _mm_div_ps(_mm_cvtepi32_ps(w.bytes), _mm_set1_ps(255.0f));
  return w;
}

// Inverse of the widening in LoadWeights: two saturating packs narrow 32 to 16 to 8 bits, and
// lanes already in 0 … 255 pass unchanged. It always writes four bytes, padding lanes included.
void StoreWeights(u8* out, __m128i lanes) {
  const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(lanes, lanes), lanes);
  const u32 word = static_cast<u32>(_mm_cvtsi128_si32(packed));
  std::memcpy(out, &word, 4);
}

// The casts only reinterpret bits, so integer lanes can be chosen by the masks of float
// comparisons without any conversion.
inline __m128i SelectInt(__m128 mask, __m128i a, __m128i b) { return _mm_castps_si128(Select(mask, _mm_castsi128_ps(a), _mm_castsi128_ps(b))); }

// Four joints as SoA: rotation, translation and scale, four component vectors each.
struct JointLanes {
  // Indexed by component, then lane: r[0] holds the first rotation component of four joints.
  __m128 r[4];
  __m128 t[4];
  __m128 s[4];
};

// Row 0 is rotation, 1 translation, 2 scale. The addressing relies on AnimJoint keeping these as
// consecutive rows of four floats, beginning with rotation. The transpose turns four joint rows
// into four component vectors.
void LoadRows(const AnimJoint* j, size_t row, __m128 c[4]) {
  c[0] = _mm_loadu_ps(&j[0].rotation[0] + row * 4);
  c[1] = _mm_loadu_ps(&j[1].rotation[0] + row * 4);
  c[2] = _mm_loadu_ps(&j[2].rotation[0] + row * 4);
  c[3] = _mm_loadu_ps(&j[3].rotation[0] + row * 4);
  _MM_TRANSPOSE4_PS(c[0], c[1], c[2], c[3]);
}

// The vectors are passed by value because the transpose works in place; the caller's lanes stay as
// they were.
void StoreRowsOf(AnimJoint* j, size_t row, __m128 c0, __m128 c1, __m128 c2, __m128 c3) {
  _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
  _mm_storeu_ps(&j[0].rotation[0] + row * 4, c0);
  _mm_storeu_ps(&j[1].rotation[0] + row * 4, c1);
  _mm_storeu_ps(&j[2].rotation[0] + row * 4, c2);
  _mm_storeu_ps(&j[3].rotation[0] + row * 4, c3);
}

JointLanes LoadJoints(const AnimJoint* j) {
  JointLanes l;
  LoadRows(j, 0, l.r);
  LoadRows(j, 1, l.t);
  LoadRows(j, 2, l.s);
  return l;
}

void StoreJoints(AnimJoint* j, const JointLanes& l) {
  StoreRowsOf(j, 0, l.r[0], l.r[1], l.r[2], l.r[3]);
  StoreRowsOf(j, 1, l.t[0], l.t[1], l.t[2], l.t[3]);
  StoreRowsOf(j, 2, l.s[0], l.s[1], l.s[2], l.s[3]);
}

// Per lane: a where mask, else b.
JointLanes SelectJoints(__m128 mask, const JointLanes& a, const JointLanes& b) {
  JointLanes o;
  for (u32 i = 0; i < 4; ++i) {
    o.r[i] = Select(mask, a.r[i], b.r[i]);
    o.t[i] = Select(mask, a.t[i], b.t[i]);
    o.s[i] = Select(mask, a.s[i], b.s[i]);
  }
  return o;
}

// The identity joint, or with dropRotationScale the all-zero rotation and scale (translation 0,
// fourth components 1.0) of a joint an additive mode drops.
JointLanes ConstantJoint(bool dropRotationScale) {
  const __m128 zero = _mm_setzero_ps();
  const __m128 one = _mm_set1_ps(1.0f);
  JointLanes o;
  for (u32 i = 0; i < 3; ++i) {
    o.r[i] = zero;
    o.t[i] = zero;
    o.s[i] = dropRotationScale ? zero : one;
  }
  o.r[3] = dropRotationScale ? zero : one;
  o.t[3] = one;
  o.s[3] = one;
  return o;
}

// The factor u of each lane and the weight of the blend.
__m128 InterpolationFactor(__m128 wa, __m128 wb, __m128 x) {
  // Equal weights give u = x; otherwise u leans towards the heavier input. With weights 1.0 and
  // 0.2 and x = 0.5, u = 0.2 * 0.5 / 1.0 = 0.1; with the weights swapped, u = (0.2 * 0.5 + 0.8) /
  // 1.0 = 0.9. Both formulas give x where the weights meet, so the switch causes no jump.
  const __m128 aBelow = _mm_cmplt_ps(wa, wb);
  const __m128 num = Select(aBelow, _mm_add_ps(_mm_mul_ps(wa, x), _mm_sub_ps(wb, wa)), _mm_mul_ps(wb, x));
  // If both weights are 0 the reciprocal yields NaN. The kernels therefore use u, and whatever is
  // computed from it, only in lanes where both inputs are valid.
  return _mm_mul_ps(num, RcpNewton(_mm_max_ps(wa, wb)));
}

// Blends the two weights by the same u as the pose. Weights 1.0 and 0.2 with u = 0.1 give 0.02 +
// 0.9 = 0.92, stored as 235 (234.6 rounded).
__m128i BlendWeight(__m128 u, __m128 wa, __m128 wb) {
  const __m128 w = _mm_add_ps(_mm_mul_ps(u, wb), _mm_mul_ps(_mm_sub_ps(_mm_set1_ps(1.0f), u), wa));
  return _mm_cvtps_epi32(_mm_mul_ps(w, _mm_set1_ps(255.0f)));  // nearest, halves to even
}

// Channel flags of four lanes (0 beyond count or without flags) as masks of bit 0 and bit 1.
void ChannelFlagMasks(const u8* flags, u32 first, u32 count, __m128* clamp, __m128* minMax) {
  alignas(16) s32 bit0[4];
  alignas(16) s32 bit1[4];
  for (u32 lane = 0; lane < 4; ++lane) {
    // Flags are read one by one and never past count, so unlike the value and weight arrays they
    // need no padding entries.
    const u32 f = flags && first + lane < count ? flags[first + lane] : 0;
    // -1 sets all 32 bits of the lane, which the bitwise Select requires.
    bit0[lane] = f & 1 ? -1 : 0;
    bit1[lane] = f & 2 ? -1 : 0;
  }
  *clamp = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(bit0)));
  *minMax = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(bit1)));
}

// Lanes outside the mask pass through untouched. The operand order of the max matters: a NaN in a
// clamped lane becomes 0.
inline __m128 Clamp01(__m128 mask, __m128 v) {
  return Select(mask, _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f)), v);
}

// (q ⊗ p): xyz = qw p + pw q + q × p, w = qw pw - q · p.
void QuatMul(const __m128 q[4], const __m128 p[4], __m128 out[4]) {
  const __m128 cx = _mm_sub_ps(_mm_mul_ps(q[1], p[2]), _mm_mul_ps(q[2], p[1]));
  const __m128 cy = _mm_sub_ps(_mm_mul_ps(q[2], p[0]), _mm_mul_ps(q[0], p[2]));
  const __m128 cz = _mm_sub_ps(_mm_mul_ps(q[0], p[1]), _mm_mul_ps(q[1], p[0]));
  const __m128 c[3] = {cx, cy, cz};
  for (u32 i = 0; i < 3; ++i) {
    out[i] = _mm_add_ps(_mm_add_ps(_mm_mul_ps(q[3], p[i]), _mm_mul_ps(p[3], q[i])), c[i]);
  }
  // The dot product reads q and p after out[0] to out[2] have been written, so out must not share
  // storage with either input.
  __m128 dot = _mm_mul_ps(q[0], p[0]);
  dot = _mm_add_ps(dot, _mm_mul_ps(q[1], p[1]));
  dot = _mm_add_ps(dot, _mm_mul_ps(q[2], p[2]));
  out[3] = _mm_sub_ps(_mm_mul_ps(q[3], p[3]), dot);
}

}  // namespace

// A weight of 0 marks a joint as absent: both present blends, one present is copied with its
// weight, none gives identity with weight 0. Joints and weights are read and written in fours, so
// the arrays need room for count rounded up to a multiple of 4. Each group is loaded before it is
// stored, so out may be exactly a or b, but not a shifted overlap. Both joint arrays are read even
// where their weights are 0.
void InterpolateJoints(AnimJoint* out, u8* outWeights, const AnimJoint* a, const u8* aWeights, const AnimJoint* b,
                       const u8* bWeights, f32 factor, u32 count) {
  const __m128 x = _mm_set1_ps(factor);
  const __m128 zero = _mm_setzero_ps();
  const __m128 one = _mm_set1_ps(1.0f);
  const JointLanes identity = ConstantJoint(false);
  for (u32 j = 0; j < count; j += 4) {
    const LaneWeights wa = LoadWeights(aWeights ? aWeights + j : nullptr);
    const LaneWeights wb = LoadWeights(bWeights ? bWeights + j : nullptr);
    const __m128 validA = _mm_cmpgt_ps(wa.value, zero);
    const __m128 validB = _mm_cmpgt_ps(wb.value, zero);
    const __m128 u = InterpolationFactor(wa.value, wb.value, x);
    const JointLanes ja = LoadJoints(a + j);
    const JointLanes jb = LoadJoints(b + j);
    JointLanes blend;
    // The blended rotation is stored without renormalising, so its length can differ slightly from
    // 1.
    SlerpLanes(ja.r, jb.r, u, blend.r);
    for (u32 i = 0; i < 3; ++i) {
      blend.t[i] = Lerp(ja.t[i], jb.t[i], u);
      blend.s[i] = Lerp(ja.s[i], jb.s[i], u);
    }
    blend.t[3] = one;
    blend.s[3] = one;
    const __m128 both = _mm_and_ps(validA, validB);
    // The selects run from weakest to strongest case, each overriding the one before; `both` has
    // to come last because validA and validB also hold there.
    JointLanes result = SelectJoints(validB, jb, identity);
    result = SelectJoints(validA, ja, result);
    result = SelectJoints(both, blend, result);
    // Follows the same cascade as the joints, so each weight describes the value chosen for its
    // lane.
    __m128i weight = SelectInt(validB, wb.bytes, _mm_setzero_si128());
    weight = SelectInt(validA, wa.bytes, weight);
    weight = SelectInt(both, BlendWeight(u, wa.value, wb.value), weight);
    StoreJoints(out + j, result);
    StoreWeights(outWeights + j, weight);
  }
}

// Same cases and padding needs as InterpolateJoints, but a channel absent from both inputs becomes
// 0.
void InterpolateChannels(f32* out, u8* outWeights, const f32* a, const u8* aWeights, const f32* b,
                         const u8* bWeights, f32 factor, u32 count, const u8* channelFlags) {
  const __m128 x = _mm_set1_ps(factor);
  const __m128 zero = _mm_setzero_ps();
  for (u32 j = 0; j < count; j += 4) {
    const LaneWeights wa = LoadWeights(aWeights ? aWeights + j : nullptr);
    const LaneWeights wb = LoadWeights(bWeights ? bWeights + j : nullptr);
    const __m128 validA = _mm_cmpgt_ps(wa.value, zero);
    const __m128 validB = _mm_cmpgt_ps(wb.value, zero);
    const __m128 both = _mm_and_ps(validA, validB);
    const __m128 u = InterpolationFactor(wa.value, wb.value, x);
    const __m128 va = _mm_loadu_ps(a + j);
    const __m128 vb = _mm_loadu_ps(b + j);
    __m128 clamp;
    __m128 minMax;
    ChannelFlagMasks(channelFlags, j, count, &clamp, &minMax);
    __m128 v = Select(validB, vb, zero);
    v = Select(validA, va, v);
    v = Select(both, Lerp(va, vb, u), v);
    __m128i weight = SelectInt(validB, wb.bytes, _mm_setzero_si128());
    weight = SelectInt(validA, wa.bytes, weight);
    weight = SelectInt(both, BlendWeight(u, wa.value, wb.value), weight);
    // The clamp comes after the selection, so it also limits values copied from a single input.
    _mm_storeu_ps(out + j, Clamp01(clamp, v));
    StoreWeights(outWeights + j, weight);
  }
}

// Mode 17 subtracts `add` from `base`; the others add it. Where both inputs are present they are
// combined; a lone input is kept or dropped depending on the mode. As in InterpolateJoints, arrays
// are processed in whole groups of four.
void CombineJoints(AnimJoint* out, u8* outWeights, const AnimJoint* base, const u8* baseWeights,
                   const AnimJoint* add, const u8* addWeights, f32 factor, u32 count, u32 mode) {
  const __m128 zero = _mm_setzero_ps();
  const __m128 one = _mm_set1_ps(1.0f);
  const bool subtract = mode == 17;
  const __m128 sign = _mm_set1_ps(subtract ? -1.0f : 1.0f);
  const JointLanes identity = ConstantJoint(false);
  const JointLanes dropped = ConstantJoint(true);
  for (u32 j = 0; j < count; j += 4) {
    const LaneWeights wb = LoadWeights(baseWeights ? baseWeights + j : nullptr);
    const LaneWeights wc = LoadWeights(addWeights ? addWeights + j : nullptr);
    const __m128 validB = _mm_cmpgt_ps(wb.value, zero);
    const __m128 validC = _mm_cmpgt_ps(wc.value, zero);
    // Below mode 16 the strength is the additive weight times factor: a byte of 51 with factor 0.5
    // gives 0.1. From 16 on both are ignored and the full combination applies.
    const __m128 k = mode >= 16 ? one : _mm_mul_ps(wc.value, _mm_set1_ps(factor));
    const JointLanes b = LoadJoints(base + j);
    const JointLanes c = LoadJoints(add + j);
    JointLanes combined;
    __m128 target[4];
    if (subtract) {
      // For unit rotations the conjugate is the inverse, so the target D satisfies c ⊗ D = b.
      // Adding D to c, which multiplies in the order of the other branch, therefore restores b.
      // Swapping the operands in just one branch would break this round trip.
      const __m128 conjugate[4] = {_mm_sub_ps(zero, c.r[0]), _mm_sub_ps(zero, c.r[1]), _mm_sub_ps(zero, c.r[2]), c.r[3]};
      QuatMul(conjugate, b.r, target);
    } else {
      QuatMul(b.r, c.r, target);
    }
    // k = 0 gives the base rotation, possibly with all signs flipped, which is the same rotation;
    // k = 1 gives the target.
    SlerpLanes(b.r, target, k, combined.r);
    const __m128 sk = _mm_mul_ps(sign, k);
    const __m128 oneMinusK = _mm_sub_ps(one, k);
    for (u32 i = 0; i < 3; ++i) {
      combined.t[i] = _mm_add_ps(b.t[i], _mm_mul_ps(sk, c.t[i]));
      // Subtraction divides, so the additive scale must be non-zero in lanes where both inputs are
      // present.
      const __m128 p = subtract ? _mm_div_ps(b.s[i], c.s[i]) : _mm_mul_ps(b.s[i], c.s[i]);
      // Scale moves from the base towards the full product: base 2, additive 1.5 and k = 0.1 give
      // 2 * 0.9 + 3 * 0.1 = 2.1.
      combined.s[i] = _mm_add_ps(_mm_mul_ps(b.s[i], oneMinusK), _mm_mul_ps(p, k));
    }
    combined.t[3] = one;
    combined.s[3] = one;
    const __m128 both = _mm_and_ps(validB, validC);
    // One input alone: the base kept except when subtracting, the additive input kept when adding.
    const __m128 keepBase = subtract ? zero : _mm_andnot_ps(validC, validB);
    // Only mode 16 keeps a lone additive joint; below 16 it is dropped, as there is no base to
    // apply it to.
    const __m128 keepAdd = mode == 16 ? _mm_andnot_ps(validB, validC) : zero;
    const __m128 neither = _mm_andnot_ps(_mm_or_ps(validB, validC), _mm_castsi128_ps(_mm_set1_epi32(-1)));
    // Lanes without any input get identity; the rest start as dropped and keep that value, with
    // weight 0, unless a later select replaces it.
    JointLanes result = SelectJoints(neither, identity, dropped);
    result = SelectJoints(keepAdd, c, result);
    result = SelectJoints(keepBase, b, result);
    result = SelectJoints(both, combined, result);
    __m128i weight = SelectInt(keepAdd, wc.bytes, _mm_setzero_si128());
    weight = SelectInt(keepBase, wb.bytes, weight);
    // The sum is at most 510, so the upper 16 bits of each lane are 0 and a 16-bit min gives the
    // right 32-bit result: 200 + 100 is stored as 255. Neither factor nor k affects this weight.
    weight = SelectInt(both, _mm_min_epi16(_mm_add_epi32(wb.bytes, wc.bytes), _mm_set1_epi32(255)), weight);
    StoreJoints(out + j, result);
    StoreWeights(outWeights + j, weight);
  }
}

// The float counterpart of CombineJoints, with the same rules for lone inputs; dropped and absent
// channels become 0.
void CombineChannels(f32* out, u8* outWeights, const f32* base, const u8* baseWeights, const f32* add,
                     const u8* addWeights, f32 factor, u32 count, u32 mode, const u8* channelFlags) {
  const __m128 zero = _mm_setzero_ps();
  const bool subtract = mode == 17;
  const __m128 sign = _mm_set1_ps(subtract ? -1.0f : 1.0f);
  for (u32 j = 0; j < count; j += 4) {
    const LaneWeights wb = LoadWeights(baseWeights ? baseWeights + j : nullptr);
    const LaneWeights wc = LoadWeights(addWeights ? addWeights + j : nullptr);
    const __m128 validB = _mm_cmpgt_ps(wb.value, zero);
    const __m128 validC = _mm_cmpgt_ps(wc.value, zero);
    const __m128 k = mode >= 16 ? _mm_set1_ps(1.0f) : _mm_mul_ps(wc.value, _mm_set1_ps(factor));
    const __m128 vb = _mm_loadu_ps(base + j);
    const __m128 vc = _mm_loadu_ps(add + j);
    __m128 clamp;
    __m128 minMax;
    ChannelFlagMasks(channelFlags, j, count, &clamp, &minMax);
    // Lanes with flag bit 1 take the larger value when adding and the smaller when subtracting,
    // ignoring k. Other lanes add the scaled value: 0.5 plus 0.4 at k = 0.5 gives 0.7.
    const __m128 combined =
        Select(minMax, subtract ? _mm_min_ps(vb, vc) : _mm_max_ps(vb, vc), _mm_add_ps(vb, _mm_mul_ps(_mm_mul_ps(sign, k), vc)));
    const __m128 both = _mm_and_ps(validB, validC);
    const __m128 keepBase = subtract ? zero : _mm_andnot_ps(validC, validB);
    const __m128 keepAdd = mode == 16 ? _mm_andnot_ps(validB, validC) : zero;
    __m128 v = Select(keepAdd, vc, zero);
    v = Select(keepBase, vb, v);
    v = Select(both, combined, v);
    __m128i weight = SelectInt(keepAdd, wc.bytes, _mm_setzero_si128());
    weight = SelectInt(keepBase, wb.bytes, weight);
    weight = SelectInt(both, _mm_min_epi16(_mm_add_epi32(wb.bytes, wc.bytes), _mm_set1_epi32(255)), weight);
    _mm_storeu_ps(out + j, Clamp01(clamp, v));
    StoreWeights(outWeights + j, weight);
  }
}

// Works in place, swapping the two joints of each table entry through the control word. A joint
// should appear in one entry only, as a second would mirror it again. Unlike the input weights of
// the other kernels, jointWeights must not be null.
void MirrorPose(AnimJoint* joints, u8* jointWeights, const MirrorPair* table, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    const u32 first = table[i].first;
    const u32 second = table[i].second;
    const u32 control = table[i].control;
    // Both joints are copied first because each is overwritten from the other. This also lets
    // first equal second: the joint is then mirrored once from its own copy, and its scale and
    // weight stay the same.
    const AnimJoint a = joints[first];
    const AnimJoint b = joints[second];
    // Joint `to` gets its rotation and translation from joint `from` through the control word.
    const auto mirrored = [control](const AnimJoint& from, AnimJoint& to) {
      for (u32 c = 0; c < 4; ++c) {
        // Component 0 uses the top byte, component 3 the lowest. The low half of the byte serves
        // translation (bits 0-1 source component, bit 3 negates), the high half rotation (bits 4-5
        // and bit 7). Byte 0x91 takes rotation component 1 negated and translation component 1 as
        // is; the word 0x00112233 copies both rows unchanged.
        const u32 byte = (control >> (8 * (3 - c))) & 0xFF;
        to.translation[c] = (byte & 0x08 ? -1.0f : 1.0f) * from.translation[byte & 3];
        to.rotation[c] = (byte & 0x80 ? -1.0f : 1.0f) * from.rotation[(byte >> 4) & 3];
      }
    };
    mirrored(a, joints[second]);
    mirrored(b, joints[first]);
    // Scales change places whole, without the control word's reordering or signs.
    std::memcpy(joints[first].scale, b.scale, sizeof(b.scale));
    std::memcpy(joints[second].scale, a.scale, sizeof(a.scale));
    const u8 w = jointWeights[first];
    jointWeights[first] = jointWeights[second];
    jointWeights[second] = w;
  }
}

}  // namespace anim
