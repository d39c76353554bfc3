/*
 * Reads source bitmaps along a span, recolours the pixels and lays or stores them into a target
 * row. Each fetcher pairs one of two span loops, nearest or bilinear, with a small converter for
 * one source format, and the loops hand back the position after the last pixel so that a caller
 * can go on from there. Wide pixels keep each channel in a 16-bit lane, which leaves room for a
 * product with a weight of up to 256 before the result is shifted down and masked. Where SSE2 is
 * present the compositing, storing and widening loops take pixels in groups and leave the
 * remainder to the scalar loop after them.
 */
#include "wisp/render/spanpixels.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "wisp/core/geometry.h"

namespace Wisp {
namespace {

// Selects the low byte of each 16-bit lane, dropping the fraction bits of the upper channel that a
// shift by 8 leaves in bits 8 to 15.
constexpr u32 kPairMask = 0x00FF00FF;

// Repeating the top bits in the low ones makes the range reach both ends: 0 stays 0, 31 becomes
// 248 | 7 = 255.
u32 Widen5(u32 x) { return (x << 3) | (x >> 2); }
// The same for six bits: 63 becomes 252 | 3 = 255.
u32 Widen6(u32 x) { return (x << 2) | (x >> 4); }

// Copied with memcpy because a pixel address inside a row need not be aligned for the wider type;
// the bytes are taken in host order.
u16 Load16(const u8* p) {
  u16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
u32 Load32(const u8* p) {
  u32 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Positions advance with 32-bit wrap-around, as the 16.16 registers do.
s32 Advance(s32 v, s32 step) { return static_cast<s32>(static_cast<u32>(v) + static_cast<u32>(step)); }

// An integer coordinate moved into 0 .. limit - 1.
s32 Fit(s32 v, s32 limit, bool repeat) {
  // The limit must be at least 1, which the fetchers ensure through Readable. Clamped to a limit
  // of 10, -3 becomes 0 and 12 becomes 9.
  if (v >= 0 && v < limit) return v;
  if (repeat) return WrapCoordinate(v, limit);
  return v < 0 ? 0 : limit - 1;
}

// An edge neighbour's coordinate held to 0 .. limit - 1 whatever offset the sampler holds.
s32 Clamp64(s64 v, s32 limit) { return v < 0 ? 0 : v >= limit ? limit - 1 : static_cast<s32>(v); }

// A zero side has to be refused here, since Fit would answer limit - 1 = -1 for it and the read
// would fall before the row.
bool Readable(const BitmapSampler& s) { return s.pixels && s.width && s.height; }

// Without a palette the result is transparent black. With 16 entries, index 20 reads entry 0 and
// not memory past the table.
PackedPixel PaletteEntry(const BitmapSampler& s, u32 index) {
  if (!s.palette || !s.paletteCount) return 0;
  const u32 usable = s.paletteCount < 256 ? s.paletteCount : 256;
  return s.palette[index < usable ? index : 0];
}

// The format has no alpha, so the pixel is made opaque: 0xF800 has red 31 and gives 0xFFFF0000.
PackedPixel Rgb565ToPacked(u32 p) {
  return 0xFF000000u | (Widen5(p >> 11) << 16) | (Widen6((p >> 5) & 63) << 8) | Widen5(p & 31);
}

// Zero bytes are transparent black in both the packed and the wide layout, so one memset serves
// both.
template <class Out>
void Clear(Out* out, u32 count) {
  std::memset(out, 0, sizeof(Out) * count);
}

// Nearest sampling along the span; read(row, column) converts one source pixel.
template <class Out, class Read>
void FetchNearest(const BitmapSampler& s, SamplePosition& pos, u32 count, Out* out, Read read) {
  s32 x = pos.x, y = pos.y;
  if (!Readable(s)) {
    Clear(out, count);
    // The position still moves by the whole span, so a caller that continues from it stays in
    // step. The 64-bit sum cut to 32 bits matches repeated wrapping additions.
    pos.x = static_cast<s32>(x + s64(count) * s.stepX);
    pos.y = static_cast<s32>(y + s64(count) * s.stepY);
    return;
  }
  const s32 w = s.width, h = s.height;
  // With no vertical step the source row is found once for the whole span.
  if (!s.stepY) {
    const u8* row = s.pixels + s64(Fit(y >> 16, h, s.repeat)) * s.stride;
    const s32 ix = x >> 16;
    const s64 end = s64(x) + s64(count) * s.stepX;
    // If the end lies exactly count columns after the start, each sample between them is the next
    // column, because the fraction changes evenly from one end to the other. From 0.5 with step
    // 1.0, four pixels end at 4.5 and read columns 0 to 3. The remaining tests keep the run inside
    // the row, so Fit can be left out.
    if ((end >> 16) == s64(ix) + count && ix >= 0 && s64(ix) + count <= w) {
      for (u32 i = 0; i < count; ++i) out[i] = read(row, ix + s32(i));
      pos.x = static_cast<s32>(end);
      return;
    }
    for (u32 i = 0; i < count; ++i) {
      out[i] = read(row, Fit(x >> 16, w, s.repeat));
      x = Advance(x, s.stepX);
    }
    pos.x = x;
    return;
  }
  // Here the source row can change from pixel to pixel, so both coordinates are fitted anew for
  // each one.
  for (u32 i = 0; i < count; ++i) {
    const u8* row = s.pixels + s64(Fit(y >> 16, h, s.repeat)) * s.stride;
    out[i] = read(row, Fit(x >> 16, w, s.repeat));
    x = Advance(x, s.stepX);
    y = Advance(y, s.stepY);
  }
  pos = {x, y};
}

// The four neighbours of a bilinear sample and their weights (summing to 256).
struct Quad {
  // m is the sampled pixel, o its neighbour in the same row, r the one in the neighbouring row and
  // t the diagonal one.
  const u8* m;
  const u8* o;
  const u8* r;
  const u8* t;
  u32 wm, wo, wr, wt;
};

// Bilinear sampling along the span; blend(quad) produces one output pixel.
template <class Out, class Blend>
void FetchBilinear(const BitmapSampler& s, SamplePosition& pos, u32 count, u32 bytesPerPixel, Out* out, Blend blend) {
  s32 x = pos.x, y = pos.y;
  if (!Readable(s)) {
    Clear(out, count);
    pos.x = static_cast<s32>(x + s64(count) * s.stepX);
    pos.y = static_cast<s32>(y + s64(count) * s.stepY);
    return;
  }
  const s32 w = s.width, h = s.height;
  // The edge offset is stored in bytes but used here in rows: height 8 and stride 32 give -224 /
  // 32 = -7. A zero stride would divide by zero, hence the test.
  const s32 bottomRows = s.stride ? s.bottomEdge / s.stride : 0;
  for (u32 i = 0; i < count; ++i) {
    // Outside a clamped bitmap the sample is the edge pixel's own blend: before the first
    // column or row the neighbour is the edge pixel itself, as it is after the last.
    const s32 cx = Fit(x >> 16, w, s.repeat), cy = Fit(y >> 16, h, s.repeat);
    // At the last column a repeating bitmap of width 8 takes 7 + (1 - 8) = 0 as neighbour, and a
    // clamped one adds 0 and stays on column 7.
    const s32 nx = (!s.repeat && x < 0) ? cx : cx == w - 1 ? Clamp64(s64(cx) + s.rightEdge, w) : cx + 1;
    const s32 ny = (!s.repeat && y < 0) ? cy : cy == h - 1 ? Clamp64(s64(cy) + bottomRows, h) : cy + 1;
    // The top eight bits of the 16-bit fraction; the unsigned cast keeps the shift well defined
    // for negative positions.
    const u32 fx = (static_cast<u32>(x) >> 8) & 0xFF, fy = (static_cast<u32>(y) >> 8) & 0xFF;
    const u8* row = s.pixels + s64(cy) * s.stride;
    const u8* below = s.pixels + s64(ny) * s.stride;
    Quad q;
    q.m = row + cx * bytesPerPixel;
    q.o = row + nx * bytesPerPixel;
    q.r = below + cx * bytesPerPixel;
    q.t = below + nx * bytesPerPixel;
    q.wm = ((256 - fx) * (256 - fy)) >> 8;
    q.wr = ((256 - fx) * fy) >> 8;
    q.wo = ((256 - fy) * fx) >> 8;
    // The three products are rounded down and the last weight takes the rest, so the sum is
    // exactly 256 and a flat area keeps its colour. For fx = fy = 1 the weights are 254, 0, 0 and
    // 2.
    q.wt = 256 - q.wm - q.wr - q.wo;
    out[i] = blend(q);
    x = Advance(x, s.stepX);
    y = Advance(y, s.stepY);
  }
  pos = {x, y};
}

// The two lane-pair sums of a bilinear ARGB sample: low carries R and B, high A and G times 256.
void BlendArgb(const Quad& q, u32& high, u32& low) {
  const u32 m = Load32(q.m), o = Load32(q.o), r = Load32(q.r), t = Load32(q.t);
  // Weights summing to 256 keep a lane at 255 * 256 = 65280 at most, so no carry reaches the lane
  // above. The result is left unshifted because A and G then already stand at their packed places.
  high = ((t >> 8) & kPairMask) * q.wt + ((m >> 8) & kPairMask) * q.wm + ((o >> 8) & kPairMask) * q.wo +
         ((r >> 8) & kPairMask) * q.wr;
  // Shifted down so that R and B return to their packed places; the caller still has to mask off
  // the fraction bits.
  low = ((t & kPairMask) * q.wt + (m & kPairMask) * q.wm + (o & kPairMask) * q.wo + (r & kPairMask) * q.wr) >> 8;
}

// Channels are blended at their source depth and widened afterwards. Red 0 and 31 in equal parts
// give 31 * 128 >> 8 = 15, which widens to 123.
WidePixel BlendRgb565(const Quad& q) {
  const u32 m = Load16(q.m), o = Load16(q.o), r = Load16(q.r), t = Load16(q.t);
  auto channel = [&](u32 shift, u32 mask) {
    return (((m >> shift) & mask) * q.wm + ((o >> shift) & mask) * q.wo + ((r >> shift) & mask) * q.wr +
            ((t >> shift) & mask) * q.wt) >>
           8;
  };
  const u32 red = Widen5(channel(11, 31)), green = Widen6(channel(5, 63)), blue = Widen5(channel(0, 31));
  return {(green << 16) | blue, (255u << 16) | red};
}

// Red is the top six bits of the first byte, green its low two bits with the high four of the
// second, blue the low four of the second with the low two of the third. The upper six bits of the
// third byte are ignored.
WidePixel Rgb666ToWide(const u8* p) {
  const u32 r6 = p[0] >> 2;
  const u32 g6 = ((p[0] & 3u) << 4) | (p[1] >> 4);
  const u32 b6 = ((p[1] & 0x0Fu) << 2) | (p[2] & 3u);
  return {(Widen6(g6) << 16) | Widen6(b6), (255u << 16) | Widen6(r6)};
}

// Multiplies both lanes of a pair by f / 256.
u32 ScalePair(u32 pair, u32 f) { return ((pair * f) >> 8) & kPairMask; }

struct ReciprocalTable {
  u16 entries[256];
  constexpr ReciprocalTable() : entries() {
    // Entry 0 keeps its initial zero, which avoids the division. The largest entry, 65280 for
    // alpha 1, still fits in 16 bits.
    for (u32 a = 1; a < 256; ++a) entries[a] = static_cast<u16>(65280 / a);
  }
};
constexpr ReciprocalTable kReciprocal;

// The clipped run [from, to) of a line, or false when it is empty.
bool ClipRun(const TargetLine& line, s32& from, s32& to) {
  // Both ends are changed in place, so a caller that indexes a buffer by the unclipped start must
  // save it first.
  if (!line.row) return false;
  if (from < 0) from = 0;
  if (to > line.width) to = line.width;
  return to > from;
}

}  // namespace

u16 ReciprocalAlpha(u32 a) { return a < 256 ? kReciprocal.entries[a] : 0; }

void FetchPalette(const BitmapSampler& s, SamplePosition& pos, u32 count, PackedPixel* out) {
  // The packed output is forced opaque whatever alpha the palette entry has; FetchPaletteWide
  // keeps the entry's own alpha.
  FetchNearest(s, pos, count, out, [&](const u8* row, s32 x) { return PaletteEntry(s, row[x]) | 0xFF000000u; });
}

void FetchRgb565(const BitmapSampler& s, SamplePosition& pos, u32 count, PackedPixel* out) {
  FetchNearest(s, pos, count, out, [](const u8* row, s32 x) { return Rgb565ToPacked(Load16(row + x * 2)); });
}

void FetchArgb(const BitmapSampler& s, SamplePosition& pos, u32 count, PackedPixel* out) {
  FetchNearest(s, pos, count, out, [](const u8* row, s32 x) { return Load32(row + x * 4); });
}

void FetchArgbSmooth(const BitmapSampler& s, SamplePosition& pos, u32 count, PackedPixel* out) {
  FetchBilinear(s, pos, count, 4, out, [](const Quad& q) {
    u32 high, low;
    BlendArgb(q, high, low);
    // high needs only its mask, being already in place, while low was shifted down by BlendArgb.
    return (high & 0xFF00FF00u) | (low & kPairMask);
  });
}

void FetchPaletteWide(const BitmapSampler& s, SamplePosition& pos, u32 count, WidePixel* out) {
  FetchNearest(s, pos, count, out,
               [&](const u8* row, s32 x) { return WidePixel::FromPacked(PaletteEntry(s, row[x])); });
}

void FetchRgb565Wide(const BitmapSampler& s, SamplePosition& pos, u32 count, WidePixel* out) {
  FetchNearest(s, pos, count, out,
               [](const u8* row, s32 x) { return WidePixel::FromPacked(Rgb565ToPacked(Load16(row + x * 2))); });
}

void FetchArgbWide(const BitmapSampler& s, SamplePosition& pos, u32 count, WidePixel* out) {
  FetchNearest(s, pos, count, out, [](const u8* row, s32 x) { return WidePixel::FromPacked(Load32(row + x * 4)); });
}

void FetchRgb666Wide(const BitmapSampler& s, SamplePosition& pos, u32 count, WidePixel* out) {
  FetchNearest(s, pos, count, out, [](const u8* row, s32 x) { return Rgb666ToWide(row + x * 3); });
}

void FetchRgb565SmoothWide(const BitmapSampler& s, SamplePosition& pos, u32 count, WidePixel* out) {
  FetchBilinear(s, pos, count, 2, out, BlendRgb565);
}

void FetchArgbSmoothWide(const BitmapSampler& s, SamplePosition& pos, u32 count, WidePixel* out) {
  FetchBilinear(s, pos, count, 4, out, [](const Quad& q) {
    u32 high, low;
    BlendArgb(q, high, low);
    return WidePixel::FromPacked((high & 0xFF00FF00u) | (low & kPairMask));
  });
}

void ColorLookup::ApplyPixel(WidePixel& p) const {
  const u32 b = p.low & 0xFF, g = (p.low >> 16) & 0xFF, r = p.high & 0xFF, a = (p.high >> 16) & 0xFF;
  switch (mode) {
    case 1: {
      // An alpha mapped to zero makes the premultiplied colour zero too, so the colour tables need
      // not be read.
      const u32 a2 = alpha[a];
      if (!a2) {
        p = {0, 0};
        return;
      }
      const u32 k = kReciprocal.entries[a];
      // A colour above its alpha (not premultiplied) would index past the table.
      auto map = [&](const u8* table, u32 c) {
        // For alpha 128 the factor is 510, so a stored 64 is looked up as 64 * 510 >> 8 = 127.
        // Multiplying by the new alpha plus one lets alpha 255 return the table value unchanged.
        const u32 i = (k * c) >> 8;
        return (table[i < 255 ? i : 255] * (a2 + 1)) >> 8;
      };
      p = {(map(green, g) << 16) | map(blue, b), (a2 << 16) | map(red, r)};
      return;
    }
    case 2:
      // Alpha itself is not looked up in this mode; it is scaled with the colours by the one
      // factor in alpha[0].
      p.low = ScalePair((u32(green[g]) << 16) | blue[b], alpha[0]);
      p.high = ScalePair((u32(a) << 16) | red[r], alpha[0]);
      return;
    case 3:
      // The colour tables are not read here: with alpha[0] = 128 a lane of 200 becomes 100.
      p.low = ScalePair(p.low, alpha[0]);
      p.high = ScalePair(p.high, alpha[0]);
      return;
    // Mode 0, and any value without a case of its own, comes here.
    default:
      p = {(u32(green[g]) << 16) | blue[b], (u32(alpha[a]) << 16) | red[r]};
      return;
  }
}

void ColorLookup::ApplySpan(WidePixel* pixels, u32 count) const {
  for (u32 i = 0; i < count; ++i) ApplyPixel(pixels[i]);
}

void CompositeOver(const WidePixel* src, WidePixel* dst, u32 count) {
  u32 i = 0;
#if defined(__SSE2__)
  // Two pixels a step in eight 16-bit lanes: every lane stays below 2^16 (255 · 256).
  const __m128i laneMask = _mm_set1_epi16(0xFF), full = _mm_set1_epi16(256);
  for (; i + 2 <= count; i += 2) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    // Copies each pixel's top lane, its alpha, into all four of its lanes.
    const __m128i alpha = _mm_and_si128(_mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xFF), 0xFF), laneMask);
    const __m128i kept = _mm_srli_epi16(_mm_mullo_epi16(d, _mm_sub_epi16(full, alpha)), 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_and_si128(_mm_add_epi16(kept, s), laneMask));
  }
#endif
  for (; i < count; ++i) {
    // Counting from 256 keeps the destination exact under alpha 0. For premultiplied sources the
    // sum stays within 255: alpha 128 and colour 50 over 200 give 100 + 50 = 150.
    const u32 k = 256 - ((src[i].high >> 16) & 0xFF);
    dst[i].low = (((dst[i].low * k) >> 8) + src[i].low) & kPairMask;
    dst[i].high = (((dst[i].high * k) >> 8) + src[i].high) & kPairMask;
  }
}

