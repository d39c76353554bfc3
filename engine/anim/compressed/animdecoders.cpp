// Four channels per step: per lane the run bits, key addresses and bit fields are gathered with
// scalar loads and bit scans, everything after that (population counts, component decoding,
// interpolation) runs on SoA vectors of four channels, and the results are transposed back into
// one 16-byte row store per channel.
#include "engine/anim/compressed/animdecoders.h"

#include <emmintrin.h>

#include <cstring>

#include "engine/anim/compressed/animsimd.h"

namespace anim {

namespace {

using simd::Lerp;
using simd::RcpNewton;
using simd::Select;
using simd::SlerpLanes;
using u128 = unsigned __int128;

// The copy allows any address, and the byte swap makes the first byte in memory the most
// significant on a little-endian machine.
inline u64 LoadBigEndian64(const u8* p) {
  u64 v;
  std::memcpy(&v, p, sizeof(v));
  return __builtin_bswap64(v);
}

// 128 bits of a big-endian bit stream from bit position bit, the first bit most significant
// (reads 17 bytes from the byte holding the first bit).
inline u128 ReadStreamBits(const u8* base, u64 bit) {
  // The first 16 bytes are shifted left by 0 to 7 bits and the seventeenth fills the gap at the
  // end. Shifting lo by 1 and then by 63 - shift avoids an undefined shift by 64 when shift is 0.
  // The stream needs 17 readable bytes from its starting byte, even for a short value.
  const u8* p = base + (bit >> 3);
  const u32 shift = static_cast<u32>(bit & 7);
  u64 hi = LoadBigEndian64(p);
  u64 lo = LoadBigEndian64(p + 8);
  const u64 extra = p[16];
  hi = (hi << shift) | ((lo >> 1) >> (63 - shift));
  lo = (lo << shift) | ((extra << shift) >> 8);
  return (static_cast<u128>(hi) << 64) | lo;
}

// mask[0] becomes the top word, so bit positions here agree with those from ReadStreamBits.
inline u128 MaskBits(const u32* mask) {
  return (static_cast<u128>(mask[0]) << 96) | (static_cast<u128>(mask[1]) << 64) |
         (static_cast<u128>(mask[2]) << 32) | mask[3];
}

// Parallel bit count of every 32-bit lane.
inline __m128i PopCountLanes(__m128i v) {
  // The result is left as four separate byte counts of 0 to 8 per lane. Four such results add up
  // to at most 32 per byte, so SearchGroup can sum all words of a run before one call to SumBytes.
  const __m128i m1 = _mm_set1_epi32(0x55555555);
  const __m128i m2 = _mm_set1_epi32(0x33333333);
  const __m128i m4 = _mm_set1_epi32(0x0F0F0F0F);
  v = _mm_sub_epi32(v, _mm_and_si128(_mm_srli_epi32(v, 1), m1));
  v = _mm_add_epi32(_mm_and_si128(v, m2), _mm_and_si128(_mm_srli_epi32(v, 2), m2));
  return _mm_and_si128(_mm_add_epi32(v, _mm_srli_epi32(v, 4)), m4);
}

// The per-lane sum of the bytes of v (byte counts of up to four PopCountLanes results added).
inline __m128i SumBytes(__m128i v) {
  // The total ends up in the low byte, for example 3, 5, 0 and 2 give 10; the mask drops partial
  // sums above it. The largest total, 128 for a full run, still fits.
  v = _mm_add_epi32(v, _mm_srli_epi32(v, 8));
  v = _mm_add_epi32(v, _mm_srli_epi32(v, 16));
  return _mm_and_si128(v, _mm_set1_epi32(0xFF));
}

// The key search of one group of four channels: interior keys in the set (L), interior keys at
// local frames 1 … a (S) and the interpolation parameter between the previous and the next key.
struct GroupSearch {
  alignas(16) u32 interiorKeys[4];
  alignas(16) u32 keysBefore[4];
  __m128 t;
};

struct RunMasks {
  u32 words;  // 32-bit words the span covers
  u128 span;
  u128 frame;
  __m128i spanWords[4];
  __m128i frameWords[4];
};

// Built once per decode call, because the span and the frame are the same for all its channels.
// Counting words up to the first zero one relies on the span mask being a block of leading ones: a
// span of 40 gives 2 words.
RunMasks MakeRunMasks(const u32* spanMask, const u32* frameMask) {
  RunMasks m;
  m.words = 0;
  while (m.words < 4 && spanMask[m.words]) ++m.words;
  m.span = MaskBits(spanMask);
  m.frame = MaskBits(frameMask);
  for (u32 i = 0; i < 4; ++i) {
    m.spanWords[i] = _mm_set1_epi32(static_cast<int>(spanMask[i]));
    m.frameWords[i] = _mm_set1_epi32(static_cast<int>(frameMask[i]));
  }
  return m;
}

// count must not be 0, or count - 1 wraps. The decoders meet this because their group loops don't
// run for an empty kind.
inline u32 LastChannel(u32 j, u32 count) { return j < count ? j : count - 1; }

// The run of one lane and its key search by bit scans.
struct LaneRun {
  u128 run;
  s32 before;   // a - 1 - pbit
  s32 between;  // nbit - pbit
};

// Bit i of a run stands for a key at local frame i + 1. The frame mask splits the run into keys at
// or before frame a and keys after it, and the nearest one on each side bounds the interpolation.
// a must not exceed n.
inline LaneRun SearchLane(const u8* bitmap, u32 runStart, const RunMasks& m, u32 n, u32 a, u32 j, u32 count) {
  LaneRun r;
  // A padding lane decodes the last channel again, to the same value.
  r.run = ReadStreamBits(bitmap, runStart + static_cast<u64>(LastChannel(j, count)) * n);
  const u128 b = r.run & m.frame;
  const u64 bHi = static_cast<u64>(b >> 64);
  const u64 bLo = static_cast<u64>(b);
  // Positions count from the top of the 128 bits, so the last key before the frame is the lowest
  // set bit, looked for in the low half first. With none, -1 stands for the set's first key at
  // local frame 0.
  const s32 pbit = bLo ? 127 - __builtin_ctzll(bLo) : bHi ? 63 - __builtin_ctzll(bHi) : -1;
  // The bits beyond the span are set on purpose: the first of them, bit n, acts as the set's last
  // key at local frame n + 1 when no interior key follows. For n = 128 no such bit exists, and the
  // fallback of 128 below gives the same position.
  const u128 after = (r.run & m.span & ~m.frame) | ~m.span;
  const u64 aHi = static_cast<u64>(after >> 64);
  const u64 aLo = static_cast<u64>(after);
  const s32 nbit = aHi ? __builtin_clzll(aHi) : aLo ? 64 + __builtin_clzll(aLo) : 128;
  // With a = 5, x = 0.25 and keys at bits 2 and 9, before is 2 and between is 7, so t becomes 2.25
  // / 7, about 0.32. The next key lies at bit a or later and the previous one before bit a, so
  // between is at least 1 and the division in SearchGroup has no zero divisor.
  r.before = static_cast<s32>(a) - 1 - pbit;
  r.between = nbit - pbit;
  return r;
}

inline int RunWord(u128 run, u32 i) { return static_cast<int>(static_cast<u32>(run >> (96 - 32 * i))); }

// Yields what the key address functions need. The two counts select keys within a channel's
// interior data, and t blends them. Results are per lane, so four channels with quite different
// key spacing share one step.
void SearchGroup(const u8* bitmap, u32 runStart, const RunMasks& m, u32 n, u32 a, f32 x, u32 group, u32 count,
                 GroupSearch* out) {
  const LaneRun r0 = SearchLane(bitmap, runStart, m, n, a, group * 4, count);
  const LaneRun r1 = SearchLane(bitmap, runStart, m, n, a, group * 4 + 1, count);
  const LaneRun r2 = SearchLane(bitmap, runStart, m, n, a, group * 4 + 2, count);
  const LaneRun r3 = SearchLane(bitmap, runStart, m, n, a, group * 4 + 3, count);
  // Only the words the span reaches hold set bits.
  __m128i spanCount = _mm_setzero_si128();
  __m128i frameCount = _mm_setzero_si128();
  for (u32 i = 0; i < m.words; ++i) {
    // The same word of all four runs forms one vector, lane 0 lowest, so that the counting works
    // across channels rather than along one run.
    const __m128i w = _mm_set_epi32(RunWord(r3.run, i), RunWord(r2.run, i), RunWord(r1.run, i), RunWord(r0.run, i));
    spanCount = _mm_add_epi32(spanCount, PopCountLanes(_mm_and_si128(w, m.spanWords[i])));
    frameCount = _mm_add_epi32(frameCount, PopCountLanes(_mm_and_si128(w, m.frameWords[i])));
  }
  _mm_store_si128(reinterpret_cast<__m128i*>(out->interiorKeys), SumBytes(spanCount));
  _mm_store_si128(reinterpret_cast<__m128i*>(out->keysBefore), SumBytes(frameCount));
  const __m128 num = _mm_add_ps(_mm_cvtepi32_ps(_mm_set_epi32(r3.before, r2.before, r1.before, r0.before)),
                                _mm_set1_ps(x));
  out->t = _mm_div_ps(num, _mm_cvtepi32_ps(_mm_set_epi32(r3.between, r2.between, r1.between, r0.between)));
}

// The stored components c0, c1, c2 and the rebuilt one placed by the dropped index (0 = x … 3 = w).
void PlaceQuaternion(__m128 c0, __m128 c1, __m128 c2, __m128 rebuilt, __m128i dropped, __m128 q[4]) {
  // The stored components keep their order and close up around the gap. A dropped index of 1 gives
  // c0, rebuilt, c1, c2. The choice is made per lane because channels in one group may drop
  // different components.
  const __m128 is0 = _mm_castsi128_ps(_mm_cmpeq_epi32(dropped, _mm_setzero_si128()));
  const __m128 is1 = _mm_castsi128_ps(_mm_cmpeq_epi32(dropped, _mm_set1_epi32(1)));
  const __m128 is2 = _mm_castsi128_ps(_mm_cmpeq_epi32(dropped, _mm_set1_epi32(2)));
  const __m128 is3 = _mm_castsi128_ps(_mm_cmpeq_epi32(dropped, _mm_set1_epi32(3)));
  q[0] = Select(is0, rebuilt, c0);
  q[1] = Select(is0, c0, Select(is1, rebuilt, c1));
  q[2] = Select(_mm_or_ps(is0, is1), c1, Select(is2, rebuilt, c2));
  q[3] = Select(is3, rebuilt, c2);
}

// For a unit quaternion this is the square of the missing component; the callers take the root.
inline __m128 SquareSumRest(__m128 c0, __m128 c1, __m128 c2) {
  __m128 r = _mm_sub_ps(_mm_set1_ps(1.0f), _mm_mul_ps(c0, c0));
  r = _mm_sub_ps(r, _mm_mul_ps(c1, c1));
  return _mm_sub_ps(r, _mm_mul_ps(c2, c2));
}

// Four 48-bit rotation keys (in the low 48 bits); the constant decoder takes the first component
// from bits 47-32, the animated one from bits 46-32.
void PlainRotationLanes(const u64 keys[4], u32 firstMask, __m128 q[4]) {
  const auto field = [&](u32 shift, u32 mask) {
    return _mm_set_epi32(static_cast<int>((keys[3] >> shift) & mask), static_cast<int>((keys[2] >> shift) & mask),
                         static_cast<int>((keys[1] >> shift) & mask), static_cast<int>((keys[0] >> shift) & mask));
  };
  // From the top, a key holds the first component, two fields of 15 bits and, in its lowest two
  // bits, the dropped index. Each field is scaled and shifted so that raw 0 is the negative end of
  // the range.
  const __m128i f[3] = {field(32, firstMask), field(17, 0x7FFF), field(2, 0x7FFF)};
  __m128 c[3];
  for (u32 i = 0; i < 3; ++i) {
    c[i] = _mm_sub_ps(_mm_mul_ps(_mm_cvtepi32_ps(f[i]), _mm_set1_ps(kRotationKeyStep)),
                      _mm_set1_ps(kRotationKeyHalfRange));
  }
  const __m128 rebuilt = _mm_sqrt_ps(SquareSumRest(c[0], c[1], c[2]));
  PlaceQuaternion(c[0], c[1], c[2], rebuilt, field(0, 3), q);
}

// Bit-packed values of four lanes: value of lane l at bit[l] of base[l] with format[l]; components
// 0 … componentCount - 1 decoded into c.
void PackedLanes(const u8* const base[4], const u64 bit[4], const PackedFormat format[4], u32 componentCount,
                 __m128 c[3]) {
  // Lanes may have different formats, so each component is prepared both as a fixed-point fraction
  // and as f32 bits. The choice between them is made with a mask after the scalar loop.
  alignas(16) s32 numerator[3][4];
  alignas(16) s32 denominator[3][4];
  alignas(16) u32 floatBits[3][4];
  alignas(16) u32 isFloat[3][4];
  for (u32 lane = 0; lane < 4; ++lane) {
    // One read covers the whole value, since three components of at most 32 bits take 96 of the
    // 128 bits.
    const u128 v = ReadStreamBits(base[lane], bit[lane]);
    const PackedFormat fmt = format[lane];
    u32 position = 0;
    for (u32 i = 0; i < componentCount; ++i) {
      const u32 s = fmt.Sign(i);
      const u32 e = fmt.ExponentBits(i);
      const u32 m = fmt.MantissaBits(i);
      // A component is at most 32 bits wide; wider words of damaged data read garbage, never past the value.
      const u32 width = s + e + m < 32 ? s + e + m : 32;
      // The left shift discards earlier components and the right shift drops later ones. A
      // component of width 0 is handled apart because shifting by the full 128 bits is undefined.
      const u32 field = width ? static_cast<u32>((v << position) >> (128 - width)) : 0;
      position += width;
      const u32 sign = s ? static_cast<u32>((u64{field} >> (e + m)) & 1) : 0;
      const u32 mantissa = field & static_cast<u32>((u64{1} << m) - 1);
      const u32 exponent = (field >> m) & ((1u << e) - 1);
      // Fixed-point values are two's complement over 2^m - 1. With a sign bit and 7 mantissa bits,
      // a raw mantissa of 100 and the sign set give 100 - 128 = -28, and -28 / 127 is about -0.22.
      numerator[i][lane] = static_cast<s32>(mantissa - (sign << m));
      denominator[i][lane] = static_cast<s32>((u64{1} << m) - 1);
      // Moves the exponent from the small format's bias to that of f32. With 5 exponent bits the
      // addend is 128 - 16 = 112, so a stored 15 becomes 127, the exponent of 1.0. With 8 bits it
      // is 0.
      const u32 bias = e ? 128u - (1u << (e - 1)) : 0;
      // Aligns the mantissa with the top of the 23-bit field. The mask on the shift matters for
      // fixed-point lanes with more than 23 mantissa bits, whose result here is not selected but
      // whose shift must stay in range.
      floatBits[i][lane] = (sign << 31) | (((exponent + bias) & 0xFF) << 23) | (mantissa << ((23 - m) & 31));
      isFloat[i][lane] = e ? 0xFFFFFFFFu : 0;
    }
  }
  for (u32 i = 0; i < componentCount; ++i) {
    const __m128 den = _mm_cvtepi32_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(denominator[i])));
    __m128 fixed = _mm_mul_ps(_mm_cvtepi32_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(numerator[i]))),
                              RcpNewton(den));
    // A component without mantissa bits has denominator 0; clearing it gives 0 instead of the
    // product with an infinite or undefined reciprocal.
    fixed = _mm_andnot_ps(_mm_cmpeq_ps(den, _mm_setzero_ps()), fixed);
    const __m128 small = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(floatBits[i])));
    c[i] = Select(_mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(isFloat[i]))), small, fixed);
  }
}

