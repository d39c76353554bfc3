// Span pixels of the software rasteriser: the packed target format (0xAARRGGBB,
// premultiplied, bytes B G R A), the wide working pixel (four 16-bit lanes B G R A seen as
// two words, (G << 16) | B and (A << 16) | R, so two channels blend per 32-bit operation),
// the bitmap fetchers that read source bitmaps along a span (nearest and bilinear), the
// colour lookup that applies a colour transform, compositing over a destination, and the
// routines that fill and convert runs of the target line. Integer arithmetic only; nothing
// allocates. Every sample position is clamped (or wrapped, for a repeating bitmap) into
// the bitmap, and palette indices past the palette read entry 0.
#pragma once

#include "keel/core/types.h"

namespace Wisp {

using PackedPixel = u32;

struct WidePixel {
  u32 low;   // (G << 16) | B
  u32 high;  // (A << 16) | R

  static WidePixel FromPacked(PackedPixel p) {
    return {((p & 0xFF00) << 8) | (p & 0xFF), (((p >> 8) & 0xFF00) | (p & 0xFF0000FF)) >> 8};
  }
  PackedPixel ToPacked() const {
    return (low & 0xFF) | ((low >> 8) & 0xFF00) | ((high & 0xFF) << 16) | (((high >> 16) & 0xFF) << 24);
  }
  u32 B() const { return low & 0xFFFF; }
  u32 G() const { return low >> 16; }
  u32 R() const { return high & 0xFFFF; }
  u32 A() const { return high >> 16; }
};
static_assert(sizeof(WidePixel) == 8, "four 16-bit lanes");

// Source bitmap formats.
enum BitmapFormat : u8 {
  kBitmapPalette = 3,  // 8-bit index into 256 entries of 0xAARRGGBB
  kBitmapRgb565 = 4,
  kBitmapArgb = 5,     // 0xAARRGGBB, premultiplied
  kBitmapHost = 6,     // no software pixels; never smoothed
  kBitmapRgb666 = 7,   // three bytes of 6-bit channels
};

// What a fetcher reads of a bitmap fill.
struct BitmapSampler {
  s32 stepX = 0;  // 16.16 per target pixel
  s32 stepY = 0;  // 0: the row stays y >> 16 for the whole span
  const u8* pixels = nullptr;
  s32 stride = 0;  // bytes per row
  const PackedPixel* palette = nullptr;
  u32 paletteCount = 0;  // entries readable at palette (at most 256 are used)
  u16 width = 0;
  u16 height = 0;
  // Neighbour offsets at the last column (pixels) and the last row (bytes) for bilinear
  // sampling: 1 - width and (1 - height) · stride when the bitmap repeats, 0 when clamped.
  s32 rightEdge = 0;
  s32 bottomEdge = 0;
  bool repeat = false;  // positions outside the bitmap wrap (else they clamp)

  // The edge offsets and the wrap flag for a repeating or a clamped bitmap.
  void SetEdges(bool repeats) {
    repeat = repeats;
    rightEdge = repeats ? 1 - s32(width) : 0;
    bottomEdge = repeats ? (1 - s32(height)) * stride : 0;
  }
};

// The current source position of a span (16.16); fetchers advance it.
struct SamplePosition {
  s32 x;
  s32 y;
};

// Direct fetchers (packed output) and wide fetchers; each writes count pixels. A sampler
// without pixels or with a zero side writes transparent pixels.
void FetchPalette(const BitmapSampler& s, SamplePosition& pos, u32 count, PackedPixel* out);
void FetchRgb565(const BitmapSampler& s, SamplePosition& pos, u32 count, PackedPixel* out);
void FetchArgb(const BitmapSampler& s, SamplePosition& pos, u32 count, PackedPixel* out);
void FetchArgbSmooth(const BitmapSampler& s, SamplePosition& pos, u32 count, PackedPixel* out);
void FetchPaletteWide(const BitmapSampler& s, SamplePosition& pos, u32 count, WidePixel* out);
void FetchRgb565Wide(const BitmapSampler& s, SamplePosition& pos, u32 count, WidePixel* out);
void FetchArgbWide(const BitmapSampler& s, SamplePosition& pos, u32 count, WidePixel* out);
void FetchRgb666Wide(const BitmapSampler& s, SamplePosition& pos, u32 count, WidePixel* out);
void FetchRgb565SmoothWide(const BitmapSampler& s, SamplePosition& pos, u32 count, WidePixel* out);
void FetchArgbSmoothWide(const BitmapSampler& s, SamplePosition& pos, u32 count, WidePixel* out);

// Per-channel tables of a colour transform and the mode that says how they apply:
// 0 every lane through its table; 1 premultiplied input (colours are un-premultiplied,
// looked up and premultiplied by the new alpha); 2 colour tables, then every lane scaled
// by alpha[0]; 3 every lane scaled by alpha[0].
struct ColorLookup {
  u8 red[256];
  u8 green[256];
  u8 blue[256];
  u8 alpha[256];
  u8 mode;

  void ApplyPixel(WidePixel& p) const;
  void ApplySpan(WidePixel* pixels, u32 count) const;
};
static_assert(sizeof(ColorLookup) == 1025, "four tables and the mode byte");

// Entry a is 65280 / a (entry 0 is 0): the factor that undoes premultiplication.
u16 ReciprocalAlpha(u32 a);

// dst = src + dst · (256 - src alpha) / 256, lane by lane.
void CompositeOver(const WidePixel* src, WidePixel* dst, u32 count);
void CompositeSolidOver(WidePixel colour, WidePixel* dst, u32 count);

// The current target row of the span renderer.
struct TargetLine {
  PackedPixel* row = nullptr;
  s32 width = 0;  // pixels in the row; every range is clipped to 0 .. width
  s32 y = 0;      // the scanline
};

// Runs are [from, to) in pixels of the row; nothing when to is not after from.
void FillLinePacked(const TargetLine& line, PackedPixel value, s32 from, s32 to);
void FillLineSolid(const TargetLine& line, WidePixel colour, s32 from, s32 to);
void StoreWideToLine(const TargetLine& line, s32 from, s32 to, const WidePixel* pixels);
void LoadLineToWide(const TargetLine& line, s32 from, s32 to, WidePixel* out);

// count packed pixels widened (four at a time where the processor allows).
void WidenPixels(const PackedPixel* in, WidePixel* out, u32 count);

// Longest run through a stack buffer of wide pixels.
constexpr u32 kWideChunk = 240;

}  // namespace Wisp
