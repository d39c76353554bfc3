/*
 * Converts, flips and scales pixel buffers held as tightly packed rows. The format conversions
 * pick their direction so that a shared buffer is not overwritten before it is read. ImageResample
 * halves very large sources first, hands extreme enlargements to ImageScaleNearest and otherwise
 * averages through precomputed spans. Temporary pixels and spans come from the engine allocator;
 * when they cannot be had, the scalers return false before writing to the destination.
 */
#include "engine/base/image/imageops.h"

#include <algorithm>
#include <cstring>

#include "engine/base/memory/allocator.h"

namespace {

inline u32 LoadPixel(const u8* p) {
  u32 v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void StorePixel(u8* p, u32 v) { std::memcpy(p, &v, 4); }

// A buffer from the engine allocator, freed on scope exit.
struct TempBuffer {
  u8* data = nullptr;
  // data stays null for zero bytes, for sizes beyond 32 bits and when the allocation fails, so
  // users test it first.
  explicit TempBuffer(u64 bytes) {
    if (bytes != 0 && bytes <= 0xFFFFFFFFull) data = static_cast<u8*>(mem::AllocatorAlloc(static_cast<u32>(bytes), 16));
  }
  ~TempBuffer() {
    if (data) mem::AllocatorFree(data);
  }
  TempBuffer(const TempBuffer&) = delete;
  TempBuffer& operator=(const TempBuffer&) = delete;
};

}  // namespace

u32 ImagePixelAverage(u32 a, u32 b) {
  // Bytes 1 and 3 are halved before adding, so the sum fits 32 bits. The mask keeps the bit
  // shifted out below each byte until after the addition: 1 and 1 in byte 1 give 0x80 + 0x80 =
  // 0x100, which is 1 again.
  const u32 odd = ((a >> 1) & 0xFF807F80u) + ((b >> 1) & 0xFF807F80u);
  // Bytes 0 and 2 have room above them for the carry: 255 + 254 = 509, halved to 254.
  const u32 even = ((a & 0x00FF00FFu) + (b & 0x00FF00FFu)) >> 1;
  return (odd & ~0x00FF00FFu) | (even & 0x00FF00FFu);
}

void ImageExpand24To32(u8* destination, const u8* source, u32 count) {
  for (u32 i = count; i-- > 0;) {
    // All three are read before the first write: in place, pixel 1 reads bytes 3 to 5 and writes 4
    // to 7.
    const u8 c0 = source[3 * u64(i)], c1 = source[3 * u64(i) + 1], c2 = source[3 * u64(i) + 2];
    u8* d = destination + 4 * u64(i);
    d[0] = c0;
    d[1] = c1;
    d[2] = c2;
    d[3] = 255;
  }
}

void ImageExpand24To32Rows(u8* destination, const u8* source, u32 width, u32 height) {
  const u64 count = u64(width) * height;
  // A pixel count beyond 32 bits leaves the destination unchanged.
  if (count > 0xFFFFFFFFull) return;
  ImageExpand24To32(destination, source, static_cast<u32>(count));
}

void ImageStrip32To24(u8* destination, const u8* source, u32 width, u32 height) {
  const u64 count = u64(width) * height;
  // Forwards here: pixel i is written up to byte 3i + 2, and the next one is read from 4i + 4, so
  // no unread pixel is hit in place.
  for (u64 i = 0; i < count; ++i) {
    const u8 c0 = source[4 * i], c1 = source[4 * i + 1], c2 = source[4 * i + 2];
    destination[3 * i] = c0;
    destination[3 * i + 1] = c1;
    destination[3 * i + 2] = c2;
  }
}

void ImageStrip32To24Swapped(u8* destination, const u8* source, u32 width, u32 height) {
  const u64 count = u64(width) * height;
  for (u64 i = 0; i < count; ++i) {
    const u8 c0 = source[4 * i], c1 = source[4 * i + 1], c2 = source[4 * i + 2];
    destination[3 * i] = c2;
    destination[3 * i + 1] = c1;
    destination[3 * i + 2] = c0;
  }
}

void ImageHalveWidth(const u8* source, u8* destination, u32 width, u32 height) {
  // An odd last column is dropped: width 5 gives 2 pixels, from columns 0 to 3. Result rows are
  // packed at the new width.
  const u32 half = width / 2;
  for (u64 y = 0; y < height; ++y) {
    const u8* s = source + y * width * 4;
    u8* d = destination + y * half * 4;
    for (u32 x = 0; x < half; ++x) StorePixel(d + 4 * u64(x), ImagePixelAverage(LoadPixel(s + 8 * u64(x)), LoadPixel(s + 8 * u64(x) + 4)));
  }
}

void ImageHalveHeight(const u8* source, u8* destination, u32 width, u32 height) {
  const u64 rowBytes = u64(width) * 4;
  // With an odd height the last row has no partner and is left out.
  for (u64 y = 0; y < height / 2; ++y) {
    const u8* a = source + 2 * y * rowBytes;
    const u8* b = a + rowBytes;
    u8* d = destination + y * rowBytes;
    for (u64 x = 0; x < rowBytes; x += 4) StorePixel(d + x, ImagePixelAverage(LoadPixel(a + x), LoadPixel(b + x)));
  }
}

void ImageFlipRows(u8* destination, const u8* source, u64 rowBytes, u32 height) {
  if (destination == source) {
    for (u64 top = 0, bottom = height ? height - 1 : 0; top < bottom; ++top, --bottom)
      std::swap_ranges(destination + top * rowBytes, destination + (top + 1) * rowBytes, destination + bottom * rowBytes);
    return;
  }
  // memcpy needs separate buffers; a partial overlap is not caught by the pointer comparison
  // above.
  for (u64 y = 0; y < height; ++y) std::memcpy(destination + y * rowBytes, source + (height - 1 - y) * rowBytes, rowBytes);
}

void ImageFlipVertical(u8* destination, const u8* source, u32 width, u32 height) {
  ImageFlipRows(destination, source, u64(width) * 4, height);
}

bool ImageScaleNearest(u8* destination, u32 width, u32 height, const u8* source, u32 sourceWidth,
                       u32 sourceHeight) {
  if (width == 0 || height == 0 || sourceWidth == 0 || sourceHeight == 0) return true;
  const u64 sourceBytes = u64(sourceWidth) * sourceHeight * 4;
  // Only a change of size needs the copy: at equal sizes the step is 1 and pixels are written onto
  // themselves.
  TempBuffer copy(destination == source && (width != sourceWidth || height != sourceHeight) ? sourceBytes : 0);
  if (destination == source && (width != sourceWidth || height != sourceHeight)) {
    if (!copy.data) return false;
    std::memcpy(copy.data, source, sourceBytes);
    source = copy.data;
  }
  const f32 stepX = f32(sourceWidth) / f32(width);
  const f32 stepY = f32(sourceHeight) / f32(height);
  // The positions are accumulated, so rounding can reach the edge on long rows: clamp.
  f32 posY = 0.0f;
  for (u32 j = 0; j < height; ++j, posY += stepY) {
    const u32 sy = std::min(static_cast<u32>(posY), sourceHeight - 1);
    const u8* srow = source + u64(sy) * sourceWidth * 4;
    u8* drow = destination + u64(j) * width * 4;
    f32 posX = 0.0f;
    for (u32 i = 0; i < width; ++i, posX += stepX) {
      const u32 sx = std::min(static_cast<u32>(posX), sourceWidth - 1);
      std::memmove(drow + 4 * u64(i), srow + 4 * u64(sx), 4);
    }
  }
  return true;
}

namespace {

// The source columns (or rows) one destination column covers in 8.8 fixed point, with
// the weight of its first and last column (inner ones weigh 256).
struct Span {
  u32 first, last;
  u32 firstWeight, lastWeight;
  u32 total;
};

// Spans over [p, p + step) for each destination index; the last one runs to the source's end.
void BuildSpans(Span* spans, u32 count, u32 sourceCount, u32 step) {
  u64 p = 0;
  const u64 end = u64(sourceCount) * 256;
  for (u32 i = 0; i < count; ++i, p += step) {
    // The step is rounded down, so the last span takes up the remainder: 10 columns to 3 give step
    // 853, and the last span runs from 1706 to 2560, 854 long.
    const u64 e = (i + 1 == count) ? end : p + step;
    Span& s = spans[i];
    s.first = static_cast<u32>(p >> 8);
    // The end is exclusive: when it falls on a column border, the next column, which may lie
    // outside the source, must stay out.
    s.last = static_cast<u32>((e - 1) >> 8);
    if (s.first == s.last) {
      s.firstWeight = s.lastWeight = static_cast<u32>(e - p);
    } else {
      s.firstWeight = 256 - static_cast<u32>(p & 255);
      s.lastWeight = static_cast<u32>(((e - 1) & 255) + 1);
    }
    s.total = static_cast<u32>(e - p);
  }
}

inline u32 SpanWeight(const Span& s, u32 index) {
  if (index == s.first) return s.firstWeight;
  if (index == s.last) return s.lastWeight;
  return 256;
}

}  // namespace

bool ImageResample(u8* destination, u32 width, u32 height, const u8* source, u32 sourceWidth,
                   u32 sourceHeight) {
  if (width == 0 || height == 0 || sourceWidth == 0 || sourceHeight == 0) return true;
  if (width == sourceWidth && height == sourceHeight) {
    if (destination != source) std::memmove(destination, source, u64(width) * height * 4);
    return true;
  }
  // Shrinking 256 times or more: halve first, repeating on the result.
  TempBuffer* owned = nullptr;
  TempBuffer* spare = nullptr;
  bool ok = true;
  for (;;) {
    const u64 sx = u64(sourceWidth) * 256 / width;
    const u64 sy = u64(sourceHeight) * 256 / height;
    if (sx < 65536 && sy < 65536) break;
    // One side is halved per round, width first. 1024 columns to 4 give sx = 65536, so they are
    // halved to 512, where sx is 32768 and the width is done.
    const u32 newWidth = sx >= 65536 ? sourceWidth / 2 : sourceWidth;
    const u32 newHeight = sx >= 65536 ? sourceHeight : sourceHeight / 2;
    spare = new TempBuffer(u64(newWidth) * newHeight * 4);
    if (!spare || !spare->data) {
      ok = false;
      break;
    }
    if (sx >= 65536)
      ImageHalveWidth(source, spare->data, sourceWidth, sourceHeight);
    else
      ImageHalveHeight(source, spare->data, sourceWidth, sourceHeight);
    // The previous intermediate is freed only now, because source pointed into it during the
    // halving.
    delete owned;
    owned = spare;
    spare = nullptr;
    source = owned->data;
    sourceWidth = newWidth;
    sourceHeight = newHeight;
  }
  delete spare;
  if (!ok) {
    delete owned;
    return false;
  }
  // Computed again from the reduced source. A step of zero, as for 1 column to 257, would mean
  // empty spans and a division by zero below.
  const u32 sx = static_cast<u32>(u64(sourceWidth) * 256 / width);
  const u32 sy = static_cast<u32>(u64(sourceHeight) * 256 / height);
  if (sx == 0 || sy == 0) {
    // Enlarging 256 times or more: every destination pixel lies inside one source pixel.
    const bool done = ImageScaleNearest(destination, width, height, source, sourceWidth, sourceHeight);
    delete owned;
    return done;
  }
  // Writing over the source while reading it needs a copy of the source.
  TempBuffer copy(!owned && destination == source ? u64(sourceWidth) * sourceHeight * 4 : 0);
  TempBuffer columns(u64(width) * sizeof(Span));
  TempBuffer rows(u64(height) * sizeof(Span));
  if ((!owned && destination == source && !copy.data) || !columns.data || !rows.data) {
    delete owned;
    return false;
  }
  if (copy.data) {
    std::memcpy(copy.data, source, u64(sourceWidth) * sourceHeight * 4);
    source = copy.data;
  }
  Span* colSpans = reinterpret_cast<Span*>(columns.data);
  Span* rowSpans = reinterpret_cast<Span*>(rows.data);
  BuildSpans(colSpans, width, sourceWidth, sx);
  BuildSpans(rowSpans, height, sourceHeight, sy);
  for (u32 j = 0; j < height; ++j) {
    const Span& rs = rowSpans[j];
    for (u32 i = 0; i < width; ++i) {
      const Span& cs = colSpans[i];
      // 100 x 100 pixels averaged into one weigh 25600 * 25600 = 655360000 in all; times 255, that
      // needs more than 32 bits.
      u64 sum[4] = {0, 0, 0, 0};
      for (u32 y = rs.first; y <= rs.last; ++y) {
        const u64 wy = SpanWeight(rs, y);
        const u8* srow = source + u64(y) * sourceWidth * 4;
        for (u32 x = cs.first; x <= cs.last; ++x) {
          const u64 w = wy * SpanWeight(cs, x);
          const u8* px = srow + 4 * u64(x);
          sum[0] += w * px[0];
          sum[1] += w * px[1];
          sum[2] += w * px[2];
          sum[3] += w * px[3];
        }
      }
      // Interior spans weigh sx * sy in all; the last row and column weigh what they cover.
      const u64 total = u64(rs.total) * cs.total;
      u8* d = destination + (u64(j) * width + i) * 4;
      // The weights add up to total, so the result stays within 255 and a uniform colour comes out
      // unchanged; fractions are cut off.
      for (int c = 0; c < 4; ++c) d[c] = static_cast<u8>(sum[c] / total);
    }
  }
  delete owned;
  return true;
}

// Shrinking and enlarging both work here because equal pointers make the scalers read from a copy
// or a halved intermediate. Equality is what they test, so source must be the buffer's start, not
// a place inside it.
bool ImageResampleInPlace(u32* buffer, u32 width, u32 height, const u32* source, u32 sourceWidth,
                          u32 sourceHeight) {
  return ImageResample(reinterpret_cast<u8*>(buffer), width, height, reinterpret_cast<const u8*>(source),
                       sourceWidth, sourceHeight);
}