// A bit-packed rotation: the rebuilt component is sqrt of 1 - the square sum clamped to [0, 1].
void PackedRotationLanes(const u8* const base[4], const u64 bit[4], const PackedFormat format[4], __m128 q[4]) {
  __m128 c[3];
  PackedLanes(base, bit, format, 3, c);
  const __m128 rest = _mm_min_ps(_mm_max_ps(SquareSumRest(c[0], c[1], c[2]), _mm_setzero_ps()), _mm_set1_ps(1.0f));
  alignas(16) s32 dropped[4];
  // Here the dropped index comes from the channel's format word, so all keys of a channel drop the
  // same component. Plain keys carry the index themselves.
  for (u32 lane = 0; lane < 4; ++lane) dropped[lane] = static_cast<s32>(format[lane].DroppedComponent());
  PlaceQuaternion(c[0], c[1], c[2], _mm_sqrt_ps(rest), _mm_load_si128(reinterpret_cast<const __m128i*>(dropped)),
                  q);
}

// Transposes four SoA component vectors and stores row l at row + ids[l] * kJointRowStride.
void StoreRows(__m128 c0, __m128 c1, __m128 c2, __m128 c3, const u16* ids, f32* row) {
  // Each store replaces all four floats of a row and needs it 16-byte aligned. Lanes are stored in
  // ascending order, so the later one wins if ids repeat. Ids of padding lanes are used too and
  // must name writable rows.
  _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
  _mm_store_ps(row + static_cast<size_t>(ids[0]) * kJointRowStride, c0);
  _mm_store_ps(row + static_cast<size_t>(ids[1]) * kJointRowStride, c1);
  _mm_store_ps(row + static_cast<size_t>(ids[2]) * kJointRowStride, c2);
  _mm_store_ps(row + static_cast<size_t>(ids[3]) * kJointRowStride, c3);
}