void CompositeSolidOver(WidePixel colour, WidePixel* dst, u32 count) {
  const u32 k = 256 - ((colour.high >> 16) & 0xFF);
  u32 i = 0;
#if defined(__SSE2__)
  const __m128i laneMask = _mm_set1_epi16(0xFF), factor = _mm_set1_epi16(static_cast<short>(k));
  // The arguments run from the highest word down, so low comes first, as it lies in a WidePixel.
  const __m128i s = _mm_set_epi32(static_cast<int>(colour.high), static_cast<int>(colour.low),
                                  static_cast<int>(colour.high), static_cast<int>(colour.low));
  for (; i + 2 <= count; i += 2) {
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    const __m128i kept = _mm_srli_epi16(_mm_mullo_epi16(d, factor), 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_and_si128(_mm_add_epi16(kept, s), laneMask));
  }
#endif
  for (; i < count; ++i) {
    dst[i].low = (((dst[i].low * k) >> 8) + colour.low) & kPairMask;
    dst[i].high = (((dst[i].high * k) >> 8) + colour.high) & kPairMask;
  }
}

void FillLinePacked(const TargetLine& line, PackedPixel value, s32 from, s32 to) {
  if (!ClipRun(line, from, to)) return;
  for (s32 x = from; x < to; ++x) line.row[x] = value;
}

