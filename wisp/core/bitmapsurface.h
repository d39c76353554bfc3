// A 32-bit pixel buffer that script bitmaps and the drawing code write into: its size,
// row stride, pixel pointer and lock count, with solid rectangle fills and horizontal,
// vertical and general lines, every one clipped to the surface. Colours are given as
// 0xAARRGGBB and stored with red and blue exchanged (0xAABBGGRR as a word). A surface
// over a given buffer stays mapped; one without is mapped by its owner while locked.
#pragma once

#include "keel/core/types.h"

namespace Wisp {

// Pixel rectangle: left and top inside, right and bottom just outside.
struct SurfaceRect {
  s32 left;
  s32 right;
  s32 top;
  s32 bottom;

  static constexpr s32 kEmpty = -2147483647 - 1;
  static SurfaceRect Empty() { return {kEmpty, 0, 0, 0}; }
  bool IsEmpty() const { return left == kEmpty || left >= right || top >= bottom; }
  // Grows to hold the pixel (x, y).
  void Include(s32 x, s32 y);
  // The overlap, or Empty().
  static SurfaceRect Intersect(const SurfaceRect& a, const SurfaceRect& b);
};

struct ColorTransform;

// Colour channel c of 0xAARRGGBB times alpha / 255, rounded, for all four channels (pass
// the colour with alpha 255 to get the given alpha); alpha 0 gives 0, 255 the colour.
u32 Premultiply(u32 colour, u32 alpha);
// The colour of a premultiplied word; 0 for alpha 0, the word for alpha 255. Each colour
// channel is held to 255 (a channel above its alpha would otherwise carry).
u32 Unpremultiply(u32 word);
// Mode 1: source over destination, both premultiplied; any other mode: the source.
u32 BlendOver(u32 source, u32 destination, u32 mode);
// Channel codes of copyChannel.
enum SurfaceChannel : u32 { kChannelRed = 1, kChannelGreen = 2, kChannelBlue = 4, kChannelAlpha = 8 };

class BitmapSurface {
 public:
  // The lock count and the given-buffer flag are 1 when pixels are given, else 0.
  void Init(void* owner, void* pixels, s32 width, s32 height, s32 stride, bool refuseLock);
  // True when the pixels are mapped afterwards; false at once (count unchanged) for a
  // surface that refuses locks. A first lock of a surface without a given buffer clears
  // the pointer: its owner maps the pixels.
  bool Lock();
  // The last unlock of a surface without a given buffer clears the pointer.
  void Unlock();

  void FillRect(const SurfaceRect& rect, u32 colour);
  // Pixels x0 .. x1 of row y, clamped to the row; nothing for x1 < x0 or a row outside.
  void HLine(s32 x0, s32 x1, s32 y, u32 colour);
  // Pixels y0 .. y1 of column x, clamped to the column.
  void VLine(s32 y0, s32 y1, s32 x, u32 colour);
  // A connected line from (x0, y0) to (x1, y1): one run of rows per column. Points are
  // written only strictly inside the clip origin (so row and column 0 get none at origin 0)
  // and inside the surface. Equal x goes to VLine.
  void Line(s32 x0, s32 y0, s32 x1, s32 y1, u32 colour);

  // Maps the pixels of a surface without a given buffer (its owner, while locked).
  void MapPixels(void* pixels) { m_Pixels = static_cast<u8*>(pixels); }
  void SetClipOrigin(s32 x, s32 y) {
    m_ClipX = x;
    m_ClipY = y;
  }

  const SurfaceRect& Bounds() const { return m_Bounds; }
  void* Owner() const { return m_Owner; }
  void* Pixels() const { return m_Pixels; }
  s32 LockCount() const { return m_LockCount; }
  s32 Width() const { return m_Width; }
  s32 Height() const { return m_Height; }
  s32 Stride() const { return m_Stride; }
  u32 PixelAt(s32 x, s32 y) const;

  // ---- script bitmap pixels (words 0xAARRGGBB) ----
  // The colour at (x, y), unpremultiplied on a transparent bitmap; 0 outside or without pixels.
  u32 ReadPixel(s32 x, s32 y, bool transparent) const;
  // Stores the colour (premultiplied on a transparent bitmap); ignored outside. The
  // changed rectangle, when given, grows by the pixel.
  void StorePixel(s32 x, s32 y, bool transparent, u32 colour, SurfaceRect* changed);
  // Every pixel of the rectangle clipped to the surface becomes the word; the clipped
  // rectangle (empty when nothing is inside).
  SurfaceRect FillWords(const SurfaceRect& rect, u32 word);
  // Each edge mapped proportionally from one frame to the other (a size of 0 counts as 1).
  static SurfaceRect MapRect(const SurfaceRect& from, const SurfaceRect& to, const SurfaceRect& rect);

  // The source rectangle of the source put at (x, y) here; the changed rectangle. Same
  // transparency copies words (a copy within one surface reads the pixels as they were);
  // transparent onto opaque blends over; opaque onto transparent stores the words.
  SurfaceRect CopyFrom(const BitmapSurface& source, bool sourceTransparent, bool transparent,
                       const SurfaceRect& sourceRect, s32 x, s32 y);
  // One channel (codes 1, 2, 4, 8) of the source's pixels into another channel here;
  // any other code does nothing.
  SurfaceRect CopyChannelFrom(const BitmapSurface& source, bool sourceTransparent, bool transparent,
                              const SurfaceRect& sourceRect, s32 x, s32 y, u32 sourceChannel, u32 channel);
  // Each channel becomes (m · source + (256 - m) · destination) >> 8; multipliers are
  // red, green, blue, alpha in 0..256.
  SurfaceRect MergeFrom(const BitmapSurface& source, bool sourceTransparent, bool transparent,
                        const SurfaceRect& sourceRect, s32 x, s32 y, const u32 multipliers[4]);
  // The colour transform over the rectangle; nothing for the identity.
  SurfaceRect TransformColors(const SurfaceRect& rect, bool transparent, const ColorTransform& transform);
  // The connected area of the seed's colour at (x, y) takes the colour; false when no
  // pixel changed. The span stack grows as needed; when it cannot, the fill ends with
  // what is filled so far.
  bool FloodFill(s32 x, s32 y, bool transparent, u32 colour, SurfaceRect* changed);
  // The smallest rectangle of the pixels whose (colour AND mask) = colour equals find,
  // as left, top, right, bottom; empty when none (or only pixel (0, 0)) qualifies.
  SurfaceRect ColorBounds(u32 mask, u32 colour, bool find, bool transparent) const;
  // Whether some pixel of the rectangle (clipped) has alpha at or above the threshold.
  bool AnyAlphaAtLeast(const SurfaceRect& rect, u32 threshold) const;

 private:
  u32* Row(s32 y) const { return reinterpret_cast<u32*>(m_Pixels + s64(y) * m_Stride); }
  void Plot(s32 x, s32 y, u32 word);

  SurfaceRect m_Bounds{0, 0, 0, 0};
  void* m_Owner = nullptr;
  u8* m_Pixels = nullptr;
  s32 m_LockCount = 0;
  s32 m_Width = 0;
  s32 m_Height = 0;
  s32 m_ClipX = 0;
  s32 m_ClipY = 0;
  s32 m_Stride = 0;
  u8 m_BytesPerPixel = 4;
  u8 m_RefuseLock = 0;
  u8 m_GivenBuffer = 0;
  u8 m_Spare = 0;
};

}  // namespace Wisp