// Writes four values even in a partly filled group, so the id table must be filled up to a
// multiple of four.
void StoreFloats(__m128 v, const u16* ids, f32* out) {
  alignas(16) f32 lanes[4];
  _mm_store_ps(lanes, v);
  for (u32 lane = 0; lane < 4; ++lane) out[ids[lane]] = lanes[lane];
}

inline u32 GroupCount(u32 count) { return (count + 3) / 4; }

// Interior-key start of each lane: the running total before the group plus the counts of the
// earlier lanes, each count weighted by weight[lane] (1 for plain keys, the value's bits for
// bit-packed ones); a padding lane starts where the last channel does. Returns the total after the group.
inline u64 InteriorStarts(const GroupSearch& g, const u32 weight[4], u32 group, u32 count, u64 carry, u64 start[4]) {
  // With counts 3, 0, 2, 1, weight 1 and a carry of 10, the starts are 10, 13, 13, 15 and the
  // result is 16. Lane 0 counts as real in any case, which keeps start[lane - 1] within the array.
  // Groups must be processed in order, since each depends on the previous total.
  for (u32 lane = 0; lane < 4; ++lane) {
    const bool real = group * 4 + lane < count || lane == 0;
    start[lane] = real ? carry : start[lane - 1];
    carry += real ? static_cast<u64>(g.interiorKeys[lane]) * weight[lane] : 0;
  }
  return carry;
}