void FillLineSolid(const TargetLine& line, WidePixel colour, s32 from, s32 to) {
  FillLinePacked(line, colour.ToPacked(), from, to);
}

void StoreWideToLine(const TargetLine& line, s32 from, s32 to, const WidePixel* pixels) {
  const s32 start = from;
  if (!ClipRun(line, from, to)) return;
  // The buffer belongs to the unclipped run: when it starts at -5, the pixel for column 0 is the
  // sixth entry.
  const WidePixel* in = pixels + (from - start);
  PackedPixel* out = line.row + from;
  const u32 n = static_cast<u32>(to - from);
  u32 i = 0;
#if defined(__SSE2__)
  // Four pixels a step; lanes hold 0..255, so the saturating pack only narrows them.
  const __m128i laneMask = _mm_set1_epi16(0xFF);
  for (; i + 4 <= n; i += 4) {
    // Masking first keeps the low byte of a lane, as ToPacked does, where the pack alone would
    // saturate a larger value to 255.
    const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), laneMask);
    const __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 2)), laneMask);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
  }
#endif
  for (; i < n; ++i) out[i] = in[i].ToPacked();
}

void WidenPixels(const PackedPixel* in, WidePixel* out, u32 count) {
  u32 i = 0;
#if defined(__SSE2__)
  // Interleaving with zero bytes puts each channel in a 16-bit lane, in the B G R A order of a
  // WidePixel in memory.
  const __m128i zero = _mm_setzero_si128();
  for (; i + 4 <= count; i += 4) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(p, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 2), _mm_unpackhi_epi8(p, zero));
  }
#endif
  for (; i < count; ++i) out[i] = WidePixel::FromPacked(in[i]);
}

void LoadLineToWide(const TargetLine& line, s32 from, s32 to, WidePixel* out) {
  // Entries of out that fall outside the row are left as they were, and the loaded ones keep their
  // distance from the unclipped start.
  const s32 start = from;
  if (!ClipRun(line, from, to)) return;
  WidenPixels(line.row + from, out + (from - start), static_cast<u32>(to - from));
}

}  // namespace Wisp
