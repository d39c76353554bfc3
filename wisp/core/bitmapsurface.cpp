/*
 * Works on the 32-bit pixels of a buffer handed to Init: fills, copies, channel moves, merges,
 * colour transforms, flood fill, searches and lines. Rectangles are half-open and are clipped
 * before pixels are touched, and many operations return the part they wrote, or the empty
 * rectangle. A transparent surface stores its colours premultiplied by alpha, so work on single
 * channels undoes that on reading and repeats it on storing. FillRect and the line methods take
 * 0xAARRGGBB and exchange red and blue, while the other methods store colours in the order given.
 */
#include "wisp/core/bitmapsurface.h"

#include <cstring>

#include "wisp/core/colortransform.h"
#include "wisp/runtime/memory.h"

namespace Wisp {
namespace {

// 0xAARRGGBB as the surface stores it: red and blue exchanged.
u32 SurfaceWord(u32 colour) { return (colour & 0xFF00FF00u) | ((colour >> 16) & 0xFF) | ((colour & 0xFF) << 16); }

s32 Clamp(s32 v, s32 lo, s32 hi) { return v < lo ? lo : v > hi ? hi : v; }

// The source rectangle clipped to the source, put at (x, y) and clipped here, and the
// matching source origin; false when nothing is left.
bool ClipCopyRects(const BitmapSurface& source, const BitmapSurface& target, const SurfaceRect& sourceRect, s32 x,
                   s32 y, SurfaceRect& from, SurfaceRect& to) {
  from = SurfaceRect::Intersect(sourceRect, source.Bounds());
  if (from.IsEmpty()) return false;
  // The shift is taken from the unclipped rectangle, so pixels cut off at the source's left or top
  // still move the rest. With left -5 and x 10 the shift is 15, and source column 0 lands in
  // column 15.
  const s64 dx = s64(x) - sourceRect.left, dy = s64(y) - sourceRect.top;
  // Holds the 64-bit edges within s32 before they are narrowed; the target's bounds then cut them
  // down.
  auto hold = [](s64 v) { return static_cast<s32>(v < -0x40000000 ? -0x40000000 : v > 0x40000000 ? 0x40000000 : v); };
  SurfaceRect placed{hold(from.left + dx), hold(from.right + dx), hold(from.top + dy), hold(from.bottom + dy)};
  to = SurfaceRect::Intersect(placed, target.Bounds());
  if (to.IsEmpty()) return false;
  // Taking the shift back off the clipped target gives a source rectangle of the same size, so the
  // copy loops need no further checks.
  from = {static_cast<s32>(to.left - dx), static_cast<s32>(to.right - dx), static_cast<s32>(to.top - dy),
          static_cast<s32>(to.bottom - dy)};
  return true;
}

// 32 marks a code that is not a single known channel; it must not be used as a shift, so
// CopyChannelFrom tests for it first.
u32 ChannelShift(u32 code) {
  switch (code) {
    case kChannelRed: return 16;
    case kChannelGreen: return 8;
    case kChannelBlue: return 0;
    case kChannelAlpha: return 24;
    default: return 32;
  }
}

// A walk over two equal rectangles of possibly one surface that reads every source pixel
// before the walk writes it: rows and columns run away from the direction of the shift.
template <typename Visit>
void WalkPairs(const SurfaceRect& from, const SurfaceRect& to, Visit visit) {
  const s32 w = to.right - to.left, h = to.bottom - to.top;
  // Column order matters only when both rectangles start on the same row: a move right by one over
  // three columns goes 2, 1, 0. On a vertical move each row is read before the walk comes to
  // overwrite it, whichever way the columns run.
  const bool up = to.top > from.top, back = to.top == from.top && to.left > from.left;
  for (s32 j = 0; j < h; ++j) {
    const s32 row = up ? h - 1 - j : j;
    for (s32 i = 0; i < w; ++i) {
      const s32 col = back ? w - 1 - i : i;
      visit(from.left + col, from.top + row, to.left + col, to.top + row);
    }
  }
}

}  // namespace

// Grows the rectangle to hold one pixel. Right and bottom are exclusive, so adding (3, 5) to an
// empty rectangle gives columns 3 to 4 and rows 5 to 6.
void SurfaceRect::Include(s32 x, s32 y) {
  if (left == kEmpty) {
    *this = {x, x + 1, y, y + 1};
    return;
  }
  if (x < left) left = x;
  if (x + 1 > right) right = x + 1;
  if (y < top) top = y;
  if (y + 1 > bottom) bottom = y + 1;
}

// Rectangles that only share an edge have no pixel in common. Anything without area comes back as
// the one empty value, because Include and this method recognise emptiness by its left edge.
SurfaceRect SurfaceRect::Intersect(const SurfaceRect& a, const SurfaceRect& b) {
  if (a.left == kEmpty || b.left == kEmpty) return Empty();
  SurfaceRect r{a.left > b.left ? a.left : b.left, a.right < b.right ? a.right : b.right,
                a.top > b.top ? a.top : b.top, a.bottom < b.bottom ? a.bottom : b.bottom};
  return r.left < r.right && r.top < r.bottom ? r : Empty();
}

// Scales all four bytes, the alpha byte included, by alpha / 255 with rounding. Callers set the
// top byte to 255 first so that it comes out as alpha itself. For a channel of 200 and alpha 128,
// t is 25600 and the result is (25600 + 128 + 100) >> 8 = 100.
u32 Premultiply(u32 colour, u32 alpha) {
  alpha &= 0xFF;
  if (alpha == 0) return 0;
  if (alpha == 255) return colour;
  u32 out = 0;
  for (u32 shift = 0; shift < 32; shift += 8) {
    const u32 t = ((colour >> shift) & 0xFF) * alpha;
    out |= ((t + 128 + ((t + 127) >> 8)) >> 8) << shift;
  }
  return out;
}

// Divides by alpha through a factor with 8 fraction bits. Alpha 128 gives k = 510, so a stored 100
// becomes (51000 + 127) >> 8 = 199: a colour of 200 does not survive the round trip exactly. Alpha
// 0 has no colour to recover and gives 0.
u32 Unpremultiply(u32 word) {
  const u32 alpha = word >> 24;
  if (alpha == 0) return 0;
  if (alpha == 255) return word;
  const u32 k = 65280 / alpha;
  u32 out = alpha << 24;
  for (u32 shift = 0; shift < 24; shift += 8) {
    u32 c = (((word >> shift) & 0xFF) * k + 127) >> 8;
    // A channel stored larger than its alpha would pass 255 and spill into the next byte.
    if (c > 255) c = 255;
    out |= c << shift;
  }
  return out;
}

// The source must be premultiplied. The destination's weight is 256 - alpha, so alpha 0 keeps it
// whole, and alpha 255 leaves weight 1, which shifts away to nothing.
u32 BlendOver(u32 source, u32 destination, u32 mode) {
  if (mode != 1) return source;
  const u32 d = 256 - (source >> 24);
  u32 out = 0;
  for (u32 shift = 0; shift < 32; shift += 8) {
    const u32 c = ((source >> shift) & 0xFF) + ((((destination >> shift) & 0xFF) * d) >> 8);
    out |= (c & 0xFF) << shift;
  }
  return out;
}

void BitmapSurface::Init(void* owner, void* pixels, s32 width, s32 height, s32 stride, bool refuseLock) {
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  m_Bounds = {0, width, 0, height};
  m_Owner = owner;
  m_Pixels = static_cast<u8*>(pixels);
  // A given buffer counts as locked from the start, and m_GivenBuffer keeps Unlock from dropping
  // the pointer when the count falls to 0.
  m_LockCount = pixels ? 1 : 0;
  m_Width = width;
  m_Height = height;
  m_ClipX = m_ClipY = 0;
  m_Stride = stride;
  m_BytesPerPixel = 4;
  m_RefuseLock = refuseLock ? 1 : 0;
  m_GivenBuffer = pixels ? 1 : 0;
  m_Spare = 0;
}

// A refused lock is not counted. Without a given buffer the count still rises, but there are no
// pixels, so the answer is false.
bool BitmapSurface::Lock() {
  if (m_RefuseLock) return false;
  if (m_LockCount++ == 0 && !m_GivenBuffer) m_Pixels = nullptr;
  return m_Pixels != nullptr;
}

void BitmapSurface::Unlock() {
  // Surplus calls are ignored, so the count cannot go below zero.
  if (m_LockCount <= 0) return;
  if (--m_LockCount == 0 && !m_GivenBuffer) m_Pixels = nullptr;
}

// A position outside the surface reads as 0, the same as a fully clear pixel.
u32 BitmapSurface::PixelAt(s32 x, s32 y) const {
  if (!m_Pixels || x < 0 || y < 0 || x >= m_Width || y >= m_Height) return 0;
  return Row(y)[x];
}

u32 BitmapSurface::ReadPixel(s32 x, s32 y, bool transparent) const {
  const u32 word = PixelAt(x, y);
  return transparent ? Unpremultiply(word) : word;
}

// Takes a colour that is not premultiplied. On a transparent surface alpha 0 stores 0, so the
// colour channels are lost; on an opaque one the word is stored as it is. The changed rectangle
// grows only when a pixel was written.
void BitmapSurface::StorePixel(s32 x, s32 y, bool transparent, u32 colour, SurfaceRect* changed) {
  if (!m_Pixels || x < 0 || y < 0 || x >= m_Width || y >= m_Height) return;
  Row(y)[x] = transparent ? Premultiply(colour | 0xFF000000u, colour >> 24) : colour;
  if (changed) changed->Include(x, y);
}

// The word must already be in stored form, since nothing is premultiplied here.
SurfaceRect BitmapSurface::FillWords(const SurfaceRect& rect, u32 word) {
  const SurfaceRect r = SurfaceRect::Intersect(rect, m_Bounds);
  if (!m_Pixels || r.IsEmpty()) return SurfaceRect::Empty();
  for (s32 y = r.top; y < r.bottom; ++y) {
    u32* row = Row(y);
    for (s32 x = r.left; x < r.right; ++x) row[x] = word;
  }
  return r;
}

SurfaceRect BitmapSurface::MapRect(const SurfaceRect& from, const SurfaceRect& to, const SurfaceRect& rect) {
  // An empty source width or height divides by 1 instead of 0. The products are 64-bit, and the
  // division drops the fraction: mapping 10..110 to 0..50 sends edge 30 to 20 * 50 / 100 = 10.
  const s64 fw = from.right - from.left ? s64(from.right) - from.left : 1;
  const s64 fh = from.bottom - from.top ? s64(from.bottom) - from.top : 1;
  const s64 tw = s64(to.right) - to.left, th = s64(to.bottom) - to.top;
  auto x = [&](s32 e) { return static_cast<s32>((s64(e) - from.left) * tw / fw + to.left); };
  auto y = [&](s32 e) { return static_cast<s32>((s64(e) - from.top) * th / fh + to.top); };
  return {x(rect.left), x(rect.right), y(rect.top), y(rect.bottom)};
}

SurfaceRect BitmapSurface::CopyFrom(const BitmapSurface& source, bool sourceTransparent, bool transparent,
                                    const SurfaceRect& sourceRect, s32 x, s32 y) {
  SurfaceRect from, to;
  if (!m_Pixels || !source.m_Pixels || !ClipCopyRects(source, *this, sourceRect, x, y, from, to))
    return SurfaceRect::Empty();
  // 0 when both surfaces are of the same kind, 1 for transparent onto opaque, which blends, and -1
  // for opaque onto transparent, which stores the source words.
  const s32 mode = s32(sourceTransparent) - s32(transparent);
  const s32 w = to.right - to.left, h = to.bottom - to.top;
  if (mode == 0) {
    // Rows move as bytes; within one surface the rows run away from the shift and
    // memmove keeps each row's overlap, so every pixel is read before it is written.
    const bool up = to.top > from.top;
    for (s32 j = 0; j < h; ++j) {
      const s32 row = up ? h - 1 - j : j;
      std::memmove(Row(to.top + row) + to.left, source.Row(from.top + row) + from.left, size_t(w) * 4);
    }
    return to;
  }
  WalkPairs(from, to, [&](s32 sx, s32 sy, s32 dx, s32 dy) {
    const u32 s = source.Row(sy)[sx];
    u32& d = Row(dy)[dx];
    // Undoing and repeating the premultiplication holds each channel to at most its alpha, so the
    // sum in BlendOver stays within 255.
    d = mode == 1 ? BlendOver(Premultiply(Unpremultiply(s) | 0xFF000000u, s >> 24), d, 1) : s;
  });
  return to;
}

SurfaceRect BitmapSurface::CopyChannelFrom(const BitmapSurface& source, bool sourceTransparent, bool transparent,
                                           const SurfaceRect& sourceRect, s32 x, s32 y, u32 sourceChannel,
                                           u32 channel) {
  const u32 from = ChannelShift(sourceChannel), into = ChannelShift(channel);
  SurfaceRect a, b;
  if (from == 32 || into == 32 || !m_Pixels || !source.m_Pixels ||
      !ClipCopyRects(source, *this, sourceRect, x, y, a, b))
    return SurfaceRect::Empty();
  WalkPairs(a, b, [&](s32 sx, s32 sy, s32 dx, s32 dy) {
    // Both pixels are read before the store, which also holds when source and target are the same
    // pixel. Working on unpremultiplied values means that a new alpha rescales the stored colour
    // channels.
    const u32 value = (source.ReadPixel(sx, sy, sourceTransparent) >> from) & 0xFF;
    const u32 d = ReadPixel(dx, dy, transparent);
    StorePixel(dx, dy, transparent, (d & ~(0xFFu << into)) | (value << into), nullptr);
  });
  return b;
}

SurfaceRect BitmapSurface::MergeFrom(const BitmapSurface& source, bool sourceTransparent, bool transparent,
                                     const SurfaceRect& sourceRect, s32 x, s32 y, const u32 multipliers[4]) {
  SurfaceRect a, b;
  if (!m_Pixels || !source.m_Pixels || !ClipCopyRects(source, *this, sourceRect, x, y, a, b))
    return SurfaceRect::Empty();
  // Multipliers come in the order red, green, blue, alpha.
  const u32 shifts[4] = {16, 8, 0, 24};
  WalkPairs(a, b, [&](s32 sx, s32 sy, s32 dx, s32 dy) {
    const u32 s = source.ReadPixel(sx, sy, sourceTransparent), d = ReadPixel(dx, dy, transparent);
    u32 out = 0;
    for (u32 i = 0; i < 4; ++i) {
      // 256 takes the source whole and 0 keeps the destination. A larger value would make 256 - m
      // wrap around, so it is cut. For m = 64, source 200 and destination 100 the result is (12800
      // + 19200) >> 8 = 125.
      const u32 m = multipliers[i] > 256 ? 256 : multipliers[i];
      const u32 c = (m * ((s >> shifts[i]) & 0xFF) + (256 - m) * ((d >> shifts[i]) & 0xFF)) >> 8;
      out |= c << shifts[i];
    }
    StorePixel(dx, dy, transparent, out, nullptr);
  });
  return b;
}

SurfaceRect BitmapSurface::TransformColors(const SurfaceRect& rect, bool transparent, const ColorTransform& transform) {
  const SurfaceRect r = SurfaceRect::Intersect(rect, m_Bounds);
  // An identity transform leaves the pixels alone and reports no change.
  if (transform.IsIdentity() || !m_Pixels || r.IsEmpty()) return SurfaceRect::Empty();
  // Each channel's 256 answers: ((c · m) >> 8) + o held to 0..255, the product taken
  // unsigned (a negative multiplier gives 255 for every c but 0). Tables in the order
  // red, green, blue, alpha, as the transform's channels.
  u8 tables[4][256];
  for (u32 i = 0; i < 4; ++i) {
    const ColorChannel& ch = transform.channels[i];
    for (u32 c = 0; c < 256; ++c) {
      // A multiplier of 256 stands for 1. With multiplier 128 and add 10, a channel of 200 gives
      // (25600 >> 8) + 10 = 110.
      const s64 v = s64((c * u32(s32(ch.multiplier))) >> 8) + ch.add;
      tables[i][c] = static_cast<u8>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
  for (s32 y = r.top; y < r.bottom; ++y) {
    u32* row = Row(y);
    for (s32 x = r.left; x < r.right; ++x) {
      const u32 p = transparent ? Unpremultiply(row[x]) : row[x];
      const u32 out = u32(tables[0][(p >> 16) & 0xFF]) << 16 | u32(tables[1][(p >> 8) & 0xFF]) << 8 |
                      u32(tables[2][p & 0xFF]) | u32(tables[3][p >> 24]) << 24;
      row[x] = transparent ? Premultiply(out | 0xFF000000u, out >> 24) : out;
    }
  }
  return r;
}

// Fills the connected area of the seed's colour with a stack of spans instead of recursion,
// joining pixels by their sides but not their corners. Returns whether any pixel was written.
bool BitmapSurface::FloodFill(s32 x, s32 y, bool transparent, u32 colour, SurfaceRect* changed) {
  if (!m_Pixels || x < 0 || y < 0 || x >= m_Width || y >= m_Height) return false;
  if (!transparent) colour |= 0xFF000000u;
  const u32 seed = ReadPixel(x, y, transparent);
  const u32 fillWord = transparent ? Premultiply(colour | 0xFF000000u, colour >> 24) : colour;
  // A pixel of a row inside the bitmap; an opaque bitmap compares its stored words.
  auto match = [&](const u32* r, s32 px) {
    const u32 p = transparent ? Unpremultiply(r[px]) : r[px];
    // The second test stops a fill with the seed's own colour, where filled pixels would go on
    // matching without end.
    return p == seed && p != colour;
  };
  if (!match(Row(y), x)) return false;
  // A filled run together with the side on which to look next: the row to scan is row + direction,
  // between left and right at first.
  struct Span {
    s32 row, left, right, direction;
  };
  Span small[64];
  Span* stack = small;
  u32 capacity = 64, count = 0;
  bool full = false, any = false;
  auto push = [&](s32 row, s32 left, s32 right, s32 direction) {
    const s32 next = row + direction;
    // Rows outside the bitmap are dropped here, so the main loop can use its row unchecked.
    if (full || next < 0 || next >= m_Height) return;
    if (count == capacity) {
      // Checked growth: a failure ends the fill with what is filled so far.
      const u64 grown = u64(capacity) * 2;
      void* block = grown * sizeof(Span) <= 0x7FFFFFFFu
                        ? MemAlloc(nullptr, nullptr, static_cast<u32>(grown * sizeof(Span)), 0, 0)
                        : nullptr;
      if (!block) {
        full = true;
        return;
      }
      std::memcpy(block, stack, count * sizeof(Span));
      // The first array is a local one; only later blocks came from MemAlloc.
      if (stack != small) MemFree(stack);
      stack = static_cast<Span*>(block);
      capacity = static_cast<u32>(grown);
    }
    stack[count++] = {row, left, right, direction};
  };
  // Pixels first to last of the row took the fill.
  auto filled = [&](s32 first, s32 last, s32 row) {
    any = true;
    if (changed) {
      // The two ends are enough, since Include widens the box over everything between them.
      changed->Include(first, row);
      changed->Include(last, row);
    }
  };
  // The seed row first (filling upward), then the row below it; each run pushes the rows
  // beside it that it reaches past its parent span.
  push(y, x, x, 1);
  // The stack gives back the last span first, so this one runs before the other. For y = 5 it
  // holds row 6 and direction -1, which scans row 5; row 6 itself need not exist.
  push(y + 1, x, x, -1);
  while (count && !full) {
    const Span s = stack[--count];
    const s32 row = s.row + s.direction;
    u32* r = Row(row);
    s32 px = s.left;
    for (; px >= 0 && match(r, px); --px) r[px] = fillWord;
    // Declared without a value because the goto below may not jump over an initialisation.
    s32 left;
    // The pixel under the span's left end did not match, so no run starts there and the search
    // moves right.
    if (px >= s.left) goto skip;
    left = px + 1;
    filled(left, s.left, row);
    // The run reaches left of its parent, so the row it came from may have unfilled pixels beyond
    // the parent's end. With parent 3..5 and run 2..8, column 2 is looked at again in that row.
    if (left < s.left) push(row, left, s.left - 1, -s.direction);
    px = s.left + 1;
    for (;;) {
      {
        // The inner block ends the scope of this variable before the skip label, which the goto
        // needs.
        const s32 start = px;
        for (; px < m_Width && match(r, px); ++px) r[px] = fillWord;
        if (px > start) filled(start, px - 1, row);
      }
      push(row, left, px - 1, s.direction);
      // The same on the right: in that example px is 9, so columns 6 to 8 are sent back to the
      // parent's row.
      if (px > s.right + 1) push(row, s.right + 1, px - 1, -s.direction);
    skip:
      // Steps over the pixel that ended the run and looks for the next match under the parent
      // span; past its right end the span is finished.
      for (++px; px <= s.right && !match(r, px); ++px) {
      }
      left = px;
      if (px > s.right) break;
    }
  }
  if (stack != small) MemFree(stack);
  return any;
}

// Finds the smallest rectangle around the pixels whose masked colour equals the given one, or
// differs from it when find is false. Colour bits outside the mask can never compare equal. For an
// opaque bitmap the alpha byte joins both mask and colour.
SurfaceRect BitmapSurface::ColorBounds(u32 mask, u32 colour, bool find, bool transparent) const {
  if (!m_Pixels || !m_Width || !m_Height) return SurfaceRect::Empty();
  if (!transparent) {
    mask |= 0xFF000000u;
    colour |= 0xFF000000u;
  }
  auto hit = [&](s32 x, s32 y) { return ((ReadPixel(x, y, transparent) & mask) == colour) == find; };
  auto rowHit = [&](s32 y) {
    for (s32 x = 0; x < m_Width; ++x)
      if (hit(x, y)) return true;
    return false;
  };
  s32 top = 0, bottom = m_Height - 1;
  while (top < m_Height && !rowHit(top)) ++top;
  if (top == m_Height) return SurfaceRect::Empty();
  while (bottom > top && !rowHit(bottom)) --bottom;
  // Only the rows between top and bottom can hold a hit, so the columns are searched within them.
  auto columnHit = [&](s32 x) {
    for (s32 y = top; y <= bottom; ++y)
      if (hit(x, y)) return true;
    return false;
  };
  s32 left = 0, right = m_Width - 1;
  while (left < m_Width && !columnHit(left)) ++left;
  while (right > left && !columnHit(right)) --right;
  if (left == 0 && right == 0 && top == 0 && bottom == 0) return SurfaceRect::Empty();
  return {left, right + 1, top, bottom + 1};
}

bool BitmapSurface::AnyAlphaAtLeast(const SurfaceRect& rect, u32 threshold) const {
  const SurfaceRect r = SurfaceRect::Intersect(rect, m_Bounds);
  if (!m_Pixels || r.IsEmpty()) return false;
  // Alpha is the top byte, so comparing whole words compares alpha: a threshold of 0x80 gives
  // 0x80000000, which 0x7FFFFFFF misses. The threshold must fit a byte, or its upper bits are
  // shifted out.
  const u32 limit = threshold << 24;
  for (s32 y = r.top; y < r.bottom; ++y) {
    const u32* row = Row(y);
    for (s32 x = r.left; x < r.right; ++x)
      if (row[x] >= limit) return true;
  }
  return false;
}

void BitmapSurface::FillRect(const SurfaceRect& rect, u32 colour) {
  const s32 left = rect.left > 0 ? rect.left : 0, right = rect.right < m_Width ? rect.right : m_Width;
  const s32 top = rect.top > 0 ? rect.top : 0, bottom = rect.bottom < m_Height ? rect.bottom : m_Height;
  if (!m_Pixels || left >= right || top >= bottom) return;
  // 0xFF112233 is stored as 0xFF332211.
  const u32 word = SurfaceWord(colour);
  for (s32 y = top; y < bottom; ++y) {
    u32* row = Row(y);
    for (s32 x = left; x < right; ++x) row[x] = word;
  }
}

void BitmapSurface::HLine(s32 x0, s32 x1, s32 y, u32 colour) {
  // Both ends are inclusive and must be in order. The width test matters because Clamp would
  // otherwise work with the range 0 to -1.
  if (!m_Pixels || y < 0 || y >= m_Height || x1 < x0 || !m_Width) return;
  x0 = Clamp(x0, 0, m_Width - 1);
  x1 = Clamp(x1, 0, m_Width - 1);
  const u32 word = SurfaceWord(colour);
  u32* row = Row(y);
  for (s32 x = x0; x <= x1; ++x) row[x] = word;
}

void BitmapSurface::VLine(s32 y0, s32 y1, s32 x, u32 colour) {
  // Ends are inclusive and ordered as in HLine; Line sorts them before it calls.
  if (!m_Pixels || x < 0 || x >= m_Width || y1 < y0 || !m_Height) return;
  y0 = Clamp(y0, 0, m_Height - 1);
  y1 = Clamp(y1, 0, m_Height - 1);
  const u32 word = SurfaceWord(colour);
  for (s32 y = y0; y <= y1; ++y) Row(y)[x] = word;
}

// The clip position is an exclusive lower bound: a point must lie beyond m_ClipX and m_ClipY. The
// pixel pointer is not tested here, so the caller must have done it.
void BitmapSurface::Plot(s32 x, s32 y, u32 word) {
  if (x >= 0 && y >= 0 && m_ClipX < x && x < m_Width && m_ClipY < y && y < m_Height) Row(y)[x] = word;
}

void BitmapSurface::Line(s32 x0, s32 y0, s32 x1, s32 y1, u32 colour) {
  if (!m_Pixels) return;
  // Vertical lines go their own way, which also keeps dx from being 0 in the division below.
  if (x0 == x1) {
    VLine(y0 < y1 ? y0 : y1, y0 < y1 ? y1 : y0, x0, colour);
    return;
  }
  // Swapping the ends lets the walk go from left to right with a positive dx.
  if (x1 < x0) {
    const s32 tx = x0, ty = y0;
    x0 = x1, y0 = y1, x1 = tx, y1 = ty;
  }
  const u32 word = SurfaceWord(colour);
  const s64 dx = s64(x1) - x0, dy = s64(y1) - y0;
  // The row of column x0 + j, rounded toward y0. From (0, 0) to (4, 10) the columns 0 to 4 give
  // rows 0, 2, 5, 7 and 10.
  auto rowAt = [&](s64 j) { return y0 + (j * dy) / dx; };
  // Only columns strictly inside the clip can receive points; start the walk at the first.
  s64 first = s64(m_ClipX) + 1 - x0, last = s64(m_Width) - 1 - x0;
  if (first < 0) first = 0;
  if (s64(x0) + first < 0) first = -s64(x0);
  if (last > dx) last = dx;
  // Starts from the row of the column before the first visible one, so that the vertical step into
  // that column is drawn as well.
  s64 previous = first ? rowAt(first - 1) : y0;
  const s64 lowRow = s64(m_ClipY) + 1 > 0 ? s64(m_ClipY) + 1 : 0, highRow = s64(m_Height) - 1;
  for (s64 j = first; j <= last; ++j) {
    const s64 target = rowAt(j);
    const s32 x = static_cast<s32>(x0 + j);
    if (target == previous) {
      Plot(x, static_cast<s32>(target), word);
      continue;
    }
    // The rows after the previous one up to the target, clipped to the surface.
    s64 from = target > previous ? previous + 1 : target, to = target > previous ? target : previous - 1;
    // Clipping the run first bounds the loop by the surface's height, however steep the line, and
    // lets it write without Plot's tests. In the line above, column 2 takes rows 3 to 5.
    if (from < lowRow) from = lowRow;
    if (to > highRow) to = highRow;
    for (s64 y = from; y <= to; ++y) Row(static_cast<s32>(y))[x] = word;
    previous = target;
  }
}

}  // namespace Wisp