// Addresses of the previous and the next key of each lane in a plain encoding of keyBytes a key.
void PlainKeyAddresses(const GroupSearch& g, u32 group, u32 count, u32 keyBytes, const u8* first,
                       const u8* interior, const u8* last, u64* carry, const u8* prev[4], const u8* next[4]) {
  static const u32 kOnes[4] = {1, 1, 1, 1};
  u64 start[4];
  *carry = InteriorStarts(g, kOnes, group, count, *carry, start);
  for (u32 lane = 0; lane < 4; ++lane) {
    const u64 j = LastChannel(group * 4 + lane, count);
    const u32 s = g.keysBefore[lane];
    const u32 l = g.interiorKeys[lane];
    // With no interior key at or before the frame, the previous key is the channel's entry in the
    // first section; with none after it, the next is its entry in the last section. For 3 interior
    // keys of which 1 is past, the pair is the channel's interior keys 0 and 1.
    prev[lane] = s == 0 ? first + j * keyBytes : interior + (start[lane] + s - 1) * keyBytes;
    next[lane] = s == l ? last + j * keyBytes : interior + (start[lane] + s) * keyBytes;
  }
}

__m128 LoadFloatLanes(const u8* const p[4]) {
  alignas(16) f32 v[4];
  for (u32 lane = 0; lane < 4; ++lane) std::memcpy(&v[lane], p[lane], sizeof(f32));
  return _mm_load_ps(v);
}

