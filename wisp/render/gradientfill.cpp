/*
 * Turns a fill's colour stops into a 257-entry ramp and reads pixels from it by position.
 * GradientRamp::Build must run before a span is drawn, since both span functions write transparent
 * pixels without a ramp, and the radial one also needs the built square table. Fills with equal
 * stops share one ramp by reference count, and GradientCache::Remove gives a fill's reference
 * back. LinearRow keeps one packed scanline and ties it to the ramp's address, so dropping a ramp
 * has to drop that row too. Host textures take a separate path, with an unpremultiplied ramp sized
 * to the texture.
 */
#include "wisp/render/gradientfill.h"

#include <new>

#include "wisp/port/hostapi.h"
#include "wisp/runtime/heap.h"

namespace Wisp {
namespace {

constexpr u32 kCacheGrowth = 16;
constexpr u32 kMaxTextureSide = 4096;
constexpr PackedPixel kOpaqueBlack = 0xFF000000u;

u32 StopCount(u32 count) { return count < kMaxGradientStops ? count : kMaxGradientStops; }

bool SameStops(const GradientFill& a, const GradientFill& b) {
  if (a.stopCount != b.stopCount) return false;
  for (u32 i = 0, n = StopCount(a.stopCount); i < n; ++i) {
    if (a.ratios[i] != b.ratios[i] || a.Color(i) != b.Color(i)) return false;
  }
  return true;
}

// One ramp entry from R, G, B, A bytes: packed B, G, R, A and premultiplied.
PackedPixel Premultiplied(u32 r, u32 g, u32 b, u32 a) {
  if (!a) return 0;
  if (a != 255) {
    r = (r * (a + 1)) >> 8;
    g = (g * (a + 1)) >> 8;
    b = (b * (a + 1)) >> 8;
  }
  return (a << 24) | (r << 16) | (g << 8) | b;
}

u32 Channel(u32 colour, u32 i) { return (colour >> (8 * i)) & 0xFF; }

// The ramp index of a 64-bit position (already shifted to 1/256 of the ramp).
s32 SpreadIndex(s64 index, u8 spread) {
  if (!(spread & (GradientFill::kReflect | GradientFill::kRepeat)))
    return index < 0 ? 0 : index > 256 ? 256 : static_cast<s32>(index);
  // 512 is a whole number of periods for both modes, so masking before the narrowing cast loses
  // nothing, and negative positions wrap correctly: -1 becomes 511.
  return GradientSpread(static_cast<s32>(index & 0x1FF), spread);
}

WidePixel RampPixel(const GradientRamp& ramp, s32 index) { return WidePixel::FromPacked(ramp.entries[index]); }

// Texture colours in record byte order c0 c1 c2 c3, packed for a layout.
u32 TexturePixel(const u8* c, u32 layout) {
  switch (layout) {
    case 0:
      return u32(c[0]) << 24 | u32(c[1]) << 16 | u32(c[2]) << 8 | c[3];
    case 1:
      return u32(c[3]) << 24 | u32(c[0]) << 16 | u32(c[1]) << 8 | c[2];
    default:
      return u32(c[3]) << 24 | u32(c[2]) << 16 | u32(c[1]) << 8 | c[0];
  }
}

}  // namespace

GradientCache::~GradientCache() { MemFree(m_Row); }

GradientFill* GradientCache::Find(const GradientFill& fill) const {
  for (u32 i = 0; i < m_Fills.Count(); ++i) {
    GradientFill* cached = m_Fills[i];
    // A fill without a ramp has nothing to share and is passed over even when its stops match.
    if (cached->ramp && SameStops(*cached, fill)) return cached;
  }
  return nullptr;
}

bool GradientCache::Add(GradientFill* fill) {
  const u32 count = m_Fills.Count();
  // Growth happens while one slot is still free: with capacity 16, the 16th fill already makes
  // room for 32.
  if (count + 1 >= m_Fills.Capacity() && !m_Fills.Reserve(m_Fills.Capacity() + kCacheGrowth, count, true))
    return false;
  return m_Fills.Push(fill);
}

// A fill that is not in the list still has its ramp released; this covers fills that share
// another's ramp and those Add could not store.
void GradientCache::Remove(GradientFill* fill) {
  for (u32 i = 0; i < m_Fills.Count(); ++i) {
    if (m_Fills[i] == fill) {
      m_Fills.Erase(i);
      break;
    }
  }
  // A freed ramp's memory may come back as another ramp: the row made from it goes.
  if (fill->ramp == m_RowRamp) m_RowRamp = nullptr;
  GradientRamp::Release(fill->ramp);
  fill->ramp = nullptr;
}

const PackedPixel* GradientCache::LinearRow(const GradientFill& fill, s32 x0, s32 x1, s32 y) {
  if (fill.type == GradientFill::kRadial || fill.type == GradientFill::kFocalRadial || !fill.ramp || x1 <= x0)
    return nullptr;
  const Matrix& m = fill.matrix;
  // Every run's start is a + c terms: when the first run's start is the kept row's (same a
  // and tx), so is the c term of the row, and so are all the runs' starts.
  const s32 start = MatrixEvalX(m, Point{x0 << 8, y << 8});
  // fill.ramp is known to be non-null here, so a null m_RowRamp, meaning no kept row, can never
  // match.
  if (m_RowRamp == fill.ramp && start == m_RowStart && m.a == m_RowA && m.tx == m_RowTx && x0 == m_RowX0 &&
      x1 == m_RowX1 && fill.spread == m_RowSpread)
    return m_Row;
  // Only a row the next scanline repeats is worth keeping.
  if (!LinearRowsRepeat(fill, x0, y, y + 1)) return nullptr;
  const u32 n = static_cast<u32>(s64(x1) - x0);
  if (n > m_RowCapacity) {
    // The new block is obtained before the old one is freed, so on failure the kept row and its
    // key still agree.
    auto* larger = static_cast<PackedPixel*>(MemAlloc(Owner(), nullptr, n * sizeof(PackedPixel), 0, 0));
    if (!larger) return nullptr;
    MemFree(m_Row);
    m_Row = larger;
    m_RowCapacity = n;
  }
  WidePixel buffer[kWideChunk];
  // Each run starts from its own matrix evaluation, as it does for a caller that draws in
  // kWideChunk pieces. One long run would add up the fraction lost in the per-pixel step and could
  // give different colours.
  for (s32 x = x0; x < x1;) {
    const s32 count = x1 - x < s32(kWideChunk) ? x1 - x : s32(kWideChunk);
    LinearGradientSpan(fill, x, x + count, y, buffer);
    PackedPixel* out = m_Row + (x - x0);
    for (s32 i = 0; i < count; ++i) out[i] = buffer[i].ToPacked();
    x += count;
  }
  // The key is stored after the pixels are complete. The returned row belongs to the cache and
  // holds until another row is made.
  m_RowRamp = fill.ramp;
  m_RowStart = start;
  m_RowA = m.a;
  m_RowTx = m.tx;
  m_RowX0 = x0;
  m_RowX1 = x1;
  m_RowSpread = fill.spread;
  return m_Row;
}

// An existing ramp is accepted without comparing it with the stops, so a fill whose stops changed
// must go through Remove first.
bool GradientRamp::Build(GradientCache& cache, GradientFill& fill) {
  if (fill.ramp) return true;
  if (GradientFill* shared = cache.Find(fill)) {
    // The sharing fill is not added to the cache. Once the fill that built the ramp is removed,
    // the sharers keep the ramp alive, but Find no longer reaches it and a later equal fill builds
    // its own.
    ++shared->ramp->refCount;
    fill.ramp = shared->ramp;
    return true;
  }
  void* memory = MemAlloc(cache.Owner(), nullptr, sizeof(GradientRamp), 0, 0);
  if (!memory) return false;
  GradientRamp* ramp = new (memory) GradientRamp;
  ramp->refCount = 1;
  Compute(fill, ramp->entries);
  fill.ramp = ramp;
  cache.Add(&fill);  // an uncached fill still draws with its own ramp
  return true;
}

void GradientRamp::Release(GradientRamp* ramp) {
  if (ramp && --ramp->refCount == 0) MemFree(ramp);
}

// Walks the entries with one current segment, start to end, blending from into to. The first
// segment is flat, so entries up to the first ratio get the first colour. With ratios 0 and 255,
// entry 0 is the first colour, entry 255 the second, and entry 256 falls into the flat tail.
void GradientRamp::Compute(const GradientFill& fill, PackedPixel* entries) {
  const u32 count = StopCount(fill.stopCount);
  if (!count) {
    for (u32 i = 0; i <= 256; ++i) entries[i] = kOpaqueBlack;
    return;
  }
  s32 start = 0, end = fill.ratios[0];
  u32 from = fill.Color(0), to = from, next = 1;
  for (s32 i = 0; i <= 256; ++i) {
    // The strict test leaves the entry at a stop's own ratio in the segment that ends there, so it
    // gets that stop's exact colour. At most one stop is taken per entry: with ratios 100, 100,
    // 200, entry 101 keeps the first colour and the blend to the third starts at 102.
    if (end < i) {
      start = end;
      if (next < count) {
        from = fill.Color(next - 1);
        to = fill.Color(next);
        end = fill.ratios[next];
        ++next;
      } else {
        from = to = fill.Color(count - 1);
        end = 256;
      }
    }
    u32 c[4];
    for (u32 ch = 0; ch < 4; ++ch) {
      // Two stops at the same ratio make an empty segment, which would divide by zero below.
      if (from == to || end == start) {
        c[ch] = Channel(from, ch);
        continue;
      }
      // Stops out of order put i outside the segment: keep the channel in range.
      const s32 v = (s32(Channel(to, ch)) * (i - start) + s32(Channel(from, ch)) * (end - i)) / (end - start);
      c[ch] = v < 0 ? 0 : v > 255 ? 255 : u32(v);
    }
    // Blending is done on plain colours and alpha is applied last, so the premultiplication uses
    // the blended alpha.
    entries[i] = Premultiplied(c[0], c[1], c[2], c[3]);
  }
}

// 256 * 256 does not fit in a u16, hence the cap; RadialGradientSpan caps its squared distance at
// the same value so that the two stay comparable.
void BuildSquareTable(SquareTable& table) {
  for (u32 i = 0; i < 258; ++i) table.entries[i] = static_cast<u16>(i * i < 0xFFFF ? i * i : 0xFFFF);
  table.built = true;
}

// Reflect wins when both bits are set. Index 300 gives 255 - 44 = 211 for reflect, 44 for repeat
// and 256 for pad; entry 256 is reached by pad alone.
s32 GradientSpread(s32 index, u8 spread) {
  if (spread & GradientFill::kReflect) return (index & 0x100) ? 255 - (index & 0xFF) : index & 0xFF;
  if (spread & GradientFill::kRepeat) return index & 0xFF;
  return index < 0 ? 0 : index > 256 ? 256 : index;
}

bool LinearRowsRepeat(const GradientFill& fill, s32 x0, s32 a, s32 b) {
  if (fill.type == GradientFill::kRadial || fill.type == GradientFill::kFocalRadial || !fill.ramp) return false;
  // A run's start is the a term of its x plus the c term of the row: equal c terms for the
  // first run are equal for every run of the span.
  return MatrixEvalX(fill.matrix, Point{x0 << 8, a << 8}) == MatrixEvalX(fill.matrix, Point{x0 << 8, b << 8});
}

void GradientSpan(const GradientFill& fill, const SquareTable& squares, s32 x0, s32 x1, s32 y, WidePixel* out) {
  if (fill.type == GradientFill::kRadial || fill.type == GradientFill::kFocalRadial)
    RadialGradientSpan(fill, squares, x0, x1, y, out);
  else
    LinearGradientSpan(fill, x0, x1, y, out);
}

void LinearGradientSpan(const GradientFill& fill, s32 x0, s32 x1, s32 y, WidePixel* out) {
  if (x1 <= x0) return;
  const u32 n = static_cast<u32>(s64(x1) - x0);
  if (!fill.ramp) {
    for (u32 i = 0; i < n; ++i) out[i] = {0, 0};
    return;
  }
  const GradientRamp& ramp = *fill.ramp;
  // The offset puts position 0 at the middle of the ramp: 0x400000 >> 15 = 128. Positions from
  // -0x400000 to 0x400000 thus cover indices 0 to 256. The sum is 64-bit so that long spans cannot
  // overflow it.
  s64 p = s64(MatrixEvalX(fill.matrix, Point{x0 << 8, y << 8})) + 0x400000;
  const s32 step = fill.matrix.a >> 8;
  // An a from 0 to 255 shifts down to no movement per pixel, so one colour serves the whole span.
  if (!step) {
    const WidePixel colour = RampPixel(ramp, SpreadIndex(p >> 15, fill.spread));
    for (u32 i = 0; i < n; ++i) out[i] = colour;
    return;
  }
  // Runs of ramp entries, one loop per spread mode (the mode is not tested per pixel),
  // widened a run at a time.
  PackedPixel run[64];
  for (u32 done = 0; done < n;) {
    const u32 m = n - done < 64 ? n - done : 64;
    if (fill.spread & GradientFill::kReflect) {
      for (u32 i = 0; i < m; ++i, p += step) {
        const s32 index = static_cast<s32>((p >> 15) & 0x1FF);
        run[i] = ramp.entries[(index & 0x100) ? 255 - (index & 0xFF) : index & 0xFF];
      }
    } else if (fill.spread & GradientFill::kRepeat) {
      for (u32 i = 0; i < m; ++i, p += step) run[i] = ramp.entries[(p >> 15) & 0xFF];
    } else {
      for (u32 i = 0; i < m; ++i, p += step) {
        const s64 index = p >> 15;
        run[i] = ramp.entries[index < 0 ? 0 : index > 256 ? 256 : index];
      }
    }
    WidenPixels(run, out + done, m);
    done += m;
  }
}

void RadialGradientSpan(const GradientFill& fill, const SquareTable& squares, s32 x0, s32 x1, s32 y, WidePixel* out) {
  if (x1 <= x0) return;
  const u32 n = static_cast<u32>(s64(x1) - x0);
  if (!fill.ramp || !squares.built) {
    for (u32 i = 0; i < n; ++i) out[i] = {0, 0};
    return;
  }
  const GradientRamp& ramp = *fill.ramp;
  const u16* sq = squares.entries;
  Point g;
  Matrix::TransformPoint(fill.matrix, Point{x0 << 8, y << 8}, g);
  s64 gx = g.x, gy = g.y;
  const s32 dx = fill.matrix.a >> 8, dy = fill.matrix.b >> 8;
  // The one length computation of the span gives the starting guess. After that each pixel starts
  // from its neighbour's index, which is usually close, so the searches below stay short.
  s32 index = FixedLength(g.x, g.y) >> 14;
  for (u32 i = 0; i < n; ++i) {
    gx += dx;
    gy += dy;
    const s64 ux = gx >> 14, uy = gy >> 14;
    const s64 sum = ux * ux + uy * uy;
    // Beyond the ramp's end the squared distance is held at the table's cap; summing in 64 bits
    // keeps far positions from wrapping to a small radius.
    const u32 r2 = sum > 0xFFFF ? 0xFFFF : u32(sum);
    index = index < 0 ? 0 : index > 256 ? 256 : index;
    // Walking down stops at the first square not above r2: from index 7 with r2 30, 49 and 36 are
    // too large and 25 ends it at 5. Entry 0 is 0, so the walk cannot pass it.
    if (r2 < sq[index]) {
      while (index > 0 && r2 < sq[index]) --index;
    } else {
      while (index < 256 && sq[index + 1] < r2) ++index;
    }
    out[i] = RampPixel(ramp, index);
  }
}

bool FillGradientTexture(const GradientDescription& gradient, u32* pixels, u32 width, u32 height, u32 layout) {
  if (layout > 2 || !pixels || !width || !height || width > kMaxTextureSide || height > kMaxTextureSide) return false;
  const u32 n = width > height ? width : height;
  // k is the whole part of log2 n, and ratios are scaled to 2^k texels rather than to n. For n
  // 1024, ratio 255 lands on 1020; for n 64, on 63; for n 300, on 255, and the last colour fills
  // what remains.
  u32 k = 0;
  while ((2u << k) <= n) ++k;
  // Ratio differences can be negative when stops are out of order, so the upscaling multiplies
  // instead of shifting left.
  auto scale = [k](s32 r) { return k > 8 ? r * (1 << (k - 8)) : r >> (8 - k); };

  u8 ramp[kMaxTextureSide][4];
  u32 count = StopCount(gradient.stopCount);
  if (count > n) count = n;
  if (!count) {
    for (u32 i = 0; i < n; ++i) ramp[i][0] = ramp[i][1] = ramp[i][2] = 0, ramp[i][3] = 255;
  } else {
    auto copy = [&](u32 at, const u8* c) {
      for (u32 b = 0; b < 4; ++b) ramp[at][b] = c[b];
    };
    u32 pos = static_cast<u32>(scale(gradient.ratios[0]));
    if (pos > n) pos = n;
    for (u32 i = 0; i < pos; ++i) copy(i, gradient.colors[0]);
    u32 last = 0;
    for (u32 i = 1; i < count; ++i) {
      last = i;
      // A segment that scales to nothing or runs backwards writes no texels, but its stop still
      // becomes the last one. With n 64 a ratio gap of 3 gives 3 >> 2 = 0.
      const s32 d = scale(s32(gradient.ratios[i]) - s32(gradient.ratios[i - 1]));
      if (d > 0) {
        const u8* from = gradient.colors[i - 1];
        const u8* to = gradient.colors[i];
        s64 acc[4], step[4];
        for (u32 b = 0; b < 4; ++b) {
          // Channels run in fixed point with 23 fraction bits, and the added half rounds to
          // nearest. From 0 to 255 over 4 texels the step is 63.75, which gives 0, 64, 128, 191;
          // the next segment or the tail writes the end colour.
          acc[b] = (s64(from[b]) << 23) + (s64(1) << 22);
          step[b] = ((s64(to[b]) - from[b]) * (s64(1) << 23)) / d;
        }
        if (pos < n) copy(pos, from);
        for (s32 j = 1; j < d && pos + u32(j) < n; ++j) {
          for (u32 b = 0; b < 4; ++b) {
            acc[b] += step[b];
            ramp[pos + j][b] = static_cast<u8>(acc[b] >> 23);
          }
        }
        pos = pos + u32(d) < n ? pos + u32(d) : n;
      }
      // Ratio 255 ends the stop list, so later stops are ignored.
      if (gradient.ratios[i] == 255) break;
    }
    for (u32 i = pos; i < n; ++i) copy(i, gradient.colors[last]);
  }

  if (gradient.kind != 1 && gradient.kind != 2) {
    // Only the first width pixels are written. The ramp has at least that many entries, because n
    // is the longer side; a greater height stretches the ramp past the row's end.
    for (u32 x = 0; x < width; ++x) pixels[x] = TexturePixel(ramp[x], layout);
    return true;
  }
  const float fx = float(n) / float(width), fy = float(n) / float(height);
  const u32 hw = width / 2, hh = height / 2;
  const u32 outer = TexturePixel(ramp[n - 1], layout);
  // r and c count from 1 outwards from the centre. In a 4 x 4 texture r 1, c 1 sets the four
  // middle pixels, rows and columns 1 and 2.
  auto put4 = [&](u32 r, u32 c, u32 value) {
    pixels[(hh + r - 1) * width + hw + c - 1] = value;
    pixels[(hh + r - 1) * width + hw - c] = value;
    pixels[(hh - r) * width + hw + c - 1] = value;
    pixels[(hh - r) * width + hw - c] = value;
  };
  for (u32 r = 1; r <= hh; ++r) {
    const s32 yy = static_cast<s32>(float(r) * fy);
    for (u32 c = 1; c <= hw; ++c) {
      const s32 xx = static_cast<s32>(float(c) * fx);
      // Shifting by 15 instead of 16 doubles the distance, because half a side has to span the
      // whole ramp: with n 256, 64 texels from the centre read entry 128.
      const u32 index = static_cast<u32>(FixedLength((xx - 1) * 65536, (yy - 1) * 65536) >> 15);
      // Distance does not shrink as c grows, so the rest of the row is outside too and takes the
      // outer colour without further lengths.
      if (index >= n - 1) {
        for (u32 rest = c; rest <= hw; ++rest) put4(r, rest, outer);
        break;
      }
      put4(r, c, TexturePixel(ramp[index], layout));
    }
  }
  return true;
}

}  // namespace Wisp