void LoadVectorLanes(const u8* const p[4], __m128 c[3]) {
  // Loads 16 bytes for a 12-byte key and drops the fourth column after the transpose, so 4 bytes
  // beyond the final key must be readable.
  __m128 r0 = _mm_loadu_ps(reinterpret_cast<const f32*>(p[0]));
  __m128 r1 = _mm_loadu_ps(reinterpret_cast<const f32*>(p[1]));
  __m128 r2 = _mm_loadu_ps(reinterpret_cast<const f32*>(p[2]));
  __m128 r3 = _mm_loadu_ps(reinterpret_cast<const f32*>(p[3]));
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  c[0] = r0;
  c[1] = r1;
  c[2] = r2;
}

// Bit addresses of the previous and the next key of each lane for bit-packed keys.
struct PackedKeyCursor {
  // Both positions run on through all groups of a kind, as keys of differing widths leave no way
  // to compute a channel's start from its index.
  u64 firstBit = 0;     // start of the next channel's first and last key
  u64 interiorBit = 0;  // start of the next channel's interior keys
};

void PackedKeyAddresses(const GroupSearch& g, u32 group, u32 count, const PackedFormat* formats, bool threeComponents,
                        const u8* first, const u8* interior, const u8* last, PackedKeyCursor* cursor,
                        PackedFormat format[4], const u8* prevBase[4], u64 prevBit[4], const u8* nextBase[4],
                        u64 nextBit[4]) {
  u32 bits[4];
  u64 firstBit[4];
  for (u32 lane = 0; lane < 4; ++lane) {
    const u32 j = group * 4 + lane;
    format[lane] = formats[LastChannel(j, count)];
    bits[lane] = format[lane].ValueBits(threeComponents);
    // Padding lanes follow the last channel, whose first key precedes them.
    firstBit[lane] = j < count || lane == 0 ? cursor->firstBit : firstBit[lane - 1];
    // Padding lanes add nothing, so after the last group the cursor stands just behind the final
    // real channel.
    cursor->firstBit += j < count ? bits[lane] : 0;
  }
  u64 start[4];
  cursor->interiorBit = InteriorStarts(g, bits, group, count, cursor->interiorBit, start);
  for (u32 lane = 0; lane < 4; ++lane) {
    const u32 s = g.keysBefore[lane];
    const u32 l = g.interiorKeys[lane];
    prevBase[lane] = s == 0 ? first : interior;
    // The first and last sections share one layout, so firstBit serves in both. Testing s for 0
    // first also keeps s - 1 from wrapping.
    prevBit[lane] = s == 0 ? firstBit[lane] : start[lane] + static_cast<u64>(s - 1) * bits[lane];
    nextBase[lane] = s == l ? last : interior;
    nextBit[lane] = s == l ? firstBit[lane] : start[lane] + static_cast<u64>(s) * bits[lane];
  }
}

}  // namespace

void DecodeConstantRotations(u32 count, const u8* data, const u16* ids, AnimJoint* joints) {
  // Works in eights, as two halves of four. Nine channels make two groups and read 16 ids, with
  // lanes 9 to 15 repeating channel 8.
  const u32 groups = (count + 7) / 8;
  for (u32 half = 0; half < groups * 2; ++half) {
    u64 keys[4];
    for (u32 lane = 0; lane < 4; ++lane) {
      // Eight bytes are loaded and the low two shifted out, leaving the 6-byte key in the low 48
      // bits. Two bytes past the final key must therefore be readable.
      keys[lane] = LoadBigEndian64(data + static_cast<size_t>(LastChannel(half * 4 + lane, count)) * 6) >> 16;
    }
    __m128 q[4];
    PlainRotationLanes(keys, 0xFFFF, q);
    StoreRows(q[0], q[1], q[2], q[3], ids + half * 4, joints->rotation);
  }
}

void DecodeConstantVectors(u32 count, const u8* data, const u16* ids, f32* row) {
  // The fourth loaded float belongs to the next key, so it is masked off and replaced by 1.0.
  const __m128 xyz = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
  const __m128 oneW = _mm_set_ps(1.0f, 0.0f, 0.0f, 0.0f);
  for (u32 i = 0; i < GroupCount(count) * 4; ++i) {
    const __m128 v = _mm_loadu_ps(reinterpret_cast<const f32*>(data + static_cast<size_t>(LastChannel(i, count)) * 12));
    _mm_store_ps(row + static_cast<size_t>(ids[i]) * kJointRowStride, _mm_or_ps(_mm_and_ps(v, xyz), oneW));
  }
}

// Unlike the grouped decoders, this one stores exactly count values and reads no padding ids.
void DecodeConstantFloats(u32 count, const u8* data, const u16* ids, f32* out) {
  for (u32 i = 0; i < count; ++i) std::memcpy(&out[ids[i]], data + static_cast<size_t>(i) * 4, sizeof(f32));
}

void DecodePackedConstantChannels(u32 count, const u8* data, const u16* ids, const PackedFormat* format, f32* row,
                                  u32 rotation) {
  // All constant channels share one format, so a channel's position is simply its index times the
  // width: at 35 bits, channel 3 starts at bit 105, which is bit 1 of byte 13.
  const u64 bits = format->ValueBits(true);
  const u8* base[4] = {data, data, data, data};
  const PackedFormat formats[4] = {*format, *format, *format, *format};
  for (u32 group = 0; group < GroupCount(count); ++group) {
    u64 bit[4];
    for (u32 lane = 0; lane < 4; ++lane) bit[lane] = LastChannel(group * 4 + lane, count) * bits;
    if (rotation) {
      __m128 q[4];
      PackedRotationLanes(base, bit, formats, q);
      StoreRows(q[0], q[1], q[2], q[3], ids + group * 4, row);
    } else {
      __m128 c[3];
      PackedLanes(base, bit, formats, 3, c);
      StoreRows(c[0], c[1], c[2], _mm_set1_ps(1.0f), ids + group * 4, row);
    }
  }
}

void DecodePackedConstantFloats(u32 count, const u8* data, const u16* ids, const PackedFormat* format, f32* out) {
  // Same scheme with a single component per value; the other two vectors of c stay unset and must
  // not be used.
  const u64 bits = format->ValueBits(false);
  const u8* base[4] = {data, data, data, data};
  const PackedFormat formats[4] = {*format, *format, *format, *format};
  for (u32 group = 0; group < GroupCount(count); ++group) {
    u64 bit[4];
    for (u32 lane = 0; lane < 4; ++lane) bit[lane] = LastChannel(group * 4 + lane, count) * bits;
    __m128 c[3];
    PackedLanes(base, bit, formats, 1, c);
    StoreFloats(c[0], ids + group * 4, out);
  }
}

void DecodeAnimatedRotations(u32 count, const u16* ids, const u8* first, const u8* interior, const u8* last,
                             const u8* bitmap, const u32* spanMask, const u32* frameMask, u32 n, u32 a, f32 x,
                             AnimJoint* joints) {
  const RunMasks masks = MakeRunMasks(spanMask, frameMask);
  // Counts the interior keys of all earlier groups and has to persist across iterations, because
  // the interior section stores the channels' keys back to back.
  u64 carry = 0;
  for (u32 group = 0; group < GroupCount(count); ++group) {
    GroupSearch g;
    SearchGroup(bitmap, 0, masks, n, a, x, group, count, &g);
    const u8* prev[4];
    const u8* next[4];
    PlainKeyAddresses(g, group, count, 6, first, interior, last, &carry, prev, next);
    u64 prevKeys[4];
    u64 nextKeys[4];
    for (u32 lane = 0; lane < 4; ++lane) {
      prevKeys[lane] = LoadBigEndian64(prev[lane]) >> 16;
      nextKeys[lane] = LoadBigEndian64(next[lane]) >> 16;
    }
    __m128 p[4];
    __m128 q[4];
    __m128 r[4];
    // The mask leaves out the top bit of the key, since animated keys have a 15-bit first
    // component where constant ones have 16.
    PlainRotationLanes(prevKeys, 0x7FFF, p);
    PlainRotationLanes(nextKeys, 0x7FFF, q);
    SlerpLanes(p, q, g.t, r);
    StoreRows(r[0], r[1], r[2], r[3], ids + group * 4, joints->rotation);
  }
}

void DecodeAnimatedVectors(u32 count, const u16* ids, const u8* first, const u8* interior, const u8* last,
                           const u8* bitmap, u32 runStart, const u32* spanMask, const u32* frameMask, u32 n, u32 a,
                           f32 x, f32* row) {
  const RunMasks masks = MakeRunMasks(spanMask, frameMask);
  u64 carry = 0;
  for (u32 group = 0; group < GroupCount(count); ++group) {
    GroupSearch g;
    SearchGroup(bitmap, runStart, masks, n, a, x, group, count, &g);
    const u8* prev[4];
    const u8* next[4];
    // Plain vector keys are three f32, 12 bytes each; the row's fourth float is not stored and is
    // set to 1.0 below.
    PlainKeyAddresses(g, group, count, 12, first, interior, last, &carry, prev, next);
    __m128 p[3];
    __m128 q[3];
    LoadVectorLanes(prev, p);
    LoadVectorLanes(next, q);
    StoreRows(Lerp(p[0], q[0], g.t), Lerp(p[1], q[1], g.t), Lerp(p[2], q[2], g.t), _mm_set1_ps(1.0f),
              ids + group * 4, row);
  }
}

void DecodeAnimatedFloats(u32 count, const u16* ids, const u8* first, const u8* interior, const u8* last,
                          const u8* bitmap, u32 runStart, const u32* spanMask, const u32* frameMask, u32 n, u32 a,
                          f32 x, f32* out) {
  const RunMasks masks = MakeRunMasks(spanMask, frameMask);
  u64 carry = 0;
  for (u32 group = 0; group < GroupCount(count); ++group) {
    GroupSearch g;
    SearchGroup(bitmap, runStart, masks, n, a, x, group, count, &g);
    const u8* prev[4];
    const u8* next[4];
    PlainKeyAddresses(g, group, count, 4, first, interior, last, &carry, prev, next);
    // The keys are loaded through a copy, so they may sit at any address.
    const __m128 p = LoadFloatLanes(prev);
    const __m128 q = LoadFloatLanes(next);
    // P - P t + Q t
    StoreFloats(_mm_add_ps(_mm_sub_ps(p, _mm_mul_ps(p, g.t)), _mm_mul_ps(q, g.t)), ids + group * 4, out);
  }
}

void DecodePackedAnimatedChannels(u32 count, const u16* ids, const PackedFormat* formats, const u8* first,
                                  const u8* interior, const u8* last, const u8* bitmap, u32 runStart,
                                  const u32* spanMask, const u32* frameMask, u32 n, u32 a, f32 x, f32* row,
                                  u32 rotation) {
  const RunMasks masks = MakeRunMasks(spanMask, frameMask);
  // One cursor serves the whole call, and PackedKeyAddresses moves it forward, so each group must
  // be visited once and in order, including groups whose output is not wanted.
  PackedKeyCursor cursor;
  for (u32 group = 0; group < GroupCount(count); ++group) {
    GroupSearch g;
    SearchGroup(bitmap, runStart, masks, n, a, x, group, count, &g);
    PackedFormat format[4];
    const u8* prevBase[4];
    const u8* nextBase[4];
    u64 prevBit[4];
    u64 nextBit[4];
    PackedKeyAddresses(g, group, count, formats, true, first, interior, last, &cursor, format, prevBase, prevBit,
                       nextBase, nextBit);
    if (rotation) {
      __m128 p[4];
      __m128 q[4];
      __m128 r[4];
      // Both keys of a lane use the same format word, so they drop the same component and are
      // rebuilt alike before the slerp.
      PackedRotationLanes(prevBase, prevBit, format, p);
      PackedRotationLanes(nextBase, nextBit, format, q);
      SlerpLanes(p, q, g.t, r);
      StoreRows(r[0], r[1], r[2], r[3], ids + group * 4, row);
    } else {
      __m128 p[3];
      __m128 q[3];
      PackedLanes(prevBase, prevBit, format, 3, p);
      PackedLanes(nextBase, nextBit, format, 3, q);
      StoreRows(Lerp(p[0], q[0], g.t), Lerp(p[1], q[1], g.t), Lerp(p[2], q[2], g.t), _mm_set1_ps(1.0f),
                ids + group * 4, row);
    }
  }
}

void DecodePackedAnimatedFloats(u32 count, const u16* ids, const PackedFormat* formats, const u8* first,
                                const u8* interior, const u8* last, const u8* bitmap, u32 runStart,
                                const u32* spanMask, const u32* frameMask, u32 n, u32 a, f32 x, f32* out) {
  const RunMasks masks = MakeRunMasks(spanMask, frameMask);
  PackedKeyCursor cursor;
  for (u32 group = 0; group < GroupCount(count); ++group) {
    GroupSearch g;
    SearchGroup(bitmap, runStart, masks, n, a, x, group, count, &g);
    PackedFormat format[4];
    const u8* prevBase[4];
    const u8* nextBase[4];
    u64 prevBit[4];
    u64 nextBit[4];
    // Passing false makes the key width that of one component, in step with the component count of
    // 1 given to PackedLanes; if the two differed, the keys would be read from the wrong bits.
    PackedKeyAddresses(g, group, count, formats, false, first, interior, last, &cursor, format, prevBase, prevBit,
                       nextBase, nextBit);
    __m128 p[3];
    __m128 q[3];
    PackedLanes(prevBase, prevBit, format, 1, p);
    PackedLanes(nextBase, nextBit, format, 1, q);
    // P (1 - t) + Q t
    StoreFloats(_mm_add_ps(_mm_mul_ps(p[0], _mm_sub_ps(_mm_set1_ps(1.0f), g.t)), _mm_mul_ps(q[0], g.t)),
                ids + group * 4, out);
  }
}

}  // namespace anim
